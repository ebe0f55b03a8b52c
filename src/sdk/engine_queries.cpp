#include "sdk/engine_queries.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "platform/device_environment.h"
#include "sdk/app_delegate.h"
#include "sdk/callouts.h"
#include "sdk/companion_hooks.h"
#include "sdk/device_details.h"
#include "sdk/feature_flags.h"
#include "sdk/sdk_log.h"
#include "sdk/session_screen.h"
#include "sdk/zox_sdk_settings.h"

namespace {

// The buffer sizes without the custom-resolution flag, and when the main
// screen reports no size.
constexpr uint32_t kDecodeWidth = 1900, kDecodeHeight = 1200;

SdkScreenSize mainScreenBounds() {
  platform::ui::Rect r = platform::DeviceEnvironment::current().screenBounds();
  return {r.size.width, r.size.height};
}

std::atomic<SdkScreenResolutionProvider> gScreenResolution{mainScreenBounds};

bool customResolutionFlag() { return ZoxSdkFeatureFlags::sharedInstance().ZoxSdkFeatureFlag_iPadCustomResolution(); }

// A delegate answer, 0 (with the log line) without the delegate.
template <typename F>
int32_t delegateAnswer(const char* function, F read) {
  ZoxSdkAppDelegate* d = Callout_appDelegate();
  if (!d) {
    Callout_logMissing(function, kCalloutLogError);
    return 0;
  }
  return read(*d) ? 1 : 0;
}

template <typename F>
int32_t settingAnswer(int32_t without, F read) {
  ZoxSdkSettings* s = Callout_settings();
  return s ? (read(*s) ? 1 : 0) : without;
}

// The long side of the main screen in device pixels.
uint32_t nativeLongSide() {
  platform::DeviceEnvironment& env = platform::DeviceEnvironment::current();
  platform::ui::Rect r = env.screenBounds();
  double side = std::max(r.size.width, r.size.height) * env.screenScale();
  return side > 0 && side < 4294967295.0 ? uint32_t(side) : 0;
}

uint32_t maxDecode(uint32_t withoutFlag) {
  if (!customResolutionFlag()) return withoutFlag;
  uint32_t side = nativeLongSide();
  // A zero-sized buffer would refuse every frame.
  return side ? side : withoutFlag;
}

}  // namespace

void Sdk_setScreenResolutionProvider(SdkScreenResolutionProvider provider) {
  gScreenResolution = provider ? provider : mainScreenBounds;
}

// ============================================================ settings

int32_t IsAudioStreamEnabled() { return settingAnswer(-1, [](ZoxSdkSettings& s) { return s.audioStream(); }); }
int32_t IsMultimediaEnabled() { return settingAnswer(-1, [](ZoxSdkSettings& s) { return s.multimediaEnabled(); }); }
int32_t IsClientDriveEnabled() { return settingAnswer(0, [](ZoxSdkSettings& s) { return s.clientDrive(); }); }
int32_t IsCgpEnabled() { return settingAnswer(1, [](ZoxSdkSettings& s) { return s.cgpEnabled(); }); }

int32_t allowUDP() {
  if (!ZoxSdkFeatureFlags::sharedInstance().ZoxSdkFeatureFlag_Tarsel()) {
    SDK_TRACE("Tarsel feature flag is tuned off");
    SDK_LOG(6, "Tarsel feature flag is turned off");
    return 0;
  }
  return settingAnswer(1, [](ZoxSdkSettings& s) { return s.allowUdp(); });
}

int32_t ShouldReadUdpStackParameters() {
  return settingAnswer(0, [](ZoxSdkSettings& s) { return s.readUdpStackParameters(); });
}

void GetResolutionSetting(uint32_t* packed) {
  if (!packed) return;
  ZoxSdkSettings* s = Callout_settings();
  if (!s) {
    *packed = 0xFFFFFFFF;
    return;
  }
  ZoxSdkResolutionPoint p = s->getResolutionAsPoint();
  *packed = uint32_t(uint16_t(p.horizontal)) << 16 | uint16_t(p.vertical);
}

int32_t UseUnicodeKeyboard() { return settingAnswer(0, [](ZoxSdkSettings& s) { return s.useUnicodeKB(); }); }
int32_t IsAutomaticKeyboardEnabled() {
  return settingAnswer(0, [](ZoxSdkSettings& s) { return s.automaticKeyboard(); });
}

