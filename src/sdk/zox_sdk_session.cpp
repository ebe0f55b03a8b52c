/*
 * Runs one remote session for the host, from launch request to disconnect. An accepted launch
 * stores the host's status block, then joins the running session, replaces it or creates a new
 * screen. Most progress comes back as notifications, which the observers set up in the constructor
 * turn into numbered statuses for that block. Replacing a session takes two steps: the launch file
 * is kept, the old screen disconnects, and the end of that disconnect starts a timer for the new
 * launch. What is running is recorded in the app delegate, and the current screen is looked up
 * there on each use.
 */
#include "sdk/companion_hooks.h"
#include "sdk/zox_sdk_session.h"

#include <cstring>

#include "channels/smartcard/orv_bai_communicator.h"
#include "engine/core/message_loop.h"
#include "platform/device_environment.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/ui/controllers.h"
#include "sdk/app_delegate.h"
#include "sdk/engine_bridge.h"
#include "sdk/engine_queries.h"
#include "sdk/input/session_input_state.h"
#include "sdk/screen/session_menu_manager.h"
#include "sdk/screen/session_view_controller.h"
#include "sdk/sdk_log.h"
#include "sdk/zox_sdk_manager.h"
#include "sdk/zox_sdk_settings.h"
#include "transport/proxy/proxy_layer.h"

// Zero-filled, so it reads as an empty C string until the first accepted launch copies a command
// line in.
char gLongCommandLine[kLongCommandLineSize] = {};
std::atomic<int32_t> gPreviousSettingsResolution{0};

namespace {

constexpr const char* kTable = "ZoxSdk_Localizable";
// Time between the end of the old session's disconnect and the launch that replaces it.
constexpr uint64_t kPlannedLaunchDelayMs = 2000;

std::string localized(const char* key) { return platform::localizedString(key, kTable); }

// Indexed by status code, so the order must match ZoxSdkSessionStatus exactly: entry 4 is
// InAppLauncherWithMessage, entry 12 appRunStateDidChange. A new status needs a new entry here and
// a higher bound in both lookup functions below.
const char* const kStatusNames[] = {
    "ZoxSdkSessionStatus_UpdateLaunchProgressViewLabel",
    "ZoxSdkSessionStatus_HideCancelButton",
    "ZoxSdkSessionStatus_Connected",
    "ZoxSdkSessionStatus_EngineNotLoaded",
    "ZoxSdkSessionStatus_InAppLauncherWithMessage",
    "ZoxSdkSessionStatus_InSessionViewController",
    "ZoxSdkSessionStatus_EngineNetworkError",
    "ZoxSdkSessionStatus_FinishedDisconnect",
    "ZoxSdkSessionStatus_SessionViewControllerLaunchError",
    "ZoxSdkSessionStatus_LaunchStarted",
    "ZoxSdkSessionStatus_SessionViewDidClose",
    "ZoxSdkSessionStatus_rxpClientStartedSuccessfully",
    "ZoxSdkSessionStatus_appRunStateDidChange",
};

// Immediate launch errors and reported statuses share this domain. They stay apart by number:
// launchSessionWithRxpFile returns 0 or 1, while the errors handed to the status block use 3 to 8.
base::Error statusError(int code) { return base::Error(kZoxSdkErrorDomain_Session, code); }

// The text travels inside the user info under kZoxNotObject, replacing an entry already there.
// Without a text the user info goes out as given.
void post(const char* name, std::optional<std::string> object = std::nullopt, platform::UserInfo info = {}) {
  if (object) info[kZoxNotObject] = *object;
  platform::NotificationCenter::defaultCenter().post(name, nullptr, std::move(info));
}

// Device orientation to interface orientation; face up or down take the
// status bar's.
int interfaceOrientationOf(platform::DeviceOrientation d) {
  switch (d) {
    case platform::DeviceOrientation::Portrait: return 1;
    case platform::DeviceOrientation::PortraitUpsideDown: return 2;
    case platform::DeviceOrientation::LandscapeLeft: return 4;
    case platform::DeviceOrientation::LandscapeRight: return 3;
    case platform::DeviceOrientation::FaceUp:
    case platform::DeviceOrientation::FaceDown: return ZoxSdkManager::currentInterfaceOrientation();
    // An orientation not listed above gives 0.
    default: return 0;
  }
}

}  // namespace

