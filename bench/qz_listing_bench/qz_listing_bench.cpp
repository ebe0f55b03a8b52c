// A folder listing of 1,000 and 10,000 entries as the service sends it, from
// text to a folder (plain and for sync), beside a bare nlohmann::json::parse
// of the same text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "documents/qz/qz_items.h"

namespace {

// The shape of the scripted service's large listing.
std::string listingText(int count) {
  nlohmann::json entries = nlohmann::json::array();
  entries.push_back({{"id", "big"}, {"type", "folder"}, {"isparent", true}, {"displayname", "Big"}, {"filecount", count}});
  char buf[64];
  for (int i = 0; i < count; ++i) {
    nlohmann::json e;
    std::snprintf(buf, sizeof buf, "e%05d", i);
    e["id"] = buf;
    e["type"] = i % 10 == 0 ? "folder" : "file";
    std::snprintf(buf, sizeof buf, "Item %05d", count - i);
    e["displayname"] = buf;
    std::snprintf(buf, sizeof buf, "item%05d.txt", i);
    e["filename"] = buf;
    e["size"] = std::to_string(1000 + i);
    std::snprintf(buf, sizeof buf, "%032x", i);
    e["md5"] = buf;
    std::snprintf(buf, sizeof buf, "s%05d", i);
    e["streamid"] = buf;
    std::snprintf(buf, sizeof buf, "2024%02d%02d120000", 1 + i % 12, 1 + i % 28);
    e["creationdate"] = buf;
    e["creatorlname"] = "Lee";
    e["creatorfname"] = "Ann";
    e["parentid"] = "big";
    entries.push_back(std::move(e));
  }
  return entries.dump();
}

const std::string& text(int count) {
  static std::map<int, std::string> made;
  auto it = made.find(count);
  if (it == made.end()) it = made.emplace(count, listingText(count)).first;
  return it->second;
}

void BM_JsonParse(benchmark::State& state) {
  const auto& t = text(int(state.range(0)));
  for (auto _ : state) {
    auto j = nlohmann::json::parse(t);
    benchmark::DoNotOptimize(j);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void parseFolder(benchmark::State& state, bool sync) {
  const auto& t = text(int(state.range(0)));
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
