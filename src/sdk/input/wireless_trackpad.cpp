// Trackpad mode and the wireless trackpad of RXPSessionInputView.

#include "sdk/input/wireless_trackpad.h"

#include <atomic>
#include <bit>
#include <cmath>

#include "base/bytes.h"
#include "base/format_text.h"
#include "sdk/engine_queues.h"
#include "platform/localized_strings.h"
#include "sdk/input/session_input_view.h"
#include "sdk/sdk_log.h"

namespace ui = platform::ui;

std::optional<BluetoothTouch> BluetoothTouch_decode(std::span<const uint8_t> data) {
  if (data.size() < kBluetoothTouchSize) return std::nullopt;
  base::ByteReader r(data);
  BluetoothTouch t;
  t.messageType = int32_t(r.le32());
  t.deltaX = std::bit_cast<float>(r.le32());
  t.deltaY = std::bit_cast<float>(r.le32());
  return t;
}

std::vector<uint8_t> BluetoothTouch_encode(const BluetoothTouch& t) {
  std::vector<uint8_t> out;
  base::ByteWriter w(out);
  w.le32(uint32_t(t.messageType));
  w.le32(std::bit_cast<uint32_t>(t.deltaX));
  w.le32(std::bit_cast<uint32_t>(t.deltaY));
  return out;
}

namespace {

std::string localized(const char* key) { return platform::localizedString(key, "ZoxSdk_Localizable"); }

// The message formats take the peer's name for their one placeholder.
std::string withPeer(const char* key, const std::string& peer) {
  return base::fillFormat(localized(key), {peer});
}

class ManagerLink : public TrackpadPeerLink {
 public:
  ManagerLink(std::shared_ptr<ZoxSdkSingleConnectionManagerDelegate> d, const std::string& type)
      : manager_(std::move(d), type) {}
  int startAdvertisingService() override { return manager_.startAdvertisingService(); }
  int stopAdvertisingService() override { return manager_.stopAdvertisingService(); }
  void disconnectSession() override { manager_.disconnectSession(); }
  // The manager reads its delegate on its own thread: the input view
  // detaches the forwarder instead of clearing it here; a new one is set.
  void setDelegate(std::shared_ptr<ZoxSdkSingleConnectionManagerDelegate> d) override {
    if (d) manager_.delegate = std::move(d);
  }

 private:
  ZoxSdkSingleConnectionManager manager_;
};

TrackpadPeerFactory gFactory = [](std::shared_ptr<ZoxSdkSingleConnectionManagerDelegate> d, const std::string& type) {
  return std::make_shared<ManagerLink>(std::move(d), type);
};

// The slot is emptied now; the alert goes once its press is over.
void releaseLater(std::shared_ptr<ui::AlertView>& slot) {
  ui::releaseAfterPress(std::move(slot));
  slot.reset();
}

}  // namespace

TrackpadPeerFactory& SessionInput_trackpadPeerFactory() { return gFactory; }

// The manager's calls come on its own thread. Each is posted to the main
// loop in order and dropped there once the view let the manager go: the main
// thread never waits for the manager's thread, which may be waiting for it
// (ending the manager joins that thread).
class TrackpadPeerDelegate : public ZoxSdkSingleConnectionManagerDelegate,
                             public std::enable_shared_from_this<TrackpadPeerDelegate> {
 public:
  explicit TrackpadPeerDelegate(RXPSessionInputView* v) : view_(v) {}
  void detach() { view_ = nullptr; }

  bool answers(Message m) const override { return m != Message::FoundPeer && m != Message::FoundPeerLost; }
  void didReceiveConnectionInviteFromPeer(const std::string& peer, const std::string& type,
                                          ResponseHandler handler) override {
    onMain([peer, type, handler](RXPSessionInputView& v) { v.didReceiveConnectionInviteFromPeer(peer, type, handler); });
  }
  void receiveDataFromConnectedPeer(const std::vector<uint8_t>& data) override {
    onMain([data](RXPSessionInputView& v) { v.receiveDataFromConnectedPeer(data); });
  }
  void connectingToPeer(const std::string& p) override {
    onMain([p](RXPSessionInputView& v) { v.connectingToPeer(p); });
  }
  void connectedToPeer(const std::string& p) override {
    onMain([p](RXPSessionInputView& v) { v.connectedToPeer(p); });
  }
  void disconnectedFromPeer(const std::string& p) override {
    onMain([p](RXPSessionInputView& v) { v.disconnectedFromPeer(p); });
  }

 private:
  void onMain(std::function<void(RXPSessionInputView&)> f) {
    auto self = shared_from_this();
    platform::MainLoop::main().post([self, f] {
      if (RXPSessionInputView* v = self->view_.load()) f(*v);
    });
  }
  std::atomic<RXPSessionInputView*> view_;
};

