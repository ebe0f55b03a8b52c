// The launch file's proxy keys reach the transport driver's connect.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/driver_table.h"
#include "runtime/module.h"
#include "support/peer.h"
#include "support/scripted_peer.h"
#include "support/temp_dir.h"
#include "transport/proxy/proxy_layer.h"
#include "transport/socket_stack.h"
#include "transport/td.h"
#include "transport/td_codes.h"
#include "transport/winsock.h"
#include "transport_session.h"

namespace {

using testsupport::ScriptedPeer;
using tdtest::Settings;

class ProxyDriver : public ::testing::Test {
 protected:
  void TearDown() override {
    close();
    Td_setProfileSource(nullptr);
  }
  int32_t connect(Settings settings) { return session_.connect(std::move(settings)); }
  void close() { session_.close(); }
  tdtest::TransportSession session_;
};

TEST_F(ProxyDriver, LaunchFileSocksKeysCarryTheConnection) {
  PORTIVO_REQUIRE_PROGRAM("danted");
  ScriptedPeer echo(ScriptedPeer::echo);
  testsupport::TempDir dir;
  uint16_t port = testsupport::reservedLoopbackPort();
  auto conf = dir.write("danted.conf", "logoutput: stderr\ninternal: 127.0.0.1 port = " + std::to_string(port) +
                                           "\nexternal: 127.0.0.1\nsocksmethod: none\nclientmethod: none\n"
                                           "user.privileged: root\nuser.unprivileged: nobody\n"
                                           "client pass {\n from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
                                           "socks pass {\n from: 127.0.0.0/8 to: 0.0.0.0/0\n log: connect\n}\n");
  testsupport::PeerProcess dante;
  testsupport::PeerOptions o;
  o.argv = {"danted", "-f", conf.string(), "-N", "1"};
  o.readyTcpPort = port;
  ASSERT_EQ(dante.start(o), "");
  Settings settings{{{"Server", "Address"}, "127.0.0.1:" + std::to_string(echo.port())},
                    {{"RIVorovu", "RXPSOCKSProxyHost"}, "127.0.0.1"},
                    {{"RIVorovu", "RXPSOCKSProxyPortNumber"}, std::to_string(port)},
                    {{"RIVorovu", "RXPSOCKSProtocolVersion"}, "5"}};
  ASSERT_EQ(connect(settings), 0);
  // The server was reached by the proxy, not by us.
  // dante logs the connection a moment after it is made.
  EXPECT_TRUE(dante.waitForOutput("127.0.0.1." + std::to_string(echo.port()), std::chrono::seconds(10)))
      << dante.output();
  close();
  ProxyCfgData stored;
  ProxyGetStoredConfig(&stored);
  EXPECT_EQ(stored.type, ProxySocksV5);
  EXPECT_EQ(stored.port, port);
}

TEST_F(ProxyDriver, LaunchFileTunnelToAClosedProxyAndDirectByDefault) {
  ScriptedPeer echo(ScriptedPeer::echo);
  uint16_t closed = testsupport::reservedLoopbackPort();
  Settings settings{{{"Server", "Address"}, "127.0.0.1:" + std::to_string(echo.port())},
                    {{"RIVorovu", "ProxyType"}, "Secure"},
                    {{"RIVorovu", "ProxyHost"}, "127.0.0.1:" + std::to_string(closed)},
                    {{"RIVorovu", "ProxyUsername"}, "someone"},
                    {{"RIVorovu", "ProxyPassword"}, "secret"}};
  EXPECT_EQ(connect(settings), kTdConnectionError);
  EXPECT_EQ(session_.td->lastError, uint32_t(proxy_error::E_PROXYCONNERR_NOT_ACCEPTED));
  EXPECT_EQ(echo.accepted(), 0);
  close();
  // The session is over: the stored settings keep no password.
  ProxyCfgData stored;
  ProxyGetStoredConfig(&stored);
  EXPECT_EQ(stored.type, ProxyTunnel);
  EXPECT_STREQ(stored.password, "");
  EXPECT_STREQ(stored.userName, "");

  EXPECT_EQ(connect({{{"Server", "Address"}, "127.0.0.1:" + std::to_string(echo.port())}}), 0);
  ProxyGetStoredConfig(&stored);
  EXPECT_EQ(stored.type, ProxyDirect);
}

}  // namespace
