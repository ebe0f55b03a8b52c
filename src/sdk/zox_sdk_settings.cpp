/*
 * Keeps the session settings in memory and in step with the manager's settings store, through one
 * table that ties each store key to a member. Construction fills in defaults that depend on the
 * device. setUserSettingsDefaults() then writes the values whose keys the store lacks and
 * refreshes, while updateFromUserDefaults() loads what is stored, repairs resolution modes that do
 * not fit the device and passes mouse changes to the hooks. A flag keeps a refresh from running
 * while defaults are being written, and the order of the table matters to the refresh.
 */
#include "sdk/zox_sdk_settings.h"

#include <variant>

#include "engine/core/host_glue.h"
#include "platform/device_environment.h"
#include "sdk/companion_hooks.h"
#include "sdk/device_details.h"
#include "sdk/feature_flags.h"
#include "sdk/input/keyboard_keys.h"
#include "sdk/sdk_log.h"
#include "sdk/zox_sdk_manager.h"

namespace {

enum class StoreType { Bool, Integer, Double };
// Limits on when a key is used. Resolution and CustomSize need readsResolution(), and CustomSize
// is written only with the custom resolution flag on. Ios8 needs that system version. Never stops
// the default from being written, but a stored value is still read.
enum class Only { Always, Resolution, CustomSize, Ios8, Never };

bool isTablet() { return platform::DeviceEnvironment::current().isPad(); }
// A large tablet is also a tablet, so tests for the large one must come before the general case.
bool isLargeTablet() { return isTablet() && ZoxSdkDevice::isDeviceiPadPro(); }

}  // namespace

// Ties a store key to a member. The variant lets one table point at members of four types, and
// std::visit picks the right one. The store type is separate from the member's type, so a bool
// member can be stored as an integer.
struct ZoxSdkSettings::Key {
  const char* key;
  StoreType type;
  std::variant<bool ZoxSdkSettings::*, int32_t ZoxSdkSettings::*, uint32_t ZoxSdkSettings::*,
               uint64_t ZoxSdkSettings::*>
      member;
  Only only = Only::Always;
};

