#pragma once
// The host side of the Tenvex graphics channel for the test host: it finds
// the channel the client opened, builds the host's init command and cache
// objects, and reads the client's Tenvex packets (which the client hands to
// its winstation driver as cache commands: command 0x3A, whose two-byte
// length is the buffer's own).

#include <cstdint>
#include <vector>

#include "testhost_lib.h"

namespace testhost::tenvex {

using Bytes = std::vector<uint8_t>;

struct InitParams {
  uint8_t version = 2;
  uint32_t sessionId = 0x5A5A0001;
  uint8_t colourMode = 5;  // 24-bit
  uint32_t width = 800, height = 600;
  uint32_t cachePower = 20, handlePower = 12, maxObjectLength = 65536, minDiskObjectLength = 0, seed = 0;
  Bytes capabilities;  // version 3 and above
};

// Host encodings: unsigned pair (shortest form), varint.
void PutPair(Bytes& out, uint32_t x, uint32_t y);
void PutVarint(Bytes& out, uint32_t v);

Bytes InitCommand(const InitParams& p);
// 0xA6 (complete) or 0xA7 (first part) with the object's bytes.
Bytes NewObject(const Bytes& object, bool complete = true);

// The channel number of "ORVTW  ": from the winstation driver's channel
// list in the init response, else from the Tenvex module's channel mask;
// -1 when the client has no Tenvex channel.
int ChannelOf(const std::vector<InitResponse>& responses);
// The Tenvex module record (host module name "vdtw30"), or null.
const InitResponse* ModuleOf(const std::vector<InitResponse>& responses);

// The next Tenvex packet of the client (its payload, the code first).
bool WaitForClientPacket(TestHost& host, Bytes* payload, int timeoutMs = -1);
// Waits, within the scenario's bound, for the client's acknowledgement of
// the init command ({21, session id}), which it sends once its display is
// set up; false, with the host's failure, when none comes.
bool WaitForInitAcknowledgement(TestHost& host);

}  // namespace testhost::tenvex
