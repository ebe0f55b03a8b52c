// The magnifier loop on Mesa's llvmpipe: a synthetic session frame and an
// H.264 picture in the session view's renderer, read back under the loop's
// centre and enlarged 1.5 times the zoom.
#include <gtest/gtest.h>

#include <cstdlib>

#include "channels/tenvex/tw_state.h"
#include "graphics/screen.h"
#include "platform/ui/snapshot.h"
#include "sdk/feature_flags.h"
#include "sdk/input/magnifier_view.h"
#include "sdk/render/h264_glue.h"
#include "sdk/render/session_eagl_view.h"
#include "sdk/zox_sdk_settings.h"
#include "support/temp_dir.h"

namespace {

namespace ui = platform::ui;

constexpr int kW = 400, kH = 300;
// A 20 × 20 red block centred on (200, 150), a blue one centred on (100, 75),
// on green.
const ui::Rect kRed{190, 140, 20, 20}, kBlue{90, 65, 20, 20};

std::array<uint8_t, 3> colourAt(int x, int y) {
  if (kRed.contains({x + 0.5, y + 0.5})) return {255, 0, 0};
  if (kBlue.contains({x + 0.5, y + 0.5})) return {0, 0, 255};
  return {0, 255, 0};
}

class Magnifier : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Render_setApplicationInBackground(false);
    ZoxSdkSettings::sharedInstance().setResolution(0);
    container = std::make_shared<ui::View>(ui::Rect{0, 0, kW, kH});
    session = std::make_shared<RXPSessionEAGLView>(ui::Rect{0, 0, kW, kH});
    container->addSubview(session);
    loop = std::make_shared<MagnifierView>();
    container->addSubview(loop);
    loop->setViewToMagnify(session.get());
  }
  void TearDown() override {
    session->removeTexture();
    {
      std::lock_guard<std::mutex> lock(ScreenH264_frameLock());
      ScreenH264_frame() = ScreenH264Frame{};
    }
    Tw_frame().h264Presentation = 0;
    ZoxSdkSettings::sharedInstance().setResolution(0);
    TempDirTest::TearDown();
  }
  // The synthetic frame as a 32-bit session bitmap.
  void showBitmap() {
    pixels.assign(size_t(kW) * kH * 4, 255);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        auto c = colourAt(x, y);
        std::copy(c.begin(), c.end(), pixels.begin() + (size_t(y) * kW + x) * 4);
      }
    SessionBitmapData d;
    d.width = kW, d.height = kH, d.format = 8, d.bitsPerPixel = 32, d.stride = kW * 4;
    d.pixels = pixels.data();
    d.colourOrder = 1;
    session->sessionDepth = 32;
    ASSERT_TRUE(session->initOpenGL());
    session->updateTextureBitmap(&d);
  }
  platform::Image frame() const {
    platform::Image f(kW, kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        auto c = colourAt(x, y);
        uint8_t* p = f.pixel(x, y);
        p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
      }
    return f;
  }
  void drawAt(ui::Point c, float zoom) {
    loop->setCenter(c);
    loop->setViewToMagnifyZoomScale(zoom);
    loop->setNeedsDisplay();
  }
  // Pixels of the middle row and column that are mostly red.
  static std::pair<int, int> redExtent(const platform::Image& img) {
    int row = 0, col = 0;
    for (int i = 0; i < img.width; ++i) {
      const uint8_t* p = img.pixel(i, img.height / 2);
      row += p[0] > 128 && p[1] < 128;
      const uint8_t* q = img.pixel(img.width / 2, i);
      col += q[0] > 128 && q[1] < 128;
    }
    return {row, col};
  }

  std::shared_ptr<ui::View> container;
  std::shared_ptr<RXPSessionEAGLView> session;
  std::shared_ptr<MagnifierView> loop;
  std::vector<uint8_t> pixels;
};

TEST_F(Magnifier, AnyAskedFrameGivesTheRoundLoopAndBeforeTheFirstFrameOnlyItsRing) {
  for (ui::Rect asked : {ui::Rect{}, ui::Rect{10, 20, 500, 30}, ui::Rect{0, 0, 100, 100}})
    EXPECT_EQ(MagnifierView(asked).frame(), (ui::Rect{0, 0, 100, 100}));
  drawAt({200, 150}, 1);
  EXPECT_TRUE(loop->content().empty());
  loop->setBackgroundColor(std::nullopt);
  loop->setCenter({50, 50});
  ui::View host(ui::Rect{0, 0, 100, 100});
  host.setBackgroundColor(ui::Color::white());
  loop->removeFromSuperview();
  host.addSubview(loop);
  platform::Image shot = ui::renderSnapshot(host);
  ASSERT_EQ(shot.width, 100);
  EXPECT_EQ(shot.pixel(50, 50)[0], 255);  // the white behind: nothing drawn inside
  const uint8_t* ring = shot.pixel(1, 50);
  EXPECT_LT(ring[0], 200);  // the grey ring
  EXPECT_EQ(ring[0], ring[2]);
}

