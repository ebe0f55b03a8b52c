// The driver shell: the packet walk, the bind, the client queue and its
// poll, the log-font list, the timers and the information classes. A
// stand-in processor in the Generic2 row records what reaches it.

#include <array>
#include <string>

#include "engine/core/ncs.h"
#include "zlc_fixture.h"

namespace {

using zlctest::Bytes;
using zlctest::packet;
using zlctest::send;

struct Seen {
  char what;
  Bytes payload;
};
std::vector<Seen> gSeen;

int32_t recStart(void*, const uint8_t* p, uint16_t n) {
  gSeen.push_back({'S', Bytes(p, p + n)});
  return 0;
}
int32_t recStop(void*, const uint8_t* p, uint16_t n) {
  // A stop may come without a payload, so a null pointer is recorded as empty bytes.
  gSeen.push_back({'X', p ? Bytes(p, p + n) : Bytes{}});
  return 0;
}
int32_t recData(void*, const uint8_t* p, uint16_t n) {
  gSeen.push_back({'D', Bytes(p, p + n)});
  return 0;
}
int32_t recHook(void*, uint32_t event, const void* data) {
  Bytes b;
  // Event 1 carries a log font of 92 bytes and no length, so the size is fixed here. For other
  // events the data is not read, as its size is unknown to the recorder.
  if (event == 1 && data) b.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + 92);
  gSeen.push_back({char('0' + event), b});
  return 0;
}
const ZlcIpProcTable kRecorder = {recStart, recStop, recData, nullptr, nullptr, recHook};
// Reports id 6, the value start6 puts at byte 2 of its packets, so those starts are routed to the
// recorder.
int32_t loadRecorder(ZlcIpInitData* init, const ZlcIpProcTable** table) {
  init->ipId = 6;
  *table = &kRecorder;
  return 0;
}

// Builds the smallest accepted start, 24 bytes, unless told otherwise. The provider in byte 0 is
// what later data and stop packets repeat as their first byte.
Bytes start6(uint8_t provider, size_t size = 24) {
  Bytes p(size, 0);
  p[0] = provider;
  base::storeLe16(p.data() + 2, 6);
  return p;
}

std::string seen() {
  std::string s;
  for (const auto& e : gSeen) s += e.what;
  return s;
}

// A capability list of 8-byte blocks {id, 8, word at 4, word at 6}.
Bytes capabilities(std::initializer_list<std::array<uint16_t, 3>> blocks) {
  // The four-byte head holds its own length, 4, and at byte 2 the number of blocks, which the loop
  // raises as it appends. The declared count therefore agrees with the contents unless a test
  // alters them.
  Bytes b(4, 0);
  base::storeLe16(b.data(), 4);
  for (const auto& blk : blocks) {
    size_t at = b.size();
    b.resize(at + 8, 0);
    base::storeLe16(b.data() + at, blk[0]);
    base::storeLe16(b.data() + at + 2, 8);
    base::storeLe16(b.data() + at + 4, blk[1]);
    base::storeLe16(b.data() + at + 6, blk[2]);
    ++b[2];
  }
  return b;
}

class ZlcDriver : public zlctest::Echo {
 protected:
  // The recorder is put into the registry after the base set-up, so it is in place before a start
  // packet asks for a processor. gSeen is global and has to be emptied for each test.
  void SetUp() override {
    Echo::SetUp();
    gSeen.clear();
    Zlc_setRegistryRow(1, loadRecorder, nullptr);
  }
};

