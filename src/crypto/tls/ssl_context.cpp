/*
 * Drives OpenSSL connections for an SslContext: it builds an SSL_CTX from the context's policy,
 * runs client and server handshakes, and turns plaintext into records and back. Bytes travel
 * through a BIO pair, OpenSSL working on the internal half while the code here feeds and drains
 * the network half; the buffer-style record calls instead lend the caller's memory to OpenSSL when
 * the pair is empty in that direction. A policy must be set before a handshake, and record calls
 * are refused until the handshake has ended. The public step functions answer 0 while unfinished
 * and SSL_STATUS_HANDSHAKE_COMPLETE at the end. A listener and its connections share one
 * reference-counted SSL_CTX under a global lock that must be created first.
 */
#include "crypto/tls/ssl_context.h"

#include <openssl/err.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "crypto/keystore/keystore.h"
#include "crypto/tls/peer_verify.h"
#include "crypto/tls/revocation.h"
#include "crypto/tls/session_cache.h"
#include "crypto/vlt/cert_helpers.h"
#include "crypto/vlt/vlt.h"

namespace {

// Guards the reference counts of the SharedSslCtx holders and the one-time creation of a
// listener's SSL_CTX. It is recursive because initialiseSslServerContext holds it while calling
// releaseShared, which locks it again. Null until sslContextLocksCreate has run.
std::recursive_mutex* g_sharedLock = nullptr;
// Guards the cookie secret and its flag. It is not recursive, so dtlsVerifyCookie must let go of
// it before calling cookieFor.
std::mutex g_cookieLock;
// One secret for the whole process, drawn when the first cookie is made and not changed
// afterwards, so a cookie stays verifiable for as long as the process runs.
unsigned char g_cookieSecret[16];
bool g_cookieSecretSet = false;

// One bit per cipher, tested against the masks in createSSL_CTX. The starting mask 0x3F is the sum
// of the six values here, and 0x0F that of the four digests below; a new bit needs its mask
// widened or its rows are never offered.
enum : int { kCipherRc4 = 1, kCipher3Des = 2, kCipherAes128Sha = 4, kCipherAes256Sha = 8, kCipherAes128Gcm = 0x10,
             kCipherAes256Gcm = 0x20 };
enum : int { kDigestMd5 = 1, kDigestSha1 = 2, kDigestSha256 = 4, kDigestSha384 = 8 };

// A row is offered only if both its cipher bit and its digest bit survive the masks; clearing the
// MD5 bit, for instance, drops just RSA+RC4-MD5. The order of the rows becomes the order of
// preference in the list given to OpenSSL.
struct CipherRow {
  const char* name;
  int cipher;
  int digest;
};
// Forward-secret key exchanges first; the static-RSA rows follow for hosts
// that know no other.
const CipherRow kCipherRows[] = {
    {"ECDHE-ECDSA-AES256-GCM-SHA384", kCipherAes256Gcm, kDigestSha384},
    {"ECDHE-RSA-AES256-GCM-SHA384", kCipherAes256Gcm, kDigestSha384},
    {"DHE-RSA-AES256-GCM-SHA384", kCipherAes256Gcm, kDigestSha384},
    {"ECDHE-ECDSA-AES128-GCM-SHA256", kCipherAes128Gcm, kDigestSha256},
    {"ECDHE-RSA-AES128-GCM-SHA256", kCipherAes128Gcm, kDigestSha256},
    {"DHE-RSA-AES128-GCM-SHA256", kCipherAes128Gcm, kDigestSha256},
    {"ECDHE-ECDSA-AES256-SHA", kCipherAes256Sha, kDigestSha1},
    {"ECDHE-RSA-AES256-SHA", kCipherAes256Sha, kDigestSha1},
    {"DHE-RSA-AES256-SHA", kCipherAes256Sha, kDigestSha1},
    {"ECDHE-ECDSA-AES128-SHA", kCipherAes128Sha, kDigestSha1},
    {"ECDHE-RSA-AES128-SHA", kCipherAes128Sha, kDigestSha1},
    {"DHE-RSA-AES128-SHA", kCipherAes128Sha, kDigestSha1},
    {"RSA+AES256-GCM-SHA384", kCipherAes256Gcm, kDigestSha384}, {"RSA+AES128-GCM-SHA256", kCipherAes128Gcm, kDigestSha256},
    {"RSA+AES256-SHA", kCipherAes256Sha, kDigestSha1},         {"RSA+AES128-SHA", kCipherAes128Sha, kDigestSha1},
    {"RSA+RC4-SHA", kCipherRc4, kDigestSha1},                  {"RSA+RC4-MD5", kCipherRc4, kDigestMd5},
    {"RSA+DES-CBC3-SHA", kCipher3Des, kDigestSha1},
};
// TLS 1.3 carries the same two AEAD ciphers under suites of its own.
const CipherRow kTls13Rows[] = {
    {"TLS_AES_256_GCM_SHA384", kCipherAes256Gcm, kDigestSha384},
    {"TLS_AES_128_GCM_SHA256", kCipherAes128Gcm, kDigestSha256},
};

// Empties the DER cache that getPeerCertificateByIndex fills. The buffers were allocated by
// i2d_X509 and so go back through OPENSSL_free, which accepts null; sweeping all slots also clears
// a cache that was only partly built.
void freeDer(SslContext* c) {
  for (int i = 0; i < kPeerChainMax; ++i) {
    OPENSSL_free(c->peerChainDer[i]);
    c->peerChainDer[i] = nullptr;
    c->peerChainDerLength[i] = 0;
  }
}

// Drops one reference and nulls the caller's pointer, so a second call on it does nothing. The
// count is decided under the lock, but the freeing happens outside it, since at zero no other
// holder is left. An SSL that is still alive keeps its SSL_CTX through OpenSSL's own count.
void releaseShared(SharedSslCtx*& holder) {
  if (!holder) return;
  bool last;
  {
    std::lock_guard<std::recursive_mutex> lock(*g_sharedLock);
    last = --holder->references == 0;
  }
  if (last) {
    SSL_CTX_free(holder->ctx);
    delete holder;
  }
  holder = nullptr;
}

// Names only the highest TLS version in the mask, for error records: TLS 1.1 with TLS 1.2 gives
// "TLS V1.2". The one pair spelled out is TLS 1.0 with SSL 3.0, and a mask without any of the TLS
// bits ends at "SSL V3.0".
std::string protocolNames(int mask) {
  if (mask & SSL_PROTOCOL_TLS12) return "TLS V1.2";
  if (mask & SSL_PROTOCOL_TLS11) return "TLS V1.1";
  if ((mask & SSL_PROTOCOL_TLS10) && (mask & SSL_PROTOCOL_SSL3)) return "TLS V1.0 | SSL V3.0";
  if (mask & SSL_PROTOCOL_TLS10) return "TLS V1.0";
  return "SSL V3.0";
}

const char* negotiatedVersionName(SSL* ssl) {
  switch (ssl ? SSL_version(ssl) : 0) {
    case SSL3_VERSION: return "SSL V3.0";
    case TLS1_VERSION: return "TLS V1.0";
    case TLS1_1_VERSION: return "TLS V1.1";
    case TLS1_2_VERSION: return "TLS V1.2";
    case TLS1_3_VERSION: return "TLS V1.3";
    default: return "Unknown";
  }
}

// Peeks at the oldest OpenSSL error without removing it, so the queue is unchanged for later
// readers. With an empty queue the record gets an empty text.
SSL_STATUS recordOpenSslText(SslContext* c, int category, SSL_STATUS status) {
  char text[256] = "";
  unsigned long e = ERR_peek_error();
  if (e) ERR_error_string_n(e, text, sizeof text);
  return setErrorRecord(c->error, category, status, makeStringParameter(text));
}

// Keeps the version a received ServerHello names, also when the client
// then refuses it.
void messageCallback(int writing, int, int contentType, const void* buf, size_t len, SSL* ssl, void*) {
  const auto* b = static_cast<const unsigned char*>(buf);
  // A handshake message opens with one type byte and three length bytes, so the version stands at
  // offsets 4 and 5 and six bytes are the least needed. Bytes 03 03 give 0x0303, which a TLS 1.3
  // server writes here too.
  if (writing || contentType != SSL3_RT_HANDSHAKE || len < 6 || b[0] != SSL3_MT_SERVER_HELLO) return;
  if (auto* c = static_cast<SslContext*>(SSL_get_app_data(ssl))) c->serverHelloVersion = b[4] << 8 | b[5];
}

const char* serverHelloVersionName(SSL* ssl) {
  auto* c = ssl ? static_cast<SslContext*>(SSL_get_app_data(ssl)) : nullptr;
  switch (c ? c->serverHelloVersion : 0) {
    case SSL3_VERSION: return "SSL V3.0";
    case TLS1_VERSION: return "TLS V1.0";
    case TLS1_1_VERSION: return "TLS V1.1";
    case TLS1_2_VERSION: return "TLS V1.2";
    default: return "Unknown";
  }
}

// OpenSSL passes the alert level in the high byte and the description in the low one, so a fatal
// handshake_failure arrives as 0x0228 and is stored as 40. The latest alert wins;
// checkForPeerShutdown reads it.
void infoCallback(const SSL* ssl, int where, int ret) {
  if (!(where & SSL_CB_READ_ALERT)) return;
  if (auto* c = static_cast<SslContext*>(SSL_get_app_data(ssl))) c->lastAlertReceived = ret & 0xFF;
}

// Works as a two-pass exchange with selectClientCertificate. In state 0 it answers -1, which
// suspends the handshake as SSL_ERROR_WANT_X509_LOOKUP; the step function then makes the choice,
// sets the state and runs the handshake again, which brings OpenSSL back here. The state is reset
// as it is used, so a later request selects afresh.
int clientCertificateCallback(SSL* ssl, X509** x509, EVP_PKEY** pkey) {
  auto* c = static_cast<SslContext*>(SSL_get_app_data(ssl));
  if (!c || !c->policy) return 0;
  SslPolicy* p = c->policy;
  switch (p->selectionState) {
    case 1:
      p->selectionState = 0;
      if (!p->certificate || !p->privateKey) return 0;
      *x509 = X509_dup(p->certificate);
      // OpenSSL takes over both objects it is handed, so each needs a reference or copy of its
      // own; otherwise the policy's certificate and key would be released twice.
      EVP_PKEY_up_ref(p->privateKey);
      *pkey = p->privateKey;
      return 1;
    case 2:
    // State 2 means there was nothing to offer and state 3 that the choice was aborted or no
    // certificate was compliant. Either way the handshake goes on without a client certificate.
    case 3:
      p->selectionState = 0;
      return 0;
    default:
      return -1;  // suspend: the handshake step runs the selection
  }
}

// Every path that returns 0 must leave selectionState non-zero. The step function repeats the
// handshake straight away, and with state 0 the callback would suspend it again without end.
SSL_STATUS selectClientCertificate(SslContext* c) {
  SslPolicy* p = c->policy;
  if (!p->selector) {
    p->selectionState = 2;
    return 0;
  }
  size_t size = 0;
  // With a null buffer the call only reports the size; the second call fills the list.
  if (keystoreEnumCerts(0, &size, nullptr) != 0) return SSL_STATUS_FAILED_TO_LOAD_ANY_CERTIFICATES;
  // The extra zero byte ends the last alias and stops the loop below when the slots fill the whole
  // list.
  std::string list(size + 1, '\0');
  if (size > 0 && keystoreEnumCerts(0, &size, list.data()) != 0) return SSL_STATUS_FAILED_TO_LOAD_ANY_CERTIFICATES;
  STACK_OF(X509_NAME)* hints = SSL_get_client_CA_list(c->ssl);
  std::vector<std::string> candidates;
  bool complianceFailed = false;
  // The list consists of slots of kKeystoreHandleSize bytes, each holding a zero-terminated alias.
  // An empty slot ends it early.
  for (size_t off = 0; off < size && off < list.size() && list[off]; off += kKeystoreHandleSize) {
    std::string alias = list.c_str() + off;
    X509* cert = keystoreCertificateByHandle(0, alias.c_str());
    if (!cert) continue;
    bool keep = true;
    // A non-compliant certificate is dropped but remembered, so that if no candidate is left the
    // caller gets SSL_STATUS_NO_COMPLIANT_CERTIFICATE instead of a handshake that silently carries
    // no certificate.
    if (CheckCertSatisfiesCurrentMode(cert, 0) != 0) {
      complianceFailed = true;
      keep = false;
    }
    // A server that names no CAs accepts any candidate; a null hint list counts as -1 and takes
    // the same way. Otherwise a chain must be found to at least one of the names.
    if (keep && sk_X509_NAME_num(hints) > 0) {
      keep = false;
      for (int i = sk_X509_NAME_num(hints) - 1; i >= 0 && !keep; --i)  // caHintsTrust
        keep = buildChainWithCAName(c, cert, sk_X509_NAME_value(hints, i)) == 0;
    }
    X509_free(cert);
    if (keep && std::find(candidates.begin(), candidates.end(), alias) == candidates.end()) candidates.push_back(alias);
  }
  if (candidates.empty()) {
    p->selectionState = complianceFailed ? 3 : 2;
    return complianceFailed ? SSL_STATUS_NO_COMPLIANT_CERTIFICATE : 0;
  }
  // The handles point into the strings of candidates, so that vector must neither change nor go
  // away until the chosen handle has been used by SSLPSetCertificate.
  std::vector<SSLcert> handles;
  for (auto& a : candidates) handles.push_back(a.c_str());
  SSLcert chosen = nullptr;
  SSL_STATUS rc = p->selector(c, handles.data(), static_cast<int>(handles.size()), &chosen, p->selectorArg);
  // An abort by the user is not an error here: the handshake continues without a certificate and
  // the server decides whether that is enough.
  if (rc == SSL_STATUS_USER_ABORT) {
    p->selectionState = 3;
    return 0;
  }
  if (rc) return rc;
  // Must succeed before the state becomes 1, because in that state the callback takes the
  // certificate and key straight from the policy.
  rc = SSLPSetCertificate(p, chosen);
  if (rc) return rc;
  p->selectionState = 1;
  return 0;
}

// Copies no more than the BIO pair guarantees to take and may therefore stop short: with room for
// 100 of 150 bytes, *fed is 100. A full pair gives 0 bytes and still status 0, so callers have to
// look at *fed.
SSL_STATUS feedNetwork(SslContext* c, const unsigned char* p, size_t n, size_t* fed) {
  *fed = 0;
  size_t room = BIO_ctrl_get_write_guarantee(c->networkBio);
  size_t chunk = n < room ? n : room;
  if (chunk == 0) return 0;
  int w = BIO_write(c->networkBio, p, static_cast<int>(chunk));
  // The room was guaranteed just before, so a shorter write means the pair is not in the state
  // assumed here.
  if (w != static_cast<int>(chunk)) {
    vltLog(1, "[===> %s: partial write into the network BIO", "feedNetwork");
    return setErrorRecord(c->error, 2, SSL_STATUS_INTERNAL_ERROR, makeIntegerParameter(5));
  }
  *fed = chunk;
  return 0;
}

// ---- the window BIO

int windowWrite(BIO* b, const char* p, size_t n, size_t* done) {
  auto* w = static_cast<SslWindow*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  // Taking only part of the data counts as success; OpenSSL comes back for the rest. When no room
  // is left, the retry flag makes the 0 read as "want write" and not as a broken transport.
  size_t k = std::min(n, w->outRoom - w->outUsed);
  if (k == 0) {
    BIO_set_retry_write(b);
    return 0;
  }
  std::memcpy(w->out + w->outUsed, p, k);
  w->outUsed += k;
  *done = k;
  return 1;
}

// Hands OpenSSL the next unread bytes of the caller's input. Running dry is flagged as a retry,
// which surfaces as SSL_ERROR_WANT_READ and ends up as an incomplete message rather than an end of
// file.
int windowRead(BIO* b, char* p, size_t n, size_t* done) {
  auto* w = static_cast<SslWindow*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  size_t k = std::min(n, w->inLength - w->inTaken);
  if (k == 0) {
    BIO_set_retry_read(b);
    return 0;
  }
  std::memcpy(p, w->in + w->inTaken, k);
  w->inTaken += k;
  *done = k;
  return 1;
}

// OpenSSL flushes its write BIO and needs a positive answer; there is nothing to do because the
// bytes are already in the caller's memory. Controls not handled here answer 0, meaning
// unsupported.
long windowCtrl(BIO* b, int cmd, long, void*) {
  auto* w = static_cast<SslWindow*>(BIO_get_data(b));
  switch (cmd) {
    case BIO_CTRL_FLUSH: return 1;
    case BIO_CTRL_PENDING: return long(w->inLength - w->inTaken);
    default: return 0;
  }
}

// OpenSSL refuses reads and writes on a BIO that is not marked as initialised.
int windowCreate(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

// The table is built once, on first use, even when several threads arrive together. If the
// allocation fails the null stays for the life of the process, and WindowLoan leaves the
// connection on the BIO pair.
const BIO_METHOD* windowMethod() {
  static BIO_METHOD* m = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "caller window");
    if (made) {
      BIO_meth_set_write_ex(made, windowWrite);
      BIO_meth_set_read_ex(made, windowRead);
      BIO_meth_set_ctrl(made, windowCtrl);
      BIO_meth_set_create(made, windowCreate);
    }
    return made;
  }();
  return m;
}

