// The browser datagram socket: one non-blocking UDP socket through the
// socket-provider stack, the configured browser entries and the client's own
// addresses for broadcasts.

#include <arpa/inet.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "runtime/log/trace.h"
#include "transport/nr/nr.h"
#include "transport/socket_stack.h"
#include "transport/winsock.h"

namespace {

constexpr const char* kTrace = "RXPCLIENT_TRACE_COMPONENT";
constexpr uint16_t kBrowserPort = 1604;

struct UdpState {
  int socket = -1;
  uint16_t boundPort = 0;
  uint8_t* own = nullptr;  // ownCount entries of 128 bytes
  int ownCount = 0;
  uint16_t browserPort = kBrowserPort;
  bool broadcastSet = false;
  uint8_t broadcast[kWsAddrSize] = {0};
};
UdpState& us() {
  static UdpState s;
  return s;
}

void setIpv4(uint8_t* address, uint16_t port) {
  std::memset(address, 0, kWsAddrSize);
  address[0] = kWsSockAddrInLen;
  address[1] = kWsAfInet;
  generic_set_port(address, port);
}

void IoLocalAddress(uint8_t** list, int* count) {
  *list = nullptr;
  *count = 0;
  char host[256] = {0};
  if (mac_gethostname(host, sizeof host) != 0 || !host[0]) return;
  WsAddrInfo hints{};
  hints.ai_family = kWsAfInet;
  hints.ai_socktype = kWsSockDgram;
  WsAddrInfo* found = nullptr;
  if (StackGetAddrInfo(host, nullptr, &hints, &found) != 0 || !found) {
    mac_freeaddrinfo(found);
    return;
  }
  int n = 0;
  for (WsAddrInfo* a = found; a; a = a->ai_next)
    if (a->ai_addr && generic_get_family(a->ai_addr) == kWsAfInet) ++n;
  uint8_t* entries = n ? static_cast<uint8_t*>(calloc(size_t(n), kWsAddrSize)) : nullptr;
  if (entries) {
    int i = 0;
    for (WsAddrInfo* a = found; a; a = a->ai_next) {
      if (!a->ai_addr || generic_get_family(a->ai_addr) != kWsAfInet) continue;
      uint8_t* e = entries + size_t(i) * kWsAddrSize;
      e[1] = kWsAfInet;
      e[2] = uint8_t(us().boundPort);  // low byte first, as the browsers read it
      e[3] = uint8_t(us().boundPort >> 8);
      std::memcpy(e + 4, a->ai_addr + 4, 4);
      AE_TRACE(kTrace, "TcpLocalAddress[%u] %u.%u.%u.%u, %lx %u", unsigned(i), e[4], e[5], e[6], e[7], 0ul,
               unsigned(us().boundPort));
      ++i;
    }
    *list = entries;
    *count = i;
  }
  mac_freeaddrinfo(found);
}

}  // namespace

void Io_setBrowserPort(uint16_t port) { us().browserPort = port ? port : kBrowserPort; }
uint16_t Io_browserPort() { return us().browserPort; }
void Io_setBroadcastAddress(const uint8_t* address) {
  us().broadcastSet = address != nullptr;
  if (address) std::memcpy(us().broadcast, address, kWsAddrSize);
}
uint16_t Io_boundPort() { return us().boundPort; }

int IoAddressCheck2(const char* name, uint8_t* address, int noLookup, uint8_t*** pppAddressList) {
  if (!pppAddressList || !name || !name[0]) return 0;
  *pppAddressList = nullptr;
  while (*name == ' ') ++name;
  char copy[kNrEntryText];
  std::strncpy(copy, name, sizeof copy - 1);
  copy[sizeof copy - 1] = '\0';
  if (!copy[0]) return 0;
  setIpv4(address, us().browserPort);
  if (std::strchr(copy, '.')) {
    // A dotted name must be an IPv4 address; it is never looked up.
    in_addr a{};
    if (inet_pton(AF_INET, copy, &a) != 1) return 0;
    std::memcpy(address + 4, &a, 4);
    return 1;
  }
  if (noLookup) return 0;
  AE_TRACE(kTrace, "IoAddressCheck: checking name %s", copy);
  return Nr_lookupHost(copy, address) ? 1 : 0;
}

