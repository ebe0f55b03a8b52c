// Host packets through the packet-timing readers (integrity header, timing
// header, incoming-speed measurement) and channel-monitor messages: the
// first byte picks checksums on or off and whether a receive time is known.
#include <cstddef>
#include <cstdint>

#include "wd/wdrxp/wd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 0xFFFF) return 0;
  static PacketTimingState pt;
  static ChannelMonitorState cm;
  static WdData wd;
  PacketTimingReset(&pt);
  cm = ChannelMonitorState{};
  cm.negotiated = cm.finalReceived = 1;
  wd = WdData{};
  wd.timing = &pt;
  wd.monitor = &cm;
  pt.on = true;
  pt.checksums = data[0] & 1;
  const uint8_t* p = data + 1;
  uint16_t n = uint16_t(size - 1);
  PacketTimingInputProcedure(&wd, &p, &n, (data[0] & 2) ? 1000u : 0u);
  if (n && PacketTimingParserHeader(&wd, &p, &n) && n) RxpChannelMonitor(&wd, p + 1, uint16_t(n - 1));
  return 0;
}
