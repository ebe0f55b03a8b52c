/*
 * Runs the whole logger against a temporary directory: stored settings, level filtering, CSV
 * files, rotation, cleanup and the zipped support bundle. Messages go in through OrvLog and are
 * judged by what reaches the disk, which is why tests call OrvLogFlush before they read a log
 * file. Python's csv module and unzip act as independent readers, so a mistake shared by the
 * writer and its own parser cannot hide. The settings live in HostPrefs, and several tests rely on
 * the first-run defaults being in force.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "platform/host_paths.h"
#include "platform/host_prefs.h"
#include "runtime/log/orv_log.h"
#include "runtime/log/orv_log_backend.h"
#include "support/peer.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Returns the command's standard output, or an empty string if it could not be started. A failure
// adds the raw wait status, so on Linux an exit code of 1 shows as 256.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = ::pclose(p);
  if (status != 0) out += "\n<exit " + std::to_string(status) + ">";
  return out;
}

fs::path diagnostics() { return platform::HostPaths::privateFiles() / "OrvaneLogs" / "Diagnostics"; }

std::vector<fs::path> logFiles() {
  std::vector<fs::path> v;
  std::error_code ec;
  // With the error code overload a missing directory gives an empty list instead of an exception.
  for (const auto& e : fs::directory_iterator(diagnostics(), ec)) v.push_back(e.path());
  // Directory order is unspecified. Sorting by name puts time-stamped files in order of age, and
  // the rotation test takes the last one as the newest.
  std::sort(v.begin(), v.end());
  return v;
}

// Every row of every log file, parsed by Python's csv module.
json parseCsv(const fs::path& file) {
  // The script goes two levels up from the log file, outside the Diagnostics directory, so that it
  // is not counted as a log.
  fs::path script = file.parent_path().parent_path() / "parse.py";
  FILE* f = std::fopen(script.c_str(), "w");
  std::fputs("import csv,json,sys\n"
             "with open(sys.argv[1], newline='') as f: print(json.dumps(list(csv.reader(f))))\n",
             f);
  // Closing flushes the script to disk before Python opens it.
  std::fclose(f);
  std::string out = run("python3 '" + script.string() + "' '" + file.string() + "'");
  fs::remove(script);
  // With exceptions off, bad output gives a discarded value, which then fails the caller's
  // is_array check and is not thrown from here.
  return json::parse(out, nullptr, false);
}

class LogTest : public testsupport::TempDirTest {
 protected:
  // This also runs when an ASSERT ends a test early, so a manual clock does not stay installed for
  // the next test.
  void TearDown() override {
    platform::setClock(nullptr);
    testsupport::TempDirTest::TearDown();
  }
};

TEST_F(LogTest, FirstRunWritesDefaults) {
  // The first message is what sets the logger up. The same defaults must then show in three
  // places: the stored preferences, the getters and the live file logger.
  OrvLog("Main", 4, 1, __FILE__, __func__, __LINE__, "first");
  auto& p = platform::HostPrefs::standard();
  EXPECT_TRUE(p.boolean("orvLoggerInitialized"));
  EXPECT_EQ(p.integer("orvLoggerDictKeyLogLevel"), 4);
  EXPECT_EQ(p.integer("orvLoggerDictKeyMode"), 3);
  EXPECT_EQ(p.integer("orvLoggerDictKeyMaxFileSize"), 2);
  EXPECT_EQ(p.integer("orvLoggerDictKeyMaxFileCount"), 5);
  EXPECT_TRUE(p.boolean("orvLoggerDictKeyLogEnabled"));
  EXPECT_EQ(OrvLogGetLogLevel(), 4);
  EXPECT_EQ(OrvLogGetLoggingMode(), 3);
  EXPECT_EQ(OrvLogGetMaxLogFileSizeInMB(), 2);
  EXPECT_EQ(OrvLogGetMaxLogFileCount(), 5);
  auto* backend = OrvLogManager::current()->backendWrapper();
  EXPECT_EQ(backend->fileLogger()->maximumFileSize(), 2u * 1048576u);
  EXPECT_EQ(backend->fileLogger()->logFileManager().maximumNumberOfLogFiles(), 5);
}

TEST_F(LogTest, StoredSettingsAreReadBack) {
  auto& p = platform::HostPrefs::standard();
  // The flag marks the settings as already written, so they must be read and not replaced. Each
  // number differs from its first-run default (4, 3, 2 and 5), which makes a fall back to the
  // defaults visible.
  p.setBool("orvLoggerInitialized", true);
  p.setInteger("orvLoggerDictKeyLogLevel", 7);
  p.setInteger("orvLoggerDictKeyMode", 1);
  p.setInteger("orvLoggerDictKeyMaxFileSize", 3);
  p.setInteger("orvLoggerDictKeyMaxFileCount", 2);
  p.setBool("orvLoggerDictKeyLogEnabled", true);
  EXPECT_EQ(OrvLogGetLogLevel(), 7);
  EXPECT_EQ(OrvLogGetLoggingMode(), 1);
  EXPECT_EQ(OrvLogGetMaxLogFileSizeInMB(), 3);
  EXPECT_EQ(OrvLogGetMaxLogFileCount(), 2);
}

TEST_F(LogTest, SettersClampAndPersist) {
  // Each row drives one setter and its getter through function pointers, then checks that the
  // stored preference holds the clamped value and not the requested one. The limits are 0 to 15
  // for the level, 8 for the file count and 5 for the size in MB.
  struct {
    void (*set)(int);
    int (*get)();
    const char* key;
    int value;
    int expected;
  } cases[] = {
      {OrvLogSetLogLevel, OrvLogGetLogLevel, "orvLoggerDictKeyLogLevel", 20, 15},
      {OrvLogSetLogLevel, OrvLogGetLogLevel, "orvLoggerDictKeyLogLevel", -3, 0},
      {OrvLogSetMaxLogFileCount, OrvLogGetMaxLogFileCount, "orvLoggerDictKeyMaxFileCount", 12, 8},
      {OrvLogSetMaxLogFileSizeInMB, OrvLogGetMaxLogFileSizeInMB, "orvLoggerDictKeyMaxFileSize", 9, 5},
      {OrvLogSetLoggingMode, OrvLogGetLoggingMode, "orvLoggerDictKeyMode", 8, 3},  // no known bit: unchanged
      {OrvLogSetLoggingMode, OrvLogGetLoggingMode, "orvLoggerDictKeyMode", 1, 1},
  };
  for (const auto& c : cases) {
    c.set(c.value);
    EXPECT_EQ(c.get(), c.expected) << c.key << " " << c.value;
    EXPECT_EQ(platform::HostPrefs::standard().integer(c.key), c.expected) << c.key;
  }
  auto* backend = OrvLogManager::current()->backendWrapper();
  // The setters must also reach the running file logger, with megabytes turned into bytes.
  EXPECT_EQ(backend->fileLogger()->maximumFileSize(), 5u * 1048576u);
  EXPECT_EQ(backend->fileLogger()->logFileManager().maximumNumberOfLogFiles(), 8);
  EXPECT_FALSE(OrvLogDispatcher::shared().hasLogger(backend->ttyLogger()));  // mode 1: file only
  EXPECT_TRUE(OrvLogDispatcher::shared().hasLogger(backend->fileLogger()));
}

TEST_F(LogTest, LevelAndCategoryGate) {
  struct {
    int managerLevel, level, category;
    // Three rules meet here. The level may not exceed the manager's level; 0, -1 and 16 are
    // refused even with the manager at 15; and category 1 stops at level 5, so level 6 passes at
    // manager level 15 only in category 2.
    bool written;
  } cases[] = {
      {15, 6, 1, false}, {15, 15, 1, false}, {15, 6, 2, true},  {6, 6, 2, true},  {5, 6, 2, false},
      {4, 5, 1, false},  {4, 4, 1, true},    {15, 5, 1, true},  {15, 0, 2, false}, {15, -1, 2, false},
      {15, 16, 2, false},
  };
  OrvLogSetLoggingMode(1);
  int i = 0;
  for (const auto& c : cases) {
    OrvLogSetLogLevel(c.managerLevel);
    OrvLog("Gate", c.level, c.category, "f.cpp", "fn", 1, "case-%d", i++);
  }
  OrvLogFlush();
  auto files = logFiles();
  // Even with some messages refused, the accepted ones share a single file.
  ASSERT_EQ(files.size(), 1u);
  std::string text = testsupport::TempDir::read(files[0]);
  i = 0;
  for (const auto& c : cases) {
    // The quotes around the text keep case-1 from matching inside case-10.
    std::string needle = "\"case-" + std::to_string(i) + "\"";
    EXPECT_EQ(text.find(needle) != std::string::npos, c.written)
        << "manager " << c.managerLevel << " level " << c.level << " category " << c.category;
    ++i;
  }
}

TEST_F(LogTest, CsvRowsSurviveQuotesCommasAndNewlines) {
  PORTIVO_REQUIRE_PROGRAM("python3");
  OrvLogSetLoggingMode(1);
  // These texts hold what can break a CSV row: separators, quotes, both kinds of line end, a lone
  // quote and an empty field.
  const std::vector<std::string> messages = {
      "Hello",
      "say \"hi\", then leave",
      "two\nlines, and a \"quote\"\r\nand more",
      "\"",
      "",
      "trailing comma,",
      "100% done",
  };
  // The text is passed as an argument to %s, so the percent sign in "100% done" is not taken for a
  // placeholder. The file name has a comma of its own and needs quoting too.
  for (const auto& m : messages) OrvLog("Main", 4, 1, "dir/file,odd.cpp", "-[A b:]", 42, "%s", m.c_str());
  OrvLog("Obj", 3, 1, "f.cpp", "fn", 7, "object %@ count %d", "desc", 3);
  // Joining before the flush makes sure the worker's message has been logged, and that it is the
  // last row.
  std::thread([] { OrvLog("Worker", 2, 1, "w.cpp", "work", 9, "from a worker"); }).join();
  OrvLogFlush();

  auto files = logFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename().string().rfind("OrvLog_", 0), 0u);
  EXPECT_EQ(files[0].extension(), ".csv");
  struct stat st{};
  ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
  // The log may be read and written by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  json rows = parseCsv(files[0]);
  ASSERT_TRUE(rows.is_array()) << rows;
  // The three extra rows are the header, the object message and the worker's message: 7 + 3 = 10.
  ASSERT_EQ(rows.size(), messages.size() + 3);
  EXPECT_EQ(rows[0], json({"Timestamp", "Module", "Message Class (Log Level)", "Message", "Application state",
                           "Thread ID", "App", "File", "Function", "Line"}));
  for (size_t i = 0; i < messages.size(); ++i) {
    const json& r = rows[i + 1];
    // An unquoted comma would split a field and change this count, so it is checked before the
    // columns are read by index.
    ASSERT_EQ(r.size(), 10u) << r;
    EXPECT_EQ(r[1], "Main");
    EXPECT_EQ(r[2], "INFO (4)");
    EXPECT_EQ(r[3], messages[i]);
    EXPECT_EQ(r[4], "Active");
    EXPECT_EQ(r[7], "dir/file,odd.cpp");
    EXPECT_EQ(r[8], "-[A b:]");
    EXPECT_EQ(r[9], "42");
    std::string stamp = r[0];
    // " yyyy-MM-ddTHH:mm:ss.SSS+zzzz "
    EXPECT_EQ(stamp.size(), 30u) << stamp;
    EXPECT_EQ(stamp.front(), ' ');
    EXPECT_EQ(stamp[11], 'T');
    EXPECT_EQ(stamp[20], '.');
  }
  EXPECT_EQ(rows[messages.size() + 1][3], "object desc count 3");
  EXPECT_EQ(rows[messages.size() + 1][2], "WARNING (3)");
  EXPECT_EQ(rows[messages.size() + 2][4], "-");  // not the main thread
  EXPECT_EQ(rows[messages.size() + 2][2], "ERROR (2)");
}

TEST_F(LogTest, RotationKeepsBoundedFilesOfBoundedSize) {
  platform::ManualClock clock;
  platform::setClock(&clock);
  OrvLogSetLoggingMode(1);
  // At 150 KB a message, 13 fit into 2 MB, so 160 messages need at least 13 files. That is well
  // past the number kept, so old files must be deleted along the way.
  const std::string big(150 * 1024, 'x');
  // 24 MB in all: enough for a dozen files at 2 MB.
  for (int i = 0; i < 160; ++i) {
    // The stamp in a file name counts whole seconds, so a step of one second gives each new file a
    // name of its own.
    clock.advanceMs(1000);
    OrvLog("Big", 4, 1, "f.cpp", "fn", i, "%d %s", i, big.c_str());
    OrvLogFlush();  // file names come from the clock as the writer sees it
  }
  OrvLogFlush();
  auto files = logFiles();
  // The current file and at most five older ones.
  EXPECT_EQ(files.size(), 6u);
  std::string header = "Timestamp,Module,Message Class (Log Level),Message,Application state,Thread ID,App,File,"
                       "Function,Line\n";
  for (const auto& f : files) {
    EXPECT_LE(fs::file_size(f), 2u * 1048576u) << f;
    std::string text = testsupport::TempDir::read(f);
    // Every file must start with its own header, including those begun by rotation.
    EXPECT_EQ(text.substr(0, header.size()), header) << f;
  }
  // The newest file holds the last message.
  std::string newest = testsupport::TempDir::read(files.back());
  EXPECT_NE(newest.find("\"159 x"), std::string::npos);
}

TEST_F(LogTest, DeleteOldLogFilesKeepsCurrentPlusMaximum) {
  // The blanks and newline around the name are trimmed, so this manager works on the same
  // directory as the real diagnostics log.
  OrvLogFileManager manager("  Diagnostics \n", 1, "App");
  // Nothing has been logged in this test, so the directory has to be created before files can be
  // put in it.
  fs::create_directories(manager.logsDirectoryPath());
  EXPECT_EQ(manager.logsDirectoryPath(), diagnostics());
  manager.setMaximumNumberOfLogFiles(5);
  std::vector<fs::path> made;
  for (int i = 0; i < 8; ++i) {
    fs::path p = manager.logsDirectoryPath() / ("old" + std::to_string(i) + ".csv");
    FILE* f = std::fopen(p.c_str(), "w");
    std::fclose(f);
    // Explicit times one second apart fix the order of age. Files made in quick succession could
    // otherwise carry equal times.
    struct timespec times[2] = {{1000 + i, 0}, {1000 + i, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
    made.push_back(p);
  }
  manager.deleteOldLogFiles();
  // old7 is the newest (current); old6..old2 stay; old1 and old0 go.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(fs::exists(made[static_cast<size_t>(i)]), i >= 2) << i;
  // A maximum of 0 turns the cleanup off: the six files left by the first pass all stay.
  manager.setMaximumNumberOfLogFiles(0);
  manager.deleteOldLogFiles();
  EXPECT_EQ(logFiles().size(), 6u);
  OrvLogFileManager unnamed("", 0, "");
  EXPECT_EQ(unnamed.loggerName(), "DefaultLogger");
}

TEST_F(LogTest, SupportBundleIsAValidZip) {
  PORTIVO_REQUIRE_PROGRAM("unzip");
  OrvLog("Main", 4, 1, "f.cpp", "fn", 1, "bundle me");
  OrvLogManager::setBundleInfo("Portivo", "1.2", "345");
  // The value comes first and the key second; they appear in the bundle as "Store :
  // store.example". An empty key or a null value is refused.
  EXPECT_TRUE(OrvLogManager::addStringToSupportBundle("store.example", "Store"));
  EXPECT_FALSE(OrvLogManager::addStringToSupportBundle("x", ""));
  EXPECT_FALSE(OrvLogManager::addStringToSupportBundle(nullptr, "k"));
  EXPECT_TRUE(OrvLogManager::addDictionaryToSupportBundle(json{{"Mode", "tablet"}}));

  base::Error error;
  EXPECT_TRUE(OrvLogManager::writeConfigInfoToSupportBundle(std::string("notes"), "notes.txt", &error));
  // This name already has the OrvLog_ prefix, so it must not get a second one, while notes.txt is
  // stored as OrvLog_notes.txt.
  EXPECT_TRUE(OrvLogManager::writeConfigInfoToSupportBundle(std::string("again"), "OrvLog_again.txt", &error));
  EXPECT_TRUE(OrvLogManager::writeConfigInfoToSupportBundle(json{{"a", 1}, {"b", json::array({"x"})}}, "cfg.plist",
                                                            &error));
  struct {
    OrvLogConfigInfo data;
    const char* name;
    long code;
  } failures[] = {{std::monostate{}, "x", 103}, {json(5), "x", 101}, {std::string("t"), nullptr, 102}};
  for (const auto& f : failures) {
    // A fresh error for each case, so that a code left by an earlier failure cannot satisfy the
    // check.
    base::Error e;
    EXPECT_FALSE(OrvLogManager::writeConfigInfoToSupportBundle(f.data, f.name, &e));
    EXPECT_EQ(e.domain, "OrvLoggerErrorDomain");
    EXPECT_EQ(e.code, f.code);
  }
  fs::path logs = platform::HostPaths::privateFiles() / "OrvaneLogs";
  EXPECT_TRUE(fs::exists(logs / "OrvLog_notes.txt"));
  EXPECT_TRUE(fs::exists(logs / "OrvLog_again.txt"));
  EXPECT_FALSE(fs::exists(logs / "OrvLog_OrvLog_again.txt"));
  EXPECT_NE(testsupport::TempDir::read(logs / "OrvLog_cfg.plist").find("<key>a</key><integer>1</integer>"),
            std::string::npos);

  // No OrvLogFlush comes before this call, yet the archive must contain "bundle me", so creating
  // it has to bring pending messages to disk first.
  auto result = OrvLogManager::createZippedLogFiles();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ((*result)["orvCompressedLogFolderMimeType"], "application/zip");
  EXPECT_EQ((*result)["orvCompressedLogFolderName"], "OrvaneLogs.zip");
  std::string zip = (*result)["orvCompressedLogFolderPath"];
  EXPECT_EQ(zip, (platform::HostPaths::privateFiles() / "OrvaneLogs.zip").string());
  struct stat st{};
  ASSERT_EQ(::stat(zip.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::string test = run("unzip -t '" + zip + "'");
  EXPECT_NE(test.find("No errors detected"), std::string::npos) << test;
  // The -Z1 option prints bare entry names, one to a line, and -p below writes an entry's contents
  // to standard output.
  std::string listing = run("unzip -Z1 '" + zip + "'");
  EXPECT_NE(listing.find("OrvLog_AppInfo.txt"), std::string::npos) << listing;
  EXPECT_NE(listing.find("OrvLog_notes.txt"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Diagnostics/OrvLog_"), std::string::npos) << listing;
  std::string info = run("unzip -p '" + zip + "' OrvLog_AppInfo.txt");
  EXPECT_NE(info.find("Application: Portivo (1.2 (345))\n"), std::string::npos) << info;
  EXPECT_NE(info.find("OrvaneLogger SDK version: 2.2\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Store : store.example\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Mode : tablet\n"), std::string::npos) << info;
  // The quotes keep the shell from expanding the pattern, so unzip matches it against the entries
  // of the archive.
  std::string csv = run("unzip -p '" + zip + "' 'Diagnostics/*'");
  EXPECT_NE(csv.find("\"bundle me\""), std::string::npos);

  // Removal takes the same short name as writing did and adds the prefix itself.
  EXPECT_TRUE(OrvLogManager::removeConfigFileFromSupportBundleWithName("notes.txt", &error));
  EXPECT_FALSE(fs::exists(logs / "OrvLog_notes.txt"));
}

}  // namespace
