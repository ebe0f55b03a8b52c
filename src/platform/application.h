#pragma once
// The shared application object: the delegate that hears the life-cycle
// events, the application's state, URLs opened through UrlOpener, background
// tasks that expire on the Clock, and local notifications (recorded: there
// is no notification centre of the system here). Main thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

enum class ApplicationState { Active, Inactive, Background };

// Launch options and the options of an opened URL, by the platform's keys.
using ApplicationOptions = nlohmann::json;

// Posted on the default centre as the application is about to leave the
// foreground, after its delegate heard of it.
inline constexpr const char* kApplicationWillResignActiveNotification = "ApplicationWillResignActiveNotification";
// Posted on the default centre once the application is in the background,
// after its delegate heard of it.
inline constexpr const char* kApplicationDidEnterBackgroundNotification = "ApplicationDidEnterBackgroundNotification";
// Posted on the default centre as the application comes back from the
// background, after its delegate heard of it.
inline constexpr const char* kApplicationWillEnterForegroundNotification = "ApplicationWillEnterForegroundNotification";
inline constexpr const char* kApplicationLaunchOptionsUserActivityKey = "UIApplicationLaunchOptionsUserActivityKey";

class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  virtual bool applicationDidFinishLaunchingWithOptions(const ApplicationOptions&) { return true; }
  virtual void applicationDidBecomeActive() {}
  virtual void applicationWillResignActive() {}
  virtual void applicationDidEnterBackground() {}
  virtual void applicationWillEnterForeground() {}
  virtual void applicationWillTerminate() {}
  // application:openURL:options:; whether the URL was taken.
  virtual bool applicationOpenURL(const std::string&, const ApplicationOptions&) { return false; }
};

struct LocalNotification {
  std::string alertBody;
  std::string alertAction;
  std::optional<std::chrono::system_clock::time_point> fireDate;  // none: at once
  nlohmann::json userInfo = nlohmann::json::object();
};

class Application {
 public:
  using BackgroundTaskIdentifier = uint64_t;
  static constexpr BackgroundTaskIdentifier kBackgroundTaskInvalid = 0;
  // What the system grants a task once the application is in the background.
  static constexpr uint64_t kBackgroundTimeMs = 180000;

  static Application& shared();

  ApplicationDelegate* delegate() const { return delegate_; }
  void setDelegate(ApplicationDelegate* d) { delegate_ = d; }
  ApplicationState applicationState() const { return state_; }

  // The platform's events, delivered to the delegate.
  bool finishLaunching(const ApplicationOptions& options = ApplicationOptions::object());
  void becomeActive();
  void resignActive();
  void enterBackground();
  void enterForeground();
  void terminate();
  // SIGTERM and SIGINT end the application in order: a thread of its own takes
  // them, runs atOnce (with the signal) there and posts the end to the main
  // loop, which runs beforeTerminate, terminate() and exits with 128 + the
  // signal. A second signal ends the process at once; so does an end that
  // has not exited kStuckEndMs after the signal (the main loop is stuck),
  // after ifStuck ran on the signal thread. The signals must be blocked
  // (blockTerminationSignals) before any other thread starts, libraries'
  // included: every thread takes the mask of the one that made it.
  static constexpr uint64_t kStuckEndMs = 6000;
  void endOnTerminationSignals(std::function<void(int signal)> beforeTerminate,
                               std::function<void(int signal)> atOnce = {},
                               std::function<void(int signal)> ifStuck = {});
  // Blocks SIGTERM and SIGINT in the calling thread with a bare system call:
  // safe before the C library and the sanitizers are initialised (an
  // executable's pre-init step).
  static void blockTerminationSignals();
  // A URL handed to this application by another one.
  bool deliverOpenURL(const std::string& url, const ApplicationOptions& options = ApplicationOptions::object());

  // Opens a URL for this application (UrlOpener's schemes, else refused).
  bool openURL(const std::string& url);
  bool canOpenURL(const std::string& url) const;

  // A task that may go on in the background until it ends or its time runs
  // out; the handler runs (on the main loop) when the time is up.
  BackgroundTaskIdentifier beginBackgroundTask(std::function<void()> expirationHandler);
  void endBackgroundTask(BackgroundTaskIdentifier id);
  size_t backgroundTaskCount() const;
  // Milliseconds left to background tasks; none while in the foreground.
  std::optional<uint64_t> backgroundTimeRemainingMs() const;
  // Runs the expiration handlers of tasks whose time is up on the Clock
  // (called by the main loop's timer; tests call it after stepping time).
  void expireBackgroundTasks();

  void scheduleLocalNotification(LocalNotification n);
  void presentLocalNotificationNow(LocalNotification n);
  std::vector<LocalNotification> scheduledLocalNotifications() const;
  std::vector<LocalNotification> presentedLocalNotifications() const;
  void cancelAllLocalNotifications();

  bool idleTimerDisabled() const { return idleTimerDisabled_; }
  void setIdleTimerDisabled(bool v) { idleTimerDisabled_ = v; }

  void resetForTesting();

 private:
  Application() = default;
  struct Task {
    std::function<void()> expiration;
  };
  mutable std::mutex mu_;
  ApplicationDelegate* delegate_ = nullptr;
  ApplicationState state_ = ApplicationState::Inactive;
  std::map<BackgroundTaskIdentifier, Task> tasks_;
  BackgroundTaskIdentifier nextTask_ = 1;
  std::optional<uint64_t> backgroundSinceMs_;
  uint64_t expiryTimer_ = 0;
  std::vector<LocalNotification> scheduled_, presented_;
  bool idleTimerDisabled_ = false;
};

}  // namespace platform
