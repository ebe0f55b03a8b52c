// The seamless channel driver: open, poll, information classes, the output
// ring, framing and dispatch of host packets.

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "channels/twi/twi.h"
#include "engine/core/ncs.h"
#include "engine/core/status.h"
#include "runtime/log/trace.h"
#include "runtime/time.h"

namespace {

constexpr int kTraceTwi = 0x80;

TwiChannel gChannel{};

int32_t opsOpen(VdDriverRecord* r, VdOpenBlock* o) { return TwiDriverOpen(r, o); }
int32_t opsClose(VdDriverRecord* r) { return TwiDriverClose(r); }
int32_t opsInfo(VdDriverRecord* r, ModuleInfoRequest* q) { return TwiDriverInfo(r, q); }
int32_t opsPoll(VdDriverRecord* r, void* a, void* b) { return TwiDriverPoll(r, a, b); }
int32_t opsQuery(VdDriverRecord* r, VdInformation* i) { return TwiDriverQueryInformation(r, i); }
int32_t opsSet(VdDriverRecord* r, VdInformation* i) { return TwiDriverSetInformation(r, i); }
const VdDriverOps kTwiOps = {opsOpen, opsClose, opsInfo, opsPoll, opsQuery, opsSet};

void ringPut(uint8_t byte) {
  TwiChannel& c = gChannel;
  uint32_t next = (c.writePos + 1) % kTwiRingSize;
  c.ring[c.writePos] = byte;
  // A byte that would meet the read position is not kept (the queue limit
  // keeps this from happening).
  if (next == c.readPos) return;
  c.writePos = next;
  ++c.queued;
}

uint8_t ringGet() {
  TwiChannel& c = gChannel;
  uint8_t b = c.ring[c.readPos];
  c.readPos = (c.readPos + 1) % kTwiRingSize;
  --c.queued;
  return b;
}

bool ready() { return gChannel.registered && gChannel.context; }

void sendId(uint8_t type, uint32_t id) {
  uint8_t b[4];
  base::storeLe32(b, id);
  TWIAddPacket(type, b, 4);
}

// Set-information commands of classes 20 and 26.
int32_t command(TWIContext* ctx, const uint8_t* req, uint32_t length) {
  if (!req || length < 8) return CLIENT_ERROR_BAD_PARAMETER;
  uint32_t cmd = base::loadLe32(req);
  uint32_t dataLength = base::loadLe32(req + 4);
  // The data must lie inside the request.
  if (dataLength > length - 8) return CLIENT_ERROR_BAD_PARAMETER;
  const uint8_t* data = req + 8;
  switch (cmd) {
    case 10: {
      if (dataLength < 777) return CLIENT_ERROR_BAD_PARAMETER;
      const char* name = reinterpret_cast<const char*>(data);
      return TWI_SendStartApplication(ctx, name, strnlen(name, dataLength), 0);
    }
    case 12: {
      if (dataLength < 4) return CLIENT_ERROR_BAD_PARAMETER;
      uint32_t id = base::loadLe32(data);
      if (!ExtFindWinByHostID(ctx, id)) return CLIENT_ERROR_BAD_PARAMETER;
      sendId(14, id);
      return 0;
    }
    case 13: TWIAddPacket(51, nullptr, 0); return 0;
    case 14:
    case 31:
      TWI_ReportSeamlessRequest(ctx, 0);
      if (!ctx->paused) {
        TWIClose(ctx);
        TWIAddPacket(5, nullptr, 0);
      }
      return 0;
    case 21: {
      if (dataLength < 16) return CLIENT_ERROR_BAD_PARAMETER;
      uint32_t value = base::loadLe32(req + 8);
      uint16_t offset = base::loadLe16(req + 12);
      if (offset == 0 || offset >= dataLength) return CLIENT_ERROR_BAD_PARAMETER;
      const char* name = reinterpret_cast<const char*>(data + offset);
      return TWI_SendStartApplication(ctx, name, strnlen(name, dataLength - offset), value);
    }
    case 30: return 0;
    case 32:
      if (!ctx->paused) return 0;
      if (!ctx->started) return TWI_STATUS_RESUME_NOT_STARTED;
      TWI_ReportSeamlessRequest(ctx, 1);
      SeamlessLoad(&gChannel.context, nullptr, 1);
      return 0;
    case 34: {
      const char* title = reinterpret_cast<const char*>(data);
      size_t n = strnlen(title, dataLength);
      if (n == dataLength) return CLIENT_ERROR_BAD_PARAMETER;
      uint32_t id = TWI_FindWindowByTitle(ctx, title, n);
      if (!id) return CLIENT_ERROR_BAD_PARAMETER;
      sendId(14, id);
      return 0;
    }
    case 35: ctx->clientFlag = 1; return 0;
    case 36: ctx->clientFlag = 0; return 0;
    case 40:
      TWI_ReportSeamlessRequest(ctx, 0);
      if (!ctx->paused) TWIClose(ctx);
      ctx->seamlessEnabled = 0;
      return 0;
    default: return CLIENT_ERROR_BAD_PARAMETER;
  }
}

int32_t queryWindows(TWIContext* ctx, VdInformation* info) {
  auto* b = static_cast<uint8_t*>(info->buffer);
  if (!b || info->length < 4) return CLIENT_ERROR_BAD_PARAMETER;
  uint32_t sub = base::loadLe32(b);
  uint32_t written = 0;
  int failed = 0;
  if (sub == 100) {
    if (info->length < 8) return CLIENT_ERROR_BAD_PARAMETER;
    failed = ExtExportWinList(ctx, b, info->length, &written);
  } else if (sub == 101) {
    if (info->length < 12) return CLIENT_ERROR_BAD_PARAMETER;
    TWIWindow* w = ExtFindWinByHostID(ctx, base::loadLe32(b + 4));
    if (!w) return TWI_STATUS_NO_SUCH_WINDOW;
    failed = ExtExportWinInfo(ctx, w, base::loadLe32(b + 8), b, info->length, &written);
  } else {
    return CLIENT_ERROR_BAD_PARAMETER;
  }
  info->returnedLength = written;
  if (failed) {
    info->returnedLength = 4;
    return CLIENT_ERROR_BUFFER_TOO_SMALL;
  }
  return 0;
}

bool viewReady(TWIContext* ctx) { return ctx->twiMode && !ctx->paused && ctx->started; }

}  // namespace

