#include "auth/manager/authentication_controller.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "auth/forms/rendering_engine_controller.h"
#include "auth/manager/auth_manager_context.h"
#include "auth/manager/authentication_manager.h"
#include "auth/net/async_http.h"
#include "auth/store_access.h"
#include "auth/token/common_forms_parser.h"
#include "auth/token/device.h"
#include "auth/token/device_manager.h"
#include "auth/token/explicit_authenticator.h"
#include "auth/token/orvane_auth_challenge.h"
#include "auth/token/token_manager.h"
#include "base/xml_escape.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/serial_queue.h"
#include "runtime/log/orv_log.h"

#define AC_LOG(level, ...) \
  OrvLog("AuthenticationController.m", level, 1, __FILE__, __func__, __LINE__, __VA_ARGS__)

namespace {

constexpr const char* kLifeTime = "0.08:00:00";
constexpr const char* kServiceTokenLifeTime = "01:00:00";
constexpr int32_t kCredentialUserName = 1;
constexpr int32_t kCredentialPassword = 2;

std::mutex& factoryMutex() {
  static std::mutex mu;
  return mu;
}
AuthenticationController::RendererFactory& rendererFactory() {
  static AuthenticationController::RendererFactory factory;
  return factory;
}

// The renderer's owner as the renderer sees it: it lives and dies with the
// renderer on the main loop, and reaches the controller only while that is
// alive, so a controller released on another thread is never called.
class RendererRelay : public KQAuthUIEngineRenderingDelegateProtocol {
 public:
  explicit RendererRelay(std::weak_ptr<AuthenticationController> owner) : owner_(std::move(owner)) {}
  void authenticationDataSubmited(std::shared_ptr<const KQAuthUIAuthenticationData> data) override {
    if (auto o = owner_.lock()) o->authenticationDataSubmited(std::move(data));
  }
  void authenticationUIDismissed(int32_t flag) override {
    if (auto o = owner_.lock()) o->authenticationUIDismissed(flag);
  }
  void authenticationUIErrorEncountered(std::shared_ptr<const KQAuthUIError> error) override {
    if (auto o = owner_.lock()) o->authenticationUIErrorEncountered(std::move(error));
  }

 private:
  std::weak_ptr<AuthenticationController> owner_;
};

bool hasProtocol(const RequestTokenChoices& choices, const char* name) {
  return TokenManager::findProtocolWithName(name, choices).has_value();
}

// A requirement whose text field starts with value; the rest is shared.
std::shared_ptr<const KQAuthUIRequirement> withInitialValue(const KQAuthUIRequirement& r,
                                                            const std::string& value) {
  auto input = r.inputField();
  auto text = input ? input->as<KQAuthUITextField>() : nullptr;
  auto credential = r.credential();
  if (!text || !credential) return nullptr;
  auto field =
      KQAuthUITextField::initWithConstraints(text->constraints(), value, text->secret(), text->readonly());
  auto newInput =
      KQAuthUIInputField::initWithInputFieldType(input->inputFieldType(), field, input->assistiveText());
  auto newCredential = KQAuthUICredential::initWithCredentialID(
      credential->credentialID(), credential->saveID(), credential->credentialType(), credential->other());
  std::shared_ptr<KQAuthUILabel> label;
  if (auto l = r.label()) {
    label = KQAuthUILabel::initWithLabelType(l->labelType(), l->data(), l->highlightFields(), l->other());
    if (label) label->setLabelImage(l->labelImage());
  }
  return KQAuthUIRequirement::initWithCredential(newCredential, label, newInput, r.other());
}

}  // namespace

std::optional<std::string> AuthenticationController::firstLocation(const OrvaneAuthChallenge* challenge) {
  if (!challenge || !challenge->locations || challenge->locations->empty()) return std::nullopt;
  return challenge->locations->front();
}

void AuthenticationController::setRendererFactory(RendererFactory factory) {
  std::lock_guard lk(factoryMutex());
  rendererFactory() = std::move(factory);
}

std::shared_ptr<AuthenticationController> AuthenticationController::make(
    const std::shared_ptr<AMRequest>& request, const std::weak_ptr<AuthManagerDelegateProtocol>& delegate) {
  if (!request) return nullptr;
  return std::shared_ptr<AuthenticationController>(new AuthenticationController(request, delegate));
}

