// Picture set-up, macroblock stepping, MBAFF switch, border padding, edge
// emulation and the inter drivers' row waits on a synthetic picture.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "dsp_models.h"
#include "h264/control/control.h"
#include "h264/control/threads.h"
#include "h264/dsp/dsp.h"
#include "h264/deblock/deblock.h"
#include "h264/dsp/mb.h"

namespace {

// Samples from one row of a work block to the next, shared by the lossless sums and the driver
// model.
constexpr int R = 32;

// A synthetic 8-bit picture: three equally large planes in one block, with luma inset by 32 lines
// and 32 samples. For 4:2:0 the second plane holds Cb in the left half of each line and Cr in the
// right half, so the third plane matters only for 4:4:4.
struct Pic {
  int w, h, stride, plane;
  std::vector<uint8_t> mem;
  uint8_t* buf;
  // The stride leaves 32 border samples on either side: a width of 4 macroblocks gives 16 * 4 + 64
  // = 128. The plane initializer reads stride, so stride must stay declared before plane.
  Pic(int wmbs, int hmbs) : w(wmbs), h(hmbs), stride(16 * wmbs + 64), plane(stride * (16 * hmbs + 64)) {
    mem.assign(3 * size_t(plane) + 64, 0);
    // Rounds up to a 64-byte boundary: an address ending 16 past one moves by 48, and the outer
    // modulo turns a shift of 64 into 0. The 64 spare bytes in mem pay for this, and mem must not
    // be resized afterwards because buf points into it.
    buf = mem.data() + (64 - reinterpret_cast<uintptr_t>(mem.data()) % 64) % 64;
    std::mt19937 rng(7);
    // The fixed seed gives pictures of equal size identical samples. The borders are filled as
    // well, so they hold noise rather than replicated edges until something pads them.
    for (int i = 0; i < 3 * plane; ++i) buf[i] = static_cast<uint8_t>(rng());
    for (int k = 0; k < 4; ++k) word(k) = k < 2 ? H264D_PROGRESS_NONE : H264D_PROGRESS_DONE;
  }
  // A progress word sits at the very start of a border line. The stride is a multiple of 16 and
  // buf is 64-byte aligned, which keeps the int32_t access aligned.
  int32_t& word(int line) { return *reinterpret_cast<int32_t*>(buf + line * stride); }
  // Picture coordinates; x and line may go down to -32 to reach the border.
  uint8_t& y(int x, int line) { return buf[(32 + line) * stride + 32 + x]; }
};

// A zeroed macroblock context without a slice context around it, initialized for 8-bit samples and
// given the geometry of one picture. Tests still have to run h264d_picture_setup before stepping
// or predicting.
struct Ctx {
  std::unique_ptr<H264DecMbCtx> mb{new H264DecMbCtx{}};
  h264d_dsp_table* t;
  explicit Ctx(const Pic& p) {
    h264d_dsp_init(mb.get(), 0);
    t = h264d_dsp_for_depth(mb.get(), 0);
    H264DecSps sps{};
    sps.width_mbs = p.w;
    sps.height_mbs = p.h;
    sps.stride = p.stride;
    sps.plane_samples = p.plane;
    h264d_mb_ctx_set_geometry(mb.get(), &sps);
  }
};

TEST(H264Picture, BeginSetsBasesLagAndDrivers) {
  Pic p(4, 4);
  Ctx c(p);
  H264DecMbCtx* mb = c.mb.get();
  const ptrdiff_t s = p.stride;
  struct Case {
    int deblock, structure, decode;
    ptrdiff_t y0, cb0;
    int row_span, cur_stride;
  } cases[] = {
      // 4:2:0 pictures always go through the deblocking window, filter or not.
      {0, 0, 0, 28 * s + 16, p.plane + 14 * s + 8, 48, int(s)},
      {0, 2, 3, 25 * s + 16, p.plane + 13 * s + 8, 48, int(2 * s)},                      // bottom field
      {1, 0, 1, 28 * s + 16, p.plane + 14 * s + 8, 48, int(s)},
      {2, 1, 3, 32 * s + 32 - 8 * s - 16, p.plane + 16 * s + 16 - 4 * s - 8, 48, int(2 * s)},
      {1, 0, 4, 32 * s + 32, p.plane + 16 * s + 16, int(64 + 8 * s), int(s)},            // MBAFF: in place
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.deblock << k.structure << k.decode);
    h264d_picture_setup<8>(mb, p.buf, k.deblock, 0, k.structure, k.decode, 1, 1);
    EXPECT_EQ(mb->plane_origin[0] - p.buf, k.y0);
    EXPECT_EQ(mb->plane_origin[1] - p.buf, k.cb0);
    // In 4:2:0, Cr shares its lines with Cb and starts half a stride further right.
    EXPECT_EQ(mb->plane_origin[2] - mb->plane_origin[1], s / 2);
    EXPECT_EQ(mb->row_span, k.row_span);
    EXPECT_EQ(mb->out.cur_stride, k.cur_stride);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(mb->row_progress), p.buf + (k.structure == 2 ? s : 0));
    EXPECT_EQ(mb->bottom_field, k.structure == 2 ? 2 : 0);
    EXPECT_EQ(mb->scan8x8_field, k.structure ? 64 : 0);
    const int row = k.decode == 5 ? 3 : k.decode;
    if (k.decode != 4) EXPECT_EQ(mb->mc_fn[0], h264d_inter_drivers_8[row][0][0][0]);
    else EXPECT_EQ(mb->mc_fn[0], h264d_inter_drivers_mbaff_8[0][0][0][0]);
  }
  // Structure 5 with implicit weights takes the field family, not MBAFF's.
  h264d_picture_setup<8>(mb, p.buf, 0, 2, 1, 5, 0, 1);
  // The third index is the weighting mode (2 for implicit) and the last the prediction kind, so
  // entry 3 is the driver for the second pass of a bi-predicted block.
  EXPECT_EQ(mb->mc_fn[3], h264d_inter_drivers_8[3][0][2][3]);
  EXPECT_NE(mb->mc_fn[3], h264d_inter_drivers_mbaff_8[1][0][2][3]);
  EXPECT_EQ(mb->deblock_mb, &h264d_deblock_mb_copy_420_8_field);
  // 4:4:4 goes through the window as well: all three origins a macroblock
  // left and four lines up, full chroma planes.
  h264d_picture_setup<8>(mb, p.buf, 0, 0, 0, 0, 1, 3);
  // Full-size chroma planes use the same offset as luma, each within its own plane.
  EXPECT_EQ(mb->plane_origin[0] - p.buf, 28 * s + 16);
  EXPECT_EQ(mb->plane_origin[1] - p.buf, p.plane + 28 * s + 16);
  EXPECT_EQ(mb->plane_origin[2] - p.buf, 2 * p.plane + 28 * s + 16);
  EXPECT_EQ(mb->deblock_mb, &h264d_deblock_mb_copy_444_8);
  h264d_picture_setup<8>(mb, p.buf, 1, 0, 2, 3, 1, 3);
  EXPECT_EQ(mb->deblock_mb, &h264d_deblock_mb_cross_slice_444_8_field);
}

