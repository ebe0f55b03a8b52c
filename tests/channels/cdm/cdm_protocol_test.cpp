// The client-drive request protocol through the open driver, on a drive C at
// a temporary root: negotiation, names, listings, length rules, the combined
// requests and the burst errors.

#include <sys/stat.h>

#include "cdm_vd_fixture.h"

namespace cdmtest {
namespace {

using CdmProtocol = CdmVdTest;

// A request: type, id, then fields little-endian.
struct Req {
  // Lengths are not derived from the text: the caller writes them as fields, which lets a test
  // state a length that the packet does not carry.
  Bytes b;
  Req(uint8_t type, uint8_t id) : b{type, id} {}
  Req& w8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Req& w16(uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
    return *this;
  }
  // Low half first, so the four bytes come out little-endian as a whole.
  Req& w32(uint32_t v) { return w16(uint16_t(v)).w16(uint16_t(v >> 16)); }
  Req& s(const std::string& t) {
    b.insert(b.end(), t.begin(), t.end());
    return *this;
  }
  operator Bytes() const { return b; }
};

// A read beyond the reply gives a marker value instead of touching memory outside the vector, so a
// comparison with an expected value fails cleanly on a short reply.
uint16_t at16(const Bytes& b, size_t at) { return at + 2 <= b.size() ? base::loadLe16(b.data() + at) : 0xDEAD; }
uint32_t at32(const Bytes& b, size_t at) { return at + 4 <= b.size() ? base::loadLe32(b.data() + at) : 0xDEADBEEF; }

// Gives the full 18 bytes of a Connect, the only length that is answered.
Bytes connectV(uint16_t version, uint16_t flags) {
  return Req(23, 9).w16(0).w16(0).w16(version).w16(flags).w32(0).w32(0);
}

// The directory length counts the leading bytes of the name that form its folder, including the
// last backslash: 7 for C:\sub\there.txt. The two flags ask for the folder's checksums and for the
// file's first data.
Req openPlus(const std::string& name, uint16_t dirLength, uint16_t access, bool crcs, bool firstBlock) {
  Req r(30, 4);
  r.w16(uint16_t(name.size())).w16(dirLength).w16(access).w8(crcs).w8(firstBlock).s(name);
  return r;
}

// Stands in for the user interface and records each error dialog as a number and a text, so tests
// can count and compare them. A test must detach it with Eng_setHost(nullptr) before it goes out
// of scope.
struct Dialog : EngineHost {
  std::vector<std::pair<int, std::string>> shown;
  int errorDialog(int error, unsigned options, const char* name, const char* text) override {
    EXPECT_EQ(options, 3u);
    EXPECT_EQ(name, nullptr);
    shown.emplace_back(error, text ? text : "");
    return 0;
  }
  void quit() override {}
  bool hasSessionEnded() override { return false; }
  void tellSessionEnded() override {}
  void tellSessionCouldNotConnect() override {}
};

// Version 3 gets no reply and version 5 gets one. From version 7 on, UTF-8 names are the default:
// bit 8 in the reply goes with code page 65001. Request flag 2 turns them off, unless flag 8 is
// also set, as in 0x0A. The cases share one session, so they also show that a later Connect can
// switch the code page back.
TEST_F(CdmProtocol, ConnectSettlesFlagsAndNames) {
  ASSERT_EQ(open(), 0);
  struct Case {
    uint16_t version, flags;
    bool replied;
    uint16_t replyFlags, codePage;
  } cases[] = {
      {3, 0, false, 0, 1252}, {5, 0, true, 1, 1252}, {7, 0, true, 9, 65001}, {7, 2, true, 1, 1252},
      {7, 8, true, 9, 65001}, {9, 0x0A, true, 9, 65001},
  };
  for (const Case& c : cases) {
    // Version and flags in one number: version 7 with flags 8 shows as 708.
    SCOPED_TRACE(c.version * 100 + c.flags);
    Bytes r = ask(connectV(c.version, c.flags));
    if (!c.replied) {
      EXPECT_TRUE(r.empty());
    } else {
      ASSERT_EQ(r.size(), 10u);
      EXPECT_EQ(r[0], 0x97);
      EXPECT_EQ(r[1], 9);
      EXPECT_EQ(at16(r, 2), 0);
      EXPECT_EQ(at16(r, 4), 1);
      EXPECT_EQ(at16(r, 6), 10);
      EXPECT_EQ(at16(r, 8), c.replyFlags);
    }
    EXPECT_EQ(host_CdmDriveCodePage(), c.codePage);
  }
  // Too short or too long a Connect is ignored.
  Bytes longer = connectV(7, 0);
  longer.push_back(0);
  EXPECT_TRUE(ask(longer).empty());
}

TEST_F(CdmProtocol, UnicodeNamesAfterConnect) {
  tmp.write("drive/gr\xC3\xBC\xC3\x9F" "e.txt", "hi");
  ASSERT_EQ(open(), 0);
  ask(connectV(7, 0));
  // The length sent is in bytes, not characters: the two non-ASCII letters take two bytes each,
  // which makes 14 for a name of 12 characters.
  std::string name = "C:\\gr\xC3\xBC\xC3\x9F" "e.txt";
  Bytes r = ask(Req(8, 1).w16(uint16_t(name.size())).s(name));
  ASSERT_EQ(r.size(), 14u);
  EXPECT_EQ(at16(r, 2), 0) << "the UTF-8 name was found";
  EXPECT_EQ(at32(r, 4), 2u);
}

TEST_F(CdmProtocol, VolumeInfoTakesTheDriveFromThePath) {
  std::filesystem::create_directories(tmp / "d");
  configure("DriveEnabledD=Yes\nDrivePathD=" + (tmp / "d").string() + "\n");
  ASSERT_EQ(open(), 0);
  // The reply grows with the negotiated version: 20 bytes before any Connect, 24 for version 3 and
  // 28 for version 7. Version 1 stands for "no Connect sent", so those rows have to stay first;
  // once a Connect has gone out, the session keeps its version.
  struct Case {
    uint16_t version;
    std::string path;
    bool found;
    size_t length;
  } cases[] = {
      {1, "D:", true, 20}, {1, "d:\\", true, 20}, {7, "D:", true, 28}, {7, "Q:", false, 28},
      {7, "X", true, 28},  // no colon: drive 3, which is C
      {7, "XY", true, 28}, {3, "C:", true, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.version > 1) ask(connectV(c.version, 0));
    Bytes r = ask(Req(22, 2).w16(uint16_t(c.path.size())).w16(1).s(c.path));
    ASSERT_EQ(r.size(), c.length);
    EXPECT_EQ(r[0], 0x96);
    EXPECT_EQ(at16(r, 2) == 0, c.found) << std::hex << at16(r, 2);
    if (c.found) { EXPECT_GT(at32(r, 4), 0u) << "total size"; }
  }
  configure("");
}

// The listing is compared unsorted, so entries must come in the same directory order that scandir
// gives, with none lost or repeated where one reply ends and the next begins. The oracle leaves
// out the read-only bit because every file here is writable.
TEST_F(CdmProtocol, FindFirstAndNextEqualScandir) {
  std::filesystem::create_directories(root / "folder");
  tmp.write("drive/hello.txt", "hello");
  tmp.write("drive/a long name.text", std::string(5000, 'x'));
  for (int i = 0; i < 12; ++i) tmp.write("drive/n" + std::to_string(i), std::string(size_t(i), 'n'));
  std::string oracle = python("import os,stat\n"
                              "for e in os.scandir('" + root.string() + "'):\n"
                              "  s=os.stat(e.path); d=stat.S_ISDIR(s.st_mode)\n"
                              "  print(e.name, 0 if d else s.st_size, 0x20|(0x10 if d else 0))\n");
  ASSERT_EQ(open(), 0);
  ask(connectV(7, 0));
  std::string pattern = "C:\\*.*";
  std::string ours;
  // The reply has a 9-byte header with the context at 2, the byte count at 4 and the result at 6.
  // An entry holds its size at 4, attributes at 8, name length at 11 and the name from 25 on, so
  // hello.txt takes 25 + 9 = 34 bytes. The dot entries are skipped because scandir does not report
  // them.
  auto add = [&](const Bytes& r) {
    uint16_t bytes = at16(r, 4);
    ASSERT_EQ(r.size(), 9u + bytes);
    for (uint32_t at = 9; at < r.size();) {
      uint8_t n = r[at + 11];
      std::string name(reinterpret_cast<const char*>(&r[at + 25]), n);
      if (name != "." && name != "..")
        ours += (ours.empty() ? "" : "\n") + name + " " + std::to_string(at32(r, at + 4)) + " " +
                std::to_string(r[at + 8]);
      at += 25 + n;
    }
  };
  // Five entries a time over a small buffer: FindNext carries on.
  Bytes r = ask(Req(5, 1).w16(uint16_t(pattern.size())).w16(300).w8(5).s(pattern));
  ASSERT_GE(r.size(), 9u);
  EXPECT_EQ(r[0], 0x85);
  ASSERT_EQ(at16(r, 6), 0);
  uint16_t id = at16(r, 2);
  add(r);
  // The guard ends the loop if the listing never reports its end. The last reply goes through add
  // as well, so entries that arrive together with the end status would be counted.
  for (int guard = 0; guard < 20 && at16(r, 6) == 0; ++guard) {
    r = ask(Req(6, 2).w16(id).w16(300).w8(5));
    ASSERT_GE(r.size(), 9u);
    EXPECT_EQ(r[0], 0x86);
    EXPECT_EQ(at16(r, 2), id);
    add(r);
  }
  EXPECT_EQ(at16(r, 6), 0x1208);
  EXPECT_EQ(ours, oracle);
  EXPECT_TRUE(ask(Req(7, 3).w16(id)).empty()) << "FindClose answers nothing";
}

// A stated length that disagrees with the bytes present, whether too long or too short, is
// answered with 0x1809 and zeros after it, not dropped. The reply code is the request type plus
// 0x80, so 8 gives 0x88, except that types 26 and 24 answer with the codes of the plain Write and
// FindFirst, 0x84 and 0x85.
TEST_F(CdmProtocol, LengthMismatchesAnswerBadLength) {
  tmp.write("drive/file.txt", "data");
  ASSERT_EQ(open(), 0);
  ask(connectV(7, 0));
  std::string name = "C:\\file.txt";  // 11 bytes
  // The result sits at a different offset in each reply because some carry fields before it: at 2
  // for GetAttr, at 4 after the context for Open, at 6 for Write. The directory length is checked
  // as well: 12 and 200 both run past a name of 11 bytes.
  struct Case {
    const char* what;
    Bytes request;
    uint8_t code;
    size_t length, resultAt;
  } cases[] = {
      {"GetAttr says 10, carries 9", Req(8, 1).w16(10).s("C:\\file.t"), 0x88, 14, 2},
      {"SetAttr", Req(9, 1).w16(12).w16(0).s(name), 0x89, 4, 2},
      {"Delete", Req(12, 1).w16(3).s(name), 0x8C, 4, 2},
      {"Rename", Req(13, 1).w16(11).w16(5).s(name).s("C:\\x"), 0x8D, 4, 2},
      {"CreateDir", Req(14, 1).w16(1).w16(0).w16(0).w32(0).s(name), 0x8E, 4, 2},
      {"DeleteDir", Req(15, 1).w16(1).s(name), 0x8F, 4, 2},
      {"Create", Req(0, 1).w16(12).w16(2).w16(1).w16(0).w32(0).s(name), 0x80, 6, 4},
      {"Open", Req(1, 1).w16(12).w16(0).s(name), 0x81, 6, 4},
      {"Write", Req(4, 1).w16(0).w32(0).w16(5).s("abcd"), 0x84, 8, 6},
      {"WriteInBurst keeps Write's code", Req(26, 1).w16(0).w32(0).w16(5).s("abcd"), 0x84, 8, 6},
      {"FindFirst", Req(5, 1).w16(4).w16(100).w8(1).s("C:\\*.*"), 0x85, 9, 6},
      {"FindFirstIndex", Req(24, 1).w16(4).w16(100).w16(0).w8(1).s("C:\\*.*"), 0x85, 9, 6},
      {"VolumeInfo", Req(22, 1).w16(3).w16(1).s("C:"), 0x96, 24, 2},
      {"CreatePlus", Req(29, 1).w16(2).w16(2).w16(1).w16(0).w32(0).s(name), 0x9D, 8, 4},
      {"OpenPlus", Req(30, 1).w16(12).w16(3).w16(0).w8(1).w8(0).s(name), 0x9E, 12, 4},
      {"OpenPlus directory past its name", openPlus(name, 12, 0, true, false), 0x9E, 12, 4},
      {"GetAttrPlus", Req(31, 1).w16(1).w16(0).w8(0).s(name), 0x9F, 14, 2},
      {"GetAttrPlus directory past its name",
       Req(31, 1).w16(uint16_t(name.size())).w16(200).w8(1).s(name), 0x9F, 14, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes r = ask(c.request);
    ASSERT_EQ(r.size(), c.length);
    EXPECT_EQ(r[0], c.code);
    EXPECT_EQ(r[1], c.request[1]);
    EXPECT_EQ(at16(r, c.resultAt), 0x1809);
    for (size_t i = c.resultAt + 2; i < r.size(); ++i) EXPECT_EQ(r[i], 0) << "byte " << i;
  }
  // The refused requests included Write, Delete, Rename, Create and CreateDir, so the file must be
  // intact and still the only entry in the folder.
  EXPECT_EQ(testsupport::TempDir::read(root / "file.txt"), "data");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root), std::filesystem::directory_iterator()), 1);
}

