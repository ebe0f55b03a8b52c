// The receive thread and the hand-over of its ring to the engine's thread.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/epoll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/thread.h"
#include "runtime/activity.h"
#include "runtime/driver/status.h"
#include "runtime/event_source.h"
#include "runtime/log/trace.h"
#include "runtime/time.h"
#include "transport/cgp/cgp_socket.h"
#include "transport/td.h"
#include "transport/td_codes.h"
#include "transport/tls/ssl_error.h"
#include "transport/udt.h"
#include "transport/winsock.h"

namespace {

constexpr int kWaitSliceMs = 200;
constexpr int kPlainTcpSlices = 49;
// gcc names the address sanitizer by a macro, clang by a feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TD_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(TD_ADDRESS_SANITIZER)
constexpr size_t kStackSize = 512 * 1024;  // the sanitizer's frames need room
#else
constexpr size_t kStackSize = 32 * 1024;
#endif

bool isNotice(int32_t e) {
  return e == CLIENT_STATUS_CGP_RECONNECT || e == CLIENT_STATUS_CGP_WARNING || e == CLIENT_STATUS_CGP_UNWARN ||
         e == CLIENT_STATUS_CGP_DISCONNECT_WARN;
}

// Entries one read may fill: a stream read costs about the same for one
// entry as for many.
constexpr int kEntriesPerRead = 16;

// Counts `entries` entries from the write index whose lengths and errors are
// set; one poll request for them all.
void publish(TdConnection* c, int entries) {
  TdRecvQueue& q = c->queue;
  const uint32_t stamp = q.waiting.load() ? 0 : Time_getMilliseconds();
  for (int i = 0; i < entries; ++i) q.entries[(q.writeIndex + i) % kTdRecvRingSize].timeStamp = stamp;
  q.writeIndex = (q.writeIndex + entries) % kTdRecvRingSize;
  int32_t n = q.count.fetch_add(entries) + entries;  // the entries are complete before they are counted
  int32_t hw = q.highWater.load();
  while (n > hw && !q.highWater.compare_exchange_weak(hw, n)) {
  }
  Thrd_requestPoll();  // the engine loop sleeps until input comes
}

void push(TdConnection* c, int32_t length, int32_t error) {
  TdRecvEntry& e = c->queue.entries[c->queue.writeIndex];
  e.length = length;
  e.error = error;
  publish(c, 1);
}

// The n bytes one read put into the entries from the write index, each
// entry full but the last.
void pushRead(TdConnection* c, int n) {
  TdRecvQueue& q = c->queue;
  int entries = 0;
  for (int left = n; left > 0; left -= kTdRecvEntryData, ++entries) {
    TdRecvEntry& e = q.entries[(q.writeIndex + entries) % kTdRecvRingSize];
    e.length = left < kTdRecvEntryData ? left : kTdRecvEntryData;
    e.error = 0;
  }
  publish(c, entries);
}

// A reliable-UDP socket is no descriptor: its readiness comes from an
// event set that also watches the stop pipe. -1 for other sockets.
thread_local int tUdtEventSet = -1;

// A plain or TLS socket is waited on exclusively beside the stop pipe: while
// the idle engine queue waits on the socket (it watched first), an arrival
// wakes only the queue, and this thread only when the queue is busy. -1 for
// other sockets.
thread_local int tPlainEventSet = -1;

int plainEventSet(TdConnection* c, int fd) {
  int set = ::epoll_create1(EPOLL_CLOEXEC);
  if (set < 0) return -1;
  epoll_event stop{};
  stop.events = EPOLLIN;
  stop.data.fd = c->wakeFds[0];
  epoll_event in{};
  in.events = EPOLLIN | EPOLLEXCLUSIVE;
  in.data.fd = fd;
  if (::epoll_ctl(set, EPOLL_CTL_ADD, c->wakeFds[0], &stop) != 0 || ::epoll_ctl(set, EPOLL_CTL_ADD, fd, &in) != 0) {
    ::close(set);
    return -1;
  }
  return set;
}

// Waits for readability of fd or a stop request; false on a stop request.
bool waitReadable(TdConnection* c, int fd, int timeoutMs) {
  if (tUdtEventSet >= 0) {
    int ready[1], readyCount = 1, sys[1], sysCount = 1;
    udt_epoll_wait2(tUdtEventSet, ready, &readyCount, nullptr, nullptr, timeoutMs, sys, &sysCount, nullptr, nullptr);
    return c->stop.load() == 0;
  }
  bool nudged = false;
  if (tPlainEventSet >= 0) {
    epoll_event events[2];
    int n = ::epoll_wait(tPlainEventSet, events, 2, timeoutMs);
    for (int i = 0; i < n; ++i) nudged = nudged || events[i].data.fd == c->wakeFds[0];
  } else {
    pollfd p[2] = {{c->wakeFds[0], POLLIN, 0}, {fd, POLLIN, 0}};
    ::poll(p, fd >= 0 ? 2 : 1, timeoutMs);
    nudged = (p[0].revents & POLLIN) != 0;
  }
  if (c->stop.load()) return false;
  if (nudged) {
    // A nudge, not a stop (the stop is set before its byte is written).
    char bytes[16];
    while (::read(c->wakeFds[0], bytes, sizeof bytes) > 0) {
    }
  }
  return c->stop.load() == 0;
}

// One read into the ring's free entries from the write index, under the
// read lock; *room is the bytes it offered. One entry after a short read (an
// answer that fits one costs no more than before), else as many as the
// stack fills in one read, up to kEntriesPerRead. -2: no read, the ring is
// full or the end was already pushed. Only the reader holding the lock adds
// entries, and the other side only frees them, so the room stays free.
int readEntryLocked(TdConnection* c, int* error, int* room) {
  *error = 0;
  *room = 0;
  TdRecvQueue& q = c->queue;
  const int used = q.count.load();
  if (c->readEnded.load() || used >= kTdRecvRingSize) return -2;
  const int most = c->lastReadFilled ? kEntriesPerRead : 1;
  const int parts = kTdRecvRingSize - used < most ? kTdRecvRingSize - used : most;
  iovec v[kEntriesPerRead];
  for (int i = 0; i < parts; ++i) v[i] = {q.entries[(q.writeIndex + i) % kTdRecvRingSize].data, kTdRecvEntryData};
  int offered = 1;
  int n = StackRecvParts(c->hSocket, v, parts, &offered);
  *room = offered * kTdRecvEntryData;
  c->lastReadFilled = n >= *room;
  *error = n < 0 ? StackGetLastError() : 0;
  // A layer whose peer closed without an error of its own (TLS without its
  // closing alert) answers -1 and no error: the stream ended, which must not
  // pass for a read without fault.
  if (n < 0 && *error == 0) n = 0;
  return n;
}

enum class Delivered { kNothing, kPushed, kEnded };

// What a read that did not block gave, into the ring (under the read lock
// where both threads read). An error or the end is pushed once.
Delivered deliver(TdConnection* c, int n, int error) {
  if (n < 0) {
    AE_TRACE("RXPCLIENT_TRACE_COMPONENT",
             "TD RECV: --->Receive Loop Common Data Processing Socket ERROR - Error Data Pushed on Receve Queue  "
             "error = %d , wsaError = %d. tid: %X.",
             n, error, 0u);
    push(c, -1, error);
  } else if (n > 0) {
    pushRead(c, n);
    return Delivered::kPushed;
  } else {
    error = StackGetLastError();
    if (error == WSAEDISCON || error == WSAEWOULDBLOCK) return Delivered::kNothing;
    push(c, 0, error);
  }
  if (isNotice(error)) return Delivered::kPushed;
  c->readEnded.store(true);
  return Delivered::kEnded;
}

// Called on the engine queue when the socket turned readable while the queue
// had nothing to do: the input goes into the ring here, and the poll it asks
// for runs next on the same thread. Whenever the queue is busy the receive
// thread reads as before.
bool readOnEngineQueue(void* arg) {
  auto* c = static_cast<TdConnection*>(arg);
  std::lock_guard<std::mutex> rl(c->readLock);
  bool took = false;
  int n = 0;
  while (!c->stop.load()) {
    int error, room;
    n = readEntryLocked(c, &error, &room);
    if (n == -2 || (n < 0 && error == WSAEWOULDBLOCK)) break;
    Delivered d = deliver(c, n, error);
    if (d != Delivered::kPushed) {
      took = took || d == Delivered::kEnded;
      break;
    }
    took = true;
    c->queueReads += uint32_t((n + kTdRecvEntryData - 1) / kTdRecvEntryData);
    // Less than the room offered and nothing held in any layer: the socket is
    // drained, and reading it again would only find that out. Anything later
    // turns it readable again.
    if (n < room && StackPending(c->hSocket) == 0) break;
  }
  // The ring filled up here: what the TLS layer holds decrypted is not seen
  // as readiness, so the receive thread is told to read once there is room.
  if (n == -2 && !c->readEnded.load() && c->wakeFds[1] >= 0) {
    char byte = 0;
    (void)!::write(c->wakeFds[1], &byte, 1);
  }
  return took;
}

// One read through session reliability, under the connection lock: a queued
// payload first, else a read that lets the layer pump its protocol.
int cgpRead(TdConnection* c, TdRecvEntry& entry, int* error) {
  *error = 0;
  Sync_enterCriticalSection(c->lock, 1);
  int n = CGPReadQueued(entry.data, kTdRecvEntryData);
  if (n == 0) {
    if (c->stop.load()) {
      n = -1;
      *error = WSAECONNRESET;
    } else {
      n = StackRecv(c->hSocket, entry.data, kTdRecvEntryData, 0);
      *error = n < 0 ? StackGetLastError() : 0;
      if (n > 0) {
        n = CGPReadQueued(entry.data, kTdRecvEntryData);
        if (n == 0) {
          n = -1;
          *error = WSAEWOULDBLOCK;
        }
      }
    }
  }
  Sync_leaveCriticalSection(c->lock);
  return n;
}

// The connection's socket for reading and the stop pipe, in one reliable-UDP
// event set; -1 when it cannot be made.
int udtEventSet(TdConnection* c, int fd) {
  int set = udt_epoll_create();
  const int in = 1;
  if (set >= 0 && (udt_epoll_add_usock(set, fd, &in) != 0 || udt_epoll_add_ssock(set, c->wakeFds[0]) != 0)) {
    udt_epoll_release(set);
    set = -1;
  }
  return set;
}

bool lostSocket(TdConnection* c) {
  if (c->hSocket >= 1) return false;
  AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "TD RECV: ERROR: hSocket < 1. tid: %X.", 0u);
  c->stop.store(1);
  return true;
}

