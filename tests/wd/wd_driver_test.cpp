// The winstation driver over a recording stand-in for the protocol chain:
// input split at every byte boundary, packet bytes, priority order, silo
// wrap and pool sizing.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/status.h"
#include "runtime/time.h"
#include "support/temp_dir.h"
#include "wd/wdrxp/wd.h"
#include "wd_fixture.h"

namespace {

using wdtest::gChain;

class WdDriver : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    open();
  }
  void TearDown() override {
    // A test's observer captures locals by reference. When a failed ASSERT leaves the test early
    // the observer is still set, so it is dropped before WdClose can run with those locals gone.
    Wd_setCommandObserver(nullptr);
    WdClose(wd);
    TempDirTest::TearDown();
  }
  void open() { wdtest::OpenOverChain(&wd); }
  // Opening also replaces gChain, so packets sent before this call are no longer in sentBytes().
  void reopen() {
    WdClose(wd);
    open();
  }
  void detect() {
    ASSERT_EQ(EmulProcessInput(wd, kRxpDetect, sizeof kRxpDetect), 0);
    ASSERT_TRUE(wd->emul->state & EMS_DETECTED);
  }
  // Joins the packets, so comparisons hold however the driver divides the bytes among packets.
  std::vector<uint8_t> sentBytes() {
    std::vector<uint8_t> all;
    for (auto& p : gChain.packets) all.insert(all.end(), p.begin(), p.end());
    return all;
  }
  WdData* wd = nullptr;
};

// A host stream: INIT_REQUEST v8 with a capability list, a protocol-driver
// and a winstation-driver INIT_CONNECT record, a virtual write of each
// length form, a command without a handler, BEEP and TERMINATE.
std::vector<uint8_t> hostStream() {
  // INIT_REQUEST: version 8, list {0, 2, 4}, block 1, block 2 with flags 0.
  std::vector<uint8_t> s = {0x00, 15, 0, 8, 0, 2, 4, 0, 4, 0, 1, 0, 6, 0, 2, 0, 0, 0};
  std::vector<uint8_t> pd = {0x02, 12, 0, 12, 0, 1, 4, 0, 0, 0, 0, 9, 0, 0, 0};
  s.insert(s.end(), pd.begin(), pd.end());
  std::vector<uint8_t> wdr(38, 0);
  wdr[0] = 38, wdr[3] = 2, wdr[6] = 9, wdr[8] = 0x00, wdr[9] = 0x08, wdr[24] = 1;
  s.push_back(0x02), s.push_back(38), s.push_back(0);
  s.insert(s.end(), wdr.begin(), wdr.end());
  // The lengths of 0x30 and 0x31 count the channel byte: 4 is channel 3 and "abc", and 3, 0 is
  // channel 7 and "yz". 0x2F has no length and carries one byte.
  std::vector<uint8_t> more = {0x2F, 3, 'x', 0x30, 4, 3, 'a', 'b', 'c', 0x31, 3, 0, 7, 'y', 'z', 0x10, 0x55, 0x1B, 1, 2, 3, 4,
                               0x05, 1, 1};
  s.insert(s.end(), more.begin(), more.end());
  return s;
}

// What one run over the stream leaves behind. A field added here must go into operator== too, or a
// difference in it would not fail the split test.
struct Seen {
  std::vector<std::string> commands;
  std::vector<uint8_t> output;
  uint16_t flags;
  uint32_t state;
  uint8_t protocol, hostVersion;
  uint16_t maxData;
  bool operator==(const Seen& o) const {
    return commands == o.commands && output == o.output && flags == o.flags && state == o.state &&
           protocol == o.protocol && hostVersion == o.hostVersion && maxData == o.maxData;
  }
};

