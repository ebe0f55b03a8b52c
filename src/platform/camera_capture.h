#pragma once
// A stand-in for the device's camera: a capture session that delivers
// bi-planar 4:2:0 frames (NV12: Y, then interleaved Cb Cr) of its size on
// the serial queue "Video Capture Queue", paced by the frame rate on the
// process clock. The frames come from the file that PORTIVO_CAMERA_FRAMES
// names (raw NV12 frames of the session's size, read once through); without
// it there is no camera and no frame arrives.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

struct CapturedFrame {
  int width = 0, height = 0;
  uint32_t pixelFormat = 320;  // NV12
  const uint8_t* bytes = nullptr;  // width * height * 3 / 2
  size_t size = 0;
  uint64_t index = 0;
};

class CameraCaptureSession {
 public:
  using FrameSink = std::function<void(const CapturedFrame& frame)>;
  enum class Position { Back = 2, Front = 1 };
  // The camera at position, when the device has one.
  static bool deviceAvailable(Position position);
  // The frames file (PORTIVO_CAMERA_FRAMES), empty when none.
  static std::string framesFile();

  CameraCaptureSession(int width, int height, int frameRate, FrameSink sink);
  ~CameraCaptureSession();
  CameraCaptureSession(const CameraCaptureSession&) = delete;
  CameraCaptureSession& operator=(const CameraCaptureSession&) = delete;

  // Starts or resumes delivering where it stopped; a stop takes effect
  // before the next frame. Destruction waits for the frame in delivery.
  void startRunning();
  void stopRunning();
  bool isRunning() const { return running_.load(); }
  uint64_t framesDelivered() const { return delivered_.load(); }

 private:
  void body();
  int width_, height_, frameRate_;
  FrameSink sink_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<bool> running_{false};
  bool quit_ = false;
  std::atomic<uint64_t> delivered_{0};
  uint64_t offset_ = 0;  // next frame's place in the file
  std::thread thread_;
};

}  // namespace platform
