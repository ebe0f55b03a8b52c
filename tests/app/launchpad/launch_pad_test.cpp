// The launch pad as the product builds it: the welcome push, rotation of
// the favourites grid, the review prompt, the mouse indicator, and the
// favourites (the one-time fill, counts, order, launches and removal).
#include <gtest/gtest.h>

#include "app/controls/loading_view.h"
#include "app/review/review_prompt.h"
#include "../one_app_catalogue.h"
#include "launch_pad_fixture.h"
#include "platform/device_environment.h"
#include "platform/host_prefs.h"
#include "platform/ui/alert.h"
#include "sdk/device_details.h"
#include "sdk/zox_sdk_settings.h"
#include "store/store_links.h"

namespace ui = platform::ui;
using Orientation = platform::InterfaceOrientation;

namespace {

// A copy of the catalogue's list (the items are shared).
JXApplication::List appsOf(Store& store) {
  return dynamic_cast<JXApplicationServices&>(*store.applicationServices).fullApps().value_or(JXApplication::List{});
}

using LaunchPadScreen = LaunchPadTest;
using Favourites = LaunchPadTest;

}  // namespace

TEST_F(LaunchPadScreen, TheWelcomeIsPushedAtEveryAppearanceWithNoStoreAndNeverWithOne) {
  start();
  ASSERT_EQ(nav().topViewController() != &pad(), true);
  EXPECT_TRUE(welcomeOnTop());
  EXPECT_TRUE(driver->findByLabel("Add Account"));
  // Back to the launch pad: it appears again and pushes the welcome again.
  nav().popViewController(false);
  settle();
  EXPECT_TRUE(welcomeOnTop());
  EXPECT_EQ(nav().viewControllers().size(), 2u);
}

TEST_F(LaunchPadScreen, WithAStoreTheLaunchPadStaysOnTop) {
  storeLinks().makeApplicationServices = [](Store&) { return std::make_shared<OneAppCatalogue>(); };
  Store s(Store::newUUID());
  s.name = "Acme";
  s.address = "https://acme.example.test/";
  auto& manager = StoreManager::sharedStoreManager();
  ASSERT_TRUE(manager.addStore(s));
  manager.setLastUsedStore(manager.storeForName("Acme"));
  ASSERT_TRUE(manager.flushPendingWrite());
  start();
  EXPECT_EQ(nav().topViewController(), &pad());
  // Another appearance: still no welcome.
  nav().pushViewController(std::make_shared<ui::ViewController>(), false);
  nav().popViewController(false);
  settle();
  EXPECT_EQ(nav().topViewController(), &pad());
  EXPECT_EQ(nav().viewControllers().size(), 1u);
}

