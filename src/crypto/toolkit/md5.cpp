/*
 * Computes MD5 over a stream and drives a random generator from a digest. CkMd5Update gathers
 * input into 64-byte blocks for transform, and CkMd5Final pads, writes the digest and resets the
 * context. The generator reaches the digest through CkDigestMethods and relies on that reset,
 * since it starts a new message after every final call. CkDigestRandomSeed feeds input into a
 * pending message, which the next CkDigestRandomGenerate closes to form the new state; output
 * blocks are digests of that state as it is stepped forward.
 */
#include "crypto/toolkit/md5.h"

#include <cstring>

#include "crypto/toolkit/memory.h"

namespace {

// s must lie in 1 to 31, because a shift by 32 would be undefined; kS stays within 4 to 23.
inline uint32_t rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int kS[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

void transform(CkMd5Context* ctx, const uint8_t* block) {
  // The decoded words live in the context rather than on the stack, so CkMd5Final can wipe them.
  uint32_t* x = ctx->work;
  for (int i = 0; i < 16; ++i)
    x[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 | uint32_t(block[4 * i + 2]) << 16 |
           uint32_t(block[4 * i + 3]) << 24;
  uint32_t a = ctx->state[0], b = ctx->state[1], c = ctx->state[2], d = ctx->state[3];
#pragma GCC unroll 64
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      // The mask is modulo 16, so each round visits all sixteen words in another order: i = 16
      // gives 81 & 15 = 1, i = 17 gives 86 & 15 = 6.
      g = (5 * i + 1) & 15;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) & 15;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) & 15;
    }
    // d is saved first because the shuffle overwrites it before it becomes the next a.
    uint32_t t = d;
    d = c;
    c = b;
    b = b + rotl(a + f + kT[i] + x[g], kS[i]);
    a = t;
  }
  ctx->state[0] += a;
  ctx->state[1] += b;
  ctx->state[2] += c;
  ctx->state[3] += d;
}

void md5UpdateThunk(void* ctx, const uint8_t* bytes, size_t length) {
  CkMd5Update(static_cast<CkMd5Context*>(ctx), bytes, length);
}
void md5FinalThunk(void* ctx, uint8_t* out) { CkMd5Final(static_cast<CkMd5Context*>(ctx), out); }

}  // namespace

void CkMd5Init(CkMd5Context* ctx) {
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
  ctx->count[0] = ctx->count[1] = 0;
}

void CkMd5Update(CkMd5Context* ctx, const uint8_t* bytes, size_t length) {
  // The count is in bits, so shifting by 3 gives bytes, and the low six bits of that are the fill
  // level of buffer.
  size_t have = (ctx->count[0] >> 3) & 63;
  uint64_t bits = (uint64_t(ctx->count[1]) << 32 | ctx->count[0]) + uint64_t(length) * 8;
  ctx->count[0] = static_cast<uint32_t>(bits);
  ctx->count[1] = static_cast<uint32_t>(bits >> 32);
  if (have != 0) {
    // With 60 bytes held and 10 arriving, 4 complete the block and the other 6 start the buffer
    // afresh.
    size_t take = 64 - have;
    if (length < take) {
      CkMemcpy(ctx->buffer + have, bytes, length);
      return;
    }
    std::memcpy(ctx->buffer + have, bytes, take);
    transform(ctx, ctx->buffer);
    bytes += take;
    length -= take;
  }
  for (; length >= 64; bytes += 64, length -= 64) transform(ctx, bytes);
  CkMemcpy(ctx->buffer, bytes, length);
}

void CkMd5Final(CkMd5Context* ctx, uint8_t digest[16]) {
  // The length is captured before padding, since the padding calls to CkMd5Update advance count
  // too.
  uint8_t bits[8];
  for (int i = 0; i < 4; ++i) {
    bits[i] = static_cast<uint8_t>(ctx->count[0] >> (8 * i));
    bits[4 + i] = static_cast<uint8_t>(ctx->count[1] >> (8 * i));
  }
  static const uint8_t kPad[64] = {0x80};
  size_t have = (ctx->count[0] >> 3) & 63;
  // Pads to 56 modulo 64, leaving room for the 8 length bytes. 55 bytes held take 1 byte of
  // padding; 60 held take 60, spilling into a second block.
  CkMd5Update(ctx, kPad, have < 56 ? 56 - have : 120 - have);
  CkMd5Update(ctx, bits, 8);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(ctx->state[i] >> (8 * j));
  CkWipe(ctx->buffer, sizeof ctx->buffer);
  CkWipe(ctx->work, sizeof ctx->work);
  CkMd5Init(ctx);
}

