// The render-hook interface: modes and their rules, the session, view and
// window sizes, redraw requests, the engine's callbacks, the window-change
// chain, exclusion regions and the caret.

#include <cstdlib>

#include "graphics/render_hooks/srcc_internal.h"

using namespace srcc;

namespace {

SrccRepaintProc gRepaint = nullptr;
SrccResCheckProc gResCheck = nullptr;
SRCC_WINDOWCHANGE_CALLBACK_INFO* gChain = nullptr;
int32_t gNextId = 0;

uint32_t& mode() { return lc().uiSRCCStatusFlag; }

uint32_t srccDisableLVB() {
  LocalContext& c = lc();
  if (c.lvbUsers == 0) {
    mode() &= ~SRCC_MODE_LVB;
    return 0;
  }
  CleanupLVB();
  if (c.lvbUsers > 0) return SRCC_LIMIT;
  mode() &= ~SRCC_MODE_LVB;
  return 0;
}

}  // namespace

// ---- Modes ----------------------------------------------------------------

uint32_t SRCCEnableMode(uint32_t request) {
  uint32_t rc = 0;
  if (request & SRCC_MODE_RESERVED20) mode() |= SRCC_MODE_RESERVED20;
  if (request & SRCC_MODE_LVB) {
    mode() |= SRCC_MODE_LVB;
    if (!InitialiseLVB()) rc = 1;
  }
  if (request & SRCC_MODE_USER) request |= lc().userModes;
  if (request & SRCC_MODE_DEFERRED) {
    if (mode() & SRCC_MODE_LVB) {
      mode() |= SRCC_MODE_DEFERRED;
      if (lc().lvbDC) InitialiseDEF();
      else rc = 1;
    } else {
      rc = 1;
      GRAPH_TRACE("Wrong mode : Need LVB for deferred update");
    }
  }
  if (request & SRCC_MODE_SEAMLESS) mode() |= SRCC_MODE_SEAMLESS;
  if (request & SRCC_MODE_PANNING) {
    if (mode() & SRCC_MODE_LVB) {
      mode() |= SRCC_MODE_PANNING;
    } else {
      rc = 1;
      GRAPH_TRACE("Wrong mode : Need LVB for panning");
    }
  }
  if (request & SRCC_MODE_SCALING) {
    if (mode() & SRCC_MODE_LVB) {
      mode() |= SRCC_MODE_SCALING;
    } else {
      rc = 1;
      GRAPH_TRACE("Wrong mode : Need LVB for scaling");
    }
  }
  if (request & SRCC_MODE_INPUT) mode() |= SRCC_MODE_INPUT;
  if (request & SRCC_MODE_FORCED_LVB) {
    mode() |= SRCC_MODE_FORCED_LVB | SRCC_MODE_LVB;
    if (!InitialiseLVB()) rc = 1;
  }
  return rc;
}

uint32_t SRCCDisableMode(uint32_t request) {
  uint32_t rc = 0;
  if (request & SRCC_MODE_LVB) rc = srccDisableLVB();
  if (request & SRCC_MODE_DEFERRED) {
    if (lc().deferredUsers == 0) {
      mode() &= ~SRCC_MODE_DEFERRED;
    } else {
      if (!CleanupDEF()) rc |= 1;
      if (lc().deferredUsers > 0) rc |= SRCC_LIMIT;
      else mode() &= ~SRCC_MODE_DEFERRED;
    }
  }
  mode() &= ~(request & (SRCC_MODE_SEAMLESS | SRCC_MODE_PANNING | SRCC_MODE_SCALING | SRCC_MODE_INPUT));
  if (request & SRCC_MODE_FORCED_LVB) {
    mode() &= ~SRCC_MODE_FORCED_LVB;
    rc = srccDisableLVB();
  }
  return rc;
}

uint32_t SRCCQueryMode(uint32_t* out) {
  if (!out) return 1;
  *out = mode();
  return 0;
}

