// Slice headers against ffmpeg's header trace, output order against
// ffprobe, worker counts, allocation after warm-up, and the order-count and
// marking rules on hand-made state.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "h264/control/control.h"
#include "h264/control/cpu.h"
#include "h264/control/threads.h"
#include "h264_test_support.h"

using namespace h264test;

namespace {

using Fields = std::vector<std::pair<std::string, int64_t>>;

// What every slice of the decoded stream looked like to the slice-data unit.
struct SliceRecord {
  Fields syntax;
  int32_t poc;
  int slice_type;
  int32_t frame_num;
  std::vector<int32_t> list_poc[2];
  std::vector<int32_t> list_frame_num[2];
  int active[2];
  int16_t weight[32][2];
  uint8_t first_mod_idc;
  uint32_t first_mod_value;
};

std::vector<SliceRecord>* g_records = nullptr;

Fields syntaxOf(const H264DecSliceCtx* c) {
  const H264DecSliceHeader& h = c->hdr;
  const H264DecSps* sps = c->sps;
  Fields f;
  auto add = [&](const std::string& n, int64_t v) { f.emplace_back(n, v); };
  add("first_mb_in_slice", h.first_mb_in_slice);
  add("slice_type", h.slice_type);
  add("pic_parameter_set_id", h.pps_id);
  add("frame_num", h.frame_num);
  if (!sps->frame_mbs_only_flag) {
    add("field_pic_flag", h.field_pic_flag);
    if (h.field_pic_flag) add("bottom_field_flag", h.bottom_field_flag);
  }
  if (c->nal_is_idr) add("idr_pic_id", h.idr_pic_id);
  if (sps->pic_order_cnt_type == 0) {
    add("pic_order_cnt_lsb", h.pic_order_cnt_lsb);
    if (c->bottom_field_pic_order_present && !h.field_pic_flag)
      add("delta_pic_order_cnt_bottom", h.delta_pic_order_cnt_bottom);
  }
  if (c->redundant_pic_cnt_present_flag) add("redundant_pic_cnt", h.redundant_pic_cnt);
  const int t = c->slice_type;
  if (t == 1) add("direct_spatial_mv_pred_flag", h.direct_spatial_mv_pred_flag);
  if (t == 0 || t == 1) {
    add("num_ref_idx_active_override_flag", h.num_ref_idx_active_override_flag);
    if (h.num_ref_idx_active_override_flag) {
      add("num_ref_idx_l0_active_minus1", c->num_ref_idx_active[0] - 1);
      if (t == 1) add("num_ref_idx_l1_active_minus1", c->num_ref_idx_active[1] - 1);
    }
    for (int l = 0; l < (t == 1 ? 2 : 1); ++l) {
      add("ref_pic_list_modification_flag_l" + std::to_string(l), h.modification_flag[l]);
      for (int i = 0; i < h.modification_count[l]; ++i) {
        add("modification_of_pic_nums_idc", h.modification_idc[l][i]);
        if (h.modification_idc[l][i] < 2) add("abs_diff_pic_num_minus1", h.modification_value[l][i]);
        if (h.modification_idc[l][i] == 2) add("long_term_pic_num", h.modification_value[l][i]);
      }
    }
  }
  if ((c->weighted_pred_flag && t == 0) || (c->weighted_bipred_idc == 1 && t == 1)) {
    const H264DecPredWeight& w = c->pred_weight;
    add("luma_log2_weight_denom", w.luma_log2_denom);
    add("chroma_log2_weight_denom", w.chroma_log2_denom);
    for (int l = 0; l < (t == 1 ? 2 : 1); ++l)
      for (int i = 0; i < c->num_ref_idx_active[l]; ++i) {
        std::string n = "l" + std::to_string(l) + "[" + std::to_string(i) + "]";
        // Read back by reference id: the per-id table is what units use.
        const int16_t* by_id = c->weights[l][c->ref_id_map[l][i] & 127];
        add("luma_weight_" + n.substr(0, 2) + "_flag" + n.substr(2), w.luma_flag[l][i]);
        if (w.luma_flag[l][i]) {
          add("luma_weight_" + n, by_id[0]);
          add("luma_offset_" + n, by_id[1]);
        }
        add("chroma_weight_" + n.substr(0, 2) + "_flag" + n.substr(2), w.chroma_flag[l][i]);
        if (w.chroma_flag[l][i])
          for (int j = 0; j < 2; ++j) {
            add("chroma_weight_" + n + "[" + std::to_string(j) + "]", by_id[2 + 2 * j]);
            add("chroma_offset_" + n + "[" + std::to_string(j) + "]", by_id[3 + 2 * j]);
          }
      }
  }
  if (c->nal_ref_idc) {
    if (c->nal_is_idr) {
      add("no_output_of_prior_pics_flag", h.no_output_of_prior_pics_flag);
      add("long_term_reference_flag", h.long_term_reference_flag);
    } else {
      add("adaptive_ref_pic_marking_mode_flag", h.adaptive_ref_pic_marking_mode_flag);
      if (h.adaptive_ref_pic_marking_mode_flag) {
        for (int k = 0; k < h.mmco_count; ++k) {
          uint32_t op = h.mmco[k];
          add("memory_management_control_operation", op);
          if (op == 1 || op == 3) add("difference_of_pic_nums_minus1", h.mmco_value[k][0]);
          if (op == 2) add("long_term_pic_num", h.mmco_value[k][0]);
          if (op == 3 || op == 6) add("long_term_frame_idx", h.mmco_value[k][1]);
          if (op == 4) add("max_long_term_frame_idx_plus1", h.mmco_value[k][0]);
        }
        add("memory_management_control_operation", 0);
      }
    }
  }
  if (c->entropy_coding_mode_flag && t != 2) add("cabac_init_idc", h.cabac_init_idc);
  add("slice_qp_delta", h.slice_qp_delta);
  if (c->deblocking_filter_control_present_flag) {
    add("disable_deblocking_filter_idc", h.disable_deblocking_filter_idc);
    if (h.disable_deblocking_filter_idc != 1) {
      add("slice_alpha_c0_offset_div2", h.slice_alpha_c0_offset_div2);
      add("slice_beta_offset_div2", h.slice_beta_offset_div2);
    }
  }
  return f;
}

void recordingEntry(H264DecSliceCtx* c) {
  if (!g_records) return;
  SliceRecord r{};
  r.syntax = syntaxOf(c);
  r.poc = c->current_poc;
  r.slice_type = c->slice_type;
  r.frame_num = c->frame_num;
  for (int l = 0; l < 2; ++l) {
    r.active[l] = c->num_ref_idx_active[l];
    for (int i = 0; i < c->num_ref_idx_active[l]; ++i) {
      int id = c->ref_id_map[l][i];
      if (id >= REF_ID_NONE) break;
      r.list_poc[l].push_back(h264d_ref_poc(c, id));
      r.list_frame_num[l].push_back(c->slot_picture[id & 15]->frame_num);
    }
  }
  r.first_mod_idc = c->hdr.modification_count[0] ? c->hdr.modification_idc[0][0] : 3;
  r.first_mod_value = c->hdr.modification_value[0][0];
  // Nothing is decoded: the window conceals the picture, and every slice
  // comes here (a filled picture would make the later slices go back).
  g_records->push_back(r);
}

std::vector<Fields> traceSlices(const std::string& name) {
  static const std::set<std::string> kSkip = {"forbidden_zero_bit", "nal_ref_idc", "nal_unit_type",
                                              "cabac_alignment_one_bit"};
  std::vector<Fields> out;
  for (const TraceField& t : readTrace(name)) {
    if (t.section != "Slice Header") continue;
    if (t.name == "first_mb_in_slice") out.emplace_back();
    if (out.empty() || kSkip.count(t.name)) continue;
    out.back().emplace_back(t.name, t.value);
  }
  return out;
}

std::vector<SliceRecord> recordSlices(const std::string& name) {
  std::vector<SliceRecord> records;
  g_records = &records;
  installSliceEntry(recordingEntry);
  decodeAll(stream(name), 0);
  g_records = nullptr;
  return records;
}

const char* kHeaderStreams[] = {"base",   "cavlc",   "pframes", "bpyramid",     "ref8", "weightp",
                                "weightb", "slices4", "opengop", "intrarefresh", "long"};

}  // namespace

