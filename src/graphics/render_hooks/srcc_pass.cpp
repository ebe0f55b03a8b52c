// Seamless composition: drawing aimed at the screen context repeated into the
// seamless windows' own contexts, with each window's attributes brought up to
// those of the screen first; the palette copy; visible and obscured regions.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "graphics/render_hooks/srcc_internal.h"

using namespace srcc;

namespace {

// Repeats drawing aimed at the screen context in the seamless windows' own contexts, which hang
// off the list that windows() returns. Functions that draw into a window subtract its left and top
// from the screen coordinates and call CopyDCAttributes first, so that palette, ROP, brush and
// colours match the screen's. A window's cache records what its context was last given; the Update
// functions write a change to the contexts and to that cache together, which keeps
// CopyDCAttributes from sending it again. The region builders at the end work out which part of a
// window is covered by others, going through screen coordinates and back.
bool composing() { return seamlessOn() && lc().seamless; }

GraphRect rectOf(const SrccWindow* w) { return GraphRect{w->left, w->top, w->right, w->bottom}; }

// (x, y, w, h) as the inclusive rectangle the window tests use.
GraphRect inclusive(int32_t x, int32_t y, int32_t w, int32_t h) { return GraphRect{x, y, x + w - 1, y + h - 1}; }

// Both rectangles are compared with inclusive edges, so callers holding x, y, w, h convert through
// inclusive() first: x = 100, w = 50 becomes 100..149. A window whose left is 149 is hit, one
// whose left is 150 is not.
bool overlaps(const SrccWindow* win, const GraphRect& r) {
  GraphRect wr = rectOf(win);
  return DoRectanglesOverlap(&r, &wr) == 1;
}

// A region whose box cannot be read counts as empty, as does one whose box is all zeros. The
// region builders then leave their result as it was for that window.
bool boxEmpty(GraphRegion r) {
  GraphRect b{};
  if (G().regionGetBox(r, &b) != kGraphOk) return true;
  return b.left == 0 && b.top == 0 && b.right == 0 && b.bottom == 0;
}

}  // namespace

