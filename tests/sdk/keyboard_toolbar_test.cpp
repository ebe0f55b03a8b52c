// The special-key table (identifiers, default order, list order, titles from
// the string table) and the keyboard toolbar over it: the ribbon from the
// option bits and the interface language, and what its presses send.
#include <gtest/gtest.h>

#include <fstream>

#include "input_support.h"
#include "platform/localized_strings.h"
#include "sdk/device_details.h"
#include "sdk/input/keyboard_keys.h"
#include "sdk/input/keyboard_toolbar.h"

namespace {

using inputtest::sent;
using V = std::vector<std::string>;
using Ids = std::vector<uint32_t>;
namespace ui = platform::ui;

TEST(SpecialKeys, TableHoldsItsKeysInDefaultAndListOrder) {
  const ZOXKeyboardKeys& keys = ZOXKeyboardKeys::sharedInstance();
  EXPECT_EQ(&keys, &ZOXKeyboardKeys::sharedInstance());
  EXPECT_EQ(keys.keyDictionary().size(), 36u);
  EXPECT_EQ(keys.button(5), nullptr);
  EXPECT_EQ(keys.button(23), nullptr);
  EXPECT_EQ(keys.defaultKeys(), (Ids{30, 9, 34, 31, 0, 7, 6, 2, 26, 35}));
  for (const auto& [id, b] : keys.keyDictionary()) {
    SCOPED_TRACE(id);
    EXPECT_EQ(b.keyValue(), id);
    bool isDefault = std::find(keys.defaultKeys().begin(), keys.defaultKeys().end(), id) != keys.defaultKeys().end();
    EXPECT_EQ(b.isDefault(), isDefault);
    EXPECT_FALSE(b.buttonTitle().empty());
  }
  // By title, byte for byte ("RTL" before "Refresh"), F1-F12 by number.
  EXPECT_EQ(keys.orderedKeys(), (Ids{0, 32, 1, 31, 3, 2, 4, 28, 26, 6, 35, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
                                     18, 19, 20, 21, 22, 24, 25, 37, 27, 33, 29, 36, 30, 34}));
  struct Row {
    uint32_t id;
    const char* title;
    const char* selector;
  } rows[] = {
      {0, "Alt", "keyboardAltToggleAction:"},       {27, "Refresh", "keyboardF5Action:"},
      {29, "Slideshow", "keyboardF5Action:"},       {34, "Win", "keyboardControlEscapeAction:"},
      {36, "Start", "keyboardControlEscapeAction:"}, {37, "RTL", "keyboardRTLAction:"},
      {32, "Alt+F4", "keyboardAltF4Action:"},       {31, "Ctrl", "keyboardControlToggleAction:"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    ASSERT_NE(keys.button(r.id), nullptr);
    EXPECT_EQ(keys.button(r.id)->buttonTitle(), r.title);
    EXPECT_EQ(keys.button(r.id)->selectorName(), r.selector);
  }
  for (uint32_t id : {9u, 22u, 0u, 37u}) EXPECT_FALSE(ZOXKeyboardKeys::isFunctionKey(id)) << id;
  for (uint32_t id : {10u, 15u, 21u}) EXPECT_TRUE(ZOXKeyboardKeys::isFunctionKey(id)) << id;
  ZOXKeyboardButton plain;
  EXPECT_EQ(plain.keyValue(), 0u);
  EXPECT_TRUE(plain.buttonTitle().empty());
  EXPECT_FALSE(plain.isDefault());
}

// A string table with one title: the others show their title keys, and the
// function keys still come by number though "F10KeyTitleKey" sorts first.
TEST(SpecialKeys, MissingTitleShowsItsKey) {
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir.path() / "strings");
  std::ofstream(dir.path() / "strings" / "ZoxSdk_Localizable.strings") << "\"AltKeyTitleKey\" = \"Alt\";\n";
  platform::LocalizedStrings::main().setResourceDirectoryForTesting(dir.path());
  const ZOXKeyboardKeys& keys = ZOXKeyboardKeys::sharedInstance();
  platform::LocalizedStrings::main().setResourceDirectoryForTesting({});
  EXPECT_EQ(keys.button(0)->buttonTitle(), "Alt");
  EXPECT_EQ(keys.button(37)->buttonTitle(), "RTLKey");
  EXPECT_EQ(keys.button(32)->buttonTitle(), "AltF4TitileKey");
  Ids functionKeys;
  for (uint32_t id : keys.orderedKeys())
    if (ZOXKeyboardKeys::isFunctionKey(id)) functionKeys.push_back(id);
  EXPECT_EQ(functionKeys, (Ids{10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}));
  EXPECT_EQ(keys.orderedKeys().front(), 0u);  // "Alt" before every "...Key"
}

class KeyboardToolbarTest : public inputtest::InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    makeView();
    ZoxSdkDevice::setPreferredLocalization("en");
    SessionKeyboardManager::resetRTLStateForTesting();
  }
  void TearDown() override {
    ZoxSdkDevice::setPreferredLocalization("");
    InputTest::TearDown();
  }
  KeyboardToolbar& bar() { return *keyboard->specialKeysToolbar(); }
  // The ribbon's key tags; both spacers checked on the way.
  Ids ribbonTags() {
    const auto& r = bar().ribbonButtons();
    EXPECT_GE(r.size(), 2u);
    if (r.size() < 2) return {};
    EXPECT_TRUE(r.front()->isSpace());
    EXPECT_TRUE(r.back()->isSpace());
    Ids tags;
    for (size_t i = 1; i + 1 < r.size(); ++i) tags.push_back(uint32_t(r[i]->tag()));
    return tags;
  }
  void press(int tag) {
    ui::Button* b = bar().buttonForTag(tag);
    ASSERT_NE(b, nullptr) << tag;
    b->sendActions(ui::kEventTouchUpInside);
  }
  bool lit(int tag) { return bar().buttonForTag(tag) && bar().buttonForTag(tag)->selected(); }
};