TEST(H264Header, EverySliceHeaderFieldAgreesWithTheTrace) {
  for (const char* name : kHeaderStreams) {
    SCOPED_TRACE(name);
    std::vector<SliceRecord> records = recordSlices(name);
    std::vector<Fields> want = traceSlices(name);
    ASSERT_GE(want.size(), 3u);
    ASSERT_EQ(records.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(records[i].syntax, want[i]);
    }
  }
}

TEST(H264Header, ListsAndOrderCountsFollowTheReferences) {
  // x264 codes frames with POC type 0: the low bits are the sent lsb; list 0
  // of P slices runs back in decoding order, B lists split around the
  // picture; a first modification names the picture it moves to index 0.
  for (const char* name : kHeaderStreams) {
    SCOPED_TRACE(name);
    std::vector<SliceRecord> records = recordSlices(name);
    ASSERT_FALSE(records.empty());
    int64_t max_lsb = 0, max_frame_num = 0;
    for (const TraceField& t : readTrace(name)) {
      if (t.name == "log2_max_pic_order_cnt_lsb_minus4") max_lsb = int64_t{1} << (t.value + 4);
      if (t.name == "log2_max_frame_num_minus4") max_frame_num = int64_t{1} << (t.value + 4);
    }
    for (size_t i = 0; i < records.size(); ++i) {
      SCOPED_TRACE(i);
      const SliceRecord& r = records[i];
      int64_t lsb = 0;
      for (const auto& [n, v] : r.syntax)
        if (n == "pic_order_cnt_lsb") lsb = v;
      if (max_lsb > 0)
        EXPECT_EQ(((r.poc % max_lsb) + max_lsb) % max_lsb, lsb);
      else  // type 2 without B frames: twice the frame number since the IDR
        EXPECT_EQ(r.poc, 2 * r.frame_num);
      if (r.slice_type == 2) continue;
      ASSERT_EQ(static_cast<int>(r.list_poc[0].size()), r.active[0]);  // x264 never asks for more than it has
      if (r.first_mod_idc == 0) {
        int64_t want = ((r.frame_num - int64_t{r.first_mod_value} - 1) % max_frame_num + max_frame_num) % max_frame_num;
        EXPECT_EQ(r.list_frame_num[0][0], want);
      } else if (r.first_mod_idc == 3 && r.slice_type == 0) {
        for (size_t k = 1; k < r.list_frame_num[0].size(); ++k) EXPECT_LT(r.list_frame_num[0][k], r.list_frame_num[0][k - 1]);
      }
      if (r.slice_type == 1 && r.first_mod_idc == 3) {
        ASSERT_EQ(static_cast<int>(r.list_poc[1].size()), r.active[1]);
        EXPECT_LT(r.list_poc[0][0], r.poc);
        EXPECT_GT(r.list_poc[1][0], r.poc);
        for (size_t k = 1; k < r.list_poc[0].size(); ++k)
          if (r.list_poc[0][k] < r.poc) {
            EXPECT_LT(r.list_poc[0][k], r.list_poc[0][k - 1]);
          }
      }
    }
  }
}

