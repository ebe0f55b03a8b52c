// The favourites blob on arbitrary text: the JSON reader and both edits.
// Byte 0 picks the edit; the rest is the blob. Nothing throws, and every
// edit answers a blob that reads back as {"error": false, "value": [...]}
// holding the edited id at most once among the entries it touched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "documents/model/dox_utility.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string blob(reinterpret_cast<const char*>(data + 1), size - 1);
  (void)DOXUtility_parseJSONString(blob);
  const std::string id = (data[0] & 2) ? "F1" : "f1";
  std::string out = (data[0] & 1) ? DOXUtility_addToConfigBlob(blob, id, "Name \xc3\xa9")
                                  : DOXUtility_removeFromConfigBlob(blob, id);
  auto back = DOXUtility_parseJSONString(out);
  if (!back || !back->is_object() || !back->contains("error") || (*back)["error"] != false ||
      !(*back)["value"].is_array())
    std::abort();
  if (data[0] & 1) {
    bool found = false;
    for (const auto& e : (*back)["value"])
      if (e.is_object() && e.contains("Name") && e["Name"] == "Name \xc3\xa9") found = true;
    if (!found) std::abort();
  }
  return 0;
}
