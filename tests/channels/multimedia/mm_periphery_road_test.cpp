// The built application fetching media itself in a real session: PortivoiPad
// against the test host's "multimedia-csf", for files ffmpeg made and nginx
// serves on loopback; the extended response must carry what ffprobe reads
// of the same address.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "multimedia_host.h"
#include "road_session.h"
#include "support/nginx.h"
#include "support/peer.h"

namespace {

namespace fs = std::filesystem;

// The defaults describe a file in which no video was found: a size of 0x0 and audioOnly still
// true. The first video stream changes both.
struct Probe {
  double duration = 0;
  uint32_t width = 0, height = 0;
  bool audioOnly = true;
};
Probe ffprobe(const std::string& url) {
  int status = -1;
  // With nw=1 ffprobe leaves out its section markers and prints bare key=value lines, so only a
  // codec_type line tells where a stream's values begin. Its error output is merged in, which puts
  // the reason into the failure message.
  std::string out = mmroad::run("ffprobe -v error -show_entries format=duration:stream=codec_type,width,height -of "
                                "default=nw=1 '" + url + "' 2>&1",
                                &status);
  EXPECT_EQ(status, 0) << out;
  Probe p;
  std::istringstream in(out);
  std::string line, type;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = line.substr(0, eq), v = line.substr(eq + 1);
    // The type is kept for the width and height lines that follow it in the same stream. One video
    // stream is enough to clear audioOnly, and later audio streams cannot set it again.
    if (k == "codec_type") type = v, p.audioOnly = p.audioOnly && v != "video";
    // A size already found is kept, so the first video stream decides where a file has several.
    if (k == "width" && type == "video" && !p.width) p.width = uint32_t(std::stoul(v));
    if (k == "height" && type == "video" && !p.height) p.height = uint32_t(std::stoul(v));
    // ffprobe prints N/A for a duration it does not know, and std::stod would throw on that.
    if (k == "duration" && v != "N/A") p.duration = std::stod(v);
  }
  return p;
}

TEST(MmPeripheryRoad, AFetchContextCarriesFfprobesFactsToTheHost) {
  PORTIVO_REQUIRE_PROGRAM("ffmpeg");
  PORTIVO_REQUIRE_PROGRAM("ffprobe");
  testsupport::TempDir www;
  int status = -1;
  // One file has picture and sound, the other sound only. Neither length is a whole number of
  // seconds, so the expected durations also depend on the fraction being cut off.
  std::string out = mmroad::run("cd '" + www.path().string() +
                                    "' && ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=352x288:rate=25:duration=6.4 "
                                    "-f lavfi -i sine=duration=6.4 -c:v libx264 -preset ultrafast -c:a aac clip.mp4 "
                                    "&& ffmpeg -nostdin -v error -y -f lavfi -i sine=duration=4.5 -c:a aac sound.m4a 2>&1",
                                &status);
  ASSERT_EQ(status, 0) << out;
  testsupport::Nginx nginx;
  uint16_t port = testsupport::reservedLoopbackPort();
  ASSERT_EQ(nginx.start(www / "nginx", port,
                        "server { listen 127.0.0.1:" + std::to_string(port) + "; root " + www.path().string() + "; }"),
            "");
  for (const char* name : {"clip.mp4", "sound.m4a"}) {
    SCOPED_TRACE(name);
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/" + name;
    Probe p = ffprobe(url);
    testhost::multimedia::CsfExpectation e;
    e.url = url;
    e.width = p.width;
    e.height = p.height;
    // The cast drops the fraction: about 6.4 s becomes 6, and about 4.5 s becomes 4.
    e.durationS = uint64_t(p.duration);
    e.audioOnly = p.audioOnly;
    // A duration that ffprobe did not give stays 0 and stops the test here, before a session is
    // played against an empty expectation.
    ASSERT_GT(e.durationS, 0u);
    // The named scenario reads its address and facts from the environment.
    ::setenv("TESTHOST_CSF_URL", url.c_str(), 1);
    // Width, height, seconds and the audio-only flag, separated by spaces: "352 288 6 0" for the
    // clip and "0 0 4 1" for the sound file.
    std::string facts = std::to_string(e.width) + " " + std::to_string(e.height) + " " +
                        std::to_string(e.durationS) + " " + (e.audioOnly ? "1" : "0");
    ::setenv("TESTHOST_CSF_FACTS", facts.c_str(), 1);
    const testhost::Scenario* scenario = testhost::FindScenario("multimedia-csf");
    ASSERT_NE(scenario, nullptr);
    // Each address gets a session of its own, so the log searched below holds nothing of the
    // previous file.
    mmroad::Session s;
    s.play(true, *scenario);
    EXPECT_TRUE(s.played) << s.hostLog() << s.out;
    EXPECT_NE(s.hostLog().find("multimedia: fetch facts " + std::to_string(e.width) + "x" + std::to_string(e.height)),
              std::string::npos)
        << s.hostLog();
    EXPECT_EQ(s.status, 0) << s.out;
  }
}

// The camera's film: NV12 frames at the capture size, in dir.
void filmTheCamera(const testsupport::TempDir& dir, int frames) {
  int status = -1;
  std::string out = mmroad::run("cd '" + dir.path().string() +
                                    "' && ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=352x288:rate=15 -frames:v " +
                                    std::to_string(frames) + " -pix_fmt nv12 -f rawvideo camera.nv12 2>&1",
                                &status);
  ASSERT_EQ(status, 0) << out;
}

