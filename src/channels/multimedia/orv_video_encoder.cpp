/*
 * Takes camera frames, encodes them as H.264 or Theora and sends the result as media samples. A
 * captured frame reaches captureOutput, which hands it to the format converter or the Theora
 * encoder; both paths meet again in processEncodedFrame. From there the transport delegate builds
 * complete samples and sends them in order from its own serial queue. The capture session is
 * created, started and torn down separately, under sessionLock_, and application notifications
 * stop it and bring it back.
 */
#include "channels/multimedia/orv_video_encoder.h"

#include <sys/time.h>

#include <cstring>

#include "channels/multimedia/mm_vd.h"
#include "channels/multimedia/orv_theora_enc.h"
#include "channels/multimedia/orv_x264_encoder.h"
#include "channels/multimedia/quava_log.h"
#include "platform/application.h"
#include "platform/camera_capture.h"
#include "platform/device_environment.h"
#include "platform/notification_center.h"

namespace {

// The device's own H.264 encoder is libx264 here (the description's
// factory is a stub that makes none).
std::atomic<VideoEncoderFactory> gFactory{OrvX264_createEncoder};

// Guards gSender, which setSender may replace while a delegate's queue is reading it.
std::mutex gSenderLock;
TransportDelegate::Sender gSender;

}  // namespace

// Null restores the default. The factory is read when a converter is constructed, so existing
// converters keep the encoder they have.
void FrameFormatConverter_setFactory(VideoEncoderFactory factory) {
  gFactory = factory ? factory : OrvX264_createEncoder;
}

// --- the converter -----------------------------------------------------

std::vector<uint32_t> FrameFormatConverter::strides(int pf, int w) {
  switch (pf) {
    case kOrvPixelI420: return {uint32_t(w), uint32_t(w / 2), uint32_t(w / 2)};
    case kOrvPixelNV12: return {uint32_t(w), uint32_t(w)};
    case kOrvPixel16A:
    case kOrvPixel16B: return {uint32_t(2 * w)};
    default: return {};
  }
}

// Sizes in bytes, in the order the planes lie in memory. For 640 x 480, I420 gives 307200, 76800
// and 76800, and NV12 gives 307200 and 153600.
std::vector<uint32_t> FrameFormatConverter::planeSizes(int pf, int w, int h) {
  uint32_t wh = uint32_t(w) * uint32_t(h);
  switch (pf) {
    case kOrvPixelI420: return {wh, wh / 4, wh / 4};
    case kOrvPixelNV12: return {wh, wh / 2};
    case kOrvPixel16A:
    case kOrvPixel16B: return {2 * wh};
    default: return {};
  }
}

FrameFormatConverter::FrameFormatConverter(int width, int height, int pixelFormat, Sink* sink) : sink_(sink) {
  if (width < 1 || height < 1) {
    QuavaTrace("Width Or Height <= 0\n");
    return;
  }
  // These must be set before setParameters below, because configuration() reads them.
  height_ = height;
  width_ = width;
  pixelFormat_ = pixelFormat;
  // The converter passes itself as the receiver of encoded data. On this or the next failure the
  // encoder is dropped, which makes later encode calls return -1; result_ becomes 0 only when both
  // steps succeed.
  if (gFactory.load()(&encoder_, this) == -1 || !encoder_) {
    QuavaTrace("Create video decoder failed\n");
    encoder_.reset();
    return;
  }
  if (encoder_->setParameters(configuration(), parameters()) != 0) {
    QuavaTrace("Set decoder parameter failed\n");
    encoder_.reset();
    return;
  }
  result_ = 0;
}

FrameFormatConverter::~FrameFormatConverter() {
  // The encoder goes first because it holds a pointer back to this object: output delivered while
  // it shuts down would still find sink_ set.
  encoder_.reset();
  sink_ = nullptr;
}

std::vector<uint32_t> FrameFormatConverter::configuration() const {
  std::vector<uint32_t> c = {uint32_t(width_), uint32_t(height_), uint32_t(pixelFormat_)};
  auto s = strides(pixelFormat_, width_);
  // Missing strides are filled with zeros so that the values after them keep their positions. NV12
  // at width 640 gives 640, 640, 0.
  for (size_t i = 0; i < 3; ++i) c.push_back(i < s.size() ? s[i] : 0);
  c.insert(c.end(), {0, 0, 0, 65000});
  return c;
}

