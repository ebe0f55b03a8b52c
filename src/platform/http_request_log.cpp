#include "platform/http_request_log.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>

#include "platform/localized_strings.h"

namespace platform {

std::string localizedStringForStatusCode(long statusCode) {
  static const std::map<long, const char*> phrases = {
      {100, "continue"}, {101, "switching protocols"}, {200, "no error"}, {201, "created"},
      {202, "accepted"}, {203, "non-authoritative information"}, {204, "no content"}, {205, "reset content"},
      {206, "partial content"}, {300, "multiple choices"}, {301, "moved permanently"}, {302, "found"},
      {303, "see other"}, {304, "not modified"}, {305, "needs proxy"}, {307, "redirected"},
      {308, "permanent redirect"}, {400, "bad request"}, {401, "unauthorized"}, {402, "payment required"},
      {403, "forbidden"}, {404, "not found"}, {405, "method not allowed"}, {406, "unacceptable"},
      {407, "proxy authentication required"}, {408, "request timed out"}, {409, "conflict"},
      {410, "no longer exists"}, {411, "length required"}, {412, "precondition failed"},
      {413, "request too large"}, {414, "requested URL too long"}, {415, "unsupported media type"},
      {416, "requested range not satisfiable"}, {417, "expectation failed"}, {429, "too many requests"},
      {500, "internal server error"}, {501, "unimplemented"}, {502, "bad gateway"},
      {503, "service unavailable"}, {504, "gateway timed out"}, {505, "unsupported version"},
  };
  auto it = phrases.find(statusCode);
  if (it != phrases.end()) return it->second;
  switch (statusCode / 100) {
    case 1: return "informational";
    case 2: return "success";
    case 3: return "redirected";
    case 4: return "client error";
    case 5: return "server error";
    default: return "unknown";
  }
}

}  // namespace platform

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool containsIgnoringCase(const std::string& text, const std::string& what) {
  return lower(text).find(lower(what)) != std::string::npos;
}

std::string tableKey(long statusCode, std::optional<long> subCode) {
  return "HTTP_" + std::to_string(statusCode) + "_SUBERR_" +
         std::to_string(subCode.value_or(HTTPRequestLogManager::kNotFound));
}

std::string field(const char* name, const std::string& value) { return std::string(name) + "=\"" + value + "\" "; }

}  // namespace

std::optional<long> HTTPRequestLogManager::subCodeForStatusCode(long statusCode,
                                                                const std::optional<std::string>& response) {
  if (statusCode == 302 || statusCode == 480 || statusCode == 504) return 0;
  if (statusCode != 500 || !response) return std::nullopt;
  static const std::string phrase = "internal server error";
  size_t at = lower(*response).find(phrase);
  if (at == std::string::npos) return std::nullopt;
  size_t i = at + phrase.size();
  while (i < response->size() && std::isspace(static_cast<unsigned char>((*response)[i]))) ++i;
  size_t start = i;
  if (i < response->size() && ((*response)[i] == '-' || (*response)[i] == '+')) ++i;
  size_t digits = i;
  while (i < response->size() && std::isdigit(static_cast<unsigned char>((*response)[i]))) ++i;
  if (i == digits) return std::nullopt;
  std::string number = response->substr(start, i - start);
  errno = 0;
  long value = std::strtol(number.c_str(), nullptr, 10);
  // Out of range saturates, as the platform's scanner does.
  return value;
}

std::string HTTPRequestLogManager::descriptionForStatusCode(long statusCode, std::optional<long> subCode) {
  if (statusCode == 480 || statusCode == 500 || statusCode == 504)
    return platform::localizedString(tableKey(statusCode, subCode), kTable, "No description");
  return platform::localizedStringForStatusCode(statusCode);
}

bool HTTPRequestLogManager::isRecommendationRequiredForStatusCode(long statusCode,
                                                                  const std::optional<std::string>& requestURL,
                                                                  const platform::HeaderList& headers) {
  if (statusCode == 500 || statusCode == 504) return true;
  if (!requestURL) return false;
  if (statusCode == 480) return containsIgnoringCase(*requestURL, "/cgi/setclient?");
  if (statusCode == 302 && !headers.empty() && containsIgnoringCase(*requestURL, "/cgi/login")) {
    std::vector<std::string> setCookies;
    for (const auto& [name, value] : headers)
      if (lower(name) == "set-cookie") setCookies.push_back(value);
    platform::CookieStore jar;
    jar.storeFromResponse(*requestURL, setCookies);
    for (const auto& c : jar.cookiesForUrl(*requestURL))
      if (c.name == "TGW_VPNERR") return true;
  }
  return false;
}

std::string HTTPRequestLogManager::recommendationForStatusCode(long statusCode, std::optional<long> subCode) {
  return platform::localizedString(tableKey(statusCode, subCode) + "_RECOM", kTable, "No recommendations");
}

std::string HTTPRequestLogManager::messageForStatusCode(long statusCode, std::optional<long> subCode,
                                                        bool recomFlag) {
  std::string line = field("Status-code", std::to_string(statusCode));
  if (statusCode == 500 && subCode) line += field("Sub-error-code", std::to_string(*subCode));
  line += field("Description", descriptionForStatusCode(statusCode, subCode));
  if (recomFlag && subCode) line += "Recommendations={\n" + recommendationForStatusCode(statusCode, subCode) + "\n}";
  return line;
}

std::string HTTPRequestLogManager::messageForURL(const std::optional<std::string>& url, long statusCode,
                                                 const std::optional<std::vector<uint8_t>>& responseData,
                                                 const platform::HeaderList& headers) {
  if (!url) return {};
  std::optional<std::string> response;
  if (responseData) response.emplace(responseData->begin(), responseData->end());
  std::optional<long> subCode = subCodeForStatusCode(statusCode, response);
  bool recom = subCode && isRecommendationRequiredForStatusCode(statusCode, url, headers);
  return field("Type", "HTTPResponse") + field("URL", *url) + messageForStatusCode(statusCode, subCode, recom);
}

std::string HTTPRequestLogManager::messageForError(const base::Error* error) {
  std::string line = field("Type", "Error");
  if (!error) return line;
  if (error->domain == platform::kUrlErrorDomain) {
    auto it = error->userInfo.find(platform::kErrorFailingUrlStringKey);
    std::string url;
    if (it != error->userInfo.end())
      if (auto* s = std::any_cast<std::string>(&it->second)) url = *s;
    line += field("URL", url);
  }
  return line + "Status-code=\"" + std::to_string(error->code) + "\" Description=\"" + error->description() + "\"";
}

std::string HTTPRequestLogManager::genericMessageForString(const std::optional<std::string>& text) {
  return field("Type", "Generic") + text.value_or("");
}