AuthenticationController::AuthenticationController(const std::shared_ptr<AMRequest>& request,
                                                   const std::weak_ptr<AuthManagerDelegateProtocol>& delegate)
    : httpStore_(lastUsedStoreOfManager()),
      httpClient_(AsyncHTTP::asyncHTTPWithRedirect(false, httpStore_.get())),
      serviceChallenge_(request->serviceChallenge),
      explicitAuthenticator_(std::make_shared<ExplicitAuthenticator>()),
      serviceURL_(request->serviceURL),
      delegate_(delegate),
      backgroundQueue_(std::make_shared<platform::SerialQueue>(kAuthControllerQueueName)),
      ignoreCertErrors_(request->ignoreCertErrors),
      context_(request->context),
      requestThread_(request->requestThread),
      autoDiscoveryReq_(request->isAutoDiscoveryReq),
      appId_(request->requestInitiator) {}

AuthenticationController::~AuthenticationController() {
  // The last step's task may hold the last reference: a queue cannot join
  // its own thread, so another one lets it finish.
  if (backgroundQueue_ && backgroundQueue_->isCurrent())
    std::thread([q = std::move(backgroundQueue_)] {}).detach();
  if (uiController_ || uiRelay_) {
    // Main-loop objects: let go there.
    platform::MainLoop::main().post(
        [renderer = std::move(uiController_), relay = std::move(uiRelay_)]() mutable {
          renderer.reset();  // before the delegate it may still call
          relay.reset();
        });
  }
}

void AuthenticationController::startAuthProcess() {
  auto previous = std::make_shared<LoginResult>();
  previous->loginAction = kLoginActionLogin;
  previous->loginRequestInitiator = appId_;
  executeAuthWithPrevLoginState(previous);
}

void AuthenticationController::executeAuthWithPrevLoginState(std::shared_ptr<LoginResult> previous) {
  backgroundQueue_->async(
      [self = shared_from_this(), previous] { self->doLoginWithPreviousLoginState(previous); });
}

std::shared_ptr<LoginResult> AuthenticationController::doLoginWithPreviousLoginState(
    std::shared_ptr<LoginResult> previous) {
  if (!previous) {
    previous = std::make_shared<LoginResult>();
    previous->loginAction = kLoginActionLogin;
  }
  std::shared_ptr<LoginResult> result;
  switch (previous->loginAction) {
    case kLoginActionLogin:
      result = login();
      break;
    case kLoginActionSubmit:
      result = resultWithActionType(kLoginActionSubmit, previous->postParams);
      break;
    case kLoginActionCancel:
      result = resultWithActionType(kLoginActionCancel, previous->postParams);
      break;
    default:
      break;
  }
  int32_t s = result ? result->protocolState : kProtocolStateNotInitialised;
  lastState_ = s;
  bool form = s == kProtocolStateForm || s == kProtocolStateFailureMessage;
  if (form && previous->loginAction == kLoginActionSubmit) {
    if (auto d = delegate_.lock()) d->purgeCredentialStoreAndContinue();
  }
  if (form && (!previous->loginRequestInitiator || previous->loginAction == kLoginActionLogin)) {
    showForms(*result, *previous);
    return result;
  }
  if (s == kProtocolStateToken) {
    if (previous->postParams) {
      auto d = delegate_.lock();
      auto password = previous->postParams->find("password");
      if (d && password != previous->postParams->end())
        d->authStringPropertyValidated(kAuthManagerClientPassword, password->second);
      auto user = previous->postParams->find("username");
      if (d && user != previous->postParams->end())
        d->authStringPropertyValidated(kAuthManagerClientUsername, user->second);
    }
    callDelegateWithServiceToken(result->serviceToken, true, std::nullopt);
    return result;
  }
  callDelegateWithServiceToken(result ? result->serviceToken : nullptr, true, std::nullopt);
  return result;
}

int32_t AuthenticationController::authenticationModeForChoices(const RequestTokenChoices& choices,
                                                               const Store* store) {
  auto facts = store ? storeFacts(*store, StoreAccess::kUseSmartcardAuth | StoreAccess::kRequiresClientCert) : StoreAccess::Facts{};
  bool smartcard = store && facts.useSmartcardAuth;
  if (smartcard && hasProtocol(choices, "OrvaneKQBasicNoPassword")) return kAuthModeKQBasicNoPassword;
  if (hasProtocol(choices, "OrvaneKQBasic")) return kAuthModeKQBasic;
  if (hasProtocol(choices, "Certificate") && store && (facts.requiresClientCert || smartcard))
    return kAuthModeCertificate;
  if (hasProtocol(choices, "ExplicitForms")) return kAuthModeExplicitForms;
  return kAuthModeUnsupported;
}

