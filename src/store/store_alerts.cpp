// The store's shared small operations: URL translation through the
// authentication manager, the store-services test and the store alerts.

#include "auth/manager/authentication_manager.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/thread.h"
#include "platform/ui/alert.h"
#include "store/store.h"
#include "store/store_log.h"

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
  if (platform::isMainThread())
    platform::ui::AlertView::showUntilDismissed(alert);
  else
    platform::MainLoop::main().post([alert] { platform::ui::AlertView::showUntilDismissed(alert); });
}

void Store::showAlertViewWithTitle(const std::string& title, const std::string& message) {
  showAlertViewWithTitle(title, message, -1, nullptr);
}

void Store::showNetworkErrorAlert() {
  showAlertViewWithTitle(platform::localizedString("ErrorKey"), platform::localizedString("ConnectionErrorText"));
}
