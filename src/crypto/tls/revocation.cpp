/*
 * Decides whether certificates have been revoked, for a peer's chain on one side and for the
 * staple a server sends on the other. The chain check asks the stapled OCSP response about the
 * leaf first, then takes each remaining certificate through cached CRL, OCSP responder and CRL
 * download until one source gives an answer. In the OCSP checks
 * SSL_STATUS_X509ERR_REVOCATION_CHECK_FAILED means "no verdict" and sends the caller to the next
 * source, while SSL_STATUS_X509ERR_REVOKED ends the walk. The server side keeps one fetched
 * response for the whole process, guarded by a mutex, and hands each handshake its own copy.
 */
#include "crypto/tls/revocation.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "crypto/tls/crl_cache.h"
#include "crypto/tls/http_fetch.h"
#include "crypto/vlt/cert_helpers.h"
#include "crypto/vlt/vlt.h"

namespace {

// Clock difference tolerated on both ends of an OCSP validity window: a thisUpdate 200 seconds
// ahead of the local clock still passes, one 400 seconds ahead does not.
constexpr long kOcspSkewSeconds = 300;

// The two fields hold the same answer in two forms, parsed for ocspRespValid and encoded for
// sending. They are set and cleared together, and only while the lock is held.
struct StaplingCache {
  std::mutex lock;
  OCSP_RESPONSE* response = nullptr;
  std::vector<unsigned char> der;
} g_stapling;

// For log lines only: a subject longer than 511 characters is cut to fit the buffer.
std::string oneLine(X509* cert) {
  char buf[512] = "";
  X509_NAME_oneline(X509_get_subject_name(cert), buf, sizeof buf);
  return buf;
}

// Fills the context's error record (category 20) and always returns the revoked status, so callers
// can return its result directly. The name texts are heap strings released here with free().
SSL_STATUS revocationRecord(SslContext* c, X509* cert, const char* reason) {
  char* subject = certSubjectName(cert);
  char* issuer = certIssuerName(cert);
  char serial[128] = "";
  size_t n = sizeof serial;
  certSerialText(cert, serial, &n);
  setErrorRecord(c->error, 20, SSL_STATUS_X509ERR_REVOKED, makeStringParameter(subject), makeStringParameter(serial),
                 makeStringParameter(issuer), makeStringParameter(reason));
  free(subject);
  free(issuer);
  return SSL_STATUS_X509ERR_REVOKED;
}

// Empty when the certificate names no responder: the list is then null, and its count of -1 fails
// the test. The text is copied into the string before the list that owns it is freed.
std::string firstOcspUrl(X509* cert) {
  STACK_OF(OPENSSL_STRING)* urls = X509_get1_ocsp(cert);
  std::string url = sk_OPENSSL_STRING_num(urls) > 0 ? sk_OPENSSL_STRING_value(urls, 0) : "";
  X509_email_free(urls);
  return url;
}

// Uses OCSP_parse_url purely as a syntax test. The split parts are thrown away, and the error
// queue is cleared so that a bad URL leaves nothing behind for later OpenSSL error checks.
bool httpUrl(const std::string& url) {
  char *host = nullptr, *port = nullptr, *path = nullptr;
  int ssl = 0;
  bool ok = OCSP_parse_url(url.c_str(), &host, &port, &path, &ssl) == 1;
  OPENSSL_free(host);
  OPENSSL_free(port);
  OPENSSL_free(path);
  ERR_clear_error();
  return ok;
}

}  // namespace

// Names the CRL reason codes. Code 0, the unassigned 7 and anything out of range, such as the -1
// OpenSSL gives for an absent reason, all become UNSPECIFIED.
const char* revocationReasonName(int code) {
  switch (code) {
    case 1: return "KEY_COMPROMISE";
    case 2: return "CA_COMPROMISE";
    case 3: return "AFFILIATION_CHANGED";
    case 4: return "SUPERSEDED";
    case 5: return "CESSATION_OF_OPERATION";
    case 6: return "CERTIFICATE_HOLD";
    case 8: return "REMOVE_FROM_CRL";
    case 9: return "PRIVILEGE_WITHDRAWN";
    case 10: return "AA_COMPROMISE";
    default: return "UNSPECIFIED";
  }
}

