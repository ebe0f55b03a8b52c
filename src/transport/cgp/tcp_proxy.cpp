#include "transport/cgp/tcp_proxy.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <list>
#include <string>

#include "base/bytes.h"
#include "transport/cgp/cgp_wire.h"

struct TcpProxySession;

struct TcpProxyConnection {
  uint32_t tag;
  CgpChannel* channel;
  int state;
  TcpProxySession* session;
  uint16_t channelId;
};

struct TcpProxySession {
  CGPSESSIONHANDLE session;
  uint8_t busy = 0;
  uint32_t inCallback = 0;  // 0x1 request, 0x2 response, 0x4 closed, 0x8 data
  std::list<TcpProxyConnection*> connections;
};

namespace {

struct Globals {
  bool loaded = false;
  uint16_t traceLevel = 0;
  CgpServiceHandle handle = nullptr;
  const CgpChannelInterface* channels = nullptr;
  const CgpServiceSupport* support = nullptr;
  const TcpProxyUPCallbacks* up = nullptr;
};
Globals& g() {
  static Globals x;
  return x;
}

void trace(CGPSESSIONHANDLE s, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
void trace(CGPSESSIONHANDLE s, int level, const char* format, ...) {
  if (g().traceLevel < level || !g().support || !g().support->UPTrace) return;
  char text[512];
  int n = std::snprintf(text, sizeof text, "%s: ", kTcpProxyServiceName);
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text + n, sizeof text - size_t(n), format, ap);
  va_end(ap);
  g().support->UPTrace(s, text);
}

TcpProxySession* sessionRecord(CGPSESSIONHANDLE s) {
  void* h = nullptr;
  if (!g().channels || CgpFailed(g().channels->GetServiceSessionHandle(s, kTcpProxyServiceName, &h))) return nullptr;
  return static_cast<TcpProxySession*>(h);
}

bool validConnection(const TcpProxyConnection* c) { return c && c->tag == kCgpTag; }

// A handle from the user program may outlive its record (a host that refuses
// an open with service status 0 is answered "open" before the record goes):
// it is looked up in the session's list, never read before it is found.
bool userConnection(CGPSESSIONHANDLE s, const TcpProxyConnection* c) {
  TcpProxySession* rec = c ? sessionRecord(s) : nullptr;
  if (!rec) return false;
  for (const TcpProxyConnection* k : rec->connections)
    if (k == c) return validConnection(c);
  return false;
}

TcpProxyConnection* makeConnection(CGPSESSIONHANDLE s, CgpChannel* channel) {
  TcpProxySession* rec = sessionRecord(s);
  if (!rec) return nullptr;
  auto* c = new TcpProxyConnection{kCgpTag, channel, 0, rec, channel ? channel->id : uint16_t(0)};
  rec->connections.push_back(c);
  if (channel) channel->serviceContext = c;
  return c;
}

void deleteConnection(CGPSESSIONHANDLE s, TcpProxyConnection* c) {
  trace(s, 1, "Channel %d: Conection deleted.\n", c->channelId);
  c->session->connections.remove(c);
  if (c->channel && c->channel->tag == kCgpTag && c->channel->serviceContext == c) c->channel->serviceContext = nullptr;
  c->tag = 0;
  delete c;
}

TcpProxyConnection* ofChannel(CgpChannel* channel) {
  auto* c = channel ? static_cast<TcpProxyConnection*>(channel->serviceContext) : nullptr;
  return validConnection(c) ? c : nullptr;
}

CGPSTATUS withFlag(TcpProxySession* rec, uint32_t flag, auto fn) {
  uint32_t before = rec->inCallback;
  rec->inCallback |= flag;
  CGPSTATUS r = fn();
  rec->inCallback = before;
  return r;
}

// ---- service callbacks ----

CGPSTATUS channelClosed(CGPSESSIONHANDLE s, CgpChannel* channel, uint16_t, uint16_t peerStatus, uint8_t* closeNow,
                        uint16_t* serviceStatus) {
  TcpProxyConnection* c = ofChannel(channel);
  if (!c) return CGP_STATUS_SUCCESS;
  if (serviceStatus) *serviceStatus = 0;
  CGPSTATUS r = withFlag(c->session, 0x4, [&] { return g().up->UPConnectionClosed(s, c, peerStatus); });
  if (CgpFailed(r)) {
    trace(s, 0, "Channel %d: UPConnectionClosed returned an error status 0x%x.\n", c->channelId, r);
    return CgpPassUp(r);
  }
  if (!validConnection(c)) return CGP_STATUS_SUCCESS;
  if (c->state == 3 || (closeNow && *closeNow)) {
    trace(s, 1, "Channel %d: Closing connection.\n", c->channelId);
    deleteConnection(s, c);
  } else {
    c->state = 4;
  }
  return CGP_STATUS_SUCCESS;
}

CGPSTATUS channelData(CGPSESSIONHANDLE s, CgpChannel* channel, CGP_BUFFER* buffer) {
  TcpProxyConnection* c = ofChannel(channel);
  if (!c) return CGP_STATUS_SUCCESS;
  CGPSTATUS r = withFlag(c->session, 0x8, [&] { return g().up->UPDataArrived(s, c, buffer); });
  return CgpFailed(r) ? CgpPassUp(r) : r;
}

CGPSTATUS channelOpenRequest(CGPSESSIONHANDLE s, CgpChannel* channel, uint16_t channelId, uint16_t paramLength,
                             const uint8_t* params, uint16_t* responseStatus, uint16_t* serviceStatus,
                             uint16_t* responseLength, const uint8_t** responseParams) {
  *responseLength = 0;
  *responseParams = nullptr;
  *responseStatus = 1;
  *serviceStatus = 1;
  base::ByteReader r(params, params ? paramLength : 0);
  uint8_t version = r.u8();
  if (!r.ok() || r.remaining() < 1 || version == 0 || version > 127) {
    trace(s, 0, "Invalid version number in channel open request.\n");
    return CGP_STATUS_SUCCESS;
  }
  size_t pos = 0;
  uint32_t addressLength = 0;
  if (CgpGetVarLen(r.current(), r.remaining(), &pos, &addressLength) != CGP_STATUS_SUCCESS ||
      !r.skip(pos) || addressLength > r.remaining() || r.remaining() - addressLength != 2) {
    trace(s, 0, "Invalid parameter block in channel open request.\n");
    return CGP_STATUS_SUCCESS;
  }
  std::string address(reinterpret_cast<const char*>(r.current()), addressLength);
  r.skip(addressLength);
  uint16_t protocolType = r.le16();
  TcpProxyConnection* c = makeConnection(s, channel);
  if (!c) return CGP_STATUS_INTERNAL;
  c->state = 2;
  c->channelId = channelId;
  trace(s, 1, "Channel %d: Attempting to open a TcpProxy connection of protocol type %d.\n", channelId, protocolType);
  uint16_t answer = 0;
  CGPSTATUS st = withFlag(c->session, 0x1, [&] {
    return g().up->UPConnectionRequest(s, c, channelId, address.c_str(), protocolType, &answer);
  });
  if (CgpFailed(st)) {
    trace(s, 0, "Channel %d: User program returned an error status from UPConnectionRequest (0x%x).\n", channelId, st);
    deleteConnection(s, c);
    return CgpPassUp(st);
  }
  if (answer != 0) {
    trace(s, 0, "Channel %d: User program refused the connection open request (response status %d).\n", channelId,
          answer);
    *responseStatus = 1;
    *serviceStatus = answer;
    deleteConnection(s, c);
    return CGP_STATUS_SUCCESS;
  }
  *responseStatus = 0;
  *serviceStatus = 0;
  return CGP_STATUS_SUCCESS;
}

CGPSTATUS channelOpenResponse(CGPSESSIONHANDLE s, CgpChannel* channel, uint16_t responseStatus, uint16_t serviceStatus,
                              uint16_t paramLength, const uint8_t*) {
  TcpProxyConnection* c = ofChannel(channel);
  if (!c) return CGP_STATUS_SUCCESS;
  if (paramLength) {
    trace(s, 0, "Invalid parameter block in channel open response.\n");
    deleteConnection(s, c);
    return CGP_STATUS_PROTOCOL_ERROR;
  }
  if (responseStatus == 2) {
    serviceStatus = 6;
  } else if (serviceStatus > 6) {
    trace(s, 0, "Invalid Service status code in channel open response.\n");
    deleteConnection(s, c);
    return CGP_STATUS_PROTOCOL_ERROR;
  }
  if (responseStatus) trace(s, 1, "Channel %d: Conection rejected or failed (response status %d).\n", c->channelId,
                            responseStatus);
  else trace(s, 1, "Channel %d: Connection accepted.\n", c->channelId);
  CGPSTATUS r = withFlag(c->session, 0x2, [&] { return g().up->UPConnectionResponse(s, c, serviceStatus); });
  if (!validConnection(c)) return CgpFailed(r) ? CgpPassUp(r) : CGP_STATUS_SUCCESS;
  if (responseStatus == 0 && serviceStatus == 0 && !CgpFailed(r)) {
    c->state = 2;
  } else {
    trace(s, 1, "Channel %d: UPConnectionResponse callback failed or rejected connection.\n", c->channelId);
    deleteConnection(s, c);
  }
  return CgpFailed(r) ? CgpPassUp(r) : CGP_STATUS_SUCCESS;
}

CGPSTATUS getCapabilities(CGPSESSIONHANDLE, uint32_t* size, uint8_t*) {
  *size = 0;
  return CGP_STATUS_SUCCESS;
}
CGPSTATUS nothing(CGPSESSIONHANDLE) { return CGP_STATUS_SUCCESS; }
CGPSTATUS setCapabilities(CGPSESSIONHANDLE, uint32_t, const uint8_t*) { return CGP_STATUS_SUCCESS; }

CGPSTATUS sessionCreated(CGPSESSIONHANDLE s) {
  auto* rec = new TcpProxySession{s};
  CGPSTATUS r = g().channels->SetServiceSessionHandle(s, kTcpProxyServiceName, rec);
  if (CgpFailed(r)) {
    trace(s, 0, "CGPSetServiceSessionHandle failed with status 0x%x.\n", r);
    delete rec;
    return CgpPassUp(r);
  }
  return CGP_STATUS_SUCCESS;
}

CGPSTATUS sessionDestroyed(CGPSESSIONHANDLE s) {
  void* h = nullptr;
  CGPSTATUS r = g().channels->GetServiceSessionHandle(s, kTcpProxyServiceName, &h);
  if (CgpFailed(r)) {
    trace(s, 0, "CGPGetServiceSession failed with status 0x%x.\n", r);
    return CgpPassUp(r);
  }
  if (!h) {
    trace(s, 0, "CGPSetServiceSessionHandle returned a null service session handle");
    return CGP_STATUS_INTERNAL;
  }
  auto* rec = static_cast<TcpProxySession*>(h);
  for (TcpProxyConnection* c : rec->connections) {
    c->tag = 0;
    delete c;
  }
  delete rec;
  g().channels->SetServiceSessionHandle(s, kTcpProxyServiceName, nullptr);
  return CGP_STATUS_SUCCESS;
}

const CgpServiceCallbacks kServiceTable = {
    sizeof(CgpServiceCallbacks), channelClosed, channelData, channelOpenRequest, channelOpenResponse,
    getCapabilities,             nothing,       nothing,     sessionCreated,     sessionDestroyed,
    nothing,                     nothing,       nothing,     setCapabilities,
};

// ---- calls for the user program ----

CGPSTATUS closeConnection(CGPSESSIONHANDLE s, TcpProxyConnection* c, uint16_t serviceStatus) {
  if (CgpSessionState(s) < 0) {
    trace(s, 0, "TcpProxyCloseConnection called with invalid Session handle.\n");
    return CGP_STATUS_INVALID_PARAMETER;
  }
  if (!userConnection(s, c)) {
    trace(s, 0, "TcpProxyCloseConnection called with invalid Connection handle.\n");
    return CGP_STATUS_INVALID_PARAMETER;
  }
  if (c->session->inCallback & ~uint32_t(0x4 | 0x8)) {
    trace(s, 0, "TcpProxyCloseConnection illegally re-entered.\n");
    return CGP_STATUS_REENTERED;
  }
  if (c->state != 2 && c->state != 4) {
    trace(s, 0, "TcpProxyCloseConnection called on connection in invalid state.\n");
    return CGP_STATUS_INVALID_STATE;
  }
  trace(s, 1, "Channel %d: Closing TcpProxy connection with service status 0x%x.\n", c->channelId, serviceStatus);
  CgpChannel* channel = c->channel;
  CGPSTATUS r = g().channels->CloseChannel(s, &channel, serviceStatus);
  if (CgpFailed(r)) {
    trace(s, 0, "Channel %d: CgpCloseChannel status 0x%x.\n", c->channelId, r);
    deleteConnection(s, c);
    return CgpPassUp(r);
  }
  if (c->state == 4) {
    trace(s, 1, "Channel %d: Channel has been closed\n", c->channelId);
    c->channel = nullptr;
    deleteConnection(s, c);
  } else {
    trace(s, 1, "Channel %d: Channel close has been sent.\n", c->channelId);
    c->state = 3;
  }
  return CGP_STATUS_SUCCESS;
}

CGPSTATUS abandonConnection(CGPSESSIONHANDLE s, TcpProxyConnection* c) {
  if (CgpSessionState(s) < 0 || !userConnection(s, c)) return CGP_STATUS_INVALID_PARAMETER;
  if (c->session->inCallback) {
    trace(s, 0, "TcpProxyCloseConnection illegally re-entered.\n");
    return CGP_STATUS_REENTERED;
  }
  trace(s, 1, "Channel %d: Abandoning TcpProxy connection.\n", c->channelId);
  if (c->channel && c->channel->tag == kCgpTag) g().channels->AbandonChannel(s, c->channel);
  c->channel = nullptr;
  deleteConnection(s, c);
  return CGP_STATUS_SUCCESS;
}

CGPSTATUS openConnection(CGPSESSIONHANDLE s, const char* address, uint16_t protocolType, TcpProxyConnection** out,
                         uint16_t* outChannelId) {
  trace(s, 2, "TcpProxyOpenConnection entered.\n");
  if (CgpSessionState(s) < 0 || !address || !out) {
    trace(s, 0, "Invalid parameter in TcpProxyOpenConnection.\n");
    return CGP_STATUS_INVALID_PARAMETER;
  }
  *out = nullptr;
  TcpProxySession* rec = sessionRecord(s);
  if (!rec) return CGP_STATUS_INTERNAL;
  if (rec->busy) return CGP_STATUS_BUSY;
  size_t n = std::strlen(address);
  std::string params(n + 8, '\0');
  size_t len = TcpProxyBuildParams(address, protocolType, reinterpret_cast<uint8_t*>(params.data()), params.size());
  if (!len) return CGP_STATUS_INVALID_PARAMETER;
  CgpChannel* channel = nullptr;
  uint16_t id = 0;
  CGPSTATUS r = g().channels->OpenChannel(s, g().handle, 2, 0, uint16_t(len),
                                          reinterpret_cast<const uint8_t*>(params.data()), &channel, &id);
  if (CgpFailed(r)) {
    trace(s, 0, "CGPOpenChannel returned an error status (0x%x).\n", r);
    return CgpPassUp(r);
  }
  TcpProxyConnection* c = makeConnection(s, channel);
  if (!c) return CGP_STATUS_INTERNAL;
  c->state = 1;
  c->channelId = id;
  trace(s, 1, "Channel %d: Opening connection.\n", id);
  *out = c;
  if (outChannelId) *outChannelId = id;
  return CGP_STATUS_SUCCESS;
}

CGPSTATUS sendData(CGPSESSIONHANDLE s, TcpProxyConnection* c, CGP_BUFFER* buffer, uint32_t flag) {
  if (CgpSessionState(s) < 0) {
    trace(s, 0, "TcpProxyChannelSendData called with invalid Session handle.\n");
    return CGP_STATUS_INVALID_PARAMETER;
  }
  if (!userConnection(s, c)) {
    trace(s, 0, "TcpProxyChannelSendData called with invalid Connection handle.\n");
    return CGP_STATUS_INVALID_PARAMETER;
  }
  if (c->session->inCallback) {
    trace(s, 0, "TcpProxyChannelSendData illegally re-entered.\n");
    return CGP_STATUS_REENTERED;
  }
  if (c->state != 1 && c->state != 2 && c->state != 4) {
    trace(s, 0, "TcpProxyChannelSendData called on connection in invalid state.\n");
    return CGP_STATUS_INVALID_STATE;
  }
  CGPSTATUS r = g().channels->WriteToChannel(s, c->channel, flag, buffer);
  if (CgpFailed(r)) trace(s, 0, "CGPWriteToChannel call failed.\n");
  return r;
}

const TcpProxyCalls kCalls = {sizeof(TcpProxyCalls), closeConnection, abandonConnection, openConnection, sendData};

}  // namespace

