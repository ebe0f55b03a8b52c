// The display decoder's pixels: buffers, sources and their drawing, the
// JPEG routine against djpeg, and the node tree.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "lgp_records.h"
#include "support/pki.h"
#include "support/temp_dir.h"
#include "udp/display/image.h"
#include "udp/display/jpeg.h"
#include "udp/display/nodes.h"
#include "udp/display/qh_exception.h"
#include "udp/display/records.h"

using namespace QHCKernel;
namespace lgp = testhost::lgp;

namespace {

std::unique_ptr<QHImageSource<RGBP>> rgbpSource(std::vector<RGBP>& px, uint32_t x, uint32_t y, uint32_t w,
                                                uint32_t h, uint32_t depth, uint32_t phase) {
  return std::make_unique<QHImageSource<RGBP>>(px.data(), uint32_t(px.size()), x, y, w, h, w, false, depth, phase);
}

// Every written pixel of a 4 x 2 target: the routine, its mode, what it writes.
TEST(QhImage, EachRoutinePlacesAndConvertsRgbpPixels) {
  ScreenImage fresh(2, 2);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(fresh.pixels()[i], 0xFF000000u);

  struct Case {
    uint32_t depth, phase;
    int mode;
    std::vector<std::pair<int, int>> written;  // (column, row) that receive source pixel order
    uint32_t word;
  };
  const Case cases[] = {
      {0, 0, 0, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 1}}, 0x00102030u},
      {2, 0, 0, {{0, 0}, {2, 0}, {1, 1}, {3, 1}}, 0x00102030u},
      {2, 1, 0, {{1, 0}, {3, 0}, {0, 1}, {2, 1}}, 0x00102030u},
      {2, 0, 1, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 1}}, 0x00102030u},
      {4, 3, 0, {{1, 1}, {3, 0}}, 0x00102030u},
      {4, 0, 1, {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 0}, {3, 0}, {2, 1}, {3, 1}}, 0xFF102030u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "depth " << c.depth << " phase " << c.phase << " mode " << c.mode);
    std::vector<RGBP> px(8, RGBP{0x10, 0x20, 0x30});
    for (size_t i = 0; i < px.size(); ++i) px[i].b = uint8_t(0x30 + i);  // source order shows in blue
    auto s = rgbpSource(px, 0, 0, 4, 2, c.depth, c.phase);
    ScreenImage t(4, 2);
    s->draw(t, *s, c.mode);
    std::vector<uint32_t> expect(8, 0xFF000000u);
    // Fill modes repeat one source pixel over a cell; compare only the colour order.
    for (size_t k = 0; k < c.written.size(); ++k) {
      size_t sourceIndex = c.mode == 1 ? (c.depth == 2 ? k / 2 : k / 4) : k;
      expect[size_t(c.written[k].second) * 4 + c.written[k].first] = (c.word & 0xFFFFFF00u) | (0x30 + sourceIndex);
    }
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(t.pixels()[i], expect[i]) << "pixel " << i;
  }
}

TEST(QhImage, AveragesShiftsAndTexts) {
  ScreenImage t(1, 3);
  t.words()[0] = 0xFF000000u;
  t.words()[1] = 0xFF0202FEu;
  averageRows(t, 0, 1, 2, 0, 1);
  EXPECT_EQ(t.at(0, 2), 0xFF01017Fu);

  ScreenImage s(10, 10);
  for (uint32_t r = 0; r < 10; ++r)
    for (uint32_t c = 0; c < 10; ++c) s.words()[r * 10 + c] = r;
  shiftRegionUp(s, QHRect{0, 0, 10, 10}, 3);
  for (uint32_t r = 0; r < 10; ++r) EXPECT_EQ(s.at(4, r), r < 7 ? r + 3 : r) << r;
  shiftRegionDown(s, QHRect{0, 0, 10, 10}, 2);
  for (uint32_t r = 2; r < 10; ++r) EXPECT_EQ(s.at(4, r), r - 2 < 7 ? r + 1 : r - 2) << r;

  std::vector<RGBP> px(64 * 32);
  EXPECT_EQ(rgbpSource(px, 5, 12, 64, 32, 0, 0)->toString(), "QHImageSource x:    5 y:   12 w:   64 h:   32");
  EXPECT_EQ(rgbpSource(px, 5, 12, 64, 32, 2, 0)->toString(),
            "QHImageSource x:    5 y:   12 w:   64 h:   32 interlaceDepth: 2");
  EXPECT_EQ(s.toString(), "w: 10 h: 10");
}

