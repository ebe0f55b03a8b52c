// Reading a launch file into the engine's configuration (the configuration
// loader over the pseudo-file "_Connection_"), for launch files of growing
// size, with many keys in one section and with many sections: the time per
// key and per section must stay flat. Beside them, one plain pass over the
// same lines (splitting each at "=") as the floor any reader pays.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/driver_sections.h"
#include "runtime/config/ini.h"

namespace {

struct LaunchLines {
  std::vector<std::string> lines;
  std::vector<const char*> array;
  explicit LaunchLines(int keys, int sections = 0) {
    lines = {"[ApplicationServers]", "Desktop=", "[Desktop]", "Address=127.0.0.1:1494",
             "TransportDriver=TCP/IP", "WinStationDriver=RXP 3.0"};
    for (int i = 0; i < keys; ++i) lines.push_back("Key" + std::to_string(i) + "=value of key " + std::to_string(i));
    lines.push_back("[RIVorovu]");
    lines.push_back("DesiredHRES=800");
    // About 15 bytes a section: 100,000 of them make a 1.5 MB file.
    for (int i = 0; i < sections; ++i) {
      lines.push_back("[S" + std::to_string(i) + "]");
      lines.push_back("k=v" + std::to_string(i % 10));
    }
    for (const auto& l : lines) array.push_back(l.c_str());
    array.push_back(nullptr);
  }
};

LaunchLines* gLaunch = nullptr;
const char* const* provide(const char* name) {
  return gLaunch && std::strcmp(name, kConnectionFile) == 0 ? gLaunch->array.data() : nullptr;
}

void readLaunch(benchmark::State& state, LaunchLines& launch) {
  gLaunch = &launch;
  Profile_setPseudoFileProvider(&provide);
  for (auto _ : state) {
    FlushLineCache(kConnectionFile);
    ReadINIConfig();
    benchmark::DoNotOptimize(Eng_config().combined.size());
    Eng_freeConfig();
  }
  state.SetComplexityN(state.range(0));
  Profile_setPseudoFileProvider(nullptr);
  gLaunch = nullptr;
}

void BM_ReadLaunchFile(benchmark::State& state) {
  LaunchLines launch(int(state.range(0)));
  readLaunch(state, launch);
  state.counters["keys"] = double(state.range(0));
}
BENCHMARK(BM_ReadLaunchFile)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(200000)->Complexity()->Unit(benchmark::kMillisecond);

void BM_ReadLaunchFileSections(benchmark::State& state) {
  LaunchLines launch(0, int(state.range(0)));
  readLaunch(state, launch);
  size_t bytes = 0;
  for (const auto& l : launch.lines) bytes += l.size() + 2;
  state.counters["sections"] = double(state.range(0));
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_ReadLaunchFileSections)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(200000)->Complexity()->Unit(benchmark::kMillisecond);

void BM_SplitLinesOnce(benchmark::State& state) {
  LaunchLines launch(int(state.range(0)));
  for (auto _ : state) {
    size_t keys = 0;
    for (const auto& l : launch.lines)
      if (l.find('=') != std::string::npos) ++keys;
    benchmark::DoNotOptimize(keys);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SplitLinesOnce)->Arg(1000)->Arg(10000)->Arg(100000)->Complexity()->Unit(benchmark::kMillisecond);

}  // namespace
