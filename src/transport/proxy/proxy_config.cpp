#include "transport/proxy/proxy_config.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <cwctype>

#include "base/secure.h"
#include "runtime/config/ini.h"
#include "runtime/log/trace.h"
#include "transport/td_profile.h"

#define PROXY_INI_TRACE(format, ...) RXP_TRACE(0x10000, 1, format __VA_OPT__(, ) __VA_ARGS__)

namespace {

void copyCut(char* field, size_t size, const char* text) {
  if (!text) text = "";
  size_t n = std::strlen(text);
  if (n > size - 1) n = size - 1;
  std::memcpy(field, text, n);
  field[n] = '\0';
}

struct Source {
  const char* file;
  int text(const char* section, const char* key, char* buffer, int size) const {
    buffer[0] = '\0';
    if (file) return GetPrivateProfileString(section, key, "", buffer, size, file);
    return TdGetProfileString(section, key, "", buffer, size);
  }
  int32_t number(const char* section, const char* key, int32_t def) const {
    return file ? GetPrivateProfileInt(section, key, def, file) : TdGetProfileInt(section, key, def);
  }
  int flag(const char* section, const char* key, int def) const {
    return file ? GetPrivateProfileBool(section, key, def, file) : TdGetProfileBool(section, key, def);
  }
};

const char* chooseSection(const Source& in, const char* section) {
  if (section) return section;
  if (in.flag("Server", "ProxyUseDefault", 1)) {
    PROXY_INI_TRACE("Use RIVorovu section.");
    return "RIVorovu";
  }
  PROXY_INI_TRACE("Use Server section.");
  return "Server";
}

const char* const kDisplayNames[] = {"*** NOT SET ***", "Direct", "Secure (HTTP Connect method)", "SOCKS Version 4",
                                     "SOCKS Version 5", "Auto-detected", ".PAC script", "SOCKS [version unknown]"};
const char* const kKeywords[] = {"", "None", "Secure", "SocksV4", "SocksV5", "Auto", "Script", "Socks"};
const wchar_t* const kKeywordsW[] = {L"", L"None", L"Secure", L"SocksV4", L"SocksV5", L"Auto", L"Script", L"Socks"};

}  // namespace

const char* ProxyTypeDisplayName(int32_t type) {
  return type >= 0 && type <= 7 ? kDisplayNames[type] : "*** UNKNOWN ***";
}
const char* ProxyTypeKeyword(int32_t type) { return type >= 1 && type <= 7 ? kKeywords[type] : ""; }
const wchar_t* ProxyTypeKeywordW(int32_t type) { return type >= 1 && type <= 7 ? kKeywordsW[type] : L""; }

void ProxyCfgDataInit(ProxyCfgData* record, int32_t type) {
  if (!record) return;
  base::secureWipe(record, sizeof *record);
  record->type = type;
}

void ProxyCfgDataSet(ProxyCfgData* record, int32_t type, const char* host, int32_t port, const char* bypassList) {
  if (!record) return;
  record->type = type;
  record->port = port;
  copyCut(record->host, sizeof record->host, host);
  copyCut(record->bypassList, sizeof record->bypassList, bypassList);
}

void ProxyCfgDataSetScript(ProxyCfgData* record, const char* address) {
  if (!record) return;
  record->type = ProxyScript;
  copyCut(record->autoConfigUrl, sizeof record->autoConfigUrl, address);
}
void ProxyCfgDataSetAuto(ProxyCfgData* record) {
  if (record) record->type = ProxyAuto;
}
void ProxyCfgDataSetDirect(ProxyCfgData* record) {
  if (record) record->type = ProxyDirect;
}
void ProxyCfgDataSetCredentials(ProxyCfgData* record, const char* userName, const char* password) {
  if (!record) return;
  copyCut(record->userName, sizeof record->userName, userName);
  copyCut(record->password, sizeof record->password, password);
}
void ProxyCfgDataWipeCredentials(ProxyCfgData* record) {
  if (!record) return;
  base::secureWipe(record->userName, sizeof record->userName);
  base::secureWipe(record->password, sizeof record->password);
}

int32_t ProxyIniGetProxyTypeA(const char* text) {
  int32_t found = 0;
  if (text)
    for (int32_t t = 7; t >= 1 && !found; --t)
      if (strcasecmp(text, kKeywords[t]) == 0) found = t;
  PROXY_INI_TRACE("Return proxy type: %d.", found);
  return found;
}

int32_t ProxyIniGetProxyTypeW(const wchar_t* text) {
  if (!text) return 0;
  for (int32_t t = 7; t >= 1; --t) {
    const wchar_t* a = text;
    const wchar_t* b = kKeywordsW[t];
    while (*a && *b && std::towlower(wint_t(*a)) == std::towlower(wint_t(*b))) ++a, ++b;
    if (*a == 0 && *b == 0) return t;
  }
  return 0;
}

