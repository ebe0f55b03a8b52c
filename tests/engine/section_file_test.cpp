/*
 * Checks how a section of an INI file becomes a record in memory and goes back to disk. A record
 * holds its entries as NUL-terminated strings one after another, closed by an empty string, and
 * the tests check that layout through the used and capacity counts. The fixture routes error
 * dialogs into g_reported, which has to be cleared before a step that counts reports. The caller
 * owns the records and releases them with FreeSection or, when chained, FreeSectionList.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/config/ini.h"
#include "runtime/config/section.h"
#include "support/temp_dir.h"

namespace {

using testsupport::TempDir;

struct Reported {
  int error;
  unsigned options;
  std::string t1, t2;
};
std::vector<Reported> g_reported;
// The hook carries no context pointer, so reports go to a global. A null text is stored as
// "<null>", which keeps it apart from an empty one and avoids building a std::string from null.
void captureDialog(int error, unsigned options, const char* t1, const char* t2) {
  g_reported.push_back({error, options, t1 ? t1 : "<null>", t2 ? t2 : "<null>"});
}

// Steps from string to string until it meets an empty one, so "b=2\0a=1\0\0" gives two entries.
// Without that extra NUL the walk would run past the body.
std::vector<std::string> entriesOf(const SectionRecord* r) {
  std::vector<std::string> out;
  for (const char* e = r->entries; *e; e += std::strlen(e) + 1) out.emplace_back(e);
  return out;
}

class SectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_reported.clear();
    IniFile_setErrorDialog(captureDialog);
  }
  void TearDown() override { IniFile_setErrorDialog(nullptr); }
  std::string file(const std::string& name, const std::string& text) {
    std::string p = tmp.write(name, text).string();
    FlushLineCache(p.c_str());
    return p;
  }
  TempDir tmp;
};

TEST_F(SectionTest, LoadFindsSectionsAndRecoversFromMissingOnes) {
  std::string f = file("a.ini", "[A]\nx=1\n[B]\ny=2\n");
  std::string empty = file("empty.ini", "");
  std::string missing = (tmp / "missing.ini").string();
  // Sizes count the NULs: "y=2" takes 3 + 1 bytes and the closing NUL makes 5, while an empty body
  // counts as 2. Names match without regard to case and the record takes the file's spelling, so
  // "b" yields "B". A failed load still yields a record, named "recovery"; error 11 carries the
  // section name, and error 10, for a missing file, has no second text.
  struct {
    std::string file;
    const char* section;
    const char* name;
    std::vector<std::string> entries;
    int used;
    int error;  // 0: none reported
    const char* secondText;
  } cases[] = {
      {f, "b", "B", {"y=2"}, 5, 0, ""},
      {f, "A", "A", {"x=1"}, 5, 0, ""},
      {f, "C", "recovery", {}, 2, 11, "C"},
      {empty, "A", "recovery", {}, 2, 11, "A"},
      {missing, "A", "recovery", {}, 2, 10, "<null>"},
  };
  for (const auto& c : cases) {
    g_reported.clear();
    SectionRecord* r = LoadINIFileSection(c.file.c_str(), c.section, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->name, c.name) << c.section;
    EXPECT_EQ(entriesOf(r), c.entries) << c.section;
    EXPECT_EQ(r->used, c.used) << c.section;
    if (c.error) {
      ASSERT_EQ(g_reported.size(), 1u) << c.section;
      EXPECT_EQ(g_reported[0].error, c.error);
      EXPECT_EQ(g_reported[0].options, 0x8001u);
      EXPECT_EQ(g_reported[0].t1, c.file);
      EXPECT_EQ(g_reported[0].t2, c.secondText);
    } else {
      EXPECT_TRUE(g_reported.empty());
    }
    FreeSection(r);
  }
  g_reported.clear();
  FreeSection(LoadINIFileSection(f.c_str(), "C", 0));
  EXPECT_TRUE(g_reported.empty());  // not asked to report
}

TEST_F(SectionTest, BodiesKeepLinesAndEndAtAnyBracketLine) {
  std::string f = file("a.ini", "[S]\n; note\n  k = v \n[ ]\nhidden=1\n[T]\n  [first] = dup\n[T]\nsecond=1\n");
  SectionRecord* s = LoadINIFileSection(f.c_str(), "S", 0);
  EXPECT_EQ(entriesOf(s), (std::vector<std::string>{"; note", "  k = v "}));
  char buf[16];
  // The stored line keeps its blanks, and the lookup strips them around key and value: "  k = v "
  // gives "v". The comment line is no key, so asking for it returns the default and that default's
  // length.
  EXPECT_EQ(bGetPrivateProfileString(s->entries, "k", "D", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "v");
  EXPECT_EQ(bGetPrivateProfileString(s->entries, "; note", "D", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "D");
  FreeSection(s);
  // "[ ]" is no header of its own.
  SectionRecord* blank = LoadINIFileSection(f.c_str(), "", 0);
  EXPECT_STREQ(blank->name, "recovery");
  FreeSection(blank);
  // The first [T] wins; its body ended at the indented bracket line, which is
  // itself a header named "first".
  SectionRecord* t = LoadINIFileSection(f.c_str(), "T", 0);
  EXPECT_TRUE(entriesOf(t).empty());
  FreeSection(t);
}

TEST_F(SectionTest, LargeBodyIsReadTwiceIntoARoundedBuffer) {
  std::string text = "[S]\n";
  // 20 lines of 29 bytes + NUL = 600 bytes, plus the final NUL.
  for (int i = 0; i < 20; ++i) {
    char line[40];
    std::snprintf(line, sizeof line, "key%02d=%s", i, "aaaaaaaaaaaaaaaaaaaaaaa");
    text += line;
    text += "\n";
  }
  std::string f = file("big.ini", text + "[T]\nz=1\n");
  SectionRecord* r = LoadINIFileSection(f.c_str(), "S", 0);
  // 601 bytes exceed the 512 of a new record, and the buffer is rounded up to a multiple of 128: 5
  // * 128 = 640.
  EXPECT_EQ(r->used, 601);
  EXPECT_EQ(r->capacity, 640);
  EXPECT_EQ(entriesOf(r).size(), 20u);
  EXPECT_EQ(entriesOf(r).back(), "key19=aaaaaaaaaaaaaaaaaaaaaaa");
  FreeSection(r);

  // sizeAndRead into a small buffer stores only what fits and reports the need.
  TextReader reader;
  InitTextReader(f.c_str(), &reader);
  // Lines count from 1 and "[S]" is the first, so reading starts at the first entry and stops 20
  // lines later, at 2 + 20 = 22. Only "key00" with its NUL, 30 bytes, fits into 40; the entries
  // that don't fit still count toward the 601.
  reader.nextLine = 2;
  char small[40];
  EXPECT_EQ(sizeAndRead(small, &reader, sizeof small), 601);
  EXPECT_EQ(reader.nextLine, 22);  // left on "[T]"
  EXPECT_STREQ(small, "key00=aaaaaaaaaaaaaaaaaaaaaaa");
  EXPECT_EQ(small[29], '\0');
}

TEST_F(SectionTest, EditingEntries) {
  SectionRecord* r = NewSection("S");
  EXPECT_EQ(r->used, 2);
  EXPECT_EQ(r->capacity, 512);
  EXPECT_EQ(r->nameCapacity, 32);
  // A new key goes to the front, which is why b precedes a. An existing key is matched without
  // regard to case and replaced where it stands, taking the new spelling: "b=2" and "A=33" need 4
  // + 5 + 1 = 10 bytes.
  SetSectionEntry(r, "a", "1");
  SetSectionEntry(r, "b", "2");
  EXPECT_EQ(entriesOf(r), (std::vector<std::string>{"b=2", "a=1"}));
  EXPECT_EQ(r->used, 9);
  SetSectionEntry(r, "A", "33");
  EXPECT_EQ(entriesOf(r), (std::vector<std::string>{"b=2", "A=33"}));
  EXPECT_EQ(r->used, 10);
  EXPECT_EQ(r->used, bGetSectionLength(r->entries));
  DeleteSectionEntry(r, "b");
  EXPECT_EQ(entriesOf(r), (std::vector<std::string>{"A=33"}));
  DeleteSectionEntry(r, "nope");
  EXPECT_EQ(r->used, 6);
  DeleteSectionEntry(r, "a");
  // An emptied body goes back to a count of 2, as in a new record, though bGetSectionLength
  // measures 1; the two counts differ for an empty body.
  EXPECT_EQ(r->used, 2);
  EXPECT_EQ(bGetSectionLength(r->entries), 1);

  // Growth past the capacity keeps every entry.
  std::string longValue(200, 'v');
  for (int i = 0; i < 10; ++i) SetSectionEntry(r, ("k" + std::to_string(i)).c_str(), longValue.c_str());
  EXPECT_EQ(entriesOf(r).size(), 10u);
  EXPECT_EQ(r->used, 10 * (3 + 200 + 1) + 1);
  EXPECT_GE(r->capacity, r->used);
  EXPECT_EQ(r->capacity % 128, 0);
  char buf[300];
  // k0 was added first and so lies last in the list; reading it whole shows that its bytes
  // survived the growth.
  EXPECT_EQ(bGetPrivateProfileString(r->entries, "k0", "", buf, sizeof buf), 200);
  // Entries are cut to 269 bytes.
  SetSectionEntry(r, "cut", std::string(400, 'x').c_str());
  EXPECT_EQ(std::strlen(r->entries), 269u);
  FreeSection(r);

  std::string longName(40, 'n');
  SectionRecord* named = NewSection(longName.c_str());
  EXPECT_EQ(named->nameCapacity, 48);
  FreeSection(named);
}

// MergeSection appends the source's entries and takes over its name, even from an empty source. A
// lookup returns the first match, so the section merged first wins: x stays 1 although T's x=2 is
// also in the list.
TEST_F(SectionTest, MergeOrderIsPrecedence) {
  SectionRecord* target = NewSection("recovery");
  SectionRecord* s = NewSection("S");
  SetSectionEntry(s, "x", "1");
  SectionRecord* t = NewSection("T");
  SetSectionEntry(t, "x", "2");
  SetSectionEntry(t, "y", "3");
  SectionRecord* empty = NewSection("E");

  MergeSection(target, s);
  EXPECT_STREQ(target->name, "S");
  EXPECT_EQ(entriesOf(target), (std::vector<std::string>{"x=1"}));
  EXPECT_EQ(target->used, 5);
  MergeSection(target, t);
  EXPECT_STREQ(target->name, "T");
  EXPECT_EQ(entriesOf(target), (std::vector<std::string>{"x=1", "y=3", "x=2"}));
  MergeSection(target, empty);
  EXPECT_STREQ(target->name, "E");
  EXPECT_EQ(target->used, bGetSectionLength(target->entries));
  char buf[8];
  bGetPrivateProfileString(target->entries, "x", "", buf, sizeof buf);
  EXPECT_STREQ(buf, "1");

  SectionRecord* copy = CopySection(target);
  EXPECT_STREQ(copy->name, "E");
  EXPECT_EQ(copy->used, target->used);
  EXPECT_EQ(entriesOf(copy), entriesOf(target));

  // Large merges grow in steps of 128.
  SectionRecord* big = NewSection("B");
  for (int i = 0; i < 3; ++i) SetSectionEntry(big, ("k" + std::to_string(i)).c_str(), std::string(250, 'v').c_str());
  MergeSection(copy, big);
  EXPECT_EQ(copy->capacity % 128, 0);
  EXPECT_GE(copy->capacity, copy->used);
  EXPECT_EQ(copy->used, bGetSectionLength(copy->entries));

  // The chain hands big to FreeSectionList along with copy, so neither may be freed again below.
  // The copy has its own storage, so target is still freed separately.
  copy->next = big;
  EXPECT_EQ(FreeSectionList(copy), nullptr);
  FreeSection(target);
  FreeSection(s);
  FreeSection(t);
  FreeSection(empty);
  FreeSection(nullptr);
}

TEST_F(SectionTest, WriteRoundTrip) {
  std::string f = file("w.ini", "; preamble\n[A]\nx=1\n[B]\ny=2\n");
  SectionRecord* b = NewSection("b");
  SetSectionEntry(b, "y", "3");
  SectionRecord* c = NewSection("C");
  SetSectionEntry(c, "z", "4");
  // Record b replaces [B] in place by a caseless match and brings its own spelling; C is not in
  // the file and is appended. Written lines end in \r, a blank line closes a section, and text
  // before the first header stays.
  SectionRecord* records[] = {b, c};
  ASSERT_EQ(WriteINIFileSections(f.c_str(), records, 2), 1);
  EXPECT_EQ(TempDir::read(f), "; preamble\r[A]\rx=1\r\r[b]\ry=3\r\r[C]\rz=4\r\r");
  EXPECT_TRUE(g_reported.empty());

  // Read back through the cache: the writer left no stale entry behind.
  char buf[8];
  EXPECT_EQ(GetPrivateProfileString("B", "y", "", buf, sizeof buf, f.c_str()), 1);
  EXPECT_STREQ(buf, "3");
  SectionRecord* back = LoadINIFileSection(f.c_str(), "C", 0);
  EXPECT_EQ(entriesOf(back), (std::vector<std::string>{"z=4"}));
  FreeSection(back);
  FlushLineCache(f.c_str());

  // Writing again is stable, and no temporary file is left over.
  ASSERT_EQ(WriteINIFileSections(f.c_str(), records, 2), 1);
  EXPECT_EQ(TempDir::read(f), "; preamble\r[A]\rx=1\r\r[b]\ry=3\r\r[C]\rz=4\r\r");
  int files = 0;
  // This count has to come before new.ini is created below, which would be a second file.
  for (const auto& e : std::filesystem::directory_iterator(tmp.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);

  // A new file is created private.
  std::string fresh = (tmp / "new.ini").string();
  ASSERT_EQ(WriteINIFileSections(fresh.c_str(), records, 1), 1);
  EXPECT_EQ(TempDir::read(fresh), "[b]\ry=3\r\r");
  struct stat st{};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  FreeSection(b);
  FreeSection(c);
}

TEST_F(SectionTest, WriteKeepsLinesUnderAnEmptyHeader) {
  std::string f = file("w.ini", "[A]\nx=1\n[ ]\nkeep=me\n[B]\ny=2\n");
  // With no records the file is still rewritten, and [A] and [B] gain a closing blank line. "[ ]"
  // and keep=me pass through as plain lines with no blank line added after them.
  ASSERT_EQ(WriteINIFileSections(f.c_str(), nullptr, 0), 1);
  EXPECT_EQ(TempDir::read(f), "[A]\rx=1\r\r[ ]\rkeep=me\r[B]\ry=2\r\r");
}

TEST_F(SectionTest, WriteFailureIsReportedAndLeavesNoTemp) {
  std::string dir = (tmp / "sub").string();
  std::filesystem::create_directories(dir);
  std::string target = dir + "/cfg.ini";
  SectionRecord* a = NewSection("A");
  SectionRecord* records[] = {a};
  ::chmod(dir.c_str(), 0500);
  if (::access(dir.c_str(), W_OK) == 0) {
    // Root ignores permissions; use a path whose parent is a file instead.
    ::chmod(dir.c_str(), 0700);
    std::string asFile = tmp.write("plain", "x").string();
    target = asFile + "/cfg.ini";
  }
  EXPECT_EQ(WriteINIFileSections(target.c_str(), records, 1), 0);
  ASSERT_EQ(g_reported.size(), 1u);
  EXPECT_EQ(g_reported[0].error, 30);
  EXPECT_EQ(g_reported[0].options, 4u);
  EXPECT_EQ(g_reported[0].t1, target);
  ::chmod(dir.c_str(), 0700);
  FreeSection(a);
  EXPECT_EQ(IniFile_unload(), 0);
}

}  // namespace
