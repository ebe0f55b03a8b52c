// The movie player over GStreamer against real servers: HLS that ffmpeg
// makes at test time, served by nginx on loopback over http and over https
// with a test CA. It plays, a pause holds the position, a new address
// starts again, the end is reported by the player itself; refused schemes
// and bad streams end in kPlaybackError within the player's bound.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "channels/multimedia/openal_sound_player.h"
#include "hls_media.h"
#include "platform/ui/media_views.h"
#include "platform/webroot.h"
#include "support/nginx.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"
#include "wave_device.h"

namespace {

namespace fs = std::filesystem;
using platform::ui::MoviePlayerController;
using Clock = std::chrono::steady_clock;

template <class F>
bool waitFor(F done, std::chrono::milliseconds limit) {
  auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The finish notifications a player gave, with when they came.
struct Finishes {
  std::mutex mu;
  std::vector<int32_t> reasons;
  Clock::time_point at;
  explicit Finishes(MoviePlayerController& p) {
    p.addPlaybackFinishedObserver([this](int32_t r) {
      std::lock_guard<std::mutex> l(mu);
      reasons.push_back(r);
      at = Clock::now();
    });
  }
  size_t count() {
    std::lock_guard<std::mutex> l(mu);
    return reasons.size();
  }
};

struct Served {
  testsupport::TempDir dir;
  testsupport::Nginx nginx;
  uint16_t port = testsupport::reservedLoopbackPort();
  std::string scheme = "http", host = "127.0.0.1";
  std::string base() const { return scheme + "://" + host + ":" + std::to_string(port) + "/"; }
  Served() { fs::create_directories(dir / "www"); }
  // An HLS stream of seconds in www/name/index.m3u8, with a picture and a tone.
  void make(const std::string& name, const std::string& picture, double seconds) {
    fs::create_directories(dir / "www" / name);
    int status = -1;
    std::string d = std::to_string(seconds);
    std::string out = testhost::media::run("cd '" + (dir / "www" / name).string() + "' && ffmpeg -nostdin -v error -y -f lavfi -i " +
                              picture + "=size=352x288:rate=25:duration=" + d +
                              " -f lavfi -i sine=frequency=440:duration=" + d +
                              " -c:v libx264 -preset ultrafast -g 25 -c:a aac -f hls -hls_time 1 -hls_list_size 0 "
                              "-hls_playlist_type vod index.m3u8",
                          &status, true);
    ASSERT_EQ(status, 0) << out;
  }
  // Started with an access log of these fields per request: its path.
  fs::path startLogging(const std::string& fields) {
    fs::path log = dir / "access.log";
    std::string error = nginx.start(dir / "nginx", port,
                                    "log_format fields '" + fields + "';\nserver { listen 127.0.0.1:" +
                                        std::to_string(port) + "; root " + (dir / "www").string() + "; access_log " +
                                        log.string() + " fields; }");
    EXPECT_EQ(error, "");
    return log;
  }
  void start(const std::string& tls = "") {
    ASSERT_EQ(nginx.start(dir / "nginx", port,
                          "server { listen 127.0.0.1:" + std::to_string(port) + (tls.empty() ? "" : " ssl") + "; " +
                              tls + " root " + (dir / "www").string() + "; }"),
              "");
  }
};

TEST(MoviePlayerGst, PlaysPausesTakesANewAddressAndEndsByItself) {
  PORTIVO_REQUIRE_PROGRAM("ffmpeg");
  Served s;
  ASSERT_NO_FATAL_FAILURE(s.make("a", "testsrc", 3));
  ASSERT_NO_FATAL_FAILURE(s.make("b", "smptebars", 2));
  ASSERT_NO_FATAL_FAILURE(s.start());
  MoviePlayerController player(s.base() + "a/index.m3u8");
  Finishes finishes(player);
  // The preroll shows the first picture and holds at 0.
  player.prepareToPlay();
  ASSERT_TRUE(waitFor([&] { return player.view().picture() != nullptr; }, std::chrono::seconds(10)))
      << ::testing::PrintToString(player.errorLog());
  EXPECT_EQ(player.view().picture()->width, 352);
  EXPECT_EQ(player.view().picture()->height, 288);
  EXPECT_LT(player.currentPlaybackTime(), 0.1);
  player.play();
  ASSERT_TRUE(waitFor([&] { return player.currentPlaybackTime() > 1.0; }, std::chrono::seconds(10)));
  player.pause();
  double held = player.currentPlaybackTime();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_NEAR(player.currentPlaybackTime(), held, 0.05);
  EXPECT_TRUE(player.isPaused());
  player.play();
  ASSERT_TRUE(waitFor([&] { return player.currentPlaybackTime() > held + 0.3; }, std::chrono::seconds(5)));
  // A new address starts from 0 with its own picture, and plays to its end.
  auto first = player.view().picture();
  player.setContentUrl(s.base() + "b/index.m3u8");
  EXPECT_EQ(player.currentPlaybackTime(), 0);
  player.play();
  ASSERT_TRUE(waitFor([&] { return player.view().picture() && player.view().picture() != first; },
                      std::chrono::seconds(10)));
  ASSERT_TRUE(waitFor([&] { return finishes.count() > 0; }, std::chrono::seconds(15)));
  EXPECT_EQ(finishes.reasons, std::vector<int32_t>{MoviePlayerController::kPlaybackEnded});
  EXPECT_EQ(player.playbackState(), MoviePlayerController::kStopped);
  EXPECT_TRUE(player.errorLog().empty()) << ::testing::PrintToString(player.errorLog());
  // Stop returns to 0; playing again starts the stream again.
  player.stop();
  EXPECT_EQ(player.currentPlaybackTime(), 0);
}

// The picture's orientation as ffmpeg shows it: the colour at the middle of
// each edge, red or not (top, right, bottom, left).
struct Sides {
  int width = 0, height = 0;
  bool red[4] = {};
};
bool isRed(const uint8_t* p) { return p[0] > 160 && p[1] < 90 && p[2] < 90; }
Sides sidesOf(int w, int h, const std::function<const uint8_t*(int, int)>& at) {
  Sides s;
  s.width = w;
  s.height = h;
  s.red[0] = isRed(at(w / 2, 4));
  s.red[1] = isRed(at(w - 5, h / 2));
  s.red[2] = isRed(at(w / 2, h - 5));
  s.red[3] = isRed(at(4, h / 2));
  return s;
}
// ffmpeg's first picture, turned as it turns it (autorotate), read from a PPM.
Sides ffmpegSides(const fs::path& movie, const fs::path& ppm) {
  int status = -1;
  std::string out = testhost::media::run("ffmpeg -nostdin -v error -y -i '" + movie.string() +
                                             "' -frames:v 1 -c:v ppm '" + ppm.string() + "'",
                                         &status, true);
  EXPECT_EQ(status, 0) << out;
  std::ifstream in(ppm, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  in.get();
  std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
  in.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()));
  EXPECT_EQ(magic, "P6");
  return sidesOf(w, h, [&](int x, int y) { return rgb.data() + (size_t(y) * size_t(w) + size_t(x)) * 3; });
}

// A clip with a red band along its top, tagged as turned: the player shows
// the picture turned as ffmpeg does, its size and where the band lies.
TEST(MoviePlayerGst, ATurnedMovieStandsAsFfmpegTurnsIt) {
  PORTIVO_REQUIRE_PROGRAM("ffmpeg");
  Served s;
  for (int degrees : {0, 90, 180, 270}) {
    const std::string name = "turned" + std::to_string(degrees) + ".mp4";
    int status = -1;
    std::string out = testhost::media::run(
        "cd '" + (s.dir / "www").string() + "' && ffmpeg -nostdin -v error -y -f lavfi -i "
        "color=c=blue:size=640x360:rate=25:duration=1 -vf drawbox=x=0:y=0:w=640:h=90:color=red:t=fill "
        "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -metadata:s:v:0 rotate=" + std::to_string(degrees) + " " + name,
        &status, true);
    ASSERT_EQ(status, 0) << out;
  }
  ASSERT_NO_FATAL_FAILURE(s.start());
  for (int degrees : {0, 90, 180, 270}) {
    SCOPED_TRACE(degrees);
    const std::string name = "turned" + std::to_string(degrees) + ".mp4";
    const Sides want = ffmpegSides(s.dir / "www" / name, s.dir / (name + ".ppm"));
    MoviePlayerController player(s.base() + name);
    player.prepareToPlay();
    ASSERT_TRUE(waitFor([&] { return player.view().picture() != nullptr; }, std::chrono::seconds(20)))
        << ::testing::PrintToString(player.errorLog());
    auto picture = player.view().picture();
    const Sides got = sidesOf(picture->width, picture->height, [&](int x, int y) { return picture->pixel(x, y); });
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    for (int side = 0; side < 4; ++side) EXPECT_EQ(got.red[side], want.red[side]) << "side " << side;
    // Exactly one side is red: the band did not vanish in the turning.
    EXPECT_EQ(int(got.red[0]) + got.red[1] + got.red[2] + got.red[3], 1);
  }
}

// The movie's sound through the OpenAL player: openal-soft's wave device
// holds the stream's 440 Hz tone.
TEST(MoviePlayerGst, TheSoundPlaysThroughOpenAlAtTheMoviesFrequency) {
  PORTIVO_REQUIRE_PROGRAM("ffmpeg");
  WaveDevice device(44100);
  OpenALSoundPlayer_installMovieOutput();
  Served s;
  ASSERT_NO_FATAL_FAILURE(s.make("a", "testsrc", 3));
  ASSERT_NO_FATAL_FAILURE(s.start());
  MoviePlayerController player(s.base() + "a/index.m3u8");
  Finishes ended(player);
  player.play();
  ASSERT_TRUE(waitFor([&] { return ended.count() > 0; }, std::chrono::seconds(15)));
  EXPECT_EQ(ended.reasons, std::vector<int32_t>{MoviePlayerController::kPlaybackEnded});
  OpenALSoundPlayer_closeMovieSound();
  auto pcm = device.samples();
  size_t near = 0;
  double hz = toneHz(leftOf(pcm), 44100, &near);
  ASSERT_GT(near, 400u) << "two seconds and more of the tone; " << pcm.size() << " samples";
  std::printf("movie sound: %.1f Hz over %zu periods\n", hz, near);
  EXPECT_NEAR(hz, 440.0, 2.0);
  // All of the movie's sound reached the output: its three seconds, less
  // no buffer (1024 samples each). A buffer later than the output's lead
  // leaves a silent gap and plays after it, lost to none: how late a
  // starved streaming thread runs is the machine's, so gaps are told, not
  // judged (a 440 Hz sine is near zero for a sample or two at a crossing).
  Silences silences = silencesOf(leftOf(pcm), 5);
  std::printf("movie sound: %zu samples, %zu silent gaps, the longest %zu samples\n", silences.sound, silences.gaps,
              silences.longest);
  ::testing::Test::RecordProperty("silent_gaps", std::to_string(silences.gaps));
  EXPECT_NEAR(double(silences.sound), 3 * 44100.0, 64.0) << silences.gaps << " gaps, the longest " << silences.longest;
}

TEST(MoviePlayerGst, HttpsWithTheTrustedCaPlaysAndAnUntrustedServerFails) {
  PORTIVO_REQUIRE_PROGRAM("ffmpeg");
  PORTIVO_REQUIRE_PROGRAM("openssl");
  testsupport::TempDir pkiDir;
  testsupport::TestPki pki;
  ASSERT_EQ(testsupport::makeTestPki(pkiDir.path(), "localhost", pki), "");
  // The process's trust, as the probe takes it.
  ::setenv("SSL_CERT_FILE", pki.caCert.c_str(), 1);
  Served good, bad;
  good.scheme = bad.scheme = "https";
  good.host = bad.host = "localhost";
  ASSERT_NO_FATAL_FAILURE(good.make("a", "testsrc", 2));
  ASSERT_NO_FATAL_FAILURE(bad.make("a", "testsrc", 2));
  ASSERT_NO_FATAL_FAILURE(good.start("ssl_certificate " + pki.serverCert.string() + "; ssl_certificate_key " +
                                     pki.serverKey.string() + ";"));
  ASSERT_NO_FATAL_FAILURE(bad.start("ssl_certificate " + pki.selfSignedCert.string() + "; ssl_certificate_key " +
                                    pki.selfSignedKey.string() + ";"));
  MoviePlayerController trusted(good.base() + "a/index.m3u8");
  Finishes ended(trusted);
  trusted.play();
  ASSERT_TRUE(waitFor([&] { return ended.count() > 0; }, std::chrono::seconds(15)));
  EXPECT_EQ(ended.reasons, std::vector<int32_t>{MoviePlayerController::kPlaybackEnded})
      << ::testing::PrintToString(trusted.errorLog());
  EXPECT_NE(trusted.view().picture(), nullptr);

  MoviePlayerController untrusted(bad.base() + "a/index.m3u8");
  untrusted.setStallBound(std::chrono::seconds(3));
  Finishes failed(untrusted);
  untrusted.play();
  ASSERT_TRUE(waitFor([&] { return failed.count() > 0; }, std::chrono::seconds(8)));
  EXPECT_EQ(failed.reasons, std::vector<int32_t>{MoviePlayerController::kPlaybackError});
  EXPECT_EQ(untrusted.view().picture(), nullptr);
  ::unsetenv("SSL_CERT_FILE");
}

TEST(MoviePlayerGst, OtherSchemesAreRefusedUnopened) {
  testsupport::TempDir tmp;
  auto local = tmp.write("clip.m3u8", "#EXTM3U\n");
  for (const std::string& url : {"file://" + local.string(), std::string("FILE://") + local.string(),
                                 std::string("ftp://127.0.0.1/a.m3u8"), local.string()}) {
    SCOPED_TRACE(url);
    MoviePlayerController player(url);
    Finishes f(player);
    player.play();
    ASSERT_EQ(f.count(), 1u) << "refused at once";
    EXPECT_EQ(f.reasons[0], MoviePlayerController::kPlaybackError);
    ASSERT_EQ(player.errorLog().size(), 1u);
    EXPECT_NE(player.errorLog()[0].find("only http and https"), std::string::npos) << player.errorLog()[0];
  }
}

// A port that takes connections and never answers.
struct Silent {
  int fd = -1;
  uint16_t port = 0;
  Silent() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 16);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
  }
  ~Silent() { ::close(fd); }
};