// Returns 1 only if the CRL's issuer is in the store, its signature verifies with that issuer's
// key, and the current time lies between its two update times. The store must therefore already
// hold the issuing certificate. Each failure is logged and returns 0.
int crlValid(X509_CRL* crl, X509_STORE* store, X509* cert) {
  static const char* fn = "crlValid";
  (void)cert;
  X509* issuer = nullptr;
  STACK_OF(X509_OBJECT)* objs = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objs) && !issuer; ++i) {
    // The store mixes certificates and CRLs; for a CRL object this yields null, hence the test
    // below. The pointer is borrowed from the store and must not be freed.
    X509* x = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objs, i));
    if (x && X509_NAME_cmp(X509_get_subject_name(x), X509_CRL_get_issuer(crl)) == 0) issuer = x;
  }
  if (!issuer) {
    vltLog(2, "[===> %s: getting the certificate of the crl-issuer failed", fn);
    return 0;
  }
  EVP_PKEY* key = X509_get0_pubkey(issuer);
  if (!key) {
    vltLog(2, "[===> %s: getting the issuer's public key failed", fn);
    return 0;
  }
  // Negative means the verification could not be carried out, 0 means the signature does not
  // match, so the two are logged apart.
  int v = X509_CRL_verify(crl, key);
  if (v < 0) {
    char text[256] = "";
    ERR_error_string_n(ERR_peek_error(), text, sizeof text);
    vltLog(2, "[===> %s: X509_CRL_verify() failed: %s", fn, text);
    ERR_clear_error();
    return 0;
  }
  if (v == 0) {
    vltLog(2, "[===> %s: crl is invalid", fn);
    ERR_clear_error();
    return 0;
  }
  const ASN1_TIME* last = X509_CRL_get0_lastUpdate(crl);
  const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl);
  // X509_cmp_current_time is negative for a past time, positive for a future one and 0 for an
  // unreadable one. A missing field is mapped to 0 too, so it is refused as invalid.
  int cmp = last ? X509_cmp_current_time(last) : 0;
  if (cmp == 0) {
    vltLog(2, "[===> %s: crl has an invalid last update field", fn);
    return 0;
  }
  if (cmp > 0) {
    vltLog(2, "[===> %s: crl is not yet valid", fn);
    return 0;
  }
  // The signs read the other way round here: a next update in the past (negative) means the CRL
  // has expired. A CRL without this field is refused.
  cmp = next ? X509_cmp_current_time(next) : 0;
  if (cmp == 0) {
    vltLog(2, "[===> %s: crl has an invalid next update field", fn);
    return 0;
  }
  if (cmp < 0) {
    vltLog(2, "[===> %s: crl has expired", fn);
    return 0;
  }
  return 1;
}

// Posts the encoded request and parses the answer; null covers encoding, transport and parse
// failures alike. The caller owns the returned response and still has to verify it.
OCSP_RESPONSE* ocspProcessResponder(OCSP_REQUEST* request, const char* url, int timeoutSeconds) {
  static const char* fn = "ocspProcessResponder";
  unsigned char* der = nullptr;
  int n = i2d_OCSP_REQUEST(request, &der);
  if (n <= 0) return nullptr;
  std::vector<unsigned char> body(der, der + n), answer;
  OPENSSL_free(der);
  HttpFetchLimits limits;
  // With the 1 second both callers pass, connecting and stalling are limited to 1000 ms each, the
  // whole exchange to 3000 ms, and the answer to 1048576 bytes.
  limits.connectTimeoutMs = 1000L * timeoutSeconds;
  limits.stallTimeoutMs = 1000L * timeoutSeconds;
  limits.totalTimeoutMs = 3000L * timeoutSeconds;
  limits.maxBytes = 1u << 20;
  if (httpFetch(url, &body, "application/ocsp-request", limits, answer) != 0 || answer.empty()) {
    vltLog(2, "[===> %s: Error querying OCSP responder", fn);
    return nullptr;
  }
  // d2i advances the pointer it is given, so it works on a separate one.
  const unsigned char* p = answer.data();
  OCSP_RESPONSE* resp = d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(answer.size()));
  if (!resp) vltLog(2, "[===> %s: Error querying OCSP responder", fn);
  ERR_clear_error();
  return resp;
}

