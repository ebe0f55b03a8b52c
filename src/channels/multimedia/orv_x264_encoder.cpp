/*
 * Adapts libx264 to the IVideoEncoder interface and hands instances out through a factory
 * function. setParameters has to succeed before encode, because it opens the encoder and stores
 * the size and pixel format that encode uses to describe each frame's planes. The encoded units go
 * back to the sink during the encode call itself, so the sink, held as a plain pointer, must
 * outlive the encoder.
 */
#include "channels/multimedia/orv_x264_encoder.h"

#include <cstring>

extern "C" {
#include <x264.h>
}

#include "channels/multimedia/quava_log.h"

namespace {

class X264Encoder final : public IVideoEncoder {
 public:
  explicit X264Encoder(FrameFormatConverter* sink) : sink_(sink) {}
  ~X264Encoder() override {
    if (x264_) x264_encoder_close(x264_);
  }

  // config: width, height, pixel format, three strides, ...; pairs: the
  // converter's settings, 52 the bit rate in bits per second.
  int32_t setParameters(const std::vector<uint32_t>& config,
                        const std::vector<std::pair<uint32_t, uint32_t>>& pairs) override {
    // Six entries are required although just the first three are read; each side must lie in 16 to
    // 4096.
    if (config.size() < 6 || config[0] < 16 || config[1] < 16 || config[0] > 4096 || config[1] > 4096) return -1;
    width_ = int(config[0]);
    height_ = int(config[1]);
    pixelFormat_ = int(config[2]);
    if (pixelFormat_ != kOrvPixelNV12 && pixelFormat_ != kOrvPixelI420) return -1;
    uint32_t bitrate = 350000;
    for (const auto& [k, v] : pairs)
      if (k == 52 && v > 0) bitrate = v;
    x264_param_t p;
    if (x264_param_default_preset(&p, "veryfast", "zerolatency") < 0) return -1;
    p.i_width = width_;
    p.i_height = height_;
    p.i_csp = pixelFormat_ == kOrvPixelNV12 ? X264_CSP_NV12 : X264_CSP_I420;
    p.i_fps_num = 15;
    p.i_fps_den = 1;
    p.i_bframe = 0;
    p.b_repeat_headers = 1;  // SPS and PPS before each IDR
    p.b_annexb = 1;
    p.i_threads = 1;
    // At 15 frames per second, 30 frames put a keyframe at least every two seconds.
    p.i_keyint_max = 30;
    p.rc.i_rc_method = X264_RC_ABR;
    // x264 counts in kilobits, so 350000 becomes 350.
    p.rc.i_bitrate = int(bitrate / 1000);
    p.i_log_level = X264_LOG_NONE;
    if (x264_param_apply_profile(&p, "baseline") < 0) return -1;
    x264_ = x264_encoder_open(&p);
    return x264_ ? 0 : -1;
  }

  int32_t encode(int64_t timestampUs, const Frame& frame) override {
    if (!x264_) return -1;
    x264_picture_t in;
    x264_picture_init(&in);
    in.img.i_csp = pixelFormat_ == kOrvPixelNV12 ? X264_CSP_NV12 : X264_CSP_I420;
    in.img.i_plane = pixelFormat_ == kOrvPixelNV12 ? 2 : 3;
    for (int i = 0; i < in.img.i_plane; ++i) {
      if (!frame.planes[i]) return -1;
      in.img.plane[i] = const_cast<uint8_t*>(frame.planes[i]);
      // An NV12 chroma row interleaves U and V and is as wide as luma. For width 640, NV12 strides
      // are 640 and 640, I420 strides 640, 320 and 320.
      in.img.i_stride[i] = pixelFormat_ == kOrvPixelNV12 || i == 0 ? width_ : width_ / 2;
    }
    // Presentation time is a frame counter, which rises strictly as x264 expects.
    in.i_pts = pts_++;
    (void)timestampUs;
    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t out;
    if (x264_encoder_encode(x264_, &nals, &count, &in, &out) < 0) return -1;
    for (int i = 0; i < count; ++i) {
      const uint8_t* d = nals[i].p_payload;
      size_t n = size_t(nals[i].i_payload);
      // Without its start code: the transport groups the units itself.
      size_t skip = n >= 4 && d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 1 ? 4
                    : n >= 3 && d[0] == 0 && d[1] == 0 && d[2] == 1          ? 3
                                                                             : 0;
      // A unit with nothing after its start code is dropped.
      if (n > skip) sink_->onEncodedFrame(d + skip, n - skip);
    }
    return 0;
  }

 private:
  FrameFormatConverter* sink_;
  x264_t* x264_ = nullptr;
  int width_ = 0, height_ = 0, pixelFormat_ = 0;
  int64_t pts_ = 0;
};

}  // namespace

int32_t OrvX264_createEncoder(std::unique_ptr<IVideoEncoder>* out, FrameFormatConverter* sink) {
  if (!out || !sink) return -1;
  *out = std::make_unique<X264Encoder>(sink);
  return 0;
}
