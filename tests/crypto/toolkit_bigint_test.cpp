// Big integers, Montgomery exponentiation and prime testing, checked against GMP.
#include <gmp.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "crypto/toolkit/bigint.h"
#include "crypto/toolkit/modexp.h"
#include "crypto/toolkit/prime.h"

namespace {

// A CkBigInt that frees itself.
struct Big {
  CkBigInt v;
  Big() { CkBigInit(&v); }
  // The value is initialised before the load because the destructor frees it whatever the load
  // returned. The check is an EXPECT since gtest's fatal ASSERT macros cannot be used in a
  // constructor.
  explicit Big(const std::vector<uint8_t>& bytes) {
    CkBigInit(&v);
    EXPECT_EQ(CkBigFromOctets(&v, bytes.data(), bytes.size()), 0);
  }
  ~Big() { CkBigFree(&v); }
  // A copy would share the same CkBigInt storage, and both destructors would then free it.
  Big(const Big&) = delete;
  // Lets a Big be passed as &r wherever the toolkit takes a CkBigInt pointer. As a result, & on a
  // Big never yields a Big*.
  CkBigInt* operator&() { return &v; }
};

// Gives the shortest big-endian form, with zero as a single 00 octet, so it can be compared
// directly with Mpz::bytes(). Bit length / 8 + 2 always leaves room: 9 bits need 2 octets and get
// 3.
std::vector<uint8_t> toBytes(const CkBigInt* a) {
  std::vector<uint8_t> out(static_cast<size_t>(CkBigBitLength(a)) / 8 + 2);
  size_t n = 0;
  EXPECT_EQ(CkBigToOctets(a, out.data(), out.size(), &n), 0);
  out.resize(n);
  return out;
}

// The GMP side of each comparison. It reads and writes the same big-endian octets as Big, so one
// random vector can seed both.
struct Mpz {
  mpz_t z;
  Mpz() { mpz_init(z); }
  explicit Mpz(const std::vector<uint8_t>& bytes) {
    mpz_init(z);
    // The arguments after the count mean most significant word first, one-octet words, big-endian
    // within a word, and no unused bits.
    mpz_import(z, bytes.size(), 1, 1, 1, 0, bytes.data());
  }
  ~Mpz() { mpz_clear(z); }
  std::vector<uint8_t> bytes() const {
    // mpz_export produces no octets for zero, whereas the toolkit writes one, so zero is
    // special-cased to match.
    if (mpz_sgn(z) == 0) return {0};
    std::vector<uint8_t> out((mpz_sizeinbase(z, 2) + 7) / 8);
    size_t n = 0;
    mpz_export(out.data(), &n, 1, 1, 1, 0, z);
    out.resize(n);
    return out;
  }
};

// Returns a big-endian number of at most the given bits, which must be at least 1. With topBit it
// has exactly that many; without it, the value may be shorter or even zero. For 65 bits there are
// 9 octets and an excess of 7, so the first octet is masked with 0x01 and then has that same bit
// set.
std::vector<uint8_t> randomBits(std::mt19937_64& rng, int bits, bool topBit = true) {
  std::vector<uint8_t> b((bits + 7) / 8);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  int excess = static_cast<int>(b.size()) * 8 - bits;
  b[0] &= static_cast<uint8_t>(0xFF >> excess);
  if (topBit) b[0] |= static_cast<uint8_t>(0x80 >> excess);
  return b;
}

std::vector<uint8_t> hex(const std::string& h) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

// Always gives 8 octets, so small values carry leading zeros, which CkBigFromOctets has to
// discard.
std::vector<uint8_t> fromWord(uint64_t w) {
  std::vector<uint8_t> b(8);
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(w >> (56 - 8 * i));
  return b;
}

// Sizes that cover one limb, limb edges and the large end.
const int kSizes[] = {1, 7, 63, 64, 65, 127, 128, 129, 255, 511, 1024, 1500, 2048, 3071, 4096};

TEST(ToolkitBigInt, ArithmeticAgreesWithGmp) {
  // The fixed seed repeats the same operands on every run, so a failure can be reproduced from the
  // sizes in the trace.
  std::mt19937_64 rng(1);
  for (int aBits : kSizes) {
    // Pairs each size with a smaller, equal, one-bit-shorter and larger operand. randomBits sets
    // the top bit, so b is never zero and the division below is always defined.
    for (int bBits : {1, 64, 65, 200, aBits, aBits > 2 ? aBits - 1 : 1, 4096}) {
      SCOPED_TRACE(std::to_string(aBits) + "x" + std::to_string(bBits));
      auto ab = randomBits(rng, aBits), bb = randomBits(rng, bBits);
      Big a(ab), b(bb), r, q, rem;
      Mpz za(ab), zb(bb), zr, zq;
      ASSERT_EQ(CkBigAdd(&r, &a, &b), 0);
      mpz_add(zr.z, za.z, zb.z);
      EXPECT_EQ(toBytes(&r), zr.bytes()) << "add";
      ASSERT_EQ(CkBigMul(&r, &a, &b), 0);
      mpz_mul(zr.z, za.z, zb.z);
      EXPECT_EQ(toBytes(&r), zr.bytes()) << "mul";
      ASSERT_EQ(CkBigSquare(&r, &a), 0);
      mpz_mul(zr.z, za.z, za.z);
      EXPECT_EQ(toBytes(&r), zr.bytes()) << "square";
      ASSERT_EQ(CkBigDivide(&q, &rem, &a, &b), 0);
      mpz_tdiv_qr(zq.z, zr.z, za.z, zb.z);
      EXPECT_EQ(toBytes(&q), zq.bytes()) << "quotient";
      EXPECT_EQ(toBytes(&rem), zr.bytes()) << "remainder";
      int sign = 0;
      // The toolkit keeps magnitudes only and returns the sign separately, so the GMP result is
      // split the same way: sign first, then the absolute value.
      ASSERT_EQ(CkBigSignedDiff(&r, &a, &b, &sign), 0);
      mpz_sub(zr.z, za.z, zb.z);
      EXPECT_EQ(sign, mpz_sgn(zr.z));
      mpz_abs(zr.z, zr.z);
      EXPECT_EQ(toBytes(&r), zr.bytes()) << "difference";
      ASSERT_EQ(CkBigGcd(&r, &a, &b), 0);
      mpz_gcd(zr.z, za.z, zb.z);
      EXPECT_EQ(toBytes(&r), zr.bytes()) << "gcd";
      // Setting the low bit keeps the divisor from being zero.
      CkLimb w = rng() | 1, wr = 0;
      ASSERT_EQ(CkBigModWord(&wr, &a, w), 0);
      EXPECT_EQ(wr, mpz_fdiv_ui(za.z, w)) << "word remainder";
      int shift = static_cast<int>(rng() % 200);
      Big s(ab);
      ASSERT_EQ(CkBigShiftLeftBits(&s, shift), 0);
      mpz_mul_2exp(zr.z, za.z, shift);
      EXPECT_EQ(toBytes(&s), zr.bytes()) << "shift left";
      // s still holds a shifted left by shift, so going right by shift + 3 must leave a >> 3. With
      // shift 100, the move is 103 places and crosses limb boundaries both ways. A one-bit a ends
      // as zero.
      CkBigShiftRightBits(&s, shift + 3);
      mpz_fdiv_q_2exp(zr.z, za.z, 3);
      EXPECT_EQ(toBytes(&s), zr.bytes()) << "shift right";
    }
  }
}

TEST(ToolkitBigInt, InverseAndJacobiAgreeWithGmp) {
  std::mt19937_64 rng(2);
  for (int bits : {3, 64, 65, 300, 1024, 2048}) {
    for (int k = 0; k < 4; ++k) {
      auto mb = randomBits(rng, bits);
      // The Jacobi symbol is defined for odd moduli only. For 3 bits, the modulus is therefore 5
      // or 7.
      mb.back() |= 1;
      // With at most one bit fewer than m, a is always below it, which CkBigModInverse requires.
      // It may be zero or share a factor with m, and those draws take the no-inverse branch.
      auto ab = randomBits(rng, bits - 1 > 0 ? bits - 1 : 1, false);
      Big m(mb), a(ab), r;
      Mpz zm(mb), za(ab), zr;
      int got = 0;
      ASSERT_EQ(CkBigJacobi(&got, &a, &m, nullptr), 0);
      EXPECT_EQ(got, mpz_jacobi(za.z, zm.z)) << bits;
      int rc = CkBigModInverse(&r, &a, &m);
      // mpz_invert returns 0 when no inverse exists, so GMP decides which outcome the toolkit must
      // report.
      if (mpz_invert(zr.z, za.z, zm.z) != 0) {
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(toBytes(&r), zr.bytes());
      } else {
        EXPECT_EQ(rc, kCkBigNoInverse);
      }
    }
  }
}

TEST(ToolkitBigInt, EdgeCases) {
  Big a(std::vector<uint8_t>{0, 0, 1});
  // Leading zero octets do not count towards the limbs in use.
  EXPECT_EQ(a.v.used, 1);
  EXPECT_EQ(a.v.limbs[0], 1u);
  uint8_t out[4];
  ASSERT_EQ(CkBigToOctetsFixed(&a, out, 4, 4), 0);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0, 0, 0, 1}));
  Big zero(std::vector<uint8_t>{0});
  size_t n = 0;
  ASSERT_EQ(CkBigToOctets(&zero, out, 4, &n), 0);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(out[0], 0);
  Big three(std::vector<uint8_t>{1, 2, 3});
  // The third argument is the buffer's capacity and the fourth the exact width to fill. Here a
  // three-octet value does not fit a width of 2; two lines on, the width of 2 exceeds a capacity
  // of 1. Both give the same code.
  EXPECT_EQ(CkBigToOctetsFixed(&three, out, 4, 2), kCkBigFixedLength);
  Big one(std::vector<uint8_t>{1});
  EXPECT_EQ(CkBigToOctetsFixed(&one, out, 1, 2), kCkBigFixedLength);
  EXPECT_EQ(CkBigToOctets(&three, out, 2, &n), kCkBigBufferTooSmall);
  EXPECT_EQ(CkBigFromOctets(&a, out, 0), kCkBigEmptyInput);

  // Zero reports one bit, just as one does, so the bit length cannot be used to test for zero.
  EXPECT_EQ(CkBigBitLength(&zero), 1);
  EXPECT_EQ(CkBigBitLength(&one), 1);
  Big p64;
  ASSERT_EQ(CkBigPowerOfTwo(&p64, 64), 0);
  EXPECT_EQ(CkBigBitLength(&p64), 65);
  EXPECT_EQ(CkBigPowerOfTwo(&p64, -1), kCkBigBadValue);

  Big two(std::vector<uint8_t>{2}), r, q;
  // Values are unsigned magnitudes, so 1 - 2 is an error, not a negative result. CkBigSignedDiff
  // is the call for operands in either order.
  EXPECT_EQ(CkBigSub(&r, &one, &two), kCkBigNegative);
  Big max(fromWord(~0ull));
  // 2^64 - 1 plus 1 carries out of the only limb, so the result must grow to two.
  ASSERT_EQ(CkBigAdd(&r, &max, &one), 0);
  EXPECT_EQ(r.v.used, 2);

  EXPECT_EQ(CkBigDivide(&q, &r, &one, &zero), kCkBigDivideByZero);
  EXPECT_EQ(CkBigReduce(&r, &one, &zero), kCkBigBadModulus);
  Big p128;
  ASSERT_EQ(CkBigPowerOfTwo(&p128, 128), 0);
  // 2^128 = (2^64 - 1)(2^64 + 1) + 1, so the quotient is 2^64 + 1 and the remainder is 1. An
  // all-ones divisor limb puts pressure on the quotient estimate.
  ASSERT_EQ(CkBigDivide(&q, &r, &p128, &max), 0);
  EXPECT_EQ(toBytes(&q), hex("010000000000000001"));
  EXPECT_EQ(toBytes(&r), hex("01"));

  // Only the pair of zeros is refused; with one zero operand the gcd is the other operand, as
  // gcd(0, 5) = 5 shows next.
  EXPECT_EQ(CkBigGcd(&r, &zero, &zero), kCkBigGcdOfZeros);
  Big five(std::vector<uint8_t>{5}), seven(std::vector<uint8_t>{7}), four(std::vector<uint8_t>{4});
  ASSERT_EQ(CkBigGcd(&r, &zero, &five), 0);
  EXPECT_EQ(toBytes(&r), hex("05"));
  Big three1(std::vector<uint8_t>{3});
  // 3 * 5 = 15 = 2 * 7 + 1, so the inverse is 5. The calls after it cover a shared factor (2 and
  // 4), a value equal to its modulus, and a zero modulus, each with its own code.
  ASSERT_EQ(CkBigModInverse(&r, &three1, &seven), 0);
  EXPECT_EQ(toBytes(&r), hex("05"));
  EXPECT_EQ(CkBigModInverse(&r, &two, &four), kCkBigNoInverse);
  EXPECT_EQ(CkBigModInverse(&r, &seven, &seven), kCkBigNotBelowModulus);
  EXPECT_EQ(CkBigModInverse(&r, &one, &zero), kCkBigBadModulus);

  struct JacobiCase {
    int a, n, expected;
  } cases[] = {{2, 7, 1}, {3, 7, -1}, {7, 7, 0}};
  for (const auto& c : cases) {
    Big ja(std::vector<uint8_t>{static_cast<uint8_t>(c.a)}),
        jn(std::vector<uint8_t>{static_cast<uint8_t>(c.n)});
    // 9 is not a possible symbol, so a call that left the result untouched would fail the
    // comparison.
    int s = 9;
    ASSERT_EQ(CkBigJacobi(&s, &ja, &jn, nullptr), 0);
    EXPECT_EQ(s, c.expected) << c.a << "/" << c.n;
  }

  // Extended gcd: x*a + y*b = g with the signs beside the magnitudes.
  Big g, x, y;
  int xs = 0, ys = 0;
  Big e240(std::vector<uint8_t>{240}), e46(std::vector<uint8_t>{46});
  ASSERT_EQ(CkBigExtGcd(&g, &x, &xs, &y, &ys, &e240, &e46), 0);
  EXPECT_EQ(toBytes(&g), hex("02"));
  // Checks the identity, not fixed coefficients, because many pairs satisfy it: -9 * 240 + 47 * 46
  // = 2, and so does 14 * 240 - 73 * 46. The coefficients are small enough to sit in the lowest
  // limb.
  EXPECT_EQ(xs * static_cast<int>(x.v.limbs[0]) * 240 + ys * static_cast<int>(y.v.limbs[0]) * 46, 2);
}

