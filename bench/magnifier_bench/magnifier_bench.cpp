// The magnifier loop per pointer move on Mesa's llvmpipe: the read-back of
// the 100 × 100 block under the centre from the session view's renderer and
// its 1.5 × draw, beside the anchor in the same run: pixman's scaled
// composite of the same block alone (no read-back, no circle).

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <random>
#include <vector>

#include "graphics/screen.h"
#include "sdk/input/magnifier_view.h"
#include "sdk/render/session_eagl_view.h"

namespace {

namespace ui = platform::ui;
constexpr int W = 1024, H = 768;

// The fixed seed gives the same pixels in every run.
std::vector<uint8_t> randomPixels(size_t n) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(7);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

void BM_MagnifierMove(benchmark::State& state) {
  Render_setApplicationInBackground(false);
  auto container = std::make_shared<ui::View>(ui::Rect{0, 0, W, H});
  auto session = std::make_shared<RXPSessionEAGLView>(ui::Rect{0, 0, W, H});
  container->addSubview(session);
  auto loop = std::make_shared<MagnifierView>();
  container->addSubview(loop);
  loop->setViewToMagnify(session.get());
  std::vector<uint8_t> pixels = randomPixels(size_t(W) * H * 4);
  // Describes tightly packed rows of 1024 * 4 = 4096 bytes. The struct only points at the vector's
  // storage, so the vector must outlive its use.
  SessionBitmapData d;
  d.width = W, d.height = H, d.format = 8, d.bitsPerPixel = 32, d.stride = W * 4;
  d.pixels = pixels.data();
  session->sessionDepth = 32;
  if (!session->initOpenGL()) {
    state.SkipWithError("no GLES 2 context");
    return;
  }
  session->updateTextureBitmap(&d);
  int step = 0;
  for (auto _ : state) {
    // The centre runs over x 200 to 799 and y 150 to 549, so the 100 × 100 block around it stays
    // inside the 1024 × 768 view. At step 600, x is back at 200 while y is 350.
    loop->setCenter({200.0 + step % 600, 150.0 + step % 400});
    loop->setNeedsDisplay();
    benchmark::DoNotOptimize(loop->content().rgba.data());
    ++step;
  }
  session->removeTexture();
}
BENCHMARK(BM_MagnifierMove)->Unit(benchmark::kMicrosecond);

void BM_PixmanScaledComposite(benchmark::State& state) {
  std::vector<uint8_t> block = randomPixels(100 * 100 * 4), out(100 * 100 * 4);
  pixman_image_t* src =
      pixman_image_create_bits(PIXMAN_a8b8g8r8, 100, 100, reinterpret_cast<uint32_t*>(block.data()), 400);
  pixman_image_t* dst =
      pixman_image_create_bits(PIXMAN_a8b8g8r8, 100, 100, reinterpret_cast<uint32_t*>(out.data()), 400);
  pixman_transform_t t;
  pixman_transform_init_identity(&t);
  // A pixman transform maps destination to source, so enlarging 1.5 times takes a scale of 1 /
  // 1.5.
  t.matrix[0][0] = t.matrix[1][1] = pixman_double_to_fixed(1 / 1.5);
  // This offset, about 16.67, keeps the centre fixed: destination 50 reads source 33.33 + 16.67 =
  // 50, while the edges 0 and 100 read 16.67 and 83.33.
  t.matrix[0][2] = t.matrix[1][2] = pixman_double_to_fixed(50 - 50 / 1.5);
  pixman_image_set_transform(src, &t);
  pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, 100, 100);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // The images were created over the vectors' memory, so unref releases the image objects and
  // leaves the pixels to the vectors.
  pixman_image_unref(src);
  pixman_image_unref(dst);
}
BENCHMARK(BM_PixmanScaledComposite)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
