// The display record stream: records the display host of tools/testhost
// encodes, decoded into the screen image and compared with references the
// test computes; hostile records draw what fits; the inflate helper against
// streams python3's zlib makes.

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <fstream>
#include <functional>
#include <tuple>
#include <memory>

#include "lgp_records.h"
#include "support/pki.h"
#include "support/temp_dir.h"
#include "udp/display/qh_exception.h"
#include "udp/display/records.h"

using namespace QHCKernel;
namespace lgp = testhost::lgp;
using lgp::Bytes;
using lgp::Geometry;
using lgp::RgbImage;

namespace {

// Records what the decoder passes on: one line of text for each cursor call or acknowledgement,
// and a copy of each presented image. Tests compare these lists after feeding records.
struct Connection : QHConnectionOps {
  uint32_t w, h, power;
  std::vector<std::vector<uint32_t>> frames;
  std::vector<std::string> calls;
  // Holds the shape of the latest cursorCreate only, as each call overwrites it.
  Bytes cursorData;
  Connection(uint32_t width, uint32_t height, uint32_t p) : w(width), h(height), power(p) {}
  uint32_t screenWidth() const override { return w; }
  uint32_t screenHeight() const override { return h; }
  uint32_t screenPower() const override { return power; }
  int cursorCreate(uint8_t id, bool format, uint16_t v1, uint16_t, uint16_t, uint16_t, uint32_t length,
                   const uint8_t* data) override {
    calls.push_back("create " + std::to_string(id) + " " + std::to_string(format) + " " + std::to_string(v1));
    cursorData.assign(data, data + length);
    return 1;
  }
  int cursorSetPos(uint8_t, uint16_t x, uint16_t y) override {
    calls.push_back("pos " + std::to_string(x) + "," + std::to_string(y));
    return 1;
  }
  int cursorSelect(uint8_t id) override {
    calls.push_back("select " + std::to_string(id));
    return 1;
  }
  int cursorDisplay(int, bool visible) override {
    calls.push_back("display " + std::to_string(visible));
    return 1;
  }
  int backChannelAck(uint8_t kind, uint32_t value) override {
    calls.push_back("ack " + std::to_string(kind) + " " + std::to_string(value));
    return 1;
  }
  void present(QHRenderContext* image) override {
    // A present without an image adds no frame, so frames.back() is always a real picture.
    if (!image) return;
    // Copies stride times height words, because the decoder goes on drawing into the same image.
    // The references are width times height, so a stride wider than the screen would show up as a
    // size mismatch.
    frames.emplace_back(image->pixels(), image->pixels() + size_t(image->stride()) * image->height());
  }
  void firstFrameRendered() override {}
};

// A decoder as the connection holds it: parser, top node, screen image.
struct Decoder {
  // The order of these three members matters: parser is built on the address of connection and top
  // on that of parser, and members are constructed in the order they are declared.
  Connection connection;
  QHParser parser{&connection};
  QHTopNode top{&parser};
  Decoder(uint32_t w, uint32_t h, uint32_t power) : connection(w, h, power) {
    parser.ensureImageBuffer(w, h);
    // The top node is a square with a side of 2^power, which may reach past the screen: power 6
    // gives 64 x 64 over a 64 x 48 screen. The clamp keeps a power such as 40 from shifting a
    // 32-bit value too far, which is undefined.
    top.reset(rect{0, 0, 1u << std::min(power, kMaxPower), 1u << std::min(power, kMaxPower)});
  }
  // Returns what processRecord returns: 1 for a record that was handled or skipped, 0 for one that
  // was refused.
  int feed(const Bytes& record) {
    ByteBufferReader reader(record.data(), uint32_t(record.size()));
    return processRecord(reader, top, parser);
  }
  // Feeds records, then a pulse of a later frame; the frame it presented.
  std::vector<uint32_t> frame(const std::vector<Bytes>& records, uint8_t nextPulse) {
    for (const Bytes& r : records) EXPECT_EQ(feed(r), 1);
    // A picture is presented when a record with a new pulse arrives, so nextPulse must differ from
    // the pulse of the records: those of pulse 1 are closed by 2.
    feed(lgp::PulseRecord(nextPulse));
    // The first record of a frame can itself cause a present of the older picture, so the last
    // entry is the one wanted. With no frame at all the result is empty, which differing() reports
    // as a mismatch.
    return connection.frames.empty() ? std::vector<uint32_t>{} : connection.frames.back();
  }
};

// The colours vary with both column and row, so pixels put in the wrong place change the picture.
// At x 1, y 2 they are red 1 * 5 + 2 = 7, green 6 and blue 1 ^ 14 = 15.
RgbImage desktop(uint32_t w, uint32_t h) {
  RgbImage img{w, h, {}};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      img.rgb.push_back(uint8_t(x * 5 + y));
      img.rgb.push_back(uint8_t(y * 3));
      img.rgb.push_back(uint8_t(x ^ (y * 7)));
    }
  return img;
}

