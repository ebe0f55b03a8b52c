// A picker's item block from the host: every item kept must be UTF-8 of at
// most the staging buffer's length, and the items with their separating
// zeros never outgrow the block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/utf.h"
#include "sdk/device_requests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte cuts the count short of the block, as a host may.
  uint32_t cut = size ? data[0] % 4 : 0;
  uint32_t count = uint32_t(size > cut ? size - cut : 0);
  size_t total = 0;
  for (const std::string& item : PickerItems_decode(data, count)) {
    if (item.size() > kPickerItemMax || !base::isValidUtf8(item)) std::abort();
    total += item.size();
  }
  if (total > count) std::abort();
  return 0;
}
