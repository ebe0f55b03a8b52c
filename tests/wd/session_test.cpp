// A whole session through the real loader, transport, framing and
// winstation drivers against the scripted test host on loopback.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "app/launch_runner.h"
#include "engine/core/status.h"
#include "support/hosted_session.h"
#include "support/temp_dir.h"
#include "testhost_lib.h"
#include "wd/pd/rframe.h"
#include "wd/wdrxp/wd.h"

namespace {

std::string launchFile(uint16_t port) {
  return "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:" + std::to_string(port) +
         "\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n\r\n[RIVorovu]\r\nDesiredHRES=800\r\n"
         "DesiredVRES=600\r\n";
}

// Reads a 16-bit value, low byte first, with no bounds check: callers must know that at + 1 is
// inside the record.
uint16_t u16(const std::vector<uint8_t>& r, size_t at) { return uint16_t(r[at] | r[at + 1] << 8); }

// The connected reports are counted for the process: each case counts its own.
class Session : public testsupport::TempDirTest {
 protected:
  uint32_t connectedReports() const { return Wd_connectedReportCount() - reportsBefore_; }

 private:
  // Taken when the fixture is constructed, which gtest does anew for each test, so reports from
  // earlier tests in the process are subtracted.
  uint32_t reportsBefore_ = Wd_connectedReportCount();
};

TEST_F(Session, NegotiatesWithTheTestHostAndEndsOnTheHostsTerminate) {
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  testhost::HostOptions options;
  auto session = testsupport::RunHostedSession(
      host, [&] { return host.serve(testhost::StandardSession(options), options); }, launchFile(host.port()));
  const LaunchRunResult& r = session.result;
  const std::string& log = session.log;
  ASSERT_TRUE(session.served) << log;
  EXPECT_EQ(r.exitCode, 0) << r.message;
  for (const char* step : {"load transport TCP: 0", "load PD RFrame: 0", "load WD RXP 3.0: 0", "connect: 0"})
    EXPECT_NE(std::find(r.steps.begin(), r.steps.end(), step), r.steps.end()) << step;

  EXPECT_EQ(connectedReports(), 1u);
  // The host's terminate shows up as a broken connection in the last poll, yet the run still exits
  // with 0.
  EXPECT_EQ(Wd_lastPollStatus(), CLIENT_STATUS_CONNECTION_BROKEN_HOST);

  // One record per loaded module, counting down to 0.
  const auto& rs = host.initResponses();
  ASSERT_GE(rs.size(), 3u) << log;
  // With three records the counts are 2, 1, 0.
  for (size_t i = 0; i < rs.size(); ++i) EXPECT_EQ(rs[i].moduleCount(), rs.size() - 1 - i);
  const testhost::InitResponse* wd = nullptr;
  const testhost::InitResponse* rf = nullptr;
  const testhost::InitResponse* td = nullptr;
  for (const auto& x : rs) {
    if (x.moduleClass() == 2) wd = &x;
    // The class 4 record is also matched by name, so another class 4 module in the stack is not
    // taken for the framing driver.
    if (x.moduleClass() == 4 && x.hostModuleName() == "PDRFRAME") rf = &x;
    if (x.moduleClass() == 5) td = &x;
  }
  ASSERT_TRUE(wd && rf && td) << log;

  EXPECT_EQ(rf->record.size(), 40u);
  EXPECT_EQ(u16(rf->record, 0), 40);
  EXPECT_EQ(rf->hostModuleName(), "PDRFRAME");
  EXPECT_EQ(rf->moduleName(), "RFrame");
  EXPECT_EQ(rf->record[4], 1);
  EXPECT_EQ(rf->record[5], 2);
  EXPECT_EQ(rf->record[36], 9);
  EXPECT_EQ(td->moduleName(), "TCP");

  const auto& w = wd->record;
  // The fixed offsets read below reach up to byte 85, so a shorter record has to stop the test
  // here.
  ASSERT_GE(w.size(), 88u);
  EXPECT_EQ(u16(w, 0), w.size());
  EXPECT_EQ(wd->moduleName(), "RXP 3.0");
  EXPECT_EQ(wd->hostModuleName(), "WDRXP");
  EXPECT_EQ(w[4], 1);
  EXPECT_EQ(w[5], 9);
  EXPECT_EQ(u16(w, 56), 2048);  // BufferLength
  EXPECT_EQ(u16(w, 62), 0xFFFF);
  EXPECT_EQ(u16(w, 64), 0xFFFF);
  EXPECT_EQ(u16(w, 66), 83);  // the product identifier the engine sets
  EXPECT_EQ(w[76], 12);       // compression powers proposed (version 1 defaults)
  EXPECT_EQ(w[77], 15);
  uint16_t channels = u16(w, 72);
  // The channel table starts at 88 when there are channels, and its offset is 0 when there are
  // none.
  EXPECT_EQ(u16(w, 74), channels ? 88 : 0);
  uint16_t capBytes = u16(w, 82), capAt = u16(w, 84);
  // Channel entries take 10 bytes each and the capability list follows directly: two channels
  // would put it at 108.
  EXPECT_EQ(capAt, 88 + 10 * channels);
  // The list must end exactly where the record does; the walk below uses the record's size as its
  // end.
  ASSERT_EQ(size_t(capAt) + capBytes, w.size());
  // The capability list: {0, count, offset 4}, then the blocks in order.
  EXPECT_EQ(w[capAt], 0);
  EXPECT_EQ(u16(w, capAt + 2), 4);
  std::vector<std::pair<uint16_t, uint16_t>> blocks;
  // A block starts with its length, then its type. The walk steps by that length and stores the
  // pair the other way round, as {type, length}.
  for (size_t at = capAt + 4; at + 4 <= w.size(); at += u16(w, at)) blocks.push_back({u16(w, at + 2), u16(w, at)});
  std::vector<std::pair<uint16_t, uint16_t>> expected = {{5, 4}, {6, 16}, {17, 6}, {15, 16}, {16, 12}, {25, 8}};
  // The time-zone blocks (their length follows the zone names), then the cookie block.
  for (size_t i = expected.size(); i < blocks.size() && (blocks[i].first == 38 || blocks[i].first == 8); ++i)
    expected.push_back(blocks[i]);
  // Blocks 38 and 8 were copied from what arrived, so the comparison checks their place in the
  // list and not their length.
  expected.push_back({10, 8});
  EXPECT_EQ(blocks, expected);
  // The count byte must agree with the number of blocks the walk found.
  EXPECT_EQ(w[capAt + 1], expected.size());

  // The stack is gone again.
  EXPECT_EQ(Wd_instance()->out, nullptr);
  EXPECT_EQ(RFrame_instance()->savedLower.pProcedures, nullptr);
}

TEST_F(Session, AHostThatNeverAnswersTheDetectLeavesTheSessionUnconnected) {
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  testhost::HostOptions options;
  // The host waits longer than the client's 1500 ms limit, so it is still listening when the
  // client gives up.
  options.timeoutMs = 3000;
  std::vector<testhost::Step> steps = {{testhost::Step::ExpectDetect, {}}};
  // The host serves on its own thread because RunLaunchText blocks this one. It is joined before
  // its received bytes are read, so the two threads do not touch them at once.
  std::thread peer([&] { host.serve(steps, options); });
  LaunchRunOptions run;
  run.sessionTimeoutMs = 1500;
  RunLaunchText(launchFile(host.port()), nullptr, run);
  peer.join();
  // Without the host's detect string the client never sends its own.
  EXPECT_TRUE(host.received().empty()) << "the client spoke before the host";
  EXPECT_EQ(connectedReports(), 0u);
}

TEST_F(Session, TheHostScriptedInCodeRunsTheSameSession) {
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  testhost::HostOptions options;
  auto session = testsupport::RunHostedSession(
      host,
      [&] {
        // The chain stops at the first step that fails and session.served then reports it. The
        // payloads of 300 bytes and 1 byte are sizes that take the longest and the shortest write
        // form in the test below.
        return host.accept(options) && host.handshake(options) &&
               host.sendVirtualWrite(3, std::vector<uint8_t>(300, 0x5A)) && host.sendVirtualWrite(3, {0x01}) &&
               host.terminate();
      },
      launchFile(host.port()));
  ASSERT_TRUE(session.served) << session.log;
  EXPECT_EQ(session.result.exitCode, 0) << session.result.message;
  EXPECT_EQ(connectedReports(), 1u);
}

TEST(TestHostCommands, VirtualWritesUseTheShortestForm) {
  // A single data byte needs no length field: command, channel, data.
  EXPECT_EQ(testhost::TestHost::virtualWrite(7, {0xAA}), (std::vector<uint8_t>{0x2F, 7, 0xAA}));
  // The length byte counts the channel as well as the data: 1 + 2 = 3.
  EXPECT_EQ(testhost::TestHost::virtualWrite(7, {1, 2}), (std::vector<uint8_t>{0x30, 3, 7, 1, 2}));
  // 300 data bytes and the channel make 301, or 0x012D, which no longer fits one byte and is sent
  // as 2D 01. The total is 1 command + 2 length + 1 channel + 300 data = 304.
  auto big = testhost::TestHost::virtualWrite(7, std::vector<uint8_t>(300, 0));
  ASSERT_EQ(big.size(), 304u);
  EXPECT_EQ(std::vector<uint8_t>(big.begin(), big.begin() + 4), (std::vector<uint8_t>{0x31, 0x2D, 0x01, 7}));
  // The command space both directions share: a few rows of each kind.
  EXPECT_EQ(testhost::CommandLengthCode(0x00), 0xFE);
  EXPECT_EQ(testhost::CommandLengthCode(0x05), 0xFF);
  EXPECT_EQ(testhost::CommandLengthCode(0x0D), 5);
  EXPECT_EQ(testhost::CommandLengthCode(0x1A), 6);
  EXPECT_EQ(testhost::CommandLengthCode(0x1B), 4);
  // The 2 agrees with the channel and the data byte that follow 0x2F in the first write above.
  EXPECT_EQ(testhost::CommandLengthCode(0x2F), 2);
  EXPECT_EQ(testhost::CommandLengthCode(0x42), 0);
  EXPECT_EQ(testhost::CommandLengthCode(0x43), 3);
  EXPECT_EQ(testhost::CommandLengthCode(0x44), 0xFE);
  // 0x45 lies just past the last command with a length code, and gets -1.
  EXPECT_EQ(testhost::CommandLengthCode(0x45), -1);
}

}  // namespace

