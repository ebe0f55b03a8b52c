// The list of stores as a person meets it: on a phone and a tablet, as the
// picker that follows the last used store or forces a choice (with the
// opening's lock, the legacy gateway's wait for icons and its Cancel), and
// as the account list with Add and the details; the phone's tab bar rules,
// the favourites screen's presentation of the picker, and the documents
// opened after a store on tablets.
#include "app/stores/jx_store_list_view_controller.h"

#include <gtest/gtest.h>

#include <thread>

#include "../phone/phone_fixture.h"
#include "app/stores/jx_app_store_view_controller.h"
#include "app/web/web_interface_store_view_controller.h"
#include "app/welcome/welcome_view_controller_iphone.h"
#include "documents/docs_manager.h"
#include "platform/device_environment.h"
#include "platform/host_prefs.h"
#include "platform/localized_strings.h"
#include "store/store_service.h"
#include "support/golden.h"

namespace ui = platform::ui;

namespace {

// Expected texts go through the same lookup as the screens, so the tests don't depend on the
// wording of a translation.
std::string loc(const std::string& key) { return platform::localizedString(key); }

// The catalogue a logon fetches.
class TreeService : public StoreService {
 public:
  explicit TreeService(Tree t) : tree_(std::move(t)) {}
  std::optional<std::string> createConfigUriFromHost(const std::optional<std::string>& host, bool) override {
    return "https://" + host.value_or("") + "/";
  }
  bool readAndParseConfigXMLForStore(Store&) override { return true; }
  // Hands out a copy of the same tree whatever the store or the flag, so a repeated logon fetches
  // the same applications.
  Tree retrieveAppTree(Store&, bool) override { return tree_; }
  Store* store() const override { return store_; }
  void setStore(Store* s) override { store_ = s; }
  std::optional<base::Error> error() const override { return std::nullopt; }
  void setError(std::optional<base::Error>) override {}

 private:
  Tree tree_;
  // A plain pointer that does not keep the store alive; the store is given this service as a
  // shared pointer, and a shared pointer back could tie the two in a cycle.
  Store* store_ = nullptr;
};

// Adds stores with scripted catalogues to the phone fixture and shows the list in one of two ways,
// through present() or presentInTabs(). Both fill list and hosted, which the helpers below read,
// so a test calls one of them, or sets list itself, before using listNav() or pushedAppList().
class StoreListScreen : public PhoneTest {
 protected:
  void SetUp() override {
    PhoneTest::SetUp();
    token = platform::NotificationCenter::defaultCenter().addObserver("", [this](const platform::Notification& n) {
      // Cancelled requests and the outcomes of documents logons are kept, in the order they were
      // posted. Tests compare the whole vector, so widening this filter would break them.
      if (n.name == "CancelAsyncHTTP" || n.name.rfind("DocStoreLogin", 0) == 0) posted.push_back(n.name);
    });
  }
  void TearDown() override {
    // The observer captures this, so it goes before the rest of the fixture is taken down.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    platform::HostPrefs::standard().remove(docs::kDocsFeatureEnabledKey);
    hosted.reset();
    PhoneTest::TearDown();
  }
  void asTablet() { platform::DeviceEnvironment::current().setIdiom(platform::UserInterfaceIdiom::Pad); }
  void startAs(bool phone) {
    if (phone) {
      startPhone();
    } else {
      // The idiom is switched before the start, so that the application already starts as a
      // tablet.
      asTablet();
      start();
    }
  }

  // A listed store whose logon fetches tree; with apps it also has them now.
  std::shared_ptr<Store> store(const std::string& name, bool withApps, const std::function<void(Store&)>& kind = {}) {
    // One application named after the store: "Legacy" gets "Legacy Notes". A test can therefore
    // tell a fetched catalogue (one row) from the empty one a store is added with.
    auto tree = root({leaf(name + " Notes")});
    auto s = addStore(name, withApps ? tree : root({}));
    // Runs after the store has been added but before its service is attached, so kind can change
    // flags and the logon state but can't rely on TreeService.
    if (kind) kind(*s);
    auto service = std::make_shared<TreeService>(tree);
    service->setStore(s.get());
    s->setStoreService(service);
    return s;
  }
  static void makeLastUsed(const std::shared_ptr<Store>& s) {
    StoreManager::sharedStoreManager().setLastUsedStore(s);
    StoreManager::sharedStoreManager().setActiveStore(s);
  }

