#pragma once
// The keystore: client certificates and their private keys, either from the
// keychain's identities (platform::IdentityStore) or, when the library was
// started with a PKCS#11 function list, from the card, which then does every
// private-key operation. Certificates are named by their SHA-1 thumbprint
// (40 upper-case hexadecimal digits).

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <vector>

// Keystore status codes.
enum : int {
  KS_OK = 0,
  KS_NO_MEMORY = 1,
  KS_BUFFER_TOO_SMALL = 2,
  KS_NO_SUCH_CERTIFICATE = 3,
  KS_NOT_INITIALISED = 6,
  KS_ROOTS_NO_MEMORY = 7,
  KS_NOT_IN_KEYCHAIN = 9,
  KS_PIN_FAILED = 10,
  KS_CARD_CERT_NOT_LOADED = 11,
  KS_KEYCHAIN_READ_FAILED = 12,
  KS_CARD_ERROR = 18,
  KS_CARD_METHODS_FAILED = 21,
};

constexpr size_t kKeystoreHandleSize = 41;  // 40 digits and a NUL
constexpr int kCardCacheMax = 20;

int Keystore_initialiseWithPKCS11Table(const void* functionList);
void Keystore_shutdown();
bool keystoreCardMode();

int keystoreEnumCerts(int kind, size_t* size, char* buffer);
// A new reference, or null.
X509* keystoreCertificateByHandle(int kind, const char* handle);
int keystoreGetCertInfo(int kind, const char* handle, int tag, size_t* length, void* buffer);
// Keychain mode: a new X509 reference; card mode: a malloc'ed block of the
// DER length (4 bytes, host order) and the DER bytes.
void* keystoreGetUnderlyingCertificate(const char* handle);
void keystoreFreeUnderlyingCertificate(void* cert);
int keystoreGetCertificateAndKey(X509** cert, EVP_PKEY** key, const char* handle);
void keystoreKeyReference(EVP_PKEY* key);
void keystoreKeyRelease(EVP_PKEY* key);
// Replaces both lists (new references); card mode leaves them as they are.
int keystoreGetRootLists(std::vector<X509*>& trusted, std::vector<X509*>& intermediates, int count,
                         const char* const* handles);

// Card mode internals, also used by the tests.
int p11Keystore_initialiseWithTable(const void* functionList);
void p11Keystore_shutdown();
int p11EnumCerts(int kind, size_t* size, char* buffer);
int p11LoadPrivateCertificate(X509** cert, EVP_PKEY** key, const char* handle);
void* p11GetUnderlyingCertificate(const char* handle);
X509* p11CertificateByHandle(const char* handle);

// The PIN login of the last signature on this thread: 0, or the PKCS#11
// result that ended it (wrong or locked PIN), so a failed handshake can say so.
unsigned long keystoreTakeLastLoginFailure();

// Loads a PKCS#11 module with dlopen and asks it for its function list.
// Returns the list (owned by the module) or null; *handle gets the module.
const void* p11LoadModule(const char* path, void** handle);
void p11UnloadModule(void* handle);
