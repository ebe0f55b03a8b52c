// Windows, processes, icons and previews as the session screen sees them.

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/bytes.h"
#include "support/source_dir.h"
#include "twi_fixture.h"

namespace twitest {
namespace {

namespace th = testhost::twi;

// Opens in binary mode so the bitmap bytes arrive unchanged. A file that cannot be opened gives an
// empty Bytes, because the stream iterator then equals the end iterator at once; callers therefore
// assert on emptiness first.
Bytes readFile(const std::string& relative) {
  std::ifstream f(testsupport::sourcePath(relative), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

class TwiWindows : public TwiTest {
 protected:
  // Brings the channel into a started session before a test sends its own packets. The reset of
  // the screen comes last, so the call lists compared below hold nothing left over from the start.
  void SetUp() override {
    TwiTest::SetUp();
    startContext();
    packet(1, th::startPacket(2, 3, 3, 1024, 768, 0));
    packet(2, {});
    sent();
    screen.reset();
  }
};

// Sends five windows that differ in one or two respects and expects one create. Since the call
// list holds everything since SetUp, an unwanted window would show up as an extra entry.
TEST_F(TwiWindows, WindowsAreHandedToTheScreenUnlessHidden) {
  th::Window w{0x10031};
  w.title = "Report - Editor";
  w.owner = 0;
  // Sets the code page, which must be known before the window arrives: it is the "cp 1252" in the
  // expected create call.
  packet(27, th::idPayload(1252));
  packet(10, th::windowV1(w));
  th::Window hidden = w;
  // Nothing but the id differs from the accepted window, so 0x10030 against 0x10031 is what keeps
  // this one from the screen.
  hidden.id = 0x10030;
  packet(10, th::windowV1(hidden));
  th::Window flagged = w;
  flagged.id = 0x600;
  flagged.extraFlags = 0x10;
  packet(10, th::windowV1(flagged));
  th::Window menu = w;
  menu.id = 0x601;
  // The same body as an accepted window, but sent as packet 23 instead of 10; the packet type
  // alone makes it a window the screen is not told about.
  packet(23, th::windowV1(menu));
  th::Window owned = w;
  owned.id = 0x602;
  owned.owner = 0x10031;  // its owner is known to the screen
  packet(10, th::windowV1(owned));
  EXPECT_EQ(screen.calls(),
            (std::vector<std::string>{"create 0x10031 pid 0 'Report - Editor' cp 1252 style 0x10cf0000 ex 0x0 extra 0x0"}));

  // Paused: nothing is created.
  packet(3, {});
  th::Window later = w;
  later.id = 0x700;
  packet(10, th::windowV1(later));
  // The list was not reset, so the one call is still the create of 0x10031.
  EXPECT_EQ(screen.calls().size(), 1u);
}

// Follows a process and its window through create, change and delete. The order of the expected
// list matters: a full change reports the new name first and the remaining attributes after it, as
// two calls.
TEST_F(TwiWindows, ExtendedProtocolCreateChangeDestroyAndProcesses) {
  packet(27, th::idPayload(437));
  packet(64, th::process(4242, "Text Editor", "C:\\Apps\\editor.exe", "Editor", 0x3));
  th::Window w{0x800};
  w.processId = 4242;
  w.owner = 0x800;  // the extended protocol never reports an owner as known
  w.title = "notes.txt";
  w.extraFlags = 0x4;
  packet(63, th::windowV2(w));
  w.title = "notes.txt *";
  w.style = 0x14CF0000;
  w.extendedStyle = 0x100;
  packet(12, th::changeWindow(w, 0x3F));
  // A partial change: mask 0x2 gives no name call, and the extended style is reported as 0
  // although w still holds 0x100, while the style is still delivered.
  packet(12, th::changeWindow(w, 0x2));
  packet(11, th::idPayload(0x800));
  packet(65, th::deleteProcess(4242));
  // Empty strings for the first two names must reach the screen as absent, shown as "none", and
  // not as empty text.
  packet(64, th::process(4243, "", "", "Calc", 0));
  EXPECT_EQ(screen.calls(),
            (std::vector<std::string>{
                "process 4242 'Text Editor' 'C:\\Apps\\editor.exe' 'Editor' cp 437 extra 0x3",
                "create 0x800 pid 4242 'notes.txt' cp 437 style 0x10cf0000 ex 0x0 extra 0x4",
                "name 0x800 'notes.txt *' cp 437",
                "change 0x800 mask 0x3f style 0x14cf0000 ex 0x100 extra 0x4",
                "change 0x800 mask 0x2 style 0x14cf0000 ex 0x0 extra 0x4",
                "delete 0x800",
                "endprocess 4242",
                "process 4243 none none 'Calc' cp 437 extra 0x0",
            }));
  // The title of a full change sits after 54 bytes.
  EXPECT_EQ(th::changeWindow(w, 0x3F).size(), 54u + w.title.size() + 1);
}

TEST_F(TwiWindows, IconFromA32BitBmpReachesTheScreenWithItsPixels) {
  Bytes colour = readFile("tests/channels/twi/data/icon32.bmp");
  Bytes mask = readFile("tests/channels/twi/data/mask32.bmp");
  ASSERT_FALSE(colour.empty());
  Bytes icon = th::iconV2FromBmp(0x900, 4242, colour, mask);
  ASSERT_FALSE(icon.empty());
  packet(62, icon);
  ASSERT_EQ(screen.calls(), (std::vector<std::string>{"icon 0x900 32x32"}));
  auto got = screen.icon(0x900);
  ASSERT_TRUE(got);
  // The pixels must arrive byte for byte as stored in the bitmap, neither flipped nor converted.
  EXPECT_EQ(got->pixels, th::bmpBits(colour));
  // Bottom-up rows of blue-green-red-alpha: the first stored row is the
  // image's last; (0, 31) is red, (31, 31) on the diagonal green, (20, 31)
  // half-transparent blue.
  auto px = [&](int x, int row) { return Bytes(got->pixels.begin() + (row * 32 + x) * 4, got->pixels.begin() + (row * 32 + x) * 4 + 4); };
  // px takes a stored row, so row 0 is image row 31 and row 31 is image row 0. Pixel (20, 0)
  // starts at byte (0 × 32 + 20) × 4 = 80; pixel (0, 31) is the image's top left corner and so
  // lies on the green diagonal.
  EXPECT_EQ(px(0, 0), (Bytes{0, 0, 255, 255}));
  EXPECT_EQ(px(31, 0), (Bytes{0, 255, 0, 255}));
  EXPECT_EQ(px(20, 0), (Bytes{255, 0, 0, 128}));
  EXPECT_EQ(px(0, 31), (Bytes{0, 255, 0, 255}));
}

TEST_F(TwiWindows, IconsThatFailTheirChecksAreIgnored) {
  Bytes colour = readFile("tests/channels/twi/data/icon32.bmp");
  Bytes mask = readFile("tests/channels/twi/data/mask32.bmp");
  Bytes good = th::iconV2FromBmp(0x901, 1, colour, mask);
  // Offsets inside the icon data (which starts at byte 18).
  uint32_t colourHeader = base::loadLe32(good.data() + 18 + 16);
  // Both header offsets are counted from the start of the icon data, which is why the variants
  // below add 18 again before they write.
  uint32_t maskHeader = base::loadLe32(good.data() + 18 + 8);
  // Works on a fresh copy of the good icon, so damage from one variant never carries over into the
  // next.
  auto variant = [&](auto change) {
    Bytes b = good;
    change(b);
    return b;
  };
  // In a bitmap info header the width is at 4 and the bit count at 14. The shortened variant also
  // rewrites the length at 16, so the outer length agrees and the missing byte must be noticed
  // inside; the lengthened one leaves that field alone. The last two probe overflow: 0xFFFFFFF0
  // wraps when a header size is added in 32 bits, and a width of 0x40000000 times 4 bytes is 2^32,
  // which would wrap to 0.
  const Bytes bad[] = {
      variant([&](Bytes& b) { base::storeLe16(b.data() + 18 + colourHeader + 14, 24); }),
      variant([&](Bytes& b) { base::storeLe16(b.data() + 18 + maskHeader + 14, 8); }),
      variant([&](Bytes& b) { base::storeLe32(b.data() + 18 + maskHeader + 4, 16); }),
      variant([&](Bytes& b) { b.pop_back(); base::storeLe16(b.data() + 16, uint16_t(b.size() - 18)); }),
      variant([&](Bytes& b) { b.push_back(0); }),
      variant([&](Bytes& b) { base::storeLe32(b.data() + 8, 2); }),
      variant([&](Bytes& b) { base::storeLe16(b.data() + 12, 0x80); }),
      variant([&](Bytes& b) { base::storeLe16(b.data() + 16, 0xFFFF); }),
      variant([&](Bytes& b) { base::storeLe32(b.data() + 18 + 16, 0xFFFFFFF0u); }),
      variant([&](Bytes& b) { base::storeLe32(b.data() + 18 + colourHeader + 4, 0x40000000); }),
  };
  for (const auto& b : bad) packet(62, b);
  EXPECT_TRUE(screen.calls().empty());
}

// A record is a count byte and a four-byte unit, and expands to count + 1 units: {2, 1, 2, 3, 4}
// gives 3 × 4 = 12 bytes, a count of 255 gives 1,024. A final record with two data bytes repeats
// those two, so {1, 9, 8} gives 9, 8, 9, 8; a count with no data gives nothing.
TEST(TwiPreviewRle, ExpandsRunsAndShortRecords) {
  struct Case {
    Bytes coded;
    size_t size;
    Bytes head;
  };
  const Case cases[] = {
      {{0, 1, 2, 3, 4}, 4, {1, 2, 3, 4}},
      {{2, 1, 2, 3, 4}, 12, {1, 2, 3, 4, 1, 2, 3, 4}},
      {{255, 1, 2, 3, 4}, 1024, {1, 2, 3, 4}},
      {{1, 9, 8}, 4, {9, 8, 9, 8}},
      {{}, 0, {}},
      {{4}, 0, {}},
  };
  for (const auto& c : cases) {
    uint8_t* out = nullptr;
    // Starts at a value no case expects, so a size of 0 proves that the function wrote it.
    uint32_t n = 99;
    ASSERT_EQ(TWI_ExpandPreviewRLE(c.coded.data(), uint32_t(c.coded.size()), &out, &n), 1);
    EXPECT_EQ(n, c.size);
    EXPECT_TRUE(std::equal(c.head.begin(), c.head.end(), out));
    // The expanded buffer belongs to the caller and is released with free.
    std::free(out);
  }
  Bytes many;
  // Each record expands to 256 × 4 = 1,024 bytes, 102,400 for the hundred, which takes the output
  // well past the size of a single record. Byte 102,396 starts the last unit and so holds the last
  // i, 99.
  for (int i = 0; i < 100; ++i) many.insert(many.end(), {255, uint8_t(i), 0, 0, 0});
  uint8_t* out = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(TWI_ExpandPreviewRLE(many.data(), uint32_t(many.size()), &out, &n), 1);
  EXPECT_EQ(n, 102400u);
  EXPECT_EQ(out[102399 - 3], 99);
  std::free(out);
}

// Feeds a preview in three pieces whose last one is exact, one byte short or one byte long. Just
// the exact sum is decoded; the other two drop the entry without an assembled call.
TEST_F(TwiWindows, PreviewPiecesAreReassembledOrDropped) {
  Bytes coded(1005);  // one record more than the total, for the long last piece
  for (size_t i = 0; i < coded.size(); i += 5) {
    // A count of 1 doubles each unit, so the 200 records of a complete preview (1,000 bytes)
    // expand to 1,600 bytes, the size expected below.
    coded[i] = 1;
    for (int k = 1; k < 5; ++k) coded[i + k] = uint8_t(i / 5 + k);
  }
  // Builds the 14-byte piece header by hand: id at 0, flags at 4, header length at 6, data length
  // at 8, total at 10. The total is non-zero just in a first piece (0xC0); middle pieces (0x80)
  // and the last one (0x2000) pass 0.
  auto piece = [&](uint16_t flags, size_t from, size_t n, uint32_t total) {
    Bytes b(14, 0);
    base::storeLe32(b.data(), 0xA00);
    base::storeLe16(b.data() + 4, flags);
    base::storeLe16(b.data() + 6, 14);
    base::storeLe16(b.data() + 8, uint16_t(n));
    base::storeLe32(b.data() + 10, total);
    b.insert(b.end(), coded.begin() + from, coded.begin() + from + n);
    packet(66, b);
  };
  // 400 + 400 + 200 meets the announced total of 1,000, while 199 ends at 999 and 201 at 1,001.
  for (size_t lastSize : {200u, 199u, 201u}) {
    screen.reset();
    piece(0xC0, 0, 400, 1000);
    piece(0x80, 400, 400, 0);
    piece(0x2000, 800, lastSize, 0);
    auto calls = screen.calls();
    if (lastSize == 200) {
      ASSERT_EQ(calls.size(), 5u);
      EXPECT_EQ(calls[2], "preview-piece 0xa00 200");
      EXPECT_EQ(calls[3], "preview-assembled 0xa00 1600 diff 1");
      // Decoded first, dropped after.
      EXPECT_EQ(calls[4], "preview-drop 0xa00");
      EXPECT_EQ(screen.entries().size(), 0u);
      auto p = screen.preview(0xA00);
      ASSERT_TRUE(p);
      EXPECT_EQ(Bytes(p->pixels.begin(), p->pixels.begin() + 8), (Bytes{1, 2, 3, 4, 1, 2, 3, 4}));
    } else {
      ASSERT_EQ(calls.size(), 3u) << lastSize;
      EXPECT_EQ(calls[2], "preview-drop 0xa00") << lastSize;
      EXPECT_FALSE(screen.preview(0xA00));
    }
  }
  // A middle piece that overruns the total drops the entry; later pieces find none.
  screen.reset();
  // 400 + 200 = 600 exceeds the total of 500, so the second piece drops the entry. The third piece
  // then finds no entry and must produce no call at all.
  piece(0xC0, 0, 400, 500);
  piece(0x80, 400, 200, 0);
  piece(0x80, 600, 10, 0);
  EXPECT_EQ(screen.calls(), (std::vector<std::string>{"preview-first 0xa00 500 400", "preview-drop 0xa00"}));
}

TEST_F(TwiWindows, SinglePacketPreviewIsExpandedAtOnce) {
  Bytes pixels(64 * 4);
  // The first 128 bytes form one long run and the rest count upwards without repeats, so one image
  // exercises both runs and single units.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i < 128 ? 0x11 : i);
  auto packets = th::previewPackets(0xB00, th::rleEncode(pixels), 4000, false);
  ASSERT_EQ(packets.size(), 1u);
  packet(66, packets[0]);
  auto p = screen.preview(0xB00);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->pixels, pixels);
  EXPECT_EQ(p->difference, 0);

  // The same through pieces of the test host.
  auto pieces = th::previewPackets(0xB01, th::rleEncode(pixels), 40, true);
  // More than two pieces guarantees a middle piece between the first and the last.
  ASSERT_GT(pieces.size(), 2u);
  for (const auto& b : pieces) packet(66, b);
  p = screen.preview(0xB01);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->pixels, pixels);
  EXPECT_EQ(p->difference, 1);
}

TEST_F(TwiWindows, CaptionAndSizeBoxRectangles) {
  Bytes metrics(55, 0);
  // Writes a signed 16-bit metric in little-endian order at a byte offset; the cast keeps the bit
  // pattern of a negative value.
  auto m = [&](int byte, int16_t v) { base::storeLe16(metrics.data() + byte, uint16_t(v)); };
  m(4, 4); m(6, 4); m(20, 20); m(22, 20);  // sizing frame and corners
  m(8, 3); m(10, 3); m(24, 6); m(26, 6);   // dialog frame
  m(36, 22); m(40, 18);                    // caption height, button width
  // The metrics must be in the context before RecalcCF runs, since its rectangles are computed
  // from them.
  packet(13, metrics);
  TWIWindow* w = TWI_AddWindowRecord(ctx(), 0x55);
  std::strcpy(w->title, "T");
  // Caption, system menu, sizing frame, minimise and maximise boxes.
  RecalcCF(ctx(), 0x00CF0000, 0, w, 100, 100, 500, 400);
  EXPECT_TRUE(w->sizeBoxValid);
  // The sizing frame of 4 comes off all four sides: 100 + 4 = 104 at left and top, 500 - 4 = 496
  // and 400 - 4 = 396 at right and bottom.
  EXPECT_EQ(std::vector<int32_t>(w->inner, w->inner + 4), (std::vector<int32_t>{104, 104, 496, 396}));
  // The size box is the 20 by 20 corner at the bottom right: 500 - 20 = 480 and 400 - 20 = 380.
  EXPECT_EQ(std::vector<int32_t>(w->borders[3], w->borders[3] + 4), (std::vector<int32_t>{480, 380, 500, 400}));
  // The caption starts right of the system menu, ends at 122 + 320 = 442 and is one caption height
  // tall, from 104 to 104 + 22 = 126.
  ASSERT_TRUE(w->captionValid);
  // System menu: L = 104 + 18; host type 2: W = 400 - 8 - 18 - 2 × 18 - 18 = 320.
  EXPECT_EQ(std::vector<int32_t>(w->caption, w->caption + 4), (std::vector<int32_t>{122, 104, 442, 126}));
  // With the minimised style bit the whole window rectangle becomes the caption, with no frame or
  // button taken off.
  RecalcCF(ctx(), 0x20000000, 0, w, 1, 2, 3, 4);
  EXPECT_EQ(std::vector<int32_t>(w->caption, w->caption + 4), (std::vector<int32_t>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace twitest
