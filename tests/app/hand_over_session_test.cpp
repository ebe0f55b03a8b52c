// A launch file handed over while a session of the test host runs: the same
// sharing key and program show the running session, a program with open
// windows asks Open / New window / Cancel, and a session that cannot be
// shared is disconnected and the new launch follows a second after.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "app/app_logs.h"
#include "sharing_app.h"
#include "app/application_delegate.h"
#include "app/launch/app_launcher.h"
#include "app/launch/modal_app_launch_view_controller.h"
#include "platform/application.h"
#include "platform/host_prefs.h"
#include "platform/main_loop.h"
#include "platform/ui/alert.h"
#include "platform/ui/test_driver.h"
#include "sdk/app_delegate.h"
#include "sdk/screen/session_view_controller.h"
#include "sdk/seamless_records.h"
#include "sdk/zox_sdk_manager.h"
#include "sdk/zox_sdk_session.h"
#include "sdk/zox_sdk_settings.h"
#include "store/store.h"
#include "store/store_manager.h"
#include "platform/clock.h"
#include "support/temp_dir.h"
#include "desktop_host.h"
#include "tenvex_host.h"
#include "testhost_lib.h"

namespace {

std::string launchFile(uint16_t port, const std::string& extra) {
  return "[ApplicationServers]\r\nNotes=\r\n\r\n[Notes]\r\nAddress=127.0.0.1:" + std::to_string(port) +
         "\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n" + extra +
         "\r\n[RIVorovu]\r\nDesiredHRES=800\r\nDesiredVRES=600\r\n";
}

// The log's lines that hold a text, to tell which way a decision went.
std::string logLines(const std::string& part) {
  std::string logs = apptest::allLogText(), out;
  size_t at = 0;
  while ((at = logs.find(part, at)) != std::string::npos) {
    size_t begin = logs.rfind('\n', at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    size_t end = logs.find('\n', at);
    out += logs.substr(begin, end - begin) + "\n";
    at = end == std::string::npos ? logs.size() : end;
  }
  return out;
}

class HandOverSession : public testsupport::TempDirTest {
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
      if (!host.accept(o) || !host.handshake(o)) return;
      int channel = testhost::tenvex::ChannelOf(host.initResponses());
      if (channel < 0) return;
      host.sendVirtualWrite(uint8_t(channel), testhost::tenvex::initCommand(320, 240, 4));
      while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    // The first launch runs on the host through the launcher, whose status
    // handler follows it; later ones are only recorded.
    JXAppLauncher::sharedJXAppLauncher().setSessionLaunchForTesting(
        [this](ZoxSdkSession& session, const std::optional<std::string>& file, bool sharing,
               const std::optional<ZoxSdkAppProperties>& properties, ZoxSdkSessionStatusBlock block) {
          if (!launched.empty()) {
            launched.push_back(file.value_or(""));
            return std::optional<base::Error>();
          }
          launched.push_back(file.value_or(""));
          return session.launchSessionWithRxpFile(
              file, sharing, properties,
              [this, block](int code, const std::optional<std::string>& m, const std::optional<base::Error>& e) {
                statuses.push_back(code);
                if (block) block(code, m, e);
              });
        });
  }
  void TearDown() override {
    for (int i = 0; i < 3 && app->window(); ++i) {
      platform::ui::AlertView* a = platform::ui::TestDriver(*app->window()).visibleAlert();
      if (!a) break;
      a->dismissWithClickedButtonIndex(a->cancelButtonIndex(), false);
      platform::MainLoop::main().runPending();
    }
    apptest::DisconnectShownSession(*app);
    stop = true;
    if (peer.joinable()) peer.join();
    apptest::EndSharingApp(running);
    TempDirTest::TearDown();
  }
  // The first session, running on the host with its window reported.
  void startRunning(const std::string& extra) {
    JXAppLauncher& launcher = JXAppLauncher::sharedJXAppLauncher();
    launcher.launchRXPSessionWithRXPFile(launchFile(host.port(), extra));
    ASSERT_FALSE(launcher.lastImmediateError());
    ASSERT_TRUE(platform::MainLoop::main().runUntil(
        [&] { return std::count(statuses.begin(), statuses.end(), 11) > 0 && sdk->engineLoaded(); }, 20000));
    app->session()->cancelLaunch();
    ASSERT_TRUE(app->session()->isSessionViewPresent());
  }
  // Opens the file in the application and lets the activation's dispatch run.
  void handOver(const std::string& extra) {
    std::string url = "file://" + tmp.write("next.rxp", launchFile(host.port(), extra)).string();
    EXPECT_FALSE(platform::Application::shared().deliverOpenURL(url));
    platform::Application::shared().resignActive();
    platform::Application::shared().becomeActive();
    // The decision runs from a short timer after the activation.
    ASSERT_TRUE(platform::MainLoop::main().runUntil(
        [&] { return app->anotherRXPLaunchInProgress() || !app->gRxpFile(); }, 20000));
  }

  apptest::SharingApp running;
  ApplicationDelegate* app = nullptr;
  ZoxSdkAppDelegate* sdk = nullptr;
  testhost::TestHost host;
  std::thread peer;
  std::atomic<bool> stop{false};
  std::vector<int> statuses;
  std::vector<std::string> launched;
};

TEST_F(HandOverSession, TheSameKeyAndProgramShowTheRunningSession) {
  startRunning("SessionsharingKey=k1\r\nInitialProgram=#Notes\r\n");
  handOver("SessionsharingKey=K1\r\nInitialProgram=#notes\r\n");
  EXPECT_FALSE(app->gRxpFile());
  EXPECT_FALSE(app->modalAppLaunchView());
  EXPECT_TRUE(app->session()->isSessionViewPresent());
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 7), 0);
  EXPECT_EQ(app->currentRXPInitialProgram,
            ZoxSdkManager::getInitialProgramFromRxpFile(launchFile(host.port(), "InitialProgram=#notes\r\n")));
}

