#include "transport/socket_stack.h"

#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "transport/td_codes.h"
#include "transport/address.h"
#include "transport/proxy/proxy_layer.h"
#include "transport/td_connection.h"
#include "transport/winsock.h"

uint8_t CgpInStack = 0;

namespace {

constexpr int kTlsNotAvailable = 6;

struct StackState {
  SocketOps current{};
  SocketOps lower{};
  bool assembled = false;
  std::atomic<int32_t> error{0};
  ProxyCfgData stored{};
  std::atomic<int16_t> cgpServerPort{0};
  const SocketOps* proxy = ProxyLayerOps();
  const TlsLayerHooks* tls = nullptr;
  const CgpLayerHooks* cgp = nullptr;
  bool cgpHasCopy = false;
  // The layers above the proxy layer in the table built last.
  bool tlsStacked = false;
  bool cgpStacked = false;
};
StackState& st() {
  static StackState* s = new StackState;
  return *s;
}

void clearErrors() {
  st().error.store(0);
  SetLastSocketError(0);
}

const SocketOps& current() {
  if (!st().assembled) {
    SocketOpsInitBase(&st().current);
    st().assembled = true;
  }
  return st().current;
}

const char* afterDot(const char* text) {
  const char* dot = std::strchr(text, '.');
  return dot;
}

}  // namespace

void SocketStack_setProxyLayer(const SocketOps* table) { st().proxy = table; }
void SocketStack_setTlsLayer(const TlsLayerHooks* hooks) { st().tls = hooks; }
void SocketStack_setCgpLayer(const CgpLayerHooks* hooks) { st().cgp = hooks; }
const TlsLayerHooks* SocketStack_tlsLayer() { return st().tls; }
const CgpLayerHooks* SocketStack_cgpLayer() { return st().cgp; }

int IsValidHostText(const char* text) {
  if (!text) return 0;
  for (const char* p = text; *p; ++p) {
    char c = *p;
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return 0;
  }
  return 1;
}

void ProxySetStoredConfig(const ProxyCfgData* record) {
  if (!record) return;
  st().stored = *record;
  if (st().stored.type == 0) st().stored.type = ProxyDirect;
  if (st().stored.timeoutMs == 0) st().stored.timeoutMs = 5000;
}

void ProxyGetStoredConfig(ProxyCfgData* out) {
  if (out) *out = st().stored;
}

int ProxyBuildSocketStack(const ProxyCfgData* proxy, const TdTlsConfig* tls, const CgpConnectConfig* cgp) {
  clearErrors();
  if (proxy) ProxySetStoredConfig(proxy);
  SocketOpsInitBase(&st().current);
  st().assembled = true;
  st().tlsStacked = st().cgpStacked = false;
  if (st().proxy) SocketOpsOverlay(&st().current, st().proxy);
  st().lower = st().current;

  const TlsLayerHooks* layer = st().tls;
  if (!tls || !tls->enabled) {
    if (layer && layer->setGateway) layer->setGateway("PLAINTEXT", tls ? tls->port : 0, 0);
    return ProxyStackAddSessionReliability(tls, cgp);
  }
  // TLS asked for but not linked: fail rather than connect in the clear.
  if (!layer) return CLIENT_ERROR_TLS_BASE + kTlsNotAvailable;
  int e = layer->ensureStarted ? layer->ensureStarted(st().stored.timeoutMs) : 0;
  if (e == 0 && layer->setCipherSuites) e = layer->setCipherSuites(tls->cipherSelection);
  if (e == 0 && layer->setCAs) e = layer->setCAs(tls);
  if (e != 0) return CLIENT_ERROR_TLS_BASE + e;

  SocketOps* copy = SocketOpsDuplicate(&st().current);
  if (layer->setLowerStack) layer->setLowerStack(copy);
  SocketOpsFree(copy);
  if (layer->table) SocketOpsOverlay(&st().current, layer->table);
  st().tlsStacked = layer->table != nullptr;

  const char* host = tls->proxyHost[0] ? tls->proxyHost : "*";
  if (std::strcmp(host, "*") != 0 && !IsValidHostText(host)) return CLIENT_ERROR_HOST_NAME_INVALID;
  if (layer->setGateway) layer->setGateway(host, tls->port, 1);
  const char* gateway = layer->getGateway ? layer->getGateway() : "*";
  bool haveGateway = gateway && std::strcmp(gateway, "*") != 0;
  if (haveGateway && tls->commonName[0] && IsValidHostText(tls->commonName)) {
    const char* g = afterDot(gateway);
    const char* c = afterDot(tls->commonName);
    if (g && c && g[1] != '\0' && strcasecmp(g, c) == 0 && layer->setCommonName) layer->setCommonName(tls->commonName);
  }
  if (layer->setCredentials) layer->setCredentials(tls->userName, tls->password);
  if (haveGateway) {
    const char* cn = layer->getCommonName ? layer->getCommonName() : nullptr;
    if (!cn || !cn[0]) return CLIENT_ERROR_GATEWAY_NO_COMMON_NAME;
  }
  return ProxyStackAddSessionReliability(tls, cgp);
}

