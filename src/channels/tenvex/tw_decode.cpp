// The run-length bitmap code of the Tenvex channel.

#include "channels/tenvex/tw_decode.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint16_t kInitial15[128] = {
    0x0,    0x6110, 0x2000, 0x7E1F, 0x4000, 0x2110, 0x6000, 0x110,  0x63FF, 0x0,    0x43FF, 0x7F08, 0x23FF,
    0x7E18, 0x3FF,  0x6739, 0x3F0,  0x6118, 0x23F0, 0x4118, 0x43F0, 0x2118, 0x63F0, 0x118,  0x11F,  0x5AD6,
    0x7F00, 0x211F, 0x411F, 0x7E10, 0x611F, 0x0,    0x4100, 0x2010, 0x6100, 0x10,   0x100,  0x6010, 0x2100,
    0x7F1F, 0x7F18, 0x0,    0x0,    0x0,    0x842,  0x0,    0x7E08, 0x7BDE, 0x23E0, 0x2018, 0x3E0,  0x18,
    0x63E0, 0x6018, 0x43E0, 0x4018, 0x401F, 0x7F10, 0x601F, 0x35AD, 0x1F,   0x0,    0x7E00, 0x201F, 0x39CE,
    0x0,    0x7D08, 0x4A52, 0x7FE0, 0x7C18, 0x0,    0x0,    0x200,  0x6310, 0x2200, 0x7C1F, 0x4200, 0x2310,
    0x6200, 0x310,  0x31F,  0x0,    0x7D00, 0x231F, 0x431F, 0x7C10, 0x631F, 0x421,  0x6318, 0x208,  0x4318,
    0x2208, 0x2318, 0x4208, 0x318,  0x6208, 0x7D18, 0x2529, 0x56B5, 0x0,    0x0,    0x0,    0x7FF0, 0x7C08,
    0x4300, 0x2210, 0x6300, 0x210,  0x300,  0x6210, 0x2300, 0x7D1F, 0x421F, 0x7D10, 0x621F, 0x0,    0x21F,
    0x6B5A, 0x7C00, 0x221F, 0x7FFF, 0x2218, 0x218,  0x6308, 0x6218, 0x308,  0x4218, 0x2308};

constexpr uint32_t kInitial24[128] = {
    0x0,      0xFF8000, 0xECECEC, 0xBFBFBF, 0xC7C7C7, 0x949494, 0xDEDEDE, 0x8D8D8D, 0x80,     0xFF8080, 0xC2C2C2,
    0x919191, 0xC0,     0xFF80C0, 0xF0F0F0, 0xA3A3A3, 0x800000, 0xFFC000, 0xE3E3E3, 0xB0B0B0, 0xC000C0, 0xC8C8C8,
    0xD1D1D1, 0x828282, 0xC00000, 0x800080, 0xCDCDCD, 0x9E9E9E, 0x8000C0, 0xFFC0C0, 0xFFFFFF, 0xACACAC, 0xEBEBEB,
    0xB8B8B8, 0xFF0000, 0x8000,   0xC0FFFF, 0xD9D9D9, 0xC0C0C0, 0x939393, 0xC5C5C5, 0x969696, 0x8080,   0xC0C000,
    0x80FFFF, 0xF7F7F7, 0xFF00C0, 0x80C0,   0xE4E4E4, 0xB7B7B7, 0x808000, 0xC000,   0xD6D6D6, 0x858585, 0xC080C0,
    0xCFCFCF, 0xCACACA, 0x999999, 0x808080, 0xC08000, 0xFFFF,   0xF8F8F8, 0x8080C0, 0xC0C0,   0xFFC0,   0xD0D0D0,
    0x8080FF, 0xC0FF,   0xFF80,   0xE2E2E2, 0xFBFBFB, 0xA8A8A8, 0xFEFEFE, 0xADADAD, 0xC080FF, 0xE7E7E7, 0xFF00,
    0xCCCCCC, 0xD5D5D5, 0x868686, 0x80FFC0, 0xDFDFDF, 0xFF00FF, 0x80FF,   0xC0FF00, 0x80FF80, 0xF4F4F4, 0xA7A7A7,
    0xC0FFC0, 0xF1F1F1, 0xC0C0FF, 0xE8E8E8, 0x80FF00, 0xC0FF80, 0xDADADA, 0x898989, 0x8000FF, 0xFFC0FF, 0xFFFFC0,
    0xD7D7D7, 0xFCFCFC, 0xAFAFAF, 0xFFFF80, 0xE5E5E5, 0xC000FF, 0xE0E0E0, 0xF9F9F9, 0xAAAAAA, 0xD2D2D2, 0x818181,
    0xFFFF00, 0xCBCBCB, 0xFF,     0xFF80FF, 0xD8D8D8, 0x8B8B8B, 0xF3F3F3, 0xA0A0A0, 0xEAEAEA, 0xB9B9B9, 0xEFEFEF,
    0xBCBCBC, 0xF6F6F6, 0xA5A5A5, 0xDDDDDD, 0x8E8E8E, 0xC4C4C4, 0x979797};

