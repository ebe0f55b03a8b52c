#pragma once
// The codec classes the converters work through: Speex frames with a u16
// length prefix each, and Vorbis in an Ogg bitstream of one logical stream.

#include <ogg/ogg.h>
#include <speex/speex.h>
#include <vorbis/codec.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

constexpr int32_t kCodecStreamError = int32_t(0x80000008);

class SpeexDecoder {
 public:
  SpeexDecoder() = default;
  virtual ~SpeexDecoder();
  int32_t start(uint32_t rate);
  int32_t frameSize() const { return frameSize_; }
  // Whole frames only, each within `capacity` bytes of output; the bytes
  // written. A length prefix that points past the input ends the call.
  uint32_t decode(const uint8_t* input, uint32_t length, int16_t* output, uint32_t capacity);

 private:
  SpeexBits bits_{};
  bool bitsReady_ = false;
  SpeexMode mode_{};
  void* state_ = nullptr;
  int32_t lookahead_ = 0;
  int32_t frameSize_ = 0;
};

class SpeexEncoder {
 public:
  SpeexEncoder() = default;
  virtual ~SpeexEncoder();
  int32_t start(uint32_t rate, int32_t complexity, int32_t quality);
  int32_t frameSize() const { return frameSize_; }
  uint32_t encode(const int16_t* input, uint32_t length, uint8_t* output, uint32_t capacity);

 private:
  SpeexBits bits_{};
  bool bitsReady_ = false;
  SpeexMode mode_{};
  void* state_ = nullptr;
  int32_t frameSize_ = 0;
};

class OggStreamDecoder {
 public:
  OggStreamDecoder();
  virtual ~OggStreamDecoder();
  void push(const uint8_t* bytes, size_t length);
  // 1 and a page; 0 when more input is needed.
  int pageOut(ogg_page* page);
  // 1 and a packet; 0 when the stream needs another page (taken here when
  // one is at hand); -1 when none is.
  int nextPacket(ogg_packet* packet);
  bool started() const { return started_; }
  void startStream(const ogg_page& page);

 private:
  ogg_sync_state sync_{};
  ogg_stream_state stream_{};
  bool started_ = false;
  bool endOfStream_ = false;
};

class OggStreamEncoder {
 public:
  OggStreamEncoder() = default;
  virtual ~OggStreamEncoder();
  void start(int32_t threshold, int serial);
  void addPacket(ogg_packet* packet);
  // 0 and bytes; 1 when no page is ready.
  int read(uint8_t* output, uint32_t capacity, uint32_t* produced);

 private:
  ogg_stream_state stream_{};
  bool ready_ = false;
  bool firstPageOut_ = false;
  int32_t threshold_ = 0;
  std::vector<uint8_t> page_;
  size_t pageOffset_ = 0;
};

class VorbisDecoder {
 public:
  VorbisDecoder();
  virtual ~VorbisDecoder();
  // 0 ready, 1 more input needed.
  int32_t feed(const uint8_t* input, size_t length);
  // 0 samples produced, 1 nothing yet, kCodecStreamError.
  int32_t decode(uint8_t* output, uint32_t capacity, uint32_t* produced);
  int channels() const { return info_.channels; }

 private:
  vorbis_info info_{};
  vorbis_comment comment_{};
  vorbis_dsp_state dsp_{};
  vorbis_block block_{};
  bool synthesis_ = false;
  std::unique_ptr<OggStreamDecoder> ogg_;
  int serial_ = 0;
  uint32_t packets_ = 0;
};

class VorbisEncoder {
 public:
  VorbisEncoder();
  virtual ~VorbisEncoder();
  int32_t start(int32_t threshold, int channels, uint32_t rate, float quality);
  void write(const uint8_t* pcm, uint32_t length);
  int read(uint8_t* output, uint32_t capacity, uint32_t* produced);

 private:
  vorbis_info info_{};
  vorbis_comment comment_{};
  vorbis_dsp_state dsp_{};
  vorbis_block block_{};
  bool analysis_ = false;
  std::unique_ptr<OggStreamEncoder> ogg_;
};