TEST_F(LaunchPadScreen, RotatingToPortraitOnTheLastPageGoesBackOnePage) {
  start();
  std::vector<Node> apps;
  for (int i = 0; i < 40; ++i) apps.push_back(leaf("App " + std::to_string(100 + i), "Featured"));
  addStore("Acme", root(apps));
  settle();
  ASSERT_EQ(tileNames().size(), 40u);
  pad().scrollViewController->collectionView().layoutIfNeeded();
  ASSERT_EQ(pad().scrollViewController->pageCount(), 3u);  // 6 x 3 in landscape
  struct Case {
    const char* what;
    unsigned page;
    Orientation to;
    unsigned expected;
  } cases[] = {
      {"last page to portrait", 2, Orientation::Portrait, 1},
      {"a middle page to portrait", 1, Orientation::Portrait, 1},
      {"page 0 to portrait", 0, Orientation::Portrait, 0},
      // Not portrait by the rule, but the turned grid has two pages only.
      {"last page upside down", 2, Orientation::PortraitUpsideDown, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    delegate->window()->setOrientation(Orientation::LandscapeRight, false);
    pad().scrollViewController->reloadData();
    pad().scrollViewController->collectionView().layoutIfNeeded();
    pad().scrollViewController->scrollToPage(c.page);
    ASSERT_EQ(pad().scrollViewController->currentVisiblePage(), c.page);
    delegate->window()->setOrientation(c.to, false);
    settle(500);
    EXPECT_EQ(pad().currentAppScrollViewPage, c.expected);
    EXPECT_EQ(pad().scrollViewController->currentVisiblePage(), c.expected);
    EXPECT_EQ(pad().scrollViewController->pageCount(), 2u);  // 5 x 4 in portrait
  }
}

TEST_F(LaunchPadScreen, TheRatingViewShowsWhenTheTriggerHasFired) {
  for (bool fired : {false, true}) {
    SCOPED_TRACE(fired);
    auto& trigger = PortivoReviewTrigger::sharedTrigger();
    trigger.resetTrigger();
    if (fired)
      for (int i = 0; i < PortivoReviewTrigger::kDueCount; ++i) trigger.setTrigger();
    if (!delegate) start();
    else pad().viewDidAppear(false);
    settle();
    auto* review = dynamic_cast<PortivoReviewViewController*>(pad().presentedViewController());
    EXPECT_EQ(review != nullptr, fired);
    if (!review) continue;
    EXPECT_TRUE(review->popUp);
    EXPECT_EQ(review->modalPresentationStyle(), ui::ModalPresentationStyle::FormSheet);
    EXPECT_EQ(review->presentationSize, (ui::Size{600, 600}));
    ASSERT_TRUE(review->btClose());
    EXPECT_FALSE(review->btClose()->hidden());
  }
}

TEST_F(LaunchPadScreen, TheMouseIndicatorShowsOnlyWhenAllowedAndConnectedAndDocsStaysHidden) {
  start();
  nav().popViewController(false);  // the welcome
  settle();
  struct Case {
    bool allowed, connected, shown;
  } cases[] = {{false, false, false}, {true, false, false}, {false, true, false}, {true, true, true}};
  auto indicator = pad().mouseIndicator.lock();
  ASSERT_TRUE(indicator);
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.allowed << c.connected);
    indicator->setHidden(true);
    ZoxSdkSettings::sharedInstance().setAllowQ9Mouse(c.allowed);
    delegate->session()->setQ9MouseConnected(c.connected);
    pad().setupMouseIndicator();
    EXPECT_EQ(delegate->session()->q9MouseIndicatorDelegate(), &pad());
    EXPECT_EQ(!indicator->hidden(), c.shown);
  }
  // The session tells of the mouse going and coming.
  delegate->session()->shouldEnableMouseIndicator(false);
  EXPECT_TRUE(indicator->hidden());
  EXPECT_DOUBLE_EQ(indicator->alpha(), 0.25);
  delegate->session()->shouldEnableMouseIndicator(true);
  EXPECT_FALSE(indicator->hidden());
  EXPECT_DOUBLE_EQ(indicator->alpha(), 1.0);
  // The documents feature is off: the switcher's Docs (and Apps) stay hidden.
  for (auto& b : pad().switcherControl->buttons()) EXPECT_TRUE(b->hidden()) << b->tag();
  EXPECT_EQ(pad().tabManagerViewController->currentTab(), tabmanager::kAppsTab);
  // Each title fits its button, and the switcher stays in the middle of the bar.
  auto& sw = *pad().switcherControl;
  sw.layoutSubviews();
  for (auto& b : sw.buttons()) {
    EXPECT_GE(b->frame().size.width, b->sizeThatFits({}).width) << b->currentTitle();
    EXPECT_LE(b->frame().origin.x + b->frame().size.width, sw.frame().size.width) << b->currentTitle();
  }
  EXPECT_DOUBLE_EQ(sw.frame().origin.x + sw.frame().size.width / 2, pad().view().frame().size.width / 2);
}

