// Layer-wide operations, the pixel-format arithmetic and the ORVGRAPH table.

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "graphics/graph.h"
#include "graphics/graph_internal.h"
#include "graphics/screen.h"
#include "runtime/library_registry.h"

namespace graphics {
namespace {

std::atomic<long> gFailAfter{-1};
GraphHostServices gHost{};
const void* gCallbacks = nullptr;
OrvGraphTable gTable{};
bool gTableFilled = false;
bool gHostInstalled = false;

bool shouldFail() {
  long n = gFailAfter.load();
  if (n < 0) return false;
  if (n == 0) return true;
  gFailAfter.store(n - 1);
  return false;
}

constexpr uint8_t kCapabilities[13] = {0x01, 0xFF, 0x00, 0x00, 0x01, 0x00, 0xFF,
                                       0x0C, 0x00, 0xFF, 0x00, 0x00, 0xFF};

// Low byte: nominal depth; whole word: the transfer format word.
constexpr uint32_t kFormatWords[8] = {1, 2, 4, 8, 0x110, 16, 24, 32};

}  // namespace

void* allocZeroed(size_t bytes) {
  if (shouldFail()) return nullptr;
  return std::calloc(1, bytes ? bytes : 1);
}
void* allocRaw(size_t bytes) {
  if (shouldFail()) return nullptr;
  return std::malloc(bytes ? bytes : 1);
}
void release(void* p) { std::free(p); }
void failAllocationAfter(long n) { gFailAfter.store(n); }

const GraphHostServices& host() { return gHost; }

void addDirtyRect(HGDC gdc, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (gdc && gdc->kind == 0 && gHost.addDirtyRect && width > 0 && height > 0)
    gHost.addDirtyRect(gdc, x, y, width, height);
}

bool Scratch::reserve(size_t bytes) {
  if (bytes <= size) return true;
  void* p = allocRaw(bytes);
  if (!p) return false;
  release(data);
  data = static_cast<uint8_t*>(p);
  size = bytes;
  return true;
}

}  // namespace graphics

void Graph_setHostServices(const GraphHostServices* services) {
  graphics::gHost = services ? *services : GraphHostServices{};
  graphics::gHostInstalled = services != nullptr;
}

const ColourTable* Graph_defaultPalette() {
  static const ColourTable table = [] {
    ColourTable t{};
    t.count = 256;
    auto rgb = [](uint32_t r, uint32_t g, uint32_t b) { return 0x01000000u | (b << 16) | (g << 8) | r; };
    for (uint32_t i = 10; i < 246; ++i) t.entries[i] = rgb(8 * (i % 32) & 0xFF, 8 * (i / 8) & 0xFF, 16 * (i / 64) & 0xFF);
    const uint32_t low[10][3] = {{0, 0, 0},          {0x80, 0, 0},       {0, 0x80, 0},    {0x80, 0x80, 0},
                                 {0, 0, 0x80},       {0x80, 0, 0x80},    {0, 0x80, 0x80}, {0xC0, 0xC0, 0xC0},
                                 {0xC0, 0xDC, 0xC0}, {0xA6, 0xCA, 0xF0}};
    const uint32_t high[10][3] = {{0xFF, 0xFB, 0xF0}, {0xA0, 0xA0, 0xA4}, {0x80, 0x80, 0x80}, {0xFF, 0, 0},
                                  {0, 0xFF, 0},       {0xFF, 0xFF, 0},    {0, 0, 0xFF},       {0xFF, 0, 0xFF},
                                  {0, 0xFF, 0xFF},    {0xFF, 0xFF, 0xFF}};
    for (int i = 0; i < 10; ++i) {
      t.entries[i] = rgb(low[i][0], low[i][1], low[i][2]);
      t.entries[246 + i] = rgb(high[i][0], high[i][1], high[i][2]);
    }
    return t;
  }();
  return &table;
}

uint32_t Graph_getDisplayMode(GraphDisplayMode* mode) {
  if (!mode) return kGraphInvalid;
  int32_t w = 0, h = 0;
  if (graphics::gHost.getSessionSize) graphics::gHost.getSessionSize(&w, &h);
  int32_t depth = graphics::gHost.getColorDepth ? graphics::gHost.getColorDepth() : 0;
  mode->width = uint32_t(w);
  mode->height = uint32_t(h);
  switch (depth) {
    case 16: mode->format = 6; break;
    case 24: case 32: case 0: mode->format = 7; break;
    case 4: mode->format = 3; break;
    default: mode->format = 4; break;
  }
  return kGraphOk;
}

uint32_t Graph_setDisplayMode(void*) {
  GRAPH_TRACE("Graph_setDisplayMode entry");
  return kGraphNotSupported;
}
uint32_t Graph_enumDisplayModes(void*) {
  GRAPH_TRACE("Graph_enumDisplayModes entry");
  return kGraphNotSupported;
}

uint32_t Graph_getCapabilities(uint16_t* length, uint8_t* buffer) {
  if (!length) return kGraphInvalid;
  if (*length < sizeof graphics::kCapabilities) {
    *length = sizeof graphics::kCapabilities;
    return kGraphBufferTooSmall;
  }
  if (!buffer) return kGraphInvalid;
  std::memcpy(buffer, graphics::kCapabilities, sizeof graphics::kCapabilities);
  *length = sizeof graphics::kCapabilities;
  return kGraphOk;
}

