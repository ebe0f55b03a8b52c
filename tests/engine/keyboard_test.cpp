#include "engine/core/keyboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/host_glue.h"
#include "engine/core/ui_module.h"
#include "platform/clock.h"

namespace {

struct Sent {
  uint8_t flags;
  uint16_t code;
  bool operator==(const Sent&) const = default;
};
std::vector<Sent> gSent;

void record(void*, const void* event) {
  const auto& e = *static_cast<const WindowEvent*>(event);
  ASSERT_EQ(e.type, kWindowEventUnicode);
  ASSERT_EQ(WindowEvent_count(e), 1);
  ASSERT_EQ(WindowEvent_unicodeRepeat(e), 1);
  gSent.push_back({WindowEvent_keyState(e), WindowEvent_character(e)});
}

constexpr uint8_t P = kKeyIsKeyId;                // key id pressed
constexpr uint8_t R = kKeyIsKeyId | kKeyRelease;  // key id released
constexpr uint8_t CP = 0;                         // character pressed
constexpr uint8_t CR = kKeyRelease;               // character released

class Keyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setClock(&clock_);
    Kbd_resetState();
    gSent.clear();
    window_.callback = &record;
    ASSERT_EQ(KbdSetMode(3), 0);
  }
  void TearDown() override { platform::setClock(nullptr); }
  void key(uint16_t ch, uint32_t code, uint16_t mods, int pressed) { PALKbdUnicodeKey(&window_, ch, code, mods, pressed); }
  void tap(uint16_t ch, uint32_t code, uint16_t mods) {
    key(ch, code, mods, 1);
    key(ch, code, mods, 0);
  }
  platform::ManualClock clock_;
  EngineWindow window_{};
};

TEST(KeyTable, SpecialKeysAndCharacters) {
  struct Case {
    uint32_t code;
    int32_t id;
  } cases[] = {{53, 0},   {51, 1},   {48, 2},  {36, 3},   {122, 11}, {111, 36}, {105, 38},
               {90, 45},  {89, 22},  {82, 31}, {78, 32},  {69, 33},  {65, 34},  {71, 37},
               {76, 50},  {75, 52},  {114, 54}, {117, 57}, {126, 60}, {123, 61}, {125, 62},
               {124, 63}, {104, 72}, {102, 10}, {57, 10},  {0, -1},   {50, -1},  {127, -1}, {128, -1}};
  for (const Case& c : cases) EXPECT_EQ(Kbd_keyIdForKeyCode(c.code), c.id) << c.code;
  struct Ch {
    uint32_t ch;
    int32_t id;
  } chars[] = {{8, 1}, {9, 2}, {13, 3}, {27, 0}, {32, 9}, {'a', -1}, {10, -1}};
  for (const Ch& c : chars) EXPECT_EQ(Kbd_keyIdForCharacter(c.ch), c.id) << c.ch;
}

TEST_F(Keyboard, ShiftIsPressedBeforeTheCharacterAndReleasedBeforeTheNextKey) {
  tap('A', 0, kModShift);
  tap('b', 11, 0);
  EXPECT_EQ(gSent, (std::vector<Sent>{{P, 5}, {CP, 'A'}, {CR, 'A'}, {R, 5}, {CP, 'b'}, {CR, 'b'}}));
}

TEST_F(Keyboard, ModifierChangesGoReleasesFirstInFixedOrder) {
  PAL_sendModifierChanges(&window_, kModRightControl | kModShift | kModAlt);
  EXPECT_EQ(gSent, (std::vector<Sent>{{P, 51}, {P, 8}, {P, 5}}));
  gSent.clear();
  PAL_sendModifierChanges(&window_, kModRightAlt | kModControl);
  EXPECT_EQ(gSent, (std::vector<Sent>{{R, 51}, {R, 8}, {R, 5}, {P, 53}, {P, 4}}));
}

TEST_F(Keyboard, CapsLockChangeIsATapNeverALastingPress) {
  PAL_sendModifierChanges(&window_, kModCapsLock);
  PAL_sendModifierChanges(&window_, 0);
  EXPECT_EQ(gSent, (std::vector<Sent>{{P, 10}, {R, 10}, {P, 10}, {R, 10}}));
}