TEST_F(ZlcDriver, ATransferIsWalkedPacketByPacketAndItsCutTailDropped) {
  Bytes w = packet(0x83, start6(3));
  for (const Bytes& p : {packet(0x85, {3, 'a'}), packet(0x84, {3, 0, 0, 0}), packet(0x85, {3, 'b'})})
    w.insert(w.end(), p.begin(), p.end());
  // The final packet now promises one byte more than the transfer holds. The walk must deliver the
  // three before it and leave this one out, giving "SDX" without a second D.
  w.resize(w.size() - 1);  // the last data packet is cut
  send(w);
  EXPECT_EQ(seen(), "SDX");
  EXPECT_EQ(gSeen[1].payload, (Bytes{3, 'a'}));

  // A packet with an empty payload is seen only when more bytes follow it.
  send(packet(0x88, {}));
  EXPECT_FALSE(Zlc_driverView().resumeOwed);
  Bytes two = packet(0x88, {});
  Bytes more = packet(0x8A, {});
  // The same empty 0x88 packet now has another packet behind it and is acted on, unlike the one
  // sent alone above.
  two.insert(two.end(), more.begin(), more.end());
  send(two);
  EXPECT_TRUE(Zlc_driverView().resumeOwed);

  // Starts of 23 and 24 bytes; a payload over the receive buffer goes and
  // the walk goes on after it.
  gSeen.clear();
  send(packet(0x83, start6(4, 23)));
  EXPECT_EQ(seen(), "");
  send(packet(0x83, start6(4, 24)));
  EXPECT_EQ(seen(), "S");
  // One byte over the receive buffer of 2,048. It is filled with 4, the provider started above, so
  // its size is the reason it is skipped and not its address.
  Bytes big = packet(0x85, Bytes(2049, 4));
  Bytes after = packet(0x85, {4, 'c'});
  big.insert(big.end(), after.begin(), after.end());
  send(big);
  ASSERT_EQ(seen(), "SD");
  EXPECT_EQ(gSeen[1].payload, (Bytes{4, 'c'}));
  send(packet(0x85, Bytes(2048, 4)));
  EXPECT_EQ(seen(), "SDD") << "2,048 bytes still fit";
}

TEST_F(ZlcDriver, TheBindAnswersInItsOrderAndTheCommitDecidesBoundAndTheListSize) {
  send(packet(0x80, capabilities({{1, 7, 0}, {2, 30, 0}, {4, 0, 0}, {5, 0, 0}, {6, 0, 0}})));
  auto q = zlctest::queued();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].code, 0x81);
  const Bytes& r = q[0].payload;
  // Four bytes of head and five blocks of 8 make 44.
  ASSERT_EQ(r.size(), 44u);
  EXPECT_EQ(base::loadLe16(r.data()), 4);
  EXPECT_EQ(r[2], 5);
  // The host listed 4 before 5, but the answer has 5 first: its order is the driver's own and not
  // an echo of the request.
  const uint16_t order[] = {1, 2, 5, 4, 6};
  for (int i = 0; i < 5; ++i) {
    const uint8_t* b = r.data() + 4 + 8 * i;
    SCOPED_TRACE(i);
    EXPECT_EQ(base::loadLe16(b), order[i]);
    EXPECT_EQ(base::loadLe16(b + 2), 8);
    if (order[i] >= 4) {
      // For ids 4 and up the reply carries the client's own values, where the host had sent zeros.
      EXPECT_EQ(b[4], 1);
      EXPECT_EQ(base::loadLe16(b + 6), 1);
    } else {
      EXPECT_EQ(base::loadLe16(b + 4), order[i] == 1 ? 7 : 30) << "copied as the host sent it";
    }
  }
  // A block whose length would not move the walk on ends it: no loop, no answer past it.
  zlctest::drain();
  Bytes stuck = capabilities({{1, 0, 0}, {4, 0, 0}});
  // Clears the length of the first block. The answer still covers that block, 4 + 8 = 12 bytes,
  // but block 4 behind it is never reached.
  stuck[4 + 2] = 0;
  send(packet(0x80, stuck));
  ASSERT_EQ(zlctest::queued().size(), 1u);
  EXPECT_EQ(zlctest::queued()[0].payload.size(), 12u);

  struct Commit {
    std::initializer_list<std::array<uint16_t, 3>> blocks;
    uint32_t bound;
    std::vector<int32_t> statuses;
    uint16_t listSize;
  };
  // A 1 in the last word of block 4 or of block 6 is enough to bind; with zeros there the driver
  // stays unbound and reports status 46. Block 2 gives the list size, 30 or 12, but the case that
  // also has block 1 with a 1 ends at 50. The cases share one driver, so each commit must replace
  // the values of the one before.
  const Commit commits[] = {
      {{{2, 30, 0}, {4, 0, 0}, {5, 0, 0}, {6, 0, 0}}, 0, {46}, 30},
      {{{1, 1, 0}, {2, 30, 0}, {4, 0, 1}}, 1, {}, 50},
      {{{2, 12, 0}, {6, 0, 1}}, 1, {}, 12},
  };
  for (const Commit& c : commits) {
    zlctest::statuses().clear();
    send(packet(0x82, capabilities(c.blocks)));
    EXPECT_EQ(Zlc_driverView().bound, c.bound);
    EXPECT_EQ(ZlcIsZlModeActive(), int(c.bound));
    EXPECT_EQ(zlctest::statuses(), c.statuses);
    EXPECT_EQ(Zlc_driverView().logFontListSize, c.listSize);
  }
}

