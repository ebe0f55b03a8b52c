#include "auth/token/orvane_auth_challenge.h"

#include <strings.h>

#include "auth/token/ds_util.h"
#include "base/log_masking.h"
#include "runtime/log/orv_log.h"

#define CHALLENGE_LOG(level, ...) OrvLog("OrvaneAuthChallenge.m", level, 1, __FILE__, __func__, __LINE__, __VA_ARGS__)

namespace {

constexpr const char* kScheme = "OrvaneAuth";

std::string responseText(const platform::UrlResponse& r) {
  std::string text = "status " + std::to_string(r.statusCode) + ", url " + r.url;
  for (auto& [k, v] : r.headers) text += "\n    " + k + ": " + v;
  return text;
}

}  // namespace

std::shared_ptr<OrvaneAuthChallenge> OrvaneAuthChallenge::authChallengeWithResponse(
    const std::optional<platform::UrlResponse>& response, const Text& serviceURL) {
  if (!response) {
    CHALLENGE_LOG(2, "ERROR: Tried to create Orvane Auth Challenge from response with status code %lu.", 0ul);
    return nullptr;
  }
  if (OrvLogGetLogLevel() >= 6)
    CHALLENGE_LOG(6, "response: %@.", LoggingUtilities::fixString(std::string_view(responseText(*response))).c_str());
  if (response->statusCode != 401) {
    CHALLENGE_LOG(2, "ERROR: Tried to create Orvane Auth Challenge from response with status code %lu.",
                  static_cast<unsigned long>(response->statusCode));
    return nullptr;
  }
  // Several headers of one name read as one value, as the platform's header table gives them.
  std::optional<std::string> header;
  for (auto& [name, value] : response->headers) {
    if (strcasecmp(name.c_str(), "WWW-Authenticate") == 0) header = header ? *header + ", " + value : value;
  }
  if (!header || header->find(kScheme) == std::string::npos) return nullptr;
  auto challenge = initWithChallangeString(*header, serviceURL);
  if (!challenge) CHALLENGE_LOG(2, "ERROR: Failed to create challenge object from response.");
  return challenge;
}

std::shared_ptr<OrvaneAuthChallenge> OrvaneAuthChallenge::initWithChallangeString(const std::string& challenge,
                                                                                   const Text& serviceURL) {
  if (!isOrvaneAuthChallenge(challenge)) return nullptr;
  auto pairs = DSUtil::parsePairs(challengeKeyValuePairs(challenge));
  // Nothing after the scheme name that reads as an item: no challenge to answer.
  if (pairs.empty()) return nullptr;
  auto c = std::make_shared<OrvaneAuthChallenge>();
  auto get = [&](const char* key) -> Text {
    auto it = pairs.find(key);
    return it == pairs.end() ? Text() : Text(it->second);
  };
  c->realm = get("realm");
  c->locations = locationsWithChallengeData(pairs);
  c->reason = get("reason");
  c->serviceRootHint = get("serviceroot-hint");
  c->requestTokenTemplate = get("reqtokentemplate");
  if (serviceURL && platform::splitUrl(*serviceURL)) c->requestUrl = serviceURL;
  return c;
}

bool OrvaneAuthChallenge::isOrvaneAuthChallenge(const Text& text) {
  return !text || text->find(kScheme) != std::string::npos;
}

std::string OrvaneAuthChallenge::challengeKeyValuePairs(const std::string& text) {
  auto at = text.find(kScheme);
  return at == std::string::npos ? std::string() : text.substr(at + std::char_traits<char>::length(kScheme));
}

std::optional<std::vector<std::string>> OrvaneAuthChallenge::locationsWithChallengeData(
    const std::map<std::string, std::string>& data) {
  auto it = data.find("locations");
  if (it == data.end()) return std::nullopt;
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    auto bar = it->second.find('|', start);
    out.push_back(it->second.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return out;
}

std::string OrvaneAuthChallenge::description() const {
  std::string text = "OrvaneAuthChallenge realm: " + realm.value_or("(none)") + ", locations:";
  if (locations)
    for (auto& l : *locations) text += " " + l;
  else
    text += " (none)";
  text += ", requestUrl: " + requestUrl.value_or("(none)") + ", reason: " + reason.value_or("(none)") +
          ", serviceRootHint: " + serviceRootHint.value_or("(none)") +
          ", requestTokenTemplate: " + requestTokenTemplate.value_or("(none)");
  return text;
}