// Every handler captures this, so the tokens are kept and the destructor removes them. The
// delegate and settings pointers are borrowed and must stay valid as long as this object.
ZoxSdkSession::ZoxSdkSession()
    : appDelegate_(ZoxSdkManager::sharedInstance().zoxSdkAppDelegate()), settings_(&ZoxSdkSettings::sharedInstance()) {
  auto text = [](const platform::Notification& n) { return ZoxNot_objectText(n); };
  observe(ZOXNot_JXUpdateLaunchStatus, [this, text](const platform::Notification& n) { report(0, text(n)); });
  observe(ZOXNot_ApplicationDelegateDidPassCancelPointNotification,
          [this](const platform::Notification&) { report(1); });
  observe(ZOXNot_JXAppLauncherDidStartSessionNotification, [this](const platform::Notification&) { report(2); });
  // The notification's whole user info is carried over into the error, so the host gets the
  // details along with the text.
  observe(ZOXNot_RXPEngineBridgeEngineNotLoadedErrorNotification, [this, text](const platform::Notification& n) {
    base::Error e = statusError(3);
    e.userInfo = n.userInfo;
    report(3, text(n), e);
  });
  observe(ZOXNot_JXAppLauncherConnectionDidFailNotification,
          [this](const platform::Notification& n) { connectionDidFail(n); });
  observe(ZOXNot_SessionViewControllerDidFailToLaunchNotification,
          [this](const platform::Notification&) { report(5, std::nullopt, statusError(5)); });
  observe(ZOXNot_RXPEngineBridgeNetworkErrorNotification,
          [this, text](const platform::Notification& n) { report(6, text(n), statusError(6)); });
  observe(ZOXNot_SessionViewControllerDidFinishDisconnectNotification,
          [this](const platform::Notification& n) { didFinishDisconnect(n); });
  observe(ZOXNot_SessionViewControllerLaunchError,
          [this, text](const platform::Notification& n) { report(8, text(n), statusError(8)); });
  observe(ZOXNot_SessionViewControllerSessionViewDidClose, [this](const platform::Notification&) { report(10); });
  observe(ZOXNot_ZoxSdkRxpClientStartedSuccessfully, [this](const platform::Notification&) { report(11); });
  observe(ZOXNot_SessionViewControllerAppRunStateDidChangeNotification,
          [this](const platform::Notification&) { report(12); });
  // Showing the screen ends by posting the did-start notification, which the observer above
  // reports as status 2.
  observe(ZOXNot_ShowSessionView, [this](const platform::Notification&) { showSessionView(); });
  // This does not report directly: connectionFailed() posts the did-fail notification, and that
  // one's observer reports status 4.
  observe(ZOXNot_SessionFailedToConnect, [this](const platform::Notification& n) { connectionFailed(n); });
  observe(ZOXNot_BeginServerFileRequest, [this](const platform::Notification& n) {
    if (delegate_) delegate_->beginServerFileRequestWithNotification(n);
  });
  observe(ZOXNot_EndServerFileRequest, [this](const platform::Notification& n) {
    if (delegate_) delegate_->endServerFileRequestWithNotification(n);
  });
}

// Both the observers and the planned launch timer hold a raw this, so neither may outlive the
// object. A timer id of 0 means that no timer is pending.
ZoxSdkSession::~ZoxSdkSession() {
  for (auto t : observers_) platform::NotificationCenter::defaultCenter().removeObserver(t);
  if (plannedLaunchTimer_) platform::MainLoop::main().cancelTimer(plannedLaunchTimer_);
}

void ZoxSdkSession::observe(const char* name, std::function<void(const platform::Notification&)> handler) {
  observers_.push_back(platform::NotificationCenter::defaultCenter().addObserver(name, std::move(handler)));
}

