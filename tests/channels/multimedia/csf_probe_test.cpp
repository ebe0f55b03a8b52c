// Client-side fetch's probe against real media: files and HLS streams that
// ffmpeg makes at test time, served by nginx on loopback, with ffprobe's
// reading of the same address as the oracle. Refused schemes, a silent
// port and a late probe run on a manual clock.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "channels/multimedia/csf_media.h"
#include "channels/multimedia/http/http_quava_server.h"
#include "platform/clock.h"
#include "platform/host_paths.h"
#include "platform/media_probe.h"
#include "support/nginx.h"
#include "support/peer.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Runs the command through the shell and returns what it printed, errors included. If the shell
// can't be started, status is left untouched, so callers set it to -1 beforehand. A command ended
// by a signal also gives -1, which keeps it apart from an exit code.
std::string run(const std::string& command, int* status) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = ::pclose(p);
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// Starts as a source with sound alone and no size. The first video line that ffprobe prints clears
// audioOnly, so a file without a picture keeps 0 by 0.
struct Oracle {
  double duration = 0;
  double width = 0, height = 0;
  bool audioOnly = true;
};

// ffprobe's reading of an address: the format's duration and the first
// video stream's size.
Oracle ffprobe(const std::string& url) {
  int status = -1;
  // The nw=1 option drops the section wrappers, which leaves plain key=value lines for the loop
  // below. The order of the lines matters: a stream's codec_type has to come before its width and
  // height.
  std::string out = run("ffprobe -v error -show_entries format=duration:stream=codec_type,width,height -of "
                        "default=nw=1 '" + url + "'",
                        &status);
  EXPECT_EQ(status, 0) << out;
  Oracle o;
  std::istringstream in(out);
  std::string line, type;
  bool sized = false;
  // The last codec_type seen tells which stream a size belongs to. For "codec_type=video",
  // "width=352", "height=288" the size becomes 352 by 288, and sized then shuts out later video
  // streams. It is set at the height, not at the width, so that both numbers come from the same
  // stream.
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = line.substr(0, eq), v = line.substr(eq + 1);
    if (k == "codec_type") {
      type = v;
      if (v == "video") o.audioOnly = false;
    } else if (k == "width" && type == "video" && !sized) {
      o.width = std::stod(v);
    } else if (k == "height" && type == "video" && !sized) {
      o.height = std::stod(v);
      // A duration of "N/A" is passed over below, since std::stod would throw on it; the duration
      // then stays 0.
      sized = true;
    } else if (k == "duration" && v != "N/A") {
      o.duration = std::stod(v);
    }
  }
  return o;
}

// A folder of media and the nginx that serves it. Members are destroyed in reverse order, so nginx
// goes before the folder it serves. The port is fixed at construction, so base() can be used
// before start().
struct Served {
  testsupport::TempDir dir;
  testsupport::Nginx nginx;
  uint16_t port = testsupport::reservedLoopbackPort();
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }
  // The shell changes into www first, so output names in args are relative to the served root.
  // Subfolders such as hls have to be created by the caller beforehand.
  void make(const std::string& args) {
    int status = -1;
    std::string out = run("cd '" + (dir / "www").string() + "' && ffmpeg -nostdin -v error -y " + args, &status);
    ASSERT_EQ(status, 0) << args << "\n" << out;
  }
  // The helper's start returns an error text, empty on success. The two extra locations are
  // redirects: moved.mp4 leads to plain.mp4, which a test must have made, and to-file.mp4 leads
  // out of HTTP to a file address.
  void start() {
    ASSERT_EQ(nginx.start(dir / "nginx", port,
                          "server { listen 127.0.0.1:" + std::to_string(port) + "; root " + (dir / "www").string() +
                              "; location = /moved.mp4 { return 302 /plain.mp4; }"
                              " location = /to-file.mp4 { return 302 file:///etc/hostname; } }"),
              "");
  }
  Served() { fs::create_directories(dir / "www"); }
};

// The 3.2 seconds are deliberately not whole: a file must report about 3.2, while a playlist of
// the same material must report 3. The trailing space separates these options from the ones
// appended to them.
const char* kPicture = "-f lavfi -i testsrc=size=352x288:rate=25:duration=3.2 ";
const char* kSound = "-f lavfi -i sine=frequency=440:duration=3.2 ";

