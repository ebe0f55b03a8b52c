// Order counts, marking and list rules on hand-made decoder state: the
// cases x264 streams never send.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "h264/control/control.h"
#include "h264_test_support.h"

using namespace h264test;

namespace {

// Runs the decoder's order-count, marking and list functions directly on state built by hand.
// SetUp opens a decoder, takes its first free slice context and points that at a small hand-filled
// sps. picture() makes frames, shortRefs() turns them into references by way of the real sliding
// window, and marking() feeds commands written bit by bit through the parser. The tests work on
// the shared dec, ctx, sps and bits, so a test that runs several cases has to put back the fields
// its cases change.
class H264OrderRules : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(h264d_open(&dec, 0, &ScreenH264_allocator, 0, nullptr, nullptr), H264D_OK);
    ctx = dec.free_contexts;
    std::memset(&sps, 0, sizeof(sps));
    sps.width_mbs = 2;
    sps.height_mbs = 2;
    // 32 samples of picture plus 64 of margin give a stride of 96; with the same margin in height
    // a plane holds 96 * 96 = 9216 samples.
    sps.stride = 16 * 2 + 64;
    sps.plane_samples = sps.stride * (16 * 2 + 64);
    sps.chroma_format_idc = 1;
    sps.log2_max_frame_num = 4;
    sps.log2_max_poc_lsb = 4;
    sps.num_ref_frames = 4;
    sps.frame_mbs_only_flag = 1;
    dec.pool_plane_samples = sps.plane_samples;
    dec.pool_width_mbs = sps.width_mbs;
    dec.pool_height_mbs = sps.height_mbs;
    // Zeroed sets are valid empty ones: count 0 and every entry null.
    dec.short_refs = static_cast<H264DecRefSet*>(std::calloc(1, sizeof(H264DecRefSet)));
    dec.long_refs = static_cast<H264DecRefSet*>(std::calloc(1, sizeof(H264DecRefSet)));
    ctx->sps = &sps;
  }
  void TearDown() override {
    // sps is a member of the fixture, not decoder memory, so the context lets go of it before the
    // decoder is closed.
    ctx->sps = nullptr;
    h264d_close(&dec);  // frees the sets and every picture
  }
  // The caller owns the one reference set here and gives it back with h264d_picture_drop; sets
  // that keep the picture hold their own.
  H264DecPicture* picture(int32_t frame_num, int32_t poc) {
    H264DecPicture* p = h264d_alloc_picture(&dec, &sps);
    p->ref_count = 1;
    p->frame_num = frame_num;
    p->fields = 3;
    p->poc = p->top_poc = p->bottom_poc = poc;
    p->output_key = poc;
    return p;
  }
  // Short-term references with these frame numbers, the last one newest.
  void shortRefs(std::initializer_list<int32_t> frame_nums) {
    for (int32_t fn : frame_nums) {
      H264DecPicture* p = picture(fn, 2 * fn);
      ctx->picture = p;
      // The marking syntax of an IDR picture has other flags, so the single bit written below is
      // only right for a non-IDR one.
      ctx->nal_is_idr = 0;
      BitWriter w;
      w.bit(false);  // sliding window
      w.trailing();
      marking(w, p);
      h264d_picture_drop(&dec, p);
    }
  }
  void marking(const BitWriter& w, H264DecPicture* cur) {
    // The bit reader keeps pointers into these bytes, so they live in the fixture and outlast this
    // call.
    bits = w.bytes();
    h264d_bs_start(&ctx->bs, bits.data(), bits.data() + bits.size());
    ctx->picture = cur;
    ctx->frame_num = cur->frame_num;
    ctx->current_poc = cur->poc;
    // A failed ASSERT leaves only this helper; the calling test runs on.
    ASSERT_EQ(h264d_ref_pic_marking(ctx, &dec, &sps), 1);
  }
  std::vector<int32_t> shortFrameNums() {
    std::vector<int32_t> out;
    for (int i = 0; i < dec.short_refs->count; ++i) out.push_back(dec.short_refs->pics[i]->frame_num);
    return out;
  }
  std::vector<int32_t> longFrameNums() {
    std::vector<int32_t> out;
    for (H264DecPicture* p : dec.long_refs->pics) out.push_back(p ? p->frame_num : -1);
    return out;
  }
  H264Decoder dec{};
  H264DecSliceCtx* ctx = nullptr;
  H264DecSps sps;
  std::vector<uint8_t> bits;
};

