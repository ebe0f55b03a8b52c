// Session reliability over loopback: the socket layer against the test host
// (tools/cgphost), the keep-alive rules on a manual clock, and the transport
// driver over CGP through a relay that is killed and restarted mid-stream.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/driver_table.h"
#include "engine/core/status.h"
#include "platform/clock.h"
#include "profile_map.h"
#include "runtime/module.h"
#include "runtime/time.h"
#include "runtime/timer.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/scripted_peer.h"
#include "support/temp_dir.h"
#include "transport/address.h"
#include "transport/cgp/cgp_socket.h"
#include "transport/socket_stack.h"
#include "transport/td.h"
#include "transport/td_codes.h"
#include "transport/tls/ssl_socket.h"
#include "transport/winsock.h"

namespace {

using namespace std::chrono_literals;
using testsupport::PeerProcess;

std::filesystem::path hostProgram() {
  // build/tests/transport/transport_tests -> build/tools/cgphost/cgphost
  auto exe = std::filesystem::read_symlink("/proc/self/exe");
  return exe.parent_path().parent_path().parent_path() / "tools" / "cgphost" / "cgphost";
}

struct CgpHost {
  ~CgpHost() {
    if (testing::Test::HasFailure()) std::fprintf(stderr, "host output:\n%s\n", process.output().c_str());
  }
  PeerProcess process;
  uint16_t port = testsupport::reservedLoopbackPort();
  void start(std::vector<std::string> extra = {}) {
    ASSERT_TRUE(std::filesystem::exists(hostProgram())) << hostProgram();
    testsupport::PeerOptions o;
    o.argv = {hostProgram().string(), std::to_string(port)};
    o.argv.insert(o.argv.end(), extra.begin(), extra.end());
    o.readyText = "cgphost ready";
    ASSERT_EQ(process.start(o), "");
  }
};

// Forwards bytes between 127.0.0.1:port and a target port; kill() drops
// every connection and the listener, start() listens again on the same port.
class Relay {
 public:
  Relay(uint16_t target) : target_(target), port_(testsupport::reservedLoopbackPort()) {}
  ~Relay() { kill(); }
  uint16_t port() const { return port_; }
  bool start() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = loopback(port_);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 4) != 0) return false;
    stop_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
  }
  void kill() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
  }
  uint64_t forwarded() const { return forwarded_.load(); }

 private:
  static sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }
  void run() {
    std::vector<std::pair<int, int>> pairs;
    char buf[8192];
    while (!stop_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (auto& [a, b] : pairs) {
        fds.push_back({a, POLLIN, 0});
        fds.push_back({b, POLLIN, 0});
      }
      ::poll(fds.data(), fds.size(), 20);
      std::vector<std::pair<int, int>> alive;
      for (size_t i = 0; i < pairs.size(); ++i) {
        bool ok = true;
        for (int side = 0; side < 2 && ok; ++side) {
          if (!(fds[1 + 2 * i + side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          int from = side ? pairs[i].second : pairs[i].first, to = side ? pairs[i].first : pairs[i].second;
          ssize_t n = ::recv(from, buf, sizeof buf, 0);
          ok = n > 0 && testsupport::ScriptedPeer::writeAll(to, buf, size_t(n));
          if (ok) forwarded_ += uint64_t(n);
        }
        if (ok) {
          alive.push_back(pairs[i]);
        } else {
          ::close(pairs[i].first);
          ::close(pairs[i].second);
        }
      }
      pairs.swap(alive);
      if (fds[0].revents & POLLIN) {
        int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        int t = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(target_);
        if (c >= 0 && t >= 0 && ::connect(t, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
          pairs.push_back({c, t});
        } else {
          if (c >= 0) ::close(c);
          if (t >= 0) ::close(t);
        }
      }
    }
    for (auto& [a, b] : pairs) {
      ::close(a);
      ::close(b);
    }
    ::close(listener_);
    listener_ = -1;
  }

  uint16_t target_;
  uint16_t port_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> forwarded_{0};
  std::thread thread_;
};

std::vector<uint8_t> address(uint16_t port) {
  std::vector<uint8_t> a(kWsAddrSize, 0);
  EXPECT_EQ(generic_resolve_single("127.0.0.1", a.data()), 0);
  generic_set_port(a.data(), port);
  return a;
}

// ---- the keep-alive rules ----

TEST(CgpRules, KeepAliveMinimumAndWarning) {
  struct {
    uint32_t interval;
    bool resuming;
    uint32_t minimum;
  } minimums[] = {{3000, false, 25000}, {20000, false, 30000}, {20000, true, 60000}, {3000, true, 50000}};
  for (auto& c : minimums) EXPECT_EQ(CgpKeepAliveMinimum(c.interval, c.resuming), c.minimum) << c.interval;

  struct {
    uint32_t warning, lastRead, reconnectStart, now, interval;
    bool due;
  } warnings[] = {
      {10, 1000, 0, 1000 + 13001, 3000, true},
      {10, 1000, 0, 1000 + 13000, 3000, false},
      {0, 1000, 0, 1000 + 60000, 3000, false},        // no warnings configured
      {10, 0, 0, 60000, 3000, false},                 // warned already: last read cleared
      {10, 1000, 500, 500 + 245000, 3000, false},     // reconnect too long ago
      {10, 1000, 500, 500 + 200000, 3000, true},
  };
  for (auto& c : warnings)
    EXPECT_EQ(CgpWarningDue(c.warning, c.lastRead, c.reconnectStart, c.now, c.interval), c.due) << c.now;
}

// ---- the socket layer against the host ----

class CgpLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setClock(&clock_);
    Time_getMilliseconds();  // the engine clock's origin; then away from 0, which means "unset"
    clock_.advanceMs(1000);
    ASSERT_EQ(WSAStartup(), 0);
    CgpRegisterLayer();
  }
  void TearDown() override {
    if (s_ != -1) StackCloseSocket(s_);
    CGP_Reset();
    platform::setClock(nullptr);
  }

  // A fresh stack and session to the host; returns once the proxy channel
  // carries an echo, so the server keep-alive interval is known.
  void open(uint16_t cgpPort, int warning, uint32_t bufferSize = 1460) {
    CGP_Reset();
    CgpConnectConfig cfg{};
    cfg.port = cgpPort;
    cfg.OutBufLength = bufferSize;
    cfg.timeToLive = 180;
    cfg.warningTime = warning;
    ProxyCfgData proxy{};
    proxy.type = ProxyDirect;
    TdTlsConfig tls{};
    ASSERT_EQ(ProxyBuildSocketStack(&proxy, &tls, &cfg), 0);
    ASSERT_EQ(CGP_IsEnabled(), 1);
    s_ = StackSocket(kWsAfInet, kWsSockStream, kWsIpProtoTcp);
    ASSERT_NE(s_, -1);
    auto a = address(7777);
    ASSERT_EQ(StackConnect(s_, a.data(), a[0]), 0);
    uint32_t on = 1;
    ASSERT_EQ(ioctlsocket(StackGetSocket(s_), kWsFionbio, &on), 0);
    ASSERT_EQ(echo("hello"), "hello") << "status " << CGP_Status() << " notices " << notices_.size() << " last "
                                      << (notices_.empty() ? 0 : notices_.back());
  }

  // Sends text and pumps until it comes back (real time; the manual clock stands still).
  std::string echo(const std::string& text, size_t expect = std::string::npos) {
    if (expect == std::string::npos) expect = text.size();
    auto deadline = std::chrono::steady_clock::now() + 10s;
    size_t sent = 0;
    std::string got;
    char buf[2048];
    while (got.size() < expect && std::chrono::steady_clock::now() < deadline) {
      if (sent < text.size()) {
        int n = StackSend(s_, text.data() + sent, int(text.size() - sent), 0);
        if (n > 0) sent += size_t(n);
      }
      int n = StackRecv(s_, buf, sizeof buf, 0);
      int e = n < 0 ? StackGetLastError() : 0;
      notices_.push_back(n < 0 ? e : 0);
      for (int k; (k = CGPReadQueued(reinterpret_cast<uint8_t*>(buf), sizeof buf)) > 0;) got.append(buf, size_t(k));
      if (n < 0 && e == WSAEWOULDBLOCK) std::this_thread::sleep_for(2ms);
    }
    return got;
  }

  int recvError() {
    char buf[64];
    int n = StackRecv(s_, buf, sizeof buf, 0);
    return n < 0 ? StackGetLastError() : 0;
  }

  platform::ManualClock clock_{uint64_t(1'000'000) * 1'000'000};
  int s_ = -1;
  std::vector<int> notices_;
};

TEST_F(CgpLayer, WouldBlockAfterSilenceGivesWarningTimeoutOrNothing) {
  CgpHost host;
  host.start({"--silent"});
  struct {
    int warning;
    uint64_t silentMs;
    int error;
  } cases[] = {
      {0, 24999, WSAEWOULDBLOCK},
      {0, 25001, CLIENT_STATUS_CGP_DISCONNECT},
      {10, 13000, WSAEWOULDBLOCK},
      {10, 13001, CLIENT_STATUS_CGP_WARNING},
      {10, 25001, CLIENT_STATUS_CGP_DISCONNECT_WARN},
      // Silent for more than 245 s: the session is not resumed, the break is an error.
      {0, 245001, WSAETIMEDOUT},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "warning " << c.warning << " silence " << c.silentMs);
    open(host.port, c.warning);
    ASSERT_EQ(recvError(), WSAEWOULDBLOCK);
    clock_.advanceMs(c.silentMs);
    EXPECT_EQ(recvError(), c.error);
    StackCloseSocket(s_);
    s_ = -1;
  }
}

