#pragma once
// The application as the shell starts it, with session sharing on, for the
// tests that hand it launches while a session of the test host runs; and
// its end: a session on screen disconnected, the launcher's test hook gone.

#include <memory>

#include "app/application_delegate.h"
#include "app/launch/app_launcher.h"
#include "platform/application.h"
#include "platform/host_prefs.h"
#include "platform/main_loop.h"
#include "sdk/app_delegate.h"
#include "sdk/zox_sdk_manager.h"
#include "sdk/zox_sdk_session.h"
#include "sdk/zox_sdk_settings.h"

namespace apptest {

struct SharingApp {
  std::unique_ptr<ApplicationDelegate> app;
  ZoxSdkAppDelegate* sdk = nullptr;
  bool launched = false;  // the shell's launch went through
};

inline SharingApp StartSharingApp() {
  SharingApp s;
  platform::HostPrefs::standard().setInteger(ApplicationDelegate::kLogLevelKey, 6);
  ZoxSdkManager::sharedInstance();
  s.app = std::make_unique<ApplicationDelegate>();
  s.launched = platform::Application::shared().finishLaunching();
  platform::Application::shared().becomeActive();
  platform::MainLoop::main().runPending();
  s.sdk = ZoxSdkManager::sharedInstance().zoxSdkAppDelegate();
  ZoxSdkSettings::sharedInstance().setSessionSharing(true);
  return s;
}

inline void DisconnectShownSession(ApplicationDelegate& app) {
  if (app.session() && app.session()->isSessionViewPresent()) {
    app.session()->disconnect();
    platform::MainLoop::main().runUntil([&] { return !app.session()->isSessionViewPresent(); }, 20000);
  }
}

inline void EndSharingApp(SharingApp& s) {
  JXAppLauncher::sharedJXAppLauncher().resetForTesting();
  platform::MainLoop::main().runPending();
  s.app.reset();
  platform::MainLoop::main().runPending();
}

}  // namespace apptest
