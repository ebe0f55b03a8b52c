#pragma once
// Time sources. Everything that waits or schedules reads one Clock, so tests
// can swap in a ManualClock and step time by hand.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time since an arbitrary origin.
  virtual uint64_t monotonicNs() const = 0;
  uint64_t monotonicMs() const { return monotonicNs() / 1'000'000; }
  // Wall-clock time.
  virtual std::chrono::system_clock::time_point wallTime() const = 0;
  // A manual clock only moves when told; waiters then poll it in short real
  // slices instead of sleeping until a deadline that may never come.
  virtual bool isManual() const { return false; }
  // Counted around each wait on a manual clock, so that it outlives them.
  virtual void enterWait() const {}
  virtual void leaveWait() const {}

  // Blocks on cv until pred() holds or the clock reaches deadlineNs.
  // Returns pred().
  template <typename Pred>
  bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint64_t deadlineNs,
                 Pred pred) const;
};

class SystemClock final : public Clock {
 public:
  uint64_t monotonicNs() const override;
  std::chrono::system_clock::time_point wallTime() const override;
};

class ManualClock final : public Clock {
 public:
  explicit ManualClock(uint64_t startNs = 0) : ns_(startNs) {}
  // Uninstalls itself if installed, and waits until no thread waits on it:
  // a queue's delayed task kept polling a test's clock after it was gone.
  ~ManualClock() override;
  uint64_t monotonicNs() const override { return ns_.load(); }
  std::chrono::system_clock::time_point wallTime() const override;
  bool isManual() const override { return true; }
  void enterWait() const override { ++waiters_; }
  void leaveWait() const override { --waiters_; }

  void advanceMs(uint64_t ms) { ns_ += ms * 1'000'000; }
  void advanceNs(uint64_t ns) { ns_ += ns; }
  void setWallTime(std::chrono::system_clock::time_point t) { wallBase_ = t; }

 private:
  std::atomic<uint64_t> ns_;
  mutable std::atomic<int> waiters_{0};
  std::chrono::system_clock::time_point wallBase_{std::chrono::seconds(1'700'000'000)};
};

// The system's clock moved on by the time skipped so far: both its
// readings jump at once, as a device's do after it slept with the process
// frozen.
class SkippingClock final : public Clock {
 public:
  uint64_t monotonicNs() const override;
  std::chrono::system_clock::time_point wallTime() const override;
  void skipMs(uint64_t ms) { skippedNs_ += ms * 1'000'000; }

 private:
  std::atomic<uint64_t> skippedNs_{0};
};

// The process-wide clock (a SystemClock unless a test installed another).
Clock& clock();
// Installs a clock for the whole process; nullptr restores the system clock.
// The caller keeps the clock alive while installed.
void setClock(Clock* c);

template <typename Pred>
bool Clock::waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint64_t deadlineNs,
                      Pred pred) const {
  const bool manual = isManual();
  struct Waiting {
    const Clock* c;
    bool on;
    ~Waiting() {
      if (on) c->leaveWait();
    }
  } waiting{this, manual};
  if (manual) enterWait();
  // A manual clock that was installed and is no longer: the caller reads the
  // clock again. One handed to its user (never installed) is waited on.
  const bool installed = manual && &clock() == this;
  while (!pred()) {
    if (installed && &clock() != this) return pred();
    uint64_t now = monotonicNs();
    if (now >= deadlineNs) return pred();
    if (isManual()) {
      cv.wait_for(lock, std::chrono::milliseconds(1));
    } else {
      cv.wait_for(lock, std::chrono::nanoseconds(deadlineNs - now));
    }
  }
  return true;
}

}  // namespace platform
