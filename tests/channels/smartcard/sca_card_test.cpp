// The access layer on the real PC/SC service: pcscd with the virtual reader
// driver, vicc as the card, pyscard and pcsc_scan as oracles.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "channels/smartcard/sca/sca.h"
#include "support/pcsc_peers.h"
#include "support/temp_dir.h"
#include "base/gcc_false_positive.h"

namespace {

// Debian's interpreter, where python3-pyscard lives.
constexpr const char* kPython = "/usr/bin/python3";

// Only standard output is captured, so callers that need error text add 2>&1. The command's exit
// status is dropped, and a pipe that fails to open gives an empty string, so failures show up only
// in the returned text.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

PORTIVO_GCC_STRING_FALSE_POSITIVE_BEGIN
std::string pyscard(const std::string& script, const testsupport::TempDir& dir) {
  auto file = dir.write("oracle.py", script);
  // Python's error stream is merged in so that a traceback reaches the comparison in the test and
  // is printed with its failure.
  return run(std::string(kPython) + " " + file.string() + " 2>&1");
}
PORTIVO_GCC_STRING_FALSE_POSITIVE_END

std::vector<std::string> splitMultiString(const char* s, size_t n) {
  std::vector<std::string> out;
  // Each string ends with a zero byte and an empty string ends the list, so i steps over the text
  // and its zero. For the six bytes "AB\0C\0\0", i goes 0, 3, 5: "AB" and "C" are kept and the
  // zero at 5 ends the loop. The bound n also stops it where the final empty string is absent or n
  // is 0.
  for (size_t i = 0; i < n && s[i];) {
    out.emplace_back(s + i);
    i += out.back().size() + 1;
  }
  return out;
}

std::string hex(const uint8_t* b, size_t n) {
  std::string out;
  // Room for the longest piece: a space, two digits and the closing zero. The bytes 6A and 82
  // become "6A 82", the same form the oracles print, so answers can be compared as text.
  char t[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(t, sizeof t, i ? " %02X" : "%02X", b[i]);
    out += t;
  }
  return out;
}

// Fixture for the tests over a real pcscd. It loads the access layer but starts no daemon and no
// card, so that each test can choose what is running when it makes its first call.
class PcscTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(SCA_Load(), 0);
  }
  void TearDown() override {
    // The order matters: the context is released while pcscd can still answer, then the card and
    // the daemon end, and the layer is unloaded last because the release goes through it. A test
    // that keeps its handles in locals leaves context_ at 0, and the release is skipped.
    if (context_) SCA_ReleaseContext(&context_);
    card_.stop();
    pcscd_.stop();
    SCA_Unload();
    TempDirTest::TearDown();
  }
  void startWithCard() {
    ASSERT_EQ(pcscd_.start(), "");
    // The card connects to the port of the running daemon's reader, so pcscd comes first. Waiting
    // for the insertion before the context is opened means a test can connect to the card straight
    // away.
    ASSERT_EQ(card_.start(pcscd_.readerPort()), "");
    ASSERT_TRUE(pcscd_.waitForInsertions(1)) << pcscd_.output();
    ASSERT_EQ(SCA_EstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_), 0u);
  }

  testsupport::PcscDaemon pcscd_;
  testsupport::VirtualCard card_;
  uint32_t context_ = 0;
};

using ScaLayerOnPcscd = PcscTest;
using ScaReaders = PcscTest;
using ScaCard = PcscTest;

}  // namespace

TEST_F(ScaLayerOnPcscd, ContextsOpenAndClose) {
  // No service: PC/SC's answer comes back as it is.
  uint32_t h = 9;
  // h starts at 9 so that the zero checked next proves the failing call cleared the handle.
  EXPECT_EQ(SCA_EstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &h), 0x8010001Du);
  EXPECT_EQ(h, 0u);

  ASSERT_EQ(pcscd_.start(false), "");
  uint32_t a = 0, b = 0;
  ASSERT_EQ(SCA_EstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &a), 0u);
  ASSERT_EQ(SCA_EstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &b), 0u);
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  // Without readers the list is empty.
  uint32_t n = 0;
  EXPECT_EQ(SCA_ListReaders(a, nullptr, nullptr, &n), 0x8010002Eu);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(SCA_ReleaseContext(&a), 0u);
  EXPECT_EQ(a, 0u);
  // A released context is gone for pcscd too.
  uint32_t again = b;
  // Releasing sets the caller's handle to 0, so the copy in again is what still carries the old
  // number for the second release.
  EXPECT_EQ(SCA_ReleaseContext(&b), 0u);
  EXPECT_EQ(SCA_ReleaseContext(&again), uint32_t(SCARD_E_INVALID_HANDLE));
}

