#include "h264_test_support.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <cctype>
#include <sstream>

#include "h264/control/cpu.h"
#include "h264/control/threads.h"
#include "h264/control/control.h"

namespace h264test {

std::filesystem::path streamPath(const std::string& file) { return std::filesystem::path(H264_STREAM_DIR) / file; }

std::vector<uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  EXPECT_TRUE(in.good()) << "cannot read " << path << " (made by the h264_make_streams fixture)";
  // In one read: a character at a time took seconds for a decode's YUV at -O0.
  std::vector<uint8_t> out(in.good() ? size_t(in.tellg()) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size()));
  EXPECT_EQ(size_t(in.gcount()), out.size()) << "cannot read all of " << path;
  return out;
}

std::vector<uint8_t> stream(const std::string& name) { return readFile(streamPath(name + ".264")); }

std::vector<TraceField> readTrace(const std::string& name) {
  std::ifstream in(streamPath(name + ".trace"));
  EXPECT_TRUE(in.good()) << "no trace for " << name;
  // "[trace_headers @ 0x..] 39   name   0101 = 5" is a field, "[trace_headers @ 0x..] Title" a unit.
  std::vector<TraceField> out;
  std::string section, line;
  while (std::getline(in, line)) {
    // Progress lines share their text with a trace line after a carriage return.
    size_t at = line.find("[trace_headers");
    if (at == std::string::npos) continue;
    size_t close = line.find("] ", at);
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string first;
    rest >> first;
    if (!first.empty() && std::isdigit(static_cast<unsigned char>(first[0]))) {
      std::string field, bits, eq;
      int64_t value = 0;
      if (rest >> field >> bits >> eq >> value && eq == "=") out.push_back({section, field, value});
    } else if (!first.empty()) {
      section = line.substr(close + 2);
      while (!section.empty() && std::isspace(static_cast<unsigned char>(section.back()))) section.pop_back();
    }
  }
  return out;
}

