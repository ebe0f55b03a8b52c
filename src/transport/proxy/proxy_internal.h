#pragma once
// Records shared by the proxy layer and the proxy protocols.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "transport/proxy/proxy_layer.h"

// A text that held a secret; wiped when it goes.
struct ProxySecret {
  std::string value;
  ProxySecret() = default;
  ProxySecret(const ProxySecret& o) : value(o.value) {}
  ProxySecret& operator=(const ProxySecret& o);
  ~ProxySecret();
  void assign(const char* text);
  void wipe();
  bool empty() const { return value.empty(); }
};

struct ProxyEntry {
  int32_t type = 1;
  std::string host;
  uint16_t port = 0;
  std::string bypassList;
  ProxySecret userName;
  ProxySecret password;
};

struct ProxyChain {
  int32_t type = 1;
  int32_t port = 0;
  int32_t timeoutMs = 1000;
  std::string host;
  std::string autoConfigUrl;
  std::string bypassList;
  ProxySecret userName;
  ProxySecret password;
  std::vector<ProxyEntry> entries;
  int current = -1;  // index of the entry that connected
};

struct ProxyProviderOps;
struct ProxySocketRecord {
  int current = -1;
  int original = -1;
  int type = 1;
  int family = 2;
  int protocol = 6;
  ProxyChain chain;
  bool hasTarget = false;
  std::string target;
  ProxyProviderOps* provider = nullptr;
};

// One provider's protocol steps. A provider with state is a fresh copy per
// connection and frees itself in release.
struct ProxyProviderOps {
  void* state;
  const char* name;
  void (*release)(ProxyProviderOps* self);
  int (*start)(ProxyProviderOps* self, ProxyEntry* entry, ProxySocketRecord* record);
  int (*connect)(ProxyProviderOps* self, ProxyEntry* entry, ProxySocketRecord* record, const uint8_t* address,
                 int length);
  int (*bind)(ProxyProviderOps* self, ProxyEntry* entry, int s, const uint8_t* address, int length);
  int (*send)(ProxyProviderOps* self, ProxyEntry* entry, int s, const void* data, int length, int flags);
  int (*sendto)(ProxyProviderOps* self, ProxyEntry* entry, int s, const void* data, int length, int flags,
                const uint8_t* address, int addressLength);
  int (*recv)(ProxyProviderOps* self, ProxyEntry* entry, int s, void* buffer, int size, int flags);
  int (*recvfrom)(ProxyProviderOps* self, ProxyEntry* entry, int s, void* buffer, int size, int flags,
                  uint8_t* address, int* addressLength);
  int (*close)(ProxyProviderOps* self, ProxyEntry* entry, int s);
};

// Providers of the protocols (none when the socket type is not served).
ProxyProviderOps* ProxyTunnelProvider(int socketType);
ProxyProviderOps* ProxySocks4Provider(int socketType);
ProxyProviderOps* ProxySocks5Provider(int socketType);
ProxyProviderOps* ProxyDirectProvider();
void ProxyProtocolsWipeCaches();

int ProxyConnectToProxy(ProxySocketRecord* record, const char* host, uint16_t port);
int ProxyNewSocket(ProxySocketRecord* record);
// 0 or 10 (no credentials given).
int ProxyGetCredentials(ProxyEntry* entry, const char* realm);
// 1 when the address is a pseudo address 0.0.0.N of the table.
bool ProxyIsPseudoAddress(const uint8_t* address);
void ProxySetError(int error);
