// The DOS file operations on a drive at a temporary root.

#include <sys/stat.h>

#include <cstring>

#include "cdm_fixture.h"

namespace cdmtest {
namespace {

using CdmFileOps = CdmFixture;

struct Entry {
  std::string name;
  uint32_t size;
  uint16_t attributes;
};

std::vector<Entry> parseLong(const uint8_t* b, uint16_t bytes) {
  std::vector<Entry> out;
  for (uint32_t at = 0; at < bytes;) {
    uint8_t n = b[at + 11];
    Entry e{std::string(reinterpret_cast<const char*>(b + at + 24), n),
            uint32_t(b[at + 4] | b[at + 5] << 8 | b[at + 6] << 16 | uint32_t(b[at + 7]) << 24),
            uint16_t(b[at + 8] | b[at + 9] << 8)};
    out.push_back(e);
    at += 24 + n;
  }
  return out;
}

TEST_F(CdmFileOps, CreateFlags) {
  tmp.write("drive/old.txt", std::string(100, 'o'));
  struct Case {
    const char* path;
    uint16_t access, flags, attributes, want;
  } cases[] = {
      {"C:\\new.txt", 2, 7, 0, 0x0C07},  {"C:\\new.txt", 2, 4, 0, 0xFF07}, {"C:\\new.txt", 2, 0, 0, 0xFF07},
      {"C:\\new.txt", 0x12, 6, 0, 0x0C07}, {"C:\\new.txt", 2, 6, 1, 0x0C07}, {"C:\\old.txt", 2, 1, 0, 0x5002},
      {"C:\\missing.txt", 2, 2, 0, 0x0208},
  };
  for (const auto& c : cases) {
    Dos p(c.path);
    uint16_t id = 0, res = 0;
    CdmDosCreate(p.data(), p.size(), c.access, c.flags, c.attributes, &id, &res);
    EXPECT_EQ(res, c.want) << c.path << " flags " << c.flags;
    EXPECT_EQ(id, kCdmNoFileId);
  }
  EXPECT_FALSE(std::filesystem::exists(root / "new.txt"));
  EXPECT_EQ(std::filesystem::file_size(root / "old.txt"), 100u);
  EXPECT_EQ(AllocateContext(kCdmContextFile), 0) << "no context was left behind";
}

TEST_F(CdmFileOps, CreatedFileIsReadableThroughItsContext) {
  Dos p("C:\\made.txt");
  uint16_t id = 0, res = 0, n = 0, date = 0, time = 0;
  CdmDosCreate(p.data(), p.size(), 2, CDM_CREATE_NEWFILE, 0x20, &id, &res);
  ASSERT_EQ(res, 0);
  const uint8_t hello[] = {'h', 'e', 'l', 'l', 'o'};
  CdmDosWrite(id, hello, 5, 0, &n, &res);
  ASSERT_EQ(res, 0);
  EXPECT_EQ(n, 5);
  uint8_t back[16] = {};
  CdmDosRead(id, back, sizeof back, 1, &time, &date, &n, &res);
  EXPECT_EQ(res, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back), n), "ello");
  CdmDosRead(id, back, sizeof back, 99, &time, &date, &n, &res);
  EXPECT_EQ(res, 0) << "past the end";
  EXPECT_EQ(n, 0);
  CdmDosClose(id, &res);
  EXPECT_EQ(res, 0);
  EXPECT_EQ(testsupport::TempDir::read(root / "made.txt"), "hello");

  // Existing-or-new with truncation empties it; existing-or-new creates.
  CdmDosCreate(p.data(), p.size(), 2, CDM_CREATE_NEWFILE | CDM_CREATE_TRUNC, 0, &id, &res);
  ASSERT_EQ(res, 0);
  CdmDosClose(id, &res);
  EXPECT_EQ(std::filesystem::file_size(root / "made.txt"), 0u);
  Dos other("C:\\other.txt");
  CdmDosCreate(other.data(), other.size(), 2, CDM_CREATE_NEWFILE | CDM_CREATE_EXIST, 0, &id, &res);
  EXPECT_EQ(res, 0);
  CdmDosClose(id, &res);
  EXPECT_TRUE(std::filesystem::exists(root / "other.txt"));
}

