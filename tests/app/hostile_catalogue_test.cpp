// Catalogues a hostile agent service sends, through the built application's
// store road: a folder path far deeper than any tree is read, a reply that
// breaks off before its announced length, one of 13 MB, garbage and an
// empty body. Each ends with a text that names its cause, never a crash
// (the suite runs under the sanitizers) nor a part taken for the whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app_run.h"
#include "road_checks.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"
#include "support/test_store.h"

namespace {

using apptest::AppRun;

std::vector<std::string> withPrefix(const AppRun& r, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& l : r.lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

// The agent service answering its enumeration with the catalogue of kind apps.
std::string startAgent(testsupport::TestStore& store, const testsupport::TempDir& dir, const std::string& apps) {
  return apptest::startAgentStore(store, dir, {"host=127.0.0.1:9", apps});
}

std::string deepLine() { return "tree: " + std::string(63 * 2, ' ') + "Deep [Deep]"; }

TEST(HostileCatalogueRoad, EachCatalogueEndsWithItsText) {
  struct Case {
    const char* apps;
    int status;
    // The one alert's text, or none.
    const char* alert;
  } cases[] = {
      {"deep", 0, nullptr},
      {"cut", 8, "alert: Account Error: The server's answer broke off before it was complete. Try again."},
      {"huge", 8, "alert: Account Error: The server's answer was far longer than any account sends, so it was refused."},
      {"garbage", 8, "alert: Account Error: The server's answer could not be read. Try again later."},
      {"empty", 8, "alert: Account Error: The server's answer could not be read. Try again later."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.apps);
    testsupport::TempDir dir;
    testsupport::TestStore store;
    ASSERT_EQ(startAgent(store, dir, std::string("apps=") + c.apps), "");
    auto answers = dir.write("good.json", "{\"username\": \"alice\", \"password\": \"secret\", \"domain\": \"corp\"}");
    AppRun r = apptest::runAppIn(dir, "--store " + store.httpBase() + " --answers " + answers.string() +
                                          " --timeout 120", false);
    EXPECT_EQ(r.status, c.status) << r.all;
    auto alerts = withPrefix(r, "alert: ");
    auto tree = withPrefix(r, "tree: ");
    if (c.alert) {
      ASSERT_EQ(alerts.size(), 1u) << r.all;
      EXPECT_EQ(alerts[0].rfind(c.alert, 0), 0u) << r.all;
      // Nothing of a failed reply is taken for the catalogue.
      EXPECT_TRUE(tree.empty()) << r.all;
    } else {
      EXPECT_TRUE(alerts.empty()) << r.all;
      // 63 folders, the app filed at the deepest level, and the other app.
      ASSERT_EQ(tree.size(), 65u) << r.all;
      for (size_t i = 0; i < 63; ++i) EXPECT_EQ(tree[i], "tree: " + std::string(i * 2, ' ') + "Level/");
      EXPECT_EQ(tree[63], deepLine());
      EXPECT_EQ(tree[64], "tree: Notepad [Notepad]");
    }
  }
}

}  // namespace

// The same catalogues met by the first logon of a new account from the
// editor: the alert names the cause; the deep tree fills the launch pad.
TEST(HostileCatalogueRoad, TheEditorsFirstLogonTellsEachCatalogue) {
  struct Case {
    const char* apps;
    // Drive lines after Save.
    const char* then;
  } cases[] = {
      {"deep", "wait Accounts 30\nsettle 3\ntap \"\u2630\"\nwait Notepad 10\nsnapshot end.png\n"},
      {"cut", "wait \"Account Error\" 60\nwait \"broke off before it was complete\" 1\nsnapshot end.png\nalert OK\n"},
      {"huge", "wait \"Account Error\" 60\nwait \"far longer than any account sends\" 1\nsnapshot end.png\nalert OK\n"},
      {"garbage", "wait \"Account Error\" 60\nwait \"answer could not be read\" 1\nsnapshot end.png\nalert OK\n"},
      {"empty", "wait \"Account Error\" 60\nwait \"answer could not be read\" 1\nsnapshot end.png\nalert OK\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.apps);
    testsupport::TempDir dir;
    testsupport::TestStore store;
    ASSERT_EQ(startAgent(store, dir, std::string("apps=") + c.apps), "");
    dir.write("add.drive", apptest::agentAddDrive(store.httpBase()) + c.then);
    AppRun r = apptest::runAppIn(dir, "--add-account --drive add.drive --screens . --timeout 90", true);
    EXPECT_EQ(r.status, 0) << r.all.substr(0, 6000);
    EXPECT_TRUE(std::filesystem::exists(dir / "end.png")) << r.all.substr(0, 6000);
  }
}

// A refresh whose reply breaks off keeps the catalogue shown before: the
// alert tells the cut, the launch pad still lists what it listed.
TEST(HostileCatalogueRoad, ACutRefreshKeepsTheCatalogue) {
  testsupport::TempDir dir;
  testsupport::TestStore store;
  ASSERT_EQ(startAgent(store, dir, "apps_then=cut"), "");
  dir.write("refresh.drive", apptest::agentAddDrive(store.httpBase()) + "wait Accounts 30\nsettle 3\n"
                                 "tap \"\u2630\"\nwait Notepad 30\nsettle 3\npull Notepad\n"
                                 "wait \"broke off before it was complete\" 30\nalert OK\nwait \"Unable to Update\" 30\nalert OK\n"
                                 "settle 3\nwait Notepad 5\nwait Tools 5\nsnapshot kept.png\n");
  AppRun r = apptest::runAppIn(dir, "--add-account --drive refresh.drive --screens . --timeout 90", true);
  EXPECT_EQ(r.status, 0) << r.all.substr(0, 6000);
  EXPECT_TRUE(std::filesystem::exists(dir / "kept.png")) << r.all.substr(0, 6000);
  auto log = apptest::requests(store);
  EXPECT_GE(std::count(log.begin(), log.end(), "POST /agent/enum"), 2) << testing::PrintToString(log);
}

// The store-services road: the resources list cut halfway is no shorter
// catalogue (it once passed as one app) but the cut, told.
TEST(HostileCatalogueRoad, AStoreServicesListCutHalfwayIsTold) {
  testsupport::TempDir dir;
  testsupport::TestStore store;
  testsupport::TestStoreOptions o;
  o.scenario = "demo";
  o.settings = {"host=127.0.0.1:9", "calculator=1", "broken=/resources=cut"};
  ASSERT_EQ(store.start(o, dir.path()), "");
  AppRun r = apptest::runAppIn(dir, "--store " + store.httpBase() + "/Orvane/Store --answers " +
                                        testsupport::sourcePath("samples/demo.answers").string() + " --timeout 120",
                               false);
  EXPECT_EQ(r.status, 8) << r.all;
  EXPECT_TRUE(withPrefix(r, "tree: ").empty()) << r.all;
  EXPECT_EQ(withPrefix(r, "alert: "),
            std::vector<std::string>{"alert: Account Error: The server's answer broke off before it was complete. Try again."})
      << r.all;
}
