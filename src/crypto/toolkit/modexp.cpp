#include "crypto/toolkit/modexp.h"

#include <cstring>

#include "crypto/toolkit/memory.h"

namespace {

using u128 = unsigned __int128;

int limbsOf(const CkBigInt* a) {
  int n = a->used;
  while (n > 1 && a->limbs[n - 1] == 0) --n;
  return n;
}

inline CkLimb lo64(u128 x) { return static_cast<CkLimb>(x); }
inline CkLimb hi64(u128 x) { return static_cast<CkLimb>(x >> 64); }

// The limb kernels below take the operand size either as a template argument
// (so the compiler can unroll for the common key sizes) or, with kN == 0, at
// run time. Operands are n limbs each, zero-padded, and below the modulus.

// r = t - m when t (n limbs plus the top limb) is not below m, else t. Both
// candidates are computed and one is picked by mask, so the running time does
// not depend on the outcome.
template <int kN>
inline void finalSubtract(CkLimb* r, const CkLimb* t, CkLimb top, const CkLimb* m, int nRun) {
  const int n = kN != 0 ? kN : nRun;
  CkLimb borrow = 0;
  for (int j = 0; j < n; ++j) {
    u128 d = u128(t[j]) - m[j] - borrow;
    r[j] = lo64(d);
    borrow = hi64(d) & 1;
  }
  const CkLimb keepT = CkLimb{0} - static_cast<CkLimb>(top < borrow);
  for (int j = 0; j < n; ++j) r[j] = (r[j] & ~keepT) | (t[j] & keepT);
}

// Three-limb column accumulator: (c2:c1:c0) += x*y.
struct Column {
  CkLimb c0 = 0, c1 = 0, c2 = 0;

