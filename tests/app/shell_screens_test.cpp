// The shell's screens reached through the built application, as a user
// reaches them, against the test store's agent service: the launch pad's
// meeting popover, whose Join hands the meeting's URL on (no program here
// takes it, so the way to the meeting application shows), and a store's
// details, whose Duplicate adds a copy and whose Open logs on to it; the
// settings' mouse screen (the cursor's controller told when it opens and
// closes), Advanced and its documents row; the phone's forced store picker
// and its way to the account list; the connections menu of a seamless
// session whose host names its windows only (old commands).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>

#include "app_logs.h"
#include "app_run.h"
#include "ble_mouse_bus.h"
#include "platform/image.h"
#include "road_checks.h"
#include "support/peer.h"
#include "support/temp_dir.h"
#include "support/test_store.h"
#include "seamless_host.h"
#include "testhost_lib.h"

namespace {

using apptest::AppRun;

bool hasLine(const AppRun& r, const std::string& line) {
  return std::find(r.lines.begin(), r.lines.end(), line) != r.lines.end();
}

// The home's preferences: these settings, the log at level 6 in its files.
void preferences(const testsupport::TempDir& dir, nlohmann::json settings) {
  std::filesystem::create_directories(dir / "home" / "Library" / "Preferences");
  settings["settings_log_maxLogLevel"] = 6;
  settings["settings_log_logDestination"] = 1;
  dir.write("home/Library/Preferences/com.orvane.portivo.json", settings.dump());
}

// What the run's log files hold.
std::string logText(const testsupport::TempDir& dir) {
  return apptest::logFilesText(dir / "home" / "Library" / "Private" / "OrvaneLogs");
}

void expectScreens(const testsupport::TempDir& dir, std::initializer_list<const char*> pngs) {
  for (const char* png : pngs) {
    SCOPED_TRACE(png);
    auto shot = platform::Image::load(dir / png);
    ASSERT_TRUE(shot);
    EXPECT_TRUE(apptest::notOneColour(*shot));
  }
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

// The launch pad's settings: the mouse screen opened and closed (the
// cursor's controller hears both), then Advanced, whose long table stays
// inside the popover (advanced.png) and scrolls to its documents row.
TEST(ShellScreensRoad, TheMouseSettingsAdvancedAndItsDocumentsRow) {
  testsupport::TempDir dir;
  testsupport::TestStore store;
  ASSERT_EQ(apptest::startAgentStore(store, dir, {}), "");
  preferences(dir, {{"DOXDocsFeatureEnabled", true}});
  dir.write("settings.drive",
            apptest::agentAddDrive(store.httpBase()) +
                "wait Accounts 30\nsettle 3\n"
                // The settings button, top right.
                "tapat 969 22\nwait \"Bluetooth Mouse\" 10\nsettle 3\nsnapshot settings-root.png\n"
                "tap \"Bluetooth Mouse\"\nwait \"Pointer Speed\" 10\nsettle 3\nsnapshot mouse-settings.png\n"
                "tap Done\nsettle 3\n"
                "tapat 969 22\nwait Advanced 10\ntap Advanced\nwait \"Smart Card in Session\" 10\nsettle 3\n"
                "snapshot advanced.png\n"
                // Its last row, the documents settings, opens the accounts'
                // logon.
                "scroll \"Smart Card in Session\" up 3\nsettle 2\nsnapshot advanced-end.png\n"
                "tap Documents\nwait \"User name\" 10\nsettle 3\nsnapshot docs-settings.png\nquit\n");
  AppRun r = apptest::runAppIn(dir, "--add-account --drive settings.drive --screens . --timeout 120", false);
  ASSERT_EQ(r.status, 0) << r.all;
  expectScreens(dir, {"settings-root.png", "mouse-settings.png", "advanced.png", "advanced-end.png", "docs-settings.png"});
  std::string log = logText(dir);
  auto shown = log.find("Mouse settings shown; mouse not connected.");
  EXPECT_NE(shown, std::string::npos) << log;
  EXPECT_NE(log.find("Mouse settings closed; mouse not connected.", shown == std::string::npos ? 0 : shown),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Clicked Docs Settings."), std::string::npos) << log;
  EXPECT_EQ(log.find("No documents settings screen to show."), std::string::npos) << log;
  // The table ends at the popover's bottom: below it the launch pad shows
  // (its dark background), not the table's white rows.
  auto shot = platform::Image::load(dir / "advanced.png");
  ASSERT_TRUE(shot);
  const uint8_t* below = shot->pixel(850, 700);
  EXPECT_LT(int(below[0]) + below[1] + below[2], 300);
}

// Pixels that differ between two screens in the rectangle x0..x1, y0..y1.
int differing(const platform::Image& a, const platform::Image& b, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += !std::equal(a.pixel(x, y), a.pixel(x, y) + 3, b.pixel(x, y));
  return n;
}

// The Bluetooth mouse connected (BlueZ's mock daemon on a system bus of
// the test's own): the mouse settings, opened from the welcome's settings,
// tell the mouse's controller so, which shows its cursor; on the phone the
// bar shows the mouse's icon, gone with the mouse.
TEST(ShellScreensRoad, TheMouseSettingsShowTheConnectedMouse) {
  PORTIVO_REQUIRE_PROGRAM("dbus-daemon");
  for (const char* idiom : {"phone", "pad"}) {
    SCOPED_TRACE(idiom);
    testsupport::TempDir dir;
    apptest::BleMouseBus bus;
    ASSERT_EQ(bus.start(dir, true), "");
    testsupport::PeerProcess& mouse = bus.mouse;
    testsupport::PeerProcess app;
    preferences(dir, {{"settings_allow_Q9_mouse", true}});
    dir.write("mouse.drive", "wait \"Add Account\" 10\nmouse connected 60\ntap Settings\nwait \"Bluetooth Mouse\" 10\n"
                             "settle 3\ntap \"Bluetooth Mouse\"\nwait \"Pointer Speed\" 10\nsettle 3\n"
                             "snapshot mouse-connected.png\nmouse gone 30\nsettle 3\nsnapshot mouse-gone.png\nquit\n");
    testsupport::PeerOptions o;
    o.argv = {PORTIVO_APP_BINARY, "--idiom", idiom, "--drive", "mouse.drive", "--screens", ".", "--timeout", "120"};
    o.workingDirectory = dir.path();
    o.extraEnv = {"PORTIVO_HOME=" + (dir / "home").string(), bus.env()};
    o.readyText = "drive: ";
    ASSERT_EQ(app.start(o), "");
    // Its moves played, the mouse goes.
    if (app.waitForOutput("drive: mouse gone", std::chrono::seconds(90))) {
      EXPECT_TRUE(mouse.sendInput("go\n"));
      EXPECT_TRUE(mouse.waitForOutput("ble mouse: played", std::chrono::seconds(30))) << mouse.output();
      EXPECT_TRUE(mouse.sendInput("\n"));
    }
    apptest::waitFor([&] { return !app.running(); }, 60);
    app.stop();
    ASSERT_EQ(app.exitStatus(), 0) << app.output() << mouse.output();
    std::string log = logText(dir);
    EXPECT_NE(log.find("Mouse settings shown; mouse connected."), std::string::npos) << log;
    auto connected = platform::Image::load(dir / "mouse-connected.png");
    auto gone = platform::Image::load(dir / "mouse-gone.png");
    ASSERT_TRUE(connected && gone);
    // The controller's cursor, put in the middle of the screen, shows while
    // the mouse is there.
    const int cx = connected->width / 2, cy = connected->height / 2;
    EXPECT_GT(differing(*connected, *gone, cx - 25, cy - 25, cx + 25, cy + 25), 40);
    // The phone's icon at the bar's right end; the tablet has none.
    const int icon = differing(*connected, *gone, connected->width - 60, 0, connected->width, 44);
    if (std::string(idiom) == "phone") EXPECT_GT(icon, 50);
    else EXPECT_EQ(icon, 0);
  }
}

// On the phone a store that comes to offer no applications (its second
// enumeration is empty: "Open" in its details logs on again) forces the
// store picker; its Accounts button pushes the account list, whose row
// leads to the store's details, where it can be fixed.
TEST(ShellScreensRoad, TheForcedPickersAccountsButtonOpensTheAccountList) {
  testsupport::TempDir dir;
  testsupport::TestStore store;
  ASSERT_EQ(apptest::startAgentStore(store, dir, {"apps_then=none"}), "");
  dir.write("add.drive", apptest::agentAddDrive(store.httpBase()) + "wait Notepad 30\nsettle 3\nsnapshot phone-tabs.png\n");
  AppRun added = apptest::runAppIn(dir, "--idiom phone --add-account --drive add.drive --screens . --timeout 120", false);
  ASSERT_EQ(added.status, 0) << added.all;
  dir.write("accounts.drive",
            "settle 3\ntapat 30 22\nsettle 3\ndetail \"My Apps\"\nwait Open 10\nsettle 3\ntap Open\n"
            "wait \"No Applications\" 20\nalert OK\nsettle 3\ntap Favorites\nsettle 2\ntap Apps\n"
            "wait \"Choose an account to see its apps.\" 10\nsettle 3\nsnapshot picker.png\n"
            "tap Accounts\nsettle 3\nsnapshot account-list.png\n"
            "tap \"My Apps\"\nwait Duplicate 10\nsettle 3\nsnapshot account-details.png\nquit\n");
  AppRun r = apptest::runAppIn(dir, "--idiom phone --drive accounts.drive --screens . --timeout 120", false);
  ASSERT_EQ(r.status, 0) << r.all;
  expectScreens(dir, {"phone-tabs.png", "picker.png", "account-list.png", "account-details.png"});
}

// A seamless session whose host names its windows only (the old commands)
// fills the launch pad's connections menu once the user is back there: a
// window's name brings it to the front (the host sees its focus),
// Disconnect leaves the session to the host, and in a second session Log
// Off, confirmed, logs off.
TEST(ShellScreensRoad, TheConnectionsMenuFocusesDisconnectsAndLogsOff) {
  testsupport::TempDir dir;
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  testsupport::TestStore store;
  testsupport::TestStoreOptions o;
  o.scenario = "demo";
  o.settings = {"host=127.0.0.1:" + std::to_string(host.port()), "calculator=1"};
  ASSERT_EQ(store.start(o, dir.path()), "");
  const std::string backToThePad = "wait Menu 30\nsettle 3\ntap Menu\nwait Exit 10\ntap Exit\nwait Connections 10\nsettle 3\n"
                                   "tap Connections\nwait \"Running Applications\" 10\nsettle 3\n";
  dir.write("connections.drive",
            "wait \"Add Account\" 10\ntap \"Add Account\"\nwait Address 10\ntype Address \"" + store.httpBase() +
                "\"\ntap Next\nwait \"User name\" 30\ntype \"User name\" user\ntype Password secret\ntap \"Log On\"\n"
                "wait Calculator 30\ntap Calculator\nsession 2 60\n" +
                backToThePad + "snapshot connections.png\ntap Notes.txt\n" +
                backToThePad + "tap Disconnect\nsettle 3\nsnapshot disconnected.png\n"
                "tap Calculator\nsession 2 60\n" +
                backToThePad + "tap \"Log Off\"\nwait \"Log off from the session?\" 10\nsnapshot logoff.png\n"
                "alert \"Log Off\"\nsettle 5\nquit\n");
  bool played = false;
  std::thread peer([&] {
    testhost::HostOptions ho;
    ho.timeoutMs = 60000;
    played = host.accept(ho) && testhost::seamless::PlaySeamlessNames(host, ho) && host.accept(ho) &&
             testhost::seamless::PlaySeamlessNames(host, ho);
  });
  AppRun r = apptest::runAppIn(dir, "--drive connections.drive --screens . --timeout 150", false);
  apptest::joinHost(peer, played, host.port());
  ASSERT_EQ(r.status, 0) << r.all;
  EXPECT_TRUE(played) << host.error() << "\n" << r.all;
  std::vector<std::string> seen;
  for (const auto& l : host.log())
    if (l.rfind("seamless-names: ", 0) == 0) seen.push_back(l);
  EXPECT_TRUE(apptest::inOrder(seen, {"seamless-names: 2 named windows", "seamless-names: client focus 12 window 20050",
                                      "seamless-names: the client disconnected", "seamless-names: 2 named windows",
                                      "seamless-names: client packet 51", "seamless-names: the client logged off"}))
      << testing::PrintToString(seen);
  expectScreens(dir, {"connections.png", "disconnected.png", "logoff.png"});
}

// Light pixels (every channel above 200) in the rectangle x0..x1, y0..y1.
int lightPixels(const platform::Image& shot, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const uint8_t* p = shot.pixel(x, y);
      n += p[0] > 200 && p[1] > 200 && p[2] > 200;
    }
  return n;
}

// The tablet's side panel with an account of 3,000 apps: its list ends at
// the panel's foot at the top of the list and at its end, nothing light
// shows above the panel's list, and the first-use hint beside it is the same
// with the panel open as closed (its tabs leave it in sight).
TEST(ShellScreensRoad, TheBladeOfThreeThousandAppsStaysInsideItsPanel) {
  testsupport::TempDir dir;
  testsupport::TestStore store;
  ASSERT_EQ(apptest::startAgentStore(store, dir, {"host=127.0.0.1:9", "apps=many"}), "");
  dir.write("blade.drive", apptest::agentAddDrive(store.httpBase()) +
                               "wait Accounts 60\nsettle 3\nsnapshot closed.png\ntap \"\u2630\"\n"
                               "wait \"App 0001\" 20\nsettle 3\nsnapshot top.png\nscroll \"App 0001\" up 400\n"
                               "wait \"App 3000\" 20\nsettle 3\nsnapshot end.png\nquit\n");
  AppRun r = apptest::runAppIn(dir, "--add-account --drive blade.drive --screens . --timeout 120", true);
  ASSERT_EQ(r.status, 0) << r.all;
  auto closed = platform::Image::load(dir / "closed.png");
  auto top = platform::Image::load(dir / "top.png"), end = platform::Image::load(dir / "end.png");
  ASSERT_TRUE(closed && top && end);
  ASSERT_EQ(top->width, 1024);
  ASSERT_EQ(top->height, 768);
  // The panel's list is x 16 to 376, y 12 to 721; the panel ends at 738.
  for (const platform::Image* shot : {&*top, &*end}) {
    EXPECT_EQ(lightPixels(*shot, 16, 740, 376, 768), 0);
    EXPECT_EQ(lightPixels(*shot, 0, 0, 1024, 11), 0);
    EXPECT_GT(lightPixels(*shot, 16, 60, 376, 720), 1000);
  }
  // The hint: its text right of the open panel and its handle, and drawn
  // alike with the panel open.
  EXPECT_EQ(lightPixels(*closed, 0, 90, 452, 160), 0);
  EXPECT_GT(lightPixels(*closed, 452, 90, 1024, 160), 100);
  bool same = true;
  for (int y = 50; y < 200 && same; ++y)
    for (int x = 452; x < 1024 && same; ++x) same = std::equal(closed->pixel(x, y), closed->pixel(x, y) + 3, top->pixel(x, y));
  EXPECT_TRUE(same);
}

}  // namespace
