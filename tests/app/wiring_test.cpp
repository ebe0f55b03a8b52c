// The engine's wiring of the graphics side in whole sessions against the
// test host on loopback: repaints the client cannot make go to the host,
// drawing passes the render hooks (a scaled session), the display timer
// flushes while the session runs, and seamless mode reaches the seamless
// screen and the pause hot key.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "channels/twi/twi.h"
#include "channels/twi/twi_recorder.h"
#include "desktop_host.h"
#include "engine/core/engine_object.h"
#include "engine/core/keyboard.h"
#include "engine/core/message_loop.h"
#include "engine/core/render_requests.h"
#include "engine/core/session_sharing.h"
#include "graphics/render_hooks/render_hooks.h"
#include "graphics/screen.h"
#include "platform/image.h"
#include "support/hosted_session.h"
#include "support/temp_dir.h"
#include "tenvex_host.h"
#include "testhost_lib.h"
#include "wiring_host.h"

namespace {

namespace tv = testhost::tenvex;
namespace wh = testhost::wiring;

std::string launchFile(uint16_t port) {
  return "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:" + std::to_string(port) +
         "\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n\r\n[RIVorovu]\r\nDesiredHRES=800\r\n"
         "DesiredVRES=600\r\n";
}

void onEngine(const std::function<void()>& task) { GetEngineMessage_dispatch_queue().sync(task); }

bool waitUntil(const std::function<bool()>& done, int ms = 8000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// Handshake, the Tenvex init of a kDesktopWidth x kDesktopHeight session and
// its acknowledgement; the channel number in *channel.
bool startTenvex(testhost::TestHost& host, const testhost::HostOptions& options, uint8_t* channel) {
  if (!host.accept(options) || !host.handshake(options)) return false;
  int ch = tv::ChannelOf(host.initResponses());
  if (ch < 0) return host.fail("no Tenvex channel");
  *channel = uint8_t(ch);
  if (!host.sendVirtualWrite(*channel, tv::initCommand(tv::kDesktopWidth, tv::kDesktopHeight, 4))) return false;
  tv::Bytes ack;
  if (!tv::WaitForClientPacket(host, &ack, 5000) || ack.empty() || ack[0] != 21)
    return host.fail("tenvex: the init was not acknowledged");
  return true;
}

class Wiring : public testsupport::TempDirTest {};

TEST_F(Wiring, RepaintsTheClientCannotMakeReachTheHost) {
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  testhost::HostOptions options;
  std::vector<wh::RedrawRect> redraw;
  auto script = [&]() -> bool {
    uint8_t channel = 0;
    if (!startTenvex(host, options, &channel)) return false;
    // The copy reaches past the screen's right edge; the save is wider than
    // any surface and fails, so its restore needs the host's repaint.
    if (!host.sendVirtualWrite(channel, wh::RepaintCommands(tv::kDesktopWidth, 0, 10, 12, 20000, 30))) return false;
    if (!wh::WaitForRedraw(host, &redraw, 5000)) return host.fail("no redraw request reached the host");
    return host.terminate();
  };
  auto session = testsupport::RunHostedSession(host, script, launchFile(host.port()));
  ASSERT_TRUE(session.served) << session.log;
  EXPECT_EQ(session.result.exitCode, 0) << session.result.message;
  // One 16-bit rectangle (the host asked for that form): the slot's.
  EXPECT_EQ(redraw, (std::vector<wh::RedrawRect>{{10, 12, 20010, 42}}));
}

// The session's screen after the desktop, drawn with the graph parameters
// `params` (none: unscaled) set before the drawing.
platform::Image desktopSnapshot(const std::string& path, const GraphParams* params, std::string* log) {
  testhost::TestHost host;
  if (!host.listen()) {
    *log = host.error();
    return {};
  }
  testhost::HostOptions options;
  auto script = [&]() -> bool {
    uint8_t channel = 0;
    if (!startTenvex(host, options, &channel)) return false;
    if (params) {
      // The session screen sets the view once the host has reported its
      // desktop (the render hooks know the session size then).
      if (!waitUntil([] {
            int32_t w = 0, h = 0;
            onEngine([&] { SRCCGetSessionWndSize(&w, &h); });
            return w == int32_t(tv::kDesktopWidth) && h == int32_t(tv::kDesktopHeight);
          }))
        return host.fail("the render hooks never learnt the session size");
      int32_t rc = -1;
      GraphParams p = *params;
      onEngine([&] { rc = RXPEngSetInformation(Eng_state().current, 21, &p, sizeof p); });
      if (rc != 0) return host.fail("set class 21: " + std::to_string(rc));
    }
    for (const auto& packet : tv::desktopPackets(tv::kDesktopWidth, tv::kDesktopHeight, tv::desktopJpeg()))
      if (!host.sendVirtualWrite(channel, packet)) return false;
    // Deferred refresh runs on the engine's timers.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    return host.terminate();
  };
  LaunchRunOptions run;
  run.snapshotPath = path;
  auto session = testsupport::RunHostedSession(host, script, launchFile(host.port()), 20000, run);
  *log = session.log;
  if (!session.served || session.result.snapshot.empty()) return {};
  return platform::Image::load(path).value_or(platform::Image{});
}

TEST_F(Wiring, AScaledSessionDrawsThroughTheRenderHooks) {
  std::string log;
  platform::Image plain = desktopSnapshot(tmp.path() / "plain.png", nullptr, &log);
  ASSERT_FALSE(plain.empty()) << log;
  const int w = int(tv::kDesktopWidth), h = int(tv::kDesktopHeight);
  GraphParams half{1, kGraphParamViewOffset | kGraphParamViewSize | kGraphParamMainSize, 0, 0, w, h, w / 2, h / 2, 0, 0};
  platform::Image scaled = desktopSnapshot(tmp.path() / "scaled.png", &half, &log);
  ASSERT_FALSE(scaled.empty()) << log;
  ASSERT_EQ(scaled.width, w);
  ASSERT_EQ(scaled.height, h);
  // The top-left quarter holds the session shrunk by two: each pixel the
  // mean of a 2 x 2 block of the unscaled one. The hooks hand gradient fills
  // to the layer unchanged (straight to the screen), so the title bar's
  // gradient, (42, 32)-(198, 46), is not in the local copy they scale.
  auto inGradient = [](int x, int y) { return x >= 20 && x < 100 && y >= 15 && y < 24; };
  int off = 0;
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x)
      for (int c = 0; c < 3 && !inGradient(x, y); ++c) {
        int sum = plain.pixel(2 * x, 2 * y)[c] + plain.pixel(2 * x + 1, 2 * y)[c] + plain.pixel(2 * x, 2 * y + 1)[c] +
                  plain.pixel(2 * x + 1, 2 * y + 1)[c];
        if (std::abs(scaled.pixel(x, y)[c] - sum / 4) > 1) ++off;
      }
  EXPECT_EQ(off, 0);
  // And the drawing itself did not reach the screen unscaled.
  int drawnOutside = 0;
  for (int y = h / 2 + 1; y < h; ++y)
    for (int x = w / 2 + 1; x < w; ++x)
      if (scaled.pixel(x, y)[0] | scaled.pixel(x, y)[1] | scaled.pixel(x, y)[2]) ++drawnOutside;
  EXPECT_EQ(drawnOutside, 0);
}

class CountingRenderer : public SessionScreenRenderer {
 public:
  void redrawSessionScreen(void*, const GShortRect*, int count, int) override {
    if (count > 0) ++redraws;
  }
  std::atomic<int> redraws{0};
};

TEST_F(Wiring, TheDisplayTimerFlushesWhileTheSessionRuns) {
  CountingRenderer renderer;
  GA_setSessionScreenRenderer(&renderer);
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  testhost::HostOptions options;
  int beforeEnd = 0;
  auto script = [&]() -> bool {
    uint8_t channel = 0;
    if (!startTenvex(host, options, &channel)) return false;
    for (const auto& packet : tv::desktopPackets(tv::kDesktopWidth, tv::kDesktopHeight, tv::desktopJpeg()))
      if (!host.sendVirtualWrite(channel, packet)) return false;
    waitUntil([&] { return renderer.redraws.load() > 0; }, 3000);
    beforeEnd = renderer.redraws.load();
    return host.terminate();
  };
  auto session = testsupport::RunHostedSession(host, script, launchFile(host.port()));
  GA_setSessionScreenRenderer(nullptr);
  ASSERT_TRUE(session.served) << session.log;
  EXPECT_GT(beforeEnd, 0) << "nothing was flushed to the view before the session ended";
}

TEST_F(Wiring, SeamlessModeReachesTheSeamlessScreenAndThePauseHotKey) {
  twitest::Recorder screen;
  Twi_setScreen(&screen);
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  testhost::HostOptions options;
  bool paused = false;
  uint32_t twiMode = 0;
  int32_t loggedIn = 0;
  std::atomic<bool> done{false};
  // The user presses the pause hot key (Option+Shift+Tab, hot key 3) once
  // the window is on the screen.
  std::thread user([&] {
    const std::string created = "create " + twitest::hex(wh::kSeamlessWindowId);
    if (!waitUntil(
            [&] {
              if (done) return true;
              for (const auto& c : screen.calls())
                if (c.rfind(created, 0) == 0) return true;
              return false;
            },
            10000) ||
        done)
      return;
    onEngine([&] {
      RXPEngQueryInformation(Eng_state().current, 38, &twiMode, sizeof twiMode);
      loggedIn = IsSeamlessLoggedIn();  // status 52 of the host's login packet
      auto* w = static_cast<EngineWindow*>(Eng_state().current->window);
      PALKbdUnicodeKey(w, '\t', 48, kModAlt | kModShift | kModRightAlt | kModRightShift, 1);
      PALKbdUnicodeKey(w, '\t', 48, kModAlt | kModShift | kModRightAlt | kModRightShift, 0);
    });
  });
  auto script = [&]() -> bool { return host.accept(options) && wh::PlaySeamless(host, options, 8000, &paused); };
  LaunchRunOptions run;
  run.seamless = true;
  auto session = testsupport::RunHostedSession(host, script, launchFile(host.port()), 30000, run);
  done = true;
  user.join();
  Twi_setScreen(nullptr);
  ASSERT_TRUE(session.served) << session.log;
  EXPECT_EQ(session.result.exitCode, 0) << session.result.message;
  EXPECT_EQ(twiMode, 1u);
  EXPECT_EQ(loggedIn, 1);
  EXPECT_TRUE(paused) << session.log;
  auto calls = screen.calls();
  ASSERT_GE(calls.size(), 3u) << ::testing::PrintToString(calls);
  EXPECT_EQ(calls[0], "start 1");
  EXPECT_EQ(calls[1].rfind("process " + std::to_string(wh::kSeamlessProcessId) + " 'Calculator'", 0), 0u) << calls[1];
  EXPECT_EQ(calls[2].rfind("create " + twitest::hex(wh::kSeamlessWindowId), 0), 0u) << calls[2];
}

}  // namespace
