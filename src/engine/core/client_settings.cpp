#include "engine/core/client_settings.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/secure.h"
#include "engine/core/status.h"
#include "runtime/config/ini.h"
#include "runtime/config/section.h"
#include "runtime/driver/code_page.h"
#include "runtime/driver/password_codec.h"
#include "runtime/log/trace.h"

namespace {

ClientSettings gLive, gSaved;
ConnectionEntry gEntryLive, gEntrySaved;

const HotkeyText kHotkeyDefaults[10] = {{"F1", "(None)"}, {"Tab", "Option"}, {"Tab", "Option+Shift"}};
const HotkeyText kJapaneseDefaults[11] = {
    {"Key5", "Control"},         {"Key6", "Control"},         {"Key7", "Control+Shift"},
    {"Key7", "Control"},         {"Key8", "Control"},         {"Key8", "Control+Shift"},
    {"Key8", "Control+Command"}, {"Key5", "Control+Command"}, {"Key9", "Control"},
    {"Key7", "Control+Command"}, {"Key0", "Control"}};
const char* const kEncryptionLevels[7] = {
    "None", "Basic", "RC5 (40 bit)", "MS6 (69 ylw)", "RC5 (128 bit)", "RC5 (128 bit - Login Only)", ""};

struct ProxyName {
  int32_t type;
  const char* text;
};
const ProxyName kProxyNames[] = {
    {ProxyDirect, "None"}, {ProxyTunnel, "Secure"}, {ProxyAuto, "Auto"}, {ProxySocksVersionUnknown, "Socks"}};

// Reads over one loaded section.
struct Reader {
  const char* text;
  std::string str(const char* key, const char* def, size_t field) const {
    std::vector<char> buf(field + 1, '\0');
    bGetPrivateProfileString(text, key, def, buf.data(), int(field));
    buf[field - 1] = '\0';
    std::string out(buf.data());
    base::secureWipe(buf);
    return out;
  }
  int32_t num(const char* key, int32_t def) const { return bGetPrivateProfileInt(text, key, def); }
  int32_t flag(const char* key, int def) const { return bGetPrivateProfileBool(text, key, def) ? 1 : 0; }
  bool has(const char* key) const { return bFindProfileEntryOffset(text, key) >= 0; }
  // A password kept through the credential scrambler.
  std::string secret(const char* key, size_t field, size_t storedField = 1025) const {
    std::string stored = str(key, "", storedField);
    std::vector<uint8_t> clear(field, 0);
    size_t n =
        stored.empty() ? 0 : DecodePasswordText(stored.c_str(), stored.size(), clear.data(), field - 1);
    std::string out(reinterpret_cast<const char*>(clear.data()), n);
    base::secureWipe(stored);
    base::secureWipe(clear);
    return out;
  }
};

SectionRecord* loadOrNull(const char* path, const char* name) {
  SectionRecord* s = LoadINIFileSection(path, name, 0);
  if (s && s->name && std::strcmp(s->name, "recovery") == 0) {
    FreeSection(s);
    return nullptr;
  }
  return s;
}

SectionRecord* loadOrNew(const char* path, const char* name) {
  SectionRecord* s = loadOrNull(path, name);
  return s ? s : NewSection(name);
}

std::string keyN(const char* base, int n) {
  char b[64];
  std::snprintf(b, sizeof b, "%s%d", base, n);
  return b;
}
std::string keyC(const char* base, char c) {
  char b[64];
  std::snprintf(b, sizeof b, "%s%c", base, c);
  return b;
}

uint16_t colourCodeFor(int32_t v) { return v == 4 ? 3 : v == 8 ? 4 : 2; }
const char* colourValueFor(uint16_t code) { return code == 4 ? "8" : code == 3 ? "4" : "2"; }

void setProxyType(int32_t* field, const std::string& text) {
  for (const ProxyName& p : kProxyNames)
    if (text == p.text) *field = p.type;
}
const char* proxyTypeName(int32_t type) {
  for (const ProxyName& p : kProxyNames)
    if (p.type == type) return p.text;
  return "None";
}

void splitHostPort(const std::string& v, std::string* host, int32_t* port) {
  size_t colon = v.find(':');
  if (!v.empty() && colon != std::string::npos) {
    *host = v.substr(0, colon);
    *port = std::atoi(v.c_str() + colon + 1);
  } else {
    *host = v;
    *port = 0;
  }
}

std::string cut(const std::string& s, size_t field) { return s.size() < field ? s : s.substr(0, field - 1); }

// A SOCKS proxy becomes the proxy of the record (settings or connection entry).
// The proxy fields are shorter than the SOCKS ones: longer values are cut.
template <typename Record>
void socksIntoProxy(Record& r) {
  r.proxyType = ProxySocksVersionUnknown;
  r.proxyHost = r.socksHost;
  r.proxyPort = r.socksPort;
  r.proxyUsername = cut(r.socksUsername, 64);
  r.proxyPassword = cut(r.socksPassword, 64);
  r.proxyTimeout = r.socksTimeout;
}

struct Writer {
  SectionRecord* s;
  void set(const char* key, const std::string& v) { SetSectionEntry(s, key, v.c_str()); }
  void del(const char* key) { DeleteSectionEntry(s, key); }
  void text(const char* key, const std::string& v) { v.empty() ? del(key) : set(key, v); }
  void num(const char* key, long v) { set(key, std::to_string(v)); }
  void word(const char* key, bool v, const char* yes, const char* no) { set(key, v ? yes : no); }
  void tf(const char* key, bool v) { word(key, v, "True", "False"); }
};

ClientSettings normalised(ClientSettings c) {
  for (int32_t* f : {&c.soundEnabled,
                     &c.compress,
                     &c.clientManagement,
                     &c.disableGraphicsClipboard,
                     &c.minimizeOnUse,
                     &c.popupOnExit,
                     &c.clientAutoQuit,
                     &c.updatesAllowed,
                     &c.sslEnabled,
                     &c.fullScreen,
                     &c.seamlessMode,
                     &c.approximateColours,
                     &c.logAppend,
                     &c.logConnect,
                     &c.logErrors,
                     &c.logTransmit,
                     &c.logReceive,
                     &c.logKeyboard,
                     &c.logSpare,
                     &c.saveSettingsOnExit,
                     &c.clientPrinter,
                     &c.clientDrive,
                     &c.reconnectEnabled,
                     &c.kotoeriShortcuts,
                     &c.japaneseHotkeysEnabled,
                     &c.autoShowMenubar})
    *f = *f != 0;
  for (DriveSetting& d : c.drives) d.enabled = d.enabled != 0;
  return c;
}

}  // namespace

