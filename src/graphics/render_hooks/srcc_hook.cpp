// The render-hook table, its loader and the local video buffer with its
// copies to the screen, the panned view and the seamless windows.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "graphics/render_hooks/srcc_internal.h"
#include "runtime/library_registry.h"

using namespace srcc;

namespace {

LocalContext gContext{};

int exclusionIndexOf(HGDC dc) {
  if (!dc) return -1;
  for (uint32_t i = 1; i < lc().exclusionCount && i < kSrccMaxExclusions; ++i)
    if (lc().exclusions[i].gdc == dc) return int(i);
  return -1;
}

// Shifted copy of a region selected or painted on the screen; 0 when the
// copy cannot be made.
template <typename Use>
uint32_t withShiftedRegion(GraphRegion region, Use use) {
  GraphRegion copy = nullptr;
  if (!OffsetRegion(region, -lc().viewX, -lc().viewY, &copy)) {
    releaseRegion(&copy);
    return 0;
  }
  use(copy);
  return G().regionDestroy(&copy);
}

template <typename Apply, typename Propagate>
uint32_t attributeHook(HGDC dc, Apply apply, Propagate propagate, bool propagatorResult) {
  if (!lvbActive()) {
    uint32_t rc = apply(lc().hScreenDC);
    if (!seamlessOn()) return rc;
    uint32_t prc = propagate();
    return propagatorResult ? prc : rc;
  }
  (void)dc;
  return apply(lc().lvbDC);
}

}  // namespace

LocalContext& SRCC_localContext() { return gContext; }

namespace srcc {

GraphRegion regionOf(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  GraphRect r{left, top, right, bottom};
  GraphRegion out = nullptr;
  if (G().regionCreate(1, &r, &out) != kGraphOk) return nullptr;
  return out;
}

GraphRegion emptyRegion() {
  GraphRegion r = regionOf(0, 0, 1, 1);
  if (r && G().regionCombine(r, r, GCL_RGN_DIFF, r) != kGraphOk) releaseRegion(&r);
  return r;
}

void releaseRegion(GraphRegion* region) {
  if (region && *region) G().regionDestroy(region);
}

}  // namespace srcc

// ---- Loader ---------------------------------------------------------------

uint32_t SRCC_GAI_HookLoad() {
  // A palette copy left by an earlier session would be lost by the reset.
  std::free(gContext.paletteEntries);
  gContext = LocalContext{};
  gContext.deferredRefreshMs = 20;
  const void* table = nullptr;
  if (LibRegistry_get("ORVGRAPH", nullptr, &table, nullptr) != LIBREG_OK || !table) {
    // The engine's start-up order loads the graphics layer first; without it
    // there would be nothing to forward to.
    GRAPH_TRACE("SRCC_GAI_HookLoad: ORVGRAPH not registered, loading the graphics layer");
    Graph_Load();
    LibRegistry_get("ORVGRAPH", nullptr, &table, nullptr);
  }
  if (table == &SRCCHookTable) {
    // Loaded twice without the graphics layer's unload in between: forwarding
    // to ourselves would never end.
    gContext.graph = Graph_getTable();
  } else {
    gContext.graph = static_cast<const OrvGraphTable*>(table);
    LibRegistry_replace("ORVGRAPH", 0, &SRCCHookTable, nullptr);
  }
  return 0;
}

uint32_t SRCCLoad(const SRCCApiTable** out) {
  if (out) *out = &SRCCApiTableInstance;
  return 0;
}

uint32_t SRCCSetUserModes(uint32_t modes) {
  gContext.userModes = modes;
  return 0;
}

// ---- Hooks ----------------------------------------------------------------

