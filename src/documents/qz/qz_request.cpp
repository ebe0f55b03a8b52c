/*
 * Supplies what the service requests share: ordered parameters, the URL with its query, the form
 * body, the auth id and the basic validity check. Subclasses provide getHeaders(), and
 * getURLStringWithPath() calls it through getQueryString(), so a getHeaders() override must not
 * ask for the URL in turn. Form pairs are encoded when stored and only joined when the body is
 * read.
 */
#include "documents/qz/qz_request.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include <unicode/timezone.h>
#include <unicode/ucal.h>

#include "documents/qz/qz_connection.h"
#include "documents/qz/qz_logon_records.h"
#include "documents/qz/qz_utils.h"

namespace qz {

void QZParameters::set(const std::string& key, const std::string& value) {
  for (auto& p : pairs_)
    if (p.first == key) {
      p.second = value;
      return;
    }
  pairs_.emplace_back(key, value);
}

std::optional<std::string> QZParameters::get(const std::string& key) const {
  for (const auto& p : pairs_)
    if (p.first == key) return p.second;
  return std::nullopt;
}

bool isSecretParameter(const std::string& key) {
  std::string k = key;
  // The cast matters: tolower() is undefined for negative values, which a plain char above 0x7F
  // can have.
  for (char& c : k) c = char(std::tolower(static_cast<unsigned char>(c)));
  return k == "password" || k == "authid" || k == "samlresponse" || k == "samltoken" || k == "encauth" ||
         k == "token";
}

QZAPIRequest::QZAPIRequest() = default;

// A proxy URL is used exactly as given, without path or query. Otherwise urlHost wins; failing
// that, the host is the user's subdomain plus a control plane, taken from the request first, then
// from the global value if it overrides or the user has none, and last from the user.
std::string QZAPIRequest::getURLStringWithPath(const std::string& path) {
  if (proxyURL) return *proxyURL;
  std::string host;
  if (urlHost && !urlHost->empty()) {
    host = *urlHost;
  } else {
    std::string plane;
    if (controlPlane && !controlPlane->empty()) {
      plane = *controlPlane;
    } else if (QZAPIConnection::shouldOverrideControlPlane() || !user || !user->apiControlPlane ||
               user->apiControlPlane->empty()) {
      plane = QZAPIConnection::getControlPlane();
    } else {
      plane = *user->apiControlPlane;
    }
    host = (user ? user->subdomain.value_or("") : std::string()) + "." + plane;
  }
  std::string url = "https://" + host + path;
  int setting = QZAPIFramework::sharedFramework().parameterLocationSetting;
  if (setting == 1 || setting == 2) url += getQueryString().value_or("");
  return url;
}

std::optional<std::string> QZAPIRequest::getQueryString() {
  auto params = getHeaders();
  if (!params) return std::nullopt;
  std::string out;
  for (const auto& [k, v] : params->pairs()) {
    // Skipped before the separator is added, so a secret in first place does not leave the query
    // starting with "&".
    if (isSecretParameter(k)) continue;
    out += out.empty() ? "?" : "&";
    out += k + "=" + queryValueEncodedOnce(v);
  }
  return out;
}

void QZAPIRequest::setPostFormValue(const std::optional<std::string>& value, const std::optional<std::string>& key) {
  if (!value || !key) return;
  if (!postFormKVPairs) {
    postFormKVPairs.emplace();
    // Only the first pair switches the method to POST; a method set after that survives further
    // pairs.
    httpMethod = "POST";
  }
  postFormKVPairs->set(urlEncoded(*key), urlEncoded(*value));
}

std::optional<std::vector<uint8_t>> QZAPIRequest::getFormData() {
  if (!postFormKVPairs) return std::nullopt;
  std::string text;
  for (const auto& [k, v] : postFormKVPairs->pairs()) {
    if (!text.empty()) text += "&";
    text += k + "=" + v;
  }
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Behind a proxy, the auth id stored in the session for that proxy URL is preferred. Any gap in
// that look-up falls back to the user's own id, and then to an empty string.
std::string QZAPIRequest::getAuthID() const {
  if (!user) return {};
  if (proxyURL && user->session) {
    auto it = user->session->find(kProxyAuthInfo);
    if (it != user->session->end()) {
      auto info = it->second.find(*proxyURL);
      if (info != it->second.end() && info->second && info->second->authID) return *info->second->authID;
    }
  }
  return user->authid.value_or("");
}

std::optional<std::string> QZAPIRequest::getTimeZoneParameter() const {
  if (!timeZone) return std::nullopt;
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(*timeZone)));
  if (!zone) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  int32_t raw = 0, dst = 0;
  zone->getOffset(ucal_getNow(), false, raw, dst, status);
  if (U_FAILURE(status)) return std::nullopt;
  // Evaluated left to right: one hour east is 3600000 ms, then 3600 s, then "216000".
  return std::to_string((int64_t(raw) + dst) / 1000 * 60);
}

bool QZAPIRequest::isValidRequest() {
  if (!user) return false;
  // With an explicit host no subdomain is needed to build the URL, so a user name is enough.
  if (urlHost && !urlHost->empty()) return user->username.has_value();
  return user->isValidLogin();
}

}  // namespace qz
