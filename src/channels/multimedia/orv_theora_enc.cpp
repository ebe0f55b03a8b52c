/*
 * Turns raw 4:2:0 pictures into Theora packets with libtheora. The constructor fixes the settings,
 * allocates the encoder and fetches the three header packets before a frame can arrive;
 * getMediaType later packs those settings and headers into one block of bytes. Each picture is
 * copied into padded planes that the object keeps between frames, then handed to the encoder,
 * which gives back a packet. If setup fails ctx_ stays null, and the encode calls return nothing.
 */
#include "channels/multimedia/orv_theora_enc.h"

#include <cmath>
#include <cstring>

#include "base/bytes.h"
#include "channels/multimedia/quava_log.h"

namespace {

// Copies a w x h plane into a padded one of stride dstStride at (x, y).
void place(const uint8_t* src, int w, int h, int srcStride, uint8_t* dst, int dstStride, int x, int y) {
  // Copies row by row because the two strides differ. Nothing is clipped: the caller must make
  // sure that x + w and y + h fit the destination.
  for (int row = 0; row < h; ++row) std::memcpy(dst + size_t(y + row) * dstStride + x, src + size_t(row) * srcStride, size_t(w));
}

}  // namespace

OrvaneTheoraEnc::OrvaneTheoraEnc(int width, int height, int, int frameRate) {
  QuavaLogDetail("%s entry.", "-[OrvaneTheoraEnc initWithWidth:height:pixelFormat:andFrameRate:]");
  // Both structures are initialised before the early return below, because the destructor clears
  // them in every case.
  th_info_init(&info_);
  th_comment_init(&comment_);
  if (width < 1 || height < 1 || frameRate < 1) {
    QuavaLog("%s: no encoder for %d x %d at %d frames per second", "OrvaneTheoraEnc", width, height, frameRate);
    return;
  }
  // Theora codes frames in whole 16 x 16 blocks, so each side is rounded up: 640 x 360 becomes 640
  // x 368. All the padding goes left of and above the picture, here pic_y = 8.
  info_.frame_width = uint32_t((width + 15) & ~15);
  info_.frame_height = uint32_t((height + 15) & ~15);
  info_.pic_width = uint32_t(width);
  info_.pic_height = uint32_t(height);
  info_.pic_x = info_.frame_width - uint32_t(width);
  info_.pic_y = info_.frame_height - uint32_t(height);
  // Goes through the frame time in 100 ns units, then scales by 1000: 30 frames per second give
  // 333333, and 1e10 / 333333 rounds to 30000, over 1000. The check above keeps frameRate from
  // being zero here.
  info_.fps_numerator = uint32_t(std::lround(1e10 / double(10000000 / frameRate)));
  info_.fps_denominator = 1000;
  info_.aspect_numerator = 0;
  info_.aspect_denominator = 0;
  info_.colorspace = TH_CS_UNSPECIFIED;
  info_.pixel_fmt = TH_PF_420;
  info_.target_bitrate = 350000;
  info_.quality = 16;
  info_.keyframe_granule_shift = 6;
  ctx_ = th_encode_alloc(&info_);
  if (!ctx_) QuavaLog("%s: the Theora encoder refused its settings", "OrvaneTheoraEnc");
  // Fills the planes with video black, luma 16 and chroma 128. Frames overwrite just the picture
  // area, so the padding stays black for the life of the object.
  y_.assign(size_t(info_.frame_width) * info_.frame_height, 16);
  cb_.assign(size_t(info_.frame_width / 2) * (info_.frame_height / 2), 128);
  cr_.assign(cb_.size(), 128);
  // libtheora hands out its headers one per call in a fixed order: identification, comment, then
  // setup tables. These calls must keep that order and come before the first frame.
  prepareOggHeaderPacket(&header_);
  prepareOggHeaderPacket(&commentPacket_);
  prepareOggHeaderPacket(&tables_);
}

OrvaneTheoraEnc::~OrvaneTheoraEnc() {
  QuavaLogDetail("%s entry.", "-[OrvaneTheoraEnc dealloc]");
  if (ctx_) th_encode_free(ctx_);
  th_info_clear(&info_);
  th_comment_clear(&comment_);
}

void OrvaneTheoraEnc::prepareOggHeaderPacket(Packet* out) {
  *out = Packet{};
  if (!ctx_) return;
  ogg_packet op{};
  if (th_encode_flushheader(ctx_, &comment_, &op) <= 0) return;
  // The packet memory belongs to the encoder and may be reused by its next call, so the bytes are
  // copied.
  out->bytes.assign(op.packet, op.packet + op.bytes);
  out->b_o_s = int32_t(op.b_o_s);
  out->e_o_s = int32_t(op.e_o_s);
  out->granulepos = op.granulepos;
  out->packetno = op.packetno;
}