ClientSettings& ClientSettings_live() { return gLive; }
ClientSettings& ClientSettings_saved() { return gSaved; }

void CopyClientSettings(const ClientSettings* source, ClientSettings* destination) {
  if (source && destination && source != destination) *destination = *source;
}

int LoadClientSettings(const char* path) {
  AE_TRACE("RXP_ENG", "Entry.  path: %s.", path ? path : "");
  ClientSettings& c = gLive;
  c.keyboardLayout = c.keyboardType = c.keyboardMappingFile = c.keyboardDescription = c.clientSN = "";
  c.soundEnabled = c.compress = c.clientManagement = 1;
  c.disableGraphicsClipboard = c.minimizeOnUse = c.popupOnExit = c.clientAutoQuit = 0;
  c.updatesAllowed = 1;
  c.tcpBrowserAddresses.fill("");
  c.tcpGroupNames.fill("");
  c.sslEnabled = 0;
  c.desiredWidth = 640;
  c.desiredHeight = 480;
  c.fullScreen = 0;
  c.seamlessMode = 1;
  c.colourCode = 2;
  c.approximateColours = 0;
  c.screenPercent = 75;
  c.windowMode = 0;
  c.persistentCachePath = "";
  c.persistentCacheSizeKb = 0;
  c.persistentCacheMinBitmap = 0;
  c.logFile = "";
  c.logAppend = c.logConnect = c.logErrors = c.logTransmit = c.logReceive = c.logKeyboard = 0;
  c.saveSettingsOnExit = c.clientPrinter = c.clientDrive = 0;
  c.printerText = "";
  c.useAlternateAddress = c.useBrowserSettings = 0;
  c.proxyType = ProxyDirect;
  c.proxyPort = 0;
  c.proxyTimeout = 5000;
  c.proxyHost = c.proxyUsername = c.proxyPassword = "";
  c.socksVersion = -1;
  c.socksHost = "";
  c.socksPort = 1080;
  c.socksUsername = c.socksPassword = "";
  c.socksTimeout = 5000;
  c.reconnectEnabled = 1;
  c.reconnectRetries = 3;
  c.reconnectDelay = 30;
  c.splashDelay = 2;
  c.spare = 0;
  c.autoShowMenubar = 1;

  if (SectionRecord* t = loadOrNull(path, "Tenvex3.0")) {
    Reader r{t->entries};
    c.desiredWidth = uint16_t(r.num("DesiredHRES", 640));
    c.desiredHeight = uint16_t(r.num("DesiredVRES", 480));
    c.windowMode = 0;
    int32_t percent = r.num("ScreenPercent", -1);
    if (percent == -1) {
      c.screenPercent = 75;
    } else {
      c.screenPercent = percent;
      c.windowMode = 1;
    }
    c.fullScreen = r.flag("UseFullScreen", 0);
    c.seamlessMode = r.flag("TWIMode", 1);
    c.colourCode = colourCodeFor(r.num("DesiredColor", 2));
    c.approximateColours = r.flag("ApproximateColors", 0);
    c.persistentCachePath = r.str("PersistentCachePath", "Cache", 256);
    c.persistentCacheMinBitmap = r.num("PersistentCacheMinBitmap", 0);
    c.persistentCachePercent = uint16_t(r.num("PersistentCachePercent", 3));
    c.persistentCacheSizeKb = uint32_t(r.num("PersistentCacheSize", 0)) / 1024;
    FreeSection(t);
  }
  SectionRecord* s = loadOrNull(path, "RIVorovu");
  if (!s) {
    gSaved = gLive;
    return 1;
  }
  Reader r{s->entries};
  c.reconnectEnabled = r.flag("TransportReconnectEnabled", 1);
  c.reconnectRetries = r.num("TransportReconnectRetries", 3);
  c.reconnectDelay = r.num("TransportReconnectDelay", 30);
  c.browserProtocol = r.str("BrowserProtocol", "UDP", 25);
  AE_TRACE("RXP_ENG", "BrowserProtocol: %s.", c.browserProtocol.c_str());
  c.sslEnabled = r.flag("SSLEnable", 0);
  AE_TRACE("RXP_ENG", "SSLenable: %d.", int(c.sslEnabled));
  if (c.fullScreen && r.flag("NoWindowManager", 0)) c.windowMode = c.seamlessMode ? 3 : 2;
  for (int n = 1; n <= 15; ++n) {
    std::string h = n == 1 ? std::string("HttpBrowserAddress") : keyN("HttpBrowserAddress", n);
    std::string t = n == 1 ? std::string("TcpBrowserAddress") : keyN("TcpBrowserAddress", n);
    c.httpBrowserAddresses[size_t(n - 1)] = r.str(h.c_str(), "", 65);
    std::string v = r.str(t.c_str(), "", 65);
    if (n >= 2 && v == "---------------") v = "-----";
    c.tcpBrowserAddresses[size_t(n - 1)] = v;
  }
  for (int n = 1; n <= 3; ++n)
    c.tcpGroupNames[size_t(n - 1)] = r.str(keyN("TcpGroupName", n).c_str(), "", 65);
  c.useAlternateAddress = r.num("UseAlternateAddress", 0);
  c.useBrowserSettings = r.num("UseBrowserSettings", 0);

  std::string proxyType = r.str("ProxyType", "", 50);
  setProxyType(&c.proxyType, proxyType);
  bool newProxyKeys = !proxyType.empty();
  if (newProxyKeys) {
    splitHostPort(r.str("ProxyHost", "", 1025), &c.proxyHost, &c.proxyPort);
    c.proxyUsername = r.str("ProxyUsername", "", 64);
    c.proxyTimeout = r.num("ProxyTimeout", 5000);
    c.proxyPassword = r.secret("ProxyPassword", 64);
  }
  c.socksVersion = r.num("RXPSOCKSProtocolVersion", -1);
  c.socksTimeout = r.num("RXPSOCKSTimeout", 5000);
  c.socksHost = r.str("RXPSOCKSProxyHost", "", 1025);
  c.socksPort = r.num("RXPSOCKSProxyPortNumber", 1080);
  c.socksUsername = r.str("RXPSOCKSrfc1929UserName", "", 1025);
  c.socksPassword = r.secret("RXPSOCKSrfc1929Password", 1025);
  if (!newProxyKeys) {
    if (c.socksVersion == -1) {
      c.proxyType = ProxyDirect;
    } else {
      socksIntoProxy(c);
    }
  }
  c.keyboardLayout = r.str("KeyboardLayout", "(User Profile)", 41);
  c.keyboardType = r.str("KeyboardType", "(Default)", 41);
  c.keyboardMappingFile = r.str("KeyboardMappingFile", "", 81);
  c.keyboardDescription = r.str("KeyboardDescription", "", 81);
  c.clientSN = r.str("ClientSN", "", 21);
  c.updatesAllowed = r.flag("UpdatesAllowed", 1);
  uint32_t ports = uint32_t(r.num("LastComPortNum", 0)) % 65536;
  c.comPortCount = uint16_t(ports > 64 ? 64 : ports);
  for (int n = 1; n <= c.comPortCount; ++n)
    c.comPorts[size_t(n - 1)] = r.str(keyN("ComPort", n).c_str(), "", 65);
  c.clientPrinter = r.flag("ClientPrinter", 0);
  c.clientDrive = r.flag("ClientDrive", 1);
  for (int i = 0; i < 26; ++i) {
    char letter = char('A' + i);
    DriveSetting& d = c.drives[size_t(i)];
    if (i < 3) {
      d.path = "";
    } else {
      d.path = r.str(keyC("DrivePath", letter).c_str(), "", 261);
      if (d.path.empty()) {
        d = DriveSetting{};
        continue;
      }
    }
    d.enabled = r.flag(keyC("DriveEnabled", letter).c_str(), 1);
    d.readAccess = int16_t(r.num(keyC("DriveReadAccess", letter).c_str(), letter == 'C' ? 2 : 0));
    d.writeAccess = letter == 'B'
                        ? int16_t(1)
                        : int16_t(r.num(keyC("DriveWriteAccess", letter).c_str(), letter == 'C' ? 2 : 0));
  }
  c.soundEnabled = !r.flag("DisableSound", 0);
  c.compress = r.flag("Compress", 1);
  c.clientManagement = r.flag("ClientManagement", 1);
  c.minimizeOnUse = r.flag("MinimizeOnUse", 0);
  c.popupOnExit = r.flag("PopupOnExit", 0);
  c.clientAutoQuit = !r.flag("DisableClientAutoQuit", 1);
  c.splashDelay = uint16_t(r.num("SplashDelay", 2));
  c.disableGraphicsClipboard = r.flag("DisableGraphicsClipboard", 0);
  c.encryptionLevel = r.str("EncryptionLevelSession", "Basic", 38);
  c.logFile = r.str("LogFile", "rivorovu.log", 256);
  c.logAppend = r.flag("LogAppend", 0);
  c.logConnect = r.flag("LogConnect", 1);
  c.logErrors = r.flag("LogErrors", 1);
  c.logTransmit = r.flag("LogTransmit", 0);
  c.logReceive = r.flag("LogReceive", 0);
  c.logKeyboard = r.flag("LogKeyboard", 0);
  c.saveSettingsOnExit = r.flag("SaveSettingsOnExit", 1);
  c.logSpare = 0;
  c.autoShowMenubar = r.flag("AutoShowMenubar", 1);
  for (int n = 1; n <= 10; ++n)
    LoadHotkey(s->entries, kHotkeyDefaults[n - 1].shift.c_str(), kHotkeyDefaults[n - 1].key.c_str(), n);
  for (int n = 1; n <= 11; ++n)
    LoadJapaneseHotkey(s->entries, kJapaneseDefaults[n - 1].shift.c_str(),
                       kJapaneseDefaults[n - 1].key.c_str(), n);
  bool japanese = LocaleQueryCodePage() == 932;
  c.kotoeriShortcuts = r.flag("UseKotoeriShortcuts", japanese);
  c.japaneseHotkeysEnabled = r.flag("EnableJapaneseHotkeys", japanese);
  gSaved = gLive;
  FreeSection(s);
  return 1;
}

