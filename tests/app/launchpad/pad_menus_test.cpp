// The launch pad's connections menu over a running session and its
// popovers: who sees the connections button, what the sheet's buttons do,
// and the Done button of the popovers' screens.
#include <gtest/gtest.h>

#include "app/launchpad/jx_account_switcher_view_controller.h"
#include "app_log_lines.h"
#include "launch_pad_fixture.h"
#include "platform/device_environment.h"
#include "platform/localized_strings.h"
#include "platform/ui/alert.h"
#include "sdk/app_delegate.h"
#include "sdk/screen/session_view_controller.h"
#include "support/golden.h"

namespace ui = platform::ui;

namespace {

std::string text(const char* key) { return platform::localizedString(key); }

class PadMenus : public LaunchPadTest {
 protected:
  void TearDown() override {
    while (driver && driver->visibleActionSheet()) driver->visibleActionSheet()->dismissWithClickedButtonIndex(-1, false);
    sdkApp().setSessionViewController(nullptr);
    LaunchPadTest::TearDown();
    screen.reset();
  }
  static ZoxSdkAppDelegate& sdkApp() { return *ZoxSdkManager::sharedInstance().zoxSdkAppDelegate(); }
  // A session screen with running applications (each with a window).
  void sessionOn(std::vector<std::string> apps, bool canShare = true, bool newTwi = false) {
    screen = std::make_unique<SessionViewController>();
    int id = 100;
    for (auto& a : apps) screen->addApplicationWindowName(a, uint32_t(id++));
    screen->serverSupportsNewTWICommands = newTwi;
    sdkApp().setSessionViewController(screen.get());
    sdkApp().setCurrentAppCanShareSession(canShare);
  }
  ZoxSdkSession& session() { return *delegate->session(); }
  bool connectionsShown() {
    pad().updateConnectionsButton();
    return !pad().connectionsButton->hidden();
  }
  std::unique_ptr<SessionViewController> screen;
};

TEST_F(PadMenus, TheConnectionsButtonShowsOnlyForASharableSessionOfTheActiveStoreOrOfNone) {
  start();
  auto active = addStore("Acme", root({leaf("Notepad")}));
  Store other(Store::newUUID());
  Store noUuid("");
  Store sameUpper(active->storeUUID);
  for (auto& ch : sameUpper.storeUUID) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  settle();
  EXPECT_FALSE(connectionsShown()) << "no session screen";
  struct Case {
    const char* what;
    std::vector<std::string> apps;
    bool canShare, newTwi;
    const Store* context;
    bool shown;
  } cases[] = {
      {"another store's session", {"Notepad"}, true, false, &other, false},
      {"a context without a store UUID", {"Notepad"}, true, false, &noUuid, true},
      {"the active store's, in capitals", {"Notepad"}, true, false, &sameUpper, true},
      {"no context", {"Notepad"}, true, false, nullptr, true},
      {"no running application", {}, true, false, nullptr, false},
      {"a session that cannot be shared", {"Notepad"}, false, false, nullptr, false},
      {"a host with the newer window commands", {"Notepad"}, true, true, nullptr, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    sessionOn(c.apps, c.canShare, c.newTwi);
    session().userContext = const_cast<Store*>(c.context);
    EXPECT_EQ(connectionsShown(), c.shown);
    // The connection-state notification recomputes it as well.
    pad().connectionsButton->setHidden(c.shown);
    platform::NotificationCenter::defaultCenter().post("JXAppStoreDidChangedConnectionState");
    EXPECT_EQ(!pad().connectionsButton->hidden(), c.shown);
  }
  session().userContext = nullptr;
}

TEST_F(PadMenus, TheSheetBringsAnAppToTheFrontDisconnectsOrAsksToLogOff) {
  start();
  addStore("Acme", root({leaf("Notepad")}));
  settle();
  std::vector<std::string> shown;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      "ShowSessionView", [&](const platform::Notification&) { shown.push_back("ShowSessionView"); });
  struct Case {
    const char* what;
    int index;
    bool disconnected, asksToLogOff, showsSession;
    const char* frontApp;
  } cases[] = {
      {"the first application", 0, false, false, true, "Notepad"},
      {"the second application", 1, false, false, true, "Paint"},
      {"Disconnect", 2, true, false, false, ""},
      {"Log off", 3, false, true, false, ""},
      {"no choice", -1, false, false, false, ""},
  };
  // The menu over the launch pad while the session runs, as it shows.
  sessionOn({"Notepad", "Paint"});
  ASSERT_TRUE(connectionsShown());
  ASSERT_TRUE(driver->tap(pad().connectionsButton.get()));
  settle(400);
  testsupport::expectSnapshotMatchesGolden(*delegate->window(), "tests/app/golden/connections_menu.png");
  driver->visibleActionSheet()->tapOutside();
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    sessionOn({"Notepad", "Paint"});
    sdkApp().currentRXPInitialProgram.clear();
    shown.clear();
    ASSERT_TRUE(connectionsShown());
    ASSERT_TRUE(driver->tap(pad().connectionsButton.get()));
    auto* sheet = driver->visibleActionSheet();
    ASSERT_TRUE(sheet);
    ASSERT_EQ(sheet->numberOfButtons(), 4);
    EXPECT_EQ(sheet->title(), text("ConnectionsActionSheetTitleKey"));
    EXPECT_EQ(sheet->tag(), 5002);
    EXPECT_EQ(sheet->cancelButtonIndex(), -1);
    EXPECT_EQ(sheet->destructiveButtonIndex(), 3);
    EXPECT_EQ(sheet->buttonTitleAtIndex(0), "Notepad");
    EXPECT_EQ(sheet->buttonTitleAtIndex(1), "Paint");
    EXPECT_EQ(sheet->buttonTitleAtIndex(2), text("DisconnectButtonText"));
    EXPECT_EQ(sheet->buttonTitleAtIndex(3), text("LogoutButtonText"));
    if (c.index < 0) sheet->tapOutside();
    else sheet->pressButton(c.index);
    // Due with the question, after it: answers it from inside its nested loop.
    platform::MainLoop::main().addTimer(launchpad::kLogoutAlertDelayMs, [this] {
      if (auto* a = driver->visibleAlert()) {
        alertsSeen.push_back(a->title());
        EXPECT_TRUE(driver->chooseAlertButton(text("CancelButtonText")));
      }
    });
    driver->runPending();
    EXPECT_EQ(screen->sessionEnded(), c.disconnected);
    EXPECT_EQ(sdkApp().currentRXPInitialProgram, c.frontApp);
    EXPECT_EQ(shown.size(), c.showsSession ? 1u : 0u);
    EXPECT_FALSE(driver->visibleAlert()) << "the log-off question waits 0.1 s";
    if (c.asksToLogOff) {
      // Cancelling leaves the session.
      settle(100);
      ASSERT_EQ(alertsSeen, std::vector<std::string>{text("LogoutAlertTitleKey")});
      alertsSeen.clear();
      EXPECT_FALSE(screen->sessionEnded());
    } else {
      settle(200);
      EXPECT_TRUE(alertsSeen.empty());
    }
  }
  platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(PadMenus, EachPopoverScreenGetsOneDoneButtonAlsoWhenShownAgain) {
  struct Case {
    const char* system;
    bool popoverController;  // the switcher's, before 8
  } cases[] = {{"7.1", true}, {"10.3", false}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.system);
    platform::DeviceEnvironment::current().setSystemVersion(c.system);
    if (!delegate) {
      start();
      launchpadtest::logEverything();  // after start-up, which applies the log settings
      addStore("Acme", root({leaf("Notepad")}));
      settle();
    }
    int nilLines = launchpadtest::logCount("ERROR: popoverController is nil.");
    pad().changeStore();
    settle(400);
    ASSERT_TRUE(pad().accountSwitcherPopoverVisible);
    auto* popover = pad().accountsPopover();
    ASSERT_TRUE(popover && popover->isPopoverVisible());
    EXPECT_EQ(popover->arrowDirection(), c.popoverController ? ui::kArrowUp : ui::kArrowAny);
    auto& s = *pad().jxAccountSwitcherViewController;
    EXPECT_EQ(s.popoverController != nullptr, c.popoverController);
    if (c.popoverController) {
      EXPECT_EQ(launchpadtest::logCount("ERROR: popoverController is nil."), nilLines);
    } else {
      EXPECT_GE(launchpadtest::logCount("ERROR: popoverController is nil."), nilLines + 1);
    }
    auto doneCount = [](ui::ViewController& vc) {
      int n = 0;
      for (auto& i : vc.navigationItem().rightBarButtonItems) n += i->tag() == 12245589;
      return n;
    };
    auto& items = s.navigationItem().rightBarButtonItems;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->tag(), 12245589) << "Done comes first";
    EXPECT_EQ(items[0]->systemItem(), ui::BarButtonSystemItem::Done);
    EXPECT_EQ(items[1]->systemItem(), ui::BarButtonSystemItem::Add);
    // A pushed screen gets its own; the switcher shown again keeps one.
    auto details = std::make_shared<ui::ViewController>();
    pad().accountsNavController->pushViewController(details, false);
    EXPECT_EQ(doneCount(*details), 1);
    pad().accountsNavController->popViewController(false);
    settle(400);
    EXPECT_EQ(doneCount(s), 1);
    // Rotation presents it again (before 8) and keeps one Done.
    pad().didRotateFromInterfaceOrientation(platform::InterfaceOrientation::Portrait);
    EXPECT_TRUE(popover->isPopoverVisible());
    EXPECT_EQ(doneCount(s), 1);
    // The settings popover takes its place: the switcher goes first.
    JXLaunchPadViewController::settingsScreenMaker() = [] { return std::make_shared<ui::ViewController>(); };
    pad().presentSettingsPopover();
    EXPECT_FALSE(pad().accountSwitcherPopoverVisible);
    EXPECT_FALSE(pad().jxAccountSwitcherViewController);
    EXPECT_FALSE(pad().accountsNavController);
    ASSERT_TRUE(pad().settingsPopoverVisible);
    auto* settings = pad().settingsNavController->topViewController();
    ASSERT_EQ(doneCount(*settings), 1);
    ASSERT_TRUE(driver->tapItem(*settings->navigationItem().rightBarButtonItems[0]));
    EXPECT_FALSE(pad().settingsPopoverVisible);
    EXPECT_FALSE(pad().settingsNavController);
    JXLaunchPadViewController::settingsScreenMaker() = nullptr;
    // The switcher's Done closes it and lets its screens go.
    pad().changeStore();
    std::weak_ptr<JXAccountSwitcherViewController> gone = pad().jxAccountSwitcherViewController;
    ASSERT_TRUE(driver->tapItem(*gone.lock()->navigationItem().rightBarButtonItems[0]));
    settle(400);
    EXPECT_FALSE(pad().accountSwitcherPopoverVisible);
    EXPECT_FALSE(pad().accountsNavController);
    EXPECT_TRUE(gone.expired());
  }
}

}  // namespace
