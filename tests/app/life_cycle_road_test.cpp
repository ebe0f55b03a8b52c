// The application's life cycle through the built application, in a session
// held by the session-reliability host (tools/cgphost) with a reliability
// timeout of 2 s: a stay in the background longer than that comes back as
// timed out to the reliability layer, a shorter one does not.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "app_run.h"
#include "support/peer.h"
#include "support/temp_dir.h"
#include "testhost_lib.h"

namespace {

using apptest::AppRun;
using apptest::cgpHostProgram;

bool has(const AppRun& r, const std::string& text) { return r.all.find(text) != std::string::npos; }

// One session through cgphost (time-out 2 s): the drive sends the
// application to the background for `seconds` and brings it back.
AppRun backgroundFor(double seconds, std::string* hostLog) {
  testsupport::TempDir dir;
  testhost::TestHost host;
  if (!host.listen()) return {};
  testsupport::PeerProcess cgp;
  uint16_t cgpPort = testsupport::freeLoopbackPort();
  testsupport::PeerOptions o;
  o.argv = {cgpHostProgram().string(), std::to_string(cgpPort), "--forward", "127.0.0.1:" + std::to_string(host.port()),
            "--ttl", "2"};
  o.readyText = "cgphost ready";
  if (!cgp.start(o).empty()) return {};
  bool negotiated = false;
  std::thread peer([&] {
    testhost::HostOptions ho;
    ho.timeoutMs = 30000;
    negotiated = host.accept(ho) && host.handshake(ho);
    // The session is held until the client is gone.
    testhost::ClientCommand c;
    while (negotiated && host.readClientCommand(&c, 30000)) {
    }
  });
  dir.write("session.rxp", "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:" +
                               std::to_string(host.port()) + "\r\nCGPAddress=*:" + std::to_string(cgpPort) +
                               "\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n\r\n[RIVorovu]\r\n"
                               "DesiredHRES=800\r\nDesiredVRES=600\r\n");
  char pause[32];
  std::snprintf(pause, sizeof pause, "%g", seconds);
  dir.write("life.drive", std::string("session 11 60\npause 3\nbackground\npause ") + pause + "\nforeground\npause 1\nquit\n");
  AppRun r = apptest::runAppIn(dir, "session.rxp --drive life.drive --timeout 60", true);
  cgp.stop();
  apptest::joinHost(peer, negotiated, host.port());
  *hostLog = host.error() + "\n" + cgp.output();
  return r;
}

TEST(LifeCycleRoad, ABackgroundLongerThanTheReliabilityTimeoutComesBackTimedOut) {
  ASSERT_TRUE(std::filesystem::exists(cgpHostProgram())) << cgpHostProgram();
  struct Case {
    double seconds;
    bool timedOut;
  } cases[] = {{3, true}, {1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    std::string hostLog;
    AppRun r = backgroundFor(c.seconds, &hostLog);
    EXPECT_EQ(r.status, 0) << r.all << hostLog;
    EXPECT_TRUE(has(r, "Notifying CGP of Background sleep event")) << r.all;
    EXPECT_TRUE(has(r, "Notifying CGP of Application Active event")) << r.all;
    EXPECT_EQ(has(r, "Notifying CGP of Background Thread That we have timed out"), c.timedOut) << r.all;
  }
}

}  // namespace
