/*
 * Implements arithmetic on little-endian arrays of 64-bit limbs, from storage handling up through
 * division to gcd, modular inverse and the Jacobi symbol. Routines size the output with CkBigGrow
 * or CkBigReserve, run a limb loop, set used and usually finish with CkBigTrim. A stored zero is
 * one zero limb with used = 1, while used = 0 means that no value has been set; most arithmetic
 * accepts both, but the octet writers reject the second. Modular routines build on CkBigDivide,
 * and temporaries belong to a CkBigScope so that early error returns release them. Errors come
 * back as non-zero codes.
 */
#include "crypto/toolkit/bigint.h"

#include <cstring>

#include "crypto/toolkit/memory.h"

// Limb products use the compiler's 128-bit type: on the 64-bit hosts we build
// for it is one multiply instruction, and carries fall out of the high half.
using u128 = unsigned __int128;

namespace {

// Counts significant limbs without changing the record, so operands with leading zero limbs still
// compare, multiply and divide correctly.
int sizeOf(const CkBigInt* a) {
  int n = a->used;
  while (n > 0 && a->limbs[n - 1] == 0) --n;
  return n;  // 0 for the value 0
}

CkLimb* allocLimbs(int n) {
  return static_cast<CkLimb*>(CkMalloc(static_cast<size_t>(n) * sizeof(CkLimb)));
}

// The zero test is needed because __builtin_clzll is undefined for 0.
int clz64(CkLimb x) { return x == 0 ? 64 : __builtin_clzll(x); }

}  // namespace

int CkPollSurrender(const CkSurrender* surrender) {
  if (surrender == nullptr || surrender->callback == nullptr) return 0;
  // The callback's answer is passed on unchanged, so it becomes the return code of the operation
  // that was polling.
  return surrender->callback(surrender->userData);
}

// Maps several arithmetic codes onto one internal code: 256 becomes 16, 263 becomes 7, 268 becomes
// 10. Codes matched by neither the switch nor the range test pass through unchanged.
int CkBigTranslateCode(int code) {
  switch (code) {
    case 0: return 0;
    case 256: return 16;
    case 263: return 7;
    case 268: return 10;
    case 100: case 101: case 500: case 501: case 503: case 504: case 507:
    case 1002: case 1007: case 1009: case 1010: case 1011: case 1012:
    case 1201: case 1202: case 1203:
      return 5;
    case 505: case 1008: return 10;
    case 1001: return 16;
    default: break;
  }
  // Reached only for codes the switch did not take, so 263 has already become 7 here, while 261,
  // for example, becomes 5.
  if (code >= 257 && code <= 267) return 5;
  return code;
}

void CkBigInit(CkBigInt* a) {
  a->capacity = 0;
  a->used = 0;
  a->limbs = nullptr;
}

void CkBigFree(CkBigInt* a) {
  if (a->limbs != nullptr) {
    CkWipe(a->limbs, static_cast<size_t>(a->capacity) * sizeof(CkLimb));
    CkFree(a->limbs);
  }
  // Resetting the fields makes a second CkBigFree harmless and leaves the record ready for reuse.
  CkBigInit(a);
}

// Moves to a fresh block so the old one can be wiped by CkBigFree. If allocation fails, the old
// value is lost too: the record is left empty, not unchanged.
int CkBigGrow(CkBigInt* a, int32_t n) {
  if (a->capacity >= n) return kCkBigOk;
  CkLimb* fresh = allocLimbs(n);
  if (fresh == nullptr) {
    CkBigFree(a);
    return kCkBigNoMemory;
  }
  std::memset(fresh, 0, static_cast<size_t>(n) * sizeof(CkLimb));
  if (a->used > 0) std::memcpy(fresh, a->limbs, static_cast<size_t>(a->used) * sizeof(CkLimb));
  // CkBigFree resets used, so it has to be saved first.
  int used = a->used;
  CkBigFree(a);
  a->limbs = fresh;
  a->capacity = n;
  a->used = used;
  return kCkBigOk;
}

// When capacity suffices, the old limbs stay in place, and a new block is not cleared either.
// Callers must write each limb they later count in used.
int CkBigReserve(CkBigInt* a, int32_t n) {
  if (a->capacity >= n) {
    a->used = 0;
    return kCkBigOk;
  }
  CkBigFree(a);
  a->limbs = allocLimbs(n);
  if (a->limbs == nullptr) return kCkBigNoMemory;
  a->capacity = n;
  a->used = 0;
  return kCkBigOk;
}

// Stops at one limb, so a zero result keeps used = 1 and remains distinct from an empty record.
void CkBigTrim(CkBigInt* a) {
  while (a->used > 1 && a->limbs[a->used - 1] == 0) --a->used;
}

int CkBigSetWord(CkBigInt* a, CkLimb w) {
  if (int rc = CkBigReserve(a, 1)) return rc;
  a->limbs[0] = w;
  a->used = 1;
  return kCkBigOk;
}

