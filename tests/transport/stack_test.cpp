#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "transport/td_codes.h"
#include "transport/socket_stack.h"
#include "transport/td_connection.h"
#include "transport/winsock.h"

namespace {

TEST(SocketStack, StoredProxyConfigGetsDefaults) {
  ProxyCfgData in{};
  ProxySetStoredConfig(&in);
  ProxyCfgData out{};
  ProxyGetStoredConfig(&out);
  EXPECT_EQ(out.type, ProxyDirect);
  EXPECT_EQ(out.timeoutMs, 5000);
  ProxyGetStoredConfig(nullptr);
}

TEST(SocketStack, HostTextTable) {
  const std::pair<const char*, int> cases[] = {
      {"", 1}, {"host-1.example.com", 1}, {"a_b", 0}, {"a b", 0}, {"*", 0}, {"h:1", 0}};
  for (auto [text, ok] : cases) EXPECT_EQ(IsValidHostText(text), ok) << text;
}

TEST(SocketStack, LastErrorPrefersStackErrorAndLowerSocketWantsUdp) {
  SetLastSocketError(10061);
  EXPECT_EQ(StackGetLastError(), 10061);
  StackSetLastError(5);
  EXPECT_EQ(StackGetLastError(), 5);
  ASSERT_EQ(WSAStartup(), 0);
  EXPECT_EQ(LowerStackSocket(kWsAfInet, kWsSockStream, kWsIpProtoTcp), -1);
  EXPECT_EQ(WSAGetLastError(), 44);
  EXPECT_EQ(StackGetLastError(), 44);  // every stack call clears the stack error
  int s = LowerStackSocket(kWsAfInet, kWsSockDgram, kWsIpProtoUdp);
  EXPECT_GT(s, 0);
  EXPECT_EQ(LowerStackCloseSocket(s), 0);
  WSACleanup();
  EXPECT_EQ(PROXYTestSocket(kWsAfInet, kWsSockDgram, kWsIpProtoUdp), 1);
  EXPECT_EQ(PROXYTestSocket(99, kWsSockDgram, kWsIpProtoUdp), 0);
}

TEST(SocketStack, ServerPortIsSignExtended) {
  EXPECT_EQ(CGP_GetServerPort(), 0);
  CGP_SetServerPort(-1);
  EXPECT_EQ(CGP_GetServerPort(), -1);
  CGP_SetServerPort(2598);
  EXPECT_EQ(CGP_GetServerPort(), 2598);
}

TEST(SocketStack, TlsWithoutTlsLayerFailsInsteadOfGoingPlain) {
  ProxyCfgData proxy{};
  TdTlsConfig tls{};
  tls.enabled = 1;
  EXPECT_EQ(ProxyBuildSocketStack(&proxy, &tls, nullptr), CLIENT_ERROR_TLS_BASE + 6);
}

// A recording TLS layer.
struct FakeTls {
  static inline std::string gateway = "*";
  static inline std::string commonName;
  static inline std::string gatewayCalls;
  static inline int startResult = 0;
  static int ensureStarted(int) { return startResult; }
  static void setGateway(const char* host, uint16_t, int) {
    gateway = host;
    gatewayCalls += std::string(host) + ";";
  }
  static const char* getGateway() { return gateway.c_str(); }
  static void setCommonName(const char* n) { commonName = n ? n : ""; }
  static const char* getCommonName() { return commonName.c_str(); }
};

TlsLayerHooks fakeHooks() {
  TlsLayerHooks h{};
  h.ensureStarted = FakeTls::ensureStarted;
  h.setGateway = FakeTls::setGateway;
  h.getGateway = FakeTls::getGateway;
  h.setCommonName = FakeTls::setCommonName;
  h.getCommonName = FakeTls::getCommonName;
  return h;
}

TEST(SocketStack, GatewayAndCommonNameRules) {
  static TlsLayerHooks hooks = fakeHooks();
  SocketStack_setTlsLayer(&hooks);
  struct Case {
    const char* gateway;
    const char* commonName;
    int result;
    const char* expectedName;
  } cases[] = {
      {"gw.Example.com", "host.example.COM", 0, "host.example.COM"},
      {"gateway", "host.example.com", CLIENT_ERROR_GATEWAY_NO_COMMON_NAME, ""},
      {"gw.other.com", "host.example.com", CLIENT_ERROR_GATEWAY_NO_COMMON_NAME, ""},
      {"bad_gw.example.com", "host.example.com", CLIENT_ERROR_HOST_NAME_INVALID, ""},
      {"*", "", 0, ""},
  };
  for (const auto& c : cases) {
    FakeTls::gateway = "*";
    FakeTls::commonName.clear();
    ProxyCfgData proxy{};
    TdTlsConfig tls{};
    tls.enabled = 1;
    std::strcpy(tls.proxyHost, c.gateway);
    std::strcpy(tls.commonName, c.commonName);
    EXPECT_EQ(ProxyBuildSocketStack(&proxy, &tls, nullptr), c.result) << c.gateway;
    EXPECT_EQ(FakeTls::commonName, c.expectedName) << c.gateway;
  }
  FakeTls::startResult = 9;
  ProxyCfgData proxy{};
  TdTlsConfig tls{};
  tls.enabled = 1;
  EXPECT_EQ(ProxyBuildSocketStack(&proxy, &tls, nullptr), 1209);
  FakeTls::startResult = 0;
  FakeTls::gatewayCalls.clear();
  tls.enabled = 0;
  EXPECT_EQ(ProxyBuildSocketStack(&proxy, &tls, nullptr), 0);
  EXPECT_EQ(FakeTls::gatewayCalls, "PLAINTEXT;");
  SocketStack_setTlsLayer(nullptr);
}

struct FakeCgp {
  static inline int accepted = 0;
  static int accept(const CgpConnectConfig*) { return ++accepted; }
};

TEST(SocketStack, SessionReliabilityStackedWithoutGatewayStepWhenServerPortIsNone) {
  static TlsLayerHooks hooks = fakeHooks();
  static CgpLayerHooks cgpHooks{FakeCgp::accept, nullptr, nullptr, nullptr, nullptr};
  SocketStack_setTlsLayer(&hooks);
  SocketStack_setCgpLayer(&cgpHooks);
  CGP_SetServerPort(-1);
  FakeTls::gatewayCalls.clear();
  TdTlsConfig tls{};
  tls.enabled = 1;
  tls.port = 443;
  CgpConnectConfig cgp{};
  cgp.port = 2598;
  EXPECT_EQ(ProxyStackAddSessionReliability(&tls, &cgp), 0);
  EXPECT_EQ(FakeTls::gatewayCalls, "");
  EXPECT_EQ(CgpInStack, 1);
  CGP_SetServerPort(2598);
  cgp.ticketFlag = 1;
  std::strcpy(cgp.ticketAddress, "host");
  EXPECT_EQ(ProxyStackAddSessionReliability(&tls, &cgp), 0);
  EXPECT_EQ(FakeTls::gatewayCalls, "#;");
  EXPECT_EQ(cgp.tlsRelayPort, 443);
  SocketStack_setCgpLayer(nullptr);
  SocketStack_setTlsLayer(nullptr);
}

}  // namespace
