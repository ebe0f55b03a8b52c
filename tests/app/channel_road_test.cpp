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
  auto file = dir.write("desktop.rxp", "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:" +
                                           std::to_string(host.port()) +
                                           "\r\nDesiredColor=8\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n\r\n"
                                           "[RIVorovu]\r\nScreenPercent=100\r\nDesiredHRES=1024\r\nDesiredVRES=768\r\n");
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
}

}  // namespace
