#pragma once
// What a store-services store reads from its discovery and endpoints
// documents, and the roaming-accounts address beside its discovery URL.
// Elements are looked up in the document's default namespace ("_def_ns"
// bound to the root's namespace).

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/ds/ds_xml.h"

namespace dsdiscovery {

inline constexpr const char* kDiscoveryType = "application/vnd.orvane.discovery+xml";
inline constexpr const char* kConfigureType = "application/vnd.orvane.portivo.configure";
inline constexpr const char* kEndpointsType = "application/vnd.orvane.endpoints+xml";
inline constexpr const char* kRoamingAccountsPath = "/Orvane/Roaming/Accounts";

// The endpoints and certificate-service endpoints addresses of the last
// Discovery element (each none when it lacks that child).
struct DiscoveryLinks {
  std::optional<std::string> endPoint, authEndPoint;
};
DiscoveryLinks readDiscovery(const dsxml::Document& document);

// Every endpoint (id, url) in document order; an endpoint without id or url
// is left out.
std::vector<std::pair<std::string, std::string>> readEndpoints(const dsxml::Document& document);

// The configuration URL with its path component replaced by the roaming
// path, query and fragment kept; none when the text is not a URL.
std::optional<std::string> roamingAccountsURL(const std::string& configURL);

}  // namespace dsdiscovery
