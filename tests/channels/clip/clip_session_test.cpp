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

struct Played {
  bool played = false;
  std::string seen, log;
  AppRun app;
};

// One session: the device's pasteboard holds deviceText, the host answers
// with hostText (the testhost program's own scenario for "from the host").
Played playSession(const std::string& deviceText, const std::string& hostText) {
  Played out;
  testsupport::TempDir dir;
  testhost::TestHost host;
  if (!host.listen()) {
    out.log = host.error();
    return out;
  }
  std::thread peer([&] {
    testhost::HostOptions o;
    o.timeoutMs = 30000;
    if (hostText == "from the host") {
      const testhost::Scenario* s = testhost::FindScenario("clipboard");
      out.played = s && host.accept(o) && (*s)(host, o);
      for (const auto& l : host.log())
        if (l.rfind("clipboard: the device's text: ", 0) == 0) out.seen = l.substr(30);
    } else {
      testhost::clip::ClipboardScript script;
      script.hostText = hostText;
      out.played = host.accept(o) && host.handshake(o) && testhost::clip::PlayClipboard(host, script, &out.seen) &&
                   host.terminate();
    }
  });
  auto file = dir.write("clip.rxp", launchFile(host.port()));
  out.app = runApp(file.string() + " --pasteboard '" + deviceText + "'");
  peer.join();
  out.log = host.error() + "\n";
  for (const auto& l : host.log()) out.log += l + "\n";
  return out;
}

TEST(ClipSession, TextGoesBothWaysThroughTheBuiltApplication) {
  struct Case {
    std::string device, host;
  };
  for (const Case& c : {Case{"from the device", "from the host"},
                        Case{"Gr\xC3\xBC\xC3\x9F" "e \xE2\x98\x83", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x8C\x8D"}}) {
    SCOPED_TRACE(c.device);
    Played p = playSession(c.device, c.host);
    EXPECT_TRUE(p.played) << p.log << p.app.out;
    EXPECT_EQ(p.seen, c.device) << p.log;
    EXPECT_EQ(p.app.status, 0) << p.app.out;
    EXPECT_NE(p.app.out.find("\npasteboard: " + c.host + "\n"), std::string::npos) << p.app.out;
  }
}

// Each device line end reaches the host as one CR LF; the host's CR LF
// lands as the device's LF, and a lone one stays.
TEST(ClipLineEnds, RoundTripThroughASession) {
  struct Case {
    std::string device, atHost, host, atDevice;
  };
  for (const Case& c : {Case{"b\r\n", "b\r\n", "a\r\nb", "a\nb"},
                        Case{"a\nb\nc", "a\r\nb\r\nc", "x\r\n\r\ny\r\n", "x\n\ny\n"},
                        Case{"a\rb\r\n\nc", "a\r\nb\r\n\r\nc", "p\rq\nr", "p\rq\nr"}}) {
    SCOPED_TRACE(c.device);
    Played p = playSession(c.device, c.host);
    EXPECT_TRUE(p.played) << p.log << p.app.out;
    EXPECT_EQ(p.seen, c.atHost) << p.log;
    EXPECT_EQ(p.app.status, 0) << p.app.out;
    EXPECT_NE(p.app.out.find("\npasteboard: " + c.atDevice + "\n"), std::string::npos) << p.app.out;
  }
}

}  // namespace
