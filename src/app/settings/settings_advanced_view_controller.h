#pragma once
// The advanced session settings (SettingsAdvancedViewController): switches
// for the session SDK's options, links to the session-sharing,
// workspace-control, UDP and stay-awake screens, the trackpad and
// documents-accounts rows, and the full reset behind a confirmation. Its
// UDP sub-screen (SettingsUdpViewController) holds the two reliable-UDP
// settings. Every switch sets its ZoxSdkSettings value and writes the same
// value as a boolean under the setting's key in the standard preferences.

#include <memory>

#include "app/settings/settings_table_view_controller.h"
#include "platform/host_prefs.h"
#include "platform/ui/alert.h"
#include "sdk/zox_sdk_settings.h"

namespace settings {
inline constexpr int kResetPortivoAlertTag = 768;
}

class SettingsAdvancedViewController : public SettingsTableViewController, public platform::ui::AlertViewDelegate {
 public:
  // What each row of section 0 is; the row order differs by idiom.
  enum class Row {
    ClientDrive, ConfirmExit, SessionSharingLink, NativeCombobox, Multitouch, MobileWindow,
    WorkspaceControlLink, LocalProxy, SmartCard, SessionReliability, ResetPortivo, UdpLink, Multimedia,
  };

  ~SettingsAdvancedViewController() override;

  SettingsPopoverParent* parentPopoverView = nullptr;
  std::shared_ptr<platform::ui::Switch> scardSwitch;

  // Section 0's rows for the device and the UDP feature flag.
  static std::vector<Row> rowsOfSection0();

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) override;

  int numberOfSections(platform::ui::TableView& t) override;
  int numberOfRows(platform::ui::TableView& t, int section) override;
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& t,
                                                          platform::ui::IndexPath ip) override;
  void didSelectRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;

  void toggleResetPortivo(platform::ui::Switch& s);
  void showPortivoResetAlert();
  void clickedButtonAtIndex(platform::ui::AlertView& a, int index) override;
  void dismissAppDelegateModalView();
  // The reset confirmation while it is up.
  platform::ui::AlertView* resetAlert() const { return resetAlert_.get(); }

 private:
  void pushScreen(std::shared_ptr<SettingsTableViewController> screen, const std::string& titleKey);
  void launchTrackpad();
  void showDocsSettings();
  bool trackpadGreyed();

  platform::HostPrefs* defaults_ = nullptr;
  ZoxSdkSettings* settings_ = nullptr;
  std::shared_ptr<platform::ui::AlertView> resetAlert_;
};

class SettingsUdpViewController : public SettingsTableViewController {
 public:
  SettingsPopoverParent* parentPopoverView = nullptr;
  std::shared_ptr<platform::ui::Switch> allowUdpSwitch, readUdpStackParametersSwitch;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  int numberOfRows(platform::ui::TableView& t, int section) override { return 2; }
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& t,
                                                          platform::ui::IndexPath ip) override;

  void toggleAllowUdp(platform::ui::Switch& s);
  void toggleReadUdpStackParameters(platform::ui::Switch& s);

 private:
  platform::HostPrefs* defaults_ = nullptr;
  ZoxSdkSettings* settings_ = nullptr;
};
