// The accounts fetch: the logon to the accounts service (through the
// enterprise gateway for type 14), its accounts document, and one store per
// published store service.
#include <optional>
#include <string>

#include "auth/manager/am_gateway.h"
#include "auth/manager/authentication_controller.h"
#include "auth/manager/auth_manager_client.h"
#include "base/ascii.h"
#include "platform/notification_center.h"
#include "platform/url_loading.h"
#include "store/discovery/account_discovery_manager.h"
#include "store/discovery/accounts_document.h"
#include "store/discovery/server_type.h"
#include "store/discovery/service_record_manager.h"
#include "auth/net/async_http.h"
#include "store/store.h"
#include "store/store_log.h"

namespace {

constexpr const char* kDiscoverPath = "/KQServices/Discover";
constexpr const char* kAccountsPath = "/Orvane/Roaming/Accounts";
constexpr int kTimeoutSeconds = 10;

std::string hostOf(const std::optional<std::string>& url) {
  auto c = url ? platform::splitUrl(*url) : std::nullopt;
  return c ? c->host : std::string();
}

// The gateway of a type-14 address: the address without the discovery
// path when it names it, else its scheme, host and port.
std::string gatewayURLOf(Store& store) {
  std::string address = store.address.value_or("");
  if (auto at = address.find(kDiscoverPath); at != std::string::npos) {
    address.erase(at, std::string(kDiscoverPath).size());
    store.address = address;
    return address;
  }
  auto p = platform::urlPieces(address);
  if (!p) return address;
  return p->scheme + "://" + p->host + (p->port ? ":" + std::to_string(*p->port) : std::string());
}

void applyURLs(Store& store, const AccountServiceURLs& urls, bool keyManagement) {
  if (urls.deviceRegistration) store.deviceRegistrationURL = urls.deviceRegistration;
  if (urls.policyService) {
    store.policyServiceURL = urls.policyService;
    store.supportsPolicyService = true;
  }
  if (keyManagement && urls.keyManagement) store.mamLocateVaultsUrl = urls.keyManagement;
  if (urls.staTicketService) store.staTicketServiceURL = urls.staTicketService;
}

}  // namespace

AccountDiscoveryData AccountDiscoveryData::initWithStore(const std::shared_ptr<Store>& store) {
  AccountDiscoveryData d;
  d.store = store;
  if (store) {
    d.name = store->name.value_or("");
    d.storeId = store->storeUUID;
  }
  return d;
}

std::optional<std::string> AccountDiscoveryManager::getBazarraAccountServiceURLFromKQEE(const std::string& gatewayURL,
                                                                                      const Headers& headers,
                                                                                      Store* store) {
  std::optional<base::Error> error;
  auto http = getURLResponse(gatewayURL + kDiscoverPath, headers, kTimeoutSeconds,
                             store && store->ignoreCertErrors, true, &error, store);
  if (http->statusCode() != 200) return std::nullopt;
  std::string url = base::trimAsciiWhitespace(http->dataAsString());
  if (url.empty()) return std::nullopt;
  return url;
}

std::optional<std::string> AccountDiscoveryManager::getAccountsXML(const std::string& accountsURL,
                                                                   const Headers& headers, Store* store) {
  std::optional<base::Error> error;
  auto http = getURLResponse(accountsURL, headers, kTimeoutSeconds, store && store->ignoreCertErrors, true, &error,
                             store);
  if (error) STORE_LOG(2, "Accounts document of %@: %@", accountsURL.c_str(), error->description().c_str());
  if (http->data().empty()) return std::nullopt;
  return http->dataAsString();
}

