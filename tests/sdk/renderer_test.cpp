// The session view's renderer on Mesa's llvmpipe, headless: video frames
// through the YUV program, session bitmaps of every depth, partial and whole
// uploads, the lossless-text overlay, read back from the render buffer.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "channels/tenvex/tw_state.h"
#include "graphics/screen.h"
#include "platform/clock.h"
#include "platform/main_loop.h"
#include "platform/ui/controls.h"
#include "platform/ui/snapshot.h"
#include "render_reference.h"
#include "sdk/render/gl_imaging.h"
#include "sdk/render/h264_glue.h"
#include "sdk/render/session_eagl_view.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/temp_dir.h"

namespace {

using sdk::render::GlContext;

std::vector<uint8_t> readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Renderer : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Render_setApplicationInBackground(false);
    Tw_frame().h264Presentation = 1;
    Tw_frame().dirtyCount = 0;
  }
  void TearDown() override {
    if (view) view->removeTexture();
    view.reset();
    {
      std::lock_guard<std::mutex> lock(ScreenH264_frameLock());
      ScreenH264_frame() = ScreenH264Frame{};
    }
    Tw_frame().h264Presentation = 0;
    TempDirTest::TearDown();
  }

  RXPSessionEAGLView& makeView(int w, int h, int depth = 32) {
    view = std::make_shared<RXPSessionEAGLView>(platform::ui::Rect(0, 0, w, h));
    view->sessionDepth = depth;
    return *view;
  }

  // Publishes a picture as the glue does (the buffer stays the test's).
  void publish(std::vector<uint8_t>& i420, uint32_t w, uint32_t h) {
    std::lock_guard<std::mutex> lock(ScreenH264_frameLock());
    ScreenH264Frame& f = ScreenH264_frame();
    f.buffer = i420.data();
    f.width = w, f.height = h;
    f.state = 1;
  }

  platform::Image shot() { return view->renderer()->layerImage(); }

  std::shared_ptr<RXPSessionEAGLView> view;
};

std::vector<uint8_t> solidI420(int w, int h, uint8_t y, uint8_t u, uint8_t v) {
  std::vector<uint8_t> b(size_t(w) * h * 3 / 2, y);
  std::fill(b.begin() + size_t(w) * h, b.begin() + size_t(w) * h * 5 / 4, u);
  std::fill(b.begin() + size_t(w) * h * 5 / 4, b.end(), v);
  return b;
}

TEST_F(Renderer, ColourBarsMatchFfmpegInsideEachBar) {
  PORTIVO_REQUIRE_PROGRAM("ffmpeg");
  const int w = 320, h = 240;
  std::string yuv = (tmp.path() / "bars.yuv").string(), rgb = (tmp.path() / "bars.rgb").string(), out;
  ASSERT_EQ(testsupport::runCommand("ffmpeg -nostdin -v error -f lavfi -i smptebars=size=320x240 -frames:v 1 "
                                    "-pix_fmt yuv420p -f rawvideo -y " + yuv, &out), 0) << out;
  ASSERT_EQ(testsupport::runCommand("ffmpeg -nostdin -v error -f rawvideo -pix_fmt yuv420p -s 320x240 -i " + yuv +
                                    " -sws_flags accurate_rnd+full_chroma_int -pix_fmt rgb24 -f rawvideo -y " + rgb, &out), 0) << out;
  std::vector<uint8_t> planes = readFile(yuv), want = readFile(rgb);
  ASSERT_EQ(planes.size(), size_t(w * h * 3 / 2));
  ASSERT_EQ(want.size(), size_t(w * h * 3));

  makeView(w, h);
  publish(planes, w, h);
  view->drawViewH264();
  ASSERT_TRUE(view->renderer());
  platform::Image got = shot();
  ASSERT_EQ(got.width, w);
  ASSERT_EQ(got.height, h);
  // Inside a bar: ffmpeg's 5 × 5 neighbourhood is one colour.
  int compared = 0, worst = 0;
  for (int y = 2; y < h - 2; ++y)
    for (int x = 2; x < w - 2; ++x) {
      const uint8_t* c = &want[(size_t(y) * w + x) * 3];
      bool flat = true;
      for (int dy = -2; dy <= 2 && flat; ++dy)
        for (int dx = -2; dx <= 2 && flat; ++dx)
          flat = std::memcmp(c, &want[(size_t(y + dy) * w + x + dx) * 3], 3) == 0;
      if (!flat) continue;
      ++compared;
      for (int i = 0; i < 3; ++i) worst = std::max(worst, std::abs(int(got.pixel(x, y)[i]) - int(c[i])));
    }
  EXPECT_GT(compared, w * h / 2);
  EXPECT_LE(worst, 2);
  // The view shows what was read back.
  platform::Image snap = platform::ui::renderSnapshot(*view);
  EXPECT_EQ(platform::ui::compareImages(snap, got, 0).differingPixels, 0);
}

