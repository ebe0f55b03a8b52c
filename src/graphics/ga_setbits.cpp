// Pixel transfer into device contexts: format conversion of caller pixels,
// the clip iterator and the first-rectangle dirty accounting.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "graphics/graph.h"
#include "graphics/graph_internal.h"

namespace graphics {
namespace {

// Pixel access by depth; packed depths hold the leftmost pixel in the most
// significant bits of each byte.
template <int D>
inline uint32_t getPix(const uint8_t* row, int64_t c) {
  if constexpr (D < 8) {
    int64_t bit = c * D;
    return (row[bit >> 3] >> (8 - D - (bit & 7))) & ((1u << D) - 1);
  } else if constexpr (D == 8) {
    return row[c];
  } else if constexpr (D == 16) {
    return uint32_t(row[2 * c]) | uint32_t(row[2 * c + 1]) << 8;
  } else if constexpr (D == 24) {
    return uint32_t(row[3 * c]) | uint32_t(row[3 * c + 1]) << 8 | uint32_t(row[3 * c + 2]) << 16;
  } else {
    uint32_t v;
    std::memcpy(&v, row + 4 * c, 4);
    return v;
  }
}

template <int D>
inline void putPix(uint8_t* row, int64_t c, uint32_t v) {
  if constexpr (D < 8) {
    int64_t bit = c * D;
    int shift = int(8 - D - (bit & 7));
    uint8_t m = uint8_t(((1u << D) - 1) << shift);
    row[bit >> 3] = uint8_t((row[bit >> 3] & ~m) | ((v << shift) & m));
  } else if constexpr (D == 8) {
    row[c] = uint8_t(v);
  } else if constexpr (D == 16) {
    row[2 * c] = uint8_t(v);
    row[2 * c + 1] = uint8_t(v >> 8);
  } else {
    std::memcpy(row + 4 * c, &v, 4);
  }
}

// Direct-colour readers, each giving 0x00RRGGBB.
inline uint32_t widen5(uint32_t v) { return (v << 3) | (v >> 2); }
inline uint32_t from555(uint32_t v) {
  return widen5((v >> 10) & 31) << 16 | widen5((v >> 5) & 31) << 8 | widen5(v & 31);
}
struct Read555 {
  static uint32_t rgb(const uint8_t* row, int64_t c) { return from555(getPix<16>(row, c)); }
};
struct Read555Swapped {
  static uint32_t rgb(const uint8_t* row, int64_t c) { return from555(uint32_t(row[2 * c]) << 8 | row[2 * c + 1]); }
};
struct ReadBgr24 {
  static uint32_t rgb(const uint8_t* row, int64_t c) { return getPix<24>(row, c); }
};
struct ReadBgrx32 {
  static uint32_t rgb(const uint8_t* row, int64_t c) { return getPix<32>(row, c) & 0xFFFFFF; }
};
struct ReadXrgb32 {
  static uint32_t rgb(const uint8_t* row, int64_t c) {
    return uint32_t(row[4 * c + 1]) << 16 | uint32_t(row[4 * c + 2]) << 8 | row[4 * c + 3];
  }
};

inline uint32_t to555(uint32_t rgb) {
  return ((rgb >> 19) & 31) << 10 | ((rgb >> 11) & 31) << 5 | ((rgb >> 3) & 31);
}

struct Job {
  uint8_t* dst;
  ptrdiff_t dstStride;
  int32_t x;
  const uint8_t* src;
  ptrdiff_t srcStride;
  int32_t sx;
  int32_t width, height;
};

template <typename Read, int DD>
void directToDirect(const Job& j) {
  for (int32_t r = 0; r < j.height; ++r) {
    const uint8_t* s = j.src + r * j.srcStride;
    uint8_t* d = j.dst + r * j.dstStride;
    for (int32_t i = 0; i < j.width; ++i) {
      uint32_t rgb = Read::rgb(s, j.sx + i);
      putPix<DD>(d, j.x + i, DD == 16 ? to555(rgb) : rgb);
    }
  }
}

template <int SD, int DD>
void lookupRows(const Job& j, const uint32_t* lut) {
  for (int32_t r = 0; r < j.height; ++r) {
    const uint8_t* s = j.src + r * j.srcStride;
    uint8_t* d = j.dst + r * j.dstStride;
    for (int32_t i = 0; i < j.width; ++i) putPix<DD>(d, j.x + i, lut[getPix<SD>(s, j.sx + i)]);
  }
}

template <int SD>
bool lookupBySource(int dd, const Job& j, const uint32_t* lut) {
  switch (dd) {
    case 1: lookupRows<SD, 1>(j, lut); return true;
    case 4: lookupRows<SD, 4>(j, lut); return true;
    case 8: lookupRows<SD, 8>(j, lut); return true;
    case 16: lookupRows<SD, 16>(j, lut); return true;
    case 32: lookupRows<SD, 32>(j, lut); return true;
    default: return false;
  }
}

bool lookup(int sd, int dd, const Job& j, const uint32_t* lut) {
  switch (sd) {
    case 1: return lookupBySource<1>(dd, j, lut);
    case 4: return lookupBySource<4>(dd, j, lut);
    case 8: return lookupBySource<8>(dd, j, lut);
    default: return false;
  }
}

template <typename Read, int DD>
void inverseRows(const Job& j, const uint8_t* inverse) {
  for (int32_t r = 0; r < j.height; ++r) {
    const uint8_t* s = j.src + r * j.srcStride;
    uint8_t* d = j.dst + r * j.dstStride;
    for (int32_t i = 0; i < j.width; ++i) {
      uint32_t rgb = Read::rgb(s, j.sx + i);
      uint32_t key = ((rgb >> 21) & 7) << 6 | ((rgb >> 13) & 7) << 3 | ((rgb >> 5) & 7);
      putPix<DD>(d, j.x + i, inverse[key]);
    }
  }
}

template <typename Read>
bool inverseByDest(int dd, const Job& j, const uint8_t* inverse) {
  switch (dd) {
    case 1: inverseRows<Read, 1>(j, inverse); return true;
    case 4: inverseRows<Read, 4>(j, inverse); return true;
    case 8: inverseRows<Read, 8>(j, inverse); return true;
    default: return false;
  }
}

// Copies nbits of a bit string (most significant bit first) between rows,
// keeping the destination bits around them.
void copyBits(uint8_t* dst, int64_t dbit, const uint8_t* src, int64_t sbit, int64_t nbits) {
  if (nbits <= 0) return;
  if ((dbit & 7) == 0 && (sbit & 7) == 0 && (nbits & 7) == 0) {
    std::memmove(dst + (dbit >> 3), src + (sbit >> 3), size_t(nbits >> 3));
    return;
  }
  auto bitAt = [](const uint8_t* p, int64_t b) { return (p[b >> 3] >> (7 - (b & 7))) & 1; };
  if ((dbit & 7) == (sbit & 7)) {
    int64_t i = 0;
    for (; i < nbits && ((dbit + i) & 7); ++i) {
      int64_t b = dbit + i;
      dst[b >> 3] = uint8_t((dst[b >> 3] & ~(0x80 >> (b & 7))) | (bitAt(src, sbit + i) << (7 - (b & 7))));
    }
    int64_t whole = (nbits - i) >> 3;
    std::memmove(dst + ((dbit + i) >> 3), src + ((sbit + i) >> 3), size_t(whole));
    i += whole * 8;
    for (; i < nbits; ++i) {
      int64_t b = dbit + i;
      dst[b >> 3] = uint8_t((dst[b >> 3] & ~(0x80 >> (b & 7))) | (bitAt(src, sbit + i) << (7 - (b & 7))));
    }
    return;
  }
  for (int64_t i = 0; i < nbits; ++i) {
    int64_t b = dbit + i;
    dst[b >> 3] = uint8_t((dst[b >> 3] & ~(0x80 >> (b & 7))) | (bitAt(src, sbit + i) << (7 - (b & 7))));
  }
}

uint32_t rgbDistance(uint32_t a, uint32_t b) {
  return uint32_t(std::abs(int(a & 0xFF) - int(b & 0xFF)) + std::abs(int((a >> 8) & 0xFF) - int((b >> 8) & 0xFF)) +
                  std::abs(int((a >> 16) & 0xFF) - int((b >> 16) & 0xFF)));
}

// The palette an indexed destination resolves colours against.
struct DestPalette {
  const uint32_t* entries = nullptr;
  uint32_t n = 0;
  uint32_t pair[2];
};

bool destPalette(HGDC gdc, const GBitmap* dest, DestPalette& p) {
  uint32_t want = 1u << dest->depth;
  const ColourTable* t = nullptr;
  if (dest->colours && colourKind(dest->colours->entries[0]) == kColourKindRgb) t = dest->colours;
  else if (gdc && gdc->colours && colourKind(gdc->colours->entries[0]) == kColourKindRgb) t = gdc->colours;
  if (t) {
    p.entries = t->entries;
    p.n = std::min(std::min(t->count, want), 256u);
    return p.n > 0;
  }
  if (dest->depth == 1 && gdc) {
    p.pair[0] = gdc->fgColour;
    p.pair[1] = gdc->bkColour;
    p.entries = p.pair;
    p.n = 2;
    return true;
  }
  return false;
}

uint32_t nearest(const DestPalette& p, uint32_t colour) {
  uint32_t best = 0, bestD = ~0u;
  for (uint32_t i = 0; i < p.n; ++i) {
    uint32_t d = rgbDistance(colour, p.entries[i]);
    if (d < bestD) bestD = d, best = i;
  }
  return best;
}

Scratch gLut;

}  // namespace

bool tableMatchesPalette(const uint32_t* table, uint32_t tableCount, HGDC gdc) {
  if (!table) return false;
  uint32_t kind = colourKind(table[0]);
  if (kind == kColourKindDevice) return true;
  if (!gdc || !gdc->colours) return false;
  const ColourTable* pal = gdc->colours;
  uint32_t n = std::min(std::min(tableCount, pal->count), 256u);
  if (kind == kColourKindIndex) {
    for (uint32_t i = 0; i < n; ++i)
      if ((table[i] & 0xFF) != i) return false;
    return true;
  }
  if (kind == kColourKindRgb) return std::memcmp(table, pal->entries, n * 4) == 0;
  return false;
}

int32_t convertPixels(HGDC gdc, GBitmap* dest, int32_t x, int32_t y, int32_t width, int32_t height, int32_t sx,
                      int32_t sy, const void* bits, uint32_t format, int32_t stride, const uint32_t* colours,
                      bool markDirty) {
  if (!dest || !dest->pixels || !bits) return kGraphErrParam;
  if (x < 0 || y < 0 || sx < 0 || sy < 0 || x > dest->width || y > dest->height) {
    GRAPH_TRACE("GDC_setBits_noclipping: param err - destX %ld, destY %ld, Width %ld, Height %ld, "
                "theBitMap->width %ld, theBitMap->height %ld",
                long(x), long(y), long(width), long(height), long(dest->width), long(dest->height));
    return kGraphErrParam;
  }
  width = std::min(width, dest->width - x);
  height = std::min(height, dest->height - y);
  int sd = int(format & 0xFF), dd = dest->depth;
  bool swapped = (format & 0x200) != 0;
  if (sd == 0) return kGraphErrParam;
  if (dd != 1 && dd != 2 && dd != 4 && dd != 8 && dd != 16 && dd != 32) return kGraphErrParam;
  if (width <= 0 || height <= 0) return 0;

  Job j{dest->pixels + ptrdiff_t(y) * dest->rowStride, dest->rowStride, x,
        static_cast<const uint8_t*>(bits) + ptrdiff_t(sy) * stride, stride, sx, width, height};
  uint32_t sourceCount = sd <= 8 ? 1u << sd : 0;

  bool done = false;
  if (sd == dd && (((dd == 16 || dd == 32) && !swapped) || (dd <= 8 && tableMatchesPalette(colours, sourceCount, gdc)))) {
    for (int32_t r = 0; r < height; ++r)
      copyBits(j.dst + r * j.dstStride, int64_t(x) * dd, j.src + r * j.srcStride, int64_t(sx) * sd,
               int64_t(width) * dd);
    done = true;
  } else if ((sd == 16 || sd == 24 || sd == 32) && (dd == 16 || dd == 32)) {
    if (sd == 16 && dd == 16) {
      for (int32_t r = 0; r < height; ++r)
        std::memmove(j.dst + r * j.dstStride + 2 * x, j.src + r * j.srcStride + 2 * sx, size_t(width) * 2);
    } else if (sd == 16) {
      swapped ? directToDirect<Read555Swapped, 32>(j) : directToDirect<Read555, 32>(j);
    } else if (sd == 24) {
      dd == 16 ? directToDirect<ReadBgr24, 16>(j) : directToDirect<ReadBgr24, 32>(j);
    } else if (dd == 16) {
      swapped ? directToDirect<ReadXrgb32, 16>(j) : directToDirect<ReadBgrx32, 16>(j);
    } else {
      directToDirect<ReadXrgb32, 32>(j);
    }
    done = true;
  } else if (sd <= 8) {
    if (sd == 2 || dd == 2 || (sd != 1 && sd != 4 && sd != 8)) return kGraphErrParam;
    if (!gLut.reserve(256 * 4)) return kGraphErrMemory;
    auto* lut = reinterpret_cast<uint32_t*>(gLut.data);
    // Source entries: its table, the context's palette for a device marker,
    // or the foreground and background colours for a bare 1-bit source.
    uint32_t pair[2];
    const uint32_t* src = colours;
    if (!src && sd == 1 && gdc) {
      pair[0] = (gdc->fgColour & 0xFFFFFF) | 0x01000000;
      pair[1] = (gdc->bkColour & 0xFFFFFF) | 0x01000000;
      src = pair;
    }
    if (!src) return kGraphErrParam;
    uint32_t kind = colourKind(src[0]);
    if (dd >= 16) {
      if (kind == kColourKindDevice && gdc && gdc->colours) src = gdc->colours->entries, kind = colourKind(src[0]);
      if (kind != kColourKindRgb) return kGraphErrParam;
      for (uint32_t i = 0; i < sourceCount; ++i) {
        uint32_t e = src[i];
        uint32_t rgb = (e & 0xFF) << 16 | (e & 0xFF00) | ((e >> 16) & 0xFF);
        lut[i] = dd == 16 ? to555(rgb) : rgb;
      }
    } else {
      DestPalette pal;
      if (!destPalette(gdc, dest, pal)) return kGraphErrParam;
      for (uint32_t i = 0; i < sourceCount; ++i) {
        if (kind == kColourKindDevice) {
          lut[i] = std::min(i, pal.n - 1);
        } else if (kind == kColourKindIndex) {
          lut[i] = std::min(src[i] & 0xFF, pal.n - 1);
        } else {
          int64_t at = i < 8 ? int64_t(i) : int64_t(pal.n) - (int64_t(sourceCount) - i);
          bool same = at >= 0 && at < int64_t(pal.n) && ((pal.entries[at] ^ src[i]) & 0xFFFFFF) == 0;
          lut[i] = same ? uint32_t(at) : nearest(pal, src[i]);
        }
      }
    }
    done = lookup(sd, dd, j, lut);
    if (!done) return kGraphErrParam;
  } else {
    // Direct colour into an indexed destination through a 512-entry inverse
    // table over three bits per channel.
    if (dd == 2) return kGraphErrParam;
    DestPalette pal;
    if (!destPalette(gdc, dest, pal)) return kGraphErrParam;
    if (!gLut.reserve(1024 + 512)) return kGraphErrMemory;
    uint8_t* inverse = gLut.data + 1024;
    static constexpr uint32_t levels[8] = {0, 36, 73, 109, 146, 182, 219, 255};
    for (uint32_t key = 0; key < 512; ++key) {
      uint32_t probe = levels[(key >> 6) & 7] | levels[(key >> 3) & 7] << 8 | levels[key & 7] << 16;
      inverse[key] = uint8_t(nearest(pal, probe));
    }
    if (sd == 16) done = swapped ? inverseByDest<Read555Swapped>(dd, j, inverse) : inverseByDest<Read555>(dd, j, inverse);
    else if (sd == 24) done = inverseByDest<ReadBgr24>(dd, j, inverse);
    else if (sd == 32) done = swapped ? inverseByDest<ReadXrgb32>(dd, j, inverse) : inverseByDest<ReadBgrx32>(dd, j, inverse);
    if (!done) return kGraphErrParam;
  }
  if (markDirty && gdc) GDC_markDirty(gdc, x, y, width, height);
  return 0;
}

}  // namespace graphics

