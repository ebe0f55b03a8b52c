// The host's keyboard requests on the keyboard manager (the value tables
// onto the hidden text view, the edit field and the last touch, the toolbar
// rule per device, flags alone, scrolling above the keyboard) and the
// keyboard state reported back, through the window's keyboard notifications.
#include <gtest/gtest.h>

#include "input_support.h"
#include "platform/device_environment.h"
#include "sdk/mpvc_senders.h"
#include "sdk/device_details.h"
#include "sdk/input/keyboard_toolbar.h"

namespace {

namespace ui = platform::ui;
using Dict = sdk::RequestDictionary;

// Both recorders append to this one list, so a test can check the order of state and viewport
// posts as well as their content.
std::vector<std::string> gPosts;
// Turns one state post into comparable text: the constant and flags in hex, the rest in decimal,
// for example "state 0x70000 2 0x6 0 1". The longest possible line is 41 characters, well within
// the buffer.
void recordState(uint32_t constant, uint16_t type, uint16_t flags, uint16_t caps, uint16_t ret) {
  char b[96];
  std::snprintf(b, sizeof b, "state 0x%x %u 0x%x %u %u", constant, type, flags, caps, ret);
  gPosts.push_back(b);
}
void recordViewport() { gPosts.push_back("viewport"); }

class KeyboardRequestsTest : public inputtest::InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    auto& env = platform::DeviceEnvironment::current();
    env.setIdiom(platform::UserInterfaceIdiom::Pad);
    // The portrait height of 1024 points is what the keyboard-top sums in these tests start from.
    env.setScreen({768, 1024}, 2);
    env.setStatusBarOrientation(platform::InterfaceOrientation::Portrait);
    makeView();
    // The toolbar is expected to be a subview of this host view, so it is set before any keyboard
    // request.
    session.host = &root->view();
    ZoxSdkDevice::setPreferredLocalization("en");
    ZoxSdkSettings::sharedInstance().initKeyboardOptions();
    ZoxSdkSettings::sharedInstance().setAutomaticKeyboard(true);
    // The senders are shared by the whole process, so they are copied before being replaced and
    // TearDown can put them back.
    savedSenders_ = MPVC_senders();
    MPVC_senders().keyboardStateChanged = recordState;
    MPVC_senders().viewportChanged = recordViewport;
    // Cleared last, so that posts made during the set-up are not counted.
    gPosts.clear();
  }
  // The senders go back before the base class tears down, so a post made from there no longer
  // reaches the recorders.
  void TearDown() override {
    MPVC_senders() = savedSenders_;
    ZoxSdkDevice::setPreferredLocalization("");
    InputTest::TearDown();
  }
  SessionTextView& tv() { return keyboard->virtualTextView(); }
  KeyboardToolbar& bar() { return *keyboard->specialKeysToolbar(); }
  // The keyboard's animation: will-show, then did-show after it.
  void settle() { wait(400); }
  MPVCSenders savedSenders_{};
};

