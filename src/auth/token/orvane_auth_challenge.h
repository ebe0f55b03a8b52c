#pragma once
// The "OrvaneAuth" challenge a protected store-services resource answers
// with (401, "WWW-Authenticate"): the realm, the token services' locations
// and the optional hints.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/url_loading.h"

class OrvaneAuthChallenge {
 public:
  using Text = std::optional<std::string>;

  // init: every field empty.
  OrvaneAuthChallenge() = default;

  // A challenge only from a 401 whose "WWW-Authenticate" value (all such
  // headers, joined by ", ") contains "OrvaneAuth" and parses.
  static std::shared_ptr<OrvaneAuthChallenge> authChallengeWithResponse(
      const std::optional<platform::UrlResponse>& response, const Text& serviceURL);
  // None when the text lacks "OrvaneAuth" or yields no key-value item.
  static std::shared_ptr<OrvaneAuthChallenge> initWithChallangeString(const std::string& challenge,
                                                                      const Text& serviceURL);
  // Case-sensitive; a missing text counts as a challenge.
  static bool isOrvaneAuthChallenge(const Text& text);
  // The text after the first "OrvaneAuth" (empty without one).
  static std::string challengeKeyValuePairs(const std::string& text);
  // The "locations" value split at every "|"; none without one.
  static std::optional<std::vector<std::string>> locationsWithChallengeData(
      const std::map<std::string, std::string>& data);

  std::string description() const;

  std::optional<std::vector<std::string>> locations;  // token-service URLs, in order
  Text realm;
  Text requestUrl;  // the service that answered with the challenge
  Text reason;
  Text serviceRootHint;
  Text requestTokenTemplate;
};
