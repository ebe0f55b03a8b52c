// Card keys through PKCS#11. OpenSSL never sees a card's private key: the
// keys handed to it carry only the public half and methods that ask the card
// to sign.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include <dlfcn.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/rsa.h>
#include <p11-kit/pkcs11.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "base/secure.h"
#include "crypto/keystore/keystore.h"
#include "crypto/vlt/cert_helpers.h"
#include "crypto/vlt/vlt.h"

namespace {

// An entry owns one reference on cert but has no destructor, and moving it just copies the bare
// pointer. Cached references are given up in clearCardCache, so an entry must not be dropped from
// the cache in another way.
struct CardEntry {
  // The CKA_ID read along with the certificate, empty if the card gave none or one longer than 128
  // bytes. p11_sign searches for the private key under the same ID, which is what pairs a
  // certificate with its key.
  std::vector<unsigned char> id;
  char handle[kKeystoreHandleSize] = {};
  std::vector<unsigned char> der;
  X509* cert = nullptr;
};

// What a card key keeps: the object ID of its private key on the card.
struct CardKeyRef {
  // A copy and not a pointer into the cache, so the key can still sign after a new enumeration has
  // cleared the entry it came from.
  std::vector<unsigned char> id;
  std::string handle;
};

// Null means the card is not ready. It is set once C_Initialize has succeeded and reset at
// shutdown, so a card key that OpenSSL still holds then gets -1 from p11_sign and no call reaches
// the module.
CK_FUNCTION_LIST* g_p11 = nullptr;
// Held while a session is open and while the cache is searched or refilled. C_Initialize is called
// with null arguments, which under PKCS#11 promises that threads won't enter the module at the
// same time; signing and enumeration keep that promise through this lock.
std::recursive_mutex* g_cardLock = nullptr;
std::vector<CardEntry>* g_cardCache = nullptr;
// Ex-data slots belong to the whole process. They survive shutdown, so a later initialisation
// reuses them and the references in older keys are still found.
int g_rsaIndex = -1;
int g_ecIndex = -1;
// Both method tables also stay allocated after shutdown, because key objects point to them for as
// long as they live.
RSA_METHOD* g_rsaMethod = nullptr;
EC_KEY_METHOD* g_ecMethod = nullptr;
// Kept per thread because OpenSSL's signing callbacks can only report failure, not the PKCS#11
// reason. The thread that ran the signature must be the one that asks for it.
thread_local unsigned long t_lastLoginFailure = 0;

// Tries with a wrong PIN before the login gives up, so that a callback that
// keeps answering the same wrong PIN cannot keep the card busy for ever.
constexpr int kMaxPinAttempts = 5;

// Registered with both ex-data indices, so OpenSSL calls it when it frees an RSA or EC_KEY.
// Objects that never had a card reference bring a null pointer, on which delete does nothing.
void freeKeyRef(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<CardKeyRef*>(ptr); }

// Drops the cache's own references only. Certificates handed out earlier carry their own reference
// from X509_up_ref and stay valid.
void clearCardCache() {
  if (!g_cardCache) return;
  for (auto& e : *g_cardCache) X509_free(e.cert);
  g_cardCache->clear();
}

// Opens a read-only session on the first slot that has a token in it; further slots are ignored.
// The caller must hold g_cardLock, have g_p11 set, and close the session itself when the result is
// CKR_OK.
CK_RV internal_OpenSession(CK_SESSION_HANDLE* session) {
  static const char* fn = "internal_OpenSession";
  vltLog(3, "[===> %s: enter", fn);
  CK_ULONG count = 0;
  CK_RV rv = g_p11->C_GetSlotList(CK_TRUE, nullptr, &count);
  if (rv == CKR_OK && count == 0) rv = CKR_TOKEN_NOT_PRESENT;
  // At least one element, so that data() is not null: a null list would turn the second
  // C_GetSlotList into another size query.
  std::vector<CK_SLOT_ID> slots(count ? count : 1);
  if (rv == CKR_OK) rv = g_p11->C_GetSlotList(CK_TRUE, slots.data(), &count);
  vltLog(3, "[===> %s: returns %d slot(s)", fn, static_cast<int>(count));
  // Tested again because the card can be pulled out between the two calls, and slots[0] would then
  // be no real slot.
  if (rv == CKR_OK && count == 0) rv = CKR_TOKEN_NOT_PRESENT;
  if (rv == CKR_OK) rv = g_p11->C_OpenSession(slots[0], CKF_SERIAL_SESSION, nullptr, nullptr, session);
  if (rv != CKR_OK) vltLog(1, "[===> %s: could not open session! rv=%lX", fn, rv);
  vltLog(3, "[===> %s: returns = %lX", fn, rv);
  return rv;
}

// Asks the password callback for a PIN until the card accepts it, fails for another reason than a
// wrong PIN, or kMaxPinAttempts is reached. With the limit of 5, attempt runs from 0 to 4, so a
// callback repeating one wrong PIN causes five C_Login calls at most, fewer if the card locks
// first.
CK_RV internal_Login(CK_SESSION_HANDLE session) {
  static const char* fn = "internal_Login";
  vltLog(3, "[===> %s: enter", fn);
  if (!g_p11) return 400;
  CK_RV rv = CKR_OK;
  for (int attempt = 0;; ++attempt) {
    char* pin = nullptr;
    if (keystoreCallPasswordCb(&pin) != 0) {
      vltLog(1, "[===> %s: password callback returned an error!", fn);
      return 84;
    }
    // No PIN counts as success, not failure: p11_sign goes on without a login and leaves it to the
    // card whether the private key can be found and used.
    if (!pin) {
      vltLog(2, "[===> %s: no password entered, login not performed", fn);
      return CKR_OK;
    }
    size_t n = strlen(pin);
    rv = g_p11->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin), n);
    // The callback hands over ownership of a malloc'ed string. It is wiped before free, since
    // freed memory keeps its old contents, and n was taken earlier because strlen would no longer
    // work on it.
    base::secureWipe(pin, n);
    free(pin);
    // PKCS#11 shares the login state among all sessions of an application, so an earlier login
    // serves this session as well.
    if (rv == CKR_USER_ALREADY_LOGGED_IN) rv = CKR_OK;
    if (rv != CKR_PIN_INCORRECT) break;
    vltLog(1, "[===> %s: PIN incorrect, trying again...", fn);
    if (attempt + 1 >= kMaxPinAttempts) {
      vltLog(1, "[===> %s: PIN incorrect %d times, giving up", fn, kMaxPinAttempts);
      break;
    }
  }
  if (rv == CKR_PIN_LOCKED) vltLog(1, "[===> %s: PIN locked!", fn);
  vltLog(3, "[===> %s: returned rv=0x%lx", fn, rv);
  return rv;
}

