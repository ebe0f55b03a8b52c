// A whole session through the real engine (loader, TCP transport, RFrame,
// RXP 3.0, and "Tenvex3.0" from the static driver table) against the test
// host on loopback.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "app/launch_runner.h"
#include "base/bytes.h"
#include "support/hosted_session.h"
#include "support/temp_dir.h"
#include "tenvex_host.h"
#include "testhost_lib.h"
#include "wd/wdrxp/wd.h"

namespace {

namespace th = testhost::tenvex;

// The default module list loads "Tenvex3.0" with the other channel drivers.
std::string launchFile(uint16_t port) {
  return "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:" + std::to_string(port) +
         "\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n\r\n[RIVorovu]\r\nDesiredHRES=800\r\n"
         "DesiredVRES=600\r\n";
}

class TenvexSession : public testsupport::TempDirTest {};

TEST_F(TenvexSession, InitIsAcknowledgedAndTheDisplayReported) {
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  testhost::HostOptions options;
  th::Bytes ack, display(16, 0);
  int channel = -1;
  auto script = [&]() -> bool {
    if (!host.accept(options) || !host.handshake(options)) return false;
    channel = th::ChannelOf(host.initResponses());
    if (channel < 0) return host.fail("no Tenvex channel");
    if (!th::ModuleOf(host.initResponses())) return host.fail("no vdtw30 module record");
    th::InitParams p;
    p.width = 1000;
    p.height = 700;
    th::Bytes packet = th::InitCommand(p);
    th::Bytes obj = th::NewObject({0, 0x03, 0x00, 1});
    packet.insert(packet.end(), obj.begin(), obj.end());
    // Sent once, right after the handshake: the acknowledgement must not
    // be lost while the client is not yet reported connected.
    if (!host.sendVirtualWrite(uint8_t(channel), packet)) return false;
    if (!th::WaitForClientPacket(host, &ack, 5000)) return host.fail("tenvex: the init was never acknowledged");
    // The display information the driver gave its winstation driver. It
    // was stored on the engine's thread before the acknowledgement left.
    std::memcpy(display.data(), Wd_info()->desktopInfo, 16);
    return host.terminate();
  };
  auto session = testsupport::RunHostedSession(host, script, launchFile(host.port()));
  const LaunchRunResult& r = session.result;
  ASSERT_TRUE(session.served) << session.log;
  EXPECT_EQ(r.exitCode, 0) << r.message;
  EXPECT_EQ(channel, 9);  // the reserved number of "ORVTW  "
  EXPECT_EQ(ack, (th::Bytes{21, 0x01, 0x00, 0x5A, 0x5A}));
  EXPECT_EQ(base::loadLe32(&display[4]), 1000u);
  EXPECT_EQ(base::loadLe32(&display[8]), 700u);
  EXPECT_EQ(base::loadLe16(&display[12]), 24);
  // The module record carries the capability body.
  const testhost::InitResponse* m = th::ModuleOf(host.initResponses());
  ASSERT_NE(m, nullptr);
  ASSERT_GE(m->record.size(), 180u);
  EXPECT_EQ(base::loadLe16(&m->record[0]), m->record.size());
  EXPECT_EQ(m->record[4], 1);
  EXPECT_EQ(m->record[5], 5);
  EXPECT_EQ(base::loadLe16(&m->record[178]), 180);
}

TEST_F(TenvexSession, ABadCachePowerEndsTheSession) {
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  testhost::HostOptions options;
  options.timeoutMs = 8000;
  bool served = false, gotAck = false;
  std::thread peer([&] {
    auto run = [&]() -> bool {
      if (!host.accept(options) || !host.handshake(options)) return false;
      int channel = th::ChannelOf(host.initResponses());
      if (channel < 0) return host.fail("no Tenvex channel");
      th::InitParams p;
      p.cachePower = 3;
      if (!host.sendVirtualWrite(uint8_t(channel), th::InitCommand(p))) return false;
      th::Bytes payload;
      gotAck = th::WaitForClientPacket(host, &payload, 4000);
      return true;
    };
    served = run();
  });
  LaunchRunOptions run;
  run.sessionTimeoutMs = 15000;
  auto start = std::chrono::steady_clock::now();
  LaunchRunResult r = RunLaunchText(launchFile(host.port()), nullptr, run);
  auto took = std::chrono::steady_clock::now() - start;
  peer.join();
  ASSERT_TRUE(served) << host.error();
  EXPECT_FALSE(gotAck);  // no acknowledgement, the client went away
  EXPECT_LT(took, std::chrono::seconds(12)) << "the session ran to the runner's limit: " << r.message;
}

}  // namespace