uint32_t SRCCQueryCapabilities(uint32_t* out) {
  if (!out) return 1;
  *out = kSrccCapabilities;
  return 0;
}

namespace srcc {

uint32_t srccSetAutoLVB(int on) {
  if (mode() & SRCC_MODE_FORCED_LVB) return 0;
  if (on) {
    if (!(mode() & SRCC_MODE_LVB) && SRCCEnableMode(SRCC_MODE_LVB) == 0) lc().autoLvb = 1;
  } else if (lc().autoLvb == 1) {
    SRCCDisableMode(SRCC_MODE_LVB);
    lc().autoLvb = 0;
  }
  return 0;
}

void RepaintLVB(GraphRegion* region) {
  if (!region || !*region) return;
  if (gRepaint) gRepaint(region);
}

}  // namespace srcc

uint32_t SRCCAskForLVB() {
  if (mode() & SRCC_MODE_LVB) return 0;
  srccSetAutoLVB(1);
  return (mode() & SRCC_MODE_LVB) ? 0 : 1;
}

// ---- Sizes ----------------------------------------------------------------

uint32_t SRCCSetViewOffset(int32_t x, int32_t y) {
  if (x < 0 || y < 0) return 1;
  lc().viewX = x;
  lc().viewY = y;
  SCRRNotifyWindowChangeEvent();
  return 0;
}

uint32_t SRCCGetViewOffset(int32_t* x, int32_t* y) {
  *x = lc().viewX;
  *y = lc().viewY;
  return 0;
}

uint32_t SRCCSetViewSize(int32_t w, int32_t h) {
  if (w == 0 || h == 0) return 1;
  lc().viewW = w;
  lc().viewH = h;
  return 0;
}

uint32_t SRCCGetViewSize(int32_t* w, int32_t* h) {
  *w = lc().viewW;
  *h = lc().viewH;
  return 0;
}

uint32_t SRCCGetMainWndSize(int32_t* w, int32_t* h) {
  if (!w || !h) return 1;
  *w = lc().mainW;
  *h = lc().mainH;
  return 0;
}

uint32_t SRCCGetSessionWndSize(int32_t* w, int32_t* h) {
  if (!w || !h) return 1;
  *w = lc().sessionW;
  *h = lc().sessionH;
  return 0;
}

namespace {

void sizeLogicDeferredOn() {
  if (!(mode() & SRCC_MODE_DEFERRED) && SRCCEnableMode(SRCC_MODE_DEFERRED) == 0) lc().sizeLogicDeferred = 1;
}

void sizeLogicDeferredOff() {
  if (lc().sizeLogicDeferred == 1) {
    SRCCDisableMode(SRCC_MODE_DEFERRED);
    lc().sizeLogicDeferred = 0;
  }
}

}  // namespace

uint32_t SRCCSetMainWndSize(int32_t w, int32_t h) {
  if (w == 0 || h == 0) return 1;
  LocalContext& c = lc();
  c.mainW = w;
  c.mainH = h;
  bool scale = c.mainW != c.viewW || c.mainH != c.viewH;
  bool pan = c.viewW != c.sessionW || c.viewH != c.sessionH;
  if (scale && pan) {
    srccSetAutoLVB(1);
    sizeLogicDeferredOn();
    SRCCEnableMode(SRCC_MODE_SCALING);
    SRCCEnableMode(SRCC_MODE_PANNING);
  } else if (pan) {
    srccSetAutoLVB(1);
    sizeLogicDeferredOff();
    SRCCDisableMode(SRCC_MODE_SCALING);
    SRCCEnableMode(SRCC_MODE_PANNING);
  } else if (scale) {
    srccSetAutoLVB(1);
    sizeLogicDeferredOn();
    SRCCEnableMode(SRCC_MODE_SCALING);
    SRCCDisableMode(SRCC_MODE_PANNING);
  } else {
    sizeLogicDeferredOff();
    SRCCDisableMode(SRCC_MODE_SCALING);
    SRCCDisableMode(SRCC_MODE_PANNING);
    if (!(mode() & SRCC_MODE_FORCED_LVB) && c.autoLvb == 1) {
      SRCCDisableMode(SRCC_MODE_LVB);
      c.autoLvb = 0;
    }
  }
  InitialiseScaleParams();
  SCRRNotifyWindowChangeEvent();
  return 0;
}

