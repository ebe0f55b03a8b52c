#include "platform/serial_queue.h"

#include <cstdio>
#include <cstdlib>
#include <future>

#include "platform/thread.h"

namespace platform {

namespace {
thread_local SerialQueue* tCurrent = nullptr;
}

SerialQueue::SerialQueue(std::string name, Clock* clock) : name_(std::move(name)), clock_(clock) {
  thread_ = std::thread([this] { loop(); });
}

SerialQueue::SerialQueue(std::string name, Task afterEach)
    : name_(std::move(name)), clock_(nullptr), afterEach_(std::move(afterEach)) {
  thread_ = std::thread([this] { loop(); });
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (isCurrent()) {
    // The loop would go on using members of a destroyed object.
    std::fprintf(stderr, "SerialQueue %s destroyed from its own thread\n", name_.c_str());
    std::abort();
  }
  if (thread_.joinable()) thread_.join();
}

SerialQueue* SerialQueue::current() { return tCurrent; }

void SerialQueue::async(Task task) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    tasks_.push_back(std::move(task));
  }
  cv_.notify_all();
}

bool SerialQueue::sync(const Task& task) {
  if (isCurrent()) return false;
  const bool fromMain = isMainThread();
  if (fromMain) ++mainWaiters_;
  std::promise<void> done;
  auto finished = done.get_future();
  async([&] {
    try {
      task();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  finished.wait();
  if (fromMain) --mainWaiters_;
  finished.get();
  return true;
}

void SerialQueue::after(uint64_t delayMs, Task task) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    delayed_.emplace(clk().monotonicNs() + delayMs * 1'000'000, std::move(task));
  }
  cv_.notify_all();
}

void SerialQueue::loop() {
  setCurrentThreadName(name_);
  tCurrent = this;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    // Delayed tasks that fell due join the FIFO in deadline order. The clock
    // is read only while one waits: a test's clock may go as soon as its last
    // task has run, and the thread would still be on its way here.
    if (!delayed_.empty()) {
      uint64_t now = clk().monotonicNs();
      while (!delayed_.empty() && delayed_.begin()->first <= now) {
        tasks_.push_back(std::move(delayed_.begin()->second));
        delayed_.erase(delayed_.begin());
      }
    }
    if (!tasks_.empty()) {
      Task task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // release captures outside the lock
      if (afterEach_) afterEach_();
      lock.lock();
      continue;
    }
    if (stopping_) break;
    uint64_t wake = delayed_.empty() ? UINT64_MAX : delayed_.begin()->first;
    if (wake == UINT64_MAX) {
      cv_.wait(lock, [&] { return stopping_ || !tasks_.empty() || !delayed_.empty(); });
    } else {
      size_t delayedCount = delayed_.size();
      clk().waitUntil(cv_, lock, wake,
                      [&] { return stopping_ || !tasks_.empty() || delayed_.size() != delayedCount; });
    }
  }
  tCurrent = nullptr;
}

}  // namespace platform
