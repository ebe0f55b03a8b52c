// Receive path: the byte-wise frame parser, data delivery, acknowledgement,
// the retransmit queue, and building and sending messages.

#include <cstring>

#include "transport/cgp/cgp_internal.h"

namespace {

const char* const kTooShort = "CGP message length too short.\n";

enum Frame {
  F_SIGNATURE = 0, F_LEN1 = 1, F_LEN2 = 2, F_COMMAND = 3, F_EXT = 4, F_EXTLEN1 = 5, F_EXTLEN2 = 6,
  F_FLAGS = 7, F_ACK1 = 8, F_ACK2 = 9, F_BODY = 11, F_RT_ACK1 = 12, F_RT_ACK2 = 13, F_DATAFLAGS = 14,
  F_CHAN1 = 15, F_CHAN2 = 16, F_PAYLOAD = 17, F_EXTSKIP = 18,
};

CGPSTATUS protocolError(CgpSession* s, const char* text) {
  CgpDiag(s, "%s", text);
  return CGP_STATUS_PROTOCOL_ERROR;
}

void releaseHead(CgpSession* s) {
  CGP_BUFFER* b = s->rtHead;
  do {
    CGP_BUFFER* next = b->next;
    b->next = nullptr;
    UpRelease(s, b);
    b = next;
  } while (b && !b->messageStart);
  s->rtHead = b;
  if (!b) s->rtTail = nullptr;
}

void dropHeld(CgpSession* s) {
  UpReleaseChain(s, s->heldChain);
  s->heldChain = s->heldTail = nullptr;
  s->heldChannel = nullptr;
}

CGPSTATUS flushHeld(CgpSession* s, CGP_BUFFER* input) {
  if (!s->heldChannel) return CGP_STATUS_SUCCESS;
  CgpChannel* c = s->heldChannel;
  uint8_t* begin = input->begin;
  uint8_t* end = input->end;
  input->begin = s->heldBegin;
  input->end = s->heldEnd;
  input->next = s->heldChain;
  CGPSTATUS r = CgpCallService(s, SVCB_DATA, c->service->callbacks->ChannelDataArrived, c, input);
  input->begin = begin;
  input->end = end;
  input->next = nullptr;
  dropHeld(s);
  return CgpFailed(r) ? CgpPassUp(r) : CGP_STATUS_SUCCESS;
}

void countMessage(CgpSession* s) {
  if (!s->msgReliable) return;
  ++s->rxSeq;
  ++s->pendingAcks;
}

// The start of a payload: the checks and the channel lookup.
CGPSTATUS beginPayload(CgpSession* s, CGP_BUFFER* input) {
  if (s->state < 11 || s->state > 13)
    return protocolError(s, "CGP_DATA, CGP_DATA_REALTIME or CGP_DATA_REALTIME_WITH_ACK message received when session "
                            "was in an invalid state..\n");
  s->discarding = false;
  s->current = nullptr;
  if (s->command == CGP_DATA) {
    s->current = CgpFindChannel(s, s->channelId);
    if (!s->current) {
      CgpDiag(s, "Channel %d: CGP_CHANNEL_DATA message received for unknown channel.\n", s->channelId);
      s->discarding = true;
    }
  } else {
    if (s->openChannels > 1)
      return protocolError(s, "CGP_DATA_REALTIME or CGP_DATA_REALTIME_WITH_ACK message received when there is more "
                              "than one channel open in the session.\n");
    for (CgpChannel* c : s->channels)
      if (c->state == 1 || c->state == 2) {
        s->current = c;
        break;
      }
    if (!s->current)
      return protocolError(s, "CGP_DATA_REALTIME or CGP_DATA_REALTIME_WITH_ACK message received without any open (or "
                              "half-closed) channels.\n");
  }
  if (s->current && s->current->state != 1 && s->current->state != 2) {
    CgpDiag(s, "Channel %d: CGP_CHANNEL_DATA message received for channel in an invalid state.\n", s->current->id);
    return CGP_STATUS_PROTOCOL_ERROR;
  }
  if (s->heldChannel && s->heldChannel != s->current) {
    if (CGPSTATUS r = flushHeld(s, input); CgpFailed(r)) return r;
  }
  if (s->missingSet) {
    // the bytes the service got before the break are dropped from the retransmission
    s->skip = s->remaining > s->missingAtSuspend ? uint16_t(s->remaining - s->missingAtSuspend) : 0;
    s->missingSet = false;
  }
  s->frame = F_PAYLOAD;
  if (s->remaining == 0) {
    countMessage(s);
    s->frame = F_LEN1;
  }
  return CGP_STATUS_SUCCESS;
}

CGPSTATUS enterBody(CgpSession* s, CGP_BUFFER* input, uint8_t** pos) {
  if (s->command == CGP_DATA) {
    s->frame = F_DATAFLAGS;
    return CGP_STATUS_SUCCESS;
  }
  if (s->rxBuf.size() < s->remaining) s->rxBuf.resize(s->remaining);
  s->collected = 0;
  s->frame = F_BODY;
  return CGP_STATUS_SUCCESS;
}

CGPSTATUS dispatchControl(CgpSession* s, CGP_BUFFER* input, uint8_t* pos) {
  if (CGPSTATUS r = flushHeld(s, input); CgpFailed(r)) return r;
  countMessage(s);
  s->frame = F_LEN1;
  uint32_t n = s->collected;
  const uint8_t* body = s->rxBuf.data();
  switch (s->command) {
    case CGP_BIND_REQUEST:
    case CGP_BIND_RESPONSE:
      return CgpProcessBind(s, s->command, body, n, input, pos);
    case CGP_FINISH_REQUEST:
    case CGP_FINISH_RESPONSE:
      return CgpProcessFinish(s, s->command, body, n);
    case CGP_KEEPALIVE:
      if (s->state < 11 || s->state > 14)
        return protocolError(s, "CGP_KEEPALIVE message received when session was in an invalid state.\n");
      return CGP_STATUS_SUCCESS;
    default:
      return CgpProcessChannelMessage(s, s->command, body, n);
  }
}

CGPSTATUS afterExtension(CgpSession* s) {
  s->frame = (s->extHasLength && s->extRemaining > 0) ? F_EXTSKIP : 10;
  return CGP_STATUS_SUCCESS;
}

// Consumes one byte of the frame state machine (all states but the payload,
// the body and the skips, which take runs of bytes).
CGPSTATUS step(CgpSession* s, uint8_t b) {
  switch (s->frame) {
    case F_LEN1:
      if (b & 0x80) {
        s->lenFirst = b;
        s->frame = F_LEN2;
      } else {
        s->remaining = b;
        s->frame = F_COMMAND;
      }
      return CGP_STATUS_SUCCESS;
    case F_LEN2:
      s->remaining = CgpCombineVarLen(s->lenFirst, b);
      s->frame = F_COMMAND;
      return CGP_STATUS_SUCCESS;
    default:
      break;
  }
  // every other field counts against the message length
  if (s->remaining == 0) return protocolError(s, kTooShort);
  --s->remaining;
  switch (s->frame) {
    case F_COMMAND:
      s->command = b;
      s->msgReliable = false;
      s->extHasLength = s->extReliability = false;
      s->extRemaining = 0;
      if (b >= 1 && b <= 9) {
        s->frame = F_EXT;
      } else if (b == CGP_DATA_REALTIME) {
        s->msgReliable = true;
        s->frame = F_PAYLOAD;
        return CGP_STATUS_MORE_DATA;  // caller starts the payload
      } else if (b == CGP_DATA_REALTIME_WITH_ACK) {
        s->msgReliable = true;
        s->frame = F_RT_ACK1;
      } else {
        CgpDiag(s, "Invalid CGP message command byte: 0x%x.\n", b);
        return CGP_STATUS_PROTOCOL_ERROR;
      }
      return CGP_STATUS_SUCCESS;
    case F_EXT:
      if ((s->command == CGP_BIND_REQUEST || s->command == CGP_BIND_RESPONSE) && b != 0)
        return protocolError(s, "CGP_BIND_REQUEST or CGP_BIND_RESPONSE message contained header extensions.\n");
      if (b == 0) {
        s->frame = 10;
      } else if ((b & ~0x09) != 0) {
        return protocolError(s, "CGP message session reliability header flags field contained an unrecognized flag.\n");
      } else {
        s->extReliability = (b & 0x08) != 0;
        s->extHasLength = (b & 0x01) != 0;
        s->frame = s->extHasLength ? F_EXTLEN1 : F_FLAGS;
      }
      return CGP_STATUS_SUCCESS;
    case F_EXTLEN1:
      if (b == 0) {
        if (s->extReliability) return protocolError(s, "CGP message header extension length too short.\n");
        s->frame = 10;
      } else if (b & 0x80) {
        s->lenFirst = b;
        s->frame = F_EXTLEN2;
      } else {
        s->extRemaining = b;
        // an extension of unknown kind is skipped
        s->frame = s->extReliability ? F_FLAGS : F_EXTSKIP;
      }
      return CGP_STATUS_SUCCESS;
    case F_EXTLEN2:
      s->extRemaining = CgpCombineVarLen(s->lenFirst, b);
      if (s->extRemaining == 0) {
        if (s->extReliability) return protocolError(s, "CGP message header extension length too short.\n");
        s->frame = 10;
      } else {
        s->frame = s->extReliability ? F_FLAGS : F_EXTSKIP;
      }
      return CGP_STATUS_SUCCESS;
    case F_FLAGS:
      if (s->extHasLength) --s->extRemaining;
      if (b & 0xFC)
        return protocolError(s, "CGP message session reliability header flags field contained an unrecognized flag.\n");
      if (!s->reliable && b != 0)
        return protocolError(s, "CGP message header extension contained a non-trivial Reliability header extension "
                                "for a non-reliable session.\n");
      s->msgReliable = (b & 0x01) != 0;
      if (b & 0x02) {
        if (s->extHasLength && s->extRemaining == 0)
          return protocolError(s, "CGP message header extension length too short.\n");
        s->frame = F_ACK1;
        return CGP_STATUS_SUCCESS;
      }
      return afterExtension(s);
    case F_ACK1:
      if (s->extHasLength) --s->extRemaining;
      if (b & 0x80) {
        if (s->extHasLength && s->extRemaining == 0)
          return protocolError(s, "CGP message header extension length too short.\n");
        s->ackFirst = b;
        s->frame = F_ACK2;
        return CGP_STATUS_SUCCESS;
      }
      if (CGPSTATUS r = CgpApplyAcks(s, b); CgpFailed(r)) return r;
      return afterExtension(s);
    case F_ACK2:
      if (s->extHasLength) --s->extRemaining;
      if (CGPSTATUS r = CgpApplyAcks(s, CgpCombineVarLen(s->ackFirst, b)); CgpFailed(r)) return r;
      return afterExtension(s);
    case F_RT_ACK1:
      if (b & 0x80) {
        s->ackFirst = b;
        s->frame = F_RT_ACK2;
        return CGP_STATUS_SUCCESS;
      }
      if (CGPSTATUS r = CgpApplyAcks(s, b); CgpFailed(r)) return r;
      s->frame = F_PAYLOAD;
      return CGP_STATUS_MORE_DATA;
    case F_RT_ACK2:
      if (CGPSTATUS r = CgpApplyAcks(s, CgpCombineVarLen(s->ackFirst, b)); CgpFailed(r)) return r;
      s->frame = F_PAYLOAD;
      return CGP_STATUS_MORE_DATA;
    case F_DATAFLAGS:
      if (b > 15 || (b & 0x06) == 0x06 || (b & 0x01)) {
        CgpDiag(s, "CGP_DATA message contained invalid data flags 0x%x.\n", b);
        return CGP_STATUS_BAD_SIGNATURE;  // the invalid-data-flags status of the wire rules
      }
      s->dataFlags = b;
      s->frame = F_CHAN1;
      return CGP_STATUS_SUCCESS;
    case F_CHAN1:
      if (b & 0x80) {
        s->chanFirst = b;
        s->frame = F_CHAN2;
        return CGP_STATUS_SUCCESS;
      }
      s->channelId = b;
      s->frame = F_PAYLOAD;
      return CGP_STATUS_MORE_DATA;
    case F_CHAN2:
      s->channelId = uint16_t(CgpCombineVarLen(s->chanFirst, b));
      s->frame = F_PAYLOAD;
      return CGP_STATUS_MORE_DATA;
    default:
      return CGP_STATUS_INTERNAL;
  }
}

}  // namespace

