// Device-independent bitmaps from the host's clipboard, decoded to RGBA so
// that the pasteboard gets a picture every reader understands (PNG), not
// the host's raw bytes. Every read stays inside the data given.

#include <cstring>

#include "base/bytes.h"
#include "channels/clip/clip.h"

namespace {

constexpr uint32_t kBiRgb = 0, kBiBitfields = 3;
// Larger pictures are refused rather than allocated.
constexpr uint64_t kMaxPixels = 1ull << 26;

bool fail(std::string* why, const char* text) {
  if (why) *why = text;
  return false;
}

struct Mask {
  uint32_t mask = 0, shift = 0, max = 0;
  explicit Mask(uint32_t m = 0) : mask(m) {
    if (!m) return;
    while (!((m >> shift) & 1)) ++shift;
    max = m >> shift;
  }
  uint8_t of(uint32_t pixel) const { return max ? uint8_t(((pixel & mask) >> shift) * 255 / max) : 0; }
};

}  // namespace

std::optional<ClipImage> Clip_decodeDib(const uint8_t* data, size_t length, std::string* why) {
  if (!data || length < 40) return fail(why, "shorter than a bitmap header"), std::nullopt;
  uint32_t headerSize = base::loadLe32(data);
  if (headerSize < 40 || headerSize > length) return fail(why, "bad header size"), std::nullopt;
  int32_t width = int32_t(base::loadLe32(data + 4));
  int32_t rawHeight = int32_t(base::loadLe32(data + 8));
  uint16_t bits = base::loadLe16(data + 14);
  uint32_t compression = base::loadLe32(data + 16);
  uint32_t used = base::loadLe32(data + 32);
  if (width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN) return fail(why, "no size"), std::nullopt;
  bool topDown = rawHeight < 0;
  uint64_t height = topDown ? uint64_t(-int64_t(rawHeight)) : uint64_t(rawHeight);
  if (uint64_t(width) * height > kMaxPixels) return fail(why, "too large"), std::nullopt;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return fail(why, "unsupported depth"), std::nullopt;
  if (compression != kBiRgb && !(compression == kBiBitfields && (bits == 16 || bits == 32)))
    return fail(why, "unsupported compression"), std::nullopt;

  uint64_t at = headerSize;
  Mask red, green, blue;
  if (bits == 16) red = Mask(0x7C00), green = Mask(0x03E0), blue = Mask(0x001F);
  if (bits == 32) red = Mask(0xFF0000), green = Mask(0xFF00), blue = Mask(0xFF);
  if (compression == kBiBitfields) {
    // The masks follow a 40-byte header and sit inside a larger one.
    const uint8_t* m = data + 40;
    if (headerSize == 40) {
      if (length < 52) return fail(why, "bit fields cut short"), std::nullopt;
      at = 52;
    } else if (headerSize < 52) {
      return fail(why, "bit fields cut short"), std::nullopt;
    }
    red = Mask(base::loadLe32(m)), green = Mask(base::loadLe32(m + 4)), blue = Mask(base::loadLe32(m + 8));
  }
  uint64_t colours = used;
  if (bits <= 8) {
    if (colours == 0 || colours > (1u << bits)) colours = 1u << bits;
  }
  const uint8_t* palette = data + at;
  if (colours * 4 > length - at) return fail(why, "colour table cut short"), std::nullopt;
  at += colours * 4;
  uint64_t stride = (uint64_t(width) * bits + 31) / 32 * 4;
  if (stride * height > length - at) return fail(why, "pixels cut short"), std::nullopt;
  const uint8_t* pixels = data + at;

  ClipImage img;
  img.width = width;
  img.height = int(height);
  img.rgba.resize(size_t(width) * size_t(height) * 4);
  for (uint64_t y = 0; y < height; ++y) {
    const uint8_t* row = pixels + stride * (topDown ? y : height - 1 - y);
    uint8_t* out = img.rgba.data() + size_t(y) * size_t(width) * 4;
    for (int32_t x = 0; x < width; ++x, out += 4) {
      out[3] = 255;
      if (bits <= 8) {
        uint32_t bitAt = uint32_t(x) * bits;
        uint32_t index = (row[bitAt / 8] >> (8 - bits - bitAt % 8)) & ((1u << bits) - 1);
        if (index < colours) {
          const uint8_t* c = palette + index * 4;
          out[0] = c[2], out[1] = c[1], out[2] = c[0];
        } else {
          out[0] = out[1] = out[2] = 0;
        }
      } else if (bits == 24) {
        const uint8_t* p = row + size_t(x) * 3;
        out[0] = p[2], out[1] = p[1], out[2] = p[0];
      } else {
        uint32_t v = bits == 16 ? base::loadLe16(row + size_t(x) * 2) : base::loadLe32(row + size_t(x) * 4);
        out[0] = red.of(v), out[1] = green.of(v), out[2] = blue.of(v);
      }
    }
  }
  return img;
}

std::vector<uint8_t> Clip_encodeDib(const ClipImage& image) {
  if (image.width <= 0 || image.height <= 0 || image.rgba.size() != size_t(image.width) * size_t(image.height) * 4)
    return {};
  if (uint64_t(image.width) * uint64_t(image.height) > kMaxPixels) return {};
  // 24 bits, rows bottom up: what every host program reads. Transparency
  // has no place there, so the picture lies on white as a page shows it.
  size_t stride = (size_t(image.width) * 3 + 3) & ~size_t(3);
  std::vector<uint8_t> dib(40 + stride * size_t(image.height), 0);
  base::storeLe32(&dib[0], 40);
  base::storeLe32(&dib[4], uint32_t(image.width));
  base::storeLe32(&dib[8], uint32_t(image.height));
  base::storeLe16(&dib[12], 1);
  base::storeLe16(&dib[14], 24);
  base::storeLe32(&dib[16], kBiRgb);
  base::storeLe32(&dib[20], uint32_t(stride * size_t(image.height)));
  // 72 dots an inch, in dots a metre.
  base::storeLe32(&dib[24], 2835);
  base::storeLe32(&dib[28], 2835);
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* in = image.rgba.data() + size_t(y) * size_t(image.width) * 4;
    uint8_t* out = dib.data() + 40 + size_t(image.height - 1 - y) * stride;
    for (int x = 0; x < image.width; ++x, in += 4, out += 3) {
      unsigned a = in[3];
      auto over = [a](uint8_t c) { return uint8_t((c * a + 255 * (255 - a) + 127) / 255); };
      out[0] = over(in[2]), out[1] = over(in[1]), out[2] = over(in[0]);
    }
  }
  return dib;
}
