/*
 * Runs engine timers in groups, one group per group id, each with its own lock and lists of due,
 * fired and disabled timers. Tmr_create makes a disabled timer; enabling it moves it to the due
 * list and tells the group's event source how long to wait. TmrGroup_pass then moves expired
 * timers to the fired list and calls them one by one with the lock released. The timer's state
 * tells the other calls which list holds it, or that its callback is running and it is on none.
 */
#include "runtime/timer.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "runtime/hooks.h"
#include "runtime/log/trace.h"
#include "runtime/time.h"

namespace {

// Guards gGroups and the nextGroup links; the timers inside a group are guarded by that group's
// own lock.
SyncHandle gGroupListLock = nullptr;
TimerGroup* gGroups = nullptr;

// Behind every timer with an equal or earlier due time.
void insertSorted(EngineTimer** list, EngineTimer* t) {
  EngineTimer** p = list;
  while (*p && (*p)->due <= t->due) p = &(*p)->next;
  t->next = *p;
  *p = t;
}

// Does nothing if the timer is not on the list, so the caller must pick the list that matches its
// state.
void unlink(EngineTimer** list, EngineTimer* t) {
  for (EngineTimer** p = list; *p; p = &(*p)->next) {
    if (*p == t) {
      *p = t->next;
      t->next = nullptr;
      return;
    }
  }
}

// Needs g->lock held. The list is sorted, so its head sets the wait: due 1500 at tick 1200 gives
// 300, and an overdue head gives 0.
void setWaitLocked(TimerGroup* g, uint32_t now) {
  if (!g->dueList) {
    TmrGroup_setDue(&g->header, kEventSourceNoWait, now);
  } else {
    uint32_t due = g->dueList->due;
    TmrGroup_setDue(&g->header, due > now ? due - now : 0, now);
  }
}

// The wake-up makes a loop already sleeping on the old wait look at the new one.
void rescheduleLocked(TimerGroup* g) {
  setWaitLocked(g, Time_getMilliseconds());
  Thrd_wakeUp(&g->header);
}

}  // namespace

// Returns 0 on success, or 1 with a null handle. The timer does not run until Tmr_setEnabled arms
// it.
int Tmr_create(uint32_t groupId, uint32_t periodMs, void* userData, EngineTimerProc callback, TimerHandle* out) {
  if (!CheckParameters(callback != nullptr && groupId != 0 && out != nullptr, "Parameter error in %s\n",
                       "Tmr_create")) {
    if (out) *out = nullptr;
    return 1;
  }
  *out = nullptr;
  auto* t = static_cast<EngineTimer*>(std::calloc(1, sizeof(EngineTimer)));
  if (!t) return 1;
  t->groupId = groupId;
  t->userData = userData;
  t->callback = callback;
  t->period = periodMs;
  t->state = TMR_DISABLED;
  t->due = Time_addSaturating(Time_getMilliseconds(), periodMs);
  RXP_TRACE(kTracePlatform, 1, "Tmr_create pTmr(%p) period %d", static_cast<void*>(t), int(periodMs));

  // Created once even when the first two timers are made on two threads.
  static std::once_flag once;
  std::call_once(once, [] { Sync_create(1, &gGroupListLock); });
  if (!gGroupListLock) {
    std::free(t);
    return 1;
  }
  // Held across both search and insertion, so two threads cannot each add a group for the same id.
  Sync_enterCriticalSection(gGroupListLock, 1);
  TimerGroup* g = gGroups;
  while (g && g->header.owner != groupId) g = g->nextGroup;
  if (!g) {
    g = static_cast<TimerGroup*>(std::calloc(1, sizeof(TimerGroup)));
    if (!g || Sync_create(1, &g->lock) != SYNC_OK) {
      Sync_leaveCriticalSection(gGroupListLock);
      std::free(g);
      std::free(t);
      return 1;
    }
    TmrGroup_init(&g->header, groupId, kEventSourceKindTimerGroup);
    // The group keeps the user data of its first timer, but TmrGroup_pass ignores that argument
    // and gives each callback its own timer's data.
    TmrGroup_setCallback(&g->header, &TmrGroup_pass, userData);
    g->nextGroup = gGroups;
    gGroups = g;
    // The loop would take any other id as the address of a list head: only
    // the engine loop's own list is a list here.
    if (groupId == kEngineLoopList) Thrd_addTimerGroup(groupId, &g->header);
  }
  Sync_leaveCriticalSection(gGroupListLock);

  Sync_enterCriticalSection(g->lock, 1);
  t->group = g;
  insertSorted(&g->disabledList, t);
  Sync_leaveCriticalSection(g->lock);
  *out = t;
  return 0;
}

