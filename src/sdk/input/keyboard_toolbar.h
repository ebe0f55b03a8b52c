#pragma once
// The strip of special keys above the soft keyboard. It sends nothing
// itself: a press reaches its delegate (the keyboard manager) as the name of
// a keyboard action; the toolbar keeps only the look of the latched
// modifiers. The ribbon holds the IME key (input-method languages), the
// default keys whose option bit is set, in their fixed order, then the
// other keys whose bit is set, in list order, between two spacers.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/device_environment.h"
#include "platform/ui/controls.h"
#include "sdk/input/session_keyboard_manager.h"

class KeyboardToolbar;
class RXPSessionInputViewDelegate;

// updateKeyboardToolbar: of the key settings screens.
class ExtendedKeysDelegate {
 public:
  virtual ~ExtendedKeysDelegate() = default;
  virtual void updateKeyboardToolbar() = 0;
};

class KeyboardToolbar : public platform::ui::Toolbar, public SessionKeyboardToolbar, public ExtendedKeysDelegate {
 public:
  static constexpr int kIMEKeyTag = 23;
  static constexpr double kSpacerWidth = 8;
  KeyboardToolbar();
  ~KeyboardToolbar() override;

  // Appends the key items to ribbonButtons.
  void addButtonsToRibbonArray();
  void addToArray(std::vector<std::shared_ptr<platform::ui::BarButtonItem>>& array, const std::string& title,
                  int tag, void (KeyboardToolbar::*action)(platform::ui::Control*));
  void buttonPress(platform::ui::Control* control);
  void imeKeyPress(platform::ui::Control* control);
  void highlightKey(int key, bool highlight);
  static void displayButtonStyle(platform::ui::BarButtonItem& item, bool depressed);

  // Sticky modifiers: the look only; the manager holds the latches.
  void ctrlKeyDown(bool down) override;
  void altKeyDown(bool down) override;
  void windowsKeyDown(bool down);
  void toggleCtrlKey() override { ctrlKeyDown(!ctrlKeyStatus_); }
  void toggleAltKey() override { altKeyDown(!altKeyStatus_); }
  void toggleWindowsKey() override { windowsKeyDown(!windowsKeyStatus_); }
  void shiftKeyPress(platform::ui::Control* control);
  void initStickyKeys();

  void pinKeyPress(platform::ui::Control* control);
  void togglePinKey() { pinKeyPress(nullptr); }
  // Opens the extended keys panel above the keyboard, or closes it.
  void extendedKeysKeyPress(platform::ui::Control* control);
  void setExtendedKeysButtonSelected(bool selected);
  platform::ui::BarButtonItem* extendedKeysBarButton() const { return extendedKeysBarButton_.get(); }
  // "Fn" and "PgUp", after the gear (on the phone, at the ribbon's end):
  // they open the function-key and page-key panels, whose delegate is the
  // keyboard manager.
  platform::ui::Button* functionKeysButton() const;
  platform::ui::Button* pageKeysButton() const;
  // Each opener selected while its panel shows.
  void setKeyPanelButtonsSelected(bool functionKeys, bool pageKeys);

  // Rebuilds the ribbon from the option bits: spacer, keys, spacer.
  virtual void refresh();
  void updateKeyboardToolbar() override { refresh(); }
  // A Bluetooth mouse click (window coordinates); true when the toolbar took it.
  virtual bool interceptMouseClickAt(platform::ui::Point) { return false; }
  // The device variants lay themselves out; the plain bar has nothing to add.
  virtual void adjustToDeviceOrientation() {}
  virtual void layoutButtons(platform::InterfaceOrientation) {}
  virtual void hideArrowKeys() {}
  virtual void hideAllPopovers() {}
  virtual void selectSegmentIndex(int index);
  void toggleTrackpad();

  bool ctrlKeyStatus() const { return ctrlKeyStatus_; }
  bool altKeyStatus() const { return altKeyStatus_; }
  bool windowsKeyStatus() const { return windowsKeyStatus_; }
  bool shiftKeyStatus() const { return shiftKeyStatus_; }
  bool pinKeyStatus() const { return pinKeyStatus_; }
  bool keyboardVisible() const { return keyboardVisible_; }
  void setKeyboardVisible(bool v) { keyboardVisible_ = v; }
  double keyboardBounds() const { return keyboardBounds_; }
  void setKeyboardBounds(double b) { keyboardBounds_ = b; }
  KeyboardToolbarDelegate* toolbarDelegate() const { return toolbarDelegate_; }
  void setToolbarDelegate(KeyboardToolbarDelegate* d) { toolbarDelegate_ = d; }
  SessionKeyboardManager* keyboardManager() const { return keyboardManager_; }
  void setKeyboardManager(SessionKeyboardManager* m) { keyboardManager_ = m; }
  RXPSessionInputViewDelegate* session() const { return session_; }
  void setSession(RXPSessionInputViewDelegate* s) { session_ = s; }
  const std::vector<std::shared_ptr<platform::ui::BarButtonItem>>& ribbonButtons() const { return ribbonButtons_; }
  // The ribbon's key item of a tag, null when the ribbon lacks it.
  platform::ui::BarButtonItem* itemForTag(int tag) const;
  platform::ui::Button* buttonForTag(int tag) const;
  platform::ui::BarButtonItem* pinBarButton() const { return pinBarButton_.get(); }
  // Special keys (0) or composition (1), at the bar's left end.
  platform::ui::SegmentedControl* segmentedControl() const { return segmentedControl_.get(); }
  void keyboardSegmentedControlAction(platform::ui::SegmentedControl& control);

 protected:
  std::vector<std::shared_ptr<platform::ui::BarButtonItem>> ribbonButtons_;
  std::map<int, std::shared_ptr<platform::ui::BarButtonItem>> tagButtonDict_;
  std::shared_ptr<platform::ui::BarButtonItem> pinBarButton_;
  std::shared_ptr<platform::ui::BarButtonItem> extendedKeysBarButton_;
  std::shared_ptr<platform::ui::BarButtonItem> functionKeysBarButton_, pageKeysBarButton_;
  // Makes the two panel openers, each width x height; width 0 sizes each to
  // its title as a ribbon key is.
  void makeKeyPanelOpeners(double width, double height);
  std::shared_ptr<platform::ui::SegmentedControl> segmentedControl_;
  std::shared_ptr<platform::ui::BarButtonItem> segmentedItem_;

 private:
  bool ctrlKeyStatus_ = false, altKeyStatus_ = false, windowsKeyStatus_ = false, pinKeyStatus_ = false,
       shiftKeyStatus_ = false, keyboardVisible_ = false;
  double keyboardBounds_ = 0;
  KeyboardToolbarDelegate* toolbarDelegate_ = nullptr;
  RXPSessionInputViewDelegate* session_ = nullptr;
  SessionKeyboardManager* keyboardManager_ = nullptr;
};
