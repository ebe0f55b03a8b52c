// The core's user program: buffers, timers over engine timers, writes to the
// layer beneath with pending writes, session events, the TCP proxy service's
// callbacks and the security ticket kept for resuming.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/event_source.h"
#include "runtime/log/trace.h"
#include "transport/cgp/cgp_state.h"
#include "transport/socket_stack.h"
#include "transport/winsock.h"

namespace {

// Connects the protocol core to the process by handing it tables of callbacks and sending its
// output down through one socket. InitializeCGP must run first: it loads the core, then the proxy
// service, then creates the client session. An accepted session asks the proxy to open a
// connection, and a good response marks it open. Arriving data then goes to a queue, while
// outgoing chains are sent at once or parked in order until CGPFinishWrite can move them. Timers,
// writes and ticket hand-over run under the recursive coreLock; the buffer pools and reference
// counts have their own poolLock, which may be taken while coreLock is held.
constexpr const char* kTrace = "RXPCLIENT_TRACE_COMPONENT";
// Room in front of the data of an output buffer for the channel header, so
// the core needs no separate header buffer.
constexpr uint32_t kOutputHeadroom = 16;

// Each entry owns one reference on its buffer, given back when the entry leaves the queue.
struct PendingWrite {
  CgpUpBuffer* buffer;
  size_t sent;  // bytes of the buffer's range the layer beneath has taken
};
std::deque<PendingWrite>& pendingWrites() {
  // Allocated once and never deleted, so the queue stays usable while static objects are being
  // destroyed. Callers hold coreLock.
  static auto* q = new std::deque<PendingWrite>;
  return *q;
}

CgpUpBuffer* allocate(uint32_t tag, uint32_t size) {
  // Record and data share one block, so a single free releases both; the data begins directly
  // behind the record and is not cleared.
  void* memory = std::malloc(sizeof(CgpUpBuffer) + size);
  if (!memory) return nullptr;
  auto* b = new (memory) CgpUpBuffer{};
  b->typeTag = tag;
  b->dataSize = size;
  b->data = reinterpret_cast<uint8_t*>(b + 1);
  return b;
}

void resetRange(CgpUpBuffer* b, uint32_t headroom) {
  b->b.next = nullptr;
  b->b.kind = 0;
  b->b.start = b->data;
  b->b.limit = b->data + b->dataSize;
  // An empty range starts behind the headroom. With 1000 usable bytes and a headroom of 16,
  // dataSize is 1016, begin and end sit at data + 16 and limit at data + 1016. A headroom larger
  // than the block falls back to 0.
  b->b.begin = b->b.end = b->data + (headroom <= b->dataSize ? headroom : 0);
  b->b.messageStart = 0;
  b->b.ackWidth = 0;
  b->b.ackPosition = nullptr;
  // The taker holds this first reference, so one release without any further AddRef ends the
  // buffer's use.
  b->refs = 1;
}

// Replaces both stored values together. A null record resets the parameters to their defaults, and
// a null ticket leaves none stored, so nothing from an earlier session remains. The ticket bytes
// are copied and need not outlive the call.
void storeTicketAndRecord(const CgpSecurityTicket* ticket, const CgpReliabilityParams* record) {
  CgpState& st = cgpState();
  if (record) st.reliability = *record;
  else st.reliability = CgpReliabilityParams{};
  st.storedTicket.clear();
  st.haveTicket = false;
  if (ticket && ticket->data) {
    st.storedTicketType = ticket->eTicketType;
    st.storedTicket.assign(ticket->data, ticket->data + ticket->usTicketDataLength);
    st.haveTicket = true;
  }
}

// ---- user-program callbacks ----

void gcRetired() {
  // Frees timers that were retired earlier. A timer that can't be destroyed yet stays on the list
  // and is tried again at the next start, cancel or clean-up. Callers hold coreLock.
  CgpState& st = cgpState();
  std::vector<CgpTimerRecord*> keep;
  for (CgpTimerRecord* r : st.retired) {
    if (Tmr_destroy(&r->timer) == 0) delete r;
    else keep.push_back(r);  // its callback is running right now
  }
  st.retired.swap(keep);
}

// Takes a timer out of service without freeing it, because its own callback may be on the stack.
// Once it has left st.timers, a late delivery or a second cancel finds nothing to do.
void retire(CgpTimerRecord* r) {
  CgpState& st = cgpState();
  st.timers.erase(r);
  Tmr_setEnabled(r->timer, 0);
  st.retired.push_back(r);
}

void CGPTimerDeliver(void* userData, EngineTimer*) {
  CgpState& st = cgpState();
  // The same lock as the receive and write paths: the core's calls for the
  // session stay serialised.
  std::lock_guard<std::recursive_mutex> lock(st.coreLock);
  auto* r = static_cast<CgpTimerRecord*>(userData);
  if (!st.timers.count(r)) return;  // cancelled while this pass waited for the lock
  // Retiring first makes the timer fire once, and lets the callback start or cancel timers itself.
  // The record is still valid for the next line, since only gcRetired deletes it and coreLock is
  // held.
  retire(r);
  r->callback(r->argument);
}

CGPSTATUS UPCancelTimer(CGPSESSIONHANDLE, void* handle) {
  std::lock_guard<std::recursive_mutex> lock(cgpState().coreLock);
  auto* r = static_cast<CgpTimerRecord*>(handle);
  // The handle is looked up before it is dereferenced, so null or a timer that has already fired
  // is ignored and still reports success.
  if (r && cgpState().timers.count(r)) retire(r);
  gcRetired();
  return CGP_STATUS_SUCCESS;
}

CGPSTATUS UPForwardedSessionOpened(CGPSESSIONHANDLE, const CgpSecurityTicket*) { return CGP_STATUS_FAILURE; }

// The session is created as a client, so requests to open or resume one from the other side are
// refused.
CGPSTATUS UPForwardedSessionOpenRequest(CGPSESSIONHANDLE, const CgpSecurityTicket*, const CgpDestinationEndpoint*) {
  AE_TRACE(kTrace, "UPForwardedSessionOpenRequest");
  return CGP_STATUS_INVALID_STATE_ERROR;
}

CGPSTATUS UPGetBuffer(CGPSESSIONHANDLE, uint32_t kind, uint32_t size, CGP_BUFFER** out) {
  // Only kind 0 carries bytes of its own. Any other kind gets a bare record whose range pointers
  // are all set to null below.
  CgpUpBuffer* b = allocate(kCgpPlainTag, kind == 0 ? size : 0);
  if (!b) {
    AE_TRACE(kTrace, "UPGetBuffer Error Allocation Buffer");
    return CGP_STATUS_FAILURE;
  }
  resetRange(b, 0);
  b->b.kind = kind;
  if (kind != 0) b->b.start = b->b.limit = b->b.begin = b->b.end = nullptr;
  *out = &b->b;
  return CGP_STATUS_SUCCESS;
}

CGPSTATUS UPBufferAddRef(CGPSESSIONHANDLE, CGP_BUFFER* b) {
  if (b) CgpAddRef(CgpUp(b));
  return CGP_STATUS_SUCCESS;
}

CGPSTATUS UPBufferRelease(CGPSESSIONHANDLE, CGP_BUFFER* b) {
  if (b) CgpReleaseBuffer(CgpUp(b));
  return CGP_STATUS_SUCCESS;
}

CGPSTATUS UPSessionClosed(CGPSESSIONHANDLE, uint8_t) {
  cgpState().sessionClosed.store(true);
  return CGP_STATUS_SUCCESS;
}

CGPSTATUS UPSessionClosing(CGPSESSIONHANDLE, uint8_t, uint8_t* agreed, uint8_t) {
  cgpState().sessionClosing.store(true);
  if (agreed) *agreed = 0;
  return CGP_STATUS_SUCCESS;
}

CGPSTATUS UPSessionAccepted(CGPSESSIONHANDLE s, const CgpSecurityTicket* ticket, const CgpReliabilityParams* record,
                            const CgpKeepAlive* keepAlive, uint32_t, CgpServiceHandle*) {
  CgpState& st = cgpState();
  storeTicketAndRecord(ticket, record);
  st.serverKeepAlive.store(keepAlive ? keepAlive->serverIntervalMs : 0);
  // A host's time-out of 0 says nothing: it must not leave the client one
  // reconnect attempt in place of its own "SessionReliabilityTTL".
  if (record && record->hasParameters && record->reliabilityTimeout > 0)
    st.reliabilityTimeout.store(record->reliabilityTimeout);
  // Without a server keep-alive interval the warning time is switched off as well.
  if (st.serverKeepAlive.load() == 0) st.warningTime = 0;
  char address[32];
  // The longest int takes 11 characters, so the text needs at most 22 bytes with its terminator
  // and always fits.
  std::snprintf(address, sizeof address, "127.0.0.1:%d", int(st.callerPort));
  // Success here only means the open was started; proxyOpen is set later, in UPConnectionResponse.
  CGPSTATUS r = st.proxy ? st.proxy->TcpProxyOpenConnection(s, address, 3, &st.connection, &st.channelId)
                         : CGP_STATUS_FAILURE;
  AE_TRACE(kTrace, "UPSessionAccepted: channel %d, status %d", int(st.channelId), int(r));
  if (CgpFailed(r)) {
    AE_TRACE(kTrace, "UPSessionAccepted: TcpProxyOpenConnection failed!");
    st.status.store(CGP_STAT_PROXY_FAILED);
    return CGP_STATUS_FAILURE;
  }
  return CGP_STATUS_SUCCESS;
}

CGPSTATUS UPSessionOpenRequest(CGPSESSIONHANDLE, const CgpSecurityTicket*, const CgpReliabilityParams*,
                               const CgpKeepAlive*, uint32_t, CgpServiceHandle*) {
  AE_TRACE(kTrace, "UPSessionOpenRequest -- NOT IMPLEMENTED ERROR");
  return CGP_STATUS_INVALID_STATE_ERROR;
}

CGPSTATUS UPSessionResumed(CGPSESSIONHANDLE, const CgpSecurityTicket* ticket, const CgpReliabilityParams* record) {
  cgpState().status.store(CGP_STAT_CONNECTED);
  storeTicketAndRecord(ticket, record);
  return CGP_STATUS_SUCCESS;
}

CGPSTATUS UPSessionResumeRequest(CGPSESSIONHANDLE, const CgpSecurityTicket*, const CgpReliabilityParams*) {
  return CGP_STATUS_INVALID_STATE_ERROR;
}

CGPSTATUS UPStartTimer(CGPSESSIONHANDLE, uint32_t ms, CgpTimerCallback callback, void* argument, void** handle) {
  CgpState& st = cgpState();
  std::lock_guard<std::recursive_mutex> lock(st.coreLock);
  gcRetired();
  auto* r = new (std::nothrow) CgpTimerRecord{callback, argument, nullptr};
  if (!r) {
    AE_TRACE(kTrace, "UPStartTimer: MEMORY ALLOCATION FAILED");
    return CGP_STATUS_NO_MEMORY_WARN;
  }
  if (Tmr_create(kEngineLoopList, ms, r, &CGPTimerDeliver, &r->timer) != 0 || !r->timer) {
    AE_TRACE(kTrace, "UPStartTimer: ERROR CREATING TIMER");
    delete r;
    return CGP_STATUS_FAILURE;
  }
  // Registered before it is enabled, because CGPTimerDeliver ignores a record that is not in this
  // set.
  st.timers.insert(r);
  Tmr_setEnabled(r->timer, 1);
  *handle = r;
  return CGP_STATUS_SUCCESS;
}

CGPSTATUS UPTrace(CGPSESSIONHANDLE s, const char* text) {
  AE_TRACE(kTrace, "CGP Trace Session %p, Message %s", static_cast<void*>(s), text ? text : "");
  return CGP_STATUS_SUCCESS;
}

// Queues this buffer and everything behind it in the chain. Only the first can be partly sent; the
// others start at 0. The added references keep the buffers alive after the core releases its own.
void appendPending(CGP_BUFFER* from, size_t sentOfFirst) {
  for (CGP_BUFFER* b = from; b; b = b->next) {
    CgpAddRef(CgpUp(b));
    pendingWrites().push_back({CgpUp(b), b == from ? sentOfFirst : 0});
  }
}

CGPSTATUS UPWriteData(CGPSESSIONHANDLE, CGP_BUFFER* chain) {
  CgpState& st = cgpState();
  std::lock_guard<std::recursive_mutex> lock(st.coreLock);
  // With no socket the chain is dropped, yet the core is told the write succeeded.
  if (st.realSocket.load() == -1 || st.socket.load() == -1) return CGP_STATUS_SUCCESS;
  // Older bytes must leave first. If some are still waiting, the whole chain joins the queue
  // behind them, otherwise the stream would be reordered.
  if (!CGPFinishWrite()) {
    appendPending(chain, 0);
    return CGP_STATUS_SUCCESS;
  }
  for (CGP_BUFFER* b = chain; b; b = b->next) {
    size_t length = size_t(b->end - b->begin);
    size_t sent = 0;
    while (sent < length) {
      int error = 0;
      int n = CgpLowerSend(b->begin + sent, int(length - sent), &error);
      if (n > 0) {
        sent += size_t(n);
        continue;
      }
      AE_TRACE(kTrace, "UPWriteData: error from downstream %d", error);
      // If 600 of 1000 bytes were taken before the layer blocked, the buffer is queued with sent =
      // 600 and CGPFinishWrite later sends the remaining 400. Any other error queues nothing and
      // moves the status to resuming.
      if (n == 0 || error == WSAEWOULDBLOCK) appendPending(b, sent);  // the rest, this one first
      else st.status.store(CGP_STAT_RESUMING);
      return CGP_STATUS_SUCCESS;
    }
  }
  return CGP_STATUS_SUCCESS;
}

// ---- TCP proxy service callbacks ----

CGPSTATUS UPConnectionClosed(CGPSESSIONHANDLE, TcpProxyConnection*, uint16_t) {
  CgpState& st = cgpState();
  int s = st.status.load();
  // A close while connected counts as a proxy failure, a close during closing completes it, and in
  // any other state it is a failed reconnect.
  st.status.store(s == CGP_STAT_CONNECTED ? CGP_STAT_PROXY_FAILED : s == CGP_STAT_CLOSING ? CGP_STAT_CLOSED
                                                                                             : CGP_STAT_RECON_FAILED);
  st.proxyOpen.store(false);
  return CGP_STATUS_SUCCESS;
}

CGPSTATUS UPConnectionRequest(CGPSESSIONHANDLE, TcpProxyConnection*, uint16_t, const char*, uint16_t, uint16_t*) {
  return CGP_STATUS_INVALID_STATE_ERROR;
}

CGPSTATUS UPConnectionResponse(CGPSESSIONHANDLE, TcpProxyConnection*, uint16_t serviceStatus) {
  if (serviceStatus != 0) {
    cgpState().status.store(CGP_STAT_PROXY_FAILED);
    return CGP_STATUS_FAILURE;
  }
  cgpState().proxyOpen.store(true);
  return CGP_STATUS_SUCCESS;
}

CGPSTATUS UPDataArrived(CGPSESSIONHANDLE, TcpProxyConnection*, CGP_BUFFER* chain) {
  for (CGP_BUFFER* b = chain; b; b = b->next) {
    // Empty ranges are skipped, so they take no reference and add no queue entry.
    if (b->end <= b->begin) continue;
    CgpAddRef(CgpUp(b));
    CgpQueuePut(CgpUp(b), b->begin, b->end);
  }
  return CGP_STATUS_SUCCESS;
}

// Sizes are those of the records in memory (64-bit), not the original's.
const UPCallbacks kUpTable = {sizeof(UPCallbacks),
                              UPCancelTimer,
                              UPForwardedSessionOpened,
                              UPForwardedSessionOpenRequest,
                              UPGetBuffer,
                              UPBufferAddRef,
                              UPBufferRelease,
                              UPSessionClosed,
                              UPSessionClosing,
                              UPSessionAccepted,
                              UPSessionOpenRequest,
                              UPSessionResumed,
                              UPSessionResumeRequest,
                              UPStartTimer,
                              UPTrace,
                              UPWriteData,
                              nullptr};

// Both tables are filled by position, so the entries must keep the order of the struct's fields.
const TcpProxyUPCallbacks kProxyTable = {sizeof(TcpProxyUPCallbacks), UPConnectionClosed, UPConnectionRequest, UPConnectionResponse,
                                         UPDataArrived};

}  // namespace

