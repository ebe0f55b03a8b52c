// The residual block reader: coeff_token, levels, total_zeros and
// run_before by lookups built at compile time from the standard's codes.
#include "h264/cavlc/cavlc_block.h"

#include <array>
#include <cstring>

#include "h264/cavlc/cavlc_codes.h"
#include "h264/control/bitreader.h"
#include "h264/dsp/dsp.h"

namespace {

// {length (0: no code), TotalCoeff, TrailingOnes}
struct Token {
  uint8_t length;
  uint8_t total;
  uint8_t ones;
};

// Classes 0-2 and chroma DC: by the number of leading zeros (0-15) and the
// three bits after the first one. Class 3 (a 6-bit fixed-length code): by six bits.
struct TokenTables {
  Token by_zeros[4][16][8] = {};
  Token fixed[64] = {};
  constexpr TokenTables() {
    constexpr int kSlot[5] = {0, 1, 2, -1, 3};
    for (int cls = 0; cls < 5; ++cls)
      for (int t = 0; t <= 16; ++t)
        for (int o = 0; o < 4; ++o) {
          const H264DecVlcCode c = h264d_coeff_token_codes[cls][t][o];
          if (c.length == 0) continue;
          const Token tok{c.length, static_cast<uint8_t>(t), static_cast<uint8_t>(o)};
          if (cls == 3) {
            fixed[c.bits] = tok;
            continue;
          }
          int zeros = 0;
          while (zeros < c.length && !((c.bits >> (c.length - 1 - zeros)) & 1)) ++zeros;
          if (zeros == c.length) {
            // The all-zero chroma DC code: any longer run of zeros reads as it.
            for (int z = zeros; z < 16; ++z)
              for (int k = 0; k < 8; ++k) by_zeros[kSlot[cls]][z][k] = tok;
            continue;
          }
          const int rest = c.length - zeros - 1;  // bits after the first one, at most 3
          const int suffix = c.bits & ((1 << rest) - 1);
          for (int k = 0; k < (1 << (3 - rest)); ++k) by_zeros[kSlot[cls]][zeros][(suffix << (3 - rest)) | k] = tok;
        }
  }
};
constexpr TokenTables kTokens;

// {length, value} by the next 9 bits (total_zeros of 4x4 blocks) or 3 bits
// (chroma DC, run_before for zerosLeft up to 6).
struct Short {
  uint8_t length;
  uint8_t value;
};

template <int Bits, int Rows, int Cols>
constexpr std::array<std::array<Short, 1 << Bits>, Rows> makeShort(const H264DecVlcCode (&codes)[Rows][Cols]) {
  std::array<std::array<Short, 1 << Bits>, Rows> t{};
  for (int row = 0; row < Rows; ++row)
    for (int v = 0; v < Cols; ++v) {
      const H264DecVlcCode c = codes[row][v];
      if (c.length == 0 || c.length > Bits) continue;
      for (int k = 0; k < (1 << (Bits - c.length)); ++k)
        t[row][(c.bits << (Bits - c.length)) | k] = Short{c.length, static_cast<uint8_t>(v)};
    }
  return t;
}
constexpr auto kTotalZeros = makeShort<9>(h264d_total_zeros_codes);
constexpr auto kTotalZerosDc = makeShort<3>(h264d_total_zeros_dc_codes);
constexpr auto kRunBefore = makeShort<3>(h264d_run_before_codes);

// The block is read through one bit address instead of the reader's cache:
// each look loads the eight bytes at it, so the loops take no refill (whose
// being due follows the codes' lengths, which no predictor foresees). Past
// the payload it reads zeros and never touches memory there, as the reader.
struct Look {
  uint64_t at;     // byte address * 8 + bit
  uint64_t limit;  // byte address of the payload's end

  explicit Look(const H264DecBitReader* r)
      // The cache holds the four bytes before next.
      : at((uint64_t{reinterpret_cast<uintptr_t>(r->next)} - 4) * 8 + static_cast<uint32_t>(r->pos)),
        limit(uint64_t{reinterpret_cast<uintptr_t>(r->end)} - 4) {}

  uint64_t word(uint64_t byte) const {
    uint64_t w = 0;
    if (byte + 8 <= limit) {
      std::memcpy(&w, reinterpret_cast<const void*>(static_cast<uintptr_t>(byte)), 8);
      return __builtin_bswap64(w);
    }
    for (uint64_t k = 0; k < 8; ++k)
      w = (w << 8) | (byte + k < limit ? *reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(byte + k)) : 0u);
    return w;
  }
  // The next 32 bits, most significant first.
  uint32_t peek() const { return static_cast<uint32_t>((word(at >> 3) << (at & 7)) >> 32); }

  // Back into the reader: the four bytes before next in the cache, the bit
  // within the first of them in pos.
  void store(H264DecBitReader* r) const {
    const uint64_t byte = at >> 3;
    r->cache = static_cast<uint32_t>(word(byte) >> 32);
    r->pos = static_cast<int32_t>(at & 7);
    r->next = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(byte + 4));
  }
};

inline int leadingZeros(uint32_t v) { return v ? __builtin_clz(v) : 32; }

// level_prefix: leading zeros before a one, up to 25 (a longer run is no
// level this reader keeps within 32 bits); -1 beyond.
inline int levelPrefix(Look& r) {
  const int z = leadingZeros(r.peek());
  if (z > 25) return -1;
  r.at += z + 1;
  return z;
}

inline uint32_t readBits(Look& r, int n) {
  if (n == 0) return 0;
  const uint32_t v = r.peek() >> (32 - n);
  r.at += n;
  return v;
}

