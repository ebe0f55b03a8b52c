// Failures that must not pass for success: a proxy that answers CONNECT
// with 200 and then says nothing is no server that answered.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "app_run.h"
#include "support/peer.h"
#include "support/scripted_peer.h"
#include "support/pki.h"
#include "support/temp_dir.h"
#include "desktop_host.h"
#include "testhost_lib.h"
#include "wiring_host.h"

namespace {

// An HTTP proxy that takes every CONNECT with 200 and then holds the tunnel
// open without a byte more.
class SilentTunnelProxy {
 public:
  SilentTunnelProxy() {
    fd_ = testsupport::listenOnLoopback(&port_);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        clients_.push_back(c);
        std::string head;
        char ch;
        while (head.find("\r\n\r\n") == std::string::npos && ::recv(c, &ch, 1, 0) == 1) head += ch;
        if (head.rfind("CONNECT ", 0) == 0) ++connects_;
        const char answer[] = "HTTP/1.1 200 Connection established\r\n\r\n";
        ::send(c, answer, sizeof answer - 1, MSG_NOSIGNAL);
      }
    });
  }
  ~SilentTunnelProxy() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
    for (int c : clients_) ::close(c);
  }
  uint16_t port() const { return port_; }
  int connects() const { return connects_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<int> connects_{0};
  std::vector<int> clients_;
  std::thread thread_;
};

TEST(FailureIsFailure, AProxysSilentTunnelFailsTheVerification) {
  testsupport::TempDir home;
  SilentTunnelProxy proxy;
  std::string out;
  int status = testsupport::runCommand("env -u no_proxy -u NO_PROXY https_proxy=http://127.0.0.1:" +
                                           std::to_string(proxy.port()) + " PORTIVO_HOME='" + home.path().string() +
                                           "' " PORTIVO_APP_BINARY " --verify https://localhost:9/Orvane/Store 2>&1",
                                       &out);
  EXPECT_GT(proxy.connects(), 0) << out;
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("Server type: 9 FAILED"), std::string::npos) << out;
}

// The test host's desktop (some thousands of bytes) through a relay that
// passes the host's first K bytes, then sends garbage in place of the rest;
// closed in order after it, or held open.
struct Relayed {
  int status = -1;
  std::string output, lastLine;
  double seconds = 0;
  bool garbageSent = false;
};
// What goes in place of the host's bytes after the first K: 600 fixed
// bytes, the host's own with about 1 % of their bits flipped (the relay
// goes on), or 256 KB of random bytes.
enum class Garbage { Fixed, Flips, Random };
Relayed relayGarbage(size_t k, bool holdOpen, const std::string& extra, Garbage kind = Garbage::Fixed,
                     unsigned seed = 1) {
  testhost::TestHost host;
  EXPECT_TRUE(host.listen()) << host.error();
  testhost::HostOptions options;
  options.timeoutMs = 5000;
  // A client that can still show the desktop asks for its redraw as soon as
  // the first frames are up; one that has not by then asks only at its 40 s
  // show timer, so a longer wait would add nothing but time.
  constexpr int kRedrawWaitMs = 3000;
  // A host that gave up (garbled answers from the client) hangs up, as a
  // host does, rather than holding the client to its silence limit.
  std::thread served([&] {
    if (host.accept(options) && !testhost::tenvex::PlayDesktopShown(host, options, kRedrawWaitMs)) host.hangUp();
  });
  std::atomic<bool> garbageWent{false};
  testsupport::ScriptedPeer relay([&, k, holdOpen, kind, seed](int client) {
    std::mt19937 random(seed);
    int up = testsupport::connectToLoopback(host.port());
    if (up < 0) return;
    size_t passed = 0;
    bool garbageSent = false;
    pollfd fds[2] = {{client, POLLIN, 0}, {up, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) break;
      char b[4096];
      if (fds[0].revents) {
        ssize_t n = ::recv(client, b, sizeof b, 0);
        if (n <= 0) break;
        if (!garbageSent) testsupport::ScriptedPeer::writeAll(up, b, size_t(n));
      }
      if (fds[1].revents && !garbageSent) {
        const bool flipping = kind == Garbage::Flips && passed >= k;
        ssize_t n = ::recv(up, b, flipping ? sizeof b : std::min(sizeof b, k - passed), 0);
        if (n <= 0) break;
        if (flipping) {
          for (ssize_t i = 0; i < n; ++i)
            for (int bit = 0; bit < 8; ++bit)
              if (random() % 100 == 0) b[i] = char(b[i] ^ (1 << bit));
          garbageWent = true;
          testsupport::ScriptedPeer::writeAll(client, b, size_t(n));
          continue;
        }
        testsupport::ScriptedPeer::writeAll(client, b, size_t(n));
        passed += size_t(n);
        if (passed == k && kind == Garbage::Flips) continue;
        if (passed == k) {
          std::string junk;
          if (kind == Garbage::Random)
            for (int i = 0; i < 256 * 1024; ++i) junk += char(random() & 0xFF);
          else
            for (int i = 0; i < 600; ++i) junk += char((i * 37 + 11) & 0xFF);
          garbageWent = true;  // before the client can see it and end
          testsupport::ScriptedPeer::writeAll(client, junk.data(), junk.size());
          garbageSent = true;
          ::close(up);
          up = -1;
          fds[1].fd = -1;
          // An orderly close (what the client sent is read to its end, so
          // no reset comes first and passes for the failure).
          if (!holdOpen) ::shutdown(client, SHUT_WR);
        }
      }
    }
    if (up >= 0) ::close(up);
  });
  testsupport::TempDir dir;
  auto file = dir.write("session.rxp", "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=" +
                                           relay.address() + "\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n" +
                                           extra + "\r\n[RIVorovu]\r\nDesiredHRES=800\r\nDesiredVRES=600\r\n");
  auto start = std::chrono::steady_clock::now();
  apptest::AppRun run = apptest::runAppIn(dir, file.string(), false);
  Relayed r;
  r.status = run.status;
  r.output = run.all;
  r.lastLine = run.lines.empty() ? std::string() : run.lines.back();
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  served.join();
  r.garbageSent = garbageWent;
  return r;
}

