#include "transport/udt.h"

#include <atomic>

namespace {
std::atomic<const UdtApi*> gApi{nullptr};
}

void Udt_setApi(const UdtApi* api) { gApi.store(api); }
const UdtApi* Udt_getApi() { return gApi.load(); }

#define UDT_CALL(fn, ...)            \
  const UdtApi* api = gApi.load();   \
  if (!api || !api->fn) return -1;   \
  return api->fn(__VA_ARGS__)

int udt_startup() { UDT_CALL(startup); }
int udt_cleanup() { UDT_CALL(cleanup); }
int udt_socket(int family, int type) { UDT_CALL(socket, family, type); }
int udt_connect(int s, const uint8_t* a, int l) { UDT_CALL(connect, s, a, l); }
int udt_close(int s) { UDT_CALL(close, s); }
int udt_getsockname(int s, uint8_t* a, int* l) { UDT_CALL(getsockname, s, a, l); }
int udt_setsockopt(int s, int level, int o, const void* v, int l) { UDT_CALL(setsockopt, s, level, o, v, l); }
int udt_send(int s, const void* d, int l, int f) { UDT_CALL(send, s, d, l, f); }
int udt_recv(int s, void* b, int n, int f) { UDT_CALL(recv, s, b, n, f); }
int udt_initBrenloc(const void* t) { UDT_CALL(initBrenloc, t); }
int udt_getSslContext(int s, void** c) { UDT_CALL(getSslContext, s, c); }

int udt_getlasterror_code() {
  const UdtApi* api = gApi.load();
  if (!api || !api->getlasterror_code) return kUdtNotAvailable;
  return api->getlasterror_code();
}

const char* udt_getlasterror_desc() {
  const UdtApi* api = gApi.load();
  if (!api || !api->getlasterror_desc) return "Reliable UDP is not available";
  return api->getlasterror_desc();
}
