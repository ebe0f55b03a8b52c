// MD5 against RFC 1321 and OpenSSL, and the MD5-based random generator's
// stream rebuilt from OpenSSL's MD5.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "crypto/toolkit/md5.h"
#include "crypto/toolkit/toolkit.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs the toolkit's Init, Update and Final once over the whole input. The output is sized to the
// 16 bytes of an MD5 digest beforehand, because Final writes through a bare pointer.
Bytes md5(const Bytes& in) {
  Bytes out(16);
  CkMd5Context ctx;
  CkMd5Init(&ctx);
  CkMd5Update(&ctx, in.data(), in.size());
  CkMd5Final(&ctx, out.data());
  return out;
}

// The independent side of the comparisons: expected digests and generator blocks are computed here
// and not with the toolkit's own MD5.
Bytes opensslMd5(const Bytes& in) {
  Bytes out(16);
  unsigned n = 0;
  EVP_Digest(in.data(), in.size(), out.data(), &n, EVP_md5(), nullptr);
  return out;
}

std::string hexOf(const Bytes& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  // The high half of the byte comes first, so 0x5A becomes "5a". Lower-case digits are needed to
  // match the digest strings in the table.
  for (uint8_t x : b) s += {d[x >> 4], d[x & 15]};
  return s;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(ToolkitMd5, Rfc1321Suite) {
  struct Case {
    const char *in, *digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(hexOf(md5(text(c.in))), c.digest) << c.in;
}

TEST(ToolkitMd5, SplitUpdatesAndReuseMatchOpenssl) {
  std::mt19937 rng(11);
  CkMd5Context ctx;
  // Init runs once for the whole test. Every later length relies on Final leaving the context
  // ready for a new message.
  CkMd5Init(&ctx);
  // The lengths sit around the padding limits. MD5 needs 9 bytes for its padding, so 55 bytes
  // still fit one 64-byte block and 56 need a second; 119 and 120 repeat this one block later.
  for (size_t len : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u, 4097u}) {
    Bytes data(len);
    for (auto& x : data) x = static_cast<uint8_t>(rng());
    // Pieces of random sizes into a context reused after every Final.
    for (size_t off = 0; off < len;) {
      // A piece may be 0 to 69 bytes, so empty updates and pieces that cross a block boundary both
      // occur. A zero draw only repeats the loop.
      size_t n = std::min<size_t>(len - off, rng() % 70);
      CkMd5Update(&ctx, data.data() + off, n);
      off += n;
    }
    Bytes out(16);
    CkMd5Final(&ctx, out.data());
    EXPECT_EQ(out, opensslMd5(data)) << len;
  }
}

// A fresh instance has the zero state. Calls to take continue one stream, so the order of seed and
// take decides which bytes come out.
struct Generator {
  CkDigestRandom g;
  Generator() { CkMd5RandomInit(&g); }
  Bytes take(size_t n) {
    Bytes out(n);
    CkDigestRandomGenerate(&g, out.data(), n);
    return out;
  }
  void seed(const Bytes& b) { CkDigestRandomSeed(&g, b.data(), b.size()); }
};

// Adds two numbers of equal length from the last byte upwards and drops the final carry, so
// 16-byte states wrap modulo 2^128. {00, FF} plus {00, 01} gives {01, 00}.
Bytes addBigEndian(Bytes a, const Bytes& b) {
  int carry = 0;
  for (size_t i = a.size(); i-- > 0;) {
    int s = a[i] + b[i] + carry;
    a[i] = static_cast<uint8_t>(s);
    carry = s >> 8;
  }
  return a;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ToolkitMd5, RandomStreamMatchesItsDefinition) {
  const Bytes s1 = text("first seed"), s2 = text("second"), s3 = text("after output");
  Bytes one(16, 0);
  one[15] = 1;
  Bytes increment = opensslMd5({});
  // Setting the lowest bit makes the increment odd, and an odd step passes through all 2^128
  // states before one repeats.
  increment[15] |= 1;

  // One seed call: the state is MD5(seed) and steps by 1.
  Generator a;
  a.seed(s1);
  Bytes state = opensslMd5(s1);
  // Each 16-byte block is the MD5 of the current state, which then advances by the step. 32 bytes
  // therefore need two states.
  Bytes expected = concat(opensslMd5(state), opensslMd5(addBigEndian(state, one)));
  EXPECT_EQ(a.take(32), expected);

  // Two seed calls: MD5(seed1 || seed2), stepping by the odd increment.
  Generator b;
  b.seed(s1);
  b.seed(s2);
  state = opensslMd5(concat(s1, s2));
  expected = concat(opensslMd5(state), opensslMd5(addBigEndian(state, increment)));
  EXPECT_EQ(b.take(32), expected);

  // A seed after output chains onto the current state.
  Bytes before = b.take(16);  // third block
  EXPECT_EQ(before, opensslMd5(addBigEndian(addBigEndian(state, increment), increment)));
  // Three blocks have been taken, so the state has advanced three times even though the last value
  // was never hashed for output. The new seed is appended to that value.
  state = addBigEndian(addBigEndian(addBigEndian(state, increment), increment), increment);
  b.seed(s3);
  state = opensslMd5(concat(state, s3));
  EXPECT_EQ(b.take(16), opensslMd5(state));

  // Unseeded output is MD5 of the zero state.
  Generator z;
  EXPECT_EQ(z.take(16), opensslMd5(Bytes(16, 0)));
}

TEST(ToolkitMd5, RandomRequestsSplitWithoutLoss) {
  Generator whole, split;
  whole.seed(text("x"));
  split.seed(text("x"));
  Bytes all = whole.take(48);
  Bytes parts;
  // The sizes add up to 48. The request for 1 byte leaves 15 bytes of its block, which the next
  // request must receive; 5 and 11 split the third block the same way.
  for (size_t n : {1u, 15u, 16u, 5u, 11u}) parts = concat(parts, split.take(n));
  EXPECT_EQ(parts, all);
}

TEST(ToolkitMd5, RandomObjectRules) {
  CkAlgorithmObject* r = nullptr;
  ASSERT_EQ(CkCreateAlgorithmObject(&r), 0);
  ASSERT_EQ(CkSetAlgorithmInfo(r, CkInfoRandom, nullptr), 0);
  uint8_t out[8];
  // Binding alone is not enough: both generating and seeding answer 538 until init has run.
  EXPECT_EQ(CkGenerateRandomBytes(r, out, 8, nullptr), 538);
  EXPECT_EQ(CkRandomUpdate(r, out, 8, nullptr), 538);
  ASSERT_EQ(CkRandomInit(r, CkChooserCipher, nullptr), 0);
  ASSERT_EQ(CkRandomUpdate(r, reinterpret_cast<const uint8_t*>("seed"), 4, nullptr), 0);
  ASSERT_EQ(CkGenerateRandomBytes(r, out, 8, nullptr), 0);
  Generator g;
  g.seed(text("seed"));
  // The object must deliver the same stream as the bare generator given the same four seed bytes.
  EXPECT_EQ(Bytes(out, out + 8), g.take(8));
  EXPECT_EQ(CkGenerateRandomBytes(nullptr, out, 8, nullptr), 539);
  CkAlgorithmObject* dangling = r;
  CkDestroyAlgorithmObject(&r);
  EXPECT_EQ(r, nullptr);
  (void)dangling;
}

}  // namespace