std::vector<std::pair<uint32_t, uint32_t>> FrameFormatConverter::parameters() {
  return {{16, 1}, {80, 1}, {82, 2}, {48, 1}, {52, 350000}, {65, 65000}};
}

void FrameFormatConverter::onEncodedFrame(const uint8_t* data, size_t size) {
  if (sink_) sink_->processEncodedFrame(data, size);
}

int32_t FrameFormatConverter::encodePlanes(const uint8_t* const* planes, size_t count) {
  auto sizes = planeSizes(pixelFormat_, width_, height_);
  // The plane count must match the pixel format, and no plane may be null; otherwise -1 is
  // returned before the encoder sees anything.
  if (!encoder_ || sizes.size() != count) return -1;
  IVideoEncoder::Frame f;
  for (size_t i = 0; i < count; ++i) {
    if (!planes[i]) return -1;
    // The frame record refers to the caller's memory, so the planes must stay valid during the
    // encode call.
    f.planes[i] = planes[i];
    f.sizes[i] = sizes[i];
  }
  struct timeval tv {};
  ::gettimeofday(&tv, nullptr);
  // The timestamp is wall-clock time in microseconds: 1000 s and 5 us give 1000000005. Widening
  // before the multiplication avoids overflow where seconds are 32 bits.
  return encoder_->encode(int64_t(tv.tv_sec) * 1000000 + tv.tv_usec, f);
}

int32_t FrameFormatConverter::encodeFrame(const uint8_t* frame) {
  if (!frame) return -1;
  auto sizes = planeSizes(pixelFormat_, width_, height_);
  const uint8_t* planes[3] = {};
  size_t at = 0;
  // Walks one gapless buffer, each plane starting where the last one ended. There is no length to
  // check against, so the caller must supply the full sum of the plane sizes.
  for (size_t i = 0; i < sizes.size(); ++i) {
    planes[i] = frame + at;
    at += sizes[i];
  }
  return encodePlanes(planes, sizes.size());
}

int32_t FrameFormatConverter::encodeYUV(const uint8_t* y, const uint8_t* u, const uint8_t* v) {
  if (pixelFormat_ != kOrvPixelI420) return -1;
  const uint8_t* planes[3] = {y, u, v};
  return encodePlanes(planes, 3);
}

int32_t FrameFormatConverter::encodeNV12(const uint8_t* y, const uint8_t* uv) {
  if (pixelFormat_ != kOrvPixelNV12) return -1;
  const uint8_t* planes[2] = {y, uv};
  return encodePlanes(planes, 2);
}

// --- the transport delegate ---------------------------------------------

void TransportDelegate::setSender(Sender sender) {
  std::lock_guard<std::mutex> lock(gSenderLock);
  gSender = std::move(sender);
}

TransportDelegate::TransportDelegate(const MmaStrmContext& context) : context_(context) {
  // The delegate needs the ids and not the property list, and this context is copied again for
  // each sample.
  context_.Elements.clear();
  queue_ = std::make_unique<platform::SerialQueue>("com.orvane.vdmm.videocamera_" +
                                                   std::to_string(unsigned(context.MajorContextId)));
}

// Waits for samples already queued, so they are handed over before the delegate is gone.
TransportDelegate::~TransportDelegate() { drain(); }

void TransportDelegate::drain() {
  // On a serial queue the empty block gets its turn after all earlier work, so its return means
  // that work is done.
  queue_->sync([] {});
}

// Expects the NAL header byte first, with no start code. The mask leaves out the bit worth 4, so
// types 1 and 5, the plain and the IDR slice, both give 1: 0x41 and 0x65 pass, while 0x67 (SPS)
// gives 3 and 0x68 (PPS) gives 8.
bool TransportDelegate::isNaluCodedSlice(const std::vector<uint8_t>& nal) { return !nal.empty() && (nal[0] & 0x1B) == 1; }

