// The favourite popover, presented from a test screen as a person sees it:
// its title at load, what a press does to the last used store's
// subscriptions and recents, the notification after every press, and a
// snapshot.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/stores/pop_over_dialog_controller.h"
#include "platform/clock.h"
#include "platform/main_loop.h"
#include "platform/notification_center.h"
#include "platform/ui/test_driver.h"
#include "store/catalogue/jx_application.h"
#include "store/store.h"
#include "store/store_manager.h"
#include "support/golden.h"
#include "support/temp_dir.h"
#include "support/test_store.h"

namespace ui = platform::ui;

namespace {

// Takes the place of a store's application services with a list the tests fill by hand. setStore()
// and parseAppTree() do nothing, so apps holds exactly what addApp() pushed, and the hierarchical
// list is the full list as its one level.
struct Catalogue : StoreCatalogue {
  std::vector<std::shared_ptr<JXApplication>> apps;
  void setStore(Store*) override {}
  void parseAppTree(const std::shared_ptr<platform::Archivable>&) override {}
  Applications fullAppList() const override { return {apps.begin(), apps.end()}; }
  std::vector<Applications> fullHierarchicalAppList() const override { return {fullAppList()}; }
};

// The favourite mark lives in resource->recent. No subscriptionURL is set here; addApp() sets it
// for the store's own applications, while one from foreignApp() keeps none.
std::shared_ptr<JXApplication> makeApp(const std::string& name, bool favourite) {
  auto app = std::make_shared<JXApplication>();
  app->resource = std::make_shared<MorvathAppResource>();
  app->resource->inName = name;
  app->resource->recent = favourite;
  return app;
}

class FavouritePopover : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    testsupport::TempDirTest::SetUp();
    platform::setClock(&clock);
    Store::registerArchiveClasses();
    // The links are global, so they start from a blank set. The factory has to come after this
    // reset, which would wipe it, and before useStore(), because addApp() casts the store's
    // services to Catalogue.
    storeLinks() = StoreLinks{};
    storeLinks().makeApplicationServices = [](Store&) { return std::make_shared<Catalogue>(); };
    testsupport::TestStoreOptions o;
    o.scenario = "store-services";
    ASSERT_EQ(server.start(o, tmp.path()), "");
    StoreManager::sharedStoreManager().readStores();
    // The count runs on through a whole test, so a test with several presses compares it with the
    // value before the press or with the running total.
    token = platform::NotificationCenter::defaultCenter().addObserver(
        stores::kToggledFavorite, [this](const platform::Notification& n) {
          EXPECT_EQ(n.sender, nullptr);
          ++toggled;
        });
    // Both names feed one vector, so recentNotes keeps the order in which additions and removals
    // were told.
    for (const char* n : {"StoreDidAddRecentApplication", "StoreDidRemoveRecentApplication"})
      recentTokens.push_back(platform::NotificationCenter::defaultCenter().addObserver(
          n, [this](const platform::Notification& note) { recentNotes.push_back(note.name); }));
    screen->view().setBackgroundColor(ui::Color::rgb(90, 120, 160));
    window.setRootViewController(screen);
    window.makeKeyAndVisible();
  }
  void TearDown() override {
    // The popover goes first, while the window, the clock and the server still work. The observers
    // capture this and the global clock points at a member, so both are taken back before the
    // fixture is destroyed.
    dismiss();
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    for (auto t : recentTokens) platform::NotificationCenter::defaultCenter().removeObserver(t);
    StoreManager::sharedStoreManager().setLastUsedStore(nullptr);
    storeLinks() = StoreLinks{};
    server.stop();
    platform::setClock(nullptr);
    testsupport::TempDirTest::TearDown();
  }
  // A logged-on store-services store made the last used one, in the list
  // as this very object.
  std::shared_ptr<Store> useStore() {
    auto s = std::make_shared<Store>();
    s->name = "Work";
    s->address = server.httpBase() + "/discovery";
    s->useDSService = true;
    s->setLoggedIn(true);
    auto& manager = StoreManager::sharedStoreManager();
    // The manager outlives a single call, so a table loop gets here with "Work" already listed and
    // adds nothing. updateStore() then puts the new object in the list, so that the checks on the
    // returned store look at the one the popover acts on.
    if (!manager.storeForName("Work")) manager.addStore(*s);
    manager.updateStore(s, *s);
    manager.setLastUsedStore(s);
    return s;
  }
  // An application of the store's catalogue whose subscription changes go
  // to that path of the test store.
  std::shared_ptr<JXApplication> addApp(Store& store, const std::string& name, bool favourite,
                                        const std::string& subscriptionPath = "/subscriptions/subscribed") {
    auto app = makeApp(name, favourite);
    app->resource->subscriptionURL = server.httpBase() + subscriptionPath;
    // The cast is unchecked: it relies on the factory set in SetUp().
    std::static_pointer_cast<Catalogue>(store.applicationServices)->apps.push_back(app);
    // A favourite needs both the mark on its resource and an entry in the store's recents. This
    // set-up leaves nothing in recentNotes: the first press case starts with a favourite and
    // expects the removal alone.
    if (favourite) store.addRecent(*app, false);
    return app;
  }
  // The same name from somewhere else than the store's catalogue.
  std::shared_ptr<JXApplication> foreignApp(const std::string& name, bool favourite) { return makeApp(name, favourite); }
  // Presented in a popover from a point of the test screen.
  JXPopOverDialogController& present(std::shared_ptr<CatalogueApplication> app) {
    auto content = std::make_shared<JXPopOverDialogController>();
    // The application is set before anything asks for the view, because the title is settled when
    // the view loads. The returned reference is good until dismiss() or another present() replaces
    // the popover.
    content->setApplication(std::move(app));
    popover = std::make_unique<ui::PopoverController>(content);
    popover->setPopoverContentSize(content->view().frame().size);
    popover->presentFromRect({480, 40, 60, 30}, &screen->view(), ui::kArrowUp, false);
    driver.advance(400);
    return *content;
  }
  // A person's tap on the button; a refusal's alert is read and answered,
  // also the one a refused unsubscription waits on inside the press.
  void press(JXPopOverDialogController& popover) {
    // The answerer posts itself again each time it has run, so it gets its turn whenever the press
    // runs the main loop while waiting on an alert. It holds itself only weakly: a strong capture
    // would be a cycle and would never be freed.
    auto answerer = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> weak = answerer;
    *answerer = [this, weak] {
      answerAlerts(false);
      platform::MainLoop::main().post([weak] {
        if (auto f = weak.lock()) (*f)();
      });
    };
    platform::MainLoop::main().post(*answerer);
    ASSERT_TRUE(driver.tap(popover.favoriteButton.get()));
    // This ends the chain: a repeat still queued finds the weak pointer empty and does nothing.
    // Alerts that come up after the press are left to the next line.
    answerer.reset();
    answerAlerts(true);
  }
  // With settle false this runs inside the main loop, so it answers at most one alert and does not
  // advance the clock. With settle true it advances first and goes on until no alert is left.
  void answerAlerts(bool settle) {
    if (settle) driver.advance(100);
    while (auto* a = driver.visibleAlert()) {
      alerts.push_back(a->title());
      ASSERT_TRUE(driver.chooseAlertButton(0));
      if (!settle) return;
      driver.advance(400);
    }
  }
  // The subscription updates the test store received, as "PATH updateType".
  std::vector<std::string> updates() const {
    std::vector<std::string> out;
    for (auto& line : server.requestLog()) {
      auto j = nlohmann::json::parse(line);
      std::string body = j.value("body", "");
      auto at = body.find("updateType=\"");
      if (at == std::string::npos) continue;
      // Skips the 12 characters of updateType=" so that the value runs to the next quote. A body
      // with updateType="subscribe" sent to /subscriptions/subscribed gives
      // "/subscriptions/subscribed subscribe"; requests without the attribute are passed over.
      at += 12;
      out.push_back(j["path"].get<std::string>() + " " + body.substr(at, body.find('"', at) - at));
    }
    return out;
  }
  void dismiss() {
    // May be called with no popover, as TearDown() does after a test that has dismissed its own.
    // The clock advances before the reset so that the dismissal ends while the controller still
    // exists.
    if (popover && popover->isPopoverVisible()) popover->dismiss(false);
    driver.advance(400);
    popover.reset();
  }

  platform::ManualClock clock;
  testsupport::TestStore server;
  ui::Window window{{1024, 768}};
  ui::TestDriver driver{window, &clock};
  std::shared_ptr<ui::ViewController> screen = std::make_shared<ui::ViewController>();
  std::unique_ptr<ui::PopoverController> popover;
  size_t toggled = 0;
  std::vector<std::string> alerts, recentNotes;
  platform::NotificationCenter::Token token = 0;
  std::vector<platform::NotificationCenter::Token> recentTokens;
};

