// Logging stores off (one or all, counted until every store confirmed with
// "LogoutIsComplete"), deleting a store, and the session question both ask
// first when a remote session of the store is running.
#include <memory>

#include "auth/manager/authentication_manager.h"
#include "auth/token/device_manager.h"
#include "base/ascii.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/notification_center.h"
#include "platform/url_loading.h"
#include "store/store.h"
#include "store/store_log.h"
#include "store/store_manager.h"

namespace {

// Work that may have to wait for the user is parked in postSessionBlock_ and runs at once or when
// the session alert is answered. Logging off then counts storesLoggingOut_ down with each
// "LogoutIsComplete"; the last one ends the authentication contexts and the card, saves the stores
// and starts a timer for the finish. The finish waits for a running card log-off before it calls
// the caller's block. Deferred callbacks check alive_ before they touch the manager, and logoutMu_
// guards the count.
constexpr uint64_t kOverlayDelayMs = 100;
constexpr uint64_t kSmartCardOverlayDelayMs = 3000;
constexpr const char* kLogoutIsComplete = "LogoutIsComplete";

std::string text(const char* key) { return platform::localizedString(key); }

}  // namespace

// The manager answers the session alert through this: it is no alert
// delegate itself.
class StoreManager::SessionAlertAnswer : public platform::ui::AlertViewDelegate {
 public:
  explicit SessionAlertAnswer(StoreManager& manager) : manager_(manager) {}
  // Every way the alert goes (a button, or a dismissal without one) ends here.
  void didDismissWithButtonIndex(platform::ui::AlertView&, int index) override {
    manager_.alertViewClickedButtonAtIndex(index);
  }

 private:
  StoreManager& manager_;
};

void StoreManager::observeLogoutIsComplete() {
  // Held weakly, so a notification that arrives after the manager has gone is dropped before this
  // is touched.
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  observers_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
      kLogoutIsComplete, [this, alive](const platform::Notification&) {
        auto a = alive.lock();
        if (a && a->load()) logoutIsComplete();
      }));
}

// A store counts as running if one of its applications is, or if a session view is present whose
// user context carries the store's UUID. A null store and a web-interface store never do.
bool StoreManager::doesStoreHaveRunningApps(const Store* store) {
  if (!store || store->storeType() == kStoreTypeWebInterface) return false;
  if (store->applicationServices)
    for (auto& app : store->applicationServices->fullAppList())
      if (app && app->isRunning()) return true;
  auto& links = storeLinks();
  const Store* context = links.sessionUserContext ? links.sessionUserContext() : nullptr;
  // An empty context UUID is rejected first, so it cannot match a store whose own UUID is empty.
  if (!context || context->storeUUID.empty() || !base::equalsIgnoringCase(context->storeUUID, store->storeUUID))
    return false;
  return links.isSessionViewPresent && links.isSessionViewPresent();
}

// --- the session question ---------------------------------------------------------------------

void StoreManager::showSessionAlert() {
  if (!sessionAlertAnswer_) sessionAlertAnswer_ = std::make_shared<SessionAlertAnswer>(*this);
  if (sessionAlert_) sessionAlert_->setDelegate(nullptr);  // an older question no longer answers
  // The button order fixes the indexes alertViewClickedButtonAtIndex tests: 0 cancel, 1 log out, 2
  // disconnect. Both places must change together.
  sessionAlert_ = std::make_shared<platform::ui::AlertView>(
      text("StoreLogoutMessageTitleKey"), text("StoreLogoutMessageKey"), sessionAlertAnswer_.get(), std::string(),
      std::vector<std::string>{text("CancelButtonText"), text("LogoutButtonText"), text("DisconnectButtonText")});
  sessionAlert_->show();
}

// If the question is shown, the block later receives storeToLogout_ and not this argument, so
// callers set that field first. A block still waiting from an earlier question is replaced.
void StoreManager::handleStoreActiveSessions(const StorePtr& store, PostSessionBlock block) {
  postSessionBlock_ = std::move(block);
  if (doesStoreHaveRunningApps(store.get())) {
    showSessionAlert();
    return;
  }
  // The block is moved out before it runs, so one that opens a new question can park its own block
  // without having it cleared here.
  auto run = std::move(postSessionBlock_);
  postSessionBlock_ = nullptr;
  if (run) run(store);
}

// Makes no check of its own: a non-null store means the caller has already found a running
// session. With null the block runs at once and gets null.
void StoreManager::alertIfActiveSessionForStore(const StorePtr& store, PostSessionBlock block) {
  postSessionBlock_ = std::move(block);
  if (store) {
    storeToLogout_ = store;
    showSessionAlert();
    return;
  }
  auto run = std::move(postSessionBlock_);
  postSessionBlock_ = nullptr;
  if (run) run(nullptr);
}

