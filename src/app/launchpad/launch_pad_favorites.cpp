// The launch pad's favourites: the grid of the active store's recents, the
// one-time fill of an empty list, the grid's counts, launches from a tile
// and by name, removal, and the fly-in of a new favourite.
#include <algorithm>
#include <cmath>

#include "app/app_log.h"
#include "app/documents/folder_info_view.h"
#include "app/launchpad/jx_launch_pad_view_controller.h"
#include "auth/dialogs/galert_view.h"
#include "auth/manager/authentication_manager.h"
#include "base/ascii.h"
#include "base/format_text.h"
#include "platform/device_environment.h"
#include "platform/localized_strings.h"
#include "platform/clock.h"
#include "platform/main_loop.h"
#include "platform/serial_queue.h"
#include "sdk/device_details.h"
#include "store/catalogue/jx_application_services.h"
#include "store/store.h"
#include "store/store_manager.h"

namespace ui = platform::ui;

namespace {

std::string text(const std::string& key) { return platform::localizedString(key); }

std::shared_ptr<JXApplicationServices> catalogueOf(const std::shared_ptr<Store>& store) {
  return store ? std::dynamic_pointer_cast<JXApplicationServices>(store->applicationServices) : nullptr;
}

// A localised format whose one argument is the application's name.
std::string titled(const std::string& key, const std::string& appName) {
  return base::fillFormat(text(key), {appName});
}

bool lessIgnoringCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return (unsigned char)base::toLowerAscii(x) < (unsigned char)base::toLowerAscii(y);
  });
}

// The card logon of a removal; its dialogs block, so it runs off the main
// thread.
platform::SerialQueue& cardLogonQueue() {
  static platform::SerialQueue queue("LaunchPadLogon");
  return queue;
}

}  // namespace

void JXLaunchPadViewController::updateStoreApplications() {
  setupAppsView();
  auto& manager = StoreManager::sharedStoreManager();
  auto store = manager.activeStore();
  JXApplication::List list;
  if (store) {
    AuthenticationManager::sharedAuthenticationManager().setContextForStore(store);
    popWelcomeIfOnTop();
    if (auto catalogue = catalogueOf(store)) list = catalogue->recentAppList();
  }
  if (!list.empty()) {
    noAppsView->removeFromSuperview();
  } else {
    noAppsView->setFrame(contentView->bounds());
    if (noAppsView->superview() != contentView.get()) contentView->addSubview(noAppsView);
    addAppsForAnEmptyRecentsList();
  }
  createAppViewControllersFromFavoritesList(list);
  auto tiles = std::make_shared<JXAppListScrollViewController::TileList>(appViewControllerList->begin(),
                                                                         appViewControllerList->end());
  scrollViewController->setDataSource(tiles);
  scrollViewController->reloadData();
  updateRunninngStateForRecents();
  updateJXAppViewControllersOnRefresh();
  if (appDelegate) appDelegate->setupSearch();
}

void JXLaunchPadViewController::setupAppsView() {
  updateBackgroundForCurrentOrientation();
  scrollViewController->view().setHidden(false);
  if (docScrollViewController) docScrollViewController->view().setHidden(true);
  if (folderInfoView) folderInfoView->view().setHidden(true);
  searchDocsButton->setHidden(true);
  closeButton->setHidden(true);
  switcherControl->setHidden(false);
  bladeButton->setHidden(false);
  changeStoreButton->setHidden(false);
}

void JXLaunchPadViewController::addAppsForAnEmptyRecentsList() {
  auto& manager = StoreManager::sharedStoreManager();
  if (manager.storeCount() == 0) return;
  auto store = manager.lastUsedStore();
  auto catalogue = catalogueOf(store);
  if (!store || !catalogue || store->appHasBeenPopulated || !catalogue->recentAppList().empty()) return;
  bool done = false;
  auto all = catalogue->fullApps().value_or(JXApplication::List{});
  for (auto& app : all) {
    if (!store->useQuorDesktop && app->keyword != launchpad::kFeaturedKeyword) continue;
    store->addRecent(*app, false);
    done = true;
  }
  if (!done) return;
  store->appHasBeenPopulated = true;
  manager.saveStore(store.get());
  APP_LOG(4, "JXLaunchPadViewController - addAppsForAnEmptyRecentsList - updateStoreApplications");
  platform::MainLoop::main().addTimer(launchpad::kRefillRefreshMs, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (auto a = alive.lock(); a && *a) updateStoreApplications();
  });
}

