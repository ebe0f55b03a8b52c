// The launch pad's store actions: logon from the account switcher, the
// reconnection of the user's running session, log-off of one or every store,
// deletion, the welcome once the last store is gone, and the web-interface
// store.

#include "app/app_log.h"
#include "app/launchpad/jx_account_switcher_view_controller.h"
#include "app/launchpad/jx_launch_pad_view_controller.h"
#include "documents/docs_manager.h"
#include "app/settings.h"
#include "app/web/web_interface_store_view_controller.h"
#include "app/welcome/first_time_use_view_controller.h"
#include "auth/token/ds_util.h"
#include "platform/localized_strings.h"
#include "store/store.h"
#include "store/store_manager.h"
#include "store/store_service.h"

namespace ui = platform::ui;

namespace {

std::string text(const std::string& key) { return platform::localizedString(key); }

// A missing application delegate or navigation controller counts as no welcome on top, so callers
// go on as if it were gone.
bool welcomeOnTop(ApplicationDelegate* app) {
  auto nav = app ? app->nav() : nullptr;
  return nav && dynamic_cast<FirstTimeUseViewController*>(nav->topViewController());
}

}  // namespace

// Compares addresses only and never dereferences sender, so a notification from a store that has
// left the list gives null. The returned shared pointer keeps the store alive through the caller's
// work.
std::shared_ptr<Store> JXLaunchPadViewController::listedStore(const void* sender) const {
  for (auto& s : StoreManager::sharedStoreManager().storeList())
    if (s.get() == sender) return s;
  return nullptr;
}

void JXLaunchPadViewController::loginToStore(const platform::Notification& n) {
  dismissAccountSwitcherPopover();
  // An unlisted sender gives null here, which loginStore ignores; the popover has closed by then
  // either way.
  loginStore(listedStore(n.sender));
}

void JXLaunchPadViewController::loginToStore(SRLaunchPadViewHelper&, const std::shared_ptr<Store>& store) {
  dismissSettingsPopover();
  dismissAccountSwitcherPopover();
  loginStore(store);
}

void JXLaunchPadViewController::accountAddedFromSwitcher() {
  if (!accountSwitcherPopoverVisible) return;
  auto& manager = StoreManager::sharedStoreManager();
  auto added = manager.lastUsedStore();
  // With storeCountAtSwitcher at 2, a count of 3 whose last used store is logged on closes the
  // switcher. A count still at 2, or a store not yet logged on, leaves it open.
  if (manager.storeCount() <= storeCountAtSwitcher || !added || !added->isLoggedIn()) return;
  // The new account's launch pad is what the user waits for: the switcher
  // that added it would cover it.
  dismissAccountSwitcherPopover();
}

void JXLaunchPadViewController::loginStore(const std::shared_ptr<Store>& store) {
  APP_LOG(6, "Entry.");
  if (!store) return;
  // The pending logon holds both weakly: this block does not prolong the store's life, and the
  // launch pad is touched only after its flag proves it is still there.
  std::weak_ptr<Store> weak = store;
  std::weak_ptr<bool> alive = alive_;
  StoreManager::sharedStoreManager().loginToStore(store, [this, weak, alive] {
    APP_LOG(6, "Dispatch: postLoginBlock.");
    auto s = weak.lock();
    auto a = alive.lock();
    // That the block runs is not taken as success: only a store that reports itself logged on goes
    // on to storeLoggedOn.
    if (!s || !s->isLoggedIn() || !a || !*a) return;
    storeLoggedOn(s);
  });
}

void JXLaunchPadViewController::storeLoggedOn(const std::shared_ptr<Store>& s) {
  APP_LOG(6, "Store is logged in.");
  if (DOXUtility_isDocsFeatureEnabled() && ApplicationDelegate::isDeviceiPad() && s->useDSServiceViaLegacyKQEE) {
    APP_LOG(6, "Call openDocs.");
    openDocs();
  }
  APP_LOG(6, "Notify: StoreManagerActiveStoreDidChangeNotification.");
  platform::NotificationCenter::defaultCenter().post(switcher::kActiveStoreDidChange, s.get());
  if (Settings().reconnectLogon) {
    APP_LOG(6, "Start workspace control sessions.");
    std::weak_ptr<Store> weak = s;
    std::weak_ptr<bool> alive = alive_;
    // The session look-up runs from the main loop instead of inside the logon callback. The launch
    // pad or the store may go in between, so both are checked again there.
    platform::MainLoop::main().post([this, weak, alive] {
      auto a = alive.lock();
      if (auto s = weak.lock(); a && *a && s) startWorkspaceControlSessions(s);
    });
  }
}

void JXLaunchPadViewController::startWorkspaceControlSessions() {
  startWorkspaceControlSessions(StoreManager::sharedStoreManager().activeStore());
}

