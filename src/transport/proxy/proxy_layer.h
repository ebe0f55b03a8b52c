#pragma once
// The proxy layer of the socket-provider stack: proxied sockets with their
// chains of proxy entries, bypass lists, pseudo addresses 0.0.0.N that stand
// for names only a proxy can resolve, and the resolution cache.

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "transport/socket_ops.h"

struct WsAddrInfo;

// Proxy error numbers, left as the thread's last socket error.
namespace proxy_error {
enum : int {
  E_PROXYCONNERR_HOST_MISSING = 1100050,
  E_PROXYCONNERR_SOCKTYPE_UNSUPPORTED = 1100051,
  E_PROXYCONNERR_ALLOC_FAILURE = 1100052,
  E_PROXYCONNERR_NOT_ACCEPTED = 1100053,
  E_PROXYCONNERR_NO_ANSWER = 1100054,
  E_PROXYCONNERR_NET_UNREACHABLE = 1100055,
  E_PROXYCONNERR_HOST_UNREACHABLE = 1100056,
  E_PROXYCONNERR_HOST_NOT_FOUND = 1100057,
  E_PROXYCONNERR_PROTOCOL_ERROR = 1100058,
  E_PROXYCONNERR_AUTH_FAILED = 1100059,
  E_PROXYCONNERR_UNSUPPORTED_AUTH_SCHEME = 1100060,
  E_PROXYCONNERR_PROXY_REFUSED = 1100061,
  E_PROXYCONNERR_PROXY_FAILED = 1100062,
  E_PROXYCONNERR_INTERNAL_ERROR = 1100063,
  E_PROXYDTCTERR_ALLOC_FAILURE = 1100064,
  E_PROXYDTCTERR_NO_BROWSER_SETTINGS = 1100065,
  E_PROXYDTCTERR_SCRIPT_BAD_URL = 1100066,
  E_PROXYDTCTERR_SCRIPT_UNKNOWN_HOST = 1100067,
  E_PROXYDTCTERR_SCRIPT_NO_HTTPLIB = 1100068,
  E_PROXYDTCTERR_SCRIPT_CONNECT_FAILURE = 1100069,
  E_PROXYDTCTERR_SCRIPT_NOTFOUND = 1100070,
  E_PROXYDTCTERR_SCRIPT_GENERAL_FAILURE = 1100071,
  E_PROXYDTCTERR_SCRIPT_EMPTY = 1100072,
  E_PROXYDTCTERR_SCRIPT_NO_SUPPORT = 1100073,
  E_PROXYDTCTERR_SCRIPT_ERROR = 1100074,
  E_PROXYDTCTERR_SCRIPT_BAD_RESULT = 1100075,
};
}  // namespace proxy_error

// The error number of an internal proxy result code 0-19 (0 for others).
int ProxyErrorFromCode(int code);

// The layer's table, stacked over the socket emulation.
const SocketOps* ProxyLayerOps();
// What the layer holds of a stream socket's input beyond the socket's
// readiness: nothing (a reliable-UDP socket's library may hold some, 1).
int ProxyLayerPending(int s);
// The layer's stream read into several parts in one read where the socket is
// not proxied; a proxied one reads the first part through its provider.
// *offered: how many of the parts the read could fill.
int ProxyLayerRecvParts(int s, const iovec* parts, int count, int* offered);

// One-entry result (free with mac_freeaddrinfo) for the name's pseudo
// address; none when the table is full.
WsAddrInfo* ProxyGetPseudoAddress(const char* host);
void NrFlushAddressCache();
// The name an address stands for (pseudo address or cached resolution), or "".
std::string ProxyTargetName(const uint8_t* address);

// Whether a bypass list sends the target directly. Host names match
// ignoring case; matching never backtracks beyond |item| * |target| steps.
bool ProxyBypassMatches(const char* bypassList, const char* target);
bool ProxyWildcardMatch(const char* pattern, size_t patternLength, const char* text, size_t textLength);

// Where proxy credentials come from: the engine's credential query unless a
// host (or a test) installs a source. The source fills user name and
// password and answers 0, or answers non-zero when it has none.
struct ProxyCredentialRequest {
  const char* host;
  uint16_t port;
  const char* realm;
  char userName[64];
  char password[64];
};
using ProxyCredentialSource = int32_t (*)(ProxyCredentialRequest* request);
void ProxySetCredentialSource(ProxyCredentialSource source);

// Wipes the process-wide credential caches of the proxy protocols and the
// credentials of the stored proxy settings; called when a session ends.
void ProxyWipeCachedCredentials();
