// md5MatchesFileAtPath on a 256 MB file (read in 32 KB chunks from the page
// cache) beside OpenSSL's MD5 of the same bytes already in memory.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "documents/qz/qz_utils.h"

namespace {

// 268,435,456 bytes, a multiple of 8, so the eight-byte fill loop in Data covers the buffer to its
// last byte.
constexpr size_t kSize = size_t(256) << 20;

struct Data {
  std::vector<uint8_t> bytes;
  std::filesystem::path file;
  std::string md5;
  Data() {
    bytes.resize(kSize);
    // The fixed seed gives the same bytes, and so the same digest, on every run.
    std::mt19937_64 rng(11);
    for (size_t i = 0; i + 8 <= kSize; i += 8) {
      uint64_t v = rng();
      std::memcpy(&bytes[i], &v, 8);
    }
    // The process id in the name keeps two runs at the same time from sharing one file.
    file = std::filesystem::temp_directory_path() / ("qz_md5_bench_" + std::to_string(::getpid()));
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before the next line reads it back.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(kSize));
    md5 = *qz::QZUtils::getMD5ForFileAtPath(file.string(), kSize);  // also warms the page cache
  }
  ~Data() { std::filesystem::remove(file); }
};

// Built on the first call, which both benchmarks make ahead of their timing loop, so filling,
// writing and the first digest are not measured. The file is removed when the static is destroyed
// at exit.
Data& data() {
  static Data d;
  return d;
}

void BM_Md5MatchesFileAtPath(benchmark::State& state) {
  auto& d = data();
  for (auto _ : state) {
    bool ok = qz::QZUtils::md5MatchesFileAtPath(d.file.string(), d.md5, kSize);
    if (!ok) state.SkipWithError("digest differs");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_OpenSslMd5InMemory(benchmark::State& state) {
  auto& d = data();
  for (auto _ : state) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(d.bytes.data(), d.bytes.size(), out, &len, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

BENCHMARK(BM_Md5MatchesFileAtPath)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_OpenSslMd5InMemory)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