// Plain right-to-left square-and-multiply as a second oracle for the window code.
void plainModExp(Mpz& out, const Mpz& b, const Mpz& e, const Mpz& m) {
  mpz_set_ui(out.z, 1);
  // Goes from the top bit of the exponent down, squaring at each bit and multiplying by b where
  // the bit is set. For exponent 5 (binary 101), out becomes b, then b^2, then b^4 * b = b^5. The
  // index is signed so that the loop can end at -1.
  for (long i = static_cast<long>(mpz_sizeinbase(e.z, 2)) - 1; i >= 0; --i) {
    mpz_mul(out.z, out.z, out.z);
    mpz_mod(out.z, out.z, m.z);
    if (mpz_tstbit(e.z, i)) {
      mpz_mul(out.z, out.z, b.z);
      mpz_mod(out.z, out.z, m.z);
    }
  }
}

TEST(ToolkitModExp, AgreesWithGmpAcrossSizesAndWindowThresholds) {
  std::mt19937_64 rng(3);
  std::vector<std::pair<int, int>> cases;  // modulus bits, exponent bits
  // With the modulus fixed at 1024 bits, neighbouring exponent lengths such as 79 and 80 differ by
  // one bit, so a change of window size between them is tested on both sides.
  for (int e : {2, 3, 18, 19, 79, 80, 381, 382, 1019, 1020, 2048}) cases.push_back({1024, e});
  // The exponent has at least 2 bits, so its value is at least 2 and it cannot fall into the
  // special handling of exponents 0 and 1.
  for (int m : {1, 2, 3, 64, 65, 127, 128, 512, 1536, 2048, 3072, 4096}) cases.push_back({m, m > 1 ? m : 2});
  for (auto [mBits, eBits] : cases) {
    SCOPED_TRACE(std::to_string(mBits) + " bit modulus, " + std::to_string(eBits) + " bit exponent");
    // A modulus has at least 2 bits here, so the one-bit case also becomes 3 once the low bit is
    // set. Modulus 1 has a test of its own.
    auto mb = randomBits(rng, mBits < 2 ? 2 : mBits);
    mb.back() |= 1;
    Mpz zm(mb);
    auto bb = randomBits(rng, mBits, false);
    Mpz zb(bb);
    // CkBigModExp refuses a base that is not below the modulus, so the base is reduced here and b
    // is built from zb, not from the raw octets.
    mpz_mod(zb.z, zb.z, zm.z);
    auto eb = randomBits(rng, eBits);
    Mpz ze(eb), zr, zp;
    Big m(mb), b(zb.bytes()), e(eb), r;
    ASSERT_EQ(CkBigModExp(&b, &e, &m, &r, nullptr), 0);
    mpz_powm(zr.z, zb.z, ze.z, zm.z);
    EXPECT_EQ(toBytes(&r), zr.bytes());
    if (eBits <= 2048 && mBits <= 1024) {
      // Compares GMP with the plain loop, so it cross-checks the reference value and not the
      // toolkit. It is limited to the smaller sizes.
      plainModExp(zp, zb, ze, zm);
      EXPECT_EQ(mpz_cmp(zp.z, zr.z), 0);
    }
  }
}

