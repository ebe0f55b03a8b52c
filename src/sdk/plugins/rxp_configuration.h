#pragma once
// The configuration handed to every plug-in channel: the engine's
// configuration by section and key, and the preference domain
// "com.orvane.portivo.nomas" with grouped synchronisation. It also names
// the plug-in channels to look for and owns the client-drive rules.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {
class HostPrefs;
}

class RXPConfiguration;

// Access codes: 0 always, 1 never, 2 ask the user; mount: 0 always, 1 ignore.
class RXPClientDriveConfiguration {
 public:
  using Dict = nlohmann::json;
  explicit RXPClientDriveConfiguration(RXPConfiguration* configuration);

  std::vector<std::string> paths() const;
  bool containsPath(const std::string& path) const;
  int driveReadAccess(const std::string& path) const;
  int driveWriteAccess(const std::string& path) const;
  int driveMountBehaviour(const std::string& path) const;
  int defaultDriveReadAccess() const;
  int defaultDriveWriteAccess() const;
  int defaultDriveMountBehaviour() const;
  void setDefaultDriveReadAccess(int code);
  void setDefaultDriveWriteAccess(int code);
  void setDefaultDriveMountBehaviour(int code);
  void setAccess(int code, const std::string& key, const std::string& drive);
  void setDictionary(const Dict& dictionary, const std::string& drive);
  bool cdmReadOnly() const;
  uint32_t serverCodePage() const;

  // Tuning values from the engine's configuration.
  bool cdmAllowed() const;
  bool readAhead() const;
  int maxWindowSize() const;
  int maxRequestSize() const;
  int bufferLength() const;
  int maxWindowSize2() const;
  int maxRequestSize2() const;
  int bufferLength2() const;
  int cacheTimeout0() const;
  int cacheTimeout1() const;
  int cacheXferSize() const;
  int maxReadAhead() const;
  bool noCache() const;
  bool noWriteAlloc() const;

 private:
  void loadDictionaries();
  const Dict* existingDictionaryForDrive(const std::string& path) const;
  int accessForKey(const char* key, const Dict* dictionary) const;
  int driveMountBehaviourInDictionary(const Dict* dictionary) const;
  void writeDefaults();

  RXPConfiguration* configuration_;  // not held
  Dict cdmDictionary_, drivesDictionary_, defaultsDictionary_;
};

class RXPConfiguration {
 public:
  using Dict = nlohmann::json;
  static constexpr const char* kApplicationID = "com.orvane.portivo.nomas";

  // Over the named preference store (the shared one uses the domain).
  explicit RXPConfiguration(platform::HostPrefs& prefs);
  ~RXPConfiguration();
  static RXPConfiguration& sharedConfiguration();

  int intForKey(const std::string& key, int defaultValue = 0);
  bool boolForKey(const std::string& key, bool defaultValue = false);
  std::optional<std::string> stringForKey(const std::string& key);
  std::string stringForKey(const std::string& key, const std::string& defaultValue);
  std::optional<Dict> dictionaryForKey(const std::string& key);
  void setInt(int value, const std::string& key);
  void setBool(bool value, const std::string& key);
  void setString(const std::string& value, const std::string& key);
  void setDictionary(const Dict& value, const std::string& key);
  bool isValueDefinedForKey(const std::string& key);
  std::optional<Dict> dictionaryForKeyInAppDictionary(const std::string& key, const std::string& app);
  void setDictionaryForKeyInAppDictionary(const Dict& value, const std::string& key, const std::string& app);
  std::optional<Dict> viewerDictionaryForKey(const std::string& key) { return dictionaryForKeyInAppDictionary(key, "Viewer"); }
  void setViewerDictionary(const Dict& v, const std::string& key) { setDictionaryForKeyInAppDictionary(v, key, "Viewer"); }
  std::optional<Dict> portivoDictionaryForKey(const std::string& key) { return dictionaryForKeyInAppDictionary(key, "Portivo"); }
  void setPortivoDictionary(const Dict& v, const std::string& key) { setDictionaryForKeyInAppDictionary(v, key, "Portivo"); }

  void synchronize();
  void startSynchronizeGroup();
  void endSynchronizeGroup();
  int synchronizeGroupLevel() const;