// The refresh goes through this table from top to bottom and relies on two orders: the resolution
// mode comes before its height and width, and the log level comes before
// settings_networkStatusEnabled. The key texts are the names in the store, so changing one leaves
// values saved under the old text unread.
const ZoxSdkSettings::Key ZoxSdkSettings::kKeys[] = {
    {"settings_keyboard_options", StoreType::Double, &ZoxSdkSettings::keyboardOptions_},
    {"settings_resolution", StoreType::Integer, &ZoxSdkSettings::resolution_, Only::Resolution},
    {"settings_resolution_height", StoreType::Integer, &ZoxSdkSettings::resolution_height_, Only::CustomSize},
    {"settings_resolution_width", StoreType::Integer, &ZoxSdkSettings::resolution_width_, Only::CustomSize},
    {"settings_hide_status_bar", StoreType::Bool, &ZoxSdkSettings::hideStatusBar_},
    {"settings_tap_feedback", StoreType::Bool, &ZoxSdkSettings::tapFeedback_},
    {"settings_audio_stream", StoreType::Bool, &ZoxSdkSettings::audioStream_},
    {"settings_multimedia_enabled", StoreType::Bool, &ZoxSdkSettings::multimediaEnabled_},
    {"settings_multimedia_bitrate", StoreType::Integer, &ZoxSdkSettings::videoBitRate_},
    {"settings_client_drive", StoreType::Bool, &ZoxSdkSettings::clientDrive_},
    {"settings_confirm_exit", StoreType::Bool, &ZoxSdkSettings::confirmExit_},
    {"settings_stay_awake", StoreType::Bool, &ZoxSdkSettings::stayAwake_},
    {"settings_external_display", StoreType::Bool, &ZoxSdkSettings::extDisplay_},
    {"settings_presentation_mode", StoreType::Bool, &ZoxSdkSettings::presentationMode_},
    {"settings_scrolling_on", StoreType::Bool, &ZoxSdkSettings::scrollingOn_},
    {"settings_multitouch_on", StoreType::Bool, &ZoxSdkSettings::multitouchOn_},
    {"settings_session_sharing", StoreType::Bool, &ZoxSdkSettings::sessionSharing_},
    {"settings_automatic_keyboard", StoreType::Bool, &ZoxSdkSettings::automaticKeyboard_},
    {"settings_native_combobox", StoreType::Bool, &ZoxSdkSettings::nativeCombobox_},
    {"settings_use_unicode_keyboard", StoreType::Bool, &ZoxSdkSettings::useUnicodeKB_},
    {"settings_log_maxLogLevel", StoreType::Integer, &ZoxSdkSettings::maxLogLevel_},
    {"settings_log_logDestination", StoreType::Integer, &ZoxSdkSettings::logDestination_},
    {"settings_log_maxNumberOfLogFiles", StoreType::Integer, &ZoxSdkSettings::maxNumberOfLogFiles_},
    {"settings_log_maxSizeOfLogFile", StoreType::Integer, &ZoxSdkSettings::maxSizeOfLogFile_},
    {"settings_mobile_window_fullscreen", StoreType::Integer, &ZoxSdkSettings::mobileWindow_},
    {"settings_allow_keyboard_extensions", StoreType::Integer, &ZoxSdkSettings::allowKeyboardExtensions_,
     Only::Ios8},
    {"settings_allow_Q9_mouse", StoreType::Bool, &ZoxSdkSettings::allowQ9Mouse_},
    {"settings_left_handed_Q9_mouse", StoreType::Bool, &ZoxSdkSettings::leftHandedQ9Mouse_},
    {"settings_q9MouseSpeed", StoreType::Integer, &ZoxSdkSettings::q9MouseSpeed_},
    {"settings_Q9_mouse_server_side_cursor", StoreType::Integer, &ZoxSdkSettings::q9MouseServerSideCursor_,
     Only::Never},
    {"settings_use_local_proxy;", StoreType::Bool, &ZoxSdkSettings::useLocalProxy_},
    {"settings_webcam_permission;", StoreType::Bool, &ZoxSdkSettings::webcamUsePermitted_},
    {"settings_webcam_selected_encoder;", StoreType::Integer, &ZoxSdkSettings::webcamSelectedEncoder_},
    {"settings_allow_front_camera_use;", StoreType::Bool, &ZoxSdkSettings::frontCameraUsePermitted_},
    {"settings_usesSmartCardInsideSession", StoreType::Bool, &ZoxSdkSettings::useSmartCardInsideSession_},
    {"settings_cgpEnabled", StoreType::Bool, &ZoxSdkSettings::cgpEnabled_},
    {"settings_networkStatusEnabled", StoreType::Bool, &ZoxSdkSettings::networkStatusIndicatorEnabled_},
    {"settings_allowUdp", StoreType::Bool, &ZoxSdkSettings::allowUdp_},
    {"settings_readUdpStackParameters", StoreType::Bool, &ZoxSdkSettings::readUdpStackParameters_},
};

const char* const* ZoxSdkSettings::keys(size_t* count) {
  // Built once and kept for the life of the program, so the returned pointer stays valid. The
  // names are in table order, and count may be null.
  static std::vector<const char*> names = [] {
    std::vector<const char*> v;
    for (const Key& k : kKeys) v.push_back(k.key);
    return v;
  }();
  if (count) *count = names.size();
  return names.data();
}

ZoxSdkSettings& ZoxSdkSettings::sharedInstance() {
  // Allocated and not deleted, so it can still be used while other static objects are being
  // destroyed.
  static ZoxSdkSettings* instance = new ZoxSdkSettings();
  return *instance;
}

ZoxSdkSettings::ZoxSdkSettings() { initializeOnce(); }

bool ZoxSdkSettings::customResolutionFlag() const {
  return ZoxSdkFeatureFlags::sharedInstance().ZoxSdkFeatureFlag_iPadCustomResolution();
}

// Tablets without a rear camera keep their initial resolution values.
bool ZoxSdkSettings::readsResolution() const { return !isTablet() || ZoxSdkDevice::hasRearCamera(); }

