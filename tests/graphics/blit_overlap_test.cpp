// Copies within one surface against a copy through a separate buffer:
// every direction of overlap (up, down, left, right, diagonals, within one
// row), shifts inside and across words, rows wide enough for the vector
// loops, clip regions of several rectangles, at every depth and for codes
// with and without pattern.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "graphics/graph.h"
#include "raster_reference.h"

namespace {

using rastertest::evaluate;
using rastertest::formatOf;
using rastertest::pixelAt;

const uint32_t kMarker = kDevicePaletteMarker;

struct Shift {
  int dx, dy;  // destination minus source
};

class BlitOverlap : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(GDC_create(&window_, &screen_), kGraphOk); }
  void TearDown() override {
    GDC_destroy(&gdc_);
    Bitmap_destroy(&bitmap_);
    GDC_destroy(&screen_);
  }
  void makeSurface(int depth, int width, int height) {
    ASSERT_EQ(GDC_createCompatible(screen_, &gdc_), kGraphOk);
    GBitmapInfo info{width, height, formatOf(depth), depth <= 8 ? &kMarker : nullptr};
    ASSERT_EQ(Bitmap_create(gdc_, &info, nullptr, &bitmap_), kGraphOk);
    ASSERT_EQ(GDC_selectBitmap(gdc_, bitmap_), kGraphOk);
  }
  void noise(std::mt19937& rng) {
    for (int i = 0; i + 4 <= bitmap_->rowStride * bitmap_->height; i += 4) {
      uint32_t v = rng();
      std::memcpy(bitmap_->pixels + i, &v, 4);
    }
  }

  int window_ = 0;
  HGDC screen_ = nullptr;
  HGDC gdc_ = nullptr;
  GBitmap* bitmap_ = nullptr;
};

TEST_F(BlitOverlap, CopiesWithinOneSurfaceMatchACopyThroughABuffer) {
  // Rows of 1,100 pixels: at 16 and 32 bits longer than the rows handed
  // to the library's copy.
  const Shift shifts[] = {{0, 1},  {0, -1},  {1, 0},   {-1, 0},   {3, 0},   {-3, 0},   {3, 3},  {-3, -3},
                          {3, -3}, {-3, 3},  {0, 7},   {0, -7},   {17, 0},  {-17, 0},  {33, 2}, {-33, -2},
                          {64, 0}, {-64, 0}, {130, 1}, {-130, 1}, {600, 0}, {-600, 0}, {5, 20}, {-5, -20}};
  // Source copy, source-only and source-with-pattern codes.
  const uint32_t codes[] = {0xCC, 0x66, 0x88, 0xEE, 0x33, 0xE2, 0xB8};
  // Clip: none, or four rectangles in two bands with a gap between them
  // so that some clip rectangles read what others write.
  const GraphRect clipRects[] = {{0, 0, 300, 12}, {350, 0, 1100, 12}, {10, 12, 700, 30}, {720, 12, 1090, 30}};
  constexpr int W = 1100, H = 30;
  std::mt19937 rng(11);
  for (int depth : {1, 4, 8, 16, 32}) {
    makeSurface(depth, W, H);
    GraphRegion region = nullptr;
    ASSERT_EQ(Region_create(4, clipRects, &region), kGraphOk);
    const int stride = bitmap_->rowStride;
    std::vector<uint8_t> before(size_t(stride) * H);
    for (int clipped = 0; clipped < 2; ++clipped) {
      // One region for every shift in turn: the order a previous copy left
      // it in must not matter.
      GDC_selectClipRegion(gdc_, clipped ? region : nullptr);
      for (const Shift& sh : shifts)
        for (uint32_t code : codes) {
          // A rectangle reaching past every side, so that clipping to the
          // surface and the shift's overlap both take part.
          int x = sh.dx > 0 ? sh.dx - 2 : -1, y = sh.dy > 0 ? sh.dy - 1 : -2;
          int w = W + 3 - (sh.dx > 0 ? sh.dx : -sh.dx), h = H + 3 - (sh.dy > 0 ? sh.dy : -sh.dy);
          int sx = x - sh.dx, sy = y - sh.dy;
          uint32_t colour, pixel;
          if (depth <= 8) {
            pixel = rng() & ((1u << depth) - 1);
            colour = 0x03000000u | pixel;
          } else {
            colour = 0x01000000u | (rng() & 0xFFFFFF);
            uint32_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
            pixel = depth == 16 ? (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3) : r << 16 | g << 8 | b;
          }
          GBrush* brush = nullptr;
          ASSERT_EQ(Brush_createSolid(colour, &brush), kGraphOk);
          GDC_selectBrush(gdc_, brush);
          noise(rng);
          std::memcpy(before.data(), bitmap_->pixels, before.size());
          ASSERT_EQ(GDC_bitBlt(gdc_, x, y, w, h, gdc_, sx, sy, code, nullptr), kGraphOk);
          GDC_selectBrush(gdc_, nullptr);
          Brush_destroy(&brush);

          auto drawn = [&](int px, int py) {
            if (px < x || px >= x + w || py < y || py >= y + h) return false;
            if (px - sh.dx < 0 || px - sh.dx >= W || py - sh.dy < 0 || py - sh.dy >= H) return false;
            if (!clipped) return true;
            for (const auto& c : clipRects)
              if (px >= c.left && px < c.right && py >= c.top && py < c.bottom) return true;
            return false;
          };
          for (int py = 0; py < H; ++py)
            for (int px = 0; px < W; ++px) {
              uint32_t d = pixelAt(before.data() + py * stride, px, depth);
              uint32_t want = d;
              if (drawn(px, py)) {
                uint32_t s = pixelAt(before.data() + (py - sh.dy) * stride, px - sh.dx, depth);
                want = evaluate(code, s, d, pixel, depth);
              }
              uint32_t got = pixelAt(bitmap_->pixels + py * stride, px, depth);
              ASSERT_EQ(got, want) << "depth " << depth << " shift " << sh.dx << "," << sh.dy << " code 0x"
                                   << std::hex << code << std::dec << (clipped ? " clipped" : "") << " at "
                                   << px << "," << py;
            }
        }
    }
    GDC_selectClipRegion(gdc_, nullptr);
    Region_destroy(&region);
    GDC_destroy(&gdc_);
    Bitmap_destroy(&bitmap_);
  }
}

}  // namespace
