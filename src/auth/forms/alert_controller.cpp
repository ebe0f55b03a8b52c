/*
 * Builds a platform alert from a form's elements and turns the user's answer, or the end of a time
 * limit, into a call on the owner. Two factories sort labels and buttons into an alert view;
 * showAlert displays it and starts the count-down, and control then comes back through onTimer or
 * clickedButtonAtIndex. Alert, timer and owner are tied to this object by plain pointers, so it
 * detaches from the alert before letting it go and calls the owner last, since the owner may drop
 * this controller inside that call.
 */
#include "auth/forms/alert_controller.h"

#include <chrono>

#include "base/format_text.h"
#include "platform/clock.h"
#include "platform/localized_strings.h"
#include "runtime/log/orv_log.h"

namespace ui = platform::ui;

namespace {
constexpr const char* kTag = "KQAuthUIAlertController";
constexpr uint64_t kTickMs = 1000;

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(platform::clock().wallTime().time_since_epoch()).count();
}

// The server's text goes into a format literally: its percent signs are
// doubled so that only the time-out sentence's placeholder is filled.
std::string literalInFormat(const std::string& text) {
  // Only text that goes on to fillFormat belongs here: "5% left" becomes "5%% left". A message
  // shown without a time limit skips the formatting and would display both signs.
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}
}  // namespace

std::shared_ptr<KQAuthUIAlertController> KQAuthUIAlertController::initInlineErrorAlertWithRequirements(
    const KQElementList& requirements, KQAuthUIAlertOwner* renderingController) {
  std::shared_ptr<KQAuthUIAlertController> a(new KQAuthUIAlertController);
  a->requirementList_ = requirements;
  a->alertType_ = kInlineErrorAlert;
  a->controller_ = renderingController;
  // The loop runs to the end, so the last error label wins. Without one alertView_ stays null and
  // showAlert returns false.
  const KQAuthUILabelElement* error = nullptr;
  for (const auto& e : requirements)
    if (auto* label = dynamic_cast<const KQAuthUILabelElement*>(e.get()); label && label->labelType == kKQLabelError)
      error = label;
  if (error)
    a->alertView_ = std::make_shared<ui::AlertView>("", error->labelText, a.get(),
                                                    platform::localizedString("DISMISS_BUTTON_TITLE"));
  return a;
}

std::shared_ptr<KQAuthUIAlertController> KQAuthUIAlertController::initAlertWithRequirements(
    const KQElementList& requirements, const KQText& cancelButtonLabel, uint32_t timeoutInSeconds,
    KQAuthUIAlertOwner* renderingController) {
  std::shared_ptr<KQAuthUIAlertController> a(new KQAuthUIAlertController);
  a->requirementList_ = requirements;
  a->cancelButtonLabel_ = cancelButtonLabel;
  a->alertType_ = kFormAlert;
  a->timeout_ = timeoutInSeconds;
  a->controller_ = renderingController;

  std::string title, message;
  for (const auto& e : requirements) {
    if (auto* b = dynamic_cast<const KQAuthUIButtonElement*>(e.get())) {
      a->alertButtonData_.push_back({b->labelString, b->credentialID, b->credentialType});
    } else if (auto* label = dynamic_cast<const KQAuthUILabelElement*>(e.get())) {
      int32_t t = label->labelType;
      // Plain, error and confirmation labels share the one message slot, and later elements
      // overwrite earlier ones: a plain "Enter PIN" followed by an error "Wrong PIN" shows only
      // the latter.
      if (t == kKQLabelPlain || t == kKQLabelError || t == kKQLabelConfirmation) message = label->labelText;
      else if (t == kKQLabelHeading) title = label->labelText;
    }
  }
  if (timeoutInSeconds > 0) {
    // Kept with its placeholder unfilled so that onTimer can fill it again with each new count.
    a->alertMessageFormat_ =
        literalInFormat(message) + "\n\n" + platform::localizedString("TIMEOUT_MESSAGE_FORMAT");
    message = base::fillFormat(*a->alertMessageFormat_, {std::to_string(timeoutInSeconds)});
  }
  a->alertView_ = std::make_shared<ui::AlertView>(title, message, a.get(), cancelButtonLabel.value_or(""));
  for (const auto& b : a->alertButtonData_) a->alertView_->addButtonWithTitle(b.buttonTitle);
  // A form that gives the user no button at all would leave the logon
  // hanging on a screen nobody can close.
  if (a->alertView_->numberOfButtons() == 0)
    a->alertView_->setCancelButtonIndex(
        a->alertView_->addButtonWithTitle(platform::localizedString("CANCEL_BUTTON_TITLE")));
  return a;
}

