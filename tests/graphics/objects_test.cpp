// Layer-wide operations, bitmaps and their cache, device contexts, brushes
// and palettes.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics/graph.h"
#include "graphics/graph_internal.h"
#include "graphics/host_stub.h"
#include "runtime/library_registry.h"

namespace {

using graphtest::Window;

class Graphics : public ::testing::Test {
 protected:
  void SetUp() override {
    graphtest::installHost();
    ASSERT_EQ(GDC_create(&window_, &screen_), kGraphOk);
  }
  void TearDown() override {
    graphics::failAllocationAfter(-1);
    if (screen_) GDC_destroy(&screen_);
  }
  HGDC memory(int depth) {
    HGDC g = nullptr;
    EXPECT_EQ(GDC_createCompatible(screen_, &g), kGraphOk);
    g->depth = depth;
    return g;
  }
  Window window_;
  HGDC screen_ = nullptr;
};

TEST_F(Graphics, LoadRegistersTheTableUnderItsName) {
  ASSERT_EQ(Graph_Load(), kGraphOk);
  const void* table = nullptr;
  uint32_t version = 9;
  ASSERT_EQ(LibRegistry_get("ORVGRAPH", &version, &table, nullptr), 0);
  EXPECT_EQ(version, 0u);
  ASSERT_EQ(table, Graph_getTable());
  auto* t = static_cast<const OrvGraphTable*>(table);
  EXPECT_EQ(reinterpret_cast<void*>(t->bitBlt), reinterpret_cast<void*>(&GDC_bitBlt));
  EXPECT_EQ(reinterpret_cast<void*>(t->regionEndEnum), reinterpret_cast<void*>(&Region_endEnum));
  EXPECT_EQ(reinterpret_cast<void*>(t->cursorCreate), reinterpret_cast<void*>(&Cursor_create));
  ASSERT_EQ(Graph_Unload(), kGraphOk);
  EXPECT_EQ(LibRegistry_get("ORVGRAPH", nullptr, nullptr, nullptr), 4);
}

TEST_F(Graphics, CapabilitiesDisplayModeAndFontSmoothing) {
  uint8_t buf[16];
  std::memset(buf, 0xEE, sizeof buf);
  uint16_t len = 12;
  EXPECT_EQ(Graph_getCapabilities(&len, buf), kGraphBufferTooSmall);
  EXPECT_EQ(len, 13);
  EXPECT_EQ(buf[0], 0xEE);
  len = 16;
  EXPECT_EQ(Graph_getCapabilities(&len, buf), kGraphOk);
  EXPECT_EQ(len, 13);
  const uint8_t want[13] = {0x01, 0xFF, 0, 0, 0x01, 0, 0xFF, 0x0C, 0, 0xFF, 0, 0, 0xFF};
  EXPECT_EQ(std::memcmp(buf, want, 13), 0);
  EXPECT_EQ(buf[13], 0xEE);

  const std::pair<int, uint32_t> modes[] = {{16, 6}, {32, 7}, {24, 7}, {0, 7}, {8, 4}, {4, 3}, {15, 4}};
  for (auto [depth, format] : modes) {
    graphtest::sessionDepth() = depth;
    GraphDisplayMode m{};
    ASSERT_EQ(Graph_getDisplayMode(&m), kGraphOk);
    EXPECT_EQ(m.format, format) << depth;
    EXPECT_EQ(m.width, 1024u);
    EXPECT_EQ(m.height, 768u);
  }
  EXPECT_EQ(Graph_setDisplayMode(nullptr), kGraphNotSupported);
  EXPECT_EQ(Graph_enumDisplayModes(nullptr), kGraphNotSupported);

  const std::pair<int, uint16_t> smoothing[] = {{-1, 2}, {1, 2}, {0, 1}};
  for (auto [pref, want16] : smoothing) {
    graphtest::fontSmoothingPref() = pref;
    uint16_t v = 0;
    ASSERT_EQ(Graph_getFontSmoothing(&v), kGraphOk);
    EXPECT_EQ(v, want16) << pref;
  }
}

TEST_F(Graphics, PixelFormatArithmetic) {
  struct Case {
    uint32_t code;
    uint32_t bits, storage, word;
    int32_t width;
    uint32_t stride;
  } cases[] = {
      {1, 1, 1, 1, 16, 2},     {1, 1, 1, 1, 17, 4},    {2, 2, 2, 2, 3, 4},     {3, 4, 4, 4, 9, 8},
      {4, 8, 8, 8, 1, 4},      {5, 16, 16, 0x110, 3, 8}, {6, 16, 16, 16, 2, 4}, {7, 24, 32, 24, 4, 12},
      {7, 24, 32, 24, 5, 16},  {8, 32, 32, 32, 3, 12},
  };
  for (const auto& c : cases) {
    uint32_t v = 0;
    EXPECT_EQ(Graph_getBitsPerPixel(c.code, &v), 0);
    EXPECT_EQ(v, c.bits) << c.code;
    EXPECT_EQ(Graph_getStorageBitsPerPixel(c.code, &v), 0);
    EXPECT_EQ(v, c.storage) << c.code;
    EXPECT_EQ(Graph_getSetBitsFormat(c.code, &v), 0);
    EXPECT_EQ(v, c.word) << c.code;
    EXPECT_EQ(Graph_getRowStride(c.code, c.width, &v), 0);
    EXPECT_EQ(v, c.stride) << c.code << " width " << c.width;
  }
  uint32_t v = 7;
  EXPECT_EQ(Graph_getBitsPerPixel(9, &v), kGraphErrParam);
  EXPECT_EQ(v, 0u);
  v = 7;
  EXPECT_EQ(Graph_getSetBitsFormat(9, &v), kGraphErrParam);
  EXPECT_EQ(v, 7u);
  EXPECT_EQ(Graph_getRowStride(9, 4, &v), kGraphErrParam);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(Graph_getStorageBitsPerPixel(0, &v), kGraphErrParam);
}

TEST_F(Graphics, BitmapCacheReusesTheSmallestFit) {
  HGDC g = memory(32);
  GBitmap* a = nullptr;
  GBitmapInfo big{10, 10, 8, nullptr};
  ASSERT_EQ(Bitmap_create(g, &big, nullptr, &a), kGraphOk);
  EXPECT_EQ(a->rowStride, 48);
  int32_t capW = a->capacityWidth;
  GBitmap* first = a;
  ASSERT_EQ(Bitmap_destroy(&a), kGraphOk);
  EXPECT_EQ(a, nullptr);
  GBitmapInfo small{5, 5, 8, nullptr};
  ASSERT_EQ(Bitmap_create(g, &small, nullptr, &a), kGraphOk);
  EXPECT_EQ(a, first);
  EXPECT_EQ(a->width, 5);
  EXPECT_EQ(a->capacityWidth, capW);
  Bitmap_destroy(&a);

  // A device surface never comes from the cache.
  GBitmap* dev = nullptr;
  ASSERT_EQ(graphics::allocateBitmap(5, 5, 32, true, 32, nullptr, &dev), 0);
  EXPECT_NE(dev, first);
  EXPECT_EQ(dev->kind, 1);
  graphics::releaseBitmap(&dev);

  // With every entry held, one more bitmap stays outside the cache.
  std::vector<GBitmap*> held(10);
  for (auto& b : held) ASSERT_EQ(Bitmap_create(g, &small, nullptr, &b), kGraphOk);
  GBitmap* extra = nullptr;
  ASSERT_EQ(Bitmap_create(g, &small, nullptr, &extra), kGraphOk);
  EXPECT_EQ(extra->cacheSlot, -1);
  Bitmap_destroy(&extra);
  for (auto& b : held) Bitmap_destroy(&b);
  GBitmap* none = nullptr;
  EXPECT_EQ(Bitmap_destroy(&none), kGraphOk);
  EXPECT_EQ(Bitmap_destroy(nullptr), kGraphInvalid);
  GDC_destroy(&g);
}

TEST_F(Graphics, BitmapColourTablesAndArguments) {
  HGDC g8 = memory(8), g1 = memory(1);
  uint8_t px[4] = {};
  struct Case {
    HGDC gdc;
    GBitmapInfo info;
    bool pixels;
    uint32_t rc;
    int tableKind;  // -1 none
  } cases[] = {
      {g8, {8, 2, 1, nullptr}, false, kGraphOk, -1},
      {g8, {8, 2, 3, nullptr}, false, kGraphOk, kColourKindIndex},
      {g1, {8, 2, 3, nullptr}, false, kGraphOk, kColourKindRgb},
      {g8, {8, 2, 4, nullptr}, false, kGraphOk, kColourKindDevice},
      {g1, {8, 2, 4, nullptr}, false, kGraphOk, kColourKindRgb},
      {g8, {1, 1, 4, nullptr}, true, kGraphInvalid, -2},
      {g8, {0, 1, 4, nullptr}, false, kGraphInvalid, -2},
      {g8, {1, 1, 9, nullptr}, false, kGraphInvalid, -2},
  };
  for (const auto& c : cases) {
    GBitmap* b = reinterpret_cast<GBitmap*>(1);
    uint32_t rc = Bitmap_create(c.gdc, &c.info, c.pixels ? px : nullptr, &b);
    EXPECT_EQ(rc, c.rc);
    if (rc != kGraphOk) {
      EXPECT_EQ(b, nullptr);
      continue;
    }
    if (c.tableKind < 0) {
      EXPECT_EQ(b->colours, nullptr);
    } else {
      ASSERT_NE(b->colours, nullptr);
      EXPECT_EQ(int(colourKind(b->colours->entries[0])), c.tableKind) << c.info.format;
    }
    Bitmap_destroy(&b);
  }
  GDC_destroy(&g8);
  GDC_destroy(&g1);
}

TEST_F(Graphics, FailedAllocationsLeaveNothingBehind) {
  HGDC g = memory(32);
  GBitmapInfo info{4, 4, 8, nullptr};
  uint32_t pixels[16] = {};
  for (long n = 0; n < 3; ++n) {
    graphics::failAllocationAfter(n);
    GBitmap* b = reinterpret_cast<GBitmap*>(1);
    uint32_t rc = Bitmap_create(g, &info, pixels, &b);
    graphics::failAllocationAfter(-1);
    if (rc == kGraphOk) {
      Bitmap_destroy(&b);
      continue;
    }
    EXPECT_EQ(rc, kGraphNoMemory);
    EXPECT_EQ(b, nullptr);
  }
  for (long n = 0; n < 2; ++n) {
    graphics::failAllocationAfter(n);
    HGDC c = reinterpret_cast<HGDC>(1);
    EXPECT_EQ(GDC_createCompatible(screen_, &c), kGraphNoMemory);
    EXPECT_EQ(c, nullptr);
  }
  graphics::failAllocationAfter(-1);
  GDC_destroy(&g);
}

TEST_F(Graphics, UnclippedTransferChecksAndCutsItsRectangle) {
  HGDC g = memory(8);
  GBitmap* dst = nullptr;
  GBitmapInfo eight{100, 2, 4, Graph_defaultPalette()->entries};
  ASSERT_EQ(Bitmap_create(g, &eight, nullptr, &dst), kGraphOk);
  std::memset(dst->pixels, 0, size_t(dst->rowStride) * 2);
  uint8_t row[12];
  std::memset(row, 7, sizeof row);
  const uint32_t marker = kDevicePaletteMarker;
  EXPECT_EQ(GDC_setBits_noclipping(g, dst, 101, 0, 1, 1, 0, 0, row, 8, 12, &marker), kGraphErrParam);
  EXPECT_EQ(GDC_setBits_noclipping(g, dst, 95, 0, 10, 1, 0, 0, row, 8, 12, &marker), 0);
  for (int x = 0; x < 100; ++x) EXPECT_EQ(dst->pixels[x], x >= 95 ? 7 : 0) << x;
  // No conversion exists for 2-bit pixels into an 8-bit table.
  const uint32_t rgb[4] = {0x01000000, 0x01FFFFFF, 0x010000FF, 0x0100FF00};
  EXPECT_EQ(GDC_setBits_noclipping(g, dst, 0, 0, 4, 1, 0, 0, row, 2, 4, rgb), kGraphErrParam);
  Bitmap_destroy(&dst);

  // A 1-bit rectangle at x = 3 keeps the bits around it.
  GBitmap* mono = nullptr;
  GBitmapInfo one{32, 1, 1, nullptr};
  ASSERT_EQ(Bitmap_create(g, &one, nullptr, &mono), kGraphOk);
  std::memset(mono->pixels, 0, 4);
  uint8_t ones[2] = {0xFF, 0xFF};
  ASSERT_EQ(GDC_setBits_noclipping(g, mono, 3, 0, 6, 1, 0, 0, ones, 1, 2, &marker), 0);
  EXPECT_EQ(mono->pixels[0], 0x1F);
  EXPECT_EQ(mono->pixels[1], 0x80);
  EXPECT_EQ(mono->pixels[2], 0x00);
  Bitmap_destroy(&mono);
  GDC_destroy(&g);
}

TEST_F(Graphics, NewContextsAndAttributes) {
  uint32_t c = 0;
  EXPECT_EQ(GDC_getFgColor(screen_, &c), kGraphOk);
  EXPECT_EQ(c, 0x01000000u);
  EXPECT_EQ(GDC_getBkColor(screen_, &c), kGraphOk);
  EXPECT_EQ(c, 0x01FFFFFFu);
  int32_t rop = 0;
  EXPECT_EQ(GDC_getROP2(screen_, &rop), kGraphNotSet);
  EXPECT_EQ(rop, 16);
  EXPECT_EQ(GDC_setFgColor(screen_, 0x00FF0000), kGraphOk);
  EXPECT_EQ(GDC_getFgColor(screen_, &c), kGraphNotSet);
  EXPECT_EQ(c, 0x00FF0000u);
  EXPECT_EQ(GDC_getFgColor(screen_, nullptr), kGraphInvalid);
  uint32_t user = 5;
  EXPECT_EQ(GDC_getUserData(screen_, &user), kGraphOk);
  EXPECT_EQ(user, 0u);
  GDC_setUserData(screen_, 0xDEADBEEF);
  GDC_getUserData(screen_, &user);
  EXPECT_EQ(user, 0xDEADBEEFu);
  EXPECT_EQ(window_.primary, screen_);
  EXPECT_EQ(GDC_setUserData(nullptr, 1), kGraphInvalid);
  HGDC none = reinterpret_cast<HGDC>(1);
  EXPECT_EQ(GDC_create(nullptr, &none), kGraphInvalid);
  EXPECT_EQ(none, nullptr);
}

TEST_F(Graphics, ClonesChainAndLoseTheReleasedBackBuffer) {
  GBitmap* surface = nullptr;
  ASSERT_EQ(graphics::allocateBitmap(16, 16, 32, true, 32, nullptr, &surface), 0);
  GDC_selectBitmap(screen_, surface);
  HGDC a = nullptr, b = nullptr, m = nullptr;
  ASSERT_EQ(GDC_clone(screen_, &a), kGraphOk);
  ASSERT_EQ(GDC_clone(screen_, &b), kGraphOk);
  EXPECT_EQ(screen_->nextClone, b);
  EXPECT_EQ(b->nextClone, a);
  EXPECT_EQ(a->prevClone, b);
  EXPECT_EQ(a->bitmap, surface);
  EXPECT_EQ(a->depth, 32);
  m = reinterpret_cast<HGDC>(1);
  HGDC mem = memory(32);
  EXPECT_EQ(GDC_clone(mem, &m), kGraphInvalid);
  EXPECT_EQ(m, nullptr);
  GDC_destroy(&mem);

  // Destroying a clone leaves the source and the window as they were.
  ASSERT_EQ(GDC_destroy(&b), kGraphOk);
  EXPECT_EQ(screen_->nextClone, a);
  EXPECT_EQ(a->prevClone, screen_);
  EXPECT_EQ(window_.primary, screen_);
  EXPECT_EQ(window_.releases, 0);

  // Destroying the primary releases the back buffer; the clone no longer
  // points at it, so drawing through it fails instead of touching it.
  ASSERT_EQ(GDC_destroy(&screen_), kGraphOk);
  EXPECT_EQ(window_.releases, 1);
  EXPECT_EQ(window_.primary, nullptr);
  EXPECT_EQ(a->bitmap, nullptr);
  EXPECT_EQ(a->prevClone, nullptr);
  GBrush* brush = nullptr;
  Brush_createSolid(0x01FF0000, &brush);
  GDC_selectBrush(a, brush);
  GraphRect r{0, 0, 4, 4};
  EXPECT_EQ(GDC_fillRect(a, &r), kGraphDrawFailed);
  GDC_destroy(&a);
  Brush_destroy(&brush);
  graphics::releaseBitmap(&surface);
}

TEST_F(Graphics, ClipSelectionKeepsItsOwnCopyAndReusesStorage) {
  GraphRect three[3] = {{0, 0, 2, 2}, {4, 0, 6, 2}, {0, 4, 2, 6}};
  GraphRegion big = nullptr, one = nullptr;
  Region_create(3, three, &big);
  Region_create(1, three, &one);
  ASSERT_EQ(GDC_selectClipRegion(screen_, big), kGraphOk);
  GraphRegion kept = screen_->clip;
  EXPECT_NE(kept, big);
  big->rects[0].left = 99;
  EXPECT_EQ(screen_->clip->rects[0].left, 0);
  ASSERT_EQ(GDC_selectClipRegion(screen_, nullptr), kGraphOk);
  EXPECT_EQ(screen_->clip, nullptr);
  EXPECT_EQ(screen_->spare, kept);
  ASSERT_EQ(GDC_selectClipRegion(screen_, one), kGraphOk);
  EXPECT_EQ(screen_->clip, kept);
  EXPECT_EQ(screen_->spare, nullptr);
  EXPECT_EQ(screen_->clip->count, 1);
  GraphRect many[40];
  for (int i = 0; i < 40; ++i) many[i] = {i * 4, 0, i * 4 + 2, 2};
  GraphRegion wide = nullptr;
  Region_create(40, many, &wide);
  ASSERT_EQ(GDC_selectClipRegion(screen_, wide), kGraphOk);
  EXPECT_EQ(screen_->clip->count, 40);
  Region_destroy(&big);
  Region_destroy(&one);
  Region_destroy(&wide);
}

TEST_F(Graphics, SelectBitmapTakesDepthAndPalette) {
  HGDC g = memory(1);
  uint32_t entries[256];
  for (int i = 0; i < 256; ++i) entries[i] = 0x01000000u | uint32_t(i * 0x010101);
  GBitmap* b8 = nullptr;
  GBitmapInfo info{4, 4, 4, entries};
  ASSERT_EQ(Bitmap_create(g, &info, nullptr, &b8), kGraphOk);
  GDC_selectBitmap(g, b8);
  EXPECT_EQ(g->depth, 8);
  EXPECT_EQ(g->colours->entries[7], entries[7]);
  HGDC g32 = memory(32);
  ColourTable before = *g32->colours;
  GBitmap* b32 = nullptr;
  GBitmapInfo i32{4, 4, 8, nullptr};
  Bitmap_create(g32, &i32, nullptr, &b32);
  GDC_selectBitmap(g32, b32);
  EXPECT_EQ(std::memcmp(&before, g32->colours, sizeof before), 0);
  Bitmap_destroy(&b8);
  Bitmap_destroy(&b32);
  GDC_destroy(&g);
  GDC_destroy(&g32);
}

TEST_F(Graphics, BrushesAndRealisedWords) {
  HGDC g = memory(32);
  uint8_t px[64] = {};
  GBrush* b = reinterpret_cast<GBrush*>(1);
  GBitmapInfo two{4, 4, 2, nullptr};
  EXPECT_EQ(Brush_create(g, &two, px, &b), kGraphInvalid);
  EXPECT_EQ(b, nullptr);
  GBitmapInfo sixteen{4, 4, 6, nullptr};
  ASSERT_EQ(Brush_create(g, &sixteen, px, &b), kGraphOk);
  GBrush* dup = reinterpret_cast<GBrush*>(2);
  EXPECT_EQ(Brush_duplicateSolidBrush(b, &dup), kGraphInvalid);
  EXPECT_EQ(dup, reinterpret_cast<GBrush*>(2));
  Brush_destroy(&b);
  const uint32_t marker[1] = {kDevicePaletteMarker};
  GBitmapInfo eight{4, 4, 4, marker};
  ASSERT_EQ(Brush_create(g, &eight, px, &b), kGraphOk);
  EXPECT_EQ(b->patternColours[0], kDevicePaletteMarker);
  Brush_destroy(&b);
  EXPECT_EQ(Brush_destroy(&b), kGraphInvalid);

  struct Case {
    int depth;
    uint32_t colour;
    uint32_t word;
  } cases[] = {
      {32, 0x01332211, 0x00112233}, {16, 0x01FFFFFF, 0x7FFF7FFF}, {16, 0x010000FF, 0x7C007C00},
      {8, 0x03000005, 0x05050505},  {4, 0x0100FF00, 0xAAAAAAAA},  {1, 0x01FFFFFF, 0xFFFFFFFF},
      {8, 0x01FFFFFF, 0xFFFFFFFF},  {8, 0x01F0FBFF, 0xF6F6F6F6},
  };
  for (const auto& c : cases) {
    HGDC d = memory(c.depth);
    GBrush* s = nullptr;
    Brush_createSolid(c.colour, &s);
    GDC_selectBrush(d, s);
    EXPECT_EQ(Brush_realise(s, d), c.word) << c.depth << " " << std::hex << c.colour;
    GDC_destroy(&d);
    Brush_destroy(&s);
  }
  GDC_destroy(&g);
}

TEST_F(Graphics, PaletteRangesAndRealisation) {
  HGDC g = memory(4);
  uint32_t flag = 0, entries[2] = {0x01010203, 0x01040506};
  EXPECT_EQ(GDC_setPalette(g, 15, 1, entries, &flag), kGraphOk);
  EXPECT_EQ(g->colours->entries[15], entries[0]);
  flag = 0;
  EXPECT_EQ(GDC_setPalette(g, 15, 2, entries, &flag), kGraphInvalid);
  EXPECT_EQ(flag, 1u);
  EXPECT_EQ(GDC_setPalette(g, 3, 0, entries, nullptr), kGraphOk);
  GDC_destroy(&g);

  graphtest::dirtyLog().clear();
  GBitmap* surface = nullptr;
  graphics::allocateBitmap(640, 480, 8, true, 8, nullptr, &surface);
  GDC_selectBitmap(screen_, surface);
  ASSERT_EQ(GDC_realizePalette(screen_), kGraphOk);
  ASSERT_EQ(graphtest::dirtyLog().size(), 1u);
  EXPECT_EQ(graphtest::dirtyLog()[0].w, 640);
  EXPECT_EQ(graphtest::dirtyLog()[0].h, 480);
  graphics::releaseBitmap(&surface);
  graphics::allocateBitmap(64, 48, 32, true, 32, nullptr, &surface);
  GDC_selectBitmap(screen_, surface);
  graphtest::dirtyLog().clear();
  GDC_realizePalette(screen_);
  EXPECT_TRUE(graphtest::dirtyLog().empty());
  graphics::releaseBitmap(&surface);
}

}  // namespace
