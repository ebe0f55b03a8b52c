// The built application against the test host's "mobile-device" scenario:
// the mobile-device channel's bind, device facts, orientations, phone and
// text requests without a number, the event filter and a combo box, every
// answer checked by the host byte for byte; the screen as shown at the end
// carries the combo box.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "mpvc_host.h"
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

std::string launchFile(uint16_t port) {
  return "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:" + std::to_string(port) +
         "\r\nDesiredColor=8\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n\r\n"
         "[RIVorovu]\r\nScreenPercent=100\r\nDesiredHRES=1024\r\nDesiredVRES=768\r\n";
}

TEST(DeviceRoad, TheMobileDeviceChannelAnswersTheHost) {
  testsupport::TempDir dir;
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  bool played = false;
  std::thread peer([&] {
    testhost::HostOptions o;
    o.timeoutMs = 30000;
    played = host.accept(o) && testhost::mpvc::PlayMobileDevice(host, o);
  });
  auto file = dir.write("desktop.rxp", launchFile(host.port()));
  auto screen = dir / "screen.png";
  int status = -1;
  auto lines = runApp(file.string() + " --screen " + screen.string(), &status);
  peer.join();
  std::string log, out;
  for (const auto& l : host.log()) log += l + "\n";
  for (const auto& l : lines) out += l + "\n";
  EXPECT_TRUE(played) << host.error() << "\n" << log << out;
  for (const char* step : {"bind response (a tablet's blocks 1 and 21) checked", "device string 3 checked",
                           "device string 5 (the MAC address is not shared) checked", "device flag 4115 on a tablet checked",
                           "supported orientations checked", "phone call without a number checked",
                           "text message without a number checked", "event filter checked", "combo box shown checked",
                           "combo box visible checked"})
    EXPECT_NE(log.find(std::string("mobile-device: ") + step), std::string::npos) << step << "\n" << log;
  for (const char* step : {"bind response", "state of type 5", "state of type 12", "location state before permission",
                           "location request without the permission flow"})
    EXPECT_NE(log.find(std::string("sensor: ") + step + " checked"), std::string::npos) << step << "\n" << log;
  EXPECT_EQ(status, 0) << out;
  ASSERT_TRUE(std::filesystem::exists(screen)) << out;
  if (const char* keep = std::getenv("PORTIVO_KEEP_SCREEN")) std::filesystem::copy_file(screen, keep,
      std::filesystem::copy_options::overwrite_existing);
}

}  // namespace
