#pragma once
// The device's camera: a capture session that delivers bi-planar 4:2:0
// frames (NV12: Y, then interleaved Cb Cr) of its size on the thread
// "Video Capture Queue". With video capture devices (/dev/video*, the
// first the rear camera, the second the front one) the frames come from
// the device through GStreamer's v4l2src, converted to the session's size
// and rate; a device that goes away stops the frames (logged). Without
// one, the stand-in: the file that PORTIVO_CAMERA_FRAMES names (raw NV12
// frames of the session's size, read once through), paced by the frame
// rate on the process clock; without either, no frame arrives.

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
  // The video capture devices, in their number's order.
  static std::vector<std::string> captureDevices();
  // The device of the camera at position; empty: none.
  static std::string deviceAt(Position position);

  CameraCaptureSession(int width, int height, int frameRate, FrameSink sink, Position position = Position::Back);
  // Captures from the device node at `device`, whatever the list of
  // devices holds (a node that is no camera stops at once, logged).
  CameraCaptureSession(int width, int height, int frameRate, FrameSink sink, std::string device);
  ~CameraCaptureSession();
  CameraCaptureSession(const CameraCaptureSession&) = delete;
  CameraCaptureSession& operator=(const CameraCaptureSession&) = delete;

  // Starts or resumes delivering where it stopped; a stop takes effect
  // before the next frame. Destruction waits for the frame in delivery.
  void startRunning();
  void stopRunning();
  bool isRunning() const { return running_.load(); }
  uint64_t framesDelivered() const { return delivered_.load(); }
  // Why the device's frames stopped (empty while they come, or with the
  // stand-in). Any thread.
  std::string deviceError() const;
  // The device captured from; empty with the stand-in.
  const std::string& device() const { return device_; }

 private:
  void body();
  void captureFromDevice();
  int width_, height_, frameRate_;
  std::string device_;
  std::string deviceError_;  // under mu_
  FrameSink sink_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<bool> running_{false};
  bool quit_ = false;
  std::atomic<uint64_t> delivered_{0};
  uint64_t offset_ = 0;  // next frame's place in the file
  std::thread thread_;
};

}  // namespace platform
