/*
 * Drives the application's life cycle: each event updates the state, then calls the delegate if
 * one is set, and some also post a notification. Entering the background records the time and
 * starts a timer that expires the remaining background tasks; returning to the foreground undoes
 * both. Termination signals are taken on a separate thread that hands the orderly end to the main
 * loop and forces the exit if that takes too long. The mutex guards the tasks, the background
 * start time and the notification lists, and is released before delegates or expiration handlers
 * run.
 */
#include "platform/application.h"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/clock.h"
#include "platform/main_loop.h"
#include "platform/notification_center.h"
#include "platform/thread.h"
#include "platform/host_prefs.h"
#include "platform/url_opener.h"

namespace platform {

Application& Application::shared() {
  // Allocated and never deleted, so no destructor runs at exit while another thread may still use
  // the object.
  static Application* app = new Application();
  return *app;
}

bool Application::finishLaunching(const ApplicationOptions& options) {
  state_ = ApplicationState::Inactive;
  // The launch sets many defaults: the preferences file is written once,
  // when it ends, not once a key.
  HostPrefs::Batch batch(HostPrefs::standard());
  // The batch stays open across this call and closes only after the delegate has returned; without
  // a delegate the launch counts as successful.
  return delegate_ ? delegate_->applicationDidFinishLaunchingWithOptions(options) : true;
}

void Application::becomeActive() {
  state_ = ApplicationState::Active;
  if (delegate_) delegate_->applicationDidBecomeActive();
}

void Application::resignActive() {
  // Only Active changes to Inactive, so a call in the background keeps that state, yet the
  // delegate and observers are still told.
  if (state_ == ApplicationState::Active) state_ = ApplicationState::Inactive;
  if (delegate_) delegate_->applicationWillResignActive();
  NotificationCenter::defaultCenter().post(kApplicationWillResignActiveNotification);
}

void Application::enterBackground() {
  if (state_ == ApplicationState::Active) resignActive();
  state_ = ApplicationState::Background;
  {
    // The lock ends before the delegate call: a delegate that begins a background task takes the
    // same non-recursive mutex. The start time is already set by then, so the delegate can ask how
    // much time remains.
    std::lock_guard<std::mutex> lk(mu_);
    backgroundSinceMs_ = clock().monotonicMs();
  }
  if (delegate_) delegate_->applicationDidEnterBackground();
  NotificationCenter::defaultCenter().post(kApplicationDidEnterBackgroundNotification);
  // The loop's clock is the process clock: a manual one fires this when stepped.
  expiryTimer_ = MainLoop::main().addTimer(kBackgroundTimeMs, [this] { expireBackgroundTasks(); });
}

void Application::enterForeground() {
  {
    // With the start time cleared, expireBackgroundTasks returns without touching the tasks, even
    // if it is still called.
    std::lock_guard<std::mutex> lk(mu_);
    backgroundSinceMs_.reset();
  }
  if (expiryTimer_) MainLoop::main().cancelTimer(expiryTimer_);
  expiryTimer_ = 0;
  state_ = ApplicationState::Inactive;
  if (delegate_) delegate_->applicationWillEnterForeground();
  NotificationCenter::defaultCenter().post(kApplicationWillEnterForegroundNotification);
}

void Application::terminate() {
  if (delegate_) delegate_->applicationWillTerminate();
}

// On Linux SIGTERM is 15 and SIGINT is 2, so bits 14 and 1 are set and the mask is 0x4002.
void Application::blockTerminationSignals() {
  // The kernel's mask: one bit per signal, signal n at bit n - 1.
  uint64_t mask = (uint64_t(1) << (SIGTERM - 1)) | (uint64_t(1) << (SIGINT - 1));
  ::syscall(SYS_rt_sigprocmask, SIG_BLOCK, &mask, nullptr, sizeof mask);
}

void Application::endOnTerminationSignals(std::function<void(int)> beforeTerminate, std::function<void(int)> atOnce,
                                          std::function<void(int)> ifStuck) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // sigwait needs the signals blocked, and the new thread inherits this mask. If blocking fails,
  // no thread is started.
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
  MainLoop* loop = &MainLoop::main();  // made here, so it is the calling thread's
  std::thread([set, loop, before = std::move(beforeTerminate), atOnce = std::move(atOnce),
               ifStuck = std::move(ifStuck)]() mutable {
    setCurrentThreadName("termination");
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    // Runs before anything is posted, so it does not depend on the main loop turning.
    if (atOnce) atOnce(sig);
    // Capturing before by reference holds because this thread never leaves its function: it waits
    // below and then exits the process, so the callable outlives the posted work.
    loop->post([&before, sig] {
      if (before) before(sig);
      Application::shared().terminate();
      // _Exit runs no atexit handlers or static destructors and need not flush stdio, so buffered
      // output is flushed first. The status is 143 for SIGTERM and 130 for SIGINT.
      std::fflush(nullptr);
      std::_Exit(128 + sig);
    });
    loop->wake();
    // The orderly end runs on the main loop; a loop that does not turn (a
    // read that does not return) must not keep the process.
    timespec left{time_t(kStuckEndMs / 1000), long(kStuckEndMs % 1000) * 1000000L};
    siginfo_t info{};
    // A second signal returns its number, which skips ifStuck; a timeout returns -1 and runs it.
    // The exit status uses the first signal either way.
    if (sigtimedwait(&set, &info, &left) < 0 && ifStuck) ifStuck(sig);
    std::fflush(nullptr);
    std::_Exit(128 + sig);
  }).detach();
}

