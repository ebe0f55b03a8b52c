// The session screen's network banner judges the route to the session's
// host, not a default route: in a network namespace of its own with only
// loopback up (no route to the internet), a session with a host on
// loopback shows no "Restoring data connection…".
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include "platform/image.h"
#include "support/temp_dir.h"

namespace {

std::string run(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  char buf[4096];
  size_t n;
  while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = p ? pclose(p) : -1;
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

TEST(SessionBanner, AHostOnLoopbackWithoutADefaultRouteShowsNoBanner) {
  int status = -1;
  run("unshare -rn true 2>&1", &status);
  ASSERT_EQ(status, 0) << "unshare could not make a network namespace of our own";
  testsupport::TempDir dir;
  const uint16_t port = 47811;  // the namespace's own: nothing else listens there
  dir.write("desktop.rxp", "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:" +
                               std::to_string(port) +
                               "\r\nDesiredColor=8\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n\r\n"
                               "[RIVorovu]\r\nScreenPercent=100\r\nDesiredHRES=1024\r\nDesiredVRES=768\r\n");
  // The banner would be up within a second of the screen's appearance.
  dir.write("banner.drive",
            "session 2 60\n"
            "pause 4\n"
            "snapshot screen.png\n"
            "wait \"Restoring data connection\xE2\x80\xA6\" 3\n");
  dir.write("banner.sh",
            "ip link set lo up || exit 8\n"
            "ip route show default | grep -q . && exit 9\n"
            "'" TESTHOST_BINARY "' --port " + std::to_string(port) + " --scenario desktop-reconnect > host.log 2>&1 &\n"
            "host=$!\n"
            "for i in $(seq 100); do grep -q listening host.log && break; sleep 0.05; done\n"
            "PORTIVO_HOME='" + (dir / "home").string() + "' '" PORTIVO_APP_BINARY "' --drive banner.drive "
            "--screens . --timeout 60 desktop.rxp 2>&1\n"
            "kill $host 2>/dev/null; wait $host 2>/dev/null; exit 0\n");
  std::string out = run("cd '" + dir.path().string() + "' && unshare -rn sh banner.sh 2>&1", &status);
  ASSERT_NE(status, 8) << out;
  ASSERT_NE(status, 9) << "the namespace has a default route";
  EXPECT_NE(out.find("\"Restoring data connection\xE2\x80\xA6\" did not show"), std::string::npos) << out;
  EXPECT_EQ(out.find("Network issues, show NetworkStatus"), std::string::npos) << out;
  auto shot = platform::Image::load(dir / "screen.png");
  ASSERT_TRUE(shot) << out;
  if (const char* keep = std::getenv("PORTIVO_KEEP_SCREENS"))
    std::filesystem::copy_file(dir / "screen.png", std::filesystem::path(keep) / "session-banner.png",
                               std::filesystem::copy_options::overwrite_existing);
}

}  // namespace