// Checks positions only; no samples are predicted. pos_x and pos_y count quarter samples and
// include the border, so a frame macroblock advances 64 and the 32-sample border adds 128.
TEST(H264Picture, SteppingAndMbaffSwitchKeepPositions) {
  Pic p(3, 4);
  Ctx c(p);
  H264DecMbCtx* mb = c.mb.get();
  // Decode mode 4 selects MBAFF, which the pair stepping and the field switch below work on.
  h264d_picture_setup<8>(mb, p.buf, 0, 0, 0, 4, 1, 1);
  const ptrdiff_t s = p.stride;
  // Luma distance from the plane origin. In this mode the origin lies on the picture itself, yet
  // the pointer for column 1 is 16 ahead, one macroblock.
  auto y0 = [&] { return static_cast<uint8_t*>(mb->out.mb_ptr[0]) - mb->plane_origin[0]; };
  h264d_mb_set_pos_frame_420_8(mb, 1, 2);
  EXPECT_EQ(mb->pos_x, 64 + 128);
  EXPECT_EQ(mb->pos_y, 2 * 64 + 128);
  EXPECT_EQ(y0(), 2 * 16 * s + 16);
  // Frame pair: top, bottom, then the next pair's top.
  h264d_mbaff_next_in_pair_420_8(mb);
  EXPECT_EQ(mb->pos_y, 3 * 64 + 128);
  EXPECT_EQ(y0(), 3 * 16 * s + 16);
  // The next pair starts one macroblock to the right and back up at the top row, so the line
  // offset falls from 3 * 16 to 2 * 16.
  h264d_mbaff_next_pair_420_8(mb);
  EXPECT_EQ(mb->pos_y, 2 * 64 + 128);
  EXPECT_EQ(y0(), 2 * 16 * s + 32);
  // Field pair: the switch halves pos_y, the bottom member is one line down.
  h264d_mbaff_set_field_mode_420_8(mb, 64);
  // Row 2 stands at 2 * 64 + 128 = 256 in frame units and at 128 in field units: both the 32
  // picture lines and the 32 border lines count half in a field.
  EXPECT_EQ(mb->pos_y, 2 * 32 + 64);
  EXPECT_EQ(mb->out.cur_stride, 2 * s);
  EXPECT_EQ(mb->field_flag_bit, 0x10);
  EXPECT_EQ(mb->mc_fn[0], h264d_inter_drivers_mbaff_8[1][0][0][0]);
  h264d_mbaff_next_in_pair_420_8(mb);
  EXPECT_EQ(mb->bottom_field, 2);
  // The two members of a field pair interleave, so the bottom one starts a single picture line
  // below the top one instead of 16.
  EXPECT_EQ(y0(), 2 * 16 * s + 32 + s);
  h264d_mbaff_next_pair_420_8(mb);
  // Moving on from a bottom member has to clear the parity and take back the one-line offset, or
  // the next pair would start on the wrong field.
  EXPECT_EQ(mb->bottom_field, 0);
  EXPECT_EQ(y0(), 2 * 16 * s + 48);
  h264d_mbaff_set_field_mode_420_8(mb, 0);
  EXPECT_EQ(mb->pos_y, 2 * 64 + 128);
  EXPECT_EQ(mb->out.cur_stride, s);
  // Chroma follows at half resolution; 4:4:4 at full.
  h264d_mb_set_pos_field_420_8(mb, 2, 2);
  EXPECT_EQ(mb->pos_y, 2 * 32 + 64);
  // Cb advances 8 lines per macroblock row and 8 samples per column, so column 2 of row 2 lies 16
  // samples in; the step that follows makes it 24.
  EXPECT_EQ(static_cast<uint8_t*>(mb->out.mb_ptr[1]) - mb->plane_origin[1], 2 * 8 * s + 16);
  h264d_mb_next_420_8(mb);
  EXPECT_EQ(static_cast<uint8_t*>(mb->out.mb_ptr[1]) - mb->plane_origin[1], 2 * 8 * s + 24);
}