int32_t GDC_setBits_noclipping(HGDC gdc, GBitmap* dest, int32_t x, int32_t y, int32_t width, int32_t height,
                               int32_t sx, int32_t sy, const void* bits, uint32_t format, int32_t stride,
                               const uint32_t* colours) {
  return graphics::convertPixels(gdc, dest, x, y, width, height, sx, sy, bits, format, stride, colours, true);
}

void GDC_markDirty(HGDC gdc, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!gdc) return;
  std::unique_lock<std::recursive_mutex> lock;
  if (gdc->kind == 0) lock = std::unique_lock(graphics::dirtyListMutex());
  if (gdc->dirtyCount == 0) gdc->dirtyCount = 1;
  GShortRect& r = gdc->dirty[0];
  auto s16 = [](int32_t v) { return int16_t(std::clamp<int32_t>(v, -32768, 32767)); };
  r.left = std::min<int16_t>(r.left, s16(x));
  r.top = std::min<int16_t>(r.top, s16(y));
  r.right = std::max<int16_t>(r.right, s16(x + width));
  r.bottom = std::max<int16_t>(r.bottom, s16(y + height));
}

void GDC_resetDirty(HGDC gdc) {
  if (!gdc) return;
  std::unique_lock<std::recursive_mutex> lock;
  if (gdc->kind == 0) lock = std::unique_lock(graphics::dirtyListMutex());
  gdc->dirtyCount = 0;
  gdc->dirty[0] = GShortRect{32767, 32767, 0, 0};
}

