// Bitmaps and the small cache of released bitmaps that the raster operations
// reuse for their temporary conversions.

#include <cstring>

#include "graphics/graph.h"
#include "graphics/graph_internal.h"

namespace graphics {
namespace {

struct CacheEntry {
  GBitmap* bitmap;
  uint32_t stamp;
  int inUse;
};
CacheEntry gCache[10];
uint32_t gStamp = 0;

// 16-colour tables for 2- and 4-bit bitmaps made without one.
constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return 0x01000000u | (b << 16) | (g << 8) | r; }
constexpr uint32_t kSixteenRgb[16] = {rgb(0, 0, 0),          rgb(0x80, 0, 0),    rgb(0, 0x80, 0),
                                      rgb(0x80, 0x80, 0),    rgb(0, 0, 0x80),    rgb(0x80, 0, 0x80),
                                      rgb(0, 0x80, 0x80),    rgb(0x80, 0x80, 0x80), rgb(0xC0, 0xC0, 0xC0),
                                      rgb(0xFF, 0, 0),       rgb(0, 0xFF, 0),    rgb(0xFF, 0xFF, 0),
                                      rgb(0, 0, 0xFF),       rgb(0xFF, 0, 0xFF), rgb(0, 0xFF, 0xFF),
                                      rgb(0xFF, 0xFF, 0xFF)};
constexpr uint32_t idx(uint32_t i) { return 0x03000000u | i; }
constexpr uint32_t kSixteenIndex[16] = {idx(0), idx(1),   idx(2),   idx(3),   idx(4),   idx(5),   idx(6),   idx(248),
                                        idx(7), idx(249), idx(250), idx(251), idx(252), idx(253), idx(254), idx(255)};

void freeRecord(GBitmap* b);

GBitmap* newRecord(int32_t width, int32_t height, int32_t depth, bool device) {
  auto* b = static_cast<GBitmap*>(allocZeroed(sizeof(GBitmap)));
  if (!b) return nullptr;
  b->cacheSlot = -1;
  b->kind = device ? 1 : 0;
  b->depth = depth;
  b->width = b->capacityWidth = width;
  b->height = b->capacityHeight = height;
  if (device && depth <= 15) {
    b->companion = newRecord(width, height, 32, true);
    if (!b->companion) {
      release(b);
      return nullptr;
    }
  }
  int64_t stride = 16 * ((int64_t(width) * depth + 127) / 128);
  if (stride > INT32_MAX || stride * height > (int64_t(1) << 31)) {
    freeRecord(b);
    return nullptr;
  }
  b->rowStride = int32_t(stride);
  b->capacityWidth = int32_t(stride * 8 / depth);
  b->pixels = static_cast<uint8_t*>(allocRaw(size_t(stride) * size_t(height)));
  if (!b->pixels) {
    freeRecord(b);
    return nullptr;
  }
  return b;
}

void freeRecord(GBitmap* b) {
  if (!b) return;
  release(b->pixels);
  if (b->companion) releaseBitmap(&b->companion);
  release(b->colours);
  release(b);
}

}  // namespace

