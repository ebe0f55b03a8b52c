// The screen device context: dirty list, flush to the renderer, the
// bitmap-data record, surfaces and companions, snapshots.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/core/display.h"
#include "engine/core/engine_object.h"
#include "graphics/graph.h"
#include "graphics/screen.h"
#include "graphics/snapshot.h"
#include "platform/clock.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"

// Stands outside the unnamed namespace so that argument-dependent lookup finds it when std::vector
// compares its elements.
static bool operator==(const GShortRect& a, const GShortRect& b) {
  return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}
// Prints in the order of the initialisers, top, left, bottom, right, so a failure can be compared
// with the table directly.
static std::ostream& operator<<(std::ostream& o, const GShortRect& r) {
  return o << "{" << r.top << "," << r.left << "," << r.bottom << "," << r.right << "}";
}

namespace {

// Stands in for the session view: records each redraw and, like the OpenGL
// view, takes the bitmap-data record on the screen queue and copies the
// pixels it points to (unless told to wait).
struct Recorder : SessionScreenRenderer {
  struct Call {
    void* view;
    std::vector<GShortRect> rects;
    int lossless;
  };
  std::vector<Call> calls;
  // When false, a redraw is recorded but the pixels are not taken until the test calls upload()
  // itself.
  bool uploadAtOnce = true;
  std::vector<uint8_t> texture;
  void redrawSessionScreen(void* view, const GShortRect* rects, int count, int lossless) override {
    // Copies the rectangles, since the pointer refers to the caller's list, which is emptied and
    // reused. A count of 0 gives an empty vector.
    calls.push_back({view, std::vector<GShortRect>(rects, rects + count), lossless});
    if (uploadAtOnce) upload();
  }
  void upload() {
    // sync returns after the block has run, so capturing by reference is sound and the texture is
    // ready for the caller. Without a record the old texture stays.
    GA_GetScreenGCD_dispatch_queue().sync([&] {
      auto data = GA_MacAPI_CreateBitMapDataFromSessionBackBuffer();
      if (data) texture.assign(data->pixels, data->pixels + size_t(data->stride) * data->height);
    });
  }
};

// Sets up one window with its primary context and the Recorder as renderer. Tests create the
// surface themselves with GA_MacAPI_InitialiseGDC, draw with fill(), flush, and look at the
// recorded calls or at the pixels.
class Screen : public ::testing::Test {
 protected:
  void SetUp() override {
    GA_MacAPI_InstallHostServices();
    GA_setSessionScreenRenderer(&recorder_);
    setSize(64, 48);
    window_.nativeView = &view_;
    window_.visible = 1;
    ASSERT_EQ(GDC_create(&window_, &gdc_), kGraphOk);
    // Creating a context for a window makes it that window's primary one; the surface calls below
    // take the window and act on this context.
    ASSERT_EQ(window_.primary, gdc_);
    Wnd_setCurrent(&window_);
    Eng_setFlag(ENG_FLAG_CONNECTED);  // the current window is handed out while connected
  }
  void TearDown() override {
    if (brush_) Brush_destroy(&brush_);
    if (gdc_) GDC_destroy(&gdc_);
    Wnd_setCurrent(nullptr);
    Eng_clearFlag(ENG_FLAG_CONNECTED);
    // The renderer and the clock are members of this fixture, so both are detached before they are
    // destroyed.
    GA_setSessionScreenRenderer(nullptr);
    platform::setClock(nullptr);
  }
  // Keeps session, visible and drawing size equal, so nothing is panned or scaled. A surface gets
  // the new size when it is next initialised.
  void setSize(int32_t w, int32_t h) {
    window_.sessionWidth = window_.visibleWidth = window_.drawingWidth = w;
    window_.sessionHeight = window_.visibleHeight = window_.drawingHeight = h;
  }
  void fill(int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t colour) {
    if (brush_) Brush_destroy(&brush_);
    ASSERT_EQ(Brush_createSolid(colour, &brush_), kGraphOk);
    GDC_selectBrush(gdc_, brush_);
    GraphRect r{left, top, right, bottom};
    ASSERT_EQ(GDC_fillRect(gdc_, &r), kGraphOk);
  }
  // The surface made and flushed once on a manual clock.
  void startOnClock() {
    platform::setClock(&clock_);
    ASSERT_EQ(GA_MacAPI_InitialiseGDC(&window_, 32), 0);
    // Takes the rectangle left by clearing the new surface and starts the interval, so later
    // counts hold just the test's own flushes.
    Wnd_flushIfDue(95, 0);
    recorder_.calls.clear();
  }
  // Returns the used slots in list order; the expectations depend on that order.
  std::vector<GShortRect> slots() const { return {gdc_->dirty, gdc_->dirty + gdc_->dirtyCount}; }
  void clearList() { gdc_->dirtyCount = 0; }

