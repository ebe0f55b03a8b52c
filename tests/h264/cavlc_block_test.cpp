// The CAVLC residual block reader against a CAVLC writer written here from
// the standard's code tables (as data): random blocks of every nC class and
// size, long level escapes, refusals, and the write bound on garbage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "h264/cavlc/cavlc_block.h"
#include "h264/cavlc/cavlc_codes.h"
#include "h264/control/bitreader.h"
#include "h264_test_support.h"

using namespace h264test;

namespace {

struct Codes {
  nlohmann::json token = standardTable("cavlc_coeff_token.json")["values"];
  nlohmann::json zeros = standardTable("cavlc_total_zeros_4x4.json")["values"];
  nlohmann::json zeros_dc = standardTable("cavlc_total_zeros_chroma_dc_2x2.json")["values"];
  nlohmann::json runs = standardTable("cavlc_run_before.json")["values"];
};

const Codes& codes() {
  static const Codes c;
  return c;
}

void putCode(BitWriter& w, const std::string& code) {
  for (char ch : code) w.bit(ch == '1');
}

// residual_block_cavlc() of coefficients in scan order (size max_coeff).
void writeBlock(BitWriter& w, int nc, const std::vector<int>& c) {
  const int max_coeff = static_cast<int>(c.size());
  std::vector<int> levels;  // highest frequency first
  std::vector<int> where;
  for (int i = max_coeff - 1; i >= 0; --i)
    if (c[i] != 0) levels.push_back(c[i]), where.push_back(i);
  const int total = static_cast<int>(levels.size());
  int ones = 0;
  while (ones < total && ones < 3 && (levels[ones] == 1 || levels[ones] == -1)) ++ones;
  const int cls = nc < 0 ? 4 : nc < 2 ? 0 : nc < 4 ? 1 : nc < 8 ? 2 : 3;
  putCode(w, codes().token[cls][total][ones].get<std::string>());
  if (total == 0) return;
  for (int i = 0; i < ones; ++i) w.bit(levels[i] < 0);
  int sl = total > 10 && ones < 3 ? 1 : 0;
  for (int i = ones; i < total; ++i) {
    const int lv = levels[i];
    int code = lv > 0 ? 2 * lv - 2 : -2 * lv - 1;
    if (i == ones && ones < 3) code -= 2;
    auto prefix = [&](int p) {
      for (int k = 0; k < p; ++k) w.bit(false);
      w.bit(true);
    };
    if (sl == 0 && code < 14) {
      prefix(code);
    } else if (sl == 0 && code < 30) {
      prefix(14);
      w.bits(code - 14, 4);
    } else if (sl > 0 && code < (15 << sl)) {
      prefix(code >> sl);
      w.bits(code & ((1 << sl) - 1), sl);
    } else {
      int rest = code - (15 << sl) - (sl == 0 ? 15 : 0);
      if (rest < 4096) {
        prefix(15);
        w.bits(rest, 12);
      } else {
        int p = 16;
        while (rest - (1 << (p - 3)) + 4096 >= (1 << (p - 3))) ++p;
        prefix(p);
        w.bits(rest - (1 << (p - 3)) + 4096, p - 3);
      }
    }
    if (sl == 0) sl = 1;
    if (sl < 6 && std::abs(lv) > (3 << (sl - 1))) ++sl;
  }
  const int total_zeros = where[0] + 1 - total;
  if (total < max_coeff) {
    if (max_coeff == 4)
      putCode(w, codes().zeros_dc[total][total_zeros].get<std::string>());
    else
      putCode(w, codes().zeros[total][total_zeros].get<std::string>());
  }
  int zeros_left = total_zeros;
  for (int i = 0; i + 1 < total && zeros_left > 0; ++i) {
    const int run = where[i] - where[i + 1] - 1;
    putCode(w, codes().runs[std::min(zeros_left, 7)][run].get<std::string>());
    zeros_left -= run;
  }
}

struct Read {
  int total;
  int last;
  std::vector<int16_t> coef;
  uint64_t bits;
};

Read readBlock(const std::vector<uint8_t>& bytes, int nc, int max_coeff, const int32_t* mul = nullptr) {
  H264DecBitReader r;
  h264d_bs_start(&r, bytes.data(), bytes.data() + bytes.size());
  const uint64_t start = h264d_bs_position(&r);
  uint8_t scan[16];
  for (int i = 0; i < 16; ++i) scan[i] = static_cast<uint8_t>(i);
  Read out{0, -1, std::vector<int16_t>(16, 0x5555), 0};
  out.total = h264d_cavlc_read_block(&r, nc, max_coeff, scan, mul, out.coef.data(), max_coeff, &out.last);
  out.bits = h264d_bs_position(&r) - start;
  return out;
}

std::vector<int> randomBlock(std::mt19937& rng, int max_coeff, int total, int magnitude) {
  std::vector<int> c(max_coeff, 0);
  std::vector<int> places(max_coeff);
  for (int i = 0; i < max_coeff; ++i) places[i] = i;
  std::shuffle(places.begin(), places.end(), rng);
  for (int i = 0; i < total; ++i) {
    int v = 1;
    switch (rng() % 4) {
      case 0: v = 1; break;
      case 1: v = 1 + static_cast<int>(rng() % 4); break;
      case 2: v = 1 + static_cast<int>(rng() % 40); break;
      default: v = 1 + static_cast<int>(rng() % magnitude); break;
    }
    c[places[i]] = rng() & 1 ? v : -v;
  }
  return c;
}

}  // namespace

