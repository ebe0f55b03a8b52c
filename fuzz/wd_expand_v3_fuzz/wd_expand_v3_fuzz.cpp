// Feeds length-prefixed packets to a version 3 packet expander.
#include <algorithm>
#include <vector>

#include "wd/compress/v3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static V3ExpandSession s;
  V3ExpandSessionInit(&s, 15, 5000);
  size_t at = 0;
  V3Slab slabs[kV3SlabListSize];
  while (at + 2 <= size) {
    size_t n = std::min<size_t>(size - at - 2, data[at] | (data[at + 1] << 8));
    at += 2;
    uint32_t count;
    std::vector<uint8_t> packet(data + at, data + at + n);  // exact bounds for the sanitizer
    if (!ExpandPacket(&s, packet.data(), uint32_t(n), slabs, kV3SlabListSize, &count)) break;
    for (uint32_t i = 0; i < count; ++i) {
      volatile uint8_t sink = 0;
      for (uint32_t k = 0; k < slabs[i].length; ++k) sink = sink + slabs[i].data[k];
    }
    at += n;
  }
  return 0;
}