namespace {

uint32_t H_getDisplayMode(GraphDisplayMode* m) { return G().getDisplayMode(m); }
uint32_t H_setDisplayMode(void* p) { return G().setDisplayMode(p); }
uint32_t H_enumDisplayModes(void* p) { return G().enumDisplayModes(p); }
uint32_t H_getCapabilities(uint16_t* l, uint8_t* b) { return G().getCapabilities(l, b); }
uint32_t H_flush(HGDC dc) { return G().flush(dc); }
uint32_t H_clone(HGDC dc, HGDC* out) { return G().clone(dc, out); }

uint32_t H_realizePalette(HGDC dc) {
  if (!isScreen(dc)) return G().realizePalette(dc);
  uint32_t rc;
  if (lvbActive()) {
    rc = G().realizePalette(lc().lvbDC);
    if (rc == kGraphOk) rc = G().realizePalette(dc);
    if (seamlessOn() && !modeOn(SRCC_MODE_FORCED_LVB)) RealiseSeamlessPalette();
    return rc;
  }
  rc = G().realizePalette(dc);
  if (seamlessOn()) RealiseSeamlessPalette();
  return rc;
}

uint32_t H_create(void* w, HGDC* out) { return G().create(w, out); }

uint32_t H_destroy(HGDC* dc) {
  if (!dc || !*dc) return kGraphInvalid;
  bool screen = isScreen(*dc);
  uint32_t rc = G().destroy(dc);
  if (screen && rc == kGraphOk) {
    lc().hScreenDC = nullptr;
    DestroyLVB();
    return 0;
  }
  return rc;
}

uint32_t H_selectBitmap(HGDC dc, GBitmap* bitmap) {
  if (isScreen(dc) && lvbActive()) {
    if (!bitmap) return 1;
    return G().selectBitmap(lc().lvbDC, bitmap);
  }
  return G().selectBitmap(dc, bitmap);
}

uint32_t H_selectClipRegion(HGDC dc, GraphRegion region) {
  if (!isScreen(dc)) return G().selectClipRegion(dc, region);
  lc().screenClip = region;
  if (lvbActive()) return G().selectClipRegion(lc().lvbDC, region);
  uint32_t rc;
  if (!region) {
    rc = G().selectClipRegion(dc, nullptr);
  } else if (lc().viewX == 0 && lc().viewY == 0) {
    rc = G().selectClipRegion(dc, region);
  } else {
    rc = withShiftedRegion(region, [&](GraphRegion copy) { G().selectClipRegion(dc, copy); });
  }
  if (seamlessOn()) rc = SelectClipRegionInWindows(region);
  return rc;
}

uint32_t H_selectBrush(HGDC dc, GBrush* brush) {
  if (!isScreen(dc)) return G().selectBrush(dc, brush);
  lc().screenBrush = brush;
  lc().brushGeneration++;
  return attributeHook(
      dc, [&](HGDC t) { return G().selectBrush(t, brush); }, [&] { return UpdateBrush(brush); }, true);
}

uint32_t H_setBrushOrigin(HGDC dc, int32_t x, int32_t y) {
  if (!isScreen(dc)) return G().setBrushOrigin(dc, x, y);
  lc().screenBrushX = x;
  lc().screenBrushY = y;
  return attributeHook(
      dc, [&](HGDC t) { return G().setBrushOrigin(t, x, y); }, [&] { return UpdateBrushOffset(x, y); }, false);
}

uint32_t H_setPalette(HGDC dc, uint32_t first, uint32_t count, const uint32_t* entries, uint32_t* flag) {
  if (!isScreen(dc)) return G().setPalette(dc, first, count, entries, flag);
  srccSavePaletteEntries(first, count, entries);
  uint32_t rc;
  if (lvbActive()) {
    rc = G().setPalette(lc().lvbDC, first, count, entries, flag);
    if (rc == kGraphOk) rc = G().setPalette(dc, first, count, entries, flag);
    if (seamlessOn() && !modeOn(SRCC_MODE_FORCED_LVB)) UpdatePalette(first, count, entries);
    return rc;
  }
  rc = G().setPalette(dc, first, count, entries, flag);
  if (seamlessOn()) UpdatePalette(first, count, entries);
  return rc;
}

uint32_t H_setFgColor(HGDC dc, uint32_t c) {
  if (!isScreen(dc)) return G().setFgColor(dc, c);
  lc().screenFg = c;
  return attributeHook(
      dc, [&](HGDC t) { return G().setFgColor(t, c); }, [&] { return UpdateFgColor(c); }, false);
}

uint32_t H_getFgColor(HGDC dc, uint32_t* c) {
  return G().getFgColor(isScreen(dc) && lvbActive() ? lc().lvbDC : dc, c);
}

uint32_t H_setBkColor(HGDC dc, uint32_t c) {
  if (!isScreen(dc)) return G().setBkColor(dc, c);
  lc().screenBk = c;
  return attributeHook(
      dc, [&](HGDC t) { return G().setBkColor(t, c); }, [&] { return UpdateBkColor(c); }, false);
}

uint32_t H_getBkColor(HGDC dc, uint32_t* c) {
  return G().getBkColor(isScreen(dc) && lvbActive() ? lc().lvbDC : dc, c);
}

uint32_t H_setROP2(HGDC dc, int32_t code) {
  if (!isScreen(dc)) return G().setROP2(dc, code);
  lc().screenRop2 = code;
  return attributeHook(
      dc, [&](HGDC t) { return G().setROP2(t, code); }, [&] { return UpdateROP2(code); }, false);
}

uint32_t H_getROP2(HGDC dc, int32_t* code) {
  return G().getROP2(isScreen(dc) && lvbActive() ? lc().lvbDC : dc, code);
}

// The caret owner draws into the caret context: the copy is clipped to the
// caret rectangle and placed at the caret's position on the screen.
uint32_t caretBlt(int32_t dx, int32_t dy, int32_t w, int32_t h, HGDC src, int32_t sx, int32_t sy, uint32_t rop,
                  GraphRegion* out) {
  SRCC_CARET_INFO* caret = lc().caret;
  if (!caret) return 0;
  SrccWindow* win = srccFindWinByHostID(caret->hostWindowId);
  if (!win || win->visible != 1) return 0;
  w = std::min(w, caret->right - caret->left);
  h = std::min(h, caret->bottom - caret->top);
  int32_t x, y;
  if (seamlessOn()) {
    if (!lc().caretWorkDC) {
      uint32_t rc = G().clone(win->gdc, &lc().caretWorkDC);
      if (rc != kGraphOk) return rc;
    }
    x = caret->left + dx;
    y = caret->top + dy;
  } else {
    if (!lc().caretWorkDC) {
      uint32_t rc = G().clone(lc().hScreenDC, &lc().caretWorkDC);
      if (rc != kGraphOk) return rc;
    }
    x = win->left + caret->left + dx;
    y = win->top + caret->top + dy;
    if (modeOn(SRCC_MODE_PANNING)) x -= lc().viewX, y -= lc().viewY;
  }
  return G().bitBlt(lc().caretWorkDC, x, y, w, h, src, sx, sy, rop, out);
}

uint32_t H_bitBlt(HGDC dst, int32_t dx, int32_t dy, int32_t w, int32_t h, HGDC src, int32_t sx, int32_t sy,
                  uint32_t rop, GraphRegion* out) {
  if (out) *out = nullptr;
  LocalContext& c = lc();
  if (lvbActive()) {
    HGDC effective = isScreen(src) ? c.lvbDC : src;
    if (c.caretDC && dst == c.caretDC) return caretBlt(dx, dy, w, h, src, sx, sy, rop, out);
    if (isScreen(dst)) {
      uint32_t rc = G().bitBlt(c.lvbDC, dx, dy, w, h, effective, sx, sy, rop, out);
      LVB_BitBlt(dx, dy, dx + w, dy + h);
      return rc;
    }
    int i = exclusionIndexOf(dst);
    if (i > 0) dx += c.exclusions[i].box.left, dy += c.exclusions[i].box.top;
    int j = exclusionIndexOf(effective);
    if (j > 0) sx += c.exclusions[j].box.left, sy += c.exclusions[j].box.top;
    return G().bitBlt(dst, dx, dy, w, h, effective, sx, sy, rop, out);
  }
  if (seamlessOn() && isScreen(dst)) return BltAllWindows(dx, dy, w, h, src, sx, sy, rop, out);
  if (seamlessOn() && isScreen(src)) return BltFromWindows(dst, dx, dy, w, h, sx, sy, rop, out);
  if (isScreen(dst)) {
    if (isScreen(src)) sx -= c.viewX, sy -= c.viewY;
    uint32_t rc = G().bitBlt(dst, dx - c.viewX, dy - c.viewY, w, h, src, sx, sy, rop, out);
    if (out && *out) rc = G().regionOffset(*out, c.viewX, c.viewY);
    return rc;
  }
  if (isScreen(src)) return G().bitBlt(dst, dx, dy, w, h, src, sx - c.viewX, sy - c.viewY, rop, out);
  return G().bitBlt(dst, dx, dy, w, h, src, sx, sy, rop, out);
}

uint32_t H_paintRegion(HGDC dc, GraphRegion region) {
  if (!isScreen(dc)) return G().paintRegion(dc, region);
  if (lvbActive()) {
    uint32_t rc = G().paintRegion(lc().lvbDC, region);
    GraphRect box{};
    if (G().regionGetBox(region, &box) == kGraphOk) LVB_BitBlt(box.left, box.top, box.right, box.bottom);
    return rc;
  }
  if (seamlessOn()) return PaintWindowsRegions(region);
  if (lc().viewX == 0 && lc().viewY == 0) return G().paintRegion(dc, region);
  return withShiftedRegion(region, [&](GraphRegion copy) { G().paintRegion(dc, copy); });
}

uint32_t H_fillRect(HGDC dc, const GraphRect* rect) {
  if (!rect) return G().fillRect(dc, rect);
  if (isScreen(dc)) {
    if (lvbActive()) {
      uint32_t rc = G().fillRect(lc().lvbDC, rect);
      LVB_BitBlt(rect->left, rect->top, rect->right, rect->bottom);
      return rc;
    }
    if (seamlessOn()) return FillWindowRects(rect);
    // A shifted copy: the caller's rectangle stays as it gave it.
    GraphRect shifted{rect->left - lc().viewX, rect->top - lc().viewY, rect->right - lc().viewX,
                      rect->bottom - lc().viewY};
    return G().fillRect(dc, &shifted);
  }
  int i = exclusionIndexOf(dc);
  if (i > 0) {
    const GraphRect& b = lc().exclusions[i].box;
    GraphRect shifted{rect->left + b.left, rect->top + b.top, rect->right + b.left, rect->bottom + b.top};
    return G().fillRect(dc, &shifted);
  }
  return G().fillRect(dc, rect);
}

uint32_t H_moveTo(HGDC dc, int32_t x, int32_t y) {
  if (!isScreen(dc)) return G().moveTo(dc, x, y);
  lc().moveX = x;
  lc().moveY = y;
  if (lvbActive()) return G().moveTo(lc().lvbDC, x, y);
  if (seamlessOn()) return 0;
  return G().moveTo(dc, x - lc().viewX, y - lc().viewY);
}

uint32_t H_lineTo(HGDC dc, int32_t x, int32_t y) {
  if (!isScreen(dc)) return G().lineTo(dc, x, y);
  int32_t mx = lc().moveX, my = lc().moveY;
  if (lvbActive()) {
    G().lineTo(lc().lvbDC, x, y);
    uint32_t mode = lc().uiSRCCStatusFlag;
    int32_t left = std::min(x, mx), top = std::min(y, my);
    int32_t right = left + std::max(std::abs(x - mx), 1) + 1;
    int32_t bottom = top + std::max(std::abs(y - my), 1) + 1;
    uint32_t rc = G().flush(lc().lvbDC);
    if (mode & SRCC_MODE_DEFERRED) LVBGridSetRect(left, top, right, bottom);
    else if (!(mode & SRCC_MODE_FORCED_LVB)) LocalBitBlt(left, top, right - left, bottom - top);
    return rc;
  }
  if (seamlessOn()) return DrawWindowLines(mx, my, x, y);
  return G().lineTo(dc, x - lc().viewX, y - lc().viewY);
}

// The graphics layer's pixel read takes no fixed arguments and reads nothing,
// so there is nothing to redirect.
uint32_t H_getBits(...) { return G().getBits(); }

uint32_t H_setBits(HGDC dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx, int32_t sy, const void* bits,
                   const GBitmapInfo* info, uint32_t rop) {
  if (!isScreen(dc)) return G().setBits(dc, x, y, w, h, sx, sy, bits, info, rop);
  if (lvbActive()) {
    uint32_t rc = G().setBits(lc().lvbDC, x, y, w, h, sx, sy, bits, info, rop);
    LVB_BitBlt(x, y, x + w, y + h);
    return rc;
  }
  if (seamlessOn()) return SetWindowBits(x, y, w, h, sx, sy, bits, info, rop);
  return G().setBits(dc, x - lc().viewX, y - lc().viewY, w, h, sx, sy, bits, info, rop);
}

uint32_t H_stretchBits(HGDC, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, const void*,
                       const GBitmapInfo*, uint32_t) {
  return kSrccStretchRefused;
}

uint32_t H_gradientFill(HGDC dc, const GraphVertex* v, uint32_t n, const void* m, uint32_t mc, uint32_t mode) {
  return G().gradientFill(dc, v, n, m, mc, mode);
}
uint32_t H_brushCreate(HGDC dc, const GBitmapInfo* i, const void* p, GBrush** out) {
  return G().brushCreate(dc, i, p, out);
}
uint32_t H_brushCreateSolid(uint32_t c, GBrush** out) { return G().brushCreateSolid(c, out); }
uint32_t H_brushDestroy(GBrush** b) { return G().brushDestroy(b); }
uint32_t H_brushDuplicateSolid(GBrush* b, GBrush** out) { return G().brushDuplicateSolid(b, out); }
uint32_t H_bitmapCreate(HGDC dc, const GBitmapInfo* i, const void* p, GBitmap** out) {
  return G().bitmapCreate(dc, i, p, out);
}
uint32_t H_bitmapDestroy(GBitmap** b) { return G().bitmapDestroy(b); }
uint32_t H_cursorCreate(int32_t hx, int32_t hy, const void* b1, const GBitmapInfo* i1, const void* b2,
                        const GBitmapInfo* i2, int32_t mono, HGDC dc, HGCURSOR* out) {
  return G().cursorCreate(hx, hy, b1, i1, b2, i2, mono, dc, out);
}
uint32_t H_cursorDestroy(HGCURSOR* c) { return G().cursorDestroy(c); }
uint32_t H_regionCreate(uint32_t n, const GraphRect* r, GraphRegion* out) { return G().regionCreate(n, r, out); }
uint32_t H_regionDestroy(GraphRegion* r) { return G().regionDestroy(r); }
uint32_t H_regionCombine(GraphRegion a, GraphRegion b, uint32_t m, GraphRegion d) {
  return G().regionCombine(a, b, m, d);
}
uint32_t H_regionGetBox(GraphRegion r, GraphRect* b) { return G().regionGetBox(r, b); }
uint32_t H_regionOffset(GraphRegion r, int32_t dx, int32_t dy) { return G().regionOffset(r, dx, dy); }
uint32_t H_regionStartEnum(GraphRegion r, GraphRegionEnum** out) { return G().regionStartEnum(r, out); }
uint32_t H_regionEnum(GraphRegionEnum* s, GraphRect* out) { return G().regionEnum(s, out); }
uint32_t H_regionEndEnum(GraphRegionEnum* s) { return G().regionEndEnum(s); }
uint32_t H_getUserData(HGDC dc, uint32_t* v) { return G().getUserData(dc, v); }
uint32_t H_setUserData(HGDC dc, uint32_t v) { return G().setUserData(dc, v); }
uint32_t H_setCallbacks(const void* c) { return G().setCallbacks(c); }
uint32_t H_getFontSmoothing(uint16_t* out) { return G().getFontSmoothing(out); }
uint32_t H_bitmapCreateFromJPEG(const uint8_t* d, uint32_t l, GraphReadProc r, void* u, GBitmapInfo* i,
                                uint8_t** p, uint32_t* s) {
  return G().bitmapCreateFromJPEG(d, l, r, u, i, p, s);
}
uint32_t H_bitmapQueryJPEGInformation(const uint8_t* d, uint32_t l, GraphReadProc r, void* u, GBitmapInfo* i,
                                      uint32_t* s) {
  return G().bitmapQueryJPEGInformation(d, l, r, u, i, s);
}
uint32_t H_bitmapCreateFromGIF(GraphReadProc r, void* u, GBitmapInfo* i, uint8_t** p, uint32_t* s) {
  return G().bitmapCreateFromGIF(r, u, i, p, s);
}
uint32_t H_bitmapQueryGIFInformation(GraphReadProc r, void* u, GBitmapInfo* i, uint32_t* s) {
  return G().bitmapQueryGIFInformation(r, u, i, s);
}
uint32_t H_bitmapIsImageTypeSupported(uint32_t t) { return G().bitmapIsImageTypeSupported(t); }
uint32_t H_bitmapCreateFromImage(const GraphImage* i, const GraphImageSource* s, GraphImageResult* r) {
  return G().bitmapCreateFromImage(i, s, r);
}
uint32_t H_bitmapQueryImageInformation(const GraphImage* i, void* u, uint32_t* s) {
  return G().bitmapQueryImageInformation(i, u, s);
}

}  // namespace

