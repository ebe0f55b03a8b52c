// Deferred refresh (the dirty-cell grid, its timer and the hold) and the
// cell-by-cell scaling of the local video buffer into a smaller window.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "graphics/render_hooks/srcc_internal.h"

using namespace srcc;

namespace {

LvbGrid gGrid;
ScaleParams gScale{};

void timerProc(void*, EngineTimer*) { SRCCEngTmrDeliver(); }

}  // namespace

LvbGrid& LVBGrid() { return gGrid; }
const ScaleParams& SRCC_scaleParams() { return gScale; }

// ---- Deferred refresh -----------------------------------------------------

int InitialiseDEF() {
  LocalContext& c = lc();
  if (!c.hScreenDC || !c.lvbDC) return 0;
  if (c.deferredTimer) {
    c.deferredUsers++;
    return 1;
  }
  uint32_t period = c.deferredRefreshMs ? c.deferredRefreshMs : 20;
  if (Tmr_create(1, period, nullptr, timerProc, &c.deferredTimer) != 0) {
    c.deferredTimer = nullptr;
    GRAPH_TRACE("InitialiseDEF: Tmr_create failed");
    return 0;
  }
  LVBInitialiseCells(c.sessionW, c.sessionH);
  Tmr_setEnabled(c.deferredTimer, 1);
  c.deferredUsers++;
  return 1;
}

int CleanupDEF() {
  LocalContext& c = lc();
  if (c.deferredUsers >= 2) {
    c.deferredUsers--;
    return 1;
  }
  if (c.deferredTimer) {
    Tmr_setEnabled(c.deferredTimer, 0);
    Tmr_destroy(&c.deferredTimer);
    c.deferredTimer = nullptr;
  }
  c.deferredUsers = 0;
  return 1;
}

int LVBInitialiseCells(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  gGrid.cellX = ((uint32_t(width) + 7) / 8 + 3) / 4 * 4;
  gGrid.cellY = (uint32_t(height) + 7) / 8;
  gGrid.rowsComputed = 1;
  return 1;
}

void LVBGridSetRect(int32_t xL, int32_t yT, int32_t xR, int32_t yB) {
  uint32_t firstCol = uint32_t(std::max(xL, 0)) / gGrid.cellX;
  uint32_t firstRow = uint32_t(std::max(yT, 0)) / gGrid.cellY;
  uint32_t lastCol = std::min(uint32_t(xR) / gGrid.cellX, 31u);
  uint32_t lastRow = std::min(uint32_t(yB) / gGrid.cellY, gGrid.numberRows());
  if (firstCol > lastCol) return;
  uint32_t mask = 0;
  for (uint32_t k = firstCol; k <= lastCol; ++k) mask |= 1u << k;
  for (uint32_t j = firstRow; j <= lastRow && j < kLvbGridRowWords; ++j) gGrid.rows[j] |= mask;
}

void SRCCEngTmrDeliver() {
  LocalContext& c = lc();
  if (!(c.uiSRCCStatusFlag & SRCC_MODE_DEFERRED)) return;
  uint32_t lastRow = gGrid.numberRows() - 1;
  for (int n = 0; n < 300; ++n) {
    uint32_t j = 0;
    while (j <= lastRow && gGrid.rows[j] == 0) ++j;
    if (j > lastRow) return;
    uint32_t k = uint32_t(__builtin_ctz(gGrid.rows[j]));
    gGrid.rows[j] &= ~(1u << k);
    int32_t x = int32_t(k * gGrid.cellX), y = int32_t(j * gGrid.cellY);
    int32_t w = int32_t(gGrid.cellX), h = int32_t(gGrid.cellY);
    if (c.mainW == c.viewW && c.mainH == c.viewH) {
      uint32_t run = 1u << k;
      while (k < 31 && (gGrid.rows[j] & (1u << (k + 1)))) {
        ++k;
        gGrid.rows[j] &= ~(1u << k);
        run |= 1u << k;
        w += int32_t(gGrid.cellX);
      }
      while (j < lastRow && (gGrid.rows[j + 1] & run) == run) {
        ++j;
        gGrid.rows[j] &= ~run;
        h += int32_t(gGrid.cellY);
      }
      LocalBitBlt(x, y, w, h);
    } else {
      ScaleBitBlt(x, y, int32_t(gGrid.cellX), int32_t(gGrid.cellY));
    }
  }
}