constexpr std::array<uint32_t, 32> makeDelta15() {
  std::array<uint32_t, 32> t{};
  for (uint32_t i = 0; i < 32; ++i) t[i] = (i % 2 == 0) ? i / 2 : 32 - (i + 1) / 2;
  return t;
}
constexpr std::array<uint32_t, 256> makeDelta24() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) t[i] = (i % 2 == 0) ? i / 2 : 256 - (i + 1) / 2;
  return t;
}
constexpr auto kDelta15 = makeDelta15();
constexpr auto kDelta24 = makeDelta24();

// (R, L) of the opcode table; -1 = extended count.
struct Op {
  int16_t r, l;
};
constexpr std::array<Op, 64> makeOps() {
  std::array<Op, 64> t{};
  for (int i = 0; i < 64; ++i) {
    if (i <= 22) t[i] = {int16_t(i), 0};
    else if (i == 23) t[i] = {-1, 0};
    else if (i <= 34) t[i] = {int16_t(i - 24), 1};
    else if (i == 35) t[i] = {-1, 1};
    else if (i <= 40) t[i] = {int16_t(i - 36), 2};
    else if (i == 41) t[i] = {-1, 2};
    else if (i <= 52) t[i] = {0, int16_t(i - 39)};
    else if (i == 53) t[i] = {0, -1};
    else if (i <= 58) t[i] = {1, int16_t(i - 51)};
    else if (i == 59) t[i] = {1, -1};
    else if (i <= 61) t[i] = {2, int16_t(i - 57)};
    else if (i == 62) t[i] = {2, -1};
    else t[i] = {-1, -1};
  }
  return t;
}
constexpr auto kOps = makeOps();

uint32_t bitsPerPixel(uint32_t format) {
  switch (format) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 4;
    case 4: return 8;
    case 6: return 16;
    case 7:
    case 8: return 32;
    default: return 0;
  }
}

void panic(int line) { std::fprintf(stderr, "PANIC in %s(), %d\n", "Tw2DecodeBitmap", line); }

struct Source {
  const uint8_t* p;
  const uint8_t* end;
  bool out = false;
  uint32_t byte() {
    if (p >= end) {
      out = true;
      return 0;
    }
    return *p++;
  }
  uint32_t u16() {
    uint32_t a = byte();
    return a | (byte() << 8);
  }
  uint32_t u32() {
    uint32_t a = u16();
    return a | (u16() << 16);
  }
  uint32_t extended() {
    uint32_t v = byte();
    if (v == 255) {
      v = u16();
      if (v == 65535) v = u32();
    }
    return v;
  }
};

// Formats 1 to 3: packed bytes.
void decodePacked(Source& src, uint8_t* work, uint8_t* imageEnd, uint32_t rowBytes) {
  uint8_t* cur = work;
  while (cur < imageEnd) {
    uint32_t op = src.byte();
    if (src.out) return;
    uint32_t r = op & 0xF, l = (op >> 4) & 7;
    if (l == 7) l = src.extended();
    if (r == 15) r = src.extended();
    if (src.out) return;
    uint64_t units = uint64_t(l) + r + 1;
    if (units > 0xFFFFFFFFull || cur + units > imageEnd + 4) return;
    if (uint32_t(src.end - src.p) < l) return;
    std::memcpy(cur, src.p, l);
    src.p += l;
    cur += l;
    if (op & 0x80) {
      for (uint32_t i = 0; i <= r; ++i, ++cur) *cur = cur[-int64_t(rowBytes)];
    } else {
      uint8_t v = cur[-1];
      std::memset(cur, v, size_t(r) + 1);
      cur += size_t(r) + 1;
    }
  }
}

