// Block transfers, fills and lines. The row kernels are generated per ROP3
// code (rop3.h) and per pattern kind into one dispatch table filled once.

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define GA_BLIT_WIDE 1
#endif

#include "graphics/graph.h"
#include "graphics/graph_internal.h"
#include "graphics/rop3.h"

namespace graphics {
int32_t convertPixels(HGDC gdc, GBitmap* dest, int32_t x, int32_t y, int32_t width, int32_t height, int32_t sx,
                      int32_t sy, const void* bits, uint32_t format, int32_t stride, const uint32_t* colours,
                      bool markDirty);

namespace {

enum PatternKind { kNoPattern = 0, kSolidPattern = 1, kRowPattern = 2 };

void moveWords(uint32_t* d, const uint32_t* s, int n);

using RowFn = void (*)(uint32_t* __restrict d, const uint32_t* __restrict s, const uint32_t* __restrict p,
                       uint32_t pw, int n, uint32_t lm, uint32_t rm);

template <uint32_t Code, int Kind>
void rowKernel(uint32_t* __restrict d, const uint32_t* __restrict s, const uint32_t* __restrict p, uint32_t pw,
               int n, uint32_t lm, uint32_t rm) {
  auto f = [&](int i) -> uint32_t {
    uint32_t sv = 0, pv = pw;
    if constexpr (ropUsesSource(Code)) sv = s[i];
    if constexpr (Kind == kRowPattern) pv = p[i];
    return rop3Word<Code>(sv, d[i], pv);
  };
  if (n == 1) {
    d[0] = (d[0] & ~lm) | (f(0) & lm);
    return;
  }
  // The edge words are merged up front so that the loop runs over the whole
  // row from its aligned start.
  const uint32_t first = (d[0] & ~lm) | (f(0) & lm);
  const uint32_t last = (d[n - 1] & ~rm) | (f(n - 1) & rm);
  if constexpr (Code == 0xCC) {
    moveWords(d, s, n);
  } else {
    for (int i = 0; i < n; ++i) d[i] = f(i);
  }
  d[0] = first;
  d[n - 1] = last;
}

struct RopTable {
  RowFn fn[256][3];
};

template <size_t... I>
constexpr RopTable makeTable(std::index_sequence<I...>) {
  RopTable t{};
  ((t.fn[I][kNoPattern] = &rowKernel<uint32_t(I), kNoPattern>,
    t.fn[I][kSolidPattern] = &rowKernel<uint32_t(I), kSolidPattern>,
    t.fn[I][kRowPattern] = &rowKernel<uint32_t(I), kRowPattern>),
   ...);
  return t;
}

constexpr RopTable kRops = makeTable(std::make_index_sequence<256>{});

inline uint32_t toMemoryOrder(uint32_t be) { return __builtin_bswap32(be); }

// The words of one rectangle of a surface. Masks are built on the row as a
// bit string (leftmost pixel in the most significant bits of the first byte)
// and then put into memory order.
struct Rows {
  uint8_t* first;
  ptrdiff_t stride;
  int rows;
  int words;
  int bitOff;
  uint32_t lmask, rmask;
};

Rows describe(const GBitmap* b, int32_t x, int32_t y, int32_t w, int32_t h) {
  Rows r{};
  int64_t bitStart = int64_t(x) * b->depth, bitEnd = int64_t(x + w) * b->depth;
  int64_t firstWord = bitStart / 32, lastWord = (bitEnd - 1) / 32;
  r.first = b->pixels + ptrdiff_t(y) * b->rowStride + firstWord * 4;
  r.stride = b->rowStride;
  r.rows = h;
  r.words = int(lastWord - firstWord + 1);
  r.bitOff = int(bitStart % 32);
  int endBits = int(bitEnd - lastWord * 32);
  uint32_t l = 0xFFFFFFFFu >> r.bitOff;
  uint32_t m = endBits == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> endBits);
  if (r.words == 1) l &= m;
  r.lmask = toMemoryOrder(l);
  r.rmask = toMemoryOrder(m);
  return r;
}

inline uint32_t* wordsAt(uint8_t* p) { return reinterpret_cast<uint32_t*>(p); }

Scratch gRealign;

void copyBytes(uint8_t* d, const uint8_t* s, size_t n);

// Shifts a source row so that its bits line up with the destination's words.
// Output word j takes its bits from source words j + q and j + q + 1; only
// the words at the ends may reach outside the source row, which reads as 0.
void realign(uint32_t* out, int outWords, const uint32_t* src, int srcWords, int srcBitOff, int dstBitOff) {
  const int delta = srcBitOff - dstBitOff;  // -31..31
  if (delta % 8 == 0) {
    // Whole bytes (surfaces of 8 bits and more): the row moves by bytes.
    auto* o = reinterpret_cast<uint8_t*>(out);
    const auto* in = reinterpret_cast<const uint8_t*>(src);
    const int64_t by = delta / 8, outBytes = int64_t(outWords) * 4, inBytes = int64_t(srcWords) * 4;
    const int64_t lo = std::min(outBytes, std::max<int64_t>(0, -by));
    const int64_t hi = std::max(lo, std::min(outBytes, inBytes - by));
    std::memset(o, 0, size_t(lo));
    if (hi > lo) copyBytes(o + lo, in + lo + by, size_t(hi - lo));
    std::memset(o + hi, 0, size_t(outBytes - hi));
    return;
  }
  const int q = delta < 0 ? -1 : 0;
  const int sh = delta - 32 * q;
  auto be = [&](int64_t i) -> uint32_t { return i >= 0 && i < srcWords ? __builtin_bswap32(src[i]) : 0; };
  auto word = [&](int j) -> uint32_t {
    uint32_t v = be(j + q) << sh;
    if (sh) v |= be(j + q + 1) >> (32 - sh);
    return toMemoryOrder(v);
  };
  const int lo = std::min(outWords, q < 0 ? 1 : 0);
  const int hi = std::max(lo, std::min(outWords, srcWords - 1 - q));
  for (int j = 0; j < lo; ++j) out[j] = word(j);
  if (sh == 0) {
    std::memcpy(out + lo, src + lo + q, size_t(hi - lo) * 4);
  } else {
    for (int j = lo; j < hi; ++j)
      out[j] =
          toMemoryOrder(__builtin_bswap32(src[j + q]) << sh | __builtin_bswap32(src[j + q + 1]) >> (32 - sh));
  }
  for (int j = hi; j < outWords; ++j) out[j] = word(j);
}

bool rowEquals(const uint32_t* a, const uint32_t* b, int n, uint32_t lm, uint32_t rm) {
  if (n == 1) return ((a[0] ^ b[0]) & lm) == 0;
  if ((a[0] ^ b[0]) & lm) return false;
  if ((a[n - 1] ^ b[n - 1]) & rm) return false;
  return std::memcmp(a + 1, b + 1, size_t(n - 2) * 4) == 0;
}

#if defined(__SSE2__)
using Words4 = __m128i;
inline Words4 load4(const uint32_t* a) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(a)); }
inline void store4(uint32_t* a, Words4 v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(a), v); }
inline Words4 splat4(uint32_t w) { return _mm_set1_epi32(int32_t(w)); }
inline Words4 differ4(Words4 a, Words4 b) { return _mm_xor_si128(a, b); }
inline Words4 either4(Words4 a, Words4 b) { return _mm_or_si128(a, b); }
inline bool zero4(Words4 v) { return _mm_movemask_epi8(_mm_cmpeq_epi32(v, _mm_setzero_si128())) == 0xFFFF; }
#else
struct Words4 {
  uint32_t v[4];
};
inline Words4 load4(const uint32_t* a) {
  Words4 r;
  std::memcpy(r.v, a, 16);
  return r;
}
inline void store4(uint32_t* a, Words4 v) { std::memcpy(a, v.v, 16); }
inline Words4 splat4(uint32_t w) { return Words4{{w, w, w, w}}; }
inline Words4 differ4(Words4 a, Words4 b) { return Words4{{a.v[0] ^ b.v[0], a.v[1] ^ b.v[1], a.v[2] ^ b.v[2], a.v[3] ^ b.v[3]}}; }
inline Words4 either4(Words4 a, Words4 b) { return Words4{{a.v[0] | b.v[0], a.v[1] | b.v[1], a.v[2] | b.v[2], a.v[3] | b.v[3]}}; }
inline bool zero4(Words4 v) { return (v.v[0] | v.v[1] | v.v[2] | v.v[3]) == 0; }
#endif

