#include "sdk/screen/screen_images.h"

#include <cmath>
#include <map>
#include <mutex>

namespace {

void put(platform::Image& img, int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  if (x < 0 || y < 0 || x >= img.width || y >= img.height) return;
  uint8_t* p = img.pixel(x, y);
  p[0] = r, p[1] = g, p[2] = b, p[3] = a;
}

// Eight dots on a ring, fading round the circle: a turn reads as motion.
platform::Image spinner() {
  platform::Image img(32, 32);
  for (int i = 0; i < 8; ++i) {
    double a = i * M_PI / 4;
    double cx = 16 + 10 * std::cos(a), cy = 16 + 10 * std::sin(a);
    uint8_t alpha = uint8_t(80 + i * 25);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= 7.0) put(img, x, y, 255, 255, 255, alpha);
  }
  return img;
}

// A white window outline with a thicker title edge.
platform::Image maximize() {
  platform::Image img(32, 32);
  for (int y = 8; y < 24; ++y)
    for (int x = 8; x < 24; ++x)
      if (x <= 9 || x >= 22 || y <= 11 || y >= 22) put(img, x, y, 255, 255, 255, 255);
  return img;
}

// An arrow pointer, black with a white edge, its tip at the top left.
platform::Image cursor() {
  platform::Image img(12, 19);
  for (int y = 0; y < 19; ++y) {
    int w = y < 12 ? y + 1 : 12 - (y - 12) * 2;
    for (int x = 0; x < w && x < 12; ++x) {
      bool edge = x == 0 || x == w - 1 || y == 18;
      put(img, x, y, edge ? 255 : 0, edge ? 255 : 0, edge ? 255 : 0, 255);
    }
  }
  return img;
}

platform::Image black() {
  platform::Image img(4, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) put(img, x, y, 0, 0, 0, 255);
  return img;
}

}  // namespace

std::shared_ptr<const platform::Image> ZoxSdkScreenImageNamed(const std::string& name) {
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<const platform::Image>> cache;
  std::lock_guard<std::mutex> lk(mu);
  if (auto it = cache.find(name); it != cache.end()) return it->second;
  std::shared_ptr<const platform::Image> img;
  if (name == "ZoxSdk_spinner.png") img = std::make_shared<platform::Image>(spinner());
  else if (name == "ZoxSdk_maximize.png") img = std::make_shared<platform::Image>(maximize());
  else if (name == "ZoxSdk_cursor.png") img = std::make_shared<platform::Image>(cursor());
  else if (name == "ZoxSdk_always_black_@2X.png") img = std::make_shared<platform::Image>(black());
  if (img) cache[name] = img;
  return img;
}
