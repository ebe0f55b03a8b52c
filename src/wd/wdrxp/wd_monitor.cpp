// The channel monitor: pings to the host and answers to the host's pings
// (command 0x3F), the smoothed round trip, and the zero-latency aids that
// the measured latency switches on and off.

#include <cstdlib>
#include <cstring>

#include "base/bytes.h"
#include "graphics/graph.h"
#include "graphics/screen.h"
#include "runtime/driver/engine_calls.h"
#include "runtime/driver/status.h"
#include "runtime/event_source.h"
#include "runtime/log/trace.h"
#include "runtime/time.h"
#include "wd/wdrxp/wd.h"

namespace {

constexpr uint8_t kMonitorCommand = 0x3F;
constexpr uint8_t kPing = 1, kPingReply = 2, kParameters = 3;
constexpr uint16_t kPingBody = 10;
constexpr uint32_t kTextEchoZeroLatency = 25;

// The low-latency case of a click may ping only its first nine times per process.
std::atomic<uint32_t> gLowLatencyPings{0};

void freeList(PingRequest*& list) {
  while (list) {
    PingRequest* next = list->link;
    std::free(list);
    list = next;
  }
}

void appendTo(PingRequest*& list, PingRequest* r) {
  r->link = nullptr;
  PingRequest** at = &list;
  while (*at) at = &(*at)->link;
  *at = r;
}

bool queuePing(ChannelMonitorState* cm, uint32_t value, void* context,
               void (*callback)(void*, PingRequest*, uint32_t)) {
  auto* r = static_cast<PingRequest*>(std::calloc(1, sizeof(PingRequest)));
  if (!r) return false;
  r->value = value;
  r->context = context;
  r->callback = callback;
  appendTo(cm->queue, r);
  return true;
}

void setCursor(WdData* wd, uint32_t cursor) {
  WdInformation info{50, &cursor, 4, 0};
  uint16_t size = kWdInfoBlockLength;
  WdSetInformation(wd, &info, &size);
}

void restoreNormalCursor(WdData* wd) {
  ChannelMonitorState* cm = wd->monitor;
  if (!cm->busyCursorShown) return;
  cm->busyCursorShown = false;
  setCursor(wd, cm->normalCursor);
}

void PingDoneCallback(void* context, PingRequest*, uint32_t) {
  auto* wd = static_cast<WdData*>(context);
  ChannelMonitorState* cm = wd->monitor;
  if (!cm || cm->busyPings == 0) return;
  if (cm->busyPings-- == 1) restoreNormalCursor(wd);
}

void queueBusyPing(WdData* wd) {
  ChannelMonitorState* cm = wd->monitor;
  if (!cm->negotiated || !cm->finalReceived) return;
  if (queuePing(cm, 0, wd, &PingDoneCallback)) cm->busyPings++;
}

// The busy cursor is made once per process, on the session's screen context.
std::atomic<uint32_t> gBusyCursor{0};  // the cursor value of class 50; 0 none yet

// A 32 x 32 hourglass: AND mask (0 where the picture is) and XOR picture.
void busyCursorImage(uint8_t andMask[128], uint8_t xorMask[128]) {
  for (int y = 0; y < 32; ++y) {
    // Glass narrowing to the middle row and widening again, inside a frame.
    int half = y < 16 ? 13 - (y * 12) / 15 : 1 + ((y - 16) * 12) / 15;
    if (y < 2 || y > 29) half = 14;
    uint32_t row = 0, line = 0;
    for (int x = 2; x < 30; ++x) {
      int dx = x < 16 ? 15 - x : x - 16;
      if (dx > half) continue;
      row |= 0x80000000u >> x;
      bool edge = dx == half || y < 2 || y > 29;
      bool sand = (y > 4 && y < 12 && dx < half - 1) || (y > 22 && y < 29 && dx < half - 1) || (y >= 12 && y <= 22 && dx == 0);
      if (!(edge || sand)) line |= 0x80000000u >> x;  // white inside, black edge and sand
    }
    base::storeBe32(andMask + 4 * y, ~row);
    base::storeBe32(xorMask + 4 * y, line);
  }
}

uint32_t makeBusyCursor(WdData* wd) {
  if (uint32_t c = gBusyCursor.load()) return c;
  void* gdc = nullptr;
  if (!wd->statusContext ||
      Eng_calls().queryInformation(wd->statusContext, 28, &gdc, sizeof gdc) != 0 || !gdc)
    return 0;
  uint8_t andMask[128], xorMask[128];
  busyCursorImage(andMask, xorMask);
  GBitmapInfo info{32, 32, 1, nullptr};
  HGCURSOR handle = nullptr;
  if (Cursor_create(15, 15, andMask, &info, xorMask, &info, 1, static_cast<HGDC>(gdc), &handle) != kGraphOk || !handle)
    return 0;
  uint32_t value = *handle + 1;  // cursor values count cache slots from 1
  Cursor_destroy(&handle);       // the cache slot keeps the shape
  gBusyCursor = value;
  return value;
}

void showBusyCursor(WdData* wd) {
  ChannelMonitorState* cm = wd->monitor;
  if (!cm->busyCursor) cm->busyCursor = makeBusyCursor(wd);
  if (!cm->busyCursor || cm->busyCursorShown) return;
  WdInfoState* info = Wd_info();
  cm->normalCursor = info ? info->cursor : 0;
  setCursor(wd, cm->busyCursor);
  cm->busyCursorShown = true;
}

}  // namespace