TEST_F(Keyboard, UnicodeSessionSendsNonAsciiOnPressOnly) {
  Kbd_setUnicodeSession(true);
  tap(0xE9, 0, 0);
  tap('a', 0, 0);
  EXPECT_EQ(gSent, (std::vector<Sent>{{kKeyIsUnicode, 0xE9}, {CP, 'a'}, {CR, 'a'}}));
  // With the SDK's Unicode setting on, letters stay keys but punctuation goes as Unicode.
  gSent.clear();
  Kbd_setUseUnicodeKeyboard(true);
  tap('!', 0, 0);
  tap('q', 0, 0);
  EXPECT_EQ(gSent, (std::vector<Sent>{{kKeyIsUnicode, '!'}, {CP, 'q'}, {CR, 'q'}}));
}

TEST_F(Keyboard, UnicodeDecisionKeepsControlAndHalfWidthKatakanaAsKeys) {
  Kbd_setUnicodeSession(true);
  tap(0xFF70, 0, 0);
  EXPECT_EQ(gSent, (std::vector<Sent>{{CP, 0xFF70}, {CR, 0xFF70}}));
}

TEST_F(Keyboard, OptionEscapeThenDigitSendsFunctionKey) {
  struct Case {
    uint32_t code;
    uint16_t id;
  } cases[] = {{18, 11}, {23, 16}, {22, 15}, {24, 36}, {17, 2}, {34, 54}, {2, 57}};
  for (const Case& c : cases) {
    gSent.clear();
    tap(27, 53, kModAlt);  // arms, swallowed
    EXPECT_TRUE(gSent.empty()) << c.code;
    tap('x', c.code, kModAlt);
    EXPECT_EQ(gSent, (std::vector<Sent>{{P, c.id}, {R, c.id}})) << c.code;
    clock_.advanceMs(6000);
  }
}

TEST_F(Keyboard, OptionEscapeTwiceSendsEscape) {
  tap(27, 53, kModAlt);
  tap(27, 53, kModAlt);
  EXPECT_EQ(gSent, (std::vector<Sent>{{P, 0}, {R, 0}}));
  // Repeating within a second sends Escape again.
  gSent.clear();
  clock_.advanceMs(500);
  tap(27, 53, kModAlt);
  EXPECT_EQ(gSent, (std::vector<Sent>{{P, 0}, {R, 0}}));
}

TEST_F(Keyboard, OptionEscapePrefixExpiresAfterFiveSeconds) {
  tap(27, 53, kModAlt);
  clock_.advanceMs(5100);
  tap('1', 18, 0);
  EXPECT_EQ(gSent, (std::vector<Sent>{{CP, '1'}, {CR, '1'}}));
}

TEST_F(Keyboard, AltTurnsKeypadIntoFunctionKeysAndOtherKeysIntoCharacters) {
  tap('5', 87, kModAlt);
  tap('6', 88, kModAlt);
  tap('z', 6, kModAlt);
  EXPECT_EQ(gSent, (std::vector<Sent>{{P, 16}, {R, 16}, {P, 15}, {R, 15}, {CP, 'z'}, {CR, 'z'}}));
}

TEST_F(Keyboard, CommandBecomesAltForCharacterKeys) {
  tap('c', 8, kModCommand);
  EXPECT_EQ(gSent, (std::vector<Sent>{{P, 8}, {CP, 'c'}, {CR, 'c'}}));
}

TEST_F(Keyboard, NothingIsSentUnlessTheModeIsThree) {
  ASSERT_EQ(KbdSetMode(1), 0);
  tap('a', 0, kModShift);
  EXPECT_TRUE(gSent.empty());
}

