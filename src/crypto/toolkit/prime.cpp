/*
 * Tests big integers for primality and builds Diffie-Hellman groups p, q, g from bytes the caller
 * supplies. Candidates first pass a cheap sieve by small primes; survivors go to Miller-Rabin and,
 * if they pass, to a Lucas test. CkFindPrime searches one window of odd numbers upward from a
 * seed; CkDhParamGenerate uses it for q, then walks p upward in steps of 2q and derives g. The
 * Miller-Rabin bases come from the candidate itself, so equal input gives equal output. A context
 * must go through CkDhParamGenInit before generation, and it owns the buffers the result points
 * into.
 */
#include "crypto/toolkit/prime.h"

#include <cstring>

#include "crypto/toolkit/md5.h"
#include "crypto/toolkit/memory.h"
#include "crypto/toolkit/modexp.h"

// Every odd prime below 256. The next prime is 257, and 257^2 = 66049 lies above the last number
// the sieve reaches, so every odd composite in its range has a factor in this table.
const uint8_t CkSmallPrimes[53] = {3,   5,   7,   11,  13,  17,  19,  23,  29,  31,  37,  41,  43,  47,
                                   53,  59,  61,  67,  71,  73,  79,  83,  89,  97,  101, 103, 107, 109,
                                   113, 127, 131, 137, 139, 149, 151, 157, 163, 167, 173, 179, 181, 191,
                                   193, 197, 199, 211, 223, 227, 229, 233, 239, 241, 251};

namespace {

constexpr int kWindow = 500;
constexpr int kBlock = 512;
// 126 blocks of 512 numbers starting at 3 end at 3 + 64512 - 1 = 64514, which makes 64513 the last
// odd number covered.
constexpr int kBlocks = 126;

// Calls fn(l) for every odd prime l from 3 to 64513, produced block by block
// by a segmented sieve over the 53 small primes; stops early on a non-zero
// answer and returns it.
template <typename Fn>
int forEachSievePrime(Fn fn) {
  uint8_t marks[kBlock];
  uint32_t offsets[53];
  for (int k = 0; k < 53; ++k) offsets[k] = CkSmallPrimes[k] - 3u;  // index of l in the first block
  for (int block = 0; block < kBlocks; ++block) {
    std::memset(marks, 0, sizeof marks);
    const uint32_t start = 3 + static_cast<uint32_t>(block) * kBlock;
    for (int k = 0; k < 53; ++k) {
      uint32_t l = CkSmallPrimes[k];
      uint32_t i = offsets[k];
      if (block == 0) i += l;  // the prime itself stays unmarked
      for (; i < kBlock; i += l) marks[i] = 1;
      // Carries the first multiple beyond this block over as an index into the next one. For l = 3
      // block 0 stops at i = 513, so block 1 starts at index 1, which is 515 + 1 = 516 = 3 * 172.
      offsets[k] = i - kBlock;
    }
    // The table has no 2, so even numbers can be left unmarked; the parity check drops them.
    for (int i = 0; i < kBlock; ++i)
      if (!marks[i] && ((start + i) & 1))
        if (int rc = fn(start + static_cast<uint32_t>(i))) return rc;
  }
  return 0;
}

// x^-1 mod l by the extended Euclidean algorithm on words (x not 0 mod l).
uint32_t inverseModWord(uint32_t x, uint32_t l) {
  // Each step keeps r1 = s1 * x (mod l), so when r1 reaches 0, s0 is the inverse. For x = 2, l = 7
  // it ends with s0 = -3, which the last lines lift to 4, and 2 * 4 = 8 = 1 (mod 7).
  int64_t r0 = l, r1 = x % l, s0 = 0, s1 = 1;
  while (r1 != 0) {
    int64_t q = r0 / r1, t = r0 - q * r1;
    r0 = r1;
    r1 = t;
    t = s0 - q * s1;
    s0 = s1;
    s1 = t;
  }
  int64_t v = s0 % static_cast<int64_t>(l);
  return static_cast<uint32_t>(v < 0 ? v + l : v);
}

// A false answer is meaningful only when *rc is 0, because arithmetic failures also return false.
// For n = 25 the start is 2^3 = 8, then (8 + 3) / 2 = 5, then 5 again, which ends the loop; 5 * 5
// equals n.
bool isPerfectSquare(const CkBigInt* n, int* rc) {
  // Newton's iteration from above: x = (x + n/x) / 2 until it stops falling.
  CkBigInt x, y, q;
  CkBigScope scope(&x, &y, &q);
  int bits = CkBigBitLength(n);
  // The start must not lie below the root, or the first step could rise and end the loop at once.
  // n < 2^bits, so 2^ceil(bits / 2) is above it.
  if ((*rc = CkBigPowerOfTwo(&x, (bits + 1) / 2))) return false;
  for (;;) {
    if ((*rc = CkBigDivide(&q, nullptr, n, &x)) || (*rc = CkBigAdd(&y, &x, &q))) return false;
    CkBigShiftRightBits(&y, 1);
    if (CkBigCompare(&y, &x) >= 0) break;
    CkBigSwap(&x, &y);
  }
  if ((*rc = CkBigMul(&y, &x, &x))) return false;
  return CkBigCompare(&y, n) == 0;
}

}  // namespace

