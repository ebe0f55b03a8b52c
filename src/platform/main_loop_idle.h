#pragma once
// What a window on the desktop needs of the main loop: to tell work from
// ticking, and to draw when the loop runs out of work.

#include <cstdint>

#include "platform/main_loop.h"

namespace platform {

// How many posted tasks and one-shot timers the main loop has run.
// Repeating timers (a display link, a poll) are not counted, so that a
// window can tell that nothing but ticking happened.
uint64_t MainLoop_workCount();
// Called first by a posted task or one-shot timer of the main loop that only
// turns another loop served from ours (the web engine's GLib context): that
// turn counts as no work, as a repeating timer's does, so a window does not
// draw itself again for it. What the other loop causes for the screen is
// posted as work of its own.
void MainLoop_notWork();
// Called on the main thread each time the main loop is about to block for
// lack of work; one observer at a time, null to remove it.
void MainLoop_setBeforeWait(MainLoop::Task observer);

}  // namespace platform
