// Host packets through the packet-timing readers (integrity header, timing
// header, incoming-speed measurement) and channel-monitor messages. Byte 0:
// bit 0 checksums on, bit 1 receive times known, bit 2 the harness seals each
// packet's integrity header (hash, sequence, length) so that the readers past
// it are reached. Then packets of {u8 ms since the last, u16 LE length, bytes},
// one timing state across them, so that a measurement started by one packet
// is finished by the next.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "wd/wdrxp/wd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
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
  bool times = data[0] & 2, seal = data[0] & 4;
  uint32_t now = 1000;
  uint16_t seq = 0;
  size_t at = 1;
  for (int packets = 0; at + 3 <= size && packets < 64; ++packets) {
    now += data[at];
    size_t n = std::min<size_t>(size - at - 3, data[at + 1] | data[at + 2] << 8);
    at += 3;
    std::vector<uint8_t> packet(data + at, data + at + n);
    at += n;
    if (seal && pt.checksums && n >= 9) {
      base::storeLe16(&packet[4], seq);
      base::storeLe16(&packet[6], uint16_t(n));
      base::storeLe32(&packet[0], Lookup2Hash(&packet[4], uint32_t(n - 4), 0));
    }
    ++seq;
    const uint8_t* p = packet.data();
    uint16_t left = uint16_t(n);
    PacketTimingInputProcedure(&wd, &p, &left, times ? now : 0u);
    if (left && PacketTimingParserHeader(&wd, &p, &left) && left) RxpChannelMonitor(&wd, p + 1, uint16_t(left - 1));
  }
  return 0;
}
