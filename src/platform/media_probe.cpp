/*
 * Works out the duration, picture size and kind of a media address without playing it, and hands
 * media bytes to callers as single ranges or as a paced stream. A probe splits on the path's
 * extension: "m3u8" is read as a playlist, anything else as a movie file whose top-level boxes are
 * walked with small range requests. The requests of one probe go through one Fetcher and spend one
 * shared deadline. A playlist that gives no picture size has its first segment searched for an
 * H.264 parameter set. MediaStream stands apart: its transfer moves on inside read(), on the
 * reader's thread, and pauses when enough bytes are held.
 */
#include "platform/media_probe.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

#include "base/bytes.h"
#include "platform/curl_global.h"
#include "platform/movie_boxes.h"

namespace platform {

namespace {

// A longer playlist is not refused: the transfer ends at this many bytes and what has come is
// parsed.
constexpr size_t kMaxPlaylistBytes = 1 << 20;
// What is read of a segment for its picture's size: its parameter sets come
// with its first picture.
constexpr size_t kMaxSegmentBytes = 1 << 20;
// A movie box that states a larger size is refused before its body is requested. One that runs to
// the end of the file states none, so there this is the cap of the read.
constexpr uint64_t kMaxMovieBoxBytes = 64ull << 20;
// Each box in front of the movie box costs one request, so this bounds the requests a file of many
// tiny boxes can cause.
constexpr int kMaxTopLevelBoxes = 64;

// The cast matters: std::tolower is undefined for the negative values a plain char can have.
std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Drops '\r' at the end only, so that lines ended by CR LF compare equal to plain ones. The result
// is a view into the caller's text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// substr clamps to the text's length, so a text shorter than the prefix compares unequal and does
// not throw.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// "RESOLUTION=640x360" inside an attribute list (quoted values skipped).
void readResolution(std::string_view attrs, uint32_t* w, uint32_t* h) {
  // Goes from one name=value pair to the next. The two outputs are written together or not at all,
  // so a malformed size leaves what the caller had.
  size_t at = 0;
  while (at < attrs.size()) {
    size_t eq = attrs.find('=', at);
    if (eq == std::string_view::npos) return;
    std::string_view name = trim(attrs.substr(at, eq - at));
    size_t end = eq + 1;
    // A quoted value may hold commas, as in CODECS="a,b",RESOLUTION=640x360. The search for the
    // separating comma therefore starts after the closing quote, or at the end of the text when
    // the quote is never closed.
    if (end < attrs.size() && attrs[end] == '"') {
      size_t close = attrs.find('"', end + 1);
      end = close == std::string_view::npos ? attrs.size() : close + 1;
    }
    end = std::min(attrs.find(',', end), attrs.size());
    std::string_view value = attrs.substr(eq + 1, end - eq - 1);
    if (name == "RESOLUTION") {
      size_t x = value.find('x');
      if (x == std::string_view::npos) return;
      std::string ws(value.substr(0, x)), hs(value.substr(x + 1));
      char* e1 = nullptr;
      char* e2 = nullptr;
      unsigned long wv = std::strtoul(ws.c_str(), &e1, 10), hv = std::strtoul(hs.c_str(), &e2, 10);
      // Both numbers must be used up to their last character: "640x360" passes, while "640x" and
      // "640x360p" are ignored.
      if (e1 && *e1 == 0 && e2 && *e2 == 0 && !ws.empty() && !hs.empty() && wv <= 65535 && hv <= 65535) {
        *w = uint32_t(wv);
        *h = uint32_t(hv);
      }
      return;
    }
    at = end + 1;
  }
}

bool fail(std::string* error, const char* why) {
  if (error) *error = why;
  return false;
}

// What every transfer of a media address shares: http and https only,
// redirects followed, the trust of the system roots or of SSL_CERT_FILE
// (and SSL_CERT_DIR) when set.
void setUpMediaTransfer(CURL* c, const std::string& url, std::chrono::milliseconds connectBound) {
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Without this a redirect would be held to the library's own list of schemes, not to the one
  // above.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  // Keeps libcurl from using signals for its time-outs, which does not go with a process of
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // At least 1, because libcurl takes 0 as "use the default", which is minutes long.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(std::max<int64_t>(1, connectBound.count())));
  // The library's own bundle ignores the environment's.
  const char* file = std::getenv("SSL_CERT_FILE");
  // SSL_CERT_DIR is looked at only beside a non-empty SSL_CERT_FILE; by itself it changes nothing
  // here.
  if (file && *file) {
    const char* dir = std::getenv("SSL_CERT_DIR");
    curl_easy_setopt(c, CURLOPT_CAINFO, file);
    curl_easy_setopt(c, CURLOPT_CAPATH, dir && *dir ? dir : nullptr);
  }
}

// The resource's size from one header line: Content-Range's after the
// slash, or a whole answer's Content-Length.
void readTotal(CURL* c, const std::string& line, uint64_t* total) {
  // libcurl hands over one header line per call, and the lines of every answer in a redirect
  // chain. "Content-Range: bytes 0-15/5000" gives 5000; a "*" after the slash parses as 0, which
  // stands for unknown.
  std::string l = lower(line);
  if (l.rfind("content-range:", 0) == 0) {
    auto slash = line.rfind('/');
    if (slash != std::string::npos) *total = std::strtoull(line.c_str() + slash + 1, nullptr, 10);
  } else if (l.rfind("content-length:", 0) == 0 && *total == 0) {
    // The Content-Length of a partial answer is the length of the part, so it counts as the
    // resource's size for status 200 alone.
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    if (code == 200) *total = std::strtoull(line.c_str() + 15, nullptr, 10);
  } else if (l.rfind("http/", 0) == 0) {
    *total = 0;  // a redirect's head says nothing of the target
  }
}

// What of a chunk of the answer lies at or past offset: a server that
// ignores the range sends the whole resource, read up to offset first.
std::string_view pastOffset(CURL* c, std::string_view in, uint64_t offset, uint64_t* skipped) {
  // With offset 100 and a 200 answer in chunks of 60 bytes, the first chunk is dropped whole
  // (skipped 60) and the second loses 40, leaving 20. A 206 answer already begins at offset and
  // passes unchanged.
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  if (code == 200 && *skipped < offset) {
    uint64_t skip = std::min<uint64_t>(offset - *skipped, in.size());
    *skipped += skip;
    in.remove_prefix(size_t(skip));
  }
  return in;
}

// One curl transfer of [offset, offset + length) (length 0: to the end,
// within cap), refused schemes and all.
struct Transfer {
  std::string bytes;
  std::string effectiveUrl;
  std::string error;
  // cap bounds the read only when length is 0; otherwise length is the bound.
  uint64_t offset = 0, length = 0, cap = 0;
  uint64_t skipped = 0;
  // Tells the write error this struct causes on purpose, by stopping early, from a real one.
  bool full = false;
  // Needed by the callbacks, which must ask for the response code while the transfer is still
  // running.
  CURL* curl = nullptr;
  const std::atomic<bool>* cancel = nullptr;

