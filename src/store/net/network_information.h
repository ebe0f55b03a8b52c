#pragma once
// Whether a host can be reached, and the local IPv4 address the device would
// use to reach it (the agent service and the classic gateway send it as the
// client's address). Linux marks no connection as cellular, so a reachable
// host always counts as reached over Wi-Fi; the address is the source
// address the kernel's route toward the host would use.

#include <map>
#include <optional>
#include <string>

class NetworkInformation {
 public:
  enum Reachability : int { kNotReachable = 0, kReachableViaCellular = 1, kReachableViaWiFi = 2 };
  static constexpr const char* kLoopbackAddress = "127.0.0.1";

  // 0 for a missing or unreachable host (or unreadable flags), else 2.
  static int howIsHostReachable(const std::optional<std::string>& host);
  // None for a missing host; "127.0.0.1" when it cannot be reached or no
  // address leads there.
  static std::optional<std::string> ipAddressToGetToGivenHostName(const std::optional<std::string>& host);
  // Interface name → one IPv4 address of each interface that is up; none
  // when there is none or the list cannot be read.
  static std::optional<std::map<std::string, std::string>> getIpAddresses();
};
