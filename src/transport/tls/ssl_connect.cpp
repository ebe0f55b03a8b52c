// Connect through the relay modes, the client handshake and the SOCKS5 step
// inside the TLS connection.
#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/time.h"
#include "transport/address.h"
#include "transport/tls/ssl_error.h"
#include "transport/tls/ssl_internal.h"
#include "transport/winsock.h"

namespace {

constexpr int kHandshakeBufferSize = 16384;
constexpr int kHandshakeRounds = 1024;
constexpr int kHandshakeAttempts = 20;
constexpr int kSocksBufferSize = 2048;
constexpr int kSocksAttempts = 36;
constexpr int kDefaultNegotiationMs = 30000;

std::atomic<int> gNegotiationMs{kDefaultNegotiationMs};
// Deadline of the negotiation this thread runs (monotonic seconds), 0 none.
thread_local double tDeadline = 0;

struct DeadlineScope {
  bool owner;
  DeadlineScope() : owner(tDeadline == 0) {
    if (owner) tDeadline = Time_getSeconds() + gNegotiationMs.load() / 1000.0;
  }
  ~DeadlineScope() {
    if (owner) tDeadline = 0;
  }
};

bool expired() { return tDeadline != 0 && Time_getSeconds() >= tDeadline; }

void sleepSeconds(double s) {
  double left = SslNegotiationSecondsLeft();
  if (left >= 0 && s > left) s = left;
  if (s > 0) usleep(useconds_t(s * 1e6));
}

// Sends all of it through the layer beneath; false on failure.
bool sendAllLower(SSLCONDATA* r, const unsigned char* p, size_t n) {
  size_t sent = 0;
  while (sent < n) {
    int k = r->lower.send(r->socket, p + sent, int(n - sent), 0);
    if (k > 0) {
      sent += size_t(k);
      continue;
    }
    if (k < 0 && WSAGetLastError() != WSAEWOULDBLOCK) return false;
    if (expired()) return false;
    usleep(2000);
  }
  return true;
}

}  // namespace

double SslNegotiationSecondsLeft() {
  if (tDeadline == 0) return -1;
  double left = tDeadline - Time_getSeconds();
  return left > 0 ? left : 0;
}

void SSLSetNegotiationTimeout(int ms) { gNegotiationMs.store(ms > 0 ? ms : kDefaultNegotiationMs); }
int SSLGetNegotiationTimeout() { return gNegotiationMs.load(); }

int SSLIsDottedQuad(const char* text, int length) {
  if (!text || length < 7 || length > 15) return 0;
  int groups = 0, digits = 0;
  for (int i = 0; i < length; ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      if (++digits > 3) return 0;
    } else if (c == '.') {
      if (digits == 0) return 0;
      ++groups;
      digits = 0;
    } else {
      return 0;
    }
  }
  return (groups == 3 && digits > 0) ? 1 : 0;
}

int SSLSetRemotePeer(SSLCONDATA* r, const uint8_t* address, uint16_t port) {
  const BrenlocFunctionTable* t = SSLGetFunctionTable();
  if (!r || !address || !t) return 0;
  int family = generic_get_family(address);
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (!WsAddrToHost(address, generic_get_socket_len(address), &ss, &len)) return 0;
  if (family == kWsAfInet && t->setRemotePeerForContext_api) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
    return t->setRemotePeerForContext_api(r->context, ntohl(in->sin_addr.s_addr), port);
  }
  if (family == kWsAfInet6 && t->setRemotePeerForContextV6_api) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    uint32_t words[4];
    for (int i = 0; i < 4; ++i) {
      const uint8_t* b = in6->sin6_addr.s6_addr + 4 * i;
      words[i] = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    }
    return t->setRemotePeerForContextV6_api(r->context, words, port);
  }
  return 0;
}

