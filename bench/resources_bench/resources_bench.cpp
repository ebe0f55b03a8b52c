// A store-services resources reply of 1,000 and 10,000 resources (about 500
// bytes each, 5 MB at 10,000) read into a store's tree, beside libxml2's bare
// xmlReadMemory of the same document. Both should grow linearly with the
// count: compare the time per resource of the two sizes.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/host_paths.h"
#include "store/apps/morvath_app_tree_node.h"
#include "store/ds/ds_manager.h"
#include "store/ds/ds_namespaces.h"
#include "store/store.h"

namespace {

// Builds the reply with the namespace constants from dsns. Paths repeat every 50 entries: resource
// 123 is Farm.App123 in \Folder23, so 1,000 resources put 20 in each folder and 10,000 put 200.
std::string document(int count) {
  std::string out = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><resources xmlns=\"") + dsns::kResources +
                    "\" xmlns:sub=\"" + dsns::kSubscriptions + "\">";
  for (int i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    out += "<resource><id>Farm.App" + n + "</id><title>Application " + n + "</title><summary>Published app " + n +
           "</summary><path>\\Folder" + std::to_string(i % 50) +
           "</path><clienttypes><clienttype>rxp30</clienttype></clienttypes><imagehash>hash" + n +
           "</imagehash><image><url>https://store.example/icons/" + n +
           "</url></image><images><image depth=\"32\" size=\"48\"/><image depth=\"32\" size=\"128\"/></images>"
           "<launchrxp><url>https://store.example/launch/" + n +
           "</url></launchrxp><sub:subscriptionactions><url>https://store.example/sub/" + n +
           "</url></sub:subscriptionactions><sub:subscriptionstatus>subscribed</sub:subscriptionstatus>"
           "<keywords><keyword>Featured</keyword></keywords></resource>";
  }
  return out + "</resources>";
}

struct World {
  std::shared_ptr<Store> store;
  std::shared_ptr<DSManager> ds;
};

// Made once and never deleted, so the store and its service are not destroyed at exit. The host
// path root is set before the Store is constructed, and a failed mkdtemp aborts the program.
World& world() {
  static World* w = [] {
    char dir[] = "/tmp/resources_bench.XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    platform::HostPaths::setRootForTesting(dir);
    auto* made = new World;
    made->store = std::make_shared<Store>();
    // Set before storeService() is called, as the code below needs a DSManager; the cast gives
    // null for an object of another type.
    made->store->useDSService = true;
    made->ds = std::dynamic_pointer_cast<DSManager>(made->store->storeService());
    return made;
  }();
  return *w;
}

void BM_ResourcesToTree(benchmark::State& state) {
  // Built ahead of the loop so that its cost is not timed. It also has to outlive the calls below,
  // since the span points into its buffer without a copy.
  std::string doc = document(int(state.range(0)));
  auto& w = world();
  for (auto _ : state) {
    auto root = std::make_shared<MorvathAppTreeNode>();
    DSManager::Tasks tasks;
    // The tree and the task list are new in each iteration, but the store is shared, so its
    // recents are emptied here to keep entries from carrying over into the next pass.
    w.store->recents->clear();
    int n = w.ds->readResources(*w.store, std::span(reinterpret_cast<const uint8_t*>(doc.data()), doc.size()), root,
                                tasks);
    // The returned count must equal the number of resources generated; otherwise the timing would
    // stand for less work than the rates below claim.
    if (n != state.range(0)) state.SkipWithError("not every resource was read");
    benchmark::DoNotOptimize(root);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * int64_t(doc.size()));
}

void BM_XmlReadMemory(benchmark::State& state) {
  std::string doc = document(int(state.range(0)));
  for (auto _ : state) {
    // NONET forbids network access while parsing, and NOCDATA merges CDATA sections into text
    // nodes. The null URL and encoding leave the document without a base address and let libxml2
    // take the encoding from the XML declaration.
    xmlDoc* d = xmlReadMemory(doc.data(), int(doc.size()), nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_NOCDATA);
    benchmark::DoNotOptimize(d);
    // The parsed tree belongs to the caller. Freeing it inside the loop keeps memory level across
    // iterations and counts the release in the measured time.
    xmlFreeDoc(d);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * int64_t(doc.size()));
}

}  // namespace

BENCHMARK(BM_ResourcesToTree)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlReadMemory)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
