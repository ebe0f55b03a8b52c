#pragma once
// Work running on other threads, counted so that its owner can wait until
// none is left (a close, a session's end, the process's exit).

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace base {

class WorkCount {
 public:
  void begin() {
    std::lock_guard<std::mutex> lk(mu_);
    ++count_;
  }
  void end() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      --count_;
    }
    cv_.notify_all();
  }
  bool idle() const {
    std::lock_guard<std::mutex> lk(mu_);
    return count_ == 0;
  }
  void waitIdle() {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [this] { return count_ == 0; });
  }
  // False when work was still running at the bound.
  bool waitIdleFor(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, bound, [this] { return count_ == 0; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

}  // namespace base
