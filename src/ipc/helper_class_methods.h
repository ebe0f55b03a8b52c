#pragma once
// The managed-app library's identity resource "Orvane.plist" (in the
// bundle's resource folder: "AppID", "AppUniqueID", "publicKey"), read
// afresh at each call, and the library's new unique texts.

#include <filesystem>
#include <optional>
#include <string>

namespace ipc {

class HelperClassMethods {
 public:
  // An exact key wins, else the first key equal to it in another letter
  // case; none when there is neither or no resource.
  static std::optional<std::string> GetValueForCaseInsensitiveKey(const std::string& key);
  // The value of exactly this key.
  static std::optional<std::string> GetValueForKey(const std::string& key);
  static std::optional<std::string> GeneratePublicKey() { return GetValueForKey("publicKey"); }
  static std::string GenerateUUID();
  static std::filesystem::path resourcePath();
};

}  // namespace ipc
