#include "udp/display/image.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "udp/display/qh_helpers.h"

namespace QHCKernel {

template <typename Pixel, typename Renderer>
ImageBuffer<Pixel, Renderer>::ImageBuffer(uint32_t x, uint32_t y, uint32_t width, uint32_t height)
    : x_(x), y_(y), width_(width), height_(height), stride_(width), owns_(true) {
  uint64_t n = uint64_t(width) * height;
  if (n >= (uint64_t(1) << 30)) throw std::bad_alloc();
  count_ = uint32_t(n);
  pixels_ = static_cast<Pixel*>(std::malloc(std::max<size_t>(1, n * sizeof(Pixel))));
  if (!pixels_) throw std::bad_alloc();
  if constexpr (sizeof(Pixel) == 4) {
    std::fill_n(reinterpret_cast<uint32_t*>(pixels_), n, kOpaqueBlack);
  } else {
    std::memset(static_cast<void*>(pixels_), 0, n * sizeof(Pixel));
  }
}

template <typename Pixel, typename Renderer>
ImageBuffer<Pixel, Renderer>::ImageBuffer(Pixel* pixels, uint32_t count, uint32_t x, uint32_t y, uint32_t width,
                                          uint32_t height, uint32_t stride, bool owns)
    : pixels_(pixels), x_(x), y_(y), width_(width), height_(height), count_(count), stride_(stride), owns_(owns) {}

template <typename Pixel, typename Renderer>
ImageBuffer<Pixel, Renderer>::~ImageBuffer() {
  if (owns_) std::free(pixels_);
}

template <typename Pixel, typename Renderer>
void ImageBuffer<Pixel, Renderer>::ownCopy() {
  if (owns_) return;
  Pixel* copy = static_cast<Pixel*>(std::malloc(std::max<size_t>(1, size_t(count_) * sizeof(Pixel))));
  if (!copy) throw std::bad_alloc();
  if (count_) std::memcpy(static_cast<void*>(copy), pixels_, size_t(count_) * sizeof(Pixel));
  pixels_ = copy;
  owns_ = true;
}

template class ImageBuffer<RGBA>;
template class ImageBuffer<RGBP>;

std::string ScreenImage::toString() const {
  return "w: " + std::to_string(width_) + " h: " + std::to_string(height_);
}

template <typename Pixel>
std::string QHImageSource<Pixel>::toString() const {
  char text[96];
  std::snprintf(text, sizeof text, "QHImageSource x: %4u y: %4u w: %4u h: %4u", this->x_, this->y_, this->width_,
                this->height_);
  std::string out = text;
  if (depth_ != 0) out += " interlaceDepth: " + std::to_string(depth_);
  return out;
}

template <typename Pixel>
void QHImageSource<Pixel>::draw(ScreenImage& target, ImageSource& source, int mode) {
  drawSource(target, source, mode);
}

template class QHImageSource<RGBA>;
template class QHImageSource<RGBP>;

namespace {

// Target writes are clipped; source reads stop at the pixels the source has.
struct Target {
  uint32_t* words;
  uint32_t width, height, stride;
  void put(uint64_t col, uint64_t row, uint32_t word) const {
    if (col < width && row < height) words[row * stride + col] = word;
  }
};

Target targetOf(ScreenImage& t) { return {t.words(), t.width(), t.height(), t.stride()}; }

template <typename Pixel>
struct Source {
  const Pixel* pixels;
  uint32_t count;
  uint64_t x, y, w, h;
  uint32_t phase;
  bool has(uint64_t k) const { return k < count; }
  uint32_t word(uint64_t k) const { return toScreenWord(pixels[k]); }
};

template <typename Pixel>
Source<Pixel> sourceOf(const ImageSource& s) {
  return {static_cast<const Pixel*>(s.pixelData()), s.pixelCount(), s.x(), s.y(), s.width(), s.height(), s.phase()};
}

template <typename Pixel>
void drawImageNoInterlace(const Target& t, const Source<Pixel>& s) {
  if (s.y + s.h > t.height) QH_ERROR("drawImageNoInterlace: Error in height %d %d", int(s.y + s.h), int(t.height));
  if (s.x >= t.width || s.w == 0) return;
  uint64_t cols = std::min<uint64_t>(s.w, t.width - s.x);
  for (uint64_t i = 0; i < s.h && s.y + i < t.height; ++i) {
    uint64_t start = i * s.w;
    if (!s.has(start)) return;
    uint64_t n = std::min<uint64_t>(cols, s.count - start);
    uint32_t* row = t.words + (s.y + i) * t.stride + s.x;
    if constexpr (sizeof(Pixel) == 4) {
      std::memcpy(row, s.pixels + start, n * 4);
    } else {
      for (uint64_t c = 0; c < n; ++c) row[c] = s.word(start + c);
    }
  }
}

template <typename Pixel>
void drawTwoPhaseFill(const Target& t, const Source<Pixel>& s) {
  uint64_t k = 0, per = (s.w + 1) / 2;
  for (uint64_t r = s.y; r < s.y + s.h && r < t.height; ++r)
    for (uint64_t j = 0; j < per; ++j, ++k) {
      if (!s.has(k)) return;
      t.put(s.x + 2 * j, r, s.word(k));
      t.put(s.x + 2 * j + 1, r, s.word(k));
    }
}

template <typename Pixel>
void drawTwoPhase(const Target& t, const Source<Pixel>& s) {
  uint64_t k = 0, per = s.w / 2;
  for (uint64_t r = s.y; r < s.y + s.h && r < t.height; ++r) {
    uint64_t o = (r % 2) == s.phase ? 0 : 1;
    for (uint64_t j = 0; j < per; ++j, ++k) {
      if (!s.has(k)) return;
      t.put(s.x + 2 * j + o, r, s.word(k));
    }
  }
}

template <typename Pixel>
void drawFourPhaseFill(const Target& t, const Source<Pixel>& s) {
  uint64_t per = s.w / 2;
  for (uint64_t r = s.y; r < s.y + s.h && r < t.height; r += 2) {
    uint64_t start = per * ((r - s.y) / 2);
    for (uint64_t k = 0; 2 * k < s.w; ++k) {
      if (!s.has(start + k)) return;
      uint32_t word = s.word(start + k);
      if constexpr (sizeof(Pixel) == 3) word |= 0xFF000000u;
      for (uint64_t dy = 0; dy < 2; ++dy)
        for (uint64_t dx = 0; dx < 2; ++dx) t.put(s.x + 2 * k + dx, r + dy, word);
    }
  }
}

template <typename Pixel>
void drawFourPhase(const Target& t, const Source<Pixel>& s) {
  uint64_t per = s.w / 2;
  for (uint64_t i = 0; i < s.h / 2 && s.y + 2 * i < t.height; ++i)
    for (uint64_t k = 0; k < per; ++k) {
      if (!s.has(i * per + k)) return;
      t.put(s.x + 2 * k + (s.phase + i) % 2, s.y + 2 * i + (s.phase / 2 + k) % 2, s.word(i * per + k));
    }
}

template <typename Pixel>
void drawFamily(ScreenImage& target, ImageSource& source, int mode) {
  Target t = targetOf(target);
  Source<Pixel> s = sourceOf<Pixel>(source);
  if (!s.pixels) return;
  switch (source.interlaceDepth()) {
    case 0: drawImageNoInterlace(t, s); break;
    case 2: mode == 1 ? drawTwoPhaseFill(t, s) : drawTwoPhase(t, s); break;
    case 4: mode == 1 ? drawFourPhaseFill(t, s) : drawFourPhase(t, s); break;
    default: break;
  }
}

}  // namespace

void drawSource(ScreenImage& target, ImageSource& source, int mode) {
  if (source.bytesPerPixel() == 4)
    drawFamily<RGBA>(target, source, mode);
  else
    drawFamily<RGBP>(target, source, mode);
}
void drawRgbpSource(ScreenImage& target, ImageSource& source, int mode) { drawSource(target, source, mode); }
void drawRgbaSource(ScreenImage& target, ImageSource& source, int mode) { drawSource(target, source, mode); }

void averageRows(ScreenImage& buffer, uint32_t rowA, uint32_t rowB, uint32_t rowOut, uint32_t x, uint32_t count) {
  uint32_t h = buffer.height(), w = buffer.width();
  if (rowA >= h || rowB >= h || rowOut >= h || x >= w) return;
  count = std::min(count, w - x);
  uint32_t* p = buffer.words();
  size_t s = buffer.stride();
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t a = p[rowA * s + x + k], b = p[rowB * s + x + k];
    uint32_t half = uint32_t(int32_t(a ^ b) >> 1) & 0xFFFF7F7Fu;
    p[rowOut * s + x + k] = (a & b) + half;
  }
}