  inline void mulAdd(CkLimb x, CkLimb y) {
#if defined(__x86_64__)
    // The compiler's 128-bit additions spill here; one carry chain does not.
    CkLimb high;
    asm("mulq %[y]\n\t"
        "addq %%rax, %[c0]\n\t"
        "adcq %%rdx, %[c1]\n\t"
        "adcq $0, %[c2]"
        : [c0] "+r"(c0), [c1] "+r"(c1), [c2] "+r"(c2), "+a"(x), "=d"(high)
        : [y] "rm"(y)
        : "cc");
#else
    const u128 p = u128(x) * y;
    const u128 s0 = u128(c0) + lo64(p);
    const u128 s1 = u128(c1) + hi64(p) + hi64(s0);
    c0 = lo64(s0);
    c1 = lo64(s1);
    c2 += hi64(s1);
#endif
  }
  inline void add(const Column& o) {
#if defined(__x86_64__)
    asm("addq %[o0], %[c0]\n\t"
        "adcq %[o1], %[c1]\n\t"
        "adcq %[o2], %[c2]"
        : [c0] "+r"(c0), [c1] "+r"(c1), [c2] "+r"(c2)
        : [o0] "rm"(o.c0), [o1] "rm"(o.c1), [o2] "rm"(o.c2)
        : "cc");
#else
    const u128 s0 = u128(c0) + o.c0;
    const u128 s1 = u128(c1) + o.c1 + hi64(s0);
    c0 = lo64(s0);
    c1 = lo64(s1);
    c2 += o.c2 + hi64(s1);
#endif
  }
  inline void doubled() {
    c2 = (c2 << 1) | (c1 >> 63);
    c1 = (c1 << 1) | (c0 >> 63);
    c0 <<= 1;
  }
  // Moves to the next column, handing back the finished low limb.
  inline CkLimb shift() {
    const CkLimb out = c0;
    c0 = c1;
    c1 = c2;
    c2 = 0;
    return out;
  }
};

// Column i of a*b*R^-1 mod m by product scanning: the operand products and
// the reduction products that land on the column are summed in three
// registers, so the partial result never goes through memory. u (n limbs of
// scratch) holds the reduction multipliers and then, as they fall out of use,
// the result limbs.
[[gnu::always_inline]] inline void mulColumn(Column& acc, int i, int n, const CkLimb* a, const CkLimb* b,
                                             const CkLimb* m, CkLimb mPrime, CkLimb* u) {
  const int low = i < n ? 0 : i - n + 1;
  const int high = i < n ? i : n;
#pragma GCC unroll 64
  for (int j = low; j < high; ++j) {
    acc.mulAdd(a[j], b[i - j]);
    acc.mulAdd(u[j], m[i - j]);
  }
  if (i < n) {
    acc.mulAdd(a[i], b[0]);
    u[i] = acc.c0 * mPrime;
    acc.mulAdd(u[i], m[0]);  // clears the low limb
    acc.shift();
  } else {
    u[i - n] = acc.shift();
  }
}

// Column i of a^2*R^-1 mod m the same way: each cross product is computed once
// and the column's cross sum doubled before the diagonal square and the
// reduction products join it.
[[gnu::always_inline]] inline void squareColumn(Column& acc, int i, int n, const CkLimb* a, const CkLimb* m,
                                                CkLimb mPrime, CkLimb* u) {
  const int low = i < n ? 0 : i - n + 1;
  const int high = i < n ? i : n;
  const int crossEnd = (i + 1) / 2;
  Column cross;
#pragma GCC unroll 32
  for (int j = low; j < crossEnd; ++j) cross.mulAdd(a[j], a[i - j]);
  cross.doubled();
  acc.add(cross);
  if ((i & 1) == 0) acc.mulAdd(a[i / 2], a[i / 2]);
#pragma GCC unroll 64
  for (int j = low; j < high; ++j) acc.mulAdd(u[j], m[i - j]);
  if (i < n) {
    u[i] = acc.c0 * mPrime;
    acc.mulAdd(u[i], m[0]);
    acc.shift();
  } else {
    u[i - n] = acc.shift();
  }
}

// kUnrolled straight-lines the whole column sequence, which takes the
// varying trip counts (and their mispredicted loop exits) out of the loop; it
// is used for the common Diffie-Hellman sizes (512, 1024, 2048 bits) only, as
// the code grows with the square of the size.
// r = a*b*R^-1 mod m; u is n limbs of scratch; r may alias a or b.
template <int kN, bool kUnrolled>
void montMulLimbs(CkLimb* r, const CkLimb* a, const CkLimb* b, const CkLimb* m, CkLimb mPrime, int nRun,
                  CkLimb* u) {
  const int n = kN != 0 ? kN : nRun;
  Column acc;
  if constexpr (kUnrolled) {
#pragma GCC unroll 128
    for (int i = 0; i < 2 * n - 1; ++i) mulColumn(acc, i, n, a, b, m, mPrime, u);
  } else {
    for (int i = 0; i < 2 * n - 1; ++i) mulColumn(acc, i, n, a, b, m, mPrime, u);
  }
  u[n - 1] = acc.shift();
  finalSubtract<kN>(r, u, acc.c0, m, n);
}

// r = a^2*R^-1 mod m; u is n limbs of scratch; r may alias a.
template <int kN, bool kUnrolled>
void montSquareLimbs(CkLimb* r, const CkLimb* a, const CkLimb* m, CkLimb mPrime, int nRun, CkLimb* u) {
  const int n = kN != 0 ? kN : nRun;
  Column acc;
  if constexpr (kUnrolled) {
#pragma GCC unroll 128
    for (int i = 0; i < 2 * n - 1; ++i) squareColumn(acc, i, n, a, m, mPrime, u);
  } else {
    for (int i = 0; i < 2 * n - 1; ++i) squareColumn(acc, i, n, a, m, mPrime, u);
  }
  u[n - 1] = acc.shift();
  finalSubtract<kN>(r, u, acc.c0, m, n);
}

using MulKernel = void (*)(CkLimb*, const CkLimb*, const CkLimb*, const CkLimb*, CkLimb, int, CkLimb*);
using SquareKernel = void (*)(CkLimb*, const CkLimb*, const CkLimb*, CkLimb, int, CkLimb*);

struct Kernels {
  MulKernel mul;
  SquareKernel square;
};

template <int kN, bool kUnrolled>
constexpr Kernels kernels() {
  return {montMulLimbs<kN, kUnrolled>, montSquareLimbs<kN, kUnrolled>};
}

Kernels kernelsFor(int n) {
  switch (n) {
    case 8:
      return kernels<8, true>();
    case 16:
      return kernels<16, true>();
    case 24:
      return kernels<24, false>();
    case 32:
      return kernels<32, true>();
    case 48:
      return kernels<48, false>();
    case 64:
      return kernels<64, false>();
    default:
      return kernels<0, false>();
  }
}

// Copies a (at most n limbs) into dst, zero-padded to n.
void loadPadded(CkLimb* dst, const CkBigInt* a, int n) {
  int na = a->used < n ? a->used : n;
  for (int j = 0; j < na; ++j) dst[j] = a->limbs[j];
  for (int j = na; j < n; ++j) dst[j] = 0;
}

// Stores n limbs into r, which keeps room for 2n+3 as callers expect.
int storeTrimmed(CkBigInt* r, const CkLimb* src, int n) {
  if (int rc = CkBigReserve(r, 2 * n + 3)) return rc;
  std::memcpy(r->limbs, src, static_cast<size_t>(n) * sizeof(CkLimb));
  r->used = n;
  CkBigTrim(r);
  return kCkBigOk;
}

bool belowModulus(const CkBigInt* a, const CkBigInt* m) { return CkBigCompare(a, m) < 0; }

// Out-of-range operands (not below the modulus) take the general route: the
// whole product in t (len limbs, room to spare), reduction rows, and a full
// reduction where one subtraction would not do.
int finishGeneral(CkBigInt* r, const CkBigInt* m, int n, int len, CkLimb mPrime) {
  CkLimb* t = r->limbs;
  for (int i = 0; i < n; ++i) CkLimbRipple(t + i + n, CkLimbMulAdd(t + i, m->limbs, n, t[i] * mPrime));
  std::memmove(t, t + n, static_cast<size_t>(len - n) * sizeof(CkLimb));
  std::memset(t + len - n, 0, static_cast<size_t>(n) * sizeof(CkLimb));
  r->used = len - n;
  CkBigTrim(r);
  if (CkBigCompare(r, m) < 0) return kCkBigOk;
  CkBigInt reduced;
  CkBigScope scope(&reduced);
  if (int rc = CkBigReduce(&reduced, r, m)) return rc;
  return CkBigCopy(r, &reduced);
}

}  // namespace

