/*
 * Builds a panel that lists special keys with a switch each, and a pad of four arrow buttons.
 * initWithTitle creates the panel, attaches it to the parent, lays it out and then loads the rows.
 * Each row's switch carries its key code in the tag, and switchMoved turns that code into one bit
 * of the keyboard options, saves them and tells the delegate. Touches and intercepted mouse clicks
 * take different routes in but end in the same switchMoved and dismissExtendedKeysView.
 * cellHeight_ ties the rows, the header and the panel layout together.
 */
#include "sdk/screen/extended_keys_view.h"

#include <algorithm>
#include <cstdio>

#include "platform/device_environment.h"
#include "sdk/app_delegate.h"
#include "sdk/input/keyboard_keys.h"
#include "sdk/screen/screen_images.h"
#include "sdk/screen/session_menu_controller.h"
#include "sdk/screen/session_menu_manager.h"
#include "sdk/screen/session_view_controller.h"
#include "sdk/sdk_log.h"
#include "sdk/zox_sdk_manager.h"
#include "sdk/zox_sdk_settings.h"

namespace ui = platform::ui;

namespace {

constexpr const char* kCellIdentifier = "ExtendedKeysCell";

// Edges included, as the clicks are tested.
bool holds(double x0, double y0, double w, double h, ui::Point p) {
  return p.x >= x0 && p.x <= x0 + w && p.y >= y0 && p.y <= y0 + h;
}

}  // namespace

std::shared_ptr<ZoxSdkExtendedKeysView> ZoxSdkExtendedKeysView::init() {
  std::fputs("ExtendedKeysView :: init  is NOT implemented\n Please use:\ninitWithTitle: andKeyboardHeight: inView:\n",
             stderr);
  return nullptr;
}

std::shared_ptr<ZoxSdkExtendedKeysView> ZoxSdkExtendedKeysView::initWithTitle(const std::string& title,
                                                                               float keyboardHeight,
                                                                               ui::View& parentView) {
  auto v = std::make_shared<ZoxSdkExtendedKeysView>();
  // Weak because the parent holds the panel as a subview, and a strong pointer back would be a
  // cycle. The parent must itself be owned by a shared_ptr: otherwise this stays empty and
  // resizeViewWithKeyboardHeight returns before setting a frame.
  v->parentView_ = parentView.weak_from_this();
  v->tableTitle_ = title;
  v->shadowView_ = std::make_shared<ui::View>();
  // Black behind the list, which covers it: only its shadow shows.
  v->shadowView_->setBackgroundColor(ui::Color::black());
  v->shadowView_->setShadowOffset({-12, 12});
  v->shadowView_->setShadowRadius(32);
  v->shadowView_->setShadowOpacity(0.8);
  // Added before the table so that it lies behind it. The table clips to its bounds, so the shadow
  // is given to this separate view, which follows the same frame and corner radius.
  v->addSubview(v->shadowView_);
  v->myTable_ = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain);
  v->myTable_->setBorderWidth(2);
  v->myTable_->setBorderColor(ui::Color::gray());
  v->myTable_->setBackgroundColor(ui::Color::white());
  v->myTable_->setClipsToBounds(true);
  v->myTable_->setDataSource(v.get());
  v->myTable_->setTableDelegate(v.get());
  v->myTable_->setAllowsSelection(false);
  v->addSubview(v->myTable_);
  v->closeButton_ = std::make_shared<ui::Button>(ui::ButtonType::Custom);
  v->closeButton_->setAccessibilityLabel("Close extended keys");
  v->closeButton_->setBackgroundColor(ui::Color::gray());
  auto image = ZoxSdkScreenImageNamed("ZoxSdk_session_toolbar_stop.png");
  v->closeButton_->setImage(image);
  // The height test avoids a division by zero; without a usable image the ratio stays 1 and the
  // button is square. A 60 by 40 image gives 1.5, so a 39.6 high header gets a button 59.4 wide.
  if (image && image->height > 0) v->buttonHeightToWidthRatio_ = float(image->width) / float(image->height);
  std::weak_ptr<ZoxSdkExtendedKeysView> weak = v;
  // Registered for press and release, so one tap may call the dismissal twice; the dismissed_ flag
  // makes the second call do nothing. The handler holds a weak pointer because the panel owns the
  // button, and a strong one would keep both alive.
  v->closeButton_->addTarget(
      [weak](ui::Control&) {
        if (auto self = weak.lock()) self->dismissExtendedKeysView();
      },
      ui::kEventTouchDown | ui::kEventTouchUpInside);
  // Has to be set before reloadData, since cellForRow reads the options through this pointer.
  v->zoxsdkSettings_ = &ZoxSdkSettings::sharedInstance();
  parentView.addSubview(v);
  v->resizeViewWithKeyboardHeight(keyboardHeight);
  v->myTable_->reloadData();
  return v;
}

