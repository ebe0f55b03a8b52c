#pragma once
// The bit reader every parser of the decoder uses: a 32-bit cache loaded a
// byte at a time, Exp-Golomb codes by table. Past the payload it reads zeros
// and never touches memory there; h264d_bs_overrun tells a parser that it
// consumed bits the payload does not have.

#include <cstdint>
#include <cstring>

#include "h264/h264d_records.h"
#include "h264/tables.h"


inline void h264d_bs_start(H264DecBitReader* r, const uint8_t* payload, const uint8_t* payload_end) {
  r->cache = 0;
  r->pos = 32;
  r->next = payload;
  r->end = payload_end + 4;
}

inline uint64_t h264d_bs_position(const H264DecBitReader* r) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(r->next)) * 8 + static_cast<uint32_t>(r->pos);
}

// True once bits beyond the payload have been consumed.
inline bool h264d_bs_overrun(const H264DecBitReader* r) {
  return h264d_bs_position(r) > static_cast<uint64_t>(reinterpret_cast<uintptr_t>(r->end)) * 8;
}

inline void h264d_bs_refill_ctl(H264DecBitReader* r) {
  if (r->pos <= 7) return;
  const uint8_t* limit = r->end - 4;
  if (limit - r->next >= 4) {
    // Four payload bytes ahead: the whole bytes consumed come in one load.
    const uint32_t bytes = static_cast<uint32_t>(r->pos) >> 3;  // 1 to 4
    uint32_t word;
    std::memcpy(&word, r->next, 4);
    word = __builtin_bswap32(word);
    r->cache = static_cast<uint32_t>((uint64_t{r->cache} << (8 * bytes)) | (word >> (32 - 8 * bytes)));
    r->next += bytes;
    r->pos -= static_cast<int32_t>(8 * bytes);
    return;
  }
  while (r->pos > 7) {
    if (r->next < limit) {
      r->cache = (r->cache << 8) | *r->next;
      ++r->next;
      r->pos -= 8;
    } else {
      // Past the payload: zeros, without reading. Whole bytes at once, so a
      // long skip costs nothing.
      uint32_t bytes = static_cast<uint32_t>(r->pos) >> 3;
      r->cache = bytes >= 4 ? 0 : r->cache << (8 * bytes);
      r->next += bytes;
      r->pos -= static_cast<int32_t>(8 * bytes);
    }
  }
}

// n from 1 to 25.
inline uint32_t h264d_bs_read_bits(H264DecBitReader* r, int n) {
  h264d_bs_refill_ctl(r);
  uint32_t v = (r->cache << r->pos) >> (32 - n);
  r->pos += n;
  return v;
}

inline uint32_t h264d_bs_read_bit(H264DecBitReader* r) { return h264d_bs_read_bits(r, 1); }

inline uint32_t h264d_bs_peek_bits(H264DecBitReader* r, int n) {
  h264d_bs_refill_ctl(r);
  return (r->cache << r->pos) >> (32 - n);
}

// Skips n bits; a skip beyond the payload stops just past its end, where
// h264d_bs_overrun sees it.
inline void h264d_bs_skip(H264DecBitReader* r, uint64_t n) {
  uint64_t here = h264d_bs_position(r);
  uint64_t stop = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(r->end)) * 8;
  if (here + n > stop) n = stop > here ? stop - here + 1 : 1;
  while (n > 0) {
    uint32_t step = n > 24 ? 24 : static_cast<uint32_t>(n);
    h264d_bs_refill_ctl(r);
    r->pos += static_cast<int32_t>(step);
    n -= step;
  }
}

// Exp-Golomb code number of a code with at most 12 leading zeros.
inline uint32_t h264d_bs_read_ue(H264DecBitReader* r) {
  h264d_bs_refill_ctl(r);
  uint32_t bits = r->cache << r->pos;
  int len;
  if (bits >> 26)
    len = h264d_ue_length_table[bits >> 26] - 12;
  else
    len = h264d_ue_length_table[(bits << 6) >> 26];
  r->pos += len;
  return (bits >> (32 - len)) - 1;
}

constexpr uint32_t H264D_UE_INVALID = 0xFFFFFFFFu;

// Any code with up to 31 leading zeros; longer runs give H264D_UE_INVALID.
inline uint32_t h264d_bs_read_ue_long(H264DecBitReader* r) {
  h264d_bs_refill_ctl(r);
  uint32_t bits = r->cache << r->pos;
  if (bits >> 19) return h264d_bs_read_ue(r);
  r->pos += 13;
  h264d_bs_refill_ctl(r);
  bits = r->cache << r->pos;
  // 25 valid bits follow; more than 18 further zeros make 32 or more.
  if ((bits >> 7) == 0 || __builtin_clz(bits) > 18) {
    r->pos += 19;
    return H264D_UE_INVALID;
  }
  int zeros = 13 + __builtin_clz(bits);
  r->pos += zeros - 13 + 1;
  uint32_t info;
  if (zeros <= 25) {
    info = h264d_bs_read_bits(r, zeros);
  } else {
    uint32_t hi = h264d_bs_read_bits(r, zeros - 16);
    info = (hi << 16) | h264d_bs_read_bits(r, 16);
  }
  return ((1u << zeros) - 1) + info;
}

inline int32_t h264d_se_map(uint32_t k) {
  // (k + 1) / 2 for odd k, -k / 2 for even k, in 64 bits so 2^32 - 2 maps.
  int64_t v = (k & 1) ? (static_cast<int64_t>(k) + 1) / 2 : -(static_cast<int64_t>(k) / 2);
  return static_cast<int32_t>(v);
}

inline int32_t h264d_bs_read_se(H264DecBitReader* r) { return h264d_se_map(h264d_bs_read_ue_long(r)); }
inline int32_t h264d_bs_read_se_short(H264DecBitReader* r) { return h264d_se_map(h264d_bs_read_ue(r)); }