int performSSLHandshake(SSLCONDATA* r) {
  if (!r || r->socket == 0) return SSL_STATUS_INTERNAL_ERROR;
  const BrenlocFunctionTable* t = SSLGetFunctionTable();
  if (!t || !t->doClientHandshake_api) return SSL_STATUS_LIBRARY_NOT_AVAILABLE;
  // A server that never finishes is a time-out, not an alert it sent.
  DeadlineScope scope;
  std::vector<unsigned char> in(kHandshakeBufferSize), out(kHandshakeBufferSize);
  size_t inLength = 0;
  for (int round = 0; round < kHandshakeRounds; ++round) {
    size_t outLength = out.size();
    int status = t->doClientHandshake_api(r->context, in.data(), inLength, out.data(), &outLength);
    inLength = 0;
    if (outLength > 0 && (status == 0 || status == SSL_STATUS_HANDSHAKE_COMPLETE) &&
        !sendAllLower(r, out.data(), outLength))
      return SSL_STATUS_NETWORK_ERROR;
    if (status == SSL_STATUS_HANDSHAKE_COMPLETE) return 0;
    if (status != 0) return status;
    double wait = 0.005;
    for (int attempt = 0; attempt < kHandshakeAttempts; ++attempt) {
      if (expired()) {
        SSL_TRACE("performSSLHandshake: negotiation time is up.");
        return SSL_STATUS_TIMEOUT;
      }
      errno = 0;
      int n = r->lower.recv(r->socket, in.data(), int(in.size()), 0);
      if (n > 0) {
        inLength = size_t(n);
        r->handshakeBytesIn += uint32_t(n);
        break;
      }
      if (n == 0) {
        // The peer is gone: waiting for the remaining rounds would change nothing.
        r->peerClosed = 1;
        return SSL_STATUS_NETWORK_ERROR;
      }
      int e = WSAGetLastError();
      if (e == WSAEWOULDBLOCK) {
        sleepSeconds(wait);
        wait *= 1.3;
      } else if (e == 0 || e == 10056) {
        if (errno != 0) return SSL_STATUS_NETWORK_ERROR;
      } else {
        if (t->getErrorString_api) SSL_TRACE("performSSLHandshake: %s", t->getErrorString_api(r->context));
        return SSL_STATUS_NETWORK_ERROR;
      }
    }
    if (expired()) return SSL_STATUS_TIMEOUT;
  }
  return SSL_STATUS_TIMEOUT;
}

namespace {

int socksReplyStatus(int code) {
  switch (code) {
    case 2: return SSL_STATUS_REDIRECTION_ACCESS_FAILURE;
    case 3: return SSL_STATUS_SOCKS5_NETWORK_UNREACHABLE;
    case 4: return SSL_STATUS_SOCKS5_HOST_UNREACHABLE;
    case 5: return SSL_STATUS_SOCKS5_CONNECTION_REFUSED;
    case 6: return SSL_STATUS_SOCKS5_TTL_EXPIRED;
    case 7: return SSL_STATUS_SOCKS5_COMMAND_UNSUPPORTED;
    case 8: return SSL_STATUS_UNSUPPORTED_SOCKS_ADDRESS_TYPE;
    default: return SSL_STATUS_SOCKS5_HANDSHAKE_FAILED;
  }
}

// Length of the relay's CONNECT reply once its first bytes are in: 4 + the
// bound address + 2, 0 for an address type SOCKS 5 does not have. Until the
// type (and a name's length) has arrived, what must come first.
size_t socksReplyLength(const uint8_t* in, size_t fill) {
  if (fill < 4) return 4;
  switch (in[3]) {
    case 1: return 4 + 4 + 2;
    case 4: return 4 + 16 + 2;
    case 3: return fill < 5 ? 5 : 4 + 1 + size_t(in[4]) + 2;
    default: return 0;
  }
}

// The host a failed handshake was with, as the user named it: the
// certificate name is kept upper-cased and host names ignore case.
std::string handshakeHost(const char* name) {
  std::string host = name && name[0] ? name : SSLGetCommonName() ? SSLGetCommonName() : "";
  for (char& ch : host) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  return host;
}

}  // namespace

