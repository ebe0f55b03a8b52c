#pragma once
// The host's side of the multimedia channel "DADAZ  ": its packets (bind,
// create context with H.264 or AAC, transmit, control, destroy), the
// client's replies, and the scripted "multimedia-bind" and "multimedia-hls"
// sessions.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testhost_lib.h"

namespace testhost::multimedia {

using Bytes = std::vector<uint8_t>;

struct Element {
  uint32_t type = 0;
  Bytes data;
};

// One command body cut into packets of at most `maxPacket` bytes.
std::vector<Bytes> Packets(uint8_t command, const Bytes& body, size_t maxPacket);
Bytes BindBody(const std::vector<Element>& elements);
Bytes CreateBody(uint32_t major, uint32_t minor, uint32_t queue, const std::vector<Element>& elements);
Bytes H264Type(uint32_t width, uint32_t height);
Bytes AacType(uint32_t rate, uint16_t channels);
struct Sample {
  Bytes data;
  int64_t start = 0;
  int64_t duration = 400000;  // 100 ns
};
Bytes TransmitBody(uint32_t major, uint32_t minor, const std::vector<Sample>& samples);
// A transmit of one sample reference (the marker of a seek or an end).
Bytes MarkerBody(uint32_t major, uint32_t minor, uint32_t referenceId);
Bytes ControlBody(uint32_t major, uint32_t minor, const std::vector<Element>& elements);
Bytes DestroyBody(uint32_t major, uint32_t minor);
// A FILENAME property: two 32-bit, then url as zero-terminated UTF-16LE.
Bytes UrlElement(const std::string& url);

// One client packet, split into its header and body.
struct Reply {
  uint16_t length = 0;
  uint8_t command = 0, flags = 0;
  Bytes body;
};
// Splits channel data into packets; false when one is cut short.
bool ParseReplies(const Bytes& data, std::vector<Reply>* out);

// Binds, creates an H.264 and an AAC context, sends split samples, controls,
// a fetch context the client must refuse and the destroys, checking every
// client packet; then ends the session.
bool PlayBind(TestHost& host, const HostOptions& options);

// What the client must report of a media address it fetches itself.
struct CsfExpectation {
  std::string url;
  uint32_t width = 0, height = 0;  // 0 for sound only
  uint64_t durationS = 0;          // whole seconds
  bool audioOnly = false;
  // The desktop drawn first, and the movie played until the client reports
  // its end by itself (no stop, no end of stream from the host).
  bool playToEnd = false;
};
// Binds, opens a fetch context for expect.url and checks the client's
// extended response against expect; then plays, stops and destroys it, or
// plays it to its end.
bool PlayCsf(TestHost& host, const HostOptions& options, const CsfExpectation& expect);

// Binds, opens a Theora capture context, checks the capture response, plays
// it and gathers `frames` samples, which it writes as an Ogg Theora file to
// oggPath (the headers from the response); then stops and destroys it.
struct WebcamExpectation {
  size_t frames = 0;
  std::string oggPath;   // Theora: the samples wrapped in Ogg here
  std::string h264Path;  // else H.264: the samples one after another here
};
bool PlayWebcam(TestHost& host, const HostOptions& options, const WebcamExpectation& expect);
// A host's element length on the wire: one create context whose TYPE
// element claims `claimed` bytes (header included) and carries `sent` bytes
// after its header (an H.264 type, then zeros, cut to `sent`); the client
// must answer with `status` and stay sound: a plain H.264 context is
// answered after it. `check` (the caller's look at the client, for instance
// its memory) runs before the session ends.
struct ElementLengthCase {
  uint32_t claimed = 0;
  size_t sent = 0;
  uint32_t status = 0;
  std::function<bool(TestHost&)> check;
};
bool PlayElementLength(TestHost& host, const HostOptions& options, const ElementLengthCase& c);

// The rendered road: ffmpeg-made H.264 (B-frames) and AAC sent as one
// player's two streams with RUN; the acknowledgements must follow the
// player's clock; then SEEK with its markers, RUN, the media again after
// the seek position, END_OF_STREAM with its markers; afterEndOfStream (the
// caller's check of what the client serves) runs before the destroys.
// Where the host puts the movie: controls sent to both streams (type,
// data), after which the host reads on until `seen` returns true.
struct HlsPlacement {
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> controls;
  std::function<bool()> seen;
};
struct HlsHooks {
  std::function<bool(TestHost&)> afterEndOfStream;
  // Where the media is made; empty: a directory of its own, removed after.
  std::filesystem::path mediaDir;
  double seconds = 3.0;
  // Checked after the end of stream and again after the destroy: the host
  // reads the client's acknowledgements on until it returns true (within
  // the time-out), as a person looks at the screens meanwhile.
  std::function<bool()> beforeDestroy, beforeTerminate;
  // When given: the first placement instead of the whole window's clipping,
  // before RUN; the others once each earlier one was seen. Then the host
  // destroys the streams and ends, with no seek and no end of stream.
  std::vector<HlsPlacement> placements;
};
// Video frames sent after the seek, once PlayHls has made its media.
size_t HlsFramesAfterSeek();
bool PlayHls(TestHost& host, const HostOptions& options, const HlsHooks& hooks);

}  // namespace testhost::multimedia
