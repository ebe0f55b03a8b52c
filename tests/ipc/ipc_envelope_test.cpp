// The envelope's cipher checked against openssl enc (key from openssl dgst),
// Base64 against openssl base64, the scrambler, and the sealed records.
#include <gtest/gtest.h>

#include "ipc/orv_encoder.h"
#include "ipc_test_peer.h"
#include "support/temp_dir.h"

namespace {

using namespace ipc;

class IpcEnvelope : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    PORTIVO_REQUIRE_PROGRAM("openssl");
  }
  // A command that exits non-zero fails the test but does not stop it, and whatever it printed
  // goes into the failure message. The same text is the return value.
  std::string run(const std::string& cmd) {
    std::string out;
    EXPECT_EQ(testsupport::runCommand(cmd, &out), 0) << cmd << "\n" << out;
    return out;
  }
  Bytes fileBytes(const std::filesystem::path& p) {
    std::string s = testsupport::TempDir::read(p);
    return Bytes(s.begin(), s.end());
  }
};

// The lengths sit around the 16-byte block, where padding changes: 15 bytes still fit one block,
// 16 need a second that is all padding.
TEST_F(IpcEnvelope, CipherEqualsOpensslEncUnderTheKeyTextsMd5) {
  struct Case {
    std::string key;
    size_t length;
  } cases[] = {
      {"0F4E2C1A-5B6D-4E7F-8091-A2B3C4D5E6F7", 0}, {"session key", 15}, {"session key", 16},
      {"k", 17}, {"ключ", 1000}, {std::string("abc\0ignored", 11), 33},
  };
  // The name of a failing case is its key and length, as "session key 16".
  for (auto& c : cases) {
    SCOPED_TRACE(c.key + " " + std::to_string(c.length));
    Bytes plain(c.length);
    // Seven is odd, so the values 3, 10, 17 and so on repeat only after 256 bytes and neighbouring
    // blocks differ.
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(i * 7 + 3);
    auto in = tmp.write("plain", std::string(plain.begin(), plain.end()));
    // The digest covers the text up to its first NUL.
    auto keyFile = tmp.write("key", c.key.substr(0, c.key.find('\0')));
    // With -r the digest comes first on the line; cut keeps its 32 hex digits and the resize drops
    // the newline after them.
    std::string md5 = run("openssl dgst -md5 -r " + ipctest::shellQuote(keyFile.string()) + " | cut -c1-32");
    md5.resize(32);
    run("openssl enc -aes-128-cbc -K " + md5 + " -iv 00000000000000000000000000000000 -in " + ipctest::shellQuote(in.string()) + " -out " +
        ipctest::shellQuote((tmp.path() / "want").string()));
    OrvEncoder encoder(c.key);
    Bytes got = encoder.encryptData(plain);
    EXPECT_EQ(got, fileBytes(tmp.path() / "want"));
    // Padding adds 1 to 16 bytes: 0 and 15 give 16, 16 and 17 give 32, 1000 gives 1008.
    EXPECT_EQ(got.size(), 16 * (c.length / 16 + 1));
    EXPECT_EQ(encoder.decryptData(got), plain);
    // Another key gives no plain text back, unless it differs only after a NUL.
    if (c.key.find('\0') != std::string::npos) {
      EXPECT_EQ(OrvEncoder(c.key + "x").decryptData(got), plain);
    } else if (c.length) {
      // The empty plain text is left out, since an empty result under a wrong key could not be
      // told from it.
      EXPECT_NE(OrvEncoder(c.key + "x").decryptData(got), plain);
    }
  }
}

