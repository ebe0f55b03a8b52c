// The launch progress view: its progress on the loop's clock, showing and
// leaving, the logon by store type, the launch properties and the sharing
// flag it hands to the launcher, and the documents rewrite.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/application_delegate.h"
#include "app/launch/app_launcher.h"
#include "app/launch/modal_app_launch_view_controller.h"
#include "platform/application.h"
#include "platform/clock.h"
#include "platform/host_prefs.h"
#include "platform/image.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/notification_center.h"
#include "sdk/zox_sdk_settings.h"
#include "store/alerts/alert_message_wrapper.h"
#include "store/catalogue/jx_application.h"
#include "store/store.h"
#include "store/store_manager.h"
#include "support/golden.h"
#include "support/temp_dir.h"
#include "support/test_store.h"
#include "desktop_host.h"
#include "testhost_lib.h"

using namespace platform::ui;
using VC = JXModalAppLaunchViewController;

namespace {

// The default answer of the fetch stub and the file given to the file-only views. Its
// LongCommandLine entry matters: the documents rewrite adds MountPoint only where it finds that
// key, so without it the documents case of the properties test would have nothing to look for.
constexpr const char* kFile = "[WFClient]\nVersion=2\n[Word]\nAddress=10.0.0.1\nLongCommandLine=old value\nTWIMode=On\n";

// What the session was handed.
struct Handed {
  // Tests assign handed = {} before a launch, so a count of 1 afterwards means that this one
  // launch reached the session exactly once.
  int count = 0;
  std::optional<std::string> file;
  bool sharing = false;
  std::optional<ZoxSdkAppProperties> properties;
};

// Counts how often the view tells its delegate that it is going. The call comes when the removal
// begins, before the fade has ended, so a count of 1 does not yet mean that the view has left its
// superview.
struct Removed : JXModalAppLaunchViewControllerDelegate {
  int count = 0;
  void appLaunchControllerViewDidRemoveView(JXModalAppLaunchViewController&) override { ++count; }
};

// Runs the real application delegate, store manager and launcher, with stubs at three outer ends:
// handing the file to the session, fetching the file and logging on to a store. Time stands still
// unless a test calls advance, so animation, start delay and progress ticks happen at exact
// milliseconds.
class LaunchView : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Installed before the delegate is built and the application started, so that what they read
    // or schedule already goes by the manual clock.
    platform::setClock(&clock);
    ZoxSdkManager::sharedInstance();
    app = std::make_unique<ApplicationDelegate>();
    ASSERT_TRUE(platform::Application::shared().finishLaunching());
    platform::MainLoop::main().runPending();
    screen = &app->nav()->topViewController()->view();
    VC::resetMobileForTesting();
    JXAppLauncher::sharedJXAppLauncher().resetForTesting();
    // An empty error means that the session took the launch. The status block is ignored, so no
    // session status ever comes back through this stub; tests that need the launcher's
    // notifications post them themselves.
    JXAppLauncher::sharedJXAppLauncher().setSessionLaunchForTesting(
        [this](ZoxSdkSession&, const std::optional<std::string>& file, bool sharing,
               const std::optional<ZoxSdkAppProperties>& properties, ZoxSdkSessionStatusBlock) {
          ++handed.count;
          handed.file = file;
          handed.sharing = sharing;
          handed.properties = properties;
          return std::optional<base::Error>();
        });
    // Records store and resource as "Acme/Farm.Word" and answers with launchFile as it stands at
    // the time of the call, so a test can change the answer between launches.
    VC::setLaunchFileFetch([this](Store& s, const std::shared_ptr<MorvathAppResource>& r) {
      fetchedFrom.push_back(s.name.value_or("") + "/" + (r && r->inName ? *r->inName : ""));
      return launchFile;
    });
    // The stub only notes the name and answers; it does not mark the store as logged on. Where a
    // test finds isLoggedIn() true afterwards, the launch code has set it.
    storeLinks().storeLogin = [this](Store& s) {
      logons.push_back(s.name.value_or(""));
      return logonAnswer;
    };
    auto& nc = platform::NotificationCenter::defaultCenter();
    // Just these three names are collected, in the order posted, so tests can compare the whole
    // vector. That includes a JXUpdateLaunchStatus which a test posts itself.
    for (const char* name : {"CancelAsyncHTTP", "LogoutCurrentStore", "JXUpdateLaunchStatus"})
      observers.push_back(nc.addObserver(name, [this](const platform::Notification& n) { posted.push_back(n.name); }));

