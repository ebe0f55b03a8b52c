// Feeds packets to a version 1 expander: the first byte picks the window
// power, the rest is split into packets by length prefixes.
#include <vector>

#include "wd/compress/wd_compress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint32_t p = 10 + data[0] % 6;
  std::vector<uint8_t> mem(V1ExpanderQuerySize(p));
  WdRing ring;
  V1ExpanderInit(&ring, p, mem.data());
  size_t at = 1;
  while (at + 2 <= size) {
    size_t n = std::min<size_t>(size - at - 2, data[at] | (data[at + 1] << 8));
    at += 2;
    if (ExpanderExpand(1, data + at, uint32_t(n), &ring) == kExpandFailed) break;
    uint8_t *a, *b;
    uint32_t al, bl;
    ExpanderGetOutput(&ring, &a, &al, &b, &bl);
    at += n;
  }
  return 0;
}
