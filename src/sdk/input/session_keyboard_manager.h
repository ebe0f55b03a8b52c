#pragma once
// The keyboard half of a session screen: the named key actions of the
// special-key table, the sticky modifiers, and everything typed into the
// hidden text view (characters, deletions, autocorrection replacements,
// caret moves) turned into key events for the engine. Key events leave
// through DispatchKbQueueItem; caret keys, copy and cut through the session
// input view's sendKey. Main thread. The manager counts UTF-16 units.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/main_loop.h"
#include "platform/notification_center.h"
#include "platform/ui/controls.h"
#include "platform/ui/text.h"
#include "sdk/engine_queues.h"
#include "sdk/input/key_panels.h"
#include "sdk/request_dictionary.h"

class RXPSessionInputViewDelegate;
class KeyboardToolbar;

// What the manager tells the special-keys toolbar (none until the toolbar exists).
class SessionKeyboardToolbar {
 public:
  virtual ~SessionKeyboardToolbar() = default;
  virtual void toggleCtrlKey() {}
  virtual void toggleAltKey() {}
  virtual void toggleWindowsKey() {}
  virtual void altKeyDown(bool down) {}
  virtual void ctrlKeyDown(bool down) {}
};

// What the toolbar asks of its delegate, the manager.
class KeyboardToolbarDelegate {
 public:
  virtual ~KeyboardToolbarDelegate() = default;
  // KeyboardToolbar:withSelector:andObject: — performs the named action.
  virtual void keyboardToolbarWithSelector(KeyboardToolbar& toolbar, const std::string& selector,
                                           platform::ui::Control* control) = 0;
  // KeyboardToolbar:withKey:andVirtualKey: — one key with the latched modifiers.
  virtual void keyboardToolbarWithKey(KeyboardToolbar& toolbar, uint32_t character, int32_t virtualKey) = 0;
};

// What the extended keys panel tells the manager (both optional).
class ZoxSdkExtendedKeysViewDelegate {
 public:
  virtual ~ZoxSdkExtendedKeysViewDelegate() = default;
  virtual void extendedKeysChanged() {}
  virtual void extendedKeysViewWasDismissed() {}
};

// The extended keys panel as the manager keeps it; the session screen makes
// it (RXPSessionInputViewDelegate::makeExtendedKeysView).
class ExtendedKeysPanel {
 public:
  virtual ~ExtendedKeysPanel() = default;
  virtual void resizeViewWithKeyboardHeight(float keyboardHeight) = 0;
  virtual void dismissExtendedKeysView() = 0;
  // A Bluetooth mouse click in the panel's coordinates; YES when taken.
  virtual bool interceptMouseClickAt(platform::ui::Point p) = 0;
  virtual void setUpdateDelegate(ZoxSdkExtendedKeysViewDelegate* d) = 0;
};

// What the host asked of the keyboard (missing values read as 0).
struct KeyboardWithScroll {
  int32_t kybdtype = 0, kybdflags = 0, kybdautocap = 0, kybdreturnkey = 0;
  int32_t editFieldLeft = 0, editFieldTop = 0, editFieldRight = 0, editFieldBottom = 0;
};

// One named key action: the keystroke it sends and its log line.
struct SessionKeyAction {
  const char* name;  // "keyboardESCAction:"
  uint16_t character;
  int32_t keyCode;
  uint32_t mask;
  uint16_t modifierChar, modifierChar2;
  bool sticky;  // the latched modifiers apply
  const char* logLine;
};

// The blocking pauses between bursts of Backspaces and between the keys of
// a sent composition (sleeps unless a test swaps them).
struct SessionKeyboardCalls {
  void (*pause)(uint64_t ms);
  void (*pauseMicros)(uint64_t us);
};
SessionKeyboardCalls& SessionKeyboard_calls();