int SaveClientSettings(const char* path) {
  ClientSettings& c = gLive;
  SectionRecord* t = loadOrNew(path, "Tenvex3.0");
  SectionRecord* s = loadOrNew(path, "RIVorovu");
  if (!t || !s) {
    FreeSection(t);
    FreeSection(s);
    return 0;
  }
  Writer tw{t}, w{s};
  tw.num("DesiredHRES", c.desiredWidth);
  tw.num("DesiredVRES", c.desiredHeight);
  if (c.windowMode == 1) {
    tw.num("ScreenPercent", c.screenPercent);
    tw.del("DesiredHRES");
    tw.del("DesiredVRES");
  } else {
    tw.del("ScreenPercent");
  }
  tw.set("DesiredColor", colourValueFor(c.colourCode));
  tw.word("ApproximateColors", c.approximateColours, "Yes", "No");
  if (c.windowMode == 3 || c.windowMode == 2) {
    tw.set("UseFullScreen", "Yes");
    tw.set("TWIMode", c.windowMode == 3 ? "Yes" : "No");
    w.set("NoWindowManager", "True");
    tw.del("DesiredHRES");
    tw.del("DesiredVRES");
  } else {
    tw.set("UseFullScreen", "No");
    w.set("NoWindowManager", "False");
    tw.set("TWIMode", "No");
  }
  tw.num("PersistentCachePercent", c.persistentCachePercent);
  tw.num("PersistentCacheSize",
         c.persistentCacheSizeKb >= 4194304u ? -1L : long(c.persistentCacheSizeKb) * 1024);
  tw.set("PersistentCacheMinBitmap", std::to_string(uint32_t(c.persistentCacheMinBitmap)));
  tw.set("PersistentCachePath", c.persistentCachePath);

  w.word("ClientPrinter", c.clientPrinter, "On", "Off");
  w.word("ClientDrive", c.clientDrive, "On", "Off");
  for (int i = 25; i >= 0; --i) {
    char letter = char('A' + i);
    const DriveSetting& d = c.drives[size_t(i)];
    std::string wk = keyC("DriveWriteAccess", letter), rk = keyC("DriveReadAccess", letter),
                ek = keyC("DriveEnabled", letter), pk = keyC("DrivePath", letter);
    if (i < 3 || !d.path.empty()) {
      w.num(wk.c_str(), d.writeAccess);
      w.num(rk.c_str(), d.readAccess);
      w.word(ek.c_str(), d.enabled, "Yes", "No");
      w.set(pk.c_str(), d.path);
    } else {
      for (const std::string& k : {wk, rk, ek, pk}) w.del(k.c_str());
    }
  }
  if (c.browserProtocol == "UDP") c.sslEnabled = 0;
  w.word("SSLEnable", c.sslEnabled, "On", "Off");
  w.set("BrowserProtocol", c.browserProtocol);
  for (int n = 1; n <= 15; ++n) {
    std::string h = n == 1 ? std::string("HttpBrowserAddress") : keyN("HttpBrowserAddress", n);
    std::string tk = n == 1 ? std::string("TcpBrowserAddress") : keyN("TcpBrowserAddress", n);
    w.text(h.c_str(), c.httpBrowserAddresses[size_t(n - 1)]);
    w.text(tk.c_str(), c.tcpBrowserAddresses[size_t(n - 1)]);
  }
  for (int n = 1; n <= 3; ++n) w.text(keyN("TcpGroupName", n).c_str(), c.tcpGroupNames[size_t(n - 1)]);
  w.text("KeyboardLayout", c.keyboardLayout);
  w.text("KeyboardType", c.keyboardType);
  w.text("KeyboardMappingFile", c.keyboardMappingFile);
  w.text("KeyboardDescription", c.keyboardDescription);
  int last = 0;
  for (int n = 1; n <= 64; ++n) {
    const std::string& p = c.comPorts[size_t(n - 1)];
    w.text(keyN("ComPort", n).c_str(), p);
    if (!p.empty()) last = n;
  }
  w.num("LastComPortNum", last);
  w.set("UseAlternateAddress", c.useAlternateAddress ? "1" : "0");
  w.set("UseBrowserSettings", c.useBrowserSettings ? "1" : "0");
  w.set("ProxyType", proxyTypeName(c.proxyType));
  if (c.proxyTimeout == 5000)
    w.del("ProxyTimeout");
  else
    w.set("ProxyTimeout", std::to_string(uint32_t(c.proxyTimeout)));
  if (c.proxyType != ProxyDirect && c.proxyType != ProxyAuto) {
    char hp[1100];
    std::snprintf(hp, sizeof hp, "%s:%u", c.proxyHost.c_str(), unsigned(c.proxyPort));
    w.set("ProxyHost", hp);
  } else {
    for (const char* k : {"ProxyHost", "ProxyPort", "ProxyUsername", "ProxyPassword"}) w.del(k);
  }
  for (const char* k : {"RXPSOCKSProtocolVersion", "RXPSOCKSProxyHost", "RXPSOCKSProxyPortNumber",
                        "RXPSOCKSrfc1929UserName", "RXPSOCKSrfc1929Password"})
    w.del(k);
  w.text("ClientSN", c.clientSN);
  w.tf("TransportReconnectEnabled", c.reconnectEnabled);
  w.num("TransportReconnectRetries", c.reconnectRetries);
  w.num("TransportReconnectDelay", c.reconnectDelay);
  w.tf("DisableSound", !c.soundEnabled);
  w.tf("DisableClientAutoQuit", !c.clientAutoQuit);
  w.tf("Compress", c.compress);
  w.tf("UpdatesAllowed", c.updatesAllowed);
  w.tf("MinimizeOnUse", c.minimizeOnUse);
  w.tf("PopupOnExit", c.popupOnExit);
  w.tf("DisableGraphicsClipboard", c.disableGraphicsClipboard);
  w.word("ClientManagement", c.clientManagement, "On", "Off");
  w.text("EncryptionLevelSession", c.encryptionLevel);
  w.tf("AutoShowMenubar", c.autoShowMenubar);
  w.text("LogFile", c.logFile);
  w.tf("LogAppend", c.logAppend);
  w.tf("LogConnect", c.logConnect);
  w.tf("LogErrors", c.logErrors);
  w.tf("LogTransmit", c.logTransmit);
  w.tf("LogReceive", c.logReceive);
  w.tf("LogKeyboard", c.logKeyboard);
  w.tf("SaveSettingsOnExit", c.saveSettingsOnExit);
  for (int n = 1; n <= 10; ++n) {
    const HotkeyText& h = c.hotkeys[size_t(n - 1)];
    if (n > 3 && (h.key.empty() || h.shift.empty())) continue;
    char sk[32], ck[32];
    std::snprintf(sk, sizeof sk, "Hotkey%uShift", unsigned(n));
    std::snprintf(ck, sizeof ck, "Hotkey%uChar", unsigned(n));
    w.set(sk, h.shift);
    w.set(ck, h.key);
  }
  for (int n = 1; n <= 11; ++n) SaveJapaneseHotkey(s, n);
  w.tf("UseKotoeriShortcuts", c.kotoeriShortcuts);
  w.tf("EnableJapaneseHotkeys", c.japaneseHotkeysEnabled);

  SectionRecord* both[2] = {t, s};
  int rc = WriteINIFileSections(path, both, 2);
  if (rc) gSaved = gLive;
  FreeSection(t);
  FreeSection(s);
  return rc;
}

