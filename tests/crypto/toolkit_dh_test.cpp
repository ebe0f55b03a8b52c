// Diffie-Hellman through the toolkit's objects, against the openssl command
// line on the same parameters and keys.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "crypto/toolkit/asn1.h"
#include "crypto/toolkit/dh.h"
#include "crypto/toolkit/memory.h"
#include "crypto/toolkit/toolkit.h"
#include "support/peer.h"
#include "support/temp_dir.h"
#include "base/gcc_false_positive.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads through stream iterators until the stream ends, so a file that cannot be opened gives an
// empty vector and no error. That is why the test checks the parameters for emptiness before
// comparing against them.
Bytes readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Both output streams go to /dev/null, so the exit status is the only result a caller sees. The
// command passes through the shell unquoted, which lets one parameter string carry several
// options.
int run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// One DER element at the front of `in`: {header length, total length}.
std::pair<size_t, size_t> tlv(const uint8_t* in) {
  // A length octet below 0x80 is the length itself. Otherwise its low seven bits count the
  // big-endian length octets that follow: 82 01 0A gives n = 2, a length of 266, a header of 4 and
  // a total of 270. The caller must pass a complete header, since no size is handed in.
  size_t len = in[1];
  size_t hl = 2;
  if (len & 0x80) {
    int n = len & 0x7F;
    len = 0;
    for (int i = 0; i < n; ++i) len = len << 8 | in[2 + i];
    hl += static_cast<size_t>(n);
  }
  return {hl, hl + len};
}

struct OpensslKey {
  Bytes algorithmIdentifier;  // from the key's SubjectPublicKeyInfo
  Bytes publicValue;          // y, big-endian
};

// Splits SubjectPublicKeyInfo { AlgorithmIdentifier, BIT STRING { INTEGER y } }.
OpensslKey splitSpki(const Bytes& spki) {
  OpensslKey k;
  // The walk goes inwards: step over the outer header, take the algorithm identifier whole, then
  // enter the BIT STRING. Each position is computed from the lengths of the element before it, so
  // the steps cannot be reordered.
  auto [outerH, outerT] = tlv(spki.data());
  const uint8_t* alg = spki.data() + outerH;
  auto [algH, algT] = tlv(alg);
  // Header and content are kept together, because the toolkit is later given this as a complete
  // DER element and must return the same bytes.
  k.algorithmIdentifier.assign(alg, alg + algT);
  const uint8_t* bits = alg + algT;
  auto [bitsH, bitsT] = tlv(bits);
  const uint8_t* integer = bits + bitsH + 1;  // after the unused-bits octet
  auto [intH, intT] = tlv(integer);
  // DER puts a 00 in front of an INTEGER whose top bit is set. The loop below strips such zeros
  // but keeps one byte, so a value of zero stays {0} and does not become empty.
  k.publicValue.assign(integer + intH, integer + intT);
  while (k.publicValue.size() > 1 && k.publicValue[0] == 0) k.publicValue.erase(k.publicValue.begin());
  return k;
}

