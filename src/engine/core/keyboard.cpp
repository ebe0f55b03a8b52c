/*
 * Turns local key presses into keyboard events for the session and hands them to the window's
 * callback. A key enters through PALKbdUnicodeKey, which tries the hot keys, resolves the
 * Option-Escape prefix, settles the modifiers and picks either a key id or a character.
 * PAL_sendModifierChanges then brings the host's modifier keys into line, and PALKbdSendUnicodeKey
 * sends the key itself. All of this shares the single state g, which belongs to no particular
 * window and has no lock here. Key ids reach a window only in mode 3, so KbdSetMode must have set
 * that mode before normal typing gets through.
 */
#include "engine/core/keyboard.h"

#include <cstring>
#include <vector>

#include "engine/core/engine_object.h"
#include "engine/core/host_glue.h"
#include "engine/core/ncs.h"
#include "engine/core/status.h"
#include "runtime/driver/code_page.h"
#include "runtime/log/trace.h"
#include "runtime/time.h"
#include "runtime/driver/engine_calls.h"

namespace {

constexpr int kTraceKbd = 0x1000000;

// The modifiers must be stored in the form widen() produces, because KbdCheckHotkey widens the
// pressed modifiers but compares the stored ones as they are.
struct HotkeyRow {
  uint32_t keyCode;
  uint16_t modifiers;
  uint32_t id;
};

// One key pressed by PALKbdSendScanCodeKey and not yet released. It keeps what the press was
// given, so that the release can repeat it, and in `before` the modifier set to return to
// afterwards.
struct Latch {
  bool latched = false;
  uint32_t keyCode = 0;
  uint16_t modifiers = 0;
  uint16_t character = 0;
  uint16_t before = 0;
};

struct KbdState {
  uint16_t modifiers = 0;
  Latch latch;
  int prefix = 0;  // 0 idle, 1 armed, 2 repeating
  // Negative means that the prefix key has not been released since it was armed; the time limits
  // are then not applied.
  double lastRelease = -1;
  // While armed, the key that was replaced keeps its replacement until released.
  int32_t replacedFrom = -1;
  int32_t replacedTo = -1;
  bool altTab = false;
  bool numLock = false;
  bool scrollLock = false;
  bool passThrough = false;
  std::vector<HotkeyRow> hotkeys;
  uint16_t mode = 0;
  bool ime = false;
  int japaneseHotkeys = 0;
  bool unicodeSession = false;
  bool useUnicodeKB = false;
};
KbdState g;

// Host key code -> engine key id; -1 where the key goes by its character.
constexpr int8_t kNone = -1;
// Built at compile time and indexed directly by key code, so callers must keep the code below 128.
// Key code 36, for example, gives id 3, while a code missing from the pairs stays at kNone.
struct KeyMap {
  int8_t ids[128];
  constexpr KeyMap() : ids{} {
    for (auto& v : ids) v = kNone;
    const int pairs[][2] = {
        {53, 0},   {51, 1},   {48, 2},   {36, 3},   {59, 4},   {56, 5},   {67, 7},   {58, 8},   {49, 9},
        {57, 10},  {102, 10}, {122, 11}, {120, 12}, {99, 13},  {118, 14}, {96, 15},  {97, 16},  {98, 17},
        {100, 18}, {101, 19}, {109, 20}, {103, 35}, {111, 36}, {105, 38}, {107, 39}, {113, 40}, {106, 41},
        {64, 42},  {79, 43},  {80, 44},  {90, 45},  {89, 22},  {91, 23},  {92, 24},  {86, 25},  {87, 26},
        {88, 27},  {83, 28},  {84, 29},  {85, 30},  {82, 31},  {78, 32},  {69, 33},  {65, 34},  {71, 37},
        {76, 50},  {75, 52},  {114, 54}, {115, 55}, {116, 56}, {117, 57}, {119, 58}, {121, 59}, {126, 60},
        {123, 61}, {125, 62}, {124, 63}, {104, 72}};
    for (const auto& p : pairs) ids[p[0]] = int8_t(p[1]);
  }
};
constexpr KeyMap kKeyMap;

// Key code after Option-Escape -> the key it stands for.
int32_t prefixReplacement(uint32_t code) {
  switch (code) {
    case 18: return 122;
    case 19: return 120;
    case 20: return 99;
    case 21: return 118;
    case 22: return 96;
    case 23: return 97;
    case 26: return 98;
    case 28: return 100;
    case 25: return 101;
    case 29: return 109;
    case 27: return 103;
    case 24: return 111;
    case 1: return 49;
    case 2: return 117;
    case 11: return 113;
    case 14: return 53;
    case 17: return 48;
    case 34: return 114;
    default: return -1;
  }
}

// Keypad key with Alt held -> function key.
int32_t keypadFunctionKey(uint32_t code) {
  switch (code) {
    case 83: return 122;
    case 84: return 120;
    case 85: return 99;
    case 86: return 118;
    case 87: return 97;
    case 88: return 96;
    case 89: return 98;
    case 91: return 100;
    case 92: return 101;
    case 82: return 109;
    case 78: return 103;
    case 69: return 111;
    default: return -1;
  }
}

// A null window is not held back here; PAL_SendKeyboardInput drops its event instead.
bool windowBlocksInput(EngineWindow* window) { return window && g.mode != 3; }

// Command becomes the host's Alt, and a local Alt is dropped whether or not Command is held.
uint16_t commandToAlt(uint16_t m) {
  bool command = m & kModCommand;
  m = uint16_t(m & ~(kModCommand | kModAnyAlt));
  if (command) m |= kModAlt;
  return m;
}

// If either side of a modifier is down, both sides are set, so a hot key matches with the left or
// the right key.
uint16_t widen(uint16_t m) {
  if (m & kModAnyShift) m |= kModAnyShift;
  if (m & kModAnyAlt) m |= kModAnyAlt;
  if (m & kModAnyControl) m |= kModAnyControl;
  return m;
}

void sendCharacter(EngineWindow* w, uint16_t c, int pressed) { PALKbdSendUnicodeKey(w, c, pressed, 0); }

// Exactly these modifiers plus the current Caps Lock.
void setHotkeyModifiers(EngineWindow* w, uint16_t m) {
  PAL_sendModifierChanges(w, uint16_t(m | (g.modifiers & kModCapsLock)));
}

// Returns true when the hot key consumed the key.
bool runHotkey(EngineWindow* w, uint32_t id, uint32_t code, uint16_t mods, int pressed) {
  RXP_TRACE(kTraceKbd, 2, "Hotkey %u Char: %02hx ShiftState: %02hx", unsigned(id), uint16_t(code), mods);
  // A callback registered on the engine's entry (the seamless pause) comes first.
  uint32_t entry = id < 910 ? id - 900 : id >= 914 && id <= 920 ? id - 904 : UINT32_MAX;
  // Ids 900 to 909 use entries 0 to 9, and 914 to 920 use entries 10 to 16, so 914 gives 10. Ids
  // 910 to 913 and those above 920 have no entry and skip the callback.
  if (entry != UINT32_MAX && Eng_runHotkeyCallback(entry, pressed != 0)) return true;
  struct Simple {
    uint32_t id;
    uint16_t mods;
    uint16_t keyId;
  };
  static const Simple kSimple[] = {{901, kModAlt, 2},  {902, kModAlt | kModShift, 2},
                                   {914, 0, 69},       {915, 0, 70},
                                   {916, kModShift, 72}, {917, 0, 72},
                                   {918, 0, 71},       {919, kModShift, 71},
                                   {920, kModAlt, 71}, {921, kModAlt, 69},
                                   {922, kModAlt, 10}, {923, kModAlt, 72},
                                   {924, 0, 10},       {927, 0, 71},
                                   {928, 0, 72},       {929, kModShift, 72},
                                   {930, 0, 10},       {931, 0, 69}};
  // While the mode is active, both press and release are consumed but only the press toggles.
  // Otherwise false is returned and the key goes on as an ordinary key.
  if (id == 900) {
    if (ZlcIsZlModeActive && ZlcIsZlModeActive()) {
      if (pressed && ToggleZlMode) ToggleZlMode();
      return true;
    }
    return false;
  }
  for (const Simple& s : kSimple) {
    if (s.id != id) continue;
    // Modifiers are normally set on the press alone, so the release finds them still held. Ids 927
    // to 931 set them again on release.
    if (pressed || (id >= 927 && id <= 931)) setHotkeyModifiers(w, s.mods);
    // Tells PAL_syncModifierKeys to keep Alt down between key presses. For id 901 the host sees
    // Alt down, then id 2 down and up, and Alt stays held until the local Alt is released or
    // another key arrives.
    if (id == 901 || id == 902) g.altTab = true;
    PALKbdSendKeyId(w, s.keyId, pressed);
    return true;
  }
  if (id == 925 || id == 926) {
    // The whole sequence, releases included, is sent on the press, so the local release is
    // swallowed.
    if (!pressed) return true;
    PALKbdSendKeyId(w, 20, 1);
    PALKbdSendKeyId(w, 20, 0);
    // The modifiers of the hot key itself must be up before the letters are typed, or the host
    // would see them combined. Caps Lock keeps its state.
    PAL_sendModifierChanges(w, uint16_t(g.modifiers & kModCapsLock));
    uint16_t c = id == 925 ? 'h' : 'w';
    for (int i = 0; i < 2; ++i) {
      sendCharacter(w, c, 1);
      sendCharacter(w, c, 0);
    }
    return true;
  }
  if (id >= 932 && id <= 935) {
    static const char kChars[] = {'u', 'i', 'p', 't'};
    sendCharacter(w, uint16_t(kChars[id - 932]), pressed);
    return true;
  }
  return false;
}

bool cp932() { return Host_getSessionCodePage() == 932; }

int32_t emptySlot() { return 0; }

// Filled by position, so the order must follow the fields of KeyboardProcs. The unused slots
// answer 0.
const KeyboardProcs kProcs = {&KbdGetMode, &KbdSetMode, &emptySlot, &emptySlot, &emptySlot, &emptySlot,
                              &KbdSetLeds, &emptySlot,  &emptySlot, &emptySlot, &emptySlot, &KbdGetLeds};

}  // namespace

