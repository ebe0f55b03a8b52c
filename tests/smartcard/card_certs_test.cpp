// Certificate texts against the openssl tool's own output, and the server
// check of the card stack's TLS contexts against openssl s_server.

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "card_fixture.h"
#include "smartcard/card/certificate_wrapper.h"
#include "smartcard/diva/server_cert_verifier.h"
#include "support/peer.h"

namespace {

using testsupport::runCommand;

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

class CardCerts : public cardtest::CardPkiTest {
 protected:
  std::string tool(const std::string& name, const std::string& args) {
    std::string out;
    EXPECT_EQ(runCommand("openssl x509 -noout -in '" + pki->cert(name).string() + "' " + args, &out), 0) << out;
    return out;
  }
  // "name=value" → value.
  std::string value(const std::string& line) { return trim(line.substr(line.find('=') + 1)); }
  void expectLikeOpenssl(const std::string& name, bool rsa) {
    auto w = CertificateWrapper::initWithData(der(name));
    ASSERT_TRUE(w) << name;
    EXPECT_EQ(w->completeInfo(), tool(name, "-text -nameopt compat")) << name;
    std::string sha1 = value(tool(name, "-fingerprint -sha1"));
    std::replace(sha1.begin(), sha1.end(), ':', ' ');
    EXPECT_EQ(w->fingerPrintSHA1(), sha1);
    std::string md5 = value(tool(name, "-fingerprint -md5"));
    std::replace(md5.begin(), md5.end(), ':', ' ');
    EXPECT_EQ(w->fingerPrintMD5(), md5);
    EXPECT_EQ(w->subject(), value(tool(name, "-subject -nameopt compat")));

    // The tool prints the serial in hex; ours is decimal up to four bytes.
    std::string hex = value(tool(name, "-serial"));
    if (hex.size() <= 8) {
      EXPECT_EQ(w->serialNumber(), std::to_string(std::stoul(hex, nullptr, 16)));
    } else {
      std::string pairs;
      for (size_t i = 0; i < hex.size(); i += 2) pairs += (i ? ":" : "") + hex.substr(i, 2);
      EXPECT_EQ(w->serialNumber(), pairs);
    }

    std::string text = tool(name, "-text");
    auto lineAfter = [&](const std::string& header) {
      size_t at = text.find(header);
      if (at == std::string::npos) return std::string();
      size_t start = text.find('\n', at) + 1;
      std::string line = text.substr(start, text.find('\n', start) - start);
      return line.substr(line.find_first_not_of(' '));
    };
    EXPECT_EQ(w->keyUsage(), lineAfter("X509v3 Key Usage: critical"));
    EXPECT_TRUE(w->keyUsageCritical());
    EXPECT_EQ(w->extendedKeyUsage(), lineAfter("X509v3 Extended Key Usage:"));
    EXPECT_FALSE(w->extendedKeyUsageCritical());
    EXPECT_EQ(w->subjectAlternativeName(), lineAfter("X509v3 Subject Alternative Name:"));
    EXPECT_EQ(w->version(), "3");
    EXPECT_EQ(w->subjectCommonName(), "Card Holder");
    EXPECT_FALSE(w->subjectEmailAddress());  // the test CA keeps the common name only
    EXPECT_EQ(w->issuerCommonName(), "Card CA");
    EXPECT_FALSE(w->issuerCountryName());
    EXPECT_EQ(w->signatureAlgorithm(), "sha256WithRSAEncryption");
    EXPECT_EQ(w->publicKeyAlgorithm(), rsa ? "rsaEncryption" : "id-ecPublicKey");
    EXPECT_NE(text.find("Not Before: " + *w->validFrom()), std::string::npos);
    EXPECT_NE(text.find("Not After : " + *w->validTo()), std::string::npos);

    const ASN1_BIT_STRING* sig = nullptr;
    X509_get0_signature(&sig, nullptr, w->x509Certificate());
    std::string head;
    char b[4];
    for (int i = 0; i < 10; ++i) {
      snprintf(b, sizeof b, i ? " %02X" : "%02X", ASN1_STRING_get0_data(sig)[i]);
      head += b;
    }
    EXPECT_EQ(w->signatureKey(), head + "\u2026");
    if (rsa) {
      EXPECT_EQ(w->publicKeyBitcount(), "2048 bit");
      EXPECT_EQ(w->publicKeyExponent(), "65537");
      ASSERT_TRUE(w->publicKeyModulus());
      EXPECT_EQ(w->publicKeyModulus()->size(), 29u + 3u);  // ten pairs and the ellipsis
    } else {
      EXPECT_EQ(w->publicKeyBitcount(), "256 bit");
      EXPECT_FALSE(w->publicKeyModulus());
      EXPECT_FALSE(w->publicKeyExponent());
    }
  }
};

TEST_F(CardCerts, TextsOfRsaAndEcCertificatesMatchTheOpensslTool) {
  issue({"ca", "/CN=Card CA", "", "rsa-a", cardtest::kCaExt});
  const std::string subject = "/CN=Card Holder";
  issue({"rsa", subject, "ca", "rsa-b", cardtest::kIdentityExt});
  issue({"ec", subject, "ca", "ec-p256", cardtest::kIdentityExt});
  expectLikeOpenssl("rsa", true);
  expectLikeOpenssl("ec", false);
}

// A version 1 certificate made here: two common names, a 16-byte serial, no extensions.
X509* plainCertificate() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* c = X509_new();
  X509_set_version(c, 0);
  BIGNUM* bn = nullptr;
  BN_hex2bn(&bn, "0102030405060708090A0B0C0D0E0F10");
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c));
  BN_free(bn);
  X509_NAME* n = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("First"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Second"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(n, "C", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("DE"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(n, "emailAddress", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("a@b.test"), -1, -1, 0);
  X509_set_issuer_name(c, n);
  X509_gmtime_adj(X509_getm_notBefore(c), 0);
  X509_gmtime_adj(X509_getm_notAfter(c), 3600);
  X509_set_pubkey(c, key);
  X509_sign(c, key, EVP_sha256());
  EVP_PKEY_free(key);
  return c;
}

