/*
 * Turns application lifecycle events into work for the SDK: start-up makes the log folders, then
 * starts the trace, applies the settings defaults and runs the companion hooks. The background
 * handler stamps didSuspendDate, and the foreground handler measures the time away from it, which
 * decides both the timed-out flag for session reliability and the restart of the HTTP server.
 * Reliability calls go through the replaceable table gReliability, optional features through the
 * companion hooks. The orientation methods answer from the current session screen, either as a
 * mask or for one orientation number.
 */
#include "sdk/app_delegate.h"

#include <cstdio>
#include <filesystem>

#include "engine/core/ncs.h"
#include "platform/clock.h"
#include "platform/device_environment.h"
#include "platform/host_paths.h"
#include "platform/private_files.h"
#include "runtime/log/trace_file.h"
#include "sdk/companion_hooks.h"
#include "sdk/device_details.h"
#include "sdk/engine_bridge.h"
#include "sdk/render/session_eagl_view.h"
#include "sdk/sdk_log.h"
#include "sdk/session_screen.h"
#include "sdk/zox_sdk_manager.h"
#include "sdk/zox_sdk_session.h"
#include "sdk/zox_sdk_settings.h"
#include "transport/cgp/cgp_socket.h"
#include "transport/socket_stack.h"

namespace {

// Needs both a last load status of 0 and a running poll thread. If either is missing, the
// background and wake notices are logged as ignored instead of being passed on.
bool engineConnected() {
  NcsConnectionState& s = NCS_state();
  return s.lastLoadStatus.load() == 0 && s.pollThreadRunning.load() != 0;
}

// The entries are matched by position to the fields of SdkReliabilityCalls. The enabled and
// timeout calls have the same type, so swapping them would still compile.
SdkReliabilityCalls gReliability{engineConnected, CGP_IsEnabled, CGP_GetReliabilityTimeout,
                                 CGP_NotifyWillEnterBackGround, CGP_NotifyWillComeToForeGround};

constexpr const char* kDidEnterBackgroundTime = "DidEnterBackgroundTime";

}  // namespace

// Built on the first call, so code that runs during static initialization in other files can
// already install hooks here.
SdkCompanionHooks& Sdk_companions() {
  static SdkCompanionHooks hooks;
  return hooks;
}

SdkReliabilityCalls& Sdk_reliabilityCalls() { return gReliability; }

ZoxSdkAppDelegate& ZoxSdkAppDelegate::sharedInstance() { return *ZoxSdkManager::sharedInstance().zoxSdkAppDelegate(); }

ZoxSdkAppDelegate::ZoxSdkAppDelegate() {
  auto& nc = platform::NotificationCenter::defaultCenter();
  const char* names[] = {ZOXNot_RXPEngineBridgeEngineNotLoadedErrorNotification,
                         ZOXNot_JXAppLauncherDidStartSessionNotification,
                         ZOXNot_JXAppLauncherConnectionDidFailNotification,
                         ZOXNot_SessionViewControllerDidFailToLaunchNotification};
  // Each notification ends the launch in the same way. The lambda holds this, so the token has to
  // be kept for the destructor; the loop count must match both names and observers_.
  for (int i = 0; i < 4; ++i)
    observers_[i] = nc.addObserver(names[i], [this](const platform::Notification& n) { updateLaunchInProgress(n); });
}

ZoxSdkAppDelegate::~ZoxSdkAppDelegate() {
  // Without this the notification center would keep calling lambdas that point at a destroyed
  // delegate.
  for (auto t : observers_) platform::NotificationCenter::defaultCenter().removeObserver(t);
}

void ZoxSdkAppDelegate::updateLaunchInProgress(const platform::Notification& n) {
  SDK_LOG(6, "Set launchInProgress NO. Notification: %s.", n.name.c_str());
  launchInProgress_ = false;
}

bool ZoxSdkAppDelegate::applicationDidFinishLaunchingWithOptions() {
  // Logs and traces may hold what a session showed: owner-only, whatever
  // the umask or whoever made the folders before.
  std::filesystem::path logs = platform::HostPaths::privateFiles() / "OrvaneLogs";
  platform::makePrivateDirectories(logs);
  platform::makePrivateDirectories(logs / "Diagnostics");
  platform::makePrivateDirectories(logs / "VaRodiv");
  platform::HostPaths::caches();
  Ae_Trace_Initialize();
  SDK_TRACE("ZoxSdkAppDelegate:application:didFinishLaunchingWithOptions: VaRodiv initialized.");
#if defined(__x86_64__)
  SDK_LOG(4, "Processor build: x86_64");
#elif defined(__aarch64__)
  SDK_LOG(4, "Processor build: ARM64");
#else
  SDK_LOG(4, "Processor build: other");
#endif
  // Off an iPad both sharing flags are forced to false; on an iPad they keep the values they had.
  if (!isDeviceiPad()) currentAppCanShareSession_ = runningAppCanShareSession_ = false;
  SdkCompanionHooks& h = Sdk_companions();
  Sdk_call(h.createGlobalClipBoard);
  // The defaults go in before the next line reads a setting.
  ZoxSdkSettings::sharedInstance().setUserSettingsDefaults();
  if (ZoxSdkSettings::sharedInstance().allowQ9Mouse()) Sdk_call(h.q9InitMouse);
  Sdk_call(h.quavaLogOpen);
  return true;
}