// The ring is full: waits until the engine's side has emptied it down to the
// resume count, or a stop.
void waitForRoom(TdConnection* c) {
  TdRecvQueue& q = c->queue;
  pthread_mutex_lock(&c->mutex);
  if (q.count.load() >= kTdRecvRingSize && !c->stop.load()) {
    q.signalled.store(0);
    q.waiting.store(1);
    AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "TD RECV: Receive Thread Full Waiting for Condition Var. tid: %X.", 0u);
    // Timed: a wake-up missed for any reason costs one slice, never the session.
    while (q.count.load() > kTdRecvResumeCount && !c->stop.load()) {
      timespec until{};
      clock_gettime(CLOCK_REALTIME, &until);
      until.tv_nsec += kWaitSliceMs * 1000000L;
      if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
      }
      pthread_cond_timedwait(&c->cond, &c->mutex, &until);
    }
  }
  pthread_mutex_unlock(&c->mutex);
}

void setBlocking(int fd, bool blocking) {
  int fl = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
  if (fl >= 0) fcntl(fd, F_SETFL, blocking ? (fl & ~O_NONBLOCK) : (fl | O_NONBLOCK));
}

// The older body, chosen when the feature flag is off: detached, and it
// blocks in its reads (a plain socket in one read that waits for data,
// session reliability in one select of up to 10 s, reliable UDP without a
// time-out unless session reliability runs over it). A stop is seen after
// the current read or wait returns; the stop pipe's byte ends the thread.
void* recvThreadOld(void* arg) {
  auto* c = static_cast<TdConnection*>(arg);
  platform::setCurrentThreadName("RecvSocketThread");
  int fd = mac_getRealSocket(c->hSocket);
  const bool udt = mac_isUdtSocket(c->hSocket) != 0;
  const bool cgp = CGP_IsEnabled() != 0;
  const int set = udt ? udtEventSet(c, fd) : -1;
  TdRecvQueue& q = c->queue;
  bool shouldWait = true, ownStop = false;
  while (!c->stop.load() && !ownStop) {
    if (lostSocket(c)) break;
    if (q.count.load() >= kTdRecvRingSize) {
      waitForRoom(c);
      if (cgp || udt) {
        if (!udt) setBlocking(fd, false);
        AE_TRACE("RXPCLIENT_TRACE_COMPONENT",
                 "TD: Receive Thread Full RECEIVED Condition Var - Socket Set to Non Blocking to remove backlog");
      }
      continue;
    }
    if (shouldWait && udt && set >= 0) {
      int ready[1], readyCount = 1, sys[1], sysCount = 1;
      udt_epoll_wait2(set, ready, &readyCount, nullptr, nullptr, cgp ? 10000 : -1, sys, &sysCount, nullptr, nullptr);
      if (sysCount > 0 && sys[0] == c->wakeFds[0]) {
        AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "Received stop notification. tid: %X.", 0u);
        break;
      }
    } else if (shouldWait && cgp && fd >= 0) {
      // The stop pipe beside the socket: a stop ends the wait at once.
      pollfd p[2] = {{fd, POLLIN, 0}, {c->wakeFds[0], POLLIN, 0}};
      if (::poll(p, 2, 10000) == 0)
        AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "TD RECV: CGP ACTIVE  - Select Timeout After %d Seconds and %d uSeconds",
                 10, 0);
    }
    if (c->stop.load()) break;
    int n, error = 0;
    if (cgp) {
      n = cgpRead(c, q.entries[q.writeIndex], &error);
    } else {
      n = StackRecv(c->hSocket, q.entries[q.writeIndex].data, kTdRecvEntryData, 0);
      error = n < 0 ? StackGetLastError() : 0;
      if (n < 0 && error == 0) n = 0;  // a layer's quiet close is the end
    }
    // A stop while the read waited: the wake-up was the disconnect's, not the host's.
    if (c->stop.load()) break;
    if (n < 0 && error == WSAEWOULDBLOCK) {
      shouldWait = true;
      if (q.waiting.exchange(0))
        AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "TD RECV: --->Receive Queue Full set to FALSE. tid: %X.", 0u);
      if (!cgp && !udt) setBlocking(fd, true);
      continue;
    }
    shouldWait = false;
    Delivered d = deliver(c, n, error);
    if (d == Delivered::kNothing) shouldWait = true;
    if (d == Delivered::kEnded) ownStop = true;
  }
  if (set >= 0) {
    udt_epoll_remove_usock(set, fd);
    udt_epoll_release(set);
  }
  AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "(TD RECV: _Td_recvThreadOLD) - TERMINATED. tid: %X.", 0u);
  pthread_mutex_lock(&c->mutex);
  c->olderRunning = false;
  pthread_cond_broadcast(&c->olderEnded);
  pthread_mutex_unlock(&c->mutex);
  return nullptr;
}

