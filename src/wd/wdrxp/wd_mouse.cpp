// Mouse input: records from the user interface become RXP mouse commands
// (classic 5-byte or extended 8-byte records), coalesced by two timers when
// "MouseTimer" is set, kept in a backlog while no output room is free, with
// a queued channel-monitor ping riding behind each command. Also the host's
// pointer-position and mouse-attribute commands.

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "runtime/driver/engine_calls.h"
#include "runtime/driver/status.h"
#include "runtime/log/trace.h"
#include "wd/wdrxp/wd.h"

namespace {

std::atomic<bool> gExtendedAllowed{false};

constexpr uint32_t kSeamlessPointer = 24;
constexpr uint32_t kEnginePointer = 34;

uint8_t flagsOf(const uint8_t* r) { return r[4]; }
uint8_t typeOf(const uint8_t* r) { return r[5]; }

bool isMovement(const uint8_t* r) { return typeOf(r) == 0 && flagsOf(r) == 0x01; }
bool isRelease(const uint8_t* r) {
  return typeOf(r) == 1 ? (flagsOf(r) & (0x04 | 0x10)) : (flagsOf(r) & (0x04 | 0x10 | 0x40));
}
bool isPress(const uint8_t* r) {
  return typeOf(r) == 1 ? (flagsOf(r) & (0x08 | 0x02)) : (flagsOf(r) & (0x02 | 0x08 | 0x20));
}

const uint8_t* rec(const uint8_t* records, uint32_t i) { return records + size_t(i) * kMouseRecordSize; }

// Runs of one type, starting with classic and alternating; each is one command.
int32_t sendRuns(WdData* wd, const uint8_t* records, uint16_t count, bool queueOnBusy, uint16_t* sent) {
  bool classic = true;
  uint16_t done = 0;
  int empty = 0;
  while (done < count) {
    uint16_t n = GetNextDataCount(rec(records, done), uint16_t(count - done), classic);
    if (n == 0 && ++empty >= 2) {
      AE_TRACE("WD", "Mouse record of unknown type %d dropped with the rest of its batch", int(typeOf(rec(records, done))));
      done = count;
      break;
    }
    if (n) empty = 0;
    int32_t rc = MouDirectWriteOld(wd, rec(records, done), n, queueOnBusy, classic);
    if (rc != 0) {
      if (sent) *sent = done;
      return rc;
    }
    done = uint16_t(done + n);
    classic = !classic;
  }
  if (sent) *sent = done;
  return 0;
}

void startTimer(WdData* wd, TimerHandle t, uint32_t flag) {
  if (!t) return;
  Tmr_setEnabled(t, 1);
  wd->emul->state |= flag;
}

void stopTimer(WdData* wd, TimerHandle t, uint32_t flag) {
  if (t) Tmr_setEnabled(t, 0);
  wd->emul->state &= ~flag;
}

// How many records of one command fit one reservation of the command stream.
uint16_t recordsPerCommand(WdData* wd, bool classic) {
  uint32_t room = wd->out && wd->out->maxVwSize ? wd->out->maxVwSize : 2048;
  uint32_t fixed = 3 + 11;
  uint32_t n = room > fixed ? (room - fixed) / (classic ? 5 : 8) : 1;
  return uint16_t(std::clamp<uint32_t>(n, 1, 0xFFFF / 8));
}

int32_t writeOneCommand(WdData* wd, const uint8_t* records, uint16_t count, bool queueOnBusy, bool classic) {
  uint16_t p = PingQueueLength(wd);
  if (p) p = uint16_t(p + 1);
  uint32_t L = uint32_t(count) * (classic ? 5 : 8);
  int32_t rc = OutBufReserveBody(wd, uint16_t(L + 3 + p));
  if (rc == kWdNoOutBuf) {
    if (queueOnBusy) return MouseQueueAppend(wd->emul, records, uint32_t(count) * kMouseRecordSize);
    return kWdNoOutBuf;
  }
  if (rc != 0) {
    AE_TRACE("WD", "MouDirectWriteOld: reservation failed (%d), run dropped", int(rc));
    return 0;
  }
  std::vector<uint8_t> cmd;
  cmd.reserve(L + 3);
  if (classic) {
    if (count == 1) {
      cmd.push_back(0x0D);
    } else if (L <= 255) {
      cmd = {0x0E, uint8_t(L)};
    } else {
      cmd = {0x0F, uint8_t(L), uint8_t(L >> 8)};
    }
  } else if (L <= 255) {
    cmd = {0x3D, uint8_t(L)};
  } else {
    cmd = {0x3E, uint8_t(L), uint8_t(count / 32)};
  }
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* r = rec(records, i);
    if (!classic) cmd.push_back(0x08);
    cmd.insert(cmd.end(), r, r + 4);  // x, y
    cmd.push_back(flagsOf(r));
    if (!classic) cmd.insert(cmd.end(), r + 6, r + 8);  // extra
  }
  AE_TRACE("WD", "Mouse packet size = %d", int(cmd.size()));
  rc = OutBufAppend(wd, cmd.data(), uint16_t(cmd.size()));
  if (rc == 0) rc = AppendQueuedPing(wd);
  if (rc != 0) {
    OutBufWrite(wd);
    return rc;
  }
  rc = OutBufWrite(wd);
  if (rc != 0) OutBufWrite(wd);
  return rc;
}

}  // namespace

