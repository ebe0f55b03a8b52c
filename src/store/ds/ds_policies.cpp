// The policy service: a managed mobile app's policy document, a web app's
// policies (with the refusals the server signals in headers and one logon),
// and whether an installed managed app has an update.
#include "base/ascii.h"
#include "platform/localized_strings.h"
#include "store/ds/ds_log.h"
#include "store/ds/ds_manager.h"
#include "store/mobile_app_resource.h"
#include "store/net/http_helper.h"
#include "store/store.h"
#include "store/store_links.h"

namespace {

std::string text(const char* key) { return platform::localizedString(key); }

// Ends the overlay on every way out.
struct Overlay {
  Overlay() {
    auto& l = storeLinks();
    if (storeLinked(l.showOverlay, "ApplicationDelegate showOverlay")) l.showOverlay("StoreItemPleaseWait");
  }
  ~Overlay() {
    auto& l = storeLinks();
    if (storeLinked(l.endOverlay, "ApplicationDelegate endOverlay")) l.endOverlay();
  }
};

}  // namespace

DSManager::Text DSManager::policyURLForAppId(const std::string& appId) const {
  size_t dot = appId.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  std::string base = store_ && store_->policyServiceURL ? *store_->policyServiceURL : std::string();
  return base + "/" + appId.substr(dot + 1);
}

std::optional<DSManager::Bytes> DSManager::getMobileAppPolicyDataWithAppId(const std::string& appId) {
  auto url = policyURLForAppId(appId);
  if (appId.empty() || !url) {
    DS_LOG(4, "No .type Return nil.");
    return std::nullopt;
  }
  std::string translated = store_ ? store_->getTranslatedURLForURL(*url) : *url;
  const Types accepted{kPolicyType};
  std::optional<base::Error> err;
  std::optional<platform::UrlResponse> response;
  std::optional<Bytes> body;
  issueHTTPRequest(*url, translated, std::nullopt, std::nullopt, std::nullopt, nullptr, kTimeout, &err, &response,
                   &body, &accepted);
  return body;
}

bool DSManager::showAlertForError(const platform::HeaderList& headers) {
  DS_LOG(2, "Received invalid response with headers : %@ ", headersText(headers).c_str());
  if (auto state = platform::findHeader(headers, "X-Orvane-App-State")) {
    if (base::equalsIgnoringCase(*state, "Disabled"))
      Store::showAlertViewWithTitle(text("MaintenenceModeTitleKey"), text("MaintenenceModeAppDisabled"));
    return true;
  }
  if (auto reason = platform::findHeader(headers, "X-Orvane-Error-Reason")) {
    if (base::equalsIgnoringCase(*reason, "ResourceDisabled"))
      Store::showAlertViewWithTitle(text("MaintenenceModeTitleKey"), text("MaintenenceModeAppDisabled"));
    else if (base::equalsIgnoringCase(*reason, "ResourceNotFound"))
      Store::showAlertViewWithTitle(text("AppNotFoundTitleKey"), text("AppNotFoundDescriptionKey"));
    return true;
  }
  return false;
}

bool DSManager::getWebAppPolicyDataWithAppId(const std::string& appId, Headers* headers,
                                             std::optional<Bytes>* policyData, std::optional<base::Error>* error) {
  auto url = policyURLForAppId(appId);
  if (appId.empty() || !url) {
    DS_LOG(4, "Length zero. Return YES.");
    return true;
  }
  Overlay overlay;
  Headers own;
  Headers& h = headers ? *headers : own;
  std::optional<Bytes> ownData;
  std::optional<Bytes>& data = policyData ? *policyData : ownData;
  std::optional<base::Error> ownError;
  std::optional<base::Error>& err = error ? *error : ownError;
  const Types accepted{kPoliciesType};
  const std::string encoded = HttpHelper::encodeURL(*url);
  std::optional<platform::UrlResponse> response;
  auto fetch = [&] {
    std::string translated = store_ ? store_->getTranslatedURLForURL(encoded) : encoded;
    return issueHTTPRequest(encoded, translated, std::nullopt, std::nullopt, std::nullopt, &h, kTimeout, &err,
                            &response, &data, &accepted);
  };
  if (fetch()) return true;
  if (err && err->code == platform::kUrlErrorUserCancelledAuthentication) {
    DS_LOG(2, "ERROR: Server cert trust failed. Return NO.");
    return false;
  }
  if (showAlertForError(response ? response->headers : platform::HeaderList{})) {
    DS_LOG(2, "ERROR: Bad response. Return NO.");
    return false;
  }
  if (!store_ || !store_->loginWithAuthManagerForServiceURL(encoded, std::nullopt, h, std::nullopt, &err)) {
    DS_LOG(2, "ERROR: logon for the policy service failed.");
    return false;
  }
  if (fetch()) return true;
  DS_LOG(2, "ERROR: From getWebAppPolicyDataWithAppId. Show alert.");
  showAlertForError(response ? response->headers : platform::HeaderList{});
  return false;
}

bool DSManager::CheckMobileAppForUpdate(const MobileAppResource* app) {
  if (!app || !app->installedPackageID) return false;
  return app->packageID != app->installedPackageID;
}
