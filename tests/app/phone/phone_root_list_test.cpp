// The phone's favourites list on the started phone: the list and its empty
// state, the one-time fill, launches from a tap and by name, removal in edit
// mode (swipe, confirmations, the logon on the way, refusals), the
// reconnection of the one running session and the welcome after the last
// store.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../launchpad/app_log_lines.h"
#include "app/welcome/welcome_view_controller_iphone.h"
#include "phone_fixture.h"
#include "platform/localized_strings.h"
#include "store/store_service.h"

namespace ui = platform::ui;

namespace {

// A store-services client: the test names its unsubscription answer, the
// catalogue a logon fetches, and the user's running sessions.
class ScriptedService : public StoreService {
 public:
  // Answers each unSubscribe call; false plays a store that refuses.
  bool unsubscribeAnswer = true;
  // Application names in the order asked, refused ones included, so a test can tell a refusal from
  // a request that was never made.
  std::vector<std::string> unsubscribed;
  // Called anew at each fetch, so it can also change the store at that moment. When unset, the
  // fetch yields a null tree.
  std::function<Tree()> tree;
  int sessions = 0;

  std::optional<std::string> createConfigUriFromHost(const std::optional<std::string>& host, bool) override {
    return "https://" + host.value_or("") + "/";
  }
  bool readAndParseConfigXMLForStore(Store&) override { return true; }
  Tree retrieveAppTree(Store&, bool) override { return tree ? tree() : nullptr; }
  bool unSubscribe(MorvathAppResource& r) override {
    unsubscribed.push_back(r.fName.value_or(""));
    return unsubscribeAnswer;
  }
  std::optional<std::vector<std::shared_ptr<MorvathAppResource>>> getSessions() override {
    std::vector<std::shared_ptr<MorvathAppResource>> out;
    // Names count from 0: one session gives "Session 0", and getRXPFile turns that into the text
    // the reconnection test compares. With none, the result is an empty list, not nullopt.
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
  Store* store() const override { return store_; }
  void setStore(Store* s) override { store_ = s; }
  std::optional<base::Error> error() const override { return std::nullopt; }
  void setError(std::optional<base::Error>) override {}

 private:
  // Not owned: the test's store is given this service, and the service only points back at it.
  Store* store_ = nullptr;
};

// Adds to the phone fixture stores backed by a ScriptedService, and the gestures and bar-button
// checks of the favourites list.
class PhoneRootList : public PhoneTest {
 protected:
  // A listed, logged-on store-services store answered by service.
  std::shared_ptr<Store> servicesStore(const std::string& name, const Node& tree,
                                       const std::shared_ptr<ScriptedService>& service) {
    auto store = addStore(name, tree);
    store->useDSService = true;
    store->setStoreService(service);
    // The link is needed in both directions: the store asks the service, and the service reports
    // its store through store().
    service->setStore(store.get());
    return store;
  }
  std::shared_ptr<JXApplication> appNamed(Store& s, const std::string& name) {
    // A catalogue without a list counts as an empty one, so the lookup ends in null.
    for (auto& a : catalogue(s).fullApps().value_or(JXApplication::List{}))
      if (a->friendlyAppName() == name) return a;
    return nullptr;
  }
  // A person's swipe-to-delete on the row and its confirm button; the
  // removal follows 0.1 s later.
  void swipeToDelete(const std::string& name) {
    // The row is looked up by its text at the moment of the swipe: with rows Abacus and Word,
    // "Word" gives section 0, row 1. The function returns void because the ASSERT macros need
    // that.
    auto rows = rowNames();
    auto at = std::find(rows.begin(), rows.end(), name);
    ASSERT_NE(at, rows.end()) << name;
    ASSERT_TRUE(list().storeTableView->userCommitEditing({0, int(at - rows.begin())}));
  }
  bool editing() { return list().storeTableView->isEditing(); }
  ui::BarButtonSystemItem rightItem() {
    auto& items = list().navigationItem().rightBarButtonItems;
    return items.empty() ? ui::BarButtonSystemItem::None : items[0]->systemItem();
  }
};

// The cases run in one started application, each adding a store to those already there. Expected
// rows are in name order, not tree order: Zeta then Alpha in the tree is listed as Alpha, Zeta.
TEST_F(PhoneRootList, AStoreNeverFilledGetsItsFeaturedOrEveryDesktopAppOnceAndEmptyShowsNoEdit) {
  struct Case {
    const char* what;
    bool desktop;
    Node tree;
    std::vector<std::string> rows;
  } cases[] = {
      {"featured apps", false, root({leaf("Zeta", "Featured"), leaf("Alpha", "Featured"), leaf("Other")}),
       {"Alpha", "Zeta"}},
      {"a desktop server: every app", true, root({leaf("Desktop B"), leaf("Desktop A")}), {"Desktop A", "Desktop B"}},
      {"nothing featured", false, root({leaf("Calc"), leaf("Paint", "Graphics")}), {}},
  };
  startPhone();
  dismissWelcome();
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The names run Store0, Store1, Store2; the second half of the test fetches Store0 again by
    // name.
    auto store = addStore("Store" + std::to_string(n++), c.tree, c.desktop);
    // Checked before the clock moves. With nothing featured the store stays unmarked, so having
    // looked at a store is not the same as having filled it.
    EXPECT_EQ(store->appHasBeenPopulated, !c.rows.empty()) << "marked and saved at once";
    if (!c.rows.empty()) {
      EXPECT_NE(rowNames(), c.rows) << "the list follows 0.3 s later";
      EXPECT_EQ(list().noRecentsView->superview(), list().storeTableView.get());
    }
    settle(300);
    EXPECT_EQ(rowNames(), c.rows);
    EXPECT_EQ(list().noRecentsView->superview() != nullptr, c.rows.empty());
    EXPECT_EQ(rightItem(), c.rows.empty() ? ui::BarButtonSystemItem::None : ui::BarButtonSystemItem::Edit);
  }
  // The first store's favourites all removed: the empty state stays, no
  // second fill, and the saved store says it was filled.
  auto first = StoreManager::sharedStoreManager().storeForName("Store0");
  // The loop left another store added last, so Store0 is made active again and the list is told by
  // the notification.
  StoreManager::sharedStoreManager().setActiveStore(first);
  platform::NotificationCenter::defaultCenter().post("StoreManagerActiveStoreDidChangeNotification");
  settle(100);
  ASSERT_EQ(rowNames(), (std::vector<std::string>{"Alpha", "Zeta"}));
  for (auto& a : catalogue(*first).recentAppList()) first->removeRecent(*a);
  // Twice the 0.3 s that a fill takes to reach the list, so a second fill would have shown by now.
  settle(600);
  EXPECT_TRUE(rowNames().empty());
  EXPECT_TRUE(list().noRecentsView->superview());
  EXPECT_EQ(rightItem(), ui::BarButtonSystemItem::None);
  auto& manager = StoreManager::sharedStoreManager();
  // The write must be flushed before readStores, or the stores would be read back without the
  // latest changes. The store is then looked up by name again instead of through first, to check
  // the flag as it was saved.
  ASSERT_TRUE(manager.flushPendingWrite());
  manager.readStores();
  ASSERT_TRUE(manager.storeForName("Store0"));
  EXPECT_TRUE(manager.storeForName("Store0")->appHasBeenPopulated);
}

TEST_F(PhoneRootList, ATapOrANameLaunchesThroughAFreshLaunchPadAndAnUnknownNameNothing) {
  startPhone();
  dismissWelcome();
  // Only Calc is featured, so Paint is never a row; launching it by name shows that the lookup
  // covers more than the favourites.
  auto store = addStore("Acme", root({leaf("Calc", "Featured"), leaf("Paint")}));
  settle(300);
  ASSERT_EQ(rowNames(), std::vector<std::string>{"Calc"});
  EXPECT_EQ(delegate->appLaunchDelegate(), &list());
  ASSERT_TRUE(tabs().userSelectTab(phone::kFavoritesTab));
  struct Case {
    const char* what;
    std::function<void()> act;
    const char* launched;  // null: nothing
  } cases[] = {
      {"a tap on the row", [&] { ASSERT_TRUE(driver->tapRow(*list().storeTableView, {0, 0})); }, "Calc"},
      {"by name, another case", [&] { delegate->appLaunchDelegate()->lauchAppWithAppName("pAINT"); }, "Paint"},
      {"an unknown name", [&] { delegate->appLaunchDelegate()->lauchAppWithAppName("Missing"); }, nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    size_t before = made.size();
    // Holding the old launch pad keeps it alive, so a new one cannot reuse its address and the
    // inequality below means a different object.
    auto padBefore = list().launchPad;
    c.act();
    settle(100);
    if (!c.launched) {
      EXPECT_EQ(made.size(), before);
      EXPECT_EQ(list().launchPad, padBefore);
      continue;
    }
    ASSERT_EQ(made.size(), before + 1);
    // The launch adds exactly one tile, so the last one made belongs to this case.
    auto tile = made.back();
    EXPECT_EQ(tile->launches, 1);
    EXPECT_EQ(tile->application->friendlyAppName(), c.launched);
    EXPECT_EQ(tile->storeName, "Acme");
    ASSERT_TRUE(list().launchPad);
    EXPECT_NE(list().launchPad, padBefore) << "a fresh launch pad for each launch";
    EXPECT_EQ(tile->delegate, list().launchPad.get());
    EXPECT_EQ(list().launchPad->tabBarController.get(), &tabs());
    // The launch pad's launch view, over the tab bar.
    auto& launch = list().launchPad->modalAppLaunchController;
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->delegate, list().launchPad.get());
    EXPECT_EQ(delegate->appLaunchDelegate(), &list()) << "the list keeps the launch by name";
    // Ends the launch and lets its view go before the next case starts another.
    launch->cancelAppLaunch();
    settle(500);
  }
}

// Each case gets its own store and service, with Mail as the row to remove and Word as the one
// that must stay whatever happens.
TEST_F(PhoneRootList, RemovalKeepsTheRowWhenMandatoryDeclinedOrRefusedAndRemovesItOtherwise) {
  struct Case {
    const char* what;
    bool mandatory, mobile, refuse;
    const char* answer;  // the alert's button; null: no alert
    bool removed;
  } cases[] = {
      {"mandatory: the notice", true, false, false, "OK", false},
      {"a managed mobile app declined", false, true, false, "Cancel", false},
      {"a refused unsubscription", false, false, true, nullptr, false},
      {"a managed mobile app confirmed", false, true, false, "OK", true},
      {"a plain favourite", false, false, false, nullptr, true},
  };
  startPhone();
  dismissWelcome();
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto service = std::make_shared<ScriptedService>();
    service->unsubscribeAnswer = !c.refuse;
    auto store = servicesStore("Store" + std::to_string(n++), root({leaf("Mail", "Featured"), leaf("Word", "Featured")}),
                               service);
    settle(300);
    ASSERT_EQ(rowNames(), (std::vector<std::string>{"Mail", "Word"}));
    auto mail = appNamed(*store, "Mail");
    // Set after the fill, so that Mail is already a favourite and the flags bear on the removal
    // alone.
    mail->resource->appIsMandatory = c.mandatory;
    mail->resource->isMobileApp = c.mobile;
    // The first right item is Edit at this point; tapping it starts edit mode and puts Done in its
    // place.
    driver->tapItem(*list().navigationItem().rightBarButtonItems[0]);
    ASSERT_TRUE(editing());
    EXPECT_EQ(rightItem(), ui::BarButtonSystemItem::Done);
    alertsSeen.clear();
    // Must be set before the clock moves: the alert blocks inside the settle call that runs the
    // removal, and only the hook can answer it from there.
    if (c.answer) answerAlertWhenShown(c.answer);
    swipeToDelete("Mail");
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"Mail", "Word"})) << "the removal waits 0.1 s";
    // The first 100 ms bring the removal due; the next 300 ms give the list time to follow.
    settle(100);
    settle(300);
    EXPECT_EQ(alertsSeen.size(), c.answer ? 1u : 0u);
    if (c.answer && !alertsSeen.empty()) { EXPECT_NE(alertsSeen[0].find("Mail"), std::string::npos) << alertsSeen[0]; }
    using Names = std::vector<std::string>;
    EXPECT_EQ(rowNames(), c.removed ? Names{"Word"} : (Names{"Mail", "Word"}));
    EXPECT_EQ(mail->isRecent(), !c.removed);
    // The service is asked unless the app is mandatory or the alert was cancelled. The refused
    // case is therefore asked and still keeps its row. The answer is null only where mobile is
    // false, so the string is never built from null.
    bool asked = !c.mandatory && !(c.mobile && std::string(c.answer) == "Cancel");
    EXPECT_EQ(service->unsubscribed, asked ? Names{"Mail"} : Names{});
    EXPECT_FALSE(list().overlayView) << "the overlay ended";
    if (!c.removed) {
      EXPECT_FALSE(editing()) << "edit mode ended";
    }
  }
}

