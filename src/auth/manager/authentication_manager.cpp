#include "auth/manager/authentication_manager.h"

#include "auth/manager/am_gateway.h"
#include "auth/manager/auth_manager_context.h"
#include "auth/manager/authentication_controller.h"
#include "auth/net/async_http.h"
#include "auth/store_access.h"
#include "auth/token/device_manager.h"
#include "auth/token/ds_util.h"
#include "auth/token/gateway_route.h"
#include "auth/token/orvane_auth_challenge.h"
#include "auth/token/protocol_constants.h"
#include "auth/token/token_messages.h"
#include "base/ascii.h"
#include "platform/main_loop.h"
#include "platform/reachability.h"
#include "platform/serial_queue.h"
#include "runtime/log/orv_log.h"

#define AM_LOG(level, ...) \
  OrvLog("AuthenticationManager.m", level, 1, __FILE__, __func__, __LINE__, __VA_ARGS__)

namespace tp = token_protocol;

namespace {

bool isRefreshableNetworkError(const std::optional<base::Error>& error) {
  if (!error) return true;
  switch (error->code) {
    case platform::kUrlErrorTimedOut:
    case platform::kUrlErrorCannotFindHost:
    case platform::kUrlErrorCannotConnectToHost:
    case platform::kUrlErrorDnsLookupFailed:
      return true;
    default:
      return false;
  }
}

std::string uuidKey(const std::string& uuid) { return base::toLowerAscii(uuid); }

// Destroy requests run on their own, not awaited by the logoff.
platform::SerialQueue& destroyQueue() {
  static auto* queue =
      new platform::SerialQueue("com.orvane.portivo.authManager.destroy");  // lives for the process
  return *queue;
}

// The store's beacon probes; without the store's hooks neither answers.
bool isInside(Store& store, std::optional<base::Error>* error) {
  auto& probe = storeAccess().isPortivoInternal;
  return probe && probe(store, error);
}

bool isOutside(Store& store) {
  auto& probe = storeAccess().isPortivoExternal;
  return probe && probe(store);
}

}  // namespace

AuthenticationManager& AuthenticationManager::sharedAuthenticationManager() {
  static AuthenticationManager* manager = new AuthenticationManager();  // outlives static queues at exit
  return *manager;
}

AuthenticationManager::AuthenticationManager()
    : current_(std::make_shared<AuthManagerContext>()),
      authQueue_(std::make_unique<platform::SerialQueue>(kAuthManagerQueueName)),
      reachability_(platform::Reachability::forInternetConnection()) {
  if (reachability_)
    reachability_->startNotifier(
        [this](platform::Reachability&, uint32_t flags) { reachabilityChanged(flags); },
        &platform::MainLoop::main());
}

std::shared_ptr<AuthManagerContext> AuthenticationManager::authManagerContext() const {
  std::lock_guard lk(mu_);
  return current_;
}

std::shared_ptr<AuthManagerContext> AuthenticationManager::contextForStore(const Store& store) const {
  std::lock_guard lk(mu_);
  auto it = dictContextsByStore_.find(uuidKey(storeFacts(store, StoreAccess::kStoreUUID).storeUUID));
  return it == dictContextsByStore_.end() ? nullptr : it->second;
}

std::shared_ptr<AuthenticationController> AuthenticationManager::authController() const {
  std::lock_guard lk(mu_);
  return authController_;
}

void AuthenticationManager::syncWithQueue() {
  authQueue_->sync([] {});
}

// --- gateways -----------------------------------------------------------------------------

std::shared_ptr<const AMGateway> AuthenticationManager::refreshGatewayWithInternalStatus(bool internal,
                                                                                         Store& store) {
  std::shared_ptr<const AMGateway> gateway;
  if (internal) {
    gateway = std::make_shared<AMGateway>(std::nullopt, NO_REWRITE);
  } else {
    auto facts = storeFacts(store, StoreAccess::kKqeeRewriteMode | StoreAccess::kDefaultGateway);
    int32_t mode = facts.kqeeRewriteMode == NO_REWRITE ? CVPN : facts.kqeeRewriteMode;
    gateway = std::make_shared<LegacyEEGateway>(facts.defaultGateway, mode);
  }
  internal_ = internal;
  if (auto context = authManagerContext()) context->setGateway(gateway);
  return gateway;
}