void CgpResetFrame(CgpSession* s, bool expectSignature) {
  s->frame = expectSignature ? F_SIGNATURE : F_LEN1;
  s->remaining = 7;
  s->signatureRead = 0;
  s->collected = 0;
  s->current = nullptr;
  s->discarding = false;
}

CGPSTATUS CgpDataArrived(CGPSESSIONHANDLE s, CGP_BUFFER* buffer) {
  if (!CgpValid(s)) {
    CgpDiag(nullptr, "CgpDataArrived called with invalid session handle.\n");
    return CGP_STATUS_INVALID_PARAMETER;
  }
  if (s->ulCurrentUPCallbacks || s->serviceCallbacks || s->inDataArrived) {
    CgpDiag(s, "%s : CgpDataArrived illegally re-entered. pSession->ulCurrentUPCallbacks: 0x%x",
            "CGPSTATUS CgpDataArrived(PCGPSESSIONHANDLE, PCGP_BUFFER)", s->ulCurrentUPCallbacks);
    return CGP_STATUS_REENTERED;
  }
  if (s->state == 0) {
    CgpDiag(s, "CgpDataArrived called while the session was in an invalid state.\n");
    return CGP_STATUS_INVALID_STATE;
  }
  if (!buffer || !buffer->begin || !buffer->end || buffer->end < buffer->begin || buffer->next) {
    CgpDiag(s, "CgpDataArrived called with an invalid buffer.\n");
    return CGP_STATUS_INVALID_PARAMETER;
  }
  if (buffer->begin == buffer->end) return CGP_STATUS_SUCCESS;

  s->inDataArrived = true;
  s->readSignatureThisCall = false;
  uint8_t* p = buffer->begin;
  CGPSTATUS st = CGP_STATUS_SUCCESS;
  while (p < buffer->end && !CgpFailed(st) && s->state != 0) {
    uint8_t* end = buffer->end;
    switch (s->frame) {
      case F_SIGNATURE:
        s->readSignatureThisCall = true;
        if (!CgpSignatureByteOk(s->signatureRead, *p)) {
          CgpDiag(s, "Incorrect CGP signature.\n");
          st = CGP_STATUS_BAD_SIGNATURE;
          break;
        }
        ++p;
        --s->remaining;
        if (++s->signatureRead == 7) {
          s->signatureRead = 0;
          s->frame = F_LEN1;
        }
        break;
      case F_BODY: {
        uint32_t n = std::min<uint32_t>(s->remaining, uint32_t(end - p));
        std::memcpy(s->rxBuf.data() + s->collected, p, n);
        s->collected += n;
        s->remaining -= n;
        p += n;
        if (s->remaining == 0) st = dispatchControl(s, buffer, p);
        break;
      }
      case F_EXTSKIP: {
        uint32_t n = std::min<uint32_t>(s->extRemaining, uint32_t(end - p));
        if (n > s->remaining) {
          st = protocolError(s, kTooShort);
          break;
        }
        s->extRemaining -= n;
        s->remaining -= n;
        p += n;
        if (s->extRemaining == 0) s->frame = 10;
        break;
      }
      case F_PAYLOAD: {
        uint32_t n = std::min<uint32_t>(s->remaining, uint32_t(end - p));
        uint8_t* piece = p;
        p += n;
        s->remaining -= n;
        if (s->skip) {
          uint32_t drop = std::min<uint32_t>(s->skip, n);
          s->skip = uint16_t(s->skip - drop);
          piece += drop;
          n -= drop;
        }
        if (n && !s->discarding && s->current) {
          if (!s->heldChannel) {
            s->heldChannel = s->current;
            s->heldBegin = piece;
            s->heldEnd = piece + n;
          } else {
            CGP_BUFFER* ref = nullptr;
            st = UpGetBuffer(s, 1, 0, &ref);
            if (CgpFailed(st)) break;
            ref->begin = piece;
            ref->end = piece + n;
            ref->next = nullptr;
            if (s->heldTail) s->heldTail->next = ref; else s->heldChain = ref;
            s->heldTail = ref;
          }
        }
        if (s->remaining == 0) {
          countMessage(s);
          s->frame = F_LEN1;
        }
        break;
      }
      default:
        st = step(s, *p++);
        if (st == CGP_STATUS_MORE_DATA) st = beginPayload(s, buffer);
        break;
    }
    if (!CgpFailed(st) && s->frame == 10) st = enterBody(s, buffer, &p);
    if (!CgpFailed(st) && s->frame == F_BODY && s->remaining == 0) st = dispatchControl(s, buffer, p);
  }
  if (!CgpFailed(st)) st = flushHeld(s, buffer);
  else dropHeld(s);
  s->inDataArrived = false;
  if (CgpFailed(st) || s->state == 0) return CgpFailSession(s, CgpFailed(st) ? CgpPassUp(st) : CGP_STATUS_PROTOCOL_ERROR);
  if (s->reliable && s->pendingAcks >= s->messagesPerAck && !s->readSignatureThisCall && s->state >= 11 &&
      s->state <= 14) {
    st = CgpSendKeepAlive(s);
    if (CgpFailed(st)) return CgpFailSession(s, CgpPassUp(st));
  }
  UpRelease(s, buffer);
  return CGP_STATUS_SUCCESS;
}

