#pragma once
// Requests before and around a logon: the accounts of a user name and the
// logon by user name and password.

#include <optional>
#include <string>

#include "documents/qz/qz_request.h"

namespace qz {

// The client identity every logon sends; the device id found goes back into
// deviceID. "deviceid" when one is known, else "register" = "true".
void addClientIdentity(QZParameters& params, std::optional<std::string>& deviceID, const QZUser* user, bool isAutoLogin);

// Whether the application judged the device modified (an input here).
void setDeviceReportedModified(bool modified);

class QZGetAuthidRequest : public QZAPIRequest {
 public:
  QZGetAuthidRequest() { type = kQZGetAuthidRequest; }
  std::optional<bool> isAutoLogin;
  std::optional<std::string> deviceID;

  bool isValidRequest() override;
  std::optional<std::string> getURLString() override;
  std::optional<QZParameters> getHeaders() override;
  std::optional<std::vector<uint8_t>> getFormData() override { return std::nullopt; }
  std::any parseResponseFromJSONValue(const nlohmann::json& value) override;
};

// Subdomain look-ups use the anonymous host "g".
std::string anonymousURLString(QZAPIRequest& request, const std::string& path);

class QZGetSubdomainsRequest : public QZAPIRequest {
 public:
  QZGetSubdomainsRequest() { type = kQZGetSubdomainsRequest; }
  bool isValidRequest() override;
  std::optional<std::string> getURLString() override;
  std::optional<QZParameters> getHeaders() override;
  std::any parseResponseFromJSONValue(const nlohmann::json& value) override;

 protected:
  const char* op_ = "getsubdomainbyuser";
};

class QZGetSubdomainsExRequest : public QZGetSubdomainsRequest {
 public:
  QZGetSubdomainsExRequest() {
    type = kQZGetSubdomainsExRequest;
    op_ = "getsubdomainbyuserex";
  }
};

class QZGetBrandingRequest : public QZAPIRequest {
 public:
  QZGetBrandingRequest() { type = kQZGetBrandingRequest; }
  bool isValidRequest() override;
  std::optional<std::string> getURLString() override;
  std::optional<QZParameters> getHeaders() override;
  std::any parseResponseFromJSONValue(const nlohmann::json& value) override;
};

class QZRequiresSubdomainRequest : public QZAPIRequest {
 public:
  QZRequiresSubdomainRequest() { type = kQZRequiresSubdomainRequest; }
  std::optional<std::string> username;
  bool isValidRequest() override;
  std::optional<std::string> getURLString() override;
  std::optional<QZParameters> getHeaders() override;
  // A boolean: the reply's "requiresubdomain".
  std::any parseResponseFromJSONValue(const nlohmann::json& value) override;
};

// The account's single-sign-on settings: which identity-provider logon it
// uses and where.
class QZGetSSOInfoRequest : public QZAPIRequest {
 public:
  QZGetSSOInfoRequest() { type = kQZGetSSOInfoRequest; }
  std::optional<bool> extended;
  bool isValidRequest() override;
  std::optional<std::string> getURLString() override;
  std::optional<QZParameters> getHeaders() override;
  std::any parseResponseFromJSONValue(const nlohmann::json& value) override;
};

}  // namespace qz
