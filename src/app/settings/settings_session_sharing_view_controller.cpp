/*
 * Runs two screens of switches whose touches go straight to the stored preferences. viewDidLoad
 * has to come first, as it makes the Settings object and sets the pointers that cellForRow and the
 * toggles use without a null test. cellForRow builds a row's switch from the values in memory; the
 * switch's action updates those, then the store. On the sharing screen the second switch depends
 * on the first, and the SDK is notified when the screen disappears.
 */
#include "app/settings/settings_session_sharing_view_controller.h"

#include "app/app_log.h"

namespace ui = platform::ui;

namespace {
constexpr const char* kSessionSharingKey = "settings_session_sharing";
}

// --- SettingsWorkspaceControlViewController

void SettingsWorkspaceControlViewController::viewDidLoad() { settings = std::make_unique<Settings>(); }

void SettingsWorkspaceControlViewController::viewWillAppear(bool) { sizePopover({320, 440}); }

void SettingsWorkspaceControlViewController::viewDidAppear(bool) {
  // Waits for the view to have appeared, since adjustHeightOfTableview gives up while the table
  // has no window. The 70 is added to the heights of the table's content and the bar: 200 and 44
  // would ask for 314.
  if (isPad()) adjustHeightOfTableview(70);
}

bool SettingsWorkspaceControlViewController::shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) {
  return o == platform::InterfaceOrientation::Portrait;
}

std::shared_ptr<ui::TableViewCell> SettingsWorkspaceControlViewController::cellForRow(ui::TableView&,
                                                                                      ui::IndexPath ip) {
  auto cell = makeCell();
  if (ip.section == 0) {
    cell->textLabel().setText(settings::text("SettingsReconnectLogon"));
    // The action holds a bare this, so it must not run once the controller is gone.
    addSwitch(*cell, settings->reconnectLogon, [this](ui::Switch& s) { toggleLogonReconnect(s); });
  } else {
    cell->textLabel().setText(settings::text("SettingsReconnectRefresh"));
    addSwitch(*cell, settings->reconnectRefresh, [this](ui::Switch& s) { toggleRefreshReconnect(s); });
  }
  return cell;
}

std::string SettingsWorkspaceControlViewController::titleForFooter(ui::TableView&, int section) {
  return section == 1 ? settings::text("SettingsReconnectMessageKey") : std::string();
}

void SettingsWorkspaceControlViewController::toggleLogonReconnect(ui::Switch& s) {
  settings->reconnectLogon = s.isOn();
  platform::HostPrefs::standard().setBool(Settings::kReconnectLogonKey, settings->reconnectLogon);
  reloadAfterTouch();
}

void SettingsWorkspaceControlViewController::toggleRefreshReconnect(ui::Switch& s) {
  settings->reconnectRefresh = s.isOn();
  platform::HostPrefs::standard().setBool(Settings::kReconnectRefreshKey, settings->reconnectRefresh);
}

// --- SettingsSessionSharingViewController

void SettingsSessionSharingViewController::viewDidLoad() {
  settingsZoxSdk_ = &ZoxSdkSettings::sharedInstance();
  settings = std::make_unique<Settings>();
  defaults_ = &platform::HostPrefs::standard();
}

void SettingsSessionSharingViewController::viewWillAppear(bool) { sizePopover({320, 400}); }

void SettingsSessionSharingViewController::viewDidAppear(bool) { adjustHeightOfPopover(); }

void SettingsSessionSharingViewController::adjustHeightOfPopover() {
  if (isPad()) adjustHeightOfTableview(50);
}

// Several touches on the screen end in one notification, sent on leaving.
void SettingsSessionSharingViewController::viewDidDisappear(bool) { notifySettingsHaveChanged(); }

bool SettingsSessionSharingViewController::shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) {
  return o == platform::InterfaceOrientation::Portrait;
}

std::shared_ptr<ui::TableViewCell> SettingsSessionSharingViewController::cellForRow(ui::TableView&,
                                                                                    ui::IndexPath ip) {
  auto cell = makeCell();
  if (ip.section == 0) {
    cell->textLabel().setText(settings::text("SettingsSessionSharingLabelKey"));
    addSwitch(*cell, settingsZoxSdk_->sessionSharing(), [this](ui::Switch& s) { toggleSessionSharing(s); });
    return cell;
  }
  cell->textLabel().setText(settings::text("SettingsSessionSharingAutoAddFavoritesLabelKey"));
  // Read once, so that the state shown and the switch being usable agree.
  bool sharing = settingsZoxSdk_->sessionSharing();
  // Without sharing the row shows off; the stored choice waits unchanged.
  autoAddFavorites = addSwitch(*cell, sharing && settings->autoAddFavorites,
                               [this](ui::Switch& s) { toggleAutoAddFavorites(s); });
  setSwitchUsable(*autoAddFavorites, sharing);
  return cell;
}

std::string SettingsSessionSharingViewController::titleForFooter(ui::TableView&, int section) {
  return section == 1 ? settings::text("SettingsSessionSharingAutoAddFavoritesMessageKey") : std::string();
}

void SettingsSessionSharingViewController::toggleSessionSharing(ui::Switch& s) {
  APP_LOG(6, "Entry: New sessionSharing: %d.", s.isOn() ? 1 : 0);
  // The SDK value is set before the reload is queued, because cellForRow reads sharing back from
  // it.
  settingsZoxSdk_->setSessionSharing(s.isOn());
  defaults_->setBool(kSessionSharingKey, s.isOn());
  if (!s.isOn()) {
    // Clears the choice in memory and in the store, so favourites stay off when sharing is turned
    // on again.
    settings->autoAddFavorites = false;
    defaults_->setBool(Settings::kAutoAddFavoritesKey, false);
    // The pointer is empty until the second row has been built. This changes the visible switch
    // ahead of the queued reload.
    if (autoAddFavorites) autoAddFavorites->setOn(false, true);
  }
  // Rebuilding the rows is what makes the second switch usable or unusable.
  reloadAfterTouch();
}

void SettingsSessionSharingViewController::toggleAutoAddFavorites(ui::Switch& s) {
  APP_LOG(6, "Entry: New autoAddFavorites: %d.", s.isOn() ? 1 : 0);
  // No test of sharing here: cellForRow makes the switch unusable while sharing is off.
  settings->autoAddFavorites = s.isOn();
  defaults_->setBool(Settings::kAutoAddFavoritesKey, s.isOn());
}
