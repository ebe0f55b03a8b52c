// The session-reliability socket layer: connect opens the CGP session through
// the layer beneath, send wraps bytes into the proxy channel, receive pumps
// the protocol and queues the channel payload, and a break suspends the
// session and starts "CGPReconnectThread".

#include <pthread.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/thread.h"
#include "runtime/driver/engine_calls.h"
#include "runtime/driver/status.h"
#include "runtime/log/trace.h"
#include "runtime/time.h"
#include "transport/address.h"
#include "transport/cgp/cgp_state.h"
#include "transport/socket_stack.h"
#include "transport/winsock.h"

namespace {

constexpr const char* kTrace = "RXPCLIENT_TRACE_COMPONENT";
constexpr int kErrSessionFailed = 10007;
constexpr int kErrNetReset = 10052;
constexpr int kErrConnAborted = 10053;
constexpr int kErrShutDown = 10058;
constexpr int kErrHostUnreachable = 10065;
// Milliseconds, compared with two ages: silence since the last read, past which a break starts no
// reconnect thread, and time since a resumed socket was installed, at which receive declares it
// lost again.
constexpr uint32_t kLongSinceReconnectMs = 245000;
constexpr uint32_t kCloseDrainMs = 5000;

// The plain socket that replaced the caller's after a failed CGP connect.
std::atomic<int> gReplacedSocket{-1}, gReplacement{-1};

void setError(int e) {
  StackSetLastError(0);
  SetLastSocketError(e);
}

int fail(int e) {
  setError(e);
  return -1;
}

// The port doubles as the on/off switch. CgpLibInit sets it; a plain fallback in CGPconnect, a
// failed core load and CGP_Reset zero it, and the socket calls then pass straight to the lower
// layer.
bool enabled() { return cgpState().port != 0; }

// 0 marks "unset" in last read and reconnect start; the engine clock starts at 0.
uint32_t tick() {
  uint32_t t = Time_getMilliseconds();
  return t ? t : 1;
}

// Callers hold coreLock. Entries are released from the head with wrap-around: head 14 and count 4
// in a ring of 16 release slots 14, 15, 0 and 1. An empty ring never reaches the modulo because
// its count is 0.
void queueReset() {
  CgpState& st = cgpState();
  for (size_t i = 0; i < st.ringCount; ++i) CgpReleaseBuffer(st.ring[(st.ringHead + i) % st.ring.size()].buffer);
  st.ring.assign(16, CgpQueueEntry{});
  st.ringHead = st.ringCount = st.ringMax = 0;
}

void freePools() {
  CgpState& st = cgpState();
  std::lock_guard<std::mutex> lock(st.poolLock);
  for (CgpUpBuffer* b : st.outputPool) std::free(b);
  for (CgpUpBuffer* b : st.inputPool) std::free(b);
  st.outputPool.clear();
  st.inputPool.clear();
  st.outstandingOutput.clear();  // buffers still held return to no pool
}

void startReconnectThread();

// Turns a lost link into the error code the transport acts on, and returns -1 on every path. The
// status becomes DISCON before the suspend, so CGPsend takes no bytes and CGPrecv answers
// would-block while the link is down.
int disconnection(int error, int statusBefore) {
  CgpState& st = cgpState();
  bool wasResuming = statusBefore == CGP_STAT_RESUMING;
  st.status.store(CGP_STAT_DISCON);
  st.reconnectReport.store(true);
  st.reconnectStart.store(0);
  AE_TRACE(kTrace, "CGPrecv: Attempt to suspend the Session STatus = %x, ", unsigned(statusBefore));
  CGPSTATUS r = CgpSuspendSession(st.session);
  // A failed suspend is final only after a reset or when the break hit a session still resuming.
  // For other errors the reconnect is still tried.
  if (CgpFailed(r) && (error == WSAECONNRESET || wasResuming)) return fail(WSAECONNRESET);
  uint32_t now = Time_getMilliseconds();
  uint32_t last = st.lastRead.load();
  // Reconnecting is ruled out when a stop was asked for or the silence is too long: last 10000 and
  // now 255001 give 245001, over the limit. The unsigned difference survives a clock wrap, and a
  // last read of 0 means unset and skips the age test.
  if (st.stopThreads.load() || gCgpStopReconnecting.load() || (last != 0 && now - last > kLongSinceReconnectMs))
    return fail(error);
  // The exchange admits one reconnect thread at a time. A second break while it runs reports the
  // disconnect and starts nothing.
  if (st.reconnectRunning.exchange(true)) return fail(CLIENT_STATUS_CGP_DISCONNECT);
  startReconnectThread();
  // startReconnectThread clears the flag when the thread can't be created, so the original error
  // goes up instead of a promise to reconnect.
  if (!st.reconnectRunning.load()) return fail(error);
  // The warning form is given once; warned stays set until data arrives, a new connect or a reset.
  if (st.warningTime != 0 && !st.warned.load()) {
    st.warned.store(true);
    return fail(CLIENT_STATUS_CGP_DISCONNECT_WARN);
  }
  return fail(CLIENT_STATUS_CGP_DISCONNECT);
}

// One-shot notices ride on an idle read. Each call delivers one, the unwarn first, so with both
// pending it takes two idle reads to report them and a third to get the plain would-block.
int wouldBlock() {
  CgpState& st = cgpState();
  if (st.unwarn.exchange(false)) return fail(CLIENT_STATUS_CGP_UNWARN);
  if (st.reconnectReport.exchange(false)) return fail(CLIENT_STATUS_CGP_RECONNECT);
  return fail(WSAEWOULDBLOCK);
}

// Runs under the core lock taken by CGPrecv. The positive result counts raw bytes read from the
// lower layer, not payload; payload is fetched from the ring with CGPReadQueued or
// CGPGetDataFromQueue.
int receive(int length) {
  CgpState& st = cgpState();
  // Read before any data is handled, because CgpDataArrived may change the status and the loss
  // handling below needs the one from before.
  int status = st.status.load();
  CgpUpBuffer* b = CgpTakeBuffer(kCgpInputTag);
  if (!b) return fail(WSAENOTCONN);
  int want = length < int(st.bufferSize) ? length : int(st.bufferSize);
  StackSetLastError(0);
  SetLastSocketError(0);
  int n = st.lower.recv ? st.lower.recv(st.socket.load(), b->b.begin, want, 0) : -1;
  int error = n < 0 ? StackGetLastError() : 0;
  // The TLS layer answers a peer that closed without its alert with -1 and
  // no error (its own peer-closed mark): the stream ended as a closed TCP
  // connection does, which is a loss to recover from, not a failure.
  if (n < 0 && error == 0) n = 0;
  uint32_t now = tick();
  uint32_t k = st.serverKeepAlive.load();
  // A server keep-alive of 0 turns the silence timeout off. Otherwise the first pass starts the
  // clock, and only a would-block read can become a timeout: with k = 20000 that takes more than
  // 30 s of silence, or 60 s while resuming.
  if (k != 0) {
    if (st.lastRead.load() == 0) st.lastRead.store(now);
    if (n < 0 && error == WSAEWOULDBLOCK &&
        now - st.lastRead.load() > CgpKeepAliveMinimum(k, status == CGP_STAT_RESUMING))
      error = WSAETIMEDOUT;
  }
  if (n > 0) {
    st.lastRead.store(now);
    // Any data ends a warning. The all-clear can't be returned along with the byte count, so it is
    // left for wouldBlock to report on a later idle read.
    if (st.warned.exchange(false)) st.unwarn.store(true);
    b->b.end = b->b.begin + n;
    CGPSTATUS r = CgpDataArrived(st.session, &b->b);
    // The buffer is released here only on failure. After success it must not be touched, since
    // queued payload may still point into it.
    if (CgpFailed(r)) {
      CgpReleaseBuffer(b);
      st.status.store(CGP_STAT_RECON_FAILED);
      return fail(kErrSessionFailed);
    }
    // Handling the data may have moved the status, so it is read again: a failed resume becomes an
    // error, a failed proxy an end of stream with WSAEDISCON set.
    int after = st.status.load();
    if (after == CGP_STAT_RECON_FAILED) return fail(WSAENOTCONN);
    if (after == CGP_STAT_PROXY_FAILED) {
      setError(WSAEDISCON);
      return 0;
    }
    setError(error);
    return n;
  }
  CgpReleaseBuffer(b);
  if (n < 0 && error == WSAEWOULDBLOCK) {
    if (CgpWarningDue(st.warningTime, st.lastRead.load(), st.reconnectStart.load(), now, k)) {
      // Zeroing the last read restarts the silence clock. CgpWarningDue answers false until data,
      // a resume or the keep-alive check above sets it again, so the warning doesn't repeat on the
      // next idle read.
      st.lastRead.store(0);
      st.warned.store(true);
      return fail(CLIENT_STATUS_CGP_WARNING);
    }
    return wouldBlock();
  }
  bool lost = error == WSAECONNRESET || error == WSAETIMEDOUT || error == kErrShutDown || error == kErrNetReset ||
              error == kErrConnAborted || error == WSAENOTCONN || error == WSAENETDOWN;
  // A clean end of stream is a loss unless the session is closing. In that case it falls through
  // to the plain 0 return below.
  if (n == 0 && error == 0 && !st.sessionClosing.load() && status != CGP_STAT_CLOSING) lost = true;
  // Limits how long a resume may take. The start is set when the new socket is installed and
  // cleared by CGPrecv once the status has left RESUMING, so a start of 1000 trips this at 246000.
  uint32_t since = st.reconnectStart.load();
  if (since != 0 && now - since >= kLongSinceReconnectMs) lost = true;
  if (lost) return disconnection(error, status);
  if (n == 0) {
    setError(error);
    return 0;
  }
  return fail(error);
}

// ---- reconnect ----

bool stopWaiting() {
  CgpState& st = cgpState();
  // Polled during the wait between tries. CGPclosesocket, CGP_SetClosing and CGP_Reset all set the
  // closing status, which ends the wait within one short sleep.
  return st.status.load() == CGP_STAT_CLOSING || st.sessionClosing.load() || gCgpStopReconnecting.load();
}

// One try: a new socket on the layers beneath, connected to the CGP address.
int tryConnect(int* previous) {
  CgpState& st = cgpState();
  // The socket of a failed try stays open in *previous until the next try replaces it, so the
  // caller has at most one to close. The result is 0 when connected, -2 when no socket could be
  // made, otherwise the lower layer's error.
  if (*previous != -1 && st.lower.closesocket) st.lower.closesocket(*previous);
  *previous = st.lower.socket ? st.lower.socket(st.family, st.type, st.protocol) : -1;
  if (*previous == -1) return -2;
  StackSetLastError(0);
  SetLastSocketError(0);
  if (st.lower.connect(*previous, st.cgpAddress, st.cgpAddressLength) == 0) return 0;
  return StackGetLastError();
}

void giveUp(const char* what, int line) {
  CgpState& st = cgpState();
  AE_TRACE(kTrace, "CGPReconnect: %s Fail (line=%d)", what, line);
  st.status.store(CGP_STAT_RECON_FAILED);
  int old = st.socket.load();
  // CGPclosesocket may take the socket at the same moment. The compare-and-exchange lets just one
  // side win, so the handle is not closed twice.
  if (old != -1 && st.socket.compare_exchange_strong(old, -1)) {
    st.realSocket.store(-1);
    if (st.lower.closesocket) st.lower.closesocket(old);
  }
}

// Waits, tries and repeats until a new socket carries the resumed session, the time limit passes
// or a stop is asked for. The wait comes before the first try too.
void reconnectBody() {
  CgpState& st = cgpState();
  CgpDropPendingWrites();
  platform::setCurrentThreadName("CGPReconnectThr");
  if (st.stopThreads.load()) return;
  uint32_t start = Time_getMilliseconds();
  int attempt = -1;
  for (;;) {
    uint32_t ttlMs = uint32_t(st.reliabilityTimeout.load()) * 1000u;
    if (st.foreground.exchange(false)) {
      if (st.stopThreads.load()) return giveUp("stop", __LINE__);
      // Returning to the foreground puts the start one full limit ahead. With 180 s and now
      // 1000000 the start is 1180000, so the tries may go on until 1360000, 360 s from now.
      start = Time_getMilliseconds() + ttlMs;
    }
    // The signed test is needed for a start in the future: 1000000 - 1180000 wraps to 4294787296,
    // which exceeds the limit as unsigned but is -180000 as signed, so it is not a timeout.
    if (Time_getMilliseconds() - start > ttlMs && int32_t(Time_getMilliseconds() - start) > 0)
      return giveUp("timeout", __LINE__);
    // Sleeps of 11 to 21 ms add up to 3191 ms, about 3.2 s between tries, while a stop is still
    // noticed within roughly 20 ms.
    for (int i = 0; i < 200; ++i) {
      if (stopWaiting()) {
        if (attempt != -1 && st.lower.closesocket) st.lower.closesocket(attempt);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(11 + i % 11));
    }
    int mode = gWsUdpMode.load();
    int rc = -1;
    // Mode 1 makes only this try, mode 2 falls back to the one below when this fails, and other
    // modes make only the one below. UdtInUse is set before each try so that it matches the
    // connection being made.
    if (mode == 1 || mode == 2) {
      UdtInUse.store(1);
      rc = tryConnect(&attempt);
    }
    if (rc != 0 && mode != 1) {
      UdtInUse.store(0);
      rc = tryConnect(&attempt);
    }
    if (rc == 0) {
      // Held from the socket swap to the RESUMING status, so CGPrecv can't read from the new
      // socket before the session has been resumed on it.
      std::lock_guard<std::recursive_mutex> lock(st.coreLock);
      int real = st.lower.getRealSocket ? st.lower.getRealSocket(attempt) : attempt;
      int s = st.lower.getSocket ? st.lower.getSocket(attempt) : attempt;
      if (s != -1 && mac_isTcpSocket(s)) {
        uint32_t on = 1;
        int32_t one = 1;
        // The socket must not block: receive calls recv while holding the core lock, and a
        // blocking read would stall senders and the close.
        if (ioctlsocket(s, kWsFionbio, &on) != 0 ||
            mac_setsockopt(s, kWsSolSocket, kWsSoKeepAlive, &one, sizeof one) != 0 ||
            mac_setsockopt(s, kWsIpProtoTcp, kWsTcpNoDelay, &one, sizeof one) != 0)
          return giveUp("socket options", __LINE__);
      }
      Eng_calls().setUdtInUse(UdtInUse.load() != 0);
      // The new socket is published before the old one is closed, so st.socket doesn't name a
      // closed handle in between.
      int old = st.socket.exchange(attempt);
      st.realSocket.store(real);
      if (old != -1 && old != attempt && st.lower.closesocket) st.lower.closesocket(old);
      const CgpSecurityTicket ticket{st.storedTicketType, uint16_t(st.storedTicket.size()), st.storedTicket.data()};
      if (CgpFailed(CgpResumeSession(st.session, st.haveTicket ? &ticket : nullptr, &st.reliability)))
        return giveUp("CgpResumeSession", __LINE__);
      st.status.store(CGP_STAT_RESUMING);
      // Both clocks start afresh from tick, which never gives the unset value 0. Silence from
      // before the break then doesn't count against the new link.
      uint32_t now = tick();
      st.reconnectStart.store(now);
      st.lastRead.store(now);
      AE_TRACE(kTrace, "CGPReconnect: success");
      break;
    }
    if (rc == WSAETIMEDOUT || rc == kErrHostUnreachable) AE_TRACE(kTrace, "CGPReconnect: host not back yet");
    else if (rc == WSAECONNREFUSED) AE_TRACE(kTrace, "CGPReconnect: connection refused");
    else if (rc == -2) AE_TRACE(kTrace, "CGPReconnect: new socket failed");
    if (st.stopThreads.load()) {
      if (attempt != -1 && st.lower.closesocket) st.lower.closesocket(attempt);
      return;
    }
  }
  // Outside the core lock: the transport starts its receive thread here.
  if (st.reconnect) st.reconnect(st.socket.load(), st.reconnectArgument);
}

void* reconnectThread(void*) {
  reconnectBody();
  CgpState& st = cgpState();
  // The transport's receive thread stopped at the disconnection: without
  // word of a give-up nobody would read the layer's verdict and the session
  // would wait for ever. No socket says it gave up; told outside the core
  // lock, as the transport joins its receive thread.
  if (st.status.load() == CGP_STAT_RECON_FAILED && st.reconnect) st.reconnect(-1, st.reconnectArgument);
  // Cleared last, after the callback, because CGP_Reset waits on this flag before it destroys the
  // session and the state used here.
  st.reconnectRunning.store(false);
  return nullptr;
}

// The thread is detached and can't be joined; reconnectRunning stands in for a join. The caller
// has already set it, so a failed creation must clear it again.
void startReconnectThread() {
  pthread_t t;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (pthread_create(&t, &attr, reconnectThread, nullptr) != 0) cgpState().reconnectRunning.store(false);
  pthread_attr_destroy(&attr);
}

// ---- stack hooks ----

int acceptHook(const CgpConnectConfig* config) { return CgpLibInit(config); }
const SocketOps* tableHook() {
  static SocketOps table;
  CgpGetSocketFunctions(&table);
  return &table;
}
int isEnabledHook() { return enabled() ? 1 : 0; }
const CgpLayerHooks kHooks = {acceptHook, CgpSetSocketFunctions, tableHook, isEnabledHook, CGP_Reset};

int getRealSocketSlot(int s) {
  CgpState& st = cgpState();
  int real = st.realSocket.load();
  // Both 0 and -1 count as no cached handle; the lower layer is then asked.
  if (real != 0 && real != -1) return real;
  return st.lower.getRealSocket ? st.lower.getRealSocket(s) : -1;
}
int getSocketSlot(int s) {
  CgpState& st = cgpState();
  // After the plain fallback the caller still holds the old handle, so it is translated to the
  // socket that took its place.
  if (s == gReplacedSocket && gReplacement != -1) s = gReplacement;
  return st.lower.getSocket ? st.lower.getSocket(s) : s;
}

}  // namespace