TEST_F(KeyboardRequestsTest, EditFieldAndLastTouchDecideTheKeyboard) {
  const Dict field{{"kybdflags", int32_t(0xA)}, {"left", int32_t(100)}, {"top", int32_t(600)},
                   {"right", int32_t(300)}, {"bottom", int32_t(640)}};
  // No touch yet: the rectangle is stored, the keyboard stays down.
  keyboard->showKeyboardwithScroll(&field);
  // The origin moves 5 points up and left while the far edges stay: x = 100 - 5, y = 600 - 5,
  // width = 300 - 100 + 5, height = 640 - 600 + 5.
  EXPECT_EQ(session.editField, (ui::Rect{95, 595, 205, 45}));
  EXPECT_FALSE(keyboard->isKeyboardVisible());
  EXPECT_FALSE(tv().isFirstResponder());

  // After a touch it shows; the scroll point (below the keyboard top) is kept.
  session.lastTouch = {150, 900};
  // On this tablet the keyboard top is at 632, so a y of 700 would be covered and needs scrolling.
  session.scrollPoint = {0, 700};
  keyboard->showKeyboardwithScroll(&field);
  EXPECT_TRUE(keyboard->isKeyboardVisible());
  EXPECT_TRUE(tv().isFirstResponder());
  EXPECT_TRUE(keyboard->shouldScrollViewInKeyboardDidShow());
  // The rectangle starts at the scroll point with a fixed size of 10 x 30; it does not take the
  // size of the edit field.
  EXPECT_EQ(keyboard->textFieldRect(), (ui::Rect{0, 700, 10, 30}));
  // A touch above the scroll point is where to scroll: above the keyboard top, no scroll.
  session.lastTouch = {150, 500};
  // The touch at 500 lies above the scroll point at 700 and replaces it as the target; 500 is less
  // than 632, so nothing is covered.
  keyboard->showKeyboardwithScroll(&field);
  EXPECT_FALSE(keyboard->shouldScrollViewInKeyboardDidShow());

  // Inside-out fields and missing dictionaries are empty: shown, no rectangle, no scroll.
  const Dict insideOut[] = {
      {{"kybdflags", int32_t(0xA)}, {"left", int32_t(300)}, {"top", int32_t(600)}, {"right", int32_t(100)},
       {"bottom", int32_t(640)}},
      {{"kybdflags", int32_t(0xA)}, {"left", int32_t(100)}, {"top", int32_t(640)}, {"right", int32_t(300)},
       {"bottom", int32_t(600)}},
      {{"kybdflags", int32_t(0xA)}, {"left", INT32_MIN}, {"top", INT32_MIN}, {"right", INT32_MAX},
       {"bottom", INT32_MAX}},
  };
  // Only the first two entries are inverted, one in x and one in y. The third is a valid field and
  // is checked after the loop.
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // A non-empty start value and a hidden keyboard make sure that the empty rectangle and the
    // visible keyboard come from this request.
    session.editField = {1, 1, 1, 1};
    keyboard->hideKeyboard();
    keyboard->showKeyboardwithScroll(&insideOut[i]);
    EXPECT_TRUE(keyboard->isKeyboardVisible());
    EXPECT_EQ(session.editField, ui::Rect{});
    EXPECT_FALSE(keyboard->shouldScrollViewInKeyboardDidShow());
  }
  // The widest field the host can name stays finite.
  keyboard->showKeyboardwithScroll(&insideOut[2]);
  // The width is 4294967295 + 5 = 4294967300, which does not fit in 32 bits, so the edges have to
  // be subtracted as doubles.
  EXPECT_DOUBLE_EQ(session.editField.size.width, double(INT32_MAX) - double(INT32_MIN) + 5);
  // A missing dictionary still shows the keyboard, whereas setKeyboardFlags(0) hides it. The flags
  // read back as 0, not as the 0xA of the request before.
  keyboard->showKeyboardwithScroll(nullptr);
  EXPECT_TRUE(keyboard->isKeyboardVisible());
  EXPECT_EQ(keyboard->keyboardWithScroll().kybdflags, 0);
}

