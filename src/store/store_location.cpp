// Where the device is: the beacon probes of a store-services store and the
// inside/outside decision the gateway choice rests on.
#include <optional>
#include <string>

#include "auth/net/async_http.h"
#include "base/ascii.h"
#include "platform/reachability.h"
#include "platform/url_loading.h"
#include "store/discovery/resolver_helper.h"
#include "store/ds/ds_manager.h"
#include "store/store.h"
#include "store/store_log.h"

namespace {

// The inside/outside decision is settled from the connection type and the two beacon lists where
// they suffice, and a probe goes out only when both lists have entries. The probe takes its
// address from internalProbeTarget, needs the host to resolve, and then makes one or two GETs. On
// success it also moves configURL_ to the configuration address tied to the GET that answered, so
// asking the question can change the store. The check of the external beacons stands apart from
// this decision.
constexpr double kProbeTimeoutSeconds = 10;
constexpr const char* kDiscoveryType = "application/vnd.orvane.discovery+xml";
constexpr const char* kConfigureType = "application/vnd.orvane.portivo.configure";

// The type is lowered before the comparison, so both constants must stay in lower case or they
// would no longer match.
bool isStoreServiceType(const platform::UrlResponse& response) {
  std::string type = base::toLowerAscii(DSManager::responseMediaType(response));
  return type == kDiscoveryType || type == kConfigureType;
}

// One GET without redirects; the status (0 when there was no answer).
long probe(AsyncHTTP& http, const std::string& url, bool ignoreCertErrors) {
  platform::UrlRequest request;
  request.url = url;
  request.timeoutMs = uint32_t(kProbeTimeoutSeconds * 1000);
  http.issueRequest(request, ignoreCertErrors, kProbeTimeoutSeconds);
  return http.statusCode();
}

// Works on a list held by pointer or optional: a missing list counts the same as an empty one.
template <class L>
bool none(const L& list) {
  return !list || list->empty();
}

}  // namespace

// Without a beacon the configuration URL itself is probed and beacon stays unset, which rules out
// a second probe. A location that is empty or just "/" names no host, so the configuration URL is
// probed there too. Nullopt means that no usable address could be built.
std::optional<Store::ProbeTarget> Store::internalProbeTarget(const std::string& configURL,
                                                             const StoreBeacon* first) {
  ProbeTarget t;
  if (!first) {
    t.target = configURL;
    return t;
  }
  std::string location = first->location.value_or("");
  if (location.empty() || location == "/") {
    t.target = configURL;
    t.beacon = location;
    t.beaconConfig = configURL;
    return t;
  }
  std::string trimmed = location;
  if (trimmed.back() == '/') trimmed.pop_back();
  auto l = platform::urlPieces(trimmed);
  auto c = platform::urlPieces(configURL);
  if (!l || !c || l->host.empty()) return std::nullopt;
  t.target = l->scheme + "://" + l->host + (l->port ? ":" + std::to_string(*l->port) : std::string()) + c->path;
  // Pieces of two texts need not make a URL together (a path the beacon's
  // host would swallow): no probe address rather than a wrong one.
  auto back = platform::urlPieces(t.target);
  if (!back || back->host.empty()) return std::nullopt;
  t.beacon = location;
  t.beaconConfig = configURL;
  return t;
}

