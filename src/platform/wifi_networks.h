#pragma once
// The Wi-Fi networks the device is joined to: the wireless interfaces
// (those with /sys/class/net/NAME/wireless) and the SSID each is joined to,
// asked of the kernel's wireless extensions. Tests set the answer instead.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The interfaces that can join a Wi-Fi network.
std::vector<std::string> supportedNetworkInterfaces();
// The SSID the interface is joined to; none when not joined or unknown.
std::optional<std::string> currentNetworkSSID(const std::string& interfaceName);

// Interface -> SSID (none: not joined) answered by the two calls above;
// none restores the kernel's answer.
void setWifiNetworksForTesting(std::optional<std::map<std::string, std::optional<std::string>>> networks);

}  // namespace platform