const char* AuthenticationController::protocolNameForMode(int32_t mode) {
  switch (mode) {
    case kAuthModeExplicitForms:
      return "ExplicitForms";
    case kAuthModeKQBasic:
      return "OrvaneKQBasic";
    case kAuthModeKQBasicNoPassword:
      return "OrvaneKQBasicNoPassword";
    case kAuthModeCertificate:
      return "Certificate";
    default:
      return nullptr;
  }
}

std::shared_ptr<LoginResult> AuthenticationController::login() {
  if (!serviceChallenge_) {
    AC_LOG(2, "ERROR: no service challenge for %s.", serviceURL_.c_str());
    return nullptr;
  }
  if (!protocolChoices_) {
    tokenChallenge_ = TokenManager::tokenForServiceChallengeWithServiceChallenge(
        *serviceChallenge_, *httpClient_, kLifeTime, ignoreCertErrors_);
    protocolChoices_ = TokenManager::protocolListForTokenServiceChallenge(
        tokenChallenge_, *httpClient_, firstLocation(serviceChallenge_.get()), kLifeTime, kLifeTime,
        std::nullopt, ignoreCertErrors_);
  }
  auto store = inProgressStoreOfManager();
  int32_t mode =
      protocolChoices_ ? authenticationModeForChoices(*protocolChoices_, store.get()) : kAuthModeUnsupported;
  if (mode == kAuthModeUnsupported) {
    AC_LOG(4, "No supported authentication protocols found.");
    return nullptr;
  }
  auto choice = TokenManager::findProtocolWithName(protocolNameForMode(mode), *protocolChoices_);
  if (choice && choice->location && !choice->location->empty()) {
    explicitAuthenticator_ = std::make_shared<ExplicitAuthenticator>(
        *choice->location, httpClient_, tokenChallenge_ ? tokenChallenge_->realm : std::nullopt,
        tokenChallenge_ ? tokenChallenge_->requestUrl : std::nullopt, kLifeTime, std::nullopt,
        ignoreCertErrors_);
  }
  return resultWithActionType(kLoginActionLogin, std::nullopt);
}

std::shared_ptr<LoginResult> AuthenticationController::resultWithActionType(
    int32_t action, const std::optional<FormValues>& postParams) {
  auto result = explicitAuthenticator_->authenticateWithActionType(action, postParams);
  if (!result || result->protocolState != kProtocolStateToken) return result;
  TokenSecret primary = result->primaryToken ? result->primaryToken->token : std::nullopt;
  context_->setPrimaryTokenWithURL(firstLocation(serviceChallenge_.get()), primary);
  if (primary) {
    registerDeviceWithPrimaryToken(*primary);
    serviceToken_ = serviceAuthTokenWithPrimaryToken(*primary);
  } else {
    serviceToken_ = nullptr;
  }
  result->serviceToken = serviceToken_;
  return result;
}

std::shared_ptr<const RequestTokenResponse> AuthenticationController::serviceAuthTokenWithPrimaryToken(
    const base::SecretString& primaryToken) {
  auto location = firstLocation(serviceChallenge_.get());
  if (!location) return nullptr;
  RequestToken request(kServiceTokenLifeTime, std::string(), serviceChallenge_->realm,
                       serviceChallenge_->requestUrl);
  return TokenManager::requestTokenWithToken(request, primaryToken, *httpClient_, *location,
                                             ignoreCertErrors_);
}

