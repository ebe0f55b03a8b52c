// The stream writer with the session screen's stand-in player on a manual
// clock: run waits for the preroll, seek restarts the movie directory, end
// of stream closes the playlist and only a normal end reports it,
// acknowledgements follow the player's clock, the window keeps fifteen
// segments, a failed segment is abandoned, and teardown during a tick.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <thread>

#include "base/bytes.h"
#include "channels/multimedia/hls/orv_av_writer.h"
#include "channels/multimedia/hls/quava_movie_screen.h"
#include "channels/multimedia/http/http_quava_server.h"
#include "channels/multimedia/mm_wire.h"
#include "hls_media.h"
#include "platform/host_paths.h"
#include "platform/ui/media_views.h"
#include "support/peer.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testhost::media::Packet;

constexpr uint32_t kMajor = 5, kVideo = 1, kAudio = 2;

// The session screen as the writer sees it: the stand-in player on a
// manual clock; the main thread is the caller's.
class TestScreen : public QuavaMovieScreen, public MoviePlayer {
 public:
  platform::ManualClock clock;
  platform::ui::MoviePlayerController stand_in{"http://127.0.0.1:8080/a.m3u8", &clock};
  std::atomic<bool> shown{false};
  std::atomic<uint32_t> bitRate{0};
  std::atomic<int> hides{0};
  // While blockReads is set, work for the main thread waits in `held`
  // (the main thread is busy) until the test runs it.
  std::mutex mu;
  std::condition_variable cv;
  bool blockReads = false, readWaiting = false;
  std::vector<std::function<void()>> held;
  // For each address the player was given: its playlist as it then stood.
  std::vector<std::string> givenPlayLists;

  void runOnMain(std::function<void()> task) override {
    {
      std::lock_guard<std::mutex> l(mu);
      if (blockReads) {
        held.push_back(std::move(task));
        readWaiting = true;
        cv.notify_all();
        return;
      }
    }
    task();
  }
  void runOnMainSync(const std::function<void()>& task) override {
    {
      std::unique_lock<std::mutex> l(mu);
      if (blockReads) {
        readWaiting = true;
        cv.notify_all();
        cv.wait(l, [&] { return !blockReads; });
      }
    }
    task();
  }
  std::string contentUrl() override { return stand_in.contentUrl(); }
  void setContentUrl(const std::string& url) override {
    // http://host:port/dir/name.m3u8: the file under the writer's root.
    size_t path = url.find('/', url.find("//") + 2);
    givenPlayLists.push_back(
        testsupport::TempDir::read(platform::HostPaths::temporary() / url.substr(path == std::string::npos ? 0 : path + 1)));
    stand_in.setContentUrl(url);
    stand_in.prepareToPlay();
  }
  void play() override { stand_in.play(); }
  void pause() override { stand_in.pause(); }
  void stop() override { stand_in.stop(); }
  void showMovieView() override { shown = true; }
  void hideMovieView() override {
    shown = false;
    ++hides;
  }
  void setMovieViewClipping(const std::vector<QuavaMovieRect>&) override {}
  const MoviePlayer* player() override { return this; }
  uint64_t addPlaybackFinishedObserver(std::function<void(int32_t)> o) override {
    return stand_in.addPlaybackFinishedObserver(std::move(o));
  }
  void removePlaybackFinishedObserver(uint64_t t) override { stand_in.removePlaybackFinishedObserver(t); }
  uint32_t videoBitRate() override { return bitRate; }
  int32_t playbackState() const override { return stand_in.playbackState(); }
  double currentPlaybackTime() const override { return stand_in.currentPlaybackTime(); }
};

std::mutex gAckLock;
std::vector<std::pair<uint32_t, uint32_t>> gAcks;  // minor, sample id
int32_t recordAck(const MmaStrmContext* c, uint32_t id, uint32_t, uint32_t) {
  std::lock_guard<std::mutex> l(gAckLock);
  gAcks.emplace_back(c->MinorContextId, id);
  return 0;
}
uint32_t lastAck(uint32_t minor) {
  std::lock_guard<std::mutex> l(gAckLock);
  uint32_t id = 0;
  for (auto& [m, i] : gAcks)
    if (m == minor) id = i;
  return id;
}