  // The unnamed parameter is libcurl's item size, which is always 1, so n is the byte count.
  static size_t write(char* data, size_t, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::string_view in = pastOffset(t->curl, std::string_view(data, n), t->offset, &t->skipped);
    uint64_t want = t->length ? t->length : t->cap;
    // The inner min keeps the subtraction from wrapping below zero.
    uint64_t room = want - std::min<uint64_t>(want, t->bytes.size());
    t->bytes.append(in.substr(0, size_t(std::min<uint64_t>(room, in.size()))));
    // Also met when the last expected byte arrives, so a complete range normally ends as
    // CURLE_WRITE_ERROR with full set. get() counts that as success.
    if (t->bytes.size() >= want) {
      t->full = true;
      return 0;  // enough: ends the transfer
    }
    return n;
  }
  uint64_t total = 0;  // the resource's size, when the answer gives it
  static size_t header(char* data, size_t, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    readTotal(t->curl, std::string(data, n), &t->total);
    return n;
  }
  // A non-zero result makes libcurl abort. This is how cancel reaches a transfer under way, and it
  // works only while CURLOPT_NOPROGRESS is 0.
  static int progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(self);
    return t->cancel && t->cancel->load() ? 1 : 0;
  }
};

// Holds a point in time and not a span, so that several get() calls in a row share what is left of
// one budget. Each call makes its own handle, so no connection is carried over.
class Fetcher {
 public:
  Fetcher(std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* cancel)
      : deadline_(deadline), cancel_(cancel) {}

  // The bytes, or none with error set. length 0 reads to the end up to cap.
  std::optional<std::string> get(const std::string& url, uint64_t offset, uint64_t length, uint64_t cap,
                                 std::string* effectiveUrl, std::string* error, uint64_t* total = nullptr,
                                 bool* rangeIgnored = nullptr) {
    if (!fetchableScheme(url)) {
      *error = "only http and https addresses are fetched";
      return std::nullopt;
    }
    // The cast cuts fractions off, so less than 1 ms left counts as out of time. That also keeps 0
    // away from CURLOPT_TIMEOUT_MS, where it would mean no limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0 || (cancel_ && cancel_->load())) {
      *error = "out of time";
      return std::nullopt;
    }
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
      *error = "no transfer handle";
      return std::nullopt;
    }
    Transfer t;
    t.offset = offset;
    t.length = length;
    t.cap = cap;
    t.curl = curl.get();
    t.cancel = cancel_;
    CURL* c = curl.get();
    setUpMediaTransfer(c, url, left);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(left.count()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Transfer::progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    std::string range;
    if (offset || length) {
      // HTTP ranges include their last byte: offset 100 with length 50 asks for "100-149", and
      // with length 0 for "100-". With both 0 no range is sent.
      range = std::to_string(offset) + "-" + (length ? std::to_string(offset + length - 1) : std::string());
      curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
    }
    CURLcode rc = curl_easy_perform(c);
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    char* eff = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &eff);
    // The string behind eff belongs to the handle, so it is copied before the handle is cleaned up
    // on return.
    if (effectiveUrl) *effectiveUrl = eff ? eff : url;
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.full)) {
      *error = curl_easy_strerror(rc);
      return std::nullopt;
    }
    if (total) *total = t.total;
    // Status 200 to a range request means the server sent the resource from its start. The bytes
    // returned are still the ones asked for, since the write callback dropped those before offset.
    if (rangeIgnored) *rangeIgnored = !range.empty() && code == 200;
    // An empty string is a success here, and factsOfRanges takes it as the end of the file.
    // Whatever body came with the 416 is dropped.
    if (code == 416) return std::string();  // past the end
    // CURLOPT_FAILONERROR is not set for these transfers, so an error page arrives as a finished
    // transfer and has to be told apart by its status.
    if (code != 200 && code != 206) {
      *error = "HTTP status " + std::to_string(code);
      return std::nullopt;
    }
    return std::move(t.bytes);
  }

 private:
  std::chrono::steady_clock::time_point deadline_;
  // Borrowed and may be null. It has to outlive the Fetcher.
  const std::atomic<bool>* cancel_;
};