// Sources past the target's right and bottom edges, and sources with fewer
// pixels than their rectangle: what fits is drawn, nothing else is touched.
TEST(QhImage, SourcesPastTheEdgesOrShortOfPixelsDrawWhatFits) {
  struct Case {
    uint32_t x, y, w, h, have, depth;
  };
  const Case cases[] = {{6, 6, 4, 4, 16, 0}, {6, 0, 40000, 2, 80000, 0}, {0, 0, 8, 8, 10, 0},
                        {6, 6, 4, 4, 8, 2},  {7, 7, 4, 4, 4, 4},         {0, 0, 8, 8, 3, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h << " have " << c.have);
    std::vector<RGBP> px(c.have, RGBP{1, 2, 3});
    for (int mode = 0; mode < 2; ++mode) {
      auto s = rgbpSource(px, c.x, c.y, c.w, c.h, c.depth, 0);
      // A target inside a larger allocation: ASan sees any write past it.
      ScreenImage t(8, 8);
      s->draw(t, *s, mode);
      uint32_t drawn = 0;
      for (uint32_t i = 0; i < 64; ++i) drawn += (t.pixels()[i] & 0xFFFFFF) == 0x010203;
      EXPECT_LE(drawn, c.depth == 0 ? c.have : c.have * 4);
      if (c.depth == 0 && c.h > 0 && c.have >= c.w) {
        EXPECT_EQ(t.at(c.x, c.y) & 0xFFFFFF, 0x010203u);
      }
    }
  }
}

