#pragma once
// The network hardware address the device is known by. There is no fixed
// interface name here, so the interface is the one of the IPv4 default
// route (/proc/net/route, lowest metric) unless the caller names one.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The interface of the default route; none without one.
std::optional<std::string> defaultRouteInterface();

// The six-byte Ethernet-style address of the interface; none, with the
// reason in failure, when it has none (loopback, an all-zero address, no
// such interface).
std::optional<std::array<uint8_t, 6>> linkLayerAddress(const std::string& interfaceName, std::string* failure);

}  // namespace platform
