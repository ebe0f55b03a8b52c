// The seamless session state: the context, the start handshake, open and
// close (pause) with the render-hook layer, the hot keys taken over while
// seamless windows are open, and the seamless login.

#include <cstdlib>
#include <cstring>

#include "base/bytes.h"
#include "channels/twi/twi.h"
#include "channels/twi/twi_screen.h"
#include "channels/twi/twi_srcc.h"
#include "engine/core/ncs.h"
#include "engine/core/status.h"
#include "runtime/log/trace.h"

namespace {

constexpr char kTitleSuffix[] = " - \\\\Remote";
constexpr uint16_t kHotkeySlots[3] = {2, 6, 7};

// Only the first session of the process waits for its seamless login.
bool gFirstLoginOnce = false;

void takeWorkArea(TWIContext* ctx) {
  int32_t w = 0, h = 0;
  if (TwiScreen* s = Twi_screen()) s->getSessionContainerSize(&w, &h);
  ctx->workArea[0] = 0;
  ctx->workArea[1] = 0;
  ctx->workArea[2] = w;
  ctx->workArea[3] = h;
  ctx->workSize[0] = w;
  ctx->workSize[1] = h;
  std::memcpy(ctx->titleSuffix, kTitleSuffix, sizeof kTitleSuffix);
}

// Engine requests go through the session handle of the open block.
RXPEngSession* engineOf(TWIContext*) { return static_cast<RXPEngSession*>(Twi_channel().engineHandle); }

int overrideHotkey(TWIContext* ctx, int i) {
  TwiHotkeySave& h = ctx->hotkeys[i];
  if (h.overridden) return 0;
  uint16_t slot = kHotkeySlots[i];
  h.record = HotkeyEntry{};
  h.record.index = slot;
  if (RXPEngQueryInformation(engineOf(ctx), 33, &h.record, kHotkeyEntrySize) != 0) return 1;
  if (slot != 2 && h.record.dataLength != 0 && !h.record.data) {
    h.record.index = slot;
    if (RXPEngQueryInformation(engineOf(ctx), 33, &h.record, kHotkeyEntrySize) != 0) return 1;
  }
  HotkeyEntry copy = h.record;
  if (slot == 2) {
    copy.callback = &TWI_TogglePause;
  } else {
    copy.data = nullptr;
    copy.dataLength = 0;
    copy.callback = nullptr;
  }
  if (RXPEngSetInformation(engineOf(ctx), 33, &copy, kHotkeyEntrySize) != 0) return 1;
  h.overridden = 1;
  return 0;
}

int restoreHotkey(TWIContext* ctx, int i) {
  TwiHotkeySave& h = ctx->hotkeys[i];
  if (!h.overridden) return 0;
  HotkeyEntry copy = h.record;
  if (RXPEngSetInformation(engineOf(ctx), 33, &copy, kHotkeyEntrySize) != 0) return 1;
  h.overridden = 0;
  if (kHotkeySlots[i] != 2) {
    std::free(h.record.data);
    h.record.data = nullptr;
  }
  return 0;
}

void freeHotkeyCopies(TWIContext* ctx) {
  for (auto& h : ctx->hotkeys) {
    std::free(h.record.data);
    h.record.data = nullptr;
  }
}

int reportState(uint32_t word3, uint32_t word4) {
  if (!Twi_channel().registered) return 0;
  uint8_t info[16] = {};
  base::storeLe32(info + 8, word3);
  base::storeLe32(info + 12, word4);
  return VdWdSet(Twi_channel().record, 53, info, sizeof info) != 0 ? 1 : 0;
}

void sendMonitorLayout(TWIContext* ctx) {
  if (!ctx->monitorLayout) return;
  uint32_t count = base::loadLe32(ctx->monitorLayout);
  uint32_t bytes = count * 32 + 4;
  if (bytes <= 0xFFFF) TWIAddPacket(59, ctx->monitorLayout, uint16_t(bytes));
}

// The platform supplies no monitor layout in this client.
bool getMonitorLayout(TWIContext* ctx) {
  std::free(ctx->monitorLayout);
  ctx->monitorLayout = nullptr;
  return true;
}

void reportLogin() {
  TwiChannel& c = Twi_channel();
  if (c.statusProc) c.statusProc(c.engineHandle, kTwiStatusSeamlessLogin);
}

}  // namespace