TEST(MoviePlayerGst, BadStreamsFailWithinTheBound) {
  PORTIVO_REQUIRE_PROGRAM("ffmpeg");
  Served s;
  ASSERT_NO_FATAL_FAILURE(s.make("good", "testsrc", 3));
  fs::path www = s.dir / "www";
  // A damaged segment: the playlist is sound, its segment noise.
  fs::create_directories(www / "damaged");
  std::string noise(200000, '\0');
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = char((i * 2654435761u) >> 13);
  s.dir.write("www/damaged/s0.ts", noise);
  s.dir.write("www/damaged/index.m3u8",
              "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\ns0.ts\n#EXT-X-ENDLIST\n");
  // A playlist that lists itself.
  fs::create_directories(www / "self");
  s.dir.write("www/self/index.m3u8",
              "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nindex.m3u8\n#EXTINF:1.0,\n"
              "index.m3u8\n#EXT-X-ENDLIST\n");
  // A segment missing halfway: the good stream's playlist with its second
  // segment gone.
  fs::create_directories(www / "missing");
  for (auto& e : fs::directory_iterator(www / "good")) fs::copy(e.path(), www / "missing" / e.path().filename());
  fs::remove(www / "missing" / "index1.ts");
  ASSERT_NO_FATAL_FAILURE(s.start());
  Silent silent;
  const auto bound = std::chrono::seconds(3);
  const struct {
    const char* what;
    std::string url;
  } cases[] = {
      {"damaged segment", s.base() + "damaged/index.m3u8"},
      {"playlist listing itself", s.base() + "self/index.m3u8"},
      {"404 mid-stream", s.base() + "missing/index.m3u8"},
      {"missing playlist", s.base() + "none/index.m3u8"},
      {"stalled server", "http://127.0.0.1:" + std::to_string(silent.port) + "/index.m3u8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MoviePlayerController player(c.url);
    player.setStallBound(bound);
    Finishes f(player);
    auto started = Clock::now();
    player.play();
    ASSERT_TRUE(waitFor([&] { return f.count() > 0; }, bound + std::chrono::seconds(10)));
    // Within the bound (and what the played part of a stream takes).
    EXPECT_LT(f.at - started, bound + std::chrono::seconds(4));
    EXPECT_EQ(f.reasons, std::vector<int32_t>{MoviePlayerController::kPlaybackError});
    ASSERT_FALSE(player.errorLog().empty());
    EXPECT_EQ(player.playbackState(), MoviePlayerController::kStopped);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(f.count(), 1u) << "told once";
  }
}

// The playlist and each segment are read once, in one request each, by
// the player's own reading: it names no agent, where GStreamer's own HTTP
// readers all do.
TEST(MoviePlayerGst, APlaylistAndEachSegmentAreReadOnceByThePlayersOwnReading) {
  PORTIVO_REQUIRE_PROGRAM("ffmpeg");
  Served s;
  ASSERT_NO_FATAL_FAILURE(s.make("a", "testsrc", 3));
  const fs::path log = s.startLogging("$request_uri agent=$http_user_agent");
  ASSERT_FALSE(::testing::Test::HasFailure());
  MoviePlayerController player(s.base() + "a/index.m3u8");
  Finishes ended(player);
  player.play();
  ASSERT_TRUE(waitFor([&] { return ended.count() > 0; }, std::chrono::seconds(15)));
  EXPECT_EQ(ended.reasons, std::vector<int32_t>{MoviePlayerController::kPlaybackEnded})
      << ::testing::PrintToString(player.errorLog());
  std::vector<std::string> segments;
  {
    std::ifstream playlist(s.dir / "www/a/index.m3u8");
    for (std::string line; std::getline(playlist, line);)
      if (!line.empty() && line[0] != '#') segments.push_back("/a/" + line);
  }
  ASSERT_GE(segments.size(), 3u);
  std::map<std::string, int> requests;
  std::vector<std::string> lines;
  // nginx writes a line once its answer has gone: the last segment's too.
  ASSERT_TRUE(waitFor(
      [&] {
        requests.clear();
        lines.clear();
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) {
          requests[line.substr(0, line.find(' '))]++;
          lines.push_back(line);
        }
        return requests.count(segments.back()) > 0;
      },
      std::chrono::seconds(5)));
  for (const auto& line : lines) EXPECT_NE(line.find(" agent=-"), std::string::npos) << "another reader: " << line;
  EXPECT_EQ(requests["/a/index.m3u8"], 1);
  for (const auto& segment : segments) EXPECT_EQ(requests[segment], 1) << segment;
  EXPECT_EQ(requests.size(), segments.size() + 1) << ::testing::PrintToString(requests);
}

