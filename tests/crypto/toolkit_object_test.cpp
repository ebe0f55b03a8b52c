// Algorithm and key objects, choosers, memory functions and parameter
// generation through the toolkit interface.
#include <gmp.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/toolkit/memory.h"
#include "crypto/toolkit/prime.h"
#include "crypto/toolkit/toolkit.h"

namespace {

// Works through the object life cycle in one run, so later checks depend on the bindings made by
// earlier ones.
TEST(ToolkitObjects, HandlesAndBindings) {
  CkAlgorithmObject* o = nullptr;
  CkDestroyAlgorithmObject(&o);  // null: nothing happens
  EXPECT_EQ(o, nullptr);
  ASSERT_EQ(CkCreateAlgorithmObject(&o), 0);
  void* info = nullptr;
  // An object without a binding answers 515. Once bound, asking for the form of another algorithm
  // gives 541, as checked further down.
  EXPECT_EQ(CkGetAlgorithmInfo(&info, o, CkInfoDhParams), 515);
  ASSERT_EQ(CkSetAlgorithmInfo(o, CkInfoRandom, nullptr), 0);
  uint8_t iv[8] = {};
  CkRc5CbcInfo rc5{16, 12, 32, iv};
  // An object takes one algorithm only. The second binding is refused with 512 and the random
  // binding stays in force.
  EXPECT_EQ(CkSetAlgorithmInfo(o, CkInfoRc5Cbc, &rc5), 512);
  EXPECT_EQ(CkGetAlgorithmInfo(&info, o, CkInfoRc5Cbc), 541);
  EXPECT_EQ(CkEncryptInit(o, nullptr, CkChooserCipher, nullptr), 517) << "first binding kept: a random object";
  // A foreign pointer and a destroyed handle never validate.
  alignas(16) uint8_t junk[512] = {};
  auto* foreign = reinterpret_cast<CkAlgorithmObject*>(junk);
  EXPECT_EQ(CkSetAlgorithmInfo(foreign, CkInfoRandom, nullptr), 516);
  CkAlgorithmObject* copy = o;
  CkDestroyAlgorithmObject(&o);
  EXPECT_EQ(o, nullptr);
  // Destroying sets the caller's pointer to null even when it never pointed at a toolkit object.
  // junk is a stack array, so releasing it as heap memory would be undefined behaviour.
  CkDestroyAlgorithmObject(&foreign);
  EXPECT_EQ(foreign, nullptr);
  (void)copy;

  CkKeyObject* k = nullptr;
  CkItem key{reinterpret_cast<const uint8_t*>("0123456789abcdef"), 16};
  EXPECT_EQ(CkSetKeyInfo(nullptr, CkKeyInfoItem, &key), 530);
  ASSERT_EQ(CkCreateKeyObject(&k), 0);
  EXPECT_EQ(CkGetKeyInfo(&info, k, CkKeyInfoItem), 529);
  ASSERT_EQ(CkSetKeyInfo(k, CkKeyInfoItem, &key), 0);
  // A key object accepts its key once. A second set is refused with 526, even with the same item.
  EXPECT_EQ(CkSetKeyInfo(k, CkKeyInfoItem, &key), 526);
  ASSERT_EQ(CkGetKeyInfo(&info, k, CkKeyInfoItem), 0);
  EXPECT_EQ(static_cast<CkItem*>(info)->length, 16u);
  CkDestroyKeyObject(&k);
  EXPECT_EQ(k, nullptr);

  // Key agreement before init, and with an uninitialised random object.
  ASSERT_EQ(CkCreateAlgorithmObject(&o), 0);
  CkAlgorithmObject* random = nullptr;
  ASSERT_EQ(CkCreateAlgorithmObject(&random), 0);
  ASSERT_EQ(CkSetAlgorithmInfo(random, CkInfoRandom, nullptr), 0);
  // 64 bytes of FF form a 512-bit number, so 511 private-value bits are accepted below, while 513
  // exceed the prime and are refused with 524.
  std::vector<uint8_t> p(64, 0xFF), g{2};
  CkDhParamsInfo dh{{p.data(), 64}, {g.data(), 1}, 511};
  ASSERT_EQ(CkSetAlgorithmInfo(o, CkInfoDhParams, &dh), 0);
  uint8_t out[64];
  uint32_t n = 0;
  EXPECT_EQ(CkKeyAgreePhase1(o, out, &n, 64, random), 514);
  // The object holds Diffie-Hellman parameters, so starting a cipher on it is refused with 517 and
  // leaves it usable for the key agreement init that follows.
  EXPECT_EQ(CkEncryptInit(o, nullptr, CkChooserCipher, nullptr), 517);
  ASSERT_EQ(CkKeyAgreeInit(o, nullptr, CkChooserKeyAgree, nullptr), 0);
  // 77 is a marker. It shows that a refused phase 1 leaves the caller's length untouched.
  n = 77;
  EXPECT_EQ(CkKeyAgreePhase1(o, out, &n, 64, random), 538);
  EXPECT_EQ(n, 77u);
  EXPECT_EQ(CkKeyAgreePhase1(o, out, &n, 64, nullptr), 539);
  CkDhParamsInfo tooShort{{p.data(), 64}, {g.data(), 1}, 513};
  // A second object is required because the first is already bound and would refuse any new
  // parameters for that reason alone.
  CkAlgorithmObject* o2 = nullptr;
  ASSERT_EQ(CkCreateAlgorithmObject(&o2), 0);
  EXPECT_EQ(CkSetAlgorithmInfo(o2, CkInfoDhParams, &tooShort), 524);
  CkDestroyAlgorithmObject(&o2);
  CkDestroyAlgorithmObject(&o);
  CkDestroyAlgorithmObject(&random);

  // Translates the status numbers of the lower routines into the toolkit's codes. 536 is also what
  // callers get for an output buffer that is too small, and 520 for key agreement phases out of
  // order.
  EXPECT_EQ(CkMapMethodStatus(10), 536);
  EXPECT_EQ(CkMapMethodStatus(6), 525);
  EXPECT_EQ(CkMapMethodStatus(21), 520);
}

TEST(ToolkitObjects, MemoryFunctions) {
  // A request for zero bytes still returns a real block, and the next write relies on one byte
  // being there.
  void* b = CkMalloc(0);
  ASSERT_NE(b, nullptr);
  std::memset(b, 0x5A, 1);
  b = CkRealloc(b, 0);  // still a 1-byte block
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(*static_cast<uint8_t*>(b), 0x5A);
  b = CkRealloc(b, 100);
  EXPECT_EQ(*static_cast<uint8_t*>(b), 0x5A);
  CkFree(b);
  CkFree(nullptr);
  // A null block makes CkRealloc behave like a fresh allocation.
  void* fresh = CkRealloc(nullptr, 8);
  ASSERT_NE(fresh, nullptr);
  CkFree(fresh);
  // The array has room for exactly three letters and the terminator. The final comparison with
  // "abc" proves that none of the calls below wrote to it.
  char dst[4] = "abc";
  EXPECT_EQ(CkMemset(dst, 'x', 0), dst);
  EXPECT_EQ(CkMemcpy(dst, nullptr, 0), dst);
  EXPECT_EQ(CkMemmove(dst, nullptr, 0), dst);
  EXPECT_EQ(CkMemcmp(nullptr, nullptr, 0), 0);
  EXPECT_EQ(CkStrlen(nullptr), 0u);
  CkStrcpy(dst, nullptr);
  EXPECT_STREQ(dst, "abc");
}

TEST(ToolkitObjects, ParameterGeneration) {
  CkDhParamGenContext ctx;
  struct Sizes {
    uint32_t p, q;
    // The rows mark the limits: p is refused at 255 and 2049 bits, q at 127 bits and when it is as
    // wide as p. 256 with 128 is accepted.
    int rc;
  } sizes[] = {{255, 160, 7}, {2049, 160, 7}, {1024, 127, 7}, {512, 512, 7}, {256, 128, 0}};
  for (const auto& s : sizes) {
    EXPECT_EQ(CkDhParamGenInit(&ctx, s.p, s.q), s.rc) << s.p << "/" << s.q;
    // Free is called after a refused Init as well, so it must accept a context that was never set
    // up.
    CkDhParamGenFree(&ctx);
  }

  // Through the objects: request, generator, result set as CkInfoDhParams.
  CkAlgorithmObject *gen = nullptr, *result = nullptr, *random = nullptr;
  ASSERT_EQ(CkCreateAlgorithmObject(&gen), 0);
  ASSERT_EQ(CkCreateAlgorithmObject(&result), 0);
  ASSERT_EQ(CkCreateAlgorithmObject(&random), 0);
  ASSERT_EQ(CkSetAlgorithmInfo(random, CkInfoRandom, nullptr), 0);
  ASSERT_EQ(CkRandomInit(random, CkChooserKeyAgree, nullptr), 0);
  ASSERT_EQ(CkRandomUpdate(random, reinterpret_cast<const uint8_t*>("params"), 6, nullptr), 0);
  CkDhParamGenInfo request{1024, 160};
  ASSERT_EQ(CkSetAlgorithmInfo(gen, CkInfoDhParamGen, &request), 0);
  ASSERT_EQ(CkGenerateParametersInit(gen, CkChooserKeyAgree, nullptr), 0);
  // The generated parameters are bound to result, which is why that object was created but not
  // given an algorithm. The random object has to be initialised and seeded by this point.
  ASSERT_EQ(CkGenerateParameters(gen, result, random, nullptr), 0);
  void* info = nullptr;
  ASSERT_EQ(CkGetAlgorithmInfo(&info, result, CkInfoDhParams), 0);
  const auto* dh = static_cast<const CkDhParamsInfo*>(info);
  mpz_t p, g, t;
  mpz_inits(p, g, t, nullptr);
  // The arguments describe single bytes, most significant first, with no unused bits, which
  // matches the big-endian items of the toolkit.
  mpz_import(p, dh->prime.length, 1, 1, 1, 0, dh->prime.data);
  mpz_import(g, dh->base.length, 1, 1, 1, 0, dh->base.data);
  EXPECT_EQ(mpz_sizeinbase(p, 2), 1024u);
  // GMP returns 0 for a composite number and 1 or 2 for a probable or proven prime, so anything
  // but 0 passes.
  EXPECT_NE(mpz_probab_prime_p(p, 30), 0);
  // q is the largest prime factor of p - 1 of 160 bits: g^q = 1, g != 1.
  mpz_sub_ui(t, p, 1);
  EXPECT_GT(mpz_cmp_ui(g, 1), 0);
  mpz_t q;
  mpz_init(q);
  // Recover q: (p-1) = 2kq with q of 160 bits; the generator's context holds it.
  CkDhParamGenContext direct;
  ASSERT_EQ(CkDhParamGenInit(&direct, 1024, 160), 0);
  // Fixed bytes take the place of random ones, so this run is repeatable. It is separate from the
  // one made through the objects, and p and g are overwritten with its results.
  std::vector<uint8_t> bytes(CkDhParamGenRandomLength(1024), 0x37);
  CkDhGenerated a{}, b{};
  int rc = CkDhParamGenerate(&direct, &a, bytes.data(), bytes.size(), nullptr);
  // A search over a given supply of bytes may end without a prime. That outcome is accepted as
  // long as the status says so.
  if (rc == 0) {
    // The result holds bare pointers, so the prime is copied before the same context generates
    // again.
    std::vector<uint8_t> first(a.prime, a.prime + a.primeLength);
    mpz_import(q, a.subprimeLength, 1, 1, 1, 0, a.subprime);
    mpz_import(p, a.primeLength, 1, 1, 1, 0, a.prime);
    mpz_import(g, a.baseLength, 1, 1, 1, 0, a.base);
    EXPECT_EQ(mpz_sizeinbase(q, 2), 160u);
    EXPECT_EQ(mpz_sizeinbase(p, 2), 1024u);
    EXPECT_NE(mpz_probab_prime_p(q, 30), 0);
    EXPECT_NE(mpz_probab_prime_p(p, 30), 0);
    mpz_sub_ui(t, p, 1);
    // p - 1 is even and q is an odd prime, so it has to be divisible by 2q. The factor 2 is taken
    // out again before q serves as the exponent.
    mpz_mul_ui(q, q, 2);
    EXPECT_TRUE(mpz_divisible_p(t, q));
    mpz_divexact_ui(q, q, 2);
    // g^q = 1 together with g > 1 means, q being prime, that g has order exactly q.
    mpz_powm(t, g, q, p);
    EXPECT_EQ(mpz_cmp_ui(t, 1), 0);
    EXPECT_GT(mpz_cmp_ui(g, 1), 0);
    // Identical random bytes give identical parameters.
    ASSERT_EQ(CkDhParamGenerate(&direct, &b, bytes.data(), bytes.size(), nullptr), 0);
    EXPECT_EQ(std::vector<uint8_t>(b.prime, b.prime + b.primeLength), first);
  } else {
    EXPECT_EQ(rc, kCkPrimeNotFound);
  }
  CkDhParamGenFree(&direct);
  // After Free the context reports that it is not set up and does not generate from old values.
  EXPECT_EQ(CkDhParamGenerate(&direct, &a, bytes.data(), bytes.size(), nullptr), kCkPrimeNotSetUp);
  mpz_clears(p, g, t, q, nullptr);
  CkDestroyAlgorithmObject(&gen);
  CkDestroyAlgorithmObject(&result);
  CkDestroyAlgorithmObject(&random);
}

}  // namespace
