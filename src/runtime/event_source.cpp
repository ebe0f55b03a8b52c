#include "runtime/event_source.h"

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/clock.h"
#include "runtime/time.h"

namespace {
std::mutex gLoopLock;
EventSource* gLoopHead = nullptr;

// The loop thread's wake-up: a count that moves on every wake-up and the
// poll request, both read under the mutex of the condition.
struct Wake {
  std::mutex mu;
  std::condition_variable cv;
  uint64_t count = 0;
  bool pollRequested = false;
};
Wake& wake() {
  static Wake* w = new Wake;  // lives for the process: any thread may wake it
  return *w;
}
std::atomic<void (*)()> gPollPoster{nullptr};
std::atomic<uint32_t> gPollDue{kEventSourceNoWait};

void notifyLoop(bool poll) {
  Wake& w = wake();
  {
    std::lock_guard<std::mutex> lk(w.mu);
    ++w.count;
    if (poll) w.pollRequested = true;
  }
  w.cv.notify_all();
}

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

int TmrGroup_setDue(EventSource* s, uint32_t waitMs, uint32_t nowTick) {
  s->waitMs = waitMs;
  s->dueTick = waitMs == kEventSourceNoWait ? kEventSourceNoWait : Time_addSaturating(nowTick, waitMs);
  return 0;
}

int Thrd_addTimerGroup(uintptr_t listId, EventSource* s) {
  {
    std::lock_guard<std::mutex> lk(gLoopLock);
    EventSource** head = headOf(listId);
    s->prev = nullptr;
    s->next = *head;
    if (*head) (*head)->prev = s;
    *head = s;
  }
  if (listId == kEngineLoopList) notifyLoop(false);
  return 0;
}

int Thrd_removeTimerGroup(uintptr_t listId, EventSource* s) {
  std::lock_guard<std::mutex> lk(gLoopLock);
  EventSource** head = headOf(listId);
  if (s->prev) s->prev->next = s->next;
  else if (*head == s) *head = s->next;
  if (s->next) s->next->prev = s->prev;
  s->prev = s->next = nullptr;
  return 0;
}

int Thrd_wakeUp(EventSource*) {
  notifyLoop(false);
  return 0;
}

EventSource* Thrd_engineLoopSources() {
  std::lock_guard<std::mutex> lk(gLoopLock);
  return gLoopHead;
}

void Thrd_requestPoll() {
  // Straight onto the engine queue: going through the loop thread would add
  // a thread hand-over to every round trip, and waking it a second one.
  if (auto post = gPollPoster.load()) {
    {
      std::lock_guard<std::mutex> lk(wake().mu);
      wake().pollRequested = true;
    }
    post();
    return;
  }
  notifyLoop(true);
}

void Thrd_setPollPoster(void (*poster)()) { gPollPoster = poster; }

namespace {
// The watch asked for, kept for a watcher set later (the engine queue is made
// on first use, possibly after the connection).
struct InputWatch {
  std::mutex mu;
  void (*watcher)(int, bool (*)(void*), void*) = nullptr;
  int fd = -1;
  bool (*onReadable)(void*) = nullptr;
  void* context = nullptr;
};
InputWatch& inputWatch() {
  static InputWatch* w = new InputWatch;  // lives for the process
  return *w;
}
}  // namespace

void Thrd_watchInput(int fd, bool (*onReadable)(void*), void* context) {
  InputWatch& w = inputWatch();
  // Held through the watcher: changes reach the queue in the order made.
  std::lock_guard<std::mutex> lk(w.mu);
  w.fd = onReadable ? fd : -1;
  w.onReadable = w.fd >= 0 ? onReadable : nullptr;
  w.context = w.fd >= 0 ? context : nullptr;
  if (w.watcher) w.watcher(w.fd, w.onReadable, w.context);
}

void Thrd_setInputWatcher(void (*watcher)(int, bool (*)(void*), void*)) {
  InputWatch& w = inputWatch();
  std::lock_guard<std::mutex> lk(w.mu);
  w.watcher = watcher;
  if (watcher && w.fd >= 0) watcher(w.fd, w.onReadable, w.context);
}

bool Thrd_takePollRequest() {
  Wake& w = wake();
  bool asked;
  {
    std::lock_guard<std::mutex> lk(w.mu);
    asked = w.pollRequested;
    w.pollRequested = false;
  }
  return asked;
}

void Thrd_pollDueIn(uint32_t ms) {
  uint32_t due = Time_addSaturating(Time_getMilliseconds(), ms);
  uint32_t seen = gPollDue.load();
  while (due < seen && !gPollDue.compare_exchange_weak(seen, due)) {
  }
}

uint32_t Thrd_takePollDue() { return gPollDue.exchange(kEventSourceNoWait); }

std::mutex& Thrd_loopLock() { return gLoopLock; }
EventSource* Thrd_loopHeadLocked() { return gLoopHead; }

bool Thrd_sourceDue(const EventSource* s, uint32_t nowTick) {
  if (!s->skipWhileWaiting) return true;
  return s->waitMs != kEventSourceNoWait && nowTick >= s->dueTick;
}

uint32_t Thrd_earliestDueLocked() {
  uint32_t due = kEventSourceNoWait;
  for (EventSource* s = gLoopHead; s; s = s->next) {
    if (!s->skipWhileWaiting) return 0;
    if (s->waitMs != kEventSourceNoWait && s->dueTick < due) due = s->dueTick;
  }
  return due;
}

uint64_t Thrd_wakeCount() {
  Wake& w = wake();
  std::lock_guard<std::mutex> lk(w.mu);
  return w.count;
}

void Thrd_sleepUntil(uint32_t dueTick, uint64_t seen, const std::atomic<int>& running) {
  Wake& w = wake();
  platform::Clock& c = platform::clock();
  std::unique_lock<std::mutex> lk(w.mu);
  const bool served = gPollPoster.load() != nullptr;
  while (w.count == seen && (served || !w.pollRequested) && running.load()) {
    uint32_t now = Time_getMilliseconds();
    if (dueTick != kEventSourceNoWait && now >= dueTick) return;
    if (c.isManual()) {
      // A manual clock moves only when a test steps it: look again each
      // real millisecond.
      w.cv.wait_for(lk, std::chrono::milliseconds(1));
    } else if (dueTick == kEventSourceNoWait) {
      w.cv.wait(lk);
    } else {
      uint64_t ns = Time_nanosecondsToNextMillisecond() + uint64_t(dueTick - now - 1) * 1'000'000;
      w.cv.wait_for(lk, std::chrono::nanoseconds(ns));
    }
  }
}