int CkBigCopy(CkBigInt* dst, const CkBigInt* src) {
  if (dst == src) return kCkBigOk;
  // An empty source is copied as the value 0, so after success dst has at least one limb.
  int n = src->used > 0 ? src->used : 1;
  if (int rc = CkBigReserve(dst, n)) return rc;
  if (src->used > 0)
    std::memcpy(dst->limbs, src->limbs, static_cast<size_t>(src->used) * sizeof(CkLimb));
  else
    dst->limbs[0] = 0;
  dst->used = n;
  CkBigTrim(dst);
  return kCkBigOk;
}

void CkBigSwap(CkBigInt* a, CkBigInt* b) {
  CkBigInt t = *a;
  *a = *b;
  *b = t;
}

int CkBigCompare(const CkBigInt* a, const CkBigInt* b) {
  // Comparing significant sizes first settles most cases; equal sizes are then decided by the
  // highest limb that differs.
  int na = sizeOf(a), nb = sizeOf(b);
  if (na != nb) return na < nb ? -1 : 1;
  for (int i = na - 1; i >= 0; --i)
    if (a->limbs[i] != b->limbs[i]) return a->limbs[i] < b->limbs[i] ? -1 : 1;
  return 0;
}

int CkBigCompareWord(const CkBigInt* a, CkLimb w) {
  int n = sizeOf(a);
  if (n > 1) return 1;
  CkLimb v = n == 0 ? 0 : a->limbs[0];
  return v < w ? -1 : (v > w ? 1 : 0);
}

bool CkBigIsZero(const CkBigInt* a) { return sizeOf(a) == 0; }

// Zero counts as one bit once limbs are allocated, which makes minimalLength give it one octet. A
// record without limbs gives 0.
int CkBigBitLength(const CkBigInt* a) {
  if (a->limbs == nullptr) return 0;
  int n = sizeOf(a);
  if (n == 0) return 1;
  return (n - 1) * 64 + (64 - clz64(a->limbs[n - 1]));
}

// Bits beyond the stored limbs read as 0, and so does a negative position.
bool CkBigTestBit(const CkBigInt* a, int k) {
  if (k < 0 || k / 64 >= a->used) return false;
  return (a->limbs[k / 64] >> (k % 64)) & 1;
}

int CkBigSetBit(CkBigInt* a, int k) {
  if (k < 0) return kCkBigBadValue;
  int limb = k / 64;
  if (limb >= a->used) {
    int old = a->used;
    if (int rc = CkBigGrow(a, limb + 1)) return rc;
    // CkBigGrow does nothing when capacity is already sufficient, so limbs above the old used may
    // hold stale data and must be cleared before they count.
    for (int i = old; i <= limb; ++i) a->limbs[i] = 0;
    a->used = limb + 1;
  }
  a->limbs[limb] |= CkLimb{1} << (k % 64);
  return kCkBigOk;
}

int CkBigClearBit(CkBigInt* a, int k) {
  if (k < 0) return kCkBigBadValue;
  if (k / 64 < a->used) {
    a->limbs[k / 64] &= ~(CkLimb{1} << (k % 64));
    CkBigTrim(a);
  }
  return kCkBigOk;
}

// For k = 70 this reserves two limbs and sets bit 6 of limb 1, since 70 = 64 + 6.
int CkBigPowerOfTwo(CkBigInt* a, int k) {
  if (k < 0) return kCkBigBadValue;
  if (int rc = CkBigReserve(a, k / 64 + 1)) return rc;
  std::memset(a->limbs, 0, static_cast<size_t>(k / 64 + 1) * sizeof(CkLimb));
  a->used = k / 64 + 1;
  a->limbs[k / 64] = CkLimb{1} << (k % 64);
  return kCkBigOk;
}

// Looks only at limb used - 1, so the result describes the value's top limb only if the number is
// trimmed.
int CkBigLeadingZeros(const CkBigInt* a) {
  if (a->used == 0) return 64;
  return clz64(a->limbs[a->used - 1]);
}

int CkBigFromOctets(CkBigInt* a, const uint8_t* bytes, size_t length) {
  if (length == 0) return kCkBigEmptyInput;
  // Leading zero octets are dropped before sizing, but one octet is kept so that an all-zero input
  // becomes the value 0.
  while (length > 1 && *bytes == 0) {
    ++bytes;
    --length;
  }
  int n = static_cast<int>((length + 7) / 8);
  if (int rc = CkBigReserve(a, n)) return rc;
  std::memset(a->limbs, 0, static_cast<size_t>(n) * sizeof(CkLimb));
  for (size_t i = 0; i < length; ++i) {
    // With nine octets, the first has weight 8 and lands in the low byte of limb 1; the last has
    // weight 0 and lands in the low byte of limb 0.
    size_t pos = length - 1 - i;  // byte weight
    a->limbs[pos / 8] |= CkLimb{bytes[i]} << (8 * (pos % 8));
  }
  a->used = n;
  CkBigTrim(a);
  return kCkBigOk;
}

