// Data through the seeded relay (loss, delay, reordering, duplicates),
// silence, linger close, and what a connected core makes of a peer's
// packets: in-order data readable at once, malformed control packets
// breaking the connection.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fake_ticks.h"
#include "relay.h"
#include "udp/api.h"
#include "udp/ccc.h"
#include "udp/core.h"
#include "udt_support.h"

namespace {

using namespace udptest;

struct Pair {
  int server = -1, client = -1, listener = -1;
};

// A listener, a relay in front of it and a client through the relay.
Pair connectThrough(udprelay::Schedule* schedule, std::unique_ptr<udprelay::Relay>* relay) {
  Pair p;
  uint16_t port = 0;
  p.listener = listener(&port);
  *relay = std::make_unique<udprelay::Relay>(port, schedule);
  p.client = connectTo((*relay)->port());
  if (p.client > 0) p.server = udtc::accept(p.listener, nullptr, nullptr);
  return p;
}

TEST(UdtTransfer, TwentyMegabytesThroughALossyReorderingRelayKeepTheirDigest) {
  Library lib;
  udprelay::Schedule sched;
  sched.seed = 148;
  sched.dropRate = 0.05;
  sched.delayMs = 50;
  sched.duplicateRate = 0.01;
  sched.reorderRate = 0.02;
  sched.reorderMs = 5;
  std::unique_ptr<udprelay::Relay> relay;
  Pair p = connectThrough(&sched, &relay);
  ASSERT_GT(p.client, 0);
  ASSERT_GT(p.server, 0);
  const std::string data = randomBytes(20 << 20, 7);
  std::thread sender([&] { sendAll(p.client, data); });
  std::string got = receiveAll(p.server, data.size());
  sender.join();
  ASSERT_EQ(got.size(), data.size());
  EXPECT_EQ(sha256(got), sha256(data));
  EXPECT_GT(relay->dropped(), 0u);
  CPerfRecord perf{};
  ASSERT_EQ(udtc::perfmon(p.client, &perf, 0), 0);
  EXPECT_GT(perf.pktRetransTotal, 0);
  EXPECT_GT(perf.pktRecvNAKTotal, 0);
}

// A path that holds a quarter of the packets back behind later ones, and
// loses none: every gap fills within the receiver's hold, so no loss is
// reported and nothing is sent twice (each gap was reported at once, and
// 2 MiB cost some 150 retransmissions).
TEST(UdtReorder, AQuarterReorderedAndNoneLostSendsNothingTwice) {
  Library lib;
  udprelay::Schedule sched;
  sched.seed = 215;
  sched.delayMs = 10;
  sched.reorderRate = 0.25;
  // Held back 1 to 3 ms: well inside the first hold (10 ms), also on a
  // busy machine.
  sched.reorderMs = 2;
  std::unique_ptr<udprelay::Relay> relay;
  Pair p = connectThrough(&sched, &relay);
  ASSERT_GT(p.client, 0);
  ASSERT_GT(p.server, 0);
  const std::string data = randomBytes(2 << 20, 5);
  std::thread sender([&] { sendAll(p.client, data); });
  std::string got = receiveAll(p.server, data.size());
  sender.join();
  ASSERT_EQ(got.size(), data.size());
  EXPECT_EQ(sha256(got), sha256(data));
  EXPECT_EQ(relay->dropped(), 0u);
  CPerfRecord sent{}, received{};
  ASSERT_EQ(udtc::perfmon(p.client, &sent, 0), 0);
  ASSERT_EQ(udtc::perfmon(p.server, &received, 0), 0);
  // Never reported as a loss; resends at most the tail's two probes, which
  // acknowledgements late on a loaded machine draw out.
  EXPECT_LE(sent.pktRetransTotal, 2);
  EXPECT_EQ(received.pktSentNAKTotal, 0);
  EXPECT_EQ(received.pktRcvLossTotal, 0);
}

// Every acknowledgement comes three round trips late for a second in the
// middle of a session's exchange, and nothing is lost (a busy machine that
// runs its threads late): a late acknowledgement is not a loss, so next to
// nothing is sent twice. The sender writes a 32 KiB update whenever the
// peer has answered the last one, as a session does: each is a tail that
// only acknowledgements show arrived.
TEST(UdtLateAcks, ThreeRoundTripsLateForASecondResendNextToNothing) {
  Library lib;
  udprelay::Schedule sched;
  sched.seed = 228;
  sched.delayMs = 30;
  std::unique_ptr<udprelay::Relay> relay;
  Pair p = connectThrough(&sched, &relay);
  ASSERT_GT(p.client, 0);
  ASSERT_GT(p.server, 0);
  const std::string update = randomBytes(32 << 10, 12);
  std::string digest;
  // One update there and one byte back; false when either end failed.
  auto exchange = [&] {
    sendAll(p.client, update);
    std::string got = receiveAll(p.server, update.size());
    if (got != update || udtc::send(p.server, "k", 1) != 1) return false;
    char k = 0;
    return udtc::recv(p.client, &k, 1) == 1 && k == 'k';
  };
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(exchange()) << i;
  CPerfRecord before{};
  ASSERT_EQ(udtc::perfmon(p.client, &before, 0), 0);
  const int lateMs = std::max(1, 3 * before.msRTT / 1000);
  sched.extraDelayToPeerMs = lateMs;
  int late = 0;
  for (auto from = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - from < std::chrono::seconds(1);
       ++late)
    ASSERT_TRUE(exchange()) << "late " << late;
  sched.extraDelayToPeerMs = 0;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(exchange()) << "after " << i;
  EXPECT_EQ(relay->dropped(), 0u);
  CPerfRecord perf{};
  ASSERT_EQ(udtc::perfmon(p.client, &perf, 0), 0);
  EXPECT_LT(perf.pktRetransTotal * 20, perf.pktSentTotal)
      << perf.pktRetransTotal << " of " << perf.pktSentTotal << " sent again; acknowledgements " << lateMs
      << " ms late for " << late << " updates, round trip " << before.msRTT << " us";
}

// The only packet of a message is lost, and nothing later shows the peer
// the gap. The tail probe sends it again once the peer has been silent a
// round trip and two ACK intervals; without it the 300 ms expiry does, and
// ends slow start (nothing else here does: no loss is reported).
TEST(UdtTailProbe, ALostLastPacketIsSentAgainBeforeTheExpiry) {
  for (bool probe : {true, false}) {
    Library lib;
    UdtPathTuning& tuning = udtPathTuning();
    tuning.tailProbe = probe;
    udprelay::Schedule sched;
    std::unique_ptr<udprelay::Relay> relay;
    Pair p = connectThrough(&sched, &relay);
    tuning.tailProbe = true;
    ASSERT_GT(p.client, 0);
    ASSERT_GT(p.server, 0);
    sched.dropLongToTarget = 1;
    const std::string data = randomBytes(1000, 3);
    ASSERT_EQ(udtc::send(p.client, data.data(), int(data.size())), int(data.size()));
    EXPECT_EQ(receiveAll(p.server, data.size()), data) << probe;
    EXPECT_EQ(relay->dropped(), 1u) << probe;
    CCC* cc = nullptr;
    int len = sizeof cc;
    ASSERT_EQ(udtc::getsockopt(p.client, 0, UDT_CC, &cc, &len), 0);
    auto* standard = dynamic_cast<CUDTCC*>(cc);
    ASSERT_NE(standard, nullptr);
    EXPECT_EQ(standard->m_bSlowStart, probe) << probe;
    CPerfRecord perf{};
    ASSERT_EQ(udtc::perfmon(p.client, &perf, 0), 0);
    EXPECT_GE(perf.pktRetransTotal, 1) << probe;
  }
}

// The path goes dead: after 25 s of the library's clock without a packet
// the connection breaks and a blocked receive returns -7.
TEST(UdtTransfer, TwentyFiveSecondsOfSilenceBreakTheConnection) {
  ScaledTicks clock(1);
  Library lib;
  udprelay::Schedule sched;
  std::unique_ptr<udprelay::Relay> relay;
  Pair p = connectThrough(&sched, &relay);
  ASSERT_GT(p.client, 0);
  ASSERT_GT(p.server, 0);
  clock.setFactor(20);
  sched.blackhole = true;
  uint64_t start = CClock::getTime();
  char b[16];
  EXPECT_EQ(udtc::recv(p.client, b, sizeof b), -1);
  uint64_t spent = CClock::getTime() - start;
  EXPECT_EQ(udtc::getlasterror_code(), -7);
  // The silence counts from the last packet, which may have come up to one
  // keep-alive period (1 s) before the path went dead.
  EXPECT_GE(spent, 24'000'000u);
  EXPECT_LT(spent, 30'000'000u);
  // Broken, or already closed: the collector closes a broken socket 3 s of
  // the library's clock later, at 20 times the clock some 150 ms, which a
  // busy machine can take between the two calls.
  const int state = udtc::getsockstate(p.client);
  EXPECT_TRUE(state == UDT_BROKEN || state == UDT_CLOSED) << state;
}

// A blocking close with linger waits until what was sent is acknowledged;
// the peer then has all of it.
TEST(UdtTransfer, LingerCloseDeliversWhatWasQueued) {
  Library lib;
  udprelay::Schedule sched;
  sched.seed = 3;
  sched.delayMs = 20;
  sched.dropRate = 0.02;
  std::unique_ptr<udprelay::Relay> relay;
  Pair p = connectThrough(&sched, &relay);
  ASSERT_GT(p.server, 0);
  const std::string data = randomBytes(2 << 20, 11);
  sendAll(p.client, data);
  int pending = 0, len = 4;
  ASSERT_EQ(udtc::getsockopt(p.client, 0, UDT_SNDDATA, &pending, &len), 0);
  EXPECT_GT(pending, 0);
  std::string got;
  std::thread reader([&] { got = receiveAll(p.server, data.size()); });
  EXPECT_EQ(udtc::close(p.client), 0);
  EXPECT_EQ(udtc::getsockstate(p.client), UDT_CLOSED);
  reader.join();
  EXPECT_EQ(sha256(got), sha256(data));
}

// A hand-made peer: the accepted socket's answers go to it.
struct HandPeer {
  RawPeer raw;
  uint16_t port = 0;
  int listener = -1, accepted = -1;
  int32_t isn = 500;
  bool connect() {
    listener = udptest::listener(&port);
    Handshake req;
    req.isn = isn;
    req.id = 4242;
    raw.sendHandshake(port, req);
    Handshake offer;
    if (!raw.receiveHandshake(&offer)) return false;
    req.reqType = -1;
    req.cookie = offer.cookie;
    raw.sendHandshake(port, req);
    Handshake answer;
    if (!raw.receiveHandshake(&answer)) return false;
    accepted = udtc::accept(listener, nullptr, nullptr);
    return accepted == answer.id;
  }
  // Header words and payload words, all big-endian.
  void send(uint32_t w0, uint32_t w1, const std::vector<uint32_t>& body, const std::string& bytes = {}) {
    raw.sendRaw(port, wirePacket(w0, w1, accepted, body, bytes));
  }
  int state() { return udtc::getsockstate(accepted); }
};

// The next datagram from the library's side (its first header word, its
// payload words, and with w1 its second header word); false when none
// comes.
bool nextDatagram(HandPeer& peer, uint32_t* w0, std::vector<uint32_t>* body, uint32_t* w1 = nullptr) {
  std::vector<uint8_t> b = peer.raw.receive();
  if (b.size() < 16) return false;
  auto word = [&](size_t i) {
    uint32_t w;
    std::memcpy(&w, b.data() + 4 * i, 4);
    return ntohl(w);
  };
  *w0 = word(0);
  if (w1) *w1 = word(1);
  body->clear();
  for (size_t i = 4; 4 * i + 4 <= b.size(); ++i) body->push_back(word(i));
  return true;
}

constexpr uint32_t kAckWord = 0x80020000u;

// A packet that fills the gap the receiver's acknowledgement waited at is
// light-acknowledged at once: the sender's window waited on it. Without,
// the next ACK came only with the next full one, up to 10 ms later (a near
// path's slow start stood still that long each loss). Packets 500 and 502
// come, the peer's full ACK of 501 (the gap) is awaited, then 501 comes:
// before the next full ACK, a light one acknowledges all three.
TEST(UdtAckOnFill, AFilledGapIsAcknowledgedAtOnce) {
  for (bool on : {false, true}) {
    Library lib;
    UdtPathTuning& tuning = udtPathTuning();
    tuning.ackWhenAGapFills = on;
    HandPeer peer;
    ASSERT_TRUE(peer.connect()) << on;
    tuning.ackWhenAGapFills = true;
    peer.send(500, 0xC0000001u, {}, "a");
    peer.send(502, 0xC0000003u, {}, "c");
    uint32_t w0 = 0;
    std::vector<uint32_t> body;
    bool sawGapAck = false;
    while (!sawGapAck) {
      ASSERT_TRUE(nextDatagram(peer, &w0, &body)) << on;
      sawGapAck = (w0 & 0xFFFF0000u) == kAckWord && body.size() >= 4 && body[0] == 501;
    }
    peer.send(501, 0xC0000002u, {}, "b");
    // The first ACK of all three: light, or the next full one.
    do ASSERT_TRUE(nextDatagram(peer, &w0, &body)) << on;
    while ((w0 & 0xFFFF0000u) != kAckWord || body.empty() || body[0] != 503);
    EXPECT_EQ(body.size() == 1, on) << on << " " << body.size();
  }
}

// The next loss report; false when none comes.
bool nextLossReport(HandPeer& peer, std::vector<uint32_t>* body) {
  uint32_t w0 = 0;
  do
    if (!nextDatagram(peer, &w0, body)) return false;
  while ((w0 & 0xFFFF0000u) != 0x80030000u);
  return true;
}

// Waits until the library has taken in `count` data packets in all.
bool received(HandPeer& peer, int64_t count) {
  for (int i = 0; i < 2500; ++i) {
    CPerfRecord perf{};
    if (udtc::perfmon(peer.accepted, &perf, 0) != 0) return false;
    if (perf.pktRecvTotal >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// A near path (round trip 100 µs by the library's clock, which the test
// steps): the retransmissions that two loss reports asked for are lost
// again. Each report is repeated a millisecond after it went (a round trip
// and its variation, 1 ms at least), and the second, falling due after the
// first's repeat reset the repeat timer, goes at once and alone. Repeated
// at the rate-control interval (10 ms), a lost retransmission held a near
// path's sender at its window 10 to 14 ms.
TEST(UdtLossRepeat, AReportIsRepeatedByTheRoundTrip) {
  // The clock goes back to the real one before the library's cleanup,
  // which lingers by it.
  Library lib;
  udptest::FakeTicks ticks;
  HandPeer peer;
  ASSERT_TRUE(peer.connect());
  // The round trip: a full ACK, acknowledged 100 µs later.
  peer.send(500, 0xC0000001u, {}, "a");
  ASSERT_TRUE(received(peer, 1));
  ticks.advanceUs(11'000);
  uint32_t w0 = 0, w1 = 0;
  std::vector<uint32_t> body;
  do ASSERT_TRUE(nextDatagram(peer, &w0, &body, &w1));
  while ((w0 & 0xFFFF0000u) != kAckWord || body.size() < 4);
  ticks.advanceUs(100);
  peer.send(0x80060000u, w1, {});
  // Gap 501 seen at T, gap 503 at T + 600 µs; both held 5 ms.
  peer.send(502, 0xC0000003u, {}, "c");
  ASSERT_TRUE(received(peer, 2));
  ticks.advanceUs(600);
  peer.send(504, 0xC0000005u, {}, "e");
  ASSERT_TRUE(received(peer, 3));
  ticks.advanceUs(4'500);  // T + 5.1 ms: 501 is reported
  ASSERT_TRUE(nextLossReport(peer, &body));
  EXPECT_EQ(body, std::vector<uint32_t>{501});
  ticks.advanceUs(600);  // T + 5.7 ms: 503 is
  ASSERT_TRUE(nextLossReport(peer, &body));
  EXPECT_EQ(body, std::vector<uint32_t>{503});
  ticks.advanceUs(500);  // T + 6.2 ms: 501's report is due again
  ASSERT_TRUE(nextLossReport(peer, &body));
  EXPECT_EQ(body, std::vector<uint32_t>{501});
  ticks.advanceUs(600);  // T + 6.8 ms: 503's is, before the timer's T + 7.2
  ASSERT_TRUE(nextLossReport(peer, &body));
  EXPECT_EQ(body, std::vector<uint32_t>{503});
}

// A gap that the retransmission its report asked for filled was a loss:
// it halves the receiver's hold from its opening 5 ms (which each loss held
// a near path's sender at its window for) towards a millisecond. A gap
// filled 2 ms after it opened, before any report, was reordering: the hold
// stays. Driven by hand on the library's clock (stepped by the test), so a
// busy machine's late packets cannot pass for reordering, nor its slow
// receive thread for a slow path.
TEST(UdtGapHold, LossesShortenTheHoldAndReorderingKeepsIt) {
  for (bool reordered : {false, true}) {
    Library lib;
    udptest::FakeTicks ticks;
    HandPeer peer;
    ASSERT_TRUE(peer.connect()) << reordered;
    // The round trip: a full ACK, acknowledged 100 µs later.
    peer.send(500, 0xC0000001u, {}, "a");
    ASSERT_TRUE(received(peer, 1)) << reordered;
    ticks.advanceUs(11'000);
    uint32_t w0 = 0, w1 = 0;
    std::vector<uint32_t> body;
    do ASSERT_TRUE(nextDatagram(peer, &w0, &body, &w1)) << reordered;
    while ((w0 & 0xFFFF0000u) != kAckWord || body.size() < 4);
    ticks.advanceUs(100);
    peer.send(0x80060000u, w1, {});
    CUDT* u = udtTable().lookup(peer.accepted);
    ASSERT_NE(u, nullptr);
    const uint64_t opening = u->m_ullGapHold;
    ASSERT_EQ(opening, u->m_ullSYNInt / 2);
    peer.send(502, 0xC0000003u, {}, "c");  // 501 is missing
    ASSERT_TRUE(received(peer, 2)) << reordered;
    if (reordered) {
      ticks.advanceUs(2'000);
    } else {
      ticks.advanceUs(5'100);
      ASSERT_TRUE(nextLossReport(peer, &body));
      EXPECT_EQ(body, std::vector<uint32_t>{501});
    }
    peer.send(501, 0xC0000002u, {}, "b");
    // Once an ACK of all three comes, the receiver has taken 501 in.
    do ASSERT_TRUE(nextDatagram(peer, &w0, &body)) << reordered;
    while ((w0 & 0xFFFF0000u) != kAckWord || body.empty() || body[0] != 503);
    if (reordered) {
      EXPECT_EQ(u->m_ullGapHold, opening);
    } else {
      EXPECT_LT(u->m_ullGapHold, opening);
      EXPECT_GE(u->m_ullGapHold, u->m_ullSYNInt / 10);
    }
  }
}

// Everything sent, the one data packet lost, and the peer repeating an
// ACK of what it had before it, more often than the probe's wait: the tail
// probe counts its wait from the last ACK that acknowledged something (or
// the send), so the packet goes again while the repeats go on. Counted
// from the peer's last word, it waited out every repeat (the probe came
// 20 ms late behind them on the link bench), and so did the expiry.
TEST(UdtTailProbe, AckRepeatsThatAcknowledgeNothingDoNotPutItOff) {
  Library lib;
  HandPeer peer;
  ASSERT_TRUE(peer.connect());
  ASSERT_EQ(udtc::send(peer.accepted, "tail", 4), 4);
  uint32_t w0 = 0, seq = 0;
  std::vector<uint32_t> body;
  do ASSERT_TRUE(nextDatagram(peer, &w0, &body));
  while (w0 & 0x80000000u);
  seq = w0;
  // Repeats of an ACK of everything before it, each answered by whatever
  // the library sends next (its ACK2s, or the data again), a few thousand
  // at most.
  bool again = false;
  for (int i = 0; i < 5000 && !again; ++i) {
    peer.send(kAckWord, uint32_t(i + 1), {seq, 1000, 500, 8192});
    std::vector<uint8_t> b = peer.raw.receive(1);
    uint32_t w = 0;
    if (b.size() >= 4) std::memcpy(&w, b.data(), 4);
    again = b.size() >= 16 && ntohl(w) == seq;
  }
  EXPECT_TRUE(again);
}

// The last data packet lost; the peer's full ACKs give a round trip of
// 1 ms (±0.5). One that comes 9 ms after the packet went (past a round
// trip, four variations and 5 ms) and still lacks it shows that the peer
// should have had it: the packet goes again at once, where the probe's
// silence would wait 23 ms (the library's clock, stepped by the test).
TEST(UdtTailProbe, ALateAckThatLacksTheTailSendsItAgain) {
  Library lib;
  udptest::FakeTicks ticks;
  HandPeer peer;
  ASSERT_TRUE(peer.connect());
  uint32_t w0 = 0;
  std::vector<uint32_t> body;
  ASSERT_EQ(udtc::send(peer.accepted, "head", 4), 4);
  do ASSERT_TRUE(nextDatagram(peer, &w0, &body));
  while (w0 & 0x80000000u);
  peer.send(kAckWord, 1, {w0 + 1, 1000, 500, 8192});
  // Past the pacing period.
  ticks.advanceUs(100);
  ASSERT_EQ(udtc::send(peer.accepted, "tail", 4), 4);
  do ASSERT_TRUE(nextDatagram(peer, &w0, &body));
  while (w0 & 0x80000000u);
  const uint32_t seq = w0;
  ticks.advanceUs(9'000);
  peer.send(kAckWord, 2, {seq, 1000, 500, 8192});
  do ASSERT_TRUE(nextDatagram(peer, &w0, &body));
  while (w0 & 0x80000000u);
  EXPECT_EQ(w0, seq);
}

// Data in order is readable at once, before any ACK has gone out.
TEST(UdtTransfer, InOrderDataIsReadableBeforeAnyAck) {
  Library lib;
  HandPeer peer;
  ASSERT_TRUE(peer.connect());
  bool off = false;
  udtc::setsockopt(peer.accepted, 0, UDT_RCVSYN, &off, 1);
  peer.send(uint32_t(peer.isn), 0xC0000001u, {}, "hello");
  char b[16];
  int n = -1;
  for (int i = 0; i < 500 && n < 0; ++i) {
    n = udtc::recv(peer.accepted, b, sizeof b);
    if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(n, 5);
  EXPECT_EQ(std::string(b, 5), "hello");
}

// The round trip starts as a guess (100 ms, ±50); the first measurement
// replaces it. Averaged in, one sample on loopback left some 88 ms, and the
// receiver held every gap and repeated every ACK by that guess.
TEST(UdtTransfer, TheFirstRoundTripMeasuredReplacesTheGuess) {
  Library lib;
  uint16_t port = 0;
  int l = listener(&port);
  int client = connectTo(port);
  ASSERT_GT(client, 0);
  int server = udtc::accept(l, nullptr, nullptr);
  ASSERT_GT(server, 0);
  // The guess, read before any data could bring a measurement.
  CPerfRecord perf{};
  ASSERT_EQ(udtc::perfmon(server, &perf, 0), 0);
  const int guess = perf.msRTT;
  const std::string data = randomBytes(64 << 10, 3);
  std::thread sender([&] { sendAll(client, data); });
  ASSERT_EQ(receiveAll(server, data.size()).size(), data.size());
  sender.join();
  ASSERT_EQ(udtc::perfmon(server, &perf, 0), 0);
  // The receiver's ACK comes back acknowledged within a round trip.
  for (int i = 0; i < 1000 && perf.msRTT == guess; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(udtc::perfmon(server, &perf, 0), 0);
  }
  ASSERT_NE(perf.msRTT, guess);
  EXPECT_LT(perf.msRTT, 50000);
  udtc::close(client);
  udtc::close(server);
  udtc::close(l);
}

// Control packets no honest peer sends break the connection at once.
TEST(UdtTransfer, MalformedControlPacketsBreakTheConnection) {
  struct Case {
    const char* what;
    uint32_t w0;
    std::vector<uint32_t> body;
  };
  const Case cases[] = {
      {"ACK of 8 bytes", 0x80020000u, {501, 1}},
      {"ACK beyond what was sent", 0x80020000u, {900000, 1, 1, 100}},
      {"loss report ending in a range start", 0x80030000u, {0x80000001u}},
      {"loss report beyond what was sent", 0x80030000u, {0x80000000u | 600u, 700}},
      {"drop request of 4 bytes", 0x80070000u, {1}},
      {"handshake of 8 bytes", 0x80000000u, {4, 1}},
  };
  for (const Case& c : cases) {
    Library lib;
    HandPeer peer;
    ASSERT_TRUE(peer.connect()) << c.what;
    peer.send(c.w0, 0, c.body);
    // Broken, and maybe already collected: what matters is that it left
    // the connected state at once.
    int st = 0;
    for (int i = 0; i < 500 && (st = peer.state()) == UDT_CONNECTED; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(st == UDT_BROKEN || st == UDT_CLOSED || st == UDT_NONEXISTENT) << c.what << ": " << st;
  }
}

// The send calls' limits: nothing to send, a full buffer without waiting,
// and a send time-out of 0.
TEST(UdtTransfer, SendLimits) {
  Library lib;
  uint16_t port = 0;
  int l = listener(&port);
  int c = udtc::socket(AF_INET, 1);
  int small = 1500 * 2;  // two packets of buffer
  ASSERT_EQ(udtc::setsockopt(c, 0, UDT_SNDBUF, &small, 4), 0);
  sockaddr_in to = loopbackAddr(port);
  ASSERT_EQ(udtc::connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  int s = udtc::accept(l, nullptr, nullptr);
  ASSERT_GT(s, 0);
  EXPECT_EQ(udtc::send(c, "x", 0), 0);
  // The receiver never reads and its window is small: the buffer fills.
  const std::string chunk(1 << 16, 'z');
  bool off = false;
  udtc::setsockopt(c, 0, UDT_SNDSYN, &off, 1);
  int r = 0;
  for (int i = 0; i < 100000 && (r = udtc::send(c, chunk.data(), int(chunk.size()))) >= 0; ++i) {
  }
  EXPECT_EQ(r, -1);
  EXPECT_EQ(udtc::getlasterror_code(), -33);
  bool on = true;
  udtc::setsockopt(c, 0, UDT_SNDSYN, &on, 1);
  int zero = 0;
  udtc::setsockopt(c, 0, UDT_SNDTIMEO, &zero, 4);
  EXPECT_EQ(udtc::send(c, chunk.data(), int(chunk.size())), -1);
  EXPECT_EQ(udtc::getlasterror_code(), -35);
}

}  // namespace
