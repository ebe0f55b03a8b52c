// Hardware keys in the session screen: combinations to characters, key codes
// and modifier values, the registered commands, the keyboard layout, and the
// scroll point for the host's edit field.

#include "sdk/screen/hardware_keyboard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graphics/graph.h"
#include "platform/ui/controllers.h"
#include "sdk/zox_sdk_manager.h"
#include "support/temp_dir.h"

namespace ui = platform::ui;

namespace {

// The host's settings store holding only "AppleKeyboards".
class KeyboardsStore : public ZoxSdkSettingsProtocol {
 public:
  std::optional<Json> getSettingsObjectForKey(const std::string& key) override {
    if (key != "AppleKeyboards" || !entry) return std::nullopt;
    return Json::array({*entry, "en_US@hw=US;"});
  }
  std::optional<std::string> entry;
};

class HardwareKeyboard : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ZoxSdkManager::sharedInstance().setDelegate(&store);
  }
  void TearDown() override {
    ZoxSdkManager::sharedInstance().setDelegate(nullptr);
    TempDirTest::TearDown();
  }
  KeyboardsStore store;
  std::vector<HardwareKeyEvent> sent;
  bool candidates = false;
  SessionHardwareKeyboard keyboard{[this](const HardwareKeyEvent& e) { sent.push_back(e); },
                                   [this] { return candidates; }};
};

constexpr unsigned kShift = ui::kModifierShift, kControl = ui::kModifierControl, kOption = ui::kModifierAlternate,
                   kCaps = ui::kModifierCapsLock;

TEST_F(HardwareKeyboard, CombinationsBecomeCharacterKeyCodeAndModifiers) {
  struct Case {
    const char* layout;  // the first "AppleKeyboards" entry
    std::string input;
    unsigned modifiers;
    std::optional<HardwareKeyEvent> sends;
    bool controlAlone = false, shiftAlone = false;
  } cases[] = {
      {"en_US@hw=US;", "1", kShift, HardwareKeyEvent{'!', 18, 512, 5}},
      // "§" is no shifted symbol: it goes without Shift.
      {"de_DE@sw=QWERTZ;hw=German;", "3", kShift, HardwareKeyEvent{0xA7, 20, 0, 0}},
      {"en_US@hw=US;", "c", kControl, HardwareKeyEvent{'c', 8, 4096, 4}},
      {"en_US@hw=US;", "a", kShift | kControl, HardwareKeyEvent{'A', 0, 4608, 4}},
      {"en_US@hw=US;", "=", kShift | kControl, HardwareKeyEvent{'+', 24, 4608, 4}},
      {"en_US@hw=US;", "", kShift | kOption, HardwareKeyEvent{0, 0, 2560, 8}},
      {"en_US@hw=US;", "", kControl, std::nullopt, true, false},
      {"en_US@hw=US;", "", kShift, std::nullopt, false, true},
      // Tab is below 33: Shift stays.
      {"en_US@hw=US;", "Tab", kShift, HardwareKeyEvent{9, 48, 512, 5}},
      {"en_US@hw=US;", "UpArrow", kShift, HardwareKeyEvent{0, 126, 512, 5}},
      // Escape and the arrows carry no character.
      {"en_US@hw=US;", "Escape", 0, HardwareKeyEvent{0, 53, 0, 0}},
      {"en_US@hw=US;", "d", kControl | kOption, HardwareKeyEvent{'d', 2, 6144, 8}},
      {"en_US@hw=US;", "Return", kOption, HardwareKeyEvent{13, 36, 2048, 8}},
      {"en_US@hw=US;", "<", kControl | kOption, HardwareKeyEvent{'<', 0, 0, 0}},
      // Caps Lock in the flag word: modifiers 0 whatever else is held.
      {"en_US@hw=US;", "c", kControl | kCaps, HardwareKeyEvent{'c', 8, 0, 0}},
      {"en_US@hw=US;", "1", kShift | kCaps, HardwareKeyEvent{'!', 18, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " with " + std::to_string(c.modifiers) + " on " + c.layout);
    store.entry = c.layout;
    sent.clear();
    keyboard.keyCommands();  // clears the modifier-alone flags
    keyboard.hardwareKeyboardPressed(ui::KeyCommand{c.input, c.modifiers, "", {}});
    if (c.sends) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].character, c.sends->character);
      EXPECT_EQ(sent[0].keyCode, c.sends->keyCode);
      EXPECT_EQ(sent[0].modifiers, c.sends->modifiers);
      EXPECT_EQ(sent[0].modifierChar, c.sends->modifierChar);
    } else {
      EXPECT_TRUE(sent.empty());
    }
    EXPECT_EQ(keyboard.hardwareControlKeyPressed(), c.controlAlone);
    EXPECT_EQ(keyboard.hardwareShiftKeyPressed(), c.shiftAlone);
  }
}

