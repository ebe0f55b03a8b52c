#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "base/secure.h"
#include "runtime/driver/engine_calls.h"
#include "runtime/log/trace.h"
#include "transport/address.h"
#include "transport/proxy/proxy_config.h"
#include "transport/proxy/proxy_internal.h"
#include "transport/socket_stack.h"
#include "transport/winsock.h"

#define PROXY_TRACE(format, ...) RXP_TRACE(0x10000, 2, format __VA_OPT__(, ) __VA_ARGS__)

using namespace proxy_error;

constexpr int kWsaeIsConn = 10056;
constexpr int kWsaeHostUnreach = 10065;

// --- Secrets ----------------------------------------------------------------

ProxySecret& ProxySecret::operator=(const ProxySecret& o) {
  if (this != &o) {
    wipe();
    value = o.value;
  }
  return *this;
}
ProxySecret::~ProxySecret() { wipe(); }
void ProxySecret::assign(const char* text) {
  wipe();
  if (text) value = text;
}
void ProxySecret::wipe() {
  base::secureWipe(value);
  value.clear();
}

// --- Error numbers ------------------------------------------------------------

int ProxyErrorFromCode(int code) {
  static const int kErrors[] = {0,
                                E_PROXYCONNERR_ALLOC_FAILURE,
                                E_PROXYDTCTERR_NO_BROWSER_SETTINGS,
                                E_PROXYDTCTERR_SCRIPT_BAD_URL,
                                E_PROXYDTCTERR_SCRIPT_EMPTY,
                                E_PROXYDTCTERR_SCRIPT_BAD_RESULT,
                                E_PROXYDTCTERR_SCRIPT_NO_SUPPORT,
                                E_PROXYCONNERR_HOST_MISSING,
                                E_PROXYCONNERR_INTERNAL_ERROR,
                                E_PROXYCONNERR_PROXY_FAILED,
                                E_PROXYCONNERR_AUTH_FAILED,
                                E_PROXYCONNERR_UNSUPPORTED_AUTH_SCHEME,
                                E_PROXYCONNERR_SOCKTYPE_UNSUPPORTED,
                                E_PROXYDTCTERR_SCRIPT_UNKNOWN_HOST,
                                E_PROXYDTCTERR_SCRIPT_NO_HTTPLIB,
                                E_PROXYDTCTERR_SCRIPT_CONNECT_FAILURE,
                                E_PROXYDTCTERR_SCRIPT_NOTFOUND,
                                E_PROXYDTCTERR_SCRIPT_GENERAL_FAILURE,
                                E_PROXYCONNERR_PROTOCOL_ERROR,
                                E_PROXYCONNERR_PROXY_REFUSED};
  return code >= 0 && code <= 19 ? kErrors[code] : 0;
}

void ProxySetError(int error) { SetLastSocketError(error); }

// --- Pseudo addresses and the resolution cache --------------------------------