// In mode 2 the bind itself asks for a disable. A toggle then sends a disable (0x89) in mode 1 and
// an enable (0x87) in modes 2 and 3; mode 4 sends nothing and returns 4.
TEST_F(ZlcDriver, KeyboardModesDecideTheRequestsOfBindAndToggle) {
  struct Case {
    uint16_t mode;
    size_t disablesAtBind;
    uint8_t toggleSends;  // 0 none
    int32_t toggleAnswer;
  };
  const Case cases[] = {{1, 0, 0x89, 0}, {2, 1, 0x87, 0}, {3, 0, 0x87, 0}, {4, 0, 0, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Clears the bound state of the previous case, which the unbound toggle below depends on.
    Zlc_reset();
    Zlc_setKeyboardMode(c.mode);
    EXPECT_EQ(ZlcToggle(), 0) << "unbound: nothing";
    EXPECT_TRUE(zlctest::queued().empty());
    send(packet(0x82, capabilities({{4, 0, 1}})));
    EXPECT_EQ(zlctest::queuedOf(0x89), c.disablesAtBind);
    if (c.mode == 2) {
      // A second request for the same state sends nothing.
      ZlcUpdateEnableRequest(0);
      EXPECT_EQ(zlctest::queuedOf(0x89), 1u);
    }
    // Removes the request made at bind, so the queue afterwards shows what the toggle alone sent.
    zlctest::drain();
    EXPECT_EQ(ZlcToggle(), c.toggleAnswer);
    auto q = zlctest::queued();
    if (c.toggleSends) {
      ASSERT_EQ(q.size(), 1u);
      EXPECT_EQ(q[0].code, c.toggleSends);
    } else {
      EXPECT_TRUE(q.empty());
    }
  }
  // The host's answers: a disable response suspends, a start after an enable resumes.
  zlctest::statuses().clear();
  // The three are joined into one transfer because the first two have empty payloads, and such a
  // packet is acted on just when more bytes follow it.
  send(zlctest::join({packet(0x8A, {}), packet(0x88, {}), packet(0x83, start6(1))}));
  EXPECT_EQ(zlctest::statuses(), (std::vector<int32_t>{46, 45}));
  EXPECT_EQ(Zlc_driverView().enabled, 1u);
}

TEST_F(ZlcDriver, TheQueueStopsShortOf990BytesAndThePollResendsARefusedBatch) {
  // A queued packet costs its payload and a 4-byte header: 976 + 4 = 980. Six more bytes would
  // reach exactly 990 and are refused, while five make 989 and fit.
  EXPECT_TRUE(ZLCAddPacket(0x8B, Bytes(976).data(), 976));
  EXPECT_EQ(Zlc_driverView().queued, 980u);
  EXPECT_FALSE(ZLCAddPacket(0x8B, Bytes(6).data(), 6)) << "980 + 6 + 4 reaches 990";
  EXPECT_TRUE(ZLCAddPacket(0x8B, Bytes(5, 0x55).data(), 5));
  EXPECT_EQ(Zlc_driverView().queued, 989u);
  zlctest::drain();
  EXPECT_TRUE(ZLCAddPacket(0x8B, Bytes(600).data(), 600));
  // 604 bytes are queued, and 500 + 4 more would pass the limit. The refused packet leaves nothing
  // behind, which the 612 bytes checked later confirm.
  EXPECT_FALSE(ZLCAddPacket(0x8B, Bytes(500).data(), 500));

  struct Wd {
    int refusals = 0;
    std::vector<Bytes> writes;
    Bytes building;
  } wd;
  // The callbacks are plain function pointers and their lambdas cannot capture, so they reach the
  // local wd through this static pointer.
  static Wd* current;
  current = &wd;
  VdWriteHookRecord hook{};
  hook.channel = 9;
  hook.wdContext = &wd;
  // A non-zero result is a refusal. With refusals at 1 the first reservation fails and the next
  // succeeds.
  hook.outBufReserve = [](void*, uint16_t) { return current->refusals-- > 0 ? 1 : 0; };
  hook.appendVdHeader = [](void*, uint16_t channel, uint16_t length) {
    // Starts a new buffer with three bytes for channel and length, which is where the 3 in the
    // size check below comes from.
    current->building = {uint8_t(channel), uint8_t(length), uint8_t(length >> 8)};
    return 0;
  };
  hook.outBufAppend = [](void*, const uint8_t* b, uint16_t n) {
    current->building.insert(current->building.end(), b, b + n);
    return 0;
  };
  hook.outBufWrite = [](void*) {
    current->writes.push_back(current->building);
    return 0;
  };
  Zlc_attachWd(hook);
  Bytes ping{1, 2, 0, 0};
  ZLCAddPacket(0x8B, ping.data(), 4);
  auto poll = [] { return gZlcDriverRecord.ops->poll(&gZlcDriverRecord, nullptr, nullptr); };
  wd.refusals = 1;
  EXPECT_EQ(poll(), CLIENT_STATUS_NO_DATA);
  // The batch is 604 + 4 + 4 = 612 bytes. A refused reservation must keep it whole, because the
  // next poll sends the same bytes again.
  EXPECT_EQ(Zlc_driverView().pending, 612u) << "the batch stays staged";
  EXPECT_TRUE(wd.writes.empty());
  EXPECT_EQ(poll(), 0);
  ASSERT_EQ(wd.writes.size(), 1u);
  EXPECT_EQ(wd.writes[0].size(), 3u + 612u) << "everything queued in one write";
  // The ping ends the batch: its length 4 and code 0x8B, both followed by a zero byte, then the
  // four payload bytes.
  EXPECT_EQ(Bytes(wd.writes[0].end() - 8, wd.writes[0].end()), (Bytes{4, 0, 0x8B, 0, 1, 2, 0, 0}));
  EXPECT_EQ(poll(), CLIENT_STATUS_NO_DATA);
}

// A one-shot timer whose procedure kills itself.
TimerHandle gOwn = nullptr;
// 99 is neither of the results ZlcKillTimer gives in this test, so a procedure that never ran
// cannot pass for one that did.
int32_t gKilled = 99;
int gFired = 0;
void killsItself(void*, TimerHandle t, uint32_t) {
  ++gFired;
  // Gets -1 because a one-shot timer is already off the list when its procedure runs; killing it
  // from inside is harmless and frees nothing twice.
  gKilled = ZlcKillTimer(t);
}
void counts(void*, TimerHandle, uint32_t) { ++gFired; }

TEST_F(ZlcDriver, TimersFireOnceOrRepeatAndAKillFromInsideFindsNothing) {
  gFired = 0;
  gOwn = ZlcSetTimer(200, killsItself, nullptr, 0);
  ASSERT_NE(gOwn, nullptr);
  TimerHandle repeating = ZlcSetTimer(100, counts, nullptr, 1);
  ASSERT_NE(repeating, nullptr);
  EXPECT_EQ(ZlcTimerCount(), 2u);
  // At 150 the repeating timer has fired once, at 100, and the one-shot is not due until 200.
  tick(150, repeating);
  EXPECT_EQ(gFired, 1);
  // Now at 250: the one-shot has fired at 200 and the repeating timer a second time, 1 + 2 = 3.
  tick(100, repeating);
  EXPECT_EQ(gFired, 3) << "the one-shot and the second period";
  EXPECT_EQ(gKilled, -1);
  EXPECT_EQ(ZlcTimerCount(), 1u);
  // This step spans several periods of 100, yet one firing is added: missed periods are not made
  // up.
  tick(400, repeating);
  EXPECT_EQ(gFired, 4) << "the one-shot is gone";
  int other = 0;
  // The address of an ordinary variable stands for an unknown handle, which has to be looked up in
  // the list and not followed.
  EXPECT_EQ(ZlcKillTimer(reinterpret_cast<TimerHandle>(&other)), -1);
  EXPECT_EQ(ZlcKillTimer(nullptr), -1);
  EXPECT_EQ(ZlcKillTimer(repeating), 0);
  EXPECT_EQ(ZlcTimerCount(), 0u);
  // A timer without a procedure is refused with a null handle.
  EXPECT_EQ(ZlcSetTimer(100, nullptr, nullptr, 0), nullptr);
}

TEST_F(ZlcDriver, LogFontsAreKeptByIndexWithinTheListAndInsideTheirPacket) {
  Bytes lf(92, 0);
  // Gives bytes 1 to 92, none of them zero, so a stored font cannot be mistaken for a blank entry.
  for (size_t i = 0; i < lf.size(); ++i) lf[i] = uint8_t(i + 1);
  ASSERT_EQ(g_zlLFCache, 0);
  // The list has 50 entries here, so 49 is the last valid index and 50 is refused for adding and
  // for reading.
  EXPECT_EQ(ZLAddLogFontToRxList(lf.data(), 49), 1);
  EXPECT_EQ(ZLLogFontListCount(), 50u);
  EXPECT_EQ(ZLAddLogFontToRxList(lf.data(), 50), 0);
  EXPECT_EQ(ZLGetLogFontFromRxList(50), nullptr);
  // Three reads here and one below make a use count of 4; the second add in between neither resets
  // nor raises it.
  for (int i = 0; i < 3; ++i) ZLGetLogFontFromRxList(49);
  ZLAddLogFontToRxList(lf.data(), 49);
  ZlcLogFontEntry* e = ZLGetLogFontFromRxList(49);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->useCount, 4u) << "adding keeps the count";
  EXPECT_EQ(Bytes(e->logFont, e->logFont + 92), lf);
  // An index inside the list that was never filled yields an entry of zeros and not null, so
  // callers cannot tell a missing font by the pointer.
  ZlcLogFontEntry* blank = ZLGetLogFontFromRxList(3);
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(Bytes(blank->logFont, blank->logFont + 92), Bytes(92, 0));

  // Through the channel: stored without a processor, handed to one; an
  // offset that puts the record past the payload is refused.
  send(packet(0x86, zlctest::logFontPacket(2, 7, &lf)));
  send(packet(0x83, start6(2)));
  gSeen.clear();
  // This packet brings no font of its own. The processor still receives the full record, which
  // shows that the font stored under index 7 before the start was used.
  send(packet(0x86, zlctest::logFontPacket(2, 7, nullptr)));
  ASSERT_EQ(seen(), "1");
  EXPECT_EQ(gSeen[0].payload, lf);
  Bytes far = zlctest::logFontPacket(2, 8, &lf, 8);
  // Moves the offset from 8 to 9, so the 92-byte record would end one byte past the payload. The
  // packet must neither reach the processor nor change entry 8.
  base::storeLe16(far.data() + 6, 9);
  send(packet(0x86, far));
  EXPECT_EQ(seen(), "1");
  EXPECT_EQ(Bytes(ZLGetLogFontFromRxList(8)->logFont, ZLGetLogFontFromRxList(8)->logFont + 92), Bytes(92, 0));
}

