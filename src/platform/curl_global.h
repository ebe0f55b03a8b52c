#pragma once
// The transfer library's process-wide set-up, done once for every user of
// it (its global init is not safe to race from several threads).

namespace platform {

// True when the library is ready; the first call sets it up.
bool curlGlobalReady();

}  // namespace platform
