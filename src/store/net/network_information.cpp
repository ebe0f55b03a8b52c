#include "store/net/network_information.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "platform/reachability.h"

int NetworkInformation::howIsHostReachable(const std::optional<std::string>& host) {
  if (!host || host->empty()) return kNotReachable;
  auto monitor = platform::Reachability::forHostName(*host);
  auto flags = monitor ? monitor->flags() : std::nullopt;
  if (!flags || !(*flags & platform::reach::kReachable)) return kNotReachable;
  return kReachableViaWiFi;
}

std::optional<std::string> NetworkInformation::ipAddressToGetToGivenHostName(const std::optional<std::string>& host) {
  if (!host) return std::nullopt;
  if (howIsHostReachable(host) == kNotReachable) return kLoopbackAddress;
  return platform::ipv4SourceAddressForHost(*host).value_or(kLoopbackAddress);
}

std::optional<std::map<std::string, std::string>> NetworkInformation::getIpAddresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::map<std::string, std::string> out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || !a->ifa_name || !(a->ifa_flags & IFF_UP) || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text))
      out.emplace(a->ifa_name, text);  // the first address stands for the interface
  }
  ::freeifaddrs(list);
  if (out.empty()) return std::nullopt;
  return out;
}
