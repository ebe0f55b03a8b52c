#pragma once
// How the renderer's layers answer one another: the form page and the alert
// tell the rendering controller, which tells the facade.

#include <memory>
#include <utility>

#include "auth/token/login_form_model.h"
#include "platform/main_loop.h"

namespace platform::ui {
class ViewController;
}

class KQAuthUIRenderingControllerDelegate {
 public:
  virtual ~KQAuthUIRenderingControllerDelegate() = default;
  virtual platform::ui::ViewController* modalViewControllerParent() = 0;
  virtual void postAuthCredentials(const KQAnswerMap& credentials) = 0;
  virtual void authenticationCanceled() = 0;
};

class KQAuthUIRootViewControllerDelegate {
 public:
  virtual ~KQAuthUIRootViewControllerDelegate() = default;
  virtual void postbackAction(const KQAnswerMap& credentials) = 0;
  virtual void cancelPostbackAction() = 0;
  // Asked before a page whose fields all arrive filled sends itself: a
  // server that refuses them and sends the same form back must not make
  // the logon loop.
  virtual bool mayPostAutomatically() { return true; }
};

class KQAuthUIAlertControllerDelegate {
 public:
  virtual ~KQAuthUIAlertControllerDelegate() = default;
  virtual void inlineErrorAlertDismissed() = 0;
};

// What an alert-style form reports to: both faces of the rendering controller.
class KQAuthUIAlertOwner : public KQAuthUIRootViewControllerDelegate, public KQAuthUIAlertControllerDelegate {};

// Lets go of an object once the event being handled has ended: buttons,
// alerts and screens call their owners from inside their own methods, and
// the owners may drop them there.
template <typename T>
void releaseAfterEvent(std::shared_ptr<T>& p) {
  if (!p) return;
  std::shared_ptr<void> keep = std::move(p);
  p.reset();
  platform::MainLoop::main().post([keep = std::move(keep)]() mutable { keep.reset(); });
}
