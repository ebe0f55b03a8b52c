#pragma once
// The Bluetooth LE mouse: a central that finds the mouse's service, reads
// its button-and-wheel and movement reports, moves a cursor view of its own
// and sends every press, release, move and wheel turn through the session
// input view's sendMouseEvent. Main thread (the central calls back there).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/ui/geometry.h"
#include "sdk/bluetooth_mouse/ble_central.h"

class MouseCursorView;
class RXPSessionInputView;

inline constexpr const char* kQ9MouseServiceUuid = "2B080000-BDB5-F6EB-24AE-9D6AB282AB63";
inline constexpr uint16_t kHidReportUuid = 0x2A4D;
inline constexpr uint16_t kHidProtocolModeUuid = 0x2A4E;

// The movement report: 12-bit two's-complement X and Y. Nothing unless the
// value is exactly 3 bytes.
struct Q9MovementReport {
  int32_t x = 0, y = 0;
};
std::optional<Q9MovementReport> Q9MouseReport_decodeMovement(std::span<const uint8_t> value);

// Where the mouse's events go and what it knows of the screen; by default the
// current session screen's (tests swap them).
struct Q9MouseCalls {
  std::function<RXPSessionInputView*()> sessionInputView;
  // The external display's window bounds; empty without one.
  std::function<platform::ui::Rect()> extWindowBounds;
};
Q9MouseCalls& Q9Mouse_calls();
// The session input view Q9Mouse_calls() gives; null without one.
RXPSessionInputView* Q9Mouse_inputView();
// Without a central the mouse cannot connect: said once in the process.
void Q9Mouse_logMissingCentral();

class Q9Mouse : public ble::BleCentralDelegate {
 public:
  // Button flags.
  enum : int32_t { kLeft = 0x01, kRight = 0x02, kMiddle = 0x20, kWheelNegative = 0x40, kWheelPositive = 0x80 };

  explicit Q9Mouse(std::shared_ptr<MouseCursorView> cursorView);
  ~Q9Mouse() override;
  Q9Mouse(const Q9Mouse&) = delete;
  Q9Mouse& operator=(const Q9Mouse&) = delete;

  void resetPeripheral();
  void removeCBDelegate();
  void setMouseEnabled(bool enabled);
  double getQ9MouseSpeed() const;
  void updateWithButtons(int32_t buttons, int32_t x, int32_t y, bool sendClicks, int32_t wheelData);
  void sendLeftClickWithH(int32_t h, int32_t v);
  void sendRightClickWithH(int32_t h, int32_t v);
  void sendWheelClickWithH(int32_t h, int32_t v);
  void sendmouseWheelEvent(int32_t h, int32_t v, int32_t wheel);
  uint32_t adjustPointForZoomedScreen(uint32_t packed) const;

  void setMouseOrientation(bool leftHanded) { bLeftMouseOrientation_ = leftHanded; }
  void setIsSettingsViewVisible(bool v) { bIsSettingsViewVisible_ = v; }
  void setMouseCursor(std::shared_ptr<MouseCursorView> cv) { cv_ = std::move(cv); }
  bool isConnected() const { return isConnected_; }
  const std::vector<ble::Characteristic>& reportCharas() const { return reportCharas_; }
  ble::BleCentral* theCentral() const { return theCentral_.get(); }
  bool notified() const { return notified_; }

  // The platform's texts of UUIDs: "<2a4d>" for a characteristic's bytes.
  static std::string CBUUIDToString(const ble::Uuid& u);
  static bool compareCBUUID(const ble::Uuid& a, const ble::Uuid& b);

  // The central's calls.
  void centralDidUpdateState(ble::CentralState state) override;
  void didDiscoverPeripheral(const ble::Peripheral& p) override;
  void didConnectPeripheral(const ble::Peripheral& p) override;
  void didFailToConnectPeripheral(const ble::Peripheral& p, const ble::BleError& e) override;
  void didDisconnectPeripheral(const ble::Peripheral& p, const std::optional<ble::BleError>& e) override;
  void didDiscoverServices(const ble::Peripheral& p, const std::optional<ble::BleError>& e) override;
  void didDiscoverCharacteristics(const ble::Peripheral& p, const ble::Service& s,
                                  const std::optional<ble::BleError>& e) override;
  void didUpdateValue(const ble::Peripheral& p, const ble::Characteristic& c,
                      const std::optional<std::vector<uint8_t>>& value, const std::optional<ble::BleError>& e) override;

 private:
  bool isExtDisplayConnected() const;
  platform::ui::Rect area() const;
  // The point in window coordinates to the packed session point.
  uint32_t sessionPoint(double x, double y, bool turnWithExtDisplay) const;
  void send(uint32_t kind, uint32_t button, int32_t h, int32_t v, int32_t wheel);
  void hideCursor();
  void clickUpdate(int32_t flags);

  bool started_ = false, notified_ = false;
  std::unique_ptr<ble::BleCentral> theCentral_;
  std::optional<ble::Peripheral> thePeripheral_;
  std::vector<ble::Characteristic> reportCharas_;
  std::optional<ble::Characteristic> modeChara_;
  std::vector<ble::Uuid> serviceUUIDList_;
  std::shared_ptr<MouseCursorView> cv_;
  int32_t buttons_ = 0;
  bool bLeftMouseOrientation_ = false, bIsMouseActive_ = false, bIsSettingsViewVisible_ = false;
  int32_t lastButtonClicked_ = -1;
  int32_t leftButtonState_ = 0, rightButtonState_ = 0, middleButtonState_ = 0;
  bool isConnected_ = false;
};
