// Damaged input decodes to the same pictures, in the same order, whatever
// the worker count and whichever kernel set decodes it: the output is a
// function of the input alone. Each stream is damaged in one of seven ways
// (bytes changed, bits flipped, units cut short, dropped, sent twice,
// swapped, or another stream's units spliced in) by a seed.
#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "h264/control/cpu.h"
#include "h264_test_support.h"
#include "support/temp_dir.h"

namespace h264test {
namespace {

using Units = std::vector<std::vector<uint8_t>>;

bool isSlice(const std::vector<uint8_t>& u) { return !u.empty() && ((u[0] & 31) == 1 || (u[0] & 31) == 5); }

// The units after the first slice may be damaged: the parameter sets stay.
size_t firstSlice(const Units& u) {
  for (size_t i = 0; i < u.size(); ++i)
    if (isSlice(u[i])) return i;
  return u.size();
}

enum Kind { kBytes, kBits, kCut, kDrop, kTwice, kSwap, kSplice, kKinds };
const char* const kKindNames[kKinds] = {"bytes", "bits", "cut", "drop", "twice", "swap", "splice"};

std::vector<uint8_t> damaged(const std::vector<uint8_t>& clean, const std::vector<uint8_t>& other, uint32_t seed) {
  std::mt19937 rng(seed);
  auto below = [&](size_t n) { return n ? size_t(rng() % n) : 0; };
  Units u = nalUnits(clean);
  const size_t first = firstSlice(u) + 1;
  if (first >= u.size()) return clean;
  auto pick = [&] { return first + below(u.size() - first); };
  switch (Kind(seed % kKinds)) {
    case kBytes:
      for (int n = 3 + int(below(28)); n > 0; --n) {
        std::vector<uint8_t>& x = u[pick()];
        if (x.size() > 3) x[2 + below(x.size() - 2)] ^= uint8_t(1 + below(255));
      }
      break;
    case kBits:
      for (int n = 1 + int(below(10)); n > 0; --n) {
        std::vector<uint8_t>& x = u[pick()];
        if (x.size() > 3) x[2 + below(x.size() - 2)] ^= uint8_t(1u << below(8));
      }
      break;
    case kCut:
      for (int n = 1 + int(below(5)); n > 0; --n) {
        std::vector<uint8_t>& x = u[pick()];
        if (x.size() > 4) x.resize(3 + below(x.size() - 3));
      }
      break;
    case kDrop:
      for (int n = 1 + int(below(4)); n > 0 && u.size() > first + 2; --n) u.erase(u.begin() + long(pick()));
      break;
    case kTwice:
      for (int n = 1 + int(below(4)); n > 0; --n) {
        const size_t i = pick();
        const std::vector<uint8_t> copy = u[i];
        u.insert(u.begin() + long(i), copy);
      }
      break;
    case kSwap:
      for (int n = 1 + int(below(3)); n > 0 && u.size() > first + 1; --n) {
        const size_t i = first + below(u.size() - first - 1);
        std::swap(u[i], u[i + 1]);
      }
      break;
    default: {
      const Units o = nalUnits(other);
      const size_t from = 1 + below(o.size() - 1), n = 3 + below(13);
      const size_t at = pick();
      u.insert(u.begin() + long(at), o.begin() + long(from), o.begin() + long(std::min(o.size(), from + n)));
      break;
    }
  }
  return joinUnits(u);
}

bool same(const std::vector<OutputPicture>& a, const std::vector<OutputPicture>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].index != b[i].index || a[i].hash != b[i].hash) return false;
  return true;
}

// Every worker count, twice, and each kernel set against the session's set
// without workers.
void expectAlike(const std::vector<uint8_t>& s, H264DecAllocator* allocator = nullptr) {
  const uint32_t session_set = cpu_get_flags();
  const std::vector<OutputPicture> want = decodeAll(s, 0, 0, allocator, session_set);
  EXPECT_FALSE(want.empty());
  EXPECT_TRUE(same(decodeAll(s, 0, 0, allocator), want)) << "the portable kernels decode otherwise";
  for (int cpus : {1, 2, 4, 8})
    for (int run = 0; run < 2; ++run)
      EXPECT_TRUE(same(decodeAll(s, cpus, 0, allocator, session_set), want)) << cpus << " workers, run " << run;
}

