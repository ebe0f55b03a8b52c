#include "base/optional_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base {
namespace {

TEST(OptionalText, NonEmptyNeedsSomethingInIt) {
  EXPECT_FALSE(nonEmpty(std::optional<std::string>()));
  EXPECT_FALSE(nonEmpty(std::optional<std::string>("")));
  EXPECT_TRUE(nonEmpty(std::optional<std::string>(" ")));
  EXPECT_FALSE(nonEmpty(std::optional<std::vector<int>>(std::vector<int>{})));
  EXPECT_TRUE(nonEmpty(std::optional<std::vector<int>>(std::vector<int>{1})));
}

}  // namespace
}  // namespace base