// Writes n - 1 as d * 2^s with d odd and checks, for each base b, the chain b^d, b^2d, b^4d and so
// on mod n. One failing base proves n composite; passing all rounds only makes it a probable
// prime. *verdict stays 0 whenever the return code is non-zero.
int CkMillerRabin(const CkBigInt* n, int rounds, int* verdict, const CkSurrender* surrender) {
  *verdict = 0;
  int bits = CkBigBitLength(n);
  // Must come before the base search: for n = 2 no base lies strictly between 1 and n, so the
  // search would never end.
  if (bits == 2) {  // 2 or 3
    *verdict = 1;
    return 0;
  }
  if (bits < 2 || !CkBigTestBit(n, 0)) return 0;
  CkBigInt nMinus1, d, b, x, t;
  CkBigScope scope(&nMinus1, &d, &b, &x, &t);
  int rc;
  if ((rc = CkBigCopy(&nMinus1, n)) || (rc = CkBigSubWord(&nMinus1, 1)) || (rc = CkBigCopy(&d, &nMinus1)))
    return rc;
  // n is odd here, so n - 1 is even and s is at least 1. For n = 13, n - 1 = 12 gives s = 2 and d
  // = 3.
  int s = 0;
  while (!CkBigTestBit(&d, s)) ++s;
  CkBigShiftRightBits(&d, s);

  // The bases are a fixed function of the candidate.
  const int used = n->used;
  const size_t bytes = 8 * static_cast<size_t>(used);
  auto* buf = static_cast<uint8_t*>(CkMalloc(bytes));
  auto* gen = static_cast<CkDigestRandom*>(CkMalloc(sizeof(CkDigestRandom)));
  if (buf == nullptr || gen == nullptr) {
    CkFree(buf);
    CkFree(gen);
    return kCkBigNoMemory;
  }
  CkMd5RandomInit(gen);
  // Bytes are taken least significant first by shifting, so the seed does not depend on the host's
  // byte order.
  for (int i = 0; i < used; ++i)
    for (int j = 0; j < 8; ++j) buf[8 * i + j] = static_cast<uint8_t>(n->limbs[i] >> (8 * j));
  CkDigestRandomSeed(gen, buf, bytes);

  bool composite = false;
  for (int round = 0; rc == 0 && !composite && round < rounds; ++round) {
    if ((rc = CkPollSurrender(surrender))) break;
    // Draws until 1 < b < n. Masking to the bit length of n keeps rejections rare, as n is at
    // least half of that range. A failed reserve leaves only this inner loop, which is why rc is
    // tested right after it.
    do {
      CkDigestRandomGenerate(gen, buf, bytes);
      if ((rc = CkBigReserve(&b, used))) break;
      for (int i = 0; i < used; ++i) {
        CkLimb v = 0;
        for (int j = 0; j < 8; ++j) v |= CkLimb{buf[8 * i + j]} << (8 * j);
        b.limbs[i] = v;
      }
      int topBits = bits - 64 * (used - 1);
      // With a full top limb topBits is 64, and shifting by 64 would be undefined; no mask is
      // needed then.
      if (topBits < 64) b.limbs[used - 1] &= (CkLimb{1} << topBits) - 1;
      b.used = used;
      CkBigTrim(&b);
    } while (CkBigCompareWord(&b, 1) <= 0 || CkBigCompare(&b, n) >= 0);
    if (rc) break;
    if ((rc = CkBigModExp(&b, &d, n, &x, surrender))) break;
    bool passed = false;
    // Looks for n - 1 in the chain. Reaching 1 at i > 0 means the value before it was a square
    // root of 1 other than 1 or n - 1, which a prime modulus does not have. For n = 13, b = 2: x =
    // 2^3 = 8, then 64 mod 13 = 12 = n - 1, so the round passes.
    for (int i = 0; i < s && !passed && !composite; ++i) {
      if (CkBigCompareWord(&x, 1) == 0) {
        if (i == 0)
          passed = true;
        else
          composite = true;
      } else if (CkBigCompare(&x, &nMinus1) == 0) {
        passed = true;
      } else if ((rc = CkBigMulReduce(&t, &x, &x, n))) {
        break;
      } else {
        CkBigSwap(&x, &t);
      }
    }
    // A squaring that failed also leaves passed false, so rc must be checked before calling n
    // composite.
    if (rc == 0 && !passed) composite = true;
  }
  CkDigestRandomWipe(gen);
  CkFree(gen);
  CkFree(buf);
  if (rc == 0) *verdict = composite ? 0 : 1;
  return rc;
}

