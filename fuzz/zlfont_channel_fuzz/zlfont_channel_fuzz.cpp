// Host bytes on the font channel: the input is walked as the channel's
// transfers (at most 65,535 bytes each) by the driver's data arrival, with
// the engine started on an empty cache directory. Then every font a 0x86
// named is selected and its characters measured and drawn, every layout a
// 0x8A named is typed on, and the engine is stopped (its lists written).
#include <cstdint>
#include <set>

#include "base/bytes.h"
#include "channels/zlfont/zlfont.h"
#include "../support/zl_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 200000) return 0;
  zlfuzz::start(120000, 40000);
  ZL_setPacketSink(ZLAddPacket);
  Zl_resetChannel();
  ZL_Font_Kbd_Init();
  for (size_t at = 0; at < size; at += 0xFFFF) {
    size_t n = std::min<size_t>(0xFFFF, size - at);
    ZlRXPDataArrival(nullptr, nullptr, data + at, uint16_t(n));
    Zl_takeQueued();
  }
  // What the packets named, read as the driver reads them.
  std::set<uint32_t> fonts, layouts;
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (size_t at = 0; size - at >= 4;) {
    uint16_t n = base::loadLe16(data + at);
    uint8_t type = data[at + 2];
    if (size - at - 4 < n) break;
    const uint8_t* p = data + at + 4;
    if (type == 0x86 && n >= 4) fonts.insert(base::loadLe32(p));
    if (type == 0x87 && n >= 8) ranges.push_back({base::loadLe16(p + 4), base::loadLe16(p + 6)});
    if (type == 0x8A && n >= 8) layouts.insert(base::loadLe32(p + 4));
    at += 4 + size_t(n);
  }
  for (uint32_t f : fonts) {
    if (ZL_SelectFont(f) != f) continue;
    for (auto [low, count] : ranges) zlfuzz::drawRange(f, low, count);
  }
  for (uint32_t l : layouts) {
    uint32_t flags = 1;
    if (ZLGetKbdLayoutHandle(l, &flags) == l) zlfuzz::typeEverything(l, uint8_t(l));
  }
  ZL_Font_Kbd_Exit();
  Zl_takeQueued();
  return 0;
}
