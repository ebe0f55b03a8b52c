// The channel-driver helpers against a scripted winstation driver: names,
// hooks, sizes, reservations, acknowledgements and the framed poll.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "channels/vd/vd_helpers.h"
#include "engine/core/status.h"
#include "runtime/module.h"

namespace {

// Models one output buffer of a winstation driver: a reservation, an optional channel header,
// appended bytes and a write that closes them into one entry of writes. Tests script the answers
// beforehand and check the finished writes.
struct ScriptedWd {
  int16_t channelToGive = 5;
  int32_t queryRc = 0;
  uint16_t largestWrite = 2048;
  int32_t largestRc = 0;
  int queries = 0, largestQueries = 0;
  std::vector<uint16_t> reserveAsks;
  std::vector<bool> reserveAnswers;  // consumed front first; empty: accept
  std::mt19937* randomRefusal = nullptr;
  uint16_t reserved = 0;
  std::vector<uint8_t> appended;
  int32_t appendRc = 0;
  struct Write {
    bool hasHeader;
    uint16_t channel;
    std::vector<uint8_t> bytes;
  };
  std::vector<Write> writes;
  bool headerPending = false;
  uint16_t headerChannel = 0, headerLength = 0;
};
ScriptedWd gWd;

// Scripted answers win over random ones, and with neither the request is granted. A granted size
// replaces the earlier reservation instead of adding to it.
int32_t wdReserve(void*, uint16_t n) {
  gWd.reserveAsks.push_back(n);
  bool ok = true;
  if (!gWd.reserveAnswers.empty()) {
    ok = gWd.reserveAnswers.front();
    gWd.reserveAnswers.erase(gWd.reserveAnswers.begin());
  } else if (gWd.randomRefusal) {
    // Refuses about one request in three and anything above 1,500 bytes, so large packets get
    // through just after the caller has asked for less.
    ok = (*gWd.randomRefusal)() % 3 != 0 && n <= 1500;
  }
  if (ok) gWd.reserved = n;
  return ok ? 0 : CLIENT_ERROR_NO_SPACE;
}
int32_t wdAppend(void*, const uint8_t* b, uint16_t n) {
  // The scripted error returns before anything is stored, so a failed append leaves the buffer as
  // it was.
  if (gWd.appendRc) return gWd.appendRc;
  EXPECT_LE(gWd.appended.size() + n, gWd.reserved) << "appended past the reservation";
  gWd.appended.insert(gWd.appended.end(), b, b + n);
  return 0;
}
// Closes the buffer and resets the appended bytes, the header flag and the reservation; without
// that the next write would inherit data or a header from this one.
int32_t wdWrite(void*) {
  ScriptedWd::Write w{gWd.headerPending, gWd.headerChannel, gWd.appended};
  // The length announced in the channel header has to match the bytes that were appended, or the
  // receiver would lose its place in the stream.
  if (w.hasHeader) { EXPECT_EQ(gWd.headerLength, w.bytes.size()); }
  gWd.writes.push_back(std::move(w));
  gWd.appended.clear();
  gWd.headerPending = false;
  gWd.reserved = 0;
  return 0;
}
int32_t wdHeader(void*, uint16_t channel, uint16_t length) {
  gWd.headerPending = true;
  gWd.headerChannel = channel;
  gWd.headerLength = length;
  return 0;
}

// Class 33 looks up a channel and class 16 gives the largest write as two little-endian bytes.
// Both fill the buffer even when the scripted status is an error, so callers must go by the
// status.
int32_t wdQuery(void*, void* a, void*) {
  auto* info = static_cast<WdInformation*>(a);
  ++gWd.queries;
  if (info->infoClass == 33) {
    static_cast<VdChannelQuery*>(info->buffer)->number = gWd.channelToGive;
    return gWd.queryRc;
  }
  if (info->infoClass == 16) {
    ++gWd.largestQueries;
    auto* b = static_cast<uint8_t*>(info->buffer);
    b[0] = uint8_t(gWd.largestWrite);
    b[1] = uint8_t(gWd.largestWrite >> 8);
    return gWd.largestRc;
  }
  return CLIENT_ERROR_BAD_PARAMETER;
}
// Hands out the callbacks above together with the context and the size of 2,048, which the helpers
// need before they can reserve or write.
int32_t wdSet(void*, void* a, void*) {
  auto* info = static_cast<WdInformation*>(a);
  if (info->infoClass != 10) return CLIENT_ERROR_BAD_PARAMETER;
  auto* h = static_cast<VdWriteHookRecord*>(info->buffer);
  h->wdContext = &gWd;
  h->outBufReserve = wdReserve;
  h->outBufAppend = wdAppend;
  h->outBufWrite = wdWrite;
  h->appendVdHeader = wdHeader;
  h->maxOutBufSize = 2048;
  return 0;
}
int32_t none(void*, void*, void*) { return 0; }
DllProc gProcs[8] = {none, none, none, none, none, none, wdQuery, wdSet};

int32_t hook(void*, void*, const uint8_t*, uint16_t) { return 0; }

class ChannelHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    gWd = ScriptedWd{};
    link.ProcCount = 8;
    link.pProcedures = gProcs;
    record.winstation = &link;
  }
  // Runs after tests that created no queue and after one that already destroyed its own, so
  // destroying must tolerate both.
  void TearDown() override { VdFramedQueueDestroy(&queue); }
  // Registers on channel 5, the number the poll tests later expect in each channel header.
  void bind() { ASSERT_EQ(VdHelperRegisterHook(&helpers, &record, 5, hook), 0); }
  DllLink link{};
  VdDriverRecord record{};
  VdOpenBlock open{};
  VdChannelHelpers helpers;
  VdFramedQueue queue;
};

