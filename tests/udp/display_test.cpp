// The display protocol's sockets, meta handshakes, back channel and datagram
// source against the display host of tools/testhost (and, where the
// framing's edges matter, a socket that plays scripted datagrams).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "engine/core/host_glue.h"
#include "lgp_host.h"
#include "udp/display/back_channel.h"
#include "udp/display/meta_handshake.h"
#include "udp/display/qh_exception.h"
#include "udp/display/sockets.h"
#include "udp/display/udp_source.h"

using namespace QHCKernel;
using testhost::lgp::Bytes;
using testhost::lgp::Datagram;
using testhost::lgp::DisplayHost;
using testhost::lgp::Record;

namespace {

std::string hex(const Bytes& b) {
  std::string s;
  char t[4];
  for (uint8_t c : b) {
    std::snprintf(t, sizeof t, "%02x ", c);
    s += t;
  }
  return s;
}

// The connection's side of the source, keeping what the source did.
struct Owner : LGPSourceOwner {
  std::mutex m;
  std::vector<Bytes> records;
  int refuseAt = -1;  // the record number processQHData refuses
  std::atomic<int> started{0}, backResets{0}, connectionResets{0};
  int processQHData(ByteBufferReader& r) override {
    std::lock_guard<std::mutex> g(m);
    records.emplace_back(r.data(), r.data() + r.length());
    return int(records.size()) - 1 == refuseAt ? 0 : 1;
  }
  int handleTimeout(int seconds) override { return seconds >= 180 ? 2 : 0; }
  void notifyStatus(int, const char*) override {}
  void resetBackChannel() override { ++backResets; }
  void resetConnection() override { ++connectionResets; }
  void setStarted() override { ++started; }
  std::vector<Bytes> taken() {
    std::lock_guard<std::mutex> g(m);
    return records;
  }
};

// A handshaker that names the display host.
std::unique_ptr<RXPMetaHandhshaker> hostHandshaker(uint16_t port) {
  Bytes block = testhost::lgp::HostBlock(1920, 1080, 10, port, 1, 0);
  return std::make_unique<RXPMetaHandhshaker>(block.data(), "127.0.0.1", port);
}

TEST(DisplaySockets, ConnectAndPortsAsTheSystemReportsThem) {
  DisplayHost host;
  ASSERT_TRUE(host.start(nullptr));
  struct Case {
    const char* host;
    int port;
    const char* thrown;
  } cases[] = {{"127.0.0.1", -1, "Invalid port value"}, {"127.0.0.1", host.port(), nullptr}};
  for (const Case& c : cases) {
    UDPSocket s;
    if (c.thrown) {
      try {
        s.connect(c.host, c.port);
        ADD_FAILURE() << "connected";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), c.thrown);
      }
      EXPECT_FALSE(s.isConnected());
      continue;
    }
    ASSERT_TRUE(s.connect(c.host, c.port));
    EXPECT_TRUE(s.isConnected());
    const uint8_t hello[3] = {1, 2, 3};
    ASSERT_TRUE(s.write(hello, 3));
    ASSERT_TRUE(host.waitFor([](const Bytes& b) { return b.size() == 3; }));
    // The local port is the stored field, network order, read as a number.
    sockaddr_in a{};
    socklen_t l = sizeof a;
    getsockname(s.descriptor(), reinterpret_cast<sockaddr*>(&a), &l);
    EXPECT_EQ(s.getLocalPort(), int(a.sin_port));
    EXPECT_EQ(uint16_t(htons(uint16_t(s.getLocalPort()))), ntohs(a.sin_port));
    s.setNonBlocking();
    unsigned char buf[16];
    EXPECT_EQ(s.recv(buf, sizeof buf), -1);
    EXPECT_EQ(s.getError(), 35);  // would block, as the original platform numbers it
    EXPECT_TRUE(s.setReadTimeout(1500));
    EXPECT_EQ(s.readTimeout(), 1500);
  }
}

