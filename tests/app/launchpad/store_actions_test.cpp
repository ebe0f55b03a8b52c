// The launch pad's store actions through the started application: the
// reconnection after a logon, log-off of every store with the switcher up,
// the deletion of the only store, and the web-interface store asked for
// under the welcome.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/launchpad/jx_account_switcher_view_controller.h"
#include "app/web/web_interface_store_view_controller.h"
#include "app_log_lines.h"
#include "launch_pad_fixture.h"
#include "platform/host_prefs.h"
#include "platform/localized_strings.h"
#include "platform/ui/alert.h"
#include "store/store_links.h"
#include "store/store_service.h"

namespace ui = platform::ui;

namespace {

// A store-services client whose sessions and launch files the test names.
class ScriptedSessions : public StoreService {
 public:
  int sessions = 0;
  int asked = 0;
  std::optional<std::string> createConfigUriFromHost(const std::optional<std::string>&, bool) override {
    return std::nullopt;
  }
  bool readAndParseConfigXMLForStore(Store&) override { return true; }
  Tree retrieveAppTree(Store&, bool) override { return nullptr; }
  Store* store() const override { return store_; }
  void setStore(Store* s) override { store_ = s; }
  std::optional<base::Error> error() const override { return std::nullopt; }
  void setError(std::optional<base::Error>) override {}
  std::optional<std::vector<std::shared_ptr<MorvathAppResource>>> getSessions() override {
    ++asked;
    std::vector<std::shared_ptr<MorvathAppResource>> out;
    for (int i = 0; i < sessions; ++i) {
      auto r = std::make_shared<MorvathAppResource>();
      r->fName = "Session " + std::to_string(i);
      out.push_back(r);
    }
    return out;
  }
  std::optional<std::string> getRXPFile(const std::shared_ptr<MorvathAppResource>& app, std::optional<base::Error>*,
                                        std::optional<platform::UrlResponse>*) override {
    return "[ApplicationServers]\r\n" + app->fName.value_or("") + "=\r\n";
  }

 private:
  Store* store_ = nullptr;
};

// A catalogue of one application whose refresh succeeds.
class RefreshingCatalogue : public StoreCatalogue {
 public:
  void setStore(Store*) override {}
  void parseAppTree(const std::shared_ptr<platform::Archivable>&) override {}
  Applications fullAppList() const override { return {}; }
  std::vector<Applications> fullHierarchicalAppList() const override { return {}; }
  bool updateAppListRequestedInBackground(bool) override { return true; }
};

class StoreActions : public LaunchPadTest {
 protected:
  void SetUp() override {
    LaunchPadTest::SetUp();
    saved_ = storeLinks();
    auto& l = storeLinks();
    l.checkForDeviceState = [](Store&) { return true; };
    l.storeLogin = [](Store& s) {
      s.setLoggedIn(true);
      return true;
    };
    l.loginWithDeliveryServices = [](Store&, const std::optional<std::string>&) { return true; };
    l.logoffForStore = [this](Store&) { popoverUpAtLogoff.push_back(pad().accountSwitcherPopoverVisible); };
  }
  void TearDown() override {
    if (delegate && pad().modalAppLaunchController) pad().modalAppLaunchController->cancelAppLaunch();
    LaunchPadTest::TearDown();
    storeLinks() = saved_;
  }
  // A store-services store that logs on without asking, not active.
  std::shared_ptr<Store> servicesStore(const std::string& name, std::shared_ptr<ScriptedSessions> service) {
    auto& manager = StoreManager::sharedStoreManager();
    Store s(Store::newUUID());
    s.name = name;
    s.address = "https://" + name + ".example.test/";
    s.useDSService = true;
    EXPECT_TRUE(manager.addStore(s));
    auto store = manager.storeForName(name);
    store->applicationServices = std::make_shared<RefreshingCatalogue>();
    store->setStoreService(service);
    service->setStore(store.get());
    return store;
  }
  // Steps of 10 ms.
  void step(uint64_t ms) {
    for (uint64_t t = 0; t < ms; t += 10) {
      clock.advanceMs(10);
      platform::MainLoop::main().runPending();
    }
  }

  std::vector<bool> popoverUpAtLogoff;
  StoreLinks saved_;
};

TEST_F(StoreActions, AfterALogonTheOneRunningSessionReconnectsWhenTheSettingIsOn) {
  struct Case {
    const char* what;
    std::optional<bool> reconnect;  // none: the default
    int sessions;
    bool asked, launched;
    int errorLines;  // "has 2 sessions"
  } cases[] = {
      {"on, one session", true, 1, true, true, 0},
      {"on, two sessions", true, 2, true, false, 1},
      {"off, one session", false, 1, false, false, 0},
      {"the default, one session", std::nullopt, 1, false, false, 0},
  };
  start();
  launchpadtest::logEverything();  // after start-up, which applies the log settings
  int n = 0, errorLines = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto& prefs = platform::HostPrefs::standard();
    if (c.reconnect) prefs.setBool("settings_reconnect_logon", *c.reconnect);
    else prefs.remove("settings_reconnect_logon");
    auto service = std::make_shared<ScriptedSessions>();
    service->sessions = c.sessions;
    auto store = servicesStore("Store" + std::to_string(n++), service);
    pad().changeStore();
    ASSERT_TRUE(pad().accountSwitcherPopoverVisible);
    std::vector<std::string> posted;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        "StoreManagerActiveStoreDidChangeNotification",
        [&](const platform::Notification& note) { posted.push_back(note.sender == store.get() ? "store" : "other"); });
    platform::NotificationCenter::defaultCenter().post("LoginToStore", store.get());
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_FALSE(pad().accountSwitcherPopoverVisible) << "the switcher goes before the logon";
    EXPECT_EQ(posted, std::vector<std::string>{"store"});
    EXPECT_EQ(StoreManager::sharedStoreManager().activeStore(), store);
    EXPECT_EQ(service->asked, 0) << "the reconnection waits for the main loop";
    platform::MainLoop::main().runPending();
    EXPECT_EQ(service->asked, c.asked ? 1 : 0);
    auto& launch = pad().modalAppLaunchController;
    ASSERT_EQ(bool(launch), c.launched);
    if (launch) {
      EXPECT_EQ(launch->rxpFile, std::optional<std::string>("[ApplicationServers]\r\nSession 0=\r\n"));
      launch->cancelAppLaunch();
      settle(500);
      EXPECT_FALSE(pad().modalAppLaunchController);
    }
    errorLines += c.errorLines;
    EXPECT_EQ(launchpadtest::logCount("Workspace control, has 2 sessions, don't launch any"), errorLines);
  }
}

