#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/reachability.h"
#include "support/peer.h"
#include "support/scripted_peer.h"
#include "transport/address.h"
#include "transport/socket_ops.h"
#include "transport/udt.h"
#include "transport/winsock.h"

namespace {

using testsupport::ScriptedPeer;

void loopback(uint8_t* a, uint16_t port, bool v6 = false) {
  ASSERT_EQ(generic_resolve_single(v6 ? "::1" : "127.0.0.1", a), 0);
  generic_set_port(a, port);
}

class Winsock : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(WSAStartup(), 0); }
  void TearDown() override {
    UdtInUse.store(0);
    platform::Reachability::setFakeFlagsForTesting(std::nullopt);
    WSACleanup();
  }
  int connected(uint16_t port, bool v6 = false) {
    uint8_t a[kWsAddrSize] = {};
    loopback(a, port, v6);
    int s = mac_socket(a[1], kWsSockStream, kWsIpProtoTcp);
    EXPECT_GT(s, 0);
    EXPECT_EQ(mac_connect(s, a, a[0]), 0) << WSAGetLastError();
    return s;
  }
};

TEST(WinsockErrors, OriginalNumbersMapToWinsock) {
  const std::pair<int, int> cases[] = {{4, 10004},  {9, 10009},  {13, 10013}, {14, 10014}, {24, 10024},
                                       {32, 10054}, {35, 10035}, {44, 10044}, {45, 10022}, {46, 10046},
                                       {61, 10061}, {71, 10071}, {72, 10022}, {102, 10045}, {103, 10022},
                                       {3, 10022},  {0, 10022}};
  for (auto [original, ws] : cases) EXPECT_EQ(WsErrorFromOriginal(original), ws) << original;
}

TEST(WinsockErrors, HostErrnoGoesThroughTheOriginalNumbers) {
  const std::pair<int, int> cases[] = {{ECONNREFUSED, WSAECONNREFUSED}, {ECONNRESET, WSAECONNRESET},
                                       {EPIPE, WSAECONNRESET},          {EAGAIN, WSAEWOULDBLOCK},
                                       {EINPROGRESS, WSAEINPROGRESS},   {ETIMEDOUT, WSAETIMEDOUT},
                                       {ENETUNREACH, WSAENETUNREACH},   {EOPNOTSUPP, WSAEOPNOTSUPP},
                                       {EBADF, WSAEBADF},               {ENOMEM, WSAEINVAL}};
  for (auto [e, ws] : cases) EXPECT_EQ(WsErrorFromErrno(e), ws) << e;
}

TEST(WinsockErrors, ReliableUdpCodes) {
  const std::pair<int, int> cases[] = {{0, 0},          {-2, 10060}, {-35, 10060}, {-33, 10035},
                                       {-34, 10035},    {-11, 10055}, {-7, 10057}, {-1, 10022},
                                       // system calls of the library carry Linux errno numbers
                                       {-(0x1000000 + ECONNREFUSED), WSAECONNREFUSED},
                                       {-(0x1000000 + EAGAIN), WSAEWOULDBLOCK},
                                       {-(0x1000000 + EADDRINUSE), WsErrorFromErrno(EADDRINUSE)},
                                       {-(0x2000000 + 4), 10022}};
  for (auto [c, ws] : cases) EXPECT_EQ(WsErrorFromUdt(c), ws) << c;
}

TEST(WinsockStartup, CountsAndFreesMapOnLastCleanup) {
  ASSERT_EQ(WSAStartup(), 0);
  ASSERT_EQ(WSAStartup(), 0);
  int s = mac_socket(kWsAfInet, kWsSockStream, kWsIpProtoTcp);
  ASSERT_GT(s, 0);
  EXPECT_EQ(WSAGetLastError(), 0);
  EXPECT_EQ(closesocket(s), 0);
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(mac_socket(kWsAfInet, kWsSockStream, kWsIpProtoTcp) > 0, true);  // map still there
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(Ws_mappedSocketCount(), 0);
  EXPECT_EQ(WSACleanup(), 0);  // one too many: harmless
}

TEST_F(Winsock, UnknownIdentifierIs10009ForEveryOperation) {
  uint8_t a[kWsAddrSize] = {};
  loopback(a, 1);
  char buf[4];
  int32_t v = 0;
  int len = 4;
  uint32_t arg = 1;
  for (int id : {-1, 12345}) {
    const std::pair<const char*, int> results[] = {
        {"connect", mac_connect(id, a, 16)},
        {"bind", mac_bind(id, a, 16)},
        {"send", mac_send(id, buf, 4, 0)},
        {"recv", mac_recv(id, buf, 4, 0)},
        {"sendto", mac_sendto(id, buf, 4, 0, a, 16)},
        {"recvfrom", mac_recvfrom(id, buf, 4, 0, nullptr, nullptr)},
        {"ioctl", ioctlsocket(id, kWsFionbio, &arg)},
        {"getsockopt", mac_getsockopt(id, kWsSolSocket, kWsSoRcvBuf, &v, &len)},
        {"setsockopt", mac_setsockopt(id, kWsSolSocket, kWsSoRcvBuf, &v, 4)},
        {"close", closesocket(id)},
    };
    for (auto [name, rc] : results) EXPECT_EQ(rc, -1) << name << " " << id;
    EXPECT_EQ(WSAGetLastError(), WSAEBADF);
  }
  EXPECT_EQ(mac_getRealSocket(12345), -1);
}