// The hidden text view: scrolling comes on when it is taller than 46
// points, and its edit menu sends copy and cut to the session. While an
// input method composes it is the visible field of the input-method
// toolbar, so it knows the size its text needs.
class SessionTextView : public platform::ui::TextView {
 public:
  enum class EditCommand { Cut, Copy, Paste, Select, SelectAll, Delete };
  void touchesBegan(const std::vector<platform::ui::Touch>& t) override;
  // Whether the local command is offered; copy and cut go to the session
  // when it has an input view.
  bool canPerformAction(EditCommand command);
  bool scrollEnabled() const { return scrollEnabled_; }
  void setScrollEnabled(bool e) { scrollEnabled_ = e; }
  // The text wrapped into the width less the container insets, the insets
  // added to its lines' height (one line at least).
  platform::ui::Size sizeThatFits(platform::ui::Size s) const override;
  platform::ui::Size contentSize() const { return sizeThatFits({frame().size.width, 0}); }
  platform::ui::Point contentOffset() const { return bounds().origin; }
  void setContentOffset(platform::ui::Point p);
  // Brings the caret's line into view (the caret is at the text's end here).
  void scrollSelectionToVisible();
  platform::ui::EdgeInsets textContainerInset() const { return textContainerInset_; }
  void setTextContainerInset(platform::ui::EdgeInsets i) { textContainerInset_ = i; }
  platform::ui::EdgeInsets contentInset() const { return contentInset_; }
  void setContentInset(platform::ui::EdgeInsets i) { contentInset_ = i; }
  bool darkKeyboard() const { return darkKeyboard_; }
  void setDarkKeyboard(bool d) { darkKeyboard_ = d; }
  void draw(platform::ui::Painter& p) const override;
  bool replaceRange(platform::ui::TextRange r, const std::string& s) override;

 private:
  bool scrollEnabled_ = false;
  bool darkKeyboard_ = false;
  platform::ui::EdgeInsets textContainerInset_{8, 4, 8, 4};
  platform::ui::EdgeInsets contentInset_;
};