TEST_F(ScaReaders, ReadersAndGroupsEqualPyscards) {
  startWithCard();
  uint32_t n = 0;
  // With no buffer the call only reports the size needed, and the second call fills a buffer of
  // that size.
  ASSERT_EQ(SCA_ListReaders(context_, nullptr, nullptr, &n), 0u);
  std::vector<char> names(n);
  ASSERT_EQ(SCA_ListReaders(context_, nullptr, names.data(), &n), 0u);
  std::vector<std::string> ours = splitMultiString(names.data(), n);

  std::istringstream oracle(pyscard("from smartcard.System import readers\nfor r in readers(): print(r)\n", tmp));
  std::vector<std::string> theirs;
  for (std::string line; std::getline(oracle, line);) theirs.push_back(line);
  EXPECT_EQ(ours, theirs);
  // The comparison alone would also pass if both lists were empty, so the count is checked as
  // well.
  EXPECT_EQ(ours.size(), 2u);

  // A buffer one byte short: the size comes back with the failure.
  uint32_t shortCount = n - 1;
  EXPECT_EQ(SCA_ListReaders(context_, nullptr, names.data(), &shortCount), 0x80100008u);
  EXPECT_EQ(shortCount, n);
  // Without a count pointer there is nowhere to return the size, so the call is refused.
  EXPECT_EQ(SCA_ListReaders(context_, nullptr, nullptr, nullptr), 0x80100004u);

  // Groups: a size query, then a buffer of exactly that size.
  uint32_t g = 0;
  ASSERT_EQ(SCA_ListReaderGroups(context_, nullptr, &g), 0u);
  std::vector<char> groups(g);
  ASSERT_EQ(SCA_ListReaderGroups(context_, groups.data(), &g), 0u);
  EXPECT_EQ(splitMultiString(groups.data(), g), std::vector<std::string>{"SCard$DefaultReaders"});
}

TEST_F(ScaCard, StatusGivesPcscScansAtr) {
  startWithCard();
  uint32_t card = 0, protocol = 0;
  ASSERT_EQ(SCA_Connect(context_, testsupport::PcscDaemon::readerName().c_str(), SCARD_SHARE_SHARED,
                        SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol),
            0u);
  EXPECT_EQ(get_connect_protocol(card), protocol);
  char names[256];
  // nl and al go in as buffer sizes and come back as the lengths used, which is why hex() below
  // can take al as the ATR's length.
  uint32_t nl = sizeof names, state = 0, active = 0, al = 36;
  uint8_t atr[36];
  ASSERT_EQ(SCA_Status(card, names, &nl, &state, &active, atr, &al), 0u);
  EXPECT_EQ(std::string(names), testsupport::PcscDaemon::readerName());
  EXPECT_EQ(state, 6u);  // specific: a protocol is active
  EXPECT_EQ(active, protocol);

  std::string scan = run("pcsc_scan -c -n 2>&1");
  size_t at = scan.find(" Reader 0: " + testsupport::PcscDaemon::readerName());
  ASSERT_NE(at, std::string::npos) << scan;
  size_t atrAt = scan.find("ATR: ", at);
  ASSERT_NE(atrAt, std::string::npos) << scan;
  // The text starts after the five characters of "ATR: " and ends before the line break. With
  // atrAt at 10 and the break at 20, it is 5 characters from 15, such as "3B 00".
  std::string theirs = scan.substr(atrAt + 5, scan.find('\n', atrAt) - atrAt - 5);
  EXPECT_EQ(hex(atr, al), theirs);

  // The names' size alone.
  uint32_t sizeOnly = 0;
  // The first call replaced al with the ATR's length, so the buffer's full size is set again.
  al = 36;
  ASSERT_EQ(SCA_Status(card, nullptr, &sizeOnly, &state, &active, atr, &al), 0u);
  EXPECT_EQ(sizeOnly, nl);
  EXPECT_EQ(SCA_Disconnect(&card, SCARD_LEAVE_CARD), 0u);
  EXPECT_EQ(card, 0u);
}

