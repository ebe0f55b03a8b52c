// The drawing commands against a real screen context: surfaces, fills,
// clipping, block transfers, patterns, text, paths, pointer, saved screen
// bits, and the frame dirty-rectangle list.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tw_draw_fixture.h"

namespace {

using namespace twdraw;

TEST(DrawHandlers, TheTableNamesEveryDrawingCodeAndLeavesTheRest) {
  for (int code = 0; code < 256; ++code) {
    bool mine = (code >= 0x91 && code <= 0xA5) || (code >= 0xB1 && code <= 0xB6) || code == 0xBC || code == 0xC2 ||
                code == 0xC3 || code == 0xC4;
    EXPECT_EQ(TwDrawingHandler(uint8_t(code)) != nullptr, mine) << std::hex << code;
    // The command table gives the drawing part's handler for its codes.
    if (mine) {
      EXPECT_EQ(TwCommandHandler(uint8_t(code)), TwDrawingHandler(uint8_t(code))) << std::hex << code;
    }
  }
}

TEST(DrawHandlers, ColoursAndRasterOperations) {
  EXPECT_TRUE(Tw2ColorsEqual(0x03000005, 0x03FFFF05));
  EXPECT_TRUE(Tw2ColorsEqual(0x01123456, 0x01123456));
  EXPECT_FALSE(Tw2ColorsEqual(0x01123456, 0x03123456));
  EXPECT_FALSE(Tw2ColorsEqual(0x00000000, 0x00000000));  // unset values are never equal
  struct Case {
    uint8_t rop;
    bool source, pattern;
  } cases[] = {{0xCC, true, false}, {0xF0, false, true}, {0x00, false, false}, {0x5A, false, true},
               {0xB8, true, true},  {0x55, false, false}, {0x66, true, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(TwRopUsesSource(c.rop), c.source) << std::hex << int(c.rop);
    EXPECT_EQ(TwRopUsesPattern(c.rop), c.pattern) << std::hex << int(c.rop);
  }
}

TEST_F(Draw, SurfaceZeroIsNeverReplacedOrFreed) {
  TwSurface* screen = tw_->draw->slots[0];
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->gdc, screen_);
  w_.byte(0xB4).varint(0).upair(10, 10);  // create 0
  w_.byte(0xB5).varint(0);                // delete 0
  w_.byte(0xB6).varint(0);                // change to 0
  send(w_);
  EXPECT_EQ(tw_->draw->slots[0], screen);
  EXPECT_EQ(current(), screen);
  // The screen still draws.
  w_.fill(0xFF0000, 0, 0, 4, 4);
  send(w_);
  EXPECT_EQ(rgb(1, 1), 0xFF0000u);
}

TEST_F(Draw, SurfaceCommandsFollowTheTableAndKeepTheirOwnLastPoint) {
  TwSurface* screen = current();
  // Relative points: the screen's last point is (30, 20) when surface 3 starts.
  w_.fill(0x00FF00, 30, 20, 2, 2);
  w_.createSurface(3, 16, 16);
  w_.fill(0x0000FF, 5, 5, 2, 2);  // coded relative to surface 3's own (0, 0)
  send(w_);
  TwSurface* s3 = tw_->draw->slots[3];
  ASSERT_NE(s3, nullptr);
  EXPECT_EQ(current(), s3);
  EXPECT_EQ(px(5, 5, s3->gdc) & 0xFFFFFF, 0x0000FFu);
  w_.changeSurface(0);
  w_.fill(0xFF00FF, 32, 20, 2, 2);  // continues from the screen's (30, 20)
  w_.changeSurface(3);
  w_.fill(0x123456, 7, 5, 2, 2);  // continues from surface 3's (5, 5)
  send(w_);
  EXPECT_EQ(rgb(33, 21), 0xFF00FFu);
  EXPECT_EQ(px(8, 6, s3->gdc) & 0xFFFFFF, 0x123456u);

  struct Case {
    const char* name;
    Bytes cmd;
    TwSurface* wantCurrent;
  } cases[] = {
      {"change to an empty slot", {0xB6, 2}, s3},
      {"identifier past the count", {0xB6, 9}, s3},
      {"delete an empty slot", {0xB5, 2}, s3},
      {"create past the count", {0xB4, 4, 0x12}, s3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    twtest::dispatch(c.cmd);
    EXPECT_EQ(current(), c.wantCurrent);
    EXPECT_EQ(tw_->draw->slots[3], s3);
  }
  // Deleting the current surface makes the screen current with its own point.
  w_.deleteSurface(3);
  w_.fill(0x00FFFF, 40, 20, 2, 2);
  send(w_);
  EXPECT_EQ(current(), screen);
  EXPECT_EQ(tw_->draw->slots[3], nullptr);
  EXPECT_EQ(rgb(41, 21), 0x00FFFFu);
}

TEST_F(Draw, ASurfaceWithoutPixelsIsReportedAndMarkedDirty) {
  w_.createSurface(2, 0, 5);
  send(w_);
  auto reports = sent(22);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], (Bytes{22, 2, 0x28}));  // code, id, pair (0, 5)
  ASSERT_NE(tw_->draw->slots[2], nullptr);
  EXPECT_EQ(tw_->draw->slots[2]->dirty, 1u);
  EXPECT_EQ(current(), tw_->draw->slots[2]);
}

