#pragma once
// The one form of what an engine window's input callback receives: the mouse
// and keyboard layers build these events, the internal window's
// WindowDeliver reads them and hands them to its hooks. Builders and readers
// live here so that both ends agree on the packed words.

#include <cstdint>

enum : uint8_t {
  kWindowEventMouse = 1,
  kWindowEventScanCodes = 2,
  kWindowEventCharacters = 3,
  kWindowEventUnicode = 4,
  kWindowEventActivation = 5,
  kWindowEventPaint = 6,
};

struct WindowEvent {
  uint8_t type;
  uint32_t countWord;  // count in the low half; for Unicode the key state in the high half
  uintptr_t data;  // records, codes, a value, or character and repeat (Unicode)
  uint16_t repeat;
};

// A pointer record of a mouse event, in memory. WindowDeliver writes it to
// the winstation driver field by field (8 bytes: x, y, code, flags, value).
struct MousePointRecord {
  uint16_t x;
  uint16_t y;
  uint8_t buttonCode;  // kMouseMove, a press or release code, or the wheel code
  uint8_t buttonFlags;  // 0 classic, 1 extended (further buttons, wheel)
  int16_t value;  // 0, or the wheel delta
};
constexpr uint8_t kMouseMove = 0x01;  // the code the driver and the host take for a move
constexpr uint32_t kMousePointWireSize = 8;

inline uint16_t WindowEvent_count(const WindowEvent& e) { return uint16_t(e.countWord & 0xFFFF); }

inline WindowEvent WindowEvent_mouse(const MousePointRecord* records, uint16_t count) {
  return {kWindowEventMouse, count, reinterpret_cast<uintptr_t>(records), 0};
}
inline const MousePointRecord* WindowEvent_mouseRecords(const WindowEvent& e) {
  return reinterpret_cast<const MousePointRecord*>(e.data);
}

// A key of the keyboard layer: the key-state byte is the keyboard record's
// flags (release, key id, Unicode character).
inline WindowEvent WindowEvent_unicode(uint8_t keyState, uint16_t character, uint16_t count, uint16_t repeat) {
  return {kWindowEventUnicode, uint32_t(count) | (uint32_t(keyState) << 16),
          uintptr_t(character) | (uintptr_t(repeat) << 16), 0};
}
inline uint8_t WindowEvent_keyState(const WindowEvent& e) { return uint8_t(e.countWord >> 16); }
inline uint16_t WindowEvent_character(const WindowEvent& e) { return uint16_t(e.data & 0xFFFF); }
inline uint16_t WindowEvent_unicodeRepeat(const WindowEvent& e) { return uint16_t((e.data >> 16) & 0xFFFF); }
