// SEI messages that steer decoding and output: recovery point and picture
// timing; all others are stepped over.
#include "h264/control/control.h"

namespace {

// payloadType / payloadSize: 255 per 0xFF byte while payload bytes are left,
// plus the final byte.
uint32_t readSeiNumber(H264DecBitReader* r) {
  uint32_t v = 0;
  for (;;) {
    uint32_t b = h264d_bs_read_bits(r, 8);
    if (b != 0xFF || h264d_bs_overrun(r)) return v + b;
    v += 255;
  }
}

}  // namespace

void h264d_parse_sei(H264DecSliceCtx* ctx, H264Decoder* dec) {
  H264DecBitReader* r = &ctx->bs;
  H264DecSps* sps = dec->active_sps ? dec->active_sps : dec->sps_list;
  while (h264d_bs_position(r) < ctx->rbsp_stop) {
    uint32_t type = readSeiNumber(r);
    uint32_t size = readSeiNumber(r);
    if (h264d_bs_overrun(r)) return;
    uint64_t next = h264d_bs_position(r) + uint64_t{size} * 8;
    if (type == 6) {
      h264d_bs_read_ue_long(r);  // recovery_frame_cnt
      h264d_bs_read_bits(r, 4);  // exact_match_flag, broken_link_flag, changing_slice_group_idc
      if (dec->decode_state != 0) {
        // Decoding starts afresh at the next picture.
        h264d_reset_refs(dec);
        dec->decode_state = 4;
      }
    } else if (type == 1 && sps) {
      if (sps->hrd_present) {
        h264d_bs_skip(r, sps->cpb_removal_delay_length);
        h264d_bs_skip(r, sps->dpb_output_delay_length);
      }
      if (sps->pic_struct_present_flag) {
        uint32_t pic_struct = h264d_bs_read_bits(r, 4);
        dec->sei_pic_struct = pic_struct > 8 ? 255 : static_cast<uint8_t>(pic_struct);
      }
    }
    if (h264d_bs_position(r) > next) return;  // read beyond the payload
    h264d_bs_skip(r, next - h264d_bs_position(r));
  }
}