namespace srcc {

// Edges belong to the rectangles: 0..10 and 10..20 overlap, 0..9 and 10..20 do not. A null
// argument is traced and reported as no overlap.
int DoRectanglesOverlap(const GraphRect* a, const GraphRect* b) {
  if (!a || !b) {
    GRAPH_TRACE("DoRectanglesOverlap invalid rect");
    return 0;
  }
  return a->right >= b->left && a->bottom >= b->top && b->right >= a->left && b->bottom >= a->top ? 1 : 0;
}

// Compares the screen's attributes with the window's cache and sends those that differ. Anything
// that changes a window's context by another route has to update the cache as well, or the
// comparison here will skip a call that is needed.
void CopyDCAttributes(SrccWindow* win) {
  LocalContext& c = lc();
  SrccWindowCache& k = win->cache;
  if (c.paletteEntries) {
    // The generation is recorded only when setPalette succeeds, so a failed attempt is tried again
    // before the next drawing. Realising is done on each call while a palette copy exists, changed
    // or not.
    if (k.paletteGeneration != c.paletteGeneration &&
        G().setPalette(win->gdc, c.paletteFirst, c.paletteCount, c.paletteEntries, nullptr) == kGraphOk)
      k.paletteGeneration = c.paletteGeneration;
    G().realizePalette(win->gdc);
  }
  if (k.rop2 != c.screenRop2) {
    G().setROP2(win->gdc, c.screenRop2);
    k.rop2 = c.screenRop2;
  }
  if (k.brushOriginX != c.screenBrushX || k.brushOriginY != c.screenBrushY) {
    G().setBrushOrigin(win->gdc, c.screenBrushX, c.screenBrushY);
    k.brushOriginX = c.screenBrushX;
    k.brushOriginY = c.screenBrushY;
  }
  // A colour whose kind is 0 is not passed on; the window keeps the colour it had, and the cache
  // still describes that one.
  if (colourKind(c.screenFg) != 0 && k.fgColour != c.screenFg) {
    G().setFgColor(win->gdc, c.screenFg);
    k.fgColour = c.screenFg;
  }
  if (colourKind(c.screenBk) != 0 && k.bkColour != c.screenBk) {
    G().setBkColor(win->gdc, c.screenBk);
    k.bkColour = c.screenBk;
  }
  if (k.brushGeneration != c.brushGeneration) {
    GBrush* copy = nullptr;
    // The window gets its own duplicate of the brush, held in the cache. The new one is selected
    // before the old one is destroyed, so the context does not hold a destroyed brush in between.
    if (c.screenBrush && G().brushDuplicateSolid(c.screenBrush, &copy) == kGraphOk) {
      G().selectBrush(win->gdc, copy);
      // The copy selected before this one is no longer in use.
      if (k.brushCopy) G().brushDestroy(&k.brushCopy);
      k.brushCopy = copy;
    } else {
      // Reached when there is no screen brush or it cannot be duplicated. The screen's brush
      // itself is then selected, and brushCopy keeps the earlier duplicate until a later one
      // replaces it.
      G().selectBrush(win->gdc, c.screenBrush);
    }
    k.brushGeneration = c.brushGeneration;
  }
}

// Works without a cache: each call sends the full set again. The brush is the screen's own, not a
// duplicate as in CopyDCAttributes, and the two colours are a fixed value instead of the screen's.
void CopyAttributesToLVB() {
  LocalContext& c = lc();
  HGDC lvb = c.lvbDC;
  if (!lvb) return;
  if (c.paletteEntries) {
    G().setPalette(lvb, c.paletteFirst, c.paletteCount, c.paletteEntries, nullptr);
    G().realizePalette(lvb);
  }
  G().setROP2(lvb, c.screenRop2);
  G().setFgColor(lvb, 0x03000000);
  G().setBkColor(lvb, 0x03000000);
  G().setBrushOrigin(lvb, c.screenBrushX, c.screenBrushY);
  G().selectBrush(lvb, c.screenBrush);
}

// Merges entries first..first+count-1 into the screen's palette copy and moves the generation on,
// which is what makes CopyDCAttributes send the palette to the windows. Null entries change no
// stored colour beyond zeroing new slots.
void srccSavePaletteEntries(uint32_t first, uint32_t count, const uint32_t* entries) {
  LocalContext& c = lc();
  uint16_t end = uint16_t(first + count);
  if (end > c.paletteCount) {
    size_t old = c.paletteEntries ? c.paletteCount : 0;
    // On failure realloc leaves the old block valid, and nothing has been changed yet, so the
    // earlier palette stays in use.
    auto* grown = static_cast<uint32_t*>(std::realloc(c.paletteEntries, size_t(end) * 4));
    if (!grown) return;
    // Slots between the old end and the new one are cleared before the copy. With 16 entries held
    // and first = 20, count = 4, the end is 24: slots 16..23 are zeroed, then 20..23 are filled,
    // leaving 16..19 as zeros and not as stray memory.
    std::memset(grown + old, 0, (end - old) * 4);
    c.paletteEntries = grown;
  }
  if (!c.paletteEntries) return;
  c.paletteCount = end;
  if (entries && first < end) std::memcpy(c.paletteEntries + first, entries, size_t(end - first) * 4);
  if (first < c.paletteFirst) c.paletteFirst = uint8_t(first);
  c.paletteGeneration++;
}

// The pointer is cleared along with the count because CopyDCAttributes and CopyAttributesToLVB
// take a non-null pointer as the sign that a palette exists.
void srccFreePaletteCopy() {
  std::free(lc().paletteEntries);
  lc().paletteEntries = nullptr;
  lc().paletteCount = 0;
}

// Returns the result for the last window in the list; earlier failures are overwritten. The next
// pointer is read after the callback, so a callback must not unlink or free its window. Returns 0
// when not composing.
template <typename Each>
uint32_t forEachWindow(Each each) {
  if (!composing()) return 0;
  uint32_t rc = 0;
  for (SrccWindow* w = windows(); w; w = w->next) rc = each(w);
  return rc;
}

// Selects the caller's brush directly and marks the generation as current, so the next
// CopyDCAttributes does not replace it with a duplicate until the generation moves again.
uint32_t UpdateBrush(GBrush* brush) {
  return forEachWindow([&](SrccWindow* w) {
    uint32_t rc = G().selectBrush(w->gdc, brush);
    w->cache.brushGeneration = lc().brushGeneration;
    return rc;
  });
}

// Records the generation as it stands during the call. If the palette copy is saved afterwards,
// the generation moves on and CopyDCAttributes sends the palette once more.
uint32_t UpdatePalette(uint32_t first, uint32_t count, const uint32_t* entries) {
  return forEachWindow([&](SrccWindow* w) {
    uint32_t rc = G().setPalette(w->gdc, first, count, entries, nullptr);
    w->cache.paletteGeneration = lc().paletteGeneration;
    return rc;
  });
}

// The cache takes the value passed in. The screen's own screenRop2 must agree with it by the next
// drawing, or CopyDCAttributes sets the window back; the same holds for the brush offset and,
// unless their kind is 0, the colours below.
uint32_t UpdateROP2(int32_t rop2) {
  return forEachWindow([&](SrccWindow* w) {
    w->cache.rop2 = rop2;
    return G().setROP2(w->gdc, rop2);
  });
}

uint32_t UpdateBrushOffset(int32_t x, int32_t y) {
  return forEachWindow([&](SrccWindow* w) {
    w->cache.brushOriginX = x;
    w->cache.brushOriginY = y;
    return G().setBrushOrigin(w->gdc, x, y);
  });
}

uint32_t UpdateFgColor(uint32_t colour) {
  return forEachWindow([&](SrccWindow* w) {
    w->cache.fgColour = colour;
    return G().setFgColor(w->gdc, colour);
  });
}

uint32_t UpdateBkColor(uint32_t colour) {
  return forEachWindow([&](SrccWindow* w) {
    w->cache.bkColour = colour;
    return G().setBkColor(w->gdc, colour);
  });
}

uint32_t RealiseSeamlessPalette() {
  return forEachWindow([&](SrccWindow* w) { return G().realizePalette(w->gdc); });
}

// The region is in screen coordinates, so each window selects a shifted copy, which is destroyed
// right after the selection. A null region removes the clip.
uint32_t SelectClipRegionInWindows(GraphRegion region) {
  return forEachWindow([&](SrccWindow* w) {
    uint32_t rc = 0;
    if (region) {
      GraphRegion copy = nullptr;
      if (OffsetRegion(region, -w->left, -w->top, &copy)) G().selectClipRegion(w->gdc, copy);
      rc = copy ? G().regionDestroy(&copy) : kGraphNoMemory;
    } else {
      rc = G().selectClipRegion(w->gdc, nullptr);
    }
    // Holds the caller's screen region as an identity, not the shifted copy, which no longer
    // exists here.
    w->cache.clip = region;
    return rc;
  });
}

// Leaves the given region alone and shifts a fresh copy. A return of 0 can still leave a region in
// *out, when the copy was made but filling or moving it failed, so the caller must release it in
// that case too.
int OffsetRegion(GraphRegion region, int32_t dx, int32_t dy, GraphRegion* out) {
  if (!out) return 0;
  *out = emptyRegion();
  if (!*out || G().regionCombine(region, nullptr, GCL_RGN_COPY, *out) != kGraphOk) return 0;
  return G().regionOffset(*out, dx, dy) == kGraphOk ? 1 : 0;
}

// Three cases: a source other than the screen is drawn into each visible window it touches; a
// screen source with a code that ignores the source is treated the same way; other screen copies
// go to one window that contains both areas. The result is that of the last blit made.
uint32_t BltAllWindows(int32_t x, int32_t y, int32_t w, int32_t h, HGDC src, int32_t sx, int32_t sy, uint32_t rop,
                       GraphRegion* out) {
  if (!composing() || !windows()) return 0;
  GraphRect r = inclusive(x, y, w, h);
  uint32_t rc = 0;
  if (!isScreen(src)) {
    for (SrccWindow* win = windows(); win; win = win->next) {
      if (win->visible != 1 || !overlaps(win, r)) continue;
      CopyDCAttributes(win);
      rc = G().bitBlt(win->gdc, x - win->left, y - win->top, w, h, src, sx, sy, rop, nullptr);
    }
    return rc;
  }
  uint32_t code = rop & 0xFF;
  // These codes give a result that does not depend on S, so it does not matter whether the window
  // holds the source area, and overlap with the destination is enough. No region is asked for, and
  // out stays as the caller set it.
  if (code == 0x00 || code == 0x55 || code == 0x5A || code == 0xF0 || code == 0xFF) {
    for (SrccWindow* win = windows(); win; win = win->next) {
      if (win->visible != 1 || !overlaps(win, r)) continue;
      CopyDCAttributes(win);
      rc = G().bitBlt(win->gdc, x - win->left, y - win->top, w, h, win->gdc, sx - win->left, sy - win->top, rop,
                      nullptr);
    }
    return rc;
  }
  for (SrccWindow* win = windows(); win; win = win->next) {
    if (win->visible != 1 || !overlaps(win, r)) continue;
    // Source pixels are needed, so both areas must lie inside one window. For a window at
    // 100,50,500,400, copying 200x100 from (120,60) to (250,200) qualifies and becomes (20,10) to
    // (150,150) in its context.
    bool holds = win->left <= x && win->top <= y && x + w <= win->right && y + h <= win->bottom &&
                 win->left <= sx && win->top <= sy && sx + w <= win->right && sy + h <= win->bottom;
    if (!holds) continue;
    CopyDCAttributes(win);
    rc = G().bitBlt(win->gdc, x - win->left, y - win->top, w, h, win->gdc, sx - win->left, sy - win->top, rop, out);
    // The blit reports its region in window coordinates; the caller expects screen coordinates.
    if (out && *out) rc = G().regionOffset(*out, win->left, win->top);
    return rc;
  }
  // No window could supply the pixels, so the whole destination is handed back as the region, with
  // exclusive right and bottom edges.
  if (!out) return 0;
  GraphRect whole{x, y, x + w, y + h};
  return G().regionCreate(1, &whole, out);
}

// Reads from the first visible window in the list that touches the source area, even if it covers
// just part of it, and stops there. The window is a source here, so its attributes are not brought
// up to date.
uint32_t BltFromWindows(HGDC dst, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx, int32_t sy, uint32_t rop,
                        GraphRegion* out) {
  if (!composing()) return 0;
  GraphRect r = inclusive(sx, sy, w, h);
  for (SrccWindow* win = windows(); win; win = win->next) {
    if (win->visible != 1 || !overlaps(win, r)) continue;
    uint32_t rc = G().bitBlt(dst, x, y, w, h, win->gdc, sx - win->left, sy - win->top, rop, out);
    if (out && *out) rc = G().regionOffset(*out, win->left, win->top);
    return rc;
  }
  return 0;
}

// The rectangle's right and bottom are exclusive, the window's are inclusive, hence the -1 on one
// side of the test and the +1 in the clipping.
uint32_t FillWindowRects(const GraphRect* rect) {
  return forEachWindow([&](SrccWindow* win) -> uint32_t {
    if (!(rect->left <= win->right && rect->right - 1 >= win->left && rect->top <= win->bottom &&
          rect->bottom - 1 >= win->top))
      return 0;
    int32_t l = std::max(rect->left, win->left), t = std::max(rect->top, win->top);
    // For a rectangle 0,0,100,100 and a window 40,20,79,59 the start is (40,20) and the size
    // 60x80; clipping to the window gives 40x40, filled as 0,0,40,40 in its context.
    int32_t width = rect->right - l, height = rect->bottom - t;
    if (l + width > win->right) width = win->right - l + 1;
    if (t + height > win->bottom) height = win->bottom - t + 1;
    // An inverted rectangle can pass the overlap test and ends here; a width or height of 0 goes
    // on to fillRect.
    if (width < 0 || height < 0) {
      GRAPH_TRACE("GetIntersectRect Error width %ld height %ld", long(width), long(height));
      return 0;
    }
    GraphRect in{l - win->left, t - win->top, l - win->left + width, t - win->top + height};
    CopyDCAttributes(win);
    return G().fillRect(win->gdc, &in);
  });
}

// The box is read once, in screen coordinates, and sorts out windows the region cannot touch
// before a copy is made for them. If it cannot be read, no window is painted.
uint32_t PaintWindowsRegions(GraphRegion region) {
  GraphRect box{};
  bool haveBox = G().regionGetBox(region, &box) == kGraphOk;
  return forEachWindow([&](SrccWindow* win) -> uint32_t {
    if (!haveBox || !(box.right >= win->left && box.bottom >= win->top && box.left <= win->right &&
                      box.top <= win->bottom))
      return 0;
    GraphRegion copy = nullptr;
    if (!OffsetRegion(region, -win->left, -win->top, &copy)) {
      // OffsetRegion may fail after creating the copy, so it is released here.
      releaseRegion(&copy);
      return 0;
    }
    CopyDCAttributes(win);
    G().paintRegion(win->gdc, copy);
    return G().regionDestroy(&copy);
  });
}

// The destination moves into window coordinates, while sx and sy address the bitmap and stay the
// same for all windows.
uint32_t SetWindowBits(int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx, int32_t sy, const void* bits,
                       const GBitmapInfo* info, uint32_t rop) {
  GraphRect r = inclusive(x, y, w, h);
  uint32_t rc = 0;
  if (!composing()) return 0;
  for (SrccWindow* win = windows(); win; win = win->next) {
    if (win->visible != 1 || !overlaps(win, r)) continue;
    CopyDCAttributes(win);
    rc = G().setBits(win->gdc, x - win->left, y - win->top, w, h, sx, sy, bits, info, rop);
  }
  return rc;
}

// Both end points must lie inside the same window, edges included. A line that starts in one
// window and ends in another is repeated in neither.
uint32_t DrawWindowLines(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  uint32_t rc = 0;
  if (!composing()) return 0;
  auto inside = [](const SrccWindow* w, int32_t x, int32_t y) {
    return w->left <= x && x <= w->right && w->top <= y && y <= w->bottom;
  };
  for (SrccWindow* win = windows(); win; win = win->next) {
    if (win->visible != 1 || !inside(win, x1, y1) || !inside(win, x2, y2)) continue;
    CopyDCAttributes(win);
    G().moveTo(win->gdc, x1 - win->left, y1 - win->top);
    rc = G().lineTo(win->gdc, x2 - win->left, y2 - win->top);
  }
  return rc;
}

// The rectangle serves just to pick the windows; without one nothing is drawn.
uint32_t GradientFillWindow(const GraphRect* rect, const GraphVertex* vertices, uint32_t vertexCount,
                            const void* mesh, uint32_t meshCount, uint32_t mode) {
  uint32_t rc = 0;
  if (!composing() || !rect) return 0;
  for (SrccWindow* win = windows(); win; win = win->next) {
    if (win->visible != 1 || !overlaps(win, *rect)) continue;
    CopyDCAttributes(win);
    rc = G().gradientFill(win->gdc, vertices, vertexCount, mesh, meshCount, mode);
  }
  return rc;
}

}  // namespace srcc