TEST_F(CgpLayer, TimersFiringDuringReceivesKeepTheStreamIntact) {
  CgpHost host;
  host.start();
  open(host.port, 0);
  // The session's timers fire from the engine loop's timer group; a second
  // thread runs that group while the manual clock moves on.
  TimerHandle probe = nullptr;
  ASSERT_EQ(Tmr_create(kEngineLoopList, 1000, nullptr, [](void*, EngineTimer*) {}, &probe), 0);
  TimerGroup* group = probe->group;
  std::atomic<bool> stop{false};
  std::atomic<int> passes{0};
  std::thread timers([&] {
    while (!stop.load()) {
      clock_.advanceMs(40);
      TmrGroup_pass(nullptr, &group->header);
      ++passes;
      std::this_thread::sleep_for(1ms);
    }
  });
  // The receives go on until timers have fired among them: on a busy
  // machine the timers' thread may start only after forty echoes.
  while (passes.load() == 0) std::this_thread::yield();
  const int before = passes.load();
  int i = 0;
  for (; i < 40 || (passes.load() - before < 3 && i < 100000); ++i) {
    std::string text = "message " + std::to_string(i) + " " + std::string(300, char('a' + i % 26));
    ASSERT_EQ(echo(text), text) << i;
  }
  stop = true;
  timers.join();
  EXPECT_GE(passes.load() - before, 3) << i << " echoes";
  EXPECT_EQ(std::count(notices_.begin(), notices_.end(), CLIENT_STATUS_CGP_DISCONNECT), 0);
  Tmr_destroy(&probe);
}