TEST(H264Picture, PaddingReplicatesEdgesAndKeepsProgressWords) {
  Pic p(1, 2);  // one macroblock wide: the right border takes column 15
  Ctx c(p);
  H264DecMbCtx* mb = c.mb.get();
  h264d_picture_setup<8>(mb, p.buf, 0, 0, 0, 0, 1, 1);
  for (int row = 0; row < 2; ++row) {
    h264d_mb_set_pos_frame_420_8(mb, 0, row);
    h264d_mb_next_420_8(mb);
    h264d_row_pad_edges_420_8(mb, row == 1 ? 20 : 16, p.stride);
    if (row == 0) h264d_pic_pad_top_420_8(mb);
  }
  h264d_picture_end_8(mb, 1);
  const ptrdiff_t s = p.stride;
  for (int line = 0; line < 32; ++line)
    for (int i = 1; i <= 32; ++i) {
      ASSERT_EQ(p.y(-i, line), p.y(0, line)) << line;
      ASSERT_EQ(p.y(15 + i, line), p.y(15, line)) << line;
    }
  // Top border lines 4-31 copy the padded first line; lines 0-3 keep the words.
  for (int line = 4; line < 32; ++line) ASSERT_EQ(0, std::memcmp(p.buf + line * s, p.buf + 32 * s, s)) << line;
  EXPECT_EQ(p.word(0), H264D_PROGRESS_NONE);
  EXPECT_EQ(p.word(3), H264D_PROGRESS_DONE);
  // Bottom: 28 copies of the last line; chroma 14 copies in both halves.
  for (int line = 64; line < 92; ++line) ASSERT_EQ(0, std::memcmp(p.buf + line * s, p.buf + 63 * s, s)) << line;
  uint8_t* chroma = p.buf + p.plane;
  for (int line = 32; line < 46; ++line) ASSERT_EQ(0, std::memcmp(chroma + line * s, chroma + 31 * s, s)) << line;
  for (int line = 2; line < 16; ++line) ASSERT_EQ(0, std::memcmp(chroma + line * s, chroma + 16 * s, s)) << line;
}

// A clamped read of the referenced frame or field: the model of edge emulation.
uint8_t clampedRead(Pic& p, bool field, int parity, int x, int line) {
  const int lines = field ? 16 * p.h / 2 : 16 * p.h;
  line = std::clamp(line, 0, lines - 1);
  return p.buf[(32 + (field ? 2 * line + parity : line)) * p.stride + 32 + x];
}

