#include "platform/wifi_networks.h"

#include <linux/wireless.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <mutex>

namespace platform {

namespace {

std::mutex gMu;
std::optional<std::map<std::string, std::optional<std::string>>> gFake;

}  // namespace

void setWifiNetworksForTesting(std::optional<std::map<std::string, std::optional<std::string>>> networks) {
  std::lock_guard<std::mutex> lock(gMu);
  gFake = std::move(networks);
}

std::vector<std::string> supportedNetworkInterfaces() {
  {
    std::lock_guard<std::mutex> lock(gMu);
    if (gFake) {
      std::vector<std::string> names;
      for (auto& [name, ssid] : *gFake) names.push_back(name);
      return names;
    }
  }
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/sys/class/net", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code e2;
    if (std::filesystem::exists(it->path() / "wireless", e2)) names.push_back(it->path().filename().string());
  }
  return names;
}

std::optional<std::string> currentNetworkSSID(const std::string& interfaceName) {
  {
    std::lock_guard<std::mutex> lock(gMu);
    if (gFake) {
      auto it = gFake->find(interfaceName);
      return it == gFake->end() ? std::nullopt : it->second;
    }
  }
  if (interfaceName.empty() || interfaceName.size() >= IFNAMSIZ) return std::nullopt;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  char essid[IW_ESSID_MAX_SIZE + 1] = {};
  iwreq req{};
  std::memcpy(req.ifr_name, interfaceName.data(), interfaceName.size());
  req.u.essid.pointer = essid;
  req.u.essid.length = IW_ESSID_MAX_SIZE;
  int rc = ::ioctl(fd, SIOCGIWESSID, &req);
  ::close(fd);
  if (rc < 0 || req.u.essid.length == 0) return std::nullopt;
  size_t n = std::min<size_t>(req.u.essid.length, IW_ESSID_MAX_SIZE);
  return std::string(essid, n);
}

}  // namespace platform
