#pragma once
// Account discovery's class operations: the e-mail pattern, the server an
// e-mail address names through its domain's SRV record, one accounts-
// discovery request, and the kind of accounts service a URL is (14, 15 or 8).
// Everything runs on the caller's thread, which the requests and the SRV
// query block while its loop turns.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

class AsyncHTTP;
class Store;

// One store found by account discovery.
struct AccountDiscoveryData {
  std::string name;  // the store's name when found; shown in lists
  std::shared_ptr<Store> store;
  std::string storeId;
  bool isPublished = false;  // NO only for a hidden store

  static AccountDiscoveryData initWithStore(const std::shared_ptr<Store>& store);
};

// Code in the "AccountDiscover" domain (kAccountDiscoverErrorDomain).
inline constexpr long kAccountDiscoverNoAccountsService = 100;

inline constexpr const char* kAccountDiscoverySrvPrefix = "_ridavoZizurov._tcp.";
inline constexpr const char* kRoamingAccountsMediaType = "application/vnd.orvane.roamingaccounts+xml";

class AccountDiscoveryManager {
 public:
  using Headers = std::map<std::string, std::string>;

  // The whole text, ignoring case, against the e-mail pattern.
  static bool checkForValidEmailAddress(const std::string& text);
  // The pattern's domain, or none when the text does not match.
  static std::optional<std::string> domainOfEmailAddress(const std::string& text);
  // The address the domain's SRV record names, or none.
  static std::optional<std::string> getServerURLForEmail(const std::string& email);
  // A GET with the headers, redirects followed, bound to store; error takes
  // the exchange's error (or is cleared). The finished exchange.
  static std::unique_ptr<AsyncHTTP> getURLResponse(const std::string& url, const std::optional<Headers>& headers,
                                                   int timeoutSeconds, bool ignoreCertError,
                                                   bool accountsDiscoveryURLCheck, std::optional<base::Error>* error,
                                                   Store* store);
  // 14 (accounts service behind the enterprise gateway), 15 (store-services
  // accounts service) or 8.
  static int32_t checkURLForAccountsServiceType(const std::string& url, std::optional<base::Error>* error,
                                                Store* store);

  // The stores an accounts service offers: type 14 logs on to the
  // enterprise gateway (the store's own logon) and asks it for the
  // accounts service, type 15 is the accounts service; then the token
  // logon and the accounts document. None for a failure (error set when
  // the service or the logon gave one); hidden stores only when wanted.
  // Blocks its caller: run it on a worker thread.
  std::optional<std::vector<AccountDiscoveryData>> getAccounts(const std::shared_ptr<Store>& store,
                                                               int32_t serverType, bool serverCertError,
                                                               std::optional<base::Error>* error,
                                                               bool smartCardEnabled, bool hiddenStores);
  // The body of a 200 answer to the gateway's "/KQServices/Discover", trimmed; none otherwise.
  std::optional<std::string> getBazarraAccountServiceURLFromKQEE(const std::string& gatewayURL,
                                                                 const Headers& headers, Store* store);
  std::optional<std::string> getAccountsXML(const std::string& accountsURL, const Headers& headers, Store* store);

  // From an accounts document: the service URLs of the store's own record
  // (matched by identifier), and the first key-management URL of any record.
  static void getServiceURLS(const std::string& accountsDocument, Store& store);
  static std::optional<std::string> getKeyManagementServiceURLS(const std::string& accountsDocument,
                                                                const Store& store);
};