_DADAZ_MEDIA_PROPERTY_TYPE videoType() {
  _DADAZ_MEDIA_PROPERTY_TYPE t;
  t.MajorMediaType = kDadazMajorVideo;
  t.MinorMediaType = DadazSubtype(DadazFourCC('H', '2', '6', '4'));
  t.MediaFormatType = kDadazFormatVideoInfo;
  return t;
}
_DADAZ_MEDIA_PROPERTY_TYPE audioType() {
  _DADAZ_MEDIA_PROPERTY_TYPE t;
  t.MajorMediaType = kDadazMajorAudio;
  t.MinorMediaType = DadazSubtype(0x1610);
  t.MediaFormatType = kDadazFormatWaveEx;
  t.MediaFormatByteCount = 18;
  return t;
}
std::vector<uint8_t> waveFormat() {
  std::vector<uint8_t> w(18, 0);
  base::storeLe16(w.data(), 0x1610);
  base::storeLe16(w.data() + 2, 1);
  base::storeLe32(w.data() + 4, 44100);
  return w;
}

class HlsWriterTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Quava_setMovieScreen(&screen);
    {
      std::lock_guard<std::mutex> l(gAckLock);
      gAcks.clear();
    }
  }
  void TearDown() override {
    writer.reset();
    Quava_setMovieScreen(nullptr);
    OrvDiskMgr::setProbe(nullptr);
    TempDirTest::TearDown();
  }
  void make(uint32_t preroll, bool withAudio = true, uint32_t videoBuffer = 200000) {
    MmaStrmContext c;
    c.MajorContextId = kMajor;
    c.MinorContextId = kVideo;
    _DADAZ_MEDIA_PROPERTY_TYPE vt = videoType();
    _DADAZ_MEDIA_PROPERTY_ALLOCATOR va;
    va.BufferByteCount = videoBuffer;
    std::vector<uint8_t> none;
    writer = OrvAVWriter::create(c, &vt, &none, &va, preroll);
    if (auto v = writer->stream(kVideo)) v->sendAck = recordAck;
    if (!withAudio) return;
    c.MinorContextId = kAudio;
    _DADAZ_MEDIA_PROPERTY_TYPE at = audioType();
    _DADAZ_MEDIA_PROPERTY_ALLOCATOR aa;
    aa.BufferByteCount = 4096;
    std::vector<uint8_t> raw = waveFormat();
    writer->addStream(c, &at, &raw, &aa);
    writer->stream(kAudio)->sendAck = recordAck;
  }
  int32_t send(const Packet& k, int64_t shift = 0) {
    auto info = std::make_unique<_DADAZ_MEDIA_SAMPLE>();
    info->StartTime = k.pts + shift;
    info->StopTime = k.pts + shift + k.duration;
    info->ByteCount = uint32_t(k.data.size());
    return writer->processSample(k.video ? kVideo : kAudio, std::move(info), k.data);
  }
  void control(uint32_t minor, uint32_t cmd, std::vector<uint8_t> data = {}) {
    MmaControlData d{data.data(), data.size()};
    EXPECT_EQ(writer->controlStream(minor, cmd, data.empty() ? nullptr : &d), 0);
  }
  void both(uint32_t cmd, std::vector<uint8_t> data = {}) {
    control(kVideo, cmd, data);
    control(kAudio, cmd, data);
  }
  std::string playList() {
    return testsupport::TempDir::read(writer->movieDirectoryPath() + "/" + writer->fileNameBase() + ".m3u8");
  }
  bool whiteListed(const std::string& dir) {
    auto list = HTTPQuavaServer::sharedHTTPQuavaServer()->whiteList();
    return std::find(list.begin(), list.end(), dir) != list.end();
  }
  static std::vector<uint8_t> seekData(uint32_t ref, int64_t pos) {
    std::vector<uint8_t> d(12);
    base::storeLe32(d.data(), ref);
    base::storeLe64(d.data() + 4, uint64_t(pos));
    return d;
  }

  TestScreen screen;
  std::shared_ptr<OrvAVWriter> writer;
};