void TransportDelegate::encodedBufferReadyToSent(const std::vector<uint8_t>& data, int codec) {
  // The sample under construction lives on between calls. An SPS, a PPS and an IDR slice arriving
  // in turn become one sample with three start codes, sent on the third call. curSample_ has no
  // lock, so calls must not overlap.
  if (!curSample_) curSample_.emplace();
  if (codec == kOrvEncoderH264) {
    // Parameter sets and the like go with the next coded slice.
    curSample_->insert(curSample_->end(), {0, 0, 0, 1});
    curSample_->insert(curSample_->end(), data.begin(), data.end());
    if (!isNaluCodedSlice(data)) return;
  } else {
    curSample_->insert(curSample_->end(), data.begin(), data.end());
  }
  std::vector<uint8_t> sample = std::move(*curSample_);
  // A moved-from optional still counts as filled, so it is reset to let the next call start a new
  // sample.
  curSample_.reset();
  // The task captures copies and not the delegate itself, so it depends on none of its members.
  MmaStrmContext context = context_;
  queue_->async([context, sample = std::move(sample)] {
    Sender sender;
    {
      std::lock_guard<std::mutex> lock(gSenderLock);
      // Copied under the lock and called outside it, so a slow sender does not block setSender.
      sender = gSender;
    }
    // A sender that has been set takes the place of the normal transmission; the sample does not
    // go out both ways.
    if (sender) return sender(context, sample);
    _DADAZ_MEDIA_SAMPLE record;
    record.ByteCount = uint32_t(sample.size());
    MMVD_Cmd_Transmit(&context, record, sample.data());
  });
}

// --- the encoder object ------------------------------------------------

OrvaneVideoEncoder::OrvaneVideoEncoder(int width, int height, int frameRate, int encoderType)
    : width_(width), height_(height), frameRate_(frameRate), selectedEncType_(encoderType) {
  // Negative sizes count as 0; converted directly to size_t they would ask for a huge allocation.
  size_t wh = size_t(std::max(width, 0)) * size_t(std::max(height, 0));
  yPlane_.resize(2 * wh);
  uvPlane_.resize(2 * wh);
  // One encoder is created, by type. For any other type neither exists, and captureOutput drops
  // its frames.
  if (encoderType == kOrvEncoderH264) {
    converter_ = std::make_unique<FrameFormatConverter>(width, height, kOrvPixelNV12, this);
  } else if (encoderType == kOrvEncoderTheora) {
    theora_ = std::make_unique<OrvaneTheoraEnc>(width, height, kOrvPixelI420, frameRate);
    uPlane_.resize(wh);
    vPlane_.resize(wh);
  }
  platform::DeviceEnvironment& device = platform::DeviceEnvironment::current();
  devOrientation_ = int(device.statusBarOrientation()) + 1;  // interface orientations count from 1
  videoOrientation_ = devOrientation_.load();
  uiDevOrientation_ = int(device.deviceOrientation());
  QuavaLog("Width : %d - Height : %d - Frame Rate : %d - Orientation :: %d - Encoder :: %d", width, height, frameRate,
           devOrientation_.load(), encoderType);
  // The camera goes with the application's activity, its video's mark with
  // the device's orientation.
  auto& center = platform::NotificationCenter::defaultCenter();
  observers_.push_back(center.addObserver(platform::kDeviceOrientationDidChangeNotification, [this](auto&) {
    deviceOrientationDidChange(int(platform::DeviceEnvironment::current().deviceOrientation()));
  }));
  observers_.push_back(center.addObserver(platform::kApplicationWillResignActiveNotification, [this](auto&) {
    // The running state must be read before the teardown, because without a session the answer is
    // false.
    wasRunning_ = checkCaptureSessionStatus();
    stopAndTearDownCaptureSession();
  }));
  observers_.push_back(center.addObserver(platform::kApplicationWillEnterForegroundNotification, [this](auto&) {
    // This just creates the session again. Whether it runs is decided by the flag below, which
    // exchange clears so that one interruption leads to at most one restart.
    setupAndStartCaptureSession();
    // Only a camera that ran before: one the user has not allowed, or the
    // host not played, stays off.
    if (wasRunning_.exchange(false)) resumeCaptureSession();
  }));
}

OrvaneVideoEncoder::~OrvaneVideoEncoder() {
  // Order matters: the observers go first so that no notification can rebuild the session, then
  // the capture thread is joined, and after that the converter can go without a frame still using
  // it.
  for (auto token : observers_) platform::NotificationCenter::defaultCenter().removeObserver(token);
  stopAndTearDownCaptureSession();
  converter_.reset();
}

// Only Theora has out-of-band data here. H.264 returns nothing, as its parameter sets travel
// inside the samples.
std::optional<std::vector<uint8_t>> OrvaneVideoEncoder::getMediaType() const {
  if (selectedEncType_ == kOrvEncoderTheora && theora_) return theora_->getMediaType();
  return std::nullopt;
}

void OrvaneVideoEncoder::processEncodedFrame(const uint8_t* data, size_t size) {
  // Copies the bytes, since the encoder owns them, and passes the type along because the delegate
  // adds start codes for H.264 alone. Without a delegate the data is dropped.
  if (delegate_) delegate_->encodedBufferReadyToSent(std::vector<uint8_t>(data, data + size), selectedEncType_);
}

