// The advanced session settings and their UDP sub-screen: rows per device
// and flag, what each switch stores, the greyed rows, the full reset behind
// its confirmation, and the table fitted to the window.
#include "settings_fixture.h"

#include "app/documents/docs_settings_controller.h"
#include "app/phone/trackpad_view_controller.h"
#include "app/settings/settings_advanced_view_controller.h"
#include "app/settings/settings_resolution_view_controller.h"
#include "documents/docs_manager.h"
#include "platform/localized_strings.h"
#include "sdk/engine_queries.h"
#include "store/store.h"
#include "store/store_manager.h"
#include "support/golden.h"

namespace {

using namespace settingstest;
using platform::UserInterfaceIdiom;

// The screen is a member so that a test can hand it to show() and still question it afterwards. It
// is made when the fixture is constructed, before SetUp() has launched the application. A test
// that shows the screen a second time puts a new one here first and then calls showAdvanced()
// again.
class SettingsAdvanced : public SettingsScreenTest {
 protected:
  std::shared_ptr<SettingsAdvancedViewController> advanced = std::make_shared<SettingsAdvancedViewController>();
  // An empty size has width 0, which show() replaces with the device's screen size. Every call
  // also replaces the window, the navigation controller and the driver.
  void showAdvanced(ui::Size windowSize = {}) { show({advanced}, windowSize); }
  // Goes through cell(), which reads the table of whatever screen is on top, so the advanced
  // screen must not be covered when this is called.
  std::string label(int section, int row) { return cell(section, row).textLabel().text(); }
};

// Adds no screen member: its tests must set the SDK values first and then build the UDP screen
// from them.
class SettingsUdp : public SettingsScreenTest {};

// Marks the screen below as the first-time settings list.
class FirstTimeList : public ui::ViewController, public FirstTimeSettingsList {};

TEST_F(SettingsAdvanced, RowsFollowTheIdiomAndTheUdpFlagWithTheUdpLinkLast) {
  struct Case {
    UserInterfaceIdiom idiom;
    bool udpFlag;
    int rows;
  } cases[] = {{UserInterfaceIdiom::Pad, false, 12},
               {UserInterfaceIdiom::Pad, true, 13},
               {UserInterfaceIdiom::Phone, false, 9},
               {UserInterfaceIdiom::Phone, true, 10}};
  std::string udpLabel = settings::text("SettingsUdpSettingsKey");
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.idiom == UserInterfaceIdiom::Pad ? "tablet" : "phone") << " udp " << c.udpFlag);
    env().setIdiom(c.idiom);
    flags().setZoxSdkFeatureFlag_Tarsel(c.udpFlag);
    // A new screen for each case, made after the idiom and the flag are set, so nothing from the
    // previous case's rows can remain.
    advanced = std::make_shared<SettingsAdvancedViewController>();
    showAdvanced();
    // Stops the test on a wrong count, because the checks below index rows up to c.rows - 1.
    ASSERT_EQ(table().numberOfRows(0), c.rows);
    EXPECT_EQ(table().numberOfSections(), 3);  // the documents feature is off
    for (int r = 0; r < c.rows - 1; ++r) EXPECT_NE(label(0, r), udpLabel);
    // Compares two booleans, so it covers both directions. On a tablet with the flag, rows 0 to 11
    // must not be the UDP link and row 12 must be; without it, rows 0 to 10 must not be and
    // neither may row 11.
    EXPECT_EQ(label(0, c.rows - 1) == udpLabel, c.udpFlag);
    if (c.udpFlag) {
      ASSERT_TRUE(tapRow(0, c.rows - 1));
      EXPECT_TRUE(dynamic_cast<SettingsUdpViewController*>(nav->topViewController()));
    }
  }
}