void* recvThread(void* arg) {
  auto* c = static_cast<TdConnection*>(arg);
  platform::setCurrentThreadName("RecvSocketThread");
  int fd = mac_getRealSocket(c->hSocket);
  const bool udt = mac_isUdtSocket(c->hSocket) != 0;
  if (udt) {
    // Waited on in slices.
    tUdtEventSet = udtEventSet(c, fd);
  } else if (fd >= 0) {
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
  }
  TdRecvQueue& q = c->queue;
  const bool cgp = CGP_IsEnabled() != 0;
  if (!udt && !cgp && fd >= 0) tPlainEventSet = plainEventSet(c, fd);
  bool ownStop = false;
  // The last read drained the socket and no layer holds input: the next
  // step is the wait, not a read that would find nothing.
  bool drained = false;
  while (!c->stop.load() && !ownStop) {
    if (lostSocket(c)) break;
    if (q.count.load() >= kTdRecvRingSize) {
      waitForRoom(c);
      continue;
    }
    std::unique_lock<std::mutex> rl(c->readLock, std::defer_lock);
    int n;
    int error = 0;
    int room = kTdRecvEntryData;
    if (c->stop.load()) {
      rl.lock();
      if (c->readEnded.load()) break;  // the engine queue's read pushed the end
      n = -1;
      error = WSAECONNRESET;
    } else if (cgp) {
      n = cgpRead(c, q.entries[q.writeIndex], &error);
      // Short waits: the layer checks its keep-alive timing on every read.
      if (n < 0 && error == WSAEWOULDBLOCK) waitReadable(c, mac_getRealSocket(c->hSocket), kWaitSliceMs);
    } else {
      rl.lock();
      if (drained) {
        n = -1;
        error = WSAEWOULDBLOCK;
      } else {
        n = readEntryLocked(c, &error, &room);
      }
      drained = false;
      // Wait on the socket instead of sleeping: data is read the moment it
      // comes. A stop or a nudge comes through the stop pipe, so an idle
      // session's wait has no end of its own.
      const int waitMs = c->wakeFds[0] >= 0 ? -1 : kWaitSliceMs;
      for (int slice = 0; n == -1 && error == WSAEWOULDBLOCK && slice < kPlainTcpSlices; ++slice) {
        rl.unlock();
        const bool go = waitReadable(c, fd, waitMs);
        rl.lock();
        if (!go) break;
        n = readEntryLocked(c, &error, &room);
      }
      if (c->readEnded.load()) break;  // the engine queue's read pushed the end
      if (n == -2) continue;            // the ring filled meanwhile: wait for room above
      if (c->stop.load()) {
        n = -1;
        error = WSAECONNRESET;
      }
    }
    bool blocked = n < 0 && error == WSAEWOULDBLOCK;
    if (blocked) {
      if (q.waiting.exchange(0))
        AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "TD RECV: --->Receive Queue Full set to FALSE. tid: %X.", 0u);
      continue;
    }
    const Delivered d = deliver(c, n, error);
    if (d == Delivered::kEnded) ownStop = true;
    else if (!cgp && d == Delivered::kPushed && n < room) drained = StackPending(c->hSocket) == 0;
  }
  if (tPlainEventSet >= 0) {
    ::close(tPlainEventSet);
    tPlainEventSet = -1;
  }
  if (tUdtEventSet >= 0) {
    udt_epoll_remove_usock(tUdtEventSet, fd);
    udt_epoll_release(tUdtEventSet);
    tUdtEventSet = -1;
  }
  AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "(TD RECV: _Td_recvThread) - TERMINATED. tid: %X.", 0u);
  return nullptr;
}

