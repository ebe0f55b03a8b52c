#pragma once
// The host side of packet timing, the channel monitor and the mouse: a
// handshake that offers them, a stream layer that writes and reads the
// packet-timing (and integrity) headers, and the channel-monitor messages.

#include <cstdint>
#include <mutex>
#include <vector>

#include "testhost_lib.h"

namespace testhost {

struct MonitorOptions {
  bool extendedMouse = true;   // capability block 4, bit 0
  bool packetTiming = false;   // capability block 16: packet timing agreed
  bool checksums = false;      // bit 3 of block 16's support mask: integrity headers
  uint16_t interval = 20;      // block 6 interval, seconds
  uint32_t monitorFlags = 0x2; // block 6 flags: 0x2 monitoring, 0x4 busy cursor allowed
  uint16_t highLimit = 250, lowLimit = 150;
};

// Detect, INIT_REQUEST with blocks 1, 2, 4, 6, 7 (and 16), the init responses,
// INIT_CONNECT whose final list carries block 6, the client's response.
std::vector<Step> MonitorHandshakeSteps(const HostOptions& options, const MonitorOptions& monitor);

// Channel-monitor messages of the host (command bytes included).
std::vector<uint8_t> HostPing();                      // 0x3F 0x09 0x01 + 8 bytes
std::vector<uint8_t> HostPingReply();                 // 0x3F 0x01 0x02
std::vector<uint8_t> HostMonitorParameters(uint16_t interval, uint16_t flags);
std::vector<uint8_t> SetMousePosition(uint16_t x, uint16_t y);  // 0x1C
std::vector<uint8_t> SetMouseAttribute(uint8_t attribute);       // 0x1D

// One client ping as the host reads it.
struct ClientPing {
  uint32_t lastRoundTrip = 0, smoothed = 0;
};
bool ParseClientPing(const ClientCommand& c, ClientPing* out);
bool IsClientPing(const ClientCommand& c);
bool IsPingReply(const ClientCommand& c);

// The packet-timing header on both directions. Outgoing host packets get the
// flags set with request(); incoming client headers are taken off and kept.
class PacketTimingLayer : public StreamLayer {
 public:
  explicit PacketTimingLayer(bool checksums) : checksums_(checksums) {}
  struct ClientHeader {
    uint8_t flags = 0;
    uint32_t inputSpeed = 0;  // decoded, when 0x10
    uint16_t roundTrip = 0;   // when 0x08
    size_t bodyLength = 0;
    bool integrityOk = true;
  };
  // Flags for the next host packet: 0x04 echo request, 0x20 round-trip
  // response; speed (0x10) when non-zero.
  void request(uint8_t flags, uint32_t outputSpeed = 0);
  std::vector<ClientHeader> headers();
  bool outgoing(TestHost& host, std::vector<uint8_t>& body, std::string* error) override;
  bool incoming(TestHost& host, std::vector<uint8_t>& body, std::string* error) override;

 private:
  bool checksums_;
  std::mutex mutex_;
  uint8_t nextFlags_ = 0;
  uint32_t nextSpeed_ = 0;
  uint16_t sendSeq_ = 0, recvSeq_ = 0;
  std::vector<ClientHeader> headers_;
};

// The speed word of the timing header and the integrity hash, host side.
uint16_t EncodeSpeed(uint32_t speed);
uint32_t DecodeSpeed(uint16_t word);
uint32_t IntegrityHash(const uint8_t* data, size_t length);

}  // namespace testhost
