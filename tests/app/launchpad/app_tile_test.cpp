// The launch pad's tile on the started application: taps and the
// session-sharing sheets against a session screen whose seamless processes
// the test fills, the launch checks against scripted and real address
// verifiers (the scripted store server as the gateway), the device state
// of a store the scripted store reports locked, and the snapshots of a grid
// page with a running badge and of the sharing sheet.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/application_delegate.h"
#include "app/launchpad/jx_app_list_scroll_view_controller.h"
#include "app/launchpad/jx_app_view_controller.h"
#include "app/launchpad/jx_page_control.h"
#include "app/web/web_app_launcher.h"
#include "app_log_lines.h"
#include "platform/application.h"
#include "platform/device_environment.h"
#include "platform/image.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/notification_center.h"
#include "platform/resource_images.h"
#include "platform/serial_queue.h"
#include "platform/ui/test_driver.h"
#include "platform/url_opener.h"
#include "sdk/app_delegate.h"
#include "smartcard/diva/diva_errors.h"
#include "smartcard/ui/overlay_view.h"
#include "sdk/screen/session_view_controller.h"
#include "sdk/zox_sdk_manager.h"
#include "store/store.h"
#include "store/store_links.h"
#include "store/store_manager.h"
#include "support/card_screens.h"
#include "support/golden.h"
#include "support/test_store.h"

namespace ui = platform::ui;
using launchpadtest::logCount;
using Kind = JXAppViewController::Kind;

namespace {

std::string text(const std::string& key) { return platform::localizedString(key); }

// Counts what a tile asks of its owner. Tables reset it with `delegate = {}`, which also turns
// answersAppClicked back on, so a case that wants it off has to set it after the reset.
struct TileDelegate : JXAppViewControllerDelegate {
  bool answersAppClicked = true;
  int clicked = 0, disabled = 0, enabled = 0, deleted = 0, wiggles = 0, cancels = 0;
  // Every operation is answered except AppClicked, and that one depends on the flag. It lets a
  // case play an owner that cannot launch.
  bool answers(Operation op) const override { return answersAppClicked || op != Operation::AppClicked; }
  void appClicked(JXAppViewController&) override { ++clicked; }
  void cancelLogin() override { ++cancels; }
  void deleteFavoriteForAppViewController(JXAppViewController&) override { ++deleted; }
  void startWiggleAnimationForAppViewRemoval() override { ++wiggles; }
  void disableView() override { ++disabled; }
  void enableView() override { ++enabled; }
};

struct Root : ui::ViewController {};

// The two names are matched differently in the running-state check: the friendly name as a whole
// in any case, the unique name by containment with case kept.
std::shared_ptr<MorvathAppResource> resource(const std::string& unique, const std::string& friendly) {
  auto r = std::make_shared<MorvathAppResource>();
  r->inName = unique;
  r->fName = friendly;
  return r;
}

// A round icon of one colour.
std::vector<uint8_t> icon(uint8_t r, uint8_t g, uint8_t b) {
  platform::Image img(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      // 31.5 is the middle of the pixel indices 0 to 63, so the disc is symmetric. In column 31,
      // row 2 gives 0.25 + 870.25 = 870.5, below 900 and thus opaque; row 1 gives 930.5 and is
      // transparent.
      double dx = x - 31.5, dy = y - 31.5;
      uint8_t* p = img.pixel(x, y);
      bool in = dx * dx + dy * dy < 30 * 30;
      p[0] = r, p[1] = g, p[2] = b, p[3] = in ? 255 : 0;
    }
  return img.encodePng();
}

class AppTile : public testsupport::TempDirTest {
 protected:
  // The order matters: the data root comes first, then the application starts, and only after that
  // are its store links wrapped, so that the wrappers are the ones in force during the test.
  void SetUp() override {
    TempDirTest::SetUp();
    platform::DeviceEnvironment::current().setIdiom(platform::UserInterfaceIdiom::Pad);
    ZoxSdkManager::sharedInstance();
    app_ = std::make_unique<ApplicationDelegate>();
    ASSERT_TRUE(platform::Application::shared().finishLaunching());
    // After the start-up has applied the log settings.
    launchpadtest::logEverything();
    // The links are shared by the whole process, so a copy is kept and TearDown() puts it back.
    // The replacements capture this fixture and must not outlive it.
    auto& links = storeLinks();
    savedLinks_ = links;
    // The wrapper counts the call and passes it on to the application. A case can thus compare the
    // two counters and also look at the overlay the application really shows.
    links.showOverlay = [this](const std::string& key) {
      EXPECT_EQ(key, "StoreItemPleaseWait");
      ++overlaysShown;
      app_->showOverlay(key);
    };
    links.endOverlay = [this] {
      ++overlaysEnded;
      app_->endOverlay();
    };
    // This store is made active without being added to the manager's list. The checks of a launch
    // see it as the active store.
    store = std::make_shared<Store>(Store::newUUID());
    store->name = "Work";
    store->address = "https://store.test";
    StoreManager::sharedStoreManager().setActiveStore(store);
    // The root view fills the window from its origin, so a tile's frame in the root is also its
    // place in the window, as needed when a case taps by coordinates.
    root->view().setFrame({0, 0, 1024, 768});
    window.setRootViewController(root);
    window.makeKeyAndVisible();
    observer_ = platform::NotificationCenter::defaultCenter().addObserver("", [this](const platform::Notification& n) {
      if (n.name == "JXApplicationWillLaunchAppNotification" || n.name == "ShowSessionView") posted.push_back(n.name);
    });
    // The opener is shared between tests; addresses left by an earlier one would spoil the
    // comparisons.
    platform::UrlOpener::shared().clearRefusedURLs();
  }
  // First waits for the card queue, then closes sheets and alerts, then runs what is left on the
  // main loop. Only after that are the session screen, the links, the tiles and the application
  // taken away, since queued work may still use them.
  void TearDown() override {
    JXAppViewController::smartcardQueue().sync([] {});
    while (auto* a = driver.visibleAlert()) a->dismissWithClickedButtonIndex(-1, false);
    while (auto* s = driver.visibleActionSheet()) s->dismissWithClickedButtonIndex(-1, false);
    driver.runPending();
    platform::NotificationCenter::defaultCenter().removeObserver(observer_);
    // The SDK's delegate was given a bare pointer to `screen`, so it has to drop it before the
    // fixture destroys the screen.
    sdkApp().setSessionViewController(nullptr);
    StoreManager::sharedStoreManager().setActiveStore(nullptr);
    // Put back before app_ is reset, because the wrapped overlay links call into app_.
    storeLinks() = savedLinks_;
    platform::MainLoop::main().runPending();
    tiles.clear();
    app_.reset();
    platform::DeviceEnvironment::current().setIdiom(platform::UserInterfaceIdiom::Pad);
    TempDirTest::TearDown();
  }
  static ZoxSdkAppDelegate& sdkApp() { return *ZoxSdkManager::sharedInstance().zoxSdkAppDelegate(); }