void StoreManager::alertViewClickedButtonAtIndex(int index) {
  // The alert is still inside its own dismissal: it goes on a later turn.
  if (auto done = std::move(sessionAlert_)) platform::MainLoop::main().post([done] {});
  sessionAlert_ = nullptr;
  auto run = std::move(postSessionBlock_);
  postSessionBlock_ = nullptr;
  // The waiting block has already been taken out of the member, so leaving here discards it.
  if (index == 0) return;  // cancel: nothing is logged off
  if (index == 1) logOutStoreSession();
  if (index == 2) disconnectStoreSession();
  // The session is logged out or disconnected before the block runs, so the store's own logout
  // comes after it.
  if (run) run(storeToLogout_);
}

void StoreManager::logOutStoreSession() {
  // Set only when the user chooses to log the session out; logoutIsCompleteDelayed clears it.
  isLoggingOut_ = true;
  auto& logout = storeLinks().sessionLogout;
  if (storeLinked(logout, "ZoxSdkSession logout")) logout();
}

void StoreManager::disconnectStoreSession() {
  auto& disconnect = storeLinks().sessionDisconnect;
  if (storeLinked(disconnect, "ZoxSdkSession disconnect")) disconnect();
}

// --- logout ----------------------------------------------------------------------------------------

void StoreManager::logoutStore(const StorePtr& store) {
  // A store that is already logged off still confirms, because logoutAllStores counts it too;
  // without this post the count would not reach 0.
  if (store && !store->isLoggedIn()) {
    platform::NotificationCenter::defaultCenter().post(kLogoutIsComplete);
    return;
  }
  if (!store) return;
  store->logout();
  deleteCookiesForAddress(store->address);
  if (store->storeType() == kStoreTypeStoreServicesViaLegacyGateway && store->defaultGateway &&
      !store->defaultGateway->empty())
    deleteCookiesForAddress(store->defaultGateway);
  updateSSOsharedData(*store, false);
}

void StoreManager::logoutSingleStore(const StorePtr& store) {
  {
    std::lock_guard lk(logoutMu_);
    // Set before any logout starts, since a confirmation can arrive while logoutStore is still
    // running.
    storesLoggingOut_ = 1;
  }
  storeToLogout_ = store;
  handleStoreActiveSessions(store, [this](const StorePtr& s) { logoutStore(s); });
}

// The count covers the whole list, logged on or not. One question is asked for all stores, about
// the last one found with a running session, and the answer applies to the whole list.
void StoreManager::logoutAllStores(std::function<void()> completion) {
  size_t count;
  {
    std::lock_guard lk(logoutMu_);
    storesLoggingOut_ = uint32_t(storeList_.size());
    count = storeList_.size();
  }
  logoffBlock_ = std::move(completion);
  StorePtr running;
  for (auto& s : storeList_)
    if (doesStoreHaveRunningApps(s.get())) running = s;
  alertIfActiveSessionForStore(running, [this](const StorePtr&) {
    auto stores = storeList_;  // a logout may change the list
    for (auto& s : stores) logoutStore(s);
  });
  // No store will confirm anything: finish as the last confirmation would.
  if (count == 0) {
    // With no stores the loops inside do nothing, but the smart card is still logged off.
    logoutAuthManagerAndSmartCardIfRequired();
    writeStores();
    logoutIsCompleteOnMainThread();
  }
}

uint32_t StoreManager::storesLoggingOut() const {
  std::lock_guard lk(logoutMu_);
  return storesLoggingOut_;
}

void StoreManager::logoutIsComplete() {
  auto& main = platform::MainLoop::main();
  if (!main.isLoopThread()) {
    // The posting thread waits here until the main loop has handled the confirmation.
    main.sync([this] { logoutIsComplete(); });
    return;
  }
  {
    std::lock_guard lk(logoutMu_);
    // Deleting a store sets no count, so its confirmation can find 0 and is ignored; otherwise the
    // unsigned count would wrap around to 4294967295.
    if (storesLoggingOut_ == 0) return;
    // With three stores the count goes 3, 2, 1 and returns each time; the confirmation that
    // reaches 0 goes on.
    if (--storesLoggingOut_ != 0) return;
  }
  // The lock is already released, so the hooks called from here do not run under it.
  logoutAuthManagerAndSmartCardIfRequired();
  writeStores();
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  main.post([this, alive] {
    auto a = alive.lock();
    if (a && a->load()) logoutIsCompleteOnMainThread();
  });
}