// The camera allowed in a session with these settings against the scenario.
void captureWith(mmroad::Session& s, const testsupport::TempDir& dir, const std::string& settings,
                 const char* scenarioName) {
  // A failed ASSERT leaves only this helper, not the test that called it, which is why the callers
  // wrap the call in ASSERT_NO_FATAL_FAILURE.
  const testhost::Scenario* scenario = testhost::FindScenario(scenarioName);
  ASSERT_NE(scenario, nullptr);
  // The settings are a fragment of JSON members. The film has to be in dir already, and the script
  // waits for the camera question before it answers Yes.
  s.playWith(settings, "PORTIVO_CAMERA_FRAMES='" + (dir / "camera.nv12").string() + "'",
             "open \"LAUNCH_FILE\"\nwait \"Use the Camera?\" 60\nalert Yes\nsession 7 60\n", *scenario);
}

// Every frame of what the host received decodes, 352 x 288, and looks like
// what the camera saw (ffmpeg's PSNR, averaged).
void expectTheCameraFrames(const std::string& received, const testsupport::TempDir& dir, int frames,
                           const char* what) {
  ASSERT_NO_FATAL_FAILURE(mmroad::expectDecodedCameraFrames(received, frames));
  int status = -1;
  // The raw film has no header, so its pixel format, size and rate are given ahead of its -i. The
  // psnr filter compares frames of one format, hence the conversion of both inputs to yuv420p. It
  // logs its summary at info level on the error stream, so both -v info and 2>&1 are needed for
  // the search below.
  std::string out = mmroad::run("ffmpeg -nostdin -v info -i '" + received + "' -f rawvideo -pix_fmt nv12 -s 352x288 -framerate 15 -i '" +
                        (dir / "camera.nv12").string() + "' -lavfi '[0:v]format=yuv420p[a];[1:v]format=yuv420p[b];[a][b]psnr' -f null - 2>&1",
                    &status);
  ASSERT_EQ(status, 0) << out;
  auto at = out.find("average:");
  ASSERT_NE(at, std::string::npos) << out;
  // The 8 skips "average:" itself, and std::stod stops at the space after the number. Identical
  // frames give "inf", which it also reads and which passes the limit.
  double psnr = std::stod(out.substr(at + 8));
  std::printf("webcam %s: %d frames, PSNR %.2f dB against the camera's frames\n", what, frames, psnr);
  EXPECT_GT(psnr, 30.0) << out;
}

TEST(MmPeripheryRoad, AWebcamStreamReachesTheHostAsTheoraFfmpegDecodes) {
  PORTIVO_REQUIRE_PROGRAM("ffmpeg");
  PORTIVO_REQUIRE_PROGRAM("ffprobe");
  testsupport::TempDir dir;
  // At the film's 15 frames a second this is 1.6 s. The same number goes to the film, to the host
  // and to the check of the result, and these must agree.
  const int kFrames = 24;
  ASSERT_NO_FATAL_FAILURE(filmTheCamera(dir, kFrames));
  const std::string ogg = (dir / "received.ogv").string();
  ::setenv("TESTHOST_WEBCAM_FRAMES", std::to_string(kFrames).c_str(), 1);
  ::setenv("TESTHOST_WEBCAM_OGG", ogg.c_str(), 1);
  mmroad::Session s;
  // Theora is chosen in the settings; the user allows the camera.
  ASSERT_NO_FATAL_FAILURE(captureWith(
      s, dir, "\"settings_multimedia_enabled\": true, \"settings_webcam_selected_encoder;\": 1", "webcam-capture"));
  ASSERT_TRUE(s.played) << s.hostLog() << s.out;
  // ffmpeg recognises the codec by itself, so the picture comparison would pass with another one
  // too. This line of the log ties the result to the chosen encoder.
  EXPECT_NE(s.hostLog().find("multimedia: capture answered with 352x288 Theora"), std::string::npos) << s.hostLog();
  expectTheCameraFrames(ogg, dir, kFrames, "Theora");
}

TEST(WebcamH264, WithTheDefaultSettingsTheHostGetsH264ThatFfmpegDecodes) {
  PORTIVO_REQUIRE_PROGRAM("ffmpeg");
  PORTIVO_REQUIRE_PROGRAM("ffprobe");
  testsupport::TempDir dir;
  const int kFrames = 24;
  ASSERT_NO_FATAL_FAILURE(filmTheCamera(dir, kFrames));
  const std::string h264 = (dir / "received.h264").string();
  ::setenv("TESTHOST_WEBCAM_FRAMES", std::to_string(kFrames).c_str(), 1);
  ::setenv("TESTHOST_WEBCAM_H264", h264.c_str(), 1);
  mmroad::Session s;
  // The encoder setting left at its default (0: H.264 only).
  ASSERT_NO_FATAL_FAILURE(captureWith(s, dir, "\"settings_multimedia_enabled\": true", "webcam-capture-h264"));
  ASSERT_TRUE(s.played) << s.hostLog() << s.out;
  EXPECT_NE(s.hostLog().find("multimedia: capture answered with H.264"), std::string::npos) << s.hostLog();
  // A decoder needs both parameter sets before it can decode the IDR picture; sent together, the
  // stream can be decoded from that sample on.
  EXPECT_NE(s.hostLog().find("multimedia: SPS, PPS and IDR in one sample"), std::string::npos) << s.hostLog();
  expectTheCameraFrames(h264, dir, kFrames, "H.264");
}

}  // namespace