  // A tile in the test's window, as the launch pad holds one.
  std::shared_ptr<JXAppViewController> tile(std::shared_ptr<MorvathAppResource> r, ui::Point at = {40, 40}) {
    // Builds the tile by hand, with the name of the active store and the fixture's delegate as a
    // plain pointer. The tile is also kept in `tiles`, so it lives until TearDown() even when a
    // case drops what it was handed.
    auto t = JXAppViewController::appView();
    t->application = std::make_shared<JXApplication>();
    t->application->resource = std::move(r);
    t->storeName = "Work";
    t->delegate = &delegate;
    t->view().setFrame({at.x, at.y, JXAppViewController::kTileWidth, JXAppViewController::kTileHeight});
    root->view().addSubview(t->viewPtr());
    tiles.push_back(t);
    return t;
  }
  // The resource has no app store flag, no content address and no sign-on address, so kindOf()
  // takes it for Remote, the kind whose launch ends at the delegate.
  std::shared_ptr<JXAppViewController> remoteTile() { return tile(resource("Notepad", "Notepad")); }
  // A session screen that is on, with the given host processes.
  // Each process: its name and the titles of its windows.
  void sessionOn(bool canShare,
                 const std::map<std::string, std::pair<std::string, std::vector<std::string>>>& processes = {}) {
    // The screen is filled with its processes before the SDK's delegate learns of it, so nobody
    // sees a session half set up. Called without processes, it gives a session that is on but runs
    // nothing by name.
    screen = std::make_unique<SessionViewController>();
    for (auto& [pid, process] : processes) {
      ZoxSdkAppProcessInfo& p = screen->applicationHostProcessIDsDict[pid];
      p.processName = process.first;
      for (const std::string& title : process.second) {
        auto w = std::make_shared<AppWindowInfo>();
        w->setWindowName(title);
        // Whether a process has a window matters: one without windows does not make a tile count
        // as running when matched by name.
        p.activeWindows.insert(w);
      }
    }
    sdkApp().setSessionViewController(screen.get());
    sdkApp().setCurrentAppCanShareSession(canShare);
  }
  // The scripted verifier answers this type (or the creation's cancel).
  void scriptVerifier(int32_t type, bool cancelled = false) {
    // The creator records the address and hands back a function that answers the scripted type.
    // `type` is captured by value because that function is called after this one has returned.
    // With `cancelled` the error is set as well, and the launch must then stop whatever the type
    // says.
    storeLinks().storeVerifierWithUrlString = [this, type, cancelled](const std::string& url, Store&,
                                                                      std::optional<base::Error>& error) {
      verified.push_back(url);
      if (cancelled) error = base::Error("NSURLErrorDomain", Store::kErrorUserCancelledAuthentication, "cancelled");
      return std::function<int32_t()>([type] { return type; });
    };
  }
  // Policies that refuse every app (or let each one in).
  void policies(bool allow) {
    auto& l = storeLinks();
    // The parser ignores its text and returns empty policies, so the verdict rests on the scripted
    // check alone and a resource may carry any policy text.
    l.policiesFromBase64String = [](const std::string&) { return StoreLinks::Policies{}; };
    l.CheckJailBrokenPolicy = [allow](const StoreLinks::Policies&) { return allow; };
  }
  // A logged-in store whose device service (the scripted store) says "Lock".
  void lockedByTheStoreServer() {
    auto& server = startServer("ds-logon", {"state=Lock"});
    store->useDSServiceViaLegacyKQEE = true;
    store->deviceId = "dev-9";
    store->deviceRegistrationURL = server.httpBase() + "/ds/devices";
    // A logged-in store skips the address validation, so a launch that is refused here is refused
    // because of the device state.
    store->setLoggedIn(true);
  }
  // Waits until the blocks already on the serial card queue are done, then lets the main loop run
  // what they posted; the other way round, those results would be left pending. The main loop
  // stands still during the wait, so work that needs it to go on must not be waited for in this
  // way.
  void drain() {
    JXAppViewController::smartcardQueue().sync([] {});
    driver.runPending();
  }
  testsupport::TestStore& startServer(const std::string& scenario, std::vector<std::string> settings = {}) {
    // Each server gets a directory of its own, numbered by the servers started before it: server0,
    // then server1.
    auto dir = tmp.path() / ("server" + std::to_string(servers.size()));
    std::filesystem::create_directories(dir);
    testsupport::TestStoreOptions o;
    o.scenario = scenario;
    o.settings = std::move(settings);
    servers.push_back(std::make_unique<testsupport::TestStore>());
    EXPECT_EQ(servers.back()->start(o, dir), "");
    // The reference stays valid when more servers are started: the vector holds pointers, and only
    // these move when it grows.
    return *servers.back();
  }

