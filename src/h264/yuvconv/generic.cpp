// The generic any-to-any row kernel: one output pixel at a time, a reader
// per input kind and a writer per output kind, both chosen once per call.

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "h264/yuvconv/kernels.h"
#include "h264/yuvconv/simd.h"

namespace {

// The part after the underscore in yuv_rgb, packed_rgb and yuv_yuv is what the reader hands on in
// v[3], so yuv_rgb reads YUV and delivers R, G, B. A reader and a writer fit together when they
// agree on that; runRows does not check it.
enum class Rd { palette, rgb, yuv_rgb, packed_rgb, yuv_yuv };
enum class Wr { palette, rgb, yuv_from_rgb, packed_from_rgb, yuv_from_yuv, packed_from_yuv };

// Built byte by byte, so p needs no alignment and the result is the same on hosts of either byte
// order. The 64-bit accumulator allows up to 8 bytes.
inline uint64_t loadLE(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}
inline void storeLE(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline uint32_t load16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline void store16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }

// takesDepthRows compares against this table's address to see that no dither is in use, so "no
// dither" has to mean this very table and not another one filled with zeros.
const uint16_t kNoDither[8][8] = {};

// Everything a call needs, worked out once in yuvconv_generic_kernel and then read by the row
// loops. In those loops just carry changes, from pixel to pixel.
struct Ctx {
  const YuvConvUnit* u;
  int32_t width, rows;
  // Significant bits per sample of input and output; anything that is not YUV counts as 8. maxval
  // is the largest value at the output depth.
  int Di, Do;
  int32_t maxval;
  int in_shift[3], in_width[3], out_shift[3], out_width[3];
  uint64_t in_mask[3], out_mask[3];
  uint64_t in_inv, out_inv;
  const uint16_t (*dither)[8];
  // The low bits that an RGB channel narrower than 8 bits loses, for instance 7 for a 5-bit
  // channel; 0 turns the carry off.
  int32_t errmask[3];
  bool pal_diffuse;
  // Source steps for 16 consecutive output pixels and rows, used as a repeating pattern.
  int32_t sx[16], sy[16];
  // Quantisation error of the last written pixel, which readPixel adds to the next one. It is not
  // reset at the start of a row, so the pixels depend on the order in which they are visited.
  int32_t carry[3];
  int32_t lg, lo, ub, ug, uo, vr, vg, vo;
  // Source.
  const uint8_t *s0, *s1, *s2;
  int64_t spitch, cspitch;
  int in_bytes;       // bytes per sample (planar) or per pixel (packed, RGB)
  bool semi_in, packed444_in;
  int64_t last_src_row;
  bool avg_next;
  int dm, dk;  // chroma dither shifts
  // Destination.
  uint8_t *d0, *d1, *d2;
  // An output pixel lies at start_bit + n x px_bits + r x row_bits. Mirroring makes a step
  // negative and transposing swaps the two steps, so the writers need no cases for either.
  int64_t start_bit, px_bits, row_bits;
  int out_bytes;
  int64_t c_px, c_row;  // chroma byte steps per chroma index along pixels and rows
  int c_sub_px, c_sub_row;
  bool chroma_out;
  int64_t pair_step, packed_row;  // packed 4:2:2 outputs
  bool packed444_out;
};

// Components of the pixel at source column x of the current source rows.
template <Rd R>
inline void readPixel(Ctx& c, int64_t x, const uint8_t* l0, const uint8_t* l1, const uint8_t* l2,
                      const uint8_t* n1, const uint8_t* n2, int32_t r, int32_t n, int32_t v[3]) {
  // Each branch adds the carry to its components and then clamps, so v stays within the output
  // range even when the error pushes a value past the end.
  const YuvConvUnit* u = c.u;
  if constexpr (R == Rd::palette) {
    const int bits = u->in_bits;
    const int64_t bit = x * bits;
    // The leftmost pixel sits in the highest bits: at 4 bits per pixel, x = 0 shifts by 4 and x =
    // 1 by 0. This relies on a pixel not crossing a byte boundary.
    uint32_t idx = uint32_t(l0[bit >> 3] >> (8 - bits - int(bit & 7))) & ((1u << bits) - 1);
    idx = (idx ^ uint32_t(c.in_inv)) & ((1u << bits) - 1);
    const uint8_t* e = u->in_palette + 4 * idx;
    for (int i = 0; i < 3; ++i) v[i] = std::clamp<int32_t>(c.carry[i] + e[i], 0, 255);
  } else if constexpr (R == Rd::rgb) {
    const uint64_t px = loadLE(l0 + x * c.in_bytes, c.in_bytes) ^ c.in_inv;
    for (int i = 0; i < 3; ++i) {
      const int sw = c.in_shift[i] + c.in_width[i];
      // Brings the channel to 8 bits by moving its top bit to bit 7. Low bits are not filled in: a
      // full 6-bit green of 63 becomes 252 and a full 5-bit blue of 31 becomes 248.
      int32_t ch = sw < 32 ? int32_t((((px & c.in_mask[i]) << 8) >> sw) & 0xFFFFFFFF) : 0;
      // Widens to the output depth, which the RGB to YUV writers expect: for 10-bit output 252
      // becomes 1008.
      ch <<= (c.Do - 8);
      v[i] = std::clamp<int32_t>(c.carry[i] + ch, 0, c.maxval);
    }
  } else if constexpr (R == Rd::packed_rgb) {
    int64_t Y, U, V;
    if (c.packed444_in) {
      const uint64_t px = loadLE(l0 + x * c.in_bytes, c.in_bytes);
      auto comp = [&](int i) {
        const int64_t s = int64_t((px & c.in_mask[i]) >> c.in_shift[i]);
        // The matrix below works on 8-bit values, so wider components keep their top 8 bits; a
        // 10-bit one is shifted right by 2.
        return c.in_width[i] > 8 ? s >> (c.in_width[i] - 8) : s;
      };
      Y = comp(0), U = comp(1), V = comp(2);
    } else {
      // The three pointers already stand on the first Y, U and V byte, so the byte order of the
      // code does not matter here. Pixels 4 and 5 both take chroma at offset 8.
      Y = l0[2 * x], U = l1[4 * (x >> 1)], V = l2[4 * (x >> 1)];
    }
    // Fixed point with 13 fraction bits. With zero brightness and neutral chroma of 128, Y = 16
    // gives 0 and Y = 235 gives 219 x 9576 / 8192 = 255.
    const int64_t t = (Y + u->options.brightness) * 9576 - 16 * 9576;
    const int64_t B = (t + 16591 * (U - 128)) / 8192, Rr = (t + 13123 * (V - 128)) / 8192,
                  G = (t - 6686 * (V - 128) - 3218 * (U - 128)) / 8192;
    v[0] = int32_t(std::clamp<int64_t>(c.carry[0] + Rr, 0, 255));
    v[1] = int32_t(std::clamp<int64_t>(c.carry[1] + G, 0, 255));
    v[2] = int32_t(std::clamp<int64_t>(c.carry[2] + B, 0, 255));
  } else {
    // Planar or semi-planar YUV.
    const int64_t cx = (x >> u->in_sub_x) * (c.semi_in ? 2 : 1);
    auto sample = [&](const uint8_t* row, int64_t at, int i) -> int32_t {
      const uint32_t s = c.in_bytes == 1 ? row[at] : load16(row + 2 * at);
      // The shift brings samples kept in the high bits down to their plain value, as with the P010
      // mask 0xFFC0, which is shifted right by 6.
      return int32_t((s & c.in_mask[i]) >> c.in_shift[i]);
    };
    int32_t Y = sample(l0, x, 0), U = sample(l1, cx, 1), V = sample(l2, cx, 2);
    if constexpr (R == Rd::yuv_yuv) {
      // Mean of two chroma rows, with halves rounded up: 100 and 101 give 101.
      if (c.avg_next) U = (U + sample(n1, cx, 1) + 1) >> 1, V = (V + sample(n2, cx, 2) + 1) >> 1;
    }
    const int shift = c.Di - c.Do;
    auto depth = [&](int32_t s, uint32_t D) -> int32_t {
      if (shift <= 0) return s << -shift;
      // The dither goes in before the bits are dropped and can push the top value over the end:
      // 1023 + 1 reduced by 2 bits is 256, which the limit brings back to 255.
      return std::min<int32_t>(int32_t((uint32_t(s) + D) >> shift), c.maxval);
    };
    const uint32_t D = c.dither[r & 7][n & 7];
    if constexpr (R == Rd::yuv_yuv) {
      // Indexed by the coarser of the two chroma grids, so that the pixels sharing a chroma sample
      // also share its dither value.
      const uint32_t Dc = c.dither[(r >> c.dm) & 7][(n >> c.dk) & 7];
      v[0] = std::clamp<int32_t>(c.carry[0] + depth(Y, D), 0, c.maxval);
      v[1] = std::clamp<int32_t>(c.carry[1] + depth(U, Dc), 0, c.maxval);
      v[2] = std::clamp<int32_t>(c.carry[2] + depth(V, Dc), 0, c.maxval);
    } else {
      const int32_t y8 = depth(Y, D), u8 = depth(U, D), v8 = depth(V, D);
      // Each product is shifted down by 16 on its own before the sums. rgbBytesChunk does the same
      // with mulhi, and adding the products first would give different rounding from that path.
      const int32_t yt = ((y8 << 7) + c.lo) * c.lg >> 16;
      const int32_t uu = (u8 << 7) + c.uo, vv = (v8 << 7) + c.vo;
      const int32_t Rr = (yt + ((vv * c.vr) >> 16)) >> 4;
      const int32_t G = (yt + ((vv * c.vg) >> 16) + ((uu * c.ug) >> 16)) >> 4;
      const int32_t B = (yt + ((uu * c.ub) >> 16)) >> 4;
      v[0] = std::clamp<int32_t>(c.carry[0] + Rr, 0, 255);
      v[1] = std::clamp<int32_t>(c.carry[1] + G, 0, 255);
      v[2] = std::clamp<int32_t>(c.carry[2] + B, 0, 255);
    }
  }
}

inline void writeBits(uint8_t* base, int64_t bit, int bits, uint32_t value) {
  // Read, change and write back: the other pixels in the byte keep their bits. For a 4-bit pixel
  // at bit 4, sh is 0 and m is 0x0F.
  uint8_t* p = base + (bit >> 3);
  const int sh = 8 - bits - int(bit & 7);
  const uint32_t m = ((1u << bits) - 1) << sh;
  *p = uint8_t((*p & ~m) | ((value << sh) & m));
}

// Packed 4:4:4 word from three values at the output depth: each at its
// mask, everything above the three channels set (alpha all ones).
inline uint64_t packed444(const Ctx& c, int64_t y, int64_t u, int64_t v) {
  uint64_t w = (uint64_t(y) << c.out_shift[0] & c.out_mask[0]) | (uint64_t(u) << c.out_shift[1] & c.out_mask[1]) |
               (uint64_t(v) << c.out_shift[2] & c.out_mask[2]);
  // Y410 has 3 x 10 = 30 channel bits in 32, so bits 30 and 31 are set; AYUV gets 0xFF000000. The
  // 64-bit case is separate because a shift by 64 is undefined.
  const int top = 3 * c.Do, bits = c.u->out_bits;
  if (top < bits) w |= (bits >= 64 ? ~uint64_t{0} : ((uint64_t{1} << bits) - 1)) & ~((uint64_t{1} << top) - 1);
  return w;
}

inline void putSample(const Ctx& c, uint8_t* p, int64_t s, int i) {
  // Moves the value to the place of its mask, so a 10-bit sample for P010 goes up by 6 bits. The
  // value is not masked, so it must already fit the depth.
  const uint64_t w = uint64_t(s) << c.out_shift[i];
  if (c.out_bytes == 1) *p = uint8_t(w);
  else store16(p, uint32_t(w));
}

// Planar or semi-planar output: Y at the cursor, U and V (unless U is
// negative) at the chroma cursor of the pixel.
inline void putPlanar(const Ctx& c, int32_t n, int32_t r, int64_t bit, int64_t Y, int64_t U, int64_t V) {
  putSample(c, c.d0 + (bit >> 3), Y, 0);
  // A negative U is the caller's sign to leave chroma alone, as for pixels that are not the first
  // of their chroma block.
  if (U < 0) return;
  // n and r are reduced to chroma indexes first and then multiplied by the byte steps, which
  // already account for mirroring, transposing and interleaving.
  const int64_t at = (n >> c.c_sub_px) * c.c_px + (r >> c.c_sub_row) * c.c_row;
  putSample(c, c.d1 + at, U, 1);
  putSample(c, c.d2 + at, V, 2);
}

// Packed output: a 4:4:4 word at the cursor, or Y at the cursor and U, V in
// the group of the pixel pair.
inline void putPacked(const Ctx& c, int32_t n, int32_t r, int64_t bit, int64_t Y, int64_t U, int64_t V) {
  if (c.packed444_out) {
    storeLE(c.d0 + (bit >> 3), packed444(c, Y, U, V), c.out_bytes);
    return;
  }
  c.d0[bit >> 3] = uint8_t(Y);
  // Both pixels of a pair write the same two chroma bytes, so the values of the later one remain.
  const int64_t at = (n >> 1) * c.pair_step + r * c.packed_row;
  c.d1[at] = uint8_t(U);
  c.d2[at] = uint8_t(V);
}

template <Wr W>
inline void writePixel(Ctx& c, int32_t n, int32_t r, int32_t v[3]) {
  const YuvConvUnit* u = c.u;
  const int64_t bit = c.start_bit + n * c.px_bits + r * c.row_bits;
  if constexpr (W == Wr::palette) {
    // A table cell is picked by the top three bits of each 8-bit channel: (200, 100, 50) gives 6,
    // 3 and 1, hence cell 0x631. Each entry holds the palette index and then the three channel
    // values of that colour.
    const int cell = (((v[0] >> 5) & 15) << 8) | (((v[1] >> 5) & 15) << 4) | ((v[2] >> 5) & 15);
    const uint8_t* e = u->table + 4 * cell;
    const int bits = u->out_bits;
    const uint32_t idx = (e[0] ^ uint32_t(c.out_inv)) & ((1u << bits) - 1);
    if (bits == 8) c.d0[bit >> 3] = uint8_t(idx);
    else writeBits(c.d0, bit, bits, idx);
    // The difference between the wanted and the chosen colour goes in full to the next pixel.
    // Without diffusion the carry has to be 0, since readPixel adds it regardless.
    for (int i = 0; i < 3; ++i) c.carry[i] = c.pal_diffuse ? v[i] - e[1 + i] : 0;
  } else if constexpr (W == Wr::rgb) {
    uint64_t px = 0;
    // Shifting up before down also covers channels near bit 0, where the net shift is to the
    // right. For 5-bit red at bit 11, 205 becomes 0xCD00, and the mask keeps 0xC800, which is
    // level 25.
    for (int i = 0; i < 3; ++i) px |= ((uint64_t(v[i]) << (c.out_shift[i] + c.out_width[i])) >> 8) & c.out_mask[i];
    if (u->out_bits == 32) px |= 0xFF000000u;
    px ^= c.out_inv;
    storeLE(c.d0 + (bit >> 3), px, c.out_bytes);
    // What the mask cut off: 205 was stored as 25 x 8 = 200, so 5 is carried to the next pixel.
    for (int i = 0; i < 3; ++i) c.carry[i] = v[i] & c.errmask[i];
  } else if constexpr (W == Wr::yuv_from_rgb || W == Wr::packed_from_rgb) {
    const int64_t R = v[0], G = v[1], B = v[2];
    const int64_t scale = int64_t{1} << (c.Do - 8);
    // R, G and B are taken at the output depth, so just the offsets need scaling. In 8 bits, white
    // gives 16 + 7035 x 255 / 8192 = 234.
    int64_t Y = 16 * scale + (2105 * R + 4128 * G + 802 * B) / 8192;
    int64_t U = 128 * scale + (3596 * B - 2384 * G - 1212 * R) / 8192;
    int64_t V = 128 * scale + (3596 * R - 3015 * G - 582 * B) / 8192;
    if constexpr (W == Wr::yuv_from_rgb) {
      // U cannot be negative here, its lowest 8-bit value being 128 - 111 = 17, so every pixel
      // writes chroma and the last one visited in a block stays.
      putPlanar(c, n, r, bit, Y, U, V);
    } else {
      putPacked(c, n, r, bit, std::clamp<int64_t>(Y, 0, c.maxval), std::clamp<int64_t>(U, 0, c.maxval),
                std::clamp<int64_t>(V, 0, c.maxval));
    }
    c.carry[0] = c.carry[1] = c.carry[2] = 0;
  } else {
    const int up = c.Do - 8;
    auto adj = [&](int32_t s, int32_t off, int32_t gain) {
      // Gains have 11 fraction bits, so 2048 leaves a sample as it is. Offsets are given in 8-bit
      // units and are scaled up for deeper output.
      return std::clamp<int64_t>((int64_t(off) * (int64_t{1} << up)) + ((int64_t(s) * gain) >> 11), 0, c.maxval);
    };
    // In YUV to YUV conversion the coefficient slots have another use: ub is the gain of U and vr
    // the gain of V, while ug and vg are not read.
    const int64_t Y = adj(v[0], c.lo, c.lg), U = adj(v[1], c.uo, c.ub), V = adj(v[2], c.vo, c.vr);
    if constexpr (W == Wr::yuv_from_yuv) {
      // Chroma from the top-left pixel of each block.
      const bool first = (n & ((1 << c.c_sub_px) - 1)) == 0 && (r & ((1 << c.c_sub_row) - 1)) == 0;
      putPlanar(c, n, r, bit, Y, (c.chroma_out && first) ? U : -1, V);
    } else {
      putPacked(c, n, r, bit, Y, U, V);
    }
    c.carry[0] = c.carry[1] = c.carry[2] = 0;
  }
}

// 8-bit planar YUV to 24- or 32-bit RGB with whole-byte channels, 1:1, no
// dither, mirror or transpose (the session's conversion): the arithmetic of
// readPixel and writePixel, row by row in 16-bit lanes where every term fits
// them (then (a x b) >> 16 is the vector high-half multiply), so that the
// compiler vectorises the passes.
inline int16_t mulhi(int16_t a, int16_t b) { return int16_t((int32_t(a) * b) >> 16); }

// Bounds the stack arrays below. yuvToRgbBytes advances by this amount, so each pass starts on a
// whole chroma sample.
constexpr int kChunk = 256;  // pixels per pass; a multiple of every chroma step

template <int Bytes, int Sub>
void rgbBytesChunk(const Ctx& c, const uint8_t* l0, const uint8_t* l1, const uint8_t* l2, uint8_t* out, int32_t n) {
  int16_t tr[kChunk], tg[kChunk], tb[kChunk];
  uint8_t r8[kChunk], g8[kChunk], b8[kChunk];
  const int16_t lo = int16_t(c.lo), lg = int16_t(c.lg), uo = int16_t(c.uo), vo = int16_t(c.vo), ub = int16_t(c.ub),
                ug = int16_t(c.ug), vr = int16_t(c.vr), vg = int16_t(c.vg);
  // Rounded up for a last block that is not full. The loop may fill a few entries past n, as with
  // n = 5 at shift 1, which fills 6, but stays within kChunk because kChunk is a multiple of the
  // step.
  const int32_t cn = (n + (1 << Sub) - 1) >> Sub;
  for (int32_t i = 0; i < cn; ++i) {
    const int16_t uu = int16_t((l1[i] << 7) + uo), vv = int16_t((l2[i] << 7) + vo);
    const int16_t r = mulhi(vv, vr), g = int16_t(mulhi(vv, vg) + mulhi(uu, ug)), b = mulhi(uu, ub);
    // Chroma terms are spread to pixel resolution first, so that the luma loop below runs without
    // an index shift.
    for (int k = 0; k < (1 << Sub); ++k) tr[(i << Sub) + k] = r, tg[(i << Sub) + k] = g, tb[(i << Sub) + k] = b;
  }
  for (int32_t x = 0; x < n; ++x) {
    const int16_t yt = mulhi(int16_t((l0[x] << 7) + lo), lg);
    r8[x] = uint8_t(std::clamp((yt + tr[x]) >> 4, 0, 255));
    g8[x] = uint8_t(std::clamp((yt + tg[x]) >> 4, 0, 255));
    b8[x] = uint8_t(std::clamp((yt + tb[x]) >> 4, 0, 255));
  }
  for (int32_t x = 0; x < n; ++x) {
    uint8_t* p = out + Bytes * x;
    // Byte order B, G, R, the one that takesRgbBytes insists on through the masks.
    p[0] = b8[x], p[1] = g8[x], p[2] = r8[x];
    if constexpr (Bytes == 4) p[3] = 0xFF;
  }
}

template <int Bytes, int Sub>
void yuvToRgbBytes(Ctx& c) {
  const YuvConvUnit* u = c.u;
  for (int32_t r = 0; r < c.rows; ++r) {
    const int64_t crow = int64_t(r) >> u->in_sub_y;
    const uint8_t* l0 = c.s0 + r * c.spitch;
    const uint8_t* l1 = c.s1 + crow * c.cspitch;
    const uint8_t* l2 = c.s2 + crow * c.cspitch;
    uint8_t* out = c.d0 + ((r * c.row_bits) >> 3);
    // The SIMD loop takes the leading pixels (whole chroma samples), the
    // portable passes the rest.
    const int16_t k[8] = {int16_t(c.lo), int16_t(c.lg), int16_t(c.uo), int16_t(c.vo),
                          int16_t(c.ub), int16_t(c.ug), int16_t(c.vr), int16_t(c.vg)};
    // The pixel count already done has to be a multiple of the chroma step, since x >> Sub below
    // takes it as the start of a chroma sample.
    const int32_t done = yuvconv_simd_rgb_bytes(k, Bytes, Sub, l0, l1, l2, out, c.width);
    for (int32_t x = done; x < c.width; x += kChunk)
      rgbBytesChunk<Bytes, Sub>(c, l0 + x, l1 + (x >> Sub), l2 + (x >> Sub), out + Bytes * x,
                                std::min(kChunk, c.width - x));
  }
}

// Whether a call can take yuvToRgbBytes: the channels in the session's byte
// order (B, G, R from the lowest byte) and every term inside 16 bits.
bool takesRgbBytes(const Ctx& c, Rd rd, Wr wr) {
  // Each condition stands for something the fast path leaves out: scaling, mirroring, inversion,
  // interleaved chroma, error carry and sample masks. A feature added to readPixel or writePixel
  // needs a condition here as well.
  const YuvConvUnit* u = c.u;
  if (rd != Rd::yuv_rgb || wr != Wr::rgb || c.in_bytes != 1 || c.Di != 8 || c.semi_in) return false;
  if (u->step_x != 16 || u->step_y != 16 || u->mirror || u->transpose || c.out_inv || u->in_sub_x > 2) return false;
  if ((u->out_bits != 24 && u->out_bits != 32) || c.px_bits != u->out_bits) return false;
  if (c.out_mask[0] != 0xFF0000 || c.out_mask[1] != 0xFF00 || c.out_mask[2] != 0xFF) return false;
  for (int i = 0; i < 3; ++i)
    if (c.errmask[i] || c.in_mask[i] != 0xFF) return false;
  // (255 << 7) + offset within 16 bits; sums of two high halves stay far inside.
  return c.lo <= 127 && c.uo <= 127 && c.vo <= 127;
}

// Planar YUV of 8 to 16 bits to 8-bit planar YUV, 1:1, no dither, mirror or
// transpose (the session's deep and 4:4:4 pictures to I420): readPixel and
// writePixel's arithmetic a plane row at a time, so the passes vectorise.
template <int Bytes>
inline uint32_t sampleAt(const uint8_t* row, int64_t i) {
  if constexpr (Bytes == 1) {
    return row[i];
  } else if constexpr (std::endian::native == std::endian::little) {
    uint16_t v;
    // memcpy makes an unaligned 16-bit load well defined, and compilers turn it into a single
    // load, which helps the row loops vectorise.
    std::memcpy(&v, row + 2 * i, 2);
    return v;
  } else {
    return load16(row + 2 * i);
  }
}

// One output plane row: each output sample from source sample i << Step
// (averaged with the row below when Avg), reduced by `shift` bits, then
// through the offset and gain (1/2048) unless Identity.
template <int Bytes, int Step, bool Avg, bool Identity>
void depthRow(const uint8_t* src, const uint8_t* below, uint32_t mask, int in_shift, int shift, int32_t off,
              int32_t gain, uint8_t* out, int32_t n) {
  // 16-bit lanes: samples, their masks and the rounded average all fit.
  const uint16_t m = uint16_t(mask);
  for (int32_t i = 0; i < n; ++i) {
    // With Step 1 every second source sample is used: output 3 reads source 6, the left one of its
    // pair, as the general path does.
    uint16_t s = uint16_t((sampleAt<Bytes>(src, int64_t(i) << Step) & m) >> in_shift);
    if constexpr (Avg) {
      const uint16_t t = uint16_t((sampleAt<Bytes>(below, int64_t(i) << Step) & m) >> in_shift);
      s = uint16_t((uint32_t(s) + t + 1) >> 1);
    }
    const uint16_t v = uint16_t(s >> shift);
    // A caller's mask may let through more bits than the depth, so the value is limited to 255, as
    // readPixel does with maxval.
    const int32_t b = v > 255 ? 255 : v;
    if constexpr (Identity) out[i] = uint8_t(b);
    else out[i] = uint8_t(std::clamp(off + ((b * gain) >> 11), 0, 255));
  }
}

using DepthRowFn = void (*)(const uint8_t*, const uint8_t*, uint32_t, int, int, int32_t, int32_t, uint8_t*, int32_t);

template <int Bytes, int Step>
DepthRowFn depthRowFor(bool avg, bool identity) {
  if (avg) return identity ? depthRow<Bytes, Step, true, true> : depthRow<Bytes, Step, true, false>;
  return identity ? depthRow<Bytes, Step, false, true> : depthRow<Bytes, Step, false, false>;
}

// Turns run-time choices into template arguments once per plane, so the loop itself has no tests
// for them.
DepthRowFn depthRowFor(int bytes, bool step, bool avg, bool identity) {
  if (bytes == 1) return step ? depthRowFor<1, 1>(avg, identity) : depthRowFor<1, 0>(avg, identity);
  return step ? depthRowFor<2, 1>(avg, identity) : depthRowFor<2, 0>(avg, identity);
}

bool takesDepthRows(const Ctx& c, Rd rd, Wr wr) {
  const YuvConvUnit* u = c.u;
  if (rd != Rd::yuv_yuv || wr != Wr::yuv_from_yuv || c.Do != 8 || c.Di < 8 || c.semi_in || c.out_bytes != 1) return false;
  if (yuvconv_fmt_is_semiplanar(&u->out_fmt) || !c.chroma_out) return false;
  if (u->step_x != 16 || u->step_y != 16 || u->mirror || u->transpose || c.px_bits != 8) return false;
  // Chroma columns taken one to one or every second one; rows averaged in pairs at most.
  const int dx = u->out_sub_x - u->in_sub_x, dy = u->out_sub_y - u->in_sub_y;
  // depthRow exists for column steps of 1 and 2 and for a mean of two rows; other ratios go
  // through runRows.
  if (dx < 0 || dx > 1 || dy < 0 || dy > 1) return false;
  for (int i = 0; i < 3; ++i)
    if (c.out_mask[i] != 0xFF || c.errmask[i]) return false;  // no error carry either
  return c.dither == kNoDither;
}

void depthRows(const Ctx& c) {
  const YuvConvUnit* u = c.u;
  const int shift = c.Di - c.Do;
  // Offsets of 0 and gains of 2048 change nothing, since (b x 2048) >> 11 is b, so the
  // multiplication can be skipped.
  const bool identity = c.lo == 0 && c.lg == 2048 && c.uo == 0 && c.ub == 2048 && c.vo == 0 && c.vr == 2048;
  const int32_t cw = (c.width + (1 << u->out_sub_x) - 1) >> u->out_sub_x;
  const int step = u->out_sub_x > u->in_sub_x ? 1 : 0;
  const DepthRowFn luma = depthRowFor(c.in_bytes, false, false, identity);
  const DepthRowFn chroma = depthRowFor(c.in_bytes, step, c.avg_next, identity);
  // The SIMD loop takes a row's leading samples, the portable one the rest.
  auto row = [&](DepthRowFn fn, const uint8_t* src, const uint8_t* below, int i, int32_t off, int32_t gain,
                 uint8_t* out, int32_t n, int st) {
    const uint32_t mask = uint32_t(c.in_mask[i]);
    // The SIMD loop applies no offset or gain and reads two-byte samples, hence both conditions;
    // in other cases the portable loop does the whole row.
    const int32_t done = identity && c.in_bytes == 2
                             ? yuvconv_simd_depth_row(src, below, uint16_t(mask), c.in_shift[i], shift, st, out, n)
                             : 0;
    // done counts output samples. With st = 1 each of them used up two source samples, so 16 done
    // at 2 bytes each moves the source by 64 bytes.
    const int64_t at = int64_t(done) * c.in_bytes << st;
    fn(src + at, below ? below + at : nullptr, mask, c.in_shift[i], shift, off, gain, out + done, n - done);
  };
  for (int32_t r = 0; r < c.rows; ++r) {
    row(luma, c.s0 + r * c.spitch, nullptr, 0, c.lo, c.lg, c.d0 + ((r * c.row_bits) >> 3), c.width, 0);
    // Chroma is written once per block of rows, on the first; the other rows of the block carry
    // luma only.
    if (r & ((1 << c.c_sub_row) - 1)) continue;
    const int64_t crow = int64_t(r) >> u->in_sub_y;
    const uint8_t* l1 = c.s1 + crow * c.cspitch;
    const uint8_t* l2 = c.s2 + crow * c.cspitch;
    // As readPixel: the row below, or the row itself on the last one.
    const int64_t next = r + (int64_t{1} << u->in_sub_y) <= c.last_src_row ? c.cspitch : 0;
    const int64_t at = (r >> c.c_sub_row) * c.c_row;
    row(chroma, l1, c.avg_next ? l1 + next : nullptr, 1, c.uo, c.ub, c.d1 + at, cw, step);
    row(chroma, l2, c.avg_next ? l2 + next : nullptr, 2, c.vo, c.vr, c.d2 + at, cw, step);
  }
}

template <Rd R, Wr W>
void runRows(Ctx& c) {
  const YuvConvUnit* u = c.u;
  // Source position is kept by adding up steps, so scaling needs no division per pixel. Output
  // rows that repeat a source row have a step of 0.
  int64_t src_row = 0;
  for (int32_t r = 0; r < c.rows; ++r) {
    const uint8_t *l0, *l1 = nullptr, *l2 = nullptr, *n1 = nullptr, *n2 = nullptr;
    l0 = c.s0 + src_row * c.spitch;
    if constexpr (R == Rd::packed_rgb) {
      if (!c.packed444_in) l1 = c.s1 + src_row * c.spitch, l2 = c.s2 + src_row * c.spitch;
    } else if constexpr (R == Rd::yuv_rgb || R == Rd::yuv_yuv) {
      const int64_t crow = src_row >> u->in_sub_y;
      l1 = c.s1 + crow * c.cspitch, l2 = c.s2 + crow * c.cspitch;
      // The row below for vertical chroma averaging; the last row averages with itself.
      const bool below = src_row + (int64_t{1} << u->in_sub_y) <= c.last_src_row;
      n1 = below ? l1 + c.cspitch : l1, n2 = below ? l2 + c.cspitch : l2;
    }
    int64_t x = 0;
    for (int32_t n = 0; n < c.width; ++n) {
      int32_t v[3];
      readPixel<R>(c, x, l0, l1, l2, n1, n2, r, n, v);
      writePixel<W>(c, n, r, v);
      // A step_x of 24 gives the pattern 1, 2, 1, 2 and so on, which is 24 source pixels for 16
      // output pixels.
      x += c.sx[n & 15];
    }
    src_row += c.sy[r & 15];
  }
}

template <Rd R>
void dispatchWriter(Ctx& c, Wr w) {
  // Each pair of reader and writer becomes its own copy of the row loop, which keeps the choice of
  // kind out of the pixel code.
  switch (w) {
    case Wr::palette: runRows<R, Wr::palette>(c); break;
    case Wr::rgb: runRows<R, Wr::rgb>(c); break;
    case Wr::yuv_from_rgb: runRows<R, Wr::yuv_from_rgb>(c); break;
    case Wr::packed_from_rgb: runRows<R, Wr::packed_from_rgb>(c); break;
    case Wr::yuv_from_yuv: runRows<R, Wr::yuv_from_yuv>(c); break;
    case Wr::packed_from_yuv: runRows<R, Wr::packed_from_yuv>(c); break;
  }
}

uint64_t invMask(const YuvPixelFormat& f, int bits) {
  if (!(f.format_flags & YUVFMT_INVERT)) return 0;
  // An 8-bit container gives 0xFF. From 32 bits on all ones are used, which avoids an undefined
  // shift by 64; storeLE drops what lies above the pixel.
  return bits >= 32 ? ~uint64_t{0} : ((uint64_t{1} << std::max(bits, 0)) - 1);
}

}  // namespace

