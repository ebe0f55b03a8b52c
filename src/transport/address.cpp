/*
 * Converts between a packed byte form of socket addresses and the host's sockaddr, and turns text
 * into such addresses and back. Byte 0 holds the length, byte 1 the family and bytes 2 and 3 the
 * port in network order; IPv4 has its address at 4, IPv6 its flow info at 4, address at 8 and
 * little-endian scope id at 24. Resolving splits off the port, asks getaddrinfo, converts the
 * results and writes the port in afterwards. Most accessors assert that length and family are
 * already set, so a new address needs those two bytes first.
 */
#include "transport/address.h"

#include <netdb.h>
#include <netinet/in.h>

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/log/trace.h"

namespace {

constexpr int kTraceClass = 0x10;  // network

struct FamilyRow {
  int ws;
  int host;
};
// The family numbers of the byte form need not equal the host's AF_ values, so they are mapped
// through this table in both directions; a family missing here gives -1.
constexpr FamilyRow kFamilies[] = {{kWsAfUnspec, AF_UNSPEC}, {kWsAfInet, AF_INET}, {kWsAfInet6, AF_INET6}};

// A check for debug builds: with NDEBUG the assert disappears, and the cast keeps the parameter
// from being reported as unused.
void assertInitialized(const uint8_t* a) {
  assert(a && a[1] != kWsAfUnspec && a[0] != 0);
  (void)a;
}

bool isIp(const uint8_t* a) { return a[1] == kWsAfInet || a[1] == kWsAfInet6; }

// The top byte is cast before the shift because p[3] << 24 as an int could run into the sign bit.
// Bytes 02 01 00 00 give 2 + 256 = 258 on any host.
uint32_t readLe32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
void writeLe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

addrinfo fixedHints() {
  addrinfo h{};
  // Leaves out address families the machine has no address for. Naming the socket type below keeps
  // getaddrinfo from listing each address once per type.
  h.ai_flags = AI_ADDRCONFIG;
  h.ai_family = AF_UNSPEC;
  h.ai_socktype = SOCK_STREAM;
  h.ai_protocol = IPPROTO_TCP;
  return h;
}

// Splits and resolves; the caller frees the result.
int lookup(const char* text, uint16_t* port, addrinfo** result) {
  *port = 0;
  // Null means there was no port to split off, as for "example.org" or "::1"; the text is then
  // resolved as it stands. free(nullptr) is allowed, so both cases share the cleanup.
  char* host = generic_split_host_port(text, port);
  addrinfo hints = fixedHints();
  int rc = getaddrinfo(host ? host : text, nullptr, &hints, result);
  free(host);
  return rc;
}

}  // namespace

int WsFamilyToHost(int ws) {
  for (auto& r : kFamilies)
    if (r.ws == ws) return r.host;
  return -1;
}

int WsFamilyFromHost(int host) {
  for (auto& r : kFamilies)
    if (r.host == host) return r.ws;
  return -1;
}

// The output is zeroed before the family is looked at, so on a false return its earlier content is
// already gone. length guards against reading past a short input.
bool WsAddrToHost(const uint8_t* a, int length, sockaddr_storage* out, socklen_t* outLength) {
  if (!a || !out) return false;
  std::memset(out, 0, sizeof *out);
  if (a[1] == kWsAfInet) {
    if (length < kWsSockAddrInLen) return false;
    auto* in = reinterpret_cast<sockaddr_in*>(out);
    in->sin_family = AF_INET;
    // Copied as bytes without swapping: both forms keep the port in network order.
    std::memcpy(&in->sin_port, a + 2, 2);
    std::memcpy(&in->sin_addr, a + 4, 4);
    if (outLength) *outLength = sizeof(sockaddr_in);
    return true;
  }
  if (a[1] == kWsAfInet6) {
    if (length < kWsSockAddrIn6Len) return false;
    auto* in6 = reinterpret_cast<sockaddr_in6*>(out);
    in6->sin6_family = AF_INET6;
    std::memcpy(&in6->sin6_port, a + 2, 2);
    std::memcpy(&in6->sin6_flowinfo, a + 4, 4);
    std::memcpy(&in6->sin6_addr, a + 8, 16);
    // The scope id is a plain integer in host order in sockaddr_in6, so unlike port and address it
    // is converted, not copied.
    in6->sin6_scope_id = readLe32(a + 24);
    if (outLength) *outLength = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

// The reverse of WsAddrToHost. out must have room for kWsAddrSize bytes, which are zeroed even if
// the family turns out to be unsupported.
bool WsAddrFromHost(const sockaddr* address, socklen_t length, uint8_t* out) {
  if (!address || !out) return false;
  std::memset(out, 0, kWsAddrSize);
  if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    auto* in = reinterpret_cast<const sockaddr_in*>(address);
    out[0] = kWsSockAddrInLen;
    out[1] = kWsAfInet;
    std::memcpy(out + 2, &in->sin_port, 2);
    std::memcpy(out + 4, &in->sin_addr, 4);
    return true;
  }
  if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    out[0] = kWsSockAddrIn6Len;
    out[1] = kWsAfInet6;
    std::memcpy(out + 2, &in6->sin6_port, 2);
    std::memcpy(out + 4, &in6->sin6_flowinfo, 4);
    std::memcpy(out + 8, &in6->sin6_addr, 16);
    writeLe32(out + 24, in6->sin6_scope_id);
    return true;
  }
  return false;
}