// Returns 2 when disabling a timer whose callback is running: that call finishes, and the timer is
// disabled afterwards. Otherwise returns 0, also when nothing changes.
int Tmr_setEnabled(TimerHandle t, int enabled) {
  if (!t || !t->group) return 0;
  RXP_TRACE(kTracePlatform, 1, "Tmr_setEnabled pTmr(%p) fEnabled %d", static_cast<void*>(t), enabled);
  TimerGroup* g = t->group;
  Sync_enterCriticalSection(g->lock, 1);
  bool isEnabled = t->state != TMR_DISABLED;
  if (bool(enabled) == isEnabled) {
    Sync_leaveCriticalSection(g->lock);
    return 0;
  }
  if (enabled) {
    unlink(&g->disabledList, t);
    // Enabling starts a full period from now; the due time set at creation is not used.
    t->due = Time_addSaturating(Time_getMilliseconds(), t->period);
    t->state = TMR_ARMED;
    insertSorted(&g->dueList, t);
    rescheduleLocked(g);
  } else {
    if (t->state == TMR_RUNNING || t->state == TMR_RUNNING_DISABLE) {
      // A running timer is on no list, so only its state is changed, and TmrGroup_pass files it as
      // disabled after the callback.
      t->state = TMR_RUNNING_DISABLE;
      Sync_leaveCriticalSection(g->lock);
      return 2;
    }
    if (t->state == TMR_FIRED) {
      // Expired but not yet called: taking it off here cancels the pending callback. The group's
      // wait depends on the due list alone, so it needs no update.
      unlink(&g->firedList, t);
    } else {
      unlink(&g->dueList, t);
      rescheduleLocked(g);
    }
    t->state = TMR_DISABLED;
    insertSorted(&g->disabledList, t);
  }
  Sync_leaveCriticalSection(g->lock);
  return 0;
}

// An armed timer starts the new period from now. A fired or running one uses it when it is next
// armed, and a due time pinned by Tmr_setNextDue is dropped.
int Tmr_setPeriod(TimerHandle t, uint32_t periodMs) {
  if (!t || !t->group) return 0;
  RXP_TRACE(kTracePlatform, 1, "Tmr_setPeriod pTmr(%p) period %d", static_cast<void*>(t), int(periodMs));
  TimerGroup* g = t->group;
  Sync_enterCriticalSection(g->lock, 1);
  t->period = periodMs;
  t->hasNextDue = 0;
  if (t->state == TMR_ARMED) {
    unlink(&g->dueList, t);
    t->due = Time_addSaturating(Time_getMilliseconds(), periodMs);
    insertSorted(&g->dueList, t);
    rescheduleLocked(g);
  }
  Sync_leaveCriticalSection(g->lock);
  return 0;
}

// Takes an absolute tick. An armed timer moves to it at once, and a running one keeps it for
// re-arming after the callback. In other states only the period changes.
int Tmr_setNextDue(TimerHandle t, uint32_t dueTick, uint32_t periodMs) {
  if (!t || !t->group) return 0;
  RXP_TRACE(kTracePlatform, 1, "Tmr_setNextDue pTmr(%p) due %u period %d", static_cast<void*>(t), dueTick,
            int(periodMs));
  TimerGroup* g = t->group;
  Sync_enterCriticalSection(g->lock, 1);
  t->period = periodMs;
  if (t->state == TMR_ARMED) {
    unlink(&g->dueList, t);
    t->due = dueTick;
    insertSorted(&g->dueList, t);
    rescheduleLocked(g);
  } else if (t->state == TMR_RUNNING) {
    t->nextDue = dueTick;
    t->hasNextDue = 1;
  }
  Sync_leaveCriticalSection(g->lock);
  return 0;
}

