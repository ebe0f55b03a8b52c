#include "sdk/render/h264_glue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "channels/tenvex/tw_h264.h"
#include "channels/tenvex/tw_state.h"
#include "graphics/screen.h"
#include "h264/control/cpu.h"
#include "h264/yuvconv/yuvconv.h"
#include "platform/host_prefs.h"
#include "platform/main_loop.h"
#include "sdk/callouts.h"
#include "sdk/engine_queries.h"
#include "sdk/render/gl_imaging.h"
#include "sdk/render/session_eagl_view.h"
#include "sdk/sdk_log.h"
#include "sdk/session_screen.h"

namespace {

const ScreenH264DecoderCalls kRealDecoder{
    sizeof(H264Decoder),     h264d_open,  h264d_decode,
    h264d_get_output_format, h264d_close, [](H264Decoder* dec) { return dec->worker_count; },
    h264d_frames_decoding};
ScreenH264DecoderCalls gCalls = kRealDecoder;

// All guarded by the frame lock.
H264Decoder* gDecoder = nullptr;
uint8_t* gI420 = nullptr;
size_t gCapacity = 0;
uint8_t* gRgbWork = nullptr;   // the converter's rows
uint8_t* gExternal = nullptr;  // packed rows for the graphics channel
YuvConverter* gConverter = nullptr;
YuvConverter* gDepthConverter = nullptr;  // 9/10-bit and 4:4:4 pictures to the renderer's I420

// Pictures in flight: the decoder's workers decode frames while the
// channel waits for the renderer and reads the next ones, so a call hands
// over its frame without waiting for it and publishes the oldest picture
// that is done. As many frames stay in flight as the workers can use (two a
// worker still decoding, beside the pictures the decoder holds done for
// display order), but the latency is bounded: once the oldest
// frame has waited gLatencyBoundMs and every worker has a frame (or twice
// that in any case), the call waits for its picture. When frames
// stop, what is still in flight is drained and published after gIdleDrainMs.
constexpr int64_t kDefaultLatencyBoundMs = 50;
constexpr const char* kLatencyBoundKey = "settings_h264_latency_ms";
uint64_t gIdleDrainMs = 20;
int64_t gLatencyBoundMs = -1;  // a test's; -1: the setting's
int64_t gSettingBoundMs = kDefaultLatencyBoundMs;  // read when a decoder is made
int gInFlight = 0;             // frames handed over whose pictures did not come out
// Pictures held for display order beyond the workers' frames: the decoder
// holds at most a reference list's worth.
constexpr int kMaxHeld = 16;
std::deque<std::chrono::steady_clock::time_point> gHandedOver;  // when each of them was
uint64_t gGeneration = 0;  // frames handed over since the process started
std::chrono::steady_clock::time_point gPublishedAt;  // the last picture published

int64_t latencyBoundMs() {
  return gLatencyBoundMs >= 0 ? gLatencyBoundMs : gSettingBoundMs;
}

void clearInFlight() {
  gInFlight = 0;
  gHandedOver.clear();
}

uint32_t rgbRowBytes(uint32_t width) { return (width * 3 + 3) & ~3u; }
// Both RGB buffers hold a picture of the maximum decode size at the
// converter's row length (rows padded to 4 bytes).
size_t rgbBytes() { return size_t(GetMaxDecodeHeight()) * rgbRowBytes(GetMaxDecodeWidth()); }

void destroyLocked() {
  clearInFlight();
  if (gDecoder) {
    gCalls.close(gDecoder);
    std::free(gDecoder);
    gDecoder = nullptr;
  }
  std::free(gI420);
  gI420 = nullptr;
  gCapacity = 0;
  ScreenH264_frame().buffer = nullptr;
  std::free(gRgbWork);
  gRgbWork = nullptr;
  std::free(gExternal);
  gExternal = nullptr;
}

// The external display's picture: packed 24-bit RGB, red first.
int32_t convertForExternalDisplay(const H264DecOutPicture& pic, const H264DecOutputFormat& format,
                                  const H264DecPictureInfo& info) {
  if (!gConverter) gConverter = yuvconv_create(cpu_get_flags(), &ScreenH264_allocator);
  if (!gConverter) return kScreenH264ErrDecode;
  const uint32_t w = uint32_t(format.width), h = uint32_t(format.height), row = rgbRowBytes(w);
  YuvImageFormat in = yuvconv_image_format(format);
  YuvImageFormat out{};
  out.width = int32_t(w), out.height = int32_t(h), out.pitch = int32_t(row);
  out.pixel.format_flags = YUVFMT_RGB;
  out.pixel.container_bits = 24;
  out.pixel.masks[0] = 0xFF0000, out.pixel.masks[1] = 0x00FF00, out.pixel.masks[2] = 0x0000FF;
  YuvConvOptions options{YUVCONV_OPT_FIELDS, 0x10000, 0x10000, 0, 0, 0, 0, 0, 0, 0};
  if (yuvconv_configure(gConverter, &out, &in, &options, nullptr) != 0) return kScreenH264ErrDecode;
  YuvConvRect outRect{0, 0, int32_t(w), int32_t(h)}, inRect{0, 0, int32_t(w), int32_t(h)};
  yuvconv_set_sizes(gConverter, &outRect, &inRect);
  if (!gRgbWork && !(gRgbWork = static_cast<uint8_t*>(std::malloc(rgbBytes())))) return kScreenH264ErrMemory;
  if (!gExternal) return kScreenH264ErrMemory;
  yuvconv_set_picture_flags(gConverter, info.flags);
  YuvConvPlanes dst{{gRgbWork, nullptr, nullptr}};
  YuvConvPlanes src{{pic.luma, pic.cb, pic.cr}};
  if (yuvconv_convert(gConverter, &dst, &src, nullptr, -1, -1) != 0) return kScreenH264ErrDecode;
  // The graphics channel reads rows of 3 × width bytes.
  for (uint32_t y = 0; y < h; ++y)
    std::memcpy(gExternal + size_t(y) * w * 3, gRgbWork + size_t(y) * row, size_t(w) * 3);
  return 0;
}

// A 9- or 10-bit or a 4:4:4 picture into the renderer's 8-bit I420 (w x h
// luma, then the two chroma planes, rows packed): the converter drops the
// low bits and takes the even chroma columns, two lines averaged.
int32_t convertToI420(const H264DecOutPicture& pic, const H264DecOutputFormat& format, uint8_t* out) {
  if (!gDepthConverter) gDepthConverter = yuvconv_create(cpu_get_flags(), &ScreenH264_allocator);
  if (!gDepthConverter) return kScreenH264ErrDecode;
  const int32_t w = format.width, h = format.height;
  const YuvImageFormat in = yuvconv_image_format(format);
  YuvImageFormat i420{};
  i420.width = w, i420.height = h, i420.pitch = w;
  i420.pixel.format_flags = YUVFMT_I420;
  YuvConvOptions options{0, 0x10000, 0x10000, 0, 0, 0, 0, 0, 0, 0};
  if (yuvconv_configure(gDepthConverter, &i420, &in, &options, nullptr) != 0) return kScreenH264ErrDecode;
  YuvConvRect outRect{0, 0, w, h}, inRect{0, 0, w, h};
  yuvconv_set_sizes(gDepthConverter, &outRect, &inRect);
  uint8_t* cb = out + size_t(w) * h;
  YuvConvPlanes dst{{out, cb, cb + size_t(w / 2) * (h / 2)}};
  YuvConvPlanes src{{pic.luma, pic.cb, pic.cr}};
  return yuvconv_convert(gDepthConverter, &dst, &src, nullptr, -1, -1) == 0 ? 0 : kScreenH264ErrDecode;
}

// A picture mostly made up by concealment (most of its slices lost) is not
// the host's screen: it is held back as a picture that failed to decode is,
// and the last good one stays up. Those predicted from it that decoded are
// shown, as the host's updates repair them.
constexpr int32_t kHeldBack = 1;
uint64_t gHeldBack = 0;  // since the process started
bool gHolding = false;   // the last picture was held back (logged once a run)

// Copies a picture the decoder gave into the I420 buffer (and the external
// display's RGB when one is connected); kHeldBack leaves both as they were.
int32_t takePictureLocked(const H264DecOutPicture& pic, const H264DecPictureInfo& info, uint8_t** outBuffer,
                          uint32_t* outWidth, uint32_t* outHeight) {
  if (info.flags & H264D_PIC_CONCEALED) {
    ++gHeldBack;
    if (!gHolding) SDK_LOG(2, "ScreenH264_decodeFrame: a picture mostly lost in the stream is not shown");
    gHolding = true;
    return kHeldBack;
  }
  gHolding = false;
  H264DecOutputFormat format{};
  gCalls.getOutputFormat(gDecoder, &format);
  const uint32_t maxW = GetMaxDecodeWidth(), maxH = GetMaxDecodeHeight();
  // The buffers hold the maximum decode size; a larger picture is not copied.
  if (format.width <= 0 || format.height <= 0 || uint32_t(format.width) > maxW ||
      uint32_t(format.height) > maxH || format.pitch < format.width || !pic.cb || !pic.cr) {
    SDK_LOG(2, "ScreenH264_decodeFrame: picture of %dx%d (pitch %d) refused, the maximum is %ux%u",
            int(format.width), int(format.height), int(format.pitch), unsigned(maxW), unsigned(maxH));
    return kScreenH264ErrDecode;
  }
  const uint32_t w = uint32_t(format.width), h = uint32_t(format.height);
  if (IsExtDisplayConnected()) {
    if (int32_t e = convertForExternalDisplay(pic, format, info); e != 0) return e;
  }
  const size_t need = size_t(maxW) * maxH * 3 / 2;
  if (gCapacity < need) {
    auto* grown = static_cast<uint8_t*>(std::realloc(gI420, need));
    if (!grown) {
      gCapacity = 0;
      return kScreenH264ErrMemory;
    }
    gI420 = grown;
    gCapacity = need;
  }
  constexpr uint64_t k444 = H264D_FMT_444_8 | H264D_FMT_444_9 | H264D_FMT_444_10;
  if (format.container_bits > 8 || (format.format_flags & k444)) {
    if (int32_t e = convertToI420(pic, format, gI420); e != 0) {
      SDK_LOG(2, "ScreenH264_decodeFrame: %d-bit picture of %ux%u (flags %llx) not converted",
              int(format.container_bits), unsigned(w), unsigned(h),
              static_cast<unsigned long long>(format.format_flags));
      return e;
    }
  } else {
    ScreenH264_copyPicture(pic, w, h, uint32_t(format.pitch), gI420);
  }
  *outBuffer = gI420;
  if (outWidth) *outWidth = w;
  if (outHeight) *outHeight = h;
  return 0;
}

// An undrawn picture is overwritten in place and keeps its state, but its
// size is always the one just copied.
std::atomic<void (*)()> gPublishNudge{nullptr};

void publishLocked(uint8_t* buffer, uint32_t w, uint32_t h) {
  gPublishedAt = std::chrono::steady_clock::now();
  ScreenH264Frame& f = ScreenH264_frame();
  if (f.state != 1) {
    f.state = 1;
    f.buffer = buffer;
  }
  f.width = w, f.height = h;
  if (auto nudge = gPublishNudge.load()) nudge();
}

// Takes the oldest picture still in flight (waiting for it) unless the
// call's own picture just came out (`afterCall`), and then the next ones
// while more than `keep` frames are in flight and the oldest is older than
// the latency bound: those are skipped, the newest taken is what *buffer
// holds. After a call, a picture not done yet is waited for only once its
// frame waited twice the bound; else it stays in flight (the next call waits
// for it), so that the workers are not left without frames while the
// channel waits.
void pullLocked(int keep, bool afterCall, uint8_t** buffer, uint32_t* w, uint32_t* h) {
  const auto now = std::chrono::steady_clock::now();
  const auto bound = std::chrono::milliseconds(latencyBoundMs());
  for (bool first = !afterCall;; first = false) {
    if (!first && !(gInFlight > keep && !gHandedOver.empty() && now - gHandedOver.front() >= bound)) return;
    const bool wait = !afterCall || gHandedOver.empty() || now - gHandedOver.front() >= 2 * bound;
    H264DecOutPicture pic{};
    H264DecPictureInfo info{};
    const int32_t rc = gCalls.decode(gDecoder, nullptr, 0, nullptr, &pic, nullptr, &info,
                                     wait ? H264D_DECODE_AU_END : H264D_DECODE_WHOLE_AU);
    if (!wait && rc == H264D_ERR_NOOUTPUT && !pic.luma) return;  // still decoding
    if (rc != 0 || !pic.luma) {
      clearInFlight();  // what was counted had no picture (parameter sets)
      return;
    }
    if (const int32_t e = takePictureLocked(pic, info, buffer, w, h); e != 0 && e != kHeldBack) *buffer = nullptr;
    if (gInFlight > 0) --gInFlight;
    if (!gHandedOver.empty()) gHandedOver.pop_front();
  }
}

void scheduleIdleDrain();

// Frames stopped coming: one step of the idle drain publishes the oldest
// picture still in flight (skipping those past the latency bound), and the
// next step follows once that one is drawn (or the bound passed), so a burst
// is still shown frame by frame.
void drainStepLocked() {
  if (!gDecoder || gInFlight == 0) return;
  if (ScreenH264_frame().state == 1 &&
      std::chrono::steady_clock::now() - gPublishedAt < std::chrono::milliseconds(latencyBoundMs())) {
    scheduleIdleDrain();
    return;
  }
  uint8_t* buffer = nullptr;
  uint32_t w = 0, h = 0;
  pullLocked(0, false, &buffer, &w, &h);
  if (buffer) publishLocked(buffer, w, h);
  if (gInFlight > 0) scheduleIdleDrain();
}

// Every picture still in flight comes out in display order, and the last is
// published.
void drainLocked() {
  if (!gDecoder || gInFlight == 0) return;
  uint8_t* buffer = nullptr;
  uint32_t w = 0, h = 0;
  for (;;) {
    H264DecOutPicture pic{};
    H264DecPictureInfo info{};
    if (gCalls.decode(gDecoder, nullptr, 0, nullptr, &pic, nullptr, &info, H264D_DECODE_AU_END) != 0 ||
        !pic.luma)
      break;
    if (const int32_t e = takePictureLocked(pic, info, &buffer, &w, &h); e != 0 && e != kHeldBack) buffer = nullptr;
  }
  clearInFlight();
  if (buffer) publishLocked(buffer, w, h);
}

void scheduleIdleDrain() {
  if (gIdleDrainMs == 0) return;
  const uint64_t generation = gGeneration;
  GetScreenH264_dispatch_queue().after(gIdleDrainMs, [generation] {
    std::lock_guard<std::mutex> lock(ScreenH264_frameLock());
    if (generation == gGeneration) drainStepLocked();
  });
}

// Hands the frame to the decoder. *outBuffer is set when a picture came out
// (the frame's own or an earlier one); none is not an error while frames are
// in flight.
int32_t decodeLocked(const uint8_t* data, uint32_t length, uint8_t** outBuffer, uint32_t* outWidth,
                     uint32_t* outHeight) {
  if (!gDecoder || !data || length == 0) return kScreenH264ErrDecode;
  ++gGeneration;
  // The external display takes its picture from this call's answer: no
  // frame stays in flight for it.
  const int workers = gCalls.workers ? int(gCalls.workers(gDecoder)) : 0;
  // Two frames a worker (the decoder's contexts): a worker that finishes
  // finds the next frame queued while the channel copies a picture out or
  // reads the next frame; the latency bound still stops the depth.
  const int maxInFlight = IsExtDisplayConnected() ? 1 : std::max(2, 2 * workers + 1);
  // Pictures done but held for display order (B frames, a deep reference
  // list) need no worker: the workers' share is what is still decoding.
  const int decoding = gCalls.decoding ? std::min(gInFlight, int(gCalls.decoding(gDecoder))) : gInFlight;
  const int held = gInFlight - decoding;
  const auto now = std::chrono::steady_clock::now();
  const auto bound = std::chrono::milliseconds(latencyBoundMs());
  uint32_t flags = H264D_DECODE_WHOLE_AU;
  // Past the bound the call waits for the oldest picture once every worker
  // has a frame: waiting with workers idle would keep them idle, each call
  // then handing over one frame for one picture at the depth the bound was
  // first passed at. Past twice the bound it waits in any case.
  const auto waited = gHandedOver.empty() ? std::chrono::steady_clock::duration{} : now - gHandedOver.front();
  if (decoding + 1 >= maxInFlight || gInFlight + 1 >= kMaxHeld + maxInFlight ||
      (!gHandedOver.empty() && (waited >= 2 * bound || (waited >= bound && decoding + 1 >= workers))))
    flags |= H264D_DECODE_WAIT;
  H264DecOutPicture pic{};
  H264DecPictureInfo info{};
  int32_t rc = gCalls.decode(gDecoder, data, length, nullptr, &pic, nullptr, &info, flags);
  if (rc == H264D_ERR_NOOUTPUT && !pic.luma) {
    // Decoding, or a frame without a picture (parameter sets only).
    if (gInFlight + 1 < maxInFlight + held) {
      ++gInFlight;
      gHandedOver.push_back(now);
      scheduleIdleDrain();
    }
    return 0;
  }
  if (rc != 0 || !pic.luma) {
    std::printf("error while decoding\n");
    if (rc > 0) SDK_LOG(2, "ScreenH264_decodeFrame: %s (%d)", h264d_result_text(rc), int(rc));
    return kScreenH264ErrDecode;
  }
  // One frame in, one picture out: the count stays, and the oldest frame's
  // wait ends.
  if (!gHandedOver.empty()) {
    gHandedOver.pop_front();
    gHandedOver.push_back(now);
  }
  int32_t taken = takePictureLocked(pic, info, outBuffer, outWidth, outHeight);
  if (taken == kHeldBack) taken = 0;  // nothing to publish, and no error
  // More than one frame behind, the oldest past the bound: the pictures of
  // frames that waited that long are skipped to the newest of them that is
  // done.
  if (taken == 0 && gInFlight > 1 && !gHandedOver.empty() && now - gHandedOver.front() >= bound)
    pullLocked(1, true, outBuffer, outWidth, outHeight);
  if (gInFlight > 0) scheduleIdleDrain();
  return *outBuffer ? 0 : taken;
}

int32_t createLocked() {
  gDecoder = static_cast<H264Decoder*>(std::calloc(1, gCalls.instanceSize));
  if (!gDecoder) return -1;
  std::free(gRgbWork);
  gRgbWork = nullptr;
  int32_t rc = gCalls.open(gDecoder, cpu_get_flags(), &ScreenH264_allocator, 0, nullptr, nullptr);
  ScreenH264_frame().state = 2;
  clearInFlight();
  const int64_t bound = platform::HostPrefs::standard().integer(kLatencyBoundKey, kDefaultLatencyBoundMs);
  gSettingBoundMs = bound < 0 ? kDefaultLatencyBoundMs : bound;
  return rc;
}

// The graphics layer's side of a flush.
class GlueScreenRenderer final : public SessionScreenRenderer {
 public:
  void redrawSessionScreen(void* nativeView, const GShortRect*, int, int losslessText) override {
    RedrawSessionScreen(SessionScreen::fromHandle(nativeView), losslessText);
  }
};

const uint8_t* receiveBitmap(const TwH264Frame* frame, int reset) {
  return ScreenH264_ReceiveBitmap(frame, reset);
}
bool extDisplay() { return IsExtDisplayConnected() != 0; }
void sessionResolution(uint32_t* width, uint32_t* height) {
  int32_t w = 0, h = 0;
  GetSessionResolutionSize(&h, &w);
  if (width) *width = uint32_t(std::max(w, 0));
  if (height) *height = uint32_t(std::max(h, 0));
}

}  // namespace

