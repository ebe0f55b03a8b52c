// The application's life cycle through the built application, in a session
// held by the session-reliability host (tools/cgphost) with a reliability
// timeout of 2 s: a stay in the background longer than that comes back as
// timed out to the reliability layer, a shorter one does not. And the
// screen's unlock told by logind (python3-dbusmock's, on a bus of the
// test's own): a launch that fails within 2 s of it shows no error, one
// that fails later does. The cover drawn in the background on each kind
// of device, and what a long sleep in the background ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/application_delegate.h"
#include "app_logs.h"
#include "app_run.h"
#include "platform/image.h"
#include "platform/resource_images.h"
#include "road_checks.h"
#include "support/peer.h"
#include "support/temp_dir.h"
#include "support/test_store.h"
#include "testhost_lib.h"

namespace {

using apptest::AppRun;
using apptest::cgpHostProgram;

bool has(const AppRun& r, const std::string& text) { return r.all.find(text) != std::string::npos; }

// One session through cgphost (time-out 2 s): the drive sends the
// application to the background for `seconds` and brings it back.
AppRun backgroundFor(double seconds, std::string* hostLog) {
  testsupport::TempDir dir;
  testhost::TestHost host;
  if (!host.listen()) return {};
  testsupport::PeerProcess cgp;
  uint16_t cgpPort = testsupport::reservedLoopbackPort();
  testsupport::PeerOptions o;
  o.argv = {cgpHostProgram().string(), std::to_string(cgpPort), "--forward", "127.0.0.1:" + std::to_string(host.port()),
            "--ttl", "2"};
  o.readyText = "cgphost ready";
  if (!cgp.start(o).empty()) return {};
  bool negotiated = false;
  std::thread peer([&] {
    testhost::HostOptions ho;
    ho.timeoutMs = 30000;
    negotiated = host.accept(ho) && host.handshake(ho);
    // The session is held until the client is gone.
    testhost::ClientCommand c;
    while (negotiated && host.readClientCommand(&c, 30000)) {
    }
  });
  dir.write("session.rxp", "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:" +
                               std::to_string(host.port()) + "\r\nCGPAddress=*:" + std::to_string(cgpPort) +
                               "\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n\r\n[RIVorovu]\r\n"
                               "DesiredHRES=800\r\nDesiredVRES=600\r\n");
  char pause[32];
  std::snprintf(pause, sizeof pause, "%g", seconds);
  dir.write("life.drive", std::string("session 11 60\npause 3\nbackground\npause ") + pause + "\nforeground\npause 1\nquit\n");
  AppRun r = apptest::runAppIn(dir, "session.rxp --drive life.drive --timeout 60", true);
  cgp.stop();
  apptest::joinHost(peer, negotiated, host.port());
  *hostLog = host.error() + "\n" + cgp.output();
  return r;
}

TEST(LifeCycleRoad, ABackgroundLongerThanTheReliabilityTimeoutComesBackTimedOut) {
  ASSERT_TRUE(std::filesystem::exists(cgpHostProgram())) << cgpHostProgram();
  struct Case {
    double seconds;
    bool timedOut;
  } cases[] = {{3, true}, {1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    std::string hostLog;
    AppRun r = backgroundFor(c.seconds, &hostLog);
    EXPECT_EQ(r.status, 0) << r.all << hostLog;
    EXPECT_TRUE(has(r, "Notifying CGP of Background sleep event")) << r.all;
    EXPECT_TRUE(has(r, "Notifying CGP of Application Active event")) << r.all;
    EXPECT_EQ(has(r, "Notifying CGP of Background Thread That we have timed out"), c.timedOut) << r.all;
  }
}

// A system bus of the test's own with python3-dbusmock's logind on it and
// the login session "c1".
class MockLogind {
 public:
  std::string start(const testsupport::TempDir& dir) {
    address_ = "unix:path=" + (dir / "bus").string();
    testsupport::PeerOptions bus;
    bus.argv = {"dbus-daemon", "--session", "--nofork", "--address=" + address_, "--print-address"};
    bus.readyText = "unix:path=";
    if (auto e = bus_.start(bus); !e.empty()) return e;
    testsupport::PeerOptions mock;
    mock.argv = {"/usr/bin/python3", "-m", "dbusmock", "--template", "logind", "--system"};
    mock.extraEnv = {"DBUS_SYSTEM_BUS_ADDRESS=" + address_};
    if (auto e = logind_.start(mock); !e.empty()) return e;
    // Ready once it takes the session.
    if (!apptest::waitFor([&] { return call("/org/freedesktop/login1",
                                            "org.freedesktop.DBus.Mock.AddSession c1 seat0 1000 user true"); }, 20))
      return "dbusmock's logind took no session: " + logind_.output();
    return "";
  }
  bool call(const std::string& path, const std::string& method) const {
    std::string cmd = "gdbus call --address '" + address_ + "' --dest org.freedesktop.login1 --object-path " + path +
                      " --method " + method + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  }
  bool unlock() const { return call("/org/freedesktop/login1/session/c1", "org.freedesktop.login1.Session.Unlock"); }
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  testsupport::PeerProcess bus_, logind_;
};

struct UnlockRun {
  std::string out;
  std::string log;
  int status = -1;
};

// An agent store's Notepad launched on a host that takes the connection
// and holds it; once the program has heard the unlock (and `after` seconds
// more), the host hangs up and the launch fails.
UnlockRun launchFailingAfterAnUnlock(double after, const std::string& afterTheTap) {
  UnlockRun run;
  testsupport::TempDir dir;
  MockLogind logind;
  if (auto e = logind.start(dir); !e.empty()) {
    ADD_FAILURE() << e;
    return run;
  }
  testhost::TestHost host;
  if (!host.listen()) return run;
  testsupport::TestStore store;
  if (!apptest::startAgentStore(store, dir, {"host=127.0.0.1:" + std::to_string(host.port())}).empty()) return run;
  std::atomic<bool> accepted{false}, release{false};
  std::thread peer([&] {
    testhost::HostOptions ho;
    ho.timeoutMs = 60000;
    if (!host.accept(ho)) return;
    accepted = true;
    apptest::waitFor([&] { return release.load(); }, 60);
    host.hangUp();
  });
  dir.write("unlock.drive", apptest::agentAddDrive(store.httpBase()) +
                                "wait Accounts 30\nsettle 3\ntap \"\u2630\"\nwait Notepad 10\ntap Notepad\n" + afterTheTap);
  std::filesystem::create_directories(dir / "home" / "Library" / "Preferences");
  dir.write("home/Library/Preferences/com.orvane.portivo.json",
            R"({"settings_log_maxLogLevel": 6, "settings_log_logDestination": 1})");
  testsupport::PeerProcess app;
  testsupport::PeerOptions o;
  o.argv = {PORTIVO_APP_BINARY, "--add-account", "--drive", "unlock.drive", "--screens", ".", "--timeout", "90"};
  o.workingDirectory = dir.path();
  o.extraEnv = {"PORTIVO_HOME=" + (dir / "home").string(), "DBUS_SYSTEM_BUS_ADDRESS=" + logind.address(),
                "XDG_SESSION_ID=c1"};
  o.readyText = "drive: ";
  if (auto e = app.start(o); !e.empty()) {
    ADD_FAILURE() << e;
  } else if (!app.waitForOutput("drive: tap Notepad", std::chrono::seconds(60)) ||
             !apptest::waitFor([&] { return accepted.load(); }, 30)) {
    ADD_FAILURE() << "the launch never reached the host\n" << app.output();
  } else {
    EXPECT_TRUE(logind.unlock());
    EXPECT_TRUE(app.waitForOutput("system: unlocked", std::chrono::seconds(10))) << app.output();
    if (after > 0) std::this_thread::sleep_for(std::chrono::duration<double>(after));
  }
  release = true;
  apptest::waitFor([&] { return !app.running(); }, 90);
  app.stop();
  run.status = app.exitStatus();
  run.out = app.output();
  run.log = apptest::logFilesText(dir / "home" / "Library" / "Private" / "OrvaneLogs");
  if (!accepted) {
    int fd = testsupport::connectToLoopback(host.port());
    if (fd >= 0) ::close(fd);
  }
  release = true;
  peer.join();
  return run;
}

TEST(LifeCycleRoad, ALaunchFailingWithinTwoSecondsOfAnUnlockShowsNoError) {
  UnlockRun run = launchFailingAfterAnUnlock(0, "pause 5\nquit\n");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.log.find("Title: Connection Error."), std::string::npos) << run.out;
  EXPECT_NE(run.log.find("Launch error suppressed right after the device was unlocked."), std::string::npos)
      << run.out;
}

TEST(LifeCycleRoad, ALaunchFailingLaterThanTwoSecondsAfterAnUnlockShowsItsError) {
  UnlockRun run = launchFailingAfterAnUnlock(2.5, "wait \"Connection Error\" 30\nalert OK\nquit\n");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.log.find("Title: Connection Error."), std::string::npos) << run.out;
  EXPECT_EQ(run.log.find("Launch error suppressed right after the device was unlocked."), std::string::npos)
      << run.out;
}

