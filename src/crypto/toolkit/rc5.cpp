/*
 * Implements RC5 with 32-bit words and 8-byte blocks, plus a streaming CBC mode without padding.
 * Init picks a block routine for the round count, expands the key into the table S and loads the
 * IV. Update then takes input of any length, emits whole blocks and keeps up to 7 bytes for the
 * next call. Final reports leftover bytes and rewinds to the IV, so the context can process
 * another message under the same key. The fixed 12- and 16-round routines must give the same
 * results as the general ones.
 */
#include "crypto/toolkit/rc5.h"

#include <cstring>

#include "crypto/toolkit/memory.h"

namespace {

// Start value and increment of the RC5 key schedule. Both are part of the cipher, so changing
// either breaks exchange with other implementations.
constexpr uint32_t kP32 = 0xB7E15163;
constexpr uint32_t kQ32 = 0x9E3779B9;

// Rotation counts are data words, of which only the low five bits matter. Zero is handled apart
// because shifting a 32-bit value by 32 is undefined.
inline uint32_t rotl(uint32_t x, uint32_t s) {
  s &= 31;
  return s == 0 ? x : (x << s) | (x >> (32 - s));
}
inline uint32_t rotr(uint32_t x, uint32_t s) {
  s &= 31;
  return s == 0 ? x : (x >> s) | (x << (32 - s));
}
// Assembles the word byte by byte, low byte first, so neither host byte order nor alignment
// matters.
inline uint32_t load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void store32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

constexpr uint32_t initialWord(int i) { return kP32 + static_cast<uint32_t>(i) * kQ32; }

// Works only on a key expanded for R rounds, as it reads S[0] to S[2R+1] and ignores key->rounds.
// Both input words are loaded before any output is written, so out may equal in.
template <int R>
void encryptFixed(const CkRc5KeyRecord* key, uint8_t out[8], const uint8_t in[8]) {
  const uint32_t* S = key->S;
  uint32_t A = load32(in) + S[0], B = load32(in + 4) + S[1];
#pragma GCC unroll 16
  for (int i = 1; i <= R; ++i) {
    A = rotl(A ^ B, B) + S[2 * i];
    B = rotl(B ^ A, A) + S[2 * i + 1];
  }
  store32(out, A);
  store32(out + 4, B);
}

// Undoes the rounds last to first. B goes before A because encryption computed B last, from the
// already updated A.
template <int R>
void decryptFixed(const CkRc5KeyRecord* key, uint8_t out[8], const uint8_t in[8]) {
  const uint32_t* S = key->S;
  uint32_t A = load32(in), B = load32(in + 4);
#pragma GCC unroll 16
  for (int i = R; i >= 1; --i) {
    B = rotr(B - S[2 * i + 1], A) ^ A;
    A = rotr(A - S[2 * i], B) ^ B;
  }
  store32(out, A - S[0]);
  store32(out + 4, B - S[1]);
}

// Straight-line expansion: S starts from the constant table, L stays in locals.
template <int R, int KeyBytes>
void expandFixed(CkRc5KeyRecord* key, const uint8_t* bytes) {
  // 12 rounds need 26 words of S and 16 rounds need 34; the key is 2, 3 or 4 words.
  constexpr int t = 2 * R + 2;
  constexpr int c = KeyBytes / 4;
  uint32_t L[c];
#pragma GCC unroll 4
  for (int i = 0; i < c; ++i) L[i] = load32(bytes + 4 * i);
  uint32_t* S = key->S;
  std::memcpy(S, CkRc5InitialTable, sizeof(uint32_t) * t);
  uint32_t A = 0, B = 0;
  // Three passes over S are enough because S is longer than L here. j runs on across passes
  // without a reset, as in the general routine.
  int j = 0;
#pragma GCC unroll 34
  for (int pass = 0; pass < 3; ++pass) {
    for (int i = 0; i < t; ++i) {
      A = S[i] = rotl(S[i] + A + B, 3);
      B = L[j] = rotl(L[j] + A + B, A + B);
      j = j + 1 == c ? 0 : j + 1;
    }
  }
  key->rounds = R;
  // L still holds words mixed from the key, so it is cleared before the stack is reused.
  CkWipe(L, sizeof L);
}

}  // namespace

