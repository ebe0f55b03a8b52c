#pragma once
// The display host's record encoder: the screen as the UDP display protocol
// carries it (JPEG and JPEG with the built-in header, zlib raw pixels,
// scattered tiles, fills, scrolls, cursor and mux records), made with the
// JPEG library and zlib the way a host would.

#include <cstdint>
#include <vector>

namespace testhost::lgp {

using Bytes = std::vector<uint8_t>;

// Pixels red, green, blue, row by row.
struct RgbImage {
  uint32_t width = 0, height = 0;
  Bytes rgb;
  RgbImage crop(uint32_t x, uint32_t y, uint32_t w, uint32_t h) const;
};

enum class Sampling { k420, k422, k444, kGrey };

// A baseline JPEG of image (the library's standard Huffman tables).
Bytes EncodeJpeg(const RgbImage& image, Sampling sampling, int quality);
// The 128 bytes of quantisation tables (natural order as the file stores
// them) and the scan data of a 4:2:0 JPEG whose header matches the
// decoder's built-in one; empty when the file does not.
Bytes CutJpegHeader(const Bytes& jpeg);
Bytes Deflate(const Bytes& data);

// Record bodies (after the length) for image records with free geometry.
struct Geometry {
  uint16_t x, y, w, h;
};
Bytes ImageRecord(uint8_t pulse, Geometry g, uint8_t type, const Bytes& payload, uint8_t flags = 0);
Bytes JpgRecord(uint8_t pulse, Geometry g, const Bytes& jpeg);
Bytes JpgTRecord(uint8_t pulse, Geometry g, const Bytes& cut);
// expectedSize 0: the stream's own size.
Bytes ZRawRecord(uint8_t pulse, Geometry g, const RgbImage& pixels, uint16_t expectedSize = 0);
Bytes FillRecord(uint8_t pulse, Geometry g, uint8_t r, uint8_t gr, uint8_t b);
struct Tile {
  uint16_t x, y;
  uint8_t power;  // side 2^power, 1-4
};
// Tiles of pixels cut from image, inflated together.
Bytes TilesRecord(uint8_t pulse, const RgbImage& image, const std::vector<Tile>& tiles);
// An image record carrying only its pulse.
Bytes PulseRecord(uint8_t pulse);
// Tau of kind 0: scroll rect by tau rows (direction 1: down).
Bytes TauRecord(uint8_t pulse, uint8_t kind, Geometry rect, uint16_t tau, uint8_t direction, uint8_t tauId = 0,
                uint8_t count = 0, uint8_t sequence = 0, const Bytes& image = {});
Bytes CursorSetPos(uint16_t x, uint16_t y);
Bytes CursorDisplay(bool visible);
Bytes CursorSelect(uint8_t id);
Bytes CursorCreate(uint8_t id, const Bytes& data, bool compress);
Bytes MuxRecord(uint8_t kind, uint16_t value);

}  // namespace testhost::lgp