int32_t AuthenticationManager::currentGateway(std::shared_ptr<const AMGateway>* gateway) {
  auto context = authManagerContext();
  if (context)
    if (auto g = context->gateway()) {
      *gateway = g;
      return AM_REQUEST_SCHEDULED;
    }
  std::lock_guard choosing(gatewayChoice_);
  context = authManagerContext();
  if (context)
    if (auto g = context->gateway()) {  // chosen while this thread waited
      *gateway = g;
      return AM_REQUEST_SCHEDULED;
    }
  auto store =
      context && context->store() ? context->store() : lastUsedStoreOfManager();
  if (!store) return AM_STORE_NOT_INITIALIZED;
  if (auto facts = storeFacts(*store, StoreAccess::kUseDSServiceViaLegacyKQEE | StoreAccess::kUseDSService);
      !facts.useDSServiceViaLegacyKQEE && !facts.useDSService) return AM_NOT_SUPPORTED;
  std::optional<base::Error> error;
  bool inside = isInside(*store, &error);
  if (error && error->code == platform::kUrlErrorUserCancelledAuthentication) return AM_INVALID_CERT;
  std::shared_ptr<const AMGateway> built;
  if (inside)
    built = refreshGatewayWithInternalStatus(true, *store);
  else if (isOutside(*store))
    built = refreshGatewayWithInternalStatus(false, *store);
  if (!built) return AM_NO_GATEWAY;
  *gateway = built;
  return AM_REQUEST_SCHEDULED;
}

bool AuthenticationManager::refreshNetwork(std::optional<base::Error>* error) {
  if (error) error->reset();
  auto context = authManagerContext();
  auto store = context ? context->store() : nullptr;
  if (!store) return false;
  std::optional<base::Error> probeError;
  bool inside = isInside(*store, &probeError);
  bool usable = isRefreshableNetworkError(probeError) && inside != internal_.load();
  if (!usable) {
    if (error) *error = probeError;
    return false;
  }
  if (inside || isOutside(*store)) {
    refreshGatewayWithInternalStatus(inside, *store);
    return true;
  }
  return false;
}

AuthenticationManager::Text AuthenticationManager::translatedURLWithDirectURL(const std::string& url) {
  std::shared_ptr<const AMGateway> gateway;
  if (currentGateway(&gateway) != AM_REQUEST_SCHEDULED || !gateway) return std::nullopt;
  return gateway->translatedURLWithDirectURL(url);
}

AuthenticationManager::Text AuthenticationManager::gatewayHost() {
  std::shared_ptr<const AMGateway> gateway;
  if (currentGateway(&gateway) != AM_REQUEST_SCHEDULED || !gateway) return std::nullopt;
  return gateway->gatewayHost();
}

void AuthenticationManager::refreshGateway() {
  auto store = lastUsedStoreOfManager();
  if (!store) return;
  auto context = authManagerContext();
  auto facts = storeFacts(*store, StoreAccess::kDefaultGateway | StoreAccess::kKqeeRewriteMode);
  if (context) context->setGateway(std::make_shared<LegacyEEGateway>(facts.defaultGateway, facts.kqeeRewriteMode));
}

void AuthenticationManager::reachabilityChanged(uint32_t flags) {
  if (platform::networkStatusFromFlags(flags) != platform::NetworkStatus::NotReachable) return;
  AM_LOG(4, "Network not reachable: the gateway is chosen again at the next request.");
  if (auto context = authManagerContext()) context->setGateway(nullptr);
  if (auto& forget = storeAccess().forgetGatewayConnections) forget();
}

// --- contexts -----------------------------------------------------------------------------

void AuthenticationManager::setContextForStore(const std::shared_ptr<Store>& store) {
  std::lock_guard lk(mu_);
  auto uuid = store ? storeFacts(*store, StoreAccess::kStoreUUID).storeUUID : std::string();
  if (uuid.empty()) {
    current_ = nullptr;
    return;
  }
  auto& context = dictContextsByStore_[uuidKey(uuid)];
  if (!context) context = std::make_shared<AuthManagerContext>(nullptr, store);
  current_ = context;
}