// Both halves swipe on a logged-off store: first the logon succeeds and changes the rows under the
// pending removal, then it fails.
TEST_F(PhoneRootList, ALoggedOffStoreLogsOnFirstAndTheRowIsTakenAgainByItsName) {
  startPhone();
  dismissWelcome();
  scriptLogons();
  auto service = std::make_shared<ScriptedService>();
  auto store = servicesStore("Acme", root({leaf("Calc", "Featured"), leaf("Word", "Featured")}), service);
  settle(300);
  ASSERT_EQ(rowNames(), (std::vector<std::string>{"Calc", "Word"}));
  // The logon's catalogue holds a favourite added elsewhere, listed before
  // Calc: the row the swipe named now shows another application.
  service->tree = [&] {
    // Abacus is not featured in the new tree; this entry is what makes it a favourite.
    store->recents->push_back("Store.Abacus");
    return root({leaf("Abacus"), leaf("Calc", "Featured"), leaf("Word", "Featured")});
  };
  // Logged off only after the rows are up, so the swipe has a row to act on and the removal has to
  // log on first.
  store->setLoggedIn(false);
  list().startTableViewEditMode();
  swipeToDelete("Calc");
  settle(100);
  settle(300);
  EXPECT_TRUE(store->isLoggedIn()) << "logged on before the unsubscription";
  EXPECT_EQ(service->unsubscribed, std::vector<std::string>{"Calc"});
  // Calc was row 0 when swiped, and after the logon the rows are Abacus, Calc, Word. Removing by
  // position would have taken Abacus; removing by name leaves Abacus and Word.
  EXPECT_EQ(rowNames(), (std::vector<std::string>{"Abacus", "Word"}));
  EXPECT_FALSE(list().overlayView);

  // A logon that fails leaves the favourite and ends edit mode.
  refuseLogons = true;
  store->setLoggedIn(false);
  // Drops the Calc entry from the first half, so that an empty list means Word was never asked
  // for.
  service->unsubscribed.clear();
  list().startTableViewEditMode();
  swipeToDelete("Word");
  settle(400);
  EXPECT_TRUE(service->unsubscribed.empty());
  EXPECT_EQ(rowNames(), (std::vector<std::string>{"Abacus", "Word"}));
  EXPECT_FALSE(editing());
  EXPECT_FALSE(list().overlayView);
}