TEST_F(KeyboardRequestsTest, ValueTablesOntoTheTextView) {
  struct Type {
    int32_t code;
    ui::KeyboardType type;
    // What getKybdType gives back. It differs from the code sent when that code falls back to
    // Default: 0, 1, 10 and -7 all come back as 2.
    int32_t reported;
  } types[] = {
      {0, ui::KeyboardType::Default, 2},       {1, ui::KeyboardType::Default, 2},
      {2, ui::KeyboardType::Default, 2},       {3, ui::KeyboardType::NumberPad, 3},
      {4, ui::KeyboardType::PhonePad, 4},      {5, ui::KeyboardType::URL, 5},
      {6, ui::KeyboardType::EmailAddress, 6},  {7, ui::KeyboardType::NamePhonePad, 7},
      {8, ui::KeyboardType::NumbersAndPunctuation, 8}, {9, ui::KeyboardType::DecimalPad, 9},
      {10, ui::KeyboardType::Default, 2},      {-7, ui::KeyboardType::Default, 2},
  };
  keyboard->showKeyboard();
  for (const Type& t : types) {
    SCOPED_TRACE(t.code);
    keyboard->setKeyboardType(t.code);
    EXPECT_EQ(tv().traits().keyboardType, t.type);
    EXPECT_EQ(keyboard->getKybdType(), t.reported);
  }
  // A platform keyboard outside the table is reported as 0.
  tv().traits().keyboardType = ui::KeyboardType::ASCIICapable;
  // The 0 keeps an unlisted platform keyboard apart from Default, which reports 2.
  EXPECT_EQ(keyboard->getKybdType(), 0);

  // Return keys: an unknown code leaves the key as it is.
  for (int32_t code = 1; code <= 9; ++code) {
    keyboard->setReturnKeyType(code);
    EXPECT_EQ(keyboard->getKybdReturnKey(), code);
    // The state has bit 0x40 set for each return key except code 1.
    EXPECT_EQ((keyboard->getKybdState() & 0x40) != 0, code != 1) << code;
  }
  keyboard->setReturnKeyType(3);
  EXPECT_EQ(tv().traits().returnKeyType, ui::ReturnKeyType::Google);
  // 0 and 42 lie on either side of the known range 1 to 9. Google was set just before, so a
  // fallback to some default key would be noticed.
  keyboard->setReturnKeyType(0);
  keyboard->setReturnKeyType(42);
  EXPECT_EQ(tv().traits().returnKeyType, ui::ReturnKeyType::Google);
  keyboard->setReturnKeyType(6);
  EXPECT_EQ(tv().traits().returnKeyType, ui::ReturnKeyType::Route);

  // Capitalisation: anything else is none.
  for (auto [code, reported] : {std::pair{1, 1}, {2, 2}, {3, 3}, {0, 0}, {4, 0}, {-1, 0}}) {
    // Unlike the return key, an unknown value does not keep the old one: the 0 that follows 3
    // reads back as 0.
    keyboard->setAutoCapitalizationType(code);
    EXPECT_EQ(keyboard->getAutoCapitalizationType(), reported) << code;
  }
  // Capitalisation applies only with 0x20, autocorrection only with 0x10.
  keyboard->setAutoCapitalizationType(0);
  // The request names capitalisation 2 but its flags lack 0x20, so the value must be ignored. The
  // later 0x32 is 0x20 + 0x10 + 0x2 and lets both settings through.
  const Dict noCaps{{"kybdflags", int32_t(0x2)}, {"kybdautocap", int32_t(2)}};
  keyboard->showKeyboardwithScroll(&noCaps);
  EXPECT_EQ(keyboard->getAutoCapitalizationType(), 0);
  // Checks only that autocorrection was not switched on; whether it is off or left at the platform
  // default is open.
  EXPECT_NE(tv().traits().autocorrection, ui::AutocorrectionType::Yes);
  const Dict caps{{"kybdflags", int32_t(0x32)}, {"kybdautocap", int32_t(2)}};
  keyboard->showKeyboardwithScroll(&caps);
  EXPECT_EQ(keyboard->getAutoCapitalizationType(), 2);
  EXPECT_EQ(tv().traits().autocorrection, ui::AutocorrectionType::Yes);
  EXPECT_EQ(keyboard->getKybdState() & 0x30, 0x30);

  // setEditField: -4096 is no value.
  const Dict edit{{"height", int32_t(300)}, {"left", int32_t(-4096)}};
  keyboard->setEditField(&edit);
  // The "height" entry is the one that ends up in editFieldTop. The left entry of -4096 leaves
  // editFieldLeft at 0.
  EXPECT_EQ(keyboard->keyboardWithScroll().editFieldTop, 300);
  EXPECT_EQ(keyboard->keyboardWithScroll().editFieldLeft, 0);
  keyboard->setEditField(nullptr);
}

