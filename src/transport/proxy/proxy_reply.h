#pragma once
// Parsers of what proxy servers answer. They see bytes from the network and
// never trust a length or a count in them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// True once a CONNECT reply has been read far enough: a zero byte or an
// empty line.
bool ProxyTunnelReplyComplete(const char* data, size_t length);
// Result code of a CONNECT reply: 0 success, 9 failed, 10 authentication
// demanded (realm filled, "UNKNOWN" without one), 11 no Basic scheme offered,
// 18 malformed, 19 refused. A 401 may carry its challenge in
// WWW-Authenticate, as HTTP has it for that status. status gets the HTTP status (0 when none).
int ProxyParseTunnelReply(const char* data, size_t length, int* status, std::string* realm);
// 0 for a granted 8-byte SOCKS 4 reply, else the proxy error number.
int ProxySocks4ParseReply(const uint8_t* data, size_t length);
// The method a SOCKS 5 server chose (0 or 2), or -1 with error set.
int ProxySocks5ParseMethodReply(const uint8_t* data, size_t length, int* error);
// Reads a SOCKS 5 CONNECT reply through read (which fills exactly n bytes
// or answers false): 0, or the proxy error number.
using ProxyReadExactly = std::function<bool(uint8_t* buffer, size_t n)>;
int ProxySocks5ReadConnectReply(const ProxyReadExactly& read);