TEST_F(Magnifier, TheCentreBlockIsEnlarged1Point5TimesTheZoom) {
  showBitmap();
  struct Case {
    float zoom;
    int extent;
  };
  for (const Case& c : {Case{1, 30}, Case{2, 60}}) {
    SCOPED_TRACE(c.zoom);
    drawAt({200, 150}, c.zoom);
    ASSERT_EQ(loop->content().width, 100);
    auto [row, col] = redExtent(loop->content());
    EXPECT_NEAR(row, c.extent, 2);
    EXPECT_NEAR(col, c.extent, 2);
    // Pixel for pixel what pixman makes of the frame's own block.
    platform::Image block(100, 100);
    platform::Image f = frame();
    for (int y = 0; y < 100; ++y) std::memcpy(block.pixel(0, y), f.pixel(150, 100 + y), 400);
    platform::Image want = Magnifier_enlarge(block, 1.5 * c.zoom);
    int differing = 0;
    for (size_t i = 0; i < want.rgba.size(); ++i)
      differing += std::abs(int(want.rgba[i]) - int(loop->content().rgba[i])) > 2;
    EXPECT_EQ(differing, 0);
  }
  // Outside the circle nothing shows; a corner is transparent.
  EXPECT_EQ(loop->content().pixel(2, 2)[3], 0);
  if (const char* out = std::getenv("PORTIVO_MAGNIFIER_PNG")) {
    drawAt({200, 150}, 1);
    ui::View host(ui::Rect{0, 0, 160, 160});
    host.setBackgroundColor(ui::Color::white());
    loop->removeFromSuperview();
    host.addSubview(loop);
    loop->setCenter({80, 80});
    EXPECT_EQ(ui::renderSnapshot(host).savePng(out), "");
  }
}

TEST_F(Magnifier, TheSameFromAnH264Picture) {
  Tw_frame().h264Presentation = 1;
  // I420: red block (Y 81, U 90, V 240) on green (Y 145, U 54, V 34).
  std::vector<uint8_t> i420(size_t(kW) * kH * 3 / 2);
  uint8_t* y = i420.data();
  uint8_t* u = y + kW * kH;
  uint8_t* v = u + kW * kH / 4;
  for (int r = 0; r < kH; ++r)
    for (int c = 0; c < kW; ++c) {
      bool red = colourAt(c, r)[0] == 255;
      y[r * kW + c] = red ? 81 : 145;
      if (r % 2 == 0 && c % 2 == 0) {
        u[(r / 2) * (kW / 2) + c / 2] = red ? 90 : 54;
        v[(r / 2) * (kW / 2) + c / 2] = red ? 240 : 34;
      }
    }
  {
    std::lock_guard<std::mutex> lock(ScreenH264_frameLock());
    ScreenH264Frame& f = ScreenH264_frame();
    f.buffer = i420.data();
    f.width = kW, f.height = kH;
    f.state = 1;
  }
  session->drawViewH264();
  ASSERT_TRUE(session->renderer());
  for (float zoom : {1.0f, 2.0f}) {
    drawAt({200, 150}, zoom);
    auto [row, col] = redExtent(loop->content());
    EXPECT_NEAR(row, int(30 * zoom), 3);
    EXPECT_NEAR(col, int(30 * zoom), 3);
  }
}

TEST_F(Magnifier, CustomResolutionsReadAtTheScaledCentre) {
  showBitmap();
  loop->setScaleSource([] { return 2.0; });
  struct Case {
    uint32_t resolution;
    bool red;  // read at (200, 150) rather than (100, 75)
  };
  for (const Case& c : {Case{1, true}, Case{6, true}, Case{7, true}, Case{0, false}, Case{5, false}}) {
    SCOPED_TRACE(c.resolution);
    ZoxSdkSettings::sharedInstance().setResolution(c.resolution);
    drawAt({100, 75}, 1);
    const uint8_t* mid = loop->content().pixel(50, 50);
    EXPECT_EQ((std::array<int, 3>{mid[0], mid[1], mid[2]}),
              (c.red ? std::array<int, 3>{255, 0, 0} : std::array<int, 3>{0, 0, 255}));
  }
}

}  // namespace
