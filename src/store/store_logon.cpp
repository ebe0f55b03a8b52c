// The store's logon: the probe of its server, the configuration URL, the
// user's credentials and, behind the classic or legacy gateway, the gateway
// logon. Everything blocks the calling thread: requests turn its loop (so
// timers and posted work go on) and dialogs wait for the user.

#include <algorithm>

#include "auth/net/async_http.h"
#include "auth/softtoken/rsa_soft_token_helper.h"
#include "base/ascii.h"
#include "base/optional_text.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/notification_center.h"
#include "platform/thread.h"
#include "platform/ui/alert.h"
#include "platform/url_loading.h"
#include "platform/url_opener.h"
#include "store/alerts/alert_message_wrapper.h"
#include "store/discovery/service_record_manager.h"
#include "store/gateway/keystal.h"
#include "store/mobile_app_resource.h"
#include "store/store.h"
#include "store/store_log.h"
#include "store/store_manager.h"

namespace {

// A logon runs in a fixed order: probe the server, settle configURL_, collect credentials, then
// either log on at the gateway or read the store's configuration directly. requestCredentials
// leaves its results in the store's user, password, token, pin and domain fields, which the later
// steps read. Dialogs, token codes and the smart card are reached through the hooks in
// storeLinks(), and a hook that is not installed mostly counts as a refusal. The gateway logon
// exchanges its user messages through the shared AlertMessageWrapper, which is cleared just before
// the exchange.
constexpr const char* kJXUpdateLaunchStatus = "JXUpdateLaunchStatus";
constexpr const char* kGatewaySessionCookie = "TGW_AAAC";
constexpr uint32_t kProbeTimeoutMs = 60'000;
constexpr int32_t kGatewayAuthSmartCard = 10;
// Token-type bit of a soft token.
constexpr int32_t kSoftTokenBit = 2;

std::string text(const char* key) { return platform::localizedString(key); }

using base::nonEmpty;

bool endsWithConfigXml(const std::optional<std::string>& t) { return t && t->ends_with("config.xml"); }

void post(const char* name) { platform::NotificationCenter::defaultCenter().post(name); }

// The launch screen's status line: the text travels as user-info "object".
void updateLaunchStatus(const char* key) {
  // The key is translated here, so observers receive finished text and not a key.
  platform::NotificationCenter::defaultCenter().post(kJXUpdateLaunchStatus, nullptr, {{"object", text(key)}});
}

// With no hook installed, nothing counts as cancelled.
bool cancelRequested() {
  auto& cancelling = storeLinks().isCancelAsyncInProgress;
  return cancelling && cancelling();
}

bool hasGatewaySessionCookie(const std::string& gatewayURL) {
  auto cookies = platform::CookieStore::shared()->cookiesForUrl(gatewayURL);
  return std::any_of(cookies.begin(), cookies.end(), [](const platform::Cookie& c) {
    return !c.name.empty() && base::equalsIgnoringCase(c.name, kGatewaySessionCookie);
  });
}

}  // namespace

bool Store::login() { return login(std::nullopt); }