int32_t ChannelMonitorOpen(WdData* wd) {
  ChannelMonitorState* cm = wd->monitor;
  *cm = ChannelMonitorState{};
  cm->keyboardMode = uint32_t(Eng_calls().getProfileInt("Server", "ZLKeyboardMode", 1));
  cm->mouseMode = uint32_t(Eng_calls().getProfileInt("Server", "ZLMouseMode", 2));
  cm->lowLimit = uint32_t(Eng_calls().getProfileInt("Server", "ZLAutoLowLimit", 150));
  cm->highLimit = uint32_t(Eng_calls().getProfileInt("Server", "ZLAutoHiLimit", 250));
  cm->interval = cm->defaultInterval = uint16_t(Eng_calls().getProfileInt("Server", "ChannelMonitorDelay", 20));
  uint32_t period = (cm->interval ? cm->interval : 1) * 1000u;
  if (Tmr_create(1, period, wd, &ChannelMonitorTimer, &cm->timer) != 0) cm->timer = nullptr;
  if (cm->timer) Tmr_setEnabled(cm->timer, 0);
  return 0;
}

void ChannelMonitorClose(WdData* wd) {
  ChannelMonitorState* cm = wd->monitor;
  cm->negotiated = 0;
  if (cm->timer) {
    Tmr_setEnabled(cm->timer, 0);
    Tmr_destroy(&cm->timer);
  }
  freeList(cm->outstanding);
  freeList(cm->queue);
}

void ConstructChannelMonitorCapability(WdData* wd, uint8_t block[16]) {
  ChannelMonitorState* cm = wd->monitor;
  base::storeLe16(block, 16);
  base::storeLe16(block + 2, 6);
  base::storeLe16(block + 4, 1);
  base::storeLe16(block + 6, cm->defaultInterval);
  base::storeLe32(block + 8, cm->defaultInterval ? 2 : 0);
  base::storeLe16(block + 12, uint16_t(cm->highLimit));
  base::storeLe16(block + 14, uint16_t(cm->lowLimit));
}

void RxpCMSetCapsFinal(WdData* wd, const uint8_t* block, uint16_t length) {
  ChannelMonitorState* cm = wd->monitor;
  if (!cm || length < 16) {
    AE_TRACE("WD", "RxpCMSetCapsFinal: block of %u bytes ignored", unsigned(length));
    return;
  }
  cm->negotiated = cm->finalReceived = 1;
  cm->version = block[4];
  cm->interval = cm->defaultInterval = base::loadLe16(block + 6);
  uint32_t flags = base::loadLe32(block + 8);
  cm->enabled = (flags & 0x2) ? 1 : 0;
  cm->busyCursorAllowed = (flags & 0x4) ? 1 : 0;
  cm->highLimit = base::loadLe16(block + 12);
  cm->lowLimit = base::loadLe16(block + 14);
  AE_TRACE("WD", "upperlimit = %d,lowerlimit=%d", int(cm->highLimit), int(cm->lowLimit));
  if (cm->timer) {
    // An interval of 0 would make the timer fire on every pass.
    Tmr_setPeriod(cm->timer, (cm->interval ? cm->interval : 1) * 1000u);
    Tmr_setEnabled(cm->timer, cm->enabled ? 1 : 0);
  }
}