TEST_F(PhoneRootList, ASmartCardStoresLogonRunsOffTheMainThreadAndTheScreenWorkOnIt) {
  startPhone();
  dismissWelcome();
  scriptLogons();
  // Atomic because the logon writes it on another thread while the test reads it on the main one.
  std::atomic<bool> loggedOnOffMain{false};
  const auto mainThread = std::this_thread::get_id();
  // Replaces only the login link; the others stay as scriptLogons set them.
  storeLinks().storeLogin = [&](Store& s) {
    loggedOnOffMain = std::this_thread::get_id() != mainThread;
    s.setLoggedIn(true);
    return true;
  };
  auto service = std::make_shared<ScriptedService>();
  auto store = servicesStore("Card", root({leaf("Calc", "Featured"), leaf("Word", "Featured")}), service);
  settle(300);
  store->useSmartcardAuth = true;
  service->tree = [] { return root({leaf("Calc", "Featured"), leaf("Word", "Featured")}); };
  store->setLoggedIn(false);
  swipeToDelete("Calc");
  settle(100);
  // The logon runs on a real thread, which moving the manual clock cannot hurry, so the test
  // polls. The row goes only after the logon, so the flag below has been written by then.
  ASSERT_TRUE(waitFor([&] { return rowNames() == std::vector<std::string>{"Word"}; }));
  EXPECT_TRUE(loggedOnOffMain);
  EXPECT_EQ(service->unsubscribed, std::vector<std::string>{"Calc"});
  EXPECT_FALSE(list().overlayView);
}