// blockLength must not exceed kCkDigestRandomMaxBlock, the size of the three arrays. The digest
// context is left untouched here, so the caller initialises it, as CkMd5RandomInit does.
void CkDigestRandomSetup(CkDigestRandom* g, uint32_t blockLength, const CkDigestMethods& methods) {
  g->absorbing = 0;
  g->seedCountdown = 2;
  g->blockLength = blockLength;
  std::memset(g->state, 0, sizeof g->state);
  std::memset(g->output, 0, sizeof g->output);
  std::memset(g->increment, 0, sizeof g->increment);
  g->remaining = 0;
  g->methods = methods;
}

void CkMd5RandomInit(CkDigestRandom* g) {
  CkDigestRandomSetup(g, 16, CkDigestMethods{md5UpdateThunk, md5FinalThunk});
  CkMd5Init(&g->digest);
}

void CkDigestRandomSeed(CkDigestRandom* g, const uint8_t* bytes, size_t length) {
  if (g->seedCountdown == 2) {
    g->methods.final(&g->digest, g->increment);  // digest of the empty message
    // The last byte is the least significant, so this makes the step odd and stepping runs through
    // every state value before repeating.
    g->increment[g->blockLength - 1] |= 1;
  }
  bool first = false;
  if (g->seedCountdown > 0) {
    --g->seedCountdown;
    first = g->seedCountdown > 0;
  }
  // The old state is mixed in ahead of new seed bytes, except on the very first call. Successive
  // seed calls with no output between them extend one message, so the state enters it at most
  // once.
  if (!first && !g->absorbing) g->methods.update(&g->digest, g->state, g->blockLength);
  g->methods.update(&g->digest, bytes, length);
  g->absorbing = 1;
}

namespace {

// Adds step to state modulo 256^length; the carry out of the first byte is dropped. Adding 1 to a
// state ending 00 ff gives 01 00.
void addBigEndian(uint8_t* state, const uint8_t* step, uint32_t length) {
  unsigned carry = 0;
  for (int i = static_cast<int>(length) - 1; i >= 0; --i) {
    unsigned s = unsigned(state[i]) + step[i] + carry;
    state[i] = static_cast<uint8_t>(s);
    carry = s >> 8;
  }
}

}  // namespace

void CkDigestRandomGenerate(CkDigestRandom* g, uint8_t* out, size_t n) {
  const uint32_t L = g->blockLength;
  if (g->absorbing) {
    g->absorbing = 0;
    // Output left over from before the new seed is discarded.
    g->remaining = 0;
    g->methods.final(&g->digest, g->state);
  }
  // Unused bytes sit at the end of output. From empty, a request for 20 makes two blocks, uses 16
  // + 4 and leaves 12 for the next call.
  while (n > g->remaining) {
    CkMemcpy(out, g->output + (L - g->remaining), g->remaining);
    out += g->remaining;
    n -= g->remaining;
    g->methods.update(&g->digest, g->state, L);
    g->methods.final(&g->digest, g->output);
    // Until two seed calls have been made, the state advances by 1 instead of by increment.
    if (g->seedCountdown == 0) {
      addBigEndian(g->state, g->increment, L);
    } else {
      uint8_t one[kCkDigestRandomMaxBlock] = {};
      one[L - 1] = 1;
      addBigEndian(g->state, one, L);
    }
    g->remaining = L;
  }
  CkMemcpy(out, g->output + (L - g->remaining), n);
  g->remaining -= static_cast<uint32_t>(n);
}

// The method pointers are cleared as well, so the generator needs CkMd5RandomInit before further
// use.
void CkDigestRandomWipe(CkDigestRandom* g) { CkWipe(g, sizeof *g); }
