#pragma once
// A 32-bit memory drawing context of the graphics layer, white at first,
// that glyphs are drawn into and read back from.

#include <cstdint>

#include "graphics/graph.h"
#include "graphics/graph_internal.h"

namespace zltest {

class Surface {
 public:
  Surface(int32_t w, int32_t h) : w_(w), h_(h) {
    GdcRecord like{};
    like.depth = 32;
    GDC_createCompatible(&like, &gdc_);
    graphics::allocateBitmap(w, h, 32, false, 32, nullptr, &bitmap_);
    if (gdc_ && bitmap_) GDC_selectBitmap(gdc_, bitmap_);
    clear();
  }
  ~Surface() {
    if (gdc_) GDC_selectBitmap(gdc_, nullptr);
    if (bitmap_) graphics::releaseBitmap(&bitmap_);
    if (gdc_) GDC_destroy(&gdc_);
  }
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;
  bool ok() const { return gdc_ && bitmap_; }
  HGDC gdc() const { return gdc_; }
  void clear() {
    for (int32_t y = 0; y < h_; ++y)
      for (int32_t x = 0; x < w_; ++x) pixel(x, y) = 0xFFFFFFFFu;
  }
  uint32_t& pixel(int32_t x, int32_t y) {
    return reinterpret_cast<uint32_t*>(bitmap_->pixels + ptrdiff_t(y) * bitmap_->rowStride)[x];
  }
  // Black where a glyph drew, white (the top byte aside) where it did not.
  bool inked(int32_t x, int32_t y) { return (pixel(x, y) & 0xFFFFFF) != 0xFFFFFF; }
  int32_t width() const { return w_; }
  int32_t height() const { return h_; }

 private:
  int32_t w_, h_;
  HGDC gdc_ = nullptr;
  GBitmap* bitmap_ = nullptr;
};

}  // namespace zltest