// --- Trackpad mode.

void RXPSessionInputView::showTrackpad() {
  if (connManager_) {
    std::string message = localized("TrackpadWirelessTrackpadActiveAlertMessageKey");
    showOtherAlert(localized("FavoritesTrackpadButtonLabelKey"), message,
                   {{localized("DismissButtonText"), nullptr}});
    SDK_LOG(4, "Show alert. message: %s.", message.c_str());
    nativeTrackpadModeVisible_ = false;
    if (delegate_) delegate_->deselectPointerButton();
    return;
  }
  setMousePointerVisible(true);
  nativeTrackpadModeVisible_ = true;
  touchTarget_->setHidden(true);
}

void RXPSessionInputView::hideTrackpad() {
  if (!connManager_) setMousePointerVisible(false);
  nativeTrackpadModeVisible_ = false;
  touchTarget_->setHidden(false);
}

// --- Alerts.

std::shared_ptr<ui::AlertView> RXPSessionInputView::presentTrackpadAlert(
    const std::string& title, const std::string& message,
    std::vector<std::pair<std::string, std::function<void()>>> actions) {
  auto alert = ui::alertWithActions(title, message, std::move(actions));
  alert->show();
  return alert;
}

void RXPSessionInputView::showOtherAlert(const std::string& title, const std::string& message,
                                         std::vector<std::pair<std::string, std::function<void()>>> actions) {
  releaseLater(otherAlert_);
  otherAlert_ = presentTrackpadAlert(title, message, std::move(actions));
}

// --- Waiting for a phone.

void RXPSessionInputView::showBluetooth() {
  disconnectBluetooth();
  peerDelegate_ = std::make_shared<TrackpadPeerDelegate>(this);
  connManager_ = SessionInput_trackpadPeerFactory()(peerDelegate_, kTrackPadServiceType);
  if (!connManager_) {
    peerDelegate_->detach();
    peerDelegate_.reset();
    return;
  }
  connManager_->startAdvertisingService();
  acAdvertising_ = presentTrackpadAlert(localized("BluetoothAlertTitleKey"),
                                        localized("BluetoothWaitingConnectionMessageKey"),
                                        {{localized("CancelButtonText"), [this] {
                                            if (connManager_) connManager_->stopAdvertisingService();
                                            disconnectBluetooth();
                                            releaseLater(acAdvertising_);
                                          }}});
}

void RXPSessionInputView::disconnectBluetooth() {
  if (!connManager_) return;
  cancelTimer(connectingCancelTimer_);
  auto m = std::move(connManager_);
  connManager_.reset();
  if (peerDelegate_) peerDelegate_->detach();
  m->setDelegate(nullptr);
  m->disconnectSession();
  peerDelegate_.reset();
}

void RXPSessionInputView::didReceiveConnectionInviteFromPeer(const std::string& peer, const std::string& serviceType,
                                                             std::function<void(bool, const std::string&)> handler) {
  if (serviceType != kTrackPadServiceType) return;
  if (acAdvertising_) acAdvertising_->dismissWithClickedButtonIndex(-1, false);
  showOtherAlert(
      localized("TrackpadConnectionTitle"), withPeer("TrackpadConnectionMessage", peer),
      {{localized("TrackpadConnectionAcceptTitle"), [handler, peer] { if (handler) handler(true, peer); }},
       {localized("TrackpadConnectionRejectTitle"), [this, handler, peer] {
          if (handler) handler(false, peer);
          if (acAdvertising_) acAdvertising_->show();
        }}});
}

