#pragma once
// The one remote session as the host sees it: the launch (join the running
// session, replace it, or start a new one), the launch statuses it reports
// through the host's status block, and the host's requests and questions,
// forwarded to the session screen. Main thread, except the status block,
// which is called on whatever thread posts the status's notification.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/notification_center.h"
#include "sdk/seamless_records.h"

class SessionViewController;
class ZoxSdkAppDelegate;
class ZoxSdkSettings;

// Implemented by the host; a method left as it is counts as not answered.
class ZoxSdkSessionCallbackProtocol {
 public:
  virtual ~ZoxSdkSessionCallbackProtocol() = default;
  virtual std::optional<bool> isCurrentStoreUsingSmartCard() { return std::nullopt; }
  virtual std::optional<std::string> ZOXGetCurrentCertId() { return std::nullopt; }
  virtual std::optional<bool> ZOXStoreHasClientCertSelected() { return std::nullopt; }
  virtual void beginServerFileRequestWithNotification(const platform::Notification&) {}
  virtual void endServerFileRequestWithNotification(const platform::Notification&) {}
};

// Told whether the Bluetooth mouse's indicator should show.
class ZoxSdkSessionQ9MouseIndicatorProtocol {
 public:
  virtual ~ZoxSdkSessionQ9MouseIndicatorProtocol() = default;
  virtual void shouldEnableQ9MouseIndicator(bool enable) = 0;
};

// Filled by the launcher. Absent texts are nullopt (an empty long command
// line is allowed, an absent one is not).
struct ZoxSdkAppProperties {
  std::optional<std::string> uniqueAppName, friendlyAppName, appUUID, longCommandLine;
  bool keyword_mobile = false;
  int32_t previousSettingsResolution = 0;
  std::vector<uint8_t> appIcon;  // carried for the host
};

enum ZoxSdkSessionStatus : int {
  ZoxSdkSessionStatus_UpdateLaunchProgressViewLabel = 0,
  ZoxSdkSessionStatus_HideCancelButton = 1,
  ZoxSdkSessionStatus_Connected = 2,
  ZoxSdkSessionStatus_EngineNotLoaded = 3,
  ZoxSdkSessionStatus_InAppLauncherWithMessage = 4,
  ZoxSdkSessionStatus_InSessionViewController = 5,
  ZoxSdkSessionStatus_EngineNetworkError = 6,
  ZoxSdkSessionStatus_FinishedDisconnect = 7,
  ZoxSdkSessionStatus_SessionViewControllerLaunchError = 8,
  ZoxSdkSessionStatus_LaunchStarted = 9,
  ZoxSdkSessionStatus_SessionViewDidClose = 10,
  ZoxSdkSessionStatus_rxpClientStartedSuccessfully = 11,
  ZoxSdkSessionStatus_appRunStateDidChange = 12,
};

enum ZoxSdkSession_ImmediateErrorCodes : int {
  ZoxSdkSession_ImmediateErrorCodes_InvalidParameters = 0,
  ZoxSdkSession_ImmediateErrorCodes_LaunchAlreadyInProgress = 1,
};

inline constexpr const char* kZoxSdkErrorDomain_Session = "ZoxSdkErrorDomain_Session";
// User-info keys of the status errors.
inline constexpr const char* kZoxSdkLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr const char* kZoxSdkLocalizedFailureReasonKey = "NSLocalizedFailureReason";


// Status code, message (or none), error (or none).
using ZoxSdkSessionStatusBlock =
    std::function<void(int status, const std::optional<std::string>& message, const std::optional<base::Error>& error)>;

// Notification names of the launch (each constant's value is its name).
inline constexpr const char* ZOXNot_JXUpdateLaunchStatus = "ZOXNot_JXUpdateLaunchStatus";
inline constexpr const char* ZOXNot_ApplicationDelegateDidPassCancelPointNotification =
    "ZOXNot_ApplicationDelegateDidPassCancelPointNotification";
