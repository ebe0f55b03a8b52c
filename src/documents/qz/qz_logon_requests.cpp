#include "documents/qz/qz_logon_requests.h"

#include <atomic>

#include "documents/qz/qz_connection.h"
#include "documents/qz/qz_json.h"
#include "documents/qz/qz_logon_records.h"
#include "documents/qz/qz_utils.h"
#include "platform/device_environment.h"

namespace qz {

namespace {
std::atomic<bool> gDeviceModified{false};
}

void setDeviceReportedModified(bool modified) { gDeviceModified = modified; }

void addClientIdentity(QZParameters& params, std::optional<std::string>& deviceID, const QZUser* user, bool isAutoLogin) {
  if (!deviceID && user && user->deviceID) deviceID = user->deviceID;
  if (!deviceID) deviceID = QZUtils::loadDeviceID();
  if (!deviceID) deviceID = QZUtils::getDeviceIDFromKeychain();
  auto& device = platform::DeviceEnvironment::current();
  params.set("appversion", urlEncoded(device.buildVersion()));
  std::string name = device.bundleIdentifier();
  if (name.empty()) name = device.bundleName();
  params.set("appname", urlEncoded(name));
  params.set("tool", device.isPad() ? "iOS_iPad" : "iOS_iPhone");
  params.set("auto", isAutoLogin ? "true" : "false");
  params.set("devicename", urlEncoded(QZUtils::getUserFriendlyDeviceName()));
  params.set("modified", gDeviceModified ? "true" : "false");
  if (deviceID) {
    params.set("deviceid", *deviceID);
  } else {
    params.set("register", "true");
  }
}

bool QZGetAuthidRequest::isValidRequest() {
  if (!user || QZUtils::isStringNullOrEmpty(user->username) || QZUtils::isStringNullOrEmpty(user->password)) return false;
  if (urlHost && !urlHost->empty()) return true;
  return !QZUtils::isStringNullOrEmpty(user->subdomain);
}

std::optional<std::string> QZGetAuthidRequest::getURLString() {
  if (!isValidRequest()) return std::nullopt;
  return getURLStringWithPath(kPathGetAuthID);
}

std::optional<QZParameters> QZGetAuthidRequest::getHeaders() {
  if (!isValidRequest()) return std::nullopt;
  QZParameters p;
  p.set("op", "login");
  p.set("fmt", "json");
  p.set("username", urlEncoded(*user->username));
  p.set("password", urlEncoded(*user->password));
  addClientIdentity(p, deviceID, user.get(), isAutoLogin.value_or(false));
  return p;
}

std::any QZGetAuthidRequest::parseResponseFromJSONValue(const nlohmann::json& value) {
  if (!value.is_object()) return {};
  return QZAuthidInfo::parseAuthidInfoFromJSONDictionary(value);
}

std::string anonymousURLString(QZAPIRequest& request, const std::string& path) {
  std::string url = request.proxyURL ? *request.proxyURL : "https://g." + QZAPIConnection::getControlPlane();
  url += path;
  int setting = QZAPIFramework::sharedFramework().parameterLocationSetting;
  if (setting == 1 || setting == 2) url += request.getQueryString().value_or("");
  return url;
}

bool QZGetSubdomainsRequest::isValidRequest() {
  return user && !QZUtils::isStringNullOrEmpty(user->username) && !QZUtils::isStringNullOrEmpty(user->password);
}

std::optional<std::string> QZGetSubdomainsRequest::getURLString() {
  if (!isValidRequest()) return std::nullopt;
  return anonymousURLString(*this, kPathAnon);
}

std::optional<QZParameters> QZGetSubdomainsRequest::getHeaders() {
  if (!isValidRequest()) return std::nullopt;
  QZParameters p;
  p.set("op", op_);
  p.set("fmt", "json");
  p.set("username", urlEncoded(*user->username));
  p.set("password", urlEncoded(*user->password));
  return p;
}

std::any QZGetSubdomainsRequest::parseResponseFromJSONValue(const nlohmann::json& value) {
  if (!value.is_array()) return {};
  return QZSubdomainInfo::parseSubdomainsFromJSONArray(value);
}

bool QZGetBrandingRequest::isValidRequest() { return user && !QZUtils::isStringNullOrEmpty(user->subdomain); }

std::optional<std::string> QZGetBrandingRequest::getURLString() {
  if (!isValidRequest()) return std::nullopt;
  return getURLStringWithPath(kPathAnon);
}

std::optional<QZParameters> QZGetBrandingRequest::getHeaders() {
  if (!isValidRequest()) return std::nullopt;
  QZParameters p;
  p.set("op", "getbranding");
  p.set("fmt", "json");
  return p;
}

std::any QZGetBrandingRequest::parseResponseFromJSONValue(const nlohmann::json& value) {
  if (!value.is_object()) return {};
  return QZBrandingInfo::parseBrandingInfoFromJSONDictionary(value);
}

bool QZRequiresSubdomainRequest::isValidRequest() {
  if (user && !QZUtils::isStringNullOrEmpty(user->username)) return true;
  return !QZUtils::isStringNullOrEmpty(username);
}

std::optional<std::string> QZRequiresSubdomainRequest::getURLString() {
  if (!isValidRequest()) return std::nullopt;
  return anonymousURLString(*this, kPathAnon);
}

std::optional<QZParameters> QZRequiresSubdomainRequest::getHeaders() {
  if (!isValidRequest()) return std::nullopt;
  QZParameters p;
  p.set("op", "requiresubdomain");
  p.set("fmt", "json");
  bool own = user && !QZUtils::isStringNullOrEmpty(user->username);
  p.set("username", urlEncoded(own ? *user->username : *username));
  return p;
}

std::any QZRequiresSubdomainRequest::parseResponseFromJSONValue(const nlohmann::json& value) {
  if (!value.is_object()) return {};
  return flagForKey(value, "requiresubdomain").value_or(false);
}

bool QZGetSSOInfoRequest::isValidRequest() {
  return user && !QZUtils::isStringNullOrEmpty(user->username) && !QZUtils::isStringNullOrEmpty(user->subdomain);
}

std::optional<std::string> QZGetSSOInfoRequest::getURLString() {
  if (!isValidRequest()) return std::nullopt;
  return anonymousURLString(*this, kPathAnon);
}

std::optional<QZParameters> QZGetSSOInfoRequest::getHeaders() {
  if (!isValidRequest()) return std::nullopt;
  QZParameters p;
  p.set("op", "getssoinfo");
  p.set("fmt", "json");
  p.set("username", urlEncoded(*user->username));
  p.set("subdomain", *user->subdomain);
  if (extended) p.set("extended", *extended ? "true" : "false");
  return p;
}

std::any QZGetSSOInfoRequest::parseResponseFromJSONValue(const nlohmann::json& value) {
  if (!value.is_array()) return {};
  return value;
}

}  // namespace qz