void RXPSessionInputView::connectingToPeer(const std::string& peer) {
  if (acConnecting_) acConnecting_->dismissWithClickedButtonIndex(-1, false);
  releaseLater(acConnecting_);
  acConnecting_ = presentTrackpadAlert(localized("Connecting"), withPeer("TrackpadConnectingToPeerMessage", peer), {});
  cancelTimer(connectingCancelTimer_);
  std::weak_ptr<ui::AlertView> weak = acConnecting_;
  connectingCancelTimer_ = platform::MainLoop::main().addTimer(5000, [this, weak] {
    connectingCancelTimer_ = 0;
    auto alert = weak.lock();
    if (!alert || alert != acConnecting_ || !alert->isVisible()) return;
    int index = ui::addButtonWithAction(*alert, localized("CancelButtonText"), [this] {
      if (connManager_) connManager_->disconnectSession();
      if (acConnecting_) acConnecting_->dismissWithClickedButtonIndex(-1, true);
    });
    alert->setCancelButtonIndex(index);
    // Laid out again so that the new button shows.
    alert->setMessage(alert->message());
  });
}

void RXPSessionInputView::connectedToPeer(const std::string&) {
  cancelTimer(connectingCancelTimer_);
  if (acConnecting_) {
    acConnecting_->dismissWithClickedButtonIndex(-1, true);
    releaseLater(acConnecting_);
  }
  if (!externalMousePointerView_) {
    externalMousePointerView_ = std::make_shared<ui::ImageView>();
    externalMousePointerView_->setFrame({0, 0, 32, 32});
  }
  externalMousePointerView_->setCenter(pointerCenter());
  if (delegate_)
    if (ui::View* mirror = delegate_->externalDisplayMirror()) mirror->addSubview(externalMousePointerView_);
  mousePointerView_->setCenter(ui::Rect{{0, 0}, frame().size}.center());
  setMousePointerVisible(true);
  if (connManager_) connManager_->stopAdvertisingService();
}

void RXPSessionInputView::disconnectedFromPeer(const std::string& peer) {
  if (acConnecting_) {
    cancelTimer(connectingCancelTimer_);
    acConnecting_->dismissWithClickedButtonIndex(-1, true);
    releaseLater(acConnecting_);
    showOtherAlert(localized("TrackpadConnectionFailedTitle"),
                   withPeer("TrackpadConnectionFailedMessage", peer), {{"OK", nullptr}});
    if (connManager_) connManager_->stopAdvertisingService();
    return;
  }
  if (nativeTrackpadModeVisible_) return;
  if (externalMousePointerView_) externalMousePointerView_->removeFromSuperview();
  setMousePointerVisible(nativeTrackpadModeVisible_);
  disconnectBluetooth();
}

void RXPSessionInputView::receiveDataFromConnectedPeer(const std::vector<uint8_t>& data) {
  std::optional<BluetoothTouch> t = BluetoothTouch_decode(data);
  if (!t) return;
  SDK_LOG(7, "bluetoothTouch: type: %d dX: %f dY: %f", t->messageType, double(t->deltaX), double(t->deltaY));
  applyBluetoothTouch(*t);
}

void RXPSessionInputView::applyBluetoothTouch(const BluetoothTouch& t) {
  ui::Point c = pointerCenter();
  double w = frame().size.width, h = frame().size.height;
  // A delta that is no number moves nothing along its axis.
  double x = c.x + (std::isfinite(t.deltaX) ? double(t.deltaX) : 0.0);
  double y = c.y + (std::isfinite(t.deltaY) ? double(t.deltaY) : 0.0);
  if (x < 0) x = 0;
  if (x >= w) x = w - 1;
  if (y < 0) y = 0;
  if (y >= h) y = h - 1;
  mousePointerView_->setCenter({x, y});
  c = pointerCenter();
  Point at{int16_t(c.y), int16_t(c.x)};
  switch (t.messageType) {
    case 1: primaryMouseClick(nullptr); break;
    case 2:
      primaryMouseClick(nullptr);
      primaryMouseClick(nullptr);
      break;
    case 3: secondaryMouseClick(); break;
    case 6: sendMouseEvent(kMouseActionDown, 0, at.packed(), 0); break;
    case 7: sendMouseEvent(kMouseActionMove, 0, at.packed(), 0); break;
    case 8: sendMouseEvent(kMouseActionUp, 0, at.packed(), 0); break;
    default: break;
  }
  if (externalMousePointerView_) externalMousePointerView_->setCenter(c);
}
