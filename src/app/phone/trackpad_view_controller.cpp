#include "app/phone/trackpad_view_controller.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "app/app_log.h"
#include "base/format_text.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "sdk/app_delegate.h"

namespace ui = platform::ui;
using platform::MainLoop;

namespace {

std::string text(const char* key) { return platform::localizedString(key); }

BluetoothTouch record(int32_t kind, double x, double y) { return {kind, float(x), float(y)}; }

}  // namespace

ui::Point TrackpadViewController::lastPanPoint_;
ui::Point TrackpadViewController::lastDragPoint_;
ui::Point TrackpadViewController::dragStartPoint_;

TrackpadViewController::ManagerFactory& TrackpadViewController::managerFactory() {
  static ManagerFactory factory = [](std::shared_ptr<ZoxSdkSingleConnectionManagerDelegate> d, const std::string& type) {
    return std::make_unique<ZoxSdkSingleConnectionManager>(std::move(d), type);
  };
  return factory;
}

// Carries the manager's calls from the transport's thread to the screen on
// the main loop. Detached when its manager goes, so that late calls of an
// old manager reach nobody.
struct TrackpadViewController::Forwarder : ZoxSdkSingleConnectionManagerDelegate,
                                           std::enable_shared_from_this<Forwarder> {
  std::weak_ptr<TrackpadViewController> screen;
  std::atomic<bool> detached{false};

  void later(std::function<void(TrackpadViewController&)> f) {
    MainLoop::main().post([self = shared_from_this(), f = std::move(f)] {
      if (self->detached) return;
      if (auto s = self->screen.lock()) f(*s);
    });
  }
  void foundPeer(const std::string& p) override { later([p](TrackpadViewController& s) { s.foundPeer(p); }); }
  void foundPeerLost(const std::string& p) override {
    later([p](TrackpadViewController& s) { s.foundPeerLost(p); });
  }
  void connectingToPeer(const std::string& p) override {
    later([p](TrackpadViewController& s) { s.connectingToPeer(p); });
  }
  void connectedToPeer(const std::string& p) override {
    later([p](TrackpadViewController& s) { s.connectedToPeer(p); });
  }
  void disconnectedFromPeer(const std::string& p) override {
    later([p](TrackpadViewController& s) { s.disconnectedFromPeer(p); });
  }
  void receivedErrorWhenBrowsingForPeers(const std::string& e) override {
    later([e](TrackpadViewController& s) { s.receivedErrorWhenBrowsingForPeers(e); });
  }
  void didReceiveConnectionInviteFromPeer(const std::string& p, const std::string& type,
                                          ResponseHandler handler) override {
    // The alert is up before the transport's thread goes on; the answer
    // itself comes later, from its buttons.
    auto present = [self = shared_from_this(), p, type, handler] {
      if (self->detached) return;
      if (auto s = self->screen.lock()) s->didReceiveConnectionInviteFromPeer(p, type, handler);
    };
    if (MainLoop::main().isLoopThread()) present();
    else MainLoop::main().sync(present);
  }
};

TrackpadViewController::TrackpadViewController() = default;

TrackpadViewController::~TrackpadViewController() {
  if (connManager_) disconnectTrackpadSession();
  dropManager();
}

void TrackpadViewController::loadView() {
  auto v = std::make_shared<ui::View>(ui::Rect{0, 0, 320, 480});
  v->setBackgroundColor(ui::Color::white());
  waitingLabel_ = std::make_shared<ui::Label>();
  waitingLabel_->setText(text("TrackpadWaitingForConnectionLabelKey"));
  waitingLabel_->setNumberOfLines(0);
  waitingLabel_->setTextAlignment(ui::TextAlignment::Center);
  v->addSubview(waitingLabel_);
  setView(v);
}

void TrackpadViewController::viewDidLoad() {
  setTitle(text("TrackpadReadyToConnectTitleKey"));
  baseTouch.messageType = 0;
  makeManager();
  draggingStarted = false;
  optionsMenuOpen = false;
  setupGestureRecognizers();
  foundServiceViewController = std::make_shared<TrackpadFoundServiceViewController>(
      std::static_pointer_cast<TrackpadViewController>(shared_from_this()));
  // The view loads while its holder is being put up: the picker goes over
  // the holder once that is on screen.
  std::weak_ptr<ViewController> weak = weak_from_this();
  MainLoop::main().post([weak] {
    if (auto s = weak.lock()) static_cast<TrackpadViewController&>(*s).presentPicker();
  });
}

void TrackpadViewController::viewDidLayoutSubviews() {
  ui::Rect b = view().bounds();
  waitingLabel_->setFrame({20, b.size.height / 2 - 40, b.size.width - 40, 80});
}

void TrackpadViewController::viewDidDisappear(bool) { disconnectTrackpadSession(); }