void AuthenticationController::showForms(const LoginResult& result, const LoginResult& previous) {
  auto requirements = result.formsParser ? result.formsParser->authenticationRequirements() : nullptr;
  if (!requirements) {
    AC_LOG(2, "ERROR: a form step without requirements.");
    callDelegateWithServiceToken(nullptr, true, std::nullopt);
    return;
  }
  std::optional<base::SecretString> password, user;
  if (auto d = delegate_.lock()) {
    password = d->getAuthStringProperty(kAuthManagerClientPassword);
    user = d->getAuthStringProperty(kAuthManagerClientUsername);
  }
  KQRequirementList list;
  for (auto& r : requirements->authenticationRequirements()) {
    auto input = r->inputField();
    auto credential = r->credential();
    std::shared_ptr<const KQAuthUIRequirement> shown = r;
    if (input && credential && input->inputFieldType() == kKQInputText) {
      if (credential->credentialType() == kCredentialPassword && password && !password->empty())
        shown = withInitialValue(*r, password->reveal());
      else if (credential->credentialType() == kCredentialUserName && user && !user->empty())
        shown = withInitialValue(*r, user->reveal());
    }
    list.push_back(shown ? shown : r);
  }

  if (previous.loginRequestInitiator) {
    auto& initiator = storeAccess().initiatorApp;
    auto app = initiator ? initiator(previous.loginRequestInitiator) : std::nullopt;
    std::string appName = app ? app->appName.value_or("") : "";
    if (std::count(appName.begin(), appName.end(), '.') >= 2) appName = app->installedAppName.value_or("");
    std::string storeName = "Unknown";
    if (app && app->storeName) storeName = *app->storeName;
    std::string heading =
        "<Requirement>\n <Credential>\n  <Type>none</Type>\n </Credential>\n <Label>\n  <Text>" +
        base::xmlEscape(appName) + "</Text>\n  <Type>heading</Type>\n </Label>\n <Input />\n</Requirement>";
    std::string account =
        "<Requirement>\n <Credential>\n  <Type>none</Type>\n </Credential>\n <Label>\n  <Text>" +
        base::xmlEscape(platform::localizedString("AccountLabelTitle")) +
        "</Text>\n  <Type>plain</Type>\n </Label>\n <Input>\n  <Text>\n   <Secret>false</Secret>\n"
        "   <ReadOnly>true</ReadOnly>\n   <InitialValue>" +
        base::xmlEscape(storeName) +
        "</InitialValue>\n   <Constraint>.+</Constraint>\n  </Text>\n </Input>\n</Requirement>";
    KQRequirementList appList;
    if (auto h = CommonFormsParser::generateUIRequirementFromXMLString(heading)) {
      if (app && app->icon && h->label())
        if (auto icon = app->icon())
          h->label()->setLabelImage(std::make_shared<const platform::Image>(*icon));
      appList.push_back(h);
    }
    if (auto a = CommonFormsParser::generateUIRequirementFromXMLString(account)) appList.push_back(a);
    for (auto& r : list)
      if (r->label() && r->label()->labelType() != kKQLabelHeading) appList.push_back(r);
    list = std::move(appList);
  }
  auto shown = KQAuthUIRequirements::initWithRequirementList(list, requirements->cancelButtonText(),
                                                             requirements->timeoutInSeconds());
  displayLoginUIWithAuthReqs(shown);
}

void AuthenticationController::displayLoginUIWithAuthReqs(
    std::shared_ptr<const KQAuthUIRequirements> requirements) {
  platform::MainLoop::main().post([self = shared_from_this(), requirements] {
    if (!self->uiController_) {
      self->uiController_ = self->makeRenderer();
      if (!self->uiController_) {
        AC_LOG(2, "ERROR: no form renderer to show the logon form.");
        self->callDelegateWithServiceToken(
            nullptr, false,
            base::Error(kAuthManagerErrorDomain, AM_NOT_SUPPORTED, "No logon form can be shown."));
        return;
      }
      self->uiRelay_ = std::make_shared<RendererRelay>(self);
      self->uiController_->setDelegate(self->uiRelay_.get());
    }
    // A form that cannot be shown would leave the logon waiting for ever.
    if (!self->uiController_->displayAuthenticationUIForRequirements(requirements)) {
      auto error = self->uiController_->lastKQAuthUIError();
      self->authenticationUIErrorEncountered(error ? error
                                                   : KQAuthUIError::initWithErrorType(0, "form not shown"));
    }
  });
  platform::MainLoop::main().wake();
}

std::shared_ptr<KQAuthUIRenderingEngineProtocol> AuthenticationController::makeRenderer() {
  RendererFactory factory;
  {
    std::lock_guard lk(factoryMutex());
    factory = rendererFactory();
  }
  return factory ? factory() : std::make_shared<KQAuthUIRenderingEngineController>();
}

