// The gateway tunnel end to end: our DTLS socket through lgpgate (the
// gateway's DTLS front) to coturn and on to a display host that echoes; and
// against openssl s_server for the failures of the DTLS set-up.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "crypto/tls/brenloc.h"
#include "engine/trace_reader.h"
#include "platform/clock.h"
#include "runtime/log/trace_buffer.h"
#include "runtime/timer.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/temp_dir.h"
#include "transport/tls/ssl_socket.h"
#include "udp/display/sockets.h"
#include "udp/display/turn_client.h"

using namespace QHCKernel;
using namespace std::chrono_literals;

namespace {

constexpr char kTicket[] = "TICKET-5F3A9C1E77";
constexpr char kNewTicket[] = "RENEWED-0B1D2E4F";

struct Tickets {
  std::atomic<int> checkedOut{0};
  std::string newTicket, oldTicket;
  bool failCheckOut = false;
} gTickets;

int checkOut(char* ticket, void*) {
  ++gTickets.checkedOut;
  if (gTickets.failCheckOut) return 0;
  std::strcpy(ticket, kTicket);
  return 1;
}

int checkIn(const char* fresh, const char* old, void*) {
  gTickets.newTicket = fresh;
  gTickets.oldTicket = old;
  return 1;
}

// A display host that sends every datagram back.
class EchoHost {
 public:
  EchoHost() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t l = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
    port = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      char buf[4096];
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n > 0) sendto(fd_, buf, size_t(n), 0, reinterpret_cast<sockaddr*>(&from), fl);
      }
    });
  }
  ~EchoHost() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  uint16_t port = 0;

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Runs the engine timers' group the way the engine loop would.
class TimerPass {
 public:
  TimerPass() {
    Tmr_create(kEngineLoopList, 1000, nullptr, [](void*, EngineTimer*) {}, &probe_);
    thread_ = std::thread([this] {
      while (!stop_) {
        TmrGroup_pass(nullptr, &probe_->group->header);
        std::this_thread::sleep_for(5ms);
      }
    });
  }
  ~TimerPass() {
    stop_ = true;
    thread_.join();
    Tmr_destroy(&probe_);
  }

 private:
  TimerHandle probe_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class TurnClient : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(testsupport::makeTestPki(tmp / "pki", "gate.test", pki), "");
    setenv("SSL_CERT_FILE", pki.caCert.c_str(), 1);
    setenv("SSL_CERT_DIR", (tmp / "no-cert-dir").c_str(), 1);
    ASSERT_EQ(initialiseBufferedBrenlocFunctionTable(&t, sizeof t), 0);
    ASSERT_EQ(t.initialiseBrenloc_api(0), 0);
    zoxSdkGlobalSSLFnTable = &t;
    AeTraceBufferSettings s;
    s.bufferSize = 64'000'000;
    s.noLoss = false;
    ASSERT_TRUE(Ae_Trace_StartBuffer(s));
    gTickets.checkedOut = 0;
    gTickets.failCheckOut = false;
    gTickets.newTicket.clear();
    gTickets.oldTicket.clear();
    info.useGateway = 1;
    info.pCheckOutTicket = checkOut;
    info.pCheckinNewTicket = checkIn;
    info.pVirtualDriver = this;
    std::strcpy(info.resolvedAddress, "127.0.0.1");
    std::strcpy(info.v, "gate.test");
    info.metaPort = 3224;
    info.gnSTUNAllocRefreshInterval = 300;
    info.gnSTUNPermsRefreshInterval = 300;
    info.gUDPGraphicsLowestClientPort = 16500;
    info.gUDPGraphicsHighestClientPort = 16509;
  }
  void TearDown() override {
    // A closed socket has ended its tunnel: no event loop still uses the
    // library taken down below.
    EXPECT_EQ(liveTunnelCount(), 0);
    Ae_Trace_StopBuffer();
    zoxSdkGlobalSSLFnTable = nullptr;
    t.terminateBrenloc_api();
    TempDirTest::TearDown();
  }
  // Every trace record's bytes, for what must never be logged.
  std::string traceBytes() {
    std::string all;
    enginetest::TraceDump d = enginetest::collect();
    EXPECT_EQ(d.lost, 0u);
    for (auto& r : d.records) all.append(r.payload.begin(), r.payload.end());
    return all;
  }
  // openssl s_server -dtls on a free port with the given certificate.
  void startSServer(testsupport::PeerProcess& server, const std::filesystem::path& cert,
                    const std::filesystem::path& key) {
    uint16_t port = testsupport::reservedLoopbackUdpPort();
    testsupport::PeerOptions o;
    o.argv = {"openssl", "s_server", "-dtls", "-listen", "-accept", "127.0.0.1:" + std::to_string(port),
              "-cert", cert.string(), "-key", key.string()};
    o.readyText = "ACCEPT";
    o.withStdin = true;
    ASSERT_EQ(server.start(o), "");
    info.gatewayPort = port;
  }

  BrenlocFunctionTable t{};
  testsupport::TestPki pki;
  LgpGatewayInfo info;
};