KQAuthUIAlertController::~KQAuthUIAlertController() {
  // The timer's callback holds a bare this, so it must be cancelled before the object goes.
  stopTimer();
  if (alertView_) {
    alertView_->setDelegate(nullptr);
    if (alertView_->isVisible()) alertView_->dismissWithClickedButtonIndex(-1, false);
  }
  controller_ = nullptr;
}

bool KQAuthUIAlertController::showAlert() {
  if (!alertView_) return false;
  OrvLog(kTag, 4, 1, __FILE__, __func__, __LINE__, "Show alert: message: %@.", alertView_->message().c_str());
  if (alertType_ == kFormAlert && timeout_ > 0) {
    // The start is taken at each showing, so the full time runs from here and not from
    // construction. An earlier timer is cancelled before the new id overwrites its own, or it
    // could no longer be stopped.
    timerInfo_ = {alertMessageFormat_.value_or(""), nowSeconds(), int64_t(timeout_)};
    stopTimer();
    viewTimeoutTimer_ = platform::MainLoop::main().addTimer(kTickMs, [this] { onTimer(); }, kTickMs);
  }
  alertView_->show();
  return true;
}

void KQAuthUIAlertController::stopTimer() {
  if (viewTimeoutTimer_) platform::MainLoop::main().cancelTimer(viewTimeoutTimer_);
  viewTimeoutTimer_ = 0;
}

void KQAuthUIAlertController::forgetAlert() {
  if (!alertView_) return;
  alertView_->setDelegate(nullptr);
  // The alert may be the caller of this very answer.
  releaseAfterEvent(alertView_);
}

void KQAuthUIAlertController::onTimer() {
  // The remaining time comes from the clock, not from counting ticks, so a late tick corrects
  // itself. With a start of 1000 and a limit of 30, a tick at 1012 shows 18 and one at 1030 or
  // later cancels.
  int64_t deadline = timerInfo_.startTime + timerInfo_.timeoutInSec;
  int64_t now = nowSeconds();
  if (now >= deadline) {
    stopTimer();
    // Nothing may touch members after this call. The alert is not taken down here; dismissAlert or
    // the destructor does that.
    if (controller_) controller_->cancelPostbackAction();
    return;
  }
  if (alertView_)
    alertView_->setMessage(base::fillFormat(timerInfo_.alertMessageFormat, {std::to_string(deadline - now)}));
}

void KQAuthUIAlertController::clickedButtonAtIndex(ui::AlertView& alert, int index) {
  stopTimer();
  if (index == alert.cancelButtonIndex()) {
    OrvLog(kTag, 5, 1, __FILE__, __func__, __LINE__, "Clicked Cancel button.");
    forgetAlert();
    if (!controller_) return;
    if (alertType_ == kFormAlert) controller_->cancelPostbackAction();
    else controller_->inlineErrorAlertDismissed();
    return;
  }
  // The button is looked up by title because the alert's indexes also count the cancel button and
  // need not match positions in alertButtonData_.
  std::string title = alert.buttonTitleAtIndex(index);
  OrvLog(kTag, 5, 1, __FILE__, __func__, __LINE__, "Clicked %@ button.", title.c_str());
  const UIButtonData* pressed = nullptr;
  for (const auto& b : alertButtonData_)
    if (b.buttonTitle == title) pressed = &b;
  // Built before the owner is called, because pressed points into alertButtonData_, which goes
  // away with this controller.
  KQAnswerMap answer;
  if (pressed) answer = singleAnswer(pressed->credentialID, pressed->buttonTitle, pressed->credentialType);
  forgetAlert();
  if (pressed && controller_) controller_->postbackAction(answer);
}

void KQAuthUIAlertController::dismissAlert() {
  stopTimer();
  if (!alertView_) return;
  // Detached first, so that the dismissal cannot come back as a button press.
  alertView_->setDelegate(nullptr);
  alertView_->dismissWithClickedButtonIndex(-1, false);
  releaseAfterEvent(alertView_);
}