  int view_ = 0;
  EngineWindow window_;
  HGDC gdc_ = nullptr;
  GBrush* brush_ = nullptr;
  Recorder recorder_;
  platform::ManualClock clock_{5'000'000'000};
};

TEST_F(Screen, DirtyListCoversMergesAndOpensSlots) {
  setSize(1024, 768);
  struct Case {
    const char* name;
    std::vector<GShortRect> add;
    std::vector<GShortRect> want;
  };
  // Waste is the area of the union minus the two areas. In line, 10 * 510 - 200 = 4900 is below
  // 10000 and merges; far apart, 510 * 510 - 200 does not. In the sixth-rectangle case the union
  // of 15 by 30 wastes 450 - 200 = 250. The last slot moves into the place of the merged one, and
  // the result goes to the end, which explains the expected order.
  const std::vector<Case> cases = {
      {"covered", {{0, 0, 10, 10}, {2, 2, 8, 8}}, {{0, 0, 10, 10}}},
      {"side by side, no waste", {{0, 0, 10, 10}, {0, 10, 10, 20}}, {{0, 0, 10, 20}}},
      {"in line: merging wastes less than 10000", {{0, 0, 10, 10}, {0, 500, 10, 510}}, {{0, 0, 10, 510}}},
      {"far apart", {{0, 0, 10, 10}, {500, 500, 510, 510}}, {{0, 0, 10, 10}, {500, 500, 510, 510}}},
      {"partly covered: only the rest is added", {{0, 0, 10, 200}, {5, 0, 300, 200}}, {{0, 0, 300, 200}}},
      {"clamped to the session", {{-5, -7, 5, 5}, {760, 1020, 800, 1100}}, {{0, 0, 5, 5}, {760, 1020, 768, 1024}}},
      {"a sixth merges where it wastes least",
       {{0, 0, 10, 10}, {200, 300, 210, 310}, {400, 600, 410, 610}, {600, 100, 610, 110}, {700, 900, 710, 910},
        {405, 620, 415, 630}},
       {{0, 0, 10, 10}, {200, 300, 210, 310}, {700, 900, 710, 910}, {600, 100, 610, 110}, {400, 600, 415, 630}}},
      {"empty rectangle", {{5, 5, 5, 9}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearList();
    for (const auto& r : c.add) GA_MacAPI_AddDirtyRect(gdc_, r);
    EXPECT_EQ(slots(), c.want);
  }
  // Memory contexts and windows without a view record nothing.
  clearList();
  HGDC memory = nullptr;
  ASSERT_EQ(GDC_createCompatible(gdc_, &memory), kGraphOk);
  GA_MacAPI_AddDirtyRect(memory, {0, 0, 10, 10});
  EXPECT_EQ(memory->dirtyCount, 0);
  GDC_destroy(&memory);
  // Without a view there is nothing to show the rectangle in, so the list must stay empty even for
  // the primary context.
  window_.nativeView = nullptr;
  GA_MacAPI_AddDirtyRect(gdc_, {0, 0, 10, 10});
  EXPECT_EQ(gdc_->dirtyCount, 0);
}

TEST_F(Screen, SurfacesCompanionsFlagsAndQueries) {
  // Before a surface exists the queries answer with -1, 0 or nothing instead of failing, and the
  // size query accepts null pointers.
  EXPECT_EQ(GA_MacAPI_GetSessionColorDepth(), -1);
  EXPECT_EQ(GA_MacAPI_GetSessionSize(nullptr, nullptr), 0);
  EXPECT_FALSE(GA_MacAPI_CreateSessionImage());
  EXPECT_EQ(GA_MacAPI_CreateBitMapDataFromSessionBackBuffer(), nullptr);
  GShortRect r{};
  GA_MacAPI_GetSessionWindowRect(&r, nullptr);
  // A null window gives this fixed rectangle; with a window the answer is its own size, 48 high
  // and 64 wide.
  EXPECT_EQ(r, (GShortRect{40, 40, 200, 200}));
  GA_MacAPI_GetSessionWindowRect(&r, &window_);
  EXPECT_EQ(r, (GShortRect{0, 0, 48, 64}));
  EngineWindow bare;
  // No context was created for this window, so it is refused like a null one.
  EXPECT_EQ(GA_MacAPI_InitialiseGDC(&bare, 32), kGraphErrParam);
  EXPECT_EQ(GA_MacAPI_InitialiseGDC(nullptr, 32), kGraphErrParam);

  struct Case {
    int depth;
    bool companion;
    bool wide;
    uint32_t format, bpp;
  };
  // A requested depth of 24 is stored at 32 bits, hence the same expected record as for 32. The
  // 8-bit surface has a companion and is still not reported as a 32-bit screen.
  for (const Case& c : {Case{8, true, false, 2, 8}, Case{16, false, false, 5, 16}, Case{32, false, true, 8, 32},
                        Case{24, false, true, 8, 32}}) {
    SCOPED_TRACE(c.depth);
    // Each pass replaces the surface of the previous one, so the bitmap pointer has to be read
    // again afterwards.
    ASSERT_EQ(GA_MacAPI_InitialiseGDC(&window_, c.depth), 0);
    GBitmap* s = gdc_->bitmap;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind, 1);
    EXPECT_EQ(s->companion != nullptr, c.companion);
    EXPECT_EQ(GA_is32BitScreen(), c.wide);
    EXPECT_EQ(s->rowStride % 16, 0);
    // Cleared to black.
    for (int32_t y = 0; y < s->height; ++y)
      for (int32_t b = 0; b < s->width * s->depth / 8; ++b) ASSERT_EQ(s->pixels[y * s->rowStride + b], 0);
    int32_t w = 0, h = 0;
    EXPECT_EQ(GA_MacAPI_GetSessionSize(&w, &h), 1);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    EXPECT_EQ(GA_MacAPI_GetSessionColorDepth(), s->depth);
    auto data = GA_MacAPI_CreateBitMapDataFromSessionBackBuffer();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->format, c.format);
    EXPECT_EQ(data->bitsPerPixel, c.bpp);
    EXPECT_EQ(data->stride, uint32_t(s->rowStride));
    // The record points at the surface's own pixels, which is why Recorder copies them out during
    // the upload.
    EXPECT_EQ(data->pixels, s->pixels);
  }
  // A clone follows the replaced surface instead of keeping the old one.
  HGDC clone = nullptr;
  // Taken while the 32-bit surface is selected; the 16-bit one that follows must appear in the
  // clone as well.
  ASSERT_EQ(GDC_clone(gdc_, &clone), kGraphOk);
  ASSERT_EQ(GA_MacAPI_InitialiseGDC(&window_, 16), 0);
  EXPECT_EQ(clone->bitmap, gdc_->bitmap);
  GDC_destroy(&clone);
  EXPECT_EQ(GA_MacAPI_ReleaseBackBuffer(&window_), 0);
  EXPECT_EQ(gdc_->bitmap, nullptr);
  // The surface is already gone, so a second release is a parameter error.
  EXPECT_EQ(GA_MacAPI_ReleaseBackBuffer(&window_), kGraphErrParam);
}

TEST_F(Screen, DrawingAndFlushReachTheRendererInViewCoordinates) {
  ASSERT_EQ(GA_MacAPI_InitialiseGDC(&window_, 32), 0);
  GA_MacAPI_FlushDirtyRects(gdc_, 0);  // the clear's own rectangle
  recorder_.calls.clear();

  // An empty list asks for no redraw, but the lossless argument alone is enough to cause one, with
  // zero rectangles.
  GA_MacAPI_FlushDirtyRects(gdc_, 0);
  EXPECT_TRUE(recorder_.calls.empty()) << "nothing to flush";
  GA_MacAPI_FlushDirtyRects(gdc_, 1);
  ASSERT_EQ(recorder_.calls.size(), 1u) << "lossless text still redraws";
  EXPECT_TRUE(recorder_.calls[0].rects.empty());
  EXPECT_EQ(recorder_.calls[0].lossless, 1);
  EXPECT_EQ(recorder_.calls[0].view, &view_);

  recorder_.calls.clear();
  fill(4, 6, 20, 16, 0x010000FF);  // red
  window_.viewX = 2, window_.viewY = 3, window_.visibleWidth = 40, window_.visibleHeight = 30;
  GA_MacAPI_FlushDirtyRects(gdc_, 0);
  ASSERT_EQ(recorder_.calls.size(), 1u);
  // The view's origin is subtracted: left 4 - 2 = 2, top 6 - 3 = 3, right 20 - 2 = 18, bottom 16 -
  // 3 = 13.
  EXPECT_EQ(recorder_.calls[0].rects, (std::vector<GShortRect>{{3, 2, 13, 18}}));
  // The upload saw the surface's pixels.
  const GBitmap* s = gdc_->bitmap;
  ASSERT_EQ(recorder_.texture.size(), size_t(s->rowStride) * s->height);
  // Pixels are stored blue, green, red, so offset 2 is red. Row 10 at x 5 lies inside the filled
  // rectangle; x 30 lies to its right and stays black.
  EXPECT_EQ(recorder_.texture[size_t(10) * s->rowStride + 4 * 5 + 2], 0xFF);
  EXPECT_EQ(recorder_.texture[size_t(10) * s->rowStride + 4 * 30 + 2], 0x00);

  // Hidden windows flush without asking for a redraw.
  recorder_.calls.clear();
  window_.visible = 0;
  window_.displayState = 2;
  fill(0, 0, 5, 5, 0x0100FF00);
  GA_MacAPI_FlushDirtyRects(gdc_, 0);
  EXPECT_TRUE(recorder_.calls.empty());
  // The list is emptied even though no redraw was asked for, so old rectangles do not pile up
  // while the window is hidden.
  EXPECT_EQ(gdc_->dirtyCount, 0);
}

TEST_F(Screen, RectanglesDrawnBeforeTheUploadAreNotLost) {
  ASSERT_EQ(GA_MacAPI_InitialiseGDC(&window_, 32), 0);
  GA_MacAPI_FlushDirtyRects(gdc_, 0);
  // Splits the redraw request from the upload, which opens the gap in which the second fill is
  // drawn.
  recorder_.uploadAtOnce = false;
  recorder_.calls.clear();
  fill(0, 0, 8, 8, 0x010000FF);
  GA_MacAPI_FlushDirtyRects(gdc_, 0);
  // The engine draws again while the view's upload is still on its way.
  fill(40, 30, 50, 40, 0x01FF0000);
  recorder_.upload();
  GA_MacAPI_FlushDirtyRects(gdc_, 0);
  ASSERT_EQ(recorder_.calls.size(), 2u);
  const auto& second = recorder_.calls[1].rects;
  ASSERT_FALSE(second.empty());
  bool covered = false;
  // Tests for coverage rather than equality, because the second flush may report a larger, merged
  // rectangle.
  for (const auto& r : second) covered |= r.left <= 40 && r.top <= 30 && r.right >= 50 && r.bottom >= 40;
  EXPECT_TRUE(covered) << "the second rectangle reached the view";
}

TEST_F(Screen, EightBitSurfaceKeepsItsCompanionCurrent) {
  ASSERT_EQ(GA_MacAPI_InitialiseGDC(&window_, 8), 0);
  fill(10, 10, 20, 20, 0x030000F9);  // palette index 249: pure red in the default palette
  GA_MacAPI_FlushDirtyRects(gdc_, 0);
  const GBitmap* c = gdc_->bitmap->companion;
  ASSERT_NE(c, nullptr);
  // The point (15, 15) is inside the fill. The companion has 4 bytes per pixel, blue first,
  // whereas the session image below has red first.
  const uint8_t* p = c->pixels + 15 * c->rowStride + 15 * 4;
  EXPECT_EQ(p[0], 0x00);
  EXPECT_EQ(p[1], 0x00);
  EXPECT_EQ(p[2], 0xFF);
  // Session images come from the companion.
  auto image = GA_MacAPI_CreateSessionImage();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixel(15, 15)[0], 0xFF);
  EXPECT_EQ(image->pixel(15, 15)[2], 0x00);
  uint8_t rgba[8];
  const uint8_t indices[2] = {249, 0};
  // Returns the position after the last byte written, 2 indices * 4 bytes = 8, so calls can be
  // chained. Alpha is set to 255 for both entries.
  EXPECT_EQ(GA_ConvertIndexedToRGBA(rgba, indices, 2), rgba + 8);
  EXPECT_EQ(std::vector<uint8_t>(rgba, rgba + 8), (std::vector<uint8_t>{0xFF, 0, 0, 255, 0, 0, 0, 255}));
}

TEST_F(Screen, FlushIfDueFollowsTheClock) {
  startOnClock();
  // 100 ms have passed since the flush in startOnClock(), more than the 95 asked for.
  clock_.advanceMs(100);
  fill(0, 0, 4, 4, 0x010000FF);
  Wnd_flushIfDue(95, 0);
  EXPECT_EQ(recorder_.calls.size(), 1u);
  fill(8, 8, 12, 12, 0x010000FF);
  clock_.advanceMs(50);
  Wnd_flushIfDue(95, 0);
  EXPECT_EQ(recorder_.calls.size(), 1u) << "too early";
  // 50 + 45 is exactly 95 ms after the last flush, so the limit itself already counts as due.
  clock_.advanceMs(45);
  Wnd_flushIfDue(95, 0);
  EXPECT_EQ(recorder_.calls.size(), 2u);
}

TEST_F(Screen, SnapshotRowsFollowTheSurfaceStride) {
  // 37 pixels of 4 bytes are 148 bytes; rows are 160 apart.
  setSize(37, 13);
  ASSERT_EQ(GA_MacAPI_InitialiseGDC(&window_, 32), 0);
  GBitmap* s = gdc_->bitmap;
  // Guards the test's purpose: if the stride equalled the row's bytes, an encoder that ignored it
  // would pass too.
  ASSERT_NE(s->rowStride, s->width * 4);
  for (int32_t y = 0; y < s->height; ++y)
    for (int32_t x = 0; x < s->width; ++x) {
      uint8_t* p = s->pixels + y * s->rowStride + 4 * x;
      // The three formulas differ so that swapped channels or shifted rows show up. The fourth
      // byte is 0, yet the PNG must come out opaque.
      p[0] = uint8_t(x * 7), p[1] = uint8_t(y * 19), p[2] = uint8_t(x + y), p[3] = 0;
    }
  auto png = Snapshot_encodePng(s);
  auto image = platform::Image::decodePng(png);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width, 37);
  ASSERT_EQ(image->height, 13);
  // Counts wrong pixels, so an error gives one failure instead of hundreds.
  int bad = 0;
  for (int y = 0; y < 13; ++y)
    for (int x = 0; x < 37; ++x) {
      const uint8_t* p = image->pixel(x, y);
      bad += p[0] != uint8_t(x + y) || p[1] != uint8_t(y * 19) || p[2] != uint8_t(x * 7) || p[3] != 255;
    }
  EXPECT_EQ(bad, 0);
  EXPECT_TRUE(Snapshot_encodePng(nullptr).empty());
}

