/*
 * Hands callers a table of function pointers and puts a thin layer of checks in front of the TLS,
 * policy and keystore functions behind it. A caller fills its table with
 * initialiseBufferedBrenlocFunctionTable, initialises through one of the first slots, works with
 * contexts and policies, and terminates once per successful initialisation. The shared state is
 * g_initCount: the first initialisation sets everything up, the last termination tears it down,
 * and many entry points refuse to work while it is 0. The buffer-based handshake, encrypt, decrypt
 * and close calls also hold the context's opensslMutex while they run.
 */
#include "crypto/tls/brenloc.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cctype>
#include <cstring>
#include <mutex>

#include "crypto/keystore/keystore.h"
#include "crypto/tls/peer_verify.h"
#include "crypto/tls/revocation.h"
#include "crypto/tls/session_cache.h"
#include "crypto/vlt/vlt.h"

namespace {

// Number of initialisations not yet terminated; above 0 means the library is up.
int g_initCount = 0;

bool initialised(const char* fn) {
  if (g_initCount > 0) return true;
  vltLog(1, "[===> %s: called without initializing the Brenloc!", fn);
  return false;
}

// Contains a return, so it fits only functions that return SSL_STATUS. Those returning a pointer,
// a number or nothing call initialised() themselves and choose their own fallback. The do-while
// makes it a single statement.
#define REQUIRE_INIT(fn)                             \
  do {                                               \
    if (!initialised(fn)) return SSL_STATUS_LIBRARY_NOT_AVAILABLE; \
  } while (0)

// Does the real work of the first initialisation. The session cache and the context locks are
// created only after VLTInitialise has succeeded, so a failure there leaves neither behind. A null
// pkcs11 means running without smartcard support.
SSL_STATUS initialiseBrenlocWithParameter(const void* pkcs11, int complianceMode) {
  vltLog(2, "[===>\n.\n%s\nBuilt on %s at %s\n.", brenlocVersionText(), __DATE__, __TIME__);
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  int rc = VLTInitialise(pkcs11, complianceMode);
  if (rc) return mapKeystoreStatus(rc);
  sessionCacheCreate();
  sslContextLocksCreate();
  vltLog(2, "[===> %s:\n.\nBrenloc has initialized %s smartcard support. Compliance Mode is %s\n.",
         "initialiseBrenlocWithParameter", pkcs11 ? "with" : "WITHOUT",
         VLTGetComplianceMode() == VLT_COMPLIANCE_SP800_52 ? "SP800-52" : "OPEN");
  return 0;
}

// Common body of both initialise slots. The first call takes the count from 0 to 1 and
// initialises; a second one takes it to 2 and returns 0 without looking at its arguments, so a
// different compliance mode or PKCS#11 table in a nested call has no effect.
SSL_STATUS initialiseCounted(const void* pkcs11, int complianceMode, bool withParam) {
  static const char* fn = withParam ? "initialiseBrenlocWithParameter_api" : "initialiseBrenloc_api";
  if (g_initCount++ > 0) {
    vltLog(1, withParam ? "[===> %s: nested initialize call (with param). Not doing anything!"
                        : "[===> %s: nested initialize call (without P11 parameter). Not doing anything!",
           withParam ? "initialiseBrenlocWithParameter_api" : "initialiseBrenloc_api");
    return 0;
  }
  if (withParam)
    vltLog(3, "[===> %s: actually calling initialize (with P11=%p). Compliance %d", fn, pkcs11, complianceMode);
  else
    vltLog(3, "[===> %s: actually calling initialize (without P11 param!), Compliance %d", fn, complianceMode);
  SSL_STATUS rc = initialiseBrenlocWithParameter(pkcs11, complianceMode);
  // Back to 0 after a failure, so that the next call tries again instead of being counted as
  // nested.
  if (rc) --g_initCount;
  return rc;
}

SSL_STATUS initialiseBrenloc_api(int mode) { return initialiseCounted(nullptr, mode, false); }
SSL_STATUS initialiseBrenlocWithParameter_api(const void* p11, int mode) { return initialiseCounted(p11, mode, true); }

// Undoes one initialisation. After three initialise calls the first two terminate calls only lower
// the count to 2 and then 1; the third does the teardown. One call too many returns an error and
// changes nothing.
SSL_STATUS terminateBrenloc_api() {
  static const char* fn = "terminateBrenloc_api";
  if (g_initCount == 0) {
    vltLog(1, "[===> %s: was not initialized. Not doing anything!", fn);
    return SSL_STATUS_LIBRARY_NOT_AVAILABLE;
  }
  if (g_initCount > 1) {
    --g_initCount;
    vltLog(1, "[===> %s: nested terminate call. Not doing anything!", fn);
    return 0;
  }
  // Set before the teardown, so entry points that check the count already refuse while the caches
  // go away.
  g_initCount = 0;
  vltLog(3, "[===> %s: actually calling terminate", fn);
  ERR_clear_error();
  sessionCacheDestroy();
  sslContextLocksDestroy();
  ocspStaplingCacheRelease();
  // Comes last because it was started first: the session cache and the context locks were created
  // on top of it.
  VLTShutdown();
  return 0;
}

// This and the next wrappers only add the check for initialisation; their arguments go on
// unchecked to the function behind them.
SSL_STATUS initialiseContext_api(SslContext** out) {
  REQUIRE_INIT("initialiseContext_api");
  return initialiseContext(out);
}

SSL_STATUS destroyContext_api(SslContext** c) {
  REQUIRE_INIT("destroyContext_api");
  return destroyContext(c);
}

SSL_STATUS setSslPolicyForContext_api(SslContext* c, SslPolicy* p) {
  REQUIRE_INIT("setSslPolicyForContext_api");
  return setSslPolicyForContext(c, p);
}

SSL_STATUS setRemotePeerForContext_api(SslContext* c, uint32_t a, uint16_t port) {
  REQUIRE_INIT("setRemotePeerForContext_api");
  return setRemotePeerForContext(c, a, port);
}

SSL_STATUS setRemotePeerForContextV6_api(SslContext* c, const uint32_t w[4], uint16_t port) {
  REQUIRE_INIT("setRemotePeerForContextV6_api");
  return setRemotePeerForContextV6(c, w, port);
}

// Can't return a status, so null also stands for a library that is not initialised.
SslPolicy* SSLPCreate_api() { return initialised("SSLPCreate_api") ? SSLPCreate() : nullptr; }
void SSLPDestroy_api(SslPolicy* p) {
  if (initialised("SSLPDestroy_api") && p) SSLPDestroy(p);
}

// Makes up a whole function body: the initialisation check, the null check on a parameter that
// must be called p, and the return of call, which is evaluated only if both checks pass. It
// expands to several statements, so it can't stand under an if without braces. The name is only
// turned into text for the log.
#define POLICY_SLOT(name, call)                 \
  REQUIRE_INIT(#name);                          \
  if (!p) return SSL_STATUS_INVALID_CONTEXT;    \
  return call

SSL_STATUS SSLPSetCertificate_api(SslPolicy* p, SSLcert alias) {
  REQUIRE_INIT("SSLPSetCertificate_api");
  if (!p || !alias) return SSL_STATUS_INVALID_CONTEXT;
  return SSLPSetCertificate(p, alias);
}

// Looks at the first three letters only, in either case: "common" becomes "COM" and is accepted,
// while "al" gives "AL" and is refused. The policy receives the three-letter form, not the
// caller's text.
SSL_STATUS SSLPSetCipherSuites_api(SslPolicy* p, const char* text) {
  static const char* fn = "SSLPSetCipherSuites_api";
  REQUIRE_INIT(fn);
  if (!p) return SSL_STATUS_INVALID_CONTEXT;
  char head[4] = {};
  // The loop stops at the end of a short string, and a null text leaves head empty, which the
  // comparison then refuses. The cast to unsigned char is needed because toupper is undefined for
  // negative values. The fourth byte of head stays 0 as the terminator.
  for (int i = 0; i < 3 && text && text[i]; ++i) head[i] = static_cast<char>(toupper(static_cast<unsigned char>(text[i])));
  if (strcmp(head, "ALL") != 0 && strcmp(head, "COM") != 0 && strcmp(head, "GOV") != 0) {
    vltLog(1, "[===> %s: invalid input string (%s)! Only 'ALL', 'COM' or 'GOV' are accepted.", fn, text ? text : "");
    return SSL_STATUS_INVALID_PARAM;
  }
  vltLog(3, "[===> %s: '%s' cipher suite set (input string was '%s')", fn, head, text);
  return SSLPSetCipherSuites(p, head);
}

SSL_STATUS SSLPSetRootCAs_api(SslPolicy* p, int count, const SSLcert* names) {
  POLICY_SLOT(SSLPSetRootCAs_api, SSLPSetRootCAs(p, count, names));
}

// Has no result, so a call before initialisation or with a null policy shows up only in the log or
// not at all. A null name is passed on as it is.
void SSLPSetCommonName_api(SslPolicy* p, const char* name) {
  vltLog(3, "[===> %s: set CommonName to: %s\n", "SSLPSetCommonName_api", name ? name : "");
  if (initialised("SSLPSetCommonName_api") && p) SSLPSetCommonName(p, name);
}

SSL_STATUS SSLPSetSslProtocolVersion_api(SslPolicy* p, int mask) {
  REQUIRE_INIT("SSLPSetSslProtocolVersion_api");
  if (!p) return SSL_STATUS_INVALID_CONTEXT;
  // At least one of the five low bits must be set: 0x20 is refused, while 0x21 passes and is
  // handed on whole, with its higher bit.
  if ((mask & 0x1F) == 0) return SSL_STATUS_INITIALISATION_FAILED;
  return SSLPSetSslProtocolVersion(p, mask);
}

SSL_STATUS SSLPSetEmailAddressVerification_api(SslPolicy* p, int v) {
  POLICY_SLOT(SSLPSetEmailAddressVerification_api, SSLPSetEmailAddressVerification(p, v));
}
SSL_STATUS SSLPSetClientCertificateSelector_api(SslPolicy* p, ClientCertificateSelector cb, void* arg) {
  POLICY_SLOT(SSLPSetClientCertificateSelector_api, SSLPSetClientCertificateSelector(p, cb, arg));
}
SSL_STATUS SSLPEnableClientCertificateSupport_api(SslPolicy* p, int v) {
  POLICY_SLOT(SSLPEnableClientCertificateSupport_api, SSLPEnableClientCertificateSupport(p, v));
}
SSL_STATUS SSLPSetPolicyOID_api(SslPolicy* p, const char* t) { POLICY_SLOT(SSLPSetPolicyOID_api, SSLPSetPolicyOID(p, t)); }
SSL_STATUS SSLPSetClientRenegotiationPolicy_api(SslPolicy* p, int v) {
  POLICY_SLOT(SSLPSetClientRenegotiationPolicy_api, SSLPSetClientRenegotiationPolicy(p, v));
}
SSL_STATUS SSLPSetServerRenegotiationPolicy_api(SslPolicy* p, int v) {
  POLICY_SLOT(SSLPSetServerRenegotiationPolicy_api, SSLPSetServerRenegotiationPolicy(p, v));
}
SSL_STATUS SSLPSetCertificatePolicyVerification_api(SslPolicy* p, int v) {
  POLICY_SLOT(SSLPSetCertificatePolicyVerification_api, SSLPSetCertificatePolicyVerification(p, v));
}
// Holds a position in the table, so that the slots after it keep theirs.
SSL_STATUS reserved_api() { return SSL_STATUS_UNIMPLEMENTED; }
SSL_STATUS SSLPSetRevocationPolicy_api(SslPolicy* p, int v) {
  POLICY_SLOT(SSLPSetRevocationPolicy_api, SSLPSetRevocationPolicy(p, v));
}
// Written out rather than using POLICY_SLOT because a null policy gives SSL_STATUS_INVALID_PARAM
// here, not SSL_STATUS_INVALID_CONTEXT.
SSL_STATUS SSLPSetCRLDownloadCb_api(SslPolicy* p, CrlDownloadCallback cb) {
  REQUIRE_INIT("SSLPSetCRLDownloadCb_api");
  if (!p) return SSL_STATUS_INVALID_PARAM;
  return SSLPSetCRLDownloadCb(p, cb);
}
SSL_STATUS SSLPSetOverrideEnableProtocolVersion_api(SslPolicy* p, int which, int value) {
  POLICY_SLOT(SSLPSetOverrideEnableProtocolVersion_api, SSLPSetOverrideEnableProtocolVersion(p, which, value));
}
// These two also just hold their positions. They answer with the same 19 that the keystore
// functions below give for kind 3.
SSL_STATUS keystoreReserved1_api() { return 19; }
SSL_STATUS keystoreReserved2_api() { return 19; }

// The keystore slots use numbers of their own: 21 when not initialised, 20 for bad arguments, 19
// for kind 3. Kinds run from 0 to 6, so 7 gives 20. The range is tested before kind 3 is singled
// out, and a null length is refused first because the call behind writes through it.
SSL_STATUS keystoreGetCertInfo_api(int kind, SSLcert handle, int tag, size_t* length, void* buffer) {
  if (!initialised("keystoreGetCertInfo_api")) return 21;
  if (!handle || !length || kind < 0 || kind > 6) return 20;
  if (kind == 3) return 19;
  return keystoreGetCertInfo(kind, handle, tag, length, buffer);
}
// Unlike length, buffer may be null: for card certificates, p11EnumCerts treats that as a question
// about the size.
SSL_STATUS keystoreEnumCerts_api(int kind, size_t* length, char* buffer) {
  if (!initialised("keystoreEnumCerts_api")) return 21;
  if (!length || kind < 0 || kind > 6) return 20;
  if (kind == 3) return 19;
  return keystoreEnumCerts(kind, length, buffer);
}
void* keystoreGetUnderlyingCertificate_api(SSLcert handle) {
  if (!initialised("keystoreGetUnderlyingCertificate_api") || !handle) return nullptr;
  return keystoreGetUnderlyingCertificate(handle);
}
// Does nothing once the library is terminated, so blocks have to be given back before the last
// terminate call.
void keystoreFreeUnderlyingCertificate_api(void* cert) {
  if (initialised("keystoreFreeUnderlyingCertificate_api") && cert) keystoreFreeUnderlyingCertificate(cert);
}
// Needs no initialisation, so the callback can be in place before a card first asks for a PIN.
SSL_STATUS keystoreSetPasswordCb_api(BrenlocPasswordCallback cb, void* data) { return keystoreSetPasswordCb(cb, data); }
uint32_t getStrengthRange_api() { return 0x01000080; }
// Reads the count directly, so a call before initialisation returns 0 without a log entry, unlike
// getSessionByteOverhead_api.
int getSessionStrength_api(SslContext* c) { return g_initCount > 0 ? getSessionKeyStrength(c) : 0; }
int getSessionByteOverhead_api(SslContext* c) {
  return initialised("getSessionByteOverhead_api") ? getSessionByteOverhead(c) : 0;
}
const char* getVersionString_api() { return brenlocVersionText(); }
int getPeerCertificateCount_api(SslContext* c) { return getPeerCertificateCount(c); }
const unsigned char* getPeerCertificateByIndex_api(SslContext* c, unsigned i, int* len) {
  return getPeerCertificateByIndex(c, i, len);
}
// The error text functions work on the record inside the context, so without a context there is
// nothing to report and they return null. They don't check for initialisation.
const char* getErrorString_api(SslContext* c) { return c ? getErrorMessage(c->error, nullptr) : nullptr; }
const char* getErrorParameter_api(SslContext* c, int i) { return c ? getErrorParameterText(c->error, i) : nullptr; }
const char* getErrorStringWithLoader_api(SslContext* c, ErrorTextLoader l) {
  return c ? getErrorMessage(c->error, l) : nullptr;
}
SSL_STATUS setSessionData_api(SslContext* c, const unsigned char* b, size_t n) {
  REQUIRE_INIT("setSessionData_api");
  return setSessionData(c, b, n);
}
SSL_STATUS getSessionData_api(SslContext* c, unsigned char* b, size_t* n) {
  REQUIRE_INIT("getSessionData_api");
  return getSessionData(c, b, n);
}

// Switches FIPS mode only when that changes something. With the level at 3, enable = 1 returns 0
// without calling VLTSetFIPS; with the level at 1, it asks for level 3 and returns 121 if that
// fails. Levels above 1 count as on, the same limit from which the card keystore restricts key
// sizes and curves.
SSL_STATUS setFIPS_api(int enable) {
  static const char* fn = "setFIPS_api";
  vltLog(3, "[===> %s: Called with ENABLE = %d", fn, enable);
  SSL_STATUS rc = 0;
  bool on = VLTGetFIPS() > 1;
  // Tested first, so under SP800-52 a request to switch FIPS off is a conflict even if it is off
  // already.
  if (VLTGetComplianceMode() == VLT_COMPLIANCE_SP800_52 && !enable) rc = SSL_STATUS_PARAM_COMPLIANCE_CONFLICT;
  else if ((on && enable) || (!on && !enable)) rc = 0;
  else if (VLTSetFIPS(enable ? 3 : VLT_NO_FIPS) != 0) rc = 121;
  vltLog(3, "[===> %s: Returning with SSL_STATUS %d", fn, rc);
  return rc;
}
int getFIPS_api() { return VLTGetFIPS() > 1 ? 1 : 0; }

// Needs a policy on the context, not just the context.
SSL_STATUS doClientHandshake_api(SslContext* c, const unsigned char* in, size_t inLen, unsigned char* out, size_t* outLen) {
  REQUIRE_INIT("doClientHandshake_api");
  if (!c || !c->policy) return SSL_STATUS_INVALID_CONTEXT;
  // Taken after the null check because the mutex is part of the context. It stops two threads from
  // driving the same SSL object at once, which OpenSSL doesn't allow; being recursive, it can be
  // taken again further down on the same thread.
  std::lock_guard<std::recursive_mutex> lock(c->opensslMutex);
  return newAPI_doSslClientHandshake(c, in, inLen, out, outLen);
}
SSL_STATUS doServerHandshake_api(SslContext* l, SslContext* c, const unsigned char* in, size_t inLen, unsigned char* out,
                                 size_t* outLen) {
  REQUIRE_INIT("doServerHandshake_api");
  if (!c || !l) return SSL_STATUS_INVALID_CONTEXT;
  // Locks the connection c and not l, so handshakes of different connections that share one l
  // don't wait for each other here.
  std::lock_guard<std::recursive_mutex> lock(c->opensslMutex);
  return newAPI_doSslServerHandshake(l, c, in, inLen, out, outLen);
}
SSL_STATUS doEncryptData_api(SslContext* c, const unsigned char* p, size_t n, size_t* used, unsigned char* o, size_t* on) {
  REQUIRE_INIT("doEncryptData_api");
  if (!c) return SSL_STATUS_INVALID_CONTEXT;
  std::lock_guard<std::recursive_mutex> lock(c->opensslMutex);
  return newAPI_encryptData(c, p, n, used, o, on);
}
SSL_STATUS doDecryptData_api(SslContext* c, const unsigned char* p, size_t n, size_t* used, unsigned char* o, size_t* on) {
  REQUIRE_INIT("doDecryptData_api");
  if (!c) return SSL_STATUS_INVALID_CONTEXT;
  std::lock_guard<std::recursive_mutex> lock(c->opensslMutex);
  return newAPI_decryptData(c, p, n, used, o, on);
}
// Takes the same lock as encrypt and decrypt, so the close can't be generated in the middle of
// another thread's record.
SSL_STATUS doGenerateClose_api(SslContext* c, unsigned char* o, size_t* on) {
  REQUIRE_INIT("doGenerateClose_api");
  if (!c) return SSL_STATUS_INVALID_CONTEXT;
  std::lock_guard<std::recursive_mutex> lock(c->opensslMutex);
  return newAPI_doSslGenerateClose(c, o, on);
}
// Accepts 0 to 3 and leaves the level alone otherwise. It works before initialisation, so the
// messages of the initialisation itself can be made visible.
SSL_STATUS setLogLevel_api(int level) {
  if (level > 3 || level < 0) return SSL_STATUS_INVALID_PARAM;
  vltSetLogLevel(level);
  return 0;
}
const char* getComplianceModeName_api() {
  return VLTGetComplianceMode() == VLT_COMPLIANCE_SP800_52 ? "SP800-52" : "OPEN";
}
const char* getProtocolVersionName_api(SslContext* c) { return getNegotiatedProtocolName(c); }
const char* getCipherName_api(SslContext* c) { return getNegotiatedCipherName(c); }
// The perform functions move data through the caller's r and w callbacks instead of buffers; u is
// passed along with them.
SSL_STATUS performSslClientHandshake_api(SslContext* c, SslGetDataCallback r, SslPutDataCallback w, void* u) {
  REQUIRE_INIT("performSslClientHandshake_api");
  return performSslClientHandshake(c, r, w, u);
}
SSL_STATUS performSocks5ClientHandshake_api(SslContext* c, SslGetDataCallback r, SslPutDataCallback w, void* u,
                                            const char* host, uint16_t port) {
  REQUIRE_INIT("performSocks5ClientHandshake_api");
  if (!c || !host) return SSL_STATUS_INVALID_CONTEXT;
  return performSocks5ClientHandshake(c, r, w, u, host, port);
}
SSL_STATUS performMultiplexedSslClientHandshake_api(SslContext* c, SslGetDataCallback r, SslPutDataCallback w, void* u,
                                                    const char* host, uint16_t port) {
  REQUIRE_INIT("performMultiplexedSslClientHandshake_api");
  if (!c || !host) return SSL_STATUS_INVALID_CONTEXT;
  return performMultiplexedSslClientHandshake(c, r, w, u, host, port);
}
SSL_STATUS performSslServerHandshake_api(SslContext* l, SslContext* c, SslGetDataCallback r, SslPutDataCallback w, void* u) {
  REQUIRE_INIT("performSslServerHandshake_api");
  return performSslServerHandshake(l, c, r, w, u);
}
SSL_STATUS performSslServerHandshakeStep_api(SslContext* l, SslContext* c, SslGetDataCallback r, SslPutDataCallback w,
                                             void* u) {
  REQUIRE_INIT("performSslServerHandshakeStep_api");
  return performSslServerHandshakeStep(l, c, r, w, u);
}
SSL_STATUS performSocks5ServerHandshake_api(SslContext* l, SslContext* c, SslGetDataCallback r, SslPutDataCallback w,
                                            BrenlocConnectCallback cb, void* u) {
  REQUIRE_INIT("performSocks5ServerHandshake_api");
  if (!l || !c) return SSL_STATUS_INVALID_CONTEXT;
  return performSocks5ServerHandshake(l, c, r, w, cb, u);
}
// Checks all three callbacks up front, whereas the SOCKS5 slot above passes its callbacks on
// unchecked.
SSL_STATUS performMultiplexedSslServerHandshake_api(SslContext* l, SslContext* c, SslGetDataCallback r,
                                                    SslPutDataCallback w, BrenlocConnectCallback cb, void* u) {
  REQUIRE_INIT("performMultiplexedSslServerHandshake_api");
  if (!l || !c || !r || !w || !cb) return SSL_STATUS_INVALID_CONTEXT;
  return performMultiplexedSslServerHandshake(l, c, r, w, cb, u);
}
// Client side only: a non-null server is answered with SSL_STATUS_UNIMPLEMENTED before c is looked
// at, and a context marked serverSide is refused.
SSL_STATUS performRenegotiation_api(SslContext* server, SslContext* c, SslGetDataCallback r, SslPutDataCallback w, void* u) {
  REQUIRE_INIT("performRenegotiation_api");
  if (server) return SSL_STATUS_UNIMPLEMENTED;
  if (!c) return SSL_STATUS_INVALID_CONTEXT;
  if (c->serverSide) return SSL_STATUS_INVALID_CONTEXT;
  // SSL_renegotiate only marks the connection; the handshake call below carries it out. TLS 1.3
  // has no renegotiation, so the mark is left out there and only the handshake call is made.
  if (c->ssl && SSL_version(c->ssl) != TLS1_3_VERSION) SSL_renegotiate(c->ssl);
  return performSslClientHandshake(c, r, w, u);
}
// Needs no context and no initialisation. A missing name counts as a mismatch, with the same
// status as a bad common name.
SSL_STATUS compareCommonName_api(const char* received, const char* expected) {
  if (!received || !expected) return SSL_STATUS_INVALID_COMMON_NAME;
  return compareCommonName(received, expected);
}
// Returns a pointer to the record inside the context. It belongs to the context, so the caller
// must not free it or use it after destroyContext_api.
SslErrorRecord* advancedErrorHandling_api(SslContext* c) {
  if (g_initCount == 0) {
    // Called only for its log entry; the result is known to be false here.
    initialised("advancedErrorHandling_api");
    return nullptr;
  }
  if (!c) return nullptr;
  getErrorMessage(c->error, nullptr);
  return &c->error;
}
// Like the resolver below, it takes no context, needs no initialisation and reports success in
// every case.
SSL_STATUS setCredentialsCallback_api(BrenlocCredentialsCallback cb) {
  socks5SetCredentialsCallback(cb);
  return 0;
}
SSL_STATUS setGethostbyname_api(BrenlocHostResolver cb) {
  socks5SetHostResolver(cb);
  return 0;
}
// A client context may carry data only once peerValidated is set; until then the call ends with
// SSL_STATUS_INVALID_CONTEXT even if a handshake has run. Server contexts pass without it, since
// serverSide alone is enough.
SSL_STATUS encryptPacket_api(SslContext* c, SslGetDataCallback r, SslPutDataCallback w, void* u) {
  REQUIRE_INIT("encryptPacket_api");
  if (!c || !(c->peerValidated || c->serverSide)) return SSL_STATUS_INVALID_CONTEXT;
  return encryptPacket(c, r, w, u);
}
SSL_STATUS decryptPacket_api(SslContext* c, SslGetDataCallback r, SslPutDataCallback w, void* u) {
  REQUIRE_INIT("decryptPacket_api");
  if (!c || !(c->peerValidated || c->serverSide)) return SSL_STATUS_INVALID_CONTEXT;
  return decryptPacket(c, r, w, u);
}
// Leaves out the peerValidated condition, so a client can still close a connection whose peer was
// not validated.
SSL_STATUS generateClosePacket_api(SslContext* c, SslPutDataCallback w, void* u) {
  REQUIRE_INIT("generateClosePacket_api");
  return generateClosePacket(c, w, u);
}

// The order is the contract with callers, who find a function by its position.
// terminateBrenloc_api is slot 2, so with eight-byte pointers it lies at byte 16. Inserting or
// removing an entry would shift all later slots and make existing callers run the wrong function,
// often without a compiler error, since many slots share a signature.
const BrenlocFunctionTable kFullTable = {
    initialiseBrenloc_api, initialiseBrenlocWithParameter_api, terminateBrenloc_api, initialiseContext_api,
    destroyContext_api, setSslPolicyForContext_api, setRemotePeerForContext_api, setRemotePeerForContextV6_api,
    SSLPCreate_api, SSLPDestroy_api, SSLPSetCertificate_api, SSLPSetCipherSuites_api, SSLPSetRootCAs_api,
    SSLPSetCommonName_api, SSLPSetSslProtocolVersion_api, SSLPSetEmailAddressVerification_api,
    SSLPSetClientCertificateSelector_api, SSLPEnableClientCertificateSupport_api, SSLPSetPolicyOID_api,
    SSLPSetClientRenegotiationPolicy_api, SSLPSetServerRenegotiationPolicy_api,
    SSLPSetCertificatePolicyVerification_api, reserved_api, SSLPSetRevocationPolicy_api, SSLPSetCRLDownloadCb_api,
    SSLPSetOverrideEnableProtocolVersion_api, keystoreReserved1_api, keystoreReserved2_api, keystoreGetCertInfo_api,
    keystoreEnumCerts_api, keystoreGetUnderlyingCertificate_api, keystoreFreeUnderlyingCertificate_api,
    keystoreSetPasswordCb_api, getStrengthRange_api, getSessionStrength_api, getSessionByteOverhead_api,
    getVersionString_api, getPeerCertificateCount_api, getPeerCertificateByIndex_api, getErrorString_api,
    getErrorParameter_api, getErrorStringWithLoader_api, setSessionData_api, getSessionData_api, setFIPS_api,
    getFIPS_api, doClientHandshake_api, doServerHandshake_api, doEncryptData_api, doDecryptData_api,
    doGenerateClose_api, setLogLevel_api, getComplianceModeName_api, getProtocolVersionName_api, getCipherName_api,
    performSslClientHandshake_api, performSocks5ClientHandshake_api, performMultiplexedSslClientHandshake_api,
    performSslServerHandshake_api, performSslServerHandshakeStep_api, performSocks5ServerHandshake_api,
    performMultiplexedSslServerHandshake_api, performRenegotiation_api, compareCommonName_api,
    advancedErrorHandling_api, setCredentialsCallback_api, setGethostbyname_api, encryptPacket_api, decryptPacket_api,
    generateClosePacket_api,
};

}  // namespace

// Lets callers with a shorter or longer table than this one work with it. Whole slots that fit are
// copied and the rest of the caller's memory is zeroed, so a slot unknown here reads as null. The
// result is 0 even for a null table, so callers must look at the slots themselves.
int initialiseBufferedBrenlocFunctionTable(void* table, size_t size) {
  if (!table) return 0;
  memset(table, 0, size);
  auto* out = static_cast<unsigned char*>(table);
  const auto* in = reinterpret_cast<const unsigned char*>(&kFullTable);
  // With eight-byte pointers and size 20, slots 0 and 1 are copied; slot 2 would need 24 bytes, so
  // the loop ends and bytes 16 to 19 stay zero. The bound kBrenlocSlotCount keeps a larger size
  // from reading past the end of kFullTable.
  for (size_t n = 0; n < kBrenlocSlotCount && (n + 1) * sizeof(void*) <= size; ++n)
    memcpy(out + n * sizeof(void*), in + n * sizeof(void*), sizeof(void*));
  return 0;
}

// Gives the nesting depth, not just yes or no: 2 after two successful initialise calls without a
// terminate.
int brenlocInitialisationCount() { return g_initCount; }
