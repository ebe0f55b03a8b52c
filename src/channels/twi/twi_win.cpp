// Seamless windows, processes, the foreground window, icons and system
// metrics: host packets turned into calls of the session screen, and the
// window list shared with the render-hook layer.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/bytes.h"
#include "channels/twi/twi.h"
#include "channels/twi/twi_screen.h"
#include "channels/twi/twi_srcc.h"
#include "engine/core/status.h"
#include "runtime/log/trace.h"

namespace {

constexpr int kTraceTwi = 0x80;

// Installed from the SDK's thread, read on the engine's.
std::atomic<TwiScreen*> gAtomicScreen{nullptr};

// Metric indices (payload byte offset 4 + 2 × index).
enum { kSizeFrameW = 0, kSizeFrameH = 1, kDlgFrameW = 2, kDlgFrameH = 3, kSizeCornerW = 8, kSizeCornerH = 9,
       kDlgCornerW = 10, kDlgCornerH = 11, kCaptionHeight = 16, kCaptionButton = 18 };

// The text at `offset`, up to its NUL or the end of the packet.
std::string textAt(const uint8_t* p, uint16_t length, size_t offset) {
  if (offset >= length) return {};
  const char* s = reinterpret_cast<const char*>(p + offset);
  return std::string(s, strnlen(s, length - offset));
}

TWIWindow* first(TWIContext* ctx) { return reinterpret_cast<TWIWindow*>(ctx->srcc.head); }
TWIWindow* nextOf(TWIWindow* w) { return reinterpret_cast<TWIWindow*>(w->srcc.next); }

void unlinkAndFree(TWIContext* ctx, TWIWindow* w) {
  TWIWindow* next = nextOf(w);
  if (w->prev) w->prev->srcc.next = w->srcc.next;
  else ctx->srcc.head = w->srcc.next;
  if (next) next->prev = w->prev;
  if (ctx->windowCount) --ctx->windowCount;
  std::free(w);
}

void createPlatformWindow(TWIContext* ctx, uint32_t id, uint32_t owner, const std::string& title, uint32_t style,
                          uint32_t exStyle, uint16_t extra, int menu, uint32_t pid) {
  TwiScreen* screen = Twi_screen();
  if (menu || !screen) return;
  int ownerKnown = screen->windowAlreadyExists(owner);
  switch (id) {
    case 0x1001C:
    case 0x10030:
    case 0x10032:
    case 0x10034:
    case 0x10036: return;
    default: break;
  }
  if ((extra & 0x10) || ownerKnown) return;
  screen->createPlatformWindow(id, pid, title, ctx->codePage, style, exStyle, extra);
}

void setRect(int32_t* r, int32_t l, int32_t t, int32_t rr, int32_t b) {
  r[0] = l;
  r[1] = t;
  r[2] = rr;
  r[3] = b;
}

}  // namespace

void Twi_setScreen(TwiScreen* screen) { gAtomicScreen = screen; }
TwiScreen* Twi_screen() { return gAtomicScreen.load(); }

void TWINewWindow(TWIContext* ctx, const uint8_t* p, uint16_t length, int menu) {
  if (ctx->paused) return;
  uint32_t id = base::loadLe32(p);
  if (ExtFindWinByHostID(ctx, id)) {
    RXP_TRACE(kTraceTwi, 1, "TWINewWindow: ERROR: Exit.  This window already exists.");
    return;
  }
  createPlatformWindow(ctx, id, base::loadLe32(p + 46), textAt(p, length, 50), base::loadLe32(p + 6),
                       base::loadLe32(p + 10), base::loadLe16(p + 4), menu, 0);
}

void TWINewWindowV2(TWIContext* ctx, const uint8_t* p, uint16_t length) {
  if (ctx->paused) return;
  createPlatformWindow(ctx, base::loadLe32(p), base::loadLe32(p + 44), textAt(p, length, base::loadLe16(p + 54)),
                       base::loadLe32(p + 4), base::loadLe32(p + 8), base::loadLe16(p + 52), 0, base::loadLe32(p + 48));
}

void TWIDestroyWindow(TWIContext*, const uint8_t* p, uint16_t) {
  if (TwiScreen* s = Twi_screen()) s->deletePlatformWindow(base::loadLe32(p));
}

