// The host layer: path mapping, errors, listing attributes, dates.

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <memory>

#include "cdm_fixture.h"

namespace cdmtest {
namespace {

using CdmHost = CdmFixture;

std::string mapped(const std::string& root, const char* rest) {
  std::unique_ptr<char[]> p(host_CdmMapWinPathToHostPath(root.c_str(), rest));
  return p ? std::string(p.get()) : std::string("<none>");
}

// A missing target still yields its mapped path and only records the not-found error, so a caller
// can use the path to create the file. A trailing backslash, an empty rest and a *.* pattern all
// map without an error.
TEST_F(CdmHost, MapsDosRestsUnderTheRoot) {
  std::filesystem::create_directories(root / "docs");
  tmp.write("drive/docs/report.txt", "r");
  std::string r = root.string() + "/";
  struct Case {
    const char* rest;
    std::string want;
    int32_t error;
  } cases[] = {
      {"docs\\report.txt", r + "docs/report.txt", 0},
      {"docs\\", r + "docs/", 0},
      {"", r, 0},
      {"docs\\*.*", r + "docs/*.*", 0},
      {"docs\\missing.txt", r + "docs/missing.txt", kCdmHostNotFound},
  };
  for (const auto& c : cases) {
    // Clears what the previous case left, so that the check below sees only this case's error.
    host_CdmTakeLastError();
    EXPECT_EQ(mapped(r, c.rest), c.want) << c.rest;
    EXPECT_EQ(host_CdmTakeLastError(), c.error) << c.rest;
  }
}

// The question mark becomes a hyphen, and the angle brackets become U+2039 and U+203A in UTF-8.
// The expected literal is split before the "b" because a hex escape would otherwise swallow that
// letter as another digit.
TEST_F(CdmHost, QuestionMarkAndLessThanBecomeHostCharacters) {
  std::string r = root.string() + "/";
  EXPECT_EQ(mapped(r, "a?b.txt"), r + "a-b.txt");
  EXPECT_EQ(mapped(r, "a<b>.txt"), r + "a\xE2\x80\xB9" "b\xE2\x80\xBA.txt");
  EXPECT_EQ(host_CdmTakeLastError(), kCdmHostNotFound);
  // Code page 1252 bytes arrive as their characters.
  EXPECT_EQ(mapped(r, "caf\xE9"), r + "caf\xC3\xA9");
}

TEST_F(CdmHost, HostErrorsMapToResultWords) {
  struct Row {
    int32_t host;
    uint16_t word;
  } rows[] = {
      {0, 0x0000},     {-38, 0x0208},  {-43, 0x0208}, {-120, 0x0308}, {-35, 0x0308},
      {-42, 0x0401},   {-108, 0x0801}, {-46, 0x1002}, {-47, 0x210A},  {-2, 0x1201},
      {-48, 0x340C},   {1000, 0x5002}, {-61, 0x0503}, {-1417, 0x1208}, {-50, 0xFF06},
      {-36, 0xFF06},
  };
  for (const auto& row : rows) EXPECT_EQ(host_CdmErrorWord(row.host), row.word) << row.host;
  host_CdmSetLastError(-61);
  // Passing -1 means "use the stored error": with -61 stored it gives 0x0503, the same word as the
  // -61 row above. The call also consumes the stored value, so the next take returns 0.
  EXPECT_EQ(host_CdmErrorWord(-1), 0x0503);
  EXPECT_EQ(host_CdmTakeLastError(), 0) << "taking the error clears it";
  EXPECT_EQ(CdmResultClass(0x0503), CDM_ERROR_NOACCESS);
  EXPECT_EQ(CdmResultCode(0x0503), CDM_DOSERROR_ACCESSDENIED);
  EXPECT_STREQ(CdmDosErrorName(CDM_DOSERROR_ACCESSDENIED), "ACCESSDENIED");
  EXPECT_STREQ(CdmDosErrorName(255), "UNKNOWN");
}

TEST_F(CdmHost, ListingAttributesAndSizesMatchStat) {
  std::filesystem::create_directories(root / "docs" / "sub");
  tmp.write("drive/docs/a.txt", std::string(1234, 'x'));
  tmp.write("drive/docs/ro.txt", "read only");
  chmod((root / "docs" / "ro.txt").c_str(), 0444);
  host_CdmAddRoot(root.c_str());
  // The oracle builds the attributes from stat: 0x20 on everything, 0x10 for a folder and 0x01
  // when the owner's write bit is missing. So the 0444 file gives 0x20|0x01 = 33 and the folder
  // 0x20|0x10 = 48. Folders report size 0, whatever stat says.
  std::string oracle = python("import os,stat,sys\n"
                              "d=sys.argv[0]\n"
                              "for e in sorted(os.scandir('" + (root / "docs").string() + "'), key=lambda e:e.name):\n"
                              "  s=os.stat(e.path)\n"
                              "  a=0x20|(0x10 if stat.S_ISDIR(s.st_mode) else 0)|(0 if s.st_mode&0o200 else 1)\n"
                              "  print(e.name, a, 0 if stat.S_ISDIR(s.st_mode) else s.st_size)\n");
  std::string ours;
  std::vector<std::string> lines;
  FIND_tag f{};
  std::string pattern = root.string() + "/docs/*.*";
  ASSERT_EQ(host_CdmDosFindFirst(pattern.c_str(), &f), 0);
  // FindFirst has already filled the first entry, hence the do loop. Directory order is not
  // defined, so the lines are sorted before they are compared with the oracle, which sorts by
  // name.
  do lines.push_back(std::string(f.cFileName) + " " + std::to_string(f.dwFileAttributes) + " " + std::to_string(f.nFileSizeLow));
  while (host_CdmDosFindNext(0, &f) == 0);
  std::sort(lines.begin(), lines.end());
  for (const auto& l : lines) ours += (ours.empty() ? "" : "\n") + l;
  EXPECT_EQ(ours, oracle);
  EXPECT_NE(ours.find("ro.txt 33"), std::string::npos) << "0x21";
  EXPECT_NE(ours.find("sub 48"), std::string::npos) << "0x30";
  EXPECT_EQ(host_CdmTakeLastError(), kCdmHostNotFound) << "the end of a listing";
}

// A path without a wildcard lists that one file. Only *.* acts as a pattern here: *.txt is taken
// as a literal name and fails although a.txt exists. A *.* listing of an empty folder fails at
// FindFirst too, rather than succeeding with no entry.
TEST_F(CdmHost, ListingAFileOrALiteralPattern) {
  std::filesystem::create_directories(root / "docs");
  tmp.write("drive/docs/a.txt", "abc");
  host_CdmAddRoot(root.c_str());
  FIND_tag f{};
  std::string file = root.string() + "/docs/a.txt";
  ASSERT_EQ(host_CdmDosFindFirst(file.c_str(), &f), 0);
  EXPECT_STREQ(f.cFileName, "a.txt");
  EXPECT_EQ(f.nFileSizeLow, 3u);
  std::string literal = root.string() + "/docs/*.txt";
  EXPECT_EQ(host_CdmDosFindFirst(literal.c_str(), &f), -1);
  std::filesystem::create_directories(root / "empty");
  std::string empty = root.string() + "/empty/*.*";
  EXPECT_EQ(host_CdmDosFindFirst(empty.c_str(), &f), -1);
}

TEST_F(CdmHost, FiveGibibyteFileListsAsAllOnes) {
  auto big = root / "big.bin";
  // The file is sparse, so it takes almost no disk space. 5 GiB is 0x140000000, whose low half
  // alone would read as 1 GiB; the listing must report all ones and leave the high half 0.
  ASSERT_EQ(std::system(("truncate -s 5G " + big.string()).c_str()), 0);
  std::string path = big.string();
  host_CdmAddRoot(root.c_str());
  FIND_tag f{};
  ASSERT_EQ(host_CdmDosFindFirst(path.c_str(), &f), 0);
  EXPECT_EQ(f.nFileSizeLow, 0xFFFFFFFFu);
  EXPECT_EQ(f.nFileSizeHigh, 0u);
}

// Names are composed first and then converted to code page 1252. The euro sign exists there as
// 0x80, the CJK character does not and becomes a hyphen, and e with its combining accent becomes
// the single byte 0xE9.
TEST_F(CdmHost, NamesOutsideTheCodePageListWithHyphens) {
  tmp.write("drive/\xE2\x82\xAC\xE6\x97\xA5.txt", "");  // euro sign, a CJK character
  tmp.write("drive/e\xCC\x81.txt", "");                  // e + combining acute: NFC gives one character
  host_CdmAddRoot(root.c_str());
  FIND_tag f{};
  std::string pattern = root.string() + "/*.*";
  std::vector<std::string> names;
  ASSERT_EQ(host_CdmDosFindFirst(pattern.c_str(), &f), 0);
  do names.push_back(f.cFileName);
  while (host_CdmDosFindNext(0, &f) == 0);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"\x80-.txt", "\xE9.txt"}));
}

