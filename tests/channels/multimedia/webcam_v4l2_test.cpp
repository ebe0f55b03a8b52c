// The webcam on a real camera: with a video capture device (/dev/video*)
// the capture session takes its frames from it through v4l2src, NV12 at
// 352 x 288 and 15 per second, and a session's host gets them as H.264
// that ffmpeg decodes. Where the machine has no device these are skipped,
// saying so. The orientation the encoder marks its video with follows the
// device's turns on any machine.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "channels/multimedia/orv_video_encoder.h"
#include "platform/camera_capture.h"
#include "platform/device_environment.h"
#include "road_session.h"
#include "support/peer.h"

namespace {

using platform::CameraCaptureSession;

#define REQUIRE_CAMERA()                                                                                     \
  if (CameraCaptureSession::deviceAt(CameraCaptureSession::Position::Back).empty())                          \
  GTEST_SKIP() << "no video capture device (/dev/video*) on this machine: the camera's frames cannot be read " \
                  "from one"

TEST(WebcamV4l2, TheRearCameraDeliversNv12AtTheSessionsSize) {
  REQUIRE_CAMERA();
  std::mutex mu;
  std::vector<platform::CapturedFrame> frames;
  CameraCaptureSession session(352, 288, 15, [&](const platform::CapturedFrame& f) {
    std::lock_guard<std::mutex> l(mu);
    frames.push_back({f.width, f.height, f.pixelFormat, nullptr, f.size, f.index});
  });
  EXPECT_EQ(session.device(), CameraCaptureSession::captureDevices().front());
  session.startRunning();
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    {
      std::lock_guard<std::mutex> l(mu);
      if (frames.size() >= 15) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the camera sent too few frames: " << session.deviceError();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  session.stopRunning();
  std::lock_guard<std::mutex> l(mu);
  for (const auto& f : frames) {
    EXPECT_EQ(f.width, 352);
    EXPECT_EQ(f.height, 288);
    EXPECT_EQ(f.pixelFormat, 320u);
    EXPECT_EQ(f.size, size_t(352) * 288 * 3 / 2);
  }
}

TEST(WebcamV4l2, TheHostGetsTheCamerasFramesAsH264) {
  REQUIRE_CAMERA();
  PORTIVO_REQUIRE_PROGRAM("ffprobe");
  testsupport::TempDir dir;
  const int kFrames = 15;
  const std::string h264 = (dir / "received.h264").string();
  ::setenv("TESTHOST_WEBCAM_FRAMES", std::to_string(kFrames).c_str(), 1);
  ::setenv("TESTHOST_WEBCAM_H264", h264.c_str(), 1);
  ::unsetenv("PORTIVO_CAMERA_FRAMES");
  const testhost::Scenario* scenario = testhost::FindScenario("webcam-capture-h264");
  ASSERT_NE(scenario, nullptr);
  mmroad::Session s;
  s.playWith("\"settings_multimedia_enabled\": true", "",
             "open \"LAUNCH_FILE\"\nwait \"Use the Camera?\" 60\nalert Yes\nsession 7 60\n", *scenario);
  ASSERT_TRUE(s.played) << s.hostLog() << s.out;
  mmroad::expectDecodedCameraFrames(h264, kFrames);
}

// A node that is no camera, or that is gone, ends the frames through the
// same path a camera unplugged while it captures takes: the cause is
// kept, no frame arrives, and the session ends at once. Any machine.
TEST(WebcamV4l2, ANodeThatIsNoCameraStopsTheFramesWithItsCause) {
  testsupport::TempDir dir;
  const struct {
    const char* what;
    std::string device;
  } nodes[] = {{"a node that is gone", (dir / "video0").string()},
               {"a plain file", dir.write("video1", std::string(4096, '\0')).string()},
               {"a character device that is no camera", "/dev/null"}};
  for (const auto& n : nodes) {
    SCOPED_TRACE(n.what);
    std::atomic<int> frames{0};
    auto session = std::make_unique<CameraCaptureSession>(352, 288, 15,
                                                          [&](const platform::CapturedFrame&) { ++frames; }, n.device);
    EXPECT_EQ(session->device(), n.device);
    session->startRunning();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (session->deviceError().empty() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(session->deviceError(), "");
    std::printf("%s: %s\n", n.what, session->deviceError().c_str());
    // Stopped and started again: still nothing, and no wait on the device.
    session->stopRunning();
    session->startRunning();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(frames.load(), 0);
    session.reset();
  }
}

// The encoder marks its video with the interface orientation the device
// turns to; unknown, face up, face down and the orientation held change
// nothing.
TEST(WebcamOrientation, TheVideosMarkFollowsTheDevicesTurns) {
  auto& device = platform::DeviceEnvironment::current();
  device.setDeviceOrientation(platform::DeviceOrientation::Portrait);
  OrvaneVideoEncoder encoder(352, 288, 15, kOrvEncoderH264);
  EXPECT_EQ(encoder.uiDevOrientation(), 1);
  const struct {
    platform::DeviceOrientation turn;
    int video;
  } turns[] = {{platform::DeviceOrientation::LandscapeLeft, 3}, {platform::DeviceOrientation::FaceUp, 3},
               {platform::DeviceOrientation::Unknown, 3},       {platform::DeviceOrientation::PortraitUpsideDown, 2},
               {platform::DeviceOrientation::FaceDown, 2},      {platform::DeviceOrientation::LandscapeRight, 4}};
  for (const auto& t : turns) {
    SCOPED_TRACE(int(t.turn));
    device.setDeviceOrientation(t.turn);
    EXPECT_EQ(encoder.videoOrientation(), t.video);
    EXPECT_EQ(encoder.devOrientation(), t.video);
  }
  device.setDeviceOrientation(platform::DeviceOrientation::Portrait);
  EXPECT_EQ(encoder.videoOrientation(), 1);
}

}  // namespace
