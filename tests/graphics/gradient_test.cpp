// Gradient fills against references computed here. Tolerance: one level of
// the surface's channel (8 bits on 32-bit surfaces, 5 bits on 16-bit ones).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/core/display.h"
#include "graphics/graph.h"
#include "graphics/screen.h"

namespace {

// Channel values in the surface's own levels, 0 to 255 or 0 to 31, held as int so that differences
// can go negative.
struct Rgb {
  int r, g, b;
};

class Gradients : public ::testing::Test {
 protected:
  void SetUp() override {
    GA_MacAPI_InstallHostServices();
    window_.sessionWidth = 120, window_.sessionHeight = 80;
    // The session needs a native view pointer; the address of a plain int serves, and nothing here
    // reads it.
    window_.nativeView = &view_;
    ASSERT_EQ(GDC_create(&window_, &gdc_), kGraphOk);
  }
  void TearDown() override { GDC_destroy(&gdc_); }
  // Gives the context a new back buffer of this depth and paints it with 0x5A bytes. Call it
  // before each fill whose surroundings are checked, or traces of the last fill would count as
  // drawn.
  void surface(int depth) {
    ASSERT_EQ(GA_MacAPI_CreateBackBuffer(gdc_, depth, 120, 80), 0);
    GBitmap* s = gdc_->bitmap;
    std::memset(s->pixels, 0x5A, size_t(s->rowStride) * s->height);
  }
  // Channels at 8 bits, or at 5 bits on a 16-bit surface.
  Rgb at(int x, int y) const {
    const GBitmap* s = gdc_->bitmap;
    const uint8_t* row = s->pixels + y * s->rowStride;
    // A 32-bit pixel lies in memory as blue, green, red and an unused byte.
    if (s->depth == 32) return {row[4 * x + 2], row[4 * x + 1], row[4 * x]};
    // The low byte comes first; red then occupies bits 10 to 14, green 5 to 9 and blue 0 to 4.
    int v = row[2 * x] | row[2 * x + 1] << 8;
    return {(v >> 10) & 31, (v >> 5) & 31, v & 31};
  }
  bool untouched(int x, int y) const {
    const GBitmap* s = gdc_->bitmap;
    // Looks at two bytes: the whole pixel at 16 bits, but only blue and green at 32. A fill that
    // is expected to show must not produce 0x5A in both.
    const uint8_t* p = s->pixels + y * s->rowStride + x * (s->depth / 8);
    return p[0] == 0x5A && p[1] == 0x5A;
  }
  int levels() const { return gdc_->bitmap->depth == 32 ? 255 : 31; }
  int view_ = 0;
  EngineWindow window_;
  HGDC gdc_ = nullptr;
};

// Channels are 16 bits wide, with 0xFFFF as full intensity; the last field stays 0.
GraphVertex vx(int32_t x, int32_t y, uint16_t r, uint16_t g, uint16_t b) { return {x, y, r, g, b, 0}; }

TEST_F(Gradients, RectanglesFollowTheLinearRamp) {
  struct Case {
    int depth;
    // Mode 0 runs the ramp from left to right and mode 1 from top to bottom; the triangle test
    // uses mode 2.
    uint32_t mode;
    GraphVertex a, b;
  };
  const std::vector<Case> cases = {
      {32, 0, vx(0, 0, 0, 0, 0), vx(100, 50, 0xFFFF, 0xFFFF, 0xFFFF)},
      {32, 1, vx(0, 0, 0, 0, 0), vx(100, 50, 0xFFFF, 0xFFFF, 0xFFFF)},
      {32, 0, vx(10, 20, 0xFFFF, 0x8000, 0), vx(70, 60, 0, 0x2000, 0xFFFF)},
      {16, 0, vx(0, 0, 0, 0, 0), vx(100, 50, 0xFFFF, 0xFFFF, 0xFFFF)},
      {16, 1, vx(5, 5, 0xFFFF, 0, 0x4000), vx(60, 75, 0, 0xFFFF, 0xC000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth * 10 + c.mode);
    surface(c.depth);
    GraphVertex v[2] = {c.a, c.b};
    uint32_t mesh[2] = {0, 1};
    // Reset so that the count afterwards covers this fill alone.
    gdc_->dirtyCount = 0;
    ASSERT_EQ(GDC_gradientFill(gdc_, v, 2, mesh, 1, c.mode), kGraphOk);
    int worst = 0;
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 120; ++x) {
        // The right and bottom edges are excluded: a fill from 0 to 100 ends at column 99.
        bool inside = x >= c.a.x && x < c.b.x && y >= c.a.y && y < c.b.y;
        if (!inside) {
          ASSERT_TRUE(untouched(x, y)) << x << "," << y;
          continue;
        }
        // The ramp is sampled at pixel centres, so column 0 of a fill 100 wide has t = 0.005
        // rather than 0.
        double t = c.mode == 0 ? (x + 0.5 - c.a.x) / (c.b.x - c.a.x) : (y + 0.5 - c.a.y) / (c.b.y - c.a.y);
        auto ref = [&](uint16_t p, uint16_t q) { return (p + (q - p) * t) / 65535.0 * levels(); };
        Rgb got = at(x, y);
        // Gaps are rounded up, so one of 0.3 counts as 1 and passes, while one of 1.2 counts as 2
        // and fails.
        worst = std::max({worst, int(std::ceil(std::fabs(got.r - ref(c.a.red, c.b.red)))),
                          int(std::ceil(std::fabs(got.g - ref(c.a.green, c.b.green)))),
                          int(std::ceil(std::fabs(got.b - ref(c.a.blue, c.b.blue))))});
      }
    EXPECT_LE(worst, 1);
    // One changed rectangle covering the fill.
    ASSERT_EQ(gdc_->dirtyCount, 1);
    EXPECT_EQ(gdc_->dirty[0].left, c.a.x);
    EXPECT_EQ(gdc_->dirty[0].top, c.a.y);
    EXPECT_EQ(gdc_->dirty[0].right, c.b.x);
    EXPECT_EQ(gdc_->dirty[0].bottom, c.b.y);
  }
  // The ends of the black-to-white ramp.
  surface(32);
  GraphVertex v[2] = {vx(0, 0, 0, 0, 0), vx(100, 50, 0xFFFF, 0xFFFF, 0xFFFF)};
  uint32_t mesh[2] = {0, 1};
  ASSERT_EQ(GDC_gradientFill(gdc_, v, 2, mesh, 1, 0), kGraphOk);
  // Sampling at centres keeps both ends just off the extremes: 0.005 * 255 is about 1.3, and 0.995
  // * 255 about 253.7.
  EXPECT_LE(at(0, 25).r, 2);
  EXPECT_GE(at(99, 25).r, 253);
}

TEST_F(Gradients, TrianglesUseAreaWeights) {
  for (int depth : {32, 16}) {
    SCOPED_TRACE(depth);
    surface(depth);
    GraphVertex v[3] = {vx(10, 5, 0xFFFF, 0, 0), vx(90, 30, 0, 0xFFFF, 0), vx(30, 70, 0, 0, 0xFFFF)};
    uint32_t mesh[3] = {0, 1, 2};
    ASSERT_EQ(GDC_gradientFill(gdc_, v, 3, mesh, 1, 2), kGraphOk);
    // Twice the signed area of the triangle p, q, (x, y). The sign tells on which side of the edge
    // the point lies, the size gives the weights below.
    auto edge = [](const GraphVertex& p, const GraphVertex& q, double x, double y) {
      return (q.x - p.x) * (y - p.y) - (q.y - p.y) * (x - p.x);
    };
    double area = std::fabs(edge(v[0], v[1], v[2].x, v[2].y)) / 2;
    int worst = 0, drawn = 0;
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 120; ++x) {
        double cx = x + 0.5, cy = y + 0.5;
        double e0 = edge(v[0], v[1], cx, cy), e1 = edge(v[1], v[2], cx, cy), e2 = edge(v[2], v[0], cx, cy);
        // Accepts either sign as long as the three agree, so the test does not depend on the
        // winding of the vertices.
        bool inside = (e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0);
        if (!inside) {
          ASSERT_TRUE(untouched(x, y)) << x << "," << y;
          continue;
        }
        ++drawn;
        // Weight of each vertex: the area of the triangle the pixel forms
        // with the other two.
        double w0 = std::fabs(edge(v[1], v[2], x, y)) / 2, w1 = std::fabs(edge(v[2], v[0], x, y)) / 2,
               w2 = std::fabs(edge(v[0], v[1], x, y)) / 2;
        auto ref = [&](double a, double b, double c) {
          // Coverage is decided at the pixel centre, but the weights are taken at its top left
          // corner. That corner can lie just outside the triangle, where the three areas add up to
          // more than the whole, hence the cap at 255.
          return std::min(255.0, (w0 * a + w1 * b + w2 * c) / (area * 65535.0) * 255.0) * levels() / 255.0;
        };
        Rgb got = at(x, y);
        worst = std::max({worst, int(std::ceil(std::fabs(got.r - ref(0xFFFF, 0, 0)))),
                          int(std::ceil(std::fabs(got.g - ref(0, 0xFFFF, 0)))),
                          int(std::ceil(std::fabs(got.b - ref(0, 0, 0xFFFF))))});
      }
    // Guards against a fill that draws almost nothing; the triangle covers 2350 pixels' worth of
    // area.
    EXPECT_GT(drawn, 1000);
    EXPECT_LE(worst, 1);
  }
}