// ---- acknowledgement and retransmission ----

CGPSTATUS CgpApplyAcks(CgpSession* s, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (!s->rtHead) return protocolError(s, "CGP message acknowledged more messages than were sent.\n");
    releaseHead(s);
    ++s->txSeq;
  }
  return CGP_STATUS_SUCCESS;
}

CGPSTATUS CgpRetransmit(CgpSession* s, uint32_t nextExpected) {
  if (nextExpected < s->txSeq) return protocolError(s, "CGP peer expects a message that was already acknowledged.\n");
  while (s->txSeq < nextExpected) {
    if (!s->rtHead) return protocolError(s, "CGP peer expects a message that was never sent.\n");
    releaseHead(s);
    ++s->txSeq;
  }
  if (!s->rtHead) return CGP_STATUS_SUCCESS;
  // acknowledgements belonged to the broken connection
  for (CGP_BUFFER* b = s->rtHead; b; b = b->next) {
    if (b->ackWidth == 1) {
      b->ackPosition[0] = 0;
    } else if (b->ackWidth == 2) {
      b->ackPosition[0] = 0x80;
      b->ackPosition[1] = 0;
    }
  }
  const UPCallbacks* up = cgpCore().up;
  s->ulCurrentUPCallbacks |= UPCB_WRITE;
  CGPSTATUS r = up->UPWriteData(s, s->rtHead);
  s->ulCurrentUPCallbacks &= ~UPCB_WRITE;
  return CgpFailed(r) ? CgpPassUp(r) : CGP_STATUS_SUCCESS;
}