TEST_F(WdDriver, CommandsSplitAtEveryByteBoundaryGiveTheSameResultAsWholePackets) {
  std::vector<uint8_t> stream = hostStream();
  // Feeds the stream to a fresh driver in pieces. cuts holds rising offsets: {5, 10} gives bytes
  // 0-4, 5-9 and 10 to the end, and an empty list gives one input.
  auto run = [&](const std::vector<size_t>& cuts) {
    reopen();
    detect();
    Seen seen{};
    Wd_setCommandObserver([&](uint8_t c, const uint8_t* d, uint16_t n) {
      std::string s = std::to_string(c) + ":";
      for (uint16_t i = 0; i < n; ++i) s += std::to_string(d[i]) + ",";
      seen.commands.push_back(s);
    });
    size_t from = 0;
    std::vector<size_t> all = cuts;
    all.push_back(stream.size());
    for (size_t to : all) {
      EXPECT_EQ(EmulProcessInput(wd, stream.data() + from, uint16_t(to - from)), 0);
      from = to;
    }
    // The observer refers to seen, which goes out of scope with this call.
    Wd_setCommandObserver(nullptr);
    seen.output = sentBytes();
    seen.flags = wd->flags;
    seen.state = wd->emul->state;
    seen.protocol = wd->protocolVersion;
    seen.hostVersion = wd->hostVersion;
    seen.maxData = wd->hostMaxDataSize;
    return seen;
  };
  Seen whole = run({});
  ASSERT_EQ(whole.commands.size(), 9u);
  EXPECT_EQ(whole.commands[3], "47:3,120,");   // 0x2F: channel and one byte
  EXPECT_EQ(whole.commands[6], "16:85,");      // 0x10 consumes its byte
  EXPECT_EQ(whole.protocol, 8);
  EXPECT_EQ(whole.hostVersion, 9);
  EXPECT_EQ(whole.maxData, 0x800);
  EXPECT_TRUE(whole.flags & WDF_INIT_CONNECT);
  EXPECT_TRUE(whole.state & EMS_TERMINATE_ACK);
  // INIT_CONNECT_RESPONSE left as soon as the last record arrived.
  EXPECT_EQ(whole.output, (std::vector<uint8_t>{0x04, 0x00, 0x00}));
  for (size_t k = 1; k < stream.size(); ++k) EXPECT_TRUE(run({k}) == whole) << "split after byte " << k;
  std::vector<size_t> everyByte;
  for (size_t k = 1; k < stream.size(); ++k) everyByte.push_back(k);
  EXPECT_TRUE(run(everyByte) == whole) << "one byte per input";
}

TEST_F(WdDriver, MalformedInputIsHandledAsTheFormatSays) {
  // Command numbers are compared in decimal: 0x1B is 27, 0x30 is 48. In the second row 0x01, 0x08
  // is 0x0801 = 2049, one more than the 0x0800 accepted in the third, which dispatches nothing
  // because its data has not arrived.
  struct Case {
    const char* what;
    std::vector<uint8_t> input;
    std::vector<std::string> dispatched;
    bool sessionEnds;
  } cases[] = {
      {"a command above 0x44 drops the rest of its input", {0x1B, 1, 2, 3, 4, 0x45, 0x08}, {"27"}, false},
      {"a two-byte length above BufferLength ends the session", {0x31, 0x01, 0x08, 0x08, 0x1B, 1, 2, 3, 4}, {}, true},
      {"a length of BufferLength is taken", {0x16, 0x00, 0x08}, {}, false},
      {"a one-byte length of 0 dispatches without data", {0x30, 0x00, 0x08}, {"48", "8"}, false},
      {"a resume without a parked write drops the rest", {0x43, 0, 0, 3, 0x08}, {}, false},
  };
  for (const auto& c : cases) {
    reopen();
    detect();
    std::vector<std::string> seen;
    Wd_setCommandObserver([&](uint8_t cmd, const uint8_t*, uint16_t) { seen.push_back(std::to_string(cmd)); });
    int32_t rc = EmulProcessInput(wd, c.input.data(), uint16_t(c.input.size()));
    Wd_setCommandObserver(nullptr);
    EXPECT_EQ(seen, c.dispatched) << c.what;
    EXPECT_EQ(rc, c.sessionEnds ? CLIENT_STATUS_CONNECTION_BROKEN_HOST : 0) << c.what;
    // An ended session must be reported by the input call and again by the next poll. For the
    // other rows any different poll status will do.
    uint32_t now = 1000;
    int32_t poll = WdPoll(wd, &now, nullptr);
    if (c.sessionEnds) EXPECT_EQ(poll, CLIENT_STATUS_CONNECTION_BROKEN_HOST) << c.what;
    else EXPECT_NE(poll, CLIENT_STATUS_CONNECTION_BROKEN_HOST) << c.what;
  }
}

