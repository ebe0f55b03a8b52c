// What a start on a long store list costs in system calls, under strace: the
// keychain was read twice a store (each store's password rule loaded and
// decrypted the whole file), the analytics file opened twice a store, and
// every open re-made each folder of its path from the root.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "app_run.h"
#include "platform/host_paths.h"
#include "platform/host_prefs.h"
#include "store/store.h"
#include "store/store_manager.h"
#include "support/temp_dir.h"

namespace {

constexpr int kStores = 1000;

// A home whose List holds count stores, as the store manager writes it.
void writeStores(const std::filesystem::path& home, int count) {
  platform::HostPaths::setRootForTesting(home);
  platform::HostPrefs::resetDomainsForTesting();
  Store::registerArchiveClasses();
  StoreManager manager;
  for (int i = 0; i < count; ++i) {
    Store s;
    s.name = "Store " + std::to_string(i);
    s.address = "https://store" + std::to_string(i) + ".example/Orvane/Store";
    s.user = "user" + std::to_string(i);
    ASSERT_TRUE(manager.addStore(s)) << i;
  }
  ASSERT_TRUE(manager.flushPendingWrite());
  platform::HostPrefs::resetDomainsForTesting();
}

TEST(StoreListStartCost, AStartOpensTheKeychainAndTheEventsOnceAndMakesNoFolderTwice) {
  testsupport::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(writeStores(dir / "home", kStores));
  const std::filesystem::path trace = dir / "start.strace";
  apptest::AppRun run = apptest::runAppIn(
      dir, "--headless", true,
      "strace -f -qq -e trace=open,openat,mkdir,mkdirat -o " + trace.string() +
          " env ASAN_OPTIONS=detect_leaks=0");
  ASSERT_EQ(run.status, 0) << run.all;

  std::ifstream in(trace);
  ASSERT_TRUE(in) << trace;
  // pid openat(AT_FDCWD, "PATH", ...) = N   /   pid mkdir("PATH", 0700) = -1 EEXIST ...
  const std::regex call(R"(^\d+\s+(open|openat|mkdir|mkdirat)\((?:AT_FDCWD, )?\"([^\"]*)\")");
  std::map<std::string, int> opened, made;
  size_t lines = 0;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, call)) continue;
    ++lines;
    std::string what = m[1], path = m[2];
    (what.rfind("mkdir", 0) == 0 ? made : opened)[path]++;
  }
  ASSERT_GT(lines, 0u) << "no calls traced";
  const std::string home = (dir / "home").string();
  EXPECT_EQ(opened[home + "/Library/Keychain/items.keychain"], 1);
  EXPECT_LE(opened[home + "/Library/Keychain/items.key"], 1);
  EXPECT_EQ(opened[home + "/Library/Analytics/events.jsonl"], 1);
  for (const auto& [path, times] : made) EXPECT_LE(times, 1) << path;

  // Each store's two events are there, in the one append.
  std::ifstream events(dir / "home/Library/Analytics/events.jsonl");
  int storeLines = 0;
  for (std::string line; std::getline(events, line);)
    if (line.find("\"Store Attribute\"") != std::string::npos) ++storeLines;
  EXPECT_EQ(storeLines, kStores);
}

// Values the start writes back unchanged (the feature flags, on their own
// thread) rewrote the whole keychain on every start.
TEST(StoreListStartCost, AStartOnAnUnchangedHomeRewritesNoKeychain) {
  testsupport::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(writeStores(dir / "home", 3));
  ASSERT_EQ(apptest::runAppIn(dir, "--headless", false).status, 0);
  const std::filesystem::path trace = dir / "again.strace";
  apptest::AppRun run = apptest::runAppIn(
      dir, "--headless", true,
      "strace -f -qq -e trace=rename,renameat,renameat2 -o " + trace.string() + " env ASAN_OPTIONS=detect_leaks=0");
  ASSERT_EQ(run.status, 0) << run.all;
  std::ifstream in(trace);
  ASSERT_TRUE(in) << trace;
  for (std::string line; std::getline(in, line);)
    EXPECT_EQ(line.find("/Library/Keychain/"), std::string::npos) << line;
}

}  // namespace