// Whether every word holds w: thirty-two words per test in the loop, so
// that a row that differs early is left early; a tail shorter than four
// words is read as the row's last four (a few words twice).
inline bool wordsHold(const uint32_t* a, uint32_t w, int n) {
  if (n < 4) {
    uint32_t d = 0;
    for (int i = 0; i < n; ++i) d |= a[i] ^ w;
    return d == 0;
  }
  const Words4 wv = splat4(w);
  auto one = [&](int i) { return differ4(load4(a + i), wv); };
  auto two = [&](int i) { return either4(one(i), one(i + 4)); };
  auto four = [&](int i) { return either4(two(i), two(i + 8)); };
  int i = 0;
  for (; i + 32 <= n; i += 32)
    if (!zero4(either4(four(i), four(i + 16)))) return false;
  Words4 d = one(n - 4);
  if (i + 16 <= n) {
    d = either4(d, four(i));
    i += 16;
  }
  if (i + 8 <= n) {
    d = either4(d, two(i));
    i += 8;
  }
  if (i + 4 <= n) d = either4(d, one(i));
  return zero4(d);
}

bool rowHolds(const uint32_t* a, uint32_t w, int n, uint32_t lm, uint32_t rm) {
  if (n == 1) return ((a[0] ^ w) & lm) == 0;
  if (((a[0] ^ w) & lm) | ((a[n - 1] ^ w) & rm)) return false;
  return wordsHold(a + 1, w, n - 2);
}

// Every word of the row becomes w, four at a time; the last four overlap
// the ones before when n is not a multiple of four.
inline void fillWords(uint32_t* d, uint32_t w, int n) {
  if (n < 4) {
    for (int i = 0; i < n; ++i) d[i] = w;
    return;
  }
  const Words4 wv = splat4(w);
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    store4(d + i, wv);
    store4(d + i + 4, wv);
    store4(d + i + 8, wv);
    store4(d + i + 12, wv);
  }
  if (i + 8 <= n) {
    store4(d + i, wv);
    store4(d + i + 4, wv);
    i += 8;
  }
  if (i + 4 <= n) store4(d + i, wv);
  store4(d + n - 4, wv);
}

