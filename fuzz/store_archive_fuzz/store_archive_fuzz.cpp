// Reads a store list from arbitrary bytes, then describes and writes back
// every store it got, directly and from a snapshot (to the same bytes); the
// bytes are read as a saved application tree too. As in the product, each
// store read gets its catalogue, made from the tree it saved, and a tree
// read alone makes a catalogue of its own.
// Reading touches the keychain (the password rule runs for each store), so
// the data root is a scratch directory of this process.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/host_paths.h"
#include "store/apps/morvath_app_tree_node.h"
#include "store/catalogue/jx_application_services.h"
#include "store/store.h"
#include "../support/scratch_root.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    std::string dirPattern = fuzzsupport::scratchPattern("store_archive_fuzz.");
    char* dir = dirPattern.data();
    if (!mkdtemp(dir)) std::abort();
    platform::HostPaths::setRootForTesting(dir);
    JXApplicationServices::install();
    return true;
  }();
  (void)ready;
  base::Error err;
  const std::vector<uint8_t> bytes(data, data + size);
  // The same bytes as a store's saved application tree: what was read writes
  // a tree that reads back.
  if (auto tree = MorvathAppTreeNode::unarchiveTree(bytes, &err)) {
    if (!MorvathAppTreeNode::unarchiveTree(MorvathAppTreeNode::archiveTree(tree), &err)) std::abort();
    Store owner("fuzz-tree");
    owner.appTree = tree;
    if (owner.applicationServices) owner.applicationServices->parseAppTree(tree);
  }
  auto stores = unarchiveStoreList(bytes, &err);
  if (!stores) return 0;
  for (auto& s : *stores) {
    (void)s->description();
    (void)s->storeType();
  }
  auto written = archiveStoreList(*stores);
  auto again = unarchiveStoreList(written, &err);
  if (!again || again->size() != stores->size()) std::abort();  // what we write we must read
  // The write queue's archive, made from a snapshot, is the same file.
  if (platform::KeyedArchiver::archive(snapshotStoreList(*stores)) != written) std::abort();
  return 0;
}
