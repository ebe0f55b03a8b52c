#pragma once
// Mouse pointer shapes turned into 32-bit images with alpha, and the 32-slot
// cache that gives identical shapes identical handles.

#include <cstdint>
#include <vector>

#include "graphics/graph.h"

// A square of size × size pixels, four bytes each: alpha, red, green, blue
// (not premultiplied); the shape sits in the top-left corner.
struct CursorImage {
  int32_t size = 0;
  std::vector<uint8_t> argb;
};

// The session input's pointer view (the Bluetooth mouse integration).
class MouseCursorController {
 public:
  virtual ~MouseCursorController() = default;
  virtual void setMouseCursorImage(const CursorImage& image, float hotSpotX, float hotSpotY) = 0;
};
// Non-owning; null when there is no controller.
void Cursor_setMouseController(MouseCursorController* controller);

// CRC-32 (reflected 0xEDB88320, start 0xFFFFFFFF, no final inversion) of the
// colour table (depths up to 8) followed by the pixel rows.
uint32_t Cursor_checksum(const void* bits, const GBitmapInfo* info);

uint32_t Cursor_initCache();
uint32_t Cursor_resetCache();
uint32_t Cursor_setFlag(uint32_t value);
uint32_t Cursor_toggleCacheFlag();
uint32_t Cursor_noop();
uint8_t Cursor_getFlag();
