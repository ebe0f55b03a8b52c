// The store-services logon: the discovery and endpoints documents, the
// service URLs (with the roaming accounts as fallback), the resources
// request that tells whether a token is needed, and the token logon through
// the authentication manager that every refused store-services request uses.
#include <string>
#include <vector>

#include "auth/manager/auth_manager_client.h"
#include "auth/manager/authentication_controller.h"
#include "auth/manager/authentication_manager.h"
#include "auth/token/orvane_auth_challenge.h"
#include "base/ascii.h"
#include "base/format_text.h"
#include "base/optional_text.h"
#include "store/alerts/alert_message_wrapper.h"
#include "store/discovery/account_discovery_manager.h"
#include "store/discovery/service_record_manager.h"
#include "store/ds/ds_discovery.h"
#include "store/ds/ds_manager.h"
#include "store/net/http_helper.h"
#include "store/store.h"
#include "store/store_log.h"
#include "platform/localized_strings.h"
#include "platform/url_loading.h"
#include "store/store_manager.h"

namespace {

// Shared by the GETs of dsGet and the resources request of loginWithDeliveryServices.
constexpr double kRequestTimeout = 10.0;

using base::nonEmpty;

// Absent data gives an empty string, so a caller that must tell "no answer" from "empty answer"
// has to test the optional itself.
std::string asText(const std::optional<std::vector<uint8_t>>& data) {
  return data ? std::string(data->begin(), data->end()) : std::string();
}

// Absent data returns none without a log line; the log is for data that arrived but did not parse.
std::optional<dsxml::Document> parse(const std::optional<std::vector<uint8_t>>& data, const char* what) {
  if (!data) return std::nullopt;
  std::string why;
  auto doc = dsxml::Document::parse(*data, &why);
  if (!doc) STORE_LOG(2, "ERROR: the %s document is no XML: %s", what, why.c_str());
  return doc;
}

// Names are compared exactly. When the document has no such entry the property keeps its earlier
// value, and when the name occurs twice the last one wins.
void endpointsInto(const std::vector<std::pair<std::string, std::string>>& endpoints, const char* id,
                   Store::Text& property) {
  for (auto& [name, url] : endpoints)
    if (name == id) property = base::trimAsciiWhitespace(url);
}

// Must be paired with endOverlay on every path, as loginWithAuthManagerForURL does around its
// blocking call.
void showOverlay() {
  auto& show = storeLinks().showOverlay;
  if (storeLinked(show, "ApplicationDelegate showOverlay")) show("StoreItemPleaseWait");
}

void endOverlay() {
  auto& end = storeLinks().endOverlay;
  if (storeLinked(end, "ApplicationDelegate endOverlay")) end();
}

}  // namespace

namespace {

// One GET of the store-services client with the accepted media types; the
// data and response as they came back.
struct Exchange {
  // The client's own verdict. It can be false while data is filled, which is how
  // getDiscoveryDocument gets to see a gateway's logon page.
  bool ok = false;
  std::optional<std::vector<uint8_t>> data;
  std::optional<platform::UrlResponse> response;
  std::optional<base::Error> error;
};

// The last exchange of the logon on this thread: what a failed step tells.
thread_local Exchange tLastExchange;

// Works on the thread's record and returns a copy of it, so a caller can ignore the result and a
// later tellFailure still finds the reason. The record is cleared first, otherwise a request that
// never went out would leave the previous exchange's error to be reported.
Exchange dsGet(Store& store, const std::string& url, const DSManager::Types* types, DSManager::Headers* headers) {
  Exchange& x = tLastExchange;
  x = Exchange{};
  auto ds = std::dynamic_pointer_cast<DSManager>(store.storeService());
  if (!ds) {
    STORE_LOG(2, "ERROR: no store-services client for %s.", url.c_str());
    return x;
  }
  // The client gets both the address as named by the documents and its translated form.
  x.ok = ds->issueHTTPRequest(url, store.getTranslatedURLForURL(url), std::nullopt, std::nullopt, std::nullopt,
                              headers, kRequestTimeout, &x.error, &x.response, &x.data, types);
  return x;
}

// The user is told why a step of the logon failed: the exchange's own
// failure (its status or error) when it had one, else what the step found.
void tellFailure(const char* stepKey, const std::string& address) {
  // Reads whatever exchange ran last on this thread. Callers therefore reset tLastExchange before
  // a step, or put their own error into it, so that an older failure is not shown for the current
  // one.
  const Exchange& x = tLastExchange;
  // A cancel, or a sign-in form the user dismissed, needs no telling.
  if (x.error && (x.error->code == Store::kErrorUserCancelledAuthentication ||
                  (x.error->domain == kAccountDiscoverErrorDomain && x.error->code == kAccountDiscoverDismissedCode)))
    return;
  // An exchange that succeeded but brought something unreadable has neither an error nor a bad
  // status; the step's own message is used then, with the address filled in.
  if (x.error || (x.response && !AlertMessageWrapper::isHTTPRequestSuccessful(x.error, x.response))) {
    AlertMessageWrapper::generateHTTPErrorMessageFromUrlResponse(x.response, x.error);
  } else {
    auto& w = AlertMessageWrapper::sharedInstance();
    w.setAlertPrompt(platform::localizedString("EditStoreErrorTitleKey"));
    w.setAlertMessage(base::fillFormat(platform::localizedString(stepKey), {address}));
  }
  AlertMessageWrapper::displayErrorAlert(false);
}

}  // namespace

