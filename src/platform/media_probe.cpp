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

constexpr size_t kMaxPlaylistBytes = 1 << 20;
constexpr uint64_t kMaxMovieBoxBytes = 64ull << 20;
constexpr int kMaxTopLevelBoxes = 64;

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// "RESOLUTION=640x360" inside an attribute list (quoted values skipped).
void readResolution(std::string_view attrs, uint32_t* w, uint32_t* h) {
  size_t at = 0;
  while (at < attrs.size()) {
    size_t eq = attrs.find('=', at);
    if (eq == std::string_view::npos) return;
    std::string_view name = trim(attrs.substr(at, eq - at));
    size_t end = eq + 1;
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

// One curl transfer of [offset, offset + length) (length 0: to the end,
// within cap), refused schemes and all.
struct Transfer {
  std::string bytes;
  std::string effectiveUrl;
  std::string error;
  uint64_t offset = 0, length = 0, cap = 0;
  uint64_t skipped = 0;
  bool full = false;
  CURL* curl = nullptr;
  const std::atomic<bool>* cancel = nullptr;

  static size_t write(char* data, size_t, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    std::string_view in(data, n);
    // A server that ignores the range sends the whole file: skip to offset.
    if (code == 200 && t->skipped < t->offset) {
      uint64_t skip = std::min<uint64_t>(t->offset - t->skipped, in.size());
      t->skipped += skip;
      in.remove_prefix(size_t(skip));
    }
    uint64_t want = t->length ? t->length : t->cap;
    uint64_t room = want - std::min<uint64_t>(want, t->bytes.size());
    t->bytes.append(in.substr(0, size_t(std::min<uint64_t>(room, in.size()))));
    if (t->bytes.size() >= want) {
      t->full = true;
      return 0;  // enough: ends the transfer
    }
    return n;
  }
  // The resource's size: Content-Range's after the slash, or a whole
  // answer's Content-Length.
  uint64_t total = 0;
  static size_t header(char* data, size_t, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::string line(data, n);
    std::string l = lower(line);
    if (l.rfind("content-range:", 0) == 0) {
      auto slash = line.rfind('/');
      if (slash != std::string::npos) t->total = std::strtoull(line.c_str() + slash + 1, nullptr, 10);
    } else if (l.rfind("content-length:", 0) == 0 && t->total == 0) {
      long code = 0;
      curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
      if (code == 200) t->total = std::strtoull(line.c_str() + 15, nullptr, 10);
    } else if (l.rfind("http/", 0) == 0) {
      t->total = 0;  // a redirect's head says nothing of the target
    }
    return n;
  }
  static int progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(self);
    return t->cancel && t->cancel->load() ? 1 : 0;
  }
};

class Fetcher {
 public:
  Fetcher(std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* cancel)
      : deadline_(deadline), cancel_(cancel) {}

  // The bytes, or none with error set. length 0 reads to the end up to cap.
  std::optional<std::string> get(const std::string& url, uint64_t offset, uint64_t length, uint64_t cap,
                                 std::string* effectiveUrl, std::string* error, uint64_t* total = nullptr) {
    if (!fetchableScheme(url)) {
      *error = "only http and https addresses are fetched";
      return std::nullopt;
    }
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
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(left.count()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(left.count()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Transfer::progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    std::string range;
    if (offset || length) {
      range = std::to_string(offset) + "-" + (length ? std::to_string(offset + length - 1) : std::string());
      curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
    }
    CURLcode rc = curl_easy_perform(c);
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    char* eff = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &eff);
    if (effectiveUrl) *effectiveUrl = eff ? eff : url;
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.full)) {
      *error = curl_easy_strerror(rc);
      return std::nullopt;
    }
    if (total) *total = t.total;
    if (code == 416) return std::string();  // past the end
    if (code != 200 && code != 206) {
      *error = "HTTP status " + std::to_string(code);
      return std::nullopt;
    }
    return std::move(t.bytes);
  }

 private:
  std::chrono::steady_clock::time_point deadline_;
  const std::atomic<bool>* cancel_;
};

// base + a relative reference, as the playlist's entries are.
std::optional<std::string> resolve(const std::string& base, const std::string& ref) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, ref.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* out = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK) return std::nullopt;
  std::string s = out;
  curl_free(out);
  return s;
}

MediaFacts failed(std::string why) {
  MediaFacts f;
  f.error = std::move(why);
  return f;
}

MediaFacts probePlaylist(Fetcher& fetch, const std::string& url) {
  std::string error, effective;
  auto text = fetch.get(url, 0, 0, kMaxPlaylistBytes, &effective, &error);
  if (!text) return failed(error);
  auto playlist = parseHlsPlaylist(*text, &error);
  if (!playlist) return failed(error);
  std::optional<HlsPlaylist> variant;
  if (playlist->master && !playlist->variants.empty()) {
    if (auto v = resolve(effective, playlist->variants.front().uri)) {
      std::string vEffective;
      if (auto vtext = fetch.get(*v, 0, 0, kMaxPlaylistBytes, &vEffective, &error)) variant = parseHlsPlaylist(*vtext);
    }
  }
  return MediaProbe::factsOfPlaylist(*playlist, variant);
}