std::atomic<bool> gCgpStopReconnecting{false};
std::atomic<bool> gSessionReliabilityActive{false};

// Allocated on first use and never deleted, so a detached reconnect thread still running at
// process exit finds it intact.
CgpState& cgpState() {
  static CgpState* s = new CgpState;
  return *s;
}

// One and a half keep-alive intervals, at least 25 s, doubled while resuming: 3000 gives 4500,
// raised to 25000, or 50000 when resuming; 20000 gives 30000 or 60000.
uint32_t CgpKeepAliveMinimum(uint32_t k, bool resuming) {
  uint32_t m = k * 3 / 2;
  if (m < 25000) m = 25000;
  return resuming ? m * 2 : m;
}

// The warning time is added to the keep-alive interval: k = 3000 and 30 seconds make it due after
// more than 33000 ms of silence. A warning time of 0 turns it off, and past the reconnect limit
// receive reports a loss instead.
bool CgpWarningDue(uint32_t warningSeconds, uint32_t lastRead, uint32_t reconnectStart, uint32_t now, uint32_t k) {
  if (warningSeconds == 0 || lastRead == 0) return false;
  if (reconnectStart != 0 && now - reconnectStart >= kLongSinceReconnectMs) return false;
  return now - lastRead > k + warningSeconds * 1000u;
}

