#pragma once
// Login forms shown as an alert: a message with the form's buttons, counting
// a time-out down in the message once a second; and the inline error alert
// that shows a form's error text before its page. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/forms/form_delegates.h"
#include "auth/forms/view_elements.h"
#include "platform/main_loop.h"
#include "platform/ui/alert.h"

class KQAuthUIAlertController : public platform::ui::AlertViewDelegate {
 public:
  enum : int32_t { kInlineErrorAlert = 0, kFormAlert = 1 };

  // What the count-down timer carries.
  struct TimerInfo {
    std::string alertMessageFormat;
    int64_t startTime = 0;  // seconds since 1970
    int64_t timeoutInSec = 0;
  };

  // No alert is built when the elements hold no "error" label.
  static std::shared_ptr<KQAuthUIAlertController> initInlineErrorAlertWithRequirements(
      const KQElementList& requirements, KQAuthUIAlertOwner* renderingController);
  static std::shared_ptr<KQAuthUIAlertController> initAlertWithRequirements(const KQElementList& requirements,
                                                                            const KQText& cancelButtonLabel,
                                                                            uint32_t timeoutInSeconds,
                                                                            KQAuthUIAlertOwner* renderingController);
  ~KQAuthUIAlertController() override;

  // NO when there is nothing to show.
  bool showAlert();
  // Takes the alert down without reporting anything.
  void dismissAlert();
  // One count-down step.
  void onTimer();
  void clickedButtonAtIndex(platform::ui::AlertView& alert, int index) override;

  int32_t alertType() const { return alertType_; }
  uint32_t timeout() const { return timeout_; }
  const KQText& cancelButtonLabel() const { return cancelButtonLabel_; }
  platform::ui::AlertView* alertView() const { return alertView_.get(); }
  const std::vector<UIButtonData>& alertButtonData() const { return alertButtonData_; }
  const std::optional<std::string>& alertMessageFormat() const { return alertMessageFormat_; }
  bool isCountingDown() const { return viewTimeoutTimer_ != 0; }
  void setController(KQAuthUIAlertOwner* c) { controller_ = c; }

 private:
  KQAuthUIAlertController() = default;
  void stopTimer();
  void forgetAlert();

  KQElementList requirementList_;
  KQText cancelButtonLabel_;
  int32_t alertType_ = kInlineErrorAlert;
  uint32_t timeout_ = 0;
  KQAuthUIAlertOwner* controller_ = nullptr;
  std::shared_ptr<platform::ui::AlertView> alertView_;
  std::vector<UIButtonData> alertButtonData_;
  platform::MainLoop::TimerId viewTimeoutTimer_ = 0;
  TimerInfo timerInfo_;
  std::optional<std::string> alertMessageFormat_;
};