void ZoxSdkExtendedKeysView::resizeViewWithKeyboardHeight(float k) {
  const ui::Size screen = platform::DeviceEnvironment::current().screenBounds().size;
  if (k < 0 || k > std::max(screen.width, screen.height)) return;
  auto parent = parentView_.lock();
  if (!parent) return;
  const double pw = parent->frame().size.width, ph = parent->frame().size.height;
  // The screen term is a lower bound for narrow parents. With parent and screen both 1024 by 768
  // the width is 250.4, from 768 * 0.326; a parent 320 wide on that screen would give 104.3, so
  // 207.4 is used instead.
  tableWidth_ = float(std::max(std::min(pw, ph) * 0.326, std::min(screen.width, screen.height) * 0.27));
  const double m = tableWidth_ * 0.03;
  const double available = ph - k;
  const double rows = double(ZOXKeyboardKeys::sharedInstance().orderedKeys().size());
  const double header = cellHeight_ * 0.9;
  const double content = cellHeight_ * rows + header;
  // Spans the parent's full width, not just the list, so that a touch beside the list lands on the
  // panel and dismisses it. It ends at the keyboard's top edge, leaving the keys reachable.
  setFrame({0, 0, pw, available});
  // For a 1024 by 768 parent and a keyboard of 352, 416 is available. Eight rows of 44 plus the
  // 39.6 header need 391.6, so the list sits at the left with y about 16.9. Ten rows need 479.6,
  // so it moves to x about 766 with height 401 and scrolls.
  ui::Rect list = content < available ? ui::Rect{0, available - m - content, tableWidth_, content}
                                      : ui::Rect{pw - tableWidth_ - m, m, tableWidth_, available - 2 * m};
  myTable_->setFrame(list);
  shadowView_->setFrame(list);
  myTable_->setCornerRadius(tableWidth_ / 18.0);
  shadowView_->setCornerRadius(tableWidth_ / 18.0);
  const double w = header * buttonHeightToWidthRatio_;
  // Relative to the list, not the panel, because viewForHeader puts the button inside the table's
  // header. interceptMouseClickAt adds the list origin for that reason.
  closeButton_->setFrame({list.size.width - w, 0, w, header});
}

void ZoxSdkExtendedKeysView::dismissExtendedKeysView() {
  if (dismissed_) return;
  // Set before the removal and the delegate call, so a dismissal triggered from within either
  // returns at once. Nothing resets it: a dismissed panel is finished and a new one has to be
  // made.
  dismissed_ = true;
  auto keep = shared_from_this();  // the delegate may drop its reference
  removeFromSuperview();
  if (updateDelegate_) updateDelegate_->extendedKeysViewWasDismissed();
}

void ZoxSdkExtendedKeysView::touchesBegan(const std::vector<ui::Touch>&) { dismissExtendedKeysView(); }

void ZoxSdkExtendedKeysView::switchMoved(ui::Switch& s) {
  // The tag is the key code put there by cellForRow. The unsigned cast turns a negative tag into a
  // huge number, which the range test then rejects, as a shift by 64 or more would be undefined.
  const uint32_t k = uint32_t(s.tag());
  if (k >= 64) return;  // no bit for it
  uint64_t options = zoxsdkSettings_->keyboardOptions();
  // Key 5 gives bit 32: switching it on turns options 1 into 33, and switching it off gives 1
  // again, with the other keys' bits untouched.
  const uint64_t bit = uint64_t(1) << k;
  options = s.isOn() ? options | bit : options & ~bit;
  zoxsdkSettings_->setKeyboardOptions(options);
  ZoxSdkManager::sharedInstance().setSettingsDouble(double(options), "settings_keyboard_options");
  // Told last, so a delegate that reads the options back finds the new value.
  if (updateDelegate_) updateDelegate_->extendedKeysChanged();
}

