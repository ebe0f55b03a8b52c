#pragma once
// The webcam's Theora encoder (libtheora): the settings for the capture
// size and frame rate, the three header packets, the media-type data the
// capture response carries, and 4:2:0 frames in, Theora packets out.

#include <theora/theoraenc.h>

#include <cstdint>
#include <optional>
#include <vector>

class OrvaneTheoraEnc {
 public:
  OrvaneTheoraEnc(int width, int height, int pixelFormat, int frameRate);
  ~OrvaneTheoraEnc();
  OrvaneTheoraEnc(const OrvaneTheoraEnc&) = delete;
  OrvaneTheoraEnc& operator=(const OrvaneTheoraEnc&) = delete;

  // 48 bytes of settings, then each header packet's 32-byte record and bytes.
  std::vector<uint8_t> getMediaType() const;
  // One frame of pic_width x pic_height: Y, then U and V of half the size
  // each way ((w + 1) / 2), in one buffer or three. The picture is copied
  // into the padded frame at (pic_x, pic_y). One packet's bytes, or none.
  std::optional<std::vector<uint8_t>> encodeVideoFrame(const uint8_t* frame);
  std::optional<std::vector<uint8_t>> encodeYUVFrame(const uint8_t* y, const uint8_t* u, const uint8_t* v);

  const th_info& info() const { return info_; }
  bool ready() const { return ctx_ != nullptr; }

 private:
  struct Packet {
    std::vector<uint8_t> bytes;
    int32_t b_o_s = 0, e_o_s = 0;
    int64_t granulepos = 0, packetno = 0;
  };
  void prepareOggHeaderPacket(Packet* out);

  th_info info_{};
  th_comment comment_{};
  th_enc_ctx* ctx_ = nullptr;
  Packet header_, commentPacket_, tables_;
  std::vector<uint8_t> y_, cb_, cr_;  // the padded frame
};
