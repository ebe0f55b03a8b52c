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
};

// The one table (the channel writes it at bind, tests record through it).
MPVCSenders& MPVC_senders();

void MPVCPostViewportChanged();
void MPVCPostViewportOriginChanged(int32_t x, int32_t y, uint16_t flags);
void MPVCPostOrientationChanged(int32_t deviceOrientation, int32_t applicationOrientation, int32_t orientationFlags,
                                uint32_t constant);
void MPVCPostDisplaySettingsChanged();
