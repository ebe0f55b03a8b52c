// Services loaded into the core and the channels they open.

#include <cstring>
#include <strings.h>

#include "base/bytes.h"
#include "transport/cgp/cgp_internal.h"

namespace {

// The table is filled by position, so its entries must keep the member order of
// CgpChannelInterface. CgpLoadService passes its address to the service being loaded, which makes
// its channel calls through it.
const CgpChannelInterface kChannelTable = {
    sizeof(CgpChannelInterface), CgpCloseChannel,            CgpAbandonChannel, CgpGetServiceSessionHandle,
    CgpOpenChannel,              CgpSetServiceSessionHandle, CgpWriteToChannel,
};

// Rejects a null handle and an object whose tag is not the channel tag.
bool channelValid(const CgpChannel* c) { return c && c->tag == kCgpTag; }

// Builds the object only. Linking it into the session and counting it are left to the caller,
// because both open paths can still fail after this point.
CgpChannel* newChannel(CgpSession* s, CgpLoadedService* service, uint16_t id, uint8_t framing, uint8_t priority,
                       bool openedHere) {
  auto* c = new CgpChannel{};
  c->tag = kCgpTag;
  c->id = id;
  c->openedHere = openedHere;
  c->service = service;
  c->framing = framing;
  c->priority = priority;
  // A channel opened here waits in state 0 for the peer's response. One opened by the peer starts
  // in state 1, since it is linked only once the service has accepted it.
  c->state = openedHere ? 0 : 1;
  return c;
}

// Frees the object and its copy of the open request without touching the session. A channel that
// is already in the session's list has to go through CgpDeleteChannel, or the list keeps a
// dangling pointer.
void freeChannel(CgpChannel* c) {
  c->tag = kCgpDeletedChannelTag;
  delete[] c->openRequest;
  delete c;
}

// The body is the variable-length id and six fixed bytes: two zero bytes, a 16-bit close type of 0
// and the 16-bit service status. An id that takes one byte gives a body of 7. closeArrived reads
// the same layout.
CGPSTATUS sendClose(CgpSession* s, uint16_t id, uint16_t serviceStatus) {
  CgpMsg m;
  uint32_t body = uint32_t(CgpVarLenSize(id) + 6);
  CGPSTATUS r = CgpBuildMessage(s, CGP_CHANNEL_CLOSE, true, true, body, &m);
  if (CgpFailed(r)) return r;
  uint8_t* p = m.body + CgpPutVarLen(m.body, id);
  p[0] = p[1] = 0;
  base::storeLe16(p + 2, 0);
  base::storeLe16(p + 4, serviceStatus);
  return CgpSend(s, m.buffer, true);
}

// The text goes through %s so that a percent sign in it is not read as a format.
CGPSTATUS protocolError(CgpSession* s, const char* text) {
  CgpDiag(s, "%s", text);
  return CGP_STATUS_PROTOCOL_ERROR;
}

// Decodes a variable-length number at the reader's position and moves past it only on success, so
// a failed read leaves the reader where it was.
bool readVar(base::ByteReader& r, uint32_t* v) {
  size_t pos = 0;
  if (CgpGetVarLen(r.current(), r.remaining(), &pos, v) != CGP_STATUS_SUCCESS) return false;
  r.skip(pos);
  return true;
}

// Checks the peer's request, asks the bound service for a decision and sends that decision back. A
// refusal by the service is still a normal answer to the peer; only a malformed message or a
// failing callback returns an error without one.
CGPSTATUS openRequestArrived(CgpSession* s, const uint8_t* body, uint32_t length) {
  // Once this side has asked to finish, a request from the peer may already be on its way, so it
  // is dropped without an answer instead of being treated as a protocol error.
  if (s->state == 12) {
    CgpDiag(s, "CGP_CHANNEL_OPEN_REQUEST message received after this side sent CGP_FINISH_REQUEST.\n");
    return CGP_STATUS_SUCCESS;
  }
  if (s->state != 11)
    return protocolError(s, "CGP_CHANNEL_OPEN_REQUEST message received when session was in an invalid state.\n");
  base::ByteReader r(body, length);
  uint16_t serviceId = r.le16();
  uint32_t id = 0;
  if (!r.ok() || !readVar(r, &id)) return protocolError(s, "CGP message length too short.\n");
  uint8_t framing = r.u8();
  uint8_t priority = r.u8();
  r.skip(2);
  uint32_t paramLength = 0;
  if (!r.ok() || !readVar(r, &paramLength)) return protocolError(s, "CGP message length too short.\n");
  CgpBinding* binding = nullptr;
  // Only a binding in state 2 can match, and service id 0 never does. CgpOpenChannel applies the
  // same two conditions.
  for (CgpBinding& b : s->bindings)
    if (b.state == 2 && b.serviceId == serviceId && serviceId != 0) binding = &b;
  if (!binding) {
    CgpDiag(s, "CGP_CHANNEL_OPEN_REQUEST message contained invalid Service ID (%d).\n", serviceId);
    return CGP_STATUS_PROTOCOL_ERROR;
  }
  // The two sides split the ids by parity, so both can open channels at the same time without a
  // clash. A server expects even ids from its peer and a client odd ones: on a server, id 6 passes
  // and id 7 is refused.
  bool peerParity = s->server ? (id % 2 == 0) : (id % 2 == 1);
  // The range test comes before the narrowing cast, so an id such as 65538 is refused instead of
  // being looked up as 2.
  if (!peerParity || id >= 32768 || CgpFindChannel(s, uint16_t(id)))
    return protocolError(s, "CGP_CHANNEL_OPEN_REQUEST message with invalid Channel ID.\n");
  if (framing > 1) return protocolError(s, "CGP_CHANNEL_OPEN_REQUEST message with invalid Channel Framing.\n");
  if (priority > 2) return protocolError(s, "CGP_CHANNEL_OPEN_REQUEST message with invalid Channel Priority.\n");
  if (paramLength > r.remaining()) {
    CgpDiag(s, "Channel %d: CGP_CHANNEL_OPEN_REQUEST message contained mismatched lengths.\n", int(id));
    return CGP_STATUS_PROTOCOL_ERROR;
  }
  const uint8_t* params = r.current();
  // While the service decides, the channel is not yet in the session's list. CgpFindChannel cannot
  // return it, and a failure needs only freeChannel.
  CgpChannel* c = newChannel(s, binding->service, uint16_t(id), framing, priority, false);
  uint16_t responseStatus = 0, serviceStatus = 0, responseLength = 0;
  const uint8_t* responseParams = nullptr;
  CGPSTATUS cr = CgpCallService(s, SVCB_OPEN_REQUEST, binding->service->callbacks->ChannelOpenRequest, c,
                                uint16_t(id), uint16_t(paramLength), paramLength ? params : nullptr, &responseStatus,
                                &serviceStatus, &responseLength, &responseParams);
  if (CgpFailed(cr)) {
    freeChannel(c);
    return CgpPassUp(cr);
  }
  // An unknown status, or a parameter length without a pointer, becomes status 3. A service that
  // answers 7 is thus reported as 3, and the next block clears its service status and parameters.
  if (responseStatus > 3 || (responseLength && !responseParams)) responseStatus = 3;
  // Statuses 2 and 3 carry nothing from the service, while 0 and 1 pass its status and parameters
  // on to the peer.
  if (responseStatus >= 2) {
    serviceStatus = 0;
    responseLength = 0;
  }
  CgpMsg m;
  // The 6 covers two 16-bit statuses and two zero bytes. If the id and the parameter length take
  // one byte each and there are 10 parameter bytes, the body is 1 + 6 + 1 + 10 = 18.
  uint32_t bodyLength = uint32_t(CgpVarLenSize(id) + 6 + CgpVarLenSize(responseLength) + responseLength);
  CGPSTATUS st = CgpBuildMessage(s, CGP_CHANNEL_OPEN_RESPONSE, true, true, bodyLength, &m);
  if (CgpFailed(st)) {
    freeChannel(c);
    return st;
  }
  uint8_t* p = m.body + CgpPutVarLen(m.body, id);
  base::storeLe16(p, responseStatus);
  base::storeLe16(p + 2, serviceStatus);
  p[4] = p[5] = 0;
  p += 6;
  p += CgpPutVarLen(p, responseLength);
  if (responseLength) std::memcpy(p, responseParams, responseLength);
  st = CgpSend(s, m.buffer, true);
  // Only status 0 keeps the channel. The count has to rise together with the linking, because a
  // later close or abandon lowers it again.
  if (responseStatus == 0) {
    ++s->openChannels;
    s->channels.push_back(c);
    CgpDiag(s, "Channel %d: Service accepted channel.\n", int(id));
  } else {
    CgpDiag(s, "Channel %d: Service did not accept channel.\n", int(id));
    freeChannel(c);
  }
  return st;
}

// Completes an open begun by CgpOpenChannel: finds the waiting channel, tells its service the
// answer, then marks the channel open or deletes it.
CGPSTATUS openResponseArrived(CgpSession* s, const uint8_t* body, uint32_t length) {
  if (s->state != 11)
    return protocolError(s, "CGP_CHANNEL_OPEN_RESPONSE message received when session was in an invalid state.\n");
  base::ByteReader r(body, length);
  uint32_t id = 0;
  if (!readVar(r, &id)) return protocolError(s, "CGP message length too short.\n");
  uint16_t responseStatus = r.le16();
  uint16_t serviceStatus = r.le16();
  r.skip(2);
  uint32_t paramLength = 0;
  if (!r.ok() || !readVar(r, &paramLength)) return protocolError(s, "CGP message length too short.\n");
  CgpChannel* c = CgpFindChannel(s, uint16_t(id));
  // The lookup used the id cut to 16 bits, so 65537 would find channel 1; the range test refuses
  // it. Requiring state 0 stops a second response from counting the same channel twice.
  if (!c || id >= 32768 || c->state != 0) {
    CgpDiag(s, "Invalid Channel ID (%d) in CGP_CHANNEL_OPEN_RESPONSE message.\n", int(id));
    return CGP_STATUS_PROTOCOL_ERROR;
  }
  if (responseStatus >= 4) {
    CgpDiag(s, "Channel %d: CGP_CHANNEL_OPEN_RESPONSE message contained an unknown response status (%d).\n", int(id),
            responseStatus);
    return CGP_STATUS_PROTOCOL_ERROR;
  }
  if (paramLength > r.remaining()) {
    CgpDiag(s, "Channel %d: CGP_CHANNEL_OPEN_RESPONSE message contained mismatched lengths.\n", int(id));
    return CGP_STATUS_PROTOCOL_ERROR;
  }
  CGPSTATUS cr = CgpCallService(s, SVCB_OPEN_RESPONSE, c->service->callbacks->ChannelOpenResponse, c, responseStatus,
                                serviceStatus, uint16_t(paramLength), paramLength ? r.current() : nullptr);
  // the service may have abandoned the channel from inside
  if (!channelValid(c) || CgpFindChannel(s, uint16_t(id)) != c) return CgpFailed(cr) ? CgpPassUp(cr) : cr;
  // The channel survives only if the peer accepted it and the service reported no failure.
  // Otherwise it was never counted as open, so deleting it leaves openChannels alone.
  if (responseStatus == 0 && !CgpFailed(cr)) {
    c->state = 1;
    ++s->openChannels;
  } else {
    CgpDeleteChannel(s, c);
  }
  return CgpFailed(cr) ? CgpPassUp(cr) : CGP_STATUS_SUCCESS;
}

// Handles both halves of the closing exchange. In state 2 this side has already sent its close, so
// the peer's message ends the channel. In state 1 the peer went first, and the service chooses
// whether the answer goes out now or later through CgpCloseChannel.
CGPSTATUS closeArrived(CgpSession* s, const uint8_t* body, uint32_t length) {
  // Unlike the open messages, a close is still processed in state 12, so channels can wind down
  // after this side has asked to finish.
  if (s->state != 11 && s->state != 12)
    return protocolError(s, "CGP_CHANNEL_CLOSE message received when session was in an invalid state.\n");
  base::ByteReader r(body, length);
  uint32_t id = 0;
  if (!readVar(r, &id)) return protocolError(s, "CGP message length too short.\n");
  // Six bytes must follow the id: four that are skipped and the peer's 16-bit status. CgpPassUp
  // turns 0x8000000D into 0xC000000D, which is CGP_STATUS_PROTOCOL_ERROR.
  if (r.remaining() < 6) {
    CgpDiag(s, "Channel %d: CGP_CHANNEL_CLOSE message was too short.\n", int(id));
    return CgpPassUp(CGP_STATUS_CHANNEL_CLOSE_INVALID);
  }
  r.skip(4);  // reserved, close type
  uint16_t peerStatus = r.le16();
  CgpChannel* c = CgpFindChannel(s, uint16_t(id));
  // A close for an unknown id is ignored. CgpAbandonChannel drops a channel without telling the
  // peer, whose close can still arrive afterwards.
  if (!c) return CGP_STATUS_SUCCESS;
  if (c->state != 1 && c->state != 2) {
    CgpDiag(s, "Channel %d: CGP_CHANNEL_CLOSE message received for channel in an invalid state.\n", int(id));
    return CgpPassUp(CGP_STATUS_CHANNEL_CLOSE_INVALID);
  }
  auto fn = c->service->callbacks->ChannelClosed;
  if (c->state == 2) {
    // The two null pointers mean that no answer is wanted, as this side's close has already gone
    // out. A service must test them before writing.
    CGPSTATUS cr = CgpCallService(s, SVCB_CHANNEL_CLOSED, fn, c, uint16_t(0), peerStatus, static_cast<uint8_t*>(nullptr),
                                  static_cast<uint16_t*>(nullptr));
    if (channelValid(c)) CgpDeleteChannel(s, c);
    return CgpFailed(cr) ? CgpPassUp(cr) : CGP_STATUS_SUCCESS;
  }
  // The count and state change before the callback because the service may call CgpCloseChannel
  // from inside it. That call accepts state 3, sends the close and deletes the channel.
  --s->openChannels;
  c->state = 3;
  uint8_t closeNow = 0;
  uint16_t serviceStatus = 0;
  CGPSTATUS cr = CgpCallService(s, SVCB_CHANNEL_CLOSED, fn, c, uint16_t(0), peerStatus, &closeNow, &serviceStatus);
  if (CgpFailed(cr)) return CgpPassUp(cr);
  // The lookup is repeated because the service may have closed the channel itself during the
  // callback, and a second close must not follow. If closeNow stays 0, the channel remains in
  // state 3 until CgpCloseChannel is called.
  if (closeNow && CgpFindChannel(s, uint16_t(id)) == c) {
    CGPSTATUS st = sendClose(s, c->id, serviceStatus);
    CgpDeleteChannel(s, c);
    return st;
  }
  return CGP_STATUS_SUCCESS;
}

}  // namespace