// The date packs (year - 1980) << 9 | month << 5 | day: 39 << 9 | 7 << 5 | 15 = 0x4EEF. The time
// packs hour << 11 | minute << 5 | second / 2: 14 << 11 | 30 << 5 | 29 = 0x73DD, so second 59
// decodes as 58.
TEST_F(CdmHost, EncodesTheFatLayout) {
  EXPECT_EQ(CdmEncodeDosDate(2019, 7, 15), 0x4EEF);
  EXPECT_EQ(CdmEncodeDosTime(14, 30, 58), 0x73DD);
  EXPECT_EQ(CdmEncodeDosTime(14, 30, 59), 0x73DD) << "odd seconds are lost";
  CdmDosDateTime d = CdmDecodeDosDateTime(0x4EEF, 0x73DD);
  EXPECT_EQ(std::vector<int>({d.year, d.month, d.day, d.hour, d.minute, d.second}),
            std::vector<int>({2019, 7, 15, 14, 30, 58}));
  EXPECT_EQ(CdmEncodeDosDate(1975, 3, 2) >> 9, 0) << "years before 1980";
  uint8_t bytes[2];
  CdmPutU16(bytes, 0x0503);
  EXPECT_EQ(bytes[0], 0x03);
}

class CdmHostZones : public CdmFixture, public ::testing::WithParamInterface<const char*> {};

