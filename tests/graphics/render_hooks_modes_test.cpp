// The render-hook interface's modes and size logic, the local video buffer's
// users, its copies to the screen and the hooks that redirect or shift.

#include <gtest/gtest.h>

#include <vector>

#include "render_hooks_fixture.h"

// Needed at global scope for gtest and std::vector, whose templates find it by argument-dependent
// lookup.
static bool operator==(const GraphRect& a, const GraphRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

namespace {

using hooktest::Blt;
using hooktest::blts;

// Keeps the bounding boxes of requested repaints. The fixture does not clear this log between
// tests, so a further test using it has to start by emptying it.
struct Repaints {
  static std::vector<GraphRect>& boxes() {
    static std::vector<GraphRect> b;
    return b;
  }
  // Only reads the region; the layer that called back still owns and frees it.
  static void record(GraphRegion* r) {
    GraphRect box{};
    Region_getBox(*r, &box);
    boxes().push_back(box);
  }
};

class RenderHookModes : public hooktest::Session {};

// A request is handled bit by bit, so the order of handling decides the result: a mode that
// depends on the LVB succeeds if the LVB exists by the time its bit is reached.
TEST_F(RenderHookModes, EnableRequestsFollowTheModeRules) {
  struct Case {
    const char* name;
    uint32_t before;     // enabled first (0x1 creates the LVB)
    uint32_t userModes;  // for requests with 0x80000
    uint32_t request;
    uint32_t rc;
    uint32_t after;
  };
  // In 0x5 the LVB is made before panning is looked at, so both succeed. In 0x20004 panning is
  // looked at first and refused, yet the forced LVB is still made: the call returns 1 and leaves
  // 0x20001.
  const Case cases[] = {
      {"panning needs the LVB", 0, 0, 0x4, 1, 0},
      {"scaling needs the LVB", 0, 0, 0x8, 1, 0},
      {"deferred needs the LVB", 0, 0, 0x10000, 1, 0},
      {"LVB with panning", 0, 0, 0x5, 0, 0x5},
      {"nothing", 0, 0, 0, 0, 0},
      {"caller bits need nothing", 0, 0, 0x32, 0, 0x32},
      {"user modes add deferred", 0x1, 0x10000, 0x80000, 0, 0x10001},
      {"user LVB bit comes too late", 0, 0x1, 0x80000, 0, 0},
      {"forced LVB comes last", 0, 0, 0x20004, 1, 0x20001},
      {"forced LVB after LVB", 0x1, 0, 0x2000C, 0, 0x2000D},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set for each row, since user modes left from an earlier row would leak into a later request
    // with 0x80000.
    SRCCSetUserModes(c.userModes);
    if (c.before) {
      ASSERT_EQ(SRCCEnableMode(c.before), 0u);
    }
    EXPECT_EQ(SRCCEnableMode(c.request), c.rc);
    EXPECT_EQ(mode(), c.after);
    if (c.after & 0x1) {
      EXPECT_NE(ctx().lvbDC, nullptr);
    }
    // The LVB and the bits are reset by hand because a row can end with several users or modes,
    // and the next has to start from nothing.
    DestroyLVB();
    ctx().uiSRCCStatusFlag = 0;
  }
}

// Enabling 0x1 twice counts two users. The first disable returns 6 and keeps the buffer; the
// second removes it.
TEST_F(RenderHookModes, LvbUsersAreCountedAndTheLastDisableRemovesIt) {
  SRCCRegisterCallback(Repaints::record, 0);
  ASSERT_EQ(SRCCEnableMode(0x1), 0u);
  ASSERT_NE(ctx().lvbBitmap, nullptr);
  // The buffer is 32 pixels larger than the session in each direction: 1024 + 32 = 1056 and 768 +
  // 32 = 800.
  EXPECT_EQ(ctx().lvbBitmap->width, 1056);
  EXPECT_EQ(ctx().lvbBitmap->height, 800);
  // The new LVB asks for the whole buffer to be repainted.
  ASSERT_EQ(Repaints::boxes().size(), 1u);
  EXPECT_EQ(Repaints::boxes()[0], (GraphRect{0, 0, 1056, 800}));
  ASSERT_EQ(SRCCEnableMode(0x1), 0u);
  EXPECT_EQ(ctx().lvbUsers, 2u);
  EXPECT_EQ(SRCCDisableMode(0x1), 6u);
  EXPECT_EQ(mode() & 0x1, 0x1u);
  EXPECT_NE(ctx().lvbDC, nullptr);
  EXPECT_EQ(SRCCDisableMode(0x1), 0u);
  EXPECT_EQ(mode() & 0x1, 0u);
  EXPECT_EQ(ctx().lvbDC, nullptr);
  ASSERT_EQ(Repaints::boxes().size(), 2u);
  // The repaint after removal covers the session size, without the buffer's extra 32 pixels.
  EXPECT_EQ(Repaints::boxes()[1], (GraphRect{0, 0, 1024, 768}));
}

TEST_F(RenderHookModes, LvbRequestedBeforeTheScreenContextIsMadeWhenBothSizesAreKnown) {
  HGDC screen = ctx().hScreenDC;
  // Hides the screen context from the layer while the session size stays known, so the LVB lacks
  // just this one input.
  ctx().hScreenDC = nullptr;
  HGDC none = reinterpret_cast<HGDC>(1);
  EXPECT_EQ(hooks_->createCompatible(nullptr, &none), 0x80000013u);
  EXPECT_EQ(none, nullptr);
  // The call fails but the mode bit is kept as a pending request, which SRCCSetScreenDC then
  // fulfils.
  EXPECT_EQ(SRCCEnableMode(0x1), 1u);
  EXPECT_EQ(mode(), 0x1u);
  EXPECT_EQ(ctx().lvbDC, nullptr);
  ASSERT_EQ(SRCCSetScreenDC(screen), 0u);
  EXPECT_NE(ctx().lvbDC, nullptr);
  EXPECT_EQ(SRCCSetScreenDC(screen), 1u);  // already set
}

TEST_F(RenderHookModes, ResourceShortageRefusesTheLvbAndClearsItsBits) {
  // A result of 0 refuses the buffer. The callback refuses just the session size of 1024 by 768,
  // so it also checks which dimensions it is asked about.
  SRCCRegisterResCheckCallback([](int32_t w, int32_t h, uint32_t* result) { *result = (w == 1024 && h == 768) ? 0 : 1; },
                               0);
  EXPECT_EQ(SRCCGetResourceStatus(), 1u);
  EXPECT_EQ(SRCCEnableMode(0x1), 1u);
  // Unlike the case of a missing screen context, a refusal for lack of resources leaves no pending
  // bit behind.
  EXPECT_EQ(mode(), 0u);
  EXPECT_EQ(SRCCAskForLVB(), 1u);
  SRCCRegisterResCheckCallback([](int32_t, int32_t, uint32_t*) {}, 0);  // leaves the preset 1: allowed
  EXPECT_EQ(SRCCAskForLVB(), 0u);
  // Records that this LVB came from SRCCAskForLVB, a state the size logic also clears when it no
  // longer needs the buffer.
  EXPECT_EQ(ctx().autoLvb, 1u);
}

// A view smaller than the session turns on panning; a main window that differs from the view turns
// on scaling and deferred refresh. Either one needs the LVB.
TEST_F(RenderHookModes, SizeLogicTurnsLvbPanningScalingAndDeferredOnAndOff) {
  ASSERT_EQ(SRCCSetSessionWndSize(1280, 1024), 0u);
  struct Step {
    int32_t viewW, viewH, mainW, mainH;
    uint32_t mode;
  };
  // With a session of 1280 by 1024, the third row has a smaller view and a main window smaller
  // still, so both conditions hold. The rows run in sequence and also test the changes from one
  // state to the next.
  const Step steps[] = {
      {1024, 768, 1024, 768, 0x1 | 0x4},            // pan only
      {1280, 1024, 1024, 768, 0x1 | 0x8 | 0x10000},  // scale only
      {1024, 768, 800, 600, 0x1 | 0x4 | 0x8 | 0x10000},
      {1280, 1024, 1280, 1024, 0},  // all equal: everything the size logic turned on goes
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.mainW);
    ASSERT_EQ(SRCCSetViewSize(s.viewW, s.viewH), 0u);
    // The mode is checked after both sizes are set, since between the two calls the view and the
    // main window may differ for a moment.
    ASSERT_EQ(SRCCSetMainWndSize(s.mainW, s.mainH), 0u);
    EXPECT_EQ(mode(), s.mode);
    EXPECT_EQ(ctx().lvbDC != nullptr, (s.mode & 1) != 0);
    EXPECT_EQ(ctx().deferredTimer != nullptr, (s.mode & 0x10000) != 0);
  }
  EXPECT_EQ(ctx().autoLvb, 0u);
  EXPECT_EQ(ctx().sizeLogicDeferred, 0u);
  EXPECT_EQ(SRCCSetMainWndSize(0, 5), 1u);
}

// Shrinking the main window turns scaling on and restoring it turns scaling off; the buffer must
// survive because 0x20000 still holds it.
TEST_F(RenderHookModes, ForcedLvbSurvivesTheSizeLogic) {
  ASSERT_EQ(SRCCEnableMode(0x20000), 0u);
  SRCCSetViewSize(1024, 768);
  SRCCSetMainWndSize(512, 384);
  SRCCSetMainWndSize(1024, 768);
  EXPECT_EQ(mode() & 0x20001, 0x20001u);
  EXPECT_EQ(SRCCDisableMode(0x20000), 0u);
  EXPECT_EQ(mode() & 0x20001, 0u);
}

TEST_F(RenderHookModes, SessionSizeChangeRebuildsTheLvbOnlyWhenItDiffers) {
  ASSERT_EQ(SRCCEnableMode(0x1), 0u);
  GraphRect dot{5, 5, 6, 6};
  GBrush* red = nullptr;
  Brush_createSolid(0x010000FF, &red);
  // Draws with the graphics layer directly instead of the hooks, which would copy the dot to the
  // screen and make it useless as a sign of a rebuild.
  GDC_selectBrush(ctx().lvbDC, red);
  GDC_fillRect(ctx().lvbDC, &dot);  // only in the LVB, not on the screen
  GDC_selectBrush(ctx().lvbDC, nullptr);
  Brush_destroy(&red);
  ASSERT_EQ(lvbPixel(5, 5), 0xFF0000u);
  SRCCSetSessionWndSize(1024, 768);
  EXPECT_EQ(lvbPixel(5, 5), 0xFF0000u);
  SRCCSetSessionWndSize(1024, 700);
  ASSERT_NE(ctx().lvbBitmap, nullptr);
  // 700 + 32 = 732.
  EXPECT_EQ(ctx().lvbBitmap->height, 732);
  EXPECT_EQ(lvbPixel(5, 5), 0u);  // rebuilt from the screen
  // The rebuild keeps the user count, so the number of disables needed stays the same.
  EXPECT_EQ(ctx().lvbUsers, 1u);
  EXPECT_EQ(SRCCSetSessionWndSize(0, 700), 1u);
}

// The copy starts one pixel further left and up and grows by one: 10, 20, 30, 40 becomes 9, 19,
// 31, 41. At the corner (0, 0) there is no room for the margin and the size stays 10 by 10.
TEST_F(RenderHookModes, LocalBitBltCopiesWithAOnePixelMarginCutToTheLvb) {
  struct Case {
    const char* name;
    bool panning;
    int32_t x, y, w, h;
    std::vector<Blt> expected;  // dst and src filled in below
  };
  // The panned rows use an offset of (100, 50) and a main window of 320 by 240, so the view ends
  // at x = 420 and y = 290. A request at y = 291 copies nothing, and one at x = 150 lands at 149 -
  // 100 = 49 with its margin.
  const Case cases[] = {
      {"plain", false, 10, 20, 30, 40, {{nullptr, 9, 19, 31, 41, nullptr, 9, 19, 0xCC}}},
      {"top-left corner", false, 0, 0, 10, 10, {{nullptr, 0, 0, 10, 10, nullptr, 0, 0, 0xCC}}},
      {"panned view", true, 90, 40, 20, 20, {{nullptr, -1, -1, 12, 12, nullptr, 99, 49, 0xCC}}},
      {"panned, right end inside", true, 150, 100, 10, 10, {{nullptr, 49, 49, 11, 11, nullptr, 149, 99, 0xCC}}},
      {"panned, left of the view", true, 50, 40, 20, 20, {}},
      {"panned, below the view", true, 150, 291, 10, 10, {}},
      {"panned, cut at the view's right", true, 410, 60, 30, 5, {{nullptr, 309, 9, 12, 6, nullptr, 409, 59, 0xCC}}},
  };
  ASSERT_EQ(SRCCEnableMode(0x1), 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bits, offset and size are written directly so that the size logic cannot change the
    // modes during a row.
    ctx().uiSRCCStatusFlag = c.panning ? 0x5 : 0x1;
    ctx().viewX = c.panning ? 100 : 0;
    ctx().viewY = c.panning ? 50 : 0;
    ctx().mainW = 320;
    ctx().mainH = 240;
    blts().clear();
    LocalBitBlt(c.x, c.y, c.w, c.h);
    std::vector<Blt> want = c.expected;
    // Both contexts exist only at run time, so the table leaves them null and they are filled in
    // here.
    for (Blt& b : want) b.dst = screen_, b.src = ctx().lvbDC;
    EXPECT_EQ(blts(), want);
  }
}

// With 0x20000 set, LVB_BitBlt leaves the screen alone and only an explicit render request copies.
TEST_F(RenderHookModes, LvbBitBltRoutesByDeferredAndForcedModes) {
  ASSERT_EQ(SRCCEnableMode(0x20000), 0u);  // forced: nothing reaches the screen at once
  blts().clear();
  LVB_BitBlt(10, 10, 20, 20);
  EXPECT_TRUE(blts().empty());
  LVB_HeadlessRenderRequest(10, 10, 20, 20);
  EXPECT_EQ(blts().size(), 1u);
  ctx().uiSRCCStatusFlag &= ~0x20000u;
  blts().clear();
  LVB_BitBlt(10, 10, 20, 20);
  // The last two arguments of LVB_BitBlt are right and bottom edges, unlike LocalBitBlt's width
  // and height: 20 - 10 = 10, plus the margin of one, gives 11.
  EXPECT_EQ(blts(), (std::vector<Blt>{{screen_, 9, 9, 11, 11, ctx().lvbDC, 9, 9, 0xCC}}));
}

TEST_F(RenderHookModes, HooksDrawIntoTheLvbAndBringTheAreaToTheScreen) {
  ASSERT_EQ(SRCCEnableMode(0x1), 0u);
  fill(screen_, {100, 100, 110, 105}, 0x0100FF00);
  EXPECT_EQ(lvbPixel(100, 100), 0x00FF00u);
  // The last pixel inside the half-open rectangle; (110, 105) is just outside it.
  EXPECT_EQ(screenPixel(109, 104), 0x00FF00u);
  EXPECT_EQ(screenPixel(110, 105), 0u);
  // Attributes of the screen go to the LVB only and are recorded.
  ASSERT_EQ(hooks_->setROP2(screen_, 7), kGraphOk);
  EXPECT_EQ(ctx().screenRop2, 7);
  EXPECT_EQ(ctx().lvbDC->rop2, 7);
  // The screen context keeps its own value, so the getter has to answer from the redirected state
  // and not from screen_.
  EXPECT_NE(screen_->rop2, 7);
  int32_t rop = 0;
  hooks_->getROP2(screen_, &rop);
  EXPECT_EQ(rop, 7);
  // Refused for the screen context, whose bitmap has to stay selected.
  EXPECT_EQ(hooks_->selectBitmap(screen_, nullptr), 1u);
  EXPECT_NE(screen_->bitmap, nullptr);
  // A stretch changes nothing anywhere.
  uint32_t pixel = 0x00FFFFFF;
  GBitmapInfo info{1, 1, 8, nullptr};
  EXPECT_EQ(hooks_->stretchBits(screen_, 0, 0, 1, 1, 0, 0, 1, 1, &pixel, &info, 0xCC), 0x8FFFFFFFu);
  EXPECT_EQ(lvbPixel(0, 0), 0u);
  EXPECT_EQ(screenPixel(0, 0), 0u);
}

// lineTo does not advance the recorded position: the second area again starts at (0, 0), not at
// (10, 0), and is 20 + 1 by 5 + 1.
TEST_F(RenderHookModes, LineDirtyRectanglesStartAtTheRecordedMovePosition) {
  ASSERT_EQ(SRCCEnableMode(0x1), 0u);
  hooks_->moveTo(screen_, 0, 0);
  blts().clear();
  hooks_->lineTo(screen_, 10, 0);
  hooks_->lineTo(screen_, 20, 5);
  HGDC lvb = ctx().lvbDC;
  // LocalBitBlt(0, 0, 11, 2) and (0, 0, 21, 6), each with its margin cut at the edge.
  EXPECT_EQ(blts(), (std::vector<Blt>{{screen_, 0, 0, 11, 2, lvb, 0, 0, 0xCC}, {screen_, 0, 0, 21, 6, lvb, 0, 0, 0xCC}}));
}

// Without an LVB the offset is subtracted from screen coordinates alone: 100, 100 becomes 90, 80
// as a destination and 50, 60 becomes 40, 40 as a source. Positions in the memory context are
// unchanged.
TEST_F(RenderHookModes, WithoutLvbAViewOffsetShiftsScreenDrawing) {
  ASSERT_EQ(SRCCSetViewOffset(10, 20), 0u);
  HGDC memory = nullptr;
  ASSERT_EQ(GDC_createCompatible(screen_, &memory), kGraphOk);
  blts().clear();
  hooks_->bitBlt(screen_, 100, 100, 5, 5, memory, 0, 0, 0xCC, nullptr);
  hooks_->bitBlt(screen_, 100, 100, 5, 5, screen_, 50, 60, 0xCC, nullptr);
  hooks_->bitBlt(memory, 0, 0, 5, 5, screen_, 50, 60, 0xCC, nullptr);
  EXPECT_EQ(blts(), (std::vector<Blt>{{screen_, 90, 80, 5, 5, memory, 0, 0, 0xCC},
                                      {screen_, 90, 80, 5, 5, screen_, 40, 40, 0xCC},
                                      {memory, 0, 0, 5, 5, screen_, 40, 40, 0xCC}}));
  // A fill lands shifted and the caller's rectangle stays as given.
  GraphRect r{30, 40, 35, 45};
  GBrush* blue = nullptr;
  Brush_createSolid(0x01FF0000, &blue);
  hooks_->selectBrush(screen_, blue);
  hooks_->fillRect(screen_, &r);
  hooks_->selectBrush(screen_, nullptr);
  Brush_destroy(&blue);
  EXPECT_EQ(r.left, 30);
  // The fill at (30, 40) lands at (30 - 10, 40 - 20) = (20, 20).
  EXPECT_EQ(screenPixel(20, 20), 0x0000FFu);
  EXPECT_EQ(screenPixel(30, 40), 0u);
  // Clip regions: shifted copy with an offset, as given without one.
  GraphRect c{100, 100, 200, 200};
  GraphRegion clip = nullptr;
  Region_create(1, &c, &clip);
  hooks_->selectClipRegion(screen_, clip);
  // The caller's own region is remembered unshifted, while the context gets the shifted one, box
  // 90, 80, 190, 180.
  EXPECT_EQ(ctx().screenClip, clip);
  ASSERT_NE(screen_->clip, nullptr);
  EXPECT_EQ(screen_->clip->box, (GraphRect{90, 80, 190, 180}));
  SRCCSetViewOffset(0, 0);
  // Selected again so that the clip is worked out with the new offset.
  hooks_->selectClipRegion(screen_, clip);
  EXPECT_EQ(screen_->clip->box, (GraphRect{100, 100, 200, 200}));
  // The layer remembers the caller's pointer, so the clip is deselected before the region is
  // destroyed.
  hooks_->selectClipRegion(screen_, nullptr);
  Region_destroy(&clip);
  GDC_destroy(&memory);
}

TEST_F(RenderHookModes, DestroyingTheScreenContextThroughTheHooksRemovesEverything) {
  // These two sizes switch on scaling with deferred refresh, so an LVB, a timer and scale
  // parameters all exist when the screen context goes.
  SRCCSetViewSize(1024, 768);
  SRCCSetMainWndSize(512, 384);
  ASSERT_NE(ctx().deferredTimer, nullptr);
  ASSERT_EQ(SRCC_scaleParams().valid, 1u);
  HGDC none = nullptr;
  EXPECT_EQ(hooks_->destroy(&none), 0x80000002u);
  EXPECT_EQ(hooks_->destroy(&screen_), 0u);
  EXPECT_EQ(ctx().hScreenDC, nullptr);
  EXPECT_EQ(ctx().lvbDC, nullptr);
  EXPECT_EQ(ctx().deferredTimer, nullptr);
  EXPECT_EQ(SRCC_scaleParams().valid, 0u);
  // The LVB and deferred bits must go with the objects they describe.
  EXPECT_EQ(mode() & 0x10001, 0u);
}

TEST_F(RenderHookModes, SmallProceduresAnswerAsDocumented) {
  uint32_t caps = 0;
  EXPECT_EQ(SRCCQueryCapabilities(&caps), 0u);
  EXPECT_EQ(caps, 0x1001Fu);
  EXPECT_EQ(SRCCQueryCapabilities(nullptr), 1u);
  struct Dim {
    int32_t w, h, ew, eh;
  };
  // The expected width is the next multiple of 8 (1001 gives 1008), while the height goes to the
  // nearest one (700 gives 704, 770 gives 768) but not below 8.
  for (Dim d : {Dim{1001, 700, 1008, 704}, Dim{1020, 770, 1024, 768}, Dim{8, 1, 8, 8}}) {
    int32_t w = d.w, h = d.h;
    EXPECT_EQ(SRCCAdjustDimensions(&w, &h), 0u);
    EXPECT_EQ(w, d.ew);
    EXPECT_EQ(h, d.eh);
  }
  EXPECT_EQ(SRCCAdjustDimensions(nullptr, nullptr), 1u);
  EXPECT_EQ(SRCCSetDeferredRefreshTime(19), 7u);
  // The same code 7 answers a period below 20 and a valid one set without a timer, but the second
  // is stored and used when the timer is made.
  EXPECT_EQ(SRCCSetDeferredRefreshTime(50), 7u);  // no timer yet: kept for later
  uint32_t ms = 0;
  SRCCGetDeferredRefreshTime(&ms);
  EXPECT_EQ(ms, 50u);
  ASSERT_EQ(SRCCEnableMode(0x10001), 0u);
  ASSERT_NE(ctx().deferredTimer, nullptr);
  EXPECT_EQ(ctx().deferredTimer->period, 50u);
  // With a timer running, the period changes at once and the call returns 0.
  EXPECT_EQ(SRCCSetDeferredRefreshTime(20), 0u);
  EXPECT_EQ(ctx().deferredTimer->period, 20u);
  EXPECT_EQ(SRCCSetViewOffset(-1, 0), 1u);
  EXPECT_EQ(SRCCSetViewSize(0, 1), 1u);
  EXPECT_EQ(SRCCUnRegisterSeamless(), 4u);
  const SRCCApiTable* table = nullptr;
  EXPECT_EQ(SRCCLoad(&table), 0u);
  EXPECT_EQ(table->enableMode, &SRCCEnableMode);
  EXPECT_EQ(table->getWindowFromHostId, &SRCCGetWindowFromHostId);
}

// The user pointer refers to an int that tells the registrations apart, as they share one
// callback.
struct Heard {
  static std::vector<std::pair<int, uint32_t>>& log() {
    static std::vector<std::pair<int, uint32_t>> l;
    return l;
  }
  static void cb(uint32_t modes, void* user) { log().push_back({*static_cast<int*>(user), modes}); }
};

TEST_F(RenderHookModes, WindowChangeChainCallsNewestFirstAndUnlinksById) {
  int a = 1, b = 2;
  int32_t idA = -1, idB = -1;
  ASSERT_EQ(SRCCRegisterWindowSizeChangeCallback(Heard::cb, &a, &idA), 0u);
  ASSERT_EQ(SRCCRegisterWindowSizeChangeCallback(Heard::cb, &b, &idB), 0u);
  EXPECT_EQ(idA, 0);
  EXPECT_EQ(idB, 1);
  EXPECT_EQ(SRCCRegisterWindowSizeChangeCallback(nullptr, &a, nullptr), 1u);
  SRCCSetViewOffset(1, 1);
  // The newer registration is called first. Both hear a mode of 0, since nothing has been enabled.
  EXPECT_EQ(Heard::log(), (std::vector<std::pair<int, uint32_t>>{{2, 0}, {1, 0}}));
  EXPECT_EQ(SRCCUnregisterWindowSizeChangeCallback(0), 0u);
  EXPECT_EQ(SRCCUnregisterWindowSizeChangeCallback(7), 1u);
  Heard::log().clear();
  SRCCEnableMode(0x2);
  SCRRNotifyWindowChangeEvent();
  // A single entry shows that enabling 0x2 sent no notification of its own and that the unlinked
  // callback stays silent.
  EXPECT_EQ(Heard::log(), (std::vector<std::pair<int, uint32_t>>{{2, 0x2}}));
  int32_t idC = -1;
  SRCCRegisterWindowSizeChangeCallback(Heard::cb, &a, &idC);
  EXPECT_EQ(idC, 2);  // ids are never reused
  // The chain holds the addresses of the locals a and b, so these entries have to go before the
  // test returns.
  SRCCUnregisterWindowSizeChangeCallback(1);
  SRCCUnregisterWindowSizeChangeCallback(2);
  SRCCDisableMode(0x2);
}

// Ownership follows the result: with 1 the region was not handled and remains the caller's, while
// with 0 it has been consumed and the pointer cleared.
TEST_F(RenderHookModes, RedrawWithoutLvbOrCallbackLeavesTheRegionWithTheCaller) {
  GraphRect r{0, 0, 10, 10};
  GraphRegion region = nullptr;
  Region_create(1, &r, &region);
  EXPECT_EQ(SRCCRedrawRegion(&region), 1u);
  EXPECT_NE(region, nullptr);
  GraphRegion none = nullptr;
  EXPECT_EQ(SRCCRedrawRegion(&none), 0u);
  // With an LVB the region's rectangles are copied and the region is freed.
  ASSERT_EQ(SRCCEnableMode(0x1), 0u);
  blts().clear();
  EXPECT_EQ(SRCCRedrawRegion(&region), 0u);
  EXPECT_EQ(region, nullptr);
  EXPECT_EQ(blts(), (std::vector<Blt>{{screen_, 0, 0, 10, 10, ctx().lvbDC, 0, 0, 0xCC}}));
}

}  // namespace

namespace {

// The first load registered the hook table under the graphics library's name, so a second load
// must still take the real table; forwarding to its own hooks would recurse without end.
TEST_F(RenderHookModes, LoadingTwiceKeepsForwardingToTheGraphicsLayer) {
  ASSERT_EQ(SRCC_GAI_HookLoad(), 0u);
  EXPECT_EQ(ctx().graph, Graph_getTable());
  EXPECT_EQ(ctx().deferredRefreshMs, 20u);
  EXPECT_EQ(ctx().hScreenDC, nullptr);  // everything else starts from zero
  // Accepted because the reload cleared the old screen context, so the fill below runs through the
  // freshly loaded state.
  ASSERT_EQ(SRCCSetScreenDC(screen_), 0u);
  fill(screen_, {1, 1, 2, 2}, 0x01FFFFFF);
  EXPECT_EQ(screenPixel(1, 1), 0xFFFFFFu);
}

}  // namespace
