#pragma once
// The session SDK's half of the application delegate: the SDK's start-up, the
// background and wake notices for session reliability, the orientation
// answers, and the shared state of the launch (current session screen,
// launch in progress, engine loaded, sharing keys).

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/notification_center.h"

class SessionScreen;
class ZoxSdkSession;

inline constexpr const char* ZOXNot_JXAppLauncherDidStartSessionNotification =
    "ZOXNot_JXAppLauncherDidStartSessionNotification";
inline constexpr const char* ZOXNot_SessionViewControllerDidFailToLaunchNotification =
    "ZOXNot_SessionViewControllerDidFailToLaunchNotification";

// What the background and wake handling asks of the engine and the
// session-reliability layer; the real calls unless a test swaps them.
struct SdkReliabilityCalls {
  bool (*connectionEstablished)();
  int (*isEnabled)();
  int (*timeoutSeconds)();
  void (*willEnterBackground)();
  void (*willComeToForeground)(int timedOut);
};
SdkReliabilityCalls& Sdk_reliabilityCalls();

class ZoxSdkAppDelegate {
 public:
  // The manager's lifecycle object.
  static ZoxSdkAppDelegate& sharedInstance();
  ZoxSdkAppDelegate();
  ~ZoxSdkAppDelegate();

  // Application events (main thread).
  bool applicationDidFinishLaunchingWithOptions();
  void applicationDidBecomeActive();
  void applicationWillResignActive() { isApplicationActive_ = false; }
  void applicationDidEnterBackground();
  void applicationWillEnterForeground();
  void applicationWillTerminate();
  void willBackgroundNotification();
  void didGoActiveNotification(bool timedOut);
  bool applicationShouldSaveApplicationState() const { return false; }
  bool applicationShouldRestoreApplicationState() const { return false; }

  // Device and geometry.
  bool isDeviceiPad() const;
  bool isDeviceiPad_2() const;

  // Orientation masks and answers.
  int applicationSupportedInterfaceOrientationsForWindow() const;
  int ZTBSupportedInterfaceOrientations() const;
  bool isSupportedOrientation(int orientation) const;
  bool shouldAutorotateToInterfaceOrientation(int orientation);

  void shouldEnableMouseIndicator(bool enable);

  // Shared state.
  bool launchInProgress() const { return launchInProgress_; }
  void setLaunchInProgress(bool v) { launchInProgress_ = v; }
  bool engineLoaded() const { return engineLoaded_; }
  void setEngineLoaded(bool v) { engineLoaded_ = v; }
  bool sessionVisible() const { return sessionVisible_; }
  void setSessionVisible(bool v) { sessionVisible_ = v; }
  bool isApplicationActive() const { return isApplicationActive_; }
  bool currentAppCanShareSession() const { return currentAppCanShareSession_; }
  void setCurrentAppCanShareSession(bool v) { currentAppCanShareSession_ = v; }
  bool runningAppCanShareSession() const { return runningAppCanShareSession_; }
  void setRunningAppCanShareSession(bool v) { runningAppCanShareSession_ = v; }
  bool currentViewSupportsAllInterfaceOrientations() const { return allOrientations_; }
  void setCurrentViewSupportsAllInterfaceOrientations(bool v) { allOrientations_ = v; }
  SessionScreen* sessionViewController() const { return sessionViewController_.load(); }
  void setSessionViewController(SessionScreen* s) { sessionViewController_ = s; }
  std::shared_ptr<ZoxSdkSession> session() const { return session_.lock(); }
  void setSession(const std::shared_ptr<ZoxSdkSession>& s) { session_ = s; }
  std::string currentRXPSessionKey;
  std::string currentRXPInitialProgram;
  std::string disconnectUrl;
  std::string appName;
  std::string friendlyAppName;
  void* window = nullptr;
  std::optional<std::chrono::system_clock::time_point> didSuspendDate;

 private:
  void updateLaunchInProgress(const platform::Notification& n);

  std::atomic<bool> launchInProgress_{false}, engineLoaded_{false}, sessionVisible_{false};
  // The engine's queries read these from its threads.
  std::atomic<bool> isApplicationActive_{false}, currentAppCanShareSession_{false};
  bool runningAppCanShareSession_ = false, allOrientations_ = false;
  std::atomic<SessionScreen*> sessionViewController_{nullptr};
  std::weak_ptr<ZoxSdkSession> session_;
  platform::NotificationCenter::Token observers_[4] = {};
};

// Called by the host's crash reporter after it wrote its report.
void ZoxSdkCrashReporterHandler(void* signalInfo, void* machineContext, void* userContext);
