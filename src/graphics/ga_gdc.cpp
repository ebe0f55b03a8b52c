// Device contexts: creation, cloning, attributes, selection and the pending
// line buffer.

#include <cstring>

#include "graphics/graph.h"
#include "graphics/graph_internal.h"

using graphics::host;

namespace {

// Builds, changes and frees drawing contexts. Each context owns its colour table and clip regions
// but only points at its window, bitmap and brush. A window context and its clones form a doubly
// linked list, which GDC_clone extends and GDC_destroy unlinks from, while compatible contexts
// stay outside it. The setters for colours, rop2 and clip draw the pending lines before they
// change anything.
constexpr uint32_t kBlack = 0x01000000;
constexpr uint32_t kWhite = 0x01FFFFFF;

void initAttributes(HGDC g) {
  // 16 doubles as the "not set" mark that GDC_getROP2 tests for.
  g->rop2 = 16;
  g->fgColour = kBlack;
  g->bkColour = kWhite;
  GDC_resetDirty(g);
  g->dirtyCount = 0;
}

ColourTable* copyTable(const ColourTable* source) {
  ColourTable* t = nullptr;
  // A null source yields a copy of the default palette, so each context has a table of its own to
  // overwrite and release.
  ColourTable_duplicate(source ? source : Graph_defaultPalette(), &t);
  return t;
}

}  // namespace

uint32_t GDC_create(void* window, HGDC* out) {
  if (!out) return kGraphInvalid;
  *out = nullptr;
  if (!window) {
    GRAPH_TRACE("GDC_create exit: Invalid parameters");
    return kGraphInvalid;
  }
  auto* g = static_cast<HGDC>(graphics::allocZeroed(sizeof(GdcRecord)));
  if (!g) {
    GRAPH_TRACE("GDC_create exit: alloc failed for sizeof(GDC)= %d", int(sizeof(GdcRecord)));
    return kGraphNoMemory;
  }
  g->colours = copyTable(nullptr);
  if (!g->colours) {
    graphics::release(g);
    return kGraphNoMemory;
  }
  g->kind = 0;
  g->window = window;
  initAttributes(g);
  // The host now holds this pointer, and GDC_destroy compares against it to recognise the primary
  // context.
  if (host().setPrimaryContext) host().setPrimaryContext(window, g);
  *out = g;
  return kGraphOk;
}

uint32_t GDC_createCompatible(HGDC source, HGDC* out) {
  if (!out) return kGraphInvalid;
  *out = nullptr;
  if (!source) {
    GRAPH_TRACE("GDC_createCompatible exit: Invalid parameters");
    return kGraphInvalid;
  }
  ColourTable* table = copyTable(source->colours);
  if (!table) return kGraphNoMemory;
  auto* g = static_cast<HGDC>(graphics::allocZeroed(sizeof(GdcRecord)));
  if (!g) {
    graphics::release(table);
    return kGraphNoMemory;
  }
  // Kind 1 has no window and no list links: GDC_clone refuses it and GDC_destroy skips the list
  // and host steps for it.
  g->kind = 1;
  g->depth = source->depth;
  g->colours = table;
  initAttributes(g);
  *out = g;
  return kGraphOk;
}

uint32_t GDC_clone(HGDC source, HGDC* out) {
  if (!out) return kGraphInvalid;
  *out = nullptr;
  if (!source || source->kind == 1) {
    GRAPH_TRACE("GDC_clone failed (invalid parameter), rc=%u", unsigned(kGraphInvalid));
    return kGraphInvalid;
  }
  auto* g = static_cast<HGDC>(graphics::allocZeroed(sizeof(GdcRecord)));
  if (!g) return kGraphNoMemory;
  g->window = source->window;
  g->depth = source->depth;
  // The bitmap is shared with the source, not copied.
  g->bitmap = source->bitmap;
  initAttributes(g);
  // Must follow initAttributes, which resets rop2 to 16. The colours are not carried over, so a
  // clone starts black on white.
  g->rop2 = source->rop2;
  g->kind = 0;
  // Done before linking, so a failure here leaves the source's list untouched.
  g->colours = copyTable(source->colours);
  if (!g->colours) {
    graphics::release(g);
    return kGraphNoMemory;
  }
  // Inserts the clone directly after its source: S, X becomes S, clone, X.
  g->prevClone = source;
  g->nextClone = source->nextClone;
  if (source->nextClone) source->nextClone->prevClone = g;
  source->nextClone = g;
  *out = g;
  return kGraphOk;
}

uint32_t GDC_destroy(HGDC* gdc) {
  if (!gdc || !*gdc) {
    GRAPH_TRACE("GDC_destroy exit: Invalid parameter");
    return kGraphInvalid;
  }
  HGDC g = *gdc;
  *gdc = nullptr;
  uint32_t rc = 0;
  if (g->clip) rc = Region_destroy(&g->clip);
  if (g->spare) rc = Region_destroy(&g->spare);
  graphics::release(g->colours);
  if (g->kind == 0) {
    bool primary = g->window && host().getPrimaryContext && host().getPrimaryContext(g->window) == g;
    if (primary) {
      // The back buffer goes with the primary context: its clones must not
      // keep drawing into the released surface, so they lose it.
      for (HGDC c = g->nextClone; c; c = c->nextClone)
        if (c->bitmap == g->bitmap) c->bitmap = nullptr;
      // The primary can sit anywhere in the list, so both directions are walked. A clone that has
      // since selected another bitmap keeps it.
      for (HGDC c = g->prevClone; c; c = c->prevClone)
        if (c->bitmap == g->bitmap) c->bitmap = nullptr;
    }
    if (g->prevClone) g->prevClone->nextClone = g->nextClone;
    if (g->nextClone) g->nextClone->prevClone = g->prevClone;
    if (primary) {
      if (host().releaseBackBuffer) host().releaseBackBuffer(g->window);
      // Clears the host's pointer before the record it refers to is released.
      if (host().setPrimaryContext) host().setPrimaryContext(g->window, nullptr);
    }
  }
  graphics::release(g);
  return rc;
}