void LoadHotkey(const char* sectionText, const char* shiftDefault, const char* keyDefault, int index) {
  if (!sectionText || index < 1 || index > 10) return;
  Reader r{sectionText};
  char sk[32], ck[32];
  std::snprintf(sk, sizeof sk, "Hotkey%uShift", unsigned(index));
  std::snprintf(ck, sizeof ck, "Hotkey%uChar", unsigned(index));
  HotkeyText& h = gLive.hotkeys[size_t(index - 1)];
  h.shift = r.str(sk, shiftDefault ? shiftDefault : "", 36);
  h.key = r.str(ck, keyDefault ? keyDefault : "", 36);
}

void LoadJapaneseHotkey(const char* sectionText, const char* shiftDefault, const char* keyDefault,
                        int number) {
  if (!sectionText || number < 1 || number > 11) return;
  Reader r{sectionText};
  char sk[32], ck[32];
  std::snprintf(sk, sizeof sk, "HotkeyJPN%dShift", number);
  std::snprintf(ck, sizeof ck, "HotkeyJPN%dChar", number);
  HotkeyText& h = gLive.japaneseHotkeys[size_t(number - 1)];
  h.shift = r.str(sk, shiftDefault ? shiftDefault : "", 36);
  h.key = r.str(ck, keyDefault ? keyDefault : "", 36);
}