bool Wd_extendedMouseAllowed() { return gExtendedAllowed.load(); }
void Wd_setExtendedMouseAllowed(bool allowed) {
  if (allowed) gExtendedAllowed = true;
}

void MouseOpen(WdData* wd) {
  RxpEmulState* e = wd->emul;
  e->mouseBacklog.clear();
  e->moveTicks = 0;
  e->mouseMoveTimer = e->mouseClickTimer = nullptr;
  uint32_t period = uint32_t(Eng_calls().getProfileInt("RIVorovu", "MouseTimer", 0));
  if (!period) return;
  e->state |= EMS_MOUSE_COALESCE;
  if (Tmr_create(1, period, wd, &MouseMoveTimer, &e->mouseMoveTimer) == 0) Tmr_setEnabled(e->mouseMoveTimer, 0);
  else e->mouseMoveTimer = nullptr;
  if (Tmr_create(1, std::min<uint32_t>(period, 50), wd, &MouseClickTimer, &e->mouseClickTimer) == 0)
    Tmr_setEnabled(e->mouseClickTimer, 0);
  else e->mouseClickTimer = nullptr;
}

void MouseClose(WdData* wd) {
  RxpEmulState* e = wd->emul;
  if (!e) return;
  for (TimerHandle* t : {&e->mouseMoveTimer, &e->mouseClickTimer}) {
    if (!*t) continue;
    Tmr_setEnabled(*t, 0);
    Tmr_destroy(t);
  }
  e->state &= ~uint32_t(EMS_MOUSE_MOVE_TIMER | EMS_MOUSE_MOVE_SAVED | EMS_MOUSE_CLICK_TIMER);
  e->mouseBacklog.clear();
  e->mouseBacklog.shrink_to_fit();
}

int32_t WdMouseInfo(WdData* wd, const WdMouseRecord* record) {
  if (!record || !record->records || !record->count) return 0;
  if (!(wd->flags & WDF_MOUSE) || !(wd->flags & WDF_CONNECTED) || !wd->emul) return 0;
  auto* records = static_cast<const uint8_t*>(record->records);
  icmCheckLatencyAndSendPing(wd, records, record->count);
  return MouseInput(wd, records, record->count);
}

uint16_t GetNextDataCount(const uint8_t* records, uint16_t count, bool classic) {
  uint8_t want = classic ? 0 : 1;
  uint16_t n = 0;
  while (n < count && typeOf(rec(records, n)) == want) ++n;
  if (n < count) AE_TRACE("WD", "Type is %d", int(typeOf(rec(records, n))));
  return n;
}

