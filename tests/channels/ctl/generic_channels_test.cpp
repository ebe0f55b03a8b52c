// The generic channels of [Server] VirtualChannels: opening by name, the
// message queues and their descriptors, the class-27 reader interface and
// the poll that carries output and acknowledgements to the host.

#include <cstring>

#include "base/bytes.h"
#include "ctl_fixture.h"
#include "engine/core/ring_buffer.h"

namespace ctltest {
namespace {

// A class-27 request with room for `room` data bytes behind it.
struct Request {
  Bytes b;
  explicit Request(uint32_t op, size_t room = 0) : b(kCtlGenericRequestSize + room, 0) {
    base::storeLe16(b.data() + 4, 1);
    base::storeLe32(b.data() + 8, op);
    base::storeLe32(b.data() + 32, kCtlGenericRequestSize);
  }
  Request& name(const char* n) {
    std::memcpy(b.data() + 12, n, std::strlen(n));
    return *this;
  }
  Request& channel(uint16_t c) {
    base::storeLe16(b.data() + 20, c);
    return *this;
  }
  Request& value(uint32_t v) {
    base::storeLe32(b.data() + 24, v);
    return *this;
  }
  Request& length(uint32_t v) {
    base::storeLe32(b.data() + 28, v);
    return *this;
  }
  std::string nameOut() const { return reinterpret_cast<const char*>(b.data() + 12); }
  uint16_t channelOut() const { return base::loadLe16(b.data() + 20); }
  uint32_t valueOut() const { return base::loadLe32(b.data() + 24); }
  uint32_t lengthOut() const { return base::loadLe32(b.data() + 28); }
  uint8_t* data() { return b.data() + kCtlGenericRequestSize; }
};

class GenericChannels : public CtlTest {
 protected:
  void SetUp() override {
    CtlTest::SetUp();
    gWd.channels["LONGNAME1"] = 9;
    setServerKeys({"VirtualChannels=ABC, LONGNAME1,XYZ"});
    ASSERT_EQ(open(), 0);
  }
  int32_t q(Request& r) { return query(27, r.b.data(), uint32_t(r.b.size())); }
  int32_t s(Request& r) { return set(27, r.b.data(), uint32_t(r.b.size())); }
};

TEST_F(GenericChannels, OpensTheNamedChannelsThatFit) {
  EXPECT_EQ(gWd.asked, (std::vector<std::string>{"ORVCTL ", "ABC", "XYZ"})) << "LONGNAME1 is never asked";
  Request count(3);
  ASSERT_EQ(q(count), 0);
  EXPECT_EQ(count.valueOut(), 2u);
  struct Case {
    uint32_t op;
    const char* name;
    uint16_t channel;
    uint32_t value;
    int32_t rc;
    std::string nameOut;
    uint16_t channelOut;
  } cases[] = {
      {1, "xyz", 0, 0, 0, "xyz", 6},   {1, "LONGNAME1", 0, 0, 1000, "", 0}, {2, "", 0, 1, 0, "XYZ", 0},
      {2, "", 4, 0, 0, "ABC", 4},      {2, "", 0, 2, 1000, "", 0},          {9, "ABC", 0, 0, 1043, "", 0},
  };
  for (const Case& c : cases) {
    Request r(c.op);
    r.name(c.name).channel(c.channel).value(c.value);
    EXPECT_EQ(q(r), c.rc) << c.op << " " << c.name;
    if (c.rc == 0 && !c.nameOut.empty()) { EXPECT_EQ(r.nameOut(), c.nameOut); }
    if (c.rc == 0 && c.channelOut) { EXPECT_EQ(r.channelOut(), c.channelOut); }
  }
  Request unchecked(3);
  base::storeLe16(unchecked.b.data() + 4, 0);
  EXPECT_EQ(q(unchecked), 1043);
}

TEST_F(GenericChannels, TakenBlocksAreAcknowledgedByThePoll) {
  Bytes block(100);
  for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i + 1);
  arrive(4, block);
  EXPECT_EQ(gWd.statuses, (std::vector<int32_t>{55}));
  EXPECT_EQ(acknowledgements().size(), 0u) << "not before a reader takes it";
  Request zero(4);
  zero.name("ABC").value(7);
  ASSERT_EQ(q(zero), 0);
  EXPECT_EQ(zero.valueOut(), 0u) << "no zero byte";
  Request small(6, 100);
  small.name("ABC").length(99);
  EXPECT_EQ(q(small), 1004);
  Request read(6, 100);
  read.name("ABC").length(100);
  ASSERT_EQ(q(read), 0);
  EXPECT_EQ(read.lengthOut(), 100u);
  EXPECT_EQ(Bytes(read.data(), read.data() + 100), block);
  EXPECT_EQ(poll(), 0);
  EXPECT_EQ(acknowledgements(), (std::vector<Bytes>{{50, 4, 100, 0}}));
  Request again(6, 100);
  again.name("ABC").length(100);
  EXPECT_EQ(q(again), 1000);
  EXPECT_EQ(poll(), CLIENT_STATUS_NO_DATA);
}

TEST_F(GenericChannels, RoundRobinOverWaitingChannels) {
  arrive(4, {1, 2, 3});
  arrive(6, {1, 0, 3, 4, 5});
  std::vector<std::pair<std::string, uint32_t>> seen;
  for (int i = 0; i < 3; ++i) {
    Request r(5);
    ASSERT_EQ(q(r), 0);
    seen.push_back({r.nameOut(), r.lengthOut()});
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, uint32_t>>{{"ABC", 3}, {"XYZ", 5}, {"ABC", 3}}));
  Request zero(4);
  zero.name("XYZ");
  ASSERT_EQ(q(zero), 0);
  EXPECT_EQ(zero.valueOut(), 1u);
  uint8_t both[2] = {4, 3};
  EXPECT_EQ(set(7, both, 2), 0);
  uint8_t both6[2] = {6, 3};
  EXPECT_EQ(set(7, both6, 2), 0);
  Request none(5);
  ASSERT_EQ(q(none), 0);
  EXPECT_EQ(none.lengthOut(), 0u);
  arrive(6, {9, 8, 7});
  Request read(6, 16);
  read.channel(6).length(16);
  ASSERT_EQ(q(read), 0);
  EXPECT_EQ(Bytes(read.data(), read.data() + read.lengthOut()), (Bytes{9, 8, 7}));
}