#if defined(GA_BLIT_WIDE)
// Where the processor has 32-byte vectors, the long forward loops use them;
// chosen once per process.
bool wideVectors() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

// Each step loads all its bytes before it stores any, as the 16-byte loop.
__attribute__((target("avx2"))) size_t moveForwardWide(uint8_t* d, const uint8_t* s, size_t n) {
  size_t i = 0;
  for (; i + 128 <= n; i += 128) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 32));
    __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 64));
    __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 96));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 32), b);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 64), c);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 96), e);
  }
  return i;
}

__attribute__((target("avx2"))) int xorForwardWide(uint32_t* d, uint32_t w, int n) {
  const __m256i wv = _mm256_set1_epi32(int32_t(w));
  int i = 0;
  for (; i + 32 <= n; i += 32) {
    auto* p = reinterpret_cast<__m256i*>(d + i);
    __m256i a = _mm256_xor_si256(_mm256_loadu_si256(p), wv);
    __m256i b = _mm256_xor_si256(_mm256_loadu_si256(p + 1), wv);
    __m256i c = _mm256_xor_si256(_mm256_loadu_si256(p + 2), wv);
    __m256i e = _mm256_xor_si256(_mm256_loadu_si256(p + 3), wv);
    _mm256_storeu_si256(p, a);
    _mm256_storeu_si256(p + 1, b);
    _mm256_storeu_si256(p + 2, c);
    _mm256_storeu_si256(p + 3, e);
  }
  return i;
}
#endif

// Rows under this many bytes go to memmove / memcpy: below it the library
// never takes the processor's string move, which on some processors runs
// several times slower when source and destination lie a little more than
// a multiple of 4 KiB apart, as a surface copied a few pixels sideways
// gives. Longer rows take our own loops.
constexpr size_t kLibraryCopyBytes = 2048;

// Forward, for a destination below its source or apart from it: each step
// loads all its words before it stores any, so an overlap of any distance
// is safe.
void moveForwardBytes(uint8_t* d, const uint8_t* s, size_t n) {
  size_t i = 0;
  if (n >= 256) {
    // Stores on 32-byte boundaries: a store split across two cache lines
    // costs about two.
    for (; (reinterpret_cast<uintptr_t>(d + i) & 31) != 0; ++i) d[i] = s[i];
#if defined(GA_BLIT_WIDE)
    if (wideVectors()) i += moveForwardWide(d + i, s + i, n - i);
#endif
  }
#if defined(__SSE2__)
  for (; i + 64 <= n; i += 64) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 32));
    __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 48));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 16), b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 32), c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 48), e);
  }
  for (; i + 16 <= n; i += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
#endif
  for (; i < n; ++i) d[i] = s[i];
}

void moveForward(uint32_t* d, const uint32_t* s, int n) {
  moveForwardBytes(reinterpret_cast<uint8_t*>(d), reinterpret_cast<const uint8_t*>(s), size_t(n) * 4);
}

// Copies n words as a copy through a separate buffer would: rows of one
// surface may overlap, so the direction follows the addresses. A
// destination that overlaps its source from above goes to memmove at any
// length: it then copies backwards and never takes the string move.
void moveWords(uint32_t* d, const uint32_t* s, int n) {
  if (d == s || n <= 0) return;
  if (size_t(n) * 4 < kLibraryCopyBytes || (d > s && d < s + n)) {
    std::memmove(d, s, size_t(n) * 4);
    return;
  }
  moveForward(d, s, n);
}

// Copies bytes between rows that do not overlap, as moveWords does.
void copyBytes(uint8_t* d, const uint8_t* s, size_t n) {
  if (n < kLibraryCopyBytes)
    std::memcpy(d, s, n);
  else
    moveForwardBytes(d, s, n);
}

// A source copy of one row whose source starts `by` bytes (-3..3) away
// from the destination's place in its word. Only the edge words can reach
// outside the source row; those bytes read as 0 and are masked off.
void copyRowByBytes(uint32_t* d, int n, uint32_t lm, uint32_t rm, const uint8_t* src, int srcWords, int by) {
  const int64_t srcBytes = int64_t(srcWords) * 4;
  auto wordAt = [&](int64_t at) {
    uint8_t b[4];
    for (int k = 0; k < 4; ++k) b[k] = at + k >= 0 && at + k < srcBytes ? src[at + k] : 0;
    uint32_t w;
    std::memcpy(&w, b, 4);
    return w;
  };
  if (n == 1) {
    d[0] = (d[0] & ~lm) | (wordAt(by) & lm);
    return;
  }
  const uint32_t first = (d[0] & ~lm) | (wordAt(by) & lm);
  const uint32_t last = (d[n - 1] & ~rm) | (wordAt(int64_t(n - 1) * 4 + by) & rm);
  copyBytes(reinterpret_cast<uint8_t*>(d + 1), src + 4 + by, size_t(n - 2) * 4);
  d[0] = first;
  d[n - 1] = last;
}

