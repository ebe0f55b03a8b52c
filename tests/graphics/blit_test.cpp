// Plain copies and fills against pixman, clipping, change recording, lines
// and the 1-bit transparent path.

#include <pixman.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "graphics/graph.h"
#include "graphics/graph_internal.h"
#include "graphics/host_stub.h"

namespace {

using graphtest::dirtyLog;

class Blit : public ::testing::Test {
 protected:
  void SetUp() override {
    graphtest::installHost();
    ASSERT_EQ(GDC_create(&window_, &screen_), kGraphOk);
  }
  void TearDown() override {
    for (auto* b : bitmaps_) graphics::releaseBitmap(&b);
    for (auto* g : contexts_) GDC_destroy(&g);
    GDC_destroy(&screen_);
  }
  // A window context (changes recorded) or a memory context on a fresh
  // 32-bit surface filled with noise.
  HGDC surface(int depth, int w, int h, bool window, uint32_t seed) {
    GBitmap* b = nullptr;
    EXPECT_EQ(graphics::allocateBitmap(w, h, depth, window, depth, nullptr, &b), 0);
    std::mt19937 rng(seed);
    for (int i = 0; i < b->rowStride * h; ++i) b->pixels[i] = uint8_t(rng());
    bitmaps_.push_back(b);
    HGDC g = nullptr;
    if (window) {
      EXPECT_EQ(GDC_clone(screen_, &g), kGraphOk);
    } else {
      EXPECT_EQ(GDC_createCompatible(screen_, &g), kGraphOk);
    }
    GDC_selectBitmap(g, b);
    contexts_.push_back(g);
    return g;
  }
  graphtest::Window window_;
  HGDC screen_ = nullptr;
  std::vector<GBitmap*> bitmaps_;
  std::vector<HGDC> contexts_;
};

TEST_F(Blit, CopiesAndFillsMatchPixman) {
  struct Case {
    const char* name;
    int x, y, w, h, sx, sy;
    bool sameSurface;
  } cases[] = {
      {"aligned", 0, 0, 64, 20, 0, 0, false},
      {"misaligned", 3, 5, 41, 17, 11, 2, false},
      {"clipped left and top", -5, -3, 20, 10, 4, 4, false},
      {"clipped right and bottom", 60, 30, 40, 40, 1, 1, false},
      {"scroll down", 0, 1, 64, 30, 0, 0, true},
      {"scroll up", 2, 0, 50, 30, 2, 3, true},
      {"scroll right in row", 5, 7, 40, 9, 1, 7, true},
      {"scroll left in row", 1, 7, 40, 9, 6, 7, true},
  };
  for (const auto& c : cases) {
    HGDC dst = surface(32, 70, 40, false, 1);
    HGDC src = c.sameSurface ? dst : surface(32, 70, 40, false, 2);
    // The oracle: the same copy by pixman on a copy of the surfaces.
    std::vector<uint8_t> expect(dst->bitmap->pixels, dst->bitmap->pixels + dst->bitmap->rowStride * 40);
    std::vector<uint8_t> srcCopy(src->bitmap->pixels, src->bitmap->pixels + src->bitmap->rowStride * 40);
    int x = c.x, y = c.y, w = c.w, h = c.h, sx = c.sx, sy = c.sy;
    if (x < 0) w += x, sx -= x, x = 0;
    if (y < 0) h += y, sy -= y, y = 0;
    w = std::min({w, 70 - x, 70 - sx});
    h = std::min({h, 40 - y, 40 - sy});
    pixman_image_t* pd = pixman_image_create_bits(PIXMAN_a8r8g8b8, 70, 40, reinterpret_cast<uint32_t*>(expect.data()),
                                                  dst->bitmap->rowStride);
    pixman_image_t* pss = pixman_image_create_bits(PIXMAN_a8r8g8b8, 70, 40,
                                                   reinterpret_cast<uint32_t*>(srcCopy.data()), src->bitmap->rowStride);
    pixman_image_composite32(PIXMAN_OP_SRC, pss, nullptr, pd, sx, sy, 0, 0, x, y, w, h);
    pixman_image_unref(pss);
    pixman_image_unref(pd);
    ASSERT_EQ(GDC_bitBlt(dst, c.x, c.y, c.w, c.h, src, c.sx, c.sy, 0xCC, nullptr), kGraphOk) << c.name;
    EXPECT_EQ(std::memcmp(expect.data(), dst->bitmap->pixels, expect.size()), 0) << c.name;
  }

  HGDC dst = surface(32, 70, 40, false, 3);
  std::vector<uint32_t> expect(reinterpret_cast<uint32_t*>(dst->bitmap->pixels),
                               reinterpret_cast<uint32_t*>(dst->bitmap->pixels) + dst->bitmap->rowStride / 4 * 40);
  pixman_fill(expect.data(), dst->bitmap->rowStride / 4, 32, 7, 3, 51, 30, 0x00123456);
  GBrush* brush = nullptr;
  Brush_createSolid(0x01563412, &brush);
  GDC_selectBrush(dst, brush);
  GraphRect r{7, 3, 58, 33};
  ASSERT_EQ(GDC_fillRect(dst, &r), kGraphOk);
  EXPECT_EQ(std::memcmp(expect.data(), dst->bitmap->pixels, expect.size() * 4), 0);
  // Edges from the far ends of the 32-bit range: the side lengths must not
  // overflow (UBSan ends the test if they do).
  GraphRect huge{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
  EXPECT_EQ(GDC_fillRect(dst, &huge), kGraphOk);
  GDC_selectBrush(dst, nullptr);
  Brush_destroy(&brush);
  GraphRect none{0, 0, 1, 1};
  EXPECT_EQ(GDC_fillRect(dst, &none), kGraphInvalid);
}

TEST_F(Blit, OneBitScrollMatchesACopyThroughABuffer) {
  HGDC g = surface(1, 80, 12, false, 4);
  std::vector<uint8_t> before(g->bitmap->pixels, g->bitmap->pixels + g->bitmap->rowStride * 12);
  ASSERT_EQ(GDC_bitBlt(g, 1, 0, 70, 12, g, 0, 0, 0xCC, nullptr), kGraphOk);
  for (int y = 0; y < 12; ++y)
    for (int x = 1; x < 71; ++x) {
      int s = x - 1;
      uint32_t want = (before[y * g->bitmap->rowStride + s / 8] >> (7 - s % 8)) & 1;
      uint32_t got = (g->bitmap->pixels[y * g->bitmap->rowStride + x / 8] >> (7 - x % 8)) & 1;
      ASSERT_EQ(got, want) << x << "," << y;
    }
}

TEST_F(Blit, ClipRegionLimitsDrawingAndOverlappingCopiesStayExact) {
  HGDC g = surface(32, 60, 30, false, 5);
  GraphRect clip[3] = {{0, 0, 20, 10}, {30, 0, 60, 10}, {5, 10, 50, 30}};
  GraphRegion region = nullptr;
  Region_create(3, clip, &region);
  GDC_selectClipRegion(g, region);
  std::vector<uint32_t> before(reinterpret_cast<uint32_t*>(g->bitmap->pixels),
                               reinterpret_cast<uint32_t*>(g->bitmap->pixels) + g->bitmap->rowStride / 4 * 30);
  ASSERT_EQ(GDC_bitBlt(g, 4, 3, 50, 25, g, 0, 0, 0xCC, nullptr), kGraphOk);
  int stride = g->bitmap->rowStride / 4;
  auto inClip = [&](int x, int y) {
    for (auto& c : clip)
      if (x >= c.left && x < c.right && y >= c.top && y < c.bottom) return true;
    return false;
  };
  auto* now = reinterpret_cast<uint32_t*>(g->bitmap->pixels);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 60; ++x) {
      bool drawn = x >= 4 && x < 54 && y >= 3 && y < 28 && inClip(x, y);
      uint32_t want = drawn ? before[size_t((y - 3) * stride + x - 4)] : before[size_t(y * stride + x)];
      ASSERT_EQ(now[y * stride + x], want) << x << "," << y;
    }
  Region_destroy(&region);
}

TEST_F(Blit, RecordsOnlyTheRowsThatChanged) {
  HGDC dst = surface(32, 64, 20, true, 6);
  HGDC src = surface(32, 64, 20, false, 7);
  // The first two and the last row of the destination already hold the
  // source, so the change starts at row 2 and ends before row 9.
  for (int row : {0, 1, 9})
    std::memcpy(dst->bitmap->pixels + row * dst->bitmap->rowStride, src->bitmap->pixels + row * src->bitmap->rowStride,
                64 * 4);
  dirtyLog().clear();
  GDC_resetDirty(dst);
  ASSERT_EQ(GDC_bitBlt(dst, 0, 0, 64, 10, src, 0, 0, 0xCC, nullptr), kGraphOk);
  ASSERT_EQ(dirtyLog().size(), 1u);
  EXPECT_EQ(dirtyLog()[0].y, 2);
  EXPECT_EQ(dirtyLog()[0].h, 7);
  EXPECT_EQ(dst->dirty[0].top, 0);
  EXPECT_EQ(dst->dirty[0].bottom, 10);

  GBrush* brush = nullptr;
  Brush_createSolid(0x01000000, &brush);
  GDC_selectBrush(dst, brush);
  for (int row : {12, 13, 19}) std::memset(dst->bitmap->pixels + row * dst->bitmap->rowStride, 0, 64 * 4);
  dirtyLog().clear();
  GraphRect r{0, 12, 64, 20};
  ASSERT_EQ(GDC_fillRect(dst, &r), kGraphOk);
  ASSERT_EQ(dirtyLog().size(), 1u);
  EXPECT_EQ(dirtyLog()[0].y, 14);
  EXPECT_EQ(dirtyLog()[0].h, 5);

  dirtyLog().clear();
  EXPECT_EQ(GDC_bitBlt(dst, 0, 0, 10, 10, src, 0, 0, 0xAA, nullptr), kGraphOk);
  EXPECT_EQ(GDC_bitBlt(dst, 100, 0, 10, 10, src, 0, 0, 0xCC, nullptr), kGraphOk);
  EXPECT_TRUE(dirtyLog().empty());
  GDC_selectBrush(dst, nullptr);
  Brush_destroy(&brush);
}

// Bit b of a row seen as one bit string (first bit = most significant bit
// of the first byte).
bool bitAt(const uint8_t* row, int64_t b) { return (row[b / 8] >> (7 - b % 8)) & 1; }
void setBit(uint8_t* row, int64_t b, bool v) {
  uint8_t m = uint8_t(0x80 >> (b % 8));
  row[b / 8] = v ? uint8_t(row[b / 8] | m) : uint8_t(row[b / 8] & ~m);
}

// Solid fills and plain copies at every width up to 40 pixels and every
// start inside a word, on 32-, 16- and 8-bit surfaces, against a plain
// loop over the bits; rows at the top and bottom that already hold the
// result (whole, or all but one word at some position) test the skipping,
// and the recorded change must leave out exactly the skipped rows.
TEST_F(Blit, FillsAndCopiesAtEveryWidthMatchAPlainLoop) {
  constexpr int W = 64, H = 6;
  for (int depth : {32, 16, 8}) {
    const int ppw = 32 / depth;
    for (int width = 1; width <= 40; ++width)
      for (int x = 0; x < ppw + 3; ++x)
        for (int variant = 0; variant < 3; ++variant) {
          SCOPED_TRACE(testing::Message() << "depth " << depth << " width " << width << " x " << x << " variant "
                                          << variant);
          const int64_t b0 = int64_t(x) * depth, b1 = int64_t(x + width) * depth;
          const int words = int((b1 - 1) / 32 - b0 / 32 + 1);
          HGDC dst = surface(depth, W, H, true, uint32_t(depth * 1000 + width * 10 + x));
          GBitmap* db = dst->bitmap;
          // Fill.
          GBrush* brush = nullptr;
          ASSERT_EQ(Brush_createSolid(0x01000000u | uint32_t(width * 0x10305 + x), &brush), kGraphOk);
          GDC_selectBrush(dst, brush);
          const uint32_t word = Brush_realise(brush, dst);
          uint8_t wb[4];
          std::memcpy(wb, &word, 4);
          auto fillRow = [&](uint8_t* row) {
            for (int64_t b = b0; b < b1; ++b) setBit(row, b, bitAt(wb, b % 32));
          };
          // Rows 0 and 5 hold the colour; row 1 too but for one pixel at a
          // place that moves with the variant.
          fillRow(db->pixels);
          fillRow(db->pixels + 5 * db->rowStride);
          fillRow(db->pixels + 1 * db->rowStride);
          int64_t odd = b0 + (b1 - b0 - 1) * variant / 2;
          setBit(db->pixels + db->rowStride, odd, !bitAt(db->pixels + db->rowStride, odd));
          std::vector<uint8_t> want(db->pixels, db->pixels + db->rowStride * H);
          for (int r = 0; r < H; ++r) fillRow(want.data() + r * db->rowStride);
          dirtyLog().clear();
          GraphRect rect{x, 0, x + width, H};
          ASSERT_EQ(GDC_fillRect(dst, &rect), kGraphOk);
          ASSERT_EQ(std::memcmp(db->pixels, want.data(), want.size()), 0);
          ASSERT_EQ(dirtyLog().size(), 1u);
          EXPECT_EQ(dirtyLog()[0].y, words > 1 ? 1 : 0);
          EXPECT_EQ(dirtyLog()[0].h, words > 1 ? 4 : H);
          GDC_selectBrush(dst, nullptr);
          Brush_destroy(&brush);

          // Copy from a source starting at the same place in its word (the
          // aligned paths) or elsewhere (realigned rows).
          HGDC src = surface(depth, W, H, false, uint32_t(depth * 7 + width * 3 + x));
          GBitmap* sb = src->bitmap;
          const int sx = variant == 2 ? x + 1 : x + ppw * variant;
          const int64_t s0 = int64_t(sx) * depth;
          auto copyRow = [&](uint8_t* row, const uint8_t* from) {
            for (int64_t b = 0; b < b1 - b0; ++b) setBit(row, b0 + b, bitAt(from, s0 + b));
          };
          copyRow(db->pixels, sb->pixels);
          copyRow(db->pixels + 4 * db->rowStride, sb->pixels + 4 * sb->rowStride);
          copyRow(db->pixels + 5 * db->rowStride, sb->pixels + 5 * sb->rowStride);
          std::vector<uint8_t> wantCopy(db->pixels, db->pixels + db->rowStride * H);
          for (int r = 0; r < H; ++r) copyRow(wantCopy.data() + r * db->rowStride, sb->pixels + r * sb->rowStride);
          dirtyLog().clear();
          ASSERT_EQ(GDC_bitBlt(dst, x, 0, width, H, src, sx, 0, 0xCC, nullptr), kGraphOk);
          ASSERT_EQ(std::memcmp(db->pixels, wantCopy.data(), wantCopy.size()), 0);
          ASSERT_EQ(dirtyLog().size(), 1u);
          const bool skips = words >= 2 && b0 % 32 == s0 % 32;
          EXPECT_EQ(dirtyLog()[0].y, skips ? 1 : 0);
          EXPECT_EQ(dirtyLog()[0].h, skips ? 3 : H);
        }
  }
}

TEST_F(Blit, LinesFollowTheirRop2) {
  HGDC g = surface(32, 16, 8, false, 8);
  std::memset(g->bitmap->pixels, 0, size_t(g->bitmap->rowStride) * 8);
  auto px = [&](int x, int y) { return reinterpret_cast<uint32_t*>(g->bitmap->pixels + y * g->bitmap->rowStride)[x]; };
  GDC_setFgColor(g, 0x010000FF);
  GDC_setROP2(g, 1);
  GDC_moveTo(g, 0, 0);
  GDC_lineTo(g, 3, 0);
  GDC_moveTo(g, 2, 2);
  GDC_lineTo(g, 2, 2);
  GDC_moveTo(g, -10, 5);
  GDC_lineTo(g, 10, 5);
  EXPECT_EQ(g->pendingCount, 6);
  GDC_flush(g);
  EXPECT_EQ(g->pendingCount, 0);
  EXPECT_EQ(px(0, 0), 0x00FF0000u);
  EXPECT_EQ(px(2, 0), 0x00FF0000u);
  EXPECT_EQ(px(3, 0), 0u);
  EXPECT_EQ(px(2, 2), 0u);
  EXPECT_EQ(px(0, 5), 0x00FF0000u);
  EXPECT_EQ(px(9, 5), 0x00FF0000u);

  GDC_setROP2(g, 10);
  for (int i = 0; i < 2; ++i) {
    GDC_moveTo(g, 0, 7);
    GDC_lineTo(g, 8, 7);
  }
  GDC_flush(g);
  EXPECT_EQ(px(4, 7), 0u);

  for (int i = 0; i < 49; ++i) GDC_lineTo(g, i % 16, 1);
  EXPECT_EQ(g->pendingCount, 98);
  GDC_lineTo(g, 0, 1);
  EXPECT_EQ(g->pendingCount, 0);
}

TEST_F(Blit, OneBitSourceWritesTheBrushThroughItsBits) {
  for (bool swapped : {false, true}) {
    HGDC g = surface(8, 16, 1, false, 9);
    std::memset(g->bitmap->pixels, 0x11, 16);
    GBrush* brush = nullptr;
    Brush_createSolid(0x03000042, &brush);
    GDC_selectBrush(g, brush);
    GDC_setFgColor(g, swapped ? 0x01FFFFFF : 0x01000000);
    GDC_setBkColor(g, swapped ? 0x01000000 : 0x01FFFFFF);
    uint8_t bits[4] = {0xF0, 0x5A, 0, 0};
    GBitmapInfo info{16, 1, 1, nullptr};
    ASSERT_EQ(GDC_setBits(g, 0, 0, 16, 1, 0, 0, bits, &info, 0xE2), kGraphOk);
    for (int x = 0; x < 16; ++x) {
      bool set = (bits[x / 8] >> (7 - x % 8)) & 1;
      EXPECT_EQ(g->bitmap->pixels[x], set != swapped ? 0x42 : 0x11) << x << (swapped ? " swapped" : "");
    }
    GDC_selectBrush(g, nullptr);
    Brush_destroy(&brush);
  }
}

TEST_F(Blit, StretchWithAnotherSizeIsRefused) {
  HGDC g = surface(32, 20, 20, false, 10);
  std::vector<uint32_t> px(100, 0xFFFFFFFF);
  GBitmapInfo info{10, 10, 8, nullptr};
  std::vector<uint8_t> before(g->bitmap->pixels, g->bitmap->pixels + g->bitmap->rowStride * 20);
  EXPECT_EQ(GDC_stretchBits(g, 0, 0, 20, 20, 0, 0, 10, 10, px.data(), &info, 0xCC), kGraphDrawFailed);
  EXPECT_EQ(std::memcmp(before.data(), g->bitmap->pixels, before.size()), 0);
  EXPECT_EQ(GDC_stretchBits(g, 0, 0, 10, 10, 0, 0, 10, 10, px.data(), &info, 0x66), kGraphOk);
}

}  // namespace