// Checks who signed the response, not what it says about a certificate. Anchors are the policy's
// trusted certificates plus the host's; intermediates and the peer's own chain only help to find
// the signer and build its path. A null request skips the nonce comparison.
SSL_STATUS ocspRespVerify(SslContext* c, OCSP_RESPONSE* response, OCSP_REQUEST* request) {
  static const char* fn = "ocspRespVerify";
  vltLog(3, "[===> %s: enter", fn);
  OCSP_BASICRESP* bs = OCSP_response_get1_basic(response);
  if (!bs) {
    vltLog(2, "[===> %s: Error parsing response", fn);
    ERR_clear_error();
    return SSL_STATUS_X509ERR_REVOCATION_CHECK_FAILED;
  }
  if (request) {
    // 0 means both sides carry a nonce and they differ, which is fatal. -1 means the responder
    // left it out, which is only logged.
    int nonce = OCSP_check_nonce(request, bs);
    if (nonce == 0) {
      vltLog(2, "[===> %s: Nonce Verify error", fn);
      OCSP_BASICRESP_free(bs);
      return SSL_STATUS_X509ERR_REVOCATION_CHECK_FAILED;
    }
    if (nonce == -1) vltLog(2, "[===> %s: WARNING: no nonce in response", fn);
  }
  X509_STORE* store = X509_STORE_new();
  STACK_OF(X509)* extra = sk_X509_new_null();
  SSL_STATUS rc = SSL_STATUS_X509ERR_REVOCATION_CHECK_FAILED;
  if (store && extra) {
    for (X509* t : c->policy->trusted) X509_STORE_add_cert(store, t);
    for (X509* t : c->hostAnchors) X509_STORE_add_cert(store, t);
    // These pointers are pushed without taking a reference, so the stack is later released with
    // sk_X509_free, which leaves the certificates alone. Using pop_free there would destroy
    // certificates the context still uses.
    for (X509* t : c->policy->intermediates) sk_X509_push(extra, t);
    for (int i = 0; i < c->peerChainCount; ++i) sk_X509_push(extra, c->peerChain[i]);
    ERR_clear_error();
    int ok = OCSP_basic_verify(bs, extra, store, 0);
    if (ok <= 0) {
      vltLog(2, "[===> %s: First OCSP response verification failed, trying with no intermediates", fn);
      ERR_clear_error();
      ok = OCSP_basic_verify(bs, nullptr, store, 0);
    }
    if (ok > 0) {
      vltLog(3, "[===> %s: returned Ok", fn);
      rc = 0;
    } else {
      vltLog(2, "[===> %s: OCSP Response Verify Failure", fn);
      vltLogOpenSslErrors(2, fn);
    }
  }
  ERR_clear_error();
  sk_X509_free(extra);
  X509_STORE_free(store);
  OCSP_BASICRESP_free(bs);
  return rc;
}

// Turns a response into a verdict on one certificate. The signature is verified before any content
// is read, and a response that fails there gives "no verdict". Once verified, anything other than
// GOOD, including a missing entry or an out-of-date one, is recorded as revoked with the reason
// UNKNOWN.
SSL_STATUS ocspRespCheck(SslContext* c, OCSP_RESPONSE* response, X509* cert, X509* issuer) {
  static const char* fn = "ocspRespCheck";
  vltLog(3, "[===> %s: enter", fn);
  if (SSL_STATUS rc = ocspRespVerify(c, response, nullptr)) {
    vltLog(2, "[===> %s: OCSP response verification failure", fn);
    return rc;
  }
  if (OCSP_response_status(response) != OCSP_RESPONSE_STATUS_SUCCESSFUL) return SSL_STATUS_X509ERR_REVOCATION_CHECK_FAILED;
  OCSP_BASICRESP* bs = OCSP_response_get1_basic(response);
  if (!bs) {
    vltLog(2, "[===> %s: OCSP resp basic parse error", fn);
    return SSL_STATUS_X509ERR_REVOCATION_CHECK_FAILED;
  }
  OCSP_CERTID* id = OCSP_cert_to_id(nullptr, cert, issuer);
  int status = V_OCSP_CERTSTATUS_UNKNOWN, reason = -1;
  ASN1_GENERALIZEDTIME *revoked = nullptr, *thisUpd = nullptr, *nextUpd = nullptr;
  // The times returned here point into the basic response, so they must be used before it is
  // freed.
  if (!id || OCSP_resp_find_status(bs, id, &status, &reason, &revoked, &thisUpd, &nextUpd) != 1) {
    vltLog(2, "[===> %s: OCSP resp cert status not found", fn);
    status = V_OCSP_CERTSTATUS_UNKNOWN;
  } else if (OCSP_check_validity(thisUpd, nextUpd, kOcspSkewSeconds, -1) != 1) {
    vltLog(2, "[===> %s: OCSP resp time validity failed", fn);
    status = V_OCSP_CERTSTATUS_UNKNOWN;
  }
  ERR_clear_error();
  OCSP_CERTID_free(id);
  OCSP_BASICRESP_free(bs);
  if (status == V_OCSP_CERTSTATUS_GOOD) {
    vltLog(3, "[===> %s: returned Ok", fn);
    return 0;
  }
  if (status == V_OCSP_CERTSTATUS_REVOKED) {
    // Only 1 to 6 and 8 keep their name on this path. Reason 9, for example, becomes 0 and is
    // reported as UNSPECIFIED, whereas crlEntryCheck would report PRIVILEGE_WITHDRAWN.
    int code = (reason >= 1 && reason <= 6) || reason == 8 ? reason : 0;
    return revocationRecord(c, cert, revocationReasonName(code));
  }
  return revocationRecord(c, cert, "UNKNOWN");
}