int32_t Kbd_keyIdForKeyCode(uint32_t keyCode) { return keyCode < 128 ? kKeyMap.ids[keyCode] : -1; }

// Used when the key code gives no id, for example after PALKbdUnicodeKey has replaced the code by
// -1. Character 13 gives id 3, the same as key code 36.
int32_t Kbd_keyIdForCharacter(uint32_t c) {
  switch (c) {
    case 8: return 1;
    case 9: return 2;
    case 13: return 3;
    case 27: return 0;
    case 32: return 9;
    default: return -1;
  }
}

void PAL_SendKeyboardInput(EngineWindow* w, uint8_t flags, uint16_t code, uint16_t count, uint16_t repeat,
                           uint16_t /*modifiers*/) {
  if (!w || !w->callback) return;
  // The event lives on this stack frame, so the callback has to finish with it or copy it before
  // returning.
  const WindowEvent event = WindowEvent_unicode(flags, code, count, repeat);
  w->callback(w->callerData, &event);
}

// The modifier bit a key id stands for; 0 for another key.
static uint16_t modifierOfKeyId(uint16_t keyId) {
  switch (keyId) {
    case 4: return kModControl;
    case 5: return kModShift;
    case 6: return kModRightShift;
    case 8: return kModAlt;
    case 51: return kModRightControl;
    case 53: return kModRightAlt;
    default: return 0;
  }
}

