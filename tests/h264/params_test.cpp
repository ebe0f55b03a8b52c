// Parameter sets, scaling matrices, dequantisation tables, output format and
// configuration data.
#include <cstring>
#include <sstream>

#include "h264/control/control.h"
#include "h264/tables.h"
#include "h264_test_support.h"

using namespace h264test;

namespace {

// The defaults make a plain picture set that names SPS 0. Tests fill it with designated
// initialisers, which C++ accepts only in declaration order, so a field added or moved here must
// keep the order the callers use.
struct PpsFields {
  // The ids are 64 bits wide so that a test can write values outside the legal range, such as
  // pps_id 256 or sps_id 32.
  uint64_t pps_id = 0;
  uint64_t sps_id = 0;
  uint64_t slice_groups_minus1 = 0;
  int64_t chroma_qp_index_offset = 0;
  bool extension = false;  // transform_8x8_mode_flag, no matrix, second offset
  bool transform_8x8 = false;
  int64_t second_chroma_qp_index_offset = 0;
};

// Writes the fields in the order of the standard's syntax, so no line can move without shifting
// the meaning of those after it. The header byte 0x68 is nal_ref_idc 3 with unit type 8, a picture
// parameter set.
std::vector<uint8_t> ppsUnit(const PpsFields& f) {
  BitWriter w;
  w.ue(f.pps_id);
  w.ue(f.sps_id);
  w.bit(false);  // entropy
  w.bit(false);  // bottom_field_pic_order
  w.ue(f.slice_groups_minus1);
  if (f.slice_groups_minus1 > 0) w.ue(0);  // slice_group_map_type 0
  // Map type 0 carries one run length per group, and the field holds the count less one, hence the
  // <=. With slice_groups_minus1 = 1 two codes are written.
  if (f.slice_groups_minus1 > 0)
    for (uint64_t i = 0; i <= f.slice_groups_minus1; ++i) w.ue(0);
  // Two reference count codes of 0 mean one active reference in each list. The weighted prediction
  // flag, the two-bit bipred mode and the two QP start values follow, all 0.
  w.ue(0);
  w.ue(0);
  w.bit(false);
  w.bits(0, 2);
  w.se(0);
  w.se(0);
  w.se(f.chroma_qp_index_offset);
  // Sets deblocking_filter_control_present_flag, so slices that use this set carry the deblocking
  // fields. The ones written by sliceUnit cover them.
  w.bit(true);
  w.bit(false);
  w.bit(false);
  // These fields are optional at the end of the unit. Without them the payload stops here, and the
  // parser has to notice that from the trailing bits.
  if (f.extension) {
    w.bit(f.transform_8x8);
    w.bit(false);
    w.se(f.second_chroma_qp_index_offset);
  }
  w.trailing();
  return annexB(0x68, w.bytes());
}

// Builds an IDR slice (header byte 0x65 is nal_ref_idc 3, type 5) that names the given picture
// set. Tests use it to ask whether the decoder accepts that set and the SPS behind it.
std::vector<uint8_t> sliceUnit(uint64_t pps_id) {
  BitWriter w;
  w.ue(0);  // first_mb_in_slice
  w.ue(7);  // I
  w.ue(pps_id);
  // All ones: whatever the SPS's field widths, every later field parses
  // (fixed fields as ones, Exp-Golomb codes as 0).
  w.bits(0xFFFFFFFF, 32);
  // Both words are needed for the widest headers: a 16-bit frame number and a 16-bit picture order
  // count take 32 of the 64 ones, which leaves 32 for the flags and codes that follow.
  w.bits(0xFFFFFFFF, 32);
  w.trailing();
  return annexB(0x65, w.bytes());
}

std::vector<uint8_t> spsUnit(const SpsFields& f) { return annexB(0x67, spsRbsp(f)); }

// Runs the command line decoder and splits each output line at its first '='. The exit status is
// dropped, so callers look at the printed "status" value. A key that was not printed reads as an
// empty string through operator[], which makes the comparison fail.
std::map<std::string, std::string> info(const std::string& name) {
  int status = 0;
  std::string out = runProgram(std::string(H264DEC_PATH) + " --info " + streamPath(name + ".264").string(), &status);
  std::map<std::string, std::string> kv;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return kv;
}

// Turns "n:d" into 16.16 fixed point, rounded down: 12:11 gives 786432 / 11 = 71493. Text without
// a colon and a zero denominator both give 0, the value that stands for an unknown ratio.
uint32_t ratio16(const std::string& r) {
  size_t colon = r.find(':');
  if (colon == std::string::npos) return 0;
  // The numerator is held in 64 bits, so the shift by 16 does not lose the top of a large 32-bit
  // value.
  uint64_t n = std::stoull(r.substr(0, colon)), d = std::stoull(r.substr(colon + 1));
  return d ? static_cast<uint32_t>((n << 16) / d) : 0;
}

// Returns the first field of that name in stream order. The fallback stands in for a syntax
// element the stream does not send, such as chroma_format_idc, which is then inferred to be 1.
int64_t traceValue(const std::vector<TraceField>& t, const std::string& name, int64_t fallback = 0) {
  for (const TraceField& f : t)
    if (f.name == name) return f.value;
  return fallback;
}

class H264ParamsTest : public DecoderTest {
 protected:
  void decodeFirstUnit(const std::string& name) {
    std::vector<uint8_t> s = stream(name);
    h264d_decode(&dec, s.data(), static_cast<uint32_t>(s.size()), nullptr, nullptr, nullptr, nullptr,
                 H264D_DECODE_AU_END);
  }
};

// Scaling lists as the standard's syntax gives them, rebuilt from the trace:
// per list, whether sent, and the values in raster order.
struct TraceLists {
  bool present = false;
  // Set for a list that was sent, including one that was sent just to select the default matrix.
  bool sent[12] = {};
  // A first value of 0 marks a list without values of its own, either unsent or sent as "use the
  // default". Real entries cannot be 0, because a zero next value is replaced by the previous one.
  uint8_t lists[12][64] = {};
};

// Finds the matrix flag of the first matching section, then walks forward through the trace, one
// list at a time. The index i is shared by all steps, so each must consume exactly the entries its
// list has in the trace.
TraceLists listsFromTrace(const std::vector<TraceField>& t, const std::string& section, const std::string& prefix,
                          int count) {
  // The scan tables give the raster position for each coded position, which puts the lists in the
  // order the decoder's records are compared in.
  auto zigzag4 = standardTable("scan_4x4.json")["raster"][0];
  auto zigzag8 = standardTable("scan_8x8.json")["raster"][0];
  TraceLists out;
  size_t i = 0;
  while (i < t.size() && !(t[i].section == section && t[i].name == prefix + "_scaling_matrix_present_flag")) ++i;
  if (i == t.size()) return out;
  out.present = t[i++].value != 0;
  for (int list = 0; list < count && out.present; ++list) {
    std::string flag = prefix + "_scaling_list_present_flag[" + std::to_string(list) + "]";
    while (i < t.size() && t[i].name != flag) ++i;
    // A picture set without the 8x8 transform sends six flags. If no later entry carries flag 6,
    // the search runs off the end and lists 6 and 7 stay unsent.
    if (i == t.size()) break;
    out.sent[list] = t[i++].value != 0;
    if (!out.sent[list]) continue;
    int size = list < 6 ? 16 : 64;
    // Both start at 8, so the first delta is relative to 8: a delta of 8 gives 16, and a delta of
    // -8 gives 0, which selects the default matrix.
    int last = 8, next = 8;
    uint8_t coded[64];
    for (int j = 0; j < size; ++j) {
      // Once next is 0 no more deltas are sent and the last value fills the rest of the list.
      // Reading on here would eat entries of the following list.
      if (next != 0) {
        ++i;  // delta_scale[j]
        // Adding 256 keeps the sum from going negative before the remainder is taken: last 8 and
        // delta -10 give 254, not -2.
        next = (last + static_cast<int>(t[i - 1].value) + 256) % 256;
      }
      coded[j] = static_cast<uint8_t>(next == 0 ? last : next);
      last = coded[j];
      if (j == 0 && next == 0) {  // useDefaultScalingMatrixFlag
        out.sent[list] = true;
        // The zero is the mark that the copy below and the callers test. The other 63 places of
        // coded are not set at this point, so they must not be copied.
        coded[0] = 0;
        break;
      }
    }
    for (int j = 0; j < size && coded[0] != 0; ++j)
      out.lists[list][size == 16 ? zigzag4[j].get<int>() : zigzag8[j].get<int>()] = coded[j];
  }
  return out;
}

// Checks the printed information against two independent readings of the same stream, ffprobe's
// and the syntax trace.
TEST(H264Params, InfoAgreesWithFfprobe) {
  for (const char* name : {"base", "cavlc", "sar", "sar_ext", "range_pc", "bt709", "crop", "hrd", "i444"}) {
    SCOPED_TRACE(name);
    auto ours = info(name);
    auto probe = readProbe(name);
    auto trace = readTrace(name);
    EXPECT_EQ(ours["status"], "0");
    EXPECT_EQ(ours["width"], probe["width"]);
    EXPECT_EQ(ours["height"], probe["height"]);
    // Both sides are 16.16 values rounded down, so they can be compared exactly.
    EXPECT_EQ(std::stoul(ours["sample_aspect"]), ratio16(probe["sample_aspect_ratio"]));
    EXPECT_EQ(ours["range"] == "pc", probe["color_range"] == "pc");
    EXPECT_EQ(ours["matrix"] == "bt709", probe["color_space"] == "bt709");
    // Crop offsets count chroma samples: two luma samples each in 4:2:0, one in 4:4:4. Using the
    // same unit for the top offset holds for frame-only streams; field coding doubles the vertical
    // unit.
    int crop_unit = traceValue(trace, "chroma_format_idc", 1) == 3 ? 1 : 2;
    EXPECT_EQ(std::stoi(ours["crop_left"]), crop_unit * traceValue(trace, "frame_crop_left_offset"));
    EXPECT_EQ(std::stoi(ours["crop_top"]), crop_unit * traceValue(trace, "frame_crop_top_offset"));
    EXPECT_EQ(std::stoi(ours["hrd_present"]), traceValue(trace, "nal_hrd_parameters_present_flag") |
                                                  traceValue(trace, "vcl_hrd_parameters_present_flag"));
    EXPECT_EQ(std::stoi(ours["chroma_format_idc"]), traceValue(trace, "chroma_format_idc", 1));
    EXPECT_EQ(std::stoi(ours["max_num_reorder_frames"]), traceValue(trace, "max_num_reorder_frames"));
  }
  // The comparisons above also hold when neither side reports the property. These fixed values
  // prove that the streams really exercise full range, BT.709, HRD data and cropping.
  EXPECT_EQ(info("range_pc")["range"], "pc");
  EXPECT_EQ(info("bt709")["matrix"], "bt709");
  EXPECT_EQ(info("hrd")["hrd_present"], "1");
  EXPECT_EQ(info("crop")["width"], "92");
}

// Compares the parsed matrices with the trace, then works out the weights that should apply and
// checks the dequantisation tables built from them.
TEST_F(H264ParamsTest, ScalingListsAgreeWithTrace) {
  for (const char* name : {"cqm_jvt", "cqmfile"}) {
    SCOPED_TRACE(name);
    // Each stream gets its own decoder, so the heads of the two lists are that stream's sets and
    // not those left by the stream before.
    H264Decoder fresh{};
    ASSERT_EQ(h264d_open(&fresh, 0, &ScreenH264_allocator, 0, nullptr, nullptr), H264D_OK);
    // A failed ASSERT returns from the test at once. The destructor closes the decoder on that
    // path too, and it runs before fresh goes out of scope.
    struct Closer {
      H264Decoder* d;
      ~Closer() { h264d_close(d); }
    } closer{&fresh};
    std::vector<uint8_t> s = stream(name);
    EXPECT_EQ(h264d_decode(&fresh, s.data(), static_cast<uint32_t>(s.size()), nullptr, nullptr, nullptr, nullptr,
                           H264D_DECODE_AU_END),
              H264D_OK);
    ASSERT_TRUE(fresh.sps_list && fresh.pps_list);
    auto trace = readTrace(name);
    for (auto [m, want] : {std::pair{&fresh.sps_list->scaling, listsFromTrace(trace, "Sequence Parameter Set", "seq", 8)},
                           std::pair{&fresh.pps_list->scaling, listsFromTrace(trace, "Picture Parameter Set", "pic", 8)}}) {
      EXPECT_EQ(m->present != 0, want.present);
      // Storage slots of the transmitted lists 0..7.
      for (int list = 0; list < 8 && want.present; ++list) {
        int slot = list < 6 ? list : 6 + (list - 6);
        EXPECT_EQ(m->list_present[slot] != 0, want.sent[list]) << "list " << list;
        // An unsent list, or one sent as "use the default", has no values in the trace to compare.
        // The table check further down covers what such a list resolves to.
        if (!want.sent[list] || want.lists[list][0] == 0) continue;
        const uint8_t* ours = list < 6 ? m->lists4x4[list] : m->lists8x8[list - 6];
        EXPECT_EQ(std::memcmp(ours, want.lists[list], list < 6 ? 16 : 64), 0) << "list " << list;
      }
    }
    // The tables follow the fall-back rule: with --cqm jvt nothing is sent
    // and every list is the default; the custom file sends all eight.
    TraceLists sent = listsFromTrace(trace, "Picture Parameter Set", "pic", 8);
    H264DecPps* pps = fresh.pps_list;
    h264d_update_dequant_tables(&fresh, pps, fresh.sps_list);
    // Fall-back rule A: an unsent list 0, 3, 6 or 7 is the default, an
    // unsent 1, 2, 4 or 5 the list before it.
    uint8_t expect[8][64];
    // Lists must be filled in rising order, because the fall-back for 1, 2, 4 and 5 copies the
    // entry just before.
    for (int list = 0; list < 8; ++list) {
      int size = list < 6 ? 16 : 64;
      // Lists 0 to 2 and 6 are for intra blocks, 3 to 5 and 7 for inter blocks. This picks which
      // default matrix applies.
      bool intra = list < 3 || list == 6;
      const uint8_t* fallback = list == 1 || list == 2 || list == 4 || list == 5 ? expect[list - 1]
                                : size == 16 ? h264d_default_4x4[intra ? 0 : 1]
                                             : h264d_default_8x8[intra ? 0 : 1];
      std::memcpy(expect[list], sent.sent[list] && sent.lists[list][0] ? sent.lists[list] : fallback, size);
    }
    for (int list = 0; list < 8; ++list) {
      int size = list < 6 ? 16 : 64;
      const uint8_t* weights = expect[list];
      // The two ends of the 8-bit QP range and one value between them.
      for (int q : {0, 17, 51})
        for (int k = 0; k < size; ++k) {
          int32_t flat = size == 16 ? h264d_flat4x4[q][k] : h264d_flat8x8[q][k];
          // Row q of a table starts at q * size. Weights are in sixteenths: 16 gives back the flat
          // value, and 20 gives 20/16 of it, rounded down.
          ASSERT_EQ(pps->dequant[list][q * size + k], (flat * weights[k]) >> 4) << "list " << list << " q " << q;
        }
    }
  }
}

// The refusal must show in the tool's printed status and in the library's return code alike.
TEST(H264Params, SubsampledChromaOtherThan420AndMonochromeAreRefused) {
  for (const char* name : {"i422", "i400"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(info(name)["status"], std::to_string(H264D_ERR_CHROMA));
    H264Decoder d{};
    ASSERT_EQ(h264d_open(&d, 0, &ScreenH264_allocator, 0, nullptr, nullptr), H264D_OK);
    std::vector<uint8_t> s = stream(name);
    EXPECT_EQ(h264d_decode(&d, s.data(), static_cast<uint32_t>(s.size()), nullptr, nullptr, nullptr, nullptr,
                           H264D_DECODE_AU_END),
              H264D_ERR_CHROMA);
    // A refused SPS still leaves a record, with valid at 0, so that later units naming it can be
    // told apart from good ones.
    ASSERT_NE(d.sps_list, nullptr);
    EXPECT_EQ(d.sps_list->valid, 0);
    // Its slices name a refused SPS.
    while (d.in_read < d.in_end)
      EXPECT_EQ(h264d_decode(&d, nullptr, 0, nullptr, nullptr, nullptr, nullptr, H264D_DECODE_AU_END),
                H264D_ERR_DATA);
    h264d_close(&d);
  }
}

// Counts live blocks and fails the allocation numbered fail_at (0-based).
struct CountingAllocator : H264DecAllocator {
  // Blocks handed out and not yet freed. It must be back at 0 once the decoder is closed.
  long live = 0;
  long calls = 0;
  // The default of -1 matches no call number, so nothing fails while the allocations are being
  // counted.
  long fail_at = -1;
  CountingAllocator() {
    // The lambdas capture nothing, so that they convert to the plain function pointers of the base
    // structure. The object is recovered by casting the allocator argument back to the derived
    // type.
    alloc = [](H264DecAllocator* a, size_t n) -> void* {
      auto* self = static_cast<CountingAllocator*>(a);
      // The failing call is counted as well, so the number is used up and later calls succeed.
      // This tests a single failure followed by normal service.
      if (self->calls++ == self->fail_at) return nullptr;
      ++self->live;
      return std::malloc(n);
    };
    free = [](H264DecAllocator* a, void* p) {
      if (!p) return;
      --static_cast<CountingAllocator*>(a)->live;
      std::free(p);
    };
    realloc = [](H264DecAllocator* a, void* p, size_t n) -> void* {
      auto* self = static_cast<CountingAllocator*>(a);
      // A failed realloc leaves the old block allocated and still owned by the caller, so live
      // does not change.
      if (self->calls++ == self->fail_at) return nullptr;
      void* q = std::realloc(p, n);
      // Growing an existing block swaps one for another. Just a realloc from null adds a block to
      // the count.
      if (!p && q) ++self->live;
      return q;
    };
  }
};

// The first pass counts the allocations of a run without failures. Each later pass repeats the
// same steps with one of those calls failing, and checks that nothing stays allocated.
TEST(H264Params, FailingAllocatorGivesOutOfMemoryAndLeaksNothing) {
  std::vector<uint8_t> s = stream("cqmfile");
  // Every allocation of open, gathering, parameter sets and dequantisation
  // tables fails once in turn.
  long total = 0;
  {
    CountingAllocator count;
    H264Decoder d{};
    ASSERT_EQ(h264d_open(&d, 0, &count, 0, nullptr, nullptr), H264D_OK);
    h264d_decode(&d, s.data(), static_cast<uint32_t>(s.size()), nullptr, nullptr, nullptr, nullptr, H264D_DECODE_AU_END);
    h264d_update_dequant_tables(&d, d.pps_list, d.sps_list);
    total = count.calls;
    h264d_close(&d);
    EXPECT_EQ(count.live, 0);
  }
  // Guards against a loop that tests next to nothing, should the first pass stop early.
  ASSERT_GE(total, 5);
  for (long fail = 0; fail < total; ++fail) {
    SCOPED_TRACE(fail);
    CountingAllocator a;
    a.fail_at = fail;
    H264Decoder d{};
    int32_t rc = h264d_open(&d, 0, &a, 0, nullptr, nullptr);
    // After a failed open the test does not call h264d_close, so open must have freed whatever it
    // had obtained.
    if (rc != H264D_OK) {
      EXPECT_EQ(rc, H264D_ERR_NOMEM);
      EXPECT_EQ(a.live, 0);
      continue;
    }
    rc = h264d_decode(&d, s.data(), static_cast<uint32_t>(s.size()), nullptr, nullptr, nullptr, nullptr,
                      H264D_DECODE_AU_END);
    // H264D_OK is allowed because the later call numbers fall in the table building after this
    // decode.
    EXPECT_TRUE(rc == H264D_ERR_NOMEM || rc == H264D_OK || rc == H264D_ERR_DATA) << rc;
    // The failure may have cost the decoder one of the sets, so both are checked first. The result
    // of the call is not examined here; the block count below is what matters.
    if (d.pps_list && d.sps_list) h264d_update_dequant_tables(&d, d.pps_list, d.sps_list);
    h264d_close(&d);
    EXPECT_EQ(a.live, 0);
  }
}

// Tries values on both sides of each limit and checks the return code, the stored record and the
// fate of a slice that uses it.
TEST_F(H264ParamsTest, SequenceLimits) {
  struct Case {
    const char* what;
    // Applied to a fresh default SpsFields, which is valid by itself, so the result depends on the
    // named change alone.
    void (*change)(SpsFields&);
    int32_t rc;
  } cases[] = {
      {"sps_id 31", [](SpsFields& f) { f.sps_id = 31; }, H264D_OK},
      {"sps_id 32", [](SpsFields& f) { f.sps_id = 32; }, H264D_ERR_DATA},
      {"sps_id huge", [](SpsFields& f) { f.sps_id = 1u << 31; }, H264D_ERR_DATA},
      {"log2_max_frame_num 16", [](SpsFields& f) { f.log2_max_frame_num_minus4 = 12; }, H264D_OK},
      {"log2_max_frame_num 17", [](SpsFields& f) { f.log2_max_frame_num_minus4 = 13; }, H264D_ERR_LIMITS},
      {"log2_max_poc_lsb 16", [](SpsFields& f) { f.log2_max_poc_lsb_minus4 = 12; }, H264D_OK},
      {"log2_max_poc_lsb 17", [](SpsFields& f) { f.log2_max_poc_lsb_minus4 = 13; }, H264D_ERR_LIMITS},
      {"poc cycle 255", [](SpsFields& f) { f.poc_type = 1, f.poc_cycle_length = 255; }, H264D_OK},
      {"poc cycle 256", [](SpsFields& f) { f.poc_type = 1, f.poc_cycle_length = 256; }, H264D_ERR_LIMITS},
      {"poc type 3", [](SpsFields& f) { f.poc_type = 3; }, H264D_ERR_LIMITS},
      {"16 references", [](SpsFields& f) { f.num_ref_frames = 16; }, H264D_OK},
      {"17 references", [](SpsFields& f) { f.num_ref_frames = 17; }, H264D_ERR_LIMITS},
      {"255 wide", [](SpsFields& f) { f.width_mbs_minus1 = 254; }, H264D_OK},
      {"256 wide", [](SpsFields& f) { f.width_mbs_minus1 = 255; }, H264D_ERR_WIDTH},
      {"width code of 2^32", [](SpsFields& f) { f.width_mbs_minus1 = 0xFFFFFFFFu; }, H264D_ERR_WIDTH},
      {"1055 high", [](SpsFields& f) { f.height_map_units_minus1 = 1054; }, H264D_OK},
      {"1056 high", [](SpsFields& f) { f.height_map_units_minus1 = 1055; }, H264D_ERR_WIDTH},
      {"528 field pairs", [](SpsFields& f) { f.frame_mbs_only = false, f.height_map_units_minus1 = 527; },
       H264D_ERR_WIDTH},
      {"height code of 2^32", [](SpsFields& f) { f.height_map_units_minus1 = 0xFFFFFFFFu; }, H264D_ERR_WIDTH},
      {"4:0:0", [](SpsFields& f) { f.chroma_format_idc = 0; }, H264D_ERR_CHROMA},
      {"4:2:2", [](SpsFields& f) { f.chroma_format_idc = 2; }, H264D_ERR_CHROMA},
      {"4:4:4", [](SpsFields& f) { f.chroma_format_idc = 3; }, H264D_OK},
      {"separate planes", [](SpsFields& f) { f.chroma_format_idc = 3, f.separate_colour_plane = true; },
       H264D_ERR_CHROMA},
      {"depths 9/10", [](SpsFields& f) { f.bit_depth_luma_minus8 = 1, f.bit_depth_chroma_minus8 = 2; },
       H264D_ERR_BITDEPTH},
      {"depth 11", [](SpsFields& f) { f.bit_depth_luma_minus8 = 3, f.bit_depth_chroma_minus8 = 3; },
       H264D_ERR_BITDEPTH},
      {"depth 10", [](SpsFields& f) { f.bit_depth_luma_minus8 = 2, f.bit_depth_chroma_minus8 = 2; }, H264D_OK},
      {"crop to nothing", [](SpsFields& f) { f.crop = true, f.crop_offsets[0] = 40, f.crop_offsets[1] = 40; },
       H264D_ERR_LIMITS},
      {"huge crop", [](SpsFields& f) { f.crop = true, f.crop_offsets[2] = 0xFFFFFFF0u; }, H264D_ERR_LIMITS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SpsFields f;
    c.change(f);
    EXPECT_EQ(decodeUnit(spsUnit(f)), c.rc);
    // The decoder is shared by all cases, and those that leave sps_id alone reuse one id. A
    // refused SPS must therefore replace the valid record before it: after "16 references" passes,
    // "17 references" has to turn valid to 0.
    H264DecSps* sps = h264d_find_sps(&dec, static_cast<uint32_t>(f.sps_id));
    if (c.rc == H264D_ERR_DATA) {
      EXPECT_EQ(sps, nullptr);  // no record for an id out of range
    } else {
      ASSERT_NE(sps, nullptr);
      EXPECT_EQ(sps->valid, c.rc == H264D_OK);
      // Slices that name a refused SPS are refused until a valid one comes.
      ASSERT_EQ(decodeUnit(ppsUnit({.pps_id = 1, .sps_id = f.sps_id})), H264D_OK);
      // Valid sequences decode at the slice: with this CAVLC picture set,
      // 4:4:4 ones too.
      EXPECT_EQ(decodeUnit(sliceUnit(1)), c.rc == H264D_OK ? H264D_OK : H264D_ERR_DATA);
    }
  }
  // Sizes of the largest picture fit their fields.
  SpsFields big;
  // Codes are one less than the size, so this is 255 by 1055 macroblocks, the largest picture the
  // cases above accept.
  big.width_mbs_minus1 = 254;
  big.height_map_units_minus1 = 1054;
  ASSERT_EQ(decodeUnit(spsUnit(big)), H264D_OK);
  // Each dimension has 64 samples of padding: 4144 * 16944 = 70215936, which still fits a 32-bit
  // integer.
  EXPECT_EQ(dec.sps_list->plane_samples, (16 * 255 + 64) * (16 * 1055 + 64));
}

TEST_F(H264ParamsTest, AspectRatioCropAndReorder) {
  struct Case {
    int idc, w, h;
    // In 16.16 form. Code 255 takes the explicit width and height, so 37:29 gives 83614; an
    // explicit height of 0 and the reserved code 20 both give 0, for unknown.
    uint32_t want;
  } cases[] = {{1, 0, 0, 65536}, {2, 0, 0, 12 * 65536 / 11}, {16, 0, 0, 2 * 65536}, {255, 37, 29, (37u << 16) / 29},
               {255, 4, 0, 0},   {20, 0, 0, 0}};
  for (const Case& c : cases) {
    SpsFields f;
    f.vui = true;
    f.aspect_ratio_idc = c.idc;
    f.sar_width = c.w;
    f.sar_height = c.h;
    // Above what the decoder stores. The set is still accepted, and the value is limited to 15.
    f.max_num_reorder_frames = 20;
    ASSERT_EQ(decodeUnit(spsUnit(f)), H264D_OK);
    EXPECT_EQ(dec.sps_list->sample_aspect_ratio, c.want) << c.idc;
    EXPECT_EQ(dec.sps_list->max_num_reorder_frames, 15);
  }
  // Baseline: 4:2:0, 8 bits, no matrix, no bypass.
  SpsFields f;
  // Profile 77 has no syntax for chroma format, bit depth or matrices, so the values checked below
  // have to be inferred.
  f.profile_idc = 77;
  f.crop = true;
  // The offsets run left, right, top, bottom, in units of two luma samples. One on the left takes
  // 160 to 158 columns, and three at the bottom take 96 to 90 rows.
  f.crop_offsets[0] = 1;
  f.crop_offsets[3] = 3;
  ASSERT_EQ(decodeUnit(spsUnit(f)), H264D_OK);
  const H264DecSps* sps = dec.sps_list;
  EXPECT_EQ(sps->chroma_format_idc, 1);
  EXPECT_EQ(sps->bit_depth_minus8, 0);
  EXPECT_EQ(sps->scaling.present, 0);
  EXPECT_EQ(sps->crop_left, 2);
  EXPECT_EQ(sps->cropped_width, 158);
  EXPECT_EQ(sps->cropped_height, 90);
  EXPECT_EQ(sps->format_flags & H264D_FMT_NO_LEFT_CROP, 0u);
}

// Covers the id ranges, recovery from a refused set, and the fields whose meaning depends on the
// SPS the set names.
TEST_F(H264ParamsTest, PictureParameterSets) {
  ASSERT_EQ(decodeUnit(spsUnit({})), H264D_OK);
  EXPECT_EQ(decodeUnit(ppsUnit({.pps_id = 255})), H264D_OK);
  EXPECT_EQ(decodeUnit(ppsUnit({.pps_id = 256})), H264D_ERR_DATA);
  EXPECT_EQ(h264d_find_pps(&dec, 256), nullptr);
  EXPECT_EQ(decodeUnit(ppsUnit({.pps_id = 2, .sps_id = 32})), H264D_ERR_DATA);

  // Slice groups: refused, and slices naming the PPS fail until a valid one.
  EXPECT_EQ(decodeUnit(ppsUnit({.pps_id = 3, .slice_groups_minus1 = 1})), H264D_ERR_SLICEGROUPS);
  // The refused set must not be used, although its id is in range. The valid set with the same id
  // that follows lifts the refusal.
  EXPECT_EQ(decodeUnit(sliceUnit(3)), H264D_ERR_DATA);
  EXPECT_EQ(decodeUnit(ppsUnit({.pps_id = 3})), H264D_OK);
  EXPECT_EQ(decodeUnit(sliceUnit(3)), H264D_OK);
  EXPECT_EQ(decodeUnit(sliceUnit(9)), H264D_ERR_DATA);  // never received

  // Offsets are clamped; the extension is read only above baseline.
  ASSERT_EQ(decodeUnit(ppsUnit({.pps_id = 4, .chroma_qp_index_offset = -15, .extension = true,
                                .transform_8x8 = true, .second_chroma_qp_index_offset = 14})),
            H264D_OK);
  H264DecPps* pps = h264d_find_pps(&dec, 4);
  // The legal range is -12 to 12, so -15 and 14 are brought to the nearest end instead of being
  // refused.
  EXPECT_EQ(pps->chroma_qp_offset, -12);
  EXPECT_EQ(pps->second_chroma_qp_offset, 12);
  EXPECT_EQ(pps->transform_8x8_mode_flag, 1);
  SpsFields baseline;
  baseline.profile_idc = 66;
  baseline.sps_id = 5;
  // The SPS must arrive before the picture set, since its profile decides whether the extension is
  // parsed.
  ASSERT_EQ(decodeUnit(spsUnit(baseline)), H264D_OK);
  ASSERT_EQ(decodeUnit(ppsUnit({.pps_id = 5, .sps_id = 5, .chroma_qp_index_offset = 3, .extension = true,
                                .transform_8x8 = true, .second_chroma_qp_index_offset = -2})),
            H264D_OK);
  pps = h264d_find_pps(&dec, 5);
  EXPECT_EQ(pps->transform_8x8_mode_flag, 0);
  // With the extension ignored, the second offset copies the first, 3, and the -2 in the unit has
  // no effect.
  EXPECT_EQ(pps->second_chroma_qp_offset, 3);
}

// Follows one picture set through the life of its tables: flat, built, kept, replaced while held,
// and rebuilt for another depth. The steps build on each other, so their order matters.
TEST_F(H264ParamsTest, DequantisationTables) {
  SpsFields f;
  ASSERT_EQ(decodeUnit(spsUnit(f)), H264D_OK);
  ASSERT_EQ(decodeUnit(ppsUnit({})), H264D_OK);
  H264DecSps* sps = dec.sps_list;
  H264DecPps* pps = dec.pps_list;
  // No matrix anywhere: the shared flat tables, no store.
  h264d_update_dequant_tables(&dec, pps, sps);
  // Entries 0 to 5 are 4x4 lists and 6 to 11 are 8x8 lists. Comparing pointers shows that the
  // shared tables are used and not copied.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(pps->dequant[i], i < 6 ? h264d_flat4x4[0].data() : h264d_flat8x8[0].data());
  EXPECT_EQ(pps->dequant_store, nullptr);

  // A picture matrix: built once, not rebuilt for the same lists, shared
  // between identical lists.
  pps->scaling.present = 1;
  // The lists are written straight into the parsed record, which avoids coding a matrix. Lists 0
  // to 2 are equal and 3 to 5 differ from them, so both sharing and separation can be seen.
  for (int i = 0; i < 6; ++i) std::memset(pps->scaling.lists4x4[i], i < 3 ? 20 : 24, 16);
  for (int i = 0; i < 6; ++i) std::memset(pps->scaling.lists8x8[i], 18, 64);
  std::memset(pps->scaling.list_present, 1, 12);
  h264d_update_dequant_tables(&dec, pps, sps);
  ASSERT_NE(pps->dequant_store, nullptr);
  const int32_t* intra = pps->dequant[0];
  EXPECT_EQ(pps->dequant[1], intra);
  EXPECT_NE(pps->dequant[3], intra);
  // Row 20, coefficient 5. The index is 20 * 16 + 5 = 325, and the weight is 20.
  EXPECT_EQ(intra[20 * 16 + 5], (h264d_flat4x4[20][5] * 20) >> 4);
  // The tables start on a 64-byte boundary.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(intra) % 64, 0u);
  h264d_update_dequant_tables(&dec, pps, sps);
  EXPECT_EQ(pps->dequant[0], intra);

  // A store a picture in flight holds is replaced, never rewritten.
  H264DecDequantStore* held = pps->dequant_store;
  // Stands for the reference a picture would hold. It also keeps the memory behind intra alive
  // across the next update.
  ++held->refcount;
  pps->scaling.lists4x4[0][0] = 21;
  h264d_update_dequant_tables(&dec, pps, sps);
  EXPECT_NE(pps->dequant_store, held);
  // The old store still has weight 20 for the entry just changed to 21, while the new one has the
  // new weight.
  EXPECT_EQ(intra[20 * 16 + 0], (h264d_flat4x4[20][0] * 20) >> 4);
  EXPECT_EQ(pps->dequant[0][20 * 16 + 0], (h264d_flat4x4[20][0] * 21) >> 4);
  // Gives back the reference taken above. After this intra may point to freed memory and must not
  // be read.
  h264d_dequant_store_release(&dec, held);

  // The same lists at another depth have more rows: rebuilt, all 64 rows
  // of the 10-bit table readable.
  const int32_t* eight_bit = pps->dequant[0];
  // Two more bits raise the QP range by 6 each, from 52 rows to 64, so row 63 is the last. A cache
  // that compared just the lists would keep the shorter table.
  sps->bit_depth_minus8 = 2;
  h264d_update_dequant_tables(&dec, pps, sps);
  EXPECT_EQ(pps->cached_depth, 2);
  EXPECT_EQ(pps->dequant[0][63 * 16 + 0], (h264d_flat4x4[63][0] * 21) >> 4);
  // The last coefficient still has weight 20; the change to 21 touched entry 0 alone.
  EXPECT_EQ(pps->dequant[0][63 * 16 + 15], (h264d_flat4x4[63][15] * 20) >> 4);
  (void)eight_bit;
}

// The format structure is both input and output: the decoder corrects it and returns 1 when it
// changed something, 0 when the caller's values stand.
TEST_F(H264ParamsTest, OutputFormat) {
  H264DecStreamInfo si;
  EXPECT_EQ(h264d_get_stream_info(&dec, &si), H264D_ERR_NOOUTPUT);
  H264DecOutputFormat f{};
  f.width = 100;
  // No SPS has arrived yet, so the width given by the caller is kept and the other fields get
  // 8-bit defaults.
  EXPECT_EQ(h264d_get_output_format(&dec, &f), 1);
  EXPECT_EQ(f.format_flags, 0x400C00u);
  EXPECT_EQ(f.container_bits, 8);
  EXPECT_EQ(f.channel_mask[0], 255u);
  // The width plus 64, rounded up to a multiple of 16: 164 becomes 176.
  EXPECT_EQ(f.pitch, (100 + 79) & ~15);

  SpsFields sps;
  sps.width_mbs_minus1 = 119;  // 1920
  // 68 macroblock rows make 1088 lines. The crop of 4 units of two lines each brings that to 1080.
  sps.height_map_units_minus1 = 67;
  sps.crop = true;
  sps.crop_offsets[3] = 4;  // 1080
  ASSERT_EQ(decodeUnit(spsUnit(sps)), H264D_OK);
  H264DecOutputFormat g{};
  EXPECT_EQ(h264d_get_output_format(&dec, &g), 1);
  EXPECT_EQ(g.width, 1920);
  EXPECT_EQ(g.height, 1080);
  EXPECT_EQ(g.pitch, 1920 + 64);
  EXPECT_EQ(g.valid, 1);
  // Passing the corrected structure back changes nothing, which is how a caller learns that the
  // format is settled.
  EXPECT_EQ(h264d_get_output_format(&dec, &g), 0);
  ASSERT_EQ(h264d_get_stream_info(&dec, &si), H264D_OK);
  EXPECT_EQ(si.max_width, 1920);
  EXPECT_EQ(si.max_height, 1080);
  EXPECT_EQ(si.max_profile_idc, 100);
  EXPECT_EQ(si.max_level_idc, 30);
  EXPECT_EQ(si.max_num_ref_frames, 1);
  g.width = 1918;  // two less than the picture: the caller's value stays
  EXPECT_EQ(h264d_get_output_format(&dec, &g), 0);
  EXPECT_EQ(g.width, 1918);
  g.width = 1917;  // odd: rounded down first, so it stays 1916 -> 1920
  EXPECT_EQ(h264d_get_output_format(&dec, &g), 1);
  EXPECT_EQ(g.width, 1920);

  // The same stream settings at 10 bits and 4:4:4. Samples now take two bytes, so the pitch, which
  // is in bytes, doubles to 3968.
  sps.bit_depth_luma_minus8 = sps.bit_depth_chroma_minus8 = 2;
  sps.chroma_format_idc = 3;
  ASSERT_EQ(decodeUnit(spsUnit(sps)), H264D_OK);
  EXPECT_EQ(h264d_get_output_format(&dec, &g), 1);
  EXPECT_EQ(g.format_flags, H264D_FMT_444_10 | H264D_FMT_KNOWN | H264D_FMT_NO_LEFT_CROP);
  EXPECT_EQ(g.container_bits, 16);
  EXPECT_EQ(g.pitch, 2 * (1920 + 64));
  EXPECT_EQ(g.channel_mask[2], 1023u);
}

// The last argument selects the layout: -1 for a configuration record, 0 for Annex B start codes,
// and a byte count for length-prefixed units.
TEST_F(H264ParamsTest, ConfigurationData) {
  // Four bytes end before the length size and the set counts, so this cannot be a complete record.
  EXPECT_EQ(h264d_decode_config(&dec, reinterpret_cast<const uint8_t*>("\x01\x64\x00\x1e"), 4, -1), H264D_ERR_ARG);
  std::vector<uint8_t> sps = spsRbsp({});
  std::vector<uint8_t> pps_unit = ppsUnit({});
  // Skips the four-byte start code and the header byte, leaving the payload to be wrapped with a
  // length instead.
  std::vector<uint8_t> pps(pps_unit.begin() + 5, pps_unit.end());
  auto record = [&](bool truncate_second) {
    // The low two bits of 0xFF hold the length size less one, 3 for 4 bytes, and the low five bits
    // of 0xE2 hold the SPS count, 2.
    std::vector<uint8_t> r = {1, 100, 0, 30, 0xFF, 0xE2};  // length size 4, two SPS
    for (int i = 0; i < 2; ++i) {
      uint16_t n = static_cast<uint16_t>(sps.size() + 1);
      // Claims far more bytes than the record holds. The first SPS stays intact, so the error is
      // met partway through.
      if (i == 1 && truncate_second) n = 500;
      r.push_back(n >> 8);
      r.push_back(n & 0xFF);
      r.push_back(0x67);
      r.insert(r.end(), sps.begin(), sps.end());
    }
    r.push_back(1);
    // High byte of the length. The picture set is short enough for the low byte to hold its whole
    // size.
    r.push_back(0);
    r.push_back(static_cast<uint8_t>(pps.size() + 1));
    r.push_back(0x68);
    r.insert(r.end(), pps.begin(), pps.end());
    return r;
  };
  auto bad = record(true);
  EXPECT_EQ(h264d_decode_config(&dec, bad.data(), static_cast<uint32_t>(bad.size()), -1), H264D_ERR_DATA);
  // The length size is stored even though the record was refused, since it is read before the
  // sets.
  EXPECT_EQ(dec.nal_length_size, 4);
  auto good = record(false);
  EXPECT_EQ(h264d_decode_config(&dec, good.data(), static_cast<uint32_t>(good.size()), -1), H264D_OK);
  EXPECT_EQ(dec.nal_length_size, 4);
  ASSERT_NE(dec.pps_list, nullptr);
  EXPECT_EQ(dec.sps_list->width_mbs, 10);
  // A run of 2-byte-length units with a length size out of range.
  std::vector<uint8_t> run = {0, static_cast<uint8_t>(sps.size() + 1), 0x67};
  run.insert(run.end(), sps.begin(), sps.end());
  EXPECT_EQ(h264d_decode_config(&dec, run.data(), static_cast<uint32_t>(run.size()), 7), H264D_ERR_ARG);
  EXPECT_EQ(h264d_decode_config(&dec, run.data(), static_cast<uint32_t>(run.size()), 2), H264D_OK);
  EXPECT_EQ(dec.nal_length_size, 2);
  // Annex B configuration.
  std::vector<uint8_t> annex = spsUnit({});
  // A result of 0 for nal_length_size means start codes, so this also shows that the 2 from the
  // run before is replaced.
  EXPECT_EQ(h264d_decode_config(&dec, annex.data(), static_cast<uint32_t>(annex.size()), 0), H264D_OK);
  EXPECT_EQ(dec.nal_length_size, 0);
}

TEST(H264Params, OpenChecksUserDataSize) {
  H264Decoder d;
  // Filling the structure with a known byte shows whether a refused open wrote to its start, and
  // that the later successful open does not depend on zeroed memory.
  std::memset(&d, 0x5A, sizeof d);
  EXPECT_EQ(h264d_open(&d, 0, &ScreenH264_allocator, 33, nullptr, nullptr), H264D_ERR_ARG);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&d)[0], 0x5A);  // left untouched
  EXPECT_EQ(h264d_open(&d, 0, &ScreenH264_allocator, 32, nullptr, nullptr), H264D_OK);
  EXPECT_EQ(d.decode_state, 2);
  EXPECT_EQ(d.sei_pic_struct, 255);
  // With no input at all the call reports that there is nothing to output, not an error in the
  // data.
  EXPECT_EQ(h264d_decode(&d, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0), H264D_ERR_NOOUTPUT);
  h264d_close(&d);
}

// Denominators run from 0 to 7 and weights from -128 to 127. The cases take values at the ends and
// one step beyond.
TEST(H264Params, WeightDenominatorsAndWeightsAreRangeChecked) {
  struct Case {
    uint64_t luma_denom, chroma_denom;
    int64_t weight;
    int32_t rc;
  } cases[] = {{7, 7, 127, H264D_OK},   {8, 0, 0, H264D_ERR_DATA},    {0, 8, 0, H264D_ERR_DATA},
               {5, 5, -128, H264D_OK}, {5, 5, 128, H264D_ERR_DATA}, {5, 5, -129, H264D_ERR_DATA}};
  for (const Case& c : cases) {
    BitWriter w;
    w.ue(c.luma_denom);
    w.ue(c.chroma_denom);
    for (int i = 0; i < 2; ++i) {  // two list-0 entries
      w.bit(true);
      w.se(c.weight);
      w.se(-3);
      // No chroma weights are sent, so they must come out as the neutral weight 1 << chroma_denom,
      // 128 for a denominator of 7.
      w.bit(false);
    }
    w.trailing();
    std::vector<uint8_t> b = w.bytes();
    H264DecBitReader r;
    h264d_bs_start(&r, b.data(), b.data() + b.size());
    H264DecPredWeight pw;
    EXPECT_EQ(h264d_parse_pred_weight_table(&r, 2, 0, 1, &pw), c.rc) << c.luma_denom << " " << c.weight;
    if (c.rc == H264D_OK) {
      // The second entry is checked, because it comes out right only if the first was consumed to
      // the exact bit. The indices are list, entry, then weight or offset.
      EXPECT_EQ(pw.luma[0][1][0], c.weight);
      EXPECT_EQ(pw.luma[0][1][1], -3);
      EXPECT_EQ(pw.chroma[0][1][1][0], 1 << c.chroma_denom);
    }
  }
  // A table cut short is refused.
  // One byte of payload in a buffer that holds the reader's end mark.
  uint8_t cut[5] = {0x4A};
  H264DecBitReader r;
  h264d_bs_start(&r, cut, cut + 1);
  H264DecPredWeight pw;
  // The bits 0100 1010 read as a luma denominator of 1 (010), a chroma denominator of 1 (010), a
  // luma flag of 1, and the first bit of a weight that never ends.
  EXPECT_EQ(h264d_parse_pred_weight_table(&r, 8, 0, 1, &pw), H264D_ERR_DATA);
}

TEST(H264Params, Framemd5HeaderMatchesFfmpeg) {
  // The header lines say the same as ffmpeg's (its #software line aside),
  // and as many pictures come out.
  for (const char* name : {"base", "sar", "sar_ext", "crop"}) {
    SCOPED_TRACE(name);
    int status = 0;
    std::string ours =
        runProgram(std::string(H264DEC_PATH) + " --framemd5 " + streamPath(std::string(name) + ".264").string(), &status);
    std::vector<uint8_t> theirs_bytes = readFile(streamPath(std::string(name) + ".framemd5"));
    std::string theirs(theirs_bytes.begin(), theirs_bytes.end());
    // Keeps the lines that start with '#', in order, so the comparison covers their sequence as
    // well as their text.
    auto header = [](const std::string& text) {
      std::vector<std::string> lines;
      std::istringstream in(text);
      for (std::string l; std::getline(in, l);)
        if (!l.empty() && l[0] == '#' && l.rfind("#software", 0) != 0) lines.push_back(l);
      return lines;
    };
    EXPECT_EQ(header(ours), header(theirs));
    EXPECT_EQ(status, 0);
    auto pictures = [](const std::string& text) {
      size_t n = 0;
      std::istringstream in(text);
      // Each line that is neither empty nor a header describes one picture.
      for (std::string l; std::getline(in, l);) n += !l.empty() && l[0] != '#';
      return n;
    };
    // Just the number of pictures is compared here, not their checksums.
    EXPECT_EQ(pictures(ours), pictures(theirs));
  }
}

}  // namespace