std::string Store::registrationKeyForURL(const std::string& url) { return url.substr(0, url.find('.')); }

// Returns the body even when the exchange was not ok, so having data does not mean having a
// discovery document; callers find out by parsing it. None means no configured URL or no body at
// all.
std::optional<std::vector<uint8_t>> Store::getDiscoveryDocument() {
  auto config = getConfigURL();
  if (!nonEmpty(config)) {
    STORE_LOG(2, "ERROR: no discovery URL.");
    return std::nullopt;
  }
  const DSManager::Types types{dsdiscovery::kDiscoveryType, dsdiscovery::kConfigureType};
  auto x = dsGet(*this, *config, &types, nullptr);
  if (x.ok) return x.data;
  // A gateway in front of the store may answer with its own logon page instead of the document.
  // That page is recognised by its text, since the exchange itself only says that it failed.
  if (x.data && checkResponseStringForLegacyKQEELoginForm(asText(x.data))) {
    STORE_LOG(4, "Discovery answered by the gateway's logon page: logging on to the gateway.");
    // The store is marked as logged off before login() is called, because the page shows that the
    // gateway session it believed in is gone. The document is then asked for once more, and this
    // time the body counts only if the exchange was ok.
    kqTunnelOpen = false;
    setLoggedIn(false);
    if (login()) {
      auto again = dsGet(*this, *config, &types, nullptr);
      return again.ok ? again.data : std::nullopt;
    }
  }
  return x.data;
}

// Without a parsed discovery document it fetches one itself. Like getDiscoveryDocument it hands
// out the body whatever the exchange's verdict, and leaves the check to the caller's parse.
std::optional<std::vector<uint8_t>> Store::getEndpointDocument(const dsxml::Document* discovery) {
  // Declared outside the if because discovery points into it until the links are read.
  std::optional<dsxml::Document> own;
  if (!discovery) {
    own = parse(getDiscoveryDocument(), "discovery");
    if (!own) return std::nullopt;
    discovery = &*own;
  }
  auto links = dsdiscovery::readDiscovery(*discovery);
  std::string url = base::trimAsciiWhitespace(links.endPoint.value_or(""));
  if (url.empty()) {
    STORE_LOG(2, "ERROR: the discovery document names no endpoints document.");
    return std::nullopt;
  }
  const DSManager::Types types{dsdiscovery::kEndpointsType};
  return dsGet(*this, url, &types, nullptr).data;
}

// The certificate service is optional: every failure here just returns, and the logon goes on.
void Store::getCertificateAuthServiceURLS(const dsxml::Document* discovery) {
  std::optional<dsxml::Document> own;
  if (!discovery) {
    own = parse(getDiscoveryDocument(), "discovery");
    if (!own) STORE_LOG(2, "ERROR: no discovery document for the certificate service.");
    discovery = own ? &*own : nullptr;
  }
  if (!discovery) return;
  std::string url = base::trimAsciiWhitespace(dsdiscovery::readDiscovery(*discovery).authEndPoint.value_or(""));
  if (url.empty()) return;
  const DSManager::Types types{dsdiscovery::kEndpointsType};
  auto x = dsGet(*this, url, &types, nullptr);
  if (!x.ok) return;
  auto doc = parse(x.data, "certificate-service endpoints");
  if (!doc) return;
  // Cleared only once a new document has been read. A failed fetch thus keeps the known address,
  // while a document that no longer lists the service removes it.
  certificateAuthServiceURL.reset();
  endpointsInto(dsdiscovery::readEndpoints(*doc), "CertificateService", certificateAuthServiceURL);
}

