// Client commands: the command writer, virtual-write headers, keystrokes,
// one-shot packets and the raw detect string.

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/bytes.h"

#include "runtime/driver/status.h"
#include "runtime/log/trace.h"
#include "runtime/time.h"
#include "wd/wdrxp/wd.h"

int32_t AppendRXPPacket(WdData* wd, uint8_t command, const uint8_t* params, uint16_t length) {
  WdOutput* o = wd->out;
  if (o->prioritiesInUse) {
    uint16_t p = o->lowerIsUrgent ? 0 : 3;
    o->mostUrgent = o->mostUrgent == 0xFFFF ? p : o->lowerIsUrgent ? std::min(o->mostUrgent, p) : std::max(o->mostUrgent, p);
  }
  int32_t rc = OutBufAppend(wd, &command, 1);
  if (rc != 0) {
    AE_TRACE("WD", "ERROR: From OutBufAppend, appending usType: %d.", int(command));
    return rc;
  }
  rc = OutBufAppend(wd, params, length);
  if (rc != 0) AE_TRACE("WD", "ERROR: From OutBufAppend, appending data with length: %u. rc: %d.", unsigned(length), int(rc));
  return rc;
}

int32_t AppendVdHeader(WdData* wd, uint16_t channel, uint16_t dataLength) {
  if (dataLength == 0) return CLIENT_ERROR;
  WdOutput* o = wd->out;
  if (o->prioritiesInUse && channel < 32) {
    uint16_t p = o->sessionPriority[channel];
    o->mostUrgent = o->mostUrgent == 0xFFFF ? p : o->lowerIsUrgent ? std::min(o->mostUrgent, p) : std::max(o->mostUrgent, p);
  }
  uint32_t n = uint32_t(dataLength) + 1;
  uint8_t ch = uint8_t(channel);
  if (n == 2) {
    uint8_t h[2] = {0x2F, ch};
    return OutBufAppend(wd, h, 2);
  }
  if (n < 256) {
    uint8_t h[3] = {0x30, uint8_t(n), ch};
    return OutBufAppend(wd, h, 3);
  }
  uint8_t h[4] = {0x31, uint8_t(n), uint8_t(n >> 8), ch};
  return OutBufAppend(wd, h, 4);
}

int32_t WdSendPacket(WdData* wd, uint8_t command, const uint8_t* params, uint16_t length) {
  int32_t rc = OutBufReserveBody(wd, uint16_t(length + 3));
  if (rc != 0) return rc;
  int32_t arc = AppendRXPPacket(wd, command, params, length);
  int32_t wrc = OutBufWrite(wd);
  return arc ? arc : wrc;
}

int32_t WdSendDetectString(WdData* wd) {
  OutBuf* b = nullptr;
  if (OutBufAlloc(wd, &b) != 0) return 0;
  if (b->MaxByteCount < sizeof kRxpDetect) {
    OutBufFree(wd, b);
    return CLIENT_ERROR_BUFFER_TOO_SMALL;
  }
  std::memcpy(b->pBuffer, kRxpDetect, sizeof kRxpDetect);
  b->ByteCount = sizeof kRxpDetect;
  b->Flags |= kOutBufRaw;
  uint16_t size = sizeof(OutBuf*);
  return WdCallPd(wd, kPdProcWrite, &b, &size);
}

namespace {

// Keystrokes routed to a channel driver: {u16 kind, u16 length, bytes} as its
// set class 34, once per repeat. Scan codes (mode 0) are kind 2.
int32_t routeKeys(WdData* wd, uint16_t channel, const uint8_t* bytes, uint16_t length, uint16_t repeat) {
  uint16_t mode = wd->emul->keyboardMode;
  std::vector<uint8_t> record(4 + size_t(length));
  base::storeLe16(record.data(), mode == 3 ? 1 : mode == 1 ? 0 : 2);
  base::storeLe16(record.data() + 2, length);
  std::memcpy(record.data() + 4, bytes, length);
  int32_t rc = 0;
  for (uint16_t r = 0; r < repeat; ++r) {
    VdInformation info{34, record.data(), uint32_t(record.size()), 0};
    uint16_t size = kVdSetBlockLength;
    rc = WdCallVd(wd, channel, kWdSetInformation, &info, &size);
  }
  return rc;
}

void encodeRect(std::vector<uint8_t>& out, const WdRect& r, bool wide) {
  if (wide) {
    for (int16_t v : {r.left, r.top, r.right, r.bottom}) {
      out.push_back(uint8_t(v));
      out.push_back(uint8_t(uint16_t(v) >> 8));
    }
    return;
  }
  uint16_t l = uint16_t(r.left), t = uint16_t(r.top), rt = uint16_t(r.right), b = uint16_t(r.bottom);
  out.push_back(uint8_t(l & 0xFF));
  out.push_back(uint8_t(((l >> 8) & 0xF) | ((t << 4) & 0xF0)));
  out.push_back(uint8_t((t >> 4) & 0xFF));
  out.push_back(uint8_t(rt & 0xFF));
  out.push_back(uint8_t(((rt >> 8) & 0xF) | ((b << 4) & 0xF0)));
  out.push_back(uint8_t((b >> 4) & 0xFF));
}

}  // namespace