TEST_F(WdDriver, DetectStringMatching) {
  // Row one shows that a match carries over from one read to the next, and row three that a byte
  // in front of the string does no harm. With a third 0x7F the match fails: the driver does not
  // try again from the second one.
  struct Case {
    std::vector<std::vector<uint8_t>> reads;
    bool detected;
  } cases[] = {
      {{{0x7F, 0x7F, 0x52}, {0x58, 0x50, 0x00}}, true},
      {{{0x7F, 0x7F, 0x7F, 0x52, 0x58, 0x50, 0x00}}, false},
      {{{0x00, 0x7F, 0x7F, 0x52, 0x58, 0x50, 0x00}}, true},
  };
  for (const auto& c : cases) {
    reopen();
    for (const auto& r : c.reads) EmulProcessInput(wd, r.data(), uint16_t(r.size()));
    EXPECT_EQ((wd->emul->state & EMS_DETECTED) != 0, c.detected);
  }
}

TEST_F(WdDriver, VirtualWritesLeaveWithTheirHeaders) {
  // The length in the header is the data plus the channel byte: 254 gives 0xFF, still one byte;
  // 255 gives 0x0100 and so the two-byte form, low byte first; 1000 gives 0x03E9.
  struct Case {
    uint16_t channel;
    uint16_t length;
    std::vector<uint8_t> header;
  } cases[] = {
      {5, 1, {0x2F, 0x05}},
      {5, 254, {0x30, 0xFF, 0x05}},
      {5, 255, {0x31, 0x00, 0x01, 0x05}},
      {3, 1000, {0x31, 0xE9, 0x03, 0x03}},
  };
  for (const auto& c : cases) {
    reopen();
    std::vector<uint8_t> data(c.length);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    VwSection s{c.length, data.data()};
    ASSERT_EQ(QueueVirtualWrite(wd, c.channel, &s, 1, 0), 0);
    std::vector<uint8_t> expect = c.header;
    expect.insert(expect.end(), data.begin(), data.end());
    EXPECT_EQ(sentBytes(), expect) << c.length;
    for (auto& p : gChain.packets) EXPECT_LE(p.size(), 1458u);
  }
  // The command stream carries its bytes alone.
  reopen();
  const uint8_t cmd[3] = {0x3F, 0x01, 0x04};
  ASSERT_EQ(OutBufReserveBody(wd, 8), 0);
  ASSERT_EQ(OutBufAppend(wd, cmd, 3), 0);
  ASSERT_EQ(OutBufWrite(wd), 0);
  EXPECT_EQ(sentBytes(), (std::vector<uint8_t>(cmd, cmd + 3)));
}

TEST_F(WdDriver, PriorityOrderKeepsEachPriorityInOrder) {
  const uint8_t a[1] = {'A'}, b[1] = {'B'}, c[1] = {'C'}, d[1] = {'D'};
  VwSection s10{1, a}, s3a{1, b}, s3b{1, c}, s10b{1, d};
  // Channel 10 is queued first, yet both writes to channel 3 must leave before it; within a
  // channel B stays ahead of C and A ahead of D. The last argument 1 leaves the writes queued
  // until SendSomeData, where 0 sends at once.
  ASSERT_EQ(QueueVirtualWrite(wd, 10, &s10, 1, 1), 0);
  ASSERT_EQ(QueueVirtualWrite(wd, 3, &s3a, 1, 1), 0);
  ASSERT_EQ(QueueVirtualWrite(wd, 10, &s10b, 1, 1), 0);
  ASSERT_EQ(QueueVirtualWrite(wd, 3, &s3b, 1, 1), 0);
  EXPECT_TRUE(gChain.packets.empty());
  ASSERT_EQ(SendSomeData(wd), 0);
  EXPECT_EQ(sentBytes(), (std::vector<uint8_t>{0x2F, 3, 'B', 0x2F, 3, 'C', 0x2F, 10, 'A', 0x2F, 10, 'D'}));
}