namespace {

WsAddrInfo* copyAddrInfo(const WsAddrInfo* list) {
  WsAddrInfo* head = nullptr;
  WsAddrInfo** tail = &head;
  for (const WsAddrInfo* ai = list; ai; ai = ai->ai_next) {
    auto* out = static_cast<WsAddrInfo*>(calloc(1, sizeof(WsAddrInfo)));
    uint8_t* a = static_cast<uint8_t*>(calloc(1, kWsAddrSize));
    if (!out || !a) {
      free(out);
      free(a);
      mac_freeaddrinfo(head);
      return nullptr;
    }
    *out = *ai;
    out->ai_next = nullptr;
    if (ai->ai_addr) std::memcpy(a, ai->ai_addr, kWsAddrSize);
    out->ai_addr = a;
    out->ai_canonname = ai->ai_canonname ? strdup(ai->ai_canonname) : nullptr;
    *tail = out;
    tail = &out->ai_next;
  }
  return head;
}

struct PseudoEntry {
  std::string host;
  uint32_t number;
  WsAddrInfo* result;
};
struct CacheEntry {
  std::string key;
  std::string host;
  WsAddrInfo* result;
};

// The pseudo-address table lives for the process; the cache until a flush.
// Both are read by the connecting thread and the resolvers and flushed from
// the main thread on a network change, hence the lock.
struct Names {
  std::mutex lock;
  std::vector<std::unique_ptr<PseudoEntry>> pseudo;
  std::vector<CacheEntry> cache;
};
Names& names() {
  static Names* n = new Names;
  return *n;
}

// Under names().lock.
const PseudoEntry* findOrAddPseudo(const std::string& host) {
  Names& n = names();
  for (auto& e : n.pseudo)
    if (e->host == host) return e.get();
  uint32_t last = n.pseudo.empty() ? 0 : n.pseudo.back()->number;
  if (last > 254) return nullptr;
  auto* ai = static_cast<WsAddrInfo*>(calloc(1, sizeof(WsAddrInfo)));
  uint8_t* a = static_cast<uint8_t*>(calloc(1, kWsAddrSize));
  char* canon = strdup(host.c_str());
  if (!ai || !a || !canon) {
    free(ai);
    free(a);
    free(canon);
    return nullptr;
  }
  uint32_t number = last + 1;
  a[0] = kWsSockAddrInLen;
  a[1] = kWsAfInet;
  uint32_t be = htonl(number);
  std::memcpy(a + 4, &be, 4);
  ai->ai_family = kWsAfInet;
  ai->ai_socktype = kWsSockStream;
  ai->ai_protocol = kWsIpProtoTcp;
  ai->ai_addrlen = kWsSockAddrInLen;
  ai->ai_canonname = canon;
  ai->ai_addr = a;
  n.pseudo.push_back(std::make_unique<PseudoEntry>(PseudoEntry{host, number, ai}));
  return n.pseudo.back().get();
}

// Under names().lock.
const PseudoEntry* pseudoFor(const uint8_t* address) {
  if (!address || address[1] != kWsAfInet) return nullptr;
  uint32_t be;
  std::memcpy(&be, address + 4, 4);
  uint32_t v = ntohl(be);
  if (v < 1 || v > 255) return nullptr;
  for (auto& e : names().pseudo)
    if (e->number == v) return e.get();
  return nullptr;
}

std::string cacheKey(const char* host, const char* service, const WsAddrInfo* hints) {
  std::string key = host;
  key += '\n';
  key += service ? service : "";
  key += '\n' + std::to_string(hints->ai_family) + ',' + std::to_string(hints->ai_socktype) + ',' +
         std::to_string(hints->ai_flags);
  return key;
}

int32_t storedType() {
  ProxyCfgData stored;
  ProxyGetStoredConfig(&stored);
  int32_t t = stored.type;
  ProxyCfgDataWipeCredentials(&stored);
  return t;
}

// Resolution through the cache; with allowPseudo, a name the device cannot
// resolve gets a pseudo address while a proxy is configured.
int resolve(const char* host, const char* service, const WsAddrInfo* hints, WsAddrInfo** result, bool allowPseudo) {
  if (!result) {
    SetLastSocketError(WSAEFAULT);
    return -1;
  }
  *result = nullptr;
  WsAddrInfo defaults{0, kWsAfUnspec, kWsSockStream, kWsIpProtoTcp, 0, nullptr, nullptr, nullptr};
  if (!hints) hints = &defaults;
  if (!host) return mac_getaddrinfo(host, service, hints, result);
  std::string key = cacheKey(host, service, hints);
  {
    std::lock_guard<std::mutex> g(names().lock);
    for (auto& e : names().cache)
      if (e.key == key) {
        *result = copyAddrInfo(e.result);
        if (*result) return 0;
        SetLastSocketError(WSAENOBUFS);
        return -1;
      }
  }
  WsAddrInfo* list = nullptr;
  if (mac_getaddrinfo(host, service, hints, &list) == 0 && list) {
    WsAddrInfo* mine = copyAddrInfo(list);
    if (mine) {
      std::lock_guard<std::mutex> g(names().lock);
      names().cache.push_back(CacheEntry{key, host, mine});
    }
    *result = list;
    return 0;
  }
  mac_freeaddrinfo(list);
  if (allowPseudo && storedType() != ProxyDirect) {
    std::lock_guard<std::mutex> g(names().lock);
    if (const PseudoEntry* e = findOrAddPseudo(host)) {
      *result = copyAddrInfo(e->result);
      if (*result) {
        PROXY_TRACE("Pseudo address 0.0.0.%u for %s", unsigned(e->number), host);
        return 0;
      }
    }
  }
  SetLastSocketError(WSAHOST_NOT_FOUND);
  return -1;
}

}  // namespace