TEST_F(Renderer, FullHdPlanesAndTheNextFrameUpdatesInPlace) {
  const int w = 1920, h = 1080;
  // Y a horizontal ramp, U a vertical ramp, V by quadrant: a plane of the
  // wrong size shows in the bottom-right corner.
  std::vector<uint8_t> a(size_t(w) * h * 3 / 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) a[size_t(y) * w + x] = uint8_t(16 + x * 219 / w);
  uint8_t* u = a.data() + size_t(w) * h;
  uint8_t* v = u + size_t(w / 2) * (h / 2);
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x) {
      u[size_t(y) * (w / 2) + x] = uint8_t(64 + y * 128 / (h / 2));
      v[size_t(y) * (w / 2) + x] = (x < w / 4) == (y < h / 4) ? 90 : 170;
    }
  makeView(w, h);
  ASSERT_TRUE(view->initOpenGL());
  sdk::render::ES2Renderer& r = *view->renderer();
  publish(a, w, h);
  EXPECT_EQ(r.loadNextYUVframe(), 1);
  GLuint ids[3];
  std::copy(r.textureYUVIds, r.textureYUVIds + 3, ids);
  EXPECT_EQ(r.textureSize[0], 1920.f);
  EXPECT_EQ(r.textureSize[1], 1080.f);
  EXPECT_TRUE(ScreenH264_frame().newFrameDrawn);
  EXPECT_EQ(ScreenH264_frame().state, 2u);
  ASSERT_EQ(r.render(1), 1);
  r.drawScene();
  EXPECT_LE(rendertest::maxDifference(shot(), a.data(), w, h, 7), 2);

  std::vector<uint8_t> b = solidI420(w, h, 180, 60, 200);
  publish(b, w, h);
  EXPECT_EQ(r.loadNextYUVframe(), 2);
  EXPECT_TRUE(std::equal(ids, ids + 3, r.textureYUVIds));
  ASSERT_EQ(r.render(1), 1);  // a drawn frame is drawn again
  EXPECT_FALSE(ScreenH264_frame().newFrameDrawn);
  r.drawScene();
  EXPECT_LE(rendertest::maxDifference(shot(), b.data(), w, h, 13), 2);
}

TEST_F(Renderer, TheDisplayLinkDrawsAtEachRefreshOfTheLoopsClock) {
  platform::ManualClock clock;
  platform::setClock(&clock);
  makeView(32, 16);
  std::vector<uint8_t> a = solidI420(32, 16, 150, 100, 160);
  publish(a, 32, 16);
  platform::MainLoop::main().runPending();
  EXPECT_EQ(ScreenH264_frame().state, 1u);  // not yet a refresh
  clock.advanceMs(16);
  platform::MainLoop::main().runPending();
  EXPECT_EQ(ScreenH264_frame().state, 2u);
  EXPECT_LE(rendertest::maxDifference(shot(), a.data(), 32, 16), 2);
  view->removeTexture();
  EXPECT_FALSE(view->hasDisplayLink());
  platform::setClock(nullptr);
}

