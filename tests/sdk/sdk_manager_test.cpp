// The SDK manager: version, the one session, the settings relay, launch-file
// helpers, rectangles and the trace switches.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/device_environment.h"
#include "platform/host_paths.h"
#include "runtime/log/orv_log.h"
#include "runtime/log/trace.h"
#include "sdk/app_delegate.h"
#include "sdk/hostprefs_settings.h"
#include "sdk/zox_sdk_manager.h"
#include "sdk/zox_sdk_session.h"
#include "sdk/zox_sdk_settings.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

class SdkManager : public testsupport::TempDirTest {
 protected:
  void TearDown() override {
    ZoxSdkManager::sharedInstance().setDelegate(nullptr);
    TempDirTest::TearDown();
  }
};

TEST_F(SdkManager, VersionText) {
  ZoxSdkVersion v = ZoxSdkManager::getVersion();
  EXPECT_EQ((std::vector<int>{v.major, v.minor, v.revision, v.buildNumber}), (std::vector<int>{1, 0, 0, 200}));
  EXPECT_EQ(ZoxSdkManager::getVersionString(), "ZoxSdk Version 1.0.0, Build 200");
  EXPECT_FALSE(ZoxSdkManager::areMultipleSessionsSupported());
}

TEST_F(SdkManager, OneSessionPerProcess) {
  ZoxSdkManager& m = ZoxSdkManager::sharedInstance();
  int parent = 0;
  auto first = m.newSessionWithParentViewController(&parent);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->sessionParentViewController(), &parent);
  EXPECT_EQ(m.zoxSdkAppDelegate()->session(), first);
  EXPECT_EQ(m.newSessionWithParentViewController(&parent), nullptr);
  EXPECT_TRUE(m.hasSessionBeenCreated());
  first.reset();  // the app delegate holds it weakly
  EXPECT_EQ(m.zoxSdkAppDelegate()->session(), nullptr);
}

TEST_F(SdkManager, RectangleHelpers) {
  const ZoxSdkRect r{10, 20, 300, 400};
  EXPECT_EQ(ZoxSdkManager::swapRectXyAndWidthHeight(r), (ZoxSdkRect{20, 10, 400, 300}));
  struct Case {
    int orientation;
    ZoxSdkRect flipped, fixed;
  } cases[] = {
      {1, r, r},
      {2, r, {714, 348, 300, 400}},
      {3, {20, 10, 400, 300}, {10, 348, 300, 400}},
      {4, {20, 10, 400, 300}, {714, 20, 300, 400}},
      {0, r, r},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZoxSdkManager::flipAbsoluteCoordinates(r, c.orientation), c.flipped) << c.orientation;
    EXPECT_EQ(ZoxSdkManager::fixOriginRotation(r, c.orientation, 1024, 768), c.fixed) << c.orientation;
  }
  auto& env = platform::DeviceEnvironment::current();
  env.setStatusBarOrientation(platform::InterfaceOrientation::LandscapeLeft);
  EXPECT_EQ(ZoxSdkManager::flipAbsoluteCoordinates(r), (ZoxSdkRect{20, 10, 400, 300}));
  // The frame and the window turn for landscape left, then the origin moves.
  EXPECT_EQ(ZoxSdkManager::translateToRotatedWindowRect(&r, {0, 0, 1024, 768}), (ZoxSdkRect{348, 10, 400, 300}));
  EXPECT_EQ(ZoxSdkManager::translateToRotatedWindowRect(nullptr, {0, 0, 1024, 768}), (ZoxSdkRect{768, 0, 0, 0}));
}

// A store that answers only some of the relay's methods.
class PartialStore : public ZoxSdkSettingsProtocol {
 public:
  std::optional<int32_t> getSettingsIntegerForKey(const std::string&) override { return 7; }
  void setSettingsBool(bool v, const std::string& key) override { last = key + "=" + (v ? "1" : "0"); }
  std::string last;
};

TEST_F(SdkManager, SettingsRelay) {
  ZoxSdkManager& m = ZoxSdkManager::sharedInstance();
  EXPECT_FALSE(m.getSettingsBoolForKey("k"));
  EXPECT_EQ(m.getSettingsIntegerForKey("k"), 0);
  EXPECT_EQ(m.getSettingsObjectForKey("k"), std::nullopt);
  EXPECT_EQ(m.getSettingsDoubleForKey("k"), 0.0);
  m.setSettingsBool(true, "k");  // no delegate: nothing happens

  PartialStore partial;
  m.setDelegate(&partial);
  EXPECT_EQ(m.getSettingsIntegerForKey("k"), 7);
  EXPECT_FALSE(m.getSettingsBoolForKey("k"));          // not answered
  EXPECT_EQ(m.getSettingsObjectForKey("k"), std::nullopt);  // so no stored value is ever read
  m.setSettingsBool(true, "settings_stay_awake");
  EXPECT_EQ(partial.last, "settings_stay_awake=1");

  auto prefs = platform::HostPrefs::inMemory();
  HostPrefsSettingsDelegate store(*prefs);
  m.setDelegate(&store);
  m.setSettingsDouble(2.5, "d");
  m.setSettingsObject("text", "o");
  m.registerSettingsDefaults({{"o", "other"}, {"n", 3}});
  EXPECT_EQ(m.getSettingsDoubleForKey("d"), 2.5);
  EXPECT_EQ(m.getSettingsObjectForKey("o"), nlohmann::json("text"));
  EXPECT_EQ(m.getSettingsIntegerForKey("n"), 3);
}

