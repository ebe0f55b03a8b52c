// Whole sessions with each compression version against the test host, which
// compresses what it sends and expands what the client sends: virtual writes
// of the host are echoed by the client and must arrive intact both ways.

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "app/launch_runner.h"
#include "compress_host.h"
#include "support/temp_dir.h"
#include "testhost_lib.h"
#include "wd/wdrxp/wd.h"

namespace {

constexpr uint8_t kEchoChannel = 5;

std::string launchFile(uint16_t port) {
  return "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:" + std::to_string(port) +
         "\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n\r\n[RIVorovu]\r\nDesiredHRES=800\r\n"
         "DesiredVRES=600\r\n";
}

// Text, runs, random bytes and the single-byte and two-byte forms.
std::vector<std::vector<uint8_t>> payloads() {
  std::mt19937 rng(7);
  std::vector<std::vector<uint8_t>> p;
  p.push_back({0x42});
  p.push_back({1, 2});
  std::string text;
  while (text.size() < 1800) text += "the quick brown fox jumps over the lazy dog; ";
  p.emplace_back(text.begin(), text.begin() + 1800);
  std::vector<uint8_t> random(1000);
  for (auto& b : random) b = uint8_t(rng());
  p.push_back(random);
  p.push_back(std::vector<uint8_t>(700, 0xAA));
  p.emplace_back(text.begin() + 3, text.begin() + 203);
  return p;
}

struct SessionRun {
  bool served = false;
  std::string hostError, log;
  testhost::CompressionTerms terms;
  std::vector<std::vector<uint8_t>> echoed;  // what the host got back
  std::vector<std::vector<uint8_t>> parsed;  // what the client's parser saw
  LaunchRunResult result;
};

SessionRun runSession(uint8_t version, const testhost::CompressionTerms* answer = nullptr) {
  SessionRun out;
  testhost::TestHost host;
  if (!host.listen()) {
    out.hostError = host.error();
    return out;
  }
  testhost::HostOptions options;
  options.compressionVersion = version;
  const auto sent = payloads();
  // The client echoes every virtual write of the echo channel from inside
  // its parser, on the engine's thread.
  Wd_setCommandObserver([&out](uint8_t command, const uint8_t* data, uint16_t length) {
    if (command < 0x2F || command > 0x31 || length < 1 || data[0] != kEchoChannel) return;
    out.parsed.emplace_back(data + 1, data + length);
    VwSection s{uint32_t(length - 1), data + 1};
    QueueVirtualWrite(Wd_instance(), kEchoChannel, &s, 1, 0);
  });
  std::thread peer([&] {
    out.served = host.accept(options) && testhost::CompressedHandshake(host, options, &out.terms, answer);
    for (const auto& p : sent) out.served = out.served && host.sendVirtualWrite(kEchoChannel, p);
    for (size_t i = 0; out.served && i < sent.size(); ++i) {
      testhost::ClientCommand c;
      out.served = host.waitForVirtualWrite(kEchoChannel, &c);
      if (out.served) out.echoed.push_back(c.channelData());
    }
    out.served = out.served && host.terminate();
  });
  LaunchRunOptions run;
  run.sessionTimeoutMs = 20000;
  out.result = RunLaunchText(launchFile(host.port()), nullptr, run);
  peer.join();
  Wd_setCommandObserver(nullptr);
  out.hostError = host.error();
  for (const auto& l : host.log()) out.log += l + "\n";
  return out;
}

class CompressedSession : public testsupport::TempDirTest, public ::testing::WithParamInterface<int> {};

TEST_P(CompressedSession, VirtualWritesArriveIntactBothWays) {
  uint8_t version = uint8_t(GetParam());
  SessionRun r = runSession(version);
  EXPECT_TRUE(r.served) << r.hostError << "\n" << r.log << r.result.message;
  EXPECT_EQ(r.result.exitCode, 0) << r.result.message;
  // The client took the offered version and proposed both directions on
  // (the defaults: 15 and 12 for version 1; 18 or, with maximum
  // compression, 19 and 16 otherwise).
  EXPECT_EQ(r.terms.clientVersion, version);
  if (version == 1) {
    EXPECT_EQ(r.terms.powerHostToClient, 15);
    EXPECT_EQ(r.terms.powerClientToHost, 12);
  } else {
    EXPECT_TRUE(r.terms.powerHostToClient == 18 || r.terms.powerHostToClient == 19) << int(r.terms.powerHostToClient);
    EXPECT_EQ(r.terms.powerClientToHost, 16);
  }
  const auto sent = payloads();
  EXPECT_EQ(r.parsed, sent);
  EXPECT_EQ(r.echoed, sent);
}

INSTANTIATE_TEST_SUITE_P(Versions, CompressedSession, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& i) { return "V" + std::to_string(i.param); });

// The host may answer smaller windows than the client proposed; the client
// then makes its coders for the host's powers.
TEST_P(CompressedSession, HostsSmallerWindowsAreTaken) {
  uint8_t version = uint8_t(GetParam());
  testhost::CompressionTerms answer;
  answer.powerHostToClient = version == 1 ? 11 : 13;
  answer.powerClientToHost = version == 1 ? 10 : 12;
  SessionRun r = runSession(version, &answer);
  EXPECT_TRUE(r.served) << r.hostError << "\n" << r.log << r.result.message;
  EXPECT_EQ(r.terms.powerHostToClient, answer.powerHostToClient);
  EXPECT_EQ(r.terms.powerClientToHost, answer.powerClientToHost);
  const auto sent = payloads();
  EXPECT_EQ(r.parsed, sent);
  EXPECT_EQ(r.echoed, sent);
}

// A host that sends bytes which are no valid compressed packet ends the
// session as a corrupt host instead of feeding them to the parser.
class CorruptCompressedHost : public testsupport::TempDirTest, public ::testing::WithParamInterface<int> {};

TEST_P(CorruptCompressedHost, EndsTheSession) {
  uint8_t version = uint8_t(GetParam());
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  testhost::HostOptions options;
  options.compressionVersion = version;
  options.timeoutMs = 5000;
  bool handshook = false, closed = false;
  std::thread peer([&] {
    handshook = host.accept(options) && testhost::CompressedHandshake(host, options);
    if (!handshook) return;
    // Version 1: a stored block longer than the packet; 2: a first packet
    // too short for its window word; 3: a part entry with a fourth count byte.
    std::vector<uint8_t> bad = version == 1   ? std::vector<uint8_t>{0x00, 0xF0, 1, 2}
                               : version == 2 ? std::vector<uint8_t>{0x01, 0x02}
                                              : std::vector<uint8_t>{0x01, 0x02, 0x81, 0x81, 0x81, 0x81, 0x0C};
    host.sendFrameBody(bad);
    closed = host.runSteps({{testhost::Step::ExpectClose, {}}}, options);
  });
  LaunchRunOptions run;
  run.sessionTimeoutMs = 10000;
  LaunchRunResult r = RunLaunchText(launchFile(host.port()), nullptr, run);
  peer.join();
  ASSERT_TRUE(handshook) << host.error();
  EXPECT_TRUE(closed) << host.error();
  EXPECT_TRUE(Wd_instance()->inputCorrupt) << r.message;
}

INSTANTIATE_TEST_SUITE_P(Versions, CorruptCompressedHost, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& i) { return "V" + std::to_string(i.param); });

}  // namespace