// ---- buffers ----

CgpUpBuffer* CgpTakeBuffer(uint32_t tag) {
  CgpState& st = cgpState();
  CgpUpBuffer* b = nullptr;
  uint32_t headroom = tag == kCgpOutputTag ? kOutputHeadroom : 0;
  {
    // The lock covers only the pool search. It is not recursive, and it is taken again below to
    // record an output buffer as outstanding.
    std::lock_guard<std::mutex> lock(st.poolLock);
    auto& pool = tag == kCgpOutputTag ? st.outputPool : st.inputPool;
    // A buffer of an earlier, smaller configuration is not reused.
    while (!pool.empty() && !b) {
      b = pool.back();
      pool.pop_back();
      // Any difference in size, larger or smaller, frees the pooled buffer and the search goes on.
      // If none fits, a new one is allocated.
      if (b->dataSize != st.bufferSize + headroom) {
        std::free(b);
        b = nullptr;
      }
    }
  }
  if (!b) b = allocate(tag, st.bufferSize + headroom);
  if (!b) return nullptr;
  resetRange(b, headroom);
  if (tag == kCgpOutputTag) {
    std::lock_guard<std::mutex> lock(st.poolLock);
    st.outstandingOutput.insert(b);
  }
  return b;
}

void CgpAddRef(CgpUpBuffer* b) {
  std::lock_guard<std::mutex> lock(cgpState().poolLock);
  ++b->refs;
}

