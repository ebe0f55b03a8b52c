#pragma once
// The host's seamless agent for the test host: builds the host packets of
// the seamless-window channel "ORVTWI" and reads the client's packets back.
// Every record is {type u8; length u16 LE; payload}.

#include <cstdint>
#include <string>
#include <vector>

#include "testhost_lib.h"

namespace testhost::twi {

using Bytes = std::vector<uint8_t>;

struct Record {
  uint8_t type = 0;
  Bytes payload;
};

Bytes record(uint8_t type, const Bytes& payload);
// Splits channel data into records; false when a record is cut short.
bool parseRecords(const Bytes& data, std::vector<Record>* out);

// Host packet 1 (17 bytes).
Bytes startPacket(uint8_t hostType, uint8_t agentVersion, uint8_t twiVersion, uint16_t xRes, uint16_t yRes,
                  uint32_t agentFlags);

struct Window {
  uint32_t id = 0;
  uint16_t extraFlags = 0;
  uint32_t style = 0x10CF0000;  // visible, caption, sizing frame, buttons
  uint32_t extendedStyle = 0;
  int32_t rect[4] = {10, 20, 410, 320};
  int32_t second[4] = {};
  uint32_t owner = 0;
  uint32_t processId = 0;
  std::string title;
};
Bytes windowV1(const Window& w);  // packet 10 or 23 payload
Bytes windowV2(const Window& w);  // packet 63 payload
// Packet 12: only the fields the mask names are written.
Bytes changeWindow(const Window& w, uint32_t mask);
Bytes idPayload(uint32_t id);
// Packet 64; empty strings are left out (offset 0).
Bytes process(uint32_t pid, const std::string& description, const std::string& path, const std::string& name,
              uint16_t extraFlags);
Bytes deleteProcess(uint32_t pid);

// Packet 62 from a 32-bpp colour BMP and a 1-bit mask BMP (40-byte info
// headers). The icon data follows the 18-byte header; its colour bits end
// the packet. Empty on a file that is not such a BMP.
Bytes iconV2FromBmp(uint32_t id, uint32_t pid, const Bytes& colourBmp, const Bytes& maskBmp);
// The pixel bytes of a BMP file (from its bits offset to the end).
Bytes bmpBits(const Bytes& bmp);

// Run-length code of previews: {n; pixel 4 bytes} for n + 1 equal pixels.
Bytes rleEncode(const Bytes& pixels);
// Packet 66 pieces of coded data: one packet when it fits `pieceSize`,
// otherwise a first, middle and last pieces.
std::vector<Bytes> previewPackets(uint32_t id, const Bytes& coded, size_t pieceSize, bool difference);

// The channel the client's "TWI" module claimed in its init response; -1 when none.
int channelOf(const std::vector<InitResponse>& responses);

// Reads client virtual writes on `channel` until a record of `type` arrives.
bool waitForRecord(TestHost& host, uint8_t channel, uint8_t type, Record* out, int timeoutMs = -1);

}  // namespace testhost::twi