std::map<std::string, std::string> readProbe(const std::string& name) {
  std::ifstream in(streamPath(name + ".probe"));
  EXPECT_TRUE(in.good()) << "no probe for " << name;
  std::map<std::string, std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

nlohmann::json standardTable(const std::string& file) {
  std::ifstream in(std::filesystem::path(H264_TABLES_DIR) / file);
  EXPECT_TRUE(in.good()) << "cannot read the standard's table " << file << " in " << H264_TABLES_DIR;
  return nlohmann::json::parse(in);
}

std::string runProgram(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

void BitWriter::bits(uint64_t value, int n) {
  for (int i = n - 1; i >= 0; --i) {
    if (used_ == 8) {
      out_.push_back(0);
      used_ = 0;
    }
    if ((value >> i) & 1) out_.back() |= static_cast<uint8_t>(0x80 >> used_);
    ++used_;
  }
}

void BitWriter::ue(uint64_t v) {
  uint64_t code = v + 1;
  int len = 0;
  while ((code >> len) > 1) ++len;
  bits(0, len);
  bits(code, len + 1);
}

void BitWriter::se(int64_t v) { ue(v > 0 ? uint64_t(2 * v - 1) : uint64_t(-2 * v)); }

void BitWriter::trailing() {
  bit(true);
  while (used_ != 8) bit(false);
}

std::vector<uint8_t> annexB(uint8_t header, const std::vector<uint8_t>& rbsp) {
  std::vector<uint8_t> out = {0, 0, 0, 1, header};
  int zeros = 0;
  for (uint8_t b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

std::vector<uint8_t> ppsRbsp(const PpsFields& f) {
  BitWriter p;
  p.ue(0);  // pps_id
  p.ue(0);  // sps_id
  p.bit(f.cabac);
  p.bit(false);
  p.ue(0);  // one slice group
  p.ue(f.num_ref_idx_l0_default_minus1);
  p.ue(0);
  p.bit(f.weighted_pred);
  p.bits(0, 2);
  p.se(0);  // pic_init_qp 26
  p.se(0);
  p.se(f.chroma_qp_offset);
  p.bit(true);  // deblocking control present
  p.bit(false);
  p.bit(false);
  if (f.second_chroma_qp_offset != f.chroma_qp_offset) {
    p.bit(false);  // transform_8x8_mode_flag
    p.bit(false);  // pic_scaling_matrix_present_flag
    p.se(f.second_chroma_qp_offset);
  }
  p.trailing();
  return p.bytes();
}

namespace {
void* patternAlloc(H264DecAllocator*, size_t size) {
  void* p = std::malloc(size);
  if (p) std::memset(p, 0x77, size);
  return p;
}
void plainFree(H264DecAllocator*, void* p) { std::free(p); }
void* plainRealloc(H264DecAllocator*, void* p, size_t size) { return std::realloc(p, size); }
H264DecAllocator kPatternAllocator = {&patternAlloc, &plainFree, &plainRealloc};
}  // namespace

H264DecAllocator* patternAllocator() { return &kPatternAllocator; }

std::vector<uint8_t> spsRbsp(const SpsFields& f) {
  BitWriter w;
  w.bits(f.profile_idc, 8);
  w.bits(0, 8);
  w.bits(f.level_idc, 8);
  w.ue(f.sps_id);
  if (f.profile_idc >= 100) {
    w.ue(f.chroma_format_idc);
    if (f.chroma_format_idc == 3) w.bit(f.separate_colour_plane);
    w.ue(f.bit_depth_luma_minus8);
    w.ue(f.bit_depth_chroma_minus8);
    w.bit(false);  // transform bypass
    w.bit(false);  // no scaling matrix
  }
  w.ue(f.log2_max_frame_num_minus4);
  w.ue(f.poc_type);
  if (f.poc_type == 0) {
    w.ue(f.log2_max_poc_lsb_minus4);
  } else if (f.poc_type == 1) {
    w.bit(false);
    w.se(0);
    w.se(0);
    w.ue(f.poc_cycle_length);
    for (uint64_t i = 0; i < f.poc_cycle_length && i < 300; ++i) w.se(1);
  }
  w.ue(f.num_ref_frames);
  w.bit(false);
  w.ue(f.width_mbs_minus1);
  w.ue(f.height_map_units_minus1);
  w.bit(f.frame_mbs_only);
  if (!f.frame_mbs_only) w.bit(f.mbaff);
  w.bit(true);  // direct_8x8_inference
  w.bit(f.crop);
  if (f.crop)
    for (uint64_t c : f.crop_offsets) w.ue(c);
  w.bit(f.vui);
  if (f.vui) {
    w.bit(f.aspect_ratio_idc >= 0);
    if (f.aspect_ratio_idc >= 0) {
      w.bits(f.aspect_ratio_idc, 8);
      if (f.aspect_ratio_idc == 255) {
        w.bits(f.sar_width, 16);
        w.bits(f.sar_height, 16);
      }
    }
    w.bit(false);  // overscan
    w.bit(false);  // video signal
    w.bit(false);  // chroma location
    w.bit(false);  // timing
    w.bit(false);  // nal hrd
    w.bit(false);  // vcl hrd
    w.bit(f.pic_struct_present);
    w.bit(f.max_num_reorder_frames >= 0);
    if (f.max_num_reorder_frames >= 0) {
      w.bit(true);
      for (int i = 0; i < 4; ++i) w.ue(1);
      w.ue(f.max_num_reorder_frames);
      w.ue(4);
    }
  }
  w.trailing();
  return w.bytes();
}

void DecoderTest::SetUp() { ASSERT_EQ(h264d_open(&dec, 0, &ScreenH264_allocator, 0, nullptr, nullptr), H264D_OK); }

void DecoderTest::TearDown() { h264d_close(&dec); }

int32_t DecoderTest::decodeUnit(const std::vector<uint8_t>& au) {
  return h264d_decode(&dec, au.data(), static_cast<uint32_t>(au.size()), nullptr, nullptr, nullptr, nullptr,
                      H264D_DECODE_WHOLE_AU);
}

std::vector<std::string> framemd5Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty() && l[0] != '#') lines.push_back(l);
  return lines;
}

void expectDecodesTo(const std::filesystem::path& stream, const std::vector<std::string>& want) {
  ASSERT_FALSE(want.empty()) << stream;
  // The tool takes this CPU's word (the NEON set where it runs); the portable
  // set must give the same pictures.
  struct Run {
    int threads;
    const char* env;
  };
  for (Run run : {Run{1, ""}, Run{2, ""}, Run{4, ""}, Run{8, ""}, Run{1, "PORTIVO_H264_PORTABLE=1 "},
                  Run{4, "PORTIVO_H264_PORTABLE=1 "}}) {
    int status = -1;
    const std::string ours = runProgram(std::string(run.env) + H264DEC_PATH + " --threads " +
                                            std::to_string(run.threads) + " --framemd5 " + stream.string(),
                                        &status);
    EXPECT_EQ(status, 0) << stream << " threads " << run.threads << " " << run.env;
    EXPECT_EQ(framemd5Lines(ours), want) << stream << " threads " << run.threads << " " << run.env;
  }
}

std::vector<std::string> md5s(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) out.push_back(l.substr(l.rfind(' ') + 1));
  return out;
}

void expectBitExact(const std::string& name) {
  const std::vector<uint8_t> theirs = readFile(streamPath(name + ".framemd5"));
  expectDecodesTo(streamPath(name + ".264"), framemd5Lines(std::string(theirs.begin(), theirs.end())));
}

// The x264 log's "field mbs:" shares, summed.
double fieldMbShare(const std::string& name) {
  std::ifstream in(streamPath(name + ".x264.log"));
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t at = log.find("field mbs:");
  if (at == std::string::npos) return -1;
  const std::string line = log.substr(at, log.find('\n', at) - at);
  static const std::regex kShare("([0-9.]+)%");
  double sum = 0;
  for (auto it = std::sregex_iterator(line.begin(), line.end(), kShare); it != std::sregex_iterator(); ++it)
    sum += std::stod((*it)[1]);
  return sum;
}

std::vector<std::vector<uint8_t>> accessUnits(const std::vector<uint8_t>& stream) {
  std::vector<size_t> starts;  // of each unit's start code
  for (size_t i = 0; i + 3 <= stream.size(); ++i)
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) starts.push_back(i > 0 && stream[i - 1] == 0 ? i - 1 : i);
  std::vector<std::vector<uint8_t>> out;
  size_t au_start = 0;
  bool slice_seen = false;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t hdr = stream[starts[k]] == 0 && stream[starts[k] + 1] == 0 && stream[starts[k] + 2] == 0 ? starts[k] + 4 : starts[k] + 3;
    if (hdr + 1 >= stream.size()) break;
    int type = stream[hdr] & 31;
    bool slice = type == 1 || type == 5;
    bool first_mb0 = slice && (stream[hdr + 1] & 0x80);
    if (slice_seen && (!slice || first_mb0)) {
      out.emplace_back(stream.begin() + long(au_start), stream.begin() + long(starts[k]));
      au_start = starts[k];
      slice_seen = false;
    }
    slice_seen = slice_seen || slice;
  }
  if (au_start < stream.size()) out.emplace_back(stream.begin() + long(au_start), stream.end());
  return out;
}

