/*
 * Builds the client's time-zone record by sampling local time once in each month of the current
 * year. Where the daylight flag differs between two neighbouring samples, a bisection finds the
 * last second before the change, and that instant is turned into a month, weekday and week rule.
 * Offsets become biases in minutes. The names come from ICU's Windows mapping of the device's
 * zone, or from the C library's abbreviations when ICU has none. A separate table lookup replaces
 * old zone names with their current ones.
 */
#include "runtime/host_timezone.h"

#include <strings.h>
#include <unistd.h>
#include <unicode/ucal.h>
#include <unicode/ustring.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// One link from an old zone name to its replacement. Several aliases may share a canonical name,
// but an alias should occur once, since the lookup stops at the first match.
struct Alias {
  const char* canonical;
  const char* alias;
};

// Backward-compatibility links of the time zone database.
const Alias kAliases[] = {
    {"Africa/Asmara", "Africa/Asmera"},
    {"Africa/Bamako", "Africa/Timbuktu"},
    {"America/Argentina/Catamarca", "America/Argentina/ComodRivadavia"},
    {"America/Adak", "America/Atka"},
    {"America/Argentina/Buenos_Aires", "America/Buenos_Aires"},
    {"America/Argentina/Catamarca", "America/Catamarca"},
    {"America/Atikokan", "America/Coral_Harbour"},
    {"America/Argentina/Cordoba", "America/Cordoba"},
    {"America/Tijuana", "America/Ensenada"},
    {"America/Indiana/Indianapolis", "America/Fort_Wayne"},
    {"America/Indiana/Indianapolis", "America/Indianapolis"},
    {"America/Argentina/Jujuy", "America/Jujuy"},
    {"America/Indiana/Knox", "America/Knox_IN"},
    {"America/Kentucky/Louisville", "America/Louisville"},
    {"America/Argentina/Mendoza", "America/Mendoza"},
    {"America/Rio_Branco", "America/Porto_Acre"},
    {"America/Argentina/Cordoba", "America/Rosario"},
    {"America/Denver", "America/Shiprock"},
    {"America/St_Thomas", "America/Virgin"},
    {"Antarctica/McMurdo", "Antarctica/South_Pole"},
    {"Asia/Ashgabat", "Asia/Ashkhabad"},
    {"Asia/Kolkata", "Asia/Calcutta"},
    {"Asia/Shanghai", "Asia/Chongqing"},
    {"Asia/Shanghai", "Asia/Chungking"},
    {"Asia/Dhaka", "Asia/Dacca"},
    {"Asia/Shanghai", "Asia/Harbin"},
    {"Asia/Urumqi", "Asia/Kashgar"},
    {"Asia/Kathmandu", "Asia/Katmandu"},
    {"Asia/Macau", "Asia/Macao"},
    {"Asia/Ho_Chi_Minh", "Asia/Saigon"},
    {"Asia/Jerusalem", "Asia/Tel_Aviv"},
    {"Asia/Thimphu", "Asia/Thimbu"},
    {"Asia/Makassar", "Asia/Ujung_Pandang"},
    {"Asia/Ulaanbaatar", "Asia/Ulan_Bator"},
    {"Atlantic/Faroe", "Atlantic/Faeroe"},
    {"Europe/Oslo", "Atlantic/Jan_Mayen"},
    {"Australia/Sydney", "Australia/ACT"},
    {"Australia/Sydney", "Australia/Canberra"},
    {"Australia/Lord_Howe", "Australia/LHI"},
    {"Australia/Sydney", "Australia/NSW"},
    {"Australia/Darwin", "Australia/North"},
    {"Australia/Brisbane", "Australia/Queensland"},
    {"Australia/Adelaide", "Australia/South"},
    {"Australia/Hobart", "Australia/Tasmania"},
    {"Australia/Melbourne", "Australia/Victoria"},
    {"Australia/Perth", "Australia/West"},
    {"Australia/Broken_Hill", "Australia/Yancowinna"},
    {"America/Rio_Branco", "Brazil/Acre"},
    {"America/Noronha", "Brazil/DeNoronha"},
    {"America/Sao_Paulo", "Brazil/East"},
    {"America/Manaus", "Brazil/West"},
    {"America/Halifax", "Canada/Atlantic"},
    {"America/Winnipeg", "Canada/Central"},
    {"America/Regina", "Canada/East-Saskatchewan"},
    {"America/Toronto", "Canada/Eastern"},
    {"America/Edmonton", "Canada/Mountain"},
    {"America/St_Johns", "Canada/Newfoundland"},
    {"America/Vancouver", "Canada/Pacific"},
    {"America/Regina", "Canada/Saskatchewan"},
    {"America/Whitehorse", "Canada/Yukon"},
    {"America/Santiago", "Chile/Continental"},
    {"Pacific/Easter", "Chile/EasterIsland"},
    {"America/Havana", "Cuba"},
    {"Africa/Cairo", "Egypt"},
    {"Europe/Dublin", "Eire"},
    {"Europe/London", "Europe/Belfast"},
    {"Europe/Chisinau", "Europe/Tiraspol"},
    {"Europe/London", "GB"},
    {"Europe/London", "GB-Eire"},
    {"Etc/GMT", "GMT+0"},
    {"Etc/GMT", "GMT-0"},
    {"Etc/GMT", "GMT0"},
    {"Etc/GMT", "Greenwich"},
    {"Asia/Hong_Kong", "Hongkong"},
    {"Atlantic/Reykjavik", "Iceland"},
    {"Asia/Tehran", "Iran"},
    {"Asia/Jerusalem", "Israel"},
    {"America/Jamaica", "Jamaica"},
    {"Asia/Tokyo", "Japan"},
    {"Pacific/Kwajalein", "Kwajalein"},
    {"Africa/Tripoli", "Libya"},
    {"America/Tijuana", "Mexico/BajaNorte"},
    {"America/Mazatlan", "Mexico/BajaSur"},
    {"America/Mexico_City", "Mexico/General"},
    {"Pacific/Auckland", "NZ"},
    {"Pacific/Chatham", "NZ-CHAT"},
    {"America/Denver", "Navajo"},
    {"Asia/Shanghai", "PRC"},
    {"Pacific/Pohnpei", "Pacific/Ponape"},
    {"Pacific/Pago_Pago", "Pacific/Samoa"},
    {"Pacific/Chuuk", "Pacific/Truk"},
    {"Pacific/Chuuk", "Pacific/Yap"},
    {"Europe/Warsaw", "Poland"},
    {"Europe/Lisbon", "Portugal"},
    {"Asia/Taipei", "ROC"},
    {"Asia/Seoul", "ROK"},
    {"Asia/Singapore", "Singapore"},
    {"Europe/Istanbul", "Turkey"},
    {"Etc/UCT", "UCT"},
    {"America/Anchorage", "US/Alaska"},
    {"America/Adak", "US/Aleutian"},
    {"America/Phoenix", "US/Arizona"},
    {"America/Chicago", "US/Central"},
    {"America/Indiana/Indianapolis", "US/East-Indiana"},
    {"America/New_York", "US/Eastern"},
    {"Pacific/Honolulu", "US/Hawaii"},
    {"America/Indiana/Knox", "US/Indiana-Starke"},
    {"America/Detroit", "US/Michigan"},
    {"America/Denver", "US/Mountain"},
    {"America/Los_Angeles", "US/Pacific"},
    {"Pacific/Pago_Pago", "US/Samoa"},
    {"Etc/UTC", "UTC"},
    {"Etc/UTC", "Universal"},
    {"Europe/Moscow", "W-SU"},
    {"Etc/UTC", "Zulu"},
};

