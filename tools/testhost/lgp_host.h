#pragma once
// The display host of the UDP display protocol for tests: the 128-byte
// blocks the host sends on "ORVLGP", trailer-framed datagrams, a UDP peer
// on 127.0.0.1 that sends them and keeps what the client sends, and the
// host's side of the meta handshake over TCP.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testhost::lgp {

using Bytes = std::vector<uint8_t>;

// The host's block: desktop width and height (32-35), power (36), the UDP
// port (37-38), feature flags (12) and the phase (3).
Bytes HostBlock(uint16_t width, uint16_t height, uint8_t power, uint16_t port, uint8_t flags, uint8_t phase);
// Under 128 bytes: the host's request that the client start.
Bytes StartRequest();
// A record: u16 length counting itself, then the body.
Bytes Record(const Bytes& body);
// payload, then {u16 sequence, L low byte, 0x60 | L high bits}.
Bytes Datagram(uint16_t sequence, const Bytes& payload, uint16_t continuation = 0);

class DisplayHost {
 public:
  DisplayHost() = default;
  ~DisplayHost();
  DisplayHost(const DisplayHost&) = delete;
  DisplayHost& operator=(const DisplayHost&) = delete;

  // UDP (and, with a block, the TCP meta handshake that answers with it) on
  // 127.0.0.1 at free ports.
  bool start(std::string* why, const Bytes& metaAnswer = {});
  uint16_t port() const { return port_; }
  uint16_t metaPort() const { return metaPort_; }
  // To the client that sent last.
  bool send(const Bytes& datagram);
  // The first datagram from index `from` on that matches, waiting for it.
  std::optional<Bytes> waitFor(const std::function<bool(const Bytes&)>& match, size_t from = 0,
                               std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::vector<Bytes> received();
  // Blocks the meta handshake received, with the client's port of each.
  std::vector<std::pair<Bytes, uint16_t>> metaBlocks();

 private:
  void udpLoop();
  void metaLoop(Bytes answer);
  int udp_ = -1, meta_ = -1;
  uint16_t port_ = 0, metaPort_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<Bytes> received_;
  std::vector<std::pair<Bytes, uint16_t>> metaBlocks_;
  bool haveClient_ = false;
  uint8_t client_[128] = {};
  unsigned clientLength_ = 0;
  std::thread udpThread_, metaThread_;
};

}  // namespace testhost::lgp
