// CPU feature word, kernel tables, macroblock-context geometry and layouts.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "h264/control/control.h"
#include "h264/control/cpu.h"
#include "h264/dsp/dsp.h"
#include "h264_test_support.h"

using namespace h264test;

TEST(H264Cpu, IdentifiesCores) {
  struct Case {
    uint32_t main_id, cache;
    const char* vendor;
    const char* core;
    int32_t flags;
  } cases[] = {
      {0, 0, nullptr, nullptr, 0x6A001},
      {0x413FC090, 0, nullptr, "C-A9", 0x2A009},
      {0x410FC080, 0, nullptr, "C-A8", 0x6A009},
      {0x410FC0F0, 0, nullptr, "C-A15", 0x2008},
      {0x41069260, 0, nullptr, "926E", 0x2009},
      {0x4107B360, 0, nullptr, "1136J", 0xA009},
      {0x41000550, 0, nullptr, nullptr, 0x2008},
      {0x4E000000, 0, "NVIDIA", nullptr, 0x2000},
      {0x510F06F0, 0, "Qualcomm", "Krait", 0x6A001},
      {0x510F00F0, 0, "Qualcomm", "Scorpion", 0x6A001},
      {0x510F0120, 0, "Qualcomm", nullptr, 0x2000},
      {0x54029260, 0, "TI", "926T", 0x2009},
      {0x54029150, 0, "TI", "915T", 0x2008},
      {0x6901B110, 0, "Intel", "SA1110", 0x2000},
      {0x6905B110, 0, "Intel", "SA1110", 0x2003},
      {0x69054100, 0, "Intel", "PXA25x/26x", 0x2007},   // generation 2, code 16
      {0x69056110, 0, "Intel", "PXA27x", 0x12007},     // generation 3, code 17
      {0x12345678, 0, nullptr, nullptr, 0x2000},
  };
  for (const Case& c : cases) {
    uint32_t id[4] = {c.main_id, c.cache, 0, 0};
    CpuDescription d;
    cpu_identify_from_id(&d, id);
    SCOPED_TRACE(testing::Message() << std::hex << c.main_id);
    EXPECT_STREQ(d.arch_name, "ARM");
    EXPECT_STREQ(d.vendor_name, c.vendor);
    EXPECT_STREQ(d.core_name, c.core);
    EXPECT_EQ(d.flags, c.flags);
  }
  // Cache sizes: 512 << the size fields.
  uint32_t id[4] = {0x410FC080, (3u << 18) | (2u << 6), 0, 0};
  CpuDescription d;
  cpu_identify_from_id(&d, id);
  EXPECT_EQ(d.icache_bytes, 2048);
  EXPECT_EQ(d.dcache_bytes, 4096);
}

TEST(H264Cpu, ThisPlatformGivesTheDefaultWord) {
  EXPECT_EQ(cpu_get_flags(), 0x6A001u);
  EXPECT_EQ(cpu_get_flags(), 0x6A001u);
  CpuDescription d;
  cpu_identify(&d);
  EXPECT_EQ(d.vendor_name, nullptr);
  EXPECT_EQ(d.core_name, nullptr);
  EXPECT_EQ(d.icache_bytes, 0);
  EXPECT_EQ(d.dcache_bytes, 0);
  // The override leaves the portable kernels alone.
  unsetenv("PORTIVO_H264_PORTABLE");
  EXPECT_EQ(h264d_dsp_cpu_flags(0x6A001), 0x6A001u);
  setenv("PORTIVO_H264_PORTABLE", "1", 1);
  EXPECT_EQ(h264d_dsp_cpu_flags(0x6A001), 0x6A001u & ~uint32_t{CPU_FEATURE_ARMV6 | CPU_FEATURE_NEON});
  unsetenv("PORTIVO_H264_PORTABLE");
}

namespace {

struct Contexts {
  std::unique_ptr<H264DecSliceCtx> a{new H264DecSliceCtx};
  std::unique_ptr<H264DecSliceCtx> b{new H264DecSliceCtx};
};

}  // namespace

