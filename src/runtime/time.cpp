#include "runtime/time.h"

#include <chrono>
#include <ctime>
#include <thread>

#include "platform/clock.h"

namespace {

uint64_t sinceFirst(const uint64_t& base) { return platform::clock().monotonicNs() - base; }

std::tm localNow() {
  auto t = std::chrono::system_clock::to_time_t(platform::clock().wallTime());
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

}  // namespace

namespace {
const uint64_t& millisecondsBase() {
  static const uint64_t base = platform::clock().monotonicNs();
  return base;
}
}  // namespace

uint32_t Time_getMilliseconds() {
  double ms = double(sinceFirst(millisecondsBase())) / 1e6;
  return ms >= 4294967295.0 ? UINT32_MAX : uint32_t(ms);
}

uint64_t Time_nanosecondsToNextMillisecond() { return 1'000'000 - sinceFirst(millisecondsBase()) % 1'000'000; }

uint64_t Time_getMicroseconds() {
  static const uint64_t base = platform::clock().monotonicNs();
  return sinceFirst(base) / 1000;
}

double Time_getSeconds() {
  static const uint64_t base = platform::clock().monotonicNs();
  return double(sinceFirst(base)) / 1e9;
}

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
