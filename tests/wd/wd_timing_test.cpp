// Packet timing: the speed word, the output-speed rule, the incoming
// bandwidth samples, the round-trip ceiling, the client's header and the
// integrity header, against the host-side implementation of the test host.

#include <gtest/gtest.h>

#include <algorithm>

#include "monitor_host.h"
#include "wd_timing_fixture.h"

namespace {

using namespace wdtiming;

TEST(SpeedWord, EncodesAndDecodesAsTheHostDoes) {
  struct Case {
    uint32_t speed;
    uint16_t word;
    uint32_t decoded;
  } cases[] = {
      {300000, 0x6927, 299904},
      {1000, 0xB7A0, 1000},
      {0x80000000u, 0x0000, 0x80000000u},
      {100000000, 0x2BEB, 99975168},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeSpeedWord(c.speed), c.word) << c.speed;
    EXPECT_EQ(DecodeSpeedWord(c.word), c.decoded) << c.speed;
    EXPECT_EQ(testhost::EncodeSpeed(c.speed), c.word) << c.speed;
    EXPECT_EQ(testhost::DecodeSpeed(c.word), c.decoded) << c.speed;
  }
  // The bytes on the wire, low first.
  uint16_t w = EncodeSpeedWord(300000);
  EXPECT_EQ(uint8_t(w), 0x27);
  EXPECT_EQ(uint8_t(w >> 8), 0x69);
  // Exponent 0: the implied leading one is bit 31.
  for (uint16_t x : {0, 1, 0x7FF}) EXPECT_GE(DecodeSpeedWord(x), 0x80000000u);
}

TEST(OutputSpeed, PercentageCapAndFloor) {
  struct Case {
    uint32_t host;
    uint16_t percent;
    uint32_t v;
  } cases[] = {
      {1000, 0, 900}, {4000000, 150, 4500000}, {1000, 50, 850}, {300000, 100, 300000},
      {300000, 120, 360000}, {300000, 80, 240000}, {0, 0, 850}, {500, 1, 850},
  };
  for (const auto& c : cases) EXPECT_EQ(ComputeOutputSpeedFor(c.host, c.percent), c.v) << c.host << "/" << c.percent;
}

TEST(NetworkBars, FromRoundTripAndSpeed) {
  EXPECT_EQ(NetworkBarsFor(0, 0), 0);
  EXPECT_EQ(NetworkBarsFor(1, 100000000), 4);
  EXPECT_EQ(NetworkBarsFor(5000, 1000), 1);
  // 7 / 100^0.6 = 0.44, ln(300000) / 9 = 1.40; 7 / 10^0.6 = 1.76.
  EXPECT_EQ(NetworkBarsFor(100, 300000), 1);
  EXPECT_EQ(NetworkBarsFor(10, 300000), 3);
}

TEST(IntegrityHash, DriverAndTestHostAgreeOnEveryTailLength) {
  std::vector<uint8_t> data(40);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 37 + 11);
  for (uint32_t n = 0; n <= data.size(); ++n)
    EXPECT_EQ(Lookup2Hash(data.data(), n, 0), testhost::IntegrityHash(data.data(), n)) << n;
  EXPECT_NE(Lookup2Hash(data.data(), 12, 0), Lookup2Hash(data.data(), 13, 0));
}

class PacketTiming : public WdTimingTest {};

TEST_F(PacketTiming, IncomingBandwidthSamples) {
  open();
  PacketTimingState* pt = wd->timing;
  // 5,000 bytes in 10 ms count as 1,250 bytes in 2 ms: the accumulator takes a sample.
  UpdateIncomingBandwidth(wd, 5000, 10);
  EXPECT_EQ(pt->histBytes[0], 1250);
  EXPECT_EQ(pt->histTime[0], 2);
  EXPECT_EQ(pt->sumBytes, 500u - 50 + 1250);
  EXPECT_EQ(pt->sumTime, 50u - 5 + 2);
  EXPECT_TRUE(pt->sendInputSpeed);
  EXPECT_TRUE(pt->forced);  // fewer than ten reports sent
  // Without a host report the input speed stands in for the output speed.
  EXPECT_EQ(pt->hostSpeed, pt->inputSpeed);
  // 100 bytes in 80 ms count 50 ms; under 1,000 bytes nothing is sampled.
  UpdateIncomingBandwidth(wd, 100, 80);
  EXPECT_EQ(pt->accBytes, 100u);
  EXPECT_EQ(pt->accTime, 50u);
  EXPECT_EQ(pt->sampleCount, 1u);
  // Speed = bytes / time without the two slowest samples; at least 1,000.
  open();
  pt = wd->timing;
  for (int i = 0; i < 128; ++i) UpdateIncomingBandwidth(wd, 2000, 1000);
  EXPECT_EQ(pt->inputSpeed, 2000u);  // t is limited to n / 2
  for (int i = 0; i < 128; ++i) UpdateIncomingBandwidth(wd, 2000, 0);
  EXPECT_EQ(pt->inputSpeed, 100000000u);
}

