// Whole frames of host commands through the Tenvex channel into a 32-bit
// session screen: the test host's scripted desktop (320 x 240) and a mix of
// drawing commands at 1920 x 1080. Frames per second are the "fps" counter.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "channels/tenvex/tenvex.h"
#include "channels/tenvex/tw_draw.h"
#include "channels/tenvex/tw_state.h"
#include "desktop_host.h"
#include "engine/core/display.h"
#include "graphics/screen.h"

namespace {

using testhost::tenvex::Bytes;
using testhost::tenvex::TwWriter;

// A winstation driver that answers the channel's queries and drops what the
// channel sends.
int32_t wdQuery(void*, void* a, void*) {
  auto* info = static_cast<WdInformation*>(a);
  if (info->infoClass == 33) static_cast<VdChannelQuery*>(info->buffer)->number = 9;
  if (info->infoClass == 24 && info->buffer && info->length >= 1) *static_cast<uint8_t*>(info->buffer) = 1;
  return 0;
}
int32_t wdSet(void*, void* a, void*) {
  auto* info = static_cast<WdInformation*>(a);
  if (info->infoClass == 34) std::free(info->buffer);
  return 0;
}
int32_t wdNone(void*, void*, void*) { return 0; }
DllProc gWdProcs[8] = {wdNone, wdNone, wdNone, wdNone, wdNone, wdNone, wdQuery, wdSet};

// The channel open on a screen of the given size, set up as a session does.
class Session {
 public:
  Session(int32_t width, int32_t height) {
    Graph_Load();
    GA_MacAPI_InstallHostServices();
    window_.sessionWidth = window_.visibleWidth = window_.drawingWidth = width;
    window_.sessionHeight = window_.visibleHeight = window_.drawingHeight = height;
    GDC_create(&window_, &screen_);
    Wnd_setCurrent(&window_);
    GA_MacAPI_InitialiseGDC(&window_, 32);
    TwHostServices host{};
    host.disconnect = [](void*) -> int32_t { return 0; };
    host.deferredRefreshHold = [](uint32_t) -> uint32_t { return 0; };
    host.flushSurface = [](uint32_t, int) {};
    Tw_setHostServices(&host);
    TwDrawServices draw{};
    Tw_setDrawServices(&draw);
    wdLink_.ProcCount = 8;
    wdLink_.pProcedures = gWdProcs;
    TwVdLoad(&link_, nullptr);
    VdOpenBlock open{"", &wdLink_, 0, nullptr, nullptr, nullptr};
    uint16_t size = 0;
    link_.pProcedures[DLLxOPEN](link_.pData, &open, &size);
    tw_ = Tw_instance();
    tw_->screen = screen_;
    ModuleInfoRequest req{nullptr, 0};
    link_.pProcedures[DLLxINFO](link_.pData, &req, &size);
    send(testhost::tenvex::initCommand(uint32_t(width), uint32_t(height), 4));
  }
  ~Session() {
    link_.pProcedures[DLLxCLOSE](link_.pData, nullptr, nullptr);  // destroys the screen context too
    Wnd_setCurrent(nullptr);
    Tw_setDrawServices(nullptr);
    Graph_Unload();
  }
  bool ready() const { return tw_ && tw_->initResult == 0 && tw_->draw; }
  void send(const Bytes& packet) { TwDispatchCmd(link_.pData, nullptr, packet.data(), uint16_t(packet.size())); }

 private:
  EngineWindow window_;
  HGDC screen_ = nullptr;
  DllLink link_{}, wdLink_{};
  TwChannelState* tw_ = nullptr;
};

void setFps(benchmark::State& state) {
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The desktop's cached objects go once; its drawing packets make one frame.
void BM_TenvexDesktopFrame(benchmark::State& state) {
  using namespace testhost::tenvex;
  Session session(kDesktopWidth, kDesktopHeight);
  if (!session.ready()) {
    state.SkipWithError("the channel did not start");
    return;
  }
  std::vector<Bytes> packets = desktopPackets(kDesktopWidth, kDesktopHeight, desktopJpeg());
  const size_t kObjectPackets = 3;
  for (size_t i = 0; i < kObjectPackets; ++i) session.send(packets[i]);
  for (auto _ : state)
    for (size_t i = kObjectPackets; i < packets.size(); ++i) session.send(packets[i]);
  setFps(state);
}
BENCHMARK(BM_TenvexDesktopFrame);

// A busy 1920 x 1080 frame: solid fills of many sizes, cached-bitmap
// copies, screen-to-screen scrolls, text, lines, a gradient and a pointer.
void BM_TenvexCommandMix1080p(benchmark::State& state) {
  using namespace testhost::tenvex;
  constexpr int32_t W = 1920, H = 1080;
  Session session(W, H);
  if (!session.ready()) {
    state.SkipWithError("the channel did not start");
    return;
  }
  std::vector<Bytes> objects = desktopPackets(W, H, desktopJpeg());
  for (size_t i = 0; i < 3; ++i) session.send(objects[i]);

  std::mt19937 rng(5);
  auto at = [&](int32_t limit) { return int32_t(rng() % uint32_t(limit)); };
  std::vector<Bytes> frame;
  TwWriter w;
  w.fill(0x3A6EA5, 0, 0, W, H);
  frame.push_back(w.take());
  for (int k = 0; k < 8; ++k) {
    for (int i = 0; i < 40; ++i) {
      static const uint32_t sides[] = {8, 16, 32, 64, 256};
      uint32_t side = sides[i % 5];
      w.fill(0x010101u * uint32_t(at(255)), at(W - int32_t(side)), at(H - int32_t(side)), side, side);
    }
    for (int i = 0; i < 20; ++i) w.blit(0, at(W - 16), at(H - 16));
    for (int i = 0; i < 4; ++i) w.blit(1, at(W - 48), at(H - 32));
    for (int i = 0; i < 4; ++i) w.screenToScreen(at(W - 64), at(H - 64), 64, 64, at(W - 64), at(H - 64));
    w.textColour(0x000000);
    for (int i = 0; i < 10; ++i) {
      int32_t tx = at(W - 40), ty = at(H - 9);
      w.text(tx, ty, 40, 9, tx, ty + 1, {2, 3, 4, 4, 5});
    }
    int32_t x = at(W - 200), y = at(H - 100);
    w.lines(0xE00000, x, y, {{x, y}, {x + 50, y + 80}, {x + 50, y + 80}, {x + 190, y + 10}});
    w.gradient({{{x, y}, 0x000080}, {{x + 180, y + 20}, 0x1084D0}}, {{0, 1}});
    frame.push_back(w.take());
  }
  w.pointer(0, 0, 7);
  w.endOfFrame();
  frame.push_back(w.take());
  for (auto _ : state)
    for (const Bytes& p : frame) session.send(p);
  setFps(state);
}
BENCHMARK(BM_TenvexCommandMix1080p)->Unit(benchmark::kMicrosecond);

}  // namespace