  // The engine's configuration.
  int intForKeyInSection(const std::string& key, const std::string& section, int defaultValue);
  bool boolForKeyInSection(const std::string& key, const std::string& section, bool defaultValue);
  std::string stringForKeyInSection(const std::string& key, const std::string& section,
                                    const std::string& defaultValue = {});
  std::string longCommandLine();
  bool isDesktopViewer();

  const std::vector<std::string>& virtualChannelNames();
  RXPClientDriveConfiguration& clientDriveConfiguration();

  bool debugAboutBoxEnabled() { return boolForKey("DebugAboutBox", false); }
  bool reconnectAppsOnStart() { return boolForKey("ReconnectAppsOnStart", false); }
  bool reconnectAppsOnAppLaunchOrRefresh() { return boolForKey("ReconnectAppsOnAppLaunchOrRefresh", true); }
  uint32_t serverCodePage() const { return serverCodePage_; }
  void setServerCodePage(uint32_t cp) { serverCodePage_ = cp; }

 private:
  std::optional<Dict> readValue(const std::string& key);
  void write(const std::string& key, Dict value);
  void outerGroupStepLocked();
  void synchronizeLocked();

  using StringFn = int (*)(const char*, const char*, const char*, char*, int);
  using IntFn = int32_t (*)(const char*, const char*, int32_t);
  using BoolFn = int (*)(const char*, const char*, int);
  using LongLineFn = int (*)(char*, int);
  using DesktopFn = int (*)();

  platform::HostPrefs& prefs_;
  mutable std::recursive_mutex lock_;
  int synchronizeGroupLevel_ = 0;
  bool preferencePlistDirty_ = false;
  struct GroupBatch;
  std::unique_ptr<GroupBatch> batch_;
  uint32_t serverCodePage_ = 0;
  StringFn getPrivateProfileString_ = nullptr;
  IntFn getPrivateProfileInt_ = nullptr;
  BoolFn getPrivateProfileBool_ = nullptr;
  LongLineFn getLongCommandLine_ = nullptr;
  DesktopFn isDesktopViewerEngine_ = nullptr;
  std::optional<std::vector<std::string>> virtualChannelNames_;
  std::unique_ptr<RXPClientDriveConfiguration> clientDrive_;
};

// The client drive's settings read from the shared store: read-only when
// its rules say so or the engine's configuration does, the tuning values as
// RXPClientDriveConfiguration gives them. InstallClientDriveSettings makes
// the client-drive channel open with them.
struct CdmDriveSettings;
CdmDriveSettings RXPConfigClientDriveSettings(RXPConfiguration& configuration);
void RXPConfigInstallClientDriveSettings();

// The flat interface over the shared store. RXPConfigCopyDrivePath answers
// a malloc'd copy (the caller frees it) or null past the last path.
int RXPConfigGetInt(const char* key);
int RXPConfigGetBool(const char* key);
std::optional<std::string> RXPConfigCopyString(const char* key);
std::optional<nlohmann::json> RXPConfigCopyDictionary(const char* key);
void RXPConfigSetInt(const char* key, int value);
void RXPConfigSetBool(const char* key, int value);
void RXPConfigSetString(const char* key, const char* value);
void RXPConfigSetDictionary(const char* key, const nlohmann::json& value);
void RXPConfigSynchronize();
void RXPConfigStartSynchronizeGroup();
void RXPConfigEndSynchronizeGroup();
int RXPConfigIsValueDefined(const char* key);
void RXPConfigSetServerCodePage(uint32_t codePage);
char* RXPConfigCopyDrivePath(uint32_t index);
int RXPConfigDriveReadAccess(const char* path);
int RXPConfigDriveWriteAccess(const char* path);
int RXPConfigDriveMountBehaviour(const char* path);
int RXPConfigDefaultDriveReadAccess();
int RXPConfigDefaultDriveWriteAccess();
int RXPConfigDefaultDriveMountBehaviour();
void RXPConfigSetDefaultDriveReadAccess(int code);
void RXPConfigSetDefaultDriveWriteAccess(int code);
void RXPConfigSetDefaultDriveMountBehaviour(int code);