void CgpRegisterLayer() { SocketStack_setCgpLayer(&kHooks); }

// Returns 1 when the layer takes the connection and 0 when it declines. A port of 0 in the config
// keeps the one from an earlier call, and is refused if there is none.
int CgpLibInit(const CgpConnectConfig* c) {
  CgpState& st = cgpState();
  if (!c || c->port == -1 || (c->port == 0 && st.port == 0)) return 0;
  int32_t alt = c->tlsRelayPort ? int32_t(c->tlsRelayPort) : 0;
  if (alt == 0xFFFF || st.altPort == -1) return 0;
  if (c->port != 0) st.port = c->port;
  st.bufferSize = c->OutBufLength ? c->OutBufLength : 1460;
  st.reliabilityTimeout.store(c->timeToLive > 0 ? c->timeToLive : 180);
  if (alt != 0) st.altPort = alt;
  if (c->ticketFlag) {
    st.ticketConfigured = true;
    // strnlen bounds the copy to the field, so a ticket that fills it without a terminator is
    // still read correctly.
    st.ticket.assign(c->ticketAddress, c->ticketAddress + strnlen(c->ticketAddress, sizeof c->ticketAddress));
  }
  // Clamped to 0 to 60 seconds: -5 becomes 0, which turns warnings off, and 90 becomes 60.
  st.warningTime = uint32_t(c->warningTime < 0 ? 0 : c->warningTime > 60 ? 60 : c->warningTime);
  // The core is loaded once and kept until CGP_Reset. If loading fails, the port goes back to 0 so
  // that later calls bypass this layer.
  if (!st.coreLoaded) {
    if (!InitializeCGP()) {
      st.port = 0;
      return 0;
    }
    st.coreLoaded = true;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(st.coreLock);
    // Also gives the ring its 16 slots. CgpQueuePut takes indexes modulo the ring size, so this
    // must run before the first payload is queued.
    queueReset();
  }
  CgpDropPendingWrites();
  st.socket.store(-1);
  st.realSocket.store(-1);
  st.status.store(CGP_STAT_IDLE);
  st.transportLock = c->lock;
  st.reconnect = c->reconnect;
  st.reconnectArgument = c->connection;
  return 1;
}