TEST_F(Winsock, IdentifiersAreDistinctPositiveAndMapped) {
  int a = mac_socket(kWsAfInet, kWsSockStream, kWsIpProtoTcp);
  int b = mac_socket(kWsAfInet6, kWsSockStream, kWsIpProtoTcp);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_NE(a, b);
  EXPECT_GE(mac_getRealSocket(a), 0);
  EXPECT_EQ(mac_isTcpSocket(a), 1);
  EXPECT_EQ(mac_isUdtSocket(a), 0);
  EXPECT_EQ(Ws_mappedSocketCount(), 2);
  EXPECT_EQ(closesocket(a), 0);
  EXPECT_EQ(closesocket(b), 0);
  EXPECT_EQ(Ws_mappedSocketCount(), 0);
}

TEST_F(Winsock, RefusedConnectIs10061) {
  const uint16_t port = testsupport::reservedLoopbackPort();  // nothing listens there
  uint8_t a[kWsAddrSize] = {};
  loopback(a, port);
  int s = mac_socket(kWsAfInet, kWsSockStream, kWsIpProtoTcp);
  EXPECT_EQ(mac_connect(s, a, a[0]), -1);
  EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
  closesocket(s);
}

// A reliable-UDP connect that fails in a system call reports the Linux
// errno it carries, translated like any host error.
TEST_F(Winsock, ReliableUdpSystemErrorOfConnectIsTranslated) {
  static const UdtApi api = [] {
    UdtApi a{};
    a.socket = [](int, int) { return 9; };
    a.setsockopt = [](int, int, int, const void*, int) { return 0; };
    a.connect = [](int, const uint8_t*, int) { return -(0x1000000 + ECONNREFUSED); };
    a.close = [](int) { return 0; };
    return a;
  }();
  Udt_setApi(&api);
  UdtInUse.store(1);
  uint8_t a[kWsAddrSize] = {};
  loopback(a, 9);
  int s = mac_socket(kWsAfInet, kWsSockStream, kWsIpProtoTcp);
  ASSERT_GT(s, 0);
  EXPECT_EQ(mac_connect(s, a, a[0]), -1);
  EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
  closesocket(s);
  Udt_setApi(nullptr);
}

TEST_F(Winsock, PeerCloseAndResetBothReport10054) {
  struct Case {
    const char* name;
    bool reset;
  } cases[] = {{"orderly", false}, {"reset", true}};
  for (const auto& c : cases) {
    ScriptedPeer peer([&](int fd) {
      ScriptedPeer::writeAll(fd, "hi", 2);
      char byte;
      ScriptedPeer::readExactly(fd, &byte, 1);
      if (c.reset) ScriptedPeer::resetOnClose(fd);
    });
    int s = connected(peer.port());
    char buf[8];
    ASSERT_EQ(mac_recv(s, buf, sizeof buf, 0), 2) << c.name;
    ASSERT_EQ(mac_send(s, "x", 1, 0), 1);
    int rc = mac_recv(s, buf, sizeof buf, 0);
    EXPECT_EQ(rc, -1) << c.name;
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET) << c.name;
    // Sending on the dead connection never raises a signal.
    for (int i = 0; i < 3; ++i) mac_send(s, "x", 1, 0);
    closesocket(s);
  }
}

TEST_F(Winsock, Ipv6LoopbackRoundTripAndSockName) {
  ScriptedPeer peer(ScriptedPeer::echo, AF_INET6);
  int s = connected(peer.port(), true);
  ASSERT_EQ(mac_send(s, "ping", 4, 0), 4);
  char buf[8] = {};
  ASSERT_EQ(mac_recv(s, buf, 4, 0), 4);
  EXPECT_STREQ(buf, "ping");
  uint8_t local[kWsAddrSize] = {};
  int len = kWsAddrSize;
  ASSERT_EQ(mac_getsockname(s, local, &len), 0);
  EXPECT_EQ(local[1], kWsAfInet6);
  EXPECT_EQ(len, kWsSockAddrIn6Len);
  closesocket(s);
}

TEST_F(Winsock, UnreachableIpv4FailsBeforeConnectIpv6IsNotChecked) {
  ScriptedPeer peer(ScriptedPeer::echo);
  ScriptedPeer peer6(ScriptedPeer::echo, AF_INET6);
  platform::Reachability::setFakeFlagsForTesting(platform::reach::kReachable | platform::reach::kConnectionRequired);
  uint8_t a[kWsAddrSize] = {};
  loopback(a, peer.port());
  int s = mac_socket(kWsAfInet, kWsSockStream, kWsIpProtoTcp);
  EXPECT_EQ(mac_connect(s, a, a[0]), -1);
  EXPECT_EQ(WSAGetLastError(), WSAENETUNREACH);
  closesocket(s);
  EXPECT_EQ(peer.accepted(), 0);
  int s6 = connected(peer6.port(), true);
  closesocket(s6);
}