uint32_t SRCC_HOOK_GDC_createCompatible(HGDC source, HGDC* out) {
  if (!source) source = lc().hScreenDC;
  if (!source) {
    if (out) *out = nullptr;
    return kGraphDrawFailed;
  }
  return G().createCompatible(source, out);
}

const OrvGraphTable SRCCHookTable{
    H_getDisplayMode, H_setDisplayMode, H_enumDisplayModes, H_getCapabilities, H_flush, H_clone,
    H_realizePalette, H_create, SRCC_HOOK_GDC_createCompatible, H_destroy, H_selectBitmap, H_selectClipRegion,
    H_selectBrush, H_setBrushOrigin, H_setPalette, H_setFgColor, H_getFgColor, H_setBkColor, H_getBkColor,
    H_setROP2, H_getROP2, H_bitBlt, H_paintRegion, H_fillRect, H_moveTo, H_lineTo, H_getBits, H_setBits,
    H_stretchBits, H_gradientFill, H_brushCreate, H_brushCreateSolid, H_brushDestroy, H_brushDuplicateSolid,
    H_bitmapCreate, H_bitmapDestroy, H_cursorCreate, H_cursorDestroy, H_regionCreate, H_regionDestroy,
    H_regionCombine, H_regionGetBox, H_regionOffset, H_regionStartEnum, H_regionEnum, H_regionEndEnum,
    H_getUserData, H_setUserData, H_setCallbacks, H_getFontSmoothing, H_bitmapCreateFromJPEG,
    H_bitmapQueryJPEGInformation, H_bitmapCreateFromGIF, H_bitmapQueryGIFInformation,
    H_bitmapIsImageTypeSupported, H_bitmapCreateFromImage, H_bitmapQueryImageInformation};