// What local time says about one instant. When ok is false, isdst is -1 and the other fields are
// empty.
struct Probe {
  bool ok;
  int isdst;
  long gmtoff;
  std::string zone;
};

Probe probe(time_t t) {
  struct tm tm;
  if (!localtime_r(&t, &tm)) return {false, -1, 0, {}};
  return {true, tm.tm_isdst, tm.tm_gmtoff, tm.tm_zone ? tm.tm_zone : ""};
}

// The 15th of a month (0-11) of the year at the given time of day.
time_t fifteenth(int year, int month, const struct tm& now) {
  struct tm tm = {};
  tm.tm_year = year;
  tm.tm_mon = month;
  tm.tm_mday = 15;
  tm.tm_hour = now.tm_hour;
  tm.tm_min = now.tm_min;
  tm.tm_sec = now.tm_sec;
  // Lets mktime decide whether daylight time applies on that date. Copying today's flag would
  // shift the hour in months on the other side of a change.
  tm.tm_isdst = -1;
  return mktime(&tm);
}

// The last second that still has the daylight flag of lo.
time_t lastBefore(time_t lo, time_t hi) {
  // Bisection: lo keeps the starting flag and hi the other one, so the two must differ on entry. A
  // span of 31 days, 2678400 seconds, needs at most 22 halvings.
  int flag = probe(lo).isdst;
  while (hi - lo > 1) {
    time_t mid = lo + (hi - lo) / 2;
    if (probe(mid).isdst == flag) lo = mid;
    else hi = mid;
  }
  return lo;
}

