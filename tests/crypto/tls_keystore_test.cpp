// Card keys through PKCS#11 on a SoftHSM2 token made per test: certificates
// enumerated, signatures made by the card and checked by openssl, a TLS
// handshake with client authentication, and PIN handling.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "crypto/keystore/keystore.h"
#include "platform/atomic_file.h"
#include "platform/identity_store.h"
#include "support/peer.h"
#include "tls_client_helper.h"
#include "tls_pki_helper.h"

namespace {

using testsupport::CertSpec;
using testsupport::runCommand;

// Tests certificates and keys that the library finds on a PKCS#11 card or in the identity store.
// The card fixture makes a SoftHSM2 token, loads three key and certificate pairs with pkcs11-tool,
// and restarts the library with the module's function list. Tests then go from a thumbprint handle
// to a certificate, a signature or a TLS handshake, while pinCallback supplies PINs from the
// fixture's PinState and counts the requests. The keychain test at the end needs no card: it
// imports PKCS#12 files and checks the same handle calls.
const char* kModule = "/usr/lib/softhsm/libsofthsm2.so";
const char* kCa = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n";
// clientAuth is what makes a certificate count as one for logon in these tests; those with only
// serverAuth must not be listed.
const char* kClient = "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=clientAuth\n";

// Script for the PIN prompt. The answers must not be empty, because pinCallback takes size() - 1
// as the last index.
struct PinState {
  std::vector<std::string> answers;  // the last one repeats
  int asked = 0;
};

int pinCallback(char** out, void* user) {
  auto* s = static_cast<PinState*>(user);
  // With answers 1, 2, 3, 1234 the first four calls give them in turn; on the fifth, min(4, 3)
  // picks 1234 again.
  const std::string& pin = s->answers[std::min<size_t>(s->asked, s->answers.size() - 1)];
  ++s->asked;
  *out = strdup(pin.c_str());
  return 0;
}

// Takes the first handle offered, and reports missing credentials when the list is empty so that
// handles[0] is not read.
SSL_STATUS pickFirst(SslContext*, SSLcert* handles, int count, SSLcert* selected, void*) {
  if (count < 1) return SSL_STATUS_CREDENTIALS_NOT_FOUND;
  *selected = handles[0];
  return 0;
}

class TlsKeystoreTest : public tlstest::PkiTest {
 protected:
  void SetUp() override {
    PkiTest::SetUp();
    ASSERT_TRUE(std::filesystem::exists(kModule)) << "softhsm2 is not installed (scripts/install-deps)";
    ASSERT_FALSE(testsupport::findProgram("pkcs11-tool").empty()) << "opensc is not installed";
    ASSERT_FALSE(testsupport::findProgram("softhsm2-util").empty()) << "softhsm2 is not installed";
    // The token lives in this test's folder only.
    std::filesystem::create_directories(tmp / "tokens");
    auto conf = tmp.write("softhsm2.conf", "directories.tokendir = " + (tmp / "tokens").string() +
                                               "\nobjectstore.backend = file\nlog.level = ERROR\n");
    // Must be set before the token is made and the module loaded: SoftHSM finds its token folder
    // through this file, and the command-line tools inherit the variable.
    setenv("SOFTHSM2_CONF", conf.c_str(), 1);
    std::string out;
    ASSERT_EQ(runCommand("softhsm2-util --init-token --free --label portivo --so-pin 5678 --pin 1234", &out), 0) << out;
    std::vector<CertSpec> specs = {
        {"ca", "/CN=Card CA", "", "rsa-a", kCa},
        {"server", "/CN=tls.test", "ca", "rsa-b",
         "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n"
         "subjectAltName=DNS:tls.test\n"},
        {"card-rsa", "/CN=Card Holder", "ca", "rsa-c", kClient},
        {"card-ec", "/CN=Card Holder EC", "ca", "ec-p256", kClient},
        {"card-server", "/CN=Not For Logon", "ca", "rsa-d",
         "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n"},
    };
    // Issued in list order, so the CA exists before the certificates it signs.
    for (const auto& s : specs) ASSERT_EQ(pki->issue(s), "") << s.name;
    int id = 1;
    for (const char* name : {"card-rsa", "card-ec", "card-server"}) {
      // Gives 01, 02 and 03. A key and its certificate are written under the same ID, which is how
      // the two are matched on a card. The leading zero makes whole bytes of hex only up to 9.
      std::string hex = "0" + std::to_string(id++);
      auto keyDer = tmp / (std::string(name) + ".key.der");
      auto certDer = tmp / (std::string(name) + ".der");
      ASSERT_EQ(runCommand("openssl pkey -in '" + pki->key(name).string() + "' -outform DER -out '" + keyDer.string() + "'", &out), 0) << out;
      ASSERT_EQ(runCommand("openssl x509 -in '" + pki->cert(name).string() + "' -outform DER -out '" + certDer.string() + "'", &out), 0) << out;
      std::string tool = std::string("pkcs11-tool --module ") + kModule + " --login --pin 1234 --id " + hex + " --label " + name;
      ASSERT_EQ(runCommand(tool + " --write-object '" + keyDer.string() + "' --type privkey", &out), 0) << out;
      ASSERT_EQ(runCommand(tool + " --write-object '" + certDer.string() + "' --type cert", &out), 0) << out;
      // Only the key's DER file is removed; the certificate's stays because a test compares its
      // size with the length the library returns.
      std::filesystem::remove(keyDer);
    }
    // The library was started without a card by the fixture: start again with one.
    t.terminateBrenloc_api();
    list = p11LoadModule(kModule, &module);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(t.initialiseBrenlocWithParameter_api(list, 0), 0);
    // The library is given the address of pins, so a test can still change the answers after
    // SetUp.
    t.keystoreSetPasswordCb_api(pinCallback, &pins);
  }
  void TearDown() override {
    // The order matters: the library calls into the module when it finalises the card, so the
    // module must still be loaded.
    PkiTest::TearDown();  // terminates the library, which finalises the card
    p11UnloadModule(module);
  }
  // Asks for the size with a null buffer, then fills a buffer of that size and splits it into
  // handles.
  std::vector<std::string> handles() {
    size_t size = 0;
    EXPECT_EQ(t.keystoreEnumCerts_api(0, &size, nullptr), 0);
    EXPECT_EQ(size, 8192u);  // asked without touching the card
    std::string buf(size, '\0');
    EXPECT_EQ(t.keystoreEnumCerts_api(0, &size, buf.data()), 0);
    std::vector<std::string> out;
    // An entry is 40 hex digits and a NUL, hence the step of 41. The loop ends at an empty entry
    // or at the end of the data: with one handle and size 42, off becomes 41 and 41 + 1 < 42 is
    // false.
    for (size_t off = 0; off + 1 < size && buf[off]; off += 41) out.push_back(buf.c_str() + off);
    return out;
  }
  // openssl prints a label, an equals sign and byte pairs split by colons. Keeping what follows
  // the sign and dropping colons and the newline leaves the 40 digits that a handle consists of.
  std::string fingerprint(const std::string& name) {
    std::string out;
    runCommand("openssl x509 -noout -fingerprint -sha1 -in '" + pki->cert(name).string() + "'", &out);
    out = out.substr(out.find('=') + 1);
    out.erase(std::remove_if(out.begin(), out.end(), [](char ch) { return ch == ':' || ch == '\n'; }), out.end());
    return out;
  }
  void* module = nullptr;
  const void* list = nullptr;
  PinState pins{{"1234"}};
};

TEST_F(TlsKeystoreTest, EnumeratesLogonCertificatesByThumbprint) {
  std::vector<std::string> h = handles();
  // Only the RSA client-authentication certificate is fit for logon.
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0], fingerprint("card-rsa"));
  char cn[64] = "";
  size_t len = sizeof cn;
  EXPECT_EQ(t.keystoreGetCertInfo_api(0, h[0].c_str(), 1, &len, cn), 0);
  EXPECT_STREQ(cn, "Card Holder");
  EXPECT_EQ(t.keystoreGetCertInfo_api(0, "0000000000000000000000000000000000000000", 1, &len, cn), 3);
  EXPECT_EQ(t.keystoreGetCertInfo_api(3, h[0].c_str(), 1, &len, cn), 19);
  // The card form of the certificate: its DER length, then the DER bytes.
  auto* block = static_cast<unsigned char*>(t.keystoreGetUnderlyingCertificate_api(h[0].c_str()));
  ASSERT_NE(block, nullptr);
  uint32_t derLen = 0;
  // The length is copied out because block is a plain byte pointer; it is read in the machine's
  // own byte order.
  memcpy(&derLen, block, 4);
  EXPECT_EQ(derLen, std::filesystem::file_size(tmp / "card-rsa.der"));
  t.keystoreFreeUnderlyingCertificate_api(block);
  size_t other = 100;
  // Nothing to list here is a success with size 0, not an error, and the 100 passed in is
  // overwritten.
  EXPECT_EQ(t.keystoreEnumCerts_api(2, &other, h[0].data()), 0);
  EXPECT_EQ(other, 0u);
}

