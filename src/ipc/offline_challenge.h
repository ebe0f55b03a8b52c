#pragma once
// The offline challenge: a managed app asks whether its user still knows
// the store's password, without the store. Per store the keychain keeps a
// random value (service "RandomValue", 32 bytes, Base64) and a password
// verifier (service "PasswordKey", Base64), both under the store id as
// account. The verifier is PBKDF2-HMAC-SHA256 of the password salted with
// the random value, compared in constant time: a single unsalted digest
// would let anyone who reads the item test passwords at full speed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/secure.h"

namespace ipc {

class OfflineChallenge {
 public:
  // Challenge results as the single sign-on answer carries them.
  static constexpr int32_t kMatched = 0;
  static constexpr int32_t kNotMatched = 1;
  static constexpr int32_t kCancelled = 4;
  static constexpr int kIterations = 310000;
  static constexpr size_t kVerifierLength = 32;
  static constexpr size_t kRandomValueLength = 32;

  static OfflineChallenge& sharedInstance();

  // None for an absent or empty password, or when no random value can be
  // read or made.
  std::optional<std::vector<uint8_t>> generatePasswordKeyUsingPassword(const base::SecretString& password,
                                                                       const std::string& storeId);
  // An empty password changes nothing.
  void generateAndStorePasswordKey(const base::SecretString& password, const std::string& storeId);
  std::optional<std::vector<uint8_t>> getPasswordKeyForStoreId(const std::string& storeId);
  // Asks the user for the store's password (the credentials dialog) and
  // compares: 0 matched, 1 not (or nothing kept), 4 cancelled.
  int32_t doOfflineChallengeForStoreId(const std::string& storeId, const std::string& appId);

 private:
  OfflineChallenge() = default;
};

}  // namespace ipc