std::vector<Packet> media(const fs::path& dir, double seconds) {
  fs::create_directories(dir);
  std::vector<Packet> m = testhost::media::MakeMedia(dir, seconds);
  EXPECT_FALSE(m.empty());
  return m;
}

TEST_F(HlsWriterTest, RunWaitsForThePrerollOnBothStreamsAndAStopClearsIt) {
  PORTIVO_REQUIRE_PROGRAM("ffmpeg");
  auto m = media(tmp.path() / "in", 3.0);
  make(3);
  control(kVideo, CMD_RUN);
  EXPECT_EQ(screen.stand_in.playbackState(), 0);  // one stream only: nothing
  control(kAudio, CMD_RUN);
  EXPECT_EQ(screen.stand_in.playbackState(), 0);  // deferred to the preroll
  EXPECT_FALSE(writer->isPrerollCompleted());
  // The video's fourth written sample completes it; groups are written
  // when the next I or P frame comes.
  size_t sent = 0;
  while (!writer->isPrerollCompleted() && sent < m.size()) {
    send(m[sent++]);
    writer->drain();
  }
  ASSERT_TRUE(writer->isPrerollCompleted());
  // A player reads no playlist without a segment: the run waits for the
  // first one listed.
  while (playList().find("#EXTINF") == std::string::npos && sent < m.size()) {
    EXPECT_EQ(screen.stand_in.playbackState(), 0);
    send(m[sent++]);
    writer->drain();
  }
  EXPECT_EQ(screen.stand_in.playbackState(), 1);
  EXPECT_TRUE(screen.shown);
  ASSERT_EQ(screen.givenPlayLists.size(), 1u);
  EXPECT_NE(screen.givenPlayLists[0].find("#EXTINF"), std::string::npos) << screen.givenPlayLists[0];
  EXPECT_EQ(screen.stand_in.contentUrl(), writer->playListUrl());
  EXPECT_EQ(writer->playListUrl().rfind("http://localhost:", 0), 0u);
  EXPECT_NE(writer->playListUrl().find("/" + writer->movieDirectory() + "/5_.m3u8"), std::string::npos);

  // A stop restarts the directory and the preroll: a run waits again.
  std::string before = writer->movieDirectory();
  both(CMD_STOP);
  writer->drain();
  EXPECT_EQ(screen.stand_in.playbackState(), 0);
  EXPECT_FALSE(screen.shown);
  EXPECT_NE(writer->movieDirectory(), before);
  EXPECT_EQ(writer->mediaIndex(), 1);
  both(CMD_RUN);
  EXPECT_EQ(screen.stand_in.playbackState(), 0);
  for (; sent < m.size(); ++sent) send(m[sent]);
  writer->drain();
  EXPECT_EQ(screen.stand_in.playbackState(), 1);
  // Pause touches the player only.
  both(CMD_PAUSE);
  EXPECT_EQ(screen.stand_in.playbackState(), 2);
}

