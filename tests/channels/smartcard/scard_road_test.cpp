// The built application's smart-card channel in a real session: PortivoiPad
// with samples/smartcard.rxp and the in-session setting on, against the test
// host's "smartcard-apdu" on pcscd, vpcd and vicc. The card's answers through
// the channel equal pyscard's for the same APDUs; afterwards nothing of the
// session holds the card. The hostile scenario ends the session cleanly.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <PCSC/winscard.h>

#include "smartcard_host.h"
#include "support/pcsc_peers.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"
#include "testhost_lib.h"

namespace {

namespace sc = testhost::scard;

std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = ::pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// Commands whose answers do not depend on what went before.
const std::vector<sc::Bytes> kApdus = {
    {0x00, 0xA4, 0x04, 0x00, 0x05, 0xA0, 0x00, 0x00, 0x00, 0x01},
    {0x00, 0xB0, 0x00, 0x00, 0x10},
    {0x00, 0xCA, 0x01, 0x01, 0x00},
    {0x00, 0xEE, 0x00, 0x00, 0x00},
    {0x00, 0xA4, 0x04, 0x00},
};

std::vector<std::string> pyscardAnswers(const testsupport::TempDir& dir) {
  std::string script = "from smartcard.System import readers\n"
                       "c = readers()[0].createConnection()\nc.connect()\n";
  for (const auto& a : kApdus) {
    script += "d, s1, s2 = c.transmit([";
    for (uint8_t b : a) script += std::to_string(b) + ",";
    script += "])\nprint(''.join('%02X' % x for x in d + [s1, s2]))\n";
  }
  std::istringstream out(run("/usr/bin/python3 " + dir.write("oracle.py", script).string() + " 2>&1"));
  std::vector<std::string> lines;
  for (std::string l; std::getline(out, l);) lines.push_back(l);
  return lines;
}

struct Session {
  testsupport::TempDir home;
  std::string out;
  int status = -1;
  bool played = false;
  testhost::TestHost host;
  std::string hostLog() const {
    std::string s = host.error() + "\n";
    for (const auto& l : host.log()) s += l + "\n";
    return s;
  }
};

void runSession(Session* s, const std::function<bool(testhost::TestHost&, const testhost::HostOptions&)>& play) {
  s->home.write("Library/Preferences/com.orvane.portivo.json", "{\"settings_usesSmartCardInsideSession\": true}");
  ASSERT_TRUE(s->host.listen()) << s->host.error();
  std::string sample = testsupport::TempDir::read(testsupport::sourcePath("samples/smartcard.rxp"));
  sample = std::regex_replace(sample, std::regex("127\\.0\\.0\\.1:1494"), "127.0.0.1:" + std::to_string(s->host.port()));
  // The readers are polled every second.
  sample = std::regex_replace(sample, std::regex("\\[RIVorovu\\]"), "[RIVorovu]\nReadersStatusPollPeriod=1000");
  auto launch = s->home.write("smartcard.rxp", sample);
  std::thread peer([&] {
    testhost::HostOptions o;
    o.timeoutMs = 30000;
    s->played = s->host.accept(o) && play(s->host, o);
  });
  s->out = run("PORTIVO_HOME='" + s->home.path().string() + "' " + PORTIVO_APP_BINARY + " --timeout 60 '" +
                   launch.string() + "' 2>&1",
               &s->status);
  peer.join();
}

TEST(ScardRoad, TheSessionsApduAnswersEqualPyscardsAndTheCardIsFreeAfterwards) {
  testsupport::PcscDaemon pcscd;
  testsupport::VirtualCard card;
  ASSERT_EQ(pcscd.start(), "");
  ASSERT_EQ(card.start(pcscd.readerPort()), "");
  ASSERT_TRUE(pcscd.waitForInsertions(1)) << pcscd.output();
  testsupport::TempDir dir;
  std::vector<std::string> theirs = pyscardAnswers(dir);
  ASSERT_EQ(theirs.size(), kApdus.size());

  // The test host's own scenario, as its program plays it: the APDUs from
  // a file, every reply to a log.
  std::string lines;
  for (const auto& a : kApdus) lines += sc::Hex(a) + "\n";
  ::setenv("PORTIVO_TESTHOST_APDUS", dir.write("apdus.txt", lines).c_str(), 1);
  auto logPath = dir.path() / "replies.log";
  ::setenv("PORTIVO_TESTHOST_SCARD_LOG", logPath.c_str(), 1);
  const testhost::Scenario* scenario = testhost::FindScenario("smartcard-apdu");
  ASSERT_NE(scenario, nullptr);
  Session s;
  runSession(&s, *scenario);
  ASSERT_TRUE(s.played) << s.hostLog() << s.out;
  std::vector<std::string> log;
  {
    std::ifstream in(logPath);
    for (std::string l; std::getline(in, l);) log.push_back(l);
  }
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(s.status, 0) << s.out;
  std::vector<std::string> ours;
  for (const auto& l : log)
    if (l.rfind("apdu ", 0) == 0) ours.push_back(l.substr(l.rfind(' ') + 1));
  EXPECT_EQ(ours, theirs) << s.hostLog();
  // Nothing of the session holds the card: an exclusive connect works at once.
  std::string exclusive = run("/usr/bin/python3 " +
                              dir.write("exclusive.py",
                                        "from smartcard.System import readers\n"
                                        "from smartcard.scard import SCARD_SHARE_EXCLUSIVE\n"
                                        "c = readers()[0].createConnection()\n"
                                        "c.connect(mode=SCARD_SHARE_EXCLUSIVE)\nprint('exclusive')\n")
                                  .string() +
                              " 2>&1");
  EXPECT_EQ(exclusive, "exclusive\n");
  // Every reply succeeded; the status reply names the reader and the ATR.
  for (const auto& l : log) {
    if (l.rfind("apdu ", 0) == 0) continue;
    sc::Bytes r = sc::FromHex(l.substr(l.find(' ') + 1));
    ASSERT_GE(r.size(), 8u) << l;
    EXPECT_EQ(r[4] | r[5] << 8 | r[6] << 16 | r[7] << 24, 0) << l;
    if (r[2] == 0x98) {
      std::string reader = testsupport::PcscDaemon::readerName();
      ASSERT_GE(r.size(), 23u);
      EXPECT_EQ(r[8] | r[9] << 8, 23);
      EXPECT_EQ(r[10] | r[11] << 8, int(reader.size() + 2));
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + 23)), reader);
      EXPECT_EQ(r[20] | r[21] << 8, int(23 + reader.size() + 2));
      EXPECT_EQ(r.size(), 23 + reader.size() + 2 + r[22]);
    }
  }
}