std::vector<int> probeOutputOrder(const std::string& name) {
  std::ifstream in(streamPath(name + ".frames"));
  EXPECT_TRUE(in.good()) << "no frame list for " << name;
  std::vector<int> out;
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == ',' || std::isspace(static_cast<unsigned char>(line.back())))) line.pop_back();
    if (!line.empty()) out.push_back(std::stoi(line));
  }
  return out;
}

namespace {

// Entries a test installs are its own: the next test of the same process
// finds the decoder's.
class SliceEntriesRestored : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    std::copy(std::begin(h264d_slice_data_table), std::end(h264d_slice_data_table), saved_.begin());
  }
  void OnTestEnd(const testing::TestInfo&) override {
    std::copy(saved_.begin(), saved_.end(), std::begin(h264d_slice_data_table));
  }
  std::array<H264DecSliceDataFn, H264D_SLICE_DATA_ENTRIES> saved_{};
};

const bool kSliceEntriesRestored = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new SliceEntriesRestored);
  return true;
}();

}  // namespace

void installSliceEntry(void (*fn)(H264DecSliceCtx*)) {
  for (int structure = 0; structure < 6; ++structure)
    for (int cabac = 0; cabac < 2; ++cabac)
      for (int type = 0; type < 3; ++type) h264d_slice_data_table[h264d_slice_data_index(0, false, structure, cabac, type)] = fn;
}

