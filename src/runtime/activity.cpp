#include "runtime/activity.h"

#include <atomic>
#include <sched.h>

#include "runtime/hooks.h"
#include "runtime/time.h"

// Set by the engine bootstrap; switches the main-thread idle timer.
int Mac_startRepeatingTimer(double periodSeconds) __attribute__((weak));

namespace {
// Written by receive paths and read by yield checks; a stale read only
// shifts one yield, but they are atomics so that the reads are defined.
std::atomic<int> gLevel{0};
std::atomic<bool> gDriveBurst{false};
std::atomic<double> gLastDrive{0.0};
std::atomic<bool> gPacing{false};
std::atomic<double> gLastYield{0.0};
std::atomic<bool> gHoldOff{false};
std::atomic<double> gHoldOffStart{0.0};
std::atomic<double> gHoldOffDuration{0.0};
std::atomic<uint64_t> gYields{0};
std::atomic<void (*)()> gIdleNudge{nullptr};
}  // namespace

void PAL_setIdleTimerNudge(void (*nudge)()) { gIdleNudge.store(nudge); }
void PAL_nudgeIdleTimer() {
  if (auto nudge = gIdleNudge.load()) nudge();
}

void Eng_noteLinkActivity(int32_t requested, int32_t bytesRead) {
  if (bytesRead != 0 && bytesRead != -1) {
    PAL_nudgeIdleTimer();
    gLevel.store((bytesRead >= requested || bytesRead >= 4000) ? 3 : 2);
  } else {
    int v = gLevel.load();
    if (v > 0) gLevel.store(v - 1);
  }
}

void PAL_noteDriveActivity() {
  if (!gDriveBurst.exchange(true)) {
    if (Mac_startRepeatingTimer) Mac_startRepeatingTimer(0.004);
  }
  PAL_nudgeIdleTimer();
  gLastDrive.store(Time_getSeconds());
}

int IsNetworkInputIdle() {
  int v = gLevel.load();
  return (v == 0 || (v == 1 && !gDriveBurst.load())) ? 1 : 0;
}

void PAL_yieldIfDue(const void* force) {
  double now = Time_getSeconds();
  if (gHoldOff.load() && now - gHoldOffStart.load() >= gHoldOffDuration.load()) gHoldOff.store(false);
  if (!force && !IsNetworkInputIdle()) {
    double interval = Host_yieldPacingMode() ? 0.13 : 0.03;
    if (gPacing.load() && now - gLastYield.load() < interval) return;
  }
  if (gHoldOff.load()) return;
  sched_yield();
  gYields.fetch_add(1);
  gLastYield.store(Time_getSeconds());
}

void PAL_yield() { PAL_yieldIfDue(nullptr); }

int PAL_setYieldHoldOff(double seconds) {
  int previous = gHoldOff.load() ? 1 : 0;
  gHoldOffDuration.store(seconds);
  gHoldOffStart.store(Time_getSeconds());
  gHoldOff.store(seconds != 0.0);
  return previous;
}

void PAL_resetYieldHoldOff() { gHoldOffStart.store(Time_getSeconds()); }
void NCS_setPollThreadRunning(int running) { gPacing.store(running != 0); }
int PAL_activityLevel() { return gLevel.load(); }
uint64_t PAL_yieldCount() { return gYields.load(); }