// Mode 0 sends a character and mode 2 a key id. The keyboard mode is not checked here;
// PALKbdSendKeyId and PALKbdUnicodeKey do that before they call.
void PALKbdSendUnicodeKey(EngineWindow* w, uint16_t code, int pressed, int mode) {
  // A modifier key sent by its id is pressed on the host: the modifier set
  // knows it, so that the key it is held around does not press it again.
  if (mode == 2)
    if (uint16_t bit = modifierOfKeyId(code))
      g.modifiers = uint16_t(pressed ? (g.modifiers | bit) : (g.modifiers & ~bit));
  uint8_t flags = pressed ? 0 : kKeyRelease;
  if (mode == 2) flags |= kKeyIsKeyId;
  if (mode == 0 && g.unicodeSession) {
    bool halfKatakana = code >= 0xFF61 && code <= 0xFF9F;
    bool control = g.modifiers & kModAnyControl;
    bool alt = g.modifiers & kModAnyAlt;
    bool unicode;
    // Without the Unicode keyboard, printable ASCII stays a plain character: 'a' (97) does, while
    // 0x00E9 goes as Unicode. With it, only digits and lower-case letters stay plain, so 'A' goes
    // as Unicode too. Control and half-width Katakana rule out Unicode in both cases.
    if (!g.useUnicodeKB)
      unicode = !(code >= 33 && code <= 126) && !control && !halfKatakana;
    else
      unicode = !(code >= '0' && code <= '9') && !(code >= 'a' && code <= 'z') && !control && !alt && !halfKatakana;
    if (unicode) {
      // A Unicode event stands for the whole keystroke, so it is sent on the press and the release
      // is dropped.
      if (!pressed) return;
      flags = kKeyIsUnicode;
    }
  }
  RXP_TRACE(kTraceKbd, 4, "PALKbdSendUnicodeKey: Type( %s), Value( %04X)",
            (flags & kKeyIsUnicode) ? "Unicode" : (flags & kKeyIsKeyId) ? "KeyId" : "Char", unsigned(code));
  PAL_SendKeyboardInput(w, flags, code, 1, 1, g.modifiers);
}