// Entry i is kP32 + i * kQ32 modulo 2^32, the same value the general routine reaches by repeated
// addition. The entries are constant expressions, so the table is ready before any run-time
// initialiser could expand a key.
const uint32_t CkRc5InitialTable[84] = {
#define W(i) initialWord(i)
    W(0),  W(1),  W(2),  W(3),  W(4),  W(5),  W(6),  W(7),  W(8),  W(9),  W(10), W(11), W(12), W(13),
    W(14), W(15), W(16), W(17), W(18), W(19), W(20), W(21), W(22), W(23), W(24), W(25), W(26), W(27),
    W(28), W(29), W(30), W(31), W(32), W(33), W(34), W(35), W(36), W(37), W(38), W(39), W(40), W(41),
    W(42), W(43), W(44), W(45), W(46), W(47), W(48), W(49), W(50), W(51), W(52), W(53), W(54), W(55),
    W(56), W(57), W(58), W(59), W(60), W(61), W(62), W(63), W(64), W(65), W(66), W(67), W(68), W(69),
    W(70), W(71), W(72), W(73), W(74), W(75), W(76), W(77), W(78), W(79), W(80), W(81), W(82), W(83),
#undef W
};

int CkRc5ExpandKeyGeneral(CkRc5KeyRecord* key, const uint8_t* bytes, size_t length, uint32_t rounds) {
  // The limits keep the key within the 64 words of L, since 255 bytes fill exactly 64, and S
  // within 2 * 255 + 2 = 512 words.
  if (length >= 256 || rounds >= 256) return kCkRc5BadKey;
  uint32_t L[64] = {};
  for (size_t i = 0; i < length; ++i) L[i / 4] |= uint32_t(bytes[i]) << (8 * (i % 4));
  int c = static_cast<int>((length + 3) / 4);
  // An empty key counts as one zero word; otherwise the % c below would divide by zero.
  if (c == 0) c = 1;
  int t = 2 * static_cast<int>(rounds) + 2;
  uint32_t* S = key->S;
  S[0] = kP32;
  for (int i = 1; i < t; ++i) S[i] = S[i - 1] + kQ32;
  uint32_t A = 0, B = 0;
  // The longer of the two arrays is passed over three times. 12 rounds with a 16-byte key mix 3 *
  // 26 = 78 times, while L is gone through more often.
  int n = 3 * (t > c ? t : c);
  for (int k = 0, i = 0, j = 0; k < n; ++k) {
    A = S[i] = rotl(S[i] + A + B, 3);
    B = L[j] = rotl(L[j] + A + B, A + B);
    i = (i + 1) % t;
    j = (j + 1) % c;
  }
  key->rounds = rounds;
  CkWipe(L, sizeof L);
  return kCkRc5Ok;
}

// Sends the common sizes to the unrolled expansions, which cannot fail; any other size takes the
// general path, the only one that can return kCkRc5BadKey.
int CkRc5ExpandKey(CkRc5KeyRecord* key, const uint8_t* bytes, size_t length, uint32_t rounds) {
  if (rounds == 12) {
    if (length == 8) return expandFixed<12, 8>(key, bytes), kCkRc5Ok;
    if (length == 12) return expandFixed<12, 12>(key, bytes), kCkRc5Ok;
    if (length == 16) return expandFixed<12, 16>(key, bytes), kCkRc5Ok;
  } else if (rounds == 16) {
    if (length == 8) return expandFixed<16, 8>(key, bytes), kCkRc5Ok;
    if (length == 12) return expandFixed<16, 12>(key, bytes), kCkRc5Ok;
    if (length == 16) return expandFixed<16, 16>(key, bytes), kCkRc5Ok;
  }
  return CkRc5ExpandKeyGeneral(key, bytes, length, rounds);
}