TEST_F(FavouritePopover, TitleFollowsTheStateAtLoad) {
  // The given item's own mark never counts: the store's instance decides.
  struct Case {
    const char* what;
    std::string name;
    bool inCatalogue, given;
    std::string title;
  } cases[] = {
      {"a favourite of the store", "Mail", true, false, "Remove from Favorites"},
      {"not a favourite of the store", "Mail", false, true, "Add to Favorites"},
      {"unknown to the store", "Elsewhere", false, false, "Add to Favorites"},
      {"unknown to the store, a favourite elsewhere", "Elsewhere", true, true, "Add to Favorites"},
  };
  for (auto& c : cases) {
    auto store = useStore();
    // Mail is put in the catalogue in every case. The last two cases ask for "Elsewhere", so they
    // show that the lookup goes by name and takes no other application instead.
    auto mine = addApp(*store, "Mail", c.inCatalogue);
    auto& popover = present(foreignApp(c.name, c.given));
    EXPECT_EQ(popover.favoriteButton->currentTitle(), c.title) << c.what;
    EXPECT_EQ(popover.store(), store) << c.what;
    // The given item is a separate object even when it is called Mail, so this shows that the
    // popover swaps it for the store's instance, or holds none if the name is not found.
    EXPECT_EQ(popover.application(), c.name == "Mail" ? mine : nullptr) << c.what;
    dismiss();
  }
}