TEST(H264Dsp, TablesBySetAndDepth) {
  // The test sets the portable override itself.
  const char* outer = std::getenv("PORTIVO_H264_PORTABLE");
  const std::string saved = outer ? outer : "";
  unsetenv("PORTIVO_H264_PORTABLE");
  Contexts c;
  h264d_init_slice_ctx(c.a.get(), nullptr, 0);
  h264d_init_slice_ctx(c.b.get(), nullptr, CPU_FLAGS_DEFAULT);
  for (int depth = 0; depth < 3; ++depth) {
    SCOPED_TRACE(depth);
    h264d_dsp_table* ta = h264d_dsp_for_depth(&c.a->mb, depth);
    h264d_dsp_table* tb = h264d_dsp_for_depth(&c.b->mb, depth);
    // Depth index d is the d-th table of the three back to back.
    EXPECT_EQ(reinterpret_cast<void**>(ta), reinterpret_cast<void**>(&c.a->mb.dsp8) + depth * H264D_DSP_SLOTS);
    EXPECT_EQ(ta->scan4x4_offset, 0);
    EXPECT_EQ(ta->coef_transposed, 0);
    EXPECT_EQ(ta->deblock_hook_first, nullptr);
    EXPECT_EQ(ta->deblock_hook_second, nullptr);
    EXPECT_EQ(ta->slice_begin_hook, nullptr);
    EXPECT_EQ(ta->slice_end_hook, nullptr);
    // Work buffers in the shared memory: the second 1920 bytes on at 8 bits,
    // 3840 at 9 and 10.
    auto base = reinterpret_cast<uint8_t*>(c.a->mb.work_memory);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(ta->mb_work), base);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(ta->mb_work_prev), base + (depth == 0 ? 1920 : 3840));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % 64, 0u);
    // The default word installs the NEON set (with the ARMv6 4x4 luma
    // kernels, and on x86-64 our x86 set over the same slots, the strong
    // filters, intra 4x4 and 8x8, the 2x2 weighting and the lagged copy-out)
    // into the 8-bit table, and on x86-64 the x86 set (every slot but the
    // DC adds, the bypass kernels and the plain copy-outs) into the 9- and
    // 10-bit ones; Sets/H264DspCheckSets checks
    // which slots and that they agree with the portable set.
    void** sa = reinterpret_cast<void**>(ta);
    void** sb = reinterpret_cast<void**>(tb);
    size_t differ = 0;
    for (size_t slot = 2; slot < H264D_DSP_SLOTS; ++slot) differ += sa[slot] != sb[slot];
    EXPECT_EQ(tb->scan4x4_offset, depth == 0 ? 32 : 0);
    EXPECT_EQ(tb->coef_transposed, depth == 0 ? 1 : 0);
    EXPECT_EQ(differ, depth == 0 ? 95u + 32u + 1u + 2u + (h264d_x86_level() > 0 ? 25u : 0u)
                                : (h264d_x86_level() > 0 ? 151u : 0u));  // the kernels and the layout word
    // The portable override gives the portable table again.
    setenv("PORTIVO_H264_PORTABLE", "1", 1);
    Contexts d;
    h264d_init_slice_ctx(d.a.get(), nullptr, CPU_FLAGS_DEFAULT);
    unsetenv("PORTIVO_H264_PORTABLE");
    void** sp = reinterpret_cast<void**>(h264d_dsp_for_depth(&d.a->mb, depth));
    for (size_t slot = 2; slot < H264D_DSP_SLOTS; ++slot) EXPECT_EQ(sa[slot], sp[slot]) << slot;
  }
  EXPECT_EQ(c.a->mb.blk_cursor, c.a->mb.blk_desc);
  if (outer) setenv("PORTIVO_H264_PORTABLE", saved.c_str(), 1);
}

TEST(H264Dsp, GeometryFromTheSequence) {
  Contexts c;
  h264d_init_slice_ctx(c.a.get(), nullptr, 0);
  struct Case {
    int width_mbs, height_mbs;
  } cases[] = {{1, 1}, {120, 68}, {255, 1055}};
  for (const Case& g : cases) {
    H264DecSps sps{};
    sps.width_mbs = g.width_mbs;
    sps.height_mbs = g.height_mbs;
    sps.stride = 16 * g.width_mbs + 64;
    sps.plane_samples = sps.stride * (16 * g.height_mbs + 64);
    h264d_mb_ctx_set_geometry(&c.a->mb, &sps);
    const H264DecMbCtx& mb = c.a->mb;
    EXPECT_EQ(mb.width_mbs, g.width_mbs);
    EXPECT_EQ(mb.height_mbs, g.height_mbs);
    EXPECT_EQ(mb.mv_clip_x, 64 * g.width_mbs + 160);
    EXPECT_EQ(mb.mv_clip_y, 64 * g.height_mbs + 160);
    EXPECT_EQ(mb.emu_limit_frame, 64 * g.height_mbs + 56);
    EXPECT_EQ(mb.emu_limit_field, 32 * g.height_mbs - 8);
    EXPECT_EQ(mb.luma_stride, 16 * g.width_mbs + 64);
    EXPECT_EQ(mb.out.cur_stride, mb.luma_stride);
    EXPECT_EQ(mb.plane_size, sps.plane_samples);
  }
}