void ScreenH264_copyPicture(const H264DecOutPicture& pic, uint32_t w, uint32_t h, uint32_t pitch,
                            uint8_t* out) {
  for (uint32_t y = 0; y < h; ++y, out += w) std::memcpy(out, pic.luma + size_t(y) * pitch, w);
  for (const uint8_t* plane : {pic.cb, pic.cr})
    for (uint32_t y = 0; y < h / 2; ++y, out += w / 2) std::memcpy(out, plane + size_t(y) * pitch, w / 2);
}

ScreenH264Frame& ScreenH264_frame() {
  static ScreenH264Frame frame;
  return frame;
}

void ScreenH264_setPublishNudge(void (*nudge)()) { gPublishNudge.store(nudge); }

std::mutex& ScreenH264_frameLock() {
  static std::mutex* lock = new std::mutex;  // never destroyed: the decoder may run until exit
  return *lock;
}

platform::SerialQueue& GetScreenH264_dispatch_queue() {
  static platform::SerialQueue queue("com.orvane.portivo.ScreenH264_dispatch_queue");
  return queue;
}

void ScreenH264_setDecoderCalls(const ScreenH264DecoderCalls* calls) {
  std::lock_guard<std::mutex> lock(ScreenH264_frameLock());
  destroyLocked();
  gCalls = calls ? *calls : kRealDecoder;
}