// Packs red, green and blue as 0x00RRGGBB; the top byte stays 0, unlike the 0xFF of the black
// screen.
uint32_t word(const uint8_t* rgb) { return uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2]; }

// The reference screen: black, then pixels placed as words.
struct Reference {
  uint32_t w, h;
  std::vector<uint32_t> px;
  Reference(uint32_t width, uint32_t height) : w(width), h(height), px(size_t(width) * height, 0xFF000000u) {}
  void place(const RgbImage& img, uint32_t x, uint32_t y, uint32_t alpha = 0) {
    // Clips at the right and bottom edges, so a case may place an image that reaches past the
    // screen and still get the expected picture.
    for (uint32_t r = 0; r < img.height && y + r < h; ++r)
      for (uint32_t c = 0; c < img.width && x + c < w; ++c)
        px[(y + r) * w + x + c] = alpha | word(&img.rgb[(r * img.width + c) * 3]);
  }
};

RgbImage tjDecode(const Bytes& jpeg) {
  tjhandle t = tjInitDecompress();
  int w, h, s, c;
  tjDecompressHeader3(t, jpeg.data(), jpeg.size(), &w, &h, &s, &c);
  RgbImage out{uint32_t(w), uint32_t(h), Bytes(size_t(w) * h * 3)};
  // The accurate DCT matters: the frames are compared for exact equality, and a faster transform
  // may round some pixels differently.
  tjDecompress2(t, jpeg.data(), jpeg.size(), out.rgb.data(), w, w * 3, h, TJPF_RGB, TJFLAG_ACCURATEDCT);
  tjDestroy(t);
  return out;
}

// Counts pixels that differ under the mask. The default mask leaves out the top byte, since placed
// reference pixels carry 0 there. Pictures of different size give SIZE_MAX, so a missing frame
// can't pass as equal.
size_t differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, uint32_t mask = 0x00FFFFFF) {
  if (a.size() != b.size()) return SIZE_MAX;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += (a[i] & mask) != (b[i] & mask);
  return n;
}