VdDriverRecord gTwiDriverRecord{};

TwiChannel& Twi_channel() { return gChannel; }

void Twi_resetForTest() {
  if (gChannel.context) SeamlessUnload(&gChannel.context);
  gChannel = TwiChannel{};
}

int32_t TwiVdLoad(DllLink* link, void*) {
  gTwiDriverRecord.ops = &kTwiOps;
  return VdFrameLoad(link, &gTwiDriverRecord);
}

int32_t TwiDriverOpen(VdDriverRecord* record, VdOpenBlock* open) {
  TwiChannel& c = gChannel;
  c.engineHandle = open->engine;
  c.statusProc = open->statusProc;
  c.record = record;
  c.registered = 0;
  VdWriteHookRecord hook{};
  int32_t rc = VdOpenChannel(record, open, kTwiChannelName, TwiDataArrival, &hook);
  c.channel = hook.channel;
  c.channelMask = rc == 0 && hook.channel < 32 ? 1u << hook.channel : 0;
  if (rc == 0) {
    c.wdHandle = hook.wdContext;
    c.queueWrite = hook.queueWrite;
    c.registered = 1;
  } else {
    RXP_TRACE(kTraceTwi, kTraceError, "VDTWI: Could not register to the WD. rc %d", int(rc));
  }
  record->channelMask = c.channelMask;
  return rc;
}

int32_t TwiDriverClose(VdDriverRecord*) {
  SeamlessUnload(&gChannel.context);
  gChannel.registered = 0;
  gChannel.record = nullptr;
  return 0;
}

int32_t TwiDriverInfo(VdDriverRecord*, ModuleInfoRequest* request) {
  uint16_t have = request->length;
  request->length = kVdModuleHeaderSize;
  if (!request->block || have < kVdModuleHeaderSize) return CLIENT_ERROR_BUFFER_TOO_SMALL;
  uint8_t* b = request->block;
  base::storeLe16(b, kVdModuleHeaderSize);
  b[3] = kVdModuleClass;
  b[4] = 1;
  b[5] = 1;
  base::storeLe32(b + 36, gChannel.channelMask);
  base::storeLe16(b + 40, 0);
  return 0;
}

