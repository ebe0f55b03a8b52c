#pragma once
// Nearby peers without a multipeer framework: an advertiser is a TCP listener
// that answers discovery datagrams, a browser sends those datagrams to a list
// of endpoints and reports the peers that answer, by display name. Sessions
// are TLS 1.3 between the two devices' self-signed identities: the answer to
// a probe names the advertiser's certificate fingerprint, which the inviter
// then requires of the server; the invitation names the inviter's, which the
// advertiser requires of the client certificate. A session carries
// length-prefixed messages in order over that one connection.
//
// Delegate calls arrive on the transport's own thread, never while its lock
// is held: a delegate may call the transport back from inside them.

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/secure.h"

namespace platform {

inline constexpr size_t kPeerFingerprintSize = 32;  // SHA-256 of the certificate's DER
using PeerFingerprint = std::array<uint8_t, kPeerFingerprintSize>;

// This device's identity for peer sessions: a self-signed P-256 certificate
// whose subject is the display name, and its key.
struct PeerIdentity {
  std::string displayName;
  std::string certificatePem;
  base::SecretString privateKeyPem;
  PeerFingerprint fingerprint{};
};

// The identity kept in the keychain (keychainDir empty: the default one);
// made and stored on first use. nullopt with *error set when it can be
// neither read nor made.
std::optional<PeerIdentity> loadOrCreatePeerIdentity(const std::string& displayName, std::string* error,
                                                     const std::filesystem::path& keychainDir = {});
// A fresh identity, not stored (tests, and a second device in one process).
std::optional<PeerIdentity> makePeerIdentity(const std::string& displayName, std::string* error);
std::optional<PeerFingerprint> peerFingerprintOfPem(const std::string& certificatePem);

struct PeerEndpoint {
  std::string host;  // numeric IPv4
  uint16_t port = 0;
  bool operator==(const PeerEndpoint&) const = default;
};

// The setting that lists where discovery datagrams go, "host:port" separated
// by commas; the advertiser listens on the first of them it can bind.
inline constexpr const char* kPeerDiscoveryEndpointsSetting = "settings_peer_discovery_endpoints";
inline constexpr const char* kDefaultPeerDiscoveryEndpoints = "127.0.0.1:47631,127.0.0.1:47632,127.0.0.1:47633";
// Parses the setting's text; entries that are not "IPv4:port" are dropped.
std::vector<PeerEndpoint> parsePeerEndpoints(const std::string& text);
// The setting's endpoints, or the defaults when it is absent or empty.
std::vector<PeerEndpoint> configuredPeerEndpoints();

// --- the wire, exposed for the fuzz target and the tests

enum class PeerDatagramKind : uint8_t { Probe = 1, Here = 2, Bye = 3 };

struct PeerDatagram {
  PeerDatagramKind kind = PeerDatagramKind::Probe;
  std::string serviceType;
  uint64_t nonce = 0;     // a probe's, echoed by the answer
  uint64_t instance = 0;  // the advertiser's, new each time it starts
  uint16_t tcpPort = 0;
  std::string displayName;
  PeerFingerprint fingerprint{};
};

std::vector<uint8_t> encodePeerDatagram(const PeerDatagram& d);
// nullopt and *error for anything but one whole, well-formed datagram.
std::optional<PeerDatagram> decodePeerDatagram(std::span<const uint8_t> bytes, std::string* error);

enum class PeerMessageType : uint8_t { Invite = 1, Accept = 2, Decline = 3, Ready = 4, Data = 5, Bye = 6 };

struct PeerMessage {
  PeerMessageType type = PeerMessageType::Data;
  // Invite
  std::string displayName;
  std::vector<uint8_t> context;
  uint32_t timeoutMs = 0;
  PeerFingerprint fingerprint{};
  // Data
  std::vector<uint8_t> data;
};

inline constexpr size_t kPeerMaxDataSize = 1 << 20;
inline constexpr size_t kPeerMaxContextSize = 4096;
inline constexpr size_t kPeerMaxNameSize = 63;
inline constexpr uint32_t kPeerMaxInvitationTimeoutMs = 60000;

// The message with its 4-byte length prefix.
std::vector<uint8_t> encodePeerMessage(const PeerMessage& m);
// Reads messages off the front of a stream buffer. Need: not yet whole.
enum class PeerFrameResult { Message, Need, Bad };
PeerFrameResult takePeerMessage(std::vector<uint8_t>& buffer, PeerMessage& out, std::string* error);

// --- the transport

enum class PeerState { NotConnected, Connecting, Connected };

class PeerTransportDelegate {
 public:
  virtual ~PeerTransportDelegate() = default;
  virtual void peerFound(const std::string& displayName) {}
  virtual void peerLost(const std::string& displayName) {}
  // Answer with answerInvitation(id, ...); unanswered ones expire.
  virtual void invitationReceived(uint64_t id, const std::string& displayName, const std::vector<uint8_t>& context) {}
  virtual void peerStateChanged(const std::string& displayName, PeerState state) {}
  virtual void dataReceived(const std::string& displayName, const std::vector<uint8_t>& data) {}
  virtual void advertisingFailed(const std::string& error) {}
  virtual void browsingFailed(const std::string& error) {}
  // A peer sent something malformed or failed TLS: its exchange ended.
  virtual void peerRefused(const std::string& who, const std::string& error) {}
};

struct PeerTransportOptions {
  std::string serviceType;
  std::vector<PeerEndpoint> discoveryEndpoints;  // empty: configuredPeerEndpoints()
  uint32_t probeIntervalMs = 400;
  uint32_t lostAfterMs = 1500;        // a found peer silent this long is lost
  uint32_t handshakeTimeoutMs = 10000;  // TLS and the invitation itself
};

class PeerTransport {
 public:
  PeerTransport(PeerIdentity identity, PeerTransportOptions options, PeerTransportDelegate* delegate);
  ~PeerTransport();
  PeerTransport(const PeerTransport&) = delete;
  PeerTransport& operator=(const PeerTransport&) = delete;

  const std::string& displayName() const { return identity_.displayName; }
  const std::string& serviceType() const { return options_.serviceType; }

  bool startAdvertising(std::string* error);
  void stopAdvertising();
  bool isAdvertising() const;
  // The listener's TCP port while advertising (tests reach it with s_client).
  uint16_t listeningPort() const;

  bool startBrowsing(std::string* error);
  void stopBrowsing();
  bool isBrowsing() const;

  // False when the name is not among the found peers.
  bool invite(const std::string& displayName, const std::vector<uint8_t>& context, uint32_t timeoutMs);
  // Accepting makes the session; an unknown or expired id does nothing.
  void answerInvitation(uint64_t id, bool accept);
  // Queues the bytes for a connected peer. Failed: too large, or the peer
  // has stopped taking what was sent.
  enum class SendResult { Sent, NotConnected, Failed };
  SendResult send(const std::string& displayName, const std::vector<uint8_t>& data);
  // Ends every session and pending exchange.
  void disconnect();

 private:
  struct Impl;
  struct Conn;
  void run();
  void wake();

  PeerIdentity identity_;
  PeerTransportOptions options_;
  PeerTransportDelegate* delegate_;
  std::unique_ptr<Impl> impl_;
  std::thread thread_;
};

}  // namespace platform