// Returns null when no channel has the id. Ids stay unique within a session because both ways of
// opening a channel look here first.
CgpChannel* CgpFindChannel(CgpSession* s, uint16_t id) {
  for (CgpChannel* c : s->channels)
    if (c->id == id) return c;
  return nullptr;
}

CgpBinding* CgpFindBinding(CgpSession* s, const CgpLoadedService* service) {
  for (CgpBinding& b : s->bindings)
    if (b.service == service) return &b;
  return nullptr;
}

// Clears the session's references to the channel before freeing it, or they would dangle.
// openChannels is not changed, so a caller that deletes a channel in state 1 must lower the count
// first, as CgpAbandonChannel does.
void CgpDeleteChannel(CgpSession* s, CgpChannel* c) {
  s->channels.remove(c);
  // When the deleted channel is the current one, discarding records that the data in progress has
  // lost its target.
  if (s->current == c) {
    s->current = nullptr;
    s->discarding = true;
  }
  // Buffers held for this channel are released as one chain. Head, tail and owner are cleared
  // together so that none of them refers to released buffers.
  if (s->heldChannel == c) {
    UpReleaseChain(s, s->heldChain);
    s->heldChain = s->heldTail = nullptr;
    s->heldChannel = nullptr;
  }
  CgpDiag(s, "Channel %d: Deleting channel.\n", c->id);
  freeChannel(c);
}