TEST_F(PacketTiming, RoundTripSamplesAreCappedByARisingCeiling) {
  open();
  negotiate({.packetTiming = true});
  PacketTimingState* pt = wd->timing;
  ASSERT_TRUE(pt->on);
  // A first packet asks for a round trip; the host answers 400 ms later, then again.
  const uint8_t cmd[3] = {0x3F, 0x01, 0x04};
  uint16_t expected[] = {150, 200, 250};
  for (uint16_t e : expected) {
    ASSERT_EQ(OutBufReserveBody(wd, 8), 0);
    ASSERT_EQ(OutBufAppend(wd, cmd, 3), 0);
    ASSERT_EQ(OutBufWrite(wd), 0);
    ASSERT_FALSE(gChain.packets.empty());
    EXPECT_TRUE(gChain.packets.back()[0] & 0x20) << "round-trip request";
    clock.advanceMs(400);
    ASSERT_EQ(hostPacket({0x20, 0x27}), 0);
    EXPECT_EQ(pt->roundTrip, e);
    EXPECT_TRUE(pt->sendRoundTrip);
  }
  // The next packet reports it.
  ASSERT_EQ(OutBufReserveBody(wd, 8), 0);
  ASSERT_EQ(OutBufAppend(wd, cmd, 3), 0);
  ASSERT_EQ(OutBufWrite(wd), 0);
  const auto& p = gChain.packets.back();
  ASSERT_GE(p.size(), 3u);
  EXPECT_TRUE(p[0] & 0x08);
  size_t at = (p[0] & 0x10) ? 3 : 1;
  EXPECT_EQ(p[at] | p[at + 1] << 8, 250);
  EXPECT_FALSE(pt->sendRoundTrip);
}

TEST_F(PacketTiming, HostHeaderFlagsAndBrokenHeaders) {
  open();
  negotiate({.packetTiming = true, .lineLoading = 0});
  PacketTimingState* pt = wd->timing;
  // Speed report: the host word 0x6927 is 299,904; percentage 0 takes a tenth off.
  ASSERT_EQ(hostPacket({0x10, 0x27, 0x69, 0x27}), 0);
  EXPECT_EQ(pt->hostSpeed, 299904u);
  EXPECT_TRUE(pt->hostSpeedSent);
  EXPECT_EQ(pt->hostReports, 1u);
  EXPECT_EQ(pt->outputSpeed, 299904u - 29990);
  // Echo request: the next packet echoes it.
  ASSERT_EQ(hostPacket({0x04, 0x08, 0x10, 0x00, 0x27}), 0);
  EXPECT_TRUE(pt->echo);
  WdTimingPoll(wd, Time_getMilliseconds());
  ASSERT_FALSE(gChain.packets.empty());
  EXPECT_TRUE(gChain.packets.back()[0] & 0x04);
  EXPECT_FALSE(pt->echo);
  // Commands behind the header are parsed: a host ping is owed a reply.
  ASSERT_EQ(hostPacket(concat({{0x00}, testhost::HostPing()})), 0);
  EXPECT_EQ(wd->monitor->repliesOwed, 1u);
  // Too short for its flags: the session ends as broken.
  for (std::vector<uint8_t> bad : {std::vector<uint8_t>{0x00}, {0x10, 0x27}, {0x18, 0x27, 0x69, 0x00}}) {
    open();
    negotiate({.packetTiming = true});
    EXPECT_EQ(hostPacket(bad), CLIENT_STATUS_CONNECTION_BROKEN_HOST);
    EXPECT_TRUE(wd->inputCorrupt);
  }
}

