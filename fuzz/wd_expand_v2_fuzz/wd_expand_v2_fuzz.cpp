// Feeds packets to a version 2 expander: the first byte picks the window
// power, the rest is split into packets by length prefixes. Both builds run
// and must agree.
#include <algorithm>
#include <vector>

#include "../support/each_build.h"
#include "wd/compress/wd_compress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzzsupport::onEachBuild([&] {
    fuzzsupport::Transcript t;
    uint32_t p = 10 + data[0] % 6;
    std::vector<uint8_t> mem(V2ExpanderQuerySize(p) + 16);
    WdRing ring;
    V2ExpanderInit(&ring, p, mem.data());
    size_t at = 1;
    while (at + 2 <= size) {
      size_t n = std::min<size_t>(size - at - 2, data[at] | (data[at + 1] << 8));
      at += 2;
      std::vector<uint8_t> packet(data + at, data + at + n);  // exact bounds for the sanitizer
      uint32_t rc = ExpanderExpand(2, packet.data(), uint32_t(n), &ring);
      t.push_back(rc == kExpandFailed);
      if (rc == kExpandFailed) break;
      uint8_t *a = nullptr, *b = nullptr;
      uint32_t al = 0, bl = 0;
      int segments = ExpanderGetOutput(&ring, &a, &al, &b, &bl);
      if (segments >= 1) fuzzsupport::record(t, a, al);
      if (segments == 2) fuzzsupport::record(t, b, bl);
      at += n;
    }
    return t;
  });
  return 0;
}