TEST(H264Dsp, MacroblockContextLayouts) {
  Contexts c;
  h264d_init_slice_ctx(c.a.get(), nullptr, 0);
  H264DecSliceCtx* ctx = c.a.get();
  // Block index order: 8x8 quadrant, then 4x4 inside it.
  for (int plane = 0; plane < 3; ++plane)
    for (int b = 0; b < 16; ++b) {
      int x = ((b >> 2) & 1) * 2 + (b & 1);
      int y = ((b >> 3) & 1) * 2 + ((b >> 1) & 1);
      int row = 1 + 5 * plane + y, col = 4 + x;
      EXPECT_EQ(nb_cache_index[16 * plane + b], row * 8 + col);
      EXPECT_EQ(scratch_block_offset[16 * plane + b], row * 32 + col);
      if (plane == 0) {
        const h264d_part_rec& d = ctx->mb.blk_desc[b];
        EXPECT_EQ(d.ref0, reinterpret_cast<uint8_t*>(&ctx->mv_cache[0][row * 8 + col].ref));
        EXPECT_EQ(d.dx, 16 * x);
        EXPECT_EQ(d.dy, 16 * y);
        EXPECT_EQ(d.work_pos, 36 + 32 * y + x);
        EXPECT_EQ(d.chroma_adj, 32 * y + x);
      }
    }
  // The motion caches of both lists start "unavailable"; the differences 0.
  for (int list = 0; list < 4; ++list)
    for (const H264DecMotion& m : ctx->mv_cache[list]) {
      EXPECT_EQ(m.ref, list < 2 ? REF_ID_UNAVAILABLE : 0u);
      EXPECT_EQ(m.mv[0], 0);
      EXPECT_EQ(m.mv[1], 0);
    }
  // The unavailable type byte: intra and skip set, never I_NxN.
  EXPECT_EQ(MB_TYPE_UNAVAILABLE & (MB_FLAG_INTRA | MB_FLAG_SKIP), MB_FLAG_INTRA | MB_FLAG_SKIP);
  EXPECT_NE(MB_TYPE_UNAVAILABLE & 7, 7);
  EXPECT_EQ(h264d_col_mb_type(ctx) - 1, ctx->col_mb_type_store);
}

TEST(H264Dsp, ScalingListsFollowTheKernelLayout) {
  // A list parsed for a table with the transposed layout lands transposed.
  Contexts c;
  h264d_init_slice_ctx(c.a.get(), nullptr, 0);
  BitWriter w;
  w.bit(true);
  int last = 8;
  for (int i = 0; i < 16; ++i) {
    w.se((i + 1) - last);
    last = i + 1;
  }
  w.trailing();
  std::vector<uint8_t> bytes = w.bytes();
  for (int transposed = 0; transposed < 2; ++transposed) {
    h264d_dsp_table* t = h264d_dsp_for_depth(&c.a->mb, 0);
    t->scan4x4_offset = transposed ? 32 : 0;
    h264d_bs_start(&c.a->bs, bytes.data(), bytes.data() + bytes.size());
    uint8_t list[16] = {};
    ASSERT_EQ(h264d_parse_scaling_list(c.a.get(), list, h264d_scan4x4_set.data() + t->scan4x4_offset, 16), 1);
    auto zigzag = standardTable("scan_4x4.json")["values"][0];
    for (int i = 0; i < 16; ++i) {
      int col = zigzag[i][0], row = zigzag[i][1];
      EXPECT_EQ(list[transposed ? col * 4 + row : row * 4 + col], i + 1);
    }
  }
}

TEST(H264Dsp, SliceDataTableIndex) {
  EXPECT_EQ(h264d_slice_data_index(0, false, 0, 0, 0), 0);
  EXPECT_EQ(h264d_slice_data_index(0, false, 0, 1, 2), 7);   // I, CABAC, 8-bit 4:2:0 frame
  EXPECT_EQ(h264d_slice_data_index(0, false, 4, 0, 1), 41);  // B, CAVLC, MBAFF
  EXPECT_EQ(h264d_slice_data_index(0, true, 0, 0, 0), 60);
  EXPECT_EQ(h264d_slice_data_index(2, true, 5, 1, 4), H264D_SLICE_DATA_ENTRIES - 1);
  // P, B and I of both coders, both chroma formats and every structure,
  // MBAFF frames included, at 8, 9 and 10 bits: 216 units, each depth,
  // chroma format and coder its own; MBAFF frames have units of their own.
  // SP and SI stay empty.
  int filled = 0;
  for (int i = 0; i < H264D_SLICE_DATA_ENTRIES; ++i) {
    const int type = i % 5, structure = (i / 10) % 6, c444 = (i / 60) % 2;
    const bool built = type < 3;
    filled += h264d_slice_data_table[i] != nullptr;
    EXPECT_EQ(h264d_slice_data_table[i] != nullptr, built) << i;
    if (built && (i / 5) % 2) { EXPECT_NE(h264d_slice_data_table[i], h264d_slice_data_table[i - 5]) << i; }
    if (built && c444) { EXPECT_NE(h264d_slice_data_table[i], h264d_slice_data_table[i - 60]) << i; }
    if (built && structure == 4) {
      for (int other : {0, 2, 3})
        EXPECT_NE(h264d_slice_data_table[i], h264d_slice_data_table[i + 10 * (other - 4)]) << i;
    }
    if (built && i >= 120) {
      EXPECT_NE(h264d_slice_data_table[i], h264d_slice_data_table[i - 120]) << i;
      if (i >= 240) { EXPECT_NE(h264d_slice_data_table[i], h264d_slice_data_table[i - 240]) << i; }
    }
  }
  EXPECT_EQ(filled, 216);
}