void SaveJapaneseHotkey(SectionRecord* section, int number) {
  if (!section || number < 1 || number > 11) return;
  Writer w{section};
  char sk[32], ck[32];
  std::snprintf(sk, sizeof sk, "HotkeyJPN%dShift", number);
  std::snprintf(ck, sizeof ck, "HotkeyJPN%dChar", number);
  w.set(sk, gLive.japaneseHotkeys[size_t(number - 1)].shift);
  w.set(ck, gLive.japaneseHotkeys[size_t(number - 1)].key);
}

void RevertSettingsData() { gLive = gSaved; }

int ClientSettingsChanged() { return normalised(gLive) == normalised(gSaved) ? 0 : 1; }

int ClientSNChanged(const char* text) { return gSaved.clientSN != (text ? text : "") ? 1 : 0; }

int EncryptionLevelIndex(const char* text) {
  int found = 0;
  for (int i = 0; i < 7; ++i)
    if (text && std::strncmp(kEncryptionLevels[i], text, 37) == 0) found = i;
  return found;
}

const char* EncryptionLevelName(int index) { return index >= 0 && index < 7 ? kEncryptionLevels[index] : ""; }

void TrimLeadingBlanks(char* text) {
  if (!text) return;
  size_t n = std::strspn(text, " ");
  if (n) std::memmove(text, text + n, std::strlen(text + n) + 1);
}

void TrimTrailingBlanks(char* text) {
  if (!text) return;
  size_t n = std::strlen(text);
  while (n && text[n - 1] == ' ') text[--n] = '\0';
}

// ---- Connection entries ----

namespace {

int32_t browserProtocolCode(const std::string& text) {
  if (text == "UDP") return 1;
  if (text == "HTTPonTCP") return 16;
  return -1;
}

int32_t portAfterColon(const std::string& v, int32_t fallback) {
  size_t colon = v.find(':');
  return colon == std::string::npos ? fallback : std::atoi(v.c_str() + colon + 1);
}

// The proxy and SOCKS fields the entry takes over from the settings record.
void proxyFromSettings(ConnectionEntry& e, const ClientSettings& c) {
  e.proxyType = c.proxyType;
  e.proxyPort = c.proxyPort;
  e.proxyTimeout = c.proxyTimeout;
  e.proxyHost = c.proxyHost;
  e.proxyText2 = c.proxyText2;
  e.proxyText3 = c.proxyText3;
  e.proxyUsername = c.proxyUsername;
  e.proxyPassword = c.proxyPassword;
  e.useAlternateAddress = c.useAlternateAddress;
  e.socksVersion = c.socksVersion;
  e.socksHost = c.socksHost;
  e.socksPort = c.socksPort;
  e.socksUsername = c.socksUsername;
  e.socksPassword = c.socksPassword;
  e.socksTimeout = c.socksTimeout;
}

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

bool truth(int32_t a, int32_t b) { return (a != 0) != (b != 0); }

}  // namespace

