// Launch after launch of the built application in a window against the
// test host's desktop at rest (it draws once, opens no control channel):
// each session is shown by its first frames, whichever the engine parses
// first, the frames or the window's show, never by the fallback timers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "app_run.h"
#include "input_host.h"
#include "support/peer.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"
#include "testhost_lib.h"

namespace {

// One launch: the line that tells what showed the session (empty when none
// came).
std::string launchOnce(const testsupport::XvfbDisplay& display, int n) {
  testsupport::TempDir dir;
  testhost::TestHost host;
  if (!host.listen()) return "no host: " + host.error();
  dir.write("desktop.rxp", apptest::desktopSampleFor(host.port()));
  std::thread peer([&] {
    testhost::HostOptions h;
    h.timeoutMs = 60000;
    if (host.accept(h)) testhost::input::PlayDesktopInput(host, h, 60000, {}, false);
  });
  testsupport::PeerProcess app;
  std::string line;
  if (std::string why = app.start(apptest::windowAppOptions(dir, display.name(), {"desktop.rxp"})); !why.empty()) {
    line = "launch " + std::to_string(n) + " did not start: " + why;
  } else if (!app.waitForOutput("shown: by", std::chrono::seconds(40))) {
    line = "launch " + std::to_string(n) + " never showed its session:\n" + app.output();
  } else {
    std::string out = app.output();
    size_t at = out.find("shown: by");
    line = out.substr(at, out.find('\n', at) - at);
  }
  app.stop();
  // A host still waiting for its client is woken.
  int fd = testsupport::connectToLoopback(host.port());
  if (fd >= 0) ::close(fd);
  peer.join();
  return line;
}

}  // namespace

// Most launches parse the host's first frames before the window shows (nine
// in ten here), the order in which a session was left to the show timer;
// five launches all miss it about once in 100,000 runs.
TEST(WindowLaunch, WindowLaunchEachOfFiveLaunchesIsShownByItsFirstFrames) {
  testsupport::XvfbDisplay display;
  std::string why = display.start();
  ASSERT_TRUE(why.empty()) << why;
  for (int n = 1; n <= 5; ++n)
    EXPECT_EQ(launchOnce(display, n), "shown: by the first frames (no control channel)") << "launch " << n;
  display.stop();
}
