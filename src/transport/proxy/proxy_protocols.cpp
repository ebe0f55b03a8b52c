#include <arpa/inet.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/base64.h"
#include "base/secure.h"
#include "runtime/driver/status.h"
#include "runtime/log/trace.h"
#include "runtime/time.h"
#include "transport/address.h"
#include "transport/proxy/proxy_internal.h"
#include "transport/proxy/proxy_reply.h"
#include "transport/winsock.h"

#define PROXY_TRACE(format, ...) RXP_TRACE(0x10000, 3, format __VA_OPT__(, ) __VA_ARGS__)

using namespace proxy_error;

namespace {

constexpr int kMessageProxyAuthRequired = 166;
constexpr int kMessageSocksRefused = 115;

bool sendAll(int s, const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (length > 0) {
    int n = mac_send(s, p, int(length), 0);
    if (n <= 0) return false;
    p += n;
    length -= size_t(n);
  }
  return true;
}

// Every wait for a proxy's answer ends at the chain's time-out; a proxy that
// accepts and then says nothing must not hold the connect for ever.
class ProxyReader {
 public:
  explicit ProxyReader(const ProxySocketRecord* r)
      : s_(r->current), deadline_(Time_getMilliseconds() + uint32_t(std::max(r->chain.timeoutMs, 1000))) {}

  bool timedOut() const { return timedOut_; }

  // Up to n bytes that have arrived (peeked ones stay in the stream); 0 at
  // the end of the stream, -1 on failure or time-out.
  int read(void* buffer, size_t n, bool peek) {
    for (;;) {
      int got = mac_recv(s_, buffer, int(n), peek ? kWsMsgPeek : 0);
      if (got >= 0) return got;
      if (WSAGetLastError() != WSAEWOULDBLOCK) return -1;
      if (!wait()) return -1;
    }
  }

  bool exactly(uint8_t* buffer, size_t length) {
    while (length > 0) {
      if (!wait()) return false;
      int n = read(buffer, length, false);
      if (n <= 0) return false;
      buffer += n;
      length -= size_t(n);
    }
    return true;
  }

  // Waits until something can be read; false at the time-out.
  bool wait() {
    int fd = mac_getRealSocket(s_);
    for (;;) {
      int32_t left = int32_t(deadline_ - Time_getMilliseconds());
      if (left <= 0) {
        timedOut_ = true;
        return false;
      }
      pollfd p{fd, POLLIN, 0};
      int rc = ::poll(&p, 1, left);
      if (rc > 0) return true;
      if (rc < 0 && errno != EINTR) return false;
    }
  }

 private:
  int s_;
  uint32_t deadline_;
  bool timedOut_ = false;
};

// The protocol error, or no answer when the proxy stayed silent.
int readFailure(const ProxyReader& in) {
  return in.timedOut() ? E_PROXYCONNERR_NO_ANSWER : E_PROXYCONNERR_PROTOCOL_ERROR;
}

// Reads a CONNECT reply up to its end (a zero byte or an empty line) and not
// one byte further: what the host sends right behind it belongs to the
// session. Bytes are peeked and only the reply's own are taken.
size_t readTunnelReply(ProxyReader& in, char* reply, size_t capacity) {
  size_t have = 0;
  while (have < capacity && in.wait()) {
    int got = in.read(reply + have, capacity - have, true);
    if (got <= 0) break;
    size_t take = size_t(got);
    std::string_view seen(reply, have + size_t(got));
    size_t from = have >= 3 ? have - 3 : 0;
    size_t zero = seen.find('\0', have);
    size_t blank = seen.find("\r\n\r\n", from);
    size_t end = std::min(zero == std::string_view::npos ? zero : zero + 1,
                          blank == std::string_view::npos ? blank : blank + 4);
    if (end != std::string_view::npos) take = end - have;
    if (in.read(reply + have, take, false) != int(take)) break;
    have += take;
    if (end != std::string_view::npos) break;
  }
  return have;
}

// The host text of a destination: its name when it stands for one, else
// the numeric text.
std::string destinationText(const uint8_t* address) {
  std::string host = ProxyTargetName(address);
  if (host.empty()) {
    char text[64] = {0};
    generic_inet_ntoa(address, text, sizeof text);
    host = text;
  }
  return host;
}

}  // namespace

// --- Reply parsers --------------------------------------------------------------

bool ProxyTunnelReplyComplete(const char* data, size_t length) {
  std::string_view v(data, length);
  return v.find('\0') != std::string_view::npos || v.find("\r\n\r\n") != std::string_view::npos;
}

