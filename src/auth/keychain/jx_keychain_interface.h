#pragma once
// The one place the application reads and writes the keychain
// (platform::SecretStore). Passwords per account, in a plain family and a
// family protected by the owner's fingerprint, and symmetric-key items per
// account (keychain_keys.h); no fingerprint reader exists
// here, so that family's template is absent and every call on it fails
// (nothing found, nothing written). Instances are made per use and hold only
// their item templates.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/keychain/keychain_keys.h"
#include "base/secure.h"
#include "platform/secret_store.h"

class JXKeychainInterface {
 public:
  // Generic-attribute markers of the two password families.
  static constexpr const char* kPasswordMarker = "com.orvane.iOS.password";
  static constexpr const char* kTouchIDPasswordMarker = "com.orvane.iOS.touch_id_flag";

  // A new instance (there is no shared one); dir as for the constructor.
  static std::unique_ptr<JXKeychainInterface> keychainInterface(const std::filesystem::path& dir = {});
  // keychainDirectory: where the SecretStore lives; empty for its default.
  explicit JXKeychainInterface(std::filesystem::path keychainDirectory = {});

  // NO, and nothing written, when the password or the account is empty.
  bool addPassword(const base::SecretString& password, const std::string& account, bool useTouchID);
  // YES only when an item was removed.
  bool deletePasswordForAccount(const std::string& account, bool useTouchID);
  // None for a missing item, a refused read or bytes that are not UTF-8.
  std::optional<base::SecretString> passwordForAccount(const std::string& account, bool requiresTouchID);

  // 16 bytes from the secure random generator; nothing is stored. Empty
  // when the generator failed.
  std::vector<uint8_t> createKeyForAES128();

  // Key items. A key or an account shorter than 2 stores nothing and answers
  // false; writeKey has no such rule (the feature flags keep one byte).
  bool addKey(const std::vector<uint8_t>& key, const std::string& account) {
    return auth::addKeyForAccount(store_, key, account);
  }
  bool writeKey(const std::vector<uint8_t>& key, const std::string& account) {
    return auth::writeKeyItem(store_, key, account);
  }
  std::optional<std::vector<uint8_t>> keyForAccount(const std::string& account) {
    return auth::keyForAccount(store_, account);
  }
  bool deleteKeyForAccount(const std::string& account) { return auth::deleteKeyForAccount(store_, account); }

  // The text the log lines put beside a keychain result code.
  std::string errorText(int32_t code) const;

 private:
  // The template of a password family; none when the family is not available.
  const std::optional<platform::SecItem>& passwordTemplate(bool useTouchID) const;
  platform::SecQuery passwordQuery(const platform::SecItem& tmpl, const std::string& account) const;
  bool writeToKeychain(const platform::SecItem& item);

  platform::SecretStore store_;
  std::optional<platform::SecItem> passwordTypePrototype_;
  std::optional<platform::SecItem> passwordTouchIDTypePrototype_;
};
