// The deblocking's own parts: its threshold tables against the standard's,
// the boundary strength that motion gives, and the neighbour data restored
// at a slice edge.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "h264/deblock/deblock.h"
#include "h264/dsp/dsp.h"
#include "h264_test_support.h"

using namespace h264test;

// Rows are indexed by depth (0 to 2 for 8 to 10 bits), entries by QP' plus filter offset plus 12.
// With QP' up to 63 at 10 bits and offsets from -12 to 12, that gives 0 to 87, hence 88 entries.
TEST(H264DeblockTables, MatchTables816And817AtEveryDepth) {
  auto ab = standardTable("deblock_alpha_beta.json")["values"];
  auto tc = standardTable("deblock_tc0.json")["values"];
  for (int d = 0; d < 3; ++d)
    for (int e = 0; e < 88; ++e) {
      SCOPED_TRACE(testing::Message() << "depth " << 8 + d << " entry " << e);
      // Takes off the bias of 12 and the depth's 6 QP steps per extra bit, then clamps as the
      // standard does: depth index 1, entry 0 gives -18 and so 0; depth index 2, entry 50 gives
      // 26.
      const int i = std::clamp(e - 12 - 6 * d, 0, 51);
      const int alpha = ab[i][0].get<int>() << d, beta = ab[i][1].get<int>() << d;
      const uint16_t* at = h264d_deblock_tables.at[d][e];
      // Beta is stored less one, with zero kept at zero instead of becoming -1.
      EXPECT_EQ(h264d_deblock_tables.beta[d][e], beta ? beta - 1 : 0);
      // Where alpha is zero the whole entry must be zero, the clipping values included, so the tc0
      // + 1 rule below does not apply.
      if (alpha == 0) {
        for (int k = 0; k < 4; ++k) EXPECT_EQ(at[k], 0);
        continue;
      }
      EXPECT_EQ(at[3], alpha - 1);
      // The clipping values lie in reverse: strength 3 at index 0, strength 1 at index 2, next to
      // alpha at 3. Each is scaled to the depth before the one is added, so a tc0 of 4 at 10 bits
      // is stored as 17.
      for (int bs = 1; bs <= 3; ++bs) EXPECT_EQ(at[3 - bs], (tc[i][bs - 1].get<int>() << d) + 1);
    }
  // 10 bits, QP' 63 with FilterOffsetA 12 reaches the last entry: indexA 51.
  EXPECT_EQ(h264d_deblock_tables.at[2][87][3], (255 << 2) - 1);
  // 9 bits, QP' 0 with FilterOffsetA -12: nothing is filtered.
  EXPECT_EQ(h264d_deblock_tables.at[1][0][1], 0);
}

namespace {

// A slice context with just enough set up to call the edge filters directly. The tests choose
// motion, coefficients and flags, then look only at whether any sample of the luma window changed.
struct EdgeCtx {
  std::unique_ptr<H264DecSliceCtx> ctx{new H264DecSliceCtx()};
  EdgeCtx() {
    h264d_dsp_init(&ctx->mb, 0);
    // Both pointers skip the bias of 12, so they are indexed by QP plus offset and -12 still lands
    // on entry 0. Index 36 here reads entry 48.
    ctx->deblock.at_row = h264d_deblock_tables.at[0] + 12;
    ctx->deblock.beta_row = h264d_deblock_tables.beta[0] + 12;
  }
  uint8_t* luma() { return ctx->mb.dsp8.mb_work_prev; }
  // A step between window columns 15 and 16 over all 20 lines.
  void step() {
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 32; ++x) luma()[y * 32 + x] = x < 16 ? 100 : 108;
  }
  // Redraws the step before filtering, so calls on one context don't see each other's samples;
  // motion and coefficient caches do carry over. The result says that something changed, not where
  // or by how much.
  bool filteredLeftEdge(uint32_t flags) {
    step();
    std::vector<uint8_t> before(luma(), luma() + H264D_WORK_PLANE);
    H264DeblockParams p{};
    const int qp = 36;
    std::memcpy(p.luma, ctx->deblock.at_row[qp], sizeof p.luma);
    p.luma_beta = ctx->deblock.beta_row[qp];
    h264d_deblock_edges_v02_420_8(ctx.get(), 0, flags, &p);
    return std::memcmp(before.data(), luma(), before.size()) != 0;
  }
  // Same procedure through the field variant, which must count vectors 2 apart vertically as
  // different where the frame variant needs 4.
  bool filteredLeftEdgeField(uint32_t flags) {
    step();
    std::vector<uint8_t> before(luma(), luma() + H264D_WORK_PLANE);
    H264DeblockParams p{};
    std::memcpy(p.luma, ctx->deblock.at_row[36], sizeof p.luma);
    p.luma_beta = ctx->deblock.beta_row[36];
    h264d_deblock_edges_v02_420_8_field(ctx.get(), 0, flags, &p);
    return std::memcmp(before.data(), luma(), before.size()) != 0;
  }
  // Left column (p) and first column (q) of the motion caches.
  void motion(int list, H264DecMotion p, H264DecMotion q) {
    // The caches are 8 entries wide: the current macroblock's rows start at 12, 20, 28 and 36, its
    // left neighbour's last column at 11, 19, 27 and 35. All four current columns get q, so motion
    // differs only across the left edge.
    for (int i = 0; i < 4; ++i) {
      ctx->mv_cache[list][11 + 8 * i] = p;
      for (int x = 0; x < 4; ++x) ctx->mv_cache[list][12 + x + 8 * i] = q;
    }
  }
};

