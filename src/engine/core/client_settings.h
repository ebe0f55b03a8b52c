#pragma once
// The client-wide settings record, read from [Tenvex3.0] and [RIVorovu] of a
// configuration file, with a saved copy that loading and saving refresh,
// the change check compares against and reverting restores. Self-contained:
// nothing else in the engine reads it.

#include <array>
#include <cstdint>
#include <string>

enum : int32_t { ProxyDirect = 1, ProxyTunnel = 2, ProxyAuto = 5, ProxySocksVersionUnknown = 7 };

struct HotkeyText {
  std::string key;    // at most 35 characters
  std::string shift;  // at most 35 characters
  bool operator==(const HotkeyText&) const = default;
};

struct DriveSetting {
  std::string path;
  int32_t enabled = 0;
  int16_t readAccess = 0;
  int16_t writeAccess = 0;
  bool operator==(const DriveSetting&) const = default;
};

struct ClientSettings {
  std::string keyboardLayout, keyboardType, keyboardMappingFile, keyboardDescription, clientSN;
  int32_t soundEnabled = 1, compress = 1, clientManagement = 1, disableGraphicsClipboard = 0,
          minimizeOnUse = 0, popupOnExit = 0;
  std::array<HotkeyText, 10> hotkeys;
  int32_t clientAutoQuit = 0, updatesAllowed = 1;
  uint16_t comPortCount = 0;
  std::array<std::string, 64> comPorts;
  std::string browserProtocol;
  std::array<std::string, 15> tcpBrowserAddresses, httpBrowserAddresses;
  std::array<std::string, 3> tcpGroupNames;
  int32_t sslEnabled = 0;
  uint16_t desiredWidth = 640, desiredHeight = 480;
  int32_t fullScreen = 0, seamlessMode = 1;
  uint16_t colourCode = 2;
  int32_t approximateColours = 0, screenPercent = 75;
  uint16_t windowMode = 0;
  uint16_t persistentCachePercent = 0;
  std::string persistentCachePath;
  uint32_t persistentCacheSizeKb = 0;
  int32_t persistentCacheMinBitmap = 0;
  std::string logFile;
  int32_t logAppend = 0, logConnect = 0, logErrors = 0, logTransmit = 0, logReceive = 0, logKeyboard = 0,
          logSpare = 0, saveSettingsOnExit = 0, clientPrinter = 0;
  std::string printerText;
  int32_t clientDrive = 0;
  std::array<DriveSetting, 26> drives;
  int32_t useAlternateAddress = 0, useBrowserSettings = 0;
  int32_t proxyType = ProxyDirect, proxyPort = 0, proxyTimeout = 5000;
  std::string proxyHost, proxyText2, proxyText3, proxyUsername, proxyPassword;
  int32_t socksVersion = -1;
  std::string socksHost;
  int32_t socksPort = 1080;
  std::string socksUsername, socksPassword;
  int32_t socksTimeout = 5000;
  int32_t reconnectEnabled = 1, reconnectRetries = 3, reconnectDelay = 30;
  uint16_t splashDelay = 2;
  int32_t spare = 0;
  std::array<HotkeyText, 11> japaneseHotkeys;
  int32_t kotoeriShortcuts = 0, japaneseHotkeysEnabled = 0;
  std::string encryptionLevel;
  int32_t autoShowMenubar = 1;
  bool operator==(const ClientSettings&) const = default;
};

// The live record and its saved copy.
ClientSettings& ClientSettings_live();
ClientSettings& ClientSettings_saved();

int LoadClientSettings(const char* path);
// The write's result (non-zero for success).
int SaveClientSettings(const char* path);
void CopyClientSettings(const ClientSettings* source, ClientSettings* destination);
void RevertSettingsData();
int ClientSettingsChanged();
int ClientSNChanged(const char* text);

// One hot-key entry of the live record, read from a loaded section's entries
// text (number from 1) or written into a section.
struct SectionRecord;
void LoadHotkey(const char* sectionText, const char* shiftDefault, const char* keyDefault, int index);
void LoadJapaneseHotkey(const char* sectionText, const char* shiftDefault, const char* keyDefault,
                        int number);
void SaveJapaneseHotkey(SectionRecord* section, int number);

// One connection entry: a named section listed in [ApplicationServers].
struct ConnectionEntry {
  std::string name;
  std::string address;                     // at most 64 characters
  std::string username, domain, password;  // at most 256; password in clear text here only
  int32_t passwordToSave = 0;
  std::string initialProgram, workDirectory;  // at most 256
  uint16_t width = 0, height = 0;
  int32_t fullScreen = 0, seamlessMode = 1;
  int32_t colourFromSettings = 1;
  uint16_t colourCode = 2;
  int32_t sizeFromSettings = 1;
  int32_t printerOff = 0, drivesOff = 0, persistentCache = 0, audio = 1;
  int16_t audioBandwidthLimit = 0;
  int32_t compress = 1;
  int32_t proxyFromSettings = 1;
  int32_t proxyType = ProxyDirect, proxyPort = 0, proxyTimeout = 5000;
  std::string proxyHost, proxyText2, proxyText3, proxyUsername, proxyPassword;
  int32_t useAlternateAddress = 0;
  int32_t socksVersion = -1;
  std::string socksHost;
  int32_t socksPort = 1080;
  std::string socksUsername, socksPassword;
  int32_t socksTimeout = 5000;
  int32_t defaultEncryption = 1;
  int32_t encryptionIndex[2] = {1, 1};
  int32_t browserProtocolCode = 1, browserProtocolFromSettings = 1;
  int32_t sslEnabled = 0, defaultServerList = 1;
  std::string httpBrowserAddress, tcpBrowserAddress;  // at most 64
  int32_t keyboardMode = 1, mouseMode = 2;
  std::string reliabilityAddress;  // at most 64
  int32_t reliabilityPort = 2598;
  int32_t udpDisplayProtocol = 1, ctrlAltDel = 0, singleSignOn = 0;
  bool operator==(const ConnectionEntry&) const = default;
};

ConnectionEntry& ConnectionEntry_live();
ConnectionEntry& ConnectionEntry_saved();

void InitDefaultConnection();
// name may be null: the first entry of [ApplicationServers]. 1 on success.
int LoadConnectionEntry(const char* path, const char* name);
// name may be null: the entry's own name. The write's result.
int SaveConnectionEntry(const char* path, const char* name, int keepUnsaved);
int ConnectionEntryChanged();
void CopyConnectionEntry(const ConnectionEntry* source, ConnectionEntry* destination);

int EncryptionLevelIndex(const char* text);
const char* EncryptionLevelName(int index);
void TrimLeadingBlanks(char* text);
void TrimTrailingBlanks(char* text);