// Tells whether a response has an in-date entry for this certificate. The status itself is not
// looked at, so an entry saying "revoked" counts as valid here too. A null basic response leaves
// the id null, which stops the chain of tests before anything is dereferenced.
int ocspRespValid(OCSP_RESPONSE* response, X509* cert, X509* issuer) {
  OCSP_BASICRESP* bs = OCSP_response_get1_basic(response);
  OCSP_CERTID* id = bs ? OCSP_cert_to_id(nullptr, cert, issuer) : nullptr;
  int status = 0, reason = 0;
  ASN1_GENERALIZEDTIME *rev = nullptr, *thisUpd = nullptr, *nextUpd = nullptr;
  int ok = id && OCSP_resp_find_status(bs, id, &status, &reason, &rev, &thisUpd, &nextUpd) == 1 &&
           OCSP_check_validity(thisUpd, nextUpd, kOcspSkewSeconds, -1) == 1;
  if (!ok) vltLog(2, "[===> %s: OCSP resp cert status not found", "ocspRespValid");
  ERR_clear_error();
  OCSP_CERTID_free(id);
  OCSP_BASICRESP_free(bs);
  return ok;
}

// Judges the leaf, chain[0], by the response the peer stapled to the handshake. No staple, or one
// that does not parse, gives "no verdict", so the caller goes on to other sources.
SSL_STATUS ocspStaplingLeafCheck(SslContext* c, X509** chain, int count) {
  static const char* fn = "ocspStaplingLeafCheck";
  vltLog(3, "[===> %s: enter with %d certs", fn, count);
  if (!chain || count <= 0) {
    vltLog(2, "[===> %s: there are no certs to test ocsp stapling on!", fn);
    return SSL_STATUS_X509ERR_REVOCATION_CHECK_FAILED;
  }
  if (!c->ssl) {
    vltLog(2, "[===> %s: there is no ssl context to test ocsp stapling!", fn);
    return SSL_STATUS_X509ERR_REVOCATION_CHECK_FAILED;
  }
  const unsigned char* raw = nullptr;
  // The bytes stay owned by the SSL object and are not freed here; without a staple the length is
  // -1.
  long n = SSL_get_tlsext_status_ocsp_resp(c->ssl, &raw);
  vltLog(3, "[===> %s: ########1 %p", fn, static_cast<const void*>(raw));
  if (!raw || n <= 0) {
    vltLog(2, "[===> %s: SSL_get_tlsext_status_ocsp_resp failed!", fn);
    return SSL_STATUS_X509ERR_REVOCATION_CHECK_FAILED;
  }
  OCSP_RESPONSE* resp = d2i_OCSP_RESPONSE(nullptr, &raw, n);
  vltLog(3, "[===> %s: ########2 %p", fn, static_cast<void*>(resp));
  if (!resp) {
    vltLog(2, "[===> %s: OCSP stapled response parse error!", fn);
    ERR_clear_error();
    return SSL_STATUS_X509ERR_REVOCATION_CHECK_FAILED;
  }
  SSL_STATUS rc = ocspRespCheck(c, resp, chain[0], count > 1 ? chain[1] : chain[0]);
  OCSP_RESPONSE_free(resp);
  return rc;
}

