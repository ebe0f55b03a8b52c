// Input-method composition on the keyboard manager: the decision table of
// the composition field, Send and Done, Return and Backspace, the segment
// switch that keeps the composition, and the field's growth, with the
// window's keyboard notifications and a session scroll view.
#include <gtest/gtest.h>

#include "input_support.h"
#include "platform/device_environment.h"
#include "platform/ui/font.h"
#include "sdk/device_details.h"
#include "sdk/input/keyboard_toolbar.h"

namespace {

namespace ui = platform::ui;
using V = std::vector<std::string>;
using inputtest::sent;

class InputMethodTest : public inputtest::InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    platform::DeviceEnvironment::current().setIdiom(platform::UserInterfaceIdiom::Pad);
    ZoxSdkDevice::setPreferredLocalization("en");
    ZoxSdkSettings::sharedInstance().initKeyboardOptions();
    makeView();
    session.host = &root->view();
    session.scroll = &scroll;
    keyboard->createTextView();
    keyboard->showKeyboard();
    settle();
    sent();
  }
  void TearDown() override {
    ZoxSdkDevice::setPreferredLocalization("");
    InputTest::TearDown();
  }
  void settle() { wait(400); }
  SessionTextView& tv() { return keyboard->virtualTextView(); }
  KeyboardToolbar& bar() { return *keyboard->specialKeysToolbar(); }
  // The special-keys toolbar's "T" segment, as a person taps it.
  void enterComposition() {
    ASSERT_TRUE(bar().segmentedControl()->userSelect(1));
    settle();
    ASSERT_TRUE(keyboard->imeEnabled());
  }
  int buttonTag() { return keyboard->imeSendDoneItem()->tag(); }
  ui::Button& sendDone() { return dynamic_cast<ui::Button&>(*keyboard->imeSendDoneItem()->customView()); }
  // Typing as the platform does it: the selection replaced.
  bool type(const std::string& s) { return tv().replaceRange(tv().selectedRange(), s); }

  ui::ScrollView scroll;
};

TEST_F(InputMethodTest, EachRowOfTheDecisionTable) {
  const std::string nbsp = "\xC2\xA0";
  struct Row {
    const char* field;  // the field's text before
    ui::TextRange range;
    std::string input;
    V keys;
    bool allowed;
    int button;
    const char* after;
    bool modeAfter;
  } rows[] = {
      // Empty: one space, or nothing at all (it gets the space first).
      {" ", {1, 0}, "a", {}, true, 12, " a", true},
      {"", {0, 0}, "a", {}, true, 12, " a", true},
      {" ", {1, 0}, "\n", {}, true, 12, "\n", true},
      {" ", {0, 1}, "", {"key 8 0 0"}, false, 13, " ", true},
      {" ", {1, 0}, nbsp, {}, false, 13, "    ", false},
      // One character.
      {"x", {1, 0}, "a", {}, true, 12, "xa", true},
      {"x", {1, 0}, "\n", {}, true, 12, "x\n", true},
      {"x", {0, 1}, "", {}, false, 13, " ", true},
      {"x", {1, 0}, nbsp, {"key 120 0 0"}, false, 13, "    ", false},
      // More.
      {" xy", {3, 0}, "a", {}, true, 12, " xya", true},
      {" xy", {2, 1}, "", {}, true, 12, " x", true},
      {" xy", {3, 0}, "\n", {}, true, 12, "xy\n", true},
      {" xy", {3, 0}, nbsp, {"key 120 0 0", "key 121 0 0"}, false, 13, "    ", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.field) + " / " + r.input);
    enterComposition();
    tv().setText(r.field);
    EXPECT_EQ(tv().replaceRange(r.range, r.input), r.allowed);
    EXPECT_EQ(sent(), r.keys);
    EXPECT_EQ(tv().text(), r.after);
    EXPECT_EQ(buttonTag(), r.button);
    EXPECT_EQ(keyboard->imeEnabled(), r.modeAfter);
    EXPECT_EQ(sendDone().selected(), r.button == 12);
    if (!r.modeAfter) {
      // Accepting leaves the mode for the special keys while the keyboard is
      // up; the field is back to plain typing.
      EXPECT_TRUE(keyboard->imeToolbar()->hidden());
      EXPECT_FALSE(bar().hidden());
      EXPECT_EQ(bar().segmentedControl()->selectedSegmentIndex(), 0);
      continue;
    }
    // Leave the mode for the next row: Send, then Done.
    keyboard->imeDoneButtonAction(&sendDone());
    if (keyboard->imeEnabled()) keyboard->imeDoneButtonAction(&sendDone());
    sent();
    ASSERT_FALSE(keyboard->imeEnabled());
  }
}