uint32_t SRCCDeferredRefreshHold(uint32_t flags) {
  LocalContext& c = lc();
  uint32_t need = SRCC_MODE_LVB | SRCC_MODE_DEFERRED;
  if ((c.uiSRCCStatusFlag & need) != need) return 0;
  bool held = c.uiSRCCStatusFlag & SRCC_MODE_HELD;
  if ((flags & 1) && !held) {
    if (c.deferredTimer) Tmr_setEnabled(c.deferredTimer, 0);
    c.uiSRCCStatusFlag |= SRCC_MODE_HELD;
  } else if (!(flags & 1) && held) {
    if (c.deferredTimer) Tmr_setEnabled(c.deferredTimer, 1);
    c.uiSRCCStatusFlag &= ~SRCC_MODE_HELD;
  }
  if (flags & 2) SRCCEngTmrDeliver();
  return 1;
}

// ---- Scaling --------------------------------------------------------------

int CleanupScaleParams() {
  std::free(gScale.scaled);
  std::free(gScale.source);
  gScale = ScaleParams{};
  return 1;
}

int InitialiseScaleParams() {
  CleanupScaleParams();
  LocalContext& c = lc();
  uint32_t mw = uint32_t(c.mainW), mh = uint32_t(c.mainH), sw = uint32_t(c.sessionW), sh = uint32_t(c.sessionH);
  uint32_t vw = uint32_t(c.viewW), vh = uint32_t(c.viewH);
  uint32_t n, d;
  uint32_t both = SRCC_MODE_PANNING | SRCC_MODE_SCALING;
  if ((c.uiSRCCStatusFlag & both) == both && vw && vh) {
    n = uint32_t((uint64_t(mw) * sw / vw + 7) / 8);
    d = uint32_t((uint64_t(mh) * sh / vh + 7) / 8);
  } else {
    n = (mw + 7) / 8;
    d = (mh + 7) / 8;
  }
  uint32_t a = ((sw + 7) / 8 + 3) / 4 * 4, f = (sh + 7) / 8;
  // Without a session size there are no cells; zero-sized cells would make
  // every later grid division fail.
  if (a == 0 || f == 0 || n == 0 || d == 0) return 0;
  uint32_t cw = (n + 3) / 4 * 4;
  gGrid.cellX = a;
  gGrid.cellY = f;
  gGrid.rowsComputed = 1;
  gScale.sourceBytes = a * f * 3;
  gScale.scaledBytes = cw * d * 3;
  gScale.source = static_cast<uint8_t*>(std::malloc(gScale.sourceBytes));
  gScale.scaled = gScale.source ? static_cast<uint8_t*>(std::calloc(1, gScale.scaledBytes)) : nullptr;
  if (!gScale.source || !gScale.scaled) {
    CleanupScaleParams();
    return 0;
  }
  gScale.f = f;
  gScale.d = d;
  gScale.a = a;
  gScale.n = n;
  gScale.c = cw;
  gScale.sourceInfo = GBitmapInfo{int32_t(sw), int32_t(sh), 7, nullptr};
  gScale.scaledInfo = GBitmapInfo{int32_t(cw), int32_t(d), 7, nullptr};
  gScale.valid = 1;
  return 1;
}