int ProxySocksIniParse(ProxySocksIni* socks, const char* section, const char* file) {
  if (!socks) return 0;
  Source in{file};
  base::secureWipe(socks, sizeof *socks);
  const char* s = chooseSection(in, section);
  in.text(s, "RXPSOCKSProxyHost", socks->host, sizeof socks->host);
  PROXY_INI_TRACE("RXPSOCKSProxyHost: %s.", socks->host);
  socks->port = uint16_t(in.number(s, "RXPSOCKSProxyPortNumber", 1080));
  PROXY_INI_TRACE("RXPSOCKSProxyPortNumber: %u.", unsigned(socks->port));
  socks->version = in.number(s, "RXPSOCKSProtocolVersion", -1);
  PROXY_INI_TRACE("RXPSOCKSProtocolVersion: %d.", socks->version);
  char timeout[80];
  in.text(s, "RXPSOCKSTimeout", timeout, sizeof timeout);
  socks->timeoutMs = timeout[0] ? int32_t(std::strtol(timeout, nullptr, 10)) : kProxyDefaultTimeoutMs;
  PROXY_INI_TRACE("RXPSOCKSTimeout: %d.", socks->timeoutMs);
  in.text(s, "RXPSOCKSrfc1929UserName", socks->userName, sizeof socks->userName);
  PROXY_INI_TRACE("RXPSOCKSrfc1929UserName: %s.", socks->userName);
  in.text(s, "RXPSOCKSrfc1929Password", socks->password, sizeof socks->password);
  // The key only: the value is a secret.
  PROXY_INI_TRACE("RXPSOCKSrfc1929Password read.");
  return 0;
}

int ProxyCfgDataTimeoutFromIni(ProxyCfgData* record, int32_t minimum, const char* section, const char* file) {
  if (!record) return 0;
  if (record->timeoutMs < minimum) {
    Source in{file};
    const char* s = chooseSection(in, section);
    char text[80];
    in.text(s, "ProxyTimeout", text, sizeof text);
    if (!text[0]) in.text(s, "RXPSOCKSTimeout", text, sizeof text);
    // Unset, the settings' own default applies: the minimum alone fails any
    // proxy slower than a second.
    int32_t value = text[0] ? int32_t(std::strtol(text, nullptr, 10)) : kProxyDefaultTimeoutMs;
    record->timeoutMs = value > minimum ? value : minimum;
  }
  PROXY_INI_TRACE("Return m_ulTimeout: %lu.", static_cast<unsigned long>(record->timeoutMs));
  return 0;
}

int ProxyCfgDataIniParse(ProxyCfgData* record, int32_t defaultType, const char* section, const char* file) {
  if (!record) return 0;
  Source in{file};
  int32_t type = defaultType == ProxyAuto ? ProxyAuto : ProxyDirect;
  if (type == ProxyDirect) PROXY_INI_TRACE("Set defaultProxyType: ProxyDirect.");
  ProxyCfgDataInit(record, type);
  const char* s = chooseSection(in, section);

  char text[256];
  in.text(s, "ProxyType", text, sizeof text);
  PROXY_INI_TRACE("ProxyType: %s.", text);
  if (!text[0]) {
    PROXY_INI_TRACE("ProxyType not specified.");
    ProxySocksIni socks;
    ProxySocksIniParse(&socks, section, file);
    if (socks.host[0] && socks.version != -1) {
      int32_t t = socks.version == 5 ? ProxySocksV5 : socks.version == 4 ? ProxySocksV4 : ProxySocksVersionUnknown;
      ProxyCfgDataSet(record, t, socks.host, socks.port, nullptr);
      ProxyCfgDataSetCredentials(record, socks.userName, socks.password);
      record->timeoutMs = socks.timeoutMs;
    }
    base::secureWipe(&socks, sizeof socks);
    return 0;
  }
  switch (int32_t t = ProxyIniGetProxyTypeA(text)) {
    case 0:
      PROXY_INI_TRACE("ProxyType not recognized.  Return.");
      return 0;
    case ProxyDirect:
      PROXY_INI_TRACE("ProxyDirect case.");
      record->type = ProxyDirect;
      break;
    case ProxyAuto:
      PROXY_INI_TRACE("ProxyAuto case.");
      record->type = ProxyAuto;
      break;
    case ProxyScript:
      in.text(s, "ProxyAutoConfigURL", text, sizeof text);
      PROXY_INI_TRACE("ProxyAutoConfigURL: %s.", text);
      if (!text[0]) {
        PROXY_INI_TRACE("ProxyAutoConfigURL not specified.  Return.");
        return 0;
      }
      ProxyCfgDataSetScript(record, text);
      break;
    default: {
      in.text(s, "ProxyHost", text, sizeof text);
      PROXY_INI_TRACE("ProxyHost: %s.", text);
      if (!text[0]) {
        PROXY_INI_TRACE("ProxyHost not specified.  Return.");
        return 0;
      }
      int32_t port = 0;
      if (char* colon = std::strchr(text, ':')) {
        PROXY_INI_TRACE("Have both address and port.");
        *colon = '\0';
        port = int32_t(std::strtol(colon + 1, nullptr, 10));
      }
      char bypass[256];
      in.text(s, "ProxyBypassList", bypass, sizeof bypass);
      PROXY_INI_TRACE("ProxyBypassList: %s.", bypass);
      ProxyCfgDataSet(record, t, text, port, bypass);
      break;
    }
  }
  in.text(s, "ProxyUsername", record->userName, sizeof record->userName);
  PROXY_INI_TRACE("ProxyUsername: %s.", record->userName);
  in.text(s, "ProxyPassword", record->password, 64);
  PROXY_INI_TRACE("ProxyPassword read.");
  ProxyCfgDataTimeoutFromIni(record, 1000, section, file);
  PROXY_INI_TRACE("Return.");
  return 0;
}
