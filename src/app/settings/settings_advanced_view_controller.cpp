/*
 * Builds a settings table whose first section is a row list computed from the device idiom and a
 * feature flag, with the trackpad, stay-awake and, on an iPad, documents rows in sections of their
 * own. The row count, the cells and the taps go through that same list, so a position means the
 * same row to each of them. A switch changes the live SDK settings first and the standard
 * preferences second, and the SDK is notified at once or when the screen disappears. Full reset
 * runs from switch to alert to process exit. The UDP screen keeps its second setting dependent on
 * the first.
 */
#include "app/settings/settings_advanced_view_controller.h"

#include "app/app_log.h"
#include "app/application_delegate.h"
#include "app/settings/settings_resolution_view_controller.h"
#include "app/settings/settings_session_sharing_view_controller.h"
#include "documents/docs_manager.h"
#include "platform/device_environment.h"
#include "sdk/app_delegate.h"
#include "sdk/feature_flags.h"

namespace ui = platform::ui;
using Row = SettingsAdvancedViewController::Row;

namespace {

constexpr const char* kPresentationModeKey = "settings_presentation_mode";
constexpr const char* kAllowUdpKey = "settings_allowUdp";
constexpr const char* kReadUdpStackParametersKey = "settings_readUdpStackParameters";

// A switch row: its label, its setting and its key; notifyNow: the SDK is
// told at once rather than when the screen goes.
struct SwitchRow {
  // The row is matched by value in switchRow, so the order of the table entries has no effect on
  // the order on screen.
  Row row;
  const char* labelKey;
  // The member pointers let one handler in cellForRow serve every entry; a new plain switch needs
  // a Row value, an entry here and a place in rowsOfSection0.
  bool (ZoxSdkSettings::*get)() const;
  void (ZoxSdkSettings::*set)(bool);
  const char* key;
  // With false, the notification waits for viewDidDisappear, although the setting and the
  // preference have already changed by then.
  bool notifyNow;
};

// Handlers keep pointers to these entries, which is sound because the array has static lifetime.
const SwitchRow kSwitchRows[] = {
    {Row::ClientDrive, "SettingsUseDeviceStorageLabelKey", &ZoxSdkSettings::clientDrive, &ZoxSdkSettings::setClientDrive,
     "settings_client_drive", false},
    {Row::ConfirmExit, "SettingsExitSessionLabelKey", &ZoxSdkSettings::confirmExit, &ZoxSdkSettings::setConfirmExit,
     "settings_confirm_exit", false},
    {Row::NativeCombobox, "SettingsNativeComboBoxLabelKey", &ZoxSdkSettings::nativeCombobox,
     &ZoxSdkSettings::setNativeCombobox, "settings_native_combobox", false},
    {Row::Multitouch, "SettingsMutlitouchModeLabelKey", &ZoxSdkSettings::multitouchOn, &ZoxSdkSettings::setMultitouchOn,
     "settings_multitouch_on", false},
    {Row::MobileWindow, "SettingFullscreenWindowKey", &ZoxSdkSettings::mobileWindow, &ZoxSdkSettings::setMobileWindow,
     "settings_mobile_window_fullscreen", false},
    {Row::LocalProxy, "SettingsUseLocalProxy", &ZoxSdkSettings::useLocalProxy, &ZoxSdkSettings::setUseLocalProxy,
     "settings_use_local_proxy;", false},
    {Row::SmartCard, "SettingsUserSmartCardInsideSessionLabelKey", &ZoxSdkSettings::useSmartCardInsideSession,
     &ZoxSdkSettings::setUseSmartCardInsideSession, "settings_usesSmartCardInsideSession", true},
    {Row::SessionReliability, "Session Reliability", &ZoxSdkSettings::cgpEnabled, &ZoxSdkSettings::setCgpEnabled,
     "settings_cgpEnabled", true},
    // Multimedia redirection: read when a session opens its channels.
    {Row::Multimedia, "SettingsMultimediaLabelKey", &ZoxSdkSettings::multimediaEnabled,
     &ZoxSdkSettings::setMultimediaEnabled, "settings_multimedia_enabled", true},
};

// Returns null for the link rows and the reset row, which have no entry; cellForRow deals with
// those before it gets here.
const SwitchRow* switchRow(Row r) {
  for (const auto& s : kSwitchRows)
    if (s.row == r) return &s;
  return nullptr;
}

// A null result is how cellForRow learns that a row is not a link. pushScreen takes a std::string,
// so didSelectRow may pass this result on only for the three rows named here.
const char* linkLabelKey(Row r) {
  switch (r) {
    case Row::SessionSharingLink: return "SettingsSessionSharingLabelKey";
    case Row::WorkspaceControlLink: return "SettingsWorkspaceControlLabelKey";
    case Row::UdpLink: return "SettingsUdpSettingsKey";
    default: return nullptr;
  }
}

// The localised label used as a format with one string argument.
std::string withArgument(std::string format, const std::string& arg) {
  // Only the first placeholder is replaced: "Use %@ storage" with "iPad" gives "Use iPad storage".
  // A label without a placeholder comes back unchanged.
  if (auto at = format.find("%@"); at != std::string::npos) format.replace(at, 2, arg);
  return format;
}

}  // namespace

