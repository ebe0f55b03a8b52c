// Pixel transfer conversions against pixman (direct colour, 8-bit indexed)
// and against references computed here (packed indexed sources, the inverse
// colour table).

#include <pixman.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "graphics/graph.h"
#include "raster_reference.h"

namespace {

// GBitmapInfo takes its table by address, so the marker needs storage of its own. Target passes
// &kMarker as a one-word table when an indexed bitmap is asked for without colours.
const uint32_t kMarker = kDevicePaletteMarker;

// A context with a bitmap of the chosen depth selected into it, prefilled so that written pixels
// can be told from untouched ones. It destroys its handles when it goes out of scope, so keep it
// as a local: a copy would hold the same handles and destroy them twice.
struct Target {
  HGDC screen = nullptr, gdc = nullptr;
  GBitmap* bitmap = nullptr;
  int window = 0;
  Target(int depth, int width, int height, const uint32_t* table = nullptr) {
    EXPECT_EQ(GDC_create(&window, &screen), kGraphOk);
    EXPECT_EQ(GDC_createCompatible(screen, &gdc), kGraphOk);
    // Maps a depth to the library's format code: 1 to 1, 4 to 3, 8 to 4, 16 to 6, and whatever is
    // left, in these tests 32, to 8.
    uint32_t format = depth == 1 ? 1 : depth == 4 ? 3 : depth == 8 ? 4 : depth == 16 ? 6 : 8;
    // Depths up to 8 need a table, the caller's or the marker; 16 and 32 bits hold colours
    // directly and take null unless a table is given.
    GBitmapInfo info{width, height, format, table ? table : depth <= 8 ? &kMarker : nullptr};
    EXPECT_EQ(Bitmap_create(gdc, &info, nullptr, &bitmap), kGraphOk);
    GDC_selectBitmap(gdc, bitmap);
    // Filled by bytes, so an untouched pixel reads 0x5C at 8 bits, 0x5C5C at 16 and 0x5C5C5C5C at
    // 32.
    std::memset(bitmap->pixels, 0x5C, size_t(bitmap->rowStride) * size_t(height));
  }
  ~Target() {
    // The context goes before the bitmap, which is still selected into it.
    GDC_destroy(&gdc);
    GDC_destroy(&screen);
    Bitmap_destroy(&bitmap);
  }
  uint32_t pixel(int x, int y) const {
    return rastertest::pixelAt(bitmap->pixels + y * bitmap->rowStride, x, bitmap->depth);
  }
};

// pixman converts one image into another with a plain source copy.
std::vector<uint32_t> pixmanConvert(pixman_format_code_t from, const void* bits, int stride, int width, int height,
                                    pixman_format_code_t to, const pixman_indexed_t* indexed = nullptr) {
  // Rows are rounded up to whole 32-bit words, as pixman requires: 37 pixels at 16 bits are 592
  // bits, which gives 19 words or 76 bytes.
  int bpp = PIXMAN_FORMAT_BPP(to);
  int outStride = (width * bpp + 31) / 32 * 4;
  std::vector<uint32_t> out(size_t(outStride / 4) * size_t(height));
  // pixman takes a non-const pointer; the cast is harmless here because this image serves only as
  // the source of the composite.
  pixman_image_t* s = pixman_image_create_bits(from, width, height, (uint32_t*)bits, stride);
  // A c8 source holds only indices, so pixman needs the colour table attached before it
  // composites.
  if (indexed) pixman_image_set_indexed(s, indexed);
  pixman_image_t* d = pixman_image_create_bits(to, width, height, out.data(), outStride);
  pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, width, height);
  // The images do not own the buffers they were given, so out can still be read after both are
  // released.
  pixman_image_unref(s);
  pixman_image_unref(d);
  std::vector<uint32_t> px;
  // The result is packed without row padding, so callers find pixel (x, y) at y * width + x.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint8_t* row = reinterpret_cast<const uint8_t*>(out.data()) + y * outStride;
      // Pixels are put together from bytes, lowest first, to give the same values as reading
      // little-endian words.
      px.push_back(bpp == 16 ? uint32_t(row[2 * x]) | uint32_t(row[2 * x + 1]) << 8
                             : uint32_t(row[4 * x]) | uint32_t(row[4 * x + 1]) << 8 | uint32_t(row[4 * x + 2]) << 16 |
                                   uint32_t(row[4 * x + 3]) << 24);
    }
  return px;
}

