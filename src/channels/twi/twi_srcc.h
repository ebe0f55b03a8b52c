#pragma once
// The render-hook layer as the seamless channel calls it.

#include "graphics/render_hooks/render_hooks.h"

namespace twisrcc {
inline void enableMode(uint32_t m) { SRCCEnableMode(m); }
inline void disableMode(uint32_t m) { SRCCDisableMode(m); }
inline uint32_t queryMode() {
  uint32_t m = 0;
  SRCCQueryMode(&m);
  return m;
}
inline void registerSeamless(SrccSeamlessContext* c) { SRCCRegisterSeamless(c); }
inline void unregisterSeamless() { SRCCUnRegisterSeamless(); }
inline void beforeWinEvent() { SRCCBeforeWinEventNotify(); }
inline void afterWinEvent() { SRCCAfterWinEventNotify(); }
inline void notifyWindowChange() { SCRRNotifyWindowChangeEvent(); }
}  // namespace twisrcc
