// The TLS socket map and every provider operation except connect.
#include "transport/tls/ssl_socket.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/log/trace.h"
#include "runtime/time.h"
#include "transport/socket_stack.h"
#include "transport/tls/ssl_config.h"
#include "transport/tls/ssl_internal.h"
#include "transport/winsock.h"

namespace {

constexpr int kReadCapacity = 8192;
constexpr double kCloseDelaySeconds = 8.0;
constexpr int kWsaeShutdown = 10058;
constexpr int kMaxZeroSends = 17;

KeyedList* gMap = nullptr;
// Guards the map and the alias links between its records, not the records' buffers, which have
// their own read and write locks. The mutex is not recursive: code that holds it must use
// findLocked, since SSLFindRecord would take it again.
pthread_mutex_t gMapLock = PTHREAD_MUTEX_INITIALIZER;
SocketOps gLower{};
bool gHaveLower = false;
std::atomic<uint16_t> gStrength{0};
std::atomic<uint16_t> gOverhead{0};
std::atomic<uint32_t> gRange{0};
std::atomic<int32_t> gLastError{0};

struct MapLock {
  MapLock() { pthread_mutex_lock(&gMapLock); }
  ~MapLock() { pthread_mutex_unlock(&gMapLock); }
};

// Given to the map with each record, so that KeyedList_remove also destroys what the key led to.
void destroyVoid(void* value) { destroySSLcondata(static_cast<SSLCONDATA*>(value)); }

// Under the map lock.
SSLCONDATA* findLocked(int s) {
  void* v = nullptr;
  if (!KeyedList_find(gMap, s, &v) || !v) return nullptr;
  auto* r = static_cast<SSLCONDATA*>(v);
  // An alias stands for a record that has moved to another socket. One hop is enough, because
  // SslRekeyWithAlias points an existing alias at the newest socket instead of chaining a second
  // one.
  if (r->replacementSocket != -1) {
    v = nullptr;
    if (!KeyedList_find(gMap, r->replacementSocket, &v)) return nullptr;
    r = static_cast<SSLCONDATA*>(v);
  }
  return r;
}

const BrenlocFunctionTable* table() { return SSLGetFunctionTable(); }

// When this is true the per-record locks are not taken. Callers read it once into a local, so that
// lock and unlock agree even if the answer changes in between.
bool cgpSerialises() { return CGP_IsEnabled() != 0; }

SSLCONDATA* createSSLcondata() {
  auto* r = static_cast<SSLCONDATA*>(calloc(1, sizeof(SSLCONDATA)));
  if (!r) {
    SSL_TRACE("ERROR.  No memory.");
    return nullptr;
  }
  // Zeroed memory is not enough here: -1 is what marks "no socket", "not an alias" and "has no
  // alias". These fields and the two mutexes must be set before the first failure path, because
  // destroySSLcondata reads them.
  r->socket = -1;
  r->socketType = kWsSockStream;
  r->reliableUdp = UdtInUse.load() ? 1 : 0;
  // The record keeps its own copy of the lower table, so a later SSLSetLowerSocketOps affects new
  // sockets only.
  r->lower = gLower;
  r->replacementSocket = -1;
  r->firstSocket = -1;
  pthread_mutex_init(&r->readLock, nullptr);
  pthread_mutex_init(&r->writeLock, nullptr);
  r->readBuffer = static_cast<uint8_t*>(malloc(kReadCapacity));
  r->readCapacity = kReadCapacity;
  if (!r->readBuffer) {
    SSL_TRACE("ERROR.  No memory.");
    destroySSLcondata(r);
    return nullptr;
  }
  // A reliable UDP record gets no context here; SSLsocket later borrows the one its transport
  // holds.
  if (!r->reliableUdp) {
    const BrenlocFunctionTable* t = table();
    if (!t || !t->initialiseContext_api || t->initialiseContext_api(&r->context) != 0 || !r->context) {
      SSL_TRACE("ERROR: From initialiseContext.");
      r->context = nullptr;
      destroySSLcondata(r);
      return nullptr;
    }
    if (t->setSslPolicyForContext_api && SSLGetPolicy()) {
      int rc = t->setSslPolicyForContext_api(r->context, SSLGetPolicy());
      // A policy whose certificates loaded only in part is accepted; other failures give up the
      // record.
      if (rc != 0 && rc != SSL_STATUS_FAILED_TO_LOAD_ALL_CERTIFICATES) {
        SSL_TRACE("ERROR from setSslPolicyForContext.");
        destroySSLcondata(r);
        return nullptr;
      }
    }
  }
  return r;
}

// Removes marked records older than the close delay; once no live record is
// left, the rest go too (nothing else would ever sweep them). Under the lock.
void sweepLocked(double now) {
  int32_t n = KeyedList_count(gMap);
  if (n <= 0) return;
  // The keys are copied first because the removals below change the map. Destroying a record also
  // removes its alias, so a copied key may be gone by the time it is reached and has to be looked
  // up again.
  std::vector<int32_t> keys(static_cast<size_t>(n));
  KeyedList_keys(gMap, keys.data());
  bool anyLive = false;
  for (int32_t k : keys) {
    void* v = nullptr;
    if (KeyedList_find(gMap, k, &v) && v) {
      auto* r = static_cast<SSLCONDATA*>(v);
      if (r->replacementSocket == -1 && r->closeTime == 0) anyLive = true;
    }
  }
  for (int32_t k : keys) {
    void* v = nullptr;
    if (!KeyedList_find(gMap, k, &v) || !v) continue;
    auto* r = static_cast<SSLCONDATA*>(v);
    // Aliases are passed over, since they go together with the record they lead to. With another
    // record still live, one closed at 100.0 s stays in a sweep at 108.0 s and goes in one at
    // 108.1 s.
    if (r->replacementSocket != -1 || r->closeTime == 0) continue;
    if (!anyLive || now - r->closeTime > kCloseDelaySeconds) KeyedList_remove(gMap, k);
  }
}

void sleepMs(int ms) { usleep(useconds_t(ms) * 1000); }

}  // namespace

