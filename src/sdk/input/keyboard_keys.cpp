#include "sdk/input/keyboard_keys.h"

#include <algorithm>

#include "platform/localized_strings.h"

namespace {

struct KeyRow {
  uint32_t key;
  const char* titleKey;
  const char* selector;
  bool isDefault;
};

// Refresh and Slideshow are F5; the system key and the Start-menu key are a
// one-shot Ctrl+Esc, not a held modifier.
constexpr KeyRow kKeys[] = {
    {0, "AltKeyTitleKey", "keyboardAltToggleAction:", true},
    {1, "AltTabKeyTitleKey", "keyboardAltTabAction:", false},
    {2, "ControlCKeyTitleKey", "keyboardControlCAction:", true},
    {3, "ControlAltDeleteKeyTitleKey", "keyboardControlAltDeleteAction:", false},
    {4, "ControlEscapeKeyTitleKey", "keyboardControlEscapeAction:", false},
    {6, "ControlXKeyTitleKey", "keyboardControlXAction:", true},
    {7, "DeleteKeyTitleKey", "keyboardDeleteAction:", true},
    {8, "EndKeyTitleKey", "keyboardEndAction:", false},
    {9, "EscapeKeyTitleKey", "keyboardESCAction:", true},
    {10, "F1KeyTitleKey", "keyboardF1Action:", false},
    {11, "F2KeyTitleKey", "keyboardF2Action:", false},
    {12, "F3KeyTitleKey", "keyboardF3Action:", false},
    {13, "F4KeyTitleKey", "keyboardF4Action:", false},
    {14, "F5KeyTitleKey", "keyboardF5Action:", false},
    {15, "F6KeyTitleKey", "keyboardF6Action:", false},
    {16, "F7KeyTitleKey", "keyboardF7Action:", false},
    {17, "F8KeyTitleKey", "keyboardF8Action:", false},
    {18, "F9KeyTitleKey", "keyboardF9Action:", false},
    {19, "F10KeyTitleKey", "keyboardF10Action:", false},
    {20, "F11KeyTitleKey", "keyboardF11Action:", false},
    {21, "F12KeyTitleKey", "keyboardF12Action:", false},
    {22, "HomeKeyTitleKey", "keyboardHomeAction:", false},
    {24, "PageDownKeyTitleKey", "keyboardPageDownAction:", false},
    {25, "PageUpKeyTitleKey", "keyboardPageUpAction:", false},
    {26, "ControlVKeyTitleKey", "keyboardControlVAction:", true},
    {27, "RefreshKeyTitleKey", "keyboardF5Action:", false},
    {28, "ControlSKeyTitleKey", "keyboardControlSAction:", false},
    {29, "SlideshowKeyTitleKey", "keyboardF5Action:", false},
    {30, "TabKeyTitleKey", "keyboardTabAction:", true},
    {31, "ControlKeyTitleKey", "keyboardControlToggleAction:", true},
    {32, "AltF4TitileKey", "keyboardAltF4Action:", false},
    {33, "ShiftKeyTitleKey", "keyboardShiftToggleAction:", false},
    {34, "WinKeyTitleKey", "keyboardControlEscapeAction:", true},
    {35, "ControlZKeyTitleKey", "keyboardControlZAction:", true},
    {36, "StartMenuKeyTitleKey", "keyboardControlEscapeAction:", false},
    {37, "RTLKey", "keyboardRTLAction:", false},
};

// Tab, Esc, system key, Ctrl, Alt, Delete, Ctrl+X, Ctrl+C, Ctrl+V, Ctrl+Z.
constexpr uint32_t kDefaultKeys[] = {30, 9, 34, 31, 0, 7, 6, 2, 26, 35};

}  // namespace

ZOXKeyboardKeys& ZOXKeyboardKeys::sharedInstance() {
  static ZOXKeyboardKeys* keys = new ZOXKeyboardKeys();
  return *keys;
}

ZOXKeyboardKeys::ZOXKeyboardKeys() {
  initKeyDictionary();
  initDefaultKeys();
}

const ZOXKeyboardButton* ZOXKeyboardKeys::button(uint32_t key) const {
  auto it = keyDictionary_.find(key);
  return it == keyDictionary_.end() ? nullptr : &it->second;
}

void ZOXKeyboardKeys::addButtonToDictionary(uint32_t key, std::string title, std::string selector, bool isDefault) {
  keyDictionary_.insert_or_assign(key, ZOXKeyboardButton(key, std::move(title), std::move(selector), isDefault));
}

void ZOXKeyboardKeys::initKeyDictionary() {
  keyDictionary_.clear();
  for (const KeyRow& r : kKeys)
    addButtonToDictionary(r.key, platform::localizedString(r.titleKey, "ZoxSdk_Localizable", ""), r.selector,
                          r.isDefault);
  orderedKeys_.clear();
  for (const auto& [key, b] : keyDictionary_) orderedKeys_.push_back(key);
  // Plain byte comparison of titles, no locale rules; F1-F12 then take the
  // places of the function keys by number (so F2 precedes F10), which stays
  // a sound order whatever the string table holds.
  std::stable_sort(orderedKeys_.begin(), orderedKeys_.end(), [this](uint32_t a, uint32_t b) {
    return keyDictionary_.at(a).buttonTitle() < keyDictionary_.at(b).buttonTitle();
  });
  std::vector<uint32_t> functionKeys;
  for (uint32_t k : orderedKeys_)
    if (isFunctionKey(k)) functionKeys.push_back(k);
  std::sort(functionKeys.begin(), functionKeys.end());
  size_t next = 0;
  for (uint32_t& k : orderedKeys_)
    if (isFunctionKey(k)) k = functionKeys[next++];
}

void ZOXKeyboardKeys::initDefaultKeys() { defaultKeys_.assign(std::begin(kDefaultKeys), std::end(kDefaultKeys)); }
