#include "crypto/tls/peer_verify.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/vlt/cert_helpers.h"
#include "crypto/vlt/vlt.h"

namespace {

struct CString {
  char* p;
  explicit CString(char* s) : p(s) {}
  ~CString() { free(p); }
  const char* get() const { return p ? p : ""; }
};

struct tm toTm(const CertTime& t) {
  struct tm tm {};
  tm.tm_year = t.year;
  tm.tm_mon = t.month;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  return tm;
}

SSL_STATUS dateCheck(SslContext* c, X509* cert) {
  CertTime nb, na;
  bool readable = certNotBefore(cert, &nb) && certNotAfter(cert, &na);
  CertTime now = certNowUtc();
  if (readable && certCompareTime(now, na) <= 0 && certCompareTime(now, nb) >= 0) return 0;
  CString subject(certSubjectName(cert));
  struct tm tnb = toTm(nb), tna = toTm(na);
  bool expired = readable && certCompareTime(now, na) > 0;
  return setErrorRecord(c->error, expired ? 14 : 15,
                        expired ? SSL_STATUS_X509ERR_CERT_HAS_EXPIRED : SSL_STATUS_X509ERR_CERT_NOT_YET_VALID,
                        makeStringParameter(subject.get()), makeDateParameter(readable ? &tnb : nullptr),
                        makeDateParameter(readable ? &tna : nullptr));
}

SSL_STATUS usageFailure(SslContext* c, X509* cert, int code) {
  struct Row {
    SSL_STATUS status;
    int category;
  };
  static const Row kRows[] = {{0, 0}, {81, 34}, {84, 35}, {83, 36}, {80, 37}, {79, 47}, {82, 40}};
  Row row = code >= 1 && code <= 6 ? kRows[code] : Row{61, 0};
  CString subject(certSubjectName(cert));
  ErrorParameterPtr second;
  if (code == 4) {
    int v = 0;
    certPathLengthValue(cert, &v);
    second = makeIntegerParameter(v);
  } else if (code == 5) {
    second = makeIntegerParameter(certKeyLength(cert));
  }
  vltLog(1, "[===> %s: verification fails with exception number %d, status %d!", "checkCertificateTrustByLink",
         row.category, row.status);
  return setErrorRecord(c->error, row.category, row.status, makeStringParameter(subject.get()), std::move(second));
}

X509* findIssuer(X509* cert, const std::vector<X509*>& candidates) {
  for (X509* cand : candidates)
    if (X509_check_issued(cand, cert) == X509_V_OK) return cand;
  return nullptr;
}

// The host's trust store (OpenSSL's default locations; SSL_CERT_FILE and
// SSL_CERT_DIR name others) completes the chain and may give an anchor.
void complementChain(SslContext* c, X509* leaf, STACK_OF(X509)* sent, std::vector<X509*>& extra) {
  X509_STORE* store = X509_STORE_new();
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  if (store && ctx && X509_STORE_set_default_paths(store) == 1 && X509_STORE_CTX_init(ctx, store, leaf, sent) == 1) {
    X509_STORE_CTX_set_flags(ctx, X509_V_FLAG_NO_CHECK_TIME | X509_V_FLAG_IGNORE_CRITICAL);
    X509_STORE_CTX_set_verify_cb(ctx, [](int, X509_STORE_CTX*) { return 1; });  // only the chain is wanted
    if (X509_verify_cert(ctx) == 1) {
      STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx);
      int n = sk_X509_num(chain);
      for (int i = 1; i < n; ++i) {
        X509* cert = sk_X509_value(chain, i);
        bool anchor = i == n - 1 && certIsSelfSigned(cert);
        if (anchor) {
          bool known = false;
          for (X509* t : c->policy->trusted) known = known || certEqual(t, cert);
          for (X509* t : c->hostAnchors) known = known || certEqual(t, cert);
          if (!known && X509_up_ref(cert)) c->hostAnchors.push_back(cert);
        } else if (X509_up_ref(cert)) {
          extra.push_back(cert);
        }
      }
    }
  }
  ERR_clear_error();
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
}

struct NameMatch {
  const char* expected;
  std::string seen;
  bool matched = false;
};

std::string normalise(const char* s) {
  std::string out;
  while (*s == ' ' || *s == '\t') ++s;
  bool space = false;
  for (; *s; ++s) {
    if (*s == ' ' || *s == '\t') {
      space = true;
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += static_cast<char>(tolower(static_cast<unsigned char>(*s)));
  }
  return out;
}

}  // namespace