// ---- map helpers shared with connect

int SslMapInsert(int key, SSLCONDATA* record) {
  // Fails with -1 until SSLsocket has created the map. On success the map owns the record; on
  // failure SSLsocket still does and destroys it.
  MapLock lock;
  if (!gMap) return -1;
  return KeyedList_insert(gMap, key, record, destroyVoid);
}

// Example: the caller holds 5 and the connection moves to socket 9. The record is then filed under
// 9, and an alias under 5 has replacementSocket 9. If it moves on to 12, the record is filed under
// 12 and the same alias is changed to 12, so the caller's 5 keeps working.
int SslRekeyWithAlias(SSLCONDATA* r, int callerSocket, int newSocket) {
  MapLock lock;
  int old = r->socket;
  if (!KeyedList_rekey(gMap, old, newSocket)) return SSL_STATUS_INTERNAL_ERROR;
  r->socket = newSocket;
  if (r->firstSocket != -1) {
    // The caller's identifier already leads here through its alias.
    void* v = nullptr;
    if (KeyedList_find(gMap, r->firstSocket, &v) && v) static_cast<SSLCONDATA*>(v)->replacementSocket = newSocket;
    return 0;
  }
  auto* alias = static_cast<SSLCONDATA*>(malloc(sizeof(SSLCONDATA)));
  if (!alias) return SSL_STATUS_OUT_OF_MEMORY;
  std::memcpy(alias, r, sizeof *alias);
  // The byte copy shares the real record's pointers, so they are cleared to leave one owner. The
  // copied mutexes are not used either, as lookups go on to the real record and destroySSLcondata
  // frees only the alias's own memory.
  alias->context = nullptr;
  alias->readBuffer = nullptr;
  alias->peeked = nullptr;
  alias->peekedLength = 0;
  alias->writeBuffer = nullptr;
  alias->peerAddress = nullptr;
  alias->replacementSocket = newSocket;
  // Without this, destroying an alias copied from a record that has one would try to remove an
  // alias in turn.
  alias->firstSocket = -1;
  if (KeyedList_insert(gMap, callerSocket, alias, destroyVoid) != 0) {
    free(alias);
    return SSL_STATUS_OUT_OF_MEMORY;
  }
  r->firstSocket = callerSocket;
  return 0;
}

// ---- provider table

void SSLSocketOpsInit(SocketOps* t) {
  // Clearing first leaves the operations this layer does not supply empty rather than undefined.
  SocketOpsClear(t);
  t->socket = SSLsocket;
  t->connect = SSLconnect;
  t->send = SSLsend;
  t->sendto = SSLsendto;
  t->recv = SSLrecv;
  t->recvfrom = SSLrecvfrom;
  t->closesocket = SSLclosesocket;
  t->getaddrinfo = SSLgetaddrinfo;
  t->nameForAddress = SSLNameForAddress;
  t->getRealSocket = SSLGetRealSocket;
  t->getSocket = SSLGetSocket;
}

void SSLSetLowerSocketOps(const SocketOps* t) {
  if (t) {
    gLower = *t;
    gHaveLower = true;
  }
}
const SocketOps* SSLGetLowerSocketOps() {
  // If no lower layer was installed, the base socket operations are taken on first use and kept
  // from then on.
  if (!gHaveLower) {
    SocketOpsInitBase(&gLower);
    gHaveLower = true;
  }
  return &gLower;
}