// Reference B pictures sent twice and another stream's pictures spliced in
// give pictures whose order counts come out of order: which comes out next
// is chosen when a single thread would choose it, never by which worker
// finished first. Pictures large enough that workers are still decoding
// when the next call asks for output. One case per stream, 8-bit and 10-bit.
void expectOneOutputOrder(const char* options) {
  testsupport::TempDir tmp;
  const std::string dir = tmp.path().string();
  int status = -1;
  SCOPED_TRACE(options);
  runProgram("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 30 -pix_fmt yuv420p "
             "-f yuv4mpegpipe - | x264 --quiet --demuxer y4m " + std::string(options) + " -o " + dir +
                 "/s.264 - 2>&1",
             &status);
  ASSERT_EQ(status, 0);
  const std::vector<uint8_t> clean = readFile(dir + "/s.264");
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    Units u = nalUnits(clean);
    const size_t first = firstSlice(u) + 1;
    if (seed % 2) {
      // Pictures sent twice.
      for (int n = 0; n < 3; ++n) {
        const size_t i = first + rng() % (u.size() - first);
        const std::vector<uint8_t> copy = u[i];
        u.insert(u.begin() + long(i), copy);
      }
    } else {
      // Pictures of the stream's own start spliced in further on.
      const size_t at = first + 8 + rng() % (u.size() - first - 8);
      const Units head(u.begin() + long(first), u.begin() + long(first + 3 + rng() % 10));
      u.insert(u.begin() + long(at), head.begin(), head.end());
    }
    expectAlike(joinUnits(u));
  }
}

TEST(H264Deterministic, PicturesOutOfOrderComeOutInOneOrderAtEveryWorkerCount) {
  expectOneOutputOrder("--bframes 3 --b-pyramid normal --ref 3 --weightp 2");
}
TEST(H264Deterministic, TenBitPicturesOutOfOrderComeOutInOneOrderAtEveryWorkerCount) {
  expectOneOutputOrder("--bframes 2 --output-depth 10");
}

