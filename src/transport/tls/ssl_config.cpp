#include "transport/tls/ssl_config.h"

#include <strings.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "runtime/log/trace.h"
#include "transport/td_codes.h"
#include "transport/td_profile.h"
#include "transport/tls/ssl_internal.h"

namespace {


std::atomic<int32_t> gTlsOn{0};

void copyBounded(char* dst, const char* src) {
  size_t n = src ? strnlen(src, kSslTextSize - 1) : 0;
  if (n) std::memcpy(dst, src, n);
  dst[n] = '\0';
}

}  // namespace

int SSLEnabled() { return gTlsOn.load() == 1 ? 1 : 0; }

int InitializeNewSSLConfigStruct(SSLINFO* info, int enabled) {
  RXP_TRACE(kTraceSsl, 1, "InitializeNewSSLConfigStruct: enabled %d", enabled);
  info->enabled = enabled;
  info->relayHost[0] = '\0';
  info->relayPort = 443;
  info->commonName[0] = '\0';
  info->cipherSuite = 2;
  info->caCount = 0;
  info->caNames = nullptr;
  info->userName[0] = '\0';
  info->password[0] = '\0';
  return 0;
}

void DestroySSLconfig(SSLINFO* info) {
  RXP_TRACE(kTraceSsl, 1, "DestroySSLconfig");
  if (!info) return;
  if (info->caNames) {
    for (int i = 0; i < info->caCount; ++i) free(info->caNames[i]);
    free(info->caNames);
  }
  info->caNames = nullptr;
  info->caCount = 0;
}

int ClearDynamicAllocMemoryEntriesInSSLconfig(SSLINFO* info) {
  info->caNames = nullptr;
  info->caCount = 0;
  return 0;
}

int CopySSLConfig(const SSLINFO* source, SSLINFO* destination) {
  RXP_TRACE(kTraceSsl, 1, "CopySSLConfig");
  if (!source || !destination) return CLIENT_ERROR_NULL_MEM_POINTER;
  DestroySSLconfig(destination);
  destination->enabled = source->enabled;
  copyBounded(destination->relayHost, source->relayHost);
  destination->relayPort = source->relayPort;
  copyBounded(destination->commonName, source->commonName);
  destination->cipherSuite = source->cipherSuite;
  copyBounded(destination->userName, source->userName);
  copyBounded(destination->password, source->password);
  if (source->caCount == 0 || !source->caNames) return 0;
  auto** names = static_cast<char**>(calloc(source->caCount, sizeof(char*)));
  if (!names) return CLIENT_ERROR_NO_MEMORY;
  for (int i = 0; i < source->caCount; ++i) {
    names[i] = source->caNames[i] ? strdup(source->caNames[i]) : nullptr;
    if (source->caNames[i] && !names[i]) {
      for (int j = 0; j < i; ++j) free(names[j]);
      free(names);
      return CLIENT_ERROR_NO_MEMORY;
    }
  }
  destination->caNames = names;
  destination->caCount = source->caCount;
  return 0;
}

int AreSSLINFOStructsSame(const SSLINFO* a, const SSLINFO* b) {
  if (!a && !b) return 1;
  if (!a || !b) return 0;
  if (a->enabled != b->enabled || a->relayPort != b->relayPort || a->cipherSuite != b->cipherSuite ||
      a->caCount != b->caCount)
    return 0;
  if (std::strcmp(a->relayHost, b->relayHost) || std::strcmp(a->commonName, b->commonName) ||
      std::strcmp(a->userName, b->userName) || std::strcmp(a->password, b->password))
    return 0;
  for (int i = 0; i < a->caCount; ++i) {
    const char* x = a->caNames ? a->caNames[i] : nullptr;
    const char* y = b->caNames ? b->caNames[i] : nullptr;
    if ((x == nullptr) != (y == nullptr)) return 0;
    if (x && std::strcmp(x, y) != 0) return 0;
  }
  return 1;
}

int SSLCipherSuitesFromName(const char* name) {
  if (name && strcasecmp(name, "COM") == 0) return 0;
  if (name && strcasecmp(name, "GOV") == 0) return 1;
  return 2;
}

const char* SSLCipherSuitesName(int choice) {
  if (choice == 0) return "COM";
  if (choice == 1) return "GOV";
  return "ALL";
}

int GetSSLconfig(int, SSLINFO* info) {
  RXP_TRACE(kTraceSsl, 1, "GetSSLconfig: entry");
  DestroySSLconfig(info);
  char value[1537];
  TdGetProfileString("Server", "BrowserProtocol", "UDP", value, sizeof value);
  RXP_TRACE(kTraceSsl, 1, "BrowserProtocol: %s", value);
  if (strcasecmp(value, "UDP") == 0) {
    info->enabled = 0;
    gTlsOn.store(0);
    return 0;
  }
  TdGetProfileString("Server", "SSLEnable", "Off", value, sizeof value);
  RXP_TRACE(kTraceSsl, 1, "SSLEnable: %s", value);
  if (std::strcmp(value, "Off") == 0) {
    info->enabled = 0;
    gTlsOn.store(0);
    return 0;
  }
  info->enabled = 1;
  TdGetProfileString("Server", "SSLProxyHost", "*", info->relayHost, kSslTextSize);
  TdGetProfileString("Server", "SSLCommonName", "", info->commonName, kSslTextSize);
  info->relayPort = 443;
  if (char* colon = std::strchr(info->relayHost, ':')) {
    *colon = '\0';
    int port = 0;
    for (const char* p = colon + 1; *p >= '0' && *p <= '9' && port < 100000; ++p) port = port * 10 + (*p - '0');
    info->relayPort = port;
  }
  RXP_TRACE(kTraceSsl, 1, "SSLProxyHost: %s port %d, SSLCommonName: %s", info->relayHost, int(info->relayPort),
            info->commonName);
  TdGetProfileString("Server", "AUTHUserName", "", info->userName, kSslTextSize);
  TdGetProfileString("Server", "AUTHPassword", "", info->password, kSslTextSize);
  RXP_TRACE(kTraceSsl, 1, "AUTHUserName: %s", info->userName);
  TdGetProfileString("Server", "SSLCiphers", "", value, sizeof value);
  info->cipherSuite = SSLCipherSuitesFromName(value);
  RXP_TRACE(kTraceSsl, 1, "SSLCiphers: %s (%d)", value, int(info->cipherSuite));

  int result = 0;
  info->caCount = uint16_t(TdGetProfileInt("Server", "SSLNoCACerts", 0));
  info->caNames = nullptr;
  if (info->caCount != 0) {
    info->caNames = static_cast<char**>(calloc(info->caCount, sizeof(char*)));
    if (!info->caNames) {
      info->caCount = 0;
      result = CLIENT_ERROR_NO_MEMORY;
    }
    for (int i = 0; result == 0 && i < info->caCount; ++i) {
      char key[32];
      std::snprintf(key, sizeof key, "SSLCACert%d", i);
      char name[256];
      TdGetProfileString("Server", key, "", name, sizeof name);
      RXP_TRACE(kTraceSsl, 1, "%s: %s", key, name);
      if (!name[0]) {
        result = CLIENT_ERROR_NO_MEMORY;
        break;
      }
      info->caNames[i] = strdup(name);
      if (!info->caNames[i]) {
        DestroySSLconfig(info);
        result = CLIENT_ERROR_NO_MEMORY;
      }
    }
  }
  gTlsOn.store(info->enabled);
  return result;
}
