/*
 * Fixes the order and signatures of the library's operations, so that a caller and the library
 * agree on nothing but an index and a type. The early slots start the library, create contexts and
 * build policies, and the later ones run connections on those contexts. Traffic can go two ways:
 * slots 46 to 50 work on memory buffers the caller supplies, while slots 55 to 62 and 67 to 69
 * move bytes through callbacks. Since filling stops at the size the caller states, a shorter table
 * receives a working prefix, provided the existing entries keep their index and signature.
 */
#pragma once
// Brenloc, the in-house TLS library, is reached only through this table of 70
// entries. A caller fills a table of its own with
// initialiseBufferedBrenlocFunctionTable and calls every operation by slot.

#include <cstddef>
#include <cstdint>

#include "crypto/tls/error_record.h"
#include "crypto/tls/socks5.h"
#include "crypto/tls/ssl_context.h"
#include "crypto/tls/ssl_policy.h"
#include "crypto/tls/ssl_status.h"

using Orv_SP_BufferedSDK_Context = SslContext*;
using BrenlocPasswordCallback = int (*)(char** out, void* userData);
using BrenlocHostResolver = Socks5HostResolver;
using BrenlocCredentialsCallback = Socks5CredentialsCallback;
using BrenlocConnectCallback = Socks5ConnectCallback;

