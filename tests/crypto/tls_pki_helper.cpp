#include "tls_pki_helper.h"

#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>

#include "crypto/tls/peer_verify.h"
#include "crypto/vlt/vlt.h"

namespace tlstest {

X509* readCertificate(const std::filesystem::path& pem) {
  FILE* f = fopen(pem.c_str(), "r");
  if (!f) return nullptr;
  X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
  fclose(f);
  return x;
}

void PkiTest::SetUp() {
  TempDirTest::SetUp();
  pki = std::make_unique<testsupport::PkiBuilder>(tmp / "pki");
  // Only the roots a test names are trusted: the host store is empty.
  setenv("SSL_CERT_FILE", (tmp / "no-such-file").c_str(), 1);
  setenv("SSL_CERT_DIR", (tmp / "no-such-dir").c_str(), 1);
  ASSERT_EQ(initialiseBufferedBrenlocFunctionTable(&t, sizeof t), 0);
  ASSERT_EQ(t.initialiseBrenloc_api(0), 0);
  // PORTIVO_TLS_LOG=1 shows the library's log on stderr while debugging.
  if (getenv("PORTIVO_TLS_LOG")) {
    t.setLogLevel_api(3);
    vltSetLogSinkForTesting([](const char* line) { fprintf(stderr, "%s\n", line); });
  }
}

void PkiTest::TearDown() {
  vltSetComplianceModeForTesting(0);
  for (SslContext*& c : contexts) t.destroyContext_api(&c);
  t.terminateBrenloc_api();
  TempDirTest::TearDown();
}

SslContext* PkiTest::makeContext(const std::vector<std::string>& roots, const char* expectedName, int revocationPolicy) {
  SslPolicy* p = t.SSLPCreate_api();
  if (expectedName) t.SSLPSetCommonName_api(p, expectedName);
  SslContext* c = nullptr;
  t.initialiseContext_api(&c);
  t.setSslPolicyForContext_api(c, p);
  t.SSLPDestroy_api(p);
  for (const auto& r : roots) c->policy->trusted.push_back(readCertificate(pki->cert(r)));
  c->policy->revocationPolicy = revocationPolicy;
  contexts.push_back(c);
  return c;
}

SSL_STATUS PkiTest::verify(SslContext* c, const std::vector<std::string>& chain) {
  std::vector<X509*> certs;
  for (const auto& n : chain) certs.push_back(readCertificate(pki->cert(n)));
  STACK_OF(X509)* sent = sk_X509_new_null();
  for (X509* x : certs) sk_X509_push(sent, x);
  SSL_STATUS rc = certs.empty() || !certs[0] ? SSL_STATUS_INVALID_PARAM : verifyReceivedCertificate(c, certs[0], sent);
  sk_X509_free(sent);
  for (X509* x : certs) X509_free(x);
  return rc;
}

std::string PkiTest::param(SslContext* c, int n) {
  const char* p = t.getErrorParameter_api(c, n);
  return p ? p : "";
}

}  // namespace tlstest