void AuthenticationManager::deleteContextForStore(const Store& store) {
  auto uuid = storeFacts(store, StoreAccess::kStoreUUID).storeUUID;
  if (uuid.empty()) return;
  auto last = lastUsedStoreOfManager();
  std::lock_guard lk(mu_);
  if (last && base::equalsIgnoringCase(storeFacts(*last, StoreAccess::kStoreUUID).storeUUID, uuid)) current_ = nullptr;
  dictContextsByStore_.erase(uuidKey(uuid));
}

bool AuthenticationManager::logoffForStore(const Store& store) {
  auto context = authManagerContext();
  auto last = lastUsedStoreOfManager();
  if (!last || !base::equalsIgnoringCase(storeFacts(*last, StoreAccess::kStoreUUID).storeUUID, storeFacts(store, StoreAccess::kStoreUUID).storeUUID))
    context = contextForStore(store);
  if (!context) return true;
  if (context->gateway()) {
    for (auto& [url, token] : context->primaryTokenTable()) {
      if (token.empty()) continue;
      auto requestURL = translatedURLWithDirectURL(url);
      if (!requestURL) {
        AM_LOG(2, "ERROR: no gateway to destroy the token of %s.", url.c_str());
        continue;
      }
      destroyTokenOnServerWithPrimaryToken(token, *requestURL, gatewayHost());
    }
  }
  context->clearAllTokens();
  context->setGateway(nullptr);
  return true;
}

void AuthenticationManager::destroyTokenOnServerWithPrimaryToken(const base::SecretString& primaryToken,
                                                                 const std::string& requestURL,
                                                                 const Text& gatewayHost) {
  destroyQueue().async([primaryToken, requestURL, gatewayHost] {
    platform::UrlRequest request;
    request.url = requestURL;
    request.method = "POST";
    request.body = DestroyToken(primaryToken).asXMLDocument();
    if (gatewayHost) platform::setHeader(request.headers, tp::kGatewayHeader, *gatewayHost);
    auto context = sharedAuthenticationManager().authManagerContext();
    auto store = context ? context->store() : nullptr;
    DeviceManager::sharedDeviceManager().addDeviceIdentification(request.headers, store.get());
    std::string auth = "OrvaneAuth " + primaryToken.reveal();
    platform::setHeader(request.headers, "Authorization", auth);
    base::secureWipe(auth);
    platform::setHeader(request.headers, "Content-Type", tp::kDestroyTokenType);
    request.handleCookies = true;
    auto http = AsyncHTTP::asyncHTTPWithRedirect(false, store.get());
    http->issueRequest(request, false);
    long status = http->statusCode();
    if (status == 200 &&
        DSUtil::contentTypeBeginsWith(http->response(), tp::kDestroyTokenResponseType).value_or(false)) {
      DestroyTokenResponse::destroyTokenResponseWithData(http->data(), nullptr);
    } else {
      AM_LOG(2, "ERROR: HTTP status: %d.", int(status));
    }
    http->clearData();
    for (auto& [name, value] : request.headers) base::secureWipe(value);
  });
}

// --- requests -----------------------------------------------------------------------------

std::shared_ptr<AMRequest> AuthenticationManager::newRequest(
    const std::string& serviceURL, bool ignoreCertErrors,
    const std::shared_ptr<AuthManagerContext>& context) {
  auto request = std::make_shared<AMRequest>();
  request->serviceURL = serviceURL;
  request->ignoreCertErrors = ignoreCertErrors;
  // With no current context the request still needs one to keep its tokens.
  request->context = context ? context : std::make_shared<AuthManagerContext>();
  request->requestThread = platform::MainLoop::currentHandle();
  return request;
}

int32_t AuthenticationManager::authHeadersWithServiceURL(const std::string& serviceURL,
                                                         const Text& initiatedBy, const Delegate& delegate,
                                                         bool ignoreCertErrors) {
  std::shared_ptr<const AMGateway> gateway;
  int32_t code = currentGateway(&gateway);
  if (code != AM_REQUEST_SCHEDULED) return code;
  auto request = newRequest(serviceURL, ignoreCertErrors, authManagerContext());
  request->requestInitiator = initiatedBy;
  scheduleRequest(request, delegate);
  return AM_REQUEST_SCHEDULED;
}