// The lock is released before the pointer is returned, and nothing counts its users. The record
// lives until a sweep removes it, which can happen only after it has been marked closed.
SSLCONDATA* SSLFindRecord(int s) {
  MapLock lock;
  return findLocked(s);
}

int SSLMappedSocketCount() {
  MapLock lock;
  return KeyedList_count(gMap);
}

int SSLsocket(int family, int type, int protocol) {
  if (type != kWsSockStream) {
    SSL_TRACE("[TRACE] %d, %d: %s: Invalid socket type: %d", 0, 0, "SSLsocket", type);
    SetLastSocketError(WSAESOCKTNOSUPPORT);
    return -1;
  }
  // Must come before createSSLcondata, which copies gLower into the new record.
  SSLGetLowerSocketOps();
  {
    MapLock lock;
    if (!gMap) gMap = KeyedList_create();
    if (!gMap) {
      SetLastSocketError(WSAENOBUFS);
      return -1;
    }
  }
  SSLCONDATA* r = createSSLcondata();
  if (!r) {
    SSL_TRACE("[TRACE] %d, %d: createSSLcondata failed!", 0, 0);
    SetLastSocketError(WSAENOBUFS);
    return -1;
  }
  int sockType = kWsSockStream;
  const char* relay = nullptr;
  uint16_t relayPort = 0;
  SSLGetGateway(&relay, &relayPort);
  // With a relay named, the socket will connect to the relay and not to the final host, so family,
  // type and protocol come from the relay's first address and replace the caller's. The names "*"
  // and "!" are not resolved and leave the caller's values in place.
  if (relay && relay[0] && std::strcmp(relay, "*") != 0 && std::strcmp(relay, "!") != 0) {
    WsAddrInfo* list = nullptr;
    if (!r->lower.getaddrinfo || r->lower.getaddrinfo(relay, nullptr, nullptr, &list) != 0 || !list) {
      if (list) mac_freeaddrinfo(list);
      destroySSLcondata(r);
      return -1;
    }
    family = list->ai_family;
    sockType = list->ai_socktype ? list->ai_socktype : kWsSockStream;
    protocol = list->ai_protocol;
    mac_freeaddrinfo(list);
  }
  int s = r->lower.socket ? r->lower.socket(family, sockType, protocol) : -1;
  if (s == -1) {
    destroySSLcondata(r);
    return -1;
  }
  // From here on destroySSLcondata also closes the socket, which is why the failure path below
  // does not close it separately.
  r->socket = s;
  r->family = family;
  r->protocol = protocol;
  r->socketType = sockType;
  if (SslMapInsert(s, r) != 0) {
    destroySSLcondata(r);
    SetLastSocketError(WSAENOBUFS);
    return -1;
  }
  if (r->reliableUdp) {
    void* ctx = nullptr;
    // The engine's socket, which the socket layer maps to the library's:
    // the library's own number is no engine socket.
    int engineSocket = r->lower.getSocket ? r->lower.getSocket(s) : s;
    if (UdtTransport_GetSSLContext(engineSocket, &ctx) == 0) r->context = static_cast<SslContext*>(ctx);
  }
  return s;
}