void CgpReleaseBuffer(CgpUpBuffer* b) {
  CgpState& st = cgpState();
  std::lock_guard<std::mutex> lock(st.poolLock);
  if (b->typeTag != kCgpOutputTag && b->typeTag != kCgpInputTag && b->typeTag != kCgpPlainTag) return;
  // A pooled buffer keeps a count of 0, so releasing it again can't put it in the pool twice. A
  // buffer taken (1) and queued for writing (2) needs both releases before it goes back.
  if (b->refs == 0 || --b->refs != 0) return;
  if (b->typeTag == kCgpPlainTag) {
    std::free(b);
  } else if (b->typeTag == kCgpOutputTag) {
    // Output and input buffers return to their pools for reuse, while plain ones, whose sizes
    // vary, are freed.
    st.outstandingOutput.erase(b);
    st.outputPool.push_back(b);
  } else {
    st.inputPool.push_back(b);
  }
}

// ---- writes ----

int CgpLowerSend(const uint8_t* data, int length, int* error) {
  CgpState& st = cgpState();
  *error = 0;
  // Returns the number of bytes taken, which may be fewer than asked, or a negative value with
  // *error set. A result of 0 leaves *error at 0.
  int s = st.socket.load();
  if (s == -1 || !st.lower.send) {
    *error = WSAENOTCONN;
    return -1;
  }
  // Both last-error values are cleared so that a code read after a failed send can't be left over
  // from an earlier call.
  StackSetLastError(0);
  SetLastSocketError(0);
  int n = st.lower.send(s, data, length, 0);
  if (n < 0) *error = StackGetLastError();
  return n;
}