int ProxyParseTunnelReply(const char* data, size_t length, int* status, std::string* realm) {
  if (status) *status = 0;
  if (!data || length < 13) return 18;
  std::string_view v(data, length);
  if (size_t zero = v.find('\0'); zero != std::string_view::npos) v = v.substr(0, zero);
  size_t http = v.find("HTTP/");
  if (http == std::string_view::npos) return 18;
  size_t space = v.find(' ', http + 6);
  if (space == std::string_view::npos) return 18;
  int code = 0;
  for (size_t i = space + 1; i < v.size() && i < space + 10 && v[i] >= '0' && v[i] <= '9'; ++i)
    code = code * 10 + (v[i] - '0');
  if (status) *status = code;
  if (code == 0) return 18;
  if (code == 200) return 0;
  if (code == 403) return 19;
  if (code != 401 && code != 407) return 9;
  const std::string_view headers[] = {"Proxy-Authenticate:", "WWW-Authenticate:"};
  for (size_t h = 0; h < (code == 401 ? 2u : 1u); ++h) {
    const std::string_view header = headers[h];
    for (size_t at = v.find(header); at != std::string_view::npos; at = v.find(header, at + header.size())) {
      size_t end = v.find("\r\n", at);
      std::string_view line = v.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
      if (line.find("Basic ") == std::string_view::npos) continue;
      std::string found = "UNKNOWN";
      size_t best = std::string_view::npos;
      for (std::string_view word : {"realm=\"", "Realm=\"", "REALM=\""})
        if (size_t r = line.find(word); r != std::string_view::npos && r < best) best = r;
      if (best != std::string_view::npos) {
        std::string_view rest = line.substr(best + 7);
        rest = rest.substr(0, rest.find('"'));
        if (rest.size() > 255) rest = rest.substr(0, 255);
        found.assign(rest);
      }
      if (realm) *realm = found;
      return 10;
    }
  }
  return 11;
}

int ProxySocks4ParseReply(const uint8_t* data, size_t length) {
  if (!data || length < 8) return E_PROXYCONNERR_PROTOCOL_ERROR;
  return data[1] == 0x5A ? 0 : E_PROXYCONNERR_PROXY_FAILED;
}

int ProxySocks5ParseMethodReply(const uint8_t* data, size_t length, int* error) {
  int e = 0;
  int method = -1;
  if (!data || length != 2)
    e = E_PROXYCONNERR_PROTOCOL_ERROR;
  else if (data[1] == 0 || data[1] == 2)
    method = data[1];
  else
    e = E_PROXYCONNERR_PROXY_REFUSED;
  if (error) *error = e;
  return method;
}

int ProxySocks5ReadConnectReply(const ProxyReadExactly& read) {
  uint8_t head[3];
  if (!read(head, 3) || head[1] != 0) return E_PROXYCONNERR_PROTOCOL_ERROR;
  uint8_t type = 0;
  if (!read(&type, 1)) return E_PROXYCONNERR_PROTOCOL_ERROR;
  uint8_t bound[256];
  size_t n = 0;
  if (type == 1) {
    n = 4;
  } else if (type == 4) {
    n = 16;
  } else if (type == 3) {
    uint8_t len = 0;
    if (!read(&len, 1)) return E_PROXYCONNERR_PROTOCOL_ERROR;
    n = len;
  } else {
    return E_PROXYCONNERR_PROTOCOL_ERROR;
  }
  if (n && !read(bound, n)) return E_PROXYCONNERR_PROTOCOL_ERROR;
  uint8_t port[2];
  if (!read(port, 2)) return E_PROXYCONNERR_PROTOCOL_ERROR;
  return 0;
}

// --- Credential caches ----------------------------------------------------------

namespace {

// The last Basic credential a tunnel accepted, and the last RFC 1929 packet a
// SOCKS 5 server accepted (kept with every byte inverted).
struct Caches {
  ProxySecret tunnel;
  std::vector<uint8_t> socksPacket;
};
Caches& caches() {
  static Caches* c = new Caches;
  return *c;
}

void setSocksPacket(const std::vector<uint8_t>& packet) {
  base::secureWipe(caches().socksPacket);
  caches().socksPacket.assign(packet.begin(), packet.end());
  for (uint8_t& b : caches().socksPacket) b = uint8_t(~b);
}

}  // namespace

void ProxyProtocolsWipeCaches() {
  caches().tunnel.wipe();
  base::secureWipe(caches().socksPacket);
  caches().socksPacket.clear();
}

// --- HTTP CONNECT tunnel --------------------------------------------------------

