#pragma once
// What the session view should show for an I420 picture: BT.601 limited
// range, chroma sampled as GL's linear filter does at each pixel's centre
// (clamped at the edges). Tests compare read-backs with it within ±2.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/image.h"

namespace rendertest {

inline double chromaAt(const uint8_t* plane, int cw, int ch, double cx, double cy) {
  cx = std::clamp(cx, 0.0, double(cw - 1));
  cy = std::clamp(cy, 0.0, double(ch - 1));
  int x0 = int(std::floor(cx)), y0 = int(std::floor(cy));
  int x1 = std::min(x0 + 1, cw - 1), y1 = std::min(y0 + 1, ch - 1);
  double fx = cx - x0, fy = cy - y0;
  auto at = [&](int x, int y) { return double(plane[size_t(y) * cw + x]); };
  return (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
}

// The RGB of pixel (x, y) of a w × h I420 picture (planes packed).
inline void expectedRgb(const uint8_t* i420, int w, int h, int x, int y, int rgb[3]) {
  const int cw = w / 2, ch = h / 2;
  const uint8_t* u = i420 + size_t(w) * h;
  const uint8_t* v = u + size_t(cw) * ch;
  double cx = (x + 0.5) / 2 - 0.5, cy = (y + 0.5) / 2 - 0.5;
  double Y = i420[size_t(y) * w + x], U = chromaAt(u, cw, ch, cx, cy) - 128, V = chromaAt(v, cw, ch, cx, cy) - 128;
  double l = 1.164383 * (Y - 16);
  double c[3] = {l + 1.596027 * V, l - 0.391762 * U - 0.812968 * V, l + 2.017232 * U};
  for (int i = 0; i < 3; ++i) rgb[i] = int(std::lround(std::clamp(c[i], 0.0, 255.0)));
}

// The largest difference of any sample between the read-back and the
// expected picture, over every step-th pixel.
inline int maxDifference(const platform::Image& shot, const uint8_t* i420, int w, int h, int step = 1) {
  int worst = 0;
  for (int y = 0; y < h; y += step)
    for (int x = 0; x < w; x += step) {
      int want[3];
      expectedRgb(i420, w, h, x, y, want);
      const uint8_t* got = shot.pixel(x, y);
      for (int i = 0; i < 3; ++i) worst = std::max(worst, std::abs(int(got[i]) - want[i]));
    }
  return worst;
}

}  // namespace rendertest