void CgpSetSocketFunctions(const SocketOps* lower) {
  gCgpStopReconnecting.store(false);
  gSessionReliabilityActive.store(true);
  // Replaced on every stack build: a later session may stack over other layers.
  if (!lower) return;
  cgpState().lower = *lower;
  cgpState().haveLower = true;
}

void CgpGetSocketFunctions(SocketOps* out) {
  SocketOpsClear(out);
  out->socket = CGPsocket;
  out->connect = CGPconnect;
  out->bind = CGPbind;
  out->send = CGPsend;
  out->sendto = CGPsendto;
  out->recv = CGPrecv;
  out->recvfrom = CGPrecvfrom;
  out->closesocket = CGPclosesocket;
  out->getRealSocket = getRealSocketSlot;
  out->getSocket = getSocketSlot;
}

int CGPsocket(int family, int type, int protocol) {
  CgpState& st = cgpState();
  // Kept so that a reconnect try or the plain fallback can create a socket of the same kind.
  st.family = family;
  st.type = type;
  st.protocol = protocol;
  return st.lower.socket ? st.lower.socket(family, type, protocol) : fail(WSAENOTCONN);
}

int CGPconnect(int s, const uint8_t* address, int length) {
  CgpState& st = cgpState();
  if (!enabled()) return st.lower.connect(s, address, length);
  st.callerPort = generic_get_port(address);
  std::memset(st.cgpAddress, 0, sizeof st.cgpAddress);
  int n = length < 0 ? 0 : length > int(sizeof st.cgpAddress) ? int(sizeof st.cgpAddress) : length;
  std::memcpy(st.cgpAddress, address, size_t(n));
  st.cgpAddressLength = n;
  // Only the port changes, the host stays the caller's. A positive alternate port wins over the
  // CGP port.
  generic_set_port(st.cgpAddress, uint16_t(st.altPort > 0 ? st.altPort : st.port));
  if (st.lower.connect(s, st.cgpAddress, n) != 0) {
    int e = StackGetLastError();
    // The plain fallback is left for a direct TCP connect. With an alternate port or UDT in use
    // the error goes straight back.
    if (st.altPort > 0 || UdtInUse.load()) return fail(e);
    AE_TRACE(kTrace, "CGPconnect: retry sockaddr 0x%x", unsigned(st.callerPort));
    st.port = 0;
    st.lower.closesocket(s);
    // The transport reads the new socket back through getSocket.
    int fresh = st.lower.socket(st.family, st.type, st.protocol);
    if (fresh == -1) return -1;
    gReplacedSocket = s;
    gReplacement = fresh;
    return st.lower.connect(fresh, address, length);
  }
  st.socket.store(st.lower.getSocket ? st.lower.getSocket(s) : s);
  st.realSocket.store(st.lower.getRealSocket ? st.lower.getRealSocket(s) : -1);
  CgpKeepAlive keepAlive{3000, 3000};
  CgpSecurityTicket ticket{0, uint16_t(st.ticket.size()), st.ticket.data()};
  CgpDestinationEndpoint destination{3, 0, nullptr};
  CgpServiceHandle services[1] = {st.proxyService};
  std::lock_guard<std::recursive_mutex> lock(st.coreLock);
  // Leftovers of an earlier session must be gone before the new one opens: a stale sessionClosing,
  // for example, would make receive take a lost link for an orderly end.
  st.sessionClosing.store(false);
  st.sessionClosed.store(false);
  st.lastRead.store(0);
  st.warned.store(false);
  st.unwarn.store(false);
  st.reconnectReport.store(false);
  CGPSTATUS r = CgpOpenSession(st.session, st.ticketConfigured ? &ticket : nullptr, &st.reliability, &keepAlive,
                               st.ticketConfigured ? &destination : nullptr, 1, services);
  if (CgpFailed(r)) {
    AE_TRACE(kTrace, "CgpOpenSession failed!");
    return fail(WSAENETUNREACH);
  }
  st.status.store(CGP_STAT_CONNECTED);
  return 0;
}