// base + a relative reference, as the playlist's entries are.
std::optional<std::string> resolve(const std::string& base, const std::string& ref) {
  // Setting a relative reference on a handle that already holds a URL resolves it: "seg1.ts"
  // against a path of /a/b/list.m3u8 gives /a/b/seg1.ts. An absolute reference replaces the base,
  // and its scheme is checked later by get().
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, ref.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* out = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK) return std::nullopt;
  // Copied because out is the library's allocation and is freed on the next line.
  std::string s = out;
  curl_free(out);
  return s;
}

MediaFacts failed(std::string why) {
  MediaFacts f;
  f.error = std::move(why);
  return f;
}

// Makes up to three requests: the playlist, the first variant of a master playlist, and the first
// segment. Only a failure of the first one fails the probe; after that, missing facts fall back to
// the defaults of factsOfPlaylist.
MediaFacts probePlaylist(Fetcher& fetch, const std::string& url) {
  std::string error, effective;
  auto text = fetch.get(url, 0, 0, kMaxPlaylistBytes, &effective, &error);
  if (!text) return failed(error);
  auto playlist = parseHlsPlaylist(*text, &error);
  if (!playlist) return failed(error);
  std::optional<HlsPlaylist> variant;
  // Entries are resolved against the address reached after redirects, not the one asked for. For a
  // variant, its own fetch replaces this value.
  std::string mediaUrl = effective;
  if (playlist->master && !playlist->variants.empty()) {
    if (auto v = resolve(effective, playlist->variants.front().uri)) {
      if (auto vtext = fetch.get(*v, 0, 0, kMaxPlaylistBytes, &mediaUrl, &error)) variant = parseHlsPlaylist(*vtext);
    }
  }
  // A size the playlist does not give is the first segment's picture's, as
  // a player presents it; 640 x 480 when that cannot be read in time.
  std::optional<std::pair<uint32_t, uint32_t>> size;
  const bool given = playlist->master && !playlist->variants.empty() && playlist->variants.front().width &&
                     playlist->variants.front().height;
  // Null when a master playlist's variant could not be fetched or parsed; then there is no segment
  // to look at.
  const HlsPlaylist* media = playlist->master ? (variant ? &*variant : nullptr) : &*playlist;
  if (!given && media && !media->master && !media->segments.empty())
    if (auto segment = resolve(mediaUrl, media->segments.front()))
      if (auto bytes = fetch.get(*segment, 0, kMaxSegmentBytes, kMaxSegmentBytes, nullptr, &error))
        size = pictureSizeOfTransportStream(*bytes);
  return MediaProbe::factsOfPlaylist(*playlist, variant, size);
}

MediaFacts probeMovie(Fetcher& fetch, const std::string& url) {
  return MediaProbe::factsOfRanges([&](uint64_t offset, uint64_t length, uint64_t cap, std::string* error) {
    return fetch.get(url, offset, length, cap, nullptr, error);
  });
}

}  // namespace