TEST(H264CavlcTables, CodesMatchTables95To910) {
  const Codes& c = codes();
  auto same = [](const H264DecVlcCode& code, const nlohmann::json& s) {
    if (s.is_null()) return code.length == 0;
    const std::string str = s.get<std::string>();
    return code.length == str.size() && code.bits == std::stoul(str, nullptr, 2);
  };
  for (int cls = 0; cls < 5; ++cls)
    for (size_t t = 0; t < c.token[cls].size(); ++t)
      for (int o = 0; o < 4; ++o) EXPECT_TRUE(same(h264d_coeff_token_codes[cls][t][o], c.token[cls][t][o])) << cls << " " << t;
  for (int t = 1; t < 16; ++t)
    for (size_t z = 0; z < c.zeros[t].size(); ++z) EXPECT_TRUE(same(h264d_total_zeros_codes[t][z], c.zeros[t][z]));
  for (int t = 1; t < 4; ++t)
    for (size_t z = 0; z < c.zeros_dc[t].size(); ++z) EXPECT_TRUE(same(h264d_total_zeros_dc_codes[t][z], c.zeros_dc[t][z]));
  for (int z = 1; z < 8; ++z)
    for (size_t run = 0; run < c.runs[z].size(); ++run) EXPECT_TRUE(same(h264d_run_before_codes[z][run], c.runs[z][run]));
  auto cbp = standardTable("cavlc_coded_block_pattern.json")["values"][0];
  for (int i = 0; i < 48; ++i) {
    EXPECT_EQ(h264d_cbp_codes[i][0], cbp[i][0].get<int>());
    EXPECT_EQ(h264d_cbp_codes[i][1], cbp[i][1].get<int>());
  }
}

// Every nC class and block size, coefficient counts from 0 to full, levels
// from trailing ones to escapes with level_prefix 14, 15 and 16 or more.
TEST(H264CavlcBlock, RoundTripsRandomBlocks) {
  std::mt19937 rng(49);
  const int ncs[] = {H264D_CAVLC_CHROMA_DC, 0, 1, 2, 3, 4, 7, 8, 16};
  int escapes = 0;
  for (int nc : ncs)
    for (int max_coeff : {4, 15, 16}) {
      if ((nc < 0) != (max_coeff == 4)) continue;
      for (int n = 0; n < 400; ++n) {
        const int total = static_cast<int>(rng() % (max_coeff + 1));
        const int magnitude = n % 3 == 0 ? 30000 : n % 3 == 1 ? 3000 : 20;
        std::vector<int> c = randomBlock(rng, max_coeff, total, magnitude);
        for (int v : c) escapes += std::abs(v) > 2063;
        BitWriter w;
        writeBlock(w, nc, c);
        const uint64_t written = w.bytes().size() * 8;  // whole bytes: trailing zeros follow
        std::vector<uint8_t> bytes = w.bytes();
        bytes.push_back(0x80);
        Read got = readBlock(bytes, nc, max_coeff);
        ASSERT_EQ(got.total, total) << "nc " << nc << " max " << max_coeff;
        if (total == 0) continue;
        int last = max_coeff - 1;
        while (c[last] == 0) --last;
        EXPECT_EQ(got.last, last);
        for (int i = 0; i < max_coeff; ++i) ASSERT_EQ(got.coef[i], c[i]) << i;
        EXPECT_LE(got.bits, written);
        EXPECT_GT(got.bits + 8, written);
      }
    }
  EXPECT_GT(escapes, 50);  // level_prefix 16 and more were written
}

