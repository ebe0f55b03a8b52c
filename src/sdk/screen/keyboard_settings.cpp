#include "sdk/screen/keyboard_settings.h"

#include <algorithm>
#include <cstdlib>

#include "platform/device_environment.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "sdk/app_delegate.h"
#include "sdk/input/keyboard_keys.h"
#include "sdk/sdk_log.h"
#include "sdk/zox_sdk_manager.h"
#include "sdk/zox_sdk_settings.h"

namespace ui = platform::ui;

namespace {

constexpr const char* kCellIdentifier = "Cell";
constexpr const char* kUnicodeKey = "settings_use_unicode_keyboard";
constexpr const char* kAutomaticKey = "settings_automatic_keyboard";
constexpr const char* kExtensionsKey = "settings_allow_keyboard_extensions";
constexpr const char* kOptionsKey = "settings_keyboard_options";

enum AlertTag { kAlertAllow = 1, kAlertDisallow = 2, kAlertExiting = 3 };

std::string text(const char* key) { return platform::localizedString(key, "ZoxSdk_Localizable", ""); }

void defaultExit(int status) { std::exit(status); }

// The key window's bounds, else the screen's.
ui::Rect windowBounds() {
  auto& env = platform::DeviceEnvironment::current();
  return env.keyWindowBounds().value_or(env.screenBounds());
}

bool landscape() { return platform::isLandscape(platform::DeviceEnvironment::current().statusBarOrientation()); }

// The table's content height: headers, rows and footers as the table lays them out.
double contentHeight(ui::TableView& t) {
  t.layoutIfNeeded();
  return t.contentSize().height;
}

}  // namespace

KeyboardSettingsCalls& KeyboardSettings_calls() {
  static KeyboardSettingsCalls calls{defaultExit};
  return calls;
}

// ============================================================ shared

void KeyboardSettingsTable::loadView() {
  table_ = std::make_shared<ui::TableView>(style_);
  table_->setDataSource(this);
  table_->setTableDelegate(this);
  setView(table_);
}

void KeyboardSettingsTable::viewDidLoad() { settings_ = &ZoxSdkSettings::sharedInstance(); }

bool KeyboardSettingsTable::keyboardExtensionsOffered() {
  return platform::DeviceEnvironment::current().systemVersionComponent(0) >= 8;
}

std::shared_ptr<ui::TableViewCell> KeyboardSettingsTable::switchCell(const std::string& label, bool on, int tag,
                                                                     void (KeyboardSettingsTable::*action)(ui::Switch&)) {
  auto cell = table_->dequeueReusableCell(kCellIdentifier);
  if (!cell) cell = std::make_shared<ui::TableViewCell>(ui::CellStyle::Default, kCellIdentifier);
  dressSwitchCell(*cell, label, on, tag, action);
  return cell;
}

void KeyboardSettingsTable::dressSwitchCell(ui::TableViewCell& cell, const std::string& label, bool on, int tag,
                                            void (KeyboardSettingsTable::*action)(ui::Switch&)) {
  cell.setAccessoryType(ui::AccessoryType::None);
  cell.textLabel().setText(label);
  cell.textLabel().setNumberOfLines(1);
  cell.textLabel().setAdjustsFontSizeToFitWidth(true);
  auto sw = std::make_shared<ui::Switch>();
  sw->setOn(on);
  sw->setTag(tag);
  sw->setAccessibilityLabel(label);
  ui::Switch* raw = sw.get();
  sw->addTarget([this, raw, action](ui::Control&) { (this->*action)(*raw); }, ui::kEventValueChanged);
  cell.setAccessoryView(sw);
  cell.setSelectionStyle(ui::CellSelectionStyle::None);
}

std::shared_ptr<ui::TableViewCell> KeyboardSettingsTable::specialKeyCell(int row) {
  const auto& keys = ZOXKeyboardKeys::sharedInstance();
  if (row < 0 || size_t(row) >= keys.orderedKeys().size()) return std::make_shared<ui::TableViewCell>();
  const uint32_t k = keys.orderedKeys()[size_t(row)];
  const ZOXKeyboardButton* b = keys.button(k);
  const bool on = k < 64 && (settings_->keyboardOptions() >> k) & 1;
  return switchCell(b ? b->buttonTitle() : std::string(), on, int(k), &KeyboardSettingsTable::toggleSwitch);
}

