#pragma once
// The host's side of the client audio channel "ORVCAM ": its packets, the
// client's replies, a clip loaded from a file (WAV as PCM or as the host's
// own 2-bit ADPCM, Ogg Vorbis, Ogg Speex) and the scripted playing of it.

#include <cstdint>
#include <string>
#include <vector>

#include "testhost_lib.h"

namespace testhost::audio {

using Bytes = std::vector<uint8_t>;

Bytes initPacket();
Bytes openPacket(uint16_t iFormat, uint16_t subFormat, uint32_t parameter, uint8_t device = 1);
Bytes closePacket(uint8_t device = 1);
Bytes writePacket(const Bytes& data, uint8_t device = 1);
Bytes resetAckPacket(uint8_t device);
Bytes capInfoRequest(const std::vector<std::pair<uint16_t, uint16_t>>& formats, uint8_t device = 1);

// One client packet: RESOURCE_ACK (resource, count), RESET (device,
// reason) or CAPINFO (device, formats).
struct Reply {
  uint8_t code = 0;
  uint16_t resource = 0, count = 0;
  uint8_t device = 0, reason = 0;
  std::vector<std::pair<uint16_t, uint16_t>> formats;
};
// Splits channel data into replies; false on a packet cut short or unknown.
bool parseReplies(const Bytes& data, std::vector<Reply>* out);

// The host's ADPCM: blocks of `blockAlign` bytes, a 4-byte header per
// channel, then four 2-bit codes per byte (stereo: a byte of the left
// channel, then one of the right).
Bytes EncodeAdpcm(const std::vector<int16_t>& interleaved, int channels, uint16_t blockAlign);

struct Clip {
  uint16_t iFormat = 0, subFormat = 0;
  uint32_t parameter = 0;
  std::vector<Bytes> writes;  // the data of each WRITE
};
// "adpcm" turns a WAV into ADPCM; the other formats follow the file.
bool LoadClip(const std::string& path, bool asAdpcm, Clip* out, std::string* why);

// The channel the client's "ClientAudio" module claimed; -1 when none.
int channelOf(const std::vector<InitResponse>& responses);

// INIT, a capability request, then OPEN, the WRITEs and CLOSE as credits
// return, until every credit is back; each reply is checked.
bool PlayClip(TestHost& host, const HostOptions& options, const Clip& clip);

}  // namespace testhost::audio
