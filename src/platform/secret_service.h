#pragma once
// The session's Secret Service (org.freedesktop.secrets on the session bus,
// through libsecret): where the keychain keeps its own key when one runs.
// Only consulted when the process has a session bus address; nothing is
// started or launched for it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class SecretServiceKeys {
 public:
  // The service of this session, or none when there is no session bus.
  static std::unique_ptr<SecretServiceKeys> sessionService();

  struct Lookup {
    bool ok = false;                           // the service answered
    std::optional<std::vector<uint8_t>> key;   // the key kept for the account, if any
    std::string why;                           // when it did not answer
  };
  // The key kept for account (a keychain's folder).
  Lookup lookup(const std::string& account);
  // Keeps key for account in the default collection; false when the service
  // did not take it (lastError says why).
  bool store(const std::string& account, const std::vector<uint8_t>& key);
  const std::string& lastError() const { return lastError_; }

 private:
  SecretServiceKeys() = default;
  std::string lastError_;
};

}  // namespace platform