// Every word of the row XOR w, the edge words merged under their masks.
void xorRow(uint32_t* d, uint32_t w, int n, uint32_t lm, uint32_t rm) {
  if (n == 1) {
    d[0] ^= w & lm;
    return;
  }
  d[0] ^= w & lm;
  d[n - 1] ^= w & rm;
  uint32_t* m = d + 1;
  const int k = n - 2;
  int i = 0;
#if defined(GA_BLIT_WIDE)
  if (k >= 64 && wideVectors()) i = xorForwardWide(m, w, k);
#endif
  const Words4 wv = splat4(w);
  for (; i + 8 <= k; i += 8) {
    Words4 a = differ4(load4(m + i), wv), b = differ4(load4(m + i + 4), wv);
    store4(m + i, a);
    store4(m + i + 4, b);
  }
  for (; i < k; ++i) m[i] ^= w;
}

// A source copy of one row of aligned words, the edge words merged under
// their masks; source and destination may overlap.
void copyRow(uint32_t* d, const uint32_t* s, int n, uint32_t lm, uint32_t rm) {
  if (n == 1) {
    d[0] = (d[0] & ~lm) | (s[0] & lm);
    return;
  }
  const uint32_t first = (d[0] & ~lm) | (s[0] & lm);
  const uint32_t last = (d[n - 1] & ~rm) | (s[n - 1] & rm);
  if (lm == ~0u && rm == ~0u) {
    moveWords(d, s, n);
    return;
  }
  moveWords(d + 1, s + 1, n - 2);
  d[0] = first;
  d[n - 1] = last;
}

int32_t clampShort(int32_t v) { return std::clamp<int32_t>(v, -32768, 32767); }

struct Drawn {
  int32_t rc;
  int32_t top, bottom;  // rows actually changed
};

// The solid-pattern engine for codes without a source.
Drawn solidEngine(uint32_t w, GBitmap* bmp, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t code) {
  Drawn out{0, y, y + height};
  switch (code) {
    case 0xA5: case 0xFA: case 0xF5: case 0x05: case 0x0A: case 0x0F:
      code = ((code << 4) | (code >> 4)) & 0xFF;
      w = ~w;
      break;
    default: break;
  }
  if (code == 0x5A && w == 0) return Drawn{0, y, y};
  if (code == 0x50 || code == 0x5F || code == 0xA0 || code == 0xAF) {
    if (w == 0) {
      w = (code == 0x5F || code == 0xAF) ? 0xFFFFFFFFu : 0;
      code = 0xF0;
    } else if (w == 0xFFFFFFFFu) {
      bool keep = code == 0x50 || code == 0x5F;
      code = 0x5A;
      w = keep ? 0xFFFFFFFFu : 0;
      if (w == 0) return Drawn{0, y, y};
    }
  } else if (code != 0xF0 && code != 0x5A) {
    return Drawn{kGraphErrSurface, y, y};
  }
  if (!bmp->pixels) return Drawn{kGraphErrSurface, y, y};
  Rows r = describe(bmp, x, y, width, height);
  uint8_t* row = r.first;
  int top = 0, bottom = r.rows;
  if (code == 0xF0) {
    // Whole words need no edge masks, neither to compare nor to fill.
    const bool whole = r.lmask == ~0u && r.rmask == ~0u;
    if (r.words > 1 && whole) {
      while (top < bottom && wordsHold(wordsAt(row + top * r.stride), w, r.words)) ++top;
      while (bottom > top && wordsHold(wordsAt(row + (bottom - 1) * r.stride), w, r.words)) --bottom;
      for (int i = top; i < bottom; ++i) fillWords(wordsAt(row + i * r.stride), w, r.words);
      out.top = y + top;
      out.bottom = y + bottom;
      return out;
    }
    if (r.words > 1) {
      while (top < bottom && rowHolds(wordsAt(row + top * r.stride), w, r.words, r.lmask, r.rmask)) ++top;
      while (bottom > top && rowHolds(wordsAt(row + (bottom - 1) * r.stride), w, r.words, r.lmask, r.rmask))
        --bottom;
    }
    for (int i = top; i < bottom; ++i) {
      uint32_t* d = wordsAt(row + i * r.stride);
      if (whole) {
        d[0] = w;  // one whole word
        continue;
      }
      if (r.words == 1) {
        d[0] = (d[0] & ~r.lmask) | (w & r.lmask);
        continue;
      }
      const uint32_t first = (d[0] & ~r.lmask) | (w & r.lmask);
      const uint32_t last = (d[r.words - 1] & ~r.rmask) | (w & r.rmask);
      fillWords(d, w, r.words);
      d[0] = first;
      d[r.words - 1] = last;
    }
  } else if (code == 0x5A) {
    for (int i = 0; i < r.rows; ++i) xorRow(wordsAt(row + i * r.stride), w, r.words, r.lmask, r.rmask);
  } else {
    RowFn fn = kRops.fn[code][kSolidPattern];
    for (int i = 0; i < r.rows; ++i) fn(wordsAt(row + i * r.stride), nullptr, nullptr, w, r.words, r.lmask, r.rmask);
  }
  out.top = y + top;
  out.bottom = y + bottom;
  return out;
}

int32_t mod(int32_t a, int32_t m) {
  int32_t r = a % m;
  return r < 0 ? r + m : r;
}