int GDC_nextClipRect(GraphRegion clip, uint32_t* index, const GShortRect* target, GShortRect* out) {
  if (!clip) {
    if (*index) return 0;
    *index = 1;
    *out = GShortRect{std::max<int16_t>(target->top, 0), std::max<int16_t>(target->left, 0),
                      std::max<int16_t>(target->bottom, 0), std::max<int16_t>(target->right, 0)};
    return 1;
  }
  GraphRect* r = nullptr;
  while (Region_nextRect(clip, index, &r)) {
    int32_t top = std::max<int32_t>(target->top, r->top), left = std::max<int32_t>(target->left, r->left);
    int32_t bottom = std::min<int32_t>(target->bottom, r->bottom), right = std::min<int32_t>(target->right, r->right);
    if (top < bottom && left < right) {
      *out = GShortRect{int16_t(top), int16_t(left), int16_t(bottom), int16_t(right)};
      return 1;
    }
  }
  return 0;
}

namespace {
using graphics::getPix;
using graphics::putPix;
using graphics::tableMatchesPalette;

bool isBlack(uint32_t c) {
  return colourKind(c) == kColourKindIndex ? (c & 0xFF) == 0 : (c & 0xFFFFFF) == 0;
}
bool isWhite(uint32_t c, int depth) {
  if (colourKind(c) == kColourKindIndex) return (c & 0xFF) == (depth == 8 ? 255u : 15u);
  return (c & 0xFFFFFF) == 0xFFFFFF;
}

// 1-bit sources under 0xE2 / 0xB8 with a solid brush: the brush colour where
// the chosen bits are set, the destination elsewhere.
bool transparentFastPath(HGDC gdc, const GShortRect& r, int32_t sx, int32_t sy, const uint8_t* bits,
                         uint32_t stride, uint32_t rop) {
  GBitmap* b = gdc->bitmap;
  int dd = b->depth;
  if (dd != 4 && dd != 8 && dd != 16 && dd != 32) return false;
  bool normal = isBlack(gdc->fgColour) && isWhite(gdc->bkColour, dd);
  bool swapped = isWhite(gdc->fgColour, dd) && isBlack(gdc->bkColour);
  if (!normal && !swapped) return false;
  if (swapped) rop = rop == 0xE2 ? 0xB8 : 0xE2;
  uint32_t want = rop == 0xE2 ? 1 : 0;
  uint32_t c = gdc->brush->colour, pixel;
  switch (dd) {
    case 4: pixel = c & 0xF; break;
    case 8: pixel = c & 0xFF; break;
    case 16: pixel = ((c >> 3) & 31) << 10 | ((c >> 11) & 31) << 5 | ((c >> 19) & 31); break;
    default: pixel = (c & 0xFF) << 16 | (c & 0xFF00) | ((c >> 16) & 0xFF); break;
  }
  int32_t w = r.right - r.left, h = r.bottom - r.top;
  for (int32_t row = 0; row < h; ++row) {
    const uint8_t* s = bits + ptrdiff_t(sy + row) * stride;
    uint8_t* d = b->pixels + ptrdiff_t(r.top + row) * b->rowStride;
    int32_t i = 0;
    auto put = [&](int32_t col) {
      switch (dd) {
        case 4: putPix<4>(d, col, pixel); break;
        case 8: d[col] = uint8_t(pixel); break;
        case 16: putPix<16>(d, col, pixel); break;
        default: putPix<32>(d, col, pixel); break;
      }
    };
    for (; i < w; ++i) {
      int64_t bit = int64_t(sx) + i;
      if ((bit & 7) == 0 && i + 8 <= w) {
        uint8_t byte = s[bit >> 3];
        uint8_t sel = want ? byte : uint8_t(~byte);
        if (sel == 0xFF && dd == 32) {
          std::fill_n(reinterpret_cast<uint32_t*>(d) + r.left + i, 8, pixel);
          i += 7;
          continue;
        }
        for (int k = 0; k < 8; ++k)
          if ((sel >> (7 - k)) & 1) put(r.left + i + k);
        i += 7;
        continue;
      }
      if (getPix<1>(s, bit) == want) put(r.left + i);
    }
  }
  GDC_markDirty(gdc, r.left, r.top, w, h);
  return true;
}

}  // namespace