TEST(H264Picture, EdgeEmulationEqualsClampedReads) {
  Pic p(4, 4);
  Ctx c(p);
  H264DecMbCtx* mb = c.mb.get();
  std::mt19937 rng(3);
  for (int iter = 0; iter < 400; ++iter) {
    // The low bits of iter walk through frame or field and top or bottom edge; bit 2 adds the
    // field parity, so the combinations repeat every 8 iterations.
    const bool field = iter & 1, top = iter & 2;
    const int parity = field ? (iter >> 2) & 1 : 0;
    const int size = rng() % 3, w = 4 << size;
    h264d_picture_setup<8>(mb, p.buf, 0, 0, field ? 1 : 0, field ? 3 : 2, 1, 1);
    // Whole columns 0 to 7 with any fraction. The widest window then spans columns -2 to 25, which
    // stay inside the line, so only the vertical edge needs emulation.
    const int x = 128 + 4 * int(rng() % 8) + int(rng() % 4);
    int y, count;
    if (top) {
      y = (field ? 71 : 135) - int(rng() % 600);
      count = (field ? 72 : 136) - y;
    } else {
      // The bottom limit comes from the context's geometry. The count starts at 0 here, so the
      // limit itself is tested too.
      const int limit = field ? mb->emu_limit_field : mb->emu_limit_frame;
      y = limit + int(rng() % 600);
      count = y - limit;
    }
    alignas(16) uint8_t emu[832];
    std::memset(emu, 0, sizeof(emu));
    // A bottom field is addressed by starting one line down; the emulation then steps over two
    // lines at a time.
    const uint8_t* base = p.buf + (parity ? p.stride : 0);
    uint8_t* b = top ? h264d_emu<8, false, true>(mb, emu, base, x, y, size, count)
                     : h264d_emu<8, false, false>(mb, emu, base, x, y, size, count);
    // The block's own sample lies at row 2, column 2 of the 24-wide buffer, offset 50. The
    // returned pointer backs up one row for an odd line and one sample for an odd column: with
    // both odd, d is 25 and the result is emu + 25.
    const int d = 24 * ((y >> 2) & 1) + ((x >> 2) & 1);
    ASSERT_EQ(b, emu + 50 - d);
    // Luma window: rows from two above the block, columns from two left.
    for (int r = 0; r < w + 5; ++r)
      for (int k = 0; k < w + 5; ++k) {
        // Turns the bordered quarter-sample position into a picture line and column. The window is
        // w + 5 wide because the six-tap filter reaches two samples before the block and three
        // after it.
        const int line = (y >> 2) - 2 + r - (field ? 16 : 32), col = (x >> 2) - 2 + k - 32;
        ASSERT_EQ(emu[r * 24 + k], clampedRead(p, field, parity, col, line)) << iter << " r" << r << " k" << k;
      }
  }
}