void TWI_resetFirstLoginOnceForTest() { gFirstLoginOnce = false; }

int SeamlessLoad(TWIContext** where, void* engineContext, int twiMode) {
  TWIContext* ctx = *where;
  if (ctx && ctx->started) {
    restoreHotkey(ctx, 0);
    TWIClose(ctx);
    ctx->hostSetFocus = 0;
    ctx->paused = 1;
    takeWorkArea(ctx);
    if (ctx->seamlessEnabled || (ctx->keyboardMode && (base::loadLe32(ctx->startRecord + 13) & 0x1)))
      TWI_SendResume(ctx);
    return 0;
  }
  if (!engineContext) return 1;
  if (ctx) SeamlessUnload(where);  // a context that never started is replaced
  ctx = static_cast<TWIContext*>(std::calloc(1, sizeof(TWIContext)));
  if (!ctx) return 1;
  *where = ctx;
  ctx->engineContext = engineContext;
  if (twiMode) ctx->pendingLogins = 1;
  TwiResetOutput();
  ctx->ignoreWorkArea = EngGetProfileBool("RIVorovu", "TWIIgnoreWorkArea", 0);
  ctx->shrinkWorkArea = EngGetProfileInt("RIVorovu", "TWIShrinkWorkArea", 0);
  ctx->clientFlag = 0;
  takeWorkArea(ctx);
  ctx->windowCount = 0;
  twisrcc::registerSeamless(&ctx->srcc);
  ctx->twiMode = ctx->seamlessEnabled = twiMode;
  ctx->loaded = 1;
  return 0;
}

int SeamlessUnload(TWIContext** where) {
  TWIContext* ctx = where ? *where : nullptr;
  if (!ctx) return 0;
  ctx->paused = 1;
  twisrcc::disableMode(SRCC_MODE_SEAMLESS);
  std::free(ctx->monitorLayout);
  ctx->monitorLayout = nullptr;
  auto* w = reinterpret_cast<TWIWindow*>(ctx->srcc.head);
  while (w) {
    auto* next = reinterpret_cast<TWIWindow*>(w->srcc.next);
    if (ctx->twiMode) w->beingDestroyed = 1;
    std::free(w);
    w = next;
  }
  ctx->srcc.head = nullptr;
  ctx->windowCount = 0;
  twisrcc::unregisterSeamless();
  if (ctx->loginTimer) Tmr_destroy(&ctx->loginTimer);
  freeHotkeyCopies(ctx);
  std::free(ctx);
  *where = nullptr;
  return 0;
}