TEST_F(PacketTiming, ClientHeaderCarriesInputSpeedAndBackToBackMark) {
  open();
  negotiate({.packetTiming = true});
  PacketTimingState* pt = wd->timing;
  pt->sendInputSpeed = true;
  pt->inputSpeed = 300000;
  // A write longer than one packet: two packets wait, the second at least half long.
  std::vector<uint8_t> data(2600, 0x5A);
  VwSection s{uint32_t(data.size()), data.data()};
  WdOutput* o = wd->out;
  ASSERT_TRUE(PrepareVirtualWrite(wd, uint16_t(data.size()), 5));
  ASSERT_EQ(OutBufAppend(wd, data.data(), uint16_t(data.size())), 0);
  FinalizeCurrentVirtualWrite(wd);
  (void)s;
  uint16_t len = 0;
  ASSERT_EQ(MakeOnePacket(wd, &len), 0);
  ASSERT_EQ(MakeOnePacket(wd, &len), 0);
  ASSERT_EQ(o->pendingCount, 2);
  ASSERT_EQ(SendPendingPackets(wd), 0);
  ASSERT_EQ(gChain.packets.size(), 2u);
  const auto& first = gChain.packets[0];
  EXPECT_EQ(first[0], 0x10 | 0x40 | 0x20);
  EXPECT_EQ(first[1], 0x27);
  EXPECT_EQ(first[2], 0x69);
  EXPECT_EQ(first[3], 0x31);  // the virtual write's header follows
  EXPECT_EQ(gChain.packets[1][0] & 0x40, 0);
  EXPECT_EQ(pt->inputReports, 1u);
  EXPECT_EQ(pt->inputSpeedSent, 300000u);
}

TEST_F(PacketTiming, IntegrityHeadersBothWays) {
  open();
  negotiate({.packetTiming = true, .checksums = true});
  PacketTimingState* pt = wd->timing;
  ASSERT_TRUE(pt->checksums);
  // The client's packets: the test host's layer accepts them.
  testhost::PacketTimingLayer host(true);
  testhost::TestHost unused;
  std::string why;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(SendNopPacket(wd), 0);
    std::vector<uint8_t> body = gChain.packets.back();
    ASSERT_TRUE(host.incoming(unused, body, &why)) << why;
    EXPECT_TRUE(host.headers().back().integrityOk) << i;
    EXPECT_EQ(body, (std::vector<uint8_t>{0x3F, 0x01, 0x04}));
  }
  // The host's packets: checked, counted and taken off either way.
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> body = testhost::HostPing();
    ASSERT_TRUE(host.outgoing(unused, body, &why));
    if (i == 1) body.back() ^= 0xFF;  // a fault is traced only
    ASSERT_EQ(hostPacket(body), 0);
  }
  EXPECT_EQ(pt->recvSeq, 3u);
  EXPECT_EQ(wd->monitor->repliesOwed, 3u);
}

TEST_F(PacketTiming, IncomingSpeedMeasuredBetweenBackToBackPackets) {
  open();
  negotiate({.packetTiming = true});
  PacketTimingState* pt = wd->timing;
  std::vector<uint8_t> big(1500, 0x27);
  big[0] = 0x40;
  gChain.receiveTime = 1000;
  ASSERT_EQ(hostPacket(big), 0);
  EXPECT_TRUE(pt->measuring);
  big[0] = 0x00;
  gChain.receiveTime = 1010;
  ASSERT_EQ(hostPacket(big), 0);
  EXPECT_FALSE(pt->measuring);
  // 1,500 + 56 bytes in 10 ms: one sample of 1,556 bytes.
  EXPECT_EQ(pt->histBytes[0], 1556);
  EXPECT_EQ(pt->histTime[0], 10);
}

}  // namespace

