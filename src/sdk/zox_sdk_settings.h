#pragma once
// The session SDK's settings in memory, kept in step with the host's settings
// store through the manager's relay: defaults written for keys the store
// lacks, every key the store holds read back on a refresh. Also the
// resolution size, the custom keyboard options, the Bluetooth-mouse state and
// the trace switch that follows the log level.

#include <cstdint>
#include <string>

#include "platform/notification_center.h"

inline constexpr const char* ZOXNot_ProtocolChangedToGallwindNotification =
    "ZOXNot_ProtocolChangedToGallwindNotification";
// A developer's switch of the Logs settings: the session screen lays the
// multimedia overlay over the session.
inline constexpr const char* kMultimediaOverlayKey = "settings_multimedia_overlay";

struct ZoxSdkResolutionPoint {
  int16_t vertical, horizontal;  // (-2, -2): fit the screen
  bool operator==(const ZoxSdkResolutionPoint&) const = default;
};

#define ZOX_SDK_SETTING(Type, name, Name) \
 public:                                  \
  Type name() const { return name##_; }   \
  void set##Name(Type v) { name##_ = v; } \
                                          \
 private:                                 \
  Type name##_

class ZoxSdkSettings {
 public:
  static ZoxSdkSettings& sharedInstance();
  // A settings object of its own, initialised for the current device (tests).
  ZoxSdkSettings();

  void setUserSettingsDefaults();
  void updateFromUserDefaults();
  // The default keys' option bits (and the IME bit for ja, zh_CN, ko).
  void initKeyboardOptions();
  void setCustomKeyboardOption(int bit);
  void clearCustomKeyboardOption(int bit);
  bool isCustomKeyboardOptionSet(int bit) const;
  ZoxSdkResolutionPoint getResolutionAsPoint() const;
  ZoxSdkResolutionPoint getResolutionAsPointForCustomResolutionFeature() const;
  void updateQ9MouseState();
  bool isUdtBeingUsed() const;
  void protocolDidChangeToGallwind();

  ZOX_SDK_SETTING(uint64_t, keyboardOptions, KeyboardOptions) = 0;
  ZOX_SDK_SETTING(uint32_t, resolution, Resolution) = 0;
  ZOX_SDK_SETTING(uint32_t, resolution_height, Resolution_height) = 0;
  ZOX_SDK_SETTING(uint32_t, resolution_width, Resolution_width) = 0;
  ZOX_SDK_SETTING(bool, hideStatusBar, HideStatusBar) = true;
  ZOX_SDK_SETTING(bool, tapFeedback, TapFeedback) = true;
  ZOX_SDK_SETTING(bool, audioStream, AudioStream) = true;
  ZOX_SDK_SETTING(bool, multimediaEnabled, MultimediaEnabled) = false;
  ZOX_SDK_SETTING(uint32_t, videoBitRate, VideoBitRate) = 0;
  ZOX_SDK_SETTING(bool, clientDrive, ClientDrive) = false;
  ZOX_SDK_SETTING(bool, confirmExit, ConfirmExit) = false;
  ZOX_SDK_SETTING(bool, stayAwake, StayAwake) = false;
  ZOX_SDK_SETTING(bool, extDisplay, ExtDisplay) = false;
  ZOX_SDK_SETTING(bool, presentationMode, PresentationMode) = false;
  ZOX_SDK_SETTING(bool, scrollingOn, ScrollingOn) = false;
  ZOX_SDK_SETTING(bool, multitouchOn, MultitouchOn) = false;
  ZOX_SDK_SETTING(bool, sessionSharing, SessionSharing) = false;
  ZOX_SDK_SETTING(bool, automaticKeyboard, AutomaticKeyboard) = true;
  ZOX_SDK_SETTING(bool, nativeCombobox, NativeCombobox) = true;
  ZOX_SDK_SETTING(bool, useUnicodeKB, UseUnicodeKB) = true;
  ZOX_SDK_SETTING(int32_t, maxLogLevel, MaxLogLevel) = 4;
  ZOX_SDK_SETTING(int32_t, logDestination, LogDestination) = 1;
  ZOX_SDK_SETTING(int32_t, maxNumberOfLogFiles, MaxNumberOfLogFiles) = 2;
  ZOX_SDK_SETTING(int32_t, maxSizeOfLogFile, MaxSizeOfLogFile) = 2;
  ZOX_SDK_SETTING(bool, mobileWindow, MobileWindow) = false;
  ZOX_SDK_SETTING(bool, allowKeyboardExtensions, AllowKeyboardExtensions) = false;
  ZOX_SDK_SETTING(bool, allowQ9Mouse, AllowQ9Mouse) = false;
  ZOX_SDK_SETTING(bool, leftHandedQ9Mouse, LeftHandedQ9Mouse) = false;
  ZOX_SDK_SETTING(int32_t, q9MouseSpeed, Q9MouseSpeed) = 100;
  ZOX_SDK_SETTING(bool, q9MouseServerSideCursor, Q9MouseServerSideCursor) = true;
  ZOX_SDK_SETTING(bool, useLocalProxy, UseLocalProxy) = true;
  ZOX_SDK_SETTING(bool, webcamUsePermitted, WebcamUsePermitted) = false;
  ZOX_SDK_SETTING(uint32_t, webcamSelectedEncoder, WebcamSelectedEncoder) = 0;
  ZOX_SDK_SETTING(bool, frontCameraUsePermitted, FrontCameraUsePermitted) = false;
  ZOX_SDK_SETTING(bool, useSmartCardInsideSession, UseSmartCardInsideSession) = false;
  ZOX_SDK_SETTING(bool, cgpEnabled, CgpEnabled) = true;
  ZOX_SDK_SETTING(bool, networkStatusIndicatorEnabled, NetworkStatusIndicatorEnabled) = false;
  ZOX_SDK_SETTING(bool, allowUdp, AllowUdp) = true;
  ZOX_SDK_SETTING(bool, readUdpStackParameters, ReadUdpStackParameters) = false;

 public:
  // The settings' keys in table order (tests, the host's screens).
  static const char* const* keys(size_t* count);

 private:
  struct Key;
  static const Key kKeys[];
  void initializeOnce();
  bool customResolutionFlag() const;
  bool readsResolution() const;
  void write(const Key& k);
  void read(const Key& k);

  bool isSettingUserDefaults_ = false;
  bool lastAllowQ9Mouse_ = false;
  bool lastLeftHandedQ9Mouse_ = false;
  bool lastQ9MouseServerSideCursor_ = true;
};

#undef ZOX_SDK_SETTING