TEST(QhStream, EachImageTypeGivesTheReferenceFrame) {
  const uint32_t W = 64, H = 48;
  RgbImage img = desktop(W, H);
  // 32 x 16 is two whole 16 x 16 blocks of 4:2:0 sampling, so no padding from partial blocks
  // enters the comparison.
  Bytes jpeg = lgp::EncodeJpeg(img.crop(8, 8, 32, 16), lgp::Sampling::k420, 80);
  Bytes cut = lgp::CutJpegHeader(jpeg);
  // An empty result would leave the JPG_T case with no image data to test.
  ASSERT_FALSE(cut.empty());
  struct Case {
    const char* name;
    std::vector<Bytes> records;
    std::function<void(Reference&)> expect;
  };
  std::vector<Case> cases;
  cases.push_back({"JPG", {lgp::JpgRecord(1, {8, 8, 32, 16}, jpeg)},
                   [&](Reference& r) { r.place(tjDecode(jpeg), 8, 8); }});
  // The record carries the JPEG without its header, while the reference decodes the whole one: the
  // decoder has to put back an equivalent header.
  cases.push_back({"JPG_T", {lgp::JpgTRecord(1, {8, 8, 32, 16}, cut)},
                   [&](Reference& r) { r.place(tjDecode(jpeg), 8, 8); }});
  cases.push_back({"ZRaw", {lgp::ZRawRecord(1, {3, 5, 20, 10}, img.crop(3, 5, 20, 10))},
                   [&](Reference& r) { r.place(img.crop(3, 5, 20, 10), 3, 5); }});
  cases.push_back({"Scat",
                   {lgp::TilesRecord(1, img, {{0, 0, 1}, {10, 4, 2}, {40, 16, 3}, {48, 32, 4}, {62, 46, 3}})},
                   [&](Reference& r) {
                     // The third number of a tile is the power of its side: 1 gives 2 x 2 and 4
                     // gives 16 x 16. The last tile, 8 x 8 at (62, 46), has just 2 x 2 pixels left
                     // on a 64 x 48 screen.
                     r.place(img.crop(0, 0, 2, 2), 0, 0);
                     r.place(img.crop(10, 4, 4, 4), 10, 4);
                     r.place(img.crop(40, 16, 8, 8), 40, 16);
                     r.place(img.crop(48, 32, 16, 16), 48, 32);
                     r.place(img.crop(62, 46, 2, 2), 62, 46);
                   }});
  cases.push_back({"LGP1", {lgp::FillRecord(1, {30, 20, 9, 7}, 0x12, 0x34, 0x56)}, [&](Reference& r) {
                     RgbImage fill{9, 7, {}};
                     // 9 x 7 gives the 63 pixels of the fill.
                     for (int i = 0; i < 63; ++i) fill.rgb.insert(fill.rgb.end(), {0x12, 0x34, 0x56});
                     r.place(fill, 30, 20);
                   }});
  cases.push_back({"Raw, LGP2 and EMPTY draw nothing",
                   {lgp::ImageRecord(1, {0, 0, 8, 8}, 5, {1, 2, 3}), lgp::ImageRecord(1, {0, 0, 8, 8}, 6, {1, 2, 3}),
                    lgp::PulseRecord(1)},
                   [](Reference&) {}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new decoder for each case starts from a black screen, as the reference does, so nothing
    // drawn by an earlier case remains.
    Decoder d(W, H, 6);
    std::vector<uint32_t> got = d.frame(c.records, 2);
    Reference ref(W, H);
    c.expect(ref);
    EXPECT_EQ(differing(got, ref.px), 0u);
  }
}

// Scrolls: compatibility (kind 0), sliced (2) with its strip rows sent or
// filled in, interlaced (3) whose slices are drawn at the frame's close.
TEST(QhStream, TauScrollsAndFillsTheUncoveredStrip) {
  const uint32_t W = 32, H = 24;
  RgbImage img = desktop(W, H), next = desktop(W, H + 8);
  // Changes the bytes of next, so a strip row that was really drawn can be told from scrolled or
  // old pixels of img.
  for (uint8_t& b : next.rgb) b = uint8_t(b * 3 + 1);
  auto base = [&]() { return lgp::ZRawRecord(1, {0, 0, uint16_t(W), uint16_t(H)}, img); };
  // Covers columns 4 to 23 and rows 2 to 17, away from the screen edges, so a scroll that touches
  // pixels outside the area shows as a difference.
  Geometry area{4, 2, 20, 16};
  auto scrolledUp = [&](uint32_t tau) {
    Reference r(W, H);
    r.place(img, 0, 0);
    // Goes from the top down, so each source row is read before it is overwritten. With tau 3,
    // rows 2 to 14 take rows 5 to 17, and rows 15 to 17 keep their old pixels.
    for (uint32_t y = area.y; y + tau < uint32_t(area.y + area.h); ++y)
      for (uint32_t x = area.x; x < uint32_t(area.x + area.w); ++x) r.px[y * W + x] = r.px[(y + tau) * W + x];
    return r;
  };
  // A strip row of the sliced scroll: one row of ZRaw at (area.x, row).
  auto sliceBody = [&](uint32_t row) {
    Bytes rec = lgp::ZRawRecord(2, {area.x, uint16_t(row), area.w, 1}, next.crop(area.x, row, area.w, 1));
    // Drops the two length bytes and the channel byte; the tau record has its own, and the slice
    // body starts at the frame pulse.
    return Bytes(rec.begin() + 3, rec.end());
  };
  // The first row the scroll uncovers: 2 + 16 - 3 = 15.
  const uint32_t tau = 3, strip = area.y + area.h - tau;

  {
    SCOPED_TRACE("compatibility, up and down");
    Decoder d(W, H, 5);
    d.frame({base()}, 2);
    // The tau record has pulse 2, like the pulse that closed the base frame, and so belongs to the
    // frame that pulse 3 presents. No strip is sent, so the uncovered rows keep their old pixels.
    auto got = d.frame({lgp::TauRecord(2, 0, area, 5, 0)}, 3);
    EXPECT_EQ(differing(got, scrolledUp(5).px), 0u);
    // Uses a second decoder, since the first one's screen has already been scrolled.
    Decoder down(W, H, 5);
    down.frame({base()}, 2);
    got = down.frame({lgp::TauRecord(2, 0, area, 5, 1)}, 3);
    Reference r(W, H);
    r.place(img, 0, 0);
    // Goes from the bottom up, because a downward scroll reads rows above the one it writes. The
    // unsigned y stops at 7 and never gets near a wrap below 0.
    for (uint32_t y = area.y + area.h - 1; y >= uint32_t(area.y + 5); --y)
      for (uint32_t x = area.x; x < uint32_t(area.x + area.w); ++x) r.px[y * W + x] = r.px[(y - 5) * W + x];
    EXPECT_EQ(differing(got, r.px), 0u);
  }
  {
    SCOPED_TRACE("sliced, every strip row sent");
    Decoder d(W, H, 5);
    d.frame({base()}, 2);
    std::vector<Bytes> recs;
    // Slice k carries the strip row 15 + k, so the three slices fill rows 15 to 17.
    for (uint8_t k = 0; k < tau; ++k) recs.push_back(lgp::TauRecord(2, 2, area, tau, 0, 7, 0, k, sliceBody(strip + k)));
    auto got = d.frame(recs, 3);
    Reference r = scrolledUp(tau);
    for (uint32_t k = 0; k < tau; ++k) r.place(next.crop(area.x, strip + k, area.w, 1), area.x, strip + k);
    EXPECT_EQ(differing(got, r.px), 0u);
  }
  {
    SCOPED_TRACE("sliced, the middle strip row missing: the mean of its neighbours");
    Decoder d(W, H, 5);
    d.frame({base()}, 2);
    auto got = d.frame({lgp::TauRecord(2, 2, area, tau, 0, 7, 0, 0, sliceBody(strip)),
                        lgp::TauRecord(2, 2, area, tau, 0, 7, 0, 2, sliceBody(strip + 2))},
                       3);
    Reference r = scrolledUp(tau);
    // Both neighbours must be in place before the loop below, which reads them to work out row 16.
    r.place(next.crop(area.x, strip, area.w, 1), area.x, strip);
    r.place(next.crop(area.x, strip + 2, area.w, 1), area.x, strip + 2);
    for (uint32_t x = area.x; x < uint32_t(area.x + area.w); ++x) {
      uint32_t a = r.px[strip * W + x], b = r.px[(strip + 2) * W + x];
      // Takes the mean of all channels at once, rounded down: the shared bits plus half of the
      // differing ones. For 0x10 and 0x15 that is 0x10 + (0x05 >> 1) = 0x12. The mask removes bits
      // that the shift moves from red into green and from green into blue.
      r.px[(strip + 1) * W + x] = (a & b) + (uint32_t(int32_t(a ^ b) >> 1) & 0xFFFF7F7Fu);
    }
    EXPECT_EQ(differing(got, r.px), 0u);
  }
  {
    SCOPED_TRACE("interlaced");
    Decoder d(W, H, 5);
    d.frame({base()}, 2);
    auto got = d.frame({lgp::TauRecord(2, 3, area, tau, 0, 9, 0, 0, sliceBody(strip)),
                        lgp::TauRecord(2, 3, area, tau, 0, 9, 0, 1, sliceBody(strip + 1)),
                        lgp::TauRecord(2, 3, area, tau, 0, 9, 0, 2, sliceBody(strip + 2))},
                       3);
    // The picture must equal that of the sliced scroll with all rows sent; the two kinds differ in
    // when they draw, not in the result.
    Reference r = scrolledUp(tau);
    for (uint32_t k = 0; k < tau; ++k) r.place(next.crop(area.x, strip + k, area.w, 1), area.x, strip + k);
    EXPECT_EQ(differing(got, r.px), 0u);
  }
}

TEST(QhStream, CursorAndMuxRecordsReachTheConnection) {
  Decoder d(16, 16, 4);
  Bytes shape(32 * 32 * 4);
  for (size_t i = 0; i < shape.size(); ++i) shape[i] = uint8_t(i * 13);
  for (const Bytes& r : {lgp::CursorCreate(3, shape, true), lgp::CursorCreate(4, {1, 2, 3}, false),
                         lgp::CursorSelect(3), lgp::CursorSetPos(300, 200), lgp::CursorDisplay(true),
                         lgp::MuxRecord(2, 0x1234), lgp::MuxRecord(5, 7)})
    EXPECT_EQ(d.feed(r), 1);
  // The calls must arrive in record order. The position 300,200 lies outside the 16 x 16 screen
  // and is passed on unclamped, and 4660 is 0x1234 in decimal.
  EXPECT_EQ(d.connection.calls,
            (std::vector<std::string>{"create 3 1 32", "create 4 1 32", "select 3", "pos 300,200", "display 1",
                                      "ack 2 4660", "ack 5 7"}));
  // The second create came without compression, so its three bytes arrive as they were sent.
  EXPECT_EQ(d.connection.cursorData, (Bytes{1, 2, 3}));
  // The compressed one inflated to the shape.
  Decoder e(16, 16, 4);
  // Feeds the compressed cursor alone, because the create that followed it above has replaced its
  // data.
  e.feed(lgp::CursorCreate(3, shape, true));
  EXPECT_EQ(e.connection.cursorData, shape);
}

// What a hostile host sends: each draws what lies on the screen, never
// past it, and the process lives.
TEST(QhStream, HostileRecordsDrawWhatFits) {
  // The screen is smaller than the 64 x 64 top node of power 6, so a rectangle can lie inside the
  // node and still be off the screen.
  const uint32_t W = 40, H = 30;
  RgbImage img = desktop(W, H);
  {
    SCOPED_TRACE("a tau rect of 65535 rows and columns");
    Decoder d(W, H, 6);
    d.frame({lgp::ZRawRecord(1, {0, 0, uint16_t(W), uint16_t(H)}, img)}, 2);
    auto got = d.frame({lgp::TauRecord(2, 0, {0, 0, 4095, 65535}, 65000, 0),
                        lgp::TauRecord(2, 2, {0, 0, 4095, 65535}, 2, 0, 1, 0, 0, {2})},
                       3);
    // Asks just that a frame was still presented after both scrolls; its pixels are not compared.
    EXPECT_FALSE(got.empty());
  }
  {
    SCOPED_TRACE("a fill of 4095 x 65535 from x 30");
    Decoder d(W, H, 6);
    auto got = d.frame({lgp::FillRecord(1, {30, 20, 65535, 65535}, 1, 2, 3)}, 2);
    Reference r(W, H);
    // Of the huge fill, columns 30 to 39 and rows 20 to 29 are on the screen, 100 pixels in all.
    for (uint32_t y = 20; y < H; ++y)
      for (uint32_t x = 30; x < W; ++x) r.px[y * W + x] = 0xFF010203u;
    // Compares the top byte too: a fill writes whole words with 0xFF there.
    EXPECT_EQ(differing(got, r.px, 0xFFFFFFFF), 0u);
  }
  {
    SCOPED_TRACE("raw pixels past the right edge");
    Decoder d(W, H, 6);
    RgbImage wide = desktop(50, 4);
    // Columns 20 to 39 show the first 20 pixels of each row. The decoder must still step 50 source
    // pixels per row, or the rows after the first would be shifted.
    auto got = d.frame({lgp::ZRawRecord(1, {20, 3, 50, 4}, wide)}, 2);
    Reference r(W, H);
    r.place(wide, 20, 3);
    EXPECT_EQ(differing(got, r.px), 0u);
  }
  {
    SCOPED_TRACE("short pixels: a rect of 20 x 10 carrying 3 rows");
    Decoder d(W, H, 6);
    // The data ends after 60 pixels, so rows 2 to 4 are drawn and rows 5 to 11 stay black.
    auto got = d.frame({lgp::ZRawRecord(1, {2, 2, 20, 10}, img.crop(2, 2, 20, 3))}, 2);
    Reference r(W, H);
    r.place(img.crop(2, 2, 20, 3), 2, 2);
    EXPECT_EQ(differing(got, r.px), 0u);
  }
  {
    SCOPED_TRACE("power 40 with tiles");
    Decoder d(W, H, 40);
    auto got = d.frame({lgp::TilesRecord(1, img, {{4, 4, 2}, {36, 26, 4}})}, 2);
    Reference r(W, H);
    r.place(img.crop(4, 4, 4, 4), 4, 4);
    // From (36, 26) a 16 x 16 tile has 4 x 4 pixels left on the 40 x 30 screen.
    r.place(img.crop(36, 26, 4, 4), 36, 26);
    EXPECT_EQ(differing(got, r.px), 0u);
  }
  {
    SCOPED_TRACE("a JPEG header claiming 60000 x 60000");
    Decoder d(W, H, 6);
    Bytes jpeg = lgp::EncodeJpeg(img.crop(0, 0, 16, 16), lgp::Sampling::k444, 80);
    auto got = d.frame({lgp::ImageRecord(1, {0, 0, 16, 16}, 0, [&] {
                          Bytes j = jpeg;
                          // Starts after the two bytes that open a JPEG, and the bound keeps the
                          // writes up to i + 8 inside the buffer.
                          for (size_t i = 2; i + 9 < j.size(); ++i)
                            if (j[i] == 0xFF && j[i + 1] == 0xC0) {
                              // After the marker come two length bytes and one precision byte,
                              // then the height at i + 5 and the width at i + 7, high byte first:
                              // 0xEA60 is 60000.
                              j[i + 5] = j[i + 7] = 0xEA;
                              j[i + 6] = j[i + 8] = 0x60;
                              break;
                            }
                          return j;
                        }())},
                       2);
    // The record counts as handled, as frame() expects, but nothing of it is drawn.
    EXPECT_EQ(differing(got, Reference(W, H).px), 0u);
  }
}

TEST(QhRecords, FactoryChannelsAndRecordTexts) {
  Decoder d(64, 64, 6);
  struct Case {
    Bytes record;
    int handled;
  };
  // Each record starts with its length in two bytes, then its channel: {0, 4, 3, 9} is four bytes
  // long on channel 3. Content that is unknown but well formed is mostly skipped with 1; bad image
  // types and short records give 0.
  const Case cases[] = {
      {{0, 4, 3, 9}, 1},                       // channel 3: nothing
      {{0, 4, 4, 9}, 1},                       // channel 4: nothing
      {{0, 4, 7, 9}, 1},                       // unknown channel: logged, skipped
      {{0, 5, 6, 9, 0}, 1},                    // cursor sub-type 9
      {{0, 7, 0, 1, 0, 12, 7}, 0},             // image type 7 ("FrameEnd") refused
      {{0, 7, 0, 1, 0, 12, 200}, 0},           // and any other above 6
      {{0, 2}, 0},                             // shorter than its header
      {{0, 9, 1, 1, 0, 0, 0, 0, 0}, 0},        // a tau cut short
      {{0, 10, 6, 1, 1, 0, 1, 0, 2, 0}, 0},    // a cursor create cut short
  };
  // All cases go to one decoder, so a refused record must leave it fit for the next.
  for (const Case& c : cases) EXPECT_EQ(d.feed(c.record), c.handled) << testing::PrintToString(c.record);

  // Four bytes: EMPTY, and still a frame pulse.
  Bytes empty = lgp::PulseRecord(9);
  ByteBufferReader reader(empty.data(), uint32_t(empty.size()));
  // Takes the record straight from the factory instead of through feed(), so the decoded fields
  // can be looked at. The caller owns the object.
  std::unique_ptr<QHData> r(factoryCreateQHData(reader, d.top));
  r->read(reader, d.top);
  auto* image = dynamic_cast<QHDataImage2*>(r.get());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->imageType, uint32_t(kEMPTY));
  EXPECT_EQ(image->framePulse, 9u);
  EXPECT_EQ(image->typeName(), "EMPTY");

  // Quad paths: below 16 is the top node; 0x1C one step to quadrant 3;
  // 0x32 0xC0 three steps, quadrants 0, 2, 3.
  for (auto [geo, depth, x, y] : {std::tuple{Bytes{0x05}, 0u, 0u, 0u}, std::tuple{Bytes{0x1C}, 1u, 32u, 32u},
                                  std::tuple{Bytes{0x32, 0xC0}, 3u, 8u, 24u}}) {
    Bytes rec{0, 0, 0, 1, 0, 0};
    rec.insert(rec.end(), geo.begin(), geo.end());
    rec.insert(rec.end(), {4, 1, 2, 3});
    // The path has one or two bytes, so the length is filled in last; it counts the whole record,
    // its own two bytes included.
    rec[1] = uint8_t(rec.size());
    ByteBufferReader q(rec.data(), uint32_t(rec.size()));
    std::unique_ptr<QHData> rr(factoryCreateQHData(q, d.top));
    rr->read(q, d.top);
    auto* im = static_cast<QHDataImage2*>(rr.get());
    ASSERT_NE(im->node, nullptr);
    EXPECT_EQ(im->node->depth, depth) << testing::PrintToString(geo);
    // The high four bits of a path give the number of steps, and each following pair of bits a
    // quadrant. 0x32 0xC0 reads 3, then 00 10 11: from 64 x 64 to (0, 0), then (0, 16), then (8,
    // 24).
    EXPECT_EQ(uint32_t(im->rect.x0), x);
    EXPECT_EQ(uint32_t(im->rect.y0), y);
  }

  // Mux: eight bytes are examined, seven are not; a fifth-last byte not 0 leaves 0.
  for (auto [rec, value] : {std::pair{Bytes{0, 8, 2, 0, 2, 0x12, 0x34, 0}, 0x1234u},
                            std::pair{Bytes{0, 7, 2, 2, 0x12, 0x34, 0}, 0u},
                            std::pair{Bytes{0, 8, 2, 1, 2, 0x12, 0x34, 0}, 0u}}) {
    ByteBufferReader m(rec.data(), uint32_t(rec.size()));
    std::unique_ptr<QHData> mux(factoryCreateQHData(m, d.top));
    mux->read(m, d.top);
    EXPECT_EQ(static_cast<QHDataMux*>(mux.get())->value, value);
    // The type name is right-aligned to ten characters, with a space after it.
    EXPECT_EQ(mux->toString().substr(0, 11), "       MUX ");
  }
}

