#pragma once
// The client's mouse and keyboard commands as the host reads them: mouse
// records (classic 0x0D/0x0E/0x0F, extended 0x3D/0x3E) and key events
// (Unicode-mode 0x3C entries, scan-code 0x0A/0x0B bytes).

#include <cstdint>
#include <string>
#include <vector>

#include "testhost_lib.h"

namespace testhost::input {

// One mouse record: the point in session pixels and the button flags
// (0x01 move, 0x02 left down, 0x04 left up, 0x08 right down, 0x10 right
// up, 0x20 middle down, 0x40 middle up).
struct MouseRecord {
  uint16_t x = 0, y = 0;
  uint8_t flags = 0;
  bool extended = false;
  uint16_t extra = 0;  // the extended form's last two bytes
  std::string text() const;  // "mouse 10,20 flags 0x02", "mouse 10,20 flags 0x20 wheel 120"
};

// One key event: a character, a Unicode character, a key id or a scan code.
struct KeyEvent {
  enum Kind { Character, Unicode, KeyId, ScanCode } kind = Character;
  uint16_t code = 0;
  bool release = false;
  uint8_t prefix = 0;  // 0xE0 or 0xE1 before a scan code, else 0
  // "h down", "keyid 3 up", "unicode 0xe9 down", "scan 0x23 up", "scan 0xe0 0x48 down"
  std::string text() const;
};

bool IsMouseCommand(uint8_t command);
bool IsKeyCommand(uint8_t command);
// False (with *error) for a command of another kind or a body that does
// not divide into whole records.
bool ParseMouse(const ClientCommand& command, std::vector<MouseRecord>* out, std::string* error = nullptr);
bool ParseKeys(const ClientCommand& command, std::vector<KeyEvent>* out, std::string* error = nullptr);

// What the client sent of mouse and keys (starting with the commands
// earlier waits skipped) until `done` holds for what has been read so far or
// `timeoutMs` passes; other commands are passed over.
struct InputLog {
  std::vector<MouseRecord> mouse;
  std::vector<KeyEvent> keys;
};
bool ReadInput(TestHost& host, InputLog* log, const std::function<bool(const InputLog&)>& done, int timeoutMs);

// The "desktop-input" scenario: the Tenvex desktop over a session with packet
// timing (echoes answered at once, so the client's round trips and network
// bars move), redrawn when asked; then each key and mouse record the client
// sends as a note ("input: key scan 0x4b down", "input: mouse 10,20 flags
// 0x02") until the client disconnects or is silent for idleMs.
// Each note also goes to onLine, as it is made. Each redraw has a channel-
// monitor ping behind it, which the client takes after all of the redraw.
// Without packetTiming the host asks for no other round trips: a session at
// rest. With displayChanges the
// host lets the client ask for another size ("display: WxH"), and starts
// the desktop again at it.
bool PlayDesktopInput(TestHost& host, const HostOptions& options, int idleMs = 120000,
                      const std::function<void(const std::string&)>& onLine = {}, bool packetTiming = true,
                      bool displayChanges = false);

}  // namespace testhost::input
