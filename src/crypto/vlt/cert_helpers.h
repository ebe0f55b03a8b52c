#pragma once
// Small X.509 helpers shared by peer verification, revocation, the keystore
// and the policy objects.

#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>

// Certificate type: 0 client, 1 server/end entity, 2 chain top or self-signed
// CA, 4 intermediate CA (3 unused).
enum : int { CERT_TYPE_CLIENT = 0, CERT_TYPE_SERVER = 1, CERT_TYPE_ROOT = 2, CERT_TYPE_INTERMEDIATE = 4 };

struct CertTime {
  int year = 0;  // since 1900
  int month = 0;  // 0..11
  int day = 0;
  int hour = 0;
  int minute = 0;
};

// 1 when absent (*value null, *critical -1) or decoded; 0 when undecodable or repeated.
int certReadExtension(X509* cert, int nid, void** value, int* critical);
int certNotBefore(X509* cert, CertTime* out);
int certNotAfter(X509* cert, CertTime* out);
int certParseAsn1Time(const ASN1_TIME* t, CertTime* out);
int certCompareTime(const CertTime& a, const CertTime& b);
CertTime certNowUtc();
// >0 after notAfter, <0 before notBefore or unreadable, 0 inside.
int certValidityNow(X509* cert);

// Name types 0..15: low three bits 0 whole name, 1 CN, 2 C, 3 ST, 4 L, 5 O,
// 6 OU, 7 e-mail; 8..15 the same of the issuer. Result: malloc'ed, or null.
char* certNameText(X509* cert, int nameType);
int certNameIntoBuffer(X509* cert, int nameType, char* buffer, size_t* length);
// For messages: CN, else the whole name. malloc'ed or null.
char* certSubjectName(X509* cert);
char* certIssuerName(X509* cert);

using CertNameVisitor = int (*)(const char* name, void* userData);
int testCertificateNames(X509* cert, CertNameVisitor visitor, void* userData);

int certSerialText(X509* cert, char* buffer, size_t* length);
int certUserPrincipalName(X509* cert, char* buffer, size_t* length);

int certCheckBasicConstraints(X509* cert, int type);
int certPathLengthValue(X509* cert, int* value);
int certCheckKeyUsage(X509* cert, int type);
int checkCertificateEnhancedKeyUsage(X509* cert, int type);
int certClientAuthFlag(X509* cert, int* flag, int strict);
int certCheckNetscapeType(X509* cert, int type);
int certKeyLength(X509* cert);
int certBasicUsageCode(X509* cert, int type, int position);
int certGoodForSmartCardLogon(X509* cert, int type);

int certIsSelfSigned(X509* cert);
int certEqual(X509* a, X509* b);
int certKeysEqual(EVP_PKEY* a, EVP_PKEY* b);
int certIssuedByName(X509* cert, X509_NAME* name);

// Information tags 0..21 for the keystore. Status 0, 1, 2, 4 or 19.
int certInformation(X509* cert, int tag, size_t* length, void* buffer);

void certHexText(const unsigned char* bytes, size_t count, char* out);
int certSha1(const unsigned char* bytes, size_t length, unsigned char* digest, unsigned int* digestLength);
// out must hold 41 characters.
int certThumbprint(const unsigned char* bytes, size_t length, char* out);