TEST_F(TlsKeystoreTest, CardSignaturesVerifyWithOpenssl) {
  std::vector<std::string> h = handles();
  ASSERT_EQ(h.size(), 1u);
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
  // The caller gets both objects and lets them go at the end, the key through keystoreKeyRelease()
  // and not EVP_PKEY_free().
  ASSERT_EQ(keystoreGetCertificateAndKey(&cert, &key, h[0].c_str()), 0);
  ASSERT_NE(key, nullptr);
  const std::string data = "signed on the card";
  auto dataFile = tmp.write("data.bin", data);
  std::string out;
  // The public key is taken from the issued certificate file, so the check does not depend on what
  // the library returned.
  ASSERT_EQ(runCommand("openssl x509 -pubkey -noout -in '" + pki->cert("card-rsa").string() + "' > '" +
                       (tmp / "pub.pem").string() + "'", &out), 0);
  struct Case {
    const char* name;
    int padding;
    const char* verifyOpts;
  } cases[] = {{"PKCS#1 v1.5", RSA_PKCS1_PADDING, ""},
               {"PSS", RSA_PKCS1_PSS_PADDING, " -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:32"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    ASSERT_EQ(EVP_DigestSignInit(md, &pctx, EVP_sha256(), nullptr, key), 1);
    EVP_PKEY_CTX_set_rsa_padding(pctx, k.padding);
    // Has to agree with the rsa_pss_saltlen:32 given to the verifier; 32 is also the length of a
    // SHA-256 digest.
    if (k.padding == RSA_PKCS1_PSS_PADDING) EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 32);
    size_t sigLen = 0;
    // A null buffer only asks for the largest signature size. It must not cost a PIN request, or
    // the count at the end would exceed 2.
    ASSERT_EQ(EVP_DigestSign(md, nullptr, &sigLen, reinterpret_cast<const unsigned char*>(data.data()), data.size()), 1);
    std::string sig(sigLen, '\0');
    ASSERT_EQ(EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &sigLen,
                             reinterpret_cast<const unsigned char*>(data.data()), data.size()), 1);
    EVP_MD_CTX_free(md);
    sig.resize(sigLen);
    auto sigFile = tmp.write(std::string("sig-") + (k.padding == RSA_PKCS1_PADDING ? "pkcs1" : "pss"), sig);
    // With -rawin openssl hashes the file itself, so it is given the data and not a digest.
    EXPECT_EQ(runCommand("openssl pkeyutl -verify -pubin -inkey '" + (tmp / "pub.pem").string() + "' -rawin -digest sha256 -in '" +
                         dataFile.string() + "' -sigfile '" + sigFile.string() + "'" + k.verifyOpts, &out), 0) << out;
    EXPECT_NE(out.find("Signature Verified Successfully"), std::string::npos) << out;
  }
  EXPECT_EQ(pins.asked, 2);  // one login per signature
  X509_free(cert);
  keystoreKeyRelease(key);
}