// Asks the card to sign; the signature length or -1.
int p11_sign(CK_MECHANISM_TYPE mechanism, const CardKeyRef& ref, const unsigned char* data, size_t length,
             unsigned char* out, size_t capacity) {
  static const char* fn = "p11_sign";
  if (!g_p11 || !g_cardLock) return -1;
  // Keeps the whole sequence of open, login, search, sign and close together, so no other
  // signature or enumeration gets in between. A password callback that comes back into the
  // keystore on the same thread doesn't block, as the mutex is recursive.
  std::lock_guard<std::recursive_mutex> lock(*g_cardLock);
  vltLog(3, "[===> %s: asks the card to sign %d bytes", fn, static_cast<int>(length));
  CK_SESSION_HANDLE session = 0;
  if (internal_OpenSession(&session) != CKR_OK) return -1;
  int answer = -1;
  CK_RV login = internal_Login(session);
  // Only the PIN results from CKR_PIN_INCORRECT (0xA0, 160) to CKR_PIN_LOCKED (0xA4, 164) are
  // remembered. An expired PIN (0xA3) is stored; the 84 returned after a callback error lies below
  // the range and stores 0, as does a successful login, which wipes an older failure.
  t_lastLoginFailure = login >= CKR_PIN_INCORRECT && login <= CKR_PIN_LOCKED ? login : 0;
  if (login == CKR_OK) {
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls},
                           {CKA_ID, const_cast<unsigned char*>(ref.id.data()), ref.id.size()}};
    CK_RV rv = g_p11->C_FindObjectsInit(session, tmpl, 2);
    if (rv != CKR_OK) {
      vltLog(1, "[===> %s: private key find init failed.", fn);
    } else {
      CK_OBJECT_HANDLE key = 0;
      CK_ULONG found = 0;
      // At most one handle is asked for, so found is 0 or 1. If several private keys share the ID,
      // the first one the card reports is used.
      rv = g_p11->C_FindObjects(session, &key, 1, &found);
      vltLog(3, "[===> %s: C_FindObjects for PrivKey (handle %s) returned 0x%lX, found %lu", fn, ref.handle.c_str(), rv,
             found);
      // Tokens refuse to start signing while a search is still open.
      g_p11->C_FindObjectsFinal(session);
      if (rv != CKR_OK || found != 1) {
        vltLog(1, "[===> %s: private key not found.", fn);
      } else {
        vltLog(3, "[===> %s: Object allocated %X", fn, static_cast<unsigned>(key));
        CK_MECHANISM mech = {mechanism, nullptr, 0};
        rv = g_p11->C_SignInit(session, &mech, key);
        // Goes in as the room in out and comes back as the length of the signature, so C_Sign
        // can't write past the buffer the caller described.
        CK_ULONG sigLen = capacity;
        if (rv == CKR_OK) rv = g_p11->C_Sign(session, const_cast<unsigned char*>(data), length, out, &sigLen);
        vltLog(3, "[===> %s: C_Sign returned 0x%lX, signature len=%lu", fn, rv, sigLen);
        if (rv == CKR_OK) answer = static_cast<int>(sigLen);
      }
    }
  }
  vltLog(3, "[===> %s: Closing session...", fn);
  // Reached on every path once the session is open. Closing an application's last session also
  // ends its login, so the next signature goes through internal_Login afresh.
  g_p11->C_CloseSession(session);
  vltLog(3, "[===> %s: returns %d", fn, answer);
  return answer;
}

