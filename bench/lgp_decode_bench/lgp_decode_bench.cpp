// A 1080p desktop through the display record stream into the screen image,
// beside the plain library calls on the same bytes, in one run:
// - JPEG: the frame as JPG records of 240 x 120 pieces (a record holds at
//   most 65,535 bytes), decoded and drawn by the record handler, beside
//   tjDecompress2 of the same JPEGs into one buffer;
// - ZRaw: the frame as 120 x 120 zlib pieces of raw pixels, beside zlib's
//   inflate of the same streams plus a copy of the pixels into a buffer.
// One iteration is one whole frame.

#include <benchmark/benchmark.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "lgp_records.h"
#include "udp/display/records.h"

using namespace QHCKernel;
namespace lgp = testhost::lgp;

namespace {

constexpr uint32_t kW = 1920, kH = 1080;

lgp::RgbImage desktop() {
  lgp::RgbImage img{kW, kH, {}};
  img.rgb.reserve(size_t(kW) * kH * 3);
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      // Windows, text-like stripes and a gradient: a desktop, not noise.
      bool text = (y / 12) % 3 == 0 && (x / 5) % 4 != 0;
      img.rgb.push_back(uint8_t(text ? 20 : 200 + (x * 50) / kW));
      img.rgb.push_back(uint8_t(text ? 20 : 180 + (y * 60) / kH));
      img.rgb.push_back(uint8_t(text ? 30 : (x / 240) * 30));
    }
  return img;
}

struct Null : QHConnectionOps {
  uint32_t screenWidth() const override { return kW; }
  uint32_t screenHeight() const override { return kH; }
  uint32_t screenPower() const override { return 11; }
  int cursorCreate(uint8_t, bool, uint16_t, uint16_t, uint16_t, uint16_t, uint32_t, const uint8_t*) override {
    return 1;
  }
  int cursorSetPos(uint8_t, uint16_t, uint16_t) override { return 1; }
  int cursorSelect(uint8_t) override { return 1; }
  int cursorDisplay(int, bool) override { return 1; }
  int backChannelAck(uint8_t, uint32_t) override { return 1; }
  void present(QHRenderContext*) override {}
  void firstFrameRendered() override {}
};

struct Frame {
  std::vector<lgp::Bytes> records;
  std::vector<lgp::Bytes> payloads;  // the JPEGs or zlib streams alone
};

Frame jpegFrame() {
  lgp::RgbImage img = desktop();
  Frame f;
  for (uint16_t y = 0; y < kH; y += 120)
    for (uint16_t x = 0; x < kW; x += 240) {
      lgp::Bytes j = lgp::EncodeJpeg(img.crop(x, y, 240, 120), lgp::Sampling::k420, 80);
      f.records.push_back(lgp::JpgRecord(1, {x, y, 240, 120}, j));
      f.payloads.push_back(std::move(j));
    }
  return f;
}

Frame zrawFrame() {
  lgp::RgbImage img = desktop();
  Frame f;
  for (uint16_t y = 0; y < kH; y += 120)
    for (uint16_t x = 0; x < kW; x += 120) {
      lgp::RgbImage piece = img.crop(x, y, 120, 120);
      f.records.push_back(lgp::ZRawRecord(1, {x, y, 120, 120}, piece));
      f.payloads.push_back(lgp::Deflate(piece.rgb));
    }
  return f;
}

void runRecords(benchmark::State& state, const Frame& f) {
  Null sink;
  QHParser parser(&sink);
  parser.ensureImageBuffer(kW, kH);
  QHTopNode top(&parser);
  top.reset(rect{0, 0, 2048, 2048});
  size_t bytes = 0;
  for (const auto& r : f.records) bytes += r.size();
  for (auto _ : state) {
    for (const auto& r : f.records) {
      ByteBufferReader reader(r.data(), uint32_t(r.size()));
      if (processRecord(reader, top, parser) != 1) state.SkipWithError("record refused");
    }
    benchmark::DoNotOptimize(parser.image()->pixels()[0]);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}

void BM_JpegRecords(benchmark::State& state) {
  static const Frame f = jpegFrame();
  runRecords(state, f);
}

void BM_JpegTjDecompress2(benchmark::State& state) {
  static const Frame f = jpegFrame();
  std::vector<uint8_t> out(240 * 120 * 4);
  tjhandle h = tjInitDecompress();
  size_t bytes = 0;
  for (const auto& r : f.records) bytes += r.size();
  for (auto _ : state) {
    for (const auto& j : f.payloads)
      tjDecompress2(h, j.data(), j.size(), out.data(), 240, 240 * 4, 120, TJPF_BGRX, TJFLAG_ACCURATEDCT);
    benchmark::DoNotOptimize(out[0]);
  }
  tjDestroy(h);
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}

void BM_ZRawRecords(benchmark::State& state) {
  static const Frame f = zrawFrame();
  runRecords(state, f);
}

void BM_ZRawInflateAndCopy(benchmark::State& state) {
  static const Frame f = zrawFrame();
  std::vector<uint8_t> raw(120 * 120 * 3);
  std::vector<uint32_t> screen(size_t(kW) * kH);
  size_t bytes = 0;
  for (const auto& r : f.records) bytes += r.size();
  for (auto _ : state) {
    size_t piece = 0;
    for (const auto& z : f.payloads) {
      uLongf n = uLongf(raw.size());
      uncompress(raw.data(), &n, z.data(), uLong(z.size()));
      uint32_t x0 = uint32_t(piece % 16) * 120, y0 = uint32_t(piece / 16) * 120;
      for (uint32_t r = 0; r < 120; ++r) {
        uint32_t* row = &screen[size_t(y0 + r) * kW + x0];
        const uint8_t* p = &raw[size_t(r) * 360];
        for (uint32_t c = 0; c < 120; ++c) row[c] = uint32_t(p[c * 3]) << 16 | uint32_t(p[c * 3 + 1]) << 8 | p[c * 3 + 2];
      }
      ++piece;
    }
    benchmark::DoNotOptimize(screen[0]);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}

BENCHMARK(BM_JpegRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegTjDecompress2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZRawRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZRawInflateAndCopy)->Unit(benchmark::kMillisecond);

}  // namespace