TEST_F(FavouritePopover, PressesActOnTheStoreAndAlwaysNotify) {
  // The path decides the test store's answer. State 2 goes with a favourite and 3 with none: the
  // first case starts at true and 2 and ends at false and 3, while the second has the same start,
  // is refused with one alert and stays there.
  struct Case {
    const char* what;
    bool favourite;
    std::string path;  // where the test store takes the update
    bool favouriteAfter;
    int32_t stateAfter;
    size_t alerts;  // the store tells why it refused
  } cases[] = {
      {"a favourite is unsubscribed and removed", true, "/subscriptions/notSubscribed", false, 3, 0},
      {"a refused unsubscription keeps it", true, "/status/403", true, 2, 1},
      {"an application is subscribed and added", false, "/subscriptions/subscribed", true, 2, 0},
      {"a refused subscription adds nothing", false, "/missing/ResourceNotFound", false, 3, 1},
  };
  for (auto& c : cases) {
    auto store = useStore();
    auto app = addApp(*store, "Mail", c.favourite, c.path);
    app->resource->subscriptionState = c.favourite ? 2 : 3;
    auto& popover = present(app);
    // Taken after the popover is up, so that only the press counts. The server's log and the
    // counter both carry over from the earlier cases.
    size_t notified = toggled, sent = updates().size();
    alerts.clear();
    press(popover);
    EXPECT_EQ(alerts.size(), c.alerts) << c.what;
    auto now = updates();
    ASSERT_EQ(now.size(), sent + 1) << c.what;
    EXPECT_EQ(now.back(), c.path.substr(0, c.path.find('?')) + (c.favourite ? " unsubscribe" : " subscribe"))
        << c.what;
    EXPECT_EQ(app->resource->recent, c.favouriteAfter) << c.what;
    EXPECT_EQ(app->resource->subscriptionState, c.stateAfter) << c.what;
    // Recents that were never made and recents that are empty both count as none.
    EXPECT_EQ(store->recents && !store->recents->empty(), c.favouriteAfter) << c.what;
    // One notification for each press, refused or not.
    EXPECT_EQ(toggled, notified + 1) << c.what;
    // The title still shows the state at load.
    EXPECT_EQ(popover.favoriteButton->currentTitle(), c.favourite ? "Remove from Favorites" : "Add to Favorites");
    // The recents change with the store list written (it tells so).
    EXPECT_EQ(recentNotes, c.favourite == c.favouriteAfter ? std::vector<std::string>{}
                           : c.favouriteAfter            ? std::vector<std::string>{"StoreDidAddRecentApplication"}
                                                         : std::vector<std::string>{"StoreDidRemoveRecentApplication"})
        << c.what;
    // Compared whole and not by its growth, so it has to be emptied before the next case.
    recentNotes.clear();
    dismiss();
  }
}