bool TrackpadViewController::shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) {
  using platform::InterfaceOrientation;
  int n = o == InterfaceOrientation::Portrait             ? 1
          : o == InterfaceOrientation::PortraitUpsideDown ? 2
          : o == InterfaceOrientation::LandscapeRight     ? 3
                                                          : 4;
  return ZoxSdkAppDelegate::sharedInstance().shouldAutorotateToInterfaceOrientation(n);
}

void TrackpadViewController::makeManager() {
  forwarder_ = std::make_shared<Forwarder>();
  forwarder_->screen = std::static_pointer_cast<TrackpadViewController>(shared_from_this());
  connManager_ = managerFactory()(forwarder_, kTrackPadServiceType);
  if (connManager_) connManager_->startBrowsingForService();
}

void TrackpadViewController::dropManager() {
  if (forwarder_) forwarder_->detached = true;
  forwarder_.reset();
  auto old = std::move(connManager_);
  if (!old) return;
  MainLoop& loop = MainLoop::main();
  if (!loop.isLoopThread()) return;
  // Ending the manager joins its thread, which may be waiting for this
  // one (the invitation alert): the main loop keeps turning meanwhile.
  std::atomic<bool> done{false};
  std::thread ender([&] {
    old.reset();
    done = true;
    loop.wake();
  });
  loop.runUntil([&] { return done.load(); }, std::numeric_limits<uint64_t>::max() / 2);
  ender.join();
}

void TrackpadViewController::presentPicker() {
  if (!foundServiceViewController) return;
  if (foundServiceViewController->presentingViewController()) return;
  foundServiceViewController->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
  // From the holder, so that closing the holder takes the picker with it.
  ViewController* from = navigationController() ? static_cast<ViewController*>(navigationController()) : this;
  from->presentViewController(foundServiceViewController, true);
}

// --- gestures

void TrackpadViewController::setupGestureRecognizers() {
  auto self = this;
  doubleTap_ = std::make_shared<ui::TapGestureRecognizer>(
      [self](ui::GestureRecognizer& g) { self->handleDoubleTapGestureRecognizer(g); });
  doubleTap_->numberOfTapsRequired = 2;
  singleTap_ = std::make_shared<ui::TapGestureRecognizer>(
      [self](ui::GestureRecognizer& g) { self->handleSingleTapGestureRecognizer(g); });
  singleTap_->numberOfTapsRequired = 1;
  pan_ = std::make_shared<ui::PanGestureRecognizer>([self](ui::GestureRecognizer& g) { self->pan(g); });
  tapAndHold_ = std::make_shared<ui::LongPressGestureRecognizer>([self](ui::GestureRecognizer& g) { self->drag(g); });
  tapAndHold_->minimumPressDurationMs = kMinimumPressMs;
  for (ui::GestureRecognizer* g : std::initializer_list<ui::GestureRecognizer*>{
           doubleTap_.get(), singleTap_.get(), pan_.get(), tapAndHold_.get()})
    g->setDelegate(this);
  view().addGestureRecognizer(doubleTap_);
  view().addGestureRecognizer(singleTap_);
  view().addGestureRecognizer(pan_);
  view().addGestureRecognizer(tapAndHold_);
}

bool TrackpadViewController::gestureRecognizerShouldBegin(ui::GestureRecognizer& g) {
  if (&g == pan_.get()) return !tapAndHold_->isActive();
  if (&g == tapAndHold_.get()) return !pan_->isActive();
  return !pan_->isActive() && !tapAndHold_->isActive();
}

void TrackpadViewController::send(const BluetoothTouch& t) { sendNetworkTouch(connManager_.get(), t); }

void TrackpadViewController::sendNetworkTouch(ZoxSdkSingleConnectionManager* manager, const BluetoothTouch& touch) {
  // Not connected: the manager says so and the record is lost.
  if (manager) manager->sendDataToConnectedPeer(BluetoothTouch_encode(touch));
}

void TrackpadViewController::handleSingleTap() { send(baseTouch); }

void TrackpadViewController::handleSingleTapGestureRecognizer(ui::GestureRecognizer&) {
  baseTouch.messageType = 1;
  handleSingleTap();
}

void TrackpadViewController::handleDoubleTapGestureRecognizer(ui::GestureRecognizer&) {
  baseTouch.messageType = 2;
  send(baseTouch);
}

void TrackpadViewController::pan(ui::GestureRecognizer& g) {
  ui::Point p = g.locationInView(&view());
  basePoint = p;
  switch (g.state()) {
    case ui::GestureState::Began:
      baseTouch = record(0, 0, 0);
      send(baseTouch);
      break;
    case ui::GestureState::Changed:
      baseTouch = record(0, p.x - lastPanPoint_.x, p.y - lastPanPoint_.y);
      send(baseTouch);
      break;
    case ui::GestureState::Ended:
      send(baseTouch);
      break;
    default:
      break;
  }
  lastPanPoint_ = p;
}

