// Certificate chains a peer might send, through our own chain walk (links,
// dates, usages, critical extensions, AIA, policies), the strength rules,
// the pin hook and the host-name checks. Input: one flags byte, then
// certificates as a 16-bit big-endian length and DER, the leaf first.
// Each chain runs twice: as sent (signatures mostly fail, so the walk stops
// at the links), and re-signed by the harness so that every link holds and
// the checks behind the links see the mutated extensions.
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "crypto/tls/brenloc.h"
#include "crypto/tls/peer_verify.h"
#include "crypto/tls/ssl_policy.h"
#include "platform/host_paths.h"
#include "../support/scratch_root.h"

namespace {

BrenlocFunctionTable g_table{};
EVP_PKEY* g_key = nullptr;

std::string g_rootPattern = fuzzsupport::scratchPattern("peer-verify-fuzz-");
char* g_root = g_rootPattern.data();

bool setUp() {
  // Pins and the key database go to a scratch root, never the user's.
  if (!mkdtemp(g_root)) return false;
  atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
  });
  const std::string dir = g_root;
  platform::HostPaths::setRootForTesting(dir);
  setenv("SSL_CERT_FILE", (dir + "/none").c_str(), 1);
  setenv("SSL_CERT_DIR", (dir + "/none").c_str(), 1);
  if (initialiseBufferedBrenlocFunctionTable(&g_table, sizeof g_table) != 0) return false;
  if (g_table.initialiseBrenloc_api(0) != 0) return false;
  g_key = EVP_RSA_gen(2048);
  return g_key != nullptr;
}

void run(const std::vector<X509*>& chain, uint8_t flags) {
  if (chain.empty()) return;
  SslPolicy* p = g_table.SSLPCreate_api();
  if (!p) return;
  g_table.SSLPSetCommonName_api(p, (flags & 1) ? "host.test" : "*.test");
  if (flags & 2) g_table.SSLPSetCertificatePolicyVerification_api(p, 1);
  if (flags & 4) g_table.SSLPSetPolicyOID_api(p, "1.2.3.4");
  // The top certificate is trusted, so that the walk has an anchor.
  X509_up_ref(chain.back());
  p->trusted.push_back(chain.back());
  SslContext* c = nullptr;
  if (g_table.initialiseContext_api(&c) == 0 && g_table.setSslPolicyForContext_api(c, p) == 0) {
    c->policy->revocationPolicy = 0;
    STACK_OF(X509)* sent = sk_X509_new_null();
    for (size_t i = 1; sent && i < chain.size(); ++i) sk_X509_push(sent, chain[i]);
    verifyReceivedCertificate(c, chain[0], sent);
    sk_X509_free(sent);
    checkCertificateCommonName(c, chain[0]);
    for (size_t i = 0; i < chain.size(); ++i) {
      char oid[128];
      checkCertificateUsage(c->policy, chain[i], i == 0 ? 1 : 4, int(i), oid, sizeof oid);
      checkCertificateAIA(chain[i], 1, int(i));
      CheckCertSatisfiesCurrentMode(chain[i], i == 0 ? 1 : 4);
    }
    X509_NAME* issuer = X509_get_issuer_name(chain.back());
    buildChainWithCAName(c, chain[0], issuer);
  }
  if (c) g_table.destroyContext_api(&c);
  g_table.SSLPDestroy_api(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = setUp();
  if (!ready || size < 1) return 0;
  uint8_t flags = data[0];
  std::vector<X509*> chain;
  size_t at = 1;
  while (at + 2 <= size && chain.size() < 11) {
    size_t n = size_t(data[at]) << 8 | data[at + 1];
    at += 2;
    if (n > size - at) break;
    const unsigned char* p = data + at;
    if (X509* x = d2i_X509(nullptr, &p, long(n))) chain.push_back(x);
    at += n;
  }
  run(chain, flags);
  // Re-signed: each certificate's issuer becomes the next one's subject,
  // the last one issues itself, all under the harness key.
  for (size_t i = 0; i < chain.size(); ++i) {
    X509* issuer = chain[i + 1 < chain.size() ? i + 1 : i];
    X509_set_issuer_name(chain[i], X509_get_subject_name(issuer));
    X509_set_pubkey(chain[i], g_key);
    X509_sign(chain[i], g_key, EVP_sha256());
  }
  run(chain, flags);
  for (X509* x : chain) X509_free(x);
  return 0;
}