TEST_F(KeyboardRequestsTest, FlagsAloneShowOrHide) {
  keyboard->showKeyboard();
  ASSERT_TRUE(keyboard->isKeyboardVisible());
  // Zero flags hide the keyboard and also make the text view give up first responder.
  keyboard->setKeyboardFlags(0);
  EXPECT_FALSE(keyboard->isKeyboardVisible());
  EXPECT_FALSE(tv().isFirstResponder());
  ZoxSdkSettings::sharedInstance().setAutomaticKeyboard(false);
  // The same flag value is sent with the automatic keyboard off and then on, so the setting alone
  // decides the outcome.
  keyboard->setKeyboardFlags(2);
  EXPECT_FALSE(keyboard->isKeyboardVisible());
  ZoxSdkSettings::sharedInstance().setAutomaticKeyboard(true);
  keyboard->setKeyboardFlags(2);
  EXPECT_TRUE(keyboard->isKeyboardVisible());
  // In presentation mode the host cannot hide it.
  session.presentation = true;
  keyboard->setKeyboardFlags(0);
  EXPECT_TRUE(keyboard->isKeyboardVisible());
}

TEST_F(KeyboardRequestsTest, ToolbarRulePerDeviceAndPlacement) {
  struct Case {
    platform::UserInterfaceIdiom idiom;
    int32_t flags;
    // The tablet needs bit 0x4 for the toolbar (0x6 = 0x4 + 0x2), while the phone shows it with
    // 0x2 alone.
    bool toolbarShown;
  } cases[] = {
      {platform::UserInterfaceIdiom::Pad, 0x2, false},
      {platform::UserInterfaceIdiom::Pad, 0x6, true},
      {platform::UserInterfaceIdiom::Phone, 0x2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    platform::DeviceEnvironment::current().setIdiom(c.idiom);
    const Dict request{{"kybdflags", c.flags}};
    keyboard->showKeyboardwithScroll(&request);
    settle();
    EXPECT_EQ(!bar().hidden(), c.toolbarShown);
    EXPECT_EQ(bar().superview(), &root->view());
    // Hiding and settling here also makes each case start with the toolbar hidden.
    keyboard->hideKeyboard();
    settle();
    EXPECT_TRUE(bar().hidden());
  }
  // A 1024 x 352 keyboard: h = 352, the toolbar at H - 410, the insets below it.
  platform::DeviceEnvironment::current().setIdiom(platform::UserInterfaceIdiom::Pad);
  platform::DeviceEnvironment::current().setStatusBarOrientation(platform::InterfaceOrientation::LandscapeLeft);
  ui::ScrollView scroll;
  session.scroll = &scroll;
  keyboard->showKeyboard();
  settle();
  EXPECT_DOUBLE_EQ(keyboard->realKeyboardHeight(), 352);
  // The toolbar is 58 high and 352 + 58 = 410, so it starts at 768 - 410 = 358 and ends at 416,
  // exactly where the keyboard begins.
  EXPECT_EQ(bar().frame(), (ui::Rect{0, 768 - 410, 1024, 58}));
  EXPECT_DOUBLE_EQ(bar().keyboardBounds(), 352);
  EXPECT_TRUE(bar().keyboardVisible());
  EXPECT_EQ(scroll.contentInset(), (ui::EdgeInsets{0, 0, 410, 0}));
  // This height includes the toolbar, 410, while realKeyboardHeight is the keyboard alone, 352.
  // The bottom inset uses the larger one.
  EXPECT_EQ(keyboard->getKeyboardHeight(), 410);
  keyboard->hideKeyboard();
  settle();
  EXPECT_EQ(scroll.contentInset(), ui::EdgeInsets{});
  EXPECT_DOUBLE_EQ(keyboard->realKeyboardHeight(), 0);
}



}  // namespace
namespace {

// Adds nothing to the fixture; it gives the state tests a suite name of their own with the same
// set-up.
class KeyboardStateTest : public KeyboardRequestsTest {};

TEST_F(KeyboardStateTest, ReportedWhenTheKeyboardComesAndGoes) {
  const Dict request{{"kybdflags", int32_t(0x6)}};
  keyboard->showKeyboardwithScroll(&request);
  settle();
  // One state post and then one viewport post for a single request: type 2 for Default, the flags
  // as sent, no capitalisation, return key 1.
  EXPECT_EQ(gPosts, (std::vector<std::string>{"state 0x70000 2 0x6 0 1", "viewport"}));
  int32_t type = -1, flags = -1, caps = -1, ret = -1;
  keyboard->getKeyboardState(&type, &flags, &caps, &ret);
  EXPECT_EQ((std::vector<int32_t>{type, flags, caps, ret}), (std::vector<int32_t>{2, 6, 0, 1}));
  // A missing pointer: nothing written.
  int32_t t2 = -1, f2 = -1, r2 = -1;
  // It is all or nothing: one null pointer keeps the other three from being written too, so the -1
  // values stay.
  keyboard->getKeyboardState(&t2, &f2, nullptr, &r2);
  EXPECT_EQ((std::vector<int32_t>{t2, f2, r2}), (std::vector<int32_t>{-1, -1, -1}));
  // A hardware keyboard: type 1, the platform keyboard's code + 1, + 4 for the toolbar.
  window.setHardwareKeyboardAttached(true);
  keyboard->getKeyboardState(&type, &flags, &caps, &ret);
  EXPECT_EQ(type, 1);
  // 5 is 0 + 1 + 4: the current platform keyboard has code 0 and the toolbar is on.
  EXPECT_EQ(flags, 5);
  window.setHardwareKeyboardAttached(false);
  // Drops the posts from showing, so that only those from hiding are compared below.
  gPosts.clear();
  keyboard->hideKeyboard();
  settle();
  // Hiding reports type 0 and flags 0, but the return key stays at 1.
  EXPECT_EQ(gPosts, (std::vector<std::string>{"state 0x70000 0 0x0 0 1", "viewport"}));
}

TEST_F(KeyboardStateTest, ScrollRectOnlyBelowTheKeyboardTop) {
  // Tablet, screen height 1024: the keyboard top is 1024 - 352 - 40 = 632.
  ui::ScrollView scroll;
  session.scroll = &scroll;
  keyboard->setScrollRect({0, 600});
  EXPECT_FALSE(keyboard->shouldScrollViewInKeyboardDidShow());
  EXPECT_FALSE(keyboard->viewScrolled());
  // A point exactly at the keyboard top does not count as covered; the comparison is strict.
  keyboard->setScrollRect({0, 632});
  EXPECT_FALSE(keyboard->shouldScrollViewInKeyboardDidShow());
  keyboard->setScrollRect({0, 700});
  EXPECT_TRUE(keyboard->shouldScrollViewInKeyboardDidShow());
  EXPECT_TRUE(keyboard->viewScrolled());
  EXPECT_EQ(keyboard->textFieldRect(), (ui::Rect{0, 700, 10, 30}));
  // Zoomed: y and the field's x scale.
  scroll.setMaximumZoomScale(3);
  scroll.setZoomScale(2, false);
  session.editField = {40, 0, 10, 10};
  keyboard->setScrollRect({0, 700});
  // At zoom 2, x is 40 * 2 = 80 and y is 700 * 2 = 1400. The size of 10 x 30 is not scaled.
  EXPECT_EQ(keyboard->textFieldRect(), (ui::Rect{80, 1400, 10, 30}));
  // A point above the keyboard top also clears the scrolled state left by the request before.
  keyboard->setScrollRect({0, 10});
  EXPECT_FALSE(keyboard->viewScrolled());
  // A phone: 220 points of keyboard, the top at 1024 - 260 = 764.
  platform::DeviceEnvironment::current().setIdiom(platform::UserInterfaceIdiom::Phone);
  platform::DeviceEnvironment::current().setScreen({768, 1024}, 2);
  // The zoom is still 2, yet 700 does not scroll: the unscaled y is compared with 764, since 1400
  // would lie below it.
  keyboard->setScrollRect({0, 700});
  EXPECT_FALSE(keyboard->shouldScrollViewInKeyboardDidShow());
}

}  // namespace