// Returns 2 and leaves timer and handle intact while its callback runs, so a callback cannot
// destroy its own timer.
int Tmr_destroy(TimerHandle* pt) {
  if (!pt || !*pt || !(*pt)->group) return 0;
  EngineTimer* t = *pt;
  RXP_TRACE(kTracePlatform, 1, "Tmr_destroy pTmr(%p)", static_cast<void*>(t));
  TimerGroup* g = t->group;
  Sync_enterCriticalSection(g->lock, 1);
  if (t->state == TMR_RUNNING || t->state == TMR_RUNNING_DISABLE) {
    // Releasing the lock briefly gives a pass on another thread one chance to finish with the
    // timer.
    Sync_leaveCriticalSection(g->lock);
    Sync_enterCriticalSection(g->lock, 1);
    if (t->state == TMR_RUNNING || t->state == TMR_RUNNING_DISABLE) {
      Sync_leaveCriticalSection(g->lock);
      return 2;
    }
  }
  switch (t->state) {
    case TMR_FIRED: unlink(&g->firedList, t); break;
    case TMR_DISABLED: unlink(&g->disabledList, t); break;
    default:
      unlink(&g->dueList, t);
      rescheduleLocked(g);
  }
  bool empty = !g->dueList && !g->disabledList;
  bool noneFired = !g->firedList;
  Sync_leaveCriticalSection(g->lock);
  if (empty && noneFired) {
    Sync_enterCriticalSection(gGroupListLock, 1);
    for (TimerGroup** p = &gGroups; *p; p = &(*p)->nextGroup) {
      if (*p == g) {
        *p = g->nextGroup;
        break;
      }
    }
    // The loop must let go of the header before the group is freed, because the header lies inside
    // it.
    if (g->header.owner == kEngineLoopList) Thrd_removeTimerGroup(g->header.owner, &g->header);
    Sync_leaveCriticalSection(gGroupListLock);
    Sync_destroy(g->lock);
    std::free(g);
  }
  std::free(t);
  *pt = nullptr;
  return 0;
}

namespace {
// Atomic because passes of different groups hold different locks.
std::atomic<uint64_t> gFired{0};
}

uint64_t Tmr_firedCount() { return gFired.load(); }

int TmrGroup_pass(void*, EventSource* source) {
  // Valid only while the header is the first member of TimerGroup.
  auto* g = reinterpret_cast<TimerGroup*>(source);
  Sync_enterCriticalSection(g->lock, 1);
  uint32_t now = Time_getMilliseconds();
  if (g->dueList && now >= g->dueList->due) {
    // Sorted order puts the expired timers at the front, so they move as one run. At tick 100,
    // dues of 80, 100 and 130 move the first two.
    EngineTimer* runHead = g->dueList;
    EngineTimer* runTail = runHead;
    runHead->state = TMR_FIRED;
    while (runTail->next && runTail->next->due <= now) {
      runTail = runTail->next;
      runTail->state = TMR_FIRED;
    }
    g->dueList = runTail->next;
    runTail->next = g->firedList;
    g->firedList = runHead;
  }
  // The head is read afresh each round, since a callback may disable or destroy timers still
  // waiting here.
  while (EngineTimer* t = g->firedList) {
    g->firedList = t->next;
    t->next = nullptr;
    t->state = TMR_RUNNING;
    // Callbacks may call the Tmr_ functions, which take this same non-recursive lock.
    Sync_leaveCriticalSection(g->lock);
    ++gFired;
    t->callback(t->userData, t);
    Sync_enterCriticalSection(g->lock, 1);
    const bool pinned = t->hasNextDue;
    t->hasNextDue = 0;
    if (t->state == TMR_RUNNING) {
      // The period counts from the end of the callback: with period 50, a call at 100 that takes
      // 10 ms is next due at 160. A pinned tick avoids that drift.
      t->due = pinned ? t->nextDue : Time_addSaturating(Time_getMilliseconds(), t->period);
      t->state = TMR_ARMED;
      // Goes to the due list, which this pass does not check again, so even a zero period cannot
      // keep the loop going.
      insertSorted(&g->dueList, t);
    } else {
      t->state = TMR_DISABLED;
      insertSorted(&g->disabledList, t);
    }
  }
  // A callback that changed another timer set the group's wait without the
  // timers still running: a sleeping loop read that, and must look again
  // when the wait now ends sooner.
  const uint32_t before = g->header.waitMs == kEventSourceNoWait ? kEventSourceNoWait : g->header.dueTick;
  setWaitLocked(g, Time_getMilliseconds());
  // A wait that grew or ended needs no wake-up: the loop merely looks once too early.
  const bool sooner = g->header.waitMs != kEventSourceNoWait && g->header.dueTick < before;
  Sync_leaveCriticalSection(g->lock);
  if (sooner) Thrd_wakeUp(&g->header);
  return 0;
}