TEST_F(HlsWriterTest, SeekStartsANewDirectoryAndTakesTheOldOneOffTheWhiteList) {
  PORTIVO_REQUIRE_PROGRAM("ffmpeg");
  auto m = media(tmp.path() / "in", 2.0);
  make(0);
  size_t half = m.size() / 2;
  for (size_t i = 0; i < half; ++i) send(m[i]);
  writer->drain();
  std::string first = writer->movieDirectory();
  ASSERT_TRUE(whiteListed(first));
  ASSERT_TRUE(fs::exists(platform::HostPaths::temporary() / first / "5_0.ts"));

  both(CMD_SEEK, seekData(7, 50'000'000));
  // Until a stream's marker, its samples are dropped.
  for (size_t i = half; i < half + 10; ++i) send(m[i]);
  writer->drain();
  EXPECT_EQ(writer->movieDirectory(), first);
  EXPECT_EQ(writer->processSampleReference(kVideo, 7), 0);
  writer->drain();
  std::string second = writer->movieDirectory();
  EXPECT_NE(second, first);
  EXPECT_FALSE(whiteListed(first));
  EXPECT_TRUE(whiteListed(second));
  EXPECT_EQ(writer->mediaIndex(), 1);
  EXPECT_EQ(writer->curFileIdx(), 0);
  EXPECT_EQ(playList(), "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-VERSION:3\n#EXT-X-MEDIA-SEQUENCE:0\n");
  EXPECT_TRUE(fs::exists(platform::HostPaths::temporary() / first));  // kept until the context goes
  EXPECT_EQ(writer->stream(kVideo)->seekCmdQ.cmdQ.size(), 1u);
  EXPECT_EQ(writer->processSampleReference(kAudio, 7), 0);
  EXPECT_TRUE(writer->stream(kVideo)->seekCmdQ.cmdQ.empty());
  EXPECT_TRUE(writer->stream(kAudio)->seekCmdQ.cmdQ.empty());
  // The new segments start over, the first with a PCR marked as a restart.
  for (const Packet& k : m) send(k, 50'000'000);
  writer->drain();
  fs::path ts = platform::HostPaths::temporary() / second / "5_0.ts";
  ASSERT_TRUE(fs::exists(ts));
  std::ifstream in(ts, std::ios::binary);
  std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(f.size(), 3 * kTsPacket);
  bool restartMarked = false, countersAnew = false;
  for (size_t p = 0; p + kTsPacket <= f.size(); p += kTsPacket)
    if ((((f[p + 1] & 0x1F) << 8) | f[p + 2]) == kTsVideoPid && (f[p + 1] & 0x40)) {
      restartMarked = f[p + 5] == 0x90;
      countersAnew = (f[p + 3] & 0x0F) == 0;
      break;
    }
  EXPECT_TRUE(restartMarked);
  EXPECT_TRUE(countersAnew);
}

// The seek's new playlist lists nothing at first: the run that follows
// gives the player the new address only once it lists a segment.
TEST_F(HlsWriterTest, AfterASeekTheRunWaitsForTheNewPlaylistsFirstSegment) {
  PORTIVO_REQUIRE_PROGRAM("ffmpeg");
  auto m = media(tmp.path() / "in", 3.0);
  make(2);
  both(CMD_RUN);
  size_t half = m.size() / 2;
  for (size_t i = 0; i < half; ++i) send(m[i]);
  writer->drain();
  ASSERT_EQ(screen.stand_in.playbackState(), 1);
  ASSERT_EQ(screen.givenPlayLists.size(), 1u);

  both(CMD_SEEK, seekData(7, 50'000'000));
  EXPECT_EQ(writer->processSampleReference(kVideo, 7), 0);
  EXPECT_EQ(writer->processSampleReference(kAudio, 7), 0);
  writer->drain();
  both(CMD_RUN);
  writer->drain();
  size_t sent = 0;
  for (; sent < m.size() && playList().find("#EXTINF") == std::string::npos; ++sent) {
    EXPECT_EQ(screen.givenPlayLists.size(), 1u) << "the player was given a playlist with no segment";
    send(m[sent], 50'000'000);
    writer->drain();
  }
  for (; sent < m.size(); ++sent) send(m[sent], 50'000'000);
  writer->drain();
  ASSERT_EQ(screen.givenPlayLists.size(), 2u);
  EXPECT_NE(screen.givenPlayLists[1].find("#EXTINF"), std::string::npos) << screen.givenPlayLists[1];
  EXPECT_EQ(screen.stand_in.contentUrl(), writer->playListUrl());
  EXPECT_EQ(screen.stand_in.playbackState(), 1);
}