// One conversion, named twice: by the library's format and depth, and by the pixman formats that
// lay out the same bits.
struct DirectCase {
  const char* name;
  uint32_t format;  // our code
  pixman_format_code_t pixmanFrom;
  int destDepth;
  pixman_format_code_t pixmanTo;
};

TEST(Convert, DirectColourMatchesPixman) {
  const DirectCase cases[] = {
      {"555 to 8888", 6, PIXMAN_x1r5g5b5, 32, PIXMAN_x8r8g8b8},
      {"marked 555 to 8888", 5, PIXMAN_x1r5g5b5, 32, PIXMAN_x8r8g8b8},
      {"8888 to 555", 8, PIXMAN_x8r8g8b8, 16, PIXMAN_x1r5g5b5},
      {"24 to 32", 7, PIXMAN_r8g8b8, 32, PIXMAN_x8r8g8b8},
      {"24 to 555", 7, PIXMAN_r8g8b8, 16, PIXMAN_x1r5g5b5},
      {"555 to 555", 6, PIXMAN_x1r5g5b5, 16, PIXMAN_x1r5g5b5},
      {"8888 to 8888", 8, PIXMAN_x8r8g8b8, 32, PIXMAN_x8r8g8b8},
  };
  std::mt19937 rng(3);
  constexpr int W = 37, H = 5, X = 3, Y = 2;
  for (const auto& c : cases) {
    uint32_t stride = 0;
    // The library's own stride is used for the source and handed to pixman too, so both read the
    // same rows, padding included.
    Graph_getRowStride(c.format, W, &stride);
    // The spare word covers what the division by 4 may round off.
    std::vector<uint32_t> src(stride * H / 4 + 1);
    // Clears the bits that carry no colour: the top byte of a 32-bit pixel, or bit 15 of both
    // 16-bit pixels in a word.
    for (auto& v : src) v = rng() & (c.format >= 7 ? 0x00FFFFFFu : 0x7FFF7FFFu);
    // Packed 24-bit pixels have no unused byte. The mask above would leave every fourth byte of
    // the row zero, so the words are drawn again in full.
    if (c.format == 7)  // 24-bit rows: any bytes
      for (auto& v : src) v = rng();
    // Larger than the drawn rectangle, which leaves a margin on every side to check for stray
    // writes.
    Target t(c.destDepth, W + 8, H + 4);
    GBitmapInfo info{W, H, c.format, nullptr};
    ASSERT_EQ(GDC_setBits(t.gdc, X, Y, W, H, 0, 0, src.data(), &info, 0xCC), kGraphOk) << c.name;
    auto want = pixmanConvert(c.pixmanFrom, src.data(), int(stride), W, H, c.pixmanTo);
    // Only colour bits are compared; bit 15 or the top byte is undefined in pixman's x formats.
    uint32_t keep = c.destDepth == 16 ? 0x7FFF : 0xFFFFFF;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        uint32_t got = t.pixel(X + x, Y + y);
        ASSERT_EQ(got & keep, want[size_t(y * W + x)] & keep) << c.name << " at " << x << "," << y;
        // Sources of 16 and 24 bits have no fourth byte to pass on, so the top byte must come out
        // as zero. A 32-bit source is held to its colour bits only.
        if (c.destDepth == 32 && c.format != 8) {
          ASSERT_EQ(got >> 24, 0u) << c.name;
        }
      }
    // Pixels around the rectangle are untouched.
    EXPECT_EQ(t.pixel(X - 1, Y) & 0xFF, 0x5Cu) << c.name;
    EXPECT_EQ(t.pixel(X + W, Y + H - 1) & 0xFF, 0x5Cu) << c.name;
  }
}

// Five bits of 31 must become 255. A plain shift left by three would stop at 248 and turn white
// into light grey.
TEST(Convert, SixteenBitWhiteWidensToFullBytes) {
  Target t(32, 4, 1);
  uint16_t px[2] = {0x7FFF, 0x7FFF};
  GBitmapInfo info{1, 1, 6, nullptr};
  ASSERT_EQ(GDC_setBits(t.gdc, 0, 0, 1, 1, 0, 0, px, &info, 0xCC), kGraphOk);
  EXPECT_EQ(t.pixel(0, 0), 0x00FFFFFFu);
}

// Table entries hold red in the low byte and blue in the third, the reverse of a 32-bit pixel:
// (0x11, 0x22, 0x33) gives 0x01332211.
uint32_t rgbEntry(uint32_t r, uint32_t g, uint32_t b) { return 0x01000000u | b << 16 | g << 8 | r; }