TEST_F(Draw, WithoutOffScreenSurfacesOnlyTheScreenExists) {
  stop();
  start(0, 0);
  EXPECT_EQ(tw_->s.surfaceCount, 1u);
  TwSurface* screen = current();
  w_.byte(0xB4).varint(1).upair(8, 8);
  w_.byte(0xB6).varint(1);
  send(w_);
  EXPECT_EQ(current(), screen);
  EXPECT_EQ(tw_->draw->slots[1], nullptr);
}

TEST_F(Draw, FillsShareTheFillBrushAndHonourTheClipRegion) {
  w_.fill(0xFF0000, 0, 0, 8, 8);
  send(w_);
  GBrush* brush = current()->fillSlot.brush;
  w_.byte(0x9C).relRect(8, 0, 8, 8);
  w_.byte(0x9E).relRect(16, 0, 8, 8);
  send(w_);
  EXPECT_EQ(current()->fillSlot.brush, brush);  // made once
  for (int x : {1, 9, 17}) EXPECT_EQ(rgb(x, 1), 0xFF0000u) << x;

  // Clipped fills: inside the clip only; a rectangle that holds the whole
  // region paints exactly the region; no clip region fills everything.
  w_.clip(10, 10, 10, 10);
  w_.fill(0x00FF00, 5, 5, 10, 10, true);  // cuts the region: 10..15
  send(w_);
  EXPECT_EQ(rgb(12, 12), 0x00FF00u);
  EXPECT_NE(rgb(7, 7), 0x00FF00u);
  EXPECT_NE(rgb(16, 16), 0x00FF00u);
  w_.fill(0x0000FF, 0, 0, 40, 40, true);  // holds the region
  send(w_);
  EXPECT_EQ(rgb(19, 19), 0x0000FFu);
  EXPECT_NE(rgb(21, 21), 0x0000FFu);
  // Unclipped fills ignore it.
  w_.fill(0x101010, 30, 30, 4, 4, false);
  w_.noClip();
  w_.fill(0x202020, 40, 40, 4, 4, true);
  send(w_);
  EXPECT_EQ(rgb(31, 31), 0x101010u);
  EXPECT_EQ(rgb(41, 41), 0x202020u);
}

