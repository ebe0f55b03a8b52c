#pragma once
// The proxy settings of a connection and their reader. The transport fills
// one record when it opens and hands it to the socket-provider stack, which
// keeps a copy for the proxy layer.

#include <cstdint>

enum : int32_t {
  ProxyNotSet = 0,
  ProxyDirect = 1,
  ProxyTunnel = 2,
  ProxySocksV4 = 3,
  ProxySocksV5 = 4,
  ProxyAuto = 5,
  ProxyScript = 6,
  ProxySocksVersionUnknown = 7,
};

// The time-out of "ProxyTimeout" and "RXPSOCKSTimeout" when they are unset:
// the proxy's TCP connect and each wait for its reply end after it.
constexpr int32_t kProxyDefaultTimeoutMs = 5000;

struct ProxyCfgData {
  int32_t type;       // one of the values above
  int32_t port;       // 0: the type's default
  int32_t timeoutMs;  // 0: the stack's default
  char host[1025];
  char autoConfigUrl[1025];
  char bypassList[1025];
  char userName[64];
  char password[65];
};

// The older SOCKS settings, read when "ProxyType" is absent.
struct ProxySocksIni {
  int32_t version;  // -1 when absent
  char host[1025];
  uint16_t port;
  char userName[1025];
  char password[1025];
  int32_t timeoutMs;
};

void ProxyCfgDataInit(ProxyCfgData* record, int32_t type);
void ProxyCfgDataSet(ProxyCfgData* record, int32_t type, const char* host, int32_t port, const char* bypassList);
void ProxyCfgDataSetScript(ProxyCfgData* record, const char* address);
void ProxyCfgDataSetAuto(ProxyCfgData* record);
void ProxyCfgDataSetDirect(ProxyCfgData* record);
void ProxyCfgDataSetCredentials(ProxyCfgData* record, const char* userName, const char* password);
// Wipes the credential fields (they held a password).
void ProxyCfgDataWipeCredentials(ProxyCfgData* record);

// section none: chosen by "ProxyUseDefault"; file none: the engine
// configuration (through the transport's settings source).
int ProxyCfgDataIniParse(ProxyCfgData* record, int32_t defaultType, const char* section, const char* file);
int ProxySocksIniParse(ProxySocksIni* socks, const char* section, const char* file);
int ProxyCfgDataTimeoutFromIni(ProxyCfgData* record, int32_t minimum, const char* section, const char* file);

int32_t ProxyIniGetProxyTypeA(const char* text);
int32_t ProxyIniGetProxyTypeW(const wchar_t* text);

// "Direct", "Secure (HTTP Connect method)", ...; "*** UNKNOWN ***" off the table.
const char* ProxyTypeDisplayName(int32_t type);
// "None", "Secure", ... for 1-7; "" otherwise.
const char* ProxyTypeKeyword(int32_t type);
const wchar_t* ProxyTypeKeywordW(int32_t type);