static size_t minimalLength(const CkBigInt* a) {
  return (static_cast<size_t>(CkBigBitLength(a)) + 7) / 8;
}

static void writeBigEndian(const CkBigInt* a, uint8_t* out, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    size_t pos = length - 1 - i;
    size_t limb = pos / 8;
    // Positions above the stored limbs yield zero octets, which provides the left padding for
    // CkBigToOctetsFixed.
    out[i] = limb < static_cast<size_t>(a->used) ? static_cast<uint8_t>(a->limbs[limb] >> (8 * (pos % 8))) : 0;
  }
}

int CkBigToOctets(const CkBigInt* a, uint8_t* out, size_t capacity, size_t* written) {
  // Refuses an empty record and one with a zero top limb, because minimalLength expects a trimmed
  // number.
  if (a->used == 0 || (a->used > 1 && a->limbs[a->used - 1] == 0)) return kCkBigBadValue;
  size_t n = minimalLength(a);
  if (capacity < n) return kCkBigBufferTooSmall;
  writeBigEndian(a, out, n);
  if (written != nullptr) *written = n;
  return kCkBigOk;
}

int CkBigToOctetsFixed(const CkBigInt* a, uint8_t* out, size_t capacity, size_t length) {
  if (capacity < length) return kCkBigFixedLength;
  if (a->used == 0) return kCkBigBadValue;
  // Zero needs no octets here, so it fits any length, including 0; other values must fit in their
  // minimal form.
  size_t n = CkBigIsZero(a) ? 0 : minimalLength(a);
  if (n > length) return kCkBigFixedLength;
  writeBigEndian(a, out, length);
  return kCkBigOk;
}

int CkBigAdd(CkBigInt* r, const CkBigInt* a, const CkBigInt* b) {
  int na = a->used, nb = b->used;
  // Swaps the operands so that a is the longer one; the first loop then covers both and the second
  // only carries through the rest of a.
  if (na < nb) {
    const CkBigInt* t = a;
    a = b;
    b = t;
    int tn = na;
    na = nb;
    nb = tn;
  }
  // The extra limb takes the final carry. CkBigGrow preserves the contents, which is what lets r
  // be one of the operands.
  if (int rc = CkBigGrow(r, na + 1)) return rc;
  const CkLimb* pa = a->limbs;  // after the growth: r may be a or b
  const CkLimb* pb = b->limbs;
  CkLimb carry = 0;
  int i = 0;
  for (; i < nb; ++i) {
    u128 s = u128(pa[i]) + pb[i] + carry;
    r->limbs[i] = static_cast<CkLimb>(s);
    carry = static_cast<CkLimb>(s >> 64);
  }
  for (; i < na; ++i) {
    u128 s = u128(pa[i]) + carry;
    r->limbs[i] = static_cast<CkLimb>(s);
    carry = static_cast<CkLimb>(s >> 64);
  }
  r->limbs[na] = carry;
  r->used = na + 1;
  if (r->used == 0) r->used = 1;
  CkBigTrim(r);
  return kCkBigOk;
}

int CkBigAddWord(CkBigInt* a, CkLimb w) {
  if (a->used == 0) return CkBigSetWord(a, w);
  if (int rc = CkBigGrow(a, a->used + 1)) return rc;
  int i = 0;
  CkLimb carry = w;
  while (carry != 0 && i < a->used) {
    CkLimb s = a->limbs[i] + carry;
    // An unsigned sum smaller than the addend has wrapped, so a carry of 1 goes on to the next
    // limb.
    carry = s < carry ? 1 : 0;
    a->limbs[i++] = s;
  }
  if (carry != 0) a->limbs[a->used++] = carry;
  return kCkBigOk;
}

int CkBigAddInPlace(CkBigInt* b, const CkBigInt* a) { return CkBigAdd(b, b, a); }

int CkBigSub(CkBigInt* r, const CkBigInt* a, const CkBigInt* b) {
  // Checked before r is touched, so a negative result leaves r as it was.
  if (CkBigCompare(a, b) < 0) return kCkBigNegative;
  int na = a->used > 0 ? a->used : 1, nb = sizeOf(b);
  if (int rc = CkBigGrow(r, na)) return rc;
  // Read after the growth, because r may be a or b and its limbs may have moved.
  const CkLimb* pa = a->limbs;
  const CkLimb* pb = b->limbs;
  CkLimb borrow = 0;
  for (int i = 0; i < na; ++i) {
    CkLimb x = a->used > 0 ? pa[i] : 0;
    CkLimb y = i < nb ? pb[i] : 0;
    u128 d = u128(x) - y - borrow;
    r->limbs[i] = static_cast<CkLimb>(d);
    // When the difference goes below zero, the 128-bit value wraps and its upper half is all ones;
    // the mask reduces that to a borrow of 1.
    borrow = static_cast<CkLimb>(d >> 64) & 1;
  }
  r->used = na;
  CkBigTrim(r);
  return kCkBigOk;
}

