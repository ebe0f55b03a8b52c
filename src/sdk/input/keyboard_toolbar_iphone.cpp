/*
 * Builds and lays out the phone's bar: the mode switch at the left, the scrolling ribbon in the
 * middle, and the settings and close buttons at the right. Building and placing are separate
 * steps: setupKeyboardToolbarItems makes the views, several of them with zero width, and
 * adjustToDeviceOrientation gives them their real frames. It runs on a device rotation and at the
 * end of refresh, which discards the inner views and makes new ones. The settings sheet opened
 * from here ends in such a refresh.
 */
#include "sdk/input/keyboard_toolbar_iphone.h"

#include "platform/device_environment.h"
#include "platform/localized_strings.h"
#include "platform/resource_images.h"
#include "platform/ui/controllers.h"
#include "runtime/log/orv_log.h"
#include "sdk/app_delegate.h"

namespace ui = platform::ui;

// The frame must be set before the items are built, since they take their height from it. The
// inner bars stay zero points wide until adjustToDeviceOrientation is first called, which the
// constructor does not do.
KeyboardToolbar_iPhone::KeyboardToolbar_iPhone(ui::Rect frame, SessionKeyboardManager* manager,
                                               RXPSessionInputViewDelegate* session) {
  setFrame(frame);
  setKeyboardManager(manager);
  setSession(session);
  setBarTintColor(ui::Color::black());
  setupKeyboardToolbarItems();
  orientationObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
      platform::kDeviceOrientationDidChangeNotification,
      [this](const platform::Notification&) { adjustToDeviceOrientation(); });
}

// The observer's closure holds a plain this, so it must be unregistered before the object goes, or
// the next rotation would call into a dead toolbar.
KeyboardToolbar_iPhone::~KeyboardToolbar_iPhone() {
  platform::NotificationCenter::defaultCenter().removeObserver(orientationObserver_);
  OrvLog("KeyboardToolbar_iPhone", 6, 2, __FILE__, __func__, __LINE__, "%s", "Exit.");
}

