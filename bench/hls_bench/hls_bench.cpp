// Samples to one-second transport-stream segments on tmpfs (/dev/shm): the
// stream writer's segment layer beside libavformat's MPEG-TS muxer, on the
// same packets (20 s of 25 fps H.264 access units and 44.1 kHz AAC frames,
// each segment its own file with its own tables).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "channels/multimedia/hls/ts_writer.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

namespace fs = std::filesystem;

struct Sample {
  bool video;
  int64_t start, duration;  // 100 ns
  std::vector<uint8_t> data;
};

// Annex B access units (an I frame every 25, P and B between) and raw AAC
// frames, interleaved by time, with bytes that vary.
const std::vector<Sample>& samples() {
  static const std::vector<Sample> all = [] {
    std::vector<Sample> v;
    uint32_t seed = 1;
    auto fill = [&](size_t n, uint8_t nal) {
      std::vector<uint8_t> d(n);
      for (auto& b : d) b = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
      std::memcpy(d.data(), "\x00\x00\x00\x01", 4);
      d[4] = nal;
      return d;
    };
    const int64_t frame = 400'000, aac = 10'000'000LL * 1024 / 44100;
    int64_t audioAt = 0;
    for (int i = 0; i < 20 * 25; ++i) {
      int64_t t = i * frame;
      while (audioAt <= t) {
        auto a = fill(360, 0);
        v.push_back({false, audioAt, aac, std::vector<uint8_t>(a.begin() + 5, a.end())});
        audioAt += aac;
      }
      size_t n = i % 25 == 0 ? 24000 : i % 3 == 0 ? 4000 : 1500;
      v.push_back({true, t, frame, fill(n, i % 25 == 0 ? 0x65 : 0x41)});
    }
    return v;
  }();
  return all;
}

fs::path scratch(const char* name) {
  fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  fs::path dir = base / (std::string(name) + "-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

void BM_StreamWriterSegments(benchmark::State& state) {
  const auto& all = samples();
  fs::path dir = scratch("hls-bench-ours");
  std::string base = (dir / "1_").string();
  uint32_t pids[2] = {kTsVideoPid, kTsAudioPid};
  uint8_t types[2] = {0x1B, 0x0F};
  std::vector<int32_t> cc(kTsContinuityCounters, 0);
  std::vector<uint8_t> vbuf(64000), abuf(4000);
  _AUDIO_CONFIG config{4, 1};
  size_t bytes = 0;
  for (auto _ : state) {
    uint32_t vcount = 0, acount = 0;
    int64_t carried = -1;
    uint64_t start = uint64_t(all.front().start);
    int32_t idx = 0;
    TsProgInfo prog{2, pids, types, cc.data(), 0};
    TS_writer* w = nullptr;
    createTsWriter(base.c_str(), idx, &w, &prog);
    for (const Sample& s : all) {
      _DADAZ_MEDIA_SAMPLE info;
      info.StartTime = s.start;
      info.StopTime = s.start + s.duration;
      info.ByteCount = uint32_t(s.data.size());
      for (;;) {
        TsSegmentInfo seg{w, nullptr, nullptr, "1_", &idx, &start};
        int32_t rc = s.video ? writeVideoSampleToTs(&seg, &prog, {vbuf.data(), uint32_t(vbuf.size()), &vcount},
                                                    s.data.data(), &info, s.start)
                             : writeAudioSampleToTs(&seg, &prog,
                                                    {abuf.data(), uint32_t(abuf.size()), &acount, &carried},
                                                    s.data.data(), &info, &config);
        if (rc != kTsSegmentFull) break;
        flushStreams(w, {vbuf.data(), 0, &vcount}, {abuf.data(), 0, &acount, &carried}, cc.data());
        closeWriter(w);
        ++idx;
        start = uint64_t(s.start);
        createTsWriter(base.c_str(), idx, &w, &prog);
      }
    }
    flushStreams(w, {vbuf.data(), 0, &vcount}, {abuf.data(), 0, &acount, &carried}, cc.data());
    closeWriter(w);
    bytes = 0;
    for (auto& e : fs::directory_iterator(dir)) bytes += fs::file_size(e.path());
  }
  state.counters["segment_bytes"] = double(bytes);
  state.SetItemsProcessed(int64_t(state.iterations() * all.size()));
  fs::remove_all(dir);
}
BENCHMARK(BM_StreamWriterSegments)->Unit(benchmark::kMillisecond);

// The anchor: one MPEG-TS muxer context per segment, cut at the same
// one-second rule.
void BM_LibavformatMpegTs(benchmark::State& state) {
  const auto& all = samples();
  fs::path dir = scratch("hls-bench-lavf");
  static const uint8_t kAsc[2] = {0x12, 0x08};  // AAC LC, 44.1 kHz, mono
  size_t bytes = 0;
  for (auto _ : state) {
    AVFormatContext* ctx = nullptr;
    int idx = 0;
    int64_t segStart = all.front().start;
    auto open = [&] {
      std::string file = (dir / ("1_" + std::to_string(idx) + ".ts")).string();
      avformat_alloc_output_context2(&ctx, nullptr, "mpegts", file.c_str());
      AVStream* v = avformat_new_stream(ctx, nullptr);
      v->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
      v->codecpar->codec_id = AV_CODEC_ID_H264;
      v->codecpar->width = 160;
      v->codecpar->height = 120;
      v->time_base = {1, 10'000'000};
      AVStream* a = avformat_new_stream(ctx, nullptr);
      a->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
      a->codecpar->codec_id = AV_CODEC_ID_AAC;
      a->codecpar->sample_rate = 44100;
      a->codecpar->ch_layout = AV_CHANNEL_LAYOUT_MONO;
      a->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(2 + AV_INPUT_BUFFER_PADDING_SIZE));
      std::memcpy(a->codecpar->extradata, kAsc, 2);
      a->codecpar->extradata_size = 2;
      a->time_base = {1, 10'000'000};
      avio_open(&ctx->pb, file.c_str(), AVIO_FLAG_WRITE);
      if (avformat_write_header(ctx, nullptr) < 0) state.SkipWithError("avformat_write_header");
    };
    auto close = [&] {
      av_write_trailer(ctx);
      avio_closep(&ctx->pb);
      avformat_free_context(ctx);
      ctx = nullptr;
    };
    open();
    AVPacket* pkt = av_packet_alloc();
    for (const Sample& s : all) {
      if (s.start + s.duration - segStart > 10'000'000) {
        close();
        ++idx;
        segStart = s.start;
        open();
      }
      AVStream* st = ctx->streams[s.video ? 0 : 1];
      av_new_packet(pkt, int(s.data.size()));
      std::memcpy(pkt->data, s.data.data(), s.data.size());
      pkt->stream_index = st->index;
      pkt->pts = av_rescale_q(s.start, {1, 10'000'000}, st->time_base);
      pkt->dts = pkt->pts;
      pkt->duration = av_rescale_q(s.duration, {1, 10'000'000}, st->time_base);
      if (s.video && s.data[4] == 0x65) pkt->flags |= AV_PKT_FLAG_KEY;
      av_write_frame(ctx, pkt);
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    close();
    bytes = 0;
    for (auto& e : fs::directory_iterator(dir)) bytes += fs::file_size(e.path());
  }
  state.counters["segment_bytes"] = double(bytes);
  state.SetItemsProcessed(int64_t(state.iterations() * all.size()));
  fs::remove_all(dir);
}
BENCHMARK(BM_LibavformatMpegTs)->Unit(benchmark::kMillisecond);

}  // namespace
