#pragma once
// Credentials per protection space (scheme, host, port, realm, method), one
// per user. Session credentials live in memory for the process; permanent
// ones are keychain items (SecretStore), so they outlive it. The process's
// shared store serves web views, their protocols and every session given it.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/url_loading.h"

namespace platform {

class CredentialStore {
 public:
  // keychainDir: where the keychain file is; empty for SecretStore's default
  // (under HostPaths at the time of each call).
  explicit CredentialStore(std::filesystem::path keychainDir = {});

  static std::shared_ptr<CredentialStore> shared();
  // Replaces the shared store (a restart in tests); null puts a fresh
  // default one in its place.
  static void setShared(std::shared_ptr<CredentialStore> store);

  // The space's credentials, ordered by user, each with its persistence.
  std::vector<Credential> credentialsForProtectionSpace(const ProtectionSpace& space);
  // Keeps the credential by its persistence, in place of any of the same
  // user; None keeps nothing. False when the keychain refused it.
  bool setCredential(const Credential& credential, const ProtectionSpace& space);
  // Removes the user's credential for the space, kept either way.
  void removeCredential(const Credential& credential, const ProtectionSpace& space);

 private:
  static std::string spaceKey(const ProtectionSpace& space);
  void removeUser(const std::string& key, const std::string& user);

  std::filesystem::path dir_;
  std::mutex mu_;
  // space key -> user -> password
  std::map<std::string, std::map<std::string, base::SecretString>> session_;
};

}  // namespace platform