void PALKbdSendKeyId(EngineWindow* w, uint16_t keyId, int pressed) {
  if (windowBlocksInput(w)) return;
  PALKbdSendUnicodeKey(w, keyId, pressed, 2);
}

// Sends the difference between the recorded set and `next`, releases before presses. Going from
// Shift to Alt sends id 5 up, then id 8 down. Caps Lock is a toggle, so a change in either
// direction is one tap of id 10.
void PAL_sendModifierChanges(EngineWindow* w, uint16_t next) {
  static const uint16_t kOrder[] = {kModRightControl, kModRightAlt, kModRightShift, kModControl, kModAlt, kModShift};
  auto keyIdOf = [](uint16_t bit) -> uint16_t {
    switch (bit) {
      case kModRightControl: return 51;
      case kModRightAlt: return 53;
      case kModRightShift: return 6;
      case kModControl: return 4;
      case kModAlt: return 8;
      default: return 5;
    }
  };
  // A copy is needed because each key id sent below changes g.modifiers.
  uint16_t cur = g.modifiers;
  for (uint16_t bit : kOrder)
    if ((cur & bit) && !(next & bit)) PALKbdSendKeyId(w, keyIdOf(bit), 0);
  for (uint16_t bit : kOrder)
    if (!(cur & bit) && (next & bit)) PALKbdSendKeyId(w, keyIdOf(bit), 1);
  if ((cur ^ next) & kModCapsLock) {
    PALKbdSendKeyId(w, 10, 1);
    PALKbdSendKeyId(w, 10, 0);
  }
  // Also records Caps Lock, which modifierOfKeyId does not cover.
  g.modifiers = next;
}

// Follows modifier changes that come without another key. Command is sent as Alt; a local Alt on
// its own is withheld unless an Alt-Tab switch is in progress.
void PAL_syncModifierKeys(EngineWindow* w, uint16_t m) {
  if (!(m & kModAnyAlt) || (m & kModCommand)) g.altTab = false;
  if (m & kModCommand)
    m = commandToAlt(m);
  else if (!(g.altTab && (m & kModAnyAlt)))
    m = uint16_t(m & ~kModAnyAlt);
  // With code page 932 and no IME, Caps Lock is tapped with Shift down. PAL_sendModifierChanges
  // presses Shift before it taps id 10, which gives that order.
  if (cp932() && ((m ^ g.modifiers) & kModCapsLock) && KbdGetImeMode() != 2) m |= kModShift;
  PAL_sendModifierChanges(w, m);
}

