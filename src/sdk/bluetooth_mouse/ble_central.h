#pragma once
// Our port of a Bluetooth LE central, as the Bluetooth mouse uses it: the
// adapter's state, scanning, connecting and cancelling, service and
// characteristic discovery, writes, reads and notifications. The backend is
// the one the application installs (BlueZ's, bluez_central.h); without one
// the mouse stays disconnected. Every delegate call arrives on the main loop.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ble {

enum class CentralState { Unknown, Resetting, Unsupported, Unauthorized, PoweredOff, PoweredOn };

// A 16-bit or 128-bit UUID as its bytes, most significant first.
struct Uuid {
  std::vector<uint8_t> bytes;
  bool operator==(const Uuid&) const = default;
  static Uuid short16(uint16_t v) { return {{uint8_t(v >> 8), uint8_t(v)}}; }
  // "2B080000-BDB5-F6EB-24AE-9D6AB282AB63" (8-4-4-4-12 hex only); empty otherwise.
  static Uuid parse(const std::string& text);
};

// Characteristics and services are told apart by the central's own handle,
// unique while the central lives.
struct Characteristic {
  uint32_t handle = 0;
  Uuid uuid;
  bool operator==(const Characteristic& o) const { return handle == o.handle; }
};
struct Service {
  Uuid uuid;
  std::vector<Characteristic> characteristics;
};
struct Peripheral {
  std::string identifier;
  std::string name;
  int rssi = 0;
  bool operator==(const Peripheral& o) const { return identifier == o.identifier; }
};
// A failed operation: the code of the Bluetooth error domain (7: the
// peripheral disconnected) and its text.
struct BleError {
  int code = 0;
  std::string text;
};

class BleCentralDelegate {
 public:
  virtual ~BleCentralDelegate() = default;
  virtual void centralDidUpdateState(CentralState state) = 0;
  virtual void didDiscoverPeripheral(const Peripheral& p) {}
  virtual void didConnectPeripheral(const Peripheral& p) {}
  virtual void didFailToConnectPeripheral(const Peripheral& p, const BleError& e) {}
  virtual void didDisconnectPeripheral(const Peripheral& p, const std::optional<BleError>& e) {}
  virtual void didDiscoverServices(const Peripheral& p, const std::optional<BleError>& e) {}
  virtual void didDiscoverCharacteristics(const Peripheral& p, const Service& s, const std::optional<BleError>& e) {}
  // Without a value (nullopt) when the update carried none.
  virtual void didUpdateValue(const Peripheral& p, const Characteristic& c,
                              const std::optional<std::vector<uint8_t>>& value, const std::optional<BleError>& e) {}
  virtual void didWriteValue(const Peripheral& p, const Characteristic& c, const std::optional<BleError>& e) {}
  virtual void didUpdateNotificationState(const Peripheral& p, const Characteristic& c,
                                          const std::optional<BleError>& e) {}
};

class BleCentral {
 public:
  virtual ~BleCentral() = default;
  virtual CentralState state() const = 0;
  // Peripherals already connected (by any application) offering a service.
  virtual std::vector<Peripheral> retrieveConnectedPeripherals(const std::vector<Uuid>& services) = 0;
  virtual void scanForPeripherals(const std::vector<Uuid>& services) = 0;
  virtual void stopScan() = 0;
  virtual bool isConnected(const Peripheral& p) const = 0;
  virtual void connect(const Peripheral& p) = 0;
  virtual void cancelConnection(const Peripheral& p) = 0;
  virtual void discoverServices(const Peripheral& p, const std::vector<Uuid>& services) = 0;
  // The services discovered so far on the peripheral.
  virtual std::vector<Service> services(const Peripheral& p) const = 0;
  virtual void discoverCharacteristics(const Peripheral& p, const Service& s) = 0;
  virtual void writeValue(const Peripheral& p, const Characteristic& c, const std::vector<uint8_t>& value,
                          bool withResponse) = 0;
  virtual void readValue(const Peripheral& p, const Characteristic& c) = 0;
  virtual void setNotifyValue(const Peripheral& p, const Characteristic& c, bool on) = 0;
};

// Makes the central (delegate null: one that tells nobody anything);
// showPowerAlert lets the platform tell the user Bluetooth is off.
using BleCentralFactory =
    std::function<std::unique_ptr<BleCentral>(BleCentralDelegate* delegate, bool showPowerAlert)>;
// Empty until the application or a test installs a backend.
BleCentralFactory& BleCentral_factory();

}  // namespace ble