TEST_F(Keyboard, HotkeyMatchesWithEitherShiftAndSendsItsKey) {
  ASSERT_EQ(KbdAddHotkey(901, 48, 0x4800), 1u);
  EXPECT_EQ(KbdAddHotkey(950, 128, 0), 950u);  // refused
  EXPECT_EQ(KbdCheckHotkey(48, kModRightAlt), 901u);
  EXPECT_EQ(KbdCheckHotkey(48, kModAlt), 901u);
  EXPECT_EQ(KbdCheckHotkey(48, 0), 0u);
  KbdAddHotkey(902, 48, 0x6A00);
  EXPECT_EQ(KbdCheckHotkey(48, kModRightShift | kModAlt), 902u);
  key(9, 48, kModAlt, 1);
  EXPECT_TRUE(Kbd_altTabActive());
  key(9, 48, kModAlt, 0);
  EXPECT_EQ(gSent, (std::vector<Sent>{{P, 8}, {P, 2}, {R, 2}}));
}

TEST_F(Keyboard, JapaneseHotkeysSendTheirKeyIds) {
  struct Case {
    uint32_t id;
    std::vector<Sent> sent;
  } cases[] = {
      {914, {{P, 69}, {R, 69}}},
      {916, {{P, 5}, {P, 72}, {R, 72}}},
      {920, {{P, 8}, {P, 71}, {R, 71}}},
      {925, {{P, 20}, {R, 20}, {CP, 'h'}, {CR, 'h'}, {CP, 'h'}, {CR, 'h'}}},
      {933, {{CP, 'i'}, {CR, 'i'}}},
  };
  for (const Case& c : cases) {
    Kbd_resetState();
    ASSERT_EQ(KbdSetMode(3), 0);
    gSent.clear();
    KbdAddHotkey(c.id, 23, 0x9000);
    tap('5', 23, kModControl);
    EXPECT_EQ(gSent, c.sent) << c.id;
  }
}

TEST_F(Keyboard, LatchedKeyIsReleasedAndModifiersRestoredBeforeTheNextKey) {
  PALKbdSendScanCodeKey(&window_, 'a', 0, kModShift);
  EXPECT_EQ(gSent, (std::vector<Sent>{{P, 5}, {CP, 'a'}}));
  gSent.clear();
  PALKbdSendScanCodeKey(&window_, 'b', 11, 0);
  EXPECT_EQ(gSent, (std::vector<Sent>{{CR, 'a'}, {R, 5}, {CP, 'b'}}));
}

// A key action holds Ctrl by its key id around a key whose modifier set has
// Ctrl too (the session's Ctrl combinations): the host sees one Ctrl press
// and one release, not a second press from the modifier set.
TEST_F(Keyboard, AModifierHeldByItsKeyIdIsNotPressedAgainByTheKeysSet) {
  PALKbdSendUnicodeKey(&window_, 4, 1, 2);
  PALKbdSendScanCodeKey(&window_, 'c', 8, kModControl);
  PALKbdReleaseLatchedModifiers(&window_);
  PALKbdSendUnicodeKey(&window_, 4, 0, 2);
  EXPECT_EQ(gSent, (std::vector<Sent>{{P, 4}, {CP, 'c'}, {CR, 'c'}, {R, 4}}));
  // Shift the same way; a key after it starts from no modifiers.
  gSent.clear();
  PALKbdSendUnicodeKey(&window_, 5, 1, 2);
  PALKbdSendScanCodeKey(&window_, 'A', 0, kModShift);
  PALKbdReleaseLatchedModifiers(&window_);
  PALKbdSendUnicodeKey(&window_, 5, 0, 2);
  tap('x', 7, 0);
  EXPECT_EQ(gSent, (std::vector<Sent>{{P, 5}, {CP, 'A'}, {CR, 'A'}, {R, 5}, {CP, 'x'}, {CR, 'x'}}));
}

