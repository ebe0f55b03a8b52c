/*
 * Reads the entries in order into a JSON object and reports skipped nulls and an absent key
 * through logMessage. The result is an object even when no pair is kept.
 */
#include "base/nil_dictionary.h"

#include "base/gcc_false_positive.h"
#include "base/log_hook.h"

namespace base {

namespace {
constexpr const char* kTag = "NSDictionary+NilAddition";
constexpr const char* kMethod = "+[NSDictionary(NilAddition) dictionaryWithObjectsAndKeysIgnoringNil:]";

PORTIVO_GCC_STRING_FALSE_POSITIVE_BEGIN
std::string withMethod(std::string text) {
  text.append(kMethod);
  return text;
}
PORTIVO_GCC_STRING_FALSE_POSITIVE_END

}  // namespace

nlohmann::json dictionaryWithObjectsAndKeysIgnoringNil(const std::vector<DictionaryEntry>& entries) {
  nlohmann::json result = nlohmann::json::object();
  for (const auto& entry : entries) {
    // Tested before the key, so an absent value ends the list without a log message.
    if (!entry.value) break;
    if (!entry.key) {
      logMessage(kTag, 3, 1, kMethod, withMethod("nil key found in ").c_str());
      break;
    }
    // Comes after the key test: a null value with an absent key stops the reading instead of being
    // skipped.
    if (entry.value->is_null()) {
      logMessage(kTag, 6, 2, kMethod, withMethod("Skipping nil object in ").c_str());
      continue;
    }
    // As with parallel object and key lists, a later pair wins.
    result[*entry.key] = *entry.value;
  }
  return result;
}

}  // namespace base
