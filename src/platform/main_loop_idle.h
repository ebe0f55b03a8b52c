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
// Called on the main thread each time the main loop is about to block for
// lack of work; one observer at a time, null to remove it.
void MainLoop_setBeforeWait(MainLoop::Task observer);

}  // namespace platform