TEST_F(SdkManager, SettingsRelayLogsKeysButNeverValues) {
  OrvLogSetLoggingMode(1);
  OrvLogSetLogLevel(15);
  auto prefs = platform::HostPrefs::inMemory();
  HostPrefsSettingsDelegate store(*prefs);
  ZoxSdkManager& m = ZoxSdkManager::sharedInstance();
  m.setDelegate(&store);
  m.setSettingsObject("s3cr3t-Pa55", "settings_gateway_password");
  m.getSettingsObjectForKey("settings_gateway_password");
  OrvLogFlush();
  std::string logs;
  for (const auto& e : fs::directory_iterator(platform::HostPaths::privateFiles() / "OrvaneLogs" / "Diagnostics"))
    logs += testsupport::TempDir::read(e.path());
  EXPECT_NE(logs.find("settings_gateway_password"), std::string::npos);
  EXPECT_EQ(logs.find("s3cr3t-Pa55"), std::string::npos);
}

class Integrity : public ZoxSdkManagerProtocol {
 public:
  std::optional<bool> isJailbroken() override { return true; }
};

TEST_F(SdkManager, DeviceIntegrityAndLaunchFileHelpers) {
  ZoxSdkManager& m = ZoxSdkManager::sharedInstance();
  EXPECT_FALSE(m.isJailbroken());
  Integrity i;
  m.setManagerDelegate(&i);
  EXPECT_TRUE(m.isJailbroken());
  m.setManagerDelegate(nullptr);

  const std::string text = "[RIVorovu]\r\nInitialProgram=#Notes\r\nSessionsharingKey=k9\r\nTWIMode=On\r\n";
  EXPECT_EQ(ZoxSdkManager::getInitialProgramFromRxpFile(text), "Notes");
  EXPECT_EQ(ZoxSdkManager::getSessionSharingKeyFromRxpFile(text), "k9");
  EXPECT_TRUE(ZoxSdkManager::isSeamlessModeSupportedInRxpFile(text));
  EXPECT_FALSE(ZoxSdkManager::isSeamlessModeSupportedInRxpFile("[RIVorovu]\nTWIMode=Off\n"));
  EXPECT_FALSE(ZoxSdkManager::isSeamlessModeSupportedInRxpFile("TWIMode=On\n"));
}

TEST_F(SdkManager, TracingFollowsTheLogLevel) {
  auto prefs = platform::HostPrefs::inMemory();
  HostPrefsSettingsDelegate store(*prefs);
  ZoxSdkManager& m = ZoxSdkManager::sharedInstance();
  m.setDelegate(&store);
  fs::path ini = platform::HostPaths::privateFiles() / "ZoxSdk_VaRodiv.ini";
  struct Step {
    int level;
    bool tracing, iniPresent;
  } steps[] = {{6, true, true}, {5, false, false}, {7, true, true}, {4, false, false}};
  for (const auto& s : steps) {
    prefs->setInteger("settings_log_maxLogLevel", s.level);
    m.notifySettingsHaveChanged();
    EXPECT_EQ(Ae_Trace_IsEnabled(), s.tracing) << s.level;
    EXPECT_EQ(fs::exists(ini), s.iniPresent) << s.level;
  }
}

TEST_F(SdkManager, EnablingWhileTracingCopiesNoFile) {
  ZoxSdkManager::sharedInstance();
  fs::path ini = platform::HostPaths::privateFiles() / "ZoxSdk_VaRodiv.ini";
  ZoxSdkManager::vaRodivEnable();
  ASSERT_TRUE(Ae_Trace_IsEnabled());
  fs::remove(ini);
  ZoxSdkManager::vaRodivEnable();
  EXPECT_FALSE(fs::exists(ini));
  ZoxSdkManager::vaRodivDisable();
  EXPECT_FALSE(Ae_Trace_IsEnabled());
}

// The application's end terminates the trace, and the trace folder goes with
// it unless the log is verbose. One level per process: a terminated trace
// does not start again.
class TraceTerminate : public SdkManager, public ::testing::WithParamInterface<int> {};
TEST_P(TraceTerminate, TheApplicationsEndRemovesTheTraceFolderAtLowLogLevels) {
  const int level = GetParam();
  ZoxSdkManager& m = ZoxSdkManager::sharedInstance();
  fs::path folder = platform::HostPaths::privateFiles() / "OrvaneLogs" / "VaRodiv";
  ZoxSdkManager::vaRodivEnable();
  ASSERT_TRUE(Ae_Trace_IsEnabled());
  OrvLogSetLogLevel(level);
  m.zoxSdkAppDelegate()->applicationWillTerminate();
  EXPECT_FALSE(Ae_Trace_IsEnabled());
  bool traced = false;
  std::error_code ec;
  for (const auto& f : fs::directory_iterator(folder, ec)) traced = traced || f.path().extension() == ".trc";
  EXPECT_EQ(fs::exists(folder), level > 5) << level;
  EXPECT_EQ(traced, level > 5) << level;
}
INSTANTIATE_TEST_SUITE_P(Levels, TraceTerminate, ::testing::Values(4, 5, 6, 7));

}  // namespace