    store = addStore("Acme");
    item = JXApplication::application();
    item->storeName = "Acme";
    item->resource = std::make_shared<MorvathAppResource>();
    item->resource->fName = "Word";
    item->resource->inName = "Farm.Word";
    platform::Image icon(48, 48);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 48; ++x) {
        // An opaque colour ramp: the second channel climbs from 90 in the top row to 90 + 47 * 2 =
        // 184 in the last, which still fits in a byte. The picture test draws this icon, and the
        // properties test needs it to be non-empty.
        uint8_t* p = icon.pixel(x, y);
        p[0] = 40, p[1] = uint8_t(90 + y * 2), p[2] = 200, p[3] = 255;
      }
    item->resource->setPngIconData(icon.encodePng());
  }
  // The observers and stubs capture this, so they must be gone before the fixture is. The order
  // counts: the widget queue is drained while the session stub is still in place, the main loop
  // then runs what was left on it, and only after that is the delegate destroyed.
  void TearDown() override {
    for (auto t : observers) platform::NotificationCenter::defaultCenter().removeObserver(t);
    VC::setLaunchFileFetch(nullptr);
    storeLinks().storeLogin = nullptr;
    JXAppLauncher::sharedJXAppLauncher().widgetQueue().sync([] {});
    JXAppLauncher::sharedJXAppLauncher().setSessionLaunchForTesting(nullptr);
    JXAppLauncher::sharedJXAppLauncher().resetForTesting();
    platform::MainLoop::main().runPending();
    app.reset();
    // The clock is a member of this fixture, so it must be taken out before the fixture dies, but
    // after app, which may still use it while being destroyed.
    platform::setClock(nullptr);
    TempDirTest::TearDown();
  }
  // Returns the manager's own entry, looked up by name, rather than the local it was made from.
  // Tests must change the store through this pointer, and need a different name for each store.
  static StoreManager::StorePtr addStore(const std::string& name) {
    Store s(Store::newUUID());
    s.name = name;
    s.address = "https://" + name + ".example.test/";
    StoreManager::sharedStoreManager().addStore(s);
    return StoreManager::sharedStoreManager().storeForName(name);
  }
  // Moves the clock first and then runs the loop on the calling thread, so the callbacks that came
  // due have finished when it returns.
  void advance(uint64_t ms) {
    clock.advanceMs(ms);
    platform::MainLoop::main().runPending();
  }
  // Shown over the screen and, once its animation and delay have passed,
  // started.
  void showAndStart(VC& vc) {
    // Two steps instead of one of 650 ms: the loop runs in between, so a delay that is set only
    // when the animation ends still gets its full time.
    vc.showSessionLaunchingViewFromRect({100, 100, 10, 10}, screen);
    advance(340);
    advance(310);
  }
  // The view's fade when it leaves.
  void fadeOut() { advance(340); }
  // Runs the main loop until cond holds (smart-card logons hop threads).
  bool waitFor(const std::function<bool()>& cond) {
    // Waits in real time, up to 2000 rounds of at least 1 ms, while the manual clock stands still.
    // The condition is asked once more at the end, so running out of rounds gives false unless it
    // has just come true.
    for (int i = 0; i < 2000 && !cond(); ++i) {
      platform::MainLoop::main().runPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
  }
  // Makes a new controller for the shared item on each call, so a test changes item first and then
  // calls this. Progress starts from zero again.
  std::shared_ptr<VC> catalogueLaunch() { return VC::initWithNibName(VC::kLayoutTablet, item, true); }

  // Members are destroyed in reverse order, so standing before app makes the clock outlive it.
  platform::ManualClock clock;
  std::unique_ptr<ApplicationDelegate> app;
  // Borrowed from the top view controller, so it is good only while app lives.
  View* screen = nullptr;
  std::vector<platform::NotificationCenter::Token> observers;
  std::vector<std::string> posted, fetchedFrom, logons;
  // Has three states: text to launch with, an empty string, and no value. The last two both end a
  // launch without a session.
  std::optional<std::string> launchFile = std::string(kFile);
  bool logonAnswer = true;
  Handed handed;
  StoreManager::StorePtr store;
  std::shared_ptr<JXApplication> item;
};

