// The command URL parser, with python's urllib.parse.unquote deciding what
// each value decodes to, and the yes/no reading of parameters.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/launch/custom_url.h"
#include "support/peer.h"
#include "support/pki.h"

namespace {

std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// python's strict reading of an escaped value, as hex; none when python
// cannot decode it into UTF-8.
std::optional<std::string> pythonUnquote(const std::string& raw) {
  std::string out;
  int rc = testsupport::runCommand(
      "python3 -c " +
          shellQuote("import sys, urllib.parse\n"
                     "try: sys.stdout.write(urllib.parse.unquote(sys.argv[1], errors='strict').encode().hex())\n"
                     "except UnicodeDecodeError: sys.exit(3)") +
          " " + shellQuote(raw),
      &out);
  if (rc != 0) return std::nullopt;
  std::string bytes;
  for (size_t i = 0; i + 1 < out.size(); i += 2) bytes += char(std::stoi(out.substr(i, 2), nullptr, 16));
  return bytes;
}

struct Case {
  const char* url;
  const char* command;
  // Key, and the escaped value python decodes for it; none: the key is absent.
  std::vector<std::pair<std::string, std::optional<std::string>>> keys;
};

TEST(CustomUrl, ParsesCommandAndParametersAsPythonUnquotes) {
  PORTIVO_REQUIRE_PROGRAM("python3");
  const std::vector<Case> cases = {
      {"ridavozizurov://LaunchApp?AppName=Word%20Pad&S=https%3A%2F%2FStore.example%2F&u=Alice", "launchapp",
       {{"appname", "Word%20Pad"}, {"s", "https%3A%2F%2FStore.example%2F"}, {"u", "Alice"}}},
      // Two equals signs, and a piece without one, are skipped.
      {"ridavozizurov://c?a=b=c&flag&k=v", "c", {{"a", std::nullopt}, {"flag", std::nullopt}, {"k", "v"}}},
      // A trailing equals sign is an empty value; a plus sign stays.
      {"ridavozizurov://c?e=&p=a+b%2B", "c", {{"e", ""}, {"p", "a+b%2B"}}},
      // A later key wins, whatever its case; a later bad escape drops it.
      {"ridavozizurov://c?k=1&K=2&z=1&z=%zz&t=%4", "c", {{"k", "2"}, {"z", std::nullopt}, {"t", std::nullopt}}},
      // UTF-8 decodes; bytes that are not UTF-8 drop the key; NUL stays.
      {"ridavozizurov://c?n=Gr%C3%BC%C3%9Fe&bad=%C3%28&nul=a%00b", "c",
       {{"n", "Gr%C3%BC%C3%9Fe"}, {"bad", std::nullopt}, {"nul", "a%00b"}}},
      // User, port and fragment are not the command or the query.
      {"ridavozizurov://me@LogOff:99/path?k=v#x=y", "logoff", {{"k", "v"}, {"x", std::nullopt}}},
      {"ridavozizurov:launchapp?s=x", "", {{"s", std::nullopt}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    CustomUrl url(c.url);
    EXPECT_EQ(url.command(), c.command);
    size_t present = 0;
    for (const auto& [key, raw] : c.keys) {
      auto got = url.getParameterByKey(key);
      std::optional<std::string> want;
      if (raw) {
        want = pythonUnquote(*raw);
        ASSERT_TRUE(want) << "python cannot decode " << *raw;
        ++present;
      }
      EXPECT_EQ(got, want) << key;
    }
    EXPECT_EQ(url.settingsDict().size(), present);
  }
  // Where python keeps or replaces what it cannot decode, the parser drops.
  EXPECT_EQ(pythonUnquote("%zz"), "%zz");
  EXPECT_FALSE(CustomUrl::decodeValue("%zz"));
  EXPECT_FALSE(pythonUnquote("%C3%28"));
  EXPECT_FALSE(CustomUrl::decodeValue("%C3%28"));
}

TEST(CustomUrl, IsYesIsNoOnlyForNoneAndZero) {
  const std::vector<std::pair<std::optional<std::string>, bool>> table = {
      {std::nullopt, false}, {"0", false}, {"1", true}, {"no", true},
      {"false", true},       {"", true},   {"00", true}, {"NO", true},
  };
  for (const auto& [value, yes] : table) EXPECT_EQ(CustomUrl::isYes(value), yes) << value.value_or("(none)");
}

}  // namespace