TEST_F(LaunchPadScreen, ObservesItsNamesOnce) {
  start();
  auto names = pad().observedNames();
  EXPECT_EQ(names.size(), 23u);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

TEST_F(Favourites, AnEmptyListIsFilledOnceWithTheFeaturedAppsSorted) {
  start();
  auto store = addStore("Acme", root({leaf("Zeta", "Featured"), leaf("alpha", "Featured"), leaf("Other"),
                                      leaf("Beta", "Featured")}));
  // The fill is saved at once and shown 0.3 s later.
  EXPECT_TRUE(store->appHasBeenPopulated);
  EXPECT_FALSE(welcomeOnTop());
  settle(300);
  EXPECT_EQ(tileNames(), (std::vector<std::string>{"alpha", "Beta", "Zeta"}));
  EXPECT_FALSE(pad().noAppsView->superview());
  for (auto& t : *pad().appViewControllerList) {
    EXPECT_EQ(t->delegate, &pad());
    EXPECT_EQ(t->storeName, "Acme");
    EXPECT_EQ(static_cast<ScriptedTile&>(*t).layout, "JXAppViewController");
  }
  // Removing all three leaves the list empty for good.
  auto tiles = *pad().appViewControllerList;
  for (auto& t : tiles) pad().deleteFavoriteForAppViewController(*t);
  settle(600);
  EXPECT_TRUE(tileNames().empty());
  EXPECT_TRUE(pad().noAppsView->superview());
  // What was saved says so too.
  auto& manager = StoreManager::sharedStoreManager();
  ASSERT_TRUE(manager.flushPendingWrite());
  manager.readStores();
  ASSERT_TRUE(manager.storeForName("Acme"));
  EXPECT_TRUE(manager.storeForName("Acme")->appHasBeenPopulated);
}

TEST_F(Favourites, ADesktopStoreGetsEveryAppAndNoFeaturedAppKeepsTheFlagOff) {
  start();
  auto desktop = addStore("Desks", root({leaf("Desktop B"), leaf("Desktop A")}), true);
  settle(300);
  EXPECT_TRUE(desktop->appHasBeenPopulated);
  EXPECT_EQ(tileNames(), (std::vector<std::string>{"Desktop A", "Desktop B"}));

  auto plain = addStore("Plain", root({leaf("Calc"), leaf("Paint", "Graphics")}));
  settle(300);
  EXPECT_FALSE(plain->appHasBeenPopulated);
  EXPECT_TRUE(tileNames().empty());
  EXPECT_EQ(pad().noAppsView->superview(), pad().contentView.get());
}

TEST_F(Favourites, GridCountsFollowDeviceOrientationAndTheGridsShare) {
  start();
  auto& env = platform::DeviceEnvironment::current();
  auto& grid = *pad().scrollViewController;
  struct Case {
    const char* what;
    bool pro;
    Orientation o;
    double widthShare, heightShare;
    unsigned cols, rows;
  } cases[] = {
      {"tablet portrait", false, Orientation::Portrait, 1, 1, 5, 4},
      {"tablet landscape", false, Orientation::LandscapeLeft, 1, 1, 6, 3},
      {"large tablet portrait", true, Orientation::PortraitUpsideDown, 1, 1, 7, 6},
      {"large tablet landscape", true, Orientation::LandscapeRight, 1, 1, 8, 5},
      {"half-width grid in landscape", false, Orientation::LandscapeLeft, 0.5, 1, 3, 3},
      {"wider than the screen counts as the screen", false, Orientation::Portrait, 1.5, 1, 5, 4},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    ZoxSdkDevice::setMachineCode(c.pro ? "iPad6,7" : "iPad5,3");
    env.setStatusBarOrientation(c.o);
    auto screen = env.screenBounds().size;
    grid.collectionView().setFrame({0, 0, screen.width * c.widthShare, screen.height * c.heightShare});
    EXPECT_EQ(pad().columnCountForScrollViewController(grid), c.cols);
    EXPECT_EQ(pad().rowCountForScrollViewController(grid), c.rows);
  }
  ZoxSdkDevice::setMachineCode("");
}

TEST_F(Favourites, RemovingAMandatoryAppShowsItsAlertAndKeepsTheTileInRemovalMode) {
  start();
  auto tree = root({leaf("Mail", "Featured"), leaf("Word", "Featured")});
  auto store = addStore("Acme", tree);
  settle(300);
  ASSERT_EQ(tileNames(), (std::vector<std::string>{"Mail", "Word"}));
  for (auto& a : appsOf(*store))
    if (a->friendlyAppName() == "Mail") a->resource->appIsMandatory = true;
  pad().startWiggleAnimationForAppViewRemoval();
  auto mail = (*pad().appViewControllerList)[0];
  answerNextAlert("OK");
  pad().deleteFavoriteForAppViewController(*mail);
  settle(300);
  ASSERT_EQ(alertsSeen.size(), 1u);
  EXPECT_NE(alertsSeen[0].find("Mail"), std::string::npos) << alertsSeen[0];
  EXPECT_EQ(tileNames(), (std::vector<std::string>{"Mail", "Word"}));
  EXPECT_TRUE(pad().applicationsWigglingForRemoval);
  for (auto& t : *pad().appViewControllerList) EXPECT_TRUE(t->isWiggling());
  EXPECT_FALSE(static_cast<ScriptedTile&>(*mail).spinning);
  EXPECT_EQ(delegate->overlayDepth(), 0u);
  EXPECT_TRUE(pad().contentView->userInteractionEnabled());
}

TEST_F(Favourites, ACancelledManagedAppConfirmationLeavesNoOverlayAndChangesNothing) {
  start();
  auto store = addStore("Acme", root({leaf("Notes", "Featured")}));
  settle(300);
  ASSERT_EQ(tileNames(), (std::vector<std::string>{"Notes"}));
  appsOf(*store)[0]->resource->isMobileApp = true;
  answerNextAlert("Cancel");
  pad().deleteFavoriteForAppViewController(*(*pad().appViewControllerList)[0]);
  settle(300);
  EXPECT_EQ(alertsSeen.size(), 1u);
  EXPECT_EQ(delegate->overlayDepth(), 0u);
  EXPECT_FALSE(delegate->loadingView() && delegate->loadingView()->superview());
  EXPECT_EQ(tileNames(), (std::vector<std::string>{"Notes"}));
  EXPECT_TRUE(appsOf(*store)[0]->isRecent());
}

namespace {

// A store-services client that refuses every unsubscription.
struct RefusingService : StoreService {
  int unsubscribes = 0;
  Store* store_ = nullptr;
  std::optional<std::string> createConfigUriFromHost(const std::optional<std::string>& host, bool https) override {
    return "https://" + host.value_or("") + "/";
  }
  bool readAndParseConfigXMLForStore(Store&) override { return true; }
  Tree retrieveAppTree(Store&, bool) override { return nullptr; }
  bool unSubscribe(MorvathAppResource&) override {
    ++unsubscribes;
    return false;
  }
  Store* store() const override { return store_; }
  void setStore(Store* s) override { store_ = s; }
  std::optional<base::Error> error() const override { return std::nullopt; }
  void setError(std::optional<base::Error>) override {}
};

}  // namespace

TEST_F(Favourites, ARefusedUnsubscriptionKeepsTheTile) {
  start();
  auto service = std::make_shared<RefusingService>();
  storeLinks().makeDSManager = [service] { return service; };
  auto store = addStore("Acme", root({leaf("Calc", "Featured")}));
  store->useDSService = true;
  settle(300);
  ASSERT_EQ(tileNames(), (std::vector<std::string>{"Calc"}));
  pad().deleteFavoriteForAppViewController(*(*pad().appViewControllerList)[0]);
  settle(300);
  EXPECT_EQ(service->unsubscribes, 1);
  EXPECT_EQ(tileNames(), (std::vector<std::string>{"Calc"}));
  EXPECT_EQ(delegate->overlayDepth(), 0u);
  storeLinks().makeDSManager = nullptr;
}

TEST_F(Favourites, LaunchByNameTakesTheFirstCaseInsensitiveMatchAndLeavesARunningAppAlone) {
  start();
  auto store = addStore("Acme", root({leaf("Calc", "Featured"), leaf("Paint")}));
  settle(300);
  EXPECT_EQ(delegate->appLaunchDelegate(), &pad());
  size_t before = made.size();
  // No match: nothing.
  pad().lauchAppWithAppName("Missing");
  EXPECT_EQ(made.size(), before);
  // A running application: nothing either.
  for (auto& a : appsOf(*store))
    if (a->friendlyAppName() == "Paint") a->running = true;
  delegate->appLaunchDelegate()->lauchAppWithAppName("paint");
  EXPECT_EQ(made.size(), before);
  EXPECT_FALSE(pad().modalAppLaunchController);
  // Otherwise a tile runs its checks, which end at the launch view.
  pad().lauchAppWithAppName("CALC");
  ASSERT_EQ(made.size(), before + 1);
  auto tile = made.back();
  EXPECT_EQ(tile->launches, 1);
  EXPECT_EQ(tile->layout, "");
  EXPECT_EQ(tile->storeName, "Acme");
  EXPECT_EQ(tile->application->friendlyAppName(), "Calc");
  ASSERT_TRUE(pad().modalAppLaunchController);
  EXPECT_EQ(pad().modalAppLaunchController->delegate, &pad());
  pad().modalAppLaunchController->cancelAppLaunch();
  settle(1000);
  EXPECT_FALSE(pad().modalAppLaunchController);
}

TEST_F(Favourites, TheFlyInRunsItsCurveOnTheLoopsClockAndGoes) {
  start();
  platform::Image image(40, 40);
  auto size = pad().view().bounds().size;
  auto iv = pad().flyIn(std::make_shared<const platform::Image>(image), {30, 120});
  EXPECT_EQ(iv->superview(), &pad().view());
  EXPECT_EQ(iv->frame(), (ui::Rect{30, 120, 40, 40}));
  settle(300);
  auto mid = JXLaunchPadViewController::flyInPoint({30, 120}, size, 0.5);
  EXPECT_NEAR(iv->frame().origin.x, mid.x, size.width * 0.05);
  EXPECT_NEAR(iv->frame().origin.y, mid.y, size.height * 0.05);
  settle(320);
  EXPECT_FALSE(iv->superview());
  auto end = JXLaunchPadViewController::flyInPoint({30, 120}, size, 1);
  EXPECT_EQ(end, (ui::Point{size.width / 2, size.height / 2}));
}

TEST_F(Favourites, TheStarOfAnAppRowFliesItsIconInAndOtherSendersDoNothing) {
  start();
  auto store = addStore("Acme", root({leaf("Calc")}));
  auto app = appsOf(*store)[0];
  platform::Image icon(32, 32);
  app->resource->setPngIconData(icon.encodePng());
  auto cell = std::make_shared<JXStoreAppLaunchTableViewCell>();
  cell->application = app;
  auto row = std::make_shared<ui::View>(ui::Rect{0, 200, 300, 44});
  auto star = std::make_shared<ui::Button>();
  cell->addSubview(row);
  row->addSubview(star);
  auto& nc = platform::NotificationCenter::defaultCenter();
  size_t before = pad().view().subviews().size();
  // A star whose superview is no row, nor that view's superview: nothing.
  auto loose = std::make_shared<ui::Button>();
  auto holder = std::make_shared<ui::View>();
  holder->addSubview(loose);
  nc.post("JXPopOverDialogControllerToggledFavorite", loose.get());
  nc.post("JXPopOverDialogControllerToggledFavorite");
  EXPECT_EQ(pad().view().subviews().size(), before);
  // The row's star: the icon starts at x 30, 20 below the row and flies.
  nc.post("JXPopOverDialogControllerToggledFavorite", star.get());
  ASSERT_EQ(pad().view().subviews().size(), before + 1);
  auto* flying = dynamic_cast<ui::ImageView*>(pad().view().subviews().back().get());
  ASSERT_TRUE(flying);
  EXPECT_EQ(flying->frame(), (ui::Rect{30, 220, 32, 32}));
  settle(700);
  EXPECT_EQ(pad().view().subviews().size(), before);
}