// Pins two sources of progress: 0.01 for every 2000 ms on the clock, and 0.2 for each status
// message.
TEST_F(LaunchView, ProgressTicksOnTheClockAndEachStatusAddsAFifth) {
  auto vc = catalogueLaunch();
  // Asking for the view loads it, and the ticks count from here; the view need not be shown on a
  // screen for that.
  vc->view();
  EXPECT_EQ(vc->launchStatus->text(), platform::localizedString("AuthenticatingKey"));
  EXPECT_EQ(vc->appTitle->text(), "Word");
  EXPECT_EQ(app->friendlyAppName, "Word");
  advance(1999);
  EXPECT_EQ(vc->progress, 0.0f);
  // The first step adds the 1 ms missing from the 1999 above and the other 99 add 2000 each, which
  // makes 100 ticks of 0.01, or 1.0. Adding floats drifts a little, hence the tolerance.
  for (int i = 0; i < 100; ++i) advance(i == 0 ? 1 : 2000);
  EXPECT_NEAR(vc->progress, 1.0f, 1e-4);
  EXPECT_NEAR(vc->progressView->progress(), 1.0f, 1e-4);
  advance(2000);
  EXPECT_NEAR(vc->progress, 1.01f, 1e-4);  // nothing caps it

  // The clock does not move from here on, so no tick mixes in and the two messages alone give 0.2
  // and then 0.4.
  auto fresh = catalogueLaunch();
  fresh->view();
  platform::NotificationCenter::defaultCenter().post("JXUpdateLaunchStatus", nullptr,
                                                     {{"message", std::string("Starting Word")}});
  EXPECT_EQ(fresh->launchStatus->text(), "Starting Word");
  EXPECT_NEAR(fresh->progress, 0.2f, 1e-6);
  platform::NotificationCenter::defaultCenter().post("JXUpdateLaunchStatus", nullptr, {{"message", std::string("x")}});
  EXPECT_NEAR(fresh->progress, 0.4f, 1e-6);
}