TEST_F(InputMethodTest, SendDoneReturnAndBackspace) {
  enterComposition();
  EXPECT_FALSE(keyboard->imeToolbar()->hidden());
  EXPECT_TRUE(bar().hidden());
  EXPECT_EQ(tv().text(), " ");
  EXPECT_TRUE(tv().isVisible());
  // The field sits in its toolbar right above the keyboard.
  const ui::Rect kb = window.keyboardFrame();
  EXPECT_DOUBLE_EQ(keyboard->imeToolbar()->frame().maxY(), kb.minY());
  // Field and Send/Done both fit the bar, the button right of the field.
  const ui::Rect field = tv().convertRect(tv().bounds(), nullptr);
  const ui::Rect button = sendDone().convertRect(sendDone().bounds(), nullptr);
  EXPECT_GT(field.size.width, 500);
  EXPECT_LE(field.maxX(), button.minX());
  EXPECT_LE(button.maxX(), 1024);

  // Backspace in an empty field: one Backspace, the field unchanged.
  EXPECT_FALSE(tv().deleteBackward());
  EXPECT_EQ(sent(), V{"key 8 0 0"});
  EXPECT_EQ(tv().text(), " ");

  // Two characters compose locally; Send sends them and shows Done.
  ASSERT_TRUE(type("\xE6\x97\xA5"));
  ASSERT_TRUE(type("\xE6\x9C\xAC"));
  EXPECT_EQ(sent(), V{});
  EXPECT_EQ(buttonTag(), 12);
  EXPECT_EQ(keyboard->copyTextFromVirtualTextView(), " \xE6\x97\xA5\xE6\x9C\xAC");
  ASSERT_TRUE(driver.tap(&sendDone()));
  EXPECT_EQ(sent(), (V{"key 26085 0 0", "key 26412 0 0"}));
  EXPECT_EQ(tv().text(), " ");
  EXPECT_EQ(buttonTag(), 13);
  EXPECT_FALSE(sendDone().selected());
  EXPECT_TRUE(keyboard->imeEnabled());

  // A Return is kept in the composition and sent as 13.
  ASSERT_TRUE(type("a"));
  ASSERT_TRUE(type("\n"));
  ASSERT_TRUE(type("b"));
  EXPECT_EQ(tv().text(), "a\nb");
  EXPECT_EQ(sent(), V{});
  keyboard->imeDoneButtonAction(&sendDone());
  EXPECT_EQ(sent(), (V{"key 97 0 0", "key 13 0 0", "key 98 0 0"}));

  // Done with nothing to send leaves the mode for the special keys.
  ASSERT_TRUE(driver.tap(&sendDone()));
  EXPECT_EQ(sent(), V{});
  EXPECT_FALSE(keyboard->imeEnabled());
  EXPECT_TRUE(keyboard->imeToolbar()->hidden());
  EXPECT_FALSE(bar().hidden());
  EXPECT_EQ(tv().text(), "    ");
  // Plain typing again: keys go straight on.
  ASSERT_TRUE(tv().replaceRange(tv().selectedRange(), "q"));
  EXPECT_EQ(sent(), V{"key 113 0 0"});
}

// A desktop's window draws no keyboard (height 0): the session's inset is
// then the toolbar's alone while the keyboard is up, which must not read as
// a keyboard gone. Send, then Done, leaves the special keys showing.
TEST_F(InputMethodTest, DoneWithAKeyboardDrawnNoTallerThanNothingGoesBackToTheSpecialKeys) {
  keyboard->hideKeyboard();
  settle();
  window.setKeyboardHeight(0);
  keyboard->showKeyboard();
  settle();
  ASSERT_TRUE(keyboard->isKeyboardVisible());
  enterComposition();
  ASSERT_TRUE(type("x"));
  EXPECT_DOUBLE_EQ(scroll.contentInset().bottom, keyboard->imeToolbar()->frame().size.height);
  ASSERT_TRUE(driver.tap(&sendDone()));  // Send
  EXPECT_EQ(sent(), V{"key 120 0 0"});
  ASSERT_TRUE(driver.tap(&sendDone()));  // Done
  settle();
  EXPECT_FALSE(keyboard->imeEnabled());
  EXPECT_TRUE(keyboard->imeToolbar()->hidden());
  EXPECT_FALSE(bar().hidden());
  EXPECT_GT(scroll.contentInset().bottom, 0) << "the toolbar keeps its room";
}

