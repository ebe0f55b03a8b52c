// The launcher's status handler on the started application: status scripts
// and the notifications, alerts and launch flag they leave, the logging-off
// alert, the user context, statuses from other threads and More Info.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "app/application_delegate.h"
#include "app/launch/app_launcher.h"
#include "app/review/review_prompt.h"
#include "app/usage_events.h"
#include "platform/device_environment.h"
#include "platform/host_prefs.h"
#include "auth/dialogs/galert_view.h"
#include "platform/application.h"
#include "platform/main_loop.h"
#include "platform/notification_center.h"
#include "platform/thread.h"
#include "platform/ui/snapshot.h"
#include "store/store.h"
#include "store/store_manager.h"
#include "support/temp_dir.h"

namespace {

// The tests play the engine: a replaced session launch keeps the status block the launcher passes
// in, and the tests then call that block with status codes. The launcher handles a status on the
// main loop, so the helper runs the loop's pending work after each one. What follows is collected
// in the fixture's lists of notifications, alert titles and thread checks, and compared in order.
// Only the notifications in this set are recorded, so unrelated ones cannot upset an exact
// comparison.
const std::set<std::string> kWatched = {
    "JXUpdateLaunchStatus", "ApplicationDelegateDidPassCancelPointNotification",
    "JXAppLauncherDidStartSessionNotification", "RXPEngineBridgeHostErrorNotification",
    "JXAppLauncherConnectionDidFailNotification", "SessionViewControllerDidFailToLaunchNotification",
    "RXPEngineBridgeNetworkErrorNotification", "SessionViewControllerDidFinishDisconnectNotification",
    "SessionViewControllerLaunchError", "UpdateCurrentStore", "SessionViewControllerSessionViewDidClose",
    "SessionViewControllerAppRunStateDidChangeNotification", "SessionFailedToConnect", "LogoutIsComplete"};

class LaunchStatus : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ZoxSdkManager::sharedInstance();
    app_ = std::make_unique<ApplicationDelegate>();
    ASSERT_TRUE(platform::Application::shared().finishLaunching());
    // The reset comes before the hooks are set, just as the script test below sets its hooks again
    // after each reset.
    launcher().resetForTesting();
    store_ = std::make_shared<Store>(Store::newUUID());
    StoreManager::sharedStoreManager().setActiveStore(store_);
    // The observer is registered without a name and sees notifications beyond the watched ones,
    // hence the filter inside.
    observer_ = platform::NotificationCenter::defaultCenter().addObserver("", [this](const platform::Notification& n) {
      if (kWatched.count(n.name)) posted.push_back(n.name);
    });
    launcher().onAlertShown = [this](const std::string& title, const std::string&) { alerts.push_back(title); };
    // Records for each status whether it was handled on the main thread, whichever thread it came
    // from.
    launcher().onStatus = [this](int, const std::optional<std::string>&) { onMain.push_back(platform::isMainThread()); };
    launcher().setSessionLaunchForTesting([this](ZoxSdkSession&, const std::optional<std::string>&, bool,
                                                 const std::optional<ZoxSdkAppProperties>&,
                                                 ZoxSdkSessionStatusBlock block) {
      // Keeping the block is what lets a test send statuses later. A new hand-off replaces it, so
      // statuses go to the latest launch.
      block_ = std::move(block);
      return std::optional<base::Error>();
    });
  }
  void TearDown() override {
    // The observer refers to this fixture, so it goes first, before the steps below can post
    // anything more.
    platform::NotificationCenter::defaultCenter().removeObserver(observer_);
    launcher().widgetQueue().sync([] {});
    launcher().resetForTesting();
    StoreManager::sharedStoreManager().setActiveStore(nullptr);
    StoreManager::sharedStoreManager().setIsLoggingOut(false);
    // Work still waiting on the main loop runs while the application delegate exists, because it
    // is destroyed only in the next step.
    platform::MainLoop::main().runPending();
    app_.reset();
    TempDirTest::TearDown();
  }
  static JXAppLauncher& launcher() { return JXAppLauncher::sharedJXAppLauncher(); }
  void handOff() { launcher().launchRXPSessionWithRXPFile("[Desktop]\nAddress=10.0.0.1\nX=1\n"); }
  void status(int code, std::optional<base::Error> error = std::nullopt) {
    // A test must hand off before it sends a status, or there is no block to call. A failed
    // assertion here leaves only this helper, and the test goes on.
    ASSERT_TRUE(block_);
    block_(code, "because", error);
    // Without this the status would still be waiting when the test looks at its effects.
    platform::MainLoop::main().runPending();
  }
  // The store as the session sees it: the active one after a hand-off, null once the launcher has
  // let go of it.
  void* context() const { return app_->session()->userContext; }

  std::unique_ptr<ApplicationDelegate> app_;
  std::shared_ptr<Store> store_;
  platform::NotificationCenter::Token observer_ = 0;
  ZoxSdkSessionStatusBlock block_;
  std::vector<std::string> posted, alerts;
  std::vector<bool> onMain;
};