TEST_F(HlsWriterTest, EndOfStreamEndsThePlaylistAndOnlyThePlayersNormalEndReportsIt) {
  PORTIVO_REQUIRE_PROGRAM("ffmpeg");
  auto m = media(tmp.path() / "in", 3.2);
  COrvSessionManager* holder = COrvSessionManager_COrvSessionManager();
  MmaStrmContext* rec = nullptr;
  holder->manager->createContext(kMajor, kVideo, &rec);
  holder->manager->createContext(kMajor, kAudio, &rec);
  make(3);
  both(CMD_RUN);
  size_t videos = 0;
  for (const Packet& k : m) {
    send(k);
    videos += k.video;
  }
  writer->drain();
  EXPECT_EQ(screen.stand_in.playbackState(), 1);
  std::vector<uint8_t> ref(4);
  base::storeLe32(ref.data(), 9);
  both(CMD_EOS, ref);
  EXPECT_EQ(writer->processSampleReference(kVideo, 9), 0);
  writer->drain();
  EXPECT_EQ(playList().find("#EXT-X-ENDLIST"), std::string::npos);  // one marker: nothing yet
  EXPECT_EQ(writer->processSampleReference(kAudio, 9), 0);
  writer->drain();
  std::string list = playList();
  ASSERT_GE(list.size(), 15u);
  EXPECT_EQ(list.substr(list.size() - 15), "#EXT-X-ENDLIST\n");
  size_t entries = 0;
  for (size_t at = list.find("#EXTINF:"); at != std::string::npos; at = list.find("#EXTINF:", at + 1)) ++entries;
  EXPECT_EQ(entries, 4u) << list;
  EXPECT_NE(list.find("\n5_0.ts\n"), std::string::npos) << list;
  EXPECT_NE(list.find("\n5_3.ts\n#EXT-X-ENDLIST"), std::string::npos) << list;
  // Every frame sent decodes from the playlist, and the audio with it.
  int st = -1;
  std::string frames = testhost::media::run("ffmpeg -nostdin -v error -allowed_extensions ALL -i '" +
                                        writer->movieDirectoryPath() + "/5_.m3u8' -map 0:v -f framemd5 - | grep -vc '^#'",
                                    &st);
  EXPECT_EQ(std::stoul(frames), videos);
  std::string errors = testhost::media::run("ffmpeg -nostdin -v error -allowed_extensions ALL -i '" +
                                        writer->movieDirectoryPath() + "/5_.m3u8' -f null -",
                                    &st, true);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(errors, "");
  // No frame (the B frames above all) is to be decoded after its time, or a
  // player shows it at another frame's time; decode times rise.
  int64_t lastDts = INT64_MIN;
  size_t timed = 0;
  for (int i = 0; i < 4; ++i) {
    std::string why;
    for (const auto& t : testhost::media::ProbeTs(writer->movieDirectoryPath() + "/5_" + std::to_string(i) + ".ts",
                                                  &why)) {
      if (!t.video) continue;
      ++timed;
      EXPECT_LE(t.dts, t.pts) << "segment " << i;
      EXPECT_GE(t.dts, lastDts) << "segment " << i;
      lastDts = t.dts;
    }
    EXPECT_EQ(why, "") << "segment " << i;
  }
  EXPECT_EQ(timed, videos);

  // The user leaving hides the view and tells the host nothing.
  size_t queued = holder->manager->getOutboundQueue().size();
  screen.stand_in.finishPlayback(platform::ui::MoviePlayerController::kUserExited);
  EXPECT_FALSE(screen.shown);
  EXPECT_EQ(holder->manager->getOutboundQueue().size(), queued);
  screen.stand_in.finishPlayback(platform::ui::MoviePlayerController::kPlaybackEnded);
  std::vector<std::vector<uint8_t>> sent;
  while (holder->manager->getOutboundQueue().sendFront([&](const std::vector<uint8_t>& p) {
    sent.push_back(p);
    return true;
  }) == COrvClientDynamicQueue::SendResult::kSent) {
  }
  ASSERT_EQ(sent.size(), queued + 2);
  for (size_t i = queued; i < sent.size(); ++i) {
    ASSERT_EQ(sent[i].size(), 16u);
    EXPECT_EQ(sent[i][2], MMVD_CMD_CONTEXT_STATUS);
    EXPECT_EQ(base::loadLe32(sent[i].data() + 12), DADAZ_S_END_OF_STREAM);
  }
  writer.reset();
  COrvSessionManager_Destructor(holder);
}

