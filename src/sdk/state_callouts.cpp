#include "sdk/state_callouts.h"

#include <atomic>

#include "channels/ctl/ctl.h"
#include "platform/main_loop.h"
#include "sdk/app_delegate.h"
#include "sdk/callouts.h"
#include "sdk/sdk_log.h"
#include "sdk/session_screen.h"

namespace {

std::atomic<uint8_t> gEmulFlag{0};

}  // namespace

void Mac_SetWindowVisible(void* window, int32_t width, int32_t height) {
  SDK_TRACE("Mac_SetWindowVisible: Entry. Width: %d. Height: %d.", int(width), int(height));
  SDK_LOG(6, "Session Width: %d, Height: %d", int(width), int(height));
  if (!window || window != GetSessionViewController()) return;
  SDK_TRACE("Mac_SetWindowVisible: Show the session view.");
  platform::MainLoop::main().post([window, width, height] {
    // A screen replaced since the post is not shown.
    SessionScreen* s = GetSessionViewController();
    if (s && s == window) s->showSessionWithOptionsWithWidth(width, height);
  });
  // A host that has not opened the control channel by the time its window
  // shows commits no bind: the window stands for the commit, so the first
  // frame that follows (or one already drawn) shows the session instead of
  // the fallback timer. Told here on the engine's thread (the switch state
  // is atomic), before any later frame, and after the show is queued, so
  // that the show runs before the switch it may bring.
  if (!Ctl_hostOpenedChannel()) static_cast<SessionScreen*>(window)->standInForCtlBindCommit();
}

SessionScreen* IsSessionWindow(void* window) { return window ? GetSessionViewController() : nullptr; }

void Mac_ctlBindCommit() {
  // Taken on the engine's thread (the switch state is atomic), in order with
  // the statuses before it and the frames after it.
  ZoxSdkAppDelegate* d = Callout_appDelegate();
  if (!d) {
    Callout_logMissing(__func__, kCalloutLogError);
    return;
  }
  if (SessionScreen* s = d->sessionViewController()) s->receivedCtlBindCommit();
}

void Mac_armUiForAutoSwitchToSessionView() {
  ZoxSdkAppDelegate* d = Callout_appDelegate();
  if (!d) {
    Callout_logMissing(__func__, kCalloutLogError);
    return;
  }
  if (SessionScreen* s = d->sessionViewController()) s->armAutoSwitchToSessionViewAtLaunch();
}

void Mac_signalUiFlushedToScreen() {
  ZoxSdkAppDelegate* d = Callout_appDelegate();
  if (!d) {
    Callout_logMissing(__func__, kCalloutLogError);
    return;
  }
  SessionScreen* s = d->sessionViewController();
  if (!s || !s->signalAutoSwitchToSessionViewAtLaunch()) return;
  SDK_TRACE("signalUiFlushedToScreen: Schedule signalAutoSwitchToSessionViewAtLaunch.");
  Callout_notify(__func__, [](SessionScreen& screen) { screen.requestAutoSwitchToSessionViewAtLaunch(); });
}

void EnableMultiTouchGestureMode() {
  // The input views switch mode on the main thread.
  Callout_notify(
      __func__,
      [](SessionScreen& s) {
        s.enableMultiTouchGestureCapture();
        s.setMultiTouchModeEnabled(true);
        s.setDragModeOn(false);
      },
      kCalloutNoLog);
}

void Mac_setEmulFlag(uint8_t value) { gEmulFlag = value; }
uint8_t Mac_getEmulFlag() { return gEmulFlag.load(); }

void Mac_notifyEmulInfo(uint8_t value) {
  Callout_notify(
      __func__,
      [value](SessionScreen& s) {
        if (value != 0) return;
        s.setIsLGPMultitouchEnabled(false);
        if (!s.gestureCaptureViewHidden()) s.setGestureCaptureViewHidden(true);
      },
      kCalloutNoLog);
}
