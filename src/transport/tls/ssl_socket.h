#pragma once
// The TLS socket provider: one layer of the socket-provider stack that
// carries every byte through the TLS library's memory-buffer table, plus the
// layer's start-up, relay settings and client-certificate selection.

#include <pthread.h>

#include <cstdint>

#include "crypto/tls/brenloc.h"
#include "transport/socket_ops.h"

struct TdTlsConfig;
struct SSLINFO;

struct SSLCONDATA {
  int32_t socket;
  int32_t family;
  int32_t protocol;
  int32_t socketType;
  int32_t reliableUdp;
  uint8_t* peerAddress;
  int32_t peerAddressLength;
  SocketOps lower;
  SslContext* context;
  uint8_t* writeBuffer;
  uint32_t writeBufferSize;
  pthread_mutex_t writeLock;
  uint8_t* readBuffer;
  uint32_t readPosition;
  uint32_t readCapacity;
  uint32_t readFill;
  pthread_mutex_t readLock;
  int32_t handshakeDone;
  int32_t reset;
  int32_t connected;
  int32_t peerClosed;
  // Bytes the peer sent during the TLS handshake (TCP): a failure after some
  // broke off part-way, one before any went unanswered.
  uint32_t handshakeBytesIn;
  int32_t reserved;
  double closeTime;
  int32_t replacementSocket;
  int32_t firstSocket;
  // Plaintext a peek read: the next receive delivers it first (malloc'ed).
  uint8_t* peeked;
  uint32_t peekedLength;
  // Record framing of the bytes SSLrecv handed to the library (TCP only):
  // a close inside a record is a cut stream. recordUntracked once framing
  // looked wrong (then no cut is claimed).
  uint8_t recordHeader[5];
  uint8_t recordHeaderFill;
  uint8_t recordUntracked;
  uint32_t recordLeft;
  // What the last receive may have left beneath the caller's readiness: the
  // socket read filled what it asked for, or the library may hold plaintext
  // or a stop (a close, an alert, a renegotiation) seen after the bytes it
  // handed out. heldStop is such a stop, answered by the next receive.
  uint8_t lowerFilled;
  uint8_t libraryHolds;
  int32_t heldStop;
};

constexpr int kSslSocketErrorBase = 1000000;
constexpr int kSslConnectRefused = 1100000;
constexpr int kSslConnectUnreachable = 1100001;
constexpr int kSslConnectTimedOut = 1100002;
// The datagram TLS handshake of reliable UDP got no answer in its time
// (10 s): the peer never answered or stopped part-way.
constexpr int kSslHandshakeUnanswered = 1100004;
// The reliable-UDP handshake that follows a completed datagram TLS one got
// no answer: the host was reached and fell silent.
constexpr int kSslUdpHandshakeUnanswered = 1100005;
// The TLS handshake over TCP with a host that took the connection: it sent
// nothing in the negotiation time, stopped part-way, or closed part-way.
constexpr int kSslTlsHandshakeUnanswered = 1100006;
constexpr int kSslTlsHandshakeStalled = 1100007;
constexpr int kSslTlsHandshakeCut = 1100008;
// A failure of the TLS negotiation itself, with a peer that answered: a
// certificate refused, a handshake that failed.
inline bool SslIsNegotiationFailure(int code) { return code >= kSslSocketErrorBase && code < kSslConnectRefused; }
// A handshake of reliable UDP that went unanswered.
inline bool SslIsUnanswered(int code) { return code == kSslHandshakeUnanswered || code == kSslUdpHandshakeUnanswered; }

// Provider table and the table beneath.
void SSLSocketOpsInit(SocketOps* table);
void SSLSetLowerSocketOps(const SocketOps* table);
const SocketOps* SSLGetLowerSocketOps();

int SSLsocket(int family, int type, int protocol);
int SSLconnect(int s, const uint8_t* address, int length);
int SSLsend(int s, const void* data, int length, int flags);
int SSLsendto(int s, const void* data, int length, int flags, const uint8_t* address, int addressLength);
int SSLrecv(int s, void* buffer, int size, int flags);
int SSLrecvfrom(int s, void* buffer, int size, int flags, uint8_t* address, int* addressLength);
int SSLclosesocket(int s);
int SSLgetaddrinfo(const char* host, const char* service, const WsAddrInfo* hints, WsAddrInfo** result);
const char* SSLNameForAddress(const uint8_t* address);
int SSLGetRealSocket(int s);
int SSLGetSocket(int s);
// The layer's `pending` answer: 1 while a receive may find input that the
// socket's readiness does not show.
int SSLpending(int s);