// False stops the logon, and happens in two cases: the endpoints document could not be had, or the
// roaming-accounts address demanded a token and the token logon failed. Missing service addresses
// alone still give true.
bool Store::getServiceURLS(const dsxml::Document* endpoints) {
  std::string config = getConfigURL().value_or("");
  std::optional<dsxml::Document> own;
  if (!endpoints) {
    own = parse(getEndpointDocument(nullptr), "endpoints");
    if (!own) return false;
    endpoints = &*own;
  }
  auto list = dsdiscovery::readEndpoints(*endpoints);
  endpointsInto(list, "DeviceRegistrationServiceV1", deviceRegistrationURL);
  // Read into a local first, so supportsPolicyService is set only when this document names the
  // policy service, not because policyServiceURL still holds an earlier value.
  Text policy;
  endpointsInto(list, "PolicyServiceV1", policy);
  if (policy) {
    policyServiceURL = policy;
    supportsPolicyService = true;
  }
  endpointsInto(list, "STATicketServiceV1", staTicketServiceURL);
  endpointsInto(list, "ListResourcesWithAutoProvision", resourcesURL);
  endpointsInto(list, "ListSessions", sessionsURL);
  endpointsInto(list, "KeyManagementServiceV1", mamLocateVaultsUrl);
  // The roaming accounts are asked only if one of these two addresses is still unknown. Either may
  // also come from an earlier logon, as endpointsInto does not clear what the document leaves out.
  if (nonEmpty(deviceRegistrationURL) && nonEmpty(policyServiceURL)) return true;

  auto roaming = dsdiscovery::roamingAccountsURL(config);
  if (!roaming) {
    STORE_LOG(2, "ERROR: no roaming-accounts address beside '%s'.", config.c_str());
    return true;
  }
  // Kept across both requests: the token logon writes Authorization into this map, and the second
  // GET sends it. A fresh map for the repeat would be refused again with 401.
  DSManager::Headers headers;
  auto x = dsGet(*this, *roaming, nullptr, &headers);
  if (x.response && x.response->statusCode == 401) {
    std::optional<base::Error> error;
    if (!loginWithAuthManagerForServiceURL(*roaming, std::nullopt, headers, std::nullopt, &error)) return false;
    x = dsGet(*this, *roaming, nullptr, &headers);
  }
  // Both status and media type must match before the body is read as an account record, so an HTML
  // page sent with status 200 is ignored.
  if (x.response && x.response->statusCode == 200 &&
      base::equalsIgnoringCase(DSManager::responseMediaType(*x.response), kRoamingAccountsMediaType)) {
    std::string text = asText(x.data);
    AccountDiscoveryManager::getServiceURLS(text, *this);
    if (!nonEmpty(mamLocateVaultsUrl))
      mamLocateVaultsUrl = AccountDiscoveryManager::getKeyManagementServiceURLS(text, *this);
  }
  return true;
}

