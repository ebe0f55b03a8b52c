// One 1080p frame of ffmpeg's test pattern through the colour converter's
// kernels the session uses, beside libswscale (sws_scale, same formats) and
// libyuv in the same run. Time per iteration is time per frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <libyuv.h>
extern "C" {
#include <libswscale/swscale.h>
}

#include "h264/control/cpu.h"
#include "h264/yuvconv/yuvconv.h"
#include "../support/made_file.h"

namespace {

constexpr int W = 1920, H = 1080;

// Makes the picture on the first call and hands the same bytes to later callers, so ffmpeg runs
// once per process and outside the timed loops. The layout is tightly packed 4:2:0: 1920 * 1080
// luma bytes and two quarter-size chroma planes, 3,110,400 bytes in all.
const std::vector<uint8_t>& frame() {
  static const std::vector<uint8_t> bytes = [] {
    // An array and not a literal, because mkdtemp writes the folder's final name over the X's.
    char dir[] = "/tmp/yuvconv_bench_XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    const std::string path = std::string(dir) + "/frame.yuv";
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=1 "
                            "-frames:v 1 -pix_fmt yuv420p -f rawvideo -y " + path;
    auto b = benchsupport::takeMadeFile(cmd, path, "yuvconv_bench: ffmpeg is needed (scripts/install-deps)");
    rmdir(dir);
    // The plane functions below hand out bare pointers into these bytes, so a short frame would be
    // read past its end; the process stops here instead.
    if (b.size() != size_t(W * H * 3 / 2)) std::abort();
    return b;
  }();
  return bytes;
}

const uint8_t* planeY() { return frame().data(); }
// U follows the 2,073,600 luma bytes and takes W * H / 4 = 518,400, which puts V at W * H * 5 / 4
// = 2,592,000.
const uint8_t* planeU() { return frame().data() + W * H; }
const uint8_t* planeV() { return frame().data() + W * H * 5 / 4; }

// The decoder's picture layout: three planes of one bordered pitch.
struct DecoderPicture {
  // 1920 + 64 = 1984 bytes for the chroma rows too, although a chroma row fills just 960 of them.
  // The constructor therefore copies row by row: source rows are packed, destination rows are not.
  static constexpr int pitch = W + 64;
  std::vector<uint8_t> y, u, v;
  // The rows past the picture (8 more for 1080 luma, 8 more for 540 chroma) and the bytes right of
  // it stay zero, as the vectors are value-initialised.
  DecoderPicture() : y(size_t(pitch) * (H + 16)), u(size_t(pitch) * (H / 2 + 8)), v(size_t(pitch) * (H / 2 + 8)) {
    for (int r = 0; r < H; ++r) std::memcpy(&y[size_t(r) * pitch], planeY() + r * W, W);
    for (int r = 0; r < H / 2; ++r) {
      std::memcpy(&u[size_t(r) * pitch], planeU() + r * W / 2, W / 2);
      std::memcpy(&v[size_t(r) * pitch], planeV() + r * W / 2, W / 2);
    }
  }
};

// Describes a W by H picture. A non-zero code adds the FOURCC flag by itself; with code 0 the
// layout rests on the flags the caller gives.
YuvImageFormat image(uint64_t flags, uint32_t code, int32_t pitch) {
  YuvImageFormat f{};
  f.width = W, f.height = H, f.pitch = pitch;
  f.pixel.format_flags = flags | (code ? YUVFMT_FOURCC : 0);
  f.pixel.fourcc = code;
  return f;
}
YuvImageFormat rgbImage(int bits) {
  // A 24-bit row is rounded up to a multiple of four bytes: 3 * 1920 + 3 = 5763, masked to 5760. A
  // 32-bit row is 7680.
  YuvImageFormat f = image(YUVFMT_RGB, 0, bits == 24 ? (3 * W + 3) & ~3 : 4 * W);
  f.pixel.container_bits = bits;
  // Red has the highest mask, so on a little-endian machine a pixel lies in memory as blue, green,
  // red; the 32-bit rows of swscale (BGRA) and libyuv (ARGB) use that order too.
  f.pixel.masks[0] = 0xFF0000, f.pixel.masks[1] = 0xFF00, f.pixel.masks[2] = 0xFF;
  return f;
}

enum Out { kRgb24, kRgb32, kUyvy, kNv12 };

YuvImageFormat outImage(Out o) {
  switch (o) {
    case kRgb24: return rgbImage(24);
    case kRgb32: return rgbImage(32);
    case kUyvy: return image(0, yuvconv_fourcc("UYVY"), 2 * W);
    case kNv12: return image(0, yuvconv_fourcc("NV12"), W);
  }
  return {};
}

// NV12 needs its own case: its pitch times H covers the luma alone, and the interleaved chroma
// adds half as much again. The packed formats are pitch times height, for example 3840 * 1080 =
// 4,147,200 for UYVY.
size_t outBytes(Out o) { return o == kNv12 ? size_t(W * H * 3 / 2) : size_t(outImage(o).pitch) * H; }

// Ours: decoder-layout input (as the session converts it) or I420.
void BM_YuvConv(benchmark::State& state, Out o, bool decoder_layout, uint32_t cpu) {
  // Static, so the copy into the bordered layout is made on the first run and not repeated when
  // the library calls the function again with another iteration count.
  static DecoderPicture dec;
  // The cpu word comes from the registration and not from the machine, so a row measures the
  // kernels chosen for that word wherever it runs.
  YuvConverter* conv = yuvconv_create(cpu, &ScreenH264_allocator);
  const YuvImageFormat in = decoder_layout ? image(YUVFMT_IMC4 | YUVFMT_PADDED, 0, DecoderPicture::pitch)
                                           : image(YUVFMT_I420, 0, W);
  const YuvImageFormat out = outImage(o);
  YuvConvOptions opt = {YUVCONV_OPT_FIELDS, 0x10000, 0x10000, 0, 0, 0, 0, 0, 0, 0};
  // The output format goes before the input here, and yuvconv_convert likewise takes the
  // destination planes first. Formats, then sizes, are set once ahead of the loop, so their cost
  // is not in the frame time.
  if (yuvconv_configure(conv, &out, &in, &opt, nullptr) != 0) {
    state.SkipWithError("configure");
    return;
  }
  YuvConvRect a{0, 0, W, H}, b{0, 0, W, H};
  yuvconv_set_sizes(conv, &a, &b);
  std::vector<uint8_t> dst(outBytes(o));
  // One pointer serves all four outputs; for NV12 the buffer from outBytes has room for the chroma
  // behind the luma.
  YuvConvPlanes d{{dst.data(), nullptr, nullptr}};
  // The plane struct holds non-const pointers, hence the casts. The I420 source is the frame
  // shared by all the benchmarks here, so a write through them would change the input of later
  // rows.
  YuvConvPlanes s = decoder_layout ? YuvConvPlanes{{dec.y.data(), dec.u.data(), dec.v.data()}}
                                   : YuvConvPlanes{{const_cast<uint8_t*>(planeY()), const_cast<uint8_t*>(planeU()),
                                                    const_cast<uint8_t*>(planeV())}};
  for (auto _ : state) {
    yuvconv_set_picture_flags(conv, 0);
    if (yuvconv_convert(conv, &d, &s, nullptr, -1, -1) != 0) state.SkipWithError("convert");
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  yuvconv_destroy(conv);
}

void BM_Swscale(benchmark::State& state, Out o) {
  const AVPixelFormat fmt = o == kRgb24 ? AV_PIX_FMT_RGB24 : o == kRgb32 ? AV_PIX_FMT_BGRA : o == kUyvy ? AV_PIX_FMT_UYVY422 : AV_PIX_FMT_NV12;
  // Source and destination sizes are equal, so the work is format conversion and chroma
  // resampling, not picture scaling. The context is made outside the loop, as the converter's is
  // above.
  SwsContext* ctx = sws_getContext(W, H, AV_PIX_FMT_YUV420P, W, H, fmt, SWS_BILINEAR, nullptr, nullptr, nullptr);
  std::vector<uint8_t> dst(outBytes(o));
  const uint8_t* src[4] = {planeY(), planeU(), planeV(), nullptr};
  const int src_stride[4] = {W, W / 2, W / 2, 0};
  // The second plane is given just for NV12, whose chroma starts W * H bytes in. Its stride is W,
  // since 960 U and V pairs take 1920 bytes.
  uint8_t* dp[4] = {dst.data(), o == kNv12 ? dst.data() + W * H : nullptr, nullptr, nullptr};
  const int dst_stride[4] = {outImage(o).pitch, o == kNv12 ? W : 0, 0, 0};
  for (auto _ : state) {
    sws_scale(ctx, src, src_stride, 0, H, dp, dst_stride);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  sws_freeContext(ctx);
}

void BM_Libyuv(benchmark::State& state, Out o) {
  std::vector<uint8_t> dst(outBytes(o));
  const int pitch = outImage(o).pitch;
  for (auto _ : state) {
    switch (o) {
      case kRgb24: libyuv::I420ToRGB24(planeY(), W, planeU(), W / 2, planeV(), W / 2, dst.data(), pitch, W, H); break;
      case kRgb32: libyuv::I420ToARGB(planeY(), W, planeU(), W / 2, planeV(), W / 2, dst.data(), pitch, W, H); break;
      case kUyvy: libyuv::I420ToUYVY(planeY(), W, planeU(), W / 2, planeV(), W / 2, dst.data(), pitch, W, H); break;
      case kNv12:
        libyuv::I420ToNV12(planeY(), W, planeU(), W / 2, planeV(), W / 2, dst.data(), W, dst.data() + W * H, W, W, H);
        break;
    }
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
}

// A 10-bit 4:2:0 picture in the decoder's layout (three planes of one
// pitch in 16-bit words): the pattern's samples with two low bits of their own.
struct DeepPicture {
  // In bytes: 2 * 1984 = 3968. Indexing the 16-bit vectors needs pitch / 2, while the converter is
  // given the byte figure.
  static constexpr int pitch = 2 * (W + 64);
  std::vector<uint16_t> y, u, v;
  DeepPicture() : y(size_t(pitch / 2) * (H + 16)), u(size_t(pitch / 2) * (H / 2 + 8)), v(size_t(pitch / 2) * (H / 2 + 8)) {
    // Widens 8 bits to 10 and fills the two new low bits from the position: s = 200 with i = 5
    // gives 800 | (35 & 3) = 803. The top value is 255 * 4 + 3 = 1023, so the result stays within
    // ten bits.
    auto deep = [](uint8_t s, int i) { return uint16_t(s << 2 | (i * 7 & 3)); };
    for (int r = 0; r < H; ++r)
      for (int x = 0; x < W; ++x) y[size_t(r) * (pitch / 2) + x] = deep(planeY()[r * W + x], x + r);
    for (int r = 0; r < H / 2; ++r)
      for (int x = 0; x < W / 2; ++x) {
        u[size_t(r) * (pitch / 2) + x] = deep(planeU()[r * W / 2 + x], x + r);
        // The 3 * r makes the low bits of V differ from those of U on odd rows; on even rows they
        // agree.
        v[size_t(r) * (pitch / 2) + x] = deep(planeV()[r * W / 2 + x], x + 3 * r);
      }
  }
};

// The session's I420 of a 10-bit picture (the decode glue's converter).
void BM_YuvConvDeep(benchmark::State& state) {
  static DeepPicture pic;
  // Unlike the 8-bit rows, this one passes the flags found on the running machine.
  YuvConverter* conv = yuvconv_create(cpu_get_flags(), &ScreenH264_allocator);
  const YuvImageFormat in = image(YUVFMT_I010, 0, DeepPicture::pitch), out = image(YUVFMT_I420, 0, W);
  YuvConvOptions opt = {0, 0x10000, 0x10000, 0, 0, 0, 0, 0, 0, 0};
  if (yuvconv_configure(conv, &out, &in, &opt, nullptr) != 0) {
    state.SkipWithError("configure");
    return;
  }
  YuvConvRect a{0, 0, W, H}, b{0, 0, W, H};
  yuvconv_set_sizes(conv, &a, &b);
  std::vector<uint8_t> dst(size_t(W * H * 3 / 2));
  // I420 output names its three planes one by one, at the offsets the source frame uses.
  YuvConvPlanes d{{dst.data(), dst.data() + W * H, dst.data() + W * H * 5 / 4}};
  YuvConvPlanes s{{reinterpret_cast<uint8_t*>(pic.y.data()), reinterpret_cast<uint8_t*>(pic.u.data()),
                   reinterpret_cast<uint8_t*>(pic.v.data())}};
  for (auto _ : state) {
    if (yuvconv_convert(conv, &d, &s, nullptr, -1, -1) != 0) state.SkipWithError("convert");
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  yuvconv_destroy(conv);
}

void BM_LibyuvDeep(benchmark::State& state) {
  static DeepPicture pic;
  std::vector<uint8_t> dst(size_t(W * H * 3 / 2));
  // libyuv counts the strides of 16-bit planes in samples, so the byte pitch is halved to 1984.
  const int p = DeepPicture::pitch / 2;
  for (auto _ : state) {
    libyuv::I010ToI420(pic.y.data(), p, pic.u.data(), p, pic.v.data(), p, dst.data(), W, dst.data() + W * H, W / 2,
                       dst.data() + W * H * 5 / 4, W / 2, W, H);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
}

// The session's conversion first: the decoder's 4:2:0 picture to 24-bit RGB.
BENCHMARK_CAPTURE(BM_YuvConv, session_rgb24, kRgb24, true, 0u)->Unit(benchmark::kMillisecond);
// The same packed I420 input as the swscale and libyuv rows that follow, so this is the row to
// compare with them; the session row above reads the bordered layout.
BENCHMARK_CAPTURE(BM_YuvConv, i420_rgb24, kRgb24, false, 0u)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Swscale, rgb24, kRgb24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libyuv, I420ToRGB24, kRgb24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_YuvConv, i420_rgb32_fixed, kRgb32, false, 0u)->Unit(benchmark::kMillisecond);
// The same conversion as the row above with the NEON flag in place of 0, so the pair shows what
// the flag changes. The two UYVY rows are paired in the same way.
BENCHMARK_CAPTURE(BM_YuvConv, i420_rgb32_neon_arith, kRgb32, false, uint32_t{CPU_FEATURE_NEON})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Swscale, bgra, kRgb32)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libyuv, I420ToARGB, kRgb32)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_YuvConv, i420_uyvy_generic, kUyvy, false, 0u)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_YuvConv, i420_uyvy_packing, kUyvy, false, uint32_t{CPU_FEATURE_NEON})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Swscale, uyvy422, kUyvy)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libyuv, I420ToUYVY, kUyvy)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_YuvConv, i420_nv12, kNv12, false, 0u)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Swscale, nv12, kNv12)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libyuv, I420ToNV12, kNv12)->Unit(benchmark::kMillisecond);
// Named by hand to sit among the function/case names that BENCHMARK_CAPTURE builds, so one filter
// on the prefix finds the 8-bit and 10-bit rows together.
BENCHMARK(BM_YuvConvDeep)->Name("BM_YuvConv/session_10bit_i420")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibyuvDeep)->Name("BM_Libyuv/I010ToI420")->Unit(benchmark::kMillisecond);

}  // namespace