int CkMontSetup(const CkBigInt* m, CkLimb* mPrime) {
  if (m->used == 0 || (m->limbs[0] & 1) == 0) return kCkBigBadModulus;
  CkLimb m0 = m->limbs[0];
  CkLimb inv = (m0 & 3) == 1 ? 1 : 3;  // right modulo 4
  for (int i = 2; i < 64; ++i)
    if (((inv * m0) >> i) & 1) inv += CkLimb{1} << i;
  *mPrime = CkLimb{0} - inv;
  return kCkBigOk;
}

int CkMontToForm(CkBigInt* r, const CkBigInt* a, const CkBigInt* m) {
  if (CkBigCompare(a, m) >= 0) return kCkBigNotBelowModulus;
  CkBigInt t;
  CkBigScope scope(&t);
  if (int rc = CkBigCopy(&t, a)) return rc;
  if (int rc = CkBigShiftLeftLimbs(&t, limbsOf(m))) return rc;
  return CkBigReduce(r, &t, m);
}

int CkMontMul(CkBigInt* r, const CkBigInt* a, const CkBigInt* b, const CkBigInt* m, CkLimb mPrime) {
  const int n = limbsOf(m);
  if (belowModulus(a, m) && belowModulus(b, m)) {
    auto* work = static_cast<CkLimb*>(CkMalloc(sizeof(CkLimb) * static_cast<size_t>(5 * n + 1)));
    if (work == nullptr) return kCkBigNoMemory;
    CkLimb *pa = work, *pb = work + n, *pm = work + 2 * n, *t = work + 3 * n, *out = work + 4 * n + 1;
    loadPadded(pa, a, n);
    loadPadded(pb, b, n);
    loadPadded(pm, m, n);
    kernelsFor(n).mul(out, pa, pb, pm, mPrime, n, t);
    int rc = storeTrimmed(r, out, n);
    CkFree(work);
    return rc;
  }
  const int na = limbsOf(a), nb = limbsOf(b);
  const int len = (na + nb > 2 * n ? na + nb : 2 * n) + 3;
  if (int rc = CkBigReserve(r, len)) return rc;
  CkLimb* t = r->limbs;
  std::memset(t, 0, static_cast<size_t>(len) * sizeof(CkLimb));
  for (int i = 0; i < na; ++i) CkLimbRipple(t + i + nb, CkLimbMulAdd(t + i, b->limbs, nb, a->limbs[i]));
  return finishGeneral(r, m, n, len, mPrime);
}

