#pragma once
// The reliable-UDP library as the socket layer sees it: a table of its C
// calls, registered by the library's area when it is linked. Without a
// table every call answers "not available": -1, with the library's last
// error kUdtNotAvailable. Addresses are in the engine's form
// (transport/address.h).

#include <cstdint>

constexpr int kUdtNotAvailable = -1000;

struct UdtApi {
  int (*startup)();
  int (*cleanup)();
  int (*socket)(int family, int type);
  int (*connect)(int s, const uint8_t* address, int length);
  int (*close)(int s);
  int (*getsockname)(int s, uint8_t* address, int* length);
  int (*setsockopt)(int s, int level, int option, const void* value, int length);
  int (*send)(int s, const void* data, int length, int flags);
  int (*recv)(int s, void* buffer, int size, int flags);
  int (*getlasterror_code)();
  const char* (*getlasterror_desc)();
  int (*initBrenloc)(const void* tlsFunctionTable);
  int (*getSslContext)(int s, void** context);
  int (*bind)(int s, const uint8_t* address, int length);
  int (*listen)(int s, int backlog);
  int (*accept)(int s, uint8_t* address, int* length);
  int (*getpeername)(int s, uint8_t* address, int* length);
  int (*getsockopt)(int s, int level, int option, void* value, int* length);
  int (*getsockstate)(int s);
  const char* (*geterror_desc)(int code);
  int (*getSslListenContext)(int s, void** context);
  int (*getudpsocket)(int s);
  int (*setLogFunction)(void* hook);
  int (*epoll_create)();
  int (*epoll_add_usock)(int eid, int s, const int* events);
  int (*epoll_add_ssock)(int eid, int systemSocket);
  int (*epoll_remove_usock)(int eid, int s);
  int (*epoll_remove_ssock)(int eid, int systemSocket);
  int (*epoll_wait2)(int eid, int* readfds, int* rnum, int* writefds, int* wnum, int64_t msTimeOut, int* lrfds,
                     int* lrnum, int* lwfds, int* lwnum);
  int (*epoll_release)(int eid);
};

// Registers the library (none: not available).
void Udt_setApi(const UdtApi* api);
const UdtApi* Udt_getApi();

int udt_startup();
int udt_cleanup();
int udt_socket(int family, int type);
int udt_connect(int s, const uint8_t* address, int length);
int udt_close(int s);
int udt_getsockname(int s, uint8_t* address, int* length);
int udt_setsockopt(int s, int level, int option, const void* value, int length);
int udt_send(int s, const void* data, int length, int flags);
int udt_recv(int s, void* buffer, int size, int flags);
int udt_getlasterror_code();
const char* udt_getlasterror_desc();
int udt_initBrenloc(const void* tlsFunctionTable);
int udt_getSslContext(int s, void** context);
int udt_bind(int s, const uint8_t* address, int length);
int udt_listen(int s, int backlog);
int udt_accept(int s, uint8_t* address, int* length);
int udt_getpeername(int s, uint8_t* address, int* length);
int udt_getsockopt(int s, int level, int option, void* value, int* length);
int udt_getsockstate(int s);
const char* udt_geterror_desc(int code);
int udt_getSslListenContext(int s, void** context);
int udt_getudpsocket(int s);
int udt_setLogFunction(void* hook);
int udt_epoll_create();
int udt_epoll_add_usock(int eid, int s, const int* events);
int udt_epoll_add_ssock(int eid, int systemSocket);
int udt_epoll_remove_usock(int eid, int s);
int udt_epoll_remove_ssock(int eid, int systemSocket);
int udt_epoll_wait2(int eid, int* readfds, int* rnum, int* writefds, int* wnum, int64_t msTimeOut, int* lrfds,
                    int* lrnum, int* lwfds, int* lwnum);
int udt_epoll_release(int eid);
