// A media address's hostile answers as the client-side fetch's probe reads
// them: the first byte picks a playlist (its variant after a NUL) or a
// file walked box by box through ranges. Whatever comes, the facts of a
// supported medium are sane: a finite length, a size a picture can have,
// none for sound only, and the walk reads only within the file.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/media_probe.h"

namespace {

void check(const platform::MediaFacts& f) {
  if (!f.supported) {
    if (f.error.empty()) std::abort();
    return;
  }
  if (!std::isfinite(f.durationS) || f.durationS < 0) std::abort();
  if (f.width < 0 || f.height < 0 || f.width > 65535 || f.height > 65535) std::abort();
  if (f.audioOnly && (f.width || f.height)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) {
    size_t nul = body.find('\0');
    auto playlist = platform::parseHlsPlaylist(body.substr(0, nul));
    if (!playlist) return 0;
    if (!playlist->master && playlist->segments.empty()) std::abort();
    std::optional<platform::HlsPlaylist> variant;
    if (nul != std::string::npos) variant = platform::parseHlsPlaylist(body.substr(nul + 1));
    auto f = platform::MediaProbe::factsOfPlaylist(*playlist, variant);
    check(f);
    if (!f.supported || f.durationS < 1 || f.width < 1 || f.height < 1) std::abort();
    return 0;
  }
  size_t reads = 0;
  auto f = platform::MediaProbe::factsOfRanges([&](uint64_t offset, uint64_t length, uint64_t cap, std::string*) {
    if (++reads > 200) std::abort();  // the walk is bounded
    if (offset >= body.size()) return std::optional<std::string>(std::string());
    uint64_t n = length ? length : cap;
    return std::optional<std::string>(body.substr(size_t(offset), size_t(std::min<uint64_t>(n, body.size() - offset))));
  });
  check(f);
  return 0;
}