// All or nothing: returns the full length once every encrypted byte has been handed to the lower
// layer, otherwise -1. A short count is not reported, because plaintext bytes do not map onto the
// encrypted bytes already sent.
int SSLsend(int s, const void* data, int length, int flags) {
  if (s == 0 || !data || length <= 0) {
    SetLastSocketError(kWsaeNotSock);
    return -1;
  }
  SSLCONDATA* r = SSLFindRecord(s);
  if (!r || !r->context) {
    SSL_TRACE("ERROR: in SSLsend() condata: %p sdk ctx: %p bytes: %u", static_cast<void*>(r),
              static_cast<void*>(r ? r->context : nullptr), unsigned(length));
    SetLastSocketError(kWsaeNotSock);
    return -1;
  }
  if (r->reliableUdp) return r->lower.send(r->socket, data, length, flags);
  if (r->closeTime != 0) {
    SetSocketError(r->socket, kWsaeShutdown, 3);
    return -1;
  }
  const BrenlocFunctionTable* t = table();
  bool locked = !cgpSerialises();
  // Held from encryption to the last byte sent. TLS numbers its records, so two threads must not
  // put theirs on the wire in another order than they were encrypted.
  if (locked) pthread_mutex_lock(&r->writeLock);
  // Leaves room for what encryption adds: 100 bytes ask for the minimum of 2048, 1000 bytes for
  // 2550. The buffer only grows, and its old content need not survive because nothing is carried
  // over between sends.
  uint32_t need = std::max<uint32_t>(uint32_t(length) + 1550, 2048);
  if (r->writeBufferSize < need) {
    free(r->writeBuffer);
    r->writeBuffer = static_cast<uint8_t*>(malloc(need));
    r->writeBufferSize = r->writeBuffer ? need : 0;
  }
  int failedStatus = 0;
  int result = -1;
  size_t total = 0;
  if (!r->writeBuffer) {
    failedStatus = SSL_STATUS_OUT_OF_MEMORY;
  } else {
    size_t offset = 0;
    const auto* plain = static_cast<const unsigned char*>(data);
    for (;;) {
      size_t used = 0;
      // Goes in as the room left in the buffer and comes back as the bytes written.
      size_t produced = r->writeBufferSize - total;
      int rc = t->doEncryptData_api(r->context, plain + offset, size_t(length) - offset, &used,
                                    r->writeBuffer + total, &produced);
      if (rc != 0) {
        // A failed encryption fails the send: reporting a full send would
        // drop the caller's data without a word.
        SSL_TRACE("SSLsend: ERROR: From doEncryptData: %d.", rc);
        failedStatus = rc;
        break;
      }
      total += produced;
      offset += used;
      // A turn without output ends the loop, which could otherwise spin forever. Input left over
      // at that point is turned into a failure below, before anything is sent.
      if (offset >= size_t(length) || produced == 0) break;
    }
    if (failedStatus == 0 && offset < size_t(length)) failedStatus = SSL_STATUS_BUFFER_TOO_SMALL;
  }
  if (failedStatus != 0) {
    SetSocketError(r->socket, kSslSocketErrorBase + failedStatus, 3);
  } else {
    size_t sent = 0;
    int zeros = 0;
    bool failed = false;
    while (sent < total && !failed) {
      int n = r->lower.send(r->socket, r->writeBuffer + sent, int(total - sent), flags);
      if (n > 0) {
        sent += size_t(n);
      } else if (n < 0) {
        // A full socket is waited out in steps of 10 ms with no limit on their number. Giving up
        // after part of a record has gone out would leave the peer with a broken stream.
        if (WSAGetLastError() == WSAEWOULDBLOCK) {
          if (SslDelayFunction d = SSLGetDelayFunction())
            d(10);
          else
            sleepMs(10);
        } else {
          failed = true;
        }
      } else if (++zeros > kMaxZeroSends) {
        failed = true;
      } else {
        sleepMs(5);
      }
    }
    if (sent == total) {
      result = length;
    } else {
      SSL_TRACE("SSLsend: ERROR: Not all bytes were sent: %u.  Return SOCKET_ERROR.", unsigned(sent));
    }
  }
  if (locked) pthread_mutex_unlock(&r->writeLock);
  if (failedStatus != 0) {
    // Runs after the write lock is released. The last error is set after it, so that the caller
    // reads this failure.
    handleSSLError(s, failedStatus);
    SetLastSocketError(kSslSocketErrorBase + failedStatus);
  }
  return result;
}

// The address is ignored, as the stream already has its peer.
int SSLsendto(int s, const void* data, int length, int flags, const uint8_t*, int) {
  return SSLsend(s, data, length, flags);
}

namespace {

// Follows the TLS record framing over bytes handed to the library: a header
// of five (type, version, length) and then that many bytes of body.
void trackRecords(SSLCONDATA* r, const uint8_t* p, size_t n) {
  while (n > 0 && !r->recordUntracked) {
    if (r->recordLeft > 0) {
      size_t k = std::min<size_t>(n, r->recordLeft);
      r->recordLeft -= uint32_t(k);
      p += k;
      n -= k;
      continue;
    }
    // Header bytes are collected in the record because a header can be split between two calls. 17
    // 03 03 01 05 (hex) announces a body of 0x0105 = 261 bytes.
    r->recordHeader[r->recordHeaderFill++] = *p++;
    --n;
    if (r->recordHeaderFill < 5) continue;
    r->recordHeaderFill = 0;
    const uint8_t* h = r->recordHeader;
    uint32_t length = (uint32_t(h[3]) << 8) | h[4];
    // TLS content types run from 20 to 24, the major version is 3, and a protected body has at
    // most 18432 bytes. Something else means the framing is lost; tracking then stops for this
    // record, and insideRecord answers false from there on instead of guessing.
    if (h[0] < 20 || h[0] > 24 || h[1] != 3 || length > 16384 + 2048) r->recordUntracked = 1;
    r->recordLeft = length;
  }
}

bool insideRecord(const SSLCONDATA* r) {
  return !r->recordUntracked && (r->recordHeaderFill > 0 || r->recordLeft > 0);
}

}  // namespace