SSL_STATUS ocspCheckByAia(SslContext* c, X509* cert, X509* issuer) {
  std::string url = firstOcspUrl(cert);
  if (url.empty() || !httpUrl(url)) return SSL_STATUS_X509ERR_REVOCATION_CHECK_FAILED;
  OCSP_REQUEST* req = OCSP_REQUEST_new();
  OCSP_CERTID* id = OCSP_cert_to_id(nullptr, cert, issuer);
  // Once the id is added the request owns it, so it is freed separately only on this failure path.
  // Freeing it after success would release it twice.
  if (!req || !id || !OCSP_request_add0_id(req, id)) {
    OCSP_CERTID_free(id);
    OCSP_REQUEST_free(req);
    ERR_clear_error();
    return SSL_STATUS_X509ERR_REVOCATION_CHECK_FAILED;
  }
  OCSP_RESPONSE* resp = ocspProcessResponder(req, url.c_str(), 1);
  OCSP_REQUEST_free(req);
  if (!resp) return SSL_STATUS_X509ERR_REVOCATION_CHECK_FAILED;
  SSL_STATUS rc = ocspRespCheck(c, resp, cert, issuer);
  OCSP_RESPONSE_free(resp);
  return rc;
}

// Tries the distribution points in order and returns the first CRL that downloads, owned by the
// caller and not yet validated. A null URI ends the search, so the log line below also appears
// when every listed point was tried and failed.
X509_CRL* crlGetRemote(SslContext* c, X509* cert) {
  int crit;
  auto* points = static_cast<STACK_OF(DIST_POINT)*>(X509_get_ext_d2i(cert, NID_crl_distribution_points, &crit, nullptr));
  ERR_clear_error();
  if (!points) return nullptr;
  X509_CRL* crl = nullptr;
  for (int n = 0; !crl; ++n) {
    char* uri = crlDistributionPointUri(points, n);
    if (!uri) {
      vltLog(2, "[===> %s: Cannot find dp for certificate %s", "crlGetRemote", oneLine(cert).c_str());
      break;
    }
    crl = crlDownload(c, uri);
    free(uri);
  }
  sk_DIST_POINT_pop_free(points, DIST_POINT_free);
  return crl;
}

static SSL_STATUS crlEntryCheck(SslContext* c, X509_CRL* crl, X509* cert) {
  X509_REVOKED* entry = nullptr;
  // OpenSSL returns 2 for an entry marked "remove from CRL", so such a certificate counts as not
  // revoked, just like one that is not listed.
  if (X509_CRL_get0_by_serial(crl, &entry, X509_get0_serialNumber(cert)) != 1 || !entry) return 0;
  int crit;
  auto* reason = static_cast<ASN1_ENUMERATED*>(X509_REVOKED_get_ext_d2i(entry, NID_crl_reason, &crit, nullptr));
  // An entry without a reason extension is still a revocation; it gets code 0 and is reported as
  // UNSPECIFIED.
  int code = reason ? static_cast<int>(ASN1_ENUMERATED_get(reason)) : 0;
  ASN1_ENUMERATED_free(reason);
  return revocationRecord(c, cert, revocationReasonName(code));
}