TEST_F(ChannelHelpers, OpenChannelByName) {
  struct Case {
    // Channel 31 is the highest that has a mask bit; 32 opens with success but leaves the mask at
    // 0. The nine-character name is refused before the driver is asked, and a number of -1 is an
    // error although the query itself succeeded.
    const char* name;
    int16_t given;
    int32_t rc;
    uint32_t mask;
    int queries;
  } cases[] = {
      {"ORVCTL ", 5, 0, 1u << 5, 1},
      {"ORVMTCH", 31, 0, 1u << 31, 1},
      {"ORVTUI", 32, 0, 0, 1},        // opened, no bit
      {"LONGNAME1", 5, 1043, 0, 0},   // never asked
      {"ORVSSPI", -1, 1000, 0, 1},    // 0xFFFF: none
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gWd = ScriptedWd{};
    gWd.channelToGive = c.given;
    open.channelMask = 0;
    uint16_t channel = 0;
    EXPECT_EQ(VdHelperOpenChannel(&record, &open, c.name, &channel), c.rc);
    EXPECT_EQ(open.channelMask, c.mask);
    EXPECT_EQ(gWd.queries, c.queries);
    if (c.rc == 0) { EXPECT_EQ(channel, uint16_t(c.given)); }
  }
  // The driver's own error is passed on, and the call is made without a place for the channel
  // number.
  gWd.queryRc = CLIENT_ERROR_OUT_OF_VC;
  EXPECT_EQ(VdHelperOpenChannel(&record, &open, "ORVCTL ", nullptr), CLIENT_ERROR_OUT_OF_VC);
}

TEST_F(ChannelHelpers, HookKeptOnceOrEveryOpen) {
  bind();
  EXPECT_EQ(helpers.wd, &gWd);
  helpers.wd = nullptr;  // a later open must not replace the first kept values
  bind();
  EXPECT_EQ(helpers.wd, nullptr);
  helpers.keepHookEveryOpen = true;
  bind();
  EXPECT_EQ(helpers.wd, &gWd);
  // This is the maxOutBufSize the fake driver reported when the hook was registered.
  EXPECT_EQ(helpers.maxWriteSize, 2048);
}

