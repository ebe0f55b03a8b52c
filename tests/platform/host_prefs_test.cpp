/*
 * Tests the preference store mostly by writing through one HostPrefs object and reading through a
 * freshly opened one, so that what is checked is the file and not memory. Outside a batch each
 * change goes to disk at once, by way of a temporary file renamed over the old one. A hook called
 * just before that rename lets the tests count writes or stop the process at that point. The hook
 * is shared by all stores and has to be cleared after use.
 */
#include "platform/host_prefs.h"

#include <gtest/gtest.h>

#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/atomic_file.h"
#include "platform/host_paths.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

using testsupport::TempDirTest;

class HostPrefsTest : public TempDirTest {};

TEST_F(HostPrefsTest, TypedValuesSurviveAReopen) {
  auto file = tmp / "prefs.json";
  {
    auto prefs = HostPrefs::openFile(file);
    prefs->setString("settings_name", "Kim \"K\" Lee");
    prefs->setInteger("settings_count", -42);
    prefs->setBool("settings_flag", true);
    prefs->setReal("settings_scale", 1.5);
    prefs->setData("blob", {0, 1, 2, 255});
    prefs->set("list", HostPrefs::Json::array({"a", "b"}));
    EXPECT_EQ(prefs->lastError(), "");
  }
  // The writing object is gone by now, so these values can come only from the file.
  auto prefs = HostPrefs::openFile(file);
  EXPECT_EQ(prefs->string("settings_name"), "Kim \"K\" Lee");
  EXPECT_EQ(prefs->integer("settings_count"), -42);
  EXPECT_TRUE(prefs->boolean("settings_flag"));
  EXPECT_DOUBLE_EQ(prefs->real("settings_scale"), 1.5);
  EXPECT_EQ(prefs->data("blob"), (std::vector<uint8_t>{0, 1, 2, 255}));
  EXPECT_EQ((*prefs->value("list"))[1], "b");
  EXPECT_EQ(prefs->string("missing", "fallback"), "fallback");
  // The fallback covers a value of the wrong type as well as a missing key.
  EXPECT_EQ(prefs->integer("settings_name", 7), 7) << "a non-numeric string is not a number";

  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(HostPrefsTest, IntegerOfAFileNumberBeyondTheRangeSaturates) {
  // Both large values lie far outside int64_t, whose maximum is about 9.2e18, and converting such
  // a double directly is undefined in C++. They are clamped to the nearest limit, while -2.75
  // simply loses its fraction and becomes -2.
  auto file = tmp.write("wide.json", R"({"big": 3.3e31, "small": -1e300, "fraction": -2.75})");
  auto prefs = HostPrefs::openFile(file);
  EXPECT_EQ(prefs->integer("big"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(prefs->integer("small"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(prefs->integer("fraction"), -2);
}

TEST_F(HostPrefsTest, RemoveAndClearPersist) {
  auto file = tmp / "prefs.json";
  auto prefs = HostPrefs::openFile(file);
  prefs->setInteger("a", 1);
  prefs->setInteger("b", 2);
  prefs->remove("a");
  // Read through a second object while the first is still open, which shows that the removal was
  // written at once.
  EXPECT_EQ(HostPrefs::openFile(file)->keys(), std::vector<std::string>{"b"});
  prefs->clear();
  EXPECT_TRUE(HostPrefs::openFile(file)->keys().empty());
}

TEST_F(HostPrefsTest, ACrashBetweenWriteAndRenameKeepsTheOldValues) {
  auto file = tmp / "prefs.json";
  HostPrefs::openFile(file)->setString("key", "old");

  // The child dies right after the new contents are complete on disk but
  // before they replace the file.
  EXPECT_EXIT(
      {
        setBeforeRenameHookForTesting([](const std::filesystem::path&) { ::_exit(3); });
        HostPrefs::openFile(file)->setString("key", "new");
        ::_exit(0);
      },
      ::testing::ExitedWithCode(3), "");

  // The hook was installed in the child process, so writes in this process still complete their
  // rename.
  auto prefs = HostPrefs::openFile(file);
  EXPECT_EQ(prefs->string("key"), "old");
  // A leftover temporary file is no error for the next reader; the old file was never touched.
  EXPECT_EQ(prefs->lastError(), "");
  prefs->setString("key", "newer");
  EXPECT_EQ(HostPrefs::openFile(file)->string("key"), "newer");
  // The crashed write's temporary file was cleaned up.
  int leftovers = 0;
  for (const auto& entry : std::filesystem::directory_iterator(tmp.path()))
    if (entry.path().filename().string().find(".tmp-") != std::string::npos) ++leftovers;
  EXPECT_EQ(leftovers, 0);
}

TEST_F(HostPrefsTest, ABatchWritesOnceWhenItsLastScopeEnds) {
  auto file = tmp / "prefs.json";
  auto prefs = HostPrefs::openFile(file);
  int writes = 0;
  // One call of the hook stands for one write to disk, as it runs just before each rename.
  setBeforeRenameHookForTesting([&](const std::filesystem::path&) { ++writes; });
  {
    HostPrefs::Batch outer(*prefs);
    prefs->setInteger("a", 1);
    {
      HostPrefs::Batch inner(*prefs);
      prefs->setString("b", "two");
      prefs->remove("a");
      prefs->setBool("c", true);
    }
    EXPECT_EQ(writes, 0) << "an inner batch leaves the write to the outer one";
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(prefs->string("b"), "two") << "readers see the batch's changes at once";
  }
  EXPECT_EQ(writes, 1);
  auto reread = HostPrefs::openFile(file);
  // Key "a" was both set and removed within the batch, so it never reaches the file.
  EXPECT_EQ(reread->keys(), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(reread->string("b"), "two");
  { HostPrefs::Batch unchanged(*prefs); }
  EXPECT_EQ(writes, 1) << "a batch without changes writes nothing";
  prefs->setInteger("d", 4);
  EXPECT_EQ(writes, 2) << "outside a batch each change is written";
  // The lambda refers to a local variable by reference, so it must not stay installed once this
  // test returns.
  setBeforeRenameHookForTesting(nullptr);
}

TEST_F(HostPrefsTest, AnUnreadableFileIsSetAsideAndReported) {
  auto file = tmp.write("prefs.json", "{ not json");
  auto prefs = HostPrefs::openFile(file);
  EXPECT_TRUE(prefs->keys().empty());
  EXPECT_NE(prefs->lastError(), "");
  // The contents are kept under a new name, so the next save cannot destroy what the user might
  // still recover.
  EXPECT_EQ(testsupport::TempDir::read(tmp / "prefs.json.corrupt"), "{ not json");
}

TEST_F(HostPrefsTest, DomainsAreSeparateFilesUnderTheLibrary) {
  HostPrefs::domain("com.orvane.portivo").setString("k", "app");
  HostPrefs::domain("group.com.orvane.portivo").setString("k", "group");
  EXPECT_EQ(&HostPrefs::standard(), &HostPrefs::domain("com.orvane.portivo"));
  // Dropping the open domains forces the reads below to load from disk; without it they could be
  // answered from memory.
  HostPrefs::resetDomainsForTesting();
  EXPECT_EQ(HostPrefs::standard().string("k"), "app");
  EXPECT_EQ(HostPrefs::domain("group.com.orvane.portivo").string("k"), "group");
  EXPECT_TRUE(std::filesystem::exists(tmp / "Library/Preferences/com.orvane.portivo.json"));
}

TEST_F(HostPrefsTest, InMemoryStoreTouchesNoFile) {
  auto prefs = HostPrefs::inMemory();
  prefs->setInteger("n", 5);
  EXPECT_EQ(prefs->integer("n"), 5);
  // An empty path marks a store that has no file behind it.
  EXPECT_TRUE(prefs->file().empty());
}

TEST_F(HostPrefsTest, PathsLiveUnderTheDataRoot) {
  EXPECT_EQ(HostPaths::documents(), tmp / "Documents");
  EXPECT_EQ(HostPaths::library(), tmp / "Library");
  EXPECT_EQ(HostPaths::caches(), tmp / "Library/Caches");
  // The directory exists on disk as well, so callers can create files there without making it
  // first.
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "Library/Caches"));
}

}  // namespace
}  // namespace platform