namespace {

// Bits of an H.264 parameter set, its emulation-prevention bytes removed.
class BitReader {
 public:
  explicit BitReader(std::string_view bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  // Reading past the end gives 0 and clears ok_ for good. A caller can so read a run of fields and
  // check ok() once, as long as it bounds its loops itself.
  uint32_t bit() {
    if (at_ >= bytes_.size() * 8) {
      ok_ = false;
      return 0;
    }
    uint32_t b = (uint8_t(bytes_[at_ / 8]) >> (7 - at_ % 8)) & 1;
    ++at_;
    return b;
  }
  uint32_t bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 1 | bit();
    return v;
  }
  // An unsigned Exp-Golomb number: n zeros, a one, then n more bits. 00101 has two zeros and the
  // suffix 01, so it is (4 - 1) + 1 = 4. More than 31 zeros are refused, which keeps the result
  // within 32 bits.
  uint32_t ue() {
    int zeros = 0;
    while (ok_ && bit() == 0)
      if (++zeros > 31) ok_ = false;
    if (!ok_) return 0;
    return uint32_t((uint64_t(1) << zeros) - 1 + bits(zeros));
  }
  // Maps the unsigned codes 1, 2, 3, 4 to 1, -1, 2, -2.
  int32_t se() {
    uint32_t v = ue();
    return v & 1 ? int32_t((v + 1) / 2) : -int32_t(v / 2);
  }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
  bool ok_ = true;
};

// Takes a sequence parameter set from its NAL header byte on and reads it in order as far as the
// cropping fields. No field has a fixed place, so even those of no interest must be read to reach
// the next.
std::optional<std::pair<uint32_t, uint32_t>> sizeOfSps(std::string_view nal) {
  std::string rbsp;
  for (size_t i = 1; i < nal.size(); ++i) {  // past the NAL header
    // An encoder puts a 3 after two zero bytes so that no start code shows up inside the data. 00
    // 00 03 01 becomes 00 00 01 here; with the 3 left in, every later field would be shifted.
    if (i + 2 < nal.size() && nal[i] == 0 && nal[i + 1] == 0 && nal[i + 2] == 3) {
      rbsp.append(2, '\0');
      i += 2;
      continue;
    }
    rbsp += nal[i];
  }
  BitReader r(rbsp);
  const uint32_t profile = r.bits(8);
  r.bits(16);  // constraints, level
  r.ue();      // the set's id
  // The value that holds for profiles that do not carry the field, 4:2:0. The profiles listed
  // below do carry it, along with bit depths and scaling matrices.
  uint32_t chroma = 1;
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135: {
      chroma = r.ue();
      if (chroma > 3) return std::nullopt;
      if (chroma == 3) r.bit();  // separate colour planes
      r.ue();
      r.ue();      // bit depths
      r.bit();     // lossless bypass
      if (r.bit()) {  // scaling matrices: skipped
        // The first six lists have 16 entries and the others 64. An absent list is a single 0 bit.
        for (int i = 0; i < (chroma != 3 ? 8 : 12) && r.ok(); ++i) {
          if (!r.bit()) continue;
          int last = 8, next = 8;
          for (int j = 0; j < (i < 6 ? 16 : 64) && r.ok(); ++j) {
            // Entries are coded as differences from the one before. Once next is 0 the rest of the
            // list repeats last and takes no more bits, so the loop runs on without reading.
            if (next != 0) next = (last + r.se() + 256) % 256;
            last = next == 0 ? last : next;
          }
        }
      }
      break;
    }
    default:
      break;
  }
  r.ue();  // log2 of the largest frame number
  const uint32_t pocType = r.ue();
  if (pocType == 0) {
    r.ue();
  } else if (pocType == 1) {
    r.bit();
    r.se();
    r.se();
    const uint32_t cycle = r.ue();
    // Bounds the loop below, which would otherwise run as often as a damaged stream says.
    if (cycle > 255) return std::nullopt;
    for (uint32_t i = 0; i < cycle; ++i) r.se();
  } else if (pocType != 2) {
    return std::nullopt;
  }
  r.ue();   // reference frames
  r.bit();  // gaps allowed
  const uint32_t widthMbs = r.ue() + 1, heightUnits = r.ue() + 1;
  // 0 when the stream may hold interlaced pictures. Height is then counted in units of 32 lines
  // and not 16, hence the factor (2 - frameOnly) below.
  const uint32_t frameOnly = r.bit();
  if (!frameOnly) r.bit();  // adaptive frame/field
  r.bit();                  // direct 8x8
  uint32_t left = 0, right = 0, top = 0, bottom = 0;
  if (r.bit()) {
    left = r.ue();
    right = r.ue();
    top = r.ue();
    bottom = r.ue();
  }
  // The one check for all the reads above. The limit of 4096 macroblocks is 65536 pixels a side.
  if (!r.ok() || widthMbs > 4096 || heightUnits > 4096) return std::nullopt;
  // Cropping is counted in chroma samples, so its unit depends on the chroma format. Example: 120
  // by 68 macroblocks are 1920 x 1088; with 4:2:0, frames only and bottom = 4, cropH is 2 * 4 = 8,
  // which gives 1920 x 1080.
  const uint64_t unitX = chroma == 1 || chroma == 2 ? 2 : 1;
  const uint64_t unitY = (chroma == 1 ? 2 : 1) * (2 - frameOnly);
  const uint64_t w = uint64_t(widthMbs) * 16, h = uint64_t(heightUnits) * 16 * (2 - frameOnly);
  const uint64_t cropW = unitX * (uint64_t(left) + right), cropH = unitY * (uint64_t(top) + bottom);
  // Cropping that leaves no picture is refused, which also keeps the subtractions below from
  // wrapping.
  if (cropW >= w || cropH >= h) return std::nullopt;
  return std::make_pair(uint32_t(w - cropW), uint32_t(h - cropH));
}

}  // namespace

