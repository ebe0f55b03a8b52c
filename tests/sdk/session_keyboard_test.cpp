// The keyboard manager's key events: the action table, sticky modifiers, the
// reading-direction toggle, the input-method key per locale, typing through
// the hidden text view (word boundaries, autocorrection, Backspace, Return,
// Shift, no-break space), caret keys, Backspace bursts and the edit menu.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "input_support.h"
#include "recording_screen.h"
#include "sdk/device_details.h"

namespace {

using inputtest::sent;
using V = std::vector<std::string>;
namespace ui = platform::ui;

int gPauses = 0;
void countPause(uint64_t ms) {
  EXPECT_EQ(ms, 10u);
  ++gPauses;
}

class SessionKeyboard : public inputtest::InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    makeView();
    SessionKeyboardManager::resetRTLStateForTesting();
    ZoxSdkDevice::setPreferredLocalization("en");
    savedCalls_ = SessionKeyboard_calls();
    SessionKeyboard_calls().pause = countPause;
    gPauses = 0;
    tv().setHidden(false);
    root->view().addSubview(keyboard->virtualTextViewHandle());
    ASSERT_TRUE(tv().becomeFirstResponder());
  }
  void TearDown() override {
    SessionKeyboard_calls() = savedCalls_;
    ZoxSdkDevice::setPreferredLocalization("");
    InputTest::TearDown();
  }
  SessionTextView& tv() { return keyboard->virtualTextView(); }
  void type(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
      size_t n = 1;
      while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
      tv().insertText(s.substr(i, n));
      i += n;
    }
  }
  SessionKeyboardCalls savedCalls_{};
};

TEST_F(SessionKeyboard, ActionTableSendsItsKeystrokes) {
  struct Case {
    const char* action;
    V expected;
  } cases[] = {
      {"keyboardESCAction:", {"key 27 0 0"}},
      {"keyboardTabAction:", {"key 9 0 0"}},
      {"keyboardControlXAction:", {"mod 4 down", "key 120 0 4096", "mod 4 up"}},
      {"keyboardControlCAction:", {"mod 4 down", "key 99 0 4096", "mod 4 up"}},
      {"keyboardControlPAction:", {"mod 4 down", "key 112 0 4096", "mod 4 up"}},
      {"keyboardAltTabAction:", {"mod 8 down", "key 9 48 2048", "mod 8 up"}},
      {"keyboardControlEscapeAction:", {"mod 4 down", "key 27 53 4096", "mod 4 up"}},
      {"keyboardControlAltDeleteAction:", {"mod 4 down", "mod 8 down", "key 57 117 6144", "mod 8 up", "mod 4 up"}},
      {"keyboardAltEscapeAction:", {"mod 8 down", "key 27 0 2048", "mod 8 up"}},
      {"keyboardAltF4Action:", {"mod 8 down", "key 0 118 2048", "mod 8 up"}},
      {"keyboardAltAction:", {"mod 8 down", "mod 8 up"}},
      {"keyboardDeleteAction:", {"key 57 117 0"}},
      {"keyboardPageDownAction:", {"key 59 121 0"}},
      {"keyboardF1Action:", {"key 11 122 0"}},
      {"keyboardF11Action:", {"key 35 103 0"}},
      {"keyboardF17Action:", {"key 42 64 0"}},
      {"keyboardF20Action:", {"key 45 90 0"}},
      {"sessionMenuController:keyboardCRAction:", {"key 3 76 0"}},
      {"keyboardWindowsKeyDAction:", {"mod 64 down", "key 100 0 256", "mod 64 up"}},
  };
  for (const Case& c : cases) {
    type("ab");
    EXPECT_TRUE(keyboard->performAction(c.action)) << c.action;
    sent();
    EXPECT_EQ(tv().text(), "    ") << c.action;  // every action resets the text view
  }
  for (const Case& c : cases) {
    keyboard->performAction(c.action);
    EXPECT_EQ(sent(), c.expected) << c.action;
  }
  EXPECT_FALSE(keyboard->performAction("keyboardNoSuchAction:"));
  // 43 table actions, each with its own log line, plus the toggle and the input-method key: 45.
  const auto& table = SessionKeyboardManager::keyActions();
  EXPECT_EQ(table.size(), 43u);
  std::set<std::string> names, logs;
  for (const auto& a : table) {
    names.insert(a.name);
    logs.insert(a.logLine);
    EXPECT_EQ(std::string(a.logLine).rfind("Sending ", 0), 0u) << a.name;
    EXPECT_TRUE(a.character || a.keyCode || a.modifierChar) << a.name;
  }
  EXPECT_EQ(names.size(), 43u);
  EXPECT_EQ(logs.size(), 43u);
  EXPECT_EQ(std::string(table[13].logLine), "Sending Alt Escape.");
  EXPECT_EQ(std::string(table.back().logLine), "Sending Windows+D [minimize].");
  // The sticky column: F1 to F12 take latched modifiers, F13 on do not.
  for (const auto& a : table) {
    std::string n = a.name;
    if (n == "keyboardF12Action:" || n == "keyboardHomeAction:" || n == "keyboardESCAction:") { EXPECT_TRUE(a.sticky) << n; }
    if (n == "keyboardF13Action:" || n == "keyboardAltAction:" || n == "keyboardControlCAction:") {
      EXPECT_FALSE(a.sticky) << n;
    }
  }
  // Without an engine window nothing leaves.
  Wnd_clearCurrent(&engineWindow);
  keyboard->keyboardESCAction();
  keyboard->keyboardRTLAction();
  EXPECT_EQ(sent(), V{});
}

