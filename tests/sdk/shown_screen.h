#pragma once
// A session screen built as far as its controls, without an engine: the
// launch is cancelled before the engine would start, the window report
// builds the scroll view and the input view, and the controls follow 0.1 s
// later. Time is a manual clock; the mobile-device channel's events are
// recorded.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/display.h"
#include "platform/clock.h"
#include "platform/device_environment.h"
#include "platform/main_loop.h"
#include "platform/reachability.h"
#include "platform/ui/controllers.h"
#include "sdk/app_delegate.h"
#include "sdk/feature_flags.h"
#include "sdk/mpvc_senders.h"
#include "sdk/screen/popup_alert.h"
#include "sdk/screen/session_view_controller.h"
#include "sdk/zox_sdk_settings.h"
#include "host_window.h"
#include "support/temp_dir.h"

namespace shown_screen {

inline std::vector<std::string>& events() {
  static std::vector<std::string> e;
  return e;
}

constexpr const char* kLaunchFile =
    "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:1\r\nTransportDriver=TCP/IP\r\n"
    "WinStationDriver=RXP 3.0\r\n\r\n[RIVorovu]\r\nDesiredHRES=800\r\nDesiredVRES=600\r\n";

class ShownScreenTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    platform::setClock(&clock_);
    events().clear();
    MPVCSenders& m = MPVC_senders();
    m.viewportChanged = [] { events().push_back("viewport"); };
    m.viewportOriginChanged = [](int32_t x, int32_t y, uint16_t f) {
      events().push_back("origin " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(f));
    };
    m.orientationChanged = [](int32_t d, int32_t a, int32_t f, uint32_t c) {
      events().push_back("orientation " + std::to_string(d) + " " + std::to_string(a) + " " + std::to_string(f) +
                         " " + std::to_string(c));
    };
    m.displaySettingsChanged = [] { events().push_back("display"); };
    PopupAlert::resetHideSpeedForTesting();
    SessionViewController::resetCaretMemoryForTesting();
  }
  void TearDown() override {
    if (screen_) screen_->disconnectSession();
    screen_.reset();
    host_.reset();
    platform::MainLoop::main().runPending();
    platform::Reachability::setFakeFlagsForTesting(std::nullopt);
    MPVC_senders() = {};
    SessionViewController::displayReconfigurationHandler = MyDisplayReconfigurationHandler;
    platform::setClock(nullptr);
    TempDirTest::TearDown();
  }
  void advance(uint64_t ms) {
    for (uint64_t t = 0; t < ms; t += 10) {
      clock_.advanceMs(10);
      platform::MainLoop::main().runPending();
    }
  }
  // The screen on a host window of the idiom, with a session window of
  // width x height under the resolution setting.
  SessionViewController& screen(platform::UserInterfaceIdiom idiom, uint32_t resolution, int width = 800,
                                int height = 600) {
    platform::DeviceEnvironment::current().setIdiom(idiom);
    host_ = std::make_unique<HostWindow>();
    platform::DeviceEnvironment::current().setIdiom(idiom);
    host_->app->setLaunchInProgress(false);
    ZoxSdkSettings::sharedInstance().setResolution(resolution);
    // The menu reads the settings from the store again when it moves, which
    // repairs a tablet's framed resolution under the custom-resolution flag:
    // a framed tablet session is one without that flag.
    ZoxSdkManager::sharedInstance().setSettingsInteger(int32_t(resolution), "settings_resolution");
    ZoxSdkFeatureFlags& flags = ZoxSdkFeatureFlags::sharedInstance();
    if (!customFlag_) customFlag_ = flags.ZoxSdkFeatureFlag_iPadCustomResolution();
    bool framedTablet = idiom == platform::UserInterfaceIdiom::Pad && resolution >= 2 && resolution <= 4;
    flags.setZoxSdkFeatureFlag_iPadCustomResolution(framedTablet ? false : *customFlag_);
    gLastInterfaceOrientation = ZoxSdkManager::currentInterfaceOrientation();
    screen_ = SessionViewController::initWithRXPFile(kLaunchFile);
    host_->app->setSessionViewController(screen_.get());
    advance(100);
    screen_->view().setFrame(SessionViewController::getScreenBoundsBasedOnOrientation());
    screen_->showSessionWithOptionsWithWidth(width, height);
    advance(100);
    return *screen_;
  }

  std::optional<bool> customFlag_;
  platform::ManualClock clock_{1'000'000'000'000};
  std::unique_ptr<HostWindow> host_;
  std::shared_ptr<SessionViewController> screen_;
};

}  // namespace shown_screen
