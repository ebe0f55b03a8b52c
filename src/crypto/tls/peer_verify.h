#pragma once
// Peer verification installed on every OpenSSL context: the chain a peer
// sends is completed with the host's trust store, rebuilt from the policy's
// trusted and intermediate certificates, checked link by link (names, RSA
// signatures, dates, basic constraints, path length, key usages, key length,
// critical extensions, AIA), against the compliance mode and for revocation,
// verified by OpenSSL against the one anchor found, optionally checked
// against certificate policies, and matched against the expected host name.

#include <openssl/x509.h>

#include <vector>

#include "crypto/tls/ssl_context.h"

int verifyPeerIdentityCallback(X509_STORE_CTX* storeCtx, void* arg);
SSL_STATUS validateCertificate(SslContext* context, X509_STORE_CTX* storeCtx);
SSL_STATUS verifyReceivedCertificate(SslContext* context, X509* leaf, STACK_OF(X509)* sent);
// Short form for a resumed session: dates, revocation and the name.
SSL_STATUS verifyReceivedCertificateLight(SslContext* context, X509** chain, int count);
SSL_STATUS checkCertificateCommonName(SslContext* context, X509* leaf);
// 0 match, 59 no match, 9 out of memory.
SSL_STATUS compareCommonName(const char* received, const char* expected);
SSL_STATUS compareCommonNameInternal(const char* received, const char* expected);
SSL_STATUS recordVerifyError(SslContext* context, X509_STORE_CTX* storeCtx);

// Usage codes of checkCertificateUsage.
enum : int {
  USAGE_OK = 0, USAGE_EKU = 1, USAGE_KEY_USAGE = 2, USAGE_BASIC_CONSTRAINTS = 3, USAGE_PATH_LENGTH = 4,
  USAGE_KEY_LENGTH = 5, USAGE_NETSCAPE = 6, USAGE_CRITICAL_EXTENSION = 7, USAGE_UNREADABLE = 8, USAGE_POLICY = 9,
};
int checkCertificateUsage(const SslPolicy* policy, X509* cert, int type, int position, char* oidText = nullptr,
                          size_t oidCapacity = 0);
// 0 or 114.
SSL_STATUS CheckCertSatisfiesCurrentMode(X509* cert, int type);
// 0, 7 (dotted OID in out) or 8.
int getCertificateUnrecognisedCriticalExtensionOID(X509* cert, int policyVerification, char* out, size_t capacity);
int checkCertificateAIA(X509* cert, int type, int position);
int checkCertificateRevocationInfo(X509* cert, int type, int clientSide, int position);
// Whether a chain from cert reaches a CA of that name through the policy's
// intermediates: 0, 61 or 88.
SSL_STATUS buildChainWithCAName(SslContext* context, X509* cert, X509_NAME* caName);

// Pins the leaf's key under its common name in "certificatePinningFile"
// (Library, 0600) on first sight; on a client context a later leaf of that
// name with another key fails with 86 (category 19). Other oddities, and
// client certificates seen by a server context, are logged and pass.
SSL_STATUS ios_verifyLeafCertificatePinStatus(SslContext* context, const unsigned char* der, int length);
