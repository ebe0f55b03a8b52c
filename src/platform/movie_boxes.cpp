/*
 * Reads a movie's duration, time scale, track counts and picture sizes without decoding any media.
 * readMovieFile loads the whole file and passes it to readMovieBoxes, which splits the bytes into
 * boxes one level at a time with children and picks the ones it needs with find. A missing or
 * short movie header ends the read with a reason, while a track that cannot be split is just
 * passed over.
 */
#include "platform/movie_boxes.h"

#include <vector>

#include "base/bytes.h"
#include "platform/atomic_file.h"

namespace platform {

namespace {

// The body is a view into the caller's bytes, so those must outlive the box.
struct Box {
  uint32_t type;
  std::span<const uint8_t> body;
};

// Packs four letters big-endian, to compare with a loaded type: "moov" gives 0x6D6F6F76.
constexpr uint32_t fourcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}

// The boxes directly inside `bytes`; false at a box that runs past them.
bool children(std::span<const uint8_t> bytes, std::vector<Box>* out) {
  size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 8) return false;
    uint64_t size = base::loadBe32(bytes.data() + at);
    uint32_t type = base::loadBe32(bytes.data() + at + 4);
    size_t header = 8;
    // A size of 1 means the real size is in the next eight bytes, which makes the header 16 bytes
    // long.
    if (size == 1) {
      if (bytes.size() - at < 16) return false;
      size = base::loadBe64(bytes.data() + at + 8);
      header = 16;
    } else if (size == 0) {
      size = bytes.size() - at;  // to the end
    }
    // A size below the header would wrap the subtraction below and could stall the loop. With 100
    // bytes left, a plain box may claim 8 to 100.
    if (size < header || size > bytes.size() - at) return false;
    out->push_back({type, bytes.subspan(at + header, size_t(size) - header)});
    at += size_t(size);
  }
  return true;
}

const Box* find(const std::vector<Box>& boxes, uint32_t type) {
  for (const Box& b : boxes)
    if (b.type == type) return &b;
  return nullptr;
}

bool fail(std::string* error, const char* why) {
  if (error) *error = why;
  return false;
}

bool readHeader(std::span<const uint8_t> mvhd, MovieFacts* f, std::string* error) {
  if (mvhd.size() < 4) return fail(error, "movie header too short");
  uint8_t version = mvhd[0];
  // Version 1 has 64-bit times and duration, so the time scale sits at 20 instead of 12.
  if (version == 1) {
    if (mvhd.size() < 32) return fail(error, "movie header too short");
    f->timeScale = base::loadBe32(mvhd.data() + 20);
    f->duration = base::loadBe64(mvhd.data() + 24);
  } else {
    if (mvhd.size() < 20) return fail(error, "movie header too short");
    f->timeScale = base::loadBe32(mvhd.data() + 12);
    f->duration = base::loadBe32(mvhd.data() + 16);
  }
  return true;
}

// The track header's 16.16 width and height, when it has a picture size.
bool trackSize(std::span<const uint8_t> tkhd, uint32_t* w, uint32_t* h) {
  if (tkhd.empty()) return false;
  // Three fields ahead of the size grow from four to eight bytes in version 1, hence 12 bytes
  // further on. A width of 1920 is stored as 0x07800000, and the shift drops the fraction.
  size_t at = tkhd[0] == 1 ? 88 : 76;
  if (tkhd.size() < at + 8) return false;
  *w = base::loadBe32(tkhd.data() + at) >> 16;
  *h = base::loadBe32(tkhd.data() + at + 4) >> 16;
  return *w && *h;
}

}  // namespace

std::optional<MovieFacts> readMovieBoxes(std::span<const uint8_t> bytes, std::string* error) {
  std::vector<Box> top;
  // Boxes read before a broken one stay in the list, so a file cut off after its movie box is
  // still accepted.
  if (!children(bytes, &top) && !find(top, fourcc("moov"))) {
    fail(error, "not a movie file");
    return std::nullopt;
  }
  const Box* moov = find(top, fourcc("moov"));
  if (!moov) {
    fail(error, "no movie box");
    return std::nullopt;
  }
  std::vector<Box> inner;
  if (!children(moov->body, &inner)) {
    fail(error, "a box runs past the movie box");
    return std::nullopt;
  }
  const Box* mvhd = find(inner, fourcc("mvhd"));
  MovieFacts facts;
  if (!mvhd) {
    fail(error, "no movie header");
    return std::nullopt;
  }
  if (!readHeader(mvhd->body, &facts, error)) return std::nullopt;
  bool sized = false;
  for (const Box& b : inner) {
    if (b.type != fourcc("trak")) continue;
    std::vector<Box> track;
    if (!children(b.body, &track)) continue;
    const Box* tkhd = find(track, fourcc("tkhd"));
    uint32_t w = 0, h = 0;
    bool hasSize = tkhd && trackSize(tkhd->body, &w, &h);
    if (hasSize && !sized) {
      facts.width = w;
      facts.height = h;
      sized = true;
    }
    uint32_t handler = 0;
    std::vector<Box> media;
    // The handler type follows four bytes of version and flags and four more, so the body needs 12
    // bytes. Without one the handler stays 0 and the track is not counted.
    if (const Box* mdia = find(track, fourcc("mdia")); mdia && children(mdia->body, &media))
      if (const Box* hdlr = find(media, fourcc("hdlr")); hdlr && hdlr->body.size() >= 12)
        handler = base::loadBe32(hdlr->body.data() + 8);
    if (handler == fourcc("vide")) {
      // The count moves even when the first picture track has no size; a second one then leaves
      // the video size at 0.
      if (facts.videoTracks++ == 0 && hasSize) {
        facts.videoWidth = w;
        facts.videoHeight = h;
      }
    } else if (handler == fourcc("soun")) {
      ++facts.audioTracks;
    }
  }
  return facts;
}

std::optional<MovieFacts> readMovieFile(const std::filesystem::path& file, std::string* error) {
  std::optional<std::vector<uint8_t>> bytes = readFile(file);
  if (!bytes) {
    fail(error, "cannot open the movie file");
    return std::nullopt;
  }
  return readMovieBoxes(*bytes, error);
}

}  // namespace platform