class SessionKeyboardManager : public platform::ui::TextViewDelegate,
                               public KeyboardToolbarDelegate,
                               public ZoxSdkExtendedKeysViewDelegate,
                               public FunctionKeyDelegate,
                               public PageKeyViewControllerDelegate {
 public:
  // initWithSession: the session screen that owns the manager.
  explicit SessionKeyboardManager(RXPSessionInputViewDelegate* session);
  ~SessionKeyboardManager() override;

  // The 43 table actions (the two with their own rules follow).
  static const std::vector<SessionKeyAction>& keyActions();
  // Performs the named action (the toolbar's selector form); false for a
  // name the manager does not know.
  bool performAction(const std::string& name);
  void keyboardRTLAction();
  void keyboardIMEAction();
#define SESSION_KEY_ACTION(method, ...) void method();
#include "sdk/input/session_key_actions.inc"
#undef SESSION_KEY_ACTION

  // Sticky modifiers.
  void keyboardControlToggleAction() { ctrlDown_ = !ctrlDown_; }
  void keyboardAltToggleAction() { altDown_ = !altDown_; }
  void keyboardShiftToggleAction() { shiftDown_ = !shiftDown_; }
  void keyboardWindowsToggleAction() { windowsDown_ = !windowsDown_; }
  // Applies the latched Ctrl, Alt and Shift to the event and unlatches Ctrl
  // and Alt; YES when it set a modifier key.
  bool checkModifiers(EngineKbQueueItem& item);
  bool shiftDown() const { return shiftDown_; }
  bool isCtrlDown() const { return ctrlDown_; }
  bool isAltDown() const { return altDown_; }
  bool windowsDown() const { return windowsDown_; }

  // The toolbar's key with a key code.
  void keyboardToolbarKey(uint32_t character, int32_t keyCode);
  void setKeyboardToolbar(SessionKeyboardToolbar* t) { keyboardToolbar_ = t; }
  // The special-keys toolbar the manager made (hidden until the keyboard shows).
  KeyboardToolbar* specialKeysToolbar() const { return toolbar_.get(); }
  void keyboardToolbarWithSelector(KeyboardToolbar& toolbar, const std::string& selector,
                                   platform::ui::Control* control) override;
  void keyboardToolbarWithKey(KeyboardToolbar& toolbar, uint32_t character, int32_t virtualKey) override;

  // A hardware keyboard is attached: what the last probe found
  // (handleBluetoothKeyboardPresent), or the window's word for one attached
  // since (this toolkit's probe finds just what the window says).
  bool bluetoothKeyboardPresent() const;

  // Hardware keyboard, pinned toolbar, caret following and rotation
  // (keyboard_pinning.cpp). The device's toolbar: the tablet's or the
  // phone's, in the session's view, hidden.
  void createKeyboardToolBar();
  // Asks for the soft keyboard and watches whether it comes: the toolkit
  // sends will-show while the text view becomes first responder, and
  // withholds the soft keyboard when a hardware keyboard is attached.
  void handleBluetoothKeyboardPresent();
  // A keyboard dock among the connected accessories toggles the keyboard.
  void checkForPhysicalKeyboard();
  void gotKeyboard(const platform::Notification& n);
  // The accessory name of a keyboard dock (setting
  // "settings_keyboard_dock_name", "Keyboard Dock" by default).
  static std::string keyboardDockName();
  void keyboardPinToggleAction();
  bool pinKeyboard() const { return pinKeyboard_; }
  void pinKeyboardToolbar();
  void hideKeyboardToolbarAndTools();
  void hideArrowKeys();
  KeyboardToolbar* getKeyboardToolbar() const { return toolbar_.get(); }
  platform::ui::Toolbar* getImeToolbar() const { return imeToolbar_.get(); }
  // Back to the bottom left once typing has gone on for a second since the
  // caret last moved it.
  void resetHiddenTextViewPositionIfRequired();
  void repositionViews();
  void hideIMEToolbarForRotation();
  void resizeIMEToolbarPostRotation();

  // The hidden text view.
  SessionTextView& virtualTextView() { return *virtualTextView_; }
  std::shared_ptr<SessionTextView> virtualTextViewHandle() { return virtualTextView_; }
  void resetText();
  // The soft keyboard: the hidden text view joins the session input view
  // (hidden) and becomes first responder, so that keys typed on it or on a
  // hardware keyboard take one road; true when it is first responder.
  void toggleKeyboard();
  bool showKeyboard();
  void hideKeyboard();
  bool isKeyboardVisible() const { return keyboardVisible_; }
  // What the user typed into the hidden text view: its text while an input
  // method composes, else the cached text (which the hardware-keyboard
  // input keeps), else nothing.
  std::optional<std::string> copyTextFromVirtualTextView() const;
  void setCachedVirtualText(std::optional<std::string> text) { cachedText_ = std::move(text); }
  bool shouldChangeTextInRange(platform::ui::TextView& v, platform::ui::TextRange range,
                               const std::string& replacement) override;
  void textViewDidChange(platform::ui::TextView& v) override;
  void textViewDidChangeSelection(platform::ui::TextView& v) override;
  uint32_t iConfirmedChars() const { return iConfirmedChars_; }
  uint32_t iCursorPosition() const { return iCursorPosition_; }
  // Read from the engine's thread too (the caret tracking).
  double lastKeyStrokeTime() const { return lastKeyStrokeTime_.load(); }
  double secondsSinceLastKeyStroke() const;
  // Whether the user moved the session view since the caret was last
  // followed (any thread).
  bool viewScrolled() const { return viewScrolled_.load(); }
  void setViewScrolled(bool v) { viewScrolled_ = v; }
  // Keeps the hidden text view (and so the system's text menus) at the
  // remote caret.
  void adjustHiddenTextViewPositionWithCaret(const platform::ui::Rect& caret);
  bool imeEnabled() const { return imeEnabled_; }

  // Input-method composition. createTextView (once, by the session screen)
  // dresses the hidden text view and builds the input-method toolbar that
  // shows it as the composition field above the keyboard.
  SessionTextView& createTextView();
  void createIMEToolbar();
  void showIMEToolbar();
  // Sends the composition; with no control, or from Done, also leaves the mode.
  void imeDoneButtonAction(platform::ui::Control* control);
  // Segment 0: the special keys; segment 1: composition.
  void keyboardSegmentedControlAction(platform::ui::SegmentedControl& control);
  void adjustTextViewAndToolbarHeightToFitContents();
  platform::ui::Toolbar* imeToolbar() const { return imeToolbar_.get(); }
  platform::ui::BarButtonItem* imeSendDoneItem() const { return imeSendDoneItem_.get(); }
  platform::ui::SegmentedControl* imeSegmentedControl() const { return imeSegmentedControl_.get(); }
  const std::optional<std::string>& virtualTextViewCache() const { return cachedText_; }
  double maxTextViewHeight() const { return maxTextViewHeight_; }

  // The host's requests (main thread; outside values: unknown codes take
  // the defaults, a field with right < left or bottom < top is empty).
  void showKeyboardwithScroll(const sdk::RequestDictionary* request);
  void setKeyboardFlags(int32_t flags);
  void setKeyboardType(int32_t code);
  void setAutoCapitalizationType(int32_t code);
  void setReturnKeyType(int32_t code);
  void setAutoCorrectionType();
  void setEditField(const sdk::RequestDictionary* request);
  // Writes nothing when a pointer is missing.
  void getKeyboardState(int32_t* type, int32_t* flags, int32_t* caps, int32_t* returnKey) const;
  int32_t getKybdType() const;
  int32_t getKybdState() const;
  int32_t getKybdReturnKey() const;
  int32_t getAutoCapitalizationType() const;
  const KeyboardWithScroll& keyboardWithScroll() const { return keyboardWithScroll_; }
  // Scrolls the session so that the point stays above the keyboard.
  void setScrollRect(platform::ui::Point p);
  platform::ui::Rect textFieldRect() const { return textFieldRect_; }
  bool shouldScrollViewInKeyboardDidShow() const { return shouldScrollViewInKeyboardDidShow_; }
  bool isExtendedeyboardDisabled() const { return isExtendedeyboardDisabled_; }
  double realKeyboardHeight() const { return realKeyboardHeight_; }
  int getKeyboardHeight() const;
  void setKeyboardVisible(bool v);
  void showKeyboardToolbar();
  void hideKeyboardToolBar();
  // The toolkit's keyboard notifications.
  static bool keyboardNotificationIsLocal(const platform::Notification& n);
  void keyboardWillShow(const platform::Notification& n);
  void keyboardDidShow(const platform::Notification& n);
  void keyboardWillHide(const platform::Notification* n);
  void keyboardDidHide(const platform::Notification& n);
  RXPSessionInputViewDelegate* session() const { return session_; }

  // The extended keys panel (extended_keys.cpp): made over the session's
  // view with the keyboard's height, kept while shown.
  void showExtendedKeysPopover();
  ExtendedKeysPanel* getExtendedKeysView() const { return extendedKeysView_.get(); }
  bool extendedKeysPopoverVisible() const { return extendedKeysView_ != nullptr; }
  void resizeExtendedKeysPopover();
  void hideExtendedKeysPopover();
  void extendedKeysChanged() override;
  void extendedKeysViewWasDismissed() override;

  // The function-key and page-key panels (key_panels.cpp), opened by the
  // toolbar's "Fn" and "PgUp" just above the toolbar, one at a time; a
  // press performs the panel's action.
  void toggleFunctionKeyPanel();
  void togglePageKeyPanel();
  void hideKeyPanels();
  FunctionKeyViewController* functionKeyPanel() const { return functionKeys_.get(); }
  PageKeyViewController* pageKeyPanel() const { return pageKeys_.get(); }
  bool keyPanelVisible() const;
  void functionKeyViewControllerWithSelector(FunctionKeyViewController& panel, const std::string& selector) override;
  void pageKeyViewControllerWithSelector(PageKeyViewController& panel, const std::string& selector) override;

  // True when the first preferred localization is "ja", "ko" or "zh-Hans"
  // (any case): the toolbar then offers the input-method key.
  static bool currentLanguageSettingSupportsIME();
  // The keyboard's RTL toggle is process-wide.
  static void resetRTLStateForTesting();

 private:
  // The hidden text view first responder, the keyboard marked visible (the
  // toolbar rule as it stands).
  void raiseKeyboard();
  void send(EngineKbQueueItem& item);
  // The composition's decision table (the before-change check in the mode).
  bool imeShouldChangeText(platform::ui::TextView& v, platform::ui::TextRange range, const std::string& replacement);
  void imeTextViewDidChange();
  // The field's height; its toolbar and the session's bottom inset move by the same step.
  void setFieldHeight(double height);
  void imeSendAll();
  void imeFinish();
  void imeSetButton(bool send);
  // Re-attaches the text view so that the keyboard takes new traits.
  void reattachTextView();
  // Session view width less the localized margin and 30.
  double imeFieldWidth() const;
  bool sessionKeyboardInsetUp() const;
  void sendChar(uint16_t c, uint32_t mask = 0, uint16_t modifierChar = 0);
  void sendTableAction(size_t index);
  void noteKeyStroke();
  // Seconds since the platform's reference date on the installed clock.
  static double referenceNow();
  // The selection start in UTF-16 units of the view's text.
  size_t selectionStartUnits() const;

  RXPSessionInputViewDelegate* session_;
  SessionKeyboardToolbar* keyboardToolbar_ = nullptr;
  std::shared_ptr<KeyboardToolbar> toolbar_;
  std::vector<platform::NotificationCenter::Token> observers_;
  KeyboardWithScroll keyboardWithScroll_;
  bool isExtendedeyboardDisabled_ = false;
  bool shouldScrollViewInKeyboardDidShow_ = false;
  bool vkbWillShowCallbackReceived_ = false;
  bool bluetoothKeyboardPresent_ = false;
  bool pinKeyboard_ = false;
  double realKeyboardHeight_ = 0;
  platform::ui::Rect textFieldRect_;
  std::shared_ptr<SessionTextView> virtualTextView_;
  std::u16string virtualTextViewPrev_;
  std::optional<std::u16string> shouldChangeTextString_;
  uint32_t rangeLocation_ = 0, rangeLength_ = 0;
  uint32_t iConfirmedChars_ = 2;
  uint32_t iCursorPosition_ = 2;
  bool imeEnabled_ = false;
  bool ctrlDown_ = false, altDown_ = false, shiftDown_ = false, windowsDown_ = false;
  bool resettingText_ = false;
  bool keyboardVisible_ = false;
  // The toolkit reports the caret after the change; it belongs to the change.
  bool selectionFromChange_ = false;
  std::atomic<double> lastKeyStrokeTime_{0};
  std::atomic<bool> viewScrolled_{false};
  // virtualTextViewCache: the composition kept while the special keys show.
  std::optional<std::string> cachedText_;
  std::shared_ptr<platform::ui::Toolbar> imeToolbar_;
  std::shared_ptr<platform::ui::SegmentedControl> imeSegmentedControl_;
  std::shared_ptr<platform::ui::BarButtonItem> keyboardTextField_, imeSendDoneItem_;
  platform::ui::Size oldContentSize_;
  platform::ui::Point initialContentOffset_;
  double maxTextViewHeight_ = 120;
  bool updatingAutocorrectionType_ = false;
  double lastTextViewAdjustmentTime_ = 0;
  platform::MainLoop::TimerId resetTimer_ = 0;
  std::shared_ptr<ExtendedKeysPanel> extendedKeysView_;
  std::shared_ptr<FunctionKeyViewController> functionKeys_;
  std::shared_ptr<PageKeyViewController> pageKeys_;
  // Shows the panel's view over the toolbar, or takes it away.
  void placeKeyPanel(platform::ui::ViewController& panel, bool fullWidth);
};
