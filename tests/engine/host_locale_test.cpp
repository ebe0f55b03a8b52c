// Host helpers, code pages (checked against the iconv program), the time
// zone record (checked against zdump) and the engine's profile lookups.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/cfg_ini_load.h"
#include "engine/core/ncs.h"
#include "platform/device_environment.h"
#include "runtime/driver/code_page.h"
#include "runtime/host_helpers.h"
#include "runtime/host_timezone.h"
#include "runtime/id_pool.h"
#include "support/peer.h"
#include "support/temp_dir.h"

namespace {

std::string run(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (p) pclose(p);
  return out;
}

std::u16string utf16(const char* utf8) {
  char16_t buf[256];
  uint32_t len = sizeof buf;
  Utf8ToUtf16(utf8, buf, &len);
  return std::u16string(buf, len / 2 - 1);  // without the terminating unit
}

// ---------------------------------------------------------------- code pages

TEST(CodePage, ConversionsMatchTheIconvProgram) {
  PORTIVO_REQUIRE_PROGRAM("iconv");
  testsupport::TempDir tmp;
  struct Case {
    uint16_t codePage;
    const char* text;
  } cases[] = {
      {1252, "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac 5 \xe2\x80\x94 caf\xc3\xa9"},
      {932, "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x83\x86\xe3\x82\xad\xe3\x82\xb9\xe3\x83\x88 abc \xef\xbd\xb1"},
      {949, "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4 \xed\x85\x8d\xec\x8a\xa4\xed\x8a\xb8 123"},
      {936, "\xe7\xae\x80\xe4\xbd\x93\xe4\xb8\xad\xe6\x96\x87 xyz"},
      {950, "\xe7\xb9\x81\xe9\xab\x94\xe4\xb8\xad\xe6\x96\x87 xyz"},
  };
  for (const auto& c : cases) {
    std::string name = CodePage_iconvName(c.codePage);
    auto in = tmp.write("in.txt", c.text);
    std::string expected = run("iconv -f UTF-8 -t " + name + " " + in.string());
    ASSERT_FALSE(expected.empty()) << name;
    std::u16string u = utf16(c.text);
    std::string bytes;
    ASSERT_TRUE(CodePage_fromUtf16(name, u.data(), u.size(), &bytes)) << name;
    EXPECT_EQ(bytes, expected) << name;
    std::u16string back;
    ASSERT_TRUE(CodePage_toUtf16(name, reinterpret_cast<const uint8_t*>(expected.data()), expected.size(), &back));
    EXPECT_TRUE(back == u) << name;
  }
  // A character the code page lacks becomes '?'.
  std::u16string u = utf16("a\xe6\x97\xa5" "b");
  std::string bytes;
  ASSERT_TRUE(CodePage_fromUtf16("CP1252", u.data(), u.size(), &bytes));
  EXPECT_EQ(bytes, "a?b");
}

TEST(CodePage, SessionCodePageAndItsConversions) {
  // No winstation driver has reported one and the layout is not Korean.
  EXPECT_EQ(LocaleQueryCodePage(), 1252);
  EXPECT_EQ(CodePage_sessionEncoding(1252), "UTF-8");
  EXPECT_EQ(CodePage_sessionEncoding(936), "UTF-8");
  EXPECT_EQ(CodePage_sessionEncoding(949), "CP949");
  EXPECT_EQ(CodePage_sessionEncoding(932), "CP932");

  const char16_t odd[] = u"ab";
  char* out = nullptr;
  uint32_t count = 0;
  EXPECT_EQ(UnicodeToCodePage(odd, 3, &out, &count, 0), -50);
  EXPECT_EQ(UnicodeToCodePage(nullptr, 2, &out, &count, 0), -50);
  const char16_t withLf[] = u"a\nb";
  ASSERT_EQ(UnicodeToCodePage(withLf, 6, &out, &count, 1), 0);
  EXPECT_EQ(std::string(out, count), "ab");
  std::free(out);

  const uint8_t cr[] = {'a', '\r', 'b'};
  char16_t* wide = nullptr;
  ASSERT_EQ(ExpandCRToCRLF(cr, 3, &wide, &count, 1), 0);
  EXPECT_EQ(std::u16string(wide, count / 2), u"a\r\nb");
  std::free(wide);
  EXPECT_EQ(ExpandCRToCRLF(nullptr, 3, &wide, &count, 1), -50);

  // The Korean layout makes the client default 949, and it stays.
  Eng_setKeyboardLayout(kKoreanImeLayout);
  EXPECT_EQ(LocaleQueryCodePage(), 949);
  Eng_setKeyboardLayout(0x409);
  EXPECT_EQ(LocaleQueryCodePage(), 949);
}

TEST(CodePage, Utf8ToUtf16) {
  struct Case {
    const char* in;
    std::u16string units;  // the terminating zero included
  } cases[] = {
      {"\xf0\x9f\x98\x80", std::u16string(u"\xD83D\xDE00", 2) + char16_t(0)},
      {"A\xc3\xa9", std::u16string(u"A\u00e9", 2) + char16_t(0)},
      {"", std::u16string(1, char16_t(0))},
      {"\xf4\x90\x80\x80", std::u16string(u"\uFFFD", 1) + char16_t(0)},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    char16_t buf[16];
    uint32_t len = sizeof buf;
    Utf8ToUtf16(c.in, buf, &len);
    EXPECT_TRUE(std::u16string(buf, len / 2) == c.units) << c.in;
  }
  // A full output stops the conversion; what fit is reported.
  char16_t small[2];
  uint32_t len = sizeof small;
  Utf8ToUtf16("abc", small, &len);
  EXPECT_EQ(len, 4u);
}

TEST(CodePage, MacRomanTables) {
  struct Case {
    uint8_t mac;
    int converted;
    uint8_t byte;
  } cases[] = {{'A', 1, 'A'}, {0x80, 1, 0xC4}, {0xB2, 1, '<'}, {0xDA, 1, '/'}, {0xDE, 0, '?'}, {0xDF, 0, '?'}};
  for (const auto& c : cases) {
    uint8_t b = 0;
    EXPECT_EQ(CodePageCharToByte(c.mac, &b, '?'), c.converted) << int(c.mac);
    EXPECT_EQ(b, c.byte) << int(c.mac);
  }
  struct High {
    uint16_t in;
    uint8_t out;
  } highs[] = {{'x', 'x'}, {0xE9, 0x8E}, {0x80, '?'}, {0xA4, 0xDB}, {0xA6, 0x7C}, {0xF0, 0xB6}};
  for (const auto& h : highs) {
    uint8_t buf[2] = {};
    uint8_t* p = buf;
    EXPECT_EQ(MapHighByte(h.in, &p), h.out) << h.in;
    EXPECT_EQ(p, buf + 1);
  }
  uint8_t buf[2] = {};
  uint8_t* p = buf;
  EXPECT_EQ(MapHighByte(0, &p), 0);
  EXPECT_EQ(p, buf);
}

// ---------------------------------------------------------------- helpers

TEST(HostHelpers, IdPoolTellsFirstIdFromNoneFree) {
  IdPool_init();
  for (int i = 0; i < kIdPoolSize; ++i) EXPECT_EQ(IdPool_alloc(), i);
  EXPECT_EQ(IdPool_alloc(), kIdPoolNone);
  IdPool_free(25);  // ignored
  EXPECT_EQ(IdPool_alloc(), kIdPoolNone);
  IdPool_free(7);
  EXPECT_EQ(IdPool_alloc(), 7);
}

TEST(HostHelpers, StringHelpers) {
  // A short text is scanned where it lies; nothing is written past it.
  char* shortText = static_cast<char*>(std::malloc(2));
  std::memcpy(shortText, "7", 2);
  int code = -1;
  EXPECT_EQ(Str_scanCode(shortText, "%d", &code), 1);
  EXPECT_EQ(code, 7);
  std::free(shortText);
  EXPECT_EQ(Str_scanCode("12345", "%d", &code), 1);
  EXPECT_EQ(code, 123);

  char dst[4];
  Str_copyBounded(dst, sizeof dst, "abcdef", 10);
  EXPECT_STREQ(dst, "abc");
  Str_copyBounded(dst, sizeof dst, "abcdef", 2);
  EXPECT_STREQ(dst, "ab");
  EXPECT_EQ(Mem_equalN("ab", 2, "ab", 2), 1);
  EXPECT_EQ(Mem_equalN("ab", 2, "ab", 1), 0);
  EXPECT_EQ(Mem_equalN(nullptr, 0, "ab", 0), 0);
  char16_t* copy = CF_copyUTF16String(u"hi", 2);
  EXPECT_TRUE(std::u16string(copy) == u"hi");
  delete[] copy;

  char host[256];
  Host_getHostName(host);
  char expected[256] = {};
  gethostname(expected, sizeof expected - 1);
  EXPECT_STREQ(host, expected);
}

TEST(HostHelpers, SharedDriveListerIsReplacedByEachNewSearch) {
  UIKitCDMio* current = CdmGetSharedIo();  // made when there is none
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(CdmGetSharedIo(), current);
  EXPECT_EQ(current->pool(), nullptr);
  current->enumeratingPath = "C:";
  current->foundFiles = {"A.TXT"};
  UIKitCDMio* fresh = CdmNewSharedIo();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(CdmGetSharedIo(), fresh);
  EXPECT_TRUE(fresh->enumeratingPath.empty());
  EXPECT_TRUE(fresh->foundFiles.empty());
}

TEST(HostHelpers, MoviePlayerStateIsReadWhenTheStepRuns) {
  struct Player : MoviePlayer {
    int32_t playbackState() const override { return state; }
    double currentPlaybackTime() const override { return time; }
    int32_t state = 1;
    double time = 12.5;
  } player;
  int32_t state = -1;
  double time = -1;
  auto step = MoviePlayer_readState(&player, &state, &time);
  player.state = 2;  // read when run, not when made
  EXPECT_EQ(state, -1);
  step();
  EXPECT_EQ(state, 2);
  EXPECT_DOUBLE_EQ(time, 12.5);
  MoviePlayer_readState(nullptr, &state, &time)();  // no player: nothing written
  EXPECT_EQ(state, 2);
}

class HostPrefsTest : public testsupport::TempDirTest {};

TEST_F(HostPrefsTest, AppIntegersAndClientId) {
  int32_t v = 42;
  EXPECT_EQ(Pref_getAppInteger("Missing", &v, nullptr), 0);
  EXPECT_EQ(v, 42);
  Pref_setAppInteger("Answer", 7, nullptr);
  EXPECT_EQ(Pref_getAppInteger("Answer", &v, nullptr), 1);
  EXPECT_EQ(v, 7);
}

// ---------------------------------------------------------------- profile

// A combined buffer: a leading NUL, then "[name]N" headers and entries.
std::string combined(const std::vector<std::pair<std::string, std::vector<std::string>>>& sections) {
  std::string out(1, '\0');
  for (size_t i = 0; i < sections.size(); ++i) {
    std::string body;
    for (const auto& e : sections[i].second) body += e + '\0';
    body += '\0';
    size_t next = i + 1 < sections.size() ? body.size() + 1 : 0;
    out += "[" + sections[i].first + "]" + std::to_string(next) + '\0';
    out += body.substr(0, body.size() - (next ? 0 : 0));
    if (!next) out += '\0';
  }
  return out;
}

TEST(EngineProfile, LookupsOverTheCombinedBuffer) {
  std::string buf = combined({{"Server", {"Address=host", "Hex=0x1F"}},
                              {"RIVorovu", {"Fallback=yes", "Hh=1Fh", "Dec=31", "Bad=G1"}},
                              {"Other", {"LongCommandLine=\"run me\"", "Flag=On", "Off=off"}}});
  ASSERT_EQ(EngProfile_setCombinedBuffer(buf.data(), buf.size()), 1);
  char out[64];
  struct Case {
    const char* section;
    const char* key;
    const char* value;
    int length;
  } strings[] = {
      {"Server", "Address", "host", 4},
      {"server", "ADDRESS", "host", 4},
      {"Server", "Fallback", "yes", 3},         // missing in Server: RIVorovu
      {"Other", "Fallback", "dflt", 4},         // no fallback for other sections
      {"Other", "LongCommandLine", "run me", 6},  // quotes removed
  };
  for (const auto& c : strings) {
    EXPECT_EQ(EngGetProfileString(c.section, c.key, "dflt", out, sizeof out), c.length) << c.key;
    EXPECT_STREQ(out, c.value) << c.key;
  }
  struct Int {
    const char* section;
    const char* key;
    int32_t value;
  } ints[] = {{"Server", "Hex", 31}, {"Server", "Hh", 31}, {"Server", "Dec", 31}, {"Server", "Bad", 0},
              {"Server", "Missing", -5}};
  for (const auto& c : ints) EXPECT_EQ(EngGetProfileInt(c.section, c.key, -5), c.value) << c.key;
  EXPECT_EQ(EngGetProfileBool("Other", "Flag", 0), 1);
  EXPECT_EQ(EngGetProfileBool("Other", "Off", 1), 0);
  EXPECT_EQ(EngGetProfileBool("Other", "Missing", 1), 1);
  // A value that does not fit leaves the default but gives its length.
  char tiny[3];
  EXPECT_EQ(EngGetProfileString("Server", "Address", "d", tiny, sizeof tiny), 4);
  EXPECT_STREQ(tiny, "d");
  EngProfile_freeCombinedBuffer();
  EXPECT_EQ(EngProfile_setCombinedBuffer("x", 1), 0);
}

TEST(EngineProfile, SessionSizeDecisions) {
  struct Case {
    const char* name;
    platform::UserInterfaceIdiom idiom;
    std::vector<std::string> server;
    int fixed, percent, full;
    int32_t width, height, pct;
  } cases[] = {
      {"percent on a phone", platform::UserInterfaceIdiom::Phone, {"ScreenPercent=50"}, 0, 1, 0, 0, 0, 50},
      {"percent ignored on a pad", platform::UserInterfaceIdiom::Pad, {"ScreenPercent=50"}, 1, 0, 0, 640, 480, 0},
      {"clamped", platform::UserInterfaceIdiom::Pad, {"DesiredHRES=10000", "DesiredVRES=50"}, 1, 0, 0, 8000, 80, 0},
      {"full screen", platform::UserInterfaceIdiom::Pad, {"UseFullScreen=yes"}, 0, 0, 1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    platform::DeviceEnvironment::current().setIdiom(c.idiom);
    std::string buf = combined({{"Server", c.server}, {"Tenvex3.0", {}}});
    ASSERT_EQ(EngProfile_setCombinedBuffer(buf.data(), buf.size()), 1);
    SessionSizeRecord r;
    ReadDisplayConfig(&r);
    EXPECT_EQ(r.fixedSize, c.fixed) << c.name;
    EXPECT_EQ(r.percentMode, c.percent) << c.name;
    EXPECT_EQ(r.fullScreen, c.full) << c.name;
    if (c.fixed) {
      EXPECT_EQ(r.width, c.width) << c.name;
    }
    if (c.fixed) {
      EXPECT_EQ(r.height, c.height) << c.name;
    }
    if (c.percent) {
      EXPECT_EQ(r.percent, c.pct) << c.name;
    }
  }
  int32_t w, h;
  NCS_sizeFromPercent(50, &w, &h);
  EXPECT_EQ(w, 724);
  EXPECT_EQ(h, 543);
  NCS_sizeFromPercent(100, &w, &h);
  EXPECT_EQ(w, 1024);
  EXPECT_EQ(h, 768);
  EngProfile_freeCombinedBuffer();
}

// ---------------------------------------------------------------- time zones

struct ZdumpTransition {
  bool toDaylight;
  int month, mday, wday, hour, minute;
  long before, after;  // gmtoff
};

// The transitions zdump lists for the year: each change is a pair of lines,
// the last second before it and the first after it.
std::vector<ZdumpTransition> zdumpTransitions(const std::string& zone, int year) {
  std::string out = run("zdump -v -c " + std::to_string(year) + "," + std::to_string(year + 1) + " " + zone);
  std::istringstream in(out);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line))
    if (line.find(" UT = ") != std::string::npos && line.find("NULL") == std::string::npos) lines.push_back(line);
  static const std::map<std::string, int> kMonths = {{"Jan", 1}, {"Feb", 2}, {"Mar", 3}, {"Apr", 4},
                                                     {"May", 5}, {"Jun", 6}, {"Jul", 7}, {"Aug", 8},
                                                     {"Sep", 9}, {"Oct", 10}, {"Nov", 11}, {"Dec", 12}};
  static const std::map<std::string, int> kDays = {{"Sun", 0}, {"Mon", 1}, {"Tue", 2}, {"Wed", 3},
                                                   {"Thu", 4}, {"Fri", 5}, {"Sat", 6}};
  std::vector<ZdumpTransition> t;
  for (size_t i = 0; i + 1 < lines.size(); i += 2) {
    std::istringstream a(lines[i].substr(lines[i].find(" = ") + 3));
    std::string wd, mon, tod, yr, abbr, dst, off;
    int mday;
    a >> wd >> mon >> mday >> tod >> yr >> abbr >> dst >> off;
    std::string offAfter = lines[i + 1].substr(lines[i + 1].find("gmtoff=") + 7);
    ZdumpTransition z{};
    z.toDaylight = dst == "isdst=0";
    z.month = kMonths.at(mon);
    z.mday = mday;
    z.wday = kDays.at(wd);
    z.hour = std::stoi(tod.substr(0, 2));
    z.minute = std::stoi(tod.substr(3, 2));
    z.before = std::stol(off.substr(7));
    z.after = std::stol(offAfter);
    t.push_back(z);
  }
  return t;
}