// Garbage in place of the host's first command (100), in its handshake
// (150) or in its drawing (300, 700), then an orderly close: never a
// session that ended.
TEST(FailureIsFailure, GarbageFromTheHostIsNeverASessionThatEnded) {
  for (size_t k : {100, 150, 300, 700}) {
    SCOPED_TRACE(k);
    Relayed r = relayGarbage(k, false, "");
    ASSERT_TRUE(r.garbageSent) << r.output;
    EXPECT_EQ(r.status, 4) << r.output;
    EXPECT_EQ(r.lastLine.find(" ended"), std::string::npos) << r.output;
    EXPECT_NE(r.lastLine.find(" failed"), std::string::npos) << r.output;
  }
}

// The host's own bytes with about 1 % of their bits flipped after its first
// K: a damaged stream is never a session that ended, whatever the flips hit.
// Each run below reaches a layer of its own that finds the damage (which one
// a run reaches can shift with timing, so the graphics channel has several).
TEST(FailureIsFailure, FlippedBitsFromTheHostAreNeverASessionThatEnded) {
  struct Run {
    size_t k;
    unsigned seed;
    const char* reaches;
  } runs[] = {
      {100, 1, "the graphics channel, which ends the session itself"},
      {100, 3, "the graphics channel, which ends the session itself"},
      {100, 4, "the graphics channel, which ends the session itself"},
      {100, 5, "the graphics channel, which ends the session itself"},
      {150, 1, "the graphics channel, which ends the session itself"},
      {150, 2, "the graphics channel's command parser; the host then ends the session in order"},
      {150, 5, "the command stream's format"},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE("K " + std::to_string(run.k) + ", seed " + std::to_string(run.seed) + ": " + run.reaches);
    Relayed r = relayGarbage(run.k, false, "", Garbage::Flips, run.seed);
    ASSERT_TRUE(r.garbageSent) << r.output;
    EXPECT_EQ(r.status, 4) << r.output;
    EXPECT_EQ(r.lastLine.find(" ended"), std::string::npos) << r.output;
    EXPECT_NE(r.lastLine.find(" failed"), std::string::npos) << r.output;
  }
}

// The relay itself passes a whole session unchanged: one that ended.
TEST(FailureIsFailure, TheRelayWithoutGarbageIsASessionThatEnded) {
  Relayed r = relayGarbage(size_t(-1), false, "");
  EXPECT_FALSE(r.garbageSent) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.lastLine.find(" ended"), std::string::npos) << r.output;
}

