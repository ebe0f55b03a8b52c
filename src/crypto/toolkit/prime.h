#pragma once
// Probable-prime testing (Miller-Rabin, then a strong-enough Lucas test) and
// Diffie-Hellman parameter generation: q, p = 2kq + 1 and g of order q.

#include <cstddef>
#include <cstdint>

#include "crypto/toolkit/bigint.h"

extern const uint8_t CkSmallPrimes[53];

enum : int {
  kCkPrimeNotFound = 8,
  kCkPrimeBadSizes = 7,
  kCkPrimeNotSetUp = 11,
  kCkPrimeNoMemory = 16,
};

// Mode flags of CkFindPrime.
enum : unsigned {
  kCkFindPrimeSubprime = 1,        // 16-bit-unit seed form, second top bit set
  kCkFindPrimePublicExponent = 2,  // require gcd(e, c - 1) = 1 instead of gcd(e, c)
};

// *verdict = 1 for a probable prime, 0 for a composite.
int CkPrimeTest(const CkBigInt* candidate, int* verdict, const CkSurrender* surrender);
int CkMillerRabin(const CkBigInt* n, int rounds, int* verdict, const CkSurrender* surrender);
int CkLucasTest(const CkBigInt* n, int* verdict, const CkSurrender* surrender);
int CkFindPrime(unsigned mode, const uint8_t* seed, size_t seedLength, int bits, CkLimb e, CkBigInt* prime,
                const CkSurrender* surrender);

struct CkDhParamGenContext {
  uint32_t state;
  uint32_t primeBits;
  uint32_t subprimeBits;
  uint8_t* prime;
  size_t primeLength;
  uint8_t* subprime;
  size_t subprimeLength;
  uint8_t* base;
  size_t baseLength;
};

struct CkDhGenerated {
  const uint8_t* prime;
  size_t primeLength;
  const uint8_t* subprime;
  size_t subprimeLength;
  const uint8_t* base;
  size_t baseLength;
};

// Random bytes a generation run takes: 2 * ceil(prime bits / 8).
size_t CkDhParamGenRandomLength(uint32_t primeBits);
int CkDhParamGenInit(CkDhParamGenContext* ctx, uint32_t primeBits, uint32_t subprimeBits);
int CkDhParamGenerate(CkDhParamGenContext* ctx, CkDhGenerated* result, const uint8_t* random, size_t randomLength,
                      const CkSurrender* surrender);
void CkDhParamGenFree(CkDhParamGenContext* ctx);
