#pragma once
// Modular exponentiation: Montgomery arithmetic with a left-to-right sliding
// window, the method table the Diffie-Hellman context calls through, and the
// Chinese-remainder exponentiations.

#include "crypto/toolkit/bigint.h"

// m' = -m^-1 mod 2^64 of an odd modulus.
int CkMontSetup(const CkBigInt* m, CkLimb* mPrime);
int CkMontToForm(CkBigInt* r, const CkBigInt* a, const CkBigInt* m);
// r = a*b*R^-1 mod m; r distinct from a and b.
int CkMontMul(CkBigInt* r, const CkBigInt* a, const CkBigInt* b, const CkBigInt* m, CkLimb mPrime);
// r = a^2*R^-1 mod m; r distinct from a.
int CkMontSquare(CkBigInt* r, const CkBigInt* a, const CkBigInt* m, CkLimb mPrime);
int CkMontFromForm(CkBigInt* r, const CkBigInt* a, const CkBigInt* m, CkLimb mPrime);

// Window width for an exponent of e bits.
int CkModExpWindowBits(int exponentBits);
// result = base^exponent mod modulus; base must be below the modulus.
int CkBigModExp(const CkBigInt* base, const CkBigInt* exponent, const CkBigInt* modulus,
                CkBigInt* result, const CkSurrender* surrender);
// x^d mod p*q from the two halves.
int CkBigCrtExp2(const CkBigInt* x, const CkBigInt* p, const CkBigInt* q, const CkBigInt* dp,
                 const CkBigInt* dq, const CkBigInt* qInvP, CkBigInt* result, const CkSurrender* surrender);
// Garner recombination over k primes; coefficients[j-1] is
// (p0*...*p(j-1))^-1 mod pj in the order the routine works (first two swapped).
int CkBigCrtExpMulti(const CkBigInt* x, int k, CkBigInt* primes, CkBigInt* exponents,
                     const CkBigInt* coefficients, CkBigInt* result, const CkSurrender* surrender);

using CkModExpFn = int (*)(const CkBigInt*, const CkBigInt*, const CkBigInt*, CkBigInt*, const CkSurrender*);
using CkCrtExp2Fn = int (*)(const CkBigInt*, const CkBigInt*, const CkBigInt*, const CkBigInt*, const CkBigInt*,
                            const CkBigInt*, CkBigInt*, const CkSurrender*);
using CkCrtExpMultiFn = int (*)(const CkBigInt*, int, CkBigInt*, CkBigInt*, const CkBigInt*, CkBigInt*,
                                const CkSurrender*);
using CkModInverseFn = int (*)(CkBigInt*, const CkBigInt*, const CkBigInt*);
using CkReduceFn = int (*)(CkBigInt*, const CkBigInt*, const CkBigInt*);
using CkGcdFn = int (*)(CkBigInt*, const CkBigInt*, const CkBigInt*);
using CkMulReduceFn = int (*)(CkBigInt*, const CkBigInt*, const CkBigInt*, const CkBigInt*);

struct CkBigMethods {
  CkModExpFn modExp = nullptr;
  CkCrtExp2Fn crtExp2 = nullptr;
  CkCrtExpMultiFn crtExpMulti = nullptr;
  CkModInverseFn modInverse = nullptr;
  CkReduceFn reduce = nullptr;
  CkGcdFn gcd = nullptr;
  CkMulReduceFn mulReduce = nullptr;
};

// Fills every slot with the given routine, or the default where it is null.
void CkBigMethodsFill(CkBigMethods* methods, CkModExpFn modExp, CkCrtExp2Fn crtExp2, CkCrtExpMultiFn crtExpMulti,
                      CkModInverseFn modInverse, CkReduceFn reduce, CkGcdFn gcd, CkMulReduceFn mulReduce);