// Policy 0 checks nothing. Policy 1 uses only the staple and cached CRLs and never goes to the
// network. Higher values also query the responder and download CRLs; 3 and 4 in addition turn a
// missing or invalid CRL into an error.
SSL_STATUS checkCertificateChainRevocation(SslContext* c, X509** chain, int count) {
  static const char* fn = "checkCertificateChainRevocation";
  int r = c->policy->revocationPolicy;
  vltLog(3, "[===> %s: enter with chain of %d, policy %d", fn, count, r);
  if (r == 0) {
    vltLog(3, "[===> %s: Not checking. Return Ok", fn);
    return 0;
  }
  if (!chain || count <= 0) {
    vltLog(3, "[===> %s: Empty chain received. Returning failure!", fn);
    return SSL_STATUS_X509ERR_REVOCATION_CHECK_FAILED;
  }
  SSL_STATUS st = ocspStaplingLeafCheck(c, chain, count);
  // Any result other than success or "no verdict" is final, so a revoked leaf stops here before
  // any CRL work.
  if (st != 0 && st != SSL_STATUS_X509ERR_REVOCATION_CHECK_FAILED) return st;
  // A good staple settles the leaf, so the walk starts at its issuer.
  int start = st == 0 ? 1 : 0;
  X509_STORE* store = crlCreateStore(chain, count);
  if (!store) return SSL_STATUS_INTERNAL_ERROR;
  SSL_STATUS rc = 0;
  for (int i = start; i < count && rc == 0; ++i) {
    X509* cert = chain[i];
    // The chain runs from leaf to root, so the next element is the issuer; the last certificate is
    // taken as its own.
    X509* issuer = i + 1 < count ? chain[i + 1] : cert;
    bool last = i == count - 1;
    // With policy 3 and a chain of three, certificates 0 and 1 must get an answer while
    // certificate 2 may go without. Policy 4 demands one for all three.
    bool demand = r == 4 || (r == 3 && !last);
    vltLog(3, "[===> %s: Checking revocation for %s", fn, oneLine(cert).c_str());
    X509_CRL* crl = crlLookupCached(store, cert);
    // A cached CRL that no longer validates is removed from the cache first and then released,
    // after which the certificate is handled as if none had been cached.
    if (crl && !crlValid(crl, store, cert)) {
      crlRemoveFromCache(crl);
      X509_CRL_free(crl);
      crl = nullptr;
    }
    if (!crl) {
      vltLog(2, "[===> %s: No local CRL available!", fn);
      if (r == 1) continue;
      SSL_STATUS o = ocspCheckByAia(c, cert, issuer);
      if (o == 0) continue;
      // A revoked verdict from the responder ends the walk; only "no verdict" leads on to the CRL
      // download.
      if (o != SSL_STATUS_X509ERR_REVOCATION_CHECK_FAILED) {
        rc = o;
        break;
      }
      crl = crlGetRemote(c, cert);
      if (!crl) {
        // Where an answer is not demanded, rc stays 0 and the walk moves on. Where it is, the
        // nonzero rc ends the loop through its condition.
        if (demand) rc = setErrorRecord(c->error, 43, SSL_STATUS_X509ERR_REVOCATION_CHECK_FAILED);
        continue;
      }
      if (!crlValid(crl, store, cert)) {
        X509_CRL_free(crl);
        if (demand) rc = setErrorRecord(c->error, 43, SSL_STATUS_X509ERR_CRL_INVALID);
        continue;
      }
      // A downloaded CRL is cached only after it has passed crlValid.
      crlAddToCache(crl);
    }
    vltLog(3, "[===> %s: CRL found.", fn);
    // The store takes its own reference, so the one held here can be released after the entry
    // check.
    X509_STORE_add_crl(store, crl);
    rc = crlEntryCheck(c, crl, cert);
    X509_CRL_free(crl);
  }
  ERR_clear_error();
  X509_STORE_free(store);
  if (rc == 0) vltLog(3, "[===> %s: CRL check SUCCESS", fn);
  return rc;
}

// ---- server side stapling