TEST_F(CgpLayer, WarningOnceThenUnwarnAfterTheNextByte) {
  CgpHost host;
  host.start({"--silent"});
  open(host.port, 10);

  clock_.advanceMs(13001);
  EXPECT_EQ(recvError(), CLIENT_STATUS_CGP_WARNING);
  EXPECT_EQ(recvError(), WSAEWOULDBLOCK);
  notices_.clear();
  ASSERT_EQ(echo("again"), "again");
  // the byte that ended the silence is followed by exactly one unwarn
  std::vector<int> seen = notices_;
  seen.push_back(recvError());
  EXPECT_EQ(std::count(seen.begin(), seen.end(), CLIENT_STATUS_CGP_UNWARN), 1);
  EXPECT_EQ(recvError(), WSAEWOULDBLOCK);
}

TEST_F(CgpLayer, SendTakesAtMostOneBufferAndEverythingEchoesInOrder) {
  CgpHost host;
  host.start({"--ttl", "300"});
  open(host.port, 0, 4096);
  EXPECT_EQ(CGP_GetReliabilityTimeout(), 300);  // from the host's Reliability Parameters
  std::string big(5000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 26);
  EXPECT_EQ(StackSend(s_, big.data(), int(big.size()), 0), 4096);
  // the rest goes in the next send; everything comes back once and in order
  EXPECT_TRUE(echo(big.substr(4096), big.size()) == big);
}

