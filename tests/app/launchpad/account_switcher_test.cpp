// The account switcher (taps by kind of store, log-out availability, rows by
// device, the last store's deletion) and the store blade (the application
// list pushed for the active store, the phone's welcome, the wait while the
// store editor is up).
#include <gtest/gtest.h>

#include <set>

#include "app/launchpad/blade_view_controller.h"
#include "app/launchpad/jx_account_switcher_view_controller.h"
#include "app/store_editor/edit_store_controller.h"
#include "app/stores/jx_app_store_view_controller.h"
#include "app/welcome/first_time_use_view_controller.h"
#include "app/welcome/welcome_view_controller_iphone.h"
#include "app_log_lines.h"
#include "launch_pad_fixture.h"
#include "platform/device_environment.h"
#include "platform/localized_strings.h"
#include "platform/ui/animation.h"
#include "platform/ui/font.h"
#include "platform/ui/test_driver.h"

namespace ui = platform::ui;
using Idiom = platform::UserInterfaceIdiom;

namespace {

// A screen in a navigation controller in a window of its own, on a manual
// clock, the notifications posted recorded.
class SwitcherTest : public testsupport::TempDirTest {
 protected:
  // The base class sets up the temporary data root first, because readStores() below reads from
  // it. The manual clock goes in before any screen exists, so delays in the cases pass only when
  // settle() moves it.
  void SetUp() override {
    TempDirTest::SetUp();
    platform::setClock(&clock);
    // The shared manager holds this data root's stores (none yet), not the
    // case before's.
    StoreManager::sharedStoreManager().readStores();
    StoreManager::sharedStoreManager().setActiveStore(nullptr);
    // The callback keeps the four names the cases compare and drops the rest. The sender is kept
    // as a bare address, to be compared with a store's pointer and not followed.
    token = platform::NotificationCenter::defaultCenter().addObserver("", [this](const platform::Notification& n) {
      static const std::set<std::string> kNames = {"StoreManagerActiveStoreDidChangeNotification", "LoginToStore",
                                                   "LaunchWIStoreNotification", "Logout"};
      if (kNames.count(n.name)) posted.push_back({n.name, n.sender});
    });
  }
  // The observer goes first, so nothing posted while the screens are torn down reaches `posted`.
  // Work still queued then runs while the manual clock is in place. The clock is a member of the
  // fixture, so the platform must let go of it before the fixture dies. The idiom is put back
  // because some cases switch it to Phone.
  void TearDown() override {
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    nav.reset();
    window.reset();
    platform::MainLoop::main().runPending();
    platform::DeviceEnvironment::current().setIdiom(Idiom::Pad);
    platform::setClock(nullptr);
    TempDirTest::TearDown();
  }
  // Each call builds a new window, navigation controller and driver, so one case can show many
  // screens in turn. The 50 ms at the end stay below the blade's 0.3 s delay, so a blade just
  // shown has pushed nothing yet.
  void show(std::shared_ptr<ui::ViewController> screen) {
    window = std::make_unique<ui::Window>(ui::Size{1024, 768});
    nav = std::make_shared<ui::NavigationController>(screen);
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    driver = std::make_unique<ui::TestDriver>(*window, &clock);
    settle(50);
  }
  // Runs what is due now, then moves the clock in steps of 10 ms with a loop turn after each, so a
  // timer set by another timer still fires at its own time. settle(50) makes five steps and six
  // turns; a value between steps rounds up, so settle(25) advances 30 ms.
  void settle(uint64_t ms) {
    auto& loop = platform::MainLoop::main();
    loop.runPending();
    for (uint64_t t = 0; t < ms; t += 10) {
      clock.advanceMs(10);
      loop.runPending();
    }
  }
  // A listed store; with apps its catalogue holds one desktop.
  std::shared_ptr<Store> store(const std::string& name, bool apps) {
    // The store is looked up again by name after it is added, so names have to be unique within a
    // case. The cases then work on the object the manager hands out, not on the local `s`.
    auto& manager = StoreManager::sharedStoreManager();
    Store s(Store::newUUID());
    s.name = name;
    s.address = "https://" + name + ".example.test/";
    EXPECT_TRUE(manager.addStore(s));
    auto made = manager.storeForName(name);
    made->applicationServices = JXApplicationServices::applicationServicesForStore(made.get());
    // The root gets a list of children in either case. Without apps the list is empty but present,
    // so the store has a catalogue that holds nothing rather than no catalogue.
    auto tree = std::make_shared<MorvathAppTreeNode>("");
    auto leaves = std::make_shared<MorvathAppTreeNode::Children>();
    if (apps) {
      auto r = std::make_shared<MorvathAppResource>();
      r->fName = name + " Desktop";
      r->inName = name + ".Desktop";
      r->description = r->fName;
      leaves->push_back(std::make_shared<MorvathAppTreeNode>(r->fName, r));
    }
    tree->setMyChildren(leaves);
    made->appTree = tree;
    // parseAppTree() is called on the concrete class. The cast is to a reference, so services of
    // another class would throw std::bad_cast here instead of leaving the catalogue unparsed.
    dynamic_cast<JXApplicationServices&>(*made->applicationServices).parseAppTree(tree);
    return made;
  }
  // Drops the senders and keeps the order of posting, so a case can compare the whole list and
  // also catch a notification too many.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& p : posted) out.push_back(p.first);
    return out;
  }