namespace {

using namespace wdtiming;

TEST_F(PacketTiming, ACommandCutByTheHostsInterruptIsParkedAndResumed) {
  open();
  negotiate({.packetTiming = true});
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> seen;
  Wd_setCommandObserver([&](uint8_t c, const uint8_t* d, uint16_t n) { seen.push_back({c, {d, d + n}}); });
  // A virtual write of channel 5 with ten data bytes, cut after three.
  ASSERT_EQ(hostPacket({0x00, 0x31, 0x0B, 0x00, 0x05, 'a', 'b', 'c'}), 0);
  // The interrupt: the cut write is parked, the packet's own command parsed.
  ASSERT_EQ(hostPacket({0x80, 0x10, 0x55}), 0);
  // The resume header, then the rest of the write.
  ASSERT_EQ(hostPacket({0x00, 0x43, 0x08, 0x00, 0x05, 'd', 'e', 'f', 'g', 'h', 'i', 'j'}), 0);
  // A resume of a channel with nothing parked drops the rest of its input.
  ASSERT_EQ(hostPacket({0x00, 0x43, 0x02, 0x00, 0x06, 0x10, 0x66}), 0);
  Wd_setCommandObserver(nullptr);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, 0x10);
  EXPECT_EQ(seen[0].second, (std::vector<uint8_t>{0x55}));
  EXPECT_EQ(seen[1].first, 0x31);
  EXPECT_EQ(seen[1].second, (std::vector<uint8_t>{0x05, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'}));
}

// The host's TERMINATE: the acknowledgement may have to wait behind paced
// output. The session ends only once it has gone, or, when the chain takes
// nothing, at the flush's bound without it.
TEST_F(PacketTiming, TheTerminateAcknowledgementLeavesBeforeTheSessionEnds) {
  struct Case {
    const char* what;
    uint32_t heldMs;  // the paced output's backlog when the host terminates
    bool chainRefuses;
    bool acknowledged;
  } cases[] = {
      {"nothing held", 0, false, true},
      {"paced output holds the queue back", 500, false, true},
      {"the chain takes nothing", 0, true, false},
  };
  const std::vector<uint8_t> ack = {0x05, 0x01, 0x02};
  auto contains = [](const std::vector<uint8_t>& all, const std::vector<uint8_t>& needle) {
    return std::search(all.begin(), all.end(), needle.begin(), needle.end()) != all.end();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    open();
    negotiate({.packetTiming = true});
    WdOutput* o = wd->out;
    static const std::vector<uint8_t> data(1000, 0x6B);
    VwSection s{uint32_t(data.size()), data.data()};
    for (int i = 0; i < 4; ++i) ASSERT_EQ(QueueVirtualWrite(wd, 3, &s, 1, 1), 0);
    const uint32_t start = Time_getMilliseconds();
    o->nextFree = start + c.heldMs + 41;
    o->pipeline = c.heldMs + 41;
    gChain.refuseOutput = c.chainRefuses ? 1 : 0;
    gChain.packets.clear();
    ASSERT_EQ(hostPacket({0x00, 0x05, 0x01, 0x01}), 0);
    int32_t rc = 0;
    uint32_t now = start;
    for (int step = 0; step < 1000 && rc != CLIENT_STATUS_CONNECTION_BROKEN_HOST; ++step) {
      now = Time_getMilliseconds();
      rc = WdPoll(wd, &now, nullptr);
      if (step == 0 && c.heldMs) {
        // Held: neither the acknowledgement nor the end yet.
        EXPECT_TRUE(wd->flags & WDF_CONNECTED);
        EXPECT_FALSE(contains(sentBytes(), ack));
      }
      clock.advanceMs(10);
    }
    EXPECT_EQ(rc, CLIENT_STATUS_CONNECTION_BROKEN_HOST);
    EXPECT_FALSE(wd->flags & WDF_CONNECTED);
    auto sent = sentBytes();
    EXPECT_EQ(contains(sent, ack), c.acknowledged);
    if (c.acknowledged) {
      // What was queued before it went out too, and the end came as soon as it had.
      EXPECT_FALSE(WdOutputPending(wd));
      EXPECT_LT(now - start, c.heldMs + 100);
    } else {
      EXPECT_GE(now - start, kWdTerminateFlushMs);
      EXPECT_LT(now - start, kWdTerminateFlushMs + 100);
    }
    gChain.refuseOutput = 0;
  }
}

}  // namespace