// Run in two zones because a conversion that forgot the local offset would still pass in UTC, but
// be nine hours off in Tokyo. The zone is set for this process and handed to the Python child, so
// both work in the same local time.
TEST_P(CdmHostZones, DatesMatchZipfileAndRoundTrip) {
  setTimeZone(GetParam());
  auto file = tmp.write("drive/dated.txt", "d");
  std::string oracle = python("import zipfile\n"
                              "t=zipfile.ZipInfo.from_file('" + file.string() + "').date_time\n"
                              "print(((t[0]-1980)<<9)|(t[1]<<5)|t[2], (t[3]<<11)|(t[4]<<5)|(t[5]//2))\n",
                              {{"TZ", GetParam()}});
  host_CdmAddRoot(root.c_str());
  uint16_t attr = 0, date = 0, time = 0;
  uint32_t size = 0;
  ASSERT_EQ(host_CdmStatItem(file.c_str(), &attr, &size, &date, &time), 0);
  EXPECT_EQ(std::to_string(date) + " " + std::to_string(time), oracle);

  // Set at close and listed again: the same local date and time.
  ASSERT_EQ(host_CdmDosSetFileDateTime(file.c_str(), 0x4EEF, 0x73DD), 0);
  FIND_tag f{};
  ASSERT_EQ(host_CdmDosFindFirst(file.c_str(), &f), 0);
  ASSERT_TRUE(host_CdmHostTimeToDos(f.ftLastWriteTime, &date, &time));
  EXPECT_EQ(date, 0x4EEF);
  EXPECT_EQ(time, 0x73DD);
  // Read by Python as well, since equal and opposite errors in setting and listing would cancel
  // out in the check above.
  std::string check = python("import zipfile\n"
                             "t=zipfile.ZipInfo.from_file('" + file.string() + "').date_time\n"
                             "print(t)\n",
                             {{"TZ", GetParam()}});
  EXPECT_EQ(check, "(2019, 7, 15, 14, 30, 58)");
}

