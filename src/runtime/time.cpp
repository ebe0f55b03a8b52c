#include "runtime/time.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "platform/clock.h"

namespace {

// Where a count starts: the first reading of the clock. A clock installed
// later (a test's) can read earlier than that; the count then starts again
// from it instead of running backwards to its ceiling and staying there.
class Base {
 public:
  uint64_t since() {
    const uint64_t now = platform::clock().monotonicNs();
    uint64_t base = ns_.load(std::memory_order_relaxed);
    while (base == kUnset || now < base) {
      if (ns_.compare_exchange_weak(base, now, std::memory_order_relaxed)) return 0;
    }
    return now - base;
  }

 private:
  static constexpr uint64_t kUnset = ~uint64_t(0);
  std::atomic<uint64_t> ns_{kUnset};
};

std::tm localNow() {
  auto t = std::chrono::system_clock::to_time_t(platform::clock().wallTime());
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

}  // namespace

namespace {
Base gMilliseconds, gMicroseconds, gSeconds;
}  // namespace

uint32_t Time_getMilliseconds() {
  double ms = double(gMilliseconds.since()) / 1e6;
  return ms >= 4294967295.0 ? UINT32_MAX : uint32_t(ms);
}

uint64_t Time_nanosecondsToNextMillisecond() { return 1'000'000 - gMilliseconds.since() % 1'000'000; }

uint64_t Time_getMicroseconds() { return gMicroseconds.since() / 1000; }

double Time_getSeconds() { return double(gSeconds.since()) / 1e9; }

uint64_t Time_getEpochMilliseconds() {
  auto d = platform::clock().wallTime().time_since_epoch();
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

uint32_t Time_sleepMilliseconds(uint32_t n) {
  // Measured on the clock itself, not the saturating millisecond count: a
  // wait that began just before the count stopped at its end never ended.
  const uint64_t start = platform::clock().monotonicNs();
  uint64_t elapsedNs = 0;
  while ((elapsedNs = platform::clock().monotonicNs() - start) / 1'000'000 <= n) {
    if (platform::clock().isManual()) std::this_thread::yield();
    else std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  const uint64_t ms = elapsedNs / 1'000'000;
  return ms >= UINT32_MAX ? UINT32_MAX : uint32_t(ms);
}

uint32_t Host_getTickCount() { return Time_getMilliseconds(); }

void Host_getLocalDate(HostDate* out) {
  if (!out) return;
  std::tm tm = localNow();
  out->day = uint8_t(tm.tm_mday);
  out->month = uint8_t(tm.tm_mon + 1);
  out->year = uint16_t(tm.tm_year + 1900);
}

void Host_getLocalTime(HostTime* out) {
  if (!out) return;
  std::tm tm = localNow();
  out->hour = uint8_t(tm.tm_hour);
  out->minute = uint8_t(tm.tm_min);
  out->second = uint8_t(tm.tm_sec);
  out->hundredths = 0;
}