// Turns the last second before a change into a yearly rule. For New York in March 2024 the instant
// is Sunday the 10th, 01:59:59, which gives month 3, weekday 0, week 2 and hour 2.
TimeTransition transitionOf(time_t instant) {
  struct tm tm;
  localtime_r(&instant, &tm);
  TimeTransition t{};
  t.month = uint16_t(tm.tm_mon + 1);
  t.dayOfWeek = uint16_t(tm.tm_wday);
  // Counts which occurrence of the weekday this is: days 1-7 give 1, days 8-14 give 2, and days
  // 29-31 give 5.
  t.week = uint16_t((tm.tm_mday - 1) / 7 + 1);
  t.hour = uint16_t(tm.tm_hour);
  t.minute = uint16_t(tm.tm_min);
  t.second = uint16_t(tm.tm_sec);
  // The instant is the last second before the change.
  if (tm.tm_min != 0) {
    // A change at midnight stays at 23:59:59. Rounding it up would land on hour 0 of the next day,
    // and the weekday and week would have to move as well.
    if (tm.tm_hour == 23) {
      t.minute = 59;
      t.second = 59;
    } else {
      // Rounds up to the full hour at which the change happens, so 01:59:59 becomes 02:00:00.
      t.hour = uint16_t(tm.tm_hour + 1);
      t.minute = 0;
      t.second = 0;
    }
  }
  // The fourth occurrence may also be the month's last, which the record writes as 5. Sunday 27
  // October 2024 counts as week 4; seven days later is 3 November, so it becomes 5. For the 24th,
  // the 31st is still October and 4 stays.
  if (t.week == 4) {
    struct tm later = tm;
    later.tm_mday += 7;
    // The added week may cross the change itself, so mktime works out the flag anew while it
    // normalizes day 34 into the next month.
    later.tm_isdst = -1;
    mktime(&later);
    if (later.tm_mon != tm.tm_mon) t.week = 5;
  }
  return t;
}

void putName(char* dst, const std::string& s) {
  // The name fields hold 64 bytes, the last one for the NUL.
  size_t n = s.size() < 63 ? s.size() : 63;
  std::memcpy(dst, s.data(), n);
  dst[n] = '\0';
}

}  // namespace

std::string Host_defaultTimeZoneName() {
  // An empty TZ counts as unset. A leading colon, which TZ allows before a zone name, is dropped.
  if (const char* tz = std::getenv("TZ"); tz && *tz) return tz[0] == ':' ? tz + 1 : tz;
  char buf[512];
  // readlink writes no NUL, so one byte is held back for it.
  ssize_t n = readlink("/etc/localtime", buf, sizeof buf - 1);
  if (n > 0) {
    buf[n] = '\0';
    std::string s = buf;
    // Skips the nine characters of "zoneinfo/": "/usr/share/zoneinfo/Europe/Paris" gives
    // "Europe/Paris".
    if (auto p = s.find("zoneinfo/"); p != std::string::npos) return s.substr(p + 9);
  }
  return "UTC";
}

std::string Host_windowsZoneName(const std::string& zone) {
  std::string id = zone;
  if (zone == "GMT") {
    id = "Etc/GMT";
  } else if (zone.size() > 3 && zone.compare(0, 3, "GMT") == 0) {
    // "GMT+h:00": h hours behind UTC, as in the Etc/GMT+h zones.
    char sign = zone[3];
    int hours = std::atoi(zone.c_str() + 4);
    // Whole hours only: "GMT+5:00" becomes "Etc/GMT+5", while "GMT+5:30" has no ":00" and answers
    // an empty name.
    if ((sign != '+' && sign != '-') || zone.find(":00") == std::string::npos) return {};
    id = "Etc/GMT" + std::string(1, sign) + std::to_string(hours);
  }
  UChar uid[128], win[128];
  int32_t len = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strFromUTF8(uid, 128, &len, id.c_str(), int32_t(id.size()), &err);
  // A name that does not fit in the 128 units also fails here.
  if (U_FAILURE(err)) return {};
  int32_t wlen = ucal_getWindowsTimeZoneID(uid, len, win, 128, &err);
  // An id without a Windows equivalent comes back with length 0 and no error code, so both are
  // tested.
  if (U_FAILURE(err) || wlen <= 0) return {};
  char out[256];
  int32_t olen = 0;
  u_strToUTF8(out, sizeof out, &olen, win, wlen, &err);
  if (U_FAILURE(err)) return {};
  return std::string(out, size_t(olen));
}