TEST_F(CgpLayer, UnreachableCgpPortFallsBackToThePlainConnection) {
  testsupport::ScriptedPeer peer(testsupport::ScriptedPeer::echo);
  CgpConnectConfig cfg{};
  cfg.port = testsupport::reservedLoopbackPort();  // nothing listens there
  cfg.OutBufLength = 1460;
  ProxyCfgData proxy{};
  proxy.type = ProxyDirect;
  TdTlsConfig tls{};
  ASSERT_EQ(ProxyBuildSocketStack(&proxy, &tls, &cfg), 0);
  s_ = StackSocket(kWsAfInet, kWsSockStream, kWsIpProtoTcp);
  auto a = address(peer.port());
  ASSERT_EQ(StackConnect(s_, a.data(), a[0]), 0);
  s_ = StackGetSocket(s_);
  EXPECT_EQ(CGP_IsEnabled(), 0);
  ASSERT_EQ(StackSend(s_, "plain", 5, 0), 5);
  char buf[8] = {};
  ASSERT_EQ(StackRecv(s_, buf, 5, 0), 5);
  EXPECT_EQ(std::string(buf, 5), "plain");
}

TEST_F(CgpLayer, PortMinusOneLeavesTheLayerBeneath) {
  CgpConnectConfig cfg{};
  cfg.port = -1;
  EXPECT_EQ(CgpLibInit(&cfg), 0);
  ProxyCfgData proxy{};
  proxy.type = ProxyDirect;
  TdTlsConfig tls{};
  ASSERT_EQ(ProxyBuildSocketStack(&proxy, &tls, &cfg), 0);
  EXPECT_EQ(CGP_IsEnabled(), 0);
}

