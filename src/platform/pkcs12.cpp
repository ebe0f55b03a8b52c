/*
 * Opens and seals password-protected PKCS#12 files, converting between OpenSSL objects and plain
 * DER byte vectors. Both directions switch the calling thread to a private library context,
 * created on first use, and switch it back on return. Opening checks the MAC first, then decrypts,
 * then matches certificate and key, so that a wrong password can be told from bad content.
 * OpenSSL's error queue for the thread is emptied before either function returns.
 */
#include "platform/pkcs12.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <mutex>

#include "base/secure.h"

namespace platform {

namespace {

OSSL_LIB_CTX* pkcs12Context() {
  static OSSL_LIB_CTX* ctx = [] {
    OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
    // Providers and context live for the process: keys made in it may outlive any caller.
    if (c) {
      OSSL_PROVIDER_load(c, "default");
      OSSL_PROVIDER_load(c, "legacy");  // missing module: legacy files then fail to decode
    }
    // A failed load leaves errors queued, which would otherwise turn up among the reasons given
    // for the first file opened.
    ERR_clear_error();
    return c;
  }();
  return ctx;
}

// Makes the PKCS#12 context this thread's default while it lives: the
// PKCS#12 calls take no context of their own.
class ScopedContext {
 public:
  // The call returns the former default, which the destructor puts back, so nested scopes unwind
  // in order.
  ScopedContext() : previous_(OSSL_LIB_CTX_set0_default(pkcs12Context())) {}
  ~ScopedContext() {
    if (previous_) OSSL_LIB_CTX_set0_default(previous_);
  }
  ScopedContext(const ScopedContext&) = delete;
  ScopedContext& operator=(const ScopedContext&) = delete;

 private:
  OSSL_LIB_CTX* previous_;
};

std::vector<uint8_t> derOf(X509* cert) {
  unsigned char* der = nullptr;
  // With der null OpenSSL allocates the buffer itself, so it has to be released with OPENSSL_free.
  int n = i2d_X509(cert, &der);
  if (n <= 0) return {};
  std::vector<uint8_t> out(der, der + n);
  OPENSSL_free(der);
  return out;
}

void drainErrors(std::vector<std::string>* why) {
  unsigned long e;
  // The queue is emptied even when why is null; only the recording is optional.
  while ((e = ERR_get_error()) != 0)
    if (why) {
      const char* reason = ERR_reason_error_string(e);
      why->push_back(reason ? reason : "unknown error");
    }
}

}  // namespace

Pkcs12Contents::~Pkcs12Contents() { base::secureWipe(privateKeyDer); }

SecStatus openPkcs12(std::span<const uint8_t> der, const std::string& password, Pkcs12Contents& out, bool withKey,
                     std::vector<std::string>* why) {
  out = Pkcs12Contents();
  ScopedContext scope;
  const unsigned char* p = der.data();
  PKCS12* p12 = d2i_PKCS12(nullptr, &p, long(der.size()));
  if (!p12) {
    drainErrors(why);
    return SecStatus::Decode;
  }
  // A MAC that does not verify is a wrong password; a failure after it is the content.
  const char* pass = password.c_str();
  // PKCS#12 writers encode an empty password either as a lone terminator or as no bytes at all, so
  // an empty one is tried both ways before it counts as wrong.
  if (PKCS12_mac_present(p12) && !PKCS12_verify_mac(p12, pass, -1) &&
      !(password.empty() && PKCS12_verify_mac(p12, nullptr, 0))) {
    drainErrors(why);
    PKCS12_free(p12);
    return SecStatus::AuthFailed;
  }
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* ca = nullptr;
  SecStatus st = SecStatus::Decode;
  if (PKCS12_parse(p12, pass, &key, &cert, &ca) == 1) {
    if (key && cert && X509_check_private_key(cert, key) == 1) {
      out.certificateDer = derOf(cert);
      // With no other certificates ca may be null; sk_X509_num then gives -1 and the loop does not
      // run.
      for (int i = 0; i < sk_X509_num(ca); ++i) out.chainDer.push_back(derOf(sk_X509_value(ca, i)));
      if (withKey) {
        unsigned char* k = nullptr;
        int n = i2d_PrivateKey(key, &k);
        if (n > 0) {
          out.privateKeyDer.assign(k, k + n);
          // The buffer holds the private key, so it is cleared before it is freed.
          OPENSSL_clear_free(k, size_t(n));
        }
      }
      // Without withKey an empty privateKeyDer still counts as success; with it, a key that could
      // not be encoded gives Decode.
      bool whole = !out.certificateDer.empty() && (!withKey || !out.privateKeyDer.empty());
      st = whole ? SecStatus::Success : SecStatus::Decode;
    } else if (why) {
      why->push_back(key ? "the file's certificate does not belong to its private key"
                         : "the file holds no private key with its certificate");
    }
  } else if (!PKCS12_mac_present(p12)) {
    st = SecStatus::AuthFailed;  // without a MAC a wrong password shows only here
  }
  drainErrors(why);
  EVP_PKEY_free(key);
  X509_free(cert);
  sk_X509_pop_free(ca, X509_free);
  PKCS12_free(p12);
  // The certificate may already be filled in when the key fails, so a failure returns empty
  // contents, not half of them.
  if (st != SecStatus::Success) out = Pkcs12Contents();
  return st;
}

std::vector<uint8_t> sealPkcs12(const Pkcs12Contents& contents, const std::string& password) {
  ScopedContext scope;
  const unsigned char* p = contents.certificateDer.data();
  // Each d2i call moves p past what it read, so p is set again before every parse.
  X509* cert = d2i_X509(nullptr, &p, long(contents.certificateDer.size()));
  p = contents.privateKeyDer.data();
  // Contents opened without their key end here with a null key, and the result is empty.
  EVP_PKEY* key = contents.privateKeyDer.empty()
                      ? nullptr
                      : d2i_AutoPrivateKey(nullptr, &p, long(contents.privateKeyDer.size()));
  STACK_OF(X509)* ca = sk_X509_new_null();
  for (auto& der : contents.chainDer) {
    p = der.data();
    if (X509* c = d2i_X509(nullptr, &p, long(der.size()))) sk_X509_push(ca, c);
  }
  std::vector<uint8_t> out;
  if (cert && key && ca) {
    PKCS12* p12 = PKCS12_create_ex(password.c_str(), nullptr, key, cert, ca, NID_aes_256_cbc, NID_aes_256_cbc,
                                   PKCS12_DEFAULT_ITER, PKCS12_DEFAULT_ITER, 0, pkcs12Context(), nullptr);
    unsigned char* der = nullptr;
    // When creation failed n is 0 and der stays null, which both free calls below accept.
    int n = p12 ? i2d_PKCS12(p12, &der) : 0;
    if (n > 0) out.assign(der, der + n);
    OPENSSL_free(der);
    PKCS12_free(p12);
  }
  ERR_clear_error();
  sk_X509_pop_free(ca, X509_free);
  EVP_PKEY_free(key);
  X509_free(cert);
  return out;
}

}  // namespace platform
