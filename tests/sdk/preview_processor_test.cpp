// The window preview processor: run-length code, bitmap checks and
// conversion, difference previews, reassembly driven by the seamless
// channel's preview packets, icons.
#include <gtest/gtest.h>

#include <optional>

#include "channels/twi/twi.h"
#include "channels/twi/twi_screen.h"
#include "sdk/screen/preview_processor.h"
#include "sdk/seamless_callouts.h"
#include "seamless_support.h"
#include "twi_host.h"

namespace {

using namespace seamless_test;

// What the expansion must give: each record's bytes that exist, count + 1 times.
Bytes expandByHand(const Bytes& coded) {
  Bytes out;
  for (size_t i = 0; i < coded.size(); i += 5)
    for (int k = 0; k <= coded[i]; ++k)
      for (size_t j = i + 1; j < i + 5 && j < coded.size(); ++j) out.push_back(coded[j]);
  return out;
}

TEST(PreviewProcessor, RunLengthRecordsExpandAndAShortLastRecordWritesWhatItHas) {
  Bytes big;
  for (int i = 0; i < 400; ++i) big.insert(big.end(), {uint8_t(i * 7), uint8_t(i), 2, 3, uint8_t(i >> 3)});
  struct Case {
    const char* what;
    Bytes coded;
    size_t expectedSize;
  } cases[] = {
      {"count 0: once", {0, 1, 2, 3, 4}, 4},
      {"count 255: 256 times", {255, 9, 8, 7, 6}, 1024},
      {"two records", {1, 1, 2, 3, 4, 0, 5, 6, 7, 8}, 12},
      {"a last record of two pixel bytes, three times", {0, 1, 2, 3, 4, 2, 5, 6}, 4 + 6},
      {"a lone count writes nothing", {7}, 0},
      {"nothing", {}, 0},
      {"many records (past one growth step)", big, expandByHand(big).size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes out;
    ASSERT_TRUE(PreviewProcessor::DecompressRLEWindow(c.coded, &out));
    EXPECT_EQ(out.size(), c.expectedSize);
    EXPECT_EQ(out, expandByHand(c.coded));
  }
}

TEST(PreviewProcessor, AFullPreviewFlipsRowsSwapsRedAndBlueAndIsOpaque) {
  PreviewProcessor p;
  // Source rows bottom-up: row 0 (1,2,3,4), row 1 (5,6,7,8).
  Bytes decoded = bitmap(1, 2, {1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_EQ(decoded.size(), 60u);
  std::optional<platform::Image> image = p.createPreviewBitmap(&decoded, nullptr, nullptr);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 1);
  EXPECT_EQ(image->height, 2);
  EXPECT_EQ(image->rgba, (Bytes{7, 6, 5, 255, 3, 2, 1, 255}));
}

// Full and difference previews of every width from 1 to 41 pixels (the
// vector loops' 4- and 8-pixel steps and their tails), against the
// conversion done byte by byte: rows flipped, red and blue swapped, colour
// XOR the reference, alpha 255; the entry keeps the result as reference.
TEST(PreviewProcessor, FullAndDifferencePreviewsOfEveryWidthMatchTheByteByByteConversion) {
  auto byHand = [](const Bytes& decoded, uint32_t w, uint32_t h, const Bytes* ref) {
    Bytes out(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t* s = decoded.data() + 52 + (size_t(y) * w + x) * 4;
        const size_t at = (size_t(h - 1 - y) * w + x) * 4;
        out[at] = s[2] ^ (ref ? (*ref)[at] : 0);
        out[at + 1] = s[1] ^ (ref ? (*ref)[at + 1] : 0);
        out[at + 2] = s[0] ^ (ref ? (*ref)[at + 2] : 0);
        out[at + 3] = 255;
      }
    return out;
  };
  for (uint32_t w = 1; w <= 41; ++w) {
    SCOPED_TRACE(w);
    const uint32_t h = 1 + w % 3;
    PreviewProcessor p;
    MobilityPreviewData entry;
    Bytes full = countingBitmap(w, h, uint8_t(w)), diff = countingBitmap(w, h, uint8_t(w * 7 + 3));
    std::optional<platform::Image> first = p.createPreviewBitmap(&full, nullptr, &entry);
    ASSERT_TRUE(first);
    Bytes expected = byHand(full, w, h, nullptr);
    EXPECT_EQ(first->rgba, expected);
    EXPECT_EQ(entry.currentPreviewData, expected);
    // Applied to the entry's own reference (as the processor does) and to a
    // separate copy of it: the same picture.
    Bytes reference = entry.currentPreviewData;
    std::optional<platform::Image> apart = p.createPreviewBitmap(&reference, &diff, &entry);
    entry.currentPreviewData = reference;
    std::optional<platform::Image> inPlace = p.createPreviewBitmap(&entry.currentPreviewData, &diff, &entry);
    ASSERT_TRUE(apart && inPlace);
    expected = byHand(diff, w, h, &reference);
    EXPECT_EQ(apart->rgba, expected);
    EXPECT_EQ(inPlace->rgba, expected);
    EXPECT_EQ(entry.currentPreviewData, expected);
    EXPECT_EQ(inPlace->width, int(w));
    EXPECT_EQ(inPlace->height, int(h));
  }
}

TEST(PreviewProcessor, BitmapsOfTheWrongSizeAreRefused) {
  Bytes header52(52, 0);
  base::storeLe32(header52.data() + 4, 1);
  base::storeLe32(header52.data() + 8, 1);
  Bytes fiftyThree = header52;
  fiftyThree.push_back(0);
  struct Case {
    const char* what;
    Bytes decoded;
  } cases[] = {
      {"52 bytes", header52},
      {"53 bytes at 1x1", fiftyThree},
      {"width 0", bitmap(0, 1, {1, 2, 3, 4})},
      {"height 0", bitmap(1, 0, {1, 2, 3, 4})},
      {"one pixel short", bitmap(2, 1, {1, 2, 3, 4})},
      // 0x40000000 × 4 × 4 wraps to 0 in 32 bits.
      {"a size that wraps in 32 bits", bitmap(0x40000000, 4, {1, 2, 3, 4})},
  };
  PreviewProcessor p;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(p.createPreviewBitmap(&c.decoded, nullptr, nullptr));
  }
}

TEST(PreviewProcessor, IconsKeepTheirAlphaWithRowsFlipped) {
  Bytes px = {1, 2, 3, 40, 5, 6, 7, 80};
  std::optional<platform::Image> icon = PreviewProcessor::decodeIconBitmap(px.data(), 1, 2);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->rgba, (Bytes{7, 6, 5, 80, 3, 2, 1, 40}));
  EXPECT_FALSE(PreviewProcessor::decodeIconBitmap(px.data(), 0, 2));
}

// The channel, the callouts and the processor of a real session screen.
class PreviewProcessorChannel : public SeamlessTest {
 protected:
  void SetUp() override {
    SeamlessTest::SetUp();
    Twi_setScreen(&Seamless_callouts());
    process(7);
    record = window(7, kWindow);
    ASSERT_TRUE(record);
  }
  void TearDown() override {
    Twi_setScreen(nullptr);
    SeamlessTest::TearDown();
  }
  void packet(const Bytes& p) { TWIUpdatePreview(nullptr, p.data(), uint16_t(p.size())); }
  // The coded bitmap in pieces of `piece` bytes (one packet when it fits).
  void send(const Bytes& decoded, size_t piece, bool difference = false) {
    for (const Bytes& p : testhost::twi::previewPackets(kWindow, testhost::twi::rleEncode(decoded), piece, difference))
      packet(p);
    drainPreviews();
  }
  Bytes shown() {
    auto image = record->previewImage();
    return image ? image->rgba : Bytes{};
  }
  // What the processor makes of a decoded bitmap on its own.
  static Bytes converted(const Bytes& decoded) {
    PreviewProcessor p;
    return p.createPreviewBitmap(&decoded, nullptr, nullptr)->rgba;
  }
  size_t flagZeroRequests() const {
    size_t n = 0;
    for (auto& [id, on] : previews) n += id == kWindow && on == 0;
    return n;
  }
  static constexpr uint32_t kWindow = 0x30001;
  AppWindowInfoPtr record;
};

TEST_F(PreviewProcessorChannel, PiecesReassembleARestartDiscardsAndAnOverrunEnds) {
  Bytes full = countingBitmap(4, 3, 10);
  size_t coded = testhost::twi::rleEncode(full).size();
  ASSERT_GT(coded, 30u);
  send(full, 12);
  EXPECT_EQ(shown(), converted(full));
  EXPECT_FALSE(Mac_IsPreviewBeingDefragmented(kWindow));
  ASSERT_TRUE(record->previewTimeStamp());

  // A new first piece while one is under way starts over.
  Bytes second = countingBitmap(4, 3, 99);
  auto pieces = testhost::twi::previewPackets(kWindow, testhost::twi::rleEncode(second), 12, false);
  packet(pieces[0]);
  packet(pieces[1]);
  for (const Bytes& p : pieces) packet(p);
  drainPreviews();
  EXPECT_EQ(shown(), converted(second));

  // A middle piece past the first piece's total ends the reassembly: the
  // last piece then finds none and the picture stays.
  Bytes third = countingBitmap(4, 3, 200);
  pieces = testhost::twi::previewPackets(kWindow, testhost::twi::rleEncode(third), 12, false);
  Bytes first = pieces[0];
  base::storeLe32(first.data() + 10, 13);  // total: one piece and one byte
  packet(first);
  EXPECT_TRUE(Mac_IsPreviewBeingDefragmented(kWindow));
  packet(pieces[1]);
  EXPECT_FALSE(Mac_IsPreviewBeingDefragmented(kWindow));
  for (size_t i = 2; i < pieces.size(); ++i) packet(pieces[i]);
  drainPreviews();
  EXPECT_EQ(shown(), converted(second));
}

// The host sends a new window's first preview straight after the window: its
// record, made on the main loop, may not be in when the preview is decoded.
TEST_F(PreviewProcessorChannel, APreviewThatOvertakesItsWindowsRecordIsShownOnceTheRecordIsIn) {
  struct Case {
    uint32_t id;
    size_t piece;  // 1000: one packet; 12: in pieces
  } cases[] = {{0x30002, 1000}, {0x30003, 12}};
  for (const Case& c : cases) {
    Bytes full = countingBitmap(4, 3, uint8_t(c.id));
    Mac_twiCreatePlatformWindow(c.id, 7, std::string("Sheet"), 1252, 0x10CF0000, 0, 0);
    for (const Bytes& p : testhost::twi::previewPackets(c.id, testhost::twi::rleEncode(full), c.piece, false))
      packet(p);
    drainPreviews();
    platform::MainLoop::main().runPending();
    drainPreviews();
    AppWindowInfoPtr w = screen->getAppWindowInfo(c.id);
    ASSERT_TRUE(w) << c.piece;
    ASSERT_TRUE(w->previewImage()) << c.piece;
    EXPECT_EQ(w->previewImage()->rgba, converted(full)) << c.piece;
  }
}

TEST_F(PreviewProcessorChannel, DifferencePreviewsXorColoursAndAWrongSizeEmptiesTheReference) {
  Bytes full = bitmap(1, 2, {10, 20, 30, 255, 40, 50, 60, 255});
  send(full, 8);  // in pieces: the reference picture is kept
  // The host's difference: equal bytes mean "unchanged" only when XORed.
  Bytes diff = bitmap(1, 2, {10, 0, 0xFF, 255, 1, 2, 3, 255});
  send(diff, 1000, true);
  // Converted rows: top is the second source row.
  EXPECT_EQ(shown(), (Bytes{60 ^ 3, 50 ^ 2, 40 ^ 1, 255, 30 ^ 0xFF, 20, 10 ^ 10, 255}));
  ASSERT_NE(screen->previewProcessor()->previewData(kWindow), nullptr);
  Bytes before = shown();
  // Another size: refused, the reference goes, and the refresh stops.
  send(countingBitmap(2, 2, 1), 1000, true);
  EXPECT_EQ(shown(), before);
  EXPECT_TRUE(screen->previewProcessor()->previewData(kWindow)->currentPreviewData.empty());
  EXPECT_EQ(flagZeroRequests(), 1u);
  EXPECT_FALSE(record->previewTimeStamp());
  // So the next difference finds no reference and stops it again.
  send(diff, 1000, true);
  EXPECT_EQ(shown(), before);
  EXPECT_EQ(flagZeroRequests(), 2u);
}

TEST_F(PreviewProcessorChannel, AFirstDifferenceAfterAOnePacketFullPreviewStopsTheRefresh) {
  Bytes full = countingBitmap(2, 2, 5);
  send(full, 1000);
  EXPECT_EQ(shown(), converted(full));
  EXPECT_EQ(flagZeroRequests(), 0u);
  send(countingBitmap(2, 2, 9), 1000, true);
  EXPECT_EQ(shown(), converted(full));
  EXPECT_EQ(flagZeroRequests(), 1u);
  EXPECT_FALSE(record->previewTimeStamp());
}

TEST_F(PreviewProcessorChannel, ACorruptPreviewStopsTheRefreshAndClearsTheStamp) {
  send(countingBitmap(2, 2, 5), 1000);
  ASSERT_TRUE(record->previewTimeStamp());
  // A coded length that is not a multiple of 5 decodes one pixel short.
  Bytes coded = testhost::twi::rleEncode(countingBitmap(2, 2, 5));
  coded.pop_back();
  for (const Bytes& p : testhost::twi::previewPackets(kWindow, coded, 1000, false)) packet(p);
  drainPreviews();
  EXPECT_EQ(flagZeroRequests(), 1u);
  EXPECT_FALSE(record->previewTimeStamp());
}

}  // namespace