TEST_F(HlsWriterTest, AcknowledgementsFollowThePlayersClock) {
  PORTIVO_REQUIRE_PROGRAM("ffmpeg");
  auto m = media(tmp.path() / "in", 2.0);
  make(0);
  ASSERT_TRUE(writer->v3FlowControlEnabled());
  std::vector<std::pair<int64_t, uint32_t>> audio;  // start, sample id
  for (const Packet& k : m) {
    send(k);
    if (!k.video) audio.emplace_back(k.pts, uint32_t(audio.size() + 1));
  }
  writer->drain();
  writer->drainAckQueue();
  auto audioAckAt = [&](double seconds) {
    uint32_t id = 0;
    for (auto& [t, i] : audio)
      if (t <= int64_t(seconds * 1e7)) id = i;
    return id;
  };
  writer->ackTick();
  EXPECT_EQ(lastAck(kAudio), 0u);  // not playing
  both(CMD_RUN);
  ASSERT_EQ(screen.stand_in.playbackState(), 1);
  writer->ackTick();
  EXPECT_EQ(lastAck(kAudio), 0u);  // playing at 0: nothing played yet
  screen.clock.advanceMs(500);
  writer->ackTick();
  EXPECT_EQ(lastAck(kAudio), audioAckAt(0.5));
  uint32_t video = lastAck(kVideo);
  EXPECT_GT(video, 0u);
  screen.clock.advanceMs(700);
  writer->ackTick();
  EXPECT_EQ(lastAck(kAudio), audioAckAt(1.2));
  EXPECT_GT(lastAck(kVideo), video);
  // Paused, the position holds whatever the clock does.
  both(CMD_PAUSE);
  screen.clock.advanceMs(5000);
  writer->ackTick();
  EXPECT_EQ(lastAck(kAudio), audioAckAt(1.2));
  // The timer acknowledges by itself as the player runs on.
  both(CMD_RUN);
  screen.clock.advanceMs(500);
  uint32_t want = audioAckAt(1.7);
  for (int i = 0; i < 2000 && lastAck(kAudio) != want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(lastAck(kAudio), want);
  // A stop acknowledges everything outstanding.
  both(CMD_STOP);
  writer->drainAckQueue();
  EXPECT_EQ(lastAck(kAudio), audio.back().second);
}

TEST_F(HlsWriterTest, TheWindowKeepsFifteenSegmentsAndThePlaylistDropsTheRest) {
  std::atomic<uint64_t> free{uint64_t(1) << 30};
  OrvDiskMgr::setProbe([&] { return free.load(); });
  make(0, false);
  // 21 seconds of small I frames, 25 a second.
  Packet k;
  k.video = true;
  k.duration = 400'000;
  k.data = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21, 0xA0};
  for (int i = 0; i < 21 * 25; ++i) {
    k.pts = int64_t(i) * 400'000;
    send(k);
  }
  writer->drain();
  ASSERT_EQ(writer->curFileIdx(), 20);
  fs::path dir = writer->movieDirectoryPath();
  writer->checkDiskSpace();
  EXPECT_TRUE(fs::exists(dir / "5_0.ts"));  // room enough: nothing goes
  free = 100u << 20;
  writer->checkDiskSpace();
  for (int i = 0; i <= 20; ++i) EXPECT_EQ(fs::exists(dir / ("5_" + std::to_string(i) + ".ts")), i >= 5) << i;
  EXPECT_EQ(writer->seqNum(), 5);
  std::string want = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-VERSION:3\n#EXT-X-MEDIA-SEQUENCE:5\n";
  for (int i = 5; i < 20; ++i) want += "#EXTINF:1.00000\n5_" + std::to_string(i) + ".ts\n";
  EXPECT_EQ(playList(), want);
  writer->checkDiskSpace();  // nothing more to slide
  EXPECT_TRUE(fs::exists(dir / "5_5.ts"));
  EXPECT_TRUE(fs::exists(dir / "5_.m3u8"));
  // Later entries go on after the rewritten list.
  for (int64_t t : {210'000'000, 210'400'000}) {
    k.pts = t;
    send(k);
  }
  writer->drain();
  EXPECT_NE(playList().find("5_19.ts\n#EXTINF:1.00000\n5_20.ts\n"), std::string::npos);
}

