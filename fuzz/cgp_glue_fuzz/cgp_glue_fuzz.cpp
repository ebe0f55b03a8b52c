// Host bytes through the session-reliability layer and its user program:
// CGPconnect opens the session over a layer beneath in memory, CGPrecv feeds
// what the host sent to the core, whose proxy payload lands in the
// received-data queue that is read back; sends go through the pending-write
// queue of a layer beneath that may take part of a write or none; timers
// fire on a manual clock; the close drains the rest. Byte 0: bits 0-1 the
// buffer size (1460, 64, 4096, 16), bit 2 a warning time of 10 s, bit 3 a
// configured ticket, bits 4-5 how the layer beneath takes writes (all, 7
// bytes at a time, none yet, refused). Byte 1: the length L of the script
// that follows (one step a byte, see step()); the rest is the host's stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "runtime/time.h"
#include "runtime/timer.h"
#include "transport/address.h"
#include "transport/cgp/cgp_socket.h"
#include "transport/socket_stack.h"
#include "transport/winsock.h"

namespace {

constexpr int kSocket = 5;

struct Host {
  const uint8_t* data = nullptr;
  size_t size = 0, pos = 0;
  size_t give = 0;      // bytes the next read may hand over
  bool closing = false;  // past the stream's end a read is a hang-up, not a wait
  int sendMode = 0;
};
Host gHost;

int lowerSocket(int, int, int) { return kSocket; }
int lowerConnect(int, const uint8_t*, int) { return 0; }
int lowerClose(int) { return 0; }
int lowerReal(int) { return kSocket; }
int lowerSend(int, const void*, int length, int) {
  switch (gHost.sendMode) {
    case 0: return length;
    case 1: return std::min(length, 7);
    case 2: SetLastSocketError(WSAEWOULDBLOCK); return -1;
    default: SetLastSocketError(WSAECONNRESET); return -1;
  }
}
int lowerRecv(int, void* buffer, int size, int) {
  size_t n = std::min({size_t(size < 0 ? 0 : size), gHost.size - gHost.pos, gHost.give});
  if (n == 0) {
    if (gHost.closing && gHost.pos >= gHost.size) return 0;
    SetLastSocketError(WSAEWOULDBLOCK);
    return -1;
  }
  std::memcpy(buffer, gHost.data + gHost.pos, n);
  gHost.pos += n;
  return int(n);
}

platform::ManualClock& manualClock() {
  static platform::ManualClock* c = [] {
    auto* m = new platform::ManualClock(uint64_t(1'000'000) * 1'000'000);
    platform::setClock(m);
    Time_getMilliseconds();  // the engine clock's origin; then away from 0, which means "unset"
    m->advanceMs(1000);
    return m;
  }();
  return *c;
}

TimerGroup* timers() {
  static TimerGroup* g = [] {
    TimerHandle probe = nullptr;
    if (Tmr_create(kEngineLoopList, 1000, nullptr, [](void*, EngineTimer*) {}, &probe) != 0) std::abort();
    return probe->group;  // the probe stays: a group goes with its last timer
  }();
  return g;
}

void drainQueue(bool byBuffer) {
  uint8_t out[97];
  for (int i = 0; i < 4096; ++i) {
    if (byBuffer) {
      uint8_t* begin = nullptr;
      int length = 0;
      CGP_BUFFER* b = nullptr;
      if (!CGPGetDataFromQueue(&begin, &length, &b)) return;
      if (length > 0) std::memcpy(out, begin, size_t(std::min(length, int(sizeof out))));
      CGP_FreeInputBuffer(b);
    } else if (CGPReadQueued(out, 1 + i % int(sizeof out)) <= 0) {
      return;
    }
  }
}

void receive(size_t give) {
  gHost.give = give;
  uint8_t buffer[4096];
  (void)CGPrecv(kSocket, buffer, sizeof buffer, 0);
  drainQueue(false);
}

void step(uint8_t op, int* ticketsOut) {
  static const uint8_t kText[512] = {'p', 'a', 'y', 'l', 'o', 'a', 'd'};
  if (op < 0x80) return receive(size_t(op) + 1);
  if (op < 0xA0) {
    (void)CGPsend(kSocket, kText, 1 + (op & 0x1F) * 16, 0);
    return;
  }
  if (op < 0xA4) {
    gHost.sendMode = op & 3;
    return;
  }
  if (op < 0xC0) {
    manualClock().advanceMs(uint64_t(op - 0xA3) * 1000);
    TmrGroup_pass(nullptr, &timers()->header);
    return;
  }
  switch (op) {
    case 0xC0: (void)CGPFinishWrite(); return;
    case 0xC1: drainQueue(true); return;
    case 0xC2: {
      uint8_t copy[1024];
      CgpSecurityTicket ticket{};
      if (Cgp_CheckOutTicket(&ticket, copy, sizeof copy) && ticket.usTicketDataLength <= sizeof copy) {
        ++*ticketsOut;
        Cgp_CheckInTicket(&ticket);
      }
      return;
    }
    case 0xC3: CGP_NotifyWillEnterBackGround(); return;
    case 0xC4: CGP_NotifyWillComeToForeGround(0); return;
    default: receive(0); return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 65536) return 0;
  manualClock();
  timers();
  const uint8_t flags = data[0];
  size_t scriptLength = std::min<size_t>(data[1], size - 2);
  const uint8_t* script = data + 2;
  gHost = Host{};
  gHost.data = script + scriptLength;
  gHost.size = size - 2 - scriptLength;
  gHost.sendMode = (flags >> 4) & 3;

  static const uint32_t kBuffer[] = {1460, 64, 4096, 16};
  CgpConnectConfig config{};
  config.port = 2598;
  config.OutBufLength = kBuffer[flags & 3];
  config.timeToLive = 180;
  config.warningTime = (flags & 4) ? 10 : 0;
  if (flags & 8) {
    config.ticketFlag = 1;
    std::strcpy(config.ticketAddress, "ticket-from-the-launch-file");
  }
  if (CgpLibInit(&config) != 1) std::abort();
  SocketOps lower{};
  SocketOpsInitBase(&lower);
  lower.socket = lowerSocket;
  lower.connect = lowerConnect;
  lower.send = lowerSend;
  lower.recv = lowerRecv;
  lower.closesocket = lowerClose;
  lower.getRealSocket = lowerReal;
  lower.getSocket = nullptr;
  CgpSetSocketFunctions(&lower);

  int tickets = 0;
  int s = CGPsocket(kWsAfInet, kWsSockStream, 6);
  uint8_t address[kWsAddrSize] = {};
  if (generic_resolve_single("127.0.0.1", address) != 0) std::abort();
  generic_set_port(address, 1494);
  if (s == kSocket && CGPconnect(s, address, generic_get_socket_len(address)) == 0) {
    for (size_t i = 0; i < scriptLength; ++i) step(script[i], &tickets);
    // The rest of the stream as it comes; a host that stops sending is waited for no further.
    for (size_t before = ~size_t(0); gHost.pos < gHost.size && gHost.pos != before;) {
      before = gHost.pos;
      receive(gHost.size);
    }
    gHost.closing = true;
    gHost.give = SIZE_MAX;
    CGPclosesocket(s);
  }
  CGP_Reset();
  return 0;
}
