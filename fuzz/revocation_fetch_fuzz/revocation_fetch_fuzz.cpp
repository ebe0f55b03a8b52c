// CRLs and OCSP responses as a revocation check fetches them: a server on
// 127.0.0.1 (../support/loopback_peer.h) answers the CRL download and the
// OCSP query with the input's replies, which go through the download's file
// and parse and the response checks against a chain made once per process.
// Input: byte 0 picks which raw form is also checked on its own (bit 0 the
// rest as a DER OCSP response, bit 1 as a CRL); then up to two segments
// ({u16 little-endian length, bytes}): the raw HTTP reply to the CRL
// download, then to the OCSP query. Nothing but loopback is reached. An
// input ends once the peer has served and closed every connection, and
// with OpenSSL's error queue empty, so that nothing of it is freed later and
// libFuzzer's leak check stays on.
#define FUZZ_LOOPBACK_PEERS
#include "../support/no_network.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../support/loopback_peer.h"
#include "crypto/tls/crl_cache.h"
#include "crypto/tls/revocation.h"
#include "crypto/tls/ssl_context.h"
#include "crypto/tls/ssl_policy.h"

namespace {

struct Chain {
  EVP_PKEY* key = nullptr;
  X509* ca = nullptr;
  X509* leaf = nullptr;
};

X509* makeCert(EVP_PKEY* key, const char* cn, X509* issuer, long serial) {
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400L * 365);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
  X509_sign(x, key, EVP_sha256());
  return x;
}

// One key and chain per process: key generation per input would be most of
// the run.
const Chain& chain() {
  static Chain c = [] {
    Chain k;
    k.key = EVP_EC_gen("P-256");
    k.ca = makeCert(k.key, "Fuzz CA", nullptr, 1);
    k.leaf = makeCert(k.key, "fuzz.test", k.ca, 2);
    return k;
  }();
  return c;
}

void checkOcsp(SslContext* context, OCSP_RESPONSE* response, OCSP_REQUEST* request) {
  const Chain& c = chain();
  if (request) (void)ocspRespVerify(context, response, request);
  (void)ocspRespCheck(context, response, c.leaf, c.ca);
  (void)ocspRespValid(response, c.leaf, c.ca);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzsupport::LoopbackPeer server(SOCK_STREAM);
  if (size < 1 || size > 65536) return 0;
  const Chain& c = chain();
  const uint8_t flags = data[0];
  fuzzsupport::Segments replies = fuzzsupport::splitSegments(data + 1, size - 1, 2);

  SslPolicy policy;
  policy.crlDownload = crlDownloadOverHttp;
  SslContext context;
  context.policy = &policy;

  if (flags & 1) {
    const unsigned char* p = data + 1;
    if (OCSP_RESPONSE* r = d2i_OCSP_RESPONSE(nullptr, &p, long(size - 1))) {
      checkOcsp(&context, r, nullptr);
      OCSP_RESPONSE_free(r);
    }
  }
  if (flags & 2) {
    const unsigned char* p = data + 1;
    if (X509_CRL* crl = d2i_X509_CRL(nullptr, &p, long(size - 1))) {
      (void)X509_CRL_verify(crl, c.key);
      X509_CRL_free(crl);
    }
  }

  server.setScript(replies);
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  if (X509_CRL* crl = crlDownload(&context, (base + "/ca.crl").c_str())) {
    (void)X509_CRL_verify(crl, c.key);
    X509_CRL_free(crl);
  }
  OCSP_REQUEST* request = OCSP_REQUEST_new();
  OCSP_CERTID* id = OCSP_cert_to_id(nullptr, c.leaf, c.ca);
  if (!request || !id || !OCSP_request_add0_id(request, id)) std::abort();
  if (OCSP_RESPONSE* r = ocspProcessResponder(request, (base + "/ocsp").c_str(), 2)) {
    checkOcsp(&context, r, request);
    OCSP_RESPONSE_free(r);
  }
  OCSP_REQUEST_free(request);
  context.policy = nullptr;
  ERR_clear_error();
  server.setScript({});
  server.settle();
  return 0;
}
