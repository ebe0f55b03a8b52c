#pragma once
// The mobile-device channel's event senders the session screen calls. The
// channel fills the table when it is bound; while an entry is empty the call
// does nothing. The senders queue and never wait.

#include <cstdint>

struct MPVCSenders {
  void (*viewportChanged)() = nullptr;
  void (*viewportOriginChanged)(int32_t x, int32_t y, uint16_t flags) = nullptr;
  void (*orientationChanged)(int32_t deviceOrientation, int32_t applicationOrientation, int32_t orientationFlags,
                             uint32_t constant) = nullptr;
  void (*displaySettingsChanged)() = nullptr;
  // The keyboard state the keyboard manager reports when the keyboard comes
  // and goes (0x70000, type, flags, capitalisation, Return key).
  void (*keyboardStateChanged)(uint32_t constant, uint16_t type, uint16_t flags, uint16_t caps,
                               uint16_t returnKey) = nullptr;
  void (*pickerControlState)(uint32_t result, int32_t state, int32_t index, int32_t controlId) = nullptr;
  void (*scrollModeChanged)(uint32_t result, int16_t mode) = nullptr;
  void (*supportedOrientationsChanged)(int32_t bits, uint32_t result) = nullptr;
  void (*vdoContextSwitched)(uint32_t result, int32_t newId, int32_t previousId) = nullptr;
  void (*captureMediaRemoved)(uint64_t captureId, uint32_t result) = nullptr;
};

// The one table (the channel writes it at bind, tests record through it).
MPVCSenders& MPVC_senders();

void MPVCPostViewportChanged();
void MPVCPostViewportOriginChanged(int32_t x, int32_t y, uint16_t flags);
void MPVCPostOrientationChanged(int32_t deviceOrientation, int32_t applicationOrientation, int32_t orientationFlags,
                                uint32_t constant);
void MPVCPostDisplaySettingsChanged();
void MPVCPostKeyboardStateChanged(uint32_t constant, uint16_t type, uint16_t flags, uint16_t caps, uint16_t returnKey);
void MPVCPostPickerControlState(uint32_t result, int32_t state, int32_t index, int32_t controlId);
void MPVCPostScrollModeChanged(uint32_t result, int16_t mode);
void MPVCPostSupportedOrientationsChanged(int32_t bits, uint32_t result);
void MPVCPostVdoContextSwitched(uint32_t result, int32_t newId, int32_t previousId);
void MPVCPostCaptureMediaRemoved(uint64_t captureId, uint32_t result);
