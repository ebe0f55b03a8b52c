// The session's launch: the immediate refusals, the statuses the launcher
// receives and their errors, the long command line, and, with a session on
// the scripted test host, a launch that joins the running session and one
// that is parked until the running one has disconnected.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "desktop_host.h"
#include "engine/core/engine_object.h"
#include "host_window.h"
#include "platform/device_environment.h"
#include "platform/host_paths.h"
#include "platform/main_loop.h"
#include "platform/ui/controllers.h"
#include "runtime/log/orv_log.h"
#include "sdk/app_delegate.h"
#include "sdk/engine_bridge.h"
#include "sdk/screen/session_view_controller.h"
#include "sdk/zox_sdk_manager.h"
#include "sdk/zox_sdk_session.h"
#include "sdk/zox_sdk_settings.h"
#include "support/temp_dir.h"
#include "tenvex_host.h"
#include "testhost_lib.h"

namespace {

namespace ui = platform::ui;
using Clock = std::chrono::steady_clock;

std::string launchFile(uint16_t port, const std::string& extra = "") {
  return "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:" + std::to_string(port) +
         "\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n\r\n[RIVorovu]\r\nDesiredHRES=800\r\n"
         "DesiredVRES=600\r\n" + extra;
}

struct Status {
  int code;
  std::optional<std::string> message;
  std::optional<base::Error> error;
  Clock::time_point at;
};

ZoxSdkAppProperties properties(std::optional<std::string> longCommandLine = "") {
  ZoxSdkAppProperties p;
  p.uniqueAppName = "Desktop";
  p.friendlyAppName = "The desktop";
  p.appUUID = "uuid-1";
  p.longCommandLine = std::move(longCommandLine);
  return p;
}

class SdkLaunch : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    hostWindow_ = std::make_unique<HostWindow>();
    manager_ = hostWindow_->manager;
    app_ = hostWindow_->app;
    root_ = hostWindow_->root;
    session_ = manager_->newSessionWithParentViewController(root_.get());
    ASSERT_TRUE(session_);
  }
  void TearDown() override {
    session_.reset();
    platform::MainLoop::main().runPending();
    root_.reset();
    hostWindow_.reset();
    TempDirTest::TearDown();
  }
  ZoxSdkSessionStatusBlock recorder(std::vector<Status>& into) {
    return [&into](int code, const std::optional<std::string>& m, const std::optional<base::Error>& e) {
      into.push_back({code, m, e, Clock::now()});
    };
  }
  std::optional<base::Error> launch(const std::string& text, std::optional<std::string> longCommandLine = "") {
    return session_->launchSessionWithRxpFile(text, true, properties(std::move(longCommandLine)), recorder(statuses_));
  }
  std::vector<int> codes(size_t from = 0) const {
    std::vector<int> out;
    for (size_t i = from; i < statuses_.size(); ++i) out.push_back(statuses_[i].code);
    return out;
  }
  bool has(int code, size_t from = 0) const {
    for (size_t i = from; i < statuses_.size(); ++i)
      if (statuses_[i].code == code) return true;
    return false;
  }
  bool runUntil(const std::function<bool()>& cond, uint64_t ms = 20000) {
    return platform::MainLoop::main().runUntil(cond, ms);
  }

  ZoxSdkManager* manager_ = nullptr;
  ZoxSdkAppDelegate* app_ = nullptr;
  std::unique_ptr<HostWindow> hostWindow_;
  std::shared_ptr<ui::ViewController> root_;
  std::shared_ptr<ZoxSdkSession> session_;
  std::vector<Status> statuses_;
};

TEST_F(SdkLaunch, RefusalsLeaveTheStatusBlockAloneAndALaunchReportsZeroNineOne) {
  struct Case {
    std::optional<std::string> file;
    std::optional<ZoxSdkAppProperties> props;
  } invalid[] = {
      {std::nullopt, properties()},
      {launchFile(1), std::nullopt},
      {launchFile(1), properties(std::nullopt)},
  };
  std::vector<Status> refusedBlock;
  for (auto& c : invalid) {
    std::optional<base::Error> e = session_->launchSessionWithRxpFile(c.file, true, c.props, recorder(refusedBlock));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->domain, "ZoxSdkErrorDomain_Session");
    EXPECT_EQ(e->code, 0);
    EXPECT_TRUE(e->userInfo.empty());
  }
  EXPECT_FALSE(session_->hasStatusBlock());
  EXPECT_FALSE(session_->isLaunching());

  EXPECT_FALSE(launch(launchFile(1)));
  EXPECT_EQ(codes(), (std::vector<int>{0, 9, 1}));
  EXPECT_EQ(statuses_[0].message, "Starting application…");
  EXPECT_EQ(session_->appName(), "Desktop");
  EXPECT_EQ(app_->friendlyAppName, "The desktop");
  EXPECT_TRUE(session_->isSessionViewPresent());

  // A second launch while the first runs: refused, and the first's block stays.
  std::optional<base::Error> busy = session_->launchSessionWithRxpFile(launchFile(2), true, properties(),
                                                                       recorder(refusedBlock));
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->code, 1);
  EXPECT_EQ(session_->appName(), "Desktop");
  session_->cancelLaunch();
  platform::MainLoop::main().post([] {
    platform::NotificationCenter::defaultCenter().post(ZOXNot_ZoxSdkRxpClientStartedSuccessfully);
  });
  platform::MainLoop::main().runPending();
  EXPECT_EQ(codes().back(), 11);
  EXPECT_TRUE(refusedBlock.empty());
}

