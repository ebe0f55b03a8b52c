#pragma once
// A TLS or DTLS connection that never owns a socket: peer bytes are pushed
// in and pulled out through memory buffers or through caller callbacks.

#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "crypto/tls/error_record.h"
#include "crypto/tls/ssl_policy.h"
#include "crypto/tls/ssl_status.h"

struct SessionReference;

// (buffer, capacity, out delivered, user) -> status; 124 when the transport closed.
using SslGetDataCallback = SSL_STATUS (*)(unsigned char* buffer, size_t capacity, size_t* delivered, void* user);
// (bytes, length, user) -> status; must take all bytes.
using SslPutDataCallback = SSL_STATUS (*)(const unsigned char* bytes, size_t length, void* user);

constexpr size_t kSslBufferSize = 16384 + 2048;
constexpr size_t kSslMaxPlainFeed = 16384;
constexpr int kPeerChainMax = 10;
// OpenSSL's security level of every context and of every chain check:
// 112-bit keys (RSA 2048), no MD5 or SHA-1 signatures below the anchor.
constexpr int kSecurityLevel = 2;
constexpr size_t kPeerIdSize = 18;

struct SharedSslCtx {
  SSL_CTX* ctx = nullptr;
  int references = 1;
};

struct IoBuffer {
  std::vector<unsigned char> storage;
  size_t fill = 0;
  SSL_STATUS fillFrom(SslGetDataCallback read, void* user, size_t wanted);
  SSL_STATUS consume(size_t n);
  SSL_STATUS append(const unsigned char* p, size_t n, SslPutDataCallback write, void* user);
  SSL_STATUS flush(SslPutDataCallback write, void* user);
};

// A caller's buffer lent to OpenSSL for one record call, so that records go
// between it and the connection without a copy through the BIO pair.
struct SslWindow {
  const unsigned char* in = nullptr;  // records to read
  size_t inLength = 0, inTaken = 0;
  unsigned char* out = nullptr;  // room for records written
  size_t outRoom = 0, outUsed = 0;
};

struct SslContext {
  SslPolicy* policy = nullptr;
  SSL* ssl = nullptr;
  BIO* internalBio = nullptr;
  BIO* networkBio = nullptr;
  std::recursive_mutex opensslMutex;
  SharedSslCtx* shared = nullptr;
  SessionReference* session = nullptr;
  int peerValidated = 0;
  size_t bufferSize = kSslBufferSize;
  SslErrorRecord error;
  unsigned char peerId[kPeerIdSize] = {};
  int peerIdLength = 0;
  int verificationStatus = 0;
  int16_t verificationFailed = 0;
  int16_t serverSide = 0;
  X509* peerChain[kPeerChainMax] = {};
  int peerChainCount = 0;
  unsigned char* peerChainDer[kPeerChainMax] = {};
  int peerChainDerLength[kPeerChainMax] = {};
  bool handshakeStarted = false;
  bool sessionTried = false;
  int lastAlertReceived = -1;
  int serverHelloVersion = 0;  // the version the server's hello named, for the error text
  // Anchors the host trust store gave for this connection; kept apart from
  // the policy so that the policy still matches its cached sessions.
  std::vector<X509*> hostAnchors;
  SslWindow window;
  BIO* windowBio = nullptr;  // reads and writes `window`; ours, lent to the connection
  IoBuffer input, output, encryptedInput, encryptedOutput;
  std::vector<unsigned char> recordScratch, plainScratch;
};

SSL_STATUS initialiseContext(SslContext** out);
SSL_STATUS destroyContext(SslContext** context);
SSL_STATUS setSslPolicyForContext(SslContext* context, const SslPolicy* policy);
SSL_STATUS setRemotePeerForContext(SslContext* context, uint32_t ipv4, uint16_t port);
SSL_STATUS setRemotePeerForContextV6(SslContext* context, const uint32_t words[4], uint16_t port);

SSL_STATUS performSslClientHandshake(SslContext* context, SslGetDataCallback read, SslPutDataCallback write, void* user);
SSL_STATUS performSslServerHandshake(SslContext* listener, SslContext* context, SslGetDataCallback read,
                                     SslPutDataCallback write, void* user);
SSL_STATUS performSslServerHandshakeStep(SslContext* listener, SslContext* context, SslGetDataCallback read,
                                         SslPutDataCallback write, void* user);
SSL_STATUS newAPI_doSslClientHandshake(SslContext* context, const unsigned char* in, size_t inLen, unsigned char* out,
                                       size_t* outLen);
SSL_STATUS newAPI_doSslServerHandshake(SslContext* listener, SslContext* context, const unsigned char* in, size_t inLen,
                                       unsigned char* out, size_t* outLen);
SSL_STATUS encryptPacket(SslContext* context, SslGetDataCallback read, SslPutDataCallback write, void* user);
SSL_STATUS decryptPacket(SslContext* context, SslGetDataCallback read, SslPutDataCallback write, void* user);
SSL_STATUS newAPI_encryptData(SslContext* context, const unsigned char* plain, size_t plainLen, size_t* consumed,
                              unsigned char* out, size_t* outLen);
SSL_STATUS newAPI_decryptData(SslContext* context, const unsigned char* enc, size_t encLen, size_t* consumed,
                              unsigned char* out, size_t* outLen);
SSL_STATUS generateClosePacket(SslContext* context, SslPutDataCallback write, void* user);
SSL_STATUS newAPI_doSslGenerateClose(SslContext* context, unsigned char* out, size_t* outLen);

int getPeerCertificateCount(SslContext* context);
const unsigned char* getPeerCertificateByIndex(SslContext* context, unsigned index, int* length);
int getSessionByteOverhead(SslContext* context);
int getSessionKeyStrength(SslContext* context);
const char* getNegotiatedProtocolName(SslContext* context);
const char* getNegotiatedCipherName(SslContext* context);
SSL_STATUS setSessionData(SslContext* context, const unsigned char* bytes, size_t length);
SSL_STATUS getSessionData(SslContext* context, unsigned char* buffer, size_t* length);

// Builds the OpenSSL context from the context's policy (client or server).
SSL_STATUS createSSL_CTX(SslContext* context, bool server, SSL_CTX** out);
// The OpenSSL handshake's failure, classified from the error queue.
SSL_STATUS handleOpenSSLHandshakeError(SslContext* context);

// The shared-context lock, made by the library's initialisation.
void sslContextLocksCreate();
void sslContextLocksDestroy();
// DTLS cookie secret (16 bytes), drawn on first use.
int dtlsGenerateCookie(SSL* ssl, unsigned char* cookie, unsigned int* length);
int dtlsVerifyCookie(SSL* ssl, const unsigned char* cookie, unsigned int length);

constexpr int kBrenlocInterfaceVersion = 0x1000080;