int CkBigSubWord(CkBigInt* a, CkLimb w) {
  if (CkBigCompareWord(a, w) < 0) return kCkBigNegative;
  CkLimb borrow = w;
  for (int i = 0; borrow != 0 && i < a->used; ++i) {
    CkLimb x = a->limbs[i];
    a->limbs[i] = x - borrow;
    borrow = x < borrow ? 1 : 0;
  }
  CkBigTrim(a);
  return kCkBigOk;
}

int CkBigSubInPlace(CkBigInt* b, const CkBigInt* a) { return CkBigSub(b, b, a); }

int CkBigSignedDiff(CkBigInt* r, const CkBigInt* a, const CkBigInt* b, int* sign) {
  int c = CkBigCompare(a, b);
  if (sign != nullptr) *sign = c < 0 ? -1 : (c == 0 ? 0 : 1);
  // Subtracts the smaller from the larger, so CkBigSub cannot report a negative result.
  return c < 0 ? CkBigSub(r, b, a) : CkBigSub(r, a, b);
}

int CkBigShiftLeftLimbs(CkBigInt* a, int n) {
  if (n <= 0 || CkBigIsZero(a)) return kCkBigOk;
  if (int rc = CkBigGrow(a, a->used + n)) return rc;
  std::memmove(a->limbs + n, a->limbs, static_cast<size_t>(a->used) * sizeof(CkLimb));
  std::memset(a->limbs, 0, static_cast<size_t>(n) * sizeof(CkLimb));
  a->used += n;
  return kCkBigOk;
}

int CkBigShiftLeftBits(CkBigInt* a, int n) {
  if (n <= 0 || CkBigIsZero(a)) return kCkBigOk;
  if (int rc = CkBigShiftLeftLimbs(a, n / 64)) return rc;
  int s = n % 64;
  // Must return here: the loop below would shift right by 64 - s, and a shift by 64 is undefined.
  if (s == 0) return kCkBigOk;
  if (int rc = CkBigGrow(a, a->used + 1)) return rc;
  a->limbs[a->used] = 0;
  // Runs from the top down so that limbs[i - 1] still has its old value when its high bits are
  // taken.
  for (int i = a->used; i > 0; --i) a->limbs[i] = (a->limbs[i] << s) | (a->limbs[i - 1] >> (64 - s));
  a->limbs[0] <<= s;
  a->used += 1;
  CkBigTrim(a);
  return kCkBigOk;
}

void CkBigShiftRightLimbs(CkBigInt* a, int n) {
  if (n <= 0 || a->used == 0) return;
  if (n >= a->used) {
    // Shifting out the last limb leaves a proper zero of one limb rather than an empty record.
    a->limbs[0] = 0;
    a->used = 1;
    return;
  }
  std::memmove(a->limbs, a->limbs + n, static_cast<size_t>(a->used - n) * sizeof(CkLimb));
  a->used -= n;
}

void CkBigShiftRightBits(CkBigInt* a, int n) {
  if (n <= 0 || a->used == 0) return;
  CkBigShiftRightLimbs(a, n / 64);
  int s = n % 64;
  if (s == 0) return;
  // Runs upwards so that limbs[i + 1] is still unshifted when its low bits move down.
  for (int i = 0; i + 1 < a->used; ++i) a->limbs[i] = (a->limbs[i] >> s) | (a->limbs[i + 1] << (64 - s));
  a->limbs[a->used - 1] >>= s;
  CkBigTrim(a);
}

CkLimb CkLimbMulAdd(CkLimb* dst, const CkLimb* src, int n, CkLimb w) {
  CkLimb carry = 0;
  for (int i = 0; i < n; ++i) {
    // Cannot overflow: the largest product plus two largest limbs, (2^64 - 1)^2 + 2(2^64 - 1), is
    // exactly 2^128 - 1.
    u128 t = u128(src[i]) * w + dst[i] + carry;
    dst[i] = static_cast<CkLimb>(t);
    carry = static_cast<CkLimb>(t >> 64);
  }
  return carry;
}

void CkLimbRipple(CkLimb* dst, CkLimb carry) {
  while (carry != 0) {
    CkLimb s = *dst + carry;
    carry = s < carry ? 1 : 0;
    *dst++ = s;
  }
}

void CkLimbSquare(CkLimb* dst, const CkLimb* src, int n) {
  // dst is cleared before src is read, so the two ranges must not overlap.
  std::memset(dst, 0, static_cast<size_t>(2 * n) * sizeof(CkLimb));
  // Cross products once ...
  for (int i = 0; i + 1 < n; ++i) dst[i + n] = CkLimbMulAdd(dst + 2 * i + 1, src + i + 1, n - i - 1, src[i]);
  // ... doubled ...
  CkLimb top = 0;
  // Doubles by shifting left one bit across all limbs; top brings each limb's lost high bit into
  // the next.
  for (int i = 0; i < 2 * n; ++i) {
    CkLimb x = dst[i];
    dst[i] = (x << 1) | top;
    top = x >> 63;
  }
  // ... plus the squares on the diagonal.
  CkLimb carry = 0;
  // Square i has weight 2i, so its halves go to limbs 2i and 2i + 1, with the carry running on to
  // the next pair.
  for (int i = 0; i < n; ++i) {
    u128 sq = u128(src[i]) * src[i];
    u128 lo = u128(dst[2 * i]) + static_cast<CkLimb>(sq) + carry;
    dst[2 * i] = static_cast<CkLimb>(lo);
    u128 hi = u128(dst[2 * i + 1]) + static_cast<CkLimb>(sq >> 64) + static_cast<CkLimb>(lo >> 64);
    dst[2 * i + 1] = static_cast<CkLimb>(hi);
    carry = static_cast<CkLimb>(hi >> 64);
  }
}

