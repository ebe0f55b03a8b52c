#include "auth/forms/rendering_engine_controller.h"

#include "auth/dialogs/dialog_host.h"
#include "auth/forms/input_ds_processor.h"

KQAuthUIRenderingEngineController::KQAuthUIRenderingEngineController(KQAuthUIEngineRenderingDelegateProtocol* delegate)
    : delegate_(delegate), uirController_(std::make_unique<KQAuthUIRenderingController>(this)) {}

KQAuthUIRenderingEngineController::~KQAuthUIRenderingEngineController() {
  delegate_ = nullptr;
  uirController_->dismissAuthenticationUI();
  uirController_->setDelegate(nullptr);
}

void KQAuthUIRenderingEngineController::noDelegate() {
  lastError_ = KQAuthUIInputDSProcessor::getUIErrorOfType(3, "UI Rendering Engine delegate is not set.");
}

bool KQAuthUIRenderingEngineController::displayAuthenticationUIForRequirements(
    std::shared_ptr<const KQAuthUIRequirements> requirements) {
  if (!delegate_) {
    dismissAuthenticationUI();
    noDelegate();
    return false;
  }
  KQRequirementList none;
  const KQRequirementList& list = requirements ? requirements->authenticationRequirements() : none;
  std::shared_ptr<const KQAuthUIError> error;
  KQAuthUIElementGroups groups = KQAuthUIInputDSProcessor::generateViewElementsFromInputDS(list, &error);
  if (error) {
    lastError_ = error;
    return false;
  }
  if (!parentViewController_) parentViewController_ = dialogLastPresented();
  uirController_->showUIforAuthViewElementGroups(groups, requirements ? requirements->cancelButtonText() : KQText{},
                                                 requirements ? requirements->timeoutInSeconds() : 0);
  return true;
}

void KQAuthUIRenderingEngineController::dismissAuthenticationUI() {
  uirController_->dismissAuthenticationUI();
  parentViewController_ = nullptr;
}

void KQAuthUIRenderingEngineController::postAuthCredentials(const KQAnswerMap& credentials) {
  if (!delegate_) {
    dismissAuthenticationUI();
    noDelegate();
    return;
  }
  delegate_->authenticationDataSubmited(KQAuthUIAuthenticationData::initWithAuthData(credentials));
}

void KQAuthUIRenderingEngineController::authenticationCanceled() {
  if (!delegate_) {
    noDelegate();
    parentViewController_ = nullptr;
    return;
  }
  parentViewController_ = nullptr;
  delegate_->authenticationUIDismissed(1);
}