TEST(Convert, EightBitIndexedToRgbMatchesPixman) {
  std::mt19937 rng(11);
  uint32_t table[256];
  pixman_indexed_t indexed{};
  for (int i = 0; i < 256; ++i) {
    uint32_t r = rng() & 0xFF, g = rng() & 0xFF, b = rng() & 0xFF;
    table[i] = rgbEntry(r, g, b);
    // The same colour in pixman's order, with red in the third byte. Both tables must be filled
    // from the same r, g and b, or the comparison means nothing.
    indexed.rgba[i] = 0xFF000000u | r << 16 | g << 8 | b;
  }
  constexpr int W = 29, H = 4;
  // Rows of 29 one-byte pixels are padded to 32 bytes, the stride passed to pixman below.
  std::vector<uint8_t> src(32 * H);
  for (auto& v : src) v = uint8_t(rng());
  for (int depth : {16, 32}) {
    Target t(depth, W, H);
    GBitmapInfo info{W, H, 4, table};
    ASSERT_EQ(GDC_setBits(t.gdc, 0, 0, W, H, 0, 0, src.data(), &info, 0xCC), kGraphOk);
    auto want = pixmanConvert(PIXMAN_c8, src.data(), 32, W, H, depth == 16 ? PIXMAN_x1r5g5b5 : PIXMAN_x8r8g8b8,
                              &indexed);
    uint32_t keep = depth == 16 ? 0x7FFF : 0xFFFFFF;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) ASSERT_EQ(t.pixel(x, y) & keep, want[size_t(y * W + x)] & keep) << depth;
  }
}

TEST(Convert, PackedIndexedToRgbMatchesTheTable) {
  std::mt19937 rng(5);
  for (int depth : {1, 4}) {
    uint32_t format = depth == 1 ? 1 : 3;
    uint32_t table[16];
    // C++ does not fix the order in which the three random arguments are evaluated. That does no
    // harm, since the expected colours are read back from this same table.
    for (auto& e : table) e = rgbEntry(rng() & 0xFF, rng() & 0xFF, rng() & 0xFF);
    // Starting at pixel 3 puts the first source pixel inside a byte at both depths, and the copy
    // lands at column 1, so the bit offsets of source and target differ.
    constexpr int W = 23, H = 3, SX = 3;
    uint32_t stride = 0;
    Graph_getRowStride(format, W, &stride);
    std::vector<uint8_t> src(stride * H);
    for (auto& v : src) v = uint8_t(rng());
    Target t(32, W, H);
    GBitmapInfo info{W, H, format, table};
    ASSERT_EQ(GDC_setBits(t.gdc, 1, 0, W - SX, H, SX, 0, src.data(), &info, 0xCC), kGraphOk);
    for (int y = 0; y < H; ++y)
      for (int x = SX; x < W; ++x) {
        int bit = x * depth;
        // The leftmost pixel sits in the highest bits. At depth 4, pixel 3 starts at bit 12: byte
        // 1, shift 0, the low half. At depth 1 it is bit 3 of byte 0, shift 4.
        uint32_t index = (src[y * stride + bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
        uint32_t e = table[index];
        // Swaps red and blue to turn a table entry into a 32-bit pixel and drops the entry's top
        // byte.
        uint32_t want = (e & 0xFF) << 16 | (e & 0xFF00) | ((e >> 16) & 0xFF);
        ASSERT_EQ(t.pixel(x - SX + 1, y), want) << depth << " at " << x;
      }
  }
}

TEST(Convert, DirectToIndexedPicksTheNearestPaletteEntry) {
  std::mt19937 rng(9);
  constexpr int W = 40;
  std::vector<uint32_t> src(W);
  for (auto& v : src) v = rng() & 0xFFFFFF;
  Target t(8, W, 1, Graph_defaultPalette()->entries);
  GBitmapInfo info{W, 1, 8, nullptr};
  ASSERT_EQ(GDC_setBits(t.gdc, 0, 0, W, 1, 0, 0, src.data(), &info, 0xCC), kGraphOk);
  // The eight values a 3-bit channel stands for, i * 255 / 7 rounded: 4 gives 146.
  static const uint32_t levels[8] = {0, 36, 73, 109, 146, 182, 219, 255};
  const ColourTable* pal = Graph_defaultPalette();
  for (int x = 0; x < W; ++x) {
    // Only the top three bits of a channel count. A red of 0x9A has 100 in binary there, so the
    // search starts from level 146, not 154.
    uint32_t r = levels[(src[x] >> 21) & 7], g = levels[(src[x] >> 13) & 7], b = levels[(src[x] >> 5) & 7];
    uint32_t best = 0, bestD = ~0u;
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t e = pal->entries[i];
      uint32_t d = uint32_t(std::abs(int(r) - int(e & 0xFF)) + std::abs(int(g) - int((e >> 8) & 0xFF)) +
                            std::abs(int(b) - int((e >> 16) & 0xFF)));
      // The strict comparison keeps the lowest index when two entries are equally near, and the
      // library must settle ties the same way.
      if (d < bestD) bestD = d, best = i;
    }
    ASSERT_EQ(t.pixel(x, 0), best) << x;
  }
  // Pure red lands on the palette's red, not its blue.
  uint32_t red = 0x00FF0000;
  // The info still describes a row of 40 pixels while red holds just one, so the requested width
  // has to stay 1.
  ASSERT_EQ(GDC_setBits(t.gdc, 0, 0, 1, 1, 0, 0, &red, &info, 0xCC), kGraphOk);
  EXPECT_EQ(t.pixel(0, 0), 249u);
}

TEST(Convert, IndexedToIndexedKeepsOrMapsIndices) {
  Target t(8, 8, 1, Graph_defaultPalette()->entries);
  uint8_t src[8] = {0, 1, 7, 9, 246, 249, 255, 3};
  // Same table as the context: indices are copied.
  GBitmapInfo same{8, 1, 4, Graph_defaultPalette()->entries};
  ASSERT_EQ(GDC_setBits(t.gdc, 0, 0, 8, 1, 0, 0, src, &same, 0xCC), kGraphOk);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(t.pixel(x, 0), src[x]);
  // A table that holds the palette's colours elsewhere is mapped by colour.
  uint32_t moved[256];
  // Reverses the palette: source index 0 now means the colour the context keeps at 255.
  for (int i = 0; i < 256; ++i) moved[i] = Graph_defaultPalette()->entries[255 - i];
  GBitmapInfo other{8, 1, 4, moved};
  ASSERT_EQ(GDC_setBits(t.gdc, 0, 0, 8, 1, 0, 0, src, &other, 0xCC), kGraphOk);
  for (int x = 0; x < 8; ++x) {
    uint32_t want = moved[src[x]] & 0xFFFFFF;
    // Compares colours, not indices, because any palette entry with the right colour is a correct
    // answer.
    EXPECT_EQ(Graph_defaultPalette()->entries[t.pixel(x, 0)] & 0xFFFFFF, want) << x;
  }
}

}  // namespace

