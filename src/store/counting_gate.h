#pragma once
// A counting gate over a mutex and a condition: take waits while the free
// count is 0 and then decrements it; release increments it and wakes the
// waiters. A gate that records its holders refuses (logs, answers NO) a take
// by a thread that already holds it, and a release by one that does not,
// instead of deadlocking or opening the gate twice.

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class CountingGate {
 public:
  explicit CountingGate(uint32_t count, bool recordsHolders, const char* name)
      : count_(count), records_(recordsHolders), name_(name) {}
  CountingGate(const CountingGate&) = delete;
  CountingGate& operator=(const CountingGate&) = delete;

  bool take();
  void release();
  bool heldByCurrentThread() const;

  // For callers that hold mutex(): the free count, its steps and one wait.
  std::mutex& mutex() { return mu_; }
  uint32_t count() const { return count_; }
  void increment() { ++count_; }
  void decrement() { --count_; }
  // Waits once on the condition, counted among the waiters.
  void wait(std::unique_lock<std::mutex>& lock) {
    ++waiters_;
    cv_.wait(lock);
    --waiters_;
  }
  size_t waiters() const {
    std::lock_guard lk(mu_);
    return waiters_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  uint32_t count_;
  const bool records_;
  const char* const name_;
  std::vector<std::thread::id> holders_;
  size_t waiters_ = 0;
};
