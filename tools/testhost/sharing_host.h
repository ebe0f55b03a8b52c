#pragma once
// The "seamless-sharing" scenario: a seamless session whose host takes
// launches of further applications into it. The display and the seamless
// agent come up (one process, the calculator's window), the seamless login
// completes and the control channel's bind is committed; then each launch
// request the client sends on the control channel (command 3) is answered
// with the next of the given results (0 started, else failed). A started
// application gets its process and window at once, as a host shows it. The
// host serves until the client leaves, logs off or the results run out and
// the client goes quiet.
//
// Log lines: "sharing: ready", "sharing: launch request PROGRAM answered N",
// "sharing: window W of PROGRAM shown", "sharing: the client left".

#include <cstdint>
#include <string>
#include <vector>

#include "testhost_lib.h"

namespace testhost::sharing {

constexpr uint32_t kFirstProcess = 6100, kFirstWindow = 0x30010;
// The n-th started application (from 0) gets process kFirstProcess + 1 + n
// and window kFirstWindow + 0x10 * (1 + n).

bool PlaySeamlessSharing(TestHost& host, const HostOptions& options, const std::vector<uint32_t>& results);

// Whether the client's user-interface module record (its init response of
// class 0, texts unscrambled) holds `text`, in single bytes or in UTF-16LE:
// the program a session was started for.
bool UiRecordHolds(const std::vector<InitResponse>& responses, const std::string& text);

}  // namespace testhost::sharing