void TrackpadViewController::drag(ui::GestureRecognizer& g) {
  ui::Point p = g.locationInView(&view());
  basePoint = p;
  switch (g.state()) {
    case ui::GestureState::Began: {
      dragStartPoint_ = p;
      draggingStarted = false;
      std::weak_ptr<ViewController> weak = weak_from_this();
      MainLoop::main().addTimer(kRightClickDelayMs, [weak] {
        if (auto s = weak.lock()) static_cast<TrackpadViewController&>(*s).sendRightClick();
      });
      break;
    }
    case ui::GestureState::Changed: {
      int dx = int(std::trunc(p.x - dragStartPoint_.x));
      int dy = int(std::trunc(p.y - dragStartPoint_.y));
      if (dx * dx + dy * dy < kDragThresholdSquared) return;
      if (!draggingStarted) {
        draggingStarted = true;
        if (!optionsMenuOpen) {
          baseTouch = record(6, 0, 0);
          send(baseTouch);
        }
      }
      baseTouch = record(7, p.x - lastDragPoint_.x, p.y - lastDragPoint_.y);
      send(baseTouch);
      break;
    }
    case ui::GestureState::Ended:
    case ui::GestureState::Cancelled:
      draggingStarted = false;
      optionsMenuOpen = false;
      baseTouch.messageType = 8;
      send(baseTouch);
      break;
    default:
      break;
  }
  lastDragPoint_ = p;
}

void TrackpadViewController::sendRightClick() {
  if (draggingStarted) return;
  optionsMenuOpen = true;
  baseTouch = record(3, 0, 0);
  send(baseTouch);
}

// --- the link

void TrackpadViewController::connectToPeer(const std::string& peer) {
  if (!connManager_) return;
  connManager_->stopBrowsingForService();
  int result = connManager_->invitePeer(peer);
  APP_LOG(6, "Invited %s: %d.", peer.c_str(), result);
}

void TrackpadViewController::disconnectTrackpadSession() {
  if (!connManager_) return;
  connManager_->disconnectSession();
  connManager_->stopBrowsingForService();
}

void TrackpadViewController::foundPeer(const std::string& peer) {
  if (foundServiceViewController) foundServiceViewController->addServiceProviderToPicker(peer);
}

void TrackpadViewController::foundPeerLost(const std::string& peer) {
  if (foundServiceViewController) foundServiceViewController->removeServiceProviderFromPicker(peer);
}

void TrackpadViewController::connectingToPeer(const std::string& peer) {
  ui::releaseAfterPress(std::move(acConnecting));
  acConnecting = ui::alertWithActions(text("CONNECTING_LABEL"),
                           base::fillFormat(text("TrackpadConnectingModalWindowTitleKey"), {peer}), {});
  APP_LOG(4, "Display alert. message: %s.", acConnecting->message().c_str());
  acConnecting->show();
}

void TrackpadViewController::connectedToPeer(const std::string&) {
  if (acConnecting) {
    acConnecting->dismissWithClickedButtonIndex(-1, true);
    ui::releaseAfterPress(std::move(acConnecting));
  }
  if (waitingLabel_) waitingLabel_->setHidden(true);
  setTitle(text("TrackpadConnectedTitleKey"));
}

void TrackpadViewController::disconnectedFromPeer(const std::string&) {
  if (acConnecting) {
    acConnecting->dismissWithClickedButtonIndex(-1, true);
    ui::releaseAfterPress(std::move(acConnecting));
  }
  if (foundServiceViewController) foundServiceViewController->clearServiceProviderList();
  presentPicker();
  dropManager();
  makeManager();
}

void TrackpadViewController::didReceiveConnectionInviteFromPeer(
    const std::string& peer, const std::string& serviceType,
    ZoxSdkSingleConnectionManagerDelegate::ResponseHandler handler) {
  if (serviceType != kTrackPadServiceType) return;
  std::weak_ptr<ViewController> weak = weak_from_this();
  auto answer = [weak, handler, peer](bool accept) {
    if (handler) handler(accept, peer);
    // The answered alert goes once its press is over.
    if (auto s = weak.lock()) {
      auto& alerts = static_cast<TrackpadViewController&>(*s).invitationAlerts_;
      std::vector<std::shared_ptr<ui::AlertView>> kept;
      for (auto& a : alerts)
        if (a->isVisible()) kept.push_back(a);
        else ui::releaseAfterPress(a);
      alerts = std::move(kept);
    }
  };
  auto alert = ui::alertWithActions(text("TrackpadAcceptConnectionFromLabelKey"),
                         base::fillFormat(text("TrackpadConfirmConnectionLabelKey"), {peer}),
                         {{text("YesButtonText"), [answer] { answer(true); }},
                          {text("NoButtonText"), [answer] { answer(false); }}});
  APP_LOG(4, "Display alert. message: %s.", alert->message().c_str());
  invitationAlerts_.push_back(alert);
  alert->show();
}