// Expands a pattern brush to the destination depth so that temporary column 0
// is the first column of the word holding `left`.
int32_t expandPattern(HGDC dest, const GBrush* brush, int32_t left, int32_t right, GBitmap** out) {
  int32_t ppw = 32 / dest->bitmap->depth;
  int32_t pw = brush->patternWidth, ph = brush->patternHeight;
  int32_t first = left - mod(left, ppw);
  int32_t w = std::max(1, mod(left, ppw) + right - left) + pw - 1;
  int32_t width = w - w % pw;
  static const uint32_t marker = kDevicePaletteMarker;
  int32_t rc = allocateBitmap(width, ph, dest->bitmap->depth, false, dest->depth, &marker, out);
  if (rc) return rc;
  uint32_t format = 0, stride = 0;
  Graph_getSetBitsFormat(brush->patternFormat, &format);
  Graph_getRowStride(brush->patternFormat, pw, &stride);
  int32_t h = mod(first - dest->brushOriginX, pw);
  rc = convertPixels(dest, *out, 0, 0, pw - h, ph, h, 0, brush->patternPixels, format, int32_t(stride),
                     brush->patternColours, false);
  for (int32_t c = pw - h; rc == 0 && c < width; c += pw)
    rc = convertPixels(dest, *out, c, 0, std::min(pw, width - c), ph, 0, 0, brush->patternPixels, format,
                       int32_t(stride), brush->patternColours, false);
  if (rc) releaseBitmap(out);
  return rc;
}

bool tableNeedsConversion(const GBitmap* src, HGDC dest) {
  if (src->depth != dest->bitmap->depth) return true;
  if (src->depth > 8 || !src->colours) return false;
  return !tableMatchesPalette(src->colours->entries, src->colours->count, dest);
}

struct Pattern {
  int kind = kNoPattern;
  uint32_t word = 0;
  GBitmap* bitmap = nullptr;
};