// The row numbers hold for the tablet's layout; on the phone the native combo box sits in row 2
// instead of 3. Rows 2, 6 and 11 have no entry, and row 11 is the reset, which raises an alert
// instead of storing a flag.
TEST_F(SettingsAdvanced, EachSwitchStoresItsSettingAsABooleanUnderItsKey) {
  struct Case {
    int row;
    const char* key;
    // A pointer to the const getter, so that one loop can read a different setting for each row
    // through (sdk().*c.get)().
    bool (ZoxSdkSettings::*get)() const;
  } cases[] = {
      {0, "settings_client_drive", &ZoxSdkSettings::clientDrive},
      {1, "settings_confirm_exit", &ZoxSdkSettings::confirmExit},
      {3, "settings_native_combobox", &ZoxSdkSettings::nativeCombobox},
      {4, "settings_multitouch_on", &ZoxSdkSettings::multitouchOn},
      {5, "settings_mobile_window_fullscreen", &ZoxSdkSettings::mobileWindow},
      {7, "settings_use_local_proxy;", &ZoxSdkSettings::useLocalProxy},
      {8, "settings_usesSmartCardInsideSession", &ZoxSdkSettings::useSmartCardInsideSession},
      {9, "settings_cgpEnabled", &ZoxSdkSettings::cgpEnabled},
      {10, "settings_multimedia_enabled", &ZoxSdkSettings::multimediaEnabled},
  };
  // The starting value, without which the 1 at the end would not prove that the switch had any
  // effect.
  ASSERT_EQ(IsClientDriveEnabled(), 0);
  showAdvanced();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // The expected value is the opposite of what was there, so the table needs no list of
    // defaults.
    bool before = (sdk().*c.get)();
    ASSERT_TRUE(flip(0, c.row));
    EXPECT_EQ((sdk().*c.get)(), !before);
    // The stored copy is checked as well as the one in memory. storedBool() also fails when the
    // key is absent or holds a number.
    EXPECT_EQ(storedBool(c.key), !before);
  }
  // The screen going away makes the SDK read the store: client drives stay on.
  nav->pushViewController(std::make_shared<SettingsStayAwakeViewController>(), false);
  // Lets the push finish, so that the advanced screen has really gone before the SDK is asked
  // again.
  driver->advance(500);
  // Row 0 was flipped from off to on in the loop. Had it been stored in a form the SDK can't read
  // back, this would have returned to off.
  EXPECT_TRUE(sdk().clientDrive());
  EXPECT_EQ(IsClientDriveEnabled(), 1);
}

TEST_F(SettingsAdvanced, PresentationModeDisablesTheExitConfirmationOnceShown) {
  for (bool presentation : {false, true}) {
    SCOPED_TRACE(presentation);
    // Only the stored preference is written, not the SDK's value in memory, and that must be
    // enough to disable row 1.
    prefs().setBool("settings_presentation_mode", presentation);
    advanced = std::make_shared<SettingsAdvancedViewController>();
    showAdvanced();
    ui::Switch* exitSwitch = switchAt(0, 1);
    ASSERT_TRUE(exitSwitch);
    // The false pass matters as much as the true one: it shows that the switch is normally enabled
    // and that presentation mode is what turns it off.
    EXPECT_EQ(exitSwitch->enabled(), !presentation);
    EXPECT_EQ(exitSwitch->userInteractionEnabled(), !presentation);
  }
}

// The application makes the documents account's screen: the documents row
// presents it, with its password logon, in a sheet.
TEST_F(SettingsAdvanced, TheDocumentsRowOpensTheDocumentsAccountScreen) {
  // The link is filled in while SetUp() launches the application; the row has nothing to open
  // without it.
  ASSERT_TRUE(settings::settingsLinks().makeDocsSettingsController);
  // Has to come before the screen is shown. With the feature off the table has three sections, 0
  // to 2, so section 3 exists only because of this line.
  prefs().setBool(docs::kDocsFeatureEnabledKey, true);
  showAdvanced();
  EXPECT_EQ(label(3, 0), settings::text("DOX_DocsSettingsLabelKey"));
  ASSERT_TRUE(tapRow(3, 0));
  // The account screen isn't pushed: it arrives inside a navigation controller of its own,
  // presented over the one that shows the settings.
  auto* sheet = dynamic_cast<ui::NavigationController*>(nav->presentedViewController());
  ASSERT_TRUE(sheet);
  auto* docs = dynamic_cast<DocsSettingsController*>(sheet->topViewController());
  ASSERT_TRUE(docs);
  EXPECT_TRUE(docs->presentedModally);
  EXPECT_TRUE(docs->isAppeared());
  EXPECT_EQ(docs->title(), settings::text("DOX_DocsAccountsTitleKey"));
}