TEST(CsfProbe, FilesAndStreamsReadAsFfprobeReadsThem) {
  PORTIVO_REQUIRE_PROGRAM("ffmpeg");
  PORTIVO_REQUIRE_PROGRAM("ffprobe");
  Served s;
  // With faststart the index comes ahead of the media data; plain.mp4 below has it after the data.
  // The probe has to find it in both places.
  s.make(std::string(kPicture) + kSound + "-c:v libx264 -preset ultrafast -c:a aac -movflags +faststart fast.mp4");
  s.make(std::string(kPicture) + kSound + "-c:v libx264 -preset ultrafast -c:a aac plain.mp4");
  s.make(std::string(kSound) + "-c:a aac sound.m4a");
  fs::create_directories(s.dir / "www/hls");
  // At 25 frames a second, -g 25 puts a key frame at each second, where one-second segments can be
  // cut. The %v becomes 0, so the media playlist is hls/media_0.m3u8, listed by hls/master.m3u8.
  s.make(std::string("-f lavfi -i testsrc=size=320x176:rate=25:duration=4 -c:v libx264 -preset ultrafast -g 25 ") +
         "-b:v 300k -f hls -hls_time 1 -hls_list_size 0 -hls_playlist_type vod -master_pl_name master.m3u8 "
         "-var_stream_map v:0 hls/media_%v.m3u8");
  fs::create_directories(s.dir / "www/cif");
  s.make(std::string(kPicture) + kSound + "-c:v libx264 -preset ultrafast -g 25 -c:a aac -f hls -hls_time 1 "
         "-hls_list_size 0 -hls_playlist_type vod cif/index.m3u8");
  ASSERT_NO_FATAL_FAILURE(s.start());
  const struct {
    const char* path;
    bool stream;  // read as a player reads a playlist: whole seconds
  } cases[] = {{"fast.mp4", false}, {"plain.mp4", false}, {"moved.mp4", false}, {"sound.m4a", false},
               {"hls/master.m3u8", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string url = s.base() + c.path;
    // Both readers are given the same address, so for moved.mp4 each has to follow the redirect by
    // itself.
    Oracle o = ffprobe(url);
    platform::MediaFacts f = platform::MediaProbe::probe(url, std::chrono::milliseconds(5000));
    ASSERT_TRUE(f.supported) << f.error;
    EXPECT_EQ(f.audioOnly, o.audioOnly);
    // For sound.m4a the oracle's size is 0 by 0, so the probe must not fill in a picture size for
    // sound alone.
    EXPECT_EQ(f.width, o.width);
    EXPECT_EQ(f.height, o.height);
    if (c.stream) {
      EXPECT_EQ(f.durationS, std::floor(o.duration));
      EXPECT_EQ(f.sourceType, 2);
    } else {
      EXPECT_NEAR(f.durationS, o.duration, 0.0005);
      EXPECT_EQ(f.sourceType, 0);
    }
  }
  // A media playlist gives no size: its first segment's picture has it.
  for (const char* path : {"hls/media_0.m3u8", "cif/index.m3u8"}) {
    SCOPED_TRACE(path);
    Oracle o = ffprobe(s.base() + path);
    platform::MediaFacts media = platform::MediaProbe::probe(s.base() + path, std::chrono::milliseconds(5000));
    ASSERT_TRUE(media.supported) << media.error;
    // Neither picture, 320 by 176 nor 352 by 288, has the 640 by 480 reported when no size is
    // known, so falling back to that would fail here.
    EXPECT_EQ(media.width, o.width);
    EXPECT_EQ(media.height, o.height);
    EXPECT_EQ(media.durationS, std::floor(o.duration));
  }
}

// A transport stream's picture size from its first parameter set, cropped
// as shown, against ffprobe; cut or damaged streams give none and never
// read past their bytes.
TEST(CsfProbe, ASegmentsPictureSizeIsItsParameterSetsAsFfprobeReadsIt) {
  PORTIVO_REQUIRE_PROGRAM("ffmpeg");
  PORTIVO_REQUIRE_PROGRAM("ffprobe");
  testsupport::TempDir dir;
  // Each stream stresses another part of the parameter set. H.264 codes whole 16-pixel blocks, so
  // 200 by 150 is stored as 208 by 160 and has 8 columns and 10 rows cropped away. The 4:2:2
  // profile adds chroma fields ahead of the size, and interlaced coding counts height in units of
  // 32 rows: 18 of them make 576.
  const struct {
    const char* name;
    const char* args;
  } streams[] = {
      {"cif", "-f lavfi -i testsrc=size=352x288:rate=25:duration=1 -c:v libx264 -preset ultrafast"},
      {"cropped", "-f lavfi -i testsrc=size=200x150:rate=25:duration=1 -c:v libx264 -preset ultrafast"},
      {"high 4:2:2 with sound", "-f lavfi -i testsrc=size=1280x720:rate=25:duration=1 -f lavfi -i sine=duration=1 "
                                "-c:v libx264 -preset ultrafast -pix_fmt yuv422p -c:a aac"},
      {"interlaced", "-f lavfi -i testsrc=size=720x576:rate=25:duration=1 -c:v libx264 -preset ultrafast "
                     "-flags +ildct+ilme"},
  };
  for (const auto& c : streams) {
    SCOPED_TRACE(c.name);
    int status = -1;
    const fs::path file = dir / "s.ts";
    std::string out = run("ffmpeg -nostdin -v error -y " + std::string(c.args) + " -f mpegts '" + file.string() + "'",
                          &status);
    ASSERT_EQ(status, 0) << out;
    Oracle o = ffprobe(file.string());
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto size = platform::pictureSizeOfTransportStream(bytes);
    ASSERT_TRUE(size);
    EXPECT_EQ(double(size->first), o.width);
    EXPECT_EQ(double(size->second), o.height);
    // Cut anywhere, or with bytes turned, it gives a size or none: never more.
    for (size_t cut : {size_t(0), size_t(187), size_t(188 * 3), size_t(188 * 4 + 17), bytes.size() / 2})
      (void)platform::pictureSizeOfTransportStream(std::string_view(bytes).substr(0, cut));
    // As 97 and 188, the packet length, share no factor, the changed bytes move through all
    // positions within a packet. The first sync byte is hit too: 0x47 becomes 0x1d. The result is
    // discarded because a size and none are both acceptable.
    std::string damaged = bytes;
    for (size_t i = 0; i < damaged.size(); i += 97) damaged[i] = char(damaged[i] ^ 0x5a);
    (void)platform::pictureSizeOfTransportStream(damaged);
  }
  // Here each packet begins with the right sync byte, yet there is no parameter set to find.
  EXPECT_FALSE(platform::pictureSizeOfTransportStream(std::string(188 * 20, '\x47')));
  EXPECT_FALSE(platform::pictureSizeOfTransportStream("not a transport stream"));
}

TEST(CsfProbe, PlaylistsReadAsAPlayerReportsThem) {
  // Segment lengths are added before the fraction is dropped: 4.5 + 4.9 = 9.4 gives 9, where
  // dropping it per segment would give 8. A playlist without an end, of zero length, or listing
  // other playlists reports 10 seconds. The comma inside the quoted CODECS value must not split
  // the attribute list, and CRLF line ends are accepted.
  const struct {
    const char* what;
    const char* text;
    bool ok;
    double duration, width, height;
  } cases[] = {
      {"vod", "#EXTM3U\n#EXTINF:4.5,\na.ts\n#EXTINF:4.9,\nb.ts\n#EXT-X-ENDLIST\n", true, 9, 640, 480},
      {"live: no end", "#EXTM3U\n#EXTINF:4.5,\na.ts\n", true, 10, 640, 480},
      {"zero length", "#EXTM3U\n#EXTINF:0,\na.ts\n#EXT-X-ENDLIST\n", true, 10, 640, 480},
      {"master", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"a,b\",RESOLUTION=1280x720\nv.m3u8\n", true, 10, 1280,
       720},
      {"master without size", "#EXTM3U\r\n#EXT-X-STREAM-INF:BANDWIDTH=1\r\nv.m3u8\r\n", true, 10, 640, 480},
      {"not a playlist", "<html>\n", false, 0, 0, 0},
      {"empty", "", false, 0, 0, 0},
      {"nothing listed", "#EXTM3U\n#EXT-X-ENDLIST\n", false, 0, 0, 0},
      {"bad duration", "#EXTM3U\n#EXTINF:x,\na.ts\n", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = platform::parseHlsPlaylist(c.text);
    ASSERT_EQ(p.has_value(), c.ok);
    // A rejected text has no facts to compare; the zeros in its row are not used.
    if (!p) continue;
    auto f = platform::MediaProbe::factsOfPlaylist(*p, std::nullopt);
    EXPECT_EQ(f.durationS, c.duration);
    EXPECT_EQ(f.width, c.width);
    EXPECT_EQ(f.height, c.height);
    EXPECT_FALSE(f.audioOnly);
  }
}

TEST(CsfProbe, OnlyHttpAndHttpsAreFetchedAndOthersAreNeverRead) {
  Served s;
  fs::create_directories(s.dir / "www");
  ASSERT_NO_FATAL_FAILURE(s.start());
  int probes = 0;
  // Counts the probes that initWithURL lets through. The direct calls to MediaProbe::probe below
  // bypass this hook and so don't add to the count.
  CSFMediaInfo::setProbe([&](const std::string& url, const std::atomic<bool>& cancel) {
    ++probes;
    return platform::MediaProbe::probe(url, std::chrono::milliseconds(5000), &cancel);
  });
  testsupport::TempDir tmp;
  platform::HostPaths::setRootForTesting(tmp.path());
  fs::create_directories(platform::HostPaths::temporary());
  auto local = tmp.write("clip.ts", "not read");
  // The .ts names matter: an accepted transport stream gets a playlist written for it, which the
  // empty temporary folder further down rules out. Capitals in the scheme and an address with no
  // scheme must be refused as well.
  for (const std::string& url : std::vector<std::string>{"file://" + local.string(), "FILE://" + local.string(), std::string("ftp://127.0.0.1/clip.mp4"),
                          std::string("gopher://127.0.0.1/clip.ts"), std::string("clip.mp4")}) {
    SCOPED_TRACE(url);
    auto info = CSFMediaInfo::initWithURL(url, 7);
    // A refusal still yields an object, one that reports itself unsupported, rather than null.
    ASSERT_NE(info, nullptr);
    EXPECT_FALSE(info->isSupported());
    EXPECT_FALSE(platform::MediaProbe::probe(url, std::chrono::milliseconds(5000)).supported);
  }
  EXPECT_EQ(probes, 0) << "refused before any access";
  // No playlist was written for the transport streams either.
  EXPECT_TRUE(fs::is_empty(platform::HostPaths::temporary()));
  // A redirect to another scheme is not followed.
  auto f = platform::MediaProbe::probe(s.base() + "to-file.mp4", std::chrono::milliseconds(5000));
  EXPECT_FALSE(f.supported);
  EXPECT_NE(f.error, "");
  // The hook refers to this test's local counter, so it has to be removed before the test returns.
  CSFMediaInfo::setProbe(nullptr);
  platform::HostPaths::setRootForTesting({});
}

// Runs initWithURL on a thread of its own on a manual clock.
struct ProbeOnManualClock {
  platform::ManualClock clock;
  std::mutex mu;
  std::condition_variable cv;
  // These flags and late are written under mu by the probe's hook and announced through cv. The
  // caller thread writes info, whose value is settled once that thread has been joined.
  bool started = false, returned = false;
  platform::MediaFacts late;
  std::shared_ptr<CSFMediaInfo> info;
  std::thread caller;

  explicit ProbeOnManualClock(std::function<platform::MediaFacts(const std::string&, const std::atomic<bool>&)> p) {
    platform::setClock(&clock);
    // Wraps the given probe to record when it starts and what it returns, even after initWithURL
    // has given up on it. The last notify is made with mu held, so a waiter can't go on and
    // destroy cv while it is still being notified.
    CSFMediaInfo::setProbe([this, p](const std::string& url, const std::atomic<bool>& cancel) {
      {
        std::lock_guard<std::mutex> lock(mu);
        started = true;
      }
      cv.notify_all();
      auto facts = p(url, cancel);
      std::lock_guard<std::mutex> lock(mu);
      late = facts;
      returned = true;
      cv.notify_all();
      return facts;
    });
  }
  // Returns once the probe is running, so a test that then advances the clock does so with the
  // probe under way. The address must be one that reaches the probe; with a refused scheme,
  // started would stay false and this would wait forever.
  void start(const std::string& url) {
    caller = std::thread([this, url] { info = CSFMediaInfo::initWithURL(url, 3); });
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [this] { return started; });
  }
  // Waits for the probe itself, which may still run after the caller has its answer. Tests call
  // this before the object goes away, because the hook writes to its members.
  void waitReturned() {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [this] { return returned; });
  }
  // Joins first, since destroying a joinable std::thread ends the process. The hook and the clock
  // both point into this object, so they are taken back before its members are destroyed.
  ~ProbeOnManualClock() {
    if (caller.joinable()) caller.join();
    CSFMediaInfo::setProbe(nullptr);
    platform::setClock(nullptr);
  }
};