namespace {

std::string basicCredential(const ProxyEntry& e) {
  std::string joined = e.userName.value + ":" + e.password.value;
  if (joined.size() > 127) joined.resize(127);
  std::string text = base::base64Encode({reinterpret_cast<const uint8_t*>(joined.data()), joined.size()});
  base::secureWipe(joined);
  return text;
}

// One request and its reply; the result code with its error number set.
int tunnelExchange(const ProxySocketRecord* r, const std::string& host, uint16_t port, const ProxySecret* credential, std::string* realm) {
  char request[1024];
  int n;
  if (credential && !credential->empty())
    n = std::snprintf(request, sizeof request,
                      "CONNECT %s:%d HTTP/1.0\r\nHost: %s:%d\r\nProxy-Authorization:Basic %s\r\nAccept:*/*\r\n"
                      "Connection: Keep-Alive\r\n\r\n",
                      host.c_str(), int(port), host.c_str(), int(port), credential->value.c_str());
  else
    n = std::snprintf(request, sizeof request,
                      "CONNECT %s:%d HTTP/1.0\r\nHost: %s:%d\r\nAccept:*/*\r\nConnection: Keep-Alive\r\n\r\n",
                      host.c_str(), int(port), host.c_str(), int(port));
  // The header value is never traced, only whether there was one.
  PROXY_TRACE("CONNECT %s:%d (Proxy-Authorization %s)", host.c_str(), int(port),
              credential && !credential->empty() ? "sent" : "not sent");
  bool sent = n > 0 && n < int(sizeof request) && sendAll(r->current, request, size_t(n));
  base::secureWipe(request, sizeof request);
  int code = 18;
  if (sent) {
    std::vector<char> reply(8192, '\0');
    ProxyReader in(r);
    size_t have = readTunnelReply(in, reply.data(), 8191);
    if (in.timedOut()) {
      PROXY_TRACE("Proxy did not answer the CONNECT request in time");
      ProxySetError(E_PROXYCONNERR_NO_ANSWER);
      return 18;
    }
    int status = 0;
    code = ProxyParseTunnelReply(reply.data(), have, &status, realm);
    PROXY_TRACE("Proxy replied with status %d (code %d)", status, code);
  }
  ProxySetError(ProxyErrorFromCode(code));
  return code;
}

int tunnelStart(ProxyProviderOps*, ProxyEntry* e, ProxySocketRecord* r) {
  return ProxyConnectToProxy(r, e->host.c_str(), e->port ? e->port : 8080);
}

int tunnelConnect(ProxyProviderOps*, ProxyEntry* e, ProxySocketRecord* r, const uint8_t* address, int) {
  uint16_t port = generic_get_port(address);
  std::string host = destinationText(address);
  in6_addr probe;
  if (inet_pton(AF_INET6, host.c_str(), &probe) == 1) host = "[" + host + "]";
  std::string realm;
  int code = tunnelExchange(r, host, port, nullptr, &realm);
  if (code == 10) {
    ProxySecret credential;
    if (!e->userName.empty())
      credential.value = basicCredential(*e);
    else
      credential = caches().tunnel;
    for (int round = 0; round < 3 && code == 10; ++round) {
      if (credential.empty()) {
        if (ProxyGetCredentials(e, realm.c_str()) != 0) {
          ProxySetError(E_PROXYCONNERR_AUTH_FAILED);
          ErrorDialog(kMessageProxyAuthRequired, 1, nullptr, nullptr);
          return -1;
        }
        credential.value = basicCredential(*e);
      }
      // The proxy has usually closed the connection: always start on a new socket.
      if (ProxyNewSocket(r) == -1 || ProxyConnectToProxy(r, e->host.c_str(), e->port ? e->port : 8080) != 0)
        return -1;
      code = tunnelExchange(r, host, port, &credential, &realm);
      if (code != 10)
        caches().tunnel = credential;
      else
        credential.wipe();
    }
  }
  if (code == 0) return 0;
  if (code == 10) ProxySetError(E_PROXYCONNERR_AUTH_FAILED);
  return -1;
}

int plainBind(ProxyProviderOps*, ProxyEntry*, int s, const uint8_t* a, int l) { return mac_bind(s, a, l); }
int plainSend(ProxyProviderOps*, ProxyEntry*, int s, const void* d, int l, int f) { return mac_send(s, d, l, f); }
int plainRecv(ProxyProviderOps*, ProxyEntry*, int s, void* b, int n, int f) { return mac_recv(s, b, n, f); }
int plainClose(ProxyProviderOps*, ProxyEntry*, int s) { return closesocket(s); }

// --- SOCKS 4 and 4A ----------------------------------------------------------------

int socks4Start(ProxyProviderOps*, ProxyEntry* e, ProxySocketRecord* r) {
  return ProxyConnectToProxy(r, e->host.c_str(), e->port ? e->port : 1080);
}

int socks4Connect(ProxyProviderOps*, ProxyEntry*, ProxySocketRecord* r, const uint8_t* address, int) {
  std::vector<uint8_t> packet{0x04, 0x01, 0, 0};
  WriteU16BE(packet.data() + 2, generic_get_port(address));
  std::string name = ProxyTargetName(address);
  if (!name.empty()) {
    // 0.0.0.x with x not zero: the proxy resolves the name that follows.
    packet.insert(packet.end(), {0, 0, 0, 1, 0});
    packet.insert(packet.end(), name.begin(), name.end());
    packet.push_back(0);
  } else if (address[1] == kWsAfInet) {
    packet.insert(packet.end(), address + 4, address + 8);
    packet.push_back(0);
  } else {
    // SOCKS 4 cannot carry an IPv6 destination.
    ProxySetError(E_PROXYCONNERR_PROXY_FAILED);
    return -1;
  }
  if (!sendAll(r->current, packet.data(), packet.size())) {
    ProxySetError(E_PROXYCONNERR_PROTOCOL_ERROR);
    return -1;
  }
  uint8_t reply[8];
  ProxyReader in(r);
  int e = in.exactly(reply, 8) ? ProxySocks4ParseReply(reply, 8) : readFailure(in);
  ProxySetError(e);
  return e == 0 ? 0 : -1;
}

// --- SOCKS 5 -------------------------------------------------------------------------

struct Socks5State {
  int method = -1;
};

void socks5Release(ProxyProviderOps* self) {
  delete static_cast<Socks5State*>(self->state);
  delete self;
}

// Connects to the server and agrees on a method: 0, 2, or -1 with the error set.
int socks5Negotiate(ProxySocketRecord* r, ProxyEntry* e) {
  if (ProxyConnectToProxy(r, e->host.c_str(), e->port ? e->port : 1080) != 0) return -1;
  static const uint8_t greeting[] = {0x05, 0x02, 0x00, 0x02};
  if (!sendAll(r->current, greeting, sizeof greeting)) {
    ProxySetError(E_PROXYCONNERR_PROTOCOL_ERROR);
    return -1;
  }
  // The two bytes of the method reply are waited for as every other answer:
  // until the chain's time-out, and no longer once the proxy has closed.
  uint8_t answer[2];
  ProxyReader in(r);
  int error = in.exactly(answer, sizeof answer) ? 0 : readFailure(in);
  if (error != 0) {
    ProxySetError(error);
    return -1;
  }
  int method = ProxySocks5ParseMethodReply(answer, sizeof answer, &error);
  if (method < 0) ProxySetError(error);
  return method;
}

// 0 accepted; 1 refused or no credentials (worth asking again); -1 failed.
int socks5AuthOnce(const ProxySocketRecord* r, const ProxyEntry& e) {
  std::vector<uint8_t> packet;
  if (!e.userName.empty()) {
    size_t u = e.userName.value.size(), p = e.password.value.size();
    if (3 + u + p >= 130) {
      ProxySetError(E_PROXYCONNERR_AUTH_FAILED);
      return -1;
    }
    packet.push_back(0x01);
    packet.push_back(uint8_t(u));
    packet.insert(packet.end(), e.userName.value.begin(), e.userName.value.end());
    packet.push_back(uint8_t(p));
    packet.insert(packet.end(), e.password.value.begin(), e.password.value.end());
  } else if (!caches().socksPacket.empty()) {
    packet = caches().socksPacket;
    for (uint8_t& b : packet) b = uint8_t(~b);
  } else {
    ProxySetError(E_PROXYCONNERR_AUTH_FAILED);
    return 1;
  }
  uint8_t reply[2];
  int rc;
  ProxyReader in(r);
  if (!sendAll(r->current, packet.data(), packet.size()) || !in.exactly(reply, 2)) {
    ProxySetError(readFailure(in));
    rc = -1;
  } else if (reply[1] != 0) {
    ProxySetError(E_PROXYCONNERR_AUTH_FAILED);
    rc = 1;
  } else {
    setSocksPacket(packet);
    rc = 0;
  }
  base::secureWipe(packet);
  return rc;
}

int socks5Start(ProxyProviderOps* self, ProxyEntry* e, ProxySocketRecord* r) {
  auto* state = static_cast<Socks5State*>(self->state);
  state->method = socks5Negotiate(r, e);
  if (state->method < 0) return -1;
  if (state->method == 0) return 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (attempt > 0) {
      if (ProxyGetCredentials(e, "SOCKS") != 0) {
        ErrorDialog(kMessageSocksRefused, 1, nullptr, nullptr);
        ProxySetError(E_PROXYCONNERR_AUTH_FAILED);
        return -1;
      }
      // A server closes the connection after refusing credentials: start over.
      if (ProxyNewSocket(r) == -1) return -1;
      state->method = socks5Negotiate(r, e);
      if (state->method < 0) return -1;
      if (state->method == 0) return 0;
    }
    int rc = socks5AuthOnce(r, *e);
    if (rc <= 0) return rc;
  }
  return -1;
}