uint32_t SRCCSetSessionWndSize(int32_t w, int32_t h) {
  if (w == 0 || h == 0) return 1;
  LocalContext& c = lc();
  bool changed = w != c.sessionW || h != c.sessionH;
  c.sessionW = w;
  c.sessionH = h;
  if (changed && (mode() & SRCC_MODE_LVB) && c.lvbDC) ReInitialiseLVB();
  if ((mode() & SRCC_MODE_LVB) && !c.lvbDC) InitialiseLVB();
  return 0;
}

uint32_t SRCCAdjustDimensions(int32_t* w, int32_t* h) {
  if (!w || !h) return 1;
  uint32_t uw = (uint32_t(*w) + 7) / 8 * 8, uh = (uint32_t(*h) + 7) / 8 * 8;
  if (uw > uint32_t(lc().sessionW)) uw = uint32_t(lc().sessionW);
  if (uh > uint32_t(lc().sessionH)) uh = uint32_t(lc().sessionH);
  *w = int32_t(uw);
  *h = int32_t(uh);
  return 0;
}

uint32_t SRCCAdjustMouseCoordinates(int32_t* x, int32_t* y) {
  if (!x || !y) return 1;
  return MapMouseToSession(x, y) ? 0 : 1;
}

// ---- Deferred refresh time ------------------------------------------------

uint32_t SRCCSetDeferredRefreshTime(uint32_t ms) {
  if (ms < 20) return SRCC_BAD_ARG;
  lc().deferredRefreshMs = ms;
  TimerHandle t = lc().deferredTimer;
  if (!t) return SRCC_BAD_ARG;
  Tmr_setEnabled(t, 0);
  Tmr_setPeriod(t, ms);
  Tmr_setEnabled(t, 1);
  return 0;
}

uint32_t SRCCGetDeferredRefreshTime(uint32_t* out) {
  if (!out) return 1;
  *out = lc().deferredRefreshMs;
  return 0;
}

// ---- Seamless context, screen context, callbacks --------------------------

uint32_t SRCCRegisterSeamless(SrccSeamlessContext* context) {
  lc().seamless = context;
  return 0;
}

uint32_t SRCCUnRegisterSeamless() {
  if (!lc().seamless) return SRCC_NONE;
  lc().seamless = nullptr;
  return 0;
}

uint32_t SRCCSetScreenDC(HGDC dc) {
  LocalContext& c = lc();
  if (c.hScreenDC) return 1;
  c.hScreenDC = dc;
  if (mode() & SRCC_MODE_LVB) InitialiseLVB();
  ResetExclusionTable(dc);
  return 0;
}

uint32_t SRCCRegisterCallback(SrccRepaintProc proc, uint32_t) {
  if (!proc) return 1;
  gRepaint = proc;
  return 0;
}

uint32_t SRCCRegisterResCheckCallback(SrccResCheckProc proc, uint32_t) {
  if (!proc) return 1;
  gResCheck = proc;
  return 0;
}

uint32_t SRCCGetResourceStatus() {
  if (!gResCheck) return 0;
  uint32_t result = 1;
  gResCheck(lc().sessionW, lc().sessionH, &result);
  return result == 0 ? 1 : 0;
}

