// One differential harness for the raster operations: every ROP3 code at
// every surface depth, at odd alignments, with pattern and solid brushes,
// separate and overlapping sources, against a per-bit truth-table evaluator.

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

// A named constant because its address is passed as the palette of surfaces and brushes up to 8
// bits deep; deeper ones pass null.
const uint32_t kMarker = kDevicePaletteMarker;

// A memory context and the bitmap selected into it. Copies share the same handles, and the
// fixture's list is what gets destroyed.
struct Surface {
  HGDC gdc = nullptr;
  GBitmap* bitmap = nullptr;
};

class Rop3 : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(GDC_create(&window_, &screen_), kGraphOk); }
  void TearDown() override {
    // Contexts go before the bitmaps selected into them, and the screen context they were created
    // from goes last.
    for (auto& s : surfaces_) {
      GDC_destroy(&s.gdc);
      Bitmap_destroy(&s.bitmap);
    }
    GDC_destroy(&screen_);
  }

  Surface surface(int depth, int width, int height, std::mt19937& rng) {
    Surface s;
    EXPECT_EQ(GDC_createCompatible(screen_, &s.gdc), kGraphOk);
    GBitmapInfo info{width, height, formatOf(depth), depth <= 8 ? &kMarker : nullptr};
    EXPECT_EQ(Bitmap_create(s.gdc, &info, nullptr, &s.bitmap), kGraphOk);
    EXPECT_EQ(GDC_selectBitmap(s.gdc, s.bitmap), kGraphOk);
    // Fills whole rows including any padding, so both surfaces start with noise from the caller's
    // generator.
    for (int i = 0; i < s.bitmap->rowStride * height; ++i) s.bitmap->pixels[i] = uint8_t(rng());
    surfaces_.push_back(s);
    return s;
  }

  int window_ = 0;
  HGDC screen_ = nullptr;
  std::vector<Surface> surfaces_;
};