// zlib streams from python3: complete, cut, unterminated (sync-flushed, no
// end), and sizes below, at and above what they hold.
TEST(QhRecords, InflateAgainstPythonZlibStreams) {
  testsupport::TempDir dir;
  std::string script =
      "import zlib,sys\n"
      "d=bytes((i*7)%251 for i in range(3000))\n"
      "open(sys.argv[1]+'/full','wb').write(zlib.compress(d))\n"
      "open(sys.argv[1]+'/cut','wb').write(zlib.compress(d)[:-9])\n"
      "c=zlib.compressobj(); open(sys.argv[1]+'/open','wb').write(c.compress(d)+c.flush(zlib.Z_SYNC_FLUSH))\n";
  // The unnamed stream is closed at the end of this statement, so the script is complete on disk
  // before python3 reads it.
  std::ofstream(dir.path() / "make.py") << script;
  ASSERT_EQ(testsupport::runCommand("python3 " + (dir.path() / "make.py").string() + " " + dir.path().string()), 0);
  auto load = [&](const char* name) {
    std::ifstream f(dir.path() / name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), {});
  };
  struct Case {
    const char* file;
    uint32_t size;
    bool ok;
    uint32_t produced;
  };
  // The size is the room for the output. 4000 is lowered to the 3000 bytes produced, and 2999 is
  // too small and throws. The unterminated stream throws even with room for 5000, as its end never
  // comes.
  const Case cases[] = {{"full", 3000, true, 3000},  {"full", 4000, true, 3000}, {"full", 2999, false, 0},
                        {"cut", 3000, false, 0},     {"open", 3000, false, 0},   {"open", 5000, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.file << " " << c.size);
    Bytes z = load(c.file);
    // A copy, because inflatePayload changes the size it is given.
    uint32_t size = c.size;
    if (!c.ok) {
      EXPECT_THROW(inflatePayload(z.data(), uint32_t(z.size()), size), QHException);
      continue;
    }
    uint8_t* out = inflatePayload(z.data(), uint32_t(z.size()), size);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(size, c.produced);
    for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(out[i], uint8_t((i * 7) % 251)) << i;
    // The buffer belongs to the caller and is released with free, not delete.
    std::free(out);
  }
  uint32_t zero = 0;
  // Empty input with size 0 is no error: it gives null and does not throw.
  EXPECT_EQ(inflatePayload(nullptr, 0, zero), nullptr);
}

