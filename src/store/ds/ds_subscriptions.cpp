// Subscriptions of a store-services store: the update and its state table,
// the refresh of one resource's state and whether an app counts as subscribed.
#include <algorithm>

#include "base/ascii.h"
#include "engine/log/orv_log.h"
#include "platform/localized_strings.h"
#include "store/alerts/alert_message_wrapper.h"
#include "store/apps/morvath_app_resource.h"
#include "store/ds/ds_manager.h"
#include "store/ds/ds_namespaces.h"
#include "store/store.h"

#define DS_LOG(level, ...) OrvLog("DSManager.m", level, 1, __FILE__, __func__, __LINE__, __VA_ARGS__)

namespace {

std::string text(const char* key) { return platform::localizedString(key); }

std::vector<std::string> split(const std::string& s, char c) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(c, start);
    parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

std::string DSManager::subscriptionUpdate(const std::string& updateType) const {
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?><subscriptionupdate xmlns=\"") +
         dsns::kSubscriptions + "\" updateType=\"" + updateType + "\" updateDataMode=\"merge\"/>";
}

DSManager::Text DSManager::subscriptionStatus(std::span<const uint8_t> body) {
  std::string replyText(body.begin(), body.end());
  DS_LOG(4, "Subscription reply: %@", replyText.c_str());
  auto doc = dsxml::Document::parse(body);
  if (!doc) return std::nullopt;
  dsxml::XPath xpath(doc->get(), nullptr);
  Text status;
  auto results = xpath.nodes(reinterpret_cast<xmlNode*>(doc->get()), "//_def_ns:subscriptionResult");
  if (!results.empty()) status = xpath.stringValue(results.back(), "_def_ns:status");
  if (status) return status;
  if (xpath.nodes(reinterpret_cast<xmlNode*>(doc->get()), "//_def_ns:subscriptionConflict").empty())
    return std::nullopt;
  // The conflict's reason is an attribute; it is picked out of the text.
  for (const auto& piece : split(replyText, ' ')) {
    auto kv = split(piece, '=');
    if (kv.size() != 2 || kv[0] != "reason") continue;
    std::string value = base::trimAsciiWhitespace(kv[1]);
    value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
    status = value;
  }
  return status;
}

DSManager::Text DSManager::subscriptionStatusFromResourceXml(std::span<const uint8_t> body) const {
  DS_LOG(4, "Resource document: %@", std::string(body.begin(), body.end()).c_str());
  auto doc = dsxml::Document::parse(body);
  if (!doc) return std::nullopt;
  dsxml::XPath xpath(doc->get(), &namespaceDict_);
  Text status;
  for (xmlNode* resource : xpath.nodes(reinterpret_cast<xmlNode*>(doc->get()), "_def_ns:resource"))
    status = xpath.stringValue(resource, "sub:subscriptionstatus");
  return status;
}

namespace {

// The state an accepted update leaves; none: unchanged.
std::optional<int32_t> stateAfterUpdate(bool subscribe, long code, const std::optional<std::string>& status,
                                        const std::optional<platform::UrlResponse>& response) {
  const std::string s = status.value_or("");
  if (subscribe) {
    if (s == "subscribed") return DSManager::kStateSubscribed;
    if (s == "pending") return DSManager::kStatePending;
    if (code == 200 && s == "ConflictingSubscriptionState") return DSManager::kStateSubscribed;
    bool conflict = code == 200 && response &&
                    response->header("Content-Type").value_or("") == DSManager::kSubscriptionConflictType;
    DS_LOG(3, conflict ? "Conflict." : "Received invalid data from server.");
    return std::nullopt;
  }
  if (s == "notSubscribed") return DSManager::kStateNotSubscribed;
  if (code == 200 && s == "ConflictingSubscriptionState") return DSManager::kStateNotSubscribed;
  return std::nullopt;
}

}  // namespace