// Returns true when the click is used up. Clicks below the panel, or on a device that is not an
// iPad, are left to the caller; past those two checks the result is true even where nothing was
// hit, so a click does not fall through to the session beneath.
bool ZoxSdkExtendedKeysView::interceptMouseClickAt(ui::Point p) {
  if (p.y > frame().size.height) return false;
  if (!ZoxSdkAppDelegate::sharedInstance().isDeviceiPad()) return false;
  const ui::Rect list = myTable_->frame();
  if (p.x < list.origin.x) {
    dismissExtendedKeysView();
    return true;
  }
  const ui::Rect close = closeButton_->frame();
  if (holds(close.origin.x + list.origin.x, close.origin.y + list.origin.y, close.size.width, close.size.height, p)) {
    dismissExtendedKeysView();
    return true;
  }
  for (ui::TableViewCell* cell : myTable_->visibleCells())
    for (const auto& sub : cell->subviews()) {
      auto* sw = dynamic_cast<ui::Switch*>(sub.get());
      if (!sw) continue;
      const double x = list.origin.x + sw->frame().origin.x;
      // Cell frames are in scrolled content, so the offset is subtracted: a list at y 8, a cell at
      // 220 and an offset of 132 put the row at 96.
      const double y = list.origin.y + cell->frame().origin.y - myTable_->contentOffset().y + sw->frame().origin.y;
      // Tests the row's height and not the switch's, which gives a taller target. Edges count for
      // both neighbours, so on a shared edge the first cell visited wins.
      if (holds(x, y, sw->frame().size.width, cell->frame().size.height, p)) {
        // Flip first, since switchMoved takes the new state from the switch itself.
        sw->setOn(!sw->isOn());
        switchMoved(*sw);
        return true;
      }
    }
  return true;
}

int ZoxSdkExtendedKeysView::numberOfRows(ui::TableView&, int) {
  return int(ZOXKeyboardKeys::sharedInstance().orderedKeys().size());
}

// Cells are recycled, so whatever depends on the key is set after the creation block on every
// call; set only at creation, a reused row would show its former key.
std::shared_ptr<ui::TableViewCell> ZoxSdkExtendedKeysView::cellForRow(ui::TableView& t, ui::IndexPath ip) {
  auto cell = t.dequeueReusableCell(kCellIdentifier);
  if (!cell) {
    cell = std::make_shared<ui::TableViewCell>(ui::CellStyle::Default, kCellIdentifier);
    auto sw = std::make_shared<ui::Switch>();
    ui::Switch* raw = sw.get();
    // Captures a plain pointer because the switch stores this handler, and a shared pointer to
    // itself would never be released. The tag is read at call time, so one handler serves
    // whichever key the cell shows.
    sw->addTarget([this, raw](ui::Control&) { switchMoved(*raw); }, ui::kEventValueChanged);
    cell->setAccessoryView(sw);
    cell->textLabel().setText("");
    // Replaces the default of 44 with the real cell height, which later layouts, row heights and
    // headers then use.
    cellHeight_ = float(cell->frame().size.height);
  }
  const auto& keys = ZOXKeyboardKeys::sharedInstance();
  const uint32_t k = keys.orderedKeys().at(size_t(ip.row));
  auto* sw = dynamic_cast<ui::Switch*>(cell->accessoryView().get());
  sw->setTag(int(k));
  cell->textLabel().setTag(int(k));
  const ZOXKeyboardButton* button = keys.button(k);
  cell->textLabel().setText(button ? button->buttonTitle() : std::string());
  cell->textLabel().setAdjustsFontSizeToFitWidth(true);
  sw->setAccessibilityLabel(cell->textLabel().text());
  // The range test comes first and guards the shift. With options 33, key 5 reads 1 and is on,
  // while key 1 reads 16 & 1 = 0 and is off.
  sw->setOn(k < 64 && (zoxsdkSettings_->keyboardOptions() >> k) & 1);
  cell->setSelectionStyle(ui::CellSelectionStyle::None);
  return cell;
}

