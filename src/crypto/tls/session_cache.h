#pragma once
// Process-wide cache of client sessions, keyed by the remote peer and the
// policy the session was made under; oldest first, 256 entries.

#include <openssl/ssl.h>

#include <vector>

#include "crypto/tls/ssl_context.h"

struct SessionReference {
  SessionReference* next = nullptr;
  int references = 1;
  SslPolicy* policy = nullptr;
  unsigned char peerId[kPeerIdSize] = {};
  unsigned char peerIdLength = 0;
  SSL_SESSION* session = nullptr;
  std::vector<unsigned char> sessionData;
  bool hasSessionData = false;
  X509* chain[kPeerChainMax] = {};
  int chainCount = 0;
};

constexpr int kSessionCacheCapacity = 256;

void sessionCacheCreate();
void sessionCacheDestroy();  // releases every entry
int acquireClientSession(SslContext* context);
int saveClientSession(SslContext* context);
int sessionDatabaseRemove(SslContext* context);
void destroySessionReference(SessionReference* entry);
int sessionCacheSizeForTesting();