// JPEGs made by cjpeg, decoded by us and by djpeg.
TEST(QhJpeg, EqualsDjpegForEverySamplingAndRestartMarkers) {
  testsupport::TempDir dir;
  lgp::RgbImage img{37, 29, {}};
  for (uint32_t y = 0; y < img.height; ++y)
    for (uint32_t x = 0; x < img.width; ++x) {
      img.rgb.push_back(uint8_t(x * 7));
      img.rgb.push_back(uint8_t(y * 9 + x));
      img.rgb.push_back(uint8_t((x ^ y) * 5));
    }
  auto ppm = dir.path() / "in.ppm";
  {
    std::ofstream f(ppm, std::ios::binary);
    f << "P6\n" << img.width << " " << img.height << "\n255\n";
    f.write(reinterpret_cast<const char*>(img.rgb.data()), std::streamsize(img.rgb.size()));
  }
  const std::pair<const char*, const char*> cases[] = {{"420", "-sample 2x2,1x1,1x1"},
                                                       {"422", "-sample 2x1,1x1,1x1"},
                                                       {"444", "-sample 1x1,1x1,1x1"},
                                                       {"grey", "-grayscale"},
                                                       {"restart", "-sample 2x2,1x1,1x1 -restart 1B"}};
  for (auto [name, options] : cases) {
    SCOPED_TRACE(name);
    auto jpg = dir.path() / (std::string(name) + ".jpg");
    auto out = dir.path() / (std::string(name) + ".ppm");
    ASSERT_EQ(testsupport::runCommand("cjpeg -quality 85 " + std::string(options) + " " + ppm.string() + " > " +
                                      jpg.string()),
              0);
    // djpeg writes grey JPEGs as PGM unless asked for colour.
    ASSERT_EQ(testsupport::runCommand("djpeg -ppm -rgb " + jpg.string() + " > " + out.string()), 0);
    std::ifstream jf(jpg, std::ios::binary);
    lgp::Bytes jpeg((std::istreambuf_iterator<char>(jf)), {});
    std::ifstream of(out, std::ios::binary);
    std::string header;
    uint32_t w, h, max;
    of >> header >> w >> h >> max;
    of.get();
    lgp::Bytes ref((std::istreambuf_iterator<char>(of)), {});
    ASSERT_EQ(ref.size(), size_t(w) * h * 3);

    int32_t length = int32_t(jpeg.size());
    uint32_t* px = jpgDecompressPixels(jpeg.data(), &length);
    ASSERT_NE(px, nullptr);
    ASSERT_EQ(length, int32_t(w * h * 4));
    size_t differ = 0;
    for (size_t i = 0; i < size_t(w) * h; ++i) {
      uint32_t word = px[i];
      differ += ((word >> 16) & 0xFF) != ref[i * 3] || ((word >> 8) & 0xFF) != ref[i * 3 + 1] ||
                (word & 0xFF) != ref[i * 3 + 2];
    }
    EXPECT_EQ(differ, 0u);
    std::free(px);

    // Cut anywhere inside the scan, or empty: refused, length untouched.
    for (size_t cut : {size_t(0), jpeg.size() / 2, jpeg.size() - 2}) {
      int32_t n = int32_t(cut);
      EXPECT_EQ(jpgDecompressPixels(jpeg.data(), &n), nullptr) << "cut at " << cut;
      EXPECT_EQ(n, int32_t(cut));
    }
  }
  lgp::RgbImage small{16, 8, lgp::Bytes(16 * 8 * 3, 90)};
  lgp::Bytes j = lgp::EncodeJpeg(small, lgp::Sampling::k420, 90);
  int32_t n = int32_t(j.size());
  uint32_t* px = jpgDecompressPixels(j.data(), &n);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(n, 512);
  std::free(px);
}

struct NullConnection : QHConnectionOps {
  uint32_t w = 1000, h = 700, power = 10;
  int first = 0, presents = 0;
  uint32_t screenWidth() const override { return w; }
  uint32_t screenHeight() const override { return h; }
  uint32_t screenPower() const override { return power; }
  int cursorCreate(uint8_t, bool, uint16_t, uint16_t, uint16_t, uint16_t, uint32_t, const uint8_t*) override {
    return 1;
  }
  int cursorSetPos(uint8_t, uint16_t, uint16_t) override { return 1; }
  int cursorSelect(uint8_t) override { return 1; }
  int cursorDisplay(int, bool) override { return 1; }
  int backChannelAck(uint8_t, uint32_t) override { return 1; }
  void present(QHRenderContext*) override { ++presents; }
  void firstFrameRendered() override { ++first; }
};

TEST(QhNodes, ResetChildrenAndRowMarks) {
  NullConnection c;
  QHParser parser(&c);
  QHTopNode top(&parser);
  top.reset(rect{0, 0, 1024, 1024});
  EXPECT_EQ(top.powerWidth, 1024u);
  EXPECT_EQ(top.w, 1000u);
  EXPECT_EQ(top.h, 700u);
  QHNode* q3 = top.child(3);
  EXPECT_EQ(q3->x, 512u);
  EXPECT_EQ(q3->y, 512u);
  EXPECT_EQ(q3->w, 488u);
  EXPECT_EQ(q3->h, 188u);
  EXPECT_EQ(q3->depth, 1u);
  EXPECT_EQ(q3->powerWidth, 512u);
  // Past the visible area: zero wide, not a huge unsigned width.
  QHNode* far = q3->child(3);
  EXPECT_EQ(far->h, 0u);
  EXPECT_EQ(q3->child(1)->child(1)->w, 104u);
  q3->markRow(600, 0);
  q3->markRow(600, 3);
  EXPECT_EQ(q3->phaseMap[600], 2u | 16u);
  EXPECT_THROW(top.child(4), QHException);

  // A power past what a screen can be is held to the largest one.
  c.power = 40;
  top.reset(rect{0, 0, 1024, 1024});
  EXPECT_EQ(top.power, kMaxPower);
}