// Computes the Lucas number U(n+1) mod n with P = 1 and accepts n when it is 0. For n = 7, D = 5
// fits and U runs 1, 1, 3, 21 at indices 1, 2, 4, 8; 21 = 0 (mod 7), so 7 passes.
int CkLucasTest(const CkBigInt* n, int* verdict, const CkSurrender* surrender) {
  *verdict = 0;
  int rc = 0;
  // No D gives -1 for a square, so the search below would not end.
  if (isPerfectSquare(n, &rc)) return 0;
  if (rc) return rc;
  CkBigInt D, Q, half, np1, U, V, t1, t2, t3;
  CkBigInt* all[] = {&D, &Q, &half, &np1, &U, &V, &t1, &t2, &t3};
  for (CkBigInt* b : all) CkBigInit(b);
  // These numbers are initialised by hand, so every exit from here on has to run cleanup.
  auto cleanup = [&] {
    for (CkBigInt* b : all) CkBigFree(b);
  };
  // D = 5, -7, 9, -11, ... until (D / n) = -1; negative D as n - |D|.
  int64_t d = 5;
  for (int iter = 0;; ++iter) {
    CkLimb mag = static_cast<CkLimb>(d < 0 ? -d : d);
    if ((rc = CkBigSetWord(&t1, mag))) break;
    if (d < 0) {
      if ((rc = CkBigSub(&D, n, &t1))) break;
    } else if ((rc = CkBigCopy(&D, &t1))) {
      break;
    }
    int j = 0;
    if ((rc = CkBigJacobi(&j, &D, n, surrender))) break;
    if (j == -1) break;
    // Steps the magnitude by 2 and flips the sign: 5 becomes -(5 + 2) = -7, and -7 becomes 7 + 2 =
    // 9.
    d = d < 0 ? -d + 2 : -(d + 2);
    if (iter % 32 == 31 && (rc = CkPollSurrender(surrender))) break;
  }
  if (rc) {
    cleanup();
    return CkBigTranslateCode(rc);
  }
  // For a small n, D can be as large as n or larger, so it is brought below the modulus before
  // use.
  if ((rc = CkBigReduce(&t1, &D, n)) == 0) CkBigSwap(&D, &t1);
  // half = (n + 1) / 2
  if (rc == 0 && (rc = CkBigCopy(&np1, n)) == 0 && (rc = CkBigAddWord(&np1, 1)) == 0 &&
      (rc = CkBigCopy(&half, &np1)) == 0) {
    // (n + 1) / 2 is the inverse of 2 mod n, so multiplying by it halves a residue, odd ones
    // included. For n = 13 it is 7, and 2 * 7 = 14 = 1.
    CkBigShiftRightBits(&half, 1);
    rc = CkBigSetWord(&U, 1);
    if (rc == 0) rc = CkBigSetWord(&V, 1);
  }
  // U = V = 1 is the pair for index 1 and stands for the top bit of n + 1, so the walk begins one
  // bit lower.
  for (int i = CkBigBitLength(&np1) - 2; rc == 0 && i >= 0; --i) {
    // U2k = Uk Vk; V2k = (Vk^2 + D Uk^2) / 2
    if ((rc = CkBigMulReduce(&t1, &U, &V, n))) break;
    if ((rc = CkBigMulReduce(&t2, &U, &U, n)) || (rc = CkBigMulReduce(&t3, &t2, &D, n))) break;
    // U serves as scratch for the sum from here on; the doubled U already waits in t1 and is
    // swapped in after V is done.
    if ((rc = CkBigMulReduce(&t2, &V, &V, n)) || (rc = CkBigAddMod(&U, &t2, &t3, n))) break;
    if ((rc = CkBigMulReduce(&V, &U, &half, n))) break;
    CkBigSwap(&U, &t1);
    if (CkBigTestBit(&np1, i)) {
      // U' = (U + V) / 2; V' = (D U + V) / 2
      if ((rc = CkBigAddMod(&t1, &U, &V, n)) || (rc = CkBigMulReduce(&t2, &t1, &half, n))) break;
      // The new V still needs the old U, so the new U is held in t2 until the end of the step.
      if ((rc = CkBigMulReduce(&t1, &D, &U, n)) || (rc = CkBigAddMod(&t3, &t1, &V, n))) break;
      if ((rc = CkBigMulReduce(&V, &t3, &half, n))) break;
      CkBigSwap(&U, &t2);
    }
    if (i % 64 == 0 && (rc = CkPollSurrender(surrender))) break;
  }
  if (rc == 0) *verdict = CkBigIsZero(&U) ? 1 : 0;
  cleanup();
  return CkBigTranslateCode(rc);
}