// An even UDP port whose next four even ports are free too, on any address:
// a client port range of this test's own.
uint16_t freeEvenUdpRange() {
  for (;;) {
    // The client binds any address: a port free on loopback alone is not enough.
    const uint16_t low = testsupport::reservedLoopbackPorts(10, true);
    if (low == 0) return 0;
    bool free = true;
    for (uint16_t p = low; p <= low + 8 && free; p += 2) {
      int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(p);
      free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(fd);
    }
    if (free) return low;
  }
}

// One gateway session: DTLS from an even port of the client range (or, when
// another program holds all of it, from a port the system picks), the
// ticket preamble, Allocate, ChannelBind to the display host, an echo
// through the relay, a Refresh, and the release with LIFETIME 0 when the
// socket closes.
class TurnClientSession : public TurnClient, public ::testing::WithParamInterface<bool> {};

TEST_P(TurnClientSession, ThroughTheGatewayAndCoturnToTheDisplayHost) {
  PORTIVO_REQUIRE_PROGRAM("turnserver");
  const bool rangeTaken = GetParam();
  const uint16_t low = freeEvenUdpRange();
  ASSERT_NE(low, 0) << "no client port range left to reserve";
  info.gUDPGraphicsLowestClientPort = low;
  info.gUDPGraphicsHighestClientPort = uint16_t(low + 9);
  std::vector<int> holders;
  for (uint16_t p = low; rangeTaken && p <= low + 8; p += 2) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(p);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << p;
    holders.push_back(fd);
  }
  EchoHost host;
  uint16_t turnPort = testsupport::reservedLoopbackUdpPort();
  testsupport::PeerProcess turn;
  testsupport::PeerOptions to;
  to.argv = {"turnserver", "-n", "--no-auth", "--listening-ip=127.0.0.1", "--listening-port=" + std::to_string(turnPort),
             "--relay-ip=127.0.0.1", "--allow-loopback-peers", "--no-tls", "--no-dtls", "--no-tcp", "--no-tcp-relay",
             "--no-cli", "--relay-threads=1", "--log-file=stdout", "--simple-log",
             "--pidfile=" + (tmp / "turn.pid").string(), "--db=" + (tmp / "turndb").string()};
  to.readyText = "SQLite DB connection success";
  ASSERT_EQ(turn.start(to), "");

  uint16_t gatePort = testsupport::reservedLoopbackUdpPort();
  testsupport::PeerProcess gate;
  testsupport::PeerOptions go;
  go.argv = {LGPGATE_PATH, "--listen", std::to_string(gatePort), "--cert", pki.serverCert.string(), "--key",
             pki.serverKey.string(), "--turn", std::to_string(turnPort), "--host-port", std::to_string(host.port),
             "--ticket", kTicket, "--new-ticket", kNewTicket};
  go.readyText = "READY";
  ASSERT_EQ(gate.start(go), "");
  info.gatewayPort = gatePort;

  TimerPass timers;
  {
    DTLSSocket s;
    s.setGatewayInfo(&info);
    ASSERT_NO_THROW(s.connect("", 3224)) << gate.output();
    EXPECT_TRUE(s.tunnelConnected());
    EXPECT_TRUE(s.connect()) << "a second connect keeps the tunnel";

    std::string out = gate.output();
    size_t at = out.find("client port ");
    ASSERT_NE(at, std::string::npos) << out;
    int localPort = std::atoi(out.c_str() + at + 12);
    if (rangeTaken) {
      EXPECT_TRUE(localPort < low || localPort > low + 8) << localPort;
    } else {
      EXPECT_GE(localPort, low);
      EXPECT_LE(localPort, low + 8);
      EXPECT_EQ(localPort % 2, 0);
    }
    EXPECT_NE(out.find("preamble ok"), std::string::npos) << out;
    EXPECT_EQ(gTickets.newTicket, kNewTicket);
    EXPECT_EQ(gTickets.oldTicket, kTicket);
    EXPECT_NE(out.find("client Allocate request lifetime=1800 even-port=128 transport=17 software=Orvane-KQ"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("turn Allocate success"), std::string::npos) << out;
    EXPECT_NE(out.find("relayed=127.0.0.1:"), std::string::npos) << out;
    EXPECT_NE(out.find("client ChannelBind request"), std::string::npos) << out;
    EXPECT_NE(out.find("peer=127.0.0.1:" + std::to_string(host.port)), std::string::npos) << out;
    EXPECT_NE(out.find("turn ChannelBind success"), std::string::npos) << out;

    // The echo through the relay, then the size limit of one datagram.
    unsigned char buf[4096];
    struct Send {
      int length;
      bool sent;
      int room;  // the reader's buffer
      int got;
    } sends[] = {{5, true, 4096, 5}, {2045, false, 4096, 0}, {2044, true, 4096, 2044}, {1500, true, 1412, 1412}};
    for (const Send& c : sends) {
      std::string payload(size_t(c.length), char('a' + c.length % 26));
      EXPECT_EQ(s.write(reinterpret_cast<const unsigned char*>(payload.data()), c.length), c.sent) << c.length;
      if (!c.sent) continue;
      int n = -1;
      for (int i = 0; i < 20 && n <= 0; ++i) n = s.recv(buf, c.room);
      ASSERT_EQ(n, c.got) << gate.output();
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size_t(n)), payload.substr(0, size_t(c.got)));
    }
    // Nothing more on the channel: three attempts, then would-block.
    EXPECT_EQ(s.recv(buf, sizeof buf), -1);
    EXPECT_EQ(s.getError(), 35);

    EXPECT_TRUE(gate.waitForOutput("client Refresh request lifetime=600", 20s)) << gate.output();
    // The refresh's answer is read by the reader, as in a session.
    for (int i = 0; i < 5 && gate.output().find("turn Refresh success") == std::string::npos; ++i)
      s.recv(buf, sizeof buf);
    EXPECT_NE(gate.output().find("turn Refresh success lifetime=600"), std::string::npos) << gate.output();
  }
  // The close sent the release and freed the tunnel before it returned: a
  // process that exits next no longer races the tunnel's thread.
  EXPECT_EQ(liveTunnelCount(), 0);
  EXPECT_TRUE(gate.waitForOutput("client Refresh request lifetime=0", 20s)) << gate.output();
  EXPECT_TRUE(gate.waitForOutput("turn Refresh success lifetime=0", 20s)) << gate.output();

  std::string logged = traceBytes();
  EXPECT_NE(logged.find("start_tunneling_connection"), std::string::npos);
  EXPECT_EQ(logged.find(kTicket), std::string::npos);
  EXPECT_EQ(logged.find(kNewTicket), std::string::npos);
  for (int fd : holders) ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(ClientPorts, TurnClientSession, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "RangeTaken" : "RangeFree"; });