int32_t TwiDriverPoll(VdDriverRecord*, void*, void*) {
  TwiChannel& c = gChannel;
  if (c.pending == 0) c.pending = TwiDrainOutput(c.sendBuffer);
  if (c.pending == 0) return CLIENT_STATUS_NO_DATA;
  if (!c.queueWrite) return CLIENT_ERROR_WD_NOT_LOADED;
  struct {
    uint32_t length;
    const uint8_t* data;
  } section{c.pending, c.sendBuffer};
  int32_t rc = c.queueWrite(c.wdHandle, c.channel, &section, 1, 1);
  if (rc != 0) return rc;
  c.pending = 0;
  return 0;
}

int32_t TwiDriverQueryInformation(VdDriverRecord*, VdInformation* info) {
  auto* b = static_cast<uint8_t*>(info->buffer);
  switch (info->VdInformationClass) {
    case 21:
      if (!ready()) return TWI_STATUS_NOT_READY;
      return queryWindows(gChannel.context, info);
    case 100: {
      static const char kText[] = "Success!";
      if (!b || info->length < sizeof kText) return CLIENT_ERROR_BAD_PARAMETER;
      std::memcpy(b, kText, sizeof kText);
      info->returnedLength = sizeof kText;
      return 0;
    }
    case 200: {
      size_t n = strnlen(gChannel.info, kTwiInfoStringSize - 1) + 1;
      if (!b || info->length < n) return CLIENT_ERROR_BAD_PARAMETER;
      std::memcpy(b, gChannel.info, n);
      info->returnedLength = uint32_t(n);
      return 0;
    }
    default: return 0;
  }
}

int32_t TwiDriverSetInformation(VdDriverRecord*, VdInformation* info) {
  TwiChannel& c = gChannel;
  auto* b = static_cast<const uint8_t*>(info->buffer);
  switch (info->VdInformationClass) {
    case 200: {
      if (!b) return CLIENT_ERROR_BAD_PARAMETER;
      size_t n = strnlen(reinterpret_cast<const char*>(b), info->length);
      if (n >= kTwiInfoStringSize) {
        RXP_TRACE(kTraceTwi, kTraceError, "TwiDriverSetInformation: information string of %u bytes refused",
                  unsigned(n));
        return CLIENT_ERROR_BAD_PARAMETER;
      }
      std::memcpy(c.info, b, n);
      c.info[n] = 0;
      return 0;
    }
    case 8: {
      if (!c.registered) return 0;
      uint32_t twiMode = 0;
      RXPEngQueryInformation(static_cast<RXPEngSession*>(c.engineHandle), 38, &twiMode, sizeof twiMode);
      int sharing = EngGetProfileBool("RIVorovu", "EnableSessionSharingHost", 0);
      if (!sharing) sharing = EngGetProfileBool("RIVorovu", "EnableIPCSessionControl", 0);
      int32_t keyboard = EngGetProfileInt("Server", "ZLKeyboardMode", 1);
      if (twiMode || sharing || keyboard) {
        if (SeamlessLoad(&c.context, info->buffer, int(twiMode)) != 0) return TWI_STATUS_NOT_READY;
      }
      if (sharing && c.context) c.context->sessionSharing = 1;
      if (keyboard && c.context) c.context->keyboardMode = 1;
      return 0;
    }
    default: break;
  }
  if (info->VdInformationClass != 20 && info->VdInformationClass != 26 && info->VdInformationClass != 23 &&
      info->VdInformationClass != 24 && info->VdInformationClass != 28)
    return 0;
  if (!ready()) return TWI_STATUS_NOT_READY;
  TWIContext* ctx = c.context;
  switch (info->VdInformationClass) {
    case 20:
    case 26: return command(ctx, b, info->length);
    case 23:
      if (!b || info->length < 4) return CLIENT_ERROR_BAD_PARAMETER;
      if (!viewReady(ctx)) {
        ctx->setInfo23Value = 0;
        return CLIENT_ERROR;
      }
      ctx->setInfo23Value = base::loadLe32(b);
      return 0;
    case 24: {
      if (!b || info->length < 8) return CLIENT_ERROR_BAD_PARAMETER;
      if (!viewReady(ctx)) return CLIENT_ERROR;
      // Scaled to the work area for the platform, which does nothing with it here.
      int64_t x = int32_t(base::loadLe32(b)), y = int32_t(base::loadLe32(b + 4));
      [[maybe_unused]] int32_t sx = int32_t(x * (ctx->workArea[2] - ctx->workArea[0]) / 65536);
      [[maybe_unused]] int32_t sy = int32_t((ctx->workArea[3] - ctx->workArea[1]) * y / 65536);
      return 0;
    }
    case 28: return b ? 0 : CLIENT_ERROR_BAD_PARAMETER;
    default: return 0;
  }
}

