// The residual block reader: coeff_token, levels, total_zeros and
// run_before by lookups built at compile time from the standard's codes.
#include "h264/cavlc/cavlc_block.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "h264/cavlc/cavlc_codes.h"
#include "h264/dsp/dsp.h"

const int32_t h264d_cavlc_unit_mul[64] = {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
                                          64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
                                          64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
                                          64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64};

namespace {

// coeff_token: {length (0: no code), TotalCoeff, TrailingOnes}.
struct Code {
  uint8_t length;
  uint8_t value;
  uint8_t ones;
  uint8_t unused;
};

// {length (0: no code), value}: total_zeros and run_before.
struct ShortCode {
  uint8_t length;
  uint8_t value;
};

// A prefix code looked up by its leading zeros (clamped to Rows - 1) and
// the Rest bits after the first one: one lookup resolves any code whose
// ones are followed by at most Rest bits. A code of zeros only stands for
// every longer run of zeros.
template <int Rows, int Rest>
struct ByZeros {
  static constexpr int kWidth = 1 << Rest;
  Code at[Rows * kWidth] = {};  // [zeros][bits]
  constexpr void put(H264DecVlcCode c, Code code) {
    int zeros = 0;
    while (zeros < c.length && !((c.bits >> (c.length - 1 - zeros)) & 1)) ++zeros;
    if (zeros == c.length) {
      for (int z = zeros; z < Rows; ++z)
        for (int k = 0; k < kWidth; ++k) at[z * kWidth + k] = code;
      return;
    }
    const int rest = c.length - zeros - 1;
    if (rest > Rest || zeros >= Rows - 1) throw "a code the lookup's shape cannot hold";
    const int suffix = c.bits & ((1 << rest) - 1);
    for (int k = 0; k < (1 << (Rest - rest)); ++k)
      at[zeros * kWidth + ((suffix << (Rest - rest)) | k)] = code;
  }
  // The entry for the next bits v (first most significant, at least 57 the stream's).
  const Code& look(uint64_t v) const {
    int z = __builtin_clzll(v | 1);
    z = z < Rows - 1 ? z : Rows - 1;
    return at[z * kWidth + static_cast<int>((v << z << 1) >> (64 - Rest))];
  }
};

// coeff_token: classes 0-2 and chroma DC by their zeros (at most 15 before
// a one, then at most three bits). Class 3 (nC 8 and up, a 6-bit fixed
// code) has no longer code than the eight-bit lookup below holds: its row
// stays empty.
constexpr int kChromaClass = 4;
struct TokenTables {
  ByZeros<17, 3> vlc[5] = {};
  constexpr TokenTables() {
    for (int cls = 0; cls < 5; ++cls)
      for (int t = 0; t <= 16; ++t)
        for (int o = 0; o < 4; ++o) {
          const H264DecVlcCode c = h264d_coeff_token_codes[cls][t][o];
          if (c.length == 0 || cls == 3) continue;
          vlc[cls].put(c, Code{c.length, static_cast<uint8_t>(t), static_cast<uint8_t>(o), 0});
        }
  }
};
constexpr TokenTables kTokens;

// The tokens of at most eight bits by the next eight bits [class]; length 0
// for a longer code or none. Most tokens are short: one lookup without
// counting zeros, whose result the block's next reads wait on.
constexpr auto kShortTokens = [] {
  std::array<std::array<Code, 256>, 5> t{};
  for (int cls = 0; cls < 5; ++cls)
    for (int n = 0; n <= 16; ++n)
      for (int o = 0; o < 4; ++o) {
        const H264DecVlcCode c = h264d_coeff_token_codes[cls][n][o];
        if (c.length > 8 && cls == kChromaClass) throw "a chroma DC code of more than eight bits";
        if (c.length == 0 || c.length > 8) continue;
        for (int k = 0; k < (1 << (8 - c.length)); ++k)
          t[cls][(c.bits << (8 - c.length)) | k] =
              Code{c.length, static_cast<uint8_t>(n), static_cast<uint8_t>(o), 0};
      }
  return t;
}();

// The class of nC (as a byte: -1 the chroma DC block).
constexpr std::array<uint8_t, 256> kClassOfNc = [] {
  std::array<uint8_t, 256> t{};
  for (int n = 0; n < 256; ++n) t[n] = n < 2 ? 0 : n < 4 ? 1 : n < 8 ? 2 : n == 255 ? kChromaClass : 3;
  return t;
}();

// total_zeros of 4x4 blocks [TotalCoeff] by the next bits: nine for
// TotalCoeff 1, six for the others (their longest codes), all rows in one
// array from kTzStart[TotalCoeff]. One lookup without counting zeros.
constexpr int kTzBits(int total) { return total == 1 ? 9 : 6; }
constexpr std::array<uint16_t, 16> kTzStart = [] {
  std::array<uint16_t, 16> t{};
  int at = 0;
  for (int total = 1; total < 16; ++total) {
    t[total] = static_cast<uint16_t>(at);
    at += 1 << kTzBits(total);
  }
  return t;
}();
constexpr auto kTzDirect = [] {
  std::array<ShortCode, 512 + 14 * 64> t{};
  for (int total = 1; total < 16; ++total) {
    const int bits = kTzBits(total);
    for (int v = 0; v < 16; ++v) {
      const H264DecVlcCode c = h264d_total_zeros_codes[total][v];
      if (c.length == 0) continue;
      if (c.length > bits) throw "a total_zeros code longer than its row";
      for (int k = 0; k < (1 << (bits - c.length)); ++k)
        t[kTzStart[total] + ((c.bits << (bits - c.length)) | k)] =
            ShortCode{static_cast<uint8_t>(c.length), static_cast<uint8_t>(v)};
    }
  }
  return t;
}();

// total_zeros of the chroma DC block [TotalCoeff][the next three bits].
constexpr auto kTotalZerosDc = [] {
  std::array<std::array<ShortCode, 8>, 4> t{};
  for (int row = 1; row < 4; ++row)
    for (int v = 0; v < 4; ++v) {
      const H264DecVlcCode c = h264d_total_zeros_dc_codes[row][v];
      if (c.length == 0) continue;
      for (int k = 0; k < (1 << (3 - c.length)); ++k)
        t[row][(c.bits << (3 - c.length)) | k] = ShortCode{c.length, static_cast<uint8_t>(v)};
    }
  return t;
}();

// run_before [zerosLeft][the next four bits]: rows 7 and up are the
// standard's row for more than six, so that zerosLeft indexes without a
// clamp (it stays below 16 in a block of 16). zerosLeft 0 reads no bits and
// a run of 0; kLongRun marks the codes of four zeros and more (runs of 8
// and up), read by their zeros.
constexpr uint8_t kLongRun = 0xFF;
constexpr auto kRunBefore = [] {
  std::array<std::array<ShortCode, 16>, 16> t{};
  for (int zl = 1; zl < 16; ++zl) {
    const int row = zl < 7 ? zl : 7;
    for (int v = 0; v < 15; ++v) {
      const H264DecVlcCode c = h264d_run_before_codes[row][v];
      if (c.length == 0 || c.length > 4) continue;
      for (int k = 0; k < (1 << (4 - c.length)); ++k)
        t[zl][(c.bits << (4 - c.length)) | k] = ShortCode{static_cast<uint8_t>(c.length), static_cast<uint8_t>(v)};
    }
    if (row == 7) t[zl][0] = ShortCode{0, kLongRun};
  }
  return t;
}();

// Levels of eight bits or fewer by suffixLength (0-6) and the next eight
// bits, without the first level's bump after fewer than three trailing
// ones: the signed level, the code's length (0 for a longer code) and the
// suffixLength after it. The rest of a block's levels then cost a lookup
// each instead of counting zeros and sums.
struct LevelCode {
  int16_t level;
  uint8_t length;
  uint8_t next;
};
constexpr auto kShortLevels = [] {
  std::array<std::array<LevelCode, 256>, 7> t{};
  for (int sl = 0; sl < 7; ++sl)
    for (int bits = 0; bits < 256; ++bits) {
      int z = 0;
      while (z < 8 && !((bits >> (7 - z)) & 1)) ++z;
      const int length = z + 1 + sl;
      if (z >= 8 || length > 8) continue;
      const int suffix = (bits >> (8 - length)) & ((1 << sl) - 1);
      const int code = (z << sl) + suffix;
      const int magnitude = (code + 2) >> 1;
      int next = sl == 0 ? 1 : sl;
      if (next < 6 && magnitude > (3 << (next - 1))) ++next;
      t[sl][bits] = LevelCode{static_cast<int16_t>(code & 1 ? -magnitude : magnitude), static_cast<uint8_t>(length),
                              static_cast<uint8_t>(next)};
    }
  return t;
}();

// The trailing ones' levels by their three sign bits (a fourth to make a
// row of 16 bytes).
constexpr auto kOnesSigns = [] {
  std::array<std::array<int32_t, 4>, 8> t{};
  for (int bits = 0; bits < 8; ++bits)
    for (int j = 0; j < 3; ++j) t[bits][j] = (bits >> (2 - j)) & 1 ? -1 : 1;
  return t;
}();

inline int leadingZeros(uint64_t v) { return v ? __builtin_clzll(v) : 64; }

inline uint32_t readBits(H264DecCavlcBits& r, int n) { return n == 0 ? 0 : h264d_cavlc_bits(&r, n); }

struct LongLevel {
  int32_t code;  // -1: a prefix beyond 25 zeros (no level this reader keeps within 32 bits)
  uint64_t at;
};

// A level code of a prefix of 14 zeros or more (escapes). The block's
// reader stays in registers: it comes and goes by value.
__attribute__((noinline)) LongLevel longLevel(H264DecCavlcBits r, int suffix_length) {
  const int prefix = leadingZeros(h264d_cavlc_peek(&r));
  if (prefix > 25) return {-1, r.at};
  r.at += static_cast<uint32_t>(prefix + 1);
  int32_t code;
  if (prefix < 14) {
    code = (prefix << suffix_length) + static_cast<int32_t>(readBits(r, suffix_length));
  } else if (prefix == 14) {
    code = suffix_length == 0 ? 14 + static_cast<int32_t>(readBits(r, 4))
                              : (14 << suffix_length) + static_cast<int32_t>(readBits(r, suffix_length));
  } else {
    code = (15 << suffix_length) + static_cast<int32_t>(readBits(r, prefix - 3));
    if (suffix_length == 0) code += 15;
    if (prefix >= 16) code += (1 << (prefix - 3)) - 4096;
  }
  return {code, r.at};
}

// Max: 4 (chroma DC), 15 or 16 coefficients; Fill: the coefficients
// cleared first, -1 for zero_count; Cls: kChromaClass, or -1 for the class
// of nc.
// The most a block's codes take, with the look at its last code: 16
// levels of at most 48 bits and the rest, in bytes, rounded up.
constexpr uint64_t kBlockBytes = 128;

// Near: the payload may end within kBlockBytes of the block's start, so
// that every look is checked against its end.
template <bool Near>
inline uint64_t look(const H264DecCavlcBits& r) {
  if constexpr (Near) {
    return h264d_cavlc_peek(&r);
  } else {
    uint64_t w;
    std::memcpy(&w, reinterpret_cast<const void*>(static_cast<uintptr_t>(r.at >> 3)), 8);
    return __builtin_bswap64(w) << (r.at & 7);
  }
}

template <int Max, int Fill, int Cls, bool Near, class Coef>
__attribute__((always_inline)) inline int readBlockAt(H264DecCavlcBits& r, int nc, const uint8_t* scan,
                                                      const int32_t* mul, Coef* coef, int zero_count,
                                                      int* last) {
  // coeff_token
  uint64_t v = look<Near>(r);
  Code tok;
  if constexpr (Cls == kChromaClass) {
    tok = kShortTokens[Cls][v >> 56];  // every chroma DC code has eight bits at most
  } else {
    const int cls = kClassOfNc[static_cast<uint8_t>(nc)];
    tok = kShortTokens[cls][v >> 56];
    if (__builtin_expect(tok.length == 0, 0))
      tok = kTokens.vlc[cls].look(v);  // nine bits or more, or no code
  }
  if (__builtin_expect(tok.length == 0, 0)) return -1;
  const int total = tok.value, ones = tok.ones;
  if (total == 0 || (Max < 16 && total > Max)) {
    r.at += tok.length;
    return total == 0 ? 0 : -1;
  }

  // v is the last look, used the bits of it taken. Without levels beyond
  // the trailing ones the token's look serves up to the last run_before
  // (at most 16 + 3 + 9 + 2 x 11 bits); a block with levels looks again
  // after them, and that look serves total_zeros and every run_before (at
  // most 9 + 46 bits).
  uint32_t used = tok.length;
  int32_t level[16];
  // Trailing ones' signs: the three bits taken whatever their number, one
  // row copied for all three.
  std::memcpy(level, kOnesSigns[(v << used) >> 61].data(), sizeof(kOnesSigns[0]));
  used += static_cast<uint32_t>(ones);
  if (ones < total) {
    r.at += used;
    int suffix_length = total > 10 && ones < 3 ? 1 : 0;
    // One level by its prefix and suffix; false for a code no level has.
    auto counted = [&](int i, int32_t bump) __attribute__((always_inline)) {
      int32_t code;
      const int z = leadingZeros(v);
      if (__builtin_expect(z < 14, 1)) {
        // Prefix, its one and the suffix are within the look.
        const uint32_t rest = static_cast<uint32_t>((v << z << 1) >> 32);
        code = (z << suffix_length) + static_cast<int32_t>((uint64_t{rest} << suffix_length) >> 32);
        r.at += static_cast<uint32_t>(z + 1 + suffix_length);
      } else {
        const LongLevel l = longLevel(r, suffix_length);
        r.at = l.at;
        code = l.code;
        if (code < 0) return false;
      }
      code += bump;
      // The sign is the code's low bit, which no branch predicts: taken by arithmetic.
      const int32_t magnitude = (code + 2) >> 1, negative = -(code & 1);
      level[i] = (magnitude ^ negative) - negative;
      suffix_length += suffix_length == 0;
      suffix_length += (suffix_length < 6) & (magnitude > (3 << (suffix_length - 1)));
      return true;
    };
    int i = ones;
    if (ones < 3) {
      // The first level after fewer than three ones is not +-1: its code is bumped by 2.
      v = look<Near>(r);
      if (!counted(i, 2)) return -1;
      ++i;
    }
    // Short levels come from the look while it holds eight bits more
    // (57 of its bits are the stream's): a code's length is then the only
    // wait before the next, not a load at its end.
    v = look<Near>(r);
    used = 0;
    for (; i < total; ++i) {
      if (used > 49) {
        r.at += used;
        v = look<Near>(r);
        used = 0;
      }
      const LevelCode e = kShortLevels[suffix_length][(v << used) >> 56];
      if (__builtin_expect(e.length != 0, 1)) {
        level[i] = e.level;
        used += e.length;
        suffix_length = e.next;
      } else {
        r.at += used;
        v = look<Near>(r);
        used = 0;
        if (!counted(i, 0)) return -1;
        v = look<Near>(r);
      }
    }
    r.at += used;
    v = look<Near>(r);
    used = 0;
  }

  int zeros_left = 0;
  if (total < Max) {
    const uint64_t w = v << used;
    ShortCode s;
    if constexpr (Max == 4)
      s = kTotalZerosDc[total][w >> 61];
    else
      s = kTzDirect[kTzStart[total] + (w >> (64 - kTzBits(total)))];
    if (__builtin_expect(s.length == 0, 0)) {
      r.at += used;
      return -1;
    }
    used += s.length;
    zeros_left = s.value;
    if (Max == 15 && total + zeros_left > 15) {
      r.at += used;
      return -1;
    }
  }

  if constexpr (Fill > 0)
    std::memset(coef, 0, Fill * sizeof(Coef));
  else if constexpr (Fill < 0)
    if (zero_count > 0) std::memset(coef, 0, size_t(zero_count) * sizeof(Coef));
  int k = total + zeros_left - 1;
  *last = k;
  auto put = [&](int index, int32_t value) {
    const int p = scan[index];
    // 64-bit product: a crafted level times a large multiplier stays defined.
    coef[p] = h264d_store_coef<Coef>((int64_t{value} * mul[p] + 32) >> 6);
  };
  put(k, level[0]);
  // run_before: no more than 42 bits of short codes in a block, and a long
  // code (at most 11 bits) only once.
  for (int i = 1; i < total; ++i) {
    const uint64_t w = v << used;
    const ShortCode s = kRunBefore[zeros_left][w >> 60];
    int run = s.value;
    int length = s.length;
    if (__builtin_expect(run == kLongRun, 0)) {
      const int z = leadingZeros(w);
      if (z > 10) {
        r.at += used;
        return -1;
      }
      run = z + 4;
      length = z + 1;
      if (run > zeros_left) {
        r.at += used + static_cast<uint32_t>(length);
        return -1;
      }
    }
    used += static_cast<uint32_t>(length);
    zeros_left -= run;
    k -= run + 1;
    put(k, level[i]);
  }
  r.at += used;
  return total;
}

template <int Max, int Fill, int Cls, class Coef>
__attribute__((always_inline)) inline int readNearOrFar(H264DecCavlcBits& r, int nc, const uint8_t* scan,
                                                        const int32_t* mul, Coef* coef, int zero_count,
                                                        int* last) {
  if (__builtin_expect((r.at >> 3) + kBlockBytes <= r.limit, 1))
    return readBlockAt<Max, Fill, Cls, false>(r, nc, scan, mul, coef, zero_count, last);
  return readBlockAt<Max, Fill, Cls, true>(r, nc, scan, mul, coef, zero_count, last);
}

// The reader in registers through the block (the coefficient stores could
// otherwise be taken to reach it), back at every end.
template <int Max, int Fill, int Cls, class Coef>
__attribute__((always_inline)) inline int readBlock(H264DecCavlcBits& b, int nc, const uint8_t* scan,
                                                    const int32_t* mul, Coef* coef, int zero_count,
                                                    int* last) {
  H264DecCavlcBits r = b;
  const int n = readNearOrFar<Max, Fill, Cls>(r, nc, scan, mul, coef, zero_count, last);
  b.at = r.at;
  return n;
}

// The four interleaved parts of an 8x8 block (4:2:0 and 4:4:4 planes alike:
// the blocks' cache places given), nC of each from its neighbours' counts.
template <class Coef>
int read8x8(H264DecCavlcBits* b, uint8_t* nz, const uint8_t* at, const uint8_t* scan, const int32_t* mul,
            Coef* coef8, int* last) {
  H264DecCavlcBits r = *b;
  int total = 0, end = 0;
  for (int j = 0; j < 4; ++j) {
    const int e = at[j];
    int part_last = 0;
    const int n = readNearOrFar<16, 0, -1>(r, h264d_cavlc_nc(nz[e - 1], nz[e - 8]), scan + 16 * j, mul, coef8,
                                           0, &part_last);
    nz[e] = static_cast<uint8_t>(n < 0 ? 0 : n);
    if (n < 0) {
      b->at = r.at;
      return -1;
    }
    if (n > 0) {
      total += n;
      end = std::max(end, 4 * part_last + j);
    }
  }
  b->at = r.at;
  if (total > 0) {
    nz[at[0]] = 0x40;
    for (int j = 1; j < 4; ++j) nz[at[j]] |= 0x40;
  }
  *last = std::max(*last, end);
  return total;
}

template <int Max, int Fill, class Coef>
int readAny(H264DecBitReader* r, int nc, const uint8_t* scan, const int32_t* mul, Coef* coef, int zero_count,
            int* last) {
  H264DecCavlcBits b;
  h264d_cavlc_bits_from(&b, r);
  const int n =
      readBlock<Max, Fill, -1>(b, nc, scan, mul ? mul : h264d_cavlc_unit_mul, coef, zero_count, last);
  h264d_cavlc_bits_to(&b, r);
  return n;
}

template <class Coef>
int readAnyBlock(H264DecBitReader* r, int nc, int max_coeff, const uint8_t* scan, const int32_t* mul,
                 Coef* coef, int zero_count, int* last) {
  if (max_coeff == 4) return readAny<4, -1>(r, nc, scan, mul, coef, zero_count, last);
  if (max_coeff == 15) return readAny<15, -1>(r, nc, scan, mul, coef, zero_count, last);
  return readAny<16, -1>(r, nc, scan, mul, coef, zero_count, last);
}

}  // namespace

