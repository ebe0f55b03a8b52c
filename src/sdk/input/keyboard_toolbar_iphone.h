#pragma once
// The phone's keyboard toolbar: the mode switch, an edge image, the ribbon
// of special keys scrolling sideways, an edge image, and a right-hand group
// with the key settings and a button that closes the keyboard. No arrow
// pad, no pin; it takes no Bluetooth mouse clicks.

#include <memory>

#include "platform/notification_center.h"
#include "platform/ui/scroll.h"
#include "sdk/input/keyboard_toolbar.h"
#include "sdk/input/session_input_view.h"

class KeyboardToolbar_iPhone : public KeyboardToolbar {
 public:
  static constexpr double kBluetoothHeight = 42;
  KeyboardToolbar_iPhone(platform::ui::Rect frame, SessionKeyboardManager* manager,
                         RXPSessionInputViewDelegate* session);
  ~KeyboardToolbar_iPhone() override;

  void setupKeyboardToolbarItems();
  void refresh() override;
  void adjustToDeviceOrientation() override;
  // In presentation mode: the session's exit options and the end of the
  // presentation; otherwise the keyboard goes down (or up).
  void done(platform::ui::Control* sender);
  void showExtendedKeysSettings(platform::ui::Control* sender);
  void hideKeyboardSettings();

  platform::ui::ScrollView* keyboardScrollView() const { return keyboardScrollView_.get(); }
  platform::ui::Toolbar* extendedKeyboardToolBar() const { return extendedKeyboardToolBar_.get(); }
  platform::ui::Toolbar* segmentedControlButtonToolBar() const { return segmentedControlButtonToolBar_.get(); }
  platform::ui::Toolbar* doneButtonKeyboardToolBar() const { return doneButtonKeyboardToolBar_.get(); }
  platform::ui::ImageView* leftIndicator() const { return leftIndicator_.get(); }
  platform::ui::ImageView* rightIndicator() const { return rightIndicator_.get(); }
  platform::ui::Button* closeKeyboardButton() const { return closeButton_.get(); }
  platform::ui::ViewController* keyboardSettings() const { return settings_.get(); }
  double keyboardKeysWidth() const { return keyboardKeysWidth_; }

 private:
  std::shared_ptr<platform::ui::ScrollView> keyboardScrollView_;
  std::shared_ptr<platform::ui::Toolbar> extendedKeyboardToolBar_, segmentedControlButtonToolBar_,
      doneButtonKeyboardToolBar_;
  std::shared_ptr<platform::ui::ImageView> leftIndicator_, rightIndicator_;
  // The one top line across the whole bar, over the inner bars.
  std::shared_ptr<platform::ui::View> topEdge_;
  std::shared_ptr<platform::ui::Button> closeButton_;
  std::shared_ptr<platform::ui::ViewController> settings_;
  platform::NotificationCenter::Token orientationObserver_ = 0;
  double leftOffset_ = 7, rightOffset_ = 4, segmentedControlWidth_ = 80, doneButtonWidth_ = 90,
         dummySpaceWidth_ = 300, keyboardKeysWidth_ = 0;
};