void TWIChangeWindow(TWIContext* ctx, const uint8_t* p, uint16_t length) {
  uint32_t id = base::loadLe32(p);
  uint32_t mask = base::loadLe32(p + 4);
  uint16_t extra = base::loadLe16(p + 8);
  size_t at = 10;
  uint32_t style = 0, exStyle = 0;
  // Each field the mask names must lie inside the packet.
  auto take = [&](size_t n) {
    if (at + n > length) return false;
    at += n;
    return true;
  };
  if (mask & 0x2) {
    if (!take(4)) return;
    style = base::loadLe32(p + at - 4);
  }
  if (mask & 0x4) {
    if (!take(4)) return;
    exStyle = base::loadLe32(p + at - 4);
  }
  if ((mask & 0x8) && !take(16)) return;
  if ((mask & 0x10) && !take(16)) return;
  if ((mask & 0x20) && !take(4)) return;
  TwiScreen* screen = Twi_screen();
  if (!screen) return;
  if (mask & 0x1) screen->changeWindowName(id, textAt(p, length, at), ctx->codePage);
  screen->changeWindow(id, mask, style, exStyle, extra);
}

void TWISysinfo(TWIContext* ctx, const uint8_t* p, uint16_t) {
  for (int i = 0; i < 22; ++i) ctx->metrics[i] = int16_t(base::loadLe16(p + 4 + 2 * i));
  if (!ctx->twiMode) return;
  for (TWIWindow* w = first(ctx); w; w = nextOf(w))
    RecalcCF(ctx, w->style, w->extendedStyle, w, w->srcc.left, w->srcc.top, w->srcc.right, w->srcc.bottom);
}

void TWIChangeIcon(TWIContext*, const uint8_t*, uint16_t) {
  // The platform's icon operation has no effect in this client.
}

void TWIChangeIconV2(TWIContext*, const uint8_t* p, uint16_t length) {
  uint32_t id = base::loadLe32(p);
  uint32_t type = base::loadLe32(p + 8);
  uint16_t extra = base::loadLe16(p + 12);
  uint16_t dataOffset = base::loadLe16(p + 14);
  uint32_t size = base::loadLe16(p + 16);
  if (extra & 0x80) {
    RXP_TRACE(kTraceTwi, 1, "TWIChangeIconV2: TWI_EF_MORE_EXT_COMMANDS was set, for icon type: %d", int(type));
    return;
  }
  if (type != 1) {
    RXP_TRACE(kTraceTwi, 1, "TWIChangeIconV2: unhandled icon type: %d", int(type));
    return;
  }
  // The icon data, its six offsets and both headers must lie in the packet.
  if (uint32_t(dataOffset) + size > length || size < 24) {
    RXP_TRACE(kTraceTwi, kTraceError, "TWIChangeIconV2: Corrupted icon data");
    return;
  }
  const uint8_t* d = p + dataOffset;
  uint32_t maskHeader = base::loadLe32(d + 8), maskBits = base::loadLe32(d + 12);
  uint32_t colourHeader = base::loadLe32(d + 16), colourBits = base::loadLe32(d + 20);
  if (uint64_t(maskHeader) + 40 > size || uint64_t(colourHeader) + 40 > size) {
    RXP_TRACE(kTraceTwi, kTraceError, "TWIChangeIconV2: Corrupted icon data");
    return;
  }
  const uint8_t* mh = d + maskHeader;
  const uint8_t* ch = d + colourHeader;
  if (base::loadLe16(mh + 14) != 1) {
    RXP_TRACE(kTraceTwi, kTraceError, "Icons with >1bpp masks cannot be created");
    return;
  }
  if (base::loadLe16(ch + 14) != 32) {
    RXP_TRACE(kTraceTwi, kTraceError, "only 32 bpp icon can be processed now");
    return;
  }
  int32_t w = int32_t(base::loadLe32(ch + 4)), h = int32_t(base::loadLe32(ch + 8));
  if (w != int32_t(base::loadLe32(mh + 4)) || h != int32_t(base::loadLe32(mh + 8))) {
    RXP_TRACE(kTraceTwi, kTraceError, "Cannot create an icon with differently sized image and masks");
    return;
  }
  uint64_t colourEnd = uint64_t(colourBits) + 4ull * uint64_t(uint32_t(w)) * uint64_t(uint32_t(h));
  uint64_t maskStride = ((uint64_t(uint32_t(w)) + 7) / 8 + 3) / 4 * 4;
  if (w <= 0 || h <= 0 || maskBits > size || colourBits > size || colourEnd > size ||
      uint64_t(maskBits) + maskStride * uint32_t(h) > size || colourEnd != uint64_t(length) - 18) {
    RXP_TRACE(kTraceTwi, kTraceError, "TWIChangeIconV2: Corrupted icon data");
    return;
  }
  if (TwiScreen* s = Twi_screen()) s->updatePreviewIconData(id, d + colourBits, uint32_t(w), uint32_t(h));
}

