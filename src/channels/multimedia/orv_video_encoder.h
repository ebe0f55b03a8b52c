#pragma once
// The webcam's sending half: the encoder object that owns the capture
// session and an encoder (101 H.264 through the frame-format converter,
// whose factory creates none here; 102 Theora), and the transport delegate
// that turns encoded output into media samples on the channel.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "channels/multimedia/quava_session_manager.h"
#include "platform/serial_queue.h"

namespace platform {
class CameraCaptureSession;
struct CapturedFrame;
}
class OrvaneTheoraEnc;

enum : int { kOrvEncoderH264 = 101, kOrvEncoderTheora = 102 };
// Pixel-format codes of the converter.
enum : int { kOrvPixelI420 = 128, kOrvPixelNV12 = 320, kOrvPixel16A = 96, kOrvPixel16B = 256 };

class OrvaneVideoEncoderProtocol {
 public:
  virtual ~OrvaneVideoEncoderProtocol() = default;
  virtual void encodedBufferReadyToSent(const std::vector<uint8_t>& data, int codec) = 0;
};

// The video-encoder interface behind the converter.
class IVideoEncoder {
 public:
  struct Frame {
    const uint8_t* planes[3] = {};
    uint32_t sizes[3] = {};
    uint32_t bitrate = 350000, one = 1;
  };
  virtual ~IVideoEncoder() = default;
  virtual int32_t encode(int64_t timestampUs, const Frame& frame) = 0;
  virtual int32_t setParameters(const std::vector<uint32_t>& config, const std::vector<std::pair<uint32_t, uint32_t>>& pairs) = 0;
};
class FrameFormatConverter;
// Makes an encoder for a sink; -1 when none. The system's factory is the
// platform stub (no H.264 encoder on the device).
using VideoEncoderFactory = int32_t (*)(std::unique_ptr<IVideoEncoder>* out, FrameFormatConverter* sink);
void FrameFormatConverter_setFactory(VideoEncoderFactory factory);

class FrameFormatConverter {
 public:
  class Sink {
   public:
    virtual ~Sink() = default;
    virtual void processEncodedFrame(const uint8_t* data, size_t size) = 0;
  };
  FrameFormatConverter(int width, int height, int pixelFormat, Sink* sink);
  virtual ~FrameFormatConverter();
  // The encoder's output for the sink.
  virtual void onEncodedFrame(const uint8_t* data, size_t size);
  int32_t result() const { return result_; }
  bool hasEncoder() const { return encoder_ != nullptr; }
  // The configuration record and the parameter pairs handed to the encoder.
  std::vector<uint32_t> configuration() const;
  static std::vector<std::pair<uint32_t, uint32_t>> parameters();
  // Plane strides and sizes of the pixel format, as the encoder takes them.
  static std::vector<uint32_t> strides(int pixelFormat, int width);
  static std::vector<uint32_t> planeSizes(int pixelFormat, int width, int height);
  // -1 for a null buffer or planes the pixel format does not have.
  int32_t encodeFrame(const uint8_t* frame);
  int32_t encodeYUV(const uint8_t* y, const uint8_t* u, const uint8_t* v);
  int32_t encodeNV12(const uint8_t* y, const uint8_t* uv);

 private:
  int32_t encodePlanes(const uint8_t* const* planes, size_t count);
  int height_ = 0, width_ = 0, pixelFormat_ = 0;
  Sink* sink_ = nullptr;
  std::unique_ptr<IVideoEncoder> encoder_;
  int32_t result_ = -1;
};

class TransportDelegate : public OrvaneVideoEncoderProtocol {
 public:
  explicit TransportDelegate(const MmaStrmContext& context);
  ~TransportDelegate() override;
  void encodedBufferReadyToSent(const std::vector<uint8_t>& data, int codec) override;
  static bool isNaluCodedSlice(const std::vector<uint8_t>& nal);
  // Waits for the samples queued so far.
  void drain();
  // Where samples go: MMVD_Cmd_Transmit unless a test puts its own in front.
  using Sender = std::function<void(const MmaStrmContext& context, const std::vector<uint8_t>& sample)>;
  static void setSender(Sender sender);

 private:
  MmaStrmContext context_;
  std::unique_ptr<platform::SerialQueue> queue_;
  std::optional<std::vector<uint8_t>> curSample_;
};

class OrvaneVideoEncoder : public FrameFormatConverter::Sink {
 public:
  OrvaneVideoEncoder(int width, int height, int frameRate, int encoderType);
  ~OrvaneVideoEncoder() override;

  void setDelegate(OrvaneVideoEncoderProtocol* delegate) { delegate_ = delegate; }
  int selectedEncType() const { return selectedEncType_; }
  int videoFrameWidth() const { return width_; }
  int videoFrameHeight() const { return height_; }
  int videoFrameRate() const { return frameRate_; }
  // Theora's media-type data; none for H.264.
  std::optional<std::vector<uint8_t>> getMediaType() const;
  void processEncodedFrame(const uint8_t* data, size_t size) override;
  FrameFormatConverter* converter() const { return converter_.get(); }
  OrvaneTheoraEnc* theora() const { return theora_.get(); }

  // The capture session: set up (not running), paused, resumed, torn down.
  void setupAndStartCaptureSession();
  void pauseCaptureSession();
  void resumeCaptureSession();
  void stopAndTearDownCaptureSession();
  bool checkCaptureSessionStatus();
  bool hasCaptureSession();
  // The device turned: unknown, face up and face down change nothing, nor
  // the orientation already held; another one (1 to 4) becomes the
  // interface orientation the video is marked with. Frames are not turned.
  void deviceOrientationDidChange(int deviceOrientation);
  int devOrientation() const { return devOrientation_.load(); }
  int uiDevOrientation() const { return uiDevOrientation_.load(); }
  // What the capture's video is marked with (1 to 4, as devOrientation).
  int videoOrientation() const { return videoOrientation_.load(); }

 private:
  // A captured NV12 frame, on the capture queue.
  void captureOutput(const platform::CapturedFrame& frame);
  int width_, height_, frameRate_, selectedEncType_;
  OrvaneVideoEncoderProtocol* delegate_ = nullptr;
  std::vector<uint8_t> yPlane_, uvPlane_, uPlane_, vPlane_;
  std::unique_ptr<FrameFormatConverter> converter_;
  std::unique_ptr<OrvaneTheoraEnc> theora_;
  std::mutex sessionLock_;
  std::unique_ptr<platform::CameraCaptureSession> session_;
  std::vector<uint64_t> observers_;
  std::atomic<bool> wasRunning_{false};
  std::atomic<int> devOrientation_{1}, uiDevOrientation_{0}, videoOrientation_{1};
};