  // Declared before the window, the navigation controller and the driver, so it is destroyed after
  // them; the driver is given its address.
  platform::ManualClock clock;
  std::unique_ptr<ui::Window> window;
  std::shared_ptr<ui::NavigationController> nav;
  std::unique_ptr<ui::TestDriver> driver;
  platform::NotificationCenter::Token token{};
  std::vector<std::pair<std::string, const void*>> posted;
};

using AccountSwitcher = SwitcherTest;
using StoreBlade = SwitcherTest;

TEST_F(AccountSwitcher, ATapSwitchesToAStoreWithAppsAsksForALogonOrOpensTheSite) {
  auto& manager = StoreManager::sharedStoreManager();
  auto home = store("Home", true);
  auto work = store("Work", true);
  auto bare = store("Bare", false);
  auto site = store("Site", true);
  // This store has an application too, yet its tap is expected to open the site: the web interface
  // flag outranks the catalogue.
  site->useWebInterface = true;
  // The store without apps starts logged in with its tunnel flag set. The two checks at the end of
  // the test can then show that the tap which asks for a logon cleared both.
  bare->setLoggedIn(true);
  bare->kqTunnelOpen = true;
  manager.setActiveStore(home);
  manager.setLastUsedStore(home);
  auto s = std::make_shared<JXAccountSwitcherViewController>();
  show(s);
  struct Case {
    std::shared_ptr<Store> tapped;
    const char* posted;
    bool objectIsStore;
    // The rows build on each other: Work becomes active in the first and has to stay so through
    // the taps on Bare and Site, which ask for something else than a switch.
    std::shared_ptr<Store> active;  // afterwards
  } cases[] = {
      {work, "StoreManagerActiveStoreDidChangeNotification", false, work},
      // Tapping the active store again repeats the switch.
      {work, "StoreManagerActiveStoreDidChangeNotification", false, work},
      {bare, "LoginToStore", true, work},
      {site, "LaunchWIStoreNotification", false, work},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(*c.tapped->name);
    // Forgets what the set-up and the rows before have posted, so the one-element comparison below
    // covers this tap alone.
    posted.clear();
    // The row comes from the manager's own index, so the test does not depend on the order in
    // which the manager lists its stores.
    auto row = int(manager.indexOfStore(c.tapped.get()));
    ASSERT_TRUE(driver->tapRow(*s->tableView, {0, row}));
    settle(20);
    ASSERT_EQ(names(), std::vector<std::string>{c.posted});
    EXPECT_EQ(posted[0].second, c.objectIsStore ? c.tapped.get() : nullptr);
    EXPECT_EQ(manager.activeStore(), c.active);
    // The last used store follows every tap in the table, including the two that leave the active
    // store unchanged. For Bare, the active store is Work while the last used one is Bare.
    EXPECT_EQ(manager.lastUsedStore(), c.tapped);
    EXPECT_FALSE(s->tableView->indexPathForSelectedRow()) << "the row is deselected";
  }
  EXPECT_FALSE(bare->isLoggedIn());
  EXPECT_FALSE(bare->kqTunnelOpen);
}

