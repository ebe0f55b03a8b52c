/*
 * Builds a bar of session keys and passes presses on. A press on a ribbon key first changes the
 * sticky state, where the key has one, and then goes to the toolbar delegate as a selector name;
 * the popover and panel buttons call the keyboard manager directly. The constructor makes the
 * fixed items once, while refresh rebuilds the ribbon from the settings and joins it to them.
 * Ctrl, Alt and Shift states live outside the buttons, so refresh can put them back on the new
 * ones. Without a delegate or manager, presses are not passed on.
 */
#include "sdk/input/keyboard_toolbar.h"

#include <functional>

#include "platform/localized_strings.h"
#include "platform/resource_images.h"
#include "runtime/log/orv_log.h"
#include "sdk/input/keyboard_keys.h"
#include "sdk/zox_sdk_settings.h"

namespace ui = platform::ui;

KeyboardToolbar::KeyboardToolbar() {
  setBarTintColor(ui::Color::rgb(40, 40, 44));
  pinBarButton_ = std::make_shared<ui::BarButtonItem>();
  auto pin = std::make_shared<ui::Button>(ui::ButtonType::Custom);
  pin->setTitle("Pin");
  pin->setAccessibilityLabel("Pin keyboard toolbar");
  pin->setTitleColor(ui::Color::white());
  pin->setTitleColor(ui::Color::tint(), ui::kStateSelected);
  // The callback holds a plain this, so the button must not be pressed after the toolbar is gone.
  pin->addTarget([this](ui::Control& c) { pinKeyPress(&c); }, ui::kEventTouchUpInside);
  ui::Size fit = pin->sizeThatFits({0, 0});
  // The title's width plus 18 gives the button's width: a title 30 wide makes a button of 48.
  pin->setFrame({0, 2, fit.width + 18, 56});
  pinBarButton_->setCustomView(pin);
  extendedKeysBarButton_ = std::make_shared<ui::BarButtonItem>();
  auto more = std::make_shared<ui::Button>(ui::ButtonType::Custom);
  // Where the device shows an image: a short title, so that the ribbon keeps its room.
  more->setTitle("\u2026");
  more->setAccessibilityLabel("Extended keys");
  more->setTitleColor(ui::Color::white());
  more->setTitleColor(ui::Color::tint(), ui::kStateSelected);
  more->addTarget([this](ui::Control& c) { extendedKeysKeyPress(&c); }, ui::kEventTouchUpInside);
  fit = more->sizeThatFits({0, 0});
  more->setFrame({0, 2, fit.width + 18, 56});
  extendedKeysBarButton_->setCustomView(more);
  // Special keys (the keyboard image) or composition ("T"), in white.
  segmentedControl_ = std::make_shared<ui::SegmentedControl>(std::vector<std::string>{"Keys", "T"});
  segmentedControl_->setImage(platform::resourceImage("ZoxSdk_SpecialKeys_h32bit_14x16.png"), 0);
  segmentedControl_->setTintColor(ui::Color::white());
  segmentedControl_->setTag(1000);
  // Segment 0 is the special keys mode, the one showKeyboardToolbar returns to.
  segmentedControl_->setSelectedSegmentIndex(0);
  segmentedControl_->setFrame({0, 0, 60, 30});
  segmentedControl_->setAccessibilityLabel("Keyboard mode");
  segmentedControl_->addTarget(
      [this](ui::Control& c) {
        if (auto* s = dynamic_cast<ui::SegmentedControl*>(&c)) keyboardSegmentedControlAction(*s);
      },
      ui::kEventValueChanged);
  segmentedItem_ = std::make_shared<ui::BarButtonItem>();
  segmentedItem_->setCustomView(segmentedControl_);
}

void KeyboardToolbar::selectSegmentIndex(int index) {
  if (segmentedControl_) segmentedControl_->setSelectedSegmentIndex(index);
}

void KeyboardToolbar::keyboardSegmentedControlAction(ui::SegmentedControl& control) {
  // The action travels as text, so the compiler will not notice a name that the delegate does not
  // know.
  if (toolbarDelegate_) toolbarDelegate_->keyboardToolbarWithSelector(*this, "keyboardSegmentedControlAction:", &control);
}

KeyboardToolbar::~KeyboardToolbar() = default;

void KeyboardToolbar::extendedKeysKeyPress(ui::Control*) {
  if (!keyboardManager_) return;
  if (keyboardManager_->extendedKeysPopoverVisible()) {
    keyboardManager_->hideExtendedKeysPopover();
    return;
  }
  keyboardManager_->showExtendedKeysPopover();
  // The state is read back from the manager and not assumed, so the button lights up only if the
  // popover really opened.
  setExtendedKeysButtonSelected(keyboardManager_->extendedKeysPopoverVisible());
}

void KeyboardToolbar::setExtendedKeysButtonSelected(bool selected) {
  if (auto* b = dynamic_cast<ui::Button*>(extendedKeysBarButton_->customView().get())) b->setSelected(selected);
}

