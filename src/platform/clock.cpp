#include "platform/clock.h"

#include <thread>

namespace platform {

uint64_t SystemClock::monotonicNs() const {
  return uint64_t(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

std::chrono::system_clock::time_point SystemClock::wallTime() const { return std::chrono::system_clock::now(); }

std::chrono::system_clock::time_point ManualClock::wallTime() const {
  return wallBase_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                         std::chrono::nanoseconds(ns_.load()));
}

namespace {
// Never destroyed: threads of static queues may still read the clock while
// the process runs its exit handlers.
SystemClock& systemClock() {
  static SystemClock* c = new SystemClock;
  return *c;
}
std::atomic<Clock*> gClock{nullptr};  // none: the system clock
}  // namespace

Clock& clock() {
  Clock* c = gClock.load(std::memory_order_acquire);
  return c ? *c : systemClock();
}

void setClock(Clock* c) { gClock.store(c, std::memory_order_release); }

uint64_t SkippingClock::monotonicNs() const { return systemClock().monotonicNs() + skippedNs_.load(); }

std::chrono::system_clock::time_point SkippingClock::wallTime() const {
  return systemClock().wallTime() +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(skippedNs_.load()));
}

ManualClock::~ManualClock() {
  Clock* self = this;
  gClock.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
  // Each waiter looks at the installed clock every millisecond.
  while (waiters_.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace platform