INSTANTIATE_TEST_SUITE_P(Zones, CdmHostZones, ::testing::Values("UTC", "Asia/Tokyo"));

TEST_F(CdmHost, OpeningADirectoryKeepsTheCurrentDirectory) {
  std::filesystem::create_directories(root / "docs");
  host_CdmAddRoot(root.c_str());
  auto before = std::filesystem::current_path();
  CdmHostFile h = nullptr;
  ASSERT_EQ(host_CdmDosOpen((root / "docs").c_str(), 0, &h), 0);
  EXPECT_TRUE(h->directory);
  EXPECT_EQ(std::filesystem::current_path(), before);
  EXPECT_EQ(host_CdmDosClose(h), 0);
}

TEST_F(CdmHost, SeeksTakeSignedOffsetsFromCurrentAndEnd) {
  host_CdmAddRoot(root.c_str());
  auto file = tmp.write("drive/s.bin", std::string(100, 'a'));
  CdmHostFile h = nullptr;
  ASSERT_EQ(host_CdmDosOpen(file.c_str(), 2, &h), 0);
  EXPECT_EQ(host_CdmDosSeek(h, 50, 0, 0), 50);
  // Offsets are unsigned on the wire but act as signed from the current position and the end:
  // 0xFFFFFFF0 is -16, so 50 becomes 34, and 0xFFFFFFF6 is -10, so the end at 100 gives 90.
  // 0xFFFFFF00 is -256, which would land before the start and fails.
  EXPECT_EQ(host_CdmDosSeek(h, 0xFFFFFFF0u, 1, 0), 34) << "back 16";
  EXPECT_EQ(host_CdmDosSeek(h, 0xFFFFFFF6u, 2, 0), 90) << "10 before the end";
  EXPECT_EQ(host_CdmDosSeek(h, 0xFFFFFF00u, 1, 0), -1) << "before the start";
  EXPECT_EQ(host_CdmDosSeek(h, 500, 0, 0), 100) << "clamped to the end";
  // The last argument lifts the clamp: the same offset of 500 stops at 100 without it and stays at
  // 500 with it.
  EXPECT_EQ(host_CdmDosSeek(h, 500, 0, 1), 500);
  EXPECT_EQ(host_CdmDosChangeSize(h, 0), 0);
  EXPECT_EQ(std::filesystem::file_size(file), 0u);
  host_CdmDosClose(h);
}

}  // namespace
}  // namespace cdmtest

namespace cdmtest {
namespace {

using CdmHostDates = CdmFixture;

TEST_F(CdmHostDates, OldFilesListWithHostTimeZero) {
  auto file = tmp.write("drive/old.txt", "o");
  // UTIME_OMIT leaves the access time alone; only the modification time is moved back.
  timespec times[2] = {{0, UTIME_OMIT}, {915148800, 0}};  // 1999-01-01
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  host_CdmAddRoot(root.c_str());
  FIND_tag f{};
  ASSERT_EQ(host_CdmDosFindFirst(file.c_str(), &f), 0);
  EXPECT_EQ(f.ftLastWriteTime, 0u);
  // Preset to a value that is not the answer, so the check proves that the conversion writes the
  // earliest date even though it returns false.
  uint16_t date = 1, time = 1;
  EXPECT_FALSE(host_CdmHostTimeToDos(0, &date, &time));
  EXPECT_EQ(date, CdmEncodeDosDate(1980, 1, 1)) << "the earliest DOS date";
  EXPECT_EQ(host_CdmDosToHostTime(CdmEncodeDosDate(1999, 5, 5), 0), 0u);
}

}  // namespace
}  // namespace cdmtest
