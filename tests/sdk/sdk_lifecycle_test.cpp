// The SDK's application events: start-up, background and foreground with
// session reliability, termination, launch state and the orientation answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "channels/multimedia/http/http_quava_server_calls.h"
#include "channels/multimedia/http/quava_utils.h"
#include "platform/clock.h"
#include "platform/device_environment.h"
#include "platform/host_paths.h"
#include "recording_screen.h"
#include "sdk/app_delegate.h"
#include "sdk/companion_hooks.h"
#include "sdk/engine_bridge.h"
#include "sdk/hostprefs_settings.h"
#include "sdk/zox_sdk_manager.h"
#include "support/peer.h"
#include "support/temp_dir.h"

namespace {

struct Reliability {
  static inline bool connected = true;
  static inline int enabled = 1, timeout = 180;
  static inline std::vector<std::string> calls;
  static bool established() { return connected; }
  static int isEnabled() { return enabled; }
  static int timeoutSeconds() { return timeout; }
  static void background() { calls.push_back("background"); }
  static void foreground(int timedOut) { calls.push_back(timedOut ? "foreground timed out" : "foreground"); }
};

class SdkLifecycle : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    clock_.setWallTime(std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)));
    platform::setClock(&clock_);
    saved_ = Sdk_reliabilityCalls();
    Sdk_reliabilityCalls() = {Reliability::established, Reliability::isEnabled, Reliability::timeoutSeconds,
                              Reliability::background, Reliability::foreground};
    Reliability::calls.clear();
    Reliability::connected = true;
    Reliability::enabled = 1;
    prefs_ = platform::HostPrefs::inMemory();
    store_ = std::make_unique<HostPrefsSettingsDelegate>(*prefs_);
    ZoxSdkManager::sharedInstance().setDelegate(store_.get());
  }
  void TearDown() override {
    Sdk_reliabilityCalls() = saved_;
    Sdk_companions() = SdkCompanionHooks{};
    app().setSessionViewController(nullptr);
    ZoxSdkManager::sharedInstance().setDelegate(nullptr);
    platform::setClock(nullptr);
    TempDirTest::TearDown();
  }
  static ZoxSdkAppDelegate& app() { return *ZoxSdkManager::sharedInstance().zoxSdkAppDelegate(); }
  // Background, t seconds away, foreground.
  void awayFor(uint64_t seconds) {
    app().applicationDidEnterBackground();
    clock_.advanceMs(seconds * 1000);
    // The wall time of a manual clock moves with it.
    app().applicationWillEnterForeground();
  }

  platform::ManualClock clock_;
  SdkReliabilityCalls saved_{};
  std::unique_ptr<platform::HostPrefs> prefs_;
  std::unique_ptr<HostPrefsSettingsDelegate> store_;
};

TEST_F(SdkLifecycle, ForegroundTellsSessionReliabilityWhetherItTimedOut) {
  struct Case {
    uint64_t seconds;
    bool connected;
    int enabled;
    std::vector<std::string> calls;
  } cases[] = {
      {200, true, 1, {"background", "foreground timed out"}},
      {100, true, 1, {"background", "foreground"}},
      {200, false, 1, {}},
      {200, true, 0, {}},
  };
  for (const auto& c : cases) {
    Reliability::calls.clear();
    Reliability::connected = c.connected;
    Reliability::enabled = c.enabled;
    awayFor(c.seconds);
    EXPECT_EQ(Reliability::calls, c.calls) << c.seconds << " s";
  }
  EXPECT_EQ(prefs_->real("DidEnterBackgroundTime"),
            std::chrono::duration<double>(clock_.wallTime().time_since_epoch()).count() - 200);
}

TEST_F(SdkLifecycle, ALongBackgroundStayRestartsTheMultimediaServer) {
  int restarts = 0;
  Sdk_companions().httpServerState = [] { return 2; };
  Sdk_companions().httpServerRestart = [&] { ++restarts; };
  awayFor(500);
  EXPECT_EQ(restarts, 0);
  awayFor(601);
  EXPECT_EQ(restarts, 1);
}