TEST_F(Keyboard, LedsAndLockKeys) {
  KbdSetLeds(0x20 | 0x40);
  uint8_t leds = 0;
  KbdGetLeds(&leds);
  EXPECT_EQ(leds, 0x20);  // Caps Lock follows the local modifier set
  PAL_sendModifierChanges(&window_, kModCapsLock);
  uint8_t state = 0;
  Wnd_getKeyboardState(&state);
  EXPECT_EQ(state, 1 | 2);
  int num = 0, caps = 0, scroll = 1;
  PAL_getLockKeyState(&num, &caps, &scroll);
  EXPECT_EQ(num, 1);
  EXPECT_EQ(caps, 1);
  EXPECT_EQ(scroll, 0);
  tap(0, 71, 0);  // Clear toggles Num Lock
  PAL_getLockKeyState(&num, nullptr, nullptr);
  EXPECT_EQ(num, 0);
}

TEST_F(Keyboard, ModuleUnloadTwiceAndLoadAgain) {
  EXPECT_EQ(KbdUnload(), 0);
  EXPECT_EQ(KbdUnload(), kKbdErrorUnloaded);
  uint16_t mode = 0;
  EXPECT_EQ(KbdGetMode(&mode), kKbdErrorUnloaded);
  EXPECT_EQ(KbdSetMode(3), kKbdErrorUnloaded);
  EXPECT_EQ(KbdCheckReady(), kKbdErrorUnloaded);
  KbdLoadImeSettings();  // an unloaded module comes back in mode 1
  EXPECT_EQ(KbdGetMode(&mode), 0);
  EXPECT_EQ(mode, 1);
}

TEST_F(Keyboard, ClickModifiersKeepAltOnlyDuringAltTab) {
  PAL_syncModifierKeys(&window_, kModAlt | kModShift);
  EXPECT_EQ(PAL_getModifierState(), kModShift);
  PAL_syncModifierKeys(&window_, kModCommand);
  EXPECT_EQ(PAL_getModifierState(), kModAlt);
}

// The module's loader hands out its table: twelve slots in their fixed order.
TEST_F(Keyboard, KeyboardModuleTableAnswersInItsOrder) {
  const KeyboardProcs* procs = nullptr;
  ASSERT_EQ(KbdUnload(), 0);
  ASSERT_EQ(KbdLoad(&procs), 0);
  ASSERT_NE(procs, nullptr);
  uint16_t mode = 0;
  ASSERT_EQ(procs->getMode(&mode), 0);
  EXPECT_EQ(mode, 1);  // the load brings an unloaded module back in mode 1
  EXPECT_EQ(procs->setMode(3), 0);
  EXPECT_EQ(KbdGetMode(&mode), 0);
  EXPECT_EQ(mode, 3);
  for (auto slot : {procs->reserved2, procs->reserved3, procs->reserved4, procs->reserved5, procs->reserved7,
                    procs->reserved8, procs->reserved9, procs->reserved10})
    EXPECT_EQ(slot(), 0);
  EXPECT_EQ(procs->setLeds(0x20 | 0x10), 0);
  uint8_t leds = 0;
  EXPECT_EQ(procs->getLeds(&leds), 0);
  EXPECT_EQ(leds & 0x30, 0x30);
  // The table is the module's procedures themselves, not copies.
  EXPECT_EQ(procs->getMode, &KbdGetMode);
  EXPECT_EQ(procs->setMode, &KbdSetMode);
  EXPECT_EQ(procs->setLeds, &KbdSetLeds);
  EXPECT_EQ(procs->getLeds, &KbdGetLeds);
  EXPECT_EQ(KbdUnload(), 0);
  EXPECT_EQ(procs->getMode(&mode), kKbdErrorUnloaded);
}

// The engine loads the module through that table and unloads it with itself.
TEST_F(Keyboard, KeyboardModuleFollowsTheEngineLoad) {
  ASSERT_EQ(RXPEngLoad(), 0);
  ASSERT_NE(Eng_keyboardProcs(), nullptr);
  EXPECT_EQ(KbdCheckReady(), 0);
  ASSERT_EQ(RXPEngUnload(), 0);
  EXPECT_EQ(Eng_keyboardProcs(), nullptr);
  EXPECT_EQ(KbdCheckReady(), kKbdErrorUnloaded);
  EXPECT_EQ(EngLoad(), 0);  // the load's other name
  EXPECT_NE(Eng_keyboardProcs(), nullptr);
  RXPEngUnload();
}

}  // namespace
