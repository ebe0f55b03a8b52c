// Solid and pattern brushes, context palettes and colour-table copies.

#include <cstdlib>
#include <cstring>

#include "graphics/graph.h"
#include "graphics/graph_internal.h"

uint32_t Brush_create(HGDC gdc, const GBitmapInfo* info, const void* pixels, GBrush** out) {
  if (!out) return kGraphInvalid;
  *out = nullptr;
  uint32_t depth = 0;
  if (!gdc || !info || !pixels || info->width < 1 || info->height < 1 ||
      Graph_getStorageBitsPerPixel(info->format, &depth) != 0 ||
      ((depth == 2 || depth == 4 || depth == 8) && !info->colours)) {
    GRAPH_TRACE("Brush_create exit: invalid params");
    return kGraphInvalid;
  }

  auto* b = static_cast<GBrush*>(graphics::allocZeroed(sizeof(GBrush)));
  if (!b) return kGraphDrawFailed;
  b->kind = 1;
  b->patternWidth = info->width;
  b->patternHeight = info->height;
  b->patternFormat = info->format;
  uint32_t stride = 0;
  Graph_getRowStride(info->format, info->width, &stride);
  size_t bytes = size_t(stride) * size_t(info->height);
  b->patternPixels = static_cast<uint8_t*>(graphics::allocRaw(bytes));
  bool ok = b->patternPixels != nullptr;
  if (ok) std::memcpy(b->patternPixels, pixels, bytes);
  if (ok && depth <= 8 && info->colours) {
    size_t n = colourKind(info->colours[0]) == kColourKindDevice ? 4 : 4u << depth;
    b->patternColours = static_cast<uint32_t*>(graphics::allocRaw(n));
    ok = b->patternColours != nullptr;
    if (ok) std::memcpy(b->patternColours, info->colours, n);
  }
  if (!ok) {
    GRAPH_TRACE("Brush_create exit: Brush_create failed ");
    Brush_destroy(&b);
    return kGraphDrawFailed;
  }
  *out = b;
  return kGraphOk;
}

uint32_t Brush_createSolid(uint32_t colour, GBrush** out) {
  if (!out) return kGraphInvalid;
  auto* b = static_cast<GBrush*>(graphics::allocZeroed(sizeof(GBrush)));
  if (!b) {
    GRAPH_TRACE("Brush_createSolid exit: no memory");
    return kGraphNoMemory;
  }
  b->kind = 0;
  b->colour = colour;
  *out = b;
  return kGraphOk;
}

uint32_t Brush_destroy(GBrush** brush) {
  if (!brush || !*brush) return kGraphInvalid;
  GBrush* b = *brush;
  *brush = nullptr;
  graphics::release(b->patternPixels);
  graphics::release(b->patternColours);
  graphics::release(b);
  return kGraphOk;
}

uint32_t Brush_duplicateSolidBrush(GBrush*, GBrush**) { return kGraphInvalid; }

uint32_t Brush_realise(GBrush* brush, HGDC gdc) {
  if (brush->realised) return brush->realisedWord;
  uint32_t c = brush->colour;
  uint32_t r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
  uint32_t word = 0;
  int d = gdc->depth;
  switch (d) {
    case 1: case 2: case 4: case 8: {
      uint32_t index = 0;
      bool have = true;
      if (colourKind(c) == kColourKindIndex) {
        index = c & 0xFF;
      } else if (gdc->colours) {
        uint32_t best = ~0u;
        for (uint32_t i = 0; i < gdc->colours->count && i < 256; ++i) {
          uint32_t e = gdc->colours->entries[i];
          uint32_t dist = uint32_t(std::abs(int(r) - int(e & 0xFF)) + std::abs(int(g) - int((e >> 8) & 0xFF)) +
                                   std::abs(int(b) - int((e >> 16) & 0xFF)));
          if (dist < best) {
            best = dist;
            index = i;
            if (dist == 0) break;
          }
        }
      } else {
        have = false;
      }
      if (have) {
        index &= (1u << d) - 1;
        word = index;
        for (int k = 1; k < 32 / d; ++k) word = (word << d) | index;
      }
      break;
    }
    case 16: {
      uint32_t v = ((c << 7) & 0x7C00) | ((c >> 6) & 0x3E0) | ((c >> 19) & 0x1F);
      word = v | (v << 16);
      break;
    }
    default:  // 32 bits; other depths take the 32-bit pixel too
      word = (r << 16) | (g << 8) | b;
      break;
  }
  brush->realisedWord = word;
  brush->realised = 1;
  return word;
}

uint32_t GDC_setPalette(HGDC gdc, uint32_t first, uint32_t count, const uint32_t* entries, uint32_t* flag) {
  if (!gdc) {
    GRAPH_TRACE("GDC_setPalette: hGDC== nil");
    return kGraphInvalid;
  }
  if (flag) *flag = 1;
  uint32_t limit = gdc->depth == 4 ? 16 : 256;
  if (first > limit || count > limit || first + count > limit) {
    GRAPH_TRACE("GDC_setPalette: Bad size %d/%d/%d", int(first), int(count), int(gdc->depth));
    return kGraphInvalid;
  }
  if (count && !entries) return kGraphInvalid;
  if (!gdc->colours) {
    gdc->colours = static_cast<ColourTable*>(graphics::allocZeroed(sizeof(ColourTable)));
    if (!gdc->colours) return kGraphNoMemory;
    gdc->colours->count = limit;
  }
  if (count) std::memcpy(gdc->colours->entries + first, entries, count * 4);
  return kGraphOk;
}

uint32_t GDC_realizePalette(HGDC gdc) {
  if (!gdc) return kGraphInvalid;
  if (gdc->brush) gdc->brush->realised = 0;
  if (gdc->depth <= 8 && gdc->window && gdc->bitmap)
    graphics::addDirtyRect(gdc, 0, 0, gdc->bitmap->width, gdc->bitmap->height);
  return kGraphOk;
}

int32_t ColourTable_duplicate(const ColourTable* source, ColourTable** out) {
  if (!out) return kGraphErrParam;
  *out = nullptr;
  if (!source) return kGraphErrParam;
  auto* t = static_cast<ColourTable*>(graphics::allocZeroed(sizeof(ColourTable)));
  if (!t) return kGraphErrMemory;
  int32_t rc = ColourTable_copy(source, t);
  if (rc) {
    graphics::release(t);
    return rc;
  }
  *out = t;
  return 0;
}

int32_t ColourTable_copy(const ColourTable* source, ColourTable* destination) {
  if (!source || !destination) return kGraphErrParam;
  uint32_t n = source->count > 256 ? 256 : source->count;
  destination->count = n;
  std::memcpy(destination->entries, source->entries, n * 4);
  return 0;
}
