// Pointer shapes: checksum cache, mask and colour to ARGB, hand-off to the
// pointer view.

#include "graphics/cursor.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "graphics/graph_internal.h"

namespace {

struct CacheEntry {
  uint32_t valid;
  int16_t hotY, hotX;
  uint32_t format;
  uint32_t width;
  uint32_t height;
  uint32_t crc2;
  uint32_t crc1;
  uint64_t stamp;
};

constexpr int kSlots = 32;
CacheEntry gCache[kSlots];

// The image last built for each slot, with what of the call the slot's key
// leaves out. A later hit with the same rest hands the same image on again
// instead of rebuilding it; shapes whose colours come from the context's
// palette are always rebuilt.
struct BuiltImage {
  bool valid = false;
  int32_t monochrome = 0;
  uint32_t format2 = 0;
  int32_t width2 = 0, height2 = 0;
  std::vector<uint8_t> shape;  // both bitmaps' bytes
  CursorImage image;
};
std::vector<uint8_t> gShape;
BuiltImage gBuilt[kSlots];
int gCurrent = 0;
uint64_t gStampCounter = 0;
uint8_t gFlag = 0;
std::atomic<MouseCursorController*> gController{nullptr};

constexpr std::array<uint32_t, 256> kCrcTable = [] {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}();

uint32_t crcUpdate(uint32_t crc, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) crc = kCrcTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

uint32_t bitAt(const GBitmap* b, int32_t x, int32_t y) {
  const uint8_t* row = b->pixels + ptrdiff_t(y) * b->rowStride;
  return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

// 0x00RRGGBB of a colour-image pixel; false for depths that carry no colour.
bool colourAt(const GBitmap* b, HGDC gdc, int32_t x, int32_t y, uint32_t& rgb) {
  const uint8_t* row = b->pixels + ptrdiff_t(y) * b->rowStride;
  auto fromEntry = [](uint32_t e) { return (e & 0xFF) << 16 | (e & 0xFF00) | ((e >> 16) & 0xFF); };
  switch (b->depth) {
    case 1: rgb = bitAt(b, x, y) ? 0xFFFFFF : 0; return true;
    case 4:
    case 8: {
      uint32_t index = b->depth == 8 ? row[x] : (row[x >> 1] >> (x & 1 ? 0 : 4)) & 0xF;
      const ColourTable* t = b->colours;
      const ColourTable* pal = gdc->colours;
      uint32_t kind = t ? colourKind(t->entries[0]) : kColourKindDevice;
      uint32_t e = 0;
      if (kind == kColourKindIndex) e = pal ? pal->entries[t->entries[index] & 0xFF] : 0;
      else if (kind == kColourKindDevice) e = pal ? pal->entries[index] : 0;
      else e = t->entries[index];
      rgb = fromEntry(e);
      return true;
    }
    case 16: {
      uint32_t v = uint32_t(row[2 * x]) | uint32_t(row[2 * x + 1]) << 8;
      auto w = [](uint32_t c) { return (c << 3) | (c >> 2); };
      rgb = w((v >> 10) & 31) << 16 | w((v >> 5) & 31) << 8 | w(v & 31);
      return true;
    }
    case 32: rgb = uint32_t(row[4 * x + 2]) << 16 | uint32_t(row[4 * x + 1]) << 8 | row[4 * x]; return true;
    default: return false;
  }
}

CursorImage buildImage(const GBitmap* colour, const GBitmap* mask, HGDC gdc, bool monochrome) {
  const int32_t w = std::min(colour->width, mask->width), h = std::min(colour->height, mask->height);
  CursorImage image;
  image.size = w <= 32 && h <= 32 ? 32 : 64;
  image.argb.assign(size_t(image.size) * size_t(image.size) * 4, 0);
  // Colour word 0xAARRGGBB per shape pixel before the inverting pass.
  std::vector<uint32_t> px(size_t(w) * size_t(h));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint32_t rgb = 0xFFFFFF;
      if (!colourAt(colour, gdc, x, y, rgb)) rgb = 0xFFFFFF;
      uint32_t alpha = bitAt(mask, x, y) ? 0 : 255;
      px[size_t(y) * w + x] = alpha << 24 | rgb;
    }
  auto at = [&](int32_t x, int32_t y) { return px[size_t(y) * w + x]; };
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint32_t v = at(x, y);
      if ((v >> 24) == 0 && (v & 0xFFFFFF) != 0) {
        // An inverting pixel: shown as grey, or black where it borders
        // anything transparent black in a colour pointer.
        bool grey = monochrome;
        if (!monochrome) {
          grey = x > 0 && x + 1 < w && y > 0 && y + 1 < h && at(x - 1, y) != 0 && at(x + 1, y) != 0 &&
                 at(x, y - 1) != 0 && at(x, y + 1) != 0;
        }
        v = grey ? 0xFF666666u : 0xFF000000u;
      }
      uint8_t* out = image.argb.data() + (size_t(y) * size_t(image.size) + size_t(x)) * 4;
      out[0] = uint8_t(v >> 24), out[1] = uint8_t(v >> 16), out[2] = uint8_t(v >> 8), out[3] = uint8_t(v);
    }
  return image;
}

}  // namespace

