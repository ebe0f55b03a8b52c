// Connection set-up on 127.0.0.1: the listener's cookie, its backlog, a
// repeated request, a refused MSS, a silent peer, and the datagram-TLS
// handshake against openssl s_server and between our own two ends.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <openssl/pem.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "crypto/tls/ssl_policy.h"
#include "crypto/tls_client_helper.h"
#include "support/peer.h"
#include "udp/core.h"
#include "udp/tls_table.h"
#include "relay.h"
#include "udt_support.h"

namespace {

using namespace udptest;

// The cookie answers a first request; only the matching cookie connects,
// and the connection's answer names a new socket that accept hands out.
TEST(UdtConnect, CookieOfferThenMatchingCookieConnects) {
  Library lib;
  uint16_t port = 0;
  int l = listener(&port);
  ASSERT_GT(l, 0);
  RawPeer peer;
  Handshake req;
  req.isn = 1000;
  req.id = 77;
  peer.sendHandshake(port, req);
  Handshake offer;
  uint32_t dst = 0;
  ASSERT_TRUE(peer.receiveHandshake(&offer, &dst));
  EXPECT_EQ(dst, 77u);
  EXPECT_EQ(offer.reqType, 1);
  EXPECT_EQ(offer.cookie, udtCookie(reinterpret_cast<sockaddr*>(&peer.addr), AF_INET, 0));

  // A wrong cookie is ignored: the first answer after it is the one to
  // the right cookie.
  Handshake wrong = req;
  wrong.reqType = -1;
  wrong.cookie = offer.cookie ^ 0x5A5A;
  peer.sendHandshake(port, wrong);
  Handshake right = wrong;
  right.cookie = offer.cookie;
  peer.sendHandshake(port, right);
  Handshake answer;
  ASSERT_TRUE(peer.receiveHandshake(&answer, &dst));
  EXPECT_EQ(dst, 77u);
  EXPECT_EQ(answer.reqType, -1);
  EXPECT_EQ(answer.isn, 1000);
  EXPECT_GT(answer.id, 0);

  sockaddr_in from{};
  int fl = sizeof from;
  int a = udtc::accept(l, reinterpret_cast<sockaddr*>(&from), &fl);
  EXPECT_EQ(a, answer.id);
  EXPECT_EQ(from.sin_port, peer.addr.sin_port);
  EXPECT_EQ(udtc::getsockstate(a), UDT_CONNECTED);
}

// A peer that repeats its request once connected gets the existing
// socket's answer; nothing new is queued.
TEST(UdtConnect, RepeatedRequestIsAnsweredWithTheExistingSocket) {
  Library lib;
  uint16_t port = 0;
  int l = listener(&port);
  RawPeer peer;
  Handshake req;
  req.isn = 5;
  req.id = 9;
  peer.sendHandshake(port, req);
  Handshake offer;
  ASSERT_TRUE(peer.receiveHandshake(&offer));
  req.reqType = -1;
  req.cookie = offer.cookie;
  Handshake first, second;
  peer.sendHandshake(port, req);
  ASSERT_TRUE(peer.receiveHandshake(&first));
  peer.sendHandshake(port, req);
  ASSERT_TRUE(peer.receiveHandshake(&second));
  EXPECT_EQ(first.id, second.id);
  EXPECT_EQ(second.reqType, -1);
  EXPECT_EQ(udtc::accept(l, nullptr, nullptr), first.id);
  bool off = false;
  udtc::setsockopt(l, 0, UDT_RCVSYN, &off, 1);
  EXPECT_EQ(udtc::accept(l, nullptr, nullptr), -1);
  EXPECT_EQ(udtc::getlasterror_code(), -34);
}

// Requests the listener must refuse are answered with 1002; a refused
// client reports -3 and is back in state 2, ready to try again.
TEST(UdtConnect, RefusalsAnswer1002) {
  struct Case {
    const char* what;
    int mss, version, type;
  };
  const Case cases[] = {{"MSS 60", 60, 4, 1}, {"version 3", 1500, 3, 1}, {"message socket", 1500, 4, 2}};
  Library lib;
  uint16_t port = 0;
  listener(&port);
  int id = 100;
  for (const Case& c : cases) {
    RawPeer peer;
    Handshake req;
    req.id = ++id;
    req.mss = c.mss;
    req.version = c.version;
    req.type = c.type;
    peer.sendHandshake(port, req);
    Handshake offer;
    ASSERT_TRUE(peer.receiveHandshake(&offer)) << c.what;
    req.reqType = -1;
    req.cookie = offer.cookie;
    peer.sendHandshake(port, req);
    Handshake answer;
    ASSERT_TRUE(peer.receiveHandshake(&answer)) << c.what;
    EXPECT_EQ(answer.reqType, 1002) << c.what;
  }
}

TEST(UdtConnect, BacklogOfOneRefusesASecondPendingConnection) {
  Library lib;
  uint16_t port = 0;
  int l = listener(&port, 1);
  int a = connectTo(port);
  ASSERT_GT(a, 0);
  int code = 0;
  int b = udtc::socket(AF_INET, 1);
  sockaddr_in to = loopbackAddr(port);
  EXPECT_EQ(udtc::connect(b, reinterpret_cast<sockaddr*>(&to), sizeof to), -1);
  code = udtc::getlasterror_code();
  EXPECT_EQ(code, -3);
  EXPECT_EQ(udtc::getsockstate(b), UDT_OPENED);
  // Accepted, the first leaves room: the same socket connects now.
  EXPECT_GT(udtc::accept(l, nullptr, nullptr), 0);
  EXPECT_EQ(udtc::connect(b, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  EXPECT_EQ(udtc::getsockstate(b), UDT_CONNECTED);
}

// Nobody answers: -2 once 3 s of the library's clock have passed, with a
// request every 250 ms of it.
TEST(UdtConnect, SilentPeerTimesOutAfterThreeSecondsOfRequests) {
  ScaledTicks fast(4);
  Library lib;
  RawPeer silent;
  // When each request left, by the library's own clock: header word 2.
  std::vector<uint64_t> arrivals;
  std::atomic<bool> done{false};
  std::thread watch([&] {
    while (!done) {
      std::vector<uint8_t> b = silent.receive(20);
      if (b.size() < 16) continue;
      uint32_t ts;
      std::memcpy(&ts, b.data() + 8, 4);
      arrivals.push_back(ntohl(ts));
    }
  });
  int s = udtc::socket(AF_INET, 1);
  uint64_t start = CClock::getTime();
  EXPECT_EQ(udtc::connect(s, reinterpret_cast<sockaddr*>(&silent.addr), sizeof silent.addr), -1);
  uint64_t spent = CClock::getTime() - start;
  done = true;
  watch.join();
  EXPECT_EQ(udtc::getlasterror_code(), -2);
  EXPECT_STREQ(udtc::getlasterror_desc(), "Connection setup failure: connection time out");
  EXPECT_GE(spent, 3'000'000u);
  ASSERT_GE(arrivals.size(), 8u);
  EXPECT_LE(arrivals.size(), 14u);
  for (size_t i = 1; i < arrivals.size(); ++i) EXPECT_GE(arrivals[i] - arrivals[i - 1], 250'000u) << i;
  EXPECT_EQ(udtc::getsockstate(s), UDT_OPENED);
}

// --- Datagram TLS ------------------------------------------------------------

class UdtConnectDtls : public tlstest::TlsLibraryTest {
 protected:
  void SetUp() override {
    TlsLibraryTest::SetUp();
    UdtRegisterApi();
    ASSERT_EQ(UdtStoreBrenlocTable(&t), 0);
    udtc::startup();
  }
  void TearDown() override {
    udtc::cleanup();
    if (policy) t.SSLPDestroy_api(policy);
    TlsLibraryTest::TearDown();
  }
  // A client socket whose context carries the session's policy: the test
  // roots and the name the server must prove.
  int dtlsClient(const std::string& name, uint16_t port) {
    int s = udtc::socket(AF_INET, 1);
    int mode = 1;
    if (udtc::setsockopt(s, 0, UDT_SSL, &mode, 4) != 0) return -1;
    int mss = 1500 - 93;
    udtc::setsockopt(s, 0, UDT_MSS, &mss, 4);
    SslContext* ctx = nullptr;
    if (udtTable().getSslContext(s, &ctx) != 0 || !ctx) return -1;
    policy = t.SSLPCreate_api();
    t.SSLPSetSslProtocolVersion_api(policy, SSL_PROTOCOL_DTLS);
    t.SSLPSetCipherSuites_api(policy, "ALL");
    t.SSLPSetCommonName_api(policy, name.c_str());
    if (t.setSslPolicyForContext_api(ctx, policy) != 0) return -1;
    t.setRemotePeerForContext_api(ctx, 0x7F000001, port);
    return s;
  }
  // The host's side: the test PKI's server certificate and key.
  SslPolicy* serverPolicy() {
    SslPolicy* p = t.SSLPCreate_api();
    t.SSLPSetSslProtocolVersion_api(p, SSL_PROTOCOL_DTLS);
    t.SSLPSetCipherSuites_api(p, "ALL");
    if (FILE* f = fopen(pki.serverCert.c_str(), "r")) {
      p->certificate = PEM_read_X509(f, nullptr, nullptr, nullptr);
      fclose(f);
    }
    if (FILE* f = fopen(pki.serverKey.c_str(), "r")) {
      p->privateKey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
      fclose(f);
    }
    if (!p->certificate || !p->privateKey) {
      t.SSLPDestroy_api(p);
      return nullptr;
    }
    return p;
  }
  // A listener in server mode on 127.0.0.1 (port out); policy out.
  int dtlsListener(uint16_t* port, SslPolicy** server) {
    int l = udtc::socket(AF_INET, 1);
    int mode = 2, mss = 1500 - 93;
    if (udtc::setsockopt(l, 0, UDT_SSL, &mode, 4) != 0 || udtc::setsockopt(l, 0, UDT_MSS, &mss, 4) != 0) return -1;
    SslContext* lctx = nullptr;
    if (udtTable().getSslListenContext(l, &lctx) != 0 || !lctx) return -1;
    *server = serverPolicy();
    if (!*server || t.setSslPolicyForContext_api(lctx, *server) != 0) return -1;
    sockaddr_in a = loopbackAddr(0);
    if (udtc::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || udtc::listen(l, 1) != 0) return -1;
    int al = sizeof a;
    udtc::getsockname(l, reinterpret_cast<sockaddr*>(&a), &al);
    *port = ntohs(a.sin_port);
    return l;
  }
  // Our client through the relay on relayPort to listener l: the accepted
  // socket (the client in *client), or -1 with the reason traced.
  int acceptThrough(int l, uint16_t relayPort, int* client) {
    std::atomic<int> accepted{-1};
    std::thread acceptor([&] { accepted = udtc::accept(l, nullptr, nullptr); });
    *client = dtlsClient("tls.test", relayPort);
    sockaddr_in to = loopbackAddr(relayPort);
    int rc = *client > 0 ? udtc::connect(*client, reinterpret_cast<sockaddr*>(&to), sizeof to) : -1;
    if (rc != 0) {
      ADD_FAILURE() << "connect: " << udtc::getlasterror_desc();
      udtc::close(l);  // ends the accept
    }
    acceptor.join();
    return rc == 0 ? accepted.load() : -1;
  }
  SslPolicy* policy = nullptr;
};

// Against openssl s_server -dtls: after the handshake the first record's
// plaintext is the connection request, a 16-byte header of type 0 and the
// 48-byte block of version 4 and request type 1.
TEST_F(UdtConnectDtls, FirstPlaintextIsTheConnectionRequest) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  uint16_t port = testsupport::reservedLoopbackUdpPort();
  testsupport::PeerProcess server;
  testsupport::PeerOptions o;
  o.argv = {"openssl", "s_server", "-dtls", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
            pki.serverCert.string(), "-key", pki.serverKey.string()};
  o.readyText = "ACCEPT";
  o.withStdin = true;
  ASSERT_EQ(server.start(o), "");
  ScaledTicks fast(4);
  int s = dtlsClient("tls.test", port);
  ASSERT_GT(s, 0);
  sockaddr_in to = loopbackAddr(port);
  EXPECT_EQ(udtc::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to), -1);
  // s_server never answers the request: the connect times out.
  EXPECT_EQ(udtc::getlasterror_code(), -2);
  // s_server writes what it decrypts as it comes: header word 0
  // 0x80000000 and word 1 zero, destination 0, then the block.
  std::string out = server.output();
  const std::string head("\x80\0\0\0\0\0\0\0", 8);
  size_t at = out.find(head);
  ASSERT_NE(at, std::string::npos);
  ASSERT_GE(out.size(), at + 64);
  EXPECT_EQ(out.substr(at + 12, 4), std::string("\0\0\0\0", 4));
  EXPECT_EQ(out.substr(at + 16, 8), std::string("\0\0\0\x04\0\0\0\x01", 8));  // version 4, stream
  EXPECT_EQ(out.substr(at + 36, 4), std::string("\0\0\0\x01", 4));             // request type 1
}

TEST_F(UdtConnectDtls, WrongServerNameIsRefused) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  uint16_t port = testsupport::reservedLoopbackUdpPort();
  testsupport::PeerProcess server;
  testsupport::PeerOptions o;
  o.argv = {"openssl", "s_server", "-dtls", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
            pki.serverCert.string(), "-key", pki.serverKey.string()};
  o.readyText = "ACCEPT";
  o.withStdin = true;
  ASSERT_EQ(server.start(o), "");
  int s = dtlsClient("other.test", port);
  ASSERT_GT(s, 0);
  sockaddr_in to = loopbackAddr(port);
  EXPECT_EQ(udtc::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to), -1);
  EXPECT_STREQ(udtc::getlasterror_desc(), "SSL Error");
}