void JXLaunchPadViewController::createAppViewControllersFromFavoritesList(const JXApplication::List& list) {
  if (!appViewControllerList) appViewControllerList = std::make_shared<TileList>();
  appViewControllerList->clear();
  auto& make = launchPadTiles().make;
  if (!make) {
    if (!list.empty()) {
      static bool told = false;
      if (!told) APP_LOG(2, "No tile controller in this build: the favourites are not shown");
      told = true;
    }
    return;
  }
  for (auto& app : list) {
    auto tile = make("JXAppViewController");
    if (!tile) continue;
    tile->storeName = app->storeName;
    tile->application = app;
    tile->delegate = this;
    appViewControllerList->push_back(tile);
  }
  std::stable_sort(appViewControllerList->begin(), appViewControllerList->end(), [](auto& a, auto& b) {
    return lessIgnoringCase(a->application->friendlyAppName(), b->application->friendlyAppName());
  });
}

void JXLaunchPadViewController::updateRunninngStateForRecents() {
  if (!appViewControllerList) return;
  for (auto& t : *appViewControllerList) t->updateAppRunningState();
}

// --- the grid's counts and pages

namespace {

struct BaseCounts {
  unsigned cols, rows;
};

BaseCounts baseCounts(bool portrait) {
  if (ZoxSdkDevice::isDeviceiPadPro()) return portrait ? BaseCounts{7, 6} : BaseCounts{8, 5};
  return portrait ? BaseCounts{5, 4} : BaseCounts{6, 3};
}

unsigned share(unsigned base, double part, double whole) {
  double f = whole > 0 ? std::min(part / whole, 1.0) : 1.0;
  return unsigned(std::lround(base * f));
}

}  // namespace

unsigned JXLaunchPadViewController::columnCountForScrollViewController(JXAppListScrollViewController& grid) {
  auto screen = platform::DeviceEnvironment::current().screenBounds();
  return share(baseCounts(isPortrait()).cols, grid.collectionView().bounds().size.width, screen.size.width);
}

unsigned JXLaunchPadViewController::rowCountForScrollViewController(JXAppListScrollViewController& grid) {
  auto screen = platform::DeviceEnvironment::current().screenBounds();
  return share(baseCounts(isPortrait()).rows, grid.collectionView().bounds().size.height, screen.size.height);
}

void JXLaunchPadViewController::numberOfPagesInScrollView(JXAppListScrollViewController& grid) {
  pageControl->setNumberOfPages(long(grid.pageCount()));
}

void JXLaunchPadViewController::appListScrollViewDidScrollToPage(unsigned page) { pageControl->setCurrentPage(long(page)); }

void JXLaunchPadViewController::didTouchOnScrollviewOffContent() {
  platform::NotificationCenter::defaultCenter().post(launchpad::kShouldClearUIElements);
  stopWiggleAnimationOfAppIcons();
}

// --- launches

void JXLaunchPadViewController::appClicked(LaunchPadTile& tile) { presentPreLaunchWithAppViewController(tile); }

void JXLaunchPadViewController::presentPreLaunchWithAppViewController(LaunchPadTile& tile) {
  APP_LOG(6, "presentPreLaunchWithAppViewController: Show session launching view.");
  bool pad = ApplicationDelegate::isDeviceiPad();
  modalAppLaunchController = JXModalAppLaunchViewController::initWithNibName(
      pad ? JXModalAppLaunchViewController::kLayoutTablet : JXModalAppLaunchViewController::kLayoutPhone,
      tile.application, false);
  modalAppLaunchController->delegate = this;
  if (pad) {
    auto rect = tile.view().convertRect(tile.view().bounds(), &view());
    modalAppLaunchController->showSessionLaunchingViewFromRect(rect, &view());
  } else {
    ui::View* anchor = tabBarController ? &tabBarController->view() : &view();
    modalAppLaunchController->showSessionLaunchingViewFromRect(anchor->bounds(), anchor);
  }
}

void JXLaunchPadViewController::appLaunchControllerViewDidRemoveView(JXModalAppLaunchViewController&) {
  APP_LOG(6, "appLaunchControllerViewDidRemoveView: Entry.");
  modalAppLaunchController = nullptr;
}

