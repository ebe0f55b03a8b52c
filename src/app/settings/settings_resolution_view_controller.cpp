/*
 * Shows the resolution choices with the external display switches, the custom width and height,
 * and the stay-awake switch, and stores changes in both ZoxSdkSettings and the standard
 * preferences. The resolution choice is one number: 1 is auto-fit, 2 to 4 are fixed sizes, 5 to 7
 * the iPad auto-fit steps and 8 a custom size. The custom row on the iPad pushes
 * SettingsCustomResolutionViewController, which switches the same number between 1 and 8 and edits
 * the width and height. Each controller's viewDidLoad must run first, as it sets the pointers that
 * the other methods use without a check.
 */
#include "app/settings/settings_resolution_view_controller.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "app/app_log.h"
#include "platform/device_environment.h"
#include "sdk/app_delegate.h"
#include "sdk/device_details.h"
#include "sdk/feature_flags.h"

namespace ui = platform::ui;

namespace {

// The custom screen's didSelectRow spells out the three resolution keys as literals, so a change
// to their text here has to be made there too, or the two screens would save under different keys.
constexpr const char* kResolutionKey = "settings_resolution";
constexpr const char* kWidthKey = "settings_resolution_width";
constexpr const char* kHeightKey = "settings_resolution_height";
constexpr const char* kExtDisplayKey = "settings_external_display";
constexpr const char* kPresentationModeKey = "settings_presentation_mode";
constexpr const char* kStayAwakeKey = "settings_stay_awake";

bool customResolutionFlag() { return ZoxSdkFeatureFlags::sharedInstance().ZoxSdkFeatureFlag_iPadCustomResolution(); }

bool isIPod() {
  std::string m = platform::DeviceEnvironment::current().model();
  std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return m.find("ipod") != std::string::npos;
}

// A row of the resolution section: label key (or literal), the choice it
// ticks, and whether the label is localised.
struct ChoiceRow {
  const char* label;
  uint32_t value;
  bool localised;
};

// cellForRow picks one of these tables and indexes it by row up to 3, so each must hold four
// entries. didSelectRow works out the stored number from the row's position and not from value, so
// a new order here needs a matching change there.
const ChoiceRow kPadFlagOn[] = {{"SettingsResolutionAutofitLowKey", 5, true},
                                {"SettingsResolutionAutofitMediumKey", 6, true},
                                {"SettingsResolutionAutofitHighKey", 7, true},
                                {"SettingsResolutionCustomKey", 8, true}};
const ChoiceRow kPhone[] = {{"SettingsResolutionAutofitLabelKey", 1, true},
                            {"SettingsResolutionSmallLabelKey", 2, true},
                            {"SettingsResolutionMediumLabelKey", 3, true},
                            {"SettingsResolutionLargeLabelKey", 4, true}};
const ChoiceRow kPadFlagOff[] = {{"SettingsResolutionAutofitLabelKey", 1, true},
                                 {"1280 x 800", 2, false},
                                 {"1440 x 900", 3, false},
                                 {"1600 x 1200", 4, false}};

// The phone's presets of the small, medium and large choices.
struct Preset {
  uint32_t width, height;
};
// Indexed by the choice minus 2: choice 3 takes the second entry, 1024 by 768.
const Preset kPhonePresets[] = {{980, 620}, {1024, 768}, {1280, 720}};

}  // namespace

// --- SettingsResolutionViewController

void SettingsResolutionViewController::viewDidLoad() {
  defaults_ = &platform::HostPrefs::standard();
  settings_ = &ZoxSdkSettings::sharedInstance();
  rowHeight = int64_t(tableView().rowHeight());
}

void SettingsResolutionViewController::viewWillAppear(bool) { sizePopover({320, 400}); }

void SettingsResolutionViewController::viewDidAppear(bool) {
  if (isPad()) adjustHeightOfTableview();
}

void SettingsResolutionViewController::viewDidDisappear(bool) { notifySettingsHaveChanged(); }

// The size texts follow the orientation.
void SettingsResolutionViewController::didRotateFromInterfaceOrientation(platform::InterfaceOrientation) {
  tableView().reloadData();
}