uint32_t Graph_setCallbacks(const void* callbacks) {
  graphics::gCallbacks = callbacks;
  return kGraphOk;
}

uint32_t Graph_getFontSmoothing(uint16_t* out) {
  if (!out) return kGraphInvalid;
  *out = 2;
  int32_t value = 0;
  if (graphics::gHost.getGlobalInteger && graphics::gHost.getGlobalInteger("AppleFontSmoothing", &value) &&
      value == 0)
    *out = 1;
  return kGraphOk;
}

int32_t Graph_getBitsPerPixel(uint32_t code, uint32_t* out) {
  if (!out) return kGraphErrParam;
  if (code < 1 || code > 8) {
    *out = 0;
    return kGraphErrParam;
  }
  *out = graphics::kFormatWords[code - 1] & 0xFF;
  return 0;
}

int32_t Graph_getStorageBitsPerPixel(uint32_t code, uint32_t* out) {
  if (!out) return kGraphErrParam;
  if (code < 1 || code > 8) {
    *out = 0;
    return kGraphErrParam;
  }
  *out = code == 7 ? 32 : graphics::kFormatWords[code - 1] & 0xFF;
  return 0;
}

int32_t Graph_getSetBitsFormat(uint32_t code, uint32_t* out) {
  if (!out || code < 1 || code > 8) return kGraphErrParam;
  *out = graphics::kFormatWords[code - 1];
  return 0;
}

int32_t Graph_getRowStride(uint32_t code, int32_t width, uint32_t* out) {
  if (!out) return kGraphErrParam;
  if (code < 1 || code > 8) {
    *out = 0;
    return kGraphErrParam;
  }
  uint64_t bits = uint64_t(uint32_t(width)) * (graphics::kFormatWords[code - 1] & 0xFF);
  *out = code == 1 ? uint32_t((bits + 15) / 16 * 2) : uint32_t((bits + 31) / 32 * 4);
  return 0;
}

uint32_t GDC_getUserData(HGDC gdc, uint32_t* value) {
  if (!gdc || !value) return kGraphInvalid;
  *value = gdc->userData;
  return kGraphOk;
}

uint32_t GDC_setUserData(HGDC gdc, uint32_t value) {
  if (!gdc) return kGraphInvalid;
  gdc->userData = value;
  return kGraphOk;
}

uint32_t Bitmap_isImageTypeSupported(uint32_t type) { return type == 1 || type == 2 ? 1 : 0; }

uint32_t GDC_getBits(...) { return kGraphOk; }

const OrvGraphTable* Graph_getTable() { return graphics::gTableFilled ? &graphics::gTable : nullptr; }

namespace {

void fillTable() {
  if (graphics::gTableFilled) return;
  graphics::gTable = OrvGraphTable{
      Graph_getDisplayMode, Graph_setDisplayMode, Graph_enumDisplayModes, Graph_getCapabilities,
      GDC_flush, GDC_clone, GDC_realizePalette, GDC_create, GDC_createCompatible, GDC_destroy,
      GDC_selectBitmap, GDC_selectClipRegion, GDC_selectBrush, GDC_setBrushOrigin, GDC_setPalette,
      GDC_setFgColor, GDC_getFgColor, GDC_setBkColor, GDC_getBkColor, GDC_setROP2, GDC_getROP2,
      GDC_bitBlt, GDC_paintRegion, GDC_fillRect, GDC_moveTo, GDC_lineTo, GDC_getBits, GDC_setBits,
      GDC_stretchBits, GDC_gradientFill, Brush_create, Brush_createSolid, Brush_destroy, Brush_duplicateSolidBrush,
      Bitmap_create, Bitmap_destroy, Cursor_create, Cursor_destroy, Region_create, Region_destroy, Region_combine,
      Region_getBox, Region_offset, Region_startEnum, Region_enum, Region_endEnum, GDC_getUserData,
      GDC_setUserData, Graph_setCallbacks, Graph_getFontSmoothing, Bitmap_createFromJPEG,
      Bitmap_queryJPEGInformation, Bitmap_createFromGIF, Bitmap_queryGIFInformation, Bitmap_isImageTypeSupported,
      Bitmap_createFromImage, Bitmap_queryImageInformation};
  graphics::gTableFilled = true;
}

}  // namespace

const OrvGraphTable& Graph_layerTable() {
  fillTable();
  return graphics::gTable;
}

uint32_t Graph_Load() {
  // The screen glue serves the layer unless the engine (or a test) installed
  // services of its own first.
  if (!graphics::gHostInstalled) GA_MacAPI_InstallHostServices();
  Cursor_palInit();
  fillTable();
  GRAPH_TRACE("Graph_Load: registering ORVGRAPH");
  LibRegistry_register("ORVGRAPH", 0, &graphics::gTable, nullptr);
  return kGraphOk;
}

uint32_t Graph_Unload() {
  Cursor_palCleanup();
  // Removes whatever table is registered under the name now (a hook layer
  // may have replaced ours).
  LibRegistry_unregister("ORVGRAPH");
  return kGraphOk;
}