namespace {

std::vector<int> indices(const std::vector<OutputPicture>& pics) {
  std::vector<int> out;
  for (const OutputPicture& p : pics) out.push_back(p.index);
  return out;
}

// The stream from its index-th access unit on.
std::vector<uint8_t> tail(const std::vector<uint8_t>& s, size_t index) {
  std::vector<uint8_t> out;
  std::vector<std::vector<uint8_t>> units = accessUnits(s);
  for (size_t i = index; i < units.size(); ++i) out.insert(out.end(), units[i].begin(), units[i].end());
  return out;
}

bool hasIdr(const std::vector<uint8_t>& au) {
  for (size_t i = 0; i + 3 < au.size(); ++i)
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1 && (au[i + 3] & 31) == 5) return true;
  return false;
}

}  // namespace

TEST(H264Order, OutputOrderIsFfprobesOrder) {
  installSliceEntry(fillingSliceEntry);
  for (const char* name : {"base", "pframes", "bpyramid", "ref8", "weightb", "slices4", "opengop", "long"}) {
    SCOPED_TRACE(name);
    std::vector<int> want = probeOutputOrder(name);
    ASSERT_GE(want.size(), 3u);
    EXPECT_EQ(indices(decodeAll(stream(name), 0)), want);
    EXPECT_EQ(indices(decodeAll(stream(name), 4)), want);
  }
}