// A stop while a segment's server has not answered ends the read at once,
// not at the stall bound.
TEST(MoviePlayerGst, AStopWhileASegmentIsAwaitedEndsItsReadAtOnce) {
  Served s;
  Silent silent;
  fs::create_directories(s.dir / "www/stuck");
  s.dir.write("www/stuck/index.m3u8", "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nhttp://127.0.0.1:" +
                                          std::to_string(silent.port) + "/s0.ts\n#EXT-X-ENDLIST\n");
  ASSERT_NO_FATAL_FAILURE(s.start());
  MoviePlayerController player(s.base() + "stuck/index.m3u8");
  player.setStallBound(std::chrono::seconds(60));
  player.play();
  pollfd connecting{silent.fd, POLLIN, 0};
  ASSERT_EQ(::poll(&connecting, 1, 20000), 1) << "the segment was never asked for";
  auto stopping = Clock::now();
  player.stop();
  EXPECT_LT(Clock::now() - stopping, std::chrono::seconds(10)) << "the read waited for its bound";
}

// A playlist from the network that names one of the user's files as a
// segment fails, and the file is never opened: the segment is a FIFO that
// nothing has opened for reading once the player has given up.
TEST(MoviePlayerGst, APlaylistNamingALocalFileFailsWithoutOpeningIt) {
  Served s;
  testsupport::TempDir user;
  const fs::path fifo = user / "private.ts";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(s.dir / "www/local");
  s.dir.write("www/local/index.m3u8", "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nfile://" +
                                          fifo.string() + "\n#EXT-X-ENDLIST\n");
  ASSERT_NO_FATAL_FAILURE(s.start());
  MoviePlayerController player(s.base() + "local/index.m3u8");
  player.setStallBound(std::chrono::seconds(5));
  Finishes f(player);
  player.play();
  ASSERT_TRUE(waitFor([&] { return f.count() > 0; }, std::chrono::seconds(15)));
  EXPECT_EQ(f.reasons, std::vector<int32_t>{MoviePlayerController::kPlaybackError});
  ASSERT_FALSE(player.errorLog().empty());
  EXPECT_NE(player.errorLog()[0].find("not played: file://" + fifo.string()), std::string::npos)
      << player.errorLog()[0];
  int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  EXPECT_EQ(writer, -1) << "the player opened the file";
  EXPECT_EQ(errno, ENXIO);
  if (writer >= 0) ::close(writer);
}

