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

// A host silent for three seconds after the handshake, which then ends the
// session itself: a limit under that ends it with 1061; no limit, and every
// value the setting cannot take (which gets the default of five minutes),
// keep it to the host's end.
TEST_F(Timeouts, HostSilenceValuesEndOrKeepTheSessionAsTheDefaultWould) {
  struct Case {
    const char* value;
    bool ends;
  } cases[] = {
      {"1500", true},         {"0", false},    {"2147483648", false}, {"4294967296", false},
      {"-1", false},          {"1e9", false},  {"100000000000000000000", false},
      {"soon", false},        {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    testhost::TestHost host;
    ASSERT_TRUE(host.listen()) << host.error();
    testhost::HostOptions options;
    std::thread peer([&] {
      if (!host.accept(options) || !host.handshake(options)) return;
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      testhost::ClientCommand command;
      for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !host.readClientCommand(&command, int(left.count()))) break;
      }
      host.runSteps({{testhost::Step::SendTerminate, {}}, {testhost::Step::ExpectTerminateAck, {}},
                     {testhost::Step::ExpectClose, {}}},
                    options);
    });
    LaunchRunResult r;
    runSeconds(launchFile(host.port(), std::string("HostSilenceTimeout=") + c.value + "\r\n"), &r);
    peer.join();
    if (c.ends) {
      EXPECT_EQ(r.exitCode, 4) << r.message;
      EXPECT_NE(r.message.find("(error 1061: the host sent nothing for too long)"), std::string::npos) << r.message;
    } else {
      EXPECT_EQ(r.exitCode, 0) << r.message;
    }
    bool told = false;
    for (const auto& step : r.steps) told = told || step.rfind("HostSilenceTimeout \"", 0) == 0;
    EXPECT_EQ(told, !c.ends && std::string(c.value) != "0" && *c.value) << "a value not taken is said";
  }
}

}  // namespace