std::shared_ptr<ui::View> ZoxSdkExtendedKeysView::viewForHeader(ui::TableView& t, int) {
  // The same 0.9 appears in heightForHeader and resizeViewWithKeyboardHeight; change them
  // together, or the close button and the list height no longer fit the header.
  const double h = cellHeight_ * 0.9;
  auto label = std::make_shared<ui::Label>();
  label->setFrame({0, 0, t.frame().size.width, h});
  label->setBackgroundColor(ui::Color::rgb(224, 224, 224));  // white 0.88
  label->setText(tableTitle_);
  label->setTextAlignment(ui::TextAlignment::Center);
  label->setFont(ui::Font::system(18));
  label->setAdjustsFontSizeToFitWidth(true);
  label->setUserInteractionEnabled(true);
  const double w = h * buttonHeightToWidthRatio_;
  closeButton_->setFrame({t.frame().size.width - w, 0, w, h});
  // Each call makes a new label but reuses the one button, so its handler and image carry over to
  // the latest header.
  label->addSubview(closeButton_);
  return label;
}

// ============================================================ arrow keys

ArrowKeys::ArrowKeys() {
  auto make = [this](const char* name, const char* image, void (ArrowKeys::*action)(ui::Control*)) {
    auto b = std::make_shared<ui::Button>(ui::ButtonType::Custom);
    b->setAccessibilityLabel(name);
    b->setImage(ZoxSdkScreenImageNamed(image));
    b->addTarget([this, action](ui::Control& c) { (this->*action)(&c); }, ui::kEventTouchUpInside);
    addSubview(b);
    return b;
  };
  // An inverted T: Up over Down, Left and Right beside Down (the tablet
  // toolbar hit-tests it as three columns of two rows).
  setFrame({0, 0, 132, 88});
  setBackgroundColor(ui::Color::rgb(40, 40, 44));
  setCornerRadius(8);
  upButton = make("Up", "ZoxSdk_arrow_up.png", &ArrowKeys::upButtonClick);
  leftButton = make("Left", "ZoxSdk_arrow_left.png", &ArrowKeys::leftButtonClick);
  downButton = make("Down", "ZoxSdk_arrow_down.png", &ArrowKeys::downButtonClick);
  rightButton = make("Right", "ZoxSdk_arrow_right.png", &ArrowKeys::rightButtonClick);
  // Cells of 44 fill the 132 by 88 frame as three columns and two rows, with both top corners left
  // empty; a new button size means changing the frame too.
  upButton->setFrame({44, 0, 44, 44});
  leftButton->setFrame({0, 44, 44, 44});
  downButton->setFrame({44, 44, 44, 44});
  rightButton->setFrame({88, 44, 44, 44});
}

namespace {
// Looked up on every press instead of being stored, so no pointer to an ended session's menu is
// kept. It yields null if the current screen is not a SessionViewController or has no menu, and
// the arrow press is then ignored.
RXPSessionMenuController* currentSessionMenu() {
  auto* screen = dynamic_cast<SessionViewController*>(ZoxSdkAppDelegate::sharedInstance().sessionViewController());
  SessionMenuManager* menu = screen ? screen->sessionMenuManager() : nullptr;
  return menu ? menu->sessionMenu() : nullptr;
}
}  // namespace

void ArrowKeys::upButtonClick(ui::Control*) {
  if (auto* m = currentSessionMenu()) m->arrowUp(nullptr);
}
void ArrowKeys::leftButtonClick(ui::Control*) {
  if (auto* m = currentSessionMenu()) m->arrowLeft(nullptr);
}
void ArrowKeys::downButtonClick(ui::Control*) {
  if (auto* m = currentSessionMenu()) m->arrowDown(nullptr);
}
void ArrowKeys::rightButtonClick(ui::Control*) {
  if (auto* m = currentSessionMenu()) m->arrowRight(nullptr);
}