// Returns the number of plaintext bytes, or -1 with the reason in the last error. On the TLS path
// the result is never 0: the peer's close also gives -1 and sets peerClosed. Plaintext has
// priority over an error met in the same call, which is left for a later receive.
int SSLrecv(int s, void* buffer, int size, int flags) {
  if (s == 0 || !buffer || size <= 0) {
    SetLastSocketError(kWsaeNotSock);
    return -1;
  }
  SSLCONDATA* r = SSLFindRecord(s);
  if (!r || !r->context) {
    SSL_TRACE("ERROR: Not an SSL socket. condata: %p sdk ctx: %p", static_cast<void*>(r),
              static_cast<void*>(r ? r->context : nullptr));
    SetLastSocketError(kWsaeNotSock);
    return -1;
  }
  if (r->reliableUdp) return r->lower.recv(r->socket, buffer, size, flags);
  if (r->closeTime != 0) {
    SetSocketError(r->socket, kWsaeShutdown, 3);
    return -1;
  }
  const BrenlocFunctionTable* t = table();
  bool locked = !cgpSerialises();
  if (locked) pthread_mutex_lock(&r->readLock);
  auto* out = static_cast<unsigned char*>(buffer);
  const bool peek = (flags & kWsMsgPeek) != 0;
  // Plaintext an earlier peek decrypted comes first; a peek leaves it there.
  if (r->peekedLength > 0) {
    uint32_t n = std::min<uint32_t>(r->peekedLength, uint32_t(size));
    std::memcpy(out, r->peeked, n);
    if (!peek) {
      // The rest moves to the front, so the next receive goes on where this one stopped: 300
      // peeked bytes read with a size of 100 leave 200.
      std::memmove(r->peeked, r->peeked + n, r->peekedLength - n);
      r->peekedLength -= n;
    }
    if (locked) pthread_mutex_unlock(&r->readLock);
    return int(n);
  }
  size_t produced = 0;
  int status = SSL_STATUS_MESSAGE_INCOMPLETE;
  int socketError = 0;
  bool peerClosedNow = false;
  // A stop the last receive found behind its bytes is this one's answer.
  if (r->heldStop != 0 && !peek) {
    // A held status differs from "incomplete", so the loop below is skipped and the status is
    // reported at the end without touching the socket. A peek leaves it in place.
    status = r->heldStop;
    r->heldStop = 0;
  }
  r->lowerFilled = 0;
  r->libraryHolds = 0;
  // Only an incomplete record asks for more bytes; a bad MAC or any other
  // failure ends the read.
  while (status == SSL_STATUS_MESSAGE_INCOMPLETE && !peerClosedNow) {
    if (r->readPosition >= r->readFill) r->readPosition = r->readFill = 0;
    // Unread bytes are moved to the front only when the buffer is filled to its end, so that there
    // is room again for the remainder of a record.
    if (r->readFill == r->readCapacity && r->readPosition > 0) {
      std::memmove(r->readBuffer, r->readBuffer + r->readPosition, r->readFill - r->readPosition);
      r->readFill -= r->readPosition;
      r->readPosition = 0;
    }
    uint32_t room = r->readCapacity - r->readFill;
    // Asks for a little more than the caller wants, because records carry extra bytes: a size of
    // 1000 reads up to 1100. With the buffer full of unread bytes this is 0, and the turn only
    // decrypts.
    int want = int(std::min<uint32_t>(room, uint32_t(size) + 100));
    if (want > 0) {
      // The caller's flags are not passed on. Even a peek has to take the encrypted bytes off the
      // socket to decrypt them.
      int n = r->lower.recv(r->socket, r->readBuffer + r->readFill, want, 0);
      if (n > 0) {
        r->readFill += uint32_t(n);
        // A read that filled the whole request suggests that more is waiting; SSLpending uses
        // this.
        r->lowerFilled = n == want ? 1 : 0;
      } else if (n == 0) {
        r->peerClosed = 1;
        peerClosedNow = true;
        SSL_TRACE("[TRACE] %d, %d: %s: SSL Peer Closed Socket %d\n", 0, 0, "SSLrecv", s);
      } else {
        socketError = WSAGetLastError();
        if (socketError != WSAEWOULDBLOCK) SSL_TRACE("[TRACE] %d, %d: %s: SSL Error Code %d", 0, 0, "SSLrecv", socketError);
        if (socketError == 54 || socketError == WSAECONNRESET) r->reset = 1;
      }
    }
    // Decrypt at least once: the library may hold plaintext of a record that
    // was fed earlier.
    status = 0;
    bool first = true;
    while (produced < size_t(size) && (first || r->readPosition < r->readFill)) {
      first = false;
      size_t used = 0;
      size_t got = size_t(size) - produced;
      // "used" reports the input consumed and "got" the plaintext written, so both positions
      // advance even when the status says the record is incomplete.
      status = t->doDecryptData_api(r->context, r->readBuffer + r->readPosition, r->readFill - r->readPosition, &used,
                                    out + produced, &got);
      if (!r->reliableUdp) trackRecords(r, r->readBuffer + r->readPosition, used);
      r->readPosition += uint32_t(used);
      produced += got;
      if (status != 0 && status != SSL_STATUS_MESSAGE_INCOMPLETE) {
        SetSocketError(r->socket, kSslSocketErrorBase + status, 3);
        break;
      }
      if (status != 0 || used == 0) break;
    }
    // Plaintext in hand is returned now rather than waiting for the rest of the next record.
    if (produced > 0 && status == SSL_STATUS_MESSAGE_INCOMPLETE) status = 0;
    // Without this, an empty non-blocking socket would keep the loop turning, since the status is
    // still "incomplete".
    if (socketError != 0) break;
  }
  // Everything fed and the caller's buffer not full: one more turn of the
  // library, with no input, tells whether it stopped on a close, an alert or
  // a renegotiation behind the plaintext (then kept for the next receive) or
  // holds nothing, so that the caller need not read the socket to learn it.
  if (produced > 0 && status != 0 && status != SSL_STATUS_MESSAGE_INCOMPLETE) r->libraryHolds = 1;
  // If 300 of 1000 bytes are filled, this extra turn may add up to 700 more behind them. It is
  // skipped while input is left over, as SSLpending sees that by itself.
  if (!peek && produced > 0 && produced < size_t(size) && status == 0 && socketError == 0 &&
      r->readPosition >= r->readFill) {
    size_t used = 0;
    size_t got = size_t(size) - produced;
    int after = t->doDecryptData_api(r->context, r->readBuffer + r->readPosition, 0, &used, out + produced, &got);
    produced += got;
    if (after != 0 && after != SSL_STATUS_MESSAGE_INCOMPLETE) r->heldStop = after;
    else if (got > 0) r->libraryHolds = 1;
  }
  // A full buffer says nothing about what is left in the library, so assume there is more;
  // otherwise a caller trusting SSLpending could wait on a socket that has nothing further to
  // deliver.
  if (produced == size_t(size)) r->libraryHolds = 1;
  // Decryption consumes the record: what a peek read is kept for the next
  // receive.
  if (peek && produced > 0) {
    auto* kept = static_cast<uint8_t*>(std::malloc(produced));
    if (kept) {
      std::memcpy(kept, out, produced);
      std::free(r->peeked);
      r->peeked = kept;
      r->peekedLength = uint32_t(produced);
    } else {
      // Without a copy the peeked bytes would be lost to the next receive, so the peek fails
      // instead of returning them.
      produced = 0;
      status = SSL_STATUS_OUT_OF_MEMORY;
    }
  }
  // The peer closed with part of a record unread: the stream was cut, which
  // a caller must hear as an error, not as a quiet end. (The lower layer
  // reports an orderly shutdown as a reset.)
  const bool peerEnded = (peerClosedNow && socketError == 0) || socketError == 54 || socketError == WSAECONNRESET;
  if (produced == 0 && peerEnded && (r->readPosition < r->readFill || insideRecord(r)) &&
      (status == 0 || status == SSL_STATUS_MESSAGE_INCOMPLETE)) {
    SSL_TRACE("SSLrecv ERROR: the peer closed inside a record (%u bytes unread, %u missing).",
              unsigned(r->readFill - r->readPosition), unsigned(r->recordLeft));
    status = SSL_STATUS_BAD_SSL_PACKET;
  }
  if (locked) pthread_mutex_unlock(&r->readLock);
  if (produced > 0) return int(produced);
  // The socket's error is reported only if the library did not fail itself; a TLS failure says
  // more about the cause.
  if (socketError != 0 && (status == 0 || status == SSL_STATUS_MESSAGE_INCOMPLETE)) {
    SSL_TRACE("SSLrecv ERROR: returnValue: %d.", socketError);
    SetLastSocketError(socketError);
  } else if (status != 0 && status != SSL_STATUS_MESSAGE_INCOMPLETE) {
    SSL_TRACE("SSLrecv ERROR: sslretcode: %d.", status);
    handleSSLError(s, status);
    SetLastSocketError(kSslSocketErrorBase + status);
  } else if (!peerClosedNow) {
    // Records without application data (a session ticket, say): nothing to
    // read yet.
    SetLastSocketError(WSAEWOULDBLOCK);
  }
  // The socket may have been closed on another thread while this receive was waiting.
  if (r->closeTime != 0) SetSocketError(r->socket, kWsaeShutdown, 1);
  return -1;
}

