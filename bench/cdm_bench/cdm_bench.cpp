// Client-drive Read requests of 4,096 and 63,000 bytes and Write requests of
// 4,106 bytes on a warm 256 MiB file, each a whole request through the
// dispatcher with its reply drained from the ring, beside pread and pwrite
// of the same sizes on the same file in the same run.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "channels/cdm/cdm_fileops.h"
#include "channels/cdm/cdm_vd.h"
#include "runtime/config/ini.h"

namespace {

constexpr uint32_t kFileBytes = 256u << 20;

struct World {
  std::string base, file;
  CdmTransport transport;
  uint16_t fileId = kCdmNoFileId;
  int fd = -1;
  World() {
    char tmpl[] = "/tmp/cdm_bench_XXXXXX";
    base = mkdtemp(tmpl);
    file = base + "/big.bin";
    {
      std::vector<char> block(1 << 20);
      for (size_t i = 0; i < block.size(); ++i) block[i] = char(i * 131);
      std::ofstream out(file, std::ios::binary);
      for (uint32_t i = 0; i < kFileBytes / block.size(); ++i) out.write(block.data(), std::streamsize(block.size()));
    }
    std::string config = base + "/config.ini";
    std::ofstream(config) << "[RIVorovu]\nClientDrive=On\nDriveEnabledC=Yes\nDrivePathC=" << base << "\n";
    FlushLineCache(config.c_str());
    CdmSetConfigFileName(config.c_str());
    SetupTransport(&transport, 1u << 20, 65000);
    const std::string name = "C:\\big.bin";
    uint16_t res = 0;
    CdmDosOpen(reinterpret_cast<const uint8_t*>(name.data()), uint32_t(name.size()), 2, &fileId, &res);
    if (res != 0) std::abort();
    fd = ::open(file.c_str(), O_RDWR);
    // Warm: the whole file through the page cache once.
    std::vector<char> b(1 << 20);
    for (uint32_t at = 0; at < kFileBytes; at += uint32_t(b.size()))
      if (::pread(fd, b.data(), b.size(), at) <= 0) std::abort();
  }
  ~World() {
    ::close(fd);
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
  }
};

World& world() {
  static World w;
  return w;
}

int32_t sink(void*, uint16_t, const void* sections, uint16_t count, int) {
  benchmark::DoNotOptimize(sections);
  benchmark::DoNotOptimize(count);
  return 0;
}

// Offsets walk the file in a fixed stride so that every size reads fresh
// cached pages.
uint32_t nextOffset(uint32_t* at, uint32_t size) {
  uint32_t o = *at;
  *at += size;
  if (*at + size > kFileBytes) *at = 0;
  return o;
}

void BM_CdmRead(benchmark::State& state) {
  World& w = world();
  uint16_t size = uint16_t(state.range(0));
  uint8_t request[10] = {3, 1};
  base::storeLe16(request + 2, w.fileId);
  base::storeLe16(request + 8, size);
  uint32_t at = 0;
  for (auto _ : state) {
    base::storeLe32(request + 4, nextOffset(&at, size));
    CdmWireDataReceive(&w.transport, request, sizeof request);
    RingBufSend(&w.transport.ring, sink, nullptr, 0);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

void BM_Pread(benchmark::State& state) {
  World& w = world();
  size_t size = size_t(state.range(0));
  std::vector<uint8_t> b(size);
  uint32_t at = 0;
  for (auto _ : state) benchmark::DoNotOptimize(::pread(w.fd, b.data(), size, nextOffset(&at, uint32_t(size))));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

void BM_CdmWrite(benchmark::State& state) {
  World& w = world();
  uint16_t size = uint16_t(state.range(0));
  std::vector<uint8_t> request(10u + size, 0x5A);
  request[0] = 4;
  request[1] = 1;
  base::storeLe16(request.data() + 2, w.fileId);
  base::storeLe16(request.data() + 8, size);
  uint32_t at = 0;
  for (auto _ : state) {
    base::storeLe32(request.data() + 4, nextOffset(&at, size));
    CdmWireDataReceive(&w.transport, request.data(), uint32_t(request.size()));
    RingBufSend(&w.transport.ring, sink, nullptr, 0);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

void BM_Pwrite(benchmark::State& state) {
  World& w = world();
  size_t size = size_t(state.range(0));
  std::vector<uint8_t> b(size, 0x5A);
  uint32_t at = 0;
  for (auto _ : state) benchmark::DoNotOptimize(::pwrite(w.fd, b.data(), size, nextOffset(&at, uint32_t(size))));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

BENCHMARK(BM_CdmRead)->Arg(4096)->Arg(63000);
BENCHMARK(BM_Pread)->Arg(4096)->Arg(63000);
BENCHMARK(BM_CdmWrite)->Arg(4106);
BENCHMARK(BM_Pwrite)->Arg(4106);

}  // namespace
