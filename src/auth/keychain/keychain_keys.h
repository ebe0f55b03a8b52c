#pragma once
// The symmetric-key half of the keychain interface: permanent key items (may
// encrypt and decrypt, readable only while the device is unlocked, on this
// device only) under the application tag "com.orvane.iOS.key", told apart by
// their application label, the account name.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/secret_store.h"

namespace auth {

inline constexpr const char* kKeyApplicationTag = "com.orvane.iOS.key";
inline constexpr const char* kAccessibleWhenUnlockedThisDeviceOnly = "akpu";

// Writes the key under the account, updating an item already there. A key or
// an account shorter than 2 stores nothing and answers false.
bool addKeyForAccount(platform::SecretStore& store, const std::vector<uint8_t>& key, const std::string& account);
// The same write without the length rule (for data of one byte).
bool writeKeyItem(platform::SecretStore& store, const std::vector<uint8_t>& key, const std::string& account);
std::optional<std::vector<uint8_t>> keyForAccount(platform::SecretStore& store, const std::string& account);
// True when an item was deleted.
bool deleteKeyForAccount(platform::SecretStore& store, const std::string& account);

}  // namespace auth
