#include "engine/client_settings.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

#include "base/secure.h"
#include "engine/code_page.h"
#include "engine/ini.h"
#include "engine/password_codec.h"
#include "engine/section.h"
#include "engine/trace.h"

namespace {

ClientSettings gLive, gSaved;

const HotkeyText kHotkeyDefaults[10] = {{"F1", "(None)"}, {"Tab", "Option"}, {"Tab", "Option+Shift"}};
const HotkeyText kJapaneseDefaults[11] = {
    {"Key5", "Control"}, {"Key6", "Control"},         {"Key7", "Control+Shift"},   {"Key7", "Control"},
    {"Key8", "Control"}, {"Key8", "Control+Shift"},   {"Key8", "Control+Command"}, {"Key5", "Control+Command"},
    {"Key9", "Control"}, {"Key7", "Control+Command"}, {"Key0", "Control"}};
const char* const kEncryptionLevels[7] = {"None",          "Basic", "RC5 (40 bit)", "MS6 (69 ylw)", "RC5 (128 bit)",
                                          "RC5 (128 bit - Login Only)", ""};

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
  std::string secret(const char* key, size_t field) const {
    std::string stored = str(key, "", 1025);
    std::vector<uint8_t> clear(field, 0);
    size_t n = stored.empty() ? 0 : DecodePasswordText(stored.c_str(), stored.size(), clear.data(), field - 1);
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
  for (int32_t* f : {&c.soundEnabled, &c.compress, &c.clientManagement, &c.disableGraphicsClipboard,
                     &c.minimizeOnUse, &c.popupOnExit, &c.clientAutoQuit, &c.updatesAllowed, &c.sslEnabled,
                     &c.fullScreen, &c.seamlessMode, &c.approximateColours, &c.logAppend, &c.logConnect,
                     &c.logErrors, &c.logTransmit, &c.logReceive, &c.logKeyboard, &c.logSpare,
                     &c.saveSettingsOnExit, &c.clientPrinter, &c.clientDrive, &c.reconnectEnabled,
                     &c.kotoeriShortcuts, &c.japaneseHotkeysEnabled, &c.autoShowMenubar})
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
  for (int n = 1; n <= 3; ++n) c.tcpGroupNames[size_t(n - 1)] = r.str(keyN("TcpGroupName", n).c_str(), "", 65);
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
      c.proxyType = ProxySocksVersionUnknown;
      c.proxyHost = c.socksHost;
      c.proxyPort = c.socksPort;
      // The proxy fields are shorter than the SOCKS ones: longer values are cut.
      c.proxyUsername = cut(c.socksUsername, 64);
      c.proxyPassword = cut(c.socksPassword, 64);
      c.proxyTimeout = c.socksTimeout;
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
  for (int n = 1; n <= c.comPortCount; ++n) c.comPorts[size_t(n - 1)] = r.str(keyN("ComPort", n).c_str(), "", 65);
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
    d.writeAccess = letter == 'B' ? int16_t(1)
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
  for (int n = 1; n <= 10; ++n) {
    char sk[32], ck[32];
    std::snprintf(sk, sizeof sk, "Hotkey%uShift", unsigned(n));
    std::snprintf(ck, sizeof ck, "Hotkey%uChar", unsigned(n));
    const HotkeyText& d = kHotkeyDefaults[n - 1];
    c.hotkeys[size_t(n - 1)] = {r.str(ck, d.key.c_str(), 36), r.str(sk, d.shift.c_str(), 36)};
  }
  for (int n = 1; n <= 11; ++n) {
    char sk[32], ck[32];
    std::snprintf(sk, sizeof sk, "HotkeyJPN%dShift", n);
    std::snprintf(ck, sizeof ck, "HotkeyJPN%dChar", n);
    const HotkeyText& d = kJapaneseDefaults[n - 1];
    c.japaneseHotkeys[size_t(n - 1)] = {r.str(ck, d.key.c_str(), 36), r.str(sk, d.shift.c_str(), 36)};
  }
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
  tw.num("PersistentCacheSize", c.persistentCacheSizeKb >= 4194304u ? -1L : long(c.persistentCacheSizeKb) * 1024);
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
  if (c.proxyTimeout == 5000) w.del("ProxyTimeout");
  else w.set("ProxyTimeout", std::to_string(uint32_t(c.proxyTimeout)));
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
  for (int n = 1; n <= 11; ++n) {
    char sk[32], ck[32];
    std::snprintf(sk, sizeof sk, "HotkeyJPN%dShift", n);
    std::snprintf(ck, sizeof ck, "HotkeyJPN%dChar", n);
    w.set(sk, c.japaneseHotkeys[size_t(n - 1)].shift);
    w.set(ck, c.japaneseHotkeys[size_t(n - 1)].key);
  }
  w.tf("UseKotoeriShortcuts", c.kotoeriShortcuts);
  w.tf("EnableJapaneseHotkeys", c.japaneseHotkeysEnabled);

  SectionRecord* both[2] = {t, s};
  int rc = WriteINIFileSections(path, both, 2);
  if (rc) gSaved = gLive;
  FreeSection(t);
  FreeSection(s);
  return rc;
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
