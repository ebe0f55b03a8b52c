#include "sdk/plugins/rxp_configuration.h"

#include <dlfcn.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "channels/cdm/cdm_vd.h"
#include "engine/core/ncs.h"
#include "platform/host_prefs.h"
#include "sdk/sdk_log.h"

namespace {

// Only the program's own exported symbols count.
void* ownSymbol(const char* name) {
  static void* self = dlopen(nullptr, RTLD_LAZY);
  return self ? dlsym(self, name) : nullptr;
}

void logFallback() { SDK_LOG(6, "Could not resolve its function pointer!"); }

const char* accessText(int code) { return code == 0 ? "always" : code == 1 ? "never" : "askuser"; }
const char* mountText(int code) { return code == 1 ? "ignore" : "always"; }

// -1 for a missing value, a value that is not text and any other text.
int accessCode(const nlohmann::json* d, const char* key) {
  if (!d || !d->is_object() || !d->contains(key) || !(*d)[key].is_string()) return -1;
  const std::string s = (*d)[key].get<std::string>();
  if (strcasecmp(s.c_str(), "always") == 0) return 0;
  if (strcasecmp(s.c_str(), "never") == 0) return 1;
  if (strcasecmp(s.c_str(), "askuser") == 0) return 2;
  return -1;
}
int mountCode(const nlohmann::json* d) {
  if (!d || !d->is_object() || !d->contains("MountBehaviour") || !(*d)["MountBehaviour"].is_string()) return -1;
  const std::string s = (*d)["MountBehaviour"].get<std::string>();
  if (strcasecmp(s.c_str(), "always") == 0) return 0;
  if (strcasecmp(s.c_str(), "ignore") == 0) return 1;
  return -1;
}

std::string toggledSlash(const std::string& path) {
  return !path.empty() && path.back() == '/' ? path.substr(0, path.size() - 1) : path + "/";
}

}  // namespace

// ---- the store ----

struct RXPConfiguration::GroupBatch {
  explicit GroupBatch(platform::HostPrefs& p) : batch(p) {}
  platform::HostPrefs::Batch batch;
};

RXPConfiguration::RXPConfiguration(platform::HostPrefs& prefs) : prefs_(prefs) {
  getPrivateProfileString_ = reinterpret_cast<StringFn>(ownSymbol("miGetPrivateProfileString"));
  getPrivateProfileInt_ = reinterpret_cast<IntFn>(ownSymbol("miGetPrivateProfileInt"));
  getPrivateProfileBool_ = reinterpret_cast<BoolFn>(ownSymbol("miGetPrivateProfileBool"));
  getLongCommandLine_ = reinterpret_cast<LongLineFn>(ownSymbol("miGetLongCommandLine"));
  isDesktopViewerEngine_ = reinterpret_cast<DesktopFn>(ownSymbol("IsDesktopViewerEngine"));
}

RXPConfiguration::~RXPConfiguration() = default;

RXPConfiguration& RXPConfiguration::sharedConfiguration() {
  static RXPConfiguration* shared = new RXPConfiguration(platform::HostPrefs::domain(kApplicationID));
  return *shared;
}

// Outside a group a read sees the store as it is now; inside one it sees the
// group's own state.
void RXPConfiguration::outerGroupStepLocked() {
  if (synchronizeGroupLevel_ <= 0) preferencePlistDirty_ = true;
  synchronizeLocked();
}

void RXPConfiguration::synchronizeLocked() {
  if (synchronizeGroupLevel_ < 1 && preferencePlistDirty_) {
    batch_.reset();  // the outermost group's writes reach the file here, once
    preferencePlistDirty_ = false;
  }
}

void RXPConfiguration::synchronize() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  synchronizeLocked();
}

void RXPConfiguration::startSynchronizeGroup() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  outerGroupStepLocked();
  if (synchronizeGroupLevel_++ == 0) batch_ = std::make_unique<GroupBatch>(prefs_);
}

void RXPConfiguration::endSynchronizeGroup() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (synchronizeGroupLevel_ > 0) --synchronizeGroupLevel_;
  if (synchronizeGroupLevel_ == 0) preferencePlistDirty_ = preferencePlistDirty_ || batch_ != nullptr;
  synchronizeLocked();
}

int RXPConfiguration::synchronizeGroupLevel() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return synchronizeGroupLevel_;
}