inline constexpr const char* ZOXNot_SessionViewDidDisappear = "ZOXNot_SessionViewDidDisappear";
inline constexpr const char* ZOXNot_RepositionViews = "ZOXNot_RepositionViews";
inline constexpr const char* ZOXNot_SessionViewControllerDidFinishDisconnectNotification =
    "ZOXNot_SessionViewControllerDidFinishDisconnectNotification";
inline constexpr const char* ZOXNot_SessionViewControllerLaunchError = "ZOXNot_SessionViewControllerLaunchError";
inline constexpr const char* ZOXNot_SessionViewControllerSessionViewDidClose =
    "ZOXNot_SessionViewControllerSessionViewDidClose";
inline constexpr const char* ZOXNot_ShowSessionView = "ZOXNot_ShowSessionView";
// Its user-info key: what showed the session at launch (a text), when told.
inline constexpr const char* kZoxNotShownBy = "shownBy";
inline constexpr const char* ZOXNot_UpdateRunningStateForApp = "ZOXNot_UpdateRunningStateForApp";
inline constexpr const char* ZOXNot_BeginServerFileRequest = "ZOXNot_BeginServerFileRequest";
inline constexpr const char* ZOXNot_EndServerFileRequest = "ZOXNot_EndServerFileRequest";
inline constexpr const char* ZOXNot_RDPLaunched = "ZOXNot_RDPLaunched";
inline constexpr const char* ZOXNot_SessionViewControllerAppRunStateDidChangeNotification =
    "ZOXNot_SessionViewControllerAppRunStateDidChangeNotification";

// The launch globals. gLongCommandLine keeps at most 16999 bytes and a NUL;
// gKeywordMobile is the session input's (sdk/input/session_input_state.h).
inline constexpr size_t kLongCommandLineSize = 17000;
extern char gLongCommandLine[kLongCommandLineSize];
extern std::atomic<int32_t> gPreviousSettingsResolution;

class ZoxSdkSession {
 public:
  ZoxSdkSession();
  virtual ~ZoxSdkSession();
  ZoxSdkSession(const ZoxSdkSession&) = delete;
  ZoxSdkSession& operator=(const ZoxSdkSession&) = delete;

  ZoxSdkSessionCallbackProtocol* delegate() const { return delegate_; }
  void setDelegate(ZoxSdkSessionCallbackProtocol* d) { delegate_ = d; }
  ZoxSdkSessionQ9MouseIndicatorProtocol* q9MouseIndicatorDelegate() const { return q9Delegate_; }
  void setQ9MouseIndicatorDelegate(ZoxSdkSessionQ9MouseIndicatorProtocol* d) { q9Delegate_ = d; }
  // A platform::ui::ViewController the session screen is presented on.
  void* sessionParentViewController() const { return parent_; }
  void setSessionParentViewController(void* parent) { parent_ = parent; }
  void* userContext = nullptr;

  // --- Launch.
  // The immediate error (codes 0 and 1) or nothing; the statuses come
  // through the block.
  std::optional<base::Error> launchSessionWithRxpFile(const std::optional<std::string>& rxpFile,
                                                      bool sessionSharingEnabled,
                                                      const std::optional<ZoxSdkAppProperties>& properties,
                                                      ZoxSdkSessionStatusBlock status);
  void launchRXPSessionWithRXPFile(const std::string& rxpFile) { launchRXPSessionWithRXPFile(rxpFile, true); }
  void launchRXPSessionWithRXPFile(const std::string& rxpFile, bool sessionSharingEnabled);
  void launchNewSessionWithRxpFile(const std::string& rxpFile);
  void createSessionWithRXPFile(const std::string& rxpFile);
  void cancelLaunch();

