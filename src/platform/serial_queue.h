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

  bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }
  const std::string& name() const { return name_; }
  // Number of main-thread sync calls waiting on this queue right now; work on
  // the queue that would wait for the main thread must not while this is > 0.
  uint32_t mainThreadWaiters() const { return mainWaiters_.load(); }

  // The queue whose thread is calling, or nullptr.
  static SerialQueue* current();

 private:
  void loop();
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
  std::thread thread_;
};

}  // namespace platform