// --- SettingsAdvancedViewController

SettingsAdvancedViewController::~SettingsAdvancedViewController() {
  // The alert is shared and holds this screen as its delegate, so it is detached here; otherwise
  // an alert that outlives the screen would call back into a destroyed object.
  if (resetAlert_) resetAlert_->setDelegate(nullptr);
}

// An iPad gets 12 rows and a phone 9, since session sharing, multitouch and the mobile window are
// left out there. ConfirmExit must stay at index 1 in both lists, because viewDidAppear looks it
// up by that position.
std::vector<Row> SettingsAdvancedViewController::rowsOfSection0() {
  std::vector<Row> rows;
  if (isPad())
    rows = {Row::ClientDrive, Row::ConfirmExit, Row::SessionSharingLink, Row::NativeCombobox,
            Row::Multitouch, Row::MobileWindow, Row::WorkspaceControlLink, Row::LocalProxy,
            Row::SmartCard, Row::SessionReliability, Row::Multimedia, Row::ResetPortivo};
  else
    rows = {Row::ClientDrive, Row::ConfirmExit, Row::NativeCombobox, Row::WorkspaceControlLink,
            Row::LocalProxy, Row::SmartCard, Row::SessionReliability, Row::Multimedia, Row::ResetPortivo};
  // The UDP link goes last, so turning the flag on moves no other row: it becomes index 12 on an
  // iPad and index 9 on a phone.
  if (ZoxSdkFeatureFlags::sharedInstance().ZoxSdkFeatureFlag_Tarsel()) rows.push_back(Row::UdpLink);
  return rows;
}

// Both pointers stay null until this has run, and cellForRow and the switch handlers use them
// without a check.
void SettingsAdvancedViewController::viewDidLoad() {
  defaults_ = &platform::HostPrefs::standard();
  settings_ = &ZoxSdkSettings::sharedInstance();
}

void SettingsAdvancedViewController::viewWillAppear(bool) {
  // The preferred size is the fallback for when sizePopover returns false.
  if (!sizePopover({320, 400})) setPreferredContentSize({320, 400});
}

void SettingsAdvancedViewController::viewDidAppear(bool) {
  if (isPad()) adjustHeightOfTableview();
  // Presentation mode decides the exit confirmation itself.
  auto* app = ApplicationDelegate::sharedInstance();
  // A missing app delegate or an unset preference counts as presentation mode off, which leaves
  // the switch usable.
  bool presentation = app && app->getSettingsBoolForKey(kPresentationModeKey).value_or(false);
  // Section 0, row 1 is ConfirmExit. The table may have no cell for it at this moment, and the
  // accessory may not be a switch, so both are tested.
  if (auto* cell = tableView().cellForRow({0, 1}))
    if (auto* s = dynamic_cast<ui::Switch*>(cell->accessoryView().get())) setSwitchUsable(*s, !presentation);
}

// This is where the rows with notifyNow false get their notification; it is sent even if nothing
// was changed.
void SettingsAdvancedViewController::viewDidDisappear(bool) { notifySettingsHaveChanged(); }

bool SettingsAdvancedViewController::shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) {
  return appDelegateAllowsRotation(o);
}

int SettingsAdvancedViewController::numberOfSections(ui::TableView&) {
  // The documents row is section 3 and comes last, so leaving it out does not renumber the
  // trackpad and stay-awake sections.
  return isPad() && DOXUtility_isDocsFeatureEnabled() ? 4 : 3;
}

int SettingsAdvancedViewController::numberOfRows(ui::TableView&, int section) {
  return section == 0 ? int(rowsOfSection0().size()) : 1;
}

