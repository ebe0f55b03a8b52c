#pragma once
// The main thread's loop: posted tasks, one-shot and repeating timers, and
// runUntil. It is re-entrant: a nested runUntil (a blocking dialog, a blocking
// logon) keeps serving posted tasks, timers and sync calls from other threads,
// so a thread waiting on the main thread never deadlocks against it.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/clock.h"

namespace platform {

class MainLoop {
 public:
  using Task = std::function<void()>;
  using TimerId = uint64_t;
  using WatchId = uint64_t;
  // poll(2) events that were seen on a watched descriptor (POLLIN, POLLOUT,
  // POLLHUP, POLLERR, ...).
  using WatchHandler = std::function<void(short revents)>;

  // The loop belongs to the constructing thread. A null clock means the
  // process-wide clock(), read at each use.
  explicit MainLoop(Clock* clock = nullptr);
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // The process's main loop; it belongs to the main thread whoever asks first.
  static MainLoop& main();
  // The calling thread's loop: main() on the main thread, elsewhere a loop
  // made for the thread on first use (so worker threads can wait on and be
  // posted to). It lives as long as the thread.
  static MainLoop& current();
  // The calling thread's loop held weakly: it expires with its thread (the
  // main loop never does), so a result for a thread that is gone can be
  // delivered some other way.
  static std::weak_ptr<MainLoop> currentHandle();

  void post(Task task);
  // Fires once after delayMs, then every repeatMs when repeatMs > 0.
  TimerId addTimer(uint64_t delayMs, Task task, uint64_t repeatMs = 0);
  // Returns false for an unknown or already finished timer.
  bool cancelTimer(TimerId id);
  // Watches a descriptor: handler runs on the loop's thread whenever poll(2)
  // reports one of events (errors and hang-ups always count), until the watch
  // is removed. The loop never reads, writes or closes the descriptor.
  WatchId addWatch(int fd, short events, WatchHandler handler);
  // Changes the events looked for; false for an unknown watch.
  bool updateWatch(WatchId id, short events);
  // Once it returns, the handler is not called again (it may be running on
  // the loop's thread when called from elsewhere). False for an unknown one.
  bool removeWatch(WatchId id);
  size_t activeWatches() const;

  // Runs task on the loop's thread and waits for it; on that thread it runs
  // at once.
  void sync(const Task& task);

  // Serves tasks and timers until cond() holds or timeoutMs of the loop's
  // clock have passed. Returns cond(). Must be called on the loop's thread.
  bool runUntil(const std::function<bool()>& cond, uint64_t timeoutMs);
  // Serves until quit() is called (from any thread).
  void run();
  void quit();
  // Makes a waiting runUntil look at its condition again.
  void wake();
  // How often (process-wide) a runUntil found its condition true only when
  // it looked again after a quiet span: what changed it did not wake().
  static uint64_t lateConditions();
  // Runs what is ready now (posted tasks and due timers) without waiting.
  size_t runPending();

  bool isLoopThread() const { return std::this_thread::get_id() == owner_; }
  // How many run/runUntil calls are active on the loop (nesting depth).
  int depth() const { return depth_; }
  size_t pendingTasks() const;
  size_t activeTimers() const;

 private:
  struct Timer {
    uint64_t deadlineNs;
    uint64_t repeatNs;
    Task task;
  };
  struct MainTag {};
  MainLoop(Clock* clock, MainTag);

  Clock& clk() const { return clock_ ? *clock_ : clock(); }
  // Runs one ready item; false when nothing was ready.
  bool runOne();
  uint64_t nextDeadlineLocked() const;
  bool takeReadyLocked(Task& task);
  void takeTaskLocked(Task& task);
  bool takeDueTimerLocked(Task& task);
  size_t dueTimersLocked() const;
  // Polls the watched descriptors and the wake descriptor for at most
  // timeoutMs (unlocks lock meanwhile) and queues what is ready.
  void pollWatches(std::unique_lock<std::mutex>& lock, int timeoutMs);
  void signalLocked();

  struct Watch {
    int fd;
    short events;
    WatchHandler handler;
  };

  Clock* clock_;
  std::thread::id owner_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> tasks_;
  // Keyed by (deadline, id) so equal deadlines fire in creation order.
  std::map<std::pair<uint64_t, TimerId>, TimerId> schedule_;
  std::map<TimerId, Timer> timers_;
  TimerId nextTimer_ = 1;
  std::map<WatchId, std::shared_ptr<Watch>> watches_;
  // Watches poll found ready, served in order before anything else waits.
  std::deque<std::pair<WatchId, short>> readyWatches_;
  WatchId nextWatch_ = 1;
  // An eventfd made with the first watch: posts, timers and wakes write it so
  // that a poll returns at once.
  int wakeFd_ = -1;
  // Items run since the watches were last polled, so a stream of posted
  // tasks cannot starve the descriptors.
  unsigned sinceWatchPoll_ = 0;
  // The round takeReadyLocked is in: tasks and due timers it has still to run.
  bool roundBegun_ = false, roundTimersCounted_ = false;
  size_t roundTasks_ = 0, roundTimers_ = 0;
  bool quit_ = false;
  bool wakeRequested_ = false;
  int depth_ = 0;
};

}  // namespace platform