void copyRow(ScreenImage& buffer, uint32_t from, uint32_t to, uint32_t x, uint32_t count) {
  uint32_t h = buffer.height(), w = buffer.width();
  if (from >= h || to >= h || x >= w || from == to) return;
  count = std::min(count, w - x);
  size_t s = buffer.stride();
  std::memmove(buffer.words() + to * s + x, buffer.words() + from * s + x, size_t(count) * 4);
}

ScreenImage* copyRegion(const ScreenImage& target, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  auto* copy = new ScreenImage(width, height);
  if (uint64_t(y) + height > 0xFFFFFFFFull) return copy;
  for (uint32_t i = 0; i < height && y + i < target.height(); ++i) {
    if (x >= target.width()) break;
    uint32_t n = std::min(width, target.width() - x);
    std::memcpy(copy->words() + size_t(i) * width, target.pixels() + size_t(y + i) * target.stride() + x,
                size_t(n) * 4);
  }
  return copy;
}

namespace {
// The region inside the image; false when nothing is left.
bool clipRegion(const ScreenImage& t, const QHRect& in, uint32_t& x0, uint32_t& y0, uint32_t& x1, uint32_t& y1) {
  x0 = uint32_t(std::max(0, in.x0));
  y0 = uint32_t(std::max(0, in.y0));
  x1 = std::min<uint32_t>(uint32_t(std::max(0, in.x1)), t.width());
  y1 = std::min<uint32_t>(uint32_t(std::max(0, in.y1)), t.height());
  return x0 < x1 && y0 < y1;
}
}  // namespace