void release(TdConnection* c) {
  TdRecvQueue& q = c->queue;
  q.readIndex = (q.readIndex + 1) % kTdRecvRingSize;
  int32_t n = q.count.fetch_sub(1) - 1;
  if (q.waiting.load() && !q.signalled.load() && n <= kTdRecvResumeCount) {
    // Signalled under the mutex: the producer tests the count under it, so
    // the wake-up cannot fall between its test and its wait.
    pthread_mutex_lock(&c->mutex);
    q.signalled.store(1);
    pthread_cond_signal(&c->cond);
    pthread_mutex_unlock(&c->mutex);
  }
}

void waitForOlderBody(TdConnection* c) {
  pthread_mutex_lock(&c->mutex);
  while (c->olderRunning) pthread_cond_wait(&c->olderEnded, &c->mutex);
  pthread_mutex_unlock(&c->mutex);
}

std::atomic<int32_t (*)()> gEnhancedExit{nullptr};

void closeWakeFds(TdConnection* c) {
  for (int& fd : c->wakeFds) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

}  // namespace

int Td_initRecvThread(TdConnection* c) {
  if (c->hSocket <= 0) {
    AE_TRACE("RXPCLIENT_TRACE_COMPONENT",
             "TD: _Td_initRecvThread - Called with Invalid Socket handle invalid Handle = %d", c->hSocket);
    c->stop.store(1);
    return 0;
  }
  if (pipe2(c->wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    c->wakeFds[0] = c->wakeFds[1] = -1;
    return 0;
  }
  // An older body of an earlier connection may still be on its way out: the
  // record is not handed to a new thread before it has ended.
  waitForOlderBody(c);
  int32_t (*enhanced)() = gEnhancedExit.load();
  const bool older = enhanced && enhanced() != 1;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStackSize);
  pthread_attr_setdetachstate(&attr, older ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
  c->stop.store(0);
  c->readEnded.store(false);
  c->lastReadFilled = false;
  c->queueReads.store(0);
  c->olderBody = older;
  // A plain or TLS socket is read by the engine queue too, non-blocking from
  // the start; session reliability pumps its protocol on the receive thread,
  // and a reliable-UDP socket is no descriptor. The older body blocks in its
  // reads, so the engine queue never reads beside it.
  const int fd = mac_getRealSocket(c->hSocket);
  const bool watch = !older && fd >= 0 && !mac_isUdtSocket(c->hSocket) && !CGP_IsEnabled();
  if (watch) {
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
  }
  // The older body's mode is set before it starts, so that its first read
  // finds it.
  c->olderBlockingFd = older && !mac_isUdtSocket(c->hSocket) && !CGP_IsEnabled() ? fd : -1;
  if (older && !mac_isUdtSocket(c->hSocket)) {
    const bool blocking = !CGP_IsEnabled();
    setBlocking(fd, blocking);
    if (blocking) AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "TD: NON_CGP - Socket set to Blocking");
    else AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "TD: CGP ACTIVE  - Socket set to NON-Blocking");
  }
  // Before the thread starts: the queue is then the earlier of the two
  // exclusive waiters, woken first while idle.
  if (watch) {
    c->inputWatched = true;
    Thrd_watchInput(fd, &readOnEngineQueue, c);
  }
  if (older) {
    pthread_mutex_lock(&c->mutex);
    c->olderRunning = true;
    pthread_mutex_unlock(&c->mutex);
  }
  int rc = pthread_create(&c->recvThread, &attr, older ? recvThreadOld : recvThread, c);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    if (older) {
      pthread_mutex_lock(&c->mutex);
      c->olderRunning = false;
      pthread_mutex_unlock(&c->mutex);
    }
    if (c->inputWatched) {
      c->inputWatched = false;
      Thrd_watchInput(-1, nullptr, nullptr);
    }
    c->stop.store(1);
    closeWakeFds(c);
    return 0;
  }
  c->threadStarted = true;
  return 1;
}