template <class Coef>
int readBlock(Look& r, int nc, int max_coeff, const uint8_t* scan, const int32_t* mul, Coef* coef,
              int zero_count, int* last) {
  // coeff_token
  uint32_t v = r.peek();
  Token tok;
  if (nc >= 8) {
    tok = kTokens.fixed[v >> 26];
  } else {
    const int cls = nc < 0 ? 3 : nc < 2 ? 0 : nc < 4 ? 1 : 2;
    int zeros = leadingZeros(v);
    if (nc < 0 && zeros > 7) zeros = 7;  // the all-zero chroma DC code
    if (zeros > 15) return -1;
    tok = kTokens.by_zeros[cls][zeros][(v << (zeros + 1)) >> 29];
  }
  if (tok.length == 0) return -1;
  r.at += tok.length;
  const int total = tok.total, ones = tok.ones;
  if (total == 0) return 0;
  if (total > max_coeff) return -1;

  int level[16];
  v = r.peek();
  for (int i = 0; i < ones; ++i) level[i] = 1 - 2 * static_cast<int>((v >> (31 - i)) & 1);
  r.at += ones;
  int suffix_length = total > 10 && ones < 3 ? 1 : 0;
  for (int i = ones; i < total; ++i) {
    int32_t code;
    v = r.peek();
    const int z = leadingZeros(v);
    if (z < 14) {
      // The common code: prefix, its one and the suffix are within the 32
      // bits of a look, so one look serves them all.
      const uint32_t rest = v << (z + 1);
      code = (z << suffix_length) + static_cast<int32_t>((uint64_t{rest} << suffix_length) >> 32);
      r.at += z + 1 + suffix_length;
    } else if (const int prefix = levelPrefix(r); prefix < 0) {
      return -1;
    } else if (prefix < 14) {
      code = (prefix << suffix_length) + static_cast<int32_t>(readBits(r, suffix_length));
    } else if (prefix == 14) {
      code = suffix_length == 0 ? 14 + static_cast<int32_t>(readBits(r, 4))
                                : (14 << suffix_length) + static_cast<int32_t>(readBits(r, suffix_length));
    } else {
      code = (15 << suffix_length) + static_cast<int32_t>(readBits(r, prefix - 3));
      if (suffix_length == 0) code += 15;
      if (prefix >= 16) code += (1 << (prefix - 3)) - 4096;
    }
    if (i == ones && ones < 3) code += 2;
    // The sign is the code's low bit, which no branch predicts: taken by arithmetic.
    const int32_t magnitude = (code + 2) >> 1, negative = -(code & 1);
    level[i] = (magnitude ^ negative) - negative;
    suffix_length += suffix_length == 0;
    suffix_length += (suffix_length < 6) & (magnitude > (3 << (suffix_length - 1)));
  }

  int zeros_left = 0;
  if (total < max_coeff) {
    v = r.peek();
    const Short s = max_coeff == 4 ? kTotalZerosDc[total][v >> 29] : kTotalZeros[total][v >> 23];
    if (s.length == 0) return -1;
    r.at += s.length;
    zeros_left = s.value;
    if (total + zeros_left > max_coeff) return -1;
  }

  if (zero_count > 0) std::fill(coef, coef + zero_count, Coef{0});
  int k = total + zeros_left - 1;
  *last = k;
  auto put = [&](int index, int32_t value) {
    const int p = scan[index];
    // 64-bit product: a crafted level times a large multiplier stays defined.
    const int64_t x = mul ? (int64_t{value} * mul[p] + 32) >> 6 : int64_t{value};
    coef[p] = h264d_store_coef<Coef>(x);
  };
  put(k, level[0]);
  // run_before codes are at most 11 bits: one look serves until 14 bits of
  // it are used.
  v = zeros_left > 0 ? r.peek() : 0;
  int used = 0;
  for (int i = 1; i < total; ++i) {
    int run = 0;
    if (zeros_left > 0) {
      if (used > 14) {
        r.at += used;
        used = 0;
        v = r.peek();
      }
      const uint32_t w = v << used;
      if (zeros_left <= 6) {
        const Short s = kRunBefore[zeros_left][w >> 29];
        used += s.length;
        run = s.value;
      } else if (w >> 29) {
        run = 7 - static_cast<int>(w >> 29);
        used += 3;
      } else {
        const int z = leadingZeros(w);
        if (z > 10) {
          r.at += used;
          return -1;
        }
        run = z + 4;
        used += z + 1;
      }
      if (run > zeros_left) {
        r.at += used;
        return -1;
      }
      zeros_left -= run;
    }
    k -= run + 1;
    put(k, level[i]);
  }
  r.at += used;
  return total;
}

}  // namespace

uint32_t h264d_bs_read_ue_full_420_8_cavlc(H264DecBitReader* r) { return h264d_bs_read_ue_long(r); }

int h264d_cavlc_read_block(H264DecBitReader* r, int nc, int max_coeff, const uint8_t* scan, const int32_t* mul,
                           int16_t* coef, int zero_count, int* last) {
  Look look(r);
  const int n = readBlock(look, nc, max_coeff, scan, mul, coef, zero_count, last);
  look.store(r);
  return n;
}

int h264d_cavlc_read_block(H264DecBitReader* r, int nc, int max_coeff, const uint8_t* scan, const int32_t* mul,
                           int32_t* coef, int zero_count, int* last) {
  Look look(r);
  const int n = readBlock(look, nc, max_coeff, scan, mul, coef, zero_count, last);
  look.store(r);
  return n;
}