// Before the first accepted launch there is no block and a status is dropped. After that, statuses
// go to the block of the latest accepted launch.
void ZoxSdkSession::report(int status, const std::optional<std::string>& message,
                           const std::optional<base::Error>& error) {
  if (statusBlock_) statusBlock_(status, message, error);
}

// Gives null when no screen is set or when the delegate holds another kind of controller. Callers
// have to test the result, since the screen goes away with each disconnect.
SessionViewController* ZoxSdkSession::screen() const {
  return dynamic_cast<SessionViewController*>(appDelegate_->sessionViewController());
}

// ============================================================ launch

std::optional<base::Error> ZoxSdkSession::launchSessionWithRxpFile(const std::optional<std::string>& rxpFile,
                                                                   bool sessionSharingEnabled,
                                                                   const std::optional<ZoxSdkAppProperties>& p,
                                                                   ZoxSdkSessionStatusBlock status) {
  // Only absent values are refused; empty strings pass. Both refusals below return before anything
  // is stored, so a launch under way keeps its block, names and command line. The block passed in
  // is not called for them.
  if (!rxpFile || !p || !p->uniqueAppName || !p->friendlyAppName || !p->appUUID || !p->longCommandLine) {
    SDK_LOG(2, "ERROR: Invalid parameters.");
    return statusError(ZoxSdkSession_ImmediateErrorCodes_InvalidParameters);
  }
  // Names and lengths only: the command line and the file may carry secrets.
  SDK_LOG(15, "Entry. sessionSharingEnabled: %d. uniqueAppName: %zu bytes. friendlyAppName: %zu bytes. appUUID: %zu "
              "bytes. longCommandLine: %zu bytes. keyword_mobile: %d. previousSettingsResolution: %d.",
          int(sessionSharingEnabled), p->uniqueAppName->size(), p->friendlyAppName->size(), p->appUUID->size(),
          p->longCommandLine->size(), int(p->keyword_mobile), int(p->previousSettingsResolution));
  if (appDelegate_->launchInProgress()) {
    SDK_LOG(2, "ERROR: A launch is already in progress.");
    return statusError(ZoxSdkSession_ImmediateErrorCodes_LaunchAlreadyInProgress);
  }
  appUuid_ = *p->appUUID;
  appName_ = *p->uniqueAppName;
  // Cuts the command line to leave room for the NUL. With 20000 bytes, n is 16999 and the NUL goes
  // to the last index, 16999; with 5 bytes, it goes to index 5 and hides what an earlier, longer
  // command line left behind.
  size_t n = std::min(p->longCommandLine->size(), kLongCommandLineSize - 1);
  std::memcpy(gLongCommandLine, p->longCommandLine->data(), n);
  gLongCommandLine[n] = '\0';
  SDK_LOG(6, "Have longCommandLine.");
  gKeywordMobile = p->keyword_mobile;
  gPreviousSettingsResolution = p->previousSettingsResolution;
  // The block must be in place before launchRXPSessionWithRXPFile() below, which already reports
  // statuses while it runs.
  statusBlock_ = std::move(status);
  // From here until the flag is cleared, another launchSessionWithRxpFile() is refused with code
  // 1.
  appDelegate_->setLaunchInProgress(true);
  SDK_LOG(6, "Set launchInProgress YES.");
  appDelegate_->appName = *p->uniqueAppName;
  appDelegate_->friendlyAppName = *p->friendlyAppName;
  launchRXPSessionWithRXPFile(*rxpFile, sessionSharingEnabled);
  return std::nullopt;
}