TEST(QhRecords, InterpolationAndTauHeights) {
  ScreenImage s(2, 16);
  // Row r holds 10 * r in blue, so the mean of two rows that enclose one other row equals the
  // value that row had.
  for (uint32_t r = 0; r < 16; ++r) std::fill_n(s.words() + r * 2, 2, 0xFF000000u | (r * 10));
  std::vector<uint32_t> before(s.pixels(), s.pixels() + 32);
  s.words()[11 * 2] = 0xFF000000u;
  // Rebuilds row 11 from rows 10 and 12: (100 + 120) / 2 = 110. That restores the cleared first
  // column and leaves the second at the value it had.
  interpolateRows(s, 10, 12, 0, 2);
  EXPECT_EQ(s.at(0, 11), 0xFF000000u | 110u);
  EXPECT_EQ(s.at(1, 11), 0xFF000000u | 110u);
  std::vector<uint32_t> now(s.pixels(), s.pixels() + 32);
  // Rows 10 and 11 are neighbours with nothing between them, so the image must not change.
  interpolateRows(s, 10, 11, 0, 2);
  interpolateRows(s, 10, 16, 0, 2);  // past the image: logged, nothing changes
  EXPECT_EQ(std::vector<uint32_t>(s.pixels(), s.pixels() + 32), now);

  // A sliced tau whose height equals its tau changes only the tau area.
  Decoder d(32, 32, 5);
  d.frame({lgp::FillRecord(1, {0, 0, 32, 32}, 9, 9, 9)}, 2);
  // With tau equal to the height of 4, no row is left to move. The body {2} is a pulse without an
  // image, so no strip row is drawn and the screen keeps its one colour.
  auto got = d.frame({lgp::TauRecord(2, 2, {1, 2, 10, 4}, 4, 0, 3, 0, 0, {2})}, 3);
  EXPECT_EQ(differing(got, std::vector<uint32_t>(32 * 32, 0xFF090909u), 0xFFFFFFFF), 0u);
  EXPECT_EQ(d.parser.tauArea[0], 1u);
  EXPECT_EQ(d.parser.tauArea[2], 10u);
  EXPECT_EQ(d.parser.tauArea[3], 4u);
}

}  // namespace