WsAddrInfo* ProxyGetPseudoAddress(const char* host) {
  if (!host) return nullptr;
  std::lock_guard<std::mutex> g(names().lock);
  const PseudoEntry* e = findOrAddPseudo(host);
  return e ? copyAddrInfo(e->result) : nullptr;
}

void NrFlushAddressCache() {
  std::vector<CacheEntry> old;
  {
    std::lock_guard<std::mutex> g(names().lock);
    old.swap(names().cache);
  }
  for (auto& e : old) mac_freeaddrinfo(e.result);
}

bool ProxyIsPseudoAddress(const uint8_t* address) {
  std::lock_guard<std::mutex> g(names().lock);
  return pseudoFor(address) != nullptr;
}

std::string ProxyTargetName(const uint8_t* address) {
  if (!address) return {};
  std::lock_guard<std::mutex> g(names().lock);
  if (const PseudoEntry* e = pseudoFor(address)) return e->host;
  for (auto& c : names().cache) {
    // A numeric host text names nothing more than its address; sending it
    // as a name would fail at a proxy without the name forms.
    in6_addr probe;
    if (inet_pton(AF_INET, c.host.c_str(), &probe) == 1 || inet_pton(AF_INET6, c.host.c_str(), &probe) == 1) continue;
    for (const WsAddrInfo* ai = c.result; ai; ai = ai->ai_next)
      if (ai->ai_addr && generic_addresses_equal(ai->ai_addr, address)) return c.host;
  }
  return {};
}

// --- Bypass lists -------------------------------------------------------------

