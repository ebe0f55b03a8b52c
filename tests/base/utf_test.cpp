#include "base/utf.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf, ConversionsRoundTripAndRefuseIllFormedInput) {
  struct {
    const char* name;
    std::string utf8;
    bool valid;
  } cases[] = {
      {"empty", "", true},
      {"ascii with NUL", std::string("a\0b", 3), true},
      {"two-byte", "\xc3\xa9", true},
      {"three-byte", "\xe5\xaf\x86", true},
      {"four-byte", "\xf0\x9f\x98\x80", true},
      {"largest", "\xf4\x8f\xbf\xbf", true},
      {"past U+10FFFF", "\xf4\x90\x80\x80", false},
      {"overlong slash", "\xc0\xaf", false},
      {"overlong three-byte", "\xe0\x80\xaf", false},
      {"surrogate in UTF-8", "\xed\xa0\x80", false},
      {"cut sequence", "a\xe5\xaf", false},
      {"lone continuation", "\x80", false},
      {"bad lead", "\xff", false},
  };
  for (auto& c : cases) {
    EXPECT_EQ(base::isValidUtf8(c.utf8), c.valid) << c.name;
    auto u16 = base::utf8ToUtf16(c.utf8);
    EXPECT_EQ(u16.has_value(), c.valid) << c.name;
    if (u16) { EXPECT_EQ(base::utf16ToUtf8(*u16), c.utf8) << c.name; }
  }
  EXPECT_EQ(*base::utf8ToUtf16("\xf0\x9f\x98\x80"), (std::u16string{0xD83D, 0xDE00}));
  for (std::u16string bad : {std::u16string{0xD800}, std::u16string{0xDC00, 0x41}, std::u16string{0xD800, 0x41},
                             std::u16string{0xDE00, 0xD83D}})
    EXPECT_FALSE(base::utf16ToUtf8(bad));
  EXPECT_EQ(base::toValidUtf8("a\xa7\xc3\xa9\xe5\xaf"), "a\xef\xbf\xbd\xc3\xa9\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(base::toValidUtf8(std::string("ok\0", 3)), std::string("ok\0", 3));
}

}  // namespace
