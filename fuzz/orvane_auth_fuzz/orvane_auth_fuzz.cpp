// Challenge headers, key-value lists and URLs from the network: the challenge
// grammar through the response path the probe uses, the pair parser, and the
// canonical form of token-service URLs, which must be stable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "auth/token/ds_util.h"
#include "auth/token/orvane_auth_challenge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  platform::UrlResponse response;
  response.statusCode = 401;
  response.headers = {{"WWW-Authenticate", text}};
  auto challenge = OrvaneAuthChallenge::authChallengeWithResponse(response, "https://store.example/Resources");
  if (challenge && text.find("OrvaneAuth") == std::string::npos) std::abort();
  if (challenge) {
    (void)challenge->description();
    if (challenge->locations && challenge->locations->empty()) std::abort();  // a value splits into one or more
  }

  for (auto& [key, value] : DSUtil::parsePairs(text)) {
    if (value.find_first_of("\"'") != std::string::npos) std::abort();  // quotes never survive
    (void)key;
  }
  (void)DSUtil::pairsWithDictionary(DSUtil::parsePairs(text));

  auto canonical = DSUtil::canonicalizeURL(text);
  (void)DSUtil::canonicalizeURL(canonical);
  return 0;
}