int generic_get_socket_len(const uint8_t* a) {
  assertInitialized(a);
  return a[0];
}
// Does not ask for an initialised address, since it is one of the calls that make one. The length
// has to fit into a single byte.
void generic_set_socket_len(uint8_t* a, int length) {
  assert(length >= 0 && length < 256);
  a[0] = uint8_t(length);
}
int generic_get_family(const uint8_t* a) {
  assertInitialized(a);
  return a[1];
}
void generic_set_family(uint8_t* a, int family) { a[1] = uint8_t(family); }

// Derived from the family, whereas generic_get_socket_len returns the stored byte; for a family
// other than IPv4 and IPv6 it is 0.
int generic_get_sockaddr_size(const uint8_t* a) {
  assertInitialized(a);
  if (a[1] == kWsAfInet) return kWsSockAddrInLen;
  if (a[1] == kWsAfInet6) return kWsSockAddrIn6Len;
  return 0;
}

void generic_init_from(uint8_t* d, const uint8_t* s) {
  assertInitialized(s);
  d[0] = s[0];
  d[1] = s[1];
}

// Takes over everything from s but the port. With s at port 80 and d at port 443, d ends up with
// s's address and port 443. Both buffers must be kWsAddrSize long.
void generic_set_address(uint8_t* d, const uint8_t* s) {
  assertInitialized(d);
  assertInitialized(s);
  if (!isIp(s)) return;
  uint8_t port[2] = {d[2], d[3]};
  std::memcpy(d, s, kWsAddrSize);
  d[2] = port[0];
  d[3] = port[1];
}

void generic_copy_address(uint8_t* d, const uint8_t* s) {
  // Has to come first: it gives d a length and family, without which generic_set_address would
  // fail its assertion on a new buffer. The port bytes of d remain as they were.
  generic_init_from(d, s);
  generic_set_address(d, s);
}

uint16_t generic_get_port(const uint8_t* a) {
  assertInitialized(a);
  if (!isIp(a)) {
    RXP_TRACE(kTraceClass, 1, "Unknown Address Family!");
    return 0;
  }
  // High byte first: 0x01 0xBB gives 1 * 256 + 187 = 443.
  return uint16_t((a[2] << 8) | a[3]);
}

void generic_set_port(uint8_t* a, uint16_t port) {
  assertInitialized(a);
  if (!isIp(a)) {
    RXP_TRACE(kTraceClass, 1, "Unknown Address Family!");
    return;
  }
  a[2] = uint8_t(port >> 8);
  a[3] = uint8_t(port);
}

// Returns 0 on success, a getaddrinfo-style EAI code on failure, and -1 without a buffer. An
// address that WsAddrToHost cannot convert keeps the preset EAI_FAMILY.
int generic_inet_ntoa(const uint8_t* a, char* buffer, size_t size) {
  if (!buffer) return -1;
  assertInitialized(a);
  sockaddr_storage ss;
  socklen_t len = 0;
  int rc = EAI_FAMILY;
  if (WsAddrToHost(a, kWsAddrSize, &ss, &len))
    rc = getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, buffer, socklen_t(size), nullptr, 0, NI_NUMERICHOST);
  if (rc != 0) AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "generic_inet_ntoa has been unsuccessful");
  return rc;
}

// The caller releases the text with free; null means no memory or a failed conversion.
char* generic_inet_ntoa_malloc(const uint8_t* a) {
  char* text = static_cast<char*>(calloc(1, 1025));
  if (text && generic_inet_ntoa(a, text, 1025) == 0) return text;
  free(text);
  AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "generic_inet_ntoa_malloc has been unsuccessful");
  return nullptr;
}

// Compares the numeric texts, so the ports play no part. If either conversion fails the answer is
// 0.
int generic_addresses_equal(const uint8_t* a, const uint8_t* b) {
  char* ta = generic_inet_ntoa_malloc(a);
  char* tb = generic_inet_ntoa_malloc(b);
  int equal = ta && tb && std::strlen(ta) == std::strlen(tb) && std::strcmp(ta, tb) == 0;
  free(ta);
  free(tb);
  return equal;
}