void destroySSLcondata(SSLCONDATA* record);
void SSLMarkClosedAndSweep(SSLCONDATA* record);
int SSLGetSessionStrength(int s);
int SSLGetCachedSessionStrength();
int SSLUpdateSessionPacketOverhead(int s);
int SSLGetCachedSessionPacketOverhead();
int SSLGetStrengthRange(int, int);
void SSLSetLastError(int error);
int SSLGetLastError();
// Number of records in the TLS socket map (tests and diagnostics).
int SSLMappedSocketCount();

// Looks the socket up under the map lock; an alias leads to its primary.
SSLCONDATA* SSLFindRecord(int s);

// Connect and handshake.
int performSSLHandshake(SSLCONDATA* record);
int SSLSetRemotePeer(SSLCONDATA* record, const uint8_t* address, uint16_t port);
int performSocks5Handshake(int s, const char* host, uint16_t port);
int SSLIsDottedQuad(const char* text, int length);
// Upper bound of one connect's handshake and SOCKS step together (ms, 30 s
// unless set; 0 restores the default).
void SSLSetNegotiationTimeout(int milliseconds);
int SSLGetNegotiationTimeout();

// Messages.
void handleSSLError(int s, int status);

// Start-up and settings.
using SslDelayFunction = void (*)(int milliseconds);
int SSLEnsureStarted(const int* socketError, int, int, SslDelayFunction delay);
const BrenlocFunctionTable* SSLGetFunctionTable();
// The engine's copy of the TLS library's table, filled by SSLEnsureStarted;
// the display protocol's gateway tunnel takes it.
extern const BrenlocFunctionTable* zoxSdkGlobalSSLFnTable;
SslPolicy* SSLGetPolicy();
SslDelayFunction SSLGetDelayFunction();
int SSLSetCipherSuites(int choice);
int SSLSetCAs(char** names, int count);
int SSLSetCommonName(const char* name);
const char* SSLGetCommonName();
// kind 1: from the connection's settings or reconnect information; 0: learnt
// from name resolution in the clear (ignored, see the source); 2: learnt from
// name resolution whose answer itself came over TLS.
enum : int { kSslGatewayResolvedPlain = 0, kSslGatewayConfigured = 1, kSslGatewayResolvedOverTls = 2 };
int SSLSetGateway(const char* host, uint16_t port, int kind);
const char* SSLGetGateway(const char** host, uint16_t* port);
int SSLHasRelay();
int SSLInGatewayMode();
void SSLSetCredentials(const char* user, const char* password);
void SSLTakeCredentials(char* user, int userSize, char* password, int passwordSize);
const char* SSLGetCredentialUser();
const char* SSLGetCredentialPassword();

// The client-certificate store of the session: who says whether a card is in
// use, whether a certificate was chosen and which (its serial number as
// hexadecimal text). Without one, a certificate request ends in user abort.
struct SslCertificateStore {
  int (*usesSmartCard)();
  int (*hasClientCertSelected)();
  char* (*currentCertId)();  // malloc'd, or none
  BrenlocPasswordCallback pinProvider;
  // The card layer's PKCS#11 function list once its set-up has run, else
  // none; the TLS library is started with it (its keystore then takes the
  // card's certificates and signs on the card).
  const void* (*pkcs11FunctionList)();
};
void SSLSetCertificateStore(const SslCertificateStore* store);

struct SslSelectionRequest {
  SSLcert* candidates;
  int count;
  int selected;
  const BrenlocFunctionTable* table;
};
int CertSelectorCallBack(SslContext* context, SSLcert* candidates, int count, SSLcert* selected, void* data);
void Certificate_Selector(SslSelectionRequest* request);
struct SslCertInfoRequest {
  SSLcert certificate;
  char* buffer;
  size_t size;
  const BrenlocFunctionTable* table;
};
char* CertificateInfoForTag(int tag, SslCertInfoRequest* request);

// A host name standing for a pseudo address of the proxy layer; without one
// the layer beneath resolves names.
using SslPseudoAddressFn = int (*)(const char* host, const char* service, const WsAddrInfo* hints,
                                   WsAddrInfo** result);
void SSLSetPseudoAddressProvider(SslPseudoAddressFn fn);

// Registers the layer in the socket-provider stack and reads the connection's
// TLS settings into the stack builder's record; 0 or 1001.
int TlsSocketLayer_register();
int TlsSocketLayer_readSettings(TdTlsConfig* out);
const SSLINFO* TlsSocketLayer_settings();
