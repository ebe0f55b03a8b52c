#pragma once
// The login-form renderer's facade: the authentication controller creates
// one per logon attempt, hands it each form the server sends and hears the
// answers, a cancel or an error through its delegate. Main thread only.

#include <memory>

#include "auth/forms/form_delegates.h"
#include "auth/forms/rendering_controller.h"
#include "auth/forms/rendering_protocols.h"

class KQAuthUIRenderingEngineController : public KQAuthUIRenderingEngineProtocol,
                                          public KQAuthUIRenderingControllerDelegate {
 public:
  explicit KQAuthUIRenderingEngineController(KQAuthUIEngineRenderingDelegateProtocol* delegate = nullptr);
  ~KQAuthUIRenderingEngineController() override;

  bool displayAuthenticationUIForRequirements(std::shared_ptr<const KQAuthUIRequirements> requirements) override;
  void dismissAuthenticationUI() override;
  std::shared_ptr<const KQAuthUIError> lastKQAuthUIError() const override { return lastError_; }
  KQAuthUIEngineRenderingDelegateProtocol* delegate() const override { return delegate_; }
  void setDelegate(KQAuthUIEngineRenderingDelegateProtocol* delegate) override { delegate_ = delegate; }

  platform::ui::ViewController* modalViewControllerParent() override { return parentViewController_; }
  void postAuthCredentials(const KQAnswerMap& credentials) override;
  void authenticationCanceled() override;

  platform::ui::ViewController* parentViewController() const { return parentViewController_; }
  void setParentViewController(platform::ui::ViewController* parent) { parentViewController_ = parent; }
  KQAuthUIRenderingController& uirController() { return *uirController_; }

 private:
  void noDelegate();

  KQAuthUIEngineRenderingDelegateProtocol* delegate_;
  platform::ui::ViewController* parentViewController_ = nullptr;
  std::shared_ptr<const KQAuthUIError> lastError_;
  std::unique_ptr<KQAuthUIRenderingController> uirController_;
};
