// Send and receive buffers, the ACK and packet-time windows and the peer
// cache: the listed cases, and the buffers against plain models over
// seeded random operations.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fake_ticks.h"
#include "udp/buffer.h"
#include "udp/cache.h"
#include "udp/window.h"

namespace {

std::string pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + (i * 7 + size_t(seed)) % 26);
  return s;
}

// --- Send buffer -------------------------------------------------------------

TEST(UdtBuffers, ThreeThousandBytesFillThreeBlocks) {
  CSndBuffer b(32, 1456);
  std::string data = pattern(3000, 1);
  ASSERT_EQ(b.addBuffer(data.data(), 3000, -1, false), 0);
  EXPECT_EQ(b.getCurrBufSize(), 3);
  const uint32_t tops[3] = {0x80000000u, 0u, 0x40000000u};
  const int lengths[3] = {1456, 1456, 88};
  std::string back;
  for (int i = 0; i < 3; ++i) {
    char* p = nullptr;
    int32_t msg = 0;
    ASSERT_EQ(b.readData(&p, msg), lengths[i]);
    EXPECT_EQ(uint32_t(msg) & 0xC0000000u, tops[i]) << i;
    EXPECT_EQ(msg & 0x1FFFFFFF, 1);
    EXPECT_EQ(uint32_t(msg) & 0x20000000u, 0u);
    back.append(p, size_t(lengths[i]));
  }
  EXPECT_EQ(back, data);
  char* p = nullptr;
  int32_t msg = 0;
  EXPECT_EQ(b.readData(&p, msg), 0);

  ASSERT_EQ(b.addBuffer("x", 1, -1, true), 0);
  ASSERT_EQ(b.readData(&p, msg), 1);
  EXPECT_EQ(uint32_t(msg), 0xE0000002u);  // only packet, in order, message 2
}

TEST(UdtBuffers, AppendGrowsWhenTheRingWouldBeFull) {
  CSndBuffer b(4, 10);
  std::string data = pattern(30, 2);
  ASSERT_EQ(b.addBuffer(data.data(), 30), 0);  // 3 blocks: 0 + 3 < 4
  EXPECT_EQ(b.getSize(), 4);
  ASSERT_EQ(b.addBuffer(data.data(), 10), 0);  // 3 + 1 >= 4: grows first
  EXPECT_EQ(b.getSize(), 8);
  std::string back;
  char* p;
  int32_t msg;
  for (int n; (n = b.readData(&p, msg)) > 0;) back.append(p, size_t(n));
  EXPECT_EQ(back, data + data.substr(0, 10));
}

TEST(UdtBuffers, ExpiredMessageIsSkippedWhole) {
  udptest::FakeTicks ticks;
  CSndBuffer b(32, 10);
  std::string data = pattern(30, 3);
  ASSERT_EQ(b.addBuffer(data.data(), 30, 5), 0);  // three packets, 5 ms to live
  ASSERT_EQ(b.addBuffer("next", 4), 0);
  char* p;
  int32_t msg;
  ASSERT_EQ(b.readData(&p, msg), 10);  // only the first was sent
  int msglen = 0;
  ASSERT_EQ(b.readData(&p, 0, msg, msglen), 10);  // not expired yet
  ticks.advanceUs(6000);
  EXPECT_EQ(b.readData(&p, 0, msg, msglen), -1);
  EXPECT_EQ(msg, 1);
  EXPECT_EQ(msglen, 3);
  // The unsent rest of the expired message is passed over.
  ASSERT_EQ(b.readData(&p, msg), 4);
  EXPECT_EQ(std::string(p, 4), "next");
}