// A slice header that ends early after its picture started (the picture is
// a reference and waits for output by then) is not decoded, and the picture
// is concealed rather than shown, and predicted from, with whatever samples
// its pooled buffer held before.
TEST(H264Deterministic, APictureWhoseFirstHeaderFailsIsConcealedNotLeftStale) {
  for (const char* name : {"depth10_ipb", "cabac_bpyramid", "cavlc444_b"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> clean = stream(name);
    const size_t pictures = decodeAll(clean, 0).size();
    Units u = nalUnits(clean);
    int cut = 0;
    for (size_t i = firstSlice(u) + 1; i < u.size() && cut < 2; ++i)
      if (isSlice(u[i]) && (u[i][0] & 0x60) && u[i].size() > 8) {
        u[i].resize(4);  // frame_num and order count read, the rest missing
        ++cut;
        i += 2;
      }
    ASSERT_EQ(cut, 2);
    const std::vector<uint8_t> s = joinUnits(u);
    // Buffers that come filled with a pattern, and the system's: a sample
    // no decoding or concealment wrote would show as a difference.
    const std::vector<OutputPicture> patterned = decodeAll(s, 0, 0, patternAllocator());
    EXPECT_TRUE(same(decodeAll(s, 0), patterned));
    // One whose header failed before it was queued for output is lost.
    EXPECT_GE(patterned.size(), pictures - 2);
    expectAlike(s);
    std::vector<std::vector<uint8_t>> aus = accessUnits(s);
    int incomplete = 0;
    for (const DecodedLuma& d : decodeLumas(aus, 0)) incomplete += (d.flags & H264D_PIC_INCOMPLETE) != 0;
    EXPECT_GE(incomplete, 1);
  }
}

// A whole access unit that carries the first slice of a reference picture
// (its others lost) and, after it, the later slices of a non-reference
// picture whose first slice was lost: those belong to no picture of this
// unit and are not decoded into the reference one, whose reference marking
// and row progress they would change midway (with workers, later pictures
// then predicted from pooled samples beyond its unpadded edges).
TEST(H264Deterministic, AnotherPicturesSlicesInAWholeUnitAreNotDecodedIntoIt) {
  const std::vector<uint8_t> clean = stream("cavlc_slices4");
  std::vector<std::vector<uint8_t>> aus = accessUnits(clean);
  auto firstMbIsZero = [](const std::vector<uint8_t>& u) { return u.size() > 1 && (u[1] & 0x80); };
  std::vector<uint8_t> joined, dropped;
  int moved = 0;
  for (size_t i = 0; i < aus.size(); ++i) {
    const Units u = nalUnits(aus[i]);
    const bool reference_p = u.size() >= 4 && isSlice(u.back()) && (u.back()[0] & 0x60) && i + 1 < aus.size();
    const Units next = i + 1 < aus.size() ? nalUnits(aus[i + 1]) : Units{};
    const bool next_nonref = !next.empty() && isSlice(next[0]) && !(next[0][0] & 0x60) && next.size() >= 2;
    if (reference_p && next_nonref) {
      Units head;
      for (const std::vector<uint8_t>& x : u)
        if (!isSlice(x) || firstMbIsZero(x)) head.push_back(x);
      Units with = head;
      for (const std::vector<uint8_t>& x : next)
        if (isSlice(x) && !firstMbIsZero(x)) with.push_back(x);
      const std::vector<uint8_t> a = joinUnits(with), b = joinUnits(head);
      joined.insert(joined.end(), a.begin(), a.end());
      dropped.insert(dropped.end(), b.begin(), b.end());
      ++moved;
      ++i;
      continue;
    }
    joined.insert(joined.end(), aus[i].begin(), aus[i].end());
    dropped.insert(dropped.end(), aus[i].begin(), aus[i].end());
  }
  ASSERT_EQ(moved, 2);
  const std::vector<OutputPicture> want = decodeAll(dropped, 0, 0, patternAllocator());
  EXPECT_TRUE(same(decodeAll(joined, 0, 0, patternAllocator()), want));
  expectAlike(joined);
  expectAlike(joined, patternAllocator());
}

// Long runs of other streams' units spliced into MBAFF streams: their
// slices, read with the interlaced sequence's parameters, become lone
// fields whose frame never gets its other field. Those lines come out as a
// new buffer's, not as whatever picture a pooled buffer held before (which
// differs with the worker count, as more pictures are in flight).
TEST(H264Deterministic, LoneFieldsOfLongSplicesIntoMbaffStreamsDecodeAlike) {
  const char* const names[] = {"mbaff_spatial", "mbaff_temporal_cavlc", "cabac_bpyramid", "cavlc_slices4",
                               "depth10_ipb",   "cavlc444_b",           "mbaff_spatial_cavlc"};
  for (uint32_t seed : {104u, 107u, 120u, 123u}) {
    std::mt19937 rng(seed);
    const int k = int(seed % 2);
    Units u = nalUnits(stream(names[k]));
    const Units o = nalUnits(stream(names[(seed / 2) % 7]));
    const size_t first = firstSlice(u) + 1;
    const size_t from = 1 + rng() % (o.size() - 1), n = 16 + rng() % 80;
    const size_t at = first + rng() % (u.size() - first);
    u.insert(u.begin() + long(at), o.begin() + long(from), o.begin() + long(std::min(o.size(), from + n)));
    SCOPED_TRACE(testing::Message() << names[k] << " with " << names[(seed / 2) % 7] << ", seed " << seed);
    expectAlike(joinUnits(u));
  }
}

// The sweep: 100 seeded damaged streams of every kind and format.
// Seeds first..last; every kind meets every stream across the sweep.
void sweep(uint32_t first, uint32_t last) {
  // 8-bit CABAC and CAVLC with B pyramids and slices, 10-bit, 4:4:4 and
  // MBAFF pictures of both coders; a splice takes units of the next one.
  const char* const names[] = {"cabac_bpyramid", "cavlc_slices4",     "depth10_ipb",       "cabac444_temporal",
                               "cavlc444_b",     "mbaff_spatial",     "mbaff_temporal_cavlc"};
  constexpr int kStreams = sizeof(names) / sizeof(names[0]);
  std::vector<std::vector<uint8_t>> clean;
  for (const char* n : names) clean.push_back(stream(n));
  for (uint32_t seed = first; seed <= last; ++seed) {
    const int k = int(seed / kKinds) % kStreams;
    const std::vector<uint8_t> s = damaged(clean[size_t(k)], clean[size_t(k + 1) % kStreams], seed);
    SCOPED_TRACE(testing::Message() << names[k] << " seed " << seed << " (" << kKindNames[seed % kKinds] << ")");
    expectAlike(s);
    EXPECT_TRUE(same(decodeAll(s, 0, 0, nullptr, CPU_FEATURE_ARMV6), decodeAll(s, 0)))
        << "the ARMv6 kernels decode otherwise";
  }
}

TEST(H264Deterministic, DamagedStreamsDecodeAlikeSeeds1To25) { sweep(1, 25); }
TEST(H264Deterministic, DamagedStreamsDecodeAlikeSeeds26To50) { sweep(26, 50); }
TEST(H264Deterministic, DamagedStreamsDecodeAlikeSeeds51To75) { sweep(51, 75); }
TEST(H264Deterministic, DamagedStreamsDecodeAlikeSeeds76To100) { sweep(76, 100); }
// Beyond the sweep: units cut short so that a slice fails right after the
// last macroblock of a row (4:4:4 and 10-bit); that row is padded and
// published as at any row end, not left with a pooled buffer's borders.
TEST(H264Deterministic, DamagedStreamsDecodeAlikeSeeds121And163) {
  sweep(121, 121);
  sweep(163, 163);
}
// A splice of another stream's picture whose list names references this
// decoder lacks (MBAFF, temporal direct, CAVLC): those read as grey planes,
// not as the picture's own samples, whose rows not yet decoded hold what its
// pooled buffer held before (another picture with each worker count).
TEST(H264Deterministic, DamagedStreamsDecodeAlikeSeed244) { sweep(244, 244); }

// MBAFF slices cut short, most of them right after a pair's top macroblock:
// the pairs beside and below such a lone one are not filtered against it,
// whose bottom half's record and samples are what an earlier picture of the
// context left (another one with each worker count) until concealment.
TEST(H264Deterministic, MbaffSlicesCutAfterAPairsTopMacroblockDecodeAlike) {
  struct Cut {
    const char* stream;
    size_t unit;
    int thirteenths;  // of the unit's bytes after its first four
  };
  for (const Cut& c : {Cut{"mbaff_slices3", 9, 5}, Cut{"mbaff_slices3", 13, 1}, Cut{"mbaff_slices3_cavlc", 13, 3},
                       Cut{"mbaff_slices3_cavlc", 25, 5}}) {
    Units u = nalUnits(stream(c.stream));
    ASSERT_LT(c.unit, u.size());
    ASSERT_TRUE(isSlice(u[c.unit]));
    u[c.unit].resize(4 + (u[c.unit].size() - 4) * size_t(c.thirteenths) / 13);
    SCOPED_TRACE(testing::Message() << c.stream << " unit " << c.unit << " cut to " << u[c.unit].size());
    expectAlike(joinUnits(u));
  }
}

// Splices across chroma format and frame/MBAFF coding: the head of one
// stream (its parameter sets and first pictures) on the tail of another
// (slices only), so that the tail's slices are read with the head's
// parameter sets, and seeded damage of those. Made here: an MBAFF 4:2:0
// CABAC stream and 4:4:4 CABAC frame ones, each head on the other's tail.
// A field that pairs with a frame whose other field stored no macroblock
// map, and a buffer's map taken over from whichever pooled picture was
// free, once gave other pictures with each run; each result here must be
// one in six runs at every worker count, whole buffer (h264dec) and one
// access unit at a time (the session's feed).
struct Spliced {
  std::string name;
  std::vector<uint8_t> bytes;
};

std::vector<Spliced> splicedStreams() {
  testsupport::TempDir tmp;
  const std::string dir = tmp.path().string();
  int status = -1;
  const std::string mbaff = dir + "/mbaff.264", c444 = dir + "/c444.264";
  runProgram("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=352x288:rate=50,tinterlace=mode=interleave_top "
             "-frames:v 12 -pix_fmt yuv420p -f yuv4mpegpipe - | x264 --quiet --demuxer y4m --tff --bframes 3 "
             "--direct spatial --weightb -o " + mbaff + " - 2>&1",
             &status);
  EXPECT_EQ(status, 0);
  runProgram("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=640x360:rate=25 -frames:v 30 -pix_fmt yuv444p "
             "-f yuv4mpegpipe - | x264 --quiet --demuxer y4m --output-csp i444 --bframes 3 --b-pyramid normal "
             "-o " + c444 + " - 2>&1",
             &status);
  EXPECT_EQ(status, 0);
  // A smaller 4:4:4 stream for the heads: the decode takes the head's size.
  const std::string small444 = dir + "/small444.264";
  runProgram("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x192:rate=25 -frames:v 12 -pix_fmt yuv444p "
             "-f yuv4mpegpipe - | x264 --quiet --demuxer y4m --output-csp i444 --bframes 3 --b-pyramid normal "
             "-o " + small444 + " - 2>&1",
             &status);
  EXPECT_EQ(status, 0);
  const Units a = nalUnits(readFile(mbaff)), b = nalUnits(readFile(c444)), c = nalUnits(readFile(small444));
  // The head up to its k-th slice; the tail from the other's n-th slice on.
  auto splice = [](const Units& head, size_t k, const Units& tail, size_t n) {
    Units out;
    size_t slices = 0;
    for (const std::vector<uint8_t>& x : head) {
      if (isSlice(x) && slices++ == k) break;
      out.push_back(x);
    }
    slices = 0;
    for (const std::vector<uint8_t>& x : tail) {
      const int type = x[0] & 31;
      if (isSlice(x)) ++slices;
      if (slices > n && type != 7 && type != 8) out.push_back(x);
    }
    return joinUnits(out);
  };
  std::vector<Spliced> out = {{"mbaff head of 5 pictures, 4:4:4 tail from 7", splice(a, 5, b, 7)},
                              {"mbaff head of 8 pictures, 4:4:4 tail from 1", splice(a, 8, b, 1)},
                              {"4:4:4 head of 5 pictures, mbaff tail from 3", splice(c, 5, a, 3)},
                              {"4:4:4 head of 3 pictures, mbaff tail from 1", splice(c, 3, a, 1)}};
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    const Spliced& base = out[seed % 4];
    out.push_back({base.name + ", damaged by seed " + std::to_string(seed), damaged(base.bytes, joinUnits(b), seed)});
  }
  return out;
}

