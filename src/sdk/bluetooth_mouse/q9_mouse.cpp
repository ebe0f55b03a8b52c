/*
 * Turns the HID reports of a Bluetooth LE mouse into cursor moves and mouse events for a remote
 * session view. The central's callbacks drive it: power-on leads to a peripheral, then a
 * connection, services, characteristics and subscriptions, after which didUpdateValue receives the
 * reports. Button, wheel and movement reports all pass through updateWithButtons, which reads and
 * sets the cursor view's centre, so that view holds the current position. Session coordinates are
 * worked out last, in sessionPoint. The button fields persist between reports because a release is
 * recognised only by comparison with the earlier press.
 */
#include "sdk/bluetooth_mouse/q9_mouse.h"

#include <atomic>
#include <cmath>
#include <cstdio>

#include "base/uuid.h"
#include "platform/device_environment.h"
#include "platform/ui/controllers.h"
#include "sdk/app_delegate.h"
#include "sdk/bluetooth_mouse/q9_mouse_controller.h"
#include "sdk/engine_queues.h"
#include "sdk/screen/mouse_cursor_view.h"
#include "sdk/input/session_input_view.h"
#include "sdk/screen/session_view_controller.h"
#include "sdk/sdk_log.h"
#include "sdk/zox_sdk_settings.h"

namespace ui = platform::ui;

namespace ble {

// Text that does not parse gives a Uuid with no bytes, not an error, so a caller has to look at
// the bytes to notice.
Uuid Uuid::parse(const std::string& text) {
  std::optional<base::Uuid> u = base::Uuid::parse(text);
  if (!u) return {};
  return {{u->bytes().begin(), u->bytes().end()}};
}

// Returned by reference so that platform code can assign the factory. It may still be unset, which
// is why callers test it before calling.
BleCentralFactory& BleCentral_factory() {
  static BleCentralFactory factory;
  return factory;
}

}  // namespace ble

namespace {

// Bit 11 is the sign: 0x7FF stays 2047, 0x800 becomes -2048 and 0xFFB becomes 4091 - 4096 = -5.
int32_t signExtend12(uint32_t v) { return (v & 0x800) ? int32_t(v) - 0x1000 : int32_t(v); }

// Drops the fraction towards zero, so -3.7 gives -3. A value outside 16 bits wraps instead of
// stopping at the limit.
int16_t clip16(double v) { return int16_t(int32_t(std::trunc(v))); }

bool beforeVersion8() { return platform::DeviceEnvironment::current().systemVersionComponent(0) < 8; }

}  // namespace

// Two 12-bit signed numbers share three bytes, the middle byte giving its low half to x and its
// high half to y. FB 2F 00 gives x = 0xFFB = -5 and y = 0x002 = 2. Any other length is rejected.
std::optional<Q9MovementReport> Q9MouseReport_decodeMovement(std::span<const uint8_t> v) {
  if (v.size() != 3) return std::nullopt;
  Q9MovementReport r;
  r.x = signExtend12(uint32_t(v[0]) | uint32_t(v[1] & 0x0F) << 8);
  r.y = signExtend12(uint32_t(v[1] >> 4) | uint32_t(v[2]) << 4);
  return r;
}

void Q9Mouse_logMissingCentral() {
  static std::atomic<bool> told{false};
  // exchange returns the previous value, so one caller alone sees false and logs, even if several
  // threads arrive together.
  if (!told.exchange(true)) SDK_LOG(2, "No Bluetooth LE central on this system: the Bluetooth mouse stays disconnected.");
}

// A replaceable table of calls, handed out by reference. The default entries look the controller
// up on every call and give null or an empty rectangle when it is absent or of another type, so
// results must be checked each time.
Q9MouseCalls& Q9Mouse_calls() {
  static Q9MouseCalls calls{
      [] () -> RXPSessionInputView* {
        auto* s = dynamic_cast<SessionViewController*>(ZoxSdkAppDelegate::sharedInstance().sessionViewController());
        return s ? s->sessionInputView() : nullptr;
      },
      [] () -> ui::Rect {
        auto* s = dynamic_cast<SessionViewController*>(ZoxSdkAppDelegate::sharedInstance().sessionViewController());
        return s && s->extWindow() ? s->extWindow()->bounds() : ui::Rect{};
      }};
  return calls;
}