// Makes new views on each call, with no guards, so a caller that rebuilds must first detach the
// old ones. The mode switch itself comes from the base class and is reused, but its selection goes
// back to segment 0.
void KeyboardToolbar_iPhone::setupKeyboardToolbarItems() {
  const double h = frame().size.height;
  // Only the one pair of edge images is carried, whatever the system's version.
  leftIndicator_ = std::make_shared<ui::ImageView>(platform::resourceImage("ZoxSdk_extended-keyboard-left-indicator.png"));
  rightIndicator_ =
      std::make_shared<ui::ImageView>(platform::resourceImage("ZoxSdk_extended-keyboard-right-indicator.png"));
  // These widths feed the layout in adjustToDeviceOrientation as well as the sizes below, so a
  // change here moves both.
  leftOffset_ = 7, rightOffset_ = 4, segmentedControlWidth_ = 80, doneButtonWidth_ = 90, dummySpaceWidth_ = 300;

  extendedKeyboardToolBar_ = std::make_shared<ui::Toolbar>();
  extendedKeyboardToolBar_->setFrame({0, 0, 0, h});
  extendedKeyboardToolBar_->setBarTintColor(ui::Color::black());
  keyboardScrollView_ = std::make_shared<ui::ScrollView>();
  keyboardScrollView_->setFrame(frame());
  keyboardScrollView_->setClipsToBounds(true);
  keyboardScrollView_->setScrollEnabled(true);
  keyboardScrollView_->setBackgroundColor(ui::Color::clear());
  keyboardScrollView_->setContentSize(extendedKeyboardToolBar_->frame().size);

  segmentedControl_->setFrame({0, 0, 60, 30});
  segmentedControl_->setSelectedSegmentIndex(0);
  segmentedControlButtonToolBar_ = std::make_shared<ui::Toolbar>();
  segmentedControlButtonToolBar_->setFrame({0, 0, 0, h});
  segmentedControlButtonToolBar_->setBarTintColor(ui::Color::black());
  segmentedControlButtonToolBar_->setItems({segmentedItem_});

  doneButtonKeyboardToolBar_ = std::make_shared<ui::Toolbar>();
  doneButtonKeyboardToolBar_->setFrame({0, 0, 0, h});
  doneButtonKeyboardToolBar_->setBarTintColor(ui::Color::black());
  auto settingsImage = platform::resourceImage("ZoxSdk_ExtKeysSettingsIcon.png");
  auto settingsButton = std::make_shared<ui::Button>(ui::ButtonType::Custom);
  settingsButton->setImage(settingsImage);
  settingsButton->setAccessibilityLabel("Keyboard settings");
  // A missing image falls back to 30 points, so the button keeps a width that can be pressed.
  const double settingsWidth = settingsImage ? settingsImage->width : 30;
  settingsButton->setFrame({0, 0, settingsWidth, h});
  settingsButton->addTarget([this](ui::Control& c) { showExtendedKeysSettings(&c); }, ui::kEventTouchUpInside);
  auto settingsItem = std::make_shared<ui::BarButtonItem>();
  settingsItem->setCustomView(settingsButton);
  settingsItem->setStyle(ui::BarButtonStyle::Bordered);
  settingsItem->setEnabled(true);
  extendedKeysBarButton_ = settingsItem;
  closeButton_ = std::make_shared<ui::Button>(ui::ButtonType::Custom);
  auto down = platform::resourceImage("ZoxSdk_KeyboardDown.png");
  closeButton_->setImage(down);
  closeButton_->setImage(down, ui::kStateHighlighted);
  closeButton_->setImage(down, ui::kStateSelected);
  closeButton_->setAccessibilityLabel("Close keyboard");
  // The close button takes what the settings button and two margins leave of the group: with a
  // 30-point settings button, 90 - 30 - 8 = 52.
  closeButton_->setFrame({0, 0, doneButtonWidth_ - settingsWidth - 2 * rightOffset_, h});
  closeButton_->addTarget([this](ui::Control& c) { done(&c); }, ui::kEventTouchUpInside);
  auto closeItem = std::make_shared<ui::BarButtonItem>();
  closeItem->setCustomView(closeButton_);
  closeItem->setEnabled(true);
  // The bar's own margin stands in for the device's negative spaces.
  doneButtonKeyboardToolBar_->setItems({settingsItem, closeItem});

  // Both containers are emptied because the key builder appends to them; a refresh would otherwise
  // double the ribbon.
  tagButtonDict_.clear();
  ribbonButtons_.clear();
  ribbonButtons_.push_back(ui::BarButtonItem::fixedSpace(dummySpaceWidth_));
  addButtonsToRibbonArray();
  // A phone's right-hand group has no room to spare: "Fn" and "PgUp" follow
  // the keys on the ribbon, sized as its keys are.
  makeKeyPanelOpeners(0, h);
  ribbonButtons_.push_back(functionKeysBarButton_);
  ribbonButtons_.push_back(pageKeysBarButton_);
  ribbonButtons_.push_back(ui::BarButtonItem::fixedSpace(dummySpaceWidth_));
  extendedKeyboardToolBar_->setItems(ribbonButtons_);
  // Each item adds a 12-point gap to its width. The two spacers have no custom view, so their 300
  // points each are added afterwards: eight 40-point items give 8 * 52 + 2 * 12 = 440, and 1040 in
  // all.
  double width = 0;
  for (auto& it : extendedKeyboardToolBar_->items())
    width += (it->customView() ? it->customView()->frame().size.width : 0) + 12;
  keyboardKeysWidth_ = width + 2 * dummySpaceWidth_;
  keyboardScrollView_->setContentSize({keyboardKeysWidth_, h});
  keyboardScrollView_->setContentOffset({0, 0});

  // No bar draws a top line of its own: the inner bars cover the outer
  // one's except in the gaps beside the indicators, where its pieces
  // showed as stray bars. One line over them all spans the width instead.
  setDrawsHairline(false);
  for (ui::Toolbar* bar : {extendedKeyboardToolBar_.get(), segmentedControlButtonToolBar_.get(),
                           doneButtonKeyboardToolBar_.get()})
    bar->setDrawsHairline(false);
  topEdge_ = std::make_shared<ui::View>();
  topEdge_->setBackgroundColor(ui::Color::rgb(178, 178, 178));
  // The line lies over the controls, so it must let touches through to them.
  topEdge_->setUserInteractionEnabled(false);
  topEdge_->setFrame({0, 0, frame().size.width, 1});
  // Later subviews are drawn over earlier ones: the end bars cover the scroll view's sides, and
  // the top line goes in last to cover them all.
  keyboardScrollView_->addSubview(extendedKeyboardToolBar_);
  addSubview(keyboardScrollView_);
  addSubview(segmentedControlButtonToolBar_);
  addSubview(leftIndicator_);
  addSubview(rightIndicator_);
  addSubview(doneButtonKeyboardToolBar_);
  addSubview(topEdge_);
}

// The old views are detached while the members still point to them; once setup replaces the
// pointers, they could no longer be reached from here. The layout comes last because the new bars
// have no width and the ribbon's length may have changed.
void KeyboardToolbar_iPhone::refresh() {
  for (auto* v : std::initializer_list<ui::View*>{keyboardScrollView_.get(), segmentedControlButtonToolBar_.get(),
                                                  leftIndicator_.get(), rightIndicator_.get(),
                                                  doneButtonKeyboardToolBar_.get(), topEdge_.get()})
    if (v) v->removeFromSuperview();
  setupKeyboardToolbarItems();
  initStickyKeys();
  adjustToDeviceOrientation();
}