void AuthenticationManager::scheduleRequest(const std::shared_ptr<AMRequest>& request,
                                            const std::weak_ptr<AuthManagerDelegateProtocol>& delegate) {
  authQueue_->async([this, request, delegate] { firstPhase(request, delegate); });
}

std::shared_ptr<AuthenticationController> AuthenticationManager::controllerFor(
    const std::shared_ptr<AuthManagerContext>& context, const std::shared_ptr<AMRequest>& request,
    const std::weak_ptr<AuthManagerDelegateProtocol>& delegate) {
  auto gateway = context ? context->gateway() : nullptr;
  if (!gateway) {
    AM_LOG(2, "ERROR: the context of %s has no gateway.", request->serviceURL.c_str());
    deliverToRequester(
        request->requestThread, delegate, std::nullopt,
        base::Error(kAuthManagerErrorDomain, AM_NO_GATEWAY, "No gateway to the store services."));
    return nullptr;
  }
  auto controller = gateway->authControllerWithAMRequest(request, delegate);
  if (!controller) {
    AM_LOG(2, "ERROR: no logon through the legacy gateway for %s.", request->serviceURL.c_str());
    deliverToRequester(request->requestThread, delegate, std::nullopt,
                       base::Error(kAuthManagerErrorDomain, AM_NOT_SUPPORTED,
                                   "Logon through the legacy gateway is not available."));
  }
  return controller;
}

std::shared_ptr<const RequestTokenResponse> AuthenticationManager::fetchTokenWithAuthController(
    AuthenticationController& controller) {
  auto primary = controller.authManagerContext()->primaryTokenWithURL(
      AuthenticationController::firstLocation(controller.serviceChallenge().get()));
  if (!primary) return nullptr;
  return controller.serviceAuthTokenWithPrimaryToken(*primary);
}

void AuthenticationManager::keepAndStart(const std::shared_ptr<AuthenticationController>& controller) {
  {
    std::lock_guard lk(mu_);
    authController_ = controller;
  }
  controller->startAuthProcess();
}

void AuthenticationManager::firstPhase(const std::shared_ptr<AMRequest>& request,
                                       const std::weak_ptr<AuthManagerDelegateProtocol>& delegate) {
  auto context = authManagerContext();
  if (!context || !context->gateway()) {
    // Connectivity was lost since the request was made: exactly one answer.
    controllerFor(context, request, delegate);
    return;
  }
  bool timedOut = false;
  std::optional<base::Error> error;
  auto challenge =
      DSUtil::authChallengeWithServiceURL(request->serviceURL, request->ignoreCertErrors, &timedOut, &error);
  std::shared_ptr<AuthenticationController> controller;
  if (challenge) {
    request->serviceChallenge = challenge;
    controller = controllerFor(context, request, delegate);
    if (!controller) return;
    if (auto token = fetchTokenWithAuthController(*controller)) {
      controller->callDelegateWithServiceToken(token, false, std::nullopt);
      return;
    }
    AM_LOG(4, "Service token is missing: the logon starts.");
    context->clearAllTokens();
  } else {
    if (isRefreshableNetworkError(error)) {
      std::optional<base::Error> refreshError;
      bool rebuilt = refreshNetwork(&refreshError);
      if (rebuilt && !refreshError) {
        if (!internal_) {
          auto store = context->store();
          auto mode = store ? storeFacts(*store, StoreAccess::kKqeeRewriteMode).kqeeRewriteMode : NO_REWRITE;
          context->setGatewayRewriteMode(mode != NO_REWRITE ? mode : CVPN);
        }
        std::optional<base::Error> dropped;
        challenge = DSUtil::authChallengeWithServiceURL(request->serviceURL, request->ignoreCertErrors,
                                                        &timedOut, &dropped);
      } else {
        error = refreshError;
        if (error) AM_LOG(2, "ERROR: network refresh: %s.", error->description().c_str());
      }
    }
    request->serviceChallenge = challenge;
    controller = controllerFor(context, request, delegate);
    if (!controller) return;
    if (!challenge && !timedOut) {
      controller->callDelegateWithServiceToken(nullptr, false, error);
      return;
    }
  }
  if (timedOut) {
    if (auto store = context->store(); store && storeAccess().sessionTimedOut) storeAccess().sessionTimedOut(*store);
    keepAndStart(controller);
    return;
  }
  if (auto token = fetchTokenWithAuthController(*controller)) {
    controller->callDelegateWithServiceToken(token, false, std::nullopt);
    return;
  }
  keepAndStart(controller);
}

