// The store's application list as a person uses it on the started
// application: the rows of the test store's catalogue, folders, the search,
// the favourite buttons, launches by kind and leaving the store.

#include <gtest/gtest.h>

#include "app/settings.h"
#include "app/store_editor/edit_store_services.h"
#include "app/web/web_app_launcher.h"
#include "app/web/web_session_view_controller.h"
#include "app/stores/pop_over_dialog_controller.h"
#include "app_store_fixture.h"
#include "platform/device_environment.h"
#include "platform/host_prefs.h"
#include "platform/url_opener.h"
#include "store/catalogue/jx_application_services.h"
#include "store/store_links.h"
#include "store/store_manager.h"

namespace ui = platform::ui;

namespace {

// Adds folder navigation and catalogue lookups to the fixture; the helpers that touch the screen
// or the store need start() first, and openFolder() also needs a list on top.
class StoreAppList : public AppListTest {
 protected:
  // Opens the folder of that row and returns its screen.
  JXAppStoreViewController& openFolder(const std::string& name) {
    // EXPECT and not ASSERT, because ASSERT can only be used in a function returning void. After a
    // failed tap the returned screen is the one that was already on top.
    EXPECT_TRUE(tapRow(name)) << name;
    settle(800);
    return top();
  }
  // The flat catalogue's names.
  std::vector<std::string> names(const JXApplication::List& l) {
    std::vector<std::string> out;
    for (auto& a : l) out.push_back(a->friendlyAppName());
    return out;
  }
  // Casting to a reference throws std::bad_cast when the services are of another type, so a wrong
  // setup cannot pass as an empty catalogue.
  JXApplicationServices& catalogue() { return dynamic_cast<JXApplicationServices&>(*store->applicationServices); }
  bool isFavourite(const std::string& uniqueName) {
    // A name the catalogue does not know counts as no favourite, so a false result alone does not
    // prove that the application exists.
    auto app = catalogue().applicationForUniqueName(uniqueName);
    return app && app->isRecent();
  }
};

// Gives 0 both for a missing cell and for a missing image, so either one fails a comparison with
// 40 or 45.
int iconSide(ui::TableView& table, int row) {
  auto* cell = table.cellForRow({0, row});
  auto img = cell ? cell->imageView().image() : nullptr;
  return img ? img->width : 0;
}

// Looks at the direct subviews only; a spinner nested deeper would not be found.
bool hasSpinner(ui::View& button) {
  for (auto& v : button.subviews())
    if (dynamic_cast<ui::ActivityIndicatorView*>(v.get())) return true;
  return false;
}

ui::View* iconOf(ui::View& button) {
  for (auto& v : button.subviews())
    if (dynamic_cast<ui::ImageView*>(v.get())) return v.get();
  return nullptr;
}

TEST_F(StoreAppList, RowsShowFoldersAndApplicationsAndAFolderPushesItsChildren) {
  start();
  auto& screen = openList();
  auto& table = *screen.storeTableView;
  EXPECT_EQ(screen.title(), "Work");
  // Notes is the one application at the root and comes first; the four folders follow in
  // alphabetical order.
  EXPECT_EQ(rows(table), (std::vector<std::string>{"Notes", "Desktops", "Featured", "Mobile", "Office"}));
  for (int r = 0; r < table.numberOfRows(0); ++r) {
    auto* cell = dynamic_cast<JXStoreAppLaunchTableViewCell*>(table.cellForRow({0, r}));
    ASSERT_NE(cell, nullptr);
    ASSERT_TRUE(cell->application);
    bool folder = cell->application->isCategory();
    EXPECT_EQ(cell->reuseIdentifier(), "Cell");
    EXPECT_EQ(cell->accessoryType(), folder ? ui::AccessoryType::DisclosureIndicator : ui::AccessoryType::None)
        << r;
    // The two accessories exclude each other: a folder has the arrow and no button, an application
    // has the favourite button and no arrow.
    EXPECT_EQ(cell->accessoryView() != nullptr, !folder) << r;
    EXPECT_EQ(iconSide(table, r), folder ? 45 : 40) << r;
    EXPECT_EQ(table.rectForRow({0, r}).size.height, 60) << r;
  }
  EXPECT_EQ(favouriteImage(table, "Notes"), "icon_plus.png");

  auto& folder = openFolder("Office");
  EXPECT_NE(&folder, &screen);
  EXPECT_FALSE(folder.isRootStoreView());
  EXPECT_EQ(folder.title(), "Office");
  // The pull-down header belongs to the root list, so a folder is opened without one.
  EXPECT_FALSE(folder.refreshHeaderView);
  EXPECT_EQ(rows(*folder.storeTableView), (std::vector<std::string>{"Calc", "Mail Web", "Portal SaaS", "Writer"}));
  // Writer arrives from the catalogue as a favourite and Calc does not. The toggle test depends on
  // this when it removes the one and adds the other.
  EXPECT_EQ(favouriteImage(*folder.storeTableView, "Writer"), "icon_checkmark.png");
  EXPECT_EQ(favouriteImage(*folder.storeTableView, "Calc"), "icon_plus.png");
  delegate->nav()->popViewController(true);
  settle(800);
  // Compares addresses: going back must show the same root screen and not a new one.
  EXPECT_EQ(&top(), &screen);
}

TEST_F(StoreAppList, AReusedCellCarriesItsNewRowsApplication) {
  start();
  auto& screen = openList();
  auto& table = *screen.storeTableView;
  std::vector<ui::TableViewCell*> before;
  for (int r = 0; r < table.numberOfRows(0); ++r) before.push_back(table.cellForRow({0, r}));
  // The order becomes Office, Mobile, Featured, Desktops, Notes, so rows 0 and 4 change between
  // application and folder and their accessories have to change with them.
  std::reverse(screen.applist.begin(), screen.applist.end());
  table.reloadData();
  bool reused = false;
  for (int r = 0; r < table.numberOfRows(0); ++r) {
    auto* cell = dynamic_cast<JXStoreAppLaunchTableViewCell*>(table.cellForRow({0, r}));
    ASSERT_NE(cell, nullptr);
    // The old pointers are compared and never followed, so it does not matter whether the table
    // still keeps those cells.
    reused = reused || std::find(before.begin(), before.end(), cell) != before.end();
    EXPECT_EQ(cell->application, screen.applist[size_t(r)]) << r;
    // A folder row of an earlier application lost its star, and back.
    EXPECT_EQ(cell->accessoryView() != nullptr, !cell->application->isCategory()) << r;
  }
  // If no cell had been reused, the loop would have checked fresh cells only and shown nothing
  // about leftovers from an earlier row.
  EXPECT_TRUE(reused);
}

// Works on views built by hand and needs no started application. The search climbs from the button
// through its superviews and gives up after the second.
TEST_F(StoreAppList, AnAccessoryButtonFindsItsCellInTwoSuperviewsAtMost) {
  auto cell = std::make_shared<JXStoreAppLaunchTableViewCell>();
  auto direct = std::make_shared<ui::Button>();
  cell->setAccessoryView(direct);
  auto holder = std::make_shared<ui::View>();
  auto inHolder = std::make_shared<ui::Button>();
  holder->addSubview(inHolder);
  cell->contentView().addSubview(holder);  // content view, holder: three steps
  auto second = std::make_shared<ui::View>();
  auto inSecond = std::make_shared<ui::Button>();
  second->addSubview(inSecond);
  // From inSecond the first step up is second and the next is the cell, the longest way that still
  // finds it.
  cell->addSubview(second);
  auto loose = std::make_shared<ui::Button>();
  struct Case {
    const char* what;
    ui::View* button;
    JXStoreAppLaunchTableViewCell* cell;
  } cases[] = {
      {"the accessory itself", direct.get(), cell.get()},
      {"inside a view of the row", inSecond.get(), cell.get()},
      {"three steps down", inHolder.get(), nullptr},
      {"in no view", loose.get(), nullptr},
      {"no button", nullptr, nullptr},
  };
  for (auto& c : cases) EXPECT_EQ(JXStoreAppLaunchTableViewCell::cellOfAccessory(c.button), c.cell) << c.what;
}

TEST_F(StoreAppList, FilterFindsByNameIgnoringCaseKeepsOrderAndSkipsFeaturedCopiesAtTheRoot) {
  start();
  auto& screen = openList();
  // The flat list may be absent. The assertion below then stops the test, since the cases that
  // expect no result would pass on an empty list.
  auto flat = catalogue().fullApps().value_or(JXApplication::List{});
  ASSERT_FALSE(flat.empty());
  // Opening the folder leaves the root screen alive beneath it, because the fixture's list member
  // holds it, so the cases can use both screens.
  auto& featured = openFolder("Featured");
  ASSERT_EQ(featured.title(), "Featured");
  struct Case {
    const char* what;
    JXAppStoreViewController* screen;
    const JXApplication::List* list;
    std::string text;
    std::vector<std::string> found;
  } cases[] = {
      {"lower case", &screen, &flat, "calc", {"Calc"}},
      {"upper case", &screen, &flat, "CALC", {"Calc"}},
      {"inside a name", &screen, &flat, "ITE", {"Writer"}},
      {"only under Featured, at the root", &screen, &flat, "spot", {}},
      {"only under Featured, in its folder", &featured, &featured.applist, "spot", {"Spotlight"}},
      {"featured and in a folder: once at the root", &screen, &flat, "writer", {"Writer"}},
      {"in the Featured folder", &featured, &featured.applist, "writer", {"Writer"}},
      {"folders never match", &screen, &screen.applist, "o", {"Notes"}},
      {"order kept", &screen, &flat, "de", {"Lab Desktop", "Office Desktop"}},
      {"nothing", &screen, &flat, "zzz", {}},
  };
  // The filter is called on each case's own screen because the screen matters as well as the list.
  // The text "spot" finds nothing from the root, yet finds Spotlight from the Featured folder. A
  // match may lie anywhere in a name, as "ITE" does in Writer.
  for (auto& c : cases) EXPECT_EQ(names(c.screen->filterAppList(*c.list, c.text)), c.found) << c.what;
  // The empty text gives the list itself.
  EXPECT_EQ(screen.filterAppList(flat, ""), flat);
  // Text with nothing to search gives an empty list.
  EXPECT_EQ(screen.filterAppList({}, "calc"), JXApplication::List{});
  // A store that does not use the store services keeps the copies.
  store->useDSService = false;
  // The same text on the same list found nothing while start()'s setting was on, so the flag is
  // read at each search and not once when the screen opens.
  EXPECT_EQ(names(screen.filterAppList(flat, "spot")), std::vector<std::string>{"Spotlight"});
}

TEST_F(StoreAppList, TypingInTheSearchBarShowsTheResultsTable) {
  start();
  auto& screen = openList();
  screen.toggleSearchBar();
  settle(600);
  auto& field = screen.searchController->searchBar().textField();
  ASSERT_TRUE(driver->type(&field, "DESK"));
  settle(600);
  EXPECT_TRUE(screen.searchController->isActive());
  EXPECT_TRUE(screen.searchResultsTable->isVisible());
  EXPECT_EQ(rows(*screen.searchResultsTable), (std::vector<std::string>{"Lab Desktop", "Office Desktop"}));
  // Removes the four letters of DESK, which leaves the search active with an empty text.
  ASSERT_TRUE(driver->deleteBackward(4));
  settle(100);
  // An empty text filters nothing, so the count is that of the whole flat catalogue, copies under
  // Featured included.
  EXPECT_EQ(rows(*screen.searchResultsTable).size(), catalogue().fullApps()->size());
  ASSERT_TRUE(driver->tap(&screen.searchController->searchBar().cancelButton()));
  settle(600);
  EXPECT_FALSE(screen.searchController->isActive());
  EXPECT_FALSE(screen.searchResultsTable->isVisible());
  // An offset of 44 is the list at rest with the search bar scrolled out of sight, so cancelling
  // also hides the bar.
  EXPECT_EQ(screen.storeTableView->contentOffset().y, 44);
}

TEST_F(StoreAppList, TheFavouriteButtonFollowsTheStoresAnswer) {
  // The settings script the test store's answers by application: Calc is answered as pending and
  // Notes is refused. Mail Web and Writer have no setting.
  start({"subscribe_Calc=pending", "subscribe_Notes=refused"});
  auto& screen = openList();
  auto& folder = openFolder("Office");
  struct Case {
    const char* what;
    JXAppStoreViewController* screen;
    std::string row, uniqueName;
    std::string imageAfter;
    bool favouriteAfter;
    const char* note;  // what the favourites lists hear
  } cases[] = {
      {"done", &folder, "Mail Web", "Farm.Mail", "icon_checkmark.png", true, "StoreDidAddRecentApplication"},
      {"pending", &folder, "Calc", "Farm.Calc", "icon_checkmark.png", true, "StoreDidAddRecentApplication"},
      {"removed", &folder, "Writer", "Farm.Writer", "icon_plus.png", false, "StoreDidRemoveRecentApplication"},
  };
  for (auto& c : cases) {
    // Starts the counts again, so that the notifications checked below come from this case's tap
    // alone.
    posted.clear();
    auto& table = *c.screen->storeTableView;
    auto* button = favouriteButton(table, c.row);
    ASSERT_NE(button, nullptr) << c.what;
    ASSERT_TRUE(driver->tap(button)) << c.what;
    // Adding and removing post different notifications. Waiting for the one this case expects
    // means that a change in the wrong direction runs into the time limit and fails.
    ASSERT_TRUE(answerAlertsUntil([&] { return notes(c.note) > 0; })) << c.what;
    settle(100);
    EXPECT_EQ(favouriteImage(table, c.row), c.imageAfter) << c.what;
    EXPECT_EQ(isFavourite(c.uniqueName), c.favouriteAfter) << c.what;
    // This notification goes with adding only; a removal is expected to leave the count at 0.
    EXPECT_EQ(notes(stores::kToggledFavorite), c.favouriteAfter ? 1u : 0u) << c.what;
    EXPECT_TRUE(delegate->nav()->view().userInteractionEnabled()) << c.what;
  }
  delegate->nav()->popViewController(true);
  settle(800);
  // Refused: the store says why, the button stays a plus.
  posted.clear();
  ASSERT_TRUE(driver->tap(favouriteButton(*screen.storeTableView, "Notes")));
  ASSERT_TRUE(answerAlertsUntil([&] { return countRequests("POST /applist/subscribe/Notes") == 1; }));
  // The request can be in the log before its refusal has reached the screen, so the alert gets a
  // wait of its own. The result is not checked here because alertsSeen is checked below.
  answerAlertsUntil([&] { return !alertsSeen.empty(); });
  settle(400);
  EXPECT_EQ(favouriteImage(*screen.storeTableView, "Notes"), "icon_plus.png");
  EXPECT_FALSE(isFavourite("Farm.Notes"));
  // A refusal changes nothing, so neither the favourites lists nor the listeners for a toggle may
  // hear of one.
  EXPECT_EQ(notes("StoreDidAddRecentApplication"), 0u);
  EXPECT_EQ(notes(stores::kToggledFavorite), 0u);
  EXPECT_FALSE(alertsSeen.empty());
  auto* button = favouriteButton(*screen.storeTableView, "Notes");
  EXPECT_FALSE(hasSpinner(*button));
  EXPECT_TRUE(delegate->nav()->view().userInteractionEnabled());
}

TEST_F(StoreAppList, ACardStoreLogsOnBeforeTheToggleAndAFailureRestoresTheButton) {
  start();
  store->useSmartcardAuth = true;
  auto& screen = openList();
  struct Case {
    const char* what;
    bool cardFails;
    std::string imageAfter;
    size_t subscribes;
  } cases[] = {
      {"the card log-on fails", true, "icon_plus.png", 0},
      {"the card log-on succeeds", false, "icon_checkmark.png", 1},
  };
  // The order of the cases matters. The failed log-on leaves Notes a plus for the second case, and
  // the request log runs on through both, so the expected totals are 0 and then 1.
  for (auto& c : cases) {
    std::atomic<int> logons{0};
    std::string server;
    std::atomic<bool> disabledDuring{false};
    ui::View* navView = &delegate->nav()->view();
    // The hook refers to locals of this pass. The next pass replaces it before its own tap, and
    // TearDown() resets the services.
    storeEditorServices().logOnSmartcard = [&, c](DivaApi::Dictionary*, const std::string& s, bool allowCancel) {
      ++logons;
      server = s;
      EXPECT_TRUE(allowCancel);
      // Read from inside the log-on, because touches are allowed again by the time the test next
      // looks.
      disabledDuring = !navView->userInteractionEnabled();
      return c.cardFails ? std::optional<base::Error>(base::Error("com.orvane.diva", 2, "card removed"))
                         : std::nullopt;
    };
    // Held: the row's reload after a toggle makes a new button.
    auto button = std::static_pointer_cast<ui::Button>(
        favouriteButton(*screen.storeTableView, "Notes")->shared_from_this());
    ASSERT_TRUE(driver->tap(button.get()));
    // The log-on count rises as soon as the hook is entered, while the toggle is still running.
    // The vanished spinner marks its end.
    ASSERT_TRUE(waitFor([&] { return logons == 1 && !hasSpinner(*button); })) << c.what;
    settle(200);
    EXPECT_TRUE(disabledDuring) << c.what;
    // The local string hides the fixture's server, hence this->. The card logs on to the
    // application's subscribe address and not to the store's own.
    EXPECT_EQ(server, this->server.httpBase() + "/applist/subscribe/Notes") << c.what;
    EXPECT_EQ(countRequests("POST /applist/subscribe/Notes"), c.subscribes) << c.what;
    // The image is read from the button now in the row, the restored state below from the button
    // that was tapped.
    auto* now = favouriteButton(*screen.storeTableView, "Notes");
    EXPECT_EQ(now->accessibilityIdentifier(), c.imageAfter) << c.what;
    // Restored: no spinner, the icon shown, the screen takes touches again.
    EXPECT_FALSE(hasSpinner(*button)) << c.what;
    EXPECT_FALSE(iconOf(*button)->hidden()) << c.what;
    EXPECT_TRUE(delegate->nav()->view().userInteractionEnabled()) << c.what;
  }
}

TEST_F(StoreAppList, AFavouriteButtonOutsideARowIsRestored) {
  start();
  auto& screen = openList();
  auto loose = std::make_shared<ui::Button>();
  auto icon = std::make_shared<ui::ImageView>();
  loose->addSubview(icon);
  // Called directly, since a button outside the screen cannot be tapped. Without a row there is no
  // application to subscribe, so the toggle has to end without a request and put the button back.
  screen.toggleFavoriteApp(*loose);
  settle(100);
  EXPECT_FALSE(hasSpinner(*loose));
  EXPECT_FALSE(icon->hidden());
  EXPECT_TRUE(delegate->nav()->view().userInteractionEnabled());
  EXPECT_EQ(countRequests("POST /applist/subscribe/Notes"), 0u);
}

TEST_F(StoreAppList, TheSearchToggleShowsAndHidesTheBar) {
  start();
  auto& root = openList();
  struct Case {
    const char* what;
    JXAppStoreViewController* screen;
    double shown;
  } cases[] = {{"root", &root, -60}, {"folder", nullptr, 0}};
  for (auto& c : cases) {
    // The folder is opened in its own pass and not in the table above, because it would otherwise
    // cover the root screen while the root case runs.
    auto* screen = c.screen ? c.screen : &openFolder("Office");
    EXPECT_EQ(screen->storeTableView->contentOffset().y, 44) << c.what;
    screen->toggleSearchBar();
    settle(600);
    // The visible position differs by screen: the root goes from 44 to -60 and back, a folder from
    // 44 to 0 and back.
    EXPECT_EQ(screen->storeTableView->contentOffset().y, c.shown) << c.what;
    EXPECT_TRUE(screen->searchVisible) << c.what;
    screen->toggleSearchBar();
    settle(600);
    EXPECT_EQ(screen->storeTableView->contentOffset().y, 44) << c.what;
    EXPECT_FALSE(screen->searchVisible) << c.what;
  }
}

TEST_F(StoreAppList, LogOutWithoutASessionAtOnceWithOneItAsks) {
  start();
  auto& screen = openList();
  bool sessionUp = false;
  // The variable is captured by reference, so setting it further down is enough to switch to the
  // case with a session.
  storeLinks().isSessionViewPresent = [&] { return sessionUp; };
  screen.logOut();
  settle(400);
  EXPECT_EQ(driver->visibleAlert(), nullptr);
  EXPECT_EQ(notes(stores::kDidChangeConnectionState), 1u);
  // The flag may drop later than the notification is posted, so it is waited for instead of being
  // read once.
  EXPECT_TRUE(waitFor([&] { return !store->isLoggedIn(); }));

  posted.clear();
  store->setLoggedIn(true);
  sessionUp = true;
  screen.logOut();
  settle(400);
  auto* alert = driver->visibleAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->title(), "Log Off");
  ASSERT_EQ(alert->numberOfButtons(), 3);
  EXPECT_EQ(alert->buttonTitleAtIndex(0), "Cancel");
  EXPECT_EQ(alert->buttonTitleAtIndex(1), "Log Off");
  EXPECT_EQ(alert->buttonTitleAtIndex(2), "Disconnect");
  // Chosen by title. The first button here is Cancel, which is also what answerAlertsUntil() would
  // press, so that helper cannot be used to log off.
  ASSERT_TRUE(driver->chooseAlertButton("Cancel"));
  settle(400);
  EXPECT_EQ(notes(stores::kDidChangeConnectionState), 0u);
  EXPECT_TRUE(store->isLoggedIn());
  screen.logOut();
  settle(400);
  ASSERT_TRUE(driver->chooseAlertButton("Disconnect"));
  settle(400);
  // The count was still 0 after Cancel and was not cleared since, so this one notification belongs
  // to Disconnect.
  EXPECT_EQ(notes(stores::kDidChangeConnectionState), 1u);
}

