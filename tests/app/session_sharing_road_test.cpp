// A second application launched while a seamless session to the same host
// runs goes into that session: the launcher asks the engine, the engine sends
// the launch request on the control channel, and the host's result decides.
// Against the test host's "seamless-sharing" agent: the first request is
// started (0) and its window comes, the launch ends with the session shown;
// the second fails (5), the running session is closed and the application
// starts in a session of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "platform/main_loop.h"
#include "sdk/screen/session_view_controller.h"
#include "sharing_app.h"
#include "sharing_host.h"
#include "support/temp_dir.h"
#include "testhost_lib.h"

namespace {

namespace sh = testhost::sharing;

std::string launchFile(uint16_t port, const std::string& program) {
  return "[ApplicationServers]\r\nApps=\r\n\r\n[Apps]\r\nAddress=127.0.0.1:" + std::to_string(port) +
         "\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\nTWIMode=On\r\nSessionsharingKey=farm1\r\n"
         "InitialProgram=#" + program + "\r\n\r\n[RIVorovu]\r\nDesiredHRES=800\r\nDesiredVRES=600\r\n";
}

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class SessionSharingRoad : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    running = apptest::StartSharingApp();
    ASSERT_TRUE(running.launched);
    app = running.app.get();
    sdk = running.sdk;
    ASSERT_TRUE(host.listen()) << host.error();
    peer = std::thread([this] {
      testhost::HostOptions o;
      o.timeoutMs = 30000;
      served = host.accept(o) && sh::PlaySeamlessSharing(host, o, {0, 5});
      // The failed launch comes back as a session of its own.
      if (!host.accept(o) || !host.handshake(o)) return;
      secondSessionForNotes = sh::UiRecordHolds(host.initResponses(), "#Notes");
      secondSession = true;
      while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    // Every launch goes to the session as the launcher hands it over; each
    // one's statuses are kept apart.
    JXAppLauncher::sharedJXAppLauncher().setSessionLaunchForTesting(
        [this](ZoxSdkSession& session, const std::optional<std::string>& file, bool sharing,
               const std::optional<ZoxSdkAppProperties>& properties, ZoxSdkSessionStatusBlock block) {
          int index = launches++;
          return session.launchSessionWithRxpFile(
              file, sharing, properties,
              [this, index, block](int code, const std::optional<std::string>& m, const std::optional<base::Error>& e) {
                {
                  std::lock_guard<std::mutex> l(lock);
                  statuses[index].push_back(code);
                }
                if (block) block(code, m, e);
              });
        });
  }
  void TearDown() override {
    apptest::DisconnectShownSession(*app);
    stop = true;
    if (peer.joinable()) peer.join();
    apptest::EndSharingApp(running);
    TempDirTest::TearDown();
  }
  std::vector<int> statusesOf(int index) {
    std::lock_guard<std::mutex> l(lock);
    return statuses[index];
  }
  bool reported(int index, int status) {
    std::vector<int> s = statusesOf(index);
    return std::find(s.begin(), s.end(), status) != s.end();
  }
  std::string hostLog() {
    std::string s;
    for (const std::string& l : host.log()) s += l + "\n";
    return s + host.error();
  }
  void launch(const std::string& program) {
    JXAppLauncher& launcher = JXAppLauncher::sharedJXAppLauncher();
    launcher.launchRXPSessionWithRXPFile(launchFile(host.port(), program));
    ASSERT_FALSE(launcher.lastImmediateError());
  }

  apptest::SharingApp running;
  ApplicationDelegate* app = nullptr;
  ZoxSdkAppDelegate* sdk = nullptr;
  testhost::TestHost host;
  std::thread peer;
  std::atomic<bool> stop{false}, served{false}, secondSession{false};
  std::atomic<bool> secondSessionForNotes{false};
  std::mutex lock;
  std::map<int, std::vector<int>> statuses;
  std::atomic<int> launches{0};
};

TEST_F(SessionSharingRoad, ASecondAppJoinsTheSeamlessSessionOrStartsItsOwnWhenTheHostFails) {
  auto& loop = platform::MainLoop::main();
  launch("Calculator");
  ASSERT_TRUE(loop.runUntil([&] { return reported(0, 2) && sdk->engineLoaded(); }, 30000))
      << testing::PrintToString(statusesOf(0)) << hostLog();
  ASSERT_TRUE(loop.runUntil([&] { return hasLine(host.log(), "sharing: ready"); }, 30000)) << hostLog();
  auto* screen = dynamic_cast<SessionViewController*>(sdk->sessionViewController());
  ASSERT_TRUE(screen);

  // Started by the host: the launch ends with the running session shown,
  // and the editor's window is there.
  launch("Editor");
  ASSERT_TRUE(loop.runUntil([&] { return reported(1, 2); }, 30000)) << testing::PrintToString(statusesOf(1)) << hostLog();
  EXPECT_TRUE(reported(1, 9));
  EXPECT_FALSE(reported(1, 7));
  const std::string editorWindow = "sharing: window 30020 of #\"Editor\" shown";
  EXPECT_TRUE(hasLine(host.log(), "sharing: launch request #\"Editor\" answered 0")) << hostLog();
  ASSERT_TRUE(loop.runUntil([&] { return hasLine(host.log(), editorWindow); }, 10000)) << hostLog();
  ASSERT_TRUE(loop.runUntil(
      [&] { return screen->applicationHostProcessIDsDict.count(std::to_string(sh::kFirstProcess + 1)) > 0; }, 10000));
  EXPECT_EQ(sdk->sessionViewController(), screen);
  EXPECT_TRUE(app->session()->isSessionViewPresent());

  // Failed on the host: the running session is closed and the notes start
  // in a session of their own.
  launch("Notes");
  ASSERT_TRUE(loop.runUntil([&] { return secondSession.load(); }, 40000))
      << testing::PrintToString(statusesOf(2)) << hostLog();
  EXPECT_TRUE(hasLine(host.log(), "sharing: launch request #\"Notes\" answered 5")) << hostLog();
  EXPECT_TRUE(reported(2, 7)) << testing::PrintToString(statusesOf(2));
  EXPECT_TRUE(secondSessionForNotes);
  stop = true;
  peer.join();
  EXPECT_TRUE(served) << hostLog();
}

}  // namespace