int CkMontSquare(CkBigInt* r, const CkBigInt* a, const CkBigInt* m, CkLimb mPrime) {
  const int n = limbsOf(m);
  if (belowModulus(a, m)) {
    auto* work = static_cast<CkLimb*>(CkMalloc(sizeof(CkLimb) * static_cast<size_t>(5 * n)));
    if (work == nullptr) return kCkBigNoMemory;
    CkLimb *pa = work, *pm = work + n, *t = work + 2 * n, *out = work + 4 * n;
    loadPadded(pa, a, n);
    loadPadded(pm, m, n);
    kernelsFor(n).square(out, pa, pm, mPrime, n, t);
    int rc = storeTrimmed(r, out, n);
    CkFree(work);
    return rc;
  }
  return CkMontMul(r, a, a, m, mPrime);
}

int CkMontFromForm(CkBigInt* r, const CkBigInt* a, const CkBigInt* m, CkLimb mPrime) {
  CkBigInt one;
  CkBigScope scope(&one);
  if (int rc = CkBigSetWord(&one, 1)) return rc;
  return CkMontMul(r, a, &one, m, mPrime);
}

int CkModExpWindowBits(int e) {
  if (e >= 1020) return 6;
  if (e >= 382) return 5;
  if (e >= 80) return 4;
  if (e >= 19) return 3;
  return 2;
}

namespace {

struct Step {
  int squarings;
  unsigned value;  // odd power to multiply by, 0 for none
};

// Everything one exponentiation works on, carved out of a single block so the
// loop itself never allocates: the padded modulus, the odd-power table, two
// accumulators and the kernels' scratch.
struct MontWork {
  int n = 0;
  CkLimb* block = nullptr;
  CkLimb* m = nullptr;
  CkLimb* table = nullptr;  // tableSize rows of n limbs
  CkLimb* acc = nullptr;
  CkLimb* spare = nullptr;
  CkLimb* scratch = nullptr;  // 2n+2 limbs

  ~MontWork() { CkFree(block); }  // CkFree wipes the whole block
  bool allocate(int limbs, int tableSize) {
    n = limbs;
    const size_t total =
        static_cast<size_t>(n) * static_cast<size_t>(tableSize + 3) + 2 * static_cast<size_t>(n) + 2;
    block = static_cast<CkLimb*>(CkMalloc(total * sizeof(CkLimb)));
    if (block == nullptr) return false;
    m = block;
    table = m + n;
    acc = table + static_cast<size_t>(n) * static_cast<size_t>(tableSize);
    spare = acc + n;
    scratch = spare + n;
    return true;
  }
  CkLimb* slot(int k) const { return table + static_cast<size_t>(k) * static_cast<size_t>(n); }
};

}  // namespace