template <typename P>
inline P load(const uint8_t* p) {
  P v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename P>
inline void store(uint8_t* p, P v) {
  std::memcpy(p, &v, sizeof v);
}

// Formats 4, 6, 8: pixels of 1, 2 or 4 bytes.
template <typename P>
class PixelDecoder {
 public:
  PixelDecoder(Source& src, uint32_t kind, uint32_t rowBytes) : src_(src), rowBytes_(rowBytes) {
    coded_ = kind == 2 && sizeof(P) != 1;
    if (sizeof(P) == 2)
      for (int i = 0; i < 128; ++i) cache_[i] = kInitial15[i];
    if (sizeof(P) == 4)
      for (int i = 0; i < 128; ++i) cache_[i] = kInitial24[i];
  }

  // True when the image end was reached.
  bool run(uint8_t* work, uint8_t* imageEnd) {
    constexpr uint32_t U = sizeof(P);
    uint8_t* cur = work;
    P x = 0, y = P(~P(0));
    while (cur < imageEnd) {
      uint32_t op = src_.byte();
      if (src_.out) return false;
      Op o = kOps[op & 0x3F];
      uint32_t l = o.l < 0 ? src_.extended() : uint32_t(o.l);
      uint32_t r = o.r < 0 ? src_.extended() : uint32_t(o.r);
      if (src_.out) return false;
      bool explicitLiterals = op & 0x40;
      bool fromAbove = op & 0x80;
      uint64_t units = uint64_t(l) + r + (explicitLiterals ? 1 : 2);
      if (uint64_t(l) + r + 1 > 0xFFFFFFFFull) return false;
      if (uint64_t(imageEnd - cur) + 4 * U < units * U) return false;
      if (explicitLiterals) {
        for (uint32_t i = 0; i < l; ++i) {
          P lit = literal(cur);
          if (src_.out) return false;
          y = x;
          x = lit;
          store<P>(cur, lit);
          cur += U;
        }
        if (fromAbove) {
          P last = x;
          for (uint32_t i = 0; i <= r; ++i, cur += U) {
            last = load<P>(cur - rowBytes_);
            store<P>(cur, last);
          }
          if (last != x) {
            y = x;
            x = last;
          }
        } else {
          for (uint32_t i = 0; i <= r; ++i, cur += U) store<P>(cur, x);
        }
      } else {
        for (uint32_t i = 0; i < l; ++i, cur += U) store<P>(cur, (i % 2 == 0) ? y : x);
        // The last implicit literal is Y when L is odd.
        bool lastIsY = l % 2 == 1;
        P last = lastIsY ? y : x;
        P other = lastIsY ? x : y;
        if (!fromAbove) {
          for (uint32_t i = 0; i <= r; ++i, cur += U) store<P>(cur, last);
          store<P>(cur, other);
          cur += U;
          x = other;
          y = last;
        } else {
          for (uint32_t i = 0; i <= r; ++i, cur += U) store<P>(cur, load<P>(cur - rowBytes_));
          if (load<P>(cur - rowBytes_) == other) {
            store<P>(cur, last);
            x = last;
            y = other;
          } else {
            store<P>(cur, other);
            x = other;
            y = last;
          }
          cur += U;
        }
      }
    }
    return true;
  }

 private:
  P literal(const uint8_t* cur) {
    if (!coded_) {
      if (sizeof(P) == 1) return P(src_.byte());
      if (sizeof(P) == 2) return P(src_.u16());
      uint32_t b1 = src_.byte(), b2 = src_.byte(), b3 = src_.byte();
      return P(b1 | b2 << 8 | b3 << 16);
    }
    if (counter_ < 1) return cached();
    return delta(load<P>(cur - sizeof(P)));
  }

  P cached() {
    uint32_t c = src_.byte();
    if (c < 128) {
      uint32_t colour = cache_[c];
      if (c & 1) std::swap(cache_[c - 1], cache_[c]);
      --counter_;
      return P(colour);
    }
    uint32_t colour, bucket;
    if (sizeof(P) == 2) {
      uint32_t d = src_.byte();
      colour = ((c & 0x7F) << 8) | d;
      bucket = ((d ^ (colour >> 4) ^ (colour >> 7)) & 0x3F) ^ ((c >> 5) & 3);
    } else {
      uint32_t b1 = src_.byte(), b2 = src_.byte(), b3 = src_.byte();
      colour = b1 | b2 << 8 | b3 << 16;
      bucket = ((b1 ^ (colour >> 5) ^ (colour >> 11) ^ (colour >> 15)) & 0x3F) ^ (b3 >> 4);
    }
    bucket &= 0x3F;
    cache_[2 * bucket + 1] = cache_[2 * bucket];
    cache_[2 * bucket] = colour;
    ++counter_;
    return P(colour);
  }

  P delta(P previous) {
    uint32_t c = src_.byte();
    uint32_t i0, i1, i2;
    if (sizeof(P) == 2) {
      if (c < 128) {
        i0 = c & 3;
        i2 = (c >> 2) & 3;
        i1 = c >> 4;
        ++counter_;
      } else {
        uint32_t d = src_.byte();
        i0 = (c >> 2) & 0x1F;
        i1 = ((c & 3) << 3) | (d & 7);
        i2 = d >> 3;
        --counter_;
      }
      return P((previous + (kDelta15[i0] | kDelta15[i1] << 5 | kDelta15[i2] << 10)) & 0x7FFF);
    }
    if ((c & 0x80) == 0) {
      uint32_t d = src_.byte();
      i0 = c & 0x1F;
      i1 = ((c >> 2) & 0x18) | (d & 7);
      i2 = d >> 3;
      counter_ += 1;
    } else if ((c & 0xC0) == 0x80) {
      i2 = (c >> 4) & 3;
      i1 = (c >> 2) & 3;
      i0 = c & 3;
      counter_ += 2;
    } else if ((c & 0xE0) == 0xC0) {
      uint32_t d = src_.byte(), e = src_.byte();
      i0 = (((c & 0x1F) << 2) | ((e & 1) << 1) | (d & 1)) & 0xFF;
      i1 = d >> 1;
      i2 = e >> 1;
      counter_ -= 1;
    } else {
      i0 = src_.byte();
      i1 = src_.byte();
      i2 = src_.byte();
      counter_ -= 2;
    }
    return P((previous + (kDelta24[i0] | kDelta24[i1] << 8 | kDelta24[i2] << 16)) & 0xFFFFFF);
  }

  Source& src_;
  uint32_t rowBytes_;
  bool coded_ = false;
  int32_t counter_ = -10;
  uint32_t cache_[128] = {};
};

}  // namespace

