#pragma once
// What the session SDK's engine bridge, lifecycle hooks and callouts need of
// the session screen (the session view controller). The screen implements it;
// tests use a recording one. Methods the engine reaches from its own queue or
// threads (sessionEnded, setSessionEnded, setSessionCouldNotConnect,
// hostCodePage, useSmartCardInsideSession, menuManager, the facts the engine
// queries read, the launch auto-switch's arm and signal) must be safe from any
// thread: atomics or a snapshot. The others run on the main thread.
//
// Every screen is known while it lives, so that a handle the engine gives back
// (its registered session controller, its window's native view) can be told
// from a foreign or stale pointer.

#include <cstdint>
#include <string>
#include <vector>

struct PlatformObject;
struct TAbstractTimer;
class RXPSessionEAGLView;
class SessionKeyboardManager;

namespace sdk {
class RequestDictionary;
}

// The session menu's network-quality bars.
class NetworkBarsDisplay {
 public:
  virtual ~NetworkBarsDisplay() = default;
  virtual void updateNetworkBarsWith(int bars) = 0;
};

class SessionScreen {
 public:
  SessionScreen();
  virtual ~SessionScreen();
  SessionScreen(const SessionScreen&) = delete;
  SessionScreen& operator=(const SessionScreen&) = delete;

  // The screen behind a handle, or null when the handle is not a live screen.
  static SessionScreen* fromHandle(const void* handle);

  // Engine start and end.
  virtual void setVirtualPlatform(PlatformObject* platformObject) = 0;
  virtual PlatformObject* virtualPlatform() const = 0;
  virtual void setSessionCouldNotConnect(bool value) = 0;
  virtual void setExitCode(int32_t code) = 0;
  virtual int32_t exitCode() const = 0;
  virtual void setSessionEnded(bool value) = 0;
  virtual bool sessionEnded() const = 0;
  virtual void setSessionEndedTimer(TAbstractTimer* timer) = 0;
  virtual void deleteSessionEndedTimer() = 0;
  // The session-ended poll's timer while the screen holds it (main thread).
  virtual TAbstractTimer* sessionEndedTimer() const { return nullptr; }
  // Main thread: the 1 s poll saw the session end.
  virtual void sessionEndedTimerDetectedSessionEnded() = 0;
  virtual void disconnectSession() = 0;
  virtual void updateLaunchProgressWithTUIStatusMessage(const std::string& text) = 0;
  // The same in two halves, for a status the engine hands over: the launch
  // switch's part runs on the engine's thread as the status comes, in order
  // with the bind commit and the frames that follow it (true: an empty
  // status left the show to the frames); the text and the timers then run
  // on the main thread with that answer.
  virtual bool takeLaunchStatus(bool /*empty*/) { return false; }
  virtual void showLaunchStatus(const std::string& text, bool /*framesShow*/) {
    updateLaunchProgressWithTUIStatusMessage(text);
  }

  // Facts of the session.
  virtual uint16_t hostCodePage() const { return 0; }
  virtual bool useSmartCardInsideSession() const { return false; }
  virtual NetworkBarsDisplay* menuManager() { return nullptr; }

  // Orientation state the lifecycle's rules read (1 = the mobile-device
  // channel governs the orientation).
  virtual int orientationFlags() const { return 0; }
  virtual bool isRotationLocked() const { return false; }
  virtual void setIsRotationLocked(bool) {}
  virtual int supportedOrientationFlags() const { return 0; }
  virtual int currentDisplayOrientationLockValue() const { return 0; }

  // Whether the screen is the top controller of its parent's navigation, and
  // the keyboard manager's check for a hardware keyboard.
  virtual bool isTopViewController() const { return false; }
  virtual void handleBluetoothKeyboardPresent() {}