// Decides between three ways: join the running session, disconnect it and launch later, or create
// a screen at once because no engine is loaded. The delegate's sharing fields still describe the
// previous launch until the last lines, which is what makes the comparison possible.
void ZoxSdkSession::launchRXPSessionWithRXPFile(const std::string& rxpFile, bool sessionSharingEnabled) {
  post(ZOXNot_JXUpdateLaunchStatus, localized("StartingApplicationKey"));
  appDelegate_->setCurrentAppCanShareSession(false);
  // Stays true when the file yields no sharing key, so a missing key alone does not rule out
  // sharing. When there is a key it must equal a non-empty running key: running "A" and new "A"
  // match, while "A" and "B", or no running key and "B", do not.
  bool sameSession = true;
  std::string newKey;
  if (sessionSharingEnabled && settings_->sessionSharing()) {
    appDelegate_->setCurrentAppCanShareSession(ZoxSdkManager::isSeamlessModeSupportedInRxpFile(rxpFile));
    if (std::optional<std::string> key = RXPEngineBridge::getSessionSharingKey(rxpFile)) {
      newKey = *key;
      sameSession = !appDelegate_->currentRXPSessionKey.empty() && appDelegate_->currentRXPSessionKey == newKey;
      if (!sameSession) SDK_LOG(6, "Set sameSession to NO.");
    }
  } else {
    SDK_LOG(6, "Set currentAppCanShareSession NO.");
  }
  if (appDelegate_->engineLoaded()) {
    // sessionSharingHandler() stands last because it acts on the file: it is reached only once the
    // running app, the new app, the setting and the key all allow sharing. A result other than 1
    // leads to the replacement branch.
    if (appDelegate_->runningAppCanShareSession() && appDelegate_->currentAppCanShareSession() &&
        settings_->sessionSharing() && sameSession && sessionSharingHandler(rxpFile.c_str()) == 1) {
      report(9);
      // A visible screen needs only the did-start notification. A hidden one is shown from the
      // main loop, after this method has returned and the delegate's fields describe the new
      // launch; showSessionView() then posts did-start itself.
      if (appDelegate_->sessionVisible())
        post(ZOXNot_JXAppLauncherDidStartSessionNotification);
      else
        platform::MainLoop::main().post([] { post(ZOXNot_ShowSessionView); });
    } else {
      SDK_LOG(6, "Session not shared.  We will close out the session. Cannot launch session in shared mode.");
      // Flag and file are set before disconnectSession(), because the disconnect can finish during
      // that call and didFinishDisconnect() looks at both. LaunchStarted is not reported here; the
      // delayed launch reports it.
      plannedLaunchScheduled_ = true;
      plannedLaunchRxpFile_ = rxpFile;
      // The engine must not wait for frames while the main thread shuts it down.
      IncrementMainThreadEngineWaiters();
      if (SessionViewController* s = screen()) s->disconnectSession();
      DecrementMainThreadEngineWaiters();
    }
  } else {
    SDK_LOG(6, "Engine not running.  Launch a new session.");
    report(9);
    createSessionWithRXPFile(rxpFile);
  }
  // These fields are what the next launch is compared with, so they change only after the sharing
  // test above. They are set on all three ways, including a replacement whose session starts
  // later. A file without an initial program leaves an empty name.
  appDelegate_->currentRXPInitialProgram = RXPEngineBridge::getInitialProgram(rxpFile).value_or("");
  appDelegate_->setRunningAppCanShareSession(appDelegate_->currentAppCanShareSession());
  appDelegate_->currentRXPSessionKey = newKey;
}

// Used by the planned launch timer. It marks the launch as in progress again without testing the
// flag first, and goes on with the status block and names already stored.
void ZoxSdkSession::launchNewSessionWithRxpFile(const std::string& rxpFile) {
  appDelegate_->setLaunchInProgress(true);
  report(9);
  createSessionWithRXPFile(rxpFile);
}

void ZoxSdkSession::createSessionWithRXPFile(const std::string& rxpFile) {
  // Reported to the host as status 1, HideCancelButton, before the screen is created.
  post(ZOXNot_ApplicationDelegateDidPassCancelPointNotification);
  std::shared_ptr<SessionViewController> s = SessionViewController::initWithRXPFile(rxpFile);
  // The delegate gets only a raw pointer. Ownership goes to keep() below; without that, the screen
  // would be destroyed when this function returns and the delegate's pointer would dangle.
  // didFinishDisconnect() releases it again.
  appDelegate_->setSessionViewController(s.get());
  s->setBackgroundImageWithName("ZoxSdk_TexturedBackground");
  // Name and UUID come from the last accepted launchSessionWithRxpFile(), so a session created by
  // the planned launch gets them too.
  s->appName = appName_;
  s->appUUID = appUuid_;
  SessionViewController::keep(std::move(s));
}