void AuthenticationController::replaceRenderer() {
  platform::MainLoop::main().post([self = shared_from_this()] {
    auto renderer = std::move(self->uiController_);
    renderer.reset();  // before the delegate it may still call
    self->uiRelay_.reset();
  });
  platform::MainLoop::main().wake();
}

void AuthenticationController::authenticationDataSubmited(
    std::shared_ptr<const KQAuthUIAuthenticationData> data) {
  backgroundQueue_->async([self = shared_from_this(), data] {
    auto previous = std::make_shared<LoginResult>();
    previous->loginRequestInitiator = self->appId_;
    if (self->lastState_ == kProtocolStateFailureMessage) {
      previous->loginAction = kLoginActionNone;
    } else {
      FormValues values;
      if (data)
        for (auto& [key, input] : data->authenticationData())
          if (input) values.insert_or_assign(key, input->userInput());
      auto& context = self->explicitAuthenticator_->currentStateContext();
      values.insert_or_assign("StateContext",
                              base::SecretString(context && !context->empty() ? *context : std::string("1")));
      previous->postParams = std::move(values);
      previous->loginAction = kLoginActionSubmit;
    }
    self->doLoginWithPreviousLoginState(previous);
  });
}

void AuthenticationController::authenticationUIDismissed(int32_t) {
  callDelegateWithServiceToken(
      nullptr, false,
      base::Error(kAccountDiscoverErrorDomain, kAccountDiscoverDismissedCode, "The logon was cancelled."));
}

void AuthenticationController::authenticationUIErrorEncountered(std::shared_ptr<const KQAuthUIError> error) {
  AC_LOG(2, "Authentication UI error encountered. Error code: %u, Description: %s",
         error ? error->errorCode() : 0, error ? error->errorLog().c_str() : "");
  callDelegateWithServiceToken(nullptr, false, std::nullopt);
}

void AuthenticationController::callDelegateWithServiceToken(
    const std::shared_ptr<const RequestTokenResponse>& serviceToken, bool dismissUI,
    const std::optional<base::Error>& error) {
  if (delivered_.exchange(true)) {
    AC_LOG(3, "The outcome of %s was delivered already.", serviceURL_.c_str());
    return;
  }
  if (dismissUI) {
    platform::MainLoop::main().post([self = shared_from_this()] {
      if (self->uiController_) self->uiController_->dismissAuthenticationUI();
    });
    platform::MainLoop::main().wake();
  }
  std::optional<AuthHeaders> headers;
  if (serviceToken && serviceToken->token)
    headers =
        AuthHeaders{{"Authorization", base::SecretString("OrvaneAuth " + serviceToken->token->reveal())}};
  if (autoDiscoveryReq_) context_->setGateway(nullptr);
  deliverToRequester(requestThread_, delegate_, headers, error);
}

void AuthenticationController::registerDeviceWithPrimaryToken(const base::SecretString& primaryToken) {
  auto store = lastUsedStoreOfManager();
  if (!store) return;
  auto facts = storeFacts(*store, StoreAccess::kDeviceRegistrationURL | StoreAccess::kDeviceId | StoreAccess::kIgnoreCertErrors |
                                          StoreAccess::kRegisteredDevice);
  if (!facts.deviceRegistrationURL || facts.deviceRegistrationURL->empty()) return;
  auto& devices = DeviceManager::sharedDeviceManager();
  Device device = devices.currentDevice();
  std::string auth = "OrvaneAuth " + primaryToken.reveal();
  auto gatewayHost = AuthenticationManager::sharedAuthenticationManager().gatewayHost();
  std::optional<std::string> id;
  if (!facts.deviceId) {
    id = devices.registerDeviceWithURL(*facts.deviceRegistrationURL + "/Register", &device, auth,
                                       gatewayHost, facts.ignoreCertErrors);
  } else {
    auto registered = std::dynamic_pointer_cast<Device>(facts.registeredDevice);
    if (!registered || !registered->osVersion || registered->osVersion == device.osVersion) return;
    id = devices.updateRegisteredDeviceWithURL(*facts.deviceRegistrationURL + "/Update", &device,
                                               facts.deviceId, auth, gatewayHost, facts.ignoreCertErrors);
  }
  base::secureWipe(auth.data(), auth.size());
  if (!id) return;
  if (auto& keep = storeAccess().setRegisteredDevice) keep(*store, std::make_shared<Device>(device), id);
}