void Td_destroyRecvThread(TdConnection* c) {
  if (c->inputWatched) {
    // Returns with the engine queue out of its read: the socket may close.
    c->inputWatched = false;
    Thrd_watchInput(-1, nullptr, nullptr);
  }
  if (!c->threadStarted) return;
  c->stop.store(1);
  char byte = 1;
  if (c->wakeFds[1] >= 0) (void)!::write(c->wakeFds[1], &byte, 1);
  pthread_mutex_lock(&c->mutex);
  pthread_cond_broadcast(&c->cond);
  pthread_mutex_unlock(&c->mutex);
  if (c->olderBody) {
    // A detached thread is not joined (joining it is undefined): its join
    // fails as it would. A plain socket's blocking read is ended by shutting
    // its read side (while the thread runs, so the descriptor is still its
    // own; the other modes wait on the stop pipe too), and the socket is
    // closed only once the thread has returned, so that no layer is freed
    // under a read.
    AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "TD: _Td_destroyRecvThread: ERROR: rc: %d. tid: %X. recvThread: %p.", EINVAL,
             0u, (void*)nullptr);
    pthread_mutex_lock(&c->mutex);
    if (c->olderRunning && c->olderBlockingFd >= 0) ::shutdown(c->olderBlockingFd, SHUT_RD);
    pthread_mutex_unlock(&c->mutex);
    waitForOlderBody(c);
  } else {
    int rc = pthread_join(c->recvThread, nullptr);
    if (rc != 0)
      AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "TD: _Td_destroyRecvThread: ERROR: rc: %d. tid: %X. recvThread: %p.", rc,
               0u, (void*)nullptr);
  }
  c->threadStarted = false;
  closeWakeFds(c);
}