// IPv6 literals, bare and in brackets, reach a host on ::1.
TEST(DisplaySockets, IPv6Literals) {
  int peer = socket(AF_INET6, SOCK_DGRAM, 0);
  ASSERT_GE(peer, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  if (bind(peer, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(peer);
    FAIL() << "no IPv6 loopback on this machine";
  }
  socklen_t l = sizeof a;
  getsockname(peer, reinterpret_cast<sockaddr*>(&a), &l);
  for (const char* text : {"::1", "[::1]"}) {
    UDPSocket s;
    ASSERT_TRUE(s.connect(text, ntohs(a.sin6_port))) << text;
    const uint8_t b[2] = {7, 7};
    ASSERT_TRUE(s.write(b, 2)) << text;
    uint8_t in[4] = {};
    EXPECT_EQ(recv(peer, in, sizeof in, 0), 2) << text;
  }
  close(peer);
}

TEST(DisplaySockets, DtlsSocketBeforeItsTunnel) {
  DTLSSocket s;
  unsigned char buf[8];
  EXPECT_EQ(s.recv(buf, sizeof buf), 0);
  EXPECT_TRUE(s.setReadTimeout(100));
  EXPECT_EQ(s.readTimeout(), 200);
  EXPECT_FALSE(s.write(buf, 4));
  EXPECT_FALSE(s.setReceiveBufferSize(1000000));
  EXPECT_TRUE(s.readyToRead());
  EXPECT_FALSE(s.isConnected());
  // No gateway record: the set-up fails at once.
  EXPECT_THROW(s.connect("", 3224), std::runtime_error);
}

TEST(MetaHandshake, BlocksAndTheirFields) {
  uint8_t client[128];
  LgpInitHandshakeInfo(client);
  Bytes want(128, 0);
  want[4] = 0x98;
  want[5] = 0x47;
  for (int i = 0; i < 8; ++i) want[20 + i] = uint8_t(i + 1);
  want[30] = want[31] = 30;
  EXPECT_EQ(Bytes(client, client + 128), want);

  Bytes block = testhost::lgp::HostBlock(1920, 1080, 10, 3000, 3, 0);
  ASSERT_EQ(block[32], 0x07);
  ASSERT_EQ(block[33], 0x80);
  ASSERT_EQ(block[34], 0x04);
  ASSERT_EQ(block[35], 0x38);
  ASSERT_EQ(block[37], 0x0B);
  ASSERT_EQ(block[38], 0xB8);
  int port = block[37] * 256 + block[38];
  RXPMetaHandhshaker phase0(block.data(), "127.0.0.1", port);
  EXPECT_EQ(phase0.port(), 3000);
  EXPECT_EQ(phase0.address(), "127.0.0.1");
  EXPECT_EQ(phase0.getWidth(), 1920);
  EXPECT_EQ(phase0.getHeight(), 1080);
  EXPECT_EQ(phase0.power(), 10);
  EXPECT_EQ(phase0.getFeatureFlags(), 3);
  EXPECT_TRUE(phase0.initialHandshake(0));
  EXPECT_TRUE(phase0.ackHandshake());
  EXPECT_TRUE(phase0.finish());
  RXPMetaHandhshaker phase1(block.data(), "", -1);
  EXPECT_EQ(phase1.port(), -1);
  EXPECT_EQ(phase1.address(), "");
}

// Over TCP against the display host: the client's block goes out, the
// host's comes back, and the confirmation carries the local port as stored.
TEST(MetaHandshake, TcpExchangeWithTheDisplayHost) {
  DisplayHost host;
  ASSERT_TRUE(host.start(nullptr, testhost::lgp::HostBlock(1280, 720, 11, 4000, 1, 0)));
  TCPMetaHandshake hs("127.0.0.1", host.metaPort());
  ASSERT_TRUE(hs.initialHandshake(5));
  EXPECT_EQ(hs.getWidth(), 1280);
  EXPECT_EQ(hs.getHeight(), 720);
  ASSERT_TRUE(hs.ackHandshake());
  auto blocks = host.metaBlocks();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].first[4], 0x98);
  EXPECT_EQ(blocks[0].first[3], 0);
  EXPECT_EQ(blocks[1].first[3], 1);
  uint16_t stored = htons(blocks[1].second);
  EXPECT_EQ(blocks[1].first[37], uint8_t(stored >> 8));
  EXPECT_EQ(blocks[1].first[38], uint8_t(stored));
  TCPMetaHandshake nobody("127.0.0.1", 1);
  EXPECT_THROW(nobody.initialHandshake(0), std::runtime_error);
}

class BackChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.start(nullptr));
    hs = hostHandshaker(host.port());
    source = std::make_unique<LGPUDPSource<UDPSocket>>(&owner, hs.get());
    channel = std::make_unique<QHTBackChannelManager<LGPUDPSource<UDPSocket>>>(source.get());
    // The host learns where the client is from its first datagram.
    ASSERT_TRUE(source->sendKeepAlive());
    ASSERT_TRUE(host.waitFor([](const Bytes& b) { return b.size() == 3; }));
  }
  // The next datagram from the client after `from` that starts with lead.
  Bytes next(uint8_t lead, size_t& from) {
    std::optional<Bytes> got;
    auto all = host.received();
    for (;;) {
      got = host.waitFor([&](const Bytes& b) { return !b.empty() && b[0] == lead; }, from);
      if (!got) return {};
      all = host.received();
      for (size_t i = from; i < all.size(); ++i)
        if (!all[i].empty() && all[i][0] == lead) {
          from = i + 1;
          return all[i];
        }
    }
  }
  DisplayHost host;
  Owner owner;
  std::unique_ptr<RXPMetaHandhshaker> hs;
  std::unique_ptr<LGPUDPSource<UDPSocket>> source;
  std::unique_ptr<QHTBackChannelManager<LGPUDPSource<UDPSocket>>> channel;
};

TEST_F(BackChannel, KeyAndMouseMessagesOnTheWire) {
  size_t at = 0;
  channel->sendKeyDown('A', false);
  EXPECT_EQ(hex(next(2, at)), hex({0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x11, 0x00, 0x00, 0x00, 0x41, 0x00, 0x10}));
  channel->sendKeyUp(0x1234, true);
  EXPECT_EQ(hex(next(2, at)), hex({0x02, 0x00, 0x01, 0x00, 0x00, 0x01, 0x01, 0x30, 0x00, 0x12, 0x12, 0x34, 0x00, 0x10}));
  struct Mouse {
    int third;
    uint32_t event;
    uint8_t code, wire;
  } mice[] = {{300, 3, 0x03, 0x7F}, {-300, 3, 0x03, 0x81}, {55, 2, 0x02, 0x00}, {1, 0x83, 0x83, 0x01}};
  uint16_t h = 2;
  for (const Mouse& m : mice) {
    channel->sendMouse(640, 480, m.third, m.event);
    Bytes p = next(2, at);
    ASSERT_EQ(p.size(), 15u);
    EXPECT_EQ(p[2], h & 0xFF);
    EXPECT_EQ(p[6], 0);  // category
    EXPECT_EQ(p[7], m.code);
    EXPECT_EQ(p[8], 0x02);
    EXPECT_EQ(p[9], 0x80);
    EXPECT_EQ(p[12], m.wire) << m.third;
    ++h;
  }
  const uint8_t keyboard[7] = {0, 0, 3, 0, 0x01, 0x02, 0x03};
  channel->sendKeyboardBuffer(keyboard);
  Bytes k = next(2, at);
  ASSERT_EQ(k.size(), 14u);
  EXPECT_EQ(k[7], 0);
  EXPECT_EQ(k[8], 0x02);  // the low 16 bits of 0x010203
  EXPECT_EQ(k[9], 0x03);
}

TEST_F(BackChannel, AcknowledgementAndResend) {
  size_t at = 0;
  for (uint32_t key : {0x61u, 0x62u, 0x63u}) {
    channel->sendKeyDown(key, false);
    next(2, at);
  }
  EXPECT_EQ(channel->unacknowledged(), 3u);
  EXPECT_EQ(channel->highestSent(), 2u);
  // The host expects horizon 1 next: 0 is done, 1 goes again.
  EXPECT_TRUE(channel->acknowledge(1));
  Bytes again = next(2, at);
  EXPECT_EQ(again[2], 1);
  EXPECT_EQ(again[11], 0x62);
  EXPECT_EQ(channel->unacknowledged(), 2u);
  // Past the last sent: all done, nothing sent.
  EXPECT_FALSE(channel->acknowledge(3));
  EXPECT_EQ(channel->unacknowledged(), 0u);
  EXPECT_FALSE(channel->acknowledge(9));  // beyond what was sent
  channel->sendKeyDown(0x64, false);
  Bytes after = next(2, at);
  EXPECT_EQ(after[2], 3) << "nothing came between the two";
}

TEST_F(BackChannel, RawBytesInChunksOf1023) {
  Bytes raw(2500);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i * 7);
  channel->sendRaw(raw.data(), uint32_t(raw.size()), 4);
  size_t at = 0;
  size_t offset = 0;
  for (uint32_t chunk : {1023u, 1023u, 454u}) {
    Bytes p = next(2, at);
    ASSERT_EQ(p.size(), 5u + 9u + chunk);
    EXPECT_EQ(p[6], 6);  // kind + 2
    EXPECT_EQ(p[12], 4);
    EXPECT_EQ(Bytes(p.begin() + 13, p.end() - 1), Bytes(raw.begin() + long(offset), raw.begin() + long(offset + chunk)));
    offset += chunk;
  }
}