// Called by OpenSSL for private RSA operations on card keys. It finds the card's key ID through
// the ex data and returns the signature length or -1; to must have room for RSA_size bytes.
int internal_RSA_private_encrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding) {
  static const char* fn = "internal_RSA_private_encrypt";
  if (!rsa) return -1;
  auto* ref = static_cast<CardKeyRef*>(RSA_get_ex_data(rsa, g_rsaIndex));
  if (!ref) return -1;
  int bits = RSA_bits(rsa);
  // From FIPS level 2 on, only 2048 and 3072 bit keys may sign: a 4096 bit key is refused here,
  // before a session is opened or a PIN asked for.
  if (VLTGetFIPS() >= 2 && bits != 2048 && bits != 3072) {
    vltLog(1, "[===> %s: Fatal error, key size (%d) for RSA algorithm is NOT FIPS approved!", fn, bits);
    return -1;
  }
  // PKCS #1 v1.5 is padded by the card; a block OpenSSL padded already (PSS,
  // which TLS 1.3 requires) goes to the card as a raw RSA operation.
  CK_MECHANISM_TYPE mech;
  if (padding == RSA_PKCS1_PADDING) mech = CKM_RSA_PKCS;
  else if (padding == RSA_NO_PADDING) mech = CKM_RSA_X_509;
  else return -1;
  return p11_sign(mech, *ref, from, static_cast<size_t>(flen), to, static_cast<size_t>(RSA_size(rsa)));
}

// Turns the card's raw signature into an ECDSA_SIG that the caller must free, or null on failure.
// Both EC callbacks go through here.
ECDSA_SIG* cardEcdsaSig(const unsigned char* dgst, int dlen, EC_KEY* eckey) {
  static const char* fn = "p11_ec_sign";
  auto* ref = static_cast<CardKeyRef*>(EC_KEY_get_ex_data(eckey, g_ecIndex));
  if (!ref) return nullptr;
  int curve = EC_GROUP_get_curve_name(EC_KEY_get0_group(eckey));
  if (VLTGetFIPS() >= 2 && curve != NID_X9_62_prime256v1 && curve != NID_secp384r1) {
    vltLog(1, "[===> %s: Fatal error, EC curve is NOT FIPS approved!", fn);
    return nullptr;
  }
  // CKM_ECDSA returns r and s side by side, each as long as the curve order. P-256 gives 64 bytes
  // and P-521 gives 132, so 256 is enough for the NIST prime curves.
  unsigned char raw[256];
  int n = p11_sign(CKM_ECDSA, *ref, dgst, static_cast<size_t>(dlen), raw, sizeof raw);
  // The two halves must be equal in length, so an odd count can't be split. With n = 64, r is
  // bytes 0 to 31 and s bytes 32 to 63.
  if (n <= 0 || n % 2) return nullptr;
  BIGNUM* r = BN_bin2bn(raw, n / 2, nullptr);
  BIGNUM* s = BN_bin2bn(raw + n / 2, n / 2, nullptr);
  ECDSA_SIG* sig = ECDSA_SIG_new();
  // ECDSA_SIG_set0 takes r and s over only when it succeeds. In the failure branch they are
  // therefore still separate and are freed one by one; the free functions accept null.
  if (!r || !s || !sig || ECDSA_SIG_set0(sig, r, s) != 1) {
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(sig);
    return nullptr;
  }
  return sig;
}

