#pragma once
// The engine's status procedure, which the drivers are handed at open, and
// its poll pacing. The statuses and the error dialog are the drivers' too
// (runtime/driver/status.h).

#include <cstdint>

#include "runtime/driver/status.h"

int32_t StatusMsgProc(void* session, int32_t status);

struct RXPEngSession;
// The poll timer sleeps until the session's idle due tick (the earliest
// check the drivers reported in the last poll), or until work makes it fast.
void Eng_waitIdle(RXPEngSession* session);
// Work came: the poll runs at once and on every pass again.
void Eng_pollFast(RXPEngSession* session);