TEST_F(IpcEnvelope, Base64EqualsOpensslBase64) {
  // 48 bytes encode to 64 characters, one full line of openssl's output, so 48 stays unbroken and
  // 49 is the first length to wrap.
  for (size_t n : {0, 1, 2, 3, 47, 48, 49, 200}) {
    SCOPED_TRACE(n);
    std::string text;
    for (size_t i = 0; i < n; ++i) text += char(' ' + (i * 13) % 95);
    auto in = tmp.write("text", text);
    std::string wrapped = run("openssl base64 -in " + ipctest::shellQuote(in.string()));
    std::string flat = run("openssl base64 -A -in " + ipctest::shellQuote(in.string()));
    if (!wrapped.empty() && wrapped.back() == '\n') wrapped.pop_back();
    std::string ours = *Base64::encode(text);
    std::string lf;
    // Our line breaks are CR LF and openssl's are LF. Only a CR right before an LF is dropped, so
    // a stray one would still show as a difference.
    for (size_t i = 0; i < ours.size(); ++i)
      if (!(ours[i] == '\r' && i + 1 < ours.size() && ours[i + 1] == '\n')) lf += ours[i];
    EXPECT_EQ(lf, wrapped);
    EXPECT_EQ(ours.find('\n') != std::string::npos, n > 48);
    EXPECT_EQ(*Base64::encodeWithoutLinebreaks(text), flat);
    EXPECT_EQ(Base64::decode(ours), text);
  }
  // The line break and the "*" do not count, and "-" reads as "+".
  EXPECT_EQ(Base64::decode("aGk-\r\naGk*="), Base64::decode("aGk+aGk"));
  EXPECT_EQ(Base64::decode("aGkh\r\naGk="), "hi!hi");
  EXPECT_FALSE(Base64::encode("é"));
  EXPECT_FALSE(Base64::decode("/w=="));  // not ASCII
}

TEST_F(IpcEnvelope, ScramblerRoundTripsAndRepeatsItsKey) {
  // Each byte is XORed with the key, which starts over when it runs out: 'C' (0x43) meets 'a'
  // (0x61) again and gives 0x22.
  EXPECT_EQ(OrvEncoder::obfuscate("ABCD", "ab"), std::string("\x20\x20\x22\x26"));
  for (auto [value, key] : std::vector<std::pair<std::string, std::string>>{
           {"store-encryption-key-0123456789abcdef", "6C1B2A3D-nonce"}, {"x", "long key"}, {"", "k"}}) {
    auto once = OrvEncoder::obfuscate(value, key);
    ASSERT_TRUE(once);
    EXPECT_EQ(OrvEncoder::obfuscate(*once, key), value);
  }
  EXPECT_EQ(OrvEncoder::obfuscate("value", ""), "value");
}

TEST_F(IpcEnvelope, SealedRecordsOpenOnlyAsTheirOwnClassUnderTheirKey) {
  auto request = makeAuthenticateAppRequest(allFields, "nonce-1", "public key", std::string(), std::nullopt);
  Bytes sealed = SetEncrptedObjectToArchive(request, "the key text");
  auto opened = GetEncrptedObjectFromArchive<AuthenticateAppRequest>(sealed, "the key text");
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, request);
  // An app id set to no value is still a set field after the round trip, which the next line tells
  // apart from its value.
  EXPECT_TRUE(opened->appIDIsSet());
  EXPECT_FALSE(opened->appID());
  EXPECT_FALSE(GetEncrptedObjectFromArchive<AuthenticateAppRequest>(sealed, "another key"));
  EXPECT_FALSE(GetEncrptedObjectFromArchive<NonceRequest>(sealed, "the key text"));
  EXPECT_FALSE(GetEncrptedObjectFromArchive<AuthenticateAppRequest>(Bytes{1, 2, 3}, "the key text"));
  // openssl opens it to the keyed archive.
  auto in = tmp.write("sealed", std::string(sealed.begin(), sealed.end()));
  auto keyFile = tmp.write("key", "the key text");
  std::string md5 = run("openssl dgst -md5 -r " + ipctest::shellQuote(keyFile.string()) + " | cut -c1-32");
  md5.resize(32);
  std::string plain = run("openssl enc -d -aes-128-cbc -K " + md5 + " -iv 00000000000000000000000000000000 -in " +
                          ipctest::shellQuote(in.string()) + " 2>/dev/null");
  // A binary property list starts with these eight characters.
  EXPECT_EQ(plain.substr(0, 8), "bplist00");
  EXPECT_NE(plain.find("AuthenticateAppRequest"), std::string::npos);
}

}  // namespace
