/*
 * Carries single sign-on between a managed app and this application through URLs and an encrypted
 * pasteboard. The app's half sends a request URL with a fresh nonce, and handleUrlInWrappedApp
 * takes the answer only when that nonce comes back; the other half builds the answers. A key
 * exchange yields a store id and an encryption key, which are kept in memory and in the keychain
 * and marked complete by a preference flag. The pasteboard methods need both: the store id names
 * the board and the key seals its content. The getters take mu_, so no method may call one while
 * holding it.
 */
#include "ipc/orv_single_sign_on.h"

#include <openssl/rand.h>

#include <cctype>

#include "base/secure.h"
#include "ipc/helper_class_methods.h"
#include "ipc/mam_keychain.h"
#include "ipc/orv_encoder.h"
#include "ipc/wrap_lib_log.h"
#include "platform/device_environment.h"
#include "platform/host_prefs.h"
#include "platform/pasteboard.h"
#include "platform/url_opener.h"
#include "store/mobile_app_resource.h"
#include "store/store_manager.h"

namespace ipc {

namespace {

constexpr const char* kFirstTimeInitCompleteDefault = "FirstTimeInitComplete";
constexpr const char* kNonceDefault = "nonce";
constexpr const char* kStoreIDItem = "StoreID";
constexpr const char* kEncryptionKeyItem = "EncryptionKey";
// Exactly 64 characters, so the low six bits of a random number index it evenly. All of them are
// unreserved, so escapedString leaves a nonce unchanged.
constexpr const char* kNonceAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr size_t kNonceLength = 27;

// Guards the pointer below. The constructor runs with this lock held, so nothing it calls may ask
// for the shared object again.
std::mutex gSharedMu;
std::unique_ptr<OrvSingleSignOn> gShared;

bool isUnreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' ||
         c == '(' || c == ')';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The literal text "(null)" counts as missing, just like an empty value.
bool usable(const std::optional<std::string>& v) { return v && !v->empty() && *v != "(null)"; }

bool sameScheme(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  // Two empty schemes have equal length and no differing character, yet must not count as a match.
  return !a.empty();
}

// The scheme the store manager lists for the app, or none.
std::optional<std::string> registeredSchemeOfApp(const std::string& appId) {
  auto app = StoreManager::sharedStoreManager().mobileAppForAppID(appId);
  if (!app || !app->urlScheme) return std::nullopt;
  return app->urlScheme;
}

}  // namespace

// --- escaping --------------------------------------------------------------------------------------

std::string OrvSingleSignOn::escapedString(const std::optional<std::string>& text) {
  // A missing value becomes empty text, so the parameter still appears in the URL, as in
  // "store=&key=", and parseUrl reads it back as empty.
  if (!text) return {};
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Works on UTF-8 bytes, not characters: "é" becomes "%C3%A9" and a space "%20". The unsigned
  // type keeps c >> 4 within the 16 digits; a negative char would index before the table.
  for (unsigned char c : *text) {
    if (isUnreserved(c)) {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string OrvSingleSignOn::unescapedString(const std::string& text) {
  // One pass only: a second one would read an escaped "%24" as "$".
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist and be hexadecimal, otherwise the "%" is kept as plain text: "%41"
    // gives 4 * 16 + 1 = 65, "A", while "%4" at the end and "%zz" pass through unchanged. A "+" is
    // not turned into a space, which agrees with escapedString.
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::map<std::string, std::string> OrvSingleSignOn::parseUrl(const std::string& url) {
  std::map<std::string, std::string> out;
  size_t q = url.find('?');
  if (q == std::string::npos) return out;
  std::string query = url.substr(q + 1);
  // A fragment is not part of the query and would otherwise stick to the last value.
  size_t hash = query.find('#');
  if (hash != std::string::npos) query.resize(hash);
  size_t at = 0;
  // Items are cut at "&" and "=" before unescaping, so an escaped "%26" or "%3D" inside a value
  // cannot split it. When no "&" is left, amp becomes the query's size and at moves one past it,
  // which ends the loop.
  while (at <= query.size()) {
    size_t amp = query.find('&', at);
    if (amp == std::string::npos) amp = query.size();
    std::string item = query.substr(at, amp - at);
    // Doubled or trailing "&" produce empty items, which are skipped: "a=1&&b" gives a with "1"
    // and b with an empty value.
    if (!item.empty()) {
      size_t eq = item.find('=');
      // Without "=" eq is npos and substr takes the whole item as the name.
      std::string name = unescapedString(item.substr(0, eq));
      std::string value = eq == std::string::npos ? std::string() : unescapedString(item.substr(eq + 1));
      // A repeated name keeps its last value.
      out[name] = value;
    }
    at = amp + 1;
  }
  return out;
}

// --- the object ------------------------------------------------------------------------------------

OrvSingleSignOn& OrvSingleSignOn::sharedOrvSingleSignOn() {
  std::lock_guard<std::mutex> lock(gSharedMu);
  if (!gShared) gShared = std::make_unique<OrvSingleSignOn>();
  return *gShared;
}

// The new object is built from the preferences and the keychain, then the old one is destroyed, so
// references taken earlier must not be used afterwards.
void OrvSingleSignOn::resetForTesting() {
  std::lock_guard<std::mutex> lock(gSharedMu);
  gShared = std::make_unique<OrvSingleSignOn>();
}

// Restores the state of an earlier run. appId_ has to be set before the keychain is touched, since
// it is the account of both items, and mu_ must not be held here because getValueFromKCForKey
// takes it through appId().
OrvSingleSignOn::OrvSingleSignOn() {
  auto& env = platform::DeviceEnvironment::current();
  appName_ = env.infoValue(platform::bundle_key::kDisplayName);
  if (appName_.empty()) appName_ = env.infoValue(platform::bundle_key::kName);
  appId_ = HelperClassMethods::GetValueForKey("AppID").value_or(env.bundleIdentifier());
  // There is no break, so with several matching schemes the last one listed is used.
  for (auto& scheme : platform::UrlOpener::shared().registeredSchemes())
    if (scheme.rfind("com.orvane.sso", 0) == 0) urlScheme_ = scheme;
  auto& prefs = platform::HostPrefs::standard();
  firstTimeInitComplete_ = prefs.boolean(kFirstTimeInitCompleteDefault, false);
  // Restored so that an answer to a request sent before a restart can still be matched.
  nonce_ = prefs.string(kNonceDefault);
  if (firstTimeInitComplete_) {
    storeId_ = getValueFromKCForKey(kStoreIDItem);
    encryptionKey_ = getValueFromKCForKey(kEncryptionKeyItem);
  } else {
    // Without the completed flag, items left in the keychain are not adopted but removed, so that
    // a new key exchange starts from nothing.
    mamkeychain::remove(kStoreIDItem, appId_);
    mamkeychain::remove(kEncryptionKeyItem, appId_);
  }
  // A flag without both values would be of no use, so it is cleared in memory and in the
  // preferences, and isFirstTimeLaunch then answers true.
  if (!usable(storeId_) || !usable(encryptionKey_)) setFirstTimeInitComplete(false);
}

// This and the getters after it return a copy made under mu_, which the caller can use without the
// lock.
std::string OrvSingleSignOn::appName() const {
  std::lock_guard<std::mutex> lock(mu_);
  return appName_;
}
std::string OrvSingleSignOn::appId() const {
  std::lock_guard<std::mutex> lock(mu_);
  return appId_;
}
std::string OrvSingleSignOn::urlScheme() const {
  std::lock_guard<std::mutex> lock(mu_);
  return urlScheme_;
}
std::optional<std::string> OrvSingleSignOn::storeId() const {
  std::lock_guard<std::mutex> lock(mu_);
  return storeId_;
}
std::optional<std::string> OrvSingleSignOn::encryptionKey() const {
  std::lock_guard<std::mutex> lock(mu_);
  return encryptionKey_;
}
std::string OrvSingleSignOn::nonce() const {
  std::lock_guard<std::mutex> lock(mu_);
  return nonce_;
}
std::string OrvSingleSignOn::command() const {
  std::lock_guard<std::mutex> lock(mu_);
  return command_;
}

bool OrvSingleSignOn::openURL(const std::string& url) { return platform::UrlOpener::shared().openURL(url); }
bool OrvSingleSignOn::canOpenURL(const std::string& url) { return platform::UrlOpener::shared().canOpenURL(url); }

bool OrvSingleSignOn::isFirstTimeLaunch() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (!firstTimeInitComplete_) return true;
  // Missing values count here only when both are missing; the next line handles the text "(null)"
  // in either one.
  if (!storeId_ && !encryptionKey_) return true;
  return (storeId_ && *storeId_ == "(null)") || (encryptionKey_ && *encryptionKey_ == "(null)");
}

std::optional<std::string> OrvSingleSignOn::getValueFromKCForKey(const std::string& item) {
  auto found = mamkeychain::read(item, appId());
  if (!found.value) return std::nullopt;
  std::string text(found.value->begin(), found.value->end());
  // The keychain's buffer is wiped once copied; the returned text is the caller's to wipe, as
  // reacquire does with the key.
  base::secureWipe(*found.value);
  return text;
}

// Updates memory first, then the keychain. The inner block releases mu_ before appId() is called,
// because appId() locks the same non-recursive mutex and would otherwise deadlock.
void OrvSingleSignOn::setStoreId(const std::string& storeId) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    storeId_ = storeId;
  }
  mamkeychain::store(kStoreIDItem, appId(), std::vector<uint8_t>(storeId.begin(), storeId.end()));
}

void OrvSingleSignOn::setEncryptionKey(const std::string& key) {
  {
    // Same scoping as in setStoreId: the lock has to be gone before appId() below.
    std::lock_guard<std::mutex> lock(mu_);
    encryptionKey_ = key;
  }
  std::vector<uint8_t> bytes(key.begin(), key.end());
  mamkeychain::store(kEncryptionKeyItem, appId(), bytes);
  base::secureWipe(bytes);
}

void OrvSingleSignOn::setFirstTimeInitComplete(bool complete) {
  firstTimeInitComplete_ = complete;
  platform::HostPrefs::standard().setBool(kFirstTimeInitCompleteDefault, complete);
}

void OrvSingleSignOn::setKeyAndStore(const std::string& key, const std::string& store) {
  setStoreId(store);
  setEncryptionKey(key);
  // The flag goes last. If the process ends between the writes on a first exchange, the flag is
  // still unset and the next constructor removes the partial items.
  setFirstTimeInitComplete(true);
}

// Keeps only the newest nonce, so a new request makes the answer to an earlier one fail its check.
// If the random draw fails, the result is empty and the kept nonce does not change.
std::string OrvSingleSignOn::generateNonce() {
  std::string nonce;
  uint32_t draws[kNonceLength];
  if (RAND_bytes(reinterpret_cast<unsigned char*>(draws), sizeof draws) != 1) return {};
  // 64 divides the range of a 32-bit number, so each character is equally likely; 27 of them at
  // six bits carry 162 random bits.
  for (uint32_t d : draws) nonce += kNonceAlphabet[d & 63];
  {
    std::lock_guard<std::mutex> lock(mu_);
    nonce_ = nonce;
  }
  platform::HostPrefs::standard().setString(kNonceDefault, nonce);
  return nonce;
}

// --- requests (the managed app's half) -------------------------------------------------------------

bool OrvSingleSignOn::sendRequest(const std::string& command, const std::string& query) {
  // The command takes the host's place in the URL, where handleUrlInWrappedApp looks for it on the
  // way back. The query must arrive with its values already escaped.
  std::string url = std::string(kRequestScheme) + "://" + command + "?" + query;
  WrapLibLogWrite(1, kWrapLibSilent, nullptr, url);
  return openURL(url);
}

// First step of the exchange. True means only that the request URL was opened; the key and store
// come later in a "keyresponse" URL, with the key scrambled by the nonce sent here.
bool OrvSingleSignOn::doInitialKeyExchange() {
  if (!isPortivoInstalled()) return false;
  std::string nonce = generateNonce();
  return sendRequest("keyrequest", "urlscheme=" + escapedString(urlScheme()) + "&appid=" + escapedString(appId()) +
                                       "&nonce=" + escapedString(nonce));
}

bool OrvSingleSignOn::requestLogonWithReauth(bool reauth, bool enumerate) {
  if (!isPortivoInstalled()) return false;
  std::string nonce = generateNonce();
  // The query names the store and the scheme but no app id, which is why sendLogonResponse has to
  // find the app by its scheme.
  return sendRequest("logonrequest", "store=" + escapedString(storeId()) + "&urlscheme=" + escapedString(urlScheme()) +
                                         "&reauth=" + (reauth ? "1" : "0") + "&enum=" + (enumerate ? "1" : "0") +
                                         "&nonce=" + escapedString(nonce));
}

bool OrvSingleSignOn::requestUpgrade() {
  if (!isPortivoInstalled()) return false;
  std::string nonce = generateNonce();
  return sendRequest("upgraderequest", "store=" + escapedString(storeId()) + "&appid=" + escapedString(appId()) +
                                           "&urlscheme=" + escapedString(urlScheme()) + "&nonce=" + escapedString(nonce));
}

// The outcome arrives as an "offlinechallengeresponse" URL and lands in logonResult_, the same
// field a logon answer sets.
bool OrvSingleSignOn::requestOfflineChallenge() {
  if (!isPortivoInstalled()) return false;
  std::string nonce = generateNonce();
  return sendRequest("offlinechallengerequest", "store=" + escapedString(storeId()) + "&appid=" +
                                                    escapedString(appId()) + "&urlscheme=" +
                                                    escapedString(urlScheme()) + "&nonce=" + escapedString(nonce));
}

// True means the URL was one of the commands handled here, even if its nonce was refused or its
// values were incomplete; false leaves the URL to the caller. The command is recorded in either
// case.
bool OrvSingleSignOn::handleUrlInWrappedApp(const std::string& url) {
  size_t sep = url.find("://");
  std::string rest = sep == std::string::npos ? std::string() : url.substr(sep + 3);
  std::string host = rest.substr(0, rest.find_first_of("/?#"));
  {
    std::lock_guard<std::mutex> lock(mu_);
    command_ = host;
  }
  auto params = parseUrl(url);
  auto param = [&](const char* name) -> std::optional<std::string> {
    auto it = params.find(name);
    if (it == params.end()) return std::nullopt;
    return it->second;
  };
  auto nonceMatches = [&] {
    std::string sent = nonce();
    auto received = param("nonce");
    // An empty sent nonce matches nothing, so an answer is refused when no request was made, even
    // if it too carries an empty nonce.
    if (received && !sent.empty() && *received == sent) return true;
    WrapLibLogWithError(kWrapLibError, nullptr, "%s: invalid nonce in response URL, sent=%s, rcvd=%s",
                        "handleUrlInWrappedApp", sent.c_str(), received.value_or("(null)").c_str());
    // Set so that a caller reading the result sees the refusal and not the value of an earlier
    // answer.
    logonResult_ = kNonceMismatch;
    return false;
  };
  auto resultValue = [&] { return int32_t(std::strtol(param("result").value_or("0").c_str(), nullptr, 10)); };
  if (host == "keyresponse") {
    if (!nonceMatches()) return true;
    auto store = param("store");
    auto key = param("key");
    // Store and key are taken as a pair: with either one empty or absent, the values held so far
    // stay, and only the result is recorded.
    if (store && !store->empty() && key && !key->empty()) {
      // Undoes the XOR of sendKeyExchangeResponse with the same nonce, which the check above has
      // just proved equal on both sides. If the outcome is not UTF-8, nothing is stored.
      auto plain = OrvEncoder::obfuscate(*key, nonce());
      if (plain) setKeyAndStore(*plain, *store);
    }
    logonResult_ = resultValue();
    return true;
  }
  if (host == "logonresponse" || host == "offlinechallengeresponse") {
    // On a mismatch nonceMatches has already written kNonceMismatch, so the result in the URL must
    // not overwrite it.
    if (nonceMatches()) logonResult_ = resultValue();
    return true;
  }
  if (host == "launchrequest") {
    auto store = param("store");
    auto key = param("key");
    bool haveStore = store && !store->empty(), haveKey = key && !key->empty();
    if (haveStore) setStoreId(*store);
    if (haveKey) setEncryptionKey(*key);
    // Each value is stored by itself, but the flag needs both in the same URL. A bare launch
    // request, as sendAppLaunch makes, changes nothing beyond the command.
    if (haveStore && haveKey) setFirstTimeInitComplete(true);
    return true;
  }
  return false;
}

// --- answers (this application's half) -------------------------------------------------------------

bool OrvSingleSignOn::sendAnswer(const std::string& scheme, const std::string& url) {
  // With an empty scheme the built URL would start with "://" and name no receiver.
  if (scheme.empty()) return false;
  return openURL(url);
}

// Answers only through the scheme the store manager lists for appId, compared without regard to
// case; for an unlisted app or another scheme nothing is opened. A missing store or key goes out
// as an empty parameter.
bool OrvSingleSignOn::sendKeyExchangeResponse(const std::string& scheme, const std::optional<std::string>& store,
                                              const std::optional<std::string>& key, const std::string& nonce,
                                              int32_t result, const std::string& appId) {
  auto registered = registeredSchemeOfApp(appId);
  if (!registered || !sameScheme(*registered, scheme)) {
    WrapLibLogWithError(kWrapLibError, nullptr, "%s: the scheme %s is not the one of app %s; no answer sent.",
                        "sendKeyExchangeResponse", scheme.c_str(), appId.c_str());
    return false;
  }
  // Scrambled before escaping, because XOR can produce control characters and separators that a
  // URL cannot carry as they are. If the scrambled text is not UTF-8 the key goes out empty, and
  // the receiver then stores nothing.
  std::string scrambled = key ? OrvEncoder::obfuscate(*key, nonce).value_or("") : std::string();
  std::string url = scheme + "://keyresponse?store=" + escapedString(store) + "&key=" + escapedString(scrambled) +
                    "&nonce=" + escapedString(nonce) + "&result=" + std::to_string(result);
  base::secureWipe(scrambled);
  bool opened = sendAnswer(scheme, url);
  // The URL contains the key under a nonce that stands beside it, so it is wiped once it has been
  // opened.
  base::secureWipe(url);
  return opened;
}

bool OrvSingleSignOn::sendLogonResponse(const std::string& scheme, int32_t result, const std::string& nonce,
                                        const std::optional<std::string>& store) {
  // A logon request names no app: the scheme must be that of an app the
  // store offers.
  auto app = StoreManager::sharedStoreManager().mobileAppForUrlScheme(scheme);
  // The store is compared only when the caller names one; without it, an app found by its scheme
  // is enough.
  if (!app || !app->urlScheme || !sameScheme(*app->urlScheme, scheme) || (store && app->storeID != store)) {
    WrapLibLogWithError(kWrapLibError, nullptr, "%s: the scheme %s is not one of the store's apps; no answer sent.",
                        "sendLogonResponse", scheme.c_str());
    return false;
  }
  return sendAnswer(scheme, scheme + "://logonresponse?result=" + std::to_string(result) + "&store=" +
                                escapedString(store) + "&nonce=" + escapedString(nonce));
}

bool OrvSingleSignOn::sendOfflineChallengeResponse(const std::string& scheme, int32_t result, const std::string& nonce,
                                                   const std::optional<std::string>& store, const std::string& appId) {
  // This request names its app, so the scheme is checked by app id as in sendKeyExchangeResponse,
  // not by the lookup sendLogonResponse uses.
  auto registered = registeredSchemeOfApp(appId);
  if (!registered || !sameScheme(*registered, scheme)) {
    WrapLibLogWithError(kWrapLibError, nullptr, "%s: the scheme %s is not the one of app %s; no answer sent.",
                        "sendOfflineChallengeResponse", scheme.c_str(), appId.c_str());
    return false;
  }
  return sendAnswer(scheme, scheme + "://offlinechallengeresponse?result=" + std::to_string(result) + "&store=" +
                                escapedString(store) + "&nonce=" + escapedString(nonce));
}

bool OrvSingleSignOn::sendUpgradeResponse(const std::string& scheme, const std::string& result,
                                          const std::string& nonce) {
  // The result is text here, not a number as in the other answers, and therefore has to be
  // escaped.
  return sendAnswer(scheme, scheme + "://upgraderesponse?result=" + escapedString(result) + "&nonce=" +
                                escapedString(nonce));
}

bool OrvSingleSignOn::sendInitialAppLaunch(const std::string& scheme, const std::optional<std::string>& store,
                                           const std::optional<std::string>& key) {
  std::string url = scheme + "://launchrequest?store=" + escapedString(store) + "&key=" + escapedString(key);
  bool opened = sendAnswer(scheme, url);
  // The URL holds the encryption key, so it is wiped after opening, whether or not that succeeded.
  base::secureWipe(url);
  return opened;
}

bool OrvSingleSignOn::sendAppLaunch(const std::string& scheme) {
  return sendAnswer(scheme, scheme + "://launchrequest");
}

// --- the shared pasteboard -------------------------------------------------------------------------

platform::ArchiveValue archiveValueOfJson(const nlohmann::ordered_json& value) {
  using J = nlohmann::ordered_json;
  // Converts recursively: objects become dictionaries, arrays keep their order, and signed and
  // unsigned integers both end as int64_t.
  switch (value.type()) {
    case J::value_t::string:
      return platform::ArchiveValue(value.get<std::string>());
    case J::value_t::boolean:
      return platform::ArchiveValue(value.get<bool>());
    case J::value_t::number_integer:
    case J::value_t::number_unsigned:
      return platform::ArchiveValue(value.get<int64_t>());
    case J::value_t::number_float:
      return platform::ArchiveValue(value.get<double>());
    case J::value_t::object: {
      platform::ArchiveDictionary d;
      for (auto it = value.begin(); it != value.end(); ++it) d[it.key()] = archiveValueOfJson(it.value());
      return platform::ArchiveValue(std::move(d));
    }
    case J::value_t::array: {
      platform::ArchiveArray a;
      for (auto& v : value) a.push_back(archiveValueOfJson(v));
      return platform::ArchiveValue(std::move(a));
    }
    default:
      // JSON null, and the types without a case above, become an empty archive value, so their key
      // or array position is kept.
      return platform::ArchiveValue();
  }
}

// Makes sure a store id is present before the pasteboard is used; who only labels the messages.
// The keychain is read only when memory holds no store id, and success says nothing about the key,
// so callers check that themselves.
bool OrvSingleSignOn::reacquire(const char* who) {
  if (storeId()) return true;
  std::fprintf(stderr, "%s: _storeId is null, trying to reacquire\n", who);
  auto store = getValueFromKCForKey(kStoreIDItem);
  auto key = getValueFromKCForKey(kEncryptionKeyItem);
  {
    // Both members are replaced under one lock, so another thread cannot see a new store id beside
    // an old key.
    std::lock_guard<std::mutex> lock(mu_);
    storeId_ = store;
    encryptionKey_ = key;
  }
  // Wipes the local copy only; the member keeps its own for the callers.
  if (key) base::secureWipe(*key);
  if (!store) {
    std::fprintf(stderr, "%s: failed to to reacquire\n", who);
    return false;
  }
  return true;
}

// Encrypts the bytes under the shared key and puts them on the board named by the store id, where
// getDataFromPasteboard looks for them. False covers a missing store id or key, a board that
// cannot be had, a failed encryption and a pasteboard error.
bool OrvSingleSignOn::saveDataToPasteboard(const std::vector<uint8_t>& bytes) {
  if (!reacquire("saveDataToPasteboard")) return false;
  auto name = storeId();
  auto key = encryptionKey();
  if (!key || key->empty()) return false;
  // The flag true asks for the board to be created; the reading side passes false, so that looking
  // does not leave an empty board behind.
  auto board = platform::Pasteboard::withName(*name, true);
  if (!board) return false;
  board->setPersistent(true);
  auto sealed = OrvEncoder(*key).encryptData(bytes);
  base::secureWipe(*key);
  // encryptData reports failure only by its output. Even empty input encrypts to a full padding
  // block, so an empty result means that the cipher failed.
  if (sealed.empty()) return false;
  board->setData(sealed, kSSOPasteboardType);
  // setData's outcome is taken from the board's last error, so this has to be read directly after
  // it.
  return board->lastError().empty();
}

bool OrvSingleSignOn::saveDictionaryToPasteboard(const nlohmann::ordered_json& dictionary) {
  // The archive is stored under kSSOArchiveKey, the same key getDictionaryFromPasteboard must use
  // to find the root again.
  auto bytes = platform::KeyedArchiver::archive(archiveValueOfJson(dictionary), kSSOArchiveKey);
  bool saved = saveDataToPasteboard(bytes);
  // The archive is the unencrypted form of the dictionary and is wiped whether or not the save
  // succeeded.
  base::secureWipe(bytes);
  return saved;
}

std::optional<std::vector<uint8_t>> OrvSingleSignOn::getDataFromPasteboard() {
  if (!reacquire("getDataFromPasteboard")) return std::nullopt;
  auto name = storeId();
  auto board = platform::Pasteboard::withName(*name, false);
  if (!board) {
    WrapLibLogWithError(kWrapLibError, nullptr, "%s: ERROR!! Fail to get UIPasteboard for store: %s",
                        "getDataFromPasteboard", name->c_str());
    return std::nullopt;
  }
  auto items = board->dataForTypeInAllItems(kSSOPasteboardType);
  if (items.empty()) {
    WrapLibLogWithError(kWrapLibError, nullptr, "Not able to pull PB data.");
    return std::nullopt;
  }
  auto key = encryptionKey();
  if (!key || key->empty()) return std::nullopt;
  // Only the first item of the type is read. A wrong key can still produce some bytes, so a
  // non-empty result does not prove the data valid; getDictionaryFromPasteboard finds out by
  // unarchiving it.
  auto plain = OrvEncoder(*key).decryptData(items.front());
  base::secureWipe(*key);
  if (plain.empty()) return std::nullopt;
  return plain;
}

std::optional<platform::ArchiveDictionary> OrvSingleSignOn::getDictionaryFromPasteboard() {
  auto bytes = getDataFromPasteboard();
  if (!bytes) return std::nullopt;
  auto root = platform::KeyedUnarchiver::unarchive(*bytes, kSSOArchiveKey);
  // Wiped before the checks below, so that the early returns do not skip it.
  base::secureWipe(*bytes);
  if (!root) return std::nullopt;
  // d points into root, which ends with this method, hence the copy in the return.
  auto* d = root->get<platform::ArchiveDictionary>();
  if (!d) return std::nullopt;
  return *d;
}

// Reports whether the board is gone, not whether this call removed it: a board that does not exist
// is a success, and after a removal the name is looked up again. A missing name is a failure.
bool OrvSingleSignOn::wipePasteboard(const std::optional<std::string>& name) {
  if (!name) return false;
  if (!platform::Pasteboard::withName(*name, false)) return true;
  return platform::Pasteboard::remove(*name) && !platform::Pasteboard::withName(*name, false);
}

// Finds an app's entry by one of its text fields. Every call reads and decrypts the board afresh,
// so a caller wanting several fields should keep the returned entry. The comparison is exact,
// including case, and the first match in dictionary order is returned.
std::optional<platform::ArchiveDictionary> OrvSingleSignOn::appSettingsWhere(const char* field,
                                                                             const std::string& value) {
  auto d = getDictionaryFromPasteboard();
  if (!d) return std::nullopt;
  auto apps = d->find("Applications");
  if (apps == d->end()) return std::nullopt;
  auto* entries = apps->second.get<platform::ArchiveDictionary>();
  if (!entries) return std::nullopt;
  for (auto& [name, entry] : *entries) {
    auto* e = entry.get<platform::ArchiveDictionary>();
    // An entry of the wrong shape, or one without the field, is passed over so that it does not
    // hide the entries after it.
    if (!e) continue;
    auto f = e->find(field);
    if (f == e->end()) continue;
    auto* text = f->second.get<std::string>();
    if (text && *text == value) return *e;
  }
  return std::nullopt;
}

std::optional<platform::ArchiveDictionary> OrvSingleSignOn::getAppSettingsById(const std::string& appId) {
  return appSettingsWhere("AppID", appId);
}

std::optional<platform::ArchiveDictionary> OrvSingleSignOn::getAppSettingsByName(const std::string& appName) {
  // Compares the "AppName" field inside the entry, not the key under which the entry stands in
  // "Applications".
  return appSettingsWhere("AppName", appName);
}

// Expects an entry as the two lookups above return it. The policies are held there as one Base64
// text and not as a nested dictionary, so a missing or non-text value gives none.
std::optional<Policies> OrvSingleSignOn::getAppPolicies(const platform::ArchiveDictionary& appEntry) {
  auto it = appEntry.find("AppPolicies");
  if (it == appEntry.end()) return std::nullopt;
  auto* text = it->second.get<std::string>();
  if (!text) return std::nullopt;
  return policiesFromBase64String(*text);
}

}  // namespace ipc