void ZoxSdkAppDelegate::applicationDidBecomeActive() {
  isApplicationActive_ = true;
  if (SessionScreen* s = sessionViewController(); s && s->isTopViewController()) s->handleBluetoothKeyboardPresent();
  if (ZoxSdkSettings::sharedInstance().allowQ9Mouse()) Sdk_call(Sdk_companions().q9ReAddMouseView);
}

void ZoxSdkAppDelegate::applicationDidEnterBackground() {
  Render_setApplicationInBackground(true);
  // The time is taken before the clipboard and reliability work below, so the time those steps use
  // counts as time away.
  didSuspendDate = platform::clock().wallTime();
  double seconds = std::chrono::duration<double>(didSuspendDate->time_since_epoch()).count();
  ZoxSdkManager::sharedInstance().setSettingsObject(seconds, kDidEnterBackgroundTime);
  SdkCompanionHooks& h = Sdk_companions();
  // This hook returns a value, so its presence is tested here before it is called. The clipboard
  // is fetched before the background notice goes out.
  if (h.clipboardExists && h.clipboardExists()) Sdk_call(h.fetchHostClipboardIfNewest, true);
  // The host only forwards this event once the application is in the background.
  willBackgroundNotification();
}

void ZoxSdkAppDelegate::applicationWillEnterForeground() {
  Render_setApplicationInBackground(false);
  double t = 0;
  // Without a recorded suspend time t stays 0, so a first foreground event does not restart the
  // server.
  if (didSuspendDate) t = std::chrono::duration<double>(platform::clock().wallTime() - *didSuspendDate).count();
  SdkReliabilityCalls& r = gReliability;
  if (r.isEnabled()) {
    // The comparison is strict: with a timeout of 180, exactly 180 seconds away is still in time
    // and 180.5 has timed out.
    bool timedOut = t > double(r.timeoutSeconds());
    if (timedOut) std::printf("\n Notifying CGP of Background Thread That we have timed out\n");
    didGoActiveNotification(timedOut);
  }
  SdkCompanionHooks& h = Sdk_companions();
  // Both conditions must hold: more than ten minutes away (600 seconds exactly is not enough) and
  // a reported server state of 2.
  if (t > 600 && h.httpServerState && h.httpServerState() == 2) Sdk_call(h.httpServerRestart);
}

void ZoxSdkAppDelegate::willBackgroundNotification() {
  SDK_TRACE("[TRACE] %d, %d: App Will Background", 0, 0);
  std::printf("\n App Will Background\n");
  SdkReliabilityCalls& r = gReliability;
  // The connection is checked before the enabled flag. Connected with reliability switched off
  // therefore ends quietly, without the "ignoring" message of the other branch.
  if (r.connectionEstablished()) {
    if (r.isEnabled()) {
      SDK_TRACE("[TRACE] %d, %d: Notifying CGP of Background event", 0, 0);
      std::printf("\n Notifying CGP of Background sleep event\n");
      r.willEnterBackground();
    }
  } else {
    SDK_TRACE(
        "[TRACE] %d, %d: Ignoring will Background event because we are not connected or we already attempted to "
        "reconnect.",
        0, 0);
    std::printf("\n Ignoring will Background event because we are not connected or we already attempted to reconnect.\n");
  }
}

void ZoxSdkAppDelegate::didGoActiveNotification(bool timedOut) {
  SDK_TRACE("[TRACE] %d, %d: System did wake", 0, 0);
  SdkReliabilityCalls& r = gReliability;
  if (r.connectionEstablished()) {
    if (r.isEnabled()) {
      SDK_TRACE("[TRACE] %d, %d: Notifying CGP of Application Active event with TimedOut set as %d", 0, 0,
                int(timedOut));
      std::printf("\n Notifying CGP of Application Active event\n");
      r.willComeToForeground(timedOut ? 1 : 0);
    }
  } else {
    SDK_TRACE("[TRACE] %d, %d: Ignoring will sleep event because we are not connected.", 0, 0);
    std::printf("\n\n Ignoring will goActive event to CGP of Application Active event  \n");
  }
}