// Any command other than the two opens is handled as a close, so the caller must pass only channel
// open and close commands.
CGPSTATUS CgpProcessChannelMessage(CgpSession* s, uint8_t command, const uint8_t* body, uint32_t length) {
  switch (command) {
    case CGP_CHANNEL_OPEN_REQUEST: return openRequestArrived(s, body, length);
    case CGP_CHANNEL_OPEN_RESPONSE: return openResponseArrived(s, body, length);
    default: return closeArrived(s, body, length);
  }
}

// Copies a service's capabilities into the bind message with two calls to the same callback: the
// first has no buffer and asks for the size, the second fills a buffer of that size.
CGPSTATUS CgpWriteServiceCaps(CgpSession* s, CgpBinding& b, CgpBindWriter& w) {
  auto fn = b.service->callbacks->GetCapabilities;
  uint32_t size = 0;
  CGPSTATUS r = CgpCallService(s, SVCB_GET_CAPS, fn, &size, static_cast<uint8_t*>(nullptr));
  if (CgpFailed(r)) return CgpPassUp(r);
  // A service announces entries by answering CGP_STATUS_MORE_DATA with a nonzero size. Any other
  // answer that is not a failure means there is nothing to write.
  if (r != CGP_STATUS_MORE_DATA || size == 0) return CGP_STATUS_SUCCESS;
  if (size > kCgpBindBufferSize) return CGP_STATUS_INVALID_PARAMETER;
  std::vector<uint8_t> entries(size);
  uint32_t got = size;
  r = CgpCallService(s, SVCB_GET_CAPS, fn, &got, entries.data());
  if (CgpFailed(r)) return CgpPassUp(r);
  // The service may report another length on the second call, and the smaller value keeps the
  // reader inside the vector. With a size of 20 and a reported 50, 20 bytes are read.
  base::ByteReader e(entries.data(), std::min(got, size));
  // An entry is a 16-bit id, a 16-bit length and that many bytes, so a length of 3 makes an entry
  // of 7 bytes. One to three bytes left at the end are ignored.
  while (e.remaining() >= 4) {
    uint16_t capId = e.le16();
    uint16_t n = e.le16();
    auto bytes = e.span(n);
    if (!e.ok()) return CGP_STATUS_INVALID_PARAMETER;  // an entry that runs past what the service gave
    w.openBlock(b.serviceId, capId, false);
    w.bytes(bytes.data(), bytes.size());
    w.closeBlock();
  }
  return w.ok() ? CGP_STATUS_SUCCESS : CGP_STATUS_INVALID_PARAMETER;
}

