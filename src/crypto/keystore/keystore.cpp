/*
 * Lists, finds and hands out client certificates and their keys, from a keychain cache or by
 * passing calls to the p11 functions. Keystore_initialiseWithPKCS11Table must come first and picks
 * the mode: a null table fills the cache, any other starts card mode. Listing and lookup by handle
 * then use the cache, while keystoreGetCertificateAndKey reads the identity store again because
 * the cache holds no keys. In keychain mode callers get their own X509 references, so the cache
 * can be released at shutdown without affecting them.
 */
#include "crypto/keystore/keystore.h"

#include <openssl/err.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "crypto/vlt/cert_helpers.h"
#include "crypto/vlt/vlt.h"
#include "platform/identity_store.h"

namespace {

// The entry owns one reference to cert but has no destructor, so whoever discards an entry must
// call X509_free.
struct KeychainEntry {
  char handle[kKeystoreHandleSize];
  X509* cert;
};

// Exists from a successful initialise until shutdown. In this code it guards the reference
// counting of keys, not the keychain cache.
std::recursive_mutex* g_keystoreLock = nullptr;
bool g_cardMode = false;
std::vector<KeychainEntry>* g_keychain = nullptr;

void releaseKeychain() {
  if (!g_keychain) return;
  for (auto& e : *g_keychain) X509_free(e.cert);
  delete g_keychain;
  g_keychain = nullptr;
}

X509* decodeDer(const std::vector<uint8_t>& der) {
  // d2i_X509 moves the pointer it is given, so it gets a local one. The result is null for bytes
  // that do not parse, and otherwise belongs to the caller.
  const unsigned char* p = der.data();
  return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

// The keychain's identities that are good for smart-card logon as client
// certificates.
int fillKeychainCache() {
  auto* cache = new (std::nothrow) std::vector<KeychainEntry>;
  if (!cache) return KS_NO_MEMORY;
  platform::IdentityStore store;
  std::vector<platform::IdentityRecord> records;
  store.copyIdentities(records, false);  // none found is an empty keychain
  for (const auto& r : records) {
    KeychainEntry e{};
    X509* cert = decodeDer(r.certificateDer);
    // One identity that cannot be read fails the whole fill, and the references gathered so far
    // are released. X509_free accepts the null left by a failed decode.
    if (!cert || certThumbprint(r.certificateDer.data(), r.certificateDer.size(), e.handle) != 0) {
      X509_free(cert);
      for (auto& c : *cache) X509_free(c.cert);
      delete cache;
      // Removes the decode errors from OpenSSL's per-thread queue, where a later, unrelated call
      // could take them for its own.
      ERR_clear_error();
      return KS_KEYCHAIN_READ_FAILED;
    }
    if (!certGoodForSmartCardLogon(cert, CERT_TYPE_CLIENT)) {
      X509_free(cert);
      continue;
    }
    e.cert = cert;
    cache->push_back(e);
  }
  // Published only when complete, so a failed fill never leaves a partial cache visible.
  g_keychain = cache;
  return KS_OK;
}

}  // namespace

int Keystore_initialiseWithPKCS11Table(const void* functionList) {
  static const char* fn = "Keystore_initialiseWithPKCS11Table";
  vltLog(3, "%s: enter with table %p", fn, functionList);
  // A repeated initialise keeps the existing lock. If the start fails after this point, the lock
  // is deleted again, which brings back the state before initialise.
  if (!g_keystoreLock && !vltCreateRecursiveMutex(g_keystoreLock)) {
    vltLog(1, "[===> %s: can't create mutex. Initialise failed!", fn);
    return KS_NO_MEMORY;
  }
  g_cardMode = false;
  if (!functionList) {
    int rc = fillKeychainCache();
    if (rc) {
      delete g_keystoreLock;
      g_keystoreLock = nullptr;
    }
    return rc;
  }
  int rc = p11Keystore_initialiseWithTable(functionList);
  if (rc) {
    delete g_keystoreLock;
    g_keystoreLock = nullptr;
    return rc;
  }
  vltLog(3, "[===> %s: P11 will be available", fn);
  g_cardMode = true;
  return KS_OK;
}

void Keystore_shutdown() {
  // The mode decides what has to be released, so it must be read before the flag is cleared.
  if (g_cardMode) p11Keystore_shutdown();
  else releaseKeychain();
  g_cardMode = false;
  delete g_keystoreLock;
  g_keystoreLock = nullptr;
}

bool keystoreCardMode() { return g_cardMode; }

// Writes the handles one after another, each with its NUL, and one more NUL to end the list.
// Callers ask for the size with a null buffer first and then call again.
int keystoreEnumCerts(int kind, size_t* size, char* buffer) {
  static const char* fn = "keystoreEnumCerts";
  if (!size) return KS_NO_MEMORY;
  if (g_cardMode) {
    vltLog(3, "[===> %s: P11 is available. Enumerating from the card...", fn);
    return p11EnumCerts(kind, size, buffer);
  }
  vltLog(3, "[===> %s: P11 is not available. Enumerating from iOS store...", fn);
  size_t count = g_keychain ? g_keychain->size() : 0;
  // Two certificates need 41 * 2 + 1 = 83 bytes; an empty keychain needs 1, for the closing NUL
  // alone.
  size_t need = kKeystoreHandleSize * count + 1;
  if (!buffer) {
    *size = need;
    return KS_OK;
  }
  if (*size < need) {
    *size = need;
    return KS_BUFFER_TOO_SMALL;
  }
  char* out = buffer;
  for (size_t i = 0; i < count; ++i, out += kKeystoreHandleSize) memcpy(out, (*g_keychain)[i].handle, kKeystoreHandleSize);
  *out = 0;
  *size = need;
  return KS_OK;
}

X509* keystoreCertificateByHandle(int, const char* handle) {
  if (!handle) return nullptr;
  if (g_cardMode) return p11CertificateByHandle(handle);
  if (!g_keychain) return nullptr;
  // The comparison is exact, so a handle with lower-case digits finds nothing. The reference is
  // taken before returning, and the caller must free it.
  for (auto& e : *g_keychain)
    if (strcmp(e.handle, handle) == 0 && X509_up_ref(e.cert)) return e.cert;
  return nullptr;
}

int keystoreGetCertInfo(int kind, const char* handle, int tag, size_t* length, void* buffer) {
  X509* cert = keystoreCertificateByHandle(kind, handle);
  if (!cert) return KS_NO_SUCH_CERTIFICATE;
  int rc = certInformation(cert, tag, length, buffer);
  X509_free(cert);
  return rc;
}

void* keystoreGetUnderlyingCertificate(const char* handle) {
  if (g_cardMode) return p11GetUnderlyingCertificate(handle);
  return keystoreCertificateByHandle(0, handle);
}

// The pointer's type follows the mode it was obtained in, so it must be freed before a shutdown or
// a new initialise changes that mode.
void keystoreFreeUnderlyingCertificate(void* cert) {
  if (!cert) return;
  if (g_cardMode) free(cert);
  else X509_free(static_cast<X509*>(cert));
}

int keystoreGetCertificateAndKey(X509** cert, EVP_PKEY** key, const char* handle) {
  if (!VLTIsInitialised()) return KS_NOT_INITIALISED;
  if (!cert || !key || !handle) return KS_NO_MEMORY;
  *cert = nullptr;
  *key = nullptr;
  if (g_cardMode) return p11LoadPrivateCertificate(cert, key, handle);
  platform::IdentityStore store;
  std::vector<platform::IdentityRecord> records;
  store.copyIdentities(records, true);
  for (const auto& r : records) {
    // Handles are matched by computing each identity's thumbprint again, so this also finds
    // identities that the cache filter left out.
    char thumb[kKeystoreHandleSize];
    if (certThumbprint(r.certificateDer.data(), r.certificateDer.size(), thumb) != 0 || strcmp(thumb, handle) != 0)
      continue;
    X509* c = decodeDer(r.certificateDer);
    // A matching certificate that does not decode ends the search, and the caller gets
    // KS_NOT_IN_KEYCHAIN.
    if (!c) break;
    const unsigned char* p = r.privateKeyDer.data();
    // Identities whose key cannot be read give the certificate without a key.
    EVP_PKEY* k = r.privateKeyDer.empty() ? nullptr : d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(r.privateKeyDer.size()));
    // A key that failed to parse leaves errors in OpenSSL's queue although this call still
    // succeeds with a null key. Callers have to check the key as well as the return code.
    ERR_clear_error();
    *cert = c;
    *key = k;
    return KS_OK;
  }
  return KS_NOT_IN_KEYCHAIN;
}