void Cursor_setMouseController(MouseCursorController* controller) { gController.store(controller); }

namespace {

// The bytes that describe a shape bitmap: its colour table (depths up to 8)
// and its pixel rows, handed to `use` in that order.
template <typename Use>
void shapeBytes(const void* bits, const GBitmapInfo* info, Use&& use) {
  if (!info) return;
  uint32_t depth = 0;
  if (Graph_getStorageBitsPerPixel(info->format, &depth) != 0) return;
  if (depth <= 8 && info->colours) {
    // A device-palette marker is a single word, not a table.
    size_t words = colourKind(info->colours[0]) == kColourKindDevice ? 1 : size_t(1) << depth;
    use(reinterpret_cast<const uint8_t*>(info->colours), words * 4);
  }
  uint32_t stride = 0;
  if (Graph_getRowStride(info->format, info->width, &stride) != 0 || !bits || info->height < 1) return;
  use(static_cast<const uint8_t*>(bits), size_t(stride) * size_t(info->height));
}

// Both bitmaps' bytes, as the built image's record keeps them; returns
// where the second bitmap's bytes start.
size_t shapeKey(const void* bits1, const GBitmapInfo* info1, const void* bits2, const GBitmapInfo* info2,
                std::vector<uint8_t>& out) {
  out.clear();
  auto add = [&](const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); };
  shapeBytes(bits1, info1, add);
  out.push_back(0xA5);  // keeps the two bitmaps' bytes apart
  const size_t second = out.size();
  shapeBytes(bits2, info2, add);
  return second;
}

// The checksums of the last shape looked up: a host repeats its pointer
// often, and comparing the bytes costs less than two checksum passes.
struct LastChecksums {
  std::vector<uint8_t> key;
  size_t second = 0;
  uint32_t crc1 = 0, crc2 = 0;
};
LastChecksums gLast;

}  // namespace

uint32_t Cursor_checksum(const void* bits, const GBitmapInfo* info) {
  uint32_t crc = 0xFFFFFFFF;
  shapeBytes(bits, info, [&](const uint8_t* p, size_t n) { crc = crcUpdate(crc, p, n); });
  return crc;
}