TEST(H264CavlcBlock, ScalesOnPlacementWithoutOverflow) {
  // A large level times a large multiplier: 64-bit product, then 16 bits kept.
  std::vector<int> c(16, 0);
  c[0] = 30000;
  c[5] = -7;
  BitWriter w;
  writeBlock(w, 0, c);
  std::vector<uint8_t> bytes = w.bytes();
  bytes.push_back(0x80);
  int32_t mul[16];
  for (int i = 0; i < 16; ++i) mul[i] = 26000000 + i;
  Read got = readBlock(bytes, 0, 16, mul);
  ASSERT_EQ(got.total, 2);
  EXPECT_EQ(got.coef[0], static_cast<int16_t>((int64_t{30000} * mul[0] + 32) >> 6));
  EXPECT_EQ(got.coef[5], static_cast<int16_t>((int64_t{-7} * mul[5] + 32) >> 6));
}

// Each level at each suffixLength 0-6 (levels before it raise it step by
// step), from the shortest codes to well past eight bits, and a level
// after it that reads right only when the suffixLength it left is right;
// read near the payload's end and far from it.
TEST(H264CavlcBlock, ReadsEveryLevelAtEverySuffixLength) {
  const std::vector<int> ramps[7] = {{}, {2}, {4}, {4, 7}, {4, 7, 13}, {4, 7, 13, 25}, {4, 7, 13, 25, 49}};
  for (int sl = 0; sl < 7; ++sl)
    for (int v = -80; v <= 80; ++v) {
      if (v == 0) continue;
      for (int follow : {1, -2, 3 << std::max(sl - 1, 0), -(3 << std::max(sl - 1, 0)) - 1}) {
        // Highest frequency first: three trailing ones, the ramp, v, follow.
        std::vector<int> levels = {1, -1, 1};
        levels.insert(levels.end(), ramps[sl].begin(), ramps[sl].end());
        levels.push_back(v);
        levels.push_back(follow);
        // Places with zeros between some of them (runs to read as well).
        static constexpr int kPlaces[10] = {15, 13, 12, 10, 8, 7, 5, 4, 2, 0};
        std::vector<int> c(16, 0);
        for (size_t i = 0; i < levels.size(); ++i) c[kPlaces[i]] = levels[i];
        const int placed = static_cast<int>(levels.size());
        BitWriter w;
        writeBlock(w, 0, c);
        for (bool far : {false, true}) {
          std::vector<uint8_t> bytes = w.bytes();
          bytes.push_back(0x80);
          if (far) bytes.resize(bytes.size() + 200, 0);
          Read got = readBlock(bytes, 0, 16);
          ASSERT_EQ(got.total, placed) << "sl " << sl << " v " << v;
          for (int i = 0; i < 16; ++i) ASSERT_EQ(got.coef[i], c[i]) << "sl " << sl << " v " << v << " at " << i;
        }
      }
    }
  // The first level after fewer than three trailing ones (its code bumped)
  // at suffixLength 0, and at 1 in blocks of more than ten coefficients.
  for (int ones = 0; ones < 3; ++ones)
    for (int total : {ones + 2, 12})
      for (int v = -80; v <= 80; ++v) {
        if (v >= -1 && v <= 1) continue;  // +-1 would be one more trailing one
        std::vector<int> c(16, 0);
        int at = 15;
        for (int i = 0; i < ones; ++i) c[at--] = i % 2 ? -1 : 1;
        c[at--] = v;
        for (int i = ones + 1; i < total; ++i) c[at--] = i % 3 == 0 ? -5 : 2;
        BitWriter w;
        writeBlock(w, 0, c);
        std::vector<uint8_t> bytes = w.bytes();
        bytes.push_back(0x80);
        Read got = readBlock(bytes, 0, 16);
        ASSERT_EQ(got.total, total) << "ones " << ones << " v " << v;
        for (int i = 0; i < 16; ++i) ASSERT_EQ(got.coef[i], c[i]) << "ones " << ones << " v " << v << " at " << i;
      }
}

