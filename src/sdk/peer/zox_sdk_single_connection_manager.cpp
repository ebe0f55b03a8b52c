#include "sdk/peer/zox_sdk_single_connection_manager.h"

#include "platform/device_environment.h"
#include "sdk/sdk_log.h"

using Msg = ZoxSdkSingleConnectionManagerDelegate::Message;

namespace {

constexpr uint32_t kInvitationTimeoutMs = 60000;

std::vector<uint8_t> utf8(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

ZoxSdkSingleConnectionManager::ZoxSdkSingleConnectionManager() : ZoxSdkSingleConnectionManager(nullptr, std::nullopt) {}

ZoxSdkSingleConnectionManager::ZoxSdkSingleConnectionManager(
    std::shared_ptr<ZoxSdkSingleConnectionManagerDelegate> d, std::optional<std::string> type, Options options)
    : delegate(std::move(d)), serviceType(std::move(type)) {
  localPeerId_ = options.displayName ? *options.displayName : platform::DeviceEnvironment::current().name();
  std::string error;
  std::optional<platform::PeerIdentity> identity = options.identity;
  if (!identity) identity = platform::loadOrCreatePeerIdentity(localPeerId_, &error);
  if (!identity) {
    SDK_LOG(1, "No peer session: %s", error.c_str());
    return;
  }
  identity->displayName = localPeerId_;
  options.transport.serviceType = serviceType.value_or("");
  session_ = std::make_unique<platform::PeerTransport>(std::move(*identity), std::move(options.transport),
                                                          static_cast<platform::PeerTransportDelegate*>(this));
}

ZoxSdkSingleConnectionManager::~ZoxSdkSingleConnectionManager() { session_.reset(); }

int ZoxSdkSingleConnectionManager::startAdvertisingService() {
  std::string error = "no peer session";
  if (!session_ || !session_->startAdvertising(&error))
    SDK_LOG(1, "Unable to start advertising for peer with erro %s", error.c_str());
  return 0;
}

int ZoxSdkSingleConnectionManager::stopAdvertisingService() {
  if (session_) session_->stopAdvertising();
  return 0;
}

int ZoxSdkSingleConnectionManager::startBrowsingForService() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (connected_) return 1;
    foundPeers_.clear();
  }
  browserMade_ = true;
  std::string error = "no peer session";
  if (!session_ || !session_->startBrowsing(&error)) {
    // The next start makes a new browser.
    browserMade_ = false;
    SDK_LOG(1, "Unable to start browsing for peers: %s", error.c_str());
  }
  return 0;
}

int ZoxSdkSingleConnectionManager::stopBrowsingForService() {
  if (!browserMade_) return 4;
  if (session_) session_->stopBrowsing();
  return 0;
}

int ZoxSdkSingleConnectionManager::invitePeer(const std::string& peer) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (connected_) return 1;
    // Without a browser no name can have been found: say that first.
    if (!browserMade_) return 4;
    if (!foundPeers_.count(peer)) return 5;
  }
  if (session_ && !sessionDropped_) session_->invite(peer, utf8(serviceType.value_or("")), kInvitationTimeoutMs);
  return 0;
}

void ZoxSdkSingleConnectionManager::respondToInvitationFromPeer(const std::string& peer, bool response) {
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lk(mu_);
    auto p = receivedPeers_.find(peer);
    auto i = receivedInvites_.find(peer);
    if (p == receivedPeers_.end() || i == receivedInvites_.end()) return;
    id = i->second;
    receivedInvites_.erase(i);
  }
  if (session_) session_->answerInvitation(id, response);
}

int ZoxSdkSingleConnectionManager::sendDataToConnectedPeer(const std::vector<uint8_t>& data) {
  std::string peer;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (!connected_ || !connectedPeer_ || sessionDropped_ || !session_) return 2;
    peer = *connectedPeer_;
  }
  switch (session_->send(peer, data)) {
    case platform::PeerTransport::SendResult::Sent: return 0;
    case platform::PeerTransport::SendResult::NotConnected: return 2;
    case platform::PeerTransport::SendResult::Failed: return 3;
  }
  return 3;
}

