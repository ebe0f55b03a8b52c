#include "base/nil_dictionary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log_hook.h"

namespace {

std::vector<std::pair<int, std::string>> g_logged;

void record(const char* tag, int level, int, const char*, const char* message) {
  EXPECT_STREQ(tag, "NSDictionary+NilAddition");
  g_logged.emplace_back(level, message);
}

class NilDictionaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_logged.clear();
    base::setLogHook(record);
  }
  void TearDown() override { base::setLogHook(nullptr); }
};

using base::dictionaryWithObjectsAndKeysIgnoringNil;
using nlohmann::json;

TEST_F(NilDictionaryTest, MissingFirstValueGivesAnEmptyDictionary) {
  EXPECT_EQ(dictionaryWithObjectsAndKeysIgnoringNil({{std::nullopt, "a"}, {json("v"), "b"}}), json::object());
  EXPECT_EQ(dictionaryWithObjectsAndKeysIgnoringNil({}), json::object());
  EXPECT_TRUE(g_logged.empty());
}

TEST_F(NilDictionaryTest, NullPlaceholderSkipsOnlyItsPair) {
  json d = dictionaryWithObjectsAndKeysIgnoringNil({{json(nullptr), "name"}, {json(42), "port"}, {std::nullopt, {}}});
  EXPECT_EQ(d, (json{{"port", 42}}));
  ASSERT_EQ(g_logged.size(), 1u);
  EXPECT_EQ(g_logged[0].first, 6);
  EXPECT_EQ(g_logged[0].second.rfind("Skipping nil object in ", 0), 0u);
}

TEST_F(NilDictionaryTest, MissingKeyWarnsAndStops) {
  json d = dictionaryWithObjectsAndKeysIgnoringNil({{json("v"), std::nullopt}, {json("w"), "later"}});
  EXPECT_EQ(d, json::object());
  ASSERT_EQ(g_logged.size(), 1u);
  EXPECT_EQ(g_logged[0].first, 3);
  EXPECT_EQ(g_logged[0].second.rfind("nil key found in ", 0), 0u);
}

}  // namespace
