// The SDK's settings: defaults per device, the store round trip, resolution
// repair and size, keyboard options and the Bluetooth-mouse hooks.
#include <gtest/gtest.h>

#include <set>

#include "platform/device_environment.h"
#include "sdk/companion_hooks.h"
#include "sdk/device_details.h"
#include "sdk/feature_flags.h"
#include "sdk/hostprefs_settings.h"
#include "sdk/zox_sdk_manager.h"
#include "sdk/zox_sdk_settings.h"
#include "support/temp_dir.h"

namespace {

// Each case sets process-wide device state first and only then builds or refreshes a settings
// object, because the expected values follow the device kind and the custom-resolution flag. The
// fixture puts an in-memory preference store behind the SDK manager, so a test can plant a value
// and read it through the settings, or let the settings write and inspect the store. Some tests
// use the shared settings object, which outlives a test; others build a local one that starts from
// its defaults. The last test leaves the store aside and records the mouse hooks in call order.
enum class Kind { Phone, Tablet, TabletWithoutCamera, LargeTablet };

// Changes global device state that stays in place after the test, so a test that depends on the
// device calls this before it builds its settings. Phone, Tablet and TabletWithoutCamera share one
// machine code; the idiom or the camera flag tells them apart.
void becomeDevice(Kind k) {
  platform::DeviceEnvironment::current().setIdiom(k == Kind::Phone ? platform::UserInterfaceIdiom::Phone
                                                                   : platform::UserInterfaceIdiom::Pad);
  ZoxSdkDevice::setMachineCode(k == Kind::LargeTablet ? "iPad6,7" : "iPad5,3");
  ZoxSdkDevice::setRearCamera(k != Kind::TabletWithoutCamera);
}

void setCustomResolution(bool on) { ZoxSdkFeatureFlags::sharedInstance().setZoxSdkFeatureFlag_iPadCustomResolution(on); }

class SdkSettings : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    prefs_ = platform::HostPrefs::inMemory();
    store_ = std::make_unique<HostPrefsSettingsDelegate>(*prefs_);
    // The manager gets a raw pointer while the fixture keeps ownership, so the delegate must be
    // taken back before store_ is destroyed.
    ZoxSdkManager::sharedInstance().setDelegate(store_.get());
  }
  void TearDown() override {
    // The manager is a singleton and outlives the fixture; without this reset it would keep a
    // pointer to a destroyed store.
    ZoxSdkManager::sharedInstance().setDelegate(nullptr);
    TempDirTest::TearDown();
  }
  // Declared before store_, which is made from it: members are destroyed in reverse order, so the
  // delegate goes before its preferences.
  std::unique_ptr<platform::HostPrefs> prefs_;
  std::unique_ptr<HostPrefsSettingsDelegate> store_;
};

// The flag changes the expected defaults of tablets only. A plain tablet goes from 1 with no size
// to 5 with 1024 by 768, a large one from 4 to 1 with 1600 by 1200, and a phone stays at 3 with
// size 0.
TEST_F(SdkSettings, DefaultsPerDevice) {
  struct Case {
    const char* name;
    Kind kind;
    bool custom;
    uint32_t resolution, width, height;
    bool tabletOnly;  // multitouch, sharing, mobile windows
    int32_t mouseSpeed;
  } cases[] = {
      {"phone", Kind::Phone, false, 3, 0, 0, false, 100},
      {"tablet", Kind::Tablet, false, 1, 0, 0, true, 100},
      {"large tablet", Kind::LargeTablet, false, 4, 0, 0, true, 200},
      {"phone, custom resolution", Kind::Phone, true, 3, 0, 0, false, 100},
      {"tablet, custom resolution", Kind::Tablet, true, 5, 1024, 768, true, 100},
      {"large tablet, custom resolution", Kind::LargeTablet, true, 1, 1600, 1200, true, 200},
  };
  for (const auto& c : cases) {
    becomeDevice(c.kind);
    setCustomResolution(c.custom);
    // Built after the device and the flag are set and checked without reading the store, so these
    // are the constructor's own values.
    ZoxSdkSettings s;
    EXPECT_EQ(s.resolution(), c.resolution) << c.name;
    EXPECT_EQ(s.resolution_width(), c.width) << c.name;
    EXPECT_EQ(s.resolution_height(), c.height) << c.name;
    EXPECT_EQ(s.multitouchOn(), c.tabletOnly) << c.name;
    EXPECT_EQ(s.sessionSharing(), c.tabletOnly) << c.name;
    EXPECT_EQ(s.mobileWindow(), c.tabletOnly) << c.name;
    EXPECT_EQ(s.q9MouseSpeed(), c.mouseSpeed) << c.name;
    EXPECT_TRUE(s.cgpEnabled() && s.allowUdp() && s.useLocalProxy() && s.hideStatusBar()) << c.name;
    EXPECT_EQ(s.maxLogLevel(), 4) << c.name;
  }
}

