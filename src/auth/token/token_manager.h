#pragma once
// Speaks to the token service: posts request-token messages with the
// headers the store services expect and reads the three answers of the
// protocol (401 with the token service's own challenge, 300 with the logon
// protocols on offer, 200 with a token). Each call is one exchange on the
// caller's request object, which keeps status, headers and error; the body
// is dropped once read.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/token/token_messages.h"

class AsyncHTTP;
class OrvaneAuthChallenge;

class TokenManager {
 public:
  using Text = std::optional<std::string>;
  using Headers = std::map<std::string, std::string>;

  static void sendTokenRequestWithUrl(const std::string& url, AsyncHTTP& httpClient, const RequestToken& requestToken,
                                      const TokenSecret& primaryToken, const Text& languages,
                                      const std::optional<std::vector<std::string>>& acceptHeaders,
                                      const std::optional<Headers>& additionalHeaders, bool ignoreCertErrors);

  // The token service's own challenge (its 401), or none.
  static std::shared_ptr<OrvaneAuthChallenge> tokenForServiceChallengeWithServiceChallenge(
      const OrvaneAuthChallenge& serviceChallenge, AsyncHTTP& httpClient, const Text& serviceTokenLifeTime,
      bool ignoreCertErrors);

  // The protocols on offer (a 300 of the choices type or untyped), or none.
  static std::shared_ptr<const RequestTokenChoices> protocolListForTokenServiceChallenge(
      const std::shared_ptr<OrvaneAuthChallenge>& tokenServiceChallenge, AsyncHTTP& httpClient,
      const Text& tokenForServiceUrl, const Text& serviceTokenLifeTime, const Text& primaryTokenLifeTime,
      const std::optional<Headers>& extraProtocolHeaders, bool ignoreCertErrors);

  // "Accept": the types joined by ",", "*/*" for none.
  static std::string acceptHeaderValue(const std::optional<std::vector<std::string>>& types);

  // The first choice whose protocol is exactly name.
  static std::optional<RequestTokenChoice> findProtocolWithName(const std::string& name,
                                                                const RequestTokenChoices& protocolChoices);

  // The token for requestToken, asked with the primary token; none unless a
  // 200 of the response type (or untyped).
  static std::shared_ptr<const RequestTokenResponse> requestTokenWithToken(const RequestToken& requestToken,
                                                                           const TokenSecret& primaryToken,
                                                                           AsyncHTTP& httpClient,
                                                                           const std::string& tokenServiceUrl,
                                                                           bool ignoreCertErrors);
};
