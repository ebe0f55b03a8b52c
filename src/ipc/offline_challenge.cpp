/*
 * Checks a typed password against a verifier kept in the keychain. Storing and checking both go
 * through generatePasswordKeyUsingPassword, which reads the store's random value or makes one, so
 * equal passwords give equal keys only while that value stays the same.
 * doOfflineChallengeForStoreId asks the user, derives a key, compares it with the kept one and, on
 * a match, stamps the store and refreshes the shared sign-on data.
 */
#include "ipc/offline_challenge.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/base64.h"
#include "ipc/mam_keychain.h"
#include "ipc/wrap_lib_log.h"
#include "platform/keyed_archive.h"
#include "platform/localized_strings.h"
#include "store/mobile_app_resource.h"
#include "store/store.h"
#include "store/store_links.h"
#include "store/store_manager.h"

namespace ipc {

namespace {

constexpr const char* kRandomValueService = "RandomValue";
constexpr const char* kPasswordKeyService = "PasswordKey";

std::optional<std::vector<uint8_t>> readBase64Item(const std::string& storeId, const char* service) {
  auto found = mamkeychain::read(storeId, service);
  if (found.status != platform::SecStatus::Success || !found.value) return std::nullopt;
  auto bytes = base::base64Decode(std::string_view(reinterpret_cast<const char*>(found.value->data()), found.value->size()));
  // Wiped only after decoding, because the string view above points into this buffer.
  base::secureWipe(*found.value);
  return bytes;
}

bool storeBase64Item(const std::string& storeId, const char* service, const std::vector<uint8_t>& bytes) {
  std::string text = base::base64Encode(bytes);
  auto st = mamkeychain::store(storeId, service, std::vector<uint8_t>(text.begin(), text.end()));
  base::secureWipe(text);
  return st == platform::SecStatus::Success;
}

}  // namespace

OfflineChallenge& OfflineChallenge::sharedInstance() {
  // Allocated once and not deleted, so no destructor runs at exit while other code may still hold
  // the reference.
  static OfflineChallenge* instance = new OfflineChallenge();
  return *instance;
}

std::optional<std::vector<uint8_t>> OfflineChallenge::generatePasswordKeyUsingPassword(
    const base::SecretString& password, const std::string& storeId) {
  if (password.empty()) return std::nullopt;
  auto salt = readBase64Item(storeId, kRandomValueService);
  // A missing value or one of another length is replaced. A verifier derived with the former value
  // then stops matching until generateAndStorePasswordKey runs again.
  if (!salt || salt->size() != kRandomValueLength) {
    std::vector<uint8_t> fresh(kRandomValueLength);
    if (RAND_bytes(fresh.data(), int(fresh.size())) != 1) return std::nullopt;
    // The value must be in the keychain before a key is derived from it; otherwise the same key
    // could not be derived a second time.
    if (!storeBase64Item(storeId, kRandomValueService, fresh)) return std::nullopt;
    salt = std::move(fresh);
  }
  std::vector<uint8_t> key(kVerifierLength);
  const std::string& p = password.reveal();
  // The iteration count is not stored with the verifier, so changing kIterations makes the kept
  // verifiers mismatch.
  bool ok = PKCS5_PBKDF2_HMAC(p.data(), int(p.size()), salt->data(), int(salt->size()), kIterations, EVP_sha256(),
                              int(key.size()), key.data()) == 1;
  if (!ok) return std::nullopt;
  return key;
}

void OfflineChallenge::generateAndStorePasswordKey(const base::SecretString& password, const std::string& storeId) {
  if (password.empty()) return;
  auto key = generatePasswordKeyUsingPassword(password, storeId);
  if (!key) return;
  if (!storeBase64Item(storeId, kPasswordKeyService, *key))
    WrapLibLogWithError(kWrapLibError, nullptr, "generateAndStorePasswordKey: the verifier of store %s was not kept.",
                        storeId.c_str());
  base::secureWipe(*key);
}

std::optional<std::vector<uint8_t>> OfflineChallenge::getPasswordKeyForStoreId(const std::string& storeId) {
  return readBase64Item(storeId, kPasswordKeyService);
}

int32_t OfflineChallenge::doOfflineChallengeForStoreId(const std::string& storeId, const std::string& appId) {
  auto& manager = StoreManager::sharedStoreManager();
  auto store = manager.storeForUUID(storeId);
  auto app = manager.mobileAppForAppID(appId);

  StoreCredentialsRequest request;
  request.title = platform::localizedString("StoreEnterCredentialsTitleKey");
  // An unknown store does not end the challenge: the keychain items are found by storeId alone,
  // and only the dialog's texts and the timestamp are left out.
  if (store) {
    request.user = store->user.value_or("");
    request.storeName = store->name.value_or("");
  }
  request.userNameEditable = false;
  request.needPassword = true;
  request.tokenType = 0;
  request.needDomain = false;
  request.domainNameEditable = false;
  if (app) {
    request.appName = app->appName.value_or("");
    if (auto icon = app->icon()) request.appIcon = std::make_shared<const platform::Image>(*icon);
  }
  auto& dialog = storeLinks().requestCredentialsWithTitle;
  if (!storeLinked(dialog, "LoginDialogHelpers requestCredentialsWithTitle")) return kNotMatched;
  auto answer = dialog(request);
  if (!answer) return kCancelled;

  auto pass = answer->find("Pass");
  if (pass == answer->end()) return kNotMatched;
  auto entered = generatePasswordKeyUsingPassword(pass->second, storeId);
  auto kept = getPasswordKeyForStoreId(storeId);
  // CRYPTO_memcmp reads the same count from both buffers, so the sizes are compared first. With
  // nothing kept the answer is kNotMatched.
  bool same = entered && kept && entered->size() == kept->size() &&
              CRYPTO_memcmp(entered->data(), kept->data(), kept->size()) == 0;
  if (entered) base::secureWipe(*entered);
  if (kept) base::secureWipe(*kept);
  if (!same) return kNotMatched;
  if (store) {
    // Set before updateSSOsharedData so that the store handed over already has the new time.
    store->lastOfflineChallengeTimestamp = platform::ArchiveDate::now();
    manager.updateSSOsharedData(*store, store->isLoggedIn());
  }
  return kMatched;
}

}  // namespace ipc
