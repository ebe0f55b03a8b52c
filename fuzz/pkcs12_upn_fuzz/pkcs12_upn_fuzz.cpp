// PKCS#12 data (password "pw") through the keychain interface: principal-name
// extraction, then import, information and delete by label in a keychain of
// its own; the same bytes as one DER certificate through the name walk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <openssl/x509.h>

#include "auth/keychain/jx_keychain_interface.h"
#include "platform/host_paths.h"
#include "../support/scratch_root.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    std::string dirPattern = fuzzsupport::scratchPattern("pkcs12_upn_fuzz.");
    char* dir = dirPattern.data();
    if (!mkdtemp(dir)) std::abort();
    platform::HostPaths::setRootForTesting(dir);
    return true;
  }();
  (void)ready;
  std::vector<uint8_t> bytes(data, data + size);
  const unsigned char* p = data;
  if (X509* cert = d2i_X509(nullptr, &p, long(size))) {
    if (auto upn = certificateUpn(cert); upn && upn->empty()) std::abort();
    X509_free(cert);
  }
  auto kc = JXKeychainInterface::keychainInterface();
  std::string upn;
  bool found = kc->extractPrincipalNameFromCertData(bytes, &upn, base::SecretString("pw"));
  if (found == upn.empty()) std::abort();  // a name is found exactly when one comes back
  int32_t code = kc->addCertificate(bytes, "fuzz", base::SecretString("pw"));
  if (code != 0) {
    if (kc->certExistsWithLabel("fuzz") || kc->getUpnFromKeychainUsingLabel("fuzz")) std::abort();
    return 0;
  }
  auto info = kc->certInfoforCertLabel("fuzz");
  if (!info || info->certUpn != (found ? std::optional<std::string>(upn) : std::nullopt)) std::abort();
  if (!kc->deleteCertificateForCertLabel("fuzz") || kc->certExistsWithLabel("fuzz")) std::abort();
  return 0;
}
