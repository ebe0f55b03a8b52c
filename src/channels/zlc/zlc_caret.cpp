// The local caret: caret images drawn by exclusive-or onto a destination, a
// blink timer for all of them, and the registration with the render-hook
// layer that hides the caret while seamless windows change over it.

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "channels/zlc/zlc.h"
#include "channels/zlc/zlc_graph.h"
#include "runtime/log/trace.h"

struct ZlcCaret {
  bool ownBitmap;
  GBitmap* bitmap;
  HGDC srcDc;
  HGDC destDc;
  bool hidden;
  bool visible;
  bool clonedDc;
  int32_t x, y;
  bool posValid;
  int32_t width, height;
  bool atOrigin;
  ZlcCaret* next;
};

namespace {

constexpr int kTraceZlc = 0x800;
// A caret on a context without a surface of its own: no screen is larger.
constexpr int32_t kZlcCaretMaxSide = 4096;
void trace(const char* text) { RXP_TRACE(kTraceZlc, 2, "%s", text); }

ZlcCaret* gCarets = nullptr;
TimerHandle gBlink = nullptr;
uint32_t gBlinkMs = 1000;
int32_t gObscured = 0;  // srccCaretCounter
SRCC_CARET_INFO gRecord{};

void flip(ZlcCaret* c) {
  if (!c->srcDc || !c->destDc || !c->bitmap || !c->posValid) {
    trace("Source or destination DC OR bitmap OR position is invalid in FlipCaret");
    return;
  }
  int32_t x = c->atOrigin ? 0 : c->x, y = c->atOrigin ? 0 : c->y;
  uint32_t rc = zlcGraph().bitBlt(c->destDc, x, y, c->width, c->height, c->srcDc, 0, 0, 0x66, nullptr);
  if (rc != kGraphOk) {
    RXP_TRACE(kTraceZlc, 1, "bitblt failed in FlipCaret, rc=%d", int(rc));
    return;
  }
  gRecord.drawn = c->visible ? 0 : 1;
}

void CaretTimerProc(void*, EngineTimer*) {
  for (ZlcCaret* c = gCarets; c; c = c->next) {
    if (c->hidden || gObscured > 0) continue;
    flip(c);
    c->visible = !c->visible;
  }
}

void releaseCaret(ZlcCaret* c) {
  const OrvGraphTable& g = zlcGraph();
  if (c->srcDc) {
    g.selectBitmap(c->srcDc, nullptr);
    g.destroy(&c->srcDc);
  }
  if (c->clonedDc && c->destDc) g.destroy(&c->destDc);
  if (c->ownBitmap && c->bitmap) g.bitmapDestroy(&c->bitmap);
  std::free(c);
}

}  // namespace

HCARET FindCaretByHandle(HCARET caret) {
  for (ZlcCaret* c = gCarets; c; c = c->next)
    if (c == caret) return c;
  if (caret) trace("couldn't find caret");
  return nullptr;
}

HCARET Caret_create(HGDC gdc, uintptr_t bitmap, int32_t width, int32_t height, int cloneDc, int atOrigin) {
  if (!gdc) {
    trace("hGDC is NULL IN parameter in Caret_create");
    return nullptr;
  }
  if (width <= 0 || height <= 0) return nullptr;
  // The size is the host's (its coordinates reach 2^24): no more of a caret
  // shows than the surface it blinks on, so that is all its bitmap holds.
  if (const GBitmap* surface = gdc->bitmap) {
    width = std::min(width, surface->width);
    height = std::min(height, surface->height);
  } else {
    width = std::min(width, kZlcCaretMaxSide);
    height = std::min(height, kZlcCaretMaxSide);
  }
  if (width <= 0 || height <= 0) return nullptr;
  auto* c = static_cast<ZlcCaret*>(std::calloc(1, sizeof(ZlcCaret)));
  if (!c) return nullptr;
  const OrvGraphTable& g = zlcGraph();
  if (g.createCompatible(gdc, &c->srcDc) != kGraphOk || !c->srcDc) {
    trace("Error creating offscreen DC for caret in Caret_create");
    std::free(c);
    return nullptr;
  }
  if (bitmap > 1) {
    c->bitmap = reinterpret_cast<GBitmap*>(bitmap);
    g.selectBitmap(c->srcDc, c->bitmap);
  } else {
    // The image in the destination's own 32-bit form: through this layer a
    // one-bit image's white reaches a colour surface as mid-grey, and the
    // caret would not invert. Solid and grey carets are both all white.
    GBitmapInfo info{width, height, 8, nullptr};
    if (g.bitmapCreate(c->srcDc, &info, nullptr, &c->bitmap) != kGraphOk || !c->bitmap) {
      trace("Error creating bitmap in Caret_create");
      releaseCaret(c);
      return nullptr;
    }
    c->ownBitmap = true;
    if (g.selectBitmap(c->srcDc, c->bitmap) != kGraphOk) {
      trace("Error selecting bitmap into DC in Caret_create");
      releaseCaret(c);
      return nullptr;
    }
    // All white: the exclusive-or inverts what lies under the caret.
    if (zlcFillSolid(c->srcDc, {0, 0, width, height}, 0x01FFFFFF) == ZlcFill::Brush) {
      trace("Error creating brush in Caret_create");
      releaseCaret(c);
      return nullptr;
    }
  }
  if (cloneDc) {
    c->clonedDc = true;
    if (g.clone(gdc, &c->destDc) != kGraphOk) {
      c->destDc = nullptr;
      trace("Error cloning DC in Caret_Create");
    }
  } else {
    c->destDc = gdc;
  }
  c->hidden = true;
  c->posValid = atOrigin != 0;
  c->width = width;
  c->height = height;
  c->atOrigin = atOrigin != 0;
  c->next = gCarets;
  gCarets = c;
  return c;
}

