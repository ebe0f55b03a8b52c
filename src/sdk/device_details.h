#pragma once
// Device details for diagnostics and layout decisions: the model code and
// names, memory figures (from sysinfo and /proc), the fingerprint capability
// and the system version tests. The model code is the system's machine name
// (uname) unless a launcher or test sets one.

#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"

class ZoxSdkDevice {
 public:
  static std::string getSysInfoByName(const char* name);
  static std::string platform();
  static std::string hardwareModel();
  static std::string platformName(const std::string& code);
  static std::string hardwareModelName(const std::string& code);

  // Megabytes.
  static uint32_t totalMemory();
  static uint32_t userMemory();
  static uint32_t applicationMemory();  // 0xFFFFFFFF when it cannot be read
  static uint32_t freeMemory();

  // No fingerprint framework here: NO with the "class absent" error.
  static bool isTouchIDCapable(base::Error* error);
  static bool isDeviceiPadPro();
  static bool hasRearCamera();
  static float systemVersion();
  static bool isIos6OrEarlier() { return systemVersion() < 7; }
  static bool isIos7OrLater() { return systemVersion() >= 7; }
  static bool isIos8OrLater() { return systemVersion() >= 8; }
  static bool isIos9OrLater() { return systemVersion() >= 9; }
  static bool isIos10OrLater() { return systemVersion() >= 10; }

  // The application's first preferred localization ("ja", "zh_CN", "en"),
  // from LANGUAGE, LC_ALL, LC_MESSAGES or LANG.
  static std::string preferredLocalization();

  // Stand-ins a launcher or test sets before first use; empty restores.
  static void setMachineCode(const std::string& code);
  // The rear camera is the device environment's (set there or here).
  static void setRearCamera(bool present);
  static void setPreferredLocalization(const std::string& localization);
  // A fingerprint reader's answer in place of the absent framework's; an
  // empty function restores that.
  using TouchIDCapability = std::function<bool(base::Error* error)>;
  static void setTouchIDCapability(TouchIDCapability capability);
};