TEST_F(GenericChannels, SplitWriteNeedsFlagOneAndGoesOutInPieces) {
  Request write(7, 5000);
  write.name("XYZ").length(5000);
  for (int i = 0; i < 5000; ++i) write.data()[i] = uint8_t(i * 13);
  Bytes sent(write.data(), write.data() + 5000);
  EXPECT_EQ(s(write), 1043) << "without flag bit 0";
  Request flag(8);
  flag.name("XYZ").value(1);
  ASSERT_EQ(s(flag), 0);
  // The first split write of a channel creates its rings before measuring them.
  ASSERT_EQ(s(write), 0);
  std::vector<size_t> sizes;
  for (int i = 0; i < 10 && poll() == 0; ++i) {
  }
  Bytes got;
  for (const Write& w : gWd.writes) {
    if (!w.channelData || w.channel != 6) continue;
    sizes.push_back(w.bytes.size());
    got.insert(got.end(), w.bytes.begin(), w.bytes.end());
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{2044, 2044, 912}));
  EXPECT_EQ(got, sent);
  Request small(7, 10);
  small.name("ABC").length(10);
  EXPECT_EQ(s(small), 0);
  EXPECT_EQ(poll(), 0);
  EXPECT_EQ(gWd.writes.back().bytes.size(), 10u);
  EXPECT_EQ(gWd.writes.back().channel, 4);
}

TEST(GenericChannelsQueue, DescriptorsOfLaterMessages) {
  struct Case {
    uint32_t length;
    bool ack, zero;
    Bytes descriptor;
  } cases[] = {
      {10, false, false, {0x8A}},
      {10, true, false, {0xCA}},
      {10, false, true, {0xAA}},
      {300, false, false, {0x00, 0x2C, 0x01}},
      {20000, false, false, {0x00, 0x20, 0x4E}},
  };
  for (const Case& c : cases) {
    CtlMessageQueue queue;
    Bytes first{1};
    ASSERT_EQ(CtlQueueWrite(&queue, first.data(), 1, false), 0);
    Bytes message(c.length, 0x11);
    if (c.zero) message[c.length / 2] = 0;
    ASSERT_EQ(CtlQueueWrite(&queue, message.data(), c.length, c.ack), 0);
    uint32_t used = 0;
    RingBuffer_getUsed(queue.index, &used);
    Bytes descriptor(used);
    uint32_t got = 0;
    // Read the descriptor back through a copy of the ring's bytes.
    RingBuffer copy = *queue.index;
    RingBuffer_read(&copy, descriptor.data(), used, &got);
    EXPECT_EQ(descriptor, c.descriptor) << c.length;
    Bytes out(c.length);
    bool ack = false;
    ASSERT_EQ(CtlQueueRead(&queue, out.data(), 1, &got, &ack), 0);
    ASSERT_EQ(CtlQueueRead(&queue, out.data(), c.length, &got, &ack), 0);
    EXPECT_EQ(out, message);
    EXPECT_EQ(ack, c.ack);
    CtlQueueDestroy(&queue);
  }
}

}  // namespace
}  // namespace ctltest
