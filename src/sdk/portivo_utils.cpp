/*
 * Reduces store addresses to their host, hashes text, and builds the attributes sent to the
 * feature-flag object, where the store name goes out only as its hash.
 */
#include "sdk/portivo_utils.h"

#include <openssl/sha.h>

#include <cstring>
#include <sstream>

#include "base/base64.h"
#include "sdk/device_details.h"
#include "sdk/feature_flags.h"
#include "sdk/sdk_log.h"

namespace {

// The search resumes at the erase point, so a match that closes up around an earlier position
// stays.
void eraseAll(std::string& s, const std::string& what) {
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
}

// A number as the platform's number formatting writes it: no trailing zeros.
std::string numberText(float value) {
  std::ostringstream out;
  // The stream's default six significant digits hide the float's widening error: 16.1f prints as
  // "16.1" and 17.0f as "17".
  out << static_cast<double>(value);
  return out.str();
}

}  // namespace

std::optional<std::string> PortivoUtils::stripUrlInfoFromAddress(const std::optional<std::string>& address) {
  if (!address || address->empty()) return std::nullopt;
  std::string rest = *address;
  eraseAll(rest, "http://");
  eraseAll(rest, "https://");
  return rest.substr(0, rest.find('/'));
}

std::string PortivoUtils::generateSha256(const std::string& text) {
  size_t length = ::strnlen(text.c_str(), text.size());
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), length, digest);
  return base::base64Encode(digest);
}

nlohmann::json PortivoUtils::featureFlagAttributes(const std::optional<std::string>& storeName) {
  // Stays "" when no name is given, whereas an empty name is hashed, so the two cases send
  // different values.
  std::string hashed;
  if (storeName) {
    hashed = generateSha256(*storeName);
    SDK_LOG(4, "Storename %@ hash storeName %@", storeName->c_str(), hashed.c_str());
  }
  return nlohmann::json{{"StoreName", hashed},
                        {"SystemVersion", numberText(ZoxSdkDevice::systemVersion())},
                        {"Device", ZoxSdkDevice::platform()}};
}

void PortivoUtils::updateFeatureFlagsClient(const std::optional<std::string>& storeName) {
  updateFeatureFlagsClient(storeName, ZoxSdkFeatureFlags::sharedInstance());
}

void PortivoUtils::updateFeatureFlagsClient(const std::optional<std::string>& storeName, ZoxSdkFeatureFlags& flags) {
  nlohmann::json attributes = featureFlagAttributes(storeName);
  SDK_LOG(4, "%@", attributes.dump().c_str());
  flags.updateClienteWithInformation(attributes);
}