TEST(H264Order, KeptOutputStaysValidAcrossTheNextCall) {
  installSliceEntry(fillingSliceEntry);
  std::vector<std::vector<uint8_t>> units = accessUnits(stream("bpyramid"));
  H264Decoder dec{};
  ASSERT_EQ(h264d_open(&dec, 0, &ScreenH264_allocator, 0, nullptr, nullptr), H264D_OK);
  H264DecOutputFormat f{};
  auto hash = [&](const H264DecOutPicture& p) {
    h264d_get_output_format(&dec, &f);
    uint64_t h = 0;
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x) h = h * 31 + p.luma[ptrdiff_t(y) * f.pitch + x];
    return h;
  };
  H264DecOutPicture last{};
  uint64_t last_hash = 0;
  int checked = 0;
  for (size_t i = 0; i <= units.size(); ++i) {
    H264DecOutPicture pic{};
    int32_t rc = i < units.size() ? h264d_decode(&dec, units[i].data(), static_cast<uint32_t>(units[i].size()), nullptr,
                                                 &pic, nullptr, nullptr,
                                                 H264D_DECODE_WHOLE_AU | H264D_DECODE_KEEP_OUTPUT)
                                  : h264d_decode(&dec, nullptr, 0, nullptr, &pic, nullptr, nullptr,
                                                 H264D_DECODE_AU_END | H264D_DECODE_KEEP_OUTPUT);
    if (last.luma) {
      EXPECT_EQ(hash(last), last_hash) << i;  // the previous output is still whole
      ++checked;
    }
    if (rc == H264D_OK && pic.luma) {
      last = pic;
      last_hash = hash(pic);
    }
  }
  EXPECT_GT(checked, 20);
  h264d_close(&dec);
}

TEST(H264Order, StreamStartedMidWay) {
  std::vector<uint8_t> s = stream("bpyramid");
  std::vector<std::vector<uint8_t>> units = accessUnits(s);
  size_t idr = 0;
  for (size_t i = 1; i < units.size() && !idr; ++i)
    if (hasIdr(units[i])) idr = i;
  ASSERT_GT(idr, 0u);
  // From the second IDR: the same order as ffprobe gives for the cut stream.
  std::vector<uint8_t> cut = tail(s, idr);
  std::filesystem::path path = streamPath("bpyramid_cut.264");
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(cut.data()), std::streamsize(cut.size()));
  }
  int status = 0;
  std::string probe = runProgram("ffprobe -v error -show_entries frame=coded_picture_number -of csv=p=0 " + path.string(), &status);
  ASSERT_EQ(status, 0);
  std::vector<int> want;
  std::istringstream in(probe);
  for (std::string l; std::getline(in, l);) {
    while (!l.empty() && (l.back() == ',' || std::isspace(static_cast<unsigned char>(l.back())))) l.pop_back();
    if (!l.empty()) want.push_back(std::stoi(l));
  }
  EXPECT_EQ(indices(decodeAll(cut, 0)), want);

  // Four access units before that IDR (P and B pictures): nothing before the
  // IDR comes out, all after it does.
  std::vector<int> from_p = indices(decodeAll(tail(s, idr - 4), 0));
  ASSERT_EQ(from_p.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(from_p[i], want[i] + 4);
}

