#pragma once
// The host's side of winstation-driver compression: it offers a version in
// its INIT_REQUEST, answers the client's proposed window powers in
// INIT_CONNECT, and then compresses every packet it sends and expands every
// packet the client sends, through a StreamLayer.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "testhost_lib.h"

namespace testhost {

// The capability-block-2 flags that offer `version` (1, 2 or 3).
uint16_t CompressionFlags(uint8_t version);

// HandshakeSteps with capability block 2 set for options.compressionVersion.
// The INIT_CONNECT step still carries no powers: CompressedHandshake fills
// them in from the client's response.
std::vector<Step> CompressedHandshakeSteps(const HostOptions& options);

// What the handshake settled; powers 0 for a direction that stays plain.
struct CompressionTerms {
  uint8_t version = 0;
  uint8_t powerHostToClient = 0;  // the host's reducer, the client's expander
  uint8_t powerClientToHost = 0;
  uint16_t clientVersion = 0;     // what the client's record announced
};

// Runs the handshake offering options.compressionVersion, takes the client's
// proposed powers into INIT_CONNECT and, when the client proposed a
// host-to-client power, adds the compression layer to the host. Without a
// version it is the plain handshake.
// `answer`, when given, replaces the powers the host answers (0 keeps the
// client's proposal for that direction).
bool CompressedHandshake(TestHost& host, const HostOptions& options, CompressionTerms* terms = nullptr,
                         const CompressionTerms* answer = nullptr);

// The layer alone. `maxPacket` bounds the packets the host sends (smaller
// values split streams and virtual writes over packets).
std::unique_ptr<StreamLayer> MakeCompressionLayer(const CompressionTerms& terms, uint32_t maxPacket = 700);

}  // namespace testhost
