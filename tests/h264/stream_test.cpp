// Byte stream: access-unit gathering, the NAL walk, emulation prevention,
// the bit reader and SEI.
#include <cstring>
#include <memory>
#include <tuple>
#include <string>

#include "h264/control/control.h"
#include "h264_test_support.h"

using namespace h264test;

namespace {

std::vector<uint8_t> hex(const std::string& s) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < s.size();) {
    if (s[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// The payload the bit reader was started on (behind the header byte).
std::vector<uint8_t> payload(const H264DecSliceCtx* ctx) {
  return std::vector<uint8_t>(ctx->bs.next, ctx->bs.end - 4);
}

class H264StreamTest : public DecoderTest {
 protected:
  H264DecSliceCtx* ctx() { return dec.free_contexts; }
  // Walks the units of data; returns "header:payload" per unit.
  std::vector<std::string> walk(const std::vector<uint8_t>& data, uint32_t flags, int length_size = 0) {
    H264DecSliceCtx* c = ctx();
    c->nal_data = data.data();
    c->nal_left = static_cast<uint32_t>(data.size());
    c->nal_flags = flags;
    c->nal_length_size = length_size;
    std::vector<std::string> units;
    for (int h; (h = h264d_next_nal(c)) >= 0;) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "%02x:", static_cast<unsigned>(h & 0xFF));
      std::string u = buf;
      for (uint8_t b : payload(c)) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        u += buf;
      }
      units.push_back(u);
    }
    return units;
  }
  // Every access unit the gatherer cuts from these portions, then drained.
  std::vector<std::vector<uint8_t>> gather(const std::vector<std::pair<const uint8_t*, uint32_t>>& portions) {
    std::vector<std::vector<uint8_t>> aus;
    auto take = [&](const uint8_t* d, uint32_t n, uint32_t flags) {
      H264DecAccessUnit au;
      uint32_t f = flags;
      int32_t rc = h264d_gather_input(&dec, d, n, nullptr, &f, &au);
      EXPECT_GE(rc, 0);
      if (rc == 1) aus.emplace_back(au.data, au.data + au.len);
      return rc == 1;
    };
    for (auto [d, n] : portions) {
      bool got = take(d, n, 0);
      while (got) got = take(nullptr, 0, 0);
    }
    while (take(nullptr, 0, H264D_DECODE_AU_END)) {
    }
    return aus;
  }
};

TEST(H264Stream, EmulationPreventionRemoval) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"00 00 03 01", "00 00 01"},
      {"00 00 03 03", "00 00 03"},           // only the first 03 goes
      {"00 00 03 00 00 03", "00 00 00 00"},  // the search goes on behind each 03
      {"11 00 00 03", "11 00 00"},           // at the very end of the unit
      {"00 03 00 00 03 ff", "00 03 00 00 ff"},
      {"00 00 00 03", "00 00 00"},
      {"12 34 56", "12 34 56"},
      {"00 00", "00 00"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> in = hex(c.in), want = hex(c.out);
    std::vector<uint8_t> copy(in.size());
    copy.resize(h264d_remove_epb(copy.data(), in.data(), static_cast<uint32_t>(in.size())));
    EXPECT_EQ(copy, want) << c.in;
    std::vector<uint8_t> inplace = in;
    inplace.resize(h264d_remove_epb(inplace.data(), inplace.data(), static_cast<uint32_t>(inplace.size())));
    EXPECT_EQ(inplace, want) << c.in << " in place";
  }
}