SSL_STATUS compareCommonName(const char* received, const char* expected) {
  if (!received || !expected) return SSL_STATUS_INVALID_COMMON_NAME;
  vltLog(3, "[===> %s: enter with [%s] and [%s]", "compareCommonName", received, expected);
  std::string r = normalise(received), e = normalise(expected);
  if (e.size() >= 4 && e.compare(0, 4, "xn--") == 0) return SSL_STATUS_INVALID_COMMON_NAME;
  if (r == e) return 0;
  // A leading "*." stands for exactly one label.
  if (r.size() > 2 && r[0] == '*' && r[1] == '.') {
    size_t dot = e.find('.');
    if (dot != std::string::npos && dot > 0 && e.substr(dot) == r.substr(1)) return 0;
  }
  return SSL_STATUS_INVALID_COMMON_NAME;
}

SSL_STATUS checkCertificateCommonName(SslContext* c, X509* leaf) {
  vltLog(3, "[===> %s: enter", "checkCertificateCommonName");
  SslPolicy* p = c->policy;
  NameMatch m;
  m.expected = p->hasCommonName ? p->commonName.c_str() : nullptr;
  testCertificateNames(
      leaf,
      [](const char* name, void* u) {
        auto* m = static_cast<NameMatch*>(u);
        if (!m->seen.empty()) m->seen += ", ";
        m->seen += name;
        if (m->expected && compareCommonName(name, m->expected) == 0) m->matched = true;
        return m->matched ? 1 : 0;
      },
      &m);
  if (m.matched) return 0;
  if (!m.expected) {
    if (c->serverSide) return 0;
    return setErrorRecord(c->error, 17, SSL_STATUS_INVALID_COMMON_NAME, makeStringParameter(m.seen.c_str()),
                          makeStringParameter("!No expected commonname set!"));
  }
  return setErrorRecord(c->error, 17, SSL_STATUS_INVALID_COMMON_NAME, makeStringParameter(m.seen.c_str()),
                        makeStringParameter(m.expected));
}

SSL_STATUS recordVerifyError(SslContext* c, X509_STORE_CTX* storeCtx) {
  X509* failing = X509_STORE_CTX_get_current_cert(storeCtx);
  const char* why = X509_verify_cert_error_string(X509_STORE_CTX_get_error(storeCtx));
  CString name(failing ? certSubjectName(failing) : nullptr);
  if (name.p) {
    setErrorRecord(c->error, 19, SSL_STATUS_X509ERR_BAD_CERTIFICATE_CERT_NAME, makeStringParameter(name.get()),
                   makeStringParameter(why));
    return SSL_STATUS_X509ERR_BAD_CERTIFICATE_CERT_NAME;
  }
  setErrorRecord(c->error, 18, SSL_STATUS_INTERNAL_ERROR, makeStringParameter(why));
  return SSL_STATUS_INTERNAL_ERROR;
}

static SSL_STATUS validateChain(SslContext* c, std::vector<X509*>& chain) {
  static const char* fn = "validateChain";
  vltLog(3, "[===> %s: validating chain of length %d", fn, static_cast<int>(chain.size()));
  X509* anchor = nullptr;
  std::vector<X509*> trusted(c->policy->trusted);
  trusted.insert(trusted.end(), c->hostAnchors.begin(), c->hostAnchors.end());
  for (size_t i = chain.size(); i-- > 0 && !anchor;)
    for (X509* t : trusted)
      if (certEqual(t, chain[i])) {
        anchor = t;
        chain.resize(i + 1);  // nothing above the anchor counts
        break;
      }
  if (!anchor) {
    vltLog(1, "[===> %s: Can't find trusted root", fn);
    CString issuer(certIssuerName(chain.back()));
    return setErrorRecord(c->error, 16, SSL_STATUS_X509ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY,
                          makeStringParameter(issuer.get()));
  }
  int length = static_cast<int>(chain.size());
  for (int i = 0; i < length; ++i) {
    int type = i == 0 ? (c->serverSide ? CERT_TYPE_CLIENT : CERT_TYPE_SERVER)
               : i == length - 1 ? CERT_TYPE_ROOT : CERT_TYPE_INTERMEDIATE;
    if (SSL_STATUS rc = dateCheck(c, chain[i])) {
      vltLog(1, "[===> %s: Date checking failed for cert idx=%d", fn, i);
      return rc;
    }
    if (int code = certBasicUsageCode(chain[i], type, i)) {
      vltLog(1, "[===> %s: Cert trust by link failed for cert idx=%d", fn, i);
      return usageFailure(c, chain[i], code);
    }
  }
  X509_STORE* store = X509_STORE_new();
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  STACK_OF(X509)* untrusted = sk_X509_new_null();
  SSL_STATUS rc = SSL_STATUS_OUT_OF_MEMORY;
  if (store && ctx && untrusted && X509_STORE_add_cert(store, anchor) == 1) {
    for (int i = 1; i < length - 1; ++i) sk_X509_push(untrusted, chain[i]);
    if (X509_STORE_CTX_init(ctx, store, chain[0], untrusted) == 1) {
      X509_STORE_CTX_set_flags(ctx, X509_V_FLAG_IGNORE_CRITICAL);
      X509_STORE_CTX_set_verify_cb(ctx, [](int ok, X509_STORE_CTX* x) {
        return ok || X509_STORE_CTX_get_error(x) == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT ? 1 : 0;
      });
      rc = X509_verify_cert(ctx) == 1 ? 0 : recordVerifyError(c, ctx);
    }
  }
  sk_X509_free(untrusted);
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  vltLog(3, "[===> %s: returned %d", fn, rc);
  return rc;
}