TEST_F(LaunchView, ShowingWhileALaunchOrAnActionSheetIsUpDoesNothing) {
  struct Case {
    const char* what;
    // shown follows from the other three: a launch or an action sheet blocks the view, unless
    // fromWorkloft is set, which overrides both.
    bool launching, actionSheet, fromWorkloft, shown;
  } cases[] = {
      {"an action sheet of the launch pad", false, true, false, false},
      {"a launch in progress", true, false, false, false},
      {"from the companion workspace app", true, true, true, true},
      {"nothing in the way", false, false, false, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Set again in each round, because showing and removing a view changes isLaunchInProgress.
    app->isLaunchInProgress = c.launching;
    app->appActionSheetVisible = c.actionSheet;
    app->launchedFromWorkloft = c.fromWorkloft;
    auto vc = catalogueLaunch();
    handed = {};
    showAndStart(*vc);
    // isViewLoaded() has to be asked first: view() would load the view of a controller that was
    // refused.
    EXPECT_EQ(vc->isViewLoaded() && vc->view().superview() == screen, c.shown);
    EXPECT_EQ(handed.count, c.shown ? 1 : 0);
    if (c.shown) {
      // Takes the view down completely, so that the next case starts with a free screen.
      vc->removeLaunchingView();
      fadeOut();
    }
  }
}

TEST_F(LaunchView, CancelPostsCancelAsyncHTTPAndRemovesTheView) {
  auto vc = catalogueLaunch();
  Removed removed;
  vc->delegate = &removed;
  vc->showSessionLaunchingViewFromRect({0, 0, 10, 10}, screen);
  // Enough for the animation only. The start delay is still running, so the cancel below falls
  // between showing and starting.
  advance(340);
  EXPECT_TRUE(app->isLaunchInProgress);
  EXPECT_EQ(vc->view().superview(), screen);
  EXPECT_FALSE(vc->cancelButton->hidden());
  vc->cancelButton->sendActions(kEventTouchUpInside);
  EXPECT_FALSE(app->isLaunchInProgress);
  EXPECT_EQ(posted, (std::vector<std::string>{"CancelAsyncHTTP"}));
  EXPECT_EQ(removed.count, 1);
  // The flag, the notification and the delegate call came at once with the tap; leaving the
  // superview takes the fade.
  fadeOut();
  EXPECT_FALSE(vc->view().superview());
  EXPECT_FALSE(vc->isProgressTimerRunning());
  // The delayed start finds the launch cancelled: no logon, no fetch.
  advance(310);
  EXPECT_EQ(handed.count, 0);
  EXPECT_TRUE(logons.empty());
  EXPECT_TRUE(fetchedFrom.empty());
}

TEST_F(LaunchView, TheLauncherNotificationsRemoveTheViewOrHideCancel) {
  for (const char* name : {"RXPEngineBridgeHostErrorNotification", "JXAppLauncherConnectionDidFailNotification",
                           "SessionViewControllerDidFailToLaunchNotification", "SessionViewControllerLaunchError",
                           "JXAppLauncherDidStartSessionNotification"}) {
    SCOPED_TRACE(name);
    // A controller made from a file alone has no item to take a name from, so its title is the
    // general launching text.
    auto vc = VC::initModalAppLaunchViewControllerForRxpFileOnly(std::string(kFile));
    showAndStart(*vc);
    EXPECT_EQ(vc->appTitle->text(), platform::localizedString("LaunchingKey"));
    EXPECT_TRUE(app->isLaunchInProgress);
    platform::NotificationCenter::defaultCenter().post("ApplicationDelegateDidPassCancelPointNotification");
    EXPECT_TRUE(vc->cancelButton->hidden());
    // The session's start may be told on another thread.
    std::thread([name] { platform::NotificationCenter::defaultCenter().post(name); }).join();
    // The join above has returned, so what the post handed to the main loop is already queued, and
    // this run carries it out.
    platform::MainLoop::main().runPending();
    EXPECT_FALSE(app->isLaunchInProgress);
    fadeOut();
    EXPECT_FALSE(vc->view().superview());
  }
}

TEST_F(LaunchView, NoFileRemovesTheViewAndACredentialsErrorLogsTheStoreOut) {
  for (bool credentials : {false, true}) {
    SCOPED_TRACE(credentials);
    posted.clear();
    // The rounds differ in the answer too: an empty string without the credentials error, no value
    // with it. Neither may reach the session, and only the second may post LogoutCurrentStore,
    // after the status message.
    launchFile = credentials ? std::optional<std::string>() : std::string();
    AlertMessageWrapper::sharedInstance().setCredentialsError(credentials);
    auto vc = catalogueLaunch();
    showAndStart(*vc);
    EXPECT_EQ(fetchedFrom.back(), "Acme/Farm.Word");
    EXPECT_FALSE(app->isLaunchInProgress);
    fadeOut();
    EXPECT_FALSE(vc->view().superview());
    EXPECT_EQ(handed.count, 0);
    std::vector<std::string> expected{"JXUpdateLaunchStatus"};
    if (credentials) expected.push_back("LogoutCurrentStore");
    EXPECT_EQ(posted, expected);
  }
  // The wrapper is a shared instance that outlives this test, so a flag left on would carry over
  // into later ones.
  AlertMessageWrapper::sharedInstance().setCredentialsError(false);
}

// The table pins the choice. A store with neither service flag logs on first. With useDSService it
// does so only if a client certificate is required. With useDSServiceViaLegacyKQEE it needs both
// gatewayAuth 10 and isOriginallyConnectingViaQn; either one missing means no separate logon.
TEST_F(LaunchView, LogonByStoreType) {
  struct Case {
    const char* what;
    std::function<void(Store&)> set;
    bool logsOn;
  } cases[] = {
      {"agent service", [](Store&) {}, true},
      {"classic gateway", [](Store& s) { s.useGateway = true; }, true},
      {"store services", [](Store& s) { s.useDSService = true; }, false},
      {"store services with a client certificate", [](Store& s) { s.useDSService = true, s.requiresClientCert = true; },
       true},
      {"through the gateway, gateway auth 10",
       [](Store& s) { s.useDSServiceViaLegacyKQEE = true, s.gatewayAuth = 10, s.isOriginallyConnectingViaQn = true; },
       true},
      {"through the gateway, other auth",
       [](Store& s) { s.useDSServiceViaLegacyKQEE = true, s.gatewayAuth = 3, s.isOriginallyConnectingViaQn = true; },
       false},
      {"gateway auth 10 not through the gateway",
       [](Store& s) { s.useDSServiceViaLegacyKQEE = true, s.gatewayAuth = 10; }, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The index in the table gives each case its own store, S0, S1 and so on, so no logon state
    // carries over from the case before.
    auto s = addStore(std::string("S") + std::to_string(&c - cases));
    c.set(*s);
    item->storeName = *s->name;
    logons.clear();
    handed = {};
    auto vc = catalogueLaunch();
    EXPECT_TRUE(vc->loginAndLaunchApplication());
    EXPECT_EQ(logons.size(), c.logsOn ? 1u : 0u);
    EXPECT_EQ(StoreManager::sharedStoreManager().inProgressStore(), s);
    // Holds for the cases without a logon call as well: the store counts as logged on once its
    // launch has gone through.
    EXPECT_TRUE(s->isLoggedIn());
    EXPECT_EQ(handed.count, 1);
    // Logged on now: no second logon.
    logons.clear();
    // Uses a second controller on purpose: the logged-on state lies in the store, not in the
    // controller that logged on.
    EXPECT_TRUE(catalogueLaunch()->loginAndLaunchApplication());
    EXPECT_TRUE(logons.empty());
  }

  // A failed logon cancels the launch, and so does a failed card logon.
  for (bool card : {false, true}) {
    SCOPED_TRACE(card);
    auto s = addStore(card ? "Card" : "Failing");
    s->useSmartcardAuth = card;
    item->storeName = *s->name;
    logonAnswer = false;
    posted.clear();
    handed = {};
    auto vc = catalogueLaunch();
    showAndStart(*vc);
    // The failing card logon reports from another thread, so the post may come some time after
    // showAndStart has returned. The plain logon has already failed by then and passes at once.
    EXPECT_TRUE(waitFor([&] { return !posted.empty(); }));
    EXPECT_EQ(posted, (std::vector<std::string>{"CancelAsyncHTTP"}));
    EXPECT_FALSE(app->isLaunchInProgress);
    fadeOut();
    EXPECT_FALSE(vc->view().superview());
    EXPECT_EQ(handed.count, 0);
  }

  // A card logon that succeeds goes on from the main loop.
  logonAnswer = true;
  // The store from the failing round above is used again, marked as not logged on so that this
  // launch has to log on. handed was cleared in that round and stayed at 0, so the 1 awaited below
  // can only come from here.
  auto card = StoreManager::sharedStoreManager().storeForName("Card");
  card->setLoggedIn(false);
  item->storeName = "Card";
  auto kept = catalogueLaunch();  // its owner keeps it while the card logs on
  // True here means only that the launch is under way; the hand-over follows once the card logon
  // has come back.
  EXPECT_TRUE(kept->loginAndLaunchApplication());
  EXPECT_TRUE(waitFor([&] { return handed.count == 1; }));

  item->storeName = "Nowhere";
  // An item whose store name is unknown to the manager cannot be launched, and the call says so
  // with false.
  EXPECT_FALSE(catalogueLaunch()->loginAndLaunchApplication());
}

TEST_F(LaunchView, PropertiesAndSharingOfACatalogueLaunch) {
  auto other = addStore("Other");
  auto& prefs = platform::HostPrefs::standard();
  // Switched on for all cases, so that where sharing comes out false, the case itself has turned
  // it off.
  ZoxSdkSettings::sharedInstance().setSessionSharing(true);
  struct Case {
    const char* what;
    const char* keyword;
    bool documents;
    bool otherLastStore;
    bool mobile;
    int32_t previous;
    // Expected only when nothing speaks against it: the mobile keyword, a documents launch or
    // another store launched last each turn it off. No last store at all leaves it on.
    bool sharing;
  } cases[] = {
      {"no keyword", "", false, false, false, 0, true},
      {"mobile in any case", "Tablet MoBiLe", false, false, true, 3, false},
      {"a launch without the keyword clears the mobile values", "office", false, false, false, 0, true},
      {"a documents launch", "", true, false, false, 0, false},
      {"another store launched last", "", false, true, false, 0, false},
  };
  StoreManager::sharedStoreManager().setActiveStore(store);
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew each round, since a mobile launch leaves 1 behind. With the keyword, the old 3
    // travels in previousSettingsResolution and the setting becomes 1; without it, the session
    // gets 0 and the setting keeps its 3.
    prefs.setInteger(VC::kResolutionKey, 3);
    item->keyword = c.keyword;
    StoreManager::sharedStoreManager().setLastStoreSuccessfullyLaunched(c.otherLastStore ? other : nullptr);
    auto vc = catalogueLaunch();
    vc->doxLaunch = c.documents;
    // Set in every case, though only the documents case may act on it: doxLaunch decides. There
    // the path splits into the folder /Docs/Reports for MountPoint and the file name Q3.docx.
    vc->commandLineParameter = "/Docs/Reports/Q3.docx";
    handed = {};
    ASSERT_TRUE(vc->finishLaunchingWithStore(store, true));
    ASSERT_EQ(handed.count, 1);
    ASSERT_TRUE(handed.properties);
    const auto& p = *handed.properties;
    EXPECT_EQ(p.friendlyAppName, "Word");
    EXPECT_EQ(p.uniqueAppName, "Farm.Word");
    EXPECT_EQ(p.appUUID, item->appUUID);
    // Stays empty although the file itself carries a LongCommandLine.
    EXPECT_EQ(p.longCommandLine, "");
    EXPECT_FALSE(p.appIcon.empty());
    EXPECT_EQ(p.keyword_mobile, c.mobile);
    EXPECT_EQ(p.previousSettingsResolution, c.previous);
    EXPECT_EQ(prefs.integer(VC::kResolutionKey), c.mobile ? 1 : 3);
    EXPECT_EQ(handed.sharing, c.sharing);
    EXPECT_EQ(JXAppLauncher::sharedJXAppLauncher().appName(), "Farm.Word");
    EXPECT_EQ(JXAppLauncher::sharedJXAppLauncher().appUUID(), item->appUUID);
    EXPECT_EQ(handed.file->find("MountPoint=/Docs/Reports") != std::string::npos, c.documents);
  }
  EXPECT_FALSE(catalogueLaunch()->finishLaunchingWithStore(store, false));
}

TEST_F(LaunchView, AGivenFileIsHandedOverWithTheSdksSharingSetting) {
  auto other = addStore("Other");
  StoreManager::sharedStoreManager().setActiveStore(store);
  // Leaves a name behind as an earlier launch would, so that the check below shows that a
  // file-only launch clears it.
  JXAppLauncher::sharedJXAppLauncher().setAppName("Earlier");
  for (bool otherLast : {false, true}) {
    ZoxSdkSettings::sharedInstance().setSessionSharing(true);
    StoreManager::sharedStoreManager().setLastStoreSuccessfullyLaunched(otherLast ? other : store);
    auto vc = VC::initModalAppLaunchViewControllerForRxpFileOnly(std::string(kFile));
    EXPECT_EQ(vc->nibName(), VC::kLayoutNoIconTablet);
    handed = {};
    vc->launchAppAndVerifyCompletion();
    ASSERT_EQ(handed.count, 1);
    // With no item to judge by, the SDK's setting passes through, except when the store launched
    // last is not the active one.
    EXPECT_EQ(handed.sharing, !otherLast);
    EXPECT_FALSE(JXAppLauncher::sharedJXAppLauncher().appName());
    EXPECT_FALSE(JXAppLauncher::sharedJXAppLauncher().appUUID());
    EXPECT_TRUE(logons.empty());
  }
}

TEST_F(LaunchView, TheDocumentsRewriteKeepsTheLineBreak) {
  struct Case {
    const char* what;
    std::string path, file;
    // No value means refused. A line break in the name or folder would start a new line in the
    // file: "/Docs/x\nAddress=evil" would add an Address entry of its own.
    std::optional<std::string> out;
  } cases[] = {
      {"LF", "/Docs/Q3.docx", "[A]\nLongCommandLine=old\nX=1\n",
       "[A]\nLongCommandLine=\\\\Client\\C$\\Q3.docx\nMountPoint=/Docs\nX=1\n"},
      {"CRLF, key in another case", "/a/b/c.txt", "[A]\r\nlongcommandline=old\r\nX=1\r\n",
       "[A]\r\nlongcommandline=\\\\Client\\C$\\c.txt\nMountPoint=/a/b\r\nX=1\r\n"},
      {"the last line", "/Docs/Q3.docx", "[A]\nLongCommandLine=old", "[A]\nLongCommandLine=\\\\Client\\C$\\Q3.docx\nMountPoint=/Docs"},
      {"no long command line", "/Docs/Q3.docx", "[A]\nX=1\n", "[A]\nX=1\n"},
      {"a decomposed name is precomposed", "/Docs/Cafe\xcc\x81.txt", "LongCommandLine=\n",
       "LongCommandLine=\\\\Client\\C$\\Caf\xc3\xa9.txt\nMountPoint=/Docs\n"},
      {"a name with a line feed is refused", "/Docs/x\nAddress=evil", "LongCommandLine=old\n", std::nullopt},
      {"a folder with a carriage return is refused", "/Do\rcs/x.txt", "LongCommandLine=old\n", std::nullopt},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto vc = catalogueLaunch();
    vc->commandLineParameter = c.path;
    EXPECT_EQ(vc->updateRXPfile(c.file), c.out);
  }

  // A refused document stops the documents launch.
  auto vc = catalogueLaunch();
  vc->doxLaunch = true;
  // The break sits in the file name, so the rewrite gives no value, and the launch must end as if
  // no file had come.
  vc->commandLineParameter = "/Docs/x\ny=1";
  showAndStart(*vc);
  EXPECT_EQ(handed.count, 0);
  EXPECT_FALSE(app->isLaunchInProgress);
  fadeOut();
  EXPECT_FALSE(vc->view().superview());
}

TEST_F(LaunchView, PictureWithIconNameAndProgress) {
  auto vc = catalogueLaunch();
  launchFile.reset();
  // A window of its own with fixed size and background, so that the picture does not depend on the
  // application's screen.
  Window window({480, 320});
  auto root = std::make_shared<ViewController>();
  window.setRootViewController(root);
  root->view().setBackgroundColor(Color::rgb(200, 215, 235));
  vc->view();
  vc->view().setFrame(root->view().bounds());
  root->view().addSubview(vc->viewPtr());
  auto panel = vc->containerView->frame().size;
  // Centres the panel by hand, keeping the size that its layout gave it.
  vc->containerView->setFrame({(480 - panel.width) / 2, (320 - panel.height) / 2, panel.width, panel.height});
  // Twenty ticks of 0.01 make 0.2 and the status message below adds 0.2, so the bar is drawn at
  // 0.4.
  for (int i = 0; i < 20; ++i) advance(2000);
  platform::NotificationCenter::defaultCenter().post("JXUpdateLaunchStatus", nullptr,
                                                     {{"message", std::string("Requesting connection")}});
  window.layoutPass();
  testsupport::expectSnapshotMatchesGolden(root->view(), "tests/app/golden/launch_view.png");
}

}  // namespace