void fillingSliceEntry(H264DecSliceCtx* ctx) {
  if (ctx->first_mb != 0) return;  // the first slice stands for the picture
  H264DecPicture* pic = ctx->picture;
  const int stride = ctx->mb.luma_stride;
  const int width = 16 * ctx->mb.width_mbs;
  const bool field = ctx->structure != 0;
  const int rows = field ? ctx->mb.height_mbs / 2 : ctx->mb.height_mbs;
  int ref_id = ctx->slice_type != 2 ? ctx->ref_id_map[0][0] : REF_ID_NONE;
  const bool has_ref = ref_id < REF_ID_NONE && !field && ctx->slot_picture[ref_id & 15] != pic;
  uint8_t* ref_base = has_ref ? ctx->mb.ref_planes[ref_id & 31] : nullptr;
  uint8_t* luma = pic->plane_base + ptrdiff_t(32) * stride + 32;
  uint8_t* chroma = pic->plane_base + ptrdiff_t(ctx->mb.plane_size) + ptrdiff_t(16) * stride + 16;
  const int poc = ctx->current_poc;
  for (int r = 0; r < rows; ++r) {
    int32_t pos_y = 64 * r + 128;
    const uint8_t* ref_row = nullptr;
    if (has_ref) {
      auto* word = reinterpret_cast<int32_t*>(ref_base);
      if (!h264d_progress_wait(ctx->dec, word, pos_y)) return;
      if (!ctx->frame_mbs_only && !h264d_progress_wait(ctx->dec, word + stride / 4, pos_y)) return;
      ref_row = ref_base + ptrdiff_t(32) * stride + 32;
    }
    for (int y = 16 * r; y < 16 * r + 16; ++y) {
      uint8_t* dst = luma + ptrdiff_t(y) * stride;
      for (int x = 0; x < width; ++x) {
        int base = ref_row ? ref_row[ptrdiff_t(y) * stride + x] : 3 * y;
        dst[x] = static_cast<uint8_t>(base + 7 * poc + x);
      }
    }
    for (int y = 8 * r; y < 8 * r + 8; ++y) {
      uint8_t* dst = chroma + ptrdiff_t(y) * stride;
      for (int x = 0; x < width / 2; ++x) dst[x] = dst[x + stride / 2] = static_cast<uint8_t>(poc + y + 2 * x);
    }
    h264d_publish_rows(ctx, pos_y);
  }
  // Every macroblock is written: the deblocking window has no gap to conceal.
  ctx->deblock.next_pos = ctx->mb_end;
}

std::vector<std::vector<uint8_t>> nalUnits(const std::vector<uint8_t>& s) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 2;
    }
  std::vector<std::vector<uint8_t>> out;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
    while (end > starts[k] && s[end - 1] == 0) --end;  // the next start code's leading zero
    out.emplace_back(s.begin() + ptrdiff_t(starts[k]), s.begin() + ptrdiff_t(end));
  }
  return out;
}

