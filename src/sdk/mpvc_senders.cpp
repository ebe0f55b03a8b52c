#include "sdk/mpvc_senders.h"

MPVCSenders& MPVC_senders() {
  static MPVCSenders s;
  return s;
}

void MPVCPostViewportChanged() {
  if (auto f = MPVC_senders().viewportChanged) f();
}

void MPVCPostViewportOriginChanged(int32_t x, int32_t y, uint16_t flags) {
  if (auto f = MPVC_senders().viewportOriginChanged) f(x, y, flags);
}

void MPVCPostOrientationChanged(int32_t deviceOrientation, int32_t applicationOrientation, int32_t orientationFlags,
                                uint32_t constant) {
  if (auto f = MPVC_senders().orientationChanged) f(deviceOrientation, applicationOrientation, orientationFlags, constant);
}

void MPVCPostDisplaySettingsChanged() {
  if (auto f = MPVC_senders().displaySettingsChanged) f();
}

void MPVCPostKeyboardStateChanged(uint32_t constant, uint16_t type, uint16_t flags, uint16_t caps, uint16_t returnKey) {
  if (auto f = MPVC_senders().keyboardStateChanged) f(constant, type, flags, caps, returnKey);
}