std::optional<RXPConfiguration::Dict> RXPConfiguration::readValue(const std::string& key) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  outerGroupStepLocked();
  return prefs_.value(key);
}

void RXPConfiguration::write(const std::string& key, Dict value) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  prefs_.set(key, std::move(value));
  preferencePlistDirty_ = true;
  synchronizeLocked();
}

int RXPConfiguration::intForKey(const std::string& key, int defaultValue) {
  auto v = readValue(key);
  if (v && v->is_number_integer()) return int(v->get<int64_t>());
  if (v && v->is_boolean()) return v->get<bool>() ? 1 : 0;
  return defaultValue;
}

bool RXPConfiguration::boolForKey(const std::string& key, bool defaultValue) {
  auto v = readValue(key);
  if (v && v->is_boolean()) return v->get<bool>();
  if (v && v->is_number_integer()) return v->get<int64_t>() != 0;
  return defaultValue;
}

std::optional<std::string> RXPConfiguration::stringForKey(const std::string& key) {
  auto v = readValue(key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

std::string RXPConfiguration::stringForKey(const std::string& key, const std::string& defaultValue) {
  return stringForKey(key).value_or(defaultValue);
}

std::optional<RXPConfiguration::Dict> RXPConfiguration::dictionaryForKey(const std::string& key) {
  auto v = readValue(key);
  if (v && v->is_object()) return v;
  return std::nullopt;
}

void RXPConfiguration::setInt(int value, const std::string& key) { write(key, int32_t(value)); }
void RXPConfiguration::setBool(bool value, const std::string& key) { write(key, value); }
void RXPConfiguration::setString(const std::string& value, const std::string& key) { write(key, value); }
void RXPConfiguration::setDictionary(const Dict& value, const std::string& key) { write(key, value); }

bool RXPConfiguration::isValueDefinedForKey(const std::string& key) { return readValue(key).has_value(); }

std::optional<RXPConfiguration::Dict> RXPConfiguration::dictionaryForKeyInAppDictionary(const std::string& key,
                                                                                      const std::string& app) {
  auto d = dictionaryForKey(app);
  if (!d || !d->contains(key) || !(*d)[key].is_object()) return std::nullopt;
  return (*d)[key];
}

void RXPConfiguration::setDictionaryForKeyInAppDictionary(const Dict& value, const std::string& key,
                                                          const std::string& app) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  Dict d = dictionaryForKey(app).value_or(Dict::object());
  d[key] = value;
  setDictionary(d, app);
}

int RXPConfiguration::intForKeyInSection(const std::string& key, const std::string& section, int defaultValue) {
  if (getPrivateProfileInt_) return getPrivateProfileInt_(section.c_str(), key.c_str(), defaultValue);
  logFallback();
  return EngGetProfileInt(section.c_str(), key.c_str(), defaultValue);
}

bool RXPConfiguration::boolForKeyInSection(const std::string& key, const std::string& section, bool defaultValue) {
  if (getPrivateProfileBool_) return getPrivateProfileBool_(section.c_str(), key.c_str(), defaultValue) != 0;
  logFallback();
  return EngGetProfileBool(section.c_str(), key.c_str(), defaultValue) != 0;
}

std::string RXPConfiguration::stringForKeyInSection(const std::string& key, const std::string& section,
                                                    const std::string& defaultValue) {
  char buffer[256] = {};
  if (getPrivateProfileString_) {
    getPrivateProfileString_(section.c_str(), key.c_str(), defaultValue.c_str(), buffer, sizeof buffer);
  } else {
    logFallback();
    EngGetProfileString(section.c_str(), key.c_str(), defaultValue.c_str(), buffer, sizeof buffer);
  }
  return std::string(buffer, strnlen(buffer, sizeof buffer - 1));
}

std::string RXPConfiguration::longCommandLine() {
  if (!getLongCommandLine_) {
    logFallback();
    return {};
  }
  std::vector<char> buffer(17000, 0);
  getLongCommandLine_(buffer.data(), 16999);
  return std::string(buffer.data(), strnlen(buffer.data(), 16999));
}

bool RXPConfiguration::isDesktopViewer() {
  if (!isDesktopViewerEngine_) {
    logFallback();
    return false;
  }
  return isDesktopViewerEngine_() != 0;
}

const std::vector<std::string>& RXPConfiguration::virtualChannelNames() {
  if (!virtualChannelNames_) {
    std::vector<std::string> names;
    const std::pair<const char*, const char*> table[] = {
        {"ClientPrinter", "ORVCPM"}, {"ClientAudio", "ORVCAM"}, {"QuickpaneMMA", "DADAZ"}, {"ClientDrive", "ORVCDM"}};
    for (const auto& [setting, name] : table)
      if (boolForKeyInSection(setting, "Server", true)) names.push_back(name);
    names.push_back("ORVCTL");
    virtualChannelNames_ = std::move(names);
  }
  return *virtualChannelNames_;
}

RXPClientDriveConfiguration& RXPConfiguration::clientDriveConfiguration() {
  if (!clientDrive_) clientDrive_ = std::make_unique<RXPClientDriveConfiguration>(this);
  return *clientDrive_;
}

// ---- client drives ----

RXPClientDriveConfiguration::RXPClientDriveConfiguration(RXPConfiguration* configuration)
    : configuration_(configuration) {
  loadDictionaries();
}

void RXPClientDriveConfiguration::loadDictionaries() {
  std::optional<Dict> cdm = configuration_->viewerDictionaryForKey("DCDM");
  if (cdm) {
    cdmDictionary_ = *cdm;
    drivesDictionary_ = cdm->contains("Drives") && (*cdm)["Drives"].is_object() ? (*cdm)["Drives"] : Dict::object();
    defaultsDictionary_ =
        cdm->contains("DefaultDrives") && (*cdm)["DefaultDrives"].is_object() ? (*cdm)["DefaultDrives"] : Dict::object();
    return;
  }
  cdmDictionary_ = Dict::object();
  drivesDictionary_ = Dict::object();
  defaultsDictionary_ = Dict::object();
  // The three defaults reach the file in one write (a session's first start
  // waits for it).
  configuration_->startSynchronizeGroup();
  setDefaultDriveReadAccess(2);
  setDefaultDriveWriteAccess(2);
  setDefaultDriveMountBehaviour(0);
  configuration_->endSynchronizeGroup();
  cdmDictionary_["ReadOnly"] = false;  // the working copy only
}

std::vector<std::string> RXPClientDriveConfiguration::paths() const {
  std::vector<std::string> out;
  for (auto it = drivesDictionary_.begin(); it != drivesDictionary_.end(); ++it) out.push_back(it.key());
  return out;
}

bool RXPClientDriveConfiguration::containsPath(const std::string& path) const {
  return existingDictionaryForDrive(path) != nullptr;
}

const RXPClientDriveConfiguration::Dict* RXPClientDriveConfiguration::existingDictionaryForDrive(
    const std::string& path) const {
  auto find = [&](const std::string& p) -> const Dict* {
    auto it = drivesDictionary_.find(p);
    return it != drivesDictionary_.end() && it->is_object() ? &*it : nullptr;
  };
  if (const Dict* d = find(path)) return d;
  if (path.empty()) return nullptr;
  return find(toggledSlash(path));
}

int RXPClientDriveConfiguration::accessForKey(const char* key, const Dict* dictionary) const {
  int code = accessCode(dictionary, key);
  if (code < 0 && dictionary != &defaultsDictionary_) code = accessCode(&defaultsDictionary_, key);
  return code < 0 ? 2 : code;
}

int RXPClientDriveConfiguration::driveMountBehaviourInDictionary(const Dict* dictionary) const {
  int code = mountCode(dictionary);
  if (code < 0 && dictionary != &defaultsDictionary_) code = mountCode(&defaultsDictionary_);
  return code < 0 ? 0 : code;
}

int RXPClientDriveConfiguration::driveReadAccess(const std::string& path) const {
  return accessForKey("ReadAccess", existingDictionaryForDrive(path));
}
int RXPClientDriveConfiguration::driveWriteAccess(const std::string& path) const {
  return accessForKey("WriteAccess", existingDictionaryForDrive(path));
}
int RXPClientDriveConfiguration::driveMountBehaviour(const std::string& path) const {
  return driveMountBehaviourInDictionary(existingDictionaryForDrive(path));
}
int RXPClientDriveConfiguration::defaultDriveReadAccess() const { return accessForKey("ReadAccess", &defaultsDictionary_); }
int RXPClientDriveConfiguration::defaultDriveWriteAccess() const {
  return accessForKey("WriteAccess", &defaultsDictionary_);
}
int RXPClientDriveConfiguration::defaultDriveMountBehaviour() const {
  return driveMountBehaviourInDictionary(&defaultsDictionary_);
}

void RXPClientDriveConfiguration::writeDefaults() {
  cdmDictionary_["DefaultDrives"] = defaultsDictionary_;
  configuration_->setViewerDictionary(cdmDictionary_, "DCDM");
}

void RXPClientDriveConfiguration::setDefaultDriveReadAccess(int code) {
  defaultsDictionary_["ReadAccess"] = accessText(code);
  writeDefaults();
}
void RXPClientDriveConfiguration::setDefaultDriveWriteAccess(int code) {
  defaultsDictionary_["WriteAccess"] = accessText(code);
  writeDefaults();
}
void RXPClientDriveConfiguration::setDefaultDriveMountBehaviour(int code) {
  defaultsDictionary_["MountBehaviour"] = mountText(code);
  writeDefaults();
}

void RXPClientDriveConfiguration::setDictionary(const Dict& dictionary, const std::string& drive) {
  drivesDictionary_.erase(drive);
  if (!drive.empty()) drivesDictionary_.erase(toggledSlash(drive));
  drivesDictionary_[drive] = dictionary;
  cdmDictionary_["Drives"] = drivesDictionary_;
  configuration_->setViewerDictionary(cdmDictionary_, "DCDM");
}

void RXPClientDriveConfiguration::setAccess(int code, const std::string& key, const std::string& drive) {
  const Dict* existing = existingDictionaryForDrive(drive);
  if (!existing) return;  // nothing is written into a missing dictionary
  Dict copy = *existing;
  copy[key] = key == "MountBehaviour" ? mountText(code) : accessText(code);
  setDictionary(copy, drive);
}

bool RXPClientDriveConfiguration::cdmReadOnly() const {
  auto it = cdmDictionary_.find("ReadOnly");
  if (it == cdmDictionary_.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0;
  return false;
}

uint32_t RXPClientDriveConfiguration::serverCodePage() const { return configuration_->serverCodePage(); }

bool RXPClientDriveConfiguration::cdmAllowed() const { return configuration_->boolForKeyInSection("CDMAllowed", "RIVorovu", true); }
bool RXPClientDriveConfiguration::readAhead() const {
  return configuration_->boolForKeyInSection("EnableReadAhead", "ClientDrive", true);
}
int RXPClientDriveConfiguration::maxWindowSize() const {
  return configuration_->intForKeyInSection("MaxWindowSize", "ClientDrive", 6276);
}
int RXPClientDriveConfiguration::maxRequestSize() const {
  return configuration_->intForKeyInSection("MaxRequestSize", "ClientDrive", 1046);
}
int RXPClientDriveConfiguration::bufferLength() const {
  return configuration_->intForKeyInSection("BufferLength", "RXP 3.0", 2048);
}
int RXPClientDriveConfiguration::maxWindowSize2() const {
  return configuration_->intForKeyInSection("MaxWindowSize2", "ClientDrive", 62500);
}
int RXPClientDriveConfiguration::maxRequestSize2() const {
  return configuration_->intForKeyInSection("MaxRequestSize2", "ClientDrive", 4116);
}
int RXPClientDriveConfiguration::bufferLength2() const {
  return configuration_->intForKeyInSection("BufferLength2", "RXP 3.0", 5000);
}
int RXPClientDriveConfiguration::cacheTimeout0() const {
  return configuration_->intForKeyInSection("CacheTimeout", "ClientDrive", 600);
}
int RXPClientDriveConfiguration::cacheTimeout1() const {
  return configuration_->intForKeyInSection("CacheTimeoutHigh", "ClientDrive", 0);
}
int RXPClientDriveConfiguration::cacheXferSize() const {
  return configuration_->intForKeyInSection("CacheTransferSize", "ClientDrive", 0);
}
int RXPClientDriveConfiguration::maxReadAhead() const {
  return configuration_->intForKeyInSection("MaxReadAheadK", "ClientDrive", 192);
}
bool RXPClientDriveConfiguration::noCache() const {
  return configuration_->boolForKeyInSection("CacheDisable", "ClientDrive", false);
}
bool RXPClientDriveConfiguration::noWriteAlloc() const {
  return configuration_->boolForKeyInSection("CacheWriteAllocateDisable", "ClientDrive", false);
}

// ---- the client drive ----

CdmDriveSettings RXPConfigClientDriveSettings(RXPConfiguration& c) {
  RXPClientDriveConfiguration& d = c.clientDriveConfiguration();
  CdmDriveSettings s;
  s.allowed = d.cdmAllowed();
  s.readOnly = d.cdmReadOnly() || c.boolForKeyInSection("CDMReadOnly", "ClientDrive", false);
  s.readAhead = d.readAhead();
  s.noCache = d.noCache();
  s.noWriteAllocate = d.noWriteAlloc();
  s.maxWindowSize = d.maxWindowSize2();
  s.maxRequestSize = d.maxRequestSize2();
  s.bufferLength = d.bufferLength2();
  s.maxReadAheadK = d.maxReadAhead();
  s.cacheTimeout = d.cacheTimeout0();
  s.cacheTimeoutHigh = d.cacheTimeout1();
  s.cacheTransferSize = d.cacheXferSize();
  s.smallMaxWindowSize = d.maxWindowSize();
  s.smallMaxRequestSize = d.maxRequestSize();
  s.smallBufferLength = d.bufferLength();
  return s;
}

void RXPConfigInstallClientDriveSettings() {
  CdmSetDriveSettingsHook([] { return RXPConfigClientDriveSettings(RXPConfiguration::sharedConfiguration()); });
}

// ---- flat interface ----

namespace {
RXPConfiguration& shared() { return RXPConfiguration::sharedConfiguration(); }
RXPClientDriveConfiguration& drives() { return shared().clientDriveConfiguration(); }
}  // namespace

int RXPConfigGetInt(const char* key) { return key ? shared().intForKey(key) : 0; }
int RXPConfigGetBool(const char* key) { return key && shared().boolForKey(key) ? 1 : 0; }
std::optional<std::string> RXPConfigCopyString(const char* key) {
  return key ? shared().stringForKey(std::string(key)) : std::nullopt;
}
std::optional<nlohmann::json> RXPConfigCopyDictionary(const char* key) {
  return key ? shared().dictionaryForKey(key) : std::nullopt;
}
void RXPConfigSetInt(const char* key, int value) {
  if (key) shared().setInt(value, key);
}
void RXPConfigSetBool(const char* key, int value) {
  if (key) shared().setBool(value != 0, key);
}
void RXPConfigSetString(const char* key, const char* value) {
  if (key && value) shared().setString(value, key);
}
void RXPConfigSetDictionary(const char* key, const nlohmann::json& value) {
  if (key) shared().setDictionary(value, key);
}
void RXPConfigSynchronize() { shared().synchronize(); }
void RXPConfigStartSynchronizeGroup() { shared().startSynchronizeGroup(); }
void RXPConfigEndSynchronizeGroup() { shared().endSynchronizeGroup(); }
int RXPConfigIsValueDefined(const char* key) { return key && shared().isValueDefinedForKey(key) ? 1 : 0; }
void RXPConfigSetServerCodePage(uint32_t codePage) { shared().setServerCodePage(codePage); }

char* RXPConfigCopyDrivePath(uint32_t index) {
  std::vector<std::string> p = drives().paths();
  if (index >= p.size()) return nullptr;
  return strdup(p[index].c_str());
}

int RXPConfigDriveReadAccess(const char* path) { return path ? drives().driveReadAccess(path) : 2; }
int RXPConfigDriveWriteAccess(const char* path) { return path ? drives().driveWriteAccess(path) : 2; }
int RXPConfigDriveMountBehaviour(const char* path) { return path ? drives().driveMountBehaviour(path) : 0; }
int RXPConfigDefaultDriveReadAccess() { return drives().defaultDriveReadAccess(); }
int RXPConfigDefaultDriveWriteAccess() { return drives().defaultDriveWriteAccess(); }
int RXPConfigDefaultDriveMountBehaviour() { return drives().defaultDriveMountBehaviour(); }
void RXPConfigSetDefaultDriveReadAccess(int code) { drives().setDefaultDriveReadAccess(code); }
void RXPConfigSetDefaultDriveWriteAccess(int code) { drives().setDefaultDriveWriteAccess(code); }
void RXPConfigSetDefaultDriveMountBehaviour(int code) { drives().setDefaultDriveMountBehaviour(code); }
