#pragma once
// The one place that knows which gateway stands between the device and the
// store services and whether the device is inside the company network. So
// far only the direct path: no gateway is chosen, URLs pass unchanged and
// there is no gateway host. Contexts, tokens and gateways come with the
// logon work.

#include <atomic>
#include <optional>
#include <string>

class AuthenticationManager {
 public:
  // The process's one manager, made at first use; never destroyed.
  static AuthenticationManager& sharedAuthenticationManager();

  // YES while the device is taken to be inside the company network; NO at creation.
  bool isPortivoInternal() const { return internal_.load(); }
  void setInternal(bool internal) { internal_ = internal; }

  // The URL as it must be requested through the current gateway: on the
  // direct path, the URL itself.
  std::optional<std::string> translatedURLWithDirectURL(const std::string& url) const;
  // The host of the current gateway's URL: none on the direct path.
  std::optional<std::string> gatewayHost() const;

 private:
  AuthenticationManager() = default;
  std::atomic<bool> internal_{false};
};