// The row is greyed when no trackpad screen can be made, or when this screen was pushed directly
// from the first-time settings list. cellForRow uses the answer for the look and didSelectRow asks
// again before launching.
bool SettingsAdvancedViewController::trackpadGreyed() {
  if (!settings::settingsLinks().makeTrackpadViewController) return true;
  auto* nav = navigationController();
  if (!nav || nav->viewControllers().size() < 2) return false;
  const auto& vcs = nav->viewControllers();
  // The search starts at 1 so that vcs[i - 1] always exists; a root screen has no predecessor and
  // is not greyed.
  for (size_t i = 1; i < vcs.size(); ++i)
    if (vcs[i].get() == this) return dynamic_cast<FirstTimeSettingsList*>(vcs[i - 1].get()) != nullptr;
  return false;
}

std::shared_ptr<ui::TableViewCell> SettingsAdvancedViewController::cellForRow(ui::TableView&, ui::IndexPath ip) {
  auto cell = makeCell();
  ui::Label& label = cell->textLabel();
  if (ip.section == 1) {
    label.setText(settings::text("SettingsLaunchTrackpadLabelKey"));
    if (trackpadGreyed()) {
      cell->setSelectionStyle(ui::CellSelectionStyle::Gray);
      cell->setUserInteractionEnabled(false);
      label.setEnabled(false);
    }
    return cell;
  }
  if (ip.section == 2) {
    label.setText(settings::text("SettingsCaffeineLabelKey"));
    cell->setAccessoryType(ui::AccessoryType::DisclosureIndicator);
    return cell;
  }
  if (ip.section == 3) {
    label.setText(settings::text("DOX_DocsSettingsLabelKey"));
    return cell;
  }
  auto rows = rowsOfSection0();
  // An index outside the list yields an empty cell rather than a read past the end of the vector.
  if (ip.row < 0 || size_t(ip.row) >= rows.size()) return cell;
  Row row = rows[size_t(ip.row)];
  if (const char* link = linkLabelKey(row)) {
    label.setText(settings::text(link));
    cell->setSelectionStyle(ui::CellSelectionStyle::None);
    cell->setAccessoryType(ui::AccessoryType::DisclosureIndicator);
    return cell;
  }
  if (row == Row::ResetPortivo) {
    label.setText(settings::text("Reset Portivo"));
    // The reset switch is always drawn off, because it stands for an action and not for a stored
    // state.
    addSwitch(*cell, false, [this](ui::Switch& s) { toggleResetPortivo(s); });
    return cell;
  }
  const SwitchRow* sr = switchRow(row);
  if (!sr) return cell;
  // The phone has no session-sharing row: sharing is off there.
  if (row == Row::NativeCombobox && !isPad()) settings_->setSessionSharing(false);
  std::string text = settings::text(sr->labelKey);
  label.setText(row == Row::ClientDrive ? withArgument(text, isPad() ? "iPad" : "iPhone") : text);
  // The handler captures these two pointers and the table entry but not the screen, so it does not
  // depend on the screen's lifetime.
  ZoxSdkSettings* settings = settings_;
  platform::HostPrefs* defaults = defaults_;
  auto s = addSwitch(*cell, (settings->*sr->get)(), [settings, defaults, sr](ui::Switch& sw) {
    (settings->*sr->set)(sw.isOn());
    // The preference is written from the getter after the setter has run, so it records the value
    // the settings object really holds.
    defaults->setBool(sr->key, (settings->*sr->get)());
    if (sr->notifyNow) notifySettingsHaveChanged();
  });
  if (row == Row::SmartCard) scardSwitch = s;
  return cell;
}

// The popover is handed over before the push, so the new screen already has it when its appearance
// methods run. Without a navigation controller the screen is simply dropped.
void SettingsAdvancedViewController::pushScreen(std::shared_ptr<SettingsTableViewController> screen,
                                                const std::string& titleKey) {
  screen->setTitle(settings::text(titleKey));
  screen->popoverController = popoverController;
  if (auto* nav = navigationController()) nav->pushViewController(std::move(screen), true);
}

