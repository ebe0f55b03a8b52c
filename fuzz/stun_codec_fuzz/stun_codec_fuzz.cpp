// Messages from the gateway, decrypted: byte 0 picks the tunnel's state, the
// rest is one message. Every parser of the codec reads it (each attribute
// and address type), then the tunnel's dispatch takes it as the event loop
// would: preamble answers, STUN answers, channel data.
#include "../support/no_network.h"

#include <cstdint>
#include <cstring>

#include "udp/display/stun.h"
#include "udp/display/turn_client.h"

using namespace QHCKernel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const int kStates[] = {kTunnelRunning, kTunnelWaitPreamble, kTunnelWaitAllocate, kTunnelWaitChannelBind,
                                kTunnelBound};
  StunBuffer m{};
  size_t n = size - 1 > sizeof m.data ? sizeof m.data : size - 1;
  std::memcpy(m.data, data + 1, n);
  m.length = int32_t(n);

  volatile unsigned sink = 0;
  sink = sink + (isStunMessage(&m) + messageLength(&m) + getMethod(&m) + isSuccessResponse(&m) + isIndication(&m));
  int code = 0;
  sink = sink + (isErrorResponse(&m, &code) + code);
  static const uint16_t kTypes[] = {kAttrMappedAddress,     2,
                                    3,
                                    4,
                                    5,
                                    kAttrErrorCode,
                                    kAttrChannelNumber,
                                    kAttrLifetime,
                                    kAttrXorPeerAddress,
                                    kAttrData,
                                    kAttrXorRelayedAddress,
                                    kAttrEvenPort,
                                    kAttrRequestedTransport,
                                    kAttrXorMappedAddress,
                                    kAttrReservationToken,
                                    kAttrSoftware};
  for (uint16_t type : kTypes) {
    StunAttribute a = findAttribute(&m, type);
    int len = attributeLength(a);
    if (const uint8_t* v = attributeValue(a))
      for (int i = 0; i < len; ++i) sink = sink + v[i];
    sink = sink + unsigned(readUint64Attribute(a));
    QhSockAddr addr{};
    if (readAddressAttribute(&m, type, &addr) == 0) sink = sink + sockaddrGetPort(&addr);
  }
  uint16_t channel = 0;
  sink = sink + (isChannelData(&m, &channel) + channel);
  // A message the codec can still extend must stay valid.
  if (isStunMessage(&m)) {
    StunBuffer grown = m;
    if (addAttribute(&grown, kAttrData, data, int(size % 64)) == 0 && !isStunMessage(&grown)) __builtin_trap();
  }

  TurnTunnelContext* ctx = createTunnelContext();
  ctx->events = new TurnEvents;
  ctx->element.state = kStates[data[0] % 5];
  ctx->permsTimerState = data[0] & 0x80 ? kTimerRefresh : kTimerNotStarted;
  on_receive_message_from_channel(ctx, &m);
  delete ctx->events;
  ctx->events = nullptr;
  destroyTunnelContext(ctx);
  (void)sink;
  return 0;
}