int CGPFinishWrite() {
  CgpState& st = cgpState();
  // UPWriteData calls this with the lock already held, which works because the mutex is recursive.
  std::lock_guard<std::recursive_mutex> lock(st.coreLock);
  auto& q = pendingWrites();
  while (!q.empty()) {
    PendingWrite& w = q.front();
    size_t length = size_t(w.buffer->b.end - w.buffer->b.begin);
    while (w.sent < length) {
      int error = 0;
      int n = CgpLowerSend(w.buffer->b.begin + w.sent, int(length - w.sent), &error);
      // Returns 0 for a blocked layer and for a real error alike; the head entry keeps its
      // progress, so the next call continues from there. A result of 1 means the queue is empty.
      if (n <= 0) return 0;
      AE_TRACE(kTrace, "CGPFinishWrite : Downstream Send %d bytes", n);
      w.sent += size_t(n);  // a partial send keeps the rest at the head
    }
    CgpUpBuffer* done = w.buffer;
    q.pop_front();
    CgpReleaseBuffer(done);
  }
  return 1;
}

// Discards unsent data, giving back the reference each entry holds.
void CgpDropPendingWrites() {
  std::lock_guard<std::recursive_mutex> lock(cgpState().coreLock);
  auto& q = pendingWrites();
  while (!q.empty()) {
    CgpUpBuffer* b = q.front().buffer;
    q.pop_front();
    CgpReleaseBuffer(b);
  }
}