bool SettingsResolutionViewController::shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) {
  return appDelegateAllowsRotation(o);
}

int SettingsResolutionViewController::numberOfSections(ui::TableView&) { return isIPod() ? 1 : 2; }

int SettingsResolutionViewController::numberOfRows(ui::TableView&, int section) {
  if (section == 0) return !isPad() || ZoxSdkAppDelegate::sharedInstance().isDeviceiPad_2() ? 4 : 1;
  return section == 1 ? 2 : 1;
}

// Works out the size text of the iPad choices 5, 6 and 7 from a base of 1024x768, or 1366x1024 on
// the iPad Pro. Level 7 doubles both sides, 6 takes one and a half times, and 5 leaves them. Only
// the two portrait orientations put the short side first, so a device lying flat gets the
// landscape text.
std::string SettingsResolutionViewController::getResolutionForCellLabel(int level) {
  bool pro = ZoxSdkDevice::isDeviceiPadPro();
  int longSide = pro ? 1366 : 1024, shortSide = pro ? 1024 : 768;
  if (level == 7) {
    longSide *= 2;
    shortSide *= 2;
  } else if (level == 6) {
    longSide = int(longSide * 1.5);
    shortSide = int(shortSide * 1.5);
    // 1366 times 1.5 is 2049; taking one off gives the even width 2048, beside a height of 1536.
    if (pro) longSide -= 1;
  }
  auto o = platform::DeviceEnvironment::current().deviceOrientation();
  bool portrait = o == platform::DeviceOrientation::Portrait || o == platform::DeviceOrientation::PortraitUpsideDown;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%dx%d", portrait ? shortSide : longSide, portrait ? longSide : shortSide);
  return buf;
}

// Makes the switch on first use, so toggleExtDislpay can set it even before its row has been
// drawn. Both that method and cellForRow act on this one object, whose handler is attached once.
ui::Switch& SettingsResolutionViewController::thePresentationSwitch() {
  if (!presentationSwitch) {
    presentationSwitch = std::make_shared<ui::Switch>();
    presentationSwitch->addTarget([this](ui::Control& c) { togglePresentationMode(static_cast<ui::Switch&>(c)); },
                                  ui::kEventValueChanged);
  }
  return *presentationSwitch;
}

std::shared_ptr<ui::TableViewCell> SettingsResolutionViewController::cellForRow(ui::TableView&, ui::IndexPath ip) {
  if (ip.section == 0) {
    auto cell = makeCell(ui::CellStyle::Subtitle);
    bool flag = customResolutionFlag();
    const ChoiceRow* rows = !isPad() ? kPhone : flag ? kPadFlagOn : kPadFlagOff;
    if (ip.row < 0 || ip.row > 3) return cell;
    const ChoiceRow& r = rows[ip.row];
    cell->textLabel().setText(r.localised ? settings::text(r.label) : r.label);
    bool ticked = settings_->resolution() == r.value;
    if (isPad() && flag) {
      // The number 1 belongs to the custom row here, because auto-fit on the custom screen stores
      // 1. The row gets no size text, as its size does not come from the base size.
      if (r.value == 8) ticked = ticked || settings_->resolution() == 1;
      else cell->detailTextLabel().setText(getResolutionForCellLabel(int(r.value)));
    }
    if (ticked) cell->setAccessoryType(ui::AccessoryType::Checkmark);
    return cell;
  }
  auto cell = makeCell();
  if (ip.row == 0) {
    cell->textLabel().setText(settings::text("SettingsExternalDisplayLabelKey"));
    addSwitch(*cell, settings_->extDisplay(), [this](ui::Switch& s) { toggleExtDislpay(s); });
    return cell;
  }
  cell->textLabel().setText(settings::text("SettingsPresentationModeLabelKey"));
  cell->setSelectionStyle(ui::CellSelectionStyle::None);
  ui::Switch& s = thePresentationSwitch();
  if (settings_->extDisplay()) {
    s.setOn(settings_->presentationMode());
    setSwitchUsable(s, true);
  } else {
    // Presentation mode needs the external display.
    settings_->setPresentationMode(false);
    defaults_->setBool(kPresentationModeKey, false);
    setSwitchUsable(s, false);
    s.setOn(false);
  }
  cell->setAccessoryView(presentationSwitch);
  return cell;
}

