// The application's life-cycle events as the platform raises them: what the
// application does with them, what reaches the session SDK, and the orderly
// end on SIGTERM of the built program.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/application_delegate.h"
#include "app/drive_script.h"
#include "ipc/ipc_server.h"
#include "one_app_catalogue.h"
#include "platform/application.h"
#include "platform/clock.h"
#include "platform/host_paths.h"
#include "platform/host_prefs.h"
#include "platform/main_loop.h"
#include "platform/ui/controllers.h"
#include "runtime/log/orv_log.h"
#include "sdk/app_delegate.h"
#include "sdk/companion_hooks.h"
#include "sdk/zox_sdk_manager.h"
#include "store/store.h"
#include "store/store_links.h"
#include "store/store_manager.h"
#include "support/peer.h"
#include "support/temp_dir.h"

namespace {

struct SdkSeen {
  std::vector<std::string> events;
};
SdkSeen gSeen;

class AppLifecycle : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ZoxSdkManager::sharedInstance();  // first, on the main thread
    storeLinks().makeApplicationServices = [](Store&) { return std::make_shared<OneAppCatalogue>(false); };
    gSeen = {};
    SdkReliabilityCalls& r = Sdk_reliabilityCalls();
    saved_ = r;
    r.connectionEstablished = [] { return true; };
    r.isEnabled = [] { return 1; };
    r.timeoutSeconds = [] { return 180; };
    r.willEnterBackground = [] { gSeen.events.push_back("background"); };
    r.willComeToForeground = [](int timedOut) { gSeen.events.push_back("foreground " + std::to_string(timedOut)); };
    Sdk_companions().quavaSessionCleanup = [] { gSeen.events.push_back("terminate"); };
  }
  void TearDown() override {
    Sdk_reliabilityCalls() = saved_;
    Sdk_companions().quavaSessionCleanup = nullptr;
    platform::MainLoop::main().runPending();
    platform::setClock(nullptr);
    TempDirTest::TearDown();
  }
  // Start-up waits on the real clock; time is stepped by hand after it.
  void start(ApplicationDelegate&) {
    ASSERT_TRUE(platform::Application::shared().finishLaunching());
    platform::Application::shared().becomeActive();
    platform::setClock(&clock_);
  }
  void away(uint64_t seconds) {
    platform::Application::shared().enterBackground();
    clock_.advanceMs(seconds * 1000);
    platform::Application::shared().enterForeground();
    platform::Application::shared().becomeActive();
  }
  platform::ManualClock clock_{1'000'000'000};
  SdkReliabilityCalls saved_{};
};

// The managed-app IPC server listens on the port set from start-up, stops
// when the background time runs out and listens again back in front.
TEST_F(AppLifecycle, TheManagedAppServerStopsWhenTheBackgroundTimeRunsOut) {
  uint16_t port = testsupport::reservedLoopbackPort();
  platform::HostPrefs::standard().setInteger(ipc::kServerPortSetting, port);
  ApplicationDelegate app;
  start(app);
  platform::MainLoop::main().runPending();
  ASSERT_TRUE(app.ipcServer());
  EXPECT_TRUE(testsupport::tcpPortAccepts(port));
  platform::Application::shared().enterBackground();
  EXPECT_TRUE(app.ipcServer()->mamServiceImpl().isServing());
  clock_.advanceMs(platform::Application::kBackgroundTimeMs);
  platform::MainLoop::main().runPending();
  platform::Application::shared().expireBackgroundTasks();
  EXPECT_FALSE(app.ipcServer()->mamServiceImpl().isServing());
  EXPECT_FALSE(testsupport::tcpPortAccepts(port));
  platform::Application::shared().enterForeground();
  EXPECT_TRUE(app.ipcServer()->mamServiceImpl().isServing());
  EXPECT_TRUE(testsupport::tcpPortAccepts(port));
  ipc::TSocketServer::closeAllConnections();
}

// The SDK hears background, foreground (timed out past the reliability
// timeout) and termination through the platform's events.
TEST_F(AppLifecycle, TheSessionSdkSeesTheThreeEvents) {
  ApplicationDelegate app;
  start(app);
  away(100);
  away(200);
  platform::Application::shared().terminate();
  EXPECT_EQ(gSeen.events,
            (std::vector<std::string>{"background", "foreground 0", "background", "foreground 1", "terminate"}));
}