RXPSessionInputView* Q9Mouse_inputView() {
  return Q9Mouse_calls().sessionInputView ? Q9Mouse_calls().sessionInputView() : nullptr;
}

Q9Mouse::Q9Mouse(std::shared_ptr<MouseCursorView> cursorView) : cv_(std::move(cursorView)) {
  // The central may be null from here on, so each later use of it is guarded.
  if (ble::BleCentral_factory()) theCentral_ = ble::BleCentral_factory()(this, true);
  if (!theCentral_) Q9Mouse_logMissingCentral();
  serviceUUIDList_ = {ble::Uuid::parse(kQ9MouseServiceUuid)};
  resetPeripheral();
  // didUpdateValue uses this copy of the setting, not the live value.
  bLeftMouseOrientation_ = ZoxSdkSettings::sharedInstance().leftHandedQ9Mouse();
}

Q9Mouse::~Q9Mouse() = default;

// Forgets everything learned about the current mouse, including its characteristics, so the next
// one is discovered afresh. Clearing notified_ lets the one-time enabling in
// didDiscoverCharacteristics run again; -1 means that no button is held.
void Q9Mouse::resetPeripheral() {
  setMouseEnabled(false);
  thePeripheral_.reset();
  reportCharas_.clear();
  modeChara_.reset();
  notified_ = false;
  leftButtonState_ = rightButtonState_ = middleButtonState_ = 0;
  bIsMouseActive_ = false;
  lastButtonClicked_ = -1;
}

void Q9Mouse::removeCBDelegate() {
  // The replacement central without a delegate is built before the assignment releases the old
  // one, which held this object as its delegate.
  if (theCentral_ && ble::BleCentral_factory()) theCentral_ = ble::BleCentral_factory()(nullptr, false);
  else theCentral_.reset();
}

// Enabling puts the cursor back in the middle of the key window, so a repeated call with true
// makes it jump. Disabling does not necessarily hide it: while a session, an external display or
// the settings view is showing, callers that want it gone also call hideCursor.
void Q9Mouse::setMouseEnabled(bool enabled) {
  if (enabled && cv_) {
    cv_->setFrame({0, 0, 50, 50});
    if (ui::Window* w = ui::Window::keyWindow()) cv_->setCenter(w->bounds().center());
  }
  isConnected_ = enabled;
  Q9MouseController::sharedQ9MouseController().showMouseIndicator(enabled);
  if (cv_ && !(ZoxSdkAppDelegate::sharedInstance().sessionVisible() || isExtDisplayConnected() ||
               bIsSettingsViewVisible_))
    cv_->setHidden(true);
}

// The setting is a percentage: 150 gives a factor of 1.5.
double Q9Mouse::getQ9MouseSpeed() const { return ZoxSdkSettings::sharedInstance().q9MouseSpeed() / 100.0; }

bool Q9Mouse::isExtDisplayConnected() const {
  RXPSessionInputView* v = Q9Mouse_inputView();
  return v && v->delegate() && v->delegate()->isExtDisplayConnected();
}

// The external window's bounds count only if they are non-empty; otherwise the key window's are
// used. With neither, the rectangle is empty and updateWithButtons pins the starting point to 0,0.
ui::Rect Q9Mouse::area() const {
  if (isExtDisplayConnected() && Q9Mouse_calls().extWindowBounds) {
    ui::Rect r = Q9Mouse_calls().extWindowBounds();
    if (r.size.width > 0 && r.size.height > 0) return r;
  }
  if (ui::Window* w = ui::Window::keyWindow()) return w->bounds();
  return {};
}

void Q9Mouse::hideCursor() {
  if (cv_) cv_->setHidden(true);
}

uint32_t Q9Mouse::adjustPointForZoomedScreen(uint32_t packed) const {
  RXPSessionInputView* v = Q9Mouse_inputView();
  if (!v) return packed;
  // x is taken from the high 16 bits and y from the low ones. The casts to int16_t keep negative
  // coordinates negative.
  ui::Point p{double(int16_t(packed >> 16)), double(int16_t(packed & 0xFFFF))};
  ui::Point q = v->fromWindow(p);
  return Point{clip16(q.y), clip16(q.x)}.packed();
}