// Blocks the syntax does not allow are refused before anything lands
// outside the block's places.
TEST(H264CavlcBlock, RefusesMoreCoefficientsOrZerosThanTheBlockHolds) {
  struct Case {
    const char* what;
    int nc;
    int max_coeff;
    std::vector<std::string> codes;
  };
  const auto& tk = codes().token;
  const std::vector<Case> cases = {
      // TotalCoeff 16 (trailing ones 0) in a 15-coefficient block.
      {"total above max", 0, 15, {tk[0][16][0].get<std::string>()}},
      // TotalCoeff 1, one trailing one, total_zeros 15 in a 15-coefficient block.
      {"zeros above max", 0, 15, {tk[0][1][1].get<std::string>(), "0", codes().zeros[1][15].get<std::string>()}},
      // TotalCoeff 2 (two trailing ones), total_zeros 7, run_before 10.
      {"run above zeros left", 0, 16,
       {tk[0][2][2].get<std::string>(), "00", codes().zeros[2][7].get<std::string>(),
        codes().runs[7][10].get<std::string>()}},
      // 6-bit code 000010 of the nC >= 8 class is no code.
      {"no code", 8, 16, {"000010"}},
  };
  for (const Case& k : cases) {
    BitWriter w;
    for (const std::string& s : k.codes) putCode(w, s);
    std::vector<uint8_t> bytes = w.bytes();
    bytes.push_back(0x80);
    Read got = readBlock(bytes, k.nc, k.max_coeff);
    EXPECT_EQ(got.total, -1) << k.what;
    for (int i = k.max_coeff; i < 16; ++i) EXPECT_EQ(got.coef[i], 0x5555) << k.what;
  }
}

// Garbage read as blocks of every shape never writes beyond the block's places.
TEST(H264CavlcBlock, GarbageStaysInsideTheBlock) {
  std::mt19937 rng(7);
  for (int n = 0; n < 3000; ++n) {
    std::vector<uint8_t> bytes(64);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng() & (n % 2 ? 0xFF : 0x11));
    H264DecBitReader r;
    h264d_bs_start(&r, bytes.data(), bytes.data() + bytes.size());
    const int max_coeff = n % 3 == 0 ? 4 : n % 3 == 1 ? 15 : 16;
    const int nc = max_coeff == 4 ? -1 : static_cast<int>(rng() % 17);
    uint8_t scan[16];
    for (int i = 0; i < 16; ++i) scan[i] = static_cast<uint8_t>(i);
    int16_t coef[32];
    std::fill(coef, coef + 32, int16_t{0x5555});
    int last = -1;
    for (int k = 0; k < 8; ++k) {
      const int total = h264d_cavlc_read_block(&r, nc, max_coeff, scan, nullptr, coef + 8, 0, &last);
      ASSERT_LE(total, max_coeff);
      if (total > 0) { ASSERT_LT(last, max_coeff); }
    }
    for (int i = 0; i < 8; ++i) ASSERT_EQ(coef[i], 0x5555);
    for (int i = 8 + max_coeff; i < 32; ++i) ASSERT_EQ(coef[i], 0x5555);
  }
}

// mb_skip_run and other long codes: 8191 has 13 leading zeros, the reader's
// long path; larger runs than any picture has are read exactly too.
TEST(H264CavlcBitReader, ReadsLongExpGolombCodesExactly) {
  const uint32_t values[] = {0, 1, 2, 4094, 4095, 8190, 8191, 8192, 65535, 1u << 20, (1u << 23) - 2};
  BitWriter w;
  w.bit(true);  // off the byte boundary
  for (uint32_t v : values) w.ue(v);
  w.trailing();
  std::vector<uint8_t> bytes = w.bytes();
  H264DecBitReader r;
  h264d_bs_start(&r, bytes.data(), bytes.data() + bytes.size());
  EXPECT_EQ(h264d_bs_read_bit(&r), 1u);
  for (uint32_t v : values) EXPECT_EQ(h264d_bs_read_ue_full_420_8_cavlc(&r), v);
  EXPECT_FALSE(h264d_bs_overrun(&r));
}

