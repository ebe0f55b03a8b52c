#include "sdk/screen/hardware_keyboard.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

#include "base/utf.h"
#include "graphics/graph.h"
#include "sdk/sdk_log.h"
#include "sdk/zox_sdk_manager.h"

namespace ui = platform::ui;

namespace {

// Toolkit bit, flag word.
constexpr std::pair<unsigned, uint32_t> kModifierFlags[] = {
    {ui::kModifierCapsLock, kKeyFlagCapsLock}, {ui::kModifierShift, kKeyFlagShift},
    {ui::kModifierControl, kKeyFlagControl},   {ui::kModifierAlternate, kKeyFlagOption},
    {ui::kModifierCommand, kKeyFlagCommand},
};

// The whole flag word decides; any other word (Caps Lock, Command) sends 0 and 0.
struct ModifierValues {
  uint32_t flags, modifiers, modifierChar;
};
constexpr ModifierValues kModifierValues[] = {
    {kKeyFlagShift, 512, 5},
    {kKeyFlagControl, 4096, 4},
    {kKeyFlagShift | kKeyFlagControl, 4608, 4},
    {kKeyFlagOption, 2048, 8},
    {kKeyFlagControl | kKeyFlagOption, 6144, 8},
    {kKeyFlagShift | kKeyFlagOption, 2560, 8},
};

// The 56 inputs with their Mac ANSI virtual key codes.
constexpr std::pair<const char*, int32_t> kKeyCodes[] = {
    {"0", 29}, {"1", 18}, {"2", 19}, {"3", 20}, {"4", 21}, {"5", 23}, {"6", 22}, {"7", 26}, {"8", 28}, {"9", 25},
    {"a", 0},  {"b", 11}, {"c", 8},  {"d", 2},  {"e", 14}, {"f", 3},  {"g", 5},  {"h", 4},  {"i", 34}, {"j", 38},
    {"k", 40}, {"l", 37}, {"m", 46}, {"n", 45}, {"o", 31}, {"p", 35}, {"q", 12}, {"r", 15}, {"s", 1},  {"t", 17},
    {"u", 32}, {"v", 9},  {"w", 13}, {"x", 7},  {"y", 16}, {"z", 6},  {"[", 33}, {"]", 30}, {",", 43},
    {"Return", 36}, {"\n", 76}, {"=", 24}, {"-", 27}, {".", 47}, {";", 41}, {"/", 44}, {" ", 49},
    {"Tab", 48}, {"`", 50}, {"\\", 42}, {"Backspace", 51}, {"DownArrow", 125}, {"LeftArrow", 123},
    {"RightArrow", 124}, {"UpArrow", 126}, {"Escape", 53},
};
static_assert(std::size(kKeyCodes) == 56);

// Shifted characters by layout: US (Dutch and unknown names too), British,
// Dvorak, Spanish - ISO, German, Italian, French and Belgian; "" where the
// layout has none.
struct ShiftRow {
  const char* key;
  const char* shifted[7];
};
const ShiftRow kShiftRows[] = {
    {"`", {"~", "~", "~", "^", "", "", "£"}},
    {"1", {"!", "!", "!", "!", "!", "!", ""}},
    {"2", {"@", "@", "@", "\"", "\"", "\"", ""}},
    {"3", {"#", "£", "#", "\u2022", "§", "£", ""}},
    {"4", {"$", "$", "$", "$", "$", "$", ""}},
    {"5", {"%", "%", "%", "%", "%", "%", ""}},
    {"6", {"^", "^", "^", "&", "&", "&", ""}},
    {"7", {"&", "&", "&", "/", "/", "/", ""}},
    {"8", {"*", "*", "*", "(", "(", "(", ""}},
    {"9", {"(", "(", "(", ")", ")", ")", ""}},
    {"0", {")", ")", ")", "=", "=", "=", ""}},
    {"-", {"_", "_", "_", "_", "_", "_", "_"}},
    {"[", {"{", "{", "{", "", "", "", ""}},
    {"]", {"}", "}", "}", "", "", "", ""}},
    {";", {":", ":", "", "", "", "", "."}},
    {",", {"<", "<", "", ";", ";", ";", ""}},
    {".", {">", ">", "", ":", ":", ":", ""}},
    {"/", {"?", "?", "?", "", "", "", ""}},
    {"=", {"+", "+", "+", "", "", "", "+"}},
    {"\\", {"|", "|", "|", "", "", "", ""}},
    {"'", {"\"", "\"", "\"", "?", "", "?", "4"}},
    {"<", {"", "", "", ">", ">", ">", ">"}},
    {"+", {"", "", "", "*", "*", "*", ""}},
    {"ñ", {"", "", "", "Ñ", "", "", ""}},
    {"¡", {"", "", "", "¿", "", "", ""}},
    {"ç", {"", "", "", "Ç", "", "", "9"}},
    {"´", {"", "", "", "¨", "`", "", ""}},
    {"ß", {"", "", "", "", "?", "", ""}},
    {"ü", {"", "", "", "", "Ü", "", ""}},
    {"ö", {"", "", "", "", "Ö", "", ""}},
    {"#", {"", "", "", "", "'", "", ""}},
    {"ä", {"", "", "", "", "Ä", "", ""}},
    {"è", {"", "", "", "", "", "é", "7"}},
    {"ò", {"", "", "", "", "", "ç", ""}},
    {"ì", {"", "", "", "", "", "^", ""}},
    {"ù", {"", "", "", "", "", "§", "%"}},
    {"à", {"", "", "", "", "", "°", "0"}},
    {"&", {"", "", "", "", "", "", "1"}},
    {"é", {"", "", "", "", "", "", "2"}},
    {"\"", {"", "", "", "", "", "", "3"}},
    {"(", {"", "", "", "", "", "", "5"}},
    {"§", {"", "", "", "", "", "", "6"}},
    {"!", {"", "", "", "", "", "", "8"}},
    {")", {"", "", "", "", "", "", "°"}},
    {"^", {"", "", "", "", "", "", "¨"}},
    {"$", {"", "", "", "", "", "", "*"}},
    {"m", {"", "", "", "", "", "", "M"}},
    {":", {"", "", "", "", "", "", "/"}},
};

int layoutColumn(const std::string& layout) {
  std::string l = layout;
  for (char& ch : l) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  static const std::pair<const char*, int> names[] = {{"british", 1}, {"dvorak", 2},  {"spanish - iso", 3},
                                                      {"german", 4},  {"italian", 5}, {"french", 6},
                                                      {"belgian", 6}};
  for (const auto& [name, column] : names)
    if (l == name) return column;
  return 0;
}

// Simple upper-case mapping of the letters a keyboard's keys carry (ASCII
// and Latin-1; ß has no single upper-case letter).
std::u16string upperCased(const std::u16string& s) {
  std::u16string out = s;
  for (char16_t& c : out) {
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
    else if (c >= 0xE0 && c <= 0xFE && c != 0xF7) c = char16_t(c - 32);
    else if (c == 0xFF) c = 0x178;
  }
  return out;
}

// The first UTF-16 unit of a string; 0 when empty or not text.
uint32_t firstCharacter(const std::string& s) {
  auto u = base::utf8ToUtf16(s);
  return u && !u->empty() ? uint32_t((*u)[0]) : 0;
}

// The character a named key stands for; the input itself otherwise.
uint32_t firstCharacterOfInput(const std::string& input) {
  if (input == "Return") return 13;
  if (input == "Tab") return 9;
  if (input == "Backspace") return 8;
  if (input == "Escape") return 27;
  return firstCharacter(input);
}

bool isSpecial(const std::string& input) {
  return input == "UpArrow" || input == "DownArrow" || input == "LeftArrow" || input == "RightArrow" ||
         input == "Escape";
}

bool isShiftedSymbol(uint32_t c) {
  return c < 128 && c && std::strchr("~!@#$%^&*()_+{}|:\"<>?", int(c));
}

}  // namespace