TEST(UdtBuffers, SendBufferAgreesWithAModel) {
  std::mt19937 rng(5);
  CSndBuffer b(8, 16);
  struct Block {
    std::string bytes;
    uint32_t word;
  };
  std::deque<Block> held;  // appended and not acknowledged
  size_t sent = 0;         // blocks of held already read as new
  int32_t msgNo = 1;
  for (int op = 0; op < 3000; ++op) {
    int kind = int(rng() % 10);
    if (kind < 3) {
      size_t len = 1 + rng() % 60;
      bool order = rng() % 2;
      std::string data = pattern(len, op);
      ASSERT_EQ(b.addBuffer(data.data(), int(len), -1, order), 0);
      size_t n = (len + 15) / 16;
      for (size_t i = 0; i < n; ++i) {
        uint32_t w = uint32_t(msgNo) | (order ? 0x20000000u : 0);
        if (i == 0) w |= 0x80000000u;
        if (i == n - 1) w |= 0x40000000u;
        held.push_back({data.substr(i * 16, 16), w});
      }
      msgNo = msgIncrement(msgNo);
    } else if (kind < 6) {
      char* p;
      int32_t msg;
      int n = b.readData(&p, msg);
      if (sent == held.size()) {
        ASSERT_EQ(n, 0);
      } else {
        ASSERT_EQ(std::string(p, size_t(n)), held[sent].bytes);
        ASSERT_EQ(uint32_t(msg), held[sent].word);
        ++sent;
      }
    } else if (kind < 8 && sent > 0) {
      int off = int(rng() % sent);
      char* p;
      int32_t msg;
      int msglen;
      int n = b.readData(&p, off, msg, msglen);
      ASSERT_EQ(std::string(p, size_t(n)), held[size_t(off)].bytes);
      ASSERT_EQ(uint32_t(msg), held[size_t(off)].word);
    } else if (sent > 0) {
      int n = int(1 + rng() % sent);
      b.ackData(n);
      held.erase(held.begin(), held.begin() + n);
      sent -= size_t(n);
    }
    ASSERT_EQ(b.getCurrBufSize(), int(held.size()));
  }
}

TEST(UdtBuffers, FileStreamAppendIsOneInOrderMessage) {
  CSndBuffer b(32, 100);
  std::string data = pattern(250, 4);
  std::istringstream in(data);
  EXPECT_EQ(b.addBufferFromFile(in, 250), 250);
  char* p;
  int32_t msg;
  const uint32_t tops[3] = {0xA0000000u, 0x20000000u, 0x60000000u};
  for (int i = 0; i < 3; ++i) {
    ASSERT_GT(b.readData(&p, msg), 0);
    EXPECT_EQ(uint32_t(msg) & 0xE0000000u, tops[i]) << i;
  }
}

// --- Receive buffer ----------------------------------------------------------

struct Units {
  CUnitQueue q;
  explicit Units(int n = 64, int size = 16) { q.init(n, size, AF_INET); }
  CUnit* unit(const std::string& bytes, uint32_t msgWord = 0xC0000000u) {
    CUnit* u = q.getNextAvailUnit();
    if (!u) return nullptr;
    std::memcpy(u->m_Packet.m_pcData, bytes.data(), bytes.size());
    u->m_Packet.setLength(int(bytes.size()));
    u->m_Packet.m_iMsgNo = msgWord;
    return u;
  }
};

TEST(UdtBuffers, SecondUnitAtTheSameOffsetIsRefused) {
  Units units;
  CRcvBuffer r(&units.q, 8);
  CUnit* a = units.unit("first");
  ASSERT_EQ(r.addData(a, 2), 0);
  CUnit* b = units.unit("second");
  EXPECT_EQ(r.addData(b, 2), -1);
  EXPECT_EQ(b->m_iFlag, 0);
  EXPECT_EQ(units.q.getCount(), 1);
  EXPECT_EQ(r.addData(b, 8), -1);  // outside the buffer
  ASSERT_EQ(r.addData(units.unit("zero"), 0), 0);
  ASSERT_EQ(r.addData(units.unit("one"), 1), 0);
  r.ackData(3);
  char out[32];
  EXPECT_EQ(r.readBuffer(out, sizeof out), 12);
  EXPECT_EQ(std::string(out, 12), "zeroonefirst");
  EXPECT_EQ(units.q.getCount(), 0);
  EXPECT_EQ(r.getAvailBufSize(), 7);
}