MediaFacts probeMovie(Fetcher& fetch, const std::string& url) {
  return MediaProbe::factsOfRanges([&](uint64_t offset, uint64_t length, uint64_t cap, std::string* error) {
    return fetch.get(url, offset, length, cap, nullptr, error);
  });
}

}  // namespace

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
        variant = {};
        readResolution(line.substr(18), &variant.width, &variant.height);
        pendingVariant = true;
      } else if (startsWith(line, "#EXTINF:")) {
        std::string value(line.substr(8));
        char* end = nullptr;
        double d = std::strtod(value.c_str(), &end);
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
  if (scheme != std::string::npos) {
    size_t slash = path.find('/', scheme + 3);
    path = slash == std::string::npos ? std::string() : path.substr(slash);
  }
  path = path.substr(0, path.find_first_of("?#"));
  size_t slash = path.rfind('/');
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = last.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return lower(last.substr(dot + 1));
}

MediaFacts MediaProbe::factsOfPlaylist(const HlsPlaylist& playlist, const std::optional<HlsPlaylist>& firstVariant) {
  MediaFacts f;
  f.supported = true;
  f.sourceType = 2;
  const HlsPlaylist& media = playlist.master && firstVariant ? *firstVariant : playlist;
  // Whole seconds; a live stream (or one of unknown length) counts 10 s.
  double seconds = media.master ? 0 : double(uint64_t(media.durationS));
  f.durationS = media.ended && seconds > 0 ? seconds : 10.0;
  const bool variant = playlist.master && !playlist.variants.empty();
  uint32_t w = variant ? playlist.variants.front().width : 0;
  uint32_t h = variant ? playlist.variants.front().height : 0;
  f.width = w ? w : 640;
  f.height = h ? h : 480;
  f.audioOnly = false;
  return f;
}

MediaFacts MediaProbe::factsOfMovieBoxes(const std::vector<uint8_t>& bytes) {
  std::string error;
  auto facts = readMovieBoxes(bytes, &error);
  if (!facts) return failed(error);
  if (facts->videoTracks + facts->audioTracks == 0) return failed("no picture or sound track");
  MediaFacts f;
  f.supported = true;
  f.durationS = facts->timeScale ? double(facts->duration) / double(facts->timeScale) : 0;
  f.audioOnly = facts->videoTracks == 0;
  if (!f.audioOnly) {
    f.width = facts->videoWidth;
    f.height = facts->videoHeight;
  }
  return f;
}

MediaFacts MediaProbe::factsOfRanges(const RangeReader& read) {
  std::string error;
  uint64_t at = 0;
  for (int i = 0; i < kMaxTopLevelBoxes; ++i) {
    auto head = read(at, 16, 16, &error);
    if (!head) return failed(error);
    if (head->size() < 8) break;
    const auto* b = reinterpret_cast<const uint8_t*>(head->data());
    uint64_t size = base::loadBe32(b);
    uint32_t type = base::loadBe32(b + 4);
    for (int k = 4; k < 8; ++k)
      if (b[k] < 0x20 || b[k] > 0x7e) return failed("not an ISO-BMFF file");
    uint64_t header = 8;
    if (size == 1) {
      if (head->size() < 16) return failed("a box header is cut short");
      size = base::loadBe64(b + 8);
      header = 16;
    }
    bool toEnd = size == 0;
    if (!toEnd && size < header) return failed("a box is smaller than its header");
    if (type == 0x6d6f6f76) {  // "moov"
      if (size > kMaxMovieBoxBytes) return failed("the movie box is too large");
      auto moov = read(at, toEnd ? 0 : size, kMaxMovieBoxBytes, &error);
      if (!moov) return failed(error);
      if (!toEnd && moov->size() < size) return failed("the movie box is cut short");
      return MediaProbe::factsOfMovieBoxes(std::vector<uint8_t>(moov->begin(), moov->end()));
    }
    if (toEnd) break;
    if (size > UINT64_MAX - at) return failed("a box runs past any file");
    at += size;
  }
  return failed("no movie box");
}

MediaFacts MediaProbe::probe(const std::string& url, std::chrono::milliseconds budget, const std::atomic<bool>* cancel) {
  if (!fetchableScheme(url)) return failed("only http and https addresses are fetched");
  if (!curlGlobalReady()) return failed("no transfer library");
  Fetcher fetch(std::chrono::steady_clock::now() + budget, cancel);
  return urlPathExtension(url) == "m3u8" ? probePlaylist(fetch, url) : probeMovie(fetch, url);
}

std::optional<std::string> fetchMediaRange(const std::string& url, uint64_t offset, uint64_t length,
                                           std::chrono::milliseconds budget, const std::atomic<bool>* cancel,
                                           uint64_t* total, std::string* error) {
  if (!curlGlobalReady()) {
    *error = "no transfer library";
    return std::nullopt;
  }
  Fetcher fetch(std::chrono::steady_clock::now() + budget, cancel);
  return fetch.get(url, offset, length, length, nullptr, error, total);
}

}  // namespace platform