TEST_F(HandOverSession, AProgramWithOpenWindowsAsksOpenNewWindowOrCancel) {
  startRunning("TWIMode=On\r\nSessionsharingKey=k1\r\nInitialProgram=#Notes\r\n");
  sdk->setCurrentAppCanShareSession(true);
  // What the seamless channel keeps of the host's processes.
  auto* screen = dynamic_cast<SessionViewController*>(sdk->sessionViewController());
  ASSERT_TRUE(screen);
  ZoxSdkAppProcessInfo notes;
  std::string program =
      ZoxSdkManager::getInitialProgramFromRxpFile(launchFile(host.port(), "InitialProgram=#Notes\r\n")).value_or("");
  ASSERT_FALSE(program.empty());
  for (char& c : program) c = char(std::toupper(static_cast<unsigned char>(c)));
  notes.processName = program;
  notes.processID = 42;
  notes.activeWindows.insert(std::make_shared<AppWindowInfo>());
  screen->applicationHostProcessIDsDict["42"] = notes;

  struct Answer {
    std::string button;
    bool launchView, filePending;
  };
  for (const Answer& a : {Answer{"Cancel", false, false}, Answer{"Open", false, false}, Answer{"New Window", true, false}}) {
    SCOPED_TRACE(a.button);
    handOver("TWIMode=On\r\nSessionsharingKey=k1\r\nInitialProgram=#Notes\r\n");
    platform::ui::TestDriver driver(*app->window());
    platform::ui::AlertView* alert = driver.visibleAlert();
    ASSERT_TRUE(alert) << logLines("shar");
    EXPECT_EQ(alert->tag(), ApplicationDelegate::kReconnectAlertTag);
    EXPECT_EQ(alert->title(),
              ZoxSdkManager::getInitialProgramFromRxpFile(launchFile(host.port(), "InitialProgram=#Notes\r\n"))
                      .value_or("?") +
                  " Is Already Open");
    EXPECT_TRUE(driver.chooseAlertButton(a.button));
    platform::MainLoop::main().runPending();
    EXPECT_EQ(bool(app->modalAppLaunchView()), a.launchView);
    EXPECT_EQ(bool(app->gRxpFile()), a.filePending);
    EXPECT_TRUE(app->session()->isSessionViewPresent());
  }
}

TEST_F(HandOverSession, AnUnshareableSessionIsDisconnectedAndTheLaunchFollowsASecondLater) {
  startRunning("SessionsharingKey=k1\r\nInitialProgram=#Notes\r\n");
  handOver("SessionsharingKey=k2\r\nInitialProgram=#Notes\r\n");
  // The file waits for the disconnect to finish.
  ASSERT_TRUE(platform::MainLoop::main().runUntil([&] { return app->relaunchWaiting(); }, 20000))
      << testing::PrintToString(statuses) << logLines("isconnect");
  EXPECT_TRUE(app->gRxpFile());
  EXPECT_FALSE(app->session()->isSessionViewPresent());
  EXPECT_FALSE(app->modalAppLaunchView());
  // From a main-loop timer, a second later: the loop kept running meanwhile.
  bool ranMeanwhile = false;
  platform::MainLoop::main().post([&] { ranMeanwhile = true; });
  ASSERT_TRUE(platform::MainLoop::main().runUntil([&] { return app->modalAppLaunchView() != nullptr; }, 20000));
  EXPECT_TRUE(ranMeanwhile);
  EXPECT_FALSE(app->relaunchWaiting());
  EXPECT_FALSE(app->gRxpFile());
  EXPECT_NE(app->modalAppLaunchView()->rxpFile.value_or("").find("SessionsharingKey=k2"), std::string::npos);
}

}  // namespace

namespace {

// The away rule with a session on screen: passwords typed for this run stay.
class ShellLifeCycleWithSession : public HandOverSession {};

TEST_F(ShellLifeCycleWithSession, ASessionOnScreenKeepsPasswordsAfterALongAbsence) {
  startRunning("");
  Store s(Store::newUUID());
  s.name = "runonly";
  s.address = "https://runonly.example.test/";
  s.allowSavePassword = false;
  ASSERT_TRUE(StoreManager::sharedStoreManager().addStore(s));
  StoreManager::StorePtr store = StoreManager::sharedStoreManager().storeForName("runonly");
  ASSERT_TRUE(store);
  store->setUpgradePassword(base::SecretString("typed"));
  auto& application = platform::Application::shared();
  application.resignActive();
  application.enterBackground();
  // The engine runs on the real clock: the absence is set back instead of waited for.
  app->didSuspendDate = platform::clock().wallTime() - std::chrono::seconds(121);
  application.enterForeground();
  application.becomeActive();
  ASSERT_TRUE(app->session()->isSessionViewPresent());
  EXPECT_TRUE(store->upgradePassword());
}

}  // namespace
