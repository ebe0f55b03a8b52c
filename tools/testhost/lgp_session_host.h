#pragma once
// A session whose display goes over the UDP display protocol: the host's
// side of the "ORVLGP" handshake inside the session, then the desktop as
// display records over UDP, and a line per input message the client sends
// back.

#include <atomic>
#include <cstdint>

#include "lgp_records.h"
#include "testhost_lib.h"

namespace testhost::lgp {

constexpr uint16_t kLgpDesktopWidth = 320, kLgpDesktopHeight = 240;

// The desktop the display host draws: coloured blocks and a diagonal, so a
// piece in the wrong place shows.
RgbImage LgpDesktop();

// On an accepted host: the session's handshake, the display handshake, the
// desktop in lossless pieces, then input lines ("display: key down 0x41",
// "display: mouse code 1 at 10,20", "display: touch message") until the
// client sends nothing for holdMs, then the end of the session. With
// again, the desktop goes again every half second while the client is
// quiet, as a streaming host's would; without, it goes once, right after
// the block of phase 1 (before the client has taken it). With endNow, the
// session also ends once it is set (checked while the client is quiet).
bool PlayLgpDesktop(TestHost& host, const HostOptions& options, int holdMs = 8000, bool again = true,
                    const std::atomic<bool>* endNow = nullptr);

}  // namespace testhost::lgp
