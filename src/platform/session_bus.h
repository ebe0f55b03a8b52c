#pragma once
// The user's session bus as the process finds it. The program starts none of
// its own: with no address named and no bus in the runtime folder, the
// libraries it loads (the web engine's toolkit, its script engine) would each
// launch one on the X display, and where that launch fails (a read-only
// home) each waits three seconds for it.

namespace platform {

// Whether the environment names a session bus ("disabled:" names none).
bool sessionBusNamed();
// With no bus named and none at $XDG_RUNTIME_DIR/bus, names "disabled:" for
// the process and the programs it starts, so that no library launches one.
// A bus found either way is left as it is.
void refuseSessionBusLaunch();

}  // namespace platform