TEST_F(SdkSettings, KeyboardOptionsAndLocalizations) {
  struct Case {
    const char* localization;
    // The two values differ in bit 23 alone: 0xCC48002C5 - 0xCC40002C5 = 0x800000 = 1 << 23.
    // Japanese, simplified Chinese and Korean have it; zh_TW does not.
    uint64_t options;
  } cases[] = {{"en", 0xCC40002C5}, {"ja", 0xCC48002C5}, {"zh_CN", 0xCC48002C5}, {"ko", 0xCC48002C5},
               {"zh_TW", 0xCC40002C5}, {"de", 0xCC40002C5}};
  for (const auto& c : cases) {
    ZoxSdkDevice::setPreferredLocalization(c.localization);
    ZoxSdkSettings s;
    EXPECT_EQ(s.keyboardOptions(), c.options) << c.localization;
    EXPECT_EQ(s.isCustomKeyboardOptionSet(23), (c.options >> 23) & 1) << c.localization;
  }
  ZoxSdkSettings s;
  // Both ends of the 64-bit word are tried. Bit 0 is set in the defaults (the last hex digit is
  // 5), so clearing it is a real change.
  s.setCustomKeyboardOption(63);
  s.clearCustomKeyboardOption(0);
  EXPECT_TRUE(s.isCustomKeyboardOptionSet(63));
  EXPECT_FALSE(s.isCustomKeyboardOptionSet(0));
  s.setCustomKeyboardOption(64);  // out of range: ignored
  // The query needs the range check too, since shifting a 64-bit value by 64 is undefined in C++.
  EXPECT_FALSE(s.isCustomKeyboardOptionSet(64));
}

TEST_F(SdkSettings, FirstStartWritesEveryKeyAndReadsBackUnchanged) {
  becomeDevice(Kind::Tablet);
  setCustomResolution(true);
  ZoxSdkSettings& s = ZoxSdkSettings::sharedInstance();
  s.setUserSettingsDefaults();
  size_t count = 0;
  const char* const* keys = ZoxSdkSettings::keys(&count);
  std::set<std::string> want(keys, keys + count);
  // The one listed key that writing the defaults leaves out of the store. The sets are compared
  // whole, so a missing key fails the test just as an extra one does.
  want.erase("settings_Q9_mouse_server_side_cursor");
  std::vector<std::string> stored = prefs_->keys();
  EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()), want);
  EXPECT_EQ(prefs_->integer("settings_resolution"), 5);
  EXPECT_EQ(prefs_->integer("settings_resolution_width"), 1024);
  // The option word is stored as a real. A double holds integers exactly up to 53 bits and this
  // value needs 36, so nothing is lost on the way.
  EXPECT_EQ(prefs_->real("settings_keyboard_options"), double(s.keyboardOptions()));
  EXPECT_TRUE(prefs_->boolean("settings_multitouch_on"));
  EXPECT_EQ(prefs_->integer("settings_mobile_window_fullscreen"), 1);

  // 5 is a valid choice for a tablet with the flag on, so reading it back must not set off the
  // repair that ResolutionRepair shows.
  auto before = prefs_->value("settings_resolution");
  uint64_t options = s.keyboardOptions();
  s.updateFromUserDefaults();
  EXPECT_EQ(prefs_->value("settings_resolution"), before);
  EXPECT_EQ(s.keyboardOptions(), options);
  EXPECT_EQ(s.resolution(), 5u);
}

