#pragma once
// The application delegate: the start-up sequence, the settings store of the
// session SDK over the standard host preferences, the session's callbacks,
// the reset and log settings, and the application-wide state that screens
// and lower areas reach (through hooks start-up installs in their links).
// One per process, on the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/system_events.h"
#include "platform/application.h"
#include "platform/device_environment.h"
#include "platform/main_loop.h"
#include "platform/ui/controls.h"
#include "platform/keyed_archive.h"
#include "platform/notification_center.h"
#include "platform/ui/controllers.h"
#include "sdk/hostprefs_settings.h"
#include "sdk/zox_sdk_manager.h"
#include "sdk/zox_sdk_session.h"

class Store;
class FavoritesManager;
class JXLaunchPadViewController;
class RootTabBarController;
class JXModalAppLaunchViewController;
class ServiceRecordManager;
namespace ipc {
class IPCServerLib;
}
class LoadingView;

// The number of soft tokens imported on the device, archived under
// Library/RSA/Counter.
class RSATokenCounterTracker : public platform::Archivable {
 public:
  static constexpr const char* kClassName = "RSATokenCounterTracker";
  static constexpr const char* kCountKey = "TotalRSAImported";
  static void registerArchiveClass();

  int64_t RSATokenCount() const { return count_; }
  void setRSATokenCount(int64_t n) { count_ = n; }

  std::string archiveClassName() const override { return kClassName; }
  void encode(platform::KeyedArchiver& archiver) const override;

 private:
  int64_t count_ = 0;
};

// The tablet's root navigation controller: landscape only while a session
// is shown on an external display.
class RotationControllableNavigationController : public platform::ui::NavigationController {
 public:
  using NavigationController::NavigationController;
  // Device orientations 3 and 4 are the landscape ones; the mask 24 both.
  bool shouldAutorotate(int deviceOrientation) const;
  int supportedInterfaceOrientations() const;
};

// Sent the name of a favourite to launch (the launch pad, the phone root).
class AppLaunchDelegate {
 public:
  virtual ~AppLaunchDelegate() = default;
  virtual void lauchAppWithAppName(const std::string& displayName) = 0;
};

// The search-index item action of a user activity.
inline constexpr const char* kSearchableItemActionType = "platform.search-index-item";
inline constexpr const char* kSearchableItemActivityIdentifier = "kCSSearchableItemActivityIdentifier";