int CkBigModExp(const CkBigInt* base, const CkBigInt* exponent, const CkBigInt* modulus, CkBigInt* result,
                const CkSurrender* surrender) {
  if (int rc = CkPollSurrender(surrender)) return rc;
  if (CkBigCompare(base, modulus) >= 0) return kCkBigNotBelowModulus;
  int e = CkBigBitLength(exponent);
  if (e <= 1) return CkBigIsZero(exponent) ? CkBigSetWord(result, 1) : CkBigCopy(result, base);
  CkLimb mPrime;
  if (int rc = CkMontSetup(modulus, &mPrime)) return rc;
  const int w = CkModExpWindowBits(e);
  const int n = limbsOf(modulus);
  const Kernels k = kernelsFor(n);

  auto* steps = static_cast<Step*>(CkMalloc(sizeof(Step) * static_cast<size_t>(e)));
  const int tableSize = 1 << (w - 1);
  MontWork work;
  CkBigInt x, out;
  CkBigScope scope(&x, &out);
  int rc = steps == nullptr || !work.allocate(n, tableSize) ? kCkBigNoMemory : kCkBigOk;

  // Recode the bits below the top one into (squarings, odd value) steps.
  int count = 0;
  unsigned largest = 1;
  if (rc == kCkBigOk) {
    int pending = 0;
    for (int i = e - 2; i >= 0;) {
      if (!CkBigTestBit(exponent, i)) {
        ++pending;
        --i;
        continue;
      }
      int low = i - w + 1 < 0 ? 0 : i - w + 1;
      while (!CkBigTestBit(exponent, low)) ++low;
      unsigned v = 0;
      for (int j = i; j >= low; --j) v = (v << 1) | (CkBigTestBit(exponent, j) ? 1u : 0u);
      steps[count++] = {pending + (i - low + 1), v};
      if (v > largest) largest = v;
      pending = 0;
      i = low - 1;
    }
    if (pending > 0) steps[count++] = {pending, 0};
  }

  if (rc == kCkBigOk) rc = CkMontToForm(&x, base, modulus);
  if (rc == kCkBigOk) {
    loadPadded(work.m, modulus, n);
    loadPadded(work.slot(0), &x, n);
    if (largest > 1) {
      CkLimb* x2 = work.acc;  // free until the loop starts
      k.square(x2, work.slot(0), work.m, mPrime, n, work.scratch);
      for (int s = 1; 2 * s + 1 <= static_cast<int>(largest); ++s)
        k.mul(work.slot(s), work.slot(s - 1), x2, work.m, mPrime, n, work.scratch);
    }
    std::memcpy(work.acc, work.slot(0), static_cast<size_t>(n) * sizeof(CkLimb));
  }
  CkLimb* cur = work.acc;
  CkLimb* spare = work.spare;
  for (int s = 0; rc == kCkBigOk && s < count; ++s) {
    if ((rc = CkPollSurrender(surrender))) break;
    for (int q = 0; q < steps[s].squarings; ++q) {
      k.square(spare, cur, work.m, mPrime, n, work.scratch);
      CkLimb* t = cur;
      cur = spare;
      spare = t;
    }
    if (steps[s].value != 0) {
      k.mul(spare, cur, work.slot(static_cast<int>((steps[s].value - 1) / 2)), work.m, mPrime, n,
            work.scratch);
      CkLimb* t = cur;
      cur = spare;
      spare = t;
    }
  }
  if (rc == kCkBigOk) {
    // Out of Montgomery form: a multiplication by 1.
    CkLimb* one = spare;
    one[0] = 1;
    for (int j = 1; j < n; ++j) one[j] = 0;
    k.mul(cur, cur, one, work.m, mPrime, n, work.scratch);
    rc = storeTrimmed(&out, cur, n);
  }
  if (rc == kCkBigOk) CkBigSwap(&out, result);

  CkFree(steps);
  return rc;
}