void CkRc5EncryptBlockGeneral(const CkRc5KeyRecord* key, uint8_t out[8], const uint8_t in[8]) {
  const uint32_t* S = key->S;
  uint32_t A = load32(in) + S[0], B = load32(in + 4) + S[1];
  for (uint32_t i = 1; i <= key->rounds; ++i) {
    A = rotl(A ^ B, B) + S[2 * i];
    B = rotl(B ^ A, A) + S[2 * i + 1];
  }
  store32(out, A);
  store32(out + 4, B);
}

// With 0 rounds the loop is skipped and only S[0] and S[1] are subtracted, mirroring the
// encryption.
void CkRc5DecryptBlockGeneral(const CkRc5KeyRecord* key, uint8_t out[8], const uint8_t in[8]) {
  const uint32_t* S = key->S;
  uint32_t A = load32(in), B = load32(in + 4);
  for (uint32_t i = key->rounds; i >= 1; --i) {
    B = rotr(B - S[2 * i + 1], A) ^ A;
    A = rotr(A - S[2 * i], B) ^ B;
  }
  store32(out, A - S[0]);
  store32(out + 4, B - S[1]);
}

// The choice has to match the round count the key is expanded with, since the fixed routines do
// not check it.
CkRc5BlockFn CkRc5PickEncrypt(uint32_t rounds) {
  return rounds == 12 ? encryptFixed<12> : rounds == 16 ? encryptFixed<16> : CkRc5EncryptBlockGeneral;
}
CkRc5BlockFn CkRc5PickDecrypt(uint32_t rounds) {
  return rounds == 12 ? decryptFixed<12> : rounds == 16 ? decryptFixed<16> : CkRc5DecryptBlockGeneral;
}

namespace {

// iv keeps the starting value for later messages while chain changes with every block. A rejected
// key returns before either is written.
int initCommon(CkRc5CbcContext* ctx, const uint8_t* key, size_t keyLength, const CkRc5Params& params) {
  if (int rc = CkRc5ExpandKey(&ctx->key, key, keyLength, params.rounds)) return rc;
  std::memcpy(ctx->iv, params.iv, 8);
  std::memcpy(ctx->chain, params.iv, 8);
  ctx->buffered = 0;
  return kCkRc5Ok;
}

void restart(CkRc5CbcContext* ctx) {
  std::memcpy(ctx->chain, ctx->iv, 8);
  CkWipe(ctx->buffer, 8);
  ctx->buffered = 0;
}

inline void xor8(uint8_t* out, const uint8_t* a, const uint8_t* b) {
  for (int i = 0; i < 8; ++i) out[i] = a[i] ^ b[i];
}

}  // namespace

// The routine can be set before expansion because that writes only S and rounds. Just the encrypt
// pointer is set, so the context serves one direction.
int CkRc5CbcEncryptInit(CkRc5CbcContext* ctx, const uint8_t* key, size_t keyLength, const CkRc5Params& params) {
  ctx->key.encryptBlock = CkRc5PickEncrypt(params.rounds);
  return initCommon(ctx, key, keyLength, params);
}

int CkRc5CbcDecryptInit(CkRc5CbcContext* ctx, const uint8_t* key, size_t keyLength, const CkRc5Params& params) {
  ctx->key.decryptBlock = CkRc5PickDecrypt(params.rounds);
  return initCommon(ctx, key, keyLength, params);
}

