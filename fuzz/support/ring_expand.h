#pragma once
// The packet loop shared by the version 1 and 2 expander targets: the first
// byte picks the window power, the rest is split into packets by 16-bit
// length prefixes; the transcript holds each verdict and every byte made.
#include <algorithm>
#include <vector>

#include "each_build.h"
#include "wd/compress/wd_compress.h"

namespace fuzzsupport {

// init(ring, power, memory) sizes the memory and starts the expander in it.
template <typename Init>
Transcript expandPackets(uint32_t version, const uint8_t* data, size_t size, Init init) {
  Transcript t;
  std::vector<uint8_t> mem;
  WdRing ring;
  init(ring, 10 + data[0] % 6, mem);
  size_t at = 1;
  while (at + 2 <= size) {
    size_t n = std::min<size_t>(size - at - 2, data[at] | (data[at + 1] << 8));
    at += 2;
    std::vector<uint8_t> packet(data + at, data + at + n);  // exact bounds for the sanitizer
    uint32_t rc = ExpanderExpand(version, packet.data(), uint32_t(n), &ring);
    t.push_back(rc == kExpandFailed);
    if (rc == kExpandFailed) break;
    uint8_t *a = nullptr, *b = nullptr;
    uint32_t al = 0, bl = 0;
    int segments = ExpanderGetOutput(&ring, &a, &al, &b, &bl);
    if (segments >= 1) record(t, a, al);
    if (segments == 2) record(t, b, bl);
    at += n;
  }
  return t;
}

}  // namespace fuzzsupport
