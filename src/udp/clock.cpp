#include "udp/clock.h"

#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "udp/trace.h"

namespace {
constexpr const char* kUdtTraceSource = "src/udp/clock.cpp";

class SystemTickSource final : public UdtTickSource {
 public:
  uint64_t ticks() const override {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1'000'000'000u + uint64_t(ts.tv_nsec);
  }
  void timebase(uint32_t* numer, uint32_t* denom) const override { *numer = *denom = 1; }
  uint64_t wallMicroseconds() const override {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return uint64_t(tv.tv_sec) * 1'000'000u + uint64_t(tv.tv_usec);
  }
};

const SystemTickSource gSystemSource;

struct ClockState {
  std::mutex rateLock;
  std::atomic<const UdtTickSource*> source{&gSystemSource};
  // Calls into an installed source under way: a source put back waits for
  // them, so its owner may end it once setTickSource returns.
  std::atomic<int> sourceUsers{0};
  std::atomic<uint64_t> ticksPerUs{0};
  std::atomic<bool> useUs{false};
  std::mutex eventLock;
  std::condition_variable eventCond;
};

ClockState& state() {
  static ClockState s;
  return s;
}

void readCPUFrequency(ClockState& s) {
  uint32_t numer = 1, denom = 1;
  s.source.load()->timebase(&numer, &denom);
  uint64_t perUs = numer ? uint64_t(denom) * 1000 / numer : 0;
  bool useUs = perUs < 10;
  if (useUs) perUs = 1;
  s.useUs.store(useUs);
  s.ticksPerUs.store(perUs);
  UDT_TRACE(kUdtTraceInfo, "readCPUFrequency", "ticks per microsecond %llu%s", (unsigned long long)perUs,
            useUs ? " (counting in microseconds)" : "");
}

// The rate is read once, guarded against two first users at once.
ClockState& ready() {
  ClockState& s = state();
  if (s.ticksPerUs.load() == 0) {
    std::lock_guard<std::mutex> g(s.rateLock);
    if (s.ticksPerUs.load() == 0) readCPUFrequency(s);
  }
  return s;
}
}  // namespace

namespace {
// The system's clock is read as it is; another source is counted while in
// use. The count goes up before the source is read again, so a change that
// found no user is seen (both orders are sequentially consistent).
template <typename Read>
uint64_t readSource(ClockState& s, Read read) {
  const UdtTickSource* src = s.source.load();
  if (src == &gSystemSource) return read(src);
  s.sourceUsers.fetch_add(1);
  const uint64_t v = read(s.source.load());
  s.sourceUsers.fetch_sub(1);
  return v;
}
}  // namespace

uint64_t CClock::nowTicks() {
  ClockState& s = ready();
  const bool us = s.useUs.load();
  return readSource(s, [us](const UdtTickSource* src) { return us ? src->wallMicroseconds() : src->ticks(); });
}

uint64_t CClock::getTime() {
  return readSource(ready(), [](const UdtTickSource* src) { return src->wallMicroseconds(); });
}

uint64_t CClock::getTicksPerUs() { return ready().ticksPerUs.load(); }

bool CClock::usesMicroseconds() { return ready().useUs.load(); }

void CClock::setTickSource(const UdtTickSource* source) {
  ClockState& s = state();
  std::lock_guard<std::mutex> g(s.rateLock);
  s.source.store(source ? source : &gSystemSource);
  // A library thread may be inside the old source: it returns within the
  // call (tests only).
  while (s.sourceUsers.load() != 0) std::this_thread::yield();
  readCPUFrequency(s);
}

void CClock::sleepTo(uint64_t target) {
  std::unique_lock<std::mutex> lock(m_TickLock);
  m_ullSchedTime = target;
  const uint64_t perMs = getTicksPerMs();
  for (;;) {
    uint64_t now = nowTicks();
    if (now >= m_ullSchedTime) return;
    uint64_t left = m_ullSchedTime - now;
    if (left < perMs) return;
    // Read under the lock, so an interrupt between the check and the wait
    // is not lost.
    m_TickCond.wait_for(lock, std::chrono::milliseconds(left / perMs));
  }
}

void CClock::interrupt() {
  std::lock_guard<std::mutex> g(m_TickLock);
  m_ullSchedTime = nowTicks();
  m_TickCond.notify_all();
}

void CClock::tick() {
  std::lock_guard<std::mutex> g(m_TickLock);
  m_TickCond.notify_all();
}

void CClock::triggerEvent() {
  ClockState& s = ready();
  std::lock_guard<std::mutex> g(s.eventLock);
  s.eventCond.notify_all();
}

void CClock::waitForEvent() {
  ClockState& s = ready();
  std::unique_lock<std::mutex> lock(s.eventLock);
  s.eventCond.wait_for(lock, std::chrono::milliseconds(1));
}

void CClock::sleep() {
  timespec ts{0, 10'000};
  nanosleep(&ts, nullptr);
}