std::vector<uint8_t> OrvaneTheoraEnc::getMediaType() const {
  std::vector<uint8_t> out(48, 0);
  base::storeLe32(out.data() + 4, info_.frame_width);
  base::storeLe32(out.data() + 8, info_.frame_height);
  base::storeLe32(out.data() + 12, info_.pic_width);
  base::storeLe32(out.data() + 16, info_.pic_height);
  base::storeLe32(out.data() + 20, info_.fps_numerator);
  base::storeLe32(out.data() + 24, info_.fps_denominator);
  base::storeLe32(out.data() + 36, 6);
  // The padding is at most 15 on each side, so one byte holds each offset.
  out[45] = uint8_t(info_.pic_x);
  out[46] = uint8_t(info_.pic_y);
  for (const Packet* p : {&header_, &commentPacket_, &tables_}) {
    // Kept as an offset, since resize may move the storage. Records are not aligned: if the first
    // packet has 42 bytes, its record starts at 48, its bytes at 80 and the next record at 122.
    size_t at = out.size();
    out.resize(at + 32, 0);
    base::storeLe32(out.data() + at + 4, uint32_t(p->bytes.size()));
    base::storeLe32(out.data() + at + 8, uint32_t(p->b_o_s));
    base::storeLe32(out.data() + at + 12, uint32_t(p->e_o_s));
    base::storeLe64(out.data() + at + 16, uint64_t(p->granulepos));
    base::storeLe64(out.data() + at + 24, uint64_t(p->packetno));
    out.insert(out.end(), p->bytes.begin(), p->bytes.end());
  }
  return out;
}

std::optional<std::vector<uint8_t>> OrvaneTheoraEnc::encodeVideoFrame(const uint8_t* frame) {
  if (!frame) return std::nullopt;
  // No length is passed, so the caller must supply all three planes without gaps. For 640 x 360, U
  // starts at 230400, V at 288000, and the buffer holds 345600 bytes.
  size_t ySize = size_t(info_.pic_width) * info_.pic_height;
  size_t cSize = size_t((info_.pic_width + 1) / 2) * ((info_.pic_height + 1) / 2);
  return encodeYUVFrame(frame, frame + ySize, frame + ySize + cSize);
}

std::optional<std::vector<uint8_t>> OrvaneTheoraEnc::encodeYUVFrame(const uint8_t* y, const uint8_t* u,
                                                                    const uint8_t* v) {
  static const char* fn = "-[OrvaneTheoraEnc encodeYUVFrame:::]";
  if (!ctx_ || !y || !u || !v) return std::nullopt;
  const int fw = int(info_.frame_width), fh = int(info_.frame_height);
  const int pw = int(info_.pic_width), ph = int(info_.pic_height);
  const int cw = (pw + 1) / 2, ch = (ph + 1) / 2;
  // The picture goes where the settings say it is, inside the padded frame.
  place(y, pw, ph, pw, y_.data(), fw, int(info_.pic_x), int(info_.pic_y));
  // Chroma size rounds up while its offset rounds down, so together they fill the half-width plane
  // exactly: a width of 5 gives offset 5 and size 3 in a plane 8 wide.
  place(u, cw, ch, cw, cb_.data(), fw / 2, int(info_.pic_x / 2), int(info_.pic_y / 2));
  place(v, cw, ch, cw, cr_.data(), fw / 2, int(info_.pic_x / 2), int(info_.pic_y / 2));
  th_ycbcr_buffer buf;
  buf[0] = {fw, fh, fw, y_.data()};
  buf[1] = {fw / 2, fh / 2, fw / 2, cb_.data()};
  buf[2] = {fw / 2, fh / 2, fw / 2, cr_.data()};
  int rc = th_encode_ycbcr_in(ctx_, buf);
  if (rc != 0) {
    QuavaLog("%s - Th_Encode_YCBCR Failed :: %d", fn, rc);
    return std::nullopt;
  }
  ogg_packet op{};
  // The 0 says more frames follow. A result of 0 means no packet is ready and is treated like an
  // error.
  rc = th_encode_packetout(ctx_, 0, &op);
  if (rc <= 0) {
    QuavaLog("%s - Th_Encode_PacketOut Failed :: %d", fn, rc);
    return std::nullopt;
  }
  return std::vector<uint8_t>(op.packet, op.packet + op.bytes);
}
