#pragma once
// A session for the render-hook tests: the real graphics layer with its
// screen context and back buffer, the hook table loaded over it, a manual
// clock for the deferred-refresh timer, and a record of every block transfer
// the layer makes into the graphics layer.

#include <gtest/gtest.h>

#include <vector>

#include "engine/core/display.h"
#include "engine/core/engine_object.h"
#include "graphics/graph.h"
#include "graphics/render_hooks/render_hooks.h"
#include "graphics/screen.h"
#include "platform/clock.h"
#include "runtime/library_registry.h"

namespace hooktest {

struct Blt {
  HGDC dst;
  int32_t x, y, w, h;
  HGDC src;
  int32_t sx, sy;
  uint32_t rop;
  bool operator==(const Blt&) const = default;
};

inline std::vector<Blt>& blts() {
  static std::vector<Blt> log;
  return log;
}

inline const OrvGraphTable*& realTable() {
  static const OrvGraphTable* t = nullptr;
  return t;
}

inline uint32_t recordingBitBlt(HGDC d, int32_t x, int32_t y, int32_t w, int32_t h, HGDC s, int32_t sx, int32_t sy,
                                uint32_t rop, GraphRegion* out) {
  blts().push_back({d, x, y, w, h, s, sx, sy, rop});
  return realTable()->bitBlt(d, x, y, w, h, s, sx, sy, rop, out);
}

class Session : public ::testing::Test {
 protected:
  void start(int32_t w, int32_t h) {
    platform::setClock(&clock_);
    ASSERT_EQ(Graph_Load(), kGraphOk);
    window_.visible = 1;
    window_.nativeView = &window_;
    window_.sessionWidth = window_.visibleWidth = window_.drawingWidth = w;
    window_.sessionHeight = window_.visibleHeight = window_.drawingHeight = h;
    ASSERT_EQ(GDC_create(&window_, &screen_), kGraphOk);
    ASSERT_EQ(GA_MacAPI_InitialiseGDC(&window_, 32), 0);
    Wnd_setCurrent(&window_);
    Eng_setFlag(ENG_FLAG_CONNECTED);  // the current window is handed out while connected
    ASSERT_EQ(SRCC_GAI_HookLoad(), 0u);
    const void* registered = nullptr;
    ASSERT_EQ(LibRegistry_get("ORVGRAPH", nullptr, &registered, nullptr), 0);
    ASSERT_EQ(registered, &SRCCHookTable);
    realTable() = SRCC_localContext().graph;
    recording_ = *realTable();
    recording_.bitBlt = recordingBitBlt;
    SRCC_localContext().graph = &recording_;
    hooks_ = &SRCCHookTable;
    ASSERT_EQ(SRCCSetScreenDC(screen_), 0u);
    ASSERT_EQ(SRCCSetSessionWndSize(w, h), 0u);
  }
  void SetUp() override { start(1024, 768); }
  void TearDown() override {
    if (screen_) {
      EXPECT_EQ(hooks_->destroy(&screen_), kGraphOk);
    }
    DestroyLVB();
    Wnd_setCurrent(nullptr);
    Eng_clearFlag(ENG_FLAG_CONNECTED);
    Graph_Unload();
    blts().clear();
    platform::setClock(nullptr);
  }
  LocalContext& ctx() { return SRCC_localContext(); }
  uint32_t mode() { return ctx().uiSRCCStatusFlag; }
  // Pixel (x, y) of the screen surface as 0x00RRGGBB.
  uint32_t screenPixel(int32_t x, int32_t y) {
    const GBitmap* b = screen_->bitmap;
    const uint8_t* p = b->pixels + ptrdiff_t(y) * b->rowStride + 4 * x;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
  }
  uint32_t lvbPixel(int32_t x, int32_t y) {
    const GBitmap* b = ctx().lvbDC->bitmap;
    const uint8_t* p = b->pixels + ptrdiff_t(y) * b->rowStride + 4 * x;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
  }
  // A solid fill through the hook table.
  void fill(HGDC dc, GraphRect r, uint32_t colour) {
    GBrush* brush = nullptr;
    ASSERT_EQ(hooks_->brushCreateSolid(colour, &brush), kGraphOk);
    hooks_->selectBrush(dc, brush);
    hooks_->fillRect(dc, &r);
    hooks_->selectBrush(dc, nullptr);
    hooks_->brushDestroy(&brush);
  }
  // Passes of the deferred-refresh timer's group after `ms` of clock time.
  void tick(uint32_t ms) {
    clock_.advanceMs(ms);
    if (TimerHandle t = ctx().deferredTimer) {
      EventSource* s = &t->group->header;
      s->passProc(s->passData, s);
    }
  }

  platform::ManualClock clock_;
  EngineWindow window_;
  HGDC screen_ = nullptr;
  OrvGraphTable recording_{};
  const OrvGraphTable* hooks_ = nullptr;
};

}  // namespace hooktest