int CkBigMul(CkBigInt* r, const CkBigInt* a, const CkBigInt* b) {
  // The product is built while both operands are still being read, so an aliased r gets it by
  // swap; the scope then wipes the old limbs of r.
  if (r == a || r == b) {
    CkBigInt t;
    CkBigScope scope(&t);
    if (int rc = CkBigMul(&t, a, b)) return rc;
    CkBigSwap(&t, r);
    return kCkBigOk;
  }
  int na = sizeOf(a), nb = sizeOf(b);
  if (na == 0 || nb == 0) return CkBigSetWord(r, 0);
  if (int rc = CkBigReserve(r, na + nb)) return rc;
  std::memset(r->limbs, 0, static_cast<size_t>(na + nb) * sizeof(CkLimb));
  // Row i adds at offset i, and its carry goes to limb i + nb, which no earlier row has written,
  // so plain assignment is enough.
  for (int i = 0; i < na; ++i) r->limbs[i + nb] = CkLimbMulAdd(r->limbs + i, b->limbs, nb, a->limbs[i]);
  r->used = na + nb;
  CkBigTrim(r);
  return kCkBigOk;
}

int CkBigSquare(CkBigInt* r, const CkBigInt* a) {
  if (r == a) return CkBigMul(r, a, a);
  int n = sizeOf(a);
  if (n == 0) return CkBigSetWord(r, 0);
  if (int rc = CkBigReserve(r, 2 * n)) return rc;
  CkLimbSquare(r->limbs, a->limbs, n);
  r->used = 2 * n;
  CkBigTrim(r);
  return kCkBigOk;
}

