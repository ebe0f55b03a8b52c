#pragma once
// The byte ring shared by the winstation driver's output path and the
// version 1 and 2 coders. Indices count up without wrapping; a position is
// an index taken modulo the size. Also the forward copy that every coder
// uses inside its ring.

#include <algorithm>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

struct WdRing {
  uint8_t* memory = nullptr;
  uint32_t size = 0;
  uint32_t mask = 0;
  uint32_t WB = 0;  // base: first byte not yet consumed / handed out
  uint32_t WR = 0;  // write index
  uint32_t WL = 0;  // write limit
};

// The first fields of an output buffer, as far as a reducer needs them.
struct WdReduceOutput {
  uint8_t* data = nullptr;
  uint16_t maxByteCount = 0;
  uint16_t byteCount = 0;
};

// Bad compressed input: the expander refuses it and leaves its ring as it was.
constexpr uint32_t kExpandFailed = 0xFFFF;

namespace wdcopy {

// Words of W bytes in order, the last one ending at the copy's end; needs
// len >= W and the source at least W bytes away from the destination. Then
// every word reads bytes that are already final, so the result is the byte
// loop's (a source behind the destination repeats bytes).
template <uint32_t W>
inline void words(uint8_t* dst, const uint8_t* src, uint32_t len) {
  uint8_t word[W];
  for (uint32_t k = 0; k + W < len; k += W) {
    std::memcpy(&word, src + k, W);
    std::memcpy(dst + k, &word, W);
  }
  std::memcpy(&word, src + len - W, W);
  std::memcpy(dst + len - W, &word, W);
}

// `len` bytes from a source at least `len` away, or the byte loop below 4.
inline void apart(uint8_t* dst, const uint8_t* src, uint32_t len) {
  if (len >= 16)
    words<16>(dst, src, len);
  else if (len >= 8)
    words<8>(dst, src, len);
  else if (len >= 4)
    words<4>(dst, src, len);
  else
    for (uint32_t k = 0; k < len; ++k) dst[k] = src[k];
}

// 16 bytes from 16 - len on: the first len of them set.
inline constexpr uint8_t kShortKeep[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

}  // namespace wdcopy

// Copies `len` bytes as a forward byte loop would: where the source lies
// shortly behind the destination, its bytes repeat. Such a run is copied in
// doubling steps, each starting a whole number of periods in, so that every
// step reads only bytes already final.
inline void WdForwardCopy(uint8_t* dst, const uint8_t* src, uint32_t len) {
  uintptr_t d = reinterpret_cast<uintptr_t>(dst), s = reinterpret_cast<uintptr_t>(src);
  uintptr_t apart = d > s ? d - s : s - d;
  if (d > s && apart < 16 && apart < len) {
    for (uint32_t k = 0; k < len;) {
      uint32_t c = std::min(uint32_t(apart) + k, len - k);
      wdcopy::apart(dst + k, src, c);
      k += c;
    }
  } else if (len >= 16 && apart >= 16) {
    wdcopy::words<16>(dst, src, len);
  } else if (len >= 8 && apart >= 8) {
    wdcopy::words<8>(dst, src, len);
  } else if (len >= 4 && apart >= 4) {
    wdcopy::words<4>(dst, src, len);
  } else {
    for (uint32_t k = 0; k < len; ++k) dst[k] = src[k];
  }
}

// Copies `len` bytes (at most 16) whose source the copy does not overwrite
// before reading it (a source ahead, or at least `len` behind), as one
// 16-byte word: the bytes past the copy are written back as they were, so
// both ends need 16 bytes of the caller's memory after them. Short tokens
// take this road without a branch on their length.
inline void WdShortCopy(uint8_t* dst, const uint8_t* src, uint32_t len) {
#if defined(__SSE2__)
  __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wdcopy::kShortKeep + 16 - len));
  __m128i from = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  __m128i was = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                   _mm_or_si128(_mm_and_si128(keep, from), _mm_andnot_si128(keep, was)));
