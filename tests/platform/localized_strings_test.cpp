/*
 * Parses literal .strings text directly, then looks keys up through a LocalizedStrings object that
 * reads table files from the strings subfolder of a resource folder. A bad table never makes a
 * lookup in these tests fail: the caller gets the default or the key, and the reason is kept in
 * problems(). The last two tests depend on PORTIVO_RESOURCES, which is state of the whole process,
 * so they clear it before they use the source tree's own tables.
 */
#include "platform/localized_strings.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_dir.h"

namespace platform {
namespace {

TEST(StringsFile, ParsesEntriesEscapesAndComments) {
  // Eight entries make a table of seven, because "plain" is given twice and the later value
  // replaces the earlier. The text opens with a UTF-8 byte order mark and ends at a semicolon
  // without a newline; both must be accepted.
  const std::string text =
      "\xEF\xBB\xBF/* header\n spanning lines */\n"
      "\"plain\" = \"Plain text\";\n"
      "// line comment\n"
      "\"quote\"=\"say \\\"hi\\\"\"; \"back\" = \"a\\\\b\";\n"
      "\"multi\" = \"one\\ntwo\\tthree\";\n"
      "bare_key.1 = \"bare\"; // trailing\n"
      "\"Your device has lost its\\nnetwork connection.\" = \"lost\";\n"
      "\"plain\" = \"last one wins\";\n"
      "\"utf8\" = \"Verbindung wird wiederhergestellt…\";";
  std::string error;
  auto t = parseStringsFile(text, &error);
  ASSERT_TRUE(t) << error;
  const StringTable expected = {
      {"plain", "last one wins"},
      {"quote", "say \"hi\""},
      {"back", "a\\b"},
      {"multi", "one\ntwo\tthree"},
      {"bare_key.1", "bare"},
      {"Your device has lost its\nnetwork connection.", "lost"},
      {"utf8", "Verbindung wird wiederhergestellt…"},
  };
  EXPECT_EQ(*t, expected);
  // Blanks and comments alone are valid text: the result is set and holds an empty table, which
  // differs from a failed parse.
  auto empty = parseStringsFile("  /* nothing */ \n// at all\n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(StringsFile, MalformedTextIsAnErrorWithItsLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"\"a\" = \"b\"", "line 1: expected ';' at end of file"},
      {"\"a\" \"b\";", "line 1: expected '='"},
      {"\"a\" = ;", "line 1: expected a quoted value"},
      {"\"a\" = \"b\";\n\"c\" = \"unterminated;\n", "line 2: unterminated value"},
      {"\n\n/* never closed", "line 3: unterminated comment"},
      {"\"a\" = \"bad \\q escape\";", "line 1: unknown escape \\q"},
      {"\"a\" = \"b\\", "line 1: unterminated value"},
      {"= \"b\";", "line 1: expected a quoted key"},
      {"\"a\" = \"b\";;", "line 1: expected a quoted key"},
      {"\"k\";", "line 1: expected '='"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(parseStringsFile(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

class LocalizedStringsTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    tmp.write("res/strings/Tbl.strings", "\"Known\" = \"Known text\";\n\"Empty\" = \"\";\n");
    tmp.write("res/strings/Broken.strings", "\"Known\" = \"Known text\"\n\"x\" = \"y\";\n");
    strings.setResourceDirectoryForTesting(tmp / "res");
  }
  LocalizedStrings strings;
};

TEST_F(LocalizedStringsTest, LooksUpKeysWithDefaultOrKeyFallback) {
  struct Case {
    const char* key;
    const char* defaultValue;
    const char* table;
    const char* expected;
  };
  // An empty default counts as none, so a missing key comes back as its own text.
  const Case cases[] = {
      {"Known", "", "Tbl", "Known text"},
      {"Known", "ignored default", "Tbl", "Known text"},
      {"Empty", "", "Tbl", ""},  // an entry with an empty text is still an entry
      {"Missing", "", "Tbl", "Missing"},
      {"Missing", "Fallback", "Tbl", "Fallback"},
      {"Known", "", "NoSuchTable", "Known"},
      {"Known", "", "Broken", "Known"},  // malformed file: table counts as empty
      {"Known", "", "../res/strings/Tbl", "Known"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(strings.localizedString(c.key, c.defaultValue, c.table), c.expected) << c.key << " in " << c.table;

  // Three of the eight lookups name a bad table, and their problems stand in lookup order. A key
  // missing from a good table adds none.
  auto problems = strings.problems();
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_NE(problems[0].find("NoSuchTable.strings: cannot be read"), std::string::npos) << problems[0];
  EXPECT_NE(problems[1].find("Broken.strings: line 2: expected ';'"), std::string::npos) << problems[1];
  EXPECT_NE(problems[2].find("bad string table name"), std::string::npos) << problems[2];
}

TEST_F(LocalizedStringsTest, ResourceFolderComesFromEnvironmentBeforeTheSourceTree) {
  strings.setResourceDirectoryForTesting({});
  tmp.write("env/strings/Localizable.strings", "\"HelpURL\" = \"from env\";");
  setenv("PORTIVO_RESOURCES", (tmp / "env").c_str(), 1);
  EXPECT_EQ(strings.resourceDirectory(), tmp / "env");
  EXPECT_EQ(strings.localizedString("HelpURL"), "from env");
  // A failed EXPECT does not leave the test, so this line is reached and the variable cannot leak
  // into later tests.
  unsetenv("PORTIVO_RESOURCES");
  strings.setResourceDirectoryForTesting({});
  EXPECT_TRUE(std::filesystem::exists(strings.resourceDirectory() / "strings" / "ZoxSdk_Localizable.strings"))
      << strings.resourceDirectory();
}

TEST(RepositoryStringTables, ParseAndHoldTheQuotedKeys) {
  LocalizedStrings strings;
  unsetenv("PORTIVO_RESOURCES");
  const auto dir = strings.resourceDirectory() / "strings";
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".strings") continue;
    ++files;
    std::string error;
    std::string text = testsupport::TempDir::read(entry.path());
    EXPECT_TRUE(parseStringsFile(text, &error)) << entry.path() << ": " << error;
  }
  EXPECT_GE(files, 2u);
  for (const char* key : {"StartingApplicationKey", "UnableToLaunchApplicationTitleKey",
                          "ConnectionErrorAlertMessage2Key", "Error Number: %d", "Your device has lost its\nnetwork connection.",
                          "Recconecting", "RestoringDataConnection", "DataConnectionRestored"}) {
    std::string text = strings.localizedString(key, "", "ZoxSdk_Localizable");
    EXPECT_FALSE(text.empty()) << key;
  }
  // The text differs from its key, so a fallback to the key would fail here.
  EXPECT_EQ(strings.localizedString("Recconecting", "", "ZoxSdk_Localizable"), "Reconnecting");
  EXPECT_EQ(strings.localizedString("DismissButtonText"), "Dismiss");
  // The streamed front() is evaluated only when the expectation fails, that is, when the list has
  // an element.
  EXPECT_TRUE(strings.problems().empty()) << strings.problems().front();
}

}  // namespace
}  // namespace platform
