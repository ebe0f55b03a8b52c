#pragma once
// The socket-provider stack: one process-wide SocketOps table assembled
// before each connection from the socket emulation, the proxy layer, the TLS
// layer and session reliability. Layers other than the emulation register
// themselves here when their areas are linked.

#include <sys/uio.h>

#include <cstdint>

#include "transport/proxy/proxy_config.h"
#include "transport/socket_ops.h"

// TLS settings of a connection, as the stack builder needs them.
struct TdTlsConfig {
  int32_t enabled;  // "SSLEnable"
  uint16_t port;
  int32_t cipherSelection;
  int32_t noCaCerts;
  char proxyHost[257];     // "SSLProxyHost", "*" when none
  char commonName[512];    // "SSLCommonName"
  char userName[257];
  char password[257];
};

struct CgpConnectConfig;

// The TLS socket layer, registered by its area.
struct TlsLayerHooks {
  int (*ensureStarted)(int timeoutMs);
  int (*setCipherSuites)(int selection);
  int (*setCAs)(const TdTlsConfig* config);
  void (*setLowerStack)(const SocketOps* copy);
  const SocketOps* table;
  void (*setGateway)(const char* host, uint16_t port, int flag);
  const char* (*getGateway)();
  void (*setCommonName)(const char* name);
  const char* (*getCommonName)();
  void (*setCredentials)(const char* user, const char* password);
  int (*getStrengthRange)();
  int (*hasRelay)();
  // 1 while the layer may hold input of s that the socket's readiness does
  // not show (it asks StackPendingBeneathTls for what lies below it).
  int (*pending)(int s);
};
// Session reliability, registered by its area.
struct CgpLayerHooks {
  int (*accept)(const CgpConnectConfig* config);  // non-zero: stack it
  void (*setSocketFunctions)(const SocketOps* copy);
  const SocketOps* (*getSocketFunctions)();
  int (*isEnabled)();
  void (*reset)();
};

void SocketStack_setProxyLayer(const SocketOps* table);
void SocketStack_setTlsLayer(const TlsLayerHooks* hooks);
void SocketStack_setCgpLayer(const CgpLayerHooks* hooks);
const TlsLayerHooks* SocketStack_tlsLayer();
const CgpLayerHooks* SocketStack_cgpLayer();

int ProxyBuildSocketStack(const ProxyCfgData* proxy, const TdTlsConfig* tls, const CgpConnectConfig* cgp);
int ProxyStackAddSessionReliability(const TdTlsConfig* tls, const CgpConnectConfig* cgp);

int StackSocket(int family, int type, int protocol);
int StackConnect(int s, const uint8_t* address, int length);
int StackBind(int s, const uint8_t* address, int length);
int StackSend(int s, const void* data, int length, int flags);
int StackSendTo(int s, const void* data, int length, int flags, const uint8_t* address, int addressLength);
int StackRecv(int s, void* buffer, int size, int flags);
// One read filling the parts in turn (count >= 1), answered as StackRecv
// answers: several parts only where nothing above the socket reads for
// itself, else the first part alone. *offered: how many parts the read
// could fill.
int StackRecvParts(int s, const iovec* parts, int count, int* offered);
int StackRecvFrom(int s, void* buffer, int size, int flags, uint8_t* address, int* addressLength);
int StackCloseSocket(int s);
int StackGetAddrInfo(const char* host, const char* service, const WsAddrInfo* hints, WsAddrInfo** result);
const char* StackNameForAddress(const uint8_t* address);
int StackGetRealSocket(int s);
int StackGetSocket(int s);
// 1 while a layer of the stack may hold input of s that the descriptor's
// readiness does not show; 0 when everything that arrived was handed out,
// so that a reader whose read came back short may wait for readiness
// instead of reading again. A layer that cannot say (session reliability, a
// table of a test's own that reads for itself) answers 1. Leaves the last
// error as it was.
int StackPending(int s);
// The same for the layers beneath TLS: the proxy layer, the emulation.
int StackPendingBeneathTls(int s);
int StackGetLastError();
void StackSetLastError(int value);

int LowerStackSocket(int family, int type, int protocol);
int LowerStackConnect(int s, const uint8_t* address, int length);
int LowerStackBind(int s, const uint8_t* address, int length);
int LowerStackSend(int s, const void* data, int length, int flags);
int LowerStackSendTo(int s, const void* data, int length, int flags, const uint8_t* address, int addressLength);
int LowerStackRecv(int s, void* buffer, int size, int flags);
int LowerStackRecvFrom(int s, void* buffer, int size, int flags, uint8_t* address, int* addressLength);
int LowerStackCloseSocket(int s);
int LowerStackGetAddrInfo(const char* host, const char* service, const WsAddrInfo* hints, WsAddrInfo** result);

int PROXYTestSocket(int family, int type, int protocol);
int CGP_SetServerPort(int port);
int CGP_GetServerPort();
int CGP_IsEnabled();
int IsValidHostText(const char* text);
void ProxySetStoredConfig(const ProxyCfgData* record);
void ProxyGetStoredConfig(ProxyCfgData* out);
// 1 once session reliability has been stacked.
extern uint8_t CgpInStack;