int stopWith77(void*) { return 77; }

TEST(ToolkitModExp, EdgeCases) {
  Big three(std::vector<uint8_t>{3}), five(std::vector<uint8_t>{5}), seven(std::vector<uint8_t>{7}), r;
  // 3^5 = 243 = 34 * 7 + 5.
  ASSERT_EQ(CkBigModExp(&three, &five, &seven, &r, nullptr), 0);
  EXPECT_EQ(toBytes(&r), hex("05"));
  // Exponents 0 and 1 need no Montgomery set-up, so an even modulus works.
  Big zero(std::vector<uint8_t>{0}), one(std::vector<uint8_t>{1}), eight(std::vector<uint8_t>{8});
  ASSERT_EQ(CkBigModExp(&three, &zero, &eight, &r, nullptr), 0);
  EXPECT_EQ(toBytes(&r), hex("01"));
  ASSERT_EQ(CkBigModExp(&three, &one, &eight, &r, nullptr), 0);
  EXPECT_EQ(toBytes(&r), hex("03"));
  // An exponent of 3 does need the Montgomery set-up, which requires an odd modulus, so 8 is
  // refused.
  EXPECT_EQ(CkBigModExp(&three, &three, &eight, &r, nullptr), kCkBigBadModulus);
  EXPECT_EQ(CkBigModExp(&seven, &three, &seven, &r, nullptr), kCkBigNotBelowModulus);
  // A nonzero return from the callback abandons the computation and comes back unchanged as the
  // result of CkBigModExp.
  CkSurrender stop{stopWith77, nullptr};
  EXPECT_EQ(CkBigModExp(&three, &five, &seven, &r, &stop), 77);
}

