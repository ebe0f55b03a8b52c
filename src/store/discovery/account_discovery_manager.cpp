#include "store/discovery/account_discovery_manager.h"

#include <regex>

#include "auth/net/async_http.h"
#include "base/ascii.h"
#include "store/discovery/resolver_helper.h"
#include "store/discovery/server_type.h"
#include "store/store.h"
#include "store/store_log.h"

namespace {

const std::regex& emailPattern() {
  static const std::regex re("^[A-Z0-9a-z._%+-]+@((?:[A-Za-z0-9-]+\\.)+[A-Za-z]+)$",
                             std::regex::ECMAScript | std::regex::icase);
  return re;
}

bool cancelledByUser(const std::optional<base::Error>& error) {
  return error && error->code == Store::kErrorUserCancelledAuthentication;
}

bool isRoamingAccounts(const AsyncHTTP& http) {
  if (http.statusCode() == 401) return true;
  if (http.statusCode() != 200 || !http.response()) return false;
  auto type = http.response()->header("Content-Type");
  return type && base::toLowerAscii(*type).rfind(kRoamingAccountsMediaType, 0) == 0;
}

}  // namespace

bool AccountDiscoveryManager::checkForValidEmailAddress(const std::string& text) {
  return std::regex_match(text, emailPattern());
}

std::optional<std::string> AccountDiscoveryManager::domainOfEmailAddress(const std::string& text) {
  std::smatch m;
  if (!std::regex_match(text, m, emailPattern())) return std::nullopt;
  return m[1].str();
}

std::optional<std::string> AccountDiscoveryManager::getServerURLForEmail(const std::string& email) {
  auto domain = domainOfEmailAddress(email);
  if (!domain) return std::nullopt;
  ResolverHelper resolver;
  resolver.runWithSRVName(kAccountDiscoverySrvPrefix + *domain);
  return resolver.resolvedAddress();
}

std::unique_ptr<AsyncHTTP> AccountDiscoveryManager::getURLResponse(const std::string& url,
                                                                   const std::optional<Headers>& headers,
                                                                   int timeoutSeconds, bool ignoreCertError,
                                                                   bool accountsDiscoveryURLCheck,
                                                                   std::optional<base::Error>* error, Store* store) {
  auto http = AsyncHTTP::asyncHTTPWithRedirect(true, store);
  http->accountDiscoveryURLCheck = accountsDiscoveryURLCheck;
  platform::UrlRequest request;
  request.url = url;
  request.timeoutMs = uint32_t(std::max(timeoutSeconds, 0)) * 1000u;
  if (headers)
    for (auto& [name, value] : *headers) request.headers.emplace_back(name, value);
  http->issueRequest(request, ignoreCertError);
  if (error) *error = http->error();
  return http;
}

int32_t AccountDiscoveryManager::checkURLForAccountsServiceType(const std::string& url,
                                                                std::optional<base::Error>* error, Store* store) {
  std::optional<base::Error> local;
  if (!error) error = &local;
  error->reset();
  if (url.empty()) return kServerTypeUnknown;
  auto ask = [&](const std::string& u) { return getURLResponse(u, std::nullopt, 10, false, true, error, store); };

  if (base::containsIgnoringCase(url, "/KQServices/Discover")) {
    auto http = ask(url);
    if (cancelledByUser(*error)) return kServerTypeUnknown;
    return http->statusCode() == 403 ? kServerTypeAccountsServiceKqee : kServerTypeUnknown;
  }
  if (base::containsIgnoringCase(url, "/Orvane/Roaming/Accounts")) {
    auto http = ask(url);
    if (cancelledByUser(*error)) return kServerTypeUnknown;
    return isRoamingAccounts(*http) ? kServerTypeAccountsServiceBazarra : kServerTypeUnknown;
  }
  {
    auto http = ask(url + "/KQServices/Discover");
    if (cancelledByUser(*error)) return kServerTypeUnknown;
    long status = http->statusCode();
    if (status == 503 || status == 403 || (status == 0 && *error && (*error)->code == kOrvSecurityClientCertRequired))
      return kServerTypeAccountsServiceKqee;
  }
  auto http = ask(url + "/Orvane/Roaming/Accounts");
  if (cancelledByUser(*error)) return kServerTypeUnknown;
  return isRoamingAccounts(*http) ? kServerTypeAccountsServiceBazarra : kServerTypeUnknown;
}
