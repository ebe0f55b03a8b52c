// The session view's CPU work per frame at 1920 × 1080, beside anchors in
// the same run: the decode glue's copy of a decoded picture into the I420
// buffer beside memcpy of the same bytes; the 8-bit palette expansion and
// the 16-bit doubling of session bitmaps beside libswscale's PAL8 → RGBA
// and RGB555 → RGBA.

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "graphics/graph.h"
#include "graphics/screen.h"
#include "sdk/render/gl_imaging.h"
#include "sdk/render/h264_glue.h"

namespace {

constexpr int W = 1920, H = 1080;
// The decoder's planes: rows at a pitch wider than the picture.
constexpr int kPitch = W + 64;

std::vector<uint8_t> randomBytes(size_t n) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(7);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// libswscale's conversion of a W × H picture to RGBA (second plane: a palette).
void swscaleToRgba(benchmark::State& state, AVPixelFormat format, const uint8_t* in, int stride, const uint8_t* palette) {
  std::vector<uint8_t> out(size_t(W) * H * 4);
  SwsContext* ctx = sws_getContext(W, H, format, W, H, AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr);
  const uint8_t* src[4] = {in, palette, nullptr, nullptr};
  const int srcStride[4] = {stride, 0, 0, 0};
  uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {W * 4, 0, 0, 0};
  for (auto _ : state) {
    sws_scale(ctx, src, srcStride, 0, H, dst, dstStride);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  sws_freeContext(ctx);
  state.SetItemsProcessed(int64_t(state.iterations()) * W * H);
}

void BM_I420Copy(benchmark::State& state) {
  static std::vector<uint8_t> y = randomBytes(size_t(kPitch) * H), u = randomBytes(size_t(kPitch) * H / 2),
                              v = randomBytes(size_t(kPitch) * H / 2);
  H264DecOutPicture pic{y.data(), u.data(), v.data(), nullptr};
  std::vector<uint8_t> out(size_t(W) * H * 3 / 2);
  for (auto _ : state) {
    ScreenH264_copyPicture(pic, W, H, kPitch, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

void BM_Memcpy(benchmark::State& state) {
  static std::vector<uint8_t> in = randomBytes(size_t(W) * H * 3 / 2);
  std::vector<uint8_t> out(in.size());
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

void BM_PaletteExpand(benchmark::State& state) {
  static std::vector<uint8_t> in = randomBytes(size_t(W) * H);
  std::vector<uint8_t> out(size_t(W) * H * 4);
  for (auto _ : state) {
    GA_ConvertIndexedToRGBA(out.data(), in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * W * H);
}

void BM_SwscalePal8(benchmark::State& state) {
  static std::vector<uint8_t> in = randomBytes(size_t(W) * H);
  // The session palette as swscale's: 256 entries of 32-bit native ARGB.
  std::vector<uint32_t> palette(256);
  const ColourTable* p = Graph_defaultPalette();
  for (int i = 0; i < 256; ++i) {
    uint32_t e = p->entries[i];
    palette[i] = 0xFF000000u | (e & 0xFF) << 16 | (e & 0xFF00) | (e >> 16 & 0xFF);
  }
  swscaleToRgba(state, AV_PIX_FMT_PAL8, in.data(), W, reinterpret_cast<const uint8_t*>(palette.data()));
}

void BM_Double16(benchmark::State& state) {
  static std::vector<uint8_t> in = randomBytes(size_t(W) * H * 2);
  std::vector<uint8_t> out(in.size());
  for (auto _ : state) {
    sdk::render::Render_double16(out.data(), in.data(), size_t(W) * H);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * W * H);
}

void BM_SwscaleRgb555(benchmark::State& state) {
  static std::vector<uint8_t> in = randomBytes(size_t(W) * H * 2);
  swscaleToRgba(state, AV_PIX_FMT_RGB555LE, in.data(), W * 2, nullptr);
}

}  // namespace

BENCHMARK(BM_I420Copy);
BENCHMARK(BM_Memcpy);
BENCHMARK(BM_PaletteExpand);
BENCHMARK(BM_SwscalePal8);
BENCHMARK(BM_Double16);
BENCHMARK(BM_SwscaleRgb555);