TEST(ToolkitModExp, FermatOnA2048BitPrime) {
  // The 2048-bit MODP prime of RFC 3526.
  auto p =
      hex("FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DDEF"
          "9519B3CD3A431B"
          "302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7EDEE386BFB5A899FA5AE"
          "9F24117C4B1FE6"
          "49286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F83655D23DCA3AD961C62F356208552BB9E"
          "D529077096966D"
          "670C354E4ABC9804F1746C08CA18217C32905E462E36CE3BE39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE"
          "2BCBF695581718"
          "3995497CEA956AE515D2261898FA051015728E5A8AACAA68FFFFFFFFFFFFFFFF");
  Big m(p), pm1(p), a(std::vector<uint8_t>{0x12, 0x34, 0x56}), r;
  // pm1 is loaded with p and lowered to p - 1, the exponent for which Fermat's little theorem
  // gives 1 for any base not divisible by p.
  ASSERT_EQ(CkBigSubWord(&pm1, 1), 0);
  ASSERT_EQ(CkBigModExp(&a, &pm1, &m, &r, nullptr), 0);
  EXPECT_EQ(toBytes(&r), hex("01"));
  int verdict = 0;
  ASSERT_EQ(CkPrimeTest(&m, &verdict, nullptr), 0);
  EXPECT_EQ(verdict, 1);
}

