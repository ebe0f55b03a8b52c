#pragma once
// A TLS server in memory for fuzz targets that need the TLS library's client
// past its handshake: a fixed test CA (trusted through the host trust store
// of a scratch data root) and its leaf for "tls.test", an OpenSSL server
// over memory BIOs that the client's read callback pumps. After the
// handshake the server sends the bytes it was given as application data, in
// records of a chosen size, then closes. It may staple an OCSP response.
// The keys are fixed so that corpus inputs signed by them (OCSP responses)
// stay valid; the certificates are made at start with dates around now.

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "crypto/tls/brenloc.h"
#include "crypto/tls/ssl_policy.h"
#include "platform/host_paths.h"
#include "scratch_root.h"

namespace fuzzsupport {

inline const char kTlsPeerCaKey[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIIEvgIBADANBgkqhkiG9w0BAQEFAASCBKgwggSkAgEAAoIBAQChYsBhHYia4E7/\n"
    "8IVVY7zZWCP1U3AUwDnIpWpXqeTK3QvNnmTT4/zjC+4ln+zAGMSYEokPOJyG5er5\n"
    "S0hOAq0Gpijb8LVxt6AY+i4pk6tJha/HVTlRw62C1+E349Spe6TPioj/ctjm5RCZ\n"
    "FUrRjZuaFV/FvEz7hgiVcoo2m9dZUReaeJR8zYMWd9IPx0SYW2atgDDWc2ZhAXQI\n"
    "Ei6Y5UIz/QZQM6lo2adzIhO0RwnQpkSOpKh0QnLcEq9Y8oCh1gSnDfuX/E/BguNj\n"
    "wxwPLJM80duispFGcTUWXCkNeXDo8cKWa2QDfta8+EH7iDmCfk+gx2lQINE/vWfa\n"
    "bStfC5UrAgMBAAECggEABUqMQ/YPBmqBr8ROT5xLbHugAvxloz1U+t43H3R4OV4U\n"
    "86/Hq4DNx93nKwzUWzOUr022q6z8Ymap+3Sh6r9AtmqYa8AEThwQn8qedj0bgER/\n"
    "T/ncPSRWwICQDeAmfUxxMCxhGhfFKV2fDsqf0nRuz31eHGJ0ZBZWNE9ckIMvuAOY\n"
    "wvvHpe51BVGuhbJLcRgb/yzasx45VBIGj0B4+mj0D8BRJH7J4M2+33uGiKWr/JAv\n"
    "x2h50WM+9Qm34EaJzde/73x4OySbzK3/IVkHmQqEA8u2nUOWJ9WYRZ4BYzuc2wGZ\n"
    "1AAVo6OWJuf037dnMjEH0dzkOuEiX9EggfnMAg375QKBgQDZz3JMJlir0dKqTr24\n"
    "O4rcVYXEDxpfI1idmetSztW7SzyifYubaziBCN8v6ziAH/YFkB9WUNBnNvvxOS5l\n"
    "GJ5Q7/1Lo2R82dRvMnhSqrH7AfIuD25QVbiE34gDDUd3BMmCrjrb4IkvGjKHqoTf\n"
    "YAeLPTUx07+78diLYpvZSfkiHwKBgQC9rqbk1EHy/srAY6PYI1ivULFMdXVzMifp\n"
    "I2LwLTHd9y6h8SQh0R2DV6O8+/EL1iZbtUEDhWh/M9Lan6CYBILS0ZjyoC0mr9oh\n"
    "TODUFT97UybH2UY0jA1x7/Q1fBEhUCD0PWkDH7Q2GDWdwupXvZJMqgSzccelYFlR\n"
    "w0gSOmNjdQKBgQCTMlCqCdgu9fQKyIAKe6LSWLG32AUYeoiuqZCRO9rRYn0tyu6I\n"
    "MCPVgCtk9PAQFolrJQUojiDpQA1v7hbel46WYDmr3lZQ0d1w8IjERTtWyO/kFOWW\n"
    "QPgcQ/xlI5pCYufT+u8oHUxYmrm/WYvGcd1nSgwjClkvKLgRKqjsZcOKPQKBgQC8\n"
    "HowM5GonugSRfACSKrQY43mDr/Z08ihc8yh7tQcA8dZA6+x+0WtoyLFui5wLti7C\n"
    "w2egO15g0Z/sDWZzff3VYeRDtRIyjTNT1XAhRpV4FQagK9+R29i1yFo19T70AAk+\n"
    "0ezlGTtcbvQ164sIy81d1TzmTxDG9mB/U6KV2WyaxQKBgEM60yKcA46S2JjmJ/Ja\n"
    "Ac5upd4QCO9XejdO8WScgchfyzRCji7jzVBIDBCJ9FGb2PAfAhG0LtCrAZEyGG+M\n"
    "6B8DHtOQ0rzQM7wXpywlrqd6CQoxNU1A9B4yi1SQCZiKjGMYDtO00h4sc76YqAj7\n"
    "uFE5ewq50dTp3XLC7xSx3cIc\n"
    "-----END PRIVATE KEY-----\n";
inline const char kTlsPeerLeafKey[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQCqtSrGrd3UAvXH\n"
    "46YmvItLssjJal54+aHNaIb9BvQvjBnTEy28LyHzWVgoSUr+IOlTgebzyPln1NYG\n"
    "NzhtaPcZbhuR6RLo7Tskgrh8WenL0Palkg/2h59ZnuPIogJcs3Fn9rKTov6ZaRQJ\n"
    "TSEG89fSVOluiYxix6XmR723HwTBkoU1idjYoGlv6DxWaAFXm2WECekwX5wD9rQ7\n"
    "ZuWsWxZ1KKhKP/ynK1GruGv20M/FwS65BbmqlWs8HYsArriCPK7LBzxAtRZtT7hG\n"
    "48Pj6w1fS+TpUnv982zqj6LZurFWJMZO7TM7nDC6fvC85FUfCiLFRKfkFExd8ftj\n"
    "3m+4LF4FAgMBAAECggEAHk6+8vpAdZk28M/CmoMECiMKUfRAJKNRbkoeGUNITD7I\n"
    "APkZOB14Hh/hLnngxiCqvEhGbEbkvOIFQ6I/MvGdWVb6rxud31vrEa7huTYvc5+8\n"
    "gqXdjqwChyNWFrNozvOO8WHTz7FzGWKWC5a1g+n8CdxIe3cRRSJkGm/nR2FK82DY\n"
    "59WWhdNG0q8RbxlpVOaexQXSF47zsq5+T0dZnLZA1TJporvEpODpkckSuLodvCCc\n"
    "yA7DbeJXM7z3teSSdgL+CPqRyu0hhT7xzuRMqrGy+IV6clN1qSdNZhd1AzvjzjOf\n"
    "Bu48481jB6XrBtOYUG2RUNmbHdB67Ie6JVniDlmrGwKBgQDq9Q049n1uR+GfFmMR\n"
    "DDpFKCpw9aBfokmQ+tLZN78QcD7UnEtUVxFtoG913jzmjbP6eo7ScQYJaR0jowre\n"
    "Fl2joEnLRgOyNWw6s99pPaukDkRHsyC6jiTChSLaY8/f5rWcoO1yB8Vzzmw78xhe\n"
    "h/mpGftFNSo1kjHSsyh8ODkkFwKBgQC5/wsIg5bLXqLjptB3XdnQBxwSFBx2TxSq\n"
    "pPI9c6fFen7nEhv3UUm5NqtJVSQOOGguzkyVV691Z2jsdOwtAK4qfKZYOj8PqGI9\n"
    "oVDRydPJajCSI1/AFMa+bla5X9GadlKFzKQ4idkeKyn1RQlEh8acRLpPQfAtoiRn\n"
    "z61qpP70QwKBgEk8kR6MVpSle0JnbAHIWfFsj64eIhstLtkuFcL3iWrKUgtbnG9x\n"
    "pFETjSqkVz9WNB+DTDl0WXlddmPBUoXfWtjCAb6G2GgYFuBFaQIY4wOEHuxqfW0p\n"
    "GXQ4o6CHNCiKdVmZH+pHWdi7IymcoJ/2qm93VcdAxyNjqnwOtDPkIouJAoGAK0wL\n"
    "rXe0arMlCAmVDbRzN9Hv3uV/mqreDLtJCLUboQTa9b9pczEhEFSBmxiOxCCtX/f2\n"
    "K+21kob4DdNKB0/ZO1q4/mDQvTxdYitjPPLWslRd6icB6xzrBvl4hr6fdG2G2E7D\n"
    "C8ZLHJK/ubDQb3uL6GS3WivnVTghcWkO3Xx7PTECgYEAr2HOwriK1eVKYMqIw8S5\n"
    "/YRz1l8saz0BmcQv2J4PXW3Yew4fag9aCQk2+yMmg1DGGo5rG3q6fq7rcDz9gCmB\n"
    "bPbHjbcVJbGRDCKFC6Pk1O+4qNMo5NQ75DLeKo//5+pO3HxmGJ7Wwjr4pzQeD5Dx\n"
    "/DMgm1Wq5VQrE60U+JUHiww=\n"
    "-----END PRIVATE KEY-----\n";
// Names and serials the corpus's OCSP responses refer to.
inline const char kTlsPeerCaName[] = "Fuzz Test CA";
inline const char kTlsPeerHost[] = "tls.test";
constexpr long kTlsPeerLeafSerial = 2;

inline EVP_PKEY* tlsPeerKey(const char* pem) {
  BIO* b = BIO_new_mem_buf(pem, -1);
  EVP_PKEY* k = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  if (!k) std::abort();
  return k;
}

inline void tlsPeerExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX v3;
  X509V3_set_ctx(&v3, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
  if (!e || !X509_add_ext(cert, e, -1)) std::abort();
  X509_EXTENSION_free(e);
}

inline X509* tlsPeerCert(EVP_PKEY* key, const char* cn, long serial, X509* issuer, EVP_PKEY* issuerKey) {
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_gmtime_adj(X509_getm_notBefore(x), -86400);
  X509_gmtime_adj(X509_getm_notAfter(x), 30L * 86400);
  X509_set_pubkey(x, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509* signer = issuer ? issuer : x;
  X509_set_issuer_name(x, X509_get_subject_name(signer));
  if (!issuer) {
    tlsPeerExtension(x, x, NID_basic_constraints, "critical,CA:TRUE");
    tlsPeerExtension(x, x, NID_key_usage, "critical,keyCertSign,cRLSign");
    tlsPeerExtension(x, x, NID_subject_key_identifier, "hash");
  } else {
    // The library links a chain by key identifiers.
    tlsPeerExtension(x, signer, NID_authority_key_identifier, "keyid:always");
    tlsPeerExtension(x, signer, NID_basic_constraints, "CA:FALSE");
    tlsPeerExtension(x, signer, NID_key_usage, "digitalSignature,keyEncipherment");
    tlsPeerExtension(x, signer, NID_ext_key_usage, "serverAuth");
    tlsPeerExtension(x, signer, NID_subject_alt_name, (std::string("DNS:") + cn).c_str());
  }
  if (!X509_sign(x, issuerKey ? issuerKey : key, EVP_sha256())) std::abort();
  return x;
}

// Process-wide: the scratch root, the PKI, the library's table and the
// server's SSL_CTX.
struct TlsPeerWorld {
  BrenlocFunctionTable table{};
  SSL_CTX* server = nullptr;
  X509* ca = nullptr;
  X509* leaf = nullptr;
  std::string root;

  static TlsPeerWorld& get() {
    static TlsPeerWorld* w = [] {
      auto* world = new TlsPeerWorld;
      world->start();
      return world;
    }();
    return *w;
  }

 private:
  void start() {
    std::string dirPattern = fuzzsupport::scratchPattern("tls-peer-fuzz-");
    char* dir = dirPattern.data();
    if (!mkdtemp(dir)) std::abort();
    root = dir;
    static std::string removeAtExit;
    removeAtExit = root;
    atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(removeAtExit, ec);
    });
    // Pins, the CRL cache and the key database go to the scratch root.
    platform::HostPaths::setRootForTesting(root);
    EVP_PKEY* caKey = tlsPeerKey(kTlsPeerCaKey);
    EVP_PKEY* leafKey = tlsPeerKey(kTlsPeerLeafKey);
    ca = tlsPeerCert(caKey, kTlsPeerCaName, 1, nullptr, nullptr);
    leaf = tlsPeerCert(leafKey, kTlsPeerHost, kTlsPeerLeafSerial, ca, caKey);
    std::string caFile = root + "/ca.pem";
    FILE* f = std::fopen(caFile.c_str(), "w");
    if (!f || !PEM_write_X509(f, ca)) std::abort();
    std::fclose(f);
    setenv("SSL_CERT_FILE", caFile.c_str(), 1);
    setenv("SSL_CERT_DIR", (root + "/none").c_str(), 1);

    server = SSL_CTX_new(TLS_server_method());
    if (!server || SSL_CTX_use_certificate(server, leaf) != 1 || SSL_CTX_use_PrivateKey(server, leafKey) != 1)
      std::abort();
    X509_up_ref(ca);
    SSL_CTX_add1_chain_cert(server, ca);
    X509_free(ca);
    EVP_PKEY_free(caKey);
    EVP_PKEY_free(leafKey);

    initialiseBufferedBrenlocFunctionTable(&table, sizeof table);
    if (table.initialiseBrenloc_api(0) != 0) std::abort();
  }
};

// One connection: a client context of the TLS library and the server that
// its callbacks pump.
class TlsPeer {
 public:
  // recordSize: bytes of application data per server record.
  TlsPeer(std::vector<unsigned char> appData, size_t recordSize, std::vector<unsigned char> staple = {})
      : app_(std::move(appData)), record_(std::max<size_t>(recordSize, 1)), staple_(std::move(staple)) {
    TlsPeerWorld& w = TlsPeerWorld::get();
    ssl_ = SSL_new(w.server);
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_accept_state(ssl_);
    if (!staple_.empty()) {
      SSL_CTX_set_tlsext_status_cb(w.server, stapleCallback);
      SSL_CTX_set_tlsext_status_arg(w.server, this);
    } else {
      SSL_CTX_set_tlsext_status_cb(w.server, nullptr);
    }
  }
  ~TlsPeer() {
    SSL_free(ssl_);
    ERR_clear_error();
  }
  TlsPeer(const TlsPeer&) = delete;
  TlsPeer& operator=(const TlsPeer&) = delete;

  static SSL_STATUS read(unsigned char* b, size_t cap, size_t* got, void* user) {
    return static_cast<TlsPeer*>(user)->pump(b, cap, got);
  }
  static SSL_STATUS write(const unsigned char* b, size_t n, void* user) {
    auto* p = static_cast<TlsPeer*>(user);
    BIO_write(p->in_, b, int(n));
    return 0;
  }
  // The client's plain bytes after the handshake.
  const std::string& received() const { return received_; }

 private:
  static int stapleCallback(SSL* ssl, void* arg) {
    auto* p = static_cast<TlsPeer*>(arg);
    auto* copy = static_cast<unsigned char*>(OPENSSL_malloc(p->staple_.size()));
    std::memcpy(copy, p->staple_.data(), p->staple_.size());
    SSL_set_tlsext_status_ocsp_resp(ssl, copy, long(p->staple_.size()));
    return SSL_TLSEXT_ERR_OK;
  }

  SSL_STATUS pump(unsigned char* b, size_t cap, size_t* got) {
    *got = 0;
    if (!done_) {
      int rc = SSL_do_handshake(ssl_);
      if (rc == 1) {
        done_ = true;
        for (size_t at = 0; at < app_.size(); at += record_)
          SSL_write(ssl_, app_.data() + at, int(std::min(record_, app_.size() - at)));
        SSL_shutdown(ssl_);
      } else if (SSL_get_error(ssl_, rc) != SSL_ERROR_WANT_READ) {
        failed_ = true;
      }
    }
    if (done_) {
      char sink[4096];
      int n;
      while ((n = SSL_read(ssl_, sink, sizeof sink)) > 0) received_.append(sink, size_t(n));
    }
    ERR_clear_error();
    int n = BIO_read(out_, b, int(std::min<size_t>(cap, 1 << 20)));
    if (n <= 0) return SSL_STATUS_CONNECTION_CLOSED;
    *got = size_t(n);
    return 0;
  }

  std::vector<unsigned char> app_;
  size_t record_;
  std::vector<unsigned char> staple_;
  SSL* ssl_ = nullptr;
  BIO* in_ = nullptr;
  BIO* out_ = nullptr;
  bool done_ = false;
  bool failed_ = false;
  std::string received_;
};

}  // namespace fuzzsupport
