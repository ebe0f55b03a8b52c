/*
 * Builds the rows for the mouse settings and keeps them in step with the session. viewDidLoad
 * fetches the settings and the preferences first, as the methods that use those pointers do not
 * check them. Each control handler writes its value to ZoxSdkSettings and to the preferences, then
 * calls notifySettingsHaveChanged. The allow setting governs the rest: toggleQ9Mouse and
 * cellForRow both enable or grey the other controls from it. The session is looked up through
 * session() at each use and may be missing; off the iPad this object is also its indicator
 * delegate, until the destructor withdraws it.
 */
#include "app/settings/settings_q9_mouse_view_controller.h"

#include <cmath>
#include <cstdio>

#include "app/app_log.h"
#include "app/application_delegate.h"
#include "platform/resource_images.h"

namespace ui = platform::ui;

namespace {

// Turns a speed in hundredths into the factor on the label: 150 becomes "1.50". It takes a double
// so that a slider position between two whole numbers can be passed unrounded.
std::string factorText(double speed) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.02f", speed / 100);
  return buf;
}

}  // namespace

SettingsQ9MouseViewController::SettingsQ9MouseViewController() { appDelegate_ = ApplicationDelegate::sharedInstance(); }

SettingsQ9MouseViewController::~SettingsQ9MouseViewController() {
  // Withdraws the registration only if the session still holds this object, so a delegate set
  // later by someone else stays in place. Without this the session would keep a pointer to a
  // destroyed controller.
  if (auto* s = session(); s && s->q9MouseIndicatorDelegate() == this) s->setQ9MouseIndicatorDelegate(nullptr);
}

// None once the application went (a transition may end after it).
ZoxSdkSession* SettingsQ9MouseViewController::session() const {
  // The stored pointer is only compared at first and is followed only once it equals the current
  // instance, so a destroyed delegate is not touched. Callers must test the result for null, which
  // also covers a missing session.
  bool live = appDelegate_ && ApplicationDelegate::sharedInstance() == appDelegate_;
  return live ? appDelegate_->session().get() : nullptr;
}

void SettingsQ9MouseViewController::viewDidLoad() {
  defaults_ = &platform::HostPrefs::standard();
  settings_ = &ZoxSdkSettings::sharedInstance();
  // createCellOfTypeSlider reads the speed through settings_, so the cell has to be made after
  // that pointer is set.
  speedSliderCell = createCellOfTypeSlider();
  if (!isPad()) {
    if (auto* s = session()) {
      s->setQ9MouseIndicatorDelegate(this);
      showMouseIcon(settings_->allowQ9Mouse() && s->isQ9MouseConnected(), "ZoxSdk_session_toolbar_mouse_on");
    }
  }
}

void SettingsQ9MouseViewController::viewWillAppear(bool) { sizePopover({320, 400}); }

void SettingsQ9MouseViewController::viewDidAppear(bool) {
  if (isPad()) adjustHeightOfTableview();
  auto* s = session();
  if (!isPad() && s) s->setQ9MouseIndicatorDelegate(this);
  // The user tries the settings with the cursor shown, allowed or not.
  if (s) s->displayQ9MouseCursor(true);
  if (!isPad() && s) showMouseIcon(settings_->allowQ9Mouse() && s->isQ9MouseConnected(), "ZoxSdk_session_toolbar_mouse_on");
}

void SettingsQ9MouseViewController::viewDidDisappear(bool) {
  if (auto* s = session()) s->displayQ9MouseCursor(false);
  notifySettingsHaveChanged();
}

ui::Size SettingsQ9MouseViewController::contentSizeForViewInPopoverView() {
  return SettingsTableViewController::contentSizeForViewInPopoverView(400);
}

int SettingsQ9MouseViewController::numberOfRows(ui::TableView&, int section) {
  return section == 0 ? 3 : section == 1 ? 1 : 0;
}