// ---- Local video buffer ---------------------------------------------------

namespace {

void dropLvbObjects() {
  LocalContext& c = lc();
  if (c.deferredTimer) {
    Tmr_setEnabled(c.deferredTimer, 0);
    Tmr_destroy(&c.deferredTimer);
    c.deferredTimer = nullptr;
  }
  if (c.lvbDC && c.lvbBitmap) G().selectBitmap(c.lvbDC, nullptr);
  if (c.lvbBitmap) G().bitmapDestroy(&c.lvbBitmap);
  c.lvbBitmap = nullptr;
  if (c.lvbDC) G().destroy(&c.lvbDC);
  c.lvbDC = nullptr;
  // The caret's work context may be a clone of a context that is going.
}

void clearLvbModes() { lc().uiSRCCStatusFlag &= ~(SRCC_MODE_LVB | SRCC_MODE_DEFERRED); }

}  // namespace

int InitialiseLVB() {
  LocalContext& c = lc();
  if (!c.hScreenDC) return 0;
  if (c.lvbDC) {
    c.lvbUsers++;
    return 1;
  }
  GraphDisplayMode mode{};
  if (G().getDisplayMode(&mode) != kGraphOk) return 0;
  c.displayWidth = mode.width;
  c.displayHeight = mode.height;
  if (c.sessionW == 0 || c.sessionH == 0) return 0;
  if (SRCCGetResourceStatus() == 1) {
    clearLvbModes();
    return 0;
  }
  if (G().createCompatible(c.hScreenDC, &c.lvbDC) != kGraphOk) {
    c.lvbDC = nullptr;
    clearLvbModes();
    return 0;
  }
  int32_t w = c.sessionW + 32, h = c.sessionH + 32;
  GBitmapInfo info{w, h, mode.format, nullptr};
  if (G().bitmapCreate(c.hScreenDC, &info, nullptr, &c.lvbBitmap) != kGraphOk) {
    c.lvbBitmap = nullptr;
    G().destroy(&c.lvbDC);
    c.lvbDC = nullptr;
    clearLvbModes();
    return 0;
  }
  int result = 0;
  if (G().selectBitmap(c.lvbDC, c.lvbBitmap) == kGraphOk) {
    c.lvbUsers++;
    result = 1;
  }
  G().selectClipRegion(c.hScreenDC, nullptr);
  GBrush* black = nullptr;
  if (G().brushCreateSolid(0x01000000, &black) == kGraphOk) {
    if (G().selectBrush(c.lvbDC, black) == kGraphOk) {
      GraphRect all{0, 0, w, h};
      G().fillRect(c.lvbDC, &all);
      G().selectBrush(c.lvbDC, nullptr);
    }
    G().brushDestroy(&black);
  }
  G().bitBlt(c.lvbDC, 0, 0, c.sessionW, c.sessionH, c.hScreenDC, 0, 0, 0xCC, nullptr);
  GraphRegion all = regionOf(0, 0, w, h);
  if (all) {
    CopyAttributesToLVB();
    RepaintLVB(&all);
    releaseRegion(&all);
  }
  if (modeOn(SRCC_MODE_DEFERRED)) InitialiseDEF();
  return result;
}

