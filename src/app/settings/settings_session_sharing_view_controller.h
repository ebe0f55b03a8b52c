#pragma once
// Two sub-screens of the advanced settings. Workspace control
// (SettingsWorkspaceControlViewController): whether running sessions are
// reconnected at logon and at a refresh of the application list, settings
// of the application's Settings. Session sharing
// (SettingsSessionSharingViewController, tablet only): the session SDK's
// sharing switch and, while sharing is on, whether launched applications
// join the favourites. Both are portrait only.

#include <memory>

#include "app/settings.h"
#include "app/settings/settings_table_view_controller.h"
#include "platform/host_prefs.h"
#include "sdk/zox_sdk_settings.h"

class SettingsWorkspaceControlViewController : public SettingsTableViewController {
 public:
  std::unique_ptr<Settings> settings;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) override;
  int numberOfSections(platform::ui::TableView& t) override { return 2; }
  int numberOfRows(platform::ui::TableView& t, int section) override { return 1; }
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& t,
                                                          platform::ui::IndexPath ip) override;
  std::string titleForFooter(platform::ui::TableView& t, int section) override;
  void toggleLogonReconnect(platform::ui::Switch& s);
  void toggleRefreshReconnect(platform::ui::Switch& s);
};

class SettingsSessionSharingViewController : public SettingsTableViewController {
 public:
  std::unique_ptr<Settings> settings;
  std::shared_ptr<platform::ui::Switch> autoAddFavorites;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) override;
  int numberOfSections(platform::ui::TableView& t) override { return 2; }
  int numberOfRows(platform::ui::TableView& t, int section) override { return 1; }
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& t,
                                                          platform::ui::IndexPath ip) override;
  std::string titleForFooter(platform::ui::TableView& t, int section) override;
  void toggleSessionSharing(platform::ui::Switch& s);
  void toggleAutoAddFavorites(platform::ui::Switch& s);
  void adjustHeightOfPopover();

 private:
  ZoxSdkSettings* settingsZoxSdk_ = nullptr;
  platform::HostPrefs* defaults_ = nullptr;
};
