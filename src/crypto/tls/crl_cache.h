#pragma once
// The CRL cache: one PEM file per issuer, "crls/%08lx.r0" under the
// Documents folder (named by the issuer-name hash, so OpenSSL's hashed
// directory lookup finds it), the lookup store over it and the download of
// missing CRLs through the policy's callback.

#include <openssl/x509.h>

#include <cstdio>
#include <string>

#include "crypto/tls/ssl_context.h"

// A store of the chain's issuer certificates with a hashed-directory lookup
// over the CRL directory. Null for an empty chain or out of memory.
X509_STORE* crlCreateStore(X509** chain, int count);
// The cached CRL of the certificate's issuer (a new reference), or null.
X509_CRL* crlLookupCached(X509_STORE* store, X509* cert);
int crlAddToCache(X509_CRL* crl);
int crlRemoveFromCache(X509_CRL* crl);
// The cache file of an issuer name: <dir>/<hash>.r0.
std::string crlCachePath(X509_NAME* issuer);
// Copy (malloc) of the n-th URI among the full names of all points, or null.
char* crlDistributionPointUri(STACK_OF(DIST_POINT)* points, int n);
// Parsed CRL from the policy's callback, or null.
X509_CRL* crlDownload(SslContext* context, const char* uri);
// A temporary file in the CRL directory made with mkstemp; *path gets its name.
FILE* getTempFile(std::string* path);
// A CRL download callback over HTTP (libcurl, bounded in time and size); other
// schemes (LDAP) succeed without writing anything.
int crlDownloadOverHttp(const char* uri, FILE* file);
