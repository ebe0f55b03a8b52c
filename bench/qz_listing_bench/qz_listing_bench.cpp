// A folder listing of 1,000 and 10,000 entries as the service sends it, from
// text to a folder (plain and for sync), beside a bare nlohmann::json::parse
// of the same text. Compare minimum CPU times of interleaved repetitions on
// a loaded machine.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "documents/qz/qz_items.h"

#include "../support/folder_listing.h"

namespace {

void BM_JsonParse(benchmark::State& state) {
  const auto& t = benchsupport::folderListing(int(state.range(0)));
  for (auto _ : state) {
    auto j = nlohmann::json::parse(t);
    benchmark::DoNotOptimize(j);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void parseFolder(benchmark::State& state, bool sync) {
  const auto& t = benchsupport::folderListing(int(state.range(0)));
  for (auto _ : state) {
    auto folder = qz::QZFolder::parseQZFolderUsingJSONValue(nlohmann::json::parse(t), sync);
    if (folder->contentsCount() != state.range(0)) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(folder);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ListingToFolder(benchmark::State& state) { parseFolder(state, false); }
void BM_ListingToFolderSync(benchmark::State& state) { parseFolder(state, true); }

}  // namespace

BENCHMARK(BM_JsonParse)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListingToFolder)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListingToFolderSync)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
namespace {

// What the four sync indexes alone cost: the same keys put into the same
// tables, no listing read. It bounds the sync cases from below.
void BM_SyncIndexesAlone(benchmark::State& state) {
  int n = int(state.range(0));
  std::vector<std::shared_ptr<qz::QZFile>> files;
  char buf[64];
  for (int i = 0; i < n; ++i) {
    auto f = std::make_shared<qz::QZFile>();
    std::snprintf(buf, sizeof buf, "e%05d", i);
    f->ID = buf;
    std::snprintf(buf, sizeof buf, "s%05d", i);
    f->streamID = buf;
    std::snprintf(buf, sizeof buf, "%032x", i);
    f->MD5 = buf;
    std::snprintf(buf, sizeof buf, "item%05d.txt", i);
    f->filename = buf;
    files.push_back(f);
  }
  for (auto _ : state) {
    qz::QZFolder::FileIndex md5, name;
    qz::QZFolder::ItemIndex id, stream;
    md5.reserve(size_t(n));
    name.reserve(size_t(n));
    id.reserve(size_t(n));
    stream.reserve(size_t(n));
    for (auto& f : files) {
      md5[*f->MD5].push_back(f);
      name[*f->filename].push_back(f);
      id[*f->ID] = f;
      stream[*f->streamID] = f;
    }
    benchmark::DoNotOptimize(md5);
  }
}

}  // namespace

BENCHMARK(BM_SyncIndexesAlone)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
