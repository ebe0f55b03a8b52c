#pragma once
// The device's identity toward the store services: the device token (a
// keyed digest of the hardware address), registration, and the device
// state an administrator set (Lock, Wipe), applied to the store through the
// store manager. Every exchange is one AsyncHTTP on the caller's thread.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "auth/token/device.h"
#include "platform/url_loading.h"

class Store;

class DeviceManager {
 public:
  using Text = std::optional<std::string>;
  // The keychain key account of the random token input of a device whose
  // hardware address cannot be read.
  static constexpr const char* kInstallationIdAccount = "DeviceTokenInstallationId";

  static DeviceManager& sharedDeviceManager();

  // HMAC-SHA1 of the hardware address under the device-token key; computed
  // on every call.
  std::string deviceToken();
  // The address as "%02X:…", or none (logged) when it cannot be read.
  Text deviceMacAddr();
  Device currentDevice();

  // Device id from the reply's "X-Orvane-Device-ID", or none; a 200 reply
  // of the device-properties type (or untyped) renames device from its body.
  Text registerDeviceWithURL(const std::string& url, Device* device, const std::string& authHeader,
                             const Text& gatewayHost, bool ignoreCertErrors);
  Text updateRegisteredDeviceWithURL(const std::string& url, Device* device, const Text& deviceId,
                                     const std::string& authHeader, const Text& gatewayHost, bool ignoreCertErrors);

  // The state the store's gateway (or, failing that, its device service)
  // reports, applied to the store; none for a store without a device id or
  // not behind the legacy gateway.
  Text checkDeviceStateForStore(Store& store);
  // checkDeviceStateForStore for every store that has a registration URL.
  void checkDeviceState();
  // One check: YES for a 200 with an empty body, the state from its header.
  bool checkDeviceStateWithURL(const std::string& url, const Text& deviceId, Text* deviceState,
                               bool ignoreCertErrors, Store* store);

  // "X-Orvane-Device-ID" with the store's device id, else
  // "X-Orvane-Device-Token" with deviceToken.
  void addDeviceIdentification(platform::HeaderList& headers, const Store* store);

  // Settings. The key of the token's digest (default
  // token_protocol::kDefaultDeviceTokenKey); the interface whose address is
  // read (none: that of the default route); the hardware model's name.
  void setDeviceTokenKey(const std::string& key);
  std::string deviceTokenKey() const;
  void setHardwareInterface(const Text& interfaceName);
  void setHardwareModelSource(std::function<std::string()> source);

 private:
  DeviceManager() = default;
  // The random token input kept in the keychain, made on first use.
  std::string installationId();

  mutable std::mutex mu_;
  std::string key_;
  bool keySet_ = false;
  Text interface_;
  std::function<std::string()> hardwareModel_;
  Text installationId_;
};