void ZoxSdkAppDelegate::applicationWillTerminate() {
  SdkCompanionHooks& h = Sdk_companions();
  if (h.clipboardExists && h.clipboardExists()) Sdk_call(h.fetchHostClipboardIfNewest, true);
  Sdk_call(h.quavaSessionCleanup);
  Sdk_call(h.httpServerStop);
  Sdk_call(h.quavaLogClose);
  // Ends the trace after the hooks have run, so whatever they trace while closing down can still
  // be recorded.
  Ae_Trace_Terminate(0);
}

bool ZoxSdkAppDelegate::isDeviceiPad() const { return platform::DeviceEnvironment::current().isPad(); }
bool ZoxSdkAppDelegate::isDeviceiPad_2() const { return isDeviceiPad() && ZoxSdkDevice::hasRearCamera(); }

// Returns a mask in which bit n stands for orientation number n: 30 is 2+4+8+16 and allows 1 to 4,
// while 2 allows orientation 1 alone. A screen whose orientationFlags is 1 gets the answer worked
// out from its own flags instead.
int ZoxSdkAppDelegate::applicationSupportedInterfaceOrientationsForWindow() const {
  SessionScreen* s = sessionViewController();
  if (s && s->orientationFlags() == 1) return ZTBSupportedInterfaceOrientations();
  if (isDeviceiPad()) return 30;
  return allOrientations_ ? 30 : 2;
}

int ZoxSdkAppDelegate::ZTBSupportedInterfaceOrientations() const {
  SessionScreen* s = sessionViewController();
  int f = s ? s->supportedOrientationFlags() : 0;
  int l = s ? s->currentDisplayOrientationLockValue() : 0;
  // With no flags set the lock value decides. A lock value outside 1 to 4 matches none of these
  // and falls through the switch to the device-wide answer below.
  if (f == 0) {
    if (l == 1 || l == 2) return 2;
    if (l == 4) return 16;
    if (l == 3) return 8;
  }
  // Flags 1, 2, 4 and 8 map to mask bits 16, 8, 2 and 4, and the two pairs add up: 3 gives 16+8 =
  // 24, 12 gives 2+4 = 6. Any other mixture, such as 5, takes the device-wide answer.
  switch (f) {
    case 1: return 16;
    case 2: return 8;
    case 3: return 24;
    case 4: return 2;
    case 8: return 4;
    case 12: return 6;
    default: break;
  }
  if (isDeviceiPad() || allOrientations_) {
    SDK_LOG(6, "Return: All orientations supported.");
    return 30;
  }
  SDK_LOG(6, "Return: Only Portrait orientation supported.");
  return 2;
}

bool ZoxSdkAppDelegate::isSupportedOrientation(int o) const {
  SessionScreen* s = sessionViewController();
  int f = s ? s->supportedOrientationFlags() : 0;
  int l = s ? s->currentDisplayOrientationLockValue() : 0;
  // Can become true only while f is 0, so among the cases below it matters just in the default
  // branch.
  bool lock = false;
  if (f == 0) {
    if (o == 1 || o == 2) lock = o == l;
    else if (o == 3) lock = l == 4;
    else if (o == 4) lock = l == 3;
  }
  bool rc;
  switch (f) {
    case 1: rc = o == 4 || lock; break;
    case 2: rc = o == 3 || lock; break;
    case 3: rc = o == 3 || o == 4 || lock; break;
    case 4: rc = o == 1 || lock; break;
    case 8: rc = o == 2 || lock; break;
    default: rc = lock || (f == 12 && (o == 1 || o == 2)); break;
  }
  SDK_LOG(6, "Return rc: %d.", int(rc));
  return rc;
}

bool ZoxSdkAppDelegate::shouldAutorotateToInterfaceOrientation(int o) {
  SessionScreen* s = sessionViewController();
  if (!s || s->orientationFlags() != 1) return isDeviceiPad() || o != 2;
  SDK_LOG(6, "Locked.");
  // Once the lock has engaged, only supported orientations pass. Before that every turn is
  // allowed, and the first one that fits engages the lock. With flags 3, orientation 1 passes and
  // leaves it open, 3 passes and locks, and a later 1 is refused.
  if (s->isRotationLocked()) return isSupportedOrientation(o);
  int f = s->supportedOrientationFlags();
  if ((f != 0 && isSupportedOrientation(o)) || (f == 0 && o == s->currentDisplayOrientationLockValue()))
    s->setIsRotationLocked(true);
  return true;
}

void ZoxSdkAppDelegate::shouldEnableMouseIndicator(bool enable) {
  // The delegate holds the session weakly; current keeps it alive until the indicator call has
  // returned.
  if (auto current = session())
    if (auto* d = current->q9MouseIndicatorDelegate()) d->shouldEnableQ9MouseIndicator(enable);
}

void ZoxSdkCrashReporterHandler(void*, void*, void*) {
  SDK_LOG(6, "Entry.");
  SDK_TRACE("ZoxSdkAppDelegate:ZoxSdkCrashReporterHandler: Entry. Terminate VaRodiv.");
  Ae_Trace_Terminate(0);
}