// Lends the window to the connection as its read or write side while it
// lives, where the BIO pair holds nothing in that direction (the pair's
// bytes come first); otherwise, and for datagrams, it does nothing.
class WindowLoan {
 public:
  // `pairEmpty`: the caller has just seen the pair hold nothing in that
  // direction, so it is not asked again.
  WindowLoan(SslContext* c, bool read, bool pairEmpty = false) : c_(c), read_(read) {
    if (SSL_is_dtls(c->ssl)) return;
    // On the internal half, pending counts bytes fed but not yet read by OpenSSL, and wpending
    // counts bytes it wrote that have not been drained. Passing over either would put records out
    // of order.
    if (!pairEmpty && (read ? BIO_ctrl_pending(c->internalBio) > 0 : BIO_ctrl_wpending(c->internalBio) > 0)) return;
    // Made on the first loan and kept by the context until destroyContext. It stores the address
    // of c->window, so the context must not be moved.
    if (!c->windowBio) {
      const BIO_METHOD* m = windowMethod();
      c->windowBio = m ? BIO_new(m) : nullptr;
      if (!c->windowBio) return;
      BIO_set_data(c->windowBio, &c->window);
    }
    // Each side holds its own reference, so swapping frees no one's BIO.
    BIO_up_ref(c->windowBio);
    // The set0 calls take over a reference to the new BIO and release one to the old. This extra
    // reference keeps the internal half alive while it is swapped out, and it is the one the
    // destructor hands back to the connection.
    BIO_up_ref(c->internalBio);
    if (read)
      SSL_set0_rbio(c->ssl, c->windowBio);
    else
      SSL_set0_wbio(c->ssl, c->windowBio);
    lent_ = true;
  }
  // Puts the pair back and wipes the window, so that no pointer into the caller's buffer outlives
  // the call. The counts outUsed and inTaken are lost with it and must be read before this runs.
  ~WindowLoan() {
    if (!lent_) return;
    if (read_)
      SSL_set0_rbio(c_->ssl, c_->internalBio);
    else
      SSL_set0_wbio(c_->ssl, c_->internalBio);
    c_->window = SslWindow{};
  }
  WindowLoan(const WindowLoan&) = delete;
  WindowLoan& operator=(const WindowLoan&) = delete;
  bool lent() const { return lent_; }

 private:
  SslContext* c_;
  bool read_;
  bool lent_ = false;
};

// Copies pending network bytes into out, at most room. 5 on a short read.
// `left`, if given, gets the bytes that stay pending.
SSL_STATUS drainNetwork(SslContext* c, unsigned char* out, size_t room, size_t* produced, size_t* left = nullptr) {
  *produced = 0;
  // With 300 bytes pending and room for 200, 200 are copied and *left is 100. Nothing pending is a
  // success with *produced at 0.
  size_t pending = BIO_ctrl_pending(c->networkBio);
  size_t n = pending < room ? pending : room;
  if (left) *left = pending - n;
  if (n == 0) return 0;
  int r = BIO_read(c->networkBio, out, static_cast<int>(n));
  if (r != static_cast<int>(n)) return setErrorRecord(c->error, 2, SSL_STATUS_INTERNAL_ERROR, makeIntegerParameter(5));
  *produced = n;
  return 0;
}

// Sends everything OpenSSL has written, one recordScratch at a time. A failing callback's status
// is both recorded under category 4 and kept as the record's parameter.
SSL_STATUS outputBio(SslContext* c, SslPutDataCallback write, void* user) {
  for (;;) {
    size_t n = 0;
    SSL_STATUS rc = drainNetwork(c, c->recordScratch.data(), c->recordScratch.size(), &n);
    if (rc) return rc;
    if (n == 0) break;
    rc = c->output.append(c->recordScratch.data(), n, write, user);
    if (rc) return setErrorRecord(c->error, 4, rc, makeIntegerParameter(rc));
  }
  // append only writes out when its buffer overflows, so the tail of a flight is still held here;
  // without this flush the peer would wait for it.
  SSL_STATUS rc = c->output.flush(write, user);
  if (rc) return setErrorRecord(c->error, 4, rc, makeIntegerParameter(rc));
  return 0;
}

// Picks the most precise reason at hand: the verification's own status, then whatever was last
// recorded, then an internal error, so that a failed verification is never reported as success.
SSL_STATUS verificationFailure(SslContext* c) {
  if (c->verificationStatus) return c->verificationStatus;
  if (c->error.lastStatus) return c->error.lastStatus;
  return setErrorRecord(c->error, 2, SSL_STATUS_INTERNAL_ERROR, makeIntegerParameter(5));
}