void CgpReleaseQueue(CgpSession* s) {
  UpReleaseChain(s, s->rtHead);
  s->rtHead = s->rtTail = nullptr;
}

// ---- building and sending ----

size_t CgpExtension(CgpSession* s, bool reliableMessage, bool carriesAcks, uint8_t* out, size_t* ackOffset,
                    uint8_t* ackWidth) {
  *ackWidth = 0;
  *ackOffset = 0;
  if (!s->reliable) {
    out[0] = 0;
    return 1;
  }
  if (carriesAcks && s->pendingAcks > 0) {
    uint16_t count = s->pendingAcks;
    s->pendingAcks = 0;
    size_t w = CgpVarLenSize(count);
    out[0] = 0x09;
    out[1] = uint8_t(1 + w);
    out[2] = reliableMessage ? 0x03 : 0x02;
    CgpPutVarLen(out + 3, count);
    *ackOffset = 3;
    *ackWidth = uint8_t(w);
    return 3 + w;
  }
  if (reliableMessage) {
    out[0] = 0x09;
    out[1] = 0x01;
    out[2] = 0x01;
    return 3;
  }
  out[0] = 0;
  return 1;
}

CGPSTATUS CgpBuildMessage(CgpSession* s, uint8_t command, bool reliableMessage, bool carriesAcks, uint32_t bodyLength,
                          CgpMsg* out) {
  uint8_t ext[5];
  size_t ackOffset = 0;
  uint8_t ackWidth = 0;
  uint16_t acksBefore = s->pendingAcks;
  size_t extLength = CgpExtension(s, reliableMessage, carriesAcks, ext, &ackOffset, &ackWidth);
  uint32_t messageLength = uint32_t(1 + extLength + bodyLength);
  if (messageLength > kCgpMaxVarLen) {
    s->pendingAcks = acksBefore;
    return CGP_STATUS_INVALID_PARAMETER;
  }
  size_t lengthSize = CgpVarLenSize(messageLength);
  uint32_t total = uint32_t(lengthSize + messageLength);
  CGP_BUFFER* b = nullptr;
  CGPSTATUS r = UpGetBuffer(s, 0, total, &b);
  if (CgpFailed(r)) {
    s->pendingAcks = acksBefore;
    CgpDiag(s, "User Program failed to allocate a buffer.\n");
    return CgpPassUp(r);
  }
  if (!b || !b->start || !b->begin || size_t(b->limit - b->begin) < total) {
    s->pendingAcks = acksBefore;
    if (b) UpRelease(s, b);
    CgpDiag(s, "User Program returned an invalid buffer.\n");
    return CGP_STATUS_INTERNAL;
  }
  uint8_t* p = b->begin;
  p += CgpPutVarLen(p, messageLength);
  *p++ = command;
  std::memcpy(p, ext, extLength);
  if (ackWidth) {
    b->ackWidth = ackWidth;
    b->ackPosition = p + ackOffset;
  } else {
    b->ackWidth = 0;
    b->ackPosition = nullptr;
  }
  p += extLength;
  b->end = b->begin + total;
  b->messageStart = 1;
  b->next = nullptr;
  out->buffer = b;
  out->body = p;
  return CGP_STATUS_SUCCESS;
}