TEST(UdtBuffers, ReceiveBufferStreamAgreesWithAModel) {
  std::mt19937 rng(11);
  Units units(32, 16);
  CRcvBuffer r(&units.q, 24);
  std::deque<char> readable;  // acknowledged, not read
  std::vector<std::string> pending;  // stored beyond the last ACK, by offset
  int stored = 0;
  for (int op = 0; op < 5000; ++op) {
    int kind = int(rng() % 10);
    int room = r.getAvailBufSize();
    if (kind < 5 && room > 0) {
      // Arrivals out of order within the free space.
      int off = int(rng() % size_t(room));
      if (pending.size() <= size_t(off)) pending.resize(size_t(off) + 1);
      std::string bytes = pattern(1 + rng() % 16, op);
      CUnit* u = units.unit(bytes);
      ASSERT_NE(u, nullptr);
      int rc = r.addData(u, off);
      ASSERT_EQ(rc, pending[size_t(off)].empty() ? 0 : -1);
      if (rc == 0) {
        pending[size_t(off)] = bytes;
        ++stored;
      }
    } else if (kind < 7) {
      // The contiguous start becomes acknowledged.
      int n = 0;
      while (size_t(n) < pending.size() && !pending[size_t(n)].empty()) ++n;
      if (n == 0) continue;
      n = int(1 + rng() % size_t(n));
      for (int i = 0; i < n; ++i) readable.insert(readable.end(), pending[size_t(i)].begin(), pending[size_t(i)].end());
      pending.erase(pending.begin(), pending.begin() + n);
      r.ackData(n);
    } else {
      int want = int(1 + rng() % 40);
      char out[64];
      int got = r.readBuffer(out, want);
      int expect = std::min<int>(want, int(readable.size()));
      ASSERT_EQ(got, expect);
      ASSERT_EQ(std::string(out, size_t(got)), std::string(readable.begin(), readable.begin() + got));
      readable.erase(readable.begin(), readable.begin() + got);
    }
    ASSERT_EQ(r.getRcvDataBytes(), int(readable.size())) << "op " << op;
  }
  EXPECT_GT(stored, 100);
}

TEST(UdtBuffers, MessagesAreReadWholeAndDroppedOnes) {
  Units units;
  CRcvBuffer r(&units.q, 16);
  // Message 1 in three packets, message 2 alone, message 3 alone.
  ASSERT_EQ(r.addData(units.unit("aa", 0x80000001u), 0), 0);
  ASSERT_EQ(r.addData(units.unit("bb", 0x00000001u), 1), 0);
  ASSERT_EQ(r.addData(units.unit("cc", 0x40000001u), 2), 0);
  ASSERT_EQ(r.addData(units.unit("dd", 0xC0000002u), 3), 0);
  ASSERT_EQ(r.addData(units.unit("ee", 0xC0000003u), 4), 0);
  r.ackData(5);
  r.dropMsg(2);
  EXPECT_TRUE(r.getRcvMsgNum());
  char out[16];
  EXPECT_EQ(r.readMsg(out, sizeof out), 6);
  EXPECT_EQ(std::string(out, 6), "aabbcc");
  EXPECT_EQ(r.readMsg(out, sizeof out), 2);  // message 2 was dropped
  EXPECT_EQ(std::string(out, 2), "ee");
  EXPECT_FALSE(r.getRcvMsgNum());
  EXPECT_EQ(units.q.getCount(), 0);
}

TEST(UdtBuffers, OutOfOrderMessageIsReadAhead) {
  Units units;
  CRcvBuffer r(&units.q, 16);
  // Beyond the ACK: one message that may come out of order, one that may not.
  ASSERT_EQ(r.addData(units.unit("in", 0xE0000005u), 3), 0);
  EXPECT_FALSE(r.getRcvMsgNum());
  ASSERT_EQ(r.addData(units.unit("free", 0xC0000006u), 4), 0);
  char out[16];
  EXPECT_EQ(r.readMsg(out, sizeof out), 4);
  EXPECT_EQ(std::string(out, 4), "free");
  EXPECT_EQ(r.readMsg(out, sizeof out), 0);  // read once only
}

// --- Windows -----------------------------------------------------------------

TEST(UdtBuffersWindows, AckWindowGivesRttAndForgetsOlderEntries) {
  udptest::FakeTicks ticks;
  CAckHistory w(4);
  w.store(1, 100);
  ticks.advanceUs(50);
  w.store(2, 200);
  ticks.advanceUs(70);
  int32_t ack = 0;
  EXPECT_EQ(w.acknowledge(2, ack), 70);
  EXPECT_EQ(ack, 200);
  EXPECT_EQ(w.acknowledge(1, ack), -1);  // older than the one confirmed
  for (int i = 10; i < 16; ++i) w.store(i, i * 10);  // overwrites the oldest
  EXPECT_EQ(w.acknowledge(10, ack), -1);
  EXPECT_EQ(w.acknowledge(13, ack), 0);
  EXPECT_EQ(ack, 130);
  EXPECT_EQ(w.acknowledge(-1, ack), -1);
}