// Converts a window point to the packed point the session expects: first the turn for older
// systems, then either scaling to the session size (external display) or the zoom correction.
// turnWithExtDisplay matters only before version 8 with an external display: moves pass true and
// are turned, while clicks and wheel events pass false and are not.
uint32_t Q9Mouse::sessionPoint(double x, double y, bool turnWithExtDisplay) const {
  int32_t ws = 0, hs = 0, we = 0, he = 0;
  Q9MouseController::GetCurrentSessionWidth(&ws, &hs, &we, &he);
  bool ext = isExtDisplayConnected();
  if (beforeVersion8() && (turnWithExtDisplay || !ext)) {
    switch (platform::DeviceEnvironment::current().statusBarOrientation()) {
      case platform::InterfaceOrientation::LandscapeLeft: {
        // Both results are computed before x and y are overwritten. With hs = 768, the point
        // 100,200 becomes 568,100.
        double nx = hs - y, ny = x;
        x = nx, y = ny;
        break;
      }
      case platform::InterfaceOrientation::LandscapeRight: {
        double nx = y, ny = ws - x;
        x = nx, y = ny;
        break;
      }
      default: break;
    }
  }
  int32_t ix = int32_t(std::trunc(x)), iy = int32_t(std::trunc(y));
  if (ext) {
    if (we != 0 && he != 0) {
      // Scales from external window to session: 960 in a window 1920 wide becomes 512 in a session
      // 1024 wide. The 64-bit product avoids overflow, and the test above avoids dividing by zero.
      ix = int32_t(int64_t(ix) * ws / we);
      iy = int32_t(int64_t(iy) * hs / he);
    }
    return Point{int16_t(iy), int16_t(ix)}.packed();
  }
  RXPSessionInputView* v = Q9Mouse_inputView();
  if (v && v->rxpSessionScrollView() && v->rxpSessionScrollView()->zoomScale() != 1)
    return adjustPointForZoomedScreen(Point{int16_t(iy), int16_t(ix)}.packed());
  return Point{int16_t(iy), int16_t(ix)}.packed();
}

void Q9Mouse::send(uint32_t kind, uint32_t button, int32_t h, int32_t v, int32_t wheel) {
  RXPSessionInputView* view = Q9Mouse_inputView();
  if (!view) return;
  view->sendMouseEvent(kind, button, sessionPoint(h, v, false), wheel);
}

// The state field picks the event, 1 for down and 0 for up, so it must be set before clickUpdate
// leads here.
void Q9Mouse::sendLeftClickWithH(int32_t h, int32_t v) {
  if (leftButtonState_ == 1) send(kMouseActionDown, 0, h, v, 0);
  else if (leftButtonState_ == 0) send(kMouseActionUp, 0, h, v, 0);
}

void Q9Mouse::sendRightClickWithH(int32_t h, int32_t v) {
  if (rightButtonState_ == 1) send(kMouseActionDown, 1, h, v, 0);
  else if (rightButtonState_ == 0) send(kMouseActionUp, 1, h, v, 0);
}

void Q9Mouse::sendWheelClickWithH(int32_t h, int32_t v) {
  if (middleButtonState_ == 1) send(kMouseActionDown, 2, h, v, 0);
  else if (middleButtonState_ == 0) send(kMouseActionUp, 2, h, v, 0);
}

void Q9Mouse::sendmouseWheelEvent(int32_t h, int32_t v, int32_t wheel) { send(kMouseActionWheel, 2, h, v, wheel); }