TEST(CardCertsEdges, NamesSerialsAndMissingExtensions) {
  X509* c = plainCertificate();
  auto w = CertificateWrapper::initWithX509Certificate(c);
  X509_free(c);  // the wrapper holds a duplicate
  ASSERT_TRUE(w);
  EXPECT_EQ(w->subjectCommonName(), "First");
  EXPECT_EQ(w->subject(), "/CN=First/CN=Second/C=DE/emailAddress=a@b.test");
  EXPECT_EQ(w->subjectCountryName(), "DE");
  EXPECT_EQ(w->subjectEmailAddress(), "a@b.test");
  EXPECT_EQ(w->issuerCountryName(), "DE");
  EXPECT_EQ(w->serialNumber(), "01:02:03:04:05:06:07:08:09:0A:0B:0C:0D:0E:0F:10");
  EXPECT_EQ(w->version(), "1");
  EXPECT_FALSE(w->keyUsage());
  EXPECT_FALSE(w->extendedKeyUsage());
  EXPECT_FALSE(w->subjectAlternativeName());
  EXPECT_FALSE(w->keyUsageCritical() || w->extendedKeyUsageCritical() || w->subjectAlternativeNameCritical());
  auto sha1 = w->fingerPrintSHA1();
  ASSERT_TRUE(sha1);
  EXPECT_EQ(sha1->size(), 20u * 3 - 1);
  EXPECT_NE(sha1->back(), ' ');

  ASN1_INTEGER* i = ASN1_INTEGER_new();
  ASN1_INTEGER_set(i, 0x1234);
  EXPECT_EQ(CertificateWrapper::stringWithASN1_INTEGER(i), "4660");
  ASN1_INTEGER_set(i, -5);
  EXPECT_EQ(CertificateWrapper::stringWithASN1_INTEGER(i), "-5");
  ASN1_INTEGER_free(i);
  EXPECT_EQ(CertificateWrapper::stringWithASN1_INTEGER(nullptr), "<invalid>");
  EXPECT_EQ(CertificateWrapper::stringWithASN1_TIME(nullptr), "<invalid>");

  EXPECT_FALSE(CertificateWrapper::initWithData({0x30, 0x03, 0x02, 0x01}));
  EXPECT_FALSE(CertificateWrapper::initWithData({}));
  EXPECT_FALSE(CertificateWrapper::initWithX509Certificate(nullptr));

  EXPECT_EQ(CertificateWrapper::extractFrom("a [x] b", "[", "]"), "x");
  EXPECT_FALSE(CertificateWrapper::extractFrom("a [x\ny] b", "[", "]"));
  EXPECT_FALSE(CertificateWrapper::extractFrom("a [x b", "[", "]"));
  EXPECT_FALSE(CertificateWrapper::extractFrom("", "[", "]"));
}

