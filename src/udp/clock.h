#pragma once
// The reliable-UDP clock. Times are ticks of a tick source (the system's is
// CLOCK_MONOTONIC in nanoseconds, 1,000 ticks per microsecond); a source
// coarser than 10 ticks per microsecond makes the clock count in
// microseconds instead. Sleeps wait on a condition and end early on an
// interrupt; they never spin. One process-wide event wakes event-set waits.

#include <condition_variable>
#include <cstdint>
#include <mutex>

class UdtTickSource {
 public:
  virtual ~UdtTickSource() = default;
  // Absolute time in ticks.
  virtual uint64_t ticks() const = 0;
  // Nanoseconds = ticks * numer / denom.
  virtual void timebase(uint32_t* numer, uint32_t* denom) const = 0;
  // Wall-clock microseconds.
  virtual uint64_t wallMicroseconds() const = 0;
};

class CClock {
 public:
  CClock() = default;
  ~CClock() = default;
  CClock(const CClock&) = delete;
  CClock& operator=(const CClock&) = delete;

  // Now in ticks (microseconds on a coarse source).
  static uint64_t nowTicks();
  // Wall-clock microseconds.
  static uint64_t getTime();
  static uint64_t getTicksPerUs();
  static uint64_t getTicksPerMs() { return getTicksPerUs() * 1000; }
  static bool usesMicroseconds();

  // Returns at the target time, or once less than a millisecond is left,
  // or at once after interrupt().
  void sleepTo(uint64_t targetTicks);
  void interrupt();
  void tick();

  static void triggerEvent();
  // Waits on the process-wide event for at most 1 ms.
  static void waitForEvent();
  // Pauses the calling thread for 10 microseconds.
  static void sleep();

  // Installs a tick source for the process (nullptr: the system's) and
  // reads its rate again. Tests only; the caller keeps it alive until a
  // later call (which waits for any read of it under way) has returned.
  static void setTickSource(const UdtTickSource* source);

 private:
  uint64_t m_ullSchedTime = 0;
  std::condition_variable m_TickCond;
  std::mutex m_TickLock;
};
