// The store's shared small operations: URL translation through the
// authentication manager, the store-services test and the store alerts.

#include <set>

#include "auth/manager/authentication_manager.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/thread.h"
#include "platform/ui/alert.h"
#include "store/store.h"
#include "store/store_log.h"

namespace {

// Keeps an alert shown without waiting until it has gone, and hands its
// buttons on to the caller's delegate. Main thread.
class KeptAlert : public platform::ui::AlertViewDelegate {
 public:
  static void show(std::shared_ptr<platform::ui::AlertView> alert, platform::ui::AlertViewDelegate* delegate) {
    auto keeper = std::shared_ptr<KeptAlert>(new KeptAlert(alert, delegate));
    alert->setDelegate(keeper.get());
    shown().insert(keeper);
    alert->show();
    // No window to show it in: no press will come to let it go.
    if (!alert->isVisible()) {
      alert->setDelegate(delegate);
      shown().erase(keeper);
    }
  }

  void willPresentAlertView(platform::ui::AlertView& a) override {
    if (delegate_) delegate_->willPresentAlertView(a);
  }
  void didPresentAlertView(platform::ui::AlertView& a) override {
    if (delegate_) delegate_->didPresentAlertView(a);
  }
  void clickedButtonAtIndex(platform::ui::AlertView& a, int index) override {
    if (delegate_) delegate_->clickedButtonAtIndex(a, index);
  }
  void willDismissWithButtonIndex(platform::ui::AlertView& a, int index) override {
    if (delegate_) delegate_->willDismissWithButtonIndex(a, index);
  }
  void didDismissWithButtonIndex(platform::ui::AlertView& a, int index) override {
    if (delegate_) delegate_->didDismissWithButtonIndex(a, index);
    a.setDelegate(delegate_);
    // Let go once the loop is past the alert's own call.
    std::shared_ptr<KeptAlert> self;
    for (auto& k : shown())
      if (k.get() == this) self = k;
    if (!self) return;
    shown().erase(self);
    platform::MainLoop::main().post([self = std::move(self)] {});
  }
  bool shouldEnableFirstOtherButton(platform::ui::AlertView& a) override {
    return delegate_ ? delegate_->shouldEnableFirstOtherButton(a) : true;
  }

 private:
  KeptAlert(std::shared_ptr<platform::ui::AlertView> alert, platform::ui::AlertViewDelegate* delegate)
      : alert_(std::move(alert)), delegate_(delegate) {}
  // The alerts on screen; lives for the process.
  static std::set<std::shared_ptr<KeptAlert>>& shown() {
    static auto* alerts = new std::set<std::shared_ptr<KeptAlert>>();
    return *alerts;
  }

  std::shared_ptr<platform::ui::AlertView> alert_;
  platform::ui::AlertViewDelegate* delegate_;
};

}  // namespace

std::optional<std::string> Store::getTranslatedURLForURL(const std::string& url,
                                                         std::optional<base::Error>* error) const {
  auto translated = AuthenticationManager::sharedAuthenticationManager().translatedURLWithDirectURL(url);
  if (translated) return translated;
  STORE_LOG(2, "ERROR: %s: %s", kTranslateErrorDomain, kTranslateErrorReason);
  if (error) *error = base::Error(kTranslateErrorDomain, 0, kTranslateErrorReason);
  return std::nullopt;
}

std::string Store::getTranslatedURLForURL(const std::string& url) const {
  return AuthenticationManager::sharedAuthenticationManager().translatedURLWithDirectURL(url).value_or(url);
}

bool Store::isBazarra() const {
  auto type = storeType();
  return type == kStoreTypeStoreServices || type == kStoreTypeStoreServicesViaLegacyGateway;
}

std::shared_ptr<platform::ui::AlertView> Store::showAlertViewWithTitle(const std::string& title,
                                                                       const std::string& message, int tag,
                                                                       platform::ui::AlertViewDelegate* delegate) {
  auto alert = std::make_shared<platform::ui::AlertView>(
      title, message, delegate, std::string(),
      std::vector<std::string>{platform::localizedString("OkButtonText")});
  if (tag >= 0) alert->setTag(tag);
  showAlertView(alert);
  return alert;
}

void Store::showAlertView(const std::shared_ptr<platform::ui::AlertView>& alert) {
  auto* delegate = alert->delegate();
  if (platform::isMainThread())
    KeptAlert::show(alert, delegate);
  else
    platform::MainLoop::main().post([alert, delegate] { KeptAlert::show(alert, delegate); });
}

void Store::showAlertViewWithTitle(const std::string& title, const std::string& message) {
  showAlertViewWithTitle(title, message, -1, nullptr);
}

void Store::showNetworkErrorAlert() {
  showAlertViewWithTitle(platform::localizedString("ErrorKey"), platform::localizedString("ConnectionErrorText"));
}
