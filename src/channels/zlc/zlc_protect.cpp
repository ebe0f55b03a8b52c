// Protected regions: the echo keeps host drawing off the area it draws in,
// draws through the exclusion's context and hands the area back; scrolling
// of echoed bands and the erase every scroll ends with.

#include "base/bytes.h"
#include "channels/zlc/zlc.h"
#include "channels/zlc/zlc_graph.h"
#include "runtime/log/trace.h"

namespace {
// Lends out a drawing context over the visible part of a host window, scrolls and clears bands,
// and looks up where a host window lies. What ZL_ProtectRect hands out, a context and a region,
// goes back through ZL_UnprotectRegion. ZLC_ScrollDC blits, repaints the places that received
// hidden pixels, then leaves the uncovered strip to EraseRectangle. Nothing is remembered here
// between calls.
constexpr int kTraceZlc = 0x800;
void trace(const char* text) { RXP_TRACE(kTraceZlc, 1, "%s", text); }
}  // namespace

// Works in two steps: the visible part of rect becomes a region, and excluding that region yields
// the context to draw through. On success the caller holds both and needs both for
// ZL_UnprotectRegion.
HGDC ZL_ProtectRect(uint32_t hostWindowId, const GraphRect* rect, GraphRegion* region) {
  if (!rect || !region) {
    trace("NULL IN pointer to ZL_ProtectRect");
    return nullptr;
  }
  GraphRegion visible = nullptr;
  if (uint32_t rc = SRCCCreateVisibleRegion(hostWindowId, rect, &visible); rc != 0 || !visible) {
    RXP_TRACE(kTraceZlc, 1, "SRCCCreateVisibleRegion returned error code %d in ZL_ProtectRect", int(rc));
    return nullptr;
  }
  *region = visible;
  HGDC dc = nullptr;
  if (SRCCExcludeRegionEx(visible, &dc, 0, 0, 0, hostWindowId, 1) != 0 || !dc) {
    trace("Error creating exclusion region in ZL_ProtectRect");
    return nullptr;
  }
  trace("Region created OK!");
  return dc;
}

int ZL_UnprotectRegion(HGDC handle, GraphRegion* region) {
  if (!handle || !region) {
    trace("hExclustionRegion or phRegion is NULL IN parameter to ZL_UnprotectRect");
    return 0;
  }
  // The exclusion goes first, and the region is freed and nulled whatever that step answered, so a
  // 0 from a failed deletion still leaves the caller no region to free.
  uint32_t rc = SRCCDeleteExclusionRegion(handle);
  if (*region) zlcGraph().regionDestroy(region);
  *region = nullptr;
  if (rc != 0) {
    trace("SRCCDeleteExclusionRegion returned error code in ZL_UnprotectRect");
    return 0;
  }
  return 1;
}

int EraseRectangle(HGDC dc, const GraphRect* rect, uint32_t colour) {
  if (!rect) return 0;
  // The highlight colour, while it is on, replaces the caller's colour, also for the strip a
  // scroll uncovers. The closing 1 is not negative, so zlcFillSolid sets it as ROP2 before
  // filling.
  ZlcFill result = zlcFillSolid(dc, *rect, ZlcHotKeyHighlight() ? kZlcHighlightColour : colour, 1);
  if (result == ZlcFill::Brush)
    RXP_TRACE(kTraceZlc, 1, "%s: Error creating solid brush", "EraseRectangle");
  else if (result == ZlcFill::Select)
    RXP_TRACE(kTraceZlc, 1, "%s: Error selecing brush into DC", "EraseRectangle");
  return result == ZlcFill::Ok ? 1 : 0;
}