void expectOneResult(const Spliced& s, const std::string& dir) {
  SCOPED_TRACE(s.name);
  const std::string path = dir + "/s.264";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(s.bytes.data(), 1, s.bytes.size(), f);
    std::fclose(f);
  }
  int status = -1;
  auto tool = [&](int threads) {
    return framemd5Lines(
        runProgram(std::string(H264DEC_PATH) + " --threads " + std::to_string(threads) + " --framemd5 " + path + " 2>/dev/null",
                   &status));
  };
  const std::vector<std::string> whole = tool(1);
  const std::vector<OutputPicture> units = decodeAll(s.bytes, 0, 0, nullptr, cpu_get_flags());
  EXPECT_FALSE(whole.empty());
  EXPECT_FALSE(units.empty());
  for (int workers : {2, 4, 8})
    for (int run = 0; run < 6; ++run) {
      EXPECT_EQ(tool(workers), whole) << "whole buffer, " << workers << " workers, run " << run;
      EXPECT_TRUE(same(decodeAll(s.bytes, workers, 0, nullptr, cpu_get_flags()), units))
          << "one access unit at a time, " << workers << " workers, run " << run;
    }
}

// One case per splice (the MBAFF heads on 4:4:4 tails are the ones that
// differed) and per damaged one.
void expectSplices(std::initializer_list<size_t> which) {
  testsupport::TempDir tmp;
  const std::vector<Spliced> streams = splicedStreams();
  for (size_t i : which) {
    ASSERT_LT(i, streams.size());
    expectOneResult(streams[i], tmp.path().string());
  }
}

TEST(H264Deterministic, MbaffHeadOnA444TailDecodesToOneResult) { expectSplices({0}); }
TEST(H264Deterministic, LongerMbaffHeadOnA444TailDecodesToOneResult) { expectSplices({1}); }
TEST(H264Deterministic, A444HeadOnAnMbaffTailDecodesToOneResult) { expectSplices({2}); }
TEST(H264Deterministic, ShorterA444HeadOnAnMbaffTailDecodesToOneResult) { expectSplices({3}); }
TEST(H264Deterministic, DamagedSpliceSeed1DecodesToOneResult) { expectSplices({4}); }
TEST(H264Deterministic, DamagedSpliceSeed2DecodesToOneResult) { expectSplices({5}); }
TEST(H264Deterministic, DamagedSpliceSeed3DecodesToOneResult) { expectSplices({6}); }
TEST(H264Deterministic, DamagedSpliceSeed4DecodesToOneResult) { expectSplices({7}); }
TEST(H264Deterministic, DamagedSpliceSeed5DecodesToOneResult) { expectSplices({8}); }
TEST(H264Deterministic, DamagedSpliceSeed6DecodesToOneResult) { expectSplices({9}); }

}  // namespace
}  // namespace h264test
