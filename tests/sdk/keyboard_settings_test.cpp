// The keyboard settings screens: their rows by device and system version,
// the special-key switches' bits in the host's store, and the keyboard
// extension permission with its alerts and the exit.

#include "sdk/screen/keyboard_settings.h"

#include <gtest/gtest.h>

#include "platform/device_environment.h"
#include "platform/host_prefs.h"
#include "platform/main_loop.h"
#include "platform/ui/alert.h"
#include "platform/ui/controllers.h"
#include "platform/ui/controls.h"
#include "sdk/hostprefs_settings.h"
#include "sdk/input/keyboard_keys.h"
#include "sdk/zox_sdk_manager.h"
#include "sdk/zox_sdk_settings.h"
#include "support/golden.h"
#include "support/temp_dir.h"

namespace {

namespace ui = platform::ui;
using platform::UserInterfaceIdiom;

// The exit statuses asked for, in order. An empty list means that no exit was requested.
std::vector<int> gExits;
// Takes the place of the real exit and returns, so a test can go on and look at the state
// afterwards.
void recordExit(int status) { gExits.push_back(status); }

// The host's store, counting its synchronisations.
class CountingStore : public HostPrefsSettingsDelegate {
 public:
  using HostPrefsSettingsDelegate::HostPrefsSettingsDelegate;
  // Counts the call and then passes it on, so the store still behaves as it does outside the
  // tests.
  void synchronizeSettings() override {
    ++syncs;
    HostPrefsSettingsDelegate::synchronizeSettings();
  }
  int syncs = 0;
};

// Counts how often the keys page asks its delegate to refresh the toolbar.
class CountingToolbar : public ExtendedKeysDelegate {
 public:
  void updateKeyboardToolbar() override { ++updates; }
  int updates = 0;
};

class KeyboardSettings : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    device(UserInterfaceIdiom::Pad, "9.0");
    ZoxSdkManager::sharedInstance().setDelegate(&store_);
    ZoxSdkSettings& s = ZoxSdkSettings::sharedInstance();
    // The settings object is shared between tests, so each value used here is set to a known start
    // instead of being inherited from an earlier test.
    s.setKeyboardOptions(0);
    s.setUseUnicodeKB(true);
    s.setAutomaticKeyboard(true);
    s.setAllowKeyboardExtensions(false);
    // Saved before the recorder goes in. TearDown restores it, and the real-exit test uses it to
    // get the original call back.
    saved_ = KeyboardSettings_calls();
    KeyboardSettings_calls().exitProcess = recordExit;
    gExits.clear();
    window_.makeKeyAndVisible();
  }
  void TearDown() override {
    // Work still queued runs first, while the store and the exit recorder are in place. The
    // delegate is then cleared before store_ is destroyed, so the manager keeps no pointer to it.
    platform::MainLoop::main().runPending();
    KeyboardSettings_calls() = saved_;
    ZoxSdkManager::sharedInstance().setDelegate(nullptr);
    TempDirTest::TearDown();
  }
  void device(UserInterfaceIdiom idiom, const char* version) {
    auto& env = platform::DeviceEnvironment::current();
    env.setIdiom(idiom);
    env.setSystemVersion(version);
  }
  // The controller's table loaded and filled.
  template <class C>
  ui::TableView& loaded(C& c) {
    // Goes through the steps of a page coming on screen: load the view, announce it, reload the
    // rows, lay them out. The cell lookups in the tests rely on the rows having been built.
    c.view();
    c.viewWillAppear(false);
    c.tableView().reloadData();
    c.tableView().layoutIfNeeded();
    return c.tableView();
  }
  // Gives null both for a missing cell and for a cell whose accessory is not a switch, so it can
  // also show that a row has no switch.
  ui::Switch* switchAt(ui::TableView& t, ui::IndexPath ip) {
    ui::TableViewCell* cell = t.cellForRow(ip);
    return cell ? dynamic_cast<ui::Switch*>(cell->accessoryView().get()) : nullptr;
  }
  // Each cell is used directly, so the table must have been through loaded() first.
  std::vector<std::string> texts(ui::TableView& t, int section) {
    std::vector<std::string> out;
    for (int r = 0; r < t.numberOfRows(section); ++r) out.push_back(t.cellForRow({section, r})->textLabel().text());
    return out;
  }
  // Keeps "never written" apart from a stored false: a missing or non-boolean value gives nullopt.
  std::optional<bool> storedPermission() {
    auto v = prefs_->value("settings_allow_keyboard_extensions");
    return v && v->is_boolean() ? std::optional<bool>(v->get<bool>()) : std::nullopt;
  }
  // The default is true, so a missing key reads as true and a false result proves that false was
  // really written.
  bool storedBool(const char* key) { return prefs_->boolean(key, true); }

  // Declared before store_, which is built from a reference to it; members are constructed in this
  // order and destroyed in reverse.
  std::unique_ptr<platform::HostPrefs> prefs_ = platform::HostPrefs::inMemory();
  CountingStore store_{*prefs_};
  KeyboardSettingsCalls saved_{};
  ui::Window window_{{768, 1024}};
};

