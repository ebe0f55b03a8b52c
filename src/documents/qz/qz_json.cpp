#include "documents/qz/qz_json.h"

#include <cmath>

namespace qz {

bool jsonIsClass(const nlohmann::json& value, JsonClass cls) {
  switch (cls) {
    case JsonClass::String: return value.is_string();
    case JsonClass::Number: return value.is_number() || value.is_boolean();
    case JsonClass::Array: return value.is_array();
    case JsonClass::Object: return value.is_object();
    case JsonClass::Null: return value.is_null();
  }
  return false;
}

const nlohmann::json* objectForKey(const nlohmann::json& dict, const std::string& key, JsonClass cls) {
  if (!dict.is_object()) return nullptr;
  auto it = dict.find(key);
  if (it == dict.end() || !jsonIsClass(*it, cls)) return nullptr;
  return &*it;
}

const nlohmann::json* objectForKey(const nlohmann::json& dict, const std::string& key,
                                   std::initializer_list<JsonClass> classes) {
  if (!dict.is_object()) return nullptr;
  auto it = dict.find(key);
  if (it == dict.end()) return nullptr;
  if (classes.size() == 0) return &*it;
  for (auto cls : classes)
    if (jsonIsClass(*it, cls)) return &*it;
  return nullptr;
}

std::optional<std::string> stringForKey(const nlohmann::json& dict, const std::string& key) {
  auto* v = objectForKey(dict, key, JsonClass::String);
  if (!v) return std::nullopt;
  return v->get<std::string>();
}

std::optional<bool> flagForKey(const nlohmann::json& dict, const std::string& key) {
  auto* v = objectForKey(dict, key, JsonClass::Number);
  if (!v) return std::nullopt;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number_float()) return v->get<double>() != 0.0;
  if (v->is_number_unsigned()) return v->get<uint64_t>() != 0;
  return v->get<int64_t>() != 0;
}

std::optional<long> longForKey(const nlohmann::json& dict, const std::string& key) {
  auto* v = objectForKey(dict, key, JsonClass::Number);
  if (!v) return std::nullopt;
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  if (v->is_number_float()) {
    double d = v->get<double>();
    if (!std::isfinite(d) || d > 9.2e18 || d < -9.2e18) return 0;
    return long(d);
  }
  if (v->is_number_unsigned()) return long(v->get<uint64_t>());
  return long(v->get<int64_t>());
}

}  // namespace qz
