#pragma once
// The key of a security group of managed apps, for the data they share:
// 16 random bytes as 32 lowercase hex digits, made on the first request
// and kept in the keychain (account: the group, "default" for none;
// service: the bundle identifier).

#include <optional>
#include <string>
#include <vector>

namespace ipc {

class PasteboardKeyStore {
 public:
  // The group's key, made and stored when there is none. None when the
  // keychain cannot be read or the new key not kept: a key made over an
  // unreadable one would part the apps that hold the old one.
  static std::optional<std::string> getKeyForSecurityGroup(const std::optional<std::string>& group);
  // Stores the key text for the group; false when the keychain refused it.
  static bool saveKey(const std::string& key, const std::optional<std::string>& group);
  static std::string generateNewKey() { return newUUID(); }
  // A new random key as text (no UUID, whatever the name says).
  static std::string newUUID();
  static std::vector<uint8_t> createKeyForAES128();
};

}  // namespace ipc