void MapTimeZoneName(char* out, const char* name, size_t size) {
  if (!out || size == 0) return;
  auto copy = [&](const char* s) {
    // strncpy adds no NUL when the text fills the space, so the next line sets one.
    std::strncpy(out, s, size - 1);
    out[size - 1] = '\0';
  };
  // The name goes out unchanged first, so one that is not in the table passes through.
  // "asia/calcutta" is then overwritten by "Asia/Kolkata".
  copy(name ? name : "");
  if (!name) return;
  for (const auto& a : kAliases) {
    if (strcasecmp(a.alias, name) == 0) {
      copy(a.canonical);
      return;
    }
  }
}

int32_t Host_getTimeZoneInfo(ClientTimeZoneInfo* out) { return Host_getTimeZoneInfoAt(out, int64_t(time(nullptr))); }

int32_t Host_getTimeZoneInfoAt(ClientTimeZoneInfo* out, int64_t nowSeconds) {
  if (!out) return 1;
  // cleared and standardBias get their final 0 here.
  std::memset(out, 0, sizeof *out);
  // localtime_r need not look at TZ again by itself, so a changed setting is picked up here.
  tzset();
  time_t now = time_t(nowSeconds);
  struct tm tmNow;
  // A negative flag means that the library cannot tell whether daylight time applies.
  if (!localtime_r(&now, &tmNow) || tmNow.tm_isdst < 0) return 1;

  int year = tmNow.tm_year;
  time_t months[12];
  Probe p[12];
  for (int m = 0; m < 12; ++m) {
    months[m] = fifteenth(year, m, tmNow);
    p[m] = probe(months[m]);
  }
  // January seeds one side and a later month with the other flag fills the other. South of the
  // equator January is often the daylight side.
  std::string stdName, dstName;
  (p[0].isdst > 0 ? dstName : stdName) = p[0].zone;
  int toDaylight = -1, toStandard = -1;  // the month before each change
  long stdOffset = p[0].isdst > 0 ? 0 : p[0].gmtoff, dstOffset = p[0].isdst > 0 ? p[0].gmtoff : 0;
  for (int m = 1; m < 12; ++m) {
    // Two equal neighbours hold no change that this sampling sees. In New York February and March
    // differ, so toDaylight is 1; October and November differ, so toStandard is 9.
    if (p[m].isdst == p[m - 1].isdst) continue;
    if (p[m].isdst > 0) {
      dstName = p[m].zone;
      dstOffset = p[m].gmtoff;
      toDaylight = m - 1;
    } else {
      stdName = p[m].zone;
      stdOffset = p[m].gmtoff;
      toStandard = m - 1;
    }
  }
  // No change in the samples: the zone has one offset, and both dates stay zero.
  if (toDaylight < 0 && toStandard < 0) {
    out->kind = 1;
    // UTC = local + bias, so the sign is turned: 19800 seconds east gives -330.
    out->bias = int32_t(-(tmNow.tm_gmtoff / 60));
    out->daylightBias = 0;
    // Empty when January was on the daylight side, so the current abbreviation stands in.
    if (stdName.empty()) stdName = tmNow.tm_zone ? tmNow.tm_zone : "";
  } else {
    if (toDaylight >= 0) out->daylightDate = transitionOf(lastBefore(months[toDaylight], months[toDaylight + 1]));
    if (toStandard >= 0) out->standardDate = transitionOf(lastBefore(months[toStandard], months[toStandard + 1]));
    // New York has -18000 standard and -14400 daylight, which gives a bias of 300 and a
    // daylightBias of -60.
    out->bias = int32_t(-(stdOffset / 60));
    out->daylightBias = int32_t((stdOffset - dstOffset) / 60);
    out->kind = tmNow.tm_isdst > 0 ? 2 : 1;
  }
  std::string windows = Host_windowsZoneName(Host_defaultTimeZoneName());
  // A Windows name replaces both abbreviations, so the two name fields are then equal.
  if (!windows.empty()) stdName = dstName = windows;
  putName(out->standardName, stdName);
  putName(out->daylightName, dstName.empty() ? stdName : dstName);
  return 0;
}