// The two unnamed numbers are OpenSSL's precomputed nonce values. They are ignored because the
// card picks its own nonce.
ECDSA_SIG* p11_ec_sign_sig(const unsigned char* dgst, int dlen, const BIGNUM*, const BIGNUM*, EC_KEY* eckey) {
  return cardEcdsaSig(dgst, dlen, eckey);
}

// The same signature, but DER-encoded into sig, which must have room for ECDSA_size bytes. Returns
// 1 or 0 as OpenSSL expects, with siglen 0 on failure.
int p11_ec_sign(int, const unsigned char* dgst, int dlen, unsigned char* sig, unsigned int* siglen, const BIGNUM*,
                const BIGNUM*, EC_KEY* eckey) {
  *siglen = 0;
  ECDSA_SIG* s = cardEcdsaSig(dgst, dlen, eckey);
  if (!s) return 0;
  // i2d_ECDSA_SIG moves the pointer it is given past the output, so it gets a copy.
  unsigned char* p = sig;
  int n = i2d_ECDSA_SIG(s, &p);
  ECDSA_SIG_free(s);
  if (n <= 0) return 0;
  *siglen = static_cast<unsigned int>(n);
  return 1;
}

// The card's signing methods (in place of an ENGINE, which OpenSSL 3 no
// longer needs for this).
bool initECCEngine() {
  static const char* fn = "initECCEngine";
  // Built once and then reused, since a second initialisation must not replace tables that
  // existing keys point to.
  if (!g_ecMethod) {
    g_ecMethod = EC_KEY_METHOD_new(EC_KEY_OpenSSL());
    if (!g_ecMethod) {
      vltLog(1, "[===> %s: OpenSSL engine alloc fails!", fn);
      return false;
    }
    int (*sign_setup)(EC_KEY*, BN_CTX*, BIGNUM**, BIGNUM**) = nullptr;
    // The nonce setup function is read from OpenSSL's own method and put back unchanged, because
    // the set call replaces all three signing functions together.
    EC_KEY_METHOD_get_sign(EC_KEY_OpenSSL(), nullptr, &sign_setup, nullptr);
    EC_KEY_METHOD_set_sign(g_ecMethod, p11_ec_sign, sign_setup, p11_ec_sign_sig);
  }
  if (!g_rsaMethod) {
    vltLog(3, "[===> %s: enter", "getMyPKCS11methodsForRSA");
    // A copy of the default method in which only the private operation is replaced; public key
    // operations still run in software.
    g_rsaMethod = RSA_meth_dup(RSA_get_default_method());
    if (!g_rsaMethod || RSA_meth_set_priv_enc(g_rsaMethod, internal_RSA_private_encrypt) != 1) {
      vltLog(1, "[===> %s: OpenSSL engine config fails!", fn);
      return false;
    }
    RSA_meth_set1_name(g_rsaMethod, "Orvane Systems ENGINE For PKCS#11 smartcards");
  }
  return true;
}