uint32_t GDC_setBits(HGDC gdc, int32_t x, int32_t y, int32_t width, int32_t height, int32_t sx, int32_t sy,
                     const void* bits, const GBitmapInfo* info, uint32_t rop) {
  if (!gdc || !info) {
    GRAPH_TRACE("GDC_setBits exit: Invalid parameters: dest=%x", unsigned(uintptr_t(gdc)));
    return kGraphInvalid;
  }
  uint32_t format = 0, depth = 0, stride = 0;
  if (Graph_getSetBitsFormat(info->format, &format) || Graph_getStorageBitsPerPixel(info->format, &depth) ||
      Graph_getRowStride(info->format, info->width, &stride) || !bits)
    return kGraphInvalid;
  GDC_flush(gdc);
  if (!gdc->bitmap) return kGraphDrawFailed;
  rop &= 0xFF;
  {
    // Cut the rectangle to the caller's pixels and to the surface, so that
    // no rectangle reads outside the source or wraps in 16 bits.
    int64_t l = std::max<int64_t>({x, int64_t(x) - sx, 0});
    int64_t t = std::max<int64_t>({y, int64_t(y) - sy, 0});
    int64_t r = std::min<int64_t>({int64_t(x) + width, int64_t(x) - sx + info->width, gdc->bitmap->width});
    int64_t b = std::min<int64_t>({int64_t(y) + height, int64_t(y) - sy + info->height, gdc->bitmap->height});
    if (l >= r || t >= b) return kGraphOk;
    sx = int32_t(sx + (l - x)), sy = int32_t(sy + (t - y));
    x = int32_t(l), y = int32_t(t), width = int32_t(r - l), height = int32_t(b - t);
  }

  auto s16 = [](int32_t v) { return int16_t(std::clamp<int32_t>(v, -32768, 32767)); };
  GShortRect target{s16(y), s16(x), s16(y + height), s16(x + width)};
  uint32_t index = 0;
  GShortRect r;
  bool general = false;
  while (GDC_nextClipRect(gdc->clip, &index, &target, &r)) {
    if (r.right <= r.left || r.bottom <= r.top) continue;
    int32_t csx = sx + (r.left - x), csy = sy + (r.top - y);
    bool drawn = false;
    if (rop == 0xCC) {
      drawn = graphics::convertPixels(gdc, gdc->bitmap, r.left, r.top, r.right - r.left, r.bottom - r.top, csx,
                                      csy, bits, format, int32_t(stride), info->colours, true) == 0;
    } else if (depth == 1 && (rop == 0xE2 || rop == 0xB8) && gdc->brush && gdc->brush->kind == 0 && csx >= 0 &&
               csy >= 0) {
      drawn = transparentFastPath(gdc, r, csx, csy, static_cast<const uint8_t*>(bits), stride, rop);
    }
    if (!drawn) {
      general = true;
      break;
    }
    graphics::addDirtyRect(gdc, r.left, r.top, r.right - r.left, r.bottom - r.top);
  }
  if (!general) return kGraphOk;

  // General path: the caller's pixels become a source surface (in place when
  // they already have the destination's format) and go through the blit.
  GBitmap temp{};
  GBitmap* source = nullptr;
  GBitmap* created = nullptr;
  bool inPlace = info->format != 7 && int32_t(depth) == gdc->depth &&
                 (depth >= 16 || tableMatchesPalette(info->colours, 1u << depth, gdc)) && stride % 4 == 0 &&
                 reinterpret_cast<uintptr_t>(bits) % 4 == 0;
  if (inPlace) {
    temp.width = temp.capacityWidth = info->width;
    temp.height = temp.capacityHeight = info->height;
    temp.pixels = static_cast<uint8_t*>(const_cast<void*>(bits));
    temp.depth = int32_t(depth);
    temp.rowStride = int32_t(stride);
    temp.cacheSlot = -1;
    source = &temp;
  } else {
    if (graphics::allocateBitmap(info->width, info->height, int32_t(depth), false, gdc->depth, info->colours,
                                 &created))
      return kGraphDrawFailed;
    static const uint32_t marker = kDevicePaletteMarker;
    if (graphics::convertPixels(gdc, created, 0, 0, info->width, info->height, 0, 0, bits, format, int32_t(stride),
                                &marker, false)) {
      graphics::releaseBitmap(&created);
      return kGraphDrawFailed;
    }
    source = created;
  }
  GdcRecord srcGdc{};
  srcGdc.kind = 1;
  srcGdc.depth = source->depth;
  srcGdc.bitmap = source;
  srcGdc.colours = gdc->colours;
  srcGdc.fgColour = gdc->fgColour;
  srcGdc.bkColour = gdc->bkColour;
  int32_t rc = MacBitBlitClippedGenericWithSource(gdc, x, y, width, height, &srcGdc, sx, sy, rop);
  if (created) graphics::releaseBitmap(&created);
  return rc ? kGraphDrawFailed : kGraphOk;
}

uint32_t GDC_stretchBits(HGDC gdc, int32_t x, int32_t y, int32_t width, int32_t height, int32_t sx, int32_t sy,
                         int32_t sourceWidth, int32_t sourceHeight, const void* bits, const GBitmapInfo* info,
                         uint32_t rop) {
  if (sourceWidth != width || sourceHeight != height) return kGraphDrawFailed;
  return GDC_setBits(gdc, x, y, width, height, sx, sy, bits, info, rop);
}
