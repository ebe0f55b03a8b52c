// The data-encryption engine against the openssl command line.
#include "crypto/data/crypto_engine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/peer.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct Freer {
  void operator()(unsigned char* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<unsigned char, Freer>;

Bytes bytesOf(const unsigned char* p, int n) { return Bytes(p, p + n); }

std::string hex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Runs "openssl ARGS < FILE" on data and answers its standard output.
Bytes openssl(const testsupport::TempDir& tmp, const std::string& args, const Bytes& input) {
  auto in = tmp.write("in.bin", std::string(input.begin(), input.end()));
  std::string cmd = "openssl " + args + " < '" + in.string() + "'";
  FILE* p = popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr);
  Bytes out;
  unsigned char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
  EXPECT_EQ(pclose(p), 0) << cmd;
  return out;
}

class CryptoEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { PORTIVO_REQUIRE_PROGRAM("openssl"); }
  testsupport::TempDir tmp;
  // A key buffer as generateHash makes it: 20 varying bytes, then zeros.
  Buffer key{generateHash(reinterpret_cast<const unsigned char*>("portivo key"), 11)};
  std::string keyHex() const { return hex(key.get(), 32); }
};

TEST_F(CryptoEngineTest, EncryptionMatchesOpensslAndDecryptionKeepsPadding) {
  for (int length : {1, 5, 15, 16, 17, 32, 100}) {
    Bytes plain(length);
    for (int i = 0; i < length; ++i) plain[i] = static_cast<unsigned char>(i * 7 + 3);
    int cipherLength = 0;
    Buffer cipher(encryptBlockAES(plain.data(), length, &cipherLength, key.get(), 0x5a));
    ASSERT_TRUE(cipher);
    EXPECT_EQ(cipherLength, (length / 16 + 1) * 16) << length;
    std::string iv(32, 'a');
    for (size_t i = 0; i < iv.size(); i += 2) iv.replace(i, 2, "5a");
    EXPECT_EQ(bytesOf(cipher.get(), cipherLength),
              openssl(tmp, "enc -aes-256-cbc -K " + keyHex() + " -iv " + iv, plain))
        << length;

    int outLength = 0;
    Buffer out(decryptBlock(cipher.get(), cipherLength, &outLength, key.get(), 0x5a));
    ASSERT_TRUE(out);
    EXPECT_EQ(outLength, cipherLength + 16);
    Bytes expected = openssl(tmp, "enc -d -nopad -aes-256-cbc -K " + keyHex() + " -iv " + iv,
                             bytesOf(cipher.get(), cipherLength));
    expected.resize(outLength, 0);
    EXPECT_EQ(bytesOf(out.get(), outLength), expected) << length;
    int pad = cipherLength - length;
    for (int i = length; i < cipherLength; ++i) EXPECT_EQ(out.get()[i], pad);
  }
}

TEST_F(CryptoEngineTest, WrongIvSpoilsOnlyTheFirstBlock) {
  Bytes plain(40, 'p');
  int cipherLength = 0;
  Buffer cipher(encryptBlockAES(plain.data(), 40, &cipherLength, key.get(), 1));
  Buffer other(encryptBlockAES(plain.data(), 40, &cipherLength, key.get(), 2));
  for (int block = 0; block < cipherLength / 16; ++block)
    EXPECT_NE(bytesOf(cipher.get() + block * 16, 16), bytesOf(other.get() + block * 16, 16)) << block;
  int outLength = 0;
  Buffer out(decryptBlock(cipher.get(), cipherLength, &outLength, key.get(), 2));
  EXPECT_NE(bytesOf(out.get(), 16), Bytes(16, 'p'));
  EXPECT_EQ(bytesOf(out.get() + 16, 24), Bytes(24, 'p'));
}