// An early return leaves *error as it was; from the first probe on it is reset, and it is filled
// only from a failed second probe.
bool Store::isPortivoInternal(std::optional<base::Error>* error) {
  if (isOriginallyConnectingViaQn) {
    STORE_LOG(4, "Fake 'not internal'.");
    return false;
  }
  if (!useDSServiceViaLegacyKQEE && !useDSService) return false;
  auto client = storeService();
  auto config = client ? client->createConfigUriFromHost(address, false) : std::nullopt;
  auto t = config ? internalProbeTarget(*config, none(internalBeacons) ? nullptr : internalBeacons->front().get())
                  : std::nullopt;
  if (!t) {
    STORE_LOG(2, "ERROR: no internal probe address for %@.", address.value_or("").c_str());
    return false;
  }
  auto pieces = platform::urlPieces(t->target);
  std::string host = pieces ? pieces->host : std::string();
  // An IPv6 literal loses its URL brackets before it is resolved: "[::1]" becomes "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (!host.empty()) {
    auto addresses = resolveAddressByHost(host);
    if (!addresses || addresses->empty()) {
      STORE_LOG(4, "%@ does not resolve: not internal.", host.c_str());
      return false;
    }
  }
  auto http = AsyncHTTP::asyncHTTPWithRedirect(false, this);
  long status = probe(*http, t->target, ignoreCertErrors);
  if (error) error->reset();
  // A 200 of the wrong type ends the test here, without trying the beacon; any other status falls
  // through to the second probe.
  if (status == 200) {
    if (!http->response() || !isStoreServiceType(*http->response())) {
      STORE_LOG(4, "%@ answered 200 with another type: not internal.", t->target.c_str());
      return false;
    }
    configURL_ = t->target;
    return true;
  }
  if (!t->beacon) return false;
  auto second = AsyncHTTP::asyncHTTPWithRedirect(false, this);
  if (probe(*second, *t->beacon, ignoreCertErrors) == 200) {
    // The beacon itself answered, not the composed address, so the original configuration URL is
    // kept.
    configURL_ = t->beaconConfig;
    return true;
  }
  if (error) *error = second->error();
  return false;
}

std::optional<std::vector<std::string>> Store::resolveAddressByHost(const std::string& host) {
  if (host.empty()) return std::nullopt;
  // A dead resolver must not hold the caller past the probe's own bound.
  return ResolverHelper::addressesForHost(host, uint64_t(kProbeTimeoutSeconds * 1000));
}

// Beacons are tried in turn until one answers 200 or 302; redirects are not followed, so a 302
// shows up as itself. Silent beacons add up, each with its own 10-second limit.
bool Store::isPortivoExternal() {
  if (none(externalBeacons) || !(useDSServiceViaLegacyKQEE || useDSService)) return false;
  for (auto& beacon : *externalBeacons) {
    if (!beacon || !beacon->location || beacon->location->empty()) continue;
    auto http = AsyncHTTP::asyncHTTPWithRedirect(false, this);
    long status = probe(*http, *beacon->location, true);
    if (status == 200 || status == 302) return true;
  }
  return false;
}

bool Store::isDeviceCurrentlyInInsideNetwork() {
  setIsOriginallyConnectingViaQnFromServerType(0);
  auto monitor = platform::Reachability::forInternetConnection();
  monitor->startNotifier();
  bool mobile = monitor->currentReachabilityStatus() == platform::NetworkStatus::ReachableViaWWAN;
  monitor->stopNotifier();
  if (mobile) {
    STORE_LOG(4, "On mobile network. Outside.");
    return false;
  }
  // This test must come before the next one, or a store with no beacons at all would count as
  // inside.
  if (none(internalBeacons) && none(externalBeacons)) {
    STORE_LOG(4, "No beacons. Outside.");
    return false;
  }
  if (none(externalBeacons)) {
    STORE_LOG(4, "No external beacons. Inside.");
    return true;
  }
  if (none(internalBeacons)) {
    STORE_LOG(4, "No internal beacons. Outside.");
    return false;
  }
  // isPortivoInternal gives up at once while isOriginallyConnectingViaQn is true, so this call has
  // to precede it.
  setIsOriginallyConnectingViaQnFromServerType(0);
  std::optional<base::Error> error;
  if (isPortivoInternal(&error) && !error) {
    STORE_LOG(4, "Portivo is internal. Inside.");
    return true;
  }
  // A refused certificate is what an impostor on the outside would cause:
  // going direct then would skip the gateway.
  if (error && (error->code == kErrorUserCancelledAuthentication ||
                error->code == platform::kUrlErrorServerCertificateUntrusted)) {
    STORE_LOG(4, "Cert error. Outside.");
    return false;
  }
  // Other failures end like a certificate error; the two exits differ only in the log line.
  STORE_LOG(4, "NOT portivo is internal. Outside.");
  return false;
}
