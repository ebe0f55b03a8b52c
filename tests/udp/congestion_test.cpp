#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "fake_ticks.h"
#include "udp/ccc.h"

namespace {

class UdtCongestion : public ::testing::Test {
 protected:
  void SetUp() override {
    cc.setMSS(1500);
    cc.setMaxCWndSize(25600);
    cc.setSndCurrSeqNo(1000);
    cc.init();
  }
  // Past the rate-control interval, so the next ACK counts.
  void nextInterval() { ticks.advanceUs(10000); }
  udptest::FakeTicks ticks;
  CUDTCC cc;
};

TEST_F(UdtCongestion, InitialState) {
  EXPECT_TRUE(cc.m_bSlowStart);
  EXPECT_EQ(cc.m_iCWndSize, 16);
  EXPECT_EQ(cc.m_ullPktSndPeriod, 1000u);
  EXPECT_EQ(cc.m_iACKPeriod, 10000);
  EXPECT_EQ(cc.m_iRCInterval, 10000);
  EXPECT_EQ(cc.m_iLastDecSeq, 999);
  EXPECT_EQ(cc.m_iDecRandom, 1);
}

TEST_F(UdtCongestion, AckWithinTheIntervalChangesNothing) {
  ticks.advanceUs(9999);
  cc.onACK(1100);
  EXPECT_EQ(cc.m_iCWndSize, 16);
  nextInterval();
  cc.onACK(1100);
  EXPECT_EQ(cc.m_iCWndSize, 16 + 101);  // seqLength(1000, 1100)
  EXPECT_EQ(cc.m_iLastAck, 1100);
}

TEST_F(UdtCongestion, SlowStartEndsPastTheFlowWindow) {
  cc.setMaxCWndSize(100);
  cc.setRcvRate(5000);
  nextInterval();
  cc.onACK(1200);
  EXPECT_FALSE(cc.m_bSlowStart);
  // 200 µs from the receive rate, then the increase of that same ACK
  // (B <= 0: 10,000 millionths of a packet).
  EXPECT_EQ(cc.m_ullPktSndPeriod, 200000ull * 10'000'000 / (200000ull * 10000 / 1'000'000 + 10'000'000));
}

TEST_F(UdtCongestion, EndingSlowStartWithoutAReceiveRateKeepsAPeriod) {
  cc.setMaxCWndSize(10);
  cc.setRTT(100000);
  nextInterval();
  cc.onACK(1001);  // window 18 > 10: (100,000 + 10,000) * 1,000 / 18 ns
  EXPECT_FALSE(cc.m_bSlowStart);
  EXPECT_GT(cc.m_ullPktSndPeriod, 0u);

  // Loss and time-out ends give 16 * 1,000 / 110,000 = 0 ns unguarded.
  for (int how = 0; how < 2; ++how) {
    CUDTCC c;
    c.setMSS(1500);
    c.setRTT(100000);
    c.init();
    if (how == 0) {
      const int32_t loss[1] = {5};
      c.onLoss(loss, 1);
    } else {
      c.onTimeout();
    }
    // A loss before any receive rate is known leaves slow start going
    // (no rate to go on at); a time-out ends it.
    EXPECT_EQ(c.m_bSlowStart, how == 0) << how;
    EXPECT_GE(c.m_ullPktSndPeriod, 1000u) << how;
    // The rate increase then divides by the period.
    ticks.advanceUs(20000);
    c.onACK(10);
    c.onACK(10);
    EXPECT_GE(c.m_ullPktSndPeriod, 1000u);
  }
}

// The socket tells the rate only once the peer measured one: a loss
// before it keeps slow start, the first loss after it ends slow start at
// that rate, not at an opening guess.
TEST_F(UdtCongestion, ALossEndsSlowStartOnlyAtAMeasuredRate) {
  const int32_t loss[1] = {1005};
  cc.onLoss(loss, 1);
  EXPECT_TRUE(cc.m_bSlowStart);
  EXPECT_EQ(cc.m_ullPktSndPeriod, 1000u);
  cc.setRcvRate(40000);
  cc.onLoss(loss, 1);
  EXPECT_FALSE(cc.m_bSlowStart);
  EXPECT_EQ(cc.m_ullPktSndPeriod, 25000u);  // 10^9 / 40,000 ns
}

TEST_F(UdtCongestion, SpareCapacityAndIncrement) {
  struct Case {
    int bandwidth;
    uint64_t period;
    int mss;
    uint64_t after;  // ns
  };
  // B = 10,000 - 1e9 / 100,000 = 0: the minimum 10,000 millionths.
  // P * RCI / (P * inc + RCI) with P = 100 µs, RCI = 10,000 µs, inc = 0.01:
  // 100 * 10,000 / (1 + 10,000) µs = 99.99 µs.
  const Case cases[] = {
      {10000, 100000, 1500, 100000ull * 10'000'000 / (100000ull * 10000 / 1'000'000 + 10'000'000)},
      {0, 100000, 1500, 100000ull * 10'000'000 / (100000ull * 10000 / 1'000'000 + 10'000'000)},
      // B = 20,000 - 10,000 = 10,000 packets/s; X = 10,000 * 1,500 * 8 =
      // 1.2e8, G = 1e9, inc = 1e9 * 1.5e7 / 1.5e10 = 1e6.
      {20000, 100000, 1500, 100000ull * 10'000'000 / (100000ull * 1'000'000 / 1'000'000 + 10'000'000)},
  };
  for (const Case& c : cases) {
    CUDTCC x;
    x.setMSS(c.mss);
    x.init();
    x.m_bSlowStart = false;
    x.setBandwidth(c.bandwidth);
    x.m_ullPktSndPeriod = c.period;
    x.m_ullLastDecPeriod = c.period;
    ticks.advanceUs(10000);
    x.onACK(1);
    EXPECT_EQ(x.m_ullPktSndPeriod, c.after) << c.bandwidth;
  }
}

// A 10 Mbit/s link (1,000 packets/s) sent at half its rate: the decade step
// gives 0.01 packet an interval (X = 500 * 1,500 * 8 = 6e6, G = 1e7); an
// eighth of the 500 spare packets/s is 0.625 packet an interval.
TEST_F(UdtCongestion, TheSpareCapacityIncreaseClosesAnEighthOfTheGapAnInterval) {
  const uint64_t p = 2'000'000;  // ns: 500 packets/s
  const std::pair<bool, int64_t> cases[] = {{false, 10'000}, {true, 625'000}};
  for (auto [spare, inc] : cases) {
    CUDTCC x;
    x.setMSS(1500);
    x.m_bSpareCapacityIncrease = spare;
    x.init();
    x.m_bSlowStart = false;
    x.setBandwidth(1000);
    x.m_ullPktSndPeriod = p;
    x.m_ullLastDecPeriod = p;
    ticks.advanceUs(10000);
    x.onACK(1);
    EXPECT_EQ(x.m_ullPktSndPeriod, p * 10'000'000 / (p * uint64_t(inc) / 1'000'000 + 10'000'000)) << spare;
  }
}

// Ack-clocked, slow start grows by what each acknowledgement acknowledged,
// light ones too, and within the rate-control interval; otherwise once an
// interval, by full ACKs only.
TEST_F(UdtCongestion, AckClockedSlowStartGrowsOnEveryAcknowledgement) {
  for (bool clocked : {false, true}) {
    CUDTCC x;
    x.setMSS(1500);
    x.setMaxCWndSize(25600);
    x.setSndCurrSeqNo(1000);
    x.m_bAckClockedStart = clocked;
    x.init();
    ticks.advanceUs(1000);
    x.onACK(1016);
    EXPECT_EQ(x.m_iCWndSize, clocked ? 32 : 16) << clocked;
    x.onLightACK(1048);
    EXPECT_EQ(x.m_iCWndSize, clocked ? 64 : 16) << clocked;
    x.onACK(1048);  // nothing new acknowledged
    EXPECT_EQ(x.m_iCWndSize, clocked ? 64 : 16) << clocked;
    EXPECT_TRUE(x.m_bSlowStart);
  }
  // Past the peer's window, slow start ends as before.
  CUDTCC y;
  y.setMaxCWndSize(40);
  y.setSndCurrSeqNo(1000);
  y.setRcvRate(5000);
  y.m_bAckClockedStart = true;
  y.init();
  y.onLightACK(1030);
  EXPECT_FALSE(y.m_bSlowStart);
  EXPECT_EQ(y.m_ullPktSndPeriod, 200000u);
}

TEST(UdtCongestionPow10, SmallestPowerOfTenNotBelow) {
  const std::pair<uint64_t, uint64_t> cases[] = {{1, 10},        {10, 10},     {11, 100},
                                                 {100, 100},     {101, 1000},  {999'999, 1'000'000},
                                                 {10'000'000'000ull, 10'000'000'000ull},
                                                 {10'000'000'001ull, 10'000'000'000ull}};
  for (auto [x, g] : cases) EXPECT_EQ(nextpow10(x), g) << x;
}

TEST_F(UdtCongestion, LossAfterSlowStartWithARateOnlySetsIt) {
  cc.setRcvRate(4000);
  cc.setSndCurrSeqNo(2000);
  const int32_t loss[2] = {int32_t(0x80000000u | 1500), 1510};
  cc.onLoss(loss, 2);
  EXPECT_FALSE(cc.m_bSlowStart);
  EXPECT_EQ(cc.m_ullPktSndPeriod, 250000u);
  EXPECT_FALSE(cc.m_bLoss);
  cc.onLoss(loss, 2);  // 1500 is after the last decrease (999)
  EXPECT_TRUE(cc.m_bLoss);
  EXPECT_EQ(cc.m_ullLastDecPeriod, 250000u);
  EXPECT_EQ(cc.m_ullPktSndPeriod, 282000u);  // 281,250 ns rounded up to a µs
  EXPECT_EQ(cc.m_iLastDecSeq, 2000);
  EXPECT_EQ(cc.m_iNAKCount, 1);
  EXPECT_EQ(cc.m_iAvgNAKNum, 0);  // (0 + 0 + 7) / 8
}

TEST_F(UdtCongestion, AtMostFiveIncreasesPerCongestionPeriod) {
  cc.setRcvRate(4000);
  const int32_t first[1] = {1500};
  cc.onLoss(first, 1);  // ends slow start
  cc.setSndCurrSeqNo(3000);
  cc.onLoss(first, 1);  // starts the period: increase 1
  uint64_t period = cc.m_ullPktSndPeriod;
  int increases = 1;
  const int32_t within[1] = {2500};  // before the last decrease (3000)
  for (int i = 0; i < 20; ++i) {
    cc.onLoss(within, 1);
    if (cc.m_ullPktSndPeriod != period) ++increases;
    period = cc.m_ullPktSndPeriod;
  }
  EXPECT_EQ(increases, 5);
  // A report past the last decrease starts a new period.
  const int32_t later[1] = {3500};
  cc.onLoss(later, 1);
  EXPECT_GT(cc.m_ullPktSndPeriod, period);
}

TEST_F(UdtCongestion, LossLeavesTheProcessGeneratorAlone) {
  std::srand(4242);
  int expect = std::rand();
  std::srand(4242);
  cc.setRcvRate(4000);
  const int32_t loss[1] = {1500};
  cc.onLoss(loss, 1);
  cc.setSndCurrSeqNo(4242);
  cc.onLoss(loss, 1);
  EXPECT_EQ(std::rand(), expect);
}

TEST_F(UdtCongestion, TimeoutOutsideSlowStartKeepsThePeriod) {
  cc.setRcvRate(8000);
  cc.onTimeout();
  EXPECT_FALSE(cc.m_bSlowStart);
  EXPECT_EQ(cc.m_ullPktSndPeriod, 125000u);
  cc.onTimeout();
  EXPECT_EQ(cc.m_ullPktSndPeriod, 125000u);
}

TEST_F(UdtCongestion, LossClearsOneIncreaseThenRatesGrow) {
  cc.setRcvRate(4000);
  cc.setBandwidth(100000);
  const int32_t loss[1] = {1500};
  cc.onLoss(loss, 1);
  cc.setSndCurrSeqNo(1600);
  cc.onLoss(loss, 1);
  uint64_t period = cc.m_ullPktSndPeriod;
  nextInterval();
  cc.onACK(1600);  // the interval after a loss: no increase
  EXPECT_FALSE(cc.m_bLoss);
  EXPECT_EQ(cc.m_ullPktSndPeriod, period);
  nextInterval();
  cc.onACK(1700);
  EXPECT_LT(cc.m_ullPktSndPeriod, period);
  EXPECT_EQ(cc.m_iCWndSize, 4000 * 10000 / 1'000'000 + 1000);
}

TEST(UdtCongestionFactory, CreatesAndClones) {
  std::unique_ptr<CCCVirtualFactory> f(new CCCFactory<CUDTCC>);
  std::unique_ptr<CCC> c(f->create());
  ASSERT_TRUE(c);
  EXPECT_NE(dynamic_cast<CUDTCC*>(c.get()), nullptr);
  std::unique_ptr<CCCVirtualFactory> g(f->clone());
  ASSERT_TRUE(g);
  std::unique_ptr<CCC> d(g->create());
  EXPECT_NE(dynamic_cast<CUDTCC*>(d.get()), nullptr);

  CCC base;
  base.setAckPeriod(50000);
  EXPECT_EQ(base.m_iACKPeriod, 10000);
  base.setAckPeriod(300);
  EXPECT_EQ(base.m_iACKPeriod, 300);
  base.setUserTimeout(7000);
  EXPECT_TRUE(base.m_bUserDefinedRTO);
  EXPECT_EQ(base.m_iRTO, 7000);
  base.setUserParam("abc", 3);
  EXPECT_EQ(base.m_iPSize, 3);
  base.onACK(5);  // the base class ignores events
  EXPECT_EQ(base.m_iCWndSize, 16);
}

}  // namespace

namespace {

// An ack-clocked slow start from packet 1000 on a round trip of rtt µs.
void startAckClocked(CUDTCC& x, int rtt, bool measureAckRate) {
  x.setMSS(1500);
  x.setMaxCWndSize(25600);
  x.setSndCurrSeqNo(1000);
  x.setRTT(rtt);
  x.m_bAckClockedStart = true;
  x.m_bAckRateSlowStartEnd = measureAckRate;
  x.init();
}

// A slow start acknowledged at 32,000 packets/s (16 packets every 500 µs)
// while the peer reports it receiving at 300,000: the loss that ends it sets
// the period from the smaller rate when the sender measures what was
// acknowledged, from the peer's figure when not, and from the peer's figure
// too when too little was acknowledged to measure. Before the peer has a
// figure the acknowledged rate alone ends it; with neither, slow start goes
// on. Where the window's rate is not four times what was acknowledged, the
// window held the sender, not the path, and the figure is not used.
TEST(UdtCongestionAckRate, SlowStartEndsAtNoMoreThanTheAcknowledgedRate) {
  struct Case {
    bool measured;
    int lightAcks;
    int rcvRate;      // 0: the peer has measured none yet
    int rtt;          // µs
    uint64_t period;  // ns; 0: slow start goes on
  };
  // The window at the loss is 336 packets: 1,120,000 packets/s over 300 µs,
  // 33,600 over 10 ms, where 32,000 acknowledged is the window's own rate.
  const Case cases[] = {
      {false, 20, 300'000, 300, 1'000'000'000ull / 300'000},
      {true, 20, 300'000, 300, 1'000'000'000ull / 32'000},
      {true, 1, 300'000, 300, 1'000'000'000ull / 300'000},  // 16 packets: no figure
      {true, 20, 0, 300, 1'000'000'000ull / 32'000},
      {true, 1, 0, 300, 0},
      {false, 20, 0, 300, 0},
      {true, 20, 300'000, 10'000, 1'000'000'000ull / 300'000},
      {true, 20, 0, 10'000, 0},
  };
  for (const Case& c : cases) {
    udptest::FakeTicks ticks;
    CUDTCC x;
    startAckClocked(x, c.rtt, c.measured);
    for (int i = 1; i <= c.lightAcks; ++i) {
      ticks.advanceUs(500);
      x.onLightACK(1000 + 16 * i);
    }
    ASSERT_TRUE(x.m_bSlowStart);
    x.setRcvRate(c.rcvRate);
    const int32_t loss[1] = {1000 + 16 * c.lightAcks};
    x.onLoss(loss, 1);
    EXPECT_EQ(x.m_bSlowStart, c.period == 0) << c.measured << " " << c.lightAcks << " " << c.rcvRate;
    if (c.period != 0) {
      EXPECT_EQ(x.m_ullPktSndPeriod, c.period) << c.measured << " " << c.lightAcks << " " << c.rcvRate;
    }
  }
}

// Acknowledgements that come in bursts after stalls of 5 ms (a gap holds
// the window until its retransmission fills it) show no rate of the path's:
// slow start ends at the peer's figure, as with nothing measured, not at
// the 12,500 packets a second read across the stalls. Acknowledgements as
// steady as the path's own still give its figure.
TEST(UdtCongestionAckRate, StallsHeldByAGapAreNotThePathsRate) {
  struct Case {
    int stallUs;      // between bursts of four light acknowledgements
    uint64_t period;  // ns at the end of slow start
  };
  const Case cases[] = {
      {5000, 1'000'000'000ull / 300'000},
      {0, 1'000'000'000ull / 32'000},
  };
  for (const Case& c : cases) {
    udptest::FakeTicks ticks;
    CUDTCC x;
    startAckClocked(x, 300, true);
    int32_t ack = 1000;
    for (int burst = 0; burst < 6; ++burst) {
      ticks.advanceUs(uint64_t(c.stallUs));
      for (int i = 0; i < 4; ++i) {
        if (c.stallUs < 1000) ticks.advanceUs(500);
        else if (i > 0) ticks.advanceUs(30);
        ack += 16;
        x.onLightACK(ack);
      }
    }
    ASSERT_TRUE(x.m_bSlowStart);
    x.setRcvRate(300'000);
    const int32_t loss[1] = {ack};
    x.onLoss(loss, 1);
    ASSERT_FALSE(x.m_bSlowStart) << c.stallUs;
    EXPECT_EQ(x.m_ullPktSndPeriod, c.period) << c.stallUs << " " << x.ackRate();
  }
}

// A loss in slow start before the peer has reported any rate: slow start
// goes on (there is no rate to end it at), and with the switch it ends at
// the first rate reported, on the acknowledgement that brings it. Without,
// it went on past it, held by the gap, and ended later at whatever its
// window read.
TEST(UdtCongestionFirstRate, ALossBeforeAnyRateIsAnsweredAtTheFirstRate) {
  for (bool on : {false, true}) {
    udptest::FakeTicks ticks;
    CUDTCC x;
    startAckClocked(x, 300, false);
    x.m_bLossEndsAtFirstRate = on;
    ticks.advanceUs(500);
    x.onLightACK(1016);
    const int32_t loss[1] = {1017};
    x.onLoss(loss, 1);
    ASSERT_TRUE(x.m_bSlowStart) << on;
    ticks.advanceUs(500);
    x.onLightACK(1032);
    ASSERT_TRUE(x.m_bSlowStart) << on;
    ticks.advanceUs(10000);
    x.setRcvRate(50'000);
    x.onACK(1048);
    EXPECT_EQ(x.m_bSlowStart, !on) << on;
    if (on) {
      EXPECT_EQ(x.m_ullPktSndPeriod, 1'000'000'000ull / 50'000);
    }
  }
}

// On a 50 ms round trip a loss comes before any rate; until everything
// sent before it is in, the acknowledgement stands at its gaps, so what it
// acknowledged meanwhile is the held window's, not the path's, and is not
// read (spans read across such a hold gave 227 packets a second, a
// quarter of the window's, taken for the path's limit). Past it the spans
// start afresh, and slow start ends at the first rate the peer reports.
TEST(UdtCongestionFirstRate, WhatALossHeldIsNotThePathsRate) {
  udptest::FakeTicks ticks;
  CUDTCC x;
  startAckClocked(x, 50'000, true);
  x.m_bLossEndsAtFirstRate = true;
  ticks.advanceUs(50'000);
  x.onLightACK(1016);
  x.setSndCurrSeqNo(1448);
  const int32_t loss[1] = {1017};
  x.onLoss(loss, 1);
  ASSERT_TRUE(x.m_bSlowStart);
  for (int32_t ack : {1017, 1049, 1090, 1448}) {
    ticks.advanceUs(40'000);
    x.onLightACK(ack);
    EXPECT_EQ(x.ackRate(), 0) << ack;
  }
  for (int32_t ack : {1480, 1512, 1544}) {
    ticks.advanceUs(500);
    x.onLightACK(ack);
  }
  EXPECT_EQ(x.ackRate(), 64'000);
  ASSERT_TRUE(x.m_bSlowStart);
  x.setRcvRate(20'000);
  ticks.advanceUs(1000);
  x.onACK(1545);
  ASSERT_FALSE(x.m_bSlowStart);
  EXPECT_EQ(x.m_ullPktSndPeriod, 1'000'000'000ull / 20'000);
}

// Outside slow start, on a 50 ms round trip: the plain rule cuts on every
// report of a period (five at most); one decrease a round trip cuts once
// until the round trip has passed, and a report that cuts nothing keeps the
// next increase.
TEST(UdtCongestionEpoch, OneDecreaseARoundTrip) {
  for (bool epoch : {false, true}) {
    udptest::FakeTicks ticks;
    CUDTCC x;
    x.setMSS(1500);
    x.setSndCurrSeqNo(1000);
    x.setRTT(50'000);
    x.setBandwidth(100'000);
    x.m_bOneDecreasePerRoundTrip = epoch;
    x.init();
    x.setRcvRate(4000);
    const int32_t early[1] = {1005};
    x.onLoss(early, 1);  // ends slow start
    ASSERT_FALSE(x.m_bSlowStart);
    const uint64_t start = x.m_ullPktSndPeriod;
    x.setSndCurrSeqNo(2000);
    ticks.advanceUs(60'000);
    int cuts = 0;
    uint64_t period = start;
    for (int32_t first : {1500, 1600, 1700, 1800}) {
      const int32_t loss[1] = {first};
      x.onLoss(loss, 1);
      if (x.m_ullPktSndPeriod != period) ++cuts;
      period = x.m_ullPktSndPeriod;
      ticks.advanceUs(1000);
    }
    EXPECT_EQ(cuts, epoch ? 1 : 4) << epoch;
    ticks.advanceUs(10'000);
    x.onACK(2000);  // clears the cut's loss: no increase
    EXPECT_FALSE(x.m_bLoss);
    EXPECT_EQ(x.m_ullPktSndPeriod, period) << epoch;
    const int32_t again[1] = {1900};
    x.onLoss(again, 1);
    EXPECT_EQ(x.m_bLoss, !epoch) << epoch;
    ticks.advanceUs(10'000);
    x.onACK(2100);
    if (epoch) EXPECT_LT(x.m_ullPktSndPeriod, period);
    else EXPECT_GE(x.m_ullPktSndPeriod, period);
    // A round trip after the cut, a report cuts again; the plain rule has
    // made its five cuts of the period.
    period = x.m_ullPktSndPeriod;
    ticks.advanceUs(50'000);
    x.onLoss(again, 1);
    if (epoch) EXPECT_GT(x.m_ullPktSndPeriod, period);
    else EXPECT_EQ(x.m_ullPktSndPeriod, period);
  }
}

}  // namespace

namespace {

// Outside slow start: a report naming one or two packets (a random loss)
// cuts the rate by a thirty-second and keeps the next increase; a run of
// three or more (a queue that overflowed) gets the full eighth. Without
// the light cut every report gets the eighth.
TEST(UdtCongestionLightCut, AnIsolatedLossCutsLessThanARun) {
  struct Case {
    bool light;
    std::vector<int32_t> report;
    uint64_t after;  // ns, from 100 µs
    bool holdsIncrease;
  };
  const Case cases[] = {
      {true, {1500}, 104'000, false},
      {true, {1500, 1600}, 104'000, false},
      {true, {int32_t(0x80000000u | 1500), 1501}, 104'000, false},
      {true, {int32_t(0x80000000u | 1500), 1502}, 113'000, true},
      {true, {1500, 1600, 1700}, 113'000, true},
      {false, {1500}, 113'000, true},
  };
  for (const Case& c : cases) {
    udptest::FakeTicks ticks;
    CUDTCC x;
    x.setMSS(1500);
    x.setSndCurrSeqNo(1000);
    x.m_bLightCutOnIsolatedLoss = c.light;
    x.m_bOneDecreasePerRoundTrip = true;
    x.init();
    x.m_bSlowStart = false;
    x.setBandwidth(100'000);
    x.m_ullPktSndPeriod = 100'000;
    x.setSndCurrSeqNo(2000);
    x.onLoss(c.report.data(), int(c.report.size()));
    EXPECT_EQ(x.m_ullPktSndPeriod, c.after) << c.light << " " << c.report.size();
    EXPECT_EQ(x.m_bLoss, c.holdsIncrease) << c.light << " " << c.report.size();
  }
}

}  // namespace

namespace {

// Slow start on a 120 µs round trip, ended by a loss at a window of some
// 96 packets, with the peer's rate (180,000 packets/s) known at the loss or
// only on the acknowledgement after it: with the switch the window is at
// once the rate rule's (the rate over the round trip and an interval, and
// 1,000), as the next rate-control interval would set it; without it stays
// as it was until then, and a gap that holds the acknowledgement holds the
// sender there.
TEST(UdtCongestionWindow, SlowStartEndsWithTheRateRulesWindow) {
  for (bool rateAtLoss : {true, false}) {
    for (bool on : {false, true}) {
      udptest::FakeTicks ticks;
      CUDTCC x;
      startAckClocked(x, 120, false);
      x.m_bLossEndsAtFirstRate = true;
      x.m_bRateWindowAtSlowStartEnd = on;
      for (int i = 1; i <= 5; ++i) {
        ticks.advanceUs(100);
        x.onLightACK(1000 + 16 * i);
      }
      const int window = x.m_iCWndSize;
      ASSERT_LT(window, 100);
      if (rateAtLoss) x.setRcvRate(180'000);
      const int32_t loss[1] = {1081};
      x.onLoss(loss, 1);
      if (!rateAtLoss) {
        ASSERT_TRUE(x.m_bSlowStart);
        x.setRcvRate(180'000);
        ticks.advanceUs(100);
        x.onACK(1080);
      }
      ASSERT_FALSE(x.m_bSlowStart) << rateAtLoss << on;
      EXPECT_EQ(x.m_ullPktSndPeriod, 1'000'000'000ull / 180'000) << rateAtLoss << on;
      EXPECT_EQ(x.m_iCWndSize, on ? 180'000 * 10'120 / 1'000'000 + 1000 : window) << rateAtLoss << on;
    }
  }
}

// Slow start held by a gap at 1016: three light acknowledgements of 1016
// again (48 packets came past it) open the window by 48 with the switch,
// so the sender goes on sending while the gap is held; the acknowledgement
// that passes the gap and the 48 (1016 to 1080) grows the window by what
// it acknowledged less those 48, so that the window ends as if it had grown
// by acknowledgements alone. Without the switch the repeats open nothing.
TEST(UdtCongestionPastAGap, ArrivalsPastAGapOpenTheWindowUntilAcknowledged) {
  for (bool on : {false, true}) {
    udptest::FakeTicks ticks;
    CUDTCC x;
    startAckClocked(x, 120, false);
    x.m_bCountArrivalsPastAGap = on;
    ticks.advanceUs(100);
    x.onLightACK(1016);
    const int start = x.m_iCWndSize;
    for (int i = 0; i < 3; ++i) {
      ticks.advanceUs(100);
      x.onLightACK(1016);
    }
    EXPECT_EQ(x.m_iCWndSize, start + (on ? 48 : 0)) << on;
    ticks.advanceUs(100);
    x.onLightACK(1080);
    EXPECT_EQ(x.m_iCWndSize, start + 64) << on;
    ticks.advanceUs(100);
    x.onLightACK(1096);
    EXPECT_EQ(x.m_iCWndSize, start + 80) << on;
    EXPECT_TRUE(x.m_bSlowStart) << on;
  }
}

// A far path (50 ms) acknowledged at 8,000 packets a second while the
// window (176) holds the sender: the acknowledged rate is the window's, not
// the path's. A gap then held while 1,600 packets came past it: the window
// they opened is not counted as a window the path failed to fill, so the
// acknowledged rate is still no limit of the path's.
TEST(UdtCongestionPastAGap, WhatArrivalsOpenedIsNotReadAsThePathsLimit) {
  udptest::FakeTicks ticks;
  CUDTCC x;
  startAckClocked(x, 50'000, true);
  x.m_bCountArrivalsPastAGap = true;
  for (int i = 1; i <= 10; ++i) {
    ticks.advanceUs(2000);
    x.onLightACK(1000 + 16 * i);
  }
  ASSERT_EQ(x.ackRate(), 8000);
  ASSERT_EQ(x.linkAckRate(), 0);
  for (int i = 0; i < 100; ++i) {
    ticks.advanceUs(100);
    x.onLightACK(1160);
  }
  ASSERT_GT(x.m_iCWndSize, 1600);
  EXPECT_EQ(x.linkAckRate(), 0);
}

}  // namespace
