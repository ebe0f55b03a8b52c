#pragma once
// Keys typed on an attached hardware keyboard, as the session screen takes
// them: the key combinations it registers, and each one turned into a
// character, a Mac ANSI key code and the session's modifier values. Plain
// characters are not registered: they reach the hidden text view as typing.
// Main thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/geometry.h"
#include "platform/ui/view.h"

struct GraphRect;

// The key-command flag words the translation works in.
constexpr uint32_t kKeyFlagCapsLock = 0x10000;
constexpr uint32_t kKeyFlagShift = 0x20000;
constexpr uint32_t kKeyFlagControl = 0x40000;
constexpr uint32_t kKeyFlagOption = 0x80000;
constexpr uint32_t kKeyFlagCommand = 0x100000;

// The toolkit's modifier bits as flag words, and back.
uint32_t KeyFlags_fromModifiers(unsigned modifiers);
unsigned KeyFlags_toModifiers(uint32_t flags);

// What goes to sendKey.
struct HardwareKeyEvent {
  uint32_t character = 0;
  int32_t keyCode = 0;
  uint32_t modifiers = 0;
  uint32_t modifierChar = 0;
  bool operator==(const HardwareKeyEvent&) const = default;
};

class SessionHardwareKeyboard {
 public:
  using Send = std::function<void(const HardwareKeyEvent&)>;
  using CandidatesShown = std::function<bool()>;
  SessionHardwareKeyboard(Send send, CandidatesShown isIMECandidateVisible);

  // keyCommands: built on the first call; every call clears the two
  // modifier-alone flags, and the plain up arrow leaves the list while an
  // input method shows candidates (so the arrow reaches them).
  std::vector<platform::ui::KeyCommand>& keyCommands();
  static constexpr uint32_t kNotRegistered = 0xFFFFFFFFu;
  uint32_t indexUpArrowUIkey() const { return indexUpArrowUIkey_; }

  // hardwareKeyboardPressed: the action of every registered command.
  void hardwareKeyboardPressed(const platform::ui::KeyCommand& command);
  // What a command with this input and these toolkit modifiers sends;
  // nothing for Control or Shift alone (those only set their flag).
  std::optional<HardwareKeyEvent> translate(const std::string& input, unsigned modifiers);
  bool hardwareControlKeyPressed() const { return hardwareControlKeyPressed_; }
  bool hardwareShiftKeyPressed() const { return hardwareShiftKeyPressed_; }

  // appleCharToKeyCode: 0 for an empty or unknown input. Inputs are the
  // toolkit's ("Return", "Tab", "UpArrow", ...) or the character typed.
  static int32_t appleCharToKeyCode(const std::string& input);
  // getShiftCharacter: the shifted form by the keyboard layout the host's
  // "AppleKeyboards" setting names.
  static std::string getShiftCharacter(const std::string& k);
  static std::string getShiftCharacter(const std::string& k, const std::string& layout);
  // The layout of an "AppleKeyboards" entry: the text after "hw=" up to the
  // next ";", else "US".
  static std::string layoutOfKeyboardEntry(const std::string& entry);
  static std::string currentKeyboardLayout();

  // getScrollPointForRect: the band above the keyboard ends 410 points above
  // the screen's bottom; a field reaching below it scrolls to the lowest
  // text drawn since the last video frame inside it, else to its top + 40.
  // The rectangles are {x, y, width, height} in the left, top, right,
  // bottom slots.
  static platform::ui::Point scrollPointForRect(const platform::ui::Rect& r, double screenHeight,
                                                const GraphRect* drawn, uint32_t count);

 private:
  Send send_;
  CandidatesShown candidatesShown_;
  std::vector<platform::ui::KeyCommand> keyEventArray_;
  uint32_t indexUpArrowUIkey_ = kNotRegistered;
  bool hardwareControlKeyPressed_ = false;
  bool hardwareShiftKeyPressed_ = false;
};
