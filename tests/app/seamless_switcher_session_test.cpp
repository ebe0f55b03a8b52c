// The app switcher's requests in a whole seamless session against the test
// host's "seamless-switcher" agent: a card's focus reaches the host as a raise
// (12) and then a focus (11) of the same window.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "channels/twi/twi.h"
#include "channels/twi/twi_recorder.h"
#include "engine/core/engine_object.h"
#include "engine/core/host_glue.h"
#include "engine/core/message_loop.h"
#include "seamless_host.h"
#include "support/hosted_session.h"
#include "support/temp_dir.h"
#include "testhost_lib.h"

namespace {

namespace sh = testhost::seamless;

std::string launchFile(uint16_t port) {
  return "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:" + std::to_string(port) +
         "\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n\r\n[RIVorovu]\r\nDesiredHRES=800\r\n"
         "DesiredVRES=600\r\n";
}

void onEngine(const std::function<void()>& task) { GetEngineMessage_dispatch_queue().sync(task); }

bool waitUntil(const std::function<bool()>& done, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

class AppSwitcherSession : public testsupport::TempDirTest {};

// The host brings its display up and then its windows. Once the client has
// both, the launch raises the calculator, a tapped card focuses the notes and
// the user logs off: the host must see the notes raised and then focused (a
// seamless mode loaded anew after the windows came, and never resumed, sends
// no focus).
TEST_F(AppSwitcherSession, ACardsFocusReachesTheHostAsRaiseThenFocus) {
  twitest::Recorder screen;
  Twi_setScreen(&screen);
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  testhost::HostOptions options;
  std::atomic<bool> done{false};
  bool requested = false;
  std::thread user([&] {
    const std::string notes = "create " + twitest::hex(sh::kNotesWindow);
    bool ready = waitUntil(
        [&] {
          if (done) return true;
          auto calls = screen.calls();
          if (std::none_of(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(notes, 0) == 0; }))
            return false;
          bool shown = false;
          onEngine([&] {
            RXPEngSession* s = Eng_state().current;
            auto* w = s ? static_cast<EngineWindow*>(s->window) : nullptr;
            shown = w && w->firstDesktopInfo;
          });
          return shown;
        },
        20000);
    if (!ready || done) return;
    onEngine([&] {
      TWI_BringWindowToFront(sh::kCalcWindow);
      TWI_BringWindowToFront(sh::kNotesWindow);
      TWI_SendLogoff();
      requested = true;
    });
  });
  auto script = [&]() -> bool { return host.accept(options) && sh::PlaySeamlessBooks(host, options, true); };
  LaunchRunOptions run;
  run.seamless = true;
  auto session = testsupport::RunHostedSession(host, script, launchFile(host.port()), 30000, run);
  done = true;
  user.join();
  Twi_setScreen(nullptr);
  ASSERT_TRUE(requested) << session.log;
  ASSERT_TRUE(session.served) << session.log;
  EXPECT_EQ(session.result.exitCode, 0) << session.result.message;
  const auto lines = host.log();
  auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line); };
  auto raised = at("seamless-books: client raised window 20010");
  auto raise = at("seamless-switcher: client packet 12 window 20050");
  ASSERT_NE(raised, lines.end()) << session.log;
  ASSERT_NE(raise, lines.end()) << session.log;
  EXPECT_LT(raised, raise);
  ASSERT_NE(raise + 1, lines.end()) << session.log;
  EXPECT_EQ(raise[1], "seamless-switcher: client packet 11 window 20050") << session.log;
  EXPECT_NE(at("seamless-switcher: the client logged off"), lines.end()) << session.log;
}

}  // namespace
