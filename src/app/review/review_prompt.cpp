#include "app/review/review_prompt.h"

#include <chrono>

#include "app/app_log.h"
#include "app/diagnostics/feedback_mail.h"
#include "app/usage_events.h"
#include "base/format_text.h"
#include "platform/clock.h"
#include "platform/device_environment.h"
#include "platform/host_prefs.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/ui/alert.h"
#include "platform/url_opener.h"
#include "sdk/device_details.h"

namespace {

platform::HostPrefs& prefs() { return platform::HostPrefs::standard(); }

double nowSeconds() {
  return std::chrono::duration<double>(platform::clock().wallTime().time_since_epoch()).count();
}

std::string L(const char* key, const char* english) {
  return platform::LocalizedStrings::main().localizedString(key, english);
}

void reviewEvent(const std::string& key, const std::string& value) {
  UsageEvents::shared().logCustomEvent("Portivo Review", {{key, value}});
}

}  // namespace

PortivoReviewTrigger& PortivoReviewTrigger::sharedTrigger() {
  static PortivoReviewTrigger trigger;  // made once, whichever thread asks first
  return trigger;
}

std::string PortivoReviewTrigger::currentVersion() {
  auto& env = platform::DeviceEnvironment::current();
  return "v" + env.shortVersion() + " (build " + env.buildVersion() + ")";
}

void PortivoReviewTrigger::resetTrigger() {
  platform::HostPrefs::Batch batch(prefs());
  prefs().setReal(kDateKey, nowSeconds());
  prefs().setString(kVersionKey, currentVersion());
  prefs().setBool(kSetOffKey, false);
  prefs().setInteger(kCountKey, 1);
}

void PortivoReviewTrigger::incrementTriggerConnectionCount() {
  prefs().setInteger(kCountKey, prefs().integer(kCountKey) + 1);
}

void PortivoReviewTrigger::disableTrigger() {
  platform::HostPrefs::Batch batch(prefs());
  prefs().setReal(kDateKey, nowSeconds());
  prefs().setString(kVersionKey, currentVersion());
  prefs().setBool(kSetOffKey, true);
}

void PortivoReviewTrigger::setTrigger() {
  if (!prefs().contains(kDateKey)) {
    resetTrigger();  // the first connection ever counts 1
    return;
  }
  auto version = prefs().value(kVersionKey);
  if (!version || !version->is_string() || version->get<std::string>() != currentVersion()) resetTrigger();
  if (prefs().boolean(kSetOffKey)) return;
  if (prefs().real(kDateKey) + kWindowSeconds > nowSeconds()) {
    incrementTriggerConnectionCount();
  } else if (prefs().integer(kCountKey) <= kDueCount - 1) {
    resetTrigger();  // the window passed short of the count: a new one begins
  }
}

bool PortivoReviewTrigger::wasTriggerSetOff() {
  if (prefs().boolean(kSetOffKey) || prefs().integer(kCountKey) < kDueCount) return false;
  prefs().setBool(kSetOffKey, true);
  return true;
}

void PortivoReviewViewController::loadView() {
  auto root = std::make_shared<platform::ui::View>(platform::ui::Rect(0, 0, 320, 240));
  root->setBackgroundColor(platform::ui::Color::white());
  auto question = std::make_shared<platform::ui::Label>(platform::ui::Rect(16, 40, 288, 44));
  question->setTag(kQuestionLabelTag);
  question->setTextAlignment(platform::ui::TextAlignment::Center);
  question->setNumberOfLines(0);
  root->addSubview(question);
  for (int i = 0; i < 5; ++i) {
    stars_[i] = std::make_shared<platform::ui::Button>(platform::ui::ButtonType::Custom);
    stars_[i]->setFrame(platform::ui::Rect(40 + i * 48, 100, 44, 44));
    stars_[i]->setTitleColor(platform::ui::Color::rgb(230, 170, 20));
    int n = i + 1;
    stars_[i]->addTarget([this, n](platform::ui::Control&) { setRatingTo(n); }, platform::ui::kEventTouchUpInside);
    root->addSubview(stars_[i]);
  }
  close_ = std::make_shared<platform::ui::Button>();
  close_->setFrame(platform::ui::Rect(260, 4, 56, 32));
  close_->setTitle(L("CloseButtonTitle", "Close"));
  close_->addTarget([this](platform::ui::Control&) { btClosePressed(); }, platform::ui::kEventTouchUpInside);
  root->addSubview(close_);
  rate_ = std::make_shared<platform::ui::Button>();
  rate_->setFrame(platform::ui::Rect(16, 170, 288, 44));
  rate_->setHidden(true);  // until a rating says which way it goes
  root->addSubview(rate_);
  setView(root);
}

void PortivoReviewViewController::viewDidLoad() {
  if (auto* label = dynamic_cast<platform::ui::Label*>(view().viewWithTag(kQuestionLabelTag)))
    label->setText(L("PortivoRatingQuestion", "How would you rate Portivo?"));
  rating_ = 0;
  for (int i = 0; i < 5; ++i) {
    starNames_[i] = "EmptyStar";
    stars_[i]->setTitle("\u2606");
  }
}

