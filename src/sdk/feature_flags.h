#pragma once
// The SDK's three remote switches (UDP transport, custom tablet resolution,
// the receive thread's enhanced exit), their keychain copies, and the thin
// client over a feature-flag service. No service ships here: with none
// installed every evaluation answers its fallback; tests install one.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/notification_center.h"
#include "platform/serial_queue.h"

inline constexpr const char* ZOXNot_FeatureFlagsUpdatedNotification = "ZOXNot_FeatureFlagsUpdatedNotification";

// A feature-flag service's client.
class FeatureFlagServiceDelegate {
 public:
  virtual ~FeatureFlagServiceDelegate() = default;
  // The flag values for the user have changed.
  virtual void userDidUpdate() = 0;
};
class FeatureFlagService {
 public:
  virtual ~FeatureFlagService() = default;
  // Starts with the mobile key and the user's key; false on failure.
  virtual bool start(const std::string& mobileKey, const std::string& userKey, bool streaming,
                     FeatureFlagServiceDelegate* delegate) = 0;
  virtual bool boolVariation(const std::string& flag, bool fallback) = 0;
  virtual void updateUser(const nlohmann::json& customAttributes) = 0;
  virtual void flush() = 0;
};
// The process's service; null: none (non-owning).
void FeatureFlags_setService(FeatureFlagService* service);

class EngineSdkFeatureFlagClient : public FeatureFlagServiceDelegate {
 public:
  static constexpr const char* kClientKeyAccount = "ZoxSdk_FeatureFlagClientKey";

  // keychainDir: where the keychain lives (empty: the application's).
  explicit EngineSdkFeatureFlagClient(const std::string& mobileKey, const std::filesystem::path& keychainDir = {});

  bool useFeatureFlagService() const;
  void updateClientWithInformation(const nlohmann::json& attributes);
  bool getValueForFlag(const std::string& flag, bool fallback);
  void userDidUpdate() override;
  bool saveClientKey(bool force);
  bool retrieveClientKey(std::string* out);
  const std::string& clientKey() const { return clientKey_; }
  nlohmann::json user() const;

  // The device's vendor identifier, hashed: the identifier itself never
  // leaves the device.
  static std::string hashedVendorIdentifier();

 private:
  void initFeatureFlagClientWithKey(const std::string& mobileKey);

  std::filesystem::path keychainDir_;
  std::string clientKey_;
  mutable std::mutex userMu_;
  nlohmann::json user_;
  bool started_ = false;
};

class ZoxSdkFeatureFlags {
 public:
  static constexpr const char* kTarsel = "ios-tarsel";
  static constexpr const char* kCustomResolution = "ios-ipad-custom-resolution";
  static constexpr const char* kEnhancedTdReceiveThreadExit = "ios-ipad-enhanced-td-receive-thread-exit";
  // Settings keys of the service's mobile keys per environment (0-2); none
  // is built in.
  static const char* mobileKeySetting(int environment);

  static ZoxSdkFeatureFlags& sharedInstance();
  // A flags object of its own (tests: a second start of the process).
  explicit ZoxSdkFeatureFlags(const std::filesystem::path& keychainDir = {});
  ~ZoxSdkFeatureFlags();

  void initializeFeatureFlagsFor(int environment);
  void initializeFeatureFlagsWithServerKey(const std::string& mobileKey);
  void updateClienteWithInformation(const nlohmann::json& attributes);
  bool isFeatureTurnedOn(const std::string& flag, bool fallback);

  bool ZoxSdkFeatureFlag_Tarsel();
  void setZoxSdkFeatureFlag_Tarsel(bool on) { setFlag(kTarsel, on); }
  bool ZoxSdkFeatureFlag_iPadCustomResolution();
  void setZoxSdkFeatureFlag_iPadCustomResolution(bool on) { setFlag(kCustomResolution, on); }
  bool ZoxSdkFeatureFlag_EnhancedTdReceiveThreadExit();
  void setZoxSdkFeatureFlag_EnhancedTdReceiveThreadExit(bool on) { setFlag(kEnhancedTdReceiveThreadExit, on); }

  void zoxsdkReadFeatureFlags();
  void persistAllFlags();
  bool persistValue(bool value, const std::string& flag);
  bool retrivePersistedValue(bool* target, const std::string& flag);
  bool persistClientKey();

  platform::SerialQueue& queue() { return queue_; }

 private:
  void setFlag(const std::string& flag, bool on);
  // The table's value of flag into field (an absent entry is NO).
  void readFlag(const std::string& flag, bool& field);

  std::filesystem::path keychainDir_;
  std::mutex mu_;  // the table and the fields: the refresh and the getters run on different threads
  std::optional<std::map<std::string, bool>> persistantFlags_;
  bool flagTarsel_ = true;
  bool flagCustomResolution_ = true;
  bool flagEnhancedExit_ = false;
  bool rememberedCustomResolution_ = false;
  bool customResolutionSeen_ = false;
  std::unique_ptr<EngineSdkFeatureFlagClient> client_;
  std::string defaultMobileKey_;  // the development key, used on the queue
  platform::NotificationCenter::Token observer_ = 0;
  platform::SerialQueue queue_;
};