TEST_F(Renderer, NothingIsDrawnWithoutAFrameOrWhileH264IsOff) {
  makeView(64, 48);
  std::vector<uint8_t> a = solidI420(64, 48, 100, 128, 128);
  Tw_frame().h264Presentation = 0;
  publish(a, 64, 48);
  view->drawViewH264();
  EXPECT_FALSE(view->renderer());
  EXPECT_EQ(ScreenH264_frame().state, 1u);
  Tw_frame().h264Presentation = 1;
  Tw_frame().drawn[1] = 0;
  view->drawViewH264();
  EXPECT_EQ(ScreenH264_frame().state, 2u);
  EXPECT_EQ(Tw_frame().drawn[1], 1);  // shown: the channel may hand over the next frame
}

// One bitmap of the session back buffer; the pixels are the test's.
struct Bitmap {
  std::vector<uint8_t> pixels;
  SessionBitmapData data;
  Bitmap(uint32_t w, uint32_t h, uint32_t bpp, uint32_t format, uint8_t order, uint32_t seed) {
    uint32_t bytes = bpp / 8;
    pixels.resize(size_t(w) * h * bytes);
    std::mt19937 rng(seed);
    for (auto& p : pixels) p = uint8_t(rng());
    data.width = w, data.height = h, data.format = format, data.bitsPerPixel = bpp, data.stride = w * bytes;
    data.pixels = pixels.data();
    data.colourOrder = order;
  }
  // The colour GL shows for pixel (x, y).
  std::array<int, 3> expected(int x, int y) const {
    const uint8_t* p = &pixels[(size_t(y) * data.width + x) * (data.bitsPerPixel / 8)];
    switch (data.bitsPerPixel) {
      case 8: {
        uint8_t rgba[4];
        GA_ConvertIndexedToRGBA(rgba, p, 1);
        return {rgba[0], rgba[1], rgba[2]};
      }
      case 16: {
        if (data.format != 5) return {p[0], p[0], p[0]};  // luminance, alpha
        uint32_t v = uint32_t(p[0] | p[1] << 8) << 1;
        auto c = [](uint32_t five) { return int(five << 3 | five >> 2); };
        return {c((v >> 11) & 31), c((v >> 6) & 31), c((v >> 1) & 31)};
      }
      case 24: return {p[0], p[1], p[2]};
      default: return data.colourOrder ? std::array<int, 3>{p[0], p[1], p[2]} : std::array<int, 3>{p[2], p[1], p[0]};
    }
  }
};

// Pixels of the read-back that differ from the bitmap's expected colours.
int differing(const platform::Image& got, const Bitmap& b) {
  int n = 0;
  for (uint32_t y = 0; y < b.data.height; ++y)
    for (uint32_t x = 0; x < b.data.width; ++x) {
      auto want = b.expected(int(x), int(y));
      const uint8_t* g = got.pixel(int(x), int(y));
      if (g[0] != want[0] || g[1] != want[1] || g[2] != want[2]) ++n;
    }
  return n;
}

struct DepthCase {
  uint32_t bpp, format;
  uint8_t order;
  bool bgraExtension;
};

class RendererDepths : public Renderer, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(RendererDepths, BitmapsReadBackExactly) {
  const DepthCase c = GetParam();
  makeView(40, 24, int(c.bpp));
  ASSERT_TRUE(view->useOpenGL());
  ASSERT_TRUE(view->initOpenGL());
  if (!c.bgraExtension) sdk::render::Render_caps().extBgra = false;
  Bitmap b(40, 24, c.bpp, c.format, c.order, c.bpp * 7 + c.format + c.order);
  view->updateTextureBitmap(&b.data);
  EXPECT_EQ(differing(shot(), b), 0);
  // The texture is kept for the next bitmap of the same size.
  GLuint name = sdk::render::Render_sessionTexture().name;
  Bitmap next(40, 24, c.bpp, c.format, c.order, 99);
  view->updateTextureBitmap(&next.data);
  EXPECT_EQ(sdk::render::Render_sessionTexture().name, name);
  EXPECT_EQ(differing(shot(), next), 0);
}