TEST(ScardRoad, AHostileHostGetsInvalidHandleAndThenLosesTheSessionWithoutACrash) {
  testsupport::PcscDaemon pcscd;
  testsupport::VirtualCard card;
  ASSERT_EQ(pcscd.start(true, true), "");
  ASSERT_EQ(card.start(pcscd.readerPort()), "");
  ASSERT_TRUE(pcscd.waitForInsertions(1)) << pcscd.output();
  Session s;
  runSession(&s, sc::PlayHostile);
  ASSERT_TRUE(s.played) << s.hostLog() << s.out;
  EXPECT_NE(s.hostLog().find("smartcard: unknown handle refused"), std::string::npos) << s.hostLog();
  // The unknown card never reached pcscd: only the channel's own calls did.
  EXPECT_EQ(pcscd.output().find("Received command: STATUS"), std::string::npos) << pcscd.output();
  // The program ended by itself (no signal, no hang).
  EXPECT_GE(s.status, 0) << s.out;
}

TEST(ScardRoad, TheCardsRemovalAndInsertionReachTheHostAsOneReadersMessageEach) {
  testsupport::PcscDaemon pcscd;
  testsupport::VirtualCard card;
  ASSERT_EQ(pcscd.start(), "");
  ASSERT_EQ(card.start(pcscd.readerPort()), "");
  ASSERT_TRUE(pcscd.waitForInsertions(1)) << pcscd.output();
  std::vector<sc::Bytes> messages;
  Session s;
  runSession(&s, [&](testhost::TestHost& h, const testhost::HostOptions& o) {
    if (!h.handshake(o)) return false;
    int channel = testhost::ChannelNamed(h.initResponses(), "VOZOVOR");
    uint16_t readers = 0;
    uint32_t codePage = 0;
    if (channel < 0 || !sc::BindAndCommit(h, channel, &readers, &codePage)) return h.fail("smartcard: no binding");
    // The first message reports every reader; then one per change of the
    // first reader, which the engine's timer finds.
    auto next = [&]() {
      testhost::ClientCommand c;
      if (!h.waitForVirtualWrite(uint8_t(channel), &c)) return false;
      messages.push_back(c.channelData());
      return true;
    };
    if (!next()) return h.fail("smartcard: no first readers message");
    card.stop();
    if (!next()) return h.fail("smartcard: no message for the removal");
    if (card.start(pcscd.readerPort()) != "") return h.fail("smartcard: vicc did not start again");
    if (!next()) return h.fail("smartcard: no message for the insertion");
    return h.terminate();
  });
  ASSERT_TRUE(s.played) << s.hostLog() << s.out;
  EXPECT_EQ(s.status, 0) << s.out;
  ASSERT_EQ(messages.size(), 3u);
  auto state = [](const sc::Bytes& m) { return uint32_t(m[20] | m[21] << 8 | m[22] << 16 | uint32_t(m[23]) << 24); };
  for (const auto& m : messages) ASSERT_GE(m.size(), 24u) << sc::Hex(m);
  EXPECT_EQ(messages[0][2], 0x82);
  EXPECT_EQ(messages[0][6], 2);  // both readers at first
  for (size_t i : {1, 2}) {
    EXPECT_EQ(messages[i][2], 0x82) << i;
    EXPECT_EQ(messages[i][6], 1) << i;  // only the reader whose card changed
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(messages[i].data() + 24)), testsupport::PcscDaemon::readerName());
  }
  EXPECT_TRUE(state(messages[1]) & SCARD_STATE_EMPTY);
  EXPECT_EQ(messages[1][16], 0);  // no ATR
  EXPECT_TRUE(state(messages[2]) & SCARD_STATE_PRESENT);
  EXPECT_GT(messages[2][16], 0);  // the ATR
}

}  // namespace
