#pragma once
// A dictionary built from (value, key) entries in which a value may be
// missing: a JSON null stands for a missing value and its pair is skipped;
// an absent value ends the list, as the terminating nil of a variadic list.

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace base {

struct DictionaryEntry {
  std::optional<nlohmann::json> value;
  std::optional<std::string> key;
};

// An object of the kept pairs. An absent key after a value logs a warning
// and stops reading.
nlohmann::json dictionaryWithObjectsAndKeysIgnoringNil(const std::vector<DictionaryEntry>& entries);

}  // namespace base
