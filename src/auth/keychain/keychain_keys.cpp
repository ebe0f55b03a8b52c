#include "auth/keychain/keychain_keys.h"

namespace auth {

namespace {

platform::SecQuery keyQuery(const std::string& account) {
  platform::SecQuery q;
  q.cls = platform::SecClass::Key;
  q.match[platform::secattr::kApplicationTag] = platform::secBytes(kKeyApplicationTag);
  q.match[platform::secattr::kApplicationLabel] = platform::secBytes(account);
  return q;
}

}  // namespace

bool addKeyForAccount(platform::SecretStore& store, const std::vector<uint8_t>& key, const std::string& account) {
  // Storing nothing is a failure: the caller must not believe the key is kept.
  if (key.size() < 2 || account.size() < 2) return false;
  return writeKeyItem(store, key, account);
}

bool writeKeyItem(platform::SecretStore& store, const std::vector<uint8_t>& key, const std::string& account) {
  platform::SecQuery q = keyQuery(account);
  std::vector<platform::SecItem> found;
  if (store.copyMatching(q, found) == platform::SecStatus::Success && !found.empty())
    return store.update(q, key) == platform::SecStatus::Success;
  platform::SecItem item;
  item.cls = platform::SecClass::Key;
  item.attributes = q.match;
  item.attributes[platform::secattr::kAccessible] = platform::secBytes(kAccessibleWhenUnlockedThisDeviceOnly);
  item.value = key;
  return store.add(item) == platform::SecStatus::Success;
}

std::optional<std::vector<uint8_t>> keyForAccount(platform::SecretStore& store, const std::string& account) {
  std::vector<platform::SecItem> found;
  if (store.copyMatching(keyQuery(account), found) != platform::SecStatus::Success || found.empty())
    return std::nullopt;
  return found.front().value;
}

bool deleteKeyForAccount(platform::SecretStore& store, const std::string& account) {
  return store.remove(keyQuery(account)) == platform::SecStatus::Success;
}

}  // namespace auth