TEST(CsfProbe, ASilentPortIsRefusedAtTheFiveSecondDeadline) {
  uint16_t port = 0;
  int fd = testsupport::listenOnLoopback(&port);  // accepts into its backlog, never answers
  ASSERT_GE(fd, 0);
  // The probe's own budget of 60 seconds is far longer than the deadline, so a refusal at 4999 + 1
  // = 5000 ms comes from initWithURL and not from the probe timing out.
  ProbeOnManualClock p([](const std::string& url, const std::atomic<bool>& cancel) {
    return platform::MediaProbe::probe(url, std::chrono::milliseconds(60000), &cancel);
  });
  p.start("http://127.0.0.1:" + std::to_string(port) + "/clip.mp4");
  p.clock.advanceMs(4999);
  EXPECT_EQ(p.info, nullptr) << "still waiting before the deadline";
  p.clock.advanceMs(1);
  p.caller.join();
  ASSERT_NE(p.info, nullptr);
  EXPECT_FALSE(p.info->isSupported());
  // The abandoned probe is cancelled rather than left to its own budget.
  p.waitReturned();
  EXPECT_FALSE(p.late.supported);
  ::close(fd);
}

TEST(CsfProbe, ALateResultIsDroppedAndNeverReachesTheCaller) {
  std::mutex gate;
  gate.lock();
  // The test holds the gate, so the probe can't finish until it is unlocked. What it then returns
  // is a complete, supported result, which makes any leak into info visible.
  ProbeOnManualClock p([&](const std::string&, const std::atomic<bool>&) {
    std::lock_guard<std::mutex> wait(gate);
    platform::MediaFacts f;
    f.supported = true;
    f.durationS = 12;
    f.width = 320;
    f.height = 240;
    return f;
  });
  p.start("http://127.0.0.1:9/late.mp4");
  p.clock.advanceMs(5000);
  // The join succeeds with the gate still locked, which shows that the caller doesn't wait for the
  // probe after the deadline. The gate must be opened before waitReturned, or that wait would not
  // end.
  p.caller.join();
  ASSERT_NE(p.info, nullptr);
  gate.unlock();
  p.waitReturned();
  EXPECT_TRUE(p.late.supported);
  // The info still holds its refusal: no duration and no address, although the probe has by now
  // delivered 12 seconds.
  EXPECT_FALSE(p.info->isSupported());
  EXPECT_EQ(p.info->durationInSecs(), 0);
  EXPECT_EQ(p.info->contentUrl(), "");
}

