#include "auth/manager/legacy_ee_auth_controller.h"

#include "auth/manager/auth_manager_context.h"
#include "auth/manager/kqee_ui_controller.h"
#include "auth/store_access.h"
#include "auth/token/ds_util.h"
#include "auth/token/token_messages.h"
#include "platform/serial_queue.h"
#include "runtime/log/orv_log.h"

#define LEE_LOG(level, ...) \
  OrvLog("LegacyEEAuthController.m", level, 1, __FILE__, __func__, __LINE__, __VA_ARGS__)

std::shared_ptr<LegacyEEAuthController> LegacyEEAuthController::make(
    const std::shared_ptr<AMRequest>& request, const std::weak_ptr<AuthManagerDelegateProtocol>& delegate) {
  if (!request) return nullptr;
  return std::shared_ptr<LegacyEEAuthController>(new LegacyEEAuthController(request, delegate));
}

std::shared_ptr<KQAuthUIRenderingEngineProtocol> LegacyEEAuthController::makeRenderer() {
  // The gateway's own logon until its session exists; the server's forms after.
  if (inDSAuthMode_) return AuthenticationController::makeRenderer();
  return std::make_shared<KQEEUIController>();
}

void LegacyEEAuthController::startAuthProcess() {
  // An account-discovery request moves on at once: no gateway dialogs.
  std::shared_ptr<const KQAuthUIRequirements> requirements;
  if (autoDiscoveryReq_)
    requirements = KQAuthUIRequirements::initWithRequirementList(KQRequirementList{}, std::nullopt, 0);
  displayLoginUIWithAuthReqs(requirements);
}

void LegacyEEAuthController::authenticationDataSubmited(
    std::shared_ptr<const KQAuthUIAuthenticationData> data) {
  if (inDSAuthMode_) {
    AuthenticationController::authenticationDataSubmited(std::move(data));
    return;
  }
  backgroundQueue_->async([self = std::static_pointer_cast<LegacyEEAuthController>(shared_from_this())] {
    self->gatewaySessionEstablished();
  });
}

void LegacyEEAuthController::gatewaySessionEstablished() {
  if (!serviceChallenge_) {
    auto store = lastUsedStoreOfManager();
    if (store && context_) context_->setGatewayRewriteMode(storeFacts(*store, StoreAccess::kKqeeRewriteMode).kqeeRewriteMode);
    bool timedOut = false;
    std::optional<base::Error> error;
    auto challenge = DSUtil::authChallengeWithServiceURL(serviceURL_, ignoreCertErrors_, &timedOut, &error);
    if (!challenge) {
      LEE_LOG(4, "Quit.");
      callDelegateWithServiceToken(nullptr, false, std::nullopt);
      return;
    }
    serviceChallenge_ = challenge;
  }
  if (auto location = firstLocation(serviceChallenge_.get()); location && context_)
    if (auto primary = context_->primaryTokenWithURL(location))
      if (auto token = serviceAuthTokenWithPrimaryToken(*primary); token && token->token) {
        callDelegateWithServiceToken(token, false, std::nullopt);
        return;
      }
  inDSAuthMode_ = true;
  replaceRenderer();
  auto previous = std::make_shared<LoginResult>();
  previous->loginAction = kLoginActionLogin;
  previous->loginRequestInitiator = appId_;
  executeAuthWithPrevLoginState(previous);
}

void LegacyEEAuthController::authenticationUIDismissed(int32_t flag) {
  AuthenticationController::authenticationUIDismissed(flag);
}

void LegacyEEAuthController::authenticationUIErrorEncountered(std::shared_ptr<const KQAuthUIError> error) {
  LEE_LOG(6, "authUIError: %s.", error ? error->errorLog().c_str() : "");
  AuthenticationController::authenticationUIErrorEncountered(std::move(error));
}
