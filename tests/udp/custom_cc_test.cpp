// A congestion control of the application's own, installed with UDT_CC on
// both ends: the messages it sends reach the peer's onUserMessage, and the
// statistics it reads equal the socket's perfmon.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "udp/ccc.h"
#include "udt_support.h"

namespace {

using namespace udptest;

// The standard algorithm, plus one user-defined message (extended type 7,
// the ACK number as its body) on each of its first acknowledgements.
class MessagingCC : public CUDTCC {
 public:
  void onACK(int32_t ack) override {
    CUDTCC::onACK(ack);
    if (sent_.load() >= 3) return;
    uint32_t type = 7;
    int32_t body = ack;
    CDatagramPacket p;
    p.pack(kCtrlUserDefined, &type, &body, sizeof body);
    sendControlMessage(p);
    ++sent_;
  }
  void onUserMessage(const CDatagramPacket* p) override {
    std::lock_guard<std::mutex> l(mu_);
    int32_t body = 0;
    if (p->getLength() >= 4) std::memcpy(&body, p->m_pcData, 4);
    heard_.push_back({p->getExtendedType(), body});
  }
  std::vector<std::pair<int, int32_t>> heard() {
    std::lock_guard<std::mutex> l(mu_);
    return heard_;
  }
  int sent() const { return sent_.load(); }

 private:
  std::atomic<int> sent_{0};
  std::mutex mu_;
  std::vector<std::pair<int, int32_t>> heard_;
};

MessagingCC* ccOf(int socket) {
  CCC* cc = nullptr;
  int len = sizeof cc;
  if (udtc::getsockopt(socket, 0, UDT_CC, &cc, &len) != 0) return nullptr;
  return dynamic_cast<MessagingCC*>(cc);
}

TEST(UdtCustomCongestion, UserMessagesReachThePeerAndStatisticsEqualPerfmon) {
  Library lib;
  CCCFactory<MessagingCC> factory;
  uint16_t port = 0;
  int l = udtc::socket(AF_INET, 1);
  ASSERT_EQ(udtc::setsockopt(l, 0, UDT_CC, &factory, sizeof factory), 0);
  sockaddr_in a = loopbackAddr(0);
  ASSERT_EQ(udtc::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(udtc::listen(l, 1), 0);
  int len = sizeof a;
  udtc::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);

  int client = udtc::socket(AF_INET, 1);
  ASSERT_EQ(udtc::setsockopt(client, 0, UDT_CC, &factory, sizeof factory), 0);
  sockaddr_in to = loopbackAddr(port);
  ASSERT_EQ(udtc::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  int server = udtc::accept(l, nullptr, nullptr);
  ASSERT_GT(server, 0);
  MessagingCC* mine = ccOf(client);
  MessagingCC* theirs = ccOf(server);
  ASSERT_NE(mine, nullptr);
  ASSERT_NE(theirs, nullptr);

  // Data one way: the sender's control hears acknowledgements and answers
  // each of the first three with a message the receiver's control hears.
  // How many acknowledgements a transfer brings depends on how fast it goes
  // (one a rate interval), so data goes until three have come.
  const std::string data = randomBytes(1 << 18, 3);
  for (int round = 0; round < 64 && mine->sent() < 3; ++round) {
    std::thread sender([&] { sendAll(client, data); });
    std::string got = receiveAll(server, data.size());
    sender.join();
    ASSERT_EQ(got.size(), data.size());
  }
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (theirs->heard().size() < 3 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(mine->sent(), 3);
  auto heard = theirs->heard();
  ASSERT_EQ(heard.size(), 3u);
  for (const auto& [type, body] : heard) {
    EXPECT_EQ(type, 7);
    EXPECT_GT(body, 0);
  }
  EXPECT_TRUE(mine->heard().empty()) << "the receiver sent no messages";

  // What the control reads is what perfmon reads (between two readings of
  // it, as keep-alives may still count), and reading clears nothing.
  for (int s : {client, server}) {
    SCOPED_TRACE(s == client ? "sender" : "receiver");
    CPerfRecord before{}, after{};
    ASSERT_EQ(udtc::perfmon(s, &before, 0), 0);
    const CPerfRecord* viaCc = ccOf(s)->queryStatistics();
    ASSERT_NE(viaCc, nullptr);
    CPerfRecord read = *viaCc;
    ASSERT_EQ(udtc::perfmon(s, &after, 0), 0);
    auto between = [](int64_t v, int64_t lo, int64_t hi) { return lo <= v && v <= hi; };
    EXPECT_TRUE(between(read.pktSentTotal, before.pktSentTotal, after.pktSentTotal)) << read.pktSentTotal;
    EXPECT_TRUE(between(read.pktRecvTotal, before.pktRecvTotal, after.pktRecvTotal)) << read.pktRecvTotal;
    EXPECT_TRUE(between(read.pktSent, before.pktSent, after.pktSent)) << "the query cleared the local counters";
    EXPECT_TRUE(between(read.pktRecv, before.pktRecv, after.pktRecv));
    EXPECT_TRUE(between(read.pktRecvACKTotal, before.pktRecvACKTotal, after.pktRecvACKTotal));
    EXPECT_GT(after.pktSentTotal + after.pktRecvTotal, 0);
  }
  udtc::close(client);
  udtc::close(server);
  udtc::close(l);
  // A control without a socket sends and reads nothing.
  MessagingCC orphan;
  orphan.setSocketId(0x1234567);
  CDatagramPacket p;
  p.pack(kCtrlUserDefined);
  orphan.sendControlMessage(p);
  EXPECT_EQ(orphan.queryStatistics(), nullptr);
}

}  // namespace