int32_t AuthenticationManager::authHeadersWithAutoDiscoveryGateway(
    const Text& gatewayURL, int32_t rewriteMode, const std::string& serviceURL, const Delegate& delegate,
    bool ignoreCertErrors, std::optional<std::string>* accounts) {
  if (accounts) accounts->reset();
  std::shared_ptr<const AMGateway> gateway;
  if (gatewayURL)
    gateway = std::make_shared<LegacyEEGateway>(gatewayURL, rewriteMode);
  else
    gateway = std::make_shared<AMGateway>(std::nullopt, NO_REWRITE);
  // With no store in use yet (a first account being added) there is no
  // current context, and the probe and the logon's requests, which route
  // through the current gateway, would find none: an empty context, as at
  // the manager's creation, becomes current.
  std::shared_ptr<AuthManagerContext> context;
  {
    std::lock_guard lk(mu_);
    if (!current_) current_ = std::make_shared<AuthManagerContext>();
    context = current_;
  }
  context->setGateway(gateway);
  auto request = newRequest(serviceURL, ignoreCertErrors, context);
  request->isAutoDiscoveryReq = true;
  bool timedOut = false;
  std::optional<base::Error> error;
  auto challenge =
      DSUtil::authChallengeWithServiceURL(serviceURL, ignoreCertErrors, &timedOut, &error, accounts);
  if (!challenge)
    return error && error->code == platform::kUrlErrorUserCancelledAuthentication ? AM_INVALID_CERT
                                                                                  : AM_NOT_A_PROTECTED_URL;
  std::weak_ptr<AuthManagerDelegateProtocol> weak = delegate;
  authQueue_->async([this, request, challenge, weak] {
    request->serviceChallenge = challenge;
    if (auto controller = controllerFor(request->context, request, weak)) keepAndStart(controller);
  });
  return AM_REQUEST_SCHEDULED;
}

int32_t AuthenticationManager::getTokenForDeviceRegistrationService(
    const std::string& serviceURL, const std::optional<platform::UrlResponse>& response,
    const Delegate& delegate, bool ignoreCertErrors) {
  auto challenge = OrvaneAuthChallenge::authChallengeWithResponse(response, serviceURL);
  auto request = newRequest(serviceURL, ignoreCertErrors, authManagerContext());
  request->serviceChallenge = challenge;
  std::weak_ptr<AuthManagerDelegateProtocol> weak = delegate;
  authQueue_->async([this, request, weak] {
    auto gateway = request->context->gateway();
    if (request->serviceChallenge && gateway) {
      if (auto controller = gateway->authControllerWithAMRequest(request, weak))
        if (auto token = fetchTokenWithAuthController(*controller)) {
          controller->callDelegateWithServiceToken(token, false, std::nullopt);
          return;
        }
    }
    deliverToRequester(request->requestThread, weak, std::nullopt,
                       base::Error(platform::kUrlErrorDomain, platform::kUrlErrorBadServerResponse,
                                   "The service gave no token for the device registration."));
  });
  return AM_REQUEST_SCHEDULED;
}

// --- the token protocol's route -----------------------------------------------------------

std::optional<std::string> gateway_route::translatedURLWithDirectURL(const std::string& url) {
  return AuthenticationManager::sharedAuthenticationManager().translatedURLWithDirectURL(url);
}

std::optional<std::string> gateway_route::gatewayHost() {
  return AuthenticationManager::sharedAuthenticationManager().gatewayHost();
}
