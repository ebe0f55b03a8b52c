// Host bytes on the text-echo channel: the input is walked as the channel's
// transfers (at most 65,535 bytes each) by ZLCNewPacket, with the engine and
// its Generic1 processor loaded. After each transfer a few keys (a
// character, Backspace, right Alt, Enter) are offered to whatever processor
// runs and the client's queue is drained; at the end everything is stopped.
// The render hooks stand in front of the graphics layer first, as the
// engine's start puts them before any channel loads.
#include <algorithm>
#include <cstdint>

#include "channels/zlc/zlc.h"
#include "engine/core/request_layer.h"
#include "graphics/render_hooks/render_hooks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 200000) return 0;
  static DllLink link{};
  static const bool hooked = SRCC_GAI_HookLoad() == 0;
  (void)hooked;
  Zlc_reset();
  Zlc_resetRegistry();
  ZlcVdLoad(&link, nullptr);
  Zlc_setKeyboardMode(size ? uint16_t(data[0] & 3) : 1);
  uint8_t drained[1000];
  for (size_t at = 0; at < size; at += 0xFFFF) {
    size_t n = std::min<size_t>(0xFFFF, size - at);
    ZLC_RXPDataArrival(nullptr, nullptr, data + at, uint16_t(n));
    const ZlcKeyEvent keys[] = {
        {1, 'a', 0x41, 0}, {1, 8, 8, 0}, {1, 0, 165, 0}, {0, 0, 13, 0}, {1, '*', 0x6A, 0}};
    for (const ZlcKeyEvent& k : keys) ZlcCallHooks(&k);
    uint8_t code = 0x1E;
    WdKeyRecord record{1, &code, 2};
    WdKeyRecord* out = nullptr;
    WdScanCodeHook(nullptr, &out, &record);
    while (ZLCGetNextOPacket(drained, sizeof drained)) {
    }
  }
  ZLCOnLostFocus();
  ZLCOnGotFocus();
  Zlc_reset();
  Zlc_resetRegistry();
  Caret_freeAll();
  return 0;
}