// Follows the stream's own tables: the table on pid 0 names the program's pid, that program's
// table names the first H.264 stream, and that stream's payloads are joined until a sequence
// parameter set is complete. Packets of the video stream that come before both tables are passed
// over.
std::optional<std::pair<uint32_t, uint32_t>> pictureSizeOfTransportStream(std::string_view ts) {
  constexpr size_t kPacket = 188;
  // The data may begin in the middle of a packet. The first sync byte found within one packet's
  // length is taken as a start, and the packets after it must then line up every 188 bytes.
  size_t start = 0;
  while (start < kPacket && start < ts.size() && ts[start] != 0x47) ++start;
  int pmtPid = -1, videoPid = -1;
  std::string es;  // the H.264 stream's bytes so far
  size_t scan = 0;  // where the search for its parameter set goes on
  constexpr size_t kMaxSpsBytes = 512, kMaxVideoBytes = 1u << 20;
  for (size_t at = start; at + kPacket <= ts.size(); at += kPacket) {
    const auto* p = reinterpret_cast<const uint8_t*>(ts.data() + at);
    if (p[0] != 0x47) return std::nullopt;
    const bool unitStart = p[1] & 0x40;
    // The pid has 13 bits over two bytes: 0x41 0x00 is a unit start on pid 256.
    const int pid = (p[1] & 0x1f) << 8 | p[2];
    const int adaptation = (p[3] >> 4) & 3;
    size_t off = 4;
    if (adaptation == 2 || adaptation == 0) continue;  // no payload
    // The adaptation field is a length byte and that many bytes: with p[4] = 7 the payload starts
    // at 4 + 8 = 12. A length that leaves no payload is caught by the next check.
    if (adaptation == 3) off += 1 + p[4];
    if (off >= kPacket) continue;
    std::string_view payload(ts.data() + at + off, kPacket - off);
    // Tables are read from the packet they begin in and no further. Once the video pid is known
    // they are no longer looked at.
    if ((pid == 0 || pid == pmtPid) && unitStart && videoPid < 0) {
      // A table: the pointer field, then the section.
      size_t s = 1 + uint8_t(payload[0]);
      if (s + 8 > payload.size()) continue;
      auto sec = reinterpret_cast<const uint8_t*>(payload.data() + s);
      // Cut to what this packet holds, so the loops over entries stay inside the payload. The
      // check above guarantees that the subtraction does not go below zero.
      const size_t length = std::min<size_t>((sec[1] & 0x0f) << 8 | sec[2], payload.size() - s - 3);
      if (length < 9) continue;
      // The length counts from byte 3 and takes in the 4-byte checksum. A program table with one
      // entry has length 13, so end is 12 and the entry is bytes 8 to 11.
      const size_t end = 3 + length - 4;  // before the CRC
      if (pid == 0) {
        // Program number 0 points at network information, not at a program, so it is passed over.
        for (size_t i = 8; i + 4 <= end; i += 4)
          if ((sec[i] << 8 | sec[i + 1]) != 0) {
            pmtPid = (sec[i + 2] & 0x1f) << 8 | sec[i + 3];
            break;
          }
      } else {
        if (end < 12) continue;
        // Skips the program's descriptors. Each stream entry is likewise 5 bytes and the
        // descriptors whose length it gives.
        size_t i = 12 + ((sec[10] & 0x0f) << 8 | sec[11]);
        for (; i + 5 <= end; i += 5 + ((sec[i + 3] & 0x0f) << 8 | sec[i + 4]))
          if (sec[i] == 0x1b) {
            videoPid = (sec[i + 1] & 0x1f) << 8 | sec[i + 2];
            break;
          }
      }
      continue;
    }
    if (pid != videoPid || videoPid < 0) continue;
    if (unitStart) {
      // A unit start must open with a PES header: 00 00 01, and in byte 8 the length of its
      // optional part. With 5 there, 9 + 5 = 14 bytes are dropped.
      if (payload.size() < 9 || payload[0] != 0 || payload[1] != 0 || payload[2] != 1) continue;
      const size_t header = 9 + uint8_t(payload[8]);
      if (header >= payload.size()) continue;
      payload.remove_prefix(header);
    }
    // Payloads are joined because a parameter set, or a start code itself, can lie across two
    // packets.
    es.append(payload);
    // The first sequence parameter set, once the start code after it is in
    // (or enough of it for any such set).
    for (; scan + 3 < es.size(); ++scan) {
      // The low five bits of the byte after a start code are the NAL type; 7 is a sequence
      // parameter set, so 0x67 matches.
      if (es[scan] != 0 || es[scan + 1] != 0 || es[scan + 2] != 1 || (es[scan + 3] & 0x1f) != 7) continue;
      // The length is given because the literal starts with zero bytes and would otherwise count
      // as empty.
      size_t next = es.find(std::string_view("\0\0\1", 3), scan + 3);
      // Leaves scan on this start code, so the next packet's bytes are tried from the same place.
      if (next == std::string::npos && es.size() - scan < kMaxSpsBytes) break;
      // next may be npos; the min then ends the set at kMaxSpsBytes. The first set found decides,
      // even when its size cannot be read.
      return sizeOfSps(std::string_view(es).substr(scan + 3, std::min(next, scan + 3 + kMaxSpsBytes) - scan - 3));
    }
    if (es.size() > kMaxVideoBytes) return std::nullopt;
  }
  return std::nullopt;
}