TEST(UdtBuffersWindows, ArrivalSpeedNeedsMoreThanHalfInTheMedianBand) {
  struct Case {
    int inBand;
    int speed;
  };
  // Intervals of 1,000 µs within the band, 100,000 µs outside it.
  const Case cases[] = {{16, 1000}, {9, 1000}, {8, 0}};
  for (const Case& c : cases) {
    udptest::FakeTicks ticks;
    CArrivalWindow w(16, 64);
    // The median of the first 15 must be in band: put the outliers last.
    for (int i = 0; i < 16; ++i) {
      ticks.advanceUs(i < c.inBand ? 1000 : 100000);
      w.onPktArrival();
    }
    // With 8 short and 8 long the median of the first 15 is a long one,
    // and only 8 lie in its band: not more than half.
    EXPECT_EQ(w.getPktRcvSpeed(), c.speed) << c.inBand;
  }
}

// Of arrivals only, the speed is not read of the window's opening fill:
// none until sixteen intervals between arrivals have come (the first
// arrival's runs from the window's making). Read with the fill, one
// arrival gave 1 packet a second, and a sender ended its slow start at it.
TEST(UdtBuffersWindows, ArrivalSpeedOfArrivalsOnlyWaitsForAWindowOfThem) {
  struct Case {
    bool only;
    int arrivals, speed;
  };
  const Case cases[] = {{false, 1, 1}, {true, 1, 0}, {true, 16, 0}, {true, 17, 1000}, {true, 40, 1000}, {false, 40, 1000}};
  for (const Case& c : cases) {
    udptest::FakeTicks ticks;
    CArrivalWindow w(16, 64);
    w.setArrivalsOnly(c.only);
    for (int i = 0; i < c.arrivals; ++i) {
      ticks.advanceUs(1000);
      w.onPktArrival();
    }
    EXPECT_EQ(w.getPktRcvSpeed(), c.speed) << c.only << " " << c.arrivals;
  }
}

TEST(UdtBuffersWindows, ArrivalSpeedRoundsUp) {
  udptest::FakeTicks ticks;
  CArrivalWindow w(16, 64);
  for (int i = 0; i < 16; ++i) {
    ticks.advanceUs(i % 2 ? 300 : 301);
    w.onPktArrival();
  }
  // 16 intervals, sum 4,808 µs: ceil(16e6 / 4808) = 3328.
  EXPECT_EQ(w.getPktRcvSpeed(), 3328);
}

TEST(UdtBuffersWindows, BandwidthFromProbePairs) {
  udptest::FakeTicks ticks;
  CArrivalWindow w(16, 64);
  EXPECT_EQ(w.getBandwidth(), 1000);  // all 64 at 1,000 µs: (1 + 64) / 65,000 µs
  for (int i = 0; i < 64; ++i) {
    w.probe1Arrival();
    ticks.advanceUs(i < 60 ? 500 : 100000);
    w.probe2Arrival();
  }
  // median 500; count 1 + 60, sum 500 + 60 * 500.
  EXPECT_EQ(w.getBandwidth(), 2000);
}

TEST(UdtBuffersWindows, AckWindowAgreesWithAModel) {
  udptest::FakeTicks ticks;
  std::mt19937 rng(3);
  CAckHistory w(16);
  struct Entry {
    int32_t seq, ack;
    uint64_t at;
  };
  std::deque<Entry> model;  // oldest first, at most size - 1
  uint64_t now = 0;
  int32_t seq = 0x7FFFFFF0;  // ACK sequence numbers wrap too
  for (int op = 0; op < 5000; ++op) {
    uint64_t step = rng() % 300;
    ticks.advanceUs(step);
    now += step;
    if (rng() % 3) {
      int32_t ack = int32_t(rng() & 0x7FFFFFFF);
      w.store(seq, ack);
      model.push_back({seq, ack, now});
      if (model.size() > 15) model.pop_front();
      seq = ackIncrement(seq);
    } else {
      int32_t probe = seqAdd(seq, -int32_t(rng() % 24));
      int32_t ack = -7;
      int rtt = w.acknowledge(probe, ack);
      auto it = std::find_if(model.begin(), model.end(), [&](const Entry& e) { return e.seq == probe; });
      if (it == model.end()) {
        ASSERT_EQ(rtt, -1) << op;
      } else {
        ASSERT_EQ(rtt, int(now - it->at)) << op;
        ASSERT_EQ(ack, it->ack);
        model.erase(model.begin(), it + 1);
      }
    }
  }
}