namespace {

// Reads an LVB rectangle as rows of `rowPixels` 3-byte pixels (blue, green,
// red); what lies outside the bitmap reads as black.
bool readCell(HGDC dc, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t rowPixels, uint8_t* out) {
  const GBitmap* b = dc ? dc->bitmap : nullptr;
  if (!b || !b->pixels) return false;
  if (b->depth != 32 && b->depth != 16 && b->depth != 8) return false;
  for (int32_t r = 0; r < h; ++r) {
    uint8_t* o = out + size_t(r) * rowPixels * 3;
    int32_t sy = y + r;
    for (int32_t col = 0; col < w; ++col, o += 3) {
      int32_t sx = x + col;
      if (sx < 0 || sy < 0 || sx >= b->width || sy >= b->height) {
        o[0] = o[1] = o[2] = 0;
        continue;
      }
      const uint8_t* row = b->pixels + ptrdiff_t(sy) * b->rowStride;
      if (b->depth == 32) {
        std::memcpy(o, row + 4 * sx, 3);
      } else if (b->depth == 16) {
        uint32_t v = uint32_t(row[2 * sx]) | uint32_t(row[2 * sx + 1]) << 8;
        auto widen = [](uint32_t c) { return uint8_t((c << 3) | (c >> 2)); };
        o[0] = widen(v & 31);
        o[1] = widen((v >> 5) & 31);
        o[2] = widen((v >> 10) & 31);
      } else {
        const ColourTable* t = dc->colours;
        uint32_t e = t && row[sx] < t->count ? t->entries[row[sx]] : 0;
        o[0] = uint8_t(e >> 16);
        o[1] = uint8_t(e >> 8);
        o[2] = uint8_t(e);
      }
    }
  }
  return true;
}

// One step of the 16.16 walk from source length S to scaled length D.
struct Walk {
  int64_t p0, step;
  Walk(uint32_t S, uint32_t D)
      : p0(65536 - int64_t((uint64_t(D) << 16) / S)), step(int64_t((uint64_t(S) << 16) / D)) {}
  void at(uint32_t k, uint32_t S, uint32_t* i0, uint32_t* i1, uint32_t* w0, uint32_t* w1) const {
    int64_t p = p0 + int64_t(k) * step;
    int64_t i = p >> 16;
    int64_t frac = p - i * 65536;
    // Samples named outside the cell (an enlargement, or the weight-0 sample
    // past the end) are taken from its edge.
    auto clampIndex = [S](int64_t v) { return uint32_t(std::clamp<int64_t>(v, 0, int64_t(S) - 1)); };
    *i0 = clampIndex(i);
    *i1 = clampIndex(i + 1);
    *w1 = uint32_t(frac);
    *w0 = uint32_t(65536 - frac);
  }
};

inline uint8_t mix(uint32_t a, uint32_t b, uint32_t w0, uint32_t w1) {
  return uint8_t((uint64_t(a) * w0 + uint64_t(b) * w1) >> 16);
}

void DoShrinkWidth(const ScaleParams& s) {
  Walk walk(s.a, s.n);
  for (uint32_t r = 0; r < s.d; ++r) {
    const uint8_t* src = s.source + size_t(r) * s.a * 3;
    uint8_t* dst = s.scaled + size_t(r) * s.c * 3;
    for (uint32_t k = 0; k < s.n; ++k) {
      uint32_t i0, i1, w0, w1;
      walk.at(k, s.a, &i0, &i1, &w0, &w1);
      for (int ch = 0; ch < 3; ++ch) dst[3 * k + ch] = mix(src[3 * i0 + ch], src[3 * i1 + ch], w0, w1);
    }
  }
}

void DoShrinkHeight(const ScaleParams& s) {
  Walk walk(s.f, s.d);
  for (uint32_t k = 0; k < s.d; ++k) {
    uint32_t i0, i1, w0, w1;
    walk.at(k, s.f, &i0, &i1, &w0, &w1);
    const uint8_t* r0 = s.source + size_t(i0) * s.a * 3;
    const uint8_t* r1 = s.source + size_t(i1) * s.a * 3;
    uint8_t* dst = s.scaled + size_t(k) * s.c * 3;
    for (uint32_t b = 0; b < s.n * 3; ++b) dst[b] = mix(r0[b], r1[b], w0, w1);
  }
}

void DoOptimisedShrinking(const ScaleParams& s) {
  Walk vertical(s.f, s.d), horizontal(s.a, s.n);
  for (uint32_t k = 0; k < s.d; ++k) {
    uint32_t i0, i1, w0, w1;
    vertical.at(k, s.f, &i0, &i1, &w0, &w1);
    const uint8_t* r0 = s.source + size_t(i0) * s.a * 3;
    const uint8_t* r1 = s.source + size_t(i1) * s.a * 3;
    uint8_t* dst = s.scaled + size_t(k) * s.c * 3;
    for (uint32_t m = 0; m < s.n; ++m) {
      uint32_t j0, j1, u0, u1;
      horizontal.at(m, s.a, &j0, &j1, &u0, &u1);
      for (int ch = 0; ch < 3; ++ch) {
        uint8_t top = mix(r0[3 * j0 + ch], r0[3 * j1 + ch], u0, u1);
        uint8_t bottom = mix(r1[3 * j0 + ch], r1[3 * j1 + ch], u0, u1);
        dst[3 * m + ch] = mix(top, bottom, w0, w1);
      }
    }
  }
}

void DoOptimisedShrinkingByN(const ScaleParams& s, uint32_t N) {
  auto col = [&](uint32_t v) { return std::min(v, s.a - 1); };
  auto row = [&](uint32_t v) { return std::min(v, s.f - 1); };
  for (uint32_t r = 0; r < s.d; ++r) {
    const uint8_t* r0 = s.source + size_t(row(N * r)) * s.a * 3;
    const uint8_t* r1 = s.source + size_t(row(N * r + 1)) * s.a * 3;
    uint8_t* dst = s.scaled + size_t(r) * s.c * 3;
    for (uint32_t m = 0; m < s.n; ++m) {
      uint32_t c0 = col(N * m), c1 = col(N * m + 1);
      for (int ch = 0; ch < 3; ++ch)
        dst[3 * m + ch] =
            uint8_t((r0[3 * c0 + ch] + r0[3 * c1 + ch] + r1[3 * c0 + ch] + r1[3 * c1 + ch]) >> 2);
    }
  }
}

}  // namespace

