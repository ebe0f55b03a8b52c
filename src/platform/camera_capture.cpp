#include "platform/camera_capture.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "platform/clock.h"
#include "platform/thread.h"

namespace platform {

std::string CameraCaptureSession::framesFile() {
  const char* f = std::getenv("PORTIVO_CAMERA_FRAMES");
  return f ? f : "";
}

bool CameraCaptureSession::deviceAvailable(Position) { return !framesFile().empty(); }

CameraCaptureSession::CameraCaptureSession(int width, int height, int frameRate, FrameSink sink)
    : width_(width), height_(height), frameRate_(frameRate > 0 ? frameRate : 15), sink_(std::move(sink)) {}

CameraCaptureSession::~CameraCaptureSession() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
    running_ = false;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void CameraCaptureSession::startRunning() {
  std::lock_guard<std::mutex> lock(mu_);
  if (running_) return;
  running_ = true;
  if (!thread_.joinable()) thread_ = std::thread([this] { body(); });
  cv_.notify_all();
}

void CameraCaptureSession::stopRunning() {
  std::lock_guard<std::mutex> lock(mu_);
  running_ = false;
  cv_.notify_all();
}

void CameraCaptureSession::body() {
  setCurrentThreadName("Video Capture Queue");
  const std::string file = framesFile();
  std::ifstream in(file, std::ios::binary);
  const size_t frameSize = size_t(width_) * size_t(height_) * 3 / 2;
  std::vector<uint8_t> frame(frameSize);
  const uint64_t periodNs = 1'000'000'000ull / uint64_t(frameRate_);
  std::unique_lock<std::mutex> lock(mu_);
  uint64_t next = clock().monotonicNs();
  for (;;) {
    cv_.wait(lock, [this] { return quit_ || running_; });
    if (quit_) return;
    // Paced by the frame rate; a stop in between is seen at once.
    clock().waitUntil(cv_, lock, next, [this] { return quit_ || !running_; });
    if (quit_) return;
    if (!running_) continue;
    if (file.empty() || !in) {
      // No camera, or its film ran out: nothing more arrives.
      cv_.wait(lock, [this] { return quit_; });
      return;
    }
    in.seekg(std::streamoff(offset_));
    if (!in.read(reinterpret_cast<char*>(frame.data()), std::streamsize(frameSize))) {
      in.setstate(std::ios::failbit);
      continue;
    }
    offset_ += frameSize;
    next = std::max(next + periodNs, clock().monotonicNs());
    CapturedFrame f{width_, height_, 320, frame.data(), frameSize, delivered_.load()};
    lock.unlock();
    sink_(f);
    ++delivered_;
    lock.lock();
  }
}

}  // namespace platform
