// Host packets of the Tenvex channel: the length rules and the interpreter
// over a session with a small cache (no winstation driver: replies fail).
// A packet of odd length runs on a session whose host asked for hash handles
// in its capabilities, so that objects are named by their hashes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "channels/tenvex/tenvex.h"

namespace {

int32_t noDisconnect(void*) { return 0; }
bool mainThreadWaits() { return true; }  // never wait for a renderer

TwChannelState* session(bool hashHandles) {
  TwHostServices host{};
  host.disconnect = noDisconnect;
  host.isMainThreadWaitingOnEngine = mainThreadWaits;
  Tw_setHostServices(&host);
  auto* tw = new TwChannelState();
  tw->settings.tw2CachePower = 20;
  TwDeriveLimits(tw);
  TwPacket init;
  // Version 2, 24-bit colour, 64 x 64, a 2^14-byte cache of 2^6 handles.
  init.byte(hashHandles ? 3 : 2).u32(1).byte(5).pair(64, 64).varint(14).varint(6).varint(1024).varint(0).varint(0);
  if (hashHandles) {
    // Version 3 brings the host's capabilities: one group of one record,
    // hash handles, which the client offers as the driver's information does.
    (void)TwExtensionSize(tw);
    uint16_t offset = uint16_t(init.data().size() + 4);
    init.u16(8).u16(offset).byte(0).byte(1).u16(4).u16(4).u16(18);
  }
  uint32_t consumed = 0;
  tw->initResult = Tw2CmdInit(tw, init.data().data(), uint32_t(init.data().size()), &consumed);
  return tw;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65535) return 0;
  std::vector<uint8_t> packet(data, data + size);
  const uint8_t* end = packet.data() + packet.size();
  uint8_t colourSize = 1;
  for (const uint8_t* p = packet.data(); p && p < end;) p = TwCommandEnd(p, end, &colourSize, nullptr);
  TwChannelState* tw = session(size & 1);
  if (tw->initResult == 0) {
    // Two halves as two packets: modes and the queue carry over.
    size_t half = packet.size() / 2;
    InterpretTw2Cmd(tw, packet.data(), uint32_t(half));
    InterpretTw2Cmd(tw, packet.data() + half, uint32_t(packet.size() - half));
  }
  Tw2Stop(tw);
  TwClientCapsCleanup(tw);
  delete tw;
  return 0;
}
