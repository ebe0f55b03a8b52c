/*
 * Runs sessions of the core against callbacks that record what happens instead of doing network
 * I/O. loadCore() comes first, since it hands over the callback tables, and create() then
 * registers an Endpoint for its session handle. What the core writes lands in that endpoint's
 * outbox and stays there until pump() or pumpAll() feeds it to the other side, so a test decides
 * when and in what pieces bytes arrive. Timers likewise run only when fireActiveTimers() is
 * called. All state hangs off the single world(), and destroy() belongs before teardown(), which
 * frees the timers a session may still cancel.
 */
#pragma once
// An in-memory user program for the session-reliability core: both a client
// and a server session in one process, wired through byte queues.

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "transport/cgp/cgp_core.h"
#include "transport/cgp/tcp_proxy.h"

namespace cgptest {

// upAddRef and upRelease cast a CGP_BUFFER pointer back to its TBuf, which works only while b sits
// at offset zero. A member placed before it would make them count references in the wrong memory.
struct TBuf {
  CGP_BUFFER b;  // first: the core sees only this
  // The first reference belongs to whoever asked for the buffer, so a single upRelease frees a
  // buffer that was never shared.
  int refs = 1;
  std::vector<uint8_t> storage;
};

// Entries stay in world().timers after being cancelled or fired, because the core may still hold
// the handle; teardown() frees them.
struct Timer {
  CgpTimerCallback cb;
  void* arg;
  // Recorded for tests to look at; nothing in this harness waits for it.
  uint32_t ms;
  bool active;
};

struct Endpoint {
  CGPSESSIONHANDLE session = nullptr;
  bool server = false;
  std::vector<uint8_t> outbox;       // bytes the core wrote
  std::string received;              // proxy payload delivered to this side
  std::vector<std::string> events;   // callbacks in order
  // pxRequest stores the first requested connection here, and send() writes to it.
  TcpProxyConnection* connection = nullptr;
  // upClosing cuts this to eight bits, so 256 would be answered as 0.
  uint16_t closingAnswer = 0;
  int dataCallbacks = 0;
  // One entry per pxData call: how many buffers the delivered chain had.
  std::vector<int> chainLengths;
  CgpReliabilityParams resumeRecord{};
  bool resumeRequested = false;
};

struct World {
  std::map<CGPSESSIONHANDLE, Endpoint*> bySession;
  std::vector<Timer*> timers;
  // Buffers handed out and not yet fully released; a test can compare it with zero to find a
  // leaked reference.
  int liveBuffers = 0;
  const CgpCoreInterface* core = nullptr;
  CgpServiceHandle proxyService = nullptr;
  const TcpProxyCalls* proxy = nullptr;
  // Set only while CgpCreateSession runs, when callbacks may already arrive but the handle is not
  // in bySession yet.
  Endpoint* creating = nullptr;
  CgpKeepAlive serverKeepAlive{3000, 3000};
  CgpReliabilityParams serverParams{};
  uint16_t serverMessagesPerAck = 5;
  std::vector<std::string> diagnostics;
  bool autoAccept = true;
};

// The state lives as long as the process. teardown() clears the timers and destroy() the session
// entry, but settings such as autoAccept, the diagnostics and liveBuffers carry over into the next
// test.
inline World& world() {
  static World w;
  return w;
}

// Outside create() an unknown handle gives null, and the callbacks use the result unchecked, so a
// session must stay registered for as long as the core can report on it.
inline Endpoint* ep(CGPSESSIONHANDLE s) {
  auto it = world().bySession.find(s);
  return it == world().bySession.end() ? world().creating : it->second;
}

inline CGPSTATUS upCancelTimer(CGPSESSIONHANDLE, void* t) {
  static_cast<Timer*>(t)->active = false;
  return CGP_STATUS_SUCCESS;
}
inline CGPSTATUS upFwdOpened(CGPSESSIONHANDLE s, const CgpSecurityTicket*) {
  ep(s)->events.push_back("fwd-opened");
  return CGP_STATUS_SUCCESS;
}
inline CGPSTATUS upFwdOpenRequest(CGPSESSIONHANDLE s, const CgpSecurityTicket*, const CgpDestinationEndpoint*) {
  ep(s)->events.push_back("fwd-request");
  return CGP_STATUS_SUCCESS;
}
// Only kind 0 gets storage; for another kind the data pointers stay null. The caller owns one
// reference.
inline CGPSTATUS upGetBuffer(CGPSESSIONHANDLE, uint32_t kind, uint32_t size, CGP_BUFFER** out) {
  auto* t = new TBuf;
  t->b = {};
  t->b.kind = kind;
  if (kind == 0) {
    // A zero size still allocates one byte, so start is a real pointer while limit equals it and
    // the buffer has no room.
    t->storage.resize(size ? size : 1);
    t->b.start = t->b.begin = t->b.end = t->storage.data();
    t->b.limit = t->storage.data() + size;
  }
  ++world().liveBuffers;
  *out = &t->b;
  return CGP_STATUS_SUCCESS;
}
inline CGPSTATUS upAddRef(CGPSESSIONHANDLE, CGP_BUFFER* b) {
  ++reinterpret_cast<TBuf*>(b)->refs;
  return CGP_STATUS_SUCCESS;
}
inline CGPSTATUS upRelease(CGPSESSIONHANDLE, CGP_BUFFER* b) {
  auto* t = reinterpret_cast<TBuf*>(b);
  if (--t->refs == 0) {
    --world().liveBuffers;
    delete t;
  }
  return CGP_STATUS_SUCCESS;
}
inline CGPSTATUS upClosed(CGPSESSIONHANDLE s, uint8_t type) {
  ep(s)->events.push_back("closed " + std::to_string(type));
  return CGP_STATUS_SUCCESS;
}
inline CGPSTATUS upClosing(CGPSESSIONHANDLE s, uint8_t type, uint8_t* agreed, uint8_t) {
  ep(s)->events.push_back("closing " + std::to_string(type));
  *agreed = uint8_t(ep(s)->closingAnswer);
  return CGP_STATUS_SUCCESS;
}
inline CGPSTATUS upAccepted(CGPSESSIONHANDLE s, const CgpSecurityTicket*, const CgpReliabilityParams*,
                            const CgpKeepAlive*, uint32_t n, CgpServiceHandle*) {
  ep(s)->events.push_back("accepted " + std::to_string(n));
  return CGP_STATUS_SUCCESS;
}
inline CGPSTATUS upOpenRequest(CGPSESSIONHANDLE s, const CgpSecurityTicket*, const CgpReliabilityParams* rel,
                               const CgpKeepAlive*, uint32_t n, CgpServiceHandle* services) {
  ep(s)->events.push_back("open-request " + std::to_string(n));
  // With autoAccept off the request is just logged, and the session waits until the test answers
  // it.
  if (!world().autoAccept) return CGP_STATUS_SUCCESS;
  CgpReliabilityParams p = world().serverParams;
  p.usMessagesPerACKForClientToServerData = world().serverMessagesPerAck;
  // The client's own figure is echoed for the direction it receives. The 5 never reaches the core,
  // because without reliability parameters null is passed instead of p.
  p.usMessagesPerACKForServerToClientData = rel ? rel->usMessagesPerACKForServerToClientData : 5;
  return CgpAcceptSession(s, nullptr, rel ? &p : nullptr, &world().serverKeepAlive, n, services);
}
inline CGPSTATUS upResumed(CGPSESSIONHANDLE s, const CgpSecurityTicket*, const CgpReliabilityParams*) {
  ep(s)->events.push_back("resumed");
  return CGP_STATUS_SUCCESS;
}
// Records the request without answering it, so the test can inspect the copied parameters and then
// accept or refuse.
inline CGPSTATUS upResumeRequest(CGPSESSIONHANDLE s, const CgpSecurityTicket*, const CgpReliabilityParams* rel) {
  ep(s)->resumeRequested = true;
  ep(s)->resumeRecord = *rel;
  return CGP_STATUS_SUCCESS;
}
inline CGPSTATUS upStartTimer(CGPSESSIONHANDLE, uint32_t ms, CgpTimerCallback cb, void* arg, void** handle) {
  auto* t = new Timer{cb, arg, ms, true};
  world().timers.push_back(t);
  *handle = t;
  return CGP_STATUS_SUCCESS;
}
inline CGPSTATUS upTrace(CGPSESSIONHANDLE, const char*) { return CGP_STATUS_SUCCESS; }
// Copies the bytes out before returning, so the outbox does not depend on how long the core keeps
// the chain.
inline CGPSTATUS upWrite(CGPSESSIONHANDLE s, CGP_BUFFER* chain) {
  for (CGP_BUFFER* b = chain; b; b = b->next) ep(s)->outbox.insert(ep(s)->outbox.end(), b->begin, b->end);
  return CGP_STATUS_SUCCESS;
}

inline CGPSTATUS pxClosed(CGPSESSIONHANDLE s, TcpProxyConnection*, uint16_t status) {
  ep(s)->events.push_back("conn-closed " + std::to_string(status));
  return CGP_STATUS_SUCCESS;
}
inline CGPSTATUS pxRequest(CGPSESSIONHANDLE s, TcpProxyConnection* c, uint16_t, const char* address, uint16_t type,
                           uint16_t* response) {
  ep(s)->events.push_back(std::string("conn-request ") + address + " " + std::to_string(type));
  // Later connections are logged, but send() keeps using the first.
  if (!ep(s)->connection) ep(s)->connection = c;
  *response = 0;
  return CGP_STATUS_SUCCESS;
}
inline CGPSTATUS pxResponse(CGPSESSIONHANDLE s, TcpProxyConnection*, uint16_t status) {
  ep(s)->events.push_back("conn-response " + std::to_string(status));
  return CGP_STATUS_SUCCESS;
}
inline CGPSTATUS pxData(CGPSESSIONHANDLE s, TcpProxyConnection*, CGP_BUFFER* chain) {
  int n = 0;
  for (CGP_BUFFER* b = chain; b; b = b->next, ++n) ep(s)->received.append(reinterpret_cast<char*>(b->begin), b->end - b->begin);
  ep(s)->chainLengths.push_back(n);
  ++ep(s)->dataCallbacks;
  return CGP_STATUS_SUCCESS;
}

// Filled by position: an entry out of step with the field order of UPCallbacks would either fail
// to compile or swap two callbacks of the same type.
inline const UPCallbacks kUp = {sizeof(UPCallbacks), upCancelTimer, upFwdOpened, upFwdOpenRequest, upGetBuffer,
                                upAddRef, upRelease, upClosed, upClosing, upAccepted, upOpenRequest, upResumed,
                                upResumeRequest, upStartTimer, upTrace, upWrite, nullptr};
inline const TcpProxyUPCallbacks kProxyUp = {sizeof(TcpProxyUPCallbacks), pxClosed, pxRequest, pxResponse, pxData};

// The assertions leave only this function, so a failed load does not by itself stop the calling
// test.
inline void loadCore() {
  World& w = world();
  CgpSetDiagnosticHook([](CGPSESSIONHANDLE, const char* text) { world().diagnostics.push_back(text); });
  CgpCoreInit init{0, &kUp};
  ASSERT_EQ(CgpCoreLoad(&init, &w.core), CGP_STATUS_SUCCESS);
  void* entry = nullptr;
  ASSERT_EQ(CgpLoadService(reinterpret_cast<void*>(&TcpProxyServiceLoad), &w.proxyService, &entry),
            CGP_STATUS_SUCCESS);
  ASSERT_EQ(reinterpret_cast<TcpProxyEntryPoint>(entry)(&kProxyUp, &w.proxy), CGP_STATUS_SUCCESS);
}

inline void create(Endpoint& e, uint32_t type) {
  world().creating = &e;
  ASSERT_EQ(CgpCreateSession(type, nullptr, &e.session), CGP_STATUS_SUCCESS);
  world().creating = nullptr;
  e.server = type == CGP_SESSION_SERVER;
  world().bySession[e.session] = &e;
}

// Feeds `bytes` into the session in pieces of `chunk` bytes (0: all at once).
inline CGPSTATUS feed(Endpoint& to, const std::vector<uint8_t>& bytes, size_t chunk = 0) {
  size_t at = 0;
  while (at < bytes.size()) {
    // With 10 bytes and a chunk of 4 the session sees 4, 4 and 2 bytes.
    size_t n = chunk ? std::min(chunk, bytes.size() - at) : bytes.size() - at;
    CGP_BUFFER* b = nullptr;
    upGetBuffer(nullptr, 0, uint32_t(n), &b);
    std::memcpy(b->begin, bytes.data() + at, n);
    b->end = b->begin + n;
    CGPSTATUS r = CgpDataArrived(to.session, b);
    // After a success the buffer is the core's to release; after a failure it is still ours, and
    // the bytes not yet fed are dropped.
    if (CgpFailed(r)) {
      upRelease(nullptr, b);
      return r;
    }
    at += n;
  }
  return CGP_STATUS_SUCCESS;
}

// Moves everything written by `from` into `to`.
inline CGPSTATUS pump(Endpoint& from, Endpoint& to, size_t chunk = 0) {
  std::vector<uint8_t> bytes;
  // Emptying the outbox first means that whatever `from` writes during the feed is kept for the
  // next pump.
  bytes.swap(from.outbox);
  return feed(to, bytes, chunk);
}

// Twenty rounds bound two sides that keep answering each other. Reaching the bound still returns
// success, so a test that needs quiet must check the outboxes.
inline CGPSTATUS pumpAll(Endpoint& a, Endpoint& b, size_t chunk = 0) {
  for (int i = 0; i < 20 && (!a.outbox.empty() || !b.outbox.empty()); ++i) {
    if (CGPSTATUS r = pump(a, b, chunk); CgpFailed(r)) return r;
    if (CGPSTATUS r = pump(b, a, chunk); CgpFailed(r)) return r;
  }
  return CGP_STATUS_SUCCESS;
}

// Writes text to the proxy connection of an endpoint, with `headroom` free
// bytes in front of the data.
inline CGPSTATUS send(Endpoint& e, const std::string& text, size_t headroom = 8) {
  CGP_BUFFER* b = nullptr;
  upGetBuffer(nullptr, 0, uint32_t(headroom + text.size()), &b);
  // With the default headroom the data starts 8 bytes after start, which leaves room to put a
  // header in front without copying.
  b->begin = b->end = b->start + headroom;
  std::memcpy(b->begin, text.data(), text.size());
  b->end += text.size();
  CGPSTATUS r = world().proxy->TcpProxyChannelSendData(e.session, e.connection, b, 1);
  if (CgpFailed(r)) upRelease(nullptr, b);
  return r;
}

inline void fireActiveTimers(CgpTimerCallback onlyThis = nullptr) {
  // Collected before firing, because a callback may start a timer and grow the vector being
  // walked. Timers started that way wait for the next call.
  std::vector<Timer*> due;
  for (Timer* t : world().timers)
    if (t->active && (!onlyThis || t->cb == onlyThis)) due.push_back(t);
  for (Timer* t : due) {
    t->active = false;
    t->cb(t->arg);
  }
}

inline void destroy(Endpoint& e) {
  if (e.session) {
    EXPECT_EQ(CgpDestroySession(e.session), CGP_STATUS_SUCCESS);
  }
  // Erased only after the session is destroyed, since the core may report the closing through ep()
  // until then.
  world().bySession.erase(e.session);
  e.session = nullptr;
}

inline void teardown() {
  for (Timer* t : world().timers) delete t;
  world().timers.clear();
  CgpCoreReset();
}

inline std::vector<uint8_t> hex(std::initializer_list<int> v) { return std::vector<uint8_t>(v.begin(), v.end()); }

}  // namespace cgptest
