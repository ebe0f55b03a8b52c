// A folder's first listing of 1,000, 10,000 and 100,000 children: the reply
// read into a folder record and merged into a folder element (a file or
// folder element made and cached per child), beside a bare
// nlohmann::json::parse of the same reply. Both should grow linearly;
// compare time per child across the sizes, and ours against the anchor.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "documents/model/stowbox_folder.h"
#include "documents/model/stowbox_model.h"
#include "documents/qz/qz_items.h"
#include "platform/main_loop.h"

namespace {

// The listing the service sends for a folder of count children (its own
// entry first), as the scripted service makes "bigN".
const std::string& replyOf(int count) {
  static std::map<int, std::string> replies;
  auto& text = replies[count];
  if (!text.empty()) return text;
  nlohmann::json entries = nlohmann::json::array();
  entries.push_back({{"id", "big"}, {"type", "folder"}, {"isparent", true}, {"displayname", "Big"}, {"filecount", count},
                     {"parentid", "root"}});
  char buf[64];
  for (int i = 0; i < count; ++i) {
    nlohmann::json e;
    std::snprintf(buf, sizeof buf, "e%06d", i);
    e["id"] = buf;
    e["type"] = i % 10 == 0 ? "folder" : "file";
    std::snprintf(buf, sizeof buf, "Item %06d", count - i);
    e["displayname"] = buf;
    std::snprintf(buf, sizeof buf, "item%06d.txt", i);
    e["filename"] = buf;
    e["size"] = std::to_string(1000 + i);
    std::snprintf(buf, sizeof buf, "%032x", i);
    e["md5"] = buf;
    std::snprintf(buf, sizeof buf, "s%06d", i);
    e["streamid"] = buf;
    std::snprintf(buf, sizeof buf, "2024%02d%02d120000", 1 + i % 12, 1 + i % 28);
    e["creationdate"] = buf;
    e["creatorlname"] = "Lee";
    e["creatorfname"] = "Ann";
    e["parentid"] = "big";
    entries.push_back(std::move(e));
  }
  nlohmann::json envelopeValue = entries;
  text = envelopeValue.dump();
  return text;
}

void BM_JsonParse(benchmark::State& state) {
  const std::string& text = replyOf(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_FolderSyncMerge(benchmark::State& state) {
  const std::string& text = replyOf(int(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto model = std::make_shared<StowboxModel>();
    auto folder = std::make_shared<StowboxSystemElementFolder>(StowboxNode::initWithID("big", StowboxNode::kFolder),
                                                               model.get());
    model->addElement(folder);
    platform::MainLoop::main().runPending();
    state.ResumeTiming();
    auto record = qz::QZFolder::parseQZFolderUsingJSONValue(nlohmann::json::parse(text), false);
    folder->populateWithQZFolder(*record);
    benchmark::DoNotOptimize(folder->numChildren);
    state.PauseTiming();
    folder.reset();
    model.reset();  // freeing the elements is not the merge's cost
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_JsonParse)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FolderSyncMerge)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
