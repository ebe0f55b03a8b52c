#pragma once
// A named FIFO worker thread. Tasks run one at a time in the order they were
// queued; delayed tasks run when the queue's clock reaches their time. The
// clock is read only while a delayed task waits, so a process clock a test
// installed may go once the queue has no delayed task left.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/clock.h"

namespace platform {

class SerialQueue {
 public:
  using Task = std::function<void()>;

  // The thread is named after the queue (cut to 15 characters).
  explicit SerialQueue(std::string name, Clock* clock = nullptr);
  // afterEach runs on the queue's thread after every task, for an owner that
  // reacts to any work done there.
  SerialQueue(std::string name, Task afterEach);
  // Runs the tasks already queued, drops delayed ones not yet due, joins.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void async(Task task);
  // Runs task on the queue and waits for it. Refused (returns false, task not
  // run) when called from the queue's own thread, which would deadlock.
  // Waits that come from the main thread are counted while they last.
  bool sync(const Task& task);
  void after(uint64_t delayMs, Task task);

  // While the queue has nothing to run and no delayed task, its thread also
  // waits for fd to turn readable and then calls onReadable there (not a
  // task: the after-each hook does not follow it), so input can be taken with
  // no other thread's wake-up in between. When onReadable returns false (it
  // took nothing) the descriptor is looked at again only after the next task,
  // so one that stays readable cannot spin the thread. The watch is exclusive
  // (EPOLLEXCLUSIVE): of the threads waiting on fd so, one is woken per
  // arrival, the earliest to watch first while it waits. fd -1 ends the watch;
  // on return the earlier onReadable neither runs nor will be called again.
  void watchReadable(int fd, std::function<bool()> onReadable);

  bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }
  const std::string& name() const { return name_; }
  // Number of main-thread sync calls waiting on this queue right now; work on
  // the queue that would wait for the main thread must not while this is > 0.
  uint32_t mainThreadWaiters() const { return mainWaiters_.load(); }

  // The queue whose thread is calling, or nullptr.
  static SerialQueue* current();

 private:
  void loop();
  // The idle wait on the watched descriptor and the queue's wake-up; under mu_.
  void waitOnWatch(std::unique_lock<std::mutex>& lock);
  void kick();
  Clock& clk() const { return clock_ ? *clock_ : clock(); }

  std::string name_;
  Clock* clock_;
  Task afterEach_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> tasks_;
  std::multimap<uint64_t, Task> delayed_;
  bool stopping_ = false;
  std::atomic<uint32_t> mainWaiters_{0};
  // The watch (all under mu_). wakeFd_ is made with the first watch and
  // written only while the thread waits in epoll.
  int wakeFd_ = -1;
  int epollFd_ = -1;  // wakeFd_ and the watched descriptor
  int watchFd_ = -1;
  std::function<bool()> onReadable_;
  uint64_t watchGen_ = 0;
  bool parked_ = false;        // in epoll on the watch of parkedGen_
  uint64_t parkedGen_ = 0;
  bool watchRunning_ = false;  // onReadable of runningGen_ is being called
  uint64_t runningGen_ = 0;
  bool watchPaused_ = false;
  std::thread thread_;
};

}  // namespace platform
