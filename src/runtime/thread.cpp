/*
 * Starts detached engine threads, records the main thread once, and runs timers on the platform
 * main loop that call plain procedures. A new thread receives its procedure through a heap block
 * that it frees itself. A timer object holds the loop's timer id, with 0 meaning nothing is
 * scheduled; create and resume set it, while rest and destroy cancel it.
 */
#include "runtime/thread.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <sched.h>

#include "platform/main_loop.h"
#include "platform/thread.h"
#include "runtime/log/trace.h"

namespace {
std::atomic<bool> gMainSaved{false};
pthread_t gMainThread{};
pthread_mutex_t gPollingThreadMutex;

// pthread_create passes a single pointer, so procedure and argument travel together. The new
// thread owns the block once it has started.
struct StartBlock {
  EngThreadProc proc;
  void* arg;
};

void* startRoutine(void* p) {
  auto* b = static_cast<StartBlock*>(p);
  EngThreadProc proc = b->proc;
  void* arg = b->arg;
  std::free(b);
  platform::setCurrentThreadName("EngThread");
  return proc(arg);
}
}  // namespace

void Mac_ThreadsSaveMainThreadID(pthread_t thread) {
  bool was = gMainSaved.exchange(true);
  assert(!was && "main thread recorded twice");
  // The assert vanishes in builds with NDEBUG, so the abort enforces the single call there.
  if (was) std::abort();
  gMainThread = thread;
  AE_TRACE("RXP_ENG", "%s Initialized. MainThread: %p.", "Mac_ThreadsSaveMainThreadID",
           reinterpret_cast<void*>(thread));
}

pthread_t Mac_ThreadsGetMainThreadID() { return gMainSaved.load() ? gMainThread : pthread_t{}; }

void Mac_Threads_Init_PollingThreadMutex() {
  if (pthread_mutex_init(&gPollingThreadMutex, nullptr) == 0) {
    AE_TRACE("RXP_ENG", "%s Initialized sPollingThreadMutex", "Mac_Threads_Init_PollingThreadMutex");
  } else {
    AE_TRACE("RXP_ENG", "%s failed to init sPollingThreadMutex", "Mac_Threads_Init_PollingThreadMutex");
  }
}

pthread_t Mac_Threads_NewThread(EngThreadProc proc, void* arg) {
  auto* b = static_cast<StartBlock*>(std::malloc(sizeof(StartBlock)));
  if (!b) return pthread_t{};
  b->proc = proc;
  b->arg = arg;
  pthread_t t{};
  int rc = pthread_create(&t, nullptr, &startRoutine, b);
  if (rc != 0) {
    // No thread started, so the block still belongs to this function.
    std::free(b);
    AE_TRACE("RXP_ENG", "Mac_Threads_NewThread: ERROR: Result: %d.", rc);
    return pthread_t{};
  }
  // Nobody joins engine threads.
  pthread_detach(t);
  AE_TRACE("RXP_ENG", "Mac_Threads_NewThread: Created ThreadId: %p.", reinterpret_cast<void*>(t));
  return t;
}

void Mac_Threads_Yield() { sched_yield(); }

namespace {
// Rounds to the nearest millisecond: 0.0166 s gives 17, and 0.0004 s gives 0.
uint64_t secondsToMs(double s) { return uint64_t(std::llround(s * 1000.0)); }

// Destroy cancels the loop's timer before freeing the object, so the task
// never sees a freed object.
void schedule(TAbstractTimer* t, uint64_t delayMs) {
  const bool repeating = t->repeatMs != 0;
  t->theCocoaTimer = platform::MainLoop::main().addTimer(
      delayMs,
      [t, repeating] {
        // Cleared before the call, because the procedure may destroy the timer: no spent id is
        // cancelled then, and t is not touched afterwards.
        if (!repeating) t->theCocoaTimer = 0;
        fireMacTimer(t);
      },
      t->repeatMs);
}
}  // namespace

void fireMacTimer(TAbstractTimer* timer) {
  if (timer && timer->timerProc) timer->timerProc(timer, timer->userData);
}

// The caller owns the result and must destroy it, even a one-shot that has already fired.
TAbstractTimer* Mac_createTimer(double firstDelaySeconds, double periodSeconds, TAbstractTimerProc proc,
                                void* userData) {
  // Written as negated comparisons so that NaN is refused along with negative values.
  if (!(firstDelaySeconds >= 0) || !(periodSeconds >= 0)) return nullptr;
  auto* t = new (std::nothrow) TAbstractTimer{proc, userData, 0};
  if (!t) return nullptr;
  bool repeating = periodSeconds > 0;
  uint64_t delay = repeating ? secondsToMs(periodSeconds) : secondsToMs(firstDelaySeconds);
  // Kept at 1 or more, since 0 marks a one-shot: a period of 0.0002 s would otherwise round to 0
  // and fire once.
  t->repeatMs = repeating ? std::max<uint64_t>(secondsToMs(periodSeconds), 1) : 0;
  schedule(t, delay);
  if (t->theCocoaTimer == 0) {
    delete t;
    return nullptr;
  }
  return t;
}

// Only the id is dropped; repeatMs stays, so Mac_resumeTimer can schedule the same period again.
void Mac_restTimer(TAbstractTimer* t) {
  if (!t || t->repeatMs == 0 || t->theCocoaTimer == 0) return;
  platform::MainLoop::main().cancelTimer(t->theCocoaTimer);
  t->theCocoaTimer = 0;
}

void Mac_resumeTimer(TAbstractTimer* t, double delaySeconds) {
  if (!t || t->repeatMs == 0 || t->theCocoaTimer != 0 || !(delaySeconds >= 0)) return;
  schedule(t, secondsToMs(delaySeconds));
}

// Cancelling comes before the delete because the scheduled task holds the raw pointer.
void Mac_destroyTimer(TAbstractTimer** pt) {
  if (!pt) return;
  if (TAbstractTimer* t = *pt) {
    if (t->theCocoaTimer) platform::MainLoop::main().cancelTimer(t->theCocoaTimer);
    t->theCocoaTimer = 0;
    delete t;
  }
  *pt = nullptr;
}