  // The list in a navigation controller of its own, presented on the root
  // navigation without animation, as the favourites screen does.
  JXStoreListViewController& present(bool picker) {
    // Replaces the list of an earlier call. A reference returned before is then no longer kept
    // alive by the fixture and must not be used again.
    list = std::make_shared<JXStoreListViewController>();
    // Set before the list is presented, because its title, footer and behaviour at its appearance
    // depend on it.
    list->isInTabController = picker;
    hosted = std::make_shared<ui::NavigationController>(list);
    nav().presentViewController(hosted, false);
    return *list;
  }
  // The list as the second tab of a tab bar of its own, so that a person
  // can touch the tabs.
  JXStoreListViewController& presentInTabs() {
    list = std::make_shared<JXStoreListViewController>();
    list->isInTabController = true;
    auto first = std::make_shared<ui::ViewController>();
    first->tabBarItem().title = "First";
    auto listNav = std::make_shared<ui::NavigationController>(list);
    listNav->tabBarItem().title = "Stores";
    auto third = std::make_shared<ui::ViewController>();
    third->tabBarItem().title = "Third";
    ownTabs = std::make_shared<ui::TabBarController>();
    ownTabs->setViewControllers({std::make_shared<ui::NavigationController>(first), listNav,
                                 std::make_shared<ui::NavigationController>(third)});
    // Selects the list's tab before the presentation, so the list is the tab that appears and the
    // tabs beside it can be tapped.
    ownTabs->setSelectedIndex(1);
    hosted = ownTabs;
    nav().presentViewController(ownTabs, false);
    settle();
    return *list;
  }
  // Taps the middle of tab i, taking the tabs as equally wide. With a bar 300 wide and three tabs,
  // i = 2 gives 300 / 3 * 2.5 = 250, the centre of the last third. The point is converted out of
  // the bar before the driver taps it.
  void tapTab(ui::TabBarController& t, int i) {
    auto& bar = t.tabBar();
    double w = bar.bounds().size.width, n = double(bar.items.size());
    driver->tapAt(bar.convertPoint({w / n * (i + 0.5), bar.bounds().size.height / 2}, nullptr));
  }
  // Dereferences without a check, so the list must already sit in a navigation controller.
  ui::NavigationController& listNav() { return *list->navigationController(); }
  // Null when another kind of screen is on top, the list itself included; tests use that to say
  // that nothing was pushed.
  JXAppStoreViewController* pushedAppList() {
    return dynamic_cast<JXAppStoreViewController*>(listNav().topViewController());
  }
  // False also when nothing is presented, since casting a null pointer gives null and ends the
  // expression early.
  bool welcomePresented() {
    auto* p = dynamic_cast<ui::NavigationController*>(nav().presentedViewController());
    return p && dynamic_cast<WelcomeViewController_iPhone*>(p->topViewController());
  }

