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

#include "base/error.h"

class AsyncHTTP;
class Store;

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
};