// Each activation asks the store manager for the managed apps' background
// audio, after the background task has ended.
class BackgroundAudioStep : public AppLifecycle {};
TEST_F(BackgroundAudioStep, EachActivationAsksTheStoreManager) {
  // The start-up takes the log settings from the preferences.
  platform::HostPrefs::standard().setInteger(ApplicationDelegate::kLogLevelKey, 6);
  platform::HostPrefs::standard().setInteger(ApplicationDelegate::kLogDestinationKey, 1);
  ApplicationDelegate app;
  start(app);
  away(10);
  OrvLogFlush();
  std::string logs;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(
           platform::HostPaths::privateFiles() / "OrvaneLogs" / "Diagnostics", ec))
    logs += testsupport::TempDir::read(e.path());
  const std::string asked = "PlayBGAudioIfAnyInstalledApp: YES.";
  size_t first = logs.find(asked);
  ASSERT_NE(first, std::string::npos) << logs;
  EXPECT_NE(logs.find(asked, first + 1), std::string::npos) << logs;
}

// A write still waiting for its timer when the application terminates is on
// disk afterwards (the timer never fires on this clock).
TEST_F(AppLifecycle, TerminationWritesAPendingStoreList) {
  ApplicationDelegate app;
  start(app);
  Store s(Store::newUUID());
  s.name = "pending";
  s.address = "https://pending.example.test/";
  ASSERT_TRUE(StoreManager::sharedStoreManager().addStore(s));
  {
    StoreManager before;
    before.readStores();
    for (const auto& st : before.storeList()) EXPECT_NE(st->name, "pending");
  }
  platform::Application::shared().terminate();
  StoreManager after;
  after.readStores();
  bool found = false;
  for (const auto& st : after.storeList()) found |= st->name == "pending";
  EXPECT_TRUE(found);
}

// The built program ends in order on SIGTERM and on SIGINT, whatever screen
// it waits on.
TEST_F(AppLifecycle, TheProgramEndsInOrderOnTerminationSignals) {
  for (int sig : {SIGTERM, SIGINT}) {
    testsupport::TempDir home;
    auto script = home.write("wait.drive", "wait \"nothing shows this\" 120\n");
    testsupport::PeerProcess app;
    testsupport::PeerOptions o;
    o.argv = {PORTIVO_APP_BINARY, "--drive", script.string(), "--screens", home.path().string()};
    o.readyText = "screen: ";
    o.extraEnv = {"PORTIVO_HOME=" + home.path().string()};
    ASSERT_EQ(app.start(o), "");
    ::kill(app.pid(), sig);
    EXPECT_TRUE(app.waitForOutput("PortivoiPad: ending on signal " + std::to_string(sig), std::chrono::seconds(20)))
        << app.output();
    for (int i = 0; i < 500 && app.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(app.running()) << app.output();
  }
}

}  // namespace

namespace {

struct RecordingDelegate : platform::ApplicationDelegate {
  std::vector<std::string> heard;
  void applicationDidBecomeActive() override { heard.push_back("active"); }
  void applicationWillResignActive() override { heard.push_back("resign"); }
  void applicationDidEnterBackground() override { heard.push_back("background"); }
  void applicationWillEnterForeground() override { heard.push_back("foreground"); }
};

// A drive raises the application's events as a person leaving and coming back would.
TEST(DriveScriptLifecycle, BackgroundAndForegroundStepsRaiseTheEvents) {
  testsupport::TempDir dir;
  RecordingDelegate d;
  platform::Application::shared().resetForTesting();
  platform::Application::shared().setDelegate(&d);
  platform::Application::shared().becomeActive();
  platform::ui::Window window;
  window.setRootViewController(std::make_shared<platform::ui::ViewController>());
  window.makeKeyAndVisible();
  auto steps = parseDriveScript("background\nforeground\n");
  ASSERT_TRUE(steps);
  DriveResult r = runDriveScript(*steps, window, dir.path(), nullptr);
  EXPECT_EQ(r.exitCode, 0) << r.message;
  EXPECT_EQ(d.heard, (std::vector<std::string>{"active", "resign", "background", "foreground", "active"}));
  EXPECT_EQ(platform::Application::shared().applicationState(), platform::ApplicationState::Active);
  std::string why;
  EXPECT_FALSE(parseDriveScript("background now\n", &why));
  EXPECT_EQ(why, "line 1: wrong number of words for background");
  platform::Application::shared().resetForTesting();
}

}  // namespace
