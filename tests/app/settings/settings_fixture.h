#pragma once
// A started application and a window of the test's own in which a settings
// screen is shown inside a navigation controller, as the settings popover
// and the phone's settings tab show it; a person taps through TestDriver.

#include <gtest/gtest.h>

#include <memory>

#include "app/application_delegate.h"
#include "app/settings/settings_table_view_controller.h"
#include "platform/application.h"
#include "platform/clock.h"
#include "platform/device_environment.h"
#include "platform/host_prefs.h"
#include "platform/main_loop.h"
#include "platform/ui/test_driver.h"
#include "sdk/device_details.h"
#include "sdk/feature_flags.h"
#include "sdk/zox_sdk_settings.h"
#include "support/temp_dir.h"

namespace settingstest {

namespace ui = platform::ui;

class SettingsScreenTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ZoxSdkManager::sharedInstance();
    app = std::make_unique<ApplicationDelegate>();
    ASSERT_TRUE(platform::Application::shared().finishLaunching());
    platform::MainLoop::main().runPending();
    platform::setClock(&clock);
    exits.clear();
    settings::settingsLinks().exitProcess = [this](int status) { exits.push_back(status); };
  }
  void TearDown() override {
    if (driver) driver->advance(1000);
    driver.reset();
    nav.reset();
    window.reset();
    settings::settingsLinks() = {};
    platform::MainLoop::main().runPending();
    app.reset();
    platform::setClock(nullptr);
    env().setModel("");
    env().setRearCamera(true);
    env().setIdiom(platform::UserInterfaceIdiom::Pad);
    ZoxSdkDevice::setMachineCode("");
    TempDirTest::TearDown();
  }
  static platform::DeviceEnvironment& env() { return platform::DeviceEnvironment::current(); }
  static ZoxSdkSettings& sdk() { return ZoxSdkSettings::sharedInstance(); }
  static platform::HostPrefs& prefs() { return platform::HostPrefs::standard(); }
  static ZoxSdkFeatureFlags& flags() { return ZoxSdkFeatureFlags::sharedInstance(); }

  // Shows the screens (the last on top) in a window of the screen's size.
  void show(std::vector<std::shared_ptr<ui::ViewController>> stack, ui::Size windowSize = {}) {
    if (windowSize.width == 0) windowSize = env().screenBounds().size;
    window = std::make_unique<ui::Window>(windowSize);
    nav = std::make_shared<ui::NavigationController>();
    nav->setViewControllers(std::move(stack), false);
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    driver = std::make_unique<ui::TestDriver>(*window, &clock);
    driver->advance(500);
  }
  ui::TableView& table() { return static_cast<SettingsTableViewController*>(nav->topViewController())->tableView(); }
  ui::TableViewCell& cell(int section, int row) {
    auto* c = table().cellForRow({section, row});
    EXPECT_TRUE(c) << section << "/" << row;
    return *c;
  }
  ui::Switch* switchAt(int section, int row) { return dynamic_cast<ui::Switch*>(cell(section, row).accessoryView().get()); }
  // A person's tap on the row's switch.
  bool flip(int section, int row) {
    ui::Switch* s = switchAt(section, row);
    bool ok = s && driver->tap(s);
    driver->advance(400);
    return ok;
  }
  bool tapRow(int section, int row) {
    bool ok = driver->tapRow(table(), {section, row});
    driver->advance(500);
    return ok;
  }
  // The stored value, which must be a JSON boolean.
  static bool storedBool(const std::string& key) {
    auto v = prefs().value(key);
    EXPECT_TRUE(v && v->is_boolean()) << key << ": " << (v ? v->dump() : "absent");
    return v && v->is_boolean() && v->get<bool>();
  }

  platform::ManualClock clock;
  std::unique_ptr<ApplicationDelegate> app;
  std::unique_ptr<ui::Window> window;
  std::shared_ptr<ui::NavigationController> nav;
  std::unique_ptr<ui::TestDriver> driver;
  std::vector<int> exits;
};

}  // namespace settingstest