// Common end of all reports. A wheel bit sends a wheel event and returns without moving the
// cursor; sendClicks sends at most one button, left before right before middle; otherwise a move
// is sent.
void Q9Mouse::updateWithButtons(int32_t buttons, int32_t dx, int32_t dy, bool sendClicks, int32_t wheelData) {
  ui::Point p = cv_ ? cv_->center() : ui::Point{};
  double f = getQ9MouseSpeed();
  platform::DeviceEnvironment& env = platform::DeviceEnvironment::current();
  if (!env.idleTimerDisabled()) env.setIdleTimerDisabled(true);
  // A speed of 0 means unscaled movement, not a frozen cursor. Since the factor enters both the
  // delta and its length m below, a factor of 1.5 makes the move 2.25 times as long.
  double ddx = f != 0 ? dx * f : dx, ddy = f != 0 ? dy * f : dy;
  ui::Rect a = area();
  double w = a.size.width, h = a.size.height;
  // The outer max wins when the area is empty: min gives -1 at most, and the result is 0.
  p.x = std::max(0.0, std::min(p.x, w - 1));
  p.y = std::max(0.0, std::min(p.y, h - 1));
  // The move grows with the square of the report's speed; at 96 it equals it.
  double m = std::sqrt(ddx * ddx + ddy * ddy);
  // At factor 1, a report of 48,0 moves 24 points and one of 192,0 moves 384.
  double mx = ddx * m / 96, my = ddy * m / 96;
  if (beforeVersion8()) {
    // Before version 8 the window does not turn with the device, so the move is turned here. These
    // cases are the inverse of the turns in sessionPoint and must be changed together with them.
    switch (env.statusBarOrientation()) {
      case platform::InterfaceOrientation::LandscapeRight: p.y += mx, p.x -= my; break;
      case platform::InterfaceOrientation::LandscapeLeft: p.y -= mx, p.x += my; break;
      default: p.x += mx, p.y += my; break;
    }
  } else {
    p.x += mx, p.y += my;
  }
  int32_t tx = int32_t(std::trunc(p.x)), ty = int32_t(std::trunc(p.y));
  if (buttons & (kWheelNegative | kWheelPositive)) {
    sendmouseWheelEvent(tx, ty, wheelData);
    return;
  }
  if (sendClicks) {
    if (buttons & kLeft) {
      sendLeftClickWithH(tx, ty);
      lastButtonClicked_ = 1;
    } else if (buttons & kRight) {
      sendRightClickWithH(tx, ty);
      lastButtonClicked_ = 2;
    } else if (buttons & kMiddle) {
      sendWheelClickWithH(tx, ty);
      lastButtonClicked_ = 3;
    }
  } else if (RXPSessionInputView* view = Q9Mouse_inputView()) {
    view->sendMouseEvent(kMouseActionMove, 0, sessionPoint(p.x, p.y, true), 0);
  }
  if (!cv_) return;
  p.x = std::max(0.0, p.x);
  p.y = std::max(0.0, p.y);
  bool visible = ZoxSdkAppDelegate::sharedInstance().sessionVisible();
  cv_->setHidden(!(visible || isExtDisplayConnected() || bIsSettingsViewVisible_));
  if (!visible) {
    isConnected_ = true;
    Q9MouseController::sharedQ9MouseController().showMouseIndicator(true);
  }
  cv_->setCenter(p);
}

std::string Q9Mouse::CBUUIDToString(const ble::Uuid& u) {
  std::string s = "<";
  char b[3];
  for (size_t i = 0; i < u.bytes.size(); ++i) {
    if (i && i % 4 == 0) s += ' ';
    std::snprintf(b, sizeof b, "%02x", u.bytes[i]);
    s += b;
  }
  return s + ">";
}

// Prefix comparison, not equality: b may be longer than a, and an empty a matches every b. The
// argument order therefore matters; callers pass the wanted UUID first.
bool Q9Mouse::compareCBUUID(const ble::Uuid& a, const ble::Uuid& b) {
  if (b.bytes.size() < a.bytes.size()) return false;
  return std::equal(a.bytes.begin(), a.bytes.end(), b.bytes.begin());
}

// --- The central's calls.

void Q9Mouse::centralDidUpdateState(ble::CentralState state) {
  if (state != ble::CentralState::PoweredOn || started_) {
    resetPeripheral();
    started_ = false;
    hideCursor();
    return;
  }
  started_ = true;
  if (!theCentral_) return;
  // A mouse already connected to the system is taken directly, the first one if there are several,
  // and no scan is started.
  std::vector<ble::Peripheral> known = theCentral_->retrieveConnectedPeripherals(serviceUUIDList_);
  SDK_LOG(7, "Retrieved connected peripherals: %zu", known.size());
  if (!known.empty()) {
    didDiscoverPeripheral(known.front());
    return;
  }
  if (ZoxSdkSettings::sharedInstance().allowQ9Mouse()) theCentral_->scanForPeripherals(serviceUUIDList_);
}

