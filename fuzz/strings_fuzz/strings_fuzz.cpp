// Feeds arbitrary bytes to the string-table parser.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/localized_strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  (void)platform::parseStringsFile(std::string_view(reinterpret_cast<const char*>(data), size), &error);
  return 0;
}