// --- against the scripted store and the scripted session host
namespace {

// Unlike the fixture above, this one sets no manual clock and no stubs: fetch, logon and session
// run for real, and the tests wait on the main loop with time limits. The launcher's statuses are
// collected in order of arrival.
class LaunchViewEndToEnd : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ZoxSdkManager::sharedInstance();
    app = std::make_unique<ApplicationDelegate>();
    ASSERT_TRUE(platform::Application::shared().finishLaunching());
    platform::MainLoop::main().runPending();
    JXAppLauncher::sharedJXAppLauncher().resetForTesting();
    JXAppLauncher::sharedJXAppLauncher().onStatus = [this](int status, const std::optional<std::string>&) {
      statuses.push_back(status);
    };
  }
  void TearDown() override {
    // The callback captures this, so it goes first, before the queue is drained and the last work
    // runs.
    JXAppLauncher::sharedJXAppLauncher().onStatus = nullptr;
    JXAppLauncher::sharedJXAppLauncher().widgetQueue().sync([] {});
    JXAppLauncher::sharedJXAppLauncher().resetForTesting();
    platform::MainLoop::main().runPending();
    app.reset();
    TempDirTest::TearDown();
  }
  bool has(int status) const { return std::find(statuses.begin(), statuses.end(), status) != statuses.end(); }

  std::unique_ptr<ApplicationDelegate> app;
  std::vector<int> statuses;
};

