#pragma once
// Store address reduction, the Base64 SHA-256 of a text, and the hashed
// device and store facts that target feature flags. The store manager, the
// store editor and the store verifier call these with a store's address.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

class ZoxSdkFeatureFlags;

class PortivoUtils {
 public:
  // The host (and port) of an address: "http://" and "https://" removed
  // (exact case), then the text before the first "/". Empty gives nullopt.
  static std::optional<std::string> stripUrlInfoFromAddress(const std::optional<std::string>& address);
  // SHA-256 of the text's UTF-8 bytes up to the first NUL, in standard Base64.
  static std::string generateSha256(const std::string& text);
  // The attributes updateFeatureFlagsClient sends: "StoreName" (hashed, or
  // "" without a name), "SystemVersion" and "Device".
  static nlohmann::json featureFlagAttributes(const std::optional<std::string>& storeName);
  // Hands the attributes to the feature-flag object, which passes them to
  // the flag service on its own queue.
  static void updateFeatureFlagsClient(const std::optional<std::string>& storeName);
  static void updateFeatureFlagsClient(const std::optional<std::string>& storeName, ZoxSdkFeatureFlags& flags);
};
