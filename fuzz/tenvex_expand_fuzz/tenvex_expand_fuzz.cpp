// Expands channel-61 parts with 20 coders: each part is a 16-bit count and a
// 16-bit coded length followed by the coded bytes; byte 0 toggles lightweight
// mode. Both builds run and must agree.
#include <algorithm>
#include <vector>

#include "../support/each_build.h"
#include "wd/compress/v3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> mem(V3QuerySize(15, 32));
  if (size < 1) return 0;
  fuzzsupport::onEachBuild([&] {
    fuzzsupport::Transcript t;
    std::fill(mem.begin(), mem.end(), 0);
    V3Init(mem.data(), 15, 32, 0);
    V3State* st = V3StateOf(mem.data());
    V3DefineCoders(st, 20, 5000);
    V3SetLightweight(st, data[0] & 1);
    size_t at = 1;
    while (at + 4 <= size) {
      uint32_t count = data[at] | (data[at + 1] << 8);
      size_t n = std::min<size_t>(size - at - 4, data[at + 2] | (data[at + 3] << 8));
      at += 4;
      std::vector<uint8_t> coded(data + at, data + at + n);
      uint32_t used = 0, length = 0;
      const uint8_t* made = nullptr;
      bool ok = V3Expander(st, kV3ChannelTenvex, 0, coded.data(), coded.data() + n, count, &used, &made, &length);
      t.push_back(ok);
      if (!ok) break;
      t.push_back(uint8_t(used));
      t.push_back(uint8_t(used >> 8));
      if (made) fuzzsupport::record(t, made, length);
      at += n;
    }
    return t;
  });
  return 0;
}
