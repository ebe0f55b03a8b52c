#pragma once
// Event sources of the engine message loop. A timer group begins with this
// header; the loop runs its pass procedure once the clock reaches the
// source's due tick, and sleeps until the earliest one or until work arrives.

#include <atomic>
#include <cstdint>

struct EventSource;
using EventSourcePassProc = int (*)(void* passData, EventSource* source);

constexpr uint32_t kEventSourceNoWait = 0xFFFFFFFF;
constexpr uint32_t kEventSourceKindTimerGroup = 0x8001;
// List id of the engine message loop's own source list.
constexpr uintptr_t kEngineLoopList = 1;

struct EventSource {
  uint32_t owner;
  EventSource* prev;
  EventSource* next;
  EventSourcePassProc passProc;
  void* passData;
  uint32_t waitMs;  // as last set; the due tick below is what the loop reads
  uint32_t skipWhileWaiting;
  uint32_t kind;
  uint32_t dueTick;  // millisecond tick the wait runs out at (unused with no wait)
};

int TmrGroup_init(EventSource* source, uint32_t owner, uint32_t kind);
int TmrGroup_setCallback(EventSource* source, EventSourcePassProc proc, void* passData);
// The wait is counted from nowTick, the caller's reading of the millisecond
// clock.
int TmrGroup_setDue(EventSource* source, uint32_t waitMs, uint32_t nowTick);
// listId 1 is the engine loop's list; any other value is the address of an
// EventSource* list head.
int Thrd_addTimerGroup(uintptr_t listId, EventSource* source);
int Thrd_removeTimerGroup(uintptr_t listId, EventSource* source);
// A source's wait changed: a sleeping loop looks at its due ticks again.
int Thrd_wakeUp(EventSource* source);
// Head of the engine loop's list (read under the loop's own rules).
EventSource* Thrd_engineLoopSources();

// Work arrived for the poll (transport input read on another thread, a task
// posted to the engine queue): the loop runs a pass at once, and the pass
// first makes the poll due. Any thread.
void Thrd_requestPoll();
// Set by the engine core: called on the requesting thread to put a pass on
// the engine queue at once.
void Thrd_setPollPoster(void (*poster)());
// The engine queue waits on the connection's socket itself while it has
// nothing to do and calls onReadable(context) on its thread when the socket
// turns readable, so input read there needs no other thread's wake-up before
// the poll. onReadable returns whether it took anything. fd -1 ends the
// watch; on return the earlier callback neither runs nor will run. Any thread.
void Thrd_watchInput(int fd, bool (*onReadable)(void*), void* context);
// Set by the engine core: puts the watch on the engine queue (called with
// the current watch when set, and on every change).
void Thrd_setInputWatcher(void (*watcher)(int fd, bool (*onReadable)(void*), void* context));
// Taken by the pass: was a poll asked for since the last one?
bool Thrd_takePollRequest();

// A check that comes due with time alone (a keep-alive, a silence limit, a
// deadline) tells the poll it is looking at when it is next due, ms from now:
// an idle poll sleeps until the earliest one. Called from inside the poll.
void Thrd_pollDueIn(uint32_t ms);
// Taken by the engine after the poll: the earliest tick reported since the
// last take, kEventSourceNoWait when no check waits for time.
uint32_t Thrd_takePollDue();

#include <mutex>
// The loop lock and the engine list's head for the loop's timer pass; the head
// is read and the list walked only while the lock is held.
std::mutex& Thrd_loopLock();
EventSource* Thrd_loopHeadLocked();
// The earliest tick a source of the engine list runs at; kEventSourceNoWait
// when none waits for anything.
uint32_t Thrd_earliestDueLocked();
// Is the source due at nowTick?
bool Thrd_sourceDue(const EventSource* source, uint32_t nowTick);

// The loop thread's sleep. A wake-up count taken before looking at the due
// ticks makes a wake-up that comes in between end the next wait at once.
uint64_t Thrd_wakeCount();
// Sleeps until the millisecond clock reaches dueTick (kEventSourceNoWait:
// no deadline), the count moves past seen, a poll is requested with no
// poster to serve it, or running drops to 0. Waits read the platform clock.
void Thrd_sleepUntil(uint32_t dueTick, uint64_t seen, const std::atomic<int>& running);