uint32_t Cursor_create(int32_t hotX, int32_t hotY, const void* bits1, const GBitmapInfo* info1, const void* bits2,
                       const GBitmapInfo* info2, int32_t monochrome, HGDC gdc, HGCURSOR* out) {
  if (!gdc || !out) {
    GRAPH_TRACE("Cursor_create: Null GDC passed");
    if (out) *out = nullptr;
    return kGraphInvalid;
  }
  *out = nullptr;
  auto* handle = static_cast<uint32_t*>(graphics::allocZeroed(sizeof(uint32_t)));
  if (!handle) return kGraphNoMemory;
  auto fail = [&] {
    graphics::release(handle);
    *out = nullptr;
    GRAPH_TRACE("Cursor_create exit point FAILURE");
    return kGraphDrawFailed;
  };
  uint32_t depth = 0;
  if (!info1 || !info2 || info1->width < 1 || info1->width > 64 || info1->height < 1 || info1->height > 64 ||
      Graph_getStorageBitsPerPixel(info1->format, &depth) != 0)
    return fail();

  // The key holds exactly the bytes each checksum runs over.
  const size_t second = shapeKey(bits1, info1, bits2, info2, gShape);
  if (second != gLast.second || gShape != gLast.key) {
    gLast.crc1 = crcUpdate(0xFFFFFFFF, gShape.data(), second - 1);
    gLast.crc2 = crcUpdate(0xFFFFFFFF, gShape.data() + second, gShape.size() - second);
    gLast.key = gShape;
    gLast.second = second;
  }
  const uint32_t crc1 = gLast.crc1, crc2 = gLast.crc2;
  int found = -1, freeSlot = -1;
  for (int n = 0; n < kSlots; ++n) {
    int i = (gCurrent + n) % kSlots;
    const CacheEntry& e = gCache[i];
    if (!e.valid) {
      freeSlot = i;
      continue;
    }
    if (e.crc1 == crc1 && e.crc2 == crc2 && e.hotX == int16_t(hotX) && e.hotY == int16_t(hotY) &&
        e.format == info1->format && e.width == uint32_t(info1->width) && e.height == uint32_t(info1->height)) {
      found = i;
      break;
    }
  }
  if (found < 0) {
    if (freeSlot < 0) {
      freeSlot = 0;
      for (int i = 1; i < kSlots; ++i)
        if (gCache[i].stamp < gCache[freeSlot].stamp) freeSlot = i;
    }
    gCache[freeSlot] = CacheEntry{0,           int16_t(hotY), int16_t(hotX), info1->format,   uint32_t(info1->width),
                                  uint32_t(info1->height), crc2, crc1,          ++gStampCounter};
    gBuilt[freeSlot].valid = false;
    found = freeSlot;
  }
  gCurrent = found;
  *handle = uint32_t(found);

  BuiltImage& built = gBuilt[found];
  if (gCache[found].valid && built.valid && built.monochrome == monochrome && built.format2 == info2->format &&
      built.width2 == info2->width && built.height2 == info2->height && built.shape == gShape) {
    if (MouseCursorController* c = gController.load()) c->setMouseCursorImage(built.image, float(hotX), float(hotY));
    *out = handle;
    GRAPH_TRACE("Cursor_create exit point SUCCESS");
    return kGraphOk;
  }

  GBitmap* b1 = nullptr;
  GBitmap* b2 = nullptr;
  if (Bitmap_create(gdc, info1, bits1, &b1) != kGraphOk || Bitmap_create(gdc, info2, bits2, &b2) != kGraphOk ||
      (monochrome ? b1->depth : b2->depth) != 1) {
    Bitmap_destroy(&b1);
    Bitmap_destroy(&b2);
    return fail();
  }
  const GBitmap* mask = monochrome ? b1 : b2;
  const GBitmap* colour = monochrome ? b2 : b1;
  built.image = buildImage(colour, mask, gdc, monochrome != 0);
  if (MouseCursorController* c = gController.load()) c->setMouseCursorImage(built.image, float(hotX), float(hotY));
  // Colours of 4 and 8 bits that name palette entries depend on the context.
  bool ownColours = colour->depth > 8 || colour->depth == 1 ||
                    (colour->colours && colourKind(colour->colours->entries[0]) != kColourKindIndex &&
                     colourKind(colour->colours->entries[0]) != kColourKindDevice);
  built.valid = ownColours;
  built.monochrome = monochrome;
  built.format2 = info2->format;
  built.width2 = info2->width;
  built.height2 = info2->height;
  built.shape.swap(gShape);
  Bitmap_destroy(&b1);
  Bitmap_destroy(&b2);
  gCache[found].valid = 1;
  *out = handle;
  GRAPH_TRACE("Cursor_create exit point SUCCESS");
  return kGraphOk;
}

uint32_t Cursor_destroy(HGCURSOR* cursor) {
  if (!cursor) {
    GRAPH_TRACE("Cursor_destroy: Null phGCursor passed");
    return kGraphInvalid;
  }
  graphics::release(*cursor);
  *cursor = nullptr;
  return kGraphOk;
}

uint32_t Cursor_initCache() {
  for (CacheEntry& e : gCache) e.valid = 0, e.stamp = 0;
  for (BuiltImage& b : gBuilt) b.valid = false;
  return 0;
}
uint32_t Cursor_resetCache() { return Cursor_initCache(); }
uint32_t Cursor_palInit() { return Cursor_initCache(); }
uint32_t Cursor_palCleanup() { return Cursor_resetCache(); }

uint32_t Cursor_setFlag(uint32_t value) {
  gFlag = value ? 0 : 1;
  return 0;
}
uint32_t Cursor_toggleCacheFlag() {
  gFlag = gFlag ? 1 : 0;
  return 0;
}
uint32_t Cursor_noop() { return 0; }
uint8_t Cursor_getFlag() { return gFlag; }
