// Certificate helpers over certificates made by the openssl tool.

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>

#include "crypto/vlt/cert_helpers.h"
#include "support/pki.h"
#include "support/temp_dir.h"

namespace {

X509* load(const std::filesystem::path& p) {
  FILE* f = fopen(p.c_str(), "r");
  X509* x = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
  if (f) fclose(f);
  return x;
}

class TlsCertHelpers : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(testsupport::makeTestPki(tmp / "pki", "tls.test", pki), "");
    server = load(pki.serverCert);
    ca = load(pki.caCert);
    expired = load(pki.expiredCert);
    ASSERT_TRUE(server && ca && expired);
  }
  void TearDown() override {
    X509_free(server);
    X509_free(ca);
    X509_free(expired);
    TempDirTest::TearDown();
  }
  testsupport::TestPki pki;
  X509 *server = nullptr, *ca = nullptr, *expired = nullptr;
};

TEST_F(TlsCertHelpers, TimesReadToTheMinuteWithTheTwoDigitYearWindow) {
  struct Case {
    const char* text;
    int year, month, day, hour, minute;
  };
  for (Case c : {Case{"491231235959Z", 149, 11, 31, 23, 59}, Case{"500101000000Z", 50, 0, 1, 0, 0}}) {
    ASN1_UTCTIME* t = ASN1_UTCTIME_new();
    ASSERT_EQ(ASN1_UTCTIME_set_string(t, c.text), 1);
    CertTime out;
    ASSERT_EQ(certParseAsn1Time(t, &out), 1);
    EXPECT_EQ(out.year, c.year) << c.text;
    EXPECT_EQ(out.month, c.month) << c.text;
    EXPECT_EQ(out.day, c.day);
    EXPECT_EQ(out.hour, c.hour);
    EXPECT_EQ(out.minute, c.minute);
    ASN1_UTCTIME_free(t);
  }
  EXPECT_EQ(certValidityNow(server), 0);
  EXPECT_GT(certValidityNow(expired), 0);
}

TEST_F(TlsCertHelpers, NamesAndRoles) {
  char* whole = certNameText(server, 0);
  ASSERT_NE(whole, nullptr);
  EXPECT_STREQ(whole, "/C=/ST=/L=/O=/OU=/CN=tls.test");
  free(whole);
  char* issuer = certIssuerName(server);
  EXPECT_STREQ(issuer, "Portivo Test CA");
  free(issuer);
  std::string names;
  testCertificateNames(
      server,
      [](const char* n, void* u) {
        *static_cast<std::string*>(u) += std::string(n) + ";";
        return 0;
      },
      &names);
  EXPECT_EQ(names, "tls.test;tls.test;");
  EXPECT_EQ(certBasicUsageCode(server, CERT_TYPE_SERVER, 0), 0);
  EXPECT_EQ(certBasicUsageCode(server, CERT_TYPE_CLIENT, 0), 1);  // server authentication only
  EXPECT_EQ(certBasicUsageCode(ca, CERT_TYPE_ROOT, 1), 0);
  EXPECT_EQ(certBasicUsageCode(server, CERT_TYPE_INTERMEDIATE, 1), 3);  // not a CA
  EXPECT_TRUE(certIsSelfSigned(ca));
  EXPECT_FALSE(certIsSelfSigned(server));
}

TEST_F(TlsCertHelpers, InformationTagsAndThumbprint) {
  size_t len = 0;
  EXPECT_EQ(certInformation(server, 19, &len, nullptr), 0);
  EXPECT_EQ(len, 3u);  // serial "02" (whole bytes) and its NUL
  char buf[64];
  len = 1;
  EXPECT_EQ(certInformation(server, 1, &len, buf), 2);
  len = sizeof buf;
  EXPECT_EQ(certInformation(server, 1, &len, buf), 0);
  EXPECT_STREQ(buf, "tls.test");
  len = sizeof buf;
  EXPECT_EQ(certInformation(expired, 18, &len, buf), 0);
  EXPECT_STREQ(buf, "Sat Feb  1 00:00:00 2020\n");
  len = sizeof buf;
  EXPECT_EQ(certInformation(server, 2, &len, buf), 1);   // no country
  EXPECT_EQ(certInformation(server, 16, &len, buf), 19);  // not supported
  len = sizeof buf;
  EXPECT_EQ(certInformation(server, 20, &len, buf), 0);
  EXPECT_EQ(buf[0], 0);  // server authentication only

  unsigned char* der = nullptr;
  int n = i2d_X509(server, &der);
  char thumb[41];
  ASSERT_EQ(certThumbprint(der, n, thumb), 0);
  std::string expected;
  ASSERT_EQ(testsupport::runCommand("openssl x509 -in '" + pki.serverCert.string() +
                                    "' -noout -fingerprint -sha1 | sed 's/.*=//; s/://g' | tr -d '\\n'",
                                    &expected),
            0);
  EXPECT_EQ(std::string(thumb), expected);
  OPENSSL_free(der);
}

}  // namespace