void SettingsAdvancedViewController::didSelectRow(ui::TableView& t, ui::IndexPath ip) {
  if (ip.section == 0) {
    auto rows = rowsOfSection0();
    // An index out of range falls back to ResetPortivo, which none of the branches below handles,
    // so such a tap only deselects the row. The reset itself starts from its switch, never from a
    // tap on the row.
    Row row = ip.row >= 0 && size_t(ip.row) < rows.size() ? rows[size_t(ip.row)] : Row::ResetPortivo;
    if (row == Row::SessionSharingLink) {
      APP_LOG(6, "Clicked iPad Session Sharing.");
      pushScreen(std::make_shared<SettingsSessionSharingViewController>(), linkLabelKey(row));
    } else if (row == Row::WorkspaceControlLink) {
      pushScreen(std::make_shared<SettingsWorkspaceControlViewController>(), linkLabelKey(row));
    } else if (row == Row::UdpLink) {
      auto udp = std::make_shared<SettingsUdpViewController>();
      udp->parentPopoverView = parentPopoverView;
      pushScreen(udp, linkLabelKey(row));
    }
  } else if (ip.section == 2) {
    APP_LOG(6, "Clicked Caffeine.");
    pushScreen(std::make_shared<SettingsStayAwakeViewController>(), "SettingsCaffeineTitleKey");
  } else if (ip.section == 1) {
    if (!trackpadGreyed()) launchTrackpad();
  } else if (ip.section == 3) {
    showDocsSettings();
  }
  t.deselectRow(ip, true);
}

void SettingsAdvancedViewController::launchTrackpad() {
  APP_LOG(6, "Clicked Trackpad View.");
  // trackpadGreyed has already ruled out an empty factory, but the factory may still return no
  // screen.
  auto trackpad = settings::settingsLinks().makeTrackpadViewController();
  if (!trackpad) return;
  auto holder = std::make_shared<ui::NavigationController>(trackpad);
  // Rotation is opened up before the trackpad is presented; on a phone dismissAppDelegateModalView
  // closes it again.
  ZoxSdkAppDelegate::sharedInstance().setCurrentViewSupportsAllInterfaceOrientations(true);
  bool pad = isPad();
  trackpad->navigationItem().setLeftBarButtonItem(std::make_shared<ui::BarButtonItem>(
      ui::BarButtonSystemItem::Done, [this, pad](ui::BarButtonItem&) {
        // The dismissal mirrors the presentation below: on a phone this screen presents and
        // dismisses the trackpad, while on an iPad the app's navigation controller presents it and
        // the app delegate dismisses it.
        if (!pad) {
          dismissAppDelegateModalView();
        } else if (auto* app = ApplicationDelegate::sharedInstance()) {
          app->dismissAppDelegateModalView();
        }
      }));
  if (pad) {
    if (parentPopoverView) parentPopoverView->trackpadViewLaunched(*trackpad);
    auto* app = ApplicationDelegate::sharedInstance();
    if (app && app->nav()) app->nav()->presentViewController(holder, true);
  } else {
    presentViewController(holder, true);
  }
}

void SettingsAdvancedViewController::dismissAppDelegateModalView() {
  // An iPad returns at once, since this screen did not present the trackpad there.
  if (isPad()) return;
  ZoxSdkAppDelegate::sharedInstance().setCurrentViewSupportsAllInterfaceOrientations(false);
  dismissViewController(true);
}

void SettingsAdvancedViewController::showDocsSettings() {
  APP_LOG(6, "Clicked Docs Settings.");
  auto& make = settings::settingsLinks().makeDocsSettingsController;
  // An unset factory and a factory that returns null end the same way, with a log line and no
  // screen.
  auto docs = make ? make(1) : nullptr;
  if (!docs) {
    APP_LOG(3, "No documents settings screen to show.");
    return;
  }
  docs->setTitle(settings::text("DOX_DocsAccountsTitleKey"));
  auto holder = std::make_shared<ui::NavigationController>(docs);
  holder->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
  if (auto* nav = navigationController()) nav->presentViewController(holder, true);
}

// --- full reset

void SettingsAdvancedViewController::toggleResetPortivo(ui::Switch& s) {
  // The switch acts as a button: the alert is raised, then the switch slides back to off whatever
  // the answer will be.
  showPortivoResetAlert();
  s.setOn(false, true);
}

void SettingsAdvancedViewController::showPortivoResetAlert() {
  std::string message = settings::text("ResetPortivoAlertMessageKey") + "\n\n" +
                        settings::text("ResetPortivoAlertAlertMessage2Key");
  // Cancel is the cancel button: a dismissal by the system never resets.
  resetAlert_ = std::make_shared<ui::AlertView>(settings::text("ResetPortivoAlertTitleKey"), message, this,
                                                settings::text("CancelButtonText"),
                                                std::vector<std::string>{settings::text("OkButtonText")});
  // The tag is what clickedButtonAtIndex uses to recognise this alert.
  resetAlert_->setTag(settings::kResetPortivoAlertTag);
  ui::AlertView::showUntilDismissed(resetAlert_);
}