H264DecMotion mv(uint32_t ref, int x, int y) { return H264DecMotion{ref, {int16_t(x), int16_t(y)}}; }

}  // namespace

TEST(H264DeblockEdges, MotionGivesStrengthOne) {
  const H264DecMotion none = mv(REF_ID_NONE, 0, 0);
  // p is the left block and q the current one, the digit being the list. A block pair stays
  // unfiltered if either pairing of its vectors matches: in the crossed case list against list is
  // 8 apart, but list 0 against list 1 is equal.
  struct Case {
    const char* what;
    int slice_type;
    bool field;
    H264DecMotion p0, p1, q0, q1;
    bool filtered;
  } cases[] = {
      {"same motion", 0, false, mv(0, 5, 5), none, mv(0, 5, 5), none, false},
      {"3 apart", 0, false, mv(0, 5, 5), none, mv(0, 8, 2), none, false},
      {"4 apart across", 0, false, mv(0, 5, 5), none, mv(0, 9, 5), none, true},
      {"4 apart down", 0, false, mv(0, 5, 5), none, mv(0, 5, 1), none, true},
      {"other picture", 0, false, mv(0, 5, 5), none, mv(1, 5, 5), none, true},
      {"a picture listed twice", 0, false, mv(2, 5, 5), none, mv(2 + 32, 5, 5), none, false},
      {"field: 2 apart down", 0, true, mv(0, 5, 5), none, mv(0, 5, 7), none, true},
      {"field: 1 apart down", 0, true, mv(0, 5, 5), none, mv(0, 5, 6), none, false},
      {"field: 3 apart across", 0, true, mv(0, 5, 5), none, mv(0, 8, 5), none, false},
      {"B: lists swapped", 1, false, mv(0, 1, 1), mv(1, 9, 9), mv(1, 9, 9), mv(0, 1, 1), false},
      {"B: one list against two", 1, false, mv(3, 0, 0), none, mv(3, 0, 0), mv(3, 0, 0), true},
      // The marker 126 is not the bottom field of slot 14 (id 30).
      {"B: unused list is not field 30", 1, true, mv(30, 0, 0), none, mv(30, 0, 0), mv(30, 0, 0), true},
      {"B: same pair, crossed vectors", 1, false, mv(4, 0, 0), mv(4, 8, 8), mv(4, 8, 8), mv(4, 0, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh context for each case keeps motion from the one before out of the caches.
    EdgeCtx e;
    e.ctx->slice_type = static_cast<uint8_t>(c.slice_type);
    e.motion(0, c.p0, c.q0);
    e.motion(1, c.p1, c.q1);
    // Flags of 0 and no coefficients set leave motion as the only thing that can give the edge a
    // strength.
    EXPECT_EQ(c.field ? e.filteredLeftEdgeField(0) : e.filteredLeftEdge(0), c.filtered);
  }
}

TEST(H264DeblockEdges, CoefficientsIntraAndTransformSize) {
  EdgeCtx e;
  e.motion(0, mv(0, 0, 0), mv(0, 0, 0));
  EXPECT_FALSE(e.filteredLeftEdge(0));
  // Index 27 is the third row of the left column; a single block with coefficients is enough to
  // change the window.
  e.ctx->nz_cache[11 + 16] = 1;  // one left block with coefficients
  EXPECT_TRUE(e.filteredLeftEdge(0));
  // Cleared again, or the intra check below would pass on the coefficients alone.
  e.ctx->nz_cache[11 + 16] = 0;
  EXPECT_TRUE(e.filteredLeftEdge(MB_FLAG_INTRA));
  // Edge 1 inside an 8x8 transform is never filtered, intra or not.
  EdgeCtx f;
  // The step now sits at column 20, four samples into the current macroblock, which is where edge
  // 1 runs.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 32; ++x) f.luma()[y * 32 + x] = x < 20 ? 100 : 108;
  std::vector<uint8_t> before(f.luma(), f.luma() + H264D_WORK_PLANE);
  H264DeblockParams p{};
  std::memcpy(p.luma, f.ctx->deblock.at_row[36], sizeof p.luma);
  p.luma_beta = f.ctx->deblock.beta_row[36];
  h264d_deblock_edges_v13_420_8(f.ctx.get(), 1, MB_FLAG_INTRA | MB_FLAG_T8X8, &p);
  EXPECT_EQ(std::memcmp(before.data(), f.luma(), before.size()), 0);
  // The call before left the window untouched, so the same snapshot still serves. Filtering now,
  // with only the transform flag gone, proves that flag held it back and not the thresholds.
  h264d_deblock_edges_v13_420_8(f.ctx.get(), 1, MB_FLAG_INTRA, &p);
  EXPECT_NE(std::memcmp(before.data(), f.luma(), before.size()), 0);
}

// The macroblock above lies in an earlier slice: its list 1 counts only when
// its own slice was a B slice, whatever slice came just before the current.
TEST(H264DeblockRestore, TopNeighbourIsSeenByItsOwnSliceType) {
  // In the first two cases prev_type contradicts above_b, so a restore that went by the previous
  // slice's type would fail them. In the third, a block above that used two lists must not look
  // equal to a P block using list 0 alone, so even list 0 is expected as unused.
  struct Case {
    const char* what;
    uint8_t cur_type, prev_type;
    bool above_b;
    H264DecMotion want0, want1;
  };
  const H264DecMotion l0 = mv(2, 4, -4), l1 = mv(5, 8, 8), none = mv(REF_ID_NONE, 0, 0);
  const Case cases[] = {
      {"P above a B slice, B slice between", 1, 1, false, l0, none},
      {"B above, B current", 1, 0, true, l0, l1},
      {"B above (bi), P current: one list, not the same", 0, 1, true, none, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EdgeCtx e;
    H264DecSliceCtx* ctx = e.ctx.get();
    const int x = 3;
    // The low byte of mb_addr is the same x that the column arrays below are filled at.
    ctx->mb_addr = 256 + x;
    ctx->slice_type = c.cur_type;
    ctx->prev_slice_type = c.prev_type;
    ctx->deblock.col_b[x] = c.above_b;
    h264d_col_mb_type(ctx)[x] = 0;
    for (int i = 0; i < 4; ++i) {
      ctx->col_motion[0][x][i] = l0;
      ctx->col_motion[1][x][i] = l1;  // stale when the slice above was P
    }
    // 7 is only a marker to be recognised in the cache after the restore.
    std::memset(ctx->col_nz[x], 7, 12);
    h264d_deblock_restore_top_420_8(ctx);
    // Entries 4 to 7 are the cache row directly above the current macroblock's first row at 12 to
    // 15.
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(ctx->nz_cache[4 + i], 7);
      EXPECT_EQ(ctx->mv_cache[0][4 + i].ref, c.want0.ref);
      EXPECT_EQ(ctx->mv_cache[0][4 + i].mv[0], c.want0.mv[0]);
      // List 1 is compared only when the current slice is B; for a P slice the test leaves its
      // contents open.
      if (c.cur_type == 1) {
        EXPECT_EQ(ctx->mv_cache[1][4 + i].ref, c.want1.ref);
        EXPECT_EQ(ctx->mv_cache[1][4 + i].mv[1], c.want1.mv[1]);
      }
    }
  }
}
