#pragma once
// The input-activity meter and the yield pacing that keeps long protocol work
// from starving the user interface while the link is busy.

#include <cstdint>

void Eng_noteLinkActivity(int32_t requested, int32_t bytesRead);
void PAL_noteDriveActivity();
int IsNetworkInputIdle();
void PAL_yieldIfDue(const void* force);
void PAL_yield();
int PAL_setYieldHoldOff(double seconds);
void PAL_resetYieldHoldOff();
void NCS_setPollThreadRunning(int running);
// The main-thread idle timer stops while it has nothing to do; input from
// the link and drive requests start it again through the nudge its owner
// installs (null to remove). The nudge is called on any thread.
void PAL_setIdleTimerNudge(void (*nudge)());
void PAL_nudgeIdleTimer();

// For tests: the meter's level (0..3) and the number of yields taken.
int PAL_activityLevel();
uint64_t PAL_yieldCount();