uint32_t SRCCCopyDCAttributes(SrccWindow* window) {
  if (window) CopyDCAttributes(window);
  return 0;
}

namespace {

// Topmost windows and windows owned by this host window count as lying above it. The order of the
// list plays no part.
bool coversWindow(const SrccWindow* other, const SrccWindow* win, uint32_t hostId) {
  return other != win && (other->topmost || other->hostOwnerId == hostId);
}

}  // namespace

// Takes a rectangle in window coordinates and returns what is left of it after cutting away the
// covering windows. The caller owns *out, which is written on success alone. With the window at
// (100,100), 0,0,50,50 becomes 100..150 on both axes; a cover at 120,100,200,200 leaves x
// 100..120, returned as 0..20.
uint32_t SRCCCreateVisibleRegion(uint32_t hostId, const GraphRect* rect, GraphRegion* out) {
  if (!rect || !out) return SRCC_BAD_PARAM;
  GraphRegion v = nullptr;
  uint32_t rc = G().regionCreate(1, rect, &v);
  if (rc != kGraphOk) {
    GRAPH_TRACE("Region_create returned error code 0x%x in SRCCCreateVisibleRegion", unsigned(rc));
    return rc;
  }
  SrccWindow* win = srccFindWinByHostID(hostId);
  if (!win) {
    GRAPH_TRACE("srccFindWinByHostID returned NULL for HostId = 0x%x", unsigned(hostId));
    releaseRegion(&v);
    return 1;
  }
  if ((rc = G().regionOffset(v, win->left, win->top)) != kGraphOk) {
    releaseRegion(&v);
    return rc;
  }
  for (SrccWindow* o = windows(); o; o = o->next) {
    if (!coversWindow(o, win, hostId)) continue;
    GraphRect orect = rectOf(o);
    GraphRegion w = nullptr;
    if ((rc = G().regionCreate(1, &orect, &w)) != kGraphOk) {
      releaseRegion(&v);
      return rc;
    }
    GraphRegion i = emptyRegion();
    if (!i) {
      releaseRegion(&w);
      releaseRegion(&v);
      return 1;
    }
    // The intersection is just a test: v is cut only where the other window really meets it, and v
    // is both input and result of the difference.
    if (G().regionCombine(v, w, GCL_RGN_AND, i) == kGraphOk && !boxEmpty(i))
      G().regionCombine(v, w, GCL_RGN_DIFF, v);
    releaseRegion(&i);
    releaseRegion(&w);
  }
  if ((rc = G().regionOffset(v, -win->left, -win->top)) != kGraphOk) {
    releaseRegion(&v);
    return rc;
  }
  *out = v;
  return 0;
}