void CgpCleanTimers() {
  CgpState& st = cgpState();
  std::lock_guard<std::recursive_mutex> lock(st.coreLock);
  // Works on a copy, since retire erases from st.timers and would invalidate an iterator over it.
  std::vector<CgpTimerRecord*> running(st.timers.begin(), st.timers.end());
  for (CgpTimerRecord* r : running) retire(r);
  gcRetired();
}

// ---- tickets ----

int Cgp_CheckOutTicket(CgpSecurityTicket* record, uint8_t* buffer, uint16_t capacity) {
  CgpState& st = cgpState();
  std::lock_guard<std::recursive_mutex> lock(st.coreLock);
  if (!record || !st.haveTicket) {
    AE_TRACE(kTrace, "Security Ticket Not Available. ");
    return 0;
  }
  if (buffer && st.storedTicket.size() <= capacity) std::memcpy(buffer, st.storedTicket.data(), st.storedTicket.size());
  record->eTicketType = st.storedTicketType;
  record->usTicketDataLength = uint16_t(st.storedTicket.size());
  // The record points at the caller's own buffer, not at the stored ticket, so later changes to
  // the store don't affect it.
  record->data = buffer;
  st.checkedOut = true;
  AE_TRACE(kTrace, "Ticket Copying Success.  Data length=%d", int(st.storedTicket.size()));
  return 1;
}

