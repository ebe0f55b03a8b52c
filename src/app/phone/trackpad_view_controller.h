#pragma once
// The phone as the trackpad of a tablet's session: the screen browses for
// "TrackPadService", lets the user pick a tablet in
// TrackpadFoundServiceViewController, invites it and, once connected, turns
// taps, pans and long presses into BluetoothTouch records sent to it.
// Everything here runs on the main thread; the manager's calls arrive on the
// peer transport's thread and are carried over.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/alert.h"
#include "platform/ui/controllers.h"
#include "platform/ui/gestures.h"
#include "platform/ui/scroll.h"
#include "sdk/input/wireless_trackpad.h"
#include "sdk/peer/zox_sdk_single_connection_manager.h"

class TrackpadFoundServiceViewController;

class TrackpadViewController : public platform::ui::ViewController, public platform::ui::GestureRecognizerDelegate {
 public:
  // Makes each connection manager (tests give their own endpoints and
  // identity); the default takes the configured ones.
  using ManagerFactory = std::function<std::unique_ptr<ZoxSdkSingleConnectionManager>(
      std::shared_ptr<ZoxSdkSingleConnectionManagerDelegate> delegate, const std::string& serviceType)>;
  static ManagerFactory& managerFactory();

  // How long after a long press began the secondary click goes, unless a
  // drag has started by then.
  static constexpr uint64_t kRightClickDelayMs = 600;
  static constexpr uint64_t kMinimumPressMs = 220;
  static constexpr int kDragThresholdSquared = 18 * 18;

  TrackpadViewController();
  ~TrackpadViewController() override;

  void loadView() override;
  void viewDidLoad() override;
  void viewDidDisappear(bool animated) override;
  void viewDidLayoutSubviews() override;
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) override;

  void setupGestureRecognizers();
  void handleSingleTapGestureRecognizer(platform::ui::GestureRecognizer& g);
  void handleDoubleTapGestureRecognizer(platform::ui::GestureRecognizer& g);
  void pan(platform::ui::GestureRecognizer& g);
  void drag(platform::ui::GestureRecognizer& g);
  void sendRightClick();
  // Sends the stored record.
  void handleSingleTap();
  // Every record leaves here (tests watch it).
  virtual void sendNetworkTouch(ZoxSdkSingleConnectionManager* manager, const BluetoothTouch& touch);
  void connectToPeer(const std::string& peer);
  void disconnectTrackpadSession();

  // The manager's calls, on the main thread.
  void foundPeer(const std::string& peer);
  void foundPeerLost(const std::string& peer);
  void connectingToPeer(const std::string& peer);
  void connectedToPeer(const std::string& peer);
  void disconnectedFromPeer(const std::string& peer);
  void didReceiveConnectionInviteFromPeer(const std::string& peer, const std::string& serviceType,
                                          ZoxSdkSingleConnectionManagerDelegate::ResponseHandler handler);
  void receivedErrorWhenBrowsingForPeers(const std::string& error);

  platform::ui::Label* waitingLabel() const { return waitingLabel_.get(); }
  platform::ui::TapGestureRecognizer* singleTapRecognizer() const { return singleTap_.get(); }
  platform::ui::TapGestureRecognizer* doubleTapRecognizer() const { return doubleTap_.get(); }
  platform::ui::LongPressGestureRecognizer* tapAndHoldRecognizer() const { return tapAndHold_.get(); }
  ZoxSdkSingleConnectionManager* connManager() const { return connManager_.get(); }

  BluetoothTouch baseTouch;
  platform::ui::Point basePoint;
  std::shared_ptr<TrackpadFoundServiceViewController> foundServiceViewController;
  bool draggingStarted = false;
  bool optionsMenuOpen = false;
  std::shared_ptr<platform::ui::AlertView> acConnecting;

  // One gesture at a time: a long press that moves is a drag, not a pan too.
  bool gestureRecognizerShouldBegin(platform::ui::GestureRecognizer& g) override;

 private:
  struct Forwarder;
  void makeManager();
  void dropManager();
  void presentPicker();
  void send(const BluetoothTouch& t);

  // Class-wide, main thread only.
  static platform::ui::Point lastPanPoint_;
  static platform::ui::Point lastDragPoint_;
  static platform::ui::Point dragStartPoint_;

  std::unique_ptr<ZoxSdkSingleConnectionManager> connManager_;
  std::shared_ptr<Forwarder> forwarder_;
  std::shared_ptr<platform::ui::Label> waitingLabel_;
  std::shared_ptr<platform::ui::TapGestureRecognizer> singleTap_;
  std::shared_ptr<platform::ui::TapGestureRecognizer> doubleTap_;
  std::shared_ptr<platform::ui::PanGestureRecognizer> pan_;
  std::shared_ptr<platform::ui::LongPressGestureRecognizer> tapAndHold_;
  std::vector<std::shared_ptr<platform::ui::AlertView>> invitationAlerts_;
};

class TrackpadFoundServiceViewController : public platform::ui::ViewController,
                                           public platform::ui::TableViewDataSource,
                                           public platform::ui::TableViewDelegate {
 public:
  explicit TrackpadFoundServiceViewController(std::shared_ptr<TrackpadViewController> trackpad);

  void loadView() override;
  void viewDidLayoutSubviews() override;
  void addServiceProviderToPicker(const std::string& name);
  void removeServiceProviderFromPicker(const std::string& name);
  void clearServiceProviderList();
  void updateTable();
  void cancelBrowsing();

  int numberOfRows(platform::ui::TableView&, int) override { return int(rowTable_.size()); }
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& t,
                                                          platform::ui::IndexPath ip) override;
  bool canEditRow(platform::ui::TableView&, platform::ui::IndexPath) override { return false; }
  void didSelectRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;

  platform::ui::TableView* tableView() const { return tableView_.get(); }
  platform::ui::Label* titleLabel() const { return titleLabel_.get(); }
  const std::vector<std::string>& rows() const { return rowTable_; }

 private:
  // Weak: the trackpad screen owns its picker.
  std::weak_ptr<TrackpadViewController> trackpadVC_;
  std::vector<std::string> rowTable_;
  std::shared_ptr<platform::ui::TableView> tableView_;
  std::shared_ptr<platform::ui::Label> titleLabel_;
  std::shared_ptr<platform::ui::Button> cancelButton_;
};