// Runs the whole logon in a fixed order: discovery, managed settings, scheme check, endpoints,
// service URLs, device check, then the resources request that decides about the token. Each step
// uses what the one before it stored in the store. The early failures leave through fail, which
// logs and records the event; they do not reach the saveStore at the end.
bool Store::loginWithDeliveryServices(const Text& appId) {
  auto fail = [](const std::string& reason) {
    STORE_LOG(2, "ERROR: store-services logon: %s", reason.c_str());
    logonEvent(kLogonMethodStoreServices, false, reason);
    return false;
  };
  Headers headers;
  // A token from an earlier logon is offered first; if the server still accepts it the resources
  // request gives 200 and no new logon is needed.
  if (authToken && !authToken->empty()) headers["Authorization"] = authToken->reveal();
  std::optional<base::Error> probeError;
  AuthenticationManager::sharedAuthenticationManager().setInternal(isPortivoInternal(&probeError));

  const std::string shown = address.value_or(getConfigURL().value_or(""));
  tLastExchange = Exchange{};
  auto discoveryData = getDiscoveryDocument();
  if (!discoveryData) {
    tellFailure("StoreDiscoveryUnreadableMessageKey", shown);
    return fail("loginWithDeliveryServices - failed to get discovery document");
  }
  auto discovery = parse(discoveryData, "discovery");
  if (!discovery) {
    tellFailure("StoreDiscoveryUnreadableMessageKey", shown);
    return fail("No Response from discovery services.");
  }
  // Only sets the certificate service's address. It overwrites tLastExchange, which is why the
  // record is reset before the endpoints step.
  getCertificateAuthServiceURLS(&*discovery);
  {
    // The discovery document may carry the store's managed settings. It is
    // read without the import's alert: a logon has no file to report on.
    std::optional<base::Error> recordError;
    auto record = ServiceRecordManager::readServiceRecord(asText(discoveryData), &recordError, useSmartcardAuth);
    // Without a record, a fresh Store that has nothing but this store's UUID is merged instead, so
    // the merge runs on either path.
    if (record)
      ServiceRecordManager::managedMergeStore(*this, *record);
    else
      ServiceRecordManager::managedMergeStore(*this, Store(storeUUID));
  }
  {
    // A store reached over https never has its services asked in clear.
    auto scheme = [](const std::string& url) {
      auto parts = platform::splitUrl(url);
      return parts ? base::toLowerAscii(parts->scheme) : std::string();
    };
    std::string next = base::trimAsciiWhitespace(dsdiscovery::readDiscovery(*discovery).endPoint.value_or(""));
    if (scheme(getConfigURL().value_or("")) == "https" && !next.empty() && scheme(next) != "https") {
      auto& w = AlertMessageWrapper::sharedInstance();
      w.setAlertPrompt(platform::localizedString("EditStoreErrorTitleKey"));
      w.setAlertMessage(
          base::fillFormat(platform::localizedString("StoreInsecureServiceAddressMessageKey"), {shown, next}));
      AlertMessageWrapper::displayErrorAlert(false);
      return fail("the discovery document of an https store names its endpoints under " + scheme(next));
    }
  }
  tLastExchange = Exchange{};
  auto endpointsData = getEndpointDocument(&*discovery);
  if (!endpointsData) {
    tellFailure("StoreEndpointsUnreadableMessageKey", shown);
    return fail("loginWithDeliveryServices - failed to get endpoint document");
  }
  auto endpoints = parse(endpointsData, "endpoints");
  if (!endpoints) {
    tellFailure("StoreEndpointsUnreadableMessageKey", shown);
    return fail("No Response from endpoint services.");
  }
  // Has to be worked out before getServiceURLS, which may fill deviceRegistrationURL. Taken
  // afterwards, a store that has just learned the address would skip the device check.
  bool deviceCheckPending = !nonEmpty(defaultGateway) && !nonEmpty(deviceRegistrationURL);
  if (!getServiceURLS(&*endpoints)) return fail("Unable to get Service URLs.");
  if (deviceCheckPending && !StoreManager::sharedStoreManager().checkForDeviceState(*this))
    return fail("Unable to get Device Check done.");

  std::string resources = resourcesURL.value_or("");
  std::optional<base::Error> error;
  std::optional<platform::UrlResponse> response;
  // The call's own result is not used: the status and the challenge in the response decide. A 401
  // is an expected answer here, not a failure.
  HttpHelper::issueRequestToServer(getTranslatedURLForURL(resources), std::nullopt, std::nullopt, std::nullopt,
                                   headers, kRequestTimeout, ignoreCertErrors, this, &error, &response);
  challenge = OrvaneAuthChallenge::authChallengeWithResponse(response, resources);
  long status = response ? response->statusCode : 0;
  bool result = false;
  std::string reason;
  // Both are needed. A 401 without a challenge the parser understands falls through to the error
  // branches below.
  if (status == 401 && challenge) {
    result = loginWithAuthManagerForResourceURL(resources, headers, appId, &error);
    if (!result) {
      reason = "Unable to login with AuthManagerForResourceURL";
      // Replaces the discovery and endpoints exchanges' record with the token logon's error, so
      // that tellFailure reports this step.
      tLastExchange = Exchange{};
      tLastExchange.error = error;
      if (!error || error->code != kErrorUserCancelledAuthentication) tellFailure("StoreTokenLogonFailedMessageKey", shown);
    }
  } else if (status == 200) {
    // The resources came without a new token, so the session is already good and the
    // authentication manager is not involved.
    setLoggedIn(true);
    kqTunnelOpen = true;
    result = true;
  } else if (error && error->code == kErrorUserCancelledAuthentication) {
    reason = "User Cancelled.";
  } else {
    if (!AlertMessageWrapper::isHTTPRequestSuccessful(error, response)) {
      AlertMessageWrapper::generateHTTPErrorMessageFromUrlResponse(response, error);
      AlertMessageWrapper::displayErrorAlert(false);
    }
    reason = "Failed with Error: " + std::to_string(status);
  }
  if (result) {
    registerDevice();
    logonEvent(kLogonMethodStoreServices, true);
  } else {
    // Called for its log line and logon event; its return value is not needed, as result is
    // already false.
    fail(reason);
  }
  // Saved after a failed logon as well, since the service URLs and settings read on the way are
  // already in the store.
  StoreManager::sharedStoreManager().saveStore(this);
  return result;
}

