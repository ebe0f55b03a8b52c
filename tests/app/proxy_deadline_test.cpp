// A whole session through an HTTP proxy (tinyproxy) whose answers a relay
// in front of it holds back: without a "ProxyTimeout" the proxy has its
// default 5 s to answer, and a proxy slower than that fails with its text.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/hosted_session.h"
#include "support/peer.h"
#include "support/scripted_peer.h"
#include "support/temp_dir.h"
#include "testhost_lib.h"

namespace {

using testsupport::ScriptedPeer;

int connectLoopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Copies from one descriptor to the other until either side ends; the
// first bytes wait `delay` first.
void pump(int from, int to, std::chrono::milliseconds delay) {
  char b[16384];
  bool first = true;
  for (;;) {
    ssize_t n = ::recv(from, b, sizeof b, 0);
    if (n <= 0) break;
    if (first) std::this_thread::sleep_for(delay);
    first = false;
    if (!ScriptedPeer::writeAll(to, b, size_t(n))) break;
  }
  ::shutdown(to, SHUT_WR);
}

class ProxyDeadline : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    proxyPort = testsupport::reservedLoopbackPort();
  }
  std::string startTinyproxy(uint16_t hostPort) {
    std::string conf = "Port " + std::to_string(proxyPort) + "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\n" +
                       "LogLevel Info\nMaxClients 20\nConnectPort " + std::to_string(hostPort) + "\n";
    auto file = tmp.write("tinyproxy.conf", conf);
    testsupport::PeerOptions o;
    o.argv = {"tinyproxy", "-d", "-c", file.string()};
    o.readyTcpPort = proxyPort;
    return tinyproxy.start(o);
  }
  // The launch file of a session through the relay, with no time-out set.
  static std::string launchFile(uint16_t hostPort, uint16_t relayPort) {
    return "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:" + std::to_string(hostPort) +
           "\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n\r\n[RIVorovu]\r\nDesiredHRES=800\r\n"
           "DesiredVRES=600\r\nProxyType=Secure\r\nProxyHost=127.0.0.1:" +
           std::to_string(relayPort) + "\r\n";
  }

  uint16_t proxyPort = 0;
  testsupport::PeerProcess tinyproxy;
};

TEST_F(ProxyDeadline, ASlowProxyGetsItsDefaultTimeAndASlowerOneFailsWithItsText) {
  PORTIVO_REQUIRE_PROGRAM("tinyproxy");
  // The default is 5 s. The slow answer leaves 1.5 s of it spare: at 4.5 s,
  // two loaded cores' scheduling used up the rest.
  struct Case {
    int delayMs;
    bool runs;
  } cases[] = {{1500, true}, {3500, true}, {6000, false}};
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  ASSERT_EQ(startTinyproxy(host.port()), "");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.delayMs) + " ms");
    const auto delay = std::chrono::milliseconds(c.delayMs);
    ScriptedPeer relay([&](int client) {
      int proxy = connectLoopback(proxyPort);
      if (proxy < 0) return;
      std::thread up([&] { pump(client, proxy, std::chrono::milliseconds(0)); });
      pump(proxy, client, delay);
      up.join();
      ::close(proxy);
    });
    testhost::HostOptions options;
    auto script = [&]() -> bool {
      if (!c.runs) return true;  // the proxy's answer comes too late for any connection
      return host.serve(testhost::StandardSession(options), options);
    };
    auto session = testsupport::RunHostedSession(host, script, launchFile(host.port(), relay.port()), 30000);
    ASSERT_TRUE(session.served) << session.log;
    if (c.runs) {
      EXPECT_EQ(session.result.exitCode, 0) << session.result.message;
    } else {
      EXPECT_EQ(session.result.exitCode, 4) << session.result.message;
      EXPECT_NE(session.result.message.find("the proxy server did not answer in time"), std::string::npos)
          << session.result.message;
    }
  }
}

}  // namespace