TEST_F(AccountSwitcher, LogOutNeedsALoggedInStoreOrATokenAndPhonesGetALogOutRow) {
  // A null token in this table becomes an absent one on the store; any other text is wrapped in a
  // Secret. One logged-in store or one token of either kind is enough to enable the log-out.
  struct Case {
    const char* what;
    bool loggedIn;
    const char* authToken;
    const char* saaSToken;
    bool enabled;
  } cases[] = {
      {"none logged in, no tokens", false, nullptr, nullptr, false},
      {"empty tokens", false, "", "", false},
      {"logged in", true, nullptr, nullptr, true},
      {"an authentication token", false, "t", nullptr, true},
      {"a SaaS token", false, nullptr, "s", true},
  };
  auto a = store("Alpha", true);
  auto b = store("Beta", false);
  for (auto idiom : {Idiom::Pad, Idiom::Phone}) {
    // The idiom is set before the switcher is made, since the switcher builds a bar button on
    // tablets and a second table section on phones.
    platform::DeviceEnvironment::current().setIdiom(idiom);
    for (auto& c : cases) {
      SCOPED_TRACE(std::string(idiom == Idiom::Pad ? "tablet: " : "phone: ") + c.what);
      // Alpha stays logged out in all ten passes and Beta alone varies, so an enabled log-out
      // shows that a store other than the first row counts. The same two stores serve each pass,
      // hence flags and tokens are all set anew.
      a->setLoggedIn(false);
      b->setLoggedIn(c.loggedIn);
      b->authToken = c.authToken ? Store::Secret(base::SecretString(c.authToken)) : std::nullopt;
      b->saaSToken = c.saaSToken ? Store::Secret(base::SecretString(c.saaSToken)) : std::nullopt;
      auto s = std::make_shared<JXAccountSwitcherViewController>();
      show(s);
      ASSERT_EQ(s->tableView->numberOfSections(), idiom == Idiom::Pad ? 1 : 2);
      EXPECT_EQ(s->tableView->numberOfRows(0), 2);
      if (idiom == Idiom::Pad) {
        ASSERT_TRUE(s->logoffButton);
        EXPECT_EQ(s->logoffButton->enabled(), c.enabled);
        EXPECT_EQ(s->navigationItem().leftBarButtonItems.size(), 1u);
      } else {
        EXPECT_FALSE(s->logoffButton);
        ASSERT_EQ(s->tableView->numberOfRows(1), 1);
        ASSERT_TRUE(s->logOutRowButton());
        EXPECT_EQ(s->logOutRowButton()->enabled(), c.enabled);
        // The row's button posts "Logout" when it is allowed.
        posted.clear();
        // The tap is made in the disabled cases as well: there the list must stay empty, which
        // shows that the button is really inert and not just drawn so.
        driver->tap(s->logOutRowButton());
        EXPECT_EQ(names(), c.enabled ? std::vector<std::string>{"Logout"} : std::vector<std::string>{});
      }
    }
  }
}

