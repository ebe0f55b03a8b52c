/*
 * Creates, fills, clones and compares the settings object that a TLS connection is built from.
 * Setters write straight into the object and answer with an SSL_STATUS; some first consult the
 * compliance mode and refuse values that SP 800-52 mode does not allow. The object owns its
 * certificates, key and OID, so code that replaces one of them must release the old one.
 * SSLPBuildExtraCertChain derives extraChain from the certificate and the two CA lists, so it has
 * to run after those are set and again when they change.
 */
#include "crypto/tls/ssl_policy.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <new>

#include "crypto/keystore/keystore.h"
#include "crypto/tls/error_record.h"
#include "crypto/tls/ssl_context.h"
#include "crypto/vlt/cert_helpers.h"
#include "crypto/vlt/vlt.h"

namespace {

void freeList(std::vector<X509*>& list) {
  for (X509* c : list) X509_free(c);
  list.clear();
}

// Shares the certificates by taking a reference on each instead of duplicating them. On failure
// the references already taken stay in the target list, and the target's owner releases them.
bool copyList(const std::vector<X509*>& from, std::vector<X509*>& to) {
  for (X509* c : from) {
    if (!X509_up_ref(c)) return false;
    to.push_back(c);
  }
  return true;
}

// Order counts: the same certificates loaded in a different order compare as unequal.
bool listsEqual(const std::vector<X509*>& a, const std::vector<X509*>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!certEqual(a[i], b[i])) return false;
  return true;
}

}  // namespace

// Gives up what the policy owns. The OpenSSL free functions accept null, so a partly filled
// policy, such as one left by a failed clone, can be destroyed the same way.
SslPolicy::~SslPolicy() {
  X509_free(certificate);
  EVP_PKEY_free(privateKey);
  freeList(trusted);
  freeList(intermediates);
  freeList(extraChain);
  ASN1_OBJECT_free(policyOid);
}

SslPolicy* SSLPCreate() {
  auto* p = new (std::nothrow) SslPolicy;
  if (!p) return nullptr;
  // The struct's default of 2 is a value SSLPSetRevocationPolicy refuses in this mode, so a new
  // policy starts at 3 instead.
  if (VLTGetComplianceMode() == VLT_COMPLIANCE_SP800_52) p->revocationPolicy = 3;
  vltLog(3, "[===> %s: DEFAULT revocation policy is %d", "SSLPCreate", p->revocationPolicy);
  return p;
}

void SSLPDestroy(SslPolicy* policy) { delete policy; }

SSL_STATUS SSLPSetSslProtocolVersion(SslPolicy* policy, int mask) {
  static const char* fn = "SSLPSetSslProtocolVersion";
  // 0x0E is TLS10 | TLS11 | TLS12 (2 + 4 + 8). A mask of 0x0A passes; 0x03 is refused because its
  // SSL3 bit lies outside, even though TLS10 is also set.
  if (VLTGetComplianceMode() == VLT_COMPLIANCE_SP800_52 && (mask & ~0x0E)) {
    vltLog(1,
           "[===> %s: SP800: protocol mask %d does not contain one of TLS10, TLS11 or TLS12! returning "
           "SSL_STATUS_PARAM_COMPLIANCE_CONFLICT",
           fn, mask);
    return SSL_STATUS_PARAM_COMPLIANCE_CONFLICT;
  }
  // Five protocol bits are defined, so 31 (0x1F) is the largest valid mask. A refused mask leaves
  // the previous one in force.
  if (mask >= 32 || mask < 0) {
    vltLog(1, "[===> %s: protocol mask %d has invalid bits! returning SSL_STATUS_INVALID_PARAM", fn, mask);
    return SSL_STATUS_INVALID_PARAM;
  }
  policy->protocolMask = mask;
  return 0;
}

SSL_STATUS SSLPSetOverrideEnableProtocolVersion(SslPolicy* policy, int which, int value) {
  if (which == 1) policy->ssl3Override = value;
  else if (which == 2) policy->tls10Override = value;
  else return SSL_STATUS_UNIMPLEMENTED;
  return 0;
}

SSL_STATUS SSLPSetCipherSuites(SslPolicy* policy, const char* name) {
  // Only the first letter decides, in either case: "Gov" and "g" both select SSL_CS_GOV, while
  // null or any other initial selects SSL_CS_ALL. The cast to unsigned char is needed because
  // tolower is undefined for negative char values.
  char c = name ? static_cast<char>(tolower(static_cast<unsigned char>(name[0]))) : 0;
  policy->suite = c == 'c' ? SSL_CS_COM : c == 'g' ? SSL_CS_GOV : SSL_CS_ALL;
  return 0;
}