uint32_t TwDecodeRequiredSize(const TwDecodeDesc& d) {
  uint64_t b = bitsPerPixel(d.format);
  if (b == 0 && d.format != 0) return 0;
  uint64_t f = uint64_t(d.width) * b + 7;
  uint64_t g = f / 8;
  uint64_t total = g * d.height;
  if (total > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  uint64_t i = f < 32 ? 4 : g;
  if (g % 4) i += (4 - g % 4) * d.height;
  uint64_t required = (i + total + 23) & ~uint64_t(3);
  return required > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(required);
}

uint8_t* Tw2DecodeBitmap(const uint8_t* source, uint32_t sourceLength, const TwDecodeDesc& desc, uint8_t* dest,
                         uint32_t available, uint32_t kind, uint32_t* claimed) {
  uint32_t required = TwDecodeRequiredSize(desc);
  if (claimed) *claimed = required;
  uint32_t b = bitsPerPixel(desc.format);
  if (required == 0 || !dest) return nullptr;
  if (required == 0xFFFFFFFFu) {
    if (kind != 0) panic(__LINE__);
    return nullptr;
  }
  if (required > available) return nullptr;
  if (b == 0) return dest;  // format 0: no pixel data
  uint32_t g = uint32_t((uint64_t(desc.width) * b + 7) / 8);
  uint32_t stride = (g + 3) & ~3u;
  uint32_t h = desc.height;
  uint32_t total = g * h;
  Source src{source, source + (source ? sourceLength : 0)};

  if (kind == 0 || total <= 31) {
    if (desc.format == 7 || desc.format == 8) {
      for (uint32_t row = 0; row < h; ++row) {
        uint8_t* out = dest + size_t(row) * desc.width * 4;
        for (uint32_t x = 0; x < desc.width; ++x) {
          if (src.end - src.p < 3) return dest;
          std::memcpy(out + 4 * size_t(x), src.p, 3);
          src.p += 3;
        }
      }
      return dest;
    }
    if (g % 4 == 0) {
      std::memcpy(dest, src.p, std::min<size_t>(total, sourceLength));
      return dest;
    }
    for (uint32_t row = 0; row < h; ++row) {
      uint8_t* out = dest + size_t(row) * stride;
      size_t take = std::min<size_t>(g, size_t(src.end - src.p));
      std::memcpy(out, src.p, take);
      std::memset(out + take, 0, stride - take);
      src.p += take;
    }
    return dest;
  }

  uint64_t f = uint64_t(desc.width) * b + 7;
  uint32_t w0 = uint32_t((f < 32 ? 4 : g) + ((4 - g % 4) % 4) * uint64_t(h));
  uint32_t w = (w0 & ~3u) + 4;
  uint8_t* work = dest + w;
  std::memset(work - g, 0, g);
  uint8_t* imageEnd = work + total;
  bool complete = false;
  switch (desc.format) {
    case 1:
    case 2:
    case 3:
      decodePacked(src, work, imageEnd, g);
      break;
    case 4: {
      PixelDecoder<uint8_t> d(src, kind, g);
      d.run(work, imageEnd);
      break;
    }
    case 6: {
      PixelDecoder<uint16_t> d(src, kind, g);
      d.run(work, imageEnd);
      break;
    }
    case 7:
    case 8: {
      PixelDecoder<uint32_t> d(src, kind, g);
      complete = d.run(work, imageEnd);
      break;
    }
    default:
      panic(__LINE__);
      return nullptr;
  }
  if (complete)
    for (uint8_t* p = work + 3; p < imageEnd; p += 4) *p = 0x01;
  if (g % 4 == 0) return work;
  for (uint32_t row = 0; row < h; ++row) {
    uint8_t* out = dest + size_t(row) * stride;
    std::memmove(out, work + size_t(row) * g, g);
    std::memset(out + g, 0, stride - g);
  }
  return dest;
}
