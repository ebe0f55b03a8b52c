#pragma once
// The reliable-UDP library as the socket layer sees it: a table of its C
// calls, registered by the library's area when it is linked. Without a
// table every call answers "not available": -1, with the library's last
// error kUdtNotAvailable.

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
