#pragma once
// A test PKI made with openssl, and a SoftHSM2 token of the test's own on
// which certificates and keys are put with pkcs11-tool.

#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "support/pki.h"
#include "support/temp_dir.h"

namespace cardtest {

inline constexpr const char* kSoftHsmModule = "/usr/lib/softhsm/libsofthsm2.so";
inline constexpr const char* kPin = "1234";
inline constexpr const char* kCaExt = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n";
// What a card's log-on certificate carries.
inline constexpr const char* kIdentityExt =
    "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
    "extendedKeyUsage=clientAuth,emailProtection,msSmartcardLogin\n"
    "subjectAltName=email:holder@card.test\n";
inline constexpr const char* kServerExt =
    "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n"
    "subjectAltName=DNS:card.test,IP:127.0.0.1\n";

class CardPkiTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override;
  // Issues a certificate (see testsupport::CertSpec).
  void issue(const testsupport::CertSpec& spec);
  std::vector<unsigned char> der(const std::string& name);
  // A new reference.
  X509* x509(const std::string& name);
  std::unique_ptr<testsupport::PkiBuilder> pki;
};

class SoftTokenTest : public CardPkiTest {
 protected:
  void SetUp() override;
  // Puts the certificate (and, with key, its private key) on the token under
  // the object id and label.
  void putOnCard(const std::string& name, const std::string& id, const std::string& label, bool withKey = true);
  // The standard card: CA "ca", and "Identity" with both logon usages.
  void makeIdentityCard();
};

}  // namespace cardtest