std::vector<uint8_t> joinUnits(const std::vector<std::vector<uint8_t>>& units) {
  std::vector<uint8_t> out;
  for (const auto& u : units) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

std::vector<uint8_t> unescape(const std::vector<uint8_t>& nal) {
  std::vector<uint8_t> out;
  int zeros = 0;
  for (size_t i = 1; i < nal.size(); ++i) {
    if (zeros >= 2 && nal[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = nal[i] == 0 ? zeros + 1 : 0;
    out.push_back(nal[i]);
  }
  return out;
}


void copyRest(BitReader& r, BitWriter& w) {
  for (size_t end = r.stopBit(); r.pos() < end;) w.bit(r.bits(1));
  w.trailing();
}


std::vector<uint8_t> withoutStartCode(const std::vector<uint8_t>& annexb) {
  return std::vector<uint8_t>(annexb.begin() + 4, annexb.end());
}

void copyPpsHead(BitReader& r, BitWriter& w) {
  w.ue(r.ue());          // pps_id
  w.ue(r.ue());          // sps_id
  w.bits(r.bits(2), 2);  // entropy_coding_mode_flag, bottom_field_pic_order_in_frame_present_flag
  EXPECT_EQ(r.ue(), 0u);  // one slice group
  w.ue(0);
  w.ue(r.ue());          // num_ref_idx_l0_default_active_minus1
  w.ue(r.ue());          // l1
  w.bits(r.bits(3), 3);  // weighted_pred_flag, weighted_bipred_idc
  w.se(r.se());          // pic_init_qp_minus26
  w.se(r.se());          // pic_init_qs_minus26
  w.se(r.se());          // chroma_qp_index_offset
}

SliceFacts factsOf(const std::vector<uint8_t>& stream) {
  H264Decoder dec{};
  EXPECT_EQ(h264d_open(&dec, 0, &ScreenH264_allocator, 0, nullptr, nullptr), H264D_OK);
  H264DecOutPicture pic{};
  h264d_decode(&dec, stream.data(), static_cast<uint32_t>(stream.size()), nullptr, &pic, nullptr, nullptr,
               H264D_DECODE_AU_END);
  const H264DecSps* sps = dec.active_sps;
  EXPECT_NE(sps, nullptr);
  SliceFacts f{sps->log2_max_frame_num, int(sps->pic_order_cnt_type), sps->log2_max_poc_lsb};
  f.frame_mbs_only = sps->frame_mbs_only_flag != 0;
  if (const H264DecPps* pps = dec.pps_list) f.bottom_poc_present = pps->bottom_field_pic_order_present != 0;
  h264d_close(&dec);
  return f;
}

bool holdsPictures(const H264Decoder& dec) {
  return dec.waiting_count + dec.chosen_count > 0 || dec.in_read < dec.in_end;
}

std::vector<OutputPicture> decodeAll(const std::vector<uint8_t>& stream, int cpus, uint32_t flags,
                                     H264DecAllocator* allocator, uint32_t kernels) {
  h264d_set_cpu_count(cpus);
  H264Decoder dec{};
  uint32_t cpu = (kernels & ~uint32_t{CPU_FEATURE_THREADS}) | (cpus > 0 ? uint32_t{CPU_FEATURE_THREADS} : 0u);
  EXPECT_EQ(h264d_open(&dec, cpu, allocator ? allocator : &ScreenH264_allocator, 4, nullptr, nullptr), H264D_OK);
  if (cpus > 1) {
    EXPECT_EQ(dec.worker_count, std::min(cpus, 16));
  }
  std::vector<OutputPicture> out;
  auto take = [&](const H264DecOutPicture& pic, int32_t index) {
    H264DecOutputFormat f{};
    h264d_get_output_format(&dec, &f);
    uint64_t h = 1469598103934665603ull;
    // Eight bytes a step: at -O0 a byte at a time costs several times as
    // much.
    auto plane = [&](const uint8_t* p, int w, int rows) {
      for (int y = 0; y < rows; ++y) {
        const uint8_t* row = p + ptrdiff_t(y) * f.pitch;
        int x = 0;
        for (uint64_t word; x + 8 <= w; x += 8) {
          std::memcpy(&word, row + x, 8);
          h = (h ^ word) * 1099511628211ull;
        }
        for (; x < w; ++x) h = (h ^ row[x]) * 1099511628211ull;
      }
    };
    // Every byte of the visible samples: two a sample above 8 bits, full
    // chroma planes in 4:4:4.
    const int bytes = f.container_bits > 8 ? 2 : 1;
    const bool full = (f.format_flags & (H264D_FMT_444_8 | H264D_FMT_444_9 | H264D_FMT_444_10)) != 0;
    const int cw = full ? f.width : f.width / 2, ch = full ? f.height : f.height / 2;
    plane(pic.luma, bytes * f.width, f.height);
    plane(pic.cb, bytes * cw, ch);
    plane(pic.cr, bytes * cw, ch);
    out.push_back({index, h});
  };
  std::vector<std::vector<uint8_t>> units = accessUnits(stream);
  for (size_t i = 0; i <= units.size(); ++i) {
    H264DecOutPicture pic{};
    int32_t user_in = static_cast<int32_t>(i), user_out = -1;
    const uint8_t* data = i < units.size() ? units[i].data() : nullptr;
    uint32_t len = i < units.size() ? static_cast<uint32_t>(units[i].size()) : 0;
    // Whole access units: the reorder depth decides what comes out; the
    // last call drains.
    int32_t rc = data ? h264d_decode(&dec, data, len, &user_in, &pic, &user_out, nullptr, flags | H264D_DECODE_WHOLE_AU)
                      : H264D_ERR_NOOUTPUT;
    if (rc == H264D_OK && pic.luma) take(pic, user_out);
    if (i == units.size())
      drain(dec, [&](uint32_t end) {
        H264DecOutPicture last{};
        if (h264d_decode(&dec, nullptr, 0, nullptr, &last, &user_out, nullptr, flags | end) != H264D_OK || !last.luma)
          return false;
        take(last, user_out);
        return true;
      });
  }
  h264d_close(&dec);
  h264d_set_cpu_count(0);
  return out;
}

std::vector<DecodedLuma> decodeLumas(const std::vector<std::vector<uint8_t>>& aus, int cpus,
                                     H264DecAllocator* allocator, uint32_t flags) {
  h264d_set_cpu_count(cpus);
  H264Decoder dec{};
  EXPECT_EQ(h264d_open(&dec, cpus > 0 ? uint32_t{CPU_FEATURE_THREADS} : 0u,
                       allocator ? allocator : &ScreenH264_allocator, 4, nullptr, nullptr),
            H264D_OK);
  std::vector<DecodedLuma> out;
  auto take = [&](int32_t rc, const H264DecOutPicture& pic, const uint8_t* user, const H264DecPictureInfo& info) {
    if (rc != H264D_OK || !pic.luma) return false;
    H264DecOutputFormat f{};
    h264d_get_output_format(&dec, &f);
    DecodedLuma d{0, info.flags, f.width, f.height, {}};
    std::memcpy(&d.index, user, 4);
    for (int y = 0; y < f.height; ++y) d.luma.insert(d.luma.end(), pic.luma + y * f.pitch, pic.luma + y * f.pitch + f.width);
    out.push_back(std::move(d));
    return true;
  };
  for (size_t i = 0; i < aus.size(); ++i) {
    H264DecOutPicture pic{};
    H264DecPictureInfo info{};
    uint8_t user_out[4];
    const int32_t index = static_cast<int32_t>(i);
    const int32_t rc = h264d_decode(&dec, aus[i].data(), static_cast<uint32_t>(aus[i].size()), &index, &pic,
                                    user_out, &info, flags);
    take(rc, pic, user_out, info);
  }
  drain(dec, [&](uint32_t end) {
    H264DecOutPicture pic{};
    H264DecPictureInfo info{};
    uint8_t user_out[4];
    return take(h264d_decode(&dec, nullptr, 0, nullptr, &pic, user_out, &info, end), pic, user_out, info);
  });
  h264d_close(&dec);
  h264d_set_cpu_count(0);
  return out;
}

}  // namespace h264test
