/*
 * Keeps event sources in intrusive doubly linked lists: the links live in the sources themselves,
 * so nothing is allocated or freed here. A source is initialised first, which zeroes its links,
 * then given its callback and wait, then added. One lock guards adding and removing for the engine
 * loop's list and for caller-owned lists alike.
 */
#include "engine/runtime/event_source.h"

#include <cstring>
#include <mutex>

namespace {
std::mutex gLoopLock;
EventSource* gLoopHead = nullptr;

EventSource** headOf(uintptr_t listId) {
  return listId == kEngineLoopList ? &gLoopHead : reinterpret_cast<EventSource**>(listId);
}
}  // namespace

int TmrGroup_init(EventSource* s, uint32_t owner, uint32_t kind) {
  std::memset(s, 0, sizeof *s);
  s->owner = owner;
  s->kind = kind;
  s->waitMs = kEventSourceNoWait;
  s->skipWhileWaiting = 1;
  return 0;
}

int TmrGroup_setCallback(EventSource* s, EventSourcePassProc proc, void* passData) {
  s->passProc = proc;
  s->passData = passData;
  return 0;
}

int TmrGroup_setDue(EventSource* s, uint32_t waitMs) {
  s->waitMs = waitMs;
  return 0;
}

int Thrd_addTimerGroup(uintptr_t listId, EventSource* s) {
  std::lock_guard<std::mutex> lk(gLoopLock);
  EventSource** head = headOf(listId);
  s->prev = nullptr;
  s->next = *head;
  if (*head) (*head)->prev = s;
  *head = s;
  return 0;
}

int Thrd_removeTimerGroup(uintptr_t listId, EventSource* s) {
  std::lock_guard<std::mutex> lk(gLoopLock);
  EventSource** head = headOf(listId);
  // A source already removed has no links and is not the head, so removing it again changes
  // nothing.
  if (s->prev) s->prev->next = s->next;
  else if (*head == s) *head = s->next;
  if (s->next) s->next->prev = s->prev;
  s->prev = s->next = nullptr;
  return 0;
}

int Thrd_wakeUp(EventSource*) { return 0; }

EventSource* Thrd_engineLoopSources() {
  std::lock_guard<std::mutex> lk(gLoopLock);
  return gLoopHead;
}

std::mutex& Thrd_loopLock() { return gLoopLock; }
EventSource* Thrd_loopHeadLocked() { return gLoopHead; }