TEST_F(H264StreamTest, StartCodesAndUnits) {
  // Leading bytes before the first start code are skipped; a four-byte start
  // code's first zero stays behind the unit before it; one-byte units are
  // skipped; the emulation-prevention byte is removed in the copy.
  std::vector<uint8_t> data = hex("aa bb 00 00 01 67 42 80 00 00 00 01 68 ce 00 00 01 09 00 00 01 06 00 00 03 01 80");
  for (uint32_t flags : {0u, uint32_t{H264D_DECODE_SCAN_EPB}}) {
    EXPECT_EQ(walk(data, flags), (std::vector<std::string>{"67:428000", "68:ce", "06:000001" "80"})) << flags;
  }
  // In place (the decoder's own buffer): the same units.
  std::vector<uint8_t> own = data;
  EXPECT_EQ(walk(own, H264D_DECODE_SCAN_EPB | H264D_DECODE_IN_PLACE),
            (std::vector<std::string>{"67:428000", "68:ce", "06:000001" "80"}));
  // Length prefixes: a unit that runs past the data ends the access unit.
  std::vector<uint8_t> lp = hex("00 02 67 42 00 01 09 00 03 68 ce 80 00 09 06");
  EXPECT_EQ(walk(lp, 0, 2), (std::vector<std::string>{"67:42", "68:ce80"}));
  EXPECT_EQ(walk(hex("03 67 42 11 02 68"), 0, 1), (std::vector<std::string>{"67:4211"}));
}

TEST_F(H264StreamTest, TrailingZeroKeepsTheStopBit) {
  H264DecSliceCtx* c = ctx();
  for (const char* unit : {"00 00 01 67 42 e0", "00 00 01 67 42 e0 00 00 00 01 68 ce"}) {
    std::vector<uint8_t> d = hex(unit);
    c->nal_data = d.data();
    c->nal_left = static_cast<uint32_t>(d.size());
    c->nal_flags = 0;
    c->nal_length_size = 0;
    ASSERT_EQ(h264d_next_nal(c), 0x67);
    // Stop bit of e0 is bit 2 from the top of the second payload byte: 10 bits in.
    uint64_t start = h264d_bs_position(&c->bs);
    EXPECT_EQ(c->rbsp_stop - start, 10u) << unit;
  }
}

TEST_F(H264StreamTest, AccessUnitBoundaries) {
  // SPS, PPS (nal_ref_idc 0), slice of picture 1; PPS with nal_ref_idc 0
  // (no boundary), slice; PPS with nal_ref_idc 3 (boundary); slice.
  std::vector<uint8_t> sps = hex("00 00 01 67 42 00 1e 8d");
  std::vector<uint8_t> pps0 = hex("00 00 01 08 ce 3c 80");
  std::vector<uint8_t> pps3 = hex("00 00 01 68 ce 3c 80");
  std::vector<uint8_t> slice_first = hex("00 00 01 65 88 84 00");
  std::vector<uint8_t> slice_next = hex("00 00 01 65 40 84 00");  // first_mb_in_slice > 0
  std::vector<uint8_t> s;
  for (auto* part : {&sps, &pps0, &slice_first, &pps0, &slice_next, &pps3, &slice_first})
    s.insert(s.end(), part->begin(), part->end());
  auto aus = gather({{s.data(), static_cast<uint32_t>(s.size())}});
  ASSERT_EQ(aus.size(), 2u);
  EXPECT_EQ(aus[0].size(), sps.size() + pps0.size() + slice_first.size() + pps0.size() + slice_next.size());
  EXPECT_EQ(aus[1].size(), pps3.size() + slice_first.size());

  // Without AU_END an access unit at the end of the input waits.
  h264d_reset_input(&dec);
  H264DecAccessUnit au;
  uint32_t f = 0;
  EXPECT_EQ(h264d_gather_input(&dec, sps.data(), static_cast<uint32_t>(sps.size()), nullptr, &f, &au), 0);
  f = 0;
  EXPECT_EQ(h264d_gather_input(&dec, slice_first.data(), 7, nullptr, &f, &au), 0);
  f = H264D_DECODE_AU_END;
  ASSERT_EQ(h264d_gather_input(&dec, nullptr, 0, nullptr, &f, &au), 1);
  EXPECT_EQ(au.len, sps.size() + 7);
  EXPECT_TRUE(f & H264D_DECODE_IN_PLACE);
}

TEST_F(H264StreamTest, SplitAtEveryOffset) {
  std::vector<uint8_t> s = stream("base");
  ASSERT_GT(s.size(), 1000u);
  auto whole = gather({{s.data(), static_cast<uint32_t>(s.size())}});
  ASSERT_EQ(whole.size(), 10u);  // one per frame
  size_t total = 0;
  for (const auto& au : whole) total += au.size();
  EXPECT_EQ(total, s.size());
  for (uint32_t cut = 1; cut < s.size(); ++cut) {
    h264d_reset_input(&dec);
    auto split = gather({{s.data(), cut}, {s.data() + cut, static_cast<uint32_t>(s.size() - cut)}});
    ASSERT_EQ(split, whole) << "split at " << cut;
  }
}