// One row per run of PIN answers, with the handshake status and the exact number of PIN requests
// it must lead to.
struct HandshakeCase {
  const char* name;
  std::vector<std::string> pins;
  SSL_STATUS status;
  int asked;
};

// GoogleTest finds this by argument type and prints the case's name instead of its raw bytes.
void PrintTo(const HandshakeCase& c, std::ostream* os) { *os << c.name; }

class TlsCardHandshakeTest : public TlsKeystoreTest, public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(TlsCardHandshakeTest, ClientAuthenticationWithTheCardKey) {
  const HandshakeCase& hc = GetParam();
  pins.answers = hc.pins;
  setenv("SSL_CERT_FILE", pki->cert("ca").c_str(), 1);
  uint16_t port = testsupport::reservedLoopbackPort();
  testsupport::PeerProcess server;
  testsupport::PeerOptions o;
  // -Verify makes the server insist on a client certificate, so the handshake cannot complete
  // without a signature from the card, and -CAfile lets it check the issuer.
  o.argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", pki->cert("server").string(),
            "-key", pki->key("server").string(), "-Verify", "1", "-CAfile", pki->cert("ca").string(), "-www"};
  o.readyText = "ACCEPT";
  ASSERT_EQ(server.start(o), "");
  tlstest::Client client(t);
  client.revocationPolicy = 0;
  // The card has one certificate fit for logon, card-rsa, so the first handle is the one whose
  // subject must show up in the server's page.
  client.selector = pickFirst;
  ASSERT_EQ(client.prepare(SSL_PROTOCOL_TLS12, "tls.test", port), 0);
  ASSERT_TRUE(client.connectTcp(port));
  SSL_STATUS rc = client.handshake();
  EXPECT_EQ(rc, hc.status) << client.errorText();
  EXPECT_EQ(pins.asked, hc.asked);
  if (rc == SSL_STATUS_HANDSHAKE_COMPLETE) {
    ASSERT_EQ(client.send("GET / HTTP/1.0\r\n\r\n"), 0);
    std::string page;
    client.receiveUntil("</HTML>", page);
    EXPECT_NE(page.find("Card Holder"), std::string::npos) << page;  // the server saw our certificate
  }
}

