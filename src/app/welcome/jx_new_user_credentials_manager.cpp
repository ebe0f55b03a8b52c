#include "app/welcome/jx_new_user_credentials_manager.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <vector>

#include "app/app_log.h"
#include "app/web/web_app_launcher.h"
#include "auth/net/async_http.h"
#include "base/base64.h"
#include "base/split.h"
#include "base/utf.h"
#include "platform/host_prefs.h"
#include "platform/main_loop.h"
#include "platform/url_loading.h"

namespace demoreg {

namespace {

std::optional<std::string> setting(const char* key) {
  std::string v = platform::HostPrefs::standard().string(key);
  if (v.empty()) return std::nullopt;
  return v;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::optional<std::string> registrationHost() {
  auto host = setting(kHostKey);
  // A host (and port) only: anything that would start a path or a query is refused.
  if (host && host->find_first_of("/?#@ ") != std::string::npos) return std::nullopt;
  return host;
}

std::optional<std::string> demoStoreAddress() {
  auto a = setting(kStoreAddressKey);
  if (a && a->rfind("https://", 0) != 0) return std::nullopt;
  return a;
}

std::optional<Key> registrationKey() {
  auto hex = setting(kKeyKey);
  if (!hex || hex->size() != 64) return std::nullopt;
  Key k{};
  for (size_t i = 0; i < k.size(); ++i) {
    int hi = hexValue((*hex)[2 * i]), lo = hexValue((*hex)[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    k[i] = uint8_t(hi << 4 | lo);
  }
  return k;
}

Reply parseReply(std::span<const uint8_t> body) {
  Reply r;
  std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  // Text that is not UTF-8 reads as no text at all.
  if (!base::isValidUtf8(text)) text = {};
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  // The domain stays as the service's clients set it; the alert reads the
  // text itself, not "<text> error 0".
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') {
    r.error = base::Error(kInvalidReply, 0, kInvalidReply);
    return r;
  }
  // Every leading and trailing brace goes, as the service's clients trim them.
  while (!text.empty() && (text.front() == '{' || text.front() == '}')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '{' || text.back() == '}')) text.remove_suffix(1);
  std::string flat;
  flat.reserve(text.size());
  for (char c : text)
    if (c != '"') flat += c;
  for (const auto& field : base::splitAt(flat, ',')) {
    auto parts = base::splitAt(field, ':');
    if (parts.size() == 2) r.entries[parts[0]] = parts[1];
  }
  if (auto e = r.entries.find("error"); e != r.entries.end() && !e->second.empty())
    r.error = base::Error(e->second, 0, e->second);
  return r;
}

std::string maskedQuery(std::string_view url) {
  size_t q = url.find('?');
  if (q == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, q + 1));
  bool first = true;
  for (std::string_view field : base::splitAt(url.substr(q + 1), '&')) {
    if (!first) out += '&';
    first = false;
    size_t eq = field.find('=');
    out += field.substr(0, eq);
    if (eq != std::string_view::npos) out += "=*";
  }
  return out;
}

}  // namespace demoreg

JXNewUserCredentialsManager::JXNewUserCredentialsManager() = default;

JXNewUserCredentialsManager::~JXNewUserCredentialsManager() {
  *alive_ = false;
  delegate = nullptr;
  cancelRegistration();
}

std::string JXNewUserCredentialsManager::generateSha256(const std::string& email, const demoreg::Key& key) {
  std::vector<uint8_t> bytes(email.begin(), email.end());
  bytes.insert(bytes.end(), key.begin(), key.end());
  uint8_t digest[SHA256_DIGEST_LENGTH];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  // The service reads the digest as a zero-terminated string.
  size_t kept = 0;
  while (kept < sizeof digest && digest[kept] != 0) ++kept;
  return base::base64Encode(std::span<const uint8_t>(digest, kept));
}

std::optional<std::string> JXNewUserCredentialsManager::requestURL(const std::string& host, const std::string& firstName,
                                                                   const std::string& lastName,
                                                                   const std::string& email, const demoreg::Key& key) {
  auto f = URLEncodedString(firstName), l = URLEncodedString(lastName), e = URLEncodedString(email);
  if (!f || !l || !e) return std::nullopt;
  auto id = URLEncodedString(generateSha256(email, key));
  return "https://" + host + "/registeruser?fname=" + *f + "&lname=" + *l + "&email=" + *e + "&confirmemail=" + *e +
         "&id=" + *id;
}

void JXNewUserCredentialsManager::fail(base::Error e) {
  // Reported from the loop, as a reply would be: the caller finishes its own step first.
  platform::MainLoop::main().post([this, alive = std::weak_ptr<bool>(alive_), e = std::move(e)] {
    if (auto a = alive.lock(); a && *a && delegate) delegate->registrationFailedWithError(e);
  });
}

void JXNewUserCredentialsManager::registerNewuser(const std::string& firstName, const std::string& lastName,
                                                  const std::string& email) {
  auto host = demoreg::registrationHost();
  auto key = demoreg::registrationKey();
  if (!host || !key || !demoreg::demoStoreAddress()) {
    APP_LOG(3, "Demo registration: its host, key or demo store address is not set.");
    fail(base::Error(demoreg::kNotConfigured, 0, demoreg::kNotConfigured));
    return;
  }
  auto url = requestURL(*host, firstName, lastName, email, *key);
  if (!url) {
    fail(base::Error(demoreg::kInvalidReply, 0, demoreg::kInvalidReply));
    return;
  }
  APP_LOG(6, "Demo registration request: %s.", demoreg::maskedQuery(*url).c_str());
  if (!session_) {
    platform::UrlSessionConfiguration cfg;
    cfg.delegateLoop = &platform::MainLoop::main();
    cfg.extraCaFiles = AsyncHTTP::extraTrustAnchors();
    session_ = std::make_unique<platform::UrlSession>(cfg, nullptr);
  }
  platform::UrlRequest req;
  req.url = *url;
  req.method = "POST";
  req.handleCookies = false;
  // A new request replaces the running one; what the old one answers is not ours any more.
  uint64_t generation = ++generation_;
  regConnection_ = session_->dataTask(req, [this, alive = std::weak_ptr<bool>(alive_), generation](
                                               const platform::UrlResponse&, const std::vector<uint8_t>& body,
                                               const std::optional<base::Error>& error) {
    auto a = alive.lock();
    if (!a || !*a || generation != generation_) return;
    regConnection_ = nullptr;
    finished(body, error);
  });
  regConnection_->resume();
}

void JXNewUserCredentialsManager::cancelRegistration() {
  ++generation_;
  auto t = std::move(regConnection_);
  regConnection_ = nullptr;
  if (t) t->cancel();
}

void JXNewUserCredentialsManager::finished(const std::vector<uint8_t>& body, const std::optional<base::Error>& error) {
  if (!delegate) return;
  if (error) {
    delegate->registrationFailedWithError(*error);
    return;
  }
  auto reply = demoreg::parseReply(body);
  if (reply.error)
    delegate->registrationFailedWithError(*reply.error);
  else
    delegate->regManagerDidRecieveCredentials(reply.entries);
}