int CkPrimeTest(const CkBigInt* candidate, int* verdict, const CkSurrender* surrender) {
  int rounds = CkBigBitLength(candidate) < 1536 ? 8 : 6;
  if (int rc = CkMillerRabin(candidate, rounds, verdict, surrender)) return CkBigTranslateCode(rc);
  // Two-bit candidates stop here because 2 is among them, and the Jacobi symbol needs an odd
  // modulus.
  if (*verdict == 0 || CkBigBitLength(candidate) == 2) return 0;
  return CkLucasTest(candidate, verdict, surrender);
}

namespace {

// Marks window positions i whose candidate c + step*i has a small factor.
// stepModInverse(l) gives step^-1 mod l.
template <typename InvFn>
int sieveWindow(const CkBigInt* c, uint8_t* marks, InvFn stepInverse) {
  std::memset(marks, 0, kWindow);
  return forEachSievePrime([&](uint32_t l) -> int {
    CkLimb r;
    if (int rc = CkBigModWord(&r, c, l)) return rc;
    // Solves c + step*i = 0 (mod l) for the smallest i. With c = 101, step = 2, l = 3: r = 2, the
    // inverse of 2 is 2, so first = (1 * 2) % 3 = 2, and 101 + 4 = 105 is divisible by 3.
    uint32_t first = r == 0 ? 0 : static_cast<uint32_t>((uint64_t(l - r) * stepInverse(l)) % l);
    for (uint32_t i = first; i < kWindow; i += l) marks[i] = 1;
    return 0;
  });
}

}  // namespace