void ZoxSdkSettings::initializeOnce() {
  bool tablet = isTablet(), large = isLargeTablet();
  initKeyboardOptions();

  resolution_height_ = resolution_width_ = 0;
  // Picks the starting mode. Without the custom flag a phone gets 3, a large tablet 4 and another
  // tablet 1. With it a phone still gets 3, a large tablet 1 with 1600 by 1200, and another tablet
  // 5 with 1024 by 768.
  if (!customResolutionFlag()) {
    resolution_ = !tablet ? 3 : large ? 4 : 1;
  } else if (!tablet) {
    resolution_ = 3;
  } else if (large) {
    resolution_ = 1, resolution_width_ = 1600, resolution_height_ = 1200;
  } else {
    resolution_ = 5, resolution_width_ = 1024, resolution_height_ = 768;
  }
  multitouchOn_ = sessionSharing_ = mobileWindow_ = tablet;
  q9MouseSpeed_ = large ? 200 : 100;
  if (!ZoxSdkDevice::isIos8OrLater()) allowKeyboardExtensions_ = false;
  // The last-seen values start equal to the defaults, so the first refresh calls the mouse hooks
  // only where a stored value differs.
  lastAllowQ9Mouse_ = allowQ9Mouse_;
  lastLeftHandedQ9Mouse_ = leftHandedQ9Mouse_;
  lastQ9MouseServerSideCursor_ = q9MouseServerSideCursor_;
  isSettingUserDefaults_ = false;
}

// Stores the member's present value, converted to the key's store type. This is the factory
// default only as long as nothing has changed the member.
void ZoxSdkSettings::write(const Key& k) {
  ZoxSdkManager& m = ZoxSdkManager::sharedInstance();
  std::visit(
      [&](auto member) {
        auto v = this->*member;
        switch (k.type) {
          case StoreType::Bool: m.setSettingsBool(bool(v), k.key); break;
          case StoreType::Integer: m.setSettingsInteger(int32_t(v), k.key); break;
          case StoreType::Double: m.setSettingsDouble(double(v), k.key); break;
        }
      },
      k.member);
}

void ZoxSdkSettings::read(const Key& k) {
  ZoxSdkManager& m = ZoxSdkManager::sharedInstance();
  std::visit(
      [&](auto member) {
        using T = std::remove_reference_t<decltype(this->*member)>;
        switch (k.type) {
          case StoreType::Bool: this->*member = T(m.getSettingsBoolForKey(k.key)); break;
          case StoreType::Integer:
            // Only the low byte decides for a bool: a stored 256 has a low byte of 0 and reads as
            // false, 257 reads as true.
            if constexpr (std::is_same_v<T, bool>)
              this->*member = uint8_t(m.getSettingsIntegerForKey(k.key)) != 0;  // cut to one byte
            else
              this->*member = T(m.getSettingsIntegerForKey(k.key));
            break;
          case StoreType::Double: {
            // The keyboard mask is a 64-bit value stored as a double, which is exact as long as
            // the set bits lie below bit 53. Negative numbers and NaN become 0, because converting
            // a negative double to an unsigned type is undefined.
            double d = m.getSettingsDoubleForKey(k.key);
            this->*member = d > 0 ? T(d) : T(0);
            break;
          }
        }
      },
      k.member);
}

void ZoxSdkSettings::setUserSettingsDefaults() {
  ZoxSdkManager& m = ZoxSdkManager::sharedInstance();
  // While this is set, updateFromUserDefaults() returns at once, so a refresh set off by one of
  // these writes cannot load a store that is only partly filled.
  isSettingUserDefaults_ = true;
  bool custom = customResolutionFlag();
  for (const Key& k : kKeys) {
    if (k.only == Only::Never) continue;
    if (k.only == Only::Resolution && !readsResolution()) continue;
    if (k.only == Only::CustomSize && !(custom && readsResolution())) continue;
    if (k.only == Only::Ios8 && !ZoxSdkDevice::isIos8OrLater()) continue;
    // Only missing keys are written; a value the user has stored is left alone.
    if (!m.getSettingsObjectForKey(k.key)) write(k);
  }
  // Must be cleared before the refresh below, which would otherwise do nothing.
  isSettingUserDefaults_ = false;
  updateFromUserDefaults();
}

