#pragma once
// The host's side of the text-echo channel "DUZERU " and the "text-echo"
// scenario. The font channel's requests ("ORVZLFK") are answered alongside,
// so that the echo finds its glyphs and keyboard layout.

#include <cstdint>
#include <vector>

#include "testhost_lib.h"

namespace testhost::zlc {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kHostWindow = 7;
constexpr uint8_t kProvider = 1;

struct EchoScript {
  int waitMs = 20000;
  int32_t fontPixels = 16;
  uint32_t layout = 0x409;  // "us"
  int32_t clientLeft = 20, clientTop = 10, clientRight = 380, clientBottom = 60;
  int32_t caretX = 2, caretY = 3;  // in the client area
  size_t keys = 5;                 // presses to wait for (and pings to answer)
  int32_t screenWidth = 800, screenHeight = 600;
  int32_t windowLeft = 40, windowTop = 30;  // where the client shows window 7
  uint32_t hostTextColour = 0x2040C0;       // the host's own drawing of the text
  // The processor started: 5 Generic1, 1 the edit control (of controlKind:
  // 1 an edit control, other values rich edits), 6 Generic2.
  uint32_t processor = 5;
  uint16_t controlKind = 1;
  bool bind = true;  // false: a later processor of a session already bound
};

// The start payloads the scenario sends: Generic1 (48 bytes), the edit
// control over the client rectangle (50) and Generic2 at the host's caret in
// session coordinates (49).
Bytes Generic1Start(const EchoScript& script);
Bytes EditStart(const EchoScript& script);
Bytes Generic2Start(const EchoScript& script, int32_t caretHeight);

// On an accepted, handshaken host: the screen drawn white over the graphics
// channel (when the client has one), a bind request (blocks 1, 2, 4, 5, 6),
// its response noted as "zlc: bind response " + hex, the commit (Generic1,
// 20 log fonts), a start for window 7 of the script's processor with its
// records (Generic1: colours, log font, caret; the edit control: colours,
// log font, an empty text, its attributes for a rich edit, caret; Generic2:
// its start alone); then, answering the font channel's requests for ranges, the font
// and the layout as they come, it notes each key the client sends
// ("zlc: key scan 0x23 down") and each ping, and once `keys` presses and as
// many pings have come, acknowledges the pings ("zlc: acknowledged 5
// pings"), draws its own text there (a block of hostTextColour), moves its caret behind the text the way its
// own drawing would, and stops the processor ("zlc: stopped").
bool PlayTextEcho(TestHost& host, const EchoScript& script);
// The host's own follow-up: its caret moved to (left, top) of the session
// (where its own drawing of the text ends) and the processor stopped.
bool StopTextEcho(TestHost& host, int32_t caretLeft, int32_t caretTop, int32_t height);

}  // namespace testhost::zlc