// The slice data's own reads, one block after another through one payload
// of exactly its size: far from its end a block is read without checking
// it, near it every look is; the 8x8 read takes each part's nC from the
// counts the parts before it left.
TEST(H264CavlcBlock, ReadsBlocksOfEveryShapeInARowThroughOnePayload) {
  std::mt19937 rng(11);
  enum Shape { k16, k15, kDc, k8x8 };
  struct Written {
    Shape shape;
    int nc;
    std::vector<std::vector<int>> parts;  // one, or the four of an 8x8 block
  };
  std::vector<Written> blocks;
  BitWriter w;
  uint8_t nz_written[120];
  std::memset(nz_written, 0x80, sizeof nz_written);
  for (int n = 0; n < 600; ++n) {
    const Shape shape = static_cast<Shape>(rng() % 4);
    const int magnitude = n % 5 == 0 ? 30000 : n % 5 == 1 ? 3000 : 20;
    Written b{shape, 0, {}};
    if (shape == k8x8) {
      for (int j = 0; j < 4; ++j) {
        const int e = nb_cache_index[j];
        const int nc = h264d_cavlc_nc(nz_written[e - 1], nz_written[e - 8]);
        std::vector<int> c = randomBlock(rng, 16, static_cast<int>(rng() % 17), magnitude);
        writeBlock(w, nc, c);
        nz_written[e] = static_cast<uint8_t>(16 - std::count(c.begin(), c.end(), 0));
        b.parts.push_back(c);
      }
      // The reader marks the block's entries; both start the next one from
      // unavailable neighbours.
      std::memset(nz_written, 0x80, sizeof nz_written);
    } else {
      const int max_coeff = shape == kDc ? 4 : shape == k15 ? 15 : 16;
      b.nc = shape == kDc ? H264D_CAVLC_CHROMA_DC : static_cast<int>(rng() % 17);
      std::vector<int> c = randomBlock(rng, max_coeff, static_cast<int>(rng() % (max_coeff + 1)), magnitude);
      writeBlock(w, b.nc, c);
      b.parts.push_back(c);
    }
    blocks.push_back(b);
  }
  w.trailing();
  const std::vector<uint8_t> bytes = w.bytes();
  ASSERT_GT(bytes.size(), 2000u);
  auto* payload = new uint8_t[bytes.size()];
  std::memcpy(payload, bytes.data(), bytes.size());
  H264DecBitReader r;
  h264d_bs_start(&r, payload, payload + bytes.size());
  H264DecCavlcBits bits;
  h264d_cavlc_bits_from(&bits, &r);

  uint8_t scan[64];
  for (int i = 0; i < 64; ++i) scan[i] = static_cast<uint8_t>(i < 16 ? i : 4 * (i % 16) + i / 16);
  uint8_t scan8[64];  // part j's k-th coefficient at 4k + j
  for (int j = 0; j < 4; ++j)
    for (int k = 0; k < 16; ++k) scan8[16 * j + k] = static_cast<uint8_t>(4 * k + j);
  for (size_t n = 0; n < blocks.size(); ++n) {
    const Written& b = blocks[n];
    int16_t coef[64];
    std::fill(coef, coef + 64, int16_t{0x5555});
    int last = 0;
    if (b.shape == k8x8) {
      uint8_t nz[120];
      std::memset(nz, 0x80, sizeof nz);
      std::fill(coef, coef + 64, int16_t{0});
      int got_last = 0;
      const int total = h264d_cavlc_block8x8(&bits, nz, nb_cache_index, scan8, h264d_cavlc_unit_mul, coef, &got_last);
      int want_total = 0, want_last = 0;
      for (int j = 0; j < 4; ++j) {
        const auto& c = b.parts[j];
        const int count = static_cast<int>(16 - std::count(c.begin(), c.end(), 0));
        want_total += count;
        for (int k = 0; k < 16; ++k) {
          ASSERT_EQ(coef[4 * k + j], c[k]) << "block " << n << " part " << j;
          if (c[k]) want_last = std::max(want_last, 4 * k + j);
        }
        // The first part's entry becomes the mark alone.
        EXPECT_EQ(nz[nb_cache_index[j]] & 0x3F, j == 0 && count > 0 ? 0 : count) << "block " << n;
      }
      ASSERT_EQ(total, want_total) << "block " << n;
      if (total > 0) {
        EXPECT_EQ(got_last, want_last) << "block " << n;
        EXPECT_EQ(nz[nb_cache_index[0]], 0x40);
        for (int j = 1; j < 4; ++j) EXPECT_TRUE(nz[nb_cache_index[j]] & 0x40);
      }
      continue;
    }
    const auto& c = b.parts[0];
    const int max_coeff = static_cast<int>(c.size());
    const int want = static_cast<int>(max_coeff - std::count(c.begin(), c.end(), 0));
    int total;
    if (b.shape == kDc)
      total = h264d_cavlc_chroma_dc(&bits, coef);
    else if (b.shape == k15)
      total = h264d_cavlc_block15(&bits, b.nc, scan, h264d_cavlc_unit_mul, coef, &last);
    else
      total = h264d_cavlc_block16(&bits, b.nc, scan, h264d_cavlc_unit_mul, coef, &last);
    ASSERT_EQ(total, want) << "block " << n << " shape " << b.shape;
    if (total == 0) {
      for (int i = 0; i < 64; ++i) ASSERT_EQ(coef[i], 0x5555);  // an empty block touches nothing
      continue;
    }
    const int cleared = b.shape == kDc ? 4 : 16;
    for (int i = 0; i < max_coeff; ++i) ASSERT_EQ(coef[i], c[i]) << "block " << n << " place " << i;
    for (int i = max_coeff; i < cleared; ++i) EXPECT_EQ(coef[i], 0);
    for (int i = cleared; i < 64; ++i) ASSERT_EQ(coef[i], 0x5555);
    if (b.shape != kDc) {
      int l = max_coeff - 1;
      while (c[l] == 0) --l;
      EXPECT_EQ(last, l);
    }
  }
  // The stop bit is next; the control's reader takes over from there.
  h264d_cavlc_bits_to(&bits, &r);
  EXPECT_EQ(h264d_bs_read_bit(&r), 1u);
  EXPECT_FALSE(h264d_bs_overrun(&r));
  delete[] payload;
}

