#pragma once
// Include in exactly one file of a fuzz target whose code under test would
// reach the network (a launch file names servers, proxies and browsers):
// these definitions take the place of the C library's for the whole
// program, so that no name is ever looked up (numeric addresses still
// parse) and nothing leaves the machine. Every connect is refused and every
// datagram unsent, whatever the address; with FUZZ_LOOPBACK_PEERS defined
// first, connects and datagrams to loopback addresses (the harness's own
// peers) pass and all others are refused.
#include <dlfcn.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "replay_traits.h"

#if defined(PORTIVO_FUZZ_REPLAY_TARGET)

// The replayer holds the definitions (replay_libc.cpp); this target asks for
// them while it runs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
namespace {
[[maybe_unused]] const bool kAskedForNoNetwork = fuzzsupport::askTraits(&LLVMFuzzerTestOneInput,
                                                                        fuzzsupport::kNoNetwork
#ifdef FUZZ_LOOPBACK_PEERS
                                                                            | fuzzsupport::kLoopbackPeers
#endif
);
}  // namespace

#else

namespace fuzzsupport {
namespace {

unsigned networkTraits() {
#if defined(PORTIVO_FUZZ_REPLAYER)
  return activeTraits();
#elif defined(FUZZ_LOOPBACK_PEERS)
  return kNoNetwork | kLoopbackPeers;
#else
  return kNoNetwork;
#endif
}

// The network is the real one (in the replayer, for a target that did not
// ask for this).
bool networkOpen() { return (networkTraits() & kNoNetwork) == 0; }

bool loopbackAddress(const struct sockaddr* a, socklen_t n) {
  if (!a || (networkTraits() & kLoopbackPeers) == 0) return false;
  if (a->sa_family == AF_INET && n >= socklen_t(sizeof(sockaddr_in)))
    return (ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr) >> 24) == 127;
  if (a->sa_family == AF_INET6 && n >= socklen_t(sizeof(sockaddr_in6))) {
    const in6_addr& b = reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&b)) return true;
    return IN6_IS_ADDR_V4MAPPED(&b) && b.s6_addr[12] == 127;
  }
  return false;
}

template <typename F>
F realFunction(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace
}  // namespace fuzzsupport

extern "C" {

int connect(int s, const struct sockaddr* a, socklen_t n) {
  using Real = int (*)(int, const struct sockaddr*, socklen_t);
  static Real real = fuzzsupport::realFunction<Real>("connect");
  if (real && (fuzzsupport::networkOpen() || fuzzsupport::loopbackAddress(a, n))) return real(s, a, n);
  errno = ECONNREFUSED;
  return -1;
}

ssize_t sendto(int s, const void* b, size_t len, int flags, const struct sockaddr* a, socklen_t n) {
  using Real = ssize_t (*)(int, const void*, size_t, int, const struct sockaddr*, socklen_t);
  static Real real = fuzzsupport::realFunction<Real>("sendto");
  // A connected socket (no address) reaches only what connect allowed.
  if (real && (fuzzsupport::networkOpen() || a == nullptr || fuzzsupport::loopbackAddress(a, n)))
    return real(s, b, len, flags, a, n);
  errno = ENETUNREACH;
  return -1;
}

ssize_t sendmsg(int s, const struct msghdr* m, int flags) {
  using Real = ssize_t (*)(int, const struct msghdr*, int);
  static Real real = fuzzsupport::realFunction<Real>("sendmsg");
  if (real && fuzzsupport::networkOpen()) return real(s, m, flags);
  errno = ENETUNREACH;
  return -1;
}

int sendmmsg(int s, struct mmsghdr* m, unsigned int count, int flags) {
  using Real = int (*)(int, struct mmsghdr*, unsigned int, int);
  static Real real = fuzzsupport::realFunction<Real>("sendmmsg");
  if (real && fuzzsupport::networkOpen()) return real(s, m, count, flags);
  errno = ENETUNREACH;
  return -1;
}

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res) {
  using Real = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static Real real = fuzzsupport::realFunction<Real>("getaddrinfo");
  if (!real) return EAI_FAIL;
  if (fuzzsupport::networkOpen()) return real(node, service, hints, res);
  struct addrinfo numeric {};
  if (hints) numeric = *hints;
  // Numbers only: a name is never sent to a resolver.
  numeric.ai_flags |= AI_NUMERICHOST | AI_NUMERICSERV;
  return real(node, service, &numeric, res);
}

int getnameinfo(const struct sockaddr* sa, socklen_t salen, char* host, socklen_t hostlen, char* serv,
                socklen_t servlen, int flags) {
  using Real = int (*)(const struct sockaddr*, socklen_t, char*, socklen_t, char*, socklen_t, int);
  static Real real = fuzzsupport::realFunction<Real>("getnameinfo");
  if (!real) return EAI_FAIL;
  if (!fuzzsupport::networkOpen()) flags |= NI_NUMERICHOST | NI_NUMERICSERV;
  return real(sa, salen, host, hostlen, serv, servlen, flags);
}

struct hostent* gethostbyname(const char* name) {
  using Real = struct hostent* (*)(const char*);
  static Real real = fuzzsupport::realFunction<Real>("gethostbyname");
  if (real && fuzzsupport::networkOpen()) return real(name);
  h_errno = HOST_NOT_FOUND;
  return nullptr;
}

struct hostent* gethostbyname2(const char* name, int family) {
  using Real = struct hostent* (*)(const char*, int);
  static Real real = fuzzsupport::realFunction<Real>("gethostbyname2");
  if (real && fuzzsupport::networkOpen()) return real(name, family);
  h_errno = HOST_NOT_FOUND;
  return nullptr;
}

int gethostbyname_r(const char* name, struct hostent* h, char* buf, size_t len, struct hostent** result,
                    int* err) {
  using Real = int (*)(const char*, struct hostent*, char*, size_t, struct hostent**, int*);
  static Real real = fuzzsupport::realFunction<Real>("gethostbyname_r");
  if (real && fuzzsupport::networkOpen()) return real(name, h, buf, len, result, err);
  *result = nullptr;
  *err = HOST_NOT_FOUND;
  return 0;
}

int gethostbyname2_r(const char* name, int family, struct hostent* h, char* buf, size_t len,
                     struct hostent** result, int* err) {
  using Real = int (*)(const char*, int, struct hostent*, char*, size_t, struct hostent**, int*);
  static Real real = fuzzsupport::realFunction<Real>("gethostbyname2_r");
  if (real && fuzzsupport::networkOpen()) return real(name, family, h, buf, len, result, err);
  *result = nullptr;
  *err = HOST_NOT_FOUND;
  return 0;
}

struct hostent* gethostbyaddr(const void* addr, socklen_t len, int family) {
  using Real = struct hostent* (*)(const void*, socklen_t, int);
  static Real real = fuzzsupport::realFunction<Real>("gethostbyaddr");
  if (real && fuzzsupport::networkOpen()) return real(addr, len, family);
  h_errno = HOST_NOT_FOUND;
  return nullptr;
}
}

#endif