int CleanupLVB() {
  LocalContext& c = lc();
  if (c.lvbUsers >= 2) {
    c.lvbUsers--;
    return 1;
  }
  if (c.lvbDC) {
    if (c.lvbBitmap) {
      G().selectBitmap(c.lvbDC, nullptr);
      G().bitmapDestroy(&c.lvbBitmap);
      c.lvbBitmap = nullptr;
    }
    G().destroy(&c.lvbDC);
    c.lvbDC = nullptr;
    GraphRegion all = regionOf(0, 0, c.sessionW, c.sessionH);
    if (all) {
      SRCCRedrawRegion(&all);
      releaseRegion(&all);  // kept by the redraw only when nobody took it
    }
  }
  c.lvbUsers = 0;
  return 1;
}

int DestroyLVB() {
  LocalContext& c = lc();
  c.lvbUsers = 0;
  c.deferredUsers = 0;
  clearLvbModes();
  dropLvbObjects();
  srccFreePaletteCopy();
  CleanupScaleParams();
  return 1;
}

int ReInitialiseLVB() {
  LocalContext& c = lc();
  c.lvbUsers = 0;
  c.deferredUsers = 0;
  dropLvbObjects();
  return 1;
}

void LVB_BitBlt(int32_t xL, int32_t yT, int32_t xR, int32_t yB) {
  if (modeOn(SRCC_MODE_DEFERRED)) LVBGridSetRect(xL, yT, xR, yB);
  else if (!modeOn(SRCC_MODE_FORCED_LVB)) LocalBitBlt(xL, yT, xR - xL, yB - yT);
}