INSTANTIATE_TEST_SUITE_P(EachDepth, RendererDepths,
                         ::testing::Values(DepthCase{8, 2, 0, true}, DepthCase{16, 5, 0, true},
                                           DepthCase{16, 8, 0, true}, DepthCase{24, 8, 0, true},
                                           DepthCase{32, 8, 1, true}, DepthCase{32, 8, 0, true},
                                           DepthCase{32, 8, 0, false}));

struct DirtyCase {
  GShortRect dirty;  // top, left, bottom, right
  bool whole;        // uploaded whole; else only the rectangle's rows
};

class RendererDirty : public Renderer, public ::testing::WithParamInterface<DirtyCase> {};

TEST_P(RendererDirty, PartialAndWholeUploads) {
  const DirtyCase c = GetParam();
  makeView(64, 64);
  Bitmap b(64, 64, 32, 8, 1, 1);
  view->updateTextureBitmap(&b.data);
  ASSERT_EQ(differing(shot(), b), 0);
  Bitmap old = b;
  for (auto& p : b.pixels) p = uint8_t(p ^ 0x5A);
  b.data.pixels = b.pixels.data();
  b.data.dirty = c.dirty;
  view->updateTextureBitmap(&b.data);
  platform::Image got = shot();
  if (c.whole) {
    EXPECT_EQ(differing(got, b), 0);
    return;
  }
  // Inside the rectangle the new pixels, outside the old ones.
  int wrong = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      bool inside = y >= c.dirty.top && y < c.dirty.bottom && x >= c.dirty.left && x < c.dirty.right;
      auto want = (inside ? b : old).expected(x, y);
      const uint8_t* g = got.pixel(x, y);
      if (g[0] != want[0] || g[1] != want[1] || g[2] != want[2]) ++wrong;
    }
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RendererDirty,
    ::testing::Values(DirtyCase{{0, 0, 15, 64}, true},       // 49 rows missed: whole
                      DirtyCase{{0, 0, 14, 64}, false},      // 50 rows missed: row by row
                      DirtyCase{{10, 0, 59, 64}, true},      // 15 + 34 rows
                      DirtyCase{{0, 0, 64, 14}, false},      // 50 columns missed
                      DirtyCase{{3, 5, 12, 30}, false},
                      DirtyCase{{0x7FFF, 0x7FFF, 0, 0}, true},  // the whole bitmap
                      DirtyCase{{-5, -9, 900, 900}, true}));    // clipped to the texture

class RendererLossless : public Renderer {
 protected:
  // A grey video frame published, which the first overlay draws below its
  // text (the overlay's own video pass marks it as new); a red 32-bit text
  // bitmap.
  void SetUp() override {
    Renderer::SetUp();
    makeView(64, 48);
    video = solidI420(64, 48, 126, 128, 128);
    publish(video, 64, 48);
    text = std::make_unique<Bitmap>(64, 48, 32, 8, 1, 0);
    for (size_t i = 0; i < text->pixels.size(); i += 4)
      text->pixels[i] = 255, text->pixels[i + 1] = 0, text->pixels[i + 2] = 0, text->pixels[i + 3] = 0;
    text->data.losslessText = 1;
  }
  void lossless(std::initializer_list<GraphRect> rects) {
    TwFramePresentation& f = Tw_frame();
    f.dirtyCount = 0;
    for (const GraphRect& r : rects) f.dirty[f.dirtyCount++] = r;
  }
  bool red(int x, int y) {
    platform::Image image = shot();
    const uint8_t* p = image.pixel(x, y);
    return p[0] == 255 && p[1] == 0 && p[2] == 0;
  }
  std::vector<uint8_t> video;
  std::unique_ptr<Bitmap> text;
};

