#pragma once
// Points, sizes, rectangles, insets and colours of the view toolkit, in points.

#include <algorithm>
#include <cstdint>

namespace platform::ui {

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  Point origin;
  Size size;
  Rect() = default;
  Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}
  Rect(Point o, Size s) : origin(o), size(s) {}
  double minX() const { return origin.x; }
  double minY() const { return origin.y; }
  double maxX() const { return origin.x + size.width; }
  double maxY() const { return origin.y + size.height; }
  double midX() const { return origin.x + size.width / 2; }
  double midY() const { return origin.y + size.height / 2; }
  Point center() const { return {midX(), midY()}; }
  bool empty() const { return size.width <= 0 || size.height <= 0; }
  bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
  Rect intersection(const Rect& o) const {
    double x0 = std::max(minX(), o.minX()), y0 = std::max(minY(), o.minY());
    double x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
  }
  Rect offsetBy(double dx, double dy) const { return {origin.x + dx, origin.y + dy, size.width, size.height}; }
  Rect insetBy(double dx, double dy) const {
    return {origin.x + dx, origin.y + dy, size.width - 2 * dx, size.height - 2 * dy};
  }
  bool operator==(const Rect&) const = default;
};

struct EdgeInsets {
  double top = 0, left = 0, bottom = 0, right = 0;
  bool operator==(const EdgeInsets&) const = default;
};

struct Color {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Color&) const = default;
  static Color rgb(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) { return {r, g, b, a}; }
  static Color white() { return {255, 255, 255, 255}; }
  static Color black() { return {0, 0, 0, 255}; }
  static Color clear() { return {0, 0, 0, 0}; }
  static Color gray() { return {142, 142, 147, 255}; }
  static Color lightGray() { return {229, 229, 234, 255}; }
  static Color tint() { return {0, 122, 255, 255}; }
  static Color red() { return {255, 59, 48, 255}; }
  static Color green() { return {76, 217, 100, 255}; }
  static Color groupBackground() { return {239, 239, 244, 255}; }
};

enum class TextAlignment { Left, Center, Right };

struct Font {
  double size = 17;
  bool bold = false;
  static Font system(double size) { return {size, false}; }
  static Font boldSystem(double size) { return {size, true}; }
  bool operator==(const Font&) const = default;
};

}  // namespace platform::ui