  std::unique_ptr<ApplicationDelegate> app_;
  StoreLinks savedLinks_;
  std::shared_ptr<Store> store;
  std::shared_ptr<Root> root = std::make_shared<Root>();
  ui::Window window{{1024, 768}};
  // Built on the window, so it has to be declared after it.
  ui::TestDriver driver{window};
  TileDelegate delegate;
  std::vector<std::shared_ptr<JXAppViewController>> tiles;
  std::unique_ptr<SessionViewController> screen;
  std::vector<std::unique_ptr<testsupport::TestStore>> servers;
  // Atomic because the overlay links may be called while a launch is at work on the card queue,
  // and the test reads the counts on the main thread.
  std::atomic<int> overlaysShown{0}, overlaysEnded{0};
  std::vector<std::string> verified, posted;
  platform::NotificationCenter::Token observer_ = 0;
};

// --- taps and the sharing sheets ----------------------------------------------------------------

TEST_F(AppTile, TapsLaunchOfferTheSessionOrDoNothing) {
  // The sheet needs a session view and a running item together; with one of them missing the tap
  // launches. Edit mode and a delegate that cannot launch end the tap with neither.
  struct Case {
    const char* what;
    bool wiggling, answersAppClicked, sessionView, running, canShare, tablet;
    int clicked;      // launches handed to the delegate
    int buttons;      // buttons of the sheet, 0: none shown
  } cases[] = {
      {"edit mode", true, true, true, true, true, true, 0, 0},
      {"a delegate without appClicked", false, false, false, false, false, true, 0, 0},
      {"no session view, the item still says running", false, true, false, true, true, true, 1, 0},
      {"not running", false, true, true, false, true, true, 1, 0},
      {"running, sharing, tablet", false, true, true, true, true, true, 0, 3},
      {"running, no sharing, tablet", false, true, true, true, false, true, 0, 2},
      {"running, sharing, phone", false, true, true, true, true, false, 0, 4},
      {"running, no sharing, phone", false, true, true, true, false, false, 0, 3},
  };
  // Logged in, so no address validation comes between the tap and the outcome.
  store->setLoggedIn(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::DeviceEnvironment::current().setIdiom(c.tablet ? platform::UserInterfaceIdiom::Pad
                                                             : platform::UserInterfaceIdiom::Phone);
    // The flag is set after the reset, which would otherwise turn it back on.
    delegate = {};
    delegate.answersAppClicked = c.answersAppClicked;
    posted.clear();
    if (c.sessionView)
      sessionOn(c.canShare);
    else
      sdkApp().setSessionViewController(nullptr);
    auto t = remoteTile();
    if (c.wiggling) t->startWiggleAnimation();
    EXPECT_EQ(t->deleteFavoriteButton->hidden(), !c.wiggling);
    // Set by hand: the tap goes by the item's flag and the session view, and sessionOn() is given
    // no processes here.
    t->application->running = c.running;
    t->launchSessionFromAppView();
    drain();
    EXPECT_EQ(delegate.clicked, c.clicked);
    // Each launch handed to the delegate posts one notification, and the sheet itself posts none.
    EXPECT_EQ(posted.size(), size_t(c.clicked));
    ui::ActionSheet* sheet = driver.visibleActionSheet();
    EXPECT_EQ(app_->appActionSheetVisible, c.buttons != 0);
    if (!c.buttons) {
      EXPECT_FALSE(sheet);
      continue;
    }
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->title(), "Notepad");
    EXPECT_EQ(sheet->tag(), c.canShare ? 5001 : 5002);
    EXPECT_EQ(sheet->numberOfButtons(), c.buttons);
    // The sharing sheet has one more choice before the destructive button, which moves from index
    // 1 to 2.
    EXPECT_EQ(sheet->destructiveButtonIndex(), c.canShare ? 2 : 1);
    // On a tablet this index lies past the last button: with sharing there are buttons 0 to 2 and
    // the cancel index is 3. A phone has a fourth button, Cancel, at that index.
    EXPECT_EQ(sheet->cancelButtonIndex(), sheet->destructiveButtonIndex() + 1);
    EXPECT_EQ(sheet->buttonTitleAtIndex(0), text("NewAppInstanceActionSheetButtonLabelKey1"));
    EXPECT_EQ(sheet->buttonTitleAtIndex(sheet->destructiveButtonIndex()),
              text("NewAppInstanceActionSheetButtonLabelKey3"));
    if (!c.tablet) { EXPECT_EQ(sheet->buttonTitleAtIndex(c.buttons - 1), text("CancelButtonText")); }
    // One sheet at a time: a second tap while it shows does nothing.
    t->launchSessionFromAppView();
    // Counts the window's sheets, since a second sheet on top would also be reported as visible.
    EXPECT_EQ(window.actionSheets().size(), 1u);
    if (c.tablet)
      sheet->tapOutside();
    else
      sheet->pressButton(sheet->cancelButtonIndex());
    drain();
    // The flag has to be cleared on dismissal as well as after a choice; left set, it would block
    // the next tap's sheet.
    EXPECT_FALSE(app_->appActionSheetVisible);
    EXPECT_EQ(delegate.clicked, 0);
    EXPECT_TRUE(posted.empty());
  }
}

