#pragma once
// The token service's messages: what we send (request token, destroy token)
// written with libxml2's document dump, and what we read (choices, token
// and destroy responses) by local name in the namespace the reply declares.
// Replies that are not XML give no record and the reader's error; missing
// elements leave fields absent. LoginResult is one step of the
// explicit-forms logon as its caller sees it.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/secure.h"

class CommonFormsParser;

using TokenText = std::optional<std::string>;
using TokenSecret = std::optional<base::SecretString>;

// A message we send.
class XMLSerializer {
 public:
  virtual ~XMLSerializer() = default;
  // The XML 1.0 document.
  virtual std::vector<uint8_t> asXMLDocument() const = 0;
};

class RequestToken : public XMLSerializer {
 public:
  RequestToken(const TokenText& requestedLifeTime, const TokenText& requestedTokenTemplate, const TokenText& serviceId,
               const TokenText& serviceUrl);
  // Service id and URL non-empty and a template (maybe empty) given.
  bool isValid() const;
  std::vector<uint8_t> asXMLDocument() const override;

  TokenText requestedLifeTime, requestedTokenTemplate, serviceId, serviceUrl;
};

class RequestTokenChoice {
 public:
  RequestTokenChoice(const TokenText& protocol, const TokenText& location) : protocol(protocol), location(location) {}
  TokenText protocol, location;
};

class RequestTokenChoices {
 public:
  static std::shared_ptr<const RequestTokenChoices> requestTokenChoiceWithData(const std::vector<uint8_t>& data,
                                                                               std::optional<base::Error>* parseError);
  size_t choicesCount() const { return protocolList.size(); }

  std::vector<RequestTokenChoice> protocolList;  // document order
};

class RequestTokenResponse {
 public:
  static std::shared_ptr<const RequestTokenResponse> requestTokenResponseWithData(
      const std::vector<uint8_t>& data, std::optional<base::Error>* parseError);
  // Expiry, issued and lifetime non-empty and a template given; the token is not asked.
  bool isValid() const;

  TokenText expiry, issued, lifetime, serviceId, forServiceUrl, tokenTemplate;
  TokenSecret token;
};

class DestroyToken : public XMLSerializer {
 public:
  explicit DestroyToken(const TokenSecret& token) : token(token) {}
  bool isValid() const { return token && !token->empty(); }
  std::vector<uint8_t> asXMLDocument() const override;

  TokenSecret token;
};

class DestroyTokenResponse {
 public:
  static std::shared_ptr<const DestroyTokenResponse> destroyTokenResponseWithData(
      const std::vector<uint8_t>& data, std::optional<base::Error>* parseError);
  bool isValid() const { return status && !status->empty(); }

  TokenText status;
};

enum LoginAction : int32_t { kLoginActionLogin = 0, kLoginActionSubmit = 1, kLoginActionCancel = 2, kLoginActionNone = 3 };

enum ProtocolState : int32_t {
  kProtocolStateNotInitialised = 0,  // the server cancelled the logon
  kProtocolStateForm = 1,
  kProtocolStateToken = 2,
  kProtocolStateFailureMessage = 3,
  kProtocolStateFailed = 4,
  kProtocolStateError = 5,
};

// Form values posted back under their credential identifiers; passwords
// among them, so they wipe themselves.
using FormValues = std::map<std::string, base::SecretString>;

class LoginResult {
 public:
  TokenText error;
  int32_t loginAction = kLoginActionNone;
  std::shared_ptr<const RequestTokenResponse> primaryToken;
  std::shared_ptr<const RequestTokenResponse> serviceToken;
  std::optional<FormValues> postParams;
  int32_t protocolState = kProtocolStateError;
  std::shared_ptr<const CommonFormsParser> formsParser;
  TokenText loginRequestInitiator;
};