SSL_STATUS initialiseSslContextCommon(SslContext* c, bool server) {
  // A server connection arrives here with the listener's SSL_CTX already in place; a client builds
  // one on first use. createSSL_CTX stores the result in c->shared itself, so the local pointer is
  // not needed afterwards.
  if (!c->shared->ctx) {
    SSL_CTX* ctx = nullptr;
    SSL_STATUS rc = createSSL_CTX(c, server, &ctx);
    if (rc) return rc;
  }
  c->ssl = SSL_new(c->shared->ctx);
  if (!c->ssl) {
    vltLog(1, "[===> %s: cannot create ssl object, out of memory likely!", "initialiseSslContextCommon");
    return SSL_STATUS_OUT_OF_MEMORY;
  }
  // The info, message and certificate callbacks find their SslContext through this pointer and do
  // nothing useful without it, so it is set before any handshake traffic.
  SSL_set_app_data(c->ssl, c);
  SSL_set_info_callback(c->ssl, infoCallback);
  SSL_set_msg_callback(c->ssl, messageCallback);
  // Each direction buffers up to bufferSize bytes. The network half stays with the context and is
  // freed in destroyContext. On failure the SSL is dropped and nulled so that no later call runs
  // it without a transport.
  if (!BIO_new_bio_pair(&c->internalBio, c->bufferSize, &c->networkBio, c->bufferSize)) {
    SSL_free(c->ssl);
    c->ssl = nullptr;
    return setErrorRecord(c->error, 2, SSL_STATUS_INITIALISATION_FAILED, makeIntegerParameter(8));
  }
  SSL_set_bio(c->ssl, c->internalBio, c->internalBio);  // the connection owns the internal half
  if (SSL_is_dtls(c->ssl)) {
    // A BIO pair cannot report a path MTU.
    SSL_set_options(c->ssl, SSL_OP_NO_QUERY_MTU);
    SSL_set_mtu(c->ssl, 1400);
  }
  return 0;
}

// Runs once per context, while c->ssl is still null. In SP800-52 mode a missing or empty common
// name is refused, since it is what the SNI extension carries; in the other modes the extension is
// just left out.
SSL_STATUS initialiseSslClientContext(SslContext* c) {
  SSL_STATUS rc = initialiseSslContextCommon(c, false);
  if (rc) return rc;
  if (VLTGetComplianceMode() == VLT_COMPLIANCE_SP800_52 && (!c->policy->hasCommonName || c->policy->commonName.empty())) {
    vltLog(1, "[===> %s:SP800: SP800-52 requires SNI extension, common name cannot be empty!", "initialiseSslClientContext");
    return SSL_STATUS_INVALID_COMMON_NAME;
  }
  // The name is sent in every mode: virtual-hosted gateways need it.
  if (c->policy->hasCommonName && !c->policy->commonName.empty())
    SSL_set_tlsext_host_name(c->ssl, c->policy->commonName.c_str());
  // A stapled response saves the walk a query to the responder.
  if (c->policy->revocationPolicy >= 2) SSL_set_tlsext_status_type(c->ssl, TLSEXT_STATUSTYPE_ocsp);
  SSL_set_connect_state(c->ssl);
  return 0;
}

// Ties a new connection to its listener: it shares the listener's SSL_CTX, and with it the session
// cache, but gets its own copy of the policy, because fields such as selectionState change during
// a handshake.
SSL_STATUS initialiseSslServerContext(SslContext* listener, SslContext* c) {
  listener->serverSide = 1;
  c->serverSide = 1;
  {
    // Held over the test, the creation and the counting, so that two connections arriving together
    // do not both build an SSL_CTX and neither sees a count that is about to change.
    std::lock_guard<std::recursive_mutex> lock(*g_sharedLock);
    if (!listener->shared->ctx) {
      SSL_CTX* ctx = nullptr;
      SSL_STATUS rc = createSSL_CTX(listener, true, &ctx);
      if (rc) return rc;
      SSL_CTX_sess_set_cache_size(listener->shared->ctx, 500);
    }
    // The connection gives up the holder it got from initialiseContext and counts itself on the
    // listener's, so the SSL_CTX lives until the listener and all its connections have released
    // it.
    releaseShared(c->shared);
    c->shared = listener->shared;
    ++c->shared->references;
  }
  // Cloned before the old policy is destroyed, so that running out of memory leaves the connection
  // with the policy it had.
  SslPolicy* clone = SSLPClonePolicy(listener->policy);
  if (!clone) return SSL_STATUS_OUT_OF_MEMORY;
  SSLPDestroy(c->policy);
  c->policy = clone;
  SSL_STATUS rc = initialiseSslContextCommon(c, true);
  if (rc) return rc;
  SSL_set_accept_state(c->ssl);
  // 25 is the length of the text without its terminating zero; OpenSSL accepts at most 32 bytes. A
  // failure is logged and the connection goes on.
  static const unsigned char kSid[] = "Orvane Default Session ID";
  if (!SSL_CTX_set_session_id_context(c->shared->ctx, kSid, 25))
    vltLog(1, "[===> %s: cannot set the session id context", "acquireServerSession");
  return 0;
}

// The suite value of the negotiated cipher, forward-secret and TLS 1.3
// suites given as the static-RSA suite of the same cipher and digest, which
// is what suite groups, overhead and strength are stated for.
int cipherIdOf(SSL* ssl) {
  const SSL_CIPHER* cipher = ssl ? SSL_get_current_cipher(ssl) : nullptr;
  int id = cipher ? SSL_CIPHER_get_protocol_id(cipher) : 0;
  switch (id) {
    // Example: ECDHE-RSA-AES256-GCM-SHA384 (0xC030) and TLS_AES_256_GCM_SHA384 (0x1302) both
    // become 0x009D, so the tables below need to list only the static-RSA values. A suite not
    // listed keeps its own value, and 0 means no cipher has been agreed.
    case 0x1302: case 0xC02C: case 0xC030: case 0x009F: return 0x009D;
    case 0x1301: case 0xC02B: case 0xC02F: case 0x009E: return 0x009C;
    case 0xC00A: case 0xC014: case 0x0039: return 0x0035;
    case 0xC009: case 0xC013: case 0x0033: return 0x002F;
    default: return id;
  }
}

// The client's last gate after OpenSSL reports success: it holds the negotiated cipher, version
// and validation state against the policy. On failure the callers remove the session and do not
// save it.
SSL_STATUS postConnectionCheck(SslContext* c) {
  static const char* fn = "postConnectionCheck";
  // A resumed handshake carries no certificate, so the verification callback has not run; the
  // chain kept on the context gets the light check instead. If it fails, the cached session goes
  // too, or the next attempt would resume it again.
  if (SSL_session_reused(c->ssl)) {
    SSL_STATUS rc = verifyReceivedCertificateLight(c, c->peerChain, c->peerChainCount);
    if (rc) {
      sessionDatabaseRemove(c);
      return rc;
    }
    c->peerValidated = 1;
  }
  int mapped = cipherIdOf(c->ssl);
  bool inSuite = false;
  const char* why = "[===> %s: wrong suite!";
  // The sets below mirror the cipher masks createSSL_CTX applies for each suite group. Change both
  // together, or a handshake completes with an offered cipher and is then refused here. An unknown
  // group matches nothing.
  switch (c->policy->suite) {
    case SSL_CS_ALL:
      inSuite = mapped == 0x0004 || mapped == 0x0005 || mapped == 0x000A || mapped == 0x002F || mapped == 0x0035 ||
                mapped == 0x009C || mapped == 0x009D;
      why = "[===> %s: suite SSL_CS_ALL has wrong cipher!";
      break;
    case SSL_CS_GOV:
      inSuite = mapped == 0x000A || mapped == 0x0035 || mapped == 0x009C || mapped == 0x009D;
      why = "[===> %s: suite SSL_CS_GOV has wrong cipher!";
      break;
    case SSL_CS_COM:
      inSuite = mapped == 0x0004 || mapped == 0x0005 || mapped == 0x002F || mapped == 0x009C;
      why = "[===> %s: suite SSL_CS_COM has wrong cipher!";
      break;
  }
  // Of the values the groups allow, this removes the two RC4 ones, 0x0004 and 0x0005.
  if (inSuite && VLTGetComplianceMode() == VLT_COMPLIANCE_SP800_52 &&
      !(mapped == 0x000A || mapped == 0x002F || mapped == 0x0035 || mapped == 0x009C || mapped == 0x009D)) {
    inSuite = false;
    why = "[===> %s: invalid cipher for SP80052 mode!";
  }
  if (!inSuite) {
    vltLog(1, why, fn);
    return setErrorRecord(c->error, 22, SSL_STATUS_INSUFFICIENT_SECURITY_AVAILABLE,
                          makeStringParameter(SSL_get_cipher_name(c->ssl)));
  }
  int mask = c->policy->protocolMask;
  int version = SSL_version(c->ssl);
  int bit = 0;
  switch (version) {
    case SSL3_VERSION: bit = SSL_PROTOCOL_SSL3; break;
    case TLS1_VERSION: bit = SSL_PROTOCOL_TLS10; break;
    case TLS1_1_VERSION: bit = SSL_PROTOCOL_TLS11; break;
    // The policy has no bit for TLS 1.3; it is allowed wherever TLS 1.2 is, matching
    // createSSL_CTX, which sets no upper limit when the TLS 1.2 bit is on.
    case TLS1_2_VERSION:
    case TLS1_3_VERSION: bit = SSL_PROTOCOL_TLS12; break;
    case DTLS1_VERSION:
    case DTLS1_2_VERSION: bit = SSL_PROTOCOL_DTLS; break;
    default:
      return setErrorRecord(c->error, 53, SSL_STATUS_PROTOCOL_VERSION_MISMATCH);
  }
  // SSL 3.0 together with an AES-CBC suite is refused even if the mask allows SSL 3.0.
  if (!(mask & bit) || (bit == SSL_PROTOCOL_SSL3 && (mapped == 0x002F || mapped == 0x0035)))
    return setErrorRecord(c->error, 24, SSL_STATUS_PROTOCOL_VERSION_MISMATCH, makeStringParameter(protocolNames(mask).c_str()),
                          makeStringParameter(negotiatedVersionName(c->ssl)));
  // Tested last: a handshake that OpenSSL finished without the peer having been marked as
  // validated is still a failure.
  if (!c->peerValidated) return setErrorRecord(c->error, 54, SSL_STATUS_PEER_NOT_VALIDATED);
  return 0;
}

// One buffer-style handshake step, for clients and servers.
SSL_STATUS bufferHandshakeStep(SslContext* c, const unsigned char* in, size_t inLen, unsigned char* out, size_t* outLen) {
  // *outLen comes in as the capacity and goes out as the number of bytes written, so it is read
  // before it is zeroed.
  size_t space = *outLen, produced = 0, fed = 0;
  *outLen = 0;
  // Each pass runs the handshake, drains its output, and then either selects a certificate, feeds
  // more input or returns. The 0 returned stands for both "finished" and "needs more input"; the
  // callers tell them apart with SSL_in_init.
  for (;;) {
    ERR_clear_error();
    int r = SSL_do_handshake(c->ssl);
    int kind = SSL_get_error(c->ssl, r);
    // Drained before the result is judged, so that an alert OpenSSL wrote about a failure also
    // reaches the caller along with the error status. What does not fit stays in the pair for the
    // next call.
    for (;;) {
      size_t n = 0;
      SSL_STATUS rc = drainNetwork(c, out + produced, space - produced, &n);
      if (rc) return rc;
      produced += n;
      if (n == 0 || produced == space) break;
    }
    *outLen = produced;
    if (kind == SSL_ERROR_NONE || kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE ||
        kind == SSL_ERROR_WANT_X509_LOOKUP) {
      // A failed verification outranks whatever OpenSSL reports, including success.
      if (c->verificationFailed) return verificationFailure(c);
      if (kind == SSL_ERROR_WANT_X509_LOOKUP) {
        SSL_STATUS rc = selectClientCertificate(c);
        if (rc) return setErrorRecord(c->error, 7, rc);
        continue;
      }
      if (r == 1) {
        // Records that followed the peer's last flight wait for decryption.
        while (fed < inLen) {
          size_t n = 0;
          SSL_STATUS rc = feedNetwork(c, in + fed, inLen - fed, &n);
          if (rc) return rc;
          if (n == 0) break;
          fed += n;
        }
        return 0;
      }
      // Input is handed over only once the handshake has used up what the pair held, and each
      // portion fed is followed by another pass.
      if (fed < inLen) {
        size_t n = 0;
        SSL_STATUS rc = feedNetwork(c, in + fed, inLen - fed, &n);
        if (rc) return rc;
        fed += n;
        if (n > 0) continue;
      }
      return 0;
    }
    if (c->verificationFailed) return verificationFailure(c);
    return handleOpenSSLHandshakeError(c);
  }
}