TEST_F(Rop3, EveryCodeAtEveryDepthMatchesTheTruthTable) {
  // The standard fixes this generator's output, so a failing code, depth and round can be
  // reproduced. Adding or moving an rng() call changes the cases after it.
  std::mt19937 rng(7);
  const int depths[] = {1, 4, 8, 16, 32};
  // An odd width makes rows end inside a byte at depths 1 and 4: 77 one-bit pixels are 9 bytes and
  // 5 bits.
  constexpr int W = 77, H = 9;
  for (int depth : depths) {
    Surface dst = surface(depth, W, H, rng);
    Surface src = surface(depth, W, H, rng);
    // Pixels per byte, used just in the failure message.
    const int ppb = depth < 8 ? 8 / depth : 1;
    // Both surfaces have the same depth and size, so one buffer size and later one stride serve
    // for either.
    std::vector<uint8_t> before(size_t(dst.bitmap->rowStride) * H), source(before.size());

    for (uint32_t code = 0; code < 256; ++code) {
      for (int round = 0; round < 6; ++round) {
        // Odd widths and offsets, solid and pattern brushes, and every
        // third round a source inside the destination itself.
        bool overlap = round % 3 == 2;
        // The first two rounds are at most 9 pixels wide, which at depth 1 touches no more than
        // two bytes; later ones reach 60. The limits on x and y keep the rectangle inside the
        // surface.
        int w = 1 + int(rng() % (round < 2 ? 9 : 60)), h = 1 + int(rng() % H);
        int x = int(rng() % uint32_t(W - w + 1)), y = int(rng() % uint32_t(H - h + 1));
        int sx, sy;
        if (overlap) {
          // Shifts the source by up to 3 pixels sideways and 2 rows up or down, so that copies in
          // both directions occur, then clamps it to the surface.
          sx = std::clamp(x + int(rng() % 7) - 3, 0, W - w);
          sy = std::clamp(y + int(rng() % 5) - 2, 0, H - h);
        } else {
          sx = int(rng() % uint32_t(W - w + 1));
          sy = int(rng() % uint32_t(H - h + 1));
        }
        Surface from = overlap ? dst : src;

        // Pattern: a brush of odd size at the same depth, or a solid colour.
        bool solid = round % 2 == 1;
        // Odd rounds use the solid colour and even ones the pattern, so the overlapping rounds 2
        // and 5 cover both. Origins may be negative.
        int pw = 1 + int(rng() % 9), ph = 1 + int(rng() % 5);
        int ox = int(rng() % 11) - 5, oy = int(rng() % 7) - 3;
        uint32_t stride = 0;
        Graph_getRowStride(formatOf(depth), pw, &stride);
        std::vector<uint8_t> pattern(stride * uint32_t(ph));
        for (auto& b : pattern) b = uint8_t(rng());
        GBrush* brush = nullptr;
        uint32_t solidPixel = 0;
        if (solid) {
          uint32_t colour;
          if (depth <= 8) {
            // Keeps the index within the palette of this depth, such as 0 to 15 at 4 bits.
            uint32_t index = rng() & ((1u << depth) - 1);
            colour = 0x03000000u | index;
            solidPixel = index;
          } else {
            colour = 0x01000000u | (rng() & 0xFFFFFF);
            // Colours hold red in the low byte, pixels hold it highest. For 0x01FF8040 red is
            // 0x40, green 0x80 and blue 0xFF, giving 0x4080FF at 32 bits and 0x221F at 16, where
            // each channel keeps 5 bits.
            uint32_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
            solidPixel = depth == 16 ? (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3) : r << 16 | g << 8 | b;
          }
          ASSERT_EQ(Brush_createSolid(colour, &brush), kGraphOk);
        } else {
          GBitmapInfo info{pw, ph, formatOf(depth), depth <= 8 ? &kMarker : nullptr};
          ASSERT_EQ(Brush_create(dst.gdc, &info, pattern.data(), &brush), kGraphOk);
        }
        GDC_selectBrush(dst.gdc, brush);
        GDC_setBrushOrigin(dst.gdc, ox, oy);

        // Both copies must be taken before the blit: with overlap the destination overwrites its
        // own source, and the expected result depends on the pixels as they were.
        std::memcpy(before.data(), dst.bitmap->pixels, before.size());
        std::memcpy(source.data(), from.bitmap->pixels, source.size());
        ASSERT_EQ(GDC_bitBlt(dst.gdc, x, y, w, h, from.gdc, sx, sy, code, nullptr), kGraphOk);

        const int32_t stride_d = dst.bitmap->rowStride;
        // Walks the whole surface, so a pixel changed outside the rectangle fails as well.
        for (int py = 0; py < H; ++py) {
          for (int px = 0; px < W; ++px) {
            uint32_t d = pixelAt(before.data() + py * stride_d, px, depth);
            uint32_t want = d;
            if (px >= x && px < x + w && py >= y && py < y + h) {
              uint32_t s = pixelAt(source.data() + (sy + py - y) * stride_d, sx + px - x, depth);
              // The remainder of a negative number is negative in C++, hence the second step: with
              // py 0, oy 3 and ph 5, -3 % 5 is -3, and adding 5 gives row 2.
              uint32_t p = solid ? solidPixel
                                 : pixelAt(pattern.data() + ((py - oy) % ph + ph) % ph * stride,
                                           ((px - ox) % pw + pw) % pw, depth);
              want = evaluate(code, s, d, p, depth);
            }
            uint32_t got = pixelAt(dst.bitmap->pixels + py * stride_d, px, depth);
            ASSERT_EQ(got, want) << "code 0x" << std::hex << code << std::dec << " depth " << depth << " round "
                                 << round << " at " << px << "," << py << " rect " << x << "," << y << " " << w
                                 << "x" << h << " from " << sx << "," << sy << (overlap ? " overlap" : "")
                                 << (solid ? " solid" : " pattern") << " ppb " << ppb;
          }
        }
        // The brush is taken out of the context before it is destroyed, so the next round does not
        // start with a dead one.
        GDC_selectBrush(dst.gdc, nullptr);
        Brush_destroy(&brush);
      }
    }
  }
}

}  // namespace