// One launch from a row (the automatic favourite off): where the row is,
// and what must follow.
enum class Handed { Nothing, UrlOpener, SaaSLauncher, WebView, LaunchView };
// The defaults let a case name only what differs; opened stays empty unless a link is expected to
// leave the application.
struct LaunchCase {
  const char* what;
  const char* folder;
  const char* row;
  Handed handed;
  std::vector<std::string> opened = {};  // URLs handed to the system
  bool policyService = false;            // the store asks its policy service first (it refuses "Refused*")
  bool removeFirst = false;              // the application leaves the catalogue before the launch runs
};

// googletest finds this function through the argument's namespace and prints the case's text in
// failures instead of its raw bytes.
void PrintTo(const LaunchCase& c, std::ostream* os) { *os << c.what; }

class StoreAppListLaunch : public StoreAppList, public ::testing::WithParamInterface<LaunchCase> {};

// Follows the visible children down from the window's top controller, so the web session is found
// at whatever depth it is shown.
bool webViewShown(ApplicationDelegate& app) {
  for (auto* vc = app.window()->topViewController(); vc; vc = vc->visibleChild())
    if (dynamic_cast<WebSessionViewController*>(vc)) return true;
  return false;
}

TEST_P(StoreAppListLaunch, ARowLaunchesByItsKind) {
  const LaunchCase& c = GetParam();
  // With the setting on, a tablet would subscribe before the launch and add requests and
  // notifications of its own.
  platform::HostPrefs::standard().setBool(Settings::kAutoAddFavoritesKey, false);
  start();
  if (c.policyService) {
    store->supportsPolicyService = true;
    store->policyServiceURL = server.httpBase() + "/applist/policy";
  }
  auto& launcher = WebAppLauncher::sharedWebAppLauncher();
  // The launcher is shared by the whole process, and a store left by an earlier case would look
  // like a launch in this one.
  launcher.setStore(nullptr);
  openList();
  auto& screen = openFolder(c.folder);
  ASSERT_TRUE(tapRow(c.row));
  // Falls between the tap and the delayed launch, so the launch has to cope with an application
  // that is no longer in the catalogue.
  if (c.removeFirst) catalogue().removeAllApps();
  // The launch waits a tenth of a second after the tap.
  settle(60);
  // Only 60 of the 100 ms have passed on the manual clock, so nothing may have been handed over
  // yet.
  EXPECT_EQ(notes(stores::kWillLaunchApp), 0u);
  EXPECT_EQ(launcher.store(), nullptr);
  answerAlertsUntil([&] {
    // Asked first, because the policy case also expects Nothing and would otherwise end the wait
    // before its alert came. The other cases without a store or a launch notification end it at
    // once and rely on the 400 ms that follow to pass the delay.
    if (c.policyService) return !alertsSeen.empty();
    return c.handed == Handed::Nothing || c.handed == Handed::UrlOpener || launcher.store() ||
           notes(stores::kWillLaunchApp) > 0;
  });
  settle(400);
  // SetUp() emptied this record, so it holds just the links this launch handed to the system.
  EXPECT_EQ(platform::UrlOpener::shared().refusedURLs(), c.opened);
  // Both web kinds leave the store in the launcher. What tells them apart is the web view and its
  // notification, which only the WebView case expects.
  EXPECT_EQ(launcher.store(), c.handed == Handed::SaaSLauncher || c.handed == Handed::WebView ? store.get() : nullptr);
  EXPECT_EQ(webViewShown(*delegate), c.handed == Handed::WebView);
  EXPECT_EQ(notes("JXApplicationWillLaunchAppNotification"), c.handed == Handed::WebView ? 1u : 0u);
  EXPECT_EQ(notes(stores::kWillLaunchApp), c.handed == Handed::LaunchView ? 1u : 0u);
  if (c.handed == Handed::LaunchView) {
    // Either sign is enough: the launch view may have come and gone by now, but its request stays
    // in the log.
    EXPECT_TRUE(screen.modalLaunchView || countRequests("POST /applist/launch/Calc") > 0);
  } else {
    EXPECT_EQ(screen.modalLaunchView, nullptr);
  }
  if (c.policyService) {
    EXPECT_EQ(countRequests("GET /applist/policy/RefusedWeb"), 1u);
    // The store's check says why; the list adds nothing of its own.
    EXPECT_EQ(alertsSeen, std::vector<std::string>{"App Unavailable"});
  }
}