void shiftRegionDown(ScreenImage& target, const QHRect& region, uint32_t n) {
  uint32_t x0, y0, x1, y1;
  if (!clipRegion(target, region, x0, y0, x1, y1)) return;
  size_t s = target.stride();
  for (uint64_t r = y1; r-- > uint64_t(y0) + n;)
    std::memmove(target.words() + r * s + x0, target.words() + (r - n) * s + x0, size_t(x1 - x0) * 4);
}

void shiftRegionUp(ScreenImage& target, const QHRect& region, uint32_t n) {
  uint32_t x0, y0, x1, y1;
  if (!clipRegion(target, region, x0, y0, x1, y1)) return;
  size_t s = target.stride();
  for (uint64_t r = y0; r + n < y1; ++r)
    std::memmove(target.words() + r * s + x0, target.words() + (r + n) * s + x0, size_t(x1 - x0) * 4);
}

void drawOutline(ScreenImage& target, uint32_t x, uint32_t y, uint32_t w, uint32_t h, RGBA colour) {
  Target t = targetOf(target);
  if (w == 0 || h == 0) return;
  for (uint64_t c = x; c < uint64_t(x) + w && c < t.width; ++c) {
    t.put(c, y, colour.value);
    t.put(c, uint64_t(y) + h - 1, colour.value);
  }
  for (uint64_t r = uint64_t(y) + 1; r + 1 < uint64_t(y) + h && r < t.height; ++r) {
    t.put(x, r, colour.value);
    t.put(uint64_t(x) + w, r, colour.value);
  }
}

}  // namespace QHCKernel