TEST_F(SettingsAdvanced, TheTrackpadRowIsGreyedFromTheFirstTimeListAndWithoutItsScreen) {
  std::shared_ptr<ui::ViewController> made;
  std::string trackpad = settings::text("SettingsLaunchTrackpadLabelKey");
  // The application makes the phone's trackpad screen.
  ASSERT_TRUE(settings::settingsLinks().makeTrackpadViewController);
  EXPECT_TRUE(std::dynamic_pointer_cast<TrackpadViewController>(settings::settingsLinks().makeTrackpadViewController()));
  // Without a trackpad screen: greyed wherever it is opened from.
  settings::settingsLinks().makeTrackpadViewController = nullptr;
  showAdvanced();
  EXPECT_EQ(label(1, 0), trackpad);
  EXPECT_FALSE(cell(1, 0).textLabel().enabled());

  // The assignment both records the new screen and returns it, so `made` stays null for as long as
  // the factory hasn't been called.
  settings::settingsLinks().makeTrackpadViewController = [&made] { return made = std::make_shared<ui::ViewController>(); };
  advanced = std::make_shared<SettingsAdvancedViewController>();
  // The last controller is on top, so the advanced screen finds the first-time list directly below
  // it. That alone must grey the row, since the factory is available again.
  show({std::make_shared<FirstTimeList>(), advanced});
  EXPECT_FALSE(cell(1, 0).textLabel().enabled());
  EXPECT_FALSE(cell(1, 0).userInteractionEnabled());
  EXPECT_EQ(cell(1, 0).selectionStyle(), ui::CellSelectionStyle::Gray);
  // The result is ignored on purpose: whether the tap lands is unimportant, as long as no trackpad
  // screen is made.
  tapRow(1, 0);
  EXPECT_FALSE(made);

  // From the settings list it opens over the application's screens.
  advanced = std::make_shared<SettingsAdvancedViewController>();
  show({std::make_shared<ui::ViewController>(), advanced});
  EXPECT_TRUE(cell(1, 0).textLabel().enabled());
  ASSERT_TRUE(tapRow(1, 0));
  ASSERT_TRUE(made);
  // Looks at the application's own navigation controller, not the test's `nav`, because the
  // trackpad is presented there, unlike the documents sheet.
  ASSERT_TRUE(app->nav()->presentedViewController());
  EXPECT_EQ(static_cast<ui::NavigationController*>(app->nav()->presentedViewController())->topViewController(),
            made.get());
}

// The screen was constructed while the idiom was still the tablet's, so this also requires the
// phone's rows to be chosen when the screen is shown and not when it is built.
TEST_F(SettingsAdvanced, ThePhonesRowTwoTurnsSharingOffInMemoryOnly) {
  env().setIdiom(UserInterfaceIdiom::Phone);
  // Memory and store both start at true, so that the two can be told apart afterwards: showing the
  // screen must clear the first and leave the second.
  sdk().setSessionSharing(true);
  prefs().setBool("settings_session_sharing", true);
  showAdvanced();
  EXPECT_EQ(label(0, 2), settings::text("SettingsNativeComboBoxLabelKey"));
  EXPECT_FALSE(sdk().sessionSharing());
  EXPECT_TRUE(storedBool("settings_session_sharing"));
}

TEST_F(SettingsAdvanced, ResetCancelDoesNothingAndOkResetsAndEndsTheApplication) {
  Store s(Store::newUUID());
  s.name = "kept";
  s.address = "https://kept.example.test/";
  ASSERT_TRUE(StoreManager::sharedStoreManager().addStore(s));
  // Puts the store on disk now. Otherwise the empty list read back at the end could just mean that
  // it had never been written.
  ASSERT_TRUE(StoreManager::sharedStoreManager().flushPendingWrite());
  showAdvanced();
  ASSERT_TRUE(flip(0, 11));
  // The tap only asks the question; the switch must not stay on while the alert waits for its
  // answer.
  EXPECT_FALSE(switchAt(0, 11)->isOn());
  ASSERT_TRUE(driver->visibleAlert());
  EXPECT_EQ(driver->visibleAlert()->tag(), settings::kResetPortivoAlertTag);
  EXPECT_EQ(driver->visibleAlert()->buttonTitleAtIndex(driver->visibleAlert()->cancelButtonIndex()),
            settings::text("CancelButtonText"));
  ASSERT_TRUE(driver->chooseAlertButton(settings::text("CancelButtonText")));
  driver->advance(400);
  // The fixture replaces exitProcess with a function that records the status, so an exit shows up
  // here instead of ending the test run.
  EXPECT_TRUE(exits.empty());
  EXPECT_EQ(StoreManager::sharedStoreManager().storeCount(), 1u);

  ASSERT_TRUE(flip(0, 11));
  ASSERT_TRUE(driver->chooseAlertButton(settings::text("OkButtonText")));
  driver->advance(400);
  // Exactly one exit, with status 0. The cancelled attempt must have added nothing.
  EXPECT_EQ(exits, std::vector<int>{0});
  // The next start reads no store.
  StoreManager::sharedStoreManager().readStores();
  EXPECT_EQ(StoreManager::sharedStoreManager().storeCount(), 0u);
}