int32_t MouseQueueAppend(RxpEmulState* e, const uint8_t* bytes, uint32_t length) {
  if (!length) return 0;
  if (e->mouseBacklog.size() + length > 0xFFFF) {
    AE_TRACE("WD", "MouseQueueAppend: backlog full, %u bytes dropped", unsigned(length));
    return CLIENT_ERROR_NO_MEMORY;
  }
  try {
    if (e->mouseBacklog.capacity() == 0) e->mouseBacklog.reserve(64);
    if (e->mouseBacklog.size() + length > e->mouseBacklog.capacity())
      e->mouseBacklog.reserve(e->mouseBacklog.capacity() + length + 64);
    e->mouseBacklog.insert(e->mouseBacklog.end(), bytes, bytes + length);
  } catch (const std::bad_alloc&) {
    return CLIENT_ERROR_NO_MEMORY;
  }
  return 0;
}

int32_t MouDirectWriteOld(WdData* wd, const uint8_t* records, uint16_t count, bool queueOnBusy, bool classic) {
  // A channel driver that took the input over gets the records as they are.
  if (WdInfoState* info = Wd_info(); info && info->keyboardChannel != kWdCommandStream) {
    VdInformation vi{33, const_cast<uint8_t*>(records), uint32_t(count) * kMouseRecordSize, 0};
    uint16_t size = kVdSetBlockLength;
    return WdCallVd(wd, info->keyboardChannel, kWdSetInformation, &vi, &size);
  }
  if (count == 0) return 0;
  if (!classic && !Wd_extendedMouseAllowed()) {
    AE_TRACE("WD", "MouDirectWriteOld: extended records not allowed by the host, %u dropped", unsigned(count));
    return 0;
  }
  uint16_t per = recordsPerCommand(wd, classic);
  for (uint16_t done = 0; done < count;) {
    uint16_t n = std::min<uint16_t>(per, uint16_t(count - done));
    int32_t rc = writeOneCommand(wd, rec(records, done), n, queueOnBusy, classic);
    if (rc != 0) {
      // The rest follows the part that went to the backlog, in order.
      if (queueOnBusy && rc == kWdNoOutBuf) rc = MouseQueueAppend(wd->emul, rec(records, done + n), uint32_t(count - done - n) * 8);
      return rc;
    }
    done = uint16_t(done + n);
  }
  return 0;
}

int32_t SendMouseRecords(WdData* wd, const uint8_t* records, uint16_t count) {
  RxpEmulState* e = wd->emul;
  if (!e->mouseBacklog.empty()) {
    std::vector<uint8_t> backlog;
    backlog.swap(e->mouseBacklog);
    uint16_t total = uint16_t(backlog.size() / kMouseRecordSize);
    uint16_t sent = 0;
    int32_t rc = sendRuns(wd, backlog.data(), total, false, &sent);
    if (rc != 0) {
      // What did not go out stays first, the new records behind it.
      e->mouseBacklog.assign(backlog.begin() + long(sent) * kMouseRecordSize, backlog.end());
      int32_t arc = records && count ? MouseQueueAppend(e, records, uint32_t(count) * kMouseRecordSize) : 0;
      if (rc == kWdNoOutBuf) return arc;
      return rc;
    }
  }
  if (!records || !count) return 0;
  return sendRuns(wd, records, count, true, nullptr);
}

