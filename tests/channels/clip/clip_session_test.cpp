// The built application in a real session against the test host's
// "clipboard" scenario: the device's pasteboard text reaches the host, the
// host's text reaches the device's pasteboard.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <thread>

#include "clip_host.h"
#include "support/temp_dir.h"
#include "testhost_lib.h"

namespace {

struct AppRun {
  int status = -1;
  std::string out;
};

AppRun runApp(const std::string& args) {
  std::string cmd = std::string(PORTIVO_APP_BINARY) + " " + args + " 2>/dev/null";
  AppRun r;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[2048];
  while (p && fgets(buf, sizeof buf, p)) r.out += buf;
  int rc = p ? pclose(p) : -1;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return r;
}

std::string launchFile(uint16_t port) {
  return "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:" + std::to_string(port) +
         "\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n\r\n[RIVorovu]\r\nDesiredHRES=1024\r\n"
         "DesiredVRES=768\r\n";
}

TEST(ClipSession, TextGoesBothWaysThroughTheBuiltApplication) {
  struct Case {
    std::string device, host;
  };
  for (const Case& c : {Case{"from the device", "from the host"},
                        Case{"Gr\xC3\xBC\xC3\x9F" "e \xE2\x98\x83", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x8C\x8D"}}) {
    SCOPED_TRACE(c.device);
    testsupport::TempDir dir;
    testhost::TestHost host;
    ASSERT_TRUE(host.listen()) << host.error();
    bool played = false;
    std::string seen;
    std::thread peer([&] {
      testhost::HostOptions o;
      o.timeoutMs = 30000;
      // The scenario as the testhost program plays it, with this case's host text.
      if (c.host == "from the host") {
        const testhost::Scenario* s = testhost::FindScenario("clipboard");
        played = s && host.accept(o) && (*s)(host, o);
        for (const auto& l : host.log())
          if (l.rfind("clipboard: the device's text: ", 0) == 0) seen = l.substr(30);
      } else {
        testhost::clip::ClipboardScript script;
        script.hostText = c.host;
        played = host.accept(o) && host.handshake(o) && testhost::clip::PlayClipboard(host, script, &seen) &&
                 host.terminate();
      }
    });
    auto file = dir.write("clip.rxp", launchFile(host.port()));
    AppRun r = runApp(file.string() + " --pasteboard '" + c.device + "'");
    peer.join();
    std::string log;
    for (const auto& l : host.log()) log += l + "\n";
    EXPECT_TRUE(played) << host.error() << "\n" << log << r.out;
    EXPECT_EQ(seen, c.device) << log;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\npasteboard: " + c.host + "\n"), std::string::npos) << r.out;
  }
}

}  // namespace
