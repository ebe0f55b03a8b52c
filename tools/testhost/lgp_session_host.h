#pragma once
// A session whose display goes over the UDP display protocol: the host's
// side of the "ORVLGP" handshake inside the session, then the desktop as
// display records over UDP, and a line per input message the client sends
// back.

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
// client sends nothing for holdMs, then the end of the session.
bool PlayLgpDesktop(TestHost& host, const HostOptions& options, int holdMs = 8000);

}  // namespace testhost::lgp