// Pending sources at the frame close: fewer than the dimension puts the last
// one in fill mode first; the sliced gap fill copies and interpolates.
TEST(QhNodes, CompleteFrameDrawsPendingSourcesAndFillsSliceGaps) {
  NullConnection c;
  c.w = c.h = 8;
  c.power = 3;
  QHParser parser(&c);
  parser.ensureImageBuffer(8, 8);
  QHTopNode top(&parser);
  top.reset(rect{0, 0, 8, 8});
  for (int sources : {2, 4}) {
    SCOPED_TRACE(sources);
    parser.ensureImageBuffer(4, 4);
    parser.ensureImageBuffer(8, 8);
    top.interlaced = true;
    top.dimension = 4;
    std::vector<std::vector<RGBP>> pixels;
    for (int i = 0; i < sources; ++i) pixels.emplace_back(16, RGBP{uint8_t(10 * (i + 1)), 0, 0});
    for (int i = 0; i < sources; ++i)
      top.pendingSources.push_back(
          new QHImageSource<RGBP>(pixels[i].data(), 16, 0, 0, 8, 8, 8, false, 4, uint32_t(i)));
    top.completeFrame(parser);
    EXPECT_TRUE(top.pendingSources.empty());
    const ScreenImage& s = *parser.image();
    if (sources == 2) {
      // Fill mode of the later one covered everything; phase 0 of the first wrote over it.
      EXPECT_EQ(s.at(0, 0) & 0xFFFFFF, 0x0A0000u);
      EXPECT_EQ(s.at(1, 0), 0xFF140000u);
    } else {
      EXPECT_EQ(s.at(0, 0) & 0xFFFFFF, 0x0A0000u);
      EXPECT_EQ(s.at(1, 0) & 0xFFFFFF, 0x140000u);
      EXPECT_EQ(s.at(0, 1) & 0xFFFFFF, 0x1E0000u);
      EXPECT_EQ(s.at(1, 1) & 0xFFFFFF, 0x280000u);
    }
  }

  // Four slots of 2 rows; slices 0 and 3 arrived (rows 0 = 0, 6 = 60).
  ScreenImage& s = *parser.image();
  for (uint32_t r = 0; r < 8; ++r) std::fill_n(s.words() + r * 8, 8, r == 0 ? 0xFF000000u : 0xFF000000u | 60u);
  top.slicedHeight = 2;
  top.totalHeight = 8;
  top.h = 4;  // taller region than the node
  top.totalWidth = 8;
  top.phaseMap[0] = 2;
  top.phaseMap[3] = 2;
  top.completeFrame(parser);
  // half = 3: row 0 copied to row 3, rows 1..2 and 4..5 interpolated from 0 and 3, 3 and 6.
  EXPECT_EQ(s.at(0, 3) & 0xFF, 0u);
  EXPECT_EQ(s.at(0, 4) & 0xFF, 30u);
  EXPECT_EQ(s.at(0, 5) & 0xFF, 45u);
  EXPECT_TRUE(top.phaseMap.empty());
}

TEST(QhNodes, FirstFrameIsReportedOnce) {
  NullConnection c;
  QHParser parser(&c);
  parser.ensureImageBuffer(c.w, c.h);
  QHTopNode top(&parser);
  top.reset(rect{0, 0, 1024, 1024});
  for (uint8_t pulse : {1, 1, 2, 3}) {
    QHDataImage2 r(4);
    r.framePulse = pulse;
    top.handleRecord(r, parser);
  }
  EXPECT_EQ(c.first, 1);
  EXPECT_EQ(c.presents, 3);
}

}  // namespace