int SSLrecvfrom(int s, void* buffer, int size, int flags, uint8_t*, int*) { return SSLrecv(s, buffer, size, flags); }

// Tells whether a receive is worth calling: 1 when it could answer from what is already held, or
// has an error to report, otherwise what the layer beneath says. Waits for the read lock, so a
// receive under way on the same socket delays it.
int SSLpending(int s) {
  SSLCONDATA* r = SSLFindRecord(s);
  if (!r || !r->context) return 1;  // the receive says what is wrong
  if (r->reliableUdp) return 1;  // the reliable-UDP library holds what arrived
  bool locked = !cgpSerialises();
  if (locked) pthread_mutex_lock(&r->readLock);
  const bool held = r->closeTime != 0 || r->peekedLength > 0 || r->readPosition < r->readFill || r->lowerFilled ||
                    r->libraryHolds || r->heldStop != 0;
  if (locked) pthread_mutex_unlock(&r->readLock);
  return held ? 1 : StackPendingBeneathTls(r->socket);
}

// Sends the closing alert and marks the record; the lower socket itself is closed when a sweep
// destroys the record. A failure to produce the alert returns -1, but the record is marked closed
// all the same.
int SSLclosesocket(int s) {
  if (s == 0) return SSL_STATUS_INVALID_PARAM;
  SSLCONDATA* r = SSLFindRecord(s);
  if (!r) {
    SSL_TRACE("ERROR: Not an SSL socket.");
    SetLastSocketError(kWsaeNotSock);
    return -1;
  }
  int result = 0;
  if (r->connected && !r->peerClosed && r->closeTime == 0 && r->context && !r->reliableUdp &&
      mac_isTcpSocket(SSLGetSocket(s))) {
    const BrenlocFunctionTable* t = table();
    std::vector<unsigned char> alert(4096);
    size_t n = alert.size();
    int rc = t->doGenerateClose_api ? t->doGenerateClose_api(r->context, alert.data(), &n) : SSL_STATUS_NO_ENTRY_POINT_DEFINED;
    if (rc != 0) {
      handleSSLError(s, rc);
      SSL_TRACE("ERROR: sslretcode: %d.", rc);
      SetSocketError(r->socket, kSslSocketErrorBase + rc, 3);
      result = -1;
    } else if (n > 0) {
      // The peer learns of the close now, not when the deferred close runs.
      bool locked = !cgpSerialises();
      if (locked) pthread_mutex_lock(&r->writeLock);
      size_t sent = 0;
      // Trying is bounded so that a peer that does not read cannot hold up the close: 20 attempts
      // with 2 ms pauses sleep for about 40 ms at most.
      for (int tries = 0; sent < n && tries < 20; ++tries) {
        int k = r->lower.send(r->socket, alert.data() + sent, int(n - sent), 0);
        if (k > 0)
          sent += size_t(k);
        else if (k < 0 && WSAGetLastError() != WSAEWOULDBLOCK)
          break;
        else
          sleepMs(2);
      }
      if (locked) pthread_mutex_unlock(&r->writeLock);
    }
  }
  SSLMarkClosedAndSweep(r);
  return result;
}