void SettingsResolutionViewController::didSelectRow(ui::TableView& t, ui::IndexPath ip) {
  if (ip.section != 0) {
    t.deselectRow(ip, true);
    return;
  }
  APP_LOG(6, "%s, Set resolution to %li\n", __func__, long(ip.row));
  for (int r = 0; r < t.numberOfRows(0); ++r)
    if (auto* c = t.cellForRow({0, r})) c->setAccessoryType(ui::AccessoryType::None);
  if (auto* c = t.cellForRow(ip)) c->setAccessoryType(ui::AccessoryType::Checkmark);
  bool flag = customResolutionFlag();
  // Rows count from 0 and choices from 1, so row 2 means choice 3. With the flag on, the iPad
  // branch uses its own numbers instead.
  uint32_t choice = uint32_t(ip.row) + 1;
  if (!flag) {
    settings_->setResolution(choice);
  } else if (isPad()) {
    static const uint32_t kPadChoices[] = {5, 6, 7};
    if (ip.row < 3) {
      settings_->setResolution(kPadChoices[ip.row]);
    } else {
      // A stored 1 is left alone, so that opening the custom screen does not switch off an
      // auto-fit chosen there earlier. The number has to be set before the push, since that screen
      // reads it for its tick and for enabling the height field.
      if (settings_->resolution() != 1) settings_->setResolution(8);
      if (auto* nav = navigationController()) {
        auto custom = std::make_shared<SettingsCustomResolutionViewController>();
        custom->popoverController = popoverController;
        nav->pushViewController(custom, true);
      }
    }
  } else {
    settings_->setResolution(choice);
    // Auto-fit, choice 1, has no preset: the previous width and height stay and are saved again
    // below.
    if (choice >= 2 && choice <= 4) {
      settings_->setResolution_width(kPhonePresets[choice - 2].width);
      settings_->setResolution_height(kPhonePresets[choice - 2].height);
    }
    defaults_->setInteger(kWidthKey, settings_->resolution_width());
    defaults_->setInteger(kHeightKey, settings_->resolution_height());
  }
  // Read back from the setting and not taken from choice, because the iPad branch may have set 5
  // to 8 or kept 1.
  defaults_->setInteger(kResolutionKey, settings_->resolution());
  notifySettingsHaveChanged();
  t.deselectRow(ip, true);
}

void SettingsResolutionViewController::toggleExtDislpay(ui::Switch& s) {
  APP_LOG(6, "Entry: New extDisplay: %d.", s.isOn() ? 1 : 0);
  settings_->setExtDisplay(s.isOn());
  defaults_->setBool(kExtDisplayKey, s.isOn());
  ui::Switch& p = thePresentationSwitch();
  if (s.isOn()) {
    setSwitchUsable(p, true);
  } else {
    // Switching the external display off clears presentation mode in both stores, as cellForRow
    // also does when it draws that row. Neither switch handler calls notifySettingsHaveChanged;
    // viewDidDisappear does so when the screen goes.
    settings_->setPresentationMode(false);
    defaults_->setBool(kPresentationModeKey, false);
    setSwitchUsable(p, false);
    p.setOn(false, true);
  }
}

void SettingsResolutionViewController::togglePresentationMode(ui::Switch& s) {
  APP_LOG(6, "Entry: New presentationMode: %d.", s.isOn() ? 1 : 0);
  settings_->setPresentationMode(s.isOn());
  defaults_->setBool(kPresentationModeKey, s.isOn());
}

// --- SettingsResolutionCell

