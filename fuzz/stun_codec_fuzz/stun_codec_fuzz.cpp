// Messages from the gateway, decrypted: byte 0 picks the tunnel's state, the
// rest is one message. Every parser of the codec reads it (each attribute
// and address type), then the tunnel's dispatch takes it as the event loop
// would: preamble answers, STUN answers, channel data. Then the same bytes
// come as one datagram to the display's read of the bound channel, which
// decrypts it (here: copied through in pieces, or refused when byte 0 has
// bit 5) and hands channel data to the display or the rest to the dispatch.
#include "../support/no_network.h"

#include <cstdint>
#include <cerrno>
#include <cstring>

#include "udp/display/stun.h"
#include "udp/display/turn_client.h"

using namespace QHCKernel;

namespace {

size_t gPiece = 1;
bool gRefuse = false;

SSL_STATUS copyThrough(SslContext*, const unsigned char* in, size_t inLength, size_t* processed, unsigned char* out,
                       size_t* outLength) {
  if (gRefuse) return SSL_STATUS_ALERT_CLOSE_NOTIFY;
  size_t n = inLength < gPiece ? inLength : gPiece;
  if (n > *outLength) n = *outLength;
  std::memcpy(out, in, n);
  *processed = n;
  *outLength = n;
  return 0;
}

// Nothing goes out: a send the dispatch makes is refused.
SSL_STATUS refuse(SslContext*, const unsigned char*, size_t, size_t*, unsigned char*, size_t*) {
  return SSL_STATUS_ALERT_CLOSE_NOTIFY;
}

}  // namespace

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

  static BrenlocFunctionTable table = [] {
    BrenlocFunctionTable t{};
    t.doDecryptData_api = copyThrough;
    t.doEncryptData_api = refuse;
    return t;
  }();
  gPiece = 64 * (size_t(data[0] & 0x1F) + 1);
  gRefuse = (data[0] & 0x20) != 0;
  ctx = createTunnelContext();
  ctx->events = new TurnEvents;
  ctx->table = &table;
  ctx->element.state = kStates[data[0] % 5];
  bool given = false;
  ctx->readDatagram = [&](uint8_t* buffer, size_t room) -> ssize_t {
    if (given) {
      errno = EWOULDBLOCK;
      return -1;
    }
    given = true;
    size_t k = size_t(m.length) < room ? size_t(m.length) : room;
    std::memcpy(buffer, m.data, k);
    return ssize_t(k);
  };
  uint8_t out[kTurnMaxPayload];
  int room = data[0] & 0x40 ? 16 : int(sizeof out);
  int error = 0;
  int got = receive_message_through_channel(ctx, out, room, &error);
  // Channel data is handed over cut to the room given, and nothing else is.
  if (got >= 0) {
    if (gRefuse || !isChannelData(&m, &channel) || got > room) __builtin_trap();
    int whole = m.length - 4;
    if (got != (whole < room ? whole : room) || std::memcmp(out, m.data + 4, size_t(got)) != 0) __builtin_trap();
  } else if (got != -1 || error != EWOULDBLOCK) {
    __builtin_trap();
  }
  delete ctx->events;
  ctx->events = nullptr;
  destroyTunnelContext(ctx);
  (void)sink;
  return 0;
}
