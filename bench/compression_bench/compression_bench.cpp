// Reduce and expand speed and ratio of the three winstation coders, beside
// zlib level 1 and LZ4 on the same buffers: session-like records (0), text
// (1) and random bytes (2), by the first argument of the version-3 and
// reference cases and the second of the version-1/2 ones; the last
// argument of every case is the stream's length (4 KB, 64 KB, 1 MB). The
// version-3 cases' second argument is the sender's view of the link: 0 (no
// timing, or below 100 kB/s) compresses every part; 1 (1 MB/s) lets it
// store data that looks incompressible without entering it in the
// history, as a sender does on any faster link. An expander's time is the
// processor time of its expansion alone: setting up a fresh state for each
// pass is not counted (for short streams it would outweigh them).
//
// Each pass takes the next stream of its length cut from one 1 MB corpus,
// so that every length sees the same bytes: a short stream replayed pass
// after pass is learnt by the processor's branch predictor (the same
// instructions per byte then ran twice as fast at 64 KB as at 1 MB, zlib
// and LZ4 alike), which no session's fresh data allows.
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <zlib.h>

#include <time.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "corpus.h"
#include "wd/compress/v3.h"
#include "wd/compress/wd_compress.h"

namespace {

int gCorpus = 0;            // set by each case before it builds its input
size_t gLength = 1u << 20;  // likewise: the stream's length

// The corpus cut into streams of the case's length, one after another.
const std::vector<std::vector<uint8_t>>& streams() {
  static const std::vector<uint8_t> data[3] = {
      wdtest::sessionBytes(1 << 20, 42), wdtest::textBytes(1 << 20, 42), wdtest::randomBytes(1 << 20, 42)};
  static std::map<std::pair<int, size_t>, std::vector<std::vector<uint8_t>>> cut;
  auto& v = cut[{gCorpus, gLength}];
  if (v.empty()) {
    const auto& d = data[gCorpus];
    for (size_t k = 0; k < std::max<size_t>(1, d.size() / gLength); ++k)
      v.emplace_back(d.begin() + k * gLength, d.begin() + std::min(d.size(), (k + 1) * gLength));
  }
  return v;
}

double clockCost();

void pick(benchmark::State& st, int corpusArg, int lengthArg) {
  gCorpus = int(st.range(corpusArg));
  gLength = size_t(st.range(lengthArg));
  clockCost();  // measured before any pass is timed
}
constexpr uint16_t kPacket = 2000;
constexpr uint32_t kPower = 15;  // ring of 32 KiB

// Reduced packets of one version-1/2 stream.
using Packets = std::vector<std::vector<uint8_t>>;
Packets reduceV12(uint32_t v, const std::vector<uint8_t>& d) {
  std::vector<uint8_t> mem(ReducerQuerySize(v, kPower, 11) + 16, 0), buf(kPacket);
  WdRing r;
  ReducerInit(v, &r, kPower, 11, mem.data(), kPacket);
  Packets out;
  size_t fed = 0, done = 0;
  while (done < d.size()) {
    while (fed < d.size() && r.WR < r.WL) r.memory[r.WR++ & r.mask] = d[fed++];
    uint32_t before = r.WB;
    WdReduceOutput o{buf.data(), kPacket, 0};
    ReducerReduce(v, &r, &o);
    done += r.WB - before;
    out.emplace_back(buf.begin(), buf.begin() + o.byteCount);
  }
  return out;
}

// The calling thread's processor time: on a shared machine other work
// does not count.
struct Clock {
  struct time_point {
    timespec at;
  };
  static time_point now() {
    time_point t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t.at);
    return t;
  }
};
double seconds(Clock::time_point from, Clock::time_point to) {
  return double(to.at.tv_sec - from.at.tv_sec) + double(to.at.tv_nsec - from.at.tv_nsec) * 1e-9;
}
// Reading that clock is a system call, which on a virtual machine takes
// microseconds: as long as a pass over 4 KB. What one read adds to a span
// between two reads (the median of many back-to-back pairs) comes off every
// pass, for the references as for our own.
double clockCost() {
  static const double cost = [] {
    std::vector<double> spans(501);
    for (auto& s : spans) {
      Clock::time_point a = Clock::now();
      s = seconds(a, Clock::now());
    }
    std::nth_element(spans.begin(), spans.begin() + 250, spans.end());
    return spans[250];
  }();
  return cost;
}
void addTime(benchmark::State& st, Clock::time_point since) {
  Clock::time_point t = Clock::now();
  st.SetIterationTime(std::max(seconds(since, t) - clockCost(), 1e-9));
}