  // Held here so that a test can still inspect the list, or push it again, after it has been
  // popped.
  std::shared_ptr<JXStoreListViewController> list;
  std::shared_ptr<ui::ViewController> hosted;
  // Set by presentInTabs() alone; after present() it is null.
  std::shared_ptr<ui::TabBarController> ownTabs;
  std::vector<std::string> posted;
  platform::NotificationCenter::Token token = 0;
};

// One application start per test process: cases that differ in device or
// mode are parameters.
class StoreListScreenModes : public StoreListScreen, public testing::WithParamInterface<bool> {};

// The same list object is popped and pushed twice more, which separates "at its first loading"
// from "at each appearance": a welcome shown once per controller would pass the first check and
// fail in the loop.
TEST_P(StoreListScreenModes, WithoutStoresTheTableIsEmptyAndTheWelcomeComesAtEveryAppearance) {
  const bool picker = GetParam();
  startPhone();
  dismissWelcome();
  list = std::make_shared<JXStoreListViewController>();
  list->isInTabController = picker;
  nav().pushViewController(list, false);
  settle();
  EXPECT_EQ(list->tableView->numberOfRows(0), 0);
  EXPECT_TRUE(welcomePresented());
  EXPECT_EQ(list->navigationItem().title, loc(picker ? "LoginLabel" : "StoreToolbarStoresButtonTitle"));
  for (int again = 0; again < 2; ++again) {
    dismissWelcome();
    // Confirms that the welcome is really gone, so the check after the push can't be met by the
    // one presented earlier.
    EXPECT_FALSE(welcomePresented());
    nav().popViewController(false);
    nav().pushViewController(list, false);
    settle();
    EXPECT_TRUE(welcomePresented()) << again;
  }
}

// A device and the state of the last used store's logon, with pushes as the expected outcome.
struct AppearCase {
  const char* name;
  bool phone;
  bool services, legacy, loggedOn;
  bool pushes;
};

class StoreListScreenAppear : public StoreListScreen, public testing::WithParamInterface<AppearCase> {};

// The store has applications from the start, so the outcome hangs on the logon. A phone holds back
// while a store-services or legacy logon is unfinished and stays on the rows; a tablet shows the
// applications regardless.
TEST_P(StoreListScreenAppear, APickerShowsTheLastUsedStoresApplicationsUnanimated) {
  const auto& c = GetParam();
  startAs(c.phone);
  store(c.name, true, [&](Store& s) {
    s.useDSService = c.services;
    s.useDSServiceViaLegacyKQEE = c.legacy;
    s.setLoggedIn(c.loggedOn);
  });
  present(true);
  // No time passes: the push was not animated.
  EXPECT_EQ(pushedAppList() != nullptr, c.pushes);
  EXPECT_FALSE(listNav().isTransitioning());
  EXPECT_EQ(list->title(), loc("PublishedItemsScreenTitleKey"));
}

// PhoneServicesLoggingOn and TabletServicesLoggingOn differ in the device alone, and their
// expected outcomes are opposite.
INSTANTIATE_TEST_SUITE_P(Cases, StoreListScreenAppear,
                         testing::Values(AppearCase{"PhoneAgent", true, false, false, true, true},
                                         AppearCase{"PhoneServicesLoggedOn", true, true, false, true, true},
                                         AppearCase{"PhoneServicesLoggingOn", true, true, false, false, false},
                                         AppearCase{"PhoneLegacyLoggingOn", true, false, true, false, false},
                                         AppearCase{"TabletServicesLoggingOn", false, true, false, false, true}),
                         [](const auto& i) { return std::string(i.param.name); });

// When no choice is forced, a tap leads to the active store even if the row names another. The
// active store is set apart from the last used one here so that the two can't be mistaken for each
// other.
TEST_F(StoreListScreen, WithoutForcedSelectionATapShowsTheActiveStoreWhateverTheRow) {
  startPhone();
  auto active = store("Active", true);
  // The last used store has applications but its store-services logon is
  // still running: the rows show.
  auto pending = store("Pending", true, [](Store& s) {
    s.useDSService = true;
    s.setLoggedIn(false);
  });
  StoreManager::sharedStoreManager().setActiveStore(active);
  int logons = 0;
  scriptLogons();
  // Assigned after scriptLogons(), so that this counter is the check in force. The comma
  // expression counts the call and then answers true.
  storeLinks().checkForDeviceState = [&](Store&) { return ++logons, true; };
  present(true);
  settle();
  // Asserted before the tap: had the applications been pushed at the appearance, the tap below
  // would prove nothing.
  ASSERT_EQ(listNav().topViewController(), list.get());
  EXPECT_EQ(list->titleForFooter(*list->tableView, 0), "");
  // Rows follow the manager's order; the tap on "Pending" shows "Active".
  ASSERT_EQ(list->tableView->cellForRow({0, 1})->textLabel().text(), "Pending");
  ASSERT_TRUE(driver->tapRow(*list->tableView, {0, 1}));
  settle();
  auto* pushed = pushedAppList();
  ASSERT_TRUE(pushed);
  EXPECT_EQ(pushed->navigationItem().title, "Active");
  EXPECT_EQ(StoreManager::sharedStoreManager().activeStore(), active);
  // Zero shows that "Active" was displayed as it stood and that neither store went through an
  // opening.
  EXPECT_EQ(logons, 0);
  (void)pending;
}

// Most of the observations are made inside the logon's device check, while the opening is still
// under way. They are stored in during and compared after the tap, when the lock has been released
// and could no longer be seen.
TEST_F(StoreListScreen, ForcedSelectionOpensTheTappedStoreLockedAndShowsItsApplications) {
  startPhone();
  auto& manager = StoreManager::sharedStoreManager();
  // Enough stores to scroll; the last used one has no applications.
  for (int i = 0; i < 12; ++i) store("Filler " + std::to_string(i), false);
  auto wanted = store("Wanted", false);
  auto empty = store("Empty", false);
  // Looked up rather than counted, so the test holds if the manager orders its stores differently
  // from the order in which they were added.
  auto row = int(manager.storeIndexForName("Wanted"));
  scriptLogons();
  auto& l = presentInTabs();
  EXPECT_EQ(listNav().topViewController(), &l);
  EXPECT_EQ(l.titleForFooter(*l.tableView, 0), loc("AccountListFooter"));
  // A person's view of the opening, from inside the logon.
  struct During {
    // Nearly all fields start at a value the test would reject, so a logon that didn't run can't
    // pass. The exceptions are otherRowsPlain and secondTapOpened, which start at the expected
    // value and can only be turned against it.
    bool locked = false, spinner = false, otherRowsPlain = true, cancel = false, emptied = false, footer = true;
    size_t overlays = 0;
    double offsetAfterPan = -1;
    int tabAfterTap = -1;
    bool secondTapOpened = false;
  } during;
  int logons = 0;
  storeLinks().checkForDeviceState = [&](Store& s) {
    // A second call means that the tap made further down, inside the first call, opened another
    // store. It is recorded and answered at once, so the observations aren't repeated within
    // themselves.
    if (++logons > 1) {
      during.secondTapOpened = true;
      return true;
    }
    during.locked = l.openingStore && !l.tableView->allowsSelection() && !l.tableView->scrollEnabled();
    for (int r = 0; r < l.tableView->numberOfRows(0); ++r) {
      // A row without a cell gives null and counts as plain. For the tapped row a missing cell
      // leaves spinner false, and the test fails.
      auto* cell = l.tableView->cellForRow({0, r});
      auto* spin = cell ? dynamic_cast<ui::ActivityIndicatorView*>(cell->accessoryView().get()) : nullptr;
      if (r == row)
        during.spinner = spin && spin->isAnimating();
      else if (spin)
        during.otherRowsPlain = false;
    }
    auto& left = l.navigationItem().leftBarButtonItems;
    during.cancel = left.size() == 1;
    // No catalogue, no application tree and an empty tree all count as emptied, and the order of
    // the tests keeps a missing one from being dereferenced.
    during.emptied = !s.applicationServices || !catalogue(s).fullApps() || catalogue(s).fullApps()->empty();
    during.footer = !l.titleForFooter(*l.tableView, 0).empty();
    during.overlays = delegate->overlayDepth();
    // The result is ignored on purpose: a locked table may refuse the tap, and what matters is
    // whether a second logon follows.
    driver->tapRow(*l.tableView, {0, 0});
    // The table has already been scrolled to the wanted row, so its offset isn't zero; the lock is
    // judged by the difference.
    const double offsetBefore = l.tableView->contentOffset().y;
    // A person's drag of the content upwards.
    l.tableView->userDrag(0, -300, 6);
    during.offsetAfterPan = l.tableView->contentOffset().y - offsetBefore;
    // Tries to leave for the third tab. The selected index is read straight afterwards and must
    // still be 1, the list's own tab.
    tapTab(*ownTabs, 2);
    during.tabAfterTap = ownTabs->selectedIndex();
    return true;
  };
  // Unlocked, the same drag scrolls the rows.
  l.tableView->userDrag(0, -300, 6);
  settle();
  // The counterpart of the locked drag: it proves that there are enough rows for this gesture to
  // scroll, so a movement of 0 during the opening is due to the lock.
  ASSERT_GT(l.tableView->contentOffset().y, 0);
  // The row is far down: scroll to it, then tap.
  l.tableView->scrollToRow({0, row}, ui::ScrollPosition::Middle, false);
  settle();
  ASSERT_TRUE(driver->tapRow(*l.tableView, {0, row}));
  settle();
  EXPECT_TRUE(during.locked);
  EXPECT_TRUE(during.spinner);
  EXPECT_TRUE(during.otherRowsPlain);
  EXPECT_TRUE(during.cancel);
  EXPECT_TRUE(during.emptied);
  EXPECT_FALSE(during.footer);
  EXPECT_EQ(during.overlays, 1u);
  EXPECT_EQ(during.tabAfterTap, 1);
  EXPECT_EQ(during.offsetAfterPan, 0);
  EXPECT_FALSE(during.secondTapOpened);
  // Exactly one logon: the first tap reached it, and the tap made during the opening added none.
  EXPECT_EQ(logons, 1);
  // After: the store is active, its list shown, the list unlocked.
  EXPECT_EQ(manager.activeStore(), wanted);
  auto* pushed = pushedAppList();
  ASSERT_TRUE(pushed);
  EXPECT_EQ(pushed->navigationItem().title, "Wanted");
  // From here on each part of the lock seen in during is checked to have been undone: the flag,
  // selection, scrolling, the Cancel button and the overlay.
  EXPECT_FALSE(l.openingStore);
  EXPECT_TRUE(l.tableView->allowsSelection());
  EXPECT_TRUE(l.tableView->scrollEnabled());
  EXPECT_TRUE(l.navigationItem().leftBarButtonItems.empty());
  EXPECT_EQ(delegate->overlayDepth(), 0u);
  (void)empty;
}

// web chooses a store shown in a web view; refuse makes the logon fail.
struct OpenCase {
  const char* name;
  bool phone;
  bool web;
  bool refuse;
};

class StoreListScreenOpen : public StoreListScreen, public testing::WithParamInterface<OpenCase> {};

// The unlocking is checked first and is the same for the four cases. Then the outcomes part: a
// refusal leaves the list on top, while a web store puts its view on a stack that depends on the
// device.
TEST_P(StoreListScreenOpen, AFailedOpeningUnlocksAndEndsTheOverlayAWebStoreShowsItsWebView) {
  const auto& c = GetParam();
  startAs(c.phone);
  if (c.phone) dismissWelcome();
  // Logged off, so that the opening logs on.
  auto target = store("Target", false, [&](Store& s) {
    s.useWebInterface = c.web;
    s.setLoggedIn(false);
  });
  // Added second, so "Target" is row 0 and "Last" is the last used store. With no applications of
  // its own it makes the picker force a choice.
  auto last = store("Last", false);
  scriptLogons();
  refuseLogons = c.refuse;
  auto& l = present(true);
  settle();
  ASSERT_TRUE(driver->tapRow(*l.tableView, {0, 0}));
  settle();
  EXPECT_FALSE(l.openingStore);
  EXPECT_TRUE(l.tableView->allowsSelection());
  EXPECT_TRUE(l.navigationItem().leftBarButtonItems.empty());
  EXPECT_EQ(delegate->overlayDepth(), 0u);
  auto* web = JXWebPortivoViewController::sharedInstance().get();
  if (c.refuse) {
    const auto* top = listNav().topViewController();
    EXPECT_EQ(top, &l) << typeid(*top).name() << " rows "
                                                 << l.tableView->cellForRow({0, 0})->textLabel().text();
    // A refused opening must not move the last used store to the one that was tapped.
    EXPECT_EQ(StoreManager::sharedStoreManager().lastUsedStore(), last);
  } else if (c.phone) {
    // The phone's list stack.
    EXPECT_EQ(listNav().topViewController(), web);
  } else {
    // The tablet's root stack.
    EXPECT_EQ(nav().topViewController(), web);
    // On a tablet the web view goes to the root navigation, and the list's own stack stays as it
    // was.
    EXPECT_EQ(listNav().topViewController(), &l);
  }
}

// No case combines web with refuse, which is why the test can look at refuse first and leave web
// out of that branch.
INSTANTIATE_TEST_SUITE_P(Cases, StoreListScreenOpen,
                         testing::Values(OpenCase{"PhoneRefused", true, false, true},
                                         OpenCase{"TabletRefused", false, false, true},
                                         OpenCase{"PhoneWeb", true, true, false},
                                         OpenCase{"TabletWeb", false, true, false}),
                         [](const auto& i) { return std::string(i.param.name); });

// How a legacy-gateway store's opening ends: its icons (from a thread of
// their own) after the logon or during it, or a person's Cancel after the
// logon or during it (the logon then answers NO).
enum class IconEnd { IconsAfter, IconsDuring, CancelAfter, CancelDuring };

// The enumerator's value is the index: CancelAfter is 2 and gives the third name. A new enumerator
// needs its name at the same position.
std::string iconEndName(IconEnd e) {
  static const char* const kNames[] = {"IconsAfter", "IconsDuring", "CancelAfter", "CancelDuring"};
  return kNames[int(e)];
}

class StoreListScreenIcons : public StoreListScreen, public testing::WithParamInterface<IconEnd> {};

// Such a store's opening ends when both the logon and the icons are done, in either order, or at a
// Cancel. The four parameters run through these endings and must arrive at the same unlocked list.
TEST_P(StoreListScreenIcons, ALegacyGatewayStoreWaitsForItsIconsAndCancelThenUnlocks) {
  const IconEnd end = GetParam();
  const bool cancel = end == IconEnd::CancelAfter || end == IconEnd::CancelDuring;
  startPhone();
  auto legacy = store("Legacy", false, [](Store& s) { s.useDSServiceViaLegacyKQEE = true; });
  store("Last", false);
  scriptLogons();
  auto& l = present(true);
  settle();
  auto tapCancel = [&] {
    // A fatal assertion leaves just this lambda, which is enough to keep the next line from
    // indexing an empty list.
    ASSERT_EQ(l.navigationItem().leftBarButtonItems.size(), 1u);
    EXPECT_TRUE(driver->tapItem(*l.navigationItem().leftBarButtonItems[0]));
  };
  // Icons that come during the store services' logon are served by its
  // nested loop before the catalogue is fetched.
  storeLinks().loginWithDeliveryServices = [&](Store& s, const std::optional<std::string>&) {
    if (end == IconEnd::IconsDuring) {
      // Joined at once, so the flag is set from a foreign thread yet surely before settle(), which
      // then gives the main loop time to act on it.
      std::thread([&] { legacy->setIconsRefreshed(true); }).join();
      settle();
      // The icons alone don't end the opening: the logon has not returned yet, so the list must
      // still be locked and nothing pushed.
      EXPECT_TRUE(l.openingStore);
      EXPECT_EQ(listNav().topViewController(), &l);
    }
    (void)s;
    return true;
  };
  storeLinks().checkForDeviceState = [&](Store&) {
    if (end != IconEnd::CancelDuring) return true;
    tapCancel();
    // Still locked: the logon answers the Cancel.
    EXPECT_TRUE(l.openingStore);
    // Answering false after the tap makes the logon fail, and that failure is what carries out the
    // unlocking in this case.
    return false;
  };
  ASSERT_TRUE(driver->tapRow(*l.tableView, {0, 0}));
  settle();
  // The store is already active here, but the lock, the overlay and the list remain: being logged
  // on isn't enough without the icons.
  if (end == IconEnd::IconsAfter || end == IconEnd::CancelAfter) {
    // Logged on, but the icons have not come.
    EXPECT_EQ(StoreManager::sharedStoreManager().activeStore(), legacy);
    EXPECT_TRUE(l.openingStore);
    EXPECT_EQ(delegate->overlayDepth(), 1u);
    EXPECT_EQ(listNav().topViewController(), &l);
  }
  if (end == IconEnd::IconsAfter) {
    std::thread([&] { legacy->setIconsRefreshed(true); }).join();
    settle();
  } else if (end == IconEnd::CancelAfter) {
    tapCancel();
    settle();
  }
  if (cancel) {
    // One cancellation for one tap, whether it came during the logon or after it.
    EXPECT_EQ(posted, std::vector<std::string>{"CancelAsyncHTTP"});
    EXPECT_EQ(listNav().topViewController(), &l);
    // Icons after the Cancel change nothing.
    legacy->setIconsRefreshed(true);
    settle();
    EXPECT_EQ(listNav().topViewController(), &l);
  } else {
    // The list shows what the logon fetched.
    auto* pushed = pushedAppList();
    ASSERT_TRUE(pushed);
    // The store was added with an empty tree, and the one its service returns has a single leaf.
    // One row therefore means that the fetched catalogue is shown, not the one from before the
    // opening.
    EXPECT_EQ(pushed->numberOfRows(*pushed->storeTableView, 0), 1);
  }
  EXPECT_FALSE(l.openingStore);
  EXPECT_TRUE(l.tableView->allowsSelection());
  EXPECT_TRUE(l.navigationItem().leftBarButtonItems.empty());
  EXPECT_EQ(delegate->overlayDepth(), 0u);
}

// The device: phone or not.
class StoreListScreenDevices : public StoreListScreen, public testing::WithParamInterface<bool> {};

// Outside the picker the list manages accounts: a row leads to the store's details instead of
// opening it, and the button on the right starts the editor for a new store.
TEST_P(StoreListScreenDevices, TheAccountListAddsThroughTheEditorAndARowPushesTheDetails) {
  const bool phone = GetParam();
  startAs(phone);
  auto s = store("Listed", true);
  auto& l = present(false);
  settle();
  EXPECT_EQ(listNav().topViewController(), &l);
  // No footer outside the forced picker.
  EXPECT_EQ(l.titleForFooter(*l.tableView, 0), "");
  auto& right = l.navigationItem().rightBarButtonItems;
  ASSERT_EQ(right.size(), 1u);
  EXPECT_TRUE(driver->tapItem(*right[0]));
  settle();
  ASSERT_TRUE(l.editStoreController);
  // Tells adding from editing, which could use the same controller.
  EXPECT_TRUE(l.editStoreController->newStore);
  auto* editorNav = l.editStoreController->navigationController();
  ASSERT_TRUE(editorNav);
  EXPECT_TRUE(editorNav->presentingViewController());
  EXPECT_EQ(editorNav->modalPresentationStyle(), ui::ModalPresentationStyle::FormSheet);
  EXPECT_EQ(editorNav->modalTransitionStyle(),
            phone ? ui::ModalTransitionStyle::CoverVertical : ui::ModalTransitionStyle::CrossDissolve);
  // Closed without animation so that the rows beneath can be tapped again.
  editorNav->dismissViewController(false);
  settle();
  ASSERT_TRUE(driver->tapRow(*l.tableView, {0, 0}));
  settle();
  auto* details = dynamic_cast<JXStoreItemViewController*>(listNav().topViewController());
  ASSERT_TRUE(details);
  EXPECT_EQ(details->store, s);
  // The details report back to this very list, so the delegate is compared by address.
  EXPECT_EQ(details->delegate, &l);
}

// GoogleTest requires unique names made of letters, digits and underscores, so the bool is turned
// into a word that also tells which mode failed.
INSTANTIATE_TEST_SUITE_P(Modes, StoreListScreenModes, testing::Values(true, false),
                         [](const auto& i) { return std::string(i.param ? "Picker" : "Accounts"); });
INSTANTIATE_TEST_SUITE_P(Ends, StoreListScreenIcons,
                         testing::Values(IconEnd::IconsAfter, IconEnd::IconsDuring, IconEnd::CancelAfter,
                                         IconEnd::CancelDuring),
                         [](const auto& i) { return iconEndName(i.param); });
INSTANTIATE_TEST_SUITE_P(Devices, StoreListScreenDevices, testing::Values(true, false),
                         [](const auto& i) { return std::string(i.param ? "Phone" : "Tablet"); });

// Asks the list's tab bar rule directly for a table of situations, then checks the first tab's
// enabled state, and ends with a real tap to see the rule and the selection work together.
TEST_F(StoreListScreen, TabBarRules) {
  startPhone();
  auto& l = presentInTabs();
  auto* first = ownTabs->viewControllers()[0].get();
  auto* second = ownTabs->viewControllers()[1].get();
  auto* third = ownTabs->viewControllers()[2].get();
  // Null until the first case that needs a last used store; the two before it run without one in
  // the manager.
  auto s = std::shared_ptr<Store>();
  struct Case {
    // selected is the tab shown beforehand, target the one asked for and want the rule's answer.
    const char* name;
    bool lastUsed;
    int selected;
    ui::ViewController* target;
    bool opening;
    bool want;
  } cases[] = {
      {"NoStoreFirst", false, 1, first, false, false},
      {"NoStoreThird", false, 1, third, false, true},
      {"StoreFirst", true, 1, first, false, true},
      {"SecondAgain", true, 1, second, false, false},
      {"SecondFromThird", true, 2, second, false, true},
      {"Opening", true, 1, third, true, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.lastUsed && !s) s = store("Ruled", true);
    StoreManager::sharedStoreManager().setLastUsedStore(c.lastUsed ? s : nullptr);
    ownTabs->setSelectedIndex(c.selected);
    l.openingStore = c.opening;
    // Two pairs show the rule. The second tab is refused when it is already selected (1) but
    // allowed from the third (2). The third is allowed even without a store, but refused while one
    // is opening.
    EXPECT_EQ(l.shouldSelectViewController(*ownTabs, *c.target), c.want);
  }
  // The last case left the flag set, and the tap further down would be refused with it.
  l.openingStore = false;
  // The first tab follows the last used store: none or a web store disable it.
  StoreManager::sharedStoreManager().setLastUsedStore(s);
  // The order matters: ending with false leaves the first tab enabled for the tap below.
  for (bool web : {true, false}) {
    s->useWebInterface = web;
    // Posted after the flag has changed, so that whoever listens reads the new value.
    platform::NotificationCenter::defaultCenter().post(storeitem::kDidUpdateStore);
    EXPECT_EQ(ownTabs->tabBar().items[0].enabled, !web);
  }
  // A person's tap on it: the selected tab's navigation becomes the nav.
  ownTabs->setSelectedIndex(1);
  tapTab(*ownTabs, 0);
  settle();
  EXPECT_EQ(ownTabs->selectedIndex(), 0);
  EXPECT_EQ(delegate->nav().get(), first);
}

// Whether the new store has a favourite.
class StoreListScreenNewStore : public StoreListScreen, public testing::WithParamInterface<bool> {};

// The end of a new store's creation is played by setting the flag and posting the notification.
// The phone then has to choose between the favourites and the store tab, depending on whether the
// store has a favourite.
TEST_P(StoreListScreenNewStore, AfterANewStoreThePhonePopsToTheListAndShowsTheTabOfItsStore) {
  const bool favourites = GetParam();
  startPhone();
  dismissWelcome();
  auto s = store("New", true);
  // Needs the store to have applications already: value() and at(0) throw when there is no tree or
  // no entry.
  if (favourites) s->addRecent(*catalogue(*s).fullApps().value().at(0), false);
  // The picker sits in the store tab's navigation here.
  tabs().setSelectedIndex(phone::kStoreTab);
  settle();
  list = std::make_shared<JXStoreListViewController>();
  list->isInTabController = true;
  auto* storeNav = tabs().selectedNav();
  // The list becomes the whole stack. On appearing it pushes the store's applications, and the
  // plain controller below is the third entry, so the pop has more than one screen to remove.
  storeNav->setViewControllers({list}, false);
  settle();
  storeNav->pushViewController(std::make_shared<ui::ViewController>(), false);
  settle();
  ASSERT_GE(storeNav->viewControllers().size(), 3u);
  // A tab that is neither of the expected ones, so a change of selection can be told from no
  // change.
  tabs().setSelectedIndex(phone::kSettingsTab);
  // Set before the notification is posted, so that it already holds when the observers run.
  delegate->newStoreCreationInProgress = true;
  platform::NotificationCenter::defaultCenter().post(storelist::kActiveStoreDidChange);
  settle();
  // Back to the list; shown again in the store tab it opens the new
  // store's applications.
  EXPECT_EQ(storeNav->viewControllers().front().get(), list.get());
  EXPECT_EQ(tabs().selectedIndex(), favourites ? phone::kFavoritesTab : phone::kStoreTab);
  // With a favourite the favourites tab is shown, the list doesn't appear again and stays alone on
  // its stack. Otherwise its tab is selected, it appears and pushes the applications, which makes
  // two.
  if (favourites) {
    EXPECT_EQ(storeNav->viewControllers().size(), 1u);
  } else {
    ASSERT_EQ(storeNav->viewControllers().size(), 2u);
    EXPECT_TRUE(dynamic_cast<JXAppStoreViewController*>(storeNav->topViewController()));
  }
  delegate->newStoreCreationInProgress = false;
}

INSTANTIATE_TEST_SUITE_P(Favourites, StoreListScreenNewStore, testing::Values(true, false),
                         [](const auto& i) { return std::string(i.param ? "Favourite" : "NoFavourite"); });

// The store tab is visited first and must present nothing; this ties the picker to the change to
// the favourites tab and not to the start or the bare store alone.
TEST_F(StoreListScreen, TheFavouritesScreenPresentsThePickerWhenTheActiveStoreHasNoApplications) {
  startPhone();
  dismissWelcome();
  store("Bare", false);
  tabs().setSelectedIndex(phone::kStoreTab);
  settle();
  EXPECT_FALSE(nav().presentedViewController());
  tabs().setSelectedIndex(phone::kFavoritesTab);
  settle();
  auto* presented = dynamic_cast<ui::NavigationController*>(nav().presentedViewController());
  ASSERT_TRUE(presented);
  auto* picker = dynamic_cast<JXStoreListViewController*>(presented->viewControllers().front().get());
  ASSERT_TRUE(picker);
  // With the footer below, this shows the forced picker rather than the account list, which is the
  // same class with the flag off.
  EXPECT_TRUE(picker->isInTabController);
  EXPECT_EQ(picker->titleForFooter(*picker->tableView, 0), loc("AccountListFooter"));
}

// The documents logon can't succeed here, and the notification must say so. The store itself stays
// open: it has become the last used one despite the failure.
TEST_F(StoreListScreen, TabletDocumentsAfterAStoreOpens) {
  asTablet();
  start();
  // Outlasts the test unless removed, which TearDown() does.
  platform::HostPrefs::standard().setBool(docs::kDocsFeatureEnabledKey, true);
  auto plain = store("Plain", false);
  store("Last", false);
  scriptLogons();
  auto& l = present(true);
  settle();
  ASSERT_TRUE(driver->tapRow(*l.tableView, {0, 0}));
  settle();
  EXPECT_EQ(StoreManager::sharedStoreManager().lastUsedStore(), plain);
  EXPECT_EQ(posted, std::vector<std::string>{"DocStoreLoginNotSuccessful"});
}

// Compares three states with stored images. The second is taken from inside the logon, because the
// opening's look is gone once the tap has been dealt with.
TEST_F(StoreListScreen, SnapshotsOfTheForcedPickerAnOpeningAndTheAccountList) {
  startPhone();
  dismissWelcome();
  store("Acme Apps", false);
  store("Beta Desktops", false);
  store("Corp Portal", false);
  scriptLogons();
  auto& window = *delegate->window();
  auto& l = present(true);
  settle();
  testsupport::expectSnapshotMatchesGolden(window, "tests/app/golden/store_list_picker.png");
  // Inside the logon of the second row: its spinner, the Cancel, the overlay.
  bool shot = false;
  storeLinks().checkForDeviceState = [&](Store&) {
    // Runs the loop inside the logon so that the spinner, the button and the overlay are on screen
    // before the picture is taken.
    settle(200);
    testsupport::expectSnapshotMatchesGolden(window, "tests/app/golden/store_list_opening.png");
    shot = true;
    // Refusing the logon keeps the list on top with its stores unchanged for the last picture.
    return false;
  };
  ASSERT_TRUE(driver->tapRow(*l.tableView, {0, 1}));
  settle();
  // Without this check a logon that didn't happen would skip the second comparison unnoticed.
  EXPECT_TRUE(shot);
  // The first list is dismissed before another is presented on the same navigation. The next
  // present() also replaces list, so l isn't used after this point.
  nav().dismissViewController(false);
  settle();
  present(false);
  settle();
  testsupport::expectSnapshotMatchesGolden(window, "tests/app/golden/store_list_accounts.png");
}

}  // namespace
