#pragma once
// Typed look-ups in reply objects: a value of another JSON type than asked
// counts as absent. A JSON boolean counts as a number.

#include <any>
#include <initializer_list>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace qz {

// Reads one JSON value from its parse events as a parse hands them over,
// so a large reply never stands as a whole tree.
class QZValueEvents : public nlohmann::json_sax<nlohmann::json> {
 public:
  // What was read; empty when the value is not of the expected form.
  virtual std::any result() = 0;
};

enum class JsonClass { String, Number, Array, Object, Null };

bool jsonIsClass(const nlohmann::json& value, JsonClass cls);
// isNull: the JSON null value.
inline bool isNull(const nlohmann::json& value) { return value.is_null(); }
// objectForKey:andClassType:
const nlohmann::json* objectForKey(const nlohmann::json& dict, const std::string& key, JsonClass cls);
// objectForKey:andValidClassTypes: (an empty list accepts any value)
const nlohmann::json* objectForKey(const nlohmann::json& dict, const std::string& key,
                                   std::initializer_list<JsonClass> classes);

std::optional<std::string> stringForKey(const nlohmann::json& dict, const std::string& key);
// A number's truth (a boolean counts as a number).
std::optional<bool> flagForKey(const nlohmann::json& dict, const std::string& key);
std::optional<long> longForKey(const nlohmann::json& dict, const std::string& key);

// A debug dictionary as text; bytes that are not UTF-8 become U+FFFD
// rather than an exception.
inline std::string textOf(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qz