TEST_F(Screen, SnapshotOfTestPatternMatchesGolden) {
  setSize(96, 64);
  ASSERT_EQ(GA_MacAPI_InitialiseGDC(&window_, 16), 0);
  // Colour bars, a white frame and a gradient band.
  const uint32_t bars[6] = {0x010000FF, 0x0100FF00, 0x01FF0000, 0x0100FFFF, 0x01FF00FF, 0x01FFFF00};
  // Six bars of 16 pixels fill the width of 96 exactly.
  for (int i = 0; i < 6; ++i) fill(i * 16, 0, i * 16 + 16, 32, bars[i]);
  fill(8, 36, 88, 38, 0x01FFFFFF);
  fill(8, 60, 88, 62, 0x01FFFFFF);
  // The mesh below joins these two vertices as opposite corners of a single rectangle, 80 by 18
  // pixels, between the two white lines.
  GraphVertex v[2] = {{8, 40, 0, 0, 0xFFFF, 0}, {88, 58, 0xFFFF, 0x8000, 0, 0}};
  uint32_t mesh[2] = {0, 1};
  ASSERT_EQ(GDC_gradientFill(gdc_, v, 2, mesh, 1, 0), kGraphOk);
  const std::filesystem::path golden =
      testsupport::sourcePath("tests/graphics/golden/screen_pattern.png");
  // With the variable set, the golden image is rewritten from the current surface first, so that
  // run compares the drawing with itself. Set it when the pattern is meant to change.
  if (std::getenv("PORTIVO_UPDATE_GOLDEN")) {
    ASSERT_EQ(Snapshot_savePng(gdc_->bitmap, golden), "");
  }
  testsupport::TempDir tmp;
  // Goes through the session-level call and a file, so finding the current session's surface is
  // covered as well as the encoding.
  ASSERT_EQ(Snapshot_saveSessionPng(tmp / "session.png"), "");
  auto got = platform::Image::load(tmp / "session.png");
  auto want = platform::Image::load(golden);
  ASSERT_TRUE(got);
  ASSERT_TRUE(want) << golden;
  // Equal sizes are required first, as the pixel arrays alone would not tell a different shape
  // with the same number of pixels.
  ASSERT_EQ(got->width, want->width);
  ASSERT_EQ(got->height, want->height);
  EXPECT_EQ(got->rgba, want->rgba);
}

}  // namespace

