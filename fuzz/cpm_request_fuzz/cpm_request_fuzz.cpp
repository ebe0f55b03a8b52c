// Host requests of the client-printing channel, through the driver opened
// against a winstation driver that takes or refuses writes as the input
// says. The input is a run of packets, each a u16 length and its bytes (the
// first byte moved into 0x3F..0x4E); after each the driver is polled.
#include <cstdint>
#include <cstring>
#include <vector>

#include "../../tests/support/null_winstation.h"
#include "channels/cpm/cpm.h"
#include "channels/vd/vd_frame.h"

namespace {

bool gRefuse = false;

int32_t queueWrite(void*, uint16_t, const void*, uint16_t, int) { return gRefuse ? 1016 : 0; }
// The printing channel is 3; every other query answers 0; writes go
// through queueWrite only.
constexpr null_wd::Options kWinstation{
    .number = null_wd::channel<3>, .otherQueries = 0, .outBuf = false, .queueWrite = queueWrite};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static DllLink link{};
  if (!link.pProcedures) SplVdLoad(&link, nullptr);
  VdOpenBlock open{};
  open.winstation = null_wd::link(kWinstation);
  uint16_t s = 0;
  link.pProcedures[2](link.pData, &open, &s);
  std::vector<uint8_t> packet;
  size_t at = 0;
  while (at + 2 <= size) {
    size_t n = data[at] | size_t(data[at + 1] & 0x7F) << 8;
    gRefuse = data[at + 1] & 0x80;
    at += 2;
    n = std::min(n, size - at);
    packet.assign(data + at, data + at + n);
    at += n;
    if (!packet.empty()) packet[0] = uint8_t(0x3F + packet[0] % 16);
    CpmWireDataReceive(nullptr, reinterpret_cast<void*>(uintptr_t(3)), packet.data(), uint16_t(packet.size()));
    link.pProcedures[5](link.pData, nullptr, nullptr);
  }
  gRefuse = false;
  for (int i = 0; i < 64; ++i) link.pProcedures[5](link.pData, nullptr, nullptr);
  link.pProcedures[3](link.pData, nullptr, nullptr);
  Cpm_resetSpooler();
  return 0;
}