namespace {

// Schoolbook long division of normalised operands (Knuth's algorithm D).
// u has m+n+1 limbs (top one may be zero), v has n >= 2 limbs with its top
// bit set. q receives m+1 limbs; u is left holding the remainder.
void divideNormalised(CkLimb* q, CkLimb* u, const CkLimb* v, int m, int n) {
  // The top two divisor limbs drive the quotient estimate; with the top bit set, the estimate is
  // at most slightly too large.
  const CkLimb vTop = v[n - 1], vNext = v[n - 2];
  for (int j = m; j >= 0; --j) {
    u128 num = (u128(u[j + n]) << 64) | u[j + n - 1];
    u128 qhat, rhat;
    // Here the true quotient of the top two limbs would not fit in one limb, so the estimate is
    // capped at 2^64 - 1.
    if (u[j + n] >= vTop) {
      qhat = ~CkLimb{0};
      rhat = num - qhat * vTop;
    } else {
      qhat = num / vTop;
      rhat = num % vTop;
    }
    // Tests the estimate against the second divisor limb. Once rhat exceeds 64 bits the test can
    // no longer succeed, and stopping also keeps the shift of rhat from overflowing.
    while ((rhat >> 64) == 0 && qhat * vNext > ((rhat << 64) | u[j + n - 2])) {
      --qhat;
      rhat += vTop;
    }
    // u[j..j+n] -= qhat * v
    CkLimb borrow = 0, carry = 0;
    for (int i = 0; i < n; ++i) {
      u128 p = qhat * v[i] + carry;
      carry = static_cast<CkLimb>(p >> 64);
      CkLimb pl = static_cast<CkLimb>(p);
      u128 d = u128(u[i + j]) - pl - borrow;
      u[i + j] = static_cast<CkLimb>(d);
      borrow = static_cast<CkLimb>(d >> 64) & 1;
    }
    u128 d = u128(u[j + n]) - carry - borrow;
    u[j + n] = static_cast<CkLimb>(d);
    if ((d >> 64) != 0) {  // went negative: add v back once
      --qhat;
      CkLimb c = 0;
      for (int i = 0; i < n; ++i) {
        u128 s = u128(u[i + j]) + v[i] + c;
        u[i + j] = static_cast<CkLimb>(s);
        c = static_cast<CkLimb>(s >> 64);
      }
      // The carry from adding v back cancels the borrow left in the top limb; the wrap-around is
      // intended.
      u[j + n] += c;
    }
    if (q != nullptr) q[j] = static_cast<CkLimb>(qhat);
  }
}

// Requires a non-zero b and outputs distinct from the operands, both arranged by CkBigDivide.
// Handles a < b and one-limb divisors directly, and normalises the rest for divideNormalised.
int divideImpl(CkBigInt* q, CkBigInt* r, const CkBigInt* a, const CkBigInt* b) {
  int na = sizeOf(a), nb = sizeOf(b);
  if (CkBigCompare(a, b) < 0) {
    if (r != nullptr)
      if (int rc = CkBigCopy(r, a)) return rc;
    if (q != nullptr) return CkBigSetWord(q, 0);
    return kCkBigOk;
  }
  if (nb == 1) {
    CkLimb w = b->limbs[0];
    if (q != nullptr)
      if (int rc = CkBigReserve(q, na)) return rc;
    CkLimb rem = 0;
    for (int i = na - 1; i >= 0; --i) {
      // rem is below w, so the quotient of this two-limb number fits in one limb.
      u128 num = (u128(rem) << 64) | a->limbs[i];
      if (q != nullptr) q->limbs[i] = static_cast<CkLimb>(num / w);
      rem = static_cast<CkLimb>(num % w);
    }
    if (q != nullptr) {
      q->used = na;
      CkBigTrim(q);
    }
    if (r != nullptr) return CkBigSetWord(r, rem);
    return kCkBigOk;
  }
  // Shifting both operands left by s sets the divisor's top bit. The quotient is unaffected, and
  // the remainder is shifted back at the end.
  int s = clz64(b->limbs[nb - 1]);
  int m = na - nb;
  CkLimb* u = allocLimbs(na + 1);
  CkLimb* v = allocLimbs(nb);
  if (u == nullptr || v == nullptr) {
    CkFree(u);
    CkFree(v);
    return kCkBigNoMemory;
  }
  for (int i = nb - 1; i >= 0; --i)
    v[i] = (b->limbs[i] << s) | (s != 0 && i > 0 ? b->limbs[i - 1] >> (64 - s) : 0);
  // Bits shifted out of the top of a go into the extra limb that divideNormalised expects.
  u[na] = s != 0 ? a->limbs[na - 1] >> (64 - s) : 0;
  for (int i = na - 1; i >= 0; --i)
    u[i] = (a->limbs[i] << s) | (s != 0 && i > 0 ? a->limbs[i - 1] >> (64 - s) : 0);
  int rc = kCkBigOk;
  if (q != nullptr) rc = CkBigReserve(q, m + 1);
  if (rc == kCkBigOk) {
    divideNormalised(q != nullptr ? q->limbs : nullptr, u, v, m, nb);
    if (q != nullptr) {
      q->used = m + 1;
      CkBigTrim(q);
    }
    if (r != nullptr) {
      rc = CkBigReserve(r, nb);
      if (rc == kCkBigOk) {
        for (int i = 0; i < nb; ++i) r->limbs[i] = (u[i] >> s) | (s != 0 ? u[i + 1] << (64 - s) : 0);
        r->used = nb;
        CkBigTrim(r);
      }
    }
  }
  // Both copies hold operand data, so they are wiped on failure of CkBigReserve as well as on
  // success.
  CkWipe(u, static_cast<size_t>(na + 1) * sizeof(CkLimb));
  CkWipe(v, static_cast<size_t>(nb) * sizeof(CkLimb));
  CkFree(u);
  CkFree(v);
  return rc;
}

}  // namespace

int CkBigDivide(CkBigInt* q, CkBigInt* r, const CkBigInt* a, const CkBigInt* b) {
  if (CkBigIsZero(b)) return kCkBigDivideByZero;
  // Outputs that alias an operand are computed aside first.
  bool alias = q == a || q == b || r == a || r == b;
  if (!alias) return divideImpl(q, r, a, b);
  CkBigInt tq, tr;
  CkBigScope scope(&tq, &tr);
  int rc = divideImpl(q != nullptr ? &tq : nullptr, r != nullptr ? &tr : nullptr, a, b);
  // Returning before the swaps leaves the caller's outputs unchanged when an aliased division
  // fails.
  if (rc != kCkBigOk) return rc;
  if (q != nullptr) CkBigSwap(q, &tq);
  if (r != nullptr) CkBigSwap(r, &tr);
  return kCkBigOk;
}

int CkBigReduce(CkBigInt* r, const CkBigInt* a, const CkBigInt* m) {
  // Reports kCkBigBadModulus instead of the division's own code; CkBigTranslateCode turns the two
  // into different results, 7 and 5.
  if (CkBigIsZero(m)) return kCkBigBadModulus;
  return CkBigDivide(nullptr, r, a, m);
}

int CkBigMulReduce(CkBigInt* r, const CkBigInt* a, const CkBigInt* b, const CkBigInt* m) {
  if (CkBigIsZero(m)) return kCkBigBadModulus;
  CkBigInt t;
  CkBigScope scope(&t);
  if (int rc = CkBigMul(&t, a, b)) return rc;
  return CkBigReduce(r, &t, m);
}

