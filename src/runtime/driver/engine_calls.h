#pragma once
// What the drivers below the engine core (transport, protocol and winstation
// drivers, the UDP display protocol) ask of it. The calls go through this
// table, never by including the core: each source of the core that defines a
// call puts it in before main, so the table is filled whenever that source is
// linked. Until then each call answers as an engine with nothing loaded would
// (a lookup its default, a query or set 1000, the rest nothing).

#include <cstddef>
#include <cstdint>

// The system proxy record of the proxy layer's "use the local proxy" answer.
enum : int32_t { kProxyTypeNone = 1, kProxyTypeHttp = 2 };
struct SystemProxyRecord {
  int32_t type;
  char host[256];
  uint16_t port;
};

// The OS layer's information classes: query 4 its code page (3 when it cannot
// tell), set 5 the server code page to use.
constexpr uint32_t kOsInfoCodePage = 4;
constexpr uint32_t kOsInfoServerCodePage = 5;
constexpr uint16_t kOsCodePageUnknown = 3;

struct EngineCalls {
  // The configuration lookups of the connection (EngGetProfile*).
  int (*getProfileString)(const char* section, const char* key, const char* defaultValue, char* buffer, int size);
  int32_t (*getProfileInt)(const char* section, const char* key, int32_t defaultValue);
  long (*getProfileLong)(const char* section, const char* key, long defaultValue);
  int (*getProfileBool)(const char* section, const char* key, int defaultValue);
  // The engine's set and query information on the session the driver was
  // opened with (the open block's engine).
  int32_t (*setInformation)(void* engine, uint32_t infoClass, void* buffer, uint32_t length);
  int32_t (*queryInformation)(void* engine, uint32_t infoClass, void* buffer, uint32_t length);
  // The keyboard layer.
  int32_t (*setKeyboardMode)(uint16_t mode);
  int32_t (*setKeyboardLeds)(uint8_t leds);
  int32_t (*getKeyboardLeds)(uint8_t* leds);
  // The user-interface module: the host takes Unicode names, then its texts
  // turn to UTF-16.
  void (*setHostTakesUnicodeNames)(bool on);
  int32_t (*switchUiToUnicode)();
  // The OS services of the platform object.
  void* (*osHandle)();
  int32_t (*osQueryInformation)(void* handle, uint32_t infoClass, void* buffer, uint32_t length);
  int32_t (*osSetInformation)(void* handle, uint32_t infoClass, const void* buffer, uint32_t length);
  // Whether the launch file asks for the long command line (the init option).
  int32_t (*initQueryOption)(uint32_t* out);
  // The host glue: the client's name and id, the beep, a failed connection,
  // session reliability over UDP, the proxy credentials and the system proxy.
  void (*defaultClientName)(char* buffer, size_t size, void* reserved, int asUtf8);
  uint32_t (*clientId)();
  int32_t (*beep)();
  void (*connectionFailure)(const char* text, int* onceFlag);
  void (*setUdtInUse)(bool inUse);
  int32_t (*proxyCredentials)(void* proxyRecord);
  int32_t (*applyLocalSystemProxy)(SystemProxyRecord* record);
  // The transport opened its device over TLS.
  void (*tellTlsInUse)();
  // The host's code page (winstation query class 54); 0 when unknown.
  uint16_t (*serverCodePage)();
};

// The one table; the core's sources write their calls into it.
EngineCalls& Eng_calls();
