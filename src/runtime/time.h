#pragma once
// The engine's clocks and local date/time. All clocks read the platform
// Clock, so tests that install a ManualClock step engine time by hand.

#include <cstdint>

// Milliseconds since the first call (which answers 0); saturates at
// 4294967295 instead of wrapping. The time base of engine timers.
uint32_t Time_getMilliseconds();
// Nanoseconds of the platform clock until Time_getMilliseconds() next turns.
uint64_t Time_nanosecondsToNextMillisecond();
// Microseconds since its own first call.
uint64_t Time_getMicroseconds();
// Seconds since its own first call.
double Time_getSeconds();
// Milliseconds since 1970-01-01.
uint64_t Time_getEpochMilliseconds();
// Waits until more than n ms have passed on the millisecond clock; returns
// the elapsed ms.
uint32_t Time_sleepMilliseconds(uint32_t n);
uint32_t Host_getTickCount();

// Adds a period to a tick without wrapping past the clock's own ceiling.
inline uint32_t Time_addSaturating(uint32_t tick, uint32_t period) {
  uint32_t sum = tick + period;
  return sum < tick ? UINT32_MAX : sum;
}

struct HostDate {
  uint8_t day;
  uint8_t month;  // 1-12
  uint16_t year;
};
struct HostTime {
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint8_t hundredths;  // always 0
};
void Host_getLocalDate(HostDate* out);
void Host_getLocalTime(HostTime* out);