// With a and b below m, one subtraction is enough: 5 + 6 mod 7 gives 11, then 4. Larger operands
// fall through to a full reduction. r may be a or b but not m, which is read after r is written.
int CkBigAddMod(CkBigInt* r, const CkBigInt* a, const CkBigInt* b, const CkBigInt* m) {
  if (CkBigIsZero(m)) return kCkBigBadModulus;
  if (int rc = CkBigAdd(r, a, b)) return rc;
  if (CkBigCompare(r, m) >= 0)
    if (int rc = CkBigSubInPlace(r, m)) return rc;
  if (CkBigCompare(r, m) >= 0) return CkBigReduce(r, r, m);
  return kCkBigOk;
}

// For a = 2, b = 5, m = 7 it computes 7 - 5 = 2, then 2 + 2 = 4. If a is below b and b exceeds m,
// the inner subtraction fails with kCkBigNegative.
int CkBigSubMod(CkBigInt* r, const CkBigInt* a, const CkBigInt* b, const CkBigInt* m) {
  if (CkBigIsZero(m)) return kCkBigBadModulus;
  if (CkBigCompare(a, b) >= 0) {
    if (int rc = CkBigSub(r, a, b)) return rc;
  } else {
    // a - b + m, with b below m
    CkBigInt t;
    CkBigScope scope(&t);
    if (int rc = CkBigSub(&t, m, b)) return rc;
    if (int rc = CkBigAdd(r, &t, a)) return rc;
  }
  if (CkBigCompare(r, m) >= 0) return CkBigReduce(r, r, m);
  return kCkBigOk;
}

int CkBigModWord(CkLimb* rem, const CkBigInt* a, CkLimb w) {
  if (w == 0) return kCkBigBadModulus;
  CkLimb r = 0;
  // The running remainder stays below w, so each step fits in 128 bits; a zero value skips the
  // loop and gives 0.
  for (int i = sizeOf(a) - 1; i >= 0; --i) r = static_cast<CkLimb>(((u128(r) << 64) | a->limbs[i]) % w);
  *rem = r;
  return kCkBigOk;
}

int CkBigGcd(CkBigInt* r, const CkBigInt* a, const CkBigInt* b) {
  if (CkBigIsZero(a) && CkBigIsZero(b)) return kCkBigGcdOfZeros;
  CkBigInt x, y, t;
  CkBigScope scope(&x, &y, &t);
  if (int rc = CkBigCopy(&x, a)) return rc;
  if (int rc = CkBigCopy(&y, b)) return rc;
  if (x.used == 0) CkBigSetWord(&x, 0);
  if (y.used == 0) CkBigSetWord(&y, 0);
  // Euclid's step replaces (x, y) with (y, x mod y): 12 and 18 go through (18, 12), (12, 6) and
  // (6, 0), giving 6. The two swaps rotate the records without copying limbs.
  while (!CkBigIsZero(&y)) {
    if (int rc = CkBigReduce(&t, &x, &y)) return rc;
    CkBigSwap(&x, &y);
    CkBigSwap(&y, &t);
  }
  return CkBigCopy(r, &x);
}

namespace {

// res = x*xs - y*ys as magnitude and sign.
int signedSub(CkBigInt* res, int* resSign, const CkBigInt* x, int xs, const CkBigInt* y, int ys) {
  // Opposite signs turn the subtraction into a sum of magnitudes with the sign of x: 3 - (-2) = 5
  // and -3 - 2 = -5.
  if (xs != ys) {
    *resSign = xs;
    return CkBigAdd(res, x, y);
  }
  // With equal signs the larger magnitude decides: 3 - 5 gives magnitude 2 with the sign flipped.
  if (CkBigCompare(x, y) >= 0) {
    *resSign = xs;
    return CkBigSub(res, x, y);
  }
  *resSign = -xs;
  return CkBigSub(res, y, x);
}

}  // namespace

