#pragma once
// A settings store for the SDK over the host preferences: what a host without
// settings screens of its own (the PortivoiPad executable, tests) lends the
// manager as its settings delegate.

#include "platform/host_prefs.h"
#include "sdk/zox_sdk_manager.h"

class HostPrefsSettingsDelegate : public ZoxSdkSettingsProtocol {
 public:
  explicit HostPrefsSettingsDelegate(platform::HostPrefs& prefs) : prefs_(prefs) {}

  std::optional<bool> getSettingsBoolForKey(const std::string& key) override;
  std::optional<int32_t> getSettingsIntegerForKey(const std::string& key) override;
  std::optional<Json> getSettingsObjectForKey(const std::string& key) override { return prefs_.value(key); }
  std::optional<double> getSettingsDoubleForKey(const std::string& key) override;
  void setSettingsBool(bool v, const std::string& key) override { prefs_.setBool(key, v); }
  void setSettingsInteger(int32_t v, const std::string& key) override { prefs_.setInteger(key, v); }
  void setSettingsObject(const Json& v, const std::string& key) override { prefs_.set(key, v); }
  void setSettingsDouble(double v, const std::string& key) override { prefs_.setReal(key, v); }
  void registerSettingsDefaults(const Json& defaults) override;

 private:
  platform::HostPrefs& prefs_;
};