void ZoxSdkSingleConnectionManager::disconnectSession() {
  if (session_) session_->disconnect();
}

bool ZoxSdkSingleConnectionManager::isAdvertising() const { return session_ && session_->isAdvertising(); }
bool ZoxSdkSingleConnectionManager::isBrowsing() const { return session_ && session_->isBrowsing(); }
uint16_t ZoxSdkSingleConnectionManager::advertisingPort() const { return session_ ? session_->listeningPort() : 0; }

// --- the transport's calls (its thread)

void ZoxSdkSingleConnectionManager::peerFound(const std::string& name) {
  if (!answers(Msg::FoundPeer)) return;
  // Recorded before it is told, so that a delegate may invite it at once.
  {
    std::lock_guard<std::mutex> lk(mu_);
    foundPeers_[name] = true;
  }
  delegate->foundPeer(name);
}

void ZoxSdkSingleConnectionManager::peerLost(const std::string& name) {
  if (!answers(Msg::FoundPeerLost)) return;
  {
    std::lock_guard<std::mutex> lk(mu_);
    foundPeers_.erase(name);
  }
  delegate->foundPeerLost(name);
}

void ZoxSdkSingleConnectionManager::invitationReceived(uint64_t id, const std::string& name,
                                                       const std::vector<uint8_t>& context) {
  // Another service's invitation, or one the delegate cannot take, is left
  // unanswered and expires.
  if (!answers(Msg::ConnectionInvite) || std::string(context.begin(), context.end()) != serviceType.value_or(""))
    return;
  {
    std::lock_guard<std::mutex> lk(mu_);
    receivedPeers_[name] = true;
    receivedInvites_[name] = id;
  }
  delegate->didReceiveConnectionInviteFromPeer(
      name, serviceType.value_or(""),
      [this](bool accept, const std::string& peer) { respondToInvitationFromPeer(peer, accept); });
}

void ZoxSdkSingleConnectionManager::peerStateChanged(const std::string& name, platform::PeerState state) {
  switch (state) {
    case platform::PeerState::NotConnected:
      if (answers(Msg::Disconnected)) delegate->disconnectedFromPeer(name);
      {
        // The session goes; connected_ stays, so that the users make a new
        // manager for the next connection.
        std::lock_guard<std::mutex> lk(mu_);
        sessionDropped_ = true;
      }
      if (session_) session_->disconnect();
      return;
    case platform::PeerState::Connecting:
      if (answers(Msg::Connecting)) delegate->connectingToPeer(name);
      return;
    case platform::PeerState::Connected: {
      {
        std::lock_guard<std::mutex> lk(mu_);
        connected_ = true;
        connectedPeer_ = name;
      }
      if (answers(Msg::Connected)) {
        delegate->connectedToPeer(name);
        stopAdvertisingService();
        if (session_) session_->stopBrowsing();
      }
      return;
    }
  }
}

void ZoxSdkSingleConnectionManager::dataReceived(const std::string& name, const std::vector<uint8_t>& data) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (!connectedPeer_ || *connectedPeer_ != name) return;  // only the connected peer's
  }
  if (delegate) delegate->receiveDataFromConnectedPeer(data);
}

void ZoxSdkSingleConnectionManager::advertisingFailed(const std::string& error) {
  SDK_LOG(1, "Unable to start advertising for peer with erro %s", error.c_str());
}

void ZoxSdkSingleConnectionManager::browsingFailed(const std::string& error) {
  browserMade_ = false;
  SDK_LOG(1, "Unable to browse for peers: %s", error.c_str());
  if (delegate) delegate->receivedErrorWhenBrowsingForPeers(error);
}

void ZoxSdkSingleConnectionManager::peerRefused(const std::string& who, const std::string& error) {
  SDK_LOG(2, "Peer %s refused: %s", who.c_str(), error.c_str());
}