void expectTransition(const TimeTransition& got, const ZdumpTransition& z, const std::string& what) {
  static const int kDaysIn[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int week = (z.mday - 1) / 7 + 1;
  if (week == 4 && z.mday + 7 > kDaysIn[z.month - 1]) week = 5;
  int hour = z.minute != 0 ? z.hour + 1 : z.hour;
  EXPECT_EQ(got.month, z.month) << what;
  EXPECT_EQ(got.dayOfWeek, z.wday) << what;
  EXPECT_EQ(got.week, week) << what;
  EXPECT_EQ(got.hour, hour) << what;
  EXPECT_EQ(got.minute, 0) << what;
  EXPECT_EQ(got.year, 0) << what;
}

TEST(HostTimeZone, MatchesZdump) {
  PORTIVO_REQUIRE_PROGRAM("zdump");
  struct Case {
    const char* zone;
    const char* windows;
  } cases[] = {{"America/New_York", "Eastern Standard Time"},
               {"Australia/Sydney", "AUS Eastern Standard Time"},
               {"Asia/Tokyo", "Tokyo Standard Time"}};
  time_t now = time(nullptr);
  struct tm utc;
  gmtime_r(&now, &utc);
  int year = utc.tm_year + 1900;
  for (const auto& c : cases) {
    setenv("TZ", c.zone, 1);
    tzset();
    ClientTimeZoneInfo info;
    ASSERT_EQ(Host_getTimeZoneInfoAt(&info, int64_t(now)), 0) << c.zone;
    EXPECT_STREQ(info.standardName, c.windows) << c.zone;
    EXPECT_STREQ(info.daylightName, c.windows) << c.zone;
    std::vector<ZdumpTransition> t = zdumpTransitions(c.zone, year);
    struct tm local;
    localtime_r(&now, &local);
    if (t.empty()) {
      EXPECT_EQ(info.kind, 1) << c.zone;
      EXPECT_EQ(info.bias, -local.tm_gmtoff / 60) << c.zone;
      EXPECT_EQ(info.daylightBias, 0) << c.zone;
      EXPECT_EQ(info.standardDate.month, 0) << c.zone;
      EXPECT_EQ(info.daylightDate.month, 0) << c.zone;
      continue;
    }
    ASSERT_EQ(t.size(), 2u) << c.zone;
    for (const auto& z : t) {
      long stdOff = z.toDaylight ? z.before : z.after, dstOff = z.toDaylight ? z.after : z.before;
      EXPECT_EQ(info.bias, -stdOff / 60) << c.zone;
      EXPECT_EQ(info.daylightBias, (stdOff - dstOff) / 60) << c.zone;
      expectTransition(z.toDaylight ? info.daylightDate : info.standardDate, z,
                       std::string(c.zone) + (z.toDaylight ? " to daylight" : " to standard"));
    }
    EXPECT_EQ(info.kind, local.tm_isdst > 0 ? 2 : 1) << c.zone;
  }
}

TEST(HostTimeZone, NamesAndAliases) {
  struct Case {
    const char* zone;
    const char* windows;
  } cases[] = {{"US/Eastern", "Eastern Standard Time"}, {"GMT+12:00", "Dateline Standard Time"},
               {"GMT", "UTC"},  {"GMT-3:00", "E. Africa Standard Time"},
               {"Europe/London", "GMT Standard Time"}, {"Nowhere/Else", ""}};
  for (const auto& c : cases) EXPECT_EQ(Host_windowsZoneName(c.zone), c.windows) << c.zone;
  char out[64];
  MapTimeZoneName(out, "us/eastern", sizeof out);
  EXPECT_STREQ(out, "America/New_York");
  MapTimeZoneName(out, "Europe/Paris", sizeof out);
  EXPECT_STREQ(out, "Europe/Paris");
  MapTimeZoneName(out, "Zulu", sizeof out);
  EXPECT_STREQ(out, "Etc/UTC");
  setenv("TZ", "Asia/Kolkata", 1);
  EXPECT_EQ(Host_defaultTimeZoneName(), "Asia/Kolkata");
}

}  // namespace
