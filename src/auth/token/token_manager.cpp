#include "auth/token/token_manager.h"

#include "auth/net/async_http.h"
#include "auth/store_access.h"
#include "auth/token/device_manager.h"
#include "auth/token/ds_util.h"
#include "auth/token/gateway_route.h"
#include "auth/token/orvane_auth_challenge.h"
#include "auth/token/protocol_constants.h"
#include "runtime/log/orv_log.h"

#define TM_LOG(level, ...) OrvLog("TokenManager.m", level, 1, __FILE__, __func__, __LINE__, __VA_ARGS__)

namespace tp = token_protocol;

namespace {

std::optional<std::string> firstLocation(const OrvaneAuthChallenge& challenge) {
  if (!challenge.locations || challenge.locations->empty()) return std::nullopt;
  return challenge.locations->front();
}

}  // namespace

void TokenManager::sendTokenRequestWithUrl(const std::string& url, AsyncHTTP& httpClient,
                                           const RequestToken& requestToken, const TokenSecret& primaryToken,
                                           const Text& languages,
                                           const std::optional<std::vector<std::string>>& acceptHeaders,
                                           const std::optional<Headers>& additionalHeaders, bool ignoreCertErrors) {
  auto translated = gateway_route::translatedURLWithDirectURL(url);
  platform::UrlRequest request;
  if (!translated) {
    TM_LOG(2, "ERROR: no gateway to reach %@.", url.c_str());
    httpClient.issueRequest(request, ignoreCertErrors);  // clears the last exchange's outcome
    return;
  }
  request.url = *translated;
  request.method = "POST";
  request.body = requestToken.asXMLDocument();
  if (auto gateway = gateway_route::gatewayHost()) platform::setHeader(request.headers, tp::kGatewayHeader, *gateway);
  auto store = lastUsedStoreOfManager();
  DeviceManager::sharedDeviceManager().addDeviceIdentification(request.headers, store.get());

  // The caller's extra headers first; this call's own win over them.
  if (additionalHeaders)
    for (auto& [name, value] : *additionalHeaders) platform::setHeader(request.headers, name, value);
  platform::setHeader(request.headers, "Content-Type", tp::kRequestTokenType);
  platform::setHeader(request.headers, "Accept", acceptHeaderValue(acceptHeaders));
  if (languages && !languages->empty()) platform::setHeader(request.headers, "Accept-Language", *languages);
  if (primaryToken && !primaryToken->empty()) {
    base::SecretString authorization(std::string(tp::kAuthorizationScheme) + " " + primaryToken->reveal());
    platform::setHeader(request.headers, "Authorization", authorization.reveal());
  }
  request.handleCookies = true;
  httpClient.issueRequest(request, ignoreCertErrors);
}

std::shared_ptr<OrvaneAuthChallenge> TokenManager::tokenForServiceChallengeWithServiceChallenge(
    const OrvaneAuthChallenge& serviceChallenge, AsyncHTTP& httpClient, const Text& serviceTokenLifeTime,
    bool ignoreCertErrors) {
  auto location = firstLocation(serviceChallenge);
  if (!location) {
    TM_LOG(2, "ERROR: the service's challenge names no token service.");
    return nullptr;
  }
  RequestToken request(serviceTokenLifeTime, std::string(), serviceChallenge.realm, serviceChallenge.requestUrl);
  sendTokenRequestWithUrl(*location, httpClient, request, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                          ignoreCertErrors);
  std::shared_ptr<OrvaneAuthChallenge> challenge;
  if (httpClient.statusCode() == 401)
    challenge = OrvaneAuthChallenge::authChallengeWithResponse(httpClient.response(), location);
  httpClient.clearData();
  return challenge;
}

std::shared_ptr<const RequestTokenChoices> TokenManager::protocolListForTokenServiceChallenge(
    const std::shared_ptr<OrvaneAuthChallenge>& tokenServiceChallenge, AsyncHTTP& httpClient,
    const Text& tokenForServiceUrl, const Text& /*serviceTokenLifeTime*/, const Text& primaryTokenLifeTime,
    const std::optional<Headers>& extraProtocolHeaders, bool ignoreCertErrors) {
  if (!tokenServiceChallenge) return nullptr;
  auto location = firstLocation(*tokenServiceChallenge);
  if (!location) {
    TM_LOG(2, "ERROR: the token service's challenge names no location.");
    return nullptr;
  }
  RequestToken request(primaryTokenLifeTime, std::string(), tokenServiceChallenge->realm, tokenForServiceUrl);
  sendTokenRequestWithUrl(*location, httpClient, request, std::nullopt, std::nullopt, std::nullopt,
                          extraProtocolHeaders, ignoreCertErrors);
  std::shared_ptr<const RequestTokenChoices> choices;
  long status = httpClient.statusCode();
  if (status == 300) {
    if (!DSUtil::contentTypeBeginsWith(httpClient.response(), tp::kRequestTokenChoicesType).value_or(true)) {
      TM_LOG(2, "Content-Type of %@ is invalid for protocol Choices request",
             httpClient.response()->header("Content-Type").value_or("").c_str());
    } else {
      std::optional<base::Error> error;
      choices = RequestTokenChoices::requestTokenChoiceWithData(httpClient.data(), &error);
      if (!choices && error) TM_LOG(2, "ERROR: protocol choices unreadable: %@", error->description().c_str());
    }
  } else {
    TM_LOG(2, "Got status code of %lu for token request. Expected status code of 300", (unsigned long)status);
  }
  httpClient.clearData();
  return choices;
}

std::string TokenManager::acceptHeaderValue(const std::optional<std::vector<std::string>>& types) {
  if (!types || types->empty()) return "*/*";
  std::string out;
  for (auto& type : *types) out += (out.empty() ? "" : ",") + type;
  return out;
}

std::optional<RequestTokenChoice> TokenManager::findProtocolWithName(const std::string& name,
                                                                     const RequestTokenChoices& protocolChoices) {
  for (auto& choice : protocolChoices.protocolList)
    if (choice.protocol && *choice.protocol == name) return choice;
  return std::nullopt;
}

std::shared_ptr<const RequestTokenResponse> TokenManager::requestTokenWithToken(const RequestToken& requestToken,
                                                                                const TokenSecret& primaryToken,
                                                                                AsyncHTTP& httpClient,
                                                                                const std::string& tokenServiceUrl,
                                                                                bool ignoreCertErrors) {
  sendTokenRequestWithUrl(tokenServiceUrl, httpClient, requestToken, primaryToken, std::nullopt, std::nullopt,
                          std::nullopt, ignoreCertErrors);
  std::shared_ptr<const RequestTokenResponse> response;
  if (httpClient.statusCode() == 200 &&
      DSUtil::contentTypeBeginsWith(httpClient.response(), tp::kRequestTokenResponseType).value_or(true))
    response = RequestTokenResponse::requestTokenResponseWithData(httpClient.data(), nullptr);
  httpClient.clearData();
  return response;
}
