#pragma once
// Shared by the render-hook layer's own files.

#include "graphics/graph_internal.h"
#include "graphics/render_hooks/render_hooks.h"

namespace srcc {

inline LocalContext& lc() { return SRCC_localContext(); }
// Every call into the graphics layer goes through the saved table. Before
// the hooks load there is none, yet a host's record may already reach the
// interface: it then goes to the graphics layer itself, which the hooks
// would have forwarded it to, and which refuses what it has not been given.
inline const OrvGraphTable& G() {
  const OrvGraphTable* saved = SRCC_localContext().graph;
  return saved ? *saved : Graph_layerTable();
}

inline bool modeOn(uint32_t bit) { return (lc().uiSRCCStatusFlag & bit) != 0; }
inline bool isScreen(HGDC dc) { return dc && dc == lc().hScreenDC; }
inline bool lvbActive() { return modeOn(SRCC_MODE_LVB) && lc().lvbDC; }
inline bool seamlessOn() { return modeOn(SRCC_MODE_SEAMLESS); }
inline SrccWindow* windows() { return lc().seamless ? lc().seamless->head : nullptr; }

// A region of one rectangle, or null.
GraphRegion regionOf(int32_t left, int32_t top, int32_t right, int32_t bottom);
void releaseRegion(GraphRegion* region);
// A new region with no rectangles, or null.
GraphRegion emptyRegion();

// Seamless composition.
int DoRectanglesOverlap(const GraphRect* a, const GraphRect* b);
void CopyDCAttributes(SrccWindow* window);
void CopyAttributesToLVB();
void srccSavePaletteEntries(uint32_t first, uint32_t count, const uint32_t* entries);
void srccFreePaletteCopy();
uint32_t UpdateBrush(GBrush* brush);
uint32_t UpdatePalette(uint32_t first, uint32_t count, const uint32_t* entries);
uint32_t UpdateROP2(int32_t rop2);
uint32_t UpdateBrushOffset(int32_t x, int32_t y);
uint32_t UpdateFgColor(uint32_t colour);
uint32_t UpdateBkColor(uint32_t colour);
uint32_t RealiseSeamlessPalette();
uint32_t SelectClipRegionInWindows(GraphRegion region);
int OffsetRegion(GraphRegion region, int32_t dx, int32_t dy, GraphRegion* out);
uint32_t BltAllWindows(int32_t x, int32_t y, int32_t w, int32_t h, HGDC src, int32_t sx, int32_t sy, uint32_t rop,
                       GraphRegion* out);
uint32_t BltFromWindows(HGDC dst, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx, int32_t sy, uint32_t rop,
                        GraphRegion* out);
uint32_t FillWindowRects(const GraphRect* rect);
uint32_t PaintWindowsRegions(GraphRegion region);
uint32_t SetWindowBits(int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx, int32_t sy, const void* bits,
                       const GBitmapInfo* info, uint32_t rop);
uint32_t DrawWindowLines(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
uint32_t GradientFillWindow(const GraphRect* rect, const GraphVertex* vertices, uint32_t vertexCount,
                            const void* mesh, uint32_t meshCount, uint32_t mode);

// Interface internals.
uint32_t srccSetAutoLVB(int on);
void RepaintLVB(GraphRegion* region);
// Exclusion records' clips, after every add, change or delete.
void srccRecalcClips();

}  // namespace srcc