H264Decoder* ScreenH264_decoder() { return gDecoder; }
uint64_t ScreenH264_picturesHeldBack() {
  std::lock_guard<std::mutex> lock(ScreenH264_frameLock());
  return gHeldBack;
}
size_t ScreenH264_bufferCapacity() { return gCapacity; }

int32_t ScreenH264_createDecoder() {
  std::lock_guard<std::mutex> lock(ScreenH264_frameLock());
  return createLocked();
}

int32_t ScreenH264_decodeFrame(const uint8_t* data, uint32_t length, uint8_t** outBuffer) {
  std::lock_guard<std::mutex> lock(ScreenH264_frameLock());
  return decodeLocked(data, length, outBuffer, nullptr, nullptr);
}

void ScreenH264_setIdleDrainDelay(uint64_t ms) {
  std::lock_guard<std::mutex> lock(ScreenH264_frameLock());
  gIdleDrainMs = ms;
}

void ScreenH264_setLatencyBound(int64_t ms) {
  std::lock_guard<std::mutex> lock(ScreenH264_frameLock());
  gLatencyBoundMs = ms < 0 ? -1 : ms;
}

int ScreenH264_framesInFlight() {
  std::lock_guard<std::mutex> lock(ScreenH264_frameLock());
  return gInFlight;
}