TEST_F(RendererLossless, OnlyListedRectanglesShowOverTheVideo) {
  ASSERT_TRUE(view->hasDisplayLink());
  // {x, y, width, height}: a width of 0 is skipped; one past the right edge is clipped.
  lossless({{4, 4, 8, 6}, {20, 20, 0, 5}, {-1, 0, 3, 3}, {60, 30, 20, 4}});
  view->updateTextureBitmap(&text->data);
  EXPECT_FALSE(view->hasDisplayLink());  // video and overlay are drawn together from now on
  platform::Image got = shot();
  int redPixels = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) redPixels += red(x, y);
  EXPECT_EQ(redPixels, 8 * 6 + 4 * 4);
  EXPECT_TRUE(red(4, 4) && red(11, 9) && red(63, 33));
  const uint8_t* grey = got.pixel(30, 10);
  EXPECT_NEAR(grey[0], 128, 2);
  EXPECT_NEAR(grey[1], 128, 2);
  EXPECT_EQ(sdk::render::Render_drawnCount(), 4u);
  EXPECT_EQ(Tw_frame().dirtyCount, 0u);  // drained with the new frame

  // The next video frame takes the old text away.
  publish(video, 64, 48);
  view->updateTextureBitmap(&text->data);  // with an empty list
  EXPECT_FALSE(red(4, 4));
  EXPECT_EQ(sdk::render::Render_drawnCount(), 0u);
}

TEST_F(RendererLossless, TheDrawnListStopsAt20000) {
  std::vector<GraphRect> many(15000);
  for (size_t i = 0; i < many.size(); ++i) many[i] = GraphRect{int32_t(i % 64), int32_t(i / 64 % 48), 1, 1};
  TwFramePresentation& f = Tw_frame();
  auto fill = [&] {
    std::copy(many.begin(), many.end(), f.dirty);
    f.dirtyCount = uint32_t(many.size());
  };
  fill();
  view->updateTextureBitmap(&text->data);  // after a new frame: from index 0
  EXPECT_EQ(sdk::render::Render_drawnCount(), 15000u);
  fill();
  view->updateTextureBitmap(&text->data);  // appended, not past 20000
  EXPECT_EQ(sdk::render::Render_drawnCount(), 20000u);
  EXPECT_EQ(f.dirtyCount, 15000u);  // the channel empties it at the next frame
}

TEST_F(RendererLossless, StopRenderingEndsAnUploadAndClears) {
  lossless({{0, 0, 10, 10}});
  sdk::render::StopRendering();
  view->updateTextureBitmap(&text->data);
  EXPECT_FALSE(red(0, 0));
  EXPECT_FALSE(sdk::render::Render_stopRequested());
}

TEST_F(Renderer, OnlyTheDepthsGlDrawsUseIt) {
  for (int depth : {8, 16, 24, 32, 15, 4, 1, -1}) {
    RXPSessionEAGLView v(platform::ui::Rect(0, 0, 8, 8));
    v.sessionDepth = depth;
    EXPECT_EQ(v.useOpenGL(), depth == 8 || depth == 16 || depth == 24 || depth == 32) << depth;
  }
}

TEST_F(Renderer, InTheBackgroundNothingIsDrawnButTheFrameCountsAsShown) {
  makeView(16, 16);
  Render_setApplicationInBackground(true);
  Bitmap b(16, 16, 32, 8, 1, 3);
  Tw_frame().drawn[0] = Tw_frame().drawn[1] = 0;
  view->updateTextureBitmap(&b.data);
  EXPECT_FALSE(view->renderer());
  EXPECT_EQ(Tw_frame().drawn[0], 1);
  EXPECT_EQ(Tw_frame().drawn[1], 1);
  Render_setApplicationInBackground(false);
}

TEST_F(Renderer, ALayoutOfAnotherSizeResizesTheRenderBuffer) {
  makeView(32, 16);
  view->setContentScaleFactor(2);
  ASSERT_TRUE(view->initOpenGL());
  EXPECT_EQ(view->backingWidth, 64);
  EXPECT_EQ(view->backingHeight, 32);
  view->layoutSubviews();  // the first only presents
  view->setFrame(platform::ui::Rect(0, 0, 40, 20));
  view->layoutSubviews();
  EXPECT_EQ(view->backingWidth, 80);
  EXPECT_EQ(view->backingHeight, 40);
}

