// The channel on 127.0.0.1: what leaves the socket byte by byte, what a
// short datagram gives, and, with a datagram-TLS context handshaken
// against openssl s_server, one record per packet.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/tls_client_helper.h"
#include "support/peer.h"
#include "udp/channel.h"
#include "udp/tls_table.h"
#include "udp/trace.h"

namespace {

// Port 0 leaves the choice of port to the kernel when the result is bound, so callers that pass it
// read the real port back afterwards. The port is given in host order.
sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

uint16_t portOf(const sockaddr_in& a) { return ntohs(a.sin_port); }

// The plain receive is bounded by the socket's 5 ms time-out; wait for the
// datagram first so that one call takes it.
int receiveOne(CChannel& ch, sockaddr_in& from, CDatagramPacket& p) {
  pollfd pf{ch.getSocket(), POLLIN, 0};
  // A missing datagram gives -100, which can't be mistaken for the channel's own -1 and -2 or for
  // a payload length.
  if (poll(&pf, 1, 5000) <= 0) return -100;
  return ch.recvfrom(reinterpret_cast<sockaddr*>(&from), p);
}

// A plain UDP socket on 127.0.0.1 playing the other end.
struct RawPeer {
  int fd = -1;
  sockaddr_in addr{};
  // Binds to a port the kernel picks, then overwrites addr with the bound address, so addr can
  // serve at once as a destination. The socket is bound from here on, so a datagram sent before
  // receive() is called waits in its queue.
  RawPeer() {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    addr = loopback(0);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t l = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &l);
  }
  ~RawPeer() { close(fd); }
  // Gives one whole datagram: the buffer is larger than a UDP payload can be, so nothing is cut.
  // An empty result means that none came within 5 seconds or that recv failed, and tests therefore
  // compare the size before they index.
  std::vector<uint8_t> receive() {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return {};
    std::vector<uint8_t> b(65536);
    ssize_t n = recv(fd, b.data(), b.size(), 0);
    b.resize(n > 0 ? size_t(n) : 0);
    return b;
  }
  void sendTo(const sockaddr_in& to, const void* data, size_t n) {
    sendto(fd, data, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
};

// Each test gets its own channel on a kernel-chosen loopback port, kept in bound, and its own
// plain socket as the other end, so datagrams of one test can't reach the next.
class UdtChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    sockaddr_in local = loopback(0);
    ASSERT_EQ(ch.open(reinterpret_cast<sockaddr*>(&local)), 0);
    ASSERT_EQ(ch.getSockAddr(reinterpret_cast<sockaddr*>(&bound)), 0);
  }
  void TearDown() override { ch.close(); }
  CChannel ch{AF_INET};
  sockaddr_in bound{};
  RawPeer peer;
};

TEST_F(UdtChannel, KeepAliveLeavesBigEndianAndReturnsToHostOrder) {
  CDatagramPacket p;
  p.pack(kCtrlKeepAlive);
  p.m_iID = 0x01020304;
  // 16 header bytes and a 4-byte body: a keep-alive packed without data still carries one zero
  // word, the last four bytes of the expected datagram.
  EXPECT_EQ(ch.sendto(reinterpret_cast<sockaddr*>(&peer.addr), p), 20);
  std::vector<uint8_t> got = peer.receive();
  const std::vector<uint8_t> want = {0x80, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0, 0};
  EXPECT_EQ(got, want);
  // The header must read in host order again after the send. The top bit marks a control packet
  // and the bits below it hold the type, here 1.
  EXPECT_EQ(p.m_nHeader[0], 0x80010000u);
  EXPECT_EQ(p.m_iID, 0x01020304u);
}