void ScreenH264_drainDecoder() {
  std::lock_guard<std::mutex> lock(ScreenH264_frameLock());
  drainLocked();
}

void ScreenH264_destroyDecoder() {
  std::lock_guard<std::mutex> lock(ScreenH264_frameLock());
  destroyLocked();
}

const uint8_t* ScreenH264_ReceiveBitmap(const TwH264Frame* frame, int reset) {
  if (!frame) return nullptr;
  bool hadDecoder;
  {
    std::lock_guard<std::mutex> lock(ScreenH264_frameLock());
    hadDecoder = gDecoder != nullptr;
  }
  // The overlay lock is taken before the frame lock, as the renderer does.
  if (!hadDecoder) {
    TwFramePresentation& f = Tw_frame();
    std::lock_guard<std::mutex> lock(f.frameLock);
    f.dirtyCount = 0;
  }
  std::unique_lock<std::mutex> lock(ScreenH264_frameLock());
  if (!gDecoder || reset == 1) {
    destroyLocked();
    int32_t rc = createLocked();
    if (rc != 0) {
      SDK_LOG(2, "ScreenH264_ReceiveBitmap: the decoder could not be created (%d)", int(rc));
      std::free(gDecoder);
      gDecoder = nullptr;
      return nullptr;
    }
    if (!gExternal) gExternal = static_cast<uint8_t*>(std::malloc(rgbBytes()));
  }
  uint8_t* buffer = nullptr;
  uint32_t w = 0, h = 0;
  int32_t rc = decodeLocked(frame->buffer, frame->total, &buffer, &w, &h);
  if (rc == 0 && buffer) publishLocked(buffer, w, h);
  lock.unlock();
  // Nothing new to draw: the channel need not wait for the renderer before
  // the next frame.
  if (rc == 0 && !buffer) Tw_signalFrameDrawn(1);
  return rc == 0 && buffer && IsExtDisplayConnected() ? gExternal : nullptr;
}

void RedrawSessionScreen(SessionScreen* controller, int losslessText) {
  if (!controller || controller != GetSessionViewController()) return;
  platform::MainLoop::main().post([controller, losslessText] {
    // The screen may have gone meanwhile.
    SessionScreen* s = SessionScreen::fromHandle(controller);
    if (RXPSessionEAGLView* view = s ? s->sessionInputView() : nullptr)
      view->redrawScreen(nullptr, losslessText != 0);
  });
  if (controller->isVideoOutActive()) controller->updateVideoOut();
}

void ScreenH264_install() {
  static const TwH264Glue glue{receiveBitmap, extDisplay, sessionResolution};
  Tw_setH264Glue(&glue);
  TwHostServices tw = Tw_host();
  tw.stopRendering = sdk::render::StopRendering;
  Tw_setHostServices(&tw);
  static GlueScreenRenderer renderer;
  GA_setSessionScreenRenderer(&renderer);
}