#else
  std::memmove(dst, src, len);
#endif
}

namespace wdcopy {

// 17 to 64 bytes whose source the copy does not overwrite before reading
// it: four words inside the copy, the last one ending at its end, all read
// before any is written.
inline void medium(uint8_t* dst, const uint8_t* src, uint32_t len) {
  // min(16, len - 16) and min(32, len - 16) by masks: branches on them
  // would miss as often as one on the length.
  int32_t t1 = int32_t(len) - 32, t2 = int32_t(len) - 48;
  uint32_t o1 = uint32_t(16 + (t1 & (t1 >> 31))), o2 = uint32_t(32 + (t2 & (t2 >> 31))), o3 = len - 16;
  uint8_t a[16], b[16], c[16], e[16];
  std::memcpy(a, src, 16);
  std::memcpy(b, src + o1, 16);
  std::memcpy(c, src + o2, 16);
  std::memcpy(e, src + o3, 16);
  std::memcpy(dst, a, 16);
  std::memcpy(dst + o1, b, 16);
  std::memcpy(dst + o2, c, 16);
  std::memcpy(dst + o3, e, 16);
}

// 65 to 128 bytes, likewise: four words from the start, four more ending at
// the copy's end at the latest, all read before any is written.
inline void large(uint8_t* dst, const uint8_t* src, uint32_t len) {
  int32_t t = int32_t(len) - 16;
  int32_t t4 = t - 64, t5 = t - 80, t6 = t - 96;
  uint32_t o4 = uint32_t(64 + (t4 & (t4 >> 31))), o5 = uint32_t(80 + (t5 & (t5 >> 31))),
           o6 = uint32_t(96 + (t6 & (t6 >> 31))), o7 = uint32_t(t);
  uint8_t w[8][16];
  std::memcpy(w[0], src, 16);
  std::memcpy(w[1], src + 16, 16);
  std::memcpy(w[2], src + 32, 16);
  std::memcpy(w[3], src + 48, 16);
  std::memcpy(w[4], src + o4, 16);
  std::memcpy(w[5], src + o5, 16);
  std::memcpy(w[6], src + o6, 16);
  std::memcpy(w[7], src + o7, 16);
  std::memcpy(dst, w[0], 16);
  std::memcpy(dst + 16, w[1], 16);
  std::memcpy(dst + 32, w[2], 16);
  std::memcpy(dst + 48, w[3], 16);
  std::memcpy(dst + o4, w[4], 16);
  std::memcpy(dst + o5, w[5], 16);
  std::memcpy(dst + o6, w[6], 16);
  std::memcpy(dst + o7, w[7], 16);
}

// Out of line, so that a decoder's token loop keeps its values in
// registers.
[[gnu::noinline]] inline void forwardOutOfLine(uint8_t* dst, const uint8_t* src, uint32_t len) {
  WdForwardCopy(dst, src, len);
}

}  // namespace wdcopy

// A token's copy inside a coder's memory, as WdForwardCopy, quicker for
// what tokens copy: mostly short ones and runs. Both ends lie in `mem`, and
// 16 bytes after each are the caller's (WdShortCopy). By positions,
// `at - from - 1 >= len - 1` holds for a source ahead, on the position
// itself, or at least `len` behind.
inline void WdTokenCopy(uint8_t* mem, uint32_t at, uint32_t from, uint32_t len) {
  if (at - from - 1 >= len - 1) [[likely]] {
    if (len <= 16) [[likely]] {
      WdShortCopy(mem + at, mem + from, len);
      return;
    }
    if (len <= 64) {
      wdcopy::medium(mem + at, mem + from, len);
      return;
    }
    if (len <= 128) {
      wdcopy::large(mem + at, mem + from, len);
      return;
    }
  }
  wdcopy::forwardOutOfLine(mem + at, mem + from, len);
}
