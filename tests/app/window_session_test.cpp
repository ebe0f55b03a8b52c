// The built application on a virtual X display with samples/desktop.rxp
// against the test host: the host's desktop in the window, and a click and
// a key typed on the desktop reaching the host. The idle cost of the open
// session window and the time of its frames are measured and reported.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "app_run.h"
#include "desktop_host.h"
#include "support/peer.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"
#include "testhost_lib.h"

namespace {

using Clock = std::chrono::steady_clock;

using apptest::waitFor;

class WindowSession : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why = display.start();
    ASSERT_TRUE(why.empty()) << why;
    ASSERT_TRUE(host.listen()) << host.error();
    std::string rxp = apptest::desktopSampleFor(host.port());
    ASSERT_FALSE(rxp.empty());
    dir.write("desktop.rxp", rxp);
  }
  bool hostSaid(const std::string& part) {
    std::lock_guard<std::mutex> lk(mu);
    for (const auto& l : hostLines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  std::string hostSaidAll() {
    std::lock_guard<std::mutex> lk(mu);
    std::string all;
    for (const auto& l : hostLines) all += l + "\n";
    return all;
  }

  testsupport::TempDir dir;
  testsupport::XvfbDisplay display;
  testhost::TestHost host;
  std::mutex mu;
  std::vector<std::string> hostLines;
};

// The desktop's background where the host fills it.
bool showsDesktop(const platform::Image& image) {
  if (image.width < 200 || image.height < 200) return false;
  const uint8_t* p = image.pixel(100, 100);
  auto near = [](int a, int b) { return std::abs(a - b) <= 8; };
  return near(p[0], 0x3A) && near(p[1], 0x6E) && near(p[2], 0xA5);
}

}  // namespace

TEST_F(WindowSession, TheHostsDesktopShowsInTheWindowAndAClickAndAKeyReachTheHost) {
  bool played = false;
  std::thread peer([&] {
    testhost::HostOptions h;
    h.timeoutMs = 90000;
    played = host.accept(h) && testhost::tenvex::PlayDesktopTyping(host, h, [&](const std::string& line) {
      std::lock_guard<std::mutex> lk(mu);
      hostLines.push_back(line);
    });
  });
  testsupport::PeerProcess app;
  std::string why = app.start(apptest::windowAppOptions(dir, display.name(), {"desktop.rxp"}));
  auto release = [&] {
    app.stop();
    int fd = testsupport::connectToLoopback(host.port());
    if (fd >= 0) ::close(fd);
    peer.join();
  };
  if (!why.empty()) {
    release();
    FAIL() << why;
  }
  const unsigned long id = apptest::windowIdOf(app.output());
  ASSERT_NE(id, 0u) << app.output();

  // The desktop as the host drew it, in the window.
  platform::Image picture;
  bool shown = waitFor([&] {
    if (!hostSaid("desktop redrawn")) return false;
    auto image = display.capture(id);
    if (image) picture = *image;
    return image && showsDesktop(*image);
  }, 60);
  picture.savePng(dir / "window.png");
  if (!shown) release();
  ASSERT_TRUE(shown) << "the window never showed the desktop\n" << app.output() << hostSaidAll();
  EXPECT_EQ(picture.width, 1024);
  EXPECT_EQ(picture.height, 768);

  // Measured, not judged: the open session window at rest.
  double before = testsupport::processCpuSeconds(app.pid());
  auto started = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  double used = testsupport::processCpuSeconds(app.pid()) - before;
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  double percent = 100.0 * used / seconds;
  RecordProperty("idle_cpu_percent", std::to_string(percent));
  std::printf("idle session window: %.2f %% of a core over %.1f s\n", percent, seconds);

  // A click on the desktop, then a key: the click gives the keyboard to the
  // session, whose host hears both.
  EXPECT_EQ(display.xdotool("mousemove --window " + std::to_string(id) + " 160 120 click 1"), 0);
  bool clicked = waitFor([&] { return hostSaid("flags 0x04"); }, 60);
  if (clicked) {
    EXPECT_EQ(display.xdotool("windowfocus --sync " + std::to_string(id)), 0);
    EXPECT_EQ(display.xdotool("type h"), 0);
  }
  bool typed = clicked && waitFor([&] { return hostSaid("input: key") && hostSaid(" up"); }, 60);
  // The host ends the session once it heard both; the program follows.
  bool ended = typed && waitFor([&] { return !app.running(); }, 60);
  std::string out = app.output();
  release();
  EXPECT_TRUE(clicked) << hostSaidAll() << out;
  EXPECT_TRUE(typed) << hostSaidAll() << out;
  EXPECT_TRUE(ended) << out;
  EXPECT_TRUE(played) << host.error() << "\n" << hostSaidAll();
  // The click landed where it was made: the session is shown one to one
  // (the host reads the point in 1/65535ths of the session's width and
  // height).
  unsigned x = 0, y = 0;
  for (const auto& line : hostLines)
    if (std::sscanf(line.c_str(), "input: mouse %u,%u flags 0x02", &x, &y) == 2) break;
  EXPECT_NEAR(x * 1024.0 / 65535, 160, 3) << hostSaidAll();
  EXPECT_NEAR(y * 768.0 / 65535, 120, 3) << hostSaidAll();
  EXPECT_TRUE(hostSaid("input: key h down") || hostSaid("input: key unicode 0x68 down")) << hostSaidAll();
  EXPECT_NE(out.find("session: 7"), std::string::npos) << out;
  EXPECT_EQ(out.find("AddressSanitizer"), std::string::npos) << out;
  // Frames as the program timed them (render, upload, swap).
  for (std::istringstream lines(out); std::getline(lines, why);)
    if (why.rfind("window: frame", 0) == 0) std::printf("%s\n", why.c_str());
}

// A link of the application's scheme that the desktop hands over (its
// desktop entry claims the scheme) is served in a window, which stays up
// after the command ran rather than the run ending at rest.
TEST(WindowUrl, ALinkOfOurSchemeOnADesktopIsServedInAWindowThatStaysUp) {
  PORTIVO_REQUIRE_PROGRAM("Xvfb");
  testsupport::XvfbDisplay display;
  std::string why = display.start();
  ASSERT_TRUE(why.empty()) << why;
  testsupport::TempDir dir;
  testsupport::PeerProcess app;
  testsupport::PeerOptions o;
  o.argv = {PORTIVO_APP_BINARY, "--window", "800x600", "ridavozizurov://NoSuchCommand?p=x"};
  o.workingDirectory = dir.path();
  o.extraEnv = {"DISPLAY=" + display.name(), "PORTIVO_HOME=" + (dir / "home").string()};
  o.readyText = "window: ";
  why = app.start(o);
  ASSERT_TRUE(why.empty()) << why;
  ASSERT_TRUE(app.waitForOutput("url: unknown command nosuchcommand", std::chrono::seconds(60))) << app.output();
  EXPECT_NE(app.output().find(" 800x600 "), std::string::npos) << app.output();
  EXPECT_FALSE(app.waitForOutput("the application is idle", std::chrono::seconds(2))) << app.output();
  EXPECT_TRUE(app.running()) << app.output();
  app.stop();
  EXPECT_EQ(app.output().find("AddressSanitizer"), std::string::npos) << app.output();
}
