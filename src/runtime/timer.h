#pragma once
// Engine timers: software timers in timer groups, fired by the group's pass
// on the engine's thread of work, never on a thread of their own.

#include <cstdint>

#include "runtime/event_source.h"
#include "runtime/sync.h"

struct EngineTimer;
struct TimerGroup;
using EngineTimerProc = void (*)(void* userData, EngineTimer* timer);
using TimerHandle = EngineTimer*;

enum : uint32_t {
  TMR_ARMED = 0,
  TMR_DISABLED = 1,
  TMR_FIRED = 2,
  TMR_RUNNING = 3,
  TMR_RUNNING_DISABLE = 4,
};

struct EngineTimer {
  EngineTimer* next;
  uint32_t period;
  uint32_t due;
  void* userData;
  EngineTimerProc callback;
  uint32_t state;
  uint32_t groupId;
  TimerGroup* group;
  // A next firing set at an absolute tick while the callback ran: the re-arm
  // after it takes this instead of its own time plus the period.
  uint32_t nextDue;
  int32_t hasNextDue;
};

struct TimerGroup {
  EventSource header;  // first: the message loop sees a group as a source
  EngineTimer* dueList;
  EngineTimer* disabledList;
  EngineTimer* firedList;
  SyncHandle lock;
  TimerGroup* nextGroup;
};

int Tmr_create(uint32_t groupId, uint32_t periodMs, void* userData, EngineTimerProc callback, TimerHandle* out);
int Tmr_setEnabled(TimerHandle timer, int enabled);
int Tmr_setPeriod(TimerHandle timer, uint32_t periodMs);
// The next firing at dueTick, counted from no later reading of the clock (a
// check due at a tick stays due there however long the caller's own work
// took); later firings follow periodMs.
int Tmr_setNextDue(TimerHandle timer, uint32_t dueTick, uint32_t periodMs);
int Tmr_destroy(TimerHandle* timer);
// Timer callbacks called so far, in every group (the loop tells its poll
// timer's from the rest).
uint64_t Tmr_firedCount();
// The group pass the message loop calls when the group's wait ran out.
int TmrGroup_pass(void* passData, EventSource* group);