void Q9Mouse::didDiscoverPeripheral(const ble::Peripheral& p) {
  SDK_LOG(7, "Discovered peripheral: %s ", p.identifier.c_str());
  // Must be stored before connecting, because didConnectPeripheral ignores any peripheral that
  // differs from it.
  thePeripheral_ = p;
  if (!theCentral_) return;
  theCentral_->stopScan();
  if (theCentral_->isConnected(p)) {
    SDK_LOG(7, "Already connected:");
    didConnectPeripheral(p);
  } else {
    theCentral_->connect(p);
  }
}

void Q9Mouse::didConnectPeripheral(const ble::Peripheral& p) {
  SDK_LOG(7, "Connected peripheral: %s", p.identifier.c_str());
  if (!thePeripheral_ || !(p == *thePeripheral_) || !theCentral_) return;
  SDK_LOG(7, "Discovering services...");
  theCentral_->discoverServices(p, serviceUUIDList_);
  // Services known from an earlier connection are used without waiting.
  didDiscoverServices(p, std::nullopt);
  platform::DeviceEnvironment::current().setIdleTimerDisabled(true);
  setMouseEnabled(true);
}

void Q9Mouse::didFailToConnectPeripheral(const ble::Peripheral& p, const ble::BleError& e) {
  SDK_LOG(2, "Failed to connect to peripheral %s: %s", p.identifier.c_str(), e.text.c_str());
}

void Q9Mouse::didDisconnectPeripheral(const ble::Peripheral& p, const std::optional<ble::BleError>& e) {
  SDK_LOG(7, "Disconnected peripheral: %s *", p.identifier.c_str());
  if (!thePeripheral_ || !(p == *thePeripheral_)) return;
  setMouseEnabled(false);
  hideCursor();
  // The mouse that switched itself off before sending anything stays off.
  bool reconnect = !e || e->code != 7 || bIsMouseActive_;
  // thePeripheral_ is kept on disconnection, so the callback for this new connection still
  // matches.
  if (reconnect && theCentral_) theCentral_->connect(p);
  bool awake = ZoxSdkSettings::sharedInstance().stayAwake();
  if (awake) SDK_LOG(7, "showSession: Disable idle timer.");
  // Connecting turned the idle timer off; from here the user's setting decides again.
  platform::DeviceEnvironment::current().setIdleTimerDisabled(awake);
}

// Runs both as a callback and directly from didConnectPeripheral, so the same service may be
// handled twice. An empty wanted list accepts every service.
void Q9Mouse::didDiscoverServices(const ble::Peripheral& p, const std::optional<ble::BleError>& e) {
  if (e || !theCentral_) return;
  for (const ble::Service& s : theCentral_->services(p)) {
    bool wanted = serviceUUIDList_.empty();
    for (const ble::Uuid& u : serviceUUIDList_) wanted = wanted || compareCBUUID(u, s.uuid);
    if (wanted) theCentral_->discoverCharacteristics(p, s);
  }
}

void Q9Mouse::didDiscoverCharacteristics(const ble::Peripheral& p, const ble::Service& s,
                                         const std::optional<ble::BleError>& e) {
  if (e || !theCentral_) return;
  bool mouseService = !serviceUUIDList_.empty() && compareCBUUID(serviceUUIDList_.front(), s.uuid);
  for (const ble::Characteristic& c : s.characteristics) {
    SDK_LOG(7, "Char UUID: %s Handle: %u  value: ", CBUUIDToString(c.uuid).c_str(), c.handle);
    if (!mouseService) continue;
    if (c.uuid == ble::Uuid::short16(kHidReportUuid)) {
      // Discovery can repeat, so duplicates are dropped. Order is significant: didUpdateValue
      // treats entry 0 as buttons and wheel, and entry 1 as movement.
      if (std::find(reportCharas_.begin(), reportCharas_.end(), c) == reportCharas_.end()) reportCharas_.push_back(c);
      SDK_LOG(7, "(this is a report chara)");
    } else if (c.uuid == ble::Uuid::short16(kHidProtocolModeUuid)) {
      modeChara_ = c;
      SDK_LOG(7, "(this is the mode chara)");
    }
  }
  // Boot protocol mode of the HID profile.
  const std::vector<uint8_t> boot{0x00};
  // The mode is written before the reports are read and subscribed to.
  if (modeChara_) theCentral_->writeValue(p, *modeChara_, boot, false);
  for (const ble::Characteristic& c : reportCharas_) {
    theCentral_->readValue(p, c);
    theCentral_->setNotifyValue(p, c, true);
  }
  // notified_ limits this to one pass per reset, so a repeated discovery does not recentre the
  // cursor.
  if (modeChara_ && !reportCharas_.empty() && !notified_) {
    setMouseEnabled(true);
    theCentral_->writeValue(p, *modeChara_, boot, false);
    for (const ble::Characteristic& c : reportCharas_) theCentral_->readValue(p, c);
    notified_ = true;
  }
}

