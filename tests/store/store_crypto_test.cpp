// The cipher against openssl's command line, both ways, and the digest
// against sha256sum.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/crypto.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kKey = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

std::string hex(const std::string& s) {
  static const char* k = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) out += k[c >> 4], out += k[c & 15];
  return out;
}
std::string hex(const Bytes& b) { return hex(std::string(b.begin(), b.end())); }

Bytes bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

class StoreCrypto : public testsupport::TempDirTest {
 protected:
  // openssl enc over a file; its output bytes.
  Bytes openssl(const std::string& mode, const Bytes& in) {
    auto file = tmp.write("in.bin", std::string(in.begin(), in.end()));
    auto out = tmp / "out.bin";
    std::string cmd = "openssl enc -aes-128-cbc " + mode + " -K " + hex(kKey) + " -iv " +
                      hex(std::string(Crypto::kDefaultInitialisationVector)) + " -in '" + file.string() +
                      "' -out '" + out.string() + "'";
    std::string output;
    EXPECT_EQ(testsupport::runCommand(cmd, &output), 0) << output;
    return bytesOf(testsupport::TempDir::read(out));
  }
};

TEST_F(StoreCrypto, AgreesWithOpensslBothWays) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  for (size_t n : {0, 15, 16, 17}) {
    SCOPED_TRACE(n);
    Bytes plain(n);
    for (size_t i = 0; i < n; ++i) plain[i] = uint8_t(i * 7 + 3);
    Bytes sealed = Crypto::aesCipher(plain, kKey, Crypto::kEncrypt);
    EXPECT_EQ(sealed.size(), 16 * (n / 16 + 1));
    EXPECT_EQ(hex(sealed), hex(openssl("-e", plain)));
    EXPECT_EQ(hex(openssl("-d", sealed)), hex(plain));
    EXPECT_EQ(hex(Crypto::aesCipher(openssl("-e", plain), kKey, Crypto::kDecrypt)), hex(plain));

    // The in-place forms are interchangeable with it.
    Bytes inPlace = plain;
    EXPECT_EQ(hex(Crypto::aesEncryptInPlace(inPlace, kKey)), hex(sealed));
    EXPECT_EQ(hex(Crypto::aesDecryptInPlace(inPlace, kKey)), hex(plain));
  }
}

TEST_F(StoreCrypto, FailuresGiveEmptyData) {
  Bytes plain = bytesOf("sixteen bytes ok and more");
  Bytes sealed = Crypto::aesCipher(plain, kKey, Crypto::kEncrypt);
  ASSERT_FALSE(sealed.empty());
  Bytes other = kKey;
  other[0] ^= 1;
  struct Case {
    const char* what;
    Bytes data, key;
  } cases[] = {
      {"wrong key", sealed, other},
      {"not whole blocks", Bytes(15, 1), kKey},
      {"short key", sealed, Bytes(kKey.begin(), kKey.begin() + 15)},
      {"cut ciphertext", Bytes(sealed.begin(), sealed.begin() + 16), kKey},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(Crypto::aesCipher(c.data, c.key, Crypto::kDecrypt).empty());
    Bytes d = c.data;
    EXPECT_TRUE(Crypto::aesDecryptInPlace(d, c.key).empty());
  }
  EXPECT_TRUE(Crypto::aesCipher(plain, kKey, 7).empty());
  // Only the first 16 bytes of a longer key count.
  Bytes longer = kKey;
  longer.push_back(0x42);
  EXPECT_EQ(Crypto::aesCipher(plain, longer, Crypto::kEncrypt), sealed);
}

TEST_F(StoreCrypto, TheVectorIsASettingOfExactly16Bytes) {
  Bytes plain = bytesOf("x");
  Bytes withDefault = Crypto::aesCipher(plain, kKey, Crypto::kEncrypt);
  EXPECT_FALSE(Crypto::setInitialisationVector("too short"));
  EXPECT_EQ(Crypto::initialisationVector(), Crypto::kDefaultInitialisationVector);
  ASSERT_TRUE(Crypto::setInitialisationVector("0123456789abcdef"));
  Bytes withOther = Crypto::aesCipher(plain, kKey, Crypto::kEncrypt);
  EXPECT_NE(withOther, withDefault);
  EXPECT_EQ(Crypto::aesCipher(withOther, kKey, Crypto::kDecrypt), plain);
  ASSERT_TRUE(Crypto::setInitialisationVector(Crypto::kDefaultInitialisationVector));
}

TEST_F(StoreCrypto, Sha256EqualsSha256sum) {
  PORTIVO_REQUIRE_PROGRAM("sha256sum");
  for (std::string text : {std::string(), std::string("abc"), std::string(1000, 'z')}) {
    auto file = tmp.write("digest.in", text);
    std::string out;
    ASSERT_EQ(testsupport::runCommand("sha256sum '" + file.string() + "'", &out), 0) << out;
    Bytes md = Crypto::sha256(bytesOf(text));
    ASSERT_EQ(md.size(), 32u);
    EXPECT_EQ(hex(md), out.substr(0, 64)) << text.size();
  }
}

}  // namespace