// Returns the first probable prime among the kWindow odd numbers starting at the adjusted seed.
// The same seed fails the same way again, so after kCkPrimeNotFound a caller needs a different
// one.
int CkFindPrime(unsigned mode, const uint8_t* seed, size_t seedLength, int bits, CkLimb e, CkBigInt* prime,
                const CkSurrender* surrender) {
  if (bits < 3) return CkBigTranslateCode(kCkBigBadValue);
  CkBigInt c, t, g;
  CkBigScope scope(&c, &t, &g);
  int rc;
  if (mode & kCkFindPrimeSubprime) {
    size_t units = (static_cast<size_t>(bits) + 15) / 16;
    if (seedLength < 2 * units) return CkBigTranslateCode(kCkBigEmptyInput);
    if ((rc = CkBigSetWord(&c, 0))) return CkBigTranslateCode(rc);
    // Each unit has its high byte first, but the units run from least to most significant: seed[0]
    // and seed[1] fill bits 15 to 0.
    for (size_t k = 0; k < units; ++k) {
      CkLimb unit = CkLimb{seed[2 * k]} << 8 | seed[2 * k + 1];
      int rem = bits % 16;
      if (k + 1 == units && rem >= 1 && rem <= 8) unit = CkLimb{seed[2 * k]} << 8;
      for (int b = 0; b < 16; ++b)
        if ((unit >> b) & 1)
          if ((rc = CkBigSetBit(&c, static_cast<int>(16 * k) + b))) return CkBigTranslateCode(rc);
    }
  } else {
    size_t n = (static_cast<size_t>(bits) + 7) / 8;
    if (seedLength < n) return CkBigTranslateCode(kCkBigEmptyInput);
    if ((rc = CkBigFromOctets(&c, seed, n))) return CkBigTranslateCode(rc);
  }
  // Whole bytes or units can bring in surplus bits: for bits = 10 two octets hold 16. Cutting them
  // off and then setting the top bit gives the starting value exactly the requested length; bit 0
  // makes it odd.
  for (int k = CkBigBitLength(&c) - 1; k >= bits; --k) CkBigClearBit(&c, k);
  if ((rc = CkBigSetBit(&c, bits - 1)) || (rc = CkBigSetBit(&c, 0))) return CkBigTranslateCode(rc);
  if ((mode & kCkFindPrimeSubprime) && (rc = CkBigSetBit(&c, bits - 2))) return CkBigTranslateCode(rc);

  uint8_t marks[kWindow];
  rc = sieveWindow(&c, marks, [](uint32_t l) { return inverseModWord(2, l); });
  if (rc) return CkBigTranslateCode(rc);
  CkBigInt eBig;
  CkBigScope scopeE(&eBig);
  if ((rc = CkBigSetWord(&eBig, e))) return CkBigTranslateCode(rc);
  // The increment also runs on continue, which keeps c equal to start + 2*i and so in step with
  // marks[i].
  for (int i = 0; i < kWindow; ++i, rc = rc ? rc : CkBigAddWord(&c, 2)) {
    if (rc) break;
    if (marks[i]) continue;
    // With e = 1 the gcd is 1 for any candidate, so the check is skipped.
    if (e != 1) {
      if (mode & kCkFindPrimePublicExponent) {
        if ((rc = CkBigCopy(&t, &c)) || (rc = CkBigSubWord(&t, 1)) || (rc = CkBigGcd(&g, &eBig, &t))) break;
      } else if ((rc = CkBigGcd(&g, &eBig, &c))) {
        break;
      }
      if (CkBigCompareWord(&g, 1) != 0) continue;
    }
    int verdict = 0;
    if ((rc = CkPrimeTest(&c, &verdict, surrender))) return rc;
    if (verdict) return CkBigTranslateCode(CkBigCopy(prime, &c));
  }
  if (rc) return CkBigTranslateCode(rc);
  CkWipe(marks, sizeof marks);
  return kCkPrimeNotFound;
}

// The first half feeds q and the starting point of p, the second half feeds h. A 1024-bit prime
// takes 256 bytes.
size_t CkDhParamGenRandomLength(uint32_t primeBits) { return 2 * ((static_cast<size_t>(primeBits) + 7) / 8); }

// The context is cleared without freeing, so it must not still own buffers. If an allocation
// fails, those already obtained stay in the context for CkDhParamGenFree.
int CkDhParamGenInit(CkDhParamGenContext* ctx, uint32_t primeBits, uint32_t subprimeBits) {
  std::memset(ctx, 0, sizeof *ctx);
  if (primeBits < 256 || primeBits > 2048 || subprimeBits < 128 || subprimeBits >= primeBits)
    return kCkPrimeBadSizes;
  ctx->state = 1;
  ctx->primeBits = primeBits;
  ctx->subprimeBits = subprimeBits;
  ctx->prime = static_cast<uint8_t*>(CkCalloc((primeBits + 7) / 8));
  ctx->subprime = static_cast<uint8_t*>(CkCalloc((subprimeBits + 7) / 8));
  ctx->base = static_cast<uint8_t*>(CkCalloc((primeBits + 7) / 8));
  if (ctx->prime == nullptr || ctx->subprime == nullptr || ctx->base == nullptr) return kCkPrimeNoMemory;
  return 0;
}

// Also ends the life of any CkDhGenerated taken from this context. The cleared state makes a later
// CkDhParamGenerate return kCkPrimeNotSetUp.
void CkDhParamGenFree(CkDhParamGenContext* ctx) {
  CkFree(ctx->prime);
  CkFree(ctx->subprime);
  CkFree(ctx->base);
  std::memset(ctx, 0, sizeof *ctx);
}