uint32_t KeyFlags_fromModifiers(unsigned modifiers) {
  uint32_t f = 0;
  for (const auto& [bit, word] : kModifierFlags)
    if (modifiers & bit) f |= word;
  return f;
}

unsigned KeyFlags_toModifiers(uint32_t flags) {
  unsigned m = 0;
  for (const auto& [bit, word] : kModifierFlags)
    if (flags & word) m |= bit;
  return m;
}

SessionHardwareKeyboard::SessionHardwareKeyboard(Send send, CandidatesShown isIMECandidateVisible)
    : send_(std::move(send)), candidatesShown_(std::move(isIMECandidateVisible)) {}

std::vector<ui::KeyCommand>& SessionHardwareKeyboard::keyCommands() {
  hardwareControlKeyPressed_ = false;
  hardwareShiftKeyPressed_ = false;
  auto command = [this](const std::string& input, unsigned modifiers) {
    return ui::KeyCommand{input, modifiers, "", [this](const ui::KeyCommand& c) { hardwareKeyboardPressed(c); }};
  };
  if (keyEventArray_.empty()) {
    constexpr unsigned shift = ui::kModifierShift, control = ui::kModifierControl, option = ui::kModifierAlternate;
    struct Group {
      unsigned modifiers;
      std::vector<std::string> inputs;
    };
    std::vector<std::string> controlInputs{""};
    for (char ch = 'a'; ch <= 'z'; ++ch) controlInputs.emplace_back(1, ch);
    for (const char* s : {"[", "Tab", "Backspace", "=", ".", ",", "LeftArrow", "RightArrow"}) controlInputs.emplace_back(s);
    const Group groups[] = {
        {control, controlInputs},
        {option, {"a", "d", "p", "Return", "\n", " ", "Tab", "UpArrow", "DownArrow", "LeftArrow", "RightArrow"}},
        {shift, {"", "Return", "\n", "Tab", "UpArrow", "LeftArrow"}},
        {control | option, {"d", "f", "i", "l", "r", " ", "Tab", "<"}},
        {shift | control,
         {"a", "c", "l", "Tab", "=", ",", ".", "Escape", "UpArrow", "DownArrow", "LeftArrow", "RightArrow"}},
    };
    for (const Group& g : groups)
      for (const std::string& input : g.inputs) keyEventArray_.push_back(command(input, g.modifiers));
    indexUpArrowUIkey_ = uint32_t(keyEventArray_.size());
    keyEventArray_.push_back(command("UpArrow", 0));
    keyEventArray_.push_back(command("Escape", 0));
    keyEventArray_.push_back(command("", shift | option));
  }
  const bool candidates = candidatesShown_ && candidatesShown_();
  if (candidates && indexUpArrowUIkey_ != kNotRegistered) {
    keyEventArray_.erase(keyEventArray_.begin() + indexUpArrowUIkey_);
    indexUpArrowUIkey_ = kNotRegistered;
  } else if (!candidates && indexUpArrowUIkey_ == kNotRegistered) {
    indexUpArrowUIkey_ = uint32_t(keyEventArray_.size());
    keyEventArray_.push_back(command("UpArrow", 0));
  }
  return keyEventArray_;
}