// Ends the authentication context of each logged-off store. The card is shared, so it stays logged
// on while a store that uses it is still logged on.
void StoreManager::logoutAuthManagerAndSmartCardIfRequired() {
  auto& links = storeLinks();
  bool cardStillUsed = false;
  for (auto& s : storeList_) {
    if (!s->isLoggedIn()) {
      if (storeLinked(links.logoffForStore, "AuthenticationManager logoffForStore")) links.logoffForStore(*s);
    } else if (s->useSmartcardAuth) {
      cardStillUsed = true;
    }
  }
  if (cardStillUsed) return;
  if (!storeLinked(links.logOffSmartcard, "DivaApi logOffSmartcard")) return;
  if (!smartCardQueue_) smartCardQueue_ = std::make_unique<platform::SerialQueue>("SmartCardLogoff");
  // Off the main thread: the card's own screens may take their time. The
  // completion waits for it, so that what follows the logout (the caller's
  // block, the overlay's end) never runs while the card is still logged on
  // and its server still routed.
  ++cardLogOffsRunning_;
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  // The hook is copied into the task, so the worker does not read the shared links.
  smartCardQueue_->async([this, alive, logOff = links.logOffSmartcard] {
    if (auto error = logOff()) STORE_LOG(2, "ERROR: smart card log-off: %s", error->description().c_str());
    platform::MainLoop::main().post([this, alive] {
      auto a = alive.lock();
      if (!a || !a->load()) return;
      // Finishes only if the timer has already fired and found the card busy; otherwise the
      // timer's own call does it.
      if (--cardLogOffsRunning_ > 0 || !completionWaitsForCard_) return;
      completionWaitsForCard_ = false;
      logoutIsCompleteDelayed();
    });
  });
}

void StoreManager::logoutIsCompleteOnMainThread() {
  auto& links = storeLinks();
  if (storeLinked(links.hideLoggingOutAlert, "JXAppLauncher hideLoggingOutAlert")) links.hideLoggingOutAlert();
  if (storeLinked(links.showOverlay, "ApplicationDelegate showOverlay")) links.showOverlay("StoreItemPleaseWait");
  bool smartCard = false;
  // Logged-off stores count as well, since by now the card's stores have normally been logged off.
  // One card store is enough to raise the delay from 100 ms to 3000 ms.
  for (auto& s : storeList_) smartCard = smartCard || s->useSmartcardAuth;
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  platform::MainLoop::main().addTimer(smartCard ? kSmartCardOverlayDelayMs : kOverlayDelayMs, [this, alive] {
    auto a = alive.lock();
    if (a && a->load()) logoutIsCompleteDelayed();
  });
}

// Called by the timer and, if needed, again by the card log-off. With a log-off of 5 seconds the
// timer at 3 seconds only sets the flag, and the call after the log-off finishes.
void StoreManager::logoutIsCompleteDelayed() {
  if (cardLogOffsRunning_ > 0) {
    STORE_LOG(4, "waiting for the smart card's log-off");
    completionWaitsForCard_ = true;
    return;
  }
  isLoggingOut_ = false;
  auto& end = storeLinks().endOverlay;
  if (storeLinked(end, "ApplicationDelegate endOverlay")) end();
  callLogoffBlock();
}

void StoreManager::callLogoffBlock() {
  // Moved out first, so the block runs once and may itself start another logout.
  auto run = std::move(logoffBlock_);
  logoffBlock_ = nullptr;
  if (run) run();
}

// --- delete ------------------------------------------------------------------------------------------

void StoreManager::deleteStore(const StorePtr& store, std::function<void()> postDeleteStoreBlock) {
  deleteBlock_ = std::move(postDeleteStoreBlock);
  storeToLogout_ = store;
  handleStoreActiveSessions(store, [this](const StorePtr& doomed) {
    if (!doomed) return;
    // A session that is still there after the question is disconnected before the store goes.
    if (doesStoreHaveRunningApps(doomed.get())) disconnectStoreSession();
    // Read before the logout and removal, so that the comparison below uses the store that was
    // last used when the deletion began.
    StorePtr lastUsed = lastUsedStore();
    // Logout comes first, while the store is still in the list and its authentication context
    // still exists.
    logoutStore(doomed);
    AuthenticationManager::sharedAuthenticationManager().deleteContextForStore(*doomed);
    removeStore(*doomed);
    // The UUID is compared as well, because the last used store may be another object for the same
    // store.
    if (lastUsed && (lastUsed == doomed || lastUsed->storeUUID == doomed->storeUUID)) {
      setActiveStore(nullptr);
      resetLastUsedStore();
      platform::NotificationCenter::defaultCenter().post("StoreManagerActiveStoreDidChangeNotification");
    }
    auto run = std::move(deleteBlock_);
    deleteBlock_ = nullptr;
    if (run) run();
  });
}

// An address that is missing, empty or not a URL is skipped without an error.
void StoreManager::deleteCookiesForAddress(const std::optional<std::string>& address) {
  if (!address || address->empty() || !platform::splitUrl(*address)) return;
  platform::CookieStore::shared()->deleteCookiesForUrl(*address);
}

// --- device state -------------------------------------------------------------------------------------

bool StoreManager::checkForDeviceState(Store& store) {
  auto state = DeviceManager::sharedDeviceManager().checkDeviceStateForStore(store);
  // Only these two exact texts stop the store; no state at all, or another one, lets it through.
  if (state && (*state == "Lock" || *state == "Wipe")) {
    Store::showAlertViewWithTitle(text("AccountLockedTitle"), text("AccountLockedMessage"));
    return false;
  }
  return true;
}