TEST_F(AppTile, SheetChoices) {
  struct Case {
    const char* what;
    bool canShare;
    int index;
    // The state of the item when the button is pressed, not when the sheet opened. An existing
    // session can be shown only if it is still there.
    bool stillRunning;
    const char* log;
    int clicked;
    bool shown;  // "ShowSessionView" posted
  } cases[] = {
      {"new instance", true, 1, true, "Clicked New Instance button.  Launch new app instance.", 1, false},
      {"show existing, ended meanwhile", true, 0, false, "WARN: Skipping showsession notification", 0, false},
      {"show existing (2), ended meanwhile", false, 0, false, "Show existing session view (2).", 0, false},
  };
  store->setLoggedIn(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    delegate = {};
    posted.clear();
    sessionOn(c.canShare);
    auto t = remoteTile();
    t->application->running = true;
    t->launchSessionFromAppView();
    ASSERT_TRUE(driver.visibleActionSheet());
    // The log grows through the whole test, so each case compares with the count taken just before
    // its own press.
    int before = logCount(c.log);
    // Changed only once the sheet is up. An item that was not running at the tap would have
    // launched without any sheet.
    t->application->running = c.stillRunning;
    driver.visibleActionSheet()->pressButton(c.index);
    drain();
    EXPECT_FALSE(app_->appActionSheetVisible);
    EXPECT_EQ(logCount(c.log), before + 1);
    EXPECT_EQ(delegate.clicked, c.clicked);
    // A new instance posts its launch notification, so the list may hold something; only a first
    // entry named "ShowSessionView" counts as shown.
    EXPECT_EQ(!posted.empty() && posted[0] == "ShowSessionView", c.shown);
    EXPECT_TRUE(verified.empty()) << "a new instance skips the address check";
  }
}

// The new instance is a launch: a locked account may not start one.
TEST_F(AppTile, NewInstanceChecksTheDeviceStateFirst) {
  lockedByTheStoreServer();
  sessionOn(true);
  auto t = remoteTile();
  t->application->running = true;
  t->launchSessionFromAppView();
  ASSERT_TRUE(driver.visibleActionSheet());
  // With sharing allowed, index 1 is the new instance; index 0 shows the existing session.
  driver.visibleActionSheet()->pressButton(1);
  // The device state is fetched from the scripted server during the launch, so the alert can be
  // expected only after the queue and the main loop are done.
  drain();
  EXPECT_EQ(delegate.clicked, 0);
  ASSERT_TRUE(driver.visibleAlert());
  EXPECT_EQ(driver.visibleAlert()->title(), text("AccountLockedTitle"));
  EXPECT_EQ(logCount("ERROR: Store locked (new instance)."), 1);
}

TEST_F(AppTile, ATapInEditModeRemovesTheFavouriteOnTheNextTurn) {
  auto t = remoteTile();
  // The tile only asks its owner to start the edit mode. The delegate here just counts, so the
  // tile is not wiggling until the test starts it itself.
  t->iconsWillStartAnimating();
  EXPECT_EQ(delegate.wiggles, 1);
  t->startWiggleAnimation();
  t->iconsWillStartAnimating();
  EXPECT_EQ(delegate.wiggles, 1) << "already wiggling";
  t->deleteFavorite();
  EXPECT_EQ(delegate.deleted, 0) << "not while the touch is on";
  // The removal is put off to a later turn of the main loop, hence the loop has to run before the
  // delegate hears of it. The limit keeps a removal that does not come from hanging the test.
  platform::MainLoop::main().runUntil([&] { return delegate.deleted == 1; }, 2000);
  EXPECT_EQ(delegate.deleted, 1);
  // A tap anywhere on the tile does the same in edit mode.
  driver.tapAt({40 + 10, 40 + 50});
  platform::MainLoop::main().runUntil([&] { return delegate.deleted == 2; }, 2000);
  EXPECT_EQ(delegate.deleted, 2);
  // The tap on the tile's body went to the removal and not to a launch.
  EXPECT_EQ(delegate.clicked, 0);
  t->stopWiggleAnimation();
  EXPECT_TRUE(t->deleteFavoriteButton->hidden());
  EXPECT_FALSE(t->isWiggling());
  // The cancel button shows while a logon runs and cancels it.
  t->startActivity();
  EXPECT_TRUE(driver.tap(t->cancelButton.get()));
  EXPECT_EQ(delegate.cancels, 1);
  // A session that has launched ends the activity, and the cancel button goes with it.
  t->sessionDidLaunch();
  EXPECT_TRUE(t->cancelButton->hidden());
}

// --- the launch checks ----------------------------------------------------------------------------

