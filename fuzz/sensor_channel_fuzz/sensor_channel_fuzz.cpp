// Host bytes on the sensor driver. The input is pieces {u8 kind, u16
// length, bytes}: an even kind hands the bytes to the driver's write hook,
// an odd one queues them as a client packet the way the glue does; the
// poll runs after each, through a winstation driver that refuses every
// third reservation.
#include <cstdint>
#include <vector>

#include "../../tests/support/null_winstation.h"
#include "channels/sensor/sensor.h"
#include "channels/vd/vd_frame.h"

namespace {

volatile uint32_t gCalls;

SensHostCallouts glue() {
  SensHostCallouts c;
  c.bindCommit = [] { gCalls = gCalls + 1; };
  c.locationRequest = [] { SensSendPermission(3); };
  c.sendLocationOnce = [] { gCalls = gCalls + 1; };
  c.sendAddressOnce = [] { gCalls = gCalls + 1; };
  c.setInterval = [](uint8_t kind, uint32_t seconds) { gCalls = gCalls + kind + seconds; };
  c.setAccuracyMode = [](uint8_t mode) { gCalls = gCalls + mode; };
  c.locationState = []() -> uint16_t { return 4; };
  c.close = [] { gCalls = gCalls + 1; };
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const SensHostCallouts kGlue = glue();
  static DllLink link{};
  Sens_setHostCallouts(&kGlue);
  null_wd::open(link, SensVdLoad, {[](const char*) -> uint16_t { return 11; }, true, 2048});
  null_wd::forEachPiece(data, size, [&](uint8_t kind, std::vector<uint8_t>& piece) {
    if (kind % 2 == 0)
      null_wd::deliver(link, 11, piece.data(), uint16_t(piece.size()));
    else
      SensQueueWrite(piece.data(), uint32_t(piece.size()));
    ModuleCall(&link, 5, nullptr, nullptr);
  });
  ModuleCall(&link, 3, nullptr, nullptr);
  return 0;
}