// Counterpart of SRCCCreateVisibleRegion: collects the covered parts instead of removing them.
// *out is cleared first, so it is null on failure, and also null with a return of 0 when nothing
// covers the rectangle; callers must allow for that.
uint32_t SRCCCreateObscuredRegion(uint32_t hostId, const GraphRect* rect, GraphRegion* out) {
  if (!rect || !out) {
    GRAPH_TRACE("Invalid NULL parameter passed to SRCCCreateObscuredRegion");
    return SRCC_BAD_PARAM;
  }
  *out = nullptr;
  SrccWindow* win = srccFindWinByHostID(hostId);
  if (!win) return 1;
  GraphRegion v = nullptr, o = nullptr;
  uint32_t rc = G().regionCreate(1, rect, &v);
  if (rc != kGraphOk) return rc;
  if ((rc = G().regionOffset(v, win->left, win->top)) != kGraphOk) {
    releaseRegion(&v);
    return rc;
  }
  for (SrccWindow* other = windows(); other; other = other->next) {
    if (!coversWindow(other, win, hostId)) continue;
    GraphRect orect = rectOf(other);
    GraphRegion w = nullptr;
    if ((rc = G().regionCreate(1, &orect, &w)) != kGraphOk) {
      releaseRegion(&v);
      releaseRegion(&o);
      return rc;
    }
    GraphRegion i = emptyRegion();
    if (!i) {
      releaseRegion(&w);
      releaseRegion(&v);
      releaseRegion(&o);
      return 1;
    }
    if (G().regionCombine(v, w, GCL_RGN_AND, i) == kGraphOk && !boxEmpty(i)) {
      if (!o) {
        // The first intersection becomes the result itself. Clearing i hands over ownership, so
        // that the release below does not destroy it.
        o = i;
        i = nullptr;
      } else {
        G().regionCombine(o, i, GCL_RGN_UNION, o);
      }
    }
    releaseRegion(&i);
    releaseRegion(&w);
  }
  if (o && seamlessOn()) G().regionOffset(o, -win->left, -win->top);
  releaseRegion(&v);
  *out = o;
  return 0;
}

// *out is left untouched when the window is unknown, so the caller has to initialise it.
void SRCCGetWindowFromHostId(uint32_t hostId, HGDC* out) {
  SrccWindow* win = srccFindWinByHostID(hostId);
  if (win && out) *out = win->gdc;
}