// Makes the one speed cell from the stored speed: for 150 the slider stands at 150 and the label
// reads "1.50". The handler is attached after the value is set, because sliderChanged uses
// speedSliderCell, which is assigned only when this method has returned.
std::shared_ptr<SliderCustomTableViewCell> SettingsQ9MouseViewController::createCellOfTypeSlider() {
  auto c = std::make_shared<SliderCustomTableViewCell>();
  c->lblRowName().setFont(ui::Font::system(17));
  c->lblRowName().setNumberOfLines(1);
  c->lblRowName().setText(settings::text("SettingsQ9MouseSpeedLabelKey"));
  c->lblRowName().setAdjustsFontSizeToFitWidth(true);
  int32_t speed = settings_->q9MouseSpeed();
  c->lblSliderValue().setText(factorText(speed));
  c->slider().setMaximumValue(300);
  c->slider().setMinimumValue(100);
  c->slider().setValue(float(speed));
  c->slider().setContinuous(true);
  c->slider().addTarget([this](ui::Control& s) { sliderChanged(static_cast<ui::Slider&>(s)); },
                        ui::kEventValueChanged);
  c->sliderValue = speed;
  c->setSelectionStyle(ui::CellSelectionStyle::None);
  c->textLabel().setText("");
  c->setAccessoryType(ui::AccessoryType::None);
  return c;
}

std::shared_ptr<ui::TableViewCell> SettingsQ9MouseViewController::cellForRow(ui::TableView&, ui::IndexPath ip) {
  bool allowed = settings_->allowQ9Mouse();
  // While the mouse is allowed, the slider and its label are restored from sliderValue, the last
  // whole number stored. Otherwise the slider is only disabled and keeps its position.
  if (ip.section == 1) {
    ui::Slider& slider = speedSliderCell->slider();
    slider.setEnabled(allowed);
    if (allowed) {
      slider.setValue(float(speedSliderCell->sliderValue));
      speedSliderCell->lblSliderValue().setText(factorText(double(slider.value())));
    }
    return speedSliderCell;
  }
  auto cell = makeCell();
  if (ip.row == 0) {
    cell->textLabel().setText(settings::text("SettingsQ9MouseKey"));
    addSwitch(*cell, allowed, [this](ui::Switch& sw) { toggleQ9Mouse(sw); });
    cell->setSelectionStyle(ui::CellSelectionStyle::Default);
    return cell;
  }
  cell->setSelectionStyle(ui::CellSelectionStyle::None);
  if (ip.row == 1) {
    cell->textLabel().setText(settings::text("SettingsMouseOrientationLabelKey"));
    // The switch is a member so that toggleQ9Mouse can grey it directly. It is made once so that
    // its handler is attached once, however often the row is drawn.
    if (!mouseOrientationSwitch) {
      mouseOrientationSwitch = std::make_shared<ui::Switch>();
      mouseOrientationSwitch->addTarget(
          [this](ui::Control& c) { togglemouseOrientation(static_cast<ui::Switch&>(c)); }, ui::kEventValueChanged);
    }
    if (allowed) {
      mouseOrientationSwitch->setOn(settings_->leftHandedQ9Mouse());
      setSwitchUsable(*mouseOrientationSwitch, true);
    } else {
      // Left-handed never stays on while the mouse is not allowed.
      settings_->setLeftHandedQ9Mouse(false);
      defaults_->setBool(settings::kLeftHandedQ9MouseKey, false);
      notifySettingsHaveChanged();
      setSwitchUsable(*mouseOrientationSwitch, false);
      mouseOrientationSwitch->setOn(false);
    }
    cell->setAccessoryView(mouseOrientationSwitch);
    return cell;
  }
  cell->textLabel().setText(settings::text("SettingsUseRemoteCursorImageLabelKey"));
  if (!useRemoteCursorImageSwitch) {
    useRemoteCursorImageSwitch = std::make_shared<ui::Switch>();
    useRemoteCursorImageSwitch->addTarget(
        [this](ui::Control& c) { toggleUseServerSideCursor(static_cast<ui::Switch&>(c)); }, ui::kEventValueChanged);
  }
  // Greyed while the mouse is not allowed, its value kept.
  useRemoteCursorImageSwitch->setOn(settings_->q9MouseServerSideCursor());
  setSwitchUsable(*useRemoteCursorImageSwitch, allowed);
  cell->setAccessoryView(useRemoteCursorImageSwitch);
  return cell;
}