// Loads the stored values into the members. A key missing from the store leaves its member as it
// is, except for the keyboard extensions, which are reset to false first.
void ZoxSdkSettings::updateFromUserDefaults() {
  if (isSettingUserDefaults_) return;
  ZoxSdkManager& m = ZoxSdkManager::sharedInstance();
  bool tablet = isTablet(), large = isLargeTablet();
  bool repaired = false;
  for (const Key& k : kKeys) {
    std::string key = k.key;
    bool resolutionKey = k.only == Only::Resolution || k.only == Only::CustomSize;
    if (resolutionKey && !readsResolution()) continue;
    if (k.only == Only::Ios8) {
      // Reset before the read, so that extensions are allowed only if the store says so, and not
      // at all on a system older than iOS 8.
      allowKeyboardExtensions_ = false;
      if (!ZoxSdkDevice::isIos8OrLater()) continue;
    }
    if (m.getSettingsObjectForKey(k.key)) read(k);

    if (k.only == Only::Resolution && tablet) {
      bool custom = customResolutionFlag();
      // On tablets, modes 0 and 2 to 4 do not go with the custom flag, and modes from 5 up do not
      // go without it. For example, a stored 3 with the flag on becomes 1 with 1600 by 1200 on a
      // large tablet and 5 with 1024 by 768 on another. Height and width follow in the table, so
      // stored sizes still replace the ones set here.
      if (custom && (resolution_ == 0 || (resolution_ >= 2 && resolution_ <= 4))) {
        if (large)
          resolution_ = 1, resolution_width_ = 1600, resolution_height_ = 1200;
        else
          resolution_ = 5, resolution_width_ = 1024, resolution_height_ = 768;
        // The repaired mode is stored at once, since setUserSettingsDefaults() skips keys that
        // already have a value.
        m.setSettingsInteger(int32_t(resolution_), k.key);
        repaired = true;
      } else if (!custom && resolution_ >= 5) {
        resolution_ = large ? 4 : 1;
        m.setSettingsInteger(int32_t(resolution_), k.key);
        repaired = true;
      }
    }
    if (key == "settings_networkStatusEnabled") {
      // The network status key only marks the place for this step; the log level read earlier in
      // the same pass decides. Level 5 disables, level 6 enables, and this is repeated on every
      // refresh.
      if (maxLogLevel_ < 6) {
        SDK_LOG(4, "updateFromUserDefaults: Disabling VaRodiv.");
        ZoxSdkManager::vaRodivDisable();
      } else {
        SDK_LOG(4, "updateFromUserDefaults: Enabling VaRodiv.");
        ZoxSdkManager::vaRodivEnable();
      }
    }
  }
  updateQ9MouseState();
  // Writes the keys still missing, such as a width and height just set by the repair, and
  // refreshes again. The second pass reads back a mode that fits, so it repairs nothing and the
  // recursion ends.
  if (repaired) setUserSettingsDefaults();
}

void ZoxSdkSettings::initKeyboardOptions() {
  keyboardOptions_ = 0;
  // Each default key is a bit number: keys 0 and 3 would give 1 + 8 = 9. The numbers must be below
  // 64 for the shift to be defined.
  for (uint32_t k : ZOXKeyboardKeys::sharedInstance().defaultKeys()) keyboardOptions_ |= uint64_t(1) << k;
  std::string loc = ZoxSdkDevice::preferredLocalization();
  // Japanese, simplified Chinese and Korean also get bit 23. The comparison is exact, so another
  // spelling of the same language does not match.
  if (loc == "ja" || loc == "zh_CN" || loc == "ko") keyboardOptions_ |= uint64_t(1) << 23;
}

