#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/library_registry.h"
#include "runtime/path.h"
#include "support/temp_dir.h"

namespace {

enum class Op { Count, Component, Truncate, Append };

struct PathCase {
  Op op;
  const char* path;
  int32_t arg;          // index, count
  const char* operand;  // append component
  int32_t rc;
  const char* expect;   // output path/component; for Count the count as text
};

TEST(Path, ColonSeparatedEdgeCases) {
  const PathCase cases[] = {
      {Op::Append, "a", 0, "b", 0, "a:b"},
      {Op::Append, "Vol:", 0, ":b", 0, "Vol:b"},
      {Op::Append, "Vol:a", 0, "", 0, "Vol:a"},
      {Op::Append, "", 0, "x", 0, ":x"},
      {Op::Count, "a:b:", 0, nullptr, 0, "2"},
      {Op::Count, "", 0, nullptr, 0, "0"},
      {Op::Count, "Vol:a:b", 0, nullptr, 0, "3"},
      {Op::Count, "plain", 0, nullptr, 0, "1"},
      {Op::Component, "Vol:a:b:c", 0, nullptr, 0, "Vol:"},
      {Op::Component, "Vol:a:b:c", 1, nullptr, 0, "a"},
      {Op::Component, "Vol:a:b:c", 3, nullptr, 0, "c"},
      {Op::Component, "Vol:a:b:c", 9, nullptr, 0, "c"},
      {Op::Component, "Vol:a:b:c", -1, nullptr, 0, "c"},
      {Op::Component, "Vol:a:b:c", -2, nullptr, 0, "b"},
      {Op::Component, "Vol:a:b:c:", -1, nullptr, 0, "c"},
      {Op::Component, "Vol::a", 0, nullptr, 0, "Vol::"},
      {Op::Component, "Vol::a", 1, nullptr, 0, "a"},
      {Op::Component, "a/b", 1, nullptr, 0, "a/b"},
      {Op::Component, "a/b", 0, nullptr, 7, ""},
      {Op::Component, "", 2, nullptr, 0, ""},
      {Op::Truncate, "Vol:a:b:c", 1, nullptr, 0, "Vol:a:b"},
      {Op::Truncate, "Vol:a:b:c", 3, nullptr, 0, "Vol:"},
      {Op::Truncate, "Vol:a:b:c", 4, nullptr, 0, ""},
      {Op::Truncate, "Vol:a:b", 2, nullptr, 0, "Vol:"},
      {Op::Truncate, "Vol:a:b:", 1, nullptr, 0, "Vol:a"},
      {Op::Truncate, "abc", 1, nullptr, 0, ""},
      {Op::Truncate, "Vol:a", 0, nullptr, 0, "Vol:a"},
      {Op::Truncate, "Vol:", 1, nullptr, 0, ""},
  };
  for (const auto& c : cases) {
    char buf[kPathBuffer];
    std::strcpy(buf, c.path);
    char out[kPathBuffer] = "unchanged";
    int32_t rc = -1;
    std::string got;
    switch (c.op) {
      case Op::Count: {
        int32_t n = -1;
        rc = Path_componentCount(buf, &n);
        got = std::to_string(n);
        break;
      }
      case Op::Component:
        rc = Path_extractComponent(buf, c.arg, out);
        got = out;
        break;
      case Op::Truncate:
        rc = Path_truncate(buf, c.arg);
        got = buf;
        break;
      case Op::Append:
        rc = Path_append(buf, c.operand);
        got = buf;
        break;
    }
    EXPECT_EQ(rc, c.rc) << int(c.op) << " '" << c.path << "' " << c.arg;
    EXPECT_EQ(got, c.expect) << int(c.op) << " '" << c.path << "' " << c.arg;
  }
}

TEST(Path, LengthLimitsLeaveDefinedOutputs) {
  std::string max(256, 'p'), over(257, 'p');
  char out[kPathBuffer];
  EXPECT_EQ(Path_initFromNative(out, max.c_str()), 0);
  EXPECT_EQ(std::string(out), max);
  EXPECT_EQ(Path_initFromNative(out, over.c_str()), 5);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(Path_extractNative(over.c_str(), out), 4);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(Path_copy(out, over.c_str()), 2);
  EXPECT_STREQ(out, "");
  char path[kPathBuffer];
  std::strcpy(path, std::string(250, 'a').c_str());
  EXPECT_EQ(Path_append(path, "bcdefgh"), 8);
  EXPECT_EQ(std::string(path), std::string(250, 'a'));
  EXPECT_EQ(Path_append(path, "bcdef"), 0);
  EXPECT_EQ(std::strlen(path), 256u);
}

TEST(Path, ReverseAndDos) {
  char t[] = "abc:d";
  Path_stringReverse(t);
  EXPECT_STREQ(t, "d:cba");
  char out[kPathBuffer] = "x";
  EXPECT_EQ(Path_extractDos("nocolon", 1, out), 3);  // no root component
  // The static driver table links device redirection, whose DOS names convert.
  EXPECT_EQ(Path_extractDos("Vol:a:b", 1, out), 0);
  EXPECT_EQ(std::string(out).substr(std::strlen(out) - 4), "\\a\\b") << out;
}

TEST(FileApi, TheRegisteredTableReachesTheFileServices) {
  testsupport::TempDir tmp;
  ASSERT_EQ(FileApi_register(), 0);
  const void* found = nullptr;
  ASSERT_EQ(LibRegistry_get("orvfile", nullptr, &found, nullptr), 0);
  ASSERT_EQ(found, FileApi_table());
  const auto* t = static_cast<const FileApiTable*>(found);

  const std::string path = (tmp / "F.DAT").string();
  FileHandle h = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(t->open(path.c_str(), kFileApiOpenCreate, &h), kFileOk);
  ASSERT_EQ(t->write(h, 3, &n, "abc"), kFileOk);
  ASSERT_EQ(t->close(&h), kFileOk);
  ASSERT_EQ(t->open(path.c_str(), kFileApiOpenRead, &h), kFileOk);
  char buf[8] = {};
  ASSERT_EQ(t->read(h, sizeof buf, &n, buf), kFileOk);
  EXPECT_EQ(std::string(buf, n), "abc");
  ASSERT_EQ(t->close(&h), kFileOk);
  EXPECT_EQ(t->open(path.c_str(), 3, &h), kFileErrInvalid);
  EXPECT_EQ(t->open((tmp / "none").string().c_str(), kFileApiOpenRead, &h), kFileErrNotFound);

  uint32_t high = 0, low = 0;
  ASSERT_EQ(t->getDiskFreeSpace(tmp.path().string().c_str(), &high, &low), kFileOk);
  EXPECT_NE(uint64_t(high) << 32 | low, 0u);
  // Slots without a service fail rather than pretend.
  for (auto slot : {t->unnamed6, t->unnamed7, t->unnamed8, t->unnamed9, t->unnamed10, t->unnamed15, t->unnamed17})
    EXPECT_EQ(slot(), kFileErrInvalid);
  EXPECT_EQ(t->remove(path.c_str()), kFileOk);

  EXPECT_EQ(FileApi_unregister(), 0);
  EXPECT_EQ(LibRegistry_find("ORVFILE", nullptr), LIBREG_NO_ENTRY);
}

}  // namespace