// The limb kernels are picked by operand size (some straight-lined, some
// looped), so every size class is run with the extremes that stress the final
// subtraction and the carries: moduli whose top limbs are all ones, bases 0, 1
// and m-1, and exponents 0, 1, 2 and all ones.
TEST(ToolkitModExp, ExtremeOperandsInEveryKernelSize) {
  std::mt19937_64 rng(11);
  for (int limbs : {1, 2, 3, 7, 8, 9, 16, 17, 24, 31, 32, 33, 48, 64}) {
    // bits is a whole number of limbs, so all three shapes below fill exactly the intended limb
    // count.
    const int bits = 64 * limbs;
    for (int shape = 0; shape < 3; ++shape) {
      SCOPED_TRACE(std::to_string(limbs) + " limbs, modulus shape " + std::to_string(shape));
      Mpz zm;
      if (shape == 0) {  // 2^bits - 1: every limb all ones
        mpz_ui_pow_ui(zm.z, 2, static_cast<unsigned long>(bits));
        mpz_sub_ui(zm.z, zm.z, 1);
      } else if (shape == 1) {  // top limb all ones, the rest random
        auto mb = randomBits(rng, bits);
        // The octets are big-endian, so the first eight form the top limb.
        for (int i = 0; i < 8; ++i) mb[static_cast<size_t>(i)] = 0xFF;
        mb.back() |= 1;
        mpz_import(zm.z, mb.size(), 1, 1, 1, 0, mb.data());
      } else {  // just above a power of two: quotients near zero
        mpz_ui_pow_ui(zm.z, 2, static_cast<unsigned long>(bits - 1));
        mpz_add_ui(zm.z, zm.z, 1);
      }
      Mpz top;
      // m - 1 serves both as the largest base allowed and, further down, as a full-length
      // exponent.
      mpz_sub_ui(top.z, zm.z, 1);
      Mpz ones;  // long enough for a wide window, short enough to stay quick
      // One to three limbs get 64, 128 or 192 one-bits; every larger size in the list gets 400.
      mpz_ui_pow_ui(ones.z, 2, static_cast<unsigned long>(bits < 400 ? bits : 400));
      mpz_sub_ui(ones.z, ones.z, 1);
      Mpz randomBase(randomBits(rng, bits, false));
      mpz_mod(randomBase.z, randomBase.z, zm.z);
      // mpz_init already sets the value to 0, so zero needs no assignment.
      Mpz zero, one, two;
      mpz_set_ui(one.z, 1);
      mpz_set_ui(two.z, 2);
      Big m(zm.bytes());
      for (const Mpz* zb : {&zero, &one, &top, &randomBase}) {
        for (const Mpz* ze : {&zero, &one, &two, &ones, &top}) {
          // Above 16 limbs, the full-length exponent m - 1 runs with the random base only; the
          // other bases still meet the four shorter exponents.
          if (ze == &top && limbs > 16 && zb != &randomBase) continue;
          Big b(zb->bytes()), e(ze->bytes()), r;
          ASSERT_EQ(CkBigModExp(&b, &e, &m, &r, nullptr), 0);
          Mpz zr;
          mpz_powm(zr.z, zb->z, ze->z, zm.z);
          if (mpz_sgn(ze->z) == 0) mpz_set_ui(zr.z, 1);  // 1 even where m is 1
          EXPECT_EQ(toBytes(&r), zr.bytes());
        }
      }
    }
  }
}

