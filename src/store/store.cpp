#include "store/store.h"

#include <random>

#include "auth/dialogs/galert_view.h"
#include "auth/keychain/jx_keychain_interface.h"
#include "auth/manager/authentication_manager.h"
#include "base/ascii.h"
#include "platform/localized_strings.h"
#include "store/ds/ds_manager.h"
#include "store/archive_values.h"
#include "store/store_links.h"
#include "store/store_log.h"
#include "store/store_manager.h"

using storearchive::orNull;

namespace {
// A program that makes stores hands them to sign-in and the HTTP exchange:
// their view of the record is installed before main.
const bool storeAccessInstalled = (installStoreAccess(), true);
}  // namespace

Store::Store() : Store(newUUID()) {}

Store::Store(const std::string& identifier) {
  storeUUID = identifier;
  pasteboardKey = newUUID();
  applyCommonDefaults();
}

Store::~Store() {
  // Copies share the catalogue; it must not keep pointing at a store gone.
  if (applicationServices) applicationServices->storeWillBeDestroyed(this);
}

void Store::applyCommonDefaults() {
  auto& links = storeLinks();
  if (storeLinked(links.makeApplicationServices, "JXApplicationServices")) {
    applicationServices = links.makeApplicationServices(*this);
    if (applicationServices) applicationServices->setStore(this);
  }
  imageCache = std::make_shared<StoreImageCache>();
  for (Text* t : {&name, &address, &origAddress, &user, &domain, &configURL_, &resourcesURL, &sessionsURL})
    *t = std::string();
  saaSToken = base::SecretString();
  authToken = base::SecretString();
  allowSavePassword = false;
  certId.reset();
  certName = std::string();
  allowChangePassword = true;
  appHasBeenPopulated = webAppsAllowed = ignoreCertErrors = requiresClientCert = isDomainFromClientCert = false;
  rsaSoftTokenEnabled = true;
  kqType = kqeeRewriteMode = gatewayAuth = 0;
  kqTunnelOpen = false;
  recents = std::make_shared<std::vector<std::string>>();
  hadTrustedCert = false;
  gateways = std::make_shared<std::vector<std::shared_ptr<StoreGateway>>>();
  internalBeacons = std::make_shared<std::vector<std::shared_ptr<StoreBeacon>>>();
  externalBeacons = std::make_shared<std::vector<std::shared_ptr<StoreBeacon>>>();
  fileTypeAssociation = std::make_shared<platform::ArchiveDictionary>();
  for (Text* t : {&stowboxURL, &mamLocateVaultsUrl, &policyServiceURL, &staTicketServiceURL}) *t = std::string();
  lastOfflineChallengeTimestamp.reset();
  registrationKeys = std::make_shared<platform::ArchiveDictionary>();
  storeCookies = std::make_shared<platform::ArchiveDictionary>();
  certificateAuthServiceURL.reset();
  clientCertificate.reset();
  clientCertificateKey.reset();
  loginFormDetectedState_ = 1;
  isOriginallyConnectingViaQn = useSmartcardAuth = useAutoConfigure = isMandatory = false;
}

bool Store::isNetworkError(const std::optional<base::Error>& error) {
  if (!error) return false;
  switch (error->code) {
    case platform::kUrlErrorTimedOut:
    case platform::kUrlErrorCannotFindHost:
    case platform::kUrlErrorCannotConnectToHost:
    case platform::kUrlErrorDnsLookupFailed:
    case platform::kUrlErrorNotConnectedToInternet:
      return true;
    default:
      return false;
  }
}