// Draws one clip rectangle of the generic transfer.
Drawn drawRect(HGDC dest, int32_t x, int32_t y, int32_t w, int32_t h, HGDC source, int32_t sx, int32_t sy,
               uint32_t code) {
  GBitmap* dbmp = dest->bitmap;
  if (!dbmp->pixels) return Drawn{kGraphErrSurface, y, y};
  bool useSrc = ropUsesSource(code), usePat = ropUsesPattern(code);
  if (!useSrc) {
    if (!usePat) {
      if (code == 0xFF) return solidEngine(0xFFFFFFFFu, dbmp, x, y, w, h, 0xF0);
      if (code == 0x55) return solidEngine(0xFFFFFFFFu, dbmp, x, y, w, h, 0x5A);
      return solidEngine(0, dbmp, x, y, w, h, 0xF0);
    }
    if (!dest->brush) return Drawn{kGraphErrSurface, y, y};
    if (dest->brush->kind == 0) return solidEngine(Brush_realise(dest->brush, dest), dbmp, x, y, w, h, code);
  }

  Pattern pat;
  if (usePat) {
    if (!dest->brush) return Drawn{kGraphErrSurface, y, y};
    if (dest->brush->kind == 0) {
      pat.kind = kSolidPattern;
      pat.word = Brush_realise(dest->brush, dest);
    } else {
      pat.kind = kRowPattern;
      int32_t rc = expandPattern(dest, dest->brush, x, x + w, &pat.bitmap);
      if (rc) return Drawn{rc, y, y};
    }
  }

  GBitmap* sbmp = nullptr;
  GBitmap* converted = nullptr;
  if (useSrc) {
    sbmp = source->bitmap;
    if (!sbmp->pixels) {
      if (pat.bitmap) releaseBitmap(&pat.bitmap);
      return Drawn{kGraphErrParam, y, y};
    }
    if (source != dest && tableNeedsConversion(sbmp, dest)) {
      const uint32_t* table = nullptr;
      if (sbmp->colours) {
        table = sbmp->colours->entries;
        // A device-palette table stands for the source context's palette.
        if (colourKind(table[0]) == kColourKindDevice && source->colours) table = source->colours->entries;
      }
      int32_t rc = allocateBitmap(w, h, dbmp->depth, false, dest->depth,
                                  dest->colours ? dest->colours->entries : nullptr, &converted);
      if (rc == 0)
        rc = convertPixels(dest, converted, 0, 0, w, h, sx, sy, sbmp->pixels, uint32_t(sbmp->depth),
                           sbmp->rowStride, table, false);
      if (rc) {
        if (converted) releaseBitmap(&converted);
        if (pat.bitmap) releaseBitmap(&pat.bitmap);
        return Drawn{rc, y, y};
      }
      sbmp = converted;
      sx = sy = 0;
    }
  }

  Rows d = describe(dbmp, x, y, w, h);
  Drawn out{0, y, y + h};
  int32_t ph = pat.bitmap ? pat.bitmap->height : 1;
  auto patternRow = [&](int32_t destY) -> const uint32_t* {
    if (!pat.bitmap) return nullptr;
    return wordsAt(pat.bitmap->pixels + ptrdiff_t(mod(destY - dest->brushOriginY, ph)) * pat.bitmap->rowStride);
  };
  RowFn fn = kRops.fn[code][pat.kind];

  if (!useSrc) {
    for (int i = 0; i < d.rows; ++i)
      fn(wordsAt(d.first + i * d.stride), nullptr, patternRow(y + i), pat.word, d.words, d.lmask, d.rmask);
  } else {
    Rows s = describe(sbmp, sx, sy, w, h);
    bool sameSurface = sbmp->pixels == dbmp->pixels;
    bool bottomUp = sameSurface && sy < y && y < sy + h;
    bool sameRow = sameSurface && sy == y;
    // A source copy of aligned words moves each row as a copy through a
    // buffer would, so only the other codes need the buffer for a row that
    // overlaps itself.
    bool buffered = s.bitOff != d.bitOff || (sameRow && code != 0xCC);
    if (buffered && !gRealign.reserve(size_t(d.words) * 4)) out.rc = kGraphErrMemory;
    int top = 0, bottom = d.rows;
    if (out.rc == 0 && code == 0xCC && !buffered && !bottomUp && d.words >= 2) {
      // The first words of the first and last rows are read together (no
      // wait for one miss before the next): where both differ, nothing is
      // trimmed.
      const uint32_t* d0 = wordsAt(d.first);
      const uint32_t* s0 = wordsAt(s.first);
      const uint32_t* dn = wordsAt(d.first + (bottom - 1) * d.stride);
      const uint32_t* sn = wordsAt(s.first + (bottom - 1) * s.stride);
      const bool bothDiffer = ((d0[0] ^ s0[0]) & d.lmask) != 0 && ((dn[0] ^ sn[0]) & d.lmask) != 0;
      while (!bothDiffer && top < bottom && rowEquals(wordsAt(d.first + top * d.stride), wordsAt(s.first + top * s.stride),
                                       d.words, d.lmask, d.rmask))
        ++top;
      while (!bothDiffer && bottom > top && rowEquals(wordsAt(d.first + (bottom - 1) * d.stride),
                                       wordsAt(s.first + (bottom - 1) * s.stride), d.words, d.lmask, d.rmask))
        --bottom;
    }
    // A source copy that moves rows by whole bytes (8 bits and more per
    // pixel) reads the source bytes where they lie, without the buffer,
    // unless the row overlaps itself.
    const bool byBytes = code == 0xCC && s.bitOff != d.bitOff && (s.bitOff - d.bitOff) % 8 == 0 && !sameRow;
    const bool direct = out.rc == 0 && code == 0xCC && (!buffered || byBytes);
    const size_t rowBytes = size_t(d.words) * 4;
    if (direct && !buffered && !sameRow && d.lmask == ~0u && d.rmask == ~0u && rowBytes < kLibraryCopyBytes) {
      // Short rows of whole words that cannot overlap: the plain library
      // copy, with nothing to decide per row; rows of up to 16 words
      // without a call, the last four words read again when the row is
      // not a multiple of four.
      for (int k = top; k < bottom; ++k) {
        int i = bottomUp ? bottom - 1 - (k - top) : k;
        uint32_t* dr = wordsAt(d.first + i * d.stride);
        const uint32_t* sr = wordsAt(s.first + i * s.stride);
        const int n = d.words;
        if (n >= 4 && n <= 16) {
          for (int j = 0; j + 4 <= n; j += 4) store4(dr + j, load4(sr + j));
          if (n & 3) store4(dr + n - 4, load4(sr + n - 4));
        } else {
          std::memcpy(dr, sr, rowBytes);
        }
      }
    } else if (direct && !buffered) {
      for (int k = top; k < bottom; ++k) {
        int i = bottomUp ? bottom - 1 - (k - top) : k;
        copyRow(wordsAt(d.first + i * d.stride), wordsAt(s.first + i * s.stride), d.words, d.lmask, d.rmask);
      }
    } else if (direct) {
      for (int k = top; k < bottom; ++k) {
        int i = bottomUp ? bottom - 1 - (k - top) : k;
        copyRowByBytes(wordsAt(d.first + i * d.stride), d.words, d.lmask, d.rmask, s.first + i * s.stride,
                       s.words, (s.bitOff - d.bitOff) / 8);
      }
    }
    for (int k = top; !direct && out.rc == 0 && k < bottom; ++k) {
      int i = bottomUp ? bottom - 1 - (k - top) : k;
      const uint32_t* srow = wordsAt(s.first + i * s.stride);
      if (buffered) {
        auto* buf = reinterpret_cast<uint32_t*>(gRealign.data);
        realign(buf, d.words, srow, s.words, s.bitOff, d.bitOff);
        srow = buf;
      }
      fn(wordsAt(d.first + i * d.stride), srow, patternRow(y + i), pat.word, d.words, d.lmask, d.rmask);
    }
    out.top = y + top;
    out.bottom = y + bottom;
  }
  if (converted) releaseBitmap(&converted);
  if (pat.bitmap) releaseBitmap(&pat.bitmap);
  return out;
}

}  // namespace
}  // namespace graphics

using namespace graphics;

