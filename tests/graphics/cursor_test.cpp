// Pointer shapes: the checksum against Python's zlib, the 32-slot cache and
// the ARGB image handed to the pointer view.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/display.h"
#include "graphics/cursor.h"
#include "graphics/graph.h"
#include "graphics/screen.h"
#include "support/temp_dir.h"

namespace {

// Stands in for the pointer view: it keeps the last image and hotspot it was handed and counts the
// calls, so a test can tell a new delivery from an old one.
struct Controller : MouseCursorController {
  CursorImage last;
  float x = -1, y = -1;
  int calls = 0;
  void setMouseCursorImage(const CursorImage& image, float hx, float hy) override {
    last = image, x = hx, y = hy, ++calls;
  }
  std::vector<uint8_t> at(int px, int py) const {
    // The image is a square of last.size pixels a side, four bytes each, in the order alpha, red,
    // green, blue.
    const uint8_t* p = last.argb.data() + (size_t(py) * size_t(last.size) + size_t(px)) * 4;
    return {p[0], p[1], p[2], p[3]};
  }
};

class Cursors : public ::testing::Test {
 protected:
  // Builds a 16x16 session with a 32-bit back buffer. Cursor_palInit empties the shape cache, so
  // slots filled by an earlier test do not carry over.
  void SetUp() override {
    GA_MacAPI_InstallHostServices();
    window_.sessionWidth = window_.sessionHeight = 16;
    ASSERT_EQ(GDC_create(&window_, &gdc_), kGraphOk);
    ASSERT_EQ(GA_MacAPI_CreateBackBuffer(gdc_, 32, 16, 16), 0);
    Cursor_palInit();
    Cursor_setMouseController(&controller_);
  }
  void TearDown() override {
    // Detached first, because controller_ dies with the fixture while the cursor code would go on
    // pointing to it.
    Cursor_setMouseController(nullptr);
    for (auto& h : handles_) Cursor_destroy(&h);
    GDC_destroy(&gdc_);
  }
  // A w × h monochrome shape: AND and XOR masks from per-pixel functions.
  uint32_t mono(int w, int h, int hx, int hy, uint32_t seed, std::vector<std::vector<uint8_t>>* keep = nullptr) {
    uint32_t stride = 0;
    Graph_getRowStride(1, w, &stride);
    // An AND mask of ones with an XOR mask of zeros is fully transparent; the seed then sets a few
    // XOR bytes to make the shape distinct.
    std::vector<uint8_t> andBits(stride * h, 0xFF), xorBits(stride * h, 0);
    // The seed picks both place and value. For a 16x16 shape with 32 mask bytes, seed 1 writes 1,
    // 2, 3, 4 at offsets 7 to 10.
    for (int i = 0; i < 4; ++i) xorBits[(seed * 7 + i) % xorBits.size()] = uint8_t(seed + i);
    GBitmapInfo info{w, h, 1, nullptr};
    HGCURSOR c = nullptr;
    uint32_t rc = Cursor_create(hx, hy, andBits.data(), &info, xorBits.data(), &info, 1, gdc_, &c);
    if (c) handles_.push_back(c);
    if (keep) *keep = {andBits, xorBits};
    // A cursor handle points to its cache slot number. A failure returns 1000 or more, so it can
    // never pass for one of the 32 slots.
    return rc == kGraphOk ? *c : 1000 + rc;
  }
  EngineWindow window_;
  HGDC gdc_ = nullptr;
  Controller controller_;
  // Handles the tests have created, destroyed in TearDown. Tests that reuse one variable must push
  // it here before the next create overwrites it.
  std::vector<HGCURSOR> handles_;
};

TEST_F(Cursors, ChecksumIsZlibCrcWithoutTheFinalInversion) {
  testsupport::TempDir tmp;
  uint32_t table[256];
  for (uint32_t i = 0; i < 256; ++i) table[i] = 0x01000000u | (i * 0x010203u & 0xFFFFFF);
  // The sizes leave no row padding (8, 2 and 12 bytes a row), so the whole buffer belongs to the
  // checksum.
  std::vector<uint8_t> bits8(8 * 5), bits1(2 * 16), bits32(4 * 3 * 3);
  for (size_t i = 0; i < bits8.size(); ++i) bits8[i] = uint8_t(i * 31);
  for (size_t i = 0; i < bits1.size(); ++i) bits1[i] = uint8_t(0xA5 ^ i);
  for (size_t i = 0; i < bits32.size(); ++i) bits32[i] = uint8_t(i * 13 + 1);
  struct Case {
    const char* name;
    GBitmapInfo info;
    const std::vector<uint8_t>* bits;
    // Bytes of the table that are summed ahead of the pixels: four per colour, so 1024 at 8 bits,
    // 8 at 1 bit and none without a table.
    size_t tableBytes;
  };
  const std::vector<Case> cases = {
      {"8-bit with a table", {8, 5, 4, table}, &bits8, 1024},
      {"1-bit with a table", {16, 16, 1, table}, &bits1, 8},
      {"1-bit without a table", {16, 16, 1, nullptr}, &bits1, 0},
      {"32-bit", {3, 3, 8, nullptr}, &bits32, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = tmp / "data.bin";
    {
      // The inner scope closes the stream, which flushes the file before Python opens it.
      std::ofstream out(file, std::ios::binary);
      out.write(reinterpret_cast<const char*>(table), long(c.tableBytes));
      out.write(reinterpret_cast<const char*>(c.bits->data()), long(c.bits->size()));
    }
    // zlib inverts its result at the end, and the XOR takes that back: for empty input crc32 gives
    // 0, which becomes 0xFFFFFFFF.
    std::string cmd = "/usr/bin/python3 -c \"import zlib,sys; print(zlib.crc32(open(sys.argv[1],'rb').read()) ^ "
                      "0xFFFFFFFF)\" " + file.string();
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    unsigned long want = 0;
    ASSERT_EQ(fscanf(p, "%lu", &want), 1);
    // A non-zero exit status means Python failed, and the number read would not be a valid
    // reference.
    ASSERT_EQ(pclose(p), 0);
    EXPECT_EQ(Cursor_checksum(c.bits->data(), &c.info), uint32_t(want));
  }
  // An unknown format yields 0xFFFFFFFF, the same value the uninverted CRC has before any byte is
  // fed in.
  GBitmapInfo bad{4, 4, 9, nullptr};
  EXPECT_EQ(Cursor_checksum(bits8.data(), &bad), 0xFFFFFFFFu);
}

TEST_F(Cursors, CacheGivesIdenticalShapesOneSlotAndEvictsFirstIn) {
  uint32_t a = mono(16, 16, 1, 2, 1);
  EXPECT_LT(a, 32u);
  EXPECT_EQ(mono(16, 16, 1, 2, 1), a) << "identical shape, same slot";
  uint32_t b = mono(16, 16, 3, 2, 1);
  EXPECT_NE(b, a) << "another hotspot, another slot";
  std::vector<uint32_t> slots = {a, b};
  // Thirty more shapes with seeds 102 to 131 fill the cache to exactly 32 together with a and b.
  for (uint32_t s = 2; s < 32; ++s) slots.push_back(mono(16, 16, 0, 0, s + 100));
  // std::unique drops only adjacent duplicates, so the slots must be sorted for the count to be
  // right.
  std::sort(slots.begin(), slots.end());
  EXPECT_EQ(std::unique(slots.begin(), slots.end()) - slots.begin(), 32);
  EXPECT_EQ(mono(16, 16, 1, 2, 1), a) << "still cached";
  // The 33rd shape takes the slot inserted first, even though it just hit.
  EXPECT_EQ(mono(16, 16, 0, 0, 999), a);
  // Slot a now belongs to the shape with seed 999, so the first shape comes in as a new one and
  // pushes out the next in line.
  uint32_t again = mono(16, 16, 1, 2, 1);
  EXPECT_NE(again, a) << "the first shape was evicted";

  // Cleared by the layer's load.
  Cursor_palInit();
  // The shape is gone from the emptied cache, so it has to be entered again; only a valid slot is
  // expected, not a particular one.
  uint32_t fresh = mono(16, 16, 0, 0, 999);
  EXPECT_LT(fresh, 32u);

  struct Bad {
    int w, h;
  };
  for (Bad c : {Bad{65, 8}, Bad{8, 0}, Bad{0, 8}}) {
    SCOPED_TRACE(c.w * 100 + c.h);
    std::vector<uint8_t> bits(1024, 0);
    GBitmapInfo info{c.w, c.h, 1, nullptr};
    // Starts as a non-null value that must not be used as a cursor, so the null check below proves
    // that a failed create clears the output.
    HGCURSOR h = reinterpret_cast<HGCURSOR>(&bits);
    EXPECT_EQ(Cursor_create(0, 0, bits.data(), &info, bits.data(), &info, 1, gdc_, &h), kGraphDrawFailed);
    EXPECT_EQ(h, nullptr);
  }
  HGCURSOR h = nullptr;
  GBitmapInfo info{8, 8, 1, nullptr};
  std::vector<uint8_t> bits(64, 0);
  EXPECT_EQ(Cursor_create(0, 0, bits.data(), &info, bits.data(), &info, 1, nullptr, &h), kGraphInvalid);
  // Destroying through a pointer to an empty handle succeeds; only a null pointer to the handle
  // itself is an argument error.
  EXPECT_EQ(Cursor_destroy(&h), kGraphOk);
  EXPECT_EQ(Cursor_destroy(nullptr), kGraphInvalid);
}

TEST_F(Cursors, MonochromePixelsAndImageSizes) {
  // Row 0 of a 16 × 16 shape: pixels 0..3 take the four AND/XOR pairs.
  std::vector<uint8_t> andBits(32, 0xFF), xorBits(32, 0);
  // The highest bit is pixel 0. The low four bits stay set so that pixels 4 to 7 remain
  // transparent.
  andBits[0] = 0b10100000 | 0x0F;  // AND of pixels 0..3: 1 0 1 0
  xorBits[0] = 0b11000000;         // XOR of pixels 0..3: 1 1 0 0
  GBitmapInfo info{16, 16, 1, nullptr};
  HGCURSOR c = nullptr;
  ASSERT_EQ(Cursor_create(5, 7, andBits.data(), &info, xorBits.data(), &info, 1, gdc_, &c), kGraphOk);
  handles_.push_back(c);
  // Creating the cursor hands its image over at once, with no separate call to show it.
  ASSERT_EQ(controller_.calls, 1);
  EXPECT_EQ(controller_.x, 5.0f);
  EXPECT_EQ(controller_.y, 7.0f);
  // The image is larger than the shape: 16 pixels are placed in a 32x32 square and the rest stays
  // transparent.
  EXPECT_EQ(controller_.last.size, 32);
  EXPECT_EQ(controller_.at(0, 0), (std::vector<uint8_t>{255, 102, 102, 102})) << "AND 1 XOR 1: grey";
  EXPECT_EQ(controller_.at(1, 0), (std::vector<uint8_t>{255, 255, 255, 255})) << "AND 0 XOR 1: white";
  EXPECT_EQ(controller_.at(2, 0), (std::vector<uint8_t>{0, 0, 0, 0})) << "AND 1 XOR 0: transparent";
  EXPECT_EQ(controller_.at(3, 0), (std::vector<uint8_t>{255, 0, 0, 0})) << "AND 0 XOR 0: black";
  EXPECT_EQ(controller_.at(20, 20), (std::vector<uint8_t>{0, 0, 0, 0})) << "outside the shape";

  // Forty pixels do not fit into 32, so this shape must move up to the 64x64 image.
  std::vector<uint8_t> wideAnd(8 * 10, 0xFF), wideXor(8 * 10, 0);
  GBitmapInfo wide{40, 10, 1, nullptr};
  ASSERT_EQ(Cursor_create(0, 0, wideAnd.data(), &wide, wideXor.data(), &wide, 1, gdc_, &c), kGraphOk);
  handles_.push_back(c);
  EXPECT_EQ(controller_.last.size, 64);
  EXPECT_EQ(controller_.last.argb.size(), 64u * 64 * 4);
}

TEST_F(Cursors, ColourPointerInvertingPixels) {
  // 4 × 4 colour image of 32 bits, every pixel non-black; the AND mask keeps
  // the whole shape transparent, so each pixel is an inverting one.
  std::vector<uint8_t> colour(4 * 4 * 4, 0x40);
  // Byte offsets are (y * width + x) * 4 plus the channel, so (2,0) starts at 8. The fourth byte
  // is left at 0x40; black is judged by the three colour bytes.
  colour[(0 * 4 + 2) * 4 + 0] = colour[(0 * 4 + 2) * 4 + 1] = colour[(0 * 4 + 2) * 4 + 2] = 0;  // (2,0) black
  std::vector<uint8_t> mask(2 * 4, 0xFF);
  GBitmapInfo ci{4, 4, 8, nullptr}, mi{4, 4, 1, nullptr};
  HGCURSOR c = nullptr;
  ASSERT_EQ(Cursor_create(0, 0, colour.data(), &ci, mask.data(), &mi, 0, gdc_, &c), kGraphOk);
  handles_.push_back(c);
  // Pixel (1,1) touches the black (2,0) only at a corner and still comes out grey, so the corner
  // does not count, while (2,1), directly below it, turns black.
  EXPECT_EQ(controller_.at(1, 1), (std::vector<uint8_t>{255, 102, 102, 102})) << "inside, non-zero neighbours";
  EXPECT_EQ(controller_.at(2, 1), (std::vector<uint8_t>{255, 0, 0, 0})) << "touches the transparent black pixel";
  EXPECT_EQ(controller_.at(0, 2), (std::vector<uint8_t>{255, 0, 0, 0})) << "on the border";
  EXPECT_EQ(controller_.at(2, 0), (std::vector<uint8_t>{0, 0, 0, 0})) << "transparent black stays";
  // An opaque colour pixel keeps its colour.
  mask.assign(8, 0x00);
  // Colour bytes are stored blue, green, red. The image is alpha first and red next, so they come
  // back reversed after the 255.
  colour[(3 * 4 + 3) * 4 + 0] = 0x10, colour[(3 * 4 + 3) * 4 + 1] = 0x20, colour[(3 * 4 + 3) * 4 + 2] = 0x30;
  ASSERT_EQ(Cursor_create(0, 0, colour.data(), &ci, mask.data(), &mi, 0, gdc_, &c), kGraphOk);
  handles_.push_back(c);
  EXPECT_EQ(controller_.at(3, 3), (std::vector<uint8_t>{255, 0x30, 0x20, 0x10}));
}

// A pointer sent again is handed to the view again with the same image,
// and a changed pixel under the same key is drawn anew.
TEST_F(Cursors, RepeatedPointerIsHandedOnEachTime) {
  std::vector<std::vector<uint8_t>> bits;
  uint32_t slot = mono(16, 16, 2, 3, 5, &bits);
  ASSERT_LT(slot, 32u);
  // Kept for comparison, since the next create overwrites controller_.last.
  CursorImage first = controller_.last;
  int calls = controller_.calls;
  EXPECT_EQ(mono(16, 16, 2, 3, 5), slot);
  // A cache hit must still reach the view, and exactly once.
  EXPECT_EQ(controller_.calls, calls + 1);
  EXPECT_EQ(controller_.last.argb, first.argb);
  EXPECT_EQ(controller_.x, 2.0f);

  // The same bytes as a 32-bit colour pointer, then one pixel changed.
  std::vector<uint8_t> colour(4 * 4 * 4, 0x40), mask(2 * 4, 0x00);
  GBitmapInfo ci{4, 4, 8, nullptr}, mi{4, 4, 1, nullptr};
  HGCURSOR c = nullptr;
  ASSERT_EQ(Cursor_create(0, 0, colour.data(), &ci, mask.data(), &mi, 0, gdc_, &c), kGraphOk);
  handles_.push_back(c);
  // The second create repeats the first with nothing changed, so the image checked next comes from
  // the repeated pointer.
  ASSERT_EQ(Cursor_create(0, 0, colour.data(), &ci, mask.data(), &mi, 0, gdc_, &c), kGraphOk);
  handles_.push_back(c);
  EXPECT_EQ(controller_.at(1, 1), (std::vector<uint8_t>{255, 0x40, 0x40, 0x40}));
  // Byte 22, the red of pixel (1,1). If the earlier image were reused, the check below would still
  // see 0x40 there.
  colour[(1 * 4 + 1) * 4 + 2] = 0x90;
  ASSERT_EQ(Cursor_create(0, 0, colour.data(), &ci, mask.data(), &mi, 0, gdc_, &c), kGraphOk);
  handles_.push_back(c);
  EXPECT_EQ(controller_.at(1, 1), (std::vector<uint8_t>{255, 0x90, 0x40, 0x40}));
}

TEST_F(Cursors, Flags) {
  // The getter reports the reverse of what was set, as 0 or 1: setting 0 reads back 1, and setting
  // 5 reads back 0.
  Cursor_setFlag(0);
  EXPECT_EQ(Cursor_getFlag(), 1);
  Cursor_setFlag(5);
  EXPECT_EQ(Cursor_getFlag(), 0);
  EXPECT_EQ(Cursor_toggleCacheFlag(), 0u);
  EXPECT_EQ(Cursor_noop(), 0u);
}

}  // namespace