TEST_F(Renderer, UdpDisplayFramesUploadBgra) {
  makeView(8, 4);
  std::vector<uint8_t> bgra(8 * 4 * 4);
  for (size_t i = 0; i < bgra.size(); i += 4) bgra[i] = 10, bgra[i + 1] = 20, bgra[i + 2] = 30, bgra[i + 3] = 255;
  uint32_t id = 0;
  view->QHupdateTextureBitmap(bgra.data(), &id, 8, 4);
  EXPECT_NE(id, 0u);
  platform::Image image = shot();
  const uint8_t* p = image.pixel(3, 2);
  EXPECT_EQ(p[0], 30);
  EXPECT_EQ(p[1], 20);
  EXPECT_EQ(p[2], 10);
}

}  // namespace

namespace {

// A video frame (ffmpeg's test pattern) under lossless text: the text's
// rectangles show the session bitmap exactly, the rest the video. The
// picture is kept as video_overlay.png in the test's working folder.
TEST_F(RendererLossless, TextOverAVideoFrame) {
  PORTIVO_REQUIRE_PROGRAM("ffmpeg");
  const int w = 640, h = 360;
  std::string yuv = (tmp.path() / "frame.yuv").string(), out;
  ASSERT_EQ(testsupport::runCommand("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=640x360 -frames:v 1 "
                                    "-pix_fmt yuv420p -f rawvideo -y " + yuv, &out), 0) << out;
  std::vector<uint8_t> frame = readFile(yuv);
  ASSERT_EQ(frame.size(), size_t(w * h * 3 / 2));
  view->removeTexture();
  makeView(w, h);
  publish(frame, w, h);

  // The session's desktop: two captions, drawn by the view toolkit.
  platform::ui::View desktop(platform::ui::Rect(0, 0, w, h));
  desktop.setBackgroundColor(platform::ui::Color::rgb(0, 90, 160));
  struct Caption {
    platform::ui::Rect frame;
    const char* text;
  };
  const Caption captions[] = {{platform::ui::Rect(24, 20, 400, 40), "Quarterly report.xlsx - Editor"},
                              {platform::ui::Rect(24, 300, 420, 34), "Lossless text over H.264 video"}};
  for (const Caption& c : captions) {
    auto label = std::make_shared<platform::ui::Label>(c.frame);
    label->setText(c.text);
    label->setFont(platform::ui::Font::boldSystem(22));
    label->setTextColor(platform::ui::Color::white());
    label->setBackgroundColor(platform::ui::Color::rgb(30, 30, 30));
    desktop.addSubview(label);
  }
  platform::Image surface = platform::ui::renderSnapshot(desktop);
  Bitmap text(w, h, 32, 8, 1, 0);
  std::memcpy(text.pixels.data(), surface.rgba.data(), text.pixels.size());
  text.data.losslessText = 1;
  TwFramePresentation& f = Tw_frame();
  f.dirtyCount = 0;
  for (const Caption& c : captions)
    f.dirty[f.dirtyCount++] = GraphRect{int32_t(c.frame.origin.x), int32_t(c.frame.origin.y),
                                        int32_t(c.frame.size.width), int32_t(c.frame.size.height)};
  view->updateTextureBitmap(&text.data);

  platform::Image got = platform::ui::renderSnapshot(*view);
  ASSERT_EQ(got.width, w);
  EXPECT_EQ(got.savePng("video_overlay.png"), "");
  int textWrong = 0, videoWorst = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      bool inText = false;
      for (const Caption& c : captions)
        inText = inText || (x >= c.frame.origin.x && x < c.frame.origin.x + c.frame.size.width &&
                            y >= c.frame.origin.y && y < c.frame.origin.y + c.frame.size.height);
      const uint8_t* g = got.pixel(x, y);
      if (inText) {
        textWrong += std::memcmp(g, surface.pixel(x, y), 3) != 0;
      } else {
        int want[3];
        rendertest::expectedRgb(frame.data(), w, h, x, y, want);
        for (int i = 0; i < 3; ++i) videoWorst = std::max(videoWorst, std::abs(int(g[i]) - want[i]));
      }
    }
  EXPECT_EQ(textWrong, 0);
  EXPECT_LE(videoWorst, 2);
}

}  // namespace