uint32_t SRCCRedrawRegion(GraphRegion* region) {
  if (!region || !*region) return 0;
  if (lc().lvbDC) {
    GraphRegionEnum* e = nullptr;
    if (G().regionStartEnum(*region, &e) != kGraphOk) return 1;
    GraphRect r{};
    while (G().regionEnum(e, &r)) {
      if (mode() & SRCC_MODE_DEFERRED) LocalBitBlt(r.left, r.top, r.right - r.left, r.bottom - r.top);
      else LVB_BitBlt(r.left, r.top, r.right, r.bottom);
    }
    if (G().regionEndEnum(e) != kGraphOk) return 1;
    releaseRegion(region);
    return 0;
  }
  if (!gRepaint) return 1;
  GRAPH_TRACE("SRCCRedrawRegion calling the Engine");
  // The engine's callback reads the region while it asks the host for the
  // repaint and keeps no reference: it is freed here, once.
  gRepaint(region);
  releaseRegion(region);
  return 0;
}

// ---- Window-change chain --------------------------------------------------

uint32_t SRCCRegisterWindowSizeChangeCallback(SrccWindowChangeProc callback, void* userData, int32_t* outId) {
  if (!callback) {
    GRAPH_TRACE("NULL Function pointer passed to SRCCRegisterWindowSizeChangeCallback");
    return 1;
  }
  auto* node = static_cast<SRCC_WINDOWCHANGE_CALLBACK_INFO*>(std::calloc(1, sizeof(SRCC_WINDOWCHANGE_CALLBACK_INFO)));
  if (!node) {
    GRAPH_TRACE(
        "alloc failed allocating new SRCC_WINDOWCHANGE_CALLBACK_INFO struct in SRCCRegisterWindowSizeChangeCallback");
    return 1;
  }
  node->id = gNextId;
  node->callback = callback;
  node->userData = userData;
  node->next = gChain;
  gChain = node;
  if (outId) *outId = gNextId;
  gNextId++;
  return 0;
}

uint32_t SRCCUnregisterWindowSizeChangeCallback(int32_t id) {
  for (SRCC_WINDOWCHANGE_CALLBACK_INFO** p = &gChain; *p; p = &(*p)->next) {
    if ((*p)->id == id) {
      SRCC_WINDOWCHANGE_CALLBACK_INFO* node = *p;
      *p = node->next;
      std::free(node);
      return 0;
    }
  }
  GRAPH_TRACE("Couldn't find function pointer in hook chain!");
  return 1;
}

void SCRRNotifyWindowChangeEvent() {
  for (SRCC_WINDOWCHANGE_CALLBACK_INFO* n = gChain; n;) {
    SRCC_WINDOWCHANGE_CALLBACK_INFO* next = n->next;  // a callback may unregister itself
    n->callback(mode(), n->userData);
    n = next;
  }
}

// ---- Exclusion regions ----------------------------------------------------

