#pragma once
// Fixture for verification and revocation tests: a PKI built per test with
// the openssl tool, the library initialised, and a client context whose
// policy trusts the PKI's root.

#include <openssl/x509.h>

#include <string>
#include <vector>

#include "crypto/tls/brenloc.h"
#include "support/pki.h"
#include "support/temp_dir.h"

namespace tlstest {

X509* readCertificate(const std::filesystem::path& pem);

class PkiTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A context with a fresh policy clone trusting the given roots.
  SslContext* makeContext(const std::vector<std::string>& roots, const char* expectedName, int revocationPolicy = 0);
  // Verifies leaf with the others as the sent chain.
  SSL_STATUS verify(SslContext* c, const std::vector<std::string>& chain);
  std::string param(SslContext* c, int n);

  BrenlocFunctionTable t{};
  std::unique_ptr<testsupport::PkiBuilder> pki;
  std::vector<SslContext*> contexts;
};

}  // namespace tlstest
