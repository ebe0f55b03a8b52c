#include "crypto/tls/session_cache.h"

#include <cstring>
#include <new>

#include "crypto/vlt/vlt.h"

namespace {

std::recursive_mutex* g_cacheLock = nullptr;
SessionReference* g_head = nullptr;

bool matches(const SessionReference* e, const SslContext* c) {
  return e->peerIdLength == c->peerIdLength && memcmp(e->peerId, c->peerId, c->peerIdLength) == 0 &&
         SSLPEqual(e->policy, c->policy);
}

void freeEntry(SessionReference* e) {
  int chain = e->chainCount;
  SSL_SESSION_free(e->session);
  OPENSSL_cleanse(e->sessionData.data(), e->sessionData.size());
  for (int i = 0; i < e->chainCount; ++i) X509_free(e->chain[i]);
  SSLPDestroy(e->policy);
  delete e;
  vltLog(3, "[===> %s: actually destroyed. Freed chain of %d", "destroySessionReference", chain);
}

void sessionDatabaseMaintainSize() {
  std::lock_guard<std::recursive_mutex> lock(*g_cacheLock);
  int count = 0;
  for (SessionReference* e = g_head; e; e = e->next) ++count;
  while (count > kSessionCacheCapacity) {
    SessionReference** link = &g_head;
    while (*link && (*link)->references > 1) link = &(*link)->next;
    if (!*link) {
      vltLog(1, "[===> %s: all %d are in use!", "sessionDatabaseMaintainSize", count);
      return;
    }
    SessionReference* victim = *link;
    *link = victim->next;
    victim->next = nullptr;
    destroySessionReference(victim);
    --count;
  }
}

}  // namespace

void sessionCacheCreate() {
  if (!g_cacheLock) vltCreateRecursiveMutex(g_cacheLock);
}

void sessionCacheDestroy() {
  if (!g_cacheLock) return;
  {
    std::lock_guard<std::recursive_mutex> lock(*g_cacheLock);
    while (g_head) {
      SessionReference* e = g_head;
      g_head = e->next;
      e->next = nullptr;
      destroySessionReference(e);
    }
  }
  delete g_cacheLock;
  g_cacheLock = nullptr;
}

int sessionCacheSizeForTesting() {
  if (!g_cacheLock) return 0;
  std::lock_guard<std::recursive_mutex> lock(*g_cacheLock);
  int n = 0;
  for (SessionReference* e = g_head; e; e = e->next) ++n;
  return n;
}

void destroySessionReference(SessionReference* e) {
  if (!e) return;
  if (!g_cacheLock) {  // library already gone: nobody else can hold it
    if (--e->references <= 0) freeEntry(e);
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(*g_cacheLock);
  if (--e->references <= 0) freeEntry(e);
}

int acquireClientSession(SslContext* c) {
  static const char* fn = "acquireClientSession";
  if (!c->peerIdLength) {
    vltLog(3, "[===> %s: no peer id", fn);
    vltLog(3, "[===> %s: cannot get from database, no peer id!", "sessionDatabaseGet");
    return 0;
  }
  if (!c->ssl) {
    vltLog(3, "[===> %s: no ssl context", fn);
    return 0;
  }
  if (!g_cacheLock) return 0;
  std::lock_guard<std::recursive_mutex> lock(*g_cacheLock);
  for (SessionReference* e = g_head; e; e = e->next) {
    if (!matches(e, c)) continue;
    if (SSL_set_session(c->ssl, e->session) != 1) {
      vltLog(1, "[===> %s: could not set existing session_data into new openssl context!", "sessionDatabaseGet");
      break;
    }
    if (c->session) destroySessionReference(c->session);
    ++e->references;
    c->session = e;
    for (int i = 0; i < c->peerChainCount; ++i) X509_free(c->peerChain[i]);
    c->peerChainCount = 0;
    for (int i = 0; i < e->chainCount; ++i)
      if (X509_up_ref(e->chain[i])) c->peerChain[c->peerChainCount++] = e->chain[i];
    vltLog(3, "[===> %s: found suitable entry in database", "sessionDatabaseGet");
    vltLog(3, "[===> %s: restored a chain of %d", "sessionDatabaseGet", c->peerChainCount);
    return 1;
  }
  vltLog(3, "[===> %s: not present in database or could not assign it", fn);
  return 0;
}

int saveClientSession(SslContext* c) {
  static const char* fn = "saveClientSession";
  if (!c->peerIdLength) {
    vltLog(3, "[===> %s: cannot put in database, no peer id!", "sessionDatabasePut");
    return 0;
  }
  if (!c->ssl || !g_cacheLock) return 0;
  if (c->peerChainCount == 0) {
    vltLog(3, "[===> %s: client session not saved because cert was never verified (empty chain)", fn);
    return 0;
  }
  std::lock_guard<std::recursive_mutex> lock(*g_cacheLock);
  if (c->session && c->session->session) {
    if (!SSL_get0_session(c->ssl)) return 0;
    for (SessionReference* e = g_head; e; e = e->next)
      if (matches(e, c)) {
        vltLog(3, "[===> %s: session is cached already", fn);
        return 0;
      }
  }
  SSL_SESSION* session = SSL_get1_session(c->ssl);
  if (!session) return 0;
  if (c->session) destroySessionReference(c->session);
  c->session = nullptr;
  auto* e = new (std::nothrow) SessionReference;
  SslPolicy* clone = e ? SSLPClonePolicy(c->policy) : nullptr;
  if (!e || !clone) {
    delete e;
    SSL_SESSION_free(session);
    setErrorRecord(c->error, 2, SSL_STATUS_OUT_OF_MEMORY);
    return 0;
  }
  e->policy = clone;
  memcpy(e->peerId, c->peerId, kPeerIdSize);
  e->peerIdLength = static_cast<unsigned char>(c->peerIdLength);
  e->session = session;
  for (int i = 0; i < c->peerChainCount && i < kPeerChainMax; ++i) {  // setIfNullValidatedChain
    if (!X509_up_ref(c->peerChain[i])) break;
    e->chain[e->chainCount++] = c->peerChain[i];
  }
  c->session = e;
  // sessionDatabasePut: the cache takes its own reference.
  SessionReference** tail = &g_head;
  while (*tail) tail = &(*tail)->next;
  *tail = e;
  ++e->references;
  sessionDatabaseMaintainSize();
  return 1;
}

int sessionDatabaseRemove(SslContext* c) {
  if (!c->peerIdLength) {
    vltLog(3, "[===> %s: cannot remove from database, no peer id!", "sessionDatabaseRemove");
    return 0;
  }
  if (!g_cacheLock || !c->policy) return 0;
  std::lock_guard<std::recursive_mutex> lock(*g_cacheLock);
  int removed = 0;
  SessionReference** link = &g_head;
  while (*link) {
    SessionReference* e = *link;
    if (matches(e, c)) {
      *link = e->next;
      e->next = nullptr;
      destroySessionReference(e);
      ++removed;
    } else {
      link = &e->next;
    }
  }
  return removed > 0;
}