TEST_F(Draw, BlockTransfersDrawCachedBitmapsAndCopies) {
  std::vector<uint32_t> pixels(4 * 3);
  for (uint32_t i = 0; i < pixels.size(); ++i) pixels[i] = 0x100000u * (i + 1) + i;
  w_.newObject(testhost::tenvex::rgbBitmap(4, 3, pixels));  // handle 0
  w_.blit(0, 2, 2);
  w_.partialBlit(0, 1, 1, 2, 2, 10, 10);
  send(w_);
  EXPECT_EQ(rgb(2, 2), pixels[0]);
  EXPECT_EQ(rgb(5, 4), pixels[11]);
  EXPECT_EQ(rgb(10, 10), pixels[5]);  // (1, 1) of the bitmap
  EXPECT_EQ(rgb(11, 11), pixels[10]);
  EXPECT_EQ(rgb(12, 12), 0u);
  // A part reaching past the bitmap draws only what the bitmap has.
  w_.partialBlit(0, 2, 1, 10, 10, 40, 40);
  send(w_);
  EXPECT_EQ(rgb(40, 40), pixels[6]);
  EXPECT_EQ(rgb(41, 41), pixels[11]);
  EXPECT_EQ(rgb(42, 40), 0u);
  EXPECT_EQ(rgb(40, 42), 0u);
  // Screen to screen.
  w_.screenToScreen(2, 2, 4, 3, 20, 20);
  send(w_);
  EXPECT_EQ(rgb(20, 20), pixels[0]);
  EXPECT_EQ(rgb(23, 22), pixels[11]);

  // 0xA3 without a source: 0xF0 restores the command brush after a fill in
  // another colour; 0x00 paints black and reads no brush.
  w_.byte(0x96).colour(0x00C000);
  w_.fill(0xC00000, 30, 0, 4, 4);
  w_.byte(0xA3).byte(0xF0).relRect(30, 10, 4, 4);
  w_.byte(0xA3).byte(0x00).relRect(2, 2, 2, 2);
  send(w_);
  EXPECT_EQ(rgb(31, 11), 0x00C000u);
  EXPECT_EQ(rgb(2, 2), 0u);
  EXPECT_EQ(current()->selectedBrush, current()->commandSlot.brush);

  // 0xA3 from a surface; a surface that does not exist abandons.
  w_.createSurface(1, 8, 8);
  w_.fill(0xABCDEF, 0, 0, 8, 8);
  w_.changeSurface(0);
  w_.copyFromSurface(1, 40, 30);
  send(w_);
  EXPECT_EQ(rgb(41, 31), 0xABCDEFu);
  // An abandoned command reads no destination: the same point again.
  w_.fill(0x000000, 40, 30, 8, 8);
  w_.copyFromSurface(2, 40, 30);
  send(w_);
  EXPECT_EQ(rgb(41, 31), 0u);
  // A dirty source on the screen asks the host to repaint the rectangle.
  tw_->draw->slots[1]->dirty = 1;
  w_.copyFromSurface(1, 40, 30);
  send(w_);
  auto repaint = sent(0x18);
  ASSERT_EQ(repaint.size(), 1u);
  EXPECT_EQ(repaint[0], (Bytes{0x18, 0x40 | 30, 40, 0x48, 8}));  // {40, 30} {8, 8}
}

TEST_F(Draw, ThinBitmapTricksHintTheCaretOnlyWhenWhole) {
  w_.newObject(testhost::tenvex::rgbBitmap(2, 20, std::vector<uint32_t>(40, 0xFFFFFF)));
  w_.blit(0, 5, 5);
  send(w_);
  EXPECT_EQ(carets(), 1);
  w_.partialBlit(0, 0, 0, 2, 20, 9, 5);
  send(w_);
  EXPECT_EQ(carets(), 1);
  w_.byte(0xA3).byte(0x5A).relRect(20, 5, 1, 10);
  send(w_);
  EXPECT_EQ(carets(), 2);
}