TEST_F(WdDriver, AFullPipelineTakesNothingOffTheQueue) {
  std::vector<uint8_t> data(1200);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13);
  VwSection s{uint32_t(data.size()), data.data()};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(QueueVirtualWrite(wd, 3, &s, 1, 1), 0);
  uint16_t len = 0;
  ASSERT_EQ(MakeOnePacket(wd, &len), 0);
  ASSERT_EQ(MakeOnePacket(wd, &len), 0);
  // Two packets are built and not yet sent when the third call finds no buffer. Had it removed
  // data from the queue before failing, the byte count below would come out short.
  EXPECT_EQ(MakeOnePacket(wd, &len), kWdNoOutBuf);
  ASSERT_EQ(SendPendingPackets(wd), 0);
  while (WdOutputPending(wd) && gChain.packets.size() < 20) ASSERT_EQ(SendSomeData(wd), 0);
  std::vector<uint8_t> all = sentBytes();
  ASSERT_EQ(all.size(), 3 * (data.size() + 4));  // each: 0x31, two length bytes, the channel
  for (size_t at = 0; at < all.size(); at += data.size() + 4)
    EXPECT_EQ(std::vector<uint8_t>(all.begin() + long(at + 4), all.begin() + long(at + 4 + data.size())), data);
}

TEST_F(WdDriver, SiloSpaceWrapsWithoutHeadReachingTail) {
  struct Case {
    uint16_t length;
    bool taken;
  } cases[] = {{300, true}, {495, true}, {496, false}};
  for (const auto& c : cases) {
    reopen();
    WdSilo& s = wd->out->silo[0];
    // Head is placed near the end so that the record has to start at the front of the area. It
    // takes 4 header bytes plus the data: 495 ends at 499, below tail; 496 would end at 500, equal
    // to tail, and is refused with head unmoved.
    s.head = 23990, s.tail = 500, s.allocCount = 1;
    EXPECT_EQ(PrepareVirtualWrite(wd, c.length, 3), c.taken) << c.length;
    if (c.taken) {
      EXPECT_EQ(wd->out->current->area, s.memory);
      EXPECT_EQ(s.head, c.length + 4);
    } else {
      EXPECT_EQ(s.head, 23990);
    }
    wd->out->current = nullptr;
    wd->out->front = wd->out->back = nullptr;  // the record is not sent
  }
}

TEST_F(WdDriver, QueueLimitsRefuseWritesWhenSendingFreesNothing) {
  gChain.pollStatus = 0;
  std::vector<uint8_t> data(10, 1);
  VwSection s{10, data.data()};
  // Nothing can leave: every output buffer is taken.
  std::vector<OutBuf*> held;
  OutBuf* b;
  while (OutBufAlloc(wd, &b) == 0) held.push_back(b);
  int accepted = 0;
  // The limit met here is one on the number of writes: 25 of them queue only 250 bytes, far below
  // the byte limit tested next.
  for (int i = 0; i < 30; ++i)
    if (QueueVirtualWrite(wd, 3, &s, 1, 1) == 0) ++accepted;
  EXPECT_EQ(accepted, 25);
  EXPECT_EQ(QueueVirtualWrite(wd, 3, &s, 1, 1), kWdNoOutBuf);
  // A channel over S - 1000 queued bytes.
  std::vector<uint8_t> big(2048, 2);
  VwSection sb{2048, big.data()};
  // Raised above 2048 so that the bytes queued, not the size of a single write, decide. Channel 4
  // still accepts writes although channel 3 is full.
  wd->out->maxVwSize = 4096;
  int bigAccepted = 0;
  for (int i = 0; i < 20; ++i)
    if (QueueVirtualWrite(wd, 4, &sb, 1, 1) == 0) ++bigAccepted;
  EXPECT_EQ(bigAccepted, 11);  // 11 x 2048 <= 23000 < 12 x 2048
  for (OutBuf* h : held) OutBufFree(wd, h);
}