// With 5 bytes held and 12 new ones, total is 17 and produce 16: 3 bytes complete the held block,
// 8 form the next and 1 stays behind.
int CkRc5CbcEncryptUpdate(CkRc5CbcContext* ctx, uint8_t* out, size_t* outLength, size_t capacity,
                          const uint8_t* in, size_t inLength) {
  size_t total = ctx->buffered + inLength;
  size_t produce = total & ~size_t{7};
  // Leaves before any state or *outLength changes, so the call can be repeated with a larger
  // buffer.
  if (capacity < produce) return kCkRc5OutputTooSmall;
  *outLength = produce;
  if (total < 8) {
    CkMemcpy(ctx->buffer + ctx->buffered, in, inLength);
    ctx->buffered = static_cast<uint32_t>(total);
    return kCkRc5Ok;
  }
  const CkRc5BlockFn enc = ctx->key.encryptBlock;
  uint8_t block[8];
  if (ctx->buffered != 0) {
    size_t take = 8 - ctx->buffered;
    std::memcpy(ctx->buffer + ctx->buffered, in, take);
    in += take;
    inLength -= take;
    xor8(block, ctx->buffer, ctx->chain);
    enc(&ctx->key, out, block);
    std::memcpy(ctx->chain, out, 8);
    out += 8;
  }
  for (; inLength >= 8; in += 8, inLength -= 8, out += 8) {
    xor8(block, in, ctx->chain);
    enc(&ctx->key, out, block);
    std::memcpy(ctx->chain, out, 8);
  }
  // Fewer than 8 bytes remain here, so buffered stays between 0 and 7 between calls.
  std::memcpy(ctx->buffer, in, inLength);
  ctx->buffered = static_cast<uint32_t>(inLength);
  CkWipe(block, 8);
  return kCkRc5Ok;
}

// No padding is added: leftover bytes are dropped and reported as kCkRc5PartialBlock. The flag is
// read first because restart clears the count.
int CkRc5CbcEncryptFinal(CkRc5CbcContext* ctx) {
  bool partial = ctx->buffered != 0;
  restart(ctx);
  return partial ? kCkRc5PartialBlock : kCkRc5Ok;
}

// Buffers like the encrypt side, but each block is decrypted first and then XORed with the
// previous ciphertext block.
int CkRc5CbcDecryptUpdate(CkRc5CbcContext* ctx, uint8_t* out, size_t* outLength, size_t capacity,
                          const uint8_t* in, size_t inLength) {
  size_t total = ctx->buffered + inLength;
  size_t produce = total & ~size_t{7};
  if (capacity < produce) return kCkRc5OutputTooSmall;
  *outLength = produce;
  if (total < 8) {
    CkMemcpy(ctx->buffer + ctx->buffered, in, inLength);
    ctx->buffered = static_cast<uint32_t>(total);
    return kCkRc5Ok;
  }
  const CkRc5BlockFn dec = ctx->key.decryptBlock;
  uint8_t plain[8], cipher[8];
  if (ctx->buffered != 0) {
    size_t take = 8 - ctx->buffered;
    std::memcpy(ctx->buffer + ctx->buffered, in, take);
    in += take;
    inLength -= take;
    dec(&ctx->key, plain, ctx->buffer);
    xor8(out, plain, ctx->chain);
    // The chain may take the new ciphertext only after the XOR above has used the old one.
    std::memcpy(ctx->chain, ctx->buffer, 8);
    out += 8;
  }
  for (; inLength >= 8; in += 8, inLength -= 8, out += 8) {
    std::memcpy(cipher, in, 8);  // output may overlay the input
    dec(&ctx->key, plain, cipher);
    xor8(out, plain, ctx->chain);
    // Taken from the copy, since writing out may already have replaced the bytes at in.
    std::memcpy(ctx->chain, cipher, 8);
  }
  std::memcpy(ctx->buffer, in, inLength);
  ctx->buffered = static_cast<uint32_t>(inLength);
  CkWipe(plain, 8);
  return kCkRc5Ok;
}

// Never writes plaintext; leftover bytes always end in an error. The context is rewound before the
// capacity check, so a repeated call finds nothing buffered and returns kCkRc5Ok.
int CkRc5CbcDecryptFinal(CkRc5CbcContext* ctx, uint8_t* out, size_t* outLength, size_t capacity) {
  if (outLength != nullptr) *outLength = 0;
  uint32_t buffered = ctx->buffered;
  restart(ctx);
  if (buffered == 0) return kCkRc5Ok;
  if (capacity < buffered) return kCkRc5OutputTooSmall;
  return kCkRc5PartialBlock;
}