// The verifier in a client context against openssl s_server.
class CardCertsServerTrust : public cardtest::CardPkiTest {
 protected:
  void SetUp() override {
    CardPkiTest::SetUp();
    issue({"root", "/CN=Trust Root", "", "rsa-a", cardtest::kCaExt});
    issue({"inter", "/CN=Trust Intermediate", "root", "rsa-b", cardtest::kCaExt});
    issue({"server", "/CN=card.test", "inter", "rsa-c", cardtest::kServerExt});
    issue({"self", "/CN=card.test", "", "rsa-c", cardtest::kServerExt});
    issue({"otherroot", "/CN=Other Root", "", "rsa-d", cardtest::kCaExt});
    issue({"stranger", "/CN=card.test", "otherroot", "rsa-c", cardtest::kServerExt});
    setenv("SSL_CERT_FILE", pki->cert("root").c_str(), 1);
    setenv("SSL_CERT_DIR", (tmp / "no-such-dir").c_str(), 1);
  }
  std::filesystem::path bundle(const std::vector<std::string>& names) {
    std::string all;
    for (const auto& n : names) all += testsupport::TempDir::read(pki->cert(n));
    return tmp.write("chain-" + names.front() + std::to_string(names.size()) + ".pem", all);
  }
  // Handshake result of our client against a server sending leaf and chain.
  bool handshake(const std::string& leaf, const std::vector<std::string>& chain) {
    uint16_t port = testsupport::reservedLoopbackPort();
    testsupport::PeerProcess server;
    testsupport::PeerOptions o;
    o.argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", pki->cert(leaf).string(),
              "-key", pki->key(leaf).string()};
    if (!chain.empty()) {
      o.argv.push_back("-cert_chain");
      o.argv.push_back(bundle(chain).string());
    }
    o.readyText = "ACCEPT";
    o.withStdin = true;  // s_server ends at the end of its input
    EXPECT_EQ(server.start(o), "");
    signal(SIGPIPE, SIG_IGN);
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    ServerCertVerifier::sharedInstance().attachToSslCtx(ctx);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    int rc = SSL_connect(ssl);
    bool ok = rc == 1;
    if (!ok) {
      fprintf(stderr, "SSL_connect %d, error %d; server: %s\n", rc, SSL_get_error(ssl, rc), server.output().c_str());
      ERR_print_errors_fp(stderr);
    }
    SSL_free(ssl);
    close(fd);
    SSL_CTX_free(ctx);
    return ok;
  }
};

TEST_F(CardCertsServerTrust, TrustedChainIsAccepted) { EXPECT_TRUE(handshake("server", {"inter"})); }

TEST_F(CardCertsServerTrust, ChainCarryingItsRootIsAcceptedAsWithout) { EXPECT_TRUE(handshake("server", {"inter", "root"})); }

TEST_F(CardCertsServerTrust, RootSentByTheServerIsNoAnchor) {
  setenv("SSL_CERT_FILE", pki->cert("otherroot").c_str(), 1);
  EXPECT_FALSE(handshake("server", {"inter", "root"}));
}

TEST_F(CardCertsServerTrust, SelfSignedServerIsRefused) { EXPECT_FALSE(handshake("self", {})); }

TEST_F(CardCertsServerTrust, UnknownIssuerIsRefused) { EXPECT_FALSE(handshake("stranger", {"otherroot"})); }

// The trust store is read once per process: later handshakes still tell a
// known issuer from a stranger.
TEST_F(CardCertsServerTrust, TheStoreReadOnceKeepsTellingTrustedFromUnknown) {
  for (bool trusted : {true, false, true, false})
    EXPECT_EQ(trusted ? handshake("server", {"inter"}) : handshake("stranger", {"otherroot"}), trusted);
}

// Read once for as long as its file stands: another store named, or the
// file rewritten (the host's certificates updated), is read at the next
// handshake.
TEST_F(CardCertsServerTrust, AnotherStoreIsReadAtTheNextHandshake) {
  EXPECT_TRUE(handshake("server", {"inter"}));
  setenv("SSL_CERT_FILE", pki->cert("otherroot").c_str(), 1);
  EXPECT_FALSE(handshake("server", {"inter"}));
  EXPECT_TRUE(handshake("stranger", {"otherroot"}));
  auto updated = tmp.write("updated.pem", testsupport::TempDir::read(pki->cert("otherroot")));
  setenv("SSL_CERT_FILE", updated.c_str(), 1);
  EXPECT_FALSE(handshake("server", {"inter"}));
  tmp.write("updated.pem", testsupport::TempDir::read(pki->cert("otherroot")) +
                               testsupport::TempDir::read(pki->cert("root")));
  EXPECT_TRUE(handshake("server", {"inter"}));
}

TEST_F(CardCertsServerTrust, NoCertificatesSuppliedIsRefused) {
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  EXPECT_FALSE(ServerCertVerifier::sharedInstance().verifyServerCert(ctx));
  X509_STORE_CTX_free(ctx);
  EXPECT_FALSE(ServerCertVerifier::sharedInstance().verifyServerCert(nullptr));
}

}  // namespace