// Refills the cache from the card and writes the handles to buffer as records of
// kKeystoreHandleSize bytes with one closing zero byte. On return *size is the room needed
// including that byte, or 0 if no certificate qualified; KS_BUFFER_TOO_SMALL tells the caller to
// come back with that much. The caller holds g_cardLock.
int internal_readCertificates(CK_SESSION_HANDLE session, size_t* size, char* buffer) {
  static const char* fn = "internal_readCertificates";
  vltLog(3, "[===> %s: enter with buf %d", fn, static_cast<int>(*size));
  // The old entries go first, so a search that fails afterwards leaves the cache empty rather than
  // stale.
  clearCardCache();
  CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls}};
  CK_RV rv = g_p11->C_FindObjectsInit(session, tmpl, 1);
  vltLog(3, "[===> %s: C_FindObjectsInit returned 0x%lX", fn, rv);
  if (rv != CKR_OK) return KS_CARD_ERROR;
  // One search call fetches up to ten objects, and further certificates on the card are not looked
  // at.
  CK_OBJECT_HANDLE objects[10];
  CK_ULONG found = 0;
  rv = g_p11->C_FindObjects(session, objects, 10, &found);
  vltLog(3, "[===> %s: C_FindObjects for Cert returned 0x%lX, found %lu", fn, rv, found);
  if (rv != CKR_OK) {
    g_p11->C_FindObjectsFinal(session);
    return KS_CARD_ERROR;
  }
  size_t counted = 0;
  int status = KS_OK;
  for (CK_ULONG i = 0; i < found; ++i) {
    vltLog(3, "[===> %s: Object allocated %X", fn, static_cast<unsigned>(objects[i]));
    std::vector<unsigned char> value(8192), id(128);
    char label[257] = {};
    CK_ATTRIBUTE attrs[] = {{CKA_VALUE, value.data(), value.size()},
                            {CKA_LABEL, label, 256},
                            {CKA_ID, id.data(), id.size()}};
    CK_RV arv = g_p11->C_GetAttributeValue(session, objects[i], attrs, 3);
    // These two errors can concern a single attribute while the others were read, so the length of
    // each attribute decides below. A missing label or ID is tolerated, a missing certificate
    // value is not.
    if (arv != CKR_OK && arv != CKR_ATTRIBUTE_TYPE_INVALID && arv != CKR_BUFFER_TOO_SMALL) continue;
    if (attrs[0].ulValueLen == CK_UNAVAILABLE_INFORMATION || attrs[0].ulValueLen > value.size()) continue;
    value.resize(attrs[0].ulValueLen);
    id.resize(attrs[2].ulValueLen == CK_UNAVAILABLE_INFORMATION || attrs[2].ulValueLen > 128 ? 0 : attrs[2].ulValueLen);
    // The card was offered 256 of the 257 bytes, so even a full label leaves room for its
    // terminator.
    if (attrs[1].ulValueLen != CK_UNAVAILABLE_INFORMATION && attrs[1].ulValueLen <= 256) label[attrs[1].ulValueLen] = 0;
    else label[0] = 0;
    const unsigned char* p = value.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(value.size()));
    if (!cert) {
      // An unreadable certificate is merely skipped; its parse error must not stay in the thread's
      // queue, where a later TLS call could take it for its own.
      ERR_clear_error();
      continue;
    }
    char* cn = certNameText(cert, 1);
    vltLog(3, "[===> %s: Certificate size=%ld CN=[%s] L=[%s)", fn, static_cast<long>(value.size()), cn ? cn : "", label);
    free(cn);
    bool good = certGoodForSmartCardLogon(cert, CERT_TYPE_CLIENT) != 0;
    vltLog(3, "[===> %s: Good for SC logon? %s", fn, good ? "Yes" : "No");
    if (!good) {
      X509_free(cert);
      continue;
    }
    CardEntry e;
    if (certThumbprint(value.data(), value.size(), e.handle) != 0) {
      X509_free(cert);
      continue;
    }
    if (buffer && counted + 42 < *size) memcpy(buffer + counted, e.handle, kKeystoreHandleSize);
    counted += kKeystoreHandleSize;
    if (g_cardCache->size() >= static_cast<size_t>(kCardCacheMax)) {
      X509_free(cert);
      continue;
    }
    e.id = std::move(id);
    e.der = std::move(value);
    e.cert = cert;
    g_cardCache->push_back(std::move(e));
  }
  if (counted) {
    if (buffer && counted < *size) buffer[counted] = 0;
    else status = KS_BUFFER_TOO_SMALL;
    *size = counted + 1;
  } else {
    *size = 0;
  }
  g_p11->C_FindObjectsFinal(session);
  vltLog(3, "[===> %s: returns %d", fn, status);
  return status;
}