int32_t MouseInput(WdData* wd, const uint8_t* records, uint16_t count) {
  RxpEmulState* e = wd->emul;
  if (!records || count == 0) return SendMouseRecords(wd, nullptr, 0);
  if (!(e->state & EMS_MOUSE_COALESCE)) {
    if (count == 1 && typeOf(records) == 1 && flagsOf(records) == 0x20)
      return MouDirectWriteOld(wd, records, 1, true, false);
    return SendMouseRecords(wd, records, count);
  }
  int e1 = -1, e2 = -1, en = -1, en1 = -1, trailing = -1;
  for (int i = 0; i < count; ++i) {
    const uint8_t* r = rec(records, uint32_t(i));
    if (isMovement(r)) {
      trailing = i;
      continue;
    }
    if (e1 < 0) e1 = i;
    else if (e2 < 0) e2 = i;
    en1 = en;
    en = i;
    trailing = -1;
  }
  if (en >= 0) {
    e->state &= ~uint32_t(EMS_MOUSE_MOVE_SAVED);
    int start = e1;
    if (e->state & EMS_MOUSE_CLICK_TIMER) {
      stopTimer(wd, e->mouseClickTimer, EMS_MOUSE_CLICK_TIMER);
      int32_t rc;
      if (isRelease(rec(records, uint32_t(e1)))) {
        std::memcpy(e->savedPress + 8, rec(records, uint32_t(e1)), 8);
        rc = SendMouseRecords(wd, e->savedPress, 2);
        start = e2;
      } else {
        rc = SendMouseRecords(wd, e->savedPress, 1);
      }
      if (rc != 0) return rc;
    }
    int end = en;
    if (isPress(rec(records, uint32_t(en)))) {
      std::memcpy(e->savedPress, rec(records, uint32_t(en)), 8);
      startTimer(wd, e->mouseClickTimer, EMS_MOUSE_CLICK_TIMER);
      end = en1;
      if (!e->mouseClickTimer) end = en;  // no timer to send it later: it goes now
    }
    if (start >= 0 && end >= start) {
      if (int32_t rc = SendMouseRecords(wd, rec(records, uint32_t(start)), uint16_t(end - start + 1))) return rc;
    }
  }
  if (trailing >= 0) {
    std::memcpy(e->savedMove, rec(records, uint32_t(trailing)), 8);
    e->state |= EMS_MOUSE_MOVE_SAVED;
    if (!(e->state & EMS_MOUSE_MOVE_TIMER)) startTimer(wd, e->mouseMoveTimer, EMS_MOUSE_MOVE_TIMER);
  }
  return 0;
}

void MouseMoveTimer(void* d, EngineTimer*) {
  auto* wd = static_cast<WdData*>(d);
  RxpEmulState* e = wd->emul;
  if (!e) return;
  e->moveTicks++;
  const PacketTimingState* pt = wd->timing;
  bool slow = pt && pt->on && (pt->roundTrip > 600 || pt->outputSpeed < 6000 || pt->inputSpeed < 3000);
  if (slow && (e->moveTicks & 1)) return;
  if (e->state & EMS_MOUSE_MOVE_SAVED) {
    e->state &= ~uint32_t(EMS_MOUSE_MOVE_SAVED);
    MouDirectWriteOld(wd, e->savedMove, 1, true, true);
  } else {
    stopTimer(wd, e->mouseMoveTimer, EMS_MOUSE_MOVE_TIMER);
  }
}

void MouseClickTimer(void* d, EngineTimer*) {
  auto* wd = static_cast<WdData*>(d);
  RxpEmulState* e = wd->emul;
  if (!e || !(e->state & EMS_MOUSE_CLICK_TIMER)) return;
  stopTimer(wd, e->mouseClickTimer, EMS_MOUSE_CLICK_TIMER);
  SendMouseRecords(wd, e->savedPress, 1);
}

int32_t RxpSetMousePosition(WdData* wd, const uint8_t* data, uint16_t length) {
  RxpEmulState* e = wd->emul;
  if (!e || !data || length < 4 || !(e->state & EMS_GRAPHICS)) return 0;
  uint32_t xy[2] = {base::loadLe16(data), base::loadLe16(data + 2)};
  AE_TRACE("WD", "SETMOU_POSITION, x=%u, y=%u", unsigned(xy[0]), unsigned(xy[1]));
  if (e->seamlessChannel != 0xFFFF) {
    VdInformation info{kSeamlessPointer, xy, 8, 0};
    uint16_t size = kVdSetBlockLength;
    if (WdCallVd(wd, e->seamlessChannel, kWdSetInformation, &info, &size) == 0) return 0;
  }
  if (wd->statusContext)
    Eng_calls().setInformation(wd->statusContext, kEnginePointer, xy, sizeof xy);
  return 0;
}

int32_t RxpSetMouseAttribute(WdData* wd, const uint8_t* data, uint16_t length) {
  RxpEmulState* e = wd->emul;
  if (!e || !data || length < 1) return 0;
  AE_TRACE("WD", "SETMOU_ATTR: %u", unsigned(data[0]));
  if (data[0] & 0x1) e->state |= EMS_MOUSE_ATTRIBUTE;
  else e->state &= ~uint32_t(EMS_MOUSE_ATTRIBUTE);
  return 0;
}