TEST_F(CdmFileOps, FailedHostReadsAndSeeksAreNotEndOfFile) {
  std::filesystem::create_directories(root / "docs");
  Dos p("C:\\docs");
  uint16_t id = 0, res = 0, n = 0, date = 0, time = 0;
  CdmDosOpen(p.data(), p.size(), 0, &id, &res);
  ASSERT_EQ(res, 0);
  uint8_t buf[8];
  CdmDosRead(id, buf, sizeof buf, 0, &time, &date, &n, &res);
  EXPECT_EQ(res, CdmResult(CDM_ERROR_HARDWARE, CDM_DOSERROR_READFAULT));
  CdmDosWrite(id, buf, 4, 0, &n, &res);
  EXPECT_EQ(res, CdmResult(CDM_ERROR_HARDWARE, CDM_DOSERROR_WRITEFAULT));
  CdmDosClose(id, &res);

  tmp.write("drive/ten.bin", std::string(10, 't'));
  Dos ten("C:\\ten.bin");
  CdmDosOpen(ten.data(), ten.size(), 2, &id, &res);
  ASSERT_EQ(res, 0);
  uint32_t pos = 0;
  CdmDosSeek(id, 4, 0, &pos, &res);
  EXPECT_EQ(pos, 4u);
  CdmDosSeek(id, 0xFFFFFFFEu, 1, &pos, &res);
  EXPECT_EQ(res, 0);
  EXPECT_EQ(pos, 2u) << "origin 1 takes a signed offset";
  CdmDosSeek(id, 0xFFFFFFF0u, 1, &pos, &res);
  EXPECT_EQ(res, CdmResult(CDM_ERROR_HARDWARE, CDM_DOSERROR_SEEKERROR));
  EXPECT_EQ(pos, 0xFFFFFFFFu);
  CdmDosSeek(id, 0xFFFFFFFFu, 0, &pos, &res);
  EXPECT_NE(res, 0) << "0xFFFFFFFF is no position";
  CdmDosClose(id, &res);
}

TEST_F(CdmFileOps, FindFirstFromIndexThreeOfFive) {
  std::filesystem::create_directories(root / "five");
  for (int i = 0; i < 5; ++i) tmp.write("drive/five/f" + std::to_string(i), std::string(i, 'x'));
  Dos p("C:\\five\\*.*");
  uint8_t buffer[1024];
  uint16_t bytes = 0, id = 0, res = 0;
  uint8_t entries = 0;
  CdmDosFindFirstIndex(p.data(), p.size(), 3, 1, buffer, sizeof buffer, &bytes, 10, &entries, &id, &res);
  EXPECT_EQ(res, 0x1208);
  EXPECT_EQ(id, kCdmNoFileId);
  EXPECT_EQ(entries, 2);
  std::string all = python("import os\nprint(' '.join(e.name for e in os.scandir('" + (root / "five").string() + "')))");
  auto got = parseLong(buffer, bytes);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(all.substr(all.size() - 5), got[0].name + " " + got[1].name) << "entries 3 and 4 of the listing";
  EXPECT_EQ(AllocateContext(kCdmContextFind), 0) << "the find context is gone";
}

TEST_F(CdmFileOps, ListingsEqualScandir) {
  std::filesystem::create_directories(root / "docs" / "sub");
  tmp.write("drive/docs/a.txt", "aaaa");
  tmp.write("drive/docs/long name with spaces.text", std::string(70000, 'l'));
  tmp.write("drive/docs/ro", "r");
  chmod((root / "docs" / "ro").c_str(), 0400);
  std::string oracle = python("import os,stat\n"
                              "for e in os.scandir('" + (root / "docs").string() + "'):\n"
                              "  s=os.stat(e.path); d=stat.S_ISDIR(s.st_mode)\n"
                              "  print(e.name, 0 if d else s.st_size, 0x20|(0x10 if d else 0)|(0 if s.st_mode&0o200 else 1))\n");
  for (int selector : {1, 0x11}) {
    Dos p("C:\\docs\\????????.???");
    uint8_t buffer[100];  // two entries at a time: the rest stays pending
    uint16_t bytes = 0, id = 0, res = 0;
    uint8_t entries = 0;
    std::string ours;
    auto add = [&] {
      uint32_t head = selector & 0x10 ? 25 : 24;
      for (uint32_t at = 0; at < bytes;) {
        uint8_t n = buffer[at + 11];
        uint32_t size = buffer[at + 4] | buffer[at + 5] << 8 | buffer[at + 6] << 16 | uint32_t(buffer[at + 7]) << 24;
        ours += (ours.empty() ? "" : "\n") + std::string(reinterpret_cast<char*>(buffer + at + head), n) + " " +
                std::to_string(size) + " " + std::to_string(buffer[at + 8]);
        at += head + n;
      }
    };
    CdmDosFindFirstIndex(p.data(), p.size(), 0, selector, buffer, sizeof buffer, &bytes, 255, &entries, &id, &res);
    ASSERT_EQ(res, 0);
    add();
    while (res == 0) {
      CdmDosFindNext(id, 0, selector, buffer, sizeof buffer, &bytes, 255, &entries, &res);
      add();
    }
    EXPECT_EQ(res, 0x1208);
    EXPECT_EQ(ours, oracle) << "selector " << selector;
  }
}