int32_t TwiDataArrival(void*, void*, const uint8_t* bytes, uint16_t length) {
  TWIContext* ctx = gChannel.context;
  if (!ctx || !bytes) return 0;
  size_t at = 0;
  while (length - at >= 3) {
    uint8_t type = bytes[at];
    uint16_t n = base::loadLe16(bytes + at + 1);
    at += 3;
    if (length - at < n) break;
    TWINewPacket(ctx, type, n, bytes + at);
    at += n;
    // A handler may end the context (it never does today, but stay safe).
    ctx = gChannel.context;
    if (!ctx) break;
  }
  return 0;
}

int32_t TWINewPacket(TWIContext* ctx, uint8_t type, uint16_t n, const uint8_t* p) {
  if (!ctx) return 0;
  // Types whose handlers read fixed fields get the length they read; a
  // shorter packet is ignored like any other that breaks its rule.
  auto atLeast = [&](uint16_t m) { return n >= m; };
  switch (type) {
    case 1:
      if (n == kTwiStartRecordSize) TWIStart(ctx, p);
      return 0;
    case 2: TWIOpen(ctx); return 0;
    case 3: TWIClose(ctx); return 0;
    case 10:
      if (atLeast(51)) TWINewWindow(ctx, p, n, 0);
      return 0;
    case 11:
      if (n == 4) TWIDestroyWindow(ctx, p, n);
      return 0;
    case 12:
      if (atLeast(10)) TWIChangeWindow(ctx, p, n);
      return 0;
    case 13:
      if (atLeast(55)) TWISysinfo(ctx, p, n);
      return 0;
    case 14:
      if (n >= 4 && n <= kTwiIconMaxLength) TWIChangeIcon(ctx, p, n);
      return 0;
    case 20:
      if (n == 4) TWISetForegroundWindow(ctx, p, n);
      return 0;
    case 21:
    case 22:
    case 24: return 0;
    case 23:
      if (atLeast(51)) TWINewWindow(ctx, p, n, 1);
      return 0;
    case 25:
      if (n == 20) TWISetSizeBox(ctx, p, n);
      return 0;
    case 26:
    case 28:
      // Tray icons have no effect here; nothing is read.
      return 0;
    case 27:
      if (n == 4) ctx->codePage = base::loadLe32(p);
      return 0;
    case 50:
      if (n == 8) TWIStartPublishedApp(ctx, p, n);
      return 0;
    case 51:
      if (atLeast(14)) {
        uint64_t offset = base::loadLe32(p + 10), count = base::loadLe32(p + 6);
        if (offset + 16 * count <= n) TWIWindowRegion(ctx, p, n);
      }
      return 0;
    case 52:
      if (n == 4) TWIFlashWindow(ctx, p, n);
      return 0;
    case 53:
    case 56:
      // Platform operations with no effect here.
      return 0;
    case 58: TWILoginSucceeded(ctx); return 0;
    case 62:
      if (atLeast(18)) TWIChangeIconV2(ctx, p, n);
      return 0;
    case 63:
      if (atLeast(58)) TWINewWindowV2(ctx, p, n);
      return 0;
    case 64:
      if (atLeast(16)) TWICreateProcess(ctx, p, n);
      return 0;
    case 65:
      if (atLeast(6)) TWIDeleteProcess(ctx, p, n);
      return 0;
    case 66:
      if (atLeast(10)) TWIUpdatePreview(ctx, p, n);
      return 0;
    default:
      RXP_TRACE(kTraceTwi, 1, "Received unknown packet type %d", int(type));
      return 0;
  }
}