int32_t WdSendRedraw(WdData* wd, uint32_t time) {
  WdInfoState* s = Wd_info();
  RxpEmulState* e = wd->emul;
  if (s->redraw.empty()) {
    e->state &= ~uint32_t(EMS_REDRAW);
    return CLIENT_STATUS_NO_DATA;
  }
  if (s->lastRedrawTime && time - s->lastRedrawTime < 100) return CLIENT_STATUS_NO_DATA;
  bool wide = wd->hostRedrawFlags & 0x1;
  bool several = wd->hostRedrawFlags & 0x2;
  size_t each = wide ? 8 : 6;
  std::vector<uint8_t> body(2, 0);
  if (several && 2 + s->redraw.size() * each <= 600) {
    for (const WdRect& r : s->redraw) encodeRect(body, r, wide);
  } else {
    WdRect box = s->redraw.front();
    for (const WdRect& r : s->redraw) {
      box.left = std::min(box.left, r.left);
      box.top = std::min(box.top, r.top);
      box.right = std::max(box.right, r.right);
      box.bottom = std::max(box.bottom, r.bottom);
    }
    encodeRect(body, box, wide);
  }
  base::storeLe16(body.data(), uint16_t(body.size() - 2));
  int32_t rc = WdSendPacket(wd, wide ? 0x40 : 0x06, body.data(), uint16_t(body.size()));
  if (rc != 0) return rc;
  s->redraw.clear();
  s->lastRedrawTime = time ? time : 1;
  e->state &= ~uint32_t(EMS_REDRAW);
  return 0;
}

int32_t KbdWrite(WdData* wd, const uint8_t* bytes, uint16_t length, uint16_t repeat) {
  RxpEmulState* e = wd->emul;
  WdOutput* o = wd->out;
  if (bytes && length && e->keyboardTimer) {
    bool release = e->keyboardMode == 3 ? (bytes[0] & 0x1) : (bytes[0] & 0x80);
    uint32_t delay = release ? e->keyboardTimer * 6u : e->keyboardTimer * 3u / 5u;
    uint32_t now = Time_getMilliseconds();
    if (!o->kbdHoldDuration || now + delay < o->kbdHoldStart + o->kbdHoldDuration) {
      o->kbdHoldStart = now;
      o->kbdHoldDuration = delay;
    }
  }
  WdInfoState* info = Wd_info();
  if (bytes && info->keyboardChannel != kWdCommandStream) return routeKeys(wd, info->keyboardTarget, bytes, length, repeat);
  uint32_t total = e->kbdQueue.size() + uint32_t(length) * repeat;
  if (total == 0) return 0;
  // A due channel-monitor ping rides behind the keystrokes.
  uint16_t ping = PingQueueLength(wd);
  if (ping) ping = uint16_t(ping + 1);
  if (total + 12 + ping > 0xFFFF) return CLIENT_ERROR;
  int32_t rc = OutBufSpecialReserve(wd, uint16_t(total + 12 + ping), 2000);
  if (rc != 0) {
    if (rc == kWdNoOutBuf && bytes && length) {
      for (uint16_t r = 0; r < repeat; ++r) e->kbdQueue.insert(e->kbdQueue.end(), bytes, bytes + length);
    }
    return 0;
  }
  if (e->keyboardMode == 3) {
    uint8_t h[3] = {0x3C, uint8_t(total), uint8_t(total >> 8)};
    rc = OutBufAppend(wd, h, 3);
  } else if (e->keyboardMode == 0) {
    if (total == 1) {
      uint8_t h = 0x0A;
      rc = OutBufAppend(wd, &h, 1);
    } else {
      uint8_t h[2] = {0x0B, uint8_t(total)};
      rc = OutBufAppend(wd, h, 2);
    }
  }
  if (rc == 0 && !e->kbdQueue.empty()) rc = OutBufAppend(wd, e->kbdQueue.data(), uint16_t(e->kbdQueue.size()));
  e->kbdQueue.clear();
  for (uint16_t r = 0; rc == 0 && bytes && r < repeat; ++r) rc = OutBufAppend(wd, bytes, length);
  if (rc == 0 && ping) {
    rc = AppendQueuedPing(wd);
    o->kbdHoldDuration = 0;  // the ping measures the round trip; the keys need no hold
  }
  FinalizeCurrentVirtualWrite(wd);
  if (rc != 0) {
    OutBufWrite(wd);
    return rc;
  }
  return 0;
}
