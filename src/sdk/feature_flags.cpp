#include "sdk/feature_flags.h"

#include <openssl/sha.h>

#include <atomic>
#include <cstdio>

#include "base/uuid.h"
#include "platform/host_prefs.h"
#include "sdk/device_details.h"
#include "sdk/keychain_interface.h"
#include "sdk/sdk_log.h"
#include "sdk/zox_sdk_manager.h"

namespace {

std::atomic<FeatureFlagService*> gService{nullptr};
constexpr const char* kFlagAccountPrefix = "ZoxSdk_Feature_";
constexpr const char* kVendorIdKey = "identifierForVendor";

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

void FeatureFlags_setService(FeatureFlagService* service) { gService = service; }

// ============================================================ client

EngineSdkFeatureFlagClient::EngineSdkFeatureFlagClient(const std::string& mobileKey,
                                                       const std::filesystem::path& keychainDir)
    : keychainDir_(keychainDir) {
  initFeatureFlagClientWithKey(mobileKey);
}

bool EngineSdkFeatureFlagClient::useFeatureFlagService() const { return ZoxSdkDevice::isIos9OrLater(); }

std::string EngineSdkFeatureFlagClient::hashedVendorIdentifier() {
  platform::HostPrefs& prefs = platform::HostPrefs::standard();
  std::string id = prefs.string(kVendorIdKey);
  if (!base::Uuid::parse(id)) {
    id = base::Uuid::random().toString();
    prefs.setString(kVendorIdKey, id);
  }
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(id.data()), id.size(), digest);
  std::string hex;
  char b[3];
  for (unsigned char c : digest) {
    std::snprintf(b, sizeof b, "%02x", c);
    hex += b;
  }
  return hex;
}

void EngineSdkFeatureFlagClient::initFeatureFlagClientWithKey(const std::string& mobileKey) {
  if (!useFeatureFlagService()) return;
  if (retrieveClientKey(&clientKey_)) {
    SDK_LOG(4, "retrieveClientKey succeeded! Starting client with saved key.");
  } else {
    SDK_LOG(4, "retrieveClientKey failed! Starting client with idetifierForVendor.");
    clientKey_ = hashedVendorIdentifier();
  }
  {
    std::lock_guard<std::mutex> lk(userMu_);
    user_ = nlohmann::json{{"key", clientKey_}, {"custom", nlohmann::json::object()}};
  }
  FeatureFlagService* service = gService.load();
  started_ = service && service->start(mobileKey, clientKey_, false, this);
  saveClientKey(true);
  if (started_) service->flush();
}

void EngineSdkFeatureFlagClient::updateClientWithInformation(const nlohmann::json& attributes) {
  if (!useFeatureFlagService()) return;
  {
    std::lock_guard<std::mutex> lk(userMu_);
    user_["custom"] = attributes;
  }
  if (FeatureFlagService* service = gService.load()) {
    service->updateUser(attributes);
    service->flush();
  }
}

bool EngineSdkFeatureFlagClient::getValueForFlag(const std::string& flag, bool fallback) {
  FeatureFlagService* service = gService.load();
  if (!useFeatureFlagService() || !service) return fallback;
  return service->boolVariation(flag, fallback);
}

void EngineSdkFeatureFlagClient::userDidUpdate() {
  platform::NotificationCenter::defaultCenter().post(ZOXNot_FeatureFlagsUpdatedNotification);
}

bool EngineSdkFeatureFlagClient::saveClientKey(bool force) {
  if (!useFeatureFlagService()) return false;
  auto keychain = ZoxSdkKeychainInterface::keychainInterface(keychainDir_);
  if (!force && keychain->keyForAccount(kClientKeyAccount)) {
    SDK_LOG(4, "saveClientKey: Client Key is already in the Keychain, will NOT overwrite.");
    return false;
  }
  SDK_LOG(4, "saveClientKey: Client Key is not in the Keychain, attempting to save it.");
  bool ok = keychain->addKey(bytesOf(clientKey_), kClientKeyAccount);
  if (ok)
    SDK_LOG(4, "saveClientKey succeeded!");
  else
    SDK_LOG(2, "saveClientKey failed, an error occurred in the keychain.");
  return ok;
}

