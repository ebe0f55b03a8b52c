#include "ipc/mam_links.h"

#include <optional>
#include <string>

#include "ipc/offline_challenge.h"
#include "ipc/orv_single_sign_on.h"
#include "ipc/pasteboard_key_store.h"
#include "ipc/policy_checker.h"
#include "store/store_links.h"

namespace ipc {

namespace {

// The store manager selects a store (id, then key) and then saves its
// dictionary; connection threads and the main thread do so at once. Each
// thread's save uses the selection that thread made, so a dictionary never
// lands on another store's pasteboard or under another store's key.
thread_local std::optional<std::string> tSelectedStore, tSelectedKey;

// A hook a caller scripted stays.
template <typename Hook, typename Fn>
void keep(Hook& hook, Fn fn) {
  if (!hook) hook = std::move(fn);
}

}  // namespace

void installManagedAppLinks() {
  auto& links = storeLinks();
  keep(links.setStoreId, [](const std::string& uuid) {
    tSelectedStore = uuid;
    OrvSingleSignOn::sharedOrvSingleSignOn().setStoreId(uuid);
  });
  keep(links.setEncryptionKey, [](const std::string& key) {
    tSelectedKey = key;
    OrvSingleSignOn::sharedOrvSingleSignOn().setEncryptionKey(key);
  });
  keep(links.saveDictionaryToPasteboard, [](const SSODictionary& data) {
    auto& sso = OrvSingleSignOn::sharedOrvSingleSignOn();
    std::lock_guard<std::recursive_mutex> lock(sso.updateLock());
    if (tSelectedStore && sso.storeId() != tSelectedStore) sso.setStoreId(*tSelectedStore);
    if (tSelectedKey && sso.encryptionKey() != tSelectedKey) sso.setEncryptionKey(*tSelectedKey);
    return sso.saveDictionaryToPasteboard(data);
  });
  keep(links.wipePasteboard, [](const std::string& uuid) {
    return OrvSingleSignOn::sharedOrvSingleSignOn().wipePasteboard(uuid);
  });
  keep(links.sendAppLaunch, [](const std::string& scheme) { OrvSingleSignOn::sharedOrvSingleSignOn().sendAppLaunch(scheme); });
  keep(links.sendInitialAppLaunch, [](const std::string& scheme, const std::optional<std::string>& store,
                                  const std::optional<std::string>& key) {
    OrvSingleSignOn::sharedOrvSingleSignOn().sendInitialAppLaunch(scheme, store, key);
  });
  keep(links.policiesFromBase64String, [](const std::string& base64) { return policiesFromBase64String(base64); });
  keep(links.CheckJailBrokenPolicy, [](const StoreLinks::Policies& policies) {
    return PolicyChecker().CheckJailBrokenPolicy(&policies);
  });
  keep(links.CheckPermittedNetworks, [](const std::vector<std::string>& names) {
    return PolicyChecker().CheckPermittedNetworks(names);
  });
  keep(links.getKeyForSecurityGroup, [](const std::string& group) -> std::optional<std::vector<uint8_t>> {
    auto key = PasteboardKeyStore::getKeyForSecurityGroup(group);
    if (!key) return std::nullopt;
    std::vector<uint8_t> bytes(key->begin(), key->end());
    base::secureWipe(*key);
    return bytes;
  });
  keep(links.generateAndStorePasswordKey, [](const base::SecretString& password, const std::string& storeId) {
    OfflineChallenge::sharedInstance().generateAndStorePasswordKey(password, storeId);
  });
}

}  // namespace ipc