int Caret_show(HCARET caret) {
  ZlcCaret* c = FindCaretByHandle(caret);
  if (!c) {
    trace("hCaret is invalid in Caret_show");
    return 0;
  }
  if (c->visible) return 1;
  c->hidden = false;
  gRecord.shown = 1;
  if (gObscured == 0) {
    flip(c);
    c->visible = true;
  }
  if (!gBlink) {
    if (Tmr_create(1, gBlinkMs, nullptr, CaretTimerProc, &gBlink) != 0 || !gBlink) {
      gBlink = nullptr;
      trace("Error creating caret timer in Caret_show");
      return 0;
    }
    Tmr_setEnabled(gBlink, 1);
  }
  return 1;
}

int Caret_hide(HCARET caret) {
  ZlcCaret* c = FindCaretByHandle(caret);
  if (!c) {
    trace("Caret handle was invalid in Caret_hide");
    return 0;
  }
  if (c->hidden) return 1;
  if (c->visible && gObscured == 0) {
    flip(c);
    c->visible = false;
  }
  c->hidden = true;
  gRecord.shown = 0;
  return 1;
}

int Caret_setPos(HCARET caret, int32_t x, int32_t y) {
  ZlcCaret* c = FindCaretByHandle(caret);
  if (!c) {
    trace("Invalid handle passed into Caret_setPos");
    return 0;
  }
  if (!c->hidden && c->visible && gObscured == 0) {
    flip(c);  // erased at the old place first
    c->visible = false;
  }
  c->x = x, c->y = y;
  if (c->hidden) c->posValid = true;
  // The registered rectangle is where the render-hook layer places the drawing.
  gRecord.left = x, gRecord.top = y, gRecord.right = x + c->width, gRecord.bottom = y + c->height;
  if (!c->hidden && gObscured == 0) {
    flip(c);
    c->visible = true;
  }
  return 1;
}

int Caret_destroy(HCARET caret) {
  Caret_hide(caret);
  ZlcCaret** p = &gCarets;
  while (*p && *p != caret) p = &(*p)->next;
  if (!*p) {
    trace("Didn't find caret in Caret_destroy");
    return 1;
  }
  *p = caret->next;
  releaseCaret(caret);
  if (!gCarets && gBlink) Tmr_destroy(&gBlink);
  return 1;
}

int Caret_freeAll() {
  while (gCarets) Caret_destroy(gCarets);
  gObscured = 0;
  return 1;
}

uint32_t Caret_GetBlinkTime() { return gBlinkMs; }

int Caret_SetBlinkTime(uint32_t periodMs) {
  if (periodMs == 0) {
    std::fprintf(stderr, "%s called with invalid time\n", "Caret_SetBlinkTime");
    return 0;
  }
  gBlinkMs = periodMs;
  if (gBlink && Tmr_setPeriod(gBlink, periodMs) != 0) return 0;
  return 1;
}

HGDC Caret_RegisterSRCC(uint32_t hostWindowId) {
  gRecord = SRCC_CARET_INFO{};
  gRecord.hostWindowId = hostWindowId;
  gRecord.hide = Caret_HideCallback;
  gRecord.show = Caret_ShowCallback;
  HGDC dc = nullptr;
  if (SRCCRegisterCaret(&gRecord, &dc) != 0) {
    trace("SRCCRegisterCaret returned error code in Caret_RegisterSRCC");
    return nullptr;
  }
  return dc;
}

int Caret_UnregisterSRCC(HGDC caretDc) { return SRCCUnregisterCaret(caretDc) == 0 ? 1 : 0; }

void Caret_HideCallback(void*) {
  if (!gCarets) {
    trace("No caret in Caret_HideCallback");
    return;
  }
  ZlcCaret* c = gCarets;
  if (gObscured == 0 && !c->hidden && c->visible) {
    trace("Caret is visible, hiding caret!");
    flip(c);
    c->visible = false;
  }
  ++gObscured;
}

void Caret_ShowCallback(void*) {
  --gObscured;
  if (gObscured < 0) gObscured = 0;
  if (gObscured != 0 || !gCarets) return;
  ZlcCaret* c = gCarets;
  if (c->hidden) {
    trace("Caret is hidden in Caret_ShowCallback");
    return;
  }
  trace("counter now 0, have to show caret");
  if (!c->visible) {
    flip(c);
    c->visible = true;
  }
}

TimerHandle Caret_blinkTimer() { return gBlink; }
