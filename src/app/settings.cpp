#include "app/settings.h"

#include "platform/device_environment.h"
#include "platform/host_prefs.h"

Settings::Settings() {
  autoAddFavorites = platform::DeviceEnvironment::current().isPad();
  updateFromUserDefaults();
}

void Settings::updateFromUserDefaults() {
  auto& p = platform::HostPrefs::standard();
  if (p.contains(kFavoritesLayoutKey)) favoriteLayout = p.integer(kFavoritesLayoutKey);
  if (p.contains(kReconnectLogonKey)) reconnectLogon = p.boolean(kReconnectLogonKey);
  if (p.contains(kReconnectRefreshKey)) reconnectRefresh = p.boolean(kReconnectRefreshKey);
  if (p.contains(kAutoAddFavoritesKey)) autoAddFavorites = p.boolean(kAutoAddFavoritesKey);
}