// New entries belong at the end: one inserted in the middle shifts all later slots, and a caller
// built with the older layout would call the wrong function. With 8-byte pointers slot n sits at
// byte 8 * n. A table of 20 bytes thus gets slots 0 and 1, and bytes 16 to 19 are only zeroed, so
// a caller passing a short size must not reach past its last whole slot.
struct BrenlocFunctionTable {
  SSL_STATUS (*initialiseBrenloc_api)(int complianceMode);                                          // 0
  SSL_STATUS (*initialiseBrenlocWithParameter_api)(const void* pkcs11, int complianceMode);         // 1
  SSL_STATUS (*terminateBrenloc_api)();                                                             // 2
  SSL_STATUS (*initialiseContext_api)(SslContext** out);                                            // 3
  // Takes the address of the caller's pointer, as slot 3 does, not the context itself.
  SSL_STATUS (*destroyContext_api)(SslContext** context);                                           // 4
  SSL_STATUS (*setSslPolicyForContext_api)(SslContext*, SslPolicy*);                                // 5
  SSL_STATUS (*setRemotePeerForContext_api)(SslContext*, uint32_t ipv4, uint16_t port);             // 6
  // The array parameter is really a pointer, so the compiler does not check that four words are
  // there; the caller must supply all four.
  SSL_STATUS (*setRemotePeerForContextV6_api)(SslContext*, const uint32_t words[4], uint16_t port); // 7
  SslPolicy* (*SSLPCreate_api)();                                                                   // 8
  // Returns nothing, as do slots 13 and 31, so a caller has no status to test after these calls.
  void (*SSLPDestroy_api)(SslPolicy*);                                                              // 9
  SSL_STATUS (*SSLPSetCertificate_api)(SslPolicy*, SSLcert);                                        // 10
  SSL_STATUS (*SSLPSetCipherSuites_api)(SslPolicy*, const char*);                                   // 11
  // The pointer carries no length, so count is the only bound on names and must not exceed the
  // array.
  SSL_STATUS (*SSLPSetRootCAs_api)(SslPolicy*, int count, const SSLcert* names);                    // 12
  void (*SSLPSetCommonName_api)(SslPolicy*, const char*);                                           // 13
  SSL_STATUS (*SSLPSetSslProtocolVersion_api)(SslPolicy*, int mask);                                // 14
  SSL_STATUS (*SSLPSetEmailAddressVerification_api)(SslPolicy*, int);                               // 15
  SSL_STATUS (*SSLPSetClientCertificateSelector_api)(SslPolicy*, ClientCertificateSelector, void*); // 16
  SSL_STATUS (*SSLPEnableClientCertificateSupport_api)(SslPolicy*, int);                            // 17
  SSL_STATUS (*SSLPSetPolicyOID_api)(SslPolicy*, const char*);                                      // 18
  SSL_STATUS (*SSLPSetClientRenegotiationPolicy_api)(SslPolicy*, int);                              // 19
  SSL_STATUS (*SSLPSetServerRenegotiationPolicy_api)(SslPolicy*, int);                              // 20
  SSL_STATUS (*SSLPSetCertificatePolicyVerification_api)(SslPolicy*, int);                          // 21
  // Holds index 22 so that the entries after it keep their positions; removing it would move slot
  // 23 and everything behind it. Slots 26 and 27 do the same further down.
  SSL_STATUS (*reserved_api)();                                                                     // 22
  SSL_STATUS (*SSLPSetRevocationPolicy_api)(SslPolicy*, int);                                       // 23
  // The callback gets no user data. crlDownload calls it with a URI and an open file and takes 0
  // as success; crlDownloadOverHttp has the matching shape.
  SSL_STATUS (*SSLPSetCRLDownloadCb_api)(SslPolicy*, CrlDownloadCallback);                          // 24
  SSL_STATUS (*SSLPSetOverrideEnableProtocolVersion_api)(SslPolicy*, int which, int value);         // 25
  SSL_STATUS (*keystoreReserved1_api)();                                                            // 26
  SSL_STATUS (*keystoreReserved2_api)();                                                            // 27
  SSL_STATUS (*keystoreGetCertInfo_api)(int kind, SSLcert, int tag, size_t* length, void* buffer);  // 28
  SSL_STATUS (*keystoreEnumCerts_api)(int kind, size_t* length, char* buffer);                      // 29
  void* (*keystoreGetUnderlyingCertificate_api)(SSLcert);                                           // 30
  // Takes an untyped pointer, so the compiler accepts any object pointer here, not just one
  // obtained from slot 30.
  void (*keystoreFreeUnderlyingCertificate_api)(void*);                                             // 31
  SSL_STATUS (*keystoreSetPasswordCb_api)(BrenlocPasswordCallback, void*);                          // 32
  // From here to slot 41 the results are plain values or pointers, not SSL_STATUS, and must not be
  // compared with status codes.
  uint32_t (*getStrengthRange_api)();                                                               // 33
  int (*getSessionStrength_api)(SslContext*);                                                       // 34
  int (*getSessionByteOverhead_api)(SslContext*);                                                   // 35
  const char* (*getVersionString_api)();                                                            // 36
  int (*getPeerCertificateCount_api)(SslContext*);                                                  // 37
  // The index is unsigned while slot 37 returns a signed count. Test the count's sign before
  // looping, because a direct comparison would turn -1 into a huge bound.
  const unsigned char* (*getPeerCertificateByIndex_api)(SslContext*, unsigned index, int* length);  // 38
  const char* (*getErrorString_api)(SslContext*);                                                   // 39
  // getErrorParameterText numbers parameters from 1 to 4, like the placeholders in the templates,
  // and gives null for index 0.
  const char* (*getErrorParameter_api)(SslContext*, int index);                                     // 40
  const char* (*getErrorStringWithLoader_api)(SslContext*, ErrorTextLoader);                        // 41
  SSL_STATUS (*setSessionData_api)(SslContext*, const unsigned char*, size_t);                      // 42
  SSL_STATUS (*getSessionData_api)(SslContext*, unsigned char*, size_t*);                           // 43
  SSL_STATUS (*setFIPS_api)(int enable);                                                            // 44
  int (*getFIPS_api)();                                                                             // 45
  SSL_STATUS (*doClientHandshake_api)(SslContext*, const unsigned char*, size_t, unsigned char*, size_t*);  // 46
  // Both contexts have the same type, so swapping them compiles without a warning. The same holds
  // for slots 58 to 62.
  SSL_STATUS (*doServerHandshake_api)(SslContext*, SslContext*, const unsigned char*, size_t, unsigned char*,
                                      size_t*);                                                     // 47
  // The first size_t pointer belongs with the input and the second with the output. Slot 49 has
  // the identical signature, so the compiler cannot tell encryption from decryption if the two are
  // mixed up.
  SSL_STATUS (*doEncryptData_api)(SslContext*, const unsigned char*, size_t, size_t*, unsigned char*, size_t*);  // 48
  SSL_STATUS (*doDecryptData_api)(SslContext*, const unsigned char*, size_t, size_t*, unsigned char*, size_t*);  // 49
  SSL_STATUS (*doGenerateClose_api)(SslContext*, unsigned char*, size_t*);                          // 50
  SSL_STATUS (*setLogLevel_api)(int level);                                                         // 51
  const char* (*getComplianceModeName_api)();                                                       // 52
  const char* (*getProtocolVersionName_api)(SslContext*);                                           // 53
  const char* (*getCipherName_api)(SslContext*);                                                    // 54
  SSL_STATUS (*performSslClientHandshake_api)(SslContext*, SslGetDataCallback, SslPutDataCallback, void*);  // 55
  SSL_STATUS (*performSocks5ClientHandshake_api)(SslContext*, SslGetDataCallback, SslPutDataCallback, void*,
                                                 const char* host, uint16_t port);                  // 56
  SSL_STATUS (*performMultiplexedSslClientHandshake_api)(SslContext*, SslGetDataCallback, SslPutDataCallback, void*,
                                                         const char* host, uint16_t port);          // 57
  SSL_STATUS (*performSslServerHandshake_api)(SslContext*, SslContext*, SslGetDataCallback, SslPutDataCallback,
                                              void*);                                               // 58
  // Slots 58, 59 and 62 share one signature; only the index separates them, so an exchange of two
  // would pass every compile-time check.
  SSL_STATUS (*performSslServerHandshakeStep_api)(SslContext*, SslContext*, SslGetDataCallback, SslPutDataCallback,
                                                  void*);                                           // 59
  // The connect callback comes before the user pointer, unlike slot 58, which has no such
  // callback.
  SSL_STATUS (*performSocks5ServerHandshake_api)(SslContext*, SslContext*, SslGetDataCallback, SslPutDataCallback,
                                                 BrenlocConnectCallback, void*);                    // 60
  SSL_STATUS (*performMultiplexedSslServerHandshake_api)(SslContext*, SslContext*, SslGetDataCallback,
                                                         SslPutDataCallback, BrenlocConnectCallback, void*);  // 61
  SSL_STATUS (*performRenegotiation_api)(SslContext*, SslContext*, SslGetDataCallback, SslPutDataCallback, void*);  // 62
  SSL_STATUS (*compareCommonName_api)(const char* received, const char* expected);                  // 63
  // The record contains a non-recursive mutex that setErrorRecord and getErrorMessage lock
  // themselves. Code reading its fields directly should hold that mutex, but must release it
  // before calling either function.
  SslErrorRecord* (*advancedErrorHandling_api)(SslContext*);                                        // 64
  // Neither this slot nor slot 66 takes a context, so the call itself cannot limit a callback to
  // one connection.
  SSL_STATUS (*setCredentialsCallback_api)(BrenlocCredentialsCallback);                             // 65
  SSL_STATUS (*setGethostbyname_api)(BrenlocHostResolver);                                          // 66
  SSL_STATUS (*encryptPacket_api)(SslContext*, SslGetDataCallback, SslPutDataCallback, void*);      // 67
  SSL_STATUS (*decryptPacket_api)(SslContext*, SslGetDataCallback, SslPutDataCallback, void*);      // 68
  SSL_STATUS (*generateClosePacket_api)(SslContext*, SslPutDataCallback, void*);                    // 69
};

constexpr int kBrenlocSlotCount = 70;
// Catches an entry added or removed without updating the count: 70 slots make 560 bytes with
// 8-byte pointers. It does not notice two entries changing places or a changed signature.
static_assert(sizeof(BrenlocFunctionTable) == kBrenlocSlotCount * sizeof(void*), "one pointer per slot");

// Zeroes size bytes of the table and writes every slot that fits whole in
// them. Always 0; needs no initialisation.
int initialiseBufferedBrenlocFunctionTable(void* table, size_t size);

// The initialisation count (0: not initialised).
int brenlocInitialisationCount();
