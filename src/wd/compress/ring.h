#pragma once
// The byte ring shared by the winstation driver's output path and the
// version 1 and 2 coders. Indices count up without wrapping; a position is
// an index taken modulo the size. Also the forward copy that every coder
// uses inside its ring.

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

}  // namespace wdcopy

// Copies `len` bytes as a forward byte loop would: where the source lies
// shortly behind the destination, its bytes repeat.
inline void WdForwardCopy(uint8_t* dst, const uint8_t* src, uint32_t len) {
  uintptr_t d = reinterpret_cast<uintptr_t>(dst), s = reinterpret_cast<uintptr_t>(src);
  uintptr_t apart = d > s ? d - s : s - d;
  if (len >= 16 && apart >= 16) {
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
namespace wdcopy {
// 16 bytes from 16 - len on: the first len of them set.
inline constexpr uint8_t kShortKeep[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
}  // namespace wdcopy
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
