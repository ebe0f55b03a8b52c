#pragma once
// The engine message loop: the poll thread posts one timer pass at a time
// onto the engine's serial queue and sleeps until the earliest due event
// source or until work arrives (transport input, a task posted to the engine
// queue); the pass runs due event sources, among them the poll timer, which
// polls the winstation driver. The main thread stops polling through the
// stop-request handshake.

#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/serial_queue.h"

struct RXPEngSession;
struct EngineTimer;

// The engine's serial queue ("com.orvane.portivo.EngineMessage_dispatch_queue"),
// created on first use.
platform::SerialQueue& GetEngineMessage_dispatch_queue();

// The main-thread engine waiters counter (Eng_state().mainThreadWaiters):
// above 0 while the main thread cannot serve the engine, because it waits on
// the engine queue or the session is being torn down. Engine work that would
// wait for the main thread (to draw a frame) must not while it is. Every
// access holds the lock, never across a wait.
std::mutex& GetEngineWaitersLock();
void IncrementMainThreadEngineWaiters();
// Never below 0.
void DecrementMainThreadEngineWaiters();
void ResetMainThreadEngineWaiters();
bool IsMainThreadWaitingOnEngine();
int32_t MainThreadEngineWaiters();
// Runs block on the engine queue and waits for it. From the main thread the
// wait is counted and spent in a nested main-loop run, so that the engine's
// own requests to the main thread are still served; on the engine queue
// itself the block runs at once (a sync there would never return).
void DispatchSyncOnEngineQueue(const std::function<void()>& block);

int Thrd_load();
int Thrd_unload();
// One timer pass (what the loop thread posts): a poll asked for first, then
// every source due by the clock.
void Thrd_timerPass(uint32_t* firedCounter);
// Passes run since the process started, whoever posted them: what an idle
// session costs is read from it.
uint64_t Thrd_passCount();
// Clears the running flag: the loop thread ends after its current turn.
int Thrd_stopLoop();

int32_t srvRXPEngMessageLoop(RXPEngSession* session);
void EngMessageLoopTimerProc(void* session, EngineTimer* timer);
int32_t wYVEngPoll();
int RequestStopPolling(int request);
int StopPolling();
void UglyEngineClosedownFunction(RXPEngSession* session);
int32_t EngPollOnce();
// Is the calling thread the recorded main thread?
bool Eng_onMainThread();
