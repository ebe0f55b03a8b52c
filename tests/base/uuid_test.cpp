#include "base/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace base {
namespace {

// 8-4-4-4-12 upper-case hex, version 4, RFC 4122 variant.
bool hasV4Form(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (s[i] == '-')) return false;
    if (!dash && !((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'A' && s[i] <= 'F'))) return false;
  }
  return s[14] == '4' && std::string("89AB").find(s[19]) != std::string::npos;
}

TEST(Uuid, RandomIsVersion4UpperCaseAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    Uuid u = Uuid::random();
    std::string s = u.toString();
    EXPECT_TRUE(hasV4Form(s)) << s;
    EXPECT_EQ(u.version(), 4);
    EXPECT_TRUE(seen.insert(s).second) << "repeated " << s;
  }
  EXPECT_TRUE(hasV4Form(newUuidString()));
  EXPECT_FALSE(hasV4Form("6ba7b810-9dad-41d1-80b4-00c04fd430c8")) << "lower case";
}

TEST(Uuid, ParseRoundTripsAndRejectsBadText) {
  auto u = Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->toString(), "6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
  EXPECT_EQ(u->bytes()[0], 0x6b);
  EXPECT_EQ(u->bytes()[15], 0xc8);
  EXPECT_EQ(Uuid::parse(u->toString()), u);
  EXPECT_TRUE(Uuid().isNil());
  EXPECT_EQ(Uuid().toString(), "00000000-0000-0000-0000-000000000000");

  const char* bad[] = {
      "",
      "6ba7b810-9dad-11d1-80b4-00c04fd430c",    // short
      "6ba7b810-9dad-11d1-80b4-00c04fd430c88",  // long
      "6ba7b8109dad-11d1-80b4-00c04fd430c8-",   // dash misplaced
      "6ba7b810-9dad-11d1-80b4-00c04fd430cg",   // not hex
      "{ba7b810-9dad-11d1-80b4-00c04fd430c8",
  };
  for (const char* t : bad) EXPECT_FALSE(Uuid::parse(t)) << t;
}

}  // namespace
}  // namespace base