TEST_F(ZlcDriver, InformationClassesAndTheQueryTextWithinItsBuffers) {
  auto set = [](uint32_t cls, void* b, uint32_t n) {
    VdInformation i{cls, b, n, 0};
    return gZlcDriverRecord.ops->set(&gZlcDriverRecord, &i);
  };
  auto query = [](uint32_t cls, void* b, uint32_t n, uint32_t* got = nullptr) {
    VdInformation i{cls, b, n, 0};
    int32_t rc = gZlcDriverRecord.ops->query(&gZlcDriverRecord, &i);
    if (got) *got = i.returnedLength;
    return rc;
  };
  std::string longText(80, 'x');
  longText += '\0';
  EXPECT_EQ(set(200, longText.data(), uint32_t(longText.size())), 0);
  char out[60];
  std::memset(out, '#', sizeof out);
  uint32_t got = 0;
  EXPECT_EQ(query(200, out, sizeof out, &got), 0);
  // The text is kept to 49 characters and a terminator, 50 bytes in total, out of the 80
  // characters that were set.
  EXPECT_EQ(got, 50u);
  EXPECT_EQ(std::string(out), std::string(49, 'x'));
  EXPECT_EQ(out[50], '#');
  char shortBuffer[10];
  std::memset(shortBuffer, '#', sizeof shortBuffer);
  EXPECT_EQ(query(200, shortBuffer, 10, &got), CLIENT_ERROR_BUFFER_TOO_SMALL);
  // The needed size is reported even on failure, so a caller can retry with a large enough buffer;
  // the short buffer itself stays untouched.
  EXPECT_EQ(got, 50u);
  EXPECT_EQ(std::string(shortBuffer, 10), std::string(10, '#'));
  // An unterminated text is read only as far as the buffer goes.
  char raw[5] = {'a', 'b', 'c', 'd', 'e'};
  set(200, raw, 3);
  query(200, out, sizeof out);
  EXPECT_EQ(std::string(out), "abc");

  uint8_t word[4] = {};
  EXPECT_EQ(query(25, word, 3), CLIENT_ERROR_BAD_PARAMETER);
  Zlc_setKeyboardMode(1);
  // Off is set twice to show that a repeated state is stored but not sent again: one disable and
  // one enable result from the three calls.
  for (uint32_t on : {0u, 0u, 1u}) {
    EXPECT_EQ(set(25, &on, 4), 0);
    EXPECT_EQ(query(25, word, 4), 0);
    EXPECT_EQ(base::loadLe32(word), on);
  }
  EXPECT_EQ(zlctest::queuedOf(0x89), 1u) << "one disable for two offs";
  EXPECT_EQ(zlctest::queuedOf(0x87), 1u);
  char ack[12];
  EXPECT_EQ(query(100, ack, sizeof ack), 0);
  // Compares the eight characters by length, so the check does not depend on a terminator behind
  // them.
  EXPECT_EQ(std::string(ack, 8), "Success!");
}

