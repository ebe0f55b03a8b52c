#pragma once
// The special keys a user can put on the keyboard toolbar. A key's
// identifier is at once the tag of its toolbar button, its bit in the
// settings' keyboardOptions and the row key of the key lists. Built once, on
// first use, never changed afterwards.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class ZOXKeyboardButton {
 public:
  ZOXKeyboardButton() = default;
  // initWithKey:title:selector:default:
  ZOXKeyboardButton(uint32_t key, std::string title, std::string selector, bool isDefault)
      : keyValue_(key), buttonTitle_(std::move(title)), selectorName_(std::move(selector)), isDefault_(isDefault) {}
  uint32_t keyValue() const { return keyValue_; }
  void setKeyValue(uint32_t k) { keyValue_ = k; }
  const std::string& buttonTitle() const { return buttonTitle_; }
  void setButtonTitle(std::string t) { buttonTitle_ = std::move(t); }
  // The keyboard action a press performs ("keyboardControlCAction:").
  const std::string& selectorName() const { return selectorName_; }
  void setSelectorName(std::string s) { selectorName_ = std::move(s); }
  bool isDefault() const { return isDefault_; }
  void setIsDefault(bool d) { isDefault_ = d; }

 private:
  uint32_t keyValue_ = 0;
  std::string buttonTitle_;
  std::string selectorName_;
  bool isDefault_ = false;
};

class ZOXKeyboardKeys {
 public:
  // The one table, built on the first call (thread-safe).
  static ZOXKeyboardKeys& sharedInstance();
  ZOXKeyboardKeys(const ZOXKeyboardKeys&) = delete;
  ZOXKeyboardKeys& operator=(const ZOXKeyboardKeys&) = delete;

  const std::map<uint32_t, ZOXKeyboardButton>& keyDictionary() const { return keyDictionary_; }
  // The key's button; null for an identifier without one (5, 23).
  const ZOXKeyboardButton* button(uint32_t key) const;
  // The default keys in toolbar order.
  const std::vector<uint32_t>& defaultKeys() const { return defaultKeys_; }
  // Every key in list order: function keys by number, the rest by title.
  const std::vector<uint32_t>& orderedKeys() const { return orderedKeys_; }
  // F1-F12.
  static bool isFunctionKey(uint32_t key) { return key >= 10 && key <= 21; }

 private:
  ZOXKeyboardKeys();
  void initKeyDictionary();
  void initDefaultKeys();
  void addButtonToDictionary(uint32_t key, std::string title, std::string selector, bool isDefault);

  std::map<uint32_t, ZOXKeyboardButton> keyDictionary_;
  std::vector<uint32_t> defaultKeys_;
  std::vector<uint32_t> orderedKeys_;
};