void KeyboardSettingsTable::toggleUnicode(ui::Switch&) {
  settings_->setUseUnicodeKB(!settings_->useUnicodeKB());
  ZoxSdkManager::sharedInstance().setSettingsBool(settings_->useUnicodeKB(), kUnicodeKey);
  SDK_LOG(6, "Entry: New useUnicodeKB: %d.", int(settings_->useUnicodeKB()));
}

void KeyboardSettingsTable::toggleSwitch(ui::Switch& s) {
  const int k = s.tag();
  if (k < 0 || k >= 64) return;  // no bit for it
  const uint64_t bit = uint64_t(1) << k;
  uint64_t options = settings_->keyboardOptions();
  options = s.isOn() ? options | bit : options & ~bit;
  settings_->setKeyboardOptions(options);
  ZoxSdkManager::sharedInstance().setSettingsDouble(double(options), kOptionsKey);
}

void KeyboardSettingsTable::setAllowKeyboardExtensions(ui::Switch& s) {
  if (!keyboardExtensionsOffered()) return;
  permissionSwitch_ = &s;
  if (s.isOn()) {
    alert_ = std::make_shared<ui::AlertView>(text("SettingsAllowKeyboardExtensionsLabelKey"),
                                             text("SettingsAllowKeyboardExtensionsMessageKey"), this,
                                             text("DontAllowButtonText"),
                                             std::vector<std::string>{text("AllowButtonText")});
    alert_->setTag(kAlertAllow);
  } else {
    alert_ = std::make_shared<ui::AlertView>(text("SettingsDontAllowKeyboardExtensionsLabelKey"),
                                             text("RestartWarningText"), this, text("DontExitButtonText"),
                                             std::vector<std::string>{text("ExitButtonText")});
    alert_->setTag(kAlertDisallow);
  }
  alert_->show();
}

void KeyboardSettingsTable::exitPortivo() {
  alert_ = std::make_shared<ui::AlertView>(text("ExitingTitle"), text("ExitingText"), this, "",
                                           std::vector<std::string>{text("OkButtonText")});
  alert_->setTag(kAlertExiting);
  alert_->show();
}

void KeyboardSettingsTable::clickedButtonAtIndex(ui::AlertView& a, int index) {
  // The alert is still pressing its button: it goes only when the loop is back.
  if (alert_.get() == &a) platform::MainLoop::main().post([keep = alert_] {});
  ZoxSdkManager& manager = ZoxSdkManager::sharedInstance();
  const bool confirmed = index != a.cancelButtonIndex();
  switch (a.tag()) {
    case kAlertAllow:
      SDK_LOG(5, "keyboard extensions: %s", confirmed ? "allowed" : "not allowed");
      manager.setSettingsBool(confirmed, kExtensionsKey);
      if (confirmed) {
        manager.synchronizeSettings();
        exitPortivo();
      } else if (permissionSwitch_) {
        permissionSwitch_->setOn(false);
      }
      break;
    case kAlertDisallow:
      SDK_LOG(5, "keyboard extensions off: %s", confirmed ? "exit" : "stay");
      if (confirmed) {
        manager.setSettingsBool(false, kExtensionsKey);
        manager.synchronizeSettings();
        exitPortivo();
      } else if (permissionSwitch_) {
        permissionSwitch_->setOn(true);
      }
      break;
    case kAlertExiting:
      SDK_LOG(5, "exiting for the keyboard extension permission");
      KeyboardSettings_calls().exitProcess(0);
      break;
    default:
      break;
  }
}

bool KeyboardSettingsTable::shouldAutorotateToInterfaceOrientation(int orientation) {
  return ZoxSdkAppDelegate::sharedInstance().shouldAutorotateToInterfaceOrientation(orientation);
}

void KeyboardSettingsTable::viewDidUnload() {
  SDK_LOG(6, "keyboard options: %llu", static_cast<unsigned long long>(settings_ ? settings_->keyboardOptions() : 0));
}

// ============================================================ tablet page

void ZoxSdkSettingsKeyboardViewController_iPad::viewDidLoad() {
  KeyboardSettingsTable::viewDidLoad();
  manager_ = &ZoxSdkManager::sharedInstance();
}

int ZoxSdkSettingsKeyboardViewController_iPad::numberOfRows(ui::TableView&, int section) {
  if (section == 0) return 1;
  return keyboardExtensionsOffered() ? 3 : 2;
}

