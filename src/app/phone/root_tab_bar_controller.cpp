#include "app/phone/root_tab_bar_controller.h"

#include "app/app_log.h"
#include "app/application_delegate.h"
#include "app/launchpad/blade_view_controller.h"
#include "app/launchpad/jx_account_switcher_view_controller.h"
#include "app/launchpad/jx_launch_pad_view_controller.h"
#include "app/phone/root_view_controller_iphone.h"
#include "app/review/review_prompt.h"
#include "app/settings/settings_view_controller.h"
#include "app/store_editor/edit_store_controller.h"
#include "app/stores/jx_store_list_view_controller.h"
#include "app/web/web_interface_store_view_controller.h"
#include "app/welcome/welcome_view_controller_iphone.h"
#include "platform/device_environment.h"
#include "platform/localized_strings.h"
#include "platform/resource_images.h"
#include "platform/ui/alert.h"
#include "platform/ui/animation.h"
#include "store/catalogue/jx_application_services.h"
#include "store/store.h"
#include "store/store_manager.h"

namespace ui = platform::ui;

namespace {

std::string text(const std::string& key) { return platform::localizedString(key); }

bool activeStoreHasFavourites() {
  auto active = StoreManager::sharedStoreManager().activeStore();
  auto catalogue = active ? std::dynamic_pointer_cast<JXApplicationServices>(active->applicationServices) : nullptr;
  return catalogue && !catalogue->recentAppList().empty();
}

std::shared_ptr<Store> listedStore(const void* sender) {
  for (auto& s : StoreManager::sharedStoreManager().storeList())
    if (s.get() == sender) return s;
  return nullptr;
}

// The welcome or the store editor is what the user sees: a web store waits.
template <typename T>
bool shows(ui::ViewController* vc) {
  if (!vc) return false;
  if (dynamic_cast<T*>(vc)) return true;
  auto* nav = dynamic_cast<ui::NavigationController*>(vc);
  return nav && dynamic_cast<T*>(nav->topViewController());
}

}  // namespace

bool RootTabBarController::drawsTabArrow() {
  return platform::DeviceEnvironment::current().systemVersionComponent(0) < 7;
}

RootTabBarController::RootTabBarController() {
  if (drawsTabArrow()) tabTip = std::make_shared<ui::ImageView>(platform::resourceImage("TabBarPoint.png"));
  srLaunchPadViewHelper = std::make_shared<SRLaunchPadViewHelper>();
  srLaunchPadViewHelper->setDelegate(this);
  // The store list reaches the phone's tab bar through these.
  std::weak_ptr<bool> alive = alive_;
  auto& hooks = storelist::phoneTabs();
  hooks.showAppListOrFavoriteTab = [this, alive] {
    if (auto a = alive.lock(); a && *a) showAppListOrFavoriteTab();
  };
  hooks.animateArrowIndicatorToIndex = [this, alive](int i) {
    if (auto a = alive.lock(); a && *a) animateArrowIndicatorToIndex(i);
  };
}

RootTabBarController::~RootTabBarController() {
  *alive_ = false;
  storelist::phoneTabs() = {};
  observers_.clear();
  for (auto t : senderObservers_) platform::NotificationCenter::defaultCenter().removeObserver(t);
  if (srLaunchPadViewHelper) srLaunchPadViewHelper->setDelegate(nullptr);
  if (delegate() == bladeViewController.get()) setDelegate(nullptr);
}

void RootTabBarController::observe(const char* name,
                                   void (RootTabBarController::*action)(const platform::Notification&)) {
  std::weak_ptr<bool> alive = alive_;
  senderObservers_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
      name, [this, alive, action](const platform::Notification& n) {
        if (auto a = alive.lock(); a && *a) (this->*action)(n);
      }));
}

void RootTabBarController::loadView() {
  TabBarController::loadView();
  auto size = platform::DeviceEnvironment::current().screenBounds().size;
  view().setFrame({0, 0, size.width, size.height});
}

void RootTabBarController::viewDidLoad() {
  if (tabTip) tabBar().addSubview(tabTip);
  observers_.add("LaunchWIStoreNotification", [this] { launchWIStore(); });
  observers_.add("Logout", [this] { logoutAllStores(); });
  observe("LoginToStore", &RootTabBarController::loginToStore);
  observe("DeleteStore", &RootTabBarController::deleteStore);
  addViewControllers();
  makeSelectedTabTheNav();
}

void RootTabBarController::addViewControllers() {
  favoritesViewController = std::make_shared<RootViewController_iPhone>(phone::kRootLayout);
  favoritesViewController->rootTabBarController = this;
  favoritesNavController = std::make_shared<ui::NavigationController>(favoritesViewController);
  favoritesNavController->tabBarItem() = favoritesViewController->tabBarItem();

  bladeViewController = std::make_shared<BladeViewController>(blade::kLayout);
  bladeNavController = std::make_shared<ui::NavigationController>(bladeViewController);
  bladeNavController->tabBarItem().image = platform::resourceImage("80-shopping-cart");
  bladeNavController->tabBarItem().title = text("PublishedItemsScreenTitleKey");

  settingsViewController = std::make_shared<SettingsViewController>();
  settingsNavController = std::make_shared<ui::NavigationController>(settingsViewController);
  settingsNavController->tabBarItem().image = platform::resourceImage(SettingsViewController::kTabImage);
  settingsNavController->tabBarItem().title = text("SettingsTabTitleKey");

  setViewControllers({favoritesNavController, bladeNavController, settingsNavController});
  setDelegate(bladeViewController.get());
}