// Bind, like sendto and recvfrom below, goes to the lower layer untouched and takes no part in the
// session.
int CGPbind(int s, const uint8_t* address, int length) {
  return cgpState().lower.bind ? cgpState().lower.bind(s, address, length) : fail(WSAENOTCONN);
}
int CGPsendto(int s, const void* data, int length, int flags, const uint8_t* address, int addressLength) {
  return cgpState().lower.sendto ? cgpState().lower.sendto(s, data, length, flags, address, addressLength)
                                 : fail(WSAENOTCONN);
}
int CGPrecvfrom(int s, void* buffer, int length, int flags, uint8_t* address, int* addressLength) {
  return cgpState().lower.recvfrom ? cgpState().lower.recvfrom(s, buffer, length, flags, address, addressLength)
                                   : fail(WSAENOTCONN);
}

// A result of 0 means nothing was taken, not that the connection ended, so the caller must offer
// the same bytes again. This covers a break, a resume in progress and a channel that is not open
// yet.
int CGPsend(int s, const void* data, int length, int flags) {
  CgpState& st = cgpState();
  if (!enabled()) return st.lower.send(s, data, length, flags);
  int status = st.status.load();
  if (status == CGP_STAT_DISCON || status == CGP_STAT_RESUMING || status == CGP_STAT_CLOSING) return 0;
  if (length <= 0) return 0;
  std::lock_guard<std::recursive_mutex> lock(st.coreLock);
  if (!st.proxyOpen.load()) return 0;  // the channel is not accepted yet: nothing taken
  CgpUpBuffer* b = CgpTakeBuffer(kCgpOutputTag);
  if (!b) return fail(WSAENOTCONN);
  // One call takes at most one buffer. With a size of 1460, 4000 bytes go out as 1460, 1460 and
  // 1080 over three calls.
  int n = length < int(st.bufferSize) ? length : int(st.bufferSize);
  std::memcpy(b->b.begin, data, size_t(n));
  b->b.end = b->b.begin + n;
  CGPSTATUS r = st.proxy->TcpProxyChannelSendData(st.session, st.connection, &b->b, 1);
  if (CgpFailed(r)) {
    CgpReleaseBuffer(b);
    return fail(WSAENOTCONN);
  }
  return n;
}

