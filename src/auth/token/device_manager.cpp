#include "auth/token/device_manager.h"

#include <strings.h>

#include <cstdio>

#include "auth/keychain/jx_keychain_interface.h"
#include "auth/net/async_http.h"
#include "auth/store_access.h"
#include "auth/token/ds_util.h"
#include "auth/token/gateway_route.h"
#include "auth/token/protocol_constants.h"
#include "base/hex.h"
#include "base/optional_text.h"
#include "platform/device_environment.h"
#include "platform/link_address.h"
#include "runtime/log/orv_log.h"

#define DM_LOG(level, ...) OrvLog("DeviceManager.m", level, 1, __FILE__, __func__, __LINE__, __VA_ARGS__)

namespace tp = token_protocol;

namespace {

constexpr uint32_t kStateCheckTimeoutMs = 15000;

// Both empty counts as equal; otherwise letter case is ignored.
bool sameState(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!base::nonEmpty(a) || !base::nonEmpty(b)) return base::nonEmpty(a) == base::nonEmpty(b);
  return strcasecmp(a->c_str(), b->c_str()) == 0;
}

}  // namespace

DeviceManager& DeviceManager::sharedDeviceManager() {
  static DeviceManager* manager = new DeviceManager();
  return *manager;
}

void DeviceManager::setDeviceTokenKey(const std::string& key) {
  std::lock_guard lk(mu_);
  key_ = key;
  keySet_ = true;
}

std::string DeviceManager::deviceTokenKey() const {
  std::lock_guard lk(mu_);
  return keySet_ ? key_ : std::string(tp::kDefaultDeviceTokenKey);
}

void DeviceManager::setHardwareInterface(const Text& interfaceName) {
  std::lock_guard lk(mu_);
  interface_ = interfaceName;
}

void DeviceManager::setHardwareModelSource(std::function<std::string()> source) {
  std::lock_guard lk(mu_);
  hardwareModel_ = std::move(source);
}

DeviceManager::Text DeviceManager::deviceMacAddr() {
  Text name;
  {
    std::lock_guard lk(mu_);
    name = interface_;
  }
  if (!base::nonEmpty(name)) name = platform::defaultRouteInterface();
  std::string failure = "no default route";
  auto address = name ? platform::linkLayerAddress(*name, &failure) : std::nullopt;
  if (!address) {
    DM_LOG(2, "Error: %@", failure.c_str());
    return std::nullopt;
  }
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", (*address)[0], (*address)[1], (*address)[2],
                (*address)[3], (*address)[4], (*address)[5]);
  return std::string(text);
}

std::string DeviceManager::installationId() {
  std::lock_guard lk(mu_);
  if (installationId_) return *installationId_;
  auto keychain = JXKeychainInterface::keychainInterface();
  auto id = keychain->keyForAccount(kInstallationIdAccount);
  if (!id || id->size() != 16) {
    id = keychain->createKeyForAES128();
    if (id->size() != 16 || !keychain->addKey(*id, kInstallationIdAccount))
      DM_LOG(2, "ERROR: the device's installation id could not be kept; it holds for this run only.");
  }
  installationId_ = base::toHex(id->data(), id->size());
  return *installationId_;
}

std::string DeviceManager::deviceToken() {
  // A device without a readable address gets its own random input, not a
  // failure text that every such device would share.
  auto address = deviceMacAddr();
  return DSUtil::sha1HashString(address ? *address : installationId(), deviceTokenKey());
}

Device DeviceManager::currentDevice() {
  auto& env = platform::DeviceEnvironment::current();
  std::function<std::string()> model;
  {
    std::lock_guard lk(mu_);
    model = hardwareModel_;
  }
  return Device(env.name(), env.model(), model ? model() : env.hardwareMachine(), env.systemVersion(), deviceToken());
}

void DeviceManager::addDeviceIdentification(platform::HeaderList& headers, const Store* store) {
  if (!store) return;
  if (auto deviceId = storeFacts(*store, StoreAccess::kDeviceId).deviceId; base::nonEmpty(deviceId))
    platform::setHeader(headers, tp::kDeviceIdHeader, *deviceId);
  else
    platform::setHeader(headers, tp::kDeviceTokenHeader, deviceToken());
}

DeviceManager::Text DeviceManager::registerDeviceWithURL(const std::string& url, Device* device,
                                                         const std::string& authHeader, const Text& gatewayHost,
                                                         bool ignoreCertErrors) {
  return updateRegisteredDeviceWithURL(url, device, std::nullopt, authHeader, gatewayHost, ignoreCertErrors);
}