// Gives the load function a new record as its handle and lets it fill in a descriptor. The checks
// that fail afterwards remove the record again, so a refused service leaves no entry behind.
CGPSTATUS CgpLoadService(void* loadFunction, CgpServiceHandle* outHandle, void** outEntryPoint) {
  if (!loadFunction || !outHandle) {
    CgpDiag(nullptr, "CgpLoadService called with an invalid parameter.\n");
    return CGP_STATUS_INVALID_PARAMETER;
  }
  CgpCoreGlobals& g = cgpCore();
  if (!g.loaded) return CGP_STATUS_INVALID_STATE;
  if (!g.supportFilled) {
    g.support = {sizeof(CgpServiceSupport), g.up->UPTrace, g.up->UPBufferAddRef, g.up->UPBufferRelease};
    g.supportFilled = true;
  }
  g.services.push_back(CgpLoadedService{});
  // The record's address becomes the service handle, so the container must not move its elements
  // when more services are added.
  CgpLoadedService* record = &g.services.back();
  // Removes the newest record, which is the one added above only as long as nothing else has been
  // added in between.
  auto drop = [&] { g.services.pop_back(); };
  CgpServiceLoadRecord load{g.traceLevel, &kChannelTable, &g.support};
  CgpServiceDescriptor d{};
  CGPSTATUS r = reinterpret_cast<CgpServiceLoadFn>(loadFunction)(record, &load, &d);
  if (CgpFailed(r)) {
    drop();
    CgpDiag(nullptr, "The entry point for the loaded service returned an error.\n");
    return CgpPassUp(r);
  }
  if (!d.name || !d.callbacks) {
    drop();
    CgpDiag(nullptr, "The entry point for the loaded service returned an invalid parameter.\n");
    return CGP_STATUS_INVALID_SERVICE;
  }
  const CgpServiceCallbacks* t = d.callbacks;
  // The size must match exactly: a larger table is refused as well as a smaller one.
  if (t->size != sizeof(CgpServiceCallbacks)) {
    drop();
    return CGP_STATUS_TABLE_TOO_SMALL;
  }
  // SessionResumed and SessionSuspended are not tested, so a service may leave them null. The
  // other eleven callbacks are required.
  if (!t->ChannelClosed || !t->ChannelDataArrived || !t->ChannelOpenRequest || !t->ChannelOpenResponse ||
      !t->GetCapabilities || !t->SessionClosed || !t->SessionClosing || !t->SessionCreated || !t->SessionDestroyed ||
      !t->SessionOpened || !t->SetCapabilities) {
    drop();
    return CGP_STATUS_INVALID_SERVICE;
  }
  if (!d.entryPoint || !outEntryPoint) {
    drop();
    return CGP_STATUS_INVALID_PARAMETER;
  }
  *outEntryPoint = d.entryPoint;
  // Names are compared without regard to case, as in the session handle lookups, which would
  // otherwise find two services under one name. The new record itself is skipped.
  for (const CgpLoadedService& other : g.services)
    if (&other != record && strcasecmp(other.name.c_str(), d.name) == 0) {
      CgpDiag(nullptr, "The service %s has already been loaded.\n", d.name);
      drop();
      return CGP_STATUS_SERVICE_LOADED;
    }
  // The name is copied into the record, but the callback table is kept by pointer and has to stay
  // in place while the service is loaded.
  record->name = d.name;
  record->callbacks = t;
  *outHandle = record;
  CgpDiag(nullptr, "Loaded service: %s.\n", d.name);
  return CGP_STATUS_SUCCESS;
}