TEST(ToolkitModExp, ModulusOneGivesZeroForLongExponents) {
  // 0 is the only base below 1. The exponent 0xFF01 has 16 bits, so the general path, not the
  // handling of exponents 0 and 1, has to arrive at 0.
  Big zero(std::vector<uint8_t>{0}), one(std::vector<uint8_t>{1}), e(std::vector<uint8_t>{0xFF, 0x01}), r;
  ASSERT_EQ(CkBigModExp(&zero, &e, &one, &r, nullptr), 0);
  EXPECT_EQ(toBytes(&r), hex("00"));
}

// The Montgomery primitives on their own, including operands that are not
// below the modulus, which take the general route.
TEST(ToolkitModExp, MontgomeryPrimitivesAgreeWithGmp) {
  std::mt19937_64 rng(12);
  for (int bits : {64, 128, 1000, 1024, 2048, 3072}) {
    SCOPED_TRACE(std::to_string(bits) + " bit modulus");
    auto mb = randomBits(rng, bits);
    mb.back() |= 1;
    Mpz zm(mb), rInv, zR;
    // R is 2 to the modulus size rounded up to whole 64-bit limbs. For 1000 bits, that is 16
    // limbs, so R = 2^1024.
    mpz_ui_pow_ui(zR.z, 2, static_cast<unsigned long>(64 * ((bits + 63) / 64)));
    // R is a power of two and m is odd, so the inverse must exist.
    ASSERT_NE(mpz_invert(rInv.z, zR.z, zm.z), 0);
    Big m(mb);
    CkLimb mPrime = 0;
    // mPrime depends on the modulus alone, so one set-up serves all the multiplications and
    // squarings in this pass.
    ASSERT_EQ(CkMontSetup(&m, &mPrime), 0);
    // bits - 1 keeps a below m, bits may land on either side of it, and the two longer sizes are
    // always above it. b stays below m throughout.
    for (int operandBits : {bits - 1, bits, bits + 70, 2 * bits}) {
      Mpz za(randomBits(rng, operandBits)), zb(randomBits(rng, bits - 1));
      Big a(za.bytes()), b(zb.bytes()), r;
      Mpz want;
      // A Montgomery product is a * b * R^-1 mod m, so the expected value is built from rInv and
      // fully reduced; the toolkit must also return the reduced residue.
      mpz_mul(want.z, za.z, zb.z);
      mpz_mul(want.z, want.z, rInv.z);
      mpz_mod(want.z, want.z, zm.z);
      ASSERT_EQ(CkMontMul(&r, &a, &b, &m, mPrime), 0);
      EXPECT_EQ(toBytes(&r), want.bytes()) << operandBits << " bit operand";
      mpz_mul(want.z, za.z, za.z);
      mpz_mul(want.z, want.z, rInv.z);
      mpz_mod(want.z, want.z, zm.z);
      ASSERT_EQ(CkMontSquare(&r, &a, &m, mPrime), 0);
      EXPECT_EQ(toBytes(&r), want.bytes()) << operandBits << " bit operand";
    }
    // Into the form and back out again.
    Mpz zx(randomBits(rng, bits - 1));
    Big x(zx.bytes()), xf, back;
    ASSERT_EQ(CkMontToForm(&xf, &x, &m), 0);
    ASSERT_EQ(CkMontFromForm(&back, &xf, &m, mPrime), 0);
    EXPECT_EQ(toBytes(&back), zx.bytes());
  }
}

