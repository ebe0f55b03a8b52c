#pragma once
// A process clock for fuzz targets whose code waits on the engine's clock:
// it runs `factor` times faster than real time, so that a ten-second wait of
// the code under test takes ten milliseconds of the fuzzer's, while waits
// for a loopback peer still see real time pass. It starts where the system
// clock stands, so time already read goes on from there.

#include <cstdint>

#include "platform/clock.h"

namespace fuzzsupport {

class FastClock final : public platform::Clock {
 public:
  explicit FastClock(uint64_t factor) : factor_(factor), base_(system_.monotonicNs()) {}
  uint64_t monotonicNs() const override { return base_ + (system_.monotonicNs() - base_) * factor_; }
  std::chrono::system_clock::time_point wallTime() const override { return system_.wallTime(); }

  // Installs one for the whole process, once.
  static void installOnce(uint64_t factor) {
    static FastClock* clock = [factor] {
      auto* c = new FastClock(factor);
      platform::setClock(c);
      return c;
    }();
    (void)clock;
  }

 private:
  platform::SystemClock system_;
  uint64_t factor_, base_;
};

}  // namespace fuzzsupport