TEST_F(CgpLayer, TicketCheckOutNeedsATicketAndCheckInReplacesIt) {
  CgpSecurityTicket record{};
  uint8_t buffer[16];
  EXPECT_EQ(Cgp_CheckOutTicket(&record, buffer, sizeof buffer), 0);
  const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  CgpSecurityTicket in{0, sizeof bytes, bytes};
  EXPECT_EQ(Cgp_CheckInTicket(&in), 1);
  ASSERT_EQ(Cgp_CheckOutTicket(&record, buffer, sizeof buffer), 1);
  EXPECT_EQ(record.usTicketDataLength, sizeof bytes);
  EXPECT_EQ(std::memcmp(buffer, bytes, sizeof bytes), 0);
  // a buffer too small is left alone, the length still tells what is needed
  uint8_t small[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  ASSERT_EQ(Cgp_CheckOutTicket(&record, small, sizeof small), 1);
  EXPECT_EQ(record.usTicketDataLength, sizeof bytes);
  EXPECT_EQ(small[0], 0xEE);
}

// ---- the transport over CGP through a relay that breaks ----

struct Upper {
  std::string received;
  std::set<OutBuf*> freed;
};
int32_t processInput(void* ctx, const uint8_t* data, uint16_t count) {
  static_cast<Upper*>(ctx)->received.append(reinterpret_cast<const char*>(data), count);
  return 0;
}
void outBufFree(void* ctx, OutBuf* b) { static_cast<Upper*>(ctx)->freed.insert(b); }
void outBufError(void* ctx, OutBuf* b) { static_cast<Upper*>(ctx)->freed.insert(b); }

struct Piece {
  std::vector<uint8_t> memory;
  OutBuf out{};
  explicit Piece(const std::string& bytes) : memory(bytes.begin(), bytes.end()) {
    out.pMemory = memory.data();
    out.pBuffer = memory.data();
    out.ByteCount = uint16_t(memory.size());
  }
};

// The transport driver over session reliability, as the engine drives it.
struct CgpDriver {
  explicit CgpDriver(uint16_t cgpPort, std::map<std::pair<std::string, std::string>, std::string> extra = {}) {
    std::map<std::pair<std::string, std::string>, std::string> settings{{{"Server", "TransportDriver"}, "TCP/IP"},
                              {{"Server", "Address"}, "127.0.0.1:7777"},
                              {{"Server", "CGPAddress"}, "127.0.0.1:" + std::to_string(cgpPort)}};
    settings.insert(extra.begin(), extra.end());
    tdtest::install(settings);
    EXPECT_EQ(TdLoad(&link, nullptr), 0);
    PdOpenBlock block{};
    uint16_t size = sizeof block;
    EXPECT_EQ(ModuleCall(&link, DLLxOPEN, &block, &size), 0);
    setInfo(2, &up);
    connected = setInfo(3) == 0;
  }
  ~CgpDriver() {
    uint16_t size = 0;
    setInfo(4);
    ModuleCall(&link, DLLxCLOSE, nullptr, &size);
    ModuleCall(&link, DLLxUNLOAD, &link, &size);
    Td_setProfileSource(nullptr);
    CGP_Reset();
  }
  int32_t setInfo(uint32_t cls, void* data = nullptr) {
    PdInformation info{cls, data, 0, 0};
    uint16_t sz = sizeof info;
    return ModuleCall(&link, kTdProcSetInfo, &info, &sz);
  }
  int32_t pollOnce() {
    uint16_t sz = 0;
    int32_t rc = ModuleCall(&link, DLLxPOLL, nullptr, &sz);
    reports.insert(rc);
    last = rc;
    return rc;
  }
  void write(const std::string& text) {
    pieces.emplace_back(text);
    OutBuf* b = &pieces.back().out;
    uint16_t sz = 0;
    ModuleCall(&link, kTdProcWrite, &b, &sz);
    sent += text;
  }
  // Polls until done or an error of 1000 or more ends the session.
  template <typename Done>
  bool pollFor(Done done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      if (pollOnce() >= 1000) return false;
      std::this_thread::sleep_for(1ms);
    }
    return done();
  }

  DllLink link{};
  Upper upper;
  PdCallUp up{&upper, nullptr, outBufError, outBufFree, processInput, nullptr, nullptr};
  bool connected = false;
  std::string sent;
  std::deque<Piece> pieces;
  std::set<int32_t> reports;
  int32_t last = 0;
};

