#pragma once
// The H.264 decode glue: the process's one decoder, fed by the graphics
// channel with whole frames on the engine queue; each picture is copied into
// one I420 buffer of the maximum decode size and published for the renderer
// under the frame lock. While an external display is connected the picture
// also comes back as packed 24-bit RGB. Also the graphics layer's redraw
// request to the session screen.

#include <cstdint>
#include <mutex>

#include "h264/h264d.h"
#include "platform/serial_queue.h"

class SessionScreen;
struct TwH264Frame;

// The published picture (guarded by ScreenH264_frameLock()).
struct ScreenH264Frame {
  uint8_t* buffer = nullptr;  // I420: Y, then U, then V, rows packed
  uint32_t width = 0, height = 0;
  uint32_t state = 0;  // 0 nothing yet, 1 published and not drawn, 2 drawn
  bool newFrameDrawn = false;
};
ScreenH264Frame& ScreenH264_frame();
// The frame lock: one for the process, so that it exists before the first
// picture and outlives every renderer.
std::mutex& ScreenH264_frameLock();
// Called (on the publishing thread, under that lock) each time a new
// picture is published: the display link rests while none comes.
void ScreenH264_setPublishNudge(void (*nudge)());

// "com.orvane.portivo.ScreenH264_dispatch_queue".
platform::SerialQueue& GetScreenH264_dispatch_queue();

// The decoder entries; the real decoder unless a test installs a scripted one.
struct ScreenH264DecoderCalls {
  size_t instanceSize;
  int32_t (*open)(H264Decoder* dec, uint32_t cpu_flags, H264DecAllocator* allocator, uint32_t user_data_size,
                  H264DecThreadStartCb thread_start_cb, void* thread_start_arg);
  int32_t (*decode)(H264Decoder* dec, const uint8_t* data, uint32_t len, const void* user_in,
                    H264DecOutPicture* out_pic, void* out_user, H264DecPictureInfo* out_info, uint32_t flags);
  int32_t (*getOutputFormat)(H264Decoder* dec, H264DecOutputFormat* format);
  void (*close)(H264Decoder* dec);
  int32_t (*workers)(H264Decoder* dec) = nullptr;  // none: one picture in flight at most
  // Frames still being decoded (pictures done and held for display order not
  // counted); none: every frame in flight is.
  int32_t (*decoding)(H264Decoder* dec) = nullptr;
};
// Null restores the real decoder.
void ScreenH264_setDecoderCalls(const ScreenH264DecoderCalls* calls);

// Result codes of the glue.
constexpr int32_t kScreenH264ErrDecode = int32_t(0x80000016);
constexpr int32_t kScreenH264ErrMemory = int32_t(0x80000001);

// The graphics channel's handover (engine queue): hands the frame to the
// decoder without waiting for it, publishes the picture that came out (the
// oldest one done: at most two frames a worker still decoding,
// and never longer than the latency bound; pictures still in flight when
// frames stop are drained and published shortly after), and
// answers the external display's RGB picture when one is connected (then
// each frame's own), else null.
const uint8_t* ScreenH264_ReceiveBitmap(const TwH264Frame* frame, int reset);
int32_t ScreenH264_createDecoder();
int32_t ScreenH264_decodeFrame(const uint8_t* data, uint32_t length, uint8_t** outBuffer);
void ScreenH264_destroyDecoder();
// Every picture still in flight comes out and the last is published.
void ScreenH264_drainDecoder();
// When frames stop, the idle drain publishes the pictures still in flight
// one at a time, each once the last is drawn, from this delay after the last
// frame (20 ms); 0 turns it off, for tests that drain by hand.
void ScreenH264_setIdleDrainDelay(uint64_t ms);
// How long the oldest frame in flight may wait before a call waits for its
// picture; -1 takes the setting "settings_h264_latency_ms" (50 ms).
void ScreenH264_setLatencyBound(int64_t ms);
// Frames handed over whose pictures did not come out yet.
int ScreenH264_framesInFlight();
// The decoder instance (tests); null when there is none.
H264Decoder* ScreenH264_decoder();
// Pictures not shown since the process started because concealment made up
// most of them (the last good picture stays up instead).
uint64_t ScreenH264_picturesHeldBack();
// Bytes the I420 buffer holds now.
size_t ScreenH264_bufferCapacity();

// Copies a decoded 8-bit 4:2:0 picture of w × h (planes at the pitch) into
// an I420 buffer of w × h × 3 / 2 bytes, planes packed. Deeper and 4:4:4
// pictures go through the colour converter instead.
void ScreenH264_copyPicture(const H264DecOutPicture& picture, uint32_t w, uint32_t h, uint32_t pitch,
                            uint8_t* out);

// The graphics layer's redraw request, after it flushed its dirty list.
void RedrawSessionScreen(SessionScreen* controller, int losslessText);

// Installs the glue in the graphics channel (Tw_setH264Glue), StopRendering
// in its host services and the redraw in the graphics layer.
void ScreenH264_install();