bool EngineSdkFeatureFlagClient::retrieveClientKey(std::string* out) {
  if (!useFeatureFlagService() || !out) return false;
  auto data = ZoxSdkKeychainInterface::keychainInterface(keychainDir_)->keyForAccount(kClientKeyAccount);
  if (!data || data->empty()) return false;
  out->assign(data->begin(), data->end());
  return true;
}

nlohmann::json EngineSdkFeatureFlagClient::user() const {
  std::lock_guard<std::mutex> lk(userMu_);
  return user_;
}

// ============================================================ flags

const char* ZoxSdkFeatureFlags::mobileKeySetting(int environment) {
  switch (environment) {
    case 0: return "settings_featureFlags_mobileKey_dev";
    case 1: return "settings_featureFlags_mobileKey_test";
    case 2: return "settings_featureFlags_mobileKey_prod";
    default: return nullptr;
  }
}

ZoxSdkFeatureFlags& ZoxSdkFeatureFlags::sharedInstance() {
  static ZoxSdkFeatureFlags* instance = new ZoxSdkFeatureFlags();
  return *instance;
}

ZoxSdkFeatureFlags::ZoxSdkFeatureFlags(const std::filesystem::path& keychainDir)
    : keychainDir_(keychainDir), queue_("ZoxSdkFeatureFlags") {}

ZoxSdkFeatureFlags::~ZoxSdkFeatureFlags() {
  if (observer_) platform::NotificationCenter::defaultCenter().removeObserver(observer_);
}

void ZoxSdkFeatureFlags::initializeFeatureFlagsFor(int environment) {
  const char* setting = mobileKeySetting(environment);
  if (!setting) return;
  // The keys are read on the caller's (main) thread, where the settings relay lives.
  auto keyFrom = [](const char* name) {
    std::optional<nlohmann::json> v = ZoxSdkManager::sharedInstance().getSettingsObjectForKey(name);
    return v && v->is_string() ? v->get<std::string>() : std::string();
  };
  std::string key = keyFrom(setting), devKey = keyFrom(mobileKeySetting(0));
  queue_.async([this, environment, key, devKey] {
    defaultMobileKey_ = devKey;
    static const char* kNames[] = {"initializeFeatureFlagsFor: Dev Environment.",
                                   "initializeFeatureFlagsFor: Test Environment.",
                                   "initializeFeatureFlagsFor: Prod Environment."};
    SDK_LOG(4, "%s", kNames[environment]);
    initializeFeatureFlagsWithServerKey(key);
  });
}

void ZoxSdkFeatureFlags::initializeFeatureFlagsWithServerKey(const std::string& mobileKey) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    retrivePersistedValue(&flagTarsel_, kTarsel);
    retrivePersistedValue(&flagCustomResolution_, kCustomResolution);
    retrivePersistedValue(&flagEnhancedExit_, kEnhancedTdReceiveThreadExit);
  }
  if (!observer_)
    observer_ = platform::NotificationCenter::defaultCenter().addObserver(
        ZOXNot_FeatureFlagsUpdatedNotification, [this](const platform::Notification&) { zoxsdkReadFeatureFlags(); });
  if (!client_) {
    // The development key is the wrapper's default.
    std::string key = mobileKey.empty() ? defaultMobileKey_ : mobileKey;
    client_ = std::make_unique<EngineSdkFeatureFlagClient>(key, keychainDir_);
    client_->saveClientKey(false);
  }
}

void ZoxSdkFeatureFlags::updateClienteWithInformation(const nlohmann::json& attributes) {
  queue_.async([this, attributes] {
    if (client_) client_->updateClientWithInformation(attributes);
  });
}

bool ZoxSdkFeatureFlags::isFeatureTurnedOn(const std::string& flag, bool fallback) {
  return client_ ? client_->getValueForFlag(flag, fallback) : fallback;
}

void ZoxSdkFeatureFlags::setFlag(const std::string& flag, bool on) {
  std::lock_guard<std::mutex> lk(mu_);
  if (!persistantFlags_) persistantFlags_.emplace();
  (*persistantFlags_)[flag] = on;
}