TEST_F(Draw, TheFrameDirtyListStaysCompleteWhenFull) {
  stop();
  start(4, 3);  // dirty-rectangle mode
  ASSERT_TRUE(tw_->dirtyRectMode);
  w_.newObject(testhost::tenvex::rgbBitmap(2, 2, std::vector<uint32_t>(4, 0xFFFFFF)));
  w_.blit(0, 1, 1);
  send(w_);
  TwFramePresentation& f = Tw_frame();
  ASSERT_EQ(f.dirtyCount, 1u);
  EXPECT_EQ(f.dirty[0].left, 1);
  EXPECT_EQ(f.dirty[0].right, 2);  // {x, y, width, height}
  // Fill the list to 20,000 entries: the 20,001st blit is drawn and still listed.
  f.dirtyCount = kTwFrameDirtyMax - 1;
  f.dirty[kTwFrameDirtyMax - 2] = GraphRect{0, 0, 1, 1};
  w_.blit(0, 10, 10);
  w_.blit(0, 30, 20);
  send(w_);
  EXPECT_EQ(f.dirtyCount, kTwFrameDirtyMax);
  EXPECT_EQ(f.dirty[kTwFrameDirtyMax - 2].left, 0);  // untouched
  const GraphRect& last = f.dirty[kTwFrameDirtyMax - 1];
  EXPECT_EQ(last.left, 10);
  EXPECT_EQ(last.top, 10);
  EXPECT_EQ(last.left + last.right, 32);  // covers both
  EXPECT_EQ(last.top + last.bottom, 22);
  EXPECT_EQ(rgb(31, 21), 0xFFFFFFu);
  // A fill is listed the same way.
  w_.fill(0x112233, 40, 40, 4, 4);
  send(w_);
  EXPECT_EQ(f.dirtyCount, kTwFrameDirtyMax);
  EXPECT_EQ(last.left + last.right, 44);
  f.dirtyCount = 0;
}

TEST(DrawPattern, WideningUsesTheReportedStride) {
  // Rows as the receiver leaves them: 2-byte strides for widths up to 16.
  struct Case {
    uint32_t width, srcStride;
  } cases[] = {{8, 2}, {3, 2}, {12, 2}, {16, 2}, {20, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    const uint32_t h = 3;
    Bytes src(c.srcStride * h, 0xEE);  // padding that must not be read as row data
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < c.width; ++x)
        if ((x + y) % 3 == 0) src[y * c.srcStride + x / 8] |= uint8_t(0x80 >> (x % 8));
        else src[y * c.srcStride + x / 8] &= uint8_t(~(0x80 >> (x % 8)));
    uint32_t dstStride = 0;
    ASSERT_EQ(Graph_getRowStride(3, int32_t(c.width), &dstStride), 0);
    Bytes dst(dstStride * h, 0x77);
    ASSERT_TRUE(TwWidenPattern(src.data(), c.width, h, c.srcStride, dst.data(), dstStride));
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < c.width; ++x) {
        uint8_t nib = (dst[y * dstStride + x / 2] >> (x % 2 ? 0 : 4)) & 0xF;
        EXPECT_EQ(nib, (x + y) % 3 == 0 ? 1 : 0) << x << "," << y;
      }
  }
  uint8_t out[4];
  EXPECT_FALSE(TwWidenPattern(out, 8, 1, 0, out, 4));  // a stride shorter than a row
}