// Every stream reduced by `reduce`, and the bytes they take on the wire.
template <class P, class F>
std::vector<P> reduceAll(F reduce, size_t& wire) {
  std::vector<P> all;
  wire = 0;
  for (const auto& d : streams()) {
    all.push_back(reduce(d));
    for (const auto& p : all.back()) wire += p.size();
  }
  return all;
}

// Bytes are the streams' plain bytes passed through; the ratio is the
// corpus's.
void setCounters(benchmark::State& st, size_t wire) {
  size_t plain = 0;
  for (const auto& d : streams()) plain += d.size();
  st.SetBytesProcessed(int64_t(st.iterations() * gLength));
  st.counters["ratio"] = double(plain) / double(wire);
}

// One reduce case: each pass reduces the next stream; the ratio is taken
// over every stream once the passes are done.
template <class F>
void runReduce(benchmark::State& st, F reduce) {
  const auto& all = streams();
  size_t wire = 0, i = 0;
  for (auto _ : st) {
    auto pk = reduce(all[i++ % all.size()]);
    benchmark::DoNotOptimize(pk.data());
  }
  reduceAll<Packets>(reduce, wire);
  setCounters(st, wire);
}

void BM_Reduce_V12(benchmark::State& st) {
  pick(st, 1, 2);
  runReduce(st, [&](const std::vector<uint8_t>& d) { return reduceV12(uint32_t(st.range(0)), d); });
}

void BM_Expand_V12(benchmark::State& st) {
  pick(st, 1, 2);
  uint32_t v = uint32_t(st.range(0));
  size_t wire = 0, i = 0;
  auto all = reduceAll<Packets>([&](const std::vector<uint8_t>& d) { return reduceV12(v, d); }, wire);
  std::vector<uint8_t> mem(ExpanderQuerySize(v, kPower) + 16);
  for (auto _ : st) {
    std::fill(mem.begin(), mem.end(), 0);
    WdRing r;
    ExpanderInit(v, &r, kPower, mem.data(), 0);
    const auto& pk = all[i++ % all.size()];
    auto t0 = Clock::now();
    for (auto& p : pk) {
      // A refused packet is cheap: the numbers would mean nothing.
      if (ExpanderExpand(v, p.data(), uint32_t(p.size()), &r) == kExpandFailed) {
        st.SkipWithError("expander refused a packet");
        return;
      }
      uint8_t *a, *b;
      uint32_t al, bl;
      ExpanderGetOutput(&r, &a, &al, &b, &bl);
      benchmark::DoNotOptimize(a);
    }
    addTime(st, t0);
  }
  setCounters(st, wire);
}

Packets reduceV3(bool fastLink, const std::vector<uint8_t>& d) {
  V3SendSession s;
  V3SendSessionInit(&s, kPower, 5000, true);
  s.outputSpeed = fastLink ? 1000000 : 0;
  std::vector<V3PendingWrite> w;
  for (size_t at = 0; at < d.size(); at += 4000)
    w.push_back({3, d.data() + at, uint32_t(std::min<size_t>(4000, d.size() - at))});
  Packets out;
  std::vector<uint8_t> body(kPacket);
  for (size_t i = 0; i < w.size();) {
    uint32_t c, l;
    FillPacketWithVirtualWrites(&s, std::span(w).subspan(i), body.data(), kPacket, &c, &l);
    out.emplace_back(body.begin(), body.begin() + l);
    while (i < w.size() && w[i].sent == w[i].length) ++i;
  }
  return out;
}

void BM_Reduce_V3(benchmark::State& st) {
  pick(st, 0, 2);
  runReduce(st, [&](const std::vector<uint8_t>& d) { return reduceV3(st.range(1) != 0, d); });
}

void BM_Expand_V3(benchmark::State& st) {
  pick(st, 0, 2);
  size_t wire = 0, i = 0;
  auto all = reduceAll<Packets>([&](const std::vector<uint8_t>& d) { return reduceV3(st.range(1) != 0, d); }, wire);
  V3ExpandSession s;
  V3Slab slabs[kV3SlabListSize];
  for (auto _ : st) {
    V3ExpandSessionInit(&s, kPower, 5000);
    const auto& pk = all[i++ % all.size()];
    auto t0 = Clock::now();
    for (auto& p : pk) {
      uint32_t n;
      if (!ExpandPacket(&s, p.data(), uint32_t(p.size()), slabs, kV3SlabListSize, &n)) {
        st.SkipWithError("expander refused a packet");
        return;
      }
      benchmark::DoNotOptimize(n);
    }
    addTime(st, t0);
  }
  setCounters(st, wire);
}

