#pragma once
// The route token-protocol requests take to the store services: the URL as
// it must be requested through the current gateway (none when no gateway can
// be chosen) and the gateway's host. The authentication manager
// (auth/manager) defines both from its current gateway.

#include <optional>
#include <string>

namespace gateway_route {

std::optional<std::string> translatedURLWithDirectURL(const std::string& url);
std::optional<std::string> gatewayHost();

}  // namespace gateway_route