int32_t IsNativeComboboxEnabled() {
  double distance = 0;
  if (ZoxSdkAppDelegate* d = Callout_appDelegate()) {
    // No screen reads as a zoom of 0.
    SessionScreen* screen = d->sessionViewController();
    distance = std::fabs((screen ? screen->sessionZoomScale() : 0.0) - 1.0);
  } else {
    Callout_logMissing(__func__, kCalloutLogDebug1);
  }
  ZoxSdkSettings* s = Callout_settings();
  int32_t candidate = s && s->nativeCombobox() && distance < 0.01 ? 1 : 0;
  const SdkCompanionHooks& h = Sdk_companions();
  if ((s && s->extDisplay()) || (h.q9MouseConnected && h.q9MouseConnected())) {
    SDK_LOG(3, "Disabling combo box remoting because Q9 mouse is connected or external display is enabled");
    return 0;
  }
  return candidate;
}

int32_t IsEnhancedTdReceiveThreadExitEnabled() {
  return ZoxSdkFeatureFlags::sharedInstance().ZoxSdkFeatureFlag_EnhancedTdReceiveThreadExit() ? 1 : 0;
}

void NotifyProtocolChangedToGallwind() {
  if (ZoxSdkSettings* s = Callout_settings()) s->protocolDidChangeToGallwind();
}

// ============================================================ device and screen

int32_t isDeviceiPad() { return delegateAnswer(__func__, [](ZoxSdkAppDelegate& d) { return d.isDeviceiPad(); }); }
int32_t isDeviceiPad_2() { return delegateAnswer(__func__, [](ZoxSdkAppDelegate& d) { return d.isDeviceiPad_2(); }); }
int32_t currentAppCanShareSession() {
  return delegateAnswer(__func__, [](ZoxSdkAppDelegate& d) { return d.currentAppCanShareSession(); });
}
int32_t Mac_isActiveApp() {
  return delegateAnswer(__func__, [](ZoxSdkAppDelegate& d) { return d.isApplicationActive(); });
}

void GetIosVersion(int32_t* major, int32_t* minor, int32_t* patch) {
  platform::DeviceEnvironment& env = platform::DeviceEnvironment::current();
  int32_t* out[3] = {major, minor, patch};
  for (int i = 0; i < 3; ++i)
    if (out[i]) *out[i] = env.systemVersionComponent(i);
}

void GetSessionContainerSize(int32_t* width, int32_t* height) {
  SessionScreen* s = Callout_sessionScreen();
  if (width) *width = s ? int32_t(std::trunc(s->containerViewWidth())) : 0;
  if (height) *height = s ? int32_t(std::trunc(s->containerViewHeight())) : 0;
}

int32_t IsExtDisplayConnected() {
  SessionScreen* s = Callout_sessionScreen();
  return s && s->isExtDisplayConnected() ? 1 : 0;
}

int32_t GetSessionResolutionMode() {
  ZoxSdkSettings* s = Callout_settings();
  int32_t resolution = s ? int32_t(s->resolution()) : 0;
  bool pro = ZoxSdkDevice::isDeviceiPadPro();
  if (customResolutionFlag()) {
    if (resolution != 0) return 3;
    return pro ? 1 : isDeviceiPad() ? 5 : 0;
  }
  if (resolution == 0) return pro ? 4 : 0;
  if (resolution == 1) return 1;
  return isDeviceiPad() ? resolution + 6 : resolution;
}

void GetSessionResolutionSize(int32_t* height, int32_t* width) {
  ZoxSdkSettings* s = Callout_settings();
  uint32_t resolution = s ? s->resolution() : 0;
  if (resolution == 0) resolution = ZoxSdkDevice::isDeviceiPadPro() ? 1 : 3;
  int32_t h = 620, w = 980;
  switch (resolution) {
    case 1: case 5: case 6: case 7: {
      SdkScreenSize size = gScreenResolution.load()();
      h = int32_t(std::trunc(size.height));
      w = int32_t(std::trunc(size.width));
      break;
    }
    case 8:
      h = int32_t(s->resolution_height());
      w = int32_t(s->resolution_width());
      break;
    default: break;
  }
  if (height) *height = h;
  if (width) *width = w;
}

uint32_t GetMaxDecodeWidth() { return maxDecode(kDecodeWidth); }
uint32_t GetMaxDecodeHeight() { return maxDecode(kDecodeHeight); }
