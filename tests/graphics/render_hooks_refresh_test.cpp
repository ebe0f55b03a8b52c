// Deferred refresh on a manual clock (cells, marking, joined flushes, the
// hold) and the cell-by-cell scaling checked against Python's PIL.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "render_hooks_fixture.h"
#include "runtime/time.h"
#include "support/temp_dir.h"

namespace {

using hooktest::Blt;
using hooktest::blts;

// A gtest fixture on hooktest::Session, which supplies the context, the manual clock and the list
// of recorded copies. Tests mark grid cells directly or by drawing, let the timer or a hold flush
// them, then compare the recorded copies or the screen's pixels.
class DeferredRefresh : public hooktest::Session {
 protected:
  // LVB and deferred update on, without scaling.
  void deferred() {
    ASSERT_EQ(SRCCEnableMode(0x10001), 0u);
    ASSERT_NE(ctx().deferredTimer, nullptr);
    // Drops copies recorded while the mode was switched on, so a test's counts start at its own
    // drawing.
    blts().clear();
  }
  // One word per grid row, bit 0 being the leftmost cell. Writing through this pointer marks cells
  // without drawing anything.
  uint32_t* rows() { return LVBGrid().rows; }
};

TEST_F(DeferredRefresh, CellsFollowTheSessionSize) {
  struct Case {
    int32_t w, h;
    int rc;
    uint32_t cx, cy, flushed;
  };
  // The cases share one grid, so the refused size must come first, while the starting cells are
  // still there. The accepted sizes divide the session into eighths, rounded up: 1366 / 8 gives
  // 171 and becomes 172, 801 / 8 gives 101 and becomes 104, both multiples of 4. The height is not
  // rounded that way, since 1 stays 1.
  const Case cases[] = {
      {0, 768, 0, 25, 18, 34},  // refused: the starting cells stay
      {1024, 768, 1, 128, 96, 8},
      {1366, 768, 1, 172, 96, 8},
      {801, 1, 1, 104, 1, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    EXPECT_EQ(LVBInitialiseCells(c.w, c.h), c.rc);
    EXPECT_EQ(LVBGrid().cellX, c.cx);
    EXPECT_EQ(LVBGrid().cellY, c.cy);
    EXPECT_EQ(LVBGrid().numberRows(), c.flushed);
  }
}

TEST_F(DeferredRefresh, MarkingCoversEdgesAndTreatsNegativeEndsAsUnsigned) {
  LVBInitialiseCells(1024, 768);
  struct Case {
    const char* name;
    int32_t l, t, r, b;
    std::vector<std::pair<int, uint32_t>> rows;  // non-zero rows after marking
  };
  // Cells are 128 by 96 here, and the right and bottom ends count as inside: 128 / 128 = 1, so
  // column 1 is marked too and the word is 0x3. A bottom of 768 gives 768 / 96 = 8, one past the
  // last flushed row. A start of -50 becomes 0, but an end of -1 reads as a huge unsigned number,
  // so the marks run from column 1000 / 128 = 7 up to bit 31, and the rows stop at 8.
  const Case cases[] = {
      {"edges on cell boundaries", 0, 0, 128, 96, {{0, 0x3}, {1, 0x3}}},
      {"inside one cell", 10, 10, 20, 20, {{0, 0x1}}},
      {"negative start", -50, -50, 5, 5, {{0, 0x1}}},
      {"bottom edge marks the unflushed row", 0, 700, 10, 768, {{7, 0x1}, {8, 0x1}}},
      {"negative ends are the largest", 1000, 760, -1, -1, {{7, 0xFFFFFF80}, {8, 0xFFFFFF80}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared between cases so that marks from one case cannot show up in the next.
    std::fill(rows(), rows() + kLvbGridRowWords, 0u);
    LVBGridSetRect(c.l, c.t, c.r, c.b);
    std::vector<std::pair<int, uint32_t>> got;
    // Scans the whole array and not just the flushed rows, because two cases expect a mark in row
    // 8.
    for (int j = 0; j < kLvbGridRowWords; ++j)
      if (rows()[j]) got.push_back({j, rows()[j]});
    EXPECT_EQ(got, c.rows);
  }
}

TEST_F(DeferredRefresh, FlushJoinsRunsRightThenDown) {
  deferred();
  HGDC lvb = ctx().lvbDC;
  struct Case {
    const char* name;
    std::vector<std::pair<int, uint32_t>> marked;
    std::vector<Blt> copies;
  };
  // A copy reaches one pixel further left and up than its cells, except at the session's edge. In
  // the second case columns 2 and 3 are set in both rows, so they join into cells 256..511 by
  // 0..191, copied from x 255 with width 257. Column 4 of row 1 is left over and goes alone, from
  // (511, 95) with size 129 by 97.
  const Case cases[] = {
      {"whole grid in one copy",
       {{0, 0xFF}, {1, 0xFF}, {2, 0xFF}, {3, 0xFF}, {4, 0xFF}, {5, 0xFF}, {6, 0xFF}, {7, 0xFF}},
       {{screen_, 0, 0, 1024, 768, lvb, 0, 0, 0xCC}}},
      {"block first, then the odd cell",
       {{0, 0x0C}, {1, 0x1C}},
       {{screen_, 255, 0, 257, 192, lvb, 255, 0, 0xCC}, {screen_, 511, 95, 129, 97, lvb, 511, 95, 0xCC}}},
      {"row 8 is never flushed", {{8, 0x1}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::fill(rows(), rows() + kLvbGridRowWords, 0u);
    for (auto [j, bits] : c.marked) rows()[j] = bits;
    blts().clear();
    // Runs the timer's work directly, so no clock time has to pass.
    SRCCEngTmrDeliver();
    EXPECT_EQ(blts(), c.copies);
    // Checks the eight flushed rows; the mark set in row 8 by the last case is left out on
    // purpose.
    for (int j = 0; j < 8; ++j) EXPECT_EQ(rows()[j], 0u);
  }
}

TEST_F(DeferredRefresh, StartingCellsNeedSeveralTicksForAScatteredChange) {
  deferred();
  LvbGrid& g = LVBGrid();
  // Assigns through the reference, so the live grid itself goes back to its starting state.
  g = LvbGrid{};  // the starting 32 by 34 cells
  // A chequerboard: no marked cell has a marked neighbour to the right or below, so nothing can be
  // joined and 34 rows of 16 bits need 544 separate copies.
  for (int j = 0; j < 34; ++j) g.rows[j] = j % 2 ? 0xAAAAAAAAu : 0x55555555u;  // 544 single cells
  SRCCEngTmrDeliver();
  // One tick stops after 300 copies and leaves the remaining marks in place; the next tick takes
  // the other 544 - 300 = 244.
  EXPECT_EQ(blts().size(), 300u);
  blts().clear();
  SRCCEngTmrDeliver();
  EXPECT_EQ(blts().size(), 244u);
  for (int j = 0; j < 34; ++j) EXPECT_EQ(g.rows[j], 0u);
}

TEST_F(DeferredRefresh, TimerOnTheManualClockBringsDrawingToTheScreen) {
  deferred();
  // Colours carry red in the low byte, while the pixel helpers return red in the high one, so
  // 0x010000FF reads back as 0xFF0000.
  fill(screen_, {200, 100, 300, 150}, 0x010000FF);
  EXPECT_EQ(lvbPixel(250, 120), 0xFF0000u);
  EXPECT_EQ(screenPixel(250, 120), 0u);
  // The timer period is 20 ms: nothing may reach the screen at 19, and the one extra millisecond
  // must deliver it.
  tick(19);
  EXPECT_EQ(screenPixel(250, 120), 0u);
  tick(1);
  EXPECT_EQ(screenPixel(250, 120), 0xFF0000u);
  EXPECT_EQ(screenPixel(299, 149), 0xFF0000u);
  // This pixel lies inside the copied cells (column 2, row 1) but outside the filled rectangle, so
  // it shows that right and bottom are exclusive when drawing.
  EXPECT_EQ(screenPixel(300, 150), 0u);
}

TEST_F(DeferredRefresh, HoldStopsTheTimerAndFlushesOnRequest) {
  EXPECT_EQ(SRCCDeferredRefreshHold(3), 0u);  // LVB off: refused, nothing flushed
  EXPECT_TRUE(blts().empty());
  deferred();
  // Kept so the same timer can be checked first as disabled and later as armed again.
  TimerHandle timer = ctx().deferredTimer;
  fill(screen_, {0, 0, 10, 10}, 0x01FFFFFF);
  EXPECT_EQ(SRCCDeferredRefreshHold(3), 1u);
  EXPECT_EQ(timer->state, uint32_t(TMR_DISABLED));
  EXPECT_EQ(mode() & 0x100000, 0x100000u);
  EXPECT_EQ(blts().size(), 1u);  // flushed now
  EXPECT_EQ(screenPixel(5, 5), 0xFFFFFFu);
  fill(screen_, {0, 0, 10, 10}, 0x01000000);
  // Five timer periods pass without a copy, since the hold has disabled the timer.
  tick(100);
  EXPECT_EQ(screenPixel(5, 5), 0xFFFFFFu);  // held
  // Asking for the hold again while it is on flushes once more and keeps it on; this is how held
  // drawing reaches the screen.
  EXPECT_EQ(SRCCDeferredRefreshHold(3), 1u);
  EXPECT_EQ(screenPixel(5, 5), 0u);
  EXPECT_EQ(blts().size(), 2u);
  // An argument of 2 ends the hold: the mode bit goes away and the timer is armed for a full 20 ms
  // from now, not for the time it had before the hold.
  EXPECT_EQ(SRCCDeferredRefreshHold(2), 1u);
  EXPECT_EQ(timer->state, uint32_t(TMR_ARMED));
  EXPECT_EQ(timer->due, Time_getMilliseconds() + 20);
  EXPECT_EQ(mode() & 0x100000, 0u);
  EXPECT_EQ(blts().size(), 2u);  // nothing was left to copy
}

// ---- Scaling --------------------------------------------------------------

constexpr const char* kPython = "/usr/bin/python3";

using Bytes = std::vector<uint8_t>;

// Edges, gradients and noise: every interpolation weight matters.
Bytes testPicture(int w, int h) {
  Bytes rgb(size_t(w) * h * 3);
  uint32_t seed = 777;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The fixed seed makes the picture the same on every run. Unsigned overflow simply wraps,
      // and the blue channel takes the top byte because the low bits of such a generator repeat
      // quickly.
      seed = seed * 1103515245 + 12345;
      uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
      // Red is a ramp (0 to 254 at width 1024) and green a chequer of 7 by 5 pixel blocks.
      p[0] = uint8_t(x * 255 / w);
      p[1] = uint8_t((x / 7 + y / 5) % 2 ? 240 : 15);
      p[2] = uint8_t(seed >> 24);
    }
  return rgb;
}

void writePpm(const std::filesystem::path& p, int w, int h, const Bytes& rgb) {
  std::ofstream out(p, std::ios::binary);
  out << "P6\n" << w << " " << h << "\n255\n";
  out.write(reinterpret_cast<const char*>(rgb.data()), std::streamsize(rgb.size()));
}

Bytes readPpmPixels(const std::filesystem::path& p, int w, int h) {
  std::ifstream in(p, std::ios::binary);
  std::string magic;
  int pw = 0, ph = 0, max = 0;
  in >> magic >> pw >> ph >> max;
  // Extraction with >> stops right after the maximum value. Exactly one whitespace byte is dropped
  // here; skipping more could swallow pixels whose value happens to be a space or newline.
  in.get();
  EXPECT_EQ(magic, "P6");
  EXPECT_EQ(pw, w);
  EXPECT_EQ(ph, h);
  // Starts as zeros, so a short or failed read leaves black pixels for the comparison to report.
  Bytes b(size_t(w) * h * 3);
  in.read(reinterpret_cast<char*>(b.data()), std::streamsize(b.size()));
  return b;
}

// Compares two routes for the same picture: scaled() sends it through the hooks and reads the
// screen, pil() lets Python transform it through files. Both return tightly packed RGB of the
// window's size.
class HookScaling : public hooktest::Session {
 protected:
  // Draws the picture through the hooks into a session shown in a window of
  // mw by mh, flushes, and returns the window area of the screen as RGB.
  Bytes scaled(int32_t mw, int32_t mh, const Bytes& rgb) {
    SRCCSetViewSize(1024, 768);
    SRCCSetMainWndSize(mw, mh);
    // The sizes alone must have switched scaling on; no test here calls SRCCEnableMode.
    EXPECT_EQ(mode(), 0x10009u);
    // The picture as 24-bit blue-green-red rows.
    Bytes bgr(rgb.size());
    // A row is 1024 * 3 = 3072 bytes, a multiple of 16, so the packed rows need no padding.
    for (size_t i = 0; i < rgb.size(); i += 3) bgr[i] = rgb[i + 2], bgr[i + 1] = rgb[i + 1], bgr[i + 2] = rgb[i];
    GBitmapInfo info{1024, 768, 7, nullptr};
    EXPECT_EQ(hooks_->setBits(screen_, 0, 0, 1024, 768, 0, 0, bgr.data(), &info, 0xCC), kGraphOk);
    SRCCEngTmrDeliver();
    Bytes out(size_t(mw) * mh * 3);
    for (int32_t y = 0; y < mh; ++y)
      for (int32_t x = 0; x < mw; ++x) {
        uint32_t v = screenPixel(x, y);
        uint8_t* p = &out[(size_t(y) * mw + x) * 3];
        p[0] = uint8_t(v >> 16), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v);
      }
    return out;
  }

  Bytes pil(const std::string& operation, int32_t mw, int32_t mh, const Bytes& rgb) {
    writePpm(tmp_ / "in.ppm", 1024, 768, rgb);
    std::string script = "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n" +
                         operation + ".save(sys.argv[2])\n";
    auto scriptPath = tmp_.write("scale.py", script);
    std::string cmd = std::string(kPython) + " " + scriptPath.string() + " " + (tmp_ / "in.ppm").string() + " " +
                      (tmp_ / "out.ppm").string();
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // A Python without PIL therefore fails the test instead of skipping it.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return readPpmPixels(tmp_ / "out.ppm", mw, mh);
  }

  static int maxDifference(const Bytes& a, const Bytes& b) {
    EXPECT_EQ(a.size(), b.size());
    int worst = 0;
    // Stops at the shorter buffer, so a size mismatch is reported without reading past the end.
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
  }

  testsupport::TempDir tmp_;
};

TEST_F(HookScaling, ParametersFollowTheWindowAndSessionSizes) {
  struct Case {
    int32_t viewW, viewH, mw, mh;
    uint32_t n, d, c;
  };
  // The expected sizes are 128 and 96 times window over view: 128 * 1000 / 1024 = 125, which the
  // last column rounds up to a multiple of 4, 128. The last case has half the view and half the
  // window of the first, so its numbers are the same.
  const Case cases[] = {
      {1024, 768, 512, 384, 64, 48, 64},
      {1024, 768, 800, 600, 100, 75, 100},
      {1024, 768, 1000, 768, 125, 96, 128},
      {512, 384, 256, 192, 64, 48, 64},  // panning and scaling: window cells in session terms
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mw);
    SRCCSetViewSize(k.viewW, k.viewH);
    SRCCSetMainWndSize(k.mw, k.mh);
    const ScaleParams& s = SRCC_scaleParams();
    ASSERT_EQ(s.valid, 1u);
    EXPECT_EQ(s.a, 128u);
    EXPECT_EQ(s.f, 96u);
    EXPECT_EQ(s.n, k.n);
    EXPECT_EQ(s.d, k.d);
    EXPECT_EQ(s.c, k.c);
    EXPECT_EQ(s.scaledBytes, k.c * k.d * 3);
  }
}

TEST_F(HookScaling, HalvingAveragesPairsLikePil) {
  Bytes rgb = testPicture(1024, 768);
  Bytes ours = scaled(512, 384, rgb);
  Bytes theirs = pil("im.reduce(2)", 512, 384, rgb);
  // A difference of one is allowed for rounding; the check further down fixes our own result as a
  // truncated average.
  EXPECT_LE(maxDifference(ours, theirs), 1);
  // Cell (column 3, row 2) lands at (192, 96): its first pixel is the
  // average of source pixels (384..385, 192..193).
  uint32_t sum = 0;
  for (int dy = 0; dy < 2; ++dy)
    for (int dx = 0; dx < 2; ++dx) sum += rgb[(size_t(192 + dy) * 1024 + 384 + dx) * 3 + 2];
  EXPECT_EQ(ours[(size_t(96) * 512 + 192) * 3 + 2], sum >> 2);
}

TEST_F(HookScaling, BilinearShrinkTo800MatchesPilsAffineBilinear) {
  Bytes rgb = testPicture(1024, 768);
  // With 1.28 = 1024 / 800, setting 1.28 (k + 0.5) + c - 0.5 equal to 1.28 k + 0.21875 gives c =
  // 0.07875. One formula serves the whole picture because 100 output pixels cover exactly 128
  // source pixels. The last of them samples 1.28 * 99 + 0.21875 = 126.94, between pixels 126 and
  // 127, so interpolation stays inside its cell.
  Bytes ours = scaled(800, 600, rgb);
  // Our walk samples source position 1.28 k + 0.21875 in both directions;
  // PIL samples a (k + 0.5) + c - 0.5.
  Bytes theirs =
      pil("im.transform((800, 600), Image.AFFINE, (1.28, 0, 0.07875, 0, 1.28, 0.07875), resample=Image.BILINEAR)", 800,
          600, rgb);
  EXPECT_LE(maxDifference(ours, theirs), 1);
}

TEST_F(HookScaling, ShrinkInOneDirectionOnly) {
  struct Case {
    int32_t mw, mh;
    std::string operation;
  };
  // In the direction that keeps its size the factors 1 and 0 make PIL sample (k + 0.5) - 0.5 = k,
  // the pixel itself.
  const Case cases[] = {
      {1024, 600, "im.transform((1024, 600), Image.AFFINE, (1, 0, 0, 0, 1.28, 0.07875), resample=Image.BILINEAR)"},
      {800, 768, "im.transform((800, 768), Image.AFFINE, (1.28, 0, 0.07875, 0, 1, 0), resample=Image.BILINEAR)"},
  };
  Bytes rgb = testPicture(1024, 768);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mw);
    EXPECT_LE(maxDifference(scaled(c.mw, c.mh, rgb), pil(c.operation, c.mw, c.mh, rgb)), 1);
  }
}

TEST_F(HookScaling, FarCellsAreSkippedAndMouseMapsBack) {
  int32_t x = 100, y = 50;
  EXPECT_EQ(MapMouseToSession(&x, &y), 0);  // no parameters yet
  EXPECT_EQ(x, 100);
  // Reports success without scaling and leaves the point alone, as the doubled values below start
  // from 100 and 50.
  EXPECT_EQ(SRCCAdjustMouseCoordinates(&x, &y), 1u);
  SRCCSetViewSize(1024, 768);
  SRCCSetMainWndSize(512, 384);
  EXPECT_EQ(MapMouseToSession(&x, &y), 1);
  EXPECT_EQ(x, 200);
  EXPECT_EQ(y, 100);
  blts().clear();
  // A skipped cell still counts as success; 0 is kept for the case without parameters, checked at
  // the end.
  EXPECT_EQ(ScaleBitBlt(1024 + 3, 0, 128, 96), 1);  // more than 2 pixels right of the view
  GBitmap* before = screen_->bitmap;
  EXPECT_EQ(screenPixel(0, 0), 0u);
  EXPECT_EQ(before, screen_->bitmap);
  CleanupScaleParams();
  EXPECT_EQ(ScaleBitBlt(0, 0, 128, 96), 0);
}

}  // namespace
