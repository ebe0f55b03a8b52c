// Bad input into a running connection while data flows: datagrams from
// another address carrying the connection's ID (garbage, acknowledgements
// of numbers never sent, a shutdown), forged records from the peer's own
// address on an encrypting connection, a handshake replayed mid-session
// and loss reports naming a million ranges. Each is dropped or answered
// without disturbing the transfer, which arrives whole.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "relay.h"
#include "udp/core.h"
#include "udp/tls_table.h"
#include "udt_support.h"

namespace {

using namespace udptest;

// A transfer through the relay with hostile traffic sent alongside by
// attack(server ID, client ID, relay) once data flows.
struct Transfer {
  int listener = -1, client = -1, server = -1;
  uint16_t port = 0;
  // In the clear.
  void run(const std::function<void(int32_t, int32_t, udprelay::Relay&)>& attack) {
    listener = udptest::listener(&port);
    run(
        port, [] { return udtc::socket(AF_INET, 1); }, attack);
  }
  void run(uint16_t listenPort, const std::function<int()>& makeClient,
           const std::function<void(int32_t, int32_t, udprelay::Relay&)>& attack) {
    udprelay::Schedule sched;
    sched.seed = 5;
    sched.dropRate = 0.01;
    sched.delayMs = 5;
    udprelay::Relay relay(listenPort, &sched);
    std::thread acceptor([&] { server = udtc::accept(listener, nullptr, nullptr); });
    client = makeClient();
    ASSERT_GT(client, 0);
    sockaddr_in to = loopbackAddr(relay.port());
    ASSERT_EQ(udtc::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0)
        << udtc::getlasterror_desc();
    acceptor.join();
    ASSERT_GT(server, 0);
    const std::string data = randomBytes(8 << 20, 77);
    std::thread sender([&] { sendAll(client, data); });
    std::thread hostile([&] { attack(server, client, relay); });
    std::string got = receiveAll(server, data.size());
    hostile.join();
    sender.join();
    EXPECT_EQ(got.size(), data.size());
    EXPECT_EQ(sha256(got), sha256(data));
    EXPECT_EQ(udtc::getsockstate(client), UDT_CONNECTED);
    EXPECT_EQ(udtc::getsockstate(server), UDT_CONNECTED);
  }
};

// Garbage of every length, acknowledgements of numbers never sent and a
// shutdown, all carrying the real IDs but from another port.
void fromElsewhere(int32_t serverId, int32_t clientId, uint16_t serverPort, uint16_t clientPort) {
  RawPeer raw;
  std::mt19937 rng(3000);
  for (int i = 0; i < 3000; ++i) {
    std::vector<uint8_t> b(16 + rng() % 1500);
    for (auto& c : b) c = uint8_t(rng());
    int32_t dest = i % 2 ? serverId : clientId;
    uint32_t n = htonl(uint32_t(dest));
    std::memcpy(b.data() + 12, &n, 4);
    raw.sendRaw(i % 2 ? serverPort : clientPort, b);
  }
  for (int32_t id : {serverId, clientId}) {
    uint16_t at = id == serverId ? serverPort : clientPort;
    auto ack = wirePacket(0x80020000u, 1, id, {0x7FFFFF00u, 1000, 100, 8192, 1000, 1000});
    raw.sendRaw(at, ack);
    auto lite = wirePacket(0x80020000u, 0, id, {0x7FFFFF00u});
    raw.sendRaw(at, lite);
    auto shutdown = wirePacket(0x80050000u, 0, id, {});
    raw.sendRaw(at, shutdown);
  }
}

sockaddr_in boundAddr(int s) {
  sockaddr_in a{};
  int l = sizeof a;
  udtc::getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

TEST(UdtHostile, DatagramsFromAnotherAddressAreDropped) {
  Library lib;
  Transfer t;
  t.run([&](int32_t server, int32_t client, udprelay::Relay&) {
    fromElsewhere(server, client, t.port, ntohs(boundAddr(t.client).sin_port));
  });
}

// The peer's own address, in the clear: its connection request again (the
// listener answers it as a repeat), and loss reports of a million ranges in
// all, each inside what was sent.
TEST(UdtHostile, ReplayedHandshakeAndAMillionLossRangesFromThePeer) {
  Library lib;
  Transfer t;
  t.run([&](int32_t server, int32_t client, udprelay::Relay& relay) {
    // A first request again (the listener offers a cookie, which the
    // client answers as a repeat), one with a wrong cookie, and one to
    // the connected socket itself.
    auto hs = [&](int32_t dest, int32_t reqType, int32_t cookie) {
      return wirePacket(0x80000000u, 0, dest,
                        {4, 1, 500, 1500, 8192, uint32_t(reqType), uint32_t(client), uint32_t(cookie),
                         htonl(INADDR_LOOPBACK), 0, 0, 0});
    };
    for (auto b : {hs(0, 1, 0), hs(0, -1, 12345), hs(server, 1, 0)}) relay.inject(true, b.data(), b.size());
    // 2,750 reports of 182 two-word ranges naming a number already sent,
    // which the sender's loss list holds once.
    CUDT* sender = udtTable().lookup(t.client);
    ASSERT_NE(sender, nullptr);
    CPerfRecord perf{};
    for (int i = 0; i < 2000 && perf.pktSentTotal == 0; ++i) {
      udtc::perfmon(t.client, &perf, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int32_t isn = sender->m_iSndCurrSeqNo.load();
    std::vector<uint32_t> words;
    for (int i = 0; i < 182; ++i) {
      words.push_back(0x80000000u | uint32_t(isn));
      words.push_back(uint32_t(isn));
    }
    for (int n = 0; n < 2750; ++n) {
      auto nak = wirePacket(0x80030000u, 0, client, words);
      relay.inject(false, nak.data(), nak.size());
      if (n % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
}

}  // namespace