int32_t IoOpen(NrInstance* instance) {
  AE_TRACE(kTrace, "IoOpen: entry");
  int rc = WSAStartup();
  if (rc != 0) {
    AE_TRACE(kTrace, "WSAStartup failed, rc=%u", unsigned(rc));
    return BR_ERROR_TCP_NOT_AVAILABLE;
  }
  UdpState& s = us();
  s.socket = StackSocket(kWsAfInet, kWsSockDgram, kWsIpProtoUdp);
  if (s.socket == INVALID_SOCKET) {
    AE_TRACE(kTrace, "TcpOpen: socket failed, rc=%u", unsigned(StackGetLastError()));
    int probe = mac_socket(kWsAfInet, kWsSockDgram, kWsIpProtoUdp);
    if (probe != INVALID_SOCKET) closesocket(probe);
    WSACleanup();
    return probe != INVALID_SOCKET ? int32_t(CLIENT_ERROR_NO_NAME_RESOLVER) : int32_t(BR_ERROR_TCP_NOT_AVAILABLE);
  }
  NrShared& shared = Nr_shared();
  if (shared.BrowserTimeout < 1000) shared.BrowserTimeout = 1000;
  ProxyCfgData proxy{};
  ProxyGetStoredConfig(&proxy);
  if (proxy.type != 0 && proxy.type != ProxyDirect && proxy.timeoutMs > int32_t(shared.BrowserTimeout))
    shared.BrowserTimeout = uint16_t(proxy.timeoutMs > 0xFFFF ? 0xFFFF : proxy.timeoutMs);

  auto failClose = [&](const char* what) {
    AE_TRACE(kTrace, "TcpOpen: %s failed, rc=%u", what, unsigned(StackGetLastError()));
    StackCloseSocket(s.socket);
    s.socket = -1;
    WSACleanup();
    return BR_ERROR_IO_ERROR;
  };
  uint8_t any[kWsAddrSize] = {0};
  any[0] = kWsSockAddrInLen;
  any[1] = kWsAfInet;
  if (StackBind(s.socket, any, kWsSockAddrInLen) != 0) return failClose("bind");
  uint8_t bound[kWsAddrSize] = {0};
  int length = kWsAddrSize;
  if (mac_getsockname(StackGetSocket(s.socket), bound, &length) != 0) return failClose("getsockname");
  s.boundPort = generic_get_port(bound);
  uint32_t one = 1;
  if (mac_setsockopt(StackGetSocket(s.socket), kWsSolSocket, kWsSoBroadcast, &one, sizeof one) != 0)
    AE_TRACE(kTrace, "TcpOpen: setsockopt(SO_BROADCAST) failed, rc=%u", unsigned(WSAGetLastError()));
  if (ioctlsocket(StackGetSocket(s.socket), kWsFionbio, &one) != 0) return failClose("ioctlsocket");

  for (NrBrowserEntry& e : shared.entries) {
    std::memset(e.address, 0, sizeof e.address);
    e.state = kNrEntryNotResolved;
    e.addressList = nullptr;
  }
  shared.G_fBrowserAddress = 1;
  if (shared.browserAddress[0]) {
    std::memcpy(instance->list[0], shared.browserAddress, kNrEntryText);
    for (int i = 0; i < kNrEntryCount; ++i) {
      NrBrowserEntry& e = shared.entries[i];
      if (std::strcmp(instance->list[i], "-----") == 0) {
        e.state = kNrEntrySeparator;
        continue;
      }
      int ok = IoAddressCheck2(instance->list[i], e.address, 0, &e.addressList);
      e.state = ok ? kNrEntryResolved : kNrEntryNotResolved;
      if (ok) shared.G_fBrowserAddress = 0;
      AE_TRACE(kTrace, "IoOpen: address %d is '%s', flag %s", i, instance->list[i],
               ok ? "VALID_ADDRESS" : "INVALID_ADDRESS");
    }
    AE_TRACE(kTrace, "IoOpen: G_fBrowserAddress = %s", shared.G_fBrowserAddress ? "TRUE" : "FALSE");
  }
  IoLocalAddress(&s.own, &s.ownCount);
  return 0;
}

int32_t IoClose() {
  UdpState& s = us();
  free(s.own);
  s.own = nullptr;
  s.ownCount = 0;
  if (s.socket != -1) StackCloseSocket(s.socket);
  s.socket = -1;
  for (NrBrowserEntry& e : Nr_shared().entries) {
    generic_free_resolved(e.addressList);
    e.addressList = nullptr;
  }
  return WSACleanup();
}

int32_t IoRead(uint8_t* source, uint8_t* buffer, int size, int* count) {
  *count = 0;
  int length = kWsAddrSize;
  int n = StackRecvFrom(us().socket, buffer, size, 0, source, &length);
  if (n >= 0) {
    *count = n;
    return 0;
  }
  int e = StackGetLastError();
  if (e == WSAEWOULDBLOCK || e == WSAECONNREFUSED) return 0;
  AE_TRACE(kTrace, "TcpRead failed, rc=%u", unsigned(e));
  return BR_ERROR_IO_ERROR;
}

void IoWaitReadable(int ms) {
  UdpState& s = us();
  int fd = s.socket == -1 ? -1 : mac_getRealSocket(StackGetSocket(s.socket));
  if (fd < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  pollfd p{fd, POLLIN, 0};
  (void)::poll(&p, 1, ms);
}

int32_t IoWrite(uint8_t* destination, const uint8_t* buffer, int length) {
  destination[1] = kWsAfInet;
  if (destination[0] == 0) destination[0] = kWsSockAddrInLen;
  if (StackSendTo(us().socket, buffer, length, 0, destination, kWsSockAddrInLen) < 0) {
    AE_TRACE(kTrace, "TcpWrite: sendto failed, rc=%u", unsigned(StackGetLastError()));
    return BR_ERROR_IO_ERROR;
  }
  return 0;
}

int32_t IoBroadcastWrite(const uint8_t* buffer, int length) {
  uint8_t to[kWsAddrSize];
  if (us().broadcastSet) {
    std::memcpy(to, us().broadcast, kWsAddrSize);
  } else {
    setIpv4(to, kBrowserPort);
    std::memset(to + 4, 0xFF, 4);
  }
  return IoWrite(to, buffer, length);
}

// Own addresses, for the broadcast's address field.
int Io_ownAddressCount() { return us().ownCount; }
const uint8_t* Io_ownAddress(int i) { return us().own + size_t(i) * kWsAddrSize; }