void JXLaunchPadViewController::lauchAppWithAppName(const std::string& displayName) {
  auto store = StoreManager::sharedStoreManager().activeStore();
  auto catalogue = catalogueOf(store);
  if (!catalogue) return;
  for (auto& app : catalogue->fullApps().value_or(JXApplication::List{})) {
    if (!base::equalsIgnoringCase(app->friendlyAppName(), displayName)) continue;
    if (app->isRunning()) return;
    auto& make = launchPadTiles().make;
    auto tile = make ? make("") : nullptr;
    if (!tile) return;
    tile->storeName = store->name.value_or("");
    tile->application = app;
    tile->delegate = this;
    tile->launchSessionFromAppView();
    return;
  }
}

bool JXLaunchPadViewController::checkForMandatoryAppForAppViewController(const JXApplication& app) {
  auto catalogue = catalogueOf(StoreManager::sharedStoreManager().storeForName(app.storeName));
  if (!catalogue) return false;
  for (auto& entry : catalogue->fullApps().value_or(JXApplication::List{}))
    if (entry->uniqueAppName() == app.uniqueAppName()) return entry->resource && entry->resource->appIsMandatory;
  return false;
}

// --- removal

void JXLaunchPadViewController::startWiggleAnimationForAppViewRemoval() {
  if (applicationsWigglingForRemoval || !appViewControllerList) return;
  for (auto& t : *appViewControllerList) t->startWiggleAnimation();
  applicationsWigglingForRemoval = true;
}

void JXLaunchPadViewController::stopWiggleAnimationOfAppIcons() {
  if (!applicationsWigglingForRemoval) return;
  if (appViewControllerList)
    for (auto& t : *appViewControllerList) t->stopWiggleAnimation();
  applicationsWigglingForRemoval = false;
}

void JXLaunchPadViewController::deleteFavoriteForAppViewController(LaunchPadTile& tile) {
  APP_LOG(6, "Entry.");
  if (tabManagerViewController) tabManagerViewController->closeTabsViewIfNeeded();
  // The tile may leave the list when the grid is rebuilt: keep it alive.
  auto keep = std::static_pointer_cast<LaunchPadTile>(tile.shared_from_this());
  auto app = tile.application;
  if (!app) return;
  bool mandatory = app->resource && app->resource->appIsMandatory;
  if (app->resource && app->resource->isMobileApp && !confirmMobileAppUnsubscribeAlert(app->friendlyAppName())) return;
  if (appDelegate) appDelegate->showOverlay(text("StoreItemPleaseWait"));
  auto& manager = StoreManager::sharedStoreManager();
  auto store = manager.storeForName(app->storeName);
  if (store && !store->useSmartcardAuth && !store->isLoggedIn()) {
    StoreManager::sharedStoreManager().loadAndSetActiveStore(store);
    mandatory = checkForMandatoryAppForAppViewController(*app);
  }
  contentView->setUserInteractionEnabled(false);
  stopWiggleAnimationOfAppIcons();
  tile.startActivityIndicator();
  if (store && store->useSmartcardAuth && !store->isLoggedIn()) {
    // The card's dialogs block: the logon runs off the main thread.
    cardLogonQueue().async([this, keep, store, app, alive = std::weak_ptr<bool>(alive_)] {
      StoreManager::sharedStoreManager().loadAndSetActiveStore(store);
      platform::MainLoop::main().post([this, keep, app, alive] {
        if (auto a = alive.lock(); a && *a) removeFavorite(*keep, checkForMandatoryAppForAppViewController(*app));
      });
    });
    return;
  }
  removeFavorite(tile, mandatory);
}

void JXLaunchPadViewController::removeFavorite(LaunchPadTile& tile, bool mandatory) {
  auto app = tile.application;
  if (mandatory) {
    confirmMandatoryAppUnsubscribeAlert(app->friendlyAppName());
  } else {
    auto store = StoreManager::sharedStoreManager().storeForName(app->storeName);
    if (store && store->isLoggedIn() && store->unSubscribe(*app)) {
      store->removeRecent(*app);
      APP_LOG(3, "JXLaunchPadViewController - deleteFavoriteForAppViewController - updateStoreApplications");
    }
    updateStoreApplications();
  }
  finishRemoval(tile);
}