void yuvconv_generic_kernel(const YuvConvUnit* u, const YuvConvPlanes* dst, const YuvConvPlanes* src,
                            int32_t dst_pitch, int32_t src_pitch, int32_t width, int32_t rows, int32_t) {
  Rd rd;
  // Kinds 1 to 4 share the palette reader and 5 to 8 the RGB reader, because the pixel size and
  // the masks carry the difference between them.
  switch (u->in_kind) {
    case 1: case 2: case 3: case 4: rd = Rd::palette; break;
    case 5: case 6: case 7: case 8: rd = Rd::rgb; break;
    case 10: rd = Rd::yuv_rgb; break;
    case 11: rd = Rd::packed_rgb; break;
    case 12: rd = Rd::yuv_yuv; break;
    default: return;  // packed YUV to YUV has no reader; the set-up refuses it
  }
  Wr wr;
  switch (u->out_kind) {
    case 1: case 2: case 3: case 4: case 14: wr = Wr::palette; break;
    case 5: case 6: case 7: case 8: wr = Wr::rgb; break;
    case 10: wr = Wr::yuv_from_rgb; break;
    case 11: wr = Wr::packed_from_rgb; break;
    case 12: wr = Wr::yuv_from_yuv; break;
    case 13: wr = Wr::packed_from_yuv; break;
    default: return;
  }
  // The palette writer looks up each pixel in this table, so without one the call returns with the
  // output untouched.
  if (wr == Wr::palette && !u->table) return;

  Ctx c{};
  c.u = u;
  c.width = width, c.rows = rows;
  const YuvPixelFormat &inf = u->in_fmt, &of = u->out_fmt;
  c.Di = yuvconv_fmt_is_yuv(&inf) ? yuvconv_fmt_sample_bits(&inf) : 8;
  c.Do = yuvconv_fmt_is_yuv(&of) ? yuvconv_fmt_sample_bits(&of) : 8;
  c.maxval = (1 << c.Do) - 1;
  for (int i = 0; i < 3; ++i) {
    c.in_mask[i] = inf.masks[i], c.out_mask[i] = of.masks[i];
    c.in_shift[i] = yuvconv_mask_shift(inf.masks[i]), c.in_width[i] = yuvconv_mask_width(inf.masks[i]);
    c.out_shift[i] = yuvconv_mask_shift(of.masks[i]), c.out_width[i] = yuvconv_mask_width(of.masks[i]);
  }
  c.in_inv = invMask(inf, inf.container_bits);
  c.out_inv = invMask(of, of.container_bits);
  const bool dither = u->options.flags & YUVCONV_OPT_DITHER;
  // Tables are chosen by the number of bits dropped: 10 to 8 bits takes index 1. Reductions of
  // more than 8 bits share the last one.
  c.dither = (dither && c.Di > c.Do) ? yuvconv_dither_tables[std::min(c.Di - c.Do, 8) - 1] : kNoDither;
  for (int i = 0; i < 3; ++i) {
    c.errmask[i] = (dither && wr == Wr::rgb && c.out_width[i] < 8) ? (1 << (8 - c.out_width[i])) - 1 : 0;
    // Starts at half the lost range, 3 for a 5-bit channel, so that the first pixels are not all
    // rounded down. Palette output starts from 0.
    c.carry[i] = c.errmask[i] >> 1;
  }
  c.pal_diffuse = dither && (of.format_flags & YUVFMT_PALETTE);
  for (int i = 0; i < 16; ++i) {
    // Differences of rounded-down positions, so the 16 steps add up to exactly step_x and no error
    // builds up over a row.
    c.sx[i] = ((i + 1) * u->step_x) / 16 - (i * u->step_x) / 16;
    c.sy[i] = ((i + 1) * u->step_y) / 16 - (i * u->step_y) / 16;
  }
  const int16_t* k = u->coef;
  c.lg = k[YUVCONV_COEF_Y_GAIN], c.lo = k[YUVCONV_COEF_Y_OFFSET], c.ub = k[YUVCONV_COEF_U_TO_B],
  c.ug = k[YUVCONV_COEF_U_TO_G], c.uo = k[YUVCONV_COEF_U_OFFSET], c.vr = k[YUVCONV_COEF_V_TO_R],
  c.vg = k[YUVCONV_COEF_V_TO_G], c.vo = k[YUVCONV_COEF_V_OFFSET];

  // In field mode every second line is converted, and the rest of the output is dealt with by
  // yuvconv_field_rebuild at the end.
  const bool field = (rd == Rd::yuv_rgb || rd == Rd::yuv_yuv) &&
                     (u->out_kind == 7 || u->out_kind == 8 || u->out_kind == 12 || u->out_kind == 13) &&
                     yuvconv_field_mode(u, rows);
  const bool bottom = field && (u->picture_flags & YUVCONV_PIC_BOTTOM);

  // Source.
  c.s0 = src->plane[0], c.s1 = src->plane[1], c.s2 = src->plane[2];
  c.spitch = src_pitch;
  c.cspitch = yuvconv_chroma_pitch(src_pitch, u->in_pitch_shift);
  c.semi_in = yuvconv_fmt_is_semiplanar(&inf);
  c.packed444_in = yuvconv_fmt_is_packed_444(&inf);
  c.in_bytes = std::max(1, u->in_bits / 8);
  // For planar input in_bytes is the size of a sample, not of a pixel.
  if (rd == Rd::yuv_rgb || rd == Rd::yuv_yuv) c.in_bytes = u->in_bits > 8 ? 2 : 1;
  // When transposed, output columns run along source rows, so the horizontal output shift decides
  // whether source rows are averaged.
  const int out_cs_y = u->transpose ? u->out_sub_x : u->out_sub_y;
  c.avg_next = rd == Rd::yuv_yuv && out_cs_y > u->in_sub_y && wr != Wr::palette;
  c.dm = std::max(u->in_sub_y, u->out_sub_y), c.dk = std::max(u->in_sub_x, u->out_sub_x);

  // Destination.
  c.d0 = dst->plane[0], c.d1 = dst->plane[1], c.d2 = dst->plane[2];
  int64_t dp = dst_pitch;
  c.out_bytes = std::max(1, u->out_bits / 8);
  const bool yuv_planar_out = wr == Wr::yuv_from_rgb || wr == Wr::yuv_from_yuv;
  if (yuv_planar_out) c.out_bytes = u->out_bits > 8 ? 2 : 1;
  c.packed444_out = yuvconv_fmt_is_packed_444(&of);
  if (field) {
    if (bottom) {
      // The bottom field starts one line down. These offsets use the plain pitches, so they must
      // come before the pitches are doubled below.
      c.s0 += src_pitch, c.s1 += c.cspitch, c.s2 += c.cspitch;
      c.d0 += dst_pitch;
      if (yuv_planar_out) {
        c.d1 += yuvconv_chroma_pitch(dst_pitch, u->out_pitch_shift), c.d2 += yuvconv_chroma_pitch(dst_pitch, u->out_pitch_shift);
      } else if (!c.packed444_out && (wr == Wr::packed_from_yuv)) {
        // In packed 4:2:2 the U and V pointers lie in the same row as Y, so they move by a full
        // line.
        c.d1 += dst_pitch, c.d2 += dst_pitch;
      }
    }
    c.spitch *= 2, c.cspitch *= 2, dp *= 2;
    c.rows = rows >> 1;
  }
  // Uses c.rows after the halving for field mode, so it counts field lines there. The averaging
  // code relies on it to avoid reading past the last chroma row.
  c.last_src_row = (int64_t(c.rows - 1) * u->step_y) / 16;
  const int64_t bits = u->out_bits;
  // When mirrored, writing starts at the pixel in the low bits of the first byte and moves left:
  // at 4 bits the positions are 4, 0, -4, and the last one falls in the byte before.
  c.start_bit = (u->mirror && bits < 8) ? 8 - bits : 0;
  const int64_t pixel_bits = u->mirror ? -bits : bits;
  // Steps are in bits so that pixels below 8 bits work too. When transposed, the next pixel of a
  // source row goes one output line down.
  c.px_bits = u->transpose ? dp * 8 : pixel_bits;
  c.row_bits = u->transpose ? pixel_bits : dp * 8;
  const int64_t cs = int64_t(c.out_bytes) * (yuvconv_fmt_is_semiplanar(&of) ? 2 : 1) * (u->mirror ? -1 : 1);
  // Taken from dp, which is already doubled in field mode, so chroma skips lines just as luma
  // does.
  const int64_t cdp = yuvconv_chroma_pitch(dp, u->out_pitch_shift);
  c.chroma_out = u->out_sub_x <= 2 && u->out_sub_y <= 2;
  if (u->transpose) {
    c.c_px = cdp, c.c_row = cs, c.c_sub_px = u->out_sub_y, c.c_sub_row = u->out_sub_x;
  } else {
    c.c_px = cs, c.c_row = cdp, c.c_sub_px = u->out_sub_x, c.c_sub_row = u->out_sub_y;
  }
  c.pair_step = u->mirror ? -4 : 4;
  c.packed_row = dp;

  // The fast paths are tested once the whole context is filled in, because their conditions read
  // masks, steps and carries from it. Calls that fit neither take the general loop.
  if (takesRgbBytes(c, rd, wr)) {
    using Fn = void (*)(Ctx&);
    static constexpr Fn kFast[2][3] = {{yuvToRgbBytes<3, 0>, yuvToRgbBytes<3, 1>, yuvToRgbBytes<3, 2>},
                                       {yuvToRgbBytes<4, 0>, yuvToRgbBytes<4, 1>, yuvToRgbBytes<4, 2>}};
    kFast[u->out_bits == 32][u->in_sub_x](c);
  } else if (takesDepthRows(c, rd, wr)) {
    depthRows(c);
  } else switch (rd) {
    case Rd::palette: dispatchWriter<Rd::palette>(c, wr); break;
    case Rd::rgb: dispatchWriter<Rd::rgb>(c, wr); break;
    case Rd::yuv_rgb: dispatchWriter<Rd::yuv_rgb>(c, wr); break;
    case Rd::packed_rgb: dispatchWriter<Rd::packed_rgb>(c, wr); break;
    case Rd::yuv_yuv: dispatchWriter<Rd::yuv_yuv>(c, wr); break;
  }

  if (field) {
    const int32_t converted = rows >> 1;
    if (wr == Wr::rgb || wr == Wr::packed_from_yuv) {
      // Packed 4:2:2 rows are counted in whole groups of 4 bytes: a width of 5 gives 12 bytes.
      const int64_t row_bytes = wr == Wr::rgb || c.packed444_out ? int64_t(width) * c.out_bytes : 4 * ((int64_t(width) + 1) / 2);
      // Packed 4:2:2 rows start at whichever byte of the first group comes first.
      uint8_t* base = (wr == Wr::packed_from_yuv && !c.packed444_out)
                          ? std::min({dst->plane[0], dst->plane[1], dst->plane[2]})
                          : dst->plane[0];
      yuvconv_field_rebuild(base, dst_pitch, row_bytes, converted, rows, bottom, 1, false);
    } else if (wr == Wr::yuv_from_yuv) {
      yuvconv_field_rebuild(dst->plane[0], dst_pitch, int64_t(width) * c.out_bytes, converted, rows, bottom,
                            c.out_bytes, false);
      if (c.chroma_out) {
        const int32_t crows = (rows + (1 << u->out_sub_y) - 1) >> u->out_sub_y;
        // Rounded up like the full count: 10 rows with 5 converted give 5 chroma rows, of which 3
        // are converted, at a vertical shift of 1.
        const int32_t cconv = (converted + (1 << u->out_sub_y) - 1) >> u->out_sub_y;
        const int64_t cw = (int64_t(width) + (1 << u->out_sub_x) - 1) >> u->out_sub_x;
        const int64_t cpitch = yuvconv_chroma_pitch(dst_pitch, u->out_pitch_shift);
        if (yuvconv_fmt_is_semiplanar(&of)) {
          // U and V share one plane, so it is handled once, from whichever pointer comes first,
          // with rows twice as long. Two calls would cover the same bytes twice.
          yuvconv_field_rebuild(std::min(dst->plane[1], dst->plane[2]), cpitch, 2 * cw * c.out_bytes, cconv, crows,
                                bottom, c.out_bytes, false);
        } else {
          yuvconv_field_rebuild(dst->plane[1], cpitch, cw * c.out_bytes, cconv, crows, bottom, c.out_bytes, false);
          yuvconv_field_rebuild(dst->plane[2], cpitch, cw * c.out_bytes, cconv, crows, bottom, c.out_bytes, false);
        }
      }
    }
  }
}