// A playlist of the multimedia directories plays its own segment files.
TEST(MoviePlayerGst, APlaylistOfTheMultimediaDirectoriesPlaysItsFiles) {
  PORTIVO_REQUIRE_PROGRAM("ffmpeg");
  auto tmp = HttpServer_tempDirectory();
  ASSERT_TRUE(tmp.has_value());
  const fs::path dir = *tmp / "own-hls";
  fs::remove_all(dir);
  fs::create_directories(dir);
  int status = -1;
  std::string out = testhost::media::run("cd '" + dir.string() + "' && ffmpeg -nostdin -v error -y -f lavfi -i "
                                         "testsrc=size=352x288:rate=25:duration=2 -c:v libx264 -preset ultrafast "
                                         "-g 25 -f hls -hls_time 1 -hls_list_size 0 -hls_playlist_type vod index.m3u8",
                                         &status, true);
  ASSERT_EQ(status, 0) << out;
  MoviePlayerController player("file://" + (dir / "index.m3u8").string());
  Finishes ended(player);
  player.play();
  ASSERT_TRUE(waitFor([&] { return ended.count() > 0; }, std::chrono::seconds(15)));
  EXPECT_EQ(ended.reasons, std::vector<int32_t>{MoviePlayerController::kPlaybackEnded})
      << ::testing::PrintToString(player.errorLog());
  EXPECT_NE(player.view().picture(), nullptr);
  fs::remove_all(dir);
}