namespace {

SRCC_EXCLUSION_INFO* recordOf(HGDC dc, uint32_t* index) {
  for (uint32_t i = 1; i < lc().exclusionCount && i < kSrccMaxExclusions; ++i) {
    if (lc().exclusions[i].gdc == dc) {
      if (index) *index = i;
      return &lc().exclusions[i];
    }
  }
  return nullptr;
}

// A copy of `source` into a new region (or into *dest when it exists).
uint32_t copyRegion(GraphRegion source, GraphRegion* dest) {
  if (!*dest) {
    *dest = emptyRegion();
    if (!*dest) return kGraphNoMemory;
  }
  return G().regionCombine(source, nullptr, GCL_RGN_COPY, *dest);
}

// The record's region into its stored coordinates.
uint32_t convertCoordinates(SRCC_EXCLUSION_INFO& e, SrccWindow* win, uint32_t relative) {
  uint32_t rc = kGraphOk;
  if (win) {
    if (seamlessOn() && !relative) rc = G().regionOffset(e.region, -win->left, -win->top);
    else if (!seamlessOn() && relative) rc = G().regionOffset(e.region, win->left, win->top);
    if (rc != kGraphOk) return rc;
  }
  if (modeOn(SRCC_MODE_PANNING) && !seamlessOn()) rc = G().regionOffset(e.region, -lc().viewX, -lc().viewY);
  return rc;
}

void dropRecordObjects(SRCC_EXCLUSION_INFO& e) {
  releaseRegion(&e.region);
  releaseRegion(&e.clip);
}

uint32_t addExclusion(GraphRegion region, HGDC* out, uint32_t w1, uint32_t w2, uint32_t hostId, uint32_t relative,
                      SrccWindow* win) {
  LocalContext& c = lc();
  SRCC_EXCLUSION_INFO& e = c.exclusions[c.exclusionCount];
  e = SRCC_EXCLUSION_INFO{};
  uint32_t rc = copyRegion(region, &e.region);
  if (rc != kGraphOk) {
    dropRecordObjects(e);
    return rc;
  }
  rc = hostId ? convertCoordinates(e, win, relative) : kGraphOk;
  if (!hostId && modeOn(SRCC_MODE_PANNING)) rc = G().regionOffset(e.region, -c.viewX, -c.viewY);
  if (rc != kGraphOk) {
    dropRecordObjects(e);
    return rc;
  }
  e.callerWords[0] = w1;
  e.callerWords[1] = w2;
  e.hostWindowId = hostId;
  e.windowRelative = relative;
  if (G().regionGetBox(e.region, &e.box) != kGraphOk) {
    dropRecordObjects(e);
    return 1;
  }
  HGDC base = hostId && seamlessOn() ? win->gdc : c.hScreenDC;
  if (G().clone(base, out) != kGraphOk) {
    *out = nullptr;
    dropRecordObjects(e);
    return 1;
  }
  e.gdc = *out;
  c.exclusionCount++;
  srccRecalcClips();
  return 0;
}

uint32_t checkAdd(GraphRegion region, HGDC* out) {
  if (!region || !out) return SRCC_BAD_ARG;
  if (!lc().hScreenDC) return SRCC_NO_DC;
  if (lc().exclusionCount > 3) return SRCC_LIMIT;
  return 0;
}

void recalcPlain() {
  LocalContext& c = lc();
  uint32_t n = c.exclusionCount;
  SRCC_EXCLUSION_INFO* rec = c.exclusions;
  releaseRegion(&rec[n - 1].clip);
  G().selectClipRegion(rec[n - 1].gdc, nullptr);
  if (n < 2) return;
  GraphRegion u = nullptr, s = regionOf(0, 0, c.sessionW, c.sessionH), work = nullptr;
  u = emptyRegion();
  work = emptyRegion();
  if (!s || !u || !work) {
    releaseRegion(&s), releaseRegion(&u), releaseRegion(&work);
    return;
  }
  if (G().selectClipRegion(rec[n - 1].gdc, rec[n - 1].region) == kGraphOk) {
    for (int k = int(n) - 2; k >= 0; --k) {
      if (G().regionCombine(u, rec[k + 1].region, GCL_RGN_UNION, u) != kGraphOk) break;
      if (!rec[k].clip && !(rec[k].clip = emptyRegion())) break;
      if (G().regionCombine(s, u, GCL_RGN_DIFF, rec[k].clip) != kGraphOk) break;
      GraphRegion clip = rec[k].clip;
      if (rec[k].region) {
        if (G().regionCombine(rec[k].clip, rec[k].region, GCL_RGN_AND, work) != kGraphOk) break;
        clip = work;
      }
      if (G().selectClipRegion(rec[k].gdc, clip) != kGraphOk) break;
      if (G().regionGetBox(u, &rec[k].boxAbove) != kGraphOk) break;
    }
  }
  releaseRegion(&s), releaseRegion(&u), releaseRegion(&work);
}

void recalcSeamless() {
  LocalContext& c = lc();
  uint32_t n = c.exclusionCount;
  SRCC_EXCLUSION_INFO* rec = c.exclusions;
  releaseRegion(&rec[n - 1].clip);
  G().selectClipRegion(rec[n - 1].gdc, nullptr);
  if (n < 2) return;
  for (int k = int(n) - 1; k >= 1; --k) {
    SRCC_EXCLUSION_INFO& e = rec[k];
    if (!e.hostWindowId || !e.gdc) return;
    SrccWindow* win = srccFindWinByHostID(e.hostWindowId);
    if (!win) return;
    if (G().selectClipRegion(e.gdc, e.region) != kGraphOk) return;
    releaseRegion(&e.clip);
    e.clip = regionOf(0, 0, win->right - win->left, win->bottom - win->top);
    if (!e.clip) return;
    if (G().regionCombine(e.clip, e.region, GCL_RGN_DIFF, e.clip) != kGraphOk) return;
    if (G().selectClipRegion(win->gdc, e.clip) != kGraphOk) return;
    if (G().regionGetBox(e.region, &e.box) != kGraphOk) return;
  }
}

}  // namespace