bool Application::deliverOpenURL(const std::string& url, const ApplicationOptions& options) {
  return delegate_ && delegate_->applicationOpenURL(url, options);
}

bool Application::openURL(const std::string& url) { return UrlOpener::shared().openURL(url); }

bool Application::canOpenURL(const std::string& url) const { return UrlOpener::shared().canOpenURL(url); }

Application::BackgroundTaskIdentifier Application::beginBackgroundTask(std::function<void()> expirationHandler) {
  std::lock_guard<std::mutex> lk(mu_);
  // Numbering starts at 1, so kBackgroundTaskInvalid (0) is not handed out.
  BackgroundTaskIdentifier id = nextTask_++;
  tasks_[id] = Task{std::move(expirationHandler)};
  return id;
}

void Application::endBackgroundTask(BackgroundTaskIdentifier id) {
  std::lock_guard<std::mutex> lk(mu_);
  // An unknown or already expired id erases nothing, so ending a task twice is harmless.
  tasks_.erase(id);
}

size_t Application::backgroundTaskCount() const {
  std::lock_guard<std::mutex> lk(mu_);
  return tasks_.size();
}

std::optional<uint64_t> Application::backgroundTimeRemainingMs() const {
  std::lock_guard<std::mutex> lk(mu_);
  if (!backgroundSinceMs_) return std::nullopt;
  uint64_t spent = clock().monotonicMs() - *backgroundSinceMs_;
  // After 50000 ms in the background 130000 remain; from 180000 on the result is 0, where the
  // unsigned subtraction would wrap.
  return spent >= kBackgroundTimeMs ? 0 : kBackgroundTimeMs - spent;
}

void Application::expireBackgroundTasks() {
  // Handlers are moved out under the lock and run after it is released, since a handler that calls
  // endBackgroundTask locks the same mutex.
  std::vector<std::function<void()>> due;
  {
    std::lock_guard<std::mutex> lk(mu_);
    // Checked again because callers other than the timer may arrive early: at 179999 ms nothing
    // expires.
    if (!backgroundSinceMs_ || clock().monotonicMs() - *backgroundSinceMs_ < kBackgroundTimeMs) return;
    for (auto& [id, task] : tasks_)
      if (task.expiration) due.push_back(std::move(task.expiration));
    // A handler is meant to end its task; one that does not is ended here,
    // as the system ends the process's tasks when their time is up.
    tasks_.clear();
  }
  for (auto& f : due) f();
}

void Application::scheduleLocalNotification(LocalNotification n) {
  std::lock_guard<std::mutex> lk(mu_);
  scheduled_.push_back(std::move(n));
}

void Application::presentLocalNotificationNow(LocalNotification n) {
  std::lock_guard<std::mutex> lk(mu_);
  presented_.push_back(std::move(n));
}

std::vector<LocalNotification> Application::scheduledLocalNotifications() const {
  std::lock_guard<std::mutex> lk(mu_);
  return scheduled_;
}

std::vector<LocalNotification> Application::presentedLocalNotifications() const {
  std::lock_guard<std::mutex> lk(mu_);
  return presented_;
}

void Application::cancelAllLocalNotifications() {
  std::lock_guard<std::mutex> lk(mu_);
  // Only scheduled entries go; those already presented stay recorded.
  scheduled_.clear();
}

// The task counter is left alone, so an id kept from before the reset cannot match a later task.
void Application::resetForTesting() {
  if (expiryTimer_) MainLoop::main().cancelTimer(expiryTimer_);
  std::lock_guard<std::mutex> lk(mu_);
  delegate_ = nullptr;
  state_ = ApplicationState::Inactive;
  tasks_.clear();
  backgroundSinceMs_.reset();
  expiryTimer_ = 0;
  scheduled_.clear();
  presented_.clear();
  idleTimerDisabled_ = false;
}

}  // namespace platform