class ApplicationDelegate : public platform::ApplicationDelegate,
                            public ZoxSdkSettingsProtocol,
                            public ZoxSdkSessionCallbackProtocol {
 public:
  // Log settings keys and what the logger takes of them.
  static constexpr const char* kLogLevelKey = "settings_log_maxLogLevel";
  static constexpr const char* kLogDestinationKey = "settings_log_logDestination";
  static constexpr const char* kLogFileCountKey = "settings_log_maxNumberOfLogFiles";
  static constexpr const char* kLogFileSizeKey = "settings_log_maxSizeOfLogFile";
  static constexpr const char* kResetMarkerName = "ResetPortivo.txt";
  static constexpr const char* kFirstParseKey = "firstParse";
  // The stale-file sweep's age limit.
  static constexpr int64_t kStaleFileAgeSeconds = 86400;

  // The delegate of the shared application (none before one was made).
  static ApplicationDelegate* sharedInstance();

  ApplicationDelegate();
  ~ApplicationDelegate() override;
  ApplicationDelegate(const ApplicationDelegate&) = delete;
  ApplicationDelegate& operator=(const ApplicationDelegate&) = delete;

  // Each start-up step as "N what" (and skips as they are logged), told
  // as it runs; the product prints them as lines.
  std::function<void(const std::string&)> onStep;
  const std::vector<std::string>& startupSteps() const { return steps_; }

  // --- platform::ApplicationDelegate
  bool applicationDidFinishLaunchingWithOptions(const platform::ApplicationOptions& options) override;
  void applicationDidBecomeActive() override;
  void applicationWillResignActive() override;
  void applicationDidEnterBackground() override;
  void applicationWillEnterForeground() override;
  void applicationWillTerminate() override;
  bool applicationOpenURL(const std::string& url, const platform::ApplicationOptions& options) override;

  // --- ZoxSdkSettingsProtocol (the standard host preferences); the logs name keys only
  std::optional<bool> getSettingsBoolForKey(const std::string& key) override;
  std::optional<int32_t> getSettingsIntegerForKey(const std::string& key) override;
  std::optional<Json> getSettingsObjectForKey(const std::string& key) override;
  std::optional<double> getSettingsDoubleForKey(const std::string& key) override;
  void setSettingsBool(bool v, const std::string& key) override;
  void setSettingsInteger(int32_t v, const std::string& key) override;
  void setSettingsObject(const Json& v, const std::string& key) override;
  void setSettingsDouble(double v, const std::string& key) override;
  void synchronizeSettings() override;
  void registerSettingsDefaults(const Json& defaults) override;

  // --- ZoxSdkSessionCallbackProtocol
  std::optional<std::string> ZOXGetCurrentCertId() override;
  std::optional<bool> ZOXStoreHasClientCertSelected() override;
  std::optional<bool> isCurrentStoreUsingSmartCard() override;
  // Posted on the main thread, whatever thread the SDK calls from.
  void beginServerFileRequestWithNotification(const platform::Notification& n) override;
  void endServerFileRequestWithNotification(const platform::Notification& n) override;

  // --- reset and log settings
  void initializeOrvLogger();
  void resetLogSettingsToDefaultValues();
  void resetPortivo();
  void resetCredentialsAndSettings();
  void removeLogFiles();
  void fullResetPortivo();

  // --- start-up pieces
  void restoreStoreAndAppInfo();
  void traceEnvironmentVariables();
  void saveRSACounter();
  static std::filesystem::path counterFileDirPath();
  static std::filesystem::path counterFilePath();
  // Deletes the stale files at the top of Documents; answers the names deleted.
  static std::vector<std::string> sweepStaleFiles();
  // Whether a name is one of the sweep's (case-insensitive, whole name).
  static bool isStaleFileName(const std::string& name);
  // The authentication kind that the "Auth Type" event names.
  static std::string authTypeOfStore(const Store& store);
  // The device is a tablet (asked of the device, so callable without an instance).
  static bool isDeviceiPad();
  static bool docsRoadOn();
  static constexpr uint64_t kDocsSaveDelayMs = 100;
  static std::string getGroupId();

  // --- the store editor's discovery hand-offs to the service-record importer
  // The pending service-record document (a store-services server's
  // discovery document), imported by startServiceRecordProcess.
  void setGCRFile(const std::optional<std::string>& document) { gcrFile_ = document; }
  const std::optional<std::string>& gcrFile() const { return gcrFile_; }
  // Imports the pending document and forgets it; nothing without one.
  void startServiceRecordProcess(bool useSmartCardAuth, bool useTouchIDAuth);
  void startAccountDiscoveryStoreImport(const std::shared_ptr<Store>& store);
  ServiceRecordManager& serviceRecordManager();
  // --- busy overlay, alert clicks, help links, search index
  static constexpr int kReconnectAlertTag = 256;
  // Callable from any thread; they run on the main loop. Calls nest per
  // screen: only the outermost pair shows and removes an overlay.
  void showOverlay(const std::string& messageKey);
  void endOverlay();
  std::shared_ptr<LoadingView> loadingView() const { return loadingView_; }
  // Open overlays and placeholders.
  size_t overlayDepth() const { return loadingViewArray_ ? loadingViewArray_->size() : 0; }
  void alertViewClickedButtonAtIndex(int tag, int buttonIndex);
  // The reconnect question's answers (cancel, first other, next button);
  // they default to the hand-over's own (tests may replace them).
  std::function<void()> abortInvocation, showExistingSession, launchNewWorkloftWindow;
  void openHelp();
  void openPrivacy();
  void openLicenses();
  // The search index: the recent applications of the last used store.
  void setupSearch();
  void dismissAppDelegateModalView();
  double widthForCurrentOrientation() const;
  static platform::ui::Rect getLegacyRectForRect(const platform::ui::Rect& r);

  // --- URL commands (our own scheme, registered at start-up)
  static constexpr uint64_t kUrlCommandDelayMs = 1000;
  // Taken on arrival: it runs 1.0 s later, or 1.0 s after the next
  // activation when the application is not active yet.
  // fromPage: the web page that sent it (empty: another app).
  bool handleCommandUrl(const std::string& url, const std::string& fromPage = {});
  // Command URLs taken and not yet run.
  size_t commandUrlsWaiting() const { return commandUrlsWaiting_; }
  // Widget requests that passed the checks (their relaunch is queued).
  size_t widgetRelaunchesTaken() const { return widgetRelaunchesTaken_; }
  const std::optional<std::string>& disconnectUrl() const { return disconnectUrl_; }
  void setDisconnectUrl(const std::optional<std::string>& url) { disconnectUrl_ = url; }
  bool customLaunch() const { return customLaunch_; }
  void setCustomLaunch(bool v) { customLaunch_ = v; }
  // Opens the calling app's disconnect URL, if any, and forgets it; never
  // one of our own scheme.
  void sendDisconnectUrlTo3rdPartyApp();

  // --- URL and file hand-over
  static constexpr const char* kLaunchFileExtension = "rxp";
  static constexpr const char* kCompanionLaunchHost = "orvworkloftrxplaunch";
  static constexpr const char* kCompanionLaunchPadUrl = "com.orvane.workloft://AppMgmt/GoToLaunchPad";
  static constexpr const char* kSoftTokenLinkScheme = "com.orvane.securid";
  static constexpr const char* kWidgetRequestHost = "widgetAppLaunchRequest";
  // A widget's request counts only this long after the widget set it.
  static constexpr double kWidgetRequestMaxAgeSeconds = 60;
  static constexpr uint64_t kDispatchDelayMs = 100;
  static constexpr uint64_t kRelaunchAfterDisconnectMs = 1000;
  // What was opened in the application; true only for URL commands.
  bool handleOpenURL(const std::optional<std::string>& url);
  // The URL as it may be logged: every query value hidden.
  static std::string maskedUrlForLog(const std::string& url);
  // a is set and equals b, letter case ignored.
  static bool compareDocumentType(const std::optional<std::string>& a, const std::string& b);
  // The pending hand-overs, by priority: tokens, service record, launch file.
  void dispatchPendingHandOvers();
  void handleRSAImportTokenAction();
  void handleServiceRecord();
  void disconnectAndRelaunchSessionIfRequired();
  void disambiguateReconnect();
  void launchRXPSession();
  void prepareForSessionInvocation();
  void disposeRXPFile();
  void switchToWorkloft();
  void cleanUpSessionViewControllerAfterDisconnect();
  void serviceRecordNotification();
  void appLaunchControllerViewDidRemoveView() { modalAppLaunchView_.reset(); }
  const std::optional<std::string>& gRxpFile() const { return gRxpFile_; }
  const std::optional<std::string>& gWorkloftRXPFile() const { return gWorkloftRXPFile_; }
  const std::optional<std::string>& gSdtIdFile() const { return gSdtIdFile_; }
  const std::optional<std::string>& gCTFData() const { return gCTFData_; }
  const std::optional<std::string>& jxFileName() const { return jxFileName_; }
  bool anotherRXPLaunchInProgress() const { return anotherRXPLaunchInProgress_; }
  std::optional<std::string> currentRXPInitialProgram;
  std::shared_ptr<JXModalAppLaunchViewController> modalAppLaunchView() const { return modalAppLaunchView_; }
  // The launch that follows a disconnect waits for its timer.
  bool relaunchWaiting() const { return relaunchTimer_ != 0; }

  // --- life cycle
  static constexpr double kAwayLimitSeconds = 120;
  static constexpr uint64_t kUnlockQuietMs = 2000;
  static constexpr const char* kDidEnterBackgroundTimeKey = "DidEnterBackgroundTime";
  static constexpr const char* kAllowKeyboardExtensionsKey = "settings_allow_keyboard_extensions";
  static constexpr const char* kKeyboardExtensionPoint = "platform.keyboard-extension";
  static constexpr const char* kSessionTerminatedKey = "CurrentSessionTerminatedKey";
  // From the main screen's bounds and the device's idiom.
  static unsigned getDisplayType();
  // The cover's image name for a display type and device orientation.
  static std::string coverImageName(unsigned displayType, platform::DeviceOrientation orientation);
  std::shared_ptr<platform::ui::ImageView> splashView() const { return splashView_; }
  void applicationProtectedDataWillBecomeUnavailable();
  void applicationProtectedDataDidBecomeAvailable();
  void applicationDidReceiveMemoryWarning();
  void applicationSignificantTimeChange();
  bool shouldErrorMessagesBeIgnoredAfterSleep();
  // Told of the screen's lock and unlock as they are forwarded ("locked",
  // "unlocked"); the program prints them.
  static std::function<void(const std::string&)>& systemEventReporter();
  bool shouldAllowExtensionPointIdentifier(const std::string& identifier) const;
  bool continueUserActivity(const nlohmann::json& activity);
  void sendLocalNotificationForSessionTermination();
  platform::Application::BackgroundTaskIdentifier backgroundTaskID() const { return ipcBackgroundTask_; }

  // --- state
  platform::ui::Window* window() const { return window_.get(); }
  std::shared_ptr<platform::ui::NavigationController> nav() const { return nav_; }
  // On a phone the selected tab's navigation controller is nav.
  void setNav(std::shared_ptr<platform::ui::NavigationController> nav) { nav_ = std::move(nav); }
  // The phone's root tab bar (none on a tablet).
  std::shared_ptr<RootTabBarController> tabBarController() const { return tabBarController_; }
  // The tablet's home screen, the root of nav (none on a phone).
  std::shared_ptr<JXLaunchPadViewController> launchPad() const { return launchPad_; }
  std::shared_ptr<ZoxSdkSession> session() const { return session_; }
  RSATokenCounterTracker* RSACounter() const { return rsaCounter_.get(); }
  AppLaunchDelegate* appLaunchDelegate() const { return appLaunchDelegate_; }
  void setappLaunchDelegate(AppLaunchDelegate* d) { appLaunchDelegate_ = d; }
  bool isCancelAsyncInProgress() const { return cancelAsyncInProgress_; }
  bool isApplicationActive() const { return isApplicationActive_; }
  bool didEnterForeground() const { return didEnterForeground_; }
  // The managed-app IPC server, made by start-up step 20 (none before).
  ipc::IPCServerLib* ipcServer() const { return ipcServer_.get(); }
  bool newStoreCreationInProgress = false;
  bool isLaunchInProgress = false;
  bool appActionSheetVisible = false;
  bool launchedFromWorkloft = false;
  // The display name of the application being launched.
  std::optional<std::string> friendlyAppName;
  bool runningAppCanShareSession = false;
  nlohmann::json temporaryStoreInfo = nlohmann::json::object();
  const void* editStoreController = nullptr;
  std::optional<std::chrono::system_clock::time_point> didSuspendDate;

 private:
  void step(int n, const std::string& what);
  void endIpcBackgroundTask();
  void skip(const std::string& what);
  void installLinks();
  void applyLogSettings(int level, int mode, int count, int sizeMB);
  void sendStoreUsageEvents();
  void sendLocaleEvent();
  void buildRootScreen();
  void notifyOnMain(const char* name, const platform::Notification& n);
  void onMain(std::function<void()> task);
  void showOverlayOnMain(const std::string& messageKey);
  void endOverlayOnMain();

  HostPrefsSettingsDelegate prefs_;
  // Work posted to the main loop runs only while the delegate lives.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::vector<std::string> steps_;
  std::unique_ptr<platform::ui::Window> window_;
  std::shared_ptr<platform::ui::NavigationController> nav_;
  std::shared_ptr<JXLaunchPadViewController> launchPad_;
  std::shared_ptr<RootTabBarController> tabBarController_;
  std::shared_ptr<ZoxSdkSession> session_;
  std::unique_ptr<RSATokenCounterTracker> rsaCounter_;
  std::shared_ptr<FavoritesManager> favoritesManager_;
  AppLaunchDelegate* appLaunchDelegate_ = nullptr;
  std::vector<platform::NotificationCenter::Token> observers_;
  bool cancelAsyncInProgress_ = false;
  bool isApplicationActive_ = false;
  bool didEnterForeground_ = false;
  bool flagsStarted_ = false;  // feature-flag work was posted to its queue
  std::optional<std::string> gcrFile_;  // the pending service record (gJXFile)
  std::optional<std::string> jxFileName_;
  std::optional<std::string> gRxpFile_, gRxpInitialProgram_, gWorkloftRXPFile_, gWorkloftRXPInitialProgram_;
  std::optional<std::string> gSdtIdFile_, gCTFData_;
  bool anotherRXPLaunchInProgress_ = false;
  std::shared_ptr<JXModalAppLaunchViewController> modalAppLaunchView_;
  platform::MainLoop::TimerId relaunchTimer_ = 0;
  std::shared_ptr<platform::ui::ImageView> splashView_;
  std::optional<uint64_t> ignoreErrorsBeforeMs_;  // monotonic ms
  // Lock and unlock, memory pressure and clock changes of the desktop.
  std::unique_ptr<platform::SystemEvents> systemEvents_;
  void followSystemEvents();
  void showExistingSessionNow();
  void abortInvocationNow();
  void companionLaunch(const std::string& url);
  bool widgetRelaunch(const std::string& url);
  void coverScreen();
  std::optional<std::string> fileText(const std::string& url, const char* what);
  std::optional<std::string> disconnectUrl_;
  bool customLaunch_ = false;
  std::vector<std::pair<std::string, std::string>> pendingCommandUrls_;  // URL, page that sent it
  size_t commandUrlsWaiting_ = 0;
  size_t widgetRelaunchesTaken_ = 0;
  bool registeredCommandScheme_ = false;
  bool installedEditorHandOffs_ = false;
  bool installedStoreLinks_ = false;  // the store links and dialog host reach this delegate
  std::unique_ptr<ServiceRecordManager> serviceRecordManager_;
  std::unique_ptr<ipc::IPCServerLib> ipcServer_;
  platform::Application::BackgroundTaskIdentifier ipcBackgroundTask_ = platform::Application::kBackgroundTaskInvalid;
  // The overlay stack: overlays, and null placeholders for nested calls.
  std::optional<std::vector<std::shared_ptr<LoadingView>>> loadingViewArray_;
  std::shared_ptr<LoadingView> loadingView_;
  platform::ui::ViewController* previousVisibleViewController_ = nullptr;
};
