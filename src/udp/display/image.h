#pragma once
// Pixel buffers of the display decoder: the screen image, the decoded pieces
// (image sources) and the routines that draw them with and without
// interlace, average rows and move regions for scrolls. Every routine writes
// only inside its target and reads only the pixels a source holds: pieces
// come from the host and their rectangles are not trusted.

#include <cstdint>
#include <string>

namespace QHCKernel {

// A 32-bit little-endian word: blue bits 0-7, green 8-15, red 16-23, alpha 24-31.
struct RGBA {
  uint32_t value;
};
// Three bytes red, green, blue.
struct RGBP {
  uint8_t r, g, b;
};
static_assert(sizeof(RGBA) == 4 && sizeof(RGBP) == 3, "packed pixels");

constexpr uint32_t kOpaqueBlack = 0xFF000000u;
constexpr uint32_t kOpaqueRed = 0xFFFF0000u;

inline uint32_t toScreenWord(RGBA p) { return p.value; }
inline uint32_t toScreenWord(RGBP p) { return (uint32_t(p.r) << 16) | (uint32_t(p.g) << 8) | p.b; }

struct TopDownRenderer {};

template <typename Pixel, typename Renderer = TopDownRenderer>
class ImageBuffer {
 public:
  // width x height pixels of opaque black at (x, y); std::bad_alloc from 2^30 pixels on.
  ImageBuffer(uint32_t x, uint32_t y, uint32_t width, uint32_t height);
  ImageBuffer(uint32_t width, uint32_t height) : ImageBuffer(0, 0, width, height) {}
  // Over pixels (count of them available), owned when owns is set.
  ImageBuffer(Pixel* pixels, uint32_t count, uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t stride,
              bool owns);
  ImageBuffer(const ImageBuffer&) = delete;
  ImageBuffer& operator=(const ImageBuffer&) = delete;
  virtual ~ImageBuffer();

  virtual uint32_t x() const { return x_; }
  virtual uint32_t y() const { return y_; }
  virtual uint32_t width() const { return width_; }
  virtual uint32_t height() const { return height_; }
  virtual uint32_t stride() const { return stride_; }
  virtual uint32_t bytesPerPixel() const { return sizeof(Pixel); }

  Pixel* data() { return pixels_; }
  const Pixel* data() const { return pixels_; }
  uint32_t count() const { return count_; }
  // Takes a copy of pixels it does not own.
  void ownCopy();