const char* CgpServiceName(CgpServiceHandle h) { return h ? h->name.c_str() : ""; }

// Picks a free id, sends the open request and links a channel in state 0. Success means only that
// the request was sent; the peer's decision reaches the service through ChannelOpenResponse.
CGPSTATUS CgpOpenChannel(CGPSESSIONHANDLE s, CgpServiceHandle service, uint8_t priority, uint8_t framing,
                         uint16_t paramLength, const uint8_t* params, CgpChannel** out, uint16_t* outId) {
  // Logs against the session only if its handle is valid, so this can also report a bad handle.
  auto refuse = [&](const char* text, CGPSTATUS st = CGP_STATUS_INVALID_PARAMETER) {
    CgpDiag(CgpValid(s) ? s : nullptr, "%s", text);
    return st;
  };
  if (!out) return refuse("CgpOpenChannel called with invalid channel handle output parameter.\n");
  *out = nullptr;
  if (!CgpValid(s)) return refuse("CgpOpenChannel called with invalid session handle.\n");
  // Any bit set here means that a service callback is running, and a channel cannot be opened from
  // inside one.
  if (s->serviceCallbacks) return refuse("CgpOpenChannel called re-entered.\n", CGP_STATUS_REENTERED);
  if (s->state != 11)
    return refuse("CgpOpenChannel called when session is not in a valid state.\n", CGP_STATUS_INVALID_STATE);
  if (!service) return refuse("CgpOpenChannel called with invalid service handle.\n");
  if (paramLength && !params) return refuse("CgpOpenChannel called with invalid parameter block.\n");
  if (priority > 2) return refuse("CgpOpenChannel called with invalid priority level.\n");
  if (framing > 1) return refuse("CgpOpenChannel called with invalid framing type.\n");
  CgpBinding* b = CgpFindBinding(s, service);
  if (!b || b->state != 2 || b->serviceId == 0)
    return refuse("CgpOpenChannel called with invalid Service ID.\n", CGP_STATUS_INVALID_SERVICE_ID);
  // Searches upwards from nextChannelId, then from the lowest id of this side, 1 for a server and
  // 0 for a client. Steps of 2 keep the parity. With nextChannelId at 9 and ids 9 and 11 in use,
  // 13 is chosen.
  int chosen = -1;
  for (int id = s->nextChannelId; id < 32768 && chosen < 0; id += 2)
    if (!CgpFindChannel(s, uint16_t(id))) chosen = id;
  for (int id = s->server ? 1 : 0; id < s->nextChannelId && chosen < 0; id += 2)
    if (!CgpFindChannel(s, uint16_t(id))) chosen = id;
  if (chosen < 0) return refuse("There are no more free channel IDs available.\n", CGP_STATUS_NO_CHANNEL_ID);
  // After id 32767 this stores 32769, which still fits in 16 bits. The next search then skips the
  // first loop and starts again from the low ids.
  s->nextChannelId = uint16_t(chosen + 2);
  // The 2 is the service id; the 4 is framing, priority and two zero bytes. openRequestArrived
  // reads the fields in this same order.
  uint32_t body = uint32_t(2 + CgpVarLenSize(chosen) + 4 + CgpVarLenSize(paramLength) + paramLength);
  CgpMsg m;
  CGPSTATUS r = CgpBuildMessage(s, CGP_CHANNEL_OPEN_REQUEST, true, true, body, &m);
  if (CgpFailed(r)) return CgpFailSession(s, r);
  uint8_t* p = m.body;
  base::storeLe16(p, b->serviceId);
  p += 2;
  p += CgpPutVarLen(p, uint32_t(chosen));
  *p++ = framing;
  *p++ = priority;
  *p++ = 0;
  *p++ = 0;
  p += CgpPutVarLen(p, paramLength);
  if (paramLength) std::memcpy(p, params, paramLength);
  CgpChannel* c = newChannel(s, service, uint16_t(chosen), framing, priority, true);
  // A reliable session keeps the whole message, from begin to end. The copy is taken before the
  // buffer is handed to CgpSend.
  if (s->reliable) {
    size_t n = size_t(m.buffer->end - m.buffer->begin);
    c->openRequest = new uint8_t[n];
    std::memcpy(c->openRequest, m.buffer->begin, n);
    c->openRequestLength = uint16_t(n);
  }
  CgpDiag(s, "Channel %d: Writing out CGP_CHANNEL_OPEN_REQUEST message for service %s.\n", chosen,
          service->name.c_str());
  r = CgpSend(s, m.buffer, true);
  if (CgpFailed(r)) {
    freeChannel(c);
    return CgpFailSession(s, r);
  }
  // Linking waits until the send has succeeded, so the failure path above can free the channel
  // directly.
  s->channels.push_back(c);
  *out = c;
  if (outId) *outId = uint16_t(chosen);
  return CGP_STATUS_SUCCESS;
}

