// Feeds length-prefixed packets to a version 3 packet expander. Both builds
// run and must agree.
#include <algorithm>
#include <vector>

#include "../support/each_build.h"
#include "wd/compress/v3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static V3ExpandSession s;
  fuzzsupport::onEachBuild([&] {
    fuzzsupport::Transcript t;
    V3ExpandSessionInit(&s, 15, 5000);
    size_t at = 0;
    V3Slab slabs[kV3SlabListSize];
    while (at + 2 <= size) {
      size_t n = std::min<size_t>(size - at - 2, data[at] | (data[at + 1] << 8));
      at += 2;
      uint32_t count;
      std::vector<uint8_t> packet(data + at, data + at + n);  // exact bounds for the sanitizer
      bool ok = ExpandPacket(&s, packet.data(), uint32_t(n), slabs, kV3SlabListSize, &count);
      t.push_back(ok);
      if (!ok) break;
      for (uint32_t i = 0; i < count; ++i) fuzzsupport::record(t, slabs[i].data, slabs[i].length);
      at += n;
    }
    return t;
  });
  return 0;
}
