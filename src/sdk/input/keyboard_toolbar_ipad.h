#pragma once
// The tablet's keyboard toolbar: the mode switch, a separator, the ribbon of
// special keys scrolling sideways, a separator, and a fixed group of three
// controls at the right end (arrow pad, key settings, pin). It owns the
// floating arrow pad above the keyboard and hit-tests Bluetooth mouse
// clicks against its own controls.

#include <memory>

#include "platform/ui/scroll.h"
#include "sdk/input/keyboard_toolbar.h"
#include "sdk/input/session_input_view.h"

class KeyboardToolbar_iPad : public KeyboardToolbar {
 public:
  static constexpr double kHeight = 58;
  KeyboardToolbar_iPad(platform::ui::Rect frame, SessionKeyboardManager* manager, RXPSessionInputViewDelegate* session);
  ~KeyboardToolbar_iPad() override;

  void initResources();
  void initToolbar();
  void refresh() override;
  void adjustToDeviceOrientation() override { refreshToolbarUI(); }
  void layoutButtons(platform::InterfaceOrientation) override { refreshToolbarUI(); }
  void refreshToolbarUI();
  void extendedKeysButtonPressed();
  void showArrowKeys(platform::ui::Control* sender);
  void hideArrowKeys() override;
  void adjustArrowKeys();
  bool interceptMouseClickAt(platform::ui::Point p) override;

  platform::ui::ScrollView* keyboardScrollView() const { return keyboardScrollView_.get(); }
  platform::ui::Toolbar* extendedKeyboardToolBar() const { return extendedKeyboardToolBar_.get(); }
  platform::ui::Toolbar* pinButtonKeyboardToolBar() const { return pinButtonKeyboardToolBar_.get(); }
  platform::ui::Toolbar* segmentedControlButtonToolBar() const { return segmentedControlButtonToolBar_.get(); }
  platform::ui::View* leftIndicatorView() const { return leftIndicatorView_.get(); }
  platform::ui::View* rightIndicatorView() const { return rightIndicatorView_.get(); }
  platform::ui::View* arrowkeys() const { return arrowkeys_.view.get(); }
  const RXPSessionInputViewDelegate::ArrowPad& arrowPad() const { return arrowkeys_; }
  platform::ui::Button* arrowKeyButton() const;
  platform::ui::Button* extendedKeysButton() const;
  platform::ui::Button* pinButton() const;
  double segmentedControlWidth() const { return segmentedControlWidth_; }
  double pinButtonWidth() const { return pinButtonWidth_; }
  double keyboardKeysWidth() const { return keyboardKeysWidth_; }

 private:
  void setupPinButton();
  void setupExtendedKeyToolbar();
  void setupKeyboardScrollview();
  void setupSegmentedControl();
  void setupArrowKey();
  // Pressed as a finger presses it: highlighted, its actions, unlit 50 ms later.
  static void pressOnMainQueue(platform::ui::Button* b);

  std::shared_ptr<platform::ui::ScrollView> keyboardScrollView_;
  std::shared_ptr<platform::ui::Toolbar> extendedKeyboardToolBar_, pinButtonKeyboardToolBar_,
      segmentedControlButtonToolBar_;
  std::shared_ptr<platform::ui::View> leftIndicatorView_, rightIndicatorView_;
  std::shared_ptr<platform::ui::BarButtonItem> arrowKeyBarButton_;
  RXPSessionInputViewDelegate::ArrowPad arrowkeys_;
  double segmentedControlWidth_ = 80;
  double pinButtonWidth_ = 174;
  double keyboardKeysWidth_ = 0;
};