TEST_F(SessionKeyboard, StickyModifiersApplyOnceExceptShift) {
  struct Case {
    const char* what;
    bool ctrl, alt, shift;
    const char* action;
    V expected;
  } cases[] = {
      {"Ctrl Esc", true, false, false, "keyboardESCAction:", {"mod 4 down", "key 27 0 4096", "mod 4 up"}},
      {"Alt Tab gets its key code", false, true, false, "keyboardTabAction:", {"mod 8 down", "key 9 48 2048", "mod 8 up"}},
      {"Ctrl Alt Home", true, true, false, "keyboardHomeAction:", {"mod 8 down", "key 55 115 6144", "mod 8 up"}},
      {"Shift F5", false, false, true, "keyboardF5Action:", {"mod 5 down", "key 15 96 512", "mod 5 up"}},
      {"Ctrl Shift Tab", true, false, true, "keyboardTabAction:", {"mod 5 down", "key 9 48 4608", "mod 5 up"}},
      {"not sticky", true, true, false, "keyboardF13Action:", {"key 38 105 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.ctrl) keyboard->keyboardControlToggleAction();
    if (c.alt) keyboard->keyboardAltToggleAction();
    if (c.shift) keyboard->keyboardShiftToggleAction();
    keyboard->performAction(c.action);
    EXPECT_EQ(sent(), c.expected);
    std::string n = c.action;
    bool sticky = n != "keyboardF13Action:";
    EXPECT_EQ(keyboard->isCtrlDown(), c.ctrl && !sticky);
    EXPECT_EQ(keyboard->isAltDown(), c.alt && !sticky);
    EXPECT_EQ(keyboard->shiftDown(), c.shift);  // Shift stays until toggled again
    if (c.shift) keyboard->keyboardShiftToggleAction();
    if (!sticky) {
      if (c.ctrl) keyboard->keyboardControlToggleAction();
      if (c.alt) keyboard->keyboardAltToggleAction();
    }
  }
  // A toolbar key with Ctrl and Shift latched carries both bits, and no modifier keys.
  keyboard->keyboardControlToggleAction();
  keyboard->keyboardShiftToggleAction();
  keyboard->keyboardToolbarKey(0x10061, 0);
  keyboard->keyboardToolbarKey('x', 7);
  EXPECT_EQ(sent(), (V{"key 97 0 4608", "key 120 7 512"}));
  EXPECT_FALSE(keyboard->isCtrlDown());
}

TEST_F(SessionKeyboard, DirectionToggleAndInputMethodKeyPerLocale) {
  for (int i = 0; i < 3; ++i) keyboard->keyboardRTLAction();
  EXPECT_EQ(sent(), (V{"mod 4 down", "mod 6 down", "mod 6 up", "mod 4 up", "mod 4 down", "mod 5 down", "mod 5 up",
                       "mod 4 up", "mod 4 down", "mod 6 down", "mod 6 up", "mod 4 up"}));
  struct Case {
    const char* locale;
    bool supportsIME;
    V expected;
  } cases[] = {
      {"ja", true, {"mod 69 down", "mod 69 up"}},
      {"ko", true, {"mod 53 down", "mod 53 up"}},
      {"KO", true, {"mod 8 down", "mod 5 down", "mod 5 up", "mod 8 up"}},
      {"zh_CN", false, {"mod 4 down", "key 32 0 0", "mod 4 up"}},
      // The locale test's Chinese is Chinese for the key too.
      {"zh-Hans", true, {"mod 4 down", "key 32 0 0", "mod 4 up"}},
      {"zh-hans", true, {"mod 8 down", "mod 5 down", "mod 5 up", "mod 8 up"}},
      {"en", false, {"mod 8 down", "mod 5 down", "mod 5 up", "mod 8 up"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    ZoxSdkDevice::setPreferredLocalization(c.locale);
    EXPECT_EQ(SessionKeyboardManager::currentLanguageSettingSupportsIME(), c.supportsIME);
    keyboard->keyboardControlToggleAction();  // not applied to the input-method key
    keyboard->keyboardIMEAction();
    keyboard->keyboardControlToggleAction();
    EXPECT_EQ(sent(), c.expected);
  }
}

TEST_F(SessionKeyboard, TypingThroughTheHiddenTextView) {
  // Letters stay until a word boundary; the space sends and resets.
  type("ab");
  EXPECT_EQ(tv().text(), "  ab  ");
  EXPECT_EQ(keyboard->iCursorPosition(), 4u);
  type(" ");
  EXPECT_EQ(sent(), (V{"key 97 0 0", "key 98 0 0", "key 32 0 0"}));
  EXPECT_EQ(tv().text(), "    ");

  // Autocorrection of a three-letter word from its second letter on.
  type("teh");
  sent();
  ASSERT_TRUE(tv().replaceRange({2, 3}, "the"));
  EXPECT_EQ(sent(), (V{"key 8 0 0", "key 8 0 0", "key 104 0 0", "key 101 0 0"}));
  EXPECT_EQ(tv().text(), "    ");

  // Backspace on the empty view.
  ASSERT_FALSE(tv().deleteBackward());
  EXPECT_EQ(sent(), V{"key 8 0 0"});
  EXPECT_EQ(tv().text(), "    ");
  EXPECT_EQ(tv().selectedRange(), (ui::TextRange{2, 0}));
  // Backspace over a typed letter goes through the view's text.
  type("q");
  ASSERT_TRUE(tv().deleteBackward());
  EXPECT_EQ(sent(), (V{"key 113 0 0", "key 8 0 0"}));

  // A new line with Ctrl latched is Ctrl+Return, and unlatches Ctrl.
  keyboard->resetText();
  keyboard->keyboardControlToggleAction();
  type("\n");
  EXPECT_EQ(sent(), (V{"mod 4 down", "key 13 0 4096", "mod 4 up"}));
  EXPECT_FALSE(keyboard->isCtrlDown());
  type("\n");
  EXPECT_EQ(sent(), V{"key 13 0 0"});

  // Shift swaps the case of letters and stays latched.
  keyboard->keyboardShiftToggleAction();
  type("aA1\xC3\xA9");
  EXPECT_EQ(sent(), (V{"key 65 0 0", "key 97 0 0", "key 49 0 0", "key 201 0 0"}));
  EXPECT_TRUE(keyboard->shiftDown());
  keyboard->keyboardShiftToggleAction();

  // The latched system key sends the command bit, as system-key+D does.
  keyboard->keyboardWindowsToggleAction();
  type("d");
  EXPECT_EQ(sent(), (V{"mod 64 down", "key 100 0 256", "mod 64 up"}));
  EXPECT_FALSE(keyboard->windowsDown());

  // A no-break space is the input-method key, and no character.
  type("\xC2\xA0");
  EXPECT_EQ(sent(), (V{"mod 8 down", "mod 5 down", "mod 5 up", "mod 8 up"}));
  EXPECT_EQ(tv().text(), "    ");

  // Text that lost its margins is not read; the view resets.
  tv().setText("ab");
  keyboard->textViewDidChange(tv());
  EXPECT_EQ(sent(), V{});
  EXPECT_EQ(tv().text(), "    ");
}

TEST_F(SessionKeyboard, CaretMovesBecomeArrowKeys) {
  struct Case {
    const char* what;
    ui::TextRange selection;  // with "abc" typed the caret was at 5
    V expected;
    bool reset;
  } cases[] = {
      {"select one forward", {5, 1}, {"mod 5 down", "key 0 124 512", "mod 5 up"}, true},
      {"select two forward", {5, 2}, {"mod 5 down", "key 0 125 512", "mod 5 up"}, true},
      {"unchanged", {5, 0}, {}, true},
      {"one left", {4, 0}, {"key 0 123 0"}, true},
      {"one left selecting", {4, 1}, {}, false},
      {"one right", {6, 0}, {"key 0 124 0"}, true},
      {"to the start", {2, 0}, {"key 0 126 0"}, true},
      {"select to the start", {2, 3}, {"mod 5 down", "key 0 126 512", "mod 5 up"}, true},
      {"select inside", {2, 1}, {}, true},
      {"far right", {7, 0}, {"key 0 125 0"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    keyboard->resetText();
    type("abc");
    EXPECT_EQ(sent(), (V{"key 97 0 0", "key 98 0 0", "key 99 0 0"}));
    ASSERT_EQ(keyboard->iCursorPosition(), 5u);
    tv().setSelectedRange(c.selection);
    keyboard->textViewDidChangeSelection(tv());
    EXPECT_EQ(sent(), c.expected);
    driver.runPending();
    EXPECT_EQ(tv().text(), c.reset ? "    " : "  abc  ");
  }
}

TEST_F(SessionKeyboard, BackspaceBurstsPauseAfterEveryTenth) {
  struct Case {
    const char* word;
    int backspaces;
    int pauses;
  } cases[] = {{"abcdefghi", 9, 0}, {"abcdefghij", 10, 1}, {"abcdefghijklmno", 15, 1}, {"abcdefghijklmnopqrst", 20, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    keyboard->resetText();
    type(c.word);
    sent();
    gPauses = 0;
    ASSERT_TRUE(tv().replaceRange({2, std::string(c.word).size()}, "z"));
    auto lines = sent();
    ASSERT_EQ(lines.size(), size_t(c.backspaces) + 1);
    for (int i = 0; i < c.backspaces; ++i) EXPECT_EQ(lines[size_t(i)], "key 8 0 0");
    EXPECT_EQ(lines.back(), "key 122 0 0");
    EXPECT_EQ(gPauses, c.pauses);
  }
}

class InputScreen : public RecordingScreen {
 public:
  RXPSessionEAGLView* sessionInputView() override { return view; }
  RXPSessionEAGLView* view = nullptr;
};

TEST_F(SessionKeyboard, EditMenuSendsCopyAndCutToTheSession) {
  InputScreen screen;
  auto& app = ZoxSdkAppDelegate::sharedInstance();
  app.setSessionViewController(&screen);
  using C = SessionTextView::EditCommand;
  // No input view yet: nothing is sent.
  EXPECT_FALSE(tv().canPerformAction(C::Copy));
  EXPECT_EQ(sent(), V{});
  screen.view = view.get();
  EXPECT_FALSE(tv().canPerformAction(C::Copy));
  EXPECT_FALSE(tv().canPerformAction(C::Cut));
  EXPECT_FALSE(tv().canPerformAction(C::Paste));
  EXPECT_EQ(sent(), (V{"mod 4 down", "key 99 8 4096", "mod 4 up", "mod 4 down", "key 120 7 4096", "mod 4 up"}));
  app.setSessionViewController(nullptr);

  // Touching a tall text view turns its scrolling on.
  EXPECT_FALSE(tv().scrollEnabled());
  tv().setFrame({0, 0, 300, 40});
  tv().touchesBegan({});
  EXPECT_FALSE(tv().scrollEnabled());
  tv().setFrame({0, 0, 300, 47});
  tv().touchesBegan({});
  EXPECT_TRUE(tv().scrollEnabled());
}

}  // namespace

namespace {

// A session whose window has a hardware keyboard (a desktop's): the hidden
// text view takes the keys once shown, and they reach the session.
class SessionHardwareKeyboard : public inputtest::InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    makeView();
  }
};

TEST_F(SessionHardwareKeyboard, KeysPressedReachTheSessionThroughTheHiddenTextView) {
  // Without a keyboard attached there is nothing to show; a key finds no taker.
  EXPECT_FALSE(keyboard->bluetoothKeyboardPresent());
  EXPECT_FALSE(window.pressKey("h"));
  window.setHardwareKeyboardAttached(true);
  ASSERT_TRUE(keyboard->bluetoothKeyboardPresent());
  ASSERT_TRUE(keyboard->showKeyboard());
  keyboard->resetText();
  EXPECT_EQ(window.firstResponder(), &keyboard->virtualTextView());
  EXPECT_EQ(keyboard->virtualTextView().superview(), view.get());
  EXPECT_TRUE(keyboard->virtualTextView().hidden());
  EXPECT_FALSE(window.keyboardVisible());  // no soft keyboard over the session
  // Shown again: still the one responder, not added twice.
  ASSERT_TRUE(keyboard->showKeyboard());
  EXPECT_EQ(std::count_if(view->subviews().begin(), view->subviews().end(),
                          [&](const auto& v) { return v.get() == &keyboard->virtualTextView(); }),
            1);
  sent();
  EXPECT_TRUE(window.pressKey("q"));
  EXPECT_TRUE(window.pressKey("Backspace"));
  EXPECT_EQ(sent(), (V{"key 113 0 0", "key 8 0 0"}));
}

}  // namespace
