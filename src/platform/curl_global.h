#pragma once
// The transfer library's process-wide set-up, done once for every user of
// it (its global init is not safe to race from several threads).

namespace platform {

// True when the library is ready; the first call sets it up.
bool curlGlobalReady();

// The library is opened at its first call (cmake/PortivoLazyLibrary.cmake),
// and a launch's start reads the opened file's address with it: this opens
// it now on a thread of its own, beside the rest of the start.
void openCurlSoon();

}  // namespace platform
