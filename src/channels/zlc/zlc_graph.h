#pragma once
// The drawing table the echo draws through: "ORVGRAPH" as registered (the
// render-hook layer's table while it is loaded, so that exclusions and the
// caret context are honoured), else the graphics layer's own; and the font
// engine's table, "ORVFONT", while it is registered.

#include <algorithm>

#include "base/bytes.h"
#include "font/zl_engine.h"
#include "graphics/graph.h"
#include "runtime/library_registry.h"

inline const OrvGraphTable& zlcGraph() {
  const void* table = nullptr;
  if (LibRegistry_get("ORVGRAPH", nullptr, &table, nullptr) == 0 && table)
    return *static_cast<const OrvGraphTable*>(table);
  return Graph_layerTable();
}

inline const OrvFontTable* zlcFont() {
  LibRegistryEntry* e = nullptr;
  if (LibRegistry_find("ORVFONT", &e) != 0 || !e) return nullptr;
  return static_cast<const OrvFontTable*>(e->table);
}

// A solid fill through a brush made and freed here. Answers the step that
// failed so that callers keep their own traces; rop2 >= 0 is set before the fill.
enum class ZlcFill { Ok, Brush, Select, Draw };
inline ZlcFill zlcFillSolid(HGDC dc, const GraphRect& r, uint32_t colour, int rop2 = -1) {
  const OrvGraphTable& g = zlcGraph();
  GBrush* brush = nullptr;
  if (g.brushCreateSolid(colour, &brush) != kGraphOk) return ZlcFill::Brush;
  ZlcFill result = ZlcFill::Select;
  if (g.selectBrush(dc, brush) == kGraphOk) {
    if (rop2 >= 0) g.setROP2(dc, rop2);
    result = g.fillRect(dc, &r) == kGraphOk ? ZlcFill::Ok : ZlcFill::Draw;
    g.selectBrush(dc, nullptr);
  }
  g.brushDestroy(&brush);
  return result;
}

// Little-endian fields of the host's records.
inline int32_t zlcReadI32(const uint8_t* p) { return int32_t(base::loadLe32(p)); }
// A coordinate of the host's is held to +-2^24, far beyond any screen, so
// that the sums and differences the echo takes of a few stay in 32 bits.
constexpr int32_t kZlcCoordinateLimit = 1 << 24;
inline int32_t zlcReadCoordinate(const uint8_t* p) {
  return std::clamp(zlcReadI32(p), -kZlcCoordinateLimit, kZlcCoordinateLimit);
}
inline GraphRect zlcReadRect(const uint8_t* p) {
  return {zlcReadCoordinate(p), zlcReadCoordinate(p + 4), zlcReadCoordinate(p + 8), zlcReadCoordinate(p + 12)};
}

// A custom caret row is one 16-bit word of the host's, so no caret is wider
// than 16 pixels; the bitmap reads a row of 2 bytes per 16 pixels.
constexpr uint32_t kZlcCustomCaretMaxWidth = 16;
inline uint64_t zlcCustomCaretBytesNeeded(int32_t width, int32_t height) {
  if (width < 1 || height < 1) return 0;
  return (uint64_t(width) + 15) / 16 * 2 * uint64_t(height);
}

// The host's custom caret: a black-and-white bitmap from its `bytes` bytes of
// bits. Null on failure, or when the size needs more bytes than there are,
// so that callers keep their own traces.
inline GBitmap* zlcCustomCaretBitmap(HGDC dc, int32_t width, int32_t height, const void* bits, uint32_t bytes) {
  if (!dc || !bits) return nullptr;
  uint64_t needed = zlcCustomCaretBytesNeeded(width, height);
  if (needed == 0 || needed > bytes) return nullptr;
  static const uint32_t kPalette[2] = {0x01000000, 0x01FFFFFF};
  GBitmapInfo info{width, height, 1, kPalette};
  GBitmap* bitmap = nullptr;
  if (zlcGraph().bitmapCreate(dc, &info, bits, &bitmap) != kGraphOk) return nullptr;
  return bitmap;
}