void OrvaneVideoEncoder::captureOutput(const platform::CapturedFrame& frame) {
  // Frames of another size or pixel format are dropped, not scaled or converted. NV12 needs one
  // and a half bytes per pixel, so 640 x 480 must bring at least 460800.
  if (frame.width != width_ || frame.height != height_ || frame.pixelFormat != kOrvPixelNV12) return;
  const size_t wh = size_t(width_) * size_t(height_);
  if (frame.size < wh * 3 / 2) return;
  if (selectedEncType_ == kOrvEncoderH264) {
    if (converter_) converter_->encodeNV12(frame.bytes, frame.bytes + wh);
    return;
  }
  if (!theora_) return;
  // NV12's interleaved chroma into the two planes Theora takes.
  const int cw = (width_ + 1) / 2, ch = (height_ + 1) / 2;
  const uint8_t* uv = frame.bytes + wh;
  for (int row = 0; row < ch; ++row)
    for (int col = 0; col < cw; ++col) {
      // A chroma row is as long as a luma row and holds U, V pairs. At width 640, row 1, column 2
      // reads U at 644 and V at 645 and writes both to index 322.
      size_t src = size_t(row) * size_t(width_) + 2 * size_t(col);
      uPlane_[size_t(row) * cw + col] = uv[src];
      vPlane_[size_t(row) * cw + col] = uv[src + 1];
    }
  if (auto packet = theora_->encodeYUVFrame(frame.bytes, uPlane_.data(), vPlane_.data()))
    processEncodedFrame(packet->data(), packet->size());
}

void OrvaneVideoEncoder::setupAndStartCaptureSession() {
  std::lock_guard<std::mutex> lock(sessionLock_);
  // Keeps an existing session, so repeated calls are harmless. The new one is not started here;
  // resumeCaptureSession does that.
  if (session_) return;
  QuavaLog("Setup Capture Session");
  session_ = std::make_unique<platform::CameraCaptureSession>(
      width_, height_, frameRate_, [this](const platform::CapturedFrame& f) { captureOutput(f); });
}

// Stops the camera but keeps the session, so resumeCaptureSession can start it again; after a
// teardown a new setup is needed first.
void OrvaneVideoEncoder::pauseCaptureSession() {
  std::lock_guard<std::mutex> lock(sessionLock_);
  if (session_ && session_->isRunning()) session_->stopRunning();
}

void OrvaneVideoEncoder::resumeCaptureSession() {
  std::lock_guard<std::mutex> lock(sessionLock_);
  if (session_ && !session_->isRunning()) session_->startRunning();
}

void OrvaneVideoEncoder::stopAndTearDownCaptureSession() {
  std::unique_ptr<platform::CameraCaptureSession> gone;
  {
    std::lock_guard<std::mutex> lock(sessionLock_);
    // Once moved out, the session is gone for all other calls, even while it is still shutting
    // down. With no session this does nothing, so a second teardown is fine.
    gone = std::move(session_);
  }
  // Joins the capture thread outside the lock: its frame may be in delivery.
  gone.reset();
}

bool OrvaneVideoEncoder::checkCaptureSessionStatus() {
  std::lock_guard<std::mutex> lock(sessionLock_);
  bool running = session_ && session_->isRunning();
  QuavaLogDetail("%s - Status :: %d", "-[OrvaneVideoEncoder checkCaptureSessionStatus]", int(running));
  return running;
}

void OrvaneVideoEncoder::deviceOrientationDidChange(int o) {
  // Values 0, 5 and 6 give no direction for the picture, so the last one stays: after 3, a 5
  // leaves the video at 3. A repeat of the current value is skipped too.
  if (o == 0 || o == 5 || o == 6 || o == uiDevOrientation_.load()) return;
  uiDevOrientation_ = o;
  if (o >= 1 && o <= 4) devOrientation_ = o;
  videoOrientation_ = devOrientation_.load();
  QuavaLogDetail("%s: device orientation %d, video orientation %d", "-[OrvaneVideoEncoder deviceOrientationDidChange:]",
                 o, videoOrientation_.load());
}

// True for a paused session as well; checkCaptureSessionStatus tells whether it is running.
bool OrvaneVideoEncoder::hasCaptureSession() {
  std::lock_guard<std::mutex> lock(sessionLock_);
  return session_ != nullptr;
}
