// Exclusion regions with their clip recomputation, the caret protocol,
// composition into a list of seamless windows, and the ownership of regions
// and exclusion records over many repaints and screen replacements.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "render_hooks_fixture.h"

namespace {

using hooktest::Blt;
using hooktest::blts;

// A null region contains nothing here, so a context whose clip has been removed has to be tested
// by comparing the clip with nullptr. Edges are half-open: {0, 0, 10, 10} holds (9, 9) but not
// (10, 10).
bool inRegion(GraphRegion r, int32_t x, int32_t y) {
  if (!r) return false;
  for (uint32_t i = 0; i < r->count; ++i) {
    const GraphRect& q = r->rects[i];
    if (x >= q.left && x < q.right && y >= q.top && y < q.bottom) return true;
  }
  return false;
}

// The caller owns the result and has to pass it to Region_destroy. The return code of the creation
// is dropped.
GraphRegion rectRegion(int32_t l, int32_t t, int32_t r, int32_t b) {
  GraphRect q{l, t, r, b};
  GraphRegion out = nullptr;
  Region_create(1, &q, &out);
  return out;
}

// Gives only the extent: a region with a hole or a step has the same box as a full rectangle, so
// use inRegion where the shape matters.
GraphRect boxOf(GraphRegion r) {
  GraphRect b{};
  Region_getBox(r, &b);
  return b;
}

}  // namespace

