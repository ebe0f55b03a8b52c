/*
 * Feeds NV12 frames to a sink from one thread per session, taken either from a V4L2 node through a
 * GStreamer pipeline or from a file of raw frames. The source device is settled when the session
 * is built; the thread is created by the first start and lasts until destruction, so a stop only
 * pauses it. Start, stop and the destructor change flags under the session's mutex and signal the
 * condition variable the thread waits on. The sink is called with that mutex released, so it may
 * itself stop the session.
 */
#include "platform/camera_capture.h"

#include <fcntl.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/clock.h"
#include "platform/thread.h"

namespace platform {

namespace {

// A node that captures video (not the metadata nodes a camera also has).
bool capturesVideo(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  v4l2_capability cap{};
  bool ok = ::ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
  ::close(fd);
  // The general capabilities cover the whole physical device, so a metadata node would show its
  // camera's capture bit too. When the driver fills device_caps, which describes this node alone,
  // that field decides instead.
  uint32_t caps = ok && (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  return ok && (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

}  // namespace

// Lists the /dev/videoN nodes that pass capturesVideo. If /dev cannot be opened, ec takes the
// error and the list comes back empty.
std::vector<std::string> CameraCaptureSession::captureDevices() {
  std::vector<std::pair<long, std::string>> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/dev", ec)) {
    std::string name = e.path().filename().string();
    // A bare "video" has no digits: strtol would give 0 with end at the terminator, and it would
    // pass for number 0.
    if (name.rfind("video", 0) != 0 || name.size() == 5) continue;
    char* end = nullptr;
    long n = std::strtol(name.c_str() + 5, &end, 10);
    if (*end || !capturesVideo(e.path().string())) continue;
    found.emplace_back(n, e.path().string());
  }
  // Sorting on the parsed number puts video2 before video10, which sorting by name would reverse.
  // deviceAt relies on this order.
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (auto& [n, path] : found) out.push_back(path);
  return out;
}

// Back takes the first device and Front the second, so with a single camera Front gives an empty
// path.
std::string CameraCaptureSession::deviceAt(Position position) {
  std::vector<std::string> devices = captureDevices();
  size_t index = position == Position::Back ? 0 : 1;
  return index < devices.size() ? devices[index] : std::string();
}

std::string CameraCaptureSession::framesFile() {
  const char* f = std::getenv("PORTIVO_CAMERA_FRAMES");
  return f ? f : "";
}

// A frames file makes both positions available, since it serves whichever one has no device.
bool CameraCaptureSession::deviceAvailable(Position position) {
  return !deviceAt(position).empty() || !framesFile().empty();
}

// The position becomes a path here, once; devices that appear or go later do not change the
// session's choice.
CameraCaptureSession::CameraCaptureSession(int width, int height, int frameRate, FrameSink sink, Position position)
    : CameraCaptureSession(width, height, frameRate, std::move(sink), deviceAt(position)) {}

CameraCaptureSession::CameraCaptureSession(int width, int height, int frameRate, FrameSink sink, std::string device)
    : width_(width),
      height_(height),
      frameRate_(frameRate > 0 ? frameRate : 15),
      device_(std::move(device)),
      sink_(std::move(sink)) {}

// Returns a copy made under the lock, because the capture thread writes the string.
std::string CameraCaptureSession::deviceError() const {
  std::lock_guard<std::mutex> lock(mu_);
  return deviceError_;
}

// The flags change under the lock so that the thread cannot miss the signal between testing them
// and going to sleep. The join waits for a sink call in progress, so the sink must not destroy its
// own session.
CameraCaptureSession::~CameraCaptureSession() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
    running_ = false;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// After a stop the thread is still joinable, so a restart only wakes it and goes on from the kept
// offset or pipeline. A second start while running does nothing.
void CameraCaptureSession::startRunning() {
  std::lock_guard<std::mutex> lock(mu_);
  if (running_) return;
  running_ = true;
  if (!thread_.joinable()) thread_ = std::thread([this] { body(); });
  cv_.notify_all();
}

// Does not wait for the thread: a sink call already under way may finish after this returns.
void CameraCaptureSession::stopRunning() {
  std::lock_guard<std::mutex> lock(mu_);
  running_ = false;
  cv_.notify_all();
}

void CameraCaptureSession::body() {
  setCurrentThreadName("Video Capture Queue");
  if (!device_.empty()) return captureFromDevice();
  const std::string file = framesFile();
  std::ifstream in(file, std::ios::binary);
  // NV12 has a full Y plane and half as many chroma bytes: 640x480 gives 307200 + 153600 = 460800
  // bytes.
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
    // Stopped while waiting for its time: the frame is not read yet, so offset_ still points at it
    // for the next start.
    if (!running_) continue;
    if (file.empty() || !in) {
      // No camera, or its film ran out: nothing more arrives.
      cv_.wait(lock, [this] { return quit_; });
      return;
    }
    in.seekg(std::streamoff(offset_));
    // A partial last frame is not delivered. With 460800-byte frames, a file of 1000000 bytes
    // gives two, the third read fails, and the failed stream leads the next turn into the wait for
    // the end.
    if (!in.read(reinterpret_cast<char*>(frame.data()), std::streamsize(frameSize))) {
      in.setstate(std::ios::failbit);
      continue;
    }
    offset_ += frameSize;
    // Normally one period after the last due time, so small delays do not add up. After a long
    // pause or a slow sink the current time wins, so missed frames are not sent in a burst.
    next = std::max(next + periodNs, clock().monotonicNs());
    CapturedFrame f{width_, height_, 320, frame.data(), frameSize, delivered_.load()};
    lock.unlock();
    sink_(f);
    ++delivered_;
    lock.lock();
  }
}

// The device's frames through v4l2src, converted to the session's format,
// size and rate. Started and paused with the session; an error (the device
// gone) ends the frames, and the thread then only waits for its end.
void CameraCaptureSession::captureFromDevice() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
  // Records the reason, then holds the thread until destruction; a later start does not try the
  // device again.
  auto stopped = [this](const std::string& why) {
    std::fprintf(stderr, "camera: %s: the frames stop: %s\n", device_.c_str(), why.c_str());
    std::unique_lock<std::mutex> lock(mu_);
    deviceError_ = why;
    cv_.wait(lock, [this] { return quit_; });
  };
  // With sync=false frames are handed over as they arrive, not held for their timestamps. At most
  // two wait in the appsink and the oldest is dropped, so a slow sink loses frames instead of
  // falling behind.
  const std::string description = "v4l2src name=src ! videoconvert ! videoscale ! videorate ! video/x-raw,format=NV12,width=" +
                                  std::to_string(width_) + ",height=" + std::to_string(height_) + ",framerate=" +
                                  std::to_string(frameRate_) + "/1 ! appsink name=sink sync=false max-buffers=2 drop=true";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  // A parse can give a partial pipeline together with an error, so each is released on its own.
  if (!pipeline || error) {
    std::string why = error ? error->message : "no capture pipeline";
    if (error) g_error_free(error);
    if (pipeline) gst_object_unref(pipeline);
    return stopped(why);
  }
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  // Set as a property, so the path needs no quoting in the pipeline description.
  g_object_set(src, "device", device_.c_str(), nullptr);
  gst_object_unref(src);
  GstElement* sinkElement = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  GstAppSink* sink = GST_APP_SINK(sinkElement);
  GstBus* bus = gst_element_get_bus(pipeline);
  const size_t frameSize = size_t(width_) * size_t(height_) * 3 / 2;
  std::vector<uint8_t> frame(frameSize);
  bool playing = false;
  std::string why;
  // The cause the pipeline posted, if any.
  auto posted = [bus]() -> std::string {
    // Returns without waiting, and throws away the other messages queued before a match, so they
    // do not pile up on the bus.
    GstMessage* m = gst_bus_pop_filtered(bus, GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
    if (!m) return "";
    std::string cause = "the device ended its stream";
    if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
      GError* e = nullptr;
      gst_message_parse_error(m, &e, nullptr);
      cause = e && e->message ? e->message : "a capture error";
      if (e) g_error_free(e);
    }
    gst_message_unref(m);
    return cause;
  };
  for (;;) {
    bool run;
    {
      std::unique_lock<std::mutex> lock(mu_);
      // Paused: nothing to pull until a start or the end.
      if (!running_ && !quit_) cv_.wait_for(lock, std::chrono::milliseconds(100), [this] { return quit_ || running_; });
      if (quit_) break;
      run = running_;
    }
    // The state changes outside the lock, so start and stop are not held up while the device
    // opens. Only a failed start ends the capture; a failed pause does not.
    if (run != playing) {
      if (gst_element_set_state(pipeline, run ? GST_STATE_PLAYING : GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE &&
          run) {
        why = posted();
        if (why.empty()) why = "the device could not be started";
        break;
      }
      playing = run;
    }
    if (why = posted(); !why.empty()) break;
    if (!playing) continue;
    // The 100 ms limit lets the loop notice a stop, the end or a bus error even when the device
    // sends nothing.
    GstSample* sample = gst_app_sink_try_pull_sample(sink, 100 * GST_MSECOND);
    if (!sample) continue;
    GstVideoInfo info;
    GstVideoFrame v;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    // The tests run in order and the mapping comes last, so mapped also tells whether there is a
    // frame to unmap.
    bool mapped = buffer && gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
                  GST_VIDEO_INFO_WIDTH(&info) == width_ && GST_VIDEO_INFO_HEIGHT(&info) == height_ &&
                  gst_video_frame_map(&v, &info, buffer, GST_MAP_READ);
    if (mapped) {
      // Y rows, then the interleaved chroma rows, without the strides.
      uint8_t* out = frame.data();
      for (int plane = 0; plane < 2; ++plane) {
        const auto* in = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&v, plane));
        int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&v, plane);
        int rows = plane == 0 ? height_ : (height_ + 1) / 2;
        size_t rowBytes = plane == 0 ? size_t(width_) : size_t((width_ + 1) / 2) * 2;
        // A stride may be longer than the row, so rows are copied one by one and packed. The bound
        // keeps rounded-up chroma of odd sizes inside the buffer: 5x3 has 22 bytes, of which Y
        // takes 15, so one 6-byte chroma row fits and the second is left out.
        for (int y = 0; y < rows && out + rowBytes <= frame.data() + frame.size(); ++y, out += rowBytes)
          std::memcpy(out, in + size_t(y) * size_t(stride), rowBytes);
      }
      gst_video_frame_unmap(&v);
    }
    gst_sample_unref(sample);
    if (!mapped) continue;
    CapturedFrame f{width_, height_, 320, frame.data(), frameSize, delivered_.load()};
    bool deliver;
    {
      std::lock_guard<std::mutex> lock(mu_);
      deliver = running_ && !quit_;
    }
    // A stop may have come during the pull; this frame is then dropped and not counted.
    if (!deliver) continue;
    sink_(f);
    ++delivered_;
  }
  // GStreamer requires an element to be in the NULL state before its last reference goes. All is
  // released before stopped() blocks, so the device is not held while the session waits for its
  // end.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(bus);
  gst_object_unref(sinkElement);
  gst_object_unref(pipeline);
  if (!why.empty()) stopped(why);
}

}  // namespace platform