TEST_F(ScaCard, TransmitAnswersEqualPyscardsInATransactionAndOut) {
  startWithCard();
  // Commands whose answers do not depend on what went before.
  const std::vector<std::vector<uint8_t>> apdus = {
      {0x00, 0xA4, 0x04, 0x00, 0x05, 0xA0, 0x00, 0x00, 0x00, 0x01},  // select an absent application
      {0x00, 0xB0, 0x00, 0x00, 0x10},                                // read without a selected file
      {0x00, 0xCA, 0x01, 0x01, 0x00},                                // get data
      {0x00, 0xEE, 0x00, 0x00, 0x00},                                // unknown instruction
      {0x00, 0xA4, 0x04, 0x00},                                      // case 1 command
  };
  std::string script = "from smartcard.System import readers\nfrom smartcard.util import toHexString\n"
                       "c = readers()[0].createConnection()\nc.connect()\n";
  for (const auto& a : apdus) {
    // The bytes are written in decimal, so 0xA4 becomes "164,", and Python accepts the trailing
    // comma. Each command prints one line, its data followed by the two status bytes, which is the
    // layout SCA_Transmit leaves in recv.
    script += "d, s1, s2 = c.transmit([";
    for (uint8_t b : a) script += std::to_string(b) + ",";
    script += "])\nprint(toHexString(d + [s1, s2]))\n";
  }
  std::istringstream oracle(pyscard(script, tmp));
  std::vector<std::string> theirs;
  for (std::string line; std::getline(oracle, line);) theirs.push_back(line);
  // A traceback or a lost answer would change the number of lines, and theirs[i] below relies on
  // one line per command.
  ASSERT_EQ(theirs.size(), apdus.size()) << oracle.str();

  uint32_t card = 0, protocol = 0;
  ASSERT_EQ(SCA_Connect(context_, testsupport::PcscDaemon::readerName().c_str(), SCARD_SHARE_SHARED,
                        SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol),
            0u);
  // Both rounds use the same connection and the same expected lines, which works only because no
  // command's answer depends on an earlier one.
  for (bool inTransaction : {false, true}) {
    if (inTransaction) { ASSERT_EQ(SCA_BeginTransaction(card), 0u); }
    for (size_t i = 0; i < apdus.size(); ++i) {
      // back starts as zeros, so the 8 found in it afterwards was written by the call.
      SCA_IO_REQUEST pci{protocol, 8}, back{0, 0};
      // 256 data bytes and the two status bytes, the most a short command can return. rl is set
      // again for each command because the call overwrites it with the answer's length.
      uint8_t recv[258];
      uint32_t rl = sizeof recv;
      ASSERT_EQ(SCA_Transmit(card, &pci, apdus[i].data(), uint32_t(apdus[i].size()), &back, recv, &rl), 0u) << i;
      EXPECT_EQ(hex(recv, rl), theirs[i]) << i << (inTransaction ? " in a transaction" : "");
      // pcsc-lite's protocol answer is its own; the record is the host's size.
      EXPECT_EQ(back.PCIByteCount, 8u);
    }
    if (inTransaction) { ASSERT_EQ(SCA_EndTransaction(card, SCARD_LEAVE_CARD), 0u); }
  }
  // The protocol must match the connection's.
  SCA_IO_REQUEST wrong{protocol == SCARD_PROTOCOL_T1 ? uint32_t(SCARD_PROTOCOL_T0) : uint32_t(SCARD_PROTOCOL_T1), 8};
  uint8_t recv[16];
  uint32_t rl = sizeof recv;
  // The request names whichever of T0 and T1 the connection does not use. rl goes in as 16 and
  // must come back as 0, so a caller never takes old buffer content for an answer.
  EXPECT_NE(SCA_Transmit(card, &wrong, apdus[0].data(), uint32_t(apdus[0].size()), nullptr, recv, &rl), 0u);
  EXPECT_EQ(rl, 0u);
  EXPECT_EQ(SCA_Disconnect(&card, SCARD_LEAVE_CARD), 0u);
}

