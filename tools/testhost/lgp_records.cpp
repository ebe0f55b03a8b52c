#include "lgp_records.h"

#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace testhost::lgp {

namespace {
void put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
Bytes withLength(uint8_t channel, const Bytes& body) {
  Bytes r;
  put16(r, uint32_t(body.size() + 3));
  r.push_back(channel);
  r.insert(r.end(), body.begin(), body.end());
  if (r.size() > 0xFFFF) throw std::runtime_error("record longer than 65535 bytes");
  return r;
}
}  // namespace

RgbImage RgbImage::crop(uint32_t x, uint32_t y, uint32_t w, uint32_t h) const {
  RgbImage out{w, h, {}};
  for (uint32_t r = 0; r < h; ++r)
    out.rgb.insert(out.rgb.end(), rgb.begin() + ((y + r) * width + x) * 3, rgb.begin() + ((y + r) * width + x + w) * 3);
  return out;
}

Bytes EncodeJpeg(const RgbImage& image, Sampling sampling, int quality) {
  tjhandle h = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  int sub = sampling == Sampling::k420   ? TJSAMP_420
            : sampling == Sampling::k422 ? TJSAMP_422
            : sampling == Sampling::k444 ? TJSAMP_444
                                         : TJSAMP_GRAY;
  int rc = tjCompress2(h, image.rgb.data(), int(image.width), int(image.width * 3), int(image.height), TJPF_RGB, &out,
                       &size, sub, quality, TJFLAG_ACCURATEDCT);
  tjDestroy(h);
  if (rc != 0) throw std::runtime_error("JPEG encoding failed");
  Bytes jpeg(out, out + size);
  tjFree(out);
  return jpeg;
}

Bytes CutJpegHeader(const Bytes& jpeg) {
  // Walk the segments; keep DQT values and the scan after SOS.
  Bytes tables, scan;
  size_t i = 2;
  while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
    uint8_t marker = jpeg[i + 1];
    size_t length = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
    if (marker == 0xDB) {
      for (size_t o = i + 4; o + 65 <= i + 2 + length; o += 65) tables.insert(tables.end(), &jpeg[o + 1], &jpeg[o + 65]);
    }
    if (marker == 0xDA) {
      scan.assign(jpeg.begin() + long(i + 2 + length), jpeg.end());
      break;
    }
    i += 2 + length;
  }
  if (tables.size() != 128) return {};
  tables.insert(tables.end(), scan.begin(), scan.end());
  return tables;
}

Bytes Deflate(const Bytes& data) {
  uLongf size = compressBound(uLong(data.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, data.data(), uLong(data.size()), 6) != Z_OK) throw std::runtime_error("zlib");
  out.resize(size);
  return out;
}

Bytes ImageRecord(uint8_t pulse, Geometry g, uint8_t type, const Bytes& payload, uint8_t flags) {
  Bytes b{pulse, flags, uint8_t(2 << 2)};
  put16(b, g.x);
  put16(b, g.y);
  put16(b, g.w);
  put16(b, g.h);
  b.push_back(type);
  b.insert(b.end(), payload.begin(), payload.end());
  return withLength(0, b);
}

Bytes JpgRecord(uint8_t pulse, Geometry g, const Bytes& jpeg) { return ImageRecord(pulse, g, 0, jpeg); }
Bytes JpgTRecord(uint8_t pulse, Geometry g, const Bytes& cut) { return ImageRecord(pulse, g, 1, cut); }

Bytes ZRawRecord(uint8_t pulse, Geometry g, const RgbImage& pixels, uint16_t expectedSize) {
  Bytes z = Deflate(pixels.rgb);
  Bytes p;
  put16(p, expectedSize ? expectedSize : uint32_t(pixels.rgb.size()));
  p.insert(p.end(), z.begin(), z.end());
  return ImageRecord(pulse, g, 2, p);
}

Bytes FillRecord(uint8_t pulse, Geometry g, uint8_t r, uint8_t gr, uint8_t b) {
  return ImageRecord(pulse, g, 4, {r, gr, b});
}

Bytes TilesRecord(uint8_t pulse, const RgbImage& image, const std::vector<Tile>& tiles) {
  Bytes raw;
  for (const Tile& t : tiles) {
    uint32_t s = 1u << t.power;
    uint32_t w = std::min(s, image.width - t.x), h = std::min(s, image.height - t.y);
    raw.push_back(uint8_t(t.x));
    raw.push_back(uint8_t(t.y));
    raw.push_back(uint8_t(((t.x >> 8) & 7) | (((t.y >> 8) & 7) << 3) | ((t.power - 1) << 6)));
    RgbImage c = image.crop(t.x, t.y, w, h);
    raw.insert(raw.end(), c.rgb.begin(), c.rgb.end());
  }
  Bytes z = Deflate(raw);
  Bytes p;
  put16(p, uint32_t(raw.size()));
  p.insert(p.end(), z.begin(), z.end());
  // Region mode 3: no rect, the tiles place themselves.
  Bytes b{pulse, 0, uint8_t(3 << 2), 3};
  b.insert(b.end(), p.begin(), p.end());
  return withLength(0, b);
}

Bytes PulseRecord(uint8_t pulse) { return withLength(0, {pulse}); }

Bytes TauRecord(uint8_t pulse, uint8_t kind, Geometry r, uint16_t tau, uint8_t direction, uint8_t tauId,
                uint8_t count, uint8_t sequence, const Bytes& image) {
  Bytes b{pulse, kind, tauId, 0, count, sequence};
  put16(b, r.x);
  put16(b, r.y);
  put16(b, uint32_t(r.x) + r.w);
  put16(b, uint32_t(r.y) + r.h);
  put16(b, tau);
  b.push_back(direction);
  b.insert(b.end(), image.begin(), image.end());
  return withLength(1, b);
}

Bytes CursorSetPos(uint16_t x, uint16_t y) {
  Bytes b{3, 0};
  put16(b, x);
  put16(b, y);
  return withLength(6, b);
}
Bytes CursorDisplay(bool visible) { return withLength(6, {4, uint8_t(visible)}); }
Bytes CursorSelect(uint8_t id) { return withLength(6, {2, id}); }

Bytes CursorCreate(uint8_t id, const Bytes& data, bool compress) {
  Bytes b{1, id, 0, 32, 0, 32, 0, 0, 0, 0, uint8_t(compress ? 0x11 : 0x01)};
  Bytes body = compress ? Deflate(data) : data;
  put16(b, uint32_t(body.size()));
  if (compress) put16(b, uint32_t(data.size()));
  b.insert(b.end(), body.begin(), body.end());
  return withLength(6, b);
}

Bytes MuxRecord(uint8_t kind, uint16_t value) {
  return withLength(kind, {0, 2, uint8_t(value >> 8), uint8_t(value), 0});
}

}  // namespace testhost::lgp