TEST_F(InputMethodTest, TheSegmentSwitchKeepsTheComposition) {
  enterComposition();
  ASSERT_TRUE(type("x"));
  ASSERT_TRUE(type("y"));
  // To the special keys: nothing is sent, the composition is kept.
  ASSERT_TRUE(keyboard->imeSegmentedControl()->userSelect(0));
  EXPECT_FALSE(keyboard->imeEnabled());
  EXPECT_TRUE(keyboard->imeToolbar()->hidden());
  EXPECT_FALSE(bar().hidden());
  EXPECT_EQ(tv().text(), "    ");
  EXPECT_EQ(keyboard->copyTextFromVirtualTextView(), " xy");
  EXPECT_EQ(sent(), V{});
  // And back: the composition returns and Send sends it.
  ASSERT_TRUE(bar().segmentedControl()->userSelect(1));
  EXPECT_TRUE(keyboard->imeEnabled());
  EXPECT_EQ(tv().text(), " xy");
  EXPECT_EQ(keyboard->imeSegmentedControl()->selectedSegmentIndex(), 1);
  keyboard->imeDoneButtonAction(&sendDone());
  EXPECT_EQ(sent(), (V{"key 120 0 0", "key 121 0 0"}));
  // The keyboard going away while the field has it keeps the mode; a field
  // that lost it ends the mode.
  settle();
  keyboard->keyboardDidHide(platform::Notification{});
  EXPECT_TRUE(keyboard->imeEnabled());
  EXPECT_FALSE(keyboard->imeToolbar()->hidden());
  EXPECT_DOUBLE_EQ(scroll.contentInset().bottom, keyboard->imeToolbar()->frame().size.height);
  tv().resignFirstResponder();
  keyboard->keyboardDidHide(platform::Notification{});
  EXPECT_FALSE(keyboard->imeEnabled());
  EXPECT_TRUE(keyboard->imeToolbar()->hidden());
}

TEST_F(InputMethodTest, TheFieldGrowsInStepsUpToItsLimitThenScrolls) {
  const double line = ui::lineHeight(ui::Font::system(20));
  ASSERT_GE(line, 20);  // each new line is a step the field follows
  struct Case {
    platform::UserInterfaceIdiom idiom;
    double limit;
  } cases[] = {{platform::UserInterfaceIdiom::Pad, 120}, {platform::UserInterfaceIdiom::Phone, 70}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    platform::DeviceEnvironment::current().setIdiom(c.idiom);
    keyboard.reset();
    keyboard = std::make_unique<SessionKeyboardManager>(&session);
    session.keyboard = keyboard.get();
    keyboard->createTextView();
    EXPECT_DOUBLE_EQ(keyboard->maxTextViewHeight(), c.limit);
    keyboard->showKeyboard();
    settle();
    enterComposition();
    const double toolbarTop = keyboard->imeToolbar()->frame().minY();
    const double inset = scroll.contentInset().bottom;
    // One line, however long: less than a step, the height stays.
    ASSERT_TRUE(type("abc"));
    EXPECT_DOUBLE_EQ(tv().frame().size.height, 46);
    EXPECT_DOUBLE_EQ(keyboard->imeToolbar()->frame().minY(), toolbarTop);
    // Line by line the field, its toolbar and the inset grow together, up to the limit.
    double h = 46;
    for (int lines = 2; lines <= 6; ++lines) {
      ASSERT_TRUE(type("\nabc"));
      const double now = tv().frame().size.height;
      EXPECT_GE(now, h);
      EXPECT_LE(now, c.limit);
      h = now;
    }
    EXPECT_DOUBLE_EQ(h, c.limit);
    EXPECT_DOUBLE_EQ(keyboard->imeToolbar()->frame().minY(), toolbarTop - (c.limit - 46));
    EXPECT_DOUBLE_EQ(keyboard->imeToolbar()->frame().size.height, 58 + c.limit - 46);
    EXPECT_DOUBLE_EQ(scroll.contentInset().bottom, inset + c.limit - 46);
    // Past the limit the field scrolls: the caret's line is in view.
    EXPECT_GT(tv().contentOffset().y, 0);
    if (c.idiom == platform::UserInterfaceIdiom::Phone) { EXPECT_TRUE(tv().scrollEnabled()); }
    // Sending empties it back to the least height and the toolbar's own.
    keyboard->imeDoneButtonAction(&sendDone());
    EXPECT_DOUBLE_EQ(tv().frame().size.height, 46);
    EXPECT_DOUBLE_EQ(keyboard->imeToolbar()->frame().minY(), toolbarTop);
    EXPECT_DOUBLE_EQ(scroll.contentInset().bottom, inset);
    sent();
    keyboard->imeDoneButtonAction(&sendDone());
    keyboard->hideKeyboard();
    settle();
  }
}

}  // namespace
