#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/config/ini.h"
#include "support/temp_dir.h"

namespace {

using testsupport::TempDir;

// Writes a file and makes sure no stale cache entry answers for it.
std::string iniFile(const TempDir& tmp, const std::string& name, const std::string& text) {
  std::string path = tmp.write(name, text).string();
  FlushLineCache(path.c_str());
  return path;
}

std::string lookup(const std::string& file, const char* section, const char* key, int size = 270,
                   int* len = nullptr) {
  std::vector<char> buf(static_cast<size_t>(size) + 8, 'Z');
  int n = GetPrivateProfileString(section, key, "DEF", buf.data(), size, file.c_str());
  if (len) *len = n;
  return std::string(buf.data());
}

struct LookupCase {
  const char* name;
  const char* text;
  const char* section;
  const char* key;
  const char* expected;
};

class IniLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(IniLookup, FileReaderFindsWhatTheLineRulesSay) {
  TempDir tmp;
  const auto& c = GetParam();
  std::string path = iniFile(tmp, "a.ini", c.text);
  int len = -1;
  EXPECT_EQ(lookup(path, c.section, c.key, 270, &len), c.expected) << c.name;
  EXPECT_EQ(len, static_cast<int>(std::strlen(c.expected)));
}

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(
    Cases, IniLookup,
    ::testing::Values(
        LookupCase{"trimmed", "[S]\nKey = Value \n", "S", "key", "Value"},
        LookupCase{"any case", "[S]\nKey = Value \n", "s", "KEY", "Value"},
        LookupCase{"crlf", "[S]\r\nA=1\r\nB=2\r\n", "S", "B", "2"},
        LookupCase{"lone cr", "[S]\rA=1\rB=2", "S", "B", "2"},
        LookupCase{"blank runs", "[S]\n\n\r\n  \nA=1\n\n\nB=2\n", "S", "B", "2"},
        LookupCase{"brackets in value open a section", "[S]\nX=A [B] C\nY=1\n", "S", "Y", "DEF"},
        LookupCase{"value cut at the bracket", "[S]\nX=A [B] C\nY=1\n", "B", "X", "A [B"},
        LookupCase{"scan ends after an entry was seen", "[S]\nOld=1\n[T]\n[S]\nNew=2\n", "S", "New", "DEF"},
        LookupCase{"second section when the first was empty", "[S]\n[T]\n[S]\nNew=2\n", "S", "New", "2"},
        LookupCase{"no comments", "[S]\n;Key=1\n", "S", "Key", "DEF"},
        LookupCase{"comment-like key", "[S]\n;Key=1\n", "S", ";Key", "1"},
        LookupCase{"empty value is found", "[S]\nKey=\n", "S", "Key", ""},
        LookupCase{"first duplicate wins", "[S]\nK=1\nK=2\n", "S", "K", "1"},
        LookupCase{"preamble ignored", "K=0\n[S]\nK=1\n", "S", "K", "1"},
        LookupCase{"missing section", "[S]\nK=1\n", "T", "K", "DEF"},
        LookupCase{"section name trimmed", "[ \tS  ]\nK=1\n", "S", "K", "1"},
        LookupCase{"first equals splits", "[S]\nK = a=b \n", "S", "K", "a=b"},
        LookupCase{"empty file", "", "S", "K", "DEF"}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (auto& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// Names in any ASCII case are one name, the first added keeps its index,
// and the index holds through its growth to many names.
TEST(IniNameIndex, AnyCaseIsOneNameAndTheFirstKeepsItsPlace) {
  std::vector<std::string> names;
  IniNameIndex index;
  auto at = [&names](uint32_t i) { return std::string_view(names[i]); };
  auto add = [&](const std::string& n) {
    uint32_t got = index.insert(n, uint32_t(names.size()), at);
    if (got == names.size()) names.push_back(n);
    return got;
  };
  EXPECT_TRUE(index.empty());
  EXPECT_EQ(index.find("x", at), -1);
  EXPECT_EQ(add("Desktop"), 0u);
  EXPECT_EQ(add("DESKTOP"), 0u);
  EXPECT_EQ(add("desktop "), 1u);  // a blank is part of the name
  EXPECT_EQ(add(""), 2u);
  EXPECT_EQ(add("[x]"), 3u);
  for (int i = 0; i < 100000; ++i) add("S" + std::to_string(i));
  EXPECT_EQ(names.size(), 100004u);
  EXPECT_EQ(index.find("dEsKtOp", at), 0);
  EXPECT_EQ(index.find("", at), 2);
  EXPECT_EQ(index.find("s99999", at), 100003);
  EXPECT_EQ(index.find("S100000", at), -1);
  EXPECT_EQ(index.find("Deskto", at), -1);
}

TEST(IniReader, ResultsAreCutToTheBuffer) {
  TempDir tmp;
  std::string path = iniFile(tmp, "a.ini", "[S]\nv=abcdef\n");
  struct {
    int size;
    const char* text;
    int len;
  } cases[] = {{4, "abc", 3}, {7, "abcdef", 6}, {6, "abcde", 5}, {2, "a", 1}, {1, "", 0}};
  for (const auto& c : cases) {
    int len = -1;
    EXPECT_EQ(lookup(path, "S", "v", c.size, &len), c.text) << c.size;
    EXPECT_EQ(len, c.len) << c.size;
  }
}

TEST(IniReader, ListsKeysWithDoubleNul) {
  TempDir tmp;
  std::string path = iniFile(tmp, "a.ini", "[S]\na=1\nb = 2\nnot an entry\n[T]\nc=3\n");
  struct {
    int size;
    std::string bytes;
    int ret;
  } cases[] = {{10, std::string("a\0b\0\0", 5), 4}, {4, std::string("a\0\0\0", 4), 2},
               {3, std::string("a\0\0", 3), 1}};
  for (const auto& c : cases) {
    std::vector<char> buf(32, 'Z');
    int n = GetPrivateProfileString("S", nullptr, "DEF", buf.data(), c.size, path.c_str());
    EXPECT_EQ(n, c.ret) << c.size;
    EXPECT_EQ(std::string(buf.data(), c.bytes.size()), c.bytes) << c.size;
  }
  // A section without entries lists the default.
  std::string empty = iniFile(tmp, "b.ini", "[S]\nnothing here\n");
  char buf[16];
  EXPECT_EQ(GetPrivateProfileString("S", nullptr, "DEF", buf, sizeof buf, empty.c_str()), 3);
  EXPECT_STREQ(buf, "DEF");
}

TEST(IniReader, TypedReaders) {
  TempDir tmp;
  std::string path =
      iniFile(tmp, "a.ini", "[S]\non=ON\nyes=Yes\none=1\nempty=\nhex=0x1F\nhh=1Fh\nneg=-5\ntrue=tRuE\n");
  const char* f = path.c_str();
  EXPECT_EQ(GetPrivateProfileBool("S", "on", 7, f), 1);
  EXPECT_EQ(GetPrivateProfileBool("S", "yes", 7, f), 1);
  EXPECT_EQ(GetPrivateProfileBool("S", "true", 7, f), 1);
  EXPECT_EQ(GetPrivateProfileBool("S", "one", 7, f), 0);
  EXPECT_EQ(GetPrivateProfileBool("S", "empty", 7, f), 7);
  EXPECT_EQ(GetPrivateProfileBool("S", "missing", 7, f), 7);
  EXPECT_EQ(GetPrivateProfileInt("S", "hex", 9, f), 31);
  EXPECT_EQ(GetPrivateProfileInt("S", "hh", 9, f), 31);
  EXPECT_EQ(GetPrivateProfileInt("S", "neg", 9, f), -5);
  EXPECT_EQ(GetPrivateProfileInt("S", "empty", 9, f), 9);
  EXPECT_EQ(GetPrivateProfileInt("S", "missing", 9, f), 9);
}

TEST(IniParseIntValue, HexAndDecimalForms) {
  struct {
    const char* text;
    int32_t value;
    const char* after;  // what the caller's text holds afterwards
  } cases[] = {
      {"0x1F", 31, "0x1F"},       {"1Fh", 31, "1F"},          {"20", 20, "20"},
      {"-5", -5, "-5"},           {"0xZZ", 0, "0xZZ"},        {" 1Fh", 0, " 1F"},
      {"10x5", 5, "10x5"},        {"0XfF", 255, "0XfF"},      {"abH", 0xAB, "ab"},
      {"  +42xyz", 42, "  +42xyz"}, {"", 0, ""},              {"zz", 0, "zz"},
      {"0xFFFFFFFF", -1, "0xFFFFFFFF"}, {"0x123456789", 0x23456789, "0x123456789"},
      {"4294967297", 1, "4294967297"},  {"x0x10h", 16, "x0x10h"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    EXPECT_EQ(ParseIntValue(buf.data()), c.value) << c.text;
    EXPECT_STREQ(buf.data(), c.after) << c.text;
  }
}

TEST(IniReader, ReadOneLineAndCache) {
  TempDir tmp;
  std::string longLine(300, 'x');
  std::string path = iniFile(tmp, "a.ini", "\nfirst\r\n\r\n" + longLine + "\nlast");
  char buf[400];
  EXPECT_EQ(ReadOneLine(path.c_str(), 1, buf, sizeof buf), 1);  // leading line end: empty line 1
  EXPECT_EQ(ReadOneLine(path.c_str(), 2, buf, sizeof buf), 6);
  EXPECT_STREQ(buf, "first");
  EXPECT_EQ(ReadOneLine(path.c_str(), 3, buf, kIniLineBuffer), 270);
  EXPECT_EQ(std::string(buf), std::string(269, 'x'));
  EXPECT_EQ(ReadOneLine(path.c_str(), 4, buf, sizeof buf), 5);
  EXPECT_EQ(ReadOneLine(path.c_str(), 5, buf, sizeof buf), 0);
  EXPECT_EQ(ReadOneLine(path.c_str(), 0, buf, sizeof buf), 0);
  EXPECT_EQ(ReadOneLine(path.c_str(), 1, buf, 0), 0);

  // The cache keeps serving the old text until it is dropped.
  tmp.write("a.ini", "[S]\nk=new\n");
  EXPECT_EQ(ReadOneLine(path.c_str(), 2, buf, sizeof buf), 6);
  EXPECT_EQ(GetPrivateProfileString(nullptr, nullptr, nullptr, nullptr, 0, path.c_str()), 0);
  EXPECT_FALSE(IsFileInLineCache(path.c_str()));
  EXPECT_EQ(lookup(path, "S", "k"), "new");
  EXPECT_EQ(FlushLineCache(path.c_str()), 1);
  EXPECT_EQ(FlushLineCache(path.c_str()), 0);
  EXPECT_EQ(FlushLineCache(nullptr), 0);

  // A missing file reads as having no lines, and gets no entry.
  std::string missing = (tmp / "none.ini").string();
  EXPECT_EQ(lookup(missing, "S", "k"), "DEF");
  EXPECT_EQ(ReadOneLine(missing.c_str(), 1, buf, sizeof buf), 0);
  EXPECT_FALSE(IsFileInLineCache(missing.c_str()));
}

// A section read answers the same whatever was read before it: sections in
// the file's order, backwards, again, in another case, and missing ones.
TEST(IniReader, SectionEntriesDoNotDependOnTheOrderOfReads) {
  TempDir tmp;
  const std::string path = iniFile(tmp, "order.ini",
                                   "[A]\nk=1\n[b]\nk=2\n[B]\nj=3\n[ a ]\nk=4\nm=5\n[C]\n[d]\nk=6\n[A]\nn=7\n");
  auto text = [](const std::vector<ProfileEntry>& entries) {
    std::string out;
    for (const auto& e : entries) out += e.key + "=" + e.value + ";";
    return out;
  };
  auto fresh = [&](const char* section) {
    FlushLineCache(path.c_str());
    return text(Profile_readSectionEntries(section, path.c_str()));
  };
  const std::vector<std::vector<const char*>> orders = {
      {"A", "b", "B", "a", "C", "d", "A"},
      {"d", "C", "a", "B", "b", "A"},
      {"A", "A", "b", "b", "none", "d", "C", "C"},
      {"a", "B", "c", "D", "x", "A", "d", "b"},
  };
  for (const auto& order : orders) {
    std::vector<std::string> expected;
    for (const char* section : order) expected.push_back(fresh(section));
    FlushLineCache(path.c_str());
    for (size_t i = 0; i < order.size(); ++i) {
      SCOPED_TRACE(order[i]);
      EXPECT_EQ(text(Profile_readSectionEntries(order[i], path.c_str())), expected[i]);
    }
  }
  EXPECT_EQ(fresh("a"), "k=1;");
  EXPECT_EQ(fresh("B"), "k=2;");
  EXPECT_EQ(fresh("C"), "");
  FlushLineCache(path.c_str());
}

const char* const kConnection[] = {"[RIVorovu]", "Address=host", "", nullptr};
const char* const* providerLines(const char* name) {
  if (std::strcmp(name, "_Connection_") == 0) return kConnection;
  return nullptr;
}

TEST(IniReader, PseudoFiles) {
  char buf[64];
  EXPECT_EQ(GetPrivateProfileString("RIVorovu", "Address", "d", buf, sizeof buf, "_Connection_"), 1);  // no provider
  Profile_setPseudoFileProvider(providerLines);
  EXPECT_EQ(GetPrivateProfileString("RIVorovu", "Address", "d", buf, sizeof buf, "_Connection_"), 4);
  EXPECT_STREQ(buf, "host");
  EXPECT_EQ(ReadOneLine("_Module_", 1, buf, sizeof buf), 0);  // provider has no lines
  EXPECT_EQ(FlushLineCache("_Connection_"), 1);
  Profile_setPseudoFileProvider(nullptr);
}

// --- in-memory reader -----------------------------------------------------

std::string sectionText(std::initializer_list<const char*> entries) {
  std::string t;
  for (const char* e : entries) {
    t += e;
    t.push_back('\0');
  }
  t.push_back('\0');
  return t;
}

TEST(IniSectionText, Lookups) {
  std::string t = sectionText({"; note", "  k = v ", "#c=1", "empty=", "n=0x10", "b=True", "junk", "k=second"});
  char buf[32];
  struct {
    const char* key;
    const char* def;
    const char* value;
  } cases[] = {{"k", "D", "v"}, {"K", "D", "v"}, {"; note", "D", "D"}, {"#c", "D", "D"},
               {"empty", "D", "D"}, {"missing", "D", "D"}, {"junk", "D", "D"}};
  for (const auto& c : cases) {
    int n = bGetPrivateProfileString(t.c_str(), c.key, c.def, buf, sizeof buf);
    EXPECT_STREQ(buf, c.value) << c.key;
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.value))) << c.key;
  }
  EXPECT_EQ(bGetPrivateProfileString(t.c_str(), "n", "D", buf, 3), 2);
  EXPECT_STREQ(buf, "0x");
  EXPECT_EQ(bGetPrivateProfileInt(t.c_str(), "n", 5), 16);
  EXPECT_EQ(bGetPrivateProfileLong(t.c_str(), "missing", -12), -12);
  EXPECT_EQ(bGetPrivateProfileBool(t.c_str(), "b", 0), 1);
  EXPECT_EQ(bGetPrivateProfileBool(t.c_str(), "missing", 1), 1);
  EXPECT_EQ(bGetPrivateProfileBool(t.c_str(), "missing", 0), 0);
  EXPECT_EQ(bGetPrivateProfileBool(sectionText({"x=Off"}).c_str(), "x", 1), 0);
  EXPECT_EQ(bFindProfileEntryOffset(t.c_str(), "k"), 7);
  EXPECT_EQ(bFindProfileEntryOffset(t.c_str(), "nope"), -1);
}

TEST(IniSectionText, LengthAndEnumeration) {
  EXPECT_EQ(bGetSectionLength(sectionText({"a=1", "b=2"}).c_str()), 9);
  EXPECT_EQ(bGetSectionLength(std::string(1, '\0').c_str()), 1);

  std::string t = sectionText({"#a=1", "b=2", "noeq", "c = 3", "=x", "d=4"});
  char key[8], value[8];
  int index = -1;
  ASSERT_EQ(bGetFirstProfileEntry(t.c_str(), key, sizeof key, value, sizeof value, &index), 1);
  EXPECT_STREQ(key, "b");
  EXPECT_STREQ(value, "2");
  EXPECT_EQ(index, 1);
  ASSERT_EQ(bGetNextProfileEntry(t.c_str(), key, sizeof key, value, sizeof value, &index), 1);
  EXPECT_STREQ(key, "c");
  EXPECT_STREQ(value, "3");
  EXPECT_EQ(index, 3);
  // An entry with an empty key ends the enumeration.
  EXPECT_EQ(bGetNextProfileEntry(t.c_str(), key, sizeof key, value, sizeof value, &index), 0);
  EXPECT_EQ(index, 4);

  std::string none = sectionText({"#only=comment"});
  index = 9;
  EXPECT_EQ(bGetFirstProfileEntry(none.c_str(), key, sizeof key, value, sizeof value, &index), 0);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(bGetNextProfileEntry(none.c_str(), key, sizeof key, value, sizeof value, &index), 0);
  EXPECT_EQ(index, 1);
}

}  // namespace
