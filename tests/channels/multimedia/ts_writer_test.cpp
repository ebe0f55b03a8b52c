// The segment and playlist writer against ffmpeg-made H.264 and AAC: every
// segment passes ffprobe, tsinfo and tsreport, and carries the input's
// times; the playlist's lines, the segment boundary, the packet layout, and
// the H.264 readers.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "channels/multimedia/hls/h264_helpers.h"
#include "channels/multimedia/hls/ts_writer.h"
#include "hls_media.h"
#include "support/peer.h"
#include "support/temp_dir.h"

namespace {

using testhost::media::Packet;
namespace fs = std::filesystem;

std::vector<uint8_t> readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Segmenter {
  fs::path dir;
  std::string base = "5_";
  uint32_t pids[2] = {kTsVideoPid, kTsAudioPid};
  uint8_t types[2] = {0x1B, 0x0F};
  std::vector<int32_t> cc = std::vector<int32_t>(kTsContinuityCounters, 0);
  std::vector<uint8_t> vbuf = std::vector<uint8_t>(200000), abuf = std::vector<uint8_t>(20000);
  uint32_t vcount = 0, acount = 0;
  int64_t carriedPts = -1;
  TS_writer* w = nullptr;
  FILE* list = nullptr;
  int32_t idx = 0;
  uint64_t start = 0;
  int64_t lastStop = 0;
  int segments = 0;
  TsProgInfo prog() { return TsProgInfo{2, pids, types, cc.data(), 0}; }
  std::string pathBase() { return (dir / base).string(); }
  void open() {
    TsProgInfo p = prog();
    ASSERT_EQ(createTsWriter(pathBase().c_str(), idx, &w, &p), 0);
    ++segments;
  }
  void write(const Packet& k) {
    _DADAZ_MEDIA_SAMPLE info;
    info.StartTime = k.pts;
    info.StopTime = k.pts + k.duration;
    info.ByteCount = uint32_t(k.data.size());
    if (!w) {
      start = uint64_t(k.pts);
      open();
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
      TsSegmentInfo seg{w, list, dir.c_str(), base.c_str(), &idx, &start};
      TsProgInfo p = prog();
      _AUDIO_CONFIG config{4, 1};
      int32_t rc = k.video ? writeVideoSampleToTs(&seg, &p, {vbuf.data(), uint32_t(vbuf.size()), &vcount},
                                                  k.data.data(), &info, k.dts)
                           : writeAudioSampleToTs(&seg, &p, {abuf.data(), uint32_t(abuf.size()), &acount, &carriedPts},
                                                  k.data.data(), &info, &config);
      if (rc == 0) break;
      ASSERT_EQ(rc, kTsSegmentFull);
      ASSERT_EQ(attempt, 0);
      finish(double(lastStop - int64_t(start)) / 1e7);
      ++idx;
      start = uint64_t(k.pts);
      open();
    }
    lastStop = std::max(lastStop, info.StopTime);
  }
  void finish(double duration) {
    ASSERT_EQ(flushStreams(w, {vbuf.data(), 0, &vcount}, {abuf.data(), 0, &acount, &carriedPts}, cc.data()), 0);
    ASSERT_EQ(closeWriter(w), 0);
    w = nullptr;
    updatePlayList(list, base.c_str(), idx, duration);
  }
};

TEST(TsWriter, FfmpegStreamsBecomeSegmentsThatTheToolsAcceptWithTheInputsTimes) {
  PORTIVO_REQUIRE_PROGRAM("ffmpeg");
  PORTIVO_REQUIRE_PROGRAM("tsinfo");
  PORTIVO_REQUIRE_PROGRAM("tsreport");
  testsupport::TempDir tmp;
  std::vector<Packet> media = testhost::media::MakeMedia(tmp.path(), 3.2);
  ASSERT_GT(media.size(), 100u);
  Segmenter s;
  s.dir = tmp.path();
  s.list = createPlayList(s.pathBase().c_str());
  ASSERT_NE(s.list, nullptr);
  for (const Packet& k : media) ASSERT_NO_FATAL_FAILURE(s.write(k));
  s.finish(double(s.lastStop - int64_t(s.start)) / 1e7);
  std::fputs("#EXT-X-ENDLIST\n", s.list);
  std::fclose(s.list);
  ASSERT_GE(s.segments, 3);

  // Per segment: clean in all three tools; its packets in input order.
  std::vector<testhost::media::TsPacketTimes> seen;
  for (int i = 0; i < s.segments; ++i) {
    fs::path ts = tmp.path() / ("5_" + std::to_string(i) + ".ts");
    SCOPED_TRACE(ts.string());
    std::string errors;
    auto got = testhost::media::ProbeTs(ts, &errors);
    EXPECT_EQ(errors, "");
    seen.insert(seen.end(), got.begin(), got.end());
    int st = -1;
    std::string info = testhost::media::run("tsinfo '" + ts.string() + "'", &st, true);
    EXPECT_EQ(st, 0) << info;
    EXPECT_NE(info.find("Program 1"), std::string::npos) << info;
    for (const char* how : {"", "-t "}) {
      std::string report = testhost::media::run(std::string("tsreport ") + how + "'" + ts.string() + "'", &st, true);
      EXPECT_EQ(st, 0) << report;
      for (const char* bad : {"###", "rror", "iscontinuit", "WARNING"})
        EXPECT_EQ(report.find(bad), std::string::npos) << bad << "\n" << report;
    }
  }
  // Every video sample, PTS and DTS to a tick; audio PTS likewise.
  std::vector<const Packet*> video, audio;
  for (const Packet& k : media) (k.video ? video : audio).push_back(&k);
  std::vector<testhost::media::TsPacketTimes> sv, sa;
  for (auto& t : seen) (t.video ? sv : sa).push_back(t);
  ASSERT_EQ(sv.size(), video.size());
  auto ticks = [](int64_t t) { return double(t) / kTs90kHzTick + 900000; };
  for (size_t i = 0; i < video.size(); ++i) {
    EXPECT_LE(std::fabs(double(sv[i].pts) - ticks(video[i]->pts)), 1.0) << i;
    EXPECT_LE(std::fabs(double(sv[i].dts) - ticks(video[i]->dts)), 1.0) << i;
  }
  ASSERT_GE(sa.size() + 2, audio.size());
  size_t matched = 0;
  for (size_t i = 0, j = 0; i < sa.size() && j < audio.size(); ++j)
    if (std::fabs(double(sa[i].pts) - ticks(audio[j]->pts)) <= 1.0) {
      ++matched;
      ++i;
    }
  EXPECT_EQ(matched, sa.size());
  // The whole stream decodes frame for frame.
  int st = -1;
  std::string frames = testhost::media::run("ffmpeg -nostdin -v error -allowed_extensions ALL -i '" + s.pathBase() +
                                        ".m3u8' -map 0:v -f framemd5 - | grep -vc '^#'",
                                    &st, false);
  EXPECT_EQ(std::stoul(frames), video.size());
}

TEST(TsWriter, ThePlaylistsLinesAreExact) {
  testsupport::TempDir tmp;
  std::string base = (tmp.path() / "5_").string();
  FILE* f = createPlayList(base.c_str());
  ASSERT_NE(f, nullptr);
  updatePlayList(f, "5_", 0, 1.0);
  updatePlayList(f, "5_", 1, 0.96);
  updatePlayList(f, "5_", 2, 2.5);  // logged, written all the same
  std::fclose(f);
  EXPECT_EQ(testsupport::TempDir::read(base + ".m3u8"),
            "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-VERSION:3\n#EXT-X-MEDIA-SEQUENCE:0\n"
            "#EXTINF:1.00000\n5_0.ts\n#EXTINF:0.96000\n5_1.ts\n#EXTINF:2.50000\n5_2.ts\n");
  // A window that dropped the first segments lists the rest under their
  // sequence; appending goes on after the rewrite.
  f = createPlayList(base.c_str());
  ASSERT_EQ(rewritePlayList(f, base.c_str(), "5_", 5, {{5, 1.0}, {6, 0.5}}, false), 0);
  updatePlayList(f, "5_", 7, 0.25);
  std::fclose(f);
  EXPECT_EQ(testsupport::TempDir::read(base + ".m3u8"),
            "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-VERSION:3\n#EXT-X-MEDIA-SEQUENCE:5\n"
            "#EXTINF:1.00000\n5_5.ts\n#EXTINF:0.50000\n5_6.ts\n#EXTINF:0.25000\n5_7.ts\n");
  EXPECT_EQ(createPlayList((tmp.path() / "missing" / "5_").c_str()), nullptr);
}

// A rewrite that cannot be made leaves the playlist in the folder taking the
// appends; the new segment is never written to a file no player can read.
TEST(TsWriter, AFailedRewriteKeepsThePlaylistInTheFolderTakingAppends) {
  testsupport::TempDir tmp;
  std::string base = (tmp.path() / "5_").string();
  FILE* f = createPlayList(base.c_str());
  ASSERT_NE(f, nullptr);
  updatePlayList(f, "5_", 0, 1.0);
  std::filesystem::create_directory(base + ".m3u8.part");
  EXPECT_EQ(rewritePlayList(f, base.c_str(), "5_", 1, {{1, 1.0}}, false), -1);
  ASSERT_NE(f, nullptr);
  updatePlayList(f, "5_", 1, 0.5);
  std::fclose(f);
  EXPECT_EQ(testsupport::TempDir::read(base + ".m3u8"),
            "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-VERSION:3\n#EXT-X-MEDIA-SEQUENCE:0\n"
            "#EXTINF:1.00000\n5_0.ts\n#EXTINF:0.50000\n5_1.ts\n");
}

// The player re-reads the playlist while the window slides: every read is
// a whole playlist, the old one or the new one, never a cut one.
TEST(TsWriter, APlaylistReadWhileTheWindowSlidesIsAlwaysWhole) {
  testsupport::TempDir tmp;
  std::string base = (tmp.path() / "5_").string();
  FILE* f = createPlayList(base.c_str());
  ASSERT_NE(f, nullptr);
  std::vector<TsPlayListEntry> window;
  for (int32_t i = 0; i < 15; ++i) window.push_back({i, 1.0});
  ASSERT_EQ(rewritePlayList(f, base.c_str(), "5_", 0, window, false), 0);
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, cut{0};
  std::string example;
  std::thread reader([&] {
    while (!done) {
      std::string text = testsupport::TempDir::read(base + ".m3u8");
      ++reads;
      const bool whole = text.rfind("#EXTM3U\n", 0) == 0 && text.find("#EXTINF:1.00000\n") != std::string::npos &&
                         text.back() == '\n';
      if (!whole && cut++ == 0) example = text;
    }
  });
  for (int32_t i = 15; i < 3000 && (i < 300 || reads < 2000); ++i) {
    window.erase(window.begin());
    window.push_back({i, 1.0});
    if (rewritePlayList(f, base.c_str(), "5_", window.front().index, window, false) != 0) {
      ADD_FAILURE() << "the rewrite of segment " << i << " failed";
      break;
    }
  }
  done = true;
  reader.join();
  std::fclose(f);
  EXPECT_EQ(cut, 0) << reads << " reads, one of them:\n" << example;
  EXPECT_FALSE(std::filesystem::exists(base + ".m3u8.part"));
}

TEST(TsWriter, ASampleEndingOneSecondAfterTheSegmentStartStaysAndOneUnitLaterOpensTheNext) {
  testsupport::TempDir tmp;
  uint32_t pid = kTsVideoPid;
  uint8_t type = 0x1B;
  std::vector<int32_t> cc(kTsContinuityCounters, 0);
  TsProgInfo prog{1, &pid, &type, cc.data(), 0};
  TS_writer* w = nullptr;
  ASSERT_EQ(createTsWriter((tmp.path() / "1_").c_str(), 0, &w, &prog), 0);
  std::vector<uint8_t> buf(4096);
  uint32_t count = 0;
  uint8_t sample[] = {0, 0, 0, 1, 0x65, 0x88, 0x84};
  struct Case {
    uint64_t segmentStart;
    int64_t start, stop;
    int32_t rc;
  } cases[] = {
      {0, 0, 10'000'000, 0},
      {0, 9'600'000, 10'000'001, kTsSegmentFull},
      {5'000'000, 5'000'000, 15'000'000, 0},
      {5'000'000, 14'600'000, 15'000'001, kTsSegmentFull},
  };
  for (const Case& c : cases) {
    uint64_t start = c.segmentStart;
    TsSegmentInfo seg{w, nullptr, nullptr, "1_", nullptr, &start};
    _DADAZ_MEDIA_SAMPLE info;
    info.StartTime = c.start;
    info.StopTime = c.stop;
    info.ByteCount = sizeof sample;
    EXPECT_EQ(writeVideoSampleToTs(&seg, &prog, {buf.data(), uint32_t(buf.size()), &count}, sample, &info, c.start),
              c.rc)
        << c.stop;
    _AUDIO_CONFIG config;
    std::vector<uint8_t> abuf(4096);
    uint32_t acount = 0;
    EXPECT_EQ(writeAudioSampleToTs(&seg, &prog, {abuf.data(), uint32_t(abuf.size()), &acount}, sample, &info, &config),
              c.rc)
        << c.stop;
  }
  EXPECT_EQ(closeWriter(w), 0);
}

TEST(TsWriter, PacketsAreLaidOutWithTablesTimesCarriedTailsAndStuffingOnlyAtTheEnd) {
  testsupport::TempDir tmp;
  uint32_t pids[2] = {kTsVideoPid, kTsAudioPid};
  uint8_t types[2] = {0x1B, 0x0F};
  std::vector<int32_t> cc(kTsContinuityCounters, 0);
  TsProgInfo prog{2, pids, types, cc.data(), 1};
  TS_writer* w = nullptr;
  ASSERT_EQ(createTsWriter((tmp.path() / "2_").c_str(), 0, &w, &prog), 0);
  uint64_t start = 0;
  TsSegmentInfo seg{w, nullptr, nullptr, "2_", nullptr, &start};
  // Video: 400 bytes without a delimiter: PES of 19 + 6 + 400 = 425 bytes,
  // 176 in the PCR packet, one full packet, 65 carried.
  std::vector<uint8_t> v(400, 0xAB);
  v[0] = 0, v[1] = 0, v[2] = 1, v[3] = 0x65;
  std::vector<uint8_t> vbuf(2000);
  uint32_t vcount = 0;
  _DADAZ_MEDIA_SAMPLE info;
  info.StartTime = 1'000'000;
  info.StopTime = 1'400'000;
  info.ByteCount = 400;
  ASSERT_EQ(writeVideoSampleToTs(&seg, &prog, {vbuf.data(), 2000, &vcount}, v.data(), &info, 600'000), 0);
  EXPECT_EQ(vcount, 425u - 176 - 184);
  // Audio: 100 bytes give 14 + 107 < 184: nothing written, 107 carried.
  std::vector<uint8_t> a(100, 0x11), abuf(2000);
  uint32_t acount = 0;
  int64_t carriedPts = -1;
  _AUDIO_CONFIG config{3, 2};
  info.ByteCount = 100;
  ASSERT_EQ(writeAudioSampleToTs(&seg, &prog, {abuf.data(), 2000, &acount, &carriedPts}, a.data(), &info, &config), 0);
  EXPECT_EQ(acount, 107u);
  EXPECT_EQ(carriedPts, int64_t(TsTicks(1'000'000, kTsTimestampOffset)));
  EXPECT_EQ(abuf[0], 0xFF);
  EXPECT_EQ(abuf[2], 0x4C);
  EXPECT_EQ(abuf[3] >> 6, 2);
  EXPECT_EQ((abuf[3] & 3) << 11 | abuf[4] << 3 | abuf[5] >> 5, 107);
  ASSERT_EQ(flushStreams(w, {vbuf.data(), 0, &vcount}, {abuf.data(), 0, &acount, &carriedPts}, cc.data()), 0);
  EXPECT_EQ(vcount, 0u);
  EXPECT_EQ(acount, 0u);
  ASSERT_EQ(closeWriter(w), 0);

  std::vector<uint8_t> f = readFile(tmp.path() / "2_0.ts");
  ASSERT_EQ(f.size(), 6 * kTsPacket);  // PAT, PMT, 2 video, video tail, the audio PES
  auto pidOf = [&](size_t i) { return ((f[i * 188 + 1] & 0x1F) << 8) | f[i * 188 + 2]; };
  EXPECT_EQ(pidOf(0), 0);
  EXPECT_EQ(pidOf(1), 0x100);
  const uint8_t* p = f.data() + 2 * 188;
  EXPECT_EQ(pidOf(2), 0x101);
  EXPECT_EQ(p[1] & 0x40, 0x40);  // unit start
  EXPECT_EQ(p[3] & 0x30, 0x30);
  EXPECT_EQ(p[4], 7);
  EXPECT_EQ(p[5], 0x90);
  uint64_t pcr = uint64_t(p[6]) << 25 | uint64_t(p[7]) << 17 | uint64_t(p[8]) << 9 | uint64_t(p[9]) << 1 | p[10] >> 7;
  EXPECT_EQ(pcr, TsTicks(600'000, kTsPcrOffset));
  const uint8_t* pes = p + 12;
  EXPECT_EQ(std::memcmp(pes, "\x00\x00\x01\xE0\x00\x00\x84\xC0\x0A", 9), 0);
  auto ts = [](const uint8_t* b) {
    return (uint64_t(b[0] >> 1) & 7) << 30 | uint64_t(b[1]) << 22 | uint64_t(b[2] >> 1) << 15 | uint64_t(b[3]) << 7 |
           b[4] >> 1;
  };
  EXPECT_EQ(pes[9] >> 4, 3);
  EXPECT_EQ(ts(pes + 9), TsTicks(1'000'000, kTsTimestampOffset));
  EXPECT_EQ(pes[14] >> 4, 1);
  EXPECT_EQ(ts(pes + 14), TsTicks(600'000, kTsTimestampOffset));
  EXPECT_EQ(std::memcmp(pes + 19, "\x00\x00\x00\x01\x09\xF0", 6), 0);
  // Continuity per PID; the tails are continuation packets, stuffed.
  EXPECT_EQ(f[3 * 188 + 3] & 0x0F, 1);
  const uint8_t* tail = f.data() + 4 * 188;
  EXPECT_EQ(pidOf(4), 0x101);
  EXPECT_EQ(tail[1] & 0x40, 0);
  EXPECT_EQ(tail[3] & 0x0F, 2);
  EXPECT_EQ(tail[4], 183 - 65);
  EXPECT_EQ(tail[6], 0xFF);
  // The carried audio goes out as a PES of its own, with its sample's time
  // and a length that covers it.
  const uint8_t* audio = f.data() + 5 * 188;
  EXPECT_EQ(pidOf(5), 0x102);
  EXPECT_EQ(audio[1] & 0x40, 0x40);
  EXPECT_EQ(audio[4], 183 - 121);
  const uint8_t* apes = audio + 188 - 121;
  EXPECT_EQ(std::memcmp(apes, "\x00\x00\x01\xC0\x00\x73\x84\x80\x05", 9), 0);
  EXPECT_EQ(ts(apes + 9), TsTicks(1'000'000, kTsTimestampOffset));
  EXPECT_EQ(apes[14], 0xFF);  // the ADTS header
}

TEST(TsWriter, H264ReadUEReadsWithinTheSampleAndRefusesCodesOver32Bits) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint32_t startBit, used, value;
  } cases[] = {
      {{0x80}, 0, 1, 0},              // 1
      {{0x40}, 0, 3, 1},              // 010
      {{0x60}, 0, 3, 2},              // 011
      {{0x20}, 0, 5, 3},              // 00100
      {{0x38}, 0, 5, 6},              // 00111
      {{0x01, 0x00}, 0, 15, 127},     // 0000000 1 0000000
      {{0x0F}, 4, 1, 0},              // from bit 4: 1
      {{0x02, 0x80}, 3, 7, 9},        // from bit 3: 0001 010
      {{0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFE}, 0, 63, 0xFFFFFFFEu},  // 31 zeros: the largest
      {{0x00, 0x00, 0x00, 0x00, 0x80, 0, 0, 0, 0}, 0, 0, 0},                   // 32 zeros: over 32 bits
      {{0x00}, 0, 0, 0},              // no one bit inside the sample
      {{0x01}, 0, 0, 0},              // its suffix runs past the end
      {{0x80}, 8, 0, 0},              // starts past the end
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    uint32_t v = 0xDEAD;
    EXPECT_EQ(H264ReadUE(c.bytes.data(), c.bytes.size(), c.startBit, &v), c.used) << i;
    if (c.used) { EXPECT_EQ(v, c.value) << i; }
  }
  // Two codes in a row, as a slice header holds them: 1 (0), then 011 (2).
  uint8_t two[] = {0xB0};
  uint32_t first = 9, second = 9;
  uint32_t used = H264ReadUE(two, 1, 0, &first);
  EXPECT_EQ(used, 1u);
  EXPECT_EQ(H264ReadUE(two, 1, used, &second), 3u);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(second, 2u);
}

TEST(TsWriter, SliceTypesComeFromTheFirstCodedSliceAndTheScanStaysInTheSample) {
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t type;
  } cases[] = {
      {{0, 0, 0, 1, 0x65, 0x88}, kFrameTypeI},                    // IDR; mb 0, slice_type 7
      {{0, 0, 1, 0x41, 0x9A}, kFrameTypeP},                       // mb 0, slice_type 5
      {{0, 0, 1, 0x01, 0x9E}, kFrameTypeB},                       // mb 0, slice_type 6
      {{0, 0, 1, 0x41, 0xB0}, kFrameTypeI},                       // mb 0, slice_type 2
      {{0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x41, 0xE0}, kFrameTypeP},  // the SPS is passed; slice_type 0
      {{0, 0, 1, 0x41}, kFrameTypeI},                             // no slice header inside
      {{0, 0, 1}, kFrameTypeI},
      {{}, kFrameTypeI},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(getSliceType(cases[i].bytes.data(), cases[i].bytes.size()), cases[i].type) << i;
  EXPECT_STREQ(sliceTypeToString(kFrameTypeB), "B");
  EXPECT_STREQ(sliceTypeToString(7), "unknown");
}

}  // namespace