int CkDhParamGenerate(CkDhParamGenContext* ctx, CkDhGenerated* result, const uint8_t* random, size_t randomLength,
                      const CkSurrender* surrender) {
  if (ctx->state != 1 || ctx->prime == nullptr) return kCkPrimeNotSetUp;
  const size_t pBytes = (ctx->primeBits + 7) / 8, qBytes = (ctx->subprimeBits + 7) / 8;
  if (randomLength < 2 * pBytes) return 5;
  const int pBits = static_cast<int>(ctx->primeBits), qBits = static_cast<int>(ctx->subprimeBits);
  CkBigInt q, p, step, x, t, h, g;
  CkBigScope scope(&q, &p, &step, &x, &t, &h, &g);
  int rc;
  if ((rc = CkFindPrime(kCkFindPrimeSubprime, random, 2 * ((qBits + 15) / 16), qBits, 1, &q, surrender))) return rc;

  // T = (X * 2^qBits) mod 2^pBits with its top bit set.
  if (pBytes > qBytes)
    rc = CkBigFromOctets(&t, random + qBytes, pBytes - qBytes);
  else
    rc = CkBigSetWord(&t, 0);
  if (rc || (rc = CkBigShiftLeftBits(&t, qBits))) return CkBigTranslateCode(rc);
  for (int k = CkBigBitLength(&t) - 1; k >= pBits; --k) CkBigClearBit(&t, k);
  // p ends up above T and is 1 mod 2q. With q = 11 and T = 128: 128 - 18 + 22 + 1 = 133 = 6 * 22 +
  // 1.
  if ((rc = CkBigSetBit(&t, pBits - 1))) return CkBigTranslateCode(rc);
  // p = T - (T mod 2q) + 2q + 1
  if ((rc = CkBigAdd(&step, &q, &q)) || (rc = CkBigReduce(&x, &t, &step)) || (rc = CkBigSub(&p, &t, &x)) ||
      (rc = CkBigAddInPlace(&p, &step)) || (rc = CkBigAddWord(&p, 1)))
    return CkBigTranslateCode(rc);

  uint8_t marks[kWindow];
  auto stepInverse = [&](uint32_t l) -> uint32_t {
    // The inverse exists for every sieve prime: all are odd, and q itself came through the same
    // sieve, so none divides 2q.
    CkLimb r = 0;
    CkBigModWord(&r, &step, l);
    return inverseModWord(static_cast<uint32_t>(r), l);
  };
  bool found = false;
  while (!found) {
    // By now p has moved a full window on, so the fresh marks again start at the current p.
    if ((rc = sieveWindow(&p, marks, stepInverse))) return CkBigTranslateCode(rc);
    for (int i = 0; i < kWindow; ++i) {
      // Adding 2q can push p beyond the requested length; this is also what bounds the outer loop.
      if (CkBigBitLength(&p) > pBits) return kCkPrimeNotFound;
      if (!marks[i]) {
        int verdict = 0;
        if ((rc = CkPrimeTest(&p, &verdict, surrender))) return rc;
        if (verdict) {
          found = true;
          break;
        }
      }
      if ((rc = CkBigAddInPlace(&p, &step))) return CkBigTranslateCode(rc);
    }
  }
  // g = h^((p - 1) / q) mod p
  if ((rc = CkBigFromOctets(&h, random + pBytes, pBytes)) || (rc = CkBigReduce(&x, &h, &p)) ||
      (rc = CkBigDivide(&t, nullptr, &p, &q)) || (rc = CkBigModExp(&x, &t, &p, &g, surrender)))
    return CkBigTranslateCode(rc);
  // p / q rounded down equals (p - 1) / q, since p is 1 mod q. For non-zero h, g^q = h^(p-1) = 1,
  // so the order of g is 1 or the prime q; g = 1 is the case turned away here.
  if (CkBigBitLength(&g) == 1) return kCkPrimeNotFound;
  if ((rc = CkBigToOctets(&p, ctx->prime, pBytes, &ctx->primeLength)) ||
      (rc = CkBigToOctets(&q, ctx->subprime, qBytes, &ctx->subprimeLength)) ||
      (rc = CkBigToOctets(&g, ctx->base, pBytes, &ctx->baseLength)))
    return CkBigTranslateCode(rc);
  // The result borrows the context's buffers, so another generation on the same context overwrites
  // them.
  result->prime = ctx->prime;
  result->primeLength = ctx->primeLength;
  result->subprime = ctx->subprime;
  result->subprimeLength = ctx->subprimeLength;
  result->base = ctx->base;
  result->baseLength = ctx->baseLength;
  return 0;
}