TEST_F(CryptoEngineTest, HashIsSha1FollowedByZeros) {
  Buffer h(generateHash(reinterpret_cast<const unsigned char*>("abc"), 3));
  ASSERT_TRUE(h);
  Bytes digest = openssl(tmp, "dgst -sha1 -binary", Bytes{'a', 'b', 'c'});
  ASSERT_EQ(digest.size(), 20u);
  digest.resize(64, 0);
  EXPECT_EQ(bytesOf(h.get(), 64), digest);
  EXPECT_EQ(generateHash(nullptr, 3), nullptr);
  EXPECT_EQ(generateHash(reinterpret_cast<const unsigned char*>("abc"), 0), nullptr);
}

TEST_F(CryptoEngineTest, KeyReadsOnlyThePrefixesOfTheFirstTwoSecrets) {
  Bytes s1(256, 1), s2(256, 2), s3 = {'v', 'e', 'n', 'd', 'o', 'r'};
  Bytes s1b = s1;
  s1b[128] = 0xff;
  s1b[255] = 0xee;
  int len1 = -1, len2 = -1;
  Buffer k1(generateKeyFromSecrets(s1.data(), s2.data(), s3.data(), 6, &len1));
  Buffer k2(generateKeyFromSecrets(s1b.data(), s2.data(), s3.data(), 6, &len2));
  ASSERT_TRUE(k1 && k2);
  EXPECT_EQ(len1, 20);
  EXPECT_EQ(bytesOf(k1.get(), 64), bytesOf(k2.get(), 64));
  // The digest is over s1[0..128) s2[0..128) s3.
  Bytes joined(s1.begin(), s1.begin() + 128);
  joined.insert(joined.end(), s2.begin(), s2.begin() + 128);
  joined.insert(joined.end(), s3.begin(), s3.end());
  EXPECT_EQ(bytesOf(k1.get(), 20), openssl(tmp, "dgst -sha1 -binary", joined));
  s1[127] ^= 1;
  Buffer k3(generateKeyFromSecrets(s1.data(), s2.data(), s3.data(), 6, &len1));
  EXPECT_NE(bytesOf(k1.get(), 20), bytesOf(k3.get(), 20));
  EXPECT_EQ(generateKeyFromSecrets(s1.data(), s2.data(), s3.data(), 0, &len1), nullptr);
  EXPECT_EQ(len1, 0);
}

TEST_F(CryptoEngineTest, CombineAndSalt) {
  const unsigned char a[] = {1, 2, 3}, b[] = {4, 5, 6, 7, 8};
  Buffer c(combineData(a, 3, b, 5));
  EXPECT_EQ(bytesOf(c.get(), 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(combineData(a, 0, b, 5), nullptr);
  EXPECT_EQ(combineData(a, 3, nullptr, 5), nullptr);

  Buffer s1(generateSalt(32)), s2(generateSalt(32));
  ASSERT_TRUE(s1 && s2);
  EXPECT_NE(bytesOf(s1.get(), 32), bytesOf(s2.get(), 32));
  CryptoEngineSetRandomSourceForTesting([](unsigned char*, int) { return 0; });
  EXPECT_EQ(generateSalt(32), nullptr);
  CryptoEngineSetRandomSourceForTesting(nullptr);
  EXPECT_EQ(generateSalt(0), nullptr);
}

TEST_F(CryptoEngineTest, DecryptionOfAnyLengthReadsOnlyWholeBlocks) {
  Bytes data(37, 0x11);
  int outLength = 0;
  Buffer out(decryptBlock(data.data(), 37, &outLength, key.get(), 0));
  ASSERT_TRUE(out);
  EXPECT_EQ(outLength, 48);
  EXPECT_EQ(bytesOf(out.get() + 32, 16), Bytes(16, 0));
  Buffer small(decryptBlock(data.data(), 5, &outLength, key.get(), 0));
  EXPECT_EQ(outLength, 16);
  EXPECT_EQ(bytesOf(small.get(), 16), Bytes(16, 0));
  EXPECT_EQ(decryptBlock(data.data(), 0, &outLength, key.get(), 0), nullptr);
}

}  // namespace