  // --- The session screen.
  void showSessionView();
  void suspendSessionView();
  void closeSessionView();
  void disconnect();
  void logout();
  void invalidateShowSessionTimer();
  void keepSessionActiveWhenSessionViewDisappearsWithOption(bool keep);
  void bringToFrontApplicationWithName(const std::string& name);

  // --- Questions.
  bool isLaunching() const;
  bool hasEnded() const;
  bool isEnded() const { return hasEnded(); }
  bool isSessionViewPresent() const;
  bool isSessionViewVisible() const;
  bool canCurrentAppShareSession() const;
  std::string getCurrentSessionSharingToken() const;
  std::string getCurrentInitialProgramName() const;
  // The seamless host processes by process id; none without a session view.
  std::optional<std::map<std::string, ZoxSdkAppProcessInfo>> getApplicationHostProcessIDs() const;
  std::optional<std::map<uint32_t, std::string>> getApplicationHostAndWindowNames() const;
  bool serverSupportsNewTWICommands() const;
  bool isExternalDisplayActive() const;
  bool doesSessionViewSupportAllInterfaceOrientations() const;
  bool doesSessionViewSupportOrientation(int orientation) const;
  bool isSupportedOrientation(int orientation) const;
  bool shouldAutorotateToInterfaceOrientation(int orientation);
  // The localized text of a status 0-12; nullopt otherwise.
  static std::optional<std::string> stringForZoxSdkSessionStatusEnum(int code);
  // The name of a status 0-12 (the key of its text); nullopt otherwise.
  static std::optional<std::string> nameForZoxSdkSessionStatusEnum(int code);
  static std::optional<std::string> stringForZoxSdkSession_ImmediateErrorCodesEnum(int code);

  // --- Bluetooth mouse, smart card, network.
  // The Bluetooth mouse's connection: its controller's report, or a
  // stand-in's word.
  bool isQ9MouseConnected() const;
  void setQ9MouseConnected(bool connected) { q9MouseConnected_ = connected; }
  // The host's mouse settings show or go: the mouse keeps its cursor shown
  // meanwhile, so that the user can try the settings.
  void displayQ9MouseCursor(bool show);
  bool q9MouseCursorShown() const { return q9MouseCursorShown_; }
  void shouldEnableMouseIndicator(bool enable);
  // Before the application logs on with the card itself: the session's
  // reader service lets the reader go.
  void startingSmartCardAuthentication();
  void networkReachabilityChangedToStatus(int status);

  // Fields the launch keeps.
  const std::string& appName() const { return appName_; }
  const std::string& appUuid() const { return appUuid_; }
  bool isPlannedLaunchScheduled() const { return plannedLaunchScheduled_; }
  const std::string& plannedLaunchRxpFile() const { return plannedLaunchRxpFile_; }
  bool hasStatusBlock() const { return bool(statusBlock_); }

 private:
  SessionViewController* screen() const;
  void report(int status, const std::optional<std::string>& message = std::nullopt,
              const std::optional<base::Error>& error = std::nullopt);
  void observe(const char* name, std::function<void(const platform::Notification&)> handler);
  void connectionFailed(const platform::Notification& n);
  void connectionDidFail(const platform::Notification& n);
  void didFinishDisconnect(const platform::Notification& n);

  ZoxSdkAppDelegate* appDelegate_;
  ZoxSdkSettings* settings_;
  ZoxSdkSessionCallbackProtocol* delegate_ = nullptr;
  ZoxSdkSessionQ9MouseIndicatorProtocol* q9Delegate_ = nullptr;
  bool q9MouseConnected_ = false;
  bool q9MouseCursorShown_ = false;
  void* parent_ = nullptr;
  ZoxSdkSessionStatusBlock statusBlock_;
  std::string appName_, appUuid_;
  bool plannedLaunchScheduled_ = false;
  std::string plannedLaunchRxpFile_;
  uint64_t plannedLaunchTimer_ = 0;
  std::vector<platform::NotificationCenter::Token> observers_;
};
