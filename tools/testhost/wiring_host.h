#pragma once
// Host scripts for the engine's wiring of the graphics side: redraw requests
// the client sends (commands 0x06 and 0x40), Tenvex commands whose repaint
// falls back to the host, and the seamless agent's "seamless" scenario
// (windows, a process, the pause the client's hot key asks for).

#include <cstdint>
#include <vector>

#include "testhost_lib.h"

namespace testhost::wiring {

using Bytes = std::vector<uint8_t>;

struct RedrawRect {
  int32_t left, top, right, bottom;
  bool operator==(const RedrawRect&) const = default;
};

// Decodes a client redraw command: 0x06 (12-bit packed rectangles) or 0x40
// (16-bit); false for other commands or a cut-short body.
bool ParseRedraw(const ClientCommand& command, std::vector<RedrawRect>* out);
// Reads client commands until a redraw request arrives.
bool WaitForRedraw(TestHost& host, std::vector<RedrawRect>* out, int timeoutMs = -1);

// Tenvex commands on the screen: a copy whose source reaches past the right
// edge of a `sessionWidth` wide screen, then a save of screen bits into
// `slot` that the client cannot make (wider than any surface it keeps) and
// the restore of that slot, which leaves the repaint of the rectangle to the
// host.
Bytes RepaintCommands(uint32_t sessionWidth, uint8_t slot, int32_t left, int32_t top, uint32_t width,
                      uint32_t height);

// The seamless agent: start, code page, open, login, a process and its
// window; then waits up to `pauseWaitMs` for the client's pause (packet 5)
// and answers it with a close; terminates. `paused` (when given) tells
// whether the pause came.
bool PlaySeamless(TestHost& host, const HostOptions& options, int pauseWaitMs = 3000, bool* paused = nullptr);
constexpr uint32_t kSeamlessWindowId = 0x20010;
constexpr uint32_t kSeamlessProcessId = 5150;

}  // namespace testhost::wiring
