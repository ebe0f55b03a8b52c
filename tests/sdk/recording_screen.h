/*
 * Plays the session screen for the engine bridge and the network bars display in one object. State
 * setters store what they are given, getters return values a test has set beforehand, and callouts
 * become text lines with a note of the thread they came on. Calls may arrive off the main thread,
 * so the line lists are guarded by a mutex and many flags and counters are atomic; the remaining
 * fields have no guard of their own. Disconnecting is more than a record: it destroys the timer
 * and stops the engine.
 */
#pragma once
// A session screen that records what the bridge asks of it; its disconnect
// ends the engine the way the real screen's does.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/main_loop.h"
#include "runtime/thread.h"
#include "sdk/engine_bridge.h"
#include "sdk/request_dictionary.h"
#include "sdk/session_screen.h"

class RecordingScreen : public SessionScreen, public NetworkBarsDisplay {
 public:
  void setVirtualPlatform(PlatformObject* p) override { platform_ = p; }
  PlatformObject* virtualPlatform() const override { return platform_; }
  void setSessionCouldNotConnect(bool v) override { couldNotConnect = v; }
  void setExitCode(int32_t c) override { exitCode_ = c; }
  int32_t exitCode() const override { return exitCode_; }
  void setSessionEnded(bool v) override { ended = v; }
  bool sessionEnded() const override { return ended; }
  void setSessionEndedTimer(TAbstractTimer* t) override { timer = t; }
  TAbstractTimer* sessionEndedTimer() const override { return timer; }
  void deleteSessionEndedTimer() override {
    // Set even when there is no timer, so it records the request and not the destruction.
    timerDeleted = true;
    if (timer) Mac_destroyTimer(&timer);
  }
  void sessionEndedTimerDetectedSessionEnded() override { detectedEnd++; }
  void disconnectSession() override {
    disconnects++;
    // The timer goes before the engine is stopped. timerDeleted stays untouched, so a test can
    // tell this path from deleteSessionEndedTimer.
    if (timer) Mac_destroyTimer(&timer);
    EngineBridge_stopEngine(this);
  }
  void updateLaunchProgressWithTUIStatusMessage(const std::string& t) override {
    std::lock_guard<std::mutex> lk(mu);
    progress.push_back(t);
  }
  uint16_t hostCodePage() const override { return codePage; }
  // The screen is its own menu, so bar updates land in bars below. With withMenu false the caller
  // gets null, as for a screen without a menu.
  NetworkBarsDisplay* menuManager() override { return withMenu ? this : nullptr; }
  void updateNetworkBarsWith(int b) override { bars.push_back(b); }
  int orientationFlags() const override { return orientation; }
  bool isRotationLocked() const override { return locked; }
  void setIsRotationLocked(bool v) override { locked = v; }
  int supportedOrientationFlags() const override { return supported; }
  int currentDisplayOrientationLockValue() const override { return lockValue; }

  // Callouts: each call as a line ("name args"), with whether it ran on the main thread.
  void showSessionWithOptionsWithWidth(int32_t w, int32_t h) override {
    call("show " + std::to_string(w) + "x" + std::to_string(h));
  }
  void receivedCtlBindCommit() override { call("bindCommit"); }
  void armAutoSwitchToSessionViewAtLaunch() override { arms++; }
  void standInForCtlBindCommit() override { standIns++; }
  bool signalAutoSwitchToSessionViewAtLaunch() override {
    signals++;
    // A true answer is given once: exchange reads it and resets it in one step, so of two threads
    // asking together only one gets true.
    return signalAnswer.exchange(false);
  }
  void requestAutoSwitchToSessionViewAtLaunch() override { call("requestAutoSwitch"); }
  void enableMultiTouchGestureCapture() override { call("enableMultiTouchGestureCapture"); }
  void setMultiTouchModeEnabled(bool v) override { call(std::string("setMultiTouchModeEnabled ") + (v ? "1" : "0")); }
  void setDragModeOn(bool v) override { call(std::string("setDragModeOn ") + (v ? "1" : "0")); }
  void setIsLGPMultitouchEnabled(bool v) override { call(std::string("setIsLGPMultitouchEnabled ") + (v ? "1" : "0")); }
  bool gestureCaptureViewHidden() const override { return gestureHidden; }
  void setGestureCaptureViewHidden(bool v) override {
    // Stored before the line is logged, so whoever sees the line already finds the new state.
    gestureHidden = v;
    call(std::string("setGestureCaptureViewHidden ") + (v ? "1" : "0"));
  }
  void getViewport(sdk::RequestDictionary& d) override {
    // Tells the thread of the latest request only; callsOnMain keeps one entry for each call.
    viewportOnMain = platform::MainLoop::main().isLoopThread();
    // Copies the prepared pairs into the caller's dictionary; with none prepared it adds nothing.
    for (const auto& [k, v] : viewportAnswer) d.set(k, v);
    call("getViewport");
  }
  double sessionZoomScale() const override { return zoom; }
  double containerViewWidth() const override { return containerWidth; }
  double containerViewHeight() const override { return containerHeight; }
  bool isExtDisplayConnected() const override { return extDisplay; }

  // Both lists grow under one lock, so entry i of callsOnMain belongs to line i of calls. The
  // thread is checked here, in the caller's own context.
  void call(const std::string& line) {
    std::lock_guard<std::mutex> lk(mu);
    calls.push_back(line);
    callsOnMain.push_back(platform::MainLoop::main().isLoopThread());
  }
  // Returns a copy, which stays stable while other threads go on logging. callThreads locks
  // separately, so a call landing between the two makes the later copy longer.
  std::vector<std::string> callLog() {
    std::lock_guard<std::mutex> lk(mu);
    return calls;
  }
  std::vector<bool> callThreads() {
    std::lock_guard<std::mutex> lk(mu);
    return callsOnMain;
  }

  std::atomic<bool> couldNotConnect{false}, ended{false}, timerDeleted{false};
  std::atomic<int> detectedEnd{0}, disconnects{0};
  TAbstractTimer* timer = nullptr;
  uint16_t codePage = 0;
  bool withMenu = true;
  std::vector<int> bars;
  // Guards progress, calls and callsOnMain. progress has no locked getter, so a reader must take
  // this itself while other threads may still write.
  std::mutex mu;
  std::vector<std::string> progress;
  int orientation = 0, supported = 0, lockValue = 0;
  bool locked = false;
  std::vector<std::string> calls;
  std::vector<bool> callsOnMain;
  std::atomic<int> arms{0}, signals{0}, standIns{0};
  std::atomic<bool> signalAnswer{false}, gestureHidden{false}, extDisplay{false}, viewportOnMain{false};
  std::atomic<double> zoom{1.0}, containerWidth{0}, containerHeight{0};
  std::vector<std::pair<std::string, sdk::RequestValue>> viewportAnswer;

 private:
  PlatformObject* platform_ = nullptr;
  int32_t exitCode_ = 0;
};
