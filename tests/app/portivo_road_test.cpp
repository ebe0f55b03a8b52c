// The built application on the SDK's road: launch, session screen, engine
// and back, against the test host's desktop-shown scenario; its lines, its
// exit status, the graphics channel's snapshot and the screen as shown.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <thread>

#include "base/gcc_false_positive.h"
#include "desktop_host.h"
#include "platform/image.h"
#include "support/peer.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"
#include "testhost_lib.h"

namespace {

struct AppRun {
  int status = -1;
  std::vector<std::string> lines;
};

PORTIVO_GCC_STRING_FALSE_POSITIVE_BEGIN
AppRun runApp(const std::string& args) {
  std::string cmd = std::string(PORTIVO_APP_BINARY) + " " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  AppRun r;
  char buf[2048];
  while (p && fgets(buf, sizeof buf, p)) {
    std::string l = buf;
    if (!l.empty() && l.back() == '\n') l.pop_back();
    r.lines.push_back(l);
  }
  int rc = p ? pclose(p) : -1;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return r;
}
PORTIVO_GCC_STRING_FALSE_POSITIVE_END

// The "alert: TITLE: MESSAGE" lines.
std::vector<std::string> alertLines(const AppRun& r) {
  std::vector<std::string> out;
  for (const auto& l : r.lines)
    if (l.rfind("alert: ", 0) == 0) out.push_back(l);
  return out;
}

// The status codes of the "session: CODE NAME" lines, in order.
std::vector<int> sessionCodes(const AppRun& r) {
  std::vector<int> out;
  for (const auto& l : r.lines)
    if (l.rfind("session: ", 0) == 0) out.push_back(std::atoi(l.c_str() + 9));
  return out;
}

std::string joined(const AppRun& r) {
  std::string s;
  for (const auto& l : r.lines) s += l + "\n";
  return s;
}

std::string launchFile(uint16_t port) {
  return "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:" + std::to_string(port) +
         "\r\nDesiredColor=8\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n\r\n[RIVorovu]\r\n"
         "ScreenPercent=100\r\nDesiredHRES=1024\r\nDesiredVRES=768\r\n";
}

// The host's desktop-shown scenario on a thread of its own; played tells
// whether it ran to its end.
std::thread playDesktopShown(testhost::TestHost& host, bool& played) {
  return std::thread([&host, &played] {
    testhost::HostOptions o;
    o.timeoutMs = 30000;
    played = host.accept(o) && testhost::tenvex::PlayDesktopShown(host, o);
  });
}

TEST(PortivoRoad, TheDesktopIsShownAndTheSessionEndsWithZero) {
  testsupport::TempDir dir;
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  bool played = false;
  std::thread peer = playDesktopShown(host, played);
  auto file = dir.write("desktop.rxp", launchFile(host.port()));
  auto snapshot = dir / "session.png", screen = dir / "screen.png";
  AppRun r = runApp(file.string() + " --snapshot " + snapshot.string() + " --screen " + screen.string());
  peer.join();
  std::string log;
  for (const auto& l : host.log()) log += l + "\n";
  EXPECT_TRUE(played) << host.error() << "\n" << log;
  EXPECT_NE(log.find("full redraw requested"), std::string::npos) << log;
  EXPECT_EQ(r.status, 0) << joined(r);
  // The disconnect tells the launcher of the run state (12) before it ends.
  EXPECT_EQ(sessionCodes(r), (std::vector<int>{0, 9, 1, 11, 2, 10, 12, 7})) << joined(r);
  EXPECT_TRUE(alertLines(r).empty()) << joined(r);
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines.back(), "PortivoiPad: the session with 127.0.0.1:" + std::to_string(host.port()) + " ended");
  EXPECT_NE(joined(r).find("status: connect: 0\n"), std::string::npos) << joined(r);

  EXPECT_EQ(testsupport::TempDir::read(snapshot),
            testsupport::TempDir::read(testsupport::sourcePath("tests/channels/tenvex/golden/desktop.png")));
  // The shown screen: the session view's frame fills the window with the
  // desktop's blue background and its grey task bar.
  std::string why;
  std::optional<platform::Image> shown = platform::Image::load(screen, &why);
  ASSERT_TRUE(shown) << why;
  ASSERT_GT(shown->width, 0);
  auto rgb = [&](double fx, double fy) {
    const uint8_t* p = shown->pixel(int(fx * shown->width), int(fy * shown->height));
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  };
  EXPECT_EQ(rgb(0.3, 0.8), 0x3A6EA5u);
  EXPECT_EQ(rgb(0.5, 0.97), 0xC0C0C0u);
}

// The sample, amended by the launcher for session reliability (port 0, so
// reliability stays off), connects and ends on the test host.
TEST(PortivoRoad, TheSampleGoesThroughTheLauncher) {
  testsupport::TempDir dir;
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  bool played = false;
  std::thread peer = playDesktopShown(host, played);
  std::string sample = testsupport::TempDir::read(testsupport::sourcePath("samples/desktop.rxp"));
  size_t at = sample.find("127.0.0.1:1494");
  ASSERT_NE(at, std::string::npos);
  sample.replace(at, 14, "127.0.0.1:" + std::to_string(host.port()));
  AppRun r = runApp(dir.write("desktop.rxp", sample).string());
  peer.join();
  EXPECT_TRUE(played) << host.error();
  EXPECT_EQ(r.status, 0) << joined(r);
  std::vector<int> codes = sessionCodes(r);
  auto connected = std::find(codes.begin(), codes.end(), 2);
  EXPECT_NE(connected, codes.end()) << joined(r);
  EXPECT_NE(std::find(connected, codes.end(), 7), codes.end()) << joined(r);
  EXPECT_TRUE(alertLines(r).empty()) << joined(r);
}

TEST(PortivoRoad, FailuresKeepTheirExitCodes) {
  testsupport::TempDir dir;
  const uint16_t closed = testsupport::reservedLoopbackPort();
  struct Case {
    std::string text;
    int status;
    std::vector<int> codes;
    const char* lastLine;
  } cases[] = {
      {"[Desktop]\r\nAddress=127.0.0.1:1\r\n", 1, {0, 9, 1, 8, 5}, "PortivoiPad: not a launch file"},
      {launchFile(closed), 4, {0, 9, 1, 4, 8, 5, 12, 7}, "PortivoiPad: the connection to 127.0.0.1:"},
  };
  for (const auto& c : cases) {
    auto file = dir.write("case.rxp", c.text);
    AppRun r = runApp(file.string());
    EXPECT_EQ(r.status, c.status) << joined(r);
    EXPECT_EQ(sessionCodes(r), c.codes) << joined(r);
    // The launcher's one connection-error alert per failed launch.
    auto alerts = alertLines(r);
    ASSERT_EQ(alerts.size(), 1u) << joined(r);
    EXPECT_EQ(alerts[0].rfind("alert: Connection Error: ", 0), 0u) << joined(r);
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back().rfind(c.lastLine, 0), 0u) << joined(r);
  }
  AppRun missing = runApp((dir / "absent.rxp").string());
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(sessionCodes(missing).empty());
}

}  // namespace