uint32_t h264d_bs_read_ue_full_420_8_cavlc(H264DecBitReader* r) {
  H264DecCavlcBits b;
  h264d_cavlc_bits_from(&b, r);
  const uint32_t v = h264d_cavlc_ue(&b);
  h264d_cavlc_bits_to(&b, r);
  return v;
}

#define H264D_CAVLC_BLOCK_READS(Coef)                                                                       \
  int h264d_cavlc_block16(H264DecCavlcBits* b, int nc, const uint8_t* scan, const int32_t* mul, Coef* coef, \
                          int* last) {                                                                      \
    return readBlock<16, 16, -1>(*b, nc, scan, mul, coef, 0, last);                                         \
  }                                                                                                         \
  int h264d_cavlc_block15(H264DecCavlcBits* b, int nc, const uint8_t* scan, const int32_t* mul, Coef* coef, \
                          int* last) {                                                                      \
    return readBlock<15, 16, -1>(*b, nc, scan, mul, coef, 0, last);                                         \
  }                                                                                                         \
  int h264d_cavlc_block8x8(H264DecCavlcBits* b, uint8_t* nz, const uint8_t* at, const uint8_t* scan,        \
                           const int32_t* mul, Coef* coef8, int* last) {                                    \
    return read8x8(b, nz, at, scan, mul, coef8, last);                                                      \
  }                                                                                                         \
  int h264d_cavlc_chroma_dc(H264DecCavlcBits* b, Coef* coef) {                                              \
    static constexpr uint8_t kDcScan[4] = {0, 1, 2, 3};                                                     \
    int last = 0;                                                                                           \
    return readBlock<4, 4, kChromaClass>(*b, H264D_CAVLC_CHROMA_DC, kDcScan, h264d_cavlc_unit_mul, coef, 0, \
                                         &last);                                                            \
  }                                                                                                         \
  int h264d_cavlc_read_block(H264DecBitReader* r, int nc, int max_coeff, const uint8_t* scan,               \
                             const int32_t* mul, Coef* coef, int zero_count, int* last) {                   \
    return readAnyBlock(r, nc, max_coeff, scan, mul, coef, zero_count, last);                               \
  }
H264D_CAVLC_BLOCK_READS(int16_t)
H264D_CAVLC_BLOCK_READS(int32_t)
#undef H264D_CAVLC_BLOCK_READS
