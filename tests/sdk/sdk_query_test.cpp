// The engine's queries of settings, flags, device and screen, and the
// session-state callouts, alone and against the scripted test host.
#include <gtest/gtest.h>

#include <thread>

#include "channels/tenvex/tw_state.h"
#include "desktop_host.h"
#include "engine/core/host_glue.h"
#include "engine/core/ncs.h"
#include "platform/device_environment.h"
#include "platform/main_loop.h"
#include "recording_screen.h"
#include "sdk/app_delegate.h"
#include "sdk/callouts.h"
#include "sdk/companion_hooks.h"
#include "sdk/device_details.h"
#include "sdk/engine_bridge.h"
#include "sdk/engine_queries.h"
#include "sdk/feature_flags.h"
#include "sdk/state_callouts.h"
#include "sdk/zox_sdk_manager.h"
#include "sdk/zox_sdk_settings.h"
#include "support/temp_dir.h"
#include "tenvex_host.h"
#include "testhost_lib.h"
#include "wd/wdrxp/wd.h"

namespace {

ZoxSdkAppDelegate* noDelegate() { return nullptr; }
ZoxSdkSettings* noSettings() { return nullptr; }

class SdkQueryTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ZoxSdkManager::sharedInstance();
    saved_ = Sdk_calloutSources();
    settings_ = ZoxSdkSettings::sharedInstance();
  }
  void TearDown() override {
    Sdk_calloutSources() = saved_;
    ZoxSdkSettings::sharedInstance() = settings_;
    app().setSessionViewController(nullptr);
    platform::MainLoop::main().runPending();
    TempDirTest::TearDown();
  }
  static ZoxSdkAppDelegate& app() { return *ZoxSdkManager::sharedInstance().zoxSdkAppDelegate(); }
  static ZoxSdkSettings& settings() { return ZoxSdkSettings::sharedInstance(); }
  static ZoxSdkFeatureFlags& flags() { return ZoxSdkFeatureFlags::sharedInstance(); }
  SdkCalloutSources saved_{};
  ZoxSdkSettings settings_;
};

using SdkQuery = SdkQueryTest;
using SdkStateCallout = SdkQueryTest;

