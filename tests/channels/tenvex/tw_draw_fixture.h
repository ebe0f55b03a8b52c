/*
 * Runs drawing commands through the channel from end to end and lets tests look at the results.
 * SetUp opens a session with four surfaces, and a test that needs another setup calls stop and
 * then start with its own values. Commands are built in the shared writer and passed to send,
 * after which tests read pixels, channel state, recorded packets or the two service logs. The
 * session and the screen context live and die together, so pointers taken from them are void after
 * stop.
 */
#pragma once
// A Tenvex session drawing into a real screen context (a 64 x 48 back
// buffer of 32 bits), with the recording winstation driver of tw_harness.

#include <gtest/gtest.h>

#include <vector>

#include "channels/tenvex/tw_draw.h"
#include "desktop_host.h"
#include "engine/core/display.h"
#include "graphics/screen.h"
#include "tw_harness.h"

namespace twdraw {

using testhost::tenvex::TwWriter;
using Bytes = std::vector<uint8_t>;

constexpr int32_t kW = 64, kH = 48;

class Draw : public ::testing::Test {
 protected:
  void SetUp() override { start(4, 0); }
  void TearDown() override { stop(); }

  // The ASSERT macros return from this function only, so a test body that calls it directly runs
  // on after a failure.
  void start(uint16_t surfaces, uint8_t frameMode) {
    ASSERT_EQ(Graph_Load(), kGraphOk);  // the registered layer answers for its capabilities
    GA_MacAPI_InstallHostServices();
    window_.sessionWidth = window_.visibleWidth = window_.drawingWidth = kW;
    window_.sessionHeight = window_.visibleHeight = window_.drawingHeight = kH;
    ASSERT_EQ(GDC_create(&window_, &screen_), kGraphOk);
    Wnd_setCurrent(&window_);
    ASSERT_EQ(GA_MacAPI_InitialiseGDC(&window_, 32), 0);
    twtest::wd() = twtest::FakeWd{};
    TwDrawServices services{};
    // These lambdas capture nothing and can reach only static members, which is why both logs are
    // static and must be cleared for each session.
    services.adjustViewportForCaret = [](float, float, float, float) { ++carets(); };
    services.redrawRegion = [](TwChannelState*, GraphRegion* r) {
      GraphRect box{};
      Region_getBox(*r, &box);
      redraws().push_back(box);
    };
    Tw_setDrawServices(&services);
    carets() = 0;
    redraws().clear();
    tw_ = twtest::openDriver(&link_);
    tw_->screen = screen_;
    ModuleInfoRequest req{nullptr, 0};
    uint16_t size = 0;
    link_.pProcedures[DLLxINFO](link_.pData, &req, &size);
    twtest::dispatch(testhost::tenvex::initCommand(kW, kH, surfaces, frameMode));
    ASSERT_EQ(tw_->initResult, 0u);
    ASSERT_NE(tw_->draw, nullptr);
    // Zero surfaces still leaves one, the screen itself.
    ASSERT_EQ(tw_->s.surfaceCount, surfaces ? surfaces : 1)
        << "client cap 2: " << tw_->clientCaps[2].id << " oss " << tw_->settings.enableOss << " power "
        << tw_->settings.totalOssSizePower << " host " << (tw_->s.hostCaps ? tw_->s.hostCaps[2].id : 99);
    Tw_frame().dirtyCount = 0;
  }
  void stop() {
    // A test may already have stopped the session, in which case TearDown finds null here and
    // returns.
    if (!tw_) return;
    twtest::closeDriver(&link_);  // destroys the screen context too
    tw_ = nullptr;
    screen_ = nullptr;
    Wnd_setCurrent(nullptr);
    Tw_setDrawServices(nullptr);
    Graph_Unload();
  }
  static int& carets() {
    static int n = 0;
    return n;
  }
  static std::vector<GraphRect>& redraws() {
    static std::vector<GraphRect> r;
    return r;
  }
  // One packet of the writer's commands.
  void send(TwWriter& w) { twtest::dispatch(w.take()); }
  // The row offset is in bytes and is added before the cast; x then counts 4-byte pixels. With a
  // stride of 256, (5, 4) is byte 4 * 256 + 5 * 4 = 1044.
  uint32_t px(int x, int y, HGDC g = nullptr) const {
    GBitmap* b = (g ? g : screen_)->bitmap;
    return reinterpret_cast<const uint32_t*>(b->pixels + size_t(y) * b->rowStride)[x];
  }
  // Pixels of the screen as 0xRRGGBB.
  uint32_t rgb(int x, int y) const { return px(x, y) & 0xFFFFFF; }
  TwSurface* current() const { return tw_->draw->current; }
  std::vector<Bytes> sent(uint8_t code) const {
    std::vector<Bytes> out;
    for (const auto& p : twtest::wd().sent)
      if (!p.empty() && p[0] == code) out.push_back(p);
    return out;
  }

  EngineWindow window_;
  HGDC screen_ = nullptr;
  DllLink link_{};
  TwChannelState* tw_ = nullptr;
  TwWriter w_;
};

}  // namespace twdraw
