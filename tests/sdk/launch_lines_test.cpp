// The launch file as the engine gets it: the line list, the client's
// rewrites and the value readers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/core/ncs.h"
#include "sdk/engine_bridge.h"
#include "sdk/launch_lines.h"

namespace {

std::vector<std::string> linesOf(const char* const* list) {
  std::vector<std::string> v;
  for (; list && *list; ++list) v.emplace_back(*list);
  return v;
}

TEST(LaunchLines, LineListDropsCarriageReturnsAndKeepsTheLastLine) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"CR LF", "[RIVorovu]\r\nA=1\r\n", {"[RIVorovu]", "A=1"}},
      {"no final line feed", "[RIVorovu]\r\nA=1\r\nB=2", {"[RIVorovu]", "A=1", "B=2"}},
      {"empty lines stay", "a\n\nb\n", {"a", "", "b"}},
      {"stray CR inside a line", "x\ry\n", {"xy"}},
      {"empty text", "", {}},
      {"only a line feed", "\n", {""}},
  };
  for (const auto& c : cases) {
    RxpLineList l = RXP_makeLineList(c.text);
    EXPECT_EQ(linesOf(l.lines.data()), c.lines) << c.name;
    EXPECT_EQ(l.lines.back(), nullptr) << c.name;
  }
}

TEST(LaunchLines, TheEngineReadsTheRewrittenLines) {
  std::string text =
      "[ApplicationServers]\r\nDesktop=\r\n[Desktop]\r\nAddress=127.0.0.1:1\r\nCGPAddress=*:2598\r\n"
      "CGPSecurityTicket=On\r\n[rivorovu]\r\nDesiredHRES=800\r\nDesiredVRES=600";
  ASSERT_EQ(rxp_lines_to_c_strings(text, false), 0);
  std::vector<std::string> want = {"[ApplicationServers]", "Desktop=",           "[Desktop]",
                                   "Address=127.0.0.1:1",  "CGPAddress=",        "CGPSecurityTicket=Off",
                                   "[rivorovu]",           "DesiredHRES=4294967295", "DesiredVRES=4294967295"};
  EXPECT_EQ(linesOf(RXP_lineList()), want);
  EXPECT_EQ(linesOf(Profile_getConnectionLines()), want);

  ASSERT_EQ(rxp_lines_to_c_strings(text, true), 0);
  EXPECT_EQ(linesOf(RXP_lineList())[4], "CGPAddress=*:2598");
  EXPECT_EQ(linesOf(RXP_lineList())[5], "CGPSecurityTicket=On");
  RXP_freeLineList();
  EXPECT_EQ(RXP_lineList(), nullptr);

  EXPECT_EQ(rxp_lines_to_c_strings(std::nullopt, true), 1);
  EXPECT_EQ(rxp_lines_to_c_strings(std::string("[Desktop]\nA=1\n"), true), 2);
}

TEST(LaunchLines, KeysMatchOnlyAtALineStartFollowedByEquals) {
  std::string text =
      "[RIVorovu]\nTitle=see DesiredHRES=1\nDesiredHRESX=7\n  DesiredHRES=5\ndesiredhres=640\nDesiredHRES=9\n";
  RXP_rewriteValue(text, "DesiredHRES", "4294967295");
  EXPECT_EQ(text,
            "[RIVorovu]\nTitle=see DesiredHRES=1\nDesiredHRESX=7\n  DesiredHRES=5\ndesiredhres=4294967295\n"
            "DesiredHRES=9\n");
  std::string absent = "[RIVorovu]\nA=1\n";
  RXP_rewriteValue(absent, "CGPAddress", "");
  EXPECT_EQ(absent, "[RIVorovu]\nA=1\n");
}