void SSLMarkClosedAndSweep(SSLCONDATA* r) {
  double now = Time_getSeconds();
  MapLock lock;
  // Zero means "open", so a clock at or below zero is stored as a tiny positive time. A second
  // close keeps the first time and does not extend the delay. A null record only runs the sweep.
  if (r && r->closeTime == 0) r->closeTime = now > 0 ? now : 1e-9;
  sweepLocked(now);
}

// The map lock is held when a mapped record is destroyed.
void destroySSLcondata(SSLCONDATA* r) {
  if (!r) return;
  if (r->firstSocket != -1 && gMap) {
    int alias = r->firstSocket;
    // Cleared before the removal, which comes back into this function to destroy the alias.
    r->firstSocket = -1;
    KeyedList_remove(gMap, alias);
  }
  // An alias owns no socket, buffers or context; for it only the structure itself is freed.
  if (r->replacementSocket == -1) {
    if (r->socket != -1 && r->socket != 0 && r->lower.closesocket) {
      SSL_TRACE("Call closesocket.");
      r->lower.closesocket(r->socket);
    }
    bool locked = !cgpSerialises();
    // Taking each lock waits for a receive or send still running before its buffer is freed.
    if (locked) pthread_mutex_lock(&r->readLock);
    SSL_TRACE("Free condata readBuffer.");
    free(r->readBuffer);
    r->readBuffer = nullptr;
    free(r->peeked);
    r->peeked = nullptr;
    r->peekedLength = 0;
    if (locked) pthread_mutex_unlock(&r->readLock);
    if (locked) pthread_mutex_lock(&r->writeLock);
    SSL_TRACE("Free condata writeBuffer.");
    free(r->writeBuffer);
    r->writeBuffer = nullptr;
    if (locked) pthread_mutex_unlock(&r->writeLock);
    const BrenlocFunctionTable* t = table();
    // A reliable UDP context belongs to the transport it was borrowed from and is not destroyed
    // here.
    if (r->context && !r->reliableUdp && t && t->destroyContext_api) t->destroyContext_api(&r->context);
    free(r->peerAddress);
    pthread_mutex_destroy(&r->readLock);
    pthread_mutex_destroy(&r->writeLock);
  }
  free(r);
}