TEST_F(LaunchStatus, StatusScriptsGiveOneReportPerLaunch) {
  struct Case {
    const char* what;
    bool handOff;
    std::vector<int> statuses;
    std::vector<std::string> posted;
    size_t alerts;
    bool started;  // the launch flag afterwards
  } cases[] = {
      // The mend: a failure before the engine's first progress still reports.
      {"hand-off then 4", true, {4}, {"JXAppLauncherConnectionDidFailNotification", "SessionFailedToConnect"}, 1,
       false},
      {"4 without a hand-off", false, {4}, {}, 0, false},
      {"1, 4, 4", true, {1, 4, 4},
       {"ApplicationDelegateDidPassCancelPointNotification", "JXAppLauncherConnectionDidFailNotification",
        "SessionFailedToConnect"},
       1, false},
      {"9, 8", true, {9, 8}, {"SessionViewControllerLaunchError", "SessionFailedToConnect", "UpdateCurrentStore"}, 1,
       false},
      {"hand-off then 3, 5, 6", true, {3, 5, 6}, {"RXPEngineBridgeHostErrorNotification", "SessionFailedToConnect"},
       1, false},
      {"a close, then a late failure", true, {9, 10, 6, 7}, {"SessionViewControllerSessionViewDidClose"}, 0, false},
      {"a session that connects and ends", true, {0, 9, 1, 11, 2, 10, 12, 7},
       {"JXUpdateLaunchStatus", "ApplicationDelegateDidPassCancelPointNotification",
        "JXAppLauncherDidStartSessionNotification", "SessionViewControllerSessionViewDidClose",
        "SessionViewControllerAppRunStateDidChangeNotification"},
       0, false},
      {"connected", true, {9, 2, 99}, {"JXAppLauncherDidStartSessionNotification"}, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A case must not inherit the launch flag or an already reported failure from the one before.
    launcher().resetForTesting();
    launcher().onAlertShown = [this](const std::string& title, const std::string&) { alerts.push_back(title); };
    launcher().setSessionLaunchForTesting([this](ZoxSdkSession&, const std::optional<std::string>&, bool,
                                                 const std::optional<ZoxSdkAppProperties>&,
                                                 ZoxSdkSessionStatusBlock block) {
      block_ = std::move(block);
      return std::optional<base::Error>();
    });
    if (c.handOff) handOff();
    // Cleared after the hand-off, so that only what the statuses cause is compared.
    posted.clear();
    alerts.clear();
    // Without a hand-off there is no block to call, so those codes go straight to the launcher's
    // handler.
    for (int s : c.statuses)
      if (c.handOff)
        status(s);
      else
        launcher().receivedSessionLaunchStatusWithMsgId(s, "because", std::nullopt);
    EXPECT_EQ(posted, c.posted);
    EXPECT_EQ(alerts.size(), c.alerts);
    if (c.alerts) { EXPECT_EQ(alerts[0], "Connection Error"); }
    EXPECT_EQ(launcher().isEngineLaunchStarted(), c.started);
  }
}

TEST_F(LaunchStatus, ConnectingAndFailingAreUsageEventsAndAConnectionIsCounted) {
  // An empty value accepts whatever the attribute holds, which the launch time needs because its
  // seconds differ from run to run.
  auto has = [](const std::string& name, const std::string& key, const std::string& value) {
    for (const auto& e : UsageEvents::shared().events())
      if (e.name == name && e.attributes.count(key) && (value.empty() || e.attributes.at(key) == value)) return true;
    return false;
  };
  handOff();
  status(9);
  status(2);
  EXPECT_TRUE(has("Session Launch Time",
                  "Launch Time in Seconds (Version: " + platform::DeviceEnvironment::current().shortVersion() + ")",
                  ""));
  EXPECT_TRUE(has("RXP Connection", "Connection Protocol", "TCP"));
  // The 9 and the 2 together count as one connection.
  EXPECT_EQ(platform::HostPrefs::standard().integer(PortivoReviewTrigger::kCountKey), 1);
  // The same code that is a failed launch before the connection is recorded here as a cancelled
  // connection.
  status(4);
  EXPECT_TRUE(has("RXP Connection", "Connection Status", "Cancelled"));
  // The protocol change arrives as a notification and not as a status, and it adds an event of its
  // own.
  platform::NotificationCenter::defaultCenter().post("ZOXNot_ProtocolChangedToGallwindNotification");
  EXPECT_TRUE(has("RXP Connection", "Connection Protocol", "Gallwind"));
}

TEST_F(LaunchStatus, AStoreLogoutWithTheSessionUpAsksFirst) {
  handOff();
  status(1);
  StoreManager::sharedStoreManager().setIsLoggingOut(true);
  // The question needs both conditions, a store logging out and a session view on screen. The test
  // sets the second by hand because no real session runs.
  launcher().setSessionViewPresentForTesting(true);
  posted.clear();
  status(10);
  // The close is announced even though the user is still being asked.
  EXPECT_EQ(posted, std::vector<std::string>{"SessionViewControllerSessionViewDidClose"});
  ASSERT_EQ(alerts, std::vector<std::string>{"Logging Off"});
  ASSERT_TRUE(launcher().alertViewLoggingOut());
  EXPECT_EQ(launcher().alertViewLoggingOut()->tag(), JXAppLauncher::kLoggingOutAlertTag);
  EXPECT_EQ(launcher().alertViewLoggingOut()->buttonTitleAtIndex(0), "Return to Session");
  EXPECT_EQ(launcher().alertViewLoggingOut()->buttonTitleAtIndex(1), "Finish Logging Off Now");
  // The flags are as they were.
  EXPECT_TRUE(launcher().isEngineLaunchStarted());
  // The user may choose to return to the session, so the context has to survive the question.
  EXPECT_EQ(context(), store_.get());
  // Finishing the logoff tells the store manager and everyone else.
  launcher().alertViewLoggingOut()->pressButton(1);
  platform::MainLoop::main().runPending();
  EXPECT_EQ(posted.back(), "LogoutIsComplete");
  // Without a logout the close clears both.
  StoreManager::sharedStoreManager().setIsLoggingOut(false);
  // The same code as before, now with no logout under way, ends the launch without asking.
  status(10);
  EXPECT_FALSE(launcher().isEngineLaunchStarted());
  EXPECT_EQ(context(), nullptr);
}

TEST_F(LaunchStatus, ErrorsClearTheContextAndOtherThreadsRunOnMain) {
  handOff();
  ASSERT_EQ(context(), store_.get());
  // Code 0 is plain progress in the scripts above; here the error that comes with it is what
  // clears the context.
  status(0, base::Error("ZoxSdkSession", 0));
  EXPECT_EQ(context(), nullptr);

  // A second hand-off sets the context again and supplies a fresh block for the thread.
  handOff();
  // The block is called directly, since the status helper would run the main loop from the wrong
  // thread. The join that follows keeps the two threads from touching the fixture at the same
  // time.
  std::thread t([this] { block_(ZoxSdkSessionStatus_HideCancelButton, std::nullopt, std::nullopt); });
  t.join();
  // Nothing yet: the status waits for the main loop.
  EXPECT_FALSE(launcher().isEngineLaunchStarted());
  size_t before = onMain.size();
  platform::MainLoop::main().runPending();
  EXPECT_TRUE(launcher().isEngineLaunchStarted());
  // One status sent gives exactly one handled, and it must have run on the main thread.
  ASSERT_EQ(onMain.size(), before + 1);
  EXPECT_TRUE(onMain.back());
}

TEST_F(LaunchStatus, MoreInfoShowsOnlyWithADescription) {
  handOff();
  status(4);  // no error: no description
  ASSERT_TRUE(launcher().alertView());
  EXPECT_EQ(launcher().alertView()->alertView().numberOfButtons(), 1);
  EXPECT_EQ(launcher().alertView()->alertView().tag(), JXAppLauncher::kConnectionErrorAlertTag);

  handOff();
  // The description is what adds the second button; the failure above had none and got a single
  // one.
  status(4, base::Error("ZoxSdkSession", 7, "The host refused the connection (port 1494)."));
  ASSERT_TRUE(launcher().alertView());
  platform::ui::AlertView& a = launcher().alertView()->alertView();
  ASSERT_EQ(a.numberOfButtons(), 2);
  EXPECT_EQ(a.buttonTitleAtIndex(1), "More Info");
  // Only the start is compared, because the launcher may add text after the message it was given.
  EXPECT_EQ(a.message().rfind("because", 0), 0u);
  // The picture is written only when the variable names a directory, and the layout pass comes
  // first so that the alert is in place.
  if (const char* dir = std::getenv("PORTIVO_SCREENS")) {
    app_->window()->layoutPass();
    platform::ui::writeSnapshot(*app_->window(), std::string(dir) + "/connection-error.png");
  }
  // Pressing the button makes the launcher show another alert, so the current one is fetched again
  // below and the old reference is not used any more.
  a.pressButton(1);
  platform::MainLoop::main().runPending();
  ASSERT_TRUE(launcher().alertView());
  platform::ui::AlertView& details = launcher().alertView()->alertView();
  EXPECT_EQ(details.tag(), JXAppLauncher::kPermanentErrorAlertTag);
  EXPECT_EQ(details.title(), "Permanent Error");
  EXPECT_EQ(details.message().rfind(
                "Please provide the following information to your IT department:\n\nThe host refused the connection "
            "(port 1494).",
                0),
            0u);
  // Each of the two launches gave its own failure alert, and the details count as a third.
  EXPECT_EQ(alerts, (std::vector<std::string>{"Connection Error", "Connection Error", "Permanent Error"}));
}

}  // namespace
