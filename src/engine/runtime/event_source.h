#pragma once
// Event sources of the engine message loop. A timer group begins with this
// header; the loop counts its wait down and calls its pass procedure.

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
  uint32_t waitMs;
  uint32_t skipWhileWaiting;
  uint32_t kind;
};

int TmrGroup_init(EventSource* source, uint32_t owner, uint32_t kind);
int TmrGroup_setCallback(EventSource* source, EventSourcePassProc proc, void* passData);
int TmrGroup_setDue(EventSource* source, uint32_t waitMs);
// listId 1 is the engine loop's list; any other value is the address of an
// EventSource* list head.
int Thrd_addTimerGroup(uintptr_t listId, EventSource* source);
int Thrd_removeTimerGroup(uintptr_t listId, EventSource* source);
int Thrd_wakeUp(EventSource* source);
// Head of the engine loop's list (read under the loop's own rules).
EventSource* Thrd_engineLoopSources();

#include <mutex>
// The loop lock and the engine list's head for the loop's timer pass; the head
// is read and the list walked only while the lock is held.
std::mutex& Thrd_loopLock();
EventSource* Thrd_loopHeadLocked();