// "[::1]:443" gives "::1" and 443, and "example.org:80" gives "example.org" and 80. Null means
// nothing was split, not that the text is bad. The caller frees the result.
char* generic_split_host_port(const char* text, uint16_t* port) {
  if (port) *port = 0;
  if (!text) return nullptr;
  const char* open = std::strchr(text, '[');
  if (open && open[1] != '\0') {
    const char* host = open + 1;
    const char* close = std::strchr(host, ']');
    if (!close) return strdup(host);
    if (close[1] == ':' && port) *port = uint16_t(std::strtoul(close + 2, nullptr, 10));
    return strndup(host, size_t(close - host));
  }
  const char* colon = std::strchr(text, ':');
  // More than one colon without brackets is taken as a bare IPv6 address, whose last group must
  // not be mistaken for a port.
  if (!colon || colon != std::strrchr(text, ':')) return nullptr;
  if (port) *port = uint16_t(std::strtoul(colon + 1, nullptr, 10));
  return strndup(text, size_t(colon - text));
}

// Keeps the first result that converts. The return value is 0, the getaddrinfo code, or -1 when
// nothing suitable was found.
int generic_resolve_single(const char* text, uint8_t* out) {
  uint16_t port = 0;
  addrinfo* result = nullptr;
  int rc = lookup(text, &port, &result);
  if (rc != 0) {
    RXP_TRACE(kTraceClass, 1, "getaddrinfo() failed!");
    return rc;
  }
  if (!result) {
    AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "getaddrinfo() found no matches");
    return -1;
  }
  rc = -1;
  for (addrinfo* ai = result; ai; ai = ai->ai_next) {
    if (WsAddrFromHost(ai->ai_addr, ai->ai_addrlen, out)) {
      // getaddrinfo was given no service, so its results carry port 0 and the port from the text
      // is put in here.
      generic_set_port(out, port);
      rc = 0;
      break;
    }
  }
  if (rc != 0) AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "No suitable addrinfo structure were found!");
  freeaddrinfo(result);
  return rc;
}

uint8_t** generic_resolve(const char* text) {
  uint16_t port = 0;
  addrinfo* result = nullptr;
  if (lookup(text, &port, &result) != 0) {
    RXP_TRACE(kTraceClass, 1, "getaddrinfo() failed!");
    return nullptr;
  }
  int count = 0;
  for (addrinfo* ai = result; ai; ai = ai->ai_next)
    if (ai->ai_family == AF_INET || ai->ai_family == AF_INET6) ++count;
  AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "%d suitable addresses found", count);
  uint8_t** list = nullptr;
  // One zeroed slot more than needed ends the list for generic_free_resolved. As calloc clears all
  // of it, the list is also properly ended when entries are skipped or memory runs out midway.
  if (count > 0) list = static_cast<uint8_t**>(calloc(size_t(count) + 1, sizeof(uint8_t*)));
  if (list) {
    int i = 0;
    for (addrinfo* ai = result; ai && i < count; ai = ai->ai_next) {
      uint8_t* a = static_cast<uint8_t*>(calloc(1, kWsAddrSize));
      if (!a) break;
      if (!WsAddrFromHost(ai->ai_addr, ai->ai_addrlen, a)) {
        free(a);
        continue;
      }
      AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "Flags=%d, Family=%d, Socktype=%d, Protocol=%d", ai->ai_flags,
               int(a[1]), ai->ai_socktype, ai->ai_protocol);
      generic_set_port(a, port);
      list[i++] = a;
    }
    // An empty list becomes null, so a caller has one test for "no addresses".
    if (i == 0) {
      free(list);
      list = nullptr;
    }
  }
  if (result) freeaddrinfo(result);
  return list;
}

// Frees the entries up to the null one, then the list itself.
void generic_free_resolved(uint8_t** list) {
  if (!list) return;
  for (uint8_t** p = list; *p; ++p) free(*p);
  free(list);
}

// Returns the number of bytes written, so a caller can move its position on. Any family but IPv4
// is handled as IPv6, so the buffer needs room for 16 bytes.
int CopySockAddrBytes(uint8_t* buffer, const uint8_t* a) {
  if (a[1] == kWsAfInet) {
    std::memcpy(buffer, a + 4, 4);
    return 4;
  }
  std::memcpy(buffer, a + 8, 16);
  return 16;
}

int ReadInAddr(const uint8_t* buffer, uint32_t* field) {
  std::memcpy(field, buffer, 4);
  return 4;
}

// Sets length, family and address only; the port and the remaining bytes stay as the caller left
// them.
int MakeSockAddrIn(const uint8_t* buffer, uint8_t* a) {
  a[0] = kWsSockAddrInLen;
  a[1] = kWsAfInet;
  std::memcpy(a + 4, buffer, 4);
  return 4;
}

int MakeSockAddrIn6(const uint8_t* buffer, uint8_t* a) {
  a[0] = kWsSockAddrIn6Len;
  a[1] = kWsAfInet6;
  std::memcpy(a + 8, buffer, 16);
  return 16;
}

int ReadU16BE(const uint8_t* buffer, uint16_t* value) {
  *value = uint16_t((buffer[0] << 8) | buffer[1]);
  return 2;
}

// Writes the high byte first, so 443 becomes 0x01 0xBB, which ReadU16BE turns back into 443.
int WriteU16BE(uint8_t* buffer, uint16_t value) {
  buffer[0] = uint8_t(value >> 8);
  buffer[1] = uint8_t(value);
  return 2;
}
