#pragma once
// The webcam's H.264 encoder behind the frame-format converter: libx264,
// NV12 or I420 in, baseline profile, no B-frames, zero latency, SPS and PPS
// before each IDR, the bit rate of the converter's pair 52. Each NAL unit
// reaches the converter's onEncodedFrame without its start code.

#include <memory>

#include "channels/multimedia/orv_video_encoder.h"

// The converter's factory: 0 and an encoder for sink.
int32_t OrvX264_createEncoder(std::unique_ptr<IVideoEncoder>* out, FrameFormatConverter* sink);