void PALKbdUnicodeKey(EngineWindow* w, uint16_t character, uint32_t keyCode, uint16_t mods, int pressed) {
  if (keyCode > 127) return;
  // Any key ends the switch; runHotkey sets the flag again when the key is hot key 901 or 902.
  g.altTab = false;
  // Hot keys come before the mode check, so a registered callback runs even while the window
  // blocks input. A hot key that is not consumed continues as a normal key.
  if (uint32_t id = KbdCheckHotkey(keyCode, uint16_t(mods & 0xFF00)))
    if (runHotkey(w, id, keyCode, mods, pressed)) return;
  if (windowBlocksInput(w)) return;

  int32_t code = int32_t(keyCode);
  bool viaPrefix = false;
  double now = Time_getSeconds();
  // An unused prefix lapses after five seconds, but not while a replaced key is still down.
  if (g.prefix != 0 && g.lastRelease >= 0 && now - g.lastRelease > 5.0 && g.replacedFrom < 0) g.prefix = 0;
  if (code == 53 && (mods & kModAnyAlt)) {
    if (!pressed) {
      g.lastRelease = now;
      if (g.prefix == 1) return;  // the arming press was swallowed
      if (g.prefix == 2) {
        viaPrefix = true;
      }
    } else if (g.prefix == 1 || (g.prefix == 2 && g.lastRelease >= 0 && now - g.lastRelease <= 1.0)) {
      // A second press sends the prefix key itself, without Alt. Further presses within one second
      // of its release do the same; a later one arms the prefix again.
      g.prefix = 2;
      viaPrefix = true;
    } else {
      // The five seconds count from this key's release.
      g.prefix = 1;
      g.lastRelease = -1;
      return;
    }
  } else if (g.replacedFrom == code) {
    // Tested before the prefix state, which the first press has already cleared, so that repeats
    // and the release use the same replacement. Key 18 goes out as 122 both down and up.
    code = g.replacedTo;
    viaPrefix = true;
    if (!pressed) {
      g.replacedFrom = g.replacedTo = -1;
      g.lastRelease = now;
    }
  } else if (g.prefix == 1 && pressed) {
    int32_t to = prefixReplacement(uint32_t(code));
    // The prefix serves one key. A key without a replacement disarms it too and then goes on with
    // its own modifiers.
    g.prefix = 0;
    if (to >= 0) {
      g.replacedFrom = code;
      g.replacedTo = to;
      code = to;
      viaPrefix = true;
    }
  } else if (g.prefix == 2 && pressed) {
    g.prefix = 0;
  }
  // The held Option belonged to the prefix. Left in, it would make the next step discard the
  // replacement code.
  if (viaPrefix) mods = uint16_t(mods & ~(kModAnyAlt | kModCommand));

  if ((mods & kModAnyAlt) && !g.passThrough) {
    int32_t f = keypadFunctionKey(uint32_t(code));
    // With Alt held, keypad key 83 becomes 122 and so id 11. Any other key gets -1, which makes it
    // go by its character.
    code = f >= 0 ? f : -1;
    mods = uint16_t(mods & ~kModAnyAlt);
  }

  bool characterKey = code < 0 || (code <= 50 && code != 48 && code != 36);
  bool keypad = code >= 65 && code <= 95 && code != 71 && code != 76;
  // In pass-through mode a key that is neither a character nor a keypad key keeps its real Alt and
  // loses Command.
  if (!g.passThrough || characterKey || keypad)
    mods = commandToAlt(mods);
  else
    mods = uint16_t(mods & ~kModCommand);
  if (character == '~' && (mods & kModAnyShift) && (mods & kModAnyControl)) mods = uint16_t(mods & ~kModAnyShift);

  int32_t keyId = code >= 0 ? Kbd_keyIdForKeyCode(uint32_t(code)) : -1;
  uint16_t value;
  int mode;
  if (keyId >= 0) {
    value = uint16_t(keyId);
    mode = 2;
  } else if (int32_t id = Kbd_keyIdForCharacter(character); id >= 0) {
    value = uint16_t(id);
    mode = 2;
  } else {
    value = character;
    mode = 0;
    if (cp932()) {
      if (character == '_') mods |= kModShift;
      // 0xFF66 lies in the half-width Katakana range, so PALKbdSendUnicodeKey sends it as a plain
      // character even in a Unicode session.
      if (character == '0' && (mods & kModAnyShift)) value = 0xFF66;
    }
  }
  // Flipped on the press alone, since the release would undo it. KbdSetLeds can overwrite the
  // value later.
  if (pressed && mode == 2 && value == 37) g.numLock = !g.numLock;
  if (pressed && mode == 2 && value == 21) g.scrollLock = !g.scrollLock;
  RXP_TRACE(kTraceKbd, 4, " PALKbdUnicodeKey: Unicode %d, 0x%04x", int(mode == 0), unsigned(value));
  // Modifiers must reach the host before the key they apply to. Caps Lock is taken from the
  // recorded set, so an ordinary key cannot toggle it.
  PAL_sendModifierChanges(w, uint16_t((mods & ~kModCapsLock) | (g.modifiers & kModCapsLock)));
  PALKbdSendUnicodeKey(w, value, pressed, mode);
}

