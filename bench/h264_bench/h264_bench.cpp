// NAL scanning and emulation-prevention removal over an x264 stream, beside
// memchr over the same buffer (the anchor: one pass looking for one byte
// value). The stream is made by x264 when the program starts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "h264/control/control.h"
#include "../support/made_file.h"

namespace {

const std::vector<uint8_t>& streamBytes() {
  static const std::vector<uint8_t> bytes = [] {
    char dir[] = "/tmp/h264_bench_XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    std::string path = std::string(dir) + "/stream.264";
    std::string cmd =
        "ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i testsrc2=size=1280x720:rate=30 -frames:v 60 "
        "-pix_fmt yuv420p -f yuv4mpegpipe - | x264 --quiet --demuxer y4m --crf 18 -o " +
        path + " - 2>/dev/null";
    auto b = benchsupport::takeMadeFile(cmd, path, "h264_bench: x264 and ffmpeg are needed (scripts/install-deps)");
    rmdir(dir);
    return b;
  }();
  return bytes;
}

struct Decoder {
  H264Decoder dec{};
  Decoder() { h264d_open(&dec, 0, &ScreenH264_allocator, 0, nullptr, nullptr); }
  ~Decoder() { h264d_close(&dec); }
};

void BM_Memchr(benchmark::State& state) {
  const auto& s = streamBytes();
  for (auto _ : state) {
    size_t hits = 0;
    const uint8_t* p = s.data();
    const uint8_t* end = p + s.size();
    while (const void* hit = std::memchr(p, 0x01, size_t(end - p))) {
      ++hits;
      p = static_cast<const uint8_t*>(hit) + 1;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.size()));
}

// The whole stream as one access unit: every NAL unit found, its
// emulation-prevention bytes removed (copy) or looked for and removed only
// where present (scan).
void BM_NalWalk(benchmark::State& state) {
  const auto& s = streamBytes();
  Decoder d;
  H264DecSliceCtx* ctx = d.dec.free_contexts;
  uint32_t flags = state.range(0) ? uint32_t{H264D_DECODE_SCAN_EPB} : 0u;
  size_t units = 0;
  for (auto _ : state) {
    ctx->nal_data = s.data();
    ctx->nal_left = static_cast<uint32_t>(s.size());
    ctx->nal_flags = flags;
    ctx->nal_length_size = 0;
    while (h264d_next_nal(ctx) >= 0) ++units;
  }
  benchmark::DoNotOptimize(units);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.size()));
  state.SetLabel(state.range(0) ? "scan, copy where needed" : "copy every unit");
}

void BM_EpbRemoval(benchmark::State& state) {
  const auto& s = streamBytes();
  std::vector<uint8_t> out(s.size());
  for (auto _ : state) {
    uint32_t n = h264d_remove_epb(out.data(), s.data(), static_cast<uint32_t>(s.size()));
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.size()));
}

// The gatherer: the stream cut into access units in the instance buffer.
void BM_GatherAccessUnits(benchmark::State& state) {
  const auto& s = streamBytes();
  Decoder d;
  size_t aus = 0;
  for (auto _ : state) {
    h264d_reset_input(&d.dec);
    H264DecAccessUnit au;
    uint32_t f = H264D_DECODE_AU_END;
    int32_t rc = h264d_gather_input(&d.dec, s.data(), static_cast<uint32_t>(s.size()), nullptr, &f, &au);
    while (rc == 1) {
      ++aus;
      f = H264D_DECODE_AU_END;
      rc = h264d_gather_input(&d.dec, nullptr, 0, nullptr, &f, &au);
    }
  }
  benchmark::DoNotOptimize(aus);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.size()));
}

}  // namespace

BENCHMARK(BM_Memchr);
BENCHMARK(BM_NalWalk)->Arg(0)->Arg(1);
BENCHMARK(BM_EpbRemoval);
BENCHMARK(BM_GatherAccessUnits);
