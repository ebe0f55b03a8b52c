#pragma once
// Revocation of a verified peer chain: a stapled OCSP response (leaf only),
// a cached CRL, the OCSP responder of the certificate's AIA, and a CRL
// downloaded from its distribution points, in that order. The revocation
// policy (0..4) says how much a missing answer counts.

#include <openssl/ocsp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "crypto/tls/ssl_context.h"

SSL_STATUS checkCertificateChainRevocation(SslContext* context, X509** chain, int count);
SSL_STATUS ocspStaplingLeafCheck(SslContext* context, X509** chain, int count);
int crlValid(X509_CRL* crl, X509_STORE* store, X509* cert);
SSL_STATUS ocspCheckByAia(SslContext* context, X509* cert, X509* issuer);
X509_CRL* crlGetRemote(SslContext* context, X509* cert);
SSL_STATUS ocspRespCheck(SslContext* context, OCSP_RESPONSE* response, X509* cert, X509* issuer);
SSL_STATUS ocspRespVerify(SslContext* context, OCSP_RESPONSE* response, OCSP_REQUEST* request);
int ocspRespValid(OCSP_RESPONSE* response, X509* cert, X509* issuer);
// Sends the request to url (http or https) and answers the response or null.
OCSP_RESPONSE* ocspProcessResponder(OCSP_REQUEST* request, const char* url, int timeoutSeconds);
const char* revocationReasonName(int code);

// OpenSSL's status callback; arg is the connection context.
int ocsp_resp_cb(SSL* ssl, void* arg);
// 0 response attached, 2 fatal, 3 no response.
int ocspRespServerCB(SSL* ssl);
void ocspStaplingCacheRelease();