void PALKbdSendScanCodeKey(EngineWindow* w, uint16_t character, uint32_t keyCode, uint16_t mods) {
  // There is one latch, so the previous key has to be released first; this also restores the
  // modifiers that are saved next as `before`.
  PALKbdReleaseLatchedModifiers(w);
  g.latch = Latch{true, keyCode, mods, character, g.modifiers};
  if (keyCode == 53 && (character == '<' || character == '>')) character = 27;
  g.latch.character = character;
  PALKbdUnicodeKey(w, character, keyCode, mods, 1);
}

void PALKbdReleaseLatchedModifiers(EngineWindow* w) {
  if (!g.latch.latched) return;
  Latch l = g.latch;
  // Cleared before sending, so that a nested call finds nothing left to release.
  g.latch = Latch{};
  PALKbdUnicodeKey(w, l.character, l.keyCode, l.modifiers, 0);
  PAL_sendModifierChanges(w, uint16_t((l.before & ~kModCapsLock) | (g.modifiers & kModCapsLock)));
}

// Only forgets the modifiers; no releases are sent to the host.
void PAL_resetModifierState() { g.modifiers = 0; }
void PAL_setModifierPassThrough(int flag) { g.passThrough = flag != 0; }
uint16_t PAL_getModifierState() { return g.modifiers; }

// The Caps Lock argument is ignored, because that state lives in g.modifiers.
void PAL_setLockKeyState(int numLock, int, int scrollLock) {
  g.numLock = numLock != 0;
  g.scrollLock = scrollLock != 0;
}

void PAL_getLockKeyState(int* numLock, int* capsLock, int* scrollLock) {
  if (numLock) *numLock = g.numLock;
  if (capsLock) *capsLock = (g.modifiers & kModCapsLock) != 0;
  if (scrollLock) *scrollLock = g.scrollLock;
}

int32_t KbdSetLeds(uint8_t leds) {
  // Caps Lock follows the local modifier set, not the server.
  g.numLock = leds & 0x20;
  g.scrollLock = leds & 0x10;
  return 0;
}

// Bits are only added, so the caller must clear *leds first. Caps Lock is reported as 0x40,
// although KbdSetLeds ignores that bit.
int32_t KbdGetLeds(uint8_t* leds) {
  if (!leds) return 0;
  if (g.numLock) *leds |= 0x20;
  if (g.modifiers & kModCapsLock) *leds |= 0x40;
  if (g.scrollLock) *leds |= 0x10;
  return 0;
}

// Uses its own bit layout, not that of KbdGetLeds: Caps and Num Lock together give 3. *bits is
// overwritten.
int32_t Wnd_getKeyboardState(uint8_t* bits) {
  uint8_t b = 0;
  bool caps = g.modifiers & kModCapsLock;
  if (caps) b |= 1;
  if (g.numLock) b |= 2;
  if (g.scrollLock) b |= 4;
  RXP_TRACE(kTraceKbd, 4, "PACKET_SET_LED is %s:%s:%s", caps ? "CAPS" : "caps", g.numLock ? "NUM" : "num",
            g.scrollLock ? "SCROLL" : "scroll");
  if (bits) *bits = b;
  return 0;
}

bool Kbd_altTabActive() { return g.altTab; }
void Kbd_clearAltTab() { g.altTab = false; }
void Kbd_setUnicodeSession(bool on) { g.unicodeSession = on; }
void Kbd_setUseUnicodeKeyboard(bool on) { g.useUnicodeKB = on; }

int32_t KbdLoad(const KeyboardProcs** out) {
  if (out) *out = &kProcs;
  KbdLoadImeSettings();
  return 0;
}

// Only the mode changes; hot keys and modifiers remain. Until KbdLoadImeSettings runs again, the
// mode and query calls return kKbdErrorUnloaded, as does a second unload.
int32_t KbdUnload() {
  if (g.mode == kKbdUnloadedMode) return kKbdErrorUnloaded;
  g.mode = kKbdUnloadedMode;
  return 0;
}