// A tag line only marks something as pending; the next address line completes it. A tag without an
// address therefore adds neither an entry nor any duration, and an address without a tag is
// ignored. Tags not handled here are skipped.
std::optional<HlsPlaylist> parseHlsPlaylist(std::string_view text, std::string* error) {
  HlsPlaylist p;
  size_t at = 0;
  bool first = true, pendingVariant = false, pendingSegment = false;
  double pendingDuration = 0;
  HlsPlaylist::Variant variant;
  while (at <= text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = trim(text.substr(at, nl - at));
    at = nl + 1;
    if (first) {
      // Some playlists start with a UTF-8 byte order mark, which would make the comparison below
      // fail.
      if (startsWith(line, "\xEF\xBB\xBF")) line.remove_prefix(3);
      if (line != "#EXTM3U") {
        fail(error, "not a playlist");
        return std::nullopt;
      }
      first = false;
      continue;
    }
    if (line.empty()) continue;
    if (line[0] == '#') {
      if (startsWith(line, "#EXT-X-STREAM-INF:")) {
        p.master = true;
        // Starts afresh, so that a variant without a RESOLUTION does not keep the size of the one
        // before.
        variant = {};
        readResolution(line.substr(18), &variant.width, &variant.height);
        pendingVariant = true;
      } else if (startsWith(line, "#EXTINF:")) {
        std::string value(line.substr(8));
        char* end = nullptr;
        // strtod stops at the comma before the title: "9.009,intro" gives 9.009.
        double d = std::strtod(value.c_str(), &end);
        // Written as !(d >= 0) so that NaN is refused along with negative numbers. The upper bound
        // of 366 days also refuses infinity.
        if (end == value.c_str() || !(d >= 0) || d > 86400.0 * 366) {
          fail(error, "a segment's duration is not a number");
          return std::nullopt;
        }
        pendingDuration = d;
        pendingSegment = true;
      } else if (line == "#EXT-X-ENDLIST") {
        p.ended = true;
      }
      continue;
    }
    if (pendingVariant) {
      variant.uri = std::string(line);
      p.variants.push_back(variant);
      pendingVariant = false;
    } else if (pendingSegment) {
      p.segments.emplace_back(line);
      p.durationS += pendingDuration;
      pendingSegment = false;
    }
  }
  if (first) {
    fail(error, "not a playlist");
    return std::nullopt;
  }
  if (p.variants.empty() && p.segments.empty()) {
    fail(error, "the playlist lists nothing to play");
    return std::nullopt;
  }
  return p;
}