TEST_F(AppTile, TheFourKindsAndTheirChecks) {
  // The app store flag decides first. Otherwise a content address makes the app Web, or SaaS when
  // a sign-on address comes with it; a sign-on address alone leaves it Remote.
  struct Case {
    const char* what;
    bool appStore;
    std::optional<std::string> sso, content;
    Kind kind;
    const char* refusal;  // logged when the policies refuse
  } cases[] = {
      {"app store", true, std::nullopt, std::nullopt, Kind::AppStore, "ERROR: Failed app policies."},
      {"software as a service", false, "https://sso.test/t", "https://app.test/", Kind::SaaS,
       "ERROR: Failed app policies (2)."},
      {"web", false, std::nullopt, "https://app.test/", Kind::Web, "ERROR: Failed app policies (3)."},
      {"single sign-on without content", false, "https://sso.test/t", std::nullopt, Kind::Remote, nullptr},
      {"remote", false, std::nullopt, std::nullopt, Kind::Remote, nullptr},
      {"an empty content address", false, std::nullopt, "", Kind::Remote, nullptr},
  };
  store->setLoggedIn(true);
  // All six rows run once with policies that refuse and once with policies that allow, twelve
  // launches in all.
  for (bool allow : {false, true}) {
    policies(allow);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (allow ? ", allowed" : ", refused"));
      delegate = {};
      posted.clear();
      auto r = resource("App", "App");
      r->isAppStoreApp = c.appStore;
      r->appStoreURL = "https://apps.test/item/1";
      r->ssoURL = c.sso;
      r->contentURL = c.content;
      // The scripted parser ignores this text, so its content has no bearing on the verdict.
      r->mobileAppPolicies = "eA==";
      // Reaching the web launcher shows its own refusal.
      r->subscriptionState = WebAppLauncher::kDenied;
      EXPECT_EQ(JXAppViewController::kindOf(r.get()), c.kind);
      auto t = tile(r);
      platform::UrlOpener::shared().clearRefusedURLs();
      int refusals = c.refusal ? logCount(c.refusal) : 0;
      t->launchSessionFromAppView();
      drain();
      // The policies are asked for app store, SaaS and web apps. A Remote one launches even when
      // they refuse.
      bool launched = allow || c.kind == Kind::Remote;
      bool web = c.kind == Kind::SaaS || c.kind == Kind::Web;
      std::vector<std::string> alerts;
      // Alerts are closed one after the other and their titles kept, both to compare them and to
      // leave no alert over the next row's tile.
      while (auto* a = driver.visibleAlert()) {
        alerts.push_back(a->title());
        a->dismissWithClickedButtonIndex(0, false);
      }
      // The refusal comes from the web launcher because of the denied subscription. Its alert is
      // the sign that the launch passed the policies and got that far, without a page being
      // opened.
      if (web && launched) { EXPECT_EQ(alerts, std::vector<std::string>{text("AppDeniedTitleKey")}); }
      if (c.refusal) { EXPECT_EQ(logCount(c.refusal), refusals + (allow ? 0 : 1)); }
      EXPECT_EQ(delegate.clicked, c.kind == Kind::Remote ? 1 : 0);
      EXPECT_EQ(posted, c.kind == Kind::Remote ? std::vector<std::string>{"JXApplicationWillLaunchAppNotification"}
                                               : std::vector<std::string>{});
      // The launch pad is disabled just for the web kinds, once they get to the launcher. Even
      // though the launcher then refuses, it must be enabled again as often.
      EXPECT_EQ(delegate.disabled, web && launched ? 1 : 0);
      EXPECT_EQ(delegate.enabled, delegate.disabled) << "the launch pad's touches come back";
      EXPECT_FALSE(t->activityIndicator->isAnimating());
      // The opener keeps the addresses it did not open. An allowed app store address appearing
      // there shows that the tile handed it over; a refused one must not reach the opener.
      EXPECT_EQ(platform::UrlOpener::shared().refusedURLs(),
                c.kind == Kind::AppStore && allow ? std::vector<std::string>{"https://apps.test/item/1"}
                                                  : std::vector<std::string>{});
    }
  }
}

TEST_F(AppTile, AnAppStoreAddressOpensOnlyOverTheWeb) {
  policies(true);
  store->setLoggedIn(true);
  for (const char* url : {"ridavozizurov://launchapp?name=x", "file:///etc/passwd", "javascript:alert(1)", ""}) {
    SCOPED_TRACE(url);
    auto r = resource("Store app", "Store app");
    r->isAppStoreApp = true;
    r->appStoreURL = url;
    int before = logCount("ERROR: App store URL refused");
    tile(r)->launchSessionFromAppView();
    drain();
    // Each address has to be turned down by the tile itself, with a line in the log, before the
    // opener comes into play.
    EXPECT_EQ(logCount("ERROR: App store URL refused"), before + 1);
    EXPECT_TRUE(platform::UrlOpener::shared().refusedURLs().empty()) << "never handed to the opener";
  }
  // The application's own scheme is not reached either.
  bool ownSchemeCalled = false;
  // A handler is registered so that a call would be noticed. It captures a local by reference, so
  // it must be taken out again before the test ends.
  platform::UrlOpener::shared().registerScheme("ridavozizurov", [&](const std::string&) {
    ownSchemeCalled = true;
    return true;
  });
  auto r = resource("Store app", "Store app");
  r->isAppStoreApp = true;
  // Mixed case and no slashes: the address must be turned down by its scheme, not by the look of
  // the usual prefix.
  r->appStoreURL = "RidavoZizurov:logoff";
  tile(r)->launchSessionFromAppView();
  drain();
  platform::UrlOpener::shared().unregisterScheme("ridavozizurov");
  EXPECT_FALSE(ownSchemeCalled);
  EXPECT_EQ(delegate.clicked, 0);
}