// Stands at global scope rather than in the unnamed namespace so that argument-dependent lookup
// finds it from inside gtest's EXPECT_EQ templates.
static bool operator==(const GraphRect& a, const GraphRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

namespace {

// Adds a hand-built window list to the session. The list links raw pointers to records that
// windows_ owns, so the records must stay alive until the list is unregistered.
class HookCompose : public hooktest::Session {
 protected:
  // The bitmap pointer is kept beside the record because the context merely has it selected;
  // TearDown destroys the two separately.
  struct Window {
    SrccWindow rec{};
    GBitmap* bitmap = nullptr;
  };
  // A window with its own 32-bit memory context; rectangles are inclusive.
  SrccWindow* addWindow(uint32_t hostId, int32_t l, int32_t t, int32_t r, int32_t b, bool topmost = false) {
    // Allocated on the heap so the record keeps its address: when windows_ grows it moves the
    // unique_ptrs, while head, next and the pointers held by tests stay valid.
    auto w = std::make_unique<Window>();
    GDC_createCompatible(screen_, &w->rec.gdc);
    // Both edges belong to the window, so 0 to 99 gives 99 - 0 + 1 = 100 pixels.
    GBitmapInfo info{r - l + 1, b - t + 1, 8, nullptr};
    Bitmap_create(screen_, &info, nullptr, &w->bitmap);
    GDC_selectBitmap(w->rec.gdc, w->bitmap);
    GDC_bitBlt(w->rec.gdc, 0, 0, info.width, info.height, nullptr, 0, 0, 0x00, nullptr);  // black
    w->rec.left = l, w->rec.top = t, w->rec.right = r, w->rec.bottom = b;
    w->rec.visible = 1;
    w->rec.hostId = hostId;
    w->rec.topmost = topmost;
    SrccWindow* rec = &w->rec;
    // New windows go to the tail, so list order is the order of the addWindow calls. The test that
    // expects the first window under a source relies on this.
    if (!windows_.empty()) windows_.back()->rec.next = rec;
    else seamless_.head = rec;
    windows_.push_back(std::move(w));
    SRCCRegisterSeamless(&seamless_);
    return rec;
  }
  // Takes window coordinates, not session ones, and reads the bitmap memory directly, so drawing
  // that may still be buffered needs a GDC_flush first. The fourth byte of a pixel is ignored.
  uint32_t windowPixel(const SrccWindow* w, int32_t x, int32_t y) {
    const GBitmap* b = w->gdc->bitmap;
    const uint8_t* p = b->pixels + ptrdiff_t(y) * b->rowStride + 4 * x;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
  }
  // Each context is destroyed before the bitmap selected into it, and the base class, which
  // removes the screen context and the graphics layer, comes last.
  void TearDown() override {
    for (auto& w : windows_) {
      if (w->rec.cache.brushCopy) Brush_destroy(&w->rec.cache.brushCopy);
      GDC_destroy(&w->rec.gdc);
      Bitmap_destroy(&w->bitmap);
    }
    // Also runs after tests that added no window; the return code is ignored.
    SRCCUnRegisterSeamless();
    hooktest::Session::TearDown();
  }
  SrccSeamlessContext seamless_{};
  std::vector<std::unique_ptr<Window>> windows_;
};

// The fill covers 90 to 109 in both directions while the first window ends at 99, so its pixels 90
// to 99 change and the rest of the rectangle is lost between the windows.
TEST_F(HookCompose, FillsAreCutToEachWindow) {
  SrccWindow* a = addWindow(1, 0, 0, 99, 99);
  SrccWindow* b = addWindow(2, 200, 0, 299, 99);
  SRCCEnableMode(0x2);
  fill(screen_, {90, 90, 110, 110}, 0x0100FF00);
  EXPECT_EQ(windowPixel(a, 90, 90), 0x00FF00u);
  EXPECT_EQ(windowPixel(a, 99, 99), 0x00FF00u);
  EXPECT_EQ(windowPixel(a, 89, 99), 0u);
  // Starts at x = 100, one past the first window's inclusive right edge of 99, which would expose
  // an off-by-one in the hit test.
  fill(screen_, {100, 0, 120, 10}, 0x010000FF);  // touches neither
  EXPECT_EQ(windowPixel(a, 99, 0), 0u);
  EXPECT_EQ(windowPixel(b, 0, 0), 0u);
  EXPECT_EQ(screenPixel(95, 95), 0u);  // the screen itself is not drawn
}

// Session coordinates become window coordinates by subtracting the window's origin: x = 50 is 50 -
// 10 = 40 in the first window and 50 - 55 = -5 in the second. Negative positions are passed on and
// left to the graphics layer to cut.
TEST_F(HookCompose, BlockTransfersGoToEveryVisibleWindowTheyTouch) {
  SrccWindow* a = addWindow(1, 10, 20, 109, 119);
  SrccWindow* b = addWindow(2, 55, 55, 155, 155);
  SrccWindow* hidden = addWindow(3, 0, 0, 300, 300);
  // This window would contain the whole transfer, so its absence from the log is due to the
  // visible flag alone.
  hidden->visible = 0;
  SRCCEnableMode(0x2);
  HGDC memory = nullptr;
  GDC_createCompatible(screen_, &memory);
  blts().clear();
  hooks_->bitBlt(screen_, 50, 50, 10, 10, memory, 0, 0, 0xCC, nullptr);
  EXPECT_EQ(blts(), (std::vector<Blt>{{a->gdc, 40, 30, 10, 10, memory, 0, 0, 0xCC},
                                      {b->gdc, -5, -5, 10, 10, memory, 0, 0, 0xCC}}));
  // A pattern fill reads no source: repeated in each window, from itself.
  blts().clear();
  // The source position is shifted like the destination, so (0, 0) becomes (-10, -20) and (-55,
  // -55).
  hooks_->bitBlt(screen_, 50, 50, 10, 10, screen_, 0, 0, 0xF0, nullptr);
  EXPECT_EQ(blts(), (std::vector<Blt>{{a->gdc, 40, 30, 10, 10, a->gdc, -10, -20, 0xF0},
                                      {b->gdc, -5, -5, 10, 10, b->gdc, -55, -55, 0xF0}}));
  // Reading from the screen takes the first window under the source.
  blts().clear();
  // Both visible windows contain (60, 60); the one earlier in the list wins, giving 60 - 10 = 50
  // and 60 - 20 = 40.
  hooks_->bitBlt(memory, 0, 0, 5, 5, screen_, 60, 60, 0xCC, nullptr);
  EXPECT_EQ(blts(), (std::vector<Blt>{{memory, 0, 0, 5, 5, a->gdc, 50, 40, 0xCC}}));
  GDC_destroy(&memory);
}

TEST_F(HookCompose, ScreenScrollsStayInsideOneWindow) {
  SrccWindow* a = addWindow(1, 100, 100, 299, 299);
  addWindow(2, 400, 100, 599, 299);
  SRCCEnableMode(0x2);
  blts().clear();
  // A non-null junk value: the hook has to overwrite it, with null or a real region, or boxOf
  // below would follow a bad pointer.
  GraphRegion update = reinterpret_cast<GraphRegion>(1);
  hooks_->bitBlt(screen_, 120, 110, 50, 50, screen_, 120, 150, 0xCC, &update);
  EXPECT_EQ(blts(), (std::vector<Blt>{{a->gdc, 20, 10, 50, 50, a->gdc, 20, 50, 0xCC}}));
  if (update) {
    // Whatever the window could not supply comes back in session terms.
    GraphRect b = boxOf(update);
    // A box still in window terms could start below 100, the window's left edge in the session.
    EXPECT_GE(b.left, 100);
    Region_destroy(&update);
  }
  blts().clear();
  // The destination runs from x = 250 to 349, past the window's last column 299. Nothing is
  // copied, and the whole destination comes back as the area to repaint: 250 + 100 = 350 and 110 +
  // 20 = 130.
  hooks_->bitBlt(screen_, 250, 110, 100, 20, screen_, 120, 110, 0xCC, &update);
  EXPECT_TRUE(blts().empty());
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(boxOf(update), (GraphRect{250, 110, 350, 130}));
  Region_destroy(&update);
}

TEST_F(HookCompose, LinesAreDrawnOnlyInWindowsHoldingBothEnds) {
  SrccWindow* a = addWindow(1, 0, 0, 99, 99);
  SrccWindow* b = addWindow(2, 100, 0, 199, 99);
  SRCCEnableMode(0x2);
  hooks_->setROP2(screen_, 1);  // the pen itself
  hooks_->setFgColor(screen_, 0x01FFFFFF);
  hooks_->moveTo(screen_, 5, 5);
  // Starts in the first window and ends in the second, so neither holds both ends and neither gets
  // a partial line.
  hooks_->lineTo(screen_, 150, 5);
  // The pixels are read straight from bitmap memory, so pending drawing has to be finished first.
  GDC_flush(a->gdc), GDC_flush(b->gdc);
  EXPECT_EQ(windowPixel(a, 50, 5), 0u);
  EXPECT_EQ(windowPixel(b, 20, 5), 0u);
  hooks_->moveTo(screen_, 110, 10);
  hooks_->lineTo(screen_, 150, 10);
  GDC_flush(b->gdc);
  // The line runs from 110 - 100 = 10 to 150 - 100 = 50 in the window, and x = 30 lies well inside
  // it.
  EXPECT_EQ(windowPixel(b, 30, 10), 0xFFFFFFu);
  EXPECT_EQ(windowPixel(b, 30, 5), 0u);
}

// Values and generation numbers are altered behind the layer's back, then SRCCCopyDCAttributes is
// called to see which attributes it treats as out of date.
TEST_F(HookCompose, AttributeCachesAvoidRepeatedCalls) {
  SrccWindow* a = addWindow(1, 0, 0, 49, 49);
  SrccWindow* b = addWindow(2, 60, 0, 99, 49);
  SRCCEnableMode(0x2);
  hooks_->setROP2(screen_, 13);
  EXPECT_EQ(a->cache.rop2, 13);
  EXPECT_EQ(b->gdc->rop2, 13);
  b->gdc->rop2 = 4;  // a later copy must not touch it while the cache is current
  SRCCCopyDCAttributes(b);
  EXPECT_EQ(b->gdc->rop2, 4);
  // A colour never set on the screen is not copied; one that was set is.
  uint32_t before = a->gdc->fgColour;
  SRCCCopyDCAttributes(a);
  EXPECT_EQ(a->gdc->fgColour, before);
  // Written into the shared state directly, without the hook, so only the explicit copy can carry
  // it to the window.
  ctx().screenBk = 0x01123456;
  SRCCCopyDCAttributes(a);
  EXPECT_EQ(a->gdc->bkColour, 0x01123456u);
  // Palette copy: two changes leave 15 entries and two generations.
  std::vector<uint32_t> full(256), part(5);
  for (uint32_t i = 0; i < 256; ++i) full[i] = 0x01000000 | i;
  for (uint32_t i = 0; i < 5; ++i) part[i] = 0x01ABCD00 | i;
  hooks_->setPalette(screen_, 0, 256, full.data(), nullptr);
  EXPECT_EQ(a->cache.paletteGeneration, 1u);
  // The count becomes start plus length, 10 + 5 = 15, not the larger 256 of the first call.
  // Entries below 10 keep their values, and entry 12 is part[2].
  hooks_->setPalette(screen_, 10, 5, part.data(), nullptr);
  EXPECT_EQ(ctx().paletteCount, 15u);
  EXPECT_EQ(ctx().paletteGeneration, 2u);
  EXPECT_EQ(ctx().paletteEntries[12], 0x01ABCD02u);
  EXPECT_EQ(ctx().paletteEntries[3], 0x01000003u);
  // Puts the window one generation behind and spoils an entry, so the restored value proves that
  // the copy really ran.
  a->cache.paletteGeneration = 1;
  a->gdc->colours->entries[12] = 0;
  SRCCCopyDCAttributes(a);
  EXPECT_EQ(a->cache.paletteGeneration, 2u);
  EXPECT_EQ(a->gdc->colours->entries[12], 0x01ABCD02u);
  // Brush: the graphics layer makes no solid copies, so the window gets the
  // screen brush itself once its generation is behind.
  GBrush* red = nullptr;
  Brush_createSolid(0x010000FF, &red);
  hooks_->selectBrush(screen_, red);
  EXPECT_EQ(a->gdc->brush, red);
  // Removes the brush without telling the cache, so a copy that looks only at the generation
  // leaves it missing.
  GDC_selectBrush(a->gdc, nullptr);
  SRCCCopyDCAttributes(a);
  EXPECT_EQ(a->gdc->brush, nullptr);  // generation current: not touched
  a->cache.brushGeneration = 0;
  SRCCCopyDCAttributes(a);
  EXPECT_EQ(a->cache.brushCopy, nullptr);
  EXPECT_EQ(a->gdc->brush, red);
  EXPECT_EQ(a->cache.brushGeneration, ctx().brushGeneration);
  // The screen and the window both refer to the brush itself, so it is deselected from both before
  // being destroyed.
  hooks_->selectBrush(screen_, nullptr);
  GDC_selectBrush(a->gdc, nullptr);
  Brush_destroy(&red);
}

// The first window starts at (10, 10) and the second at x = 110, so in window terms the cover
// begins at 110 - 10 = 100. The visible region is in window terms even without composition; the
// obscured one changes its terms with mode 0x2.
TEST_F(HookCompose, VisibleAndObscuredPartsOfAWindow) {
  addWindow(1, 10, 10, 209, 109);
  addWindow(2, 110, 10, 210, 110, true);  // topmost, over the right half
  GraphRect r{0, 0, 200, 100};
  GraphRegion visible = nullptr, obscured = nullptr;
  ASSERT_EQ(SRCCCreateVisibleRegion(1, &r, &visible), 0u);
  EXPECT_EQ(boxOf(visible), (GraphRect{0, 0, 100, 100}));
  EXPECT_EQ(SRCCCreateObscuredRegion(1, &r, &obscured), 0u);
  EXPECT_EQ(boxOf(obscured), (GraphRect{110, 10, 210, 110}));  // session terms without composition
  Region_destroy(&obscured);
  SRCCEnableMode(0x2);
  EXPECT_EQ(SRCCCreateObscuredRegion(1, &r, &obscured), 0u);
  EXPECT_EQ(boxOf(obscured), (GraphRect{100, 0, 200, 100}));
  Region_destroy(&obscured);
  Region_destroy(&visible);
  EXPECT_EQ(SRCCCreateVisibleRegion(9, &r, &visible), 1u);
  EXPECT_EQ(SRCCCreateObscuredRegion(1, nullptr, &obscured), 2u);
  // A recognisable value that shows an unknown host id leaves the output untouched.
  HGDC out = reinterpret_cast<HGDC>(0x1234);
  SRCCGetWindowFromHostId(9, &out);
  EXPECT_EQ(out, reinterpret_cast<HGDC>(0x1234));
  SRCCGetWindowFromHostId(2, &out);
  EXPECT_EQ(out, windows_[1]->rec.gdc);
  EXPECT_EQ(srccFindWinByHostID(0), nullptr);
}

TEST_F(HookCompose, ExclusionsAreLimitedAndCheckedInOrder) {
  GraphRegion r = rectRegion(10, 10, 20, 20);
  HGDC dcs[4] = {};
  EXPECT_EQ(SRCCExcludeRegion(nullptr, &dcs[0], 0, 0, 0), 7u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(SRCCExcludeRegion(r, &dcs[i], 0, 1, 2), 0u);
  EXPECT_EQ(SRCCExcludeRegion(r, &dcs[3], 0, 0, 0), 6u);
  // Entry 0 stands for the screen, so three exclusions make four entries and the fourth request is
  // refused with 6.
  EXPECT_EQ(ctx().exclusionCount, 4u);
  EXPECT_EQ(ctx().exclusions[1].callerWords[1], 2u);
  // The handles are passed by value, so dcs[0] still holds its old value for the extra delete that
  // follows.
  for (int i = 2; i >= 0; --i) EXPECT_EQ(SRCCDeleteExclusionRegion(dcs[i]), 0u);
  EXPECT_EQ(SRCCDeleteExclusionRegion(dcs[0]), 1u);  // none left
  // Seamless composition refuses plain exclusions; host id 0 is plain.
  SRCCEnableMode(0x2);
  EXPECT_EQ(SRCCExcludeRegion(r, &dcs[0], 0, 0, 0), 1u);
  EXPECT_EQ(SRCCExcludeRegionEx(r, &dcs[0], 0, 0, 0, 0, 1), 1u);
  // A non-zero host id passes the check for plain exclusions but matches no window, which gives 7
  // instead of 1.
  EXPECT_EQ(SRCCExcludeRegionEx(r, &dcs[0], 0, 0, 0, 77, 1), 7u);
  EXPECT_EQ(ctx().exclusionCount, 1u);
  Region_destroy(&r);
}

// A later exclusion lies above an earlier one. In the overlap of the first two, such as (170,
// 170), only the second may draw, and the screen keeps what neither covers.
TEST_F(HookCompose, ClipsStackTheExclusionsAboveTheScreen) {
  GraphRegion r1 = rectRegion(100, 100, 200, 200), r2 = rectRegion(150, 150, 250, 250), r3 = rectRegion(0, 0, 10, 10);
  HGDC e1 = nullptr, e2 = nullptr, e3 = nullptr;
  ASSERT_EQ(SRCCExcludeRegion(r1, &e1, 0, 0, 0), 0u);
  ASSERT_EQ(SRCCExcludeRegion(r2, &e2, 0, 0, 0), 0u);
  struct Probe {
    int32_t x, y;
    bool screen, first, second;
  };
  const Probe probes[] = {
      {50, 50, true, false, false},    {120, 120, false, true, false}, {170, 170, false, false, true},
      {220, 220, false, false, true},  {1023, 767, true, false, false},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.x);
    EXPECT_EQ(inRegion(screen_->clip, p.x, p.y), p.screen);
    EXPECT_EQ(inRegion(e1->clip, p.x, p.y), p.first);
    EXPECT_EQ(inRegion(e2->clip, p.x, p.y), p.second);
  }
  // Entry 0 holds the box around the exclusions above it: 100 to 200 joined with 150 to 250 gives
  // 100 to 250.
  EXPECT_EQ(ctx().exclusions[0].boxAbove, (GraphRect{100, 100, 250, 250}));
  ASSERT_EQ(SRCCExcludeRegion(r3, &e3, 0, 0, 0), 0u);
  // Deleting the lowest exclusion moves the later ones down a slot, so code must not keep an index
  // into exclusions across a delete.
  ASSERT_EQ(SRCCDeleteExclusionRegion(e1), 0u);
  EXPECT_EQ(ctx().exclusionCount, 3u);
  EXPECT_EQ(ctx().exclusions[1].gdc, e2);
  EXPECT_EQ(ctx().exclusions[2].gdc, e3);
  EXPECT_TRUE(inRegion(screen_->clip, 120, 120));  // E1's area is the screen's again
  EXPECT_FALSE(inRegion(screen_->clip, 5, 5));
  EXPECT_TRUE(inRegion(e2->clip, 170, 170));
  ASSERT_EQ(SRCCDeleteExclusionRegion(e3), 0u);
  ASSERT_EQ(SRCCDeleteExclusionRegion(e2), 0u);
  // With no exclusion left the clip is removed altogether, not replaced by a region of full screen
  // size.
  EXPECT_EQ(screen_->clip, nullptr);
  // A fill into an exclusion's context lands at its box.
  ASSERT_EQ(SRCCExcludeRegion(r1, &e1, 0, 0, 0), 0u);
  fill(e1, {0, 0, 5, 5}, 0x01FFFFFF);
  EXPECT_EQ(screenPixel(102, 102), 0xFFFFFFu);
  SRCCDeleteExclusionRegion(e1);
  // Deleting an exclusion leaves the region passed in with the caller, which is why r1 could be
  // used twice and is freed here.
  for (GraphRegion* r : {&r1, &r2, &r3}) Region_destroy(r);
}

TEST_F(HookCompose, PannedExclusionsAreStoredInScreenTermsAndRedrawnOnDelete) {
  ASSERT_EQ(SRCCEnableMode(0x5), 0u);
  SRCCSetViewOffset(100, 50);
  // Set directly, without the size logic, so the view is large enough not to cut the expected
  // copies and the modes stay as enabled.
  ctx().mainW = 1024, ctx().mainH = 768;
  GraphRegion r = rectRegion(200, 200, 300, 250);
  HGDC e = nullptr;
  ASSERT_EQ(SRCCExcludeRegion(r, &e, 0, 0, 0), 0u);
  // The view offset is subtracted: 200 - 100 = 100 and 200 - 50 = 150.
  EXPECT_EQ(boxOf(ctx().exclusions[1].region), (GraphRect{100, 150, 200, 200}));
  // Changing redraws the old area only.
  GraphRegion moved = rectRegion(400, 400, 410, 410);
  blts().clear();
  ASSERT_EQ(SRCCChangeExclusionRegion(e, moved), 0u);
  // Source terms are (200, 200) with size 100 by 50, widened by one pixel at the left and top to
  // (199, 199) and 101 by 51; the screen position is that less the offset.
  EXPECT_EQ(blts(), (std::vector<Blt>{{screen_, 99, 149, 101, 51, ctx().lvbDC, 199, 199, 0xCC}}));
  EXPECT_EQ(boxOf(ctx().exclusions[1].region), (GraphRect{300, 350, 310, 360}));
  blts().clear();
  ASSERT_EQ(SRCCDeleteExclusionRegion(e), 0u);
  // LocalBitBlt(400, 400, 10, 10) through the panned view.
  EXPECT_EQ(blts(), (std::vector<Blt>{{screen_, 299, 349, 11, 11, ctx().lvbDC, 399, 399, 0xCC}}));
  EXPECT_EQ(SRCCChangeExclusionRegion(nullptr, moved), 7u);
  Region_destroy(&r);
  Region_destroy(&moved);
}

// The user pointer given at registration is the log itself, so the callbacks need no global state.
struct CaretLog {
  int hides = 0, shows = 0;
  static void hide(void* u) { static_cast<CaretLog*>(u)->hides++; }
  static void show(void* u) { static_cast<CaretLog*>(u)->shows++; }
};

// The caret rectangle is relative to the window with host id 5, whose origin is (100, 100), so 10,
// 10, 12, 30 becomes 110, 110, 112, 130 on the screen.
TEST_F(HookCompose, CaretIsHiddenAroundCopiesAndShownOncePerOwedEvent) {
  SrccWindow* host = addWindow(5, 100, 100, 399, 299);
  SrccWindow* top = addWindow(6, 0, 0, 50, 50, true);
  CaretLog log;
  SRCC_CARET_INFO caret{1, 1, 10, 10, 12, 30, 5, &log, CaretLog::hide, CaretLog::show};
  HGDC caretDC = nullptr, other = nullptr;
  EXPECT_EQ(SRCCRegisterCaret(nullptr, &caretDC), 2u);
  ASSERT_EQ(SRCCRegisterCaret(&caret, &caretDC), 0u);
  // One caret can be registered at a time; a second request gets 3 until the first is
  // unregistered.
  EXPECT_EQ(SRCCRegisterCaret(&caret, &other), 3u);
  GraphRect screenRect{};
  ASSERT_EQ(GetCaretScreenRect(&screenRect), 1);
  EXPECT_EQ(screenRect, (GraphRect{110, 110, 112, 130}));
  ASSERT_EQ(SRCCEnableMode(0x1), 0u);
  LocalBitBlt(0, 0, 20, 20);  // far from the caret
  EXPECT_EQ(log.hides, 0);
  // Covers 100 to 119 and so touches the caret at 110: one hide before the copy and one show after
  // it.
  LocalBitBlt(100, 100, 20, 20);
  EXPECT_EQ(log.hides, 1);
  EXPECT_EQ(log.shows, 1);
  // The owner draws its caret: cut to the caret size, placed on the screen.
  HGDC memory = nullptr;
  GDC_createCompatible(screen_, &memory);
  blts().clear();
  hooks_->bitBlt(caretDC, 0, 0, 8, 40, memory, 0, 0, 0xCC, nullptr);
  ASSERT_EQ(blts().size(), 1u);
  EXPECT_EQ(blts()[0], (Blt{ctx().caretWorkDC, 110, 110, 2, 20, memory, 0, 0, 0xCC}));
  GDC_destroy(&memory);
  // Window events: covered twice, then free again.
  log = {};
  // The topmost window now overlaps the caret's corner, so each event leaves its show owed and
  // nCallsWaiting grows to 2.
  top->left = 105, top->top = 105, top->right = 120, top->bottom = 120;
  for (int i = 0; i < 2; ++i) {
    SRCCBeforeWinEventNotify();
    SRCCAfterWinEventNotify();
  }
  EXPECT_EQ(ctx().nCallsWaiting, 2);
  EXPECT_EQ(log.shows, 0);
  // Once the caret is free, the next event pays the two owed shows and its own, so hides and shows
  // balance at three.
  top->left = 500, top->right = 600;
  SRCCBeforeWinEventNotify();
  SRCCAfterWinEventNotify();
  EXPECT_EQ(log.hides, 3);
  EXPECT_EQ(log.shows, 3);
  EXPECT_EQ(ctx().nCallsWaiting, 0);
  host->visible = 0;
  EXPECT_EQ(GetCaretScreenRect(nullptr), 0);
  EXPECT_EQ(SRCCUnregisterCaret(memory), 2u);
  EXPECT_EQ(SRCCUnregisterCaret(caretDC), 0u);
  EXPECT_EQ(SRCCUnregisterCaret(caretDC), 4u);
}

TEST_F(HookCompose, GlobalContextIsTheLvb) {
  HGDC out = nullptr;
  EXPECT_EQ(SRCCGetGlobalDC(nullptr), 2u);
  // Without an LVB there is no context to hand out, and the call answers 5.
  EXPECT_EQ(SRCCGetGlobalDC(&out), 5u);
  SRCCEnableMode(0x1);
  EXPECT_EQ(SRCCGetGlobalDC(&out), 0u);
  EXPECT_EQ(out, ctx().lvbDC);
}

// The engine's repaint callback only reads the region; under ASan a region
// kept by nobody would show as a leak at exit.
int gRepaints = 0;
// Must not destroy the region: the redraw request frees it after the callback returns.
void readOnlyRepaint(GraphRegion* region) {
  if (region && *region) gRepaints++;
}

TEST_F(HookCompose, ThousandRepaintRequestsFreeEveryRegionOnce) {
  SRCCRegisterCallback(readOnlyRepaint, 0);
  for (int i = 0; i < 1000; ++i) {
    GraphRegion r = rectRegion(i % 100, 0, i % 100 + 10, 10);
    // The request consumes the region and clears the caller's pointer, so there is nothing to
    // destroy in the loop.
    ASSERT_EQ(SRCCRedrawRegion(&r), 0u);
    ASSERT_EQ(r, nullptr);
  }
  EXPECT_EQ(gRepaints, 1000);
  // Each LVB made and removed asks for two repaints of regions of its own.
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(SRCCEnableMode(0x1), 0u);
    ASSERT_EQ(SRCCDisableMode(0x1), 0u);
  }
  // 1000 direct requests plus 20 rounds of two repaints make 1040.
  EXPECT_EQ(gRepaints, 1040);
}

// The exclusion contexts are never deleted by the test: destroying the screen context through the
// hooks has to release them, while the region r remains the caller's.
TEST_F(HookCompose, NewScreenContextReleasesTheOldExclusions) {
  GraphRegion r = rectRegion(10, 10, 20, 20);
  HGDC e1 = nullptr, e2 = nullptr;
  ASSERT_EQ(SRCCExcludeRegion(r, &e1, 0, 0, 0), 0u);
  ASSERT_EQ(SRCCExcludeRegion(r, &e2, 0, 0, 0), 0u);
  ASSERT_EQ(hooks_->destroy(&screen_), 0u);
  ASSERT_EQ(GDC_create(&window_, &screen_), kGraphOk);
  ASSERT_EQ(GA_MacAPI_InitialiseGDC(&window_, 32), 0);
  // Succeeds only because the destroy hook forgot the old screen context; with one still set the
  // call answers 1.
  ASSERT_EQ(SRCCSetScreenDC(screen_), 0u);
  EXPECT_EQ(ctx().exclusionCount, 1u);
  EXPECT_EQ(ctx().exclusions[0].gdc, screen_);
  EXPECT_EQ(ctx().exclusions[1].gdc, nullptr);
  EXPECT_EQ(ctx().exclusions[1].region, nullptr);
  Region_destroy(&r);
}

}  // namespace
