#pragma once
// A snapshot of the application's own four settings, read from the standard
// host preferences when it is made; a key that is present replaces the
// default whatever its value. Make a fresh one each time a value is needed.

#include <cstdint>

class Settings {
 public:
  static constexpr const char* kFavoritesLayoutKey = "settings_favorites_layout";
  static constexpr const char* kAutoAddFavoritesKey = "settings_auto_add_favorites";
  static constexpr const char* kReconnectLogonKey = "settings_reconnect_logon";
  static constexpr const char* kReconnectRefreshKey = "settings_reconnect_refresh";

  Settings();
  void updateFromUserDefaults();

  int64_t favoriteLayout = 1;
  bool autoAddFavorites = false;  // the tablet's default is YES
  bool reconnectLogon = false;
  bool reconnectRefresh = false;
};