void TWISetForegroundWindow(TWIContext* ctx, const uint8_t* p, uint16_t) {
  if (ctx->paused) return;
  uint32_t id = base::loadLe32(p);
  ctx->foregroundWindow = id;
  if (!ctx->twiMode || id == 0) return;
  TWIWindow* w = ExtFindWinByHostID(ctx, id);
  if (!w) {
    RXP_TRACE(kTraceTwi, 1, "Window with HostID=0x%x not found in list", unsigned(id));
    return;
  }
  // The platform reports every window as already in the foreground.
}

void TWISetSizeBox(TWIContext* ctx, const uint8_t* p, uint16_t) {
  TWIWindow* w = ExtFindWinByHostID(ctx, base::loadLe32(p));
  if (!w) return;
  uint32_t v[4];
  for (int i = 0; i < 4; ++i) v[i] = base::loadLe32(p + 4 + 4 * i);
  if (!v[0] && !v[1] && !v[2] && !v[3]) {
    w->extraFlags &= uint16_t(~0x1);
    return;
  }
  w->extraFlags |= 0x1;
  std::copy(v, v + 4, w->sizeBox);
}

void TWIStartPublishedApp(TWIContext* ctx, const uint8_t*, uint16_t) {
  ctx->startAppRequestSet = 0;
  ctx->startAppRequestTime = 0;
}

void TWIWindowRegion(TWIContext*, const uint8_t*, uint16_t) {}
void TWIFlashWindow(TWIContext*, const uint8_t*, uint16_t) {}

void TWICreateProcess(TWIContext* ctx, const uint8_t* p, uint16_t length) {
  auto str = [&](size_t at) -> std::optional<std::string> {
    uint16_t off = base::loadLe16(p + at);
    if (off == 0 || off >= length) return std::nullopt;
    return textAt(p, length, off);
  };
  if (TwiScreen* s = Twi_screen())
    s->createProcess(base::loadLe32(p + 6), str(0), str(2), str(4), ctx->codePage, base::loadLe16(p + 14));
}

void TWIDeleteProcess(TWIContext*, const uint8_t* p, uint16_t) {
  if (TwiScreen* s = Twi_screen()) s->deleteProcess(base::loadLe32(p));
}

void TWISendSysColors(TWIContext*) {
  // The platform supplies no system colours here, so packet 55 is not sent.
}

TWIWindow* ExtFindWinByHostID(TWIContext* ctx, uint32_t id) {
  for (TWIWindow* w = first(ctx); w; w = nextOf(w))
    if (w->srcc.hostId == id) return w;
  return nullptr;
}

TWIWindow* FindWinByHostOwner(TWIWindow* list, uint32_t owner) {
  for (TWIWindow* w = list; w; w = nextOf(w))
    if (w->srcc.hostOwnerId == owner) return w;
  return nullptr;
}

TWIWindow* TWI_AddWindowRecord(TWIContext* ctx, uint32_t id) {
  auto* w = static_cast<TWIWindow*>(std::calloc(1, sizeof(TWIWindow)));
  if (!w) return nullptr;
  w->srcc.hostId = id;
  TWIWindow* last = first(ctx);
  while (last && nextOf(last)) last = nextOf(last);
  if (last) {
    last->srcc.next = &w->srcc;
    w->prev = last;
  } else {
    ctx->srcc.head = &w->srcc;
  }
  ++ctx->windowCount;
  return w;
}

void TWIDestroyAll(TWIContext* ctx) {
  twisrcc::beforeWinEvent();
  while (TWIWindow* w = first(ctx)) {
    if (ctx->twiMode) w->beingDestroyed = 1;
    unlinkAndFree(ctx, w);
  }
  ctx->srcc.head = nullptr;
  ctx->windowCount = 0;
  twisrcc::afterWinEvent();
}

int TWIDestroyLocalWindow(TWIContext* ctx, TWIWindow* w) {
  if (!w) return 1;
  twisrcc::beforeWinEvent();
  if (ctx->twiMode) w->beingDestroyed = 1;
  unlinkAndFree(ctx, w);
  twisrcc::afterWinEvent();
  return 0;
}

uint32_t TWI_FindWindowByTitle(TWIContext* ctx, const char* title, size_t n) {
  if (!title || n == 0 || n > 510) return 0;
  size_t suffix = strnlen(ctx->titleSuffix, sizeof ctx->titleSuffix);
  if (suffix) {
    if (n <= suffix) return 0;
    n -= suffix;
  }
  if (n > 255) return 0;
  for (TWIWindow* w = first(ctx); w; w = nextOf(w))
    if (strnlen(w->title, kTwiTitleSize) == n && std::memcmp(w->title, title, n) == 0) return w->srcc.hostId;
  return 0;
}

