// RC5-32 blocks and the CBC engine, directly and through the toolkit's objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "crypto/toolkit/rc5.h"
#include "crypto/toolkit/toolkit.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads two digits per byte. The loop condition needs a full pair, so an odd last digit would be
// ignored.
Bytes hex(const std::string& h) {
  Bytes out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

// Draws from the caller's generator. The tests seed it with constants, so a failing case comes
// back on the next run, provided the order of the draws is not changed.
Bytes randomBytes(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// The published RC5-32/12/16 chain: each ciphertext is the next plaintext.
TEST(ToolkitRc5, PublishedVectors) {
  struct Case {
    const char *key, *plain, *cipher;
  } cases[] = {
      {"00000000000000000000000000000000", "0000000000000000", "21A5DBEE154B8F6D"},
      {"915F4619BE41B2516355A50110A9CE91", "21A5DBEE154B8F6D", "F7C013AC5B2B8952"},
      {"783348E75AEB0F2FD7B169BB8DC16787", "F7C013AC5B2B8952", "2F42B3B70369FC92"},
      {"DC49DB1375A5584F6485B413B5F12BAF", "2F42B3B70369FC92", "65C178B284D197CC"},
      {"5269F149D41BA0152497574D7F153125", "65C178B284D197CC", "EB44E415DA319824"},
  };
  for (const auto& c : cases) {
    Bytes key = hex(c.key), plain = hex(c.plain), cipher = hex(c.cipher), out(8);
    // Each vector runs through both sets of routines, with the key expansion and the block
    // functions chosen as a matching pair.
    for (bool dedicated : {true, false}) {
      SCOPED_TRACE(std::string(c.key) + (dedicated ? " dedicated" : " general"));
      CkRc5KeyRecord rec;
      ASSERT_EQ(dedicated ? CkRc5ExpandKey(&rec, key.data(), key.size(), 12)
                          : CkRc5ExpandKeyGeneral(&rec, key.data(), key.size(), 12),
                0);
      (dedicated ? CkRc5PickEncrypt(12) : CkRc5EncryptBlockGeneral)(&rec, out.data(), plain.data());
      EXPECT_EQ(out, cipher);
      (dedicated ? CkRc5PickDecrypt(12) : CkRc5DecryptBlockGeneral)(&rec, out.data(), cipher.data());
      EXPECT_EQ(out, plain);
    }
    // One CBC block under a zero IV is the bare block cipher.
    CkRc5CbcContext ctx;
    // The fields are version 16, 12 rounds, 32-bit words and the IV. With eight zero bytes as the
    // IV, the XOR before the first block changes nothing.
    CkRc5Params params{16, 12, 32, {}};
    ASSERT_EQ(CkRc5CbcEncryptInit(&ctx, key.data(), key.size(), params), 0);
    size_t n = 0;
    ASSERT_EQ(CkRc5CbcEncryptUpdate(&ctx, out.data(), &n, 8, plain.data(), 8), 0);
    EXPECT_EQ(out, cipher);
  }
  EXPECT_EQ(CkRc5InitialTable[0], 0xB7E15163u);
  // The second entry is the first plus the RC5 constant 9E3779B9, modulo 2^32: B7E15163 + 9E3779B9
  // = 1 5618CB1C, and the carry is dropped.
  EXPECT_EQ(CkRc5InitialTable[1], 0x5618CB1Cu);
}

TEST(ToolkitRc5, DedicatedRoutinesMatchGeneralOnes) {
  std::mt19937 rng(7);
  for (uint32_t rounds : {12u, 16u}) {
    for (size_t keyLength : {8u, 12u, 16u}) {
      for (int k = 0; k < 20; ++k) {
        Bytes key = randomBytes(rng, keyLength), block = randomBytes(rng, 8), a(8), b(8);
        CkRc5KeyRecord fast, slow;
        ASSERT_EQ(CkRc5ExpandKey(&fast, key.data(), key.size(), rounds), 0);
        ASSERT_EQ(CkRc5ExpandKeyGeneral(&slow, key.data(), key.size(), rounds), 0);
        // The schedules are compared before any block, so a fault in key expansion is not mistaken
        // for one in the rounds. There are 2 * rounds + 2 words, 26 for 12 rounds and 34 for 16.
        ASSERT_EQ(std::vector<uint32_t>(fast.S, fast.S + 2 * rounds + 2),
                  std::vector<uint32_t>(slow.S, slow.S + 2 * rounds + 2));
        CkRc5PickEncrypt(rounds)(&fast, a.data(), block.data());
        CkRc5EncryptBlockGeneral(&slow, b.data(), block.data());
        ASSERT_EQ(a, b);
        // Reuses b as the output, so it must now hold the original block again.
        CkRc5PickDecrypt(rounds)(&fast, b.data(), a.data());
        ASSERT_EQ(b, block);
      }
    }
  }
}

TEST(ToolkitRc5, KeyAndRoundLimits) {
  // The buffer is one byte longer than the longest accepted key, so the refused length of 256
  // still describes real memory.
  Bytes key(256, 0x11), block(8, 0), out(8), back(8);
  CkRc5KeyRecord rec;
  EXPECT_EQ(CkRc5ExpandKey(&rec, key.data(), 255, 255), 0);
  CkRc5EncryptBlockGeneral(&rec, out.data(), block.data());
  CkRc5DecryptBlockGeneral(&rec, back.data(), out.data());
  EXPECT_EQ(back, block);
  EXPECT_EQ(CkRc5ExpandKey(&rec, key.data(), 256, 12), kCkRc5BadKey);
  EXPECT_EQ(CkRc5ExpandKey(&rec, key.data(), 16, 256), kCkRc5BadKey);
  // An empty key acts as one zero word.
  CkRc5KeyRecord empty, zero;
  uint8_t z[4] = {};
  // A null pointer is allowed together with length 0. The four zero bytes in z form the single
  // zero word that the result is compared with.
  ASSERT_EQ(CkRc5ExpandKey(&empty, nullptr, 0, 12), 0);
  ASSERT_EQ(CkRc5ExpandKey(&zero, z, 4, 12), 0);
  EXPECT_EQ(std::vector<uint32_t>(empty.S, empty.S + 26), std::vector<uint32_t>(zero.S, zero.S + 26));
  // Zero rounds only add S[0] and S[1].
  ASSERT_EQ(CkRc5ExpandKey(&rec, key.data(), 16, 0), 0);
  CkRc5EncryptBlockGeneral(&rec, out.data(), block.data());
  // RC5 stores its words with the lowest byte first. The last byte is widened before the shift by
  // 24 so that a value of 80 or more does not run into the sign bit of an int.
  uint32_t a = out[0] | out[1] << 8 | out[2] << 16 | uint32_t(out[3]) << 24;
  uint32_t b = out[4] | out[5] << 8 | out[6] << 16 | uint32_t(out[7]) << 24;
  EXPECT_EQ(a, rec.S[0]);
  EXPECT_EQ(b, rec.S[1]);
}

// Reference CBC over whole blocks from the block routine alone.
Bytes referenceCbc(const Bytes& key, uint32_t rounds, const Bytes& iv, const Bytes& plain) {
  CkRc5KeyRecord rec;
  EXPECT_EQ(CkRc5ExpandKeyGeneral(&rec, key.data(), key.size(), rounds), 0);
  Bytes out, chain = iv, block(8);
  for (size_t off = 0; off + 8 <= plain.size(); off += 8) {
    for (int i = 0; i < 8; ++i) block[i] = plain[off + i] ^ chain[i];
    CkRc5EncryptBlockGeneral(&rec, chain.data(), block.data());
    out.insert(out.end(), chain.begin(), chain.end());
  }
  return out;
}

// Holds one cipher object and its key for the length of a test. The constructor binds the
// parameters, stores the key and then runs init, which needs both. It uses EXPECT because ASSERT
// cannot be used in a constructor.
struct Cipher {
  CkAlgorithmObject* object = nullptr;
  CkKeyObject* key = nullptr;
  Cipher(const Bytes& keyBytes, uint32_t rounds, const Bytes& iv, bool encrypt) {
    CkRc5CbcInfo info{16, rounds, 32, iv.data()};
    EXPECT_EQ(CkCreateAlgorithmObject(&object), 0);
    EXPECT_EQ(CkSetAlgorithmInfo(object, CkInfoRc5Cbc, &info), 0);
    EXPECT_EQ(CkCreateKeyObject(&key), 0);
    CkItem item{keyBytes.data(), static_cast<uint32_t>(keyBytes.size())};
    EXPECT_EQ(CkSetKeyInfo(key, CkKeyInfoItem, &item), 0);
    EXPECT_EQ(encrypt ? CkEncryptInit(object, key, CkChooserCipher, nullptr)
                      : CkDecryptInit(object, key, CkChooserCipher, nullptr),
              0);
  }
  ~Cipher() {
    CkDestroyAlgorithmObject(&object);
    CkDestroyKeyObject(&key);
  }
};

TEST(ToolkitRc5, CbcAcrossSplitUpdatesEqualsOneCall) {
  std::mt19937 rng(9);
  struct Case {
    uint32_t rounds;
    size_t keyLength;
    std::vector<size_t> pieces;
    std::vector<uint32_t> outputs;  // empty: not checked
  } cases[] = {
      {12, 16, {7, 16, 17}, {0, 16, 24}},
      {16, 8, {1, 1, 1, 1, 1, 1, 1, 1, 8}, {0, 0, 0, 0, 0, 0, 0, 8, 8}},
      {12, 5, {40}, {40}},
      {20, 16, {3, 29, 0, 8}, {0, 32, 0, 8}},
      {16, 12, {8, 8, 24}, {8, 8, 24}},
  };
  // In the first case 7 bytes give no output. The next 16 make 23, of which 16 are written and 7
  // kept, and the last 17 complete 24. Decryption must release blocks at the same points as
  // encryption.
  for (const auto& c : cases) {
    size_t total = 0;
    for (size_t p : c.pieces) total += p;
    Bytes key = randomBytes(rng, c.keyLength), iv = randomBytes(rng, 8), plain = randomBytes(rng, total);
    // The total of each case is a multiple of 8, so the reference covers the whole input and Final
    // has nothing left over.
    Bytes expected = referenceCbc(key, c.rounds, iv, plain);
    for (bool encrypt : {true, false}) {
      SCOPED_TRACE(std::to_string(c.rounds) + " rounds, " + (encrypt ? "encrypt" : "decrypt"));
      Cipher cipher(key, c.rounds, iv, encrypt);
      const Bytes& input = encrypt ? plain : expected;
      Bytes out(total + 8);
      size_t off = 0, produced = 0;
      for (size_t i = 0; i < c.pieces.size(); ++i) {
        // 99 is a marker: a call that produces nothing must still write 0 to n.
        uint32_t n = 99;
        auto fn = encrypt ? CkEncryptUpdate : CkDecryptUpdate;
        ASSERT_EQ(fn(cipher.object, out.data() + produced, &n, static_cast<uint32_t>(out.size() - produced),
                     input.data() + off, static_cast<uint32_t>(c.pieces[i]), nullptr),
                  0);
        if (!c.outputs.empty()) {
          EXPECT_EQ(n, c.outputs[i]) << "piece " << i;
        }
        off += c.pieces[i];
        produced += n;
      }
      uint32_t n = 99;
      ASSERT_EQ(
          (encrypt ? CkEncryptFinal : CkDecryptFinal)(cipher.object, out.data() + produced, &n, 8, nullptr),
          0);
      EXPECT_EQ(n, 0u);
      out.resize(produced);
      EXPECT_EQ(out, encrypt ? expected : plain);
    }
  }
}

// A second, deliberately plain RC5-32 written from the published algorithm and
// sharing nothing with the toolkit (constants computed, not tabled; one loop
// for every round count), with CBC and the usual padding of 1 to 8 bytes that
// each hold the pad count.
namespace plain {

// Only the low five bits of the count matter. Zero is handled separately because shifting a 32-bit
// value by 32 is undefined in C++.
uint32_t rotl(uint32_t x, uint32_t n) {
  n &= 31;
  return n == 0 ? x : (x << n) | (x >> (32 - n));
}
uint32_t rotr(uint32_t x, uint32_t n) {
  n &= 31;
  return n == 0 ? x : (x >> n) | (x << (32 - n));
}
uint32_t load(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void store(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

struct Rc5 {
  uint32_t rounds;
  std::vector<uint32_t> S;

  // P32 and Q32 from e and the golden ratio: Odd((x - 2) * 2^32) and Odd((x - 1) * 2^32).
  static uint32_t odd(long double f) {
    return static_cast<uint32_t>(static_cast<uint64_t>(f * 4294967296.0L)) | 1u;
  }
  static uint32_t P() { return odd(2.718281828459045235360287471352662497757L - 2); }
  static uint32_t Q() { return odd(1.618033988749894848204586834365638117720L - 1); }

  Rc5(const Bytes& key, uint32_t r) : rounds(r), S(2 * r + 2) {
    const uint32_t P = Rc5::P(), Q = Rc5::Q();
    // The number of 32-bit key words, rounded up, so 5 bytes need 2 words. An empty key counts as
    // one zero word, which keeps the modulo by c below valid.
    const size_t c = key.empty() ? 1 : (key.size() + 3) / 4;
    std::vector<uint32_t> L(c, 0);
    // Goes from the last key byte to the first, shifting each word up, so the earliest byte of
    // every four ends in the lowest position. A short last word is filled with zeros at the top.
    for (size_t i = key.size(); i-- > 0;) L[i / 4] = (L[i / 4] << 8) + key[i];
    S[0] = P;
    for (size_t i = 1; i < S.size(); ++i) S[i] = S[i - 1] + Q;
    uint32_t A = 0, B = 0;
    size_t i = 0, j = 0;
    // The longer of the two arrays is passed over three times. With a 16-byte key and 12 rounds
    // that is 3 * 26 = 78 steps, while the four key words are cycled more often.
    for (size_t k = 0; k < 3 * std::max(S.size(), c); ++k) {
      A = S[i] = rotl(S[i] + A + B, 3);
      // This line uses the A just computed above, both in the sum and as part of the rotation
      // count, so the two assignments cannot be swapped.
      B = L[j] = rotl(L[j] + A + B, A + B);
      i = (i + 1) % S.size();
      j = (j + 1) % c;
    }
  }
  void encrypt(uint8_t* block) const {
    uint32_t A = load(block) + S[0], B = load(block + 4) + S[1];
    for (uint32_t i = 1; i <= rounds; ++i) {
      // Each half is rotated by an amount taken from the other half. B uses the new A on the next
      // line, which fixes the order that decrypt has to reverse.
      A = rotl(A ^ B, B) + S[2 * i];
      B = rotl(B ^ A, A) + S[2 * i + 1];
    }
    store(block, A);
    store(block + 4, B);
  }
  void decrypt(uint8_t* block) const {
    uint32_t A = load(block), B = load(block + 4);
    // Rounds run backwards, and B is undone before A because it was computed from the finished A.
    // The loop ends when i reaches 0, so zero rounds skip it and only S[0] and S[1] are
    // subtracted.
    for (uint32_t i = rounds; i >= 1; --i) {
      B = rotr(B - S[2 * i + 1], A) ^ A;
      A = rotr(A - S[2 * i], B) ^ B;
    }
    store(block, A - S[0]);
    store(block + 4, B - S[1]);
  }
};

Bytes pad(const Bytes& message) {
  Bytes out = message;
  // The count is 1 to 8 and never 0. A 5-byte message gets three bytes of value 3, and one that
  // already fills its last block gets eight bytes of value 8, so the padding can always be
  // recognised.
  const size_t n = 8 - message.size() % 8;
  out.insert(out.end(), n, static_cast<uint8_t>(n));
  return out;
}

Bytes cbcEncrypt(const Rc5& rc5, const Bytes& iv, const Bytes& padded) {
  Bytes out = padded, chain = iv;
  for (size_t off = 0; off < out.size(); off += 8) {
    // Works in place. The block is XORed with the previous ciphertext, encrypted, and then copied
    // to chain for the next one. The input length must be a multiple of 8, which pad guarantees.
    for (int i = 0; i < 8; ++i) out[off + i] ^= chain[i];
    rc5.encrypt(&out[off]);
    chain.assign(out.begin() + static_cast<long>(off), out.begin() + static_cast<long>(off) + 8);
  }
  return out;
}

}  // namespace plain

// Runs a whole message through a toolkit cipher object in random-sized pieces.
Bytes runPieces(Cipher& cipher, bool encrypt, const Bytes& input, std::mt19937& rng) {
  Bytes out(input.size() + 8);
  size_t off = 0, produced = 0;
  while (off < input.size()) {
    // Pieces are 0 to 20 bytes long, so calls may stop inside a block, span several blocks or pass
    // nothing at all.
    size_t piece = std::min<size_t>(input.size() - off, rng() % 21);
    uint32_t n = 0;
    auto fn = encrypt ? CkEncryptUpdate : CkDecryptUpdate;
    EXPECT_EQ(fn(cipher.object, out.data() + produced, &n, static_cast<uint32_t>(out.size() - produced),
                 input.data() + off, static_cast<uint32_t>(piece), nullptr),
              0);
    off += piece;
    produced += n;
  }
  uint32_t n = 99;
  // Final ends the message, which lets the caller pass the same object in again. The callers
  // supply whole blocks, so no bytes may come out here.
  EXPECT_EQ((encrypt ? CkEncryptFinal : CkDecryptFinal)(cipher.object, out.data() + produced, &n, 8, nullptr),
            0);
  EXPECT_EQ(n, 0u);
  out.resize(produced);
  return out;
}

TEST(ToolkitRc5, PaddedCbcAgreesWithAnIndependentImplementation) {
  std::mt19937 rng(2040);
  // The reference's derived constants are the well-known ones.
  ASSERT_EQ(plain::Rc5::P(), 0xB7E15163u);
  ASSERT_EQ(plain::Rc5::Q(), 0x9E3779B9u);
  for (uint32_t rounds : {12u, 16u}) {
    for (int k = 0; k < 60; ++k) {
      // Mostly the sizes with dedicated routines, some others for the general ones.
      static const size_t kKeyLengths[] = {8, 12, 16, 8, 12, 16, 1, 5, 7, 20, 32, 64};
      // The 60 rounds of the loop go through the twelve entries five times, so every listed key
      // length is used with several random keys.
      const size_t keyLength = kKeyLengths[static_cast<size_t>(k) % std::size(kKeyLengths)];
      // Messages are 0 to 69 bytes long, which includes the empty message, whose padded form is
      // one block of padding alone.
      Bytes key = randomBytes(rng, keyLength), iv = randomBytes(rng, 8),
            message = randomBytes(rng, rng() % 70);
      SCOPED_TRACE(std::to_string(rounds) + " rounds, " + std::to_string(keyLength) + " byte key, " +
                   std::to_string(message.size()) + " byte message");
      const plain::Rc5 reference(key, rounds);
      const Bytes padded = plain::pad(message);
      const Bytes expected = plain::cbcEncrypt(reference, iv, padded);

      // This layer does not pad: the caller hands over the padded message.
      Cipher enc(key, rounds, iv, true);
      EXPECT_EQ(runPieces(enc, true, padded, rng), expected);
      // The same object again: every message starts from the IV.
      EXPECT_EQ(runPieces(enc, true, padded, rng), expected);

      // Decryption hands back the padding untouched for the caller to strip.
      Cipher dec(key, rounds, iv, false);
      Bytes back = runPieces(dec, false, expected, rng);
      ASSERT_EQ(back, padded);
      ASSERT_FALSE(back.empty());
      const uint8_t count = back.back();
      // The count is checked before the resize, since a larger value could make the subtraction
      // wrap around to a huge size.
      ASSERT_TRUE(count >= 1 && count <= 8);
      back.resize(back.size() - count);
      EXPECT_EQ(back, message);

      // And the reference undoes the toolkit's ciphertext block by block.
      Bytes chain = iv, undone = expected;
      for (size_t off = 0; off < undone.size(); off += 8) {
        // The ciphertext block is saved before it is decrypted in place, because the next block
        // has to be XORed with it.
        Bytes c(undone.begin() + static_cast<long>(off), undone.begin() + static_cast<long>(off) + 8);
        reference.decrypt(&undone[off]);
        for (int i = 0; i < 8; ++i) undone[off + i] ^= chain[i];
        chain = c;
      }
      EXPECT_EQ(undone, padded);
    }
  }
}

TEST(ToolkitRc5, FinalRestartsTheChain) {
  Bytes key(16, 0x42), iv = hex("0102030405060708"), plain(24, 0x33), a(24), b(24), part(8);
  Cipher enc(key, 12, iv, true);
  uint32_t n = 0;
  ASSERT_EQ(CkEncryptUpdate(enc.object, a.data(), &n, 24, plain.data(), 24, nullptr), 0);
  // With no bytes buffered Final has nothing to write, so a null output and a capacity of 0 are
  // accepted.
  ASSERT_EQ(CkEncryptFinal(enc.object, nullptr, &n, 0, nullptr), 0);
  ASSERT_EQ(CkEncryptUpdate(enc.object, b.data(), &n, 24, plain.data(), 24, nullptr), 0);
  EXPECT_EQ(a, b) << "every message starts from the IV";
  // 7 bytes then Final: partial block refused, context back at the IV.
  ASSERT_EQ(CkEncryptFinal(enc.object, nullptr, &n, 0, nullptr), 0);
  ASSERT_EQ(CkEncryptUpdate(enc.object, part.data(), &n, 8, plain.data(), 7, nullptr), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(CkEncryptFinal(enc.object, nullptr, &n, 0, nullptr), 525);
  ASSERT_EQ(CkEncryptUpdate(enc.object, b.data(), &n, 24, plain.data(), 24, nullptr), 0);
  EXPECT_EQ(a, b);
  // Capacity one byte short changes nothing; the retry gives the same result.
  ASSERT_EQ(CkEncryptFinal(enc.object, nullptr, &n, 0, nullptr), 0);
  // 24 bytes of output need 24 bytes of room. The refusal must come before any input is taken in,
  // or the retry below would continue from a changed chain.
  EXPECT_EQ(CkEncryptUpdate(enc.object, b.data(), &n, 23, plain.data(), 24, nullptr), 536);
  ASSERT_EQ(CkEncryptUpdate(enc.object, b.data(), &n, 24, plain.data(), 24, nullptr), 0);
  EXPECT_EQ(a, b);

  Cipher dec(key, 12, iv, false);
  // Of 12 ciphertext bytes the first 8 are decrypted and 4 stay buffered, which sets up the two
  // failing Final calls.
  ASSERT_EQ(CkDecryptUpdate(dec.object, b.data(), &n, 24, a.data(), 12, nullptr), 0);
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(CkDecryptFinal(dec.object, b.data(), &n, 0, nullptr), 536);  // 4 buffered, no room
  ASSERT_EQ(CkDecryptUpdate(dec.object, b.data(), &n, 24, a.data(), 12, nullptr), 0);
  // With enough room the leftover 4 bytes are themselves the error, so the status is 525 here and
  // not 536. Both failures put the chain back to the IV.
  EXPECT_EQ(CkDecryptFinal(dec.object, b.data(), &n, 8, nullptr), 525);
  ASSERT_EQ(CkDecryptUpdate(dec.object, b.data(), &n, 24, a.data(), 24, nullptr), 0);
  EXPECT_EQ(b, plain) << "a failed Final restarts the chain";
}

TEST(ToolkitRc5, ObjectRules) {
  Bytes iv(8, 0), key(16, 1);
  struct Case {
    const char* name;
    CkRc5CbcInfo info;
    int status;
  } cases[] = {
      {"word size 16", {16, 12, 16, iv.data()}, 541}, {"256 rounds", {16, 256, 32, iv.data()}, 541},
      {"300 rounds", {16, 300, 32, iv.data()}, 541},  {"version 17", {17, 12, 32, iv.data()}, 541},
      {"255 rounds", {16, 255, 32, iv.data()}, 0},
  };
  // Binding checks the numbers in the parameters, before any key is involved. The limit for rounds
  // is 255: that row is accepted and 256 is refused.
  for (const auto& c : cases) {
    CkAlgorithmObject* o = nullptr;
    ASSERT_EQ(CkCreateAlgorithmObject(&o), 0);
    EXPECT_EQ(CkSetAlgorithmInfo(o, CkInfoRc5Cbc, &c.info), c.status) << c.name;
    CkDestroyAlgorithmObject(&o);
  }
  CkRc5CbcInfo info{16, 12, 32, iv.data()};
  CkAlgorithmObject* o = nullptr;
  ASSERT_EQ(CkCreateAlgorithmObject(&o), 0);
  ASSERT_EQ(CkSetAlgorithmInfo(o, CkInfoRc5Cbc, &info), 0);
  uint8_t buf[8];
  uint32_t n = 0;
  // Update on an object that was bound but not initialised is refused with 514.
  EXPECT_EQ(CkEncryptUpdate(o, buf, &n, 8, buf, 8, nullptr), 514);
  EXPECT_EQ(CkEncryptInit(o, nullptr, CkChooserCipher, nullptr), 530);
  CkKeyObject* empty = nullptr;
  ASSERT_EQ(CkCreateKeyObject(&empty), 0);
  EXPECT_EQ(CkEncryptInit(o, empty, CkChooserCipher, nullptr), 529);
  // The chooser given here is the one for key agreement, which does not offer the cipher. The key
  // object is still empty, so 545 takes precedence over the 529 above.
  EXPECT_EQ(CkEncryptInit(o, empty, CkChooserKeyAgree, nullptr), 545);
  CkKeyObject* longKey = nullptr;
  ASSERT_EQ(CkCreateKeyObject(&longKey), 0);
  Bytes tooLong(256, 7);
  CkItem item{tooLong.data(), 256};
  // The key object stores any length it is given here; the limit of 255 bytes belongs to RC5 and
  // is enforced only when the cipher is initialised.
  ASSERT_EQ(CkSetKeyInfo(longKey, CkKeyInfoItem, &item), 0);
  EXPECT_EQ(CkEncryptInit(o, longKey, CkChooserCipher, nullptr), 535);
  CkDestroyKeyObject(&empty);
  CkDestroyKeyObject(&longKey);
  CkDestroyAlgorithmObject(&o);
}

}  // namespace
