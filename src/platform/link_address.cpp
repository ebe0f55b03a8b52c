#include "platform/link_address.h"

#include <net/if.h>
#include <net/if_arp.h>
#include <net/route.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

namespace platform {

std::optional<std::string> defaultRouteInterface() {
  std::ifstream in("/proc/net/route");
  std::string line;
  std::getline(in, line);  // the column names
  std::optional<std::string> best;
  unsigned long bestMetric = std::numeric_limits<unsigned long>::max();
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, mask;
    unsigned long flags = 0, refcnt = 0, use = 0, metric = 0;
    if (!(fields >> iface >> destination >> gateway >> std::hex >> flags >> std::dec >> refcnt >> use >> metric >>
          mask))
      continue;
    if (destination != "00000000" || mask != "00000000" || !(flags & RTF_UP)) continue;
    if (metric < bestMetric) {
      bestMetric = metric;
      best = iface;
    }
  }
  return best;
}

std::optional<std::array<uint8_t, 6>> linkLayerAddress(const std::string& interfaceName, std::string* failure) {
  auto fail = [&](const char* why) -> std::optional<std::array<uint8_t, 6>> {
    if (failure) *failure = why;
    return std::nullopt;
  };
  if (interfaceName.empty() || interfaceName.size() >= IFNAMSIZ) return fail("no such interface");
  if (if_nametoindex(interfaceName.c_str()) == 0) return fail("if_nametoindex failure");
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket failure");
  ifreq req{};
  std::memcpy(req.ifr_name, interfaceName.c_str(), interfaceName.size());
  int rc = ::ioctl(fd, SIOCGIFHWADDR, &req);
  ::close(fd);
  if (rc != 0) return fail("SIOCGIFHWADDR failure");
  if (req.ifr_hwaddr.sa_family != ARPHRD_ETHER && req.ifr_hwaddr.sa_family != ARPHRD_IEEE802)
    return fail("no hardware address");
  std::array<uint8_t, 6> out{};
  std::memcpy(out.data(), req.ifr_hwaddr.sa_data, out.size());
  bool zero = true;
  for (auto b : out) zero = zero && b == 0;
  if (zero) return fail("no hardware address");
  return out;
}

}  // namespace platform