// SubjectPublicKeyInfo for our own public value, built with the toolkit's encoder.
Bytes makeSpki(const Bytes& algorithmIdentifier, const Bytes& y) {
  // The number in the fourth field is the index into the value array passed to the encoder. Here y
  // uses slot 0; in the second template the algorithm uses slot 0, the key bits slot 1, and
  // entries marked -1 take no value.
  static const CkAsnEntry kInteger[] = {{0x02, nullptr, CkAsnEncodeUnsigned, 0, "y"}};
  CkItem yItem{y.data(), static_cast<uint32_t>(y.size())};
  void* intValues[] = {&yItem};
  CkAsnOutput integer;
  EXPECT_EQ(CkAsnEncodeNew(kInteger, intValues, &integer), 0);
  // The leading zero is the unused-bits octet of the BIT STRING, the same octet splitSpki steps
  // over when reading.
  Bytes bitContent{0};
  bitContent.insert(bitContent.end(), integer.buffer, integer.buffer + integer.length);
  // The encoder allocates its output and the caller releases it with CkFree. The bytes were copied
  // into bitContent just before, so nothing refers to the buffer any longer.
  CkFree(integer.buffer);
  static const CkAsnEntry kSpki[] = {
      {0x30, nullptr, nullptr, -1, "spki"},
      {0x102, nullptr, nullptr, 0, "algorithm"},
      {0x03, nullptr, CkAsnEncodeRaw, 1, "subjectPublicKey"},
      {0x103, nullptr, nullptr, -1, nullptr},
  };
  CkItem alg{algorithmIdentifier.data(), static_cast<uint32_t>(algorithmIdentifier.size())};
  CkItem bits{bitContent.data(), static_cast<uint32_t>(bitContent.size())};
  void* values[] = {&alg, &bits};
  CkAsnOutput out;
  EXPECT_EQ(CkAsnEncodeNew(kSpki, values, &out), 0);
  Bytes result(out.buffer, out.buffer + out.length);
  CkFree(out.buffer);
  return result;
}

// Owns a random object and a key agreement object for one test. The destructor also runs when an
// ASSERT leaves the test early, and destroying a handle that is still null does nothing, so partly
// built instances are fine.
struct Objects {
  CkAlgorithmObject* random = nullptr;
  CkAlgorithmObject* dh = nullptr;
  ~Objects() {
    CkDestroyAlgorithmObject(&random);
    CkDestroyAlgorithmObject(&dh);
  }
  // Create, bind, init and seed must run in this order. The method returns void because ASSERT
  // macros need that, and a failure here leaves only this method, not the calling test. A fixed
  // seed makes the private value repeatable.
  void makeRandom(const std::string& seed) {
    ASSERT_EQ(CkCreateAlgorithmObject(&random), 0);
    ASSERT_EQ(CkSetAlgorithmInfo(random, CkInfoRandom, nullptr), 0);
    ASSERT_EQ(CkRandomInit(random, CkChooserKeyAgree, nullptr), 0);
    ASSERT_EQ(CkRandomUpdate(random, reinterpret_cast<const uint8_t*>(seed.data()),
                             static_cast<uint32_t>(seed.size()), nullptr),
              0);
  }
  // Returns the first non-zero status from binding or init, so a caller sees one code for both
  // steps. Creation uses EXPECT because a method with a return value cannot contain ASSERT.
  int makeDh(const Bytes& der) {
    EXPECT_EQ(CkCreateAlgorithmObject(&dh), 0);
    CkItem item{der.data(), static_cast<uint32_t>(der.size())};
    if (int rc = CkSetAlgorithmInfo(dh, CkInfoDhParamsBer, &item)) return rc;
    return CkKeyAgreeInit(dh, nullptr, CkChooserKeyAgree, nullptr);
  }
};

// The test parameter is a piece of the openssl command line that selects the group, not a bare
// group name.
class ToolkitDhOpenssl : public ::testing::TestWithParam<std::string> {};