// Runs a waiting driver on its own thread and releases it through the reference's progress word,
// then compares its prediction with that of an unthreaded driver.
TEST(H264Picture, WaitingDriverProceedsWhenAnotherThreadPublishesTheRow) {
  Pic ref(4, 4), cur(4, 4);
  Ctx c(ref);
  H264DecMbCtx* mb = c.mb.get();
  h264d_picture_setup<8>(mb, cur.buf, 0, 0, 0, 1, 1, 1);
  for (auto& r : mb->ref_planes) r = ref.buf;
  h264d_mb_set_pos_frame_420_8(mb, 1, 2);
  mb->blk_cursor = mb->blk_desc;
  // A reference whose word is ROWS_ALL predicts at once, like an unthreaded one.
  Ctx plain(ref);
  h264d_picture_setup<8>(plain.mb.get(), cur.buf, 0, 0, 0, 0, 1, 1);
  for (auto& r : plain.mb->ref_planes) r = ref.buf;
  h264d_mb_set_pos_frame_420_8(plain.mb.get(), 1, 2);
  plain.mb->blk_cursor = plain.mb->blk_desc;
  plain.mb->mc_fn[0](plain.mb.get(), 0, 5, -3, 2);

  // The target is the top of the block in bordered quarter samples: 256 for row 2, less 3 for the
  // vector, makes 253. Publishing 252 must not release the driver, publishing 253 must.
  const int target = 2 * 64 + 128 - 3;
  std::atomic<bool> done{false};
  std::thread decoder([&] {
    mb->mc_fn[0](mb, 0, 5, -3, 2);
    done = true;
  });
  // Gives the thread time to reach its wait. If it starts later than this, done is still false, so
  // a slow machine can't fail the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(done);
  h264d_progress_publish(&ref.word(0), target - 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(done);
  h264d_progress_publish(&ref.word(0), target);
  // The join comes before the comparison because the other thread writes mb_work until it ends.
  decoder.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(0, std::memcmp(c.t->mb_work, plain.t->mb_work, H264D_WORK_BYTES_8));

  // An abandoned wait (the decoder closing) returns without predicting.
  mb->wait_row = [](H264DecMbCtx*, int32_t*, int32_t) { return false; };
  // The word has to go back below the target; otherwise the driver wouldn't need to wait and the
  // replaced callback might not be reached.
  ref.word(0) = H264D_PROGRESS_NONE;
  std::memset(c.t->mb_work, 0x5A, H264D_WORK_BYTES_8);
  mb->mc_fn[0](mb, 0, 5, -3, 2);
  for (int i = 0; i < H264D_WORK_BYTES_8; ++i) ASSERT_EQ(c.t->mb_work[i], 0x5A);
}

TEST(H264Picture, ProgressiveClampAndImplicitAvgAreDriverEquivalences) {
  Pic ref(4, 4), cur(4, 4);
  // Runs one 16x16 prediction on a fresh context and returns the work memory. The first parameter
  // is passed on as the decode mode, where 0 is the family that doesn't wait.
  auto predict = [&](int structure, int wp, int kind, int mvx, int mvy, int8_t t) {
    Ctx c(ref);
    H264DecMbCtx* mb = c.mb.get();
    h264d_picture_setup<8>(mb, cur.buf, 0, wp, 0, structure, 1, 1);
    for (auto& r : mb->ref_planes) r = ref.buf;
    static int8_t implicit[32 * 32];
    std::memset(implicit, t, sizeof(implicit));
    mb->implicit_w = implicit;
    h264d_mb_set_pos_frame_420_8(mb, 0, 0);
    static uint8_t ref0 = 0;
    mb->blk_desc[0].ref0 = &ref0;
    mb->blk_cursor = mb->blk_desc;
    // Kind 3 blends with what the work memory already holds, so a constant start value makes
    // separate calls comparable.
    std::memset(c.t->mb_work, 100, H264D_WORK_BYTES_8);
    mb->mc_fn[kind](mb, 0, mvx, mvy, 2);
    // The result is copied out because the context, and the work memory with it, goes away on
    // return.
    return std::vector<uint8_t>(c.t->mb_work, c.t->mb_work + H264D_WORK_BYTES_8);
  };
  // 1000 samples left is the same as 24 samples left, same fraction.
  EXPECT_EQ(predict(0, 0, 0, -3999, 6, 0), predict(0, 0, 0, -95, 6, 0));
  // Both vectors above have the same fraction: -3999 is -1000 samples and 1 quarter, -95 is -24
  // samples and 1 quarter, and their eighths for chroma agree too. The border is noise here, so
  // changing the fraction changes the output; in a replicated border it would not.
  EXPECT_NE(predict(0, 0, 0, -3999, 6, 0), predict(0, 0, 0, -3998, 6, 0));
  // Implicit with table value 0 is the avg driver.
  EXPECT_EQ(predict(0, 2, 3, 9, 3, 0), predict(0, 0, 3, 9, 3, 0));
  EXPECT_NE(predict(0, 2, 3, 9, 3, 10), predict(0, 0, 3, 9, 3, 0));
}

// Checks the lossless routines against running sums: every sample becomes itself plus its already
// summed left or upper neighbour.
TEST(H264Picture, LosslessSumsRunAlongRowsAndColumns) {
  // Room for four rows above and 16 samples left of a 16x16 block, which then fills the buffer to
  // its last row and column.
  alignas(16) uint8_t w[20 * R];
  std::mt19937 rng(5);
  for (uint8_t& s : w) s = static_cast<uint8_t>(rng());
  struct K {
    void (*fn)(uint8_t*);
    int n;
    bool horizontal;
  } ks[] = {{h264d_lossless_hpred_4x4_8, 4, true},    {h264d_lossless_vpred_4x4_8, 4, false},
            {h264d_lossless_hpred_8x8_8, 8, true},    {h264d_lossless_vpred_8x8_8, 8, false},
            {h264d_lossless_hpred_16x16_8, 16, true}, {h264d_lossless_vpred_16x16_8, 16, false}};
  for (const K& k : ks) {
    uint8_t a[20 * R], b[20 * R];
    std::memcpy(a, w, sizeof(a));
    std::memcpy(b, w, sizeof(b));
    uint8_t* p = b + 4 * R + 16;
    for (int i = 0; i < k.n; ++i) {
      // The sum starts from the sample just outside the block. A neighbour of 200 and a first
      // residual of 70 give 270, stored as 14, and the next sample adds to 14.
      uint8_t sum = k.horizontal ? p[i * R - 1] : p[-R + i];
      for (int j = 0; j < k.n; ++j) {
        uint8_t& s = k.horizontal ? p[i * R + j] : p[j * R + i];
        sum = static_cast<uint8_t>(sum + s);  // wraps modulo 256
        s = sum;
      }
    }
    k.fn(a + 4 * R + 16);
    // The whole buffer is compared, so a write outside the block fails as well.
    ASSERT_EQ(0, std::memcmp(a, b, sizeof(a))) << k.n << k.horizontal;
  }
}

TEST(H264Picture, TypeRowSentinelsAreUnavailable) {
  // At 255 macroblocks the above-right of the last column is entry 255.
  std::unique_ptr<H264DecSliceCtx> ctx(new H264DecSliceCtx);
  h264d_init_slice_ctx(ctx.get(), nullptr, 0);
  EXPECT_EQ(h264d_col_mb_type(ctx.get())[-1], MB_TYPE_UNAVAILABLE);
  EXPECT_EQ(h264d_col_mb_type(ctx.get())[254 + 1], MB_TYPE_UNAVAILABLE);
  // Entries -1 to 255 make 257: one sentinel on either side of 255 columns.
  EXPECT_EQ(sizeof(ctx->col_mb_type_store), 257u);
}

// A reference whose picture lines are padded left and right (and, for the
// progressive drivers, above and below), and the clamped-read model of it.
struct Reference {
  Pic p;
  bool c444;
  Reference(int w, int h, bool c444_, bool vertical) : p(w, h), c444(c444_) {
    const int s = p.stride;
    // Sides are filled before the top and bottom lines, so the copied lines bring the padded
    // corners along. first_border_line spares the progress words at the top of luma.
    auto padPlane = [&](uint8_t* origin, int width, int lines, int border, int first_border_line) {
      for (int l = 0; l < lines; ++l) {
        uint8_t* row = origin + l * s;
        std::memset(row - border, row[0], border);
        std::memset(row + width, row[width - 1], border);
      }
      // Without vertical padding the lines above and below stay noise, so a frame or field driver
      // that read them instead of emulating the edge would not match the model.
      if (!vertical) return;
      for (int l = first_border_line; l < border; ++l) std::memcpy(origin - border - (border - l) * s, origin - border, s);
      for (int l = 0; l < border; ++l) std::memcpy(origin - border + (lines + l) * s, origin - border + (lines - 1) * s, s);
    };
    padPlane(p.buf + 32 * s + 32, 16 * w, 16 * h, 32, 4);
    if (c444) {
      padPlane(p.buf + p.plane + 32 * s + 32, 16 * w, 16 * h, 32, 0);
      padPlane(p.buf + 2 * p.plane + 32 * s + 32, 16 * w, 16 * h, 32, 0);
    } else {
      padPlane(p.buf + p.plane + 16 * s + 16, 8 * w, 8 * h, 16, 2);
      padPlane(p.buf + p.plane + 16 * s + 16 + s / 2, 8 * w, 8 * h, 16, 2);
    }
  }
  // Plane k, picture coordinates of the frame or of field `parity`, clamped.
  int at(int k, bool field, int parity, int x, int y) const {
    const bool half = k > 0 && !c444;
    const int width = (half ? 8 : 16) * p.w, lines = (half ? 8 : 16) * p.h / (field ? 2 : 1);
    // Clamping happens in the coordinates of the frame or field, before a field line is turned
    // into a picture line; the other way round could land on the wrong parity.
    x = std::clamp(x, 0, width - 1);
    y = std::clamp(y, 0, lines - 1);
    const int line = field ? 2 * y + parity : y, border = half ? 16 : 32;
    const uint8_t* origin = p.buf + (k ? p.plane : 0) + border * p.stride + border;
    if (k == 2) origin += c444 ? p.plane : p.stride / 2;
    return origin[line * p.stride + x];
  }
};

// Draws random settings, builds the expected work memory with a plain sample-by-sample model, then
// runs the real driver once and compares.
TEST(H264Picture, DriversPredictLikeClampedReferenceReadsInEveryFamilyAndRole) {
  std::mt19937 rng(11);
  auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int iter = 0; iter < 1500; ++iter) {
    const bool c444 = iter & 1;
    const int decode = rnd(0, 3);  // prog, prog_wait, frame, field picture
    const bool field = decode == 3;
    const int wp = rnd(0, 2), kind = rnd(0, 3), size = rnd(0, 2);
    // The two progressive families get vertical padding in the reference, the frame and field
    // families do not.
    Reference ref(3, 4, c444, decode < 2);
    Pic cur(3, 4);
    std::unique_ptr<H264DecSliceCtx> ctx(new H264DecSliceCtx);
    // Has to come before the reference index is stored below: that store goes through the block's
    // ref0 pointer, which this test, unlike the one on a bare context, doesn't set itself.
    h264d_init_slice_ctx(ctx.get(), nullptr, 0);
    H264DecMbCtx* mb = &ctx->mb;
    H264DecSps sps{};
    sps.width_mbs = 3;
    sps.height_mbs = 4;
    sps.stride = ref.p.stride;
    sps.plane_samples = ref.p.plane;
    h264d_mb_ctx_set_geometry(mb, &sps);
    const int structure = field ? rnd(1, 2) : 0;
    h264d_picture_setup<8>(mb, cur.buf, 0, wp, structure, decode, 1, c444 ? 3 : 1);
    // Slots 16 to 31 start a line down and so name bottom fields.
    for (int slot = 0; slot < 32; ++slot) mb->ref_planes[slot] = ref.p.buf + (slot >= 16 ? ref.p.stride : 0);
    // The reference is complete: every wait ends at once.
    for (int k = 0; k < 2; ++k) ref.p.word(k) = H264D_PROGRESS_DONE;
    // Rows 0 to 127 serve list 0 and rows from 128 list 1. Each row holds a weight and an offset
    // for every plane, in that order.
    int16_t table[256][6];
    for (auto& e : table)
      for (int i = 0; i < 6; ++i) e[i] = static_cast<int16_t>(i & 1 ? rnd(-128, 127) : rnd(-128, 127));
    static int8_t implicit[32 * 32];
    // About a quarter of the entries are forced to 0, so the plain average within implicit mode
    // gets exercised too.
    for (int8_t& v : implicit) v = static_cast<int8_t>(rnd(0, 3) ? rnd(-32, 32) : 0);
    mb->wp_table = table;
    mb->implicit_w = implicit;
    mb->luma_log2_wd = rnd(0, 7);
    mb->chroma_log2_wd = rnd(0, 7);
    mb->wp_chroma = static_cast<uint8_t>(rnd(0, 1));
    // Some references keep the default weights in luma, in chroma or in both
    // (the drivers skip weighting only where every plane has them).
    for (auto& e : table) {
      // Bit 0 puts luma at the defaults, bit 1 chroma. A weight of 1 << log2 with offset 0 leaves
      // a single prediction unchanged.
      const int keep = rnd(0, 3);
      if (keep & 1) e[0] = static_cast<int16_t>(1 << mb->luma_log2_wd), e[1] = 0;
      if (keep & 2)
        for (int c = 1; c < 3; ++c) {
          if (c == 2 && rnd(0, 3) == 0) continue;  // only Cb at the defaults
          e[2 * c] = static_cast<int16_t>(1 << mb->chroma_log2_wd), e[2 * c + 1] = 0;
        }
    }
    // Field positions are given in frame rows, so only even rows occur: mby 2 is the second
    // macroblock row of the field.
    const int mbx = rnd(0, 2), mby = field ? 2 * rnd(0, 1) : rnd(0, 3);
    if (field)
      h264d_mb_set_pos_field_420_8(mb, mbx, mby);
    else
      h264d_mb_set_pos_frame_420_8(mb, mbx, mby);
    const int n = 4 << size, blocks = 16 / n;
    const int bx = rnd(0, blocks - 1) * (n / 4), by = rnd(0, blocks - 1) * (n / 4);
    // Blocks are numbered in 8x8 groups of four: column 3, row 2 gives 8 + 4 + 0 + 1 = 13.
    const int b = (by >> 1) * 8 + (bx >> 1) * 4 + (by & 1) * 2 + (bx & 1);
    mb->blk_cursor = &mb->blk_desc[b];
    // Mostly moderate vectors, with some far outside the picture and some at the 16-bit extremes,
    // where the position arithmetic and clamping are stretched most.
    auto far = [&] { return rnd(0, 5) ? rnd(-400, 400) : rnd(0, 1) ? rnd(-6000, 6000) : rnd(0, 1) ? -32768 : 32767; };
    const int mvx = far(), mvy = far();
    // Frames are slots 0-15; a field picture also names bottom fields (16-31).
    const int slot = rnd(0, field ? 31 : 15), slot0 = rnd(0, field ? 31 : 15);
    *mb->blk_cursor->ref0 = static_cast<uint8_t>(slot0);
    const int ref_arg = slot;  // the list-1 weight driver adds 128 itself
    h264d_dsp_table* t = h264d_dsp_for_depth(mb, 0);
    for (int i = 0; i < H264D_WORK_BYTES_8; ++i) t->mb_work[i] = static_cast<uint8_t>(rnd(0, 255));
    // The model starts from the same random bytes as the driver, since averaging reads them, and
    // untouched bytes must come out equal.
    std::vector<uint8_t> want(t->mb_work, t->mb_work + H264D_WORK_BYTES_8);

    // The model: interpolation over clamped reads of the referenced frame or field.
    const int parity = field ? slot >> 4 : 0;
    const int x = mvx + 64 * mbx + 16 * bx + 128 - 128;  // quarter samples from the picture's corner
    const int y = mvy + (field ? 32 * mby + 64 - 64 : 64 * mby + 128 - 128) + 16 * by;
    // Kind 3 is the second pass of bi-prediction: average, explicit weights or, for a nonzero
    // table entry, implicit weights. Kind 1 stays unweighted even with explicit weights, because
    // the second pass applies them to both predictions.
    const int role = kind == 3 ? (wp == 0 ? 1 : wp == 1 ? 4 : implicit[(slot0 & 31) * 32 + slot] ? 5 : 1)
                               : (wp == 1 && kind != 1 ? 2 : 0);
    for (int k = 0; k < 3; ++k) {
      const bool half = k > 0 && !c444;
      const int bn = half ? n / 2 : n;
      // Blocks start at row 4, column 16 of each work plane. A halved block at bx 1, by 2 begins
      // at (4 + 4) * 32 + 16 + 2 = 274 within its plane.
      uint8_t* dst = want.data() + k * H264D_WORK_PLANE + (4 + (half ? by * 2 : by * 4)) * R + 16 + (half ? bx * 2 : bx * 4);
      auto g = [&](int u, int v) { return ref.at(k, field, parity, u, v); };
      const int16_t* w0 = table[slot0];
      const int16_t* w1 = table[128 + slot];
      const int16_t* wsingle = table[(slot + (kind == 2 ? 128 : 0)) & 255];
      const int logwd = k ? mb->chroma_log2_wd : mb->luma_log2_wd;
      for (int j = 0; j < bn; ++j)
        for (int i = 0; i < bn; ++i) {
          int v;
          if (half) {
            int cy = y;
            // Fields of opposite parity sit a quarter chroma sample apart, two of the eighths
            // counted here. A bottom field reading a top field adds 2, a top field reading a
            // bottom field subtracts 2; full-size chroma takes the luma path without this.
            if (field) cy += (structure == 2 && parity == 0 ? 2 : 0) - (structure == 1 && parity == 1 ? 2 : 0);
            v = h264model::chromaSample(g, (x >> 3) + i, (cy >> 3) + j, x & 7, cy & 7);
          } else {
            // The arithmetic shift rounds down, so negative positions split correctly: -5 becomes
            // sample -2 with fraction 3.
            v = h264model::lumaSample(g, (x >> 2) + i, (y >> 2) + j, x & 3, y & 3);
          }
          uint8_t& d = dst[j * R + i];
          switch (role) {
            case 0: d = static_cast<uint8_t>(v); break;
            case 1: d = static_cast<uint8_t>((d + v + 1) >> 1); break;
            case 2:
              // wp_chroma switches weighting only for halved chroma; full-size planes are weighted
              // regardless.
              d = static_cast<uint8_t>((!half || mb->wp_chroma) ? h264model::weighted(v, logwd, wsingle[2 * k], wsingle[2 * k + 1]) : v);
              break;
            case 4: d = static_cast<uint8_t>(h264model::biweighted(d, v, logwd, w0[2 * k], w1[2 * k], w0[2 * k + 1], w1[2 * k + 1])); break;
            case 5: {
              // With tw 10, stored 100 and new 50, the result is (100 * 42 + 50 * 22 + 32) >> 6 =
              // 83.
              const int tw = implicit[(slot0 & 31) * 32 + slot];
              d = static_cast<uint8_t>(h264model::clip1((d * (32 + tw) + v * (32 - tw) + 32) >> 6));
              break;
            }
          }
        }
    }
    mb->mc_fn[kind](mb, ref_arg, mvx, mvy, size);
    int first_diff = -1;
    for (int i = 0; i < H264D_WORK_BYTES_8 && first_diff < 0; ++i)
      if (t->mb_work[i] != want[i]) first_diff = i;
    ASSERT_EQ(first_diff, -1) << "plane " << first_diff / H264D_WORK_PLANE << " row " << first_diff % H264D_WORK_PLANE / R
                              << " col " << first_diff % R << " iter " << iter << " decode " << decode << " structure " << structure << " c444 " << c444 << " wp " << wp
        << " kind " << kind << " size " << size << " mb " << mbx << "," << mby << " blk " << b << " mv " << mvx << ","
        << mvy << " slot " << slot;
  }
}