int performSocks5Handshake(int s, const char* host, uint16_t port) {
  if (!host || std::strlen(host) >= 256) {
    SSL_TRACE("performSocks5Handshake: ERROR. Bad hostname. Return SSL_STATUS_INTERNAL_ERROR.");
    return SSL_STATUS_INTERNAL_ERROR;
  }
  DeadlineScope scope;
  std::vector<uint8_t> in(kSocksBufferSize), out(kSocksBufferSize);
  size_t inFill = 0, outLength = 0;
  enum { kClientHello, kServerHello, kConnectResponse } state = kClientHello;
  int status = 0;
  while (status == 0 || status == SSL_STATUS_MESSAGE_INCOMPLETE) {
    switch (state) {
      case kClientHello:
        SSL_TRACE("performSocks5Handshake: client hello.");
        out[0] = 0x05;
        out[1] = 0x02;
        out[2] = 0x00;
        out[3] = 0x80;
        outLength = 4;
        state = kServerHello;
        status = 0;
        break;
      case kServerHello:
        if (inFill < 2) {
          status = SSL_STATUS_MESSAGE_INCOMPLETE;
        } else if (in[0] != 0x05) {
          status = SSL_STATUS_BAD_SOCKS5_METHOD_RESPONSE;
        } else if (in[1] != 0x00) {
          status = SSL_STATUS_SOCKS5_COMMAND_UNSUPPORTED;
        } else {
          SSL_TRACE("performSocks5Handshake: server hello, method 0.");
          size_t n = std::strlen(host);
          size_t k = 0;
          out[k++] = 0x05;
          out[k++] = 0x01;
          out[k++] = 0x00;
          in_addr a{};
          if (SSLIsDottedQuad(host, int(n)) && inet_pton(AF_INET, host, &a) == 1) {
            out[k++] = 0x01;
            std::memcpy(&out[k], &a, 4);  // already in network order
            k += 4;
          } else {
            out[k++] = 0x03;
            out[k++] = uint8_t(n);
            std::memcpy(&out[k], host, n);
            k += n;
          }
          out[k++] = uint8_t(port >> 8);
          out[k++] = uint8_t(port & 0xFF);
          outLength = k;
          state = kConnectResponse;
          status = 0;
        }
        break;
      case kConnectResponse:
        if (inFill <= 3) {
          status = SSL_STATUS_MESSAGE_INCOMPLETE;
        } else if (in[0] != 0x05) {
          status = SSL_STATUS_BAD_SOCKS5_CONNECT_RESPONSE;
        } else if (in[1] != 0) {
          SSL_TRACE("performSocks5Handshake: ERROR: In Socks5 Server Connect Response: %d.", int(in[1]));
          status = socksReplyStatus(in[1]);
        } else if (socksReplyLength(in.data(), inFill) == 0) {
          status = SSL_STATUS_BAD_SOCKS5_CONNECT_RESPONSE;
        } else if (inFill < socksReplyLength(in.data(), inFill)) {
          // The bound address is read to its end: a reply cut short is no reply.
          status = SSL_STATUS_MESSAGE_INCOMPLETE;
        } else {
          SSL_TRACE("performSocks5Handshake: connect response, address type %d.", int(in[3]));
          status = SSL_STATUS_HANDSHAKE_COMPLETE;
        }
        break;
    }
    if (status != 0 && status != SSL_STATUS_MESSAGE_INCOMPLETE) break;
    if (status == SSL_STATUS_MESSAGE_INCOMPLETE)
      usleep(2000);
    else
      inFill = 0;
    if (expired()) {
      status = WSAETIMEDOUT;
      break;
    }
    if (outLength > 0) {
      int n = SSLsend(s, out.data(), int(outLength), 0);
      if (n == int(outLength)) {
        outLength = 0;
      } else if (n == 0) {
        status = SSL_STATUS_ALERT_CLOSE_NOTIFY;
        break;
      } else {
        status = -1;
        break;
      }
    }
    // Never more than the message still lacks: the host's first bytes may
    // follow the reply in the same record and belong to the session.
    size_t need = state == kServerHello ? 2 : socksReplyLength(in.data(), inFill);
    int want = int(need > inFill ? need - inFill : 1);
    int got = -1;
    double wait = 0.002;
    for (int attempt = 0; attempt < kSocksAttempts; ++attempt) {
      sleepSeconds(wait);
      wait *= 1.18;
      got = SSLrecv(s, in.data() + inFill, want, 0);
      if (got > 0) break;
      if (got < 0 && WSAGetLastError() != WSAEWOULDBLOCK) break;
      if (got == 0) break;
      if (expired()) break;
    }
    if (got > 0) {
      inFill += size_t(got);
    } else if (got == 0) {
      SSL_TRACE("performSocks5Handshake: ERROR: No data received.  Set status to SSL_STATUS_ALERT_CLOSE_NOTIFY.");
      status = SSL_STATUS_ALERT_CLOSE_NOTIFY;
    } else {
      int e = WSAGetLastError();
      SSLCONDATA* r = SSLFindRecord(s);
      // A relay that hangs up ends the read without an error of its own.
      status = (e == 0 && r && r->peerClosed) ? SSL_STATUS_ALERT_CLOSE_NOTIFY : e;
      if (status == 0) status = SSL_STATUS_NETWORK_ERROR;
    }
  }
  if (status == SSL_STATUS_HANDSHAKE_COMPLETE) {
    SSL_TRACE("performSocks5Handshake: Return SSL_STATUS_SUCCESS.");
    return 0;
  }
  SSL_TRACE("performSocks5Handshake: ERROR: status: %d.", status);
  return status;
}