// Three wrong PINs still leave room for a right one on the fourth request. When 0000 is repeated
// without end, the library must give up after five requests and not loop.
INSTANTIATE_TEST_SUITE_P(
    Pins, TlsCardHandshakeTest,
    ::testing::Values(HandshakeCase{"right_pin", {"1234"}, SSL_STATUS_HANDSHAKE_COMPLETE, 1},
                      HandshakeCase{"three_wrong_then_right", {"1", "2", "3", "1234"}, SSL_STATUS_HANDSHAKE_COMPLETE, 4},
                      HandshakeCase{"always_wrong_is_bounded", {"0000"}, SSL_STATUS_CREDENTIALS_ACCESS_DENIED, 5}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Based on PkiTest and not on the card fixture, so it needs no SoftHSM and its handles come from
// the identity store.
class TlsKeychainTest : public tlstest::PkiTest {};

TEST_F(TlsKeychainTest, IdentitiesOfTheKeychain) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  ASSERT_EQ(pki->issue({"ca", "/CN=Keychain CA", "", "rsa-a", kCa}), "");
  ASSERT_EQ(pki->issue({"logon", "/CN=Logon", "ca", "rsa-b", kClient}), "");
  ASSERT_EQ(pki->issue({"server-only", "/CN=Server Only", "ca", "rsa-c",
                        "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n"}), "");
  platform::IdentityStore store;
  for (const char* name : {"logon", "server-only"}) {
    auto out = tmp / (std::string(name) + ".p12");
    std::string log;
    // Each file holds the certificate, its key and the CA certificate; the CA copies are what the
    // intermediates check below counts.
    ASSERT_EQ(runCommand("openssl pkcs12 -export -in '" + pki->cert(name).string() + "' -inkey '" + pki->key(name).string() +
                             "' -certfile '" + pki->cert("ca").string() + "' -passout pass:pw -out '" + out.string() + "'",
                         &log), 0) << log;
    ASSERT_EQ(store.importPkcs12(name, *platform::readFile(out), "pw"), platform::SecStatus::Success);
  }
  // The keychain cache is filled when the library starts.
  t.terminateBrenloc_api();
  ASSERT_EQ(t.initialiseBrenloc_api(0), 0);
  size_t size = 0;
  ASSERT_EQ(t.keystoreEnumCerts_api(0, &size, nullptr), 0);
  ASSERT_EQ(size, 42u);  // one handle and the final NUL
  std::string buf(size, '\0');
  // A separate variable, so that size is still 42 for the real call after the refused one.
  size_t small = 10;
  EXPECT_EQ(t.keystoreEnumCerts_api(0, &small, buf.data()), 2);
  ASSERT_EQ(t.keystoreEnumCerts_api(0, &size, buf.data()), 0);
  std::string out;
  runCommand("openssl x509 -noout -fingerprint -sha1 -in '" + pki->cert("logon").string() + "'", &out);
  out = out.substr(out.find('=') + 1);
  out.erase(std::remove_if(out.begin(), out.end(), [](char ch) { return ch == ':' || ch == '\n'; }), out.end());
  // Two identities were imported but only the one with clientAuth is listed; c_str() ends the
  // comparison at the NUL after the first handle.
  EXPECT_EQ(std::string(buf.c_str()), out);
  SslPolicy* p = t.SSLPCreate_api();
  EXPECT_EQ(t.SSLPSetCertificate_api(p, buf.c_str()), 0);
  ASSERT_NE(p->privateKey, nullptr);
  // A result of 1 means the key belongs to the certificate, so the handle selected a matching
  // pair.
  EXPECT_EQ(X509_check_private_key(p->certificate, p->privateKey), 1);
  EXPECT_EQ(t.SSLPSetCertificate_api(p, "0000000000000000000000000000000000000000"), 27);
  // The intermediates of the identities come from their files.
  EXPECT_EQ(t.SSLPSetRootCAs_api(p, 0, nullptr), 0);
  // Both files carry the same CA certificate, yet two are expected: one per identity, with
  // duplicates kept.
  EXPECT_EQ(p->intermediates.size(), 2u);
  t.SSLPDestroy_api(p);
  // For a keychain identity the pointer is an X509 object, whereas the card form is a length
  // followed by DER bytes. The same library call frees either.
  auto* cert = static_cast<X509*>(t.keystoreGetUnderlyingCertificate_api(buf.c_str()));
  ASSERT_NE(cert, nullptr);
  t.keystoreFreeUnderlyingCertificate_api(cert);
}

}  // namespace
