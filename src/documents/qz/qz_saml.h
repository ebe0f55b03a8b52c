#pragma once
// Logon by SAML: with a token the caller holds, or by walking the account's
// identity provider's auto-posting forms up to the service's assertion
// consumer. The connection runs the exchange; this holds its state and the
// page readers.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "documents/qz/qz_request.h"

namespace qz {

// What a provider page's last form holds.
struct QZPostForm {
  std::vector<std::pair<std::string, std::string>> inputs;  // "inputs", values with character references decoded
  std::optional<std::string> actionurl, actiontoken, posttoken;
};

bool isFormPostInHTMLString(const std::string& page);
QZPostForm parsePostFormFromHTMLString(const std::string& page);
// Named and numeric character references of HTML (a form value as the
// browser would post it); unknown ones stay as written.
std::string decodeHtmlCharacterReferences(const std::string& text);

class QZGetSAMLAuthidRequest : public QZAPIRequest {
 public:
  QZGetSAMLAuthidRequest() { type = kQZGetSAMLAuthidRequest; }
  explicit QZGetSAMLAuthidRequest(int samlType);
  static std::shared_ptr<QZGetSAMLAuthidRequest> initWithSAMLAuthToken(const std::optional<std::string>& token);

  int samlType = 0;
  int samlDanceMode = 0;
  std::optional<std::string> samlAuthToken, samlRequestTokenURLString, samlRequestToken,
      authenticationProviderURLString, deviceID;
  std::optional<bool> isAutoLogin;

  bool isValidRequest() override;
  std::optional<std::string> getURLString() override;
  std::optional<QZParameters> getHeaders() override;
  std::any parseResponseFromJSONValue(const nlohmann::json& value) override;

  std::optional<std::string> parseSAMLRequestTokenAndActionURL(const std::optional<std::string>& html);
  std::optional<std::string> parseSAMLAuthTokenInString(const std::optional<std::string>& html);
};

}  // namespace qz