// In state 1 this sends the close and leaves the channel in state 2 until the peer's close arrives
// and closeArrived deletes it; the caller's handle stays set. In state 3 the peer has already
// closed, so the channel is deleted at once and the handle becomes null.
CGPSTATUS CgpCloseChannel(CGPSESSIONHANDLE s, CgpChannel** channel, uint16_t serviceStatus) {
  if (!CgpValid(s)) return CGP_STATUS_INVALID_PARAMETER;
  if (!channel || !channelValid(*channel)) return CGP_STATUS_INVALID_PARAMETER;
  CgpChannel* c = *channel;
  // a channel the peer has closed no longer counts as open, but may still be closed here
  if (s->openChannels == 0 && c->state != 3) {
    CgpDiag(s, "CgpCloseChannel called with invalid pSession->usOpenChannels.\n");
    return CGP_STATUS_INVALID_PARAMETER;
  }
  if (s->state != 11) return CGP_STATUS_INVALID_STATE;
  // Calls from inside ChannelClosed and ChannelDataArrived are allowed. A value of 0x0003 masks to
  // 0 and passes, while 0x0004, an open request in progress, is refused.
  if (s->serviceCallbacks & ~uint32_t(SVCB_CHANNEL_CLOSED | SVCB_DATA)) return CGP_STATUS_REENTERED;
  if (c->state != 1 && c->state != 3) {
    CgpDiag(s, "CgpCloseChannel called on a channel in an invalid state.\n");
    return CGP_STATUS_INVALID_STATE;
  }
  CGPSTATUS r = sendClose(s, c->id, serviceStatus);
  if (CgpFailed(r)) return CgpFailSession(s, r);
  if (c->state == 3) {
    CgpDeleteChannel(s, c);
    *channel = nullptr;
  } else {
    c->state = 2;
    --s->openChannels;
  }
  return CGP_STATUS_SUCCESS;
}

