#pragma once
// The client's time-zone information as the winstation driver sends it:
// biases, names and the yearly transitions in day-of-week-in-month form,
// probed from the C library's local time (tzdata), with Windows zone names
// from ICU's copy of the CLDR mapping.

#include <cstddef>
#include <cstdint>
#include <string>

struct TimeTransition {
  uint16_t year;  // 0
  uint16_t month;  // 1-12
  uint16_t dayOfWeek;  // Sunday 0
  uint16_t week;  // 1-5, 5 = last
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t milliseconds;  // 0
};

struct ClientTimeZoneInfo {
  uint32_t cleared;
  int32_t kind;  // 1 standard time now, 2 daylight time now
  int32_t bias;  // minutes, UTC = local + bias
  char standardName[64];
  TimeTransition standardDate;
  int32_t standardBias;
  char daylightName[64];
  TimeTransition daylightDate;
  int32_t daylightBias;
};

// 0, or 1 when the local time is not available (the record stays zeroed).
int32_t Host_getTimeZoneInfo(ClientTimeZoneInfo* out);
// As above for the instant `now` (seconds since 1970), for tests.
int32_t Host_getTimeZoneInfoAt(ClientTimeZoneInfo* out, int64_t now);
// The device's time-zone name: TZ, else the zone /etc/localtime names.
std::string Host_defaultTimeZoneName();
// The Windows name of an IANA zone or of "GMT", "GMT+h:00" (hours behind
// UTC); empty when there is none.
std::string Host_windowsZoneName(const std::string& zone);
// Copies name, or the canonical zone when name is a known alias (any case).
void MapTimeZoneName(char* out, const char* name, size_t size);
