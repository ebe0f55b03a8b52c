// The built application against the test host's "control-channels"
// scenario: the transparent-UI status and the control channel's bind
// exchange with the real winstation driver, then the desktop.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <thread>

#include "ctl_host.h"
#include "support/temp_dir.h"
#include "testhost_lib.h"

namespace {

std::vector<std::string> runApp(const std::string& args, int* status) {
  std::string cmd = std::string(PORTIVO_APP_BINARY) + " " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  std::vector<std::string> lines;
  char buf[2048];
  while (p && fgets(buf, sizeof buf, p)) {
    std::string l = buf;
    if (!l.empty() && l.back() == '\n') l.pop_back();
    lines.push_back(l);
  }
  int rc = p ? pclose(p) : -1;
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return lines;
}

// The launch file of a desktop on the host's port.
std::string launchFile(uint16_t port) {
  return "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:" + std::to_string(port) +
         "\r\nDesiredColor=8\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n\r\n"
         "[RIVorovu]\r\nScreenPercent=100\r\nDesiredHRES=1024\r\nDesiredVRES=768\r\n";
}

TEST(ChannelRoad, StatusAndBindCommitReachTheSession) {
  testsupport::TempDir dir;
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  bool played = false;
  std::thread peer([&] {
    testhost::HostOptions o;
    o.timeoutMs = 30000;
    played = host.accept(o) && testhost::ctl::PlayControlChannels(host, o, "Starting your desktop");
  });
  auto file = dir.write("desktop.rxp", launchFile(host.port()));
  int status = -1;
  auto lines = runApp(file.string() + " --screen " + (dir / "screen.png").string(), &status);
  peer.join();
  std::string log, out;
  for (const auto& l : host.log()) log += l + "\n";
  for (const auto& l : lines) out += l + "\n";
  EXPECT_TRUE(played) << host.error() << "\n" << log << out;
  for (const char* step : {"control: transparent-UI bind response checked", "control: status \"Starting your desktop\" acknowledged",
                           "control: status \"\" acknowledged", "control: control bind response checked",
                           "control: bind committed", "tenvex: full redraw requested"})
    EXPECT_NE(log.find(step), std::string::npos) << step << "\n" << log;
  EXPECT_EQ(status, 0) << out;
  // The status text reached the launch progress, then the empty status.
  EXPECT_NE(out.find("UpdateLaunchProgressViewLabel: Starting your desktop\n"), std::string::npos) << out;
  EXPECT_NE(out.find("UpdateLaunchProgressViewLabel\n"), std::string::npos) << out;
  // The commit, not a timer and not the stand-in of hosts without the
  // channel, showed the session, once.
  const std::string shown = "shown: by the first frames after the control channel's bind commit\n";
  EXPECT_NE(out.find(shown), std::string::npos) << out;
  size_t count = 0;
  for (size_t at = out.find("shown: by "); at != std::string::npos; at = out.find("shown: by ", at + 1))
    ++count;
  EXPECT_EQ(count, 1u) << out;
}

TEST(ChannelRoad, AHostWithoutTheControlChannelIsShownByItsFrames) {
  // It never commits a bind: its shown window stands for the commit.
  testsupport::TempDir dir;
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  const testhost::Scenario* scenario = testhost::FindScenario("desktop-shown");
  ASSERT_NE(scenario, nullptr);
  bool played = false;
  std::thread peer([&] {
    testhost::HostOptions o;
    o.timeoutMs = 30000;
    played = host.accept(o) && (*scenario)(host, o);
  });
  auto file = dir.write("desktop.rxp", launchFile(host.port()));
  int status = -1;
  auto lines = runApp(file.string(), &status);
  peer.join();
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  EXPECT_TRUE(played) << host.error() << out;
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("shown: by the first frames (no control channel)\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("shown: by the show timer"), std::string::npos) << out;
}

}  // namespace