ConnectionEntry& ConnectionEntry_live() { return gEntryLive; }
ConnectionEntry& ConnectionEntry_saved() { return gEntrySaved; }

void CopyConnectionEntry(const ConnectionEntry* source, ConnectionEntry* destination) {
  if (source && destination && source != destination) *destination = *source;
}

void InitDefaultConnection() {
  const ClientSettings& c = gLive;
  ConnectionEntry e;
  e.name = "Connection To Orvane Server";
  e.passwordToSave = 0;
  e.sizeFromSettings = e.colourFromSettings = 1;
  e.width = c.desiredWidth;
  e.height = c.desiredHeight;
  e.colourCode = c.colourCode;
  e.fullScreen = c.fullScreen;
  e.seamlessMode = c.seamlessMode;
  e.printerOff = e.drivesOff = e.persistentCache = 0;
  e.audio = 1;
  e.audioBandwidthLimit = 1;
  e.compress = 1;
  e.defaultEncryption = 1;
  e.encryptionIndex[0] = e.encryptionIndex[1] = EncryptionLevelIndex(c.encryptionLevel.c_str());
  e.reliabilityPort = 2598;
  e.reliabilityAddress = "*:2598";
  e.proxyFromSettings = 1;
  proxyFromSettings(e, c);
  e.ctrlAltDel = 0;
  e.browserProtocolCode = browserProtocolCode(c.browserProtocol);
  e.browserProtocolFromSettings = 1;
  e.sslEnabled = c.sslEnabled;
  e.defaultServerList = 1;
  e.keyboardMode = 1;
  e.mouseMode = 2;
  e.singleSignOn = 0;
  gEntryLive = e;
  gEntrySaved = gEntryLive;
}

int LoadConnectionEntry(const char* path, const char* name) {
  const ClientSettings& c = gLive;
  std::string entryName = name ? name : "";
  if (!name) {
    SectionRecord* list = loadOrNull(path, "ApplicationServers");
    if (!list) {
      ErrorDialog(11, 3, path, "ApplicationServers");
      return 0;
    }
    char key[257] = {}, value[2] = {};
    int index = 0;
    int found = bGetFirstProfileEntry(list->entries, key, sizeof key, value, sizeof value, &index);
    FreeSection(list);
    if (!found || !key[0]) {
      ErrorDialog(12, 4, path, "ApplicationServers");
      return 0;
    }
    entryName = key;
  }
  SectionRecord* s = loadOrNull(path, entryName.c_str());
  if (!s) {
    ErrorDialog(11, 3, path, entryName.c_str());
    return 0;
  }
  // Filled in a copy so that a failure leaves the live entry as it was.
  ConnectionEntry e = gEntryLive;
  Reader r{s->entries};
  e.address = r.str("Address", "", 65);
  e.username = r.str("Username", "", 257);
  e.domain = r.str("Domain", "", 257);
  e.password = r.secret("Password", 257, 525);
  e.passwordToSave = 0;
  e.initialProgram = r.str("InitialProgram", "", 257);
  e.workDirectory = r.str("WorkDirectory", "", 257);
  e.reliabilityAddress = r.str("CGPAddress", "", 65);
  e.reliabilityPort = portAfterColon(e.reliabilityAddress, 2598);
  e.udpDisplayProtocol = r.flag("Gallwind", 1);

  e.width = uint16_t(r.num("DesiredHRES", 0));
  e.height = uint16_t(r.num("DesiredVRES", 0));
  e.sizeFromSettings = e.width == 0 && e.height == 0;
  if (e.sizeFromSettings) {
    e.width = c.desiredWidth;
    e.height = c.desiredHeight;
  }
  e.fullScreen = r.flag("UseFullScreen", 0);
  e.seamlessMode = r.flag("TWIMode", 1);
  int32_t colour = r.num("DesiredColor", 0);
  e.colourFromSettings = colour == 0;
  e.colourCode = colour == 0 ? c.colourCode : colourCodeFor(colour);

  e.printerOff = !r.flag("ClientPrinter", 1);
  e.drivesOff = !r.flag("ClientDrive", 1);
  e.persistentCache = r.flag("PersistentCacheEnabled", 0);
  e.audio = r.flag("ClientAudio", 1);
  int32_t limit = r.num("AudioBandwidthLimit", 0);
  if (limit < 0) {
    e.audio = 0;
    limit = 0;
  }
  e.audioBandwidthLimit = int16_t(limit > INT16_MAX ? INT16_MAX : limit);

  int32_t down = r.num("ServerToClientPowerOf2", -1), up = r.num("ClientToServerPowerOf2", -1);
  e.compress = (down == -1 || up == -1) ? r.flag("Compress", 1) : (down > 0 && up > 0);

  e.defaultEncryption = r.flag("UseDefaultEncryption", 1);
  std::string level = r.str("EncryptionLevelSession", "Basic", 38);
  e.encryptionIndex[0] = e.encryptionIndex[1] =
      EncryptionLevelIndex(e.defaultEncryption ? c.encryptionLevel.c_str() : level.c_str());

  e.proxyFromSettings = r.str("ProxyUseDefault", "On", 50) == "On";
  if (!e.proxyFromSettings) {
    setProxyType(&e.proxyType, r.str("ProxyType", "", 50));
    splitHostPort(r.str("ProxyHost", "", 1025), &e.proxyHost, &e.proxyPort);
    e.proxyUsername = r.str("ProxyUsername", "", 64);
    e.proxyTimeout = r.num("ProxyTimeout", 5000);
    e.proxyPassword = r.secret("ProxyPassword", 64);
    e.useAlternateAddress = r.num("UseAlternateAddress", 0);
  } else {
    e.socksVersion = r.num("RXPSOCKSProtocolVersion", -1);
    e.socksTimeout = r.num("RXPSOCKSTimeout", 5000);
    e.socksHost = r.str("RXPSOCKSProxyHost", "", 1025);
    e.socksPort = r.num("RXPSOCKSProxyPortNumber", 1080);
    e.socksUsername = r.str("RXPSOCKSrfc1929UserName", "", 1025);
    e.socksPassword = r.secret("RXPSOCKSrfc1929Password", 1025);
    if (e.socksHost.empty()) e.socksHost = c.socksHost;
    if (e.socksUsername.empty()) e.socksUsername = c.socksUsername;
    if (e.socksPassword.empty()) e.socksPassword = c.socksPassword;
    if (e.socksPort == 1080) e.socksPort = c.socksPort;
    if (e.socksVersion == -1) {
      e.proxyType = ProxyDirect;
    } else {
      socksIntoProxy(e);
    }
    e.useAlternateAddress = c.useAlternateAddress;
  }

  int32_t code = browserProtocolCode(r.str("BrowserProtocol", "", 25));
  e.browserProtocolFromSettings = code == -1;
  e.browserProtocolCode = code == -1 ? browserProtocolCode(c.browserProtocol) : code;

  e.sslEnabled = r.flag("SSLEnable", 0);
  e.defaultServerList = !r.flag("DoNotUseDefaultCSL", 0);
  e.tcpBrowserAddress = r.str("LocTcpBrowserAddress", "", 65);
  e.httpBrowserAddress = r.str("LocHttpBrowserAddress", "", 65);
  e.ctrlAltDel = !r.flag("DisableCtrlAltDel", 1);
  e.keyboardMode = r.num("ZLKeyboardMode", 1);
  e.mouseMode = r.num("ZLMouseMode", 2);
  e.name = s->name ? s->name : entryName;
  e.singleSignOn = r.flag("SSPIEnabled", 0) || r.flag("SSOnDetected", 0);

  base::secureWipe(gEntryLive.password);
  gEntryLive = std::move(e);
  gEntrySaved = gEntryLive;
  FreeSection(s);
  return 1;
}

