/*
 * Exercises the C-style File_* calls and the descriptor-based helpers in platform against real
 * files in a temporary directory. Handles are passed by address so that closing can null them, and
 * results are status codes checked at each step. The later tests plant symbolic links and parent
 * references around a base directory, then check both the returned status and that nothing outside
 * the base was touched. The last one covers atomic copying.
 */
#include "platform/file_api.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>
#include <utime.h>

#include <set>
#include <string>

#include "platform/atomic_file.h"
#include "support/temp_dir.h"

namespace {

using testsupport::TempDir;

// Collects the names matching a pattern by running the full find-first, find-next, close sequence.
// The close is expected to succeed and null the handle even when the pattern matched nothing and
// no handle was given out. The step count is reported apart from the set, because a set would hide
// an entry returned twice.
std::set<std::string> enumerate(const std::string& pattern, int* steps = nullptr) {
  std::set<std::string> names;
  FindHandle h = nullptr;
  FileFindData fd;
  int n = 0;
  for (int32_t rc = File_findFirst(pattern.c_str(), &h, &fd); rc == kFileOk; rc = File_findNext(h, &fd)) {
    names.insert(fd.name);
    if (++n > 1000) break;  // an enumeration that never ends fails below
  }
  EXPECT_EQ(File_findClose(&h), kFileOk);
  EXPECT_EQ(h, nullptr);
  if (steps) *steps = n;
  return names;
}

TEST(FileApi, WriteSeekReadDeleteCycle) {
  TempDir tmp;
  const std::string path = (tmp / "A.BIN").string();
  FileHandle h = nullptr;
  ASSERT_EQ(File_openShared(path.c_str(), kFileAccessCreate, kFileShareDenyWrite, &h), kFileOk);
  uint32_t n = 0;
  ASSERT_EQ(File_write(h, 6, &n, "abcdef"), kFileOk);
  EXPECT_EQ(n, 6u);
  // Seeking back to offset 2 and writing two bytes overwrites in place: "abcdef" becomes "abXYef",
  // with the length unchanged.
  ASSERT_EQ(File_seek(h, 2, kFileSeekBegin), kFileOk);
  ASSERT_EQ(File_write(h, 2, &n, "XY"), kFileOk);
  ASSERT_EQ(File_close(&h), kFileOk);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(TempDir::read(path), "abXYef");

  ASSERT_EQ(File_openShared(path.c_str(), kFileAccessRead, kFileShareDenyNone, &h), kFileOk);
  char buf[16] = {};
  // Three bytes before the end of a six-byte file is offset 3, so the 16-byte request yields only
  // "Yef" and still counts as success.
  ASSERT_EQ(File_seek(h, -3, kFileSeekEnd), kFileOk);
  ASSERT_EQ(File_read(h, sizeof buf, &n, buf), kFileOk);
  EXPECT_EQ(n, 3u);  // short at the end of the file
  EXPECT_EQ(std::string(buf, n), "Yef");
  EXPECT_NE(File_write(h, 1, &n, "z"), kFileOk);  // opened for reading
  ASSERT_EQ(File_close(&h), kFileOk);

  FileFindData info;
  ASSERT_EQ(File_getInfo(path.c_str(), &info), kFileOk);
  EXPECT_EQ(info.size, 6u);
  EXPECT_STREQ(info.name, "A.BIN");
  EXPECT_EQ(File_delete(path.c_str()), kFileOk);
  // Deleting a second time reports not found rather than success, so callers can tell the two
  // apart.
  EXPECT_EQ(File_delete(path.c_str()), kFileErrNotFound);
  EXPECT_EQ(File_openShared(path.c_str(), kFileAccessRead, kFileShareDenyNone, &h), kFileErrNotFound);
  // A failed open leaves the handle null, so a later close on it is harmless.
  EXPECT_EQ(h, nullptr);
}

TEST(FileApi, BadArgumentsAreErrors) {
  TempDir tmp;
  FileHandle h = nullptr;
  const std::string path = (tmp / "x").string();
  struct Case {
    uint32_t access;
  } cases[] = {{0}, {3}, {16}};
  // These access values are refused as invalid arguments, although the directory exists and the
  // path itself would be usable.
  for (const auto& c : cases) EXPECT_EQ(File_openShared(path.c_str(), c.access, 0, &h), kFileErrInvalid);
  EXPECT_EQ(File_openShared(nullptr, kFileAccessRead, 0, &h), kFileErrInvalid);
  // The handle is checked ahead of the other arguments: with null count and buffer pointers as
  // well, the answer is still the bad-handle code.
  EXPECT_EQ(File_read(nullptr, 1, nullptr, nullptr), kFileErrBadHandle);
  EXPECT_EQ(File_seek(nullptr, 0, kFileSeekBegin), kFileErrBadHandle);
  ASSERT_EQ(File_openShared(path.c_str(), kFileAccessCreate, 0, &h), kFileOk);
  // The handle is valid here, so these two failures come from the arguments alone: an unknown
  // origin, then a position before the start of the file.
  EXPECT_EQ(File_seek(h, 0, 7), kFileErrInvalid);
  EXPECT_EQ(File_seek(h, -1, kFileSeekBegin), kFileErrInvalid);
  File_close(&h);
  EXPECT_EQ(File_close(&h), kFileOk);  // null handle accepted
  // A directory is not a file to open.
  EXPECT_NE(File_openShared(tmp.path().c_str(), kFileAccessRead, 0, &h), kFileOk);
  // Links are not followed.
  ASSERT_EQ(symlink(path.c_str(), (tmp / "link").c_str()), 0);
  // The link's target was created above and still exists, so this refusal is about the link and
  // not about a missing file.
  EXPECT_NE(File_openShared((tmp / "link").c_str(), kFileAccessRead, 0, &h), kFileOk);
}

TEST(FileApi, DirectoriesAndEnumerationEnds) {
  TempDir tmp;
  const std::string dir = (tmp / "cache").string();
  ASSERT_EQ(File_createDirectory(dir.c_str()), kFileOk);
  EXPECT_EQ(File_createDirectory(dir.c_str()), kFileErrExists);
  // Only the last path component is created; missing parents are an error and are not made along
  // the way.
  EXPECT_EQ(File_createDirectory((tmp / "no/such/parent").c_str()), kFileErrNotFound);

  // Empty directory: no entry and no handle.
  FindHandle h = nullptr;
  FileFindData fd;
  // An existing directory without a match and a directory that does not exist give different
  // codes: no more entries here, not found for the missing one below.
  EXPECT_EQ(File_findFirst((dir + "/????????.???").c_str(), &h, &fd), kFileErrNoMoreEntries);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(File_findFirst((tmp / "missing/*").c_str(), &h, &fd), kFileErrNotFound);

  for (const char* name : {"OJL83900.BVV", "abcdefgh.xyz", "SHORT.BVV", "TOOLONGNAME.BVV", "12345678.9AB"})
    tmp.write(std::string("cache/") + name, "x");
  // A directory and a symbolic link whose names both fit the 8.3 pattern: the directory is listed,
  // the link is left out.
  ASSERT_EQ(mkdir((dir + "/SUBDIR00.DIR").c_str(), 0700), 0);
  ASSERT_EQ(symlink("OJL83900.BVV", (dir + "/LINKLINK.LNK").c_str()), 0);

  int steps = 0;
  // Each question mark stands for exactly one character, so "SHORT" with 5 and "TOOLONGNAME" with
  // 11 fail the eight-character part.
  auto names = enumerate(dir + "/????????.???", &steps);
  EXPECT_EQ(names, (std::set<std::string>{"OJL83900.BVV", "abcdefgh.xyz", "12345678.9AB", "SUBDIR00.DIR"}));
  EXPECT_EQ(steps, 4);  // and it ended
  // Matching ignores case, as the lower-case pattern finds the upper-case names, and the star
  // takes a stem of any length.
  EXPECT_EQ(enumerate(dir + "/*.bvv"), (std::set<std::string>{"OJL83900.BVV", "SHORT.BVV", "TOOLONGNAME.BVV"}));

  // Attributes and times.
  ASSERT_EQ(chmod((dir + "/abcdefgh.xyz").c_str(), 0444), 0);
  // The first field of utimbuf is the access time and the second the modification time; distinct
  // values expose a swap of the two.
  utimbuf t{1000000, 2000000};
  ASSERT_EQ(utime((dir + "/abcdefgh.xyz").c_str(), &t), 0);
  ASSERT_EQ(File_findFirst((dir + "/abcdefgh.*").c_str(), &h, &fd), kFileOk);
  // Compared for equality, so no other attribute bit may be set on a plain read-only file; the
  // directory check further down tests just its one bit.
  EXPECT_EQ(fd.attributes, kFileAttrReadOnly);
  EXPECT_EQ(fd.writeTime, 2000000u);
  EXPECT_EQ(fd.accessTime, 1000000u);
  EXPECT_EQ(fd.size, 1u);
  EXPECT_EQ(File_findNext(h, &fd), kFileErrNoMoreEntries);
  EXPECT_EQ(File_findNext(h, &fd), kFileErrNoMoreEntries);  // stays at the end
  File_findClose(&h);
  ASSERT_EQ(File_findFirst((dir + "/SUBDIR00.*").c_str(), &h, &fd), kFileOk);
  EXPECT_TRUE(fd.attributes & kFileAttrDirectory);
  File_findClose(&h);
}

TEST(FileApi, ConfinedDirectoryStaysInsideItsBase) {
  TempDir tmp;
  const auto base = tmp / "Caches";
  const auto outside = tmp / "outside";
  std::filesystem::create_directories(outside);
  std::filesystem::create_directories(base);
  // Two links inside the base: "escape" leads out of it and must be refused, while "inner" leads
  // to a directory within it and must be accepted. A rule that rejected every link would fail the
  // second.
  ASSERT_EQ(symlink(outside.c_str(), (base / "escape").c_str()), 0);
  std::filesystem::create_directories(base / "real");
  ASSERT_EQ(symlink((base / "real").c_str(), (base / "inner").c_str()), 0);

  // An empty path means the base itself. "a/../../x" climbs one level above the base and is
  // refused. The last entry is built with an explicit length so that the NUL byte stays in the
  // string; a plain literal would end at "a" and be accepted.
  struct Case {
    std::string relative;
    bool accepted;
  } cases[] = {
      {"", true},          {"Cache", true},        {"a/b/c", true},       {"./Cache", true},
      {"inner/x", true},   {"/etc", false},        {"..", false},         {"a/../../x", false},
      {"escape", false},   {"escape/sub", false},  {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    std::string why;
    auto dir = platform::confinedDirectory(base, c.relative, &why);
    EXPECT_EQ(dir.has_value(), c.accepted) << "'" << c.relative << "': " << why;
    if (dir) {
      // Of the accepted paths only "inner/x" has an existing parent link and none but the base
      // exists in full, so success implies that the directories were created.
      EXPECT_TRUE(std::filesystem::is_directory(*dir));
      // The base is resolved first because the temporary directory may itself be reached through a
      // link, and the returned path is compared in resolved form.
      auto canonBase = std::filesystem::canonical(base).string();
      EXPECT_EQ(dir->string().compare(0, canonBase.size(), canonBase), 0) << dir->string();
    } else {
      EXPECT_FALSE(why.empty());
    }
  }
  // Refusal must come before creation: "escape/sub" must not leave a "sub" directory behind the
  // link.
  EXPECT_TRUE(std::filesystem::is_empty(outside));
}

TEST(FileApi, OpenBeneathNeverLeavesTheRoot) {
  testsupport::TempDir tmp;
  auto root = tmp / "root";
  std::filesystem::create_directories(root / "sub");
  tmp.write("root/sub/in.txt", "in");
  tmp.write("outside.txt", "out");
  std::filesystem::create_symlink("/", root / "slash");
  std::filesystem::create_symlink(tmp / "outside.txt", root / "abs");
  std::filesystem::create_symlink("../outside.txt", root / "rel");
  std::filesystem::create_symlink("sub/in.txt", root / "inner");
  // An O_PATH descriptor cannot be read from; it serves purely as the anchor from which names are
  // resolved.
  int rootFd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(rootFd, 0);
  // Parent references are fine while they stay below the root, so "sub/../sub/in.txt" opens but
  // "sub/../../outside.txt" does not. Links are judged by where they lead: "inner" opens, while
  // "abs", "rel" and "slash" fail. The name with an embedded NUL would open as "sub" if it were
  // cut short there.
  struct Case {
    std::string name;
    bool opens;
  } cases[] = {
      {"sub/in.txt", true}, {"inner", true}, {"", true}, {"sub/../sub/in.txt", true},
      {"../outside.txt", false}, {"sub/../../outside.txt", false}, {(tmp / "outside.txt").string(), false},
      {"slash/etc/passwd", false}, {"abs", false}, {"rel", false}, {std::string("sub\0x", 5), false},
  };
  for (const auto& c : cases) {
    int fd = platform::openBeneath(rootFd, c.name, O_RDONLY);
    EXPECT_EQ(fd >= 0, c.opens) << c.name << " " << fd;
    if (fd >= 0) close(fd);
  }
  // Failures come back as a negated error number in the return value, so callers compare with that
  // instead of reading errno.
  EXPECT_EQ(platform::openBeneath(rootFd, "abs", O_RDONLY), -EXDEV);
  // O_TRUNC makes this the destructive case: following the link would empty outside.txt, whose
  // contents are compared at the end of the test.
  int created = platform::openBeneath(rootFd, "rel", O_RDWR | O_CREAT | O_TRUNC, 0600);
  EXPECT_LT(created, 0) << "a link out is not followed to create";
  std::string leaf;
  int dir = platform::openParentBeneath(rootFd, "sub/in.txt", &leaf);
  ASSERT_GE(dir, 0);
  EXPECT_EQ(leaf, "in.txt");
  close(dir);
  // The parent is opened and the last component handed back unresolved, so ".." is refused as a
  // leaf: joined to the returned descriptor it would name another directory.
  EXPECT_EQ(platform::openParentBeneath(rootFd, "sub/..", &leaf), -EINVAL);
  EXPECT_LT(platform::openParentBeneath(rootFd, "../x", &leaf), 0);
  close(rootFd);
  EXPECT_EQ(testsupport::TempDir::read(tmp / "outside.txt"), "out");
}

// A copy is whole or not made: a source that is missing, empty or not a
// file is an error and the target keeps what it held, with no temporary
// left beside it.
TEST(AtomicFile, CopyIsWholeOrNotMade) {
  TempDir tmp;
  // The extra 17 bytes make the length no multiple of a power-of-two block, so the copy has to
  // handle a short final piece.
  std::vector<uint8_t> bytes(3 * 1024 * 1024 + 17);
  // The product alone repeats every 256 bytes. Adding i >> 16 shifts the pattern every 64 KiB,
  // byte 0 being 0 and byte 65536 being 1, so a block that is repeated or misplaced shows up in
  // the comparison.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 131 + (i >> 16));
  // These functions return an error message, and an empty string means success.
  ASSERT_EQ(platform::writeFileAtomically(tmp / "source", bytes, 0644), "");
  ASSERT_EQ(platform::copyFileAtomically(tmp / "source", tmp / "copy", 0600), "");
  EXPECT_EQ(platform::readFile(tmp / "copy"), bytes);
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "copy").c_str(), &st), 0);
  // The copy takes the mode passed to the call, 0600, not the source's 0644.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_EQ(platform::writeFileAtomically(tmp / "empty", std::string()), "");
  std::filesystem::create_directory(tmp / "folder");
  for (const char* source : {"missing", "empty", "folder"}) {
    EXPECT_NE(platform::copyFileAtomically(tmp / source, tmp / "copy"), "") << source;
    EXPECT_EQ(platform::readFile(tmp / "copy"), bytes) << source;
  }
  std::set<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(tmp.path())) names.insert(e.path().filename().string());
  // The exact listing proves that neither the successful copy nor the three failed ones left a
  // temporary file.
  EXPECT_EQ(names, (std::set<std::string>{"copy", "empty", "folder", "source"}));
}

}  // namespace