// Our listener in server mode and our client: the datagram-TLS handshake,
// then the cookie exchange and data, every packet one record.
TEST_F(UdtConnectDtls, OurClientAndListener) {
  int l = udtc::socket(AF_INET, 1);
  int mode = 2, mss = 1500 - 93;
  ASSERT_EQ(udtc::setsockopt(l, 0, UDT_SSL, &mode, 4), 0);
  ASSERT_EQ(udtc::setsockopt(l, 0, UDT_MSS, &mss, 4), 0);
  SslContext* lctx = nullptr;
  ASSERT_EQ(udtTable().getSslListenContext(l, &lctx), 0);
  ASSERT_NE(lctx, nullptr);
  SslPolicy* server = serverPolicy();
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(t.setSslPolicyForContext_api(lctx, server), 0);
  sockaddr_in a = loopbackAddr(0);
  ASSERT_EQ(udtc::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(udtc::listen(l, 1), 0);
  int al = sizeof a;
  udtc::getsockname(l, reinterpret_cast<sockaddr*>(&a), &al);
  uint16_t port = ntohs(a.sin_port);
  std::atomic<int> accepted{0};
  std::thread acceptor([&] { accepted = udtc::accept(l, nullptr, nullptr); });
  int c = dtlsClient("tls.test", port);
  ASSERT_GT(c, 0);
  sockaddr_in to = loopbackAddr(port);
  ASSERT_EQ(udtc::connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << udtc::getlasterror_desc();
  acceptor.join();
  ASSERT_GT(accepted.load(), 0);
  const std::string text(100000, 'q');
  size_t sent = 0;
  while (sent < text.size()) {
    int n = udtc::send(c, text.data() + sent, int(text.size() - sent));
    ASSERT_GT(n, 0);
    sent += size_t(n);
  }
  std::string got;
  char buf[8192];
  while (got.size() < text.size()) {
    int n = udtc::recv(accepted, buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.append(buf, size_t(n));
  }
  EXPECT_EQ(got, text);
  t.SSLPDestroy_api(server);
}

// Without a client a non-blocking datagram-TLS listener's accept returns, as
// a plain one's does; a blocking one ends when the listener is closed.
TEST_F(UdtConnectDtls, AcceptWithoutAClientReturnsOrEndsWithTheListener) {
  uint16_t port = 0;
  SslPolicy* server = nullptr;
  int l = dtlsListener(&port, &server);
  ASSERT_GT(l, 0);
  bool off = false, on = true;
  udtc::setsockopt(l, 0, UDT_RCVSYN, &off, 1);
  EXPECT_EQ(udtc::accept(l, nullptr, nullptr), -1);
  udtc::setsockopt(l, 0, UDT_RCVSYN, &on, 1);
  std::atomic<int> accepted{0};
  std::thread acceptor([&] { accepted = udtc::accept(l, nullptr, nullptr); });
  udtc::close(l);
  acceptor.join();
  EXPECT_EQ(accepted.load(), -1);
  t.SSLPDestroy_api(server);
}

// The same 20 MB as in the clear through the lossy relay, every packet one
// record; the relay spares the first datagrams, the handshake's flights.
class UdtTransferDtls : public UdtConnectDtls {};

TEST_F(UdtTransferDtls, TwentyMegabytesThroughALossyReorderingRelayKeepTheirDigest) {
  uint16_t port = 0;
  SslPolicy* server = nullptr;
  int l = dtlsListener(&port, &server);
  ASSERT_GT(l, 0);
  udprelay::Schedule sched;
  sched.seed = 149;
  sched.dropRate = 0.05;
  sched.delayMs = 50;
  sched.duplicateRate = 0.01;
  sched.reorderRate = 0.02;
  sched.reorderMs = 5;
  sched.spareFirst = 40;
  udprelay::Relay relay(port, &sched);
  int c = -1;
  const int accepted = acceptThrough(l, relay.port(), &c);
  ASSERT_GT(accepted, 0);
  const std::string data = randomBytes(20 << 20, 8);
  std::thread sender([&] { sendAll(c, data); });
  std::string got = receiveAll(accepted, data.size());
  sender.join();
  ASSERT_EQ(got.size(), data.size());
  EXPECT_EQ(sha256(got), sha256(data));
  EXPECT_GT(relay.dropped(), 0u);
  t.SSLPDestroy_api(server);
}

// A path that holds a quarter of the packets back behind later ones and
// loses none, as UdtReorder's plain case: the records held back come more
// than the TLS library's replay window (64 records) behind the newest at
// the rates of loopback, and were dropped there, then reported lost and
// sent again (hundreds a transfer). Put back in order, none is.
class UdtReorderDtls : public UdtConnectDtls {};

TEST_F(UdtReorderDtls, AQuarterReorderedAndNoneLostSendsNothingTwice) {
  uint16_t port = 0;
  SslPolicy* server = nullptr;
  int l = dtlsListener(&port, &server);
  ASSERT_GT(l, 0);
  udprelay::Schedule sched;
  sched.seed = 215;
  sched.delayMs = 10;
  sched.reorderRate = 0.25;
  sched.reorderMs = 2;
  udprelay::Relay relay(port, &sched);
  int c = -1;
  const int accepted = acceptThrough(l, relay.port(), &c);
  ASSERT_GT(accepted, 0);
  const std::string data = randomBytes(2 << 20, 5);
  std::thread sender([&] { sendAll(c, data); });
  std::string got = receiveAll(accepted, data.size());
  sender.join();
  ASSERT_EQ(got.size(), data.size());
  EXPECT_EQ(sha256(got), sha256(data));
  EXPECT_EQ(relay.dropped(), 0u);
  CPerfRecord sent{}, received{};
  ASSERT_EQ(udtc::perfmon(c, &sent, 0), 0);
  ASSERT_EQ(udtc::perfmon(accepted, &received, 0), 0);
  // Reordering is never reported as a loss: hundreds of reports without
  // the hold, none with it, even where the sender or the receiver is not
  // scheduled for a while (a loaded machine). Resends at most the tail's
  // two probes, which acknowledgements late on a loaded machine draw out.
  EXPECT_LE(sent.pktRetransTotal, 2);
  EXPECT_EQ(received.pktSentNAKTotal, 0);
  EXPECT_EQ(received.pktRcvLossTotal, 0);
  t.SSLPDestroy_api(server);
}

// Each datagram of the set-up lost in turn (the handshake's flights, then
// the cookie exchange): the peer that waits sends its flight again, and
// one that has finished answers a repeated flight, so both ends connect
// and data goes through.
TEST_F(UdtConnectDtls, EveryDatagramOfTheSetUpLostInTurnStillConnects) {
  for (int lost = 0; lost < 12; ++lost) {
    SCOPED_TRACE("datagram " + std::to_string(lost) + " lost");
    uint16_t port = 0;
    SslPolicy* server = nullptr;
    int l = dtlsListener(&port, &server);
    ASSERT_GT(l, 0);
    udprelay::Schedule sched;
    sched.dropOne = lost;
    udprelay::Relay relay(port, &sched);
    int c = -1;
    const int accepted = acceptThrough(l, relay.port(), &c);
    if (accepted > 0) {
      const std::string data = randomBytes(64 << 10, uint32_t(lost));
      std::thread sender([&] { sendAll(c, data); });
      EXPECT_EQ(sha256(receiveAll(accepted, data.size())), sha256(data));
      sender.join();
      EXPECT_EQ(relay.dropped(), 1u);
    }
    udtc::close(c);
    if (accepted > 0) udtc::close(accepted);
    udtc::close(l);
    t.SSLPDestroy_api(server);
    t.SSLPDestroy_api(policy);
    policy = nullptr;
    if (HasFailure()) break;
  }
}

// --- A path whose MTU drops ------------------------------------------------------

// A network namespace of its own, made by a thread: the descriptor keeps it.
int makeNetns() {
  int fd = -1;
  std::thread([&] {
    if (unshare(CLONE_NEWNET) == 0) fd = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  }).join();
  return fd;
}

// f() on a thread inside the namespace (sockets it makes stay there).
template <class F>
void inNetns(int ns, F f) {
  std::thread([&] {
    if (setns(ns, CLONE_NEWNET) != 0) ADD_FAILURE() << "setns: " << std::strerror(errno);
    else f();
  }).join();
}

// Datagrams the kernel of this thread's namespace cut into fragments.
uint64_t fragmentsMade() {
  std::ifstream snmp("/proc/net/snmp");
  std::string names, values;
  for (std::string line; std::getline(snmp, line);)
    if (line.rfind("Ip:", 0) == 0) (names.empty() ? names : values) = line;
  std::istringstream n(names), v(values);
  for (std::string name, value; n >> name && v >> value;)
    if (name == "FragCreates") return std::stoull(value);
  return 0;
}

std::string nsPath(int fd) { return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd); }

// The client's namespace (the test process's own) reaches the server's,
// 10.228.2.2, through a router's: two veth links, 1500 bytes each, until
// the router's link to the server drops to 1280. The router answers a
// datagram it cannot forward whole with ICMP "fragmentation needed", so
// the client's kernel learns the path's MTU.
class UdtPathMtu : public UdtConnectDtls {
 protected:
  void SetUp() override {
    UdtConnectDtls::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    PORTIVO_REQUIRE_PROGRAM("ip");
    ASSERT_EQ(unshare(CLONE_NEWNET), 0) << std::strerror(errno);
    router = makeNetns();
    server = makeNetns();
    ASSERT_GE(router, 0);
    ASSERT_GE(server, 0);
    const std::string r = nsPath(router), s = nsPath(server);
    ASSERT_EQ(std::system(("ip link set lo up && ip link add c0 type veth peer name r0 && "
                           "ip link add r1 type veth peer name s0 && ip link set r0 netns " + r +
                           " && ip link set r1 netns " + r + " && ip link set s0 netns " + s +
                           " && ip addr add 10.228.1.1/24 dev c0 && ip link set c0 up && "
                           "ip route add 10.228.2.0/24 via 10.228.1.2")
                              .c_str()),
              0);
    inNetns(router, [&] {
      EXPECT_EQ(std::system("ip link set lo up && ip addr add 10.228.1.2/24 dev r0 && ip addr add 10.228.2.1/24 "
                            "dev r1 && ip link set r0 up && ip link set r1 up"),
                0);
      FILE* f = std::fopen("/proc/sys/net/ipv4/ip_forward", "w");
      ASSERT_NE(f, nullptr);
      std::fputs("1\n", f);
      std::fclose(f);
    });
    inNetns(server, [&] {
      EXPECT_EQ(std::system("ip link set lo up && ip addr add 10.228.2.2/24 dev s0 && ip link set s0 up && "
                            "ip route add 10.228.1.0/24 via 10.228.2.1"),
                0);
    });
  }
  void TearDown() override {
    if (router >= 0) close(router);
    if (server >= 0) close(server);
    UdtConnectDtls::TearDown();
  }
  int router = -1, server = -1;
};

TEST_F(UdtPathMtu, TheMtuDropsTo1280MidTransferAndTheTransferEnds) {
  for (bool encrypt : {false, true}) {
    SCOPED_TRACE(encrypt ? "datagram TLS" : "plain");
    // 1500 bytes again, and the client's kernel forgets what it learned.
    inNetns(router, [] { EXPECT_EQ(std::system("ip link set r1 mtu 1500"), 0); });
    ASSERT_EQ(std::system("ip route flush cache"), 0);
    int l = -1;
    SslPolicy* serverPolicyMade = nullptr;
    inNetns(server, [&] {
      l = udtc::socket(AF_INET, 1);
      if (encrypt) {
        int mode = 2, mss = 1500 - 93;
        SslContext* lctx = nullptr;
        serverPolicyMade = serverPolicy();
        if (udtc::setsockopt(l, 0, UDT_SSL, &mode, 4) != 0 || udtc::setsockopt(l, 0, UDT_MSS, &mss, 4) != 0 ||
            udtTable().getSslListenContext(l, &lctx) != 0 || !serverPolicyMade ||
            t.setSslPolicyForContext_api(lctx, serverPolicyMade) != 0)
          l = -1;
      }
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(0);
      a.sin_addr.s_addr = htonl(0x0AE40202);
      if (l >= 0 && (udtc::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || udtc::listen(l, 1) != 0)) l = -1;
    });
    ASSERT_GT(l, 0);
    sockaddr_in to{};
    int al = sizeof to;
    udtc::getsockname(l, reinterpret_cast<sockaddr*>(&to), &al);
    std::atomic<int> accepted{-1};
    std::thread acceptor([&] { accepted = udtc::accept(l, nullptr, nullptr); });
    int c = -1;
    if (encrypt) {
      c = dtlsClient("tls.test", ntohs(to.sin_port));
    } else {
      c = udtc::socket(AF_INET, 1);
    }
    ASSERT_GT(c, 0);
    const int rc = udtc::connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (rc != 0) udtc::close(l);
    acceptor.join();
    ASSERT_EQ(rc, 0) << udtc::getlasterror_desc();
    ASSERT_GT(accepted.load(), 0);
    // Updates of 64 KiB, each when the peer has answered the last, as a
    // session writes them: what is written after the drop is cut to what
    // the path carries, and the kernel then fragments nothing of it.
    const std::string update = randomBytes(64 << 10, 1280);
    auto exchange = [&] {
      sendAll(c, update);
      if (receiveAll(accepted, update.size()) != update || udtc::send(accepted, "k", 1) != 1) return false;
      char k = 0;
      return udtc::recv(c, &k, 1) == 1 && k == 'k';
    };
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(exchange()) << i;
    const uint64_t before = fragmentsMade();
    inNetns(router, [] { EXPECT_EQ(std::system("ip link set r1 mtu 1280"), 0); });
    // Until ten updates in a row go whole (the first after the drop are
    // cut by the kernel once ICMP told it), 300 at most.
    int whole = 0, n = 0;
    for (; n < 300 && whole < 10; ++n) {
      const uint64_t made = fragmentsMade();
      ASSERT_TRUE(exchange()) << "after the drop " << n;
      whole = fragmentsMade() == made ? whole + 1 : 0;
    }
    EXPECT_EQ(whole, 10) << n << " updates after the drop";
    EXPECT_GT(fragmentsMade(), before) << "the path's MTU never dropped";
    EXPECT_EQ(udtc::getsockstate(c), UDT_CONNECTED);
    EXPECT_EQ(udtc::getsockstate(accepted), UDT_CONNECTED);
    udtc::close(c);
    udtc::close(accepted);
    udtc::close(l);
    if (serverPolicyMade) t.SSLPDestroy_api(serverPolicyMade);
    if (policy) t.SSLPDestroy_api(policy);
    policy = nullptr;
  }
}

// Forged input from the peer's own address into an encrypting connection
// while data flows: records of random bytes and lengths under a record
// header of the connection's epoch, and control packets in the clear (an
// acknowledgement of numbers never sent, a shutdown). None decrypts; each
// is dropped and the transfer arrives whole.
class UdtHostileDtls : public UdtConnectDtls {};

TEST_F(UdtHostileDtls, ForgedRecordsFromThePeersAddressAreDropped) {
  uint16_t port = 0;
  SslPolicy* server = nullptr;
  int l = dtlsListener(&port, &server);
  ASSERT_GT(l, 0);
  udprelay::Schedule sched;
  sched.seed = 21;
  sched.dropRate = 0.01;
  udprelay::Relay relay(port, &sched);
  int c = -1;
  const int accepted = acceptThrough(l, relay.port(), &c);
  ASSERT_GT(accepted, 0);
  const std::string data = randomBytes(8 << 20, 9);
  std::thread sender([&] { sendAll(c, data); });
  std::thread hostile([&] {
    std::mt19937 rng(3001);
    for (int i = 0; i < 3000; ++i) {
      // An application-data record header of datagram TLS 1.2, epoch 1.
      std::vector<uint8_t> b = {23, 0xFE, 0xFD, 0, 1};
      for (int k = 0; k < 6; ++k) b.push_back(uint8_t(rng()));
      // Short ones too: the library must never see one shorter than a
      // nonce and tag.
      size_t n = rng() % 1400;
      b.push_back(uint8_t(n >> 8));
      b.push_back(uint8_t(n));
      for (size_t k = 0; k < n; ++k) b.push_back(uint8_t(rng()));
      relay.inject(i % 2 == 0, b.data(), b.size());
    }
    for (bool toServer : {true, false}) {
      int32_t id = toServer ? accepted : c;
      auto ack = wirePacket(0x80020000u, 1, id, {0x7FFFFF00u, 1000, 100, 8192, 1000, 1000});
      auto shutdown = wirePacket(0x80050000u, 0, id, {});
      relay.inject(toServer, ack.data(), ack.size());
      relay.inject(toServer, shutdown.data(), shutdown.size());
    }
  });
  std::string got = receiveAll(accepted, data.size());
  hostile.join();
  sender.join();
  EXPECT_EQ(sha256(got), sha256(data));
  EXPECT_EQ(udtc::getsockstate(c), UDT_CONNECTED);
  EXPECT_EQ(udtc::getsockstate(accepted), UDT_CONNECTED);
  t.SSLPDestroy_api(server);
}

}  // namespace