// Makes the two buttons that open key panels. A positive width gives a fixed frame; with 0 the
// title decides, and a height of 58 then gives a button 56 high at y = 2.
void KeyboardToolbar::makeKeyPanelOpeners(double width, double height) {
  auto opener = [&](const char* title, const char* label, void (SessionKeyboardManager::*toggle)()) {
    auto b = std::make_shared<ui::Button>(ui::ButtonType::Custom);
    b->setTitle(title);
    b->setAccessibilityLabel(label);
    b->setTitleColor(ui::Color::white());
    b->setTitleColor(ui::Color::tint(), ui::kStateHighlighted);
    b->setTitleColor(ui::Color::tint(), ui::kStateSelected);
    if (width > 0) {
      b->setFrame({0, 0, width, height});
    } else {
      ui::Size fit = b->sizeThatFits({0, 0});
      b->setFrame({0, 2, fit.width + 18, height - 2});
    }
    b->addTarget(
        [this, toggle](ui::Control&) {
          // The manager is looked up at the time of the press, so it may be set after the buttons
          // are made or cleared while they exist.
          if (keyboardManager_) std::invoke(toggle, *keyboardManager_);
        },
        ui::kEventTouchUpInside);
    auto item = std::make_shared<ui::BarButtonItem>();
    item->setCustomView(b);
    item->setEnabled(true);
    return item;
  };
  functionKeysBarButton_ = opener("Fn", "Function keys", &SessionKeyboardManager::toggleFunctionKeyPanel);
  pageKeysBarButton_ = opener("PgUp", "Page keys", &SessionKeyboardManager::togglePageKeyPanel);
}

// Null until makeKeyPanelOpeners has run, which is why setKeyPanelButtonsSelected tests both
// buttons.
ui::Button* KeyboardToolbar::functionKeysButton() const {
  return functionKeysBarButton_ ? dynamic_cast<ui::Button*>(functionKeysBarButton_->customView().get()) : nullptr;
}

ui::Button* KeyboardToolbar::pageKeysButton() const {
  return pageKeysBarButton_ ? dynamic_cast<ui::Button*>(pageKeysBarButton_->customView().get()) : nullptr;
}

void KeyboardToolbar::setKeyPanelButtonsSelected(bool functionKeys, bool pageKeys) {
  if (ui::Button* b = functionKeysButton()) b->setSelected(functionKeys);
  if (ui::Button* b = pageKeysButton()) b->setSelected(pageKeys);
}

// Makes one ribbon key. The tag goes on the button, where buttonPress reads it, and into the map,
// where highlightKey finds the item. If a tag is added twice, both buttons stand in the ribbon but
// the map knows only the later one.
void KeyboardToolbar::addToArray(std::vector<std::shared_ptr<ui::BarButtonItem>>& array, const std::string& title,
                                 int tag, void (KeyboardToolbar::*action)(ui::Control*)) {
  auto b = std::make_shared<ui::Button>(ui::ButtonType::Custom);
  b->setTitle(title);
  b->setTitleColor(ui::Color::white());
  b->setTitleColor(ui::Color::tint(), ui::kStateHighlighted);
  b->setTitleColor(ui::Color::tint(), ui::kStateSelected);
  // Drives and accessibility find a key by its title.
  b->setAccessibilityLabel(title);
  ui::Size fit = b->sizeThatFits({0, 0});
  b->setFrame({0, 2, fit.width + 18, 56});
  b->setEnabled(true);
  b->setUserInteractionEnabled(true);
  b->setTag(tag);
  b->addTarget([this, action](ui::Control& c) { (this->*action)(&c); }, ui::kEventTouchUpInside);
  auto item = std::make_shared<ui::BarButtonItem>();
  item->setTag(tag);
  item->setCustomView(b);
  array.push_back(item);
  tagButtonDict_[tag] = item;
}

// Sets the ribbon's order: the IME key if the language supports it, then the default keys, then
// the rest in their own order. A key appears only if its option is set and the key table knows it.
void KeyboardToolbar::addButtonsToRibbonArray() {
  ZOXKeyboardKeys& keys = ZOXKeyboardKeys::sharedInstance();
  ZoxSdkSettings& settings = ZoxSdkSettings::sharedInstance();
  // The IME key does not hang on option bit 23.
  if (SessionKeyboardManager::currentLanguageSettingSupportsIME())
    addToArray(ribbonButtons_, platform::localizedString("IMEKey", "ZoxSdk_Localizable"), kIMEKeyTag,
               &KeyboardToolbar::imeKeyPress);
  for (uint32_t k : keys.defaultKeys())
    if (settings.isCustomKeyboardOptionSet(int(k)))
      if (const ZOXKeyboardButton* b = keys.button(k))
        addToArray(ribbonButtons_, b->buttonTitle(), int(k), &KeyboardToolbar::buttonPress);
  for (uint32_t k : keys.orderedKeys()) {
    const ZOXKeyboardButton* b = keys.button(k);
    // Default keys were handled by the loop above; without this test they would appear twice.
    if (b && !b->isDefault() && settings.isCustomKeyboardOptionSet(int(k)))
      addToArray(ribbonButtons_, b->buttonTitle(), int(k), &KeyboardToolbar::buttonPress);
  }
}