// Parameters come from openssl; both sides derive and must agree.
TEST_P(ToolkitDhOpenssl, SharedSecretMatchesOpenssl) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  testsupport::TempDir tmp;
  const std::string dir = tmp.path().string();
  ASSERT_EQ(run("openssl genpkey -genparam -algorithm DH " + GetParam() + " -out " + dir + "/params.pem"), 0);
  // This form holds the bare parameters without an algorithm identifier, so it can be compared
  // with the tail of the identifier taken from the peer's key.
  ASSERT_EQ(run("openssl dhparam -in " + dir + "/params.pem -outform DER -out " + dir + "/params.der"), 0);
  ASSERT_EQ(run("openssl genpkey -paramfile " + dir + "/params.pem -out " + dir + "/peer.pem"), 0);
  ASSERT_EQ(run("openssl pkey -in " + dir + "/peer.pem -pubout -outform DER -out " + dir + "/peer_pub.der"), 0);
  OpensslKey peer = splitSpki(readFile(tmp / "peer_pub.der"));
  // The algorithm identifier carries exactly the DER parameters openssl wrote.
  Bytes paramsDer = readFile(tmp / "params.der");
  ASSERT_FALSE(paramsDer.empty());
  // The size must be checked first, because the comparison below steps back from the end of the
  // identifier by the length of the parameters.
  ASSERT_GE(peer.algorithmIdentifier.size(), paramsDer.size());
  EXPECT_TRUE(std::equal(paramsDer.begin(), paramsDer.end(), peer.algorithmIdentifier.end() - paramsDer.size()));

  Objects o;
  o.makeRandom("dh seed " + GetParam());
  // The identifier comes from the peer's own public key, so both sides work in the same group with
  // no parameters copied by hand.
  ASSERT_EQ(o.makeDh(peer.algorithmIdentifier), 0);
  void* info = nullptr;
  ASSERT_EQ(CkGetAlgorithmInfo(&info, o.dh, CkInfoDhParams), 0);
  const auto* params = static_cast<const CkDhParamsInfo*>(info);
  const uint32_t primeLength = params->prime.length;
  // Public value and secret are both as wide as the prime, 64 bytes for the 512-bit group and 256
  // bytes for ffdhe2048. The checks on n confirm this width even when a value starts with zero
  // bytes.
  Bytes ours(primeLength), secret(primeLength);
  uint32_t n = 0;
  // Phase 1 draws the private value and writes our public value. Phase 2 depends on that stored
  // private value, so it has to come second.
  ASSERT_EQ(CkKeyAgreePhase1(o.dh, ours.data(), &n, primeLength, o.random), 0);
  ASSERT_EQ(n, primeLength);
  ASSERT_EQ(CkKeyAgreePhase2(o.dh, secret.data(), &n, primeLength, peer.publicValue.data(),
                             static_cast<uint32_t>(peer.publicValue.size())),
            0);
  ASSERT_EQ(n, primeLength);

  writeFile(tmp / "ours.der", makeSpki(peer.algorithmIdentifier, ours));
  // dh_pad:1 makes openssl keep leading zero bytes. The peer key is new on each run, so without it
  // roughly one run in 256 would yield a z.bin shorter than the fixed-width secret and fail the
  // comparison.
  ASSERT_EQ(run("openssl pkeyutl -derive -inkey " + dir + "/peer.pem -peerkey " + dir +
                "/ours.der -peerform DER -pkeyopt dh_pad:1 -out " + dir + "/z.bin"),
            0);
  EXPECT_EQ(readFile(tmp / "z.bin"), secret);

  // The DER form given back is the one that was set.
  ASSERT_EQ(CkGetAlgorithmInfo(&info, o.dh, CkInfoDhParamsBer), 0);
  const auto* back = static_cast<const CkItem*>(info);
  EXPECT_EQ(Bytes(back->data, back->data + back->length), peer.algorithmIdentifier);
}

// One group is generated afresh for each run and the other is a fixed named group, so the DER
// handling meets both kinds of parameters.
INSTANTIATE_TEST_SUITE_P(Groups, ToolkitDhOpenssl,
                         ::testing::Values("-pkeyopt dh_paramgen_prime_len:512", "-pkeyopt group:ffdhe2048"));

// A DER algorithm identifier for p, g (and optionally privateValueLength).
Bytes algorithmIdentifier(const Bytes& p, const Bytes& g, int privateBits = -1) {
  CkItem prime{p.data(), static_cast<uint32_t>(p.size())}, base{g.data(), static_cast<uint32_t>(g.size())};
  CkAsnUint16 pvl{static_cast<uint16_t>(privateBits), 1};
  void* dhValues[] = {&prime, &base, privateBits >= 0 ? &pvl : nullptr};
  CkAsnOutput params;
  EXPECT_EQ(CkAsnEncodeNew(CkAsnDhParameterTemplate, dhValues, &params), 0);
  static const uint8_t kOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x03, 0x01};
  // paramItem points into the first encoder's buffer, so that buffer may be freed only after the
  // second encoding has copied it into the identifier.
  CkItem oid{kOid, sizeof kOid}, paramItem{params.buffer, params.length};
  void* algValues[] = {&oid, &paramItem};
  CkAsnOutput out;
  EXPECT_EQ(CkAsnEncodeNew(CkAsnAlgorithmIdentifierTemplate, algValues, &out), 0);
  Bytes result(out.buffer, out.buffer + out.length);
  CkFree(params.buffer);
  CkFree(out.buffer);
  return result;
}

