// Fonts, glyph blocks and drawing: DejaVu glyphs rendered by FreeType reach
// the engine as the host sends them and are drawn pixel for pixel; the
// closeness of fonts; the memory budget's purge; the requests to the host.

#include <gtest/gtest.h>

#include <set>

#include "channels/zlfont/zlfont.h"
#include "zl_fixture.h"
#include "zl_surface.h"
#include "zlfont_host.h"

namespace {

namespace zh = testhost::zlfont;
using zltest::Bytes;

// Feeds the font engine the packets a host would send and checks its requests, its block
// accounting and the pixels it draws. The fixture starts the engine on a temporary cache
// directory; a 0x86 header announces a font under the checksum of its LOGFONTW, a 0x87 packet
// opens a block for a character range, and 0x88 packets fill it. Requests of the engine land in
// the list behind `sentOf`, while channel answers are taken from the queue with `Zl_takeQueued`.
// The last test does without the fixture, since it needs an engine that was not started.
void packet(uint8_t type, const Bytes& payload) { ZLNewPacket(type, uint16_t(payload.size()), payload.data()); }

Bytes langAnswer(uint16_t lang, UniRange r) {
  // Exactly one range, stored as first character and count at bytes 8 and 10: {0x20, 95} covers
  // 0x20 to 0x7E.
  Bytes a(12, 0);
  base::storeLe16(a.data(), lang);
  base::storeLe16(a.data() + 2, 1);
  base::storeLe16(a.data() + 4, 8);
  base::storeLe16(a.data() + 8, r.usLowChar);
  base::storeLe16(a.data() + 10, r.cGlyphs);
  return a;
}

// A glyph record for characters first..last with `rows` rows of `rowBytes`.
Bytes glyphRecord(uint16_t first, uint16_t last, uint16_t rows = 0, uint32_t rowBytes = 0) {
  // The 0x5A fill survives only in the bitmap, since the stores below cover the 22 header bytes
  // completely. With no rows the record is just the header: such a record still counts for its
  // characters, and (65, 67, 2, 3) gives 22 + 6 = 28 bytes.
  Bytes g(22 + size_t(rows) * rowBytes, 0x5A);
  base::storeLe16(g.data(), first);
  base::storeLe16(g.data() + 2, last);
  base::storeLe32(g.data() + 4, rows * rowBytes);
  base::storeLe16(g.data() + 8, rows);
  for (int k = 0; k < 3; ++k) base::storeLe32(g.data() + 10 + 4 * k, 1);
  return g;
}

class ZlFonts : public zltest::Engine {
 protected:
  void SetUp() override {
    // The base goes first: it marks the settings ready and names the cache directory, without
    // which the engine's start fails.
    Engine::SetUp();
    ASSERT_EQ(ZL_Font_Kbd_Init(), 0);
    Zl_resetChannel();
  }
  // The host's font as it answers: the font header, then a block.
  uint32_t knownFont(const Bytes& lf, uint32_t ascent = 12, uint32_t descent = 4) {
    // The checksum of the LOGFONTW is the font's identifier on both sides, so the value returned
    // here is what tests pass on to create blocks, select and draw.
    uint32_t crc = ZLChecksum(lf.data(), lf.size());
    packet(0x86, zh::FontHeaderPayload(crc, lf, ascent, descent));
    return crc;
  }
};

TEST_F(ZlFonts, DejaVuGlyphsAreDrawnPixelForPixelAndSizedAsFreeTypeSays) {
  std::vector<uint16_t> chars;
  // 0x20 to 0x7E are 95 characters, the same range that the language answer and the block below
  // name; a block of that range is complete only when each of them has arrived.
  for (uint16_t c = 0x20; c < 0x7F; ++c) chars.push_back(c);
  for (uint32_t px : {11u, 16u, 23u}) {
    SCOPED_TRACE(px);
    zh::RenderedFont font;
    std::string why;
    ASSERT_TRUE(zh::RenderFont(zh::kDejaVuSans, px, chars, &font, &why)) << why;
    Bytes lf = zh::LogFont(-int32_t(px), "DejaVu Sans");
    uint32_t crc = ZLChecksum(lf.data(), lf.size());
    // Host and engine compute the identifier separately. If they disagreed, the header sent below
    // would belong to a font the engine never asked for.
    ASSERT_EQ(crc, zh::LogFontCrc(lf));
    // The language's ranges are asked for first, then the font's range once.
    zltest::sent().clear();
    // At size 11 the language is still unknown, so this call sends 0x83 and the 0x85 has to wait
    // for the answer. At 16 and 23 the ranges are already known from the first round, so no 0x83
    // goes out. In either case the repeated calls must leave a single 0x85.
    EXPECT_EQ(ZL_CreateFontIndirect(lf.data(), 0x409, 0, 0), crc);
    EXPECT_EQ(zltest::sentOf(0x83), px == 11u ? 1u : 0u);
    if (px == 11u) packet(0x84, langAnswer(0x409, {0x20, 95}));
    EXPECT_EQ(ZL_CreateFontIndirect(lf.data(), 0x409, 0, 0), crc);
    EXPECT_EQ(ZL_CreateFontIndirect(lf.data(), 0x409, 0, 0), crc);
    ASSERT_EQ(zltest::sentOf(0x85), 1u) << "one request per font and range";
    // This refers into the list of sent packets, so it is read before another packet can make that
    // list grow and move.
    const Bytes& req = zltest::sent().back().payload;
    ASSERT_EQ(req.size(), 108u);
    EXPECT_EQ(base::loadLe16(req.data() + 104), 0x20);
    EXPECT_EQ(base::loadLe16(req.data() + 106), 95);

    // The order matters: the header makes the font known, the 0x87 packet opens its block, and the
    // glyphs then find a block to go into.
    packet(0x86, zh::FontHeaderPayload(crc, lf, font.ascent, font.descent));
    packet(0x87, zh::FontIdPayload(crc, 0x20, 95));
    for (const auto& g : font.glyphs) packet(0x88, zh::GlyphPayload(g));
    EXPECT_EQ(ZL_fontView().sentRequests, 0u) << "a complete block leaves the sent list";
    ZlCacheElementView e;
    ASSERT_TRUE(ZL_cacheElement(0x20, 95, &e));
    EXPECT_TRUE(e.complete);
    EXPECT_EQ(ZL_SelectFont(crc), crc);

    zltest::Surface s(64, 48);
    ASSERT_TRUE(s.ok());
    for (const auto& g : font.glyphs) {
      SCOPED_TRACE(g.ch);
      int32_t advance = 0, a = 0, b = 0, c = 0;
      uint32_t rows = 0, ascent = 0, descent = 0;
      // The last three results come back as C, B, A, the reverse of the order in which they are
      // added up below.
      ASSERT_EQ(ZL_GetGlyphDims(g.ch, &advance, &rows, &ascent, &descent, &c, &b, &a), 0);
      EXPECT_EQ(advance, g.a + g.b + g.c);
      EXPECT_EQ(a, g.a);
      EXPECT_EQ(b, g.b);
      EXPECT_EQ(rows, g.rows);
      EXPECT_EQ(ascent, font.ascent);
      EXPECT_EQ(descent, font.descent);
      s.clear();
      // Drawing at x = 20 leaves room for glyphs whose A is negative and whose ink therefore
      // begins left of the origin. The null clip rectangle means the whole glyph is expected.
      ASSERT_EQ(ZL_DisplayGlyphEx(s.gdc(), crc, 20, 4, g.ch, nullptr), 0);
      size_t wrong = 0, ink = 0;
      for (int32_t y = 0; y < s.height(); ++y)
        for (int32_t x = 0; x < s.width(); ++x) {
          // The bitmap's first column lies A pixels from the origin, and its first row at the y
          // that was passed.
          int32_t gx = x - 20 - g.a, gy = y - 4;
          // Rows are read with the leftmost pixel in the highest bit: column 10 is byte 1, bit 7 -
          // 2 = 5. The range tests come first so that the index stays inside the bitmap, and a
          // glyph without rows, such as a space, expects no ink.
          bool on = g.rows && gx >= 0 && gx < g.b && gy >= 0 && gy < g.rows &&
                    ((g.bits[size_t(gy) * g.rowBytes + size_t(gx / 8)] >> (7 - gx % 8)) & 1);
          ink += on;
          // Missing ink and surplus ink both count, so a glyph drawn one pixel off fails as well.
          wrong += s.inked(x, y) != on;
        }
      EXPECT_EQ(wrong, 0u) << ink << " ink pixels";
    }
  }
}

TEST_F(ZlFonts, ClippingCutsEverySideAlsoLeftOfTheOrigin) {
  Bytes lf = zh::LogFont(-16, "DejaVu Sans");
  uint32_t crc = knownFont(lf);
  // One glyph of 10 x 12 pixels, all ink, A = 0.
  zh::Glyph g;
  g.ch = 'M';
  g.b = 10;
  g.rows = 12;
  g.rowBytes = 2;
  g.bits.assign(24, 0xFF);
  // Ten columns need two bytes a row: 0xFF gives eight, the top two bits of 0xC0 the rest. The six
  // padding bits stay 0.
  for (size_t r = 0; r < 12; ++r) g.bits[2 * r + 1] = 0xC0;
  packet(0x87, zh::FontIdPayload(crc, 'M', 1));
  packet(0x88, zh::GlyphPayload(g));
  ZL_CreateFontIndirect(lf.data(), 0, 0, 0);
  ASSERT_EQ(ZL_SelectFont(crc), crc);
  zltest::Surface s(120, 60);
  // Worked through: at x = 5 with the clip starting at 10, columns 5 to 9 vanish; at x = -3 with
  // the clip at 4, seven columns are skipped and 4 to 6 remain; at y = 7 with the top at 10, three
  // rows go. The last case lies wholly left of its clip, draws nothing and still returns 0.
  struct Case {
    int32_t x, y;
    GraphRect clip;
  } cases[] = {{5, 10, {10, 0, 100, 50}}, {95, 10, {10, 0, 100, 50}}, {-3, 10, {4, 0, 100, 50}}, {0, 10, {2, 0, 100, 50}},
               {30, 7, {0, 10, 100, 50}}, {30, 45, {0, 0, 100, 50}}, {50, 10, {60, 0, 100, 50}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    s.clear();
    int32_t rc = ZL_DisplayGlyphEx(s.gdc(), crc, c.x, c.y, 'M', &c.clip);
    EXPECT_EQ(rc, 0);
    size_t wrong = 0;
    for (int32_t y = 0; y < s.height(); ++y)
      for (int32_t x = 0; x < s.width(); ++x) {
        // Left and top belong to the clip, right and bottom do not: at x = 95 with right = 100,
        // columns 95 to 99 are inked.
        bool in = x >= c.x && x < c.x + 10 && y >= c.y && y < c.y + 12 && x >= c.clip.left && x < c.clip.right &&
                  y >= c.clip.top && y < c.clip.bottom;
        wrong += s.inked(x, y) != in;
      }
    EXPECT_EQ(wrong, 0u);
  }
}

TEST_F(ZlFonts, ClosenessOfFonts) {
  Bytes base = zltest::logFont(-16, 10);
  // Results run from 0 for equal identifiers to 4 for fonts that don't match. Widths 10 and -12
  // differ by 2 in size and give 3, while 10 and 13 differ by 3 and give 4.
  struct Case {
    const char* name;
    Bytes other;
    uint32_t want;
  } cases[] = {
      {"only the face", zltest::logFont(-16, 10, "DejaVu Serif"), 1},
      {"only the character set", zltest::logFont(-16, 10, "DejaVu Sans", 2), 2},
      {"width 10 and -12", zltest::logFont(-16, -12), 3},
      {"width 10 and 13", zltest::logFont(-16, 13), 4},
      {"height", zltest::logFont(-17, 10), 4},
      {"weight", [] {
         Bytes b = zltest::logFont(-16, 10);
         // Only the low byte of the weight changes: 400 is 0x190, so the value becomes 0x1BC, or
         // 444.
         b[16] = 0xBC;
         return b;
       }(), 4},
  };
  FontHeader a = zltest::header(base);
  for (const auto& c : cases) {
    FontHeader b = zltest::header(c.other);
    EXPECT_EQ(GetFontCloseness(&a, 1, &b, 2), c.want) << c.name;
    // Equal identifiers decide the result before any difference between the headers counts.
    EXPECT_EQ(GetFontCloseness(&a, 7, &b, 7), 0u) << c.name << ": equal identifiers";
  }
  EXPECT_EQ(GetFontCloseness(&a, 1, nullptr, 2), 4u);
}

TEST_F(ZlFonts, TheTwentyFifthBlockPurgesEveryCompleteBlock) {
  Bytes lf = zh::LogFont(-16, "DejaVu Sans");
  uint32_t crc = knownFont(lf);
  for (uint16_t i = 0; i < 25; ++i) {
    uint16_t low = uint16_t(0x1000 + 100 * i);
    // 24 blocks take 24 * 20904 = 501696 of the 512000 bytes and leave 10304, too little for
    // another. The 25th creation therefore has to purge first, and its own block is the one left
    // in memory.
    uint8_t* block = ZLFontMemCacheCreateNewBlock(crc, {low, 100});
    ASSERT_NE(block, nullptr) << i;
    if (i < 24) {
      EXPECT_EQ(ZL_cacheSettings().memoryFree, 512000u - 20904u * (i + 1u)) << "a block of 100 costs 20904";
      EXPECT_EQ(ZL_fontView().onDisk, 0u);
    }
    // One record without rows spans the block's 100 characters, which completes it at once. The
    // purge needs that, as it writes out complete blocks.
    Bytes g = glyphRecord(low, uint16_t(low + 99));
    ASSERT_TRUE(ZLFontMemCacheAddGlyphToBlock(&block, g.data(), g.size()));
  }
  ZlFontView v = ZL_fontView();
  EXPECT_EQ(v.cacheElements, 25u);
  EXPECT_EQ(v.onDisk, 24u) << "the purge wrote every complete block";
  EXPECT_EQ(v.inMemory, 1u) << "and freed them all";
  EXPECT_EQ(files(".zlf").size(), 24u);
}

TEST_F(ZlFonts, GlyphsAreCountedPerCharacterAndStayInsideTheirBlock) {
  Bytes lf = zh::LogFont(-16, "DejaVu Sans");
  uint32_t crc = knownFont(lf);
  uint8_t* block = ZLFontMemCacheCreateNewBlock(crc, {65, 5});
  ASSERT_NE(block, nullptr);
  // A single record for 65 to 67 counts as three characters obtained.
  Bytes abc = glyphRecord(65, 67, 2, 3);
  ASSERT_TRUE(ZLFontMemCacheAddGlyphToBlock(&block, abc.data(), abc.size()));
  ZlCacheElementView e;
  ASSERT_TRUE(ZL_cacheElement(65, 5, &e));
  EXPECT_EQ(e.glyphsObtained, 3);
  // Again for B alone, and for A (the first record, whose offset is 0).
  for (uint16_t ch : {66, 65}) {
    Bytes dup = glyphRecord(ch, ch);
    EXPECT_TRUE(ZLFontMemCacheAddGlyphToBlock(&block, dup.data(), dup.size()));
    ASSERT_TRUE(ZL_cacheElement(65, 5, &e));
    EXPECT_EQ(e.glyphsObtained, 3) << "no double count";
    EXPECT_FALSE(e.complete);
  }
  // Records reaching past the block's range, or backwards, are refused.
  for (auto [first, last] : {std::pair<uint16_t, uint16_t>{68, 70}, {60, 65}, {69, 68}}) {
    // The block holds 65 to 69, so 68 to 70 overruns its end by one, 60 to 65 starts before it,
    // and 69 to 68 runs backwards.
    Bytes out = glyphRecord(first, last);
    EXPECT_FALSE(ZLFontMemCacheAddGlyphToBlock(&block, out.data(), out.size())) << first << ".." << last;
  }
  Bytes de = glyphRecord(68, 69);
  ASSERT_TRUE(ZLFontMemCacheAddGlyphToBlock(&block, de.data(), de.size()));
  ASSERT_TRUE(ZL_cacheElement(65, 5, &e));
  EXPECT_TRUE(e.complete);
  EXPECT_EQ(e.glyphsObtained, 5);
  // A range at the top of the 16-bit space does not wrap to its bottom.
  uint8_t* top = ZLFontMemCacheCreateNewBlock(crc, {0xFFF0, 0x20});
  ASSERT_NE(top, nullptr);
  // 0xFFF0 + 0x20 is 0x10010, which would be 0x0010 in 16 bits. With an end wrapped like that,
  // character 5 would wrongly seem to belong to the block.
  Bytes low = glyphRecord(5, 5);
  EXPECT_FALSE(ZLFontMemCacheAddGlyphToBlock(&top, low.data(), low.size()));
  // The answer carries 0xFFF0 at byte 2 and 0x20 at byte 4. The range search has to cut the range
  // at 0xFFFF too: it finds 0xFFFF with 0 and reports 4 for character 5.
  uint8_t answer[6] = {0, 0, 0xF0, 0xFF, 0x20, 0};
  ASSERT_EQ(ServerResponseNewRange(answer, 6), 0);
  EXPECT_EQ(SearchRangeList(5, nullptr), 4);
  EXPECT_EQ(SearchRangeList(0xFFFF, nullptr), 0);
}

TEST_F(ZlFonts, RequestsTheQueueDroppedAreAskedForAgain) {
  Bytes lf = zh::LogFont(-16, "DejaVu Sans");
  packet(0x84, langAnswer(0x407, {0x20, 0x60}));
  zltest::acceptPackets() = false;
  ZL_CreateFontIndirect(lf.data(), 0x407, 0, 0);
  EXPECT_EQ(ZL_fontView().sentRequests, 0u) << "a dropped 0x85 is not on the sent list";
  zltest::acceptPackets() = true;
  // The refused request left no trace, so the same call sends it now; once it is on the sent list,
  // the next call adds nothing.
  ZL_CreateFontIndirect(lf.data(), 0x407, 0, 0);
  EXPECT_EQ(zltest::sentOf(0x85), 1u);
  ZL_CreateFontIndirect(lf.data(), 0x407, 0, 0);
  EXPECT_EQ(zltest::sentOf(0x85), 1u);
  // A character of no known range asks the host which range holds it.
  uint32_t crc = ZLChecksum(lf.data(), lf.size());
  ASSERT_EQ(ZL_SelectFont(crc), crc);
  // 0x416 lies outside the known range 0x20 to 0x7F. The result is 4 before anything is drawn,
  // which is why no drawing context is needed here.
  EXPECT_EQ(ZL_DisplayGlyphEx(nullptr, crc, 0, 0, 0x416, nullptr), 4);
  EXPECT_EQ(zltest::sentOf(0x90), 1u);
  EXPECT_EQ(ZL_GetGlyphDims(0x41, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1)
      << "requested, not here yet";
}

TEST_F(ZlFonts, TheChannelAnswersCapabilitiesAndQueuesWithinItsLimit) {
  // Blocks 2 and 3 with the default budget and a disk budget and use of 0.
  configure(0);
  Bytes caps = {4, 0, 2, 0, 2, 0, 8, 0, 0, 0, 0, 0, 3, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD};
  packet(0x80, caps);
  // 0x1C is the payload length, 28, without the four header bytes. 00 D0 07 00 is 0x7D000 =
  // 512000, the memory budget, and the last four bytes of block 3 come back as the host sent them.
  Bytes want = {0x1C, 0, 0x81, 0, 4, 0, 2, 0, 2, 0, 8, 0, 0x00, 0xD0, 0x07, 0, 3, 0, 16, 0,
                0,    0, 0,    0, 0, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD};
  EXPECT_EQ(Zl_takeQueued(), want);
  // The whole disk budget in block 3, and block 1 before block 3.
  configure(70000);
  Bytes caps31 = {4, 0, 2, 0, 3, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 8, 0, 9, 9, 9, 9};
  packet(0x80, caps31);
  Bytes got = Zl_takeQueued();
  // Packet header, list header, block 1 and block 3. That puts block 1 at byte 8 and block 3 at
  // byte 16, although the host listed block 3 first.
  ASSERT_EQ(got.size(), 4u + 4 + 8 + 16);
  EXPECT_EQ(base::loadLe16(got.data() + 8), 1);
  EXPECT_EQ(got[12], 1);
  EXPECT_EQ(base::loadLe16(got.data() + 16), 3);
  EXPECT_EQ(base::loadLe32(got.data() + 20), 70000u);
  // Blocks past the list are not read: an answer without them.
  Bytes broken = {4, 0, 2, 0, 2, 0, 8, 0, 0, 0, 0, 0, 3, 0, 60, 0};
  // Block 3 claims 60 bytes where 4 are left, so reading stops after block 2 and the answer counts
  // one block.
  packet(0x80, broken);
  got = Zl_takeQueued();
  ASSERT_GE(got.size(), 8u);
  EXPECT_EQ(got[6], 1) << "only block 2";
  // The commit takes the host's values; missing blocks give 0.
  packet(0x82, Bytes{4, 0, 1, 0, 2, 0, 8, 0, 0x10, 0x27, 0, 0});
  // 0x10 0x27 is 0x2710 = 10000. The commit names block 2 alone, which is why the disk budget
  // falls to 0.
  EXPECT_EQ(ZL_cacheSettings().memoryFree, 10000u);
  EXPECT_EQ(ZL_cacheSettings().diskBudget, 0u);
  // A glyph whose bitmap runs past its packet is dropped.
  configure(0);
  Bytes lf = zh::LogFont(-16, "DejaVu Sans");
  uint32_t crc = knownFont(lf);
  packet(0x87, zh::FontIdPayload(crc, 'A', 2));
  zh::Glyph g;
  g.ch = 'A';
  g.rows = 4;
  g.rowBytes = 1;
  g.bits.assign(4, 0x80);
  g.b = 1;
  Bytes past = zh::GlyphPayload(g);
  // Only this field differs from the intact payload sent afterwards, so the refusal can have no
  // other cause.
  base::storeLe16(past.data() + 14, 18);
  packet(0x88, past);
  ZlCacheElementView e;
  ASSERT_TRUE(ZL_cacheElement('A', 2, &e));
  EXPECT_EQ(e.glyphsObtained, 0);
  packet(0x88, zh::GlyphPayload(g));
  ASSERT_TRUE(ZL_cacheElement('A', 2, &e));
  EXPECT_EQ(e.glyphsObtained, 1);
  // 981 bytes fit an empty queue, 982 do not.
  Bytes big(982, 1);
  // The refused packet must leave the queue empty, or the 981 bytes could not follow. Those then
  // fill it, so that not even a one-byte packet fits until the queue is taken.
  EXPECT_FALSE(ZLAddPacket(0x85, big.data(), 982));
  EXPECT_TRUE(ZLAddPacket(0x85, big.data(), 981));
  EXPECT_FALSE(ZLAddPacket(0x90, big.data(), 1));
  Zl_takeQueued();
  // Host transfers: two packets in one, a cut tail, an oversized payload.
  Bytes two = zh::Packet(0x91, {0, 0, 0x00, 0x05, 0x10, 0});
  Bytes b2 = zh::Packet(0x91, {0, 0, 0x00, 0x06, 0x10, 0});
  two.insert(two.end(), b2.begin(), b2.end());
  // Three bytes can't make up a four-byte packet header; the tail is ignored, and the two ranges
  // before it still count.
  two.insert(two.end(), {7, 0, 0x91});
  ZlRXPDataArrival(nullptr, nullptr, two.data(), uint16_t(two.size()));
  EXPECT_EQ(ZL_rangeCount(), 2u);
  // The oversized packet is present in full, so it's its length that gets it dropped. The reader
  // has to step over the whole 2100 bytes to find the next header.
  Bytes huge(4 + 2100, 0);
  base::storeLe16(huge.data(), 2100);
  huge[2] = 0x91;
  Bytes after = zh::Packet(0x91, {0, 0, 0x00, 0x07, 0x10, 0});
  huge.insert(huge.end(), after.begin(), after.end());
  ZlRXPDataArrival(nullptr, nullptr, huge.data(), uint16_t(huge.size()));
  EXPECT_EQ(ZL_rangeCount(), 3u) << "the oversized packet is dropped, the next one read";
}

}  // namespace

namespace {

TEST(ZlFontsLifecycle, NothingStartsBeforeTheDriverOpens) {
  // With default settings the start fails, and the calls below must report failure without an
  // engine behind them.
  ZL_cacheSettings() = ZlFontCacheSettings{};
  EXPECT_EQ(ZL_Font_Kbd_Init(), -1);
  EXPECT_FALSE(ZL_isInitialised());
  EXPECT_EQ(ZL_DisplayGlyphEx(nullptr, 1, 0, 0, 'A', nullptr), 4);
  EXPECT_EQ(ZL_GetGlyphDims('A', nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  uint32_t flags = 1;
  EXPECT_EQ(ZLGetKbdLayoutHandle(0x409, &flags), 0u);
  const OrvFontTable* table = nullptr;
  // The function table is available even now, as it is the way a caller reaches the start function
  // in the first place.
  EXPECT_EQ(FontLoad(&table), 0);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->init, &ZL_Font_Kbd_Init);
  EXPECT_EQ(table->isVirtualKeyDown, &ZLIsVirtualKeyDown);
}

}  // namespace