// Without a system bus nothing tells of locks: the start-up says so in
// one line, and the program runs on.
TEST(LifeCycleRoad, WithoutLogindOneLineSaysWhatIsNotFollowed) {
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir / "home" / "Library" / "Preferences");
  dir.write("home/Library/Preferences/com.orvane.portivo.json",
            R"({"settings_log_maxLogLevel": 6, "settings_log_logDestination": 1})");
  dir.write("idle.drive", "pause 1\nquit\n");
  AppRun r = apptest::runAppIn(dir, "--add-account --drive idle.drive --timeout 60", false,
                               "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string());
  EXPECT_EQ(r.status, 0) << r.all;
  std::string log = apptest::logFilesText(dir / "home" / "Library" / "Private" / "OrvaneLogs");
  auto at = log.find("System events not followed: logind: no system bus");
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find("System events not followed", at == std::string::npos ? 0 : at + 1), std::string::npos) << log;
}

// Mean difference per channel between a written screen and a picture
// stretched over it.
double differenceFrom(const platform::Image& shot, const platform::Image& picture) {
  platform::Image p = picture.scaled(shot.width, shot.height);
  double sum = 0;
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x)
      for (int c = 0; c < 3; ++c) sum += std::abs(int(shot.pixel(x, y)[c]) - int(p.pixel(x, y)[c]));
  return sum / (3.0 * shot.width * shot.height);
}

