#include "crypto/toolkit/modexp.h"

#include <cstring>

#include "crypto/toolkit/memory.h"

namespace {

int limbsOf(const CkBigInt* a) {
  int n = a->used;
  while (n > 1 && a->limbs[n - 1] == 0) --n;
  return n;
}

// t holds 2n+2 limbs after the products; drop the low n and correct once.
int finishReduction(CkBigInt* r, const CkBigInt* m, int n) {
  CkLimb* t = r->limbs;
  std::memmove(t, t + n, static_cast<size_t>(n + 2) * sizeof(CkLimb));
  std::memset(t + n + 2, 0, static_cast<size_t>(n) * sizeof(CkLimb));
  r->used = n + 2;
  CkBigTrim(r);
  if (CkBigCompare(r, m) >= 0) return CkBigSubInPlace(r, m);
  return kCkBigOk;
}

void reduceRows(CkLimb* t, const CkBigInt* m, int n, CkLimb mPrime) {
  for (int i = 0; i < n; ++i) {
    CkLimb u = t[i] * mPrime;
    CkLimbRipple(t + i + n, CkLimbMulAdd(t + i, m->limbs, n, u));
  }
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
  int n = limbsOf(m);
  if (int rc = CkBigReserve(r, 2 * n + 3)) return rc;
  CkLimb* t = r->limbs;
  std::memset(t, 0, static_cast<size_t>(2 * n + 3) * sizeof(CkLimb));
  int na = limbsOf(a), nb = limbsOf(b);
  for (int i = 0; i < n; ++i) {
    if (i < na) CkLimbRipple(t + i + nb, CkLimbMulAdd(t + i, b->limbs, nb, a->limbs[i]));
    CkLimb u = t[i] * mPrime;
    CkLimbRipple(t + i + n, CkLimbMulAdd(t + i, m->limbs, n, u));
  }
  return finishReduction(r, m, n);
}

int CkMontSquare(CkBigInt* r, const CkBigInt* a, const CkBigInt* m, CkLimb mPrime) {
  int n = limbsOf(m);
  int na = limbsOf(a);
  if (int rc = CkBigReserve(r, 2 * n + 3)) return rc;
  CkLimb* t = r->limbs;
  std::memset(t, 0, static_cast<size_t>(2 * n + 3) * sizeof(CkLimb));
  CkLimbSquare(t, a->limbs, na);
  reduceRows(t, m, n, mPrime);
  return finishReduction(r, m, n);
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

  auto* steps = static_cast<Step*>(CkMalloc(sizeof(Step) * static_cast<size_t>(e)));
  const int tableSize = 1 << (w - 1);
  auto* table = static_cast<CkBigInt*>(CkMalloc(sizeof(CkBigInt) * static_cast<size_t>(tableSize)));
  CkBigInt x2, acc, work, out;
  CkBigScope scope(&x2, &acc, &work, &out);
  if (table != nullptr)
    for (int i = 0; i < tableSize; ++i) CkBigInit(&table[i]);
  int rc = steps == nullptr || table == nullptr ? kCkBigNoMemory : kCkBigOk;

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

  if (rc == kCkBigOk) rc = CkMontToForm(&table[0], base, modulus);
  if (rc == kCkBigOk && largest > 1) {
    rc = CkMontSquare(&x2, &table[0], modulus, mPrime);
    for (int k = 1; rc == kCkBigOk && 2 * k + 1 <= static_cast<int>(largest); ++k)
      rc = CkMontMul(&table[k], &table[k - 1], &x2, modulus, mPrime);
  }
  if (rc == kCkBigOk) rc = CkBigCopy(&acc, &table[0]);
  CkBigInt* cur = &acc;
  CkBigInt* spare = &work;
  for (int s = 0; rc == kCkBigOk && s < count; ++s) {
    if ((rc = CkPollSurrender(surrender))) break;
    for (int k = 0; rc == kCkBigOk && k < steps[s].squarings; ++k) {
      rc = CkMontSquare(spare, cur, modulus, mPrime);
      CkBigInt* t = cur;
      cur = spare;
      spare = t;
    }
    if (rc == kCkBigOk && steps[s].value != 0) {
      rc = CkMontMul(spare, cur, &table[(steps[s].value - 1) / 2], modulus, mPrime);
      CkBigInt* t = cur;
      cur = spare;
      spare = t;
    }
  }
  if (rc == kCkBigOk) rc = CkMontFromForm(&out, cur, modulus, mPrime);
  if (rc == kCkBigOk) CkBigSwap(&out, result);

  if (table != nullptr)
    for (int i = 0; i < tableSize; ++i) CkBigFree(&table[i]);
  CkFree(table);
  CkFree(steps);
  return rc;
}

int CkBigCrtExpMulti(const CkBigInt* x, int k, CkBigInt* primes, CkBigInt* exponents, const CkBigInt* coefficients,
                     CkBigInt* result, const CkSurrender* surrender) {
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

int CkBigCrtExp2(const CkBigInt* x, const CkBigInt* p, const CkBigInt* q, const CkBigInt* dp, const CkBigInt* dq,
                 const CkBigInt* qInvP, CkBigInt* result, const CkSurrender* surrender) {
  CkBigInt primes[2], exps[2];
  CkBigScope scope(&primes[0], &primes[1], &exps[0], &exps[1]);
  int rc;
  if ((rc = CkBigCopy(&primes[0], p)) || (rc = CkBigCopy(&primes[1], q)) || (rc = CkBigCopy(&exps[0], dp)) ||
      (rc = CkBigCopy(&exps[1], dq)))
    return rc;
  return CkBigCrtExpMulti(x, 2, primes, exps, qInvP, result, surrender);
}

void CkBigMethodsFill(CkBigMethods* methods, CkModExpFn modExp, CkCrtExp2Fn crtExp2, CkCrtExpMultiFn crtExpMulti,
                      CkModInverseFn modInverse, CkReduceFn reduce, CkGcdFn gcd, CkMulReduceFn mulReduce) {
  methods->modExp = modExp != nullptr ? modExp : CkBigModExp;
  methods->crtExp2 = crtExp2 != nullptr ? crtExp2 : CkBigCrtExp2;
  methods->crtExpMulti = crtExpMulti != nullptr ? crtExpMulti : CkBigCrtExpMulti;
  methods->modInverse = modInverse != nullptr ? modInverse : CkBigModInverse;
  methods->reduce = reduce != nullptr ? reduce : CkBigReduce;
  methods->gcd = gcd != nullptr ? gcd : CkBigGcd;
  methods->mulReduce = mulReduce != nullptr ? mulReduce : CkBigMulReduce;
}
