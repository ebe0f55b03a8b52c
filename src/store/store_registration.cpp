// Three store-services requests made for the device and its managed apps:
// device registration, a managed app's service ticket and a managed app's
// client certificate.
#include <cstdlib>
#include <string>
#include <vector>

#include "auth/token/device.h"
#include "auth/token/device_manager.h"
#include "auth/token/protocol_constants.h"
#include "base/ascii.h"
#include "base/base64.h"
#include "base/optional_text.h"
#include "base/percent.h"
#include "base/secure.h"
#include "crypto/data/crypto_engine.h"
#include "store/ds/ds_manager.h"
#include "store/mobile_app_resource.h"
#include "store/net/http_helper.h"
#include "store/store.h"
#include "store/store_log.h"
#include "store/store_manager.h"

namespace {

constexpr double kRequestTimeout = 10.0;
constexpr int kCertificateKeyBytes = 32;

using base::nonEmpty;

// What a form value keeps unescaped: letters, digits and the characters a
// URL never reserves. The reserved ones, the double quote, the space and
// everything outside printable ASCII become "%XX".
constexpr const char* kFormValueKeep = "-._~*";

}  // namespace

std::optional<Store::RegistrationReply> Store::readRegistrationReply(const platform::UrlResponse& response,
                                                                     const std::vector<uint8_t>& body) {
  auto type = response.header("Content-Type");
  if (type && type->find(token_protocol::kDevicePropertiesType) == std::string::npos) return std::nullopt;
  RegistrationReply reply;
  reply.deviceId = response.header(token_protocol::kDeviceIdHeader);
  if (auto named = Device::deviceWithResponseData(body, nullptr)) {
    reply.named = true;
    reply.name = named->name;
  }
  return reply;
}

void Store::registerDevice() {
  if (nonEmpty(deviceId) || !nonEmpty(deviceRegistrationURL)) return;
  std::string url = *deviceRegistrationURL + "/Register";
  auto& devices = DeviceManager::sharedDeviceManager();
  auto device = std::make_shared<Device>(devices.currentDevice());
  auto xml = device->asXMLDocument();
  std::string body(xml.begin(), xml.end());
  Headers headers{{token_protocol::kDeviceTokenHeader, devices.deviceToken()},
                  {"Authorization", std::string(token_protocol::kAuthorizationScheme) + " "}};
  std::optional<base::Error> error;
  std::optional<platform::UrlResponse> response;
  auto post = [&] {
    return HttpHelper::issueRequestToServer(getTranslatedURLForURL(url), body, std::string("POST"),
                                            std::string(token_protocol::kDevicePropertiesType), headers,
                                            kRequestTimeout, ignoreCertErrors, this, &error, &response);
  };
  auto data = post();
  if (response && response->statusCode == 401 &&
      loginWithAuthManagerForServiceURL(url, response, headers, std::nullopt, &error))
    data = post();
  if (!response || response->statusCode != 200) {
    STORE_LOG(2, "ERROR: device registration answered %ld.", response ? response->statusCode : 0L);
    return;
  }
  auto reply = readRegistrationReply(*response, data.value_or(std::vector<uint8_t>{}));
  if (!reply) {
    STORE_LOG(2, "ERROR: device registration answered with another media type.");
    return;
  }
  // A reply without a readable device keeps the name the device had.
  if (reply->named) device->name = reply->name;
  if (!reply->deviceId) {
    STORE_LOG(3, "Device registration gave no device id: the store stays unregistered.");
    return;
  }
  registeredDevice = device;
  deviceId = reply->deviceId;
}

void Store::getSTATicketForAppID(const std::string& appId) {
  auto& manager = StoreManager::sharedStoreManager();
  auto app = manager.mobileAppCopyForAppID(appId);
  if (!nonEmpty(deviceId) || !nonEmpty(staTicketServiceURL)) return;
  if (!app) {
    STORE_LOG(2, "ERROR: no managed app %s for a ticket.", appId.c_str());
    return;
  }
  const std::string& url = *staTicketServiceURL;
  // As every store-services request: through the gateway when the
  // authentication manager names one, else directly.
  std::string translated = getTranslatedURLForURL(url);
  std::optional<base::Error> error;
  Headers headers{{token_protocol::kDeviceIdHeader, *deviceId},
                  {"X-Orvane-AppID", app->resourceID.value_or("")},
                  {"Authorization", authToken ? authToken->reveal() : std::string()}};
  std::optional<platform::UrlResponse> response;
  auto post = [&] {
    return HttpHelper::issueRequestToServer(translated, std::nullopt, std::string("POST"), std::nullopt, headers,
                                            kRequestTimeout, ignoreCertErrors, this, &error, &response);
  };
  auto data = post();
  bool accepted = response && response->statusCode == 200 &&
                  base::equalsIgnoringCase(DSManager::responseMediaType(*response), kTicketType);
  if (!accepted) {
    if (error && error->code == kErrorUserCancelledAuthentication) {
      STORE_LOG(2, "ERROR: ticket request cancelled (untrusted server?).");
      return;
    }
    std::optional<base::Error> logonError;
    if (loginWithAuthManagerForServiceURL(url, response, headers, std::nullopt, &logonError)) data = post();
  }
  if (!response || response->statusCode != 200) {
    STORE_LOG(2, "ERROR: ticket request for %s answered %ld.", appId.c_str(), response ? response->statusCode : 0L);
    return;
  }
  app->staTicket = std::string(data ? data->begin() : std::vector<uint8_t>::const_iterator{},
                               data ? data->end() : std::vector<uint8_t>::const_iterator{});
  manager.updateMobileAppResource(app, true);
  manager.updateSSOSharedDataForSingleApp(manager.storeForMobileAppById(appId).get(), appId, false);
}

std::string Store::clientCertificateRequestBody(const std::string& key, const Text& label) {
  std::string body = "key=" + base::percentEscape(key, kFormValueKeep);
  if (label && !label->empty()) body += "&label=" + base::percentEscape(*label, kFormValueKeep);
  return body;
}

bool Store::getClientCertificate(bool ipcRequest, const Text& label, std::optional<base::Error>* error) {
  if (!nonEmpty(certificateAuthServiceURL)) return false;
  unsigned char* random = generateSalt(kCertificateKeyBytes);
  if (!random) {
    STORE_LOG(2, "ERROR: no random bytes for the certificate key.");
    if (error) *error = base::Error("com.orvane.store", 2, "No random bytes for the certificate key.");
    return false;
  }
  base::SecretString key(base::base64Encode(std::span<const uint8_t>(random, kCertificateKeyBytes)));
  base::secureWipe(random, kCertificateKeyBytes);
  std::free(random);

  auto ds = std::dynamic_pointer_cast<DSManager>(storeService());
  if (!ds) {
    STORE_LOG(2, "ERROR: no store-services client for the certificate.");
    return false;
  }
  const std::string& url = *certificateAuthServiceURL;
  std::string body = clientCertificateRequestBody(key.reveal(), label);
  const DSManager::Types types{kCertificateType};
  std::optional<platform::UrlResponse> response;
  std::optional<std::vector<uint8_t>> data;
  bool ok = ds->issueRequestToServiceURL(url, getTranslatedURLForURL(url), body, std::string("POST"),
                                         std::string(token_protocol::kFormUrlEncodedType), nullptr, kRequestTimeout,
                                         error, &response, &data, &types, ipcRequest);
  base::secureWipe(body);
  if (!ok) return false;
  clientCertificate = data ? std::move(*data) : std::vector<uint8_t>{};
  clientCertificateKey = key;
  return true;
}
