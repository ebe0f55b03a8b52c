#pragma once
// A tick source the test steps by hand, installed for one test's lifetime.

#include <atomic>

#include "udp/clock.h"

namespace udptest {

class FakeTicks final : public UdtTickSource {
 public:
  FakeTicks(uint32_t numer = 1, uint32_t denom = 1) : numer_(numer), denom_(denom) { CClock::setTickSource(this); }
  ~FakeTicks() override { CClock::setTickSource(nullptr); }
  uint64_t ticks() const override { return ticks_.load(); }
  void timebase(uint32_t* n, uint32_t* d) const override {
    *n = numer_;
    *d = denom_;
  }
  uint64_t wallMicroseconds() const override { return us_.load(); }
  void advanceUs(uint64_t us) {
    us_ += us;
    ticks_ += us * 1000 * denom_ / numer_;
  }

 private:
  uint32_t numer_, denom_;
  std::atomic<uint64_t> ticks_{1'000'000'000};
  std::atomic<uint64_t> us_{1'700'000'000'000'000};
};

}  // namespace udptest