std::optional<std::string> fetchableScheme(const std::string& url) {
  size_t colon = url.find(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string scheme = lower(url.substr(0, colon));
  if ((scheme != "http" && scheme != "https") || url.compare(colon, 3, "://") != 0) return std::nullopt;
  return scheme;
}

std::string urlPathExtension(const std::string& url) {
  std::string path = url;
  size_t scheme = path.find("://");
  // Scheme and host go first, so that the dots of a bare host name are not taken for an extension.
  if (scheme != std::string::npos) {
    size_t slash = path.find('/', scheme + 3);
    path = slash == std::string::npos ? std::string() : path.substr(slash);
  }
  // "/live/Index.M3U8?t=a.b" loses its query here and ends up as "m3u8".
  path = path.substr(0, path.find_first_of("?#"));
  size_t slash = path.rfind('/');
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = last.rfind('.');
  // A name that merely starts with a dot has no extension.
  if (dot == std::string::npos || dot == 0) return "";
  return lower(last.substr(dot + 1));
}

MediaFacts MediaProbe::factsOfPlaylist(const HlsPlaylist& playlist, const std::optional<HlsPlaylist>& firstVariant,
                                       std::optional<std::pair<uint32_t, uint32_t>> firstSegmentSize) {
  MediaFacts f;
  f.supported = true;
  f.sourceType = 2;
  // Duration and end mark come from the variant when there is one, since a master playlist lists
  // no segments. The picture size comes from the master's own entry.
  const HlsPlaylist& media = playlist.master && firstVariant ? *firstVariant : playlist;
  // Whole seconds; a live stream (or one of unknown length) counts 10 s.
  double seconds = media.master ? 0 : double(uint64_t(media.durationS));
  // An ended playlist of 12.9 s gives 12; one of 0.5 s is cut to 0 and so gives 10, like a live
  // one.
  f.durationS = media.ended && seconds > 0 ? seconds : 10.0;
  const bool variant = playlist.master && !playlist.variants.empty();
  uint32_t w = variant ? playlist.variants.front().width : 0;
  uint32_t h = variant ? playlist.variants.front().height : 0;
  // When either side is missing, both are taken from the segment, so that the two sizes are not
  // mixed.
  if ((!w || !h) && firstSegmentSize) {
    w = firstSegmentSize->first;
    h = firstSegmentSize->second;
  }
  f.width = w ? w : 640;
  f.height = h ? h : 480;
  f.audioOnly = false;
  return f;
}

MediaFacts MediaProbe::factsOfMovieFile(const std::filesystem::path& file) {
  std::string error;
  auto facts = readMovieFile(file, &error);
  if (!facts) return failed(error);
  return factsOfMovie(*facts);
}

MediaFacts MediaProbe::factsOfMovieBoxes(const std::vector<uint8_t>& bytes) {
  std::string error;
  auto facts = readMovieBoxes(bytes, &error);
  if (!facts) return failed(error);
  return factsOfMovie(*facts);
}

MediaFacts MediaProbe::factsOfMovie(const MovieFacts& m) {
  const MovieFacts* facts = &m;
  if (facts->videoTracks + facts->audioTracks == 0) return failed("no picture or sound track");
  MediaFacts f;
  f.supported = true;
  // Duration is in units of the time scale: 90000 at 600 a second is 150 s. A time scale of 0
  // gives 0 and not a division by zero.
  f.durationS = facts->timeScale ? double(facts->duration) / double(facts->timeScale) : 0;
  f.audioOnly = facts->videoTracks == 0;
  if (!f.audioOnly) {
    f.width = facts->videoWidth;
    f.height = facts->videoHeight;
  }
  return f;
}

// Reads the 16 bytes at the head of each box and jumps by its size, so media data in front of the
// movie box is never fetched. With a 32-byte box and then one of 1000000 bytes, the heads are read
// at 0, 32 and 1000032.
MediaFacts MediaProbe::factsOfRanges(const RangeReader& read) {
  std::string error;
  uint64_t at = 0;
  for (int i = 0; i < kMaxTopLevelBoxes; ++i) {
    auto head = read(at, 16, 16, &error);
    if (!head) return failed(error);
    // Too short for a header: the end of the file was reached, and the loop ends in "no movie
    // box".
    if (head->size() < 8) break;
    const auto* b = reinterpret_cast<const uint8_t*>(head->data());
    uint64_t size = base::loadBe32(b);
    uint32_t type = base::loadBe32(b + 4);
    for (int k = 4; k < 8; ++k)
      if (b[k] < 0x20 || b[k] > 0x7e) return failed("not an ISO-BMFF file");
    uint64_t header = 8;
    // Size 1 says that a 64-bit size follows the type, which is why 16 bytes are read. Size 0 says
    // that the box runs to the end of the file.
    if (size == 1) {
      if (head->size() < 16) return failed("a box header is cut short");
      size = base::loadBe64(b + 8);
      header = 16;
    }
    bool toEnd = size == 0;
    // Guarantees that at grows with every round and never lands inside the header just read.
    if (!toEnd && size < header) return failed("a box is smaller than its header");
    if (type == 0x6d6f6f76) {  // "moov"
      if (size > kMaxMovieBoxBytes) return failed("the movie box is too large");
      // Read again from the box's own start, as factsOfMovieBoxes gets the box with its header.
      auto moov = read(at, toEnd ? 0 : size, kMaxMovieBoxBytes, &error);
      if (!moov) return failed(error);
      // A box that runs to the end states no size, so there is nothing to hold the read against.
      if (!toEnd && moov->size() < size) return failed("the movie box is cut short");
      return MediaProbe::factsOfMovieBoxes(std::vector<uint8_t>(moov->begin(), moov->end()));
    }
    if (toEnd) break;
    if (size > UINT64_MAX - at) return failed("a box runs past any file");
    at += size;
  }
  return failed("no movie box");
}

// Only the extension decides between playlist and movie; the answer's content type is not looked
// at. The budget covers all the requests together.
MediaFacts MediaProbe::probe(const std::string& url, std::chrono::milliseconds budget, const std::atomic<bool>* cancel) {
  if (!fetchableScheme(url)) return failed("only http and https addresses are fetched");
  if (!curlGlobalReady()) return failed("no transfer library");
  Fetcher fetch(std::chrono::steady_clock::now() + budget, cancel);
  return urlPathExtension(url) == "m3u8" ? probePlaylist(fetch, url) : probeMovie(fetch, url);
}

// error must not be null, as failures are written to it unchecked; total and rangeIgnored may be.
// On failure total is left as it was.
std::optional<std::string> fetchMediaRange(const std::string& url, uint64_t offset, uint64_t length,
                                           std::chrono::milliseconds budget, const std::atomic<bool>* cancel,
                                           uint64_t* total, std::string* error, bool* rangeIgnored) {
  // Set up front because get() writes it only after a transfer has gone through.
  if (rangeIgnored) *rangeIgnored = false;
  if (!curlGlobalReady()) {
    *error = "no transfer library";
    return std::nullopt;
  }
  Fetcher fetch(std::chrono::steady_clock::now() + budget, cancel);
  return fetch.get(url, offset, length, length, nullptr, error, total, rangeIgnored);
}

}  // namespace platform

namespace platform {

// libcurl keeps this object's address for its callbacks, so it sits on the heap behind t_ and
// stays put for the life of the handles.
struct MediaStream::Transfer {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  std::string held;  // arrived, not yet read
  uint64_t offset = 0, skipped = 0;
  uint64_t want = 0, taken = 0;  // want 0: to the end
  uint64_t arrived = 0;           // every byte the server sent, those dropped before offset too
  std::atomic<uint64_t>* counted = nullptr;  // the reader's count of the same
  long failedStatus = 0;
  bool paused = false, done = false, full = false;
  std::string error;  // set once done, when it failed