void ZoxSdkSettings::setCustomKeyboardOption(int bit) {
  // Bits outside 0 to 63 are ignored, as shifting by them is undefined. Only the member changes
  // here; the store is not written.
  if (bit >= 0 && bit < 64) keyboardOptions_ |= uint64_t(1) << bit;
}
void ZoxSdkSettings::clearCustomKeyboardOption(int bit) {
  if (bit >= 0 && bit < 64) keyboardOptions_ &= ~(uint64_t(1) << bit);
}
bool ZoxSdkSettings::isCustomKeyboardOptionSet(int bit) const {
  // A bit outside the range counts as not set.
  return bit >= 0 && bit < 64 && (keyboardOptions_ >> bit) & 1;
}

ZoxSdkResolutionPoint ZoxSdkSettings::getResolutionAsPointForCustomResolutionFeature() const {
  // These modes give the pair -2, -2 and ignore the stored size, even mode 5 with its 1024 by 768.
  // Other modes use height and width, in that order.
  switch (resolution_) {
    case 0: case 1: case 5: case 6: case 7: return {-2, -2};
    default: break;
  }
  // Only the low 16 bits count, because the result is 16 bits wide: a height of 65536 is taken as
  // zero. If either side is zero, the whole pair falls back to 768 by 1024.
  if ((resolution_height_ & 0xFFFF) == 0 || (resolution_width_ & 0xFFFF) == 0) return {768, 1024};
  return {int16_t(resolution_height_), int16_t(resolution_width_)};
}

ZoxSdkResolutionPoint ZoxSdkSettings::getResolutionAsPoint() const {
  // With the flag on, the fixed sizes below are not used at all.
  if (customResolutionFlag()) return getResolutionAsPointForCustomResolutionFeature();
  if (resolution_ <= 1) return {-2, -2};
  // The same mode number means different sizes by device: mode 4 is 1200 by 1600 on a tablet and
  // 720 by 1280 on a phone, height first.
  if (isTablet()) {
    switch (resolution_) {
      case 2: return {800, 1280};
      case 3: return {900, 1440};
      case 4: return {1200, 1600};
      default: return {-2, -2};  // repaired by every refresh before use
    }
  }
  switch (resolution_) {
    case 2: return {620, 980};
    case 3: return {768, 1024};
    case 4: return {720, 1280};
    // On a phone, modes above 4 get the same size as mode 3.
    default: return {768, 1024};
  }
}

// Calls the hooks only for settings that differ from the last call, so it can run after every
// refresh without setting the mouse up again.
void ZoxSdkSettings::updateQ9MouseState() {
  SdkCompanionHooks& h = Sdk_companions();
  if (allowQ9Mouse_ != lastAllowQ9Mouse_) {
    lastAllowQ9Mouse_ = allowQ9Mouse_;
    if (allowQ9Mouse_) {
      Sdk_call(h.q9ReAddMouseView);
      Sdk_call(h.q9InitMouse);
      // The mouse view and the mouse are set up first; the cursor is shown only if a mouse is
      // connected by then.
      if (h.q9MouseConnected && h.q9MouseConnected()) Sdk_call(h.q9ShowCursor);
    } else {
      // Only tablets are told to drop the indicator. The cursor is hidden before the mouse is
      // cleaned up.
      if (isTablet()) Sdk_call(h.q9ShowMouseIndicator, false);
      Sdk_call(h.q9HideCursor);
      Sdk_call(h.q9CleanUpMouse);
    }
  }
  if (leftHandedQ9Mouse_ != lastLeftHandedQ9Mouse_) {
    lastLeftHandedQ9Mouse_ = leftHandedQ9Mouse_;
    Sdk_call(h.q9SetMouseOrientation, leftHandedQ9Mouse_);
  }
  if (q9MouseServerSideCursor_ != lastQ9MouseServerSideCursor_) {
    lastQ9MouseServerSideCursor_ = q9MouseServerSideCursor_;
    Sdk_call(h.q9SetShowServerSideCursor, q9MouseServerSideCursor_);
  }
}

bool ZoxSdkSettings::isUdtBeingUsed() const { return Engine_isUdtInUse(); }

void ZoxSdkSettings::protocolDidChangeToGallwind() {
  platform::NotificationCenter::defaultCenter().post(ZOXNot_ProtocolChangedToGallwindNotification);
}
