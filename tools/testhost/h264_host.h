#pragma once
// The host's H.264 screen updates on the Tenvex graphics channel for the
// test host: a byte stream cut into access units, each sent as one coded
// frame (0xC2, then 0xC3 pieces), after an init command that turns the
// H.264 presentation on.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "testhost_lib.h"

namespace testhost::tenvex {

using Bytes = std::vector<uint8_t>;

// The access units of an Annex B byte stream: a unit begins with an access
// unit delimiter, SEI or parameter set, or the first slice of a picture
// (first_mb_in_slice 0), once the unit before holds a slice.
std::vector<Bytes> SplitAccessUnits(const Bytes& stream);

// One coded frame as the channel's commands, each its own packet: 0xC2 with
// the frame's header and first piece, then 0xC3 pieces of at most
// `pieceBytes`.
std::vector<Bytes> H264FramePackets(const Bytes& accessUnit, uint32_t width, uint32_t height,
                                    size_t pieceBytes = 1400);

struct H264Video {
  std::vector<Bytes> accessUnits;
  uint32_t width = 0, height = 0;
  // Asked after the last frame, until it answers true or the host's timeout
  // passes (the client has shown what it was sent); null: holdMs.
  std::function<bool()> shown;
  int holdMs = 1000;
};

// Plays the video on an accepted host, then terminates.
bool PlayH264Video(TestHost& host, const HostOptions& options, const H264Video& video);

}  // namespace testhost::tenvex
