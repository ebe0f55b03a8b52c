// Structure-aware: a valid SPS, PPS and slice headers of an IDR I, a P and
// a B picture (48x32, 48x64 for MBAFF frames; CABAC or CAVLC; frame,
// interlaced-frame, MBAFF frame or field, of MBAFF sequences too; explicit
// P weights; with the coding tools the first bytes choose), and fuzzed
// bytes as the slice data of each, so that every input reaches the
// slice-data units.
// Decoded without and with workers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "h264/control/cpu.h"
#include "h264/control/threads.h"
#include "h264/h264d.h"

namespace {

class Bits {
 public:
  void put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used_ == 8) {
        out_.push_back(0);
        used_ = 0;
      }
      if ((v >> i) & 1) out_.back() |= static_cast<uint8_t>(0x80 >> used_);
      ++used_;
    }
  }
  void ue(uint32_t v) {
    const uint64_t x = uint64_t{v} + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    put(0, len);
    put(static_cast<uint32_t>(x), len + 1);
  }
  void se(int32_t v) { ue(v > 0 ? static_cast<uint32_t>(2 * v - 1) : static_cast<uint32_t>(-2 * v)); }
  bool aligned() const { return used_ == 8; }
  void trailing() {
    put(1, 1);
    while (!aligned()) put(0, 1);
  }
  const std::vector<uint8_t>& bytes() const { return out_; }

 private:
  std::vector<uint8_t> out_;
  int used_ = 8;
};