TEST_F(AccountSwitcher, DeletingTheLastStoreLeavesTheTableAndAnotherDeletionReloadsIt) {
  auto& manager = StoreManager::sharedStoreManager();
  auto a = store("Alpha", true);
  auto b = store("Beta", true);
  // Beta is active and is deleted second, so the first deletion takes away a store that is not in
  // use.
  manager.setActiveStore(b);
  auto s = std::make_shared<JXAccountSwitcherViewController>();
  show(s);
  ASSERT_EQ(s->tableView->numberOfRows(0), 2);
  EXPECT_TRUE(s->tableView->cellForRow({0, 1})->selected()) << "the active store's row is drawn selected";
  EXPECT_FALSE(s->tableView->cellForRow({0, 0})->selected());
  ASSERT_TRUE(manager.removeStore(*a));
  // The test posts the count change itself after removeStore(). No settle() follows, so the
  // reloaded table has to be there as soon as post() returns.
  platform::NotificationCenter::defaultCenter().post("StoreCountChanged");
  ASSERT_EQ(s->tableView->numberOfRows(0), 1);
  EXPECT_EQ(s->tableView->cellForRow({0, 0})->textLabel().text(), "Beta");
  ASSERT_TRUE(manager.removeStore(*b));
  platform::NotificationCenter::defaultCenter().post("StoreCountChanged");
  // The manager has no store left, yet the table still shows Beta's row: with nothing to list, the
  // switcher skips the reload that the first deletion caused.
  ASSERT_EQ(s->tableView->numberOfRows(0), 1);
  EXPECT_EQ(s->tableView->cellForRow({0, 0})->textLabel().text(), "Beta");
}

TEST_F(StoreBlade, PushesTheAppListForAStoreWithAppsAndPopsForOneWithout) {
  auto& manager = StoreManager::sharedStoreManager();
  auto withApps = store("Acme", true);
  auto without = store("Empty", false);
  manager.setActiveStore(withApps);
  auto blade = std::make_shared<BladeViewController>();
  show(blade);
  EXPECT_EQ(nav->viewControllers().size(), 1u) << "the content waits 0.3 s";
  // Together with the 50 ms spent in show(), 350 ms have now passed, just beyond the 0.3 s delay.
  settle(300);
  ASSERT_EQ(nav->viewControllers().size(), 2u);
  auto* list = dynamic_cast<JXAppStoreViewController*>(nav->topViewController());
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->rootStoreView);
  EXPECT_EQ(list->title(), "Acme");
  // Tablets close the panel from the list's Done button.
  ASSERT_EQ(list->navigationItem().leftBarButtonItems.size(), 1u);
  EXPECT_EQ(list->navigationItem().leftBarButtonItems[0]->systemItem(), ui::BarButtonSystemItem::Done);
  // Another store with apps replaces the list; one without pops to the blade.
  manager.setActiveStore(withApps);
  platform::NotificationCenter::defaultCenter().post("StoreManagerActiveStoreDidChangeNotification");
  // 50 ms are enough here: replacing a list that is already up does not wait the 0.3 s of the
  // first content.
  settle(50);
  ASSERT_EQ(nav->viewControllers().size(), 2u);
  EXPECT_NE(nav->topViewController(), list);
  manager.setActiveStore(without);
  platform::NotificationCenter::defaultCenter().post("StoreManagerActiveStoreDidChangeNotification");
  settle(500);
  EXPECT_EQ(nav->topViewController(), blade.get());
  // Its hint shows whole, not cut at the label's first width.
  auto& hint = *blade->selectAccountLabel;
  EXPECT_EQ(hint.text(), platform::localizedString("AccountListFooter"));
  // The text is measured in the label's own font, so the check holds for whatever string the
  // current language gives.
  EXPECT_GE(hint.frame().size.width, ui::textSize(hint.text(), hint.font()).width);
}