std::shared_ptr<ui::TableViewCell> ZoxSdkSettingsKeyboardViewController_iPad::cellForRow(ui::TableView&,
                                                                                        ui::IndexPath ip) {
  if (ip.section == 0 && ip.row == 0)
    return switchCell(text("UseUnicodeKeyboardKey"), settings_->useUnicodeKB(), 0,
                      &KeyboardSettingsTable::toggleUnicode);
  auto cell = std::make_shared<ui::TableViewCell>(ui::CellStyle::Default, kCellIdentifier);
  if (ip.section == 1) initCellInKeyboardSection(ip.row, *cell);
  return cell;
}

void ZoxSdkSettingsKeyboardViewController_iPad::initCellInKeyboardSection(int row, ui::TableViewCell& cell) {
  using Action = void (KeyboardSettingsTable::*)(ui::Switch&);
  if (row == 0) {
    dressSwitchCell(cell, text("SettingsAutomaticKeyboardLabelKey"), settings_->automaticKeyboard(), 0,
                    static_cast<Action>(&ZoxSdkSettingsKeyboardViewController_iPad::toggleAutomaticKeyboard));
  } else if (row == 1) {
    cell.textLabel().setText(text("SettingsCustomKeysLabelKey"));
    cell.textLabel().setNumberOfLines(1);
    cell.textLabel().setAdjustsFontSizeToFitWidth(true);
    cell.setAccessoryType(ui::AccessoryType::DisclosureIndicator);
  } else if (row == 2 && keyboardExtensionsOffered()) {
    dressSwitchCell(cell, text("SettingsAllowKeyboardExtensionsLabelKey"), settings_->allowKeyboardExtensions(), 0,
                    &KeyboardSettingsTable::setAllowKeyboardExtensions);
  }
}

void ZoxSdkSettingsKeyboardViewController_iPad::didSelectRow(ui::TableView& t, ui::IndexPath ip) {
  if (ip.section == 1 && ip.row == 1) {
    auto keys = std::make_shared<ZoxSdkCustomKeysViewController>(ui::TableViewStyle::Grouped, ui::Size{320, 400},
                                                                  nullptr);
    keys->setTitle(text("SettingsCustomKeysLabelKey"));
    keys->setPopoverController(popoverController_);
    if (ui::NavigationController* nav = navigationController()) nav->pushViewController(keys, true);
  }
  t.deselectRow(ip, true);
}

void ZoxSdkSettingsKeyboardViewController_iPad::toggleAutomaticKeyboard(ui::Switch&) {
  settings_->setAutomaticKeyboard(!settings_->automaticKeyboard());
  manager_->setSettingsBool(settings_->automaticKeyboard(), kAutomaticKey);
  SDK_LOG(6, "Entry: New automaticKeyboard: %d.", int(settings_->automaticKeyboard()));
}

void ZoxSdkSettingsKeyboardViewController_iPad::viewWillAppear(bool) {
  if (!popoverController_) {
    SDK_LOG(6, "ERROR: popoverController is nil.");
    setPreferredContentSize({320, 400});
    return;
  }
  popoverController_->setPopoverContentSize({320, 400});
}

void ZoxSdkSettingsKeyboardViewController_iPad::viewDidAppear(bool) {
  adjustHeightOfTableview();
  if (!popoverController_) return;
  // The popover holds the navigation bar above the table, as
  // adjustHeightOfTableview counts it.
  ui::NavigationController* nav = navigationController();
  const double h = contentHeight(*table_) + (nav ? nav->navigationBar().frame().size.height : 0);
  // A change of size makes the popover lay itself out again.
  popoverController_->setPopoverContentSize({320, h + 1});
  popoverController_->setPopoverContentSize({320, h});
}

void ZoxSdkSettingsKeyboardViewController_iPad::viewDidDisappear(bool) { manager_->synchronizeSettings(); }

void ZoxSdkSettingsKeyboardViewController_iPad::adjustHeightOfTableview() {
  ui::NavigationController* nav = navigationController();
  const double bar = nav ? nav->navigationBar().frame().size.height : 0;
  const double wanted = contentHeight(*table_) + bar;
  const ui::Rect window = windowBounds();
  const double top = table_->superview() ? table_->superview()->frame().origin.y : 0;
  const double available = window.size.height - top;
  const double height = std::min(wanted, available);
  ui::Rect f = table_->frame();
  f.size.height = height;
  table_->setFrame(f);
  if (popoverController_) popoverController_->setPopoverContentSize({f.size.width, height});
  setPreferredContentSize({f.size.width, height});
}