TEST_F(H264OrderRules, PictureOrderCountTypes) {
  struct Case {
    const char* what;
    std::function<void(H264DecSps&, H264Decoder&, H264DecSliceCtx&)> setup;
    // a and b are the slice header's order count values: lsb and delta bottom for type 0, delta[0]
    // and delta[1] for type 1.
    int32_t frame_num, a, b;
    int32_t top, bottom;
  };
  // Type 0 works with 4 lsb bits, so a jump of 8 or more counts as a wrap: from 14 to 1 gives 16 +
  // 1 = 17, from 1 with msb 16 to 14 gives 0 + 14 = 14.
  const Case cases[] = {
      {"type 0: lsb 14 -> 1 raises msb by 16", [](H264DecSps&, H264Decoder& d, H264DecSliceCtx&) { d.prev_poc_lsb = 14; },
       1, 1, 0, 17, 17},
      {"type 0: lsb 1 -> 14 lowers msb by 16",
       [](H264DecSps&, H264Decoder& d, H264DecSliceCtx&) { d.prev_poc_lsb = 1, d.prev_poc_msb = 16; }, 1, 14, 0, 14, 14},
      {"type 0: delta bottom", [](H264DecSps&, H264Decoder&, H264DecSliceCtx&) {}, 1, 4, -1, 4, 3},
      {"type 1: delta[1] 2, no top-bottom offset",
       [](H264DecSps& s, H264Decoder&, H264DecSliceCtx&) { s.pic_order_cnt_type = 1; }, 0, 0, 2, 0, 2},
      {"type 1: cycle {2, 3}, frame 3",
       [](H264DecSps& s, H264Decoder&, H264DecSliceCtx&) {
         // The sums are running totals, the last one a whole cycle. Frame 3 lies one full cycle
         // and one step in: 5 + 2 = 7.
         s.pic_order_cnt_type = 1, s.poc_cycle_length = 2, s.poc_cycle_sums[1] = 2, s.poc_cycle_sums[2] = 5;
       },
       3, 0, 0, 7, 7},
      {"type 1: non-reference", [](H264DecSps& s, H264Decoder&, H264DecSliceCtx& c) {
         // A non-reference picture counts from one frame earlier: frame 2 ends the first cycle at
         // 5, and the offset of -1 makes it 4.
         s.pic_order_cnt_type = 1, s.poc_cycle_length = 2, s.poc_cycle_sums[1] = 2, s.poc_cycle_sums[2] = 5;
         s.offset_for_non_ref_pic = -1, c.nal_ref_idc = 0;
       }, 3, 0, 0, 4, 4},
      {"type 2: non-reference frame 3", [](H264DecSps& s, H264Decoder&, H264DecSliceCtx& c) {
         // Type 2 doubles the frame number and takes one off for a non-reference picture: 2 * 3 -
         // 1 = 5.
         s.pic_order_cnt_type = 2, c.nal_ref_idc = 0;
       }, 3, 0, 0, 5, 5},
      {"type 2: frame_num wraps", [](H264DecSps& s, H264Decoder& d, H264DecSliceCtx&) {
         // Going from 15 to 0 adds 16 to the frame number offset: 2 * (16 + 0) = 32.
         s.pic_order_cnt_type = 2, d.prev_frame_num = 15;
       }, 0, 0, 0, 32, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case changes its own copy of the parameter set, and the decoder fields are cleared, so
    // no case sees another's setup.
    H264DecSps s = sps;
    dec.prev_poc_lsb = dec.prev_poc_msb = dec.prev_frame_num = dec.frame_num_offset = 0;
    ctx->nal_ref_idc = 1;
    ctx->nal_is_idr = 0;
    ctx->structure = 0;
    c.setup(s, dec, *ctx);
    H264DecPicture* p = picture(c.frame_num, H264D_POC_UNSET);
    p->top_poc = p->bottom_poc = H264D_POC_UNSET;
    h264d_compute_poc(ctx, &dec, &s, c.frame_num, c.a, c.b, p);
    EXPECT_EQ(p->top_poc, c.top);
    EXPECT_EQ(p->bottom_poc, c.bottom);
    EXPECT_EQ(ctx->current_poc, std::min(c.top, c.bottom));
    h264d_picture_drop(&dec, p);
  }
}

TEST_F(H264OrderRules, FrameNumGapLeavesOne) {
  sps.gaps_in_frame_num_allowed = 1;
  shortRefs({0, 1, 2, 3});
  ASSERT_EQ(dec.short_refs->count, 4);
  // After frame 3 the next number would be 4, so 7 opens a gap. Handling it happens inside
  // h264d_compute_poc, before the picture itself is marked.
  dec.prev_frame_num = 3;
  ctx->nal_ref_idc = 1;
  H264DecPicture* p = picture(7, 0);  // 4, 5 and 6 missing
  h264d_compute_poc(ctx, &dec, &sps, 7, 0, 0, p);
  EXPECT_EQ(shortFrameNums(), (std::vector<int32_t>{3}));
  h264d_picture_drop(&dec, p);
}

TEST_F(H264OrderRules, Marking) {
  struct Op {
    // v0 is written for operations 1 to 4 and v1, the long-term index, for 3 and 6. For 1 and 3,
    // v0 is the distance back from the current frame minus one: with frame 4 current, 0 names
    // frame 3 and 2 names frame 1.
    uint32_t op, v0, v1;
  };
  struct Case {
    const char* what;
    std::vector<Op> ops;
    std::vector<int32_t> shorts;  // newest first, after marking
    int long_index;               // -1: none
    int32_t long_frame_num;
  };
  // References 0..3, the current picture is frame 4.
  const Case cases[] = {
      {"no operation: sliding window drops the oldest", {}, {4, 3, 2, 1}, -1, 0},
      {"1: frame 3 unused", {{1, 0, 0}}, {4, 2, 1, 0}, -1, 0},
      {"1: frame 1 unused", {{1, 2, 0}}, {4, 3, 2, 0}, -1, 0},
      {"3: frame 2 to long-term 5, then the window", {{3, 1, 5}}, {4, 3, 1}, 5, 2},
      {"6: the current picture to long-term 3", {{6, 0, 3}}, {3, 2, 1, 0}, 3, 4},
      {"1 missing picture: nothing", {{1, 9, 0}}, {4, 3, 2, 1}, -1, 0},
      {"3 index above 15: dropped", {{3, 0, 16}}, {4, 2, 1, 0}, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // References left by the case before would otherwise count towards the window and hold slots.
    h264d_empty_ref_sets(&dec);
    shortRefs({0, 1, 2, 3});
    H264DecPicture* cur = picture(4, 8);
    BitWriter w;
    // This flag chooses between the sliding window (0) and a list of operations (1); only such a
    // list is closed by operation 0 below.
    w.bit(!c.ops.empty());
    for (const Op& o : c.ops) {
      w.ue(o.op);
      if (o.op == 1 || o.op == 3 || o.op == 2 || o.op == 4) w.ue(o.v0);
      if (o.op == 3 || o.op == 6) w.ue(o.v1);
    }
    if (!c.ops.empty()) w.ue(0);
    w.trailing();
    marking(w, cur);
    EXPECT_EQ(shortFrameNums(), c.shorts);
    for (int i = 0; i < 16; ++i) {
      H264DecPicture* l = dec.long_refs->pics[i];
      if (i == c.long_index) {
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->frame_num, c.long_frame_num);
      } else {
        EXPECT_EQ(l, nullptr) << i;
      }
    }
    // Every reference holds its own slot.
    uint32_t slots = 0;
    for (int i = 0; i < dec.short_refs->count; ++i) slots |= 1u << dec.short_refs->pics[i]->slot_id;
    for (H264DecPicture* l : dec.long_refs->pics)
      if (l) slots |= 1u << l->slot_id;
    // Two references sharing a slot would set one bit between them and leave fewer bits than
    // references.
    EXPECT_EQ(__builtin_popcount(slots), dec.short_refs->count + dec.long_refs->count);
    h264d_picture_drop(&dec, cur);
  }
}

TEST_F(H264OrderRules, MarkingLongTermAndReset) {
  shortRefs({0, 1});
  // 2 then 4 on long-term entries of a field picture: 20 names entry 10.
  H264DecPicture* cur = picture(2, 4);
  {
    BitWriter w;
    w.bit(true);
    // The current frame is 2, so a coded distance of 0 means 2 - 1 = frame 1.
    w.ue(3), w.ue(0), w.ue(10);  // frame 1 -> long-term 10
    w.ue(0);
    w.trailing();
    marking(w, cur);
  }
  ASSERT_NE(dec.long_refs->pics[10], nullptr);
  ctx->structure = 1;
  H264DecPicture* field = picture(3, 6);
  {
    BitWriter w;
    w.bit(true);
    w.ue(2), w.ue(20);  // long_term_pic_num 20 of a field: entry 10
    w.ue(0);
    w.trailing();
    marking(w, field);
  }
  EXPECT_EQ(dec.long_refs->pics[10], nullptr);
  EXPECT_EQ(dec.long_refs->count, 0);
  ctx->structure = 0;
  // 5 on a frame with counts 8 and 9: 0 and 1, frame_num 0, all others gone.
  H264DecPicture* five = picture(4, 8);
  // The reset subtracts the smaller count, 8, from both: 8 becomes 0 and 9 becomes 1.
  five->bottom_poc = 9;
  dec.last_output_key = 5;
  // The waiting list needs a reference of its own, because the loop at the end drops the test's.
  dec.waiting[dec.waiting_count++] = cur;
  ++cur->ref_count;
  int32_t waiting_key = cur->output_key;
  {
    BitWriter w;
    w.bit(true);
    w.ue(5);
    w.ue(0);
    w.trailing();
    marking(w, five);
  }
  EXPECT_EQ(five->top_poc, 0);
  EXPECT_EQ(five->bottom_poc, 1);
  EXPECT_EQ(five->frame_num, 0);
  EXPECT_EQ(dec.short_refs->count, 1);  // only the picture itself
  EXPECT_EQ(dec.short_refs->pics[0], five);
  // Order counts start again at 0 after the reset, so a waiting picture's key must sink to keep it
  // ahead of the new ones.
  EXPECT_LT(cur->output_key, waiting_key);  // earlier pictures still come out first
  EXPECT_EQ(dec.last_output_key, -1);
  for (H264DecPicture* p : {cur, field, five}) h264d_picture_drop(&dec, p);
}

TEST_F(H264OrderRules, OneReferenceFrameReplacesTheLast) {
  sps.num_ref_frames = 1;
  shortRefs({0});
  int8_t slot = dec.short_refs->pics[0]->slot_id;
  shortRefs({1});
  ASSERT_EQ(dec.short_refs->count, 1);
  EXPECT_EQ(dec.short_refs->pics[0]->frame_num, 1);
  // The slot can only be the same if the old reference gave it up before the new one took its own.
  EXPECT_EQ(dec.short_refs->pics[0]->slot_id, slot);
}

TEST_F(H264OrderRules, MoreReferencesThanSlotsAreRefused) {
  // Sixteen long-term references fill every slot: a further picture is
  // not made a reference rather than sharing a slot or overrunning a set.
  sps.num_ref_frames = 16;
  // Operation 6 makes each picture long-term at index i, so none of them passes through the
  // short-term set.
  for (uint32_t i = 0; i < 16; ++i) {
    H264DecPicture* p = picture(static_cast<int32_t>(i), 0);
    BitWriter w;
    w.bit(true);
    w.ue(6), w.ue(i);
    w.ue(0);
    w.trailing();
    marking(w, p);
    h264d_picture_drop(&dec, p);
  }
  ASSERT_EQ(dec.long_refs->count, 16);
  // marking() still expects a return of 1 here: refusing the reference is not reported as an
  // error.
  shortRefs({5});
  EXPECT_EQ(dec.short_refs->count, 0);
  EXPECT_EQ(dec.long_refs->count, 16);
}

TEST_F(H264OrderRules, ListRules) {
  // Frames 0..3 with order counts 0, 2, 4, 6; the current B picture has 8.
  shortRefs({0, 1, 2, 3});
  H264DecPicture* cur = picture(4, 8);
  ctx->picture = cur;
  h264d_snapshot_refs(ctx, &dec);
  ctx->structure = 0;
  ctx->structure_index = 0;
  ctx->current_poc = 8;
  ctx->frame_num = 4;
  // Parses one hand-written modification syntax and rebuilds both lists; returns 1 when they are
  // built and 0 when the syntax is refused. Type 0 is P and 1 is B. lists_built is cleared because
  // the blocks below reuse one context.
  auto lists = [&](int type, int n0, int n1, const BitWriter& w) {
    bits = w.bytes();
    h264d_bs_start(&ctx->bs, bits.data(), bits.data() + bits.size());
    ctx->slice_type = static_cast<uint8_t>(type);
    ctx->num_ref_idx_active[0] = n0;
    ctx->num_ref_idx_active[1] = n1;
    ctx->lists_built = 0;
    ctx->direct_spatial_mv_pred_flag = 1;
    return h264d_init_ref_lists(ctx, true);
  };
  // Turns list entries into order counts; a frame's count here is twice its number, so 6 stands
  // for frame 3.
  auto pocs = [&](int list, int n) {
    std::vector<int32_t> out;
    for (int i = 0; i < n; ++i) out.push_back(h264d_ref_poc(ctx, ctx->ref_id_map[list][i]));
    return out;
  };
  cur->mb_map = nullptr;
  for (int i = 0; i < ctx->short_snapshot.count; ++i)
    if (!ctx->short_snapshot.pics[i]->mb_map)
      ctx->short_snapshot.pics[i]->mb_map = static_cast<uint8_t*>(h264d_alloc(&dec, 2 * 256));
  {
    // B with every reference before: list 1 is list 0 with its first two swapped.
    BitWriter w;
    // A B slice carries one modification flag per list, a P slice only one.
    w.bit(false), w.bit(false);
    w.trailing();
    ASSERT_EQ(lists(1, 4, 4, w), 1);
    EXPECT_EQ(pocs(0, 4), (std::vector<int32_t>{6, 4, 2, 0}));
    EXPECT_EQ(pocs(1, 4), (std::vector<int32_t>{4, 6, 2, 0}));
  }
  {
    // P: the picture at index 2 (frame 1) moved to index 0.
    BitWriter w;
    // After the flag come pairs: 0 subtracts and 1 adds the coded value plus one, starting from
    // the current frame number 4; 3 ends the list.
    w.bit(true);
    w.ue(0), w.ue(2);  // 4 - 3 = frame 1
    w.ue(3);
    w.trailing();
    ASSERT_EQ(lists(0, 4, 0, w), 1);
    EXPECT_EQ(pocs(0, 4), (std::vector<int32_t>{2, 6, 4, 0}));
  }
  {
    // The same picture twice: ids c and c + 32, each with its own weights.
    BitWriter w;
    w.bit(true);
    w.ue(0), w.ue(0);  // frame 3 at 0
    // Though skipped, this entry moves the running number to 4 and uses up index 1; that is why
    // the next one names frame 3 again and lands at index 2.
    w.ue(1), w.ue(0);  // 3 + 1 = frame 4, the current picture: skipped
    w.ue(0), w.ue(0);  // 4 - 1 = frame 3 once more, at index 2
    w.ue(3);
    w.trailing();
    ASSERT_EQ(lists(0, 4, 0, w), 1);
    uint8_t a = ctx->ref_id_map[0][0], b = ctx->ref_id_map[0][2];
    // The low five bits name the picture, and the added 32 tells its second appearance apart.
    EXPECT_EQ(a & 31, b & 31);
    EXPECT_EQ(b, a + 32);
    EXPECT_EQ(ctx->ref_rank_map[0][a], 0);
    EXPECT_EQ(ctx->ref_rank_map[0][b], 2);
    ctx->pred_weight = H264DecPredWeight{};
    // Weights arrive by list index, 10 to 13, but are stored by id. Indices 0 and 2 are the same
    // picture, so without separate ids 12 would overwrite 10.
    for (int i = 0; i < 4; ++i) ctx->pred_weight.luma[0][i][0] = static_cast<int16_t>(10 + i);
    h264d_store_weights(ctx);
    EXPECT_EQ(ctx->weights[0][a][0], 10);
    EXPECT_EQ(ctx->weights[0][b][0], 12);
  }
  {
    // More modification entries than the list holds: refused.
    BitWriter w;
    w.bit(true);
    // Three entries against two active references.
    for (int i = 0; i < 3; ++i) w.ue(0), w.ue(0);
    w.ue(3);
    w.trailing();
    EXPECT_EQ(lists(0, 2, 0, w), 0);
  }
  // The snapshot is let go before the current picture and while the decoder is still open.
  h264d_drop_snapshot(&dec, ctx);
  h264d_picture_drop(&dec, cur);
}

}  // namespace