SSL_STATUS SSLPSetRevocationPolicy(SslPolicy* policy, int value) {
  // The mode is read at the time of the call, so a value stored before the mode changes is not
  // checked again here. Outside this mode any integer is stored as given.
  if (VLTGetComplianceMode() == VLT_COMPLIANCE_SP800_52 && value != 3 && value != 4) {
    vltLog(1, "[===> %s:SP800: revocation policy cannot be changed to %d in SP-800. Ignoring...",
           "SSLPSetRevocationPolicy", value);
    return SSL_STATUS_PARAM_COMPLIANCE_CONFLICT;
  }
  policy->revocationPolicy = value;
  return 0;
}

SSL_STATUS SSLPSetCommonName(SslPolicy* policy, const char* name) {
  // Null leaves an earlier name in place and still reports success. An empty string does count as
  // a name and sets hasCommonName.
  if (name) {
    policy->commonName = name;
    policy->hasCommonName = true;
  }
  return 0;
}

SSL_STATUS SSLPSetEmailAddressVerification(SslPolicy*, int) { return SSL_STATUS_UNIMPLEMENTED; }

SSL_STATUS SSLPSetRootCAs(SslPolicy* policy, int count, const SSLcert* names) {
  return mapKeystoreStatus(keystoreGetRootLists(policy->trusted, policy->intermediates, count, names));
}

SSL_STATUS SSLPSetCertificate(SslPolicy* policy, const char* alias) {
  static const char* fn = "SSLPSetCertificate";
  // The old pair is dropped before the lookup, so after any failure below the policy holds neither
  // certificate nor key. Clearing the pointers keeps the destructor from releasing them a second
  // time.
  X509_free(policy->certificate);
  policy->certificate = nullptr;
  keystoreKeyRelease(policy->privateKey);
  policy->privateKey = nullptr;
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
  // A lookup may fail after filling one of the two outputs, hence both are released on this path.
  // A certificate found without a key is accepted.
  if (!alias || keystoreGetCertificateAndKey(&cert, &key, alias) != 0 || !cert) {
    vltLog(1, "[===> %s: unable to find certificate with alias (%s)", fn, alias ? alias : "");
    X509_free(cert);
    keystoreKeyRelease(key);
    return SSL_STATUS_UNABLE_TO_FIND_CERTIFICATE;
  }
  if (VLTGetComplianceMode() == VLT_COMPLIANCE_SP800_52 && certIsSelfSigned(cert)) {
    vltLog(1, "[===> %s: SP800: does not accept self-signed certificates!", fn);
    X509_free(cert);
    keystoreKeyRelease(key);
    return SSL_STATUS_COMPLIANCE_CHECK_FAILED;
  }
  // Ownership of both references passes to the policy here.
  policy->certificate = cert;
  policy->privateKey = key;
  return 0;
}

SSL_STATUS SSLPEnableClientCertificateSupport(SslPolicy* policy, int required) {
  policy->clientCertVerificationMode = required ? 2 : 1;
  return 0;
}

SSL_STATUS SSLPSetClientCertificateSelector(SslPolicy* policy, ClientCertificateSelector cb, void* arg) {
  policy->selector = cb;
  policy->selectorArg = arg;
  return 0;
}

SSL_STATUS SSLPSetPolicyOID(SslPolicy* policy, const char* text) {
  // The 0 lets OpenSSL accept registered object names as well as dotted numbers. Parsing comes
  // before the old OID is freed, so bad text leaves the policy unchanged.
  ASN1_OBJECT* obj = text ? OBJ_txt2obj(text, 0) : nullptr;
  if (!obj) {
    vltLog(1, "[===> %s: invalid policy OID!", "SSLPSetPolicyOID");
    return SSL_STATUS_INVALID_POLICY_OID;
  }
  ASN1_OBJECT_free(policy->policyOid);
  policy->policyOid = obj;
  return 0;
}

// Changes one bit and keeps the others, so the flag setters can be called in any order.
static SSL_STATUS setFlag(SslPolicy* policy, int bit, int on) {
  if (on) policy->flags |= bit;
  else policy->flags &= ~bit;
  return 0;
}

SSL_STATUS SSLPSetClientRenegotiationPolicy(SslPolicy* p, int on) { return setFlag(p, SSLP_FLAG_CLIENT_RENEGOTIATION, on); }
SSL_STATUS SSLPSetServerRenegotiationPolicy(SslPolicy* p, int on) { return setFlag(p, SSLP_FLAG_SERVER_RENEGOTIATION, on); }
SSL_STATUS SSLPSetCertificatePolicyVerification(SslPolicy* p, int on) {
  return setFlag(p, SSLP_FLAG_CERT_POLICY_VERIFICATION, on);
}

