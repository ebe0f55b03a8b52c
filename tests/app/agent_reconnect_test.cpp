// Reconnecting at logon with an agent-service store: with the setting on,
// the first logon from the editor asks the service for the user's running
// sessions, and the one it names is launched on the test host (its session
// and host ids in the resource request). A garbled session list launches
// nothing.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app_run.h"
#include "desktop_host.h"
#include "road_checks.h"
#include "support/peer.h"
#include "support/temp_dir.h"
#include "support/test_store.h"
#include "testhost_lib.h"

namespace {

using apptest::AppRun;

void reconnectOn(const testsupport::TempDir& dir) {
  std::filesystem::create_directories(dir / "home" / "Library" / "Preferences");
  dir.write("home/Library/Preferences/com.orvane.portivo.json",
            nlohmann::json{{"settings_reconnect_logon", true}}.dump());
}

std::string addDrive(const std::string& store) { return apptest::agentAddDrive(store) + "wait Accounts 30\n"; }

TEST(AgentReconnectRoad, TheRunningSessionIsReconnectedAtLogon) {
  testsupport::TempDir dir;
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  testsupport::TestStore store;
  ASSERT_EQ(apptest::startAgentStore(store, dir, {"sessions=one", "host=127.0.0.1:" + std::to_string(host.port())}), "");
  reconnectOn(dir);
  dir.write("reconnect.drive", addDrive(store.httpBase()) + "session 2 60\nsession 7 60\n");

  bool played = false;
  std::thread peer([&] {
    testhost::HostOptions ho;
    ho.timeoutMs = 60000;
    played = host.accept(ho) && testhost::tenvex::PlayDesktopShown(host, ho);
  });
  AppRun r = apptest::runAppIn(dir, "--add-account --drive reconnect.drive --screens . --timeout 120", false);
  if (!played) {
    // Let the host's wait end when the application never came.
    int fd = testsupport::connectToLoopback(host.port());
    if (fd >= 0) ::close(fd);
  }
  peer.join();
  EXPECT_TRUE(played) << host.error() << "\n" << r.all;
  EXPECT_EQ(r.status, 0) << r.all;
  EXPECT_TRUE(apptest::inOrder(apptest::requests(store), {"POST /agent/enum", "POST /agent/reconnect", "POST /agent/launch"}))
      << testing::PrintToString(apptest::requests(store));
  auto launches = apptest::bodiesSentTo(store, "/agent/launch");
  ASSERT_FALSE(launches.empty());
  EXPECT_NE(launches.front().find("<SessionId>s-9</SessionId>"), std::string::npos) << launches.front();
  EXPECT_NE(launches.front().find("<HostId>h-9</HostId>"), std::string::npos) << launches.front();
}

TEST(AgentReconnectRoad, AGarbledSessionListLaunchesNothing) {
  testsupport::TempDir dir;
  testsupport::TestStore store;
  ASSERT_EQ(apptest::startAgentStore(store, dir, {"sessions=garbage", "host=127.0.0.1:9"}), "");
  reconnectOn(dir);
  dir.write("garbled.drive", addDrive(store.httpBase()) + "settle 5\ntap \"\u2630\"\nwait Notepad 10\n");
  AppRun r = apptest::runAppIn(dir, "--add-account --drive garbled.drive --screens . --timeout 90", false);
  EXPECT_EQ(r.status, 0) << r.all;
  auto log = apptest::requests(store);
  EXPECT_TRUE(apptest::inOrder(log, {"POST /agent/enum", "POST /agent/reconnect"})) << testing::PrintToString(log);
  EXPECT_TRUE(apptest::bodiesSentTo(store, "/agent/launch").empty()) << testing::PrintToString(log);
}

}  // namespace
