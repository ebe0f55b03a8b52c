// A store-services resources reply read into a store's tree: the store-services
// client reads it as a refresh would (records, tree, icon tasks, the store's
// recents and file types), then the results are checked against each other.
// Nothing is sent: the icon tasks are looked at, not dispatched. The data
// root is a scratch directory of this process.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "platform/host_paths.h"
#include "runtime/log/orv_log.h"
#include "store/apps/morvath_app_tree_node.h"
#include "store/ds/ds_manager.h"
#include "store/store.h"
#include "../support/scratch_root.h"

namespace {

struct World {
  std::shared_ptr<Store> store;
  std::shared_ptr<DSManager> ds;
};

World& world() {
  static World* w = [] {
    std::string dirPattern = fuzzsupport::scratchPattern("resources_xml_fuzz.");
    char* dir = dirPattern.data();
    if (!mkdtemp(dir)) std::abort();
    platform::HostPaths::setRootForTesting(dir);
    OrvLogSetLogLevel(2);  // each property's information line would slow every run
    auto* made = new World;
    made->store = std::make_shared<Store>();
    made->store->useDSService = true;
    made->ds = std::dynamic_pointer_cast<DSManager>(made->store->storeService());
    if (!made->ds) std::abort();
    return made;
  }();
  return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& w = world();
  Store& store = *w.store;
  store.recents->clear();
  store.imageCache->removeAllObjects();
  store.imageCache->setObject("cached", {1, 2}, 2);
  auto root = std::make_shared<MorvathAppTreeNode>();
  DSManager::Tasks tasks;
  int launchable = w.ds->readResources(store, std::span<const uint8_t>(data, size), root, tasks);
  if (launchable < 0) {
    if (root->myChildren() || !tasks.empty()) std::abort();  // nothing read, nothing kept
    return 0;
  }
  // Tree records: enabled, rxp30, numbered below the count, each number once
  // (a featured one is filed twice under one number).
  std::set<const MorvathAppResource*> seen;
  std::set<std::string> numbers;
  std::function<void(const MorvathAppTreeNode::Node&)> walk = [&](const MorvathAppTreeNode::Node& n) {
    if (auto r = n->myAppResource) {
      if (!r->appIsEnabled || r->clientType != "rxp30" || !r->seqNo) std::abort();
      if (std::stol(*r->seqNo) >= launchable) std::abort();
      if (seen.insert(r.get()).second && !numbers.insert(*r->seqNo).second) std::abort();
      if (r->subscriptionState < 1 || r->subscriptionState > 4) std::abort();
    }
    if (n->myChildren())
      for (auto& c : *n->myChildren()) walk(c);
  };
  walk(root);
  if (seen.size() > size_t(launchable)) std::abort();
  // Icon tasks: one per hash the cache lacks, whose records carry that hash.
  for (auto& [hash, task] : tasks) {
    if (hash.empty() || hash == "cached" || task->imageHash != hash || task->resourcesArray.empty()) std::abort();
    for (auto& r : task->resourcesArray)
      if (r->imageHash() != hash || r->pngIconData()) std::abort();
  }
  if (store.recents->size() > size_t(launchable)) std::abort();
  return 0;
}
