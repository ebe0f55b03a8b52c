#pragma once
// The gateway information record: how the display connection reaches its
// host through the gateway's relay. The channel driver fills it before each
// connection; the DTLS socket and the tunnel read it.

#include <cstdint>

namespace QHCKernel {

// Fills ticket (256 bytes) with the session's ticket as text; non-zero on success.
using LgpCheckOutTicketFn = int (*)(char* ticket, void* virtualDriver);
// Hands the gateway's new ticket back to the session; non-zero on success.
using LgpCheckinNewTicketFn = int (*)(const char* newTicket, const char* oldTicket, void* virtualDriver);

struct LgpGatewayInfo {
  uint8_t useGateway = 0;
  LgpCheckOutTicketFn pCheckOutTicket = nullptr;
  LgpCheckinNewTicketFn pCheckinNewTicket = nullptr;
  void* pVirtualDriver = nullptr;
  uint32_t gatewayPort = 0;
  char resolvedAddress[1025] = {};
  char v[1025] = {};  // the gateway's name
  uint32_t metaPort = 0;
  uint32_t gnSTUNAllocRefreshInterval = 0;  // ms
  uint32_t gnSTUNPermsRefreshInterval = 0;  // ms
  uint16_t gUDPGraphicsLowestClientPort = 0;
  uint16_t gUDPGraphicsHighestClientPort = 0;
  uint32_t gUDPGraphicsSocketBufferSize = 0;
};

}  // namespace QHCKernel