// The 1024-bit MODP prime of RFC 2409 (Oakley group 2).
Bytes oakley1024() {
  const char* h =
      "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DDEF9519B3CD3A431B"
      "302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7EDEE386BFB5A899FA5AE9F24117C4B1FE6"
      "49286651ECE65381FFFFFFFFFFFFFFFF";
  Bytes out;
  // Takes two hex digits per byte up to the terminator, so the string needs an even number of
  // digits. Its 256 digits give 128 bytes.
  for (size_t i = 0; h[i] != 0; i += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(h + i, 2), nullptr, 16)));
  return out;
}

// Subtracts a small k from a big-endian number, starting at the last byte and stopping once
// nothing is borrowed. For {01, 00} and k = 1 the last byte becomes FF with a borrow, the first
// becomes 00, and the result is {00, FF}. The length does not change.
Bytes minus(Bytes v, uint8_t k) {
  int borrow = k;
  for (size_t i = v.size(); i-- > 0 && borrow;) {
    int x = v[i] - borrow;
    borrow = x < 0 ? 1 : 0;
    v[i] = static_cast<uint8_t>(x & 0xFF);
  }
  return v;
}

// Refusals come at two points. A zero base and a private value length of 1025 bits for a 1024-bit
// prime fail while the parameters are set; prime sizes and the other unusable bases are found only
// by init.
TEST(ToolkitDh, HostParametersAreChecked) {
  Bytes p = oakley1024();
  Bytes p512(p.begin(), p.begin() + 64);  // odd enough for the size check
  p512.back() |= 1;
  Bytes p511 = p512;
  // Replacing the leading FF with 7F clears just the top bit, which leaves a 64-byte number of 511
  // bits.
  p511[0] = 0x7F;
  // A first byte of 01 adds one bit to the 256 bytes after it: 1 + 2048 = 2049 bits.
  Bytes p2049(257, 0xFF);
  p2049[0] = 0x01;
  struct Case {
    const char* name;
    Bytes der;
    int setStatus;   // CkSetAlgorithmInfo
    int initStatus;  // CkKeyAgreeInit
  } cases[] = {
      {"1024-bit prime, g = 2", algorithmIdentifier(p, {2}), 0, 0},
      {"512-bit prime", algorithmIdentifier(p512, {2}), 0, 0},
      {"511-bit prime is below every level", algorithmIdentifier(p511, {2}), 0, 513},
      {"2049-bit prime", algorithmIdentifier(p2049, {2}), 0, 533},
      {"g = 1", algorithmIdentifier(p, {1}), 0, 513},
      {"g = 0", algorithmIdentifier(p, {0}), 524, 0},
      {"g = p - 1", algorithmIdentifier(p, minus(p, 1)), 0, 513},
      {"g = p", algorithmIdentifier(p, p), 0, 513},
      {"privateValueLength above the prime", algorithmIdentifier(p, {2}, 1025), 524, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CkAlgorithmObject* dh = nullptr;
    ASSERT_EQ(CkCreateAlgorithmObject(&dh), 0);
    CkItem item{c.der.data(), static_cast<uint32_t>(c.der.size())};
    EXPECT_EQ(CkSetAlgorithmInfo(dh, CkInfoDhParamsBer, &item), c.setStatus);
    // Init is tried only on an object that accepted its parameters, so the init status written in
    // the 524 rows is never compared.
    if (c.setStatus == 0) {
      EXPECT_EQ(CkKeyAgreeInit(dh, nullptr, CkChooserKeyAgree, nullptr), c.initStatus);
    }
    CkDestroyAlgorithmObject(&dh);
  }
}

TEST(ToolkitDh, WrongAlgorithmAndBrokenDerAreRefused) {
  Bytes good = algorithmIdentifier(oakley1024(), {2});
  Bytes wrongOid = good;
  wrongOid[2 + 2 + 8] = 0x02;  // 1.2.840.113549.1.3.2
  // The outer length still counts the byte that was removed, so the data ends before the element
  // does.
  Bytes truncated(good.begin(), good.end() - 1);
  Bytes trailing = good;
  // The outer length is unchanged, so this zero lies behind the complete element and must be
  // noticed as surplus.
  trailing.push_back(0);
  struct Case {
    const char* name;
    Bytes der;
    int status;
  } cases[] = {{"wrong OID", wrongOid, 541}, {"truncated", truncated, 525}, {"trailing byte", trailing, 524}};
  for (const auto& c : cases) {
    CkAlgorithmObject* dh = nullptr;
    ASSERT_EQ(CkCreateAlgorithmObject(&dh), 0);
    CkItem item{c.der.data(), static_cast<uint32_t>(c.der.size())};
    EXPECT_EQ(CkSetAlgorithmInfo(dh, CkInfoDhParamsBer, &item), c.status) << c.name;
    CkDestroyAlgorithmObject(&dh);
  }
}

TEST(ToolkitDh, PeerValueRangeAndPhaseOrder) {
  Bytes p = oakley1024();
  Objects o;
  o.makeRandom("peer range");
  ASSERT_EQ(o.makeDh(algorithmIdentifier(p, {2})), 0);
  // 128 bytes is the width of the 1024-bit prime, and therefore of each public value and secret
  // here.
  Bytes out(128);
  uint32_t n = 0;
  // Phase 2 before phase 1 is refused without changing the state.
  EXPECT_EQ(CkKeyAgreePhase2(o.dh, out.data(), &n, 128, Bytes{5}.data(), 1), 520);  // status 14
  ASSERT_EQ(CkKeyAgreePhase1(o.dh, out.data(), &n, 128, o.random), 0);
  // Kept for the loops below, where objects seeded with the same text have to produce the same
  // public value.
  Bytes first = out;
  EXPECT_EQ(CkKeyAgreePhase1(o.dh, out.data(), &n, 128, o.random), 520);  // status 14: right after phase 1
  // Together with the loop after it this pins the accepted range to 2 through p - 2. The values 0,
  // 1, p - 1 and p are refused with 524.
  struct Case {
    const char* name;
    Bytes y;
    int status;
  } cases[] = {
      {"2", {2}, 0}, {"p - 2", minus(p, 2), 0}, {"1", {1}, 524}, {"0", {0}, 524},
  };
  for (const auto& c : cases) {
    // Each case gets its own objects, so a refused peer value cannot influence the next case.
    Objects fresh;
    fresh.makeRandom("peer range");
    ASSERT_EQ(fresh.makeDh(algorithmIdentifier(p, {2})), 0);
    ASSERT_EQ(CkKeyAgreePhase1(fresh.dh, out.data(), &n, 128, fresh.random), 0);
    EXPECT_EQ(out, first) << "same seed, same private value";
    EXPECT_EQ(CkKeyAgreePhase2(fresh.dh, out.data(), &n, 128, c.y.data(), static_cast<uint32_t>(c.y.size())),
              c.status)
        << c.name;
  }
  for (const Bytes& y : {minus(p, 1), p}) {
    Objects fresh;
    fresh.makeRandom("peer range");
    ASSERT_EQ(fresh.makeDh(algorithmIdentifier(p, {2})), 0);
    ASSERT_EQ(CkKeyAgreePhase1(fresh.dh, out.data(), &n, 128, fresh.random), 0);
    EXPECT_EQ(CkKeyAgreePhase2(fresh.dh, out.data(), &n, 128, y.data(), static_cast<uint32_t>(y.size())), 524);
  }
  // Two peers, same private value: the secrets differ and both are full length.
  Bytes z1(128), z2(128);
  // The object is still usable after the refused second phase 1 above, and phase 2 may be repeated
  // with another peer value under the same private value.
  ASSERT_EQ(CkKeyAgreePhase2(o.dh, z1.data(), &n, 128, Bytes{3}.data(), 1), 0);
  ASSERT_EQ(CkKeyAgreePhase2(o.dh, z2.data(), &n, 128, Bytes{4}.data(), 1), 0);
  EXPECT_EQ(n, 128u);
  EXPECT_NE(z1, z2);
  // Output capacity below the prime length.
  EXPECT_EQ(CkKeyAgreePhase2(o.dh, z1.data(), &n, 127, Bytes{3}.data(), 1), 536);
}

PORTIVO_GCC_STRING_FALSE_POSITIVE_BEGIN
TEST(ToolkitDh, CoreRulesOnLengthsAndStates) {
  Bytes p = oakley1024();
  // One zero byte in front makes the prime 129 bytes long as given, while its value still has 1024
  // bits. The checks below tell these two lengths apart.
  Bytes padded(1, 0);
  padded.insert(padded.end(), p.begin(), p.end());
  CkDhContext ctx;
  CkDhContextInit(&ctx);
  uint8_t g2[] = {2};
  CkDhParams params{padded.data(), static_cast<uint32_t>(padded.size()), g2, 1, 1023};
  ASSERT_EQ(CkDhSetParameters(&ctx, params), 0);
  uint32_t len = 0;
  ASSERT_EQ(CkDhOutputLength(&ctx, &len), 0);
  EXPECT_EQ(len, 129u);
  // A private value of 1023 bits needs 128 random bytes, 1023 / 8 rounded up. The output buffer is
  // sized by the given length of 129.
  Bytes out(129), random(128, 0x5A);
  size_t n = 0;
  // The capacity check uses the given length, the output the prime's own.
  EXPECT_EQ(CkDhPhase1(&ctx, out.data(), &n, 128, random.data(), random.size(), nullptr), kCkDhOutputTooSmall);
  // Setting the parameters again gives the retry a known starting state, independent of what the
  // refused call left behind.
  ASSERT_EQ(CkDhSetParameters(&ctx, params), 0);
  ASSERT_EQ(CkDhPhase1(&ctx, out.data(), &n, 129, random.data(), random.size(), nullptr), 0);
  EXPECT_EQ(n, 128u);
  CkDhContextFree(&ctx);

  // Private-value bits of 1: x is 0 or 1 and is used as drawn.
  CkDhContextInit(&ctx);
  CkDhParams tiny{p.data(), static_cast<uint32_t>(p.size()), g2, 1, 1};
  ASSERT_EQ(CkDhSetParameters(&ctx, tiny), 0);
  // One bit is wanted from this byte. FF reduced to its lowest bit gives x = 1, so the public
  // value is 2 and, being 128 bytes wide, carries it in out[127].
  uint8_t r1[] = {0xFF};
  ASSERT_EQ(CkDhPhase1(&ctx, out.data(), &n, 129, r1, 1, nullptr), 0);
  EXPECT_EQ(out[127], 2);  // g^1
  CkDhContextFree(&ctx);

  // A context that was initialised but given no parameters reports not ready, both for phase 1 and
  // for the length query.
  CkDhContextInit(&ctx);
  EXPECT_EQ(CkDhPhase1(&ctx, out.data(), &n, 129, random.data(), random.size(), nullptr), kCkDhNotReady);
  EXPECT_EQ(CkDhOutputLength(&ctx, &len), kCkDhNotReady);
  // Only the first 16 bytes of p are passed, a 128-bit value combined with 1023 private-value
  // bits, and setting the parameters already fails.
  CkDhParams shortPrime{p.data(), 16, g2, 1, 1023};
  EXPECT_EQ(CkDhSetParameters(&ctx, shortPrime), kCkDhBadParameters);
  CkDhContextFree(&ctx);
}
PORTIVO_GCC_STRING_FALSE_POSITIVE_END

}  // namespace