TEST(H264Order, RotatedStreamOfTheSameArea) {
  // 160x96 then 96x160: the same plane area, other macroblock rows; the pool
  // must not hand the second stream pictures made for the first.
  installSliceEntry(fillingSliceEntry);
  std::vector<uint8_t> both = stream("base");
  std::vector<uint8_t> rotated = stream("rotated");
  both.insert(both.end(), rotated.begin(), rotated.end());
  // Pictures of the first size still waiting when the second begins are
  // dropped with the pool (their planes no longer match the output format);
  // every picture of the second comes out.
  const int first_units = static_cast<int>(accessUnits(stream("base")).size());
  std::vector<int> want;
  for (int k : probeOutputOrder("rotated")) want.push_back(first_units + k);
  for (int cpus : {0, 3}) {
    SCOPED_TRACE(cpus);
    std::vector<int> got = indices(decodeAll(both, cpus));
    ASSERT_GE(got.size(), want.size());
    EXPECT_EQ(std::vector<int>(got.end() - long(want.size()), got.end()), want);
  }
}

TEST(H264Workers, OneTwoAndEightWorkersGiveTheSamePictures) {
  installSliceEntry(fillingSliceEntry);
  for (const char* name : {"bpyramid", "ref8", "slices4", "long"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> s = stream(name);
    std::vector<OutputPicture> single = decodeAll(s, 0);
    ASSERT_EQ(single.size(), probeOutputOrder(name).size());
    std::set<uint64_t> distinct;
    for (const OutputPicture& p : single) distinct.insert(p.hash);
    EXPECT_GT(distinct.size(), single.size() / 2);  // the entry really fills pictures
    for (int cpus : {1, 2, 8}) {
      SCOPED_TRACE(cpus);
      std::vector<OutputPicture> multi = decodeAll(s, cpus);
      ASSERT_EQ(multi.size(), single.size());
      for (size_t i = 0; i < single.size(); ++i) {
        EXPECT_EQ(multi[i].index, single[i].index);
        EXPECT_EQ(multi[i].hash, single[i].hash);
      }
    }
  }
}

TEST(H264Workers, CpuCountMapsToWorkersAndContexts) {
  struct Case {
    int cpus;
    int workers;
    int contexts;
  };
  for (const Case& c : {Case{1, 0, 1}, Case{4, 4, 9}, Case{24, 16, 33}, Case{64, 16, 33}}) {
    SCOPED_TRACE(c.cpus);
    h264d_set_cpu_count(c.cpus);
    H264Decoder dec{};
    ASSERT_EQ(h264d_open(&dec, CPU_FEATURE_THREADS, &ScreenH264_allocator, 0, nullptr, nullptr), H264D_OK);
    EXPECT_EQ(dec.worker_count, c.workers);
    EXPECT_EQ(dec.context_count, c.contexts);
    EXPECT_EQ(dec.mutex != nullptr, c.workers > 0);
    h264d_close(&dec);
  }
  h264d_set_cpu_count(0);
  EXPECT_EQ(h264d_cpu_mask(0), 0u);
  EXPECT_EQ(h264d_cpu_mask(31), 0x7FFFFFFFu);
  EXPECT_EQ(h264d_cpu_mask(32), 0xFFFFFFFFu);
  EXPECT_EQ(h264d_cpu_mask(1000), 0xFFFFFFFFu);
}

namespace {

std::atomic<int> g_blocked{0};

// Waits for rows of its own picture, which nobody publishes: only close
// can end the wait (a corrupt stream could leave a worker just so).
void stuckEntry(H264DecSliceCtx* ctx) {
  g_blocked.fetch_add(1);
  h264d_progress_wait(ctx->dec, h264d_progress_word(ctx->picture, 0), 0);
}

}  // namespace

TEST(H264Workers, CloseWithQueuedAndBlockedWorkReturnsPromptly) {
  installSliceEntry(stuckEntry);
  h264d_set_cpu_count(2);
  H264Decoder dec{};
  ASSERT_EQ(h264d_open(&dec, CPU_FEATURE_THREADS, &ScreenH264_allocator, 0, nullptr, nullptr), H264D_OK);
  ASSERT_EQ(dec.worker_count, 2);
  std::vector<std::vector<uint8_t>> units = accessUnits(stream("long"));
  // Both workers block; the rest of the five contexts stay queued.
  for (size_t i = 0; i < 5; ++i)
    EXPECT_EQ(h264d_decode(&dec, units[i].data(), static_cast<uint32_t>(units[i].size()), nullptr, nullptr, nullptr,
                           nullptr, H264D_DECODE_WHOLE_AU),
              H264D_OK);
  for (int i = 0; i < 2000 && g_blocked.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(g_blocked.load(), 2);
  auto start = std::chrono::steady_clock::now();
  h264d_close(&dec);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(g_blocked.load(), 2);  // queued pictures were returned undecoded
  h264d_set_cpu_count(0);
}

namespace {

std::atomic<bool> g_count_gate{false};

// Returns once the test opens the gate.
void countGatedEntry(H264DecSliceCtx*) { g_count_gate.wait(false); }

}  // namespace

// Access units queued or on a worker count; pictures done and not yet
// output (held for display order) do not.
TEST(H264Workers, FramesDecodingCountsOnlyUnfinishedAccessUnits) {
  installSliceEntry(countGatedEntry);
  std::vector<std::vector<uint8_t>> units = accessUnits(stream("long"));
  for (int cpus : {0, 2}) {
    SCOPED_TRACE(cpus);
    g_count_gate = cpus == 0;
    h264d_set_cpu_count(cpus);
    H264Decoder dec{};
    ASSERT_EQ(h264d_open(&dec, cpus ? uint32_t(CPU_FEATURE_THREADS) : 0u, &ScreenH264_allocator, 0, nullptr, nullptr), H264D_OK);
    EXPECT_EQ(h264d_frames_decoding(&dec), 0);
    // Two on the workers, three queued: every context is out.
    for (size_t i = 0; i < 5; ++i)
      EXPECT_EQ(h264d_decode(&dec, units[i].data(), static_cast<uint32_t>(units[i].size()), nullptr, nullptr, nullptr,
                             nullptr, H264D_DECODE_WHOLE_AU),
                H264D_OK);
    EXPECT_EQ(h264d_frames_decoding(&dec), cpus ? 5 : 0);
    g_count_gate = true;
    g_count_gate.notify_all();
    for (int i = 0; i < 2000 && h264d_frames_decoding(&dec) > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(h264d_frames_decoding(&dec), 0);
    // All five are done and still held: the drain gives each.
    int out = 0;
    for (H264DecOutPicture pic{}; h264d_decode(&dec, nullptr, 0, nullptr, &pic, nullptr, nullptr,
                                               H264D_DECODE_AU_END) == H264D_OK && pic.luma;)
      ++out;
    EXPECT_EQ(out, 5);
    h264d_close(&dec);
  }
  h264d_set_cpu_count(0);
}

namespace {

// Counts every allocation; frees are forwarded.
struct CountingAlloc : H264DecAllocator {
  std::atomic<long> calls{0};
  CountingAlloc() {
    alloc = [](H264DecAllocator* self, size_t n) -> void* {
      static_cast<CountingAlloc*>(self)->calls.fetch_add(1);
      return std::malloc(n);
    };
    free = [](H264DecAllocator*, void* p) { std::free(p); };
    realloc = [](H264DecAllocator* self, void* p, size_t n) -> void* {
      static_cast<CountingAlloc*>(self)->calls.fetch_add(1);
      return std::realloc(p, n);
    };
  }
};

}  // namespace

TEST(H264Alloc, NoAllocationPerFrameAfterWarmUp) {
  installSliceEntry(fillingSliceEntry);
  std::vector<std::vector<uint8_t>> units = accessUnits(stream("long"));
  ASSERT_GT(units.size(), 60u);
  for (int cpus : {0, 4}) {
    SCOPED_TRACE(cpus);
    h264d_set_cpu_count(cpus);
    CountingAlloc a;
    H264Decoder dec{};
    ASSERT_EQ(h264d_open(&dec, cpus ? uint32_t{CPU_FEATURE_THREADS} : 0u, &a, 0, nullptr, nullptr), H264D_OK);
    long after_warm_up = 0;
    int outputs = 0;
    for (size_t i = 0; i < units.size(); ++i) {
      if (i == 20) after_warm_up = a.calls.load();
      H264DecOutPicture pic{};
      // As the session glue calls it: one coded frame per call.
      int32_t rc = h264d_decode(&dec, units[i].data(), static_cast<uint32_t>(units[i].size()), nullptr, &pic, nullptr,
                                nullptr, H264D_DECODE_AU_END);
      outputs += rc == H264D_OK && pic.luma;
    }
    EXPECT_EQ(a.calls.load(), after_warm_up);
    EXPECT_GT(outputs, 60);
    h264d_close(&dec);
  }
  h264d_set_cpu_count(0);
}

namespace {

std::vector<uint8_t> ppsUnitFor(uint64_t pps_id, uint64_t sps_id) {
  BitWriter w;
  w.ue(pps_id);
  w.ue(sps_id);
  w.bit(false);  // CAVLC
  w.bit(false);  // bottom_field_pic_order_in_frame_present_flag
  w.ue(0);       // one slice group
  w.ue(0), w.ue(0);
  w.bit(false), w.bits(0, 2);
  w.se(0), w.se(0), w.se(0);
  w.bit(false);  // no deblocking control
  w.bit(false), w.bit(false);
  w.trailing();
  return annexB(0x68, w.bytes());
}

// An IDR I slice for an SPS with 4-bit frame_num and 6-bit order-count lsb.
std::vector<uint8_t> idrSlice(uint64_t first_mb, uint64_t pps_id, int field = -1) {
  BitWriter w;
  w.ue(first_mb);
  w.ue(7);
  w.ue(pps_id);
  w.bits(0, 4);  // frame_num
  if (field >= 0) {
    w.bit(true);  // field_pic_flag
    w.bit(field == 1);
  }
  w.ue(0);       // idr_pic_id
  w.bits(0, 6);  // pic_order_cnt_lsb
  w.bit(false), w.bit(false);
  w.se(0);
  w.trailing();
  return annexB(0x65, w.bytes());
}

SpsFields smallSps(uint64_t id, bool frames = true) {
  SpsFields f;
  f.sps_id = id;
  f.log2_max_frame_num_minus4 = 0;
  f.log2_max_poc_lsb_minus4 = 2;
  f.width_mbs_minus1 = 9;
  f.height_map_units_minus1 = frames ? 5 : 2;
  f.frame_mbs_only = frames;
  return f;
}

std::atomic<int> g_slices{0};
void countingEntry(H264DecSliceCtx*) { g_slices.fetch_add(1); }

template <typename... Units>
std::vector<uint8_t> join(const Units&... units) {
  std::vector<uint8_t> out;
  (out.insert(out.end(), units.begin(), units.end()), ...);
  return out;
}

int32_t decodeWhole(H264Decoder* dec, const std::vector<uint8_t>& au) {
  return h264d_decode(dec, au.data(), static_cast<uint32_t>(au.size()), nullptr, nullptr, nullptr, nullptr,
                      H264D_DECODE_WHOLE_AU);
}

}  // namespace

TEST(H264Header, FirstMacroblockIsCheckedAgainstThePicture) {
  installSliceEntry(countingEntry);
  struct Case {
    bool frames;
    uint64_t first_mb;
    int field;
    int32_t rc;
  };
  const Case cases[] = {
      {true, 59, -1, H264D_OK},          {true, 60, -1, H264D_ERR_DATA},
      {true, 0xFFFFFFFEull, -1, H264D_ERR_DATA}, {false, 29, 0, H264D_OK},
      {false, 30, 0, H264D_ERR_DATA},    {false, 30, 1, H264D_ERR_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_mb);
    H264Decoder dec{};
    ASSERT_EQ(h264d_open(&dec, 0, &ScreenH264_allocator, 0, nullptr, nullptr), H264D_OK);
    g_slices = 0;
    std::vector<uint8_t> au =
        join(annexB(0x67, spsRbsp(smallSps(0, c.frames))), ppsUnitFor(0, 0), idrSlice(c.first_mb, 0, c.field));
    EXPECT_EQ(decodeWhole(&dec, au), c.rc);
    EXPECT_EQ(g_slices.load(), c.rc == H264D_OK ? 1 : 0);
    h264d_close(&dec);
  }
}

TEST(H264Header, LaterSliceOfAnotherSequenceIsRefused) {
  installSliceEntry(countingEntry);
  SpsFields other = smallSps(1);
  other.width_mbs_minus1 = 4;  // another picture size
  for (uint64_t later_sps : {0u, 1u}) {
    SCOPED_TRACE(later_sps);
    H264Decoder dec{};
    ASSERT_EQ(h264d_open(&dec, 0, &ScreenH264_allocator, 0, nullptr, nullptr), H264D_OK);
    g_slices = 0;
    std::vector<uint8_t> au = join(annexB(0x67, spsRbsp(smallSps(0))), annexB(0x67, spsRbsp(other)), ppsUnitFor(0, 0),
                                   ppsUnitFor(1, later_sps), idrSlice(0, 0), idrSlice(30, 1));
    EXPECT_EQ(decodeWhole(&dec, au), H264D_OK);
    EXPECT_EQ(g_slices.load(), later_sps == 0 ? 2 : 1);
    h264d_close(&dec);
  }
}

namespace {

std::atomic<bool> g_gate{false};
std::atomic<int> g_seen_width{0};

// Holds its picture in flight until the test opens the gate, then reads the
// SPS it was started with.
void gatedEntry(H264DecSliceCtx* ctx) {
  g_slices.fetch_add(1);
  while (!g_gate.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  g_seen_width = ctx->sps->width_mbs;
}

}  // namespace

TEST(H264Workers, ParameterSetsResentWhileDecodingAreCopied) {
  installSliceEntry(gatedEntry);
  h264d_set_cpu_count(2);
  H264Decoder dec{};
  ASSERT_EQ(h264d_open(&dec, CPU_FEATURE_THREADS, &ScreenH264_allocator, 0, nullptr, nullptr), H264D_OK);
  g_slices = 0;
  g_gate = false;
  ASSERT_EQ(decodeWhole(&dec, join(annexB(0x67, spsRbsp(smallSps(0))), ppsUnitFor(0, 0), idrSlice(0, 0))), H264D_OK);
  for (int i = 0; i < 2000 && g_slices.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(g_slices.load(), 1);
  H264DecSps* in_flight = h264d_find_sps(&dec, 0);
  SpsFields wider = smallSps(0);
  wider.width_mbs_minus1 = 19;
  ASSERT_EQ(decodeWhole(&dec, join(annexB(0x67, spsRbsp(wider)), ppsUnitFor(0, 0))), H264D_OK);
  H264DecSps* now = h264d_find_sps(&dec, 0);
  EXPECT_NE(now, in_flight);  // a new record; the worker's stays as it was
  EXPECT_EQ(now->width_mbs, 20);
  g_gate = true;
  h264d_close(&dec);
  EXPECT_EQ(g_seen_width.load(), 10);
  h264d_set_cpu_count(0);
}