bool ProxyWildcardMatch(const char* p, size_t pn, const char* t, size_t tn) {
  // Greedy match that only ever returns to the last "*": each step moves
  // the text or the pattern forward, so at most pn * tn steps.
  size_t pi = 0, ti = 0, star = size_t(-1), mark = 0;
  auto same = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  while (ti < tn) {
    if (pi < pn && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (pi < pn && (p[pi] == '?' || same(p[pi], t[ti]))) {
      ++pi;
      ++ti;
    } else if (star != size_t(-1)) {
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < pn && p[pi] == '*') ++pi;
  return pi == pn;
}

bool ProxyBypassMatches(const char* bypassList, const char* target) {
  if (!bypassList || !target) return false;
  auto isSpace = [](char c) { return c == ' ' || c == '\t'; };
  std::string list = bypassList;
  while (!list.empty() && (isSpace(list.back()) || list.back() == ',' || list.back() == ';')) list.pop_back();
  size_t tn = std::strlen(target);
  std::vector<std::string> items;
  size_t from = 0;
  while (from <= list.size() && !list.empty()) {
    size_t sep = list.find_first_of(",;", from);
    if (sep == std::string::npos) sep = list.size();
    items.push_back(list.substr(from, sep - from));
    from = sep + 1;
  }
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    std::string& item = *it;
    size_t b = 0;
    while (b < item.size() && isSpace(item[b])) ++b;
    item.erase(0, b);
    if (item.size() > 255) item.resize(255);
    while (!item.empty() && std::isspace(static_cast<unsigned char>(item.back()))) item.pop_back();
    if (item.empty()) continue;
    if (item == "<local>") {
      if (!std::strchr(target, '.')) return true;
    } else if (ProxyWildcardMatch(item.data(), item.size(), target, tn)) {
      return true;
    }
  }
  return false;
}

// --- Credentials --------------------------------------------------------------

namespace {
int32_t engineCredentials(ProxyCredentialRequest* request) { return Eng_calls().proxyCredentials(request); }
std::atomic<ProxyCredentialSource> gCredentialSource{engineCredentials};
}  // namespace

void ProxySetCredentialSource(ProxyCredentialSource source) {
  gCredentialSource.store(source ? source : engineCredentials);
}

int ProxyGetCredentials(ProxyEntry* entry, const char* realm) {
  ProxyCredentialRequest request{};
  request.host = entry->host.c_str();
  request.port = entry->port;
  request.realm = realm ? realm : "";
  std::strncpy(request.userName, entry->userName.value.c_str(), sizeof request.userName - 1);
  std::strncpy(request.password, entry->password.value.c_str(), sizeof request.password - 1);
  entry->userName.wipe();
  entry->password.wipe();
  int32_t answer = gCredentialSource.load()(&request);
  request.userName[sizeof request.userName - 1] = '\0';
  request.password[sizeof request.password - 1] = '\0';
  int rc = 10;
  if (answer == 0) {
    if (request.userName[0]) entry->userName.assign(request.userName);
    if (request.password[0]) entry->password.assign(request.password);
    rc = 0;
  }
  base::secureWipe(&request, sizeof request);
  return rc;
}

void ProxyWipeCachedCredentials() {
  ProxyProtocolsWipeCaches();
  ProxyCfgData stored;
  ProxyGetStoredConfig(&stored);
  ProxyCfgDataWipeCredentials(&stored);
  ProxySetStoredConfig(&stored);
  base::secureWipe(&stored, sizeof stored);
}

// --- Proxied sockets ----------------------------------------------------------

namespace {

struct Records {
  std::mutex lock;
  std::vector<ProxySocketRecord*> list;  // newest first
};
Records& records() {
  static Records* r = new Records;
  return *r;
}

ProxySocketRecord* findRecord(int s) {
  std::lock_guard<std::mutex> g(records().lock);
  for (ProxySocketRecord* r : records().list)
    if (r->current == s || r->original == s) return r;
  return nullptr;
}

void releaseProvider(ProxySocketRecord* r) {
  if (r->provider) {
    ProxyProviderOps* p = r->provider;
    r->provider = nullptr;
    if (p->release) p->release(p);
  }
}

void makeChain(ProxyChain* chain) {
  ProxyCfgData stored;
  ProxyGetStoredConfig(&stored);
  if (stored.type == ProxyAuto) {
    SystemProxyRecord sys{ProxyAuto, {}, 0};
    if (Eng_calls().applyLocalSystemProxy(&sys) == 0 && sys.type == kProxyTypeHttp) {
      ProxyCfgDataSet(&stored, ProxyTunnel, sys.host, sys.port, stored.bypassList);
      ProxySetStoredConfig(&stored);
    } else if (sys.type == kProxyTypeNone) {
      stored.type = ProxyDirect;
      ProxySetStoredConfig(&stored);
    }
  }
  if (stored.type == ProxyScript) {
    ProxyCfgDataInit(&stored, ProxyDirect);
    ProxySetStoredConfig(&stored);
    ProxyGetStoredConfig(&stored);
  }
  chain->type = stored.type;
  chain->port = stored.port;
  chain->timeoutMs = std::max<int32_t>(stored.timeoutMs, 1000);
  chain->host = stored.host;
  chain->autoConfigUrl = stored.autoConfigUrl;
  chain->bypassList = stored.bypassList;
  chain->userName.assign(stored.userName);
  chain->password.assign(stored.password);
  chain->entries.assign(1, ProxyEntry{});
  chain->current = -1;
  base::secureWipe(&stored, sizeof stored);
}

uint16_t defaultPort(int32_t type) { return type == ProxyTunnel ? 8080 : 1080; }

// 0 or a result code; the chain keeps one direct entry on failure.
int ProxySetTarget(ProxySocketRecord* r, const uint8_t* address) {
  std::string target;
  if (address) {
    target = ProxyTargetName(address);
    if (target.empty()) {
      char text[64] = {0};
      generic_inet_ntoa(address, text, sizeof text);
      target = text;
    }
  }
  if (r->hasTarget && target == r->target) return 0;
  releaseProvider(r);
  r->target = target;
  r->hasTarget = true;
  ProxyChain& c = r->chain;
  c.current = -1;
  c.entries.assign(1, ProxyEntry{});
  int32_t t = c.type;
  if (t != ProxyDirect && t != ProxyTunnel && t != ProxySocksV4 && t != ProxySocksV5 && t != ProxySocksVersionUnknown)
    return 0;
  if (t == ProxyDirect) return 0;
  if (c.host.empty()) return 7;
  if (!c.bypassList.empty() && ProxyBypassMatches(c.bypassList.c_str(), target.c_str())) {
    PROXY_TRACE("Target %s bypasses the proxy", target.c_str());
    return 0;
  }
  ProxyEntry e;
  e.type = t == ProxySocksVersionUnknown ? ProxySocksV5 : t;
  e.host = c.host;
  e.port = uint16_t(c.port ? c.port : defaultPort(t));
  e.bypassList = c.bypassList;
  e.userName = c.userName;
  e.password = c.password;
  c.entries[0] = e;
  if (t == ProxySocksVersionUnknown) {
    e.type = ProxySocksV4;
    c.entries.push_back(e);
  }
  return 0;
}

ProxyProviderOps* selectProvider(const ProxyEntry& e, int socketType) {
  switch (e.type) {
    case ProxyTunnel:
      return ProxyTunnelProvider(socketType);
    case ProxySocksV4:
      return ProxySocks4Provider(socketType);
    case ProxySocksV5:
      return ProxySocks5Provider(socketType);
    default:
      return ProxyDirectProvider();
  }
}

int layerSocket(int family, int type, int protocol) {
  int s = mac_socket(family, type, protocol);
  if (s == -1 || storedType() == ProxyDirect) return s;
  try {
    auto* r = new ProxySocketRecord;
    r->current = r->original = s;
    r->type = type;
    r->family = family;
    r->protocol = protocol;
    makeChain(&r->chain);
    std::lock_guard<std::mutex> g(records().lock);
    records().list.insert(records().list.begin(), r);
  } catch (const std::bad_alloc&) {
    closesocket(s);
    SetLastSocketError(WSAENOBUFS);
    return -1;
  }
  return s;
}

// Connect and bind walk the chain the same way; bind keeps its socket.
int walkChain(ProxySocketRecord* r, const uint8_t* address, int length, bool isBind) {
  if (int code = ProxySetTarget(r, address); code != 0) {
    ProxySetError(ProxyErrorFromCode(code));
    return -1;
  }
  ProxyChain& c = r->chain;
  if (c.current >= 0 && r->provider) {
    ProxyEntry* e = &c.entries[size_t(c.current)];
    return isBind ? r->provider->bind(r->provider, e, r->current, address, length)
                  : r->provider->connect(r->provider, e, r, address, length);
  }
  for (size_t i = 0; i < c.entries.size(); ++i) {
    if (i > 0 && !isBind && ProxyNewSocket(r) == -1) return -1;
    releaseProvider(r);
    ProxyEntry* e = &c.entries[i];
    ProxyProviderOps* p = selectProvider(*e, r->type);
    if (!p) {
      ProxySetError(E_PROXYCONNERR_SOCKTYPE_UNSUPPORTED);
      continue;
    }
    r->provider = p;
    PROXY_TRACE("Trying %s for %s", p->name, r->target.c_str());
    if (p->start(p, e, r) != 0) {
      releaseProvider(r);
      continue;
    }
    int rc = isBind ? p->bind(p, e, r->current, address, length) : p->connect(p, e, r, address, length);
    if (rc == 0) {
      c.current = int(i);
      return rc;
    }
    int error = WSAGetLastError();
    releaseProvider(r);
    SetLastSocketError(error);
  }
  return -1;
}

int layerConnect(int s, const uint8_t* address, int length) {
  ProxySocketRecord* r = findRecord(s);
  if (!r) {
    if (ProxyIsPseudoAddress(address)) {
      SetLastSocketError(WSAHOST_NOT_FOUND);
      return -1;
    }
    return mac_connect(s, address, length);
  }
  return walkChain(r, address, length, false);
}

int layerBind(int s, const uint8_t* address, int length) {
  ProxySocketRecord* r = findRecord(s);
  if (!r) return mac_bind(s, address, length);
  return walkChain(r, address, length, true);
}

ProxyEntry* currentEntry(ProxySocketRecord* r) {
  return r && r->provider && r->chain.current >= 0 ? &r->chain.entries[size_t(r->chain.current)] : nullptr;
}

int layerSend(int s, const void* data, int length, int flags) {
  ProxySocketRecord* r = findRecord(s);
  if (!r) return mac_send(s, data, length, flags);
  if (ProxyEntry* e = currentEntry(r)) return r->provider->send(r->provider, e, r->current, data, length, flags);
  return mac_send(r->current, data, length, flags);
}

int layerRecv(int s, void* buffer, int size, int flags) {
  ProxySocketRecord* r = findRecord(s);
  if (!r) return mac_recv(s, buffer, size, flags);
  if (ProxyEntry* e = currentEntry(r)) return r->provider->recv(r->provider, e, r->current, buffer, size, flags);
  return mac_recv(r->current, buffer, size, flags);
}

// A proxied socket reads through its provider, one part.
int layerRecvParts(int s, const iovec* parts, int count, int* offered) {
  ProxySocketRecord* r = findRecord(s);
  if (!r) return mac_recvParts(s, parts, count, offered);
  *offered = 1;
  return layerRecv(s, parts[0].iov_base, int(parts[0].iov_len), 0);
}

int layerSendTo(int s, const void* data, int length, int flags, const uint8_t* address, int addressLength) {
  ProxySocketRecord* r = findRecord(s);
  if (!r) {
    if (ProxyIsPseudoAddress(address)) {
      SetLastSocketError(WSAHOST_NOT_FOUND);
      return -1;
    }
    return mac_sendto(s, data, length, flags, address, addressLength);
  }
  if (r->type == kWsSockStream) return layerSend(s, data, length, flags);
  if (ProxyEntry* e = currentEntry(r); e && r->provider->sendto)
    return r->provider->sendto(r->provider, e, r->current, data, length, flags, address, addressLength);
  return mac_sendto(r->current, data, length, flags, address, addressLength);
}

int layerRecvFrom(int s, void* buffer, int size, int flags, uint8_t* address, int* addressLength) {
  ProxySocketRecord* r = findRecord(s);
  if (!r) return mac_recvfrom(s, buffer, size, flags, address, addressLength);
  if (r->type == kWsSockStream) return layerRecv(s, buffer, size, flags);
  if (ProxyEntry* e = currentEntry(r); e && r->provider->recvfrom)
    return r->provider->recvfrom(r->provider, e, r->current, buffer, size, flags, address, addressLength);
  return mac_recvfrom(r->current, buffer, size, flags, address, addressLength);
}

int layerClose(int s) {
  ProxySocketRecord* r = findRecord(s);
  if (!r) return closesocket(s);
  int rc;
  if (ProxyEntry* e = currentEntry(r))
    rc = r->provider->close(r->provider, e, r->current);
  else
    rc = closesocket(r->current);
  {
    std::lock_guard<std::mutex> g(records().lock);
    auto& l = records().list;
    l.erase(std::remove(l.begin(), l.end(), r), l.end());
  }
  if (r->original != r->current) closesocket(r->original);
  releaseProvider(r);
  delete r;
  return rc;
}

int layerGetAddrInfo(const char* host, const char* service, const WsAddrInfo* hints, WsAddrInfo** result) {
  return resolve(host, service, hints, result, true);
}

const char* layerNameForAddress(const uint8_t* address) {
  std::lock_guard<std::mutex> g(names().lock);
  const PseudoEntry* e = pseudoFor(address);
  return e ? e->host.c_str() : nullptr;  // entries are never removed
}

int layerGetRealSocket(int s) {
  ProxySocketRecord* r = findRecord(s);
  return mac_getRealSocket(r ? r->current : s);
}

int layerGetSocket(int s) {
  ProxySocketRecord* r = findRecord(s);
  return r ? r->current : s;
}

}  // namespace

int ProxyNewSocket(ProxySocketRecord* record) {
  int s = mac_socket(record->family, record->type, record->protocol);
  if (s == -1) return -1;
  if (record->current != record->original) closesocket(record->current);
  {
    std::lock_guard<std::mutex> g(records().lock);
    record->current = s;
  }
  return s;
}

int ProxyConnectToProxy(ProxySocketRecord* record, const char* host, uint16_t port) {
  WsAddrInfo hints{0, kWsAfUnspec, kWsSockStream, kWsIpProtoTcp, 0, nullptr, nullptr, nullptr};
  WsAddrInfo* list = nullptr;
  if (resolve(host, nullptr, &hints, &list, false) != 0 || !list) {
    mac_freeaddrinfo(list);
    SetSocketError(record->current, E_PROXYCONNERR_HOST_NOT_FOUND, 3);
    return -1;
  }
  int rc = -1;
  for (WsAddrInfo* ai = list; ai && rc != 0; ai = ai->ai_next) {
    if (!ai->ai_addr) continue;
    uint8_t address[kWsAddrSize];
    std::memcpy(address, ai->ai_addr, kWsAddrSize);
    generic_set_port(address, port);
    if (address[1] != record->family) {
      record->family = address[1];
      if (ProxyNewSocket(record) == -1) continue;
    }
    // The chain's time-out bounds the proxy's TCP connect as it bounds each
    // wait for its answers.
    const int within = std::max<int32_t>(record->chain.timeoutMs, 1000);
    rc = mac_connectWithin(record->current, address, address[0], within);
    if (rc != 0 && WSAGetLastError() == kWsaeIsConn && ProxyNewSocket(record) != -1)
      rc = mac_connectWithin(record->current, address, address[0], within);
    if (rc != 0) {
      switch (WSAGetLastError()) {
        case WSAENETUNREACH:
          ProxySetError(E_PROXYCONNERR_NET_UNREACHABLE);
          break;
        case WSAETIMEDOUT:
          ProxySetError(E_PROXYCONNERR_NO_ANSWER);
          break;
        case WSAECONNREFUSED:
          ProxySetError(E_PROXYCONNERR_NOT_ACCEPTED);
          break;
        case kWsaeHostUnreach:
          ProxySetError(E_PROXYCONNERR_HOST_UNREACHABLE);
          break;
        default:
          break;
      }
    }
  }
  mac_freeaddrinfo(list);
  return rc;
}

// --- The direct provider ------------------------------------------------------

namespace {
int directStart(ProxyProviderOps*, ProxyEntry*, ProxySocketRecord*) { return 0; }
int directConnect(ProxyProviderOps*, ProxyEntry*, ProxySocketRecord* r, const uint8_t* a, int l) {
  if (ProxyIsPseudoAddress(a)) {
    SetLastSocketError(WSAHOST_NOT_FOUND);
    return -1;
  }
  return mac_connect(r->current, a, l);
}
int directBind(ProxyProviderOps*, ProxyEntry*, int s, const uint8_t* a, int l) { return mac_bind(s, a, l); }
int directSend(ProxyProviderOps*, ProxyEntry*, int s, const void* d, int l, int f) { return mac_send(s, d, l, f); }
int directSendTo(ProxyProviderOps*, ProxyEntry*, int s, const void* d, int l, int f, const uint8_t* a, int al) {
  if (ProxyIsPseudoAddress(a)) {
    SetLastSocketError(WSAHOST_NOT_FOUND);
    return -1;
  }
  return mac_sendto(s, d, l, f, a, al);
}
int directRecv(ProxyProviderOps*, ProxyEntry*, int s, void* b, int n, int f) { return mac_recv(s, b, n, f); }
int directRecvFrom(ProxyProviderOps*, ProxyEntry*, int s, void* b, int n, int f, uint8_t* a, int* al) {
  return mac_recvfrom(s, b, n, f, a, al);
}
int directClose(ProxyProviderOps*, ProxyEntry*, int s) { return closesocket(s); }
}  // namespace

ProxyProviderOps* ProxyDirectProvider() {
  static ProxyProviderOps direct{nullptr,    "Direct",   nullptr,    directStart,    directConnect, directBind,
                                 directSend, directSendTo, directRecv, directRecvFrom, directClose};
  return &direct;
}

// Every provider's stream reads go straight to the socket, and the set-up
// reads a proxy's reply exactly (peeking for its end), so nothing of the
// session's stream is ever held here: the socket beneath answers.
int ProxyLayerPending(int s) {
  ProxySocketRecord* r = findRecord(s);
  return mac_isUdtSocket(r ? r->current : s) ? 1 : 0;
}

int ProxyLayerRecvParts(int s, const iovec* parts, int count, int* offered) {
  return layerRecvParts(s, parts, count, offered);
}

const SocketOps* ProxyLayerOps() {
  static const SocketOps table{layerSocket,      layerConnect,        layerBind,          layerSend,
                               layerSendTo,      layerRecv,           layerRecvFrom,      layerClose,
                               layerGetAddrInfo, layerNameForAddress, layerGetRealSocket, layerGetSocket};
  return &table;
}
