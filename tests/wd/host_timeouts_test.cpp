// Hosts that stop speaking: the session ends with its error within the
// time-out a setting gives, not at the runner's limit and never hanging.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/launch_runner.h"
#include "support/scripted_peer.h"
#include "support/temp_dir.h"
#include "testhost_lib.h"

namespace {

std::string launchFile(uint16_t port, const std::string& extra) {
  return "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:" + std::to_string(port) +
         "\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n" + extra +
         "\r\n[RIVorovu]\r\nDesiredHRES=800\r\nDesiredVRES=600\r\n";
}

// The runner's own limit is far above the time-outs: reaching it is the fault.
constexpr uint64_t kRunnerLimitMs = 20000;

double runSeconds(const std::string& text, LaunchRunResult* result) {
  LaunchRunOptions run;
  run.sessionTimeoutMs = kRunnerLimitMs;
  auto start = std::chrono::steady_clock::now();
  *result = RunLaunchText(text, nullptr, run);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class Timeouts : public testsupport::TempDirTest {};

TEST_F(Timeouts, AHostThatNeverSpeaksEndsTheSessionAtTheNegotiationLimit) {
  testsupport::ScriptedPeer host([](int fd) {
    char b[256];
    while (::recv(fd, b, sizeof b, 0) > 0) {
    }
  });
  LaunchRunResult r;
  double took = runSeconds(launchFile(host.port(), "HostNegotiationTimeout=1000\r\n"), &r);
  EXPECT_EQ(r.exitCode, 4) << r.message;
  EXPECT_NE(r.message.find("(error 1058: the host did not negotiate the session in time)"), std::string::npos)
      << r.message;
  EXPECT_GE(took, 1.0);
  EXPECT_LT(took, 6.0);
}

TEST_F(Timeouts, AHostSilentAfterTheHandshakeEndsTheSessionAtTheSilenceLimit) {
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  testhost::HostOptions options;
  std::thread peer([&] {
    if (!host.accept(options) || !host.handshake(options)) return;
    // Says nothing more; reads what the client sends until it goes.
    testhost::ClientCommand c;
    while (host.readClientCommand(&c, 15000)) {
    }
  });
  LaunchRunResult r;
  double took = runSeconds(launchFile(host.port(), "HostSilenceTimeout=1500\r\n"), &r);
  peer.join();
  EXPECT_EQ(r.exitCode, 4) << r.message;
  EXPECT_NE(r.message.find("(error 1061: the host sent nothing for too long)"), std::string::npos) << r.message;
  EXPECT_GE(took, 1.5);
  EXPECT_LT(took, 8.0);
}

}  // namespace