// Does at most one successful read per call. Typical first step: the ClientHello is written and
// flushed, the reply is read and fed, a second pass consumes it and sends any answer, and if more
// is wanted the step returns 0 for the caller to repeat.
SSL_STATUS callbackHandshakeStep(SslContext* c, SslGetDataCallback read, SslPutDataCallback write, void* user) {
  bool fedThisStep = false;
  for (;;) {
    ERR_clear_error();
    int r = SSL_do_handshake(c->ssl);
    int kind = SSL_get_error(c->ssl, r);
    // Output goes out before any read, since the peer will not answer a flight it has not
    // received; alerts of a failing handshake are sent here as well.
    SSL_STATUS rc = outputBio(c, write, user);
    if (rc) return rc;
    if (kind == SSL_ERROR_NONE || kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE ||
        kind == SSL_ERROR_WANT_X509_LOOKUP) {
      if (c->verificationFailed) return verificationFailure(c);
      if (kind == SSL_ERROR_WANT_X509_LOOKUP) {
        rc = selectClientCertificate(c);
        if (rc) return setErrorRecord(c->error, 7, rc);
        continue;
      }
      if (r == 1) break;
      size_t room = BIO_ctrl_get_write_guarantee(c->networkBio);
      if (room == 0) break;
      if (fedThisStep) break;
      c->input.fill = 0;
      // The read is limited to what the pair can take, so that all of it can be fed at once. The
      // comparison of n with fill below depends on this.
      rc = c->input.fillFrom(read, user, room < c->bufferSize ? room : c->bufferSize);
      // A peer that hangs up in the middle of the handshake is reported as having refused it, with
      // the offered protocol in the record, because servers commonly close that way when nothing
      // suits them.
      if (rc == SSL_STATUS_CONNECTION_CLOSED)
        return setErrorRecord(c->error, 24, SSL_STATUS_ALERT_HANDSHAKE_FAILED,
                              makeStringParameter(protocolNames(c->policy->protocolMask).c_str()));
      if (rc) return setErrorRecord(c->error, 4, rc, makeIntegerParameter(rc));
      size_t n = 0;
      rc = feedNetwork(c, c->input.storage.data(), c->input.fill, &n);
      if (rc) return rc;
      if (n != c->input.fill) return setErrorRecord(c->error, 2, SSL_STATUS_INTERNAL_ERROR, makeIntegerParameter(5));
      c->input.consume(n);
      // A callback that succeeds without delivering bytes leaves this false, so the loop asks it
      // again instead of ending the step.
      fedThisStep = n > 0;
      continue;
    }
    if (c->verificationFailed) return verificationFailure(c);
    return handleOpenSSLHandshakeError(c);
  }
  return SSL_in_init(c->ssl) ? 0 : SSL_STATUS_HANDSHAKE_COMPLETE;
}

// OpenSSL sets the received-shutdown flag for a fatal alert as well as for close_notify, so the
// stored alert decides which it was. A negative value means none was seen and counts as 0, which
// is close_notify. Returns 0 while the peer has not shut down.
SSL_STATUS checkForPeerShutdown(SslContext* c) {
  if (!(SSL_get_shutdown(c->ssl) & SSL_RECEIVED_SHUTDOWN)) return 0;
  int alert = c->lastAlertReceived < 0 ? 0 : c->lastAlertReceived;
  if (alert == SSL_AD_CLOSE_NOTIFY) return SSL_STATUS_ALERT_CLOSE_NOTIFY;
  SSL_STATUS status = mapAlertToStatus(alert);
  vltLog(1, "[===> %s: the server sent error alert (%d) which becomes status %d", "checkForPeerShutdown", alert, status);
  char text[256] = "";
  if (unsigned long e = ERR_peek_error()) ERR_error_string_n(e, text, sizeof text);
  else snprintf(text, sizeof text, "%s", SSL_alert_desc_string_long(alert));
  return setErrorRecord(c->error, 21, status, makeStringParameter(text));
}

// Logs and empties OpenSSL's error queue. Returns the error that says what
// happened: the first of the TLS layer (a provider's "cipher operation
// failed" comes before the record layer's "bad record mac"), else the first.
unsigned long logOpenSslQueue(const char* fn, unsigned long* first = nullptr) {
  unsigned long decisive = 0, e;
  // Peeked before the loop empties the queue. handleOpenSSLHandshakeError needs it to see an error
  // of another library that the choice below passes over.
  if (first) *first = ERR_peek_error();
  while ((e = ERR_get_error()) != 0) {
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    vltLog(1, "[===> %s: OpenSSL reports %s", fn, text);
    // With a provider error followed by two TLS errors, the first TLS error replaces the
    // provider's and the second changes nothing.
    if (!decisive || (ERR_GET_LIB(decisive) != ERR_LIB_SSL && ERR_GET_LIB(e) == ERR_LIB_SSL)) decisive = e;
  }
  return decisive;
}

// A failure the client itself detected in what arrived (not an alert the
// peer sent): its status and category, or 0 when the error is not one.
struct LocalFault {
  SSL_STATUS status;
  int category;
};
// Reason codes are only unique within one library, so the library is compared before the switch.
LocalFault localRecordFault(unsigned long e) {
  if (ERR_GET_LIB(e) != ERR_LIB_SSL) return {0, 0};
  switch (ERR_GET_REASON(e)) {
    case SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC: return {SSL_STATUS_MESSAGE_ALTERED, 29};
    case SSL_R_ENCRYPTED_LENGTH_TOO_LONG:
    case SSL_R_DATA_LENGTH_TOO_LONG:
    case SSL_R_PACKET_LENGTH_TOO_LONG:
    case SSL_R_RECORD_LENGTH_MISMATCH:
    case SSL_R_RECORD_TOO_SMALL:
    case SSL_R_BAD_LENGTH:
    case SSL_R_BAD_PACKET_LENGTH:
    case SSL_R_LENGTH_MISMATCH:
    case SSL_R_LENGTH_TOO_SHORT:
    case SSL_R_BAD_PACKET:
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_HTTP_REQUEST:
    case SSL_R_HTTPS_PROXY_REQUEST:
    case SSL_R_UNEXPECTED_MESSAGE:
    case SSL_R_UNEXPECTED_RECORD: return {SSL_STATUS_BAD_SSL_PACKET, 21};
    // Truncation has the same status as malformed data but its own category, 5, so the record
    // still tells the two apart.
    case SSL_R_UNEXPECTED_EOF_WHILE_READING: return {SSL_STATUS_BAD_SSL_PACKET, 5};
    default: return {0, 0};
  }
}

// OpenSSL reports a received alert as reason 1000 plus the alert number: reason 1040 is alert 40.
// Callers subtract SSL_AD_REASON_OFFSET to get the alert back.
bool isReceivedAlert(unsigned long e) {
  int reason = ERR_GET_REASON(e);
  return ERR_GET_LIB(e) == ERR_LIB_SSL && reason >= SSL_AD_REASON_OFFSET && reason < SSL_AD_REASON_OFFSET + 256;
}

// Reading plaintext stopped without data: what does that mean?
SSL_STATUS classifyReadStop(SslContext* c, int r, bool legacyIgnored) {
  // Taken first, because SSL_get_error consults the error queue, which logOpenSslQueue empties
  // further down.
  int kind = SSL_get_error(c->ssl, r);
  if (kind == SSL_ERROR_ZERO_RETURN) {
    SSL_STATUS rc = checkForPeerShutdown(c);
    return rc ? rc : SSL_STATUS_ALERT_CLOSE_NOTIFY;
  }
  if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) {
    // The peer asked for a renegotiation. With the secure extension the caller is told to
    // renegotiate. Without it the answer depends on the caller: newAPI_decryptData passes true and
    // gets the "ignored" status, decryptPacket passes false and sees just an incomplete message.
    if (SSL_renegotiate_pending(c->ssl)) {
      if (SSL_get_secure_renegotiation_support(c->ssl)) return SSL_STATUS_RENEGOTIATE;
      vltLog(1, legacyIgnored ? "[===> %s: legacy renegotiation ignored" : "[===> %s: legacy renegotiation denied",
             "readSslFilterBIO_value");
      return legacyIgnored ? SSL_STATUS_LEGACY_RENEGOTIATION_IGNORED : SSL_STATUS_MESSAGE_INCOMPLETE;
    }
    return SSL_STATUS_MESSAGE_INCOMPLETE;
  }
  // From here on the connection has failed. A recorded shutdown is the best explanation, then a
  // fault found locally, then an alert in the queue; anything else is reported as a bad packet.
  SSL_STATUS shut = checkForPeerShutdown(c);
  if (shut) return shut;
  char text[256] = "";
  unsigned long e = logOpenSslQueue("readSslFilterBIO_value");
  if (e) ERR_error_string_n(e, text, sizeof text);
  // What the client found wrong is not an alert of the peer's.
  LocalFault f = localRecordFault(e);
  if (f.status) return setErrorRecord(c->error, f.category, f.status, makeStringParameter(text));
  if (isReceivedAlert(e))
    return setErrorRecord(c->error, 21, mapAlertToStatus(ERR_GET_REASON(e) - SSL_AD_REASON_OFFSET), makeStringParameter(text));
  return setErrorRecord(c->error, 21, SSL_STATUS_BAD_SSL_PACKET, makeStringParameter(text));
}

// Bytes one record may add to its plaintext (header, IV, MAC, padding).
constexpr size_t kRecordReserve = 512;

bool recordOpsAllowed(SslContext* c) { return c && c->ssl && !SSL_in_init(c->ssl); }

}  // namespace

// ---- IoBuffer

SSL_STATUS IoBuffer::fillFrom(SslGetDataCallback read, void* user, size_t wanted) {
  if (storage.empty()) return SSL_STATUS_INVALID_CONTEXT;
  if (fill >= storage.size()) return SSL_STATUS_BUFFER_TOO_SMALL;
  // New bytes are added behind those already held. With 100 bytes of storage, 40 in use and 80
  // wanted, the callback is offered 60.
  size_t room = storage.size() - fill;
  if (wanted < room) room = wanted;
  size_t got = 0;
  SSL_STATUS rc = read(storage.data() + fill, room, &got, user);
  if (rc) return rc;
  // The count comes from the callback, so it is capped at the room offered; fill must never pass
  // the end of the storage.
  fill += got > room ? room : got;
  return 0;
}

// Moves the unread rest to the front; the ranges can overlap, hence memmove. Asking for more than
// is held is refused and changes nothing.
SSL_STATUS IoBuffer::consume(size_t n) {
  if (n > fill) return SSL_STATUS_BUFFER_TOO_SMALL;
  memmove(storage.data(), storage.data() + n, fill - n);
  fill -= n;
  return 0;
}