TEST_F(AppTile, ALockedStoreShowsTheAlertAndLaunchesNothing) {
  lockedByTheStoreServer();
  auto t = remoteTile();
  t->launchSessionFromAppView();
  drain();
  ASSERT_TRUE(driver.visibleAlert());
  EXPECT_EQ(driver.visibleAlert()->title(), text("AccountLockedTitle"));
  EXPECT_EQ(driver.visibleAlert()->message(), text("AccountLockedMessage"));
  EXPECT_EQ(driver.visibleAlert()->buttonTitleAtIndex(0), text("OkButtonText"));
  EXPECT_EQ(logCount("ERROR: Store locked (4)."), 1);
  EXPECT_EQ(delegate.clicked, 0);
  EXPECT_TRUE(posted.empty());
  // The check also marks the store itself, so other code can see the lock without asking the
  // server again.
  EXPECT_TRUE(store->isStoreLocked);
  // An overlay shown for the check has to be gone when the alert is up. The comparison also holds
  // if none was shown.
  EXPECT_EQ(overlaysShown.load(), overlaysEnded.load());
}

TEST_F(AppTile, TheOverlayComesAndGoesInPairsOnEveryPath) {
  struct Case {
    const char* what;
    bool loggedIn;
    // The type the scripted verifier answers: with 1 the address passes, with 9 it fails. The
    // logged-in row carries 9 on purpose: its launch succeeds because the verifier is not asked at
    // all.
    int32_t type;
    bool cancelled;
    int overlays, clicked;
    std::vector<const char*> logs;
  } cases[] = {
      {"logged in: no validation", true, 9, false, 0, 1, {}},
      {"validated", false, 1, false, 1, 1, {}},
      {"failed", false, 9, false, 1, 0, {"ERROR: Validation failed.", "ERROR: From validateStoreAddress (2)."}},
      {"cancelled", false, 1, true, 1, 0, {"User cancelled."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    delegate = {};
    verified.clear();
    // Both counters are set: assigning to an atomic yields the plain value, which then goes to the
    // other.
    overlaysShown = overlaysEnded = 0;
    store->setLoggedIn(c.loggedIn);
    scriptVerifier(c.type, c.cancelled);
    std::vector<int> before;
    // One count per expected line, in the same order as c.logs, because the rows write to one
    // growing log.
    for (auto* l : c.logs) before.push_back(logCount(l));
    remoteTile()->launchSessionFromAppView();
    drain();
    EXPECT_EQ(overlaysShown.load(), c.overlays);
    EXPECT_EQ(overlaysEnded.load(), c.overlays);
    EXPECT_EQ(verified.size(), c.loggedIn ? 0u : 1u);
    EXPECT_EQ(delegate.clicked, c.clicked);
    // The counters show that the calls pair up; the depth and the missing loading view show that
    // the application has really taken its overlay down.
    EXPECT_EQ(app_->overlayDepth(), 0u);
    EXPECT_FALSE(app_->loadingView());
    for (size_t i = 0; i < c.logs.size(); ++i) EXPECT_EQ(logCount(c.logs[i]), before[i] + 1) << c.logs[i];
  }
}

TEST_F(AppTile, OutsideTheCompanyNetworkTheGatewayIsProbed) {
  auto& gateway = startServer("markers");
  store->defaultGateway = gateway.httpBase() + "/k/kqse";  // no beacons: outside
  auto t = remoteTile();
  t->launchSessionFromAppView();
  drain();
  // Stops here when nothing was logged, because front() of an empty log must not be called.
  ASSERT_FALSE(gateway.requestLog().empty()) << "the gateway saw no probe";
  auto first = nlohmann::json::parse(gateway.requestLog().front());
  // rfind() with position 0 looks at the start of the text only, so this asks whether the path
  // begins with the gateway's.
  EXPECT_EQ(first["path"].get<std::string>().rfind("/k/kqse", 0), 0u) << first.dump();
  EXPECT_EQ(delegate.clicked, 1);
  EXPECT_EQ(overlaysShown.load(), overlaysEnded.load());
  // Needed beside the comparison above, which would also hold if no overlay had been shown at all.
  EXPECT_GE(overlaysShown.load(), 1);
}

// The launch asks for the card; the user cancels the card screen. Nothing
// launches and the store keeps its certificate attributes.
TEST_F(AppTile, ASmartCardLogonThatFailsLeavesTheTileAsItWas) {
  store->useSmartcardAuth = true;
  store->setLoggedIn(true);
  // Kept to compare by identity at the end: the store must hold this same object, not an equal or
  // a fresh one.
  auto attributes = std::make_shared<platform::ArchiveDictionary>();
  store->smartcardCertificateInfo = attributes;
  // The card screens need a window to appear in. It belongs to the fixture, so the setting is
  // taken back before the test ends.
  OrvOverlayView::setHostWindow(&window);
  auto t = remoteTile();
  t->launchSessionFromAppView();
  // The log-on waits for the user on the card queue; its screens live on
  // the main loop.
  auto& loop = platform::MainLoop::main();
  const std::string failed = "ERROR: From logonSmartcardAndGetCertificateAttributes. error: ";
  auto& ui = SmartCardUI::sharedUI();
  // The main loop is run until the request shows up. drain() would not do here: it would stop the
  // loop to wait for the queue, while the queue waits for a screen that needs the loop.
  EXPECT_TRUE(loop.runUntil([&] { return ui.hasLogonRequests(); }, 60000));
  // One tap on Cancel, once the screen offers it, lets the log-on go (even
  // when the screen is shown anew under the finger).
  EXPECT_TRUE(loop.runUntil([&] { return testsupport::tapCardScreenCancel(driver); }, 60000));
  bool ended = loop.runUntil([&] { return !ui.hasLogonRequests(); }, 60000);
  EXPECT_TRUE(ended) << "card UI state " << ui.uiState() << ", screen "
                     << (ui.pinView() ? (ui.pinView()->isShown() ? "shown" : "not shown") : "none");
  // Ends the waiting log-on all the same, so that a failure is not a hang.
  if (!ended) ui.cancel();
  // Once the failure is in the log, the log-on has come back, so the drain() that follows no
  // longer waits for the user.
  EXPECT_TRUE(loop.runUntil([&] { return logCount(failed) > 0; }, 60000));
  drain();
  OrvOverlayView::setHostWindow(nullptr);
  EXPECT_EQ(logCount(failed), 1);
  // Searches for the same line with its error text, so the failure has to be the user's cancel and
  // not some other card error.
  EXPECT_EQ(logCount(failed + DivaErrors::divaStatusToError(DIVA_REQUEST_CANCELLED_BY_USER)->description()), 1);
  EXPECT_EQ(delegate.clicked, 0);
  EXPECT_TRUE(posted.empty());
  EXPECT_EQ(store->smartcardCertificateInfo, attributes);
  EXPECT_TRUE(t->appRunningButton->hidden());
}

TEST_F(AppTile, TheCardLogsOnAtTheGatewayOnlyForItsGatewayLogon) {
  // The first row meets all conditions: authentication 10, a gateway, and a connection flagged as
  // made through it. Each further row changes one of the three and falls back to the store's own
  // address.
  struct Case {
    int32_t gatewayAuth;
    std::optional<std::string> gateway;
    bool viaGateway;
    const char* server;
  } cases[] = {
      {10, "https://gw.test", true, "https://gw.test"},
      {10, "https://gw.test", false, "https://store.test"},
      {10, "", true, "https://store.test"},
      {3, "https://gw.test", true, "https://store.test"},
  };
  for (const Case& c : cases) {
    Store s;
    s.address = "https://store.test";
    s.gatewayAuth = c.gatewayAuth;
    s.defaultGateway = c.gateway;
    s.isOriginallyConnectingViaQn = c.viaGateway;
    EXPECT_EQ(JXAppViewController::smartcardServerForStore(s), c.server) << c.gatewayAuth << " " << c.viaGateway;
  }
}

// --- running state ----------------------------------------------------------------------------------

TEST_F(AppTile, RunningState) {
  using Windows = std::vector<std::string>;
  // `lastLaunched` is the name the application remembers and is compared first; `process` and
  // `windows` describe the one host process. "Wri" is part of "Writer2016" and counts with a
  // window, while "wri" does not, since containment keeps case.
  struct Case {
    const char* what;
    bool sessionView;
    std::string lastLaunched;
    std::string process;
    Windows windows;
    bool running;
  } cases[] = {
      {"no session view", false, "Writer", "Writer", {"w1"}, false},
      {"the last launched app, any case", true, "WRITER", "", {}, true},
      {"a one-character last name falls back to the processes", true, "W", "", {}, false},
      {"a one-character process never matches", true, "", "W", {"w1"}, false},
      {"the friendly name, any case, with a window", true, "", "writer", {"w1"}, true},
      {"contained in the unique name, with a window", true, "", "Wri", {"w1"}, true},
      {"contained in the unique name, no window", true, "", "Wri", {}, false},
      {"contained only ignoring case", true, "", "wri", {"w1"}, false},
      {"another app", true, "Calc", "Calc", {"w1"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.sessionView)
      sessionOn(false, {{"1404", {c.process, c.windows}}});
    else
      sdkApp().setSessionViewController(nullptr);
    app_->friendlyAppName = c.lastLaunched;
    auto t = tile(resource("Writer2016", "Writer"));
    // Starts from the opposite of the expected answer, so an update that changes nothing fails
    // every row.
    t->application->running = !c.running;
    t->updateAppRunningState();
    EXPECT_EQ(t->application->isRunning(), c.running);
    EXPECT_EQ(t->appRunningButton->hidden(), !c.running);
  }
  // An ended session runs nothing, whatever it last launched.
  sessionOn(false, {{"1", {"Writer", {"w"}}}});
  // Process, window and last launched name would each speak for a running app; the ended session
  // has to overrule them all.
  screen->setSessionEnded(true);
  app_->friendlyAppName = "Writer";
  auto t = tile(resource("Writer2016", "Writer"));
  t->updateAppRunningState();
  EXPECT_FALSE(t->application->isRunning());
}

// The tile shows the application's icon; one that could not be fetched (none
// kept, or bytes that do not decode) shows the default application icon,
// never an empty frame.
TEST_F(AppTile, TheIconOrTheDefaultApplicationIcon) {
  auto fallback = platform::resourceImage(platform::kDefaultAppIconImage);
  ASSERT_TRUE(fallback) << "resources/images/" << platform::kDefaultAppIconImage;
  auto own = resource("Writer2016", "Writer");
  own->setPngIconData(icon(200, 40, 40));
  auto broken = resource("Calc2016", "Calc");
  broken->setPngIconData(std::vector<uint8_t>{0x89, 'P', 'N', 'G', 0, 1, 2});
  struct Case {
    const char* what;
    std::shared_ptr<MorvathAppResource> r;
    bool ownIcon;
  } cases[] = {{"its own icon", own, true},
               {"no icon kept", resource("Paint2016", "Paint"), false},
               {"bytes that are no picture", broken, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto t = tile(c.r);
    auto shown = t->appIcon->image();
    ASSERT_TRUE(shown);
    if (c.ownIcon) {
      // Compares pixels with a decoded copy of the same PNG, so the expected side goes through the
      // same encoding and decoding.
      EXPECT_EQ(shown->rgba, platform::Image::decodePng(icon(200, 40, 40))->rgba);
    } else {
      EXPECT_EQ(shown->width, fallback->width);
      EXPECT_EQ(shown->rgba, fallback->rgba);
    }
  }
}

// --- snapshots ----------------------------------------------------------------------------------

struct GridDelegate : JXAppListScrollViewDelegate {
  // May stay null; page counts are then dropped.
  JXPageControl* dots = nullptr;
  // Four columns and three rows give twelve tiles a page, so the fourteen tiles of the test need a
  // second page.
  unsigned columnCountForScrollViewController(JXAppListScrollViewController&) override { return 4; }
  unsigned rowCountForScrollViewController(JXAppListScrollViewController&) override { return 3; }
  void numberOfPagesInScrollView(JXAppListScrollViewController& g) override {
    if (dots) dots->setNumberOfPages(long(g.pageCount()));
  }
};

// Tiles in the launch pad's grid; the grid outlives the loop's last turn.
class AppTileGrid : public AppTile {
 protected:
  void TearDown() override {
    AppTile::TearDown();
    // The grid's view hangs in the root view, which belongs to the base class and outlives this
    // class's members. The grid therefore drops its pointer to gridDelegate before that is
    // destroyed, but after the loop's last turn.
    if (grid) grid->setDelegate(nullptr);
  }
  GridDelegate gridDelegate;
  std::shared_ptr<JXAppListScrollViewController> grid;
};

TEST_F(AppTileGrid, AGridPageWithARunningBadge) {
  const char* names[] = {"Notepad", "Writer", "Calc", "Mail", "Paint", "Files", "Desktop", "Terminal",
                         "Browser", "Maps", "Notes", "Chat", "Music", "Photos"};
  auto list = std::make_shared<JXAppListScrollViewController::TileList>();
  // Only Writer has a process, and it has a window, so one tile out of fourteen should carry the
  // badge.
  sessionOn(false, {{"88", {"Writer", {"document.txt"}}}});
  for (int i = 0; i < 14; ++i) {
    auto t = JXAppViewController::appView();
    t->application = std::make_shared<JXApplication>();
    t->application->resource = resource(names[i], names[i]);
    // Each index gives a fixed colour, so the picture is the same on every run. The sums stay
    // below 256: for i = 5 they are 40 + 5, 90 + 125 and 160 + 55. The largest possible are 219,
    // 229 and 249.
    t->application->resource->setPngIconData(
        icon(uint8_t(40 + (i * 37) % 180), uint8_t(90 + (i * 53) % 140), uint8_t(160 + (i * 29) % 90)));
    t->delegate = &delegate;
    list->push_back(t);
  }
  grid = std::make_shared<JXAppListScrollViewController>(ui::Rect{0, 0, 1000, 700});
  auto dots = std::make_shared<JXPageControl>(ui::Rect{0, 700, 1000, 40});
  dots->setDotColorCurrentPage(ui::Color::tint());
  dots->setDotColorOtherPage(ui::Color::gray());
  // Connected before the grid gets its delegate, so a page count reported from then on reaches the
  // dots.
  gridDelegate.dots = dots.get();
  grid->setDelegate(&gridDelegate);
  grid->setDataSource(list);
  grid->view().setFrame({12, 0, 1000, 700});
  root->view().setBackgroundColor(ui::Color::groupBackground());
  root->view().addSubview(grid->viewPtr());
  root->view().addSubview(dots);
  // The list holds a base type. The downcast needs no check because all its entries were made by
  // appView() above.
  for (auto& t : *list) std::static_pointer_cast<JXAppViewController>(t)->updateAppRunningState();
  grid->reloadData();
  // Frames are settled before the badges are checked and the picture is taken, as the snapshot
  // shows the window as it stands.
  window.layoutPass();
  auto writer = std::static_pointer_cast<JXAppViewController>((*list)[1]);
  EXPECT_FALSE(writer->appRunningButton->hidden());
  EXPECT_TRUE(std::static_pointer_cast<JXAppViewController>((*list)[0])->appRunningButton->hidden());
  EXPECT_EQ(dots->numberOfPages(), 2);
  testsupport::expectSnapshotMatchesGolden(window, "tests/app/golden/app_tile_grid_running.png");
}

TEST_F(AppTile, TheSharingSheetOverATile) {
  root->view().setBackgroundColor(ui::Color::groupBackground());
  sessionOn(true);
  auto r = resource("Writer2016", "Writer");
  r->setPngIconData(icon(0, 122, 255));
  auto t = tile(r, {452, 300});
  t->application->running = true;
  // Badge and flag are set by hand, because this session has no processes and
  // updateAppRunningState() would find the app not running.
  t->appRunningButton->setHidden(false);
  t->launchSessionFromAppView();
  // The sheet is up without a drain() and for a store that is not logged in: it comes before the
  // checks a launch goes through.
  ASSERT_TRUE(driver.visibleActionSheet());
  window.layoutPass();
  testsupport::expectSnapshotMatchesGolden(window, "tests/app/golden/app_tile_sharing_sheet.png");
}

}  // namespace