  // --- Session-state callouts (main thread unless said).
  virtual void showSessionWithOptionsWithWidth(int32_t /*width*/, int32_t /*height*/) {}
  // Any thread (the engine's, in order with the statuses and frames).
  virtual void receivedCtlBindCommit() {}
  // Any thread: the shown window of a host without a control channel, once
  // per launch in place of its bind commit.
  virtual void standInForCtlBindCommit() {}
  // Any thread: the launch auto-switch's integer state.
  virtual void armAutoSwitchToSessionViewAtLaunch() {}
  // Any thread: YES once, when the launch signal count has run out after an arm.
  virtual bool signalAutoSwitchToSessionViewAtLaunch() { return false; }
  virtual void requestAutoSwitchToSessionViewAtLaunch() {}
  virtual void enableMultiTouchGestureCapture() {}
  virtual void setMultiTouchModeEnabled(bool) {}
  virtual void setDragModeOn(bool) {}
  virtual void setIsLGPMultitouchEnabled(bool) {}
  virtual bool gestureCaptureViewHidden() const { return true; }
  virtual void setGestureCaptureViewHidden(bool) {}

  // --- Viewport: main thread, or the engine's thread while the main thread
  // waits on the engine queue. Overwrites the keys it answers.
  virtual void getViewport(sdk::RequestDictionary&) {}

  // --- Keyboard, orientation, viewport, display and scroll mode (main
  // thread; the queries fill the dictionary and never wait on the engine).
  virtual SessionKeyboardManager* keyboardManager() { return nullptr; }
  virtual void cleanKeyboardCache() {}
  virtual void getDisplayOrientation(sdk::RequestDictionary&) {}
  virtual void setDisplayOrientation(const sdk::RequestDictionary&) {}
  virtual void setDisplayOrientationZtbV2(int32_t) {}
  virtual void getViewportOrigin(sdk::RequestDictionary&) {}
  virtual void setViewportOrigin(const sdk::RequestDictionary&) {}
  virtual void setViewport(const sdk::RequestDictionary&) {}
  virtual void getDisplaySettings(sdk::RequestDictionary&) {}
  virtual void getScrollMode(sdk::RequestDictionary&) {}
  virtual void setScrollMode(const sdk::RequestDictionary&) {}

  // --- Mobile-device requests (main thread).
  virtual void showPickerControl(const sdk::RequestDictionary&) {}
  virtual bool isPickerVisible() { return false; }
  virtual void dismissPopover(sdk::RequestDictionary*) {}
  // What the mobile-device controllers tell the screen, their delegate.
  virtual void dismissPickerView() {}
  virtual void DismissMessageComposePopover() {}
  virtual void dismissImagePickerPopover() {}
  virtual void makePhoneCall(const sdk::RequestDictionary&) {}
  virtual void sendSMS(const sdk::RequestDictionary&) {}
  virtual void sendUserNotification(const sdk::RequestDictionary&) {}
  virtual void showDeviceCamera(const sdk::RequestDictionary&) {}
  virtual void getPortivoControlsState(sdk::RequestDictionary&) {}
  virtual void hidePortivoControls(sdk::RequestDictionary&) {}
  virtual void showPortivoControls(sdk::RequestDictionary&) {}
  // The screen owns the context block from here on.
  virtual void vdoContextSetRequest(int32_t, int16_t, std::vector<uint8_t>) {}
  virtual void capturePictureRequest(uint64_t, int16_t /*quality*/, int16_t /*encoding*/, int16_t /*cameraSelection*/,
                                     int32_t /*desiredWidth*/, int32_t /*desiredHeight*/, int16_t /*thumbnailType*/,
                                     int16_t /*thumbnailWidth*/, int16_t /*thumbnailHeight*/) {}
  virtual void captureVideoRequest(uint64_t, int16_t /*quality*/, int16_t /*encoding*/, int16_t /*cameraSelection*/,
                                   int32_t /*desiredWidth*/, int32_t /*desiredHeight*/, int32_t /*durationLimit*/) {}
  virtual void captureRemoveRequest(uint64_t) {}

  // --- The remote caret, from the engine's thread: the screen keeps it in
  // view while the user types.
  virtual void adjustViewportForCaretLocationX(float, float, float, float, bool /*keyboardPoppedUp*/) {}

  // --- Facts the engine queries read (any thread).
  virtual double sessionZoomScale() const { return 1.0; }
  virtual double containerViewWidth() const { return 0; }
  virtual double containerViewHeight() const { return 0; }
  virtual bool isExtDisplayConnected() const { return false; }

  // --- Drawing (main thread unless said): the session input view the
  // graphics layer's redraws go to, and the external display's video out.
  virtual RXPSessionEAGLView* sessionInputView() { return nullptr; }
  // Any thread.
  virtual bool isVideoOutActive() const { return false; }
  virtual void updateVideoOut() {}
};