// Writes out only when there is more to place than fits: with 100 bytes of storage, 90 held and 30
// added, 10 go in, 100 are written and 20 remain. Callers must flush at the end. The storage must
// not be empty, or the loop makes no progress.
SSL_STATUS IoBuffer::append(const unsigned char* p, size_t n, SslPutDataCallback write, void* user) {
  while (n > 0) {
    size_t room = storage.size() - fill;
    size_t chunk = n < room ? n : room;
    memcpy(storage.data() + fill, p, chunk);
    fill += chunk;
    p += chunk;
    n -= chunk;
    if (n > 0) {
      SSL_STATUS rc = flush(write, user);
      if (rc) return rc;
    }
  }
  return 0;
}

// The buffer counts as empty afterwards even if the callback failed, so a failed write is not
// repeated and its bytes are gone.
SSL_STATUS IoBuffer::flush(SslPutDataCallback write, void* user) {
  if (fill == 0) return 0;
  SSL_STATUS rc = write(storage.data(), fill, user);
  fill = 0;
  return rc;
}

// ---- locks and cookies

void sslContextLocksCreate() {
  // A repeated call keeps the existing lock. The test itself is not guarded, so this has to run
  // before several threads use contexts.
  if (!g_sharedLock) vltCreateRecursiveMutex(g_sharedLock);
}

// Contexts have to be destroyed before this, since releasing their shared holder takes the lock.
void sslContextLocksDestroy() {
  delete g_sharedLock;
  g_sharedLock = nullptr;
}

// The cookie is an HMAC-SHA1 of the peer id under the process secret. It can be recomputed at any
// time, so the server keeps nothing per client, but the remote peer has to be set on the context
// beforehand for the cookie to be bound to an address and port.
static bool cookieFor(SSL* ssl, unsigned char* out, unsigned int* len) {
  auto* c = static_cast<SslContext*>(SSL_get_app_data(ssl));
  std::lock_guard<std::mutex> lock(g_cookieLock);
  if (!g_cookieSecretSet) {
    // On failure the flag stays false, so the next cookie tries to draw a secret again.
    if (RAND_bytes(g_cookieSecret, sizeof g_cookieSecret) != 1) {
      vltLog(1, "[===> %s: Error setting random cookie secret.", "cookieFor");
      return false;
    }
    g_cookieSecretSet = true;
  }
  const unsigned char* id = c ? c->peerId : nullptr;
  size_t idLen = c ? static_cast<size_t>(c->peerIdLength) : 0;
  return HMAC(EVP_sha1(), g_cookieSecret, sizeof g_cookieSecret, id ? id : reinterpret_cast<const unsigned char*>(""),
              idLen, out, len) != nullptr;
}

int dtlsGenerateCookie(SSL* ssl, unsigned char* cookie, unsigned int* length) { return cookieFor(ssl, cookie, length) ? 1 : 0; }

int dtlsVerifyCookie(SSL* ssl, const unsigned char* cookie, unsigned int length) {
  {
    // Without a secret no cookie can have been issued, so the check fails without drawing one. The
    // block ends before cookieFor, which takes the same lock and would otherwise deadlock.
    std::lock_guard<std::mutex> lock(g_cookieLock);
    if (!g_cookieSecretSet) return 0;
  }
  unsigned char expect[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!cookieFor(ssl, expect, &n)) return 0;
  // The lengths are compared first, so the comparison never reads past the received cookie;
  // CRYPTO_memcmp takes the same time wherever the bytes differ.
  return n == length && CRYPTO_memcmp(expect, cookie, n) == 0 ? 1 : 0;
}

// ---- context life

SSL_STATUS initialiseContext(SslContext** out) {
  if (!out) return SSL_STATUS_INVALID_CONTEXT;
  auto* c = new (std::nothrow) SslContext;
  if (!c) return SSL_STATUS_OUT_OF_MEMORY;
  // Growing the vectors and plain new both throw, so running out of memory is turned into a status
  // here. *out is written only on success.
  try {
    for (IoBuffer* b : {&c->input, &c->output, &c->encryptedInput, &c->encryptedOutput}) b->storage.resize(c->bufferSize);
    c->recordScratch.resize(c->bufferSize);
    c->plainScratch.resize(c->bufferSize);
    // An empty holder: the SSL_CTX inside it is built at the first handshake, from the policy in
    // force then.
    c->shared = new SharedSslCtx;
  } catch (const std::bad_alloc&) {
    delete c->shared;
    delete c;
    return SSL_STATUS_OUT_OF_MEMORY;
  }
  *out = c;
  return 0;
}

// Frees what the context owns and nulls the caller's pointer. No other thread may still be using
// the context, because the mutex taken here is destroyed with it.
SSL_STATUS destroyContext(SslContext** context) {
  if (!context || !*context) return SSL_STATUS_INVALID_CONTEXT;
  SslContext* c = *context;
  {
    // The block around this lock has to end before the delete, as the mutex is a member of the
    // object being deleted.
    std::lock_guard<std::recursive_mutex> lock(c->opensslMutex);
    SSL_free(c->ssl);  // frees the internal half too
    c->ssl = nullptr;
    BIO_free(c->networkBio);
    c->networkBio = nullptr;
    BIO_free(c->windowBio);
    c->windowBio = nullptr;
    releaseShared(c->shared);
    SSLPDestroy(c->policy);
    c->policy = nullptr;
    freeDer(c);
    for (X509* a : c->hostAnchors) X509_free(a);
    c->hostAnchors.clear();
    for (int i = 0; i < kPeerChainMax; ++i) {
      X509_free(c->peerChain[i]);
      c->peerChain[i] = nullptr;
    }
    if (c->session) destroySessionReference(c->session);
    c->session = nullptr;
    // These buffers have carried plaintext, for example input in encryptPacket and output in
    // decryptPacket, so they are wiped before their memory goes back to the heap.
    for (IoBuffer* b : {&c->input, &c->output, &c->encryptedInput, &c->encryptedOutput})
      OPENSSL_cleanse(b->storage.data(), b->storage.size());
    OPENSSL_cleanse(c->plainScratch.data(), c->plainScratch.size());
  }
  delete c;
  *context = nullptr;
  return 0;
}

SSL_STATUS setSslPolicyForContext(SslContext* c, const SslPolicy* policy) {
  if (!c || !policy) return SSL_STATUS_INVALID_CONTEXT;
  // The old policy is destroyed before the new one is cloned, so the argument must not be the
  // context's own policy. If a later step fails, the context is left without one.
  SSLPDestroy(c->policy);
  c->policy = nullptr;
  // An SSL_CTX built from the old policy must not serve the new one, so the holder is exchanged
  // for an empty one. A connection already created keeps its old SSL_CTX, so the policy belongs
  // before the handshake.
  if (c->shared && c->shared->ctx) {
    releaseShared(c->shared);
    c->shared = new (std::nothrow) SharedSslCtx;
    if (!c->shared) return SSL_STATUS_OUT_OF_MEMORY;
  }
  SslPolicy* clone = SSLPClonePolicy(policy);
  if (!clone) return SSL_STATUS_OUT_OF_MEMORY;
  if (clone->trusted.empty() && clone->intermediates.empty()) SSLPSetRootCAs(clone, 0, nullptr);
  c->policy = clone;
  return 0;
}

// Stores the address as 16 bytes, most significant first, then the port: the word 0x01020304
// becomes 01 02 03 04 and port 443 becomes 01 BB. The DTLS cookie is computed over these bytes.
static void writePeerId(SslContext* c, const uint32_t words[4], uint16_t port) {
  for (int w = 0; w < 4; ++w)
    for (int b = 0; b < 4; ++b) c->peerId[4 * w + b] = static_cast<unsigned char>(words[w] >> (24 - 8 * b));
  c->peerId[16] = static_cast<unsigned char>(port >> 8);
  c->peerId[17] = static_cast<unsigned char>(port);
  c->peerIdLength = kPeerIdSize;
}

SSL_STATUS setRemotePeerForContext(SslContext* c, uint32_t ipv4, uint16_t port) {
  if (!c) return SSL_STATUS_INVALID_CONTEXT;
  // An IPv4 address takes the first word and the rest is zero, so both address families share one
  // fixed-length layout.
  const uint32_t words[4] = {ipv4, 0, 0, 0};
  writePeerId(c, words, port);
  return 0;
}

SSL_STATUS setRemotePeerForContextV6(SslContext* c, const uint32_t words[4], uint16_t port) {
  if (!c || !words) return SSL_STATUS_INVALID_CONTEXT;
  writePeerId(c, words, port);
  return 0;
}

// ---- OpenSSL context

