/*
 * Hands out the one MotionSensors object of the process, built on first use.
 */
#include "platform/motion_sensors.h"

namespace platform {

MotionSensors& MotionSensors::shared() {
  static MotionSensors sensors;
  return sensors;
}

}  // namespace platform
