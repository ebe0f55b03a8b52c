// The Bluetooth mouse's reports from arbitrary bytes: the first byte sets
// the left-handed mode and the service's characteristics (one or two Report
// characteristics), the rest is cut into updates: a byte naming the
// characteristic (and whether the update has a value) and its length, then
// the value. The cursor must stay a finite point, never left of or above
// the window.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/ui/controllers.h"
#include "sdk/bluetooth_mouse/q9_mouse.h"
#include "sdk/screen/mouse_cursor_view.h"
#include "sdk/zox_sdk_settings.h"

namespace {

struct Central : ble::BleCentral {
  std::vector<ble::Service> offered;
  ble::CentralState state() const override { return ble::CentralState::PoweredOn; }
  std::vector<ble::Peripheral> retrieveConnectedPeripherals(const std::vector<ble::Uuid>&) override { return {}; }
  void scanForPeripherals(const std::vector<ble::Uuid>&) override {}
  void stopScan() override {}
  bool isConnected(const ble::Peripheral&) const override { return false; }
  void connect(const ble::Peripheral&) override {}
  void cancelConnection(const ble::Peripheral&) override {}
  void discoverServices(const ble::Peripheral&, const std::vector<ble::Uuid>&) override {}
  std::vector<ble::Service> services(const ble::Peripheral&) const override { return offered; }
  void discoverCharacteristics(const ble::Peripheral&, const ble::Service&) override {}
  void writeValue(const ble::Peripheral&, const ble::Characteristic&, const std::vector<uint8_t>&, bool) override {}
  void readValue(const ble::Peripheral&, const ble::Characteristic&) override {}
  void setNotifyValue(const ble::Peripheral&, const ble::Characteristic&, bool) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Lives for the process: its views' animations end with it.
  static platform::ui::Window& window = *new platform::ui::Window({1024, 768});
  static bool setUp = [] {
    window.makeKeyAndVisible();
    ble::BleCentral_factory() = [](ble::BleCentralDelegate* d, bool) -> std::unique_ptr<ble::BleCentral> {
      return d ? std::make_unique<Central>() : nullptr;
    };
    Q9Mouse_calls().sessionInputView = [] { return nullptr; };
    ZoxSdkSettings::sharedInstance().setAllowQ9Mouse(true);
    return true;
  }();
  (void)setUp;
  ZoxSdkSettings::sharedInstance().setQ9MouseSpeed(50 * (1 + (data[0] >> 4 & 3)));
  auto cursor = MouseCursorView::initWithFrame({0, 0, 50, 50});
  Q9Mouse mouse(cursor);
  mouse.setMouseOrientation(data[0] & 1);
  const ble::Characteristic buttons{1, ble::Uuid::short16(kHidReportUuid)},
      movement{2, ble::Uuid::short16(kHidReportUuid)}, mode{3, ble::Uuid::short16(kHidProtocolModeUuid)};
  ble::Service service{ble::Uuid::parse(kQ9MouseServiceUuid), {buttons, mode}};
  if (data[0] & 2) service.characteristics.push_back(movement);
  static_cast<Central*>(mouse.theCentral())->offered = {service};
  ble::Peripheral p{"mouse", "", 0};
  mouse.centralDidUpdateState(ble::CentralState::PoweredOn);
  mouse.didDiscoverPeripheral(p);
  mouse.didConnectPeripheral(p);
  mouse.didDiscoverCharacteristics(p, service, std::nullopt);
  size_t at = 1;
  while (at < size) {
    uint8_t head = data[at++];
    size_t n = std::min<size_t>(head >> 3 & 7, size - at);
    const ble::Characteristic& c = (head & 3) == 0 ? buttons : (head & 3) == 1 ? movement : mode;
    std::optional<std::vector<uint8_t>> value;
    if (!(head & 4)) value = std::vector<uint8_t>(data + at, data + at + n);
    mouse.didUpdateValue(p, c, value, std::nullopt);
    at += n;
    platform::ui::Point q = cursor->center();
    if (!std::isfinite(q.x) || !std::isfinite(q.y) || q.x < 0 || q.y < 0) std::abort();
  }
  if (data[0] & 8) mouse.didDisconnectPeripheral(p, ble::BleError{7, "gone"});
  return 0;
}