// Drops the channel on this side only; no message goes to the peer.
CGPSTATUS CgpAbandonChannel(CGPSESSIONHANDLE s, CgpChannel* c) {
  if (!CgpValid(s) || !channelValid(c)) return CGP_STATUS_INVALID_PARAMETER;
  if (s->state != 11) return CGP_STATUS_INVALID_STATE;
  if (s->serviceCallbacks) return CGP_STATUS_REENTERED;
  CgpDiag(s, "Channel %d: Abandoning channel.\n", c->id);
  // keep the open count true, or later single-channel traffic is refused
  if (c->state == 1 && s->openChannels) --s->openChannels;
  CgpDeleteChannel(s, c);
  return CGP_STATUS_SUCCESS;
}

CGPSTATUS CgpWriteToChannel(CGPSESSIONHANDLE s, CgpChannel* c, uint32_t flag, CGP_BUFFER* buffer) {
  if (!CgpValid(s)) {
    CgpDiag(nullptr, "CgpWriteToChannel called with invalid Session handle.\n");
    return CGP_STATUS_INVALID_PARAMETER;
  }
  if (!channelValid(c)) {
    CgpDiag(s, "CgpWriteToChannel called with invalid Channel handle.\n");
    return CGP_STATUS_INVALID_PARAMETER;
  }
  // The begin pointer must not lie before start, because the difference is used below as the room
  // for a header in front of the payload.
  if (!buffer || !buffer->begin || !buffer->end || buffer->end < buffer->begin || !buffer->start ||
      buffer->begin < buffer->start) {
    CgpDiag(s, "CgpWriteToChannel called with invalid buffer.\n");
    return CGP_STATUS_INVALID_PARAMETER;
  }
  if (s->state != 11) {
    CgpDiag(s, "CgpWriteToChannel called when the session was not in a valid state.\n");
    return CGP_STATUS_INVALID_STATE;
  }
  // Writing is allowed from inside ChannelClosed and SessionClosed but not from
  // ChannelDataArrived, which CgpCloseChannel does allow.
  if (s->serviceCallbacks & ~uint32_t(SVCB_CHANNEL_CLOSED | SVCB_SESSION_CLOSED)) {
    CgpDiag(s, "Channel %d: CgpWriteToChannel illegally re-entered.\n", c->id);
    return CGP_STATUS_REENTERED;
  }
  if (c->state == 2) {
    CgpDiag(s, "Channel %d: CgpWriteToChannel called on a channel in an invalid state.\n", c->id);
    return CGP_STATUS_INVALID_STATE;
  }
  uint32_t payload = uint32_t(buffer->end - buffer->begin);
  // An empty payload produces no message, but the buffer is still released, just as if it had been
  // sent.
  if (payload == 0) {
    UpRelease(s, buffer);
    return CGP_STATUS_SUCCESS;
  }
  // The realtime form leaves out the flags and the channel id, so it is used only while the
  // session has a single channel, and that one has framing 0 and priority 2.
  bool realtime = s->channels.size() == 1 && c->framing == 0 && c->priority == 2;
  uint8_t header[16];
  size_t h = 0;  // header after the length field
  size_t ackAt = 0;
  uint8_t ackWidth = 0;
  uint8_t command = CGP_DATA;
  if (realtime) {
    // Waiting acknowledgements travel with the data, and the counter is cleared once it has been
    // written into the header.
    if (s->reliable && s->pendingAcks) {
      command = CGP_DATA_REALTIME_WITH_ACK;
      header[h++] = command;
      ackAt = h;
      ackWidth = uint8_t(CgpPutVarLen(header + h, s->pendingAcks));
      h += ackWidth;
      s->pendingAcks = 0;
    } else {
      command = CGP_DATA_REALTIME;
      header[h++] = command;
    }
  } else {
    header[h++] = CGP_DATA;
    size_t off = 0;
    h += CgpExtension(s, true, true, header + h, &off, &ackWidth);
    // The offset from CgpExtension is relative to the byte after the command, hence the 1.
    ackAt = 1 + off;
    // Priority 1 sets 0x02, priority 2 sets 0x04 and a nonzero flag adds 0x08, so priority 2 with
    // the flag gives 0x0C.
    uint8_t flags = uint8_t((c->priority == 1 ? 0x02 : c->priority == 2 ? 0x04 : 0) | (flag ? 0x08 : 0));
    header[h++] = flags;
    h += CgpPutVarLen(header + h, c->id);
  }
  // The length counts the header and payload but not the length field itself. A realtime message
  // without acknowledgements and with 100 payload bytes has a length of 101.
  uint32_t messageLength = uint32_t(h + payload);
  if (messageLength > kCgpMaxVarLen) return CGP_STATUS_INVALID_PARAMETER;
  size_t lengthSize = CgpVarLenSize(messageLength);
  size_t total = lengthSize + h;
  CGP_BUFFER* first = buffer;
  uint8_t* at = nullptr;
  buffer->next = nullptr;
  // If there is enough room in front of the payload, the header goes there and the message stays
  // in one buffer. With 8 free bytes and a total of 5, begin moves back by 5.
  if (size_t(buffer->begin - buffer->start) >= total) {
    buffer->begin -= total;
    at = buffer->begin;
  } else {
    // Without that room the header gets a buffer of its own, linked in front of the payload. Only
    // this first buffer may be marked as the message start.
    CGPSTATUS r = UpGetBuffer(s, 0, uint32_t(total), &first);
    if (CgpFailed(r)) return CgpFailSession(s, CgpPassUp(r));
    if (!first->begin || size_t(first->limit - first->begin) < total) {
      UpRelease(s, first);
      return CgpFailSession(s, CGP_STATUS_INTERNAL);
    }
    at = first->begin;
    first->end = first->begin + total;
    first->next = buffer;
    buffer->messageStart = 0;
    buffer->ackWidth = 0;
  }
  CgpPutVarLen(at, messageLength);
  std::memcpy(at + lengthSize, header, h);
  first->messageStart = 1;
  first->ackWidth = ackWidth;
  // Points at the acknowledgement count inside the finished message, past the length field, or is
  // null when the message carries none.
  first->ackPosition = ackWidth ? at + lengthSize + ackAt : nullptr;
  return CgpFailSession(s, CgpSend(s, first, true));
}