// The process's peak resident size in bytes, reset to what it is now first
// when asked (clear_refs "5").
uint64_t peakResident(bool reset = false) {
  if (reset) {
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (f) {
      std::fputs("5", f);
      std::fclose(f);
    }
  }
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  uint64_t kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::strtoull(line + 6, nullptr, 10);
  std::fclose(f);
  return kb * 1024;
}

// Movies past 4 GiB whose samples lie on both sides of a 4.5 GB hole, made
// from a 3 s clip (a key frame a second, so samples on both sides), the
// movie box first or last. Each plays to its end
// reading by Range where the movie box puts the samples: every request the
// player sends names a range, little is sent, and memory stays bounded.
TEST(MovieFetchBounded, SparseMoviesPastFourGigabytesPlayToTheirEndByRange) {
  PORTIVO_REQUIRE_PROGRAM("ffmpeg");
  PORTIVO_REQUIRE_PROGRAM("python3");
  Served s;
  int status = -1;
  std::string out = testhost::media::run(
      "cd '" + s.dir.path().string() + "' && ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=352x288:rate=25:duration=3"
      " -f lavfi -i sine=frequency=440:duration=3 -c:v libx264 -preset ultrafast -g 25 -c:a aac clip.mp4",
      &status, true);
  ASSERT_EQ(status, 0) << out;
  const std::string maker = testsupport::sourcePath("tests/channels/multimedia/sparse_movie.py").string();
  for (const char* where : {"first", "last"}) {
    out = testhost::media::run("python3 '" + maker + "' '" + (s.dir / "clip.mp4").string() + "' '" +
                                   (s.dir / "www" / (std::string(where) + ".mp4")).string() + "' 4500000000 " + where,
                               &status, true);
    ASSERT_EQ(status, 0) << out;
  }
  const fs::path log = s.startLogging("$request_uri range=$http_range sent=$bytes_sent");
  ASSERT_FALSE(::testing::Test::HasFailure());
  fs::copy_file(s.dir / "clip.mp4", s.dir / "www/clip.mp4");
  auto play = [&](const std::string& path) {
    MoviePlayerController player(s.base() + path);
    Finishes f(player);
    player.play();
    EXPECT_TRUE(waitFor([&] { return f.count() > 0; }, std::chrono::seconds(60)));
    EXPECT_EQ(f.reasons, std::vector<int32_t>{MoviePlayerController::kPlaybackEnded})
        << ::testing::PrintToString(player.errorLog());
    EXPECT_GT(player.view().picture() ? player.view().picture()->width : 0, 0);
  };
  // The clip itself first: what the player's start costs once is not the
  // reading's, nor (in the sanitizer build) the freed memory its quarantine
  // holds till it is full.
  play("clip.mp4");
  play("clip.mp4");
  for (const char* where : {"first", "last"}) {
    SCOPED_TRACE(where);
    const std::string name = std::string("/") + where + ".mp4";
    const uint64_t before = peakResident(true);
    play(name.substr(1));
    const uint64_t grown = peakResident() - before;
    EXPECT_LT(grown, 128ull << 20) << "peak resident size grew by " << grown;
    // nginx writes its line once the answer has gone.
    uint64_t sent = 0;
    size_t requests = 0;
    s.nginx.settle();
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(name + " ", 0) != 0) continue;
      ++requests;
      EXPECT_EQ(line.find("range=-"), std::string::npos) << "a request without Range: " << line;
      auto at = line.find("sent=");
      if (at != std::string::npos) sent += std::strtoull(line.c_str() + at + 5, nullptr, 10);
    }
    EXPECT_GT(requests, 0u);
    EXPECT_LT(sent, 64ull << 20) << requests << " requests";
    ::testing::Test::RecordProperty(std::string(where) + "_sent_bytes", std::to_string(sent));
    ::testing::Test::RecordProperty(std::string(where) + "_peak_growth_bytes", std::to_string(grown));
    ::testing::Test::RecordProperty(std::string(where) + "_requests", std::to_string(requests));
  }
}

}  // namespace


