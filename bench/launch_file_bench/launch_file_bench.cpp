// Reading a launch file into the engine's configuration (the configuration
// loader over the pseudo-file "_Connection_"), for launch files of growing
// size: the time per key must stay flat. Beside it, one plain pass over the
// same lines (splitting each at "=") as the floor any reader pays.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/config/ini.h"
#include "engine/core/driver_sections.h"

namespace {

struct LaunchLines {
  std::vector<std::string> lines;
  std::vector<const char*> array;
  explicit LaunchLines(int keys) {
    lines = {"[ApplicationServers]", "Desktop=", "[Desktop]", "Address=127.0.0.1:1494",
             "TransportDriver=TCP/IP", "WinStationDriver=RXP 3.0"};
    for (int i = 0; i < keys; ++i) lines.push_back("Key" + std::to_string(i) + "=value of key " + std::to_string(i));
    lines.push_back("[RIVorovu]");
    lines.push_back("DesiredHRES=800");
    for (const auto& l : lines) array.push_back(l.c_str());
    array.push_back(nullptr);
  }
};

LaunchLines* gLaunch = nullptr;
const char* const* provide(const char* name) {
  return gLaunch && std::strcmp(name, kConnectionFile) == 0 ? gLaunch->array.data() : nullptr;
}

void BM_ReadLaunchFile(benchmark::State& state) {
  LaunchLines launch(int(state.range(0)));
  gLaunch = &launch;
  Profile_setPseudoFileProvider(&provide);
  for (auto _ : state) {
    FlushLineCache(kConnectionFile);
    ReadINIConfig();
    benchmark::DoNotOptimize(Eng_config().combined.size());
    Eng_freeConfig();
  }
  state.SetComplexityN(state.range(0));
  state.counters["keys"] = double(state.range(0));
  Profile_setPseudoFileProvider(nullptr);
  gLaunch = nullptr;
}
BENCHMARK(BM_ReadLaunchFile)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(200000)->Complexity()->Unit(benchmark::kMillisecond);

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