TEST_F(ScaReaders, TheCardsArrivalAndRemovalGiveOneChangeEach) {
  ASSERT_EQ(pcscd_.start(), "");
  ASSERT_EQ(SCA_EstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_), 0u);
  std::string reader = testsupport::PcscDaemon::readerName();
  // r keeps a pointer into reader, so that string must outlive it. A current state of 0 says the
  // caller knows nothing yet.
  SCA_READER_STATE r{reader.c_str(), uint32_t(reader.size() + 1), 0, 0, 0, {}, 0};
  // What the caller did not know yet is a change.
  ASSERT_EQ(SCA_GetStatusChange(context_, 0, &r, 1), 0u);
  EXPECT_TRUE(r.EventState & SCARD_STATE_EMPTY);
  // A time-out clears the event state: the caller keeps what it knew.
  auto poll = [&] {
    uint32_t rc = SCA_GetStatusChange(context_, 0, &r, 1);
    // Only a successful call moves the known state forward. The changed bit is a report and not
    // part of the state, so it is removed: 0x12 (empty, changed) is kept as 0x10.
    if (rc == 0) r.CurrentState = r.EventState & ~uint32_t(SCARD_STATE_CHANGED);
    return rc;
  };
  r.CurrentState = r.EventState & ~uint32_t(SCARD_STATE_CHANGED);
  EXPECT_EQ(poll(), 0x8010000Au);

  ASSERT_EQ(card_.start(pcscd_.readerPort()), "");
  ASSERT_TRUE(pcscd_.waitForInsertions(1)) << pcscd_.output();
  // poll() uses a time-out of 0 and never waits for an event, so pcscd must have logged the
  // insertion first.
  ASSERT_EQ(poll(), 0u);
  EXPECT_TRUE(r.CurrentState & SCARD_STATE_PRESENT);
  EXPECT_GT(r.ATRByteCount, 0u);
  EXPECT_EQ(poll(), 0x8010000Au);
  // A second time-out shows that the first one left the known state intact, so the insertion is
  // not reported again.
  EXPECT_EQ(poll(), 0x8010000Au);

  card_.stop();
  ASSERT_TRUE(pcscd_.waitForRemovals(1)) << pcscd_.output();
  ASSERT_EQ(poll(), 0u);
  EXPECT_TRUE(r.CurrentState & SCARD_STATE_EMPTY);
  EXPECT_EQ(r.ATRByteCount, 0u);
  EXPECT_EQ(poll(), 0x8010000Au);
}

namespace {

using ScardRemoval = PcscTest;

// 100 transmits with the card emulator stopped part-way: each has an
// answer with its status word or an error, never an empty success.
TEST_F(ScardRemoval, EveryTransmitHasAStatusWordOrAnErrorWhileTheCardGoes) {
  startWithCard();
  uint32_t card = 0, protocol = 0;
  ASSERT_EQ(SCA_Connect(context_, testsupport::PcscDaemon::readerName().c_str(), SCARD_SHARE_SHARED,
                        SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol),
            0u);
  const uint8_t apdu[] = {0x00, 0xCA, 0x01, 0x01, 0x00};
  int answers = 0, errors = 0;
  for (int i = 0; i < 100; ++i) {
    // The first 30 transmits, 0 to 29, run with the card present and must all succeed. From 30 on,
    // either result is accepted, since the moment pcscd notices the loss is not fixed, but at
    // least one error must appear by the end.
    if (i == 30) card_.stop();
    SCA_IO_REQUEST pci{protocol, 8};
    uint8_t recv[258];
    uint32_t rl = sizeof recv;
    uint32_t rc = SCA_Transmit(card, &pci, apdu, sizeof apdu, nullptr, recv, &rl);
    if (rc == 0) {
      EXPECT_GE(rl, 2u) << "transmit " << i << " succeeded without a status word";
      ++answers;
    } else {
      EXPECT_EQ(rl, 0u) << i;
      ++errors;
    }
    if (i < 30) { EXPECT_EQ(rc, 0u) << i; }
  }
  EXPECT_EQ(answers + errors, 100);
  EXPECT_GT(errors, 0) << "the card's removal went unnoticed";
  // The result is not checked because the card is already gone.
  SCA_Disconnect(&card, SCARD_LEAVE_CARD);
}

}  // namespace