// Exp-Golomb codes of 29 to 31 leading zeros take a second look; 32 zeros
// or more take 32 bits and give H264D_UE_INVALID, and the reading goes on.
TEST(H264CavlcBitReader, ReadsCodesOfUpTo31ZerosAndRefusesLonger) {
  const uint32_t values[] = {(1u << 28) - 2, (1u << 28) - 1, (1u << 29) + 5, (1u << 30) - 1, (1u << 31) - 1,
                             0xFFFFFFFEu};
  BitWriter w;
  w.bits(5, 3);  // off the byte boundary
  for (uint32_t v : values) w.ue(v);
  w.bits(0, 32);
  w.bits(0, 8);
  w.ue(3);
  w.trailing();
  std::vector<uint8_t> bytes = w.bytes();
  H264DecBitReader r;
  h264d_bs_start(&r, bytes.data(), bytes.data() + bytes.size());
  EXPECT_EQ(h264d_bs_read_bits(&r, 3), 5u);
  for (uint32_t v : values) EXPECT_EQ(h264d_bs_read_ue_full_420_8_cavlc(&r), v);
  EXPECT_EQ(h264d_bs_read_ue_full_420_8_cavlc(&r), H264D_UE_INVALID);  // 40 zeros: 32 of them taken
  EXPECT_EQ(h264d_bs_read_bits(&r, 8), 0u);
  EXPECT_EQ(h264d_bs_read_ue_full_420_8_cavlc(&r), 3u);
  EXPECT_EQ(h264d_bs_read_bit(&r), 1u);
  EXPECT_FALSE(h264d_bs_overrun(&r));
}