TEST_F(WdDriver, PoolSizingAndFree) {
  // The expected counts are the larger of the count asked for and the buffers needed to hold 4000
  // bytes: 1000 needs 4, so 3 becomes 4; 3999 needs 2; 1460 needs 3, which 6 and 10 exceed.
  struct Case {
    uint16_t count, length, made;
  } cases[] = {{3, 1000, 4}, {10, 1460, 10}, {6, 1460, 6}, {1, 3999, 2}, {1, 4000, 1}};
  for (const auto& c : cases) {
    ASSERT_EQ(OutBufPoolAlloc(wd, c.count, c.length), 0);
    EXPECT_EQ(wd->out->poolCount, c.made) << c.count << "x" << c.length;
    EXPECT_EQ(wd->out->freeCount, c.made);
    EXPECT_EQ(wd->out->bodyLength, c.length - 2);
  }
  OutBuf* first = wd->out->freeList;
  // The last row left a pool of one buffer of 4000, which this call asks for again. The steps
  // after it rely on that single buffer.
  ASSERT_EQ(OutBufPoolAlloc(wd, 1, 4000), 0);
  EXPECT_EQ(wd->out->freeList, first);  // same values: nothing rebuilt
  OutBuf* b = nullptr;
  ASSERT_EQ(OutBufAlloc(wd, &b), 0);
  EXPECT_EQ(b->pBuffer, b->pMemory + 2);
  EXPECT_EQ(b->Flags & 0x7, 0x4);
  EXPECT_EQ(OutBufAlloc(wd, &b), kWdNoOutBuf);
  OutBufFree(wd, first);
  // A second free of the same buffer, or a free of one from outside the pool, must not raise the
  // count; otherwise one buffer could be handed out twice.
  OutBufFree(wd, first);
  EXPECT_EQ(wd->out->freeCount, 1);
  OutBuf stranger{};
  OutBufFree(wd, &stranger);
  EXPECT_EQ(wd->out->freeCount, 1);
}

TEST_F(WdDriver, AppendsNeverPassTheReservedCapacity) {
  ASSERT_EQ(OutBufReserveBody(wd, 8), 0);
  uint8_t nine[9] = {};
  // An append that does not fit is refused whole: 9 into 8 stores nothing. A null pointer or a
  // length of 0 succeeds and adds nothing, which is why the following 8 bytes still fit exactly.
  EXPECT_EQ(OutBufAppend(wd, nine, 9), CLIENT_ERROR);
  EXPECT_EQ(wd->out->current->dataLength, 0);
  EXPECT_EQ(OutBufAppend(wd, nullptr, 5), 0);
  EXPECT_EQ(OutBufAppend(wd, nine, 0), 0);
  EXPECT_EQ(OutBufAppend(wd, nine, 8), 0);
  EXPECT_EQ(OutBufAppend(wd, nine, 1), CLIENT_ERROR);
  EXPECT_EQ(wd->out->current->dataLength, 8);
}

TEST_F(WdDriver, ReservedAndAssignedChannelNumbers) {
  int16_t n = 0;
  // The reserved name is matched with its two trailing spaces and not without them. Unpadded it is
  // an ordinary name and gets 12, the first number assigned; the names after it skip 14, 16 and
  // 17.
  EXPECT_EQ(ReservedVirtualChannel(wd, "orvtw  ", &n), 1);
  EXPECT_EQ(n, 9);
  EXPECT_EQ(ReservedVirtualChannel(wd, "orvtw", &n), 0);
  std::vector<int16_t> got;
  for (const char* name : {"orvtw", "AAA", "BBB", "CCC"}) {
    AssignVirtualChannel(wd, name, &n);
    got.push_back(n);
  }
  EXPECT_EQ(got, (std::vector<int16_t>{12, 13, 15, 18}));
  AssignVirtualChannel(wd, "EIGHTCHR", &n);
  EXPECT_EQ(n, -1);
}

}  // namespace