double SettingsQ9MouseViewController::heightForRow(ui::TableView& t, ui::IndexPath ip) {
  if (ip.section == 1) return speedSliderCell ? speedSliderCell->rowHeight() : 25;
  return TableViewDelegate::heightForRow(t, ip);
}

// Each switch stores what it shows.
void SettingsQ9MouseViewController::toggleQ9Mouse(ui::Switch& s) {
  bool allowed = s.isOn();
  settings_->setAllowQ9Mouse(allowed);
  defaults_->setBool(settings::kAllowQ9MouseKey, allowed);
  // The settings are written before the reload, because cellForRow reads them to decide which
  // controls are usable. The server cursor setting is not touched and so returns as it was when
  // the mouse is allowed again, while left-handed returns off.
  if (!allowed) {
    settings_->setLeftHandedQ9Mouse(false);
    defaults_->setBool(settings::kLeftHandedQ9MouseKey, false);
  }
  reloadAfterTouch();
  notifySettingsHaveChanged();
  if (auto* session = this->session()) session->displayQ9MouseCursor(allowed);
  if (mouseOrientationSwitch) {
    setSwitchUsable(*mouseOrientationSwitch, allowed);
    if (!allowed) mouseOrientationSwitch->setOn(false, true);
  }
  if (speedSliderCell) speedSliderCell->slider().setEnabled(allowed);
}

void SettingsQ9MouseViewController::togglemouseOrientation(ui::Switch& s) {
  settings_->setLeftHandedQ9Mouse(s.isOn());
  defaults_->setBool(settings::kLeftHandedQ9MouseKey, s.isOn());
  reloadAfterTouch();
  notifySettingsHaveChanged();
}

void SettingsQ9MouseViewController::toggleUseServerSideCursor(ui::Switch& s) {
  settings_->setQ9MouseServerSideCursor(s.isOn());
  defaults_->setBool(settings::kQ9MouseServerSideCursorKey, s.isOn());
  reloadAfterTouch();
  notifySettingsHaveChanged();
}

void SettingsQ9MouseViewController::sliderChanged(ui::Slider& s) {
  // The position is rounded to a whole number for storage: 149.6 is kept as 150, and the label,
  // showing 1.496 with two decimals, reads "1.50" as well. The slider is continuous, so this can
  // run many times in one drag.
  int64_t n = std::lround(s.value());
  speedSliderCell->sliderValue = n;
  speedSliderCell->lblSliderValue().setText(factorText(double(s.value())));
  settings_->setQ9MouseSpeed(int32_t(n));
  defaults_->setInteger(settings::kQ9MouseSpeedKey, n);
  notifySettingsHaveChanged();
}

void SettingsQ9MouseViewController::showMouseIcon(bool show, const std::string& image) {
  if (!show) {
    navigationItem().rightBarButtonItems.clear();
  } else {
    auto item = std::make_shared<ui::BarButtonItem>("", ui::BarButtonStyle::Bordered, nullptr);
    item->setImage(platform::resourceImage(image));
    navigationItem().setRightBarButtonItem(item);
  }
  // The bar shows the items it was built with until it is built again: a
  // mouse that comes or goes while the screen shows changes it.
  if (auto* nav = navigationController()) nav->layoutContent();
}

void SettingsQ9MouseViewController::shouldEnableQ9MouseIndicator(bool enable) {
  if (isPad()) return;
  showMouseIcon(enable, "session_toolbar_mouse_on");
}