TEST_F(SettingsAdvanced, ATableTallerThanTheWindowIsCutToItsHolder) {
  showAdvanced({1024, 300});
  // Makes sure the rows really overflow the window, without which the cut would not be tested.
  EXPECT_GT(table().contentSize().height, 300);
  // The room under the navigation bar: every row stays reachable by scrolling.
  const double room = 300 - nav->navigationBar().frame().size.height;
  EXPECT_EQ(table().frame().size.height, room);
  EXPECT_EQ(advanced->preferredContentSize(), (ui::Size{375, room}));

  advanced = std::make_shared<SettingsAdvancedViewController>();
  showAdvanced({1024, 2000});
  double content = table().contentSize().height;
  // Guards the second half: content and bar together must fit in 2000. Then the table's frame is
  // the content plus the bar's height, while the preferred height is the content alone. In the
  // short window both were equal to the room left under the bar.
  ASSERT_LT(content + nav->navigationBar().frame().size.height, 2000);
  EXPECT_EQ(table().frame().size.height, content + nav->navigationBar().frame().size.height);
  EXPECT_EQ(advanced->preferredContentSize(), (ui::Size{375, content}));
}

TEST_F(SettingsAdvanced, LooksAsDesignedOnTheTabletAndThePhone) {
  advanced->setTitle("Advanced");
  showAdvanced();
  testsupport::expectSnapshotMatchesGolden(*window, "tests/app/golden/settings_advanced_tablet.png");
  env().setIdiom(UserInterfaceIdiom::Phone);
  // The phone's picture needs a new screen, and with it the title again, since that was set on the
  // first object.
  advanced = std::make_shared<SettingsAdvancedViewController>();
  advanced->setTitle("Advanced");
  showAdvanced();
  testsupport::expectSnapshotMatchesGolden(*window, "tests/app/golden/settings_advanced_phone.png");
}

TEST_F(SettingsUdp, UdpOffForcesStackParametersOffAndOnAgainLeavesThemOffButEnabled) {
  // Both settings start on, so the first flip has something to force off. Row 0 is the UDP switch
  // and row 1 the stack parameters.
  sdk().setAllowUdp(true);
  sdk().setReadUdpStackParameters(true);
  show({std::make_shared<SettingsUdpViewController>()});
  ASSERT_TRUE(switchAt(0, 1));
  EXPECT_TRUE(switchAt(0, 1)->isOn());
  EXPECT_EQ(ShouldReadUdpStackParameters(), 1);

  ASSERT_TRUE(flip(0, 0));
  EXPECT_FALSE(storedBool("settings_allowUdp"));
  EXPECT_FALSE(storedBool("settings_readUdpStackParameters"));
  // The engine's own query must follow at once, without the screen being left first.
  EXPECT_EQ(ShouldReadUdpStackParameters(), 0);
  EXPECT_FALSE(switchAt(0, 1)->isOn());
  EXPECT_FALSE(switchAt(0, 1)->enabled());

  ASSERT_TRUE(flip(0, 0));
  EXPECT_TRUE(storedBool("settings_allowUdp"));
  EXPECT_TRUE(switchAt(0, 0)->isOn());
  // The earlier choice isn't restored: the first flip stored false for it, so the person has to
  // turn it on again.
  EXPECT_FALSE(switchAt(0, 1)->isOn());
  EXPECT_TRUE(switchAt(0, 1)->enabled());
  ASSERT_TRUE(flip(0, 1));
  EXPECT_TRUE(storedBool("settings_readUdpStackParameters"));
  EXPECT_EQ(ShouldReadUdpStackParameters(), 1);

  // The setting drifted from the switch: the switch's state is what is stored.
  sdk().setAllowUdp(false);
  // The switch shows on while the setting says off. The tap moves the switch to off, so false is
  // stored; inverting the setting would have stored true.
  ASSERT_TRUE(flip(0, 0));
  EXPECT_FALSE(storedBool("settings_allowUdp"));
}

// Memory and store start with a pair that the switches can't produce, UDP off with stack
// parameters on. No tap follows, so the correction has to come from showing the screen.
TEST_F(SettingsUdp, ShowingTheScreenWithUdpNotAllowedStoresStackParametersOff) {
  sdk().setAllowUdp(false);
  sdk().setReadUdpStackParameters(true);
  prefs().setBool("settings_allowUdp", false);
  prefs().setBool("settings_readUdpStackParameters", true);
  show({std::make_shared<SettingsUdpViewController>()});
  EXPECT_FALSE(sdk().readUdpStackParameters());
  EXPECT_FALSE(storedBool("settings_readUdpStackParameters"));
  EXPECT_FALSE(switchAt(0, 1)->enabled());
  EXPECT_FALSE(switchAt(0, 1)->userInteractionEnabled());
}

}  // namespace
