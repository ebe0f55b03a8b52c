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
int udt_bind(int s, const uint8_t* a, int l) { UDT_CALL(bind, s, a, l); }
int udt_listen(int s, int b) { UDT_CALL(listen, s, b); }
int udt_accept(int s, uint8_t* a, int* l) { UDT_CALL(accept, s, a, l); }
int udt_getpeername(int s, uint8_t* a, int* l) { UDT_CALL(getpeername, s, a, l); }
int udt_getsockopt(int s, int level, int o, void* v, int* l) { UDT_CALL(getsockopt, s, level, o, v, l); }
int udt_getsockstate(int s) {
  const UdtApi* api = gApi.load();
  if (!api || !api->getsockstate) return 9;  // no such socket
  return api->getsockstate(s);
}
int udt_getSslListenContext(int s, void** c) { UDT_CALL(getSslListenContext, s, c); }
int udt_getudpsocket(int s) { UDT_CALL(getudpsocket, s); }
int udt_setLogFunction(void* h) { UDT_CALL(setLogFunction, h); }
int udt_epoll_create() { UDT_CALL(epoll_create); }
int udt_epoll_add_usock(int e, int s, const int* ev) { UDT_CALL(epoll_add_usock, e, s, ev); }
int udt_epoll_add_ssock(int e, int s) { UDT_CALL(epoll_add_ssock, e, s); }
int udt_epoll_remove_usock(int e, int s) { UDT_CALL(epoll_remove_usock, e, s); }
int udt_epoll_remove_ssock(int e, int s) { UDT_CALL(epoll_remove_ssock, e, s); }
int udt_epoll_wait2(int e, int* r, int* rn, int* w, int* wn, int64_t t, int* lr, int* lrn, int* lw, int* lwn) {
  UDT_CALL(epoll_wait2, e, r, rn, w, wn, t, lr, lrn, lw, lwn);
}
int udt_epoll_release(int e) { UDT_CALL(epoll_release, e); }

const char* udt_geterror_desc(int code) {
  const UdtApi* api = gApi.load();
  if (!api || !api->geterror_desc) return "Reliable UDP is not available";
  return api->geterror_desc(code);
}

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