TEST_F(SdkSettings, PhoneWithCustomResolutionWritesZeroSizes) {
  becomeDevice(Kind::Phone);
  setCustomResolution(true);
  ZoxSdkSettings::sharedInstance().setUserSettingsDefaults();
  // Compares the stored JSON value itself: a null would not equal the number 0.
  EXPECT_EQ(prefs_->value("settings_resolution_width"), nlohmann::json(0));
  EXPECT_EQ(prefs_->value("settings_resolution_height"), nlohmann::json(0));
}

TEST_F(SdkSettings, StoredValuesAreRead) {
  becomeDevice(Kind::Phone);
  setCustomResolution(false);
  prefs_->setBool("settings_confirm_exit", true);
  prefs_->setInteger("settings_mobile_window_fullscreen", 0x101);  // cut to one byte: 1
  // 41 bits wide, so the double still carries it exactly.
  prefs_->setReal("settings_keyboard_options", double(0x10CC48002C5ull));
  prefs_->setBool("settings_use_local_proxy;", false);
  prefs_->setInteger("settings_resolution", 2);
  ZoxSdkSettings& s = ZoxSdkSettings::sharedInstance();
  s.updateFromUserDefaults();
  EXPECT_TRUE(s.confirmExit());
  EXPECT_TRUE(s.mobileWindow());
  EXPECT_EQ(s.keyboardOptions(), 0x10CC48002C5ull);
  // The default is true, so false shows that the stored value was read.
  EXPECT_FALSE(s.useLocalProxy());
  EXPECT_EQ(s.getResolutionAsPoint(), (ZoxSdkResolutionPoint{620, 980}));
}

// A stored choice that does not suit the device is replaced by that device's default, in the
// object and in the store. With the flag off a tablet turns 6 into 1; with it on, 2 becomes 5,
// while 1 is kept. A phone keeps even 6.
TEST_F(SdkSettings, ResolutionRepair) {
  struct Case {
    const char* name;
    Kind kind;
    bool custom;
    int stored;
    uint32_t resolution, width, height;
  } cases[] = {
      {"tablet, flag off, 6", Kind::Tablet, false, 6, 1, 0, 0},
      {"large tablet, flag off, 6", Kind::LargeTablet, false, 6, 4, 0, 0},
      {"tablet, flag on, 2", Kind::Tablet, true, 2, 5, 1024, 768},
      {"large tablet, flag on, 0", Kind::LargeTablet, true, 0, 1, 1600, 1200},
      {"tablet, flag on, 1 stays", Kind::Tablet, true, 1, 1, 1024, 768},
      {"phone, flag off, 6 stays", Kind::Phone, false, 6, 6, 0, 0},
  };
  for (const auto& c : cases) {
    // Keys left by the previous row would spoil the check for settings_cgpEnabled below.
    prefs_->clear();
    becomeDevice(c.kind);
    setCustomResolution(c.custom);
    ZoxSdkSettings& s = ZoxSdkSettings::sharedInstance();
    prefs_->setInteger("settings_resolution", c.stored);
    s.updateFromUserDefaults();
    EXPECT_EQ(s.resolution(), c.resolution) << c.name;
    EXPECT_EQ(prefs_->integer("settings_resolution"), int64_t(c.resolution)) << c.name;
    if (c.resolution != uint32_t(c.stored)) {
      // The repair wrote the defaults again: every other key is in the store now.
      EXPECT_TRUE(prefs_->contains("settings_cgpEnabled")) << c.name;
      EXPECT_EQ(s.resolution_width(), c.width) << c.name;
      EXPECT_EQ(s.resolution_height(), c.height) << c.name;
    } else {
      // An unrelated key is still absent, so a valid choice causes no rewrite of the defaults. The
      // row's width and height are not compared here.
      EXPECT_FALSE(prefs_->contains("settings_cgpEnabled")) << c.name;
    }
  }
}

TEST_F(SdkSettings, TabletWithoutCameraKeepsItsResolution) {
  becomeDevice(Kind::TabletWithoutCamera);
  setCustomResolution(false);
  // 3 differs from the object's own 1, so the test would notice a read as well as a write.
  prefs_->setInteger("settings_resolution", 3);
  ZoxSdkSettings s;
  s.updateFromUserDefaults();
  EXPECT_EQ(s.resolution(), 1u);
  s.setUserSettingsDefaults();
  EXPECT_EQ(prefs_->integer("settings_resolution"), 3);  // not written either
}