int Cgp_CheckInTicket(const CgpSecurityTicket* record) {
  CgpState& st = cgpState();
  std::lock_guard<std::recursive_mutex> lock(st.coreLock);
  // The old ticket is dropped in every case; a null record or null data therefore leaves none
  // available for checkout.
  st.storedTicket.clear();
  st.haveTicket = false;
  if (record && record->data) {
    st.storedTicketType = record->eTicketType;
    st.storedTicket.assign(record->data, record->data + record->usTicketDataLength);
    st.haveTicket = true;
  }
  // The reliability parameters belonged to the previous ticket's session, so they go back to
  // defaults until a session is accepted or resumed.
  st.reliability = CgpReliabilityParams{};
  st.checkedOut = false;
  return 1;
}

// ---- load ----

int InitializeCGP() {
  CgpState& st = cgpState();
  CgpCoreInit init{0, &kUpTable};
  CGPSTATUS r = CgpCoreLoad(&init, &st.core);
  if (CgpFailed(r) || !st.core) {
    AE_TRACE(kTrace, "ERROR: CgpCoreLoad failed: %x", unsigned(r));
    return 0;
  }
  // The table's size is checked before the core is used further: 51 is refused, 52 passes.
  if (st.core->size <= 51) {
    AE_TRACE(kTrace, "ERROR: UP-to-Core Interface insufficient size");
    return 0;
  }
  AE_TRACE(kTrace, "CGP Initialized.");
  void* entry = nullptr;
  r = CgpLoadService(reinterpret_cast<void*>(&TcpProxyServiceLoad), &st.proxyService, &entry);
  if (CgpFailed(r) || !entry) {
    AE_TRACE(kTrace, "ERROR: CgpLoadService failed: %x", unsigned(r));
    return 0;
  }
  // The service's entry point exchanges tables: it receives the callbacks above and fills
  // st.proxy, which UPSessionAccepted needs to open its connection.
  r = reinterpret_cast<TcpProxyEntryPoint>(entry)(&kProxyTable, &st.proxy);
  if (CgpFailed(r) || !st.proxy) {
    AE_TRACE(kTrace, "ERROR: TcpProxyService UP entry point failed: %x", unsigned(r));
    return 0;
  }
  AE_TRACE(kTrace, "TcpProxyService Initialized.");
  CgpCreateParams params{12, 180000, 0};
  // Comes last, so the core and the proxy service are both in place before a session exists.
  if (CgpFailed(CgpCreateSession(CGP_SESSION_CLIENT, &params, &st.session)) || !st.session) {
    AE_TRACE(kTrace, "CGPCreateSession failed.");
    return 0;
  }
  return 1;
}