int ocspRespServerCB(SSL* ssl) {
  // Returns 0 with a staple attached, 2 for a hard failure and 3 when there is nothing to staple.
  // ocsp_resp_cb translates these codes for OpenSSL.
  static const char* fn = "ocspRespServerCB";
  X509* cert = SSL_get_certificate(ssl);
  if (!cert) return 2;
  X509_STORE* store = SSL_CTX_get_cert_store(SSL_get_SSL_CTX(ssl));
  X509_STORE_CTX* sctx = store ? X509_STORE_CTX_new() : nullptr;
  // This context serves only to look up the issuer in the store, so it is set up without a
  // certificate or chain.
  if (!sctx || X509_STORE_CTX_init(sctx, store, nullptr, nullptr) != 1) {
    X509_STORE_CTX_free(sctx);
    return 2;
  }
  X509* issuer = nullptr;
  // On success the issuer comes with its own reference, which each later exit has to release.
  int found = X509_STORE_CTX_get1_issuer(&issuer, sctx, cert);
  X509_STORE_CTX_free(sctx);
  ERR_clear_error();
  if (found != 1 || !issuer) {
    vltLog(2, "[===> %s: cert_status: Can't retrieve issuer certificate.", fn);
    char* cn = certNameText(cert, 1);
    vltLog(3, "[===> %s: cert for [%s]", fn, cn ? cn : "");
    free(cn);
    return 3;
  }
  // Held through the query as well as the copy, so handshakes arriving together wait for one
  // fetch, and ocspStaplingCacheRelease cannot empty the buffer while it is being copied.
  std::lock_guard<std::mutex> lock(g_stapling.lock);
  // The cached response is tested against the certificate of this handshake, so one fetched for a
  // different certificate has no matching entry and is dropped.
  if (g_stapling.response && !ocspRespValid(g_stapling.response, cert, issuer)) {
    OCSP_RESPONSE_free(g_stapling.response);
    g_stapling.response = nullptr;
    g_stapling.der.clear();
  } else if (!g_stapling.response) {
    // queryOCSP
    std::string url = firstOcspUrl(cert);
    if (url.empty()) {
      vltLog(2, "[===> %s: cert_status: no AIA URL in cert", "queryOCSP");
    } else if (!httpUrl(url)) {
      vltLog(2, "[===> %s: cert_status: can't parse AIA URL", "queryOCSP");
      X509_free(issuer);
      return 2;
    } else {
      OCSP_REQUEST* req = OCSP_REQUEST_new();
      OCSP_CERTID* id = OCSP_cert_to_id(nullptr, cert, issuer);
      if (req && id && OCSP_request_add0_id(req, id)) {
        // The request owns the id now; clearing the pointer turns the later OCSP_CERTID_free into
        // a no-op.
        id = nullptr;
        STACK_OF(X509_EXTENSION)* exts = nullptr;
        // Passes on the extensions the client sent with its status request. The list belongs to
        // the SSL object, and a null list has a count of -1, so the loop is skipped.
        SSL_get_tlsext_status_exts(ssl, &exts);
        for (int i = 0; i < sk_X509_EXTENSION_num(exts); ++i)
          OCSP_REQUEST_add_ext(req, sk_X509_EXTENSION_value(exts, i), -1);
        OCSP_RESPONSE* resp = ocspProcessResponder(req, url.c_str(), 1);
        if (!resp) {
          vltLog(2, "[===> %s: cert_status: error querying responder", "queryOCSP");
        } else {
          unsigned char* der = nullptr;
          int n = i2d_OCSP_RESPONSE(resp, &der);
          if (n > 0) {
            // The cache takes over the response only once its encoding succeeded, so the two forms
            // cannot get out of step.
            g_stapling.response = resp;
            g_stapling.der.assign(der, der + n);
          } else {
            OCSP_RESPONSE_free(resp);
          }
          OPENSSL_free(der);
        }
      }
      OCSP_CERTID_free(id);
      OCSP_REQUEST_free(req);
    }
  }
  X509_free(issuer);
  if (g_stapling.der.empty()) return 3;
  // OpenSSL takes ownership of the buffer and frees it with OPENSSL_free, so it needs a separate
  // copy from OPENSSL_malloc and not the vector's memory.
  auto* copy = static_cast<unsigned char*>(OPENSSL_malloc(g_stapling.der.size()));
  if (!copy) return 2;
  memcpy(copy, g_stapling.der.data(), g_stapling.der.size());
  SSL_set_tlsext_status_ocsp_resp(ssl, copy, static_cast<long>(g_stapling.der.size()));
  return 0;
}

// Status callback for both roles. On a client it answers 1, which lets the handshake continue; the
// staple itself is judged in ocspStaplingLeafCheck. On a server NOACK continues without a staple,
// and any code other than 0 or 3 aborts the handshake.
int ocsp_resp_cb(SSL* ssl, void* arg) {
  static const char* fn = "ocsp_resp_cb";
  vltLog(3, "[===> %s: enter", fn);
  auto* c = static_cast<SslContext*>(SSL_get_app_data(ssl));
  (void)arg;
  int answer = 1;
  if (c && c->serverSide) {
    switch (ocspRespServerCB(ssl)) {
      case 0: answer = SSL_TLSEXT_ERR_OK; break;
      case 3: answer = SSL_TLSEXT_ERR_NOACK; break;
      default: answer = SSL_TLSEXT_ERR_ALERT_FATAL; break;
    }
  }
  vltLog(3, "[===> %s: returned %d", fn, answer);
  return answer;
}

// Can be called repeatedly, since freeing a null response does nothing. A later server handshake
// finds the cache empty and queries the responder again.
void ocspStaplingCacheRelease() {
  std::lock_guard<std::mutex> lock(g_stapling.lock);
  OCSP_RESPONSE_free(g_stapling.response);
  g_stapling.response = nullptr;
  g_stapling.der.clear();
}