SettingsResolutionCell::SettingsResolutionCell(ui::CellStyle style, std::string reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)) {
  auto label = [](const char* text) {
    auto l = std::make_shared<ui::Label>();
    l->setText(text);
    l->setTextAlignment(ui::TextAlignment::Center);
    return l;
  };
  auto field = [] {
    auto f = std::make_shared<ui::TextField>();
    f->setTextAlignment(ui::TextAlignment::Center);
    // shouldChangeCharactersInRange tests for this keyboard type before it limits input to digits,
    // so another type here would let other characters in.
    f->setKeyboardType(ui::KeyboardType::NumberPad);
    f->setBorderStyle(ui::TextBorderStyle::RoundedRect);
    return f;
  };
  lblWidth = label("Width");
  tbWidth = field();
  lblHeight = label("Height");
  tbHeight = field();
  tbWidth->setAccessibilityIdentifier("tbWidth");
  tbHeight->setAccessibilityIdentifier("tbHeight");
  for (std::shared_ptr<ui::View> v : {std::shared_ptr<ui::View>(lblWidth), std::shared_ptr<ui::View>(tbWidth),
                                      std::shared_ptr<ui::View>(lblHeight), std::shared_ptr<ui::View>(tbHeight)})
    contentView().addSubview(v);
}

// Each of the four columns gets a quarter of the width left after 45: a content width of 320 gives
// 68.75. The base layout runs first because the content view's bounds are read right after it.
void SettingsResolutionCell::layoutSubviews() {
  ui::TableViewCell::layoutSubviews();
  ui::Size s = contentView().bounds().size;
  double x = (s.width - 30 - 15) / 4, h = s.height - 10;
  lblWidth->setFrame({15, 5, x, h});
  tbWidth->setFrame({x + 5, 5, x, h});
  lblHeight->setFrame({2 * (x + 5), 5, x, h});
  tbHeight->setFrame({3 * (x + 5), 5, x, h});
}

// --- SettingsCustomResolutionViewController

void SettingsCustomResolutionViewController::viewDidLoad() {
  defaults_ = &platform::HostPrefs::standard();
  settings_ = &ZoxSdkSettings::sharedInstance();
  auto& env = platform::DeviceEnvironment::current();
  ui::Size b = env.screenBounds().size;
  // The upper limit is the longer side in native pixels, so it does not depend on the orientation
  // at load: 1024 by 768 at scale 2 gives 2048. Without a native scale the screen scale is used.
  double scale = env.nativeScale().value_or(env.screenScale());
  maximumResolution = uint32_t(std::max(b.width, b.height) * scale);
}

bool SettingsCustomResolutionViewController::isLandscapeOrientation() {
  ui::Size b = platform::DeviceEnvironment::current().screenBounds().size;
  return b.width > b.height;
}

// Takes a signed 64-bit value so that negative or very large input is limited before it is
// narrowed to 32 bits. The inner max keeps the upper bound from falling below the lower one, which
// std::clamp requires.
uint32_t SettingsCustomResolutionViewController::clamp(int64_t v) const {
  return uint32_t(std::clamp<int64_t>(v, minimumResolution, std::max(minimumResolution, maximumResolution)));
}

// Derives a 4:3 size in landscape, or 3:4 in portrait, from a width that clamp has already
// limited. The division comes first, so remainders are dropped: in landscape 1366 gives 1366 / 4 *
// 3 = 1023. In portrait the height is the longer side, so the width is capped beforehand: with a
// maximum of 2048 it is at most 1536, whose height is 2048 again. In landscape a small width is
// raised instead, to hold the height near the minimum.
SettingsCustomResolutionViewController::WidthHeight SettingsCustomResolutionViewController::autoFit(
    uint32_t width) const {
  if (isLandscapeOrientation()) {
    width = std::max(width, minimumResolution / 3 * 4);
    return {width, width / 4 * 3};
  }
  width = std::min(width, maximumResolution / 4 * 3);
  return {width, width / 3 * 4};
}

