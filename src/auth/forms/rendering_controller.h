#pragma once
// The renderer's modal navigation: shows a form as a page or as an alert,
// presents and dismisses them, and relays submit and cancel to the facade.
// Main thread only.

#include <cstdint>
#include <memory>

#include "auth/forms/alert_controller.h"
#include "auth/forms/form_delegates.h"
#include "auth/forms/root_view_controller.h"
#include "auth/forms/view_elements.h"
#include "platform/ui/controllers.h"

class KQAuthUIRenderingController : public KQAuthUIAlertOwner {
 public:
  explicit KQAuthUIRenderingController(KQAuthUIRenderingControllerDelegate* delegate);
  ~KQAuthUIRenderingController() override;

  void showUIforAuthViewElementGroups(const KQAuthUIElementGroups& groups, const KQText& cancelButtonText,
                                      uint32_t timeOutInSeconds);
  void dismissAuthenticationUI();

  void postbackAction(const KQAnswerMap& credentials) override;
  void cancelPostbackAction() override;
  void inlineErrorAlertDismissed() override;
  // Once per logon attempt: a server that refuses a prefilled form and sends
  // it back gets the user's answer the second time.
  bool mayPostAutomatically() override;

  platform::ui::NavigationController* modalNavController() const { return modalNavController_.get(); }
  KQAuthUIRootViewController* rootViewController() const { return rootViewController_.get(); }
  KQAuthUIAlertController* alertController() const { return alertController_.get(); }
  const KQAuthUIElementGroups& requirementsGroup() const { return requirementsGroup_; }
  void setDelegate(KQAuthUIRenderingControllerDelegate* d) { delegate_ = d; }

 private:
  void initializeModalNavigationController();
  void pushNextNavigationViewController(std::shared_ptr<platform::ui::ViewController> vc);
  void dropAlertController();

  std::shared_ptr<platform::ui::NavigationController> modalNavController_;
  KQAuthUIElementGroups requirementsGroup_;
  KQAuthUIRenderingControllerDelegate* delegate_;
  std::shared_ptr<KQAuthUIRootViewController> rootViewController_;
  std::shared_ptr<KQAuthUIAlertController> alertController_;
  bool postedAutomatically_ = false;
};
