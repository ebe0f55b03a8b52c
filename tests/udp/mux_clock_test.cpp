#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <chrono>
#include <set>
#include <thread>

#include "fake_ticks.h"
#include "udp/mux.h"
#include "udp/unit_queue.h"

namespace {

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

TEST(UdtMux, ReusableSocketsOfEqualMssShareOneMultiplexer) {
  CMuxTable table;
  CMuxRequest first;
  first.socketId = 100;
  sockaddr_in local = loopback(0);
  int a = 0;
  ASSERT_EQ(table.updateMux(first, nullptr, -1, &a), 0);
  CMux* m = table.find(a);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(m->m_iPort, 0);
  EXPECT_EQ(m->m_iRefCount, 1);
  EXPECT_EQ(m->m_iID, 100);

  local.sin_port = htons(uint16_t(m->m_iPort));
  CMuxRequest second = first;
  second.socketId = 101;
  int b = 0;
  ASSERT_EQ(table.updateMux(second, reinterpret_cast<sockaddr*>(&local), -1, &b), 0);
  EXPECT_EQ(b, a);
  EXPECT_EQ(m->m_iRefCount, 2);
  EXPECT_EQ(table.size(), 1);

  // A different MSS gets a multiplexer of its own, whose bind of the same
  // port fails in the channel.
  CMuxRequest other = first;
  other.socketId = 102;
  other.mss = 1400;
  int c = 0;
  EXPECT_EQ(table.updateMux(other, reinterpret_cast<sockaddr*>(&local), -1, &c), -(0x1000000 + EADDRINUSE));
  EXPECT_EQ(table.size(), 1);

  // Not reusable: never shared.
  CMuxRequest lone = first;
  lone.socketId = 103;
  lone.reuseAddr = false;
  EXPECT_NE(table.updateMux(lone, reinterpret_cast<sockaddr*>(&local), -1, &c), 0);

  table.removeUse(a);
  EXPECT_EQ(table.find(a)->m_iRefCount, 1);
  table.removeUse(a);
  EXPECT_EQ(table.find(a), nullptr);
}

TEST(UdtMux, MultiplexerOnAGivenUdpSocket) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local = loopback(0);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  socklen_t l = sizeof local;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &l);
  CMuxTable table;
  CMuxRequest r;
  r.socketId = 7;
  int id = 0;
  ASSERT_EQ(table.updateMux(r, nullptr, fd, &id), 0);
  EXPECT_EQ(table.find(id)->m_iPort, ntohs(local.sin_port));
  EXPECT_EQ(table.find(id)->m_pChannel->getSocket(), fd);
  table.removeUse(id);
}

TEST(UdtMux, UnitQueueGrowsOnlyPastNinetyPercent) {
  CUnitQueue q;
  ASSERT_EQ(q.init(32, 1456, AF_INET), 0);
  std::vector<CUnit*> taken;
  auto take = [&] {
    CUnit* u = q.getNextAvailUnit();
    if (!u) return false;
    u->m_iFlag = 1;
    q.addCount(1);
    taken.push_back(u);
    return true;
  };
  for (int i = 0; i < 28; ++i) ASSERT_TRUE(take()) << i;
  EXPECT_EQ(q.getSize(), 32);  // 28 * 10 = 280 <= 288 = 32 * 9
  ASSERT_TRUE(take());
  ASSERT_TRUE(take());  // the 30th looks at 29 in use
  EXPECT_EQ(q.getSize(), 64);
  // Every unit handed out is distinct and its payload area its own slice.
  std::set<char*> areas;
  for (CUnit* u : taken) areas.insert(u->m_Packet.m_pcData);
  EXPECT_EQ(areas.size(), taken.size());

  // Units come back and are found again.
  for (CUnit* u : taken) {
    u->m_iFlag = 0;
    q.addCount(-1);
  }
  for (int i = 0; i < 40; ++i) ASSERT_NE(q.getNextAvailUnit(), nullptr);
  EXPECT_EQ(q.getSize(), 64);
}

TEST(UdtMux, UnitQueueKeepsGrowingABlockAtATime) {
  CUnitQueue q;
  ASSERT_EQ(q.init(32, 64, AF_INET), 0);
  std::set<CUnit*> taken;
  for (int i = 0; i < 200; ++i) {
    CUnit* u = q.getNextAvailUnit();
    ASSERT_NE(u, nullptr) << i;
    ASSERT_EQ(u->m_iFlag, 0);
    u->m_iFlag = 1;
    q.addCount(1);
    ASSERT_TRUE(taken.insert(u).second);
  }
  EXPECT_EQ(q.getSize() % 32, 0);
  EXPECT_GE(q.getSize(), 200);
}

TEST(UdtClock, SystemSourceCountsNanosecondTicks) {
  EXPECT_EQ(CClock::getTicksPerUs(), 1000u);
  EXPECT_FALSE(CClock::usesMicroseconds());
  uint64_t a = CClock::nowTicks();
  uint64_t b = CClock::nowTicks();
  EXPECT_LE(a, b);
}

TEST(UdtClock, CoarseSourceCountsInMicroseconds) {
  {
    udptest::FakeTicks coarse(1000, 9);  // 9 ticks per µs
    EXPECT_TRUE(CClock::usesMicroseconds());
    EXPECT_EQ(CClock::getTicksPerUs(), 1u);
    EXPECT_EQ(CClock::nowTicks(), coarse.wallMicroseconds());
  }
  {
    udptest::FakeTicks fine(100, 1);  // 10 ticks per µs
    EXPECT_FALSE(CClock::usesMicroseconds());
    EXPECT_EQ(CClock::getTicksPerUs(), 10u);
    EXPECT_EQ(CClock::getTicksPerMs(), 10000u);
  }
}

TEST(UdtClock, SleepUnderAMillisecondReturnsAtOnce) {
  udptest::FakeTicks ticks;
  CClock clock;
  // The fake time never moves: only the rule can end these.
  clock.sleepTo(CClock::nowTicks() + CClock::getTicksPerMs() - 1);
  clock.sleepTo(CClock::nowTicks() - 5);  // a time already past
  SUCCEED();
}

TEST(UdtClock, InterruptEndsALongSleep) {
  udptest::FakeTicks ticks;  // time stands still: the sleep can only end by the interrupt
  CClock clock;
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    clock.sleepTo(CClock::nowTicks() + CClock::getTicksPerMs() * 3'600'000);  // an hour
    woke = true;
  });
  // The interrupt may come before the sleeper waits; it still ends it, as
  // the sleeper re-reads the scheduled time under the lock.
  while (!woke) {
    clock.interrupt();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  sleeper.join();
  EXPECT_TRUE(woke);
}

TEST(UdtClock, EventWaitWakesOnTrigger) {
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    CClock::waitForEvent();
    done = true;
  });
  CClock::triggerEvent();
  waiter.join();
  EXPECT_TRUE(done);
}

}  // namespace
