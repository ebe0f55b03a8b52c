#pragma once
// Small routines of the token protocol: the challenge probe of a service
// URL, key-value lists and form encoding, the credential types of login
// forms, the canonical URL under which primary tokens are kept, cookie
// deletion and the keyed SHA-1 digest of the device token.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/url_loading.h"

class OrvaneAuthChallenge;
struct _xmlNode;

class DSUtil {
 public:
  // Credential-type name → number ("none" 0 … "RSApin" 12); unknown names,
  // case included, give 0.
  static int credentailTypeEnumWithString(const std::string& name);

  // "k=v" items split at every "," (quotes do not protect a comma); keys and
  // values trimmed, every quote removed from values; items without "=" are
  // skipped; a later key replaces an earlier one.
  static std::map<std::string, std::string> parsePairs(const std::string& text);
  // "k=v&…" with the values percent-escaped except ASCII letters, digits and "-._".
  static std::string pairsWithDictionary(const std::map<std::string, std::string>& pairs);

  // The text content of the first direct child element of parent with that
  // local name in that namespace; with no URI the local name alone decides.
  // None when there is none.
  static std::optional<std::string> elementContentWithLocalName(const std::string& localName,
                                                                const std::optional<std::string>& uri,
                                                                const _xmlNode* parentElement);

  // "scheme://host[:port]" of a URL (the port only when written); none for
  // a text that is no URL with a host.
  static std::optional<std::string> baseURLWithURL(const std::string& url);
  // Whether the response's "Content-Type" begins with type; none when the
  // response has no "Content-Type".
  static std::optional<bool> contentTypeBeginsWith(const std::optional<platform::UrlResponse>& response,
                                                   const std::string& type);

  // Removes from the shared cookie store every cookie a request to url would carry.
  static void deleteCookiesWithURL(const std::optional<std::string>& url);

  // Probes the service for its challenge: a GET (translated for the current
  // gateway, 10 s, through the last used store), again as a POST when the
  // answer is neither 200 nor 401. A 200 is no challenge: it may carry the
  // roaming accounts, and a legacy gateway's logon page sets
  // kqSessionTimedOut. A transport failure reaches error when asked for.
  static std::shared_ptr<OrvaneAuthChallenge> authChallengeWithServiceURL(
      const std::string& serviceURL, bool ignoreCertErrors, bool* kqSessionTimedOut,
      std::optional<base::Error>* error, std::optional<std::string>* accounts = nullptr);

  // The key of a primary token: scheme and host lower-cased, the default
  // port of http/https dropped, escapes undone, a bare host given "/".
  static std::string canonicalizeURL(const std::string& url);

  // HMAC-SHA1 of text under salt (UTF-8, each up to its first zero byte),
  // 40 lower-case hexadecimal digits.
  static std::string sha1HashString(const std::string& text, const std::string& salt);
};
