#include "base/ascii.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Ascii, SplitAtKeepsEveryPartEmptyOnesIncluded) {
  struct Case {
    const char* text;
    char separator;
    std::vector<std::string> parts;
  } cases[] = {
      {"", '.', {""}},
      {"a", '.', {"a"}},
      {"a.b.c", '.', {"a", "b", "c"}},
      {".a.", '.', {"", "a", ""}},
      {"a??b", '?', {"a", "", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitAt(c.text, c.separator), c.parts) << c.text;
}

TEST(Ascii, NonEmptyNeedsATextWithSomethingInIt) {
  EXPECT_FALSE(nonEmpty(std::optional<std::string>()));
  EXPECT_FALSE(nonEmpty(std::optional<std::string>("")));
  EXPECT_TRUE(nonEmpty(std::optional<std::string>(" ")));
  EXPECT_FALSE(nonEmpty(std::optional<std::vector<int>>(std::vector<int>{})));
  EXPECT_TRUE(nonEmpty(std::optional<std::vector<int>>(std::vector<int>{1})));
}

}  // namespace
}  // namespace base