// True can mean three things: a tunnel was already open, the logon succeeded, or useDSService
// leaves the real logon to a later step. An installed storeLogin hook replaces the whole sequence.
bool Store::login(const Text& appId) {
  if (auto& scripted = storeLinks().storeLogin) return scripted(*this);
  // Stays true on the returns before the credentials are in hand, the one for an open tunnel
  // included, and is cleared once requestCredentials has succeeded.
  logonStoppedBeforeCredentials_ = true;

  if (isKqTunnelOpen()) {
    logonEvent(kLogonMethodGateway, true);
    return true;
  }
  post(kStartAsyncHTTP);
  // Sampled once before the probe and used again further down; a cancellation that arrives during
  // the probe is caught by the fresh cancelRequested() call after it.
  const bool startCancel = cancelRequested();
  const uint32_t type = storeType();

  std::string probeAddress = address.value_or("");
  // Behind a legacy gateway the gateway is the first host to be contacted, so it is probed in
  // place of the store's address, as loginWithKeystal later logs on there.
  if (type == kStoreTypeStoreServicesViaLegacyGateway && nonEmpty(defaultGateway)) probeAddress = *defaultGateway;
  std::optional<base::Error> probeError;
  bool probeCancelled = false;
  {
    AsyncHTTP http;
    http.store = this;
    platform::UrlRequest request;
    request.url = probeAddress;
    request.timeoutMs = kProbeTimeoutMs;
    request.handleCookies = false;
    http.issueRequest(request, ignoreCertErrors);
    // Error and cancel state are copied out because the request object ends with this block.
    probeError = http.error();
    probeCancelled = http.didCancel();
  }
  if ((probeError && probeError->code == kErrorUserCancelledAuthentication) || probeCancelled || cancelRequested()) {
    logonEvent(kLogonMethodGateway, false, "User Cancelled");
    return false;
  }
  // Only network errors stop the logon here; another probe error, apart from the cancellations
  // handled above, lets it go on.
  if (isNetworkError(probeError)) {
    showNetworkErrorAlert();
    logonEvent(kLogonMethodGateway, false, "Network Error: " + probeError->description());
    return false;
  }

  // A classic gateway keeps a configuration URL it already has and builds one only when none is
  // set. The other types rebuild theirs unless it ends in "config.xml", and rebuild it in any case
  // when one of the two DS flags is set.
  if (type == kStoreTypeClassicGateway) {
    if (!endsWithConfigXml(configURL_) && !startCancel && !nonEmpty(configURL_))
      if (auto client = storeService()) configURL_ = client->createConfigUriFromHost(address, true);
    // An address naming the configuration file is cut back to scheme and host.
    if (endsWithConfigXml(address) && address->size() > 8) {
      auto slash = address->find('/', 8);
      if (slash != std::string::npos) address = address->substr(0, slash);
    }
  } else if (!endsWithConfigXml(configURL_) || useDSService || useDSServiceViaLegacyKQEE) {
    if (auto client = storeService()) configURL_ = client->createConfigUriFromHost(address, false);
  }

  // False covers a closed dialog, a failed card logon and a token code that could not be made; the
  // log gives the same reason for them.
  if (!requestCredentials(appId)) {
    logonEvent(kLogonMethodGateway, false, "No credentials presented");
    return false;
  }

  logonStoppedBeforeCredentials_ = false;
  bool result = false;
  if (type == kStoreTypeClassicGateway || type == kStoreTypeStoreServicesViaLegacyGateway) {
    auto& links = storeLinks();
    // Only a code the user gave can be a reused one: a gateway without token
    // codes logs on again at once.
    bool reused = nonEmpty(token) && storeLinked(links.isRSAPasscodePreviouslyUsed,
                                                 "RSASoftTokenHelper isRSAPasscodePreviouslyUsed") &&
                  links.isRSAPasscodePreviouslyUsed(*token);
    // A reused code never reaches the gateway: the alert is shown, result stays false, and the
    // common failure path below clears the logon state.
    if (reused) {
      if (!allowSavePassword) setUpgradePassword(std::nullopt);
      auto soft = useSoftToken();
      auto alert = std::make_shared<platform::ui::AlertView>(
          text("RSATokenReuseTitle"), soft ? text("RSASoftTokenReUseMessage") : std::string(), nullptr,
          text("DismissButtonText"));
      // Without a soft token there is no separate message, so the explanation takes the title's
      // place.
      if (!soft) alert->setTitle(text("RSATokenReUseMessage"));
      showAlertView(alert);
    } else {
      // The code is handed to the hook before the gateway is asked, so this happens even if the
      // logon then fails or is skipped.
      if (nonEmpty(token) && storeLinked(links.updateRSAPasscode, "RSASoftTokenHelper updateRSAPasscode"))
        links.updateRSAPasscode(token);
      if (!startCancel) {
        updateLaunchStatus("SecuringCommunicationKey");
        result = loginWithKeystal();
      }
    }
  } else if (nonEmpty(password())) {
    updateLaunchStatus("AuthenticatingKey");
    auto client = storeService();
    result = client && client->readAndParseConfigXMLForStore(*this);
  } else if (useDSService) {
    // The store-services logon follows; the logon state stays as it is.
    pin.reset();
    logonEvent(kLogonMethodGateway, true);
    // This return skips the common end: setLoggedIn is not called and the token, unlike the PIN,
    // is kept.
    return true;
  }
  // The code was for this logon only, and the PIN only made it.
  token.reset();
  pin.reset();

  post(kStartAsyncHTTP);
  if (result) {
    setLoggedIn(true);
    applyAllowSavePassword(allowSavePassword);
    logonEvent(kLogonMethodGateway, true);
  } else {
    setLoggedIn(false);
    // Both password slots are emptied, so a password that failed is not kept for the next attempt.
    setPassword(std::nullopt);
    setUpgradePassword(std::nullopt);
  }
  return result;
}