SSL_STATUS createSSL_CTX(SslContext* c, bool server, SSL_CTX** out) {
  static const char* fn = "createSSL_CTX";
  SslPolicy* p = c->policy;
  if (!p) return SSL_STATUS_INVALID_CONTEXT;
  // Works on a copy: the limits below narrow only this SSL_CTX, while the policy keeps its own
  // mask, which postConnectionCheck uses.
  int mask = p->protocolMask;
  if (!p->ssl3Override) mask &= ~SSL_PROTOCOL_SSL3;
  bool sp800 = VLTGetComplianceMode() == VLT_COMPLIANCE_SP800_52;
  // TLS 1.0 and 1.1 only by explicit choice (the policy's TLS 1.0
  // override), in every mode.
  bool legacy = p->tls10Override && (mask & (SSL_PROTOCOL_TLS10 | SSL_PROTOCOL_TLS11));
  if (!p->tls10Override) mask &= ~(SSL_PROTOCOL_TLS10 | SSL_PROTOCOL_TLS11);
  if (sp800) mask &= ~(SSL_PROTOCOL_SSL3 | SSL_PROTOCOL_DTLS);
  // A policy that names only TLS 1.0 without the override ends up here with 0. It is refused,
  // because OpenSSL would read absent version limits as "any version".
  if (mask == 0) {
    vltLog(1, "[===> %s: Configured compliance mode not compatible with configured protocol version(s)!", fn);
    return setErrorRecord(c->error, 48, SSL_STATUS_INSUFFICIENT_SECURITY_AVAILABLE);
  }
  int cipherMask = 0x3F, digestMask = 0x0F;
  // This mode removes further protocols, so the mask can become empty only now and has to be
  // tested a second time.
  if (VLTGetFIPS() > 1) {
    mask &= ~(SSL_PROTOCOL_SSL3 | SSL_PROTOCOL_DTLS);
    if (mask == 0) {
      vltLog(1, "[===> %s: protocols chosen are not available with the current config (FIPS,SP-800,etc.)!", fn);
      return setErrorRecord(c->error, 48, SSL_STATUS_INSUFFICIENT_SECURITY_AVAILABLE);
    }
    digestMask &= ~kDigestMd5;
    cipherMask &= ~kCipherRc4;
  }
  // With SSL 3.0 alone the AES-CBC suites are not offered, in line with postConnectionCheck, which
  // refuses that combination.
  if (mask == SSL_PROTOCOL_SSL3) cipherMask &= ~(kCipherAes128Sha | kCipherAes256Sha);
  // RC4's keystream depends on every earlier byte, so it cannot survive lost or reordered
  // datagrams.
  if (mask == SSL_PROTOCOL_DTLS) cipherMask &= ~kCipherRc4;

  // The DTLS bit wins over any TLS bits set beside it: one SSL_CTX speaks either datagrams or
  // streams.
  bool dtls = (mask & SSL_PROTOCOL_DTLS) != 0;
  const SSL_METHOD* method = dtls ? (server ? DTLS_server_method() : DTLS_client_method())
                                  : (server ? TLS_server_method() : TLS_client_method());
  SSL_CTX* ctx = SSL_CTX_new(method);
  if (!ctx) return SSL_STATUS_OUT_OF_MEMORY;
  // OpenSSL refuses the signatures of TLS 1.0 and 1.1 above level 0, so a
  // context that was asked for them runs there; certificates are held to
  // level 2 by our own walk whatever the context's level.
  SSL_CTX_set_security_level(ctx, legacy ? 0 : kSecurityLevel);
  uint64_t options = 0;
  if (dtls) {
    SSL_CTX_set_min_proto_version(ctx, DTLS1_VERSION);
    SSL_CTX_set_max_proto_version(ctx, 0);
    // A datagram has to be read in one go, since whatever a short read leaves behind is lost.
    SSL_CTX_set_read_ahead(ctx, 1);
    if (server) {
      SSL_CTX_set_cookie_generate_cb(ctx, dtlsGenerateCookie);
      SSL_CTX_set_cookie_verify_cb(ctx, dtlsVerifyCookie);
      options |= SSL_OP_COOKIE_EXCHANGE;
    }
  } else {
    // The limits give a range and the options below cut holes in it. With TLS 1.0 and 1.2 allowed,
    // the range starts at TLS 1.0 with no upper end (0), and SSL_OP_NO_TLSv1_1 removes the version
    // between.
    int lowest = (mask & SSL_PROTOCOL_SSL3) ? SSL3_VERSION : (mask & SSL_PROTOCOL_TLS10) ? TLS1_VERSION
               : (mask & SSL_PROTOCOL_TLS11) ? TLS1_1_VERSION : TLS1_2_VERSION;
    SSL_CTX_set_min_proto_version(ctx, lowest);
    SSL_CTX_set_max_proto_version(ctx, (mask & SSL_PROTOCOL_TLS12) ? 0
                                       : (mask & SSL_PROTOCOL_TLS11) ? TLS1_1_VERSION
                                       : (mask & SSL_PROTOCOL_TLS10) ? TLS1_VERSION : SSL3_VERSION);
    if (!(mask & SSL_PROTOCOL_TLS12)) options |= SSL_OP_NO_TLSv1_2 | SSL_OP_NO_TLSv1_3;
    if (!(mask & SSL_PROTOCOL_TLS11)) options |= SSL_OP_NO_TLSv1_1;
    if (!(mask & SSL_PROTOCOL_TLS10)) options |= SSL_OP_NO_TLSv1;
    if (!(mask & SSL_PROTOCOL_SSL3)) options |= SSL_OP_NO_SSLv3;
  }
  options |= SSL_OP_NO_TICKET | SSL_OP_TLS_ROLLBACK_BUG | SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS;
  SSL_CTX_set_options(ctx, options);
  SSL_CTX_clear_options(ctx, SSL_OP_ALLOW_UNSAFE_LEGACY_RENEGOTIATION);
  // With the flag set, a client refuses servers that lack secure renegotiation. Both branches
  // state the option outright, so the result does not depend on the library's default.
  if (p->flags & SSLP_FLAG_CLIENT_RENEGOTIATION) SSL_CTX_clear_options(ctx, SSL_OP_LEGACY_SERVER_CONNECT);
  else SSL_CTX_set_options(ctx, SSL_OP_LEGACY_SERVER_CONNECT);

  switch (p->suite) {
    case SSL_CS_ALL: break;
    case SSL_CS_GOV: cipherMask &= ~(kCipherRc4 | kCipherAes128Sha); break;
    case SSL_CS_COM: cipherMask &= kCipherRc4 | kCipherAes128Sha | kCipherAes128Gcm; break;
    default:
      SSL_CTX_free(ctx);
      return SSL_STATUS_INITIALISATION_FAILED;
  }
  std::string list, list13;
  for (const CipherRow& row : kCipherRows)
    if ((row.cipher & cipherMask) && (row.digest & digestMask)) list += (list.empty() ? "" : ":") + std::string(row.name);
  for (const CipherRow& row : kTls13Rows)
    if ((row.cipher & cipherMask) && (row.digest & digestMask)) list13 += (list13.empty() ? "" : ":") + std::string(row.name);
  if (list.empty()) {
    SSL_CTX_free(ctx);
    vltLog(1, "[===> %s: no ciphers available with the current config (FIPS,SP-800,etc.)!", fn);
    return setErrorRecord(c->error, 48, SSL_STATUS_INSUFFICIENT_SECURITY_AVAILABLE);
  }
  if (!SSL_CTX_set_cipher_list(ctx, list.c_str())) {
    SSL_CTX_free(ctx);
    return SSL_STATUS_INITIALISATION_FAILED;
  }
  if (!dtls) {
    // Without a suite of our own for TLS 1.3, OpenSSL would fall back on its default ones, so the
    // version is capped at TLS 1.2 instead.
    if (list13.empty()) SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    else if (!SSL_CTX_set_ciphersuites(ctx, list13.c_str())) {
      SSL_CTX_free(ctx);
      return SSL_STATUS_INITIALISATION_FAILED;
    }
  }

  X509_STORE* store = X509_STORE_new();
  if (!store) {
    SSL_CTX_free(ctx);
    return SSL_STATUS_OUT_OF_MEMORY;
  }
  for (auto* listPtr : {&p->trusted, &p->intermediates}) {
    bool trustedList = listPtr == &p->trusted;
    for (X509* cert : *listPtr) {
      // Certificates outside their validity period are left out of both the store and the
      // announced CA names.
      if (certValidityNow(cert) != 0) continue;
      // On a server, self-signed certificates stay out of the store; those from the policy's
      // trusted list are announced to clients as acceptable CA names instead. A client puts every
      // currently valid certificate of both lists in the store.
      if (server && certIsSelfSigned(cert)) {
        if (trustedList) SSL_CTX_add_client_CA(ctx, cert);
        continue;
      }
      X509_STORE_add_cert(store, cert);
    }
  }
  // The SSL_CTX now owns the store, so the error paths below free only ctx.
  SSL_CTX_set_cert_store(ctx, store);
  // A client installs the stapling callback under the same condition, a revocation policy of 2 or
  // more, under which initialiseSslClientContext requests a stapled response.
  if (!server || p->revocationPolicy > 1) SSL_CTX_set_tlsext_status_cb(ctx, ocsp_resp_cb);

  if (server) {
    SSLPBuildExtraCertChain(c);
    if (!p->certificate || SSL_CTX_use_certificate(ctx, p->certificate) != 1) {
      vltLog(1, "[===> %s: cannot set server identity cert!", fn);
      SSL_CTX_free(ctx);
      return SSL_STATUS_UNABLE_TO_SET_CERTIFICATE;
    }
    // At most nine extra certificates are sent. OpenSSL takes over each copy it accepts, so a copy
    // is freed here only when adding it failed.
    for (size_t i = 0; i < p->extraChain.size() && i < 9; ++i) {
      X509* copy = X509_dup(p->extraChain[i]);
      if (copy && !SSL_CTX_add_extra_chain_cert(ctx, copy)) X509_free(copy);
    }
    // Set after the certificate, because OpenSSL then checks that the key belongs to it and a
    // mismatch fails here instead of in a handshake.
    if (p->privateKey && SSL_CTX_use_PrivateKey(ctx, p->privateKey) != 1) {
      SSL_CTX_free(ctx);
      return SSL_STATUS_UNABLE_TO_SET_KEY;
    }
    // Mode 0 does not ask the client for a certificate, mode 1 asks but accepts none, and mode 2
    // ends the handshake when none comes.
    switch (p->clientCertVerificationMode) {
      case 0: SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr); break;
      case 1: SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr); break;
      case 2: SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr); break;
      default:
        SSL_CTX_free(ctx);
        return SSL_STATUS_INTERNAL_ERROR;
    }
    if (p->clientCertVerificationMode != 0) {
      // Replaces OpenSSL's own chain verification entirely; whatever verifyPeerIdentityCallback
      // answers is the result.
      SSL_CTX_set_cert_verify_callback(ctx, verifyPeerIdentityCallback, nullptr);
      SSL_CTX_set_verify_depth(ctx, 9);
    }
  } else {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(ctx, verifyPeerIdentityCallback, nullptr);
    SSL_CTX_set_verify_depth(ctx, 9);
    SSL_CTX_set_client_cert_cb(ctx, clientCertificateCallback);
  }
  // A holder that already has an SSL_CTX is not overwritten: the old one would be lost while
  // connections may still depend on it.
  if (c->shared->ctx) {
    SSL_CTX_free(ctx);
    return SSL_STATUS_INITIALISATION_FAILED;
  }
  c->shared->ctx = ctx;
  // Only borrowed by the caller; the shared holder owns the SSL_CTX.
  if (out) *out = ctx;
  return 0;
}

// Empties the OpenSSL queue and turns it into one error record. The tests run from specific to
// general and their order matters: the general alert test near the end would also match
// handshake_failure or unknown_ca, which have statuses of their own above it.
SSL_STATUS handleOpenSSLHandshakeError(SslContext* c) {
  static const char* fn = "handleOpenSSLHandshakeError";
  unsigned long head = 0;
  unsigned long first = logOpenSslQueue(fn, &head);
  char text[256] = "";
  if (first) ERR_error_string_n(first, text, sizeof text);
  std::string offered = protocolNames(c->policy ? c->policy->protocolMask : 0);
  int lib = ERR_GET_LIB(first), reason = ERR_GET_REASON(first);
  if (lib == ERR_LIB_SSL) {
    // The server picked a version the client did not offer.
    if (reason == SSL_R_UNSUPPORTED_PROTOCOL || reason == SSL_R_VERSION_TOO_LOW || reason == SSL_R_VERSION_TOO_HIGH)
      return setErrorRecord(c->error, 23, SSL_STATUS_PROTOCOL_VERSION_MISMATCH, makeStringParameter(offered.c_str()),
                            makeStringParameter(serverHelloVersionName(c->ssl)));
    // What the server sent was no TLS at all, or broken: the client says so
    // rather than blaming an alert the server never sent.
    if (LocalFault f = localRecordFault(first); f.status)
      return setErrorRecord(c->error, f.category, f.status, makeStringParameter(text));
    if (reason == SSL_R_SSLV3_ALERT_BAD_RECORD_MAC)
      return setErrorRecord(c->error, 25, SSL_STATUS_ALERT_BAD_MAC, makeStringParameter(ERR_reason_error_string(first)),
                            makeStringParameter(""));
    if (reason == SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE)
      return setErrorRecord(c->error, 24, SSL_STATUS_ALERT_HANDSHAKE_FAILED, makeStringParameter(offered.c_str()));
    if (reason == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION)
      return setErrorRecord(c->error, 24, SSL_STATUS_ALERT_PROTOCOL_VERSION, makeStringParameter(offered.c_str()));
    // Reasons are 1000 plus the alert number. Alert 42 arrives as 1042 and picks entry 2 of the
    // table, status 49; alert 48 is outside the table's run and is handled by name. Reason 1040
    // has already been answered above.
    if ((reason >= 1040 && reason <= 1046) || reason == 1048) {
      static const SSL_STATUS kByAlert[] = {47, 48, 49, 50, 51, 52, 53};
      SSL_STATUS s = reason == 1048 ? SSL_STATUS_ALERT_UNKNOWN_CA : kByAlert[reason - 1040];
      return setErrorRecord(c->error, 25, s, makeStringParameter(ERR_reason_error_string(first)), makeStringParameter(""));
    }
  }
  // Looks at the head of the queue, not at the chosen error, because an error of another library
  // is passed over as soon as a TLS one follows it.
  if (ERR_GET_LIB(head) == 129 && ERR_GET_REASON(head) == 22) return setErrorRecord(c->error, 50, SSL_STATUS_PASSWORD_LOCKED);
  // A card signature that failed on its PIN says so rather than "handshake failed".
  if (unsigned long login = keystoreTakeLastLoginFailure()) {
    if (login == 0xA4) return setErrorRecord(c->error, 50, SSL_STATUS_PASSWORD_LOCKED);
    return setErrorRecord(c->error, 2, SSL_STATUS_CREDENTIALS_ACCESS_DENIED, makeIntegerParameter(12));
  }
  if (isReceivedAlert(first))
    return setErrorRecord(c->error, 25, SSL_STATUS_ALERT_HANDSHAKE_FAILED,
                          makeStringParameter(ERR_reason_error_string(first)), makeStringParameter(""));
  // Found by the client itself (or nothing queued): not the peer's alert.
  return setErrorRecord(c->error, lib == ERR_LIB_SSL ? 21 : 4,
                        lib == ERR_LIB_SSL ? SSL_STATUS_BAD_SSL_PACKET : SSL_STATUS_INTERNAL_ERROR,
                        makeStringParameter(text));
}