void TrackpadViewController::receivedErrorWhenBrowsingForPeers(const std::string& error) {
  APP_LOG(6, "Unable To browse for peers; Failed with error: %s", error.c_str());
}

// --- the picker

TrackpadFoundServiceViewController::TrackpadFoundServiceViewController(std::shared_ptr<TrackpadViewController> trackpad)
    : trackpadVC_(trackpad) {}

void TrackpadFoundServiceViewController::loadView() {
  auto v = std::make_shared<ui::View>(ui::Rect{0, 0, 320, 480});
  v->setBackgroundColor(ui::Color::white());
  titleLabel_ = std::make_shared<ui::Label>();
  titleLabel_->setText(text("TrackpadBecomeTrackPadForTitleKey"));
  titleLabel_->setTextAlignment(ui::TextAlignment::Center);
  titleLabel_->setNumberOfLines(0);
  v->addSubview(titleLabel_);
  tableView_ = std::make_shared<ui::TableView>();
  tableView_->setDataSource(this);
  tableView_->setTableDelegate(this);
  v->addSubview(tableView_);
  cancelButton_ = std::make_shared<ui::Button>();
  cancelButton_->setTitle(text("CancelButtonText"));
  cancelButton_->addTarget([this](ui::Control&) { cancelBrowsing(); }, ui::kEventTouchUpInside);
  v->addSubview(cancelButton_);
  setView(v);
}

void TrackpadFoundServiceViewController::viewDidLayoutSubviews() {
  ui::Rect b = view().bounds();
  titleLabel_->setFrame({10, 10, b.size.width - 20, 50});
  tableView_->setFrame({0, 64, b.size.width, std::max(0.0, b.size.height - 64 - 56)});
  cancelButton_->setFrame({(b.size.width - 120) / 2, b.size.height - 52, 120, 44});
}

void TrackpadFoundServiceViewController::addServiceProviderToPicker(const std::string& name) {
  rowTable_.push_back(name);
  updateTable();
}

void TrackpadFoundServiceViewController::removeServiceProviderFromPicker(const std::string& name) {
  auto it = std::find(rowTable_.begin(), rowTable_.end(), name);
  if (it != rowTable_.end()) rowTable_.erase(it);
  updateTable();
}

void TrackpadFoundServiceViewController::clearServiceProviderList() {
  rowTable_.clear();
  if (tableView_) tableView_->reloadData();
}

void TrackpadFoundServiceViewController::updateTable() {
  std::weak_ptr<ViewController> weak = weak_from_this();
  auto reload = [weak] {
    if (auto s = weak.lock())
      if (auto* t = static_cast<TrackpadFoundServiceViewController&>(*s).tableView_.get()) t->reloadData();
  };
  if (MainLoop::main().isLoopThread()) reload();
  else MainLoop::main().post(reload);
}

void TrackpadFoundServiceViewController::cancelBrowsing() {
  std::weak_ptr<TrackpadViewController> weak = trackpadVC_;
  dismissViewController(true, [weak] {
    auto t = weak.lock();
    if (!t) return;
    ViewController* screen = t->navigationController() ? static_cast<ViewController*>(t->navigationController()) : t.get();
    screen->dismissViewController(true);
  });
}

std::shared_ptr<ui::TableViewCell> TrackpadFoundServiceViewController::cellForRow(ui::TableView& t, ui::IndexPath ip) {
  auto cell = t.dequeueReusableCell("Cell");
  if (!cell) cell = std::make_shared<ui::TableViewCell>(ui::CellStyle::Default, "Cell");
  if (ip.row >= 0 && size_t(ip.row) < rowTable_.size()) cell->textLabel().setText(rowTable_[size_t(ip.row)]);
  cell->textLabel().setNumberOfLines(1);
  cell->textLabel().setAdjustsFontSizeToFitWidth(true);
  cell->setAccessoryType(ui::AccessoryType::DisclosureIndicator);
  cell->setSelectionStyle(ui::CellSelectionStyle::None);
  return cell;
}

void TrackpadFoundServiceViewController::didSelectRow(ui::TableView&, ui::IndexPath ip) {
  if (ip.row < 0 || size_t(ip.row) >= rowTable_.size()) return;
  std::string name = rowTable_[size_t(ip.row)];
  if (auto t = trackpadVC_.lock()) t->connectToPeer(name);
  dismissViewController(true);
}