int32_t allocateBitmap(int32_t width, int32_t height, int32_t depth, bool device, int32_t defaultTableDepth,
                       const uint32_t* tableSource, GBitmap** out) {
  if (!out) return kGraphErrParam;
  *out = nullptr;
  if (width < 1 || height < 1 || depth < 1) return kGraphErrParam;

  int empty = -1, best = -1, oldest = -1;
  int64_t bestArea = 0;
  for (int i = 0; i < 10; ++i) {
    CacheEntry& e = gCache[i];
    if (!e.bitmap) {
      empty = i;
      continue;
    }
    if (e.inUse) continue;
    GBitmap* b = e.bitmap;
    if (!device && b->kind == 0 && b->depth == depth && b->capacityWidth >= width && b->capacityHeight >= height) {
      int64_t area = int64_t(b->capacityWidth) * b->capacityHeight;
      if (best < 0 || area < bestArea) {
        best = i;
        bestArea = area;
      }
    } else if (oldest < 0 || e.stamp < gCache[oldest].stamp) {
      oldest = i;
    }
  }

  GBitmap* bitmap = nullptr;
  if (best >= 0) {
    CacheEntry& e = gCache[best];
    e.inUse = 1;
    e.stamp = gStamp++;
    bitmap = e.bitmap;
    bitmap->width = width;
    bitmap->height = height;
  } else {
    if (empty < 0 && oldest >= 0) {
      GBitmap* victim = gCache[oldest].bitmap;
      victim->cacheSlot = -1;
      gCache[oldest] = CacheEntry{};
      freeRecord(victim);
      empty = oldest;
    }
    bitmap = newRecord(width, height, depth, device);
    if (!bitmap) return kGraphErrMemory;
    if (empty >= 0) {
      gCache[empty] = CacheEntry{bitmap, gStamp++, 1};
      bitmap->cacheSlot = empty;
    }
  }

  if (depth <= 8) {
    if (!tableSource && depth == 1) {
      release(bitmap->colours);
      bitmap->colours = nullptr;
    } else {
      if (!bitmap->colours) {
        bitmap->colours = static_cast<ColourTable*>(allocZeroed(sizeof(ColourTable)));
        if (!bitmap->colours) {
          releaseBitmap(&bitmap);
          return kGraphErrMemory;
        }
      }
      uint32_t n = 1u << depth;
      ColourTable* t = bitmap->colours;
      t->count = n;
      if (tableSource && colourKind(tableSource[0]) == kColourKindDevice) {
        t->entries[0] = (t->entries[0] & 0x00FFFFFF) | kDevicePaletteMarker;
      } else if (tableSource) {
        std::memcpy(t->entries, tableSource, n * 4);
      } else if (depth == 8 && defaultTableDepth >= 8) {
        t->entries[0] = (t->entries[0] & 0x00FFFFFF) | kDevicePaletteMarker;
      } else if (depth == 8) {
        std::memcpy(t->entries, Graph_defaultPalette()->entries, 256 * 4);
      } else {
        const uint32_t* src = defaultTableDepth < 8 ? kSixteenRgb : kSixteenIndex;
        std::memcpy(t->entries, src, (n < 16 ? n : 16) * 4);
      }
    }
  }
  *out = bitmap;
  return 0;
}

int32_t releaseBitmap(GBitmap** bitmap) {
  if (!bitmap || !*bitmap) return kGraphErrParam;
  GBitmap* b = *bitmap;
  *bitmap = nullptr;
  if (b->cacheSlot >= 0 && b->cacheSlot < 10 && gCache[b->cacheSlot].bitmap == b) {
    gCache[b->cacheSlot].inUse = 0;
    return 0;
  }
  freeRecord(b);
  return 0;
}

}  // namespace graphics

uint32_t Bitmap_create(HGDC gdc, const GBitmapInfo* info, const void* pixels, GBitmap** out) {
  if (!gdc || !info) {
    GRAPH_TRACE("Bitmap_create exit: Invalid parameters ");
    if (out) *out = nullptr;
    return kGraphInvalid;
  }
  if (!out) return kGraphInvalid;
  *out = nullptr;
  uint32_t depth = 0;
  if (Graph_getStorageBitsPerPixel(info->format, &depth) != 0 || info->width < 1 || info->height < 1)
    return kGraphInvalid;
  if ((depth == 2 || depth == 4 || depth == 8) && pixels && !info->colours) return kGraphInvalid;

  GBitmap* bitmap = nullptr;
  if (graphics::allocateBitmap(info->width, info->height, int32_t(depth), false, gdc->depth, info->colours,
                               &bitmap) != 0) {
    if (graphics::host().errorDialog) graphics::host().errorDialog(6, 1, nullptr, nullptr);
    return kGraphNoMemory;
  }
  if (pixels) {
    uint32_t format = 0, stride = 0;
    Graph_getSetBitsFormat(info->format, &format);
    Graph_getRowStride(info->format, info->width, &stride);
    static const uint32_t marker = kDevicePaletteMarker;
    int32_t rc = GDC_setBits_noclipping(gdc, bitmap, 0, 0, info->width, info->height, 0, 0, pixels, format,
                                        int32_t(stride), &marker);
    // A bitmap whose initial pixels could not be copied is never handed out.
    if (rc != 0) {
      graphics::releaseBitmap(&bitmap);
      return rc == kGraphErrMemory ? kGraphNoMemory : kGraphDrawFailed;
    }
  }
  *out = bitmap;
  return kGraphOk;
}

uint32_t Bitmap_destroy(GBitmap** bitmap) {
  if (!bitmap) {
    GRAPH_TRACE("Bitmap_destroy exit: Invalid parameters ");
    return kGraphInvalid;
  }
  if (*bitmap) graphics::releaseBitmap(bitmap);
  return kGraphOk;
}