std::shared_ptr<ui::TableViewCell> SettingsCustomResolutionViewController::cellForRow(ui::TableView&,
                                                                                      ui::IndexPath ip) {
  bool autoFitOn = settings_->resolution() == 1;
  if (ip.row == 0) {
    if (!autoFitCell) autoFitCell = std::make_shared<ui::TableViewCell>(ui::CellStyle::Default, "Cell");
    autoFitCell->textLabel().setText("Auto-fit Screen");
    autoFitCell->setAccessoryType(autoFitOn ? ui::AccessoryType::Checkmark : ui::AccessoryType::None);
    return autoFitCell;
  }
  // The cell is made and filled once and then reused, so a redraw does not overwrite what the user
  // has typed. Only the height field's enabled state is set each time.
  if (!resolutionCell) {
    resolutionCell = std::make_shared<SettingsResolutionCell>(ui::CellStyle::Default, "CustomResolutionCell");
    resolutionCell->setSelectionStyle(ui::CellSelectionStyle::None);
    resolutionCell->tbWidth->setDelegate(this);
    resolutionCell->tbHeight->setDelegate(this);
    WidthHeight fit = autoFit(clamp(settings_->resolution_width()));
    uint32_t height = autoFitOn ? fit.height : clamp(settings_->resolution_height());
    resolutionCell->tbWidth->setText(std::to_string(fit.width));
    resolutionCell->tbHeight->setText(std::to_string(height));
  }
  resolutionCell->tbHeight->setEnabled(!autoFitOn);
  return resolutionCell;
}

void SettingsCustomResolutionViewController::didSelectRow(ui::TableView& t, ui::IndexPath ip) {
  if (ip.row == 1) {
    if (resolutionCell) {
      // A tap on the row outside the fields closes the one being edited; that ends the edit, so
      // textFieldDidEndEditing can limit and store the number.
      for (auto* f : {resolutionCell->tbWidth.get(), resolutionCell->tbHeight.get()})
        if (f->isFirstResponder()) f->resignFirstResponder();
    }
    t.deselectRow(ip, false);
    return;
  }
  if (!autoFitCell || !resolutionCell) return;
  // The cell's own tick is the state being flipped. Turning auto-fit off keeps the stored size and
  // frees the height field.
  if (autoFitCell->accessoryType() == ui::AccessoryType::Checkmark) {
    resolutionCell->tbHeight->setEnabled(true);
    settings_->setResolution(8);
    autoFitCell->setAccessoryType(ui::AccessoryType::None);
    defaults_->setInteger("settings_resolution", settings_->resolution());
  } else {
    resolutionCell->tbHeight->setEnabled(false);
    settings_->setResolution(1);
    autoFitCell->setAccessoryType(ui::AccessoryType::Checkmark);
    // The width leads and the height is worked out from it. An empty width field reads as 0, which
    // clamp turns into the minimum.
    WidthHeight fit = autoFit(clamp(std::atoll(resolutionCell->tbWidth->text().c_str())));
    resolutionCell->tbWidth->setText(std::to_string(fit.width));
    resolutionCell->tbHeight->setText(std::to_string(fit.height));
    // What the fields show is what is stored.
    settings_->setResolution_width(fit.width);
    settings_->setResolution_height(fit.height);
    defaults_->setInteger("settings_resolution", settings_->resolution());
    defaults_->setInteger("settings_resolution_width", settings_->resolution_width());
    defaults_->setInteger("settings_resolution_height", settings_->resolution_height());
  }
  notifySettingsHaveChanged();
  t.deselectRow(ip, false);
}

bool SettingsCustomResolutionViewController::shouldChangeCharactersInRange(ui::TextField& f, ui::TextRange,
                                                                          const std::string& replacement) {
  // An empty replacement is a deletion and has to pass, or nothing could be erased. Other text is
  // taken or refused as a whole: pasting "12a" changes nothing.
  if (replacement.empty() || f.traits().keyboardType != ui::KeyboardType::NumberPad) return true;
  return std::all_of(replacement.begin(), replacement.end(), [](unsigned char c) { return std::isdigit(c); });
}