TEST(H264Picture, InitZeroesTheWorkMemory) {
  // A first macroblock reads its left and above areas before anything wrote
  // them: they are zero whatever the memory held.
  std::unique_ptr<H264DecMbCtx> mb(new H264DecMbCtx);
  // The nonzero fill makes sure that the zeros come from h264d_dsp_init and not from a fresh
  // allocation.
  std::memset(mb->work_memory, 0xAA, sizeof(mb->work_memory));
  h264d_dsp_init(mb.get(), 0);
  for (uint8_t b : mb->work_memory) ASSERT_EQ(b, 0);
}

TEST(H264Picture, EachFamilyWaitsOnItsWordsForTheBlocksTopRow) {
  // The waits a driver makes: none for prog, the frame word for prog_wait,
  // both field words for frame, the field's word at twice y for field.
  struct Wait {
    int32_t* word;
    int32_t target;
  };
  // Static so that the callback lambda can use it without a capture; only a captureless lambda
  // converts to a plain function pointer. It is cleared before each case.
  static std::vector<Wait> seen;
  Pic ref(2, 2), cur(2, 2);
  struct Case {
    int decode, structure, slot;
    std::vector<int> lines;  // progress-word lines waited on
    bool twice;
  } cases[] = {{0, 0, 3, {}, false}, {1, 0, 3, {0}, false}, {2, 0, 3, {0, 1}, false}, {3, 1, 3, {0}, true},
               {3, 2, 19, {1}, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.decode);
    Ctx c(ref);
    H264DecMbCtx* mb = c.mb.get();
    h264d_picture_setup<8>(mb, cur.buf, 0, 0, k.structure, k.decode, 1, 1);
    for (int slot = 0; slot < 32; ++slot) mb->ref_planes[slot] = ref.buf + (slot >= 16 ? ref.stride : 0);
    // Records the request and returns true, so the driver carries on at once although the words
    // hold NONE.
    mb->wait_row = [](H264DecMbCtx*, int32_t* word, int32_t target) {
      seen.push_back({word, target});
      return true;
    };
    seen.clear();
    h264d_mb_set_pos_frame_420_8(mb, 1, 0);
    // Moves the block 16 quarter samples down. In row 0 the target is 37 + 16 + 128 = 181, and a
    // field driver waits for twice that, 362.
    mb->blk_desc[3].dy = 16;
    mb->blk_cursor = &mb->blk_desc[3];
    mb->mc_fn[0](mb, k.slot, 2, 37, 0);
    const int y = 37 + 16 + mb->pos_y;
    // Must stop the test on a mismatch, because the loop indexes k.lines by the number of waits
    // seen.
    ASSERT_EQ(seen.size(), k.lines.size());
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].word, &ref.word(k.lines[i]));
      EXPECT_EQ(seen[i].target, k.twice ? 2 * y : y);
    }
  }
}

}  // namespace
