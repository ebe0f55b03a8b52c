#include "auth/token/ds_util.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "auth/net/async_http.h"
#include "auth/store_access.h"
#include "auth/token/gateway_route.h"
#include "auth/token/orvane_auth_challenge.h"
#include "auth/token/xml_support.h"
#include "base/percent.h"
#include "runtime/log/orv_log.h"

#define DSUTIL_LOG(level, ...) OrvLog("DSUtil.m", level, 1, __FILE__, __func__, __LINE__, __VA_ARGS__)

namespace {

constexpr const char* kRoamingAccountsType = "application/vnd.orvane.roamingaccounts+xml";
constexpr uint32_t kProbeTimeoutMs = 10000;

std::string trimmed(const std::string& s) {
  constexpr const char* kSpace = " \t\r\n\f\v";
  auto b = s.find_first_not_of(kSpace);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

std::string asciiLower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// What a URL parser takes: printable ASCII of the URL character set, escapes
// of two hexadecimal digits, at most one "#".
bool isUrlText(const std::string& s) {
  if (s.empty()) return false;
  static constexpr std::string_view kAllowed = "-._~:/?#[]@!$&'()*+,;=%";
  int hashes = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    bool alnum = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    if (!alnum && (c >= 0x80 || kAllowed.find(char(c)) == std::string_view::npos)) return false;
    if (c == '#' && ++hashes > 1) return false;
    if (c == '%' && (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
                     !std::isxdigit(static_cast<unsigned char>(s[i + 2]))))
      return false;
  }
  return true;
}

bool isScheme(const std::string& s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

// "%23" and "%3F" (either case) back to "#" and "?".
std::string unescapeMarks(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      char a = s[i + 1], b = char(s[i + 2] | 0x20);
      if (a == '2' && b == '3') {
        out += '#';
        i += 2;
        continue;
      }
      if (a == '3' && b == 'f') {
        out += '?';
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::string mediaType(const platform::UrlResponse& r) {
  auto v = r.header("Content-Type").value_or("");
  return trimmed(v.substr(0, v.find(';')));
}

std::string upToZero(const std::string& s) { return s.substr(0, std::strlen(s.c_str())); }

}  // namespace

int DSUtil::credentailTypeEnumWithString(const std::string& name) {
  static const std::map<std::string, int> kTypes = {
      {"none", 0},           {"username", 1},        {"password", 2},          {"passwordone", 2},
      {"newpassword", 3},    {"pin", 4},             {"domain", 5},            {"textcredential", 6},
      {"savecredential", 7}, {"x509", 8},            {"RSApasscode", 9},       {"RSAnextpasscode", 10},
      {"RSAnexttokencode", 11}, {"RSApin", 12},
  };
  auto it = kTypes.find(name);
  return it == kTypes.end() ? 0 : it->second;
}

std::map<std::string, std::string> DSUtil::parsePairs(const std::string& text) {
  std::map<std::string, std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    start = comma == std::string::npos ? text.size() + 1 : comma + 1;
    auto eq = item.find('=');
    if (eq == std::string::npos) {
      DSUTIL_LOG(2, "ERROR: key is nil.");
      continue;
    }
    std::string value = trimmed(item.substr(eq + 1));
    std::erase_if(value, [](char c) { return c == '"' || c == '\''; });
    out[trimmed(item.substr(0, eq))] = std::move(value);
  }
  return out;
}

std::string DSUtil::pairsWithDictionary(const std::map<std::string, std::string>& pairs) {
  std::string out;
  for (auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    out += key + "=" + base::percentEscape(value, "-._");
  }
  return out;
}

std::optional<std::string> DSUtil::elementContentWithLocalName(const std::string& localName,
                                                              const std::optional<std::string>& uri,
                                                              const _xmlNode* parentElement) {
  if (!parentElement) return std::nullopt;
  for (const xmlNode* n = parentElement->children; n; n = n->next) {
    if (!token_xml::isElement(n, localName.c_str())) continue;
    if (uri) {
      const char* href = n->ns && n->ns->href ? reinterpret_cast<const char*>(n->ns->href) : nullptr;
      if (!href || *uri != href) continue;
    }
    return token_xml::content(n);
  }
  return std::nullopt;
}

std::optional<std::string> DSUtil::baseURLWithURL(const std::string& url) {
  auto parts = platform::splitUrl(url);
  if (!parts || parts->scheme.empty() || parts->host.empty()) return std::nullopt;
  bool ipv6 = parts->host.find(':') != std::string::npos;
  std::string base = parts->scheme + "://" + (ipv6 ? "[" + parts->host + "]" : parts->host);
  if (parts->port) base += ":" + std::to_string(*parts->port);
  return base;
}

std::optional<bool> DSUtil::contentTypeBeginsWith(const std::optional<platform::UrlResponse>& response,
                                                  const std::string& type) {
  auto value = response ? response->header("Content-Type") : std::nullopt;
  if (!value) return std::nullopt;
  return value->starts_with(type);
}

void DSUtil::deleteCookiesWithURL(const std::optional<std::string>& url) {
  if (!url || !platform::splitUrl(*url)) return;
  AsyncHTTP::sharedSession().cookies().deleteCookiesForUrl(*url);
}

std::shared_ptr<OrvaneAuthChallenge> DSUtil::authChallengeWithServiceURL(const std::string& serviceURL,
                                                                        bool ignoreCertErrors, bool* kqSessionTimedOut,
                                                                        std::optional<base::Error>* error,
                                                                        std::optional<std::string>* accounts) {
  if (kqSessionTimedOut) *kqSessionTimedOut = false;
  if (error) error->reset();
  if (accounts) accounts->reset();

  auto url = gateway_route::translatedURLWithDirectURL(serviceURL);
  if (!url) {
    DSUTIL_LOG(2, "ERROR: no gateway to reach %@.", serviceURL.c_str());
    return nullptr;
  }
  platform::UrlRequest request;
  request.url = *url;
  request.timeoutMs = kProbeTimeoutMs;
  auto store = lastUsedStoreOfManager();
  auto http = AsyncHTTP::asyncHTTPWithRedirect(true, store.get());
  http->issueRequest(request, ignoreCertErrors);
  if (error && http->error()) {
    DSUTIL_LOG(2, "ERROR: From http request: %@.", http->error()->description().c_str());
    *error = http->error();
    return nullptr;
  }
  long status = http->statusCode();
  if (status != 200 && status != 401) {
    request.method = "POST";
    static constexpr std::string_view kDummy = "http://dummy";
    request.body.assign(kDummy.begin(), kDummy.end());
    http->issueRequest(request, ignoreCertErrors);
    status = http->statusCode();
  }
  if (status == 401) return OrvaneAuthChallenge::authChallengeWithResponse(http->response(), serviceURL);
  if (status != 200) return nullptr;

  std::string body = http->dataAsString();
  if (accounts && strcasecmp(mediaType(*http->response()).c_str(), kRoamingAccountsType) == 0) *accounts = body;
  if (store && storeAccess().noteProbePage && storeAccess().noteProbePage(*store, body) && kqSessionTimedOut)
    *kqSessionTimedOut = true;
  return nullptr;
}

std::string DSUtil::canonicalizeURL(const std::string& url) {
  std::string head = url, rest;
  if (auto sep = url.find("://"); sep != std::string::npos) {
    if (auto slash = url.find('/', sep + 3); slash != std::string::npos) {
      head = url.substr(0, slash);
      rest = url.substr(slash);
    }
  }
  head = asciiLower(head);
  bool http = head.starts_with("http://"), https = head.starts_with("https://");
  if (http || https) {
    auto colon = head.rfind(':');
    if (colon != std::string::npos && colon >= 6) {
      std::string port = head.substr(colon + 1);
      bool digits = !port.empty() && port.size() <= 5 &&
                    port.find_first_not_of("0123456789") == std::string::npos;
      int number = digits ? std::stoi(port) : -1;
      if ((http && number == 80) || (https && number == 443)) head.erase(colon);
    }
  }
  std::string joined = head + rest;
  std::string text = base::percentDecodeUtf8(joined).value_or(joined);
  if (isUrlText(text)) {
    // A bare authority gets the root path; the "/" goes before any query or fragment.
    if (auto sep = text.find("://"); sep != std::string::npos && isScheme(text.substr(0, sep))) {
      auto end = text.find_first_of("/?#", sep + 3);
      if (end == std::string::npos)
        text += '/';
      else if (text[end] != '/')
        text.insert(end, "/");
    }
    text = unescapeMarks(text);
  }
  DSUTIL_LOG(6, "Org String=%@, CanonicalizedStr=%@", url.c_str(), text.c_str());
  return text;
}

std::string DSUtil::sha1HashString(const std::string& text, const std::string& salt) {
  std::string key = upToZero(salt), message = upToZero(text);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  static const unsigned char kEmpty = 0;
  if (!HMAC(EVP_sha1(), key.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(key.data()), int(key.size()),
            message.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest,
            &length))
    return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}
