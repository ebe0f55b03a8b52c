// The shell's screens reached through the built application, as a user
// reaches them, against the test store's agent service: the launch pad's
// meeting popover, whose Join hands the meeting's URL on (no program here
// takes it, so the way to the meeting application shows), and a store's
// details, whose Duplicate adds a copy and whose Open logs on to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "app_run.h"
#include "platform/image.h"
#include "road_checks.h"
#include "support/temp_dir.h"
#include "support/test_store.h"

namespace {

using apptest::AppRun;

bool hasLine(const AppRun& r, const std::string& line) {
  return std::find(r.lines.begin(), r.lines.end(), line) != r.lines.end();
}

TEST(ShellScreensRoad, MeetingJoinAndTheDetailsDuplicateAndOpen) {
  testsupport::TempDir dir;
  testsupport::TestStore store;
  ASSERT_EQ(apptest::startAgentStore(store, dir, {}), "");
  dir.write("screens.drive",
            apptest::agentAddDrive(store.httpBase()) +
                "wait Accounts 30\nsettle 3\n"
                // The meeting popover: a number typed in groups, Join.
                "tap Meeting\nwait \"Meeting ID\" 10\nsettle 3\ntype meetingId 123456789\ntap Join\nsettle 2\n"
                "wait \"Get the App\" 5\nsnapshot meeting.png\ntapat 200 600\nsettle 2\n" +
                // The details: Duplicate, its editor saved as the copy.
                apptest::detailsDrive("My Apps") + "wait Duplicate 10\nsettle 3\n"
                "snapshot store-details.png\ntap Duplicate\nwait Save 10\nsettle 3\ntype \"User Name\" alice\n"
                "snapshot duplicate.png\ntap Save\nwait \"My Apps Copy\" 30\nsettle 3\nsnapshot duplicated.png\n"
                // Open on the copy logs on to it.
                "detail \"My Apps Copy\"\nwait Open 10\nsettle 3\ntap Open\nsettle 5\nquit\n");
  AppRun r = apptest::runAppIn(dir, "--add-account --drive screens.drive --screens . --timeout 120", false);
  ASSERT_EQ(r.status, 0) << r.all;
  EXPECT_TRUE(hasLine(r, "url: no program opens Confluo://JXLaunch?Action=Join&MeetingID=123456789")) << r.all;
  for (const char* png : {"meeting.png", "store-details.png", "duplicate.png", "duplicated.png"}) {
    SCOPED_TRACE(png);
    auto shot = platform::Image::load(dir / png);
    ASSERT_TRUE(shot);
    EXPECT_TRUE(apptest::notOneColour(*shot));
  }
  AppRun stores = apptest::runAppIn(dir, "--stores", false);
  EXPECT_TRUE(hasLine(stores, "name:    My Apps")) << stores.all;
  EXPECT_TRUE(hasLine(stores, "name:    My Apps Copy")) << stores.all;
  EXPECT_TRUE(hasLine(stores, "lastUsedStore:    My Apps Copy")) << stores.all;
  // Open logged on again: the copy's logon is the last enumeration.
  auto log = apptest::requests(store);
  EXPECT_GE(std::count(log.begin(), log.end(), "POST /agent/enum"), 2) << testing::PrintToString(log);
}

}  // namespace