TEST_F(CdmFileOps, ShortEntryTooBigAndShortForm) {
  tmp.write("drive/x.txt", "x");
  Dos p("C:\\*.*");
  uint8_t buffer[64];
  uint16_t bytes = 0, id = 0, res = 0;
  uint8_t entries = 0;
  CdmDosFindFirstIndex(p.data(), p.size(), 0, 1, buffer, 20, &bytes, 1, &entries, &id, &res);
  EXPECT_EQ(res, 0x1807);
  EXPECT_EQ(id, kCdmNoFileId);
  CdmDosFindFirstIndex(p.data(), p.size(), 0, 0, buffer, sizeof buffer, &bytes, 1, &entries, &id, &res);
  EXPECT_EQ(res, 0);
  EXPECT_EQ(bytes, 23);
  EXPECT_STREQ(reinterpret_cast<char*>(buffer + 11), "x.txt");
  CdmDosFindClose(id, &res);
  EXPECT_EQ(res, 0);
  CdmDosFindClose(id, &res);
  EXPECT_EQ(res, 0xFF07);
}

TEST_F(CdmFileOps, DirectoryChecksums) {
  const uint8_t abc[] = {'a', 'b', 'c'}, ABC[] = {'A', 'B', 'C'};
  EXPECT_EQ(CdmNameChecksum(abc, 3), 0x2A57);
  EXPECT_EQ(CdmNameChecksum(ABC, 3), 0x2A57);
  std::filesystem::create_directories(root / "sums");
  tmp.write("drive/sums/abc", "");
  Dos dir("C:\\sums\\");
  uint8_t block[1024];
  uint32_t size = CdmDosGetDirCrcs(dir.data(), dir.size(), 1, block, sizeof block);
  EXPECT_EQ(block[0], 3);
  EXPECT_EQ(size, 4u + 256 + 2);
  EXPECT_EQ(block[4 + 'a'], block[4 + 'A']);
  EXPECT_EQ(block[260] | block[261] << 8, 0x2A57);
  size = CdmDosGetDirCrcs(dir.data(), dir.size(), 1, block, sizeof block);
  EXPECT_EQ(block[0], 2);
  EXPECT_EQ(size, 4u + 2);
  EXPECT_EQ(block[4] | block[5] << 8, 0x2A57);
  EXPECT_EQ(CdmDosGetDirCrcs(dir.data(), dir.size(), 0, block, sizeof block), 4u);
  EXPECT_EQ(block[0], 0);
  for (int i = 0; i < 10; ++i) tmp.write("drive/sums/f" + std::to_string(i), "");
  CdmDosGetDirCrcs(dir.data(), dir.size(), 1, block, 12);
  EXPECT_EQ(block[0], 1) << "the block filled first";
}

