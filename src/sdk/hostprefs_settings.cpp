/*
 * Answers the SDK's typed settings reads from the host preferences, passing false or 0 as the
 * fallback for flags and numbers.
 */
#include "sdk/hostprefs_settings.h"

std::optional<bool> HostPrefsSettingsDelegate::getSettingsBoolForKey(const std::string& key) {
  return prefs_.boolean(key, false);
}

std::optional<int32_t> HostPrefsSettingsDelegate::getSettingsIntegerForKey(const std::string& key) {
  return int32_t(prefs_.integer(key, 0));
}

std::optional<double> HostPrefsSettingsDelegate::getSettingsDoubleForKey(const std::string& key) {
  return prefs_.real(key, 0);
}

// A key already stored keeps its value, so registering again does not undo a changed setting.
void HostPrefsSettingsDelegate::registerSettingsDefaults(const Json& defaults) {
  if (!defaults.is_object()) return;
  platform::HostPrefs::Batch batch(prefs_);
  for (auto it = defaults.begin(); it != defaults.end(); ++it)
    if (!prefs_.contains(it.key())) prefs_.set(it.key(), it.value());
}