// Connected is not negotiated: garbage after the first bytes, the
// connection held open, ends by the negotiation limit, not the silence one.
TEST(FailureIsFailure, GarbageHeldOpenEndsByTheNegotiationLimit) {
  Relayed r = relayGarbage(150, true, "HostNegotiationTimeout=2000\r\n");
  ASSERT_TRUE(r.garbageSent) << r.output;
  EXPECT_EQ(r.status, 4) << r.output;
  EXPECT_NE(r.lastLine.find("error 1058"), std::string::npos) << r.output;
  EXPECT_LT(r.seconds, 30.0) << r.output;
}

// The same with 256 KB of random bytes held open: whatever they parse as,
// the limit is due from the first poll. Seed 1's bytes break the command
// format before the host negotiated; seed 7's first form one long command
// that is held open, which must not count as negotiated.
TEST(FailureIsFailure, RandomBytesHeldOpenEndByTheNegotiationLimit) {
  for (unsigned seed : {1u, 7u}) {
    SCOPED_TRACE(seed);
    Relayed r = relayGarbage(150, true, "HostNegotiationTimeout=2000\r\n", Garbage::Random, seed);
    ASSERT_TRUE(r.garbageSent) << r.output;
    EXPECT_EQ(r.status, 4) << r.output;
    EXPECT_NE(r.lastLine.find("error 1058"), std::string::npos) << r.output;
    EXPECT_LT(r.seconds, 30.0) << r.output;
  }
}

// Session reliability that loses host and gateway mid-session gives up once
// its time is out: the user is told the connection was lost, as without
// reliability, and the run fails.
TEST(FailureIsFailure, ReliabilityLostTellsTheConnectionWasLost) {
  auto cgphost = apptest::cgpHostProgram();
  ASSERT_TRUE(std::filesystem::exists(cgphost)) << cgphost;
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  testsupport::PeerProcess cgp;
  const uint16_t cgpPort = testsupport::reservedLoopbackPort();
  testsupport::PeerOptions o;
  o.argv = {cgphost.string(), std::to_string(cgpPort), "--forward", "127.0.0.1:" + std::to_string(host.port()),
            "--ttl", "3"};
  o.readyText = "cgphost ready";
  ASSERT_EQ(cgp.start(o), "");
  testhost::HostOptions options;
  options.timeoutMs = 30000;
  std::atomic<bool> negotiated{false}, killed{false};
  std::thread peer([&] {
    // The desktop drawn and shown: the client asks for its redraw once its
    // screen is up.
    int channel = -1;
    std::vector<testhost::wiring::RedrawRect> rects;
    negotiated = host.accept(options) && testhost::tenvex::DrawDesktop(host, options, &channel) &&
                 testhost::wiring::WaitForRedraw(host, &rects, 15000);
    // Held until both are killed.
    testhost::ClientCommand c;
    while (negotiated && !killed && host.readClientCommand(&c, 200)) {
    }
  });
  testsupport::TempDir dir;
  auto file = dir.write("session.rxp", "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:" +
                                           std::to_string(host.port()) +
                                           "\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\nCGPAddress=*:" +
                                           std::to_string(cgpPort) +
                                           "\r\n\r\n[RIVorovu]\r\nDesiredHRES=800\r\nDesiredVRES=600\r\n");
  apptest::AppRun run;
  std::thread app([&] { run = apptest::runAppIn(dir, file.string(), false); });
  const bool wasNegotiated = apptest::waitFor([&] { return negotiated.load(); });
  cgp.stop();
  killed = true;
  peer.join();
  host.hangUp();
  app.join();
  ASSERT_TRUE(wasNegotiated) << host.error() << run.all;
  EXPECT_EQ(run.status, 4) << run.all;
  bool told = false;
  for (const auto& l : run.lines)
    if (l.rfind("alert: ", 0) == 0 && l.find("The connection to the server was lost.") != std::string::npos) told = true;
  EXPECT_TRUE(told) << run.all;
  ASSERT_FALSE(run.lines.empty());
  EXPECT_NE(run.lines.back().find("was lost"), std::string::npos) << run.all;
}

}  // namespace