TEST_F(H264StreamTest, InputGrowthFailureIsAnError) {
  struct Failing : H264DecAllocator {
    bool fail = false;
  } alloc;
  alloc.alloc = [](H264DecAllocator*, size_t n) { return std::malloc(n); };
  alloc.free = [](H264DecAllocator*, void* p) { std::free(p); };
  alloc.realloc = [](H264DecAllocator* a, void* p, size_t n) {
    return static_cast<Failing*>(a)->fail ? nullptr : std::realloc(p, n);
  };
  H264Decoder d{};
  ASSERT_EQ(h264d_open(&d, 0, &alloc, 0, nullptr, nullptr), H264D_OK);
  std::vector<uint8_t> s = stream("base");
  std::vector<uint8_t> first(s.begin(), s.begin() + 100);
  EXPECT_EQ(h264d_decode(&d, first.data(), 100, nullptr, nullptr, nullptr, nullptr, 0), H264D_ERR_NOOUTPUT);
  alloc.fail = true;
  EXPECT_EQ(h264d_decode(&d, s.data() + 100, static_cast<uint32_t>(s.size() - 100), nullptr, nullptr, nullptr,
                         nullptr, 0),
            H264D_ERR_NOMEM);
  // What was buffered is kept: the SPS arrives once the rest is given again.
  alloc.fail = false;
  EXPECT_EQ(h264d_decode(&d, s.data() + 100, static_cast<uint32_t>(s.size() - 100), nullptr, nullptr, nullptr,
                         nullptr, H264D_DECODE_AU_END),
            H264D_OK);
  ASSERT_NE(d.sps_list, nullptr);
  EXPECT_EQ(d.sps_list->width_mbs, 10);
  h264d_close(&d);
}

TEST_F(H264StreamTest, CallerBufferIsNeverWritten) {
  // profile 0, constraints 0, level 1: the payload holds 00 00 01, sent as
  // 00 00 03 01.
  SpsFields f;
  f.profile_idc = 0;
  f.level_idc = 1;
  std::vector<uint8_t> unit = annexB(0x67, spsRbsp(f));
  ASSERT_EQ(unit[5], 0);
  ASSERT_EQ(unit[7], 3);
  const std::vector<uint8_t> before = unit;
  EXPECT_EQ(h264d_decode(&dec, unit.data(), static_cast<uint32_t>(unit.size()), nullptr, nullptr, nullptr, nullptr,
                         H264D_DECODE_WHOLE_AU | H264D_DECODE_IN_PLACE | H264D_DECODE_SCAN_EPB),
            H264D_OK);
  EXPECT_EQ(unit, before);
  ASSERT_NE(dec.sps_list, nullptr);
  EXPECT_EQ(dec.sps_list->level_idc, 1u);
  EXPECT_EQ(dec.sps_list->width_mbs, 10);
  // Gathered into the instance buffer, the same unit is unescaped in place.
  f.sps_id = 1;
  std::vector<uint8_t> gathered = annexB(0x67, spsRbsp(f));
  EXPECT_EQ(h264d_decode(&dec, gathered.data(), static_cast<uint32_t>(gathered.size()), nullptr, nullptr, nullptr,
                         nullptr, H264D_DECODE_AU_END),
            H264D_OK);
  ASSERT_NE(h264d_find_sps(&dec, 1), nullptr);
  EXPECT_EQ(h264d_find_sps(&dec, 1)->level_idc, 1u);
  EXPECT_EQ(h264d_find_sps(&dec, 1)->width_mbs, 10);
}