TEST_F(SdkLaunch, TheLongCommandLineIsCutAt16999Bytes) {
  struct Case {
    size_t length, kept;
  } cases[] = {{0, 0}, {16999, 16999}, {17000, 16999}, {20000, 16999}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    session_->cancelLaunch();
    ASSERT_FALSE(launch(launchFile(1), std::string(c.length, 'x')));
    EXPECT_EQ(std::strlen(gLongCommandLine), c.kept);
  }
}

TEST_F(SdkLaunch, TheLaunchLogNamesPropertiesAndLengthsOnly) {
  OrvLogSetLoggingMode(1);
  OrvLogSetLogLevel(15);
  ASSERT_FALSE(launch(launchFile(1, "Password=file-secret\r\n"), "cmdline-secret /p:hunter2"));
  OrvLogFlush();
  std::string logs;
  for (const auto& e : std::filesystem::directory_iterator(platform::HostPaths::privateFiles() / "OrvaneLogs" /
                                                           "Diagnostics")) {
    std::ifstream in(e.path());
    logs += std::string(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(logs.find("longCommandLine: 25 bytes"), std::string::npos) << logs;
  EXPECT_NE(logs.find("appUUID: 6 bytes"), std::string::npos);
  EXPECT_EQ(logs.find("hunter2"), std::string::npos);
  EXPECT_EQ(logs.find("file-secret"), std::string::npos);
  OrvLogSetLogLevel(4);
}

TEST_F(SdkLaunch, StatusNamesAndWhichErrorsCarryUserInfo) {
  EXPECT_FALSE(ZoxSdkSession::stringForZoxSdkSessionStatusEnum(13));
  EXPECT_FALSE(ZoxSdkSession::stringForZoxSdkSessionStatusEnum(-1));
  EXPECT_EQ(ZoxSdkSession::stringForZoxSdkSessionStatusEnum(2), "Session shown");
  EXPECT_FALSE(ZoxSdkSession::stringForZoxSdkSession_ImmediateErrorCodesEnum(2));
  EXPECT_EQ(ZoxSdkSession::stringForZoxSdkSession_ImmediateErrorCodesEnum(1),
            "ZoxSdkSession_ImmediateErrorCodes_LaunchAlreadyInProgress");
  EXPECT_TRUE(session_->hasEnded());  // no screen

  ASSERT_FALSE(launch(launchFile(1)));
  session_->cancelLaunch();
  statuses_.clear();
  auto& nc = platform::NotificationCenter::defaultCenter();
  nc.post(ZOXNot_RXPEngineBridgeEngineNotLoadedErrorNotification, nullptr,
          {{kZoxNotObject, std::string("not loaded")}, {"extra", 5}});
  nc.post(ZOXNot_SessionFailedToConnect, nullptr, {{kZoxNotObject, std::string("refused")}});
  nc.post(ZOXNot_JXAppLauncherConnectionDidFailNotification);
  nc.post(ZOXNot_RXPEngineBridgeNetworkErrorNotification, nullptr, {{kZoxNotObject, std::string("lost")}});
  nc.post(ZOXNot_SessionViewControllerDidFailToLaunchNotification);
  ASSERT_EQ(codes(), (std::vector<int>{3, 4, 4, 6, 5}));
  for (const auto& s : statuses_) {
    ASSERT_TRUE(s.error);
    EXPECT_EQ(s.error->code, s.code);
    EXPECT_EQ(s.error->userInfo.empty(), s.code != 3 && s.code != 4) << s.code;
  }
  EXPECT_EQ(statuses_[0].message, "not loaded");
  EXPECT_EQ(std::any_cast<int>(statuses_[0].error->userInfo.at("extra")), 5);
  EXPECT_EQ(statuses_[1].message, "Unable to launch application");
  EXPECT_EQ(std::any_cast<std::string>(statuses_[1].error->userInfo.at(kZoxSdkLocalizedFailureReasonKey)), "refused");
  EXPECT_EQ(std::any_cast<std::string>(statuses_[2].error->userInfo.at(kZoxSdkLocalizedFailureReasonKey)),
            ZOXNot_JXAppLauncherConnectionDidFailNotification);
}

// A session on the test host: the handshake and the graphics channel's init
// (the window report that loads the engine for the launcher), then the host
// waits until it is told to end.
class HostedSdkLaunch : public SdkLaunch {
 protected:
  void SetUp() override {
    SdkLaunch::SetUp();
    ZoxSdkSettings::sharedInstance().setSessionSharing(true);
    host_ = std::make_unique<testhost::TestHost>();
    ASSERT_TRUE(host_->listen()) << host_->error();
    peer_ = std::thread([this] {
      testhost::HostOptions o;
      if (!host_->accept(o) || !host_->handshake(o)) return;
      int channel = testhost::tenvex::ChannelOf(host_->initResponses());
      if (channel < 0) return;
      host_->sendVirtualWrite(uint8_t(channel), testhost::tenvex::initCommand(320, 240, 4));
      while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (terminate_) host_->terminate();
    });
  }
  void TearDown() override {
    endHost(false);
    Sdk_sharingCalls() = saved_;
    SdkLaunch::TearDown();
  }
  void endHost(bool terminate) {
    terminate_ = terminate;
    stop_ = true;
    if (peer_.joinable()) peer_.join();
    host_.reset();
  }
  // The first launch, running with its window reported.
  void startRunning(const std::string& extra) {
    ASSERT_FALSE(launch(launchFile(host_->port(), extra)));
    ASSERT_TRUE(runUntil([&] { return has(11) && app_->engineLoaded(); })) << testing::PrintToString(codes());
    session_->cancelLaunch();  // the launcher stops waiting for the show
  }

  std::unique_ptr<testhost::TestHost> host_;
  std::thread peer_;
  std::atomic<bool> stop_{false}, terminate_{false};
  SdkSharingCalls saved_ = Sdk_sharingCalls();
};

TEST_F(HostedSdkLaunch, ALaunchWithTheRunningKeyJoinsTheSession) {
  startRunning("TWIMode=On\r\nSessionsharingKey=k1\r\n");
  EXPECT_EQ(session_->getCurrentSessionSharingToken(), "k1");
  Sdk_sharingCalls() = {[] { return int32_t(0); }, [](const char*, const char*) { return int16_t(0); },
                        [] { return 1; }, [] {}};
  size_t before = statuses_.size();
  ASSERT_FALSE(launch(launchFile(host_->port(), "TWIMode=On\r\nSessionsharingKey=k1\r\nInitialProgram=#Notes\r\n")));
  ASSERT_TRUE(runUntil([&] { return has(2, before); }));
  EXPECT_EQ(codes(before), (std::vector<int>{0, 9, 2}));
  EXPECT_EQ(session_->getCurrentInitialProgramName(), "Notes");
  EXPECT_TRUE(session_->isSessionViewVisible());
  // The host ends the session: the shown screen closes, then the disconnect.
  endHost(true);
  ASSERT_TRUE(runUntil([&] { return has(7, before); }));
  EXPECT_TRUE(has(10, before));
  EXPECT_FALSE(session_->isSessionViewPresent());
}

TEST_F(HostedSdkLaunch, ALaunchWithAnotherKeyWaitsForTheDisconnectAndStartsTwoSecondsLater) {
  startRunning("TWIMode=On\r\nSessionsharingKey=k1\r\n");
  size_t before = statuses_.size();
  ASSERT_FALSE(launch(launchFile(host_->port(), "TWIMode=On\r\nSessionsharingKey=k2\r\n")));
  EXPECT_TRUE(session_->isPlannedLaunchScheduled() || has(7, before));
  ASSERT_TRUE(has(7, before)) << testing::PrintToString(codes(before));
  // The host is gone before the parked launch starts.
  endHost(false);
  auto at = [&](int code) {
    for (size_t i = before; i < statuses_.size(); ++i)
      if (statuses_[i].code == code) return statuses_[i].at;
    return Clock::time_point{};
  };
  ASSERT_TRUE(runUntil([&] { return has(9, before + 1); }, 5000));
  std::vector<int> after = codes(before);
  auto seven = std::find(after.begin(), after.end(), 7);
  ASSERT_NE(seven, after.end());
  EXPECT_EQ(std::vector<int>(seven, seven + 3), (std::vector<int>{7, 9, 1}));
  double waited = std::chrono::duration<double>(at(9) - at(7)).count();
  EXPECT_GE(waited, 1.9);
  EXPECT_LT(waited, 4.0);
  EXPECT_TRUE(session_->isLaunching());
  // The parked launch finds no host and ends with its own disconnect.
  size_t relaunch = statuses_.size();
  ASSERT_TRUE(runUntil([&] { return has(7, relaunch); }));
  EXPECT_TRUE(has(4, relaunch));
}

TEST_F(HostedSdkLaunch, AScreenThatGaveUpStillShutsItsEngineDown) {
  startRunning("");
  auto* screen = dynamic_cast<SessionViewController*>(app_->sessionViewController());
  ASSERT_NE(screen, nullptr);
  ASSERT_NE(screen->virtualPlatform(), nullptr);
  // The show timer finds no loaded engine: the screen gives up (state 3).
  app_->setEngineLoaded(false);
  size_t before = statuses_.size();
  screen->makeSessionVisible();
  EXPECT_EQ(screen->sessionState(), 3);
  EXPECT_EQ(codes(before), (std::vector<int>{4}));
  screen->disconnectSession();
  EXPECT_EQ(screen->virtualPlatform(), nullptr);
  EXPECT_TRUE(has(7, before));
  platform::MainLoop::main().runPending();
}

}  // namespace