void SettingsCustomResolutionViewController::textFieldDidEndEditing(ui::TextField& f) {
  if (!resolutionCell) return;
  // The limits are applied only when editing ends, because typing 1024 passes through 1, 10 and
  // 102. The text is rewritten only if the limit changed the number.
  int64_t typed = std::atoll(f.text().c_str());
  uint32_t v = clamp(typed);
  if (int64_t(v) != typed) f.setText(std::to_string(v));
  if (&f == resolutionCell->tbWidth.get()) {
    // With auto-fit on, the width decides the height, so both are stored. autoFit may move the
    // width as well, and v has to take that result before it is stored below.
    if (settings_->resolution() == 1) {
      WidthHeight fit = autoFit(v);
      if (fit.width != v) f.setText(std::to_string(fit.width));
      v = fit.width;
      resolutionCell->tbHeight->setText(std::to_string(fit.height));
      settings_->setResolution_height(fit.height);
      defaults_->setInteger(kHeightKey, fit.height);
    }
    settings_->setResolution_width(v);
    defaults_->setInteger(kWidthKey, v);
  } else if (&f == resolutionCell->tbHeight.get()) {
    settings_->setResolution_height(v);
    defaults_->setInteger(kHeightKey, v);
  }
  notifySettingsHaveChanged();
}

void SettingsCustomResolutionViewController::willAnimateRotationToInterfaceOrientation(
    platform::InterfaceOrientation, double) {
  if (auto* w = view().window()) viewWillTransitionToSize(w->bounds().size);
}

void SettingsCustomResolutionViewController::viewWillTransitionToSize(ui::Size size) {
  // Only an auto-fit size turns with the device; a custom one stays as typed. The next test also
  // ignores a new size whose height is not that of the whole screen.
  if (settings_->resolution() != 1 || !resolutionCell) return;
  if (size.height != platform::DeviceEnvironment::current().screenBounds().size.height) return;
  // Both texts are copied first, since the first setText overwrites one of them. 1024 by 768
  // becomes 768 by 1024; swapping instead of calling autoFit again means that turning back
  // restores the same numbers.
  std::string width = resolutionCell->tbWidth->text(), height = resolutionCell->tbHeight->text();
  resolutionCell->tbWidth->setText(height);
  resolutionCell->tbHeight->setText(width);
  settings_->setResolution_height(uint32_t(std::atoll(width.c_str())));
  settings_->setResolution_width(uint32_t(std::atoll(height.c_str())));
  defaults_->setInteger(kHeightKey, settings_->resolution_height());
  defaults_->setInteger(kWidthKey, settings_->resolution_width());
  notifySettingsHaveChanged();
}

// --- SettingsStayAwakeViewController

void SettingsStayAwakeViewController::viewDidLoad() {
  settings_ = &ZoxSdkSettings::sharedInstance();
  defaults_ = &platform::HostPrefs::standard();
}

void SettingsStayAwakeViewController::viewWillAppear(bool) { sizePopover({320, 400}); }

void SettingsStayAwakeViewController::viewDidAppear(bool) {
  if (isPad()) adjustHeightOfTableview(50, true);
}

void SettingsStayAwakeViewController::viewDidDisappear(bool) { notifySettingsHaveChanged(); }

bool SettingsStayAwakeViewController::shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) {
  return appDelegateAllowsRotation(o);
}

std::shared_ptr<ui::TableViewCell> SettingsStayAwakeViewController::cellForRow(ui::TableView&, ui::IndexPath) {
  auto cell = makeCell();
  cell->textLabel().setText(settings::text("SettingsStayAwakeLabelKey"));
  addSwitch(*cell, settings_->stayAwake(), [this](ui::Switch& s) { toggleAwake(s); });
  return cell;
}

std::string SettingsStayAwakeViewController::titleForFooter(ui::TableView&, int) {
  return settings::text(isPad() ? "SettingsStayAwakeFooterTitleKey" : "SettingsStayAwakeFooteriPhoneTitleKey");
}

void SettingsStayAwakeViewController::toggleAwake(ui::Switch& s) {
  APP_LOG(6, "Entry. New stayAwake: %d.", s.isOn() ? 1 : 0);
  // The switch says what the user sees: the setting follows it.
  settings_->setStayAwake(s.isOn());
  // Stored as the integer 1 or 0, unlike the external display and presentation switches, which use
  // setBool; whatever reads this key has to expect a number.
  defaults_->setInteger(kStayAwakeKey, settings_->stayAwake() ? 1 : 0);
}