TEST(H264Stream, ExpGolombAtTheTwelveZeroBoundary) {
  // 12 leading zeros is the short reading's longest code (25 bits); 13 and
  // more take the long one.
  const uint64_t values[] = {0, 1, 2, 6, 62, 4094, 4095, 4095 + 1234, 8190, 8191, 8191 + 4000, 16382, 1u << 20,
                             (1ull << 31) - 1, (1ull << 32) - 2};
  BitWriter w;
  for (uint64_t v : values) {
    w.ue(v);
    w.se(v & 1 ? int64_t(v / 2 + 1) : -int64_t(v / 2));
  }
  w.trailing();
  std::vector<uint8_t> bytes = w.bytes();
  H264DecBitReader r;
  h264d_bs_start(&r, bytes.data(), bytes.data() + bytes.size());
  for (uint64_t v : values) {
    uint32_t got = v <= 8190 ? h264d_bs_read_ue(&r) : h264d_bs_read_ue_long(&r);
    EXPECT_EQ(got, v);
    EXPECT_EQ(h264d_bs_read_se(&r), v & 1 ? int64_t(v / 2 + 1) : -int64_t(v / 2)) << v;
  }
  EXPECT_FALSE(h264d_bs_overrun(&r));
  // The long reading gives the same as the short one up to 12 zeros.
  h264d_bs_start(&r, bytes.data(), bytes.data() + bytes.size());
  for (uint64_t v : values) {
    EXPECT_EQ(h264d_bs_read_ue_long(&r), v);
    h264d_bs_read_se(&r);
  }
  // 32 zeros is no code.
  std::vector<uint8_t> zeros = {0, 0, 0, 0, 0x80};
  h264d_bs_start(&r, zeros.data(), zeros.data() + zeros.size());
  EXPECT_EQ(h264d_bs_read_ue_long(&r), H264D_UE_INVALID);
}

TEST(H264Stream, BitReaderStopsAtThePayload) {
  // Heap bytes of exactly the payload's size: a read past it would be seen
  // by AddressSanitizer.
  std::unique_ptr<uint8_t[]> p(new uint8_t[2]{0xA5, 0x3C});
  H264DecBitReader r;
  h264d_bs_start(&r, p.get(), p.get() + 2);
  EXPECT_EQ(h264d_bs_read_bits(&r, 12), 0xA53u);
  EXPECT_FALSE(h264d_bs_overrun(&r));
  EXPECT_EQ(h264d_bs_read_bits(&r, 4), 0xCu);
  EXPECT_FALSE(h264d_bs_overrun(&r));
  EXPECT_EQ(h264d_bs_read_bits(&r, 20), 0u);  // zeros past the end
  EXPECT_TRUE(h264d_bs_overrun(&r));
  EXPECT_EQ(h264d_bs_read_ue_long(&r), H264D_UE_INVALID);
  h264d_bs_skip(&r, 1u << 30);  // a long skip ends just past the payload
  EXPECT_TRUE(h264d_bs_overrun(&r));
}

TEST_F(H264StreamTest, SeiPicStruct) {
  // x264's soft pulldown sends pic_struct 3 to 6 in picture timing messages.
  std::vector<int64_t> want;
  for (const TraceField& t : readTrace("pulldown"))
    if (t.name == "pic_struct") want.push_back(t.value);
  ASSERT_GE(want.size(), 8u);
  std::vector<uint8_t> s = stream("pulldown");
  std::vector<int64_t> got;
  auto step = [&](const uint8_t* d, uint32_t n) {
    h264d_decode(&dec, d, n, nullptr, nullptr, nullptr, nullptr, H264D_DECODE_AU_END);
    got.push_back(dec.sei_pic_struct);
  };
  step(s.data(), static_cast<uint32_t>(s.size()));
  while (dec.in_read < dec.in_end) step(nullptr, 0);
  EXPECT_EQ(got, want);

  // pic_struct 9 is out of range: 255. The message overshooting the unit
  // ends parsing without harm.
  SpsFields f;
  f.vui = true;
  f.pic_struct_present = true;
  std::vector<uint8_t> sps = annexB(0x67, spsRbsp(f));
  ASSERT_EQ(decodeUnit(sps), H264D_OK);
  for (auto [payload_bits, size, expect] : {std::tuple{0x9u, 1, 255}, {0x2u, 1, 2}, {0x7u, 40, 7}}) {
    BitWriter w;
    w.bits(1, 8);     // payloadType picture timing
    w.bits(size, 8);  // payloadSize
    w.bits(payload_bits, 4);
    w.bits(0, 4);
    w.trailing();
    ASSERT_EQ(decodeUnit(annexB(0x06, w.bytes())), H264D_OK);
    EXPECT_EQ(dec.sei_pic_struct, expect);
  }
}