// The cover drawn while the application is in the background, on the
// large phone (type 7) and on tablets (8: 4:3, 9: other) of a system
// before 8 and after: the drive names the device, turns it and sends the
// application away; the written screen is the stored cover, turned to the
// device where it must be, and not the other way.
TEST(LifeCycleRoad, TheCoverInTheBackgroundIsTurnedToTheDevice) {
  struct Shot {
    const char* device;  // the drive's device step
    const char* turn;    // rotate step
    const char* image;   // stored cover
    int turns;           // quarter turns clockwise it is drawn with
  };
  struct Run {
    const char* idiom;
    std::vector<Shot> shots;
  } runs[] = {
      {"phone",
       {{"414x736 17.0", "portrait", "LaunchImage-800-Portrait-736h@3x", 0},
        {"414x736 17.0", "landscape", "LaunchImage-800-Landscape-736h@3x", 1}}},
      {"pad",
       {{"768x1024 7.1", "landscape", "splashscreen_portivo_l", 1},
        {"800x1280 7.1", "landscape", "splashscreen_portivo_l@2x", 1},
        {"768x1024 7.1", "portrait", "splashscreen_portivo_p", 0},
        {"768x1024 17.0", "landscape", "splashscreen_portivo_l", 0},
        {"800x1280 17.0", "landscape", "splashscreen_portivo_l@2x", 0}}},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.idiom);
    testsupport::TempDir dir;
    std::string drive = "settle\n";
    for (size_t i = 0; i < run.shots.size(); ++i) {
      const Shot& s = run.shots[i];
      drive += std::string("rotate ") + s.turn + "\ndevice " + s.device + "\nsettle\nbackground\nsnapshot cover-" +
               std::to_string(i) + ".png\nforeground\nsettle\n";
    }
    dir.write("covers.drive", drive + "quit\n");
    AppRun r = apptest::runAppIn(dir, std::string("--idiom ") + run.idiom +
                                          " --add-account --drive covers.drive --screens . --timeout 60",
                                 true);
    ASSERT_EQ(r.status, 0) << r.all;
    for (size_t i = 0; i < run.shots.size(); ++i) {
      const Shot& s = run.shots[i];
      SCOPED_TRACE(std::string(s.device) + " " + s.turn);
      auto shot = platform::Image::load(dir / ("cover-" + std::to_string(i) + ".png"));
      auto stored = platform::resourceImage(std::string(s.image) + ".png");
      ASSERT_TRUE(shot && stored) << r.all;
      const double right = differenceFrom(*shot, stored->turned(s.turns));
      const double wrong = differenceFrom(*shot, stored->turned(s.turns ? 0 : 1));
      EXPECT_LT(right, 4) << right << " against " << wrong;
      EXPECT_LT(right * 4, wrong) << right << " against " << wrong;
    }
  }
}