// References: the same streams cut into the same packet-sized blocks.
Packets deflateStream(const std::vector<uint8_t>& d) {
  Packets pk;
  std::vector<uint8_t> out(kPacket * 2);
  z_stream z{};
  deflateInit(&z, 1);
  for (size_t at = 0; at < d.size(); at += kPacket) {
    z.next_in = const_cast<uint8_t*>(d.data() + at);
    z.avail_in = uInt(std::min<size_t>(kPacket, d.size() - at));
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_SYNC_FLUSH);
    pk.emplace_back(out.begin(), out.end() - z.avail_out);
  }
  deflateEnd(&z);
  return pk;
}

void BM_Reduce_Zlib1(benchmark::State& st) {
  pick(st, 0, 1);
  runReduce(st, deflateStream);
}

void BM_Expand_Zlib1(benchmark::State& st) {
  pick(st, 0, 1);
  size_t wire = 0, i = 0;
  auto all = reduceAll<Packets>(deflateStream, wire);
  std::vector<uint8_t> plain(kPacket * 4);
  for (auto _ : st) {
    z_stream u{};
    inflateInit(&u);
    const auto& pk = all[i++ % all.size()];
    auto t0 = Clock::now();
    for (auto& p : pk) {
      u.next_in = const_cast<uint8_t*>(p.data());
      u.avail_in = uInt(p.size());
      u.next_out = plain.data();
      u.avail_out = uInt(plain.size());
      inflate(&u, Z_SYNC_FLUSH);
    }
    addTime(st, t0);
    inflateEnd(&u);
  }
  setCounters(st, wire);
}

Packets lz4Stream(const std::vector<uint8_t>& d) {
  Packets pk;
  LZ4_stream_t* s = LZ4_createStream();
  std::vector<uint8_t> out(LZ4_compressBound(kPacket));
  for (size_t at = 0; at < d.size(); at += kPacket) {
    int n = LZ4_compress_fast_continue(s, reinterpret_cast<const char*>(d.data() + at),
                                       reinterpret_cast<char*>(out.data()),
                                       int(std::min<size_t>(kPacket, d.size() - at)), int(out.size()), 1);
    pk.emplace_back(out.begin(), out.begin() + n);
  }
  LZ4_freeStream(s);
  return pk;
}

void BM_Reduce_Lz4(benchmark::State& st) {
  pick(st, 0, 1);
  runReduce(st, lz4Stream);
}

void BM_Expand_Lz4(benchmark::State& st) {
  pick(st, 0, 1);
  size_t wire = 0, i = 0;
  auto all = reduceAll<Packets>(lz4Stream, wire);
  std::vector<char> plain(gLength);
  // The room given is the buffer's rest: LZ4 may write anywhere within the
  // room it is told of, so a block's own length past the last one's end
  // overran the buffer.
  for (auto _ : st) {
    LZ4_streamDecode_t dec{};
    size_t at = 0;
    const auto& pk = all[i++ % all.size()];
    auto t0 = Clock::now();
    for (auto& p : pk) {
      int n = LZ4_decompress_safe_continue(&dec, reinterpret_cast<const char*>(p.data()), plain.data() + at,
                                           int(p.size()), int(plain.size() - at));
      if (n < 0) {
        st.SkipWithError("LZ4 refused a block");
        return;
      }
      at += size_t(n);
    }
    benchmark::DoNotOptimize(plain.data());
    addTime(st, t0);
  }
  setCounters(st, wire);
}

}  // namespace

const std::vector<int64_t> kLengths = {4 << 10, 64 << 10, 1 << 20};
BENCHMARK(BM_Reduce_V12)->ArgsProduct({{1, 2}, {0, 1, 2}, kLengths});
BENCHMARK(BM_Expand_V12)->ArgsProduct({{1, 2}, {0, 1, 2}, kLengths})->UseManualTime();
BENCHMARK(BM_Reduce_V3)->ArgsProduct({{0, 1, 2}, {0, 1}, kLengths});
BENCHMARK(BM_Expand_V3)->ArgsProduct({{0, 1, 2}, {0, 1}, kLengths})->UseManualTime();
BENCHMARK(BM_Reduce_Zlib1)->ArgsProduct({{0, 1, 2}, kLengths});
BENCHMARK(BM_Expand_Zlib1)->ArgsProduct({{0, 1, 2}, kLengths})->UseManualTime();
BENCHMARK(BM_Reduce_Lz4)->ArgsProduct({{0, 1, 2}, kLengths});
BENCHMARK(BM_Expand_Lz4)->ArgsProduct({{0, 1, 2}, kLengths})->UseManualTime();
