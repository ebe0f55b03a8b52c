// Slice headers against ffmpeg's header trace, output order against
// ffprobe, worker counts, allocation after warm-up, and the order-count and
// marking rules on hand-made state.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "h264/control/control.h"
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
  g_records->push_back(r);
  fillingSliceEntry(c);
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

const char* kHeaderStreams[] = {"base",   "cavlc",   "pframes", "bpyramid",     "ref8", "weightp",
                                "weightb", "slices4", "opengop", "intrarefresh", "long"};

}  // namespace

TEST(H264Header, EverySliceHeaderFieldAgreesWithTheTrace) {
  for (const char* name : kHeaderStreams) {
    SCOPED_TRACE(name);
    std::vector<SliceRecord> records;
    g_records = &records;
    installSliceEntry(recordingEntry);
    decodeAll(stream(name), 0);
    g_records = nullptr;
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
    std::vector<SliceRecord> records;
    g_records = &records;
    installSliceEntry(recordingEntry);
    decodeAll(stream(name), 0);
    g_records = nullptr;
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
          if (r.list_poc[0][k] < r.poc) EXPECT_LT(r.list_poc[0][k], r.list_poc[0][k - 1]);
      }
    }
  }
}