int CgpReconnectCallback(int newSocket, TdConnection* c) {
  // No socket: reconnecting gave up. The thread then runs on the old handle
  // once more, so that the layer's error (10057) reaches the engine and the
  // session ends.
  const bool gaveUp = newSocket <= 0;
  if (!gaveUp) c->hSocket = newSocket;
  AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "CgpReconnectCallback (%s).  Call _Td_initRecvThread.",
           gaveUp ? "given up" : "reconnected");
  // The earlier thread may still run (after a warning notice) or have ended
  // by itself; either way it is joined before the new one starts.
  if (c->threadStarted) Td_destroyRecvThread(c);
  int rc = Td_initRecvThread(c);
  if (!gaveUp) ErrorDialog(0, 0x8000, "CLIENT_STATUS_CGP_RECONNECT", nullptr);
  return rc;
}

uint32_t TdQueueOldestTime(TdConnection* c) { return c->queue.entries[c->queue.readIndex].timeStamp; }

int32_t RecvThreadDeviceProcessInput(TdData* td) {
  if (!td->pProcessInput) return 0;
  TdConnection* c = td->connection;
  if (!c) return CLIENT_STATUS_NO_DATA;
  TdRecvQueue& q = c->queue;
  int32_t result = CLIENT_STATUS_NO_DATA;
  bool delivered = false;
  for (int i = 0; i < kTdMaxEntriesPerPoll; ++i) {
    int32_t length = -1, error = WSAEWOULDBLOCK;
    TdRecvEntry* e = nullptr;
    if (q.count.load() > 0) {
      e = &q.entries[q.readIndex];
      length = e->length;
      error = e->error;
    }
    Eng_noteLinkActivity(kTdRecvEntryData, length);
    if (length < 1) {
      if (length == -1) {
        if (error == CLIENT_STATUS_CGP_DISCONNECT || isNotice(error)) {
          release(c);
          result = error;
        } else if (error == WSAEWOULDBLOCK) {
          // An empty ring after delivered entries still means input arrived.
          result = delivered ? 0 : CLIENT_STATUS_NO_DATA;
        } else {
          AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "ENGLOOP:%s: Socket Error on recv, rc=%u", "RecvThreadDeviceProcessInput",
                   unsigned(error));
          result = error;  // the entry stays: every later poll reports it
        }
      } else {
        result = CLIENT_STATUS_CONNECTION_BROKEN_HOST;
      }
      break;
    }
    td->counters[kTdBytesReceived] += uint32_t(length);
    int32_t rc = td->pProcessInput(td->upContext, e->data, uint16_t(length));
    release(c);
    delivered = true;
    result = rc;
    if (rc != 0) break;  // a failure is reported, never overwritten by a later entry
  }
  if (result == CLIENT_STATUS_NO_DATA) return result;
  int32_t mapped = TdMapSocketError(td, result);
  if (mapped != 0 && !CGP_IsEnabled()) displaySSLError(uint32_t(mapped));
  return mapped;
}

void Td_setEnhancedRecvThreadExitProvider(int32_t (*enabled)()) { gEnhancedExit.store(enabled); }