int SSLgetaddrinfo(const char* host, const char* service, const WsAddrInfo* hints, WsAddrInfo** result) {
  const SocketOps* lower = SSLGetLowerSocketOps();
  // With TLS off the lower layer's result passes through unchanged. With TLS on, failures become
  // -1 with WSAHOST_NOT_FOUND.
  if (SSLEnabled() == 0) return lower->getaddrinfo ? lower->getaddrinfo(host, service, hints, result) : -1;
  // A pseudo-address provider replaces the real lookup: when it fails there is no fallback to the
  // lower layer.
  if (SslPseudoAddressFn pseudo = SslPseudoAddressProvider()) {
    if (pseudo(host, service, hints, result) == 0 && result && *result) return 0;
    SetLastSocketError(WSAHOST_NOT_FOUND);
    return -1;
  }
  int rc = lower->getaddrinfo ? lower->getaddrinfo(host, service, hints, result) : -1;
  if (rc != 0 || !result || !*result) {
    SetLastSocketError(WSAHOST_NOT_FOUND);
    return -1;
  }
  return 0;
}

const char* SSLNameForAddress(const uint8_t* address) {
  const SocketOps* lower = SSLGetLowerSocketOps();
  return lower->nameForAddress ? lower->nameForAddress(address) : nullptr;
}

int SSLGetRealSocket(int s) {
  SSLCONDATA* r = SSLFindRecord(s);
  if (!r) {
    SSL_TRACE("[TRACE] %d, %d: SSLGetRealSocket: Unable to find socket in sockmap", 0, 0);
    SetLastSocketError(kWsaeNotSock);
    return -1;
  }
  return r->lower.getRealSocket ? r->lower.getRealSocket(r->socket) : r->socket;
}

int SSLGetSocket(int s) {
  SSLCONDATA* r = nullptr;
  {
    MapLock lock;
    void* v = nullptr;
    // An unknown socket gives a plain -1 with no error set, while an alias whose target is gone
    // also sets the last error.
    if (!KeyedList_find(gMap, s, &v) || !v) return -1;
    r = static_cast<SSLCONDATA*>(v);
    if (r->replacementSocket != -1) {
      v = nullptr;
      if (!KeyedList_find(gMap, r->replacementSocket, &v) || !v) {
        SSL_TRACE("[TRACE] %d, %d: %s: Unable to find replacement socket in sockmap", 0, 0, "SSLGetSocket");
        SetLastSocketError(kWsaeNotSock);
        return -1;
      }
      r = static_cast<SSLCONDATA*>(v);
    }
  }
  return r->lower.getSocket ? r->lower.getSocket(r->socket) : r->socket;
}

int SSLGetSessionStrength(int s) {
  SSLCONDATA* r = SSLFindRecord(s);
  const BrenlocFunctionTable* t = table();
  int v = (r && r->context && t && t->getSessionStrength_api) ? t->getSessionStrength_api(r->context) : 0;
  // The cached value belongs to the socket asked about last, whichever that was, and is cut to 16
  // bits; a socket without a context stores 0.
  gStrength.store(uint16_t(v));
  return v;
}
int SSLGetCachedSessionStrength() { return gStrength.load(); }

int SSLUpdateSessionPacketOverhead(int s) {
  SSLCONDATA* r = SSLFindRecord(s);
  const BrenlocFunctionTable* t = table();
  int v = 0;
  // An unknown socket gives 0. A known one gets a fixed figure under reliable UDP, the library's
  // own figure where it can be asked, and 21 otherwise.
  if (r) {
    if (UdtInUse.load())
      v = 93;
    else if (t && t->getSessionByteOverhead_api && r->context)
      v = t->getSessionByteOverhead_api(r->context);
    else
      v = 21;
  }
  gOverhead.store(uint16_t(v));
  return v;
}
int SSLGetCachedSessionPacketOverhead() { return gOverhead.load(); }

int SSLGetStrengthRange(int, int) {
  // Zero stands for "not asked yet", so the library is asked again until it gives a nonzero range.
  // The arguments have no influence.
  if (gRange.load() == 0) {
    const BrenlocFunctionTable* t = table();
    if (t && t->getStrengthRange_api) gRange.store(t->getStrengthRange_api());
  }
  return int(gRange.load());
}

void SSLSetLastError(int error) {
  gLastError.store(error);
  SetLastSocketError(error);
}
// Reads the general socket error, so an error set by a later socket call shows up here in place of
// the one given to SSLSetLastError.
int SSLGetLastError() { return WSAGetLastError(); }