// The result points into the cache vector, so it may be used only while g_cardLock is held and the
// cache stays unchanged.
CardEntry* findEntry(const char* handle) {
  if (!g_cardCache || !handle) return nullptr;
  for (auto& e : *g_cardCache)
    if (strcmp(e.handle, handle) == 0) return &e;
  return nullptr;
}

// Builds a key with the public half of pub, the card's signing method and a CardKeyRef naming the
// private key. The result belongs to the caller; pub is only borrowed. Types other than RSA and EC
// give null.
EVP_PKEY* internal_setIdentityCertificatePKInfo(const CardEntry& entry, EVP_PKEY* pub) {
  static const char* fn = "internal_setIdentityCertificatePKInfo";
  vltLog(3, "[===> %s: enter", fn);
  int type = EVP_PKEY_get_base_id(pub);
  if (type == EVP_PKEY_RSA) {
    const RSA* pubRsa = EVP_PKEY_get0_RSA(pub);
    if (!pubRsa) {
      vltLog(1, "[===> %s: Problems getting RSA pub key.", fn);
      return nullptr;
    }
    EVP_PKEY* key = EVP_PKEY_new();
    if (!key) {
      vltLog(1, "[===> %s: Failed to allocate new OpenSSL private key.", fn);
      return nullptr;
    }
    RSA* rsa = RSA_new();
    if (!rsa) {
      vltLog(1, "[===> %s: Failed to allocate new OpenSSL RSA object.", fn);
      EVP_PKEY_free(key);
      return nullptr;
    }
    RSA_set_method(rsa, g_rsaMethod);
    // Tells OpenSSL that the private part lives outside the object, so the missing private
    // exponent is expected.
    RSA_set_flags(rsa, RSA_FLAG_EXT_PKEY);
    const BIGNUM *n = nullptr, *e = nullptr;
    RSA_get0_key(pubRsa, &n, &e, nullptr);
    // RSA_get0_key lends pointers that belong to the certificate's key, while RSA_set0_key takes
    // ownership. Without the copies both keys would free the same numbers.
    RSA_set0_key(rsa, BN_dup(n), BN_dup(e), nullptr);
    RSA_set_ex_data(rsa, g_rsaIndex, new CardKeyRef{entry.id, entry.handle});
    // The RSA object now belongs to key and is freed with it.
    EVP_PKEY_assign_RSA(key, rsa);
    vltLog(3, "[===> %s: Set RSAsign to be done on smartcard", fn);
    return key;
  }
  if (type == EVP_PKEY_EC) {
    const EC_KEY* pubEc = EVP_PKEY_get0_EC_KEY(pub);
    if (!pubEc) {
      vltLog(1, "[===> %s: Problems getting EC pub key.", fn);
      return nullptr;
    }
    EC_KEY* ec = EC_KEY_new();
    // The group has to be set before the public key, because the point is copied in terms of the
    // key's group.
    if (!ec || EC_KEY_set_method(ec, g_ecMethod) != 1 || EC_KEY_set_group(ec, EC_KEY_get0_group(pubEc)) != 1 ||
        EC_KEY_set_public_key(ec, EC_KEY_get0_public_key(pubEc)) != 1) {
      vltLog(1, "[===> %s: Failed to allocate new OpenSSL EC public key object.", fn);
      EC_KEY_free(ec);
      return nullptr;
    }
    EC_KEY_set_ex_data(ec, g_ecIndex, new CardKeyRef{entry.id, entry.handle});
    EVP_PKEY* key = EVP_PKEY_new();
    if (!key) {
      vltLog(1, "[===> %s: Failed to allocate new OpenSSL EC private key object.", fn);
      EC_KEY_free(ec);
      return nullptr;
    }
    EVP_PKEY_assign_EC_KEY(key, ec);
    return key;
  }
  return nullptr;
}

}  // namespace