static bool updateSubscription(DSManager& ds, MorvathAppResource& app, bool subscribe) {
  ds.setError(std::nullopt);
  Store* store = ds.store();
  std::string url = app.subscriptionURL.value_or("");
  std::string translated = store ? store->getTranslatedURLForURL(url) : url;
  const DSManager::Types accepted{DSManager::kSubscriptionResultType, DSManager::kSubscriptionConflictType};
  std::optional<base::Error> err;
  std::optional<platform::UrlResponse> response;
  std::optional<DSManager::Bytes> body;
  bool ok = ds.issueRequestToServer(url, translated, ds.subscriptionUpdate(subscribe ? "subscribe" : "unsubscribe"),
                                    std::string("POST"), std::string(DSManager::kSubscriptionUpdateType), nullptr,
                                    DSManager::kTimeout, &err, &response, &body, &accepted);
  ds.setUrlResponse(response);
  ds.setError(err);
  if (ok) {
    auto status = body ? DSManager::subscriptionStatus(*body) : std::nullopt;
    long code = response ? response->statusCode : 0;
    DS_LOG(4, "Subscription status is : %@  Response code is  %ld.", status.value_or("(none)").c_str(), code);
    if (auto state = stateAfterUpdate(subscribe, code, status, response)) {
      DS_LOG(4,
             subscribe ? "Setting app.inName %@ app.mobileAppDownloadUrl %@ to subscribed state."
                       : "Setting app.inName %@ app.mobileAppDownloadUrl %@ to unsubscribed state.",
             app.inName.value_or("").c_str(), app.mobileAppDownloadUrl.value_or("").c_str());
      app.subscriptionState = *state;
    }
    return true;
  }
  if (response && response->statusCode == 404 && ds.handle404ErrorCase(response)) {
    if (!subscribe) app.subscriptionState = DSManager::kStateNotSubscribed;
    return !subscribe;
  }
  if (err && (err->code == platform::kUrlErrorUserCancelledAuthentication || Store::isNetworkError(err))) {
    if (Store::isNetworkError(err)) Store::showNetworkErrorAlert();
    return false;
  }
  ds.checkForGenericError(false);
  // An unsubscribe waits for the person to read why it failed.
  AlertMessageWrapper::displayErrorAlert(!subscribe);
  return false;
}

bool DSManager::subscribe(MorvathAppResource& app) { return updateSubscription(*this, app, true); }

bool DSManager::unSubscribe(MorvathAppResource& app) { return updateSubscription(*this, app, false); }

std::optional<DSManager::Bytes> DSManager::resourceXmlDataForApp(MorvathAppResource& app) {
  Headers headers;
  if (store_ && store_->authToken && !store_->authToken->empty())
    headers["Authorization"] = store_->authToken->reveal();
  std::string url = app.linkURL.value_or("");
  std::string translated = store_ ? store_->getTranslatedURLForURL(url) : url;
  const Types accepted{kResourceType, kResourcesType};
  std::optional<base::Error> err;
  std::optional<platform::UrlResponse> response;
  std::optional<Bytes> body;
  if (!issueRequestToServer(url, translated, std::nullopt, std::nullopt, std::nullopt, &headers, kTimeout, &err,
                            &response, &body, &accepted))
    return std::nullopt;
  return body;
}

bool DSManager::setSubscriptionStatusForApp(MorvathAppResource& app) {
  auto body = resourceXmlDataForApp(app);
  if (!body) return false;
  auto status = subscriptionStatusFromResourceXml(*body).value_or("");
  if (status == "subscribed" || status == "approved")
    app.subscriptionState = kStateSubscribed;
  else if (status == "pending")
    app.subscriptionState = kStatePending;
  else if (status == "denied")
    app.subscriptionState = kStateDenied;
  return true;
}

bool DSManager::isAppSubscribed(MorvathAppResource* app) {
  if (!app) return false;
  switch (app->subscriptionState) {
    case kStatePending:
      if (!setSubscriptionStatusForApp(*app)) {
        Store::showAlertViewWithTitle(text("ConnectionErrorAlertTitleKey"), text("ConnectionErrorAlertMessage2Key"));
        return false;
      }
      if (app->subscriptionState == kStateSubscribed) return true;
      Store::showAlertViewWithTitle(text("AppPendingTitleKey"), text("AppPendingDescriptionKey"));
      return false;
    case kStateDenied:
      Store::showAlertViewWithTitle(text("AppDeniedTitleKey"), text("AppDeniedDescriptionKey"));
      return false;
    case kStateSubscribed:
      return true;
    default:
      return false;
  }
}