void LVB_HeadlessRenderRequest(int32_t xL, int32_t yT, int32_t xR, int32_t yB) {
  if (modeOn(SRCC_MODE_DEFERRED)) LVBGridSetRect(xL, yT, xR, yB);
  else LocalBitBlt(xL, yT, xR - xL, yB - yT);
}

namespace {

// The one-pixel margin may start at LVB row or column -1: the copy is cut to
// the LVB bitmap.
void copyFromLvb(HGDC dst, int32_t dx, int32_t dy, int32_t w, int32_t h, int32_t sx, int32_t sy) {
  if (sx < 0) dx -= sx, w += sx, sx = 0;
  if (sy < 0) dy -= sy, h += sy, sy = 0;
  if (w <= 0 || h <= 0) return;
  G().bitBlt(dst, dx, dy, w, h, lc().lvbDC, sx, sy, 0xCC, nullptr);
}

}  // namespace

void LocalBitBlt(int32_t x, int32_t y, int32_t w, int32_t h) {
  LocalContext& c = lc();
  if (!modeOn(SRCC_MODE_LVB) || !c.lvbDC) return;
  bool guard = false;
  if (c.caretDC && c.caret && c.caret->drawn) {
    GraphRect r{};
    if (GetCaretScreenRect(&r) && r.right >= x && x + w >= r.left && y + h >= r.top && r.bottom >= y) guard = true;
  }
  if (guard && c.caret->hide) c.caret->hide(c.caret->userData);

  if (seamlessOn() && windows()) {
    for (SrccWindow* win = windows(); win; win = win->next) {
      if (!win->gdc || win->visible != 1) continue;
      if (!(win->right >= x && x + w >= win->left && y + h >= win->top && win->bottom >= y)) continue;
      int32_t e = win->left > x ? x + w - win->left : w;
      int32_t f = win->top > y ? y + h - win->top : h;
      if (e < 0 || f < 0) continue;
      int32_t mx = std::max(x, win->left), my = std::max(y, win->top);
      int32_t cw = e + 1 + mx > win->right ? win->right - mx + 1 : e + 1;
      int32_t ch = f + 1 + my > win->bottom ? win->bottom - my + 1 : f + 1;
      copyFromLvb(win->gdc, mx - win->left - 1, my - win->top - 1, cw + 1, ch + 1, mx - 1, my - 1);
    }
  } else if (modeOn(SRCC_MODE_PANNING)) {
    int32_t ox = c.viewX, oy = c.viewY, mw = c.mainW, mh = c.mainH;
    if (!(x > ox + mw || x + w < ox || y + h < oy || y > oy + mh)) {
      int32_t w0 = ox > x ? x + w + 1 - ox : w;
      int32_t h0 = oy > y ? y + h + 1 - oy : h;
      if (w0 >= 1 && h0 >= 1) {
        int32_t gx = std::max(x, ox), gy = std::max(y, oy);
        int32_t re = ox > x ? x + w + 1 : x + w;
        int32_t cw = re > ox + mw ? ox + mw - gx + 1 : w0;
        int32_t be = oy > y ? y + h + 1 : y + h;
        int32_t ch = be > oy + mh ? oy + mh - gy + 1 : h0;
        copyFromLvb(c.hScreenDC, gx - ox - 1, gy - oy - 1, cw + 1, ch + 1, gx - 1, gy - 1);
      }
    }
  } else {
    copyFromLvb(c.hScreenDC, x - 1, y - 1, w + 1, h + 1, x - 1, y - 1);
  }
  if (guard && c.caret->show) c.caret->show(c.caret->userData);
}