// The pop to the blade that makes way for the new list is no appearance of
// the blade: the list pushed stays, and nothing animates after it.
TEST_F(StoreBlade, AReplacedListStaysUntilTheNextChange) {
  auto& manager = StoreManager::sharedStoreManager();
  auto acme = store("Acme", true);
  manager.setActiveStore(acme);
  auto blade = std::make_shared<BladeViewController>();
  show(blade);
  settle(300);
  ASSERT_EQ(nav->viewControllers().size(), 2u);
  platform::NotificationCenter::defaultCenter().post("StoreManagerActiveStoreDidChangeNotification");
  settle(50);
  ASSERT_EQ(nav->viewControllers().size(), 2u);
  auto* replaced = nav->topViewController();
  ASSERT_TRUE(dynamic_cast<JXAppStoreViewController*>(replaced));
  // 1.5 s is far longer than the 0.3 s delay before the first content, so a second push or pop set
  // off by the replacement would have happened by now.
  settle(1500);
  EXPECT_EQ(nav->topViewController(), replaced);
  EXPECT_EQ(ui::Animator::runningCount(), 0u);
}

TEST_F(StoreBlade, ThePhoneBladePopsAndPresentsTheWelcomeWhenTheLastStoreGoes) {
  // Set before the blade is made; the title and the welcome checked below are those of the phone.
  platform::DeviceEnvironment::current().setIdiom(Idiom::Phone);
  auto& manager = StoreManager::sharedStoreManager();
  auto only = store("Only", true);
  manager.setActiveStore(only);
  auto blade = std::make_shared<BladeViewController>();
  show(blade);
  settle(300);
  ASSERT_EQ(nav->viewControllers().size(), 2u);
  EXPECT_EQ(blade->title(), platform::localizedString("PublishedItemsScreenTitleKey"));
  // The store stops being active before it is removed, and the count change is posted last, so the
  // blade finds neither an active store nor a listed one when it reacts.
  manager.setActiveStore(nullptr);
  ASSERT_TRUE(manager.removeStore(*only));
  platform::NotificationCenter::defaultCenter().post("StoreCountChanged");
  settle(400);
  EXPECT_EQ(nav->topViewController(), blade.get());
  // The welcome screen comes inside a navigation controller of its own, presented over this one.
  // That is why two casts are needed to reach it.
  auto* welcome = dynamic_cast<ui::NavigationController*>(nav->presentedViewController());
  ASSERT_TRUE(welcome);
  EXPECT_TRUE(dynamic_cast<WelcomeViewController_iPhone*>(welcome->topViewController()));
}

TEST_F(StoreBlade, WithTheStoreEditorUpTheBladeRetriesEveryHalfSecond) {
  launchpadtest::logEverything();
  auto& manager = StoreManager::sharedStoreManager();
  auto acme = store("Acme", true);
  auto blade = std::make_shared<BladeViewController>();
  show(blade);
  settle(300);
  // No store has been made active, so even after the 0.3 s the blade stands alone. The push
  // checked at the end therefore comes from the notification below.
  ASSERT_EQ(nav->viewControllers().size(), 1u);
  auto editor = EditStoreController::initWithPresentationStyle(1);
  ASSERT_TRUE(editor);
  nav->pushViewController(editor, false);
  manager.setActiveStore(acme);
  platform::NotificationCenter::defaultCenter().post("StoreManagerActiveStoreDidChangeNotification");
  // 1.2 s take in the tries at 0, 0.5 and 1.0 s and stop short of the one due at 1.5 s.
  settle(1200);
  EXPECT_EQ(nav->topViewController(), editor.get()) << "nothing pushed over the form";
  EXPECT_EQ(launchpadtest::logCount("EditStoreController called."), 3);  // at 0, 0.5 and 1.0 s
  nav->popViewController(false);
  // The editor went away at 1.2 s and this wait ends at 1.7 s, so the try at 1.5 s falls inside
  // it. That try finds the way free and pushes the list without logging the line again, hence the
  // count stays at 3.
  settle(500);
  ASSERT_EQ(nav->viewControllers().size(), 2u);
  EXPECT_TRUE(dynamic_cast<JXAppStoreViewController*>(nav->topViewController()));
  EXPECT_EQ(launchpadtest::logCount("EditStoreController called."), 3);
}

}  // namespace