// Packets that do not fit their fixed layout are dropped without a reply, unlike a wrong name
// length, which is answered. Read needs exactly 10 bytes and Close exactly 4. A StoppedBurstWrites
// with count 2 needs 3 + 2 * 2 = 7 bytes and here has 6.
TEST_F(CdmProtocol, MalformedPacketsAreIgnored) {
  ASSERT_EQ(open(), 0);
  struct Case {
    const char* what;
    Bytes packet;
  } cases[] = {
      {"1 byte 0x02", {2}},
      {"3 bytes", {8, 1, 0}},
      {"type 32", {32, 1, 0, 0}},
      {"type 255", {255, 1, 0, 0, 0, 0}},
      {"Read of 9 bytes", Req(3, 1).w16(0).w32(0).w8(0)},
      {"Close of 5 bytes", Req(2, 1).w16(0).w8(0)},
      {"StoppedBurstWrites count 2 in 6 bytes", {0x1B, 0x02, 0x00, 0x05, 0x00, 0x07}},
      {"NoEnt", {16, 1, 0, 0}},
      {"FileLock", {18, 1, 0, 0, 0}},
      {"Create below its fixed part", Req(0, 1).w16(0).w16(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(ask(c.packet).empty());
  }
}

TEST_F(CdmProtocol, FilesRenameAndCollision) {
  tmp.write("drive/a.txt", "aaa");
  tmp.write("drive/b.txt", "bbb");
  ASSERT_EQ(open(), 0);
  ask(connectV(7, 0));
  auto rename = [&](const std::string& from, const std::string& to) {
    Bytes r = ask(Req(13, 5).w16(uint16_t(from.size())).w16(uint16_t(to.size())).s(from).s(to));
    EXPECT_EQ(r.size(), 4u);
    return at16(r, 2);
  };
  // Renaming onto an existing file is refused and leaves the target's content alone; it does not
  // replace it.
  EXPECT_EQ(rename("C:\\a.txt", "C:\\b.txt"), 0x500C);
  EXPECT_EQ(testsupport::TempDir::read(root / "b.txt"), "bbb");
  EXPECT_EQ(rename("C:\\a.txt", "C:\\c.txt"), 0);
  EXPECT_TRUE(std::filesystem::exists(root / "c.txt"));
  // A parent step that would lead above the drive's root must fail.
  EXPECT_NE(rename("C:\\c.txt", "C:\\..\\x"), 0);
  expectSentinelUntouched();

  // Create, write, seek, read back, change size, close.
  std::string name = "C:\\new.bin";
  Bytes r = ask(Req(0, 6).w16(uint16_t(name.size())).w16(2).w16(CDM_CREATE_NEWFILE).w16(0x20).w32(0).s(name));
  ASSERT_EQ(r.size(), 6u);
  ASSERT_EQ(at16(r, 4), 0);
  uint16_t id = at16(r, 2);
  r = ask(Req(4, 7).w16(id).w32(0).w16(6).s("abcdef"));
  ASSERT_EQ(r.size(), 8u);
  EXPECT_EQ(r[0], 0x84);
  EXPECT_EQ(at16(r, 4), 6);
  r = ask(Req(21, 8).w16(id).w32(2).w8(0));
  ASSERT_EQ(r.size(), 10u);
  EXPECT_EQ(at32(r, 4), 2u);
  // Asking for 65535 bytes from offset 1 of a 6-byte file returns the 5 that are there. The reply
  // has a 12-byte header with the data length at 8 and the result at 10, then the data.
  r = ask(Req(3, 9).w16(id).w32(1).w16(65535));
  ASSERT_EQ(r.size(), 12u + 5);
  EXPECT_EQ(at16(r, 8), 5);
  EXPECT_EQ(std::string(r.begin() + 12, r.end()), "bcdef");
  // The read leaves the position where a seek and a read would: at the end.
  r = ask(Req(21, 14).w16(id).w32(0).w8(1));
  EXPECT_EQ(at32(r, 4), 6u);
  r = ask(Req(3, 15).w16(id).w32(9).w16(4));
  EXPECT_EQ(at16(r, 8), 0) << "nothing past the end";
  r = ask(Req(21, 16).w16(id).w32(0).w8(1));
  EXPECT_EQ(at32(r, 4), 6u) << "a read past the end leaves the position at the end";
  // Cuts the file from 6 bytes to 3, which the content check after Close confirms as "abc".
  r = ask(Req(20, 10).w16(id).w32(3));
  EXPECT_EQ(at16(r, 4), 0);
  r = ask(Req(10, 11).w16(id));
  ASSERT_EQ(r.size(), 10u);
  EXPECT_EQ(at16(r, 8), 0);
  EXPECT_NE(at16(r, 4), 0) << "a DOS date";
  EXPECT_TRUE(ask(Req(2, 12).w16(id)).empty()) << "Close answers nothing";
  EXPECT_EQ(testsupport::TempDir::read(root / "new.bin"), "abc");
  r = ask(Req(3, 13).w16(id).w32(0).w16(10));
  EXPECT_NE(at16(r, 10), 0) << "the closed file's context is gone";
}

TEST_F(CdmProtocol, CombinedRepliesCarryTheirSubReplies) {
  tmp.write("drive/sub/there.txt", "first block");
  ASSERT_EQ(open(), 0);
  ask(connectV(7, 0));
  // An existing file with its first block.
  Bytes r = ask(openPlus("C:\\sub\\there.txt", 7, 0, true, true));
  ASSERT_GE(r.size(), 12u);
  EXPECT_EQ(r[0], 0x9E);
  EXPECT_EQ(r[1], 4);
  EXPECT_EQ(at16(r, 4), 0);
  uint16_t id = at16(r, 2);
  ASSERT_EQ(at16(r, 6), 14);
  EXPECT_EQ(at16(r, 8), 0) << "no checksums for a file that exists";
  ASSERT_EQ(at16(r, 10), 12 + 11);
  ASSERT_EQ(r.size(), 12u + 14 + 12 + 11);
  // The parts are complete replies with their own codes, 0x88 and 0x83, and the read part repeats
  // the context id from the header.
  EXPECT_EQ(r[12], 0x88);
  EXPECT_EQ(at32(r, 12 + 4), 11u) << "the attribute reply's size";
  EXPECT_EQ(r[26], 0x83);
  EXPECT_EQ(at16(r, 26 + 2), id);
  EXPECT_EQ(at16(r, 26 + 8), 11);
  EXPECT_EQ(std::string(r.begin() + 38, r.end()), "first block");
  // Type 28 closes like type 2 but confirms with a 4-byte reply that carries the context id.
  Bytes closed = ask(Req(28, 5).w16(id));
  ASSERT_EQ(closed.size(), 4u);
  EXPECT_EQ(closed[0], 0x9C);
  EXPECT_EQ(at16(closed, 2), id);

  // A missing file: not found, the directory's checksums, no first block.
  r = ask(openPlus("C:\\sub\\missing.txt", 7, 0, true, true));
  ASSERT_GE(r.size(), 12u);
  EXPECT_EQ(at16(r, 4), 0x0208);
  EXPECT_EQ(at16(r, 2), 0xFFFF);
  EXPECT_EQ(at16(r, 6), 0);
  uint16_t crcLength = at16(r, 8);
  ASSERT_GE(crcLength, 4);
  EXPECT_EQ(at16(r, 10), 0);
  ASSERT_EQ(r.size(), 12u + crcLength);
  EXPECT_EQ(4u + at16(r, 12 + 2), crcLength) << "the block's own length";

  // GetAttrPlus follows the same rule with a 16-byte header: its checksum length is at 14, above 0
  // for the missing file and 0 for the existing one.
  r = ask(Req(31, 6).w16(15).w16(7).w8(1).s("C:\\sub\\gone.txt"));
  ASSERT_GE(r.size(), 16u);
  EXPECT_EQ(r[0], 0x9F);
  EXPECT_EQ(at16(r, 2), 0x0208);
  crcLength = at16(r, 14);
  ASSERT_GE(crcLength, 4);
  EXPECT_EQ(r.size(), 16u + crcLength);
  r = ask(Req(31, 7).w16(16).w16(7).w8(1).s("C:\\sub\\there.txt"));
  ASSERT_EQ(r.size(), 16u);
  EXPECT_EQ(at16(r, 2), 0);
  EXPECT_EQ(at32(r, 4), 11u);
  EXPECT_EQ(at16(r, 14), 0);

  // CreatePlus: the new file's attributes behind the header.
  std::string name = "C:\\sub\\made.txt";
  r = ask(Req(29, 8).w16(uint16_t(name.size())).w16(2).w16(CDM_CREATE_NEWFILE).w16(0x20).w32(0).s(name));
  ASSERT_EQ(r.size(), 8u + 14);
  EXPECT_EQ(r[0], 0x9D);
  EXPECT_EQ(at16(r, 4), 0);
  EXPECT_EQ(at16(r, 6), 14);
  EXPECT_EQ(r[8], 0x88);
}

// A file in a burst that has not been released is reported as error 212 at the next check, and a
// write that failed inside a burst as error 211 when the file is closed. Both need the name, which
// is kept only for files opened with the combined request.
TEST_F(CdmProtocol, BurstErrorsNameTheTrackedFiles) {
  tmp.write("drive/burst.txt", "");
  tmp.write("drive/plain.txt", "");
  tmp.write("drive/ro.txt", "ro");
  Dialog dialog;
  Eng_setHost(&dialog);
  ASSERT_EQ(open(), 0);
  ask(connectV(7, 0));
  // Opens with no directory length and neither extra, so the reply matters only for its context
  // id.
  auto plusOpen = [&](const std::string& name, uint16_t access) {
    Bytes r = ask(openPlus(name, 0, access, false, false));
    EXPECT_EQ(at16(r, 4), 0) << name;
    return at16(r, 2);
  };
  uint16_t burst = plusOpen("C:\\burst.txt", 2);
  Bytes r = ask(Req(25, 1).w16(burst).w32(0).w16(3).s("abc"));
  EXPECT_EQ(r[0], 0x99);
  r = ask(Req(26, 2).w16(burst).w32(3).w16(3).s("def"));
  EXPECT_EQ(r[0], 0x9A);
  EXPECT_EQ(at16(r, 6), 0);
  // A one-byte packet of type 0 makes the driver check its bursts. The report also clears the
  // mark, so the check after it stays silent.
  ask(Bytes{0});
  ASSERT_EQ(dialog.shown.size(), 1u);
  EXPECT_EQ(dialog.shown[0], (std::pair<int, std::string>{212, "C:\\burst.txt"}));
  ask(Bytes{1});
  EXPECT_EQ(dialog.shown.size(), 1u) << "a second check finds nothing";

  // A burst released by StoppedBurstWrites raises nothing.
  ask(Req(26, 3).w16(burst).w32(6).w16(1).s("g"));
  // A count of 1, then one context id, both little-endian. The id fits in the low byte because the
  // pool holds only 20 contexts.
  ask(Bytes{0x1B, 0x01, 0x00, uint8_t(burst), 0x00});
  ask(Bytes{0});
  EXPECT_EQ(dialog.shown.size(), 1u);

  // A failed in-burst write: error 211 at close for a tracked file only.
  uint16_t ro = plusOpen("C:\\ro.txt", 0);
  // The reply already carries the failure, but no dialog appears yet: the count is still 1 until
  // this file is closed further down.
  r = ask(Req(26, 4).w16(ro).w32(0).w16(1).s("x"));
  EXPECT_NE(at16(r, 6), 0) << "written through a read-only open";
  std::string plain = "C:\\plain.txt";
  r = ask(Req(1, 5).w16(uint16_t(plain.size())).w16(0).s(plain));
  uint16_t untracked = at16(r, 2);
  ask(Req(26, 6).w16(untracked).w32(0).w16(1).s("x"));
  ask(Req(2, 7).w16(untracked));
  EXPECT_EQ(dialog.shown.size(), 1u) << "a file opened with Open has no name to show";
  ask(Req(2, 8).w16(ro));
  ASSERT_EQ(dialog.shown.size(), 2u);
  EXPECT_EQ(dialog.shown[1], (std::pair<int, std::string>{211, "C:\\ro.txt"}));
  EXPECT_EQ(testsupport::TempDir::read(root / "ro.txt"), "ro");
  ask(Req(2, 9).w16(burst));
  // All three writes reached the file, so neither the report nor the release undid any data.
  EXPECT_EQ(testsupport::TempDir::read(root / "burst.txt"), "abcdefg");
  // The dialog is a local, so the engine must let go of it before the test returns.
  Eng_setHost(nullptr);
}

// The file is left open in the middle of a burst, a state that would raise error 212 at the next
// check. Closing the driver has to drop both the name and the mark, or the check in the new
// session would report a file that it never opened.
TEST_F(CdmProtocol, CloseForgetsTrackedNamesAndBursts) {
  tmp.write("drive/burst.txt", "");
  Dialog dialog;
  Eng_setHost(&dialog);
  ASSERT_EQ(open(), 0);
  Bytes r = ask(openPlus("C:\\burst.txt", 0, 2, false, false));
  ask(Req(25, 1).w16(at16(r, 2)).w32(0).w16(1).s("a"));
  EXPECT_EQ(close(), 0);
  ASSERT_EQ(open(), 0);
  ask(Bytes{0});
  EXPECT_TRUE(dialog.shown.empty()) << "the next session hears nothing of the last one's files";
  Eng_setHost(nullptr);
}

}  // namespace
}  // namespace cdmtest
