/*
 * Carries an imported store from the import notification to its logon through delayed steps on the
 * main loop, calling the delegate at each stage. The overlay follows a chain of one-shot
 * observers: asking for the logon arms the start, and the start arms the end. Separately,
 * reachability notifications are compared with the last known status and only changes are passed
 * on. One mutex guards that status and the overlay's tokens, and it is released before the
 * delegate or a callback is called.
 */
#include "app/launchpad/sr_launch_pad_view_helper.h"

#include "app/app_log.h"
#include "app/application_delegate.h"
#include "auth/manager/authentication_manager.h"
#include "platform/main_loop.h"
#include "platform/reachability.h"
#include "sdk/zox_sdk_session.h"
#include "store/discovery/service_record_manager.h"
#include "store/store.h"
#include "store/store_manager.h"

namespace {

constexpr uint64_t kStepMs = 500;

// A delayed step that does nothing once the helper has gone.
void after(const std::shared_ptr<bool>& alive, std::function<void()> step) {
  // The timer holds the flag weakly, so a step still waiting when the helper is destroyed finds it
  // gone or false and does nothing.
  std::weak_ptr<bool> weak = alive;
  platform::MainLoop::main().addTimer(kStepMs, [weak, step = std::move(step)] {
    if (auto a = weak.lock(); a && *a) step();
  });
}

}  // namespace

SRLaunchPadViewHelper::SRLaunchPadViewHelper() : alive_(std::make_shared<bool>(true)) {
  // These defaults look the application up at each call and do nothing without one. They are in
  // place before the observers below are added, so an early notification finds them set.
  networkReachabilityChangedToStatus = [](int status) {
    auto* app = ApplicationDelegate::sharedInstance();
    if (auto session = app ? app->session() : nullptr) session->networkReachabilityChangedToStatus(status);
  };
  showOverlay = [](const std::string& key) {
    if (auto* app = ApplicationDelegate::sharedInstance()) app->showOverlay(key);
  };
  hideOverlay = [] {
    if (auto* app = ApplicationDelegate::sharedInstance()) app->endOverlay();
  };
  auto& nc = platform::NotificationCenter::defaultCenter();
  importToken_ = nc.addObserver(kServiceRecordImportCompleteNotification,
                                [this](const platform::Notification& n) { serviceRecordImportComplete(n); });
  reachabilityToken_ = nc.addObserver(platform::kZoxSdkNetworkReachabilityChangedNotification,
                                      [this](const platform::Notification& n) { reachabilityChanged(n); });
  wifiReachability_ = platform::Reachability::forLocalWiFi();
  if (wifiReachability_) {
    wifiReachability_->startNotifier(&nc, &platform::MainLoop::main());
    // Seeds the known status, so that a first notification reporting the same value is not passed
    // on as a change.
    wifiStatus_ = int(wifiReachability_->currentReachabilityStatus());
  }
}

SRLaunchPadViewHelper::~SRLaunchPadViewHelper() {
  *alive_ = false;
  if (wifiReachability_) wifiReachability_->stopNotifier();
  auto& nc = platform::NotificationCenter::defaultCenter();
  std::lock_guard lk(mu_);
  // A token of 0 means no observer is registered. The others captured this and must be removed
  // before the helper goes.
  for (auto t : {importToken_, reachabilityToken_, startToken_, endToken_})
    if (t) nc.removeObserver(t);
}

int SRLaunchPadViewHelper::wifiStatus() const {
  std::lock_guard lk(mu_);
  return wifiStatus_;
}

void SRLaunchPadViewHelper::setWifiStatus(int status) {
  std::lock_guard lk(mu_);
  // Nothing is passed on here, but the next notification is compared with this value: after
  // setting 2, a report of 2 counts as no change.
  wifiStatus_ = status;
}

void SRLaunchPadViewHelper::serviceRecordImportComplete(const platform::Notification& n) {
  auto* imported = static_cast<const Store*>(n.sender);
  // The sender is used only for its UUID; the later steps work with the list's own shared pointer,
  // which their timers hold through the waits.
  auto store = imported ? StoreManager::sharedStoreManager().storeForUUID(imported->storeUUID) : nullptr;
  if (!store) {
    APP_LOG(2, "ERROR: the imported store is not in the store list.");
    return;
  }
  if (delegate_) delegate_->storeNotified(*this, store, false);
  AuthenticationManager::sharedAuthenticationManager().transferCurrentContextToStore(store);
  after(alive_, [this, store] { launchLogin(store); });
}

void SRLaunchPadViewHelper::launchLogin(const std::shared_ptr<Store>& store) {
  if (delegate_) delegate_->initBladeForStoreDisplay(*this);
  after(alive_, [this, store] { addSRLoginNotification(store); });
}

void SRLaunchPadViewHelper::addSRLoginNotification(const std::shared_ptr<Store>& store) {
  {
    std::lock_guard lk(mu_);
    // One armed start at a time: a logon that never posted one leaves it armed.
    if (!startToken_)
      startToken_ = platform::NotificationCenter::defaultCenter().addObserver(
          kSRStartOverlay, [this](const platform::Notification&) { startOverlay(); });
  }
  // Called after the observer is armed, so a start posted during the logon is caught, and outside
  // the lock, because startOverlay takes the same mutex.
  if (delegate_) delegate_->loginToStore(*this, store);
}

void SRLaunchPadViewHelper::startOverlay() {
  auto& nc = platform::NotificationCenter::defaultCenter();
  {
    std::lock_guard lk(mu_);
    if (!startToken_) return;
    nc.removeObserver(startToken_);
    startToken_ = 0;
    // The end is armed under the same lock and before the overlay is shown, so an end that follows
    // at once is not missed.
    if (!endToken_)
      endToken_ = nc.addObserver(kSREndOverlay, [this](const platform::Notification&) { endOverlay(); });
  }
  APP_LOG(6, "Turning on overlay");
  if (showOverlay) showOverlay("EditStoreLoadingStoreKey");
}

void SRLaunchPadViewHelper::endOverlay() {
  {
    std::lock_guard lk(mu_);
    // The end observer exists only after a start, and a second end finds 0 here, so each overlay
    // shown is hidden once.
    if (!endToken_) return;
    platform::NotificationCenter::defaultCenter().removeObserver(endToken_);
    endToken_ = 0;
  }
  APP_LOG(6, "Turning off overlay");
  if (hideOverlay) hideOverlay();
}

void SRLaunchPadViewHelper::reachabilityChanged(const platform::Notification& n) {
  // The sender is checked before the cast, since the notification alone does not prove that it is
  // a Reachability.
  if (!platform::Reachability::isMonitor(n.sender)) return;
  int status = int(static_cast<const platform::Reachability*>(n.sender)->currentReachabilityStatus());
  int was;
  {
    std::lock_guard lk(mu_);
    // Reading and replacing under one lock gives each of two simultaneous notifications its true
    // predecessor.
    was = wifiStatus_;
    wifiStatus_ = status;
  }
  APP_LOG(6, "reachabilityChanged Reachability from %d to %d", was, status);
  if (status != was && networkReachabilityChangedToStatus) networkReachabilityChangedToStatus(status);
}