void KeyboardToolbar::refresh() {
  // The map is emptied along with the ribbon, or highlightKey would go on marking buttons that
  // have left the bar.
  ribbonButtons_.clear();
  tagButtonDict_.clear();
  ribbonButtons_.push_back(ui::BarButtonItem::fixedSpace(kSpacerWidth));
  addButtonsToRibbonArray();
  ribbonButtons_.push_back(ui::BarButtonItem::fixedSpace(kSpacerWidth));
  std::vector<std::shared_ptr<ui::BarButtonItem>> items{segmentedItem_};
  items.insert(items.end(), ribbonButtons_.begin(), ribbonButtons_.end());
  // Takes up the spare width, which pushes the last two items to the right end.
  items.push_back(ui::BarButtonItem::flexibleSpace());
  items.push_back(extendedKeysBarButton_);
  items.push_back(pinBarButton_);
  setItems(std::move(items));
  // New buttons start out unselected, so a held Ctrl, Alt or Shift has to be marked again after
  // each rebuild.
  initStickyKeys();
  setNeedsLayout();
}

// Null for a key that is not on the ribbon now; callers must allow for it, since the settings
// decide which keys are there.
ui::BarButtonItem* KeyboardToolbar::itemForTag(int tag) const {
  auto it = tagButtonDict_.find(tag);
  return it == tagButtonDict_.end() ? nullptr : it->second.get();
}

ui::Button* KeyboardToolbar::buttonForTag(int tag) const {
  ui::BarButtonItem* item = itemForTag(tag);
  return item ? dynamic_cast<ui::Button*>(item->customView().get()) : nullptr;
}

// An item without a button inside shows the pressed state through its own style instead.
void KeyboardToolbar::displayButtonStyle(ui::BarButtonItem& item, bool depressed) {
  if (auto* b = dynamic_cast<ui::Button*>(item.customView().get()))
    b->setSelected(depressed);
  else
    item.setStyle(depressed ? ui::BarButtonStyle::Done : ui::BarButtonStyle::Bordered);
}

void KeyboardToolbar::highlightKey(int key, bool highlight) {
  if (ui::BarButtonItem* item = itemForTag(key)) displayButtonStyle(*item, highlight);
}

void KeyboardToolbar::buttonPress(ui::Control* control) {
  if (!control) return;
  const int tag = control->tag();
  // 0 is a real key, Alt, so only negative tags are turned away before the cast to unsigned.
  const ZOXKeyboardButton* key = tag >= 0 ? ZOXKeyboardKeys::sharedInstance().button(uint32_t(tag)) : nullptr;
  // The sticky state changes before the delegate is called, so the delegate already finds the new
  // Shift state. These toggles run even if the key table does not know the tag; only the delegate
  // call depends on it.
  if (tag == 0)
    toggleAltKey();
  else if (tag == 33)
    shiftKeyPress(control);
  else if (tag == 31)
    toggleCtrlKey();
  if (key && toolbarDelegate_) toolbarDelegate_->keyboardToolbarWithSelector(*this, key->selectorName(), control);
}

void KeyboardToolbar::imeKeyPress(ui::Control* control) {
  if (toolbarDelegate_) toolbarDelegate_->keyboardToolbarWithSelector(*this, "keyboardIMEAction:", control);
}

// The state is kept even if the key has no button at the moment; initStickyKeys marks it once a
// refresh brings the button in.
void KeyboardToolbar::ctrlKeyDown(bool down) {
  ctrlKeyStatus_ = down;
  highlightKey(31, down);
}

void KeyboardToolbar::altKeyDown(bool down) {
  altKeyStatus_ = down;
  highlightKey(0, down);
}

void KeyboardToolbar::windowsKeyDown(bool down) {
  windowsKeyStatus_ = down;
  highlightKey(34, down);
}

// Marks the control it was given and does not search by tag. With null only the state flips.
void KeyboardToolbar::shiftKeyPress(ui::Control* control) {
  shiftKeyStatus_ = !shiftKeyStatus_;
  if (control) control->setSelected(shiftKeyStatus_);
}

void KeyboardToolbar::initStickyKeys() {
  highlightKey(31, ctrlKeyStatus_);
  highlightKey(0, altKeyStatus_);
  highlightKey(33, shiftKeyStatus_);
}

// The bar keeps its own pin state next to the manager's pinKeyboard_. Each flips on its own side
// of the delegate call, so a press must reach both for the button's look to match what the bar
// does.
void KeyboardToolbar::pinKeyPress(ui::Control* control) {
  pinKeyStatus_ = !pinKeyStatus_;
  if (auto* b = dynamic_cast<ui::Button*>(pinBarButton_->customView().get())) b->setSelected(pinKeyStatus_);
  if (toolbarDelegate_) toolbarDelegate_->keyboardToolbarWithSelector(*this, "keyboardPinToggleAction:", control);
}

void KeyboardToolbar::toggleTrackpad() {
  OrvLog("KeyboardToolbar", 6, 2, __FILE__, __func__, __LINE__, "%s", "click on keyboard toolbar");
}
