// The management policies of a published app, checked before it launches:
// the blocked-device rule, Wi-Fi only, the internal network and its
// permitted Wi-Fi networks.
#include "auth/manager/authentication_manager.h"
#include "base/ascii.h"
#include "base/base64.h"
#include "base/split.h"
#include "platform/localized_strings.h"
#include "platform/reachability.h"
#include "store/apps/morvath_app_resource.h"
#include "store/store.h"
#include "store/store_log.h"

namespace {

using Policies = StoreLinks::Policies;

std::string text(const char* key) { return platform::localizedString(key); }

bool policyAsBool(const Policies& policies, const std::string& name, bool fallback) {
  auto it = policies.find(name);
  if (it == policies.end()) return fallback;
  std::string v = base::toLowerAscii(it->second);
  if (v == "true" || v == "yes" || v == "1") return true;
  if (v == "false" || v == "no" || v == "0") return false;
  return fallback;
}

std::string policyAsString(const Policies& policies, const std::string& name, const std::string& fallback) {
  auto it = policies.find(name);
  return it == policies.end() ? fallback : it->second;
}

// The trimmed, non-empty parts of the text.
std::vector<std::string> arrayFromString(const std::string& text, char separator) {
  std::vector<std::string> parts;
  for (auto& piece : base::splitAt(text, separator))
    if (auto part = base::trimAsciiWhitespace(piece); !part.empty()) parts.push_back(std::move(part));
  return parts;
}

}  // namespace

bool Store::checkAppPolicies(CatalogueApplication& app) {
  auto resource = app.appResource();
  if (!resource) return true;
  auto& links = storeLinks();
  if (supportsPolicyService) {
    Headers headers;
    if (authToken && !authToken->empty()) headers["Authorization"] = authToken->reveal();
    auto client = storeService();
    std::optional<std::vector<uint8_t>> data;
    std::optional<base::Error> error;
    bool fetched = client && client->getWebAppPolicyDataWithAppId(resource->inName.value_or(""), &headers, &data,
                                                                   &error);
    if (!fetched) {
      if (error && isNetworkError(error)) showNetworkErrorAlert();
      STORE_LOG(2, "Web/SaaS policy get failed - %@", error ? error->description().c_str() : "(no error)");
      return false;
    }
    resource->mobileAppPolicies =
        data ? std::optional<std::string>(base::base64Encode(*data)) : std::optional<std::string>();
    saveStore();
  }
  if (!resource->mobileAppPolicies || resource->mobileAppPolicies->empty()) {
    STORE_LOG(4, "No mobile app policies. Return YES.");
    return true;
  }

  Policies policies;
  if (storeLinked(links.policiesFromBase64String, "OrvSingleSignOn policiesFromBase64String"))
    policies = links.policiesFromBase64String(*resource->mobileAppPolicies).value_or(Policies{});
  std::optional<std::pair<const char*, const char*>> pending;
  bool allowed = storeLinked(links.CheckJailBrokenPolicy, "PolicyChecker CheckJailBrokenPolicy") &&
                 links.CheckJailBrokenPolicy(policies);
  if (!allowed) pending = {"JailBrokenAlertTitle", "JailBrokenAlertMsg"};
  if (allowed && policyAsBool(policies, "WifiOnly", false)) {
    auto wifi = platform::Reachability::forLocalWiFi();
    if (!wifi || wifi->currentReachabilityStatus() != platform::NetworkStatus::ReachableViaWiFi) {
      allowed = false;
      pending = {"WifiRequiredAlertTitle", "WifiRequiredAlertMsg"};
    }
  }
  bool requireInternal = policyAsBool(policies, "RequireInternalNetwork", false);
  auto names = arrayFromString(policyAsString(policies, "InternalWifiNetworks", ""), ',');
  if (!allowed) {
    showAlertViewWithTitle(text(pending->first), text(pending->second));
    return false;
  }
  if (!requireInternal && names.empty()) return true;

  bool inside = false;
  if (isLoggedIn()) {
    inside = AuthenticationManager::sharedAuthenticationManager().isPortivoInternal();
  } else {
    if (storeLinked(links.showOverlay, "ApplicationDelegate showOverlay")) links.showOverlay("StoreItemPleaseWait");
    inside = isPortivoInternal(nullptr);
    if (storeLinked(links.endOverlay, "ApplicationDelegate endOverlay")) links.endOverlay();
  }
  if (requireInternal && !inside) {
    showAlertViewWithTitle(text("RequireInternalNetworkAlertTitle"), text("RequireInternalNetworkAlertMsg"));
    return false;
  }
  if (!inside || names.empty()) return true;
  if (storeLinked(links.CheckPermittedNetworks, "PolicyChecker CheckPermittedNetworks") &&
      links.CheckPermittedNetworks(names))
    return true;
  std::string listed;
  for (auto& n : names) listed += "\n" + n;
  // The names are the policy's text: put in, never read as a format.
  std::string message = text("InternalWifiRequiredAlertMsg");
  size_t at = message.find("%@");
  if (at != std::string::npos)
    message.replace(at, 2, listed);
  else
    message += listed;
  showAlertViewWithTitle(text("InternalWifiRequiredAlertTitle"), message);
  return false;
}
