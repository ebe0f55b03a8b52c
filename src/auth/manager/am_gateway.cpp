#include "auth/manager/am_gateway.h"

#include "auth/manager/authentication_controller.h"
#include "auth/manager/legacy_ee_auth_controller.h"
#include "base/percent.h"
#include "platform/url_loading.h"

namespace {

std::string hostAndPort(const platform::UrlPieces& u) {
  return u.port ? u.host + ":" + std::to_string(*u.port) : u.host;
}

}  // namespace

AMGateway::Text AMGateway::translatedURLWithDirectURL(const std::string& directURL) const {
  return directURL;
}

std::shared_ptr<AuthenticationController> AMGateway::authControllerWithAMRequest(
    const std::shared_ptr<AMRequest>& request,
    const std::weak_ptr<AuthManagerDelegateProtocol>& delegate) const {
  return AuthenticationController::make(request, delegate);
}

std::shared_ptr<AMGateway> AMGateway::copy() const {
  auto g = std::make_shared<AMGateway>(gatewayURL, rewriteMode);
  g->isLoggedIn = isLoggedIn;
  return g;
}

AMGateway::Text AMGateway::gatewayHost() const {
  if (!gatewayURL) return std::nullopt;
  auto u = platform::urlPieces(*gatewayURL);
  if (!u || u->host.empty()) return std::nullopt;
  return u->host;
}

AMGateway::Text LegacyEEGateway::translatedURLWithDirectURL(const std::string& directURL) const {
  if (rewriteMode != CVPN && rewriteMode != WRXP) return directURL;
  auto direct = platform::urlPieces(directURL);
  auto gateway = gatewayURL ? platform::urlPieces(*gatewayURL) : std::nullopt;
  if (!direct || !gateway) return directURL;
  std::string pathAndQuery = base::encodeURL(direct->path);
  if (direct->query) pathAndQuery += "?" + *direct->query;
  std::string fragment = direct->fragment ? "#" + *direct->fragment : "";
  std::string head = gateway->scheme + "://" + hostAndPort(*gateway);
  if (rewriteMode == CVPN)
    return head + "/cvpn/" + direct->scheme + "/" + hostAndPort(*direct) + pathAndQuery + fragment;
  return head + pathAndQuery + fragment;
}

std::shared_ptr<AuthenticationController> LegacyEEGateway::authControllerWithAMRequest(
    const std::shared_ptr<AMRequest>& request, const std::weak_ptr<AuthManagerDelegateProtocol>& delegate) const {
  return LegacyEEAuthController::make(request, delegate);
}

std::shared_ptr<AMGateway> LegacyEEGateway::copy() const {
  auto g = std::make_shared<LegacyEEGateway>(gatewayURL, rewriteMode);
  g->isLoggedIn = isLoggedIn;
  return g;
}