TEST_F(ChannelHelpers, LargestPacketCachedOnlyWhenUsable) {
  struct Case {
    uint16_t answer;
    int32_t rc;
    uint8_t header;
    uint16_t size;
    int asksAfterTwoCalls;
  } cases[] = {
      {2048, 0, 4, 2044, 1}, {1000, 0, 6, 994, 1}, {4, 0, 4, 2044, 2}, {2048, 1000, 4, 2044, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    gWd = ScriptedWd{};
    gWd.largestWrite = c.answer;
    gWd.largestRc = c.rc;
    // A new helper object for each case, since the cached size lives in it and would hide the next
    // answer.
    VdChannelHelpers h;
    h.headerSize = c.header;
    int32_t status = -1;
    EXPECT_EQ(VdHelperLargestPacket(&h, &record, &status), c.size);
    EXPECT_EQ(status, c.rc);
    EXPECT_EQ(VdHelperLargestPacket(&h, &record), c.size);
    EXPECT_EQ(gWd.largestQueries, c.asksAfterTwoCalls);
  }
}

// After a refusal mode 1 tries half the size, mode 0 gives up at once. 600 goes to 300 and then
// 150; a refused 150 or 255 is not halved again, so the scripted acceptance after it is never used
// and the result is 0.
TEST_F(ChannelHelpers, ReserveHalvesInModeOneOnly) {
  bind();
  struct Case {
    uint16_t wanted;
    int mode;
    std::vector<bool> answers;
    uint16_t got;
    std::vector<uint16_t> asks;
  } cases[] = {
      {600, 1, {false, false, true}, 150, {600, 300, 150}},
      {600, 0, {false, true}, 0, {600}},
      {255, 1, {false, true}, 0, {255}},
      {600, 1, {false, false, false, true}, 0, {600, 300, 150}},
  };
  for (const Case& c : cases) {
    gWd.reserveAsks.clear();
    gWd.reserveAnswers = c.answers;
    EXPECT_EQ(VdHelperReserve(&helpers, c.wanted, c.mode), c.got);
    EXPECT_EQ(gWd.reserveAsks, c.asks);
  }
  // The control and transparent-UI copies clamp to a known largest packet first.
  helpers.clampReserve = true;
  helpers.largestPacket = 500;
  // The last case left an answer unused, which would otherwise decide the next reservation.
  gWd.reserveAsks.clear();
  gWd.reserveAnswers.clear();
  // The clamp to 500 applies in mode 1; mode 0 still asks for the full 600.
  EXPECT_EQ(VdHelperReserve(&helpers, 600, 1), 500);
  EXPECT_EQ(VdHelperReserve(&helpers, 600, 0), 600);
}

TEST_F(ChannelHelpers, AcknowledgementIsAWinstationCommand) {
  bind();
  ASSERT_EQ(VdHelperAcknowledge(&helpers, 7, 0x1234), 0);
  ASSERT_EQ(gWd.writes.size(), 1u);
  EXPECT_FALSE(gWd.writes[0].hasHeader);
  // The command is a code byte, the channel and the count in little-endian order, so 0x1234
  // travels as 0x34, 0x12. It carries no channel header because it is addressed to the winstation
  // itself.
  EXPECT_EQ(gWd.writes[0].bytes, (std::vector<uint8_t>{50, 7, 0x34, 0x12}));
  // A refused reservation counts as success and writes nothing, while an error from the append is
  // returned to the caller.
  gWd.reserveAnswers = {false};
  EXPECT_EQ(VdHelperAcknowledge(&helpers, 7, 100), 0);
  EXPECT_EQ(gWd.writes.size(), 1u);
  gWd.appendRc = CLIENT_ERROR_NO_SPACE;
  EXPECT_EQ(VdHelperAcknowledge(&helpers, 7, 100), CLIENT_ERROR_NO_SPACE);
}

TEST_F(ChannelHelpers, ModuleCallCheckedRefusesEveryMissingPiece) {
  static int calls;
  // The counter is static so that the captureless lambda can reach it, and it is reset here
  // because it would keep its value if the test ran again in the same process.
  calls = 0;
  DllProc procs[3] = {[](void* d, void*, void*) -> int32_t {
                        ++calls;
                        return d ? 42 : -1;
                      },
                      nullptr, nullptr};
  int data = 0;
  DllLink l{};
  // The array has three slots but the count says two, so index 2 is out of range for the check
  // without the test ever reading past the array.
  l.ProcCount = 2;
  l.pProcedures = procs;
  l.pData = &data;
  // 42 rather than -1 shows that pData was passed on as the first argument.
  EXPECT_EQ(ModuleCallChecked(&l, 0, nullptr, nullptr), 42);
  EXPECT_EQ(ModuleCallChecked(&l, 1, nullptr, nullptr), 1003);  // empty slot
  EXPECT_EQ(ModuleCallChecked(&l, 2, nullptr, nullptr), 1003);  // index == count
  EXPECT_EQ(ModuleCallChecked(nullptr, 0, nullptr, nullptr), 1003);
  l.pProcedures = nullptr;
  EXPECT_EQ(ModuleCallChecked(&l, 0, nullptr, nullptr), 1003);
  EXPECT_EQ(calls, 1);
}

// Creating a queue over an existing one must release the old buffers and start empty; the three
// bytes written before may not reappear.
TEST_F(ChannelHelpers, SecondQueueCreateReplacesTheFirst) {
  ASSERT_EQ(VdFramedQueueCreate(&queue, 100, 64), 0);
  const uint8_t b[3] = {1, 2, 3};
  ASSERT_EQ(VdFramedQueueWrite(&queue, b, 3), 0);
  // Leak detection of the sanitised build shows the first pair freed.
  ASSERT_EQ(VdFramedQueueCreate(&queue, 100, 64), 0);
  uint32_t used = 9;
  RingBuffer_getUsed(queue.ring, &used);
  EXPECT_EQ(used, 0u);
  // The capacity is usable to the last byte: 100 bytes fit into a ring of 100, and one more is
  // refused.
  std::vector<uint8_t> big(100, 0);
  EXPECT_EQ(VdFramedQueueWrite(&queue, big.data(), 100), 0);
  EXPECT_EQ(VdFramedQueueWrite(&queue, b, 1), CLIENT_ERROR_NO_SPACE);
  // A queue that was never created has no ring, and the write must report that instead of using a
  // null pointer.
  VdFramedQueue none;
  EXPECT_EQ(VdFramedQueueWrite(&none, b, 1), CLIENT_ERROR_NULL_MEM_POINTER);
}

TEST_F(ChannelHelpers, PollOfAnEmptyQueueWritesNothing) {
  bind();
  ASSERT_EQ(VdFramedQueueCreate(&queue, 4096, 2044), 0);
  EXPECT_EQ(VdFramedPoll(&helpers, &queue, 5), CLIENT_STATUS_NO_DATA);
  // The first two bytes are the packet's length in little-endian order and count themselves, hence
  // 6 for six bytes. With sizedPackets set the poll relies on this field to find the end of a
  // packet.
  const uint8_t packet[6] = {6, 0, 0x81, 0, 4, 0};
  queue.sizedPackets = true;
  ASSERT_EQ(VdFramedQueueWrite(&queue, packet, 6), 0);
  EXPECT_EQ(VdFramedPoll(&helpers, &queue, 5), 0);
  ASSERT_EQ(gWd.writes.size(), 1u);
  EXPECT_TRUE(gWd.writes[0].hasHeader);
  EXPECT_EQ(gWd.writes[0].channel, 5);
  EXPECT_EQ(gWd.writes[0].bytes, std::vector<uint8_t>(packet, packet + 6));
}

TEST_F(ChannelHelpers, PacketLongerThanTheBufferGoesOutInOrder) {
  // 185 touch points: 4,078 bytes through a 2,044-byte transmit buffer.
  bind();
  // This packet is larger than the transmit buffer, so it needs at least two writes, and a single
  // poll has to send all of it.
  queue.sizedPackets = true;
  ASSERT_EQ(VdFramedQueueCreate(&queue, 4096, 2044), 0);
  std::vector<uint8_t> packet(4078);
  for (size_t i = 0; i < packet.size(); ++i) packet[i] = uint8_t(i * 7 + 3);
  // The pattern is overwritten here because a sized packet must start with its own length: 4078 is
  // 0x0FEE, sent as 0xEE, 0x0F.
  packet[0] = uint8_t(4078 & 0xFF);
  packet[1] = uint8_t(4078 >> 8);
  ASSERT_EQ(VdFramedQueueWrite(&queue, packet.data(), uint32_t(packet.size())), 0);
  EXPECT_EQ(VdFramedPoll(&helpers, &queue, 5), 0);
  std::vector<uint8_t> got;
  for (const auto& w : gWd.writes) {
    EXPECT_LE(w.bytes.size(), 2044u);
    got.insert(got.end(), w.bytes.begin(), w.bytes.end());
  }
  // The joined writes must equal the packet, so a piece that is lost, repeated or out of order is
  // caught.
  EXPECT_EQ(got, packet);
}

TEST_F(ChannelHelpers, PacketsAcrossTheRingEndSurviveRandomRefusals) {
  for (bool sized : {true, false}) {
    SCOPED_TRACE(sized ? "sized packets" : "byte stream");
    gWd = ScriptedWd{};
    bind();
    // A fixed seed makes packet contents, refusals and extra polls the same on each run with the
    // same sequence of calls.
    std::mt19937 rng(146);
    // Must follow the reset of gWd above, which clears this pointer. The generator lives for one
    // pass of the loop, and the next pass or the next SetUp replaces the pointer before it is used
    // again.
    gWd.randomRefusal = &rng;
    queue.sizedPackets = sized;
    ASSERT_EQ(VdFramedQueueCreate(&queue, 6000, 2044), 0);
    std::vector<uint8_t> sent;
    int polls = 0;
    // Lengths run from 1 to 20 one by one and then grow by 397 up to 4,784. Together that is
    // 31,416 bytes through a ring of 6,000, so packets are bound to cross its end.
    for (uint32_t length = 1; length <= 5000; length += (length < 20 ? 1 : 397)) {
      std::vector<uint8_t> p(length);
      for (uint32_t i = 0; i < length; ++i) p[i] = uint8_t(rng());
      // A single byte has no room for the two-byte length and goes in as it is.
      if (length >= 2) {
        p[0] = uint8_t(length);
        p[1] = uint8_t(length >> 8);
      }
      // Drain until the packet fits, the way the engine's polls would.
      while (VdFramedQueueWrite(&queue, p.data(), length) == CLIENT_ERROR_NO_SPACE) {
        int32_t rc = VdFramedPoll(&helpers, &queue, 5);
        ASSERT_TRUE(rc == 0 || rc == CLIENT_STATUS_NO_DATA);
        // Turns a poll that makes no progress into a failed test instead of an endless loop.
        ASSERT_LT(++polls, 100000);
      }
      sent.insert(sent.end(), p.begin(), p.end());
      // Polling at random varies how full the ring is when the next packet arrives, and so where
      // packets meet its end.
      if (rng() % 2) VdFramedPoll(&helpers, &queue, 5);
    }
    uint32_t used = 1;
    // The comma expression refreshes used before testing it. An empty ring is not enough to stop:
    // pending must be clear too, or data already staged by a refused poll would be missed.
    while ((RingBuffer_getUsed(queue.ring, &used), used) || queue.pending) {
      VdFramedPoll(&helpers, &queue, 5);
      ASSERT_LT(++polls, 100000);
    }
    std::vector<uint8_t> got;
    for (const auto& w : gWd.writes) {
      EXPECT_TRUE(w.hasHeader);
      EXPECT_EQ(w.channel, 5);
      got.insert(got.end(), w.bytes.begin(), w.bytes.end());
    }
    EXPECT_EQ(got, sent);
    VdFramedQueueDestroy(&queue);
  }
}

}  // namespace