namespace {

// A slow server that ignores ranges: the reading through the hole shows no
// new picture for longer than the stall bound while its bytes still come,
// and a movie whose data is arriving has not stopped moving.
TEST(MovieFetchBounded, AMovieWhoseBytesStillArriveIsNotStalled) {
  PORTIVO_REQUIRE_PROGRAM("ffmpeg");
  PORTIVO_REQUIRE_PROGRAM("python3");
  Served s;
  int status = -1;
  std::string out = testhost::media::run(
      "cd '" + s.dir.path().string() + "' && ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=176x144:rate=25:duration=2"
      " -f lavfi -i sine=frequency=440:duration=2 -c:v libx264 -preset ultrafast -g 25 -c:a aac clip.mp4",
      &status, true);
  ASSERT_EQ(status, 0) << out;
  const std::string maker = testsupport::sourcePath("tests/channels/multimedia/sparse_movie.py").string();
  // 60 MB at 10 MB/s: six seconds a pass, twice the bound.
  out = testhost::media::run("python3 '" + maker + "' '" + (s.dir / "clip.mp4").string() + "' '" +
                                 (s.dir / "www" / "slow.mp4").string() + "' 60000000 first",
                             &status, true);
  ASSERT_EQ(status, 0) << out;
  ASSERT_EQ(s.nginx.start(s.dir / "nginx", s.port,
                          "server { listen 127.0.0.1:" + std::to_string(s.port) + "; root " + (s.dir / "www").string() +
                              "; max_ranges 0; limit_rate 10m; access_log off; }"),
            "");
  MoviePlayerController player(s.base() + "slow.mp4");
  player.setStallBound(std::chrono::seconds(3));
  Finishes f(player);
  player.play();
  EXPECT_TRUE(waitFor([&] { return f.count() > 0; }, std::chrono::seconds(120)));
  EXPECT_EQ(f.reasons, std::vector<int32_t>{MoviePlayerController::kPlaybackEnded})
      << ::testing::PrintToString(player.errorLog());
}

// A server that answers every range with the whole file (nginx, max_ranges
// 0): the movie box first, 4.5 GB of hole, and a plain 64 MB movie each play
// to their end, the file read about once, never from its start per block.
TEST(MovieFetchBounded, AServerThatIgnoresRangesIsReadAboutOnce) {
  PORTIVO_REQUIRE_PROGRAM("ffmpeg");
  PORTIVO_REQUIRE_PROGRAM("python3");
  Served s;
  int status = -1;
  std::string out = testhost::media::run(
      "cd '" + s.dir.path().string() + "' && ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=352x288:rate=25:duration=6"
      " -f lavfi -i sine=frequency=440:duration=6 -c:v libx264 -preset ultrafast -g 25 -c:a aac clip.mp4 &&"
      " ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=960x540:rate=25:duration=8 -f lavfi"
      " -i sine=frequency=440:duration=8 -vf noise=alls=40:allf=t -c:v libx264 -preset ultrafast -qp 33 -g 25"
      " -c:a aac -movflags +faststart www/plain.mp4",
      &status, true);
  ASSERT_EQ(status, 0) << out;
  const std::string maker = testsupport::sourcePath("tests/channels/multimedia/sparse_movie.py").string();
  out = testhost::media::run("python3 '" + maker + "' '" + (s.dir / "clip.mp4").string() + "' '" +
                                 (s.dir / "www" / "first.mp4").string() + "' 4500000000 first",
                             &status, true);
  ASSERT_EQ(status, 0) << out;
  const fs::path log = s.dir / "access.log";
  ASSERT_EQ(s.nginx.start(s.dir / "nginx", s.port,
                          "log_format fields '$request_uri range=$http_range status=$status sent=$bytes_sent';\n"
                          "server { listen 127.0.0.1:" + std::to_string(s.port) + "; root " + (s.dir / "www").string() +
                              "; max_ranges 0; access_log " + log.string() + " fields; }"),
            "");
  for (const char* name : {"first.mp4", "plain.mp4"}) {
    SCOPED_TRACE(name);
    const uint64_t size = fs::file_size(s.dir / "www" / name);
    MoviePlayerController player(s.base() + name);
    Finishes f(player);
    player.play();
    EXPECT_TRUE(waitFor([&] { return f.count() > 0; }, std::chrono::seconds(120)));
    EXPECT_EQ(f.reasons, std::vector<int32_t>{MoviePlayerController::kPlaybackEnded})
        << ::testing::PrintToString(player.errorLog());
    s.nginx.settle();
    uint64_t sent = 0;
    size_t requests = 0, whole = 0;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(std::string("/") + name + " ", 0) != 0) continue;
      ++requests;
      if (line.find("status=200") != std::string::npos) ++whole;
      auto at = line.find("sent=");
      if (at != std::string::npos) sent += std::strtoull(line.c_str() + at + 5, nullptr, 10);
    }
    EXPECT_GT(whole, 0u);  // the server did ignore the ranges
    EXPECT_LE(double(sent), 1.25 * double(size)) << requests << " requests, " << sent << " bytes of " << size;
    ::testing::Test::RecordProperty(std::string(name) + "_sent_bytes", std::to_string(sent));
    ::testing::Test::RecordProperty(std::string(name) + "_requests", std::to_string(requests));
  }
}

}  // namespace