// Runs Euclid's algorithm while keeping oldR = oldS*a + oldT*b, with signs held apart because
// CkBigInt has none. For a = 3, b = 7 it ends with g = 1 and x = -2, as -2*3 + 1*7 = 1.
int CkBigExtGcd(CkBigInt* g, CkBigInt* x, int* xSign, CkBigInt* y, int* ySign, const CkBigInt* a,
                const CkBigInt* b) {
  if (CkBigIsZero(a) && CkBigIsZero(b)) return kCkBigGcdOfZeros;
  // These eight temporaries fill the pointer array in CkBigScope; a ninth would not compile.
  CkBigInt oldR, r, oldS, s, oldT, t, q, tmp;
  CkBigScope scope(&oldR, &r, &oldS, &s, &oldT, &t, &q, &tmp);
  int oldSs = 1, ss = 1, oldTs = 1, ts = 1;
  int rc;
  if ((rc = CkBigCopy(&oldR, a)) || (rc = CkBigCopy(&r, b)) || (rc = CkBigSetWord(&oldS, 1)) ||
      (rc = CkBigSetWord(&s, 0)) || (rc = CkBigSetWord(&oldT, 0)) || (rc = CkBigSetWord(&t, 1)))
    return rc;
  while (!CkBigIsZero(&r)) {
    if ((rc = CkBigDivide(&q, &tmp, &oldR, &r))) return rc;
    CkBigSwap(&oldR, &r);
    CkBigSwap(&r, &tmp);  // (oldR, r) = (r, oldR mod r)
    CkBigInt qs, nw;
    CkBigScope inner(&qs, &nw);
    int ns;
    // Computes the next coefficient, oldS - q*s, before the swaps move s into oldS.
    if ((rc = CkBigMul(&qs, &q, &s)) || (rc = signedSub(&nw, &ns, &oldS, oldSs, &qs, ss))) return rc;
    CkBigSwap(&oldS, &s);
    oldSs = ss;
    CkBigSwap(&s, &nw);
    ss = ns;
    // The coefficient of b is tracked only on request; CkBigModInverse passes null and saves this
    // work.
    if (y != nullptr) {
      if ((rc = CkBigMul(&qs, &q, &t)) || (rc = signedSub(&nw, &ns, &oldT, oldTs, &qs, ts))) return rc;
      CkBigSwap(&oldT, &t);
      oldTs = ts;
      CkBigSwap(&t, &nw);
      ts = ns;
    }
  }
  if (g != nullptr && (rc = CkBigCopy(g, &oldR))) return rc;
  if (x != nullptr) {
    if ((rc = CkBigCopy(x, &oldS))) return rc;
    // A zero coefficient is reported as positive, whatever sign the loop left on it.
    if (xSign != nullptr) *xSign = CkBigIsZero(&oldS) ? 1 : oldSs;
  }
  if (y != nullptr) {
    if ((rc = CkBigCopy(y, &oldT))) return rc;
    if (ySign != nullptr) *ySign = CkBigIsZero(&oldT) ? 1 : oldTs;
  }
  return kCkBigOk;
}

// Takes the coefficient of a from CkBigExtGcd and brings it into the range below m. For a = 3, m =
// 7 the coefficient is -2, so the result is 7 - 2 = 5, and 3*5 = 15 leaves 1. Requires a below m.
int CkBigModInverse(CkBigInt* r, const CkBigInt* a, const CkBigInt* m) {
  if (CkBigIsZero(m)) return kCkBigBadModulus;
  if (CkBigCompare(a, m) >= 0) return kCkBigNotBelowModulus;
  CkBigInt g, x, t;
  CkBigScope scope(&g, &x, &t);
  int xs = 1;
  if (int rc = CkBigExtGcd(&g, &x, &xs, nullptr, nullptr, a, m)) return rc;
  if (CkBigCompareWord(&g, 1) != 0) return kCkBigNoInverse;
  if (int rc = CkBigReduce(&t, &x, m)) return rc;
  // The zero test keeps the result below m, since m - 0 would return m itself.
  if (xs < 0 && !CkBigIsZero(&t)) return CkBigSub(r, m, &t);
  return CkBigCopy(r, &t);
}

// Removes factors of two, then swaps the operands by quadratic reciprocity, flipping result as
// needed. For (5 / 7): 7 mod 5 = 2, the factor 2 over 5 flips the sign, and the result is -1. If
// the poll stops it, *symbol is not written.
int CkBigJacobi(int* symbol, const CkBigInt* a, const CkBigInt* n, const CkSurrender* surrender) {
  if (CkBigIsZero(n) || !CkBigTestBit(n, 0)) return kCkBigBadValue;
  CkBigInt x, y, t;
  CkBigScope scope(&x, &y, &t);
  if (int rc = CkBigReduce(&x, a, n)) return rc;
  if (int rc = CkBigCopy(&y, n)) return rc;
  int result = 1;
  for (unsigned iter = 1;; ++iter) {
    if (iter % 32 == 0)
      if (int rc = CkPollSurrender(surrender)) return rc;
    // At this point y is the gcd of the inputs; anything but 1 means a common factor, and the
    // symbol is 0.
    if (CkBigIsZero(&x)) {
      *symbol = CkBigCompareWord(&y, 1) == 0 ? result : 0;
      return kCkBigOk;
    }
    int twos = 0;
    while (!CkBigTestBit(&x, twos)) ++twos;
    CkBigShiftRightBits(&x, twos);
    // y is odd on each pass, because it starts as n and is later replaced by an x stripped of its
    // twos.
    CkLimb y8 = y.limbs[0] & 7;
    // Each factor of two flips the sign when y is 3 or 5 modulo 8, so only an odd number of them
    // matters.
    if ((twos & 1) && (y8 == 3 || y8 == 5)) result = -result;
    // Swapping two odd numbers flips the sign only if both are 3 modulo 4.
    if ((x.limbs[0] & 3) == 3 && (y8 & 3) == 3) result = -result;
    if (int rc = CkBigReduce(&t, &y, &x)) return rc;
    CkBigSwap(&y, &x);  // y = old x
    CkBigSwap(&x, &t);  // x = old y mod old x
  }
}
