/*
 * Defines the settings record for a TLS connection and the functions that manage it. A policy is
 * made by SSLPCreate or SSLPClonePolicy, changed through the setters, and released with
 * SSLPDestroy. Fields are public, but the setters hold the range and compliance checks, so direct
 * writes bypass them.
 */
#pragma once
// A policy: everything decided about a connection before it starts. Contexts
// keep clones; the session cache keeps clones of its own.

#include <openssl/x509.h>

#include <cstdio>
#include <string>
#include <vector>

#include "crypto/tls/ssl_status.h"

struct SslContext;

// Bits that are combined into protocolMask; all five together give 0x1F, the largest mask the
// setter takes.
enum : int {
  SSL_PROTOCOL_SSL3 = 0x01,
  SSL_PROTOCOL_TLS10 = 0x02,
  SSL_PROTOCOL_TLS11 = 0x04,
  SSL_PROTOCOL_TLS12 = 0x08,  // also allows TLS 1.3 where OpenSSL offers it
  SSL_PROTOCOL_DTLS = 0x10,   // DTLS 1.0 and 1.2
};

// Alternatives, not bits: a policy holds exactly one of these.
enum : int { SSL_CS_ALL = 0, SSL_CS_GOV = 1, SSL_CS_COM = 2 };

enum : int {
  SSLP_FLAG_CLIENT_RENEGOTIATION = 0x1,
  SSLP_FLAG_SERVER_RENEGOTIATION = 0x8,
  SSLP_FLAG_CERT_POLICY_VERIFICATION = 0x40,
};

using SSLcert = const char*;
using ClientCertificateSelector = SSL_STATUS (*)(SslContext* context, SSLcert* handles, int count,
                                                 SSLcert* selected, void* userData);
// (URI, open file to write the CRL into) -> 0 on success.
using CrlDownloadCallback = int (*)(const char* uri, FILE* file);

// Owns the X509, key and OID pointers it holds, including those in the vectors; the selector
// argument stays the caller's.
struct SslPolicy {
  int protocolMask = 0;
  int ssl3Override = 0;
  int tls10Override = 0;
  int suite = SSL_CS_ALL;
  // SSLPCreate replaces this with 3 in SP 800-52 mode, where only 3 and 4 can be set.
  int revocationPolicy = 2;
  std::string commonName;
  // Tells an empty name apart from no name at all.
  bool hasCommonName = false;
  ClientCertificateSelector selector = nullptr;
  void* selectorArg = nullptr;
  // 0 until SSLPEnableClientCertificateSupport runs, then 2 if a certificate is required and 1 if
  // not.
  int clientCertVerificationMode = 0;
  X509* certificate = nullptr;
  EVP_PKEY* privateKey = nullptr;
  int selectionState = 0;
  std::vector<X509*> trusted;
  std::vector<X509*> intermediates;
  std::vector<X509*> extraChain;  // at most 10
  ASN1_OBJECT* policyOid = nullptr;
  int flags = 0;
  CrlDownloadCallback crlDownload = nullptr;

  SslPolicy() = default;
  ~SslPolicy();
  // A member-wise copy would make two destructors free the same pointers; SSLPClonePolicy takes
  // proper references instead.
  SslPolicy(const SslPolicy&) = delete;
  SslPolicy& operator=(const SslPolicy&) = delete;
};

SslPolicy* SSLPCreate();
void SSLPDestroy(SslPolicy* policy);
SSL_STATUS SSLPSetSslProtocolVersion(SslPolicy* policy, int mask);
SSL_STATUS SSLPSetOverrideEnableProtocolVersion(SslPolicy* policy, int which, int value);
SSL_STATUS SSLPSetCipherSuites(SslPolicy* policy, const char* name);
SSL_STATUS SSLPSetRevocationPolicy(SslPolicy* policy, int value);
SSL_STATUS SSLPSetCommonName(SslPolicy* policy, const char* name);
SSL_STATUS SSLPSetEmailAddressVerification(SslPolicy* policy, int setting);
SSL_STATUS SSLPSetRootCAs(SslPolicy* policy, int count, const SSLcert* names);
SSL_STATUS SSLPSetCertificate(SslPolicy* policy, const char* alias);
SSL_STATUS SSLPEnableClientCertificateSupport(SslPolicy* policy, int required);
SSL_STATUS SSLPSetClientCertificateSelector(SslPolicy* policy, ClientCertificateSelector cb, void* arg);
SSL_STATUS SSLPSetPolicyOID(SslPolicy* policy, const char* text);
SSL_STATUS SSLPSetClientRenegotiationPolicy(SslPolicy* policy, int on);
SSL_STATUS SSLPSetServerRenegotiationPolicy(SslPolicy* policy, int on);
SSL_STATUS SSLPSetCertificatePolicyVerification(SslPolicy* policy, int on);
SSL_STATUS SSLPSetCRLDownloadCb(SslPolicy* policy, CrlDownloadCallback cb);
// The caller owns the result and passes it to SSLPDestroy; null means a null argument or a failed
// copy.
SslPolicy* SSLPClonePolicy(const SslPolicy* policy);
bool SSLPEqual(const SslPolicy* a, const SslPolicy* b);
SSL_STATUS SSLPBuildExtraCertChain(SslContext* context);