int SaveConnectionEntry(const char* path, const char* name, int keepUnsaved) {
  ConnectionEntry& e = gEntryLive;
  std::string entryName = name ? name : e.name;
  if (entryName.empty()) return 0;
  SectionRecord* v = loadOrNew(path, "RIVorovu");
  SectionRecord* list = loadOrNew(path, "ApplicationServers");
  SectionRecord* s = loadOrNew(path, entryName.c_str());
  if (!v || !list || !s) {
    FreeSection(v);
    FreeSection(list);
    FreeSection(s);
    return 0;
  }
  Writer{v}.set("Version", "1");
  Writer{list}.set(entryName.c_str(), "");
  Writer w{s};
  w.set("Address", e.address);
  w.text("Username", e.username);
  w.text("CGPAddress", e.reliabilityAddress);
  w.text("Domain", e.domain);
  {
    // The file only ever holds the scrambled form; the scrambler works in place.
    std::vector<uint8_t> clear(e.password.begin(), e.password.end());
    std::vector<char> stored(525, '\0');
    size_t n = EncodePasswordText(clear.data(), clear.size(), stored.data(), stored.size());
    w.set("Password", n ? std::string(stored.data(), n) : std::string());
    base::secureWipe(clear);
    base::secureWipe(stored);
  }
  w.text("InitialProgram", e.initialProgram);
  w.text("WorkDirectory", e.workDirectory);
  if (e.sizeFromSettings) {
    for (const char* k : {"DesiredHRES", "DesiredVRES", "UseFullScreen", "TWIMode"}) w.del(k);
  } else {
    w.num("DesiredHRES", e.width);
    w.num("DesiredVRES", e.height);
    w.word("UseFullScreen", e.fullScreen, "Yes", "No");
    w.word("TWIMode", e.seamlessMode, "Yes", "No");
  }
  if (e.colourFromSettings)
    w.del("DesiredColor");
  else
    w.set("DesiredColor", colourValueFor(e.colourCode));
  if (entryName != e.name) e.name = entryName;

  if (e.printerOff)
    w.set("ClientPrinter", "Off");
  else
    w.del("ClientPrinter");
  if (e.drivesOff)
    w.set("ClientDrive", "Off");
  else
    w.del("ClientDrive");
  if (e.persistentCache)
    w.set("PersistentCacheEnabled", "On");
  else
    w.del("PersistentCacheEnabled");
  if (e.audio) {
    w.set("ClientAudio", "On");
    w.num("AudioBandwidthLimit", e.audioBandwidthLimit);
  } else {
    w.set("ClientAudio", "Off");
    w.set("AudioBandwidthLimit", "-1");
  }
  w.word("Compress", e.compress, "On", "Off");

  for (const char* k : {"RXPSOCKSProtocolVersion", "RXPSOCKSProxyHost", "RXPSOCKSProxyPortNumber",
                        "RXPSOCKSrfc1929UserName", "RXPSOCKSrfc1929Password", "RXPSOCKSTimeout"})
    w.del(k);
  if (e.proxyFromSettings) {
    w.set("ProxyUseDefault", "On");
    for (const char* k :
         {"ProxyType", "ProxyHost", "ProxyPort", "ProxyUsername", "ProxyPassword", "UseAlternateAddress"})
      w.del(k);
  } else {
    w.set("ProxyUseDefault", "Off");
    w.set("ProxyType", proxyTypeName(e.proxyType));
    if (e.proxyType != ProxyDirect && e.proxyType != ProxyAuto) {
      char hp[1100];
      std::snprintf(hp, sizeof hp, "%s:%u", e.proxyHost.c_str(), unsigned(e.proxyPort));
      w.set("ProxyHost", hp);
    } else {
      // Kept in the connection's own section, where the entry's proxy keys live.
      for (const char* k : {"ProxyHost", "ProxyPort", "ProxyUsername", "ProxyPassword"}) w.del(k);
    }
    w.set("UseAlternateAddress", e.useAlternateAddress == 1 ? "1" : "0");
  }
  if (e.defaultEncryption) {
    w.set("UseDefaultEncryption", "On");
    w.del("EncryptionLevelSession");
  } else {
    w.set("UseDefaultEncryption", "Off");
    w.set("EncryptionLevelSession", EncryptionLevelName(e.encryptionIndex[0]));
  }
  if (e.browserProtocolFromSettings) {
    w.del("BrowserProtocol");
    w.del("SSLEnable");
  } else {
    if (e.browserProtocolCode == 1)
      w.set("BrowserProtocol", "UDP");
    else if (e.browserProtocolCode == 16)
      w.set("BrowserProtocol", "HTTPonTCP");
    else
      w.del("BrowserProtocol");
    w.word("SSLEnable", e.browserProtocolCode == 16 && e.sslEnabled, "On", "Off");
  }
  w.num("ZLKeyboardMode", e.keyboardMode);
  w.num("ZLMouseMode", e.mouseMode);
  w.text("LocTcpBrowserAddress", e.tcpBrowserAddress);
  w.text("LocHttpBrowserAddress", e.httpBrowserAddress);
  if (!e.defaultServerList)
    w.set("DoNotUseDefaultCSL", "On");
  else if (!e.tcpBrowserAddress.empty() || !e.httpBrowserAddress.empty())
    w.set("DoNotUseDefaultCSL", "Off");
  else
    w.del("DoNotUseDefaultCSL");
  w.set("DisableCtrlAltDel", e.ctrlAltDel ? "Off" : "On");
  if (e.singleSignOn)
    w.set("SSPIEnabled", "On");
  else
    w.del("SSPIEnabled");
  w.set("TransportDriver", "TCP/IP");
  w.set("WinStationDriver", "RXP 3.0");

  SectionRecord* all[3] = {v, list, s};
  int rc = WriteINIFileSections(path, all, 3);
  if (rc && !keepUnsaved) {
    e.passwordToSave = 0;
    gEntrySaved = e;
  }
  FreeSection(v);
  FreeSection(list);
  FreeSection(s);
  return rc;
}

