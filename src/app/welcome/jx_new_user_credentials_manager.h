#pragma once
// The demo account's registration request and its reply
// (JXNewUserCredentialsManager): one POST to the registration service with
// the names and the e-mail address in the query and an identifier made from
// the address and the application's own 32-byte key; the reply is a flat
// brace-delimited text of "key":"value" pairs. The service's host, the demo
// store's address and the key are settings without a built-in value.
// Main thread: the reply arrives on the main loop.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace platform {
class UrlSession;
class UrlTask;
}  // namespace platform

namespace demoreg {
inline constexpr const char* kHostKey = "settings_demo_registration_host";
inline constexpr const char* kStoreAddressKey = "settings_demo_store_address";
// 64 hexadecimal digits: the 32 bytes the service expects behind the address.
inline constexpr const char* kKeyKey = "settings_demo_registration_key";
inline constexpr const char* kInvalidReply = "Invalid server response.";
inline constexpr const char* kNotConfigured = "The demo registration service is not configured.";
using Key = std::array<uint8_t, 32>;

// What the settings name; nullopt (each) when absent or malformed.
std::optional<std::string> registrationHost();
std::optional<std::string> demoStoreAddress();
std::optional<Key> registrationKey();

using Entries = std::map<std::string, std::string>;
// The reply as the service's clients read it: trimmed, brace-delimited, the
// quotes dropped, split at "," then ":"; a field of other than two parts is
// dropped. An error for a body that is not such a text or names an "error".
struct Reply {
  Entries entries;
  std::optional<base::Error> error;
};
Reply parseReply(std::span<const uint8_t> body);

// The URL with every query value replaced by "*": names and the address
// travel in it.
std::string maskedQuery(std::string_view url);
}  // namespace demoreg

class JXNewUserCredentialsManagerDelegate {
 public:
  virtual ~JXNewUserCredentialsManagerDelegate() = default;
  virtual void registrationFailedWithError(const base::Error& error) = 0;
  virtual void regManagerDidRecieveCredentials(const demoreg::Entries& credentials) = 0;
};

class JXNewUserCredentialsManager {
 public:
  JXNewUserCredentialsManager();
  ~JXNewUserCredentialsManager();

  JXNewUserCredentialsManagerDelegate* delegate = nullptr;

  // Starts the request; without the three settings it fails at once (on
  // the next turn of the main loop) with kNotConfigured.
  void registerNewuser(const std::string& firstName, const std::string& lastName, const std::string& email);
  // Stops the running request; no callback follows.
  void cancelRegistration();
  // Base64 of SHA-256(address, key), the digest cut at its first zero byte.
  static std::string generateSha256(const std::string& email, const demoreg::Key& key);
  // The request's URL for these values; nullopt for text that is not UTF-8.
  static std::optional<std::string> requestURL(const std::string& host, const std::string& firstName,
                                               const std::string& lastName, const std::string& email,
                                               const demoreg::Key& key);

 private:
  void finished(const std::vector<uint8_t>& body, const std::optional<base::Error>& error);
  void fail(base::Error e);
  std::unique_ptr<platform::UrlSession> session_;
  std::shared_ptr<platform::UrlTask> regConnection_;
  uint64_t generation_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