// Prepares signing methods, lock, module, ex-data indices and cache, in that order. functionList
// must be a valid PKCS#11 function table that stays loaded until shutdown, and no other thread may
// be using the keystore meanwhile.
int p11Keystore_initialiseWithTable(const void* functionList) {
  static const char* fn = "p11Keystore_initialiseWithTable";
  vltLog(3, "[===> %s: Your table is at %p", fn, functionList);
  if (!initECCEngine()) {
    vltLog(1, "%s: PKCS11 engine setup failed", fn);
    return KS_CARD_METHODS_FAILED;
  }
  delete g_cardLock;
  g_cardLock = nullptr;
  if (!vltCreateRecursiveMutex(g_cardLock)) return KS_NO_MEMORY;
  auto* list = static_cast<CK_FUNCTION_LIST*>(const_cast<void*>(functionList));
  // Ends an initialisation left over in this process; if there was none, the call just returns an
  // error, which is only logged.
  CK_RV rv = list->C_Finalize(nullptr);
  vltLog(3, "[===> %s: A cautious C_Finalize returns %lx", fn, rv);
  rv = list->C_Initialize(nullptr);
  if (rv == CKR_CRYPTOKI_ALREADY_INITIALIZED) {
    list->C_Finalize(nullptr);
    rv = list->C_Initialize(nullptr);
  }
  // Takes back the lock and the table pointer. It doesn't finalise the module, so failures after a
  // successful C_Initialize call C_Finalize first.
  auto undo = [&] {
    delete g_cardLock;
    g_cardLock = nullptr;
    g_p11 = nullptr;
  };
  if (rv != CKR_OK) {
    vltLog(1, "[===> %s: C_Initialize failed with reason %ld!", fn, static_cast<long>(rv));
    undo();
    return KS_CARD_ERROR;
  }
  g_p11 = list;
  if (g_rsaIndex < 0) {
    g_rsaIndex = RSA_get_ex_new_index(0, nullptr, nullptr, nullptr, freeKeyRef);
    g_ecIndex = EC_KEY_get_ex_new_index(0, nullptr, nullptr, nullptr, freeKeyRef);
    if (g_rsaIndex < 0 || g_ecIndex < 0) {
      vltLog(1, "[===> %s: could not obtain index for RSA extra data!", fn);
      list->C_Finalize(nullptr);
      undo();
      return KS_CARD_ERROR;
    }
    vltLog(3, "[===> %s: obtained index %d for RSA extra data", fn, g_rsaIndex);
  } else {
    vltLog(3, "[===> %s: using previously obtained index %d for RSA extra data", fn, g_rsaIndex);
  }
  if (!g_cardCache) g_cardCache = new (std::nothrow) std::vector<CardEntry>;
  if (!g_cardCache) {
    list->C_Finalize(nullptr);
    undo();
    return KS_NO_MEMORY;
  }
  return KS_OK;
}

// Can be called when initialisation failed or never ran, since each part is checked or may be
// null. No other thread may hold or wait for g_cardLock, as it is deleted here.
void p11Keystore_shutdown() {
  static const char* fn = "p11Keystore_shutdown";
  vltLog(3, "[===> %s: I'm leaving this world", fn);
  clearCardCache();
  delete g_cardCache;
  g_cardCache = nullptr;
  if (g_p11) {
    CK_RV rv = g_p11->C_Finalize(nullptr);
    if (rv != CKR_OK) vltLog(1, "[===> %s: calling P11 C_Finalize returned %ld!", fn, static_cast<long>(rv));
    else vltLog(3, "[===> %s: P11 C_Finalize returned success", fn);
  }
  g_p11 = nullptr;
  delete g_cardLock;
  g_cardLock = nullptr;
}

// A call with a buffer and kind 0 is what fills the cache; until then the lookups by handle find
// nothing. No login is made, so only certificates the card shows publicly are listed.
int p11EnumCerts(int kind, size_t* size, char* buffer) {
  static const char* fn = "p11EnumCerts";
  vltLog(3, "[===> %s: enter with length %d", fn, size ? static_cast<int>(*size) : 0);
  if (!g_p11) {
    vltLog(1, "[===> %s: P11 is not available! Returning error", fn);
    return KS_CARD_ERROR;
  }
  // A size query gets a fixed 8192 without touching the card. If that proves too small, the real
  // call reports the exact need.
  if (!buffer) {
    *size = 8192;
    vltLog(3, "[===> %s: Oh, you want the size? 8K sounds good to me", fn);
    return KS_OK;
  }
  if (kind != 0) {
    *size = 0;
    vltLog(2, "[===> %s: Asking for non-client-ident certs! Returning %x", fn, 0);
    return KS_OK;
  }
  std::lock_guard<std::recursive_mutex> lock(*g_cardLock);
  CK_SESSION_HANDLE session = 0;
  if (internal_OpenSession(&session) != CKR_OK) return KS_CARD_ERROR;
  int rc = internal_readCertificates(session, size, buffer);
  g_p11->C_CloseSession(session);
  vltLog(3, "[===> %s: returns %d, len %u", fn, rc, static_cast<unsigned>(*size));
  return rc;
}

