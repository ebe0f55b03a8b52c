#pragma once
// The about screen (SettingsAboutViewController: the version, a copyright
// line with the current year, links to the licence notices and the user
// agreements) and the support screen (SettingsSupportViewController: the
// help page, a support request by mail with the zipped logs, the log
// options). Main thread only.

#include <memory>

#include "app/settings/settings_table_view_controller.h"
#include "platform/mail_composer.h"
#include "platform/ui/controls.h"

class ApplicationDelegate;

namespace settings {
// Where the licence notices live: this site's "/opensourcelicensing".
inline constexpr const char* kLicenseSiteKey = "settings_license_site";
inline constexpr const char* kDefaultLicenseSite = "https://www.orvane.com";
}  // namespace settings

class SettingsAboutViewController : public platform::ui::ViewController {
 public:
  // Outlets of the layout; copyrightInfoLabel may be absent.
  std::shared_ptr<platform::ui::Label> versionNumber, additionalCopyrightLabel, copyrightInfoLabel,
      additionalAgreementLabel;
  std::shared_ptr<platform::ui::PopoverController> popoverController;
  // The layout builds the copyright line (layouts without it leave it out).
  bool layoutHasCopyrightLabel = true;

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) override;
  platform::ui::Size contentSizeForViewInPopoverView() const { return {320, 400}; }
  void cancel();
  void handleAdditionalCopyrightLabelTapEvent();
  void handleAdditionalAgreementLabelTapEvent();

 private:
  void sizePopover(bool logMissing);
};

class SettingsSupportViewController : public SettingsTableViewController, public platform::MailComposeDelegate {
 public:
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) override;
  int numberOfSections(platform::ui::TableView& t) override { return 3; }
  int numberOfRows(platform::ui::TableView& t, int section) override { return 1; }
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& t,
                                                          platform::ui::IndexPath ip) override;
  void didSelectRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;
  void composeEmail();
  void mailComposeControllerDidFinish(platform::MailComposer& composer, platform::MailComposeResult result,
                                      const base::Error* error) override;
  platform::ui::Size contentSizeForViewInPopoverView();
  // The support request while its composer is open.
  platform::MailComposer* mailComposer() const { return composer_.get(); }

 private:
  ApplicationDelegate* appDelegate_ = nullptr;
  std::unique_ptr<platform::MailComposer> composer_;
};