int CkBigCrtExpMulti(const CkBigInt* x, int k, CkBigInt* primes, CkBigInt* exponents,
                     const CkBigInt* coefficients, CkBigInt* result, const CkSurrender* surrender) {
  if (k < 2) return kCkBigBadValue;
  CkBigSwap(&primes[0], &primes[1]);
  CkBigSwap(&exponents[0], &exponents[1]);
  CkBigInt acc, m, xr, rj, h, t;
  CkBigScope scope(&acc, &m, &xr, &rj, &h, &t);
  int rc = kCkBigOk;
  for (int j = 0; rc == kCkBigOk && j < k; ++j) {
    if ((rc = CkBigReduce(&xr, x, &primes[j]))) break;
    if ((rc = CkBigModExp(&xr, &exponents[j], &primes[j], &rj, surrender))) break;
    if (j == 0) {
      if ((rc = CkBigCopy(&acc, &rj)) || (rc = CkBigCopy(&m, &primes[0]))) break;
      continue;
    }
    // h = ((rj - acc) mod pj) * c(j-1) mod pj
    if ((rc = CkBigReduce(&t, &acc, &primes[j]))) break;
    if ((rc = CkBigSubMod(&h, &rj, &t, &primes[j]))) break;
    if ((rc = CkBigMulReduce(&t, &h, &coefficients[j - 1], &primes[j]))) break;
    if ((rc = CkBigMul(&h, &t, &m)) || (rc = CkBigAddInPlace(&acc, &h))) break;
    if ((rc = CkBigMul(&t, &m, &primes[j]))) break;
    CkBigSwap(&m, &t);
  }
  CkBigSwap(&primes[0], &primes[1]);
  CkBigSwap(&exponents[0], &exponents[1]);
  if (rc == kCkBigOk) CkBigSwap(&acc, result);
  return rc;
}

int CkBigCrtExp2(const CkBigInt* x, const CkBigInt* p, const CkBigInt* q, const CkBigInt* dp,
                 const CkBigInt* dq, const CkBigInt* qInvP, CkBigInt* result, const CkSurrender* surrender) {
  CkBigInt primes[2], exps[2];
  CkBigScope scope(&primes[0], &primes[1], &exps[0], &exps[1]);
  int rc;
  if ((rc = CkBigCopy(&primes[0], p)) || (rc = CkBigCopy(&primes[1], q)) || (rc = CkBigCopy(&exps[0], dp)) ||
      (rc = CkBigCopy(&exps[1], dq)))
    return rc;
  return CkBigCrtExpMulti(x, 2, primes, exps, qInvP, result, surrender);
}

void CkBigMethodsFill(CkBigMethods* methods, CkModExpFn modExp, CkCrtExp2Fn crtExp2,
                      CkCrtExpMultiFn crtExpMulti, CkModInverseFn modInverse, CkReduceFn reduce, CkGcdFn gcd,
                      CkMulReduceFn mulReduce) {
  methods->modExp = modExp != nullptr ? modExp : CkBigModExp;
  methods->crtExp2 = crtExp2 != nullptr ? crtExp2 : CkBigCrtExp2;
  methods->crtExpMulti = crtExpMulti != nullptr ? crtExpMulti : CkBigCrtExpMulti;
  methods->modInverse = modInverse != nullptr ? modInverse : CkBigModInverse;
  methods->reduce = reduce != nullptr ? reduce : CkBigReduce;
  methods->gcd = gcd != nullptr ? gcd : CkBigGcd;
  methods->mulReduce = mulReduce != nullptr ? mulReduce : CkBigMulReduce;
}