int32_t KbdGetMode(uint16_t* mode) {
  if (g.mode == kKbdUnloadedMode) return kKbdErrorUnloaded;
  if (mode) *mode = g.mode;
  return 0;
}

int32_t KbdSetMode(uint16_t mode) {
  if (g.mode == kKbdUnloadedMode) return kKbdErrorUnloaded;
  g.mode = mode;
  return 0;
}

int32_t KbdQueryState(uint16_t* out) {
  if (g.mode == kKbdUnloadedMode) return kKbdErrorUnloaded;
  if (out) *out = g.modifiers;
  return 0;
}

int32_t KbdCheckReady() { return g.mode == kKbdUnloadedMode ? kKbdErrorUnloaded : 0; }

void KbdLoadImeSettings() {
  g.japaneseHotkeys = EngGetProfileBool("RIVorovu", "EnableJapaneseHotkeys", cp932() ? 1 : 0);
  char layout[41];
  EngGetProfileString("RIVorovu", "KeyboardLayout", "(User Profile)", layout, sizeof layout);
  g.ime = std::strcmp(layout, "Japanese MS-IME2000") == 0;
  // Leaves the unloaded state, but mode 1 still blocks key input to a window until KbdSetMode sets
  // 3.
  if (g.mode == kKbdUnloadedMode) g.mode = 1;
}

int KbdGetHotkeyFlags() { return g.japaneseHotkeys; }
int KbdGetImeMode() { return g.ime ? 2 : 0; }

// Leaves the buffer untouched when the IME is off. A short buffer gets a cut but terminated name:
// size 5 gives "imej".
void KbdGetImeFileName(char* out, size_t size) {
  if (!g.ime || !out || size == 0) return;
  std::strncpy(out, "imejp.ime", size - 1);
  out[size - 1] = '\0';
}

// Besides returning the layout, this stores it in the engine.
uint32_t Host_getKeyboardLayout() {
  Eng_setKeyboardLayout(1033);
  return 1033;
}
// This and the next two go by the client's code page, whereas cp932() tests the session's.
uint32_t Host_getKeyboardType() { return LocaleQueryClientCodePage() == 932 ? 7 : 0; }
uint32_t Host_getKeyboardSubtype() { return LocaleQueryClientCodePage() == 932 ? 2 : 0; }
uint32_t Host_getKeyboardFunctionKeys() { return LocaleQueryClientCodePage() == 932 ? 12 : 0; }
uint32_t UiUnloadHook(uint32_t state) { return state; }

// Returns the new number of hot keys, so the first one gives 1, or 0 when memory runs out. A key
// code of 128 or more is not stored and its id is returned.
uint32_t KbdAddHotkey(uint32_t id, uint32_t keyCode, uint16_t modifiers) {
  if (keyCode >= 128) return id;
  try {
    g.hotkeys.push_back({keyCode, modifiers, id});
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return uint32_t(g.hotkeys.size());
}

// The first matching row wins, so a later duplicate has no effect. 0 means no match, which makes 0
// unusable as an id.
uint32_t KbdCheckHotkey(uint32_t keyCode, uint16_t modifiers) {
  uint16_t m = widen(modifiers);
  for (const HotkeyRow& h : g.hotkeys) {
    if (h.keyCode == keyCode && h.modifiers == m) {
      RXP_TRACE(kTraceKbd, 2, "KbdCheckHotkey: hotkey %u for %u/%04x", unsigned(h.id), unsigned(keyCode),
                unsigned(m));
      return h.id;
    }
  }
  return 0;
}

// Also drops the hot keys, the latch and the Unicode settings, and puts the mode back to 0.
// Nothing is sent to the host.
void Kbd_resetState() { g = KbdState{}; }

namespace {
// The winstation driver sets the keyboard mode and the lock lights.
const bool kEngineCallsInstalled = [] {
  // Runs during static initialisation, so Eng_calls() must be usable that early. The returned
  // value merely gives the constant something to hold.
  EngineCalls& c = Eng_calls();
  c.setKeyboardMode = KbdSetMode;
  c.setKeyboardLeds = KbdSetLeds;
  c.getKeyboardLeds = KbdGetLeds;
  return true;
}();
}  // namespace