void JXLaunchPadViewController::finishRemoval(LaunchPadTile& tile) {
  tile.stopActivityIndicator();
  applicationsWigglingForRemoval = false;
  startWiggleAnimationForAppViewRemoval();
  if (appDelegate) appDelegate->endOverlay();
  contentView->setUserInteractionEnabled(true);
}

bool JXLaunchPadViewController::confirmMobileAppUnsubscribeAlert(const std::string& appName) {
  auto alert = std::make_shared<GAlertView>(titled("MobileAppConfirmUnsubscribeTitleKey", appName),
                                            text("MobileAppConfirmUnsubscribeDescriptionKey"), GAlertView::Fields{},
                                            text("CancelButtonText"), text("OkButtonText"));
  alert->display();
  return !alert->didCancel();
}

void JXLaunchPadViewController::confirmMandatoryAppUnsubscribeAlert(const std::string& appName) {
  auto alert = std::make_shared<GAlertView>(titled("MobileAppConfirmUnsubscribeMandatoryTitleKey", appName),
                                            text("MobileAppConfirmUnsubscribeMandatoryDescriptionKey"),
                                            GAlertView::Fields{}, "", text("OkButtonText"));
  alert->display();
}

void JXLaunchPadViewController::confirmMandatoryAppUnsubscribeNotLoggedInAlert(const std::string& appName) {
  auto alert = std::make_shared<GAlertView>(titled("MobileAppConfirmUnsubscribeNoLoginTitleKey", appName),
                                            text("MobileAppConfirmUnsubscribeNoLoginDescriptionKey"),
                                            GAlertView::Fields{}, "", text("OkButtonText"));
  alert->display();
}

// --- the fly-in of a new favourite

void JXLaunchPadViewController::doAnimation(const platform::Notification& n) {
  // The sender is the star button of the row.
  auto* star = static_cast<const ui::View*>(n.sender);
  if (!star || !star->superview()) return;
  ui::View* holder = star->superview();
  auto* cell = JXStoreAppLaunchTableViewCell::cellOfAccessory(star);
  if (!cell || !cell->application) return;
  auto image = cell->application->image();
  if (!image) return;
  flyIn(std::make_shared<const platform::Image>(*image), {30, 20 + holder->frame().origin.y});
}

ui::Point JXLaunchPadViewController::flyInPoint(ui::Point start, ui::Size viewSize, double t) {
  t = std::clamp(t, 0.0, 1.0);
  ui::Point control{viewSize.width / 2, 0}, end{viewSize.width / 2, viewSize.height / 2};
  double a = (1 - t) * (1 - t), b = 2 * (1 - t) * t, c = t * t;
  return {a * start.x + b * control.x + c * end.x, a * start.y + b * control.y + c * end.y};
}

std::shared_ptr<ui::ImageView> JXLaunchPadViewController::flyIn(std::shared_ptr<const platform::Image> image,
                                                                ui::Point start) {
  auto iv = std::make_shared<ui::ImageView>(image);
  iv->setFrame({start.x, start.y, double(image->width), double(image->height)});
  view().addSubview(iv);
  auto size = view().bounds().size;
  followPath(iv, launchpad::kFlyInS, [start, size](double t) { return flyInPoint(start, size, t); });
  return iv;
}

void JXLaunchPadViewController::followPath(const std::shared_ptr<UIImageView>& iv, double seconds,
                                           std::function<ui::Point(double)> at) {
  auto& loop = platform::MainLoop::main();
  uint64_t began = platform::clock().monotonicMs();
  constexpr uint64_t kStepMs = 20;
  const uint64_t totalMs = uint64_t(seconds * 1000);
  std::weak_ptr<ui::ImageView> weak = iv;
  auto timer = std::make_shared<platform::MainLoop::TimerId>(0);
  *timer = loop.addTimer(
      kStepMs,
      [weak, at = std::move(at), began, totalMs, timer, &loop] {
        auto v = weak.lock();
        double t = double(platform::clock().monotonicMs() - began) / totalMs;
        if (v) {
          auto p = at(t);
          auto f = v->frame();
          v->setFrame({p.x, p.y, f.size.width, f.size.height});
        }
        if (t >= 1 || !v) {
          loop.cancelTimer(*timer);
          if (v) v->removeFromSuperview();
        }
      },
      kStepMs);
}
