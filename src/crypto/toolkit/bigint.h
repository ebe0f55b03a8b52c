#pragma once
// Non-negative multi-precision integers on 64-bit limbs, least significant
// limb first. Limb arrays come from CkMalloc and are wiped over their whole
// capacity whenever they are given back. Unless said otherwise an output record
// must be distinct from the input records.

#include <cstddef>
#include <cstdint>

using CkLimb = uint64_t;

struct CkBigInt {
  int32_t capacity = 0;
  int32_t used = 0;
  CkLimb* limbs = nullptr;
};

// Polled by long operations; a non-zero answer stops them with that value.
struct CkSurrender {
  int (*callback)(void* userData) = nullptr;
  void* userData = nullptr;
};

enum : int {
  kCkBigOk = 0,
  kCkBigNoMemory = 256,
  kCkBigEmptyInput = 258,
  kCkBigBadValue = 260,
  kCkBigBufferTooSmall = 261,
  kCkBigDivideByZero = 262,
  kCkBigBadModulus = 263,
  kCkBigNotBelowModulus = 264,
  kCkBigNegative = 265,
  kCkBigGcdOfZeros = 266,
  kCkBigNoInverse = 267,
  kCkBigFixedLength = 268,
};

// 0 when the record is absent or its callback answers 0.
int CkPollSurrender(const CkSurrender* surrender);
// Turns arithmetic codes into the toolkit's internal codes.
int CkBigTranslateCode(int code);

void CkBigInit(CkBigInt* a);
void CkBigFree(CkBigInt* a);
int CkBigGrow(CkBigInt* a, int32_t limbs);     // keeps the value
int CkBigReserve(CkBigInt* a, int32_t limbs);  // drops the value, used = 0
int CkBigSetWord(CkBigInt* a, CkLimb w);
int CkBigCopy(CkBigInt* dst, const CkBigInt* src);
void CkBigSwap(CkBigInt* a, CkBigInt* b);
int CkBigCompare(const CkBigInt* a, const CkBigInt* b);
int CkBigCompareWord(const CkBigInt* a, CkLimb w);
bool CkBigIsZero(const CkBigInt* a);
int CkBigBitLength(const CkBigInt* a);
bool CkBigTestBit(const CkBigInt* a, int k);
int CkBigSetBit(CkBigInt* a, int k);
int CkBigClearBit(CkBigInt* a, int k);
int CkBigPowerOfTwo(CkBigInt* a, int k);
int CkBigLeadingZeros(const CkBigInt* a);
void CkBigTrim(CkBigInt* a);

int CkBigFromOctets(CkBigInt* a, const uint8_t* bytes, size_t length);
// Minimal big-endian form; *written receives its length.
int CkBigToOctets(const CkBigInt* a, uint8_t* out, size_t capacity, size_t* written);
// Exactly `length` bytes, left-padded with zeros.
int CkBigToOctetsFixed(const CkBigInt* a, uint8_t* out, size_t capacity, size_t length);

int CkBigAdd(CkBigInt* r, const CkBigInt* a, const CkBigInt* b);
int CkBigAddWord(CkBigInt* a, CkLimb w);
int CkBigAddInPlace(CkBigInt* b, const CkBigInt* a);  // b += a
int CkBigSub(CkBigInt* r, const CkBigInt* a, const CkBigInt* b);
int CkBigSubWord(CkBigInt* a, CkLimb w);
int CkBigSubInPlace(CkBigInt* b, const CkBigInt* a);  // b -= a
// r = |a - b|; *sign = -1 when b > a, else 1 (0 when equal).
int CkBigSignedDiff(CkBigInt* r, const CkBigInt* a, const CkBigInt* b, int* sign);
int CkBigShiftLeftLimbs(CkBigInt* a, int n);
int CkBigShiftLeftBits(CkBigInt* a, int n);
void CkBigShiftRightLimbs(CkBigInt* a, int n);
void CkBigShiftRightBits(CkBigInt* a, int n);
int CkBigMul(CkBigInt* r, const CkBigInt* a, const CkBigInt* b);
int CkBigSquare(CkBigInt* r, const CkBigInt* a);
// a = q*b + r; q or r may be null when not wanted.
int CkBigDivide(CkBigInt* q, CkBigInt* r, const CkBigInt* a, const CkBigInt* b);
int CkBigReduce(CkBigInt* r, const CkBigInt* a, const CkBigInt* m);
int CkBigMulReduce(CkBigInt* r, const CkBigInt* a, const CkBigInt* b, const CkBigInt* m);
int CkBigAddMod(CkBigInt* r, const CkBigInt* a, const CkBigInt* b, const CkBigInt* m);
int CkBigSubMod(CkBigInt* r, const CkBigInt* a, const CkBigInt* b, const CkBigInt* m);
int CkBigModWord(CkLimb* rem, const CkBigInt* a, CkLimb w);
int CkBigGcd(CkBigInt* r, const CkBigInt* a, const CkBigInt* b);
// g = gcd(a, b) = x*a + y*b with signs beside the magnitudes (+1 / -1).
int CkBigExtGcd(CkBigInt* g, CkBigInt* x, int* xSign, CkBigInt* y, int* ySign, const CkBigInt* a,
                const CkBigInt* b);
int CkBigModInverse(CkBigInt* r, const CkBigInt* a, const CkBigInt* m);
// (a / n) for odd n into *symbol.
int CkBigJacobi(int* symbol, const CkBigInt* a, const CkBigInt* n, const CkSurrender* surrender);

// Low-level limb loops shared with the Montgomery code.
// dst[0..n) += w * src[0..n); returns the carry out of dst[n-1].
CkLimb CkLimbMulAdd(CkLimb* dst, const CkLimb* src, int n, CkLimb w);
// Adds carry into dst from position 0 onwards; dst must have room.
void CkLimbRipple(CkLimb* dst, CkLimb carry);
// dst[0..2n) = src[0..n)^2.
void CkLimbSquare(CkLimb* dst, const CkLimb* src, int n);

// Wipes and frees a set of temporaries when it goes out of scope.
class CkBigScope {
 public:
  template <typename... T>
  explicit CkBigScope(T*... items) : items_{items...}, count_(sizeof...(T)) {
    for (int i = 0; i < count_; ++i) CkBigInit(items_[i]);
  }
  ~CkBigScope() {
    for (int i = 0; i < count_; ++i) CkBigFree(items_[i]);
  }
  CkBigScope(const CkBigScope&) = delete;
  CkBigScope& operator=(const CkBigScope&) = delete;

 private:
  CkBigInt* items_[8];
  int count_;
};