// The handle is set to null before the checks, so a caller never sees an old value after a
// failure.
CGPSTATUS CgpGetServiceSessionHandle(CGPSESSIONHANDLE s, const char* name, void** handle) {
  if (handle) *handle = nullptr;
  if (!CgpValid(s) || !handle) return CGP_STATUS_INVALID_PARAMETER;
  // a failed session must still be destroyable, and its services need their handles for that
  if (s->state == 0 && !s->destroying) return CGP_STATUS_INVALID_STATE_ERROR;
  if (!name) return CGP_STATUS_INVALID_PARAMETER;
  for (CgpBinding& b : s->bindings)
    if (strcasecmp(b.service->name.c_str(), name) == 0) {
      *handle = b.userHandle;
      return CGP_STATUS_SUCCESS;
    }
  CgpDiag(s, "CgpGetServiceSessionHandle called with an invalid Service name.\n");
  return CGP_STATUS_INVALID_SERVICE;
}

// Stores the pointer in this session's binding, so the same service can keep a different handle in
// each session.
CGPSTATUS CgpSetServiceSessionHandle(CGPSESSIONHANDLE s, const char* name, void* handle) {
  if (!CgpValid(s)) return CGP_STATUS_INVALID_PARAMETER;
  if (s->state == 0 && !s->destroying) return CGP_STATUS_INVALID_STATE;
  if (!name) return CGP_STATUS_INVALID_PARAMETER;
  for (CgpBinding& b : s->bindings)
    if (strcasecmp(b.service->name.c_str(), name) == 0) {
      b.userHandle = handle;
      return CGP_STATUS_SUCCESS;
    }
  CgpDiag(s, "CgpGetServiceSessionHandle called with an invalid Service name.\n");
  return CGP_STATUS_INVALID_SERVICE;
}
