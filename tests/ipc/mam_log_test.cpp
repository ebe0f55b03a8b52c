// The managed-app library log: which entries reach the console and the
// trace file, the line forms, and that the file is never made.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include "ipc/wrap_lib_log.h"
#include "platform/host_paths.h"
#include "support/temp_dir.h"

namespace {

using namespace ipc;

// Fixture that collects console lines through the hook returned by wrapLibConsole(). The hook
// pushes into a plain vector without a lock, so tests that log from several threads at once must
// use entries that stay off the console.
class MamLog : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    wrapLibConsole() = [this](const std::string& line) { console.push_back(line); };
  }
  void TearDown() override {
    // The hook captures this, so it is cleared before the fixture goes away.
    wrapLibConsole() = nullptr;
    TempDirTest::TearDown();
  }
  std::filesystem::path placeTraceFile() {
    auto file = platform::HostPaths::temporary() / kTraceLogFileName;
    // Opening the stream creates an empty file and the temporary closes it at once. A test that
    // expects file output calls this before logging.
    std::ofstream(file).flush();
    return file;
  }
  std::vector<std::string> fileLines(const std::filesystem::path& file) {
    std::string all = testsupport::TempDir::read(file);
    std::vector<std::string> lines;
    size_t at = 0;
    // After the loop, at lies just past the last CR LF. For "a\r\nb\r\n" that is 6, the full size;
    // a trailing piece without CR LF leaves it short and fails the check below.
    for (size_t end; (end = all.find("\r\n", at)) != std::string::npos; at = end + 2) lines.push_back(all.substr(at, end - at));
    EXPECT_EQ(at, all.size()) << "every line ends with CR LF";
    return lines;
  }
  std::vector<std::string> console;
};

TEST_F(MamLog, RoutingByKindAndLevelAndTheLineForms) {
  auto file = placeTraceFile();
  EXPECT_EQ(LogHelper::getLogFileURL(), file) << "the trace file lies in the temporary folder itself";
  struct Case {
    int kind, level;
    // Trace entries reach both outputs at levels 1 and 2, only the file up to 5, and neither from
    // 6. Errors ignore the level: 9 still reaches both.
    bool toConsole, toFile;
  } cases[] = {
      {kWrapLibTrace, 1, true, true},     {kWrapLibTrace, 2, true, true},  {kWrapLibTrace, 3, false, true},
      {kWrapLibTrace, 5, false, true},    {kWrapLibTrace, 6, false, false}, {kWrapLibTrace, 7, false, false},
      {kWrapLibSilent, 1, false, false},  {kWrapLibError, 1, true, true},  {kWrapLibException, 1, true, true},
      {kWrapLibWarning, 1, true, true},   {kWrapLibError, 9, true, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + "," + std::to_string(c.level));
    console.clear();
    // The file grows across cases while the console list is cleared, so file output is judged by
    // the difference.
    size_t before = fileLines(file).size();
    // The level is passed first, but the line prints the kind first.
    WrapLibLogWrite(c.level, c.kind, nullptr, "M");
    EXPECT_EQ(console.size(), c.toConsole ? 1u : 0u);
    auto lines = fileLines(file);
    EXPECT_EQ(lines.size(), before + (c.toFile ? 1 : 0));
    std::string want = "[T1][" + std::to_string(c.kind) + "," + std::to_string(c.level) + "]: ";
    if (c.kind == kWrapLibError) want += "**ERROR** ";
    if (c.kind == kWrapLibException) want += "**EXCEPTION** ";
    if (c.kind == kWrapLibWarning) want += "WARNING: ";
    want += "M";
    if (c.toConsole && !console.empty()) { EXPECT_EQ(console[0], "ORV-WL" + want); }
    if (c.toFile && !lines.empty()) {
      static const std::regex stamp(R"(^\d\d-\d\d-\d{4} \d\d:\d\d:\d\d:\d{3}: )");
      EXPECT_TRUE(std::regex_search(lines.back(), stamp)) << lines.back();
      // The stamp takes 25 characters: 10 for the date, a space, 12 for the time with
      // milliseconds, and ": ".
      EXPECT_EQ(lines.back().substr(25), want);
    }
  }
  // The object's description and reason follow the prefix with nothing between.
  console.clear();
  WrapLibLogObject object{std::string("D"), std::string("R")};
  WrapLibLogWithError(kWrapLibError, &object, "M%d", 7);
  // A missing description adds nothing, so reason and message give "RE".
  WrapLibLogObject onlyReason{std::nullopt, std::string("R")};
  WrapLibLogWithError(kWrapLibException, &onlyReason, "%s", "E");
  WrapLibLog(2, "trace %s", "two");
  ASSERT_EQ(console.size(), 3u);
  EXPECT_EQ(console[0], "ORV-WL[T1][2,1]: **ERROR** DRM7");
  EXPECT_EQ(console[1], "ORV-WL[T1][3,1]: **EXCEPTION** RE");
  EXPECT_EQ(console[2], "ORV-WL[T1][1,2]: trace two");
  // Another thread has a number of its own.
  std::thread([] { WrapLibLog(1, "x"); }).join();
  ASSERT_EQ(console.size(), 4u);
  EXPECT_EQ(console[3].rfind("ORV-WL[T2][1,1]: x", 0), 0u) << console[3];
}

TEST_F(MamLog, WithoutATraceFileNothingIsCreated) {
  auto dir = platform::HostPaths::temporary();
  WrapLibLogWithError(kWrapLibError, nullptr, "an error");
  WrapLibLog(1, "a milestone");
  WrapLibLog(5, "detail");
  // Level 5 never goes to the console, which leaves the error and the milestone.
  EXPECT_EQ(console.size(), 2u);
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST_F(MamLog, ConcurrentAppendsKeepWholeLines) {
  auto file = placeTraceFile();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      // Level 4 goes to the file only, so the threads never touch the shared console vector.
      for (int i = 0; i < 50; ++i) WrapLibLog(4, "thread %d entry %d with some text to make it longer", t, i);
    });
  for (auto& t : threads) t.join();
  auto lines = fileLines(file);
  ASSERT_EQ(lines.size(), 200u);
  static const std::regex whole(R"(^\d\d-\d\d-\d{4} \d\d:\d\d:\d\d:\d{3}: \[T\d+\]\[1,4\]: thread \d entry \d+ with some text to make it longer$)");
  // Threads may interleave in any order; only the total, 4 × 50, and each line's wholeness are
  // checked.
  for (auto& l : lines) EXPECT_TRUE(std::regex_match(l, whole)) << l;
}

}  // namespace