void RootTabBarController::showAppListOrFavoriteTab() {
  int index = activeStoreHasFavourites() ? phone::kFavoritesTab : phone::kStoreTab;
  setSelectedIndex(index);
  animateArrowIndicatorToIndex(index);
  makeSelectedTabTheNav();
}

void RootTabBarController::animateArrowIndicatorToIndex(int index) {
  if (!tabTip) return;
  auto& items = tabBar().items;
  if (items.empty()) {
    tabTip->removeFromSuperview();
    return;
  }
  double segment = view().bounds().size.width / double(items.size());
  auto size = tabTip->frame().size;
  auto tip = tabTip;
  ui::Animator::animate(phone::kArrowAnimationS, [tip, segment, index, size] {
    tip->setFrame({segment * 0.5 + segment * index - size.width * 0.5, -5, size.width, size.height});
  });
}

ui::NavigationController* RootTabBarController::selectedNav() const {
  return dynamic_cast<ui::NavigationController*>(selectedViewController());
}

void RootTabBarController::makeSelectedTabTheNav() {
  auto* app = ApplicationDelegate::sharedInstance();
  auto* nav = selectedNav();
  if (app && nav) app->setNav(std::static_pointer_cast<ui::NavigationController>(nav->shared_from_this()));
}

void RootTabBarController::viewWillAppear(bool) {
  animateArrowIndicatorToIndex(selectedIndex());
}

void RootTabBarController::viewDidAppear(bool) {
  platform::NotificationCenter::defaultCenter().post(launchpad::kDidAppear);
  if (PortivoReviewTrigger::sharedTrigger().wasTriggerSetOff()) presentRatingsAndReviewPopover();
}

// --- the application's store requests

void RootTabBarController::launchWIStore() {
  APP_LOG(6, "Entry.");
  auto* nav = selectedNav();
  ui::ViewController* visible = nav ? nav->visibleViewController() : nullptr;
  if (shows<WelcomeViewController_iPhone>(visible) || shows<EditStoreController>(visible)) {
    later_.after(phone::kWebStoreRetryMs, [this] { launchWIStore(); });
    return;
  }
  if (!nav) return;
  auto web = JXWebPortivoViewController::initWithNibName(JXWebPortivoViewController::kLayoutPhone);
  nav->popViewController(false);
  nav->pushViewController(web, true);
  int off = selectedIndex() == phone::kFavoritesTab ? phone::kStoreTab : phone::kFavoritesTab;
  tabBar().items[size_t(off)].enabled = false;
}

void RootTabBarController::logoutAllStores() {
  APP_LOG(6, "Entry.");
  std::weak_ptr<bool> alive = alive_;
  StoreManager::sharedStoreManager().logoutAllStores([this, alive] {
    if (auto a = alive.lock(); !a || !*a) return;
    if (auto* nav = selectedNav(); nav && dynamic_cast<JXAccountSwitcherViewController*>(nav->topViewController()))
      nav->popViewController(true);
    later_.async([] {
      std::string message = text("StoreLoggedOffMessageKey");
      auto alert = std::make_shared<ui::AlertView>("", message, nullptr, text("OkButtonText"));
      ui::AlertView::showUntilDismissed(alert);
      APP_LOG(4, "Display alert. message: %@.", message.c_str());
    });
  });
}

void RootTabBarController::loginToStore(const platform::Notification& n) { loginStore(listedStore(n.sender)); }

void RootTabBarController::loginStore(const std::shared_ptr<Store>& store) {
  APP_LOG(6, "Entry.");
  if (!store) return;
  std::weak_ptr<Store> weak = store;
  StoreManager::sharedStoreManager().loginToStore(store, [weak] {
    auto s = weak.lock();
    if (!s || !s->isLoggedIn()) return;
    platform::NotificationCenter::defaultCenter().post(switcher::kActiveStoreDidChange, s.get());
  });
}

void RootTabBarController::deleteStore(const platform::Notification& n) {
  APP_LOG(6, "Entry.");
  auto& manager = StoreManager::sharedStoreManager();
  if (auto* nav = selectedNav()) {
    if (manager.storeCount() == 1) nav->popToRootViewController(false);
    else nav->popViewController(false);
  }
  if (auto store = listedStore(n.sender)) manager.deleteStore(store, nullptr);
}

void RootTabBarController::presentRatingsAndReviewPopover() {
  if (selectedIndex() != phone::kSettingsTab) {
    setSelectedIndex(phone::kSettingsTab);
    makeSelectedTabTheNav();
  }
  if (settingsViewController) settingsViewController->presentRatingsAndReviewPopover();
}

// --- the service-record helper's calls

void RootTabBarController::storeNotified(SRLaunchPadViewHelper&, const std::shared_ptr<Store>&, bool) {
  auto* app = ApplicationDelegate::sharedInstance();
  auto nav = app ? app->nav() : nullptr;
  if (nav && shows<WelcomeViewController_iPhone>(nav->presentedViewController()))
    nav->dismissViewController(true);
}

void RootTabBarController::initBladeForStoreDisplay(SRLaunchPadViewHelper&) {
  if (selectedIndex() != phone::kSettingsTab) return;
  setSelectedIndex(phone::kStoreTab);
  makeSelectedTabTheNav();
}

void RootTabBarController::loginToStore(SRLaunchPadViewHelper&, const std::shared_ptr<Store>& store) {
  loginStore(store);
}

ui::ViewController* RootTabBarController::activeViewController(SRLaunchPadViewHelper&) {
  auto* nav = selectedNav();
  return nav ? nav->topViewController() : nullptr;
}