ui::Size ZoxSdkSettingsKeyboardViewController_iPad::contentSizeForViewInPopoverView() {
  return {320, contentHeight(*table_)};
}

// ============================================================ custom keys

ZoxSdkCustomKeysViewController::ZoxSdkCustomKeysViewController(ui::TableViewStyle style, ui::Size s,
                                                               ExtendedKeysDelegate* delegate)
    : KeyboardSettingsTable(style), size(s), delegate_(delegate) {}

int ZoxSdkCustomKeysViewController::numberOfRows(ui::TableView&, int) {
  return int(ZOXKeyboardKeys::sharedInstance().orderedKeys().size());
}

std::shared_ptr<ui::TableViewCell> ZoxSdkCustomKeysViewController::cellForRow(ui::TableView&, ui::IndexPath ip) {
  return specialKeyCell(ip.row);
}

void ZoxSdkCustomKeysViewController::toggleSwitch(ui::Switch& s) {
  KeyboardSettingsTable::toggleSwitch(s);
  if (delegate_) delegate_->updateKeyboardToolbar();
}

void ZoxSdkCustomKeysViewController::viewWillAppear(bool) {
  const ui::Size want{landscape() ? 375.0 : 320.0, 400};
  if (popoverController_) popoverController_->setPopoverContentSize(want);
  if (navigationController()) setPreferredContentSize(want);
}

void ZoxSdkCustomKeysViewController::viewDidAppear(bool) {
  ui::NavigationController* nav = navigationController();
  if (nav) maxPopoverHeight -= float(nav->navigationBar().frame().size.height);
  if (table_->frame() != windowBounds()) adjustHeightOfTableview();
}

void ZoxSdkCustomKeysViewController::viewDidDisappear(bool) { ZoxSdkManager::sharedInstance().synchronizeSettings(); }

void ZoxSdkCustomKeysViewController::adjustHeightOfTableview() {
  ui::NavigationController* nav = navigationController();
  const double bar = nav ? nav->navigationBar().frame().size.height : 0;
  const double content = contentHeight(*table_);
  const double wanted = content + bar;
  const ui::Rect window = windowBounds();
  double available = window.size.height - window.origin.y;
  if (maxPopoverHeight > 0 && maxPopoverHeight < available) available = maxPopoverHeight;
  ui::Rect f = table_->frame();
  f.size.height = std::min(wanted, available);
  table_->setFrame(f);
  if (popoverController_) popoverController_->setPopoverContentSize({f.size.width, f.size.height});
  if (nav) setPreferredContentSize({landscape() ? 375.0 : 320.0, content > available ? available : content});
}

// ============================================================ phone screen

void ZoxSdkSettingsKeyboardViewController_iPhone::viewWillAppear(bool) {
  settings_ = &ZoxSdkSettings::sharedInstance();
  table_->reloadData();
}

int ZoxSdkSettingsKeyboardViewController_iPhone::numberOfSections(ui::TableView&) {
  return platform::DeviceEnvironment::current().isPad() ? 1 : 2;
}

int ZoxSdkSettingsKeyboardViewController_iPhone::numberOfRows(ui::TableView&, int section) {
  if (section == 0) return keyboardExtensionsOffered() ? 2 : 1;
  return int(ZOXKeyboardKeys::sharedInstance().orderedKeys().size());
}

std::shared_ptr<ui::TableViewCell> ZoxSdkSettingsKeyboardViewController_iPhone::cellForRow(ui::TableView&,
                                                                                          ui::IndexPath ip) {
  if (ip.section == 1) return specialKeyCell(ip.row);
  if (ip.row == 0)
    return switchCell(text("UseUnicodeKeyboardKey"), settings_->useUnicodeKB(), 0,
                      &KeyboardSettingsTable::toggleUnicode);
  return switchCell(text("SettingsAllowKeyboardExtensionsLabelKey"), settings_->allowKeyboardExtensions(), 0,
                    &KeyboardSettingsTable::setAllowKeyboardExtensions);
}
