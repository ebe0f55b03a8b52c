#pragma once
// A picture made pixel by pixel, for tests that hand one to a peer.
#include <array>
#include <cstdint>
#include <functional>

#include "platform/image.h"

namespace testsupport {

// width x height, the pixel at x, y being rgba(x, y) = {r, g, b, a}.
inline platform::Image pictureOf(int width, int height,
                                 const std::function<std::array<uint8_t, 4>(int, int)>& rgba) {
  platform::Image picture;
  picture.width = width;
  picture.height = height;
  picture.rgba.resize(size_t(width) * size_t(height) * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::array<uint8_t, 4> c = rgba(x, y);
      std::copy(c.begin(), c.end(), picture.rgba.begin() + (ptrdiff_t(y) * width + x) * 4);
    }
  return picture;
}

}  // namespace testsupport