TEST_F(StoreActions, LogoutWithTheSwitcherUpClosesItFirstThenTellsTheUser) {
  start();
  auto store = addStore("Acme", root({leaf("Notepad")}));
  settle();
  pad().changeStore();
  ASSERT_TRUE(pad().accountSwitcherPopoverVisible);
  auto* switcher = pad().jxAccountSwitcherViewController.get();
  ASSERT_TRUE(switcher);
  ASSERT_TRUE(switcher->logoffButton && switcher->logoffButton->enabled());
  driver->tapItem(*switcher->logoffButton);
  EXPECT_FALSE(pad().accountSwitcherPopoverVisible);
  EXPECT_FALSE(pad().jxAccountSwitcherViewController);
  EXPECT_FALSE(pad().accountsNavController);
  settle();
  EXPECT_EQ(popoverUpAtLogoff, std::vector<bool>{false});
  EXPECT_FALSE(store->isLoggedIn());
  // The card's log-off runs on its own queue and the user is told only
  // once it has ended, however long that takes on a loaded machine. The
  // manual clock stands still meanwhile, so the bound is real time: a
  // missing alert fails here instead of hanging.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!driver->visibleAlert() && std::chrono::steady_clock::now() < end) {
    platform::MainLoop::main().runUntil([&] { return driver->visibleAlert() != nullptr; }, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  auto* alert = driver->visibleAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), "");
  EXPECT_EQ(alert->message(), platform::localizedString("StoreLoggedOffMessageKey"));
  EXPECT_TRUE(driver->chooseAlertButton(platform::localizedString("OkButtonText")));
}

TEST_F(StoreActions, DeletingTheOnlyStoreClosesThePopoverAndShowsTheWelcome) {
  start();
  auto first = addStore("Acme", root({leaf("Notepad")}));
  auto second = addStore("Beta", root({leaf("Paint")}));
  settle();
  // With two stores the switcher goes back to its list and stays.
  pad().changeStore();
  auto nav = pad().accountsNavController;
  ASSERT_TRUE(nav);
  nav->pushViewController(std::make_shared<ui::ViewController>(), false);
  platform::NotificationCenter::defaultCenter().post("DeleteStore", second.get());
  settle();
  EXPECT_TRUE(pad().accountSwitcherPopoverVisible);
  EXPECT_EQ(nav->viewControllers().size(), 1u);
  EXPECT_EQ(StoreManager::sharedStoreManager().storeCount(), 1u);
  EXPECT_FALSE(welcomeOnTop());
  // The only store: the popover closes, then the welcome comes.
  platform::NotificationCenter::defaultCenter().post("DeleteStore", first.get());
  EXPECT_FALSE(pad().accountSwitcherPopoverVisible);
  settle();
  EXPECT_EQ(StoreManager::sharedStoreManager().storeCount(), 0u);
  EXPECT_TRUE(welcomeOnTop());
}

TEST_F(StoreActions, AWebStoreAskedForUnderTheWelcomeOpensHalfASecondTwiceAfterItGoes) {
  start();
  ASSERT_TRUE(welcomeOnTop());
  auto& manager = StoreManager::sharedStoreManager();
  Store s(Store::newUUID());
  s.name = "Site";
  s.address = "http://127.0.0.1:1/site/";
  s.useWebInterface = true;
  ASSERT_TRUE(manager.addStore(s));
  manager.setLastUsedStore(manager.storeForName("Site"));
  platform::NotificationCenter::defaultCenter().post("LaunchWIStoreNotification");
  step(2000);
  ASSERT_TRUE(welcomeOnTop()) << "the request waits under the welcome";
  // Just after the fourth look: the welcome goes.
  step(10);
  nav().popViewController(false);
  platform::MainLoop::main().runPending();
  ASSERT_EQ(nav().topViewController(), &pad());
  step(970);  // the next look at 2.5 s, the push due at 3.0 s
  EXPECT_EQ(nav().topViewController(), &pad());
  EXPECT_EQ(nav().delegate(), nullptr);
  step(40);
  EXPECT_TRUE(dynamic_cast<JXWebPortivoViewController*>(nav().topViewController()));
}

}  // namespace