int32_t MacBitBlitClippedGenericWithSource(HGDC dest, int32_t x, int32_t y, int32_t width, int32_t height,
                                           HGDC source, int32_t sx, int32_t sy, uint32_t code) {
  code &= 0xFF;
  bool useSrc = ropUsesSource(code);
  if (!dest || !dest->bitmap) return kGraphErrParam;
  if (useSrc && (!source || !source->bitmap)) return kGraphErrParam;
  x = clampShort(x), y = clampShort(y), width = clampShort(width), height = clampShort(height);
  sx = clampShort(sx), sy = clampShort(sy);
  const GBitmap* db = dest->bitmap;
  if (x < 0) { width += x; sx -= x; x = 0; }
  if (y < 0) { height += y; sy -= y; y = 0; }
  width = std::min(width, db->width - x);
  height = std::min(height, db->height - y);
  if (useSrc) {
    const GBitmap* sb = source->bitmap;
    if (sx < 0) { width += sx; x -= sx; sx = 0; }
    if (sy < 0) { height += sy; y -= sy; sy = 0; }
    width = std::min(width, sb->width - sx);
    height = std::min(height, sb->height - sy);
  }
  if (code == 0xAA || width <= 0 || height <= 0) return 0;

  int32_t rc = 0;
  const bool ordered = useSrc && source == dest && dest->clip && dest->clip->count > 1;
  if (ordered) {
    int direction = sx < x && sy < y ? 3 : sx < x ? 1 : sy < y ? 2 : 0;
    rc = Region_orderForCopy(dest->clip, direction);
  }
  if (rc == 0) {
    GShortRect target{int16_t(y), int16_t(x), int16_t(std::min(y + height, 32767)),
                      int16_t(std::min(x + width, 32767))};
    GShortRect r;
    uint32_t index = 0;
    std::vector<GShortRect> pieces;
    size_t next = 0;
    if (ordered) {
      // The reordering above starts from the order the region is in, which
      // an earlier copy may have changed (a second copy in the same
      // direction turns it back): a clip rectangle must never be drawn
      // before those that read what it overwrites. Bands go against the
      // vertical move, the rectangles of one band against the horizontal.
      while (GDC_nextClipRect(dest->clip, &index, &target, &r)) pieces.push_back(r);
      const bool down = sy < y, right = sx < x;
      std::stable_sort(pieces.begin(), pieces.end(), [&](const GShortRect& a, const GShortRect& b) {
        if (a.top != b.top) return down ? a.top > b.top : a.top < b.top;
        return right ? a.left > b.left : a.left < b.left;
      });
    }
    auto nextPiece = [&] {
      if (!ordered) return GDC_nextClipRect(dest->clip, &index, &target, &r) != 0;
      if (next == pieces.size()) return false;
      r = pieces[next++];
      return true;
    };
    while (nextPiece()) {
      int32_t rx = r.left, ry = r.top, rw = r.right - r.left, rh = r.bottom - r.top;
      if (rw <= 0 || rh <= 0) continue;
      Drawn drawn = drawRect(dest, rx, ry, rw, rh, source, sx + (rx - x), sy + (ry - y), code);
      if (drawn.bottom > drawn.top) addDirtyRect(dest, rx, drawn.top, rw, drawn.bottom - drawn.top);
      if (drawn.rc) {
        rc = drawn.rc;
        break;
      }
    }
  }
  GDC_markDirty(dest, x, y, width, height);
  return rc;
}

uint32_t GDC_bitBlt(HGDC dest, int32_t x, int32_t y, int32_t width, int32_t height, HGDC source, int32_t sx,
                    int32_t sy, uint32_t rop, GraphRegion* obscured) {
  if (!dest) {
    GRAPH_TRACE("GDC_bitBlt exit: Invalid parameters: src=%x, dest=%x", unsigned(uintptr_t(source)), 0u);
    return kGraphInvalid;
  }
  if (obscured) *obscured = nullptr;
  if (rop > 255) return kGraphInvalid;
  GDC_flush(dest);
  int32_t rc = MacBitBlitClippedGenericWithSource(dest, x, y, width, height, source, sx, sy, rop);
  if (rc == 0) return kGraphOk;
  GRAPH_TRACE("GDC_bitBlt exit: BitBlt failed (error = %d) dest hdc =%x,destx=%d, desty=%d, destwidth=%d, "
              "destheight=%d srcgdc=%x,srcx=%d, srcy=%d, rop= %x",
              int(rc), unsigned(uintptr_t(dest)), int(x), int(y), int(width), int(height),
              unsigned(uintptr_t(source)), int(sx), int(sy), unsigned(rop));
  return kGraphDrawFailed;
}

uint32_t GDC_fillRect(HGDC gdc, const GraphRect* rect) {
  if (!gdc || !rect || !gdc->brush) return kGraphInvalid;
  GDC_flush(gdc);
  int32_t rc = MacBitBlitClippedGenericWithSource(gdc, rect->left, rect->top, Graph_span(rect->left, rect->right),
                                                  Graph_span(rect->top, rect->bottom), nullptr, 0, 0, 0xF0);
  if (rc == 0) return kGraphOk;
  GRAPH_TRACE("GDC_fillRect error = %d", int(rc));
  return kGraphDrawFailed;
}

uint32_t GDC_paintRegion(HGDC gdc, GraphRegion region) {
  if (!gdc || !region || !gdc->brush) return kGraphInvalid;
  GDC_flush(gdc);
  uint32_t index = 0;
  GraphRect* r = nullptr;
  while (Region_nextRect(region, &index, &r)) {
    if (MacBitBlitClippedGenericWithSource(gdc, r->left, r->top, Graph_span(r->left, r->right), Graph_span(r->top, r->bottom), nullptr,
                                           0, 0, 0xF0))
      return kGraphDrawFailed;
  }
  return kGraphOk;
}

uint32_t GDC_moveTo(HGDC gdc, int32_t x, int32_t y) {
  if (!gdc) return kGraphInvalid;
  gdc->penX = int16_t(x);
  gdc->penY = int16_t(y);
  return kGraphOk;
}