void nal(std::vector<uint8_t>& out, uint8_t header, const std::vector<uint8_t>& rbsp) {
  out.insert(out.end(), {0, 0, 0, 1, header});
  int zeros = 0;
  for (uint8_t b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
}

struct Options {
  bool cabac, interlaced, fields, t8x8, constrained, spatial, deblock, implicit;
  bool bypass, mbaff, weighted;
  int qp_delta, init_idc, refs_l0, refs_l1;
};

std::vector<uint8_t> buildStream(const Options& o, const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  Bits s;
  s.put(100, 8);  // High
  s.put(0, 8);
  s.put(30, 8);
  s.ue(0);
  s.ue(1);  // 4:2:0
  s.ue(0);
  s.ue(0);
  s.put(o.bypass, 1);
  s.put(0, 1);
  s.ue(0);  // log2_max_frame_num 4
  s.ue(0);  // POC type 0
  s.ue(2);  // log2_max_poc_lsb 6
  s.ue(2);  // two reference frames
  s.put(0, 1);
  s.ue(2);                      // 3 macroblocks across
  s.ue(o.interlaced && !o.mbaff ? 0 : 1);  // 2 macroblock rows, two pair rows for MBAFF
  s.put(!o.interlaced, 1);
  if (o.interlaced) s.put(o.mbaff, 1);
  s.put(1, 1);                    // direct_8x8_inference
  s.put(0, 1);
  s.put(0, 1);
  s.trailing();
  nal(out, 0x67, s.bytes());

  Bits p;
  p.ue(0);
  p.ue(0);
  p.put(o.cabac, 1);
  p.put(0, 1);
  p.ue(0);
  p.ue(1);  // two list-0 references by default
  p.ue(0);
  p.put(o.weighted, 1);
  p.put(o.implicit ? 2 : 0, 2);
  p.se(0);
  p.se(0);
  p.se(0);
  p.put(1, 1);  // deblocking control present
  p.put(o.constrained, 1);
  p.put(0, 1);
  p.put(o.t8x8, 1);
  p.put(0, 1);
  p.se(0);
  p.trailing();
  nal(out, 0x68, p.bytes());

  // The fuzzed bytes split into the three pictures' slice data.
  const size_t cut1 = size / 3, cut2 = 2 * size / 3;
  const struct {
    int type;  // 2 I, 0 P, 1 B
    int frame_num, poc;
    uint8_t header;
    size_t from, to;
  } pics[3] = {{2, 0, 0, 0x65, 0, cut1}, {0, 1, 8, 0x41, cut1, cut2}, {1, 2, 4, 0x01, cut2, size}};
  for (const auto& pic : pics) {
    Bits h;
    h.ue(0);
    h.ue(pic.type == 2 ? 7 : pic.type == 0 ? 5 : 6);
    h.ue(0);
    h.put(static_cast<uint32_t>(pic.frame_num), 4);
    if (o.interlaced) {
      h.put(o.fields, 1);
      if (o.fields) h.put(0, 1);  // top fields
    }
    if (pic.type == 2) h.ue(0);
    h.put(static_cast<uint32_t>(pic.poc), 6);
    if (pic.type == 1) h.put(o.spatial, 1);
    if (pic.type != 2) {
      h.put(1, 1);  // num_ref_idx_active_override_flag
      h.ue(static_cast<uint32_t>(o.refs_l0 - 1));
      if (pic.type == 1) h.ue(static_cast<uint32_t>(o.refs_l1 - 1));
      h.put(0, 1);
      if (pic.type == 1) h.put(0, 1);
    }
    if (o.weighted && pic.type == 0) {
      // Weights from the data's first bytes: field macroblocks of MBAFF
      // frames weight both fields of a frame with its entry.
      const uint8_t k = size ? data[0] : 0;
      h.ue(k & 7);
      h.ue((k >> 3) & 7);
      for (int i = 0; i < o.refs_l0; ++i) {
        h.put(1, 1);
        h.se((k >> i) % 64 - 32);
        h.se((k >> (i + 1)) % 128 - 64);
        h.put(i & 1, 1);
        if (i & 1)
          for (int c = 0; c < 2; ++c) h.se(c - 3), h.se(2 - c);
      }
    }
    if (pic.header & 0x60) {
      if (pic.type == 2) {
        h.put(0, 1);
        h.put(0, 1);
      } else {
        h.put(0, 1);
      }
    }
    if (o.cabac && pic.type != 2) h.ue(static_cast<uint32_t>(o.init_idc));
    h.se(o.qp_delta);
    h.ue(o.deblock ? 0 : 1);
    if (o.deblock) {
      h.se(0);
      h.se(0);
    }
    if (o.cabac) {
      while (!h.aligned()) h.put(1, 1);
    }
    for (size_t i = pic.from; i < pic.to; ++i) h.put(data[i], 8);
    h.trailing();
    nal(out, pic.header, h.bytes());
  }
  return out;
}

void decode(const std::vector<uint8_t>& stream, int cpus) {
  h264d_set_cpu_count(cpus);
  H264Decoder dec{};
  if (h264d_open(&dec, cpus ? uint32_t{CPU_FEATURE_THREADS} : 0u, &ScreenH264_allocator, 4, nullptr, nullptr) ==
      H264D_OK) {
    H264DecOutPicture pic;
    uint8_t user_in[4] = {1, 2, 3, 4}, user_out[4];
    H264DecPictureInfo info;
    h264d_decode(&dec, stream.data(), static_cast<uint32_t>(stream.size()), user_in, &pic, user_out, &info,
                 H264D_DECODE_AU_END);
    for (int i = 0; i < 16 && dec.in_read < dec.in_end; ++i)
      h264d_decode(&dec, nullptr, 0, nullptr, &pic, user_out, &info, H264D_DECODE_AU_END);
    for (int i = 0; i < 4; ++i) h264d_decode(&dec, nullptr, 0, nullptr, &pic, user_out, &info, H264D_DECODE_AU_END);
    h264d_close(&dec);
  }
  h264d_set_cpu_count(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t a = data[0], b = data[1], c = data[2];
  Options o{};
  o.cabac = !(a & 1);  // CABAC by default: most inputs exercise it
  o.interlaced = a & 2;
  o.fields = o.interlaced && (a & 4);
  o.t8x8 = a & 8;
  o.constrained = a & 16;
  o.spatial = a & 32;
  o.deblock = a & 64;
  o.implicit = a & 128;
  o.qp_delta = b % 52 - 26;
  o.init_idc = c % 3;
  o.refs_l0 = 1 + (c >> 2) % 4;
  o.refs_l1 = 1 + (c >> 4) % 2;
  o.bypass = (c & 0x40) && o.qp_delta == -26;
  o.mbaff = o.interlaced && (data[3] & 2);
  o.weighted = data[3] & 4;
  const std::vector<uint8_t> stream = buildStream(o, data + 4, size - 4);
  decode(stream, 0);
  if (data[3] & 1) decode(stream, 4);
  return 0;
}