void ChannelMonitorTimer(void* d, EngineTimer*) {
  auto* wd = static_cast<WdData*>(d);
  ChannelMonitorState* cm = wd->monitor;
  if (!cm || !cm->enabled || cm->pingPending) return;
  if (cm->negotiated) queuePing(cm, 0, nullptr, nullptr);
  cm->pingPending = 1;
}

int32_t AddPingListener(WdData* wd, const PingListenerRecord* record) {
  ChannelMonitorState* cm = wd->monitor;
  if (!cm || !record || !cm->negotiated) return CLIENT_ERROR;
  return queuePing(cm, record->value, record->context, record->callback) ? 0 : CLIENT_ERROR;
}

uint16_t PingQueueLength(WdData* wd) {
  ChannelMonitorState* cm = wd->monitor;
  return cm && cm->negotiated && cm->queue ? kPingBody : 0;
}

uint16_t BuildPingRequest(WdData* wd, uint8_t out[10]) {
  ChannelMonitorState* cm = wd->monitor;
  if (!cm || !cm->negotiated || !cm->queue) return 0;
  out[0] = 9;
  out[1] = kPing;
  base::storeLe32(out + 2, cm->lastRoundTrip);
  base::storeLe32(out + 6, cm->smoothed / 8);
  PingRequest* r = cm->queue;
  cm->queue = r->link;
  r->sendTime = Time_getMilliseconds();
  cm->pingPending = 0;
  appendTo(cm->outstanding, r);
  return kPingBody;
}

int32_t AppendQueuedPing(WdData* wd) {
  uint8_t body[kPingBody];
  if (!BuildPingRequest(wd, body)) return 0;
  return AppendRXPPacket(wd, kMonitorCommand, body, kPingBody);
}

void PingResponse(WdData* wd) {
  ChannelMonitorState* cm = wd->monitor;
  PingRequest* r = cm->outstanding;
  if (!r) {
    AE_TRACE("WD", "RxpChannelMonitor: reply without an outstanding ping");
    return;
  }
  cm->outstanding = r->link;
  uint32_t rtt = Time_getMilliseconds() - r->sendTime;
  cm->lastRoundTrip = rtt;
  int32_t s = int32_t(cm->smoothed), d = int32_t(cm->deviation);
  int32_t e = int32_t(rtt) - s / 8;
  s += e;
  d = (e < 0 ? -e : e) + d - (d >> 2);
  cm->smoothed = uint32_t(s);
  cm->deviation = uint32_t(d);
  AE_TRACE("WD", "PingResponse: round trip %u, smoothed %u, deviation %u", unsigned(rtt), unsigned(s), unsigned(d));
  if (r->callback) r->callback(r->context, r, rtt);
  std::free(r);
}

int32_t RxpChannelMonitor(WdData* wd, const uint8_t* data, uint16_t length) {
  ChannelMonitorState* cm = wd->monitor;
  if (!cm || !data || length == 0) return 0;
  switch (data[0]) {
    case kPing:
      if (length >= 9) {
        cm->repliesOwed++;
        Wnd_noteHostPing();
      } else {
        AE_TRACE("WD", "RxpChannelMonitor: ping of %u bytes ignored", unsigned(length));
      }
      break;
    case kPingReply:
      PingResponse(wd);
      break;
    case kParameters: {
      if (length < 5) break;
      uint16_t interval = base::loadLe16(data + 1);
      uint16_t flags = base::loadLe16(data + 3);
      cm->enabled = (flags & 0x2) ? 1 : 0;
      if (interval == 0) interval = cm->defaultInterval ? cm->defaultInterval : 1;
      cm->interval = interval;
      if (cm->timer) {
        Tmr_setPeriod(cm->timer, interval * 1000u);
        Tmr_setEnabled(cm->timer, cm->enabled && cm->negotiated ? 1 : 0);
      }
      break;
    }
    default:
      break;
  }
  return 0;
}

int32_t SendQueuedPings(WdData* wd) {
  bool appended = false;
  while (PingQueueLength(wd) && OutBufReserveBody(wd, 11) == 0) {
    int32_t rc = AppendQueuedPing(wd);
    FinalizeCurrentVirtualWrite(wd);
    if (rc != 0) break;
    appended = true;
  }
  if (!appended) return 0;
  int32_t rc = OutBufWrite(wd);
  if (rc != 0) rc = OutBufWrite(wd);
  return rc;
}