int ScaleBitBlt(int32_t x, int32_t y, int32_t w, int32_t h) {
  LocalContext& c = lc();
  const ScaleParams& s = gScale;
  if (!s.valid || !c.lvbDC || !c.hScreenDC) {
    GRAPH_TRACE("ScaleBitBlt: no scale parameters");
    return 0;
  }
  int32_t ox = c.viewX, oy = c.viewY, vw = c.viewW, vh = c.viewH;
  if (x > ox + vw + 2 || y > oy + vh + 2 || x + w + 2 < ox || y + h + 2 < oy) return 1;
  uint32_t fx = c.mainW > 0 && vw % c.mainW == 0 ? uint32_t(vw / c.mainW) : 0;
  uint32_t fy = c.mainH > 0 && vh % c.mainH == 0 ? uint32_t(vh / c.mainH) : 0;
  int32_t tx, ty;
  if (c.uiSRCCStatusFlag & (SRCC_MODE_PANNING | SRCC_MODE_SCALING)) {
    tx = int32_t(int64_t(x - ox) * int64_t(s.n) / int64_t(s.a));
    ty = int32_t(int64_t(y - oy) * int64_t(s.d) / int64_t(s.f));
  } else {
    tx = int32_t(uint32_t(x) * s.n / s.a);
    ty = int32_t(uint32_t(y) * s.d / s.f);
  }
  // The cell is read as the source buffer's a by f pixels, whatever w and h.
  (void)w;
  (void)h;
  if (!readCell(c.lvbDC, x, y, int32_t(s.a), int32_t(s.f), s.a, s.source)) {
    GRAPH_TRACE("ScaleBitBlt: cell pixels not readable");
    return 0;
  }
  if (fx != 0 && fx == fy) DoOptimisedShrinkingByN(s, fx);
  else if (s.d != s.f && s.n == s.a) DoShrinkHeight(s);
  else if (s.d == s.f && s.n != s.a) DoShrinkWidth(s);
  else DoOptimisedShrinking(s);
  if (G().setBits(c.hScreenDC, tx, ty, int32_t(s.n), int32_t(s.d), 0, 0, s.scaled, &s.scaledInfo, 0xCC) !=
      kGraphOk) {
    GRAPH_TRACE("ScaleBitBlt: GDC_setBits failed");
    return 0;
  }
  return 1;
}

int MapMouseToSession(int32_t* x, int32_t* y) {
  const ScaleParams& s = gScale;
  if (s.n == 0) return 0;
  *x = int32_t(uint32_t(*x) * s.a / s.n);
  if (s.d == 0) return 0;
  *y = int32_t(uint32_t(*y) * s.f / s.d);
  return 1;
}