void PortivoReviewViewController::viewWillAppear(bool) {
  if (presentationSize.width > 0 && presentationSize.height > 0) setPreferredContentSize(presentationSize);
}

void PortivoReviewViewController::setRatingTo(int n) {
  if (n < 1 || n > 5) return;
  rating_ = n;
  for (int i = 0; i < 5; ++i) {
    bool filled = i + 1 <= n;
    starNames_[i] = filled ? "FilledStar" : "EmptyStar";
    stars_[i]->setTitle(filled ? "\u2605" : "\u2606");
  }
  if (n >= 4)
    enableHighRatingControls();
  else
    enableLowRatingControls();
  reviewEvent(popUp ? "Rating (Pop-up)" : "Rating (Navigation)", std::to_string(n) + " Star Rating");
  PortivoReviewTrigger::sharedTrigger().disableTrigger();
}

void PortivoReviewViewController::setRateAction(void (PortivoReviewViewController::*action)()) {
  if (rateToken_) rate_->removeTarget(rateToken_);
  rateToken_ = rate_->addTarget([this, action](platform::ui::Control&) { (this->*action)(); },
                                platform::ui::kEventTouchUpInside);
  rate_->setHidden(false);
}

void PortivoReviewViewController::enableHighRatingControls() {
  rate_->setTitle(L("HighRatingButtonTitle", "Rate Portivo in the Store"));
  setRateAction(&PortivoReviewViewController::btSendToAppStoreReviewPressed);
}

void PortivoReviewViewController::enableLowRatingControls() {
  rate_->setTitle(L("LowRatingButtonTitle", "Tell Us How to Improve"));
  setRateAction(&PortivoReviewViewController::btPopupEmailPressed);
}

void PortivoReviewViewController::btSendToAppStoreReviewPressed() {
  platform::UrlOpener::shared().openURL(prefs().string(kReviewPageKey, kDefaultReviewPage));
  dismissViewController(false);
  if (popUp) reportClosing(true);
}

void PortivoReviewViewController::btPopupEmailPressed() {
  if (!platform::MailComposer::canSendMail()) {
    auto alert = std::make_shared<platform::ui::AlertView>(
        L("NoEmailConfiguredAlertTitle", "No Mail Account"),
        L("NoEmailConfiguredAlertMessage", "Set up a mail account to send feedback."), nullptr,
        L("NoEmailConfiguredAlertButtonTitle", "OK"));
    alert->showAndWait();
    return;
  }
  composer_ = std::make_unique<platform::MailComposer>();
  composer_->setMailComposeDelegate(this);
  std::string n = std::to_string(rating_);
  composer_->setSubject(base::fillFormat(L("ReviewEmailTitle", "Portivo feedback (%d stars)"), {n}));
  composer_->setMessageBody(
      base::fillFormat(L("ReviewEmailBody", "I rated Portivo %d stars. What would make it better:\n"), {n}), false);
  composer_->setToRecipients(
      {prefs().string(FeedbackMail::kFeedbackAddressKey, FeedbackMail::kDefaultFeedbackAddress)});
  auto& env = platform::DeviceEnvironment::current();
  std::string info = base::fillFormat(
      "DeviceModel: %@\nOSVersion: %@\nPortivoVersion: %@\nIs JailBroken: %@\nApplication Memory: %luMB\n"
      "Free Memory: %luMB\nTotal Memory: %luMB",
      {env.model(), env.systemVersion(), env.shortVersion(), jailBroken_ ? "Yes" : "No",
       std::to_string(ZoxSdkDevice::applicationMemory()), std::to_string(ZoxSdkDevice::freeMemory()),
       std::to_string(ZoxSdkDevice::totalMemory())});
  composer_->addAttachmentData(std::vector<uint8_t>(info.begin(), info.end()), "text/plain",
                               "Device Information.txt");
  sendingEmail_ = true;
}

void PortivoReviewViewController::mailComposeControllerDidFinish(platform::MailComposer&,
                                                                 platform::MailComposeResult result,
                                                                 const base::Error*) {
  sendingEmail_ = false;
  if (result != platform::MailComposeResult::Cancelled) reportClosing(result == platform::MailComposeResult::Sent);
  // The composer is let go once its call into us has returned.
  platform::MainLoop::main().post([c = std::shared_ptr<platform::MailComposer>(std::move(composer_))] {});
}

void PortivoReviewViewController::btClosePressed() { reportClosing(false); }

void PortivoReviewViewController::viewWillDisappear(bool) {
  if (!platform::DeviceEnvironment::current().isPad() && popUp && !sendingEmail_) reportClosing(false);
}

void PortivoReviewViewController::reportClosing(bool actionTaken) {
  std::string value;
  if (rating_ == 0)
    value = "Closed with no rating.";
  else if (rating_ >= 4)
    value = actionTaken ? "Going to AppStore Review" : "Closed with high rating, and no AppStore review.";
  else
    value = actionTaken ? "Sending Feedback" : "Closed with low rating, and no feedback.";
  reviewEvent(popUp ? "Dismissal (Pop-up)" : "Dismissal (Navigation)", value);
  if (presentingViewController()) dismissViewController(true);
}