TEST_F(BackChannel, GesturesAndTheirIds) {
  size_t at = 0;
  // Records of the multi-touch channel never carry state 0: the touch id is
  // the finger number.
  channel->updateGesture({{7, 1, 100, 200}});
  Bytes first = next(5, at);
  ASSERT_EQ(first.size(), 16u + 7u);
  uint16_t id = uint16_t(first[4] << 8 | first[5]);
  EXPECT_EQ(first[1], 0);
  EXPECT_EQ(first[3], 0);  // update 0
  EXPECT_EQ(first[8], 7);  // finger number
  channel->updateGesture({{7, 1, 110, 210}});
  Bytes moved = next(5, at);
  EXPECT_EQ(uint16_t(moved[4] << 8 | moved[5]), id);
  EXPECT_EQ(moved[15], 1);    // state
  EXPECT_EQ(moved[11], 0);    // start x 100
  EXPECT_EQ(moved[12], 100);
  EXPECT_EQ(moved[18], 0);    // x 110
  EXPECT_EQ(moved[19], 110);
  // An acknowledgement for an older update with the finger still down
  // repeats the snapshot.
  channel->acknowledgeGesture(0);
  Bytes repeat = next(5, at);
  EXPECT_EQ(repeat[1], 0x10);
  EXPECT_EQ(repeat[3], 2);  // update count + 1
  channel->updateGesture({{7, 2, 110, 210}});
  next(5, at);
  channel->updateGesture({{7, 1, 5, 5}});
  Bytes fresh = next(5, at);
  EXPECT_EQ(uint16_t(fresh[4] << 8 | fresh[5]), uint16_t(id + 1));
}

}  // namespace
// Named, not internal: the connection template's members that this file
// never calls would each be an unused function of internal linkage.
namespace udp_display_test {
// A socket that plays scripted datagrams and ends with the stop datagram.
class ScriptSocket : public Socket {
 public:
  ScriptSocket() : Socket(SOCK_DGRAM) {}
  bool connect() override { return true; }
  bool connect(const std::string&, int) override { return true; }
  void setNonBlocking() override {}
  bool setReadTimeout(int) override { return true; }
  bool setWriteTimeout(int) override { return true; }
  bool setReceiveBufferSize(int) override { return true; }
  int recv(unsigned char* buffer, int size) override {
    if (script.empty()) {
      buffer[0] = 0;
      return 1;
    }
    Bytes d = script.front();
    script.pop_front();
    int n = std::min(int(d.size()), size);
    if (n > 0) std::memcpy(buffer, d.data(), size_t(n));
    return n;
  }
  bool write(const unsigned char* b, int n) override {
    sent.emplace_back(b, b + n);
    return true;
  }
  int getError() override { return 0; }
  std::deque<Bytes> script;
  std::vector<Bytes> sent;
};
}  // namespace udp_display_test
using udp_display_test::ScriptSocket;
namespace {

std::vector<uint16_t> signalled(const std::vector<Bytes>& sent) {
  std::vector<uint16_t> out;
  for (const Bytes& b : sent)
    if (b.size() == 5 && b[4] == 0x80) out.push_back(uint16_t(b[0] << 8 | b[1]));
  return out;
}

TEST(DatagramSource, ReassemblyAndItsFramingEdges) {
  Bytes rec1 = Record(Bytes(10, 0xA1)), rec2 = Record(Bytes(600, 0xB2)), rec3 = Record(Bytes(3, 0xC3));
  struct Case {
    const char* what;
    std::vector<Bytes> datagrams;
    std::vector<Bytes> records;
    std::vector<uint16_t> signals;
  } cases[] = {
      {"two records in one", {Datagram(0, [&] { Bytes p = rec1; p.insert(p.end(), rec3.begin(), rec3.end()); return p; }())},
       {rec1, rec3}, {0}},
      {"a record over three datagrams",
       {Datagram(0, Bytes(rec2.begin(), rec2.begin() + 200)), Datagram(1, Bytes(rec2.begin() + 200, rec2.begin() + 400), 200),
        Datagram(2, Bytes(rec2.begin() + 400, rec2.end()), 202)},
       {rec2}, {0, 1, 2}},
      {"its length field split",
       {Datagram(0, Bytes(rec1.begin(), rec1.begin() + 1)), Datagram(1, Bytes(rec1.begin() + 1, rec1.end()), 11)},
       {rec1}, {0, 1}},
      {"a lost datagram drops the pending record",
       {Datagram(0, Bytes(rec2.begin(), rec2.begin() + 300)), Datagram(2, [&] {
          Bytes p(rec2.begin() + 300, rec2.end());
          p.insert(p.end(), rec3.begin(), rec3.end());
          return p;
        }(), 302)},
       {rec3}, {0, 2}},
      {"a record length below 2 is refused", {Datagram(0, Bytes{0, 1, 9, 9}), Datagram(1, rec3)}, {rec3}, {1}},
      // Refused whole: the first record is not handed on later from bytes
      // the next datagram has overwritten.
      {"a record length below 2 after a whole record refuses the datagram", {Datagram(0, [&] {
          Bytes p = rec1;
          p.insert(p.end(), {0, 0, 7});
          return p;
        }()), Datagram(1, rec3)},
       {rec3}, {1}},
      {"a continuation longer than the payload is refused", {Datagram(0, Bytes(5, 0), 2047), Datagram(1, rec1)},
       {rec1}, {1}},
      {"a second copy gets no signal", {Datagram(0, rec1), Datagram(0, rec1)}, {rec1}, {0}},
      {"65520 then 5", {Datagram(65520, rec1), Datagram(5, rec3)}, {rec1, rec3}, {65520, 5}},
      {"an older datagram is dropped", {Datagram(700, rec1), Datagram(3, rec3), Datagram(701, rec3)}, {rec1, rec3},
       {700, 701}},
  };
  for (const Case& c : cases) {
    Owner owner;
    Bytes block = testhost::lgp::HostBlock(640, 480, 9, 1, 0, 0);
    RXPMetaHandhshaker hs(block.data(), "127.0.0.1", 1);
    LGPUDPSource<ScriptSocket> source(&owner, &hs);
    source.socket().script.assign(c.datagrams.begin(), c.datagrams.end());
    source.receiveLoop();
    EXPECT_FALSE(source.isRunning()) << c.what;
    EXPECT_EQ(owner.taken(), c.records) << c.what;
    EXPECT_EQ(signalled(source.socket().sent), c.signals) << c.what;
  }
}

TEST(DatagramSource, SequenceExtension) {
  struct Case {
    uint16_t s;
    uint32_t last, extended;
  } cases[] = {{5, 65520, 65541}, {700, 65541, 66236}, {3, 66236, 65539}, {65535, 65536 + 10, 65535},
               {7, 7, 7},         {1, 0, 1},           {0, 65535, 65536}, {65000, 131072 + 100, 65536 + 65000}};
  for (const Case& c : cases) EXPECT_EQ(extendSequence(c.s, c.last), c.extended) << c.s << " after " << c.last;
}

// A record that always stays pending at the end of each datagram keeps the
// buffer from going back to its start: it is dropped before the buffer ends.
TEST(DatagramSource, NeverWritesPastItsBuffer) {
  Owner owner;
  Bytes block = testhost::lgp::HostBlock(640, 480, 9, 1, 0, 0);
  RXPMetaHandhshaker hs(block.data(), "127.0.0.1", 1);
  LGPUDPSource<ScriptSocket> source(&owner, &hs);
  Bytes big = Record(Bytes(1000, 0x5A));
  // Each datagram: the rest of the previous record (600 bytes), then the
  // first 400 of the next.
  source.socket().script.push_back(Datagram(0, Bytes(big.begin(), big.begin() + 400)));
  const int count = 5000;  // about 5 MB through a 4 MiB buffer
  for (int i = 1; i < count; ++i) {
    Bytes p(big.begin() + 400, big.end());
    p.insert(p.end(), big.begin(), big.begin() + 400);
    source.socket().script.push_back(Datagram(uint16_t(i), p, 602));
  }
  source.receiveLoop();
  auto records = owner.taken();
  // One record is lost where the buffer wrapped; every other one is whole.
  EXPECT_GE(records.size(), size_t(count - 3));
  EXPECT_LT(records.size(), size_t(count - 1));
  for (const Bytes& r : records) ASSERT_EQ(r, big);
}

TEST(DatagramSource, InvalidTrailerEndsTheLoop) {
  Owner owner;
  Bytes block = testhost::lgp::HostBlock(640, 480, 9, 1, 0, 0);
  RXPMetaHandhshaker hs(block.data(), "127.0.0.1", 1);
  LGPUDPSource<ScriptSocket> source(&owner, &hs);
  Bytes bad = Datagram(0, Record(Bytes(4, 1)));
  bad.back() = 0x70;
  source.socket().script.push_back(bad);
  EXPECT_THROW(source.receiveLoop(), QHException);
}

TEST(DatagramSource, RefusedRecordWithholdsTheSignal) {
  Owner owner;
  owner.refuseAt = 0;
  Bytes block = testhost::lgp::HostBlock(640, 480, 9, 1, 0, 0);
  RXPMetaHandhshaker hs(block.data(), "127.0.0.1", 1);
  LGPUDPSource<ScriptSocket> source(&owner, &hs);
  Bytes a = Record(Bytes(4, 1)), b = Record(Bytes(4, 2));
  Bytes both = a;
  both.insert(both.end(), b.begin(), b.end());
  source.socket().script = {Datagram(0, both), Datagram(1, b)};
  source.receiveLoop();
  EXPECT_EQ(owner.taken().size(), 2u);  // a refused, b of datagram 0 dropped, b of 1 taken
  EXPECT_EQ(signalled(source.socket().sent), std::vector<uint16_t>{1});
}

// Against the display host: keep-alives, the start pair, the server's
// pause and resume, signals, and the stop datagram.
TEST(DatagramSource, ControlPairsAndKeepAlivesWithTheDisplayHost) {
  DisplayHost host;
  ASSERT_TRUE(host.start(nullptr));
  Owner owner;
  auto hs = hostHandshaker(host.port());
  LGPUDPSource<UDPSocket> source(&owner, hs.get());
  source.pause();  // as the connection does at once
  auto first = host.waitFor([](const Bytes& b) { return b.size() == 2; });
  ASSERT_TRUE(first);
  EXPECT_EQ(hex(*first), hex({0, 0}));
  std::thread loop([&] { source.receiveLoop(); });
  size_t mark = host.received().size();
  ASSERT_TRUE(host.send({1, 0}));  // start
  ASSERT_TRUE(host.send(Datagram(65520, Record({1, 2, 3}))));
  ASSERT_TRUE(host.send(Datagram(5, Record({4, 5}))));
  auto sig = host.waitFor([](const Bytes& b) { return b.size() == 5 && b[0] == 0 && b[1] == 5; }, mark);
  ASSERT_TRUE(sig);
  EXPECT_EQ(hex(*sig), hex({0, 5, 0, 1, 0x80}));
  EXPECT_EQ(owner.started.load(), 1);
  EXPECT_EQ(source.lastSequence(), 65541u);
  source.resume();
  // Resumed, the keep-alive carries the last sequence and 0xFE.
  mark = host.received().size();
  source.sendKeepAlive();
  auto alive = host.waitFor([](const Bytes& b) { return b.size() == 3 && b[2] == 0xFE; }, mark);
  ASSERT_TRUE(alive);
  EXPECT_EQ(hex(*alive), hex({0x00, 0x05, 0xFE}));
  // The server pauses: answered {0, 0xFF}; then {0, 7} ends the pause and
  // resets the sequence state.
  mark = host.received().size();
  ASSERT_TRUE(host.send({0, 0}));
  ASSERT_TRUE(host.waitFor([](const Bytes& b) { return b == Bytes{0, 0xFF}; }, mark));
  EXPECT_TRUE(host.waitFor([&](const Bytes&) { return owner.backResets.load() == 1; }, 0));
  EXPECT_TRUE(source.isPaused());
  EXPECT_TRUE(source.serverPause());
  ASSERT_TRUE(host.send({0, 7}));
  ASSERT_TRUE(host.send(Datagram(0, Record({9}))));
  mark = host.received().size();
  ASSERT_TRUE(host.waitFor([](const Bytes& b) { return b.size() == 5 && b[0] == 0 && b[1] == 0 && b[3] == 0; }, mark));
  EXPECT_EQ(owner.connectionResets.load(), 1);
  EXPECT_FALSE(source.serverPause());
  EXPECT_EQ(source.lastSequence(), 0u);
  // A 1-byte datagram ends the loop.
  ASSERT_TRUE(host.send({0}));
  loop.join();
  EXPECT_FALSE(source.isRunning());
  EXPECT_EQ(owner.taken().size(), 3u);
}

}  // namespace