int ProxyStackAddSessionReliability(const TdTlsConfig* tls, const CgpConnectConfig* cgp) {
  if (!cgp) return 0;
  const TlsLayerHooks* layer = st().tls;
  CgpConnectConfig* mutableCgp = const_cast<CgpConnectConfig*>(cgp);
  if (tls && tls->enabled && layer && cgp->port > 0 && CGP_GetServerPort() != -1) {
    mutableCgp->tlsRelayPort = tls->port;
    char saved[512] = {0};
    if (layer->getCommonName && layer->getCommonName()) std::strncpy(saved, layer->getCommonName(), sizeof saved - 1);
    bool ticket = cgp->ticketFlag && cgp->ticketAddress[0];
    if (layer->setGateway) layer->setGateway(ticket ? "#" : "!", tls->port, 1);
    if (layer->setCommonName) layer->setCommonName(saved);
  }
  const CgpLayerHooks* sr = st().cgp;
  if (sr && sr->accept && sr->accept(cgp)) {
    // Handed over on every build: a later session may stack over other layers.
    if (sr->setSocketFunctions) {
      SocketOps* copy = SocketOpsDuplicate(&st().current);
      sr->setSocketFunctions(copy);
      SocketOpsFree(copy);
      st().cgpHasCopy = true;
    }
    if (sr->getSocketFunctions) SocketOpsOverlay(&st().current, sr->getSocketFunctions());
    st().cgpStacked = true;
    CgpInStack = 1;
  }
  return 0;
}

#define STACK_CALL(slot, ...)                                     \
  clearErrors();                                                  \
  const SocketOps& ops = current();                               \
  return ops.slot ? ops.slot(__VA_ARGS__) : -1

int StackSocket(int family, int type, int protocol) { STACK_CALL(socket, family, type, protocol); }
int StackConnect(int s, const uint8_t* a, int l) { STACK_CALL(connect, s, a, l); }
int StackBind(int s, const uint8_t* a, int l) { STACK_CALL(bind, s, a, l); }
int StackSend(int s, const void* d, int l, int f) { STACK_CALL(send, s, d, l, f); }
int StackSendTo(int s, const void* d, int l, int f, const uint8_t* a, int al) { STACK_CALL(sendto, s, d, l, f, a, al); }
int StackRecv(int s, void* b, int n, int f) { STACK_CALL(recv, s, b, n, f); }
int StackRecvFrom(int s, void* b, int n, int f, uint8_t* a, int* al) { STACK_CALL(recvfrom, s, b, n, f, a, al); }
int StackRecvParts(int s, const iovec* parts, int count, int* offered) {
  // Only the proxy layer or the emulation read straight from the socket; a
  // layer above them (TLS, session reliability) or a table of a test's own
  // gets the first part.
  const SocketOps& ops = current();
  if (count > 1 && ops.recv == ProxyLayerOps()->recv) {
    clearErrors();
    return ProxyLayerRecvParts(s, parts, count, offered);
  }
  if (count > 1 && ops.recv == &mac_recv) {
    clearErrors();
    return mac_recvParts(s, parts, count, offered);
  }
  *offered = 1;
  return StackRecv(s, parts[0].iov_base, int(parts[0].iov_len), 0);
}
int StackCloseSocket(int s) { STACK_CALL(closesocket, s); }
int StackGetAddrInfo(const char* h, const char* sv, const WsAddrInfo* hi, WsAddrInfo** r) {
  STACK_CALL(getaddrinfo, h, sv, hi, r);
}
int StackGetRealSocket(int s) { STACK_CALL(getRealSocket, s); }
int StackGetSocket(int s) { STACK_CALL(getSocket, s); }
int StackPending(int s) {
  // Session reliability queues payloads and pumps its protocol on reads.
  if (st().cgpStacked) return 1;
  if (st().tlsStacked) return st().tls && st().tls->pending ? st().tls->pending(s) : 1;
  return StackPendingBeneathTls(s);
}
int StackPendingBeneathTls(int s) {
  const SocketOps* proxy = st().proxy;
  if (proxy == ProxyLayerOps()) return ProxyLayerPending(s);
  // A layer of a test's own that reads for itself may hold anything.
  if (proxy && (proxy->recv || proxy->recvfrom)) return 1;
  return mac_isUdtSocket(s) ? 1 : 0;
}
const char* StackNameForAddress(const uint8_t* a) {
  clearErrors();
  const SocketOps& ops = current();
  return ops.nameForAddress ? ops.nameForAddress(a) : nullptr;
}