namespace {

// A picture smaller than the view is placed and scaled as a session bitmap
// of its size is: over the whole render buffer, at every size of the view
// and after it turns.
class RendererPlacement : public Renderer {};

// A 32 × 24 picture of four flat quadrants, and the RGB each shows.
std::vector<uint8_t> quadrants(int w, int h, std::array<std::array<int, 3>, 4>* rgb) {
  const uint8_t ys[4] = {60, 120, 170, 220}, us[4] = {90, 160, 128, 100}, vs[4] = {170, 90, 128, 150};
  std::vector<uint8_t> b(size_t(w) * h * 3 / 2);
  uint8_t* u = b.data() + size_t(w) * h;
  uint8_t* v = u + size_t(w / 2) * (h / 2);
  auto quadrant = [&](int x, int y) { return (x >= w / 2) + 2 * (y >= h / 2); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b[size_t(y) * w + x] = ys[quadrant(x, y)];
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x) {
      u[size_t(y) * (w / 2) + x] = us[quadrant(2 * x, 2 * y)];
      v[size_t(y) * (w / 2) + x] = vs[quadrant(2 * x, 2 * y)];
    }
  for (int q = 0; q < 4; ++q) {
    int c[3];
    rendertest::expectedRgb(b.data(), w, h, (q & 1) ? w * 3 / 4 : w / 4, (q & 2) ? h * 3 / 4 : h / 4, c);
    (*rgb)[size_t(q)] = {c[0], c[1], c[2]};
  }
  return b;
}

TEST_F(RendererPlacement, APictureFillsTheViewAtEverySizeAndAfterATurn) {
  const int pw = 32, ph = 24;
  std::array<std::array<int, 3>, 4> rgb;
  std::vector<uint8_t> picture = quadrants(pw, ph, &rgb);
  // The view's sizes one after the other: larger than the picture, turned,
  // the picture's own, and larger again.
  const std::pair<int, int> sizes[] = {{128, 96}, {96, 128}, {32, 24}, {200, 150}};
  makeView(sizes[0].first, sizes[0].second);
  ASSERT_TRUE(view->initOpenGL());
  view->layoutSubviews();  // the first only presents
  for (auto [w, h] : sizes) {
    view->setFrame(platform::ui::Rect(0, 0, w, h));
    view->layoutSubviews();
    publish(picture, pw, ph);
    view->drawViewH264();
    platform::Image got = shot();
    ASSERT_EQ(got.width, w);
    ASSERT_EQ(got.height, h);
    // Each quadrant of the view is the picture's, up to its corners (the
    // filtered seam between them, four picture pixels wide, left out).
    const int mx = w / 8, my = h / 8;
    for (int q = 0; q < 4; ++q) {
      const int x0 = (q & 1) ? w / 2 + mx : 0, x1 = (q & 1) ? w - 1 : w / 2 - mx;
      const int y0 = (q & 2) ? h / 2 + my : 0, y1 = (q & 2) ? h - 1 : h / 2 - my;
      for (auto [x, y] : {std::pair{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}, {(x0 + x1) / 2, (y0 + y1) / 2}}) {
        const uint8_t* g = got.pixel(x, y);
        for (int i = 0; i < 3; ++i)
          EXPECT_NEAR(int(g[i]), rgb[size_t(q)][size_t(i)], 3) << w << "x" << h << " at " << x << "," << y;
      }
    }
  }
  // A session bitmap of the picture's size in the same view covers the same
  // pixels: the text program's quad is the video's.
  Bitmap b(pw, ph, 32, 8, 1, 7);
  view->updateTextureBitmap(&b.data);
  platform::Image bitmap = shot();
  ASSERT_EQ(bitmap.width, 200);
  const uint8_t* corner = bitmap.pixel(199, 149);
  const std::array<int, 3> cornerRgb = {corner[0], corner[1], corner[2]};
  EXPECT_EQ(cornerRgb, b.expected(pw - 1, ph - 1));
}

}  // namespace
