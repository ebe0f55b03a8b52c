/*
 * Drives the socket stack through its public calls: layers are installed as hooks or tables,
 * ProxyBuildSocketStack composes them for a configuration, and the results are checked against
 * what those layers answer. The fake layers record into static members, which a test resets before
 * it compares them. Installed layers and the CGP server port outlive a test, so tests take their
 * layers out again at the end. Sockets are made between WSAStartup and WSACleanup.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "transport/td_codes.h"
#include "transport/proxy/proxy_layer.h"
#include "transport/socket_stack.h"
#include "transport/td_connection.h"
#include "transport/winsock.h"

namespace {

// A zeroed configuration is stored with a timeout of 0 and comes back with the default of 5000.
// Reading into null must simply return.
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
  // An empty text passes, so a caller that needs a name has to check for one itself. "*" fails
  // here although the build accepts it as a gateway text: it is a special value and not a host
  // name.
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
  // The lower stack refuses a stream socket with 44. Had the 5 set above stayed, StackGetLastError
  // would still answer 5.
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
  // Holds only while no port has been set in this process, so this test has to run before the
  // session reliability test, which sets one.
  EXPECT_EQ(CGP_GetServerPort(), 0);
  // Kept as an unsigned 16-bit value, -1 would come back as 65535 and no longer mean that there is
  // no server port.
  CGP_SetServerPort(-1);
  EXPECT_EQ(CGP_GetServerPort(), -1);
  CGP_SetServerPort(2598);
  EXPECT_EQ(CGP_GetServerPort(), 2598);
}

// Needs a stack without a TLS layer. A result of 0 here would let a session that asked for TLS go
// on unencrypted.
TEST(SocketStack, TlsWithoutTlsLayerFailsInsteadOfGoingPlain) {
  ProxyCfgData proxy{};
  TdTlsConfig tls{};
  tls.enabled = 1;
  EXPECT_EQ(ProxyBuildSocketStack(&proxy, &tls, nullptr), CLIENT_ERROR_TLS_BASE + 6);
}

// A recording TLS layer.
struct FakeTls {
  // Holds the last gateway set, while gatewayCalls gathers them in order, so a test can also tell
  // that no call was made.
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

// Does not set table or pending; tests about reading and pending input fill those in themselves.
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
  // The common name is passed on, as written, only when gateway and host share a domain, compared
  // without regard to case: gw.Example.com and host.example.COM match on example.com. A gateway
  // with no domain or another one yields no name, and the underscore in bad_gw makes the host text
  // invalid.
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
    // The fake keeps its values between rows; a name left by the first row would show up in the
    // later ones, which expect none.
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
  // With TLS off and the layer still installed, the build tells the layer so by a single
  // setGateway call with the text PLAINTEXT.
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
  // With -1 the reliability layer is stacked but TLS is given no gateway. With 2598 and a ticket,
  // set below, the same call hands TLS the gateway "#" and copies the TLS port, 443, into
  // tlsRelayPort.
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
// Tables of a test's own: one that only sends, one that reads for itself.
SocketOps onlySends() {
  SocketOps t{};
  t.send = ownSend;
  return t;
}
SocketOps readingWith(int (*recv)(int, void*, int, int)) {
  SocketOps t{};
  t.recv = recv;
  return t;
}
int tlsHoldsNothing(int) { return 0; }

// Who answers whether input is held beyond the socket's readiness: the top
// layer that reads. The proxy layer and the emulation hold nothing of a TCP
// stream; a table of a test's own that reads, or session reliability, cannot
// say (1: read until it blocks); TLS gives its own answer.
TEST(SocketStack, PendingIsAnsweredByTheLayerThatReads) {
  WSAStartup();
  static SocketOps sendsOnly = onlySends();
  static SocketOps readsItself = readingWith(ownRecv);
  static TlsLayerHooks holds = fakeHooks();
  static TlsLayerHooks holdsNothing = fakeHooks();
  // Neither TLS layer has a recv of its own, so the pending hook decides the answer.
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
    // A null entry leaves the current layer in place, which is the proxy layer because the end of
    // the loop puts it back.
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
    // The socket is fresh and unconnected, so the answer comes from the layers and not from
    // received bytes.
    EXPECT_EQ(StackPending(s), c.expected) << c.name;
    closesocket(s);
    SocketStack_setProxyLayer(ProxyLayerOps());
  }
  SocketStack_setTlsLayer(nullptr);
  SocketStack_setCgpLayer(nullptr);
  // Rebuilt once the layers are out, so that the next test does not begin on a stack made from
  // this test's tables.
  ProxyBuildSocketStack(nullptr, nullptr, nullptr);
  WSACleanup();
}

// Never touches the socket. Its z bytes cannot be taken for the sent stream, which uses the
// letters a to w.
int ownRecvSeven(int, void* buffer, int size, int) {
  const int n = size < 7 ? size : 7;
  std::memset(buffer, 'z', size_t(n));
  return n;
}

// A loopback listener on a port of the kernel's choosing and a socket of
// the emulation connected to it; the accepted end writes.
struct StreamPair {
  // -1 marks an end that was not opened. The constructor returns early on a failure and leaves
  // writer at -1, so check writer before using the pair.
  int listener = -1, writer = -1, reader = -1;
  StreamPair() {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The zeroed address asks for port 0, so the kernel picks one; getsockname reads it back into
    // the same address for the connect.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    uint8_t address[kWsAddrSize]{};
    WsAddrFromHost(reinterpret_cast<sockaddr*>(&a), len, address);
    reader = mac_socket(kWsAfInet, kWsSockStream, kWsIpProtoTcp);
    // One thread can connect first and accept afterwards, because the listen backlog completes the
    // connection. The first byte of the converted address is passed as its length.
    if (reader <= 0 || mac_connect(reader, address, address[0]) != 0) return;
    writer = ::accept(listener, nullptr, nullptr);
  }
  ~StreamPair() {
    if (reader > 0) closesocket(reader);
    if (writer >= 0) ::close(writer);
    if (listener >= 0) ::close(listener);
  }
};

// A read into several parts fills them in turn in one read only where the
// proxy layer (not proxying) or the emulation is the top reader; a layer
// above that reads for itself gets the first part, as from StackRecv. The
// end of the stream is answered as StackRecv answers it.
TEST(SocketStack, ReadIntoPartsFillsThemInTurnOnlyWhereNothingAboveReadsForItself) {
  WSAStartup();
  static SocketOps sendsOnly = onlySends();
  static SocketOps readsItself = readingWith(ownRecvSeven);
  static TlsLayerHooks tlsReads = fakeHooks();
  tlsReads.table = &readsItself;
  struct Case {
    const char* name;
    const SocketOps* proxy;  // nullptr: the proxy layer
    const TlsLayerHooks* tls;
    int offered;  // parts the read may fill
  } cases[] = {
      {"proxy layer", nullptr, nullptr, 4},
      {"emulation beneath a layer that only sends", &sendsOnly, nullptr, 4},
      {"a layer that reads for itself", &readsItself, nullptr, 1},
      {"TLS above", nullptr, &tlsReads, 1},
  };
  std::string sent(5000, '\0');
  // The text repeats every 23 letters, which does not divide the part size of 1536, so parts
  // filled in the wrong order compare unequal.
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = char('a' + i % 23);
  for (const auto& c : cases) {
    if (c.proxy) SocketStack_setProxyLayer(c.proxy);
    SocketStack_setTlsLayer(c.tls);
    ProxyCfgData proxy{};
    TdTlsConfig tls{};
    tls.enabled = c.tls ? 1 : 0;
    std::strcpy(tls.proxyHost, "*");
    ASSERT_EQ(ProxyBuildSocketStack(&proxy, &tls, nullptr), 0) << c.name;
    StreamPair pair;
    ASSERT_GE(pair.writer, 0) << c.name;
    ASSERT_EQ(::send(pair.writer, sent.data(), sent.size(), 0), ssize_t(sent.size())) << c.name;
    // Everything sent is in the socket before the read, so that one read
    // can take it all.
    ::shutdown(pair.writer, SHUT_WR);
    char parts[4][1536];
    std::memset(parts, '-', sizeof parts);
    iovec v[4];
    for (int i = 0; i < 4; ++i) v[i] = {parts[i], sizeof parts[i]};
    int offered = 0;
    const int n = StackRecvParts(pair.reader, v, 4, &offered);
    EXPECT_EQ(offered, c.offered) << c.name;
    if (c.offered == 4) {
      // 5000 bytes fill three parts of 1536, together 4608, and 392 bytes of the fourth, so byte
      // 392 there must still be filler.
      ASSERT_EQ(n, 5000) << c.name;
      EXPECT_EQ(std::string(&parts[0][0], 5000), sent) << c.name;
      EXPECT_EQ(parts[3][5000 - 3 * 1536], '-') << c.name;
      // The end: as a read of one buffer answers it.
      EXPECT_EQ(StackRecvParts(pair.reader, v, 4, &offered), -1) << c.name;
      // Taken before StackRecv, since the next stack call clears the stack error.
      const int partsError = StackGetLastError();
      EXPECT_EQ(StackRecv(pair.reader, parts[0], 1536, 0), -1) << c.name;
      EXPECT_EQ(partsError, StackGetLastError()) << c.name;
      EXPECT_NE(partsError, 0) << c.name;
    } else {
      EXPECT_EQ(n, 7) << c.name;
      EXPECT_EQ(std::string(parts[0], 8), "zzzzzzz-") << c.name;
      EXPECT_EQ(parts[1][0], '-') << c.name;
    }
    SocketStack_setProxyLayer(ProxyLayerOps());
  }
  SocketStack_setTlsLayer(nullptr);
  ProxyBuildSocketStack(nullptr, nullptr, nullptr);
  WSACleanup();
}

}  // namespace