TEST_F(KeyboardSettings, RowsByDeviceAndSystemVersion) {
  struct Case {
    UserInterfaceIdiom idiom;
    const char* version;
    std::vector<std::string> tabletSection1;
    // These expectations are for the phone controller, which is run on tablet settings as well.
    // Its second section, with the special keys, depends on the device and not on the controller
    // class.
    int phoneSections, phoneSection0Rows;
  } cases[] = {
      {UserInterfaceIdiom::Pad, "8.0",
       {"Automatic keyboard", "Extended keys", "Allow keyboard extensions"}, 1, 2},
      {UserInterfaceIdiom::Pad, "7.1", {"Automatic keyboard", "Extended keys"}, 1, 1},
      {UserInterfaceIdiom::Phone, "9.3", {"Automatic keyboard", "Extended keys", "Allow keyboard extensions"}, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // Set before the controllers are created, so that both are built for this case's device and
    // version.
    device(c.idiom, c.version);
    ZoxSdkSettingsKeyboardViewController_iPad pad;
    ui::TableView& t = loaded(pad);
    ASSERT_EQ(t.numberOfSections(), 2);
    EXPECT_EQ(texts(t, 0), (std::vector<std::string>{"Unicode keyboard input"}));
    EXPECT_EQ(texts(t, 1), c.tabletSection1);
    // Row 1 of this section leads to another page, so it has an arrow and no switch.
    EXPECT_EQ(t.cellForRow({1, 1})->accessoryType(), ui::AccessoryType::DisclosureIndicator);
    EXPECT_EQ(switchAt(t, {1, 1}), nullptr);
    ASSERT_NE(switchAt(t, {0, 0}), nullptr);
    EXPECT_TRUE(switchAt(t, {0, 0})->isOn());

    ZoxSdkSettingsKeyboardViewController_iPhone phone;
    ui::TableView& p = loaded(phone);
    ASSERT_EQ(p.numberOfSections(), c.phoneSections);
    // The second row is the extension permission, present at 8.0 and 9.3 but not at 7.1.
    EXPECT_EQ(p.numberOfRows(0), c.phoneSection0Rows);
    if (c.phoneSections == 2) {
      // The phone lists the keys on this same page, one row per key, where the tablet opens a
      // separate page.
      EXPECT_EQ(p.numberOfRows(1), int(ZOXKeyboardKeys::sharedInstance().orderedKeys().size()));
    }
  }
}

TEST_F(KeyboardSettings, TheTabletPagePushesTheCustomKeysAndTogglesWriteThrough) {
  auto nav = std::make_shared<ui::NavigationController>(std::make_shared<ZoxSdkSettingsKeyboardViewController_iPad>());
  // The navigation controller owns the page; this is a borrowed pointer, valid while the page
  // stays on its stack.
  auto* pad = dynamic_cast<ZoxSdkSettingsKeyboardViewController_iPad*>(nav->topViewController());
  pad->setTitle("Keyboard");
  ui::PopoverController popover(nav);
  // The page is given its popover before it is presented and loaded, and the size checks below
  // depend on that link.
  pad->setPopoverController(&popover);
  popover.presentFromRect({700, 20, 44, 44}, &window_, ui::kArrowAny, false);
  window_.layoutPass();
  ui::TableView& t = loaded(*pad);
  pad->viewDidAppear(false);
  EXPECT_EQ(popover.popoverContentSize().width, 320);
  // The table's rows under the navigation bar, all inside the popover.
  EXPECT_EQ(popover.popoverContentSize().height,
            pad->contentSizeForViewInPopoverView().height + nav->navigationBar().frame().size.height);
  testsupport::expectSnapshotMatchesGolden(window_, "tests/sdk/golden/keyboard_settings_popover.png");

  // Both settings start as true from SetUp. One event on each switch turns its setting to false,
  // in memory and in the store.
  switchAt(t, {0, 0})->sendActions(ui::kEventValueChanged);
  switchAt(t, {1, 0})->sendActions(ui::kEventValueChanged);
  EXPECT_FALSE(ZoxSdkSettings::sharedInstance().useUnicodeKB());
  EXPECT_FALSE(ZoxSdkSettings::sharedInstance().automaticKeyboard());
  EXPECT_FALSE(storedBool("settings_use_unicode_keyboard"));
  EXPECT_FALSE(storedBool("settings_automatic_keyboard"));

  t.userSelectRow({1, 1});
  // Lets queued work finish before the top controller is read, so that the pushed page is found.
  platform::MainLoop::main().runPending();
  auto* keys = dynamic_cast<ZoxSdkCustomKeysViewController*>(nav->topViewController());
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(keys->title(), "Extended keys");
  EXPECT_EQ(keys->tableView().style(), ui::TableViewStyle::Grouped);
  EXPECT_FALSE(t.indexPathForSelectedRow());
  pad->viewDidDisappear(false);
  // Two switches were thrown, but the store has been synchronised only once in all by the time the
  // page has gone.
  EXPECT_EQ(store_.syncs, 1);
}

TEST_F(KeyboardSettings, CustomKeysRowsFollowTheOrderAndBitsRoundTripThroughTheStore) {
  CountingToolbar toolbar;
  ZoxSdkCustomKeysViewController keys(ui::TableViewStyle::Grouped, {320, 400}, &toolbar);
  const auto& order = ZOXKeyboardKeys::sharedInstance().orderedKeys();
  // A mixed pattern in the lower half, so that a change to a high key which disturbs the low bits
  // shows up.
  const uint64_t low = 0x5A5A5A5Au;
  // The 1 is widened to 64 bits before the shift; as a plain int it could not reach keys 32 and
  // above. This bit is what makes row 2 read as on.
  ZoxSdkSettings::sharedInstance().setKeyboardOptions(low | (uint64_t(1) << order[2]));
  ui::TableView& t = loaded(keys);
  ASSERT_EQ(t.numberOfRows(0), int(order.size()));
  for (int r = 0; r < t.numberOfRows(0); ++r) {
    ui::Switch* sw = switchAt(t, {0, r});
    ASSERT_NE(sw, nullptr);
    // The tag holds the key number, not the row number, and toggleSwitch takes the bit to change
    // from it.
    EXPECT_EQ(sw->tag(), int(order[size_t(r)])) << r;
    EXPECT_EQ(t.cellForRow({0, r})->textLabel().text(), ZOXKeyboardKeys::sharedInstance().button(order[size_t(r)])->buttonTitle());
  }
  EXPECT_TRUE(switchAt(t, {0, 2})->isOn());

  // Keys 33 and 40 address the upper half; nothing else moves.
  ui::Switch s;
  uint64_t want = low | (uint64_t(1) << order[2]);
  struct Step {
    // The keys go on as 33, 40 and off as 40, 33, so each is also cleared: 40 while 33 is still
    // set, and 33 last.
    int key;
    bool on;
  } steps[] = {{33, true}, {40, true}, {40, false}, {33, false}};
  int n = 0;
  for (const Step& st : steps) {
    s.setTag(st.key);
    s.setOn(st.on);
    keys.toggleSwitch(s);
    // The expected value is worked out separately with one bit changed. Key 33 on adds 8589934592,
    // and key 33 off takes it away again.
    want = st.on ? want | (uint64_t(1) << st.key) : want & ~(uint64_t(1) << st.key);
    EXPECT_EQ(ZoxSdkSettings::sharedInstance().keyboardOptions(), want);
    // The store holds the options as a double, which is exact for whole numbers up to 2^53, so
    // bits 33 and 40 come back unchanged.
    EXPECT_EQ(uint64_t(ZoxSdkManager::sharedInstance().getSettingsDoubleForKey("settings_keyboard_options")), want);
    // Each toggle must refresh the toolbar exactly once, whether it sets or clears a bit.
    EXPECT_EQ(toolbar.updates, ++n);
  }
  // Makes the view taller than the 400 it was created with, so that the snapshot covers more rows.
  keys.view().setFrame({0, 0, 320, 700});
  keys.tableView().layoutIfNeeded();
  testsupport::expectSnapshotMatchesGolden(keys.view(), "tests/sdk/golden/keyboard_custom_keys.png");
}

TEST_F(KeyboardSettings, TheExtensionPermissionBothWays) {
  struct Case {
    const char* what;
    bool switchedOn, confirm;
    // Declining to switch on stores false, but declining to switch off writes nothing at all,
    // hence the nullopt.
    std::optional<bool> stored;
    bool switchAfter;
    const char* title;
    bool exits;
  } cases[] = {
      {"on, allowed", true, true, true, true, "Allow keyboard extensions", true},
      {"on, declined", true, false, false, false, "Allow keyboard extensions", false},
      {"off, exit", false, true, false, false, "Disallow keyboard extensions", true},
      {"off, declined", false, false, std::nullopt, true, "Disallow keyboard extensions", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, a value left by the previous case would hide whether this case wrote anything.
    prefs_->remove("settings_allow_keyboard_extensions");
    gExits.clear();
    store_.syncs = 0;
    ZoxSdkSettingsKeyboardViewController_iPhone phone;
    ui::TableView& t = loaded(phone);
    ui::Switch* sw = switchAt(t, {0, 1});
    ASSERT_NE(sw, nullptr);
    // The switch is moved before its event is sent, as a user's tap would do; its new position
    // decides which of the two alerts appears.
    sw->setOn(c.switchedOn);
    sw->sendActions(ui::kEventValueChanged);
    ui::AlertView* a = phone.alert();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->title(), c.title);
    a->pressButton(c.confirm ? a->firstOtherButtonIndex() : a->cancelButtonIndex());
    platform::MainLoop::main().runPending();
    EXPECT_EQ(storedPermission(), c.stored);
    // Declining puts the switch back where it was: off after a refused "on", on after a refused
    // "off".
    EXPECT_EQ(sw->isOn(), c.switchAfter);
    EXPECT_TRUE(gExits.empty());  // only the exiting alert's button ends it
    if (c.exits) {
      // Checked before the second alert is answered: the store has to be synchronised before the
      // process can end.
      EXPECT_EQ(store_.syncs, 1);
      // The alert accessor now gives the second alert, so it is asked again instead of reusing the
      // pointer to the first.
      ASSERT_NE(phone.alert(), nullptr);
      EXPECT_EQ(phone.alert()->title(), "Exiting");
      EXPECT_EQ(phone.alert()->message(), "Portivo closes now. Open it again to use the new setting.");
      phone.alert()->pressButton(0);
      platform::MainLoop::main().runPending();
      EXPECT_EQ(gExits, (std::vector<int>{0}));
    } else {
      EXPECT_EQ(store_.syncs, 0);
    }
  }
  // Before version 8 the permission does nothing.
  device(UserInterfaceIdiom::Phone, "7.1");
  ZoxSdkSettingsKeyboardViewController_iPhone old;
  loaded(old);
  ui::Switch s;
  s.setOn(true);
  // The handler is called directly, because at 7.1 the page has no permission row whose switch
  // could send the event.
  old.setAllowKeyboardExtensions(s);
  EXPECT_EQ(old.alert(), nullptr);
}

// The real exit, in a child process: accepting ends the application with status 0.
TEST_F(KeyboardSettings, AcceptingThePermissionExitsZero) {
  // This style runs the test again in a freshly started child process instead of continuing from a
  // bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // SetUp installed a recorder that returns. With it in place the child would run on to _Exit(3)
  // and the expected status 0 would not be met.
  KeyboardSettings_calls() = saved_;
  EXPECT_EXIT(
      {
        ZoxSdkSettingsKeyboardViewController_iPad pad;
        ui::TableView& t = loaded(pad);
        ui::Switch* sw = switchAt(t, {1, 2});
        sw->setOn(true);
        sw->sendActions(ui::kEventValueChanged);
        pad.alert()->pressButton(pad.alert()->firstOtherButtonIndex());
        pad.alert()->pressButton(0);
        std::_Exit(3);  // not reached
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(KeyboardSettings, ThePhoneScreen) {
  device(UserInterfaceIdiom::Phone, "9.0");
  // SetUp left the key options at 0; this loads the initial set, so the key rows in the picture
  // show those switches.
  ZoxSdkSettings::sharedInstance().initKeyboardOptions();
  auto phone = std::make_shared<ZoxSdkSettingsKeyboardViewController_iPhone>();
  phone->setTitle("Keyboard");
  auto nav = std::make_shared<ui::NavigationController>(phone);
  // A phone-sized window is used here, because the fixture's own window is 768 x 1024.
  ui::Window window{{320, 568}};
  window.setRootViewController(nav);
  window.makeKeyAndVisible();
  window.layoutPass();
  loaded(*phone);
  // The second pass lays out the rows that loaded() has just created, before the picture is taken.
  window.layoutPass();
  testsupport::expectSnapshotMatchesGolden(window, "tests/sdk/golden/keyboard_settings_phone.png");
  EXPECT_EQ(phone->contentSizeForViewInPopoverView(), (ui::Size{320, 440}));
}

}  // namespace