std::optional<std::vector<AccountDiscoveryData>> AccountDiscoveryManager::getAccounts(
    const std::shared_ptr<Store>& store, int32_t serverType, bool serverCertError,
    std::optional<base::Error>* error, bool smartCardEnabled, bool hiddenStores) {
  if (!store) return std::nullopt;
  if (serverType != kServerTypeAccountsServiceKqee && serverType != kServerTypeAccountsServiceBazarra)
    return std::nullopt;
  std::optional<base::Error> local;
  if (!error) error = &local;
  error->reset();
  store->useDSServiceViaLegacyKQEE = true;
  Headers headers;
  std::string gatewayURL, accountsURL;

  if (serverType == kServerTypeAccountsServiceKqee) {
    store->kqType = 3;
    gatewayURL = gatewayURLOf(*store);
    store->defaultGateway = gatewayURL;
    {
      std::optional<base::Error> ignored;
      auto http = getURLResponse(gatewayURL + "/vpn/index.html", std::nullopt, kTimeoutSeconds, serverCertError, true,
                                 &ignored, store.get());
      store->gatewayAuth = http->cookieValueForKey("pwcount") == "2" ? 5 : 2;
      if (store->useSmartcardAuth) store->gatewayAuth = 10;
    }
    if (!store->login()) {
      STORE_LOG(2, "The gateway logon for account discovery failed.");
      return std::nullopt;
    }
    platform::NotificationCenter::defaultCenter().post(kSREndOverlay);
    headers["X-Orvane-Gateway"] = gatewayURL;
    auto found = getBazarraAccountServiceURLFromKQEE(gatewayURL, headers, store.get());
    if (!found) {
      *error = base::Error(kAccountDiscoverErrorDomain, kAccountDiscoverNoAccountsService,
                           "The gateway named no accounts service.");
      return std::nullopt;
    }
    accountsURL = *found;
  } else {
    accountsURL = store->address.value_or("");
  }
  if (!base::containsIgnoringCase(accountsURL, kAccountsPath)) {
    while (!accountsURL.empty() && accountsURL.back() == '/') accountsURL.pop_back();
    accountsURL += kAccountsPath;
  }

  auto client = AuthManagerClient::initWithAutoDiscoveryGatewayURL(store->defaultGateway, store->kqeeRewriteMode,
                                                                   accountsURL, serverCertError);
  client->store = store;
  std::optional<std::string> accounts;
  int32_t result = 0;
  auto auth = client->getHeadersReturningError(error, &accounts, &result);
  if (auth || result == AM_NOT_A_PROTECTED_URL) {
    if (auth)
      for (auto& [name, value] : *auth) headers[name] = value.reveal();
    std::string url = accountsURL;
    if (serverType == kServerTypeAccountsServiceKqee)
      url = LegacyEEGateway(store->defaultGateway, store->kqeeRewriteMode).translatedURLWithDirectURL(accountsURL)
                .value_or(accountsURL);
    accounts = getAccountsXML(url, headers, store.get());
  }
  if (!accounts) return std::nullopt;
  std::string why;
  auto document = readAccountsDocument(*accounts, &why);
  if (!document) {
    STORE_LOG(2, "The accounts document does not parse: %@", why.c_str());
    return std::nullopt;
  }

  std::vector<AccountDiscoveryData> found;
  std::string gatewayHost = hostOf(gatewayURL);
  for (auto& account : document->accounts) {
    if (!account.published && !hiddenStores) continue;
    if (!account.hasDetails) return std::nullopt;
    for (auto& service : account.services) {
      for (auto& record : service.records) {
        if (!record.isStore) continue;
        std::optional<base::Error> parseError;
        auto discovered =
            ServiceRecordManager::parseServiceRecord(record.recordDocument, std::nullopt, &parseError, smartCardEnabled);
        if (!discovered) continue;
        discovered->ignoreCertErrors = false;
        if (serverType == kServerTypeAccountsServiceKqee && discovered->gateways && !discovered->gateways->empty()) {
          std::shared_ptr<StoreGateway> remembered, matched;
          for (auto& g : *discovered->gateways) {
            if (g->defaultGateway) remembered = g;
            g->defaultGateway = false;
          }
          for (auto& g : *discovered->gateways)
            if (!matched && !gatewayHost.empty() && base::equalsIgnoringCase(hostOf(g->location), gatewayHost))
              matched = g;
          if (matched) {
            matched->defaultGateway = true;
            discovered->defaultGateway = matched->location;
            discovered->kqTunnelOpen = true;
            discovered->setLoggedIn(true);
            discovered->user = store->user;
            discovered->useTouchIDAuth = store->useTouchIDAuth;
            discovered->domain = store->domain;
            discovered->kqeeRewriteMode = store->kqeeRewriteMode;
            discovered->cookiesForKQEEURL = store->cookiesForKQEEURL;
            discovered->configDataFromKQEE = store->configDataFromKQEE;
            discovered->baseURLKQEE = store->baseURLKQEE;
            discovered->kqCookierefreshTimestamp = store->kqCookierefreshTimestamp;
            if (!serverCertError) discovered->hadTrustedCert = true;
          } else if (remembered) {
            remembered->defaultGateway = true;
          }
        }
        if (serverType == kServerTypeAccountsServiceBazarra &&
            (!discovered->gateways || discovered->gateways->empty())) {
          discovered->kqTunnelOpen = true;
          discovered->setLoggedIn(true);
          if (!serverCertError) discovered->hadTrustedCert = true;
        }
        if (auto it = headers.find("Authorization"); it != headers.end())
          discovered->authToken = base::SecretString(it->second);
        applyURLs(*discovered, service.urls, true);
        discovered->origAddress = store->origAddress;
        auto data = AccountDiscoveryData::initWithStore(discovered);
        data.isPublished = account.published;
        found.push_back(std::move(data));
      }
    }
  }
  return found;
}

void AccountDiscoveryManager::getServiceURLS(const std::string& accountsDocument, Store& store) {
  auto document = readAccountsDocument(accountsDocument);
  if (!document) return;
  for (auto& account : document->accounts) {
    if (!account.hasDetails) return;
    for (auto& service : account.services)
      for (auto& record : service.records)
        if (record.isStore && base::equalsIgnoringCase(record.srid.value_or(""), store.storeUUID)) {
          applyURLs(store, service.urls, false);
          return;
        }
  }
}

std::optional<std::string> AccountDiscoveryManager::getKeyManagementServiceURLS(const std::string& accountsDocument,
                                                                                const Store&) {
  auto document = readAccountsDocument(accountsDocument);
  if (!document) return std::nullopt;
  for (auto& account : document->accounts) {
    if (!account.hasDetails) return std::nullopt;
    for (auto& service : account.services)
      if (!service.records.empty()) return service.urls.keyManagement;
  }
  return std::nullopt;
}