TEST_F(KeyboardToolbarTest, RibbonFollowsOptionBitsAndLanguage) {
  const Ids defaults{30, 9, 34, 31, 0, 7, 6, 2, 26, 35};
  struct Case {
    const char* locale;
    bool defaultBits;
    Ids extraBits;
    Ids expected;
  } cases[] = {
      {"en", false, {}, {}},
      {"en", true, {}, defaults},
      // Extra keys follow the defaults in list order; bit 23 alone shows nothing.
      {"en", true, {37, 21, 1, 10, 23}, [&] {
         Ids e = defaults;
         e.insert(e.end(), {1, 10, 21, 37});
         return e;
       }()},
      {"ja", false, {}, {23}},
      {"ko", false, {}, {23}},
      {"zh-Hans", false, {27}, {23, 27}},
      {"zh_CN", false, {27}, {27}},
  };
  ZoxSdkSettings& settings = ZoxSdkSettings::sharedInstance();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.expected.size()));
    ZoxSdkDevice::setPreferredLocalization(c.locale);
    settings.setKeyboardOptions(0);
    if (c.defaultBits) {
      ZoxSdkDevice::setPreferredLocalization("en");
      settings.initKeyboardOptions();
      ZoxSdkDevice::setPreferredLocalization(c.locale);
    }
    for (uint32_t b : c.extraBits) settings.setCustomKeyboardOption(int(b));
    bar().updateKeyboardToolbar();
    EXPECT_EQ(ribbonTags(), c.expected);
  }
  // Keys show their titles and carry them as labels.
  ZoxSdkDevice::setPreferredLocalization("ja");
  bar().refresh();
  ASSERT_NE(bar().buttonForTag(23), nullptr);
  EXPECT_EQ(bar().buttonForTag(23)->accessibilityLabel(), "IME");
  EXPECT_EQ(bar().buttonForTag(27)->currentTitle(), "Refresh");
  EXPECT_EQ(bar().buttonForTag(27)->frame().size.height, 56);
}

TEST_F(KeyboardToolbarTest, PressesSendTheirActionsAndShowTheLatches) {
  ZoxSdkSettings& settings = ZoxSdkSettings::sharedInstance();
  settings.initKeyboardOptions();
  settings.setCustomKeyboardOption(33);  // Shift
  bar().refresh();

  // Alt twice: unlatched, unlit, nothing sent.
  press(0);
  EXPECT_TRUE(keyboard->isAltDown());
  EXPECT_TRUE(lit(0));
  press(0);
  EXPECT_FALSE(keyboard->isAltDown());
  EXPECT_FALSE(bar().altKeyStatus());
  EXPECT_FALSE(lit(0));
  EXPECT_TRUE(sent().empty());

  // Ctrl then Esc: one Ctrl+Esc, and the Ctrl light goes out.
  press(31);
  EXPECT_TRUE(lit(31));
  press(9);
  EXPECT_EQ(sent(), (V{"mod 4 down", "key 27 0 4096", "mod 4 up"}));
  EXPECT_FALSE(keyboard->isCtrlDown());
  EXPECT_FALSE(lit(31));

  // The system key is a one-shot Ctrl+Esc, never a held modifier.
  press(34);
  EXPECT_EQ(sent(), (V{"mod 4 down", "key 27 53 4096", "mod 4 up"}));
  EXPECT_FALSE(lit(34));
  EXPECT_FALSE(keyboard->windowsDown());
  press(9);
  EXPECT_EQ(sent(), (V{"key 27 0 0"}));

  // Shift stays latched and lit through a key until pressed again.
  press(33);
  press(30);
  EXPECT_EQ(sent(), (V{"mod 5 down", "key 9 48 512", "mod 5 up"}));
  EXPECT_TRUE(lit(33));
  EXPECT_TRUE(keyboard->shiftDown());
  press(33);
  EXPECT_FALSE(lit(33));
  EXPECT_FALSE(keyboard->shiftDown());

  // Tag 23 has no table entry: a press that reaches buttonPress sends nothing.
  ui::Button ime;
  ime.setTag(23);
  bar().buttonPress(&ime);
  EXPECT_TRUE(sent().empty());

  // The pin latches and sends nothing.
  bar().togglePinKey();
  EXPECT_TRUE(bar().pinKeyStatus());
  EXPECT_TRUE(sent().empty());

  // The IME key sends the language's switch.
  ZoxSdkDevice::setPreferredLocalization("ja");
  bar().refresh();
  press(23);
  EXPECT_EQ(sent(), (V{"mod 69 down", "mod 69 up"}));
}

}  // namespace
