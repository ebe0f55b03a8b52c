// A folder's first listing of 1,000, 10,000 and 100,000 children: the reply's
// text read entry by entry into a folder record (the reader the connection
// hands a listing reply's value to) and merged into a folder element (a file
// or folder element made and cached per child), beside a bare
// nlohmann::json::parse of the same reply. The FromTree rows read the record
// from a parsed tree instead, as other replies are read. Both should grow linearly;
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

#include "../support/folder_listing.h"

namespace {

void BM_JsonParse(benchmark::State& state) {
  const std::string& text = benchsupport::folderListing(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Reads the listing into its record: from the text, or from a parsed tree.
template <bool kFromTree>
void folderSyncMerge(benchmark::State& state) {
  const std::string& text = benchsupport::folderListing(int(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto model = std::make_shared<StowboxModel>();
    auto folder = std::make_shared<StowboxSystemElementFolder>(StowboxNode::initWithID("big", StowboxNode::kFolder),
                                                               model.get());
    model->addElement(folder);
    platform::MainLoop::main().runPending();
    state.ResumeTiming();
    auto record = kFromTree ? qz::QZFolder::parseQZFolderUsingJSONValue(nlohmann::json::parse(text), false)
                            : qz::QZFolder::parseQZFolderUsingJSONText(text, false, false);
    folder->populateWithQZFolder(*record);
    benchmark::DoNotOptimize(folder->numChildren);
    state.PauseTiming();
    folder.reset();
    model.reset();  // freeing the elements is not the merge's cost
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_FolderSyncMerge(benchmark::State& state) { folderSyncMerge<false>(state); }
void BM_FolderSyncMergeFromTree(benchmark::State& state) { folderSyncMerge<true>(state); }

}  // namespace

BENCHMARK(BM_JsonParse)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FolderSyncMerge)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FolderSyncMergeFromTree)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