// {-2, -2} is the answer for the fitting choices. With the flag on, 1 and 7 fit and the other rows
// use the set size: 1280 by 900 gives {900, 1280}, while width 0 or height 65536 falls back to
// {768, 1024}. With it off, the size comes from a table for the device, and the phone's unknown 9
// gets {768, 1024}.
TEST_F(SdkSettings, ResolutionSize) {
  struct Case {
    const char* name;
    Kind kind;
    bool custom;
    uint32_t resolution, width, height;
    ZoxSdkResolutionPoint point;
  } cases[] = {
      {"custom, fit", Kind::Tablet, true, 1, 1024, 768, {-2, -2}},
      {"custom, 7 fits", Kind::Tablet, true, 7, 1024, 768, {-2, -2}},
      {"custom, size", Kind::Tablet, true, 2, 1280, 900, {900, 1280}},
      {"custom, width 0", Kind::Tablet, true, 2, 0, 900, {768, 1024}},
      {"custom, height 65536", Kind::Tablet, true, 3, 1280, 65536, {768, 1024}},
      {"tablet 0", Kind::Tablet, false, 0, 0, 0, {-2, -2}},
      {"tablet 2", Kind::Tablet, false, 2, 0, 0, {800, 1280}},
      {"tablet 3", Kind::Tablet, false, 3, 0, 0, {900, 1440}},
      {"tablet 4", Kind::Tablet, false, 4, 0, 0, {1200, 1600}},
      {"phone 1", Kind::Phone, false, 1, 0, 0, {-2, -2}},
      {"phone 2", Kind::Phone, false, 2, 0, 0, {620, 980}},
      {"phone 3", Kind::Phone, false, 3, 0, 0, {768, 1024}},
      {"phone 4", Kind::Phone, false, 4, 0, 0, {720, 1280}},
      {"phone 9", Kind::Phone, false, 9, 0, 0, {768, 1024}},
  };
  for (const auto& c : cases) {
    becomeDevice(c.kind);
    setCustomResolution(c.custom);
    ZoxSdkSettings s;
    s.setResolution(c.resolution);
    s.setResolution_width(c.width);
    s.setResolution_height(c.height);
    EXPECT_EQ(s.getResolutionAsPoint(), c.point) << c.name;
  }
}

TEST_F(SdkSettings, BluetoothMouseChangesReachTheHooks) {
  std::vector<std::string> calls;
  SdkCompanionHooks& h = Sdk_companions();
  h.q9InitMouse = [&] { calls.push_back("init"); };
  h.q9ReAddMouseView = [&] { calls.push_back("readd"); };
  // Answers that a mouse is present and records nothing, so it never shows up in the expected
  // list.
  h.q9MouseConnected = [] { return true; };
  h.q9ShowCursor = [&] { calls.push_back("show"); };
  h.q9HideCursor = [&] { calls.push_back("hide"); };
  h.q9CleanUpMouse = [&] { calls.push_back("cleanup"); };
  h.q9ShowMouseIndicator = [&](bool on) { calls.push_back(on ? "indicator on" : "indicator off"); };
  h.q9SetMouseOrientation = [&](bool left) { calls.push_back(left ? "left" : "right"); };
  becomeDevice(Kind::Tablet);
  ZoxSdkSettings s;
  s.updateQ9MouseState();
  EXPECT_TRUE(calls.empty());
  s.setAllowQ9Mouse(true);
  s.setLeftHandedQ9Mouse(true);
  s.updateQ9MouseState();
  // The settings remember the state they last passed on, so this call adds nothing to the list.
  s.updateQ9MouseState();  // nothing changed since
  s.setAllowQ9Mouse(false);
  s.updateQ9MouseState();
  // Order matters here: the first three calls and the orientation belong to switching on, the last
  // three to switching off.
  EXPECT_EQ(calls, (std::vector<std::string>{"readd", "init", "show", "left", "indicator off", "hide", "cleanup"}));
  // The hooks are process-wide and their lambdas refer to the local calls vector, so they must be
  // gone before it is.
  h = SdkCompanionHooks{};
}

}  // namespace