// With a Bluetooth keyboard and a host view, the bar moves to the host's bottom edge at full
// width. In other cases it keeps the frame it was given, and just the inner views are laid out
// within it.
void KeyboardToolbar_iPhone::adjustToDeviceOrientation() {
  SessionKeyboardManager* m = keyboardManager();
  ui::View* view = session() ? session()->keyboardToolbarHost() : nullptr;
  if (m && m->bluetoothKeyboardPresent() && view) {
    const ui::Rect b = view->bounds();
    setFrame({0, b.size.height - kBluetoothHeight, b.size.width, kBluetoothHeight});
  }
  const double W = frame().size.width, h = frame().size.height, L = leftOffset_, R = rightOffset_,
               S = segmentedControlWidth_, D = doneButtonWidth_;
  segmentedControlButtonToolBar_->setFrame({-L, 0, S, h});
  const double lw = leftIndicator_->image() ? leftIndicator_->image()->width : 0;
  leftIndicator_->setFrame({S, 0, lw, h});
  // With W = 375 this starts at 87 and is 375 - 80 - 7 - 4 - 90 = 194 wide, so it ends at 281, 4
  // points short of the right-hand bar at 285.
  keyboardScrollView_->setFrame({L + S, 0, W - S - L - R - D, h});
  keyboardScrollView_->setContentSize({keyboardKeysWidth_, h});
  extendedKeyboardToolBar_->setFrame({0, 0, keyboardKeysWidth_, h});
  // The negative insets put both 300-point spacers out of scrolling reach. They must be in place
  // before the offset is clamped, since they define the range it is clamped to.
  keyboardScrollView_->setContentInset({0, -dummySpaceWidth_, 0, -dummySpaceWidth_});
  // The keys start where the scrollable range does.
  keyboardScrollView_->setContentOffset(keyboardScrollView_->clampedOffset(keyboardScrollView_->contentOffset()));
  const double rw = rightIndicator_->image() ? rightIndicator_->image()->width : 0;
  rightIndicator_->setFrame({W - D - rw, 0, rw, h});
  doneButtonKeyboardToolBar_->setFrame({W - D, 0, D, h});
  topEdge_->setFrame({0, 0, W, 1});
  for (auto* bar : {segmentedControlButtonToolBar_.get(), doneButtonKeyboardToolBar_.get()}) {
    // The bar's height can change when a Bluetooth keyboard appears, so the buttons are stretched
    // to match. The mode switch is left out and keeps its own 30-point height.
    for (auto& it : bar->items())
      if (auto cv = it->customView(); cv && cv.get() != segmentedControl_.get())
        cv->setFrame({cv->frame().origin.x, cv->frame().origin.y, cv->frame().size.width, h});
  }
  setNeedsLayout();
}

// In presentation mode the button ends the session and the external display's part in it, and
// returns without touching the keyboard. Otherwise, or with no session, it asks the manager to
// toggle the keyboard.
void KeyboardToolbar_iPhone::done(ui::Control*) {
  RXPSessionInputViewDelegate* s = session();
  if (s && s->presentationMode()) {
    s->closeSessionFromMenu();
    s->extDisplayDisconnected();
    return;
  }
  if (SessionKeyboardManager* m = keyboardManager()) m->toggleKeyboard();
}

void KeyboardToolbar_iPhone::showExtendedKeysSettings(ui::Control*) {
  RXPSessionInputViewDelegate* s = session();
  std::shared_ptr<ui::ViewController> table = s ? s->makePhoneKeyboardSettings() : nullptr;
  // A null session also leaves table null, so past this test s can be used without another check.
  if (!table) return;
  table->setTitle(platform::localizedString("SettingsKeyboardTitleKey", "ZoxSdk_Localizable", ""));
  auto nav = std::make_shared<ui::NavigationController>(table);
  table->navigationItem().setRightBarButtonItem(std::make_shared<ui::BarButtonItem>(
      ui::BarButtonSystemItem::Done, [this](ui::BarButtonItem&) { hideKeyboardSettings(); }));
  // Kept so that hideKeyboardSettings can tell that a sheet is open; without it the Done button
  // would do nothing.
  settings_ = nav;
  s->setMenuModalVisible(true);
  s->presentModalViewController(nav);
}

// Does nothing unless a sheet was opened from here, so a repeated call is harmless. It undoes the
// modal flag set on opening, and clears settings_ so that the next call returns early.
void KeyboardToolbar_iPhone::hideKeyboardSettings() {
  RXPSessionInputViewDelegate* s = session();
  if (!s || !settings_) return;
  s->setMenuModalVisible(false);
  ZoxSdkAppDelegate::sharedInstance().setCurrentViewSupportsAllInterfaceOrientations(true);
  s->dismissModalViewController();
  settings_.reset();
  // Keys switched on in the settings show at once.
  refresh();
}