void SettingsAdvancedViewController::clickedButtonAtIndex(ui::AlertView& a, int index) {
  if (a.tag() != settings::kResetPortivoAlertTag) return;
  // OK is the only other button, so just its index confirms; cancel and any other index are logged
  // as declined.
  if (index != a.firstOtherButtonIndex()) {
    APP_LOG(5, "Reset declined: %s.", a.buttonTitleAtIndex(index).c_str());
    return;
  }
  if (auto* app = ApplicationDelegate::sharedInstance()) app->fullResetPortivo();
  ZoxSdkFeatureFlags::sharedInstance().persistClientKey();
  // The exit has to come last: the reset and the saving of the client key must be finished before
  // the process ends.
  settings::settingsLinks().exitProcess(0);
}

// --- SettingsUdpViewController

void SettingsUdpViewController::viewDidLoad() {
  defaults_ = &platform::HostPrefs::standard();
  settings_ = &ZoxSdkSettings::sharedInstance();
}

void SettingsUdpViewController::viewWillAppear(bool) { sizePopover({320, 400}); }

void SettingsUdpViewController::viewDidAppear(bool) {
  if (isPad()) adjustHeightOfTableview();
}

void SettingsUdpViewController::viewDidDisappear(bool) { notifySettingsHaveChanged(); }

// Drawing the second row can also change settings: with UDP off it forces the dependent setting to
// false, in case an older stored value still says true.
std::shared_ptr<ui::TableViewCell> SettingsUdpViewController::cellForRow(ui::TableView&, ui::IndexPath ip) {
  auto cell = makeCell();
  if (ip.row == 0) {
    cell->textLabel().setText(settings::text("SettingsallowUdpKey"));
    allowUdpSwitch = addSwitch(*cell, settings_->allowUdp(), [this](ui::Switch& s) { toggleAllowUdp(s); });
    return cell;
  }
  cell->textLabel().setText(settings::text("SettingsreadUdpStackParametersKey"));
  cell->setSelectionStyle(ui::CellSelectionStyle::None);
  // This switch is made once and reused on every reload, so its handler is attached a single time
  // and toggleAllowUdp has a lasting object to update.
  if (!readUdpStackParametersSwitch) {
    readUdpStackParametersSwitch = std::make_shared<ui::Switch>();
    readUdpStackParametersSwitch->addTarget(
        [this](ui::Control& c) { toggleReadUdpStackParameters(static_cast<ui::Switch&>(c)); }, ui::kEventValueChanged);
  }
  ui::Switch& s = *readUdpStackParametersSwitch;
  if (settings_->allowUdp()) {
    s.setOn(settings_->readUdpStackParameters());
    setSwitchUsable(s, true);
  } else {
    // Stack parameters are never read while UDP is not allowed.
    settings_->setReadUdpStackParameters(false);
    defaults_->setBool(kReadUdpStackParametersKey, false);
    notifySettingsHaveChanged();
    setSwitchUsable(s, false);
    s.setOn(false);
  }
  cell->setAccessoryView(readUdpStackParametersSwitch);
  return cell;
}

// Turning UDP off takes the stack parameters with it. With both on, a switch to off leaves both
// settings and both preferences false; turning UDP on again does not bring the second one back.
void SettingsUdpViewController::toggleAllowUdp(ui::Switch& s) {
  settings_->setAllowUdp(s.isOn());
  defaults_->setBool(kAllowUdpKey, settings_->allowUdp());
  if (!settings_->allowUdp()) {
    settings_->setReadUdpStackParameters(false);
    defaults_->setBool(kReadUdpStackParametersKey, false);
  }
  // The settings are changed before the reload because cellForRow reads allowUdp to decide whether
  // the second switch is usable.
  reloadAfterTouch();
  notifySettingsHaveChanged();
  // The second switch does not exist until its row has been drawn for the first time.
  if (readUdpStackParametersSwitch) {
    setSwitchUsable(*readUdpStackParametersSwitch, settings_->allowUdp());
    if (!settings_->allowUdp()) readUdpStackParametersSwitch->setOn(false, true);
  }
}

void SettingsUdpViewController::toggleReadUdpStackParameters(ui::Switch& s) {
  settings_->setReadUdpStackParameters(s.isOn());
  defaults_->setBool(kReadUdpStackParametersKey, settings_->readUdpStackParameters());
  reloadAfterTouch();
  notifySettingsHaveChanged();
}
