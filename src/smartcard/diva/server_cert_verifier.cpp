/*
 * Judges a TLS server's certificate chain against the host's trust store in place of OpenSSL's own
 * check. attachToSslCtx hooks the callback into a context; during the handshake the callback
 * passes the peer's certificates to verifyServerCert, and complementChain verifies them in a
 * separate store context. The trust store is cached in the shared instance under a lock, and each
 * verification holds its own reference to it.
 */
#include "smartcard/diva/server_cert_verifier.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <mutex>
#include <string>

#include "platform/url_loading.h"
#include "smartcard/diva/diva_log.h"

ServerCertVerifier::ServerCertVerifier() {
  DIVA_LOG(kDivaLogDetail, "-[ServerCertVerifier init]", "ServerCertVerifier init singleton");
}

ServerCertVerifier& ServerCertVerifier::sharedInstance() {
  static ServerCertVerifier* shared = new ServerCertVerifier();
  return *shared;
}

void ServerCertVerifier::attachToSslCtx(SSL_CTX* ctx) {
  DIVA_LOG(kDivaLogDetail, "-[ServerCertVerifier attachToSslCtx:]",
           "Entry: ctx: %p.  Call SSL_CTX_set_cert_verify_callback.", static_cast<void*>(ctx));
  // This callback replaces the whole chain verification, so its return value alone decides whether
  // the chain is accepted.
  SSL_CTX_set_cert_verify_callback(ctx, certVerifyCallback, nullptr);
}

int certVerifyCallback(X509_STORE_CTX* store, void*) {
  static const char* fn = "certVerifyCallback";
  DIVA_LOG(kDivaLogDetail, fn, "invoked");
  int ok = ServerCertVerifier::sharedInstance().verifyServerCert(store) ? 1 : 0;
  // OpenSSL reports the handshake failure from the store's error.
  if (!ok && X509_STORE_CTX_get_error(store) == X509_V_OK) X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_UNTRUSTED);
  DIVA_LOG(kDivaLogDetail, fn, "returning %d", ok);
  return ok;
}

bool ServerCertVerifier::verifyServerCert(X509_STORE_CTX* store) {
  DIVA_LOG(kDivaLogDetail, "-[ServerCertVerifier verifyServerCert:]", "Entry: store: %p.", static_cast<void*>(store));
  X509* leaf = store ? X509_STORE_CTX_get0_cert(store) : nullptr;
  STACK_OF(X509)* peers = store ? X509_STORE_CTX_get0_untrusted(store) : nullptr;
  if (!leaf || !peers) {
    DIVA_LOG(kDivaLogDetail, "-[ServerCertVerifier verifyServerCert:]", "no certs were supplied");
    return false;
  }
  bool ok = complementChain(leaf, peers);
  // The precise reason stays in the inner context and is only logged; the handshake always sees
  // this one error.
  if (!ok) X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_UNTRUSTED);
  return ok;
}


// The host's trust store, read once for as long as its files stand: reading
// it for every handshake cost more than the handshake, all of it on the
// pump's one thread. A store that could not be read is tried again at the
// next handshake.
X509_STORE* ServerCertVerifier::trustStore() {
  std::lock_guard lk(mu_);
  // Taken before the files are read: if they change during the read, the next call sees a
  // different stamp and reads again.
  const std::string stamp = platform::systemTrustStamp();
  if (anchors_ && stamp != anchorsStamp_) {
    X509_STORE_free(anchors_);  // handshakes still under way keep their reference
    anchors_ = nullptr;
  }
  if (!anchors_) {
    X509_STORE* s = X509_STORE_new();
    if (s && X509_STORE_set_default_paths(s) == 1) {
      anchors_ = s;
      anchorsStamp_ = stamp;
    } else {
      X509_STORE_free(s);
      return nullptr;
    }
  }
  // The cache keeps one reference and the caller gets another, which it must free.
  X509_STORE_up_ref(anchors_);
  return anchors_;
}

bool ServerCertVerifier::complementChain(X509* leaf, STACK_OF(X509)* peerCertificates) {
  static const char* fn = "-[ServerCertVerifier complementChain:peerCertificates:]";
  if (!leaf) {
    DIVA_LOG(kDivaLogDetail, fn, "No certs ERROR: pDer NULL.");
    return false;
  }
  STACK_OF(X509)* chain = sk_X509_new_null();
  X509_STORE* anchors = trustStore();
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  bool ok = false;
  if (!chain || !anchors || !ctx) {
    DIVA_LOG(kDivaLogDetail, fn, "ERROR: secCerts NULL.");
  } else {
    int n = peerCertificates ? sk_X509_num(peerCertificates) : 0;
    for (int i = 0; i < n; ++i) {
      X509* c = sk_X509_value(peerCertificates, i);
      // Self-issued certificates (roots) and the leaf itself are left out.
      if (!c || X509_NAME_cmp(X509_get_issuer_name(c), X509_get_subject_name(c)) == 0 || X509_cmp(c, leaf) == 0)
        continue;
      // The stack borrows the certificate without taking a reference, so only the stack itself is
      // freed at the end, with sk_X509_free. These certificates merely help to build a path; trust
      // comes from the anchors.
      sk_X509_push(chain, c);
    }
    if (X509_STORE_CTX_init(ctx, anchors, leaf, chain) != 1 ||
        X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER) != 1) {
      DIVA_LOG(kDivaLogDetail, fn, "SecTrustCreateWithCertificates failed: osStatus=%d", -1);
    } else {
      int rc = X509_verify_cert(ctx);
      if (rc < 0) DIVA_LOG(kDivaLogDetail, fn, "SecTrustEvaluate failed: osStatus=%d", rc);
      // Only 1 means verified: 0 is a rejected chain and a negative value a check that could not
      // be carried out.
      ok = rc == 1;
      if (!ok) {
        int err = X509_STORE_CTX_get_error(ctx);
        DIVA_LOG(kDivaLogDetail, fn, "trust result: %s", X509_verify_cert_error_string(err));
      }
    }
  }
  // OpenSSL's error queue belongs to the thread; entries left here could be taken for a failure of
  // the next TLS call on it.
  ERR_clear_error();
  // The context goes first because it points to the store and the stack. All three frees accept
  // null, so the failed-allocation path ends here too.
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(anchors);
  sk_X509_free(chain);
  return ok;
}