int ZLC_ScrollDC(HGDC dc, const GraphRect* rect, int32_t dy, uint32_t background, uint32_t hostWindowId,
                 int32_t ox, int32_t oy) {
  if (!dc || !rect) {
    RXP_TRACE(kTraceZlc, 1, "hdc or prcScroll was NULL in parameter to ZLC_ScrollDC, hdc=0x%x, prc=0x%x",
              unsigned(uintptr_t(dc)), unsigned(uintptr_t(rect)));
    return 0;
  }
  if (dy == 0) return 1;
  const OrvGraphTable& g = zlcGraph();
  const GraphRect& r = *rect;
  GraphRect moved{r.left + ox, r.top + oy, r.right + ox, r.bottom + oy};
  GraphRegion hidden = nullptr;
  if (SRCCCreateObscuredRegion(hostWindowId, &moved, &hidden) != 0) return 0;
  if (hidden) {
    // Where hidden pixels land after the move and are not hidden themselves.
    GraphRegion before = nullptr;
    GraphRect empty{0, 0, 0, 0};
    if (g.regionCreate(1, &empty, &before) != kGraphOk) {
      trace("Region_create return error in ZLC_ScrollDCDown");
      g.regionDestroy(&hidden);
      return 0;
    }
    // Saves the hidden area in before, shifts hidden by dy and subtracts the saved area. With rows
    // 10 to 20 hidden and dy = 5, the shifted rows are 15 to 25 and rows 20 to 25 remain. The copy
    // must precede the offset, which changes hidden in place.
    if (g.regionCombine(hidden, hidden, GCL_RGN_COPY, before) != kGraphOk ||
        g.regionOffset(hidden, 0, dy) != kGraphOk ||
        g.regionCombine(hidden, before, GCL_RGN_DIFF, hidden) != kGraphOk) {
      trace("Region_combine returned error in ZLC_ScrollDCDown");
      g.regionDestroy(&before);
      g.regionDestroy(&hidden);
      return 0;
    }
    g.regionDestroy(&before);
  }
  int32_t width = r.right - r.left;
  uint32_t rc;
  GraphRect strip;
  if (dy > 0) {
    rc = g.bitBlt(dc, 0, r.top + dy, width, r.bottom - r.top - dy, dc, r.left, r.top, 0xCC, nullptr);
    if (rc != kGraphOk) trace("GDC_bitBlt returned error code in ZLC_ScrollDCDown");
    strip = {0, r.top, width, r.top + dy};
  } else {
    RXP_TRACE(kTraceZlc, 2, "srcX = %d, srcY = %d, height = %d", int(r.left), int(r.top - dy),
              int(r.bottom + dy - r.top));
    rc = g.bitBlt(dc, 0, 0, width, r.bottom + dy - r.top, dc, r.left, r.top - dy, 0xCC, nullptr);
    if (rc != kGraphOk) trace("BitBlt failed in ZLC_ScrollDCUp");
    strip = {0, r.bottom + dy, width, r.bottom};
  }
  if (rc != kGraphOk) {
    if (hidden) g.regionDestroy(&hidden);
    return 0;
  }
  // The repair has to follow the blit, which would otherwise copy old pixels over it.
  if (hidden) {
    GBrush* brush = nullptr;
    bool ok = g.brushCreateSolid(background, &brush) == kGraphOk;
    if (!ok) trace("Brush_createSolid returned error in ZLC_ScrollDCDown");
    ok = ok && g.selectBrush(dc, brush) == kGraphOk && g.paintRegion(dc, hidden) == kGraphOk;
    // Deselected before it is destroyed, so that dc does not keep a freed brush; this also runs
    // when selecting or painting failed.
    if (brush) {
      g.selectBrush(dc, nullptr);
      g.brushDestroy(&brush);
    }
    g.regionDestroy(&hidden);
    if (!ok) return 0;
  }
  RXP_TRACE(kTraceZlc, 2, "Erasing rect l=%d,t=%d,r=%d,b=%d", int(strip.left), int(strip.top),
            int(strip.right), int(strip.bottom));
  return EraseRectangle(dc, &strip, background);
}

int ZLCGetWindowRectFromHostId(uint32_t hostWindowId, GraphRect* rect) {
  if (!rect) return 0;
  // Window information (101, kind 1) from the seamless channel through the
  // winstation driver; the rectangle comes back at offset 20.
  uint8_t record[36] = {};
  // One record carries both request and reply: three words go in at 0, 4 and 8, and the four edges
  // fill offsets 20 to 35, the end of the 36 bytes.
  base::storeLe32(record, 101);
  base::storeLe32(record + 4, hostWindowId);
  base::storeLe32(record + 8, 1);
  int32_t rc = VdWdQuery(&gZlcDriverRecord, 43, record, sizeof record);
  if (rc != 0) {
    RXP_TRACE(kTraceZlc, 1, "VdCallWd returned error code %d", int(rc));
    trace("Returning FALSE");
    *rect = GraphRect{};
    return 0;
  }
  *rect = {int32_t(base::loadLe32(record + 20)), int32_t(base::loadLe32(record + 24)),
           int32_t(base::loadLe32(record + 28)), int32_t(base::loadLe32(record + 32))};
  RXP_TRACE(kTraceZlc, 2, "Window rect for hostid=0x%x is l=%d,t=%d,r=%d,b=%d", unsigned(hostWindowId),
            int(rect->left), int(rect->top), int(rect->right), int(rect->bottom));
  return 1;
}

int GetOffsetPointFromHostId(uint32_t hostWindowId, int32_t* x, int32_t* y) {
  if (!x || !y) {
    trace("pPt was NULL IN parameter to GetOffsetPointFromHostId");
    return 0;
  }
  GraphRect r{};
  // The result is not consulted: a failed query has set r to zeros, so the point becomes 0,0 and
  // the answer is still 1.
  ZLCGetWindowRectFromHostId(hostWindowId, &r);
  *x = r.left;
  *y = r.top;
  return 1;
}
