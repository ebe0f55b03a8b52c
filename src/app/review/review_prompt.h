#pragma once
// The review prompt: PortivoReviewTrigger counts connected sessions per
// application version in the standard preferences and says once when the
// invitation to rate is due (5 within 7 days of the version's first one);
// PortivoReviewViewController shows five stars and then offers the store's
// review page (4 or 5) or a feedback mail (1 to 3). Outcomes are usage
// events. Main thread.

#include <memory>
#include <string>

#include "platform/mail_composer.h"
#include "platform/ui/controllers.h"
#include "platform/ui/controls.h"

class PortivoReviewTrigger {
 public:
  static constexpr const char* kDateKey = "ReviewTriggerDate";
  static constexpr const char* kVersionKey = "ReviewTriggerVersion";
  static constexpr const char* kSetOffKey = "ReviewTriggerSetOff";
  static constexpr const char* kCountKey = "ReviewTriggerConnectionCount";
  static constexpr double kWindowSeconds = 604800;
  static constexpr int64_t kDueCount = 5;

  static PortivoReviewTrigger& sharedTrigger();
  // "v<short version> (build <build>)".
  static std::string currentVersion();

  // One connected session (the launcher calls it at each connection).
  void setTrigger();
  // YES exactly once when the invitation is due.
  bool wasTriggerSetOff();
  void disableTrigger();
  void resetTrigger();
  void incrementTriggerConnectionCount();
};

class PortivoReviewViewController : public platform::ui::ViewController, public platform::MailComposeDelegate {
 public:
  // Where the store's review page is, and whom feedback goes to (settings).
  static constexpr const char* kReviewPageKey = "settings_review_page_url";
  static constexpr const char* kDefaultReviewPage = "https://apps.orvane.com/portivo/review";
  static constexpr int kQuestionLabelTag = 100;

  bool popUp = false;
  int rating() const { return rating_; }
  bool sendingEmail() const { return sendingEmail_; }
  platform::ui::Size presentationSize;
  // The device-integrity answer the application delegate supplies.
  void setJailBroken(bool jailBroken) { jailBroken_ = jailBroken; }

  platform::ui::Button* starButton(int position) const { return stars_[position - 1].get(); }  // 1 to 5
  platform::ui::Button* btClose() const { return close_.get(); }
  platform::ui::Button* btRateUsOrHateUs() const { return rate_.get(); }
  // The bundle image each star shows ("FilledStar" or "EmptyStar").
  const std::string& starImageName(int position) const { return starNames_[position - 1]; }
  // The feedback composer while one is open.
  platform::MailComposer* mailComposer() const { return composer_.get(); }

  void setRatingTo(int n);
  void enableHighRatingControls();
  void enableLowRatingControls();
  void btSendToAppStoreReviewPressed();
  void btPopupEmailPressed();
  void btClosePressed();

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void mailComposeControllerDidFinish(platform::MailComposer& composer, platform::MailComposeResult result,
                                      const base::Error* error) override;

 private:
  void reportClosing(bool actionTaken);
  void setRateAction(void (PortivoReviewViewController::*action)());

  int rating_ = 0;
  bool sendingEmail_ = false;
  bool jailBroken_ = false;
  std::shared_ptr<platform::ui::Button> stars_[5], close_, rate_;
  std::string starNames_[5];
  int rateToken_ = 0;
  std::unique_ptr<platform::MailComposer> composer_;
};
