#include "base/split.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Split, KeepsEveryPartEmptyOnesIncluded) {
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

}  // namespace
}  // namespace base