TEST_F(UdtChannel, ControlWordsAreReorderedDataPayloadIsNot) {
  int32_t words[2] = {0x11223344, 0x55667788};
  CDatagramPacket ack;
  // The body of a control packet is a run of 32-bit words, and each is put in network order: two
  // words make 16 + 8 = 24 bytes.
  ack.pack(kCtrlLossReport, nullptr, words, 8);
  ASSERT_EQ(ch.sendto(reinterpret_cast<sockaddr*>(&peer.addr), ack), 24);
  std::vector<uint8_t> got = peer.receive();
  ASSERT_EQ(got.size(), 24u);
  const uint8_t body[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  EXPECT_EQ(std::memcmp(got.data() + 16, body, 8), 0);
  EXPECT_EQ(words[0], 0x11223344);  // back in host order

  char data[5] = {'a', 'b', 'c', 'd', 'e'};
  CDatagramPacket d;
  // With the top bit clear the first word is a sequence number, which makes this a data packet.
  // Its five bytes, not even a whole number of words, must go out as they are.
  d.m_iSeqNo = 0x01020304;
  d.m_pcData = data;
  d.setLength(5);
  ASSERT_EQ(ch.sendto(reinterpret_cast<sockaddr*>(&peer.addr), d), 21);
  got = peer.receive();
  ASSERT_EQ(got.size(), 21u);
  EXPECT_EQ(got[0], 1);
  EXPECT_EQ(got[3], 4);
  EXPECT_EQ(std::string(got.begin() + 16, got.end()), "abcde");
}

TEST_F(UdtChannel, ShortDatagramsAndHeaderOnly) {
  char area[64];
  struct Case {
    size_t bytes;
    int result;
    int length;
  };
  // One byte less than the header is refused, and the length becomes -1 as well. A bare header is
  // valid with payload length 0, and 20 bytes leave 20 - 16 = 4.
  const Case cases[] = {{15, -1, -1}, {16, 0, 0}, {20, 4, 4}};
  for (const Case& c : cases) {
    std::vector<uint8_t> dgram(c.bytes, 0);
    dgram[0] = 0x80;  // a control packet: type 0
    peer.sendTo(bound, dgram.data(), dgram.size());
    CDatagramPacket p;
    p.m_pcData = area;
    // Before a receive the length states the room in the payload area; afterwards it holds what
    // came.
    p.setLength(sizeof area);
    sockaddr_in from{};
    int r = receiveOne(ch, from, p);
    EXPECT_EQ(r, c.result) << c.bytes;
    EXPECT_EQ(p.getLength(), c.length) << c.bytes;
    if (c.bytes >= 16) {
      EXPECT_EQ(portOf(from), portOf(peer.addr));
    }
  }
}

TEST_F(UdtChannel, LongDatagramIsCutToThePayloadArea) {
  std::vector<uint8_t> dgram(16 + 100, 'x');
  dgram[0] = 0;
  peer.sendTo(bound, dgram.data(), dgram.size());
  char area[10];
  CDatagramPacket p;
  p.m_pcData = area;
  p.setLength(sizeof area);
  sockaddr_in from{};
  // 100 payload bytes arrive for an area of 10: the result is the part that was stored, not the
  // size sent.
  EXPECT_EQ(receiveOne(ch, from, p), 10);
}

TEST(UdtChannelOpen, WildcardBindReportsItsEphemeralPort) {
  CChannel ch(AF_INET);
  ASSERT_EQ(ch.open(nullptr), 0);
  sockaddr_in a{};
  ASSERT_EQ(ch.getSockAddr(reinterpret_cast<sockaddr*>(&a)), 0);
  EXPECT_NE(portOf(a), 0);
  EXPECT_EQ(a.sin_addr.s_addr, htonl(INADDR_ANY));
  sockaddr_in other{};
  ch.getBoundPort(reinterpret_cast<sockaddr*>(&other));
  EXPECT_EQ(other.sin_port, a.sin_port);
  int size = 0;
  EXPECT_EQ(ch.getRcvBufSize(size), 0);
  EXPECT_GT(size, 0);

  // A keep-alive to the wildcard port over loopback arrives.
  RawPeer peer;
  sockaddr_in to = loopback(portOf(a));
  CDatagramPacket p;
  char area[8];
  p.m_pcData = area;
  p.setLength(8);
  const uint8_t dgram[20] = {0x80, 0x01};
  peer.sendTo(to, dgram, sizeof dgram);
  EXPECT_EQ(receiveOne(ch, to, p), 4);
  EXPECT_EQ(p.getType(), kCtrlKeepAlive);
  ch.close();
}

TEST(UdtChannelOpen, Ipv6PacketToItself) {
  CChannel ch(AF_INET6);
  sockaddr_in6 local{};
  local.sin6_family = AF_INET6;
  local.sin6_addr = in6addr_loopback;
  ASSERT_EQ(ch.open(reinterpret_cast<sockaddr*>(&local)), 0);
  EXPECT_EQ(ch.getAddrSize(), 28);
  sockaddr_in6 self{};
  ASSERT_EQ(ch.getSockAddr(reinterpret_cast<sockaddr*>(&self)), 0);
  EXPECT_NE(self.sin6_port, 0);
  CDatagramPacket k;
  k.pack(kCtrlShutdown);
  k.m_iID = 42;
  ASSERT_EQ(ch.sendto(reinterpret_cast<sockaddr*>(&self), k), 20);
  char area[8];
  CDatagramPacket p;
  p.m_pcData = area;
  p.setLength(8);
  sockaddr_in6 from{};
  // receiveOne() takes only an IPv4 address, so the wait for the datagram is written out here.
  pollfd pf{ch.getSocket(), POLLIN, 0};
  ASSERT_EQ(poll(&pf, 1, 5000), 1);
  EXPECT_EQ(ch.recvfrom(reinterpret_cast<sockaddr*>(&from), p), 4);
  EXPECT_EQ(p.getType(), kCtrlShutdown);
  EXPECT_EQ(p.m_iID, 42u);
  EXPECT_TRUE(udtAddressEqual(reinterpret_cast<sockaddr*>(&from), reinterpret_cast<sockaddr*>(&self), AF_INET6));
  ch.close();
}

TEST(UdtChannelOpen, BindToAPortInUseIsASystemError) {
  CChannel a(AF_INET), b(AF_INET);
  sockaddr_in local = loopback(0);
  ASSERT_EQ(a.open(reinterpret_cast<sockaddr*>(&local)), 0);
  ASSERT_EQ(a.getSockAddr(reinterpret_cast<sockaddr*>(&local)), 0);
  // System errors come back as the negated sum of 0x1000000 and errno. On Linux EADDRINUSE is 98,
  // which gives -16777314. The address read back from the first channel is what makes both ask for
  // the same port.
  EXPECT_EQ(b.open(reinterpret_cast<sockaddr*>(&local)), -(0x1000000 + EADDRINUSE));
  a.close();
  b.close();
}

TEST(UdtChannelOpen, RawReceiveTimesOut) {
  CChannel ch(AF_INET);
  sockaddr_in local = loopback(0);
  ASSERT_EQ(ch.open(reinterpret_cast<sockaddr*>(&local)), 0);
  char buf[16];
  // Passed as the room in the buffer and set to the bytes received, so a time-out must leave 0
  // here.
  int len = sizeof buf;
  sockaddr_in from{};
  EXPECT_EQ(ch.recvfromBuf(reinterpret_cast<sockaddr*>(&from), buf, len, 1), 0);
  EXPECT_EQ(len, 0);
  ch.close();
}

// --- With a datagram-TLS context --------------------------------------------

std::vector<std::string> gTraces;
// Keeps level 1 messages only, as "function: text", the form the DTLS test searches for. Text
// beyond 511 characters is cut.
void keepTrace(int level, const char*, int, const char* function, const char* format, va_list args) {
  char text[512];
  vsnprintf(text, sizeof text, format, args);
  if (level == 1) gTraces.push_back(std::string(function) + ": " + text);
}

class UdtChannelDtls : public tlstest::TlsLibraryTest {
 protected:
  void SetUp() override {
    TlsLibraryTest::SetUp();
    ASSERT_EQ(UdtStoreBrenlocTable(&t), 0);
    UdtSetLogFunction(keepTrace);
  }
  void TearDown() override {
    UdtSetLogFunction(nullptr);
    TlsLibraryTest::TearDown();
  }
};

TEST_F(UdtChannelDtls, EveryPacketIsOneRecordAndABadDatagramIsSkipped) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  uint16_t port = testsupport::reservedLoopbackUdpPort();
  testsupport::PeerProcess server;
  testsupport::PeerOptions o;
  o.argv = {"openssl", "s_server", "-dtls", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
            pki.serverCert.string(), "-key", pki.serverKey.string()};
  o.readyText = "ACCEPT";
  // The server's standard input is needed later: what is written there goes back to the client as
  // application data.
  o.withStdin = true;
  ASSERT_EQ(server.start(o), "");

  CChannel ch(AF_INET);
  sockaddr_in local = loopback(0);
  ASSERT_EQ(ch.open(reinterpret_cast<sockaddr*>(&local)), 0);
  sockaddr_in srv = loopback(port);
  auto* srvAddr = reinterpret_cast<sockaddr*>(&srv);

  // The handshake over the raw send and the polled receive, as the
  // connection runs it before any packet flows.
  auto* c = new tlstest::Client(t);
  ASSERT_EQ(c->prepare(SSL_PROTOCOL_DTLS, "tls.test", port), 0);
  std::vector<unsigned char> in(kSslBufferSize), out(kSslBufferSize);
  size_t inLen = 0;
  SSL_STATUS rc = 0;
  // The first round has no input and produces the opening message. While a step yields output, the
  // next one runs with empty input; only a step with nothing to send waits for a datagram. Status
  // 0 means go on, and 40 rounds bound the loop.
  for (int round = 0; round < 40 && rc == 0; ++round) {
    size_t outLen = out.size();
    rc = t.doClientHandshake_api(c->ctx, in.data(), inLen, out.data(), &outLen);
    // Output is sent before the status is looked at, so a last message produced by the completing
    // step still leaves.
    if (outLen) {
      ASSERT_EQ(ch.sendRaw(srvAddr, reinterpret_cast<char*>(out.data()), int(outLen)), int(outLen));
    }
    if (rc != 0) break;
    inLen = 0;
    if (outLen) continue;
    int len = int(in.size());
    sockaddr_in from{};
    int n = ch.recvfromBuf(reinterpret_cast<sockaddr*>(&from), reinterpret_cast<char*>(in.data()), len, 5000);
    ASSERT_GT(n, 0) << server.output();
    inLen = size_t(n);
  }
  ASSERT_EQ(rc, SSL_STATUS_HANDSHAKE_COMPLETE) << c->errorText();
  ch.installTlsContext(c->ctx);  // the channel owns it now
  // Cleared before the delete, so that the helper no longer holds the context the channel now
  // owns.
  c->ctx = nullptr;
  delete c;

  // Two packets, two records: s_server prints each plaintext.
  for (const std::string text : {"first record\n", "second record\n"}) {
    std::string body = text;
    CDatagramPacket p;
    // The header words are printable letters, so the server's output shows the header and the text
    // as one plaintext.
    p.m_iSeqNo = 0x41414141;  // "AAAA" on the wire
    p.m_iMsgNo = 0x42424242;
    p.m_iTimeStamp = 0x43434343;
    p.m_iID = 0x44444444;
    p.m_pcData = body.data();
    p.setLength(int(body.size()));
    int sent = ch.sendto(srvAddr, p);
    EXPECT_GT(sent, int(16 + body.size()));
    EXPECT_LT(sent, int(16 + body.size()) + 512);
    EXPECT_EQ(p.m_iSeqNo, 0x41414141u);
    EXPECT_TRUE(server.waitForOutput("AAAABBBBCCCCDDDD" + text, std::chrono::seconds(5))) << server.output();
  }

  // On the wire a packet is exactly one application-data record: its
  // 13-byte header's length covers the rest of the datagram. (DTLS takes
  // the gap in record numbers that this packet leaves at the server.)
  {
    RawPeer watcher;
    char body[100] = {};
    CDatagramPacket p;
    p.m_pcData = body;
    p.setLength(sizeof body);
    int sent = ch.sendto(reinterpret_cast<sockaddr*>(&watcher.addr), p);
    std::vector<uint8_t> d = watcher.receive();
    ASSERT_EQ(int(d.size()), sent);
    ASSERT_GT(d.size(), 13u);
    // 23 is the content type of application data. Bytes 11 and 12 are the big-endian length that
    // ends the record header.
    EXPECT_EQ(d[0], 23);
    EXPECT_EQ(size_t(d[11] << 8 | d[12]) + 13, d.size());
  }

  // A record from the server, captured as it arrives.
  const std::string reply = "0123456789abcdefreply payload\n";
  ASSERT_TRUE(server.sendInput(reply));
  std::vector<char> record(4096);
  int recLen = int(record.size());
  sockaddr_in from{};
  // The raw receive takes the record without decrypting it, so the context has not yet seen its
  // record number and the record can be sent in again below.
  ASSERT_GT(ch.recvfromBuf(reinterpret_cast<sockaddr*>(&from), record.data(), recLen, 5000), 0);
  record.resize(size_t(recLen));

  RawPeer relay;
  sockaddr_in self{};
  ASSERT_EQ(ch.getSockAddr(reinterpret_cast<sockaddr*>(&self)), 0);
  // -1 means that this call brought no packet, so it is tried again; any other result ends the
  // loop. The length is set anew for each try because a failed receive may have left -1 in it.
  auto receive = [&](CDatagramPacket& p) {
    int r;
    for (int i = 0; i < 1000; ++i) {
      p.setLength(256);
      r = ch.recvfrom(reinterpret_cast<sockaddr*>(&from), p);
      if (r != -1) break;
    }
    return r;
  };
  char area[256];
  CDatagramPacket p;
  p.m_pcData = area;

  std::vector<char> bad = record;
  // Changing the last byte keeps the record's length but breaks its authentication, so the failure
  // comes from decryption, reported as -2. The damaged copy goes first and has the same record
  // number as the good one: it must not use that number up, or the good copy would be refused as a
  // replay.
  bad.back() ^= 0x5A;
  relay.sendTo(self, bad.data(), bad.size());
  EXPECT_EQ(receive(p), -2);
  bool traced = false;
  for (auto& s : gTraces) traced |= s.find("recvpktDTLS: doDecryptData failed with status") == 0;
  EXPECT_TRUE(traced);

  relay.sendTo(self, record.data(), record.size());
  int r = receive(p);
  // The reply is 30 bytes, of which 16 are read as the header, leaving 14.
  EXPECT_EQ(r, int(reply.size() - 16));
  EXPECT_EQ(std::string(area, size_t(r > 0 ? r : 0)), "reply payload\n");
  EXPECT_EQ(p.m_iSeqNo, 0x30313233u);  // "0123" read big-endian
  ch.close();
}

}  // namespace