TEST(CsfProbe, ATransportStreamIsProbedThroughALoopbackPlaylist) {
  testsupport::TempDir tmp;
  platform::HostPaths::setRootForTesting(tmp.path());
  fs::create_directories(platform::HostPaths::temporary());
  std::string probed;
  CSFMediaInfo::setProbe([&](const std::string& url, const std::atomic<bool>& cancel) {
    probed = url;
    return platform::MediaProbe::probe(url, std::chrono::milliseconds(5000), &cancel);
  });
  // The extension is in capitals to check that a transport stream is recognised whatever the case.
  auto info = CSFMediaInfo::initWithURL("http://127.0.0.1:9/Movie/CLIP.TS", 7);
  ASSERT_NE(info, nullptr);
  ASSERT_TRUE(info->isSupported());
  // The content address is that of the generated playlist, which is also what the probe was given,
  // not the address of the .TS file.
  EXPECT_EQ(info->contentUrl(), probed);
  uint16_t port = HTTPQuavaServer::sharedHTTPQuavaServer()->port();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // id 7 passed to initWithURL appears both in the folder name and in the playlist's name, whose
  // last 8 characters are checked next.
  EXPECT_EQ(probed.rfind("http://localhost:" + std::to_string(port) + "/quava_7_0_", 0), 0u) << probed;
  EXPECT_EQ(probed.substr(probed.size() - 8), "/7_.m3u8");
  // The 10 seconds and the width of 640 are what the playlist test above expects when no usable
  // length or size is given; source type 2 is likewise what the streams served by nginx report.
  EXPECT_EQ(info->durationInSecs(), 10);
  EXPECT_EQ(info->videoFrameSize().width, 640);
  EXPECT_EQ(info->mediaSourceType(), 2);
  CSFMediaInfo::setProbe(nullptr);
  platform::HostPaths::setRootForTesting({});
}

}  // namespace
