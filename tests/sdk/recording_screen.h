#pragma once
// A session screen that records what the bridge asks of it; its disconnect
// ends the engine the way the real screen's does.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "engine/runtime/thread.h"
#include "sdk/engine_bridge.h"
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
  void deleteSessionEndedTimer() override {
    timerDeleted = true;
    timer = nullptr;
  }
  void sessionEndedTimerDetectedSessionEnded() override { detectedEnd++; }
  void disconnectSession() override {
    disconnects++;
    if (timer) Mac_destroyTimer(&timer);
    EngineBridge_stopEngine(this);
  }
  void updateLaunchProgressWithTUIStatusMessage(const std::string& t) override {
    std::lock_guard<std::mutex> lk(mu);
    progress.push_back(t);
  }
  uint16_t hostCodePage() const override { return codePage; }
  NetworkBarsDisplay* menuManager() override { return withMenu ? this : nullptr; }
  void updateNetworkBarsWith(int b) override { bars.push_back(b); }
  int orientationFlags() const override { return orientation; }
  bool isRotationLocked() const override { return locked; }
  void setIsRotationLocked(bool v) override { locked = v; }
  int supportedOrientationFlags() const override { return supported; }
  int currentDisplayOrientationLockValue() const override { return lockValue; }

  std::atomic<bool> couldNotConnect{false}, ended{false}, timerDeleted{false};
  std::atomic<int> detectedEnd{0}, disconnects{0};
  TAbstractTimer* timer = nullptr;
  uint16_t codePage = 0;
  bool withMenu = true;
  std::vector<int> bars;
  std::mutex mu;
  std::vector<std::string> progress;
  int orientation = 0, supported = 0, lockValue = 0;
  bool locked = false;

 private:
  PlatformObject* platform_ = nullptr;
  int32_t exitCode_ = 0;
};