// Clears the flag, so that a new launch is accepted. The screen, the status block and a planned
// launch stay as they are.
void ZoxSdkSession::cancelLaunch() {
  SDK_LOG(6, "Entry.  Set launchInProgress NO.");
  appDelegate_->setLaunchInProgress(false);
}

// ============================================================ the screen

void ZoxSdkSession::showSessionView() {
  // Without a screen nothing is shown and no status follows.
  SessionViewController* s = screen();
  if (!s) return;
  platform::DeviceEnvironment& device = platform::DeviceEnvironment::current();
  // The device may have turned since the screen last laid itself out. With an auto-fit resolution,
  // a change between landscape and portrait updates the session first: last landscape and now
  // portrait calls the update with 1. Other resolutions keep their size and skip this.
  if (SessionViewController::isAutoFitResolution(settings_->resolution()) &&
      s->lastDeviceOrientationWasLandscape() != platform::isLandscape(device.deviceOrientation()))
    s->updateUIAndSessionForOrientation(interfaceOrientationOf(device.deviceOrientation()));
  if (settings_->hideStatusBar()) device.setStatusBarHidden(true);
  // The screen stays on while a session shows when the user asked for it.
  device.setIdleTimerDisabled(settings_->stayAwake());
  // The parent is stored as a void pointer, so this cast holds only if the host passed exactly a
  // platform::ui::ViewController pointer. A pointer to a derived class must be converted to that
  // type before it is set.
  auto* parent = static_cast<platform::ui::ViewController*>(parent_);
  std::shared_ptr<platform::ui::ViewController> nav = s->wrapInNavigationController();
  appDelegate_->setCurrentViewSupportsAllInterfaceOrientations(true);
  // Presents only when there is a parent that is not already presenting something. The steps after
  // it run either way, so the session counts as shown and Connected is reported.
  if (parent && !parent->presentedViewController()) parent->presentViewController(nav, true);
  s->fitScrollViewToView();
  // The two shown flags are set after this post, so a host asking isSessionViewVisible() while it
  // handles Connected can still get the earlier answer.
  post(ZOXNot_JXAppLauncherDidStartSessionNotification);
  s->setSessionViewWasShown(true);
  appDelegate_->setSessionVisible(true);
}

void ZoxSdkSession::suspendSessionView() {
  if (SessionViewController* s = screen()) s->transitionBackToPreviousView();
}

void ZoxSdkSession::closeSessionView() {
  // Closes through the session menu's own close action instead of disconnecting here. If the
  // screen, its menu manager or the menu is absent, nothing happens.
  SessionViewController* s = screen();
  if (SessionMenuManager* m = s ? s->sessionMenuManager() : nullptr)
    if (RXPSessionMenuController* c = m->sessionMenu()) c->closeSession(nullptr);
}

void ZoxSdkSession::disconnect() {
  if (SessionViewController* s = screen()) {
    // Set before the disconnect, so that hasEnded() is already true for code that runs during it.
    // A replacing launch disconnects without setting this flag.
    s->setSessionEnded(true);
    s->disconnectSession();
  }
}

void ZoxSdkSession::logout() {
  if (SessionViewController* s = screen()) s->logoutSession();
}

void ZoxSdkSession::invalidateShowSessionTimer() {
  if (SessionViewController* s = screen()) s->invalidateShowSessionTimer();
}

void ZoxSdkSession::keepSessionActiveWhenSessionViewDisappearsWithOption(bool keep) {
  // The option lives on the screen: set while there is none, it is not remembered for the next
  // one.
  if (SessionViewController* s = screen()) s->keepSessionActiveOnViewDisappear = keep;
}

