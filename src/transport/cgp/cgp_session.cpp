// Sessions: load, create, the bind exchange (client, server, forwarding),
// finish, suspend and resume, timers, destroy.

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "transport/cgp/cgp_internal.h"
#include "transport/cgp/tcp_proxy.h"

CgpCoreGlobals& cgpCore() {
  static CgpCoreGlobals g;
  return g;
}

void CgpSetDiagnosticHook(void (*hook)(CGPSESSIONHANDLE, const char*)) { cgpCore().diag = hook; }

void CgpDiag(CgpSession* s, const char* format, ...) {
  auto hook = cgpCore().diag;
  if (!hook) return;
  char text[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  hook(s, text);
}

bool CgpValid(const CgpSession* s) { return s && s->tag == kCgpTag; }

CGPSTATUS CgpFailSession(CgpSession* s, CGPSTATUS status) {
  if (s && (status & 0xC0000000u) == 0xC0000000u) s->state = 0;
  return status;
}

CGPSTATUS UpGetBuffer(CgpSession* s, uint32_t kind, uint32_t size, CGP_BUFFER** out) {
  *out = nullptr;
  s->ulCurrentUPCallbacks |= UPCB_GET_BUFFER;
  CGPSTATUS r = cgpCore().up->UPGetBuffer(s, kind, size, out);
  s->ulCurrentUPCallbacks &= ~UPCB_GET_BUFFER;
  if (!CgpFailed(r) && !*out) r = CGP_STATUS_INTERNAL;
  if (!CgpFailed(r)) {
    (*out)->next = nullptr;
    (*out)->messageStart = 0;
    (*out)->ackWidth = 0;
    (*out)->ackPosition = nullptr;
  }
  return r;
}

void UpRelease(CgpSession* s, CGP_BUFFER* b) {
  if (!b) return;
  uint32_t before = s->ulCurrentUPCallbacks;
  s->ulCurrentUPCallbacks |= UPCB_RELEASE;
  cgpCore().up->UPBufferRelease(s, b);
  s->ulCurrentUPCallbacks = before;
}

void UpReleaseChain(CgpSession* s, CGP_BUFFER* b) {
  while (b) {
    CGP_BUFFER* next = b->next;
    b->next = nullptr;
    UpRelease(s, b);
    b = next;
  }
}

CGPSTATUS UpAddRef(CgpSession* s, CGP_BUFFER* b) {
  s->ulCurrentUPCallbacks |= UPCB_ADDREF;
  CGPSTATUS r = cgpCore().up->UPBufferAddRef(s, b);
  s->ulCurrentUPCallbacks &= ~UPCB_ADDREF;
  return r;
}

namespace {

struct TimerArg {
  CgpSession* session;
  CgpTimerSlot* slot;
};

CGPSTATUS callUp(CgpSession* s, uint32_t bit, auto fn) {
  uint32_t before = s->ulCurrentUPCallbacks;
  s->ulCurrentUPCallbacks |= bit;
  CGPSTATUS r = fn();
  s->ulCurrentUPCallbacks = before;
  return r;
}

}  // namespace

CGPSTATUS CgpStartTimer(CgpSession* s, CgpTimerSlot* slot, uint32_t ms, CgpTimerCallback cb) {
  if (slot->active) CgpCancelTimer(s, slot);
  void* handle = nullptr;
  // the slot address is the argument: one slot per timer kind and session
  CGPSTATUS r = callUp(s, UPCB_START_TIMER, [&] { return cgpCore().up->UPStartTimer(s, ms, cb, slot, &handle); });
  if (CgpFailed(r)) return CgpPassUp(r);
  slot->handle = handle;
  slot->active = true;
  return CGP_STATUS_SUCCESS;
}

void CgpCancelTimer(CgpSession* s, CgpTimerSlot* slot) {
  if (!slot->active) return;
  void* handle = slot->handle;
  slot->active = false;
  slot->handle = nullptr;
  callUp(s, UPCB_CANCEL_TIMER, [&] { return cgpCore().up->UPCancelTimer(s, handle); });
}

CGPSTATUS CgpEachService(CgpSession* s, uint32_t bit, int slot, bool boundOnly) {
  for (CgpBinding& b : s->bindings) {
    if (boundOnly && b.state != 2) continue;
    const CgpServiceCallbacks* cb = b.service->callbacks;
    CGPSTATUS (*fn)(CGPSESSIONHANDLE) = nullptr;
    switch (slot) {
      case SVC_CLOSED: fn = cb->SessionClosed; break;
      case SVC_CLOSING: fn = cb->SessionClosing; break;
      case SVC_OPENED: fn = cb->SessionOpened; break;
      case SVC_RESUMED: fn = cb->SessionResumed; break;
      case SVC_SUSPENDED: fn = cb->SessionSuspended; break;
    }
    CGPSTATUS r = CgpCallService(s, bit, fn);
    if (CgpFailed(r)) return CgpPassUp(r);
  }
  return CGP_STATUS_SUCCESS;
}

namespace {

void closeByTimer(CgpSession* s) {
  s->closeType = 0;
  callUp(s, UPCB_CLOSED, [&] { return cgpCore().up->UPSessionClosed(s, 0); });
  CgpEachService(s, SVCB_SESSION_CLOSED, SVC_CLOSED, true);
  s->state = 16;
}

}  // namespace

// Timer callbacks get their slot, which names its session.
void CgpBindTimerFired(void* argument) {
  CgpSession* s = static_cast<CgpTimerSlot*>(argument)->owner;
  if (!CgpValid(s) || !s->bindTimer.active) return;
  s->bindTimer.active = false;
  s->bindTimer.handle = nullptr;
  if (s->state == 5 || s->state == 6 || s->state == 17) closeByTimer(s);
  else s->state = 0;
}

void CgpFinishTimerFired(void* argument) {
  CgpSession* s = static_cast<CgpTimerSlot*>(argument)->owner;
  if (!CgpValid(s) || !s->finishTimer.active) return;
  s->finishTimer.active = false;
  s->finishTimer.handle = nullptr;
  if (s->state >= 12 && s->state <= 14) closeByTimer(s);
  else s->state = 0;
}

void CgpKeepAliveFired(void* argument) {
  CgpSession* s = static_cast<CgpTimerSlot*>(argument)->owner;
  if (!CgpValid(s) || !s->keepAliveTimer.active) return;
  s->keepAliveTimer.active = false;
  s->keepAliveTimer.handle = nullptr;
  if (s->state < 11 || s->state > 14) return;
  CGPSTATUS r = CgpSendKeepAlive(s);
  if (!CgpFailed(r)) r = CgpStartTimer(s, &s->keepAliveTimer, s->keepAliveMs, CgpKeepAliveFired);
  if (CgpFailed(r)) s->state = 0;
}

// ---- load ----

CGPSTATUS CgpCoreLoad(const CgpCoreInit* init, const CgpCoreInterface** out) {
  CgpCoreGlobals& g = cgpCore();
  if (g.loaded) return CGP_STATUS_INVALID_STATE;
  if (!init || !init->callbacks || !out || init->traceLevel > 3) return CGP_STATUS_INVALID_PARAMETER;
  const UPCallbacks* t = init->callbacks;
  if (t->size < offsetof(UPCallbacks, UPWriteKeepAlive)) return CGP_STATUS_TABLE_TOO_SMALL;
  if (!t->UPCancelTimer || !t->UPForwardedSessionOpened || !t->UPForwardedSessionOpenRequest || !t->UPGetBuffer ||
      !t->UPBufferAddRef || !t->UPBufferRelease || !t->UPSessionClosed || !t->UPSessionClosing ||
      !t->UPSessionAccepted || !t->UPSessionOpenRequest || !t->UPStartTimer || !t->UPTrace || !t->UPWriteData)
    return CGP_STATUS_INVALID_PARAMETER;
  g.up = t;
  g.traceLevel = init->traceLevel;
  g.loaded = true;
  static const CgpCoreInterface table = {
      sizeof(CgpCoreInterface), CgpAcceptResumedSession, CgpAcceptSession, CgpConnectForwardedSession,
      CgpCreateSession,         CgpCloseSession,         CgpDataArrived,   CgpDestroySession,
      CgpForwardSession,        CgpLoadService,          CgpOpenSession,   CgpResumeSession,
      CgpSuspendSession,
  };
  *out = &table;
  return CGP_STATUS_SUCCESS;
}

void CgpCoreReset() {
  CgpCoreGlobals& g = cgpCore();
  auto diag = g.diag;
  g.loaded = false;
  g.up = nullptr;
  g.traceLevel = 0;
  g.services.clear();
  g.support = {};
  g.supportFilled = false;
  g.diag = diag;
  TcpProxyReset();
}

// ---- create and destroy ----

CGPSTATUS CgpCreateSession(uint32_t type, const CgpCreateParams* params, CGPSESSIONHANDLE* out) {
  if (!out) return CGP_STATUS_INVALID_PARAMETER;
  *out = nullptr;
  if (!cgpCore().loaded) return CGP_STATUS_INVALID_STATE;
  if (type > CGP_SESSION_CLIENT) return CGP_STATUS_INVALID_PARAMETER;
  auto* s = new CgpSession;
  s->type = type;
  s->state = type == CGP_SESSION_SERVER ? 3 : type == CGP_SESSION_FORWARDING_CLIENT ? 2 : 1;
  s->server = type == CGP_SESSION_SERVER;
  s->nextChannelId = s->server ? 1 : 0;
  s->tag = kCgpTag;
  s->keepAliveTimer.owner = s->bindTimer.owner = s->finishTimer.owner = s;
  CgpResetFrame(s, true);
  if (params && params->bindTimeoutMs) s->bindTimeoutMs = params->bindTimeoutMs;
  if (params && params->finishTimeoutMs) s->finishTimeoutMs = params->finishTimeoutMs;
  s->rxBuf.resize(512);
  for (CgpLoadedService& svc : cgpCore().services) {
    s->bindings.push_back(CgpBinding{&svc});
    CGPSTATUS r = CgpCallService(s, SVCB_SESSION_CREATED, svc.callbacks->SessionCreated);
    if (CgpFailed(r)) {
      s->tag = 0;
      delete s;
      return CgpPassUp(r);
    }
  }
  *out = s;
  return CGP_STATUS_SUCCESS;
}

CGPSTATUS CgpDestroySession(CGPSESSIONHANDLE s) {
  if (!CgpValid(s)) {
    CgpDiag(nullptr, "CgpDestroySession called with invalid session handle.\n");
    return CGP_STATUS_INVALID_PARAMETER;
  }
  if (s->serviceCallbacks || s->inDataArrived) {
    CgpDiag(s, "CgpDestroySession illegally re-entered.\n");
    return CGP_STATUS_REENTERED;
  }
  s->destroying = true;
  for (CgpBinding& b : s->bindings) {
    CGPSTATUS r = CgpCallService(s, SVCB_SESSION_DESTROYED, b.service->callbacks->SessionDestroyed);
    if (CgpFailed(r)) {
      s->destroying = false;
      return CgpPassUp(r);
    }
  }
  CgpDiag(s, "Destoying CGP session.\n");
  while (!s->channels.empty()) CgpDeleteChannel(s, s->channels.front());
  CgpReleaseQueue(s);
  UpReleaseChain(s, s->heldChain);
  CgpCancelTimer(s, &s->keepAliveTimer);
  CgpCancelTimer(s, &s->bindTimer);
  CgpCancelTimer(s, &s->finishTimer);
  if (s->paired && CgpValid(s->paired) && s->paired->paired == s) s->paired->paired = nullptr;
  s->tag = 0;
  delete s;
  return CGP_STATUS_SUCCESS;
}

// ---- writing bind messages ----

namespace {

CGPSTATUS checkTicket(const CgpSecurityTicket* t) {
  if (!t) return CGP_STATUS_SUCCESS;
  if (t->eTicketType != 0 || (t->usTicketDataLength && !t->data)) return CGP_STATUS_INVALID_PARAMETER;
  return CGP_STATUS_SUCCESS;
}

CGPSTATUS checkDestination(const CgpDestinationEndpoint* d) {
  if (!d) return CGP_STATUS_SUCCESS;
  if (d->addressType > 3 || ((d->addressType == 1 || d->addressType == 2) && d->length == 0) ||
      (d->length && !d->address))
    return CGP_STATUS_INVALID_PARAMETER;
  return CGP_STATUS_SUCCESS;
}

void writeTicket(CgpBindWriter& w, const CgpSecurityTicket* t) {
  w.openBlock(0, CGP_CAP_SECURITY_TICKET, false);
  w.u8(0);
  w.varLen(t->usTicketDataLength);
  w.bytes(t->data, t->usTicketDataLength);
  w.closeBlock();
}

void writeDestination(CgpBindWriter& w, const CgpDestinationEndpoint* d) {
  w.openBlock(0, CGP_CAP_DESTINATION, false);
  w.u8(uint8_t(d->addressType));
  w.varLen(d->length);
  w.bytes(d->address, d->length);
  w.closeBlock();
}

void writeReliability(CgpBindWriter& w, uint16_t c2s, uint16_t s2c, uint32_t nextExpected, uint8_t resume,
                      uint8_t ticketVersion, uint16_t ticketLength, const uint8_t* ticket) {
  w.openBlock(0, CGP_CAP_RELIABILITY, true);
  w.u8(1);
  w.u8(1);
  w.u8(1);
  w.varLen(2);
  w.le16(c2s);
  w.u8(1);
  w.varLen(2);
  w.le16(s2c);
  w.le32(nextExpected);
  w.u8(resume);
  w.u8(ticketLength ? ticketVersion : 2);
  w.varLen(ticketLength);
  w.bytes(ticket, ticketLength);
  w.varLen(0);  // channel entries are skipped by every reader
  w.closeBlock();
}

void writeParams(CgpBindWriter& w, const CgpReliabilityParams* p) {
  w.openBlock(0, CGP_CAP_RELIABILITY_PARAMS, false);
  w.u8(1);
  w.le16(p->reliabilityTimeout);
  w.le16(p->uiFlags);
  w.le16(p->uiDimmingPercentage);
  w.le16(p->fourthValue);
  w.closeBlock();
}

void writeKeepAlive(CgpBindWriter& w, const CgpKeepAlive* k) {
  w.openBlock(0, CGP_CAP_KEEP_ALIVE, false);
  w.le32(k->clientIntervalMs);
  w.le32(k->serverIntervalMs);
  w.closeBlock();
}

// Saves the blocks written since `from` for a resume bind.
void saveFrom(CgpSession* s, CgpBindWriter& w, size_t from, uint16_t countFrom) {
  if (!w.ok()) return;
  s->saved.insert(s->saved.end(), w.data() + from, w.data() + w.size());
  s->savedCount = uint16_t(s->savedCount + (w.count() - countFrom));
}

CGPSTATUS getBindBuffer(CgpSession* s, size_t size, CGP_BUFFER** out) {
  CGPSTATUS r = UpGetBuffer(s, 0, uint32_t(size), out);
  if (CgpFailed(r)) return CgpPassUp(r);
  if (!(*out)->begin || size_t((*out)->limit - (*out)->begin) < size) {
    UpRelease(s, *out);
    return CGP_STATUS_INTERNAL;
  }
  return CGP_STATUS_SUCCESS;
}

CGPSTATUS sendBind(CgpSession* s, CGP_BUFFER* b, CgpBindWriter& w) {
  size_t n = w.finish();
  if (!n) {
    UpRelease(s, b);
    CgpDiag(s, "CGP bind message does not fit in its buffer.\n");
    return CGP_STATUS_INVALID_PARAMETER;
  }
  b->end = b->begin + n;
  b->messageStart = 1;
  return CgpSend(s, b, false);
}

// Service Binding block and the offered services' capability blocks.
CGPSTATUS writeServices(CgpSession* s, CgpBindWriter& w, uint32_t count, CgpServiceHandle* services, bool server,
                        const char* who) {
  w.openBlock(0, CGP_CAP_SERVICE_BINDING, true);
  w.varLen(count);
  for (uint32_t i = 0; i < count; ++i) {
    CgpBinding* b = CgpFindBinding(s, services[i]);
    if (!b || (server ? b->state != 1 : b->state != 0)) {
      if (!server && b && b->state != 0) {
        CgpDiag(s, "CgpOpenSession called with the same service bound twice.\n");
      } else if (server) {
        CgpDiag(s, "CgpAcceptSession called with an invalid service binding.\n");
      } else {
        CgpDiag(s, "CgpOpenSession called with an invalid bound service.\n");
      }
      return CGP_STATUS_INVALID_PARAMETER;
    }
    const std::string& name = b->service->name;
    if (name.size() >= 256) {
      CgpDiag(s, "%s: Service name is too long.\n", who);
      return CGP_STATUS_INVALID_PARAMETER;
    }
    uint32_t entry = uint32_t(5 + CgpVarLenSize(uint32_t(name.size())) + name.size());
    if (w.size() + entry + 2 > kCgpBindBufferSize) {
      CgpDiag(s, "%s: Service name does not fit in the remaining buffer.\n", who);
      return CGP_STATUS_INVALID_PARAMETER;
    }
    if (!server) b->serviceId = uint16_t(i + 1);
    b->state = server ? 2 : 1;
    w.varLen(entry);
    w.le16(b->serviceId);
    w.u8(1);
    w.u8(0);
    w.u8(0);
    w.varLen(uint32_t(name.size()));
    w.bytes(reinterpret_cast<const uint8_t*>(name.data()), name.size());
  }
  w.closeBlock();
  for (CgpBinding& b : s->bindings)
    if (b.state == (server ? 2 : 1)) {
      if (CGPSTATUS r = CgpWriteServiceCaps(s, b, w); CgpFailed(r)) return r;
    }
  return CGP_STATUS_SUCCESS;
}

bool cookieOk(CgpSession* s, const CgpReliabilityParams* p, const char* who) {
  if (p->reconnectTicketVersion != 1 && p->reconnectTicketVersion != 2) {
    CgpDiag(s, "%s called with an invalid reconnect cookie version.\n", who);
    return false;
  }
  if (p->reconnectTicketVersion == 1 ? p->reconnectTicketLength != 8 : p->reconnectTicketLength > 256) {
    CgpDiag(s, "%s called with an invalid reconnect cookie size.\n", who);
    return false;
  }
  return true;
}

void storeTicket(CgpSession* s, uint8_t version, uint16_t length, const uint8_t* bytes) {
  s->ticketVersion = version;
  s->ticketLength = std::min<uint16_t>(length, sizeof s->ticket);
  std::memcpy(s->ticket, bytes, s->ticketLength);
}

CgpReliabilityParams fixedParams(const CgpReliabilityParams* p) {
  CgpReliabilityParams q = *p;
  if (!q.usMessagesPerACKForClientToServerData) q.usMessagesPerACKForClientToServerData = 5;
  if (!q.usMessagesPerACKForServerToClientData) q.usMessagesPerACKForServerToClientData = 5;
  return q;
}

}  // namespace

CGPSTATUS CgpOpenSession(CGPSESSIONHANDLE s, const CgpSecurityTicket* ticket, const CgpReliabilityParams* params,
                         const CgpKeepAlive* keepAlive, const CgpDestinationEndpoint* destination,
                         uint32_t serviceCount, CgpServiceHandle* services) {
  if (!CgpValid(s)) {
    CgpDiag(nullptr, "CgpOpenSession called with invalid session handle.\n");
    return CGP_STATUS_INVALID_PARAMETER;
  }
  if (s->ulCurrentUPCallbacks || s->inDataArrived) {
    CgpDiag(s, "CgpOpenSession illegally re-entered.\n");
    return CGP_STATUS_REENTERED;
  }
  if (s->state != 1) {
    CgpDiag(s, "CgpOpenSession called while the connection was in an invalid state.\n");
    return CGP_STATUS_INVALID_STATE;
  }
  if (serviceCount && !services) return CGP_STATUS_INVALID_PARAMETER;
  if (CgpFailed(checkDestination(destination))) {
    CgpDiag(s, "CgpOpenSession called an invalid destination endpoint.\n");
    return CGP_STATUS_INVALID_PARAMETER;
  }
  if (CgpFailed(checkTicket(ticket))) {
    CgpDiag(s, "CgpOpenSession called an invalid security ticket.\n");
    return CGP_STATUS_INVALID_PARAMETER;
  }
  CGP_BUFFER* b = nullptr;
  if (CGPSTATUS r = getBindBuffer(s, kCgpBindBufferSize, &b); CgpFailed(r)) return CgpFailSession(s, r);
  CgpBindWriter w(b->begin, kCgpBindBufferSize);
  w.begin(CGP_BIND_REQUEST);
  s->saved.clear();
  s->savedCount = 0;
  if (ticket) writeTicket(w, ticket);
  if (destination) {
    size_t at = w.size();
    uint16_t c = w.count();
    writeDestination(w, destination);
    saveFrom(s, w, at, c);
  }
  if (params) {
    CgpReliabilityParams q = fixedParams(params);
    writeReliability(w, q.usMessagesPerACKForClientToServerData, q.usMessagesPerACKForServerToClientData, 0, 0, 2,
                     0, nullptr);
    writeParams(w, &q);
    s->reliable = 1;
  }
  size_t at = w.size();
  uint16_t c = w.count();
  if (keepAlive) writeKeepAlive(w, keepAlive);
  if (serviceCount) {
    CGPSTATUS r = writeServices(s, w, serviceCount, services, false, "CgpOpenSession");
    if (CgpFailed(r)) {
      for (CgpBinding& x : s->bindings) x.state = 0;
      UpRelease(s, b);
      return r;
    }
  }
  saveFrom(s, w, at, c);
  s->state = 5;
  CGPSTATUS r = sendBind(s, b, w);
  if (CgpFailed(r)) return CgpFailSession(s, r);
  r = CgpStartTimer(s, &s->bindTimer, s->bindTimeoutMs, CgpBindTimerFired);
  return CgpFailSession(s, r);
}

CGPSTATUS CgpAcceptSession(CGPSESSIONHANDLE s, const CgpSecurityTicket* ticket, const CgpReliabilityParams* params,
                           const CgpKeepAlive* keepAlive, uint32_t serviceCount, CgpServiceHandle* services) {
  if (!CgpValid(s)) return CGP_STATUS_INVALID_PARAMETER;
  if ((s->ulCurrentUPCallbacks & ~uint32_t(UPCB_OPEN_REQUEST)) || s->serviceCallbacks) {
    CgpDiag(s, "CgpAcceptSession illegally re-entered.\n");
    return CGP_STATUS_REENTERED;
  }
  if (s->state != 7) {
    CgpDiag(s, "CgpAcceptSession called while the connection was in an invalid state.\n");
    return CGP_STATUS_INVALID_STATE;
  }
  if (CgpFailed(checkTicket(ticket)) || (serviceCount && !services)) return CGP_STATUS_INVALID_PARAMETER;
  if (params && !cookieOk(s, params, "CgpAcceptSession")) return CGP_STATUS_INVALID_PARAMETER;
  CGP_BUFFER* b = nullptr;
  if (CGPSTATUS r = getBindBuffer(s, kCgpBindBufferSize, &b); CgpFailed(r)) return CgpFailSession(s, r);
  CgpBindWriter w(b->begin, kCgpBindBufferSize);
  w.begin(CGP_BIND_RESPONSE);
  s->saved.clear();
  s->savedCount = 0;
  if (ticket) writeTicket(w, ticket);
  if (params) {
    CgpReliabilityParams q = fixedParams(params);
    writeReliability(w, q.usMessagesPerACKForClientToServerData, q.usMessagesPerACKForServerToClientData, 0, 0,
                     q.reconnectTicketVersion, q.reconnectTicketLength, q.reconnectTicket);
    writeParams(w, &q);
    storeTicket(s, q.reconnectTicketVersion, q.reconnectTicketLength, q.reconnectTicket);
    s->reliable = 1;
    s->messagesPerAck = q.usMessagesPerACKForClientToServerData;
  }
  size_t at = w.size();
  uint16_t c = w.count();
  if (keepAlive) {
    writeKeepAlive(w, keepAlive);
    s->keepAliveMs = keepAlive->serverIntervalMs;
  }
  CGPSTATUS r = writeServices(s, w, serviceCount, services, true, "CgpAcceptSession");
  if (CgpFailed(r)) {
    UpRelease(s, b);
    return r;
  }
  saveFrom(s, w, at, c);
  s->state = 11;
  CgpDiag(s, "Sending CGP_BIND_RESPONSE message.\n");
  r = sendBind(s, b, w);
  if (CgpFailed(r)) return CgpFailSession(s, r);
  for (CgpBinding& x : s->bindings)
    if (CGPSTATUS e = CgpCallService(s, SVCB_SESSION_OPENED, x.service->callbacks->SessionOpened); CgpFailed(e))
      return CgpFailSession(s, CgpPassUp(e));
  if (s->keepAliveMs) r = CgpStartTimer(s, &s->keepAliveTimer, s->keepAliveMs, CgpKeepAliveFired);
  return CgpFailSession(s, r);
}

namespace {

CGPSTATUS resumeBind(CgpSession* s, uint8_t command, const CgpSecurityTicket* ticket, const CgpReliabilityParams* p,
                     bool server) {
  CGP_BUFFER* b = nullptr;
  if (CGPSTATUS r = getBindBuffer(s, kCgpBindBufferSize, &b); CgpFailed(r)) return r;
  CgpBindWriter w(b->begin, kCgpBindBufferSize);
  w.begin(command);
  if (ticket) writeTicket(w, ticket);
  CgpReliabilityParams q = fixedParams(p);
  if (server) {
    writeReliability(w, q.usMessagesPerACKForClientToServerData, q.usMessagesPerACKForServerToClientData, s->rxSeq, 1,
                     q.reconnectTicketVersion, q.reconnectTicketLength, q.reconnectTicket);
    storeTicket(s, q.reconnectTicketVersion, q.reconnectTicketLength, q.reconnectTicket);
  } else {
    writeReliability(w, q.usMessagesPerACKForClientToServerData, q.usMessagesPerACKForServerToClientData, s->rxSeq, 1,
                     s->ticketVersion, s->ticketLength, s->ticket);
  }
  writeParams(w, &q);
  w.rawBlock(s->saved.data(), s->saved.size());
  w.addCount(s->savedCount);
  return sendBind(s, b, w);
}

}  // namespace

CGPSTATUS CgpResumeSession(CGPSESSIONHANDLE s, const CgpSecurityTicket* ticket, const CgpReliabilityParams* params) {
  if (!CgpValid(s)) {
    CgpDiag(nullptr, "CgpResumeSession called with invalid session handle.\n");
    return CGP_STATUS_INVALID_PARAMETER;
  }
  if (s->ulCurrentUPCallbacks || s->inDataArrived) {
    CgpDiag(s, "CgpResumeSession illegally re-entered.\n");
    return CGP_STATUS_REENTERED;
  }
  if (s->server) {
    CgpDiag(s, "CgpResumeSession called for a server session.\n");
    return CGP_STATUS_INVALID_PARAMETER;
  }
  if (s->state != 15) {
    CgpDiag(s, "CgpResumeSession called while the connection was in an invalid state.\n");
    return CGP_STATUS_INVALID_STATE;
  }
  if (!params || CgpFailed(checkTicket(ticket))) return CGP_STATUS_INVALID_PARAMETER;
  s->state = 17;
  CGPSTATUS r = resumeBind(s, CGP_BIND_REQUEST, ticket, params, false);
  if (CgpFailed(r)) return CgpFailSession(s, CgpPassUp(r));
  return CgpFailSession(s, CgpStartTimer(s, &s->bindTimer, s->bindTimeoutMs, CgpBindTimerFired));
}

CGPSTATUS CgpAcceptResumedSession(CGPSESSIONHANDLE s, const CgpSecurityTicket* ticket,
                                  const CgpReliabilityParams* params) {
  if (!CgpValid(s)) return CGP_STATUS_INVALID_PARAMETER;
  if (s->ulCurrentUPCallbacks || s->serviceCallbacks || s->inDataArrived) {
    CgpDiag(s, "CgpAcceptResumedSession illegally re-entered.\n");
    return CGP_STATUS_REENTERED;
  }
  if (!s->server) {
    CgpDiag(s, "CgpAcceptResumedSession called on a client session.\n");
    return CGP_STATUS_INVALID_PARAMETER;
  }
  if (!params) {
    CgpDiag(s, "CgpAcceptResumedSession called with invalid reliability parameters.\n");
    return CGP_STATUS_INVALID_PARAMETER;
  }
  if (s->state != 15) return CGP_STATUS_INVALID_STATE;
  if (!cookieOk(s, params, "CgpAcceptResumedSession") || CgpFailed(checkTicket(ticket)))
    return CGP_STATUS_INVALID_PARAMETER;
  s->state = 11;
  CGPSTATUS r = resumeBind(s, CGP_BIND_RESPONSE, ticket, params, true);
  if (!CgpFailed(r)) r = CgpRetransmit(s, params->nextExpectedSequence);
  if (!CgpFailed(r)) r = CgpEachService(s, SVCB_SESSION_RESUMED, SVC_RESUMED, false);
  if (!CgpFailed(r) && s->keepAliveMs) r = CgpStartTimer(s, &s->keepAliveTimer, s->keepAliveMs, CgpKeepAliveFired);
  return CgpFailSession(s, CgpPassUp(r));
}

CGPSTATUS CgpSuspendSession(CGPSESSIONHANDLE s) {
  if (!CgpValid(s)) return CGP_STATUS_INVALID_PARAMETER;
  if (s->ulCurrentUPCallbacks || s->inDataArrived) {
    CgpDiag(s, "CgpSuspendSession illegally re-entered.\n");
    return CGP_STATUS_REENTERED;
  }
  if (!s->reliable) {
    CgpDiag(s, "CgpSuspendSession called on an unreliable session.\n");
    return CGP_STATUS_INVALID_STATE;
  }
  if (s->state != 11) {
    CgpDiag(s, "CgpSuspendSession called while the connection was in an invalid state.\n");
    return CGP_STATUS_INVALID_STATE;
  }
  CGPSTATUS r = CgpEachService(s, SVCB_SESSION_SUSPENDED, SVC_SUSPENDED, true);
  if (CgpFailed(r)) return CgpFailSession(s, r);
  s->state = 15;
  if (s->frame == 17 && s->command != 0 && s->remaining > 0) {
    s->missingAtSuspend = uint16_t(s->remaining);
    s->missingSet = true;
  }
  CgpResetFrame(s, !s->server);
  s->pendingAcks = 0;
  CgpCancelTimer(s, &s->keepAliveTimer);
  return CGP_STATUS_SUCCESS;
}

// ---- close ----

CGPSTATUS CgpCloseSession(CGPSESSIONHANDLE s, uint8_t closeType, uint8_t closeArgument) {
  if (!s) return CGP_STATUS_INVALID_PARAMETER;
  if (!CgpValid(s)) return CGP_STATUS_INVALID_PARAMETER;
  if (s->serviceCallbacks) {
    CgpDiag(s, "CgpCloseSession illegally re-entered.\n");
    return CGP_STATUS_REENTERED;
  }
  if (s->state != 11) {
    CgpDiag(s, "CgpCloseSession called when session is not in a valid state.\n");
    return CGP_STATUS_INVALID_STATE;
  }
  if (closeType > 1) {
    CgpDiag(s, "CgpCloseSession called with invalid Close Type.\n");
    return CGP_STATUS_INVALID_PARAMETER;
  }
  CGPSTATUS r = CgpEachService(s, SVCB_SESSION_CLOSING, SVC_CLOSING, true);
  if (CgpFailed(r)) return CgpFailSession(s, r);
  s->state = 12;
  CgpMsg m;
  r = CgpBuildMessage(s, CGP_FINISH_REQUEST, false, false, 2, &m);
  if (CgpFailed(r)) return CgpFailSession(s, r);
  m.body[0] = closeType;
  m.body[1] = closeArgument;
  r = CgpSend(s, m.buffer, false);
  if (CgpFailed(r)) return CgpFailSession(s, r);
  s->closeType = closeType;
  return CgpFailSession(s, CgpStartTimer(s, &s->finishTimer, s->finishTimeoutMs, CgpFinishTimerFired));
}

namespace {

CGPSTATUS sendFinish(CgpSession* s, uint8_t command, uint8_t type, uint8_t argument) {
  CgpMsg m;
  CGPSTATUS r = CgpBuildMessage(s, command, false, false, 2, &m);
  if (CgpFailed(r)) return r;
  m.body[0] = type;
  m.body[1] = argument;
  return CgpSend(s, m.buffer, false);
}

CGPSTATUS sessionClosed(CgpSession* s, uint8_t type) {
  CgpCancelTimer(s, &s->finishTimer);
  CGPSTATUS r = callUp(s, UPCB_CLOSED, [&] { return cgpCore().up->UPSessionClosed(s, type); });
  if (CgpFailed(r)) return CgpPassUp(r);
  r = CgpEachService(s, SVCB_SESSION_CLOSED, SVC_CLOSED, true);
  s->state = 16;
  CgpCancelTimer(s, &s->keepAliveTimer);
  CgpDiag(s, "Session closed.\n");
  return r;
}

}  // namespace

CGPSTATUS CgpProcessFinish(CgpSession* s, uint8_t command, const uint8_t* body, uint32_t length) {
  if (length < 2) return CgpDiag(s, "CGP message length too short.\n"), CGP_STATUS_PROTOCOL_ERROR;
  uint8_t type = body[0];
  if (command == CGP_FINISH_REQUEST) {
    if (s->state < 11 || s->state > 13) {
      CgpDiag(s, "CGP_FINISH_REQUEST message received when session was in an invalid state..\n");
      return CGP_STATUS_PROTOCOL_ERROR;
    }
    if (type > 1) {
      CgpDiag(s, "CGP_FINISH_REQUEST message contained an invalid close type.\n");
      return CGP_STATUS_PROTOCOL_ERROR;
    }
    uint8_t agreed = 0;
    int state = s->state;
    if (state == 11) {
      uint8_t answer = 0;
      CGPSTATUS r =
          callUp(s, UPCB_CLOSING, [&] { return cgpCore().up->UPSessionClosing(s, type, &answer, body[1]); });
      if (CgpFailed(r)) return CgpPassUp(r);
      if (CGPSTATUS e = CgpEachService(s, SVCB_SESSION_CLOSING, SVC_CLOSING, true); CgpFailed(e)) return e;
      agreed = (type == 1 && answer == 1) ? 1 : 0;
      if (CGPSTATUS e = CgpStartTimer(s, &s->finishTimer, s->finishTimeoutMs, CgpFinishTimerFired); CgpFailed(e))
        return e;
    } else {
      agreed = s->closeType ? type : 0;
    }
    if (CGPSTATUS r = sendFinish(s, CGP_FINISH_RESPONSE, agreed, 0); CgpFailed(r)) return r;
    if (state == 11) {
      if (CGPSTATUS r = sendFinish(s, CGP_FINISH_REQUEST, agreed, 0); CgpFailed(r)) return r;
    }
    s->closeType = agreed;
    if (state == 13) return sessionClosed(s, agreed);
    s->state = 14;
    return CGP_STATUS_SUCCESS;
  }
  // response
  if (s->state != 12 && s->state != 14) {
    CgpDiag(s, "CGP_FINISH_RESPONSE message when session was in an invalid state.\n");
    return CGP_STATUS_PROTOCOL_ERROR;
  }
  if (type > 1) {
    CgpDiag(s, "CGP_FINISH_RESPONSE message contained an invalid close type.\n");
    return CGP_STATUS_PROTOCOL_ERROR;
  }
  if (s->state == 12) {
    if (type != 1) s->closeType = 0;
    s->state = 13;
    return CGP_STATUS_SUCCESS;
  }
  return sessionClosed(s, s->closeType);
}

// ---- received bind ----

namespace {

void fillRecord(const CgpBindInfo& info, CgpReliabilityParams* rec) {
  *rec = {};
  rec->usMessagesPerACKForClientToServerData = info.reliability.ackClientToServer;
  rec->usMessagesPerACKForServerToClientData = info.reliability.ackServerToClient;
  rec->nextExpectedSequence = info.reliability.nextExpected;
  rec->reconnectTicketVersion = info.reliability.ticketVersion;
  rec->reconnectTicketLength = info.reliability.ticketLength;
  std::memcpy(rec->reconnectTicket, info.reliability.ticket, info.reliability.ticketLength);
  if (info.hasParams) {
    rec->hasParameters = 1;
    rec->reliabilityTimeout = info.params[0];
    rec->uiFlags = info.params[1];
    rec->uiDimmingPercentage = info.params[2];
    rec->fourthValue = info.params[3];
  }
  if (!rec->usMessagesPerACKForClientToServerData) rec->usMessagesPerACKForClientToServerData = 5;
  if (!rec->usMessagesPerACKForServerToClientData) rec->usMessagesPerACKForServerToClientData = 5;
}

CgpBinding* bindingById(CgpSession* s, uint16_t id) {
  for (CgpBinding& b : s->bindings)
    if (b.state != 0 && b.serviceId == id) return &b;
  return nullptr;
}

CGPSTATUS storeServiceCaps(CgpSession* s, const CgpBindInfo& info, bool server) {
  for (const CgpBlockView& blk : info.blocks) {
    if (blk.serviceId == 0) continue;
    CgpBinding* b = bindingById(s, blk.serviceId);
    if (!b || (!server && b->state != 2)) {
      if (server && !b) continue;  // blocks of services this server does not have
      CgpDiag(s, "CGP_BIND contained an invalid capability block.\n");
      return CGP_STATUS_PROTOCOL_ERROR;
    }
    b->receivedCaps.push_back({blk.capabilityId, std::vector<uint8_t>(blk.body, blk.body + blk.bodyLength)});
  }
  return CGP_STATUS_SUCCESS;
}

CGPSTATUS deliverServiceCaps(CgpSession* s) {
  for (CgpBinding& b : s->bindings) {
    if (b.receivedCaps.empty()) continue;
    std::vector<uint8_t> entries;
    for (const CgpCapEntry& e : b.receivedCaps) {
      uint8_t h[4];
      h[0] = uint8_t(e.capabilityId);
      h[1] = uint8_t(e.capabilityId >> 8);
      h[2] = uint8_t(e.bytes.size());
      h[3] = uint8_t(e.bytes.size() >> 8);
      entries.insert(entries.end(), h, h + 4);
      entries.insert(entries.end(), e.bytes.begin(), e.bytes.end());
    }
    b.receivedCaps.clear();
    CGPSTATUS r = CgpCallService(s, SVCB_SET_CAPS, b.service->callbacks->SetCapabilities, uint32_t(entries.size()),
                                 static_cast<const uint8_t*>(entries.data()));
    if (CgpFailed(r)) return CgpPassUp(r);
  }
  return CGP_STATUS_SUCCESS;
}

std::vector<CgpServiceHandle> servicesIn(CgpSession* s, uint8_t state) {
  std::vector<CgpServiceHandle> out;
  for (CgpBinding& b : s->bindings)
    if (b.state == state) out.push_back(b.service);
  return out;
}

CGPSTATUS forwardingPath(CgpSession* s, const CgpBindInfo& info, CGP_BUFFER* input, uint8_t* pos) {
  s->extraCaps.clear();
  s->extraCapCount = 0;
  for (const CgpBlockView& blk : info.blocks) {
    if (blk.serviceId == 0 && (blk.capabilityId == CGP_CAP_SECURITY_TICKET || blk.capabilityId == CGP_CAP_DESTINATION))
      continue;
    s->extraCaps.insert(s->extraCaps.end(), blk.raw, blk.raw + blk.rawLength);
    ++s->extraCapCount;
  }
  const CgpSecurityTicket* ticket = info.hasTicket ? &info.ticket : nullptr;
  if (s->server) {
    s->state = 8;
    CGPSTATUS r = callUp(s, UPCB_FWD_OPEN_REQUEST, [&] {
      return cgpCore().up->UPForwardedSessionOpenRequest(s, ticket, info.destinationCount ? &info.destination : nullptr);
    });
    if (CgpFailed(r)) return CgpPassUp(r);
    CgpDiag(s, "User Program successfully informed of session open request to forward.\n");
    return CGP_STATUS_SUCCESS;
  }
  CgpCancelTimer(s, &s->bindTimer);
  s->extraProtocol.assign(pos, input->end);
  CgpDiag(s, "CGP sends %d bytes additional protocol data with CGP_BIND_RESPONSE.\n", int(s->extraProtocol.size()));
  input->end = pos;
  s->state = 9;
  CGPSTATUS r = callUp(s, UPCB_FWD_OPENED, [&] { return cgpCore().up->UPForwardedSessionOpened(s, ticket); });
  if (CgpFailed(r)) return CgpPassUp(r);
  CgpDiag(s, "User Program successfully informed of session open response to forward.\n");
  return CGP_STATUS_SUCCESS;
}

CGPSTATUS serverBind(CgpSession* s, const CgpBindInfo& info, bool resume) {
  if (resume) {
    if (s->state != 3) {
      CgpDiag(s, "CGP_BIND_REQUEST message for session reconnect was received while session was in invalid state.\n");
      return CGP_STATUS_PROTOCOL_ERROR;
    }
    CgpReliabilityParams rec;
    fillRecord(info, &rec);
    s->state = 18;
    CgpReliabilityParams* recp = &rec;
    const CgpSecurityTicket* ticket = info.hasTicket ? &info.ticket : nullptr;
    const UPCallbacks* up = cgpCore().up;
    if (!up->UPSessionResumeRequest) return CGP_STATUS_INVALID_STATE_ERROR;
    CGPSTATUS r = callUp(s, UPCB_RESUME_REQUEST, [&] { return up->UPSessionResumeRequest(s, ticket, recp); });
    if (CgpFailed(r)) return CgpPassUp(r);
    CgpDiag(s, "User Program successfully informed of reconnect attempt.\n");
    return CGP_STATUS_SUCCESS;
  }
  if (s->state != 3) {
    CgpDiag(s, "CGP_BIND_REQUEST message received while session was in invalid state.\n");
    return CGP_STATUS_PROTOCOL_ERROR;
  }
  for (const CgpBoundServiceEntry& e : info.services) {
    CgpBinding* b = nullptr;
    for (CgpBinding& x : s->bindings)
      if (strcasecmp(x.service->name.c_str(), e.name.c_str()) == 0) b = &x;
    if (!b) continue;  // a service this server does not have
    if (b->state != 0) {
      CgpDiag(s, "Service Binding capability block contained an invalid field.\n");
      return CGP_STATUS_PROTOCOL_ERROR;
    }
    b->state = 1;
    b->serviceId = e.serviceId;
  }
  if (CGPSTATUS r = storeServiceCaps(s, info, true); CgpFailed(r)) return r;
  if (CGPSTATUS r = deliverServiceCaps(s); CgpFailed(r)) return r;
  CgpReliabilityParams rec;
  if (info.hasReliability) fillRecord(info, &rec);
  CgpKeepAlive ka = info.keepAlive;
  std::vector<CgpServiceHandle> offered = servicesIn(s, 1);
  s->state = 7;
  const CgpSecurityTicket* ticket = info.hasTicket ? &info.ticket : nullptr;
  CGPSTATUS r = callUp(s, UPCB_OPEN_REQUEST, [&] {
    return cgpCore().up->UPSessionOpenRequest(s, ticket, info.hasReliability ? &rec : nullptr,
                                              info.hasKeepAlive ? &ka : nullptr, uint32_t(offered.size()),
                                              offered.data());
  });
  if (CgpFailed(r)) return CgpPassUp(r);
  CgpDiag(s, "User Program successfully informed of session open request.\n");
  return CGP_STATUS_SUCCESS;
}

CGPSTATUS clientBind(CgpSession* s, const CgpBindInfo& info, bool resume) {
  const char* noTicket = "CGP_BIND_RESPONSE did not contain a reconnect ticket.\n";
  const char* badVersion = "CGP_BIND_RESPONSE containedand unsupported Reliability version.\n";
  const CgpSecurityTicket* ticket = info.hasTicket ? &info.ticket : nullptr;
  CgpReliabilityParams rec{};
  if (resume) {
    if (s->state != 17) {
      CgpDiag(s, "CGP_BIND_RESPONSE message for session reconnect was received while session was in invalid state.\n");
      return CGP_STATUS_PROTOCOL_ERROR;
    }
    if (info.reliability.reliabilityVersion != 1) return CgpDiag(s, "%s", badVersion), CGP_STATUS_PROTOCOL_ERROR;
    if (!info.reliability.ticketLength) return CgpDiag(s, "%s", noTicket), CGP_STATUS_PROTOCOL_ERROR;
    fillRecord(info, &rec);
    storeTicket(s, info.reliability.ticketVersion, info.reliability.ticketLength, info.reliability.ticket);
    s->messagesPerAck = rec.usMessagesPerACKForServerToClientData;
    CgpCancelTimer(s, &s->bindTimer);
    s->state = 11;
    if (CGPSTATUS r = CgpRetransmit(s, info.reliability.nextExpected); CgpFailed(r)) return r;
    const UPCallbacks* up = cgpCore().up;
    if (up->UPSessionResumed) {
      CGPSTATUS r = callUp(s, UPCB_RESUMED, [&] { return up->UPSessionResumed(s, ticket, &rec); });
      if (CgpFailed(r)) return CgpPassUp(r);
    }
    if (CGPSTATUS r = CgpEachService(s, SVCB_SESSION_RESUMED, SVC_RESUMED, true); CgpFailed(r)) return r;
    if (s->keepAliveMs) return CgpStartTimer(s, &s->keepAliveTimer, s->keepAliveMs, CgpKeepAliveFired);
    return CGP_STATUS_SUCCESS;
  }
  if (s->state != 5) {
    CgpDiag(s, "CGP_BIND_RESPONSE message received while session was in invalid state.\n");
    return CGP_STATUS_PROTOCOL_ERROR;
  }
  s->reliable = 0;
  for (const CgpBoundServiceEntry& e : info.services) {
    CgpBinding* b = nullptr;
    for (CgpBinding& x : s->bindings)
      if (x.state == 1 && strcasecmp(x.service->name.c_str(), e.name.c_str()) == 0) b = &x;
    if (!b) {
      CgpDiag(s, "The Server attempted to bind a service that was not offered by the client.\n");
      return CGP_STATUS_PROTOCOL_ERROR;
    }
    if (b->serviceId != e.serviceId) {
      CgpDiag(s, "Service Binding capability block contained an invalid field.\n");
      return CGP_STATUS_PROTOCOL_ERROR;
    }
    b->state = 2;
  }
  if (info.hasReliability) {
    if (info.reliability.reliabilityVersion != 1) return CgpDiag(s, "%s", badVersion), CGP_STATUS_PROTOCOL_ERROR;
    if (!info.reliability.ticketLength) return CgpDiag(s, "%s", noTicket), CGP_STATUS_PROTOCOL_ERROR;
    s->reliable = 1;
    storeTicket(s, info.reliability.ticketVersion, info.reliability.ticketLength, info.reliability.ticket);
    fillRecord(info, &rec);
    s->messagesPerAck = rec.usMessagesPerACKForServerToClientData;
  }
  if (info.hasKeepAlive) s->keepAliveMs = info.keepAlive.clientIntervalMs;
  if (CGPSTATUS r = storeServiceCaps(s, info, false); CgpFailed(r)) return r;
  if (CGPSTATUS r = deliverServiceCaps(s); CgpFailed(r)) return r;
  CgpCancelTimer(s, &s->bindTimer);
  s->state = 11;
  std::vector<CgpServiceHandle> bound = servicesIn(s, 2);
  CgpKeepAlive ka = info.keepAlive;
  CGPSTATUS r = callUp(s, UPCB_ACCEPTED, [&] {
    return cgpCore().up->UPSessionAccepted(s, ticket, info.hasReliability ? &rec : nullptr,
                                           info.hasKeepAlive ? &ka : nullptr, uint32_t(bound.size()), bound.data());
  });
  if (CgpFailed(r)) return CgpPassUp(r);
  if (s->state != 11) return CGP_STATUS_SUCCESS;
  if (CGPSTATUS e = CgpEachService(s, SVCB_SESSION_OPENED, SVC_OPENED, true); CgpFailed(e)) return e;
  if (s->keepAliveMs) return CgpStartTimer(s, &s->keepAliveTimer, s->keepAliveMs, CgpKeepAliveFired);
  return CGP_STATUS_SUCCESS;
}

}  // namespace

CGPSTATUS CgpProcessBind(CgpSession* s, uint8_t command, const uint8_t* body, uint32_t length, CGP_BUFFER* input,
                         uint8_t* pos) {
  if (command == CGP_BIND_REQUEST && !s->server) {
    CgpDiag(s, "CGP_BIND_REQUEST message received for a client session.\n");
    return CGP_STATUS_PROTOCOL_ERROR;
  }
  if (command == CGP_BIND_RESPONSE && s->server) {
    CgpDiag(s, "CGP_BIND_RESPONSE message received for a server session.\n");
    return CGP_STATUS_PROTOCOL_ERROR;
  }
  // the decoded bind points into the receive buffer, which stays put until the next message
  CgpBindInfo info;
  const char* error = nullptr;
  CGPSTATUS r = CgpDecodeBind(body, length, &info, &error);
  if (CgpFailed(r)) {
    CgpDiag(s, "%s", error ? error : "CGP_BIND message too short.\n");
    return r;
  }
  bool resume = info.hasReliability && info.reliability.resume;
  if (command == CGP_BIND_RESPONSE && info.destinationCount) {
    CgpDiag(s, "CGP_BIND_RESPONSE contained a destination endpoint capability block.\n");
    return CGP_STATUS_PROTOCOL_ERROR;
  }
  if ((s->server && info.destinationCount) || s->type == CGP_SESSION_FORWARDING_CLIENT) {
    if (s->server ? s->state != 3 : s->state != 6) {
      CgpDiag(s, s->server ? "CGP_BIND_REQUEST message for session reconnect was received while session was in "
                             "invalid state.\n"
                           : "CGP_BIND_RESPONSE message for session reconnect was received while session was in "
                             "invalid state.\n");
      return CGP_STATUS_PROTOCOL_ERROR;
    }
    return forwardingPath(s, info, input, pos);
  }
  return s->server ? serverBind(s, info, resume) : clientBind(s, info, resume);
}

// ---- forwarding ----

CGPSTATUS CgpForwardSession(CGPSESSIONHANDLE fwd, CGPSESSIONHANDLE server, const CgpSecurityTicket* ticket,
                            const CgpDestinationEndpoint* destination) {
  if (!CgpValid(fwd) || !CgpValid(server)) {
    CgpDiag(nullptr, "CgpForwardSession called with invalid session handle.\n");
    return CGP_STATUS_INVALID_PARAMETER;
  }
  if (fwd->ulCurrentUPCallbacks || fwd->inDataArrived) {
    CgpDiag(fwd, "CgpForwardSession illegally re-entered.\n");
    return CGP_STATUS_REENTERED;
  }
  if (fwd->state != 2 || server->state != 8) {
    CgpDiag(fwd, "CgpForwardSession called while the connection was in an invalid state.\n");
    return CGP_STATUS_INVALID_STATE;
  }
  if (CgpFailed(checkDestination(destination))) {
    CgpDiag(fwd, "CgpForwardSession called with an invalid destination endpoint.\n");
    return CGP_STATUS_INVALID_PARAMETER;
  }
  if (CgpFailed(checkTicket(ticket))) {
    CgpDiag(fwd, "CgpForwardSession called with an invalid security ticket.\n");
    return CGP_STATUS_INVALID_PARAMETER;
  }
  CGP_BUFFER* b = nullptr;
  if (CGPSTATUS r = getBindBuffer(fwd, kCgpBindBufferSize, &b); CgpFailed(r)) return CgpFailSession(fwd, r);
  CgpBindWriter w(b->begin, kCgpBindBufferSize);
  w.begin(CGP_BIND_REQUEST);
  if (ticket) writeTicket(w, ticket);
  if (destination) writeDestination(w, destination);
  CgpDiag(fwd, "Forwarding %d additional capabilities to the destination client.\n", server->extraCapCount);
  w.rawBlock(server->extraCaps.data(), server->extraCaps.size());
  w.addCount(server->extraCapCount);
  fwd->paired = server;
  server->paired = fwd;
  fwd->state = 6;
  CgpDiag(fwd, "Forwarding CGP_BIND_REQUEST message to the destination server.\n");
  CGPSTATUS r = sendBind(fwd, b, w);
  if (CgpFailed(r)) return CgpFailSession(fwd, r);
  return CgpFailSession(fwd, CgpStartTimer(fwd, &fwd->bindTimer, fwd->bindTimeoutMs, CgpBindTimerFired));
}

CGPSTATUS CgpConnectForwardedSession(CGPSESSIONHANDLE server, const CgpSecurityTicket* ticket) {
  if (!CgpValid(server)) return CGP_STATUS_INVALID_PARAMETER;
  if (server->ulCurrentUPCallbacks || server->inDataArrived) return CGP_STATUS_REENTERED;
  if (server->state != 8 || !CgpValid(server->paired)) return CGP_STATUS_INVALID_STATE;
  if (CgpFailed(checkTicket(ticket))) return CGP_STATUS_INVALID_PARAMETER;
  CgpSession* fwd = server->paired;
  size_t size = kCgpBindBufferSize + fwd->extraProtocol.size();
  CGP_BUFFER* b = nullptr;
  if (CGPSTATUS r = getBindBuffer(server, size, &b); CgpFailed(r)) return CgpFailSession(server, r);
  CgpBindWriter w(b->begin, kCgpBindBufferSize);
  w.begin(CGP_BIND_RESPONSE);
  if (ticket) writeTicket(w, ticket);
  w.rawBlock(fwd->extraCaps.data(), fwd->extraCaps.size());
  w.addCount(fwd->extraCapCount);
  size_t n = w.finish();
  if (!n) {
    UpRelease(server, b);
    return CGP_STATUS_INVALID_PARAMETER;
  }
  CgpDiag(server, "Forwarding %d bytes of additional protocol from the destination server.\n",
          int(fwd->extraProtocol.size()));
  if (!fwd->extraProtocol.empty()) std::memcpy(b->begin + n, fwd->extraProtocol.data(), fwd->extraProtocol.size());
  b->end = b->begin + n + fwd->extraProtocol.size();
  b->messageStart = 1;
  server->state = 10;
  CgpDiag(server, "Forwarding CGP_BIND_RESPONSE message to the destination client.\n");
  return CgpFailSession(server, CgpSend(server, b, false));
}

// ---- views ----

int CgpSessionState(CGPSESSIONHANDLE s) { return CgpValid(s) ? s->state : -1; }
int CgpSessionIsReliable(CGPSESSIONHANDLE s) { return CgpValid(s) ? s->reliable : 0; }
uint32_t CgpSessionSendSequence(CGPSESSIONHANDLE s) { return CgpValid(s) ? s->txSeq : 0; }
uint32_t CgpSessionReceiveSequence(CGPSESSIONHANDLE s) { return CgpValid(s) ? s->rxSeq : 0; }
uint32_t CgpSessionQueuedMessages(CGPSESSIONHANDLE s) {
  uint32_t n = 0;
  if (!CgpValid(s)) return 0;
  for (CGP_BUFFER* b = s->rtHead; b; b = b->next) n += b->messageStart;
  return n;
}