bool JXLaunchPadViewController::startWorkspaceControlSessions(const std::shared_ptr<Store>& store) {
  std::optional<std::vector<std::shared_ptr<MorvathAppResource>>> sessions;
  // A missing store or service leaves sessions unset, which counts as 0 below, just like an empty
  // list.
  if (store)
    if (auto service = store->storeService()) sessions = service->getSessions();
  unsigned long count = sessions ? sessions->size() : 0;
  APP_LOG(6, "startWorkspaceControlSessions number of sessions %lu ", count);
  // Only a lone session is reconnected: with 0 there is nothing to launch, and with 2 or more none
  // is picked. Past this test a count of 1 also proves that store is set and sessions has an
  // element, so both are used unchecked below.
  if (count != 1) {
    APP_LOG(2, "Workspace control, has %lu sessions, don't launch any", count);
    return false;
  }
  auto rxp = store->loadRXPFile(sessions->front());
  bool pad = ApplicationDelegate::isDeviceiPad();
  modalAppLaunchController = JXModalAppLaunchViewController::initWithNibName(
      pad ? JXModalAppLaunchViewController::kLayoutTablet : JXModalAppLaunchViewController::kLayoutPhone, true, rxp);
  // Set before the view is shown, so that whatever it reports from then on has a receiver.
  modalAppLaunchController->delegate = this;
  modalAppLaunchController->showSessionLaunchingViewFromRect({0, 0, 0, 0}, &view());
  return true;
}

void JXLaunchPadViewController::logoutAllStores() {
  APP_LOG(6, "Entry.");
  dismissAccountSwitcherPopover();
  std::weak_ptr<bool> alive = alive_;
  // The completion hands the alert over to the main loop. Both lambdas capture only the weak flag,
  // so a launch pad that has gone by then shows nothing.
  StoreManager::sharedStoreManager().logoutAllStores([alive] {
    platform::MainLoop::main().post([alive] {
      if (auto a = alive.lock(); !a || !*a) return;
      std::string message = text("StoreLoggedOffMessageKey");
      auto alert = std::make_shared<ui::AlertView>("", message, nullptr, text("OkButtonText"));
      ui::AlertView::showUntilDismissed(alert);
      APP_LOG(4, "Display alert. message: %@.", message.c_str());
    });
  });
}

void JXLaunchPadViewController::logoffCurrentStore() {
  auto session = appDelegate ? appDelegate->session() : nullptr;
  // The session on screen is logged out first, before the store list's last used store is logged
  // off.
  if (session && session->isSessionViewPresent()) session->logout();
  auto& manager = StoreManager::sharedStoreManager();
  manager.logoutSingleStore(manager.lastUsedStore());
  APP_LOG(4, "JXLaunchPadViewController - logoffCurrentStore - updateStoreApplications");
  updateStoreApplications();
}

void JXLaunchPadViewController::deleteStore(const platform::Notification& n) {
  APP_LOG(6, "Entry.");
  auto& manager = StoreManager::sharedStoreManager();
  if (accountSwitcherPopoverVisible) {
    // The count is read before the deletion below: 1 means the last store is about to go, so the
    // switcher closes. With 2 or more it stays up and returns to its root screen.
    if (manager.storeCount() == 1) dismissAccountSwitcherPopover();
    else if (accountsNavController) accountsNavController->popToRootViewController(true);
  }
  if (auto store = listedStore(n.sender)) manager.deleteStore(store, nullptr);
}

void JXLaunchPadViewController::storeCountChanged() {
  if (StoreManager::sharedStoreManager().storeCount() > 0) return;
  // Reached only with no store left; the test keeps a second welcome from being put over one
  // already on top.
  if (!welcomeOnTop(appDelegate)) presentWelcomeViewController();
}

void JXLaunchPadViewController::launchWIStore() {
  APP_LOG(6, "Entry.");
  std::weak_ptr<bool> alive = alive_;
  // While the welcome is on top nothing else is touched: each timer runs the whole method again,
  // and popovers, cookies and the web screen wait for the pass that finds it gone.
  if (welcomeOnTop(appDelegate)) {
    // Waits until the welcome has gone.
    platform::MainLoop::main().addTimer(launchpad::kWebStoreRetryMs, [this, alive] {
      if (auto a = alive.lock(); a && *a) launchWIStore();
    });
    return;
  }
  dismissAccountSwitcherPopover();
  dismissSettingsPopover();
  auto store = StoreManager::sharedStoreManager().lastUsedStore();
  DSUtil::deleteCookiesWithURL(store ? store->address : std::nullopt);
  auto web = JXWebPortivoViewController::initWithNibName(JXWebPortivoViewController::kLayoutTablet);
  if (navigationController()) navigationController()->setDelegate(nullptr);
  // The timer's copy of web keeps the new controller alive until the push; if the launch pad goes
  // first, the push is dropped.
  platform::MainLoop::main().addTimer(launchpad::kWebStorePushDelayMs, [this, alive, web] {
    if (auto a = alive.lock(); a && *a) launchWebPortivo(web);
  });
}

void JXLaunchPadViewController::launchWebPortivo(const std::shared_ptr<JXWebPortivoViewController>& web) {
  if (appDelegate && appDelegate->nav()) appDelegate->nav()->pushViewController(web, true);
}

void JXLaunchPadViewController::presentWebPortivoViewController() {
  auto store = StoreManager::sharedStoreManager().lastUsedStore();
  // Only a last used store marked for the web interface gets this screen, pushed without
  // animation.
  if (store && store->useWebInterface && appDelegate && appDelegate->nav())
    appDelegate->nav()->pushViewController(JXWebPortivoViewController::sharedInstance(), false);
}