// ---- handshakes

SSL_STATUS performSslClientHandshake(SslContext* c, SslGetDataCallback read, SslPutDataCallback write, void* user) {
  if (!c || !c->policy || !read || !write) return SSL_STATUS_INVALID_CONTEXT;
  // A context that has acted as listener or server connection cannot be turned into a client.
  if (c->serverSide) return SSL_STATUS_UNIMPLEMENTED;
  SSL_STATUS rc = 0;
  if (!c->ssl) rc = initialiseSslClientContext(c);
  if (rc) return rc;
  // With a cached session to offer, the peer is marked as validated in advance, as a resumed
  // handshake brings no certificate to verify. If the session really is resumed,
  // postConnectionCheck still applies its light check.
  if (acquireClientSession(c)) c->peerValidated = 1;
  // Every 0 asks for another step; the loop ends with SSL_STATUS_HANDSHAKE_COMPLETE or an error.
  while ((rc = callbackHandshakeStep(c, read, write, user)) == 0) {
  }
  if (rc == SSL_STATUS_HANDSHAKE_COMPLETE) rc = postConnectionCheck(c);
  if (rc) {
    // Replaces the general internal error with the verification's own reason.
    if (rc == SSL_STATUS_INTERNAL_ERROR && c->verificationFailed && c->verificationStatus) rc = c->verificationStatus;
    // Any failure also drops the cached session, so the next attempt runs a full handshake. Saving
    // happens only after the final check has passed.
    sessionDatabaseRemove(c);
    return rc;
  }
  saveClientSession(c);
  return 0;
}

SSL_STATUS performSslServerHandshakeStep(SslContext* listener, SslContext* c, SslGetDataCallback read,
                                         SslPutDataCallback write, void* user) {
  if (!listener || !c || !listener->policy || !read || !write) return SSL_STATUS_INVALID_CONTEXT;
  // The first call ties the connection to the listener; later calls only continue the handshake.
  if (!c->ssl) {
    SSL_STATUS rc = initialiseSslServerContext(listener, c);
    if (rc) return rc;
  }
  return callbackHandshakeStep(c, read, write, user);
}

SSL_STATUS performSslServerHandshake(SslContext* listener, SslContext* c, SslGetDataCallback read,
                                     SslPutDataCallback write, void* user) {
  // Argument checks are left to the step function. Completion is reported as 0 here, unlike in the
  // step function, where 0 means "call again".
  SSL_STATUS rc;
  while ((rc = performSslServerHandshakeStep(listener, c, read, write, user)) == 0) {
  }
  return rc == SSL_STATUS_HANDSHAKE_COMPLETE ? 0 : rc;
}

SSL_STATUS newAPI_doSslClientHandshake(SslContext* c, const unsigned char* in, size_t inLen, unsigned char* out,
                                       size_t* outLen) {
  if (!c || !c->policy) return SSL_STATUS_INVALID_CONTEXT;
  // Null input is fine with length 0; a client's first call has nothing to pass in and only
  // collects its ClientHello.
  if ((!in && inLen) || !out || !outLen) return SSL_STATUS_INVALID_PARAM;
  if (*outLen == 0) {
    vltLog(1, "[===> %s: output space is 0! How do you expect me to generate data?", "newAPI_doSslClientHandshake_internal");
    return SSL_STATUS_BUFFER_TOO_SMALL;
  }
  SSL_STATUS rc = 0;
  if (!c->ssl) rc = initialiseSslClientContext(c);
  if (rc) return rc;
  // A handshake takes several calls, but a session can only be offered before it starts, so this
  // runs on the first one. The flag is cleared again on completion.
  if (!c->sessionTried) {
    c->sessionTried = true;
    c->handshakeStarted = true;
    if (acquireClientSession(c)) c->peerValidated = 1;
  }
  rc = bufferHandshakeStep(c, in, inLen, out, outLen);
  // A step result of 0 also covers a handshake that needs more input, so SSL_in_init decides
  // whether it is finished. On completion the output may still hold a last flight that the caller
  // has to send.
  if (rc == 0 && !SSL_in_init(c->ssl)) {
    rc = postConnectionCheck(c);
    if (rc == 0) {
      saveClientSession(c);
      c->sessionTried = false;
      c->handshakeStarted = false;
      return SSL_STATUS_HANDSHAKE_COMPLETE;
    }
  }
  if (rc) sessionDatabaseRemove(c);
  return rc;
}

SSL_STATUS newAPI_doSslServerHandshake(SslContext* listener, SslContext* c, const unsigned char* in, size_t inLen,
                                       unsigned char* out, size_t* outLen) {
  if (!listener || !c || !listener->policy) return SSL_STATUS_INVALID_CONTEXT;
  if ((!in && inLen) || !out || !outLen) return SSL_STATUS_INVALID_PARAM;
  if (*outLen == 0) {
    vltLog(1, "[===> %s: output space is 0! How do you expect me to generate data?", "newAPI_doSslServerHandshake");
    return SSL_STATUS_BUFFER_TOO_SMALL;
  }
  if (!c->ssl) {
    SSL_STATUS rc = initialiseSslServerContext(listener, c);
    if (rc) return rc;
  }
  SSL_STATUS rc = bufferHandshakeStep(c, in, inLen, out, outLen);
  // Unlike the client side, completion here is followed by neither postConnectionCheck nor saving
  // of the session.
  if (rc == 0 && !SSL_in_init(c->ssl)) return SSL_STATUS_HANDSHAKE_COMPLETE;
  return rc;
}

// ---- records, buffer style

// Before a record call, so that SSL_get_error sees only that call's errors.
// Clearing an empty queue costs OpenSSL as much as the rest of a 1 KB
// record's overhead; looking at it costs a tenth of that.
static void clearStaleErrors() {
  if (ERR_peek_error() != 0) ERR_clear_error();
}

SSL_STATUS newAPI_encryptData(SslContext* c, const unsigned char* plain, size_t plainLen, size_t* consumed,
                              unsigned char* out, size_t* outLen) {
  if (!recordOpsAllowed(c)) return SSL_STATUS_INVALID_CONTEXT;
  if ((!plain && plainLen) || !consumed || !out || !outLen) return SSL_STATUS_INVALID_PARAM;
  size_t space = *outLen, produced = 0, used = 0;
  *consumed = 0;
  *outLen = 0;
  if (space == 0) return SSL_STATUS_BUFFER_TOO_SMALL;
  // Set while the pair is known to hold nothing for the network: a record
  // call that wrote through the window put nothing there, so it is not
  // drained or asked again (four such questions, BIO control calls of about
  // 90 instructions each, were two fifths of what a 1 KB write cost beyond
  // OpenSSL's own).
  bool pairEmpty = false;
  for (;;) {
    if (!pairEmpty) {
      size_t n = 0, left = 0;
      SSL_STATUS rc = drainNetwork(c, out + produced, space - produced, &n, &left);
      if (rc) return rc;
      produced += n;
      // More was already waiting than the output can hold, so no plaintext is accepted; the next
      // call drains the rest first.
      if (left > 0) break;  // output full
      pairEmpty = true;
    }
    if (used == plainLen) break;  // all taken
    // Take no more plaintext than the output can carry as records, so that
    // nothing is left inside once the call returns.
    if (space - produced <= kRecordReserve) break;
    // With 2000 bytes of output and nothing produced, a chunk is at most 2000 - 512 = 1488 bytes.
    // Once that record is written no more than 512 bytes remain, the loop ends, and *consumed
    // tells the caller where to resume.
    size_t chunk = plainLen - used;
    if (chunk > kSslMaxPlainFeed) chunk = kSslMaxPlainFeed;
    if (chunk > space - produced - kRecordReserve) chunk = space - produced - kRecordReserve;
    size_t written = 0;
    int ok;
    {
      // The records go straight into the caller's buffer; the room kept
      // above means they always fit there.
      WindowLoan loan(c, false, true);
      if (loan.lent()) {
        c->window.out = out + produced;
        c->window.outRoom = space - produced;
      }
      clearStaleErrors();
      ok = SSL_write_ex(c->ssl, plain + used, chunk, &written);
      // Read inside this block, because the loan's destructor resets the window.
      if (loan.lent()) produced += c->window.outUsed;
      // After a failed write, or one without the loan, the pair may hold bytes again, so the next
      // pass has to drain it.
      pairEmpty = ok == 1 && loan.lent();
    }
    if (ok != 1) {
      int kind = SSL_get_error(c->ssl, 0);
      if (kind == SSL_ERROR_WANT_WRITE || kind == SSL_ERROR_WANT_READ) {
        // Pending output is what blocked the write: drain it and try again. Otherwise nothing can
        // move in this call.
        if (BIO_ctrl_pending(c->networkBio) > 0) continue;
        break;
      }
      return recordOpenSslText(c, 21, SSL_STATUS_INTERNAL_ERROR);
    }
    used += written;
  }
  *consumed = used;
  *outLen = produced;
  // Tells two cases without output apart: plaintext was given but the room was 512 bytes or less,
  // so the buffer is too small, or there was nothing to send at all.
  if (produced == 0 && used == 0 && plainLen > 0) return SSL_STATUS_BUFFER_TOO_SMALL;
  return produced ? 0 : SSL_STATUS_MESSAGE_INCOMPLETE;
}