namespace {

TEST(Convert, RectanglesAreCutToTheSourcePixelsAndTheSurface) {
  // A 4x4 32-bit source; the rectangles ask for more than it has, or lie
  // partly off the surface. ASan sees any read outside the source.
  struct Case {
    int32_t x, y, w, h, sx, sy;
    // For example, a source x of -2 leaves columns 0 and 1 to copy over four rows, 8 pixels; a
    // target at (6, 6) on the 8x8 surface keeps 2x2, or 4.
    int drawn;  // pixels written
  } cases[] = {
      {0, 0, 4, 4, 0, 0, 16},        {0, 0, 100, 100, 0, 0, 16}, {0, 0, 4, 4, 2, 2, 4},
      {0, 0, 4, 4, -2, 0, 8},        {6, 6, 4, 4, 0, 0, 4},      {-3, -3, 4, 4, 0, 0, 1},
      {0, 0, 0x7FFFFFF0, 4, 0, 0, 16}, {0, 0, 4, 4, 0x7FFFFFF0, 0, 0},
  };
  for (const auto& c : cases) {
    Target t(32, 8, 8);
    // Allocated to the exact size, so that a read just past the last pixel leaves the block.
    auto* src = new uint32_t[16];
    for (int i = 0; i < 16; ++i) src[i] = 0x00FF00FFu;
    GBitmapInfo info{4, 4, 8, nullptr};
    ASSERT_EQ(GDC_setBits(t.gdc, c.x, c.y, c.w, c.h, c.sx, c.sy, src, &info, 0xCC), kGraphOk) << c.x << "," << c.w;
    int drawn = 0;
    // Counts the pixels that differ from the 0x5C fill; the source colour is chosen not to match
    // it.
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) drawn += t.pixel(x, y) != 0x5C5C5C5Cu;
    EXPECT_EQ(drawn, c.drawn) << c.x << "," << c.y << " " << c.w << "x" << c.h << " from " << c.sx << "," << c.sy;
    delete[] src;
  }
}

}  // namespace