TEST_F(SdkQuery, DefaultsWithoutTheirSources) {
  Sdk_calloutSources() = {noDelegate, noSettings};
  flags().setZoxSdkFeatureFlag_Tarsel(true);
  uint32_t resolution = 0;
  GetResolutionSetting(&resolution);
  int32_t w = 7, h = 7;
  GetSessionContainerSize(&w, &h);
  struct Case {
    const char* name;
    int32_t got, expected;
  } cases[] = {
      {"IsAudioStreamEnabled", IsAudioStreamEnabled(), -1},
      {"IsMultimediaEnabled", IsMultimediaEnabled(), -1},
      {"IsClientDriveEnabled", IsClientDriveEnabled(), 0},
      {"IsCgpEnabled", IsCgpEnabled(), 1},
      {"allowUDP", allowUDP(), 1},
      {"ShouldReadUdpStackParameters", ShouldReadUdpStackParameters(), 0},
      {"GetResolutionSetting", int32_t(resolution), -1},
      {"UseUnicodeKeyboard", UseUnicodeKeyboard(), 0},
      {"IsAutomaticKeyboardEnabled", IsAutomaticKeyboardEnabled(), 0},
      {"isDeviceiPad", isDeviceiPad(), 0},
      {"isDeviceiPad_2", isDeviceiPad_2(), 0},
      {"currentAppCanShareSession", currentAppCanShareSession(), 0},
      {"Mac_isActiveApp", Mac_isActiveApp(), 0},
      {"container width", w, 0},
      {"container height", h, 0},
      {"IsExtDisplayConnected", IsExtDisplayConnected(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
  // The engine's bridge reads the same sources: the resolution is "not set".
  int32_t bw = 0, bh = 0;
  Eng_bridge().resolution(&bw, &bh);
  EXPECT_EQ(bw, -1);
  EXPECT_EQ(bh, -1);
  EXPECT_FALSE(Eng_bridge().useLocalProxy());
  EXPECT_FALSE(Eng_bridge().canShareSession());
}

TEST_F(SdkQuery, SettingsAndFlags) {
  struct Case {
    const char* name;
    bool tarsel, allowUdp, nativeCombobox, extDisplay, q9;
    double zoom;
    int32_t udp, combobox;
  } cases[] = {
      {"Tarsel off", false, true, true, false, false, 1.0, 0, 1},
      {"Tarsel on", true, true, true, false, false, 1.0, 1, 1},
      {"UDP setting off", true, false, true, false, false, 1.0, 0, 1},
      {"zoom 1.02", true, true, true, false, false, 1.02, 1, 0},
      {"zoom 1.005", true, true, true, false, false, 1.005, 1, 1},
      {"native combo box off", true, true, false, false, false, 1.0, 1, 0},
      {"external display", true, true, true, true, false, 1.0, 1, 0},
      {"Q9 mouse connected", true, true, true, false, true, 1.0, 1, 0},
  };
  RecordingScreen screen;
  app().setSessionViewController(&screen);
  for (const Case& c : cases) {
    flags().setZoxSdkFeatureFlag_Tarsel(c.tarsel);
    settings().setAllowUdp(c.allowUdp);
    settings().setNativeCombobox(c.nativeCombobox);
    settings().setExtDisplay(c.extDisplay);
    Sdk_companions().q9MouseConnected = [q9 = c.q9] { return q9; };
    screen.zoom = c.zoom;
    EXPECT_EQ(allowUDP(), c.udp) << c.name;
    EXPECT_EQ(IsNativeComboboxEnabled(), c.combobox) << c.name;
  }
  Sdk_companions().q9MouseConnected = nullptr;
  // Without a screen the zoom reads 0; without the delegate as 1.
  app().setSessionViewController(nullptr);
  EXPECT_EQ(IsNativeComboboxEnabled(), 0);
  Sdk_calloutSources().appDelegate = noDelegate;
  EXPECT_EQ(IsNativeComboboxEnabled(), 1);
  Sdk_calloutSources().appDelegate = saved_.appDelegate;

  settings().setUseUnicodeKB(true);
  settings().setAutomaticKeyboard(false);
  settings().setCgpEnabled(false);
  EXPECT_EQ(UseUnicodeKeyboard(), 1);
  EXPECT_EQ(IsAutomaticKeyboardEnabled(), 0);
  EXPECT_EQ(IsCgpEnabled(), 0);
  // The resolution word: horizontal high, vertical low; the bridge splits it.
  flags().setZoxSdkFeatureFlag_iPadCustomResolution(false);
  platform::DeviceEnvironment::current().setIdiom(platform::UserInterfaceIdiom::Phone);
  settings().setResolution(2);
  uint32_t packed = 0;
  GetResolutionSetting(&packed);
  EXPECT_EQ(packed, 980u << 16 | 620u);
  int32_t w = 0, h = 0;
  Eng_bridge().resolution(&w, &h);
  EXPECT_EQ(w, 980);
  EXPECT_EQ(h, 620);
  platform::DeviceEnvironment::current().setIdiom(platform::UserInterfaceIdiom::Pad);
}

TEST_F(SdkQuery, DeviceAndScreen) {
  platform::DeviceEnvironment& env = platform::DeviceEnvironment::current();
  env.setSystemVersion("9.3");
  int32_t major = -1, minor = -1, patch = -1;
  GetIosVersion(&major, &minor, &patch);
  EXPECT_EQ(std::vector<int32_t>({major, minor, patch}), (std::vector<int32_t>{9, 3, 0}));

  RecordingScreen screen;
  screen.containerWidth = 1023.9;
  screen.containerHeight = 767.5;
  screen.extDisplay = true;
  app().setSessionViewController(&screen);
  int32_t w = 0, h = 0;
  GetSessionContainerSize(&w, &h);
  EXPECT_EQ(w, 1023);
  EXPECT_EQ(h, 767);
  EXPECT_EQ(IsExtDisplayConnected(), 1);
  app().setCurrentAppCanShareSession(true);
  EXPECT_TRUE(Eng_bridge().canShareSession());
  app().setCurrentAppCanShareSession(false);

  // Session size by the resolution setting (the screen's size for the
  // current orientation where the setting follows the screen).
  Sdk_setScreenResolutionProvider([] { return SdkScreenSize{1366.7, 1024.2}; });
  struct Case {
    const char* machine;
    uint32_t resolution;
    int32_t height, width;
  } cases[] = {
      {"", 2, 620, 980}, {"", 3, 620, 980}, {"", 4, 620, 980}, {"", 0, 620, 980}, {"iPad6,7", 0, 1024, 1366},
      {"", 6, 1024, 1366}, {"", 9, 620, 980},
  };
  for (const Case& c : cases) {
    ZoxSdkDevice::setMachineCode(c.machine);
    settings().setResolution(c.resolution);
    GetSessionResolutionSize(&h, &w);
    EXPECT_EQ(h, c.height) << c.machine << " " << c.resolution;
    EXPECT_EQ(w, c.width) << c.machine << " " << c.resolution;
  }
  settings().setResolution(8);
  settings().setResolution_height(900);
  settings().setResolution_width(1440);
  GetSessionResolutionSize(&h, &w);
  EXPECT_EQ(h, 900);
  EXPECT_EQ(w, 1440);
  Sdk_setScreenResolutionProvider(nullptr);
  ZoxSdkDevice::setMachineCode("");

  // Largest decode size: fixed without the flag, the square of the screen's
  // long side with it, and never 0.
  flags().setZoxSdkFeatureFlag_iPadCustomResolution(false);
  EXPECT_EQ(GetMaxDecodeWidth(), 1900u);
  EXPECT_EQ(GetMaxDecodeHeight(), 1200u);
  flags().setZoxSdkFeatureFlag_iPadCustomResolution(true);
  env.setScreen({768, 1024}, 2.0);
  EXPECT_EQ(GetMaxDecodeWidth(), 2048u);
  EXPECT_EQ(GetMaxDecodeHeight(), 2048u);
  env.setScreen({0, 0}, 2.0);
  EXPECT_EQ(GetMaxDecodeWidth(), 1900u);
  EXPECT_EQ(GetMaxDecodeHeight(), 1200u);
  env.setIdiom(platform::UserInterfaceIdiom::Pad);
}

TEST_F(SdkQuery, ResolutionModes) {
  struct Case {
    bool flag, pad;
    const char* machine;
    uint32_t resolution;
    int32_t mode;
  } cases[] = {
      {true, true, "", 2, 3},         {true, true, "iPad6,7", 0, 1}, {true, true, "", 0, 5},
      {true, false, "", 0, 0},        {false, true, "iPad6,8", 0, 4}, {false, true, "", 0, 0},
      {false, true, "", 1, 1},        {false, true, "", 3, 9},        {false, false, "", 3, 3},
  };
  for (const Case& c : cases) {
    flags().setZoxSdkFeatureFlag_iPadCustomResolution(c.flag);
    platform::DeviceEnvironment::current().setIdiom(c.pad ? platform::UserInterfaceIdiom::Pad
                                                          : platform::UserInterfaceIdiom::Phone);
    ZoxSdkDevice::setMachineCode(c.machine);
    settings().setResolution(c.resolution);
    EXPECT_EQ(GetSessionResolutionMode(), c.mode) << c.flag << c.pad << c.machine << c.resolution;
  }
  ZoxSdkDevice::setMachineCode("");
  platform::DeviceEnvironment::current().setIdiom(platform::UserInterfaceIdiom::Pad);
}

TEST_F(SdkStateCallout, WindowVisibleOnlyForTheRegisteredScreen) {
  RecordingScreen screen, other;
  Engine_setSessionController(static_cast<SessionScreen*>(&screen));
  int foreign = 0;
  Mac_SetWindowVisible(&other, 800, 600);
  Mac_SetWindowVisible(&foreign, 800, 600);
  Mac_SetWindowVisible(nullptr, 800, 600);
  EXPECT_EQ(platform::MainLoop::main().pendingTasks(), 0u);
  Mac_SetWindowVisible(&screen, 1024, 768);
  Mac_SetWindowVisible(&screen, 1024, 768);
  // No control channel opened: the shown window stands for its bind commit,
  // told at once so that the next frame is seen; the showing is queued.
  EXPECT_EQ(screen.standIns.load(), 2);
  EXPECT_TRUE(screen.callLog().empty());
  platform::MainLoop::main().runPending();
  EXPECT_EQ(screen.callLog(), (std::vector<std::string>{"show 1024x768", "show 1024x768"}));
  EXPECT_TRUE(other.callLog().empty());
  EXPECT_EQ(IsSessionWindow(&foreign), &screen);
  EXPECT_EQ(IsSessionWindow(nullptr), nullptr);
  // A window shown for a screen replaced before the main loop ran it.
  Mac_SetWindowVisible(&screen, 640, 480);
  Engine_setSessionController(static_cast<SessionScreen*>(&other));
  platform::MainLoop::main().runPending();
  EXPECT_EQ(screen.callLog().size(), 2u);
  Engine_setSessionController(nullptr);
}

TEST_F(SdkStateCallout, EmulationInformationAndMultiTouch) {
  RecordingScreen screen;
  app().setSessionViewController(&screen);
  // Both flag bits: two requests, 1 then 0; only the second acts, and only
  // once the main loop runs them.
  Mac_notifyEmulInfo(1);
  Mac_notifyEmulInfo(0);
  EXPECT_EQ(platform::MainLoop::main().pendingTasks(), 2u);
  platform::MainLoop::main().runPending();
  EXPECT_EQ(screen.callLog(), (std::vector<std::string>{"setIsLGPMultitouchEnabled 0", "setGestureCaptureViewHidden 1"}));
  Mac_notifyEmulInfo(0);  // already hidden: only the multi-touch switch
  platform::MainLoop::main().runPending();
  EXPECT_EQ(screen.callLog().size(), 3u);

  std::vector<bool> threads;
  std::thread([] { EnableMultiTouchGestureMode(); }).join();
  EXPECT_EQ(screen.callLog().size(), 3u) << "the switch waits for the main loop";
  platform::MainLoop::main().runPending();
  auto log = screen.callLog();
  EXPECT_EQ(std::vector<std::string>(log.begin() + 3, log.end()),
            (std::vector<std::string>{"enableMultiTouchGestureCapture", "setMultiTouchModeEnabled 1", "setDragModeOn 0"}));
  for (bool onMain : screen.callThreads()) EXPECT_TRUE(onMain);

  // Without the delegate both send to nothing, silently.
  Sdk_calloutSources().appDelegate = noDelegate;
  Mac_notifyEmulInfo(0);
  EnableMultiTouchGestureMode();
  EXPECT_EQ(platform::MainLoop::main().pendingTasks(), 0u);
}

TEST_F(SdkStateCallout, AutoSwitchArmAndSignal) {
  RecordingScreen screen;
  app().setSessionViewController(&screen);
  std::thread([&] {
    Mac_armUiForAutoSwitchToSessionView();
    Mac_signalUiFlushedToScreen();  // the screen answers NO: nothing queued
    screen.signalAnswer = true;
    Mac_signalUiFlushedToScreen();
    Mac_ctlBindCommit();
  }).join();
  EXPECT_EQ(screen.arms.load(), 1);
  EXPECT_EQ(screen.signals.load(), 2);
  // The bind commit is taken at once on the engine's thread, in order with
  // the frames; the show request waits for the main loop.
  EXPECT_EQ(screen.callLog(), (std::vector<std::string>{"bindCommit"}));
  platform::MainLoop::main().runPending();
  EXPECT_EQ(screen.callLog(), (std::vector<std::string>{"bindCommit", "requestAutoSwitch"}));
}

// A whole session: the engine window turns visible through the bridge, the
// Tenvex channel's drawing arms the auto-switch and its end of frame signals.
TEST_F(SdkStateCallout, AgainstTheTestHost) {
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  testhost::HostOptions options;
  bool served = false;
  // The scripted desktop at 1024 x 768: drawing commands and ends of frame.
  std::thread peer([&] {
    namespace tw = testhost::tenvex;
    served = host.accept(options) && host.handshake(options);
    int channel = served ? tw::ChannelOf(host.initResponses()) : -1;
    served = served && channel >= 0 && host.sendVirtualWrite(uint8_t(channel), tw::initCommand(1024, 768, 4));
    if (served)
      for (const auto& p : tw::desktopPackets(1024, 768, tw::desktopJpeg()))
        served = served && host.sendVirtualWrite(uint8_t(channel), p);
    served = served && host.terminate();
  });
  RecordingScreen screen;
  app().setSessionViewController(&screen);
  RXPEngineBridge::setSessionController(&screen);
  Engine_setSessionController(static_cast<SessionScreen*>(&screen));
  std::string launch = "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:" +
                       std::to_string(host.port()) + "\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n\r\n[RIVorovu]\r\n";
  ASSERT_EQ(rxp_lines_to_c_strings(launch), 0);
  Mac_StartRXPClient(&screen);
  EXPECT_TRUE(platform::MainLoop::main().runUntil([&] { return screen.detectedEnd.load() == 1; }, 20000));
  peer.join();
  EXPECT_TRUE(served) << host.error();
  screen.disconnectSession();
  platform::MainLoop::main().runPending();
  // A host that never opened the control channel: its shown window stands
  // for the bind commit, on the engine's thread; the show runs on the main
  // thread.
  auto log = screen.callLog();
  auto threads = screen.callThreads();
  EXPECT_EQ(log, (std::vector<std::string>{"show 1024x768"}));
  for (size_t i = 0; i < log.size() && i < threads.size(); ++i) EXPECT_TRUE(threads[i]) << log[i];
  EXPECT_GT(screen.arms.load(), 0);
  EXPECT_EQ(screen.standIns.load(), 1);
  EXPECT_GT(screen.signals.load(), 0);
  RXPEngineBridge::releaseSessionController();
  Engine_setSessionController(nullptr);
}

}  // namespace