TEST_F(LaunchViewEndToEnd, ACatalogueLaunchFetchesItsFileFromTheStoreAndReachesTheSession) {
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  // Written by the peer thread and read only after its join, which is what makes the plain bool
  // enough.
  bool played = false;
  std::thread peer([&] {
    testhost::HostOptions o;
    o.timeoutMs = 30000;
    played = host.accept(o) && testhost::tenvex::PlayDesktopShown(host, o);
  });
  testsupport::TestStore server;
  testsupport::TestStoreOptions o;
  o.scenario = "store-services";
  // Passes on the port that the session host is listening on, so host.listen() has to come before
  // the store server starts.
  o.settings = {"host=127.0.0.1:" + std::to_string(host.port())};
  ASSERT_EQ(server.start(o, tmp.path()), "");

  Store listed(Store::newUUID());
  listed.name = "Acme";
  listed.address = server.httpBase();
  listed.useDSService = true;  // store services log on while fetching
  ASSERT_TRUE(StoreManager::sharedStoreManager().addStore(listed));
  auto store = StoreManager::sharedStoreManager().storeForName("Acme");
  auto item = JXApplication::application();
  item->storeName = "Acme";
  item->resource = std::make_shared<MorvathAppResource>();
  item->resource->fName = "Desktop";
  item->resource->inName = "Farm.Desktop";
  item->resource->launchRXPURL = server.httpBase() + "/launch/rxp";

  auto vc = VC::initWithNibName(VC::kLayoutTablet, item, true);
  Removed removed;
  vc->delegate = &removed;
  vc->showSessionLaunchingViewFromRect({0, 0, 10, 10}, &app->nav()->topViewController()->view());
  auto& loop = platform::MainLoop::main();
  EXPECT_TRUE(loop.runUntil([&] { return has(2); }, 30000));
  // Waits for both, as the delegate is told when the removal begins and the view is gone only
  // after its fade.
  EXPECT_TRUE(loop.runUntil([&] { return removed.count > 0 && !vc->isShown(); }, 5000));
  EXPECT_TRUE(store->isLoggedIn());
  EXPECT_TRUE(loop.runUntil([&] { return has(7); }, 30000));
  peer.join();
  EXPECT_TRUE(played) << host.error();
  EXPECT_FALSE(app->isLaunchInProgress);
  size_t fetches = 0;
  // Each matching line of the log adds 1, so the total shows that the file was asked for once and
  // not again on the way to the session.
  for (auto& line : server.requestLog()) fetches += line.find("/launch/rxp") != std::string::npos;
  EXPECT_EQ(fetches, 1u);
  EXPECT_EQ(JXAppLauncher::sharedJXAppLauncher().appName(), "Farm.Desktop");
}

}  // namespace
