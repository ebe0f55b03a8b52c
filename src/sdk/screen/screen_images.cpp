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

void box(platform::Image& img, int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) put(img, x, y, r, g, b, a);
}

// Four rising bars, the first n white, the others dim.
platform::Image networkBars(int n) {
  platform::Image img(24, 16);
  for (int i = 0; i < 4; ++i) {
    uint8_t v = i < n ? 255 : 90;
    box(img, i * 6, 12 - i * 4, i * 6 + 4, 16, v, v, v, 255);
  }
  return img;
}

// A chevron pointing up or down.
platform::Image chevron(bool up) {
  platform::Image img(16, 10);
  for (int i = 0; i < 8; ++i) {
    int y = up ? 8 - i : i + 1;
    box(img, i, y - 1, i + 2, y + 1, 255, 255, 255);
    box(img, 14 - i, y - 1, 16 - i, y + 1, 255, 255, 255);
  }
  return img;
}

// A solid triangle pointing one way (0 left, 1 right, 2 up, 3 down).
platform::Image arrow(int way) {
  platform::Image img(24, 24);
  for (int a = 0; a < 20; ++a) {
    int half = a / 2;
    for (int b = 12 - half; b <= 12 + half; ++b) {
      int along = way == 0 || way == 2 ? 2 + a : 21 - a;
      if (way < 2) put(img, along, b, 255, 255, 255, 255);
      else put(img, b, along, 255, 255, 255, 255);
    }
  }
  return img;
}

// The floating menu button: a rounded dark pill with three lines.
platform::Image menuButton() {
  platform::Image img(46, 26);
  for (int y = 0; y < 26; ++y)
    for (int x = 0; x < 46; ++x) {
      double dx = x < 13 ? 13 - x : x > 32 ? x - 32 : 0, dy = y < 13 ? 13 - y : y > 12 ? y - 12 : 0;
      if (dx * dx + dy * dy <= 13 * 13 || (x >= 13 && x <= 32)) put(img, x, y, 30, 36, 46, 255);
    }
  for (int i = 0; i < 3; ++i) box(img, 14, 7 + i * 5, 32, 9 + i * 5, 255, 255, 255);
  return img;
}

// Scrolling: an up-and-down arrow; panning: a four-way cross.
platform::Image scrollMode(bool scrolling) {
  platform::Image img(20, 20);
  box(img, 9, 2, 11, 18, 255, 255, 255);
  for (int i = 0; i < 4; ++i) {
    box(img, 9 - i, 3 + i, 11 + i, 4 + i, 255, 255, 255);
    box(img, 9 - i, 16 - i, 11 + i, 17 - i, 255, 255, 255);
  }
  if (!scrolling) {
    box(img, 2, 9, 18, 11, 255, 255, 255);
    for (int i = 0; i < 4; ++i) {
      box(img, 3 + i, 9 - i, 4 + i, 11 + i, 255, 255, 255);
      box(img, 16 - i, 9 - i, 17 - i, 11 + i, 255, 255, 255);
    }
  }
  return img;
}

// The arrow pad's handle: three grip lines.
platform::Image grip() {
  platform::Image img(32, 32);
  for (int i = 0; i < 3; ++i) box(img, 4, 8 + i * 7, 28, 11 + i * 7, 200, 200, 210);
  return img;
}

platform::Image closeCross() {
  platform::Image img(16, 16);
  for (int i = 0; i < 14; ++i) {
    box(img, i, i, i + 3, i + 2, 255, 255, 255);
    box(img, 13 - i, i, 16 - i, i + 2, 255, 255, 255);
  }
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
  else if (name.size() == 23 && name.starts_with("ZoxSdk_NetworkBars") && name.ends_with(".png") && name[18] >= '0' &&
           name[18] <= '4')
    img = std::make_shared<platform::Image>(networkBars(name[18] - '0'));
  else if (name == "ZoxSdk_session_toolbar_tab_up.png") img = std::make_shared<platform::Image>(chevron(true));
  else if (name == "ZoxSdk_session_toolbar_tab_down.png") img = std::make_shared<platform::Image>(chevron(false));
  else if (name == "ZoxSdk_Menu.png") img = std::make_shared<platform::Image>(menuButton());
  else if (name == "ZoxSdk_051_Scrolling_104x50") img = std::make_shared<platform::Image>(scrollMode(true));
  else if (name == "ZoxSdk_051_Panning_104x50") img = std::make_shared<platform::Image>(scrollMode(false));
  else if (name == "ZoxSdk_arrow_left.png") img = std::make_shared<platform::Image>(arrow(0));
  else if (name == "ZoxSdk_arrow_right.png") img = std::make_shared<platform::Image>(arrow(1));
  else if (name == "ZoxSdk_arrow_up.png") img = std::make_shared<platform::Image>(arrow(2));
  else if (name == "ZoxSdk_arrow_down.png") img = std::make_shared<platform::Image>(arrow(3));
  else if (name == "ZoxSdk_menu_grip.png") img = std::make_shared<platform::Image>(grip());
  else if (name == "ZoxSdk_menu_close.png" || name == "ZoxSdk_session_toolbar_stop.png")
    img = std::make_shared<platform::Image>(closeCross());
  if (img) cache[name] = img;
  return img;
}