TEST(H264Stream, UserDataGoesWithTheCallOfTheFirstSlice) {
  // Each call brings a portion smaller than any access unit and its own
  // user data, and takes at most one access unit, as decode calls do.
  H264Decoder d{};
  ASSERT_EQ(h264d_open(&d, 0, &ScreenH264_allocator, 4, nullptr, nullptr), H264D_OK);
  std::vector<uint8_t> s = stream("base");
  constexpr uint32_t kChunk = 100;
  // Where each picture's first slice header becomes visible: its header
  // byte and the one after it must have arrived.
  std::vector<uint32_t> want;
  for (uint32_t i = 3; i + 1 < s.size(); ++i)
    if (s[i - 1] == 1 && s[i - 2] == 0 && s[i - 3] == 0 && (s[i] & 0x1B) == 0x01 && (s[i + 1] & 0x80))
      want.push_back((i + 1) / kChunk);
  std::vector<uint32_t> got;
  H264DecAccessUnit au;
  auto take = [&](const uint8_t* data, uint32_t n, const uint32_t* user, uint32_t flags) {
    int32_t rc = h264d_gather_input(&d, data, n, user, &flags, &au);
    if (rc == 1) {
      uint32_t v = 0xFFFFFFFF;
      if (au.user_data) std::memcpy(&v, au.user_data, 4);
      got.push_back(v);
    }
    return rc == 1;
  };
  uint32_t call = 0;
  for (uint32_t at = 0; at < s.size(); at += kChunk, ++call)
    take(s.data() + at, std::min<uint32_t>(kChunk, static_cast<uint32_t>(s.size()) - at), &call, 0);
  while (take(nullptr, 0, &call, H264D_DECODE_AU_END)) {
  }
  EXPECT_EQ(got, want);
  h264d_close(&d);
}

TEST_F(H264StreamTest, LengthPrefixedInputIsCutAtTheNextPicture) {
  // After the first slice: a second slice of the same picture, an SEI, then
  // the first slice of the next picture and one more unit.
  std::vector<uint8_t> rest = hex("00 03 41 40 00  00 02 06 05  00 03 41 80 00  00 02 68 ce");
  H264DecSliceCtx* c = ctx();
  // From the caller's buffer: the rest is appended to the instance buffer.
  c->nal_length_size = 2;
  c->nal_data = rest.data();
  c->nal_left = static_cast<uint32_t>(rest.size());
  ASSERT_EQ(h264d_cut_picture(&dec, c, nullptr), H264D_OK);
  EXPECT_EQ(c->nal_left, 9u);
  ASSERT_EQ(dec.in_end - dec.in_read, 9u);
  EXPECT_EQ(std::vector<uint8_t>(dec.in_data + dec.in_read, dec.in_data + dec.in_end),
            std::vector<uint8_t>(rest.begin() + 9, rest.end()));
  // From the unread part of the instance buffer: in_read moves back.
  h264d_reset_input(&dec);
  ASSERT_EQ(h264d_append_input(&dec, rest.data(), static_cast<uint32_t>(rest.size())), H264D_OK);
  dec.in_read = dec.in_end;
  c->nal_data = dec.in_data;
  c->nal_left = dec.in_end;
  ASSERT_EQ(h264d_cut_picture(&dec, c, nullptr), H264D_OK);
  EXPECT_EQ(c->nal_left, 9u);
  EXPECT_EQ(dec.in_read, 9u);
  EXPECT_EQ(dec.in_end, 18u);
  // A unit running past the data ends the walk: nothing is cut.
  std::vector<uint8_t> cut_short = hex("00 03 41 40 00  00 09 41 80");
  c->nal_data = cut_short.data();
  c->nal_left = static_cast<uint32_t>(cut_short.size());
  ASSERT_EQ(h264d_cut_picture(&dec, c, nullptr), H264D_OK);
  EXPECT_EQ(c->nal_left, cut_short.size());
}

}  // namespace