// Returns a new reference that the caller must free, or null for an unknown handle.
X509* p11CertificateByHandle(const char* handle) {
  if (!g_cardLock) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(*g_cardLock);
  CardEntry* e = findEntry(handle);
  return e && X509_up_ref(e->cert) ? e->cert : nullptr;
}

int p11LoadPrivateCertificate(X509** cert, EVP_PKEY** key, const char* handle) {
  static const char* fn = "p11LoadPrivateCertificate";
  if (!g_p11 || !cert || !key) return KS_CARD_CERT_NOT_LOADED;
  std::lock_guard<std::recursive_mutex> lock(*g_cardLock);
  vltLog(3, "[===> %s: with handle %s", fn, handle);
  CardEntry* e = findEntry(handle);
  if (!e) return KS_CARD_CERT_NOT_LOADED;
  if (!X509_up_ref(e->cert)) return KS_NO_MEMORY;
  *cert = e->cert;
  *key = internal_setIdentityCertificatePKInfo(*e, X509_get0_pubkey(e->cert));
  vltLog(3, "[===> %s: returns %lX", fn, 0UL);
  return KS_OK;
}

// Returns a malloc'ed copy owned by the caller: a four-byte length, then the DER bytes. A
// certificate of 1000 bytes gives a block of 1004 whose first four bytes hold 1000.
void* p11GetUnderlyingCertificate(const char* handle) {
  static const char* fn = "p11GetUnderlyingCertificate";
  if (!g_p11) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(*g_cardLock);
  vltLog(3, "[===> %s: with handle (%s)", fn, handle ? handle : "");
  CardEntry* e = findEntry(handle);
  if (!e) {
    vltLog(1, "[===> %s: did not find the cert with handle (%s)", fn, handle ? handle : "");
    return nullptr;
  }
  size_t n = 4 + e->der.size();
  auto* block = static_cast<unsigned char*>(malloc(n));
  if (!block) {
    vltLog(1, "[===> %s: could not allocate %d bytes!", fn, static_cast<int>(n));
    return nullptr;
  }
  uint32_t len = static_cast<uint32_t>(e->der.size());
  memcpy(block, &len, 4);  // in-memory block for the caller, host order
  memcpy(block + 4, e->der.data(), e->der.size());
  vltLog(3, "[===> %s: returning cached cert (%p : %d bytes)", fn, static_cast<void*>(block), static_cast<int>(len));
  return block;
}

// Reading clears the value, so one failed login is reported once.
unsigned long keystoreTakeLastLoginFailure() {
  unsigned long v = t_lastLoginFailure;
  t_lastLoginFailure = 0;
  return v;
}

const void* p11LoadModule(const char* path, void** handle) {
  if (handle) *handle = nullptr;
  if (!path) return nullptr;
  // RTLD_NOW makes a module with unresolved symbols fail here and not in the middle of a
  // signature; RTLD_LOCAL keeps its symbols from being used to resolve those of other libraries.
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    vltLog(1, "[===> %s: cannot load %s: %s", "p11LoadModule", path, dlerror());
    return nullptr;
  }
  auto getList = reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST_PTR_PTR)>(dlsym(lib, "C_GetFunctionList"));
  CK_FUNCTION_LIST* list = nullptr;
  if (!getList || getList(&list) != CKR_OK || !list) {
    dlclose(lib);
    return nullptr;
  }
  if (handle) *handle = lib;
  return list;
}

// The function table lies inside the module, so p11Keystore_shutdown, which still calls C_Finalize
// through it, has to run first.
void p11UnloadModule(void* handle) {
  if (handle) dlclose(handle);
}