// The set-up's failures against openssl s_server: a certificate the host
// does not trust, a gateway of another name, a ticket that cannot be had.
TEST_F(TurnClient, SetUpFailsAgainstTheWrongGateway) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  struct Case {
    const char* what;
    bool selfSigned;
    const char* name;
    bool noTicket;
  } cases[] = {
      {"untrusted certificate", true, "gate.test", false},
      {"wrong name", false, "other.test", false},
      {"no ticket", false, "gate.test", true},
  };
  for (const Case& c : cases) {
    testsupport::PeerProcess server;
    startSServer(server, c.selfSigned ? pki.selfSignedCert : pki.serverCert,
                 c.selfSigned ? pki.selfSignedKey : pki.serverKey);
    std::strcpy(info.v, c.name);
    gTickets.failCheckOut = c.noTicket;
    DTLSSocket s;
    s.setGatewayInfo(&info);
    try {
      s.connect("", 3224);
      ADD_FAILURE() << c.what << ": connected";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "DTLS Tunneling connection setup FAILED") << c.what;
    }
    EXPECT_FALSE(s.tunnelConnected()) << c.what;
    // Only the failed ticket reaches the preamble stage; nothing is sent then.
    EXPECT_EQ(gTickets.checkedOut.load(), c.noTicket ? 1 : 0) << c.what;
    gTickets.checkedOut = 0;
  }
}

// s_server completes the handshake but never answers the preamble: eight
// sends on the growing schedule, then failure.
TEST_F(TurnClient, SilentPreambleFailsAfterEightSends) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  testsupport::PeerProcess server;
  startSServer(server, pki.serverCert, pki.serverKey);
  platform::ManualClock manual(1'000'000'000);
  platform::setClock(&manual);
  std::atomic<bool> done{false};
  std::thread ticker([&] {
    while (!done) {
      manual.advanceMs(50);
      std::this_thread::sleep_for(1ms);
    }
  });
  DTLSSocket s;
  s.setGatewayInfo(&info);
  bool threw = false;
  uint64_t start = manual.monotonicMs();
  try {
    s.connect("", 3224);
  } catch (const std::runtime_error&) {
    threw = true;
  }
  uint64_t spent = manual.monotonicMs() - start;
  done = true;
  ticker.join();
  platform::setClock(nullptr);
  EXPECT_TRUE(threw);
  // 500 + 1000 + ... + 32000 + 32000 ms of waiting.
  EXPECT_GE(spent, 95'500u);
  server.waitForOutput(std::string(kTicket), 2s);
  std::string out = server.output();
  int sends = 0;
  for (size_t at = out.find(kTicket); at != std::string::npos; at = out.find(kTicket, at + 1)) ++sends;
  EXPECT_EQ(sends, 8) << out;
  s.close();
}

}  // namespace