TEST(CgpTransport, RelayKilledMidStreamReportsBreakAndResumeAndLosesNothing) {
  CgpHost host;
  host.start();
  Relay relay(host.port);
  ASSERT_TRUE(relay.start());
  CgpDriver d(relay.port());
  ASSERT_TRUE(d.connected);
  EXPECT_EQ(CGP_IsEnabled(), 1);

  int piece = 0;
  auto next = [&] {
    std::string s(700 + piece % 300, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = char('A' + (piece * 31 + i) % 57);
    ++piece;
    return s;
  };
  for (int i = 0; i < 20; ++i) {
    d.write(next());
    ASSERT_TRUE(d.pollFor([&] { return d.upper.received.size() * 2 >= d.sent.size(); }, 10s)) << i;
  }
  // break mid-stream: more output is queued while the relay is down
  relay.kill();
  for (int i = 0; i < 10; ++i) d.write(next());
  ASSERT_TRUE(d.pollFor([&] { return d.reports.count(CLIENT_STATUS_CGP_DISCONNECT) > 0; }, 10s));
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(relay.start());
  for (int i = 0; i < 10; ++i) d.write(next());
  ASSERT_TRUE(d.pollFor([&] { return d.upper.received.size() >= d.sent.size(); }, 30s))
      << d.upper.received.size() << " of " << d.sent.size();
  EXPECT_TRUE(d.reports.count(CLIENT_STATUS_CGP_RECONNECT));
  EXPECT_EQ(d.upper.received, d.sent);
  // nothing more arrives: no byte came twice
  d.pollFor([] { return false; }, 300ms);
  EXPECT_EQ(d.upper.received.size(), d.sent.size());
}

// The host relays the proxied stream to a session host of its own and cuts
// the client's link once: the client reports the break and the resume, and
// the session host sees every byte once, in order, and answers all of them.
TEST(CgpTransport, AForwardingHostThatCutsTheLinkLosesNothing) {
  testsupport::ScriptedPeer session(testsupport::ScriptedPeer::echo);
  CgpHost host;
  host.start({"--forward", session.address(), "--drop-after", "1", "--down", "1"});
  CgpDriver d(host.port);
  ASSERT_TRUE(d.connected);
  int piece = 0;
  auto next = [&] {
    std::string s(300 + piece % 200, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = char('a' + (piece * 7 + i) % 26);
    ++piece;
    return s;
  };
  // Writing on past the cut and the refused reconnects.
  auto until = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < until) {
    d.write(next());
    d.pollFor([] { return false; }, 50ms);
  }
  ASSERT_TRUE(d.pollFor([&] { return d.upper.received.size() >= d.sent.size(); }, 30s))
      << d.upper.received.size() << " of " << d.sent.size() << "\n" << host.process.output();
  EXPECT_TRUE(d.reports.count(CLIENT_STATUS_CGP_DISCONNECT));
  EXPECT_TRUE(d.reports.count(CLIENT_STATUS_CGP_RECONNECT));
  EXPECT_EQ(d.upper.received, d.sent);
  EXPECT_EQ(session.accepted(), 1);  // one session-host connection across the cut
  EXPECT_NE(host.process.output().find("cgphost: forwarding to " + session.address()), std::string::npos);
}

// A relay down for longer than the reliability time-out: reconnecting gives
// up and the session ends with the layer's error, instead of waiting for ever.
TEST(CgpGiveUp, ARelayDownLongerThanTheTtlEndsTheSession) {
  CgpHost host;
  host.start();
  Relay relay(host.port);
  ASSERT_TRUE(relay.start());
  CgpDriver d(relay.port(), {{{"RIVorovu", "SessionReliabilityTTL"}, "1"}});
  ASSERT_TRUE(d.connected);
  d.write("before the break");
  ASSERT_TRUE(d.pollFor([&] { return d.upper.received == d.sent; }, 10s));
  relay.kill();
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(d.pollFor([] { return false; }, 20s)) << "the session never ended";
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(d.reports.count(CLIENT_STATUS_CGP_DISCONNECT));
  EXPECT_FALSE(d.reports.count(CLIENT_STATUS_CGP_RECONNECT));
  EXPECT_EQ(d.last, kTdConnectionError);
  EXPECT_EQ(CGP_Status(), CGP_STAT_RECON_FAILED);
  // One wait of about 3.2 s between tries, then the time-out is past.
  EXPECT_LT(took, 10.0);
}

// Session reliability over TLS through a relay (socat) that ends the TLS
// stream: killed mid-session, it closes the connection without TLS's
// closing alert. That is a break like a closed TCP connection, not the
// session's end: the client reports it, resumes once a relay is back, and
// nothing is lost or repeated.
TEST(CgpOverTls, APeerClosingWithoutItsAlertIsABreakAndTheSessionResumes) {
  ASSERT_FALSE(testsupport::findProgram("socat").empty()) << "socat is not installed";
  testsupport::TempDir dir;
  testsupport::TestPki pki;
  ASSERT_EQ(testsupport::makeTestPki(dir.path(), "localhost", pki), "");
  setenv("SSL_CERT_FILE", pki.caCert.c_str(), 1);
  unsetenv("SSL_CERT_DIR");
  ASSERT_EQ(TlsSocketLayer_register(), 0);
  CgpHost host;
  host.start();
  uint16_t port = testsupport::reservedLoopbackPort();
  // One connection per relay process, so that a kill ends the one the
  // client holds.
  auto relay = [&](PeerProcess& p) {
    testsupport::PeerOptions o;
    o.argv = {"socat", "-d", "-d",
              "OPENSSL-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,cert=" + pki.serverCert.string() +
                  ",key=" + pki.serverKey.string() + ",verify=0",
              "TCP:127.0.0.1:" + std::to_string(host.port)};
    o.readyText = "listening on";
    return p.start(o);
  };
  PeerProcess first, second;
  ASSERT_EQ(relay(first), "");
  // The driver connects to 127.0.0.1; the relay's certificate names localhost.
  CgpDriver d(port, {{{"Server", "SSLEnable"}, "On"},
                     {{"Server", "BrowserProtocol"}, "HTTPonTCP"},
                     {{"Server", "SSLProxyHost"}, "*:" + std::to_string(port)},
                     {{"Server", "SSLCommonName"}, "localhost"}});
  ASSERT_TRUE(d.connected) << first.output();
  d.write("before the break");
  ASSERT_TRUE(d.pollFor([&] { return d.upper.received == d.sent; }, 10s))
      << d.upper.received << " last " << d.last << "\n" << first.output();
  ::kill(first.pid(), SIGKILL);
  d.write(" while away");
  ASSERT_TRUE(d.pollFor([&] { return d.reports.count(CLIENT_STATUS_CGP_DISCONNECT) > 0; }, 10s))
      << "the session ended at the close: " << d.last;
  ASSERT_EQ(relay(second), "");
  d.write(" after");
  ASSERT_TRUE(d.pollFor([&] { return d.upper.received.size() >= d.sent.size(); }, 30s))
      << d.upper.received << " last " << d.last;
  EXPECT_TRUE(d.reports.count(CLIENT_STATUS_CGP_RECONNECT));
  EXPECT_EQ(d.upper.received, d.sent);
}

// A host's Reliability Parameters with a time-out of 0 keep the client's own.
TEST(CgpGiveUp, AHostTtlOfZeroKeepsTheClientsTtl) {
  struct Case {
    const char* hostTtl;
    int expected;
  } cases[] = {{"0", 240}, {"300", 300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hostTtl);
    CgpHost host;
    host.start({"--ttl", c.hostTtl});
    CgpDriver d(host.port, {{{"RIVorovu", "SessionReliabilityTTL"}, "240"}});
    ASSERT_TRUE(d.connected);
    d.write("hello");
    ASSERT_TRUE(d.pollFor([&] { return d.upper.received == d.sent; }, 10s));
    EXPECT_EQ(CGP_GetReliabilityTimeout(), c.expected);
  }
}

}  // namespace

// The session screen's disconnect sets gCgpStopReconnecting: a break then
// starts no reconnection and the session ends at once; the next connection's
// layer clears the flag and marks session reliability active.
TEST(CgpStop, ABreakAfterTheStopStartsNoReconnection) {
  CgpHost host;
  host.start();
  Relay relay(host.port);
  ASSERT_TRUE(relay.start());
  gCgpStopReconnecting = true;
  CgpDriver d(relay.port());
  ASSERT_TRUE(d.connected);
  EXPECT_FALSE(gCgpStopReconnecting.load());
  EXPECT_TRUE(gSessionReliabilityActive.load());
  d.write("before the break");
  ASSERT_TRUE(d.pollFor([&] { return d.upper.received == d.sent; }, 10s));
  gCgpStopReconnecting = true;
  relay.kill();
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(d.pollFor([] { return false; }, 20s)) << "the session never ended";
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_FALSE(d.reports.count(CLIENT_STATUS_CGP_RECONNECT));
  EXPECT_LT(took, 3.0);
  gCgpStopReconnecting = false;
}