TEST_F(ZlcDriver, TheKeyboardModeOfTheServerSectionDecidesTheOpen) {
  struct Case {
    const char* mode;
    bool refused;
    uint16_t keyboardMode;
    uint32_t enabled;
  };
  // Mode 0 refuses the open with the disabled error. Of the others, mode 1 alone starts enabled; 2
  // and 3 start disabled.
  const Case cases[] = {{"0", true, 0, 0}, {"1", false, 1, 1}, {"2", false, 2, 0}, {"3", false, 3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Zlc_reset();
    // One [Server] section in the engine's combined form.
    std::string entry = std::string("ZLKeyboardMode=") + c.mode;
    std::string buffer(1, '\0');
    // The zeros are part of the format and separate the section from its entry, so the buffer is
    // built in steps and passed with its size instead of as a C string.
    buffer += std::string("[Server]0") + '\0' + entry + '\0' + '\0' + '\0';
    ASSERT_EQ(EngProfile_setCombinedBuffer(buffer.data(), buffer.size()), 1);
    // The default of 9 is not one of the modes under test, so a match proves that the entry was
    // found in the buffer.
    ASSERT_EQ(EngGetProfileInt("Server", "ZLKeyboardMode", 9), std::atoi(c.mode));
    VdOpenBlock open{};
    int32_t rc = gZlcDriverRecord.ops->open(&gZlcDriverRecord, &open);
    if (c.refused) {
      EXPECT_EQ(rc, kZlcErrorDisabled);
    } else {
      EXPECT_NE(rc, kZlcErrorDisabled) << "refused only by the winstation driver this test lacks";
      // The open block names no winstation, so the open must still fail, but later and with
      // another error. The mode and enabled flag checked below are therefore set before that
      // failure.
      EXPECT_NE(rc, 0);
    }
    EXPECT_EQ(Zlc_driverView().keyboardMode, c.keyboardMode);
    EXPECT_EQ(Zlc_driverView().enabled, c.enabled);
    // The profile buffer is global state; it is released in each pass so the next mode, and later
    // tests, do not read this one.
    EngProfile_freeCombinedBuffer();
  }
}

}  // namespace