 protected:
  Pixel* pixels_ = nullptr;
  uint32_t x_ = 0, y_ = 0, width_ = 0, height_ = 0, count_ = 0, stride_ = 0;
  bool owns_ = false;
};

// The screen image as the connection's present operation sees it.
class QHRenderContext {
 public:
  virtual ~QHRenderContext() = default;
  virtual uint32_t bytesPerPixel() const = 0;
  virtual uint32_t x() const = 0;
  virtual uint32_t y() const = 0;
  virtual uint32_t width() const = 0;
  virtual uint32_t height() const = 0;
  virtual uint32_t stride() const = 0;
  virtual const uint32_t* pixels() const = 0;
};

template <typename Pixel, typename Renderer = TopDownRenderer>
class ImageBufferT;

template <>
class ImageBufferT<RGBA, TopDownRenderer> : public ImageBuffer<RGBA>, public QHRenderContext {
 public:
  ImageBufferT(uint32_t width, uint32_t height) : ImageBuffer<RGBA>(width, height) {}
  uint32_t bytesPerPixel() const override { return 4; }
  uint32_t x() const override { return x_; }
  uint32_t y() const override { return y_; }
  uint32_t width() const override { return width_; }
  uint32_t height() const override { return height_; }
  uint32_t stride() const override { return stride_; }
  virtual std::string toString() const;
  const uint32_t* pixels() const override { return reinterpret_cast<const uint32_t*>(pixels_); }
  uint32_t* words() { return reinterpret_cast<uint32_t*>(pixels_); }
  uint32_t at(uint32_t col, uint32_t row) const { return pixels()[size_t(row) * stride_ + col]; }
};
using ScreenImage = ImageBufferT<RGBA, TopDownRenderer>;

class ImageSource {
 public:
  virtual ~ImageSource() = default;
  virtual uint32_t x() const = 0;
  virtual uint32_t y() const = 0;
  virtual uint32_t width() const = 0;
  virtual uint32_t height() const = 0;
  virtual void setFirstPhase(bool on) = 0;
  virtual bool firstPhase() const = 0;
  virtual uint32_t bytesPerPixel() const = 0;
  virtual void draw(ScreenImage& target, ImageSource& source, int mode) = 0;
  virtual RGBA colour() const = 0;
  virtual void setColour(RGBA colour) = 0;
  virtual std::string toString() const = 0;
  // What the drawing routines read.
  virtual uint32_t interlaceDepth() const = 0;
  virtual uint32_t phase() const = 0;
  virtual const void* pixelData() const = 0;
  virtual uint32_t pixelCount() const = 0;
  // A view into a record's buffer takes its own copy before it outlives it.
  virtual void ownPixels() = 0;
};

template <typename Pixel>
class QHImageSource : public ImageBuffer<Pixel>, public ImageSource {
 public:
  // A solid source of the rect, opaque black until filled.
  QHImageSource(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) : ImageBuffer<Pixel>(x0, y0, x1 - x0, y1 - y0) {}
  QHImageSource(Pixel* pixels, uint32_t count, uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t stride,
                bool owns, uint32_t depth, uint32_t phase)
      : ImageBuffer<Pixel>(pixels, count, x, y, width, height, stride, owns), depth_(depth), phase_(phase) {}

  uint32_t x() const override { return this->x_; }
  uint32_t y() const override { return this->y_; }
  uint32_t width() const override { return this->width_; }
  uint32_t height() const override { return this->height_; }
  uint32_t bytesPerPixel() const override { return sizeof(Pixel); }
  void setFirstPhase(bool on) override { firstPhase_ = on; }
  bool firstPhase() const override { return firstPhase_; }
  void draw(ScreenImage& target, ImageSource& source, int mode) override;
  RGBA colour() const override { return colour_; }
  void setColour(RGBA colour) override { colour_ = colour; }
  std::string toString() const override;
  uint32_t interlaceDepth() const override { return depth_; }
  uint32_t phase() const override { return phase_; }
  const void* pixelData() const override { return this->pixels_; }
  uint32_t pixelCount() const override { return this->count_; }
  void ownPixels() override { this->ownCopy(); }

 private:
  uint32_t depth_ = 0;
  uint32_t phase_ = 0;
  bool firstPhase_ = false;
  RGBA colour_{kOpaqueRed};
};

// Draws source into target by its interlace depth and mode (1: fill forms).
void drawSource(ScreenImage& target, ImageSource& source, int mode);
void drawRgbpSource(ScreenImage& target, ImageSource& source, int mode);
void drawRgbaSource(ScreenImage& target, ImageSource& source, int mode);

// rowOut = the mean of rowA and rowB over count pixels from column x.
void averageRows(ScreenImage& buffer, uint32_t rowA, uint32_t rowB, uint32_t rowOut, uint32_t x, uint32_t count);
// Copies count pixels of row from to row to, from column x.
void copyRow(ScreenImage& buffer, uint32_t from, uint32_t to, uint32_t x, uint32_t count);
ScreenImage* copyRegion(const ScreenImage& target, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
struct QHRect {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
void shiftRegionDown(ScreenImage& target, const QHRect& region, uint32_t n);
void shiftRegionUp(ScreenImage& target, const QHRect& region, uint32_t n);
// One-pixel frame of (x, y, w, h).
void drawOutline(ScreenImage& target, uint32_t x, uint32_t y, uint32_t w, uint32_t h, RGBA colour);

}  // namespace QHCKernel