TEST(LaunchLines, Readers) {
  struct Case {
    const char* name;
    const char* text;
    int program, key, twi;
    std::string programValue, keyValue;
    bool twiOn;
  } cases[] = {
      {"all present", "[RIVorovu]\r\nInitialProgram=#Notes\r\nSessionsharingKey=abc\r\nTWIMode=On\r\n", 0, 0, 0,
       "#Notes", "abc", true},
      {"not a launch file", "[Desktop]\nInitialProgram=#x\n", 2, 2, 2, "", "", false},
      {"absent keys", "[RIVorovu]\n", 1, 0, 1, "", "", false},
      {"empty values", "[RIVorovu]\nInitialProgram=\nSessionsharingKey=\nTWIMode=\n", 1, 1, 1, "", "", false},
      {"TWIMode on in another case", "[RIVorovu]\ntwimode=on\n", 1, 0, 0, "", "", false},
      {"key inside another value", "[RIVorovu]\nTitle=InitialProgram=#x\n", 1, 0, 1, "", "", false},
      {"last line without line feed", "[RIVorovu]\nInitialProgram=#Mail", 0, 0, 1, "#Mail", "", false},
  };
  for (const auto& c : cases) {
    std::string program, key;
    bool on = false;
    EXPECT_EQ(getInitialProgramFromRXPLines(c.text, &program), c.program) << c.name;
    EXPECT_EQ(getSessionSharingKeyFromRXPLines(c.text, &key), c.key) << c.name;
    EXPECT_EQ(getTWIMode(c.text, &on), c.twi) << c.name;
    EXPECT_EQ(program, c.programValue) << c.name;
    EXPECT_EQ(key, c.keyValue) << c.name;
    EXPECT_EQ(on, c.twiOn) << c.name;
  }
  std::string out;
  EXPECT_EQ(getInitialProgramFromRXPLines(nullptr, &out), 1);
  EXPECT_EQ(getSessionSharingKeyFromRXPLines("[RIVorovu]", nullptr), 1);
}

// The file is read once into a record the later lookups use: each answer
// still follows the text asked about, also when a text of the same size
// differs in one byte, and the first line of a key wins in any case.
TEST(LaunchLines, LookupsFollowTheTextTheyAreGiven) {
  struct Case {
    const char* name;
    std::string text, key;
    std::optional<std::string> value;
    bool launchFile;
  } cases[] = {
      {"first line wins", "[RIVorovu]\nA=1\na=2\n", "A", "1", true},
      {"any case", "[rivOROVU]\nTwiMode=On\n", "TWIMODE", "On", true},
      {"same size, one byte changed", "[RIVorovu]\nA=1\na=3\n", "a", "1", true},
      {"same size, key gone", "[RIVorovu]\nB=1\na=3\n", "A", "3", true},
      {"value holds =", "[Desktop]\r\nX=a=b\r\n", "X", "a=b", false},
      {"key with = is matched as text", "[Desktop]\nX=a=b\n", "X=a", "b", false},
      {"empty key", "=v\n", "", "v", false},
      {"CR ends a line", "K=1\rL=2", "L", "2", false},
      {"section name in a value", "Title=[RIVorovu]", "Title", "[RIVorovu]", true},
      {"absent", "[RIVorovu]\n", "A", std::nullopt, true},
  };
  for (int round = 0; round < 2; ++round)
    for (const auto& c : cases) {
      EXPECT_EQ(RXP_findValue(c.text, c.key), c.value) << c.name;
      EXPECT_EQ(RXP_isLaunchFile(c.text), c.launchFile) << c.name;
    }
}

TEST(LaunchLines, InitialProgramAfterTheHashAndTheSharingKey) {
  struct Case {
    const char* text;
    std::optional<std::string> program;
  } cases[] = {
      {"[RIVorovu]\nInitialProgram=#Notes Pad\n", "Notes Pad"},
      {"[RIVorovu]\nInitialProgram=Notes\n", std::nullopt},
      {"[RIVorovu]\nInitialProgram=Notes#\n", std::nullopt},
      {"[RIVorovu]\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(RXPEngineBridge::getInitialProgram(c.text), c.program) << c.text;
  EXPECT_EQ(RXPEngineBridge::getSessionSharingKey("[RIVorovu]\nA=1\n"), std::nullopt);
  EXPECT_EQ(RXPEngineBridge::getSessionSharingKey("[RIVorovu]\nSessionsharingKey=k1\n"), "k1");
}

TEST(LaunchLines, InitialProgramInTheHostCodePage) {
  std::string program;
  ASSERT_EQ(getInitialProgramFromRXPLines("[RIVorovu]\nInitialProgram=#Caf\xc3\xa9\n", &program, 1252), 0);
  EXPECT_EQ(program, "#Caf\xe9");
}

}  // namespace