void ZoxSdkFeatureFlags::readFlag(const std::string& flag, bool& field) {
  if (!persistantFlags_) return;
  auto it = persistantFlags_->find(flag);
  field = it != persistantFlags_->end() && it->second;
}

bool ZoxSdkFeatureFlags::ZoxSdkFeatureFlag_Tarsel() {
  std::lock_guard<std::mutex> lk(mu_);
  readFlag(kTarsel, flagTarsel_);
  return flagTarsel_;
}

bool ZoxSdkFeatureFlags::ZoxSdkFeatureFlag_iPadCustomResolution() {
  bool changed = false, value;
  {
    std::lock_guard<std::mutex> lk(mu_);
    readFlag(kCustomResolution, flagCustomResolution_);
    value = flagCustomResolution_;
    if (!customResolutionSeen_) {
      rememberedCustomResolution_ = value;
      customResolutionSeen_ = true;
    }
    if (rememberedCustomResolution_ != value) {
      rememberedCustomResolution_ = value;
      changed = true;
    }
  }
  // Outside the lock: the settings refresh reads this getter again.
  if (changed) ZoxSdkManager::sharedInstance().notifySettingsHaveChanged();
  return value;
}

bool ZoxSdkFeatureFlags::ZoxSdkFeatureFlag_EnhancedTdReceiveThreadExit() {
  std::lock_guard<std::mutex> lk(mu_);
  readFlag(kEnhancedTdReceiveThreadExit, flagEnhancedExit_);
  return true;
}

void ZoxSdkFeatureFlags::zoxsdkReadFeatureFlags() {
  setZoxSdkFeatureFlag_Tarsel(isFeatureTurnedOn(kTarsel, true));
  setZoxSdkFeatureFlag_iPadCustomResolution(isFeatureTurnedOn(kCustomResolution, true));
  setZoxSdkFeatureFlag_EnhancedTdReceiveThreadExit(isFeatureTurnedOn(kEnhancedTdReceiveThreadExit, true));
  bool tarsel, custom, exitFlag;
  {
    std::lock_guard<std::mutex> lk(mu_);
    readFlag(kTarsel, flagTarsel_);
    readFlag(kCustomResolution, flagCustomResolution_);
    readFlag(kEnhancedTdReceiveThreadExit, flagEnhancedExit_);
    tarsel = flagTarsel_, custom = flagCustomResolution_, exitFlag = flagEnhancedExit_;
  }
  SDK_LOG(4, "ZoxSdk Feature Flag ProjectTarsel %d", int(tarsel));
  SDK_LOG(4, "ZoxSdk Feature Flag Custom Resolution %d", int(custom));
  SDK_LOG(4, "ZoxSdk Feature Flag Enhanced TD Receive Thread Exit %d", int(exitFlag));
  persistAllFlags();
}

void ZoxSdkFeatureFlags::persistAllFlags() {
  std::map<std::string, bool> table;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (persistantFlags_) table = *persistantFlags_;
  }
  for (const auto& [name, value] : table) persistValue(value, name);
}

bool ZoxSdkFeatureFlags::persistValue(bool value, const std::string& flag) {
  bool ok = ZoxSdkKeychainInterface::keychainInterface(keychainDir_)
                ->writeKey({uint8_t(value ? 1 : 0)}, kFlagAccountPrefix + flag);
  if (ok)
    SDK_LOG(4, "persistValue succeeded!");
  else
    SDK_LOG(2, "persistValue failed, an error occurred in the keychain.");
  return ok;
}

bool ZoxSdkFeatureFlags::retrivePersistedValue(bool* target, const std::string& flag) {
  auto data = ZoxSdkKeychainInterface::keychainInterface(keychainDir_)->keyForAccount(kFlagAccountPrefix + flag);
  if (!data || data->empty() || !target) return false;
  *target = (*data)[0] != 0;
  return true;
}

bool ZoxSdkFeatureFlags::persistClientKey() {
  if (client_) client_->saveClientKey(false);
  return false;
}
