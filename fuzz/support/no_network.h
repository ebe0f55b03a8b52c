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

namespace fuzzsupport {

inline bool loopbackAddress(const struct sockaddr* a, socklen_t n) {
#ifdef FUZZ_LOOPBACK_PEERS
  if (!a) return false;
  if (a->sa_family == AF_INET && n >= socklen_t(sizeof(sockaddr_in)))
    return (ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr) >> 24) == 127;
  if (a->sa_family == AF_INET6 && n >= socklen_t(sizeof(sockaddr_in6))) {
    const in6_addr& b = reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&b)) return true;
    return IN6_IS_ADDR_V4MAPPED(&b) && b.s6_addr[12] == 127;
  }
#else
  (void)a;
  (void)n;
#endif
  return false;
}

}  // namespace fuzzsupport

extern "C" {

int connect(int s, const struct sockaddr* a, socklen_t n) {
  using Real = int (*)(int, const struct sockaddr*, socklen_t);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "connect"));
  if (real && fuzzsupport::loopbackAddress(a, n)) return real(s, a, n);
  errno = ECONNREFUSED;
  return -1;
}

ssize_t sendto(int s, const void* b, size_t len, int flags, const struct sockaddr* a, socklen_t n) {
  using Real = ssize_t (*)(int, const void*, size_t, int, const struct sockaddr*, socklen_t);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "sendto"));
  // A connected socket (no address) reaches only what connect allowed.
  if (real && (a == nullptr || fuzzsupport::loopbackAddress(a, n))) return real(s, b, len, flags, a, n);
  errno = ENETUNREACH;
  return -1;
}

ssize_t sendmsg(int, const struct msghdr*, int) {
  errno = ENETUNREACH;
  return -1;
}

int sendmmsg(int, struct mmsghdr*, unsigned int, int) {
  errno = ENETUNREACH;
  return -1;
}

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res) {
  using Real = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
  struct addrinfo numeric {};
  if (hints) numeric = *hints;
  // Numbers only: a name is never sent to a resolver.
  numeric.ai_flags |= AI_NUMERICHOST | AI_NUMERICSERV;
  if (!real) return EAI_FAIL;
  return real(node, service, &numeric, res);
}

int getnameinfo(const struct sockaddr* sa, socklen_t salen, char* host, socklen_t hostlen, char* serv,
                socklen_t servlen, int flags) {
  using Real = int (*)(const struct sockaddr*, socklen_t, char*, socklen_t, char*, socklen_t, int);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getnameinfo"));
  if (!real) return EAI_FAIL;
  return real(sa, salen, host, hostlen, serv, servlen, flags | NI_NUMERICHOST | NI_NUMERICSERV);
}

struct hostent* gethostbyname(const char*) {
  h_errno = HOST_NOT_FOUND;
  return nullptr;
}

struct hostent* gethostbyname2(const char*, int) {
  h_errno = HOST_NOT_FOUND;
  return nullptr;
}

int gethostbyname_r(const char*, struct hostent*, char*, size_t, struct hostent** result, int* err) {
  *result = nullptr;
  *err = HOST_NOT_FOUND;
  return 0;
}

int gethostbyname2_r(const char*, int, struct hostent*, char*, size_t, struct hostent** result, int* err) {
  *result = nullptr;
  *err = HOST_NOT_FOUND;
  return 0;
}

struct hostent* gethostbyaddr(const void*, socklen_t, int) {
  h_errno = HOST_NOT_FOUND;
  return nullptr;
}
}