void keystoreKeyReference(EVP_PKEY* key) {
  if (!key) return;
  // Requires a lock, so this may be called only between a successful initialise and shutdown.
  std::lock_guard<std::recursive_mutex> lock(*g_keystoreLock);
  EVP_PKEY_up_ref(key);
}

void keystoreKeyRelease(EVP_PKEY* key) {
  if (!key) return;
  // A key may be released after shutdown has deleted the lock; its reference is then dropped
  // without locking.
  if (!g_keystoreLock) {
    EVP_PKEY_free(key);
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(*g_keystoreLock);
  EVP_PKEY_free(key);
}

// Collects both lists aside and replaces the caller's only at the end, so on an error return they
// are unchanged. Given handles choose the trusted certificates; without them, all cached ones are
// taken. Handles that match nothing are skipped.
int keystoreGetRootLists(std::vector<X509*>& trusted, std::vector<X509*>& intermediates, int count,
                         const char* const* handles) {
  if (g_cardMode) return KS_OK;
  std::vector<X509*> newTrusted, newIntermediates;
  auto drop = [](std::vector<X509*>& v) {
    for (X509* c : v) X509_free(c);
    v.clear();
  };
  try {
    platform::IdentityStore store;
    std::vector<platform::IdentityRecord> records;
    store.copyIdentities(records, false);
    for (const auto& r : records)
      for (const auto& der : r.chainDer)
        if (X509* c = decodeDer(der)) newIntermediates.push_back(c);
    ERR_clear_error();
    if (count > 0 && handles) {
      for (int i = 0; i < count; ++i)
        if (X509* c = keystoreCertificateByHandle(2, handles[i])) newTrusted.push_back(c);
    } else {
      size_t size = 0;
      if (keystoreEnumCerts(2, &size, nullptr) != KS_OK) {
        drop(newIntermediates);
        return KS_CARD_CERT_NOT_LOADED;
      }
      std::string list(size, '\0');
      if (keystoreEnumCerts(2, &size, list.data()) != KS_OK) {
        drop(newIntermediates);
        return KS_CARD_CERT_NOT_LOADED;
      }
      // Steps from handle to handle until the closing NUL. With two entries, offsets 0 and 41 are
      // read and the loop stops at 82.
      for (size_t off = 0; off < size && list[off]; off += kKeystoreHandleSize)
        if (X509* c = keystoreCertificateByHandle(2, list.c_str() + off)) newTrusted.push_back(c);
    }
  } catch (const std::bad_alloc&) {
    drop(newTrusted);
    drop(newIntermediates);
    return KS_ROOTS_NO_MEMORY;
  }
  // Frees the references the caller's vectors held, so they must own their certificates, and
  // pointers copied out of them earlier may no longer be valid.
  drop(trusted);
  drop(intermediates);
  trusted = std::move(newTrusted);
  intermediates = std::move(newIntermediates);
  return KS_OK;
}