SrccWindow* srccFindWinByHostID(uint32_t id) {
  if (id == 0) return nullptr;
  for (SrccWindow* w = windows(); w; w = w->next)
    if (w->hostId == id) return w;
  return nullptr;
}

int GetCaretScreenRect(GraphRect* out) {
  SRCC_CARET_INFO* caret = lc().caret;
  if (!caret) return 0;
  SrccWindow* win = srccFindWinByHostID(caret->hostWindowId);
  if (!win || win->visible != 1) return 0;
  if (!out) return 1;
  *out = GraphRect{caret->left + win->left, caret->top + win->top, caret->right + win->left,
                   caret->bottom + win->top};
  return 1;
}

void ResetExclusionTable(HGDC dc) {
  LocalContext& c = lc();
  // The records own their contexts and regions: a new screen context must
  // not strand the old ones.
  for (uint32_t i = 0; i < c.exclusionCount && i < kSrccMaxExclusions; ++i) {
    SRCC_EXCLUSION_INFO& e = c.exclusions[i];
    if (i > 0 && e.gdc) G().destroy(&e.gdc);
    releaseRegion(&e.region);
    releaseRegion(&e.clip);
  }
  for (auto& e : c.exclusions) e = SRCC_EXCLUSION_INFO{};
  c.exclusions[0].gdc = dc;
  c.exclusionCount = 1;
}

uint32_t SRCCBeforeWinEventNotify() {
  LocalContext& c = lc();
  if (c.caretDC && c.caret && c.caret->shown && c.caret->hide) c.caret->hide(c.caret->userData);
  return 0;
}

uint32_t SRCCAfterWinEventNotify() {
  LocalContext& c = lc();
  if (!c.caretDC || !c.caret || !c.caret->shown || !GetCaretScreenRect(nullptr) || !c.caret->show) return 0;
  GraphRect r{};
  GetCaretScreenRect(&r);
  SrccWindow* own = srccFindWinByHostID(c.caret->hostWindowId);
  for (SrccWindow* w = windows(); w; w = w->next) {
    if (r.left <= w->right && r.top <= w->bottom && w->left <= r.right && w->top <= r.bottom && !w->minimised &&
        w->visible == 1 && w->topmost && w != own) {
      c.nCallsWaiting++;
      return 0;
    }
  }
  for (int32_t i = 0; i <= c.nCallsWaiting; ++i) c.caret->show(c.caret->userData);
  c.nCallsWaiting = 0;
  return 0;
}