// A domain already known is not asked for again on this ground, though requestCredentials still
// adds the field when a client certificate is required.
bool Store::isDomainRequiredInCredentialsForm() const {
  return useDSServiceViaLegacyKQEE && (gatewayAuth == 2 || gatewayAuth == 5) && !nonEmpty(domain);
}

// Returns true when nothing needs asking or when the answers are complete. The store's user, token
// and domain are overwritten only after the dialog has answered, so closing it leaves them as they
// were.
bool Store::requestCredentials(const Text& appId) {
  auto& links = storeLinks();
  auto stored = password();
  const bool needPassword = !nonEmpty(stored) && !useDSService;
  const bool needToken = tokenRequired();
  bool needDomain = isDomainRequiredInCredentialsForm();
  pin = base::SecretString();

  int32_t tokenType = 0;
  if (needToken) {
    if (useSoftToken()) {
      // A missing hook gives 0, which ends in the default case: the logon fails rather than
      // showing a form for the wrong kind of token.
      int32_t kind = storeLinked(links.getRSATokenType, "RSASoftTokenHelper getTokenType") ? links.getRSATokenType() : 0;
      switch (kind) {
        case 1: tokenType = 10; break;  // PIN-less
        case 2: tokenType = 6; break;   // key fob
        case 3: tokenType = 2; break;   // PIN pad
        default:
          STORE_LOG(2, "ERROR: unknown soft token kind %d", int(kind));
          return false;
      }
    } else {
      tokenType = 1;
    }
  }

  // The dialog is skipped when neither token nor password is missing, and also for smart-card
  // stores, even if they need a token.
  if (!((needToken || needPassword) && !useSmartcardAuth)) {
    if (useSmartcardAuth) {
      // A store without a gateway is itself the server the card logs on for
      // (an empty name would route nothing and the logon would go on without
      // the card).
      std::string gatewayURL = nonEmpty(defaultGateway) ? *defaultGateway : address.value_or("");
      bool served = storeLinked(links.isDivaUsedForServer, "DivaURLProtocolRules isDivaUsedForServer") &&
                    links.isDivaUsedForServer(gatewayURL);
      // When the card already serves this address there is no second card logon, and the method
      // goes on to return true.
      if (!served) {
        // The card logon waits for the card's own dialogs: never on the main thread.
        if (platform::isMainThread()) {
          STORE_LOG(2, "ERROR: the smart-card logon cannot run on the main thread");
          return false;
        }
        if (!storeLinked(links.logOnSmartcardWithCertificateAttributes, "DivaApi logOnSmartcard")) return false;
        STORE_LOG(4, "Smart-card logon for %s.", gatewayURL.c_str());
        auto error = links.logOnSmartcardWithCertificateAttributes(smartcardCertificateInfo, gatewayURL, true);
        if (error) STORE_LOG(2, "ERROR: smart-card logon failed: %s", error->description().c_str());
        return !error;
      }
    }
    updateLaunchStatus("AuthenticatingKey");
    return true;
  }

  updateLaunchStatus("StoreRequestingCredentialsKey");
  // The form then shows the domain even if it is known; whether it can be edited is decided
  // separately below.
  if (requiresClientCert) needDomain = true;
  StoreCredentialsRequest request;
  request.title = text("StoreEnterCredentialsTitleKey");
  request.user = user.value_or("");
  request.needPassword = needPassword;
  request.tokenType = tokenType;
  request.needDomain = needDomain;
  request.storeName = name.value_or("");
  if (appId)
    if (auto app = StoreManager::sharedStoreManager().mobileAppForAppID(appId)) {
      request.appName = app->appName.value_or("");
      if (auto icon = app->icon()) request.appIcon = std::make_shared<const platform::Image>(std::move(*icon));
    }
  request.userNameEditable = !(certId && requiresClientCert);
  request.domainName = domain.value_or("");
  request.domainNameEditable = !(requiresClientCert && isDomainFromClientCert);

  std::optional<StoreCredentialsAnswer> answer;
  if (storeLinked(links.requestCredentialsWithTitle, "LoginDialogHelpers requestCredentialsWithTitle"))
    answer = links.requestCredentialsWithTitle(request);
  // A closed dialog and a missing dialog hook look the same here.
  if (!answer) return false;
  // A field the dialog left out reads as empty text and does not fail.
  auto field = [&](const char* name) -> base::SecretString {
    auto it = answer->find(name);
    return it == answer->end() ? base::SecretString() : it->second;
  };
  user = field("User").reveal();
  if (needPassword) {
    auto entered = field("Pass");
    // An empty entry leaves the password slots alone.
    if (!entered.empty()) {
      setPassword(std::nullopt);
      setUpgradePassword(entered);
    }
  }
  if (needToken) token = field("Token");
  if (needDomain) domain = field("Domain").reveal();

  // The soft types 10, 6 and 2 contain bit 2, while 1 (a code typed from another device) and 0 (no
  // token) do not: 10 & 2 is 2, 1 & 2 is 0.
  if (!(tokenType & kSoftTokenBit)) return true;
  // A soft token: what was typed is the PIN, the code comes from the token.
  pin = token;
  base::SecretString passcode(RSASoftTokenHelper::kPasscodePlaceholder);
  uint32_t secs = 0;
  bool made = storeLinked(links.getRSAPasscode, "RSASoftTokenHelper getRSAPasscode") &&
              links.getRSAPasscode(pin.value_or(base::SecretString()), passcode, secs);
  // Until now token holds the typed PIN. If no code was made, the false result stops login()
  // before the gateway logon, so the PIN is not sent as a code.
  if (made) token = passcode;
  return made;
}