// Runs one token logon and blocks until the client answers. On success the token is in headers and
// in registrationKeys under the address's key; on failure neither is touched.
bool Store::loginWithAuthManagerForURL(const std::string& url, const std::optional<platform::UrlResponse>& response,
                                       Headers& headers, const Text& appId, std::optional<base::Error>* error) {
  if (error) error->reset();
  auto client = response ? AuthManagerClient::initWithServiceURL(url, *response, ignoreCertErrors)
                         : AuthManagerClient::initWithServiceURL(url, ignoreCertErrors);
  // The listed record when there is one; otherwise this one, not owned.
  auto listed = StoreManager::sharedStoreManager().storeForUUID(storeUUID);
  // The second form is a shared_ptr without an owner: it points at this store but does not keep it
  // alive, so it must not be used after the store is gone. A different object listed under the
  // same UUID is not used, because the results have to land in this one.
  client->store = listed.get() == this ? listed : std::shared_ptr<Store>(std::shared_ptr<Store>(), this);
  // Set only while the request is running, so authClient tells other code which logon is in
  // progress.
  authClient = client;
  showOverlay();
  std::optional<base::Error> clientError;
  auto answer = client->getHeadersForAppId(appId, &clientError);
  endOverlay();
  authClient.reset();
  if (answer) {
    auto it = answer->find("Authorization");
    if (it != answer->end() && !it->second.empty()) {
      headers["Authorization"] = it->second.reveal();
      if (!registrationKeys) registrationKeys = std::make_shared<platform::ArchiveDictionary>();
      (*registrationKeys)[registrationKeyForURL(url)] = it->second.reveal();
      setLoggedIn(true);
      logonEvent(kLogonMethodAuthManager, true);
      return true;
    }
  }
  // Stays 0 when the client reported no error but its answer had no usable Authorization header.
  // The caller then gets false together with an empty error.
  long code = clientError ? clientError->code : 0;
  logonEvent(kLogonMethodAuthManager, false, "Failed with Exception: " + std::to_string(code));
  if (error) *error = clientError;
  return false;
}

bool Store::loginWithAuthManagerForServiceURL(const std::string& url,
                                              const std::optional<platform::UrlResponse>& response, Headers& headers,
                                              const Text& appId, std::optional<base::Error>* error) {
  return loginWithAuthManagerForURL(url, response, headers, appId, error);
}

bool Store::loginWithAuthManagerForResourceURL(const std::string& url, Headers& headers, const Text& appId,
                                               std::optional<base::Error>* error) {
  if (!loginWithAuthManagerForURL(url, std::nullopt, headers, appId, error)) return false;
  // Only the resource logon keeps its token as the store's authToken. A token for another service,
  // such as the roaming accounts, must not replace it, as loginWithDeliveryServices sends
  // authToken with the resources request.
  authToken = base::SecretString(headers["Authorization"]);
  return true;
}
