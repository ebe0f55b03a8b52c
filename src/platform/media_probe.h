#pragma once
// What a media address holds before anything plays it: playable or not, how
// long, how large the picture, audio only. HLS playlists are read as text;
// ISO-BMFF files by range requests for their top-level box headers and the
// movie box, never the media data. Only http and https are fetched
// (redirects included); every other scheme is refused before any access.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

struct MovieFacts;

struct MediaFacts {
  bool supported = false;
  double durationS = 0;
  double width = 0, height = 0;
  bool audioOnly = false;
  int32_t sourceType = 0;  // 0 unknown (a file), 2 streaming
  std::string error;       // why it is not supported
};

// One HLS playlist's text: a master playlist lists variants, a media
// playlist segments with their durations.
struct HlsPlaylist {
  struct Variant {
    std::string uri;
    uint32_t width = 0, height = 0;
  };
  bool master = false;
  std::vector<Variant> variants;
  std::vector<std::string> segments;
  double durationS = 0;  // sum of the segments' durations
  bool ended = false;    // "#EXT-X-ENDLIST": not live
};
std::optional<HlsPlaylist> parseHlsPlaylist(std::string_view text, std::string* error = nullptr);

// The picture size (cropped, as shown) of the first H.264 sequence parameter
// set of a transport stream's bytes (its first video stream), or none.
std::optional<std::pair<uint32_t, uint32_t>> pictureSizeOfTransportStream(std::string_view ts);

// The lower-cased scheme when the address is http or https, else none.
std::optional<std::string> fetchableScheme(const std::string& url);
// The path's extension, lower-cased, without the dot ("" when none).
std::string urlPathExtension(const std::string& url);

// [offset, offset + length) of a media address, read as the probe reads:
// http and https only, redirects followed, a server that ignores ranges
// read from its start with what lies before offset dropped. Empty past the
// end. total: the resource's size when the answer gave it, else 0.
// rangeIgnored, when given: the server answered the range with the whole
// resource (200), so that every further range costs a read from its start.
std::optional<std::string> fetchMediaRange(const std::string& url, uint64_t offset, uint64_t length,
                                           std::chrono::milliseconds budget, const std::atomic<bool>* cancel,
                                           uint64_t* total, std::string* error, bool* rangeIgnored = nullptr);

// A media address read front to back on that road in one request, from
// offset to stop (0: to the end), its bytes handed out as they arrive. At
// most kMediaStreamHeldBytes wait unread: the transfer pauses until they
// are taken. For what is read in order (playlists, segments).
inline constexpr size_t kMediaStreamHeldBytes = 256u << 10;
class MediaStream {
 public:
  // stallBound: how long a read may wait with nothing arriving (and the
  // connection may take). cancel, when set, ends a read (see wake).
  // arrived, when given, counts every byte the server sends as it comes,
  // those dropped before offset too (a reader's sign of progress).
  MediaStream(const std::string& url, uint64_t offset, uint64_t stop, std::chrono::milliseconds stallBound,
              const std::atomic<bool>* cancel, std::atomic<uint64_t>* arrived = nullptr);
  ~MediaStream();
  MediaStream(const MediaStream&) = delete;
  MediaStream& operator=(const MediaStream&) = delete;
  // Up to max bytes, waiting for some: empty at the end, none with error
  // set on a failure, a stall or cancel.
  std::optional<std::string> read(size_t max, std::string* error);
  // Any thread: a read waiting looks at cancel again at once.
  void wake();
  // The answer's HTTP status once it failed with one, else 0.
  long failedStatus() const { return failedStatus_; }

 private:
  struct Transfer;
  std::unique_ptr<Transfer> t_;
  std::chrono::milliseconds stallBound_;
  const std::atomic<bool>* cancel_;
  long failedStatus_ = 0;
};

class MediaProbe {
 public:
  // Reads the address within budget (real time: the network's); cancel,
  // when given and set, stops it at the next chance. An "m3u8" extension is
  // a playlist, anything else is taken as an ISO-BMFF file.
  static MediaFacts probe(const std::string& url, std::chrono::milliseconds budget,
                          const std::atomic<bool>* cancel = nullptr);
  // A playlist's facts as a player reports them: streaming, whole seconds
  // (10 for a live one or one of unknown length), the first variant's
  // resolution, else the first segment's picture size (640 x 480 when
  // neither is known), never audio only. firstVariant is a master
  // playlist's first variant, when it was read.
  static MediaFacts factsOfPlaylist(const HlsPlaylist& playlist, const std::optional<HlsPlaylist>& firstVariant,
                                    std::optional<std::pair<uint32_t, uint32_t>> firstSegmentSize = std::nullopt);
  // The facts of an ISO-BMFF file's bytes (all of it or its movie box).
  static MediaFacts factsOfMovieBoxes(const std::vector<uint8_t>& bytes);
  // The same for a local file, read up to its movie box.
  static MediaFacts factsOfMovieFile(const std::filesystem::path& file);
  static MediaFacts factsOfMovie(const MovieFacts& facts);
  // Walks an ISO-BMFF file's top-level boxes by ranges read (offset,
  // length, 0: to the end within cap) to its movie box.
  using RangeReader = std::function<std::optional<std::string>(uint64_t offset, uint64_t length, uint64_t cap,
                                                               std::string* error)>;
  static MediaFacts factsOfRanges(const RangeReader& read);
};

}  // namespace platform