// The arrival speed and bandwidth by their definition: a full sort of the
// first size - 1 intervals for the median, then the band.
int modelSpeed(const std::vector<int>& v) {
  std::vector<int> first(v.begin(), v.end() - 1);
  std::sort(first.begin(), first.end());
  int median = first[v.size() / 2];
  int64_t count = 0, sum = 0;
  for (int x : v)
    if (x > median / 8 && x < median * 8) ++count, sum += x;
  return count > int64_t(v.size() / 2) && sum > 0 ? int((1'000'000 * count + sum - 1) / sum) : 0;
}
int modelBandwidth(const std::vector<int>& v) {
  std::vector<int> first(v.begin(), v.end() - 1);
  std::sort(first.begin(), first.end());
  int median = first[v.size() / 2];
  int64_t count = 1, sum = median;
  for (int x : v)
    if (x > median / 8 && x < median * 8) ++count, sum += x;
  return sum > 0 ? int((1'000'000 * count + sum - 1) / sum) : 0;
}

TEST(UdtBuffersWindows, ArrivalWindowAgreesWithAModel) {
  udptest::FakeTicks ticks;
  std::mt19937 rng(9);
  CArrivalWindow w(16, 64);
  std::vector<int> arrivals(16, 1'000'000), probes(64, 1000);
  size_t ap = 0, pp = 0;
  uint64_t sinceLast = 0;  // the window was made at the current time
  for (int op = 0; op < 3000; ++op) {
    // Intervals from a few µs to far outside any band.
    uint64_t gap = rng() % 4 == 0 ? rng() % 200000 : 100 + rng() % 400;
    ticks.advanceUs(gap);
    sinceLast += gap;
    if (rng() % 4) {
      w.onPktArrival();
      arrivals[ap] = int(sinceLast);
      ap = (ap + 1) % arrivals.size();
      sinceLast = 0;
    } else {
      w.probe1Arrival();
      uint64_t pair = rng() % 3000;
      ticks.advanceUs(pair);
      sinceLast += pair;
      w.probe2Arrival();
      probes[pp] = int(pair);
      pp = (pp + 1) % probes.size();
    }
    ASSERT_EQ(w.getPktRcvSpeed(), modelSpeed(arrivals)) << op;
    ASSERT_EQ(w.getBandwidth(), modelBandwidth(probes)) << op;
  }
}

// --- Peer cache --------------------------------------------------------------

CPeerInfo peer(uint32_t ip, int rtt) {
  CPeerInfo p;
  p.m_iIPversion = AF_INET;
  p.m_piIP[0] = ip;
  p.m_iRTT = rtt;
  p.m_iBandwidth = rtt * 2;
  return p;
}

TEST(UdtBuffersPeerCache, TenthPeerEvictsTheOldest) {
  CPeerInfoCache cache(10, 1);
  for (uint32_t i = 1; i <= 9; ++i) {
    CPeerInfo p = peer(i, int(i) * 100);
    ASSERT_EQ(cache.update(&p), 0);
  }
  EXPECT_EQ(cache.getCurrSize(), 9);
  // Storing peer 1 again makes it the newest.
  CPeerInfo again = peer(1, 111);
  ASSERT_EQ(cache.update(&again), 0);
  EXPECT_EQ(cache.getCurrSize(), 9);
  CPeerInfo tenth = peer(10, 1000);
  ASSERT_EQ(cache.update(&tenth), 0);
  EXPECT_EQ(cache.getCurrSize(), 9);
  CPeerInfo q = peer(2, 0);
  EXPECT_EQ(cache.lookup(&q), -1);  // the least recently stored went
  q = peer(1, 0);
  ASSERT_EQ(cache.lookup(&q), 0);
  EXPECT_EQ(q.m_iRTT, 111);
  EXPECT_EQ(q.m_iBandwidth, 222);
  q = peer(10, 0);
  EXPECT_EQ(cache.lookup(&q), 0);
}

TEST(UdtBuffersPeerCache, Ipv6EntriesCompareAllWords) {
  CPeerInfoCache cache(10, 3);
  CPeerInfo a;
  a.m_iIPversion = AF_INET6;
  a.m_piIP[0] = 1;
  a.m_piIP[3] = 2;
  a.m_iRTT = 5;
  ASSERT_EQ(cache.update(&a), 0);
  CPeerInfo b = a;
  b.m_piIP[3] = 3;
  EXPECT_EQ(cache.lookup(&b), -1);
  CPeerInfo c = a;
  c.m_iRTT = 0;
  ASSERT_EQ(cache.lookup(&c), 0);
  EXPECT_EQ(c.m_iRTT, 5);
  CPeerInfo v4 = a;
  v4.m_iIPversion = AF_INET;
  EXPECT_EQ(cache.lookup(&v4), -1);
}

}  // namespace