std::optional<HardwareKeyEvent> SessionHardwareKeyboard::translate(const std::string& k, unsigned modifiers) {
  uint32_t f = KeyFlags_fromModifiers(modifiers);
  if (k.empty() && f == kKeyFlagControl) {
    hardwareControlKeyPressed_ = true;
    return std::nullopt;
  }
  if (k.empty() && f == kKeyFlagShift) {
    hardwareShiftKeyPressed_ = true;
    return std::nullopt;
  }
  HardwareKeyEvent e;
  if (!k.empty()) {
    const bool special = isSpecial(k);
    const uint32_t first = firstCharacterOfInput(k);
    if (special) e.character = 0;
    else if (!(f & kKeyFlagShift) || first < 33) e.character = first;
    else e.character = firstCharacter(getShiftCharacter(k));
    e.keyCode = appleCharToKeyCode(k);
    const uint32_t c = e.character;
    const bool needsShift = (c >= 'A' && c <= 'Z') || ((f & kKeyFlagShift) && (special || first < 33)) ||
                            isShiftedSymbol(c);
    if (needsShift) f |= kKeyFlagShift;
    else f &= ~kKeyFlagShift;
  }
  for (const ModifierValues& v : kModifierValues)
    if (v.flags == f) {
      e.modifiers = v.modifiers;
      e.modifierChar = v.modifierChar;
    }
  return e;
}