TEST_F(Gradients, ArgumentsSkipsClipAndLimits) {
  surface(32);
  // The three vertices share y = 10, so the triangle has no area.
  GraphVertex v[3] = {vx(10, 10, 0xFFFF, 0, 0), vx(50, 10, 0, 0xFFFF, 0), vx(30, 10, 0, 0, 0xFFFF)};
  uint32_t mesh[3] = {0, 1, 2};
  EXPECT_EQ(GDC_gradientFill(nullptr, v, 3, mesh, 1, 2), kGraphInvalid);
  EXPECT_EQ(GDC_gradientFill(gdc_, nullptr, 3, mesh, 1, 2), kGraphInvalid);
  EXPECT_EQ(GDC_gradientFill(gdc_, v, 0, mesh, 1, 2), kGraphInvalid);
  // A flat triangle, vertices all left of the surface, and a mesh naming
  // missing vertices draw nothing.
  EXPECT_EQ(GDC_gradientFill(gdc_, v, 3, mesh, 1, 2), kGraphOk);
  GraphVertex left[2] = {vx(-50, 0, 0, 0, 0), vx(-1, 40, 0xFFFF, 0xFFFF, 0xFFFF)};
  uint32_t pair[2] = {0, 1};
  EXPECT_EQ(GDC_gradientFill(gdc_, left, 2, pair, 1, 0), kGraphOk);
  // Index 7 does not exist among the two vertices passed. The call still returns kGraphOk, but
  // that mesh entry is skipped.
  uint32_t beyond[2] = {0, 7};
  GraphVertex ok[2] = {vx(0, 0, 0, 0, 0), vx(20, 20, 0xFFFF, 0xFFFF, 0xFFFF)};
  EXPECT_EQ(GDC_gradientFill(gdc_, ok, 2, beyond, 1, 0), kGraphOk);
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 120; ++x) ASSERT_TRUE(untouched(x, y));

  // With a clip region nothing outside it changes.
  GraphRect clipRects[2] = {{0, 0, 20, 20}, {40, 30, 60, 50}};
  GraphRegion clip = nullptr;
  ASSERT_EQ(Region_create(2, clipRects, &clip), kGraphOk);
  ASSERT_EQ(GDC_selectClipRegion(gdc_, clip), kGraphOk);
  // Covers both clip rectangles completely, so the clip alone decides which pixels change.
  GraphVertex big[2] = {vx(0, 0, 0, 0, 0), vx(100, 60, 0xFFFF, 0xFFFF, 0xFFFF)};
  EXPECT_EQ(GDC_gradientFill(gdc_, big, 2, pair, 1, 1), kGraphOk);
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 120; ++x) {
      bool in = (x < 20 && y < 20) || (x >= 40 && x < 60 && y >= 30 && y < 50);
      ASSERT_EQ(!untouched(x, y), in) << x << "," << y;
    }
  // The region is deselected before it is destroyed, so the context does not keep a clip that no
  // longer exists.
  GDC_selectClipRegion(gdc_, nullptr);
  Region_destroy(&clip);

  // 8-bit surfaces are refused.
  ASSERT_EQ(GA_MacAPI_CreateBackBuffer(gdc_, 8, 120, 80), 0);
  EXPECT_EQ(GDC_gradientFill(gdc_, big, 2, pair, 1, 0), kGraphDecodeFailed);

  struct Limit {
    int32_t in;
    int16_t out;
  };
  // Values outside 16 bits stop at the nearest limit instead of wrapping; a plain cast would turn
  // 40000 into -25536. Values in range pass unchanged.
  for (Limit l : {Limit{40000, 32767}, Limit{-40000, -32768}, Limit{-5, -5}, Limit{32767, 32767}})
    EXPECT_EQ(LimitCoordinateValuesToShort(l.in), l.out) << l.in;
}

}  // namespace
