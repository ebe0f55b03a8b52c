#pragma once
// One peer at a time for the phone-as-trackpad link: the tablet advertises
// the service and accepts the phone, the phone browses and invites the
// tablet. The manager carries opaque data; its users build and read the
// messages. Delegate calls arrive on the transport's thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/peer_transport.h"

// The service type both sides use.
inline constexpr const char* kTrackPadServiceType = "TrackPadService";

class ZoxSdkSingleConnectionManagerDelegate {
 public:
  // Every message but receiveDataFromConnectedPeer is sent only when the
  // delegate answers it.
  enum class Message { ConnectionInvite, Connecting, Connected, Disconnected, FoundPeer, FoundPeerLost };
  using ResponseHandler = std::function<void(bool accept, const std::string& peer)>;

  virtual ~ZoxSdkSingleConnectionManagerDelegate() = default;
  virtual bool answers(Message) const { return true; }
  virtual void didReceiveConnectionInviteFromPeer(const std::string& peer, const std::string& serviceType,
                                                  ResponseHandler responseHandler) {}
  virtual void receiveDataFromConnectedPeer(const std::vector<uint8_t>& data) {}
  virtual void connectingToPeer(const std::string& peer) {}
  virtual void connectedToPeer(const std::string& peer) {}
  virtual void disconnectedFromPeer(const std::string& peer) {}
  virtual void foundPeer(const std::string& peer) {}
  virtual void foundPeerLost(const std::string& peer) {}
  virtual void receivedErrorWhenBrowsingForPeers(const std::string& error) {}
};

class ZoxSdkSingleConnectionManager : private platform::PeerTransportDelegate {
 public:
  // What the device is called and where discovery goes; the defaults are
  // the device's name and the configured endpoints.
  struct Options {
    std::optional<std::string> displayName;
    std::optional<platform::PeerIdentity> identity;  // else the keychain's
    platform::PeerTransportOptions transport;
  };

  ZoxSdkSingleConnectionManager();
  ZoxSdkSingleConnectionManager(std::shared_ptr<ZoxSdkSingleConnectionManagerDelegate> delegate,
                                std::optional<std::string> serviceType, Options options = {});
  ~ZoxSdkSingleConnectionManager() override;

  std::shared_ptr<ZoxSdkSingleConnectionManagerDelegate> delegate;
  std::optional<std::string> serviceType;
  const std::string& localPeerId() const { return localPeerId_; }

  int startAdvertisingService();
  int stopAdvertisingService();
  int startBrowsingForService();
  int stopBrowsingForService();
  int invitePeer(const std::string& peer);
  void respondToInvitationFromPeer(const std::string& peer, bool response);
  int sendDataToConnectedPeer(const std::vector<uint8_t>& data);
  void disconnectSession();

  // For tests: whether the transport still advertises and browses.
  bool isAdvertising() const;
  bool isBrowsing() const;
  // The listener's port while advertising (0 otherwise).
  uint16_t advertisingPort() const;

 private:
  void peerFound(const std::string& name) override;
  void peerLost(const std::string& name) override;
  void invitationReceived(uint64_t id, const std::string& name, const std::vector<uint8_t>& context) override;
  void peerStateChanged(const std::string& name, platform::PeerState state) override;
  void dataReceived(const std::string& name, const std::vector<uint8_t>& data) override;
  void advertisingFailed(const std::string& error) override;
  void browsingFailed(const std::string& error) override;
  void peerRefused(const std::string& who, const std::string& error) override;

  bool answers(ZoxSdkSingleConnectionManagerDelegate::Message m) const { return delegate && delegate->answers(m); }

  std::string localPeerId_;
  std::unique_ptr<platform::PeerTransport> session_;  // null once dropped
  std::atomic<bool> browserMade_{false};
  mutable std::mutex mu_;  // the maps and the connection state
  std::map<std::string, bool> foundPeers_;
  std::map<std::string, bool> receivedPeers_;
  std::map<std::string, uint64_t> receivedInvites_;  // the pending invitation's answer
  std::optional<std::string> connectedPeer_;
  bool connected_ = false;
  std::atomic<bool> sessionDropped_{false};
};