int StackGetLastError() {
  int e = st().error.load();
  return e != 0 ? e : WSAGetLastError();
}
void StackSetLastError(int value) { st().error.store(value); }

namespace {
const SocketOps& lower() {
  if (!st().lower.socket) SocketOpsInitBase(&st().lower);
  return st().lower;
}
}  // namespace

#define LOWER_CALL(slot, ...)          \
  clearErrors();                       \
  const SocketOps& ops = lower();      \
  return ops.slot ? ops.slot(__VA_ARGS__) : -1

int LowerStackSocket(int family, int type, int protocol) {
  clearErrors();
  const SocketOps& ops = lower();
  if (protocol != kWsIpProtoUdp) {
    SetLastSocketError(44);
    return -1;
  }
  return ops.socket(family, type, protocol);
}
int LowerStackConnect(int s, const uint8_t* a, int l) { LOWER_CALL(connect, s, a, l); }
int LowerStackBind(int s, const uint8_t* a, int l) { LOWER_CALL(bind, s, a, l); }
int LowerStackSend(int s, const void* d, int l, int f) { LOWER_CALL(send, s, d, l, f); }
int LowerStackSendTo(int s, const void* d, int l, int f, const uint8_t* a, int al) {
  LOWER_CALL(sendto, s, d, l, f, a, al);
}
int LowerStackRecv(int s, void* b, int n, int f) { LOWER_CALL(recv, s, b, n, f); }
int LowerStackRecvFrom(int s, void* b, int n, int f, uint8_t* a, int* al) {
  LOWER_CALL(recvfrom, s, b, n, f, a, al);
}
int LowerStackCloseSocket(int s) { LOWER_CALL(closesocket, s); }
int LowerStackGetAddrInfo(const char* h, const char* sv, const WsAddrInfo* hi, WsAddrInfo** r) {
  LOWER_CALL(getaddrinfo, h, sv, hi, r);
}

int PROXYTestSocket(int family, int type, int protocol) {
  int hostFamily = WsFamilyToHost(family);
  int hostType = type == kWsSockDgram ? SOCK_DGRAM : type == kWsSockStream ? SOCK_STREAM : -1;
  if (hostFamily < 0 || hostType < 0) return 0;
  int fd = ::socket(hostFamily, hostType | SOCK_CLOEXEC, protocol);
  if (fd < 0) return 0;
  ::close(fd);
  return 1;
}

int CGP_SetServerPort(int port) {
  st().cgpServerPort.store(int16_t(port));
  return 0;
}
int CGP_GetServerPort() { return st().cgpServerPort.load(); }

int CGP_IsEnabled() {
  const CgpLayerHooks* sr = st().cgp;
  return sr && sr->isEnabled ? sr->isEnabled() : 0;
}