// Names are built from the index because googletest accepts no spaces in them, and the texts in
// what have some. Inserting a case renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Kinds, StoreAppListLaunch,
    ::testing::Values(
        LaunchCase{"an app-store link opens", "Mobile", "Store App", Handed::UrlOpener,
                   {"https://apps.example/shop?id=7"}},
        LaunchCase{"a link of another scheme is refused", "Mobile", "Rogue Link", Handed::Nothing},
        LaunchCase{"SaaS goes to the web launcher", "Office", "Portal SaaS", Handed::SaaSLauncher},
        LaunchCase{"web goes to the web launcher", "Office", "Mail Web", Handed::WebView},
        LaunchCase{"published goes to the launch view", "Office", "Calc", Handed::LaunchView},
        LaunchCase{"a refusing policy stops it", "Mobile", "Refused Web", Handed::Nothing, {}, true},
        LaunchCase{"gone before the launch", "Office", "Calc", Handed::Nothing, {}, false, true}),
    [](const ::testing::TestParamInfo<LaunchCase>& info) { return "Case" + std::to_string(info.index); });

class StoreAppListAutoFavourite : public StoreAppList, public ::testing::WithParamInterface<bool> {};

TEST_P(StoreAppListAutoFavourite, ALaunchSubscribesFirstOnTabletsOnly) {
  bool tablet = GetParam();
  platform::HostPrefs::standard().setBool(Settings::kAutoAddFavoritesKey, true);
  start();
  openList();
  openFolder("Office");
  // Switched after the folder is open, so both runs reach the row in the same way and differ only
  // from the tap on. TearDown() sets the tablet again.
  if (!tablet) platform::DeviceEnvironment::current().setIdiom(platform::UserInterfaceIdiom::Phone);
  ASSERT_TRUE(tapRow("Calc"));
  answerAlertsUntil([&] { return notes(stores::kWillLaunchApp) > 0; });
  // The wait ended at the launch notification, so a request counted here was made before the
  // launch was announced.
  EXPECT_EQ(countRequests("POST /applist/subscribe/Calc"), tablet ? 1u : 0u);
  EXPECT_EQ(isFavourite("Farm.Calc"), tablet);
  EXPECT_EQ(notes(stores::kToggledFavorite), tablet ? 1u : 0u);
  EXPECT_EQ(notes(stores::kWillLaunchApp), 1u);
}