TEST_F(HardwareKeyboard, ModifierBitsMapOntoFlagWordsBothWays) {
  struct Case {
    unsigned bits;
    uint32_t flags;
  } cases[] = {{kShift, 0x20000},
               {kControl, 0x40000},
               {kOption, 0x80000},
               {kCaps, 0x10000},
               {ui::kModifierCommand, 0x100000},
               {kShift | kControl | kOption, 0xE0000},
               {0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(KeyFlags_fromModifiers(c.bits), c.flags) << c.bits;
    EXPECT_EQ(KeyFlags_toModifiers(c.flags), c.bits) << c.bits;
  }
}

TEST_F(HardwareKeyboard, SeventyFiveCommandsInGroupOrderAndTheUpArrowFollowsTheCandidates) {
  auto list = [&] {
    std::vector<std::string> out;
    for (const auto& c : keyboard.keyCommands()) out.push_back(std::to_string(c.modifierFlags) + ":" + c.input);
    return out;
  };
  std::vector<std::string> want;
  auto group = [&](unsigned m, std::vector<std::string> inputs) {
    for (auto& i : inputs) want.push_back(std::to_string(m) + ":" + i);
  };
  group(kControl, {"", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q",
                   "r", "s", "t", "u", "v", "w", "x", "y", "z", "[", "Tab", "Backspace", "=", ".", ",",
                   "LeftArrow", "RightArrow"});
  group(kOption, {"a", "d", "p", "Return", "\n", " ", "Tab", "UpArrow", "DownArrow", "LeftArrow", "RightArrow"});
  group(kShift, {"", "Return", "\n", "Tab", "UpArrow", "LeftArrow"});
  group(kControl | kOption, {"d", "f", "i", "l", "r", " ", "Tab", "<"});
  group(kShift | kControl,
        {"a", "c", "l", "Tab", "=", ",", ".", "Escape", "UpArrow", "DownArrow", "LeftArrow", "RightArrow"});
  group(0, {"UpArrow", "Escape"});
  group(kShift | kOption, {""});
  ASSERT_EQ(want.size(), 75u);
  EXPECT_EQ(list(), want);
  EXPECT_EQ(keyboard.indexUpArrowUIkey(), 72u);

  // Candidates up: the plain arrow leaves the list; down: it comes back last.
  candidates = true;
  auto during = list();
  EXPECT_EQ(during.size(), 74u);
  EXPECT_EQ(std::count(during.begin(), during.end(), "0:UpArrow"), 0);
  EXPECT_EQ(keyboard.indexUpArrowUIkey(), SessionHardwareKeyboard::kNotRegistered);
  EXPECT_EQ(list().size(), 74u);
  candidates = false;
  auto after = list();
  ASSERT_EQ(after.size(), 75u);
  EXPECT_EQ(after.back(), "0:UpArrow");
  EXPECT_EQ(keyboard.indexUpArrowUIkey(), 74u);
  EXPECT_EQ(list().size(), 75u);
}

// The commands through the toolkit's key presses, from a screen whose list is asked at each press.
TEST_F(HardwareKeyboard, WindowKeyPressesReachTheCommands) {
  class Screen : public ui::ViewController {
   public:
    explicit Screen(SessionHardwareKeyboard& k) : k_(k) {}
    std::vector<ui::KeyCommand>& keyCommands() override { return k_.keyCommands(); }
    SessionHardwareKeyboard& k_;
  };
  ui::Window window{{1024, 768}};
  auto screen = std::make_shared<Screen>(keyboard);
  window.setRootViewController(screen);
  window.makeKeyAndVisible();
  store.entry = "en_US@hw=US;";
  EXPECT_TRUE(window.pressKey("c", kControl));
  EXPECT_TRUE(window.pressKey("c", kControl | kCaps));  // Caps Lock does not stop the command
  EXPECT_TRUE(window.pressKey("UpArrow", kShift));
  EXPECT_FALSE(window.pressKey("c", kOption));  // not registered
  candidates = true;
  EXPECT_FALSE(window.pressKey("UpArrow", 0));  // the candidates take it
  candidates = false;
  EXPECT_TRUE(window.pressKey("UpArrow", 0));
  std::vector<HardwareKeyEvent> want{{'c', 8, 4096, 4}, {'c', 8, 0, 0}, {0, 126, 512, 5}, {0, 126, 0, 0}};
  EXPECT_EQ(sent, want);
}

TEST_F(HardwareKeyboard, LayoutComesFromTheKeyboardsSetting) {
  struct Case {
    std::optional<std::string> entry;
    const char* layout;
    const char* shiftOf3;
  } cases[] = {
      {"de_DE@sw=QWERTZ-German;hw=German;", "German", "§"},
      {"de_DE@sw=QWERTZ-German;hw=German", "US", "#"},  // no ";" after it
      {"de_DE@sw=QWERTZ-German", "US", "#"},            // no "hw="
      {"en_GB@hw=british;", "british", "£"},            // any case
      {"es_ES@hw=Spanish - ISO;", "Spanish - ISO", "\u2022"},
      {"nl_NL@hw=Dutch;", "Dutch", "#"},
      {"xx@hw=Klingon;", "Klingon", "#"},
      {"", "US", "#"},
      {std::nullopt, "US", "#"},
  };
  for (const Case& c : cases) {
    store.entry = c.entry;
    SCOPED_TRACE(c.entry.value_or("(none)"));
    EXPECT_EQ(SessionHardwareKeyboard::currentKeyboardLayout(), c.layout);
    EXPECT_EQ(SessionHardwareKeyboard::getShiftCharacter("3"), c.shiftOf3);
  }
  // Letters take their upper case first; keys a layout lacks stay as they are.
  struct Shift {
    const char *layout, *key, *shifted;
  } shifts[] = {{"US", "a", "A"},      {"German", "ü", "Ü"},  {"German", "ß", "?"}, {"French", "&", "1"},
                {"Belgian", "é", "É"}, {"Italian", "ò", "Ò"}, {"US", "ü", "Ü"},   {"French", "1", "1"},
                {"US", "", ""},        {"German", "#", "'"},  {"Dvorak", ";", ";"}, {"Spanish - ISO", "¡", "¿"}};
  for (const Shift& s : shifts)
    EXPECT_EQ(SessionHardwareKeyboard::getShiftCharacter(s.key, s.layout), s.shifted) << s.layout << " " << s.key;
}

TEST_F(HardwareKeyboard, KeyCodesOfTheFiftySixInputs) {
  struct Case {
    const char* input;
    int32_t code;
  } cases[] = {{"0", 29}, {"5", 23}, {"9", 25},         {"a", 0},          {"q", 12},        {"z", 6},
               {"[", 33}, {"]", 30}, {"Return", 36},    {"\n", 76},        {" ", 49},        {"Tab", 48},
               {"`", 50}, {"\\", 42}, {"Backspace", 51}, {"DownArrow", 125}, {"UpArrow", 126}, {"Escape", 53},
               {"", 0},   {"A", 0},  {"F1", 0}};
  for (const Case& c : cases) EXPECT_EQ(SessionHardwareKeyboard::appleCharToKeyCode(c.input), c.code) << c.input;
}

TEST_F(HardwareKeyboard, ScrollPointForTheEditField) {
  // A 1024-point-high screen: the band above the keyboard ends at 614.
  const GraphRect drawn[] = {
      {10, 620, 100, 30},  // text inside the field, bottom 650
      {10, 600, 100, 60},  // bottom 660: the lowest inside
      {10, 700, 100, 40},  // bottom 740: outside the field
      {10, 500, 100, 20},  // bottom 520: above the band's end
  };
  struct Case {
    ui::Rect field;
    uint32_t count;
    ui::Point want;
  } cases[] = {
      {{0, 400, 300, 100}, 4, {0, 500}},    // bottom 500 lies above the keyboard
      {{0, 700, 300, 50}, 0, {0, 740}},     // below, no text: its top + 40
      {{0, 700.7, 300, 50}, 0, {0, 740}},   // truncated
      {{0, 590, 300, 110}, 4, {0, 660}},    // the lowest text bottom inside it
      {{0, 590, 300, 110}, 1, {0, 650}},    // only the drawn count is read
      {{50, 590, 300, 110}, 4, {0, 630}},   // text left of it is not inside
  };
  for (const Case& c : cases) {
    ui::Point p = SessionHardwareKeyboard::scrollPointForRect(c.field, 1024, drawn, c.count);
    EXPECT_EQ(p.x, c.want.x) << c.field.origin.y;
    EXPECT_EQ(p.y, c.want.y) << c.field.origin.y << " " << c.count;
  }
}

}  // namespace