int SSLconnect(int s, const uint8_t* target, int) {
  if (s == 0 || !target) return SSL_STATUS_INVALID_PARAM;
  SSLCONDATA* r = SSLFindRecord(s);
  if (!r) {
    SSL_TRACE("[TRACE] %d, %d: %s: Unable to find socket in sockmap", 0, 0, "SSLconnect");
    SetSocketError(s, kWsaeNotSock, 1);
    return -1;
  }
  uint8_t relay[kWsAddrSize] = {0};
  generic_init_from(relay, target);
  const char* relayHost = nullptr;
  uint16_t relayPort = 443;
  SSLGetGateway(&relayHost, &relayPort);
  if (!relayHost || !relayHost[0]) relayHost = "*";
  bool star = std::strcmp(relayHost, "*") == 0;
  bool bang = std::strcmp(relayHost, "!") == 0;
  bool socksStep = star || (!bang && !SSLInGatewayMode());
  uint16_t targetPort = generic_get_port(target);

  const char* name = nullptr;
  const char* targetName = r->lower.nameForAddress ? r->lower.nameForAddress(target) : nullptr;
  uint16_t port = relayPort;
  if (star || bang) {
    if (bang && !targetName) port = targetPort;
    name = targetName;
    if (!name) generic_set_address(relay, target);
  } else {
    name = relayHost;
  }
  generic_set_port(relay, port);

  int result = 0;
  int failedSocks = 0;
  int status = 0;
  WsAddrInfo* list = nullptr;
  const BrenlocFunctionTable* t = SSLGetFunctionTable();
  DeadlineScope scope;

  auto connectFailure = [&]() {
    int e = WSAGetLastError();
    int mapped = e == WSAENETUNREACH ? kSslConnectUnreachable
                 : e == WSAETIMEDOUT ? kSslConnectTimedOut
                 : e == WSAECONNREFUSED ? kSslConnectRefused
                                        : e;
    SSL_TRACE("[TRACE] %d, %d: %s: Connect failed. sockerror: %d, sslerror: %d", 0, 0, "SSLconnect", e, failedSocks);
    SetSocketError(r->socket, mapped, 3);
    if (failedSocks) handleSSLError(r->socket, failedSocks);
    if (list) mac_freeaddrinfo(list);
    return result;
  };

  if (name) {
    if (!r->lower.getaddrinfo || r->lower.getaddrinfo(name, nullptr, nullptr, &list) != 0 || !list) {
      SSL_TRACE("[TRACE] %d, %d: %s: relayhost address could not be resolved: %s", 0, 0, "SSLconnect", name);
      if (list) mac_freeaddrinfo(list);
      list = nullptr;
      SetSocketError(r->socket, kSslSocketErrorBase + SSL_STATUS_HOSTNAME_NOT_FOUND, 3);
      SslErrorSetParameters(name, nullptr, nullptr, nullptr);
      createSSLError(kSslSocketErrorBase + SSL_STATUS_HOSTNAME_NOT_FOUND);
      result = -1;
      return connectFailure();
    }
  }
  if (t->SSLPSetSslProtocolVersion_api)
    t->SSLPSetSslProtocolVersion_api(SSLGetPolicy(), r->reliableUdp ? SSL_PROTOCOL_DTLS : 0x0E);
  if (t->setSslPolicyForContext_api && r->context) {
    int rc = t->setSslPolicyForContext_api(r->context, SSLGetPolicy());
    if (rc == SSL_STATUS_FAILED_TO_LOAD_ALL_CERTIFICATES)
      SSL_TRACE("SSLconnect: Ignoring SSL_STATUS_FAILED_TO_LOAD_ALL_CERTIFICATES error.");
    else if (rc != 0)
      SSL_TRACE("SSLconnect: setSslPolicyForContext: %d.", rc);
  }

  int peerStatus = 0;
  int connectResult = -1;
  if (list) {
    int index = 0;
    for (WsAddrInfo* a = list; a; a = a->ai_next, ++index) {
      if (!a->ai_addr) continue;
      if (index > 0) {
        r->lower.closesocket(r->socket);
        int fresh = r->lower.socket(a->ai_family, a->ai_socktype ? a->ai_socktype : kWsSockStream, a->ai_protocol);
        if (fresh == -1) break;
        // The caller keeps its identifier: it leads to the new socket.
        int rc = SslRekeyWithAlias(r, s, fresh);
        if (rc != 0) {
          status = rc;
          break;
        }
      }
      uint8_t address[kWsAddrSize];
      std::memcpy(address, a->ai_addr, kWsAddrSize);
      generic_set_port(address, port);
      peerStatus = SSLSetRemotePeer(r, address, port);
      connectResult = r->lower.connect(r->socket, address, generic_get_socket_len(address));
      SSL_TRACE("[TRACE] %d, %d: lower layer connect returned %d", 0, 0, connectResult);
      if (connectResult == 0) {
        r->family = a->ai_family;
        r->protocol = a->ai_protocol;
        r->socketType = a->ai_socktype;
        free(r->peerAddress);
        r->peerAddress = static_cast<uint8_t*>(malloc(kWsAddrSize));
        if (r->peerAddress) std::memcpy(r->peerAddress, address, kWsAddrSize);
        r->peerAddressLength = generic_get_socket_len(address);
        break;
      }
    }
    mac_freeaddrinfo(list);
    list = nullptr;
  } else {
    peerStatus = SSLSetRemotePeer(r, relay, port);
    connectResult = r->lower.connect(r->socket, relay, generic_get_socket_len(relay));
  }

  if (r->reliableUdp) {
    if (connectResult != 0) {
      int beneath = r->lower.getSocket ? r->lower.getSocket(r->socket) : r->socket;
      int udtError = UdtTransport_GetSSLError(beneath);
      if (udtError != 0) {
        status = udtError;
        goto handshakeFailure;
      }
      // A time-out while the socket still holds its handshake context is the
      // datagram TLS handshake's; without it, that handshake was done and the
      // reliable-UDP one that follows went unanswered. The host was reached
      // either way: no word of a blocked network.
      void* pending = nullptr;
      if (WSAGetLastError() == WSAETIMEDOUT && UdtTransport_GetSSLContext(beneath, &pending) == 0) {
        std::string host = handshakeHost(name);
        SSL_TRACE("[TRACE] %d, %d: %s: the %s handshake went unanswered", 0, 0, "SSLconnect",
                  pending ? "datagram TLS" : "reliable UDP");
        SslErrorSetParameters(host.empty() ? nullptr : host.c_str(), nullptr, nullptr, nullptr);
        SetSocketError(r->socket, pending ? kSslHandshakeUnanswered : kSslUdpHandshakeUnanswered, 3);
        if (list) mac_freeaddrinfo(list);
        return -1;
      }
      result = -1;
      return connectFailure();
    }
    SSL_TRACE("SSLconnect: negotiation completed OK.");
    r->connected = 1;
    return 0;
  }

  if (connectResult != 0) {
    int e = WSAGetLastError();
    SSL_TRACE("SSLconnect: ERROR: %d.", e);
    if (status != 0) goto handshakeFailure;
    if (e != WSAEWOULDBLOCK && e != WSAEALREADY && e != 10056) {
      result = -1;
      return connectFailure();
    }
  }
  {
    int beneath = r->lower.getSocket ? r->lower.getSocket(r->socket) : r->socket;
    if (status == 0 && beneath != r->socket && beneath != -1) {
      SSL_TRACE("SSLconnect: Socket has changed from %u to %u.", unsigned(r->socket), unsigned(beneath));
      status = SslRekeyWithAlias(r, s, beneath);
    }
    uint32_t one = 1;
    int rc = ioctlsocket(r->socket, kWsFionbio, &one);
    if (status == 0 && rc == 0 && peerStatus == 0) {
      SSL_TRACE("SSLconnect: Call performSSLHandshake.");
      status = performSSLHandshake(r);
      if (status == 0 && socksStep) {
        char* numeric = nullptr;
        const char* socksHost = r->lower.nameForAddress ? r->lower.nameForAddress(target) : nullptr;
        if (!socksHost) socksHost = numeric = generic_inet_ntoa_malloc(target);
        int st = performSocks5Handshake(r->socket, socksHost ? socksHost : "", targetPort);
        free(numeric);
        if (st != 0) {
          SSL_TRACE("SSLconnect: Set retcode to SSL_STATUS_SOCKS5_HANDSHAKE_FAILED.");
          SetLastSocketError(st);
          failedSocks = st;
          result = SSL_STATUS_SOCKS5_HANDSHAKE_FAILED;
          return connectFailure();
        }
      }
      if (status == 0) {
        r->handshakeDone = 1;
        r->connected = 1;
        r->reserved = 0;
        SSL_TRACE("SSLconnect: Set connected true.");
      }
    } else if (status == 0 && peerStatus != 0) {
      status = peerStatus;
    } else if (status == 0) {
      result = -1;
      return connectFailure();
    }
  }
  if (status == 0) {
    SSL_TRACE("SSLconnect: negotiation completed OK.");
    r->connected = 1;
    return 0;
  }
handshakeFailure:
  if (r->peerClosed && r->handshakeBytesIn == 0) {
    SSL_TRACE("[TRACE] %d, %d: %s: Negotiation failed. Peer closed connection during handshake.", 0, 0, "SSLconnect");
    SetSocketError(r->socket, kSslConnectRefused, 3);
  } else if (r->peerClosed || status == SSL_STATUS_TIMEOUT ||
             (status == SSL_STATUS_NETWORK_ERROR && r->handshakeBytesIn > 0)) {
    // The host took the connection: what it did with the handshake is the
    // cause, not a missing server.
    bool cut = r->peerClosed || status == SSL_STATUS_NETWORK_ERROR;
    int code = cut ? kSslTlsHandshakeCut
               : r->handshakeBytesIn ? kSslTlsHandshakeStalled
                                     : kSslTlsHandshakeUnanswered;
    SSL_TRACE("[TRACE] %d, %d: %s: Negotiation failed. The handshake %s after %u bytes from the peer.", 0, 0,
              "SSLconnect", cut ? "was cut" : "timed out", unsigned(r->handshakeBytesIn));
    std::string host = handshakeHost(name);
    SslErrorSetParameters(host.empty() ? nullptr : host.c_str(), nullptr, nullptr, nullptr);
    SetSocketError(r->socket, code, 3);
    return -1;
  } else {
    SSL_TRACE("[TRACE] %d, %d: %s: Negotiation failed. sslretcode: %d", 0, 0, "SSLconnect", status);
    SetSocketError(r->socket, kSslSocketErrorBase + status, 3);
  }
  int saved = WSAGetLastError();
  handleSSLError(r->socket, status);
  SetLastSocketError(saved);
  return -1;
}