void TWIStart(TWIContext* ctx, const uint8_t* r) {
  if (!gFirstLoginOnce && ctx->loaded) {
    ctx->awaitingFirstLogin = 1;
    gFirstLoginOnce = true;
  }
  std::memcpy(ctx->startRecord, r, kTwiStartRecordSize);
  ctx->started = 1;
  uint8_t agentVersion = r[3], twiVersion = r[4];
  uint32_t hostFlags = base::loadLe32(r + 13);
  if (!ctx->seamlessEnabled && ctx->sessionSharing && twiVersion == 3 && agentVersion == 3) ctx->keyboardMode = 1;
  uint32_t flags = (hostFlags & 0x1000000) ? 0x1000000 : 0;
  uint8_t action = 1;
  if (ctx->seamlessEnabled) {
    if (hostFlags & 0x800) flags |= 0x80;
    if (hostFlags & 0x1000) flags |= 0x100;
    if (hostFlags & 0x20000) flags |= 0x2000;
    if (getMonitorLayout(ctx)) {
      if (ctx->monitorLayout && (hostFlags & 0x10) && !EngGetProfileBool("Server", "DisableMMMaximizeSupport", 0)) {
        sendMonitorLayout(ctx);
        flags |= 0x10;
        ctx->ignoreWorkArea = 1;
      }
      TWISendSysColors(ctx);
      action = 0;
      flags |= 0x20;
    } else {
      ctx->twiMode = 0;
      if ((hostFlags & 0x1) && ctx->keyboardMode) {
        action = 0;
        flags = 3;
      } else {
        action = 1;
      }
      TWI_ReportSeamlessOpen(ctx, 0);
    }
  } else if (ctx->keyboardMode && (hostFlags & 0x1)) {
    action = 0;
    flags = 3;
  } else {
    action = 1;
    flags = 0;
  }
  uint8_t ack[8] = {0, 3, 2, action};
  base::storeLe32(ack + 4, flags);
  TWIAddPacket(1, ack, sizeof ack);
  if (TwiScreen* s = Twi_screen()) s->twiStart((flags & 0x80) ? 1 : 0);
}

void TWIOpen(TWIContext* ctx) {
  ctx->hostSetFocus = 0;
  TWIDestroyAll(ctx);
  if (ctx->seamlessEnabled && ctx->twiMode) {
    ctx->savedRenderMode = twisrcc::queryMode();
    twisrcc::enableMode(0);
    twisrcc::notifyWindowChange();
    overrideHotkey(ctx, 1);
    overrideHotkey(ctx, 2);
    TWI_ReportSeamlessOpen(ctx, 1);
    overrideHotkey(ctx, 0);
  }
  ctx->paused = 0;
}

void TWIClose(TWIContext* ctx) {
  if (ctx->paused) return;
  ctx->paused = 1;
  TWIDestroyAll(ctx);
  if (ctx->seamlessEnabled) {
    uint32_t modes = SRCC_MODE_SEAMLESS;
    if (!(ctx->savedRenderMode & SRCC_MODE_LVB)) modes |= SRCC_MODE_LVB;
    twisrcc::disableMode(modes);
    twisrcc::notifyWindowChange();
    restoreHotkey(ctx, 1);
    restoreHotkey(ctx, 2);
    TWI_ReportSeamlessOpen(ctx, 0);
  }
  ctx->pendingLogins = 0;
}

void TWILoginSucceeded(TWIContext* ctx) {
  if (ctx->loginTimer) {
    Tmr_setEnabled(ctx->loginTimer, 0);
    Tmr_destroy(&ctx->loginTimer);
  }
  reportLogin();
  if (ctx->pendingLogins) --ctx->pendingLogins;
  ctx->awaitingFirstLogin = 0;
  if (ctx->startRecord[4] >= 3) TWISendSysColors(ctx);
}

void TWI_SendPause(TWIContext*) { TWIAddPacket(5, nullptr, 0); }

void TWI_SendResume(TWIContext* ctx) {
  TWIAddPacket(6, nullptr, 0);
  if (ctx->monitorLayout && (base::loadLe32(ctx->startRecord + 13) & 0x10)) {
    getMonitorLayout(ctx);
    sendMonitorLayout(ctx);
  }
}

void TWI_TogglePause() {
  TWIContext* ctx = Twi_channel().context;
  if (!ctx || !ctx->started) return;
  if (ctx->paused) {
    TWI_ReportSeamlessRequest(ctx, 1);
    TWI_SendResume(ctx);
  } else {
    TWI_ReportSeamlessRequest(ctx, 0);
    TWI_SendPause(ctx);
  }
}

int TWI_ReportSeamlessOpen(TWIContext* ctx, uint32_t openValue) { return reportState(openValue, uint32_t(ctx->paused)); }

int TWI_ReportSeamlessRequest(TWIContext* ctx, uint32_t requestValue) {
  return reportState(uint32_t(ctx->twiMode), requestValue);
}
