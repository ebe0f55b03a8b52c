#pragma once
// Peer verification installed on every OpenSSL context: the chain a peer
// sends is rebuilt against the policy's and the host's trust anchors, checked
// link by link and by date, verified by OpenSSL against the one anchor, and
// matched against the expected host name.

#include <openssl/x509.h>

#include "crypto/tls/ssl_context.h"

int verifyPeerIdentityCallback(X509_STORE_CTX* storeCtx, void* arg);
SSL_STATUS validateCertificate(SslContext* context, X509_STORE_CTX* storeCtx);
// Short form for a resumed session: dates of the stored chain and the name.
SSL_STATUS verifyReceivedCertificateLight(SslContext* context, X509** chain, int count);
SSL_STATUS checkCertificateCommonName(SslContext* context, X509* leaf);
// 0 match, 59 no match, 9 out of memory.
SSL_STATUS compareCommonName(const char* received, const char* expected);
SSL_STATUS recordVerifyError(SslContext* context, X509_STORE_CTX* storeCtx);
