#pragma once
// The device's motion sensors: whether a heading (compass) and a gyroscope
// are there. Nothing here reads one: both are absent unless a test (or a
// device that has them) says so.

#include <atomic>

namespace platform {

class MotionSensors {
 public:
  static MotionSensors& shared();
  bool headingAvailable() const { return heading_; }
  void setHeadingAvailable(bool v) { heading_ = v; }
  bool gyroscopeAvailable() const { return gyroscope_; }
  void setGyroscopeAvailable(bool v) { gyroscope_ = v; }

 private:
  std::atomic<bool> heading_{false}, gyroscope_{false};
};

}  // namespace platform