int32_t ChannelMonitorPoll(WdData* wd) {
  ChannelMonitorState* cm = wd->monitor;
  if (!cm || !cm->negotiated) return 0;
  if (cm->repliesOwed && OutBufReserveBody(wd, 3) == 0) {
    const uint8_t reply[3] = {kMonitorCommand, 0x01, kPingReply};
    if (OutBufAppend(wd, reply, 3) == 0) {
      int32_t rc = OutBufWrite(wd);
      if (rc != 0) rc = OutBufWrite(wd);
      if (rc == 0) cm->repliesOwed--;
    } else {
      FinalizeCurrentVirtualWrite(wd);
    }
  }
  // A reply or ping that found no room goes on the next tick.
  if (cm->repliesOwed) Thrd_pollDueIn(1);
  for (PingRequest* r = cm->queue; r; r = r->link)
    if (r->value) {
      int32_t rc = SendQueuedPings(wd);
      for (PingRequest* q = cm->queue; q; q = q->link)
        if (q->value) {
          Thrd_pollDueIn(1);
          break;
        }
      return rc;
    }
  return 0;
}

int32_t QueryChannelMonitor(WdData* wd, uint8_t* buffer, uint16_t length, uint16_t* sizeWord) {
  ChannelMonitorState* cm = wd->monitor;
  if (!sizeWord) return CLIENT_ERROR_BAD_PARAMETER;
  if (length < 2 || !buffer) {
    *sizeWord = 0;
    return CLIENT_ERROR_BAD_PARAMETER;
  }
  if (length < 28) {
    base::storeLe16(buffer, 28);
    return CLIENT_ERROR_BUFFER_TOO_SMALL;
  }
  const uint32_t values[7] = {cm ? cm->negotiated : 0,   cm ? cm->version : 0u,       cm ? cm->finalReceived : 0,
                              cm ? cm->enabled : 0,      cm ? cm->interval : 0u,      cm ? cm->lastRoundTrip : 0,
                              cm ? cm->smoothed / 8 : 0};
  for (int i = 0; i < 7; ++i) base::storeLe32(buffer + 4 * i, values[i]);
  *sizeWord = 28;
  return 0;
}

void SetZeroLatencyKeyboard(WdData* wd, bool on) {
  uint16_t channel = wd->emul ? wd->emul->textEchoChannel : 0xFFFF;
  if (channel == 0xFFFF) return;
  uint32_t value = on ? 1 : 0;
  VdInformation info{kTextEchoZeroLatency, &value, 4, 0};
  uint16_t size = kVdSetBlockLength;
  WdCallVd(wd, channel, kWdSetInformation, &info, &size);
}

void icmCheckLatencyAndSendPing(WdData* wd, const uint8_t* records, uint16_t count) {
  ChannelMonitorState* cm = wd->monitor;
  if (!cm || !records) return;
  bool click = false;
  for (uint16_t i = 0; i < count && !click; ++i) click = records[i * kMouseRecordSize + 4] & (0x02 | 0x08 | 0x20);
  if (!click || !cm->negotiated || !cm->finalReceived) return;
  bool ping = false;
  if (cm->mouseMode == 1 && cm->keyboardMode == 1) {
    queueBusyPing(wd);
  } else if (cm->mouseMode == 0 && cm->keyboardMode == 0) {
  } else {
    uint32_t latency = cm->lastRoundTrip;
    if (latency > cm->highLimit) {
      if (cm->mouseMode == 2) cm->zlMouse = 1;
      if (cm->keyboardMode == 2) {
        cm->zlKeyboard = 1;
        SetZeroLatencyKeyboard(wd, true);
      }
      ping = true;
    } else if (latency <= cm->lowLimit) {
      uint32_t n = gLowLatencyPings.fetch_add(1);
      if (cm->mouseMode == 2) {
        restoreNormalCursor(wd);
        cm->zlMouse = 0;
      }
      if (cm->keyboardMode == 2) {
        cm->zlKeyboard = 0;
        SetZeroLatencyKeyboard(wd, false);
      }
      ping = n < 9 || cm->mouseMode == 1;
    } else {
      ping = cm->mouseMode == 1;
    }
    if (ping) {
      if (cm->mouseMode == 1 || cm->mouseMode == 2) queueBusyPing(wd);
      else if (cm->keyboardMode == 2 && cm->negotiated) queuePing(cm, 0, nullptr, nullptr);
      AE_TRACE("WD", "WD: icmCheckLatencyAndSendPing: Exiting");
    }
  }
  if ((cm->mouseMode == 1 || (cm->mouseMode == 2 && cm->zlMouse)) && cm->busyCursorAllowed) showBusyCursor(wd);
}