int socks5Connect(ProxyProviderOps*, ProxyEntry*, ProxySocketRecord* r, const uint8_t* address, int) {
  std::vector<uint8_t> packet{0x05, 0x01, 0x00};
  std::string name = ProxyTargetName(address);
  if (!name.empty() && name.size() <= 255) {
    packet.push_back(0x03);
    packet.push_back(uint8_t(name.size()));
    packet.insert(packet.end(), name.begin(), name.end());
  } else if (address[1] == kWsAfInet) {
    packet.push_back(0x01);
    packet.insert(packet.end(), address + 4, address + 8);
  } else if (address[1] == kWsAfInet6) {
    packet.push_back(0x04);
    packet.insert(packet.end(), address + 8, address + 24);
  } else {
    ProxySetError(E_PROXYCONNERR_PROTOCOL_ERROR);
    return -1;
  }
  uint8_t port[2];
  WriteU16BE(port, generic_get_port(address));
  packet.insert(packet.end(), port, port + 2);
  if (!sendAll(r->current, packet.data(), packet.size())) {
    ProxySetError(E_PROXYCONNERR_PROTOCOL_ERROR);
    return -1;
  }
  ProxyReader in(r);
  int e = ProxySocks5ReadConnectReply([&in](uint8_t* b, size_t n) { return in.exactly(b, n); });
  if (e != 0 && in.timedOut()) e = E_PROXYCONNERR_NO_ANSWER;
  ProxySetError(e);
  return e == 0 ? 0 : -1;
}

