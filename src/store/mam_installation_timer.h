#pragma once
// The installation watch of one managed app: a repeating timer on the run
// loop of the thread that starts it, which decides whether the installing
// app has appeared (its URL scheme opens) and moves it on, and gives up
// after its duration. When it ends it posts "RemoveMamInstallationTimerObject"
// with itself as sender and user-info "object"; its owner then drops it.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/keyed_archive.h"
#include "platform/main_loop.h"

class MamInstallationTimer {
 public:
  static constexpr const char* kRemoveNotification = "RemoveMamInstallationTimerObject";
  static constexpr const char* kAppIdKey = "MamTimerAppId";
  static constexpr const char* kStateKey = "MamTimerState";
  static constexpr const char* kStartTimeKey = "MamTimerStartTime";
  static constexpr const char* kTimeoutKey = "MamTimeoutInSec";

  MamInstallationTimer() = default;
  ~MamInstallationTimer();
  MamInstallationTimer(const MamInstallationTimer&) = delete;
  MamInstallationTimer& operator=(const MamInstallationTimer&) = delete;

  // Starts or restarts the watch in phase state: 3 watches the installer
  // (30 minutes, every 10 s), 1 and 2 wait for the owner (20 s, every 1 s);
  // other phases keep the last duration and interval.
  void initTimerState(int32_t state, const std::string& forAppId);
  void dismissMamInstallationTimer();
  // One tick (the timer calls it).
  void onTimer();

  std::optional<std::string> appId;
  // The owner moves the phase on (1 to 2, 2 to 3, or 4 to end the watch).
  int32_t state = 0;
  int32_t interval = 0;  // seconds
  int32_t duration = 0;  // seconds
  const std::optional<platform::MainLoop::TimerId>& timer() const { return timer_; }
  // What the timer carries (the four keys above).
  const platform::ArchiveDictionary& timerInfo() const { return info_; }

 private:
  void postRemoval();

  platform::MainLoop* loop_ = nullptr;
  std::optional<platform::MainLoop::TimerId> timer_;
  platform::ArchiveDictionary info_;
};
