/*
 * Fetches and stores the gateway ticket through the winstation driver, finds out whether display
 * traffic goes through a gateway, and converts addresses and mouse positions. QueryGatewayAddress
 * fills the gateway description and puts CheckOutTicket and CheckinNewTicket into it as callbacks,
 * with the driver record as their context. CheckinNewTicket builds its text with LgpComposeTicket
 * before storing it. Ticket buffers are 128 bytes throughout, and no state is kept here between
 * calls.
 */
#include "channels/lgp/lgp_vd.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

#include "base/secure.h"
#include "udp/display/qh_helpers.h"

namespace {
// Filled in whole by the driver's query, so the field order and the 84 bytes (4 + 80) have to stay
// as they are.
struct GatewayQuery {
  uint32_t port;
  char name[80];
};
static_assert(sizeof(GatewayQuery) == 84, "class 66 buffer");
}  // namespace

// Returns 1 with a ticket and 0 without, the reverse of the driver's status. The buffer must hold
// 128 bytes; on failure it is left zeroed, unless it was null.
int CheckOutTicket(char* ticket, void* record) {
  if (!ticket) {
    QH_INFO("Error: CheckOutTicket currentTicket is NULL\n");
    return 0;
  }
  QH_INFO("Requesting ticket from WD\n");
  // The winstation driver copies the ticket's bytes without a terminator.
  std::memset(ticket, 0, 128);
  int32_t rc = VdWdQuery(static_cast<VdDriverRecord*>(record), WDAPI_CHECKOUTTICKET, ticket, 128);
  QH_INFO("WD retured %d\n", int(rc));
  // The winstation driver answers a status: 0 with the ticket copied, an
  // error without one (none stored, too long, no winstation driver).
  if (rc == 0 && ticket[0] != 0) return 1;
  std::memset(ticket, 0, 128);
  QH_INFO("  STA validation ticket not available.  TCP audio will be used.\n");
  return 0;
}

// With the current ticket "10;x;old", the new ticket "new" becomes "10;x;new": everything up to
// the last semicolon is carried over. A new ticket with a semicolon of its own is used as it is.
// On false, out is untouched.
bool LgpComposeTicket(const char* newTicket, const char* currentTicket, char* out) {
  if (!newTicket) return false;
  std::string fresh = newTicket;
  // Together the two cuts keep the text before the first '+' or '/': "T1/extra+T2" becomes "T1".
  if (size_t plus = fresh.find('+'); plus != std::string::npos) {
    QH_INFO("Additional STA ticket received.  Will be ignored.'\n");
    fresh.resize(plus);
  }
  if (size_t slash = fresh.find('/'); slash != std::string::npos) {
    QH_INFO("Additional data received.  Will be ignored.'\n");
    fresh.resize(slash);
  }
  std::string whole;
  if (fresh.find(';') != std::string::npos) {
    if (fresh.size() >= 128) {
      QH_INFO("Error - version and auth buffer too small\n");
      return false;
    }
    whole = fresh;
  } else {
    std::string current = currentTicket ? currentTicket : "";
    size_t last = current.rfind(';');
    if (last == std::string::npos) {
      QH_INFO("ERROR: versionAndAuth not found\n");
      return false;
    }
    std::string prefix = current.substr(0, last + 1);
    QH_INFO("string length = %d\n", int(prefix.size()));
    if (prefix.size() > 25) {
      QH_INFO("Error - versionAndAuth Length is too long");
      return false;
    }
    QH_INFO("versionAndAuth string detected.  length=%d\n", int(prefix.size()));
    if (prefix.size() + fresh.size() >= 128) {
      QH_INFO("Error - copy value buffer too small\n");
      return false;
    }
    whole = prefix + fresh;
  }
  // The length checks above allow 127 characters at most, so the zero fill leaves a terminator.
  std::memset(out, 0, 128);
  std::memcpy(out, whole.data(), whole.size());
  return true;
}

