#pragma once
// The settings root (SettingsViewController): the entry list of every
// settings screen, a grouped table of four sections (display, keyboard, the
// audio switch, advanced, mouse; token management, greyed without soft
// tokens; support, about, review; none). The launch pad shows it in its
// settings popover, the tab manager as its settings tab. The welcome screen
// opens the shorter FirstTimeSettingsViewController (support, privacy,
// mouse, advanced, about). When the root goes it stores the settings and
// makes the session SDK read them again. Main thread only.

#include <memory>

#include "app/settings/settings_table_view_controller.h"
#include "platform/host_prefs.h"
#include "platform/notification_center.h"
#include "sdk/zox_sdk_settings.h"

class ApplicationDelegate;
class SettingsViewController;

// The owner of the root: told when the trackpad screen takes over.
class SettingsViewControllerDelegate {
 public:
  virtual ~SettingsViewControllerDelegate() = default;
  virtual void settingsTrackpadViewLaunched(SettingsViewController& root, platform::ui::ViewController& trackpad) = 0;
};

class SettingsViewController : public SettingsTableViewController, public SettingsPopoverParent {
 public:
  SettingsViewController();
  ~SettingsViewController() override;

  SettingsViewControllerDelegate* delegate = nullptr;
  // The tab item's image name.
  static constexpr const char* kTabImage = "ico_setting";

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) override;

  int numberOfSections(platform::ui::TableView& t) override { return 4; }
  int numberOfRows(platform::ui::TableView& t, int section) override;
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& t,
                                                          platform::ui::IndexPath ip) override;
  void didSelectRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;

  void toggleAudio(platform::ui::Switch& s);
  // The token row is usable exactly while soft tokens are installed.
  void checkRSATokenImport(platform::ui::TableViewCell& cell);
  void rsaImportNotification();
  // The review screen as the pop-up the phone's tab bar asks for.
  void presentRatingsAndReviewPopover();
  platform::ui::Size contentSizeForViewInPopoverView();
  void trackpadViewLaunched(platform::ui::ViewController& trackpad) override;

 private:
  void push(std::shared_ptr<platform::ui::ViewController> screen, const std::string& titleKey, bool animated = true);
  void pushReview(bool popUp);

  ApplicationDelegate* appDelegate_ = nullptr;
  platform::HostPrefs* defaults_ = nullptr;
  ZoxSdkSettings* settings_ = nullptr;
  platform::NotificationCenter::Token importDone_ = 0;
};

class FirstTimeSettingsViewController;

class FirstTimeSettingsViewControllerDelegate {
 public:
  virtual ~FirstTimeSettingsViewControllerDelegate() = default;
  virtual void firstTimeSettingsTrackpadViewLaunched(FirstTimeSettingsViewController& list,
                                                     platform::ui::ViewController& trackpad) = 0;
};

class FirstTimeSettingsViewController : public SettingsTableViewController, public FirstTimeSettingsList {
 public:
  FirstTimeSettingsViewController();

  FirstTimeSettingsViewControllerDelegate* delegate = nullptr;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) override;

  int numberOfSections(platform::ui::TableView& t) override { return 6; }
  int numberOfRows(platform::ui::TableView& t, int section) override { return section < 5 ? 1 : 0; }
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& t,
                                                          platform::ui::IndexPath ip) override;
  void didSelectRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;

  double getHeightOfNavigationBar();
  platform::ui::Size contentSizeForViewInPopoverView();

 private:
  void push(std::shared_ptr<platform::ui::ViewController> screen, const std::string& titleKey);
  platform::ui::Size popoverSize();

  ApplicationDelegate* appDelegate_ = nullptr;
};

namespace settings {
// Makes the settings root the tab manager's (and so the launch pad's).
void installSettingsRoot();
// The screens of a closed settings popover let go of its controller.
void releasePopover(platform::ui::NavigationController& nav);
}  // namespace settings
