#pragma once
// The client's monitor arrangement for the host: built from the display
// layer's displays, optionally clipped, sorted, moved to the origin, and fitted
// to a frame-buffer memory limit by lowering the colour depth and dropping
// monitors. The bytes are the ones the Tenvex channel receives.

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/core/display.h"

struct MonitorRect {
  int16_t left, top, right, bottom;
  bool operator==(const MonitorRect&) const = default;
};

struct MonitorLayout {
  uint8_t primary = 0;
  uint8_t preferred = 255;
  std::vector<MonitorRect> monitors;
  std::vector<MonitorRect> workAreas;
  // 8 + 16 x count bytes, little-endian.
  std::vector<uint8_t> bytes() const;
};

// Pixel-format codes of the graphics layer.
enum : uint32_t { kPixelFormat4 = 3, kPixelFormat8 = 4, kPixelFormat16 = 6, kPixelFormat24 = 7, kPixelFormat32 = 8 };
// Bits per pixel of a format, 0 when unknown.
uint32_t MonitorLayout_bitsPerPixel(uint32_t format);

// A display source for tests and other platforms; null is the display layer.
struct MonitorSource {
  // Each display's rectangle and work area, as the display layer gives them.
  std::vector<std::pair<PalRect, PalRect>> displays;
};
void MonitorLayout_setSource(const MonitorSource* source);

bool MonitorLayout_enumerate(MonitorLayout* out);
// Size in bytes (0 when no layout could be made).
uint32_t MonitorLayout_build(MonitorLayout* out, uint8_t preferred, const MonitorRect* clip);
int MonitorLayout_fit(MonitorLayout* layout, uint32_t limit, int allowColourReduction, uint32_t* format);
int MonitorLayout_fitToDisplay(uint32_t limit, uint32_t* format, MonitorRect* bounds, int* fits,
                               int allowColourReduction);
MonitorRect MonitorLayout_bounds(const MonitorLayout& layout);
uint64_t MonitorLayout_need(const MonitorLayout& layout, uint32_t format);

// The fitting parameters of set class 42: taken the first time only.
void MonitorLayout_setFitParameters(uint32_t limit, uint32_t format, int allowColourReduction);
// Forgets the remembered parameters (tests, engine end).
void MonitorLayout_reset();