// Datagram sockets do not pass a SOCKS 5 proxy: the chain moves on.
int socks5UdpStart(ProxyProviderOps*, ProxyEntry*, ProxySocketRecord*) {
  ProxySetError(E_PROXYCONNERR_ALLOC_FAILURE);
  return -1;
}
int socks5UdpConnect(ProxyProviderOps*, ProxyEntry*, ProxySocketRecord*, const uint8_t*, int) { return 0; }
int socks5UdpSend(ProxyProviderOps*, ProxyEntry*, int, const void*, int, int) {
  ProxySetError(E_PROXYCONNERR_SOCKTYPE_UNSUPPORTED);
  return -1;
}
int socks5UdpRecv(ProxyProviderOps*, ProxyEntry*, int, void*, int, int) {
  ProxySetError(E_PROXYCONNERR_SOCKTYPE_UNSUPPORTED);
  return -1;
}

}  // namespace

ProxyProviderOps* ProxyTunnelProvider(int socketType) {
  static ProxyProviderOps table{nullptr,   "HTTP/SSL/TLS Tunnel", nullptr,   tunnelStart, tunnelConnect, plainBind,
                                plainSend, nullptr,               plainRecv, nullptr,     plainClose};
  return socketType == kWsSockStream ? &table : nullptr;
}

ProxyProviderOps* ProxySocks4Provider(int socketType) {
  static ProxyProviderOps table{nullptr,   "SOCKS v4a (TCP)", nullptr,   socks4Start, socks4Connect, plainBind,
                                plainSend, nullptr,           plainRecv, nullptr,     plainClose};
  return socketType == kWsSockStream ? &table : nullptr;
}

ProxyProviderOps* ProxySocks5Provider(int socketType) {
  static const ProxyProviderOps stream{nullptr,    "SOCKS v5 (TCP)", socks5Release, socks5Start,
                                       socks5Connect, plainBind,     plainSend,     nullptr,
                                       plainRecv,  nullptr,          plainClose};
  static const ProxyProviderOps datagram{nullptr,       "SOCKS v5 (UDP)", socks5Release, socks5UdpStart,
                                         socks5UdpConnect, plainBind,     socks5UdpSend, nullptr,
                                         socks5UdpRecv, nullptr,          plainClose};
  auto* copy = new ProxyProviderOps(socketType == kWsSockStream ? stream : datagram);
  copy->state = new Socks5State;
  return copy;
}