void Q9Mouse::clickUpdate(int32_t flags) { updateWithButtons(flags, 0, 0, true, 0); }

void Q9Mouse::didUpdateValue(const ble::Peripheral&, const ble::Characteristic& c,
                             const std::optional<std::vector<uint8_t>>& value, const std::optional<ble::BleError>&) {
  if (!value) return;
  // Set before the settings check, so even ignored reports mark the mouse as active, and
  // didDisconnectPeripheral then reconnects it after error code 7.
  bIsMouseActive_ = true;
  if (!Q9MouseController::isQ9MouseSettingsEnabled()) return;
  if (std::find(reportCharas_.begin(), reportCharas_.end(), c) == reportCharas_.end()) return;
  // A service with one Report characteristic has no movement report: its
  // second is never looked for.
  if (reportCharas_.size() > 1 && c == reportCharas_[1]) {
    if (std::optional<Q9MovementReport> r = Q9MouseReport_decodeMovement(*value))
      updateWithButtons(buttons_, r->x, r->y, false, 0);
    return;
  }
  if (!(c == reportCharas_[0]) || value->size() != 3) return;
  const uint8_t b0 = (*value)[0], b1 = (*value)[1], b2 = (*value)[2];
  int32_t flags = 0;
  if (b0 == 0 && (b1 != 0 || b2 != 0)) {
    buttons_ = flags;  // a wheel-only or other report
  } else {
    // All zero means release. lastButtonClicked_ tells which button went down; its state becomes 0
    // and clickUpdate sends the up event. That call sets lastButtonClicked_ again, so the reset to
    // -1 has to follow it.
    if (b0 == 0 && b1 == 0 && b2 == 0) {
      switch (lastButtonClicked_) {
        case 1: leftButtonState_ = 0, flags = kLeft; break;
        case 2: rightButtonState_ = 0, flags = kRight; break;
        case 3: middleButtonState_ = 0, flags = kMiddle; break;
        default: break;
      }
      clickUpdate(flags);
      lastButtonClicked_ = -1;
    }
    if (b0 & 0x01) {
      if (bLeftMouseOrientation_) flags |= kRight, rightButtonState_ = 1;
      else flags |= kLeft, leftButtonState_ = 1;
      // A down event goes out only when no button is held. Reports 01, 01, 00 thus give one down,
      // nothing, and one up; a second button pressed meanwhile sends no event.
      if (lastButtonClicked_ == -1) clickUpdate(flags);
    }
    if (b0 & 0x02) {
      if (bLeftMouseOrientation_) flags |= kLeft, leftButtonState_ = 1;
      else flags |= kRight, rightButtonState_ = 1;
      if (lastButtonClicked_ == -1) clickUpdate(flags);
    }
    buttons_ = flags;
    if (b0 & 0x04) {
      middleButtonState_ = 1;
      flags |= kMiddle;
      if (lastButtonClicked_ == -1) clickUpdate(flags);
    }
  }
  if (b1 != 0) {
    // The byte is signed: 0x01 is +1 and 0xFF is -1, and the sign selects the wheel flag.
    int32_t wheel = int8_t(b1);
    updateWithButtons(flags | (wheel > 0 ? kWheelPositive : kWheelNegative), 0, 0, false, wheel);
  }
}