SSL_STATUS validateCertificate(SslContext* c, X509_STORE_CTX* storeCtx) {
  static const char* fn = "validateCertificate";
  X509* leaf = X509_STORE_CTX_get0_cert(storeCtx);
  STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(storeCtx);
  if (!leaf) {
    if (c->peerValidated) {
      vltLog(2, "[===> %s: openssl called us with no peer certs to validate! But that's fine, we are renegotiating", fn);
      return 0;
    }
    vltLog(1, "[===> %s: openssl called us with no peer certs to validate!", fn);
    return setErrorRecord(c->error, 8, SSL_STATUS_FAILED_TO_LOAD_ANY_CERTIFICATES);
  }
  c->peerValidated = 0;
  vltLog(3, "[===> %s: performing full server cert verification...", fn);
  std::vector<X509*> extra;
  complementChain(c, leaf, sent, extra);
  std::vector<X509*> candidates(c->policy->trusted);
  candidates.insert(candidates.end(), c->hostAnchors.begin(), c->hostAnchors.end());
  candidates.insert(candidates.end(), c->policy->intermediates.begin(), c->policy->intermediates.end());
  for (int i = 0; i < sk_X509_num(sent); ++i) candidates.push_back(sk_X509_value(sent, i));
  candidates.insert(candidates.end(), extra.begin(), extra.end());
  std::vector<X509*> chain{leaf};
  while (chain.size() < kPeerChainMax && !certIsSelfSigned(chain.back())) {
    X509* issuer = findIssuer(chain.back(), candidates);
    if (!issuer) break;
    chain.push_back(issuer);
  }
  vltLog(3, "[===> %s: sending chain of len %d to validation", fn, static_cast<int>(chain.size()));
  SSL_STATUS rc = validateChain(c, chain);
  if (rc == 0) rc = checkCertificateCommonName(c, leaf);
  if (rc == 0) {
    for (int i = 0; i < c->peerChainCount; ++i) X509_free(c->peerChain[i]);
    c->peerChainCount = 0;
    for (X509* cert : chain)
      if (X509_up_ref(cert)) c->peerChain[c->peerChainCount++] = cert;
    c->peerValidated = 1;
    vltLog(3, "[===> %s: server cert checked ok", fn);
  }
  for (X509* cert : extra) X509_free(cert);
  vltLog(3, "[===> %s: returned %d, ssl.peerCertificateValidated is %d", fn, rc, c->peerValidated);
  return rc;
}

int verifyPeerIdentityCallback(X509_STORE_CTX* storeCtx, void*) {
  SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(storeCtx, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* c = ssl ? static_cast<SslContext*>(SSL_get_app_data(ssl)) : nullptr;
  if (!c || !c->policy) return 0;
  SSL_STATUS rc = validateCertificate(c, storeCtx);
  int answer = rc == 0 ? 1 : 0;
  if (rc == 0) {
    c->peerValidated = 1;
    c->verificationFailed = 0;
  } else {
    c->peerValidated = 0;
    c->verificationFailed = 1;
    c->verificationStatus = rc;
    if (X509_STORE_CTX_get_error(storeCtx) == X509_V_OK) X509_STORE_CTX_set_error(storeCtx, X509_V_ERR_CERT_REJECTED);
  }
  vltLog(3, "[===> %s: returning %d to openssl", "verifyPeerIdentityCallback", answer);
  return answer;
}

SSL_STATUS verifyReceivedCertificateLight(SslContext* c, X509** chain, int count) {
  if (!chain || count <= 0) {
    vltLog(1, "[===> %s: Empty chain received. Should not happen!", "verifyReceivedCertificateLight");
    return SSL_STATUS_INVALID_PARAM;
  }
  for (int i = 0; i < count; ++i)
    if (SSL_STATUS rc = dateCheck(c, chain[i])) return rc;
  return checkCertificateCommonName(c, chain[0]);
}