int CheckinNewTicket(const char* newTicket, const char* currentTicket, void* record) {
  char ticket[128];
  if (!LgpComposeTicket(newTicket, currentTicket, ticket)) return 0;
  QH_INFO("Checking new ticket in to WD\n");
  // The text itself and its length, which the winstation driver stores as
  // the ticket of the next resume.
  int32_t rc = VdWdSet(static_cast<VdDriverRecord*>(record), WDAPI_CHECKINTICKET, ticket,
                       uint16_t(std::strlen(ticket)));
  QH_INFO("Checking new ticket in to WD: result=%d\n", int(rc));
  // The composed ticket is a credential, so it is wiped from the stack whether or not the driver
  // took it.
  base::secureWipe(ticket, sizeof ticket);
  if (rc == 0) return 1;
  QH_INFO(" Error - new ticket could not be checked in.\n");
  return 0;
}

// Clears the result first, so each early return before useGateway is set means direct UDP. Once it
// is set, a name that does not resolve only leaves resolvedAddress empty; the gateway stays
// chosen.
void QueryGatewayAddress(VdDriverRecord* record, QHCKernel::LgpGatewayInfo* info, bool gatewaySwitch) {
  *info = QHCKernel::LgpGatewayInfo{};
  GatewayQuery query{};
  if (VdWdQuery(record, WDAPI_QUERYUDPGATEWAYADDRESS, &query, sizeof query) != 0) {
    QH_INFO("vdlgp: VdCallWd FAILED\n");
    return;
  }
  // Ends the name even if the driver filled all 80 bytes; the uses below read it as a C string.
  query.name[sizeof query.name - 1] = 0;
  QH_INFO("vdlgp: QueryGatewayAddress: %s:%d\n", query.name, int(query.port));
  if (query.name[0] == 0 || !gatewaySwitch) {
    QH_INFO("vdlgp: UDP through gateway is not enabled or gateway not in use. Direct UDP will be used.\n");
    return;
  }
  info->useGateway = 1;
  QH_INFO("vdlgp: UDP through gateway enabled and gateway is in use.  DTLS will be used.\n");
  info->pCheckOutTicket = CheckOutTicket;
  info->pCheckinNewTicket = CheckinNewTicket;
  info->pVirtualDriver = record;
  info->gatewayPort = query.port;
  std::strncpy(info->v, query.name, 1024);
  info->metaPort = 3224;
  info->gnSTUNAllocRefreshInterval = 240000;
  info->gnSTUNPermsRefreshInterval = 240000;
  info->gUDPGraphicsLowestClientPort = 16500;
  info->gUDPGraphicsHighestClientPort = 16509;
  info->gUDPGraphicsSocketBufferSize = 0;
  std::string host = LgpAddressHost(query.name);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) {
    QH_INFO("Error: Pal_GetAddrInfo failed.\n");
    return;
  }
  if (!found) {
    QH_INFO("Error: hostAddrs == NULL.\n");
    return;
  }
  // Only the first address found is used, and NI_NUMERICHOST writes it as digits without a reverse
  // lookup.
  if (getnameinfo(found->ai_addr, found->ai_addrlen, info->resolvedAddress, sizeof info->resolvedAddress, nullptr, 0,
                  NI_NUMERICHOST) == 0)
    QH_INFO("Resolved IP address = %s\n", info->resolvedAddress);
  freeaddrinfo(found);
}

// Strips the port and the brackets: "host:443" gives "host" and "[::1]:443" gives "::1". A missing
// closing bracket loses only the opening one.
std::string LgpAddressHost(const std::string& address) {
  if (!address.empty() && address[0] == '[') {
    size_t close = address.find(']');
    return close == std::string::npos ? address.substr(1) : address.substr(1, close - 1);
  }
  size_t first = address.find(':');
  // Two colons or more: an IPv6 literal, which carries no port unbracketed.
  if (first == std::string::npos || address.find(':', first + 1) != std::string::npos) return address;
  return address.substr(0, first);
}

// Scales a 1-based position in 65536ths to pixels: for an extent of 1920, 1 gives 0, 32769 gives
// 960 and 65535 gives 1919. Zero is handled first because subtracting 1 would wrap, and the 64-bit
// product keeps a large extent from overflowing.
uint32_t LgpMousePosition(uint32_t extent, uint16_t value) {
  if (value == 0) return 0;
  return uint32_t((uint64_t(extent) * (uint32_t(value) - 1)) >> 16);
}