void ZoxSdkSession::bringToFrontApplicationWithName(const std::string& name) {
  SessionViewController* s = screen();
  if (!s) return;
  // Counts as a launch for the host, so LaunchStarted goes out, though no new session is made. The
  // name also replaces the stored initial program and is what getCurrentInitialProgramName() then
  // returns.
  report(9);
  appDelegate_->currentRXPInitialProgram = name;
  s->bringToFrontApplicationWithName(name);
}

// ============================================================ observers

void ZoxSdkSession::connectionFailed(const platform::Notification& n) {
  SDK_LOG(2, "Connection failed.");
  std::optional<std::string> object = ZoxNot_objectText(n);
  // An empty text is treated like an absent one and replaced by the general connection error
  // message.
  std::string message = object && !object->empty() ? *object : localized("ConnectionErrorAlertMessage2Key");
  post(ZOXNot_JXAppLauncherConnectionDidFailNotification, message);
}

void ZoxSdkSession::connectionDidFail(const platform::Notification& n) {
  base::Error e = statusError(4);
  std::string description = stringForZoxSdkSessionStatusEnum(4).value_or("");
  // The text is tested first because post() carries it inside the user info; the other order would
  // copy the raw user info instead. With the text "Timeout", the failure reason becomes "Timeout"
  // and the description is the localized text of status 4. With neither text nor user info, the
  // notification's name serves as the reason.
  if (std::optional<std::string> object = ZoxNot_objectText(n)) {
    e.userInfo[kZoxSdkLocalizedDescriptionKey] = description;
    e.userInfo[kZoxSdkLocalizedFailureReasonKey] = *object;
  } else if (!n.userInfo.empty()) {
    e.userInfo = n.userInfo;
  } else {
    e.userInfo[kZoxSdkLocalizedDescriptionKey] = description;
    e.userInfo[kZoxSdkLocalizedFailureReasonKey] = n.name;
  }
  report(4, localized("UnableToLaunchApplicationTitleKey"), e);
}

void ZoxSdkSession::didFinishDisconnect(const platform::Notification&) {
  if (plannedLaunchScheduled_) {
    // Cleared at once, so that one planned launch is scheduled only once even if another
    // disconnect is announced.
    plannedLaunchScheduled_ = false;
    SDK_LOG(6, "Schedule the planned launch.");
    platform::MainLoop& main = platform::MainLoop::main();
    // An earlier timer still waiting is replaced, which leaves at most one planned launch pending.
    if (plannedLaunchTimer_) main.cancelTimer(plannedLaunchTimer_);
    plannedLaunchTimer_ = main.addTimer(kPlannedLaunchDelayMs, [this] {
      // The timer has fired, so its id is dropped and the destructor will not try to cancel it.
      plannedLaunchTimer_ = 0;
      // The file is read when the timer fires, so the most recently planned file is the one
      // launched.
      launchNewSessionWithRxpFile(plannedLaunchRxpFile_);
    });
  }
  // The screen is still inside its disconnect: it is released once that returns.
  if (SessionViewController* s = screen()) SessionViewController::release(s);
  // Cleared before the report: a host that asks from its status block already finds no session
  // view, and hasEnded() gives true.
  appDelegate_->setSessionViewController(nullptr);
  // Status 7 carries an error on each disconnect, including one made to replace the session, so
  // the error alone does not mean failure. A replacement shows up as 7, then 9 about two seconds
  // later.
  report(7, std::nullopt, statusError(7));
}

// ============================================================ questions

bool ZoxSdkSession::isLaunching() const { return appDelegate_->launchInProgress(); }
bool ZoxSdkSession::hasEnded() const {
  SessionViewController* s = screen();
  // No screen counts as ended, so this is also true before the first launch.
  return s ? s->sessionEnded() : true;
}
bool ZoxSdkSession::isSessionViewPresent() const { return screen() != nullptr; }
bool ZoxSdkSession::isSessionViewVisible() const { return appDelegate_->sessionVisible(); }
bool ZoxSdkSession::canCurrentAppShareSession() const { return appDelegate_->currentAppCanShareSession(); }
std::string ZoxSdkSession::getCurrentSessionSharingToken() const { return appDelegate_->currentRXPSessionKey; }
std::string ZoxSdkSession::getCurrentInitialProgramName() const { return appDelegate_->currentRXPInitialProgram; }