DeviceManager::Text DeviceManager::updateRegisteredDeviceWithURL(const std::string& url, Device* device,
                                                                 const Text& deviceId, const std::string& authHeader,
                                                                 const Text& gatewayHost, bool ignoreCertErrors) {
  if (!device) {
    DM_LOG(2, "ERROR: Must specify device.");
    return std::nullopt;
  }
  auto translated = gateway_route::translatedURLWithDirectURL(url);
  if (!translated) {
    DM_LOG(2, "ERROR: no gateway to reach %@.", url.c_str());
    return std::nullopt;
  }
  platform::UrlRequest request;
  request.url = *translated;
  request.method = "POST";
  request.body = device->asXMLDocument();
  if (gatewayHost) platform::setHeader(request.headers, tp::kGatewayHeader, *gatewayHost);
  platform::setHeader(request.headers, "Authorization", authHeader);
  platform::setHeader(request.headers, "Content-Type", tp::kDevicePropertiesType);
  if (base::nonEmpty(deviceId))
    platform::setHeader(request.headers, tp::kDeviceIdHeader, *deviceId);
  else
    platform::setHeader(request.headers, tp::kDeviceTokenHeader, deviceToken());
  request.handleCookies = true;

  auto store = lastUsedStoreOfManager();
  auto http = AsyncHTTP::asyncHTTPWithRedirect(false, store.get());
  http->issueRequest(request, ignoreCertErrors);
  Text id;
  long status = http->statusCode();
  if (status == 200) {
    if (DSUtil::contentTypeBeginsWith(http->response(), tp::kDevicePropertiesType).value_or(true)) {
      id = http->response()->header(tp::kDeviceIdHeader);
      auto named = Device::deviceWithResponseData(http->data(), nullptr);
      device->name = named ? named->name : std::nullopt;
    }
  } else {
    DM_LOG(2, "ERROR: statusCode: %d.", int(status));
  }
  http->clearData();
  return id;
}

bool DeviceManager::checkDeviceStateWithURL(const std::string& url, const Text& deviceId, Text* deviceState,
                                            bool ignoreCertErrors, Store* store) {
  platform::UrlRequest request;
  request.url = url;
  request.timeoutMs = kStateCheckTimeoutMs;
  request.handleCookies = false;
  if (base::nonEmpty(deviceId))
    platform::setHeader(request.headers, tp::kDeviceIdHeader, *deviceId);
  else
    platform::setHeader(request.headers, tp::kDeviceTokenHeader, deviceToken());
  auto http = AsyncHTTP::asyncHTTPWithRedirect(false, store);
  http->issueRequest(request, ignoreCertErrors);
  bool ok = http->statusCode() == 200 && http->data().empty();
  if (ok && deviceState) *deviceState = http->response()->header(tp::kDeviceStateHeader);
  http->clearData();
  return ok;
}

DeviceManager::Text DeviceManager::checkDeviceStateForStore(Store& store) {
  auto facts = storeFacts(store, StoreAccess::kDeviceId | StoreAccess::kUseDSServiceViaLegacyKQEE | StoreAccess::kDefaultGateway |
                                       StoreAccess::kIgnoreCertErrors);
  if (!base::nonEmpty(facts.deviceId)) return std::nullopt;
  if (!facts.useDSServiceViaLegacyKQEE) {
    DM_LOG(4, "Store DS service not via LegacyKQEE. Return nil.");
    return std::nullopt;
  }
  auto& access = storeAccess();
  if (access.showOverlay) access.showOverlay("StoreItemPleaseWait");

  std::string gateway = facts.defaultGateway.value_or("");
  if (gateway.ends_with('/')) {
    auto b = gateway.find_first_not_of('/');
    gateway = b == std::string::npos ? std::string() : gateway.substr(b, gateway.find_last_not_of('/') - b + 1);
  }
  Text state;
  auto base = DSUtil::baseURLWithURL(gateway);
  bool ok = base && checkDeviceStateWithURL(*base + "/KQServices/device_check", facts.deviceId, &state,
                                            facts.ignoreCertErrors, &store);
  if (!ok) {
    DM_LOG(4, "Check failed.  Try at device status path.");
    state.reset();
    facts = storeFacts(store, StoreAccess::kDeviceId | StoreAccess::kDeviceRegistrationURL | StoreAccess::kIgnoreCertErrors);
    ok = base::nonEmpty(facts.deviceRegistrationURL) &&
         checkDeviceStateWithURL(*facts.deviceRegistrationURL + "/Check", facts.deviceId, &state,
                                 facts.ignoreCertErrors, &store);
  }
  facts = storeFacts(store, StoreAccess::kDeviceState);
  if (!ok) {
    // No answer is no news: a locked store stays locked.
    DM_LOG(2, "ERROR: device state unknown; the store keeps its state.");
    state = facts.deviceState;
  } else {
    Text old = facts.deviceState;
    if (access.setDeviceState) access.setDeviceState(store, state);
    if (!sameState(old, state) && access.updateSSOsharedData)
      access.updateSSOsharedData(store, storeFacts(store, StoreAccess::kIsLoggedIn).isLoggedIn);
    if (access.applyDeviceState) access.applyDeviceState(store, state);
  }
  if (access.endOverlay) access.endOverlay();
  return state;
}

void DeviceManager::checkDeviceState() {
  auto stores = storeAccess().storeList ? storeAccess().storeList() : std::vector<std::shared_ptr<Store>>{};
  for (auto& store : stores)
    if (store && storeFacts(*store, StoreAccess::kDeviceRegistrationURL).deviceRegistrationURL) checkDeviceStateForStore(*store);
}
