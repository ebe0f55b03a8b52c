// Filing an application tree: 10,000 leaves into one folder, and 2,000 apps
// spread over 50 folders, beside std::stable_sort of the same names with the
// same ICU collator over sort keys made once per name.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "store/apps/app_collation.h"
#include "store/apps/morvath_app_tree_node.h"

namespace {

using appcollation::Strength;
using Node = MorvathAppTreeNode::Node;

struct App {
  std::string name, folder;
};

std::vector<std::string> names(size_t count, uint32_t seed) {
  static const char* words[] = {"Word", "excel", "Paint", "report", "Écran", "ledger", "Zebra", "atlas", "Mail",
                                "notes", "Viewer", "calc", "Óptica", "draw", "Budget", "tasks"};
  std::mt19937 rng(seed);
  std::vector<std::string> out;
  for (size_t i = 0; i < count; ++i)
    out.push_back(std::string(words[rng() % 16]) + " " + words[rng() % 16] + " " + std::to_string(rng() % 100000));
  return out;
}

std::vector<App> oneFolder() {
  std::vector<App> apps;
  for (auto& n : names(10000, 1)) apps.push_back({n, "Applications"});
  return apps;
}

std::vector<App> fiftyFolders() {
  auto folderNames = names(50, 2);
  std::vector<App> apps;
  std::mt19937 rng(3);
  for (auto& n : names(2000, 4)) apps.push_back({n, folderNames[rng() % folderNames.size()]});
  return apps;
}

std::vector<Node> leaves(const std::vector<App>& apps) {
  std::vector<Node> out;
  out.reserve(apps.size());
  for (auto& a : apps) {
    auto r = std::make_shared<MorvathAppResource>();
    r->fName = a.name;
    r->folder = a.folder;
    out.push_back(MorvathAppTreeNode::leaf(r));
  }
  return out;
}

void fileTree(benchmark::State& state, const std::vector<App>& apps) {
  for (auto _ : state) {
    state.PauseTiming();
    auto nodes = leaves(apps);
    auto root = std::make_shared<MorvathAppTreeNode>();
    state.ResumeTiming();
    for (auto& n : nodes) root->insert(n);
    benchmark::DoNotOptimize(root->myChildren()->size());
    state.PauseTiming();
    nodes.clear();
    root.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(apps.size()));
}

// The anchor: each name's key once, then a stable sort of the folders and of
// each folder's apps by those keys.
void stableSort(benchmark::State& state, const std::vector<App>& apps) {
  for (auto _ : state) {
    std::map<std::string, std::vector<size_t>> byFolder;
    std::vector<std::string> appKeys(apps.size());
    for (size_t i = 0; i < apps.size(); ++i) {
      appKeys[i] = appcollation::sortKey(apps[i].name, Strength::CaseBlind);
      byFolder[apps[i].folder].push_back(i);
    }
    std::vector<std::pair<std::string, std::vector<size_t>*>> folders;
    for (auto& [name, list] : byFolder) folders.push_back({appcollation::sortKey(name, Strength::CaseBlind), &list});
    std::stable_sort(folders.begin(), folders.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (auto& f : folders)
      std::stable_sort(f.second->begin(), f.second->end(),
                       [&](size_t a, size_t b) { return appKeys[a] < appKeys[b]; });
    benchmark::DoNotOptimize(folders.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(apps.size()));
}

void BM_FileTenThousandIntoOneFolder(benchmark::State& state) { fileTree(state, oneFolder()); }
void BM_StableSortTenThousandIntoOneFolder(benchmark::State& state) { stableSort(state, oneFolder()); }
void BM_FileTwoThousandInFiftyFolders(benchmark::State& state) { fileTree(state, fiftyFolders()); }
void BM_StableSortTwoThousandInFiftyFolders(benchmark::State& state) { stableSort(state, fiftyFolders()); }

BENCHMARK(BM_FileTenThousandIntoOneFolder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StableSortTenThousandIntoOneFolder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileTwoThousandInFiftyFolders)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StableSortTwoThousandInFiftyFolders)->Unit(benchmark::kMillisecond);

}  // namespace