size_t TcpProxyBuildParams(const char* address, uint16_t protocolType, uint8_t* out, size_t capacity) {
  size_t n = std::strlen(address);
  if (n > kCgpMaxVarLen || 1 + CgpVarLenSize(uint32_t(n)) + n + 2 > capacity) return 0;
  size_t at = 0;
  out[at++] = 1;
  at += CgpPutVarLen(out + at, uint32_t(n));
  std::memcpy(out + at, address, n);
  at += n;
  base::storeLe16(out + at, protocolType);
  return at + 2;
}

CGPSTATUS TcpProxyServiceLoad(CgpServiceHandle handle, const CgpServiceLoadRecord* record, CgpServiceDescriptor* out) {
  if (g().loaded) return CGP_STATUS_ALREADY_LOADED;
  if (!handle || !record || !record->channels || !record->support || !out) return CGP_STATUS_INVALID_PARAMETER;
  if (record->channels->size < sizeof(CgpChannelInterface) || record->support->size < sizeof(CgpServiceSupport))
    return CGP_STATUS_TABLE_TOO_SMALL;
  g().loaded = true;
  g().traceLevel = record->traceLevel;
  g().handle = handle;
  g().channels = record->channels;
  g().support = record->support;
  *out = {kTcpProxyServiceName, &kServiceTable, reinterpret_cast<void*>(&TcpProxyEntryPointForUP)};
  trace(nullptr, 2, "TcpProxyServiceLoad successful.\n");
  return CGP_STATUS_SUCCESS;
}

CGPSTATUS TcpProxyEntryPointForUP(const TcpProxyUPCallbacks* callbacks, const TcpProxyCalls** out) {
  if (!callbacks || !out) return CGP_STATUS_INVALID_PARAMETER;
  if (callbacks->size < sizeof(TcpProxyUPCallbacks)) return CGP_STATUS_TABLE_TOO_SMALL;
  g().up = callbacks;
  *out = &kCalls;
  return CGP_STATUS_SUCCESS;
}

void TcpProxyReset() { g() = Globals{}; }

int TcpProxyConnectionState(const TcpProxyConnection* c) { return validConnection(c) ? c->state : -1; }
uint16_t TcpProxyConnectionChannelId(const TcpProxyConnection* c) { return validConnection(c) ? c->channelId : 0; }
