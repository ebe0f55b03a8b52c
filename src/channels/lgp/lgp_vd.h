#pragma once
// The UDP display channel driver's pieces that stand on their own: the
// gateway query, the two ticket callbacks of the gateway tunnel, the host
// part of [Server] "Address", and the mapping of the winstation's mouse
// positions onto the session desktop.

#include <cstdint>
#include <string>

#include "channels/vd/vd_frame.h"
#include "udp/display/gateway_info.h"

// Winstation query and set classes of the driver.
constexpr uint32_t WDAPI_QUERYUDPGATEWAYADDRESS = 66;
constexpr uint32_t WDAPI_CHECKOUTTICKET = 67;
constexpr uint32_t WDAPI_CHECKINTICKET = 68;

// The ticket callbacks placed in the gateway information record; the last
// argument is the driver's VdDriverRecord. 1 or 0.
int CheckOutTicket(char* ticket, void* record);
int CheckinNewTicket(const char* newTicket, const char* currentTicket, void* record);
// The text CheckinNewTicket hands the winstation driver (out: 128 bytes);
// false, with the reason logged, when there is none.
bool LgpComposeTicket(const char* newTicket, const char* currentTicket, char* out);

// Fills info from the winstation's gateway (class 66): direct UDP when it
// names none or the gateway switch is off.
void QueryGatewayAddress(VdDriverRecord* record, QHCKernel::LgpGatewayInfo* info, bool gatewaySwitch = true);

// The host of "Address" without its port: "h:p" gives "h", "[v6]:p" gives
// "v6", an unbracketed IPv6 literal stays whole.
std::string LgpAddressHost(const std::string& address);
// A winstation position (1 … 65536 over the desktop) in desktop pixels; 0 is 0.
uint32_t LgpMousePosition(uint32_t extent, uint16_t value);