uint32_t GDC_lineTo(HGDC gdc, int32_t x, int32_t y) {
  if (!gdc) return kGraphInvalid;
  auto pack = [](int32_t px, int32_t py) { return (uint32_t(uint16_t(px)) << 16) | uint16_t(py); };
  gdc->pending[gdc->pendingCount++] = pack(gdc->penX, gdc->penY);
  gdc->pending[gdc->pendingCount++] = pack(x, y);
  gdc->penX = int16_t(x);
  gdc->penY = int16_t(y);
  if (gdc->pendingCount >= 100) graphics::drawPendingLines(gdc);
  return kGraphOk;
}

namespace graphics {

uint32_t drawPendingLines(HGDC gdc) {
  int count = gdc->pendingCount;
  gdc->pendingCount = 0;
  GBitmap* bmp = gdc->bitmap;
  if (!bmp || !bmp->pixels || count == 0) return 0;
  int depth = bmp->depth;
  uint32_t c = gdc->fgColour, pen = 0;
  switch (depth) {
    case 4: pen = (c & 0xF) * 0x11; break;
    case 8: pen = c & 0xFF; break;
    case 16: pen = ((c << 7) & 0x7C00) | ((c >> 6) & 0x3E0) | ((c >> 19) & 0x1F); break;
    case 32: pen = ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); break;
    default: return 0;  // no pixel setters for this depth
  }
  enum Op { Set, And, AndNotD, Or, OrNotD, Xor };
  uint32_t v;
  Op op;
  switch (gdc->rop2) {
    case 0: v = 0, op = Set; break;
    case 1: v = pen, op = Set; break;
    case 3: v = ~0u, op = Xor; break;
    case 4: v = pen, op = And; break;
    case 5: v = pen, op = AndNotD; break;
    case 6: v = ~pen, op = And; break;
    case 7: v = pen, op = Or; break;
    case 8: v = pen, op = OrNotD; break;
    case 9: v = ~pen, op = Or; break;
    case 10: v = pen, op = Xor; break;
    case 11: v = ~pen, op = Set; break;
    case 12: v = ~pen, op = OrNotD; break;
    case 13: v = ~pen, op = AndNotD; break;
    case 14: v = ~pen, op = Xor; break;
    case 15: v = ~0u, op = Set; break;
    default: return kGraphInvalid;
  }
  auto apply = [op](uint32_t d, uint32_t val) -> uint32_t {
    switch (op) {
      case Set: return val;
      case And: return val & d;
      case AndNotD: return val & ~d;
      case Or: return val | d;
      case OrNotD: return val | ~d;
      default: return val ^ d;
    }
  };
  auto setPixel = [&](int32_t px, int32_t py) {
    uint8_t* row = bmp->pixels + ptrdiff_t(py) * bmp->rowStride;
    switch (depth) {
      case 4: {
        uint8_t& b = row[px / 2];
        int shift = (px & 1) ? 0 : 4;
        uint32_t d = (b >> shift) & 0xF;
        b = uint8_t((b & ~(0xF << shift)) | ((apply(d, v) & 0xF) << shift));
        break;
      }
      case 8: row[px] = uint8_t(apply(row[px], v)); break;
      case 16: {
        uint16_t d;
        std::memcpy(&d, row + px * 2, 2);
        d = uint16_t(apply(d, v));
        std::memcpy(row + px * 2, &d, 2);
        break;
      }
      default: {
        uint32_t d;
        std::memcpy(&d, row + px * 4, 4);
        d = apply(d, v);
        std::memcpy(row + px * 4, &d, 4);
        break;
      }
    }
  };
  uint32_t index = 0;
  GraphRect* clip = nullptr;
  while (Region_nextRect(gdc->clip, &index, &clip)) {
    GraphRect cr = clip ? *clip : GraphRect{0, 0, bmp->width, bmp->height};
    for (int k = 0; k + 1 < count; k += 2) {
      auto unpackX = [](uint32_t p) { return int32_t(int16_t(p >> 16)); };
      auto unpackY = [](uint32_t p) { return int32_t(int16_t(p & 0xFFFF)); };
      int32_t x0 = std::clamp(unpackX(gdc->pending[k]), 0, bmp->width);
      int32_t y0 = std::clamp(unpackY(gdc->pending[k]), 0, bmp->height);
      int32_t x1 = std::clamp(unpackX(gdc->pending[k + 1]), 0, bmp->width);
      int32_t y1 = std::clamp(unpackY(gdc->pending[k + 1]), 0, bmp->height);
      GraphRect box{std::max(std::min(x0, x1), cr.left), std::max(std::min(y0, y1), cr.top),
                    std::min(std::max(x0, x1) + 1, cr.right), std::min(std::max(y0, y1) + 1, cr.bottom)};
      if (box.left >= box.right || box.top >= box.bottom) continue;
      int32_t dx = std::abs(x1 - x0), dy = std::abs(y1 - y0), n = std::max(dx, dy);
      int32_t ex = n >> 1, ey = n >> 1, px = x0, py = y0;
      for (int32_t i = 0; i < n; ++i) {
        if (px >= cr.left && px < cr.right && py >= cr.top && py < cr.bottom && px < bmp->width &&
            py < bmp->height)
          setPixel(px, py);
        ey += dy;
        if (ey >= n) { py += y1 >= y0 ? 1 : -1; ey -= n; }
        ex += dx;
        if (ex >= n) { px += x1 >= x0 ? 1 : -1; ex -= n; }
      }
      addDirtyRect(gdc, box.left, box.top, box.right - box.left, box.bottom - box.top);
    }
  }
  return 0;
}

}  // namespace graphics