void SessionHardwareKeyboard::hardwareKeyboardPressed(const ui::KeyCommand& command) {
  auto e = translate(command.input, command.modifierFlags);
  if (!e) return;
  SDK_LOG(6, "hardwareKeyboardPressed: char %u, key code %d, modifiers %u, modifier char %u", e->character,
          e->keyCode, e->modifiers, e->modifierChar);
  if (send_) send_(*e);
}

int32_t SessionHardwareKeyboard::appleCharToKeyCode(const std::string& input) {
  for (const auto& [name, code] : kKeyCodes)
    if (input == name) return code;
  return 0;
}

std::string SessionHardwareKeyboard::layoutOfKeyboardEntry(const std::string& entry) {
  const size_t at = entry.find("hw=");
  if (at == std::string::npos) return "US";
  const size_t end = entry.find(';', at + 3);
  if (end == std::string::npos) return "US";
  return entry.substr(at + 3, end - at - 3);
}

std::string SessionHardwareKeyboard::currentKeyboardLayout() {
  auto v = ZoxSdkManager::sharedInstance().getSettingsObjectForKey("AppleKeyboards");
  std::string entry;
  if (v && v->is_array() && !v->empty() && v->front().is_string()) entry = v->front().get<std::string>();
  else if (v && v->is_string()) entry = v->get<std::string>();
  return layoutOfKeyboardEntry(entry);
}

std::string SessionHardwareKeyboard::getShiftCharacter(const std::string& k) {
  if (k.empty()) return {};
  return getShiftCharacter(k, currentKeyboardLayout());
}

std::string SessionHardwareKeyboard::getShiftCharacter(const std::string& k, const std::string& layout) {
  if (k.empty()) return {};
  if (auto u = base::utf8ToUtf16(k)) {
    const std::u16string upper = upperCased(*u);
    if (upper != *u) return base::utf16ToUtf8(upper).value_or(k);
  }
  const int column = layoutColumn(layout);
  for (const ShiftRow& row : kShiftRows)
    if (k == row.key) return *row.shifted[column] ? row.shifted[column] : k;
  return k;
}

ui::Point SessionHardwareKeyboard::scrollPointForRect(const ui::Rect& r, double screenHeight, const GraphRect* drawn,
                                                      uint32_t count) {
  const double visibleEnd = screenHeight - 410;
  const double bottom = r.origin.y + r.size.height;
  if (bottom < visibleEnd) return {0, bottom};
  bool found = false;
  double lowest = 0;
  for (uint32_t i = 0; drawn && i < count; ++i) {
    // In doubles: the slots are the graphics channel's.
    const double x = drawn[i].left, y = drawn[i].top, w = drawn[i].right, h = drawn[i].bottom;
    const double textBottom = y + h;
    const bool inside = x >= r.origin.x && y >= r.origin.y && x + w <= r.origin.x + r.size.width && textBottom <= bottom;
    if (textBottom > visibleEnd && inside && (!found || textBottom > lowest)) {
      lowest = textBottom;
      found = true;
    }
  }
  if (found) return {0, lowest};
  return {0, std::trunc(r.origin.y + 40)};
}
