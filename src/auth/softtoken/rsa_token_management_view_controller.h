#pragma once
// The token management screen of the settings: the installed soft token's
// serial number and expiration date, its current passcode for a PIN the
// user types (kept fresh every second by RSAPasscodeTimer, the seconds left
// under it), and deletion of the token. Shown in a popover on a tablet, on
// the navigation stack on a phone. It follows imports through their
// notifications: an import about to run stops the timer, one that ran
// resets the passcode row, one that needs a password closes the screen.
//
// Main thread only. The PIN lives only in the screen.

#include <memory>
#include <optional>
#include <string>

#include "auth/softtoken/rsa_passcode_timer.h"
#include "base/secure.h"
#include "platform/notification_center.h"
#include "platform/ui/alert.h"
#include "platform/ui/controllers.h"
#include "platform/ui/scroll.h"

class RSATokenManagementViewController : public platform::ui::ViewController,
                                         public platform::ui::TableViewDataSource,
                                         public platform::ui::TableViewDelegate,
                                         public platform::ui::AlertViewDelegate,
                                         public platform::ui::PopoverControllerDelegate,
                                         public RSAPasscodeTimer::Target {
 public:
  enum : int { kSectionDetails = 0, kSectionPasscode = 1, kSectionDelete = 2 };
  enum : int { kDeleteConfirmationTag = 200, kPinPromptTag = 300 };
  static constexpr double kFooterHeight = 26;

  // The nib and bundle of the original are not used here.
  static std::shared_ptr<RSATokenManagementViewController> initWithNibName(const std::string& nibName = {},
                                                                           const std::string& bundle = {});
  ~RSATokenManagementViewController() override;

  // Width 320; height 400 on a phone, the table's content height on a tablet.
  platform::ui::Size contentSizeForViewInPopoverView();
  // Serial number and expiration text from the installed token (left as
  // they are with none installed).
  void initGeneralSettings();
  // Fetches the passcode for passcodePin; on success shows it and starts
  // the timer.
  void getOTP();

  void rsaTokenWillBeDeleted();
  void refreshRSAImport();
  void rsaTokenNotImported();

  std::string tokenSerialNumberText;
  std::string tokenExpirationText;
  std::shared_ptr<platform::ui::Label> passcodeLabel;
  std::string passcodeLabelText;
  std::optional<std::string> passcodeTimer;
  std::optional<base::SecretString> passcodePin;
  RSAPasscodeTimer passcodeTimerHandler;
  platform::ui::Rect footerFrame;
  // Set by the creator on a tablet; not owned.
  platform::ui::PopoverController* popoverController = nullptr;

  platform::ui::TableView& tableView();
  // The open PIN prompt or delete confirmation, if any.
  platform::ui::AlertView* pinPrompt() const { return pinAlert_.get(); }
  platform::ui::AlertView* deleteConfirmation() const { return deleteAlert_.get(); }

  // The expiration date as shown: medium date style, no time, in the
  // user's locale.
  static std::string expirationText(uint32_t secondsSince1970);

  // View controller, table, alert and timer callbacks.
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  int numberOfSections(platform::ui::TableView& t) override { return 3; }
  int numberOfRows(platform::ui::TableView& t, int section) override;
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& t,
                                                          platform::ui::IndexPath ip) override;
  double heightForRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;
  double heightForFooter(platform::ui::TableView& t, int section) override;
  std::shared_ptr<platform::ui::View> viewForFooter(platform::ui::TableView& t, int section) override;
  std::optional<platform::ui::IndexPath> willSelectRow(platform::ui::TableView& t,
                                                       platform::ui::IndexPath ip) override;
  void didSelectRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;
  void clickedButtonAtIndex(platform::ui::AlertView& a, int index) override;
  void didDismissWithButtonIndex(platform::ui::AlertView& a, int index) override;
  void handleCodeTimer(RSAPasscodeTimer& timer) override;

 private:
  RSATokenManagementViewController();
  void showPinPrompt();
  void showDeleteConfirmation();
  bool passcodeShown() const { return passcodeLabel != nullptr; }
  void popScreen();

  std::shared_ptr<platform::ui::TableView> table_;
  std::shared_ptr<platform::ui::AlertView> pinAlert_, deleteAlert_;
  platform::NotificationCenter::Token willBeDeleted_ = 0, refresh_ = 0, notImported_ = 0;
};