// Whether something listens on the loopback port.
bool listening(uint16_t port) {
  int fd = testsupport::connectToLoopback(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// An agent store's account added, then the application in the background
// while the device sleeps: past 120 s the passwords typed for this run
// only are forgotten on the way back; past the background time (180 s) the
// managed-app server stops serving until the application is back.
TEST(LifeCycleRoad, WhatALongSleepInTheBackgroundEnds) {
  struct Case {
    int seconds;
    bool passwordsForgotten, serverStopped;
  } cases[] = {{60, false, false}, {130, true, false}, {190, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    testsupport::TempDir dir;
    testsupport::TestStore store;
    ASSERT_EQ(apptest::startAgentStore(store, dir, {"host=127.0.0.1:9"}), "");
    const uint16_t ipcPort = testsupport::reservedLoopbackPort();
    std::filesystem::create_directories(dir / "home" / "Library" / "Preferences");
    dir.write("home/Library/Preferences/com.orvane.portivo.json",
              R"({"settings_log_maxLogLevel": 6, "settings_log_logDestination": 1, "settings_ipc_server_port": )" +
                  std::to_string(ipcPort) + "}");
    dir.write("sleep.drive", apptest::agentAddDrive(store.httpBase()) + "wait Accounts 30\nsettle 3\npause 1\n"
                                 "background\nasleep " + std::to_string(c.seconds) +
                                 "\npause 2\nforeground\npause 3\nquit\n");
    testsupport::PeerProcess app;
    testsupport::PeerOptions o;
    o.argv = {PORTIVO_APP_BINARY, "--add-account", "--drive", "sleep.drive", "--timeout", "90"};
    o.workingDirectory = dir.path();
    o.extraEnv = {"PORTIVO_HOME=" + (dir / "home").string()};
    o.readyText = "drive: ";
    ASSERT_EQ(app.start(o), "");
    ASSERT_TRUE(app.waitForOutput("drive: pause 1", std::chrono::seconds(60))) << app.output();
    EXPECT_TRUE(listening(ipcPort));
    ASSERT_TRUE(app.waitForOutput("drive: pause 2", std::chrono::seconds(30))) << app.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(listening(ipcPort), !c.serverStopped);
    ASSERT_TRUE(app.waitForOutput("drive: pause 3", std::chrono::seconds(30))) << app.output();
    EXPECT_TRUE(apptest::waitFor([&] { return listening(ipcPort); }, 5));
    apptest::waitFor([&] { return !app.running(); }, 30);
    app.stop();
    EXPECT_EQ(app.exitStatus(), 0) << app.output();
    std::string log = apptest::logFilesText(dir / "home" / "Library" / "Private" / "OrvaneLogs");
    EXPECT_EQ(log.find("Deleting temporary password for stores after sleep duration") != std::string::npos,
              c.passwordsForgotten)
        << log;
    EXPECT_EQ(log.find("BackgroundTaskExpirationHandler: Dispatched.") != std::string::npos, c.serverStopped);
  }
}

}  // namespace
