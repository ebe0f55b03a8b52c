#include "auth/forms/rendering_controller.h"

#include "auth/dialogs/dialog_host.h"
#include "platform/localized_strings.h"

namespace ui = platform::ui;

KQAuthUIRenderingController::KQAuthUIRenderingController(KQAuthUIRenderingControllerDelegate* delegate)
    : delegate_(delegate) {}

KQAuthUIRenderingController::~KQAuthUIRenderingController() {
  dismissAuthenticationUI();
  delegate_ = nullptr;
}

void KQAuthUIRenderingController::initializeModalNavigationController() {
  auto empty = std::make_shared<KQAuthUIRootViewController>(KQElementList{}, KQElementList{}, "", std::nullopt, this);
  modalNavController_ = std::make_shared<ui::NavigationController>(empty);
  modalNavController_->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
  ui::ViewController* parent = delegate_ ? delegate_->modalViewControllerParent() : nullptr;
  if (parent) parent->presentViewController(modalNavController_, true);
}

void KQAuthUIRenderingController::pushNextNavigationViewController(std::shared_ptr<ui::ViewController> vc) {
  if (!modalNavController_ || !vc) return;
  // The popped page is the caller when the page replaces itself.
  for (auto& popped : modalNavController_->popToRootViewController(false)) releaseAfterEvent(popped);
  modalNavController_->pushViewController(std::move(vc), true);
}

void KQAuthUIRenderingController::dropAlertController() {
  if (!alertController_) return;
  alertController_->dismissAlert();
  alertController_->setController(nullptr);
  releaseAfterEvent(alertController_);
}

void KQAuthUIRenderingController::showUIforAuthViewElementGroups(const KQAuthUIElementGroups& groups,
                                                                 const KQText& cancelButtonText,
                                                                 uint32_t timeOutInSeconds) {
  if (rootViewController_) rootViewController_->hideConnectingView();
  dropAlertController();
  requirementsGroup_ = groups;
  if (!modalNavController_) initializeModalNavigationController();
  const KQElementList& custom = groups.custom->customViewElements;
  const KQElementList& nonCustom = groups.nonCustom->nonCustomViewElements;
  if (!custom.empty()) {
    if (rootViewController_) {
      rootViewController_->setDelegate(nullptr);
      releaseAfterEvent(rootViewController_);
    }
    rootViewController_ = std::make_shared<KQAuthUIRootViewController>(
        nonCustom, custom, platform::localizedString("StoreEnterCredentialsTitleKey"),
        cancelButtonText ? cancelButtonText : KQText(platform::localizedString("CANCEL_BUTTON_TITLE")), this);
    alertController_ = KQAuthUIAlertController::initInlineErrorAlertWithRequirements(nonCustom, this);
    // The page follows once the error has been read.
    if (!alertController_->showAlert()) pushNextNavigationViewController(rootViewController_);
    return;
  }
  alertController_ =
      KQAuthUIAlertController::initAlertWithRequirements(nonCustom, cancelButtonText, timeOutInSeconds, this);
  alertController_->showAlert();
}

void KQAuthUIRenderingController::dismissAuthenticationUI() {
  dropAlertController();
  if (rootViewController_) {
    rootViewController_->setDelegate(nullptr);
    releaseAfterEvent(rootViewController_);
  }
  if (!modalNavController_) return;
  // The sheet may outlive this controller while it slides away.
  for (const auto& vc : modalNavController_->viewControllers())
    if (auto* p = dynamic_cast<KQAuthUIRootViewController*>(vc.get())) p->setDelegate(nullptr);
  ui::ViewController* parent = delegate_ ? delegate_->modalViewControllerParent() : nullptr;
  if (!parent) parent = modalNavController_->presentingViewController();
  auto* parentNav = dynamic_cast<ui::NavigationController*>(parent);
  // The store editor takes down what was presented over it itself.
  bool editorParent = parentNav && dialogIsStoreEditor(parentNav->topViewController());
  if (!editorParent && parent) parent->dismissViewController(true);
  releaseAfterEvent(modalNavController_);
}

void KQAuthUIRenderingController::postbackAction(const KQAnswerMap& credentials) {
  if (rootViewController_) rootViewController_->showConnectingView();
  if (delegate_) delegate_->postAuthCredentials(credentials);
}

void KQAuthUIRenderingController::cancelPostbackAction() {
  dismissAuthenticationUI();
  if (delegate_) delegate_->authenticationCanceled();
}

void KQAuthUIRenderingController::inlineErrorAlertDismissed() {
  if (rootViewController_) pushNextNavigationViewController(rootViewController_);
}

bool KQAuthUIRenderingController::mayPostAutomatically() {
  if (postedAutomatically_) return false;
  postedAutomatically_ = true;
  return true;
}