SSL_STATUS SSLPSetCRLDownloadCb(SslPolicy* policy, CrlDownloadCallback cb) {
  policy->crlDownload = cb;
  return 0;
}

// Builds an independent policy or returns null. CA lists and the private key are shared by
// reference count, while the certificate and extra chain are duplicated. selectorArg is copied as
// a bare pointer, so what it points to must outlive the clones. After a failure ok stays false,
// later allocating steps are skipped, and the partial clone is destroyed at the end.
SslPolicy* SSLPClonePolicy(const SslPolicy* from) {
  if (!from) return nullptr;
  SslPolicy* p = SSLPCreate();
  if (!p) return nullptr;
  bool ok = copyList(from->trusted, p->trusted) && copyList(from->intermediates, p->intermediates);
  if (ok && from->certificate) ok = (p->certificate = X509_dup(from->certificate)) != nullptr;
  if (ok && from->privateKey) {
    ok = EVP_PKEY_up_ref(from->privateKey) == 1;
    // Stored only once the reference is held; otherwise destroying the clone would release a
    // reference it never took.
    if (ok) p->privateKey = from->privateKey;
  }
  p->protocolMask = from->protocolMask;
  p->ssl3Override = from->ssl3Override;
  p->tls10Override = from->tls10Override;
  p->suite = from->suite;
  p->revocationPolicy = from->revocationPolicy;
  p->selector = from->selector;
  p->selectorArg = from->selectorArg;
  p->clientCertVerificationMode = from->clientCertVerificationMode;
  p->flags = from->flags;
  p->crlDownload = from->crlDownload;
  for (size_t i = 0; ok && i < from->extraChain.size() && i < 10; ++i) {
    X509* c = X509_dup(from->extraChain[i]);
    if (!c) ok = false;
    else p->extraChain.push_back(c);
  }
  if (ok && !from->extraChain.empty())
    vltLog(3, "[===> %s: copy of extraChain of %d done.", "SSLPClonePolicy", static_cast<int>(p->extraChain.size()));
  if (ok && from->policyOid) ok = (p->policyOid = OBJ_dup(from->policyOid)) != nullptr;
  p->commonName = from->commonName;
  p->hasCommonName = from->hasCommonName;
  if (!ok) {
    SSLPDestroy(p);
    return nullptr;
  }
  return p;
}

// Compares identity, trust lists, cipher suite and protocol settings; the remaining fields take no
// part. Two null policies are not equal.
bool SSLPEqual(const SslPolicy* a, const SslPolicy* b) {
  if (!a || !b) return false;
  if (a->hasCommonName != b->hasCommonName || a->commonName != b->commonName) return false;
  // After this test both OIDs are present or both absent, so checking one pointer is enough before
  // OBJ_cmp.
  if ((a->policyOid == nullptr) != (b->policyOid == nullptr)) return false;
  if (a->policyOid && OBJ_cmp(a->policyOid, b->policyOid) != 0) return false;
  if ((a->certificate || b->certificate) && !certEqual(a->certificate, b->certificate)) return false;
  if ((a->privateKey || b->privateKey) && !certKeysEqual(a->privateKey, b->privateKey)) return false;
  return listsEqual(a->trusted, b->trusted) && listsEqual(a->intermediates, b->intermediates) &&
         a->suite == b->suite && a->protocolMask == b->protocolMask && a->ssl3Override == b->ssl3Override &&
         a->tls10Override == b->tls10Override;
}

SSL_STATUS SSLPBuildExtraCertChain(SslContext* context) {
  SslPolicy* p = context ? context->policy : nullptr;
  if (!p) return SSL_STATUS_INVALID_CONTEXT;
  // Emptied first so that repeated calls rebuild the chain instead of appending to it.
  freeList(p->extraChain);
  if (!p->certificate || (p->trusted.empty() && p->intermediates.empty())) return 0;
  // Walk up by issuer name through the policy's certificates.
  X509* current = p->certificate;
  for (int depth = 0; depth < 10; ++depth) {
    if (certIsSelfSigned(current)) break;
    X509* issuer = nullptr;
    // The first match wins, and trusted certificates are searched before intermediates.
    for (auto* list : {&p->trusted, &p->intermediates})
      for (X509* c : *list)
        if (!issuer && X509_check_issued(c, current) == X509_V_OK) issuer = c;
    if (!issuer) break;
    X509* copy = X509_dup(issuer);
    if (!copy) return SSL_STATUS_OUT_OF_MEMORY;
    p->extraChain.push_back(copy);
    current = issuer;
  }
  return 0;
}