CGPSTATUS CgpSend(CgpSession* s, CGP_BUFFER* chain, bool reliableMessage) {
  if (s->state == 11 && s->keepAliveMs && s->keepAliveTimer.active) {
    extern void CgpKeepAliveFired(void*);
    CgpCancelTimer(s, &s->keepAliveTimer);
    CgpStartTimer(s, &s->keepAliveTimer, s->keepAliveMs, CgpKeepAliveFired);
  }
  const UPCallbacks* up = cgpCore().up;
  s->ulCurrentUPCallbacks |= UPCB_WRITE;
  CGPSTATUS r = up->UPWriteData(s, chain);
  s->ulCurrentUPCallbacks &= ~UPCB_WRITE;
  if (s->reliable && reliableMessage) {
    if (s->rtTail) s->rtTail->next = chain; else s->rtHead = chain;
    CGP_BUFFER* tail = chain;
    while (tail->next) tail = tail->next;
    s->rtTail = tail;
  } else {
    UpReleaseChain(s, chain);
  }
  return CgpFailed(r) ? CgpPassUp(r) : CGP_STATUS_SUCCESS;
}

CGPSTATUS CgpSendKeepAlive(CgpSession* s) {
  CgpMsg m;
  CGPSTATUS r = CgpBuildMessage(s, CGP_KEEPALIVE, false, true, 0, &m);
  if (CgpFailed(r)) return r;
  return CgpSend(s, m.buffer, false);
}