namespace srcc {

void srccRecalcClips() {
  if (lc().exclusionCount == 0) return;
  if (seamlessOn()) recalcSeamless();
  else recalcPlain();
}

}  // namespace srcc

uint32_t SRCCExcludeRegion(GraphRegion region, HGDC* out, uint32_t, uint32_t w1, uint32_t w2) {
  if (uint32_t rc = checkAdd(region, out)) return rc;
  if (seamlessOn()) return 1;
  return addExclusion(region, out, w1, w2, 0, 0, nullptr);
}

uint32_t SRCCExcludeRegionEx(GraphRegion region, HGDC* out, uint32_t ignored, uint32_t w1, uint32_t w2,
                             uint32_t hostId, uint32_t relative) {
  if (hostId == 0) return SRCCExcludeRegion(region, out, ignored, w1, w2);
  if (uint32_t rc = checkAdd(region, out)) return rc;
  SrccWindow* win = srccFindWinByHostID(hostId);
  if (!win) return SRCC_BAD_ARG;
  return addExclusion(region, out, w1, w2, hostId, relative, win);
}

uint32_t SRCCDeleteExclusionRegion(HGDC dc) {
  LocalContext& c = lc();
  if (!dc) return SRCC_BAD_ARG;
  if (c.exclusionCount < 2) return 1;
  uint32_t index = 0;
  SRCC_EXCLUSION_INFO* e = recordOf(dc, &index);
  if (!e) return SRCC_BAD_ARG;
  bool hadRegion = e->region != nullptr;
  GraphRect box{};
  if (hadRegion) G().regionGetBox(e->region, &box);
  if (seamlessOn() && e->hostWindowId && e->gdc) {
    if (SrccWindow* win = srccFindWinByHostID(e->hostWindowId)) {
      G().selectClipRegion(e->gdc, nullptr);
      G().selectClipRegion(win->gdc, nullptr);
      box.left += win->left, box.right += win->left;
      box.top += win->top, box.bottom += win->top;
    }
  }
  G().destroy(&e->gdc);
  dropRecordObjects(*e);
  for (uint32_t i = index; i + 1 < c.exclusionCount; ++i) c.exclusions[i] = c.exclusions[i + 1];
  c.exclusions[c.exclusionCount - 1] = SRCC_EXCLUSION_INFO{};
  c.exclusionCount--;
  srccRecalcClips();
  if (hadRegion) {
    if (modeOn(SRCC_MODE_PANNING) && !seamlessOn()) {
      box.left += c.viewX, box.right += c.viewX;
      box.top += c.viewY, box.bottom += c.viewY;
    }
    LocalBitBlt(box.left, box.top, box.right - box.left, box.bottom - box.top);
  }
  return 0;
}

