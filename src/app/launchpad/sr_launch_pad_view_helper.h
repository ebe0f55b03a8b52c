#pragma once
// The launch pad's helper for an imported service record: once the import
// has listed its store, it walks the owner through logging on to it (the
// store is announced at once, shown 0.5 s later, logged on 0.5 s after
// that) and puts the wait overlay up around the gateway part of that logon.
// It also passes changes of network reachability on to the session SDK.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/notification_center.h"

class Store;
class SRLaunchPadViewHelper;
namespace platform {
class Reachability;
namespace ui {
class ViewController;
}
}  // namespace platform

class SRLaunchPadViewHelperDelegate {
 public:
  virtual ~SRLaunchPadViewHelperDelegate() = default;
  // The store has been imported; isWelcomeView is always NO.
  virtual void storeNotified(SRLaunchPadViewHelper& helper, const std::shared_ptr<Store>& store,
                             bool isWelcomeView) = 0;
  virtual void loginToStore(SRLaunchPadViewHelper& helper, const std::shared_ptr<Store>& store) = 0;
  virtual void initBladeForStoreDisplay(SRLaunchPadViewHelper& helper) = 0;
  virtual platform::ui::ViewController* activeViewController(SRLaunchPadViewHelper& helper) = 0;
};

class SRLaunchPadViewHelper {
 public:
  SRLaunchPadViewHelper();
  ~SRLaunchPadViewHelper();
  SRLaunchPadViewHelper(const SRLaunchPadViewHelper&) = delete;
  SRLaunchPadViewHelper& operator=(const SRLaunchPadViewHelper&) = delete;

  SRLaunchPadViewHelperDelegate* delegate() const { return delegate_; }
  void setDelegate(SRLaunchPadViewHelperDelegate* d) { delegate_ = d; }
  int wifiStatus() const;
  void setWifiStatus(int status);

  void serviceRecordImportComplete(const platform::Notification& n);
  // Has the delegate show the store, then arms the overlay and asks for the
  // logon 0.5 s later.
  void launchLogin(const std::shared_ptr<Store>& store);
  void addSRLoginNotification(const std::shared_ptr<Store>& store);
  void reachabilityChanged(const platform::Notification& n);

  // Where a changed status goes; by default the application's session.
  std::function<void(int status)> networkReachabilityChangedToStatus;
  // The wait overlay; by default the application delegate's.
  std::function<void(const std::string& messageKey)> showOverlay;
  std::function<void()> hideOverlay;

 private:
  void startOverlay();
  void endOverlay();

  SRLaunchPadViewHelperDelegate* delegate_ = nullptr;
  std::shared_ptr<bool> alive_;  // delayed steps end with the helper
  std::unique_ptr<platform::Reachability> wifiReachability_;
  mutable std::mutex mu_;  // the overlay observers and the status; posters may be on any thread
  int wifiStatus_ = 0;
  platform::NotificationCenter::Token importToken_ = 0, reachabilityToken_ = 0, startToken_ = 0, endToken_ = 0;
};
