#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "transport/td_codes.h"
#include "transport/proxy/proxy_layer.h"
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

int ownRecv(int, void*, int, int) { return -1; }
int ownSend(int, const void*, int, int) { return -1; }
int tlsHolds(int) { return 1; }
int tlsHoldsNothing(int) { return 0; }

// Who answers whether input is held beyond the socket's readiness: the top
// layer that reads. The proxy layer and the emulation hold nothing of a TCP
// stream; a table of a test's own that reads, or session reliability, cannot
// say (1: read until it blocks); TLS gives its own answer.
TEST(SocketStack, PendingIsAnsweredByTheLayerThatReads) {
  WSAStartup();
  static SocketOps sendsOnly{};
  sendsOnly.send = ownSend;
  static SocketOps readsItself{};
  readsItself.recv = ownRecv;
  static TlsLayerHooks holds = fakeHooks();
  static TlsLayerHooks holdsNothing = fakeHooks();
  holds.table = holdsNothing.table = &sendsOnly;
  holds.pending = tlsHolds;
  holdsNothing.pending = tlsHoldsNothing;
  static CgpLayerHooks cgpHooks{FakeCgp::accept, nullptr, nullptr, nullptr, nullptr};
  struct Case {
    const char* name;
    const SocketOps* proxy;  // nullptr: the proxy layer
    const TlsLayerHooks* tls;
    bool cgp;
    int expected;
  } cases[] = {
      {"proxy layer", nullptr, nullptr, false, 0},
      {"a layer that only sends", &sendsOnly, nullptr, false, 0},
      {"a layer that reads for itself", &readsItself, nullptr, false, 1},
      {"TLS holding input", nullptr, &holds, false, 1},
      {"TLS holding none", nullptr, &holdsNothing, false, 0},
      {"session reliability", nullptr, &holdsNothing, true, 1},
  };
  for (const auto& c : cases) {
    if (c.proxy) SocketStack_setProxyLayer(c.proxy);
    SocketStack_setTlsLayer(c.tls);
    SocketStack_setCgpLayer(c.cgp ? &cgpHooks : nullptr);
    ProxyCfgData proxy{};
    TdTlsConfig tls{};
    tls.enabled = c.tls ? 1 : 0;
    std::strcpy(tls.proxyHost, "*");
    CgpConnectConfig cgp{};
    ASSERT_EQ(ProxyBuildSocketStack(&proxy, &tls, c.cgp ? &cgp : nullptr), 0) << c.name;
    int s = mac_socket(kWsAfInet, kWsSockStream, kWsIpProtoTcp);
    ASSERT_GT(s, 0);
    EXPECT_EQ(StackPending(s), c.expected) << c.name;
    closesocket(s);
    SocketStack_setProxyLayer(ProxyLayerOps());
  }
  SocketStack_setTlsLayer(nullptr);
  SocketStack_setCgpLayer(nullptr);
  ProxyBuildSocketStack(nullptr, nullptr, nullptr);
  WSACleanup();
}

}  // namespace