TEST_F(CdmFileOps, RenameNeedsBothDrivesAndAttributesNeedRead) {
  std::filesystem::create_directories(root / "ro");
  std::filesystem::create_directories(root / "hidden");
  tmp.write("drive/ro/keep.txt", "k");
  tmp.write("drive/hidden/secret.txt", "s");
  configure("DriveEnabledD=Yes\nDrivePathD=" + (root / "ro").string() + "\nDriveWriteAccessD=1\n" +
            "DriveEnabledE=Yes\nDrivePathE=" + (root / "hidden").string() + "\nDriveReadAccessE=1\n");
  Dos from("D:\\keep.txt"), to("C:\\moved.txt");
  uint16_t res = 0;
  CdmDosRename(from.data(), from.size(), to.data(), to.size(), &res);
  EXPECT_EQ(res, 0x0503);
  EXPECT_TRUE(std::filesystem::exists(root / "ro" / "keep.txt"));
  Dos secret("E:\\secret.txt");
  uint16_t attr = 0, date = 0, time = 0;
  uint32_t size = 0;
  CdmDosGetAttr(secret.data(), secret.size(), &attr, &size, &date, &time, &res);
  EXPECT_EQ(res, 0x0503);
  Dos keep("D:\\keep.txt");
  CdmDosGetAttr(keep.data(), keep.size(), &attr, &size, &date, &time, &res);
  EXPECT_EQ(res, 0);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(attr, 0x20);
  Dos a("C:\\a.txt"), b("C:\\b.txt");
  tmp.write("drive/a.txt", "a");
  tmp.write("drive/b.txt", "b");
  CdmDosRename(a.data(), a.size(), b.data(), b.size(), &res);
  EXPECT_EQ(res, 0x340C) << "the target exists";
  std::filesystem::remove(root / "b.txt");
  CdmDosRename(a.data(), a.size(), b.data(), b.size(), &res);
  EXPECT_EQ(res, 0);
  EXPECT_EQ(testsupport::TempDir::read(root / "b.txt"), "a");
}

TEST_F(CdmFileOps, DirectoriesDeletesAndDates) {
  Dos dir("C:\\newdir"), file("C:\\newdir\\f.txt");
  uint16_t res = 0, id = 0;
  CdmDosCreateDir(dir.data(), dir.size(), &res);
  EXPECT_EQ(res, 0);
  CdmDosCreateDir(dir.data(), dir.size(), &res);
  EXPECT_EQ(res, 0x500C);
  CdmDosCreate(file.data(), file.size(), 2, CDM_CREATE_NEWFILE, 0, &id, &res);
  ASSERT_EQ(res, 0);
  CdmDosSetDateTime(id, 0x4EEF, 0x73DD, &res);
  uint16_t date = 0, time = 0, attr = 0;
  uint32_t size = 0;
  CdmDosGetDateTime(id, &date, &time, &res);
  EXPECT_EQ(date, 0x4EEF);
  CdmDosClose(id, &res);
  EXPECT_EQ(res, 0);
  CdmDosGetAttr(file.data(), file.size(), &attr, &size, &date, &time, &res);
  EXPECT_EQ(res, 0);
  EXPECT_EQ(date, 0x4EEF);
  EXPECT_EQ(time, 0x73DD);
  CdmDosDeleteDir(dir.data(), dir.size(), &res);
  EXPECT_NE(res, 0) << "not empty";
  CdmDosDelete(dir.data(), dir.size(), &res);
  EXPECT_NE(res, 0) << "a directory is no file";
  CdmDosDelete(file.data(), file.size(), &res);
  EXPECT_EQ(res, 0);
  CdmDosDeleteDir(dir.data(), dir.size(), &res);
  EXPECT_EQ(res, 0);
  EXPECT_FALSE(std::filesystem::exists(root / "newdir"));
}

}  // namespace
}  // namespace cdmtest

namespace cdmtest {
namespace {

TEST_F(CdmFileOps, VolumeInformationOfDriveC) {
  uint32_t total = 0, free = 0, unit = 0, serial = 0;
  uint16_t scale = 9, res = 1, labelLength = 9;
  char label[32] = "x";
  CdmDosVolumeInfo(3, 1, &total, &free, &unit, &serial, &scale, &res, label, &labelLength);
  EXPECT_EQ(res, 0);
  EXPECT_EQ(unit, 512u);
  EXPECT_NE(total, 0u);
  EXPECT_EQ(labelLength, 0);
  EXPECT_STREQ(label, "");
  CdmDosVolumeInfo(4, 1, &total, &free, &unit, &serial, &scale, &res, label, &labelLength);
  EXPECT_EQ(res, 0x0308) << "no drive D";
}

}  // namespace
}  // namespace cdmtest