// For a classic gateway success also requires the configuration to be read; for a legacy one the
// gateway's own success is enough. The early failures return before urlResponse, kqAuthResult and
// kqTunnelOpen are written, so these keep their earlier values.
bool Store::loginWithKeystal() {
  const uint32_t type = storeType();
  const bool legacy = type == kStoreTypeStoreServicesViaLegacyGateway;
  std::string gatewayAddress = address.value_or("");
  if (legacy) {
    gatewayAddress = defaultGateway.value_or("");
    post(kSRStartOverlay);
  }
  bool result = false;
  // The launch pad's overlay goes whenever a legacy-gateway logon fails,
  // the early failures included.
  struct EndOverlay {
    bool legacy;
    // Held by reference so that the destructor sees the final value; result is declared earlier
    // and therefore outlives this object.
    const bool& result;
    ~EndOverlay() {
      if (legacy && !result) post(kSREndOverlay);
    }
  } endOverlay{legacy, result};

  // Created first but checked for null only after the address, so a missing or bad address is
  // reported ahead of a missing edition.
  auto keystal = Keystal::initWithStore(*this);
  if (gatewayAddress.empty()) {
    logonEvent(kLogonMethodGateway, false, "gatewayAddress is nil");
    return false;
  }
  auto parts = platform::splitUrl(gatewayAddress);
  if (!parts || parts->host.empty()) {
    auto& alert = storeLinks().displayBlockingAlert;
    if (storeLinked(alert, "GAlertView display"))
      alert(text("EditStoreErrorTitleKey"), text("WebAddressInvalidURLTitle"), text("DismissButtonText"), "");
    logonEvent(kLogonMethodGateway, false, "Bad URL");
    return false;
  }
  if (!keystal) {
    STORE_LOG(2, "ERROR: no gateway edition for kqType %d", int(kqType));
    logonEvent(kLogonMethodGateway, false, "No gateway edition");
    return false;
  }

  // A card session is not taken over: the gateway's is ended first.
  if (gatewayAuth == kGatewayAuthSmartCard && hasGatewaySessionCookie(gatewayAddress)) {
    auto& logout = storeLinks().keystalLogout;
    if (storeLinked(logout, "Keystal logout")) logout(*this, defaultGateway.value_or(""));
  }

  // What the gateway prepares is this logon's, not an earlier exchange's.
  AlertMessageWrapper::sharedInstance().clear();
  // The returned URL is stored whatever the outcome; success is judged from the request state and
  // taskResult.
  setConfigURL(keystal->loginToKQWithAddress(gatewayAddress, user.value_or(""), password(), token));
  const bool httpOK = keystal->isHTTPRequestSuccessful();
  const int32_t task = keystal->taskResult;
  auto& wrapper = AlertMessageWrapper::sharedInstance();
  // These statuses are tested before the HTTP outcome. The logon counts as failed even when the
  // user goes on to the browser.
  if (task == Keystal::kStatusNewPinRequired || task == Keystal::kStatusNextTokencodeRequired ||
      task == Keystal::kStatusChangePasswordRequired) {
    // The gateway wants something only its own pages can do: offer the browser.
    auto& alert = storeLinks().displayBlockingAlert;
    int pressed = -1;
    if (storeLinked(alert, "GAlertView display"))
      pressed = alert(wrapper.alertPrompt(), wrapper.alertMessage(), text("PromptCancelButtonTitleKey"),
                      text("BrowserButtonLabel"));
    // Index 1 is the browser button; -1 remains when there was no alert to show.
    if (pressed == 1) platform::UrlOpener::shared().openURL(keystal->baseURLString + keystal->suffixURLString);
  } else if (!httpOK) {
    // A message the gateway exchange already prepared is kept; a general HTTP one is generated
    // only if there is none.
    if (wrapper.alertMessage().empty())
      AlertMessageWrapper::generateHTTPErrorMessageFromUrlResponse(keystal->urlResponse, keystal->error);
    AlertMessageWrapper::displayErrorAlert();
    setLoggedIn(false);
    setUpgradePassword(std::nullopt);
  } else {
    result = task == Keystal::kStatusSuccess;
    if (result && !legacy) {
      auto client = storeService();
      // A classic gateway's success is withdrawn here if the configuration cannot be read. A
      // legacy success takes the other branch, where a prepared message is shown although the
      // logon succeeded.
      result = client && client->readAndParseConfigXMLForStore(*this);
    } else if (!wrapper.alertMessage().empty()) {
      AlertMessageWrapper::displayErrorAlert();
    }
  }

  urlResponse = keystal->urlResponse ? std::make_shared<platform::UrlResponse>(*keystal->urlResponse) : nullptr;
  kqAuthResult = task;
  kqTunnelOpen = result;
  if (result) {
    auto cookies = platform::CookieStore::shared()->cookiesForUrl(gatewayAddress);
    if (!cookies.empty()) {
      platform::ArchiveArray kept;
      for (auto& c : cookies)
        kept.emplace_back(platform::ArchiveDictionary{
            {"Name", c.name}, {"Value", c.value}, {"Domain", c.domain}, {"Path", c.path}});
      // The entry is keyed by gateway address, so a new logon replaces the cookies kept for the
      // same gateway and leaves those of others.
      if (!storeCookies) storeCookies = std::make_shared<platform::ArchiveDictionary>();
      (*storeCookies)[gatewayAddress] = std::move(kept);
    }
    // While this is set, isPortivoInternal answers "not internal" without probing.
    isOriginallyConnectingViaQn = true;
  } else {
    isOriginallyConnectingViaQn = false;
    logonEvent(kLogonMethodGateway, false, Keystal::getKqTaskResultString(task).value_or("Unknown"));
  }
  return result;
}