TEST_F(Draw, PatternBrushesFromOneBitBitmaps) {
  // Palette 0: red, blue. An 8 x 8 pattern of alternating rows.
  w_.newObject({3, 1, 0xFF, 0, 0, 0, 0, 0xFF});  // handle 0
  Bytes rows;
  for (int y = 0; y < 8; ++y) rows.push_back(y % 2 ? 0xFF : 0x0F);
  w_.newObject(testhost::tenvex::monoBitmap(8, 8, rows));  // handle 1
  w_.byte(0x97).byte(3).u16(0).u16(1).upair(0, 0);
  send(w_);
  GBrush* first = current()->pattern;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(current()->originX, 0);
  // The same origin again: not set on the context a second time.
  screen_->brushOriginX = 99;
  w_.byte(0x97).byte(3).u16(0).u16(1).upair(0, 0);
  w_.byte(0xA3).byte(0xF0).relRect(0, 0, 8, 8);
  send(w_);
  EXPECT_EQ(screen_->brushOriginX, 99);
  screen_->brushOriginX = 0;
  w_.byte(0xA3).byte(0xF0).relRect(0, 0, 8, 8);
  send(w_);
  EXPECT_EQ(rgb(0, 0), 0xFF0000u);
  EXPECT_EQ(rgb(4, 0), 0x0000FFu);
  EXPECT_EQ(rgb(0, 1), 0x0000FFu);
  EXPECT_EQ(rgb(7, 7), 0x0000FFu);
  // A bitmap that cannot be received leaves the pattern in place.
  GBrush* kept = current()->pattern;
  w_.newObject({0, 0x0F, 0});  // handle 2: no such colour mode
  w_.byte(0x97).byte(0).u16(2);
  send(w_);
  EXPECT_EQ(current()->pattern, kept);
}

class Text : public Draw {
 protected:
  void glyphs() {
    w_.newObject(testhost::tenvex::glyph(3, 2, 0, 0, {0xE0, 0xA0}));  // 0
    w_.newObject(testhost::tenvex::glyph(8, 1, 0, 0, {0xFF}));        // 1
    send(w_);
  }
};

TEST_F(Text, GlyphsPlacedInOneMaskTransparentOrOpaque) {
  glyphs();
  w_.fill(0x404040, 0, 0, 64, 48);
  w_.textColour(0xFFFF00);
  w_.text(10, 10, 12, 4, 10, 11, {0});  // count byte 0: one glyph
  send(w_);
  EXPECT_EQ(rgb(10, 11), 0xFFFF00u);
  EXPECT_EQ(rgb(12, 12), 0xFFFF00u);
  EXPECT_EQ(rgb(11, 12), 0x404040u);  // the glyph's hole keeps the background
  EXPECT_EQ(rgb(15, 10), 0x404040u);
  // Opaque: the whole rectangle, background included.
  w_.textMode();
  w_.textBackground(0x0000FF);
  w_.text(10, 20, 12, 4, 10, 20, {0, 0});
  send(w_);
  EXPECT_EQ(current()->textMode, 1);
  EXPECT_EQ(rgb(10, 20), 0xFFFF00u);
  EXPECT_EQ(rgb(21, 23), 0x0000FFu);
  EXPECT_EQ(rgb(14, 20), 0xFFFF00u);  // second glyph: width 3 + advance 1
  w_.textMode();
  send(w_);
  EXPECT_EQ(current()->textMode, 0);
}

TEST_F(Text, AGlyphPastTheMaskAbandonsTheWholeCommand) {
  glyphs();
  w_.fill(0x404040, 0, 0, 64, 48);
  w_.textColour(0xFFFFFF);
  // Two 8-wide glyphs (8 + advance 1) in a 17-pixel rectangle: the second
  // ends exactly at the right edge.
  w_.text(0, 30, 17, 1, 0, 30, {1, 1});
  send(w_);
  EXPECT_EQ(rgb(16, 30), 0xFFFFFFu);
  // One pixel narrower: nothing at all is drawn.
  w_.text(0, 40, 16, 1, 0, 40, {1, 1});
  send(w_);
  EXPECT_EQ(rgb(0, 40), 0x404040u);
  // A glyph higher than the rectangle, one that is not cached.
  w_.text(0, 42, 16, 1, 0, 41, {0});
  w_.text(0, 44, 16, 1, 0, 44, {9});
  send(w_);
  EXPECT_EQ(rgb(0, 42), 0x404040u);
  EXPECT_EQ(rgb(0, 44), 0x404040u);
}