uint32_t SRCCChangeExclusionRegion(HGDC dc, GraphRegion region) {
  LocalContext& c = lc();
  if (!dc) return SRCC_BAD_ARG;
  if (c.exclusionCount < 2) return 1;
  SRCC_EXCLUSION_INFO* e = recordOf(dc, nullptr);
  if (!e) return SRCC_BAD_ARG;
  bool hadRegion = e->region != nullptr;
  GraphRect box{};
  if (hadRegion) G().regionGetBox(e->region, &box);
  SrccWindow* win = nullptr;
  if (seamlessOn() || e->windowRelative) {
    win = srccFindWinByHostID(e->hostWindowId);
    if (!win) return 1;
    if (seamlessOn()) {
      box.left += win->left, box.right += win->left;
      box.top += win->top, box.bottom += win->top;
    }
  }
  uint32_t rc = copyRegion(region, &e->region);
  if (rc != kGraphOk) return rc;
  rc = convertCoordinates(*e, win, e->windowRelative);
  if (rc != kGraphOk) return rc;
  srccRecalcClips();
  if (hadRegion) {
    if (modeOn(SRCC_MODE_PANNING) && !seamlessOn()) {
      box.left += c.viewX, box.right += c.viewX;
      box.top += c.viewY, box.bottom += c.viewY;
    }
    LocalBitBlt(box.left, box.top, box.right - box.left, box.bottom - box.top);
  }
  return 0;
}

// ---- Caret and the global context -----------------------------------------

uint32_t SRCCRegisterCaret(SRCC_CARET_INFO* caret, HGDC* out) {
  if (!caret || !out) return SRCC_BAD_PARAM;
  *out = nullptr;
  LocalContext& c = lc();
  if (c.caretDC) return SRCC_ALREADY;
  uint32_t rc = SRCC_HOOK_GDC_createCompatible(nullptr, out);
  if (rc != kGraphOk) return rc;
  c.caret = caret;
  c.caretDC = *out;
  c.caretWorkDC = nullptr;
  c.nCallsWaiting = 0;
  return 0;
}

uint32_t SRCCUnregisterCaret(HGDC dc) {
  LocalContext& c = lc();
  if (!c.caretDC) return SRCC_NONE;
  if (dc != c.caretDC) return SRCC_BAD_PARAM;
  G().destroy(&c.caretDC);
  if (c.caretWorkDC) G().destroy(&c.caretWorkDC);
  c.caret = nullptr;
  c.caretDC = nullptr;
  c.caretWorkDC = nullptr;
  c.nCallsWaiting = 0;
  return 0;
}

uint32_t SRCCGetGlobalDC(HGDC* out) {
  if (!out) return SRCC_BAD_PARAM;
  if (!lc().lvbDC) return SRCC_NO_DC;
  *out = lc().lvbDC;
  return 0;
}

const SRCCApiTable SRCCApiTableInstance{
    SRCCEnableMode, SRCCDisableMode, SRCCQueryMode, SRCCSetUserModes, SRCCQueryCapabilities,
    SRCCSetViewOffset, SRCCGetViewOffset, SRCCSetViewSize, SRCCGetViewSize, SRCCRegisterSeamless,
    SRCCUnRegisterSeamless, SRCCRedrawRegion, SRCCSetDeferredRefreshTime, SRCCGetDeferredRefreshTime,
    SRCCGetSessionWndSize, SRCCSetSessionWndSize, SRCCGetMainWndSize, SRCCSetMainWndSize, SRCCExcludeRegion,
    SRCCExcludeRegionEx, SRCCDeleteExclusionRegion, SRCCChangeExclusionRegion, SRCCRegisterCaret,
    SRCCUnregisterCaret, SRCCGetGlobalDC, SRCCBeforeWinEventNotify, SRCCAfterWinEventNotify, SRCCSetScreenDC,
    SRCCRegisterCallback, SRCCCopyDCAttributes, SRCCAdjustDimensions, SRCCGetResourceStatus,
    SRCCRegisterResCheckCallback, SRCCAskForLVB, SRCCRegisterWindowSizeChangeCallback,
    SRCCUnregisterWindowSizeChangeCallback, SRCCCreateVisibleRegion, SRCCCreateObscuredRegion,
    SRCCAdjustMouseCoordinates, SCRRNotifyWindowChangeEvent, SRCCGetWindowFromHostId};