TEST_F(StoreAppList, ARefusedAutomaticFavouriteCancelsTheLaunchOnATablet) {
  platform::HostPrefs::standard().setBool(Settings::kAutoAddFavoritesKey, true);
  start({"subscribe_Calc=refused"});
  openList();
  openFolder("Office");
  ASSERT_TRUE(tapRow("Calc"));
  // Waits for the request and for an alert, since the request alone does not show that the refusal
  // has arrived.
  answerAlertsUntil([&] { return countRequests("POST /applist/subscribe/Calc") > 0 && !alertsSeen.empty(); });
  settle(400);
  EXPECT_FALSE(isFavourite("Farm.Calc"));
  // The 400 ms before this are four times the launch's delay, enough for a launch that was not
  // cancelled to show itself.
  EXPECT_EQ(notes(stores::kWillLaunchApp), 0u);
}

INSTANTIATE_TEST_SUITE_P(Device, StoreAppListAutoFavourite, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Tablet" : "Phone");
                         });

TEST_F(StoreAppList, ACardStoreNotLoggedOnLogsOnBeforeTheLaunch) {
  platform::HostPrefs::standard().setBool(Settings::kAutoAddFavoritesKey, false);
  start();
  store->useSmartcardAuth = true;
  openList();
  openFolder("Office");
  struct Case {
    const char* what;
    bool logonSucceeds;
    size_t launches;
  } cases[] = {{"the logon fails: no launch", false, 0}, {"logged on: the launch view", true, 1}};
  for (auto& c : cases) {
    posted.clear();
    // Set in each pass, because start() leaves the store logged on and the card log-on is needed
    // only when it is not.
    store->setLoggedIn(false);
    std::atomic<int> logons{0};
    // The hook sets the store's flag as well as returning the result, so both tell the same story
    // to the code that launches.
    storeLinks().storeLogin = [&, c](Store& s) {
      ++logons;
      s.setLoggedIn(c.logonSucceeds);
      return c.logonSucceeds;
    };
    ASSERT_TRUE(tapRow("Calc"));
    ASSERT_TRUE(answerAlertsUntil([&] { return logons == 1; })) << c.what;
    // When no launch is expected this ends at once, and the 200 ms after it leave room for a wrong
    // one to appear.
    answerAlertsUntil([&] { return c.launches == 0 || notes(stores::kWillLaunchApp) > 0; });
    settle(200);
    EXPECT_EQ(notes(stores::kWillLaunchApp), c.launches) << c.what;
  }
  // The hook refers to a counter local to the loop, so it must not stay behind for a later test.
  storeLinks().storeLogin = nullptr;
}

}  // namespace