SSL_STATUS newAPI_decryptData(SslContext* c, const unsigned char* enc, size_t encLen, size_t* consumed,
                              unsigned char* out, size_t* outLen) {
  if (!recordOpsAllowed(c)) return SSL_STATUS_INVALID_CONTEXT;
  if ((!enc && encLen) || !consumed || !out || !outLen) return SSL_STATUS_INVALID_PARAM;
  size_t space = *outLen, produced = 0, fed = 0;
  *consumed = 0;
  *outLen = 0;
  if (space == 0) return SSL_STATUS_BUFFER_TOO_SMALL;
  // A close held back by the previous call, because that call had plaintext to deliver, is
  // reported here.
  if (SSL_STATUS rc = checkForPeerShutdown(c)) return rc;
  // The connection reads the records from the caller's buffer where the
  // BIO pair holds none.
  WindowLoan loan(c, true);
  if (loan.lent()) {
    c->window.in = enc;
    c->window.inLength = encLen;
  }
  SSL_STATUS status = 0;
  while (produced < space) {
    size_t n = 0;
    // Without the loan the input goes through the pair, portion by portion as room appears.
    if (!loan.lent() && fed < encLen) {
      status = feedNetwork(c, enc + fed, encLen - fed, &n);
      if (status) break;
      fed += n;
    }
    size_t got = 0;
    clearStaleErrors();
    int r = SSL_read_ex(c->ssl, out + produced, space - produced, &got);
    if (r == 1) {
      produced += got;
      // With no bytes left to read anywhere, a further read could only
      // fail: it is not made.
      bool more = SSL_has_pending(c->ssl) ||
                  (loan.lent() ? c->window.inTaken < encLen : fed < encLen || BIO_ctrl_pending(c->internalBio) > 0);
      if (!more) break;
      continue;
    }
    SSL_STATUS stop = classifyReadStop(c, r, true);
    if (stop == SSL_STATUS_MESSAGE_INCOMPLETE) {
      // Only the pair route sets n. With the loan OpenSSL has already seen all the input, so an
      // incomplete record ends the loop.
      if (n > 0) continue;  // more input went in: read again
      break;
    }
    // Plaintext already produced goes out first; a close is seen on the next call.
    if (produced == 0) status = stop;
    break;
  }
  // Counts what OpenSSL took from the caller's buffer, including a partial record that it now
  // keeps itself, so those bytes must not be passed in again.
  if (loan.lent()) fed = c->window.inTaken;
  if (status == 0 && produced == 0) status = SSL_STATUS_MESSAGE_INCOMPLETE;
  *consumed = fed;
  *outLen = produced;
  return status;
}

SSL_STATUS newAPI_doSslGenerateClose(SslContext* c, unsigned char* out, size_t* outLen) {
  if (!c || !c->ssl) return SSL_STATUS_INVALID_CONTEXT;
  if (!out || !outLen || *outLen == 0) return SSL_STATUS_INVALID_PARAM;
  // Repeating the call does not queue a second close_notify. If the buffer is too small, *outLen
  // gives the size needed and the bytes stay pending, so the caller can simply call again with
  // more room.
  SSL_shutdown(c->ssl);
  size_t pending = BIO_ctrl_pending(c->networkBio);
  if (pending > *outLen) {
    *outLen = pending;
    return SSL_STATUS_BUFFER_TOO_SMALL;
  }
  size_t n = 0;
  SSL_STATUS rc = drainNetwork(c, out, *outLen, &n);
  if (rc) return rc;
  *outLen = n;
  return 0;
}

// ---- records, callback style

SSL_STATUS encryptPacket(SslContext* c, SslGetDataCallback read, SslPutDataCallback write, void* user) {
  if (!recordOpsAllowed(c) || !read || !write) return SSL_STATUS_INVALID_CONTEXT;
  c->input.fill = 0;
  SSL_STATUS rc = c->input.fillFrom(read, user, kSslMaxPlainFeed);
  if (rc) return rc;
  if (c->input.fill) {
    size_t written = 0;
    // The records go into the pair, so anything but a complete write is treated as an internal
    // error.
    if (SSL_write_ex(c->ssl, c->input.storage.data(), c->input.fill, &written) != 1 || written != c->input.fill)
      return setErrorRecord(c->error, 2, SSL_STATUS_INTERNAL_ERROR, makeIntegerParameter(5));
    c->input.consume(written);
  }
  // Tests the pair and not the input, so that bytes OpenSSL queued on its own are still sent when
  // the callback had no plaintext.
  if (BIO_ctrl_pending(c->networkBio) == 0) {
    vltLog(1, "[===> %s: nothing to transfer after encrypt! returning 'message incomplete'", "encryptPacket");
    return SSL_STATUS_MESSAGE_INCOMPLETE;
  }
  size_t n = 0;
  // One pass is enough: the scratch buffer and each direction of the pair are both bufferSize
  // bytes.
  rc = drainNetwork(c, c->recordScratch.data(), c->recordScratch.size(), &n);
  if (rc) return rc;
  rc = c->encryptedOutput.append(c->recordScratch.data(), n, write, user);
  if (!rc) rc = c->encryptedOutput.flush(write, user);
  if (rc) return setErrorRecord(c->error, 4, rc, makeIntegerParameter(rc));
  return 0;
}

SSL_STATUS decryptPacket(SslContext* c, SslGetDataCallback read, SslPutDataCallback write, void* user) {
  if (!recordOpsAllowed(c) || !read || !write) return SSL_STATUS_INVALID_CONTEXT;
  // Reads from the network only if OpenSSL holds no decrypted remainder of an earlier record.
  // Otherwise the callback could block on a quiet peer while data is ready to hand out.
  if (SSL_pending(c->ssl) == 0) {
    size_t room = BIO_ctrl_get_write_guarantee(c->networkBio);
    c->encryptedInput.fill = 0;
    SSL_STATUS rc = c->encryptedInput.fillFrom(read, user, room);
    if (rc == SSL_STATUS_CONNECTION_CLOSED) return setErrorRecord(c->error, 5, SSL_STATUS_ALERT_CLOSE_NOTIFY);
    if (rc) return setErrorRecord(c->error, 2, rc, makeIntegerParameter(rc));
    size_t n = 0;
    rc = feedNetwork(c, c->encryptedInput.storage.data(), c->encryptedInput.fill, &n);
    if (rc) return rc;
    c->encryptedInput.consume(n);
  }
  size_t got = 0;
  ERR_clear_error();
  int r = SSL_read_ex(c->ssl, c->plainScratch.data(), c->plainScratch.size(), &got);
  // An incomplete record is reported as SSL_STATUS_MESSAGE_INCOMPLETE, and the caller calls again
  // for the next portion.
  if (r != 1) return classifyReadStop(c, r, false);
  SSL_STATUS rc = c->output.append(c->plainScratch.data(), got, write, user);
  if (!rc) rc = c->output.flush(write, user);
  // Wiped before the write status is looked at, so the plaintext does not linger after a failed
  // write either.
  OPENSSL_cleanse(c->plainScratch.data(), got);
  if (rc) return setErrorRecord(c->error, 4, rc, makeIntegerParameter(rc));
  return 0;
}

SSL_STATUS generateClosePacket(SslContext* c, SslPutDataCallback write, void* user) {
  if (!c || !c->ssl || !write) return SSL_STATUS_INVALID_CONTEXT;
  // Ends once our close_notify has been written and does not wait for the peer's; a "want read" on
  // the way is therefore not an error.
  for (int tries = 0; tries < 4; ++tries) {
    int r = SSL_shutdown(c->ssl);
    if (r < 0 && SSL_get_error(c->ssl, r) != SSL_ERROR_WANT_READ)
      return setErrorRecord(c->error, 2, SSL_STATUS_INTERNAL_ERROR, makeIntegerParameter(5));
    if (SSL_get_shutdown(c->ssl) & SSL_SENT_SHUTDOWN) break;
  }
  return outputBio(c, write, user);
}

// ---- queries

int getPeerCertificateCount(SslContext* c) { return c ? c->peerChainCount : 0; }

// Encodes the whole chain on the first request and answers later ones from the cache, with slot 0
// showing whether it has been built. The pointer returned belongs to the context and must not be
// freed by the caller.
const unsigned char* getPeerCertificateByIndex(SslContext* c, unsigned index, int* length) {
  if (!c || index >= static_cast<unsigned>(c->peerChainCount)) {
    vltLog(1, "[===> %s: no session or index %u is out of bounds!", "getPeerCertificateByIndex", index);
    return nullptr;
  }
  if (!c->peerChainDer[0]) {
    for (int i = 0; i < c->peerChainCount; ++i) {
      unsigned char* der = nullptr;
      int n = i2d_X509(c->peerChain[i], &der);
      if (n <= 0) {
        // Drops the entries made so far; otherwise a filled slot 0 would pass for a complete cache
        // on the next call.
        freeDer(c);
        return nullptr;
      }
      c->peerChainDer[i] = der;
      c->peerChainDerLength[i] = n;
    }
  }
  if (length) *length = c->peerChainDerLength[index];
  return c->peerChainDer[index];
}

// Looked up by the static-RSA equivalent: ECDHE-RSA-AES128-GCM-SHA256 maps to 0x009C and gives 37.
// Without a cipher the answer is 0, and 0x009D shares the default of 53. newAPI_encryptData does
// not use these values but keeps kRecordReserve free.
int getSessionByteOverhead(SslContext* c) {
  switch (cipherIdOf(c ? c->ssl : nullptr)) {
    case 0: return 0;
    case 0x0004: return 21;
    case 0x0005: case 0x002F: case 0x0035: return 25;
    case 0x000A: return 33;
    case 0x009C: return 37;
    default: return 53;
  }
}

// Key length in bits, by the same mapping: ECDHE-RSA-AES256-SHA (0xC014) counts as 0x0035 and
// gives 256. No connection or an unlisted suite gives 0.
int getSessionKeyStrength(SslContext* c) {
  switch (cipherIdOf(c ? c->ssl : nullptr)) {
    case 0x0004: case 0x0005: case 0x002F: case 0x009C: return 128;
    case 0x000A: return 168;
    case 0x0035: case 0x009D: return 256;
    default: return 0;
  }
}

// Gives OpenSSL's own spelling, such as "TLSv1.2", not the "TLS V1.2" form used in error records.
const char* getNegotiatedProtocolName(SslContext* c) { return c && c->ssl ? SSL_get_version(c->ssl) : nullptr; }
const char* getNegotiatedCipherName(SslContext* c) {
  // The cipher is tested first because OpenSSL would otherwise return a placeholder text where
  // callers expect null.
  return c && c->ssl && SSL_get_current_cipher(c->ssl) ? SSL_get_cipher_name(c->ssl) : nullptr;
}

SSL_STATUS setSessionData(SslContext* c, const unsigned char* bytes, size_t length) {
  if (!c || !c->session || !c->session->session) return SSL_STATUS_INVALID_CONTEXT;
  try {
    // Copies the bytes and replaces any earlier data on the session. A length of 0 still counts as
    // data having been set.
    c->session->sessionData.assign(bytes, bytes + length);
  } catch (const std::bad_alloc&) {
    return SSL_STATUS_OUT_OF_MEMORY;
  }
  c->session->hasSessionData = true;
  return 0;
}

SSL_STATUS getSessionData(SslContext* c, unsigned char* buffer, size_t* length) {
  if (!c || !c->session || !c->session->session || !length) return SSL_STATUS_INVALID_CONTEXT;
  size_t n = c->session->sessionData.size();
  // A null or short buffer turns the call into a size query: with 10 bytes stored and *length at
  // 4, *length becomes 10 and the status is SSL_STATUS_BUFFER_TOO_SMALL. With nothing stored, a
  // null buffer succeeds with length 0.
  if (!buffer || *length < n) {
    *length = n;
    return n == 0 ? 0 : SSL_STATUS_BUFFER_TOO_SMALL;
  }
  if (n) memcpy(buffer, c->session->sessionData.data(), n);
  *length = n;
  return 0;
}