TEST_F(Winsock, ReliableUdpSelectorRefusesPlatformOnlyOperations) {
  int s = mac_socket(kWsAfInet, kWsSockDgram, kWsIpProtoUdp);
  ASSERT_GT(s, 0);
  UdtInUse.store(1);
  uint8_t a[kWsAddrSize] = {};
  loopback(a, 9);
  int32_t v = 0;
  int len = 4;
  uint32_t arg = 1;
  char buf[4];
  EXPECT_EQ(mac_bind(s, a, 16), -1);
  EXPECT_EQ(mac_sendto(s, buf, 1, 0, a, 16), -1);
  EXPECT_EQ(mac_recvfrom(s, buf, 1, 0, nullptr, nullptr), -1);
  EXPECT_EQ(ioctlsocket(s, kWsFionbio, &arg), -1);
  EXPECT_EQ(mac_getsockopt(s, kWsSolSocket, kWsSoRcvBuf, &v, &len), -1);
  EXPECT_EQ(mac_setsockopt(s, kWsSolSocket, kWsSoRcvBuf, &v, 4), -1);
  EXPECT_EQ(WSAGetLastError(), WSAEBADF);
  EXPECT_EQ(mac_isUdtSocket(s), 1);
  // Without the reliable-UDP library a new socket cannot be made.
  EXPECT_EQ(mac_socket(kWsAfInet, kWsSockStream, kWsIpProtoTcp), -1);
  EXPECT_NE(WSAGetLastError(), 0);
  UdtInUse.store(0);
  closesocket(s);
}

TEST_F(Winsock, OptionsAreTranslatedAndPendingErrorIsKept) {
  int s = mac_socket(kWsAfInet, kWsSockStream, kWsIpProtoTcp);
  int32_t one = 1, v = 0;
  int len = 4;
  EXPECT_EQ(mac_setsockopt(s, kWsIpProtoTcp, kWsTcpNoDelay, &one, 4), 0);
  EXPECT_EQ(mac_getsockopt(s, kWsIpProtoTcp, kWsTcpNoDelay, &v, &len), 0);
  EXPECT_NE(v, 0);
  EXPECT_EQ(mac_setsockopt(s, kWsSolSocket, 0x7777, &one, 4), -1);
  EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);
  SetSocketError(s, WSAECONNRESET, 1);  // thread error only
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
  len = 4;
  ASSERT_EQ(mac_getsockopt(s, kWsSolSocket, kWsSoError, &v, &len), 0);
  EXPECT_EQ(v, 0);
  SetSocketError(s, WSAECONNRESET, 3);  // also pending on the socket
  len = 4;
  ASSERT_EQ(mac_getsockopt(s, kWsSolSocket, kWsSoError, &v, &len), 0);
  EXPECT_EQ(v, WSAECONNRESET);
  len = 4;
  ASSERT_EQ(mac_getsockopt(s, kWsSolSocket, kWsSoError, &v, &len), 0);
  EXPECT_EQ(v, 0);  // read once
  uint32_t nb = 1;
  EXPECT_EQ(ioctlsocket(s, kWsFionbio, &nb), 0);
  char buf[2];
  EXPECT_EQ(mac_recv(s, buf, 2, 0), -1);
  EXPECT_NE(WSAGetLastError(), 0);
  closesocket(s);
}

TEST_F(Winsock, GetAddrInfoUsesEngineForm) {
  WsAddrInfo hints{};
  hints.ai_socktype = kWsSockStream;
  hints.ai_flags = kWsAiNumericHost;
  WsAddrInfo* list = nullptr;
  ASSERT_EQ(mac_getaddrinfo("127.0.0.1", "1494", &hints, &list), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->ai_family, kWsAfInet);
  EXPECT_EQ(list->ai_socktype, kWsSockStream);
  EXPECT_EQ(generic_get_port(list->ai_addr), 1494);
  mac_freeaddrinfo(list);
  list = nullptr;
  EXPECT_NE(mac_getaddrinfo("not a host name", nullptr, &hints, &list), 0);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

TEST_F(Winsock, MonitorsAtMostSixteenConnections) {
  ScriptedPeer peer([](int) {});
  std::vector<int> sockets;
  for (int i = 0; i < 17; ++i) sockets.push_back(connected(peer.port()));
  EXPECT_EQ(Ws_monitoredConnectionCount(), 16);  // the seventeenth is connected, not monitored
  for (int s : sockets) closesocket(s);
  EXPECT_EQ(Ws_monitoredConnectionCount(), 0);
}

}  // namespace
