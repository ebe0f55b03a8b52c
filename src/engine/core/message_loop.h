#pragma once
// The engine message loop: the poll thread turns, posting one timer pass per
// turn onto the engine's serial queue; the pass runs due event sources, among
// them the poll timer, which polls the winstation driver. The main thread
// stops polling through the stop-request handshake.

#include <cstdint>

#include "platform/serial_queue.h"

struct RXPEngSession;
struct EngineTimer;

// The engine's serial queue ("com.orvane.portivo.EngineMessage_dispatch_queue"),
// created on first use.
platform::SerialQueue& GetEngineMessage_dispatch_queue();

int Thrd_load();
int Thrd_unload();
// One timer pass with the given elapsed ms (what the loop thread posts).
void Thrd_timerPass(uint32_t elapsedMs, uint32_t* firedCounter);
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