bool TWIAddPacket(uint8_t type, const uint8_t* payload, uint16_t length) {
  TwiChannel& c = gChannel;
  if (c.queued + uint32_t(length) + 4 >= kTwiQueueLimit) {
    RXP_TRACE(kTraceTwi, kTraceError, "TWIAddPacket: packet %d of %u bytes does not fit", int(type), unsigned(length));
    return false;
  }
  ringPut(type);
  ringPut(uint8_t(length & 0xFF));
  ringPut(uint8_t(length >> 8));
  for (uint16_t i = 0; i < length; ++i) ringPut(payload[i]);
  return true;
}

uint32_t TwiDrainOutput(uint8_t* out) {
  TwiChannel& c = gChannel;
  if (c.queued < 3) return 0;
  uint32_t moved = 0;
  while (c.queued >= 3 && moved + 3 <= kTwiSendBufferSize) {
    out[moved++] = ringGet();
    uint8_t lo = ringGet(), hi = ringGet();
    out[moved++] = lo;
    out[moved++] = hi;
    uint32_t n = uint32_t(lo | hi << 8);
    for (uint32_t i = 0; i < n && c.queued && moved < kTwiSendBufferSize; ++i) out[moved++] = ringGet();
  }
  return moved;
}

void TwiResetOutput() {
  gChannel.writePos = gChannel.readPos = gChannel.queued = 0;
}

void TWI_SendLogoff() {
  if (gChannel.context) TWIAddPacket(51, nullptr, 0);
}

void TWI_BringWindowToFront(uint32_t id) {
  if (!gChannel.context) return;
  sendId(12, id);
  TWISendFocus(gChannel.context, id);
}

void TWI_CloseWindow(uint32_t id) {
  if (gChannel.context) sendId(60, id);
}

void TWI_SendPacket14(uint32_t id) {
  if (gChannel.context) sendId(14, id);
}

void TWI_SendPreviewControl(uint32_t id, uint16_t enable) {
  if (!gChannel.context) return;
  uint8_t b[8] = {};
  base::storeLe32(b, id);
  base::storeLe16(b + 4, enable);
  TWIAddPacket(58, b, 8);
}

void TWI_SendMobileWindowBehavior(uint32_t value) {
  if (gChannel.context) sendId(49, value);
}

void TWISendFocus(TWIContext* ctx, uint32_t id) {
  if (!ctx || ctx->paused) return;
  if (id != 0 && id == ctx->foregroundWindow) return;
  sendId(11, id);
}

int32_t TWI_SendStartApplication(TWIContext* ctx, const char* name, size_t n, uint32_t value) {
  if (!ctx->started) return TWI_STATUS_START_APP_NOT_STARTED;
  if (ctx->twiMode && ctx->awaitingFirstLogin && ctx->loaded) return TWI_STATUS_FIRST_LOGIN_AWAITED;
  uint32_t now = Time_getMilliseconds();
  // Unsigned distance: judged the same across a wrap of the tick.
  if (ctx->startAppRequestSet) {
    if (uint32_t(now - ctx->startAppRequestTime) <= kTwiStartAppGuardMs) return TWI_STATUS_START_APP_TOO_SOON;
    ctx->startAppRequestSet = 0;
    ctx->startAppRequestTime = 0;
  }
  if (!name || n == 0) return CLIENT_ERROR_BAD_PARAMETER;
  if (n > kTwiMaxAppName) {
    RXP_TRACE(kTraceTwi, kTraceError, "TWI_SendStartApplication: name of %u bytes is longer than %u", unsigned(n),
              unsigned(kTwiMaxAppName));
    return CLIENT_ERROR_BAD_PARAMETER;
  }
  uint8_t record[kTwiMaxAppName + 18] = {};
  base::storeLe32(record + 4, value);
  base::storeLe16(record + 10, uint16_t(n + 2));
  base::storeLe16(record + 12, uint16_t(n));
  std::memcpy(record + 14, name, n);
  if (!TWIAddPacket(52, record, uint16_t(n + 18))) {
    // Not queued: the caller must learn it, and no guard is armed.
    RXP_TRACE(kTraceTwi, kTraceError, "TWI_SendStartApplication: the request does not fit the output queue");
    return CLIENT_ERROR;
  }
  ctx->startAppRequestSet = 1;
  ctx->startAppRequestTime = now;
  return 0;
}