TEST_F(FavouritePopover, TwoPressesActOnTheNewStateWhileTheTitleStays) {
  auto store = useStore();
  auto app = addApp(*store, "Mail", false, "/subscriptions/subscribed");
  auto& popover = present(app);
  press(popover);
  EXPECT_TRUE(app->resource->recent);
  EXPECT_EQ(app->resource->subscriptionState, 2);
  // The title still offers to add, but the first press left the application a favourite, so this
  // one has to unsubscribe.
  press(popover);
  // The mark is cleared because the request was accepted, though the answer still speaks of a
  // subscription. For that reason the state is not checked here.
  EXPECT_FALSE(app->resource->recent);
  // The test store answers the path's state whatever the update: the
  // second press asked to unsubscribe.
  EXPECT_EQ(updates(), (std::vector<std::string>{"/subscriptions/subscribed subscribe",
                                                 "/subscriptions/subscribed unsubscribe"}));
  EXPECT_EQ(popover.favoriteButton->currentTitle(), "Add to Favorites");
  EXPECT_EQ(toggled, 2u);
}

TEST_F(FavouritePopover, UnknownApplicationOnlyNotifies) {
  auto store = useStore();
  // A favourite that the press must leave alone: an empty list of updates shows that nothing was
  // sent on its behalf.
  addApp(*store, "Mail", true);
  auto& popover = present(foreignApp("Elsewhere", true));
  EXPECT_EQ(popover.favoriteButton->currentTitle(), "Add to Favorites");
  press(popover);
  EXPECT_TRUE(updates().empty());
  EXPECT_EQ(toggled, 1u);
  // No last used store at all: the same.
  dismiss();
  // Without a last used store there is no catalogue to search, so even the name Mail finds nothing
  // and the given item's favourite mark is ignored. The press still notifies, which takes the
  // count from 1 to 2.
  StoreManager::sharedStoreManager().setLastUsedStore(nullptr);
  auto& bare = present(foreignApp("Mail", true));
  EXPECT_FALSE(bare.store());
  EXPECT_EQ(bare.favoriteButton->currentTitle(), "Add to Favorites");
  press(bare);
  EXPECT_EQ(toggled, 2u);
}

TEST_F(FavouritePopover, Snapshot) {
  auto store = useStore();
  auto app = addApp(*store, "Mail", true);
  auto& popover = present(app);
  testsupport::expectSnapshotMatchesGolden(window, "tests/app/golden/favourite_popover.png");
  // It turns to portrait only.
  EXPECT_TRUE(popover.shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation::Portrait));
  EXPECT_FALSE(popover.shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation::LandscapeLeft));
}

}  // namespace