void RecalcCF(TWIContext* ctx, uint32_t S, uint32_t E, TWIWindow* w, int32_t l, int32_t t, int32_t r, int32_t b) {
  w->sizeBoxValid = 0;
  w->captionValid = 0;
  const int16_t* m = ctx->metrics;
  bool dialog = (S & 0xC00000) == 0x400000;
  int32_t fx = dialog ? m[kDlgFrameW] : m[kSizeFrameW];
  int32_t fy = dialog ? m[kDlgFrameH] : m[kSizeFrameH];
  int32_t cx = dialog ? m[kDlgCornerW] : m[kSizeCornerW];
  int32_t cy = dialog ? m[kDlgCornerH] : m[kSizeCornerH];
  if ((S & 0x40000) && !(S & 0x1000000) && !(S & 0x20000000) && !(E & 0x80)) {
    w->sizeBoxValid = 1;
    setRect(w->inner, l + fx, t + fy, r - fx, b - fy);
    setRect(w->borders[0], l, t, l + cx, t + cy);
    setRect(w->borders[1], r - cx, t, r, t + cy);
    setRect(w->borders[2], l, b - cy, l + cx, b);
    setRect(w->borders[3], r - cx, b - cy, r, b);
    setRect(w->borders[4], l, t + cy, l + fx, b - cy);
    setRect(w->borders[5], r - fx, t + cy, r, b - cy);
    setRect(w->borders[6], l + cx, t, r - cx, t + fy);
    setRect(w->borders[7], l + cx, b - fy, r - cx, b);
  }
  uint32_t captionSwitch;
  if ((S & 0xC00000) == 0xC00000 && w->title[0]) captionSwitch = w->extraFlags;
  else captionSwitch = (w->extraFlags & 0x4) ? w->extraFlags : 255;
  if (!(E & 0x80) && !(S & 0x1000000) && !(captionSwitch & 0x8)) {
    w->captionValid = 1;
    int32_t W = r - l - 2 * fx, L = l + fx, B = m[kCaptionButton];
    if (S & 0x80000) {
      W -= B;
      L += B;
    }
    if (!(E & 0x400) && !(S & 0x80000) && (w->extraFlags & 0x4)) W -= B;
    if (E & 0x400) W -= B;
    if (ctx->startRecord[0] < 2) {
      if (S & 0x20000) W -= B;
      if (S & 0x10000) W -= B;
    } else {
      if (S & 0x30000) W -= 2 * B;
      W -= B;
    }
    setRect(w->caption, L, t + fy, L + W, t + fy + m[kCaptionHeight]);
  }
  if (S & 0x20000000) {
    w->captionValid = 1;
    setRect(w->caption, l, t, r, b);
  }
}

int ExtExportWinList(TWIContext* ctx, uint8_t* buffer, uint32_t length, uint32_t* written) {
  if (!buffer || !written || length < 4) return 1;
  uint32_t count = 0;
  for (TWIWindow* w = first(ctx); w; w = nextOf(w))
    if (w->exported) ++count;
  uint64_t need = 4 + 4ull * count;
  if (need > length) {
    base::storeLe32(buffer, uint32_t(need));
    *written = uint32_t(need);
    return 1;
  }
  base::storeLe32(buffer, count);
  uint32_t at = 4;
  for (TWIWindow* w = first(ctx); w; w = nextOf(w))
    if (w->exported) {
      base::storeLe32(buffer + at, w->srcc.hostId);
      at += 4;
    }
  *written = at;
  return 0;
}

int ExtExportWinInfo(TWIContext*, TWIWindow* w, uint32_t infoClass, uint8_t* buffer, uint32_t length,
                     uint32_t* written) {
  if (!w || !buffer || !written) return 1;
  if (infoClass > 3) return 1;  // the platform answers no other class here
  uint32_t size = (infoClass & 0x2) ? 276 : 36;
  if (length < size) {
    if (length >= 4) base::storeLe32(buffer, size);
    *written = 4;
    return 1;
  }
  std::memset(buffer, 0, size);
  base::storeLe32(buffer, w->srcc.hostId);
  base::storeLe32(buffer + 4, uint32_t(w->srcc.visible));
  base::storeLe32(buffer + 8, uint32_t(w->exported));
  base::storeLe32(buffer + 12, w->srcc.hostOwnerId);
  base::storeLe32(buffer + 16, uint32_t(w->srcc.topmost));
  if (size == 276) {
    std::memcpy(buffer + 20, w->title, strnlen(w->title, kTwiTitleSize - 1));
  } else {
    base::storeLe32(buffer + 20, uint32_t(w->srcc.left));
    base::storeLe32(buffer + 24, uint32_t(w->srcc.top));
    base::storeLe32(buffer + 28, uint32_t(w->srcc.right));
    base::storeLe32(buffer + 32, uint32_t(w->srcc.bottom));
  }
  *written = size;
  return 0;
}
