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

const std::vector<uint8_t>& corpus() {
  static const std::vector<uint8_t> data[3] = {
      wdtest::sessionBytes(1 << 20, 42), wdtest::textBytes(1 << 20, 42), wdtest::randomBytes(1 << 20, 42)};
  static std::map<std::pair<int, size_t>, std::vector<uint8_t>> cut;
  auto& d = cut[{gCorpus, gLength}];
  if (d.empty()) d.assign(data[gCorpus].begin(), data[gCorpus].begin() + std::min(gLength, data[gCorpus].size()));
  return d;
}

double clockCost();

void pick(benchmark::State& st, int corpusArg, int lengthArg) {
  gCorpus = int(st.range(corpusArg));
  gLength = size_t(st.range(lengthArg));
  clockCost();  // measured before any pass is timed
}
constexpr uint16_t kPacket = 2000;
constexpr uint32_t kPower = 15;  // ring of 32 KiB

// Reduced packets of one version-1/2 stream over the whole corpus.
std::vector<std::vector<uint8_t>> reduceV12(uint32_t v) {
  const auto& d = corpus();
  std::vector<uint8_t> mem(ReducerQuerySize(v, kPower, 11) + 16, 0), buf(kPacket);
  WdRing r;
  ReducerInit(v, &r, kPower, 11, mem.data(), kPacket);
  std::vector<std::vector<uint8_t>> out;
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

void setCounters(benchmark::State& st, size_t wire) {
  st.SetBytesProcessed(int64_t(st.iterations() * corpus().size()));
  st.counters["ratio"] = double(corpus().size()) / double(wire);
}

void BM_Reduce_V12(benchmark::State& st) {
  pick(st, 1, 2);
  size_t wire = 0;
  for (auto _ : st) {
    auto pk = reduceV12(uint32_t(st.range(0)));
    wire = 0;
    for (auto& p : pk) wire += p.size();
  }
  setCounters(st, wire);
}

void BM_Expand_V12(benchmark::State& st) {
  pick(st, 1, 2);
  uint32_t v = uint32_t(st.range(0));
  auto pk = reduceV12(v);
  size_t wire = 0;
  for (auto& p : pk) wire += p.size();
  std::vector<uint8_t> mem(ExpanderQuerySize(v, kPower) + 16);
  for (auto _ : st) {
    std::fill(mem.begin(), mem.end(), 0);
    WdRing r;
    ExpanderInit(v, &r, kPower, mem.data(), 0);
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

std::vector<std::vector<uint8_t>> reduceV3(bool fastLink) {
  const auto& d = corpus();
  V3SendSession s;
  V3SendSessionInit(&s, kPower, 5000, true);
  s.outputSpeed = fastLink ? 1000000 : 0;
  std::vector<V3PendingWrite> w;
  for (size_t at = 0; at < d.size(); at += 4000)
    w.push_back({3, d.data() + at, uint32_t(std::min<size_t>(4000, d.size() - at))});
  std::vector<std::vector<uint8_t>> out;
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
  size_t wire = 0;
  for (auto _ : st) {
    auto pk = reduceV3(st.range(1) != 0);
    wire = 0;
    for (auto& p : pk) wire += p.size();
  }
  setCounters(st, wire);
}

void BM_Expand_V3(benchmark::State& st) {
  pick(st, 0, 2);
  auto pk = reduceV3(st.range(1) != 0);
  size_t wire = 0;
  for (auto& p : pk) wire += p.size();
  V3ExpandSession s;
  V3Slab slabs[kV3SlabListSize];
  for (auto _ : st) {
    V3ExpandSessionInit(&s, kPower, 5000);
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

// References: the same corpus cut into the same packet-sized blocks.
void BM_Reduce_Zlib1(benchmark::State& st) {
  pick(st, 0, 1);
  const auto& d = corpus();
  std::vector<uint8_t> out(kPacket * 2);
  size_t wire = 0;
  for (auto _ : st) {
    z_stream z{};
    deflateInit(&z, 1);
    wire = 0;
    for (size_t at = 0; at < d.size(); at += kPacket) {
      z.next_in = const_cast<uint8_t*>(d.data() + at);
      z.avail_in = uInt(std::min<size_t>(kPacket, d.size() - at));
      z.next_out = out.data();
      z.avail_out = uInt(out.size());
      deflate(&z, Z_SYNC_FLUSH);
      wire += out.size() - z.avail_out;
    }
    deflateEnd(&z);
  }
  setCounters(st, wire);
}

void BM_Expand_Zlib1(benchmark::State& st) {
  pick(st, 0, 1);
  const auto& d = corpus();
  std::vector<std::vector<uint8_t>> pk;
  std::vector<uint8_t> out(kPacket * 2);
  z_stream z{};
  deflateInit(&z, 1);
  size_t wire = 0;
  for (size_t at = 0; at < d.size(); at += kPacket) {
    z.next_in = const_cast<uint8_t*>(d.data() + at);
    z.avail_in = uInt(std::min<size_t>(kPacket, d.size() - at));
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_SYNC_FLUSH);
    pk.emplace_back(out.begin(), out.end() - z.avail_out);
    wire += pk.back().size();
  }
  deflateEnd(&z);
  std::vector<uint8_t> plain(kPacket * 4);
  for (auto _ : st) {
    z_stream u{};
    inflateInit(&u);
    auto t0 = Clock::now();
    for (auto& p : pk) {
      u.next_in = p.data();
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

void BM_Reduce_Lz4(benchmark::State& st) {
  pick(st, 0, 1);
  const auto& d = corpus();
  std::vector<char> out(LZ4_compressBound(kPacket));
  size_t wire = 0;
  for (auto _ : st) {
    LZ4_stream_t* s = LZ4_createStream();
    wire = 0;
    for (size_t at = 0; at < d.size(); at += kPacket)
      wire += size_t(LZ4_compress_fast_continue(s, reinterpret_cast<const char*>(d.data() + at), out.data(),
                                                int(std::min<size_t>(kPacket, d.size() - at)),
                                                int(out.size()), 1));
    LZ4_freeStream(s);
  }
  setCounters(st, wire);
}

void BM_Expand_Lz4(benchmark::State& st) {
  pick(st, 0, 1);
  const auto& d = corpus();
  std::vector<std::vector<char>> pk;
  LZ4_stream_t* s = LZ4_createStream();
  size_t wire = 0;
  std::vector<char> out(LZ4_compressBound(kPacket));
  for (size_t at = 0; at < d.size(); at += kPacket) {
    int n = LZ4_compress_fast_continue(s, reinterpret_cast<const char*>(d.data() + at), out.data(),
                                       int(std::min<size_t>(kPacket, d.size() - at)), int(out.size()), 1);
    pk.emplace_back(out.begin(), out.begin() + n);
    wire += size_t(n);
  }
  LZ4_freeStream(s);
  std::vector<char> plain(d.size());
  for (auto _ : st) {
    LZ4_streamDecode_t dec{};
    size_t at = 0;
    auto t0 = Clock::now();
    for (auto& p : pk)
      at += size_t(LZ4_decompress_safe_continue(&dec, p.data(), plain.data() + at, int(p.size()), kPacket));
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