std::string Store::newUUID() {
  auto bytes = JXKeychainInterface::createKeyForAES128();
  if (bytes.size() != 16) {
    // Identifiers need to be unique, not secret: the system's entropy serves.
    STORE_LOG(2, "ERROR: the secure random generator failed; using the system's entropy");
    std::random_device rd;
    bytes.resize(16);
    for (auto& b : bytes) b = uint8_t(rd());
  }
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// --- kind of server -----------------------------------------------------------

uint32_t Store::storeType() const {
  if (useDSServiceViaLegacyKQEE) return kStoreTypeStoreServicesViaLegacyGateway;
  if (useDSService) return kStoreTypeStoreServices;
  if (useGateway) return kStoreTypeClassicGateway;
  if (useQuorDesktop) return kStoreTypeDesktopServer;
  if (useWebInterface) return kStoreTypeWebInterface;
  return kStoreTypeAgentService;
}

namespace {

std::string codeText(int64_t code, std::initializer_list<const char*> texts) {
  if (code < 1 || code > int64_t(texts.size())) return "Unknown";
  return *(texts.begin() + (code - 1));
}

}  // namespace

std::string Store::storeTypeDescription() const {
  return codeText(storeType(), {"webinterface_type", "morvath_type", "keystal_type", "quordesktop_type",
                                "delivery_services", "bazarra_via_LegacyKQEE"});
}

std::string Store::kqTypeDescription() const {
  return codeText(kqType, {"standard_type", "advanced_type", "enterprise_type"});
}

std::string Store::gatewayAuthDescription() const {
  return codeText(gatewayAuth, {"GatewayAuthNone", "GatewayAuthDomain", "GatewayAuthRSA", "GatewayAuthSMS",
                                "GatewayAuthDomainRSA", "GatewayAuthCert", "GatewayAuthCertDomain",
                                "GatewayAuthCertRSA", "GatewayKnows", "GatewayAuthSmartCard"});
}

bool Store::tokenRequired() const { return gatewayAuth == 3 || gatewayAuth == 4 || gatewayAuth == 5; }

bool Store::useSoftToken() const {
  if (!tokenRequired() || !rsaSoftTokenEnabled) return false;
  auto& installed = storeLinks().isRSASoftTokenInstalled;
  return storeLinked(installed, "RSASoftTokenHelper isRSASoftTokenInstalled") && installed();
}

// --- logon state ----------------------------------------------------------------

void Store::setLoggedIn(bool loggedIn) {
  loggedIn_ = loggedIn;
  if (!loggedIn) isOriginallyConnectingViaQn = false;
}

void Store::setLoginFormDetectedState(int32_t state) {
  loginFormDetectedState_ = state;
  if (state == 2) isOriginallyConnectingViaQn = true;
  if (state == 3) isOriginallyConnectingViaQn = false;
}

void Store::setIsOriginallyConnectingViaQnFromServerType(int32_t serverType) {
  switch (serverType) {
    case 3: case 4: case 5: case 6: case 11: case 14: isOriginallyConnectingViaQn = true; break;
    default: isOriginallyConnectingViaQn = false;
  }
}

bool Store::checkResponseStringForLegacyKQEELoginForm(const Text& text) {
  // A failure that brought no text is no logon page: the logon it would
  // start cannot help.
  if (!text || text->empty()) return false;
  std::string lowered = base::toLowerAscii(*text);
  return lowered.find("/cgi/login") != std::string::npos || lowered.find("/vpn/login.js") != std::string::npos;
}

// --- lazily made parts ----------------------------------------------------------------

std::shared_ptr<StoreService> Store::storeService() {
  if (storeService_) return storeService_;
  auto& links = storeLinks();
  bool ds = useDSService || useDSServiceViaLegacyKQEE;
  if (ds && !links.makeDSManager) {
    storeService_ = std::make_shared<DSManager>();
  } else {
    auto& make = ds ? links.makeDSManager : links.makeMorvathManager;
    if (!storeLinked(make, ds ? "DSManager" : "MorvathManager")) return nullptr;
    storeService_ = make();
  }
  if (storeService_) storeService_->setStore(this);
  return storeService_;
}


const Store::Text& Store::getConfigURL() {
  if (!configURL_ || configURL_->empty()) {
    if (auto client = storeService()) configURL_ = client->createConfigUriFromHost(address, false);
  }
  return configURL_;
}

void Store::setIconsRefreshed(bool refreshed) {
  // Every set is told, an unchanged value too: a waiter may have missed the
  // earlier one.
  iconsRefreshed_ = refreshed;
  std::map<uint64_t, Observer> observers;
  {
    std::lock_guard lk(iconsObserversMu_);
    observers = iconsObservers_;  // an observer may remove itself
  }
  for (auto& [token, observer] : observers) observer(*this);
}

uint64_t Store::addIconsRefreshedObserver(Observer observer) {
  std::lock_guard lk(iconsObserversMu_);
  iconsObservers_[nextObserver_] = std::move(observer);
  return nextObserver_++;
}

void Store::removeIconsRefreshedObserver(uint64_t token) {
  std::lock_guard lk(iconsObserversMu_);
  iconsObservers_.erase(token);
}

bool Store::saveStore() { return StoreManager::sharedStoreManager().saveStore(this); }

// --- description ------------------------------------------------------------------------

std::string Store::description() const {
  auto flag = [](bool b) { return std::to_string(int(b)); };
  std::string d;
  auto line = [&d](const std::string& s) { d += s + "\n"; };
  line("UUID:    " + storeUUID);
  line("name:    " + orNull(name));
  line("address: " + orNull(address));
  line("user:    " + orNull(user));
  line("domain:  " + orNull(domain));
  line("configURL:            " + orNull(configURL_));
  line("store type:           " + storeTypeDescription());
  line("useQRF:               " + flag(useQuorAppFundamentals));
  line("useWebInterface:      " + flag(useWebInterface));
  line("useDSService:         " + flag(useDSService));
  line("useDSServiceViaLegacyKqee:  " + flag(useDSServiceViaLegacyKQEE));
  line("useGateway:           " + flag(useGateway));
  line("useQuorDesktop:        " + flag(useQuorDesktop));
  line("allowSavePassword:    " + flag(allowSavePassword));
  line("allowChangePassword:  " + flag(allowChangePassword));
  line("addressNotValidated:  " + flag(addressNotValidated));
  line("appHasBeenPopulated:  " + flag(appHasBeenPopulated));
  line("KQ Type:              " + kqTypeDescription());
  line("token Required:       " + flag(tokenRequired()));
  line("KQ Auth Type:         " + gatewayAuthDescription());
  line(std::string("Callenge:         ") + (challenge ? "<OrvaneAuthChallenge>" : "(null)"));
  line("loginFormDetectedState: " + std::to_string(loginFormDetectedState_));
  line("isOriginallyConnectingViaQn: " + flag(isOriginallyConnectingViaQn));
  line("useSmartCardAuth: " + flag(useSmartcardAuth));
  line("useTouchIDAuth: " + flag(useTouchIDAuth));
  line("useAutoConfigure: " + flag(useAutoConfigure));
  line("requiresClientCert: " + flag(requiresClientCert));
  line("certName:  " + orNull(certName));
  if (applicationServices)
    for (auto& category : applicationServices->fullHierarchicalAppList())
      for (auto& app : category)
        if (app) d += app->description();
  auto records = [&](const char* heading, const auto& list) {
    line(heading);
    if (list)
      for (auto& r : *list)
        if (r) line(r->description());
  };
  records("Gateways - ", gateways);
  records("Internal beacons - ", internalBeacons);
  records("External beacons - ", externalBeacons);
  d += "\n";
  return d;
}