uint32_t GDC_flush(HGDC gdc) {
  if (!gdc) return kGraphInvalid;
  if (gdc->pendingCount > 0) graphics::drawPendingLines(gdc);
  return kGraphOk;
}

uint32_t GDC_setFgColor(HGDC gdc, uint32_t colour) {
  if (!gdc) return kGraphInvalid;
  // Lines already pending are drawn while the old colour is still in place.
  GDC_flush(gdc);
  gdc->fgColour = colour;
  return kGraphOk;
}

uint32_t GDC_setBkColor(HGDC gdc, uint32_t colour) {
  if (!gdc) return kGraphInvalid;
  GDC_flush(gdc);
  gdc->bkColour = colour;
  return kGraphOk;
}

uint32_t GDC_setROP2(HGDC gdc, int32_t code) {
  if (!gdc) return kGraphInvalid;
  GDC_flush(gdc);
  gdc->rop2 = code;
  return kGraphOk;
}

uint32_t GDC_getFgColor(HGDC gdc, uint32_t* colour) {
  if (!gdc || !colour) return kGraphInvalid;
  *colour = gdc->fgColour;
  if (colourKind(*colour) != 0) return kGraphOk;
  GRAPH_TRACE("GDC_getFgColor exit: no color was set");
  return kGraphNotSet;
}

uint32_t GDC_getBkColor(HGDC gdc, uint32_t* colour) {
  if (!gdc || !colour) return kGraphInvalid;
  *colour = gdc->bkColour;
  if (colourKind(*colour) != 0) return kGraphOk;
  GRAPH_TRACE("GDC_getBkColor exit: no color was set");
  return kGraphNotSet;
}

uint32_t GDC_getROP2(HGDC gdc, int32_t* code) {
  if (!gdc || !code) return kGraphInvalid;
  *code = gdc->rop2;
  // Setting 16 explicitly also reads back as not set; the code is written out either way.
  return *code == 16 ? kGraphNotSet : kGraphOk;
}

uint32_t GDC_selectBrush(HGDC gdc, GBrush* brush) {
  if (!gdc) return kGraphInvalid;
  if (brush != gdc->brush) {
    // Only a change of brush resets this; selecting the current brush again leaves it alone.
    if (brush) brush->realised = 0;
    gdc->brush = brush;
  }
  return kGraphOk;
}

uint32_t GDC_setBrushOrigin(HGDC gdc, int32_t x, int32_t y) {
  if (!gdc) return kGraphInvalid;
  gdc->brushOriginX = x;
  gdc->brushOriginY = y;
  return kGraphOk;
}

uint32_t GDC_selectBitmap(HGDC gdc, GBitmap* bitmap) {
  if (!gdc) return kGraphInvalid;
  gdc->bitmap = bitmap;
  if (bitmap) {
    // Tests the old depth, so it must run before the update below. Going from 8 to 24 refills the
    // table, from 24 to 8 does not; a new context starts at depth 0 and so refills on its first
    // bitmap.
    if (gdc->depth <= 8 && gdc->depth < bitmap->depth && gdc->colours) {
      const ColourTable* t = bitmap->colours && colourKind(bitmap->colours->entries[0]) == kColourKindRgb
                                 ? bitmap->colours
                                 : Graph_defaultPalette();
      ColourTable_copy(t, gdc->colours);
    }
    gdc->depth = bitmap->depth;
  }
  return kGraphOk;
}

uint32_t GDC_selectClipRegion(HGDC gdc, GraphRegion region) {
  if (!gdc) return kGraphInvalid;
  GDC_flush(gdc);
  if (!region) {
    if (gdc->clip) {
      if (gdc->spare) Region_destroy(&gdc->spare);
      // The cleared clip is parked so that the next selection can reuse its array.
      gdc->spare = gdc->clip;
      gdc->clip = nullptr;
    }
    return kGraphOk;
  }
  if (!gdc->clip) {
    if (!gdc->spare) return Region_clone(region, &gdc->clip);
    gdc->clip = gdc->spare;
    gdc->spare = nullptr;
  }
  // Region_clone rounds capacity up to a multiple of 16: a clip cloned from 5 rectangles holds 16,
  // so a region of 12 is copied in place, while one of 17 needs a new clone.
  if (gdc->clip->capacity < region->count) {
    uint32_t rc = Region_destroy(&gdc->clip);
    if (rc) return rc;
    return Region_clone(region, &gdc->clip);
  }
  if (region->count) std::memcpy(gdc->clip->rects, region->rects, region->count * sizeof(GraphRect));
  // An empty region still leaves a clip, with count 0, unlike a null region, which removes the
  // clip.
  gdc->clip->count = region->count;
  gdc->clip->box = region->box;
  return kGraphOk;
}