  // The limit is checked before the append, so held can exceed it by up to one chunk.
  static size_t write(char* data, size_t, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    // Nothing is taken of a chunk that waits: it comes again on resuming.
    if (t->held.size() >= kMediaStreamHeldBytes) {
      t->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    // Counted before anything is dropped, so that read() sees progress while a server sends what
    // lies before offset.
    t->arrived += n;
    if (t->counted) *t->counted += n;
    std::string_view in = pastOffset(t->easy, std::string_view(data, n), t->offset, &t->skipped);
    if (t->want) in = in.substr(0, size_t(std::min<uint64_t>(t->want - t->taken, in.size())));
    t->held.append(in);
    t->taken += in.size();
    if (t->want && t->taken >= t->want) {
      t->full = true;
      return 0;  // all that was asked for: ends the transfer
    }
    return n;
  }
  void finish(CURLcode rc) {
    done = true;
    if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && full)) return;
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    // The range begins past the resource's end: error stays empty, and the reader sees a plain
    // end.
    if (rc == CURLE_HTTP_RETURNED_ERROR && code == 416) return;  // past the end
    if (rc == CURLE_HTTP_RETURNED_ERROR) failedStatus = code;
    error = failedStatus ? "HTTP status " + std::to_string(code) : curl_easy_strerror(rc);
  }
  void resume() {
    if (!paused) return;
    // Cleared before the call, because libcurl may run write() inside it and that may pause again.
    // Cleared afterwards, the new pause would be lost and the transfer would stay stopped.
    paused = false;
    curl_easy_pause(easy, CURLPAUSE_CONT);  // may hand over the waiting chunk at once
  }
  ~Transfer() {
    // libcurl wants the easy handle taken out of the multi handle before either is cleaned up.
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

// Only sets the transfer up; no byte moves until read() is called. A failure here is kept in done
// and error, and the first read() reports it.
MediaStream::MediaStream(const std::string& url, uint64_t offset, uint64_t stop, std::chrono::milliseconds stallBound,
                         const std::atomic<bool>* cancel, std::atomic<uint64_t>* arrived)
    : t_(std::make_unique<Transfer>()), stallBound_(stallBound), cancel_(cancel) {
  Transfer& t = *t_;
  t.counted = arrived;
  t.offset = offset;
  // A stop at or before offset means to the end. Offset 100 and stop 150 make want 50 and the
  // range "100-149".
  t.want = stop > offset ? stop - offset : 0;
  if (!fetchableScheme(url)) {
    t.done = true;
    t.error = "only http and https addresses are fetched";
    return;
  }
  if (curlGlobalReady()) {
    t.multi = curl_multi_init();
    t.easy = curl_easy_init();
  }
  if (!t.multi || !t.easy) {
    t.done = true;
    t.error = "no transfer library";
    return;
  }
  CURL* c = t.easy;
  setUpMediaTransfer(c, url, stallBound);
  // Makes a status of 400 or more fail the transfer, so that an error page is not handed out as
  // media.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  if (offset || t.want) {
    std::string range = std::to_string(offset) + "-" + (t.want ? std::to_string(stop - 1) : std::string());
    curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());  // copied by the library
  }
  curl_multi_add_handle(t.multi, c);
}

// Defined here, where Transfer is complete, as the unique_ptr's deleter requires.
MediaStream::~MediaStream() = default;

// Gives up to max bytes, an empty string at the end, or nullopt with *error set. max must be above
// 0, or an empty result could not be told from the end. Bytes already held are handed out before
// an error is reported.
std::optional<std::string> MediaStream::read(size_t max, std::string* error) {
  Transfer& t = *t_;
  // A stall is nothing arriving, not nothing handed out: a server that
  // ignores the range sends what lies before offset first.
  auto lastArrival = std::chrono::steady_clock::now();
  uint64_t arrivedBefore = t.arrived;
  for (;;) {
    if (!t.held.empty()) {
      size_t n = std::min(max, t.held.size());
      std::string out = t.held.substr(0, n);
      t.held.erase(0, n);
      // Comes after the erase, since resuming may append the waiting chunk to held at once.
      if (t.held.size() < kMediaStreamHeldBytes) t.resume();
      return out;
    }
    if (t.done) {
      if (t.error.empty()) return std::string();
      failedStatus_ = t.failedStatus;
      *error = t.error;
      return std::nullopt;
    }
    // Looked at on each turn of the loop. Setting the flag does not end a poll under way; wake()
    // does.
    if (cancel_ && cancel_->load()) {
      *error = "cancelled";
      return std::nullopt;
    }
    // Nothing is held at this point, so a transfer left paused would have the poll below wait for
    // data that cannot come.
    t.resume();
    int running = 0;
    curl_multi_perform(t.multi, &running);
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(t.multi, &left))
      if (m->msg == CURLMSG_DONE) t.finish(m->data.result);
    if (!t.held.empty() || t.done) continue;
    if (t.arrived != arrivedBefore) {
      arrivedBefore = t.arrived;
      lastArrival = std::chrono::steady_clock::now();
    }
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lastArrival);
    // Past this check at least 1 ms is left for the poll. The clock starts anew with each read(),
    // so time the caller spends between reads is no stall.
    if (waited >= stallBound_) {
      *error = "nothing arrived for " + std::to_string(stallBound_.count()) + " ms";
      return std::nullopt;
    }
    // Woken by the network, the library's own timers or wake().
    curl_multi_poll(t.multi, nullptr, 0, int((stallBound_ - waited).count()), nullptr);
  }
}

// May be called from another thread while read() polls, which libcurl allows for this call. It
// leaves no mark of its own: read() looks at cancel again and otherwise goes on waiting, so set
// the flag first. There is no multi handle when the address was refused.
void MediaStream::wake() {
  if (t_->multi) curl_multi_wakeup(t_->multi);
}

}  // namespace platform