int ConnectionEntryChanged() {
  ConnectionEntry& a = gEntryLive;
  const ConnectionEntry& b = gEntrySaved;
  a.name = trimmed(a.name);
  if (a.name != b.name || a.address != b.address || a.username != b.username || a.domain != b.domain ||
      a.password != b.password)
    return 1;
  if (a.passwordToSave && !a.password.empty()) return 1;
  if (a.initialProgram != b.initialProgram || a.workDirectory != b.workDirectory) return 1;
  if (truth(a.sizeFromSettings, b.sizeFromSettings)) return 1;
  if (!a.sizeFromSettings && (truth(a.fullScreen, b.fullScreen) || truth(a.seamlessMode, b.seamlessMode) ||
                              a.width != b.width || a.height != b.height))
    return 1;
  if (truth(a.colourFromSettings, b.colourFromSettings)) return 1;
  if (!a.colourFromSettings && a.colourCode != b.colourCode) return 1;
  if (truth(a.printerOff, b.printerOff) || truth(a.drivesOff, b.drivesOff) ||
      truth(a.persistentCache, b.persistentCache) || truth(a.audio, b.audio) ||
      a.audioBandwidthLimit != b.audioBandwidthLimit || truth(a.compress, b.compress))
    return 1;
  if (truth(a.proxyFromSettings, b.proxyFromSettings)) return 1;
  if (!a.proxyFromSettings &&
      (a.proxyType != b.proxyType || a.proxyPort != b.proxyPort || a.proxyTimeout != b.proxyTimeout ||
       a.proxyHost != b.proxyHost || a.proxyUsername != b.proxyUsername ||
       a.proxyPassword != b.proxyPassword || a.useAlternateAddress != b.useAlternateAddress))
    return 1;
  if (a.socksVersion != b.socksVersion || a.socksHost != b.socksHost || a.socksPort != b.socksPort ||
      a.socksUsername != b.socksUsername || a.socksPassword != b.socksPassword ||
      a.socksTimeout != b.socksTimeout)
    return 1;
  if (truth(a.defaultEncryption, b.defaultEncryption) || a.encryptionIndex[0] != b.encryptionIndex[0] ||
      a.encryptionIndex[1] != b.encryptionIndex[1])
    return 1;
  if (truth(a.browserProtocolFromSettings, b.browserProtocolFromSettings)) return 1;
  if (!a.browserProtocolFromSettings && a.browserProtocolCode != b.browserProtocolCode) return 1;
  if (truth(a.sslEnabled, b.sslEnabled) || truth(a.defaultServerList, b.defaultServerList)) return 1;
  if (trimmed(a.tcpBrowserAddress) != trimmed(b.tcpBrowserAddress) ||
      trimmed(a.httpBrowserAddress) != trimmed(b.httpBrowserAddress))
    return 1;
  if (a.keyboardMode != b.keyboardMode || a.mouseMode != b.mouseMode) return 1;
  if (truth(a.udpDisplayProtocol, b.udpDisplayProtocol) || truth(a.ctrlAltDel, b.ctrlAltDel) ||
      truth(a.singleSignOn, b.singleSignOn) || a.reliabilityAddress != b.reliabilityAddress ||
      a.reliabilityPort != b.reliabilityPort)
    return 1;
  return 0;
}