TEST(ToolkitModExp, ChineseRemainderMatchesDirect) {
  std::mt19937_64 rng(4);
  Mpz zp, zq, zn, zd, zdp, zdq, zqinv, zx, zr, t;
  mpz_import(zp.z, 64, 1, 1, 1, 0, randomBits(rng, 512).data());
  // Moves up to the next prime, since the recombination relies on both factors being prime.
  // Nothing here orders p and q, so either may be the larger.
  mpz_nextprime(zp.z, zp.z);
  mpz_import(zq.z, 64, 1, 1, 1, 0, randomBits(rng, 512).data());
  mpz_nextprime(zq.z, zq.z);
  mpz_mul(zn.z, zp.z, zq.z);
  mpz_import(zd.z, 128, 1, 1, 1, 0, randomBits(rng, 1000).data());
  mpz_sub_ui(t.z, zp.z, 1);
  // By Fermat, exponents modulo a prime p can be reduced modulo p - 1, which gives the half-size
  // exponent dp; dq is formed the same way from q.
  mpz_mod(zdp.z, zd.z, t.z);
  mpz_sub_ui(t.z, zq.z, 1);
  mpz_mod(zdq.z, zd.z, t.z);
  // The inverse is q modulo p, not p modulo q, so the order of the arguments in the call below
  // matters.
  mpz_invert(zqinv.z, zq.z, zp.z);
  // At 800 bits, x is longer than either 512-bit prime but below their product, so CkBigCrtExp2
  // must reduce it for each half.
  mpz_import(zx.z, 100, 1, 1, 1, 0, randomBits(rng, 800).data());
  mpz_powm(zr.z, zx.z, zd.z, zn.z);
  Big x(zx.bytes()), p(zp.bytes()), q(zq.bytes()), dp(zdp.bytes()), dq(zdq.bytes()), qinv(zqinv.bytes()), r;
  ASSERT_EQ(CkBigCrtExp2(&x, &p, &q, &dp, &dq, &qinv, &r, nullptr), 0);
  EXPECT_EQ(toBytes(&r), zr.bytes());
  CkBigMethods methods;
  // Null arguments select the built-in routines, checked here for modExp and crtExp2.
  CkBigMethodsFill(&methods, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(methods.modExp, &CkBigModExp);
  EXPECT_EQ(methods.crtExp2, &CkBigCrtExp2);
}

// The composites include numbers that defeat weak tests: 561 = 3 * 11 * 17 and 1105 = 5 * 13 * 17
// are Carmichael numbers, 323 = 17 * 19 is a Lucas pseudoprime, and 25326001 passes the strong
// test to bases 2, 3 and 5. The largest entry is 2^64 - 59, the greatest prime that fits one limb.
TEST(ToolkitPrime, VerdictsOnKnownNumbers) {
  struct Case {
    uint64_t n;
    int prime;
  } cases[] = {
      {2, 1},
      {3, 1},
      {4, 0},
      {9, 0},
      {561, 0},
      {323, 0},
      {1105, 0},
      {3215031751ull, 0},
      {341550071728321ull, 0},
      {7919, 1},
      {2147483647, 1},
      {1000000007, 1},
      {18446744073709551557ull, 1},
      {25326001, 0},
      {49, 0},
      {4294967297ull, 0},  // 641 * 6700417
      {10403, 0},          // 101 * 103
  };
  for (const auto& c : cases) {
    Big n(fromWord(c.n));
    // -1 is neither verdict, so a call that returned 0 without writing its answer would be caught.
    int verdict = -1;
    ASSERT_EQ(CkPrimeTest(&n, &verdict, nullptr), 0) << c.n;
    EXPECT_EQ(verdict, c.prime) << c.n;
  }
  // Squares are composite; the Lucas search for D would not end on them.
  Big sq(hex("0100000000000000000000000000000001"));  // (2^64 + 1)... squared below
  Big s2;
  // The search for D looks for a Jacobi symbol of -1. Over a square, the symbol is a product of
  // two equal factors, so it is only ever 0 or 1.
  ASSERT_EQ(CkBigSquare(&s2, &sq), 0);
  int verdict = -1;
  ASSERT_EQ(CkLucasTest(&s2, &verdict, nullptr), 0);
  EXPECT_EQ(verdict, 0);
  // 5: D = -7 cannot be written as n - 7.
  Big five(std::vector<uint8_t>{5});
  // The expected 5 is the return code of the call, not a verdict and not the candidate itself.
  EXPECT_EQ(CkPrimeTest(&five, &verdict, nullptr), 5);
}

TEST(ToolkitPrime, AgreesWithGmpOnRandomOddNumbers) {
  std::mt19937_64 rng(5);
  int primes = 0;
  for (int i = 0; i < 300; ++i) {
    // Sizes run from 24 to 63 bits, so a candidate always fits the unsigned long printed on
    // failure and stays clear of the small special cases.
    auto b = randomBits(rng, 24 + static_cast<int>(i % 40));
    b.back() |= 1;
    Big n(b);
    Mpz z(b);
    int verdict = -1;
    ASSERT_EQ(CkPrimeTest(&n, &verdict, nullptr), 0);
    // GMP returns 1 for probably prime and 2 for certainly prime, so both are folded to 1 before
    // comparing.
    EXPECT_EQ(verdict, mpz_probab_prime_p(z.z, 30) ? 1 : 0) << mpz_get_ui(z.z);
    primes += verdict;
  }
  // Guards against a run that agrees only on composites. Roughly one odd number in 8 is prime at
  // 24 bits and one in 22 at 63 bits, so 300 draws should give well over five.
  EXPECT_GT(primes, 5);
}

TEST(ToolkitPrime, MillerRabinBasesAreAFunctionOfTheCandidate) {
  // 3215031751 is a strong pseudoprime to bases 2, 3, 5 and 7: only the
  // candidate-seeded bases catch it, and they must do so every time.
  Big n(fromWord(3215031751ull));
  for (int i = 0; i < 3; ++i) {
    // Resetting the verdict in each pass keeps an earlier answer from standing in for one that was
    // not written.
    int verdict = -1;
    ASSERT_EQ(CkMillerRabin(&n, 8, &verdict, nullptr), 0);
    EXPECT_EQ(verdict, 0);
  }
}

}  // namespace
