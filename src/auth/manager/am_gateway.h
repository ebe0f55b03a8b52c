#pragma once
// How the store services are reached from where the device is now: directly
// (AMGateway) or through the legacy enterprise gateway (LegacyEEGateway),
// which lets a request through only when its URL is rewritten into one of
// the gateway's forms. A gateway also makes the controller that suits its
// path.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class AMRequest;
class AuthManagerDelegateProtocol;
class AuthenticationController;

enum AMRewriteMode : int32_t { NO_REWRITE = 0, WRXP = 1, CVPN = 2 };

class AMGateway {
 public:
  using Text = std::optional<std::string>;

  AMGateway(const Text& gatewayURL, int32_t rewriteMode) : gatewayURL(gatewayURL), rewriteMode(rewriteMode) {}
  virtual ~AMGateway() = default;

  // The direct path: the URL as given.
  virtual Text translatedURLWithDirectURL(const std::string& directURL) const;
  // A new controller for the request; none when this path has none yet.
  virtual std::shared_ptr<AuthenticationController> authControllerWithAMRequest(
      const std::shared_ptr<AMRequest>& request,
      const std::weak_ptr<AuthManagerDelegateProtocol>& delegate) const;
  virtual std::shared_ptr<AMGateway> copy() const;
  // The host of gatewayURL, or none.
  Text gatewayHost() const;

  Text gatewayURL;
  bool isLoggedIn = false;
  int32_t rewriteMode = NO_REWRITE;
};

class LegacyEEGateway : public AMGateway {
 public:
  using AMGateway::AMGateway;

  // "/cvpn/" form under CVPN, the gateway's own host under WRXP, the URL
  // unchanged otherwise (and for a URL or gateway that does not parse).
  Text translatedURLWithDirectURL(const std::string& directURL) const override;
  // The legacy gateway's controller: the gateway's own logon first.
  std::shared_ptr<AuthenticationController> authControllerWithAMRequest(
      const std::shared_ptr<AMRequest>& request,
      const std::weak_ptr<AuthManagerDelegateProtocol>& delegate) const override;
  std::shared_ptr<AMGateway> copy() const override;
};