// With the hooks the bridge installs, the multimedia server itself: a stay
// of more than 600 s restarts it on its port, termination stops it.
TEST_F(SdkLifecycle, TheQuavaServerRestartsAfterALongStayAndStopsAtTermination) {
  EngineBridge_install();
  auto waitFor = [](const std::function<bool()>& cond) {
    for (int i = 0; i < 60'000 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return cond();
  };
  awayFor(601);  // not running: nothing to restart
  EXPECT_EQ(HTTPQuavaServer_threadsStarted(), 0u);
  QuavaUtils::startHttpQuavaServer();
  ASSERT_TRUE(waitFor([&] { return HTTPQuavaServer_state() == 2; }));
  uint16_t port = HTTPQuavaServer_port();
  awayFor(600);
  EXPECT_EQ(HTTPQuavaServer_threadsStarted(), 1u);
  awayFor(601);
  ASSERT_TRUE(waitFor([&] { return HTTPQuavaServer_threadsStarted() == 2 && HTTPQuavaServer_state() == 2; }));
  EXPECT_EQ(HTTPQuavaServer_port(), port);
  EXPECT_TRUE(testsupport::tcpPortAccepts(port));
  app().applicationWillTerminate();
  EXPECT_EQ(HTTPQuavaServer_state(), 0);
  EXPECT_FALSE(testsupport::tcpPortAccepts(port));
  // The threads end before the test's clock goes.
  EXPECT_TRUE(waitFor([&] { return HTTPQuavaServer_threadsRunning() == 0; }));
}

TEST_F(SdkLifecycle, StartUpAndTermination) {
  std::vector<std::string> calls;
  SdkCompanionHooks& h = Sdk_companions();
  h.createGlobalClipBoard = [&] { calls.push_back("clipboard"); };
  h.quavaLogOpen = [&] { calls.push_back("media log open"); };
  h.clipboardExists = [] { return true; };
  h.fetchHostClipboardIfNewest = [&](bool wait) { calls.push_back(wait ? "fetch, waiting" : "fetch"); };
  h.quavaSessionCleanup = [&] { calls.push_back("media cleanup"); };
  h.httpServerStop = [&] { calls.push_back("server stop"); };
  h.quavaLogClose = [&] { calls.push_back("media log close"); };
  platform::DeviceEnvironment::current().setIdiom(platform::UserInterfaceIdiom::Phone);
  app().setCurrentAppCanShareSession(true);
  EXPECT_TRUE(app().applicationDidFinishLaunchingWithOptions());
  EXPECT_FALSE(app().currentAppCanShareSession());
  auto logs = platform::HostPaths::privateFiles() / "OrvaneLogs";
  EXPECT_TRUE(std::filesystem::is_directory(logs / "Diagnostics"));
  EXPECT_TRUE(std::filesystem::is_directory(logs / "VaRodiv"));
  EXPECT_TRUE(prefs_->contains("settings_cgpEnabled"));  // the settings defaults were written
  app().applicationWillTerminate();
  EXPECT_EQ(calls, (std::vector<std::string>{"clipboard", "media log open", "fetch, waiting", "media cleanup",
                                             "server stop", "media log close"}));
}

TEST_F(SdkLifecycle, LaunchInProgressEndsWithEachLaunchOutcome) {
  for (const char* name :
       {ZOXNot_RXPEngineBridgeEngineNotLoadedErrorNotification, ZOXNot_JXAppLauncherDidStartSessionNotification,
        ZOXNot_JXAppLauncherConnectionDidFailNotification, ZOXNot_SessionViewControllerDidFailToLaunchNotification}) {
    app().setLaunchInProgress(true);
    platform::NotificationCenter::defaultCenter().post(name);
    EXPECT_FALSE(app().launchInProgress()) << name;
  }
  app().setLaunchInProgress(true);
  platform::NotificationCenter::defaultCenter().post(ZOXNot_SessionFailedToConnect);
  EXPECT_TRUE(app().launchInProgress());
}

TEST_F(SdkLifecycle, SupportedOrientations) {
  RecordingScreen screen;
  app().setSessionViewController(&screen);
  struct Case {
    int flags, lock;
    bool supported[4];  // orientations 1-4
    int mask;
  } cases[] = {
      {12, 0, {true, true, false, false}, 6}, {5, 0, {false, false, false, false}, 30},
      {1, 0, {false, false, false, true}, 16}, {2, 0, {false, false, true, false}, 8},
      {3, 0, {false, false, true, true}, 24},  {4, 0, {true, false, false, false}, 2},
      {8, 0, {false, true, false, false}, 4},  {0, 1, {true, false, false, false}, 2},
      {0, 4, {false, false, true, false}, 16}, {0, 3, {false, false, false, true}, 8},
  };
  platform::DeviceEnvironment::current().setIdiom(platform::UserInterfaceIdiom::Pad);
  for (const auto& c : cases) {
    screen.supported = c.flags;
    screen.lockValue = c.lock;
    for (int o = 1; o <= 4; ++o)
      EXPECT_EQ(app().isSupportedOrientation(o), c.supported[o - 1]) << c.flags << "/" << c.lock << " o " << o;
    EXPECT_EQ(app().ZTBSupportedInterfaceOrientations(), c.mask) << c.flags << "/" << c.lock;
  }
  // The window's mask follows the channel only while it governs the orientation.
  screen.supported = 4;
  screen.orientation = 1;
  EXPECT_EQ(app().applicationSupportedInterfaceOrientationsForWindow(), 2);
  screen.orientation = 0;
  EXPECT_EQ(app().applicationSupportedInterfaceOrientationsForWindow(), 30);
}

TEST_F(SdkLifecycle, PhoneOrientationAndAutorotation) {
  platform::DeviceEnvironment::current().setIdiom(platform::UserInterfaceIdiom::Phone);
  EXPECT_EQ(app().applicationSupportedInterfaceOrientationsForWindow(), 2);
  app().setCurrentViewSupportsAllInterfaceOrientations(true);
  EXPECT_EQ(app().applicationSupportedInterfaceOrientationsForWindow(), 30);
  app().setCurrentViewSupportsAllInterfaceOrientations(false);
  EXPECT_FALSE(app().shouldAutorotateToInterfaceOrientation(2));
  EXPECT_TRUE(app().shouldAutorotateToInterfaceOrientation(3));

  // Governed by the channel: the first supported orientation locks rotation.
  RecordingScreen screen;
  app().setSessionViewController(&screen);
  screen.orientation = 1;
  screen.supported = 3;
  EXPECT_TRUE(app().shouldAutorotateToInterfaceOrientation(1));
  EXPECT_FALSE(screen.locked);
  EXPECT_TRUE(app().shouldAutorotateToInterfaceOrientation(4));
  EXPECT_TRUE(screen.locked);
  EXPECT_FALSE(app().shouldAutorotateToInterfaceOrientation(1));
  EXPECT_TRUE(app().shouldAutorotateToInterfaceOrientation(3));
}

}  // namespace