// With the layer on, the caller's buffer is not written; length only caps the raw read. The status
// decides whether the socket is touched at all: during a break the answer is would-block while the
// reconnect thread works.
int CGPrecv(int s, void* buffer, int length, int flags) {
  CgpState& st = cgpState();
  if (!enabled()) return st.lower.recv(s, buffer, length, flags);
  std::lock_guard<std::recursive_mutex> lock(st.coreLock);
  switch (st.status.load()) {
    case CGP_STAT_DISCON: return fail(WSAEWOULDBLOCK);
    case CGP_STAT_RECON_FAILED: return fail(WSAENOTCONN);
    case CGP_STAT_CLOSED: return fail(WSAEWOULDBLOCK);
    case CGP_STAT_PROXY_FAILED: setError(0); return 0;
    case CGP_STAT_RESUMING: break;
    // Any other status means no resume is pending, so the resume time limit is switched off.
    default: st.reconnectStart.store(0);
  }
  return receive(length);
}

// With the layer on, the socket closed is the one in the state, not s, since a reconnect may have
// replaced it. The closing status is set before the locks are taken, so a waiting reconnect thread
// and new sends see it at once.
int CGPclosesocket(int s) {
  CgpState& st = cgpState();
  if (!enabled()) return st.lower.closesocket ? st.lower.closesocket(s) : -1;
  st.status.store(CGP_STAT_CLOSING);
  int result = 0;
  {
    // Lock order: connectionLock before coreLock.
    std::lock_guard<std::mutex> connection(st.connectionLock);
    std::lock_guard<std::recursive_mutex> lock(st.coreLock);
    if (st.proxyOpen.load()) {
      if (CgpFailed(st.proxy->TcpProxyCloseConnection(st.session, st.connection, 2)))
        AE_TRACE(kTrace, "CGPclosesocket: could not close conn 0x%x", unsigned(uintptr_t(st.connection)));
      st.proxyOpen.store(false);
    }
    bool sent = !CgpFailed(CgpCloseSession(st.session, 0, 0));
    if (!sent) AE_TRACE(kTrace, "CGPclosesocket: could not close session 0x%x", unsigned(uintptr_t(st.session)));
    int sock = st.socket.exchange(-1);
    if (sent && sock != -1 && st.realSocket.load() != -1) {
      AE_TRACE(kTrace, "CGPclosesocket: Looping to Cleanup for 5 seconds or EOF");
      uint32_t until = Time_getMilliseconds() + kCloseDrainMs;
      // The drain is bounded on two clocks, so an engine clock that stands still can't keep the
      // loop going past 5 s.
      auto realUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseDrainMs);
      while (!st.sessionClosed.load() && Time_getMilliseconds() < until && std::chrono::steady_clock::now() < realUntil) {
        CgpUpBuffer* b = CgpTakeBuffer(kCgpInputTag);
        if (!b) break;
        int n = st.lower.recv(sock, b->b.begin, int(st.bufferSize), 0);
        int e = n < 0 ? StackGetLastError() : 0;
        if (n > 0) {
          b->b.end = b->b.begin + n;
          if (CgpFailed(CgpDataArrived(st.session, &b->b))) {
            CgpReleaseBuffer(b);
            break;
          }
          continue;
        }
        CgpReleaseBuffer(b);
        // End of stream or a real error ends the drain; only would-block waits and tries again.
        if (n == 0 || e != WSAEWOULDBLOCK) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    if (sock != -1) {
      int closed = st.lower.closesocket(sock);
      result = sent ? closed : 0;
    }
    st.realSocket.store(-1);
  }
  CgpCleanTimers();
  return result;
}

int CGP_GetReliabilityTimeout() { return cgpState().reliabilityTimeout.load(); }
void CGP_NotifyWillEnterBackGround() { cgpState().backgroundTime.store(Time_getMilliseconds()); }
// The flag is picked up by the reconnect loop, which extends its deadline, or gives up if kill has
// set stopThreads as well.
void CGP_NotifyWillComeToForeGround(int kill) {
  cgpState().foreground.store(true);
  if (kill) {
    cgpState().stopThreads.store(true);
    AE_TRACE(kTrace,
             "CGP_NotifyWillSleep: *g_killCGPThreadNow =  %d, WE are sening message to kill receive and cgp "
             "recconect thread now",
             kill);
  }
}

// The entry keeps b together with the payload range inside it, without copying, so b must stay
// alive until the entry is consumed. The lock is recursive, so a thread already inside CGPrecv can
// queue here.
void CgpQueuePut(CgpUpBuffer* b, uint8_t* begin, uint8_t* end) {
  CgpState& st = cgpState();
  std::lock_guard<std::recursive_mutex> lock(st.coreLock);
  if (st.ringCount == st.ring.size()) {
    // Full despite the growth rule: grow now rather than lose a payload.
    std::vector<CgpQueueEntry> bigger(st.ring.size() * 2);
    for (size_t i = 0; i < st.ringCount; ++i) bigger[i] = st.ring[(st.ringHead + i) % st.ring.size()];
    st.ring.swap(bigger);
    st.ringHead = 0;
  }
  st.ring[(st.ringHead + st.ringCount) % st.ring.size()] = {b, begin, end};
  ++st.ringCount;
  if (st.ringCount > st.ringMax) {
    // Grows ahead of need, judged by the highest count so far: in a ring of 16 the 12th waiting
    // entry finds ringMax at 11, and 11 + 5 reaches 16, so the ring doubles to 32. Entries are
    // copied in order from slot 0, hence the head reset.
    if (st.ringMax + 5 >= st.ring.size()) {
      std::vector<CgpQueueEntry> bigger(st.ring.size() * 2);
      for (size_t i = 0; i < st.ringCount; ++i) bigger[i] = st.ring[(st.ringHead + i) % st.ring.size()];
      st.ring.swap(bigger);
      st.ringHead = 0;
    }
    st.ringMax = st.ringCount;
  }
}

// Hands out the oldest payload without copying. The buffer leaves the queue with it, and the
// caller gives it back through CGP_FreeInputBuffer once done with the bytes. While closing, the
// answer is 0 even if entries remain.
int CGPGetDataFromQueue(uint8_t** begin, int* length, CGP_BUFFER** buffer) {
  CgpState& st = cgpState();
  std::lock_guard<std::recursive_mutex> lock(st.coreLock);
  if (st.ringCount == 0 || st.status.load() == CGP_STAT_CLOSING) return 0;
  CgpQueueEntry e = st.ring[st.ringHead];
  st.ringHead = (st.ringHead + 1) % st.ring.size();
  --st.ringCount;
  if (begin) *begin = e.begin;
  if (length) *length = int(e.end - e.begin);
  if (buffer) *buffer = &e.buffer->b;
  return 1;
}

// Copies from the oldest entry only and never joins two. An entry of 100 bytes read with capacity
// 60 gives 60, then 40, and its buffer is released when the last byte is taken.
int CGPReadQueued(uint8_t* out, int capacity) {
  CgpState& st = cgpState();
  std::lock_guard<std::recursive_mutex> lock(st.coreLock);
  if (capacity <= 0 || st.ringCount == 0 || st.status.load() == CGP_STAT_CLOSING) return 0;
  CgpQueueEntry& e = st.ring[st.ringHead];
  size_t n = std::min(size_t(e.end - e.begin), size_t(capacity));
  std::memcpy(out, e.begin, n);
  e.begin += n;
  if (e.begin >= e.end) {
    CgpUpBuffer* b = e.buffer;
    st.ringHead = (st.ringHead + 1) % st.ring.size();
    --st.ringCount;
    CgpReleaseBuffer(b);
  }
  return int(n);
}

void CGP_FreeInputBuffer(CGP_BUFFER* buffer) {
  if (buffer) CgpReleaseBuffer(CgpUp(buffer));
}

int CGP_IsOutputBufferOutstanding(const void* address) {
  CgpState& st = cgpState();
  std::lock_guard<std::mutex> lock(st.poolLock);
  // Matches only the exact start of a buffer's data; an address inside it is not found.
  for (CgpUpBuffer* b : st.outstandingOutput)
    if (b->data == address) return 1;
  return 0;
}

void CGP_SetClosing() { cgpState().status.store(CGP_STAT_CLOSING); }
int CGP_Status() { return cgpState().status.load(); }

// Returns the layer to its unconfigured state. The order matters: stop the reconnect thread, tear
// down the session and core under the lock, then free the pools and clear the settings.
void CGP_Reset() {
  gCgpStopReconnecting.store(false);
  CgpState& st = cgpState();
  st.stopThreads.store(true);
  st.status.store(CGP_STAT_CLOSING);
  // A reconnect thread still waiting sees the closing status within ~20 ms.
  for (int i = 0; i < 500 && st.reconnectRunning.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  CgpCleanTimers();
  CgpDropPendingWrites();
  {
    std::lock_guard<std::recursive_mutex> lock(st.coreLock);
    queueReset();
    if (st.coreLoaded) {
      // The session goes before the core is reset, and the pointers are cleared afterwards. With
      // coreLoaded false, the next CgpLibInit loads the core again.
      if (st.session) CgpDestroySession(st.session);
      CgpCoreReset();
      TcpProxyReset();
    }
    st.coreLoaded = false;
    st.core = nullptr;
    st.session = nullptr;
    st.proxyService = nullptr;
    st.proxy = nullptr;
    st.connection = nullptr;
    st.channelId = 0;
    st.proxyOpen.store(false);
    st.reliability = CgpReliabilityParams{};
    st.haveTicket = false;
    st.storedTicket.clear();
    st.checkedOut = false;
  }
  freePools();
  st.port = 0;
  st.altPort = 0;
  st.bufferSize = 0;
  gReplacedSocket.store(-1);
  gReplacement.store(-1);
  st.reliabilityTimeout.store(180);
  st.warningTime = 0;
  st.ticketConfigured = false;
  st.ticket.clear();
  st.socket.store(-1);
  st.realSocket.store(-1);
  st.status.store(0);
  st.serverKeepAlive.store(0);
  st.lastRead.store(0);
  st.reconnectStart.store(0);
  st.warned.store(false);
  st.unwarn.store(false);
  st.reconnectReport.store(false);
  st.sessionClosing.store(false);
  st.sessionClosed.store(false);
  st.foreground.store(false);
  // Cleared only now, after the wait above, so that a reconnect thread had the chance to see the
  // stop; left set, it would keep the next session from reconnecting.
  st.stopThreads.store(false);
  st.haveLower = false;
  // The lower table is emptied too, so CgpSetSocketFunctions must supply one again before the next
  // connect.
  st.lower = SocketOps{};
}