// The logged-on notification is posted by hand for stores with one, two and no sessions; only a
// single session is unambiguous enough to reconnect.
TEST_F(PhoneRootList, OneSessionReconnectsThroughTheLaunchViewAndTwoLaunchNothing) {
  startPhone();
  dismissWelcome();
  launchpadtest::logEverything();
  struct Case {
    int sessions;
    bool launched;
  } cases[] = {{1, true}, {2, false}, {0, false}};
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.sessions);
    auto service = std::make_shared<ScriptedService>();
    service->sessions = c.sessions;
    servicesStore("Store" + std::to_string(n++), root({leaf("Desktop", "Featured")}), service);
    settle(300);
    platform::NotificationCenter::defaultCenter().post("StoreManagerStoreLoggedIn");
    // A reference to the list's own member, checked without moving the clock: the launch view is
    // there as soon as the post returns. It is empty again once the launch is cancelled.
    auto& launch = list().modalAppLaunchController;
    ASSERT_EQ(bool(launch), c.launched);
    if (!launch) continue;
    EXPECT_EQ(launch->rxpFile, std::optional<std::string>("[ApplicationServers]\r\nSession 0=\r\n"));
    EXPECT_EQ(launch->delegate, &list());
    launch->cancelAppLaunch();
    settle(500);
    EXPECT_FALSE(list().modalAppLaunchController);
  }
  // Exactly one line for each count shows that each post led to one check, and that the case with
  // one session logged neither.
  EXPECT_EQ(launchpadtest::logCount("Workspace control, has 2 sessions, don't launch any"), 1);
  EXPECT_EQ(launchpadtest::logCount("Workspace control, has 0 sessions, don't launch any"), 1);
}

TEST_F(PhoneRootList, TheLastStoreDeletedShowsTheWelcome) {
  startPhone();
  dismissWelcome();
  auto& manager = StoreManager::sharedStoreManager();
  auto a = addStore("Acme", root({leaf("Calc", "Featured")}));
  auto b = addStore("Beta", root({leaf("Paint", "Featured")}));
  settle(300);
  // No welcome may be left from start-up, or the one expected at the end could be the old one.
  ASSERT_FALSE(delegate->nav()->presentedViewController());
  manager.deleteStore(b, nullptr);
  settle(400);
  EXPECT_FALSE(delegate->nav()->presentedViewController()) << "one store is left";
  manager.deleteStore(a, nullptr);
  settle(400);
  // The welcome comes inside a navigation controller. If nothing is presented the cast yields null
  // and the assertion stops the test before it is used.
  auto* welcome = dynamic_cast<ui::NavigationController*>(delegate->nav()->presentedViewController());
  ASSERT_TRUE(welcome);
  EXPECT_TRUE(dynamic_cast<WelcomeViewController_iPhone*>(welcome->topViewController()));
}

}  // namespace
