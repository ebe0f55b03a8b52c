#pragma once
// Engine threads, the recorded main thread and main-loop timers that call
// plain procedures.

#include <pthread.h>

#include <cstdint>

using EngThreadProc = void* (*)(void* arg);

void Mac_ThreadsSaveMainThreadID(pthread_t thread);
// Null (0) before it was recorded.
pthread_t Mac_ThreadsGetMainThreadID();
void Mac_Threads_Init_PollingThreadMutex();
// Handle of the new thread (detached), or 0 on failure.
pthread_t Mac_Threads_NewThread(EngThreadProc proc, void* arg);
void Mac_Threads_Yield();

struct TAbstractTimer;
using TAbstractTimerProc = void (*)(TAbstractTimer* timer, void* userData);

struct TAbstractTimer {
  TAbstractTimerProc timerProc;
  void* userData;
  uint64_t theCocoaTimer;  // the main loop's timer id; 0 once invalidated
  uint64_t repeatMs = 0;   // 0 for a one-shot
};

// Schedules on the main loop. A non-zero period repeats every period (the
// first firing too); period 0 fires once after firstDelay.
TAbstractTimer* Mac_createTimer(double firstDelaySeconds, double periodSeconds, TAbstractTimerProc proc,
                                void* userData);
void fireMacTimer(TAbstractTimer* timer);
void Mac_destroyTimer(TAbstractTimer** timer);
// Main thread: a repeating timer with nothing to do rests (it keeps its
// object and period but does not fire) until resumed; resuming fires it
// after delaySeconds and then at its period again. Both do nothing to a
// timer in the other state.
void Mac_restTimer(TAbstractTimer* timer);
void Mac_resumeTimer(TAbstractTimer* timer, double delaySeconds);
