// The CABAC engine against an arithmetic encoder written here from the
// standard's encoding process (9.3.4), and its tables and context
// initialisation against the standard's tables as data.
#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "base/gcc_false_positive.h"
#include "h264/cabac/cabac_engine.h"
#include "h264/cabac/cabac_unit.h"
#include "cabac_test_encoder.h"
#include "h264_test_support.h"

using namespace h264test;

namespace {


// The engine over a heap copy of exactly the payload, so that any read past
// it is an AddressSanitizer report.
struct Payload {
  explicit Payload(const std::vector<uint8_t>& bytes) : data(new uint8_t[bytes.size()]), size(bytes.size()) {
    std::memcpy(data.get(), bytes.data(), bytes.size());
  }
  H264DecCabac engine(size_t at = 0) const {
    H264DecCabac e{};
    e.data = data.get();
    e.size = size;
    h264d_cabac_init_decoder(e, at);
    return e;
  }
  std::unique_ptr<uint8_t[]> data;
  size_t size;
};

enum Op { kDecision, kBypass, kTerminate0 };

}  // namespace

TEST(H264CabacEngine, RoundTripsRandomDecisionsBypassAndTerminate) {
  for (uint32_t seed : {1u, 2u, 3u, 77u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    constexpr int kContexts = 24;
    std::vector<CabacEncoder::Context> enc_ctx(kContexts);
    uint8_t dec_ctx[kContexts];
    for (int i = 0; i < kContexts; ++i) {
      enc_ctx[i].state = static_cast<int>(rng() % 63);
      enc_ctx[i].mps = static_cast<int>(rng() & 1);
      dec_ctx[i] = contextByte(enc_ctx[i]);
    }
    struct Step {
      Op op;
      int ctx;
      int bin;
    };
    std::vector<Step> steps;
    CabacEncoder enc;
    for (int i = 0; i < 20000; ++i) {
      const int kind = static_cast<int>(rng() % 16);
      const Op op = kind < 11 ? kDecision : kind < 15 ? kBypass : kTerminate0;
      const int c = static_cast<int>(rng() % kContexts);
      // Skewed bins, so that states climb and long MPS runs occur.
      const int bin = op == kTerminate0 ? 0 : (rng() % 8 == 0 ? 1 - enc_ctx[c].mps : enc_ctx[c].mps);
      steps.push_back({op, c, bin});
      if (op == kDecision)
        enc.decision(enc_ctx[c], bin);
      else if (op == kBypass)
        enc.bypass(bin);
      else
        enc.terminate(0);
    }
    enc.terminate(1);
    const size_t stop_bit = enc.bitCount() - 1;
    Payload p(enc.bytes());
    uint8_t start_ctx[kContexts];
    std::memcpy(start_ctx, dec_ctx, sizeof dec_ctx);
    // Once on the engine itself, once as the residual loops run it: runs of
    // bins on a register copy (H264DecCabacRun) that refills through the
    // engine and hands its state back, half its bypass bins read as signs,
    // terminates on the engine between.
    for (const bool as_runs : {false, true}) {
      SCOPED_TRACE(as_runs);
      std::memcpy(dec_ctx, start_ctx, sizeof dec_ctx);
      H264DecCabac e = p.engine();
      for (size_t i = 0; i < steps.size();) {
        const Step& s = steps[i];
        if (as_runs && s.op != kTerminate0) {
          H264DecCabacRun run(e);
          for (; i < steps.size() && steps[i].op != kTerminate0; ++i) {
            int got;
            if (steps[i].op == kDecision) {
              got = h264d_cabac_decode_decision(run, &dec_ctx[steps[i].ctx]);
            } else if (i % 2) {
              // Every other bypass bin as the sign of a level, as the level
              // loops read them.
              const int32_t m = static_cast<int32_t>(i % 1000) + 1;
              const int32_t v = h264d_cabac_decode_sign(run, m);
              ASSERT_TRUE(v == m || v == -m) << "step " << i;
              got = v < 0;
            } else {
              got = h264d_cabac_decode_bypass(run);
            }
            ASSERT_EQ(got, steps[i].bin) << "step " << i;
            ASSERT_GE(run.range, 256u);
            ASSERT_LE(run.range, 510u);
          }
          run.store();
          continue;
        }
        int got;
        if (s.op == kDecision)
          got = h264d_cabac_decode_decision(e, &dec_ctx[s.ctx]);
        else if (s.op == kBypass)
          got = h264d_cabac_decode_bypass(e);
        else
          got = h264d_cabac_decode_terminate(e);
        ASSERT_EQ(got, s.bin) << "step " << i;
        ASSERT_GE(e.range, 256u);
        ASSERT_LE(e.range, 510u);
        ++i;
      }
      EXPECT_EQ(h264d_cabac_decode_terminate(e), 1);
      // The engine has read no further than the stop bit's byte, and its
      // position stays within the budget a slice is given.
      EXPECT_LE(h264d_cabac_position(e), stop_bit + 64);
      for (int i = 0; i < kContexts; ++i) EXPECT_EQ(dec_ctx[i], contextByte(enc_ctx[i])) << i;
    }
  }
}

TEST(H264CabacEngine, RestartsAfterRawBytesAsAfterIPcm) {
  CabacEncoder enc;
  CabacEncoder::Context c{20, 1};
  uint8_t state = contextByte(c);
  const int bins[] = {1, 1, 0, 1, 1, 1, 0, 0, 1};
  for (int b : bins) enc.decision(c, b);
  enc.terminate(1);
  enc.alignAndRestart();
  const size_t raw_at = enc.bytes().size();
  for (int i = 0; i < 384; ++i) enc.rawByte(static_cast<uint8_t>(i * 7 + 1));
  enc.alignAndRestart();
  CabacEncoder::Context c2{5, 0};
  uint8_t state2 = contextByte(c2);
  for (int b : bins) enc.decision(c2, b);
  enc.terminate(1);

  Payload p(enc.bytes());
  H264DecCabac e = p.engine();
  for (int b : bins) ASSERT_EQ(h264d_cabac_decode_decision(e, &state), b);
  ASSERT_EQ(h264d_cabac_decode_terminate(e), 1);
  const size_t at = h264d_cabac_byte_position(e);
  EXPECT_EQ(at, raw_at);
  EXPECT_EQ(p.data[at], 1);
  h264d_cabac_init_decoder(e, at + 384);
  for (int b : bins) ASSERT_EQ(h264d_cabac_decode_decision(e, &state2), b);
  EXPECT_EQ(h264d_cabac_decode_terminate(e), 1);
}

TEST(H264CabacEngine, StartStateAndSingleSteps) {
  const std::vector<uint8_t> bytes = {0x12, 0x34, 0x56, 0x78};
  Payload p(bytes);
  H264DecCabac e = p.engine();
  EXPECT_EQ(e.value >> e.bits, 36u);
  EXPECT_EQ(e.bits, 7);
  EXPECT_EQ(e.range, 510u);

  // State 0 (valMPS 0) taking its LPS flips valMPS: byte 2.
  const uint8_t* t = h264d_cabac_tables.t.data();
  EXPECT_EQ(t[271 + 0], 2);
  EXPECT_EQ(t[272 + 0], 4);

  // Terminate bin 0 from range 257: 255 renormalises once, taking a bit.
  H264DecCabac z{};
  const std::vector<uint8_t> zeros(8, 0);
  Payload pz(zeros);
  z = pz.engine();
  h264d_cabac_refill(z);
  z.range = 257;
  const int bits = z.bits;
  EXPECT_EQ(h264d_cabac_decode_terminate(z), 0);
  EXPECT_EQ(z.range, 510u);
  EXPECT_EQ(z.bits, bits - 1);
  z.range = 258;
  EXPECT_EQ(h264d_cabac_decode_terminate(z), 0);
  EXPECT_EQ(z.range, 256u);
}

// gcc 12 takes the guarded eight-byte load of a 3-byte payload as a read
// before its start.
PORTIVO_GCC_STRING_FALSE_POSITIVE_BEGIN
TEST(H264CabacEngine, ReadsZerosPastThePayloadAndNeverTheMemoryThere) {
  // An engine that keeps decoding past its data (a damaged slice) sees
  // zeros, and its position grows past any budget.
  const std::vector<uint8_t> bytes = {0xFF, 0xFF, 0xFF};
  Payload p(bytes);
  H264DecCabac e = p.engine();
  uint8_t state = 0;
  for (int i = 0; i < 10000; ++i) {
    h264d_cabac_decode_decision(e, &state);
    h264d_cabac_decode_bypass(e);
  }
  EXPECT_GT(h264d_cabac_position(e), 8u * bytes.size() + 64);
  // Starting at or beyond the end is just as safe.
  H264DecCabac past = p.engine(bytes.size() + 5);
  EXPECT_EQ(past.value, 0u);
  EXPECT_EQ(h264d_cabac_decode_terminate(past), 0);
}
PORTIVO_GCC_STRING_FALSE_POSITIVE_END

TEST(H264CabacEngine, EngineTableMatchesTables944And945) {
  auto lps = standardTable("cabac_range_tab_lps.json")["values"];
  auto trans = standardTable("cabac_state_transition.json")["values"];
  const uint8_t* t = h264d_cabac_tables.t.data();
  for (int p = 0; p < 64; ++p) {
    for (int r = 256; r < 511; r += 2) {
      const uint8_t s = static_cast<uint8_t>(p << 2);
      ASSERT_EQ(t[(s & 0xFC) + (r >> 6)], lps[p][(r >> 6) & 3].get<int>()) << p << " " << r;
    }
    for (int m = 0; m < 2; ++m) {
      const int s = p << 2 | m << 1;
      const int mps = t[272 + s], lpsn = t[271 + s];
      EXPECT_EQ(mps >> 2, trans[p][1].get<int>());
      EXPECT_EQ((mps >> 1) & 1, m);
      EXPECT_EQ(mps & 1, 0);
      EXPECT_EQ(lpsn >> 2, trans[p][0].get<int>());
      EXPECT_EQ((lpsn >> 1) & 1, p == 0 ? 1 - m : m);
      EXPECT_EQ(lpsn & 1, 0);
    }
  }
  for (int r = 0; r < 512; ++r) {
    int shift = 0;
    if (r > 0)
      while ((r << shift) < 256) ++shift;
    EXPECT_EQ(t[528 + r], shift) << r;
  }
  // Each rangeTabLPS entry's renormalised range and shift, as the decision
  // takes them for an LPS.
  for (int i = 4; i < 260; ++i) {
    const int lps = t[i], shift = t[h264d_cabac_lps_shift_at + i];
    EXPECT_EQ(shift, t[528 + lps]) << i;
    EXPECT_EQ(h264d_cabac_tables.norm[i], lps << shift) << i;
    EXPECT_GE(h264d_cabac_tables.norm[i], 256) << i;
    EXPECT_LE(h264d_cabac_tables.norm[i], 510) << i;
  }
}

TEST(H264CabacEngine, SignificanceIncrementsMatchTable943) {
  auto v = standardTable("cabac_ctxidxinc_8x8.json")["values"];
  for (int i = 0; i < 63; ++i) {
    EXPECT_EQ(h264d_cabac_data::kSig8x8Frame[i], v[i][0].get<int>());
    EXPECT_EQ(h264d_cabac_data::kSig8x8Field[i], v[i][1].get<int>());
    EXPECT_EQ(h264d_cabac_data::kLast8x8[i], v[i][2].get<int>());
  }
}

TEST(H264CabacEngine, ContextInitialisationOfAll1024ContextsMatchesTables912To933) {
  auto mn = standardTable("cabac_init_mn.json")["values"];
  uint8_t got[1024];
  for (int set = 0; set < 4; ++set) {
    const auto& table = mn[set == 3 ? 0 : set + 1];
    for (int qp = -12; qp <= 60; ++qp) {
      h264d_cabac_init_contexts(got, set, qp, 1024, false);
      const int q = std::clamp(qp, 0, 51);
      for (int i = 0; i < 1024; ++i) {
        const int m = table[i][0].get<int>(), n = table[i][1].get<int>();
        const int pre = std::clamp(((m * q) >> 4) + n, 1, 126);
        const int state = pre <= 63 ? 63 - pre : pre - 64;
        const int mps = pre <= 63 ? 0 : 1;
        ASSERT_EQ(got[i], state << 2 | mps << 1) << "set " << set << " qp " << qp << " ctxIdx " << i;
      }
    }
  }
}

TEST(H264CabacEngine, FieldPicturesTakeTheFieldSignificanceModels) {
  uint8_t frame[1024], field[1024];
  std::memset(frame, 0xEE, sizeof frame);
  std::memset(field, 0xEE, sizeof field);
  h264d_cabac_init_contexts(frame, 1, 30, 460, false);
  h264d_cabac_init_contexts(field, 1, 30, 460, true);
  for (int i = 0; i < 122; ++i) EXPECT_EQ(field[105 + i], frame[277 + i]) << i;
  EXPECT_NE(std::memcmp(frame + 105, frame + 277, 122), 0);
  // 4:2:0 initialises exactly 460 contexts.
  EXPECT_EQ(field[459], frame[459]);
  EXPECT_EQ(frame[460], 0xEE);
  uint8_t full[1024];
  h264d_cabac_init_contexts(full, 2, 30, 1024, true);
  h264d_cabac_init_contexts(frame, 2, 30, 1024, false);
  for (int i = 0; i < 176; ++i) EXPECT_EQ(full[484 + i], frame[776 + i]) << i;
}

// The residual context bases of every ctxBlockCat (4:2:0 and the 4:4:4 Cb
// and Cr categories 6-13): ctxIdxOffset of Table 9-34 by the category's
// range plus ctxIdxBlockCatOffset of Table 9-40.
TEST(H264CabacEngine, ResidualContextBasesMatchTables934And940) {
  const nlohmann::json offsets = standardTable("cabac_ctxidx_offset.json");
  const nlohmann::json cat_offsets = standardTable("cabac_ctxblockcat_offset.json")["values"];
  auto offsetOf = [&](const std::string& element, const std::string& range) {
    const std::string row = element + " (" + range + ")";
    for (size_t i = 0; i < offsets["rows"].size(); ++i)
      if (offsets["rows"][i].get<std::string>() == row) return offsets["values"][i][0].get<int>();
    ADD_FAILURE() << "no row " << row;
    return -1;
  };
  for (int cat = 0; cat < 14; ++cat) {
    SCOPED_TRACE(cat);
    const std::string range = cat < 5 ? "ctxBlockCat < 5"
                              : cat == 5 || cat == 9 || cat == 13 ? "ctxBlockCat == " + std::to_string(cat)
                              : cat < 9                           ? "5 < ctxBlockCat < 9"
                                                                  : "9 < ctxBlockCat < 13";
    const std::string cbf_range = cat == 5 || cat == 9 || cat == 13 ? "ctxBlockCat == 5, 9 or 13" : range;
    const auto& c = h264d_cabac::kCat[cat];
    EXPECT_EQ(c.cbf, offsetOf("coded_block_flag", cbf_range) + cat_offsets[0][cat].get<int>());
    EXPECT_EQ(c.sig, offsetOf("significant_coeff_flag, frame coded", range) + cat_offsets[1][cat].get<int>());
    EXPECT_EQ(c.sig_field, offsetOf("significant_coeff_flag, field coded", range) + cat_offsets[1][cat].get<int>());
    EXPECT_EQ(c.last, offsetOf("last_significant_coeff_flag, frame coded", range) + cat_offsets[2][cat].get<int>());
    EXPECT_EQ(c.last_field,
              offsetOf("last_significant_coeff_flag, field coded", range) + cat_offsets[2][cat].get<int>());
    EXPECT_EQ(c.abs, offsetOf("coeff_abs_level_minus1", range) + cat_offsets[3][cat].get<int>());
  }
}