TEST_F(Text, TextAndBitmapsReachingPastTheEdgeAreCut) {
  glyphs();
  w_.fill(0x404040, 0, 0, 64, 48);
  w_.textColour(0xFFFFFF);
  w_.text(60, 46, 17, 4, 60, 46, {1, 1});  // most of it right of and below the screen
  w_.newObject(testhost::tenvex::rgbBitmap(4, 4, std::vector<uint32_t>(16, 0x00FF00)));  // 2
  w_.blit(2, -2, -2);
  w_.blit(2, 62, 46);
  send(w_);
  EXPECT_EQ(rgb(61, 46), 0xFFFFFFu);
  EXPECT_EQ(rgb(0, 0), 0x00FF00u);
  EXPECT_EQ(rgb(1, 1), 0x00FF00u);
  EXPECT_EQ(rgb(2, 2), 0x404040u);
  EXPECT_EQ(rgb(63, 47), 0x00FF00u);
}

TEST_F(Text, PathsAsSegmentsAndStrips) {
  w_.lines(0xFF0000, 0, 0, {{2, 2}, {10, 2}});
  send(w_);
  EXPECT_EQ(rgb(5, 2), 0xFF0000u);
  // Strips: control 0x98 = inline, colour, mix; type 0. Start (20, 20).
  struct Case {
    const char* name;
    Bytes strips;  // after the segment header
    uint8_t count;  // strips - 1 (a varint length is not a strip)
    uint8_t angle;
    std::vector<std::pair<int, int>> inked, clear;
  } cases[] = {
      {"0x05 moves without drawing, 0x83 draws 3", {0x05, 0x83}, 1, 0, {{26, 20}, {27, 20}}, {{21, 20}, {24, 20}}},
      {"0x80 takes a varint length", {0x80, 0x04}, 0, 0, {{21, 20}, {23, 20}}, {{25, 20}}},
      {"0xC5: a side step, then 5 drawn", {0xC5}, 0, 0, {{20, 19}, {24, 19}}, {{20, 20}}},
      {"angle 17 is angle 1", {0x83}, 0, 17, {{21, 19}, {22, 18}}, {{21, 20}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    w_.fill(0x000000, 0, 0, 64, 48);
    w_.byte(0xA5).byte(0x98).colour(0x00FF00).byte(13).relPoint(20, 20);
    w_.byte(0).byte(c.angle).byte(c.count);
    w_.raw(c.strips);
    send(w_);
    for (auto [x, y] : c.inked) EXPECT_EQ(rgb(x, y), 0x00FF00u) << x << "," << y;
    for (auto [x, y] : c.clear) EXPECT_EQ(rgb(x, y), 0u) << x << "," << y;
  }
  // Control 0x92: inline type 2 reads its colour and start point, draws nothing.
  w_.fill(0x000000, 0, 0, 64, 48);
  w_.byte(0xA5).byte(0x92).colour(0x0000FF).relPoint(5, 5);
  send(w_);
  EXPECT_EQ(current()->penColour, 0x01FF0000u);
  EXPECT_EQ(rgb(5, 5), 0u);
}

TEST_F(Draw, PointerShapesReplaceTheCurrentOneOnlyWhenComplete) {
  Bytes rows(4 * 64, 0);
  for (int i = 0; i < 4 * 32; ++i) rows[i] = 0xFF;  // AND mask on top
  rows[4 * 32] = 0x80;
  w_.newObject(testhost::tenvex::monoBitmap(32, 64, rows));  // 0
  w_.pointer(1, 2, 0);
  send(w_);
  HGCURSOR first = tw_->cursor;
  ASSERT_NE(first, nullptr);
  // A colour pointer whose mask bitmap cannot be received: the pointer stays.
  w_.newObject(testhost::tenvex::rgbBitmap(16, 16, std::vector<uint32_t>(256, 0x00FF00)));  // 1
  w_.newObject({0, 0x0F, 0});                                                                // 2
  w_.byte(0x91).byte(0).upair(0, 0).byte(0).u16(1).u16(2);
  send(w_);
  EXPECT_EQ(tw_->cursor, first);
  // Hide and restore change nothing in the channel.
  w_.byte(0x92).byte(0xBC);
  send(w_);
  EXPECT_EQ(tw_->cursor, first);
  // A complete colour pointer replaces it.
  Bytes mask(2 * 16, 0);
  w_.newObject(testhost::tenvex::monoBitmap(16, 16, mask));  // 3
  w_.byte(0x91).byte(0).upair(3, 3).byte(0).u16(1).u16(3);
  send(w_);
  EXPECT_NE(tw_->cursor, nullptr);
}

TEST_F(Draw, SavedScreenBitsComeBackOnTheScreen) {
  ASSERT_EQ(tw_->draw->ssbCount, 8);
  w_.fill(0x336699, 0, 0, 20, 20);
  w_.byte(0xB1).byte(3).relRect(0, 0, 10, 10);
  w_.fill(0xFFFFFF, 0, 0, 20, 20);  // the menu covers it
  send(w_);
  EXPECT_EQ(tw_->draw->ssb[3].inUse, 1u);
  // Restore while an off-screen surface is current: it goes to the screen.
  w_.createSurface(1, 8, 8);
  w_.byte(0xB2).byte(3);
  send(w_);
  EXPECT_EQ(rgb(5, 5), 0x336699u);
  EXPECT_EQ(rgb(15, 15), 0xFFFFFFu);
  EXPECT_EQ(tw_->draw->ssb[3].inUse, 0u);
  // A second restore finds the slot free: a redraw is asked for instead.
  twtest::dispatch({0xB2, 3});
  EXPECT_TRUE(redraws().empty());  // the freed slot has no rectangle left
  // A failed save (empty rectangle) asks for a redraw of its rectangle.
  w_.changeSurface(0);
  w_.byte(0xB1).byte(4).relRect(100, 100, 0, 5);
  w_.byte(0xB2).byte(4);
  send(w_);
  EXPECT_EQ(tw_->draw->ssb[4].inUse, 0u);
  // Slot numbers: 7 works, 8 is refused; freeing a free slot changes nothing.
  w_.byte(0xB1).byte(7).relRect(0, 0, 4, 4);
  w_.byte(0xB1).byte(8).relRect(0, 0, 4, 4);
  w_.byte(0xB3).byte(6);
  send(w_);
  EXPECT_EQ(tw_->draw->ssb[7].inUse, 1u);
  twtest::dispatch({0xB3, 7});
  EXPECT_EQ(tw_->draw->ssb[7].inUse, 0u);
}

TEST_F(Draw, GradientsAndPalettes) {
  w_.gradient({{{0, 0}, 0x000000}, {{64, 4}, 0xFF0000}}, {{0, 1}});
  send(w_);
  EXPECT_LT(rgb(2, 1) >> 16, rgb(60, 1) >> 16);
  // Mode 2 reads three indices per element; an index past the vertices is skipped.
  w_.byte(0xC4).varint(0).byte(2).varint(3);
  for (auto [x, y] : {std::pair{0, 10}, {40, 10}, {0, 40}}) w_.relPoint(x, y).u16(0).u16(0xFF00).u16(0);
  w_.varint(2).varint(0).varint(1).varint(2).varint(0).varint(1).varint(9);
  send(w_);
  EXPECT_GE(rgb(2, 12) & 0x00FF00, 0x00F000u);
  // Two palette changes realise once, before the next other command.
  w_.newObject({3, 0, 1, 2, 3});
  w_.byte(0x9B).byte(0).u16(0).byte(0x9B).byte(1).u16(0);
  send(w_);
  EXPECT_EQ(current()->paletteDirty, 1u);
  w_.fill(0, 0, 0, 1, 1);
  send(w_);
  EXPECT_EQ(current()->paletteDirty, 0u);
}

}  // namespace
