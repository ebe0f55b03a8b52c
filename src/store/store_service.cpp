/*
 * Gives the answers of a protocol client that does not override these calls, so a subclass needs
 * to implement just the exchanges its server offers. The launch-file and policy calls log the
 * refusal and fill the caller's error if a slot was passed. The subscription calls return false
 * and report no error.
 */
#include "store/store_service.h"

#include "store/store_log.h"

// A protocol client without these exchanges refuses them.

std::optional<std::string> StoreService::getRXPFile(const std::shared_ptr<MorvathAppResource>&,
                                                    std::optional<base::Error>* error,
                                                    std::optional<platform::UrlResponse>*) {
  STORE_LOG(2, "ERROR: this store's protocol has no launch files.");
  if (error) *error = base::Error("GetRxpFileDomain", -1, "This store offers no launch files.");
  return std::nullopt;
}

bool StoreService::subscribe(MorvathAppResource&) { return false; }
bool StoreService::unSubscribe(MorvathAppResource&) { return false; }
bool StoreService::isAppSubscribed(MorvathAppResource*) { return false; }

// False means the app may not go on; the headers and policyData stay as the caller passed them.
bool StoreService::getWebAppPolicyDataWithAppId(const std::string&, std::map<std::string, std::string>*,
                                                std::optional<std::vector<uint8_t>>*,
                                                std::optional<base::Error>* error) {
  STORE_LOG(2, "ERROR: this store's protocol has no policy service.");
  if (error) *error = base::Error("com.orvane.store", 4, "This store has no policy service.");
  return false;
}