std::optional<std::map<std::string, ZoxSdkAppProcessInfo>> ZoxSdkSession::getApplicationHostProcessIDs() const {
  SessionViewController* s = screen();
  // No value means there is no screen; an empty map means there is a screen but no host process is
  // recorded.
  if (!s) return std::nullopt;
  return s->applicationHostProcessIDsDict;
}

std::optional<std::map<uint32_t, std::string>> ZoxSdkSession::getApplicationHostAndWindowNames() const {
  SessionViewController* s = screen();
  if (!s) return std::nullopt;
  return s->getApplicationHostAndWindowNames();
}

bool ZoxSdkSession::serverSupportsNewTWICommands() const {
  SessionViewController* s = screen();
  return s && s->serverSupportsNewTWICommands;
}

bool ZoxSdkSession::isExternalDisplayActive() const { return IsExtDisplayConnected() != 0; }
bool ZoxSdkSession::doesSessionViewSupportAllInterfaceOrientations() const {
  return appDelegate_->currentViewSupportsAllInterfaceOrientations();
}
bool ZoxSdkSession::doesSessionViewSupportOrientation(int o) const { return appDelegate_->isSupportedOrientation(o); }
bool ZoxSdkSession::isSupportedOrientation(int o) const { return appDelegate_->isSupportedOrientation(o); }
bool ZoxSdkSession::shouldAutorotateToInterfaceOrientation(int o) {
  return appDelegate_->shouldAutorotateToInterfaceOrientation(o);
}

std::optional<std::string> ZoxSdkSession::nameForZoxSdkSessionStatusEnum(int code) {
  // The bounds protect the 13-entry table: 12 gives its last name, while 13 and -1 give nothing.
  if (code < 0 || code > 12) return std::nullopt;
  return std::string(kStatusNames[code]);
}

std::optional<std::string> ZoxSdkSession::stringForZoxSdkSessionStatusEnum(int code) {
  if (code < 0 || code > 12) return std::nullopt;
  return localized(kStatusNames[code]);
}

std::optional<std::string> ZoxSdkSession::stringForZoxSdkSession_ImmediateErrorCodesEnum(int code) {
  // Unlike the status texts, these are the fixed code names and are not localized.
  if (code == 0) return std::string("ZoxSdkSession_ImmediateErrorCodes_InvalidParameters");
  if (code == 1) return std::string("ZoxSdkSession_ImmediateErrorCodes_LaunchAlreadyInProgress");
  return std::nullopt;
}

void ZoxSdkSession::startingSmartCardAuthentication() { OrvBaiCommunicator::sharedInstance().stopPcscService(); }

bool ZoxSdkSession::isQ9MouseConnected() const {
  const auto& connected = Sdk_companions().q9MouseConnected;
  // Either source is enough. The hook may be unset, so it is tested before it is called.
  return q9MouseConnected_ || (connected && connected());
}

void ZoxSdkSession::displayQ9MouseCursor(bool show) {
  // Remembered here for q9MouseCursorShown() as well as passed on, so the answer is right even
  // when no hook is installed.
  q9MouseCursorShown_ = show;
  Sdk_call(Sdk_companions().q9SetSettingsViewVisible, show);
}

void ZoxSdkSession::shouldEnableMouseIndicator(bool enable) {
  if (q9Delegate_) q9Delegate_->shouldEnableQ9MouseIndicator(enable);
}

// The status value is ignored: each change of network drops the cached addresses, as they may not
// hold on the new one.
void ZoxSdkSession::networkReachabilityChangedToStatus(int) { NrFlushAddressCache(); }