TEST_F(HlsWriterTest, AFailedSegmentIsAbandonedAndTheStreamGoesOn) {
  make(0, false);
  Packet k;
  k.video = true;
  k.duration = 400'000;
  k.data = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21, 0xA0};
  fs::path dir = writer->movieDirectoryPath();
  // Segment 1 lands on a full device.
  fs::create_symlink("/dev/full", dir / "5_1.ts");
  for (int i = 0; i < 4 * 25; ++i) {
    k.pts = int64_t(i) * 400'000;
    send(k);
  }
  writer->drain();
  EXPECT_EQ(writer->segmentsAbandoned(), 1u);
  // The lost segment is gone and never listed; the next one follows it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "5_1.ts")));
  EXPECT_EQ(playList(),
            "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-VERSION:3\n#EXT-X-MEDIA-SEQUENCE:0\n"
            "#EXTINF:1.00000\n5_0.ts\n#EXTINF:1.00000\n5_2.ts\n");
  EXPECT_EQ(fs::file_size(dir / "5_2.ts") % kTsPacket, 0u);
}

TEST_F(HlsWriterTest, StreamBuffersAreSizedIn64BitsAndOversizedOnesRefused) {
  make(0, false, 0xFFFFFFFFu);
  EXPECT_EQ(writer->streamCount(), 0u);
  EXPECT_EQ(writer->processSample(kVideo, std::make_unique<_DADAZ_MEDIA_SAMPLE>(), {}), -1);
  writer.reset();
  // 1001 x 1.5: 1,501 bytes at most.
  struct Case {
    size_t size;
    bool written;
  } cases[] = {{1501, true}, {1502, false}};
  for (const Case& c : cases) {
    Packet k;
    k.video = true;
    k.pts = 0;
    k.duration = 400'000;
    k.data.assign(c.size, 0x55);
    std::memcpy(k.data.data(), "\x00\x00\x00\x01\x65\x88", 6);
    writer.reset();
    make(0, false, 1001);
    send(k);
    k.pts = 400'000;
    send(k);  // the next I frame writes the first
    writer->drain();
    EXPECT_EQ(fs::exists(writer->movieDirectoryPath() + "/5_0.ts"), c.written) << c.size;
  }
}

TEST_F(HlsWriterTest, TeardownDuringATickNeitherWaitsForItNorLeavesItAWriter) {
  {
    std::lock_guard<std::mutex> l(screen.mu);
    screen.blockReads = true;
  }
  make(0);
  {
    std::unique_lock<std::mutex> l(screen.mu);
    screen.cv.wait(l, [&] { return screen.readWaiting; });
  }
  // The tick's read waits for the "main thread", which tears the writer
  // down: the teardown ends the timer's thread and waits for it.
  writer.reset();
  EXPECT_EQ(OrvAVWriter::ackTimersRunning(), 0);
  std::vector<std::function<void()>> held;
  {
    std::lock_guard<std::mutex> l(screen.mu);
    screen.blockReads = false;
    held.swap(screen.held);
  }
  // The read the main thread runs late finds no writer to answer.
  EXPECT_FALSE(held.empty());
  for (auto& task : held) task();
  EXPECT_EQ(OrvAVWriter::ackTimersRunning(), 0);
}

}  // namespace