namespace {

TEST_F(Screen, PendingRefreshesAndReadBackOfTheShownSurface) {
  startOnClock();
  // Up to four pending rectangles are shown as they are; a fifth makes it
  // the whole view.
  Wnd_queueRefresh(GShortRect{0, 0, 4, 4});
  Wnd_queueRefresh(GShortRect{10, 10, 12, 20});
  clock_.advanceMs(100);
  Wnd_flushIfDue(95, 0);
  ASSERT_EQ(recorder_.calls.size(), 1u);
  EXPECT_EQ(recorder_.calls[0].rects, (std::vector<GShortRect>{{0, 0, 4, 4}, {10, 10, 12, 20}}));
  // Identical rectangles are counted separately here, so five of them pass the limit and the
  // view's full 48 by 64 is redrawn.
  for (int i = 0; i < 5; ++i) Wnd_queueRefresh(GShortRect{0, 0, 1, 1});
  clock_.advanceMs(100);
  Wnd_flushIfDue(95, 0);
  ASSERT_EQ(recorder_.calls.size(), 2u);
  EXPECT_EQ(recorder_.calls[1].rects, (std::vector<GShortRect>{{0, 0, 48, 64}}));

  // The read-back counts y from the top; what lies outside is transparent.
  fill(10, 20, 12, 22, 0x010000FF);  // red at (10..11, 20..21)
  // The request covers x 60 to 67 on a surface 64 wide: the first four columns are opaque, and
  // column 4, x 64, is the first one outside.
  auto image = GA_MacAPI_CreateImageFromGLRect(60, 20, 8, 2);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixel(0, 0)[3], 0xFF);
  EXPECT_EQ(image->pixel(4, 0)[3], 0x00);
  auto red = GA_MacAPI_CreateImageFromGLRect(10, 20, 2, 2);
  ASSERT_TRUE(red);
  // No flush came after the fill, so the red must come from the surface and not from what the
  // renderer last received. Pixel (1, 1) is (11, 21), the last one filled.
  EXPECT_EQ(red->pixel(1, 1)[0], 0xFF);
  // A width of zero yields no image.
  EXPECT_FALSE(GA_MacAPI_CreateImageFromGLRect(0, 0, 0, 4));
  // Repeated calls must hand out the same object, not a new one per call.
  EXPECT_EQ(GA_MacAPI_GetDeviceRGB(), GA_MacAPI_GetDeviceRGB());
  EXPECT_STREQ(GA_MacAPI_GetDeviceRGB()->name, "DeviceRGB");
}

}  // namespace
