#pragma once
// The session SDK's keychain class: the keychain interface under the SDK's own
// name, with the same items and results. Each interface opens the one store.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/keychain_keys.h"
#include "platform/secret_store.h"

class ZoxSdkKeychainInterface {
 public:
  // A new interface; dir: the store's folder (empty: the application's).
  static std::unique_ptr<ZoxSdkKeychainInterface> keychainInterface(const std::filesystem::path& dir = {}) {
    return std::unique_ptr<ZoxSdkKeychainInterface>(new ZoxSdkKeychainInterface(dir));
  }
  bool addKey(const std::vector<uint8_t>& key, const std::string& account) {
    return auth::addKeyForAccount(store_, key, account);
  }
  // A key item without the length rule: the feature flags keep one byte.
  bool writeKey(const std::vector<uint8_t>& key, const std::string& account) {
    return auth::writeKeyItem(store_, key, account);
  }
  std::optional<std::vector<uint8_t>> keyForAccount(const std::string& account) {
    return auth::keyForAccount(store_, account);
  }
  bool deleteKeyForAccount(const std::string& account) { return auth::deleteKeyForAccount(store_, account); }

 private:
  explicit ZoxSdkKeychainInterface(const std::filesystem::path& dir) : store_(dir) {}
  platform::SecretStore store_;
};
